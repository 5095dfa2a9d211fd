// The expression evaluator of command-line input and the -d definitions.
#pragma once

#include <cstdint>

namespace lodex {

struct Link;
struct Scanner;

// Both read the expression from sc's cursor on.
uint32_t eval_expression(Link& lk, Scanner& sc, int level);
uint32_t eval_term(Link& lk, Scanner& sc);
int operator_priority(int ch);
void apply_global_definitions(Link& lk);

}  // namespace lodex
