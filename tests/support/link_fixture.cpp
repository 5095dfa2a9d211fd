/*
 * Gives tests a link's or a shell command's status and output as plain values.
 */
#include "support/link_fixture.h"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include "link/driver.h"

namespace lodex::testing {

LinkResult run_link_in_process(const std::vector<std::string>& args, const LinkEnvironment& env) {
    // run_link() takes a full argument vector, so the program name goes first.
    std::vector<std::string> argv{"lodex"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::ostringstream out, err;
    LinkResult r;
    r.status = run_link(argv, env, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

int run_command(const std::string& command, std::string* output) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = pclose(p);
    if (output) *output = text;
    // A shell ended by a signal has no exit status and gives -1, as a failed popen does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lodex::testing
