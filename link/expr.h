// The expression evaluator of command-line input and the -d definitions.
#pragma once

#include <cstdint>

namespace lodex {

struct Link;

uint32_t eval_expression(Link& lk, int level);
uint32_t eval_term(Link& lk);
int operator_priority(int ch);
void apply_global_definitions(Link& lk);

}  // namespace lodex
