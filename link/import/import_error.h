// The one way an import fails: the input (or what the importer makes of it)
// cannot become a lodex object. The message names what is wrong; the caller
// prefixes the file name and ends the run with status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace lodex::import {

struct ImportError : std::runtime_error {
    explicit ImportError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace lodex::import
