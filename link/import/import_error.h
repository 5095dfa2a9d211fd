// The one way an import fails: the input (or what the importer makes of it)
// cannot become a lodex object. The message names what is wrong; the caller
// prefixes the file name and ends the run with status 1.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lodex::import {

struct ImportError : std::runtime_error {
    explicit ImportError(const std::string& what) : std::runtime_error(what) {}
};

// Names in a broken object may hold any bytes: messages show them escaped.
inline std::string printable(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

}  // namespace lodex::import
