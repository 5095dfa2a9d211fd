/*
 * Scans a map listing line by line and tells symbol lines from area lines by their shape.
 */
#include "support/map_symbols.h"

#include <sstream>

namespace lodex::testing {

long map_symbol_address(const std::string& map, const std::string& name) {
    std::istringstream in(map);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string address, symbol;
        // The symbol must end the line and the word before it must be all hex digits: "C016  g"
        // gives 0xC016.
        if (words >> address >> symbol && symbol == name && words.peek() == EOF &&
            address.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos)
            return std::stol(address, nullptr, 16);
    }
    return -1;
}

uint32_t map_area_size(const std::string& map, const std::string& area) {
    std::istringstream in(map);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, address, size;
        // The size is hex, so 05AE gives 1454. An area of size zero and a missing one both give 0.
        if (words >> name >> address >> size && name == area && line.find("bytes") != std::string::npos)
            return static_cast<uint32_t>(std::stoul(size, nullptr, 16));
    }
    return 0;
}

}  // namespace lodex::testing
