/*
 * Looks up outside tools with the shell's command -v and the msp430mcu directories on disk; a miss
 * becomes a test failure only while the LODEX_REQUIRE_TOOLS variable is on, and otherwise is just
 * returned to the caller.
 */
#include "support/tools.h"

#include <cstdlib>
#include <filesystem>

#include "support/link_fixture.h"
#include "support/simulator.h"

namespace lodex::testing {

bool tools_required() {
    const char* value = std::getenv("LODEX_REQUIRE_TOOLS");
    // Unset, empty and exactly 0 count as off; other text, even "no", counts as on.
    return value && *value && std::string(value) != "0";
}

bool have_tool(const std::string& name) {
    if (run_command("command -v " + shell_word(name) + " > /dev/null 2>&1") == 0) return true;
    if (tools_required()) ADD_FAILURE() << name << " is not installed, and LODEX_REQUIRE_TOOLS makes a missing tool fail";
    return false;
}

std::string missing_tools(std::initializer_list<const char*> tools) {
    std::string missing;
    // Goes on past the first miss, so that one run names them all.
    for (const char* tool : tools)
        if (!have_tool(tool)) missing += (missing.empty() ? "" : " ") + std::string(tool);
    return missing;
}

bool have_device_files() {
    std::error_code ec;
    if (std::filesystem::is_directory("/usr/msp430/lib/ldscripts", ec) &&
        std::filesystem::is_directory("/usr/msp430/include", ec))
        return true;
    if (tools_required()) ADD_FAILURE() << "msp430mcu is not installed, and LODEX_REQUIRE_TOOLS makes a missing tool fail";
    return false;
}

}  // namespace lodex::testing
