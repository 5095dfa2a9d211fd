/*
 * Copies the run's environment settings, keeping an unset variable distinct from an empty one, and
 * deletes the registered temporary files when their owner is destroyed.
 */
#include "link/link.h"

#include <cstdio>
#include <cstdlib>

#include "util/signal_cleanup.h"

namespace lodex {

LinkEnvironment LinkEnvironment::from_process() {
    LinkEnvironment env;
    auto get = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    env.linker_opts = get("VRC430_LINKER_OPTS");
    env.source_date_epoch = get("SOURCE_DATE_EPOCH");
    env.tmpdir = get("TMPDIR");
    return env;
}

TempFiles::~TempFiles() {
    for (const auto& p : paths) {
        std::remove(p.c_str());
        signal_cleanup_remove(p);
    }
}

void TempFiles::add(const std::string& path) {
    // Given to the signal cleanup first, so each listed path was already passed to it.
    signal_cleanup_add(path);
    paths.push_back(path);
}

}  // namespace lodex
