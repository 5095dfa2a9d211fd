// The lodex-import command: its words, its files, its messages and its
// exit status, as a function a test can call in-process.
//
//   lodex-import [options] input.o -o output.o
//   lodex-import [options] input.o... -o directory
//
// With several inputs each becomes directory/<base name>.o. The inputs of
// one run know each other's definitions, so a function passed by address to
// another module of the run is recognised as code.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace lodex::import {

// args are the words after the program name. Gives 0 on success, 1 when an
// input was refused, an output could not be written or the words could not
// be used; a run that fails changes no file of an output's name.
int run_import(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace lodex::import
