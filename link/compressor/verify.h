// The check of a rewrite before anything of it is written: the new text is
// decoded again, and every jump, call, branch, PC-relative operand, vector,
// function pointer and relocated field that named code must reach the new
// place of what it named (an instruction start of the new text), and every
// one that named anything else must still name it. A failure refuses the
// run; it runs in every build, not only in tests.
#pragma once

#include <cstdint>
#include <vector>

namespace lodex {

struct CompressorSetup;
struct Link;
struct TargetMap;

// The vector and function-pointer words as they were before the rewrite.
struct TableWords {
    std::vector<uint8_t> vectors;
    std::vector<uint8_t> func_lit;
};

TableWords save_table_words(const CompressorSetup& setup);

// Throws CompressorRefused naming the first reference that does not land
// where it must.
void verify_rewrite(Link& lk, const CompressorSetup& setup, const TargetMap& map, const TableWords& before);

}  // namespace lodex
