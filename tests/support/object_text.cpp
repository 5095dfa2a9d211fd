/*
 * Feeds object text to the linker at two levels: line by line into the record dispatcher, or as
 * files through a whole link.
 */
#include "support/object_text.h"

#include <cstring>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "link/driver.h"

namespace lodex::testing {

void dispatch_first_pass(Link& lk, PassState& pass, const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The copy includes the closing NUL, so the longest line accepted is LINE_BUFFER - 1
        // characters.
        if (line.size() >= LINE_BUFFER) throw std::invalid_argument("object line too long for the line buffer");
        std::memcpy(pass.reader.line, line.c_str(), line.size() + 1);
        dispatch_record(lk, pass);
    }
}

void dispatch_first_pass(Link& lk, const std::string& text) {
    // The pass state lasts for this text only; a test that needs it afterwards passes its own.
    PassState pass = start_pass(lk, 0);
    dispatch_first_pass(lk, pass, text);
}

void lay_out_areas(Link& lk) { assign_addresses(lk); }

LinkResult link_objects(const TempDir& dir, const std::vector<std::string>& options,
                        const std::vector<std::string>& objects) {
    static const char* const kNames[] = {"main.o", "second.o", "third.o"};
    // Each object needs a file name from the table, so a fourth is refused before anything is
    // written.
    if (objects.size() > std::size(kNames)) throw std::invalid_argument("too many objects");
    std::vector<std::string> args{"-R", "-o", dir.file("out")};
    args.insert(args.end(), options.begin(), options.end());
    for (size_t i = 0; i < objects.size(); ++i) args.push_back(dir.write(kNames[i], objects[i]));
    return run_link_in_process(args);
}

}  // namespace lodex::testing
