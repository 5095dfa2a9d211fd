#include "support/elf_functions.h"

#include <sstream>

#include "support/link_fixture.h"

namespace lodex::testing {

std::vector<ElfFunction> elf_functions(const std::string& path) {
    std::string text;
    if (run_command("llvm-readelf -s -W '" + path + "' 2>/dev/null", &text) != 0) return {};
    std::vector<ElfFunction> functions;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        //     6: 00000000    18 FUNC    LOCAL  DEFAULT     6 sum8
        std::istringstream fields(line);
        std::string number, value, size, type, binding, visibility, section, name;
        if (!(fields >> number >> value >> size >> type >> binding >> visibility >> section >> name)) continue;
        if (type != "FUNC" || section.find_first_not_of("0123456789") != std::string::npos) continue;
        ElfFunction f{name, static_cast<uint32_t>(std::stoul(value, nullptr, 16)),
                      static_cast<uint32_t>(std::stoul(size, nullptr, 0)), static_cast<unsigned>(std::stoul(section)),
                      binding == "LOCAL"};
        if (f.size > 0) functions.push_back(f);
    }
    return functions;
}

}  // namespace lodex::testing
