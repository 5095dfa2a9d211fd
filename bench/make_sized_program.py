#!/usr/bin/env python3
"""Writes a generated C program of varied code for the size table of
bench/trimwise-sizes, near 57 KiB of MSP430 text when compiled with
clang -Os -ffunction-sections and linked with the runtime.

Two kinds of source, both the same for every run of one seed:
  - part0.c and part1.c: a random program of tools/random_program.py (loops,
    calls with many live values, stack arguments, SP-relative locals,
    function-pointer tables in constant data, recursion, switches, byte
    operations, repeated code shapes, cloned and unused functions), its
    main renamed rp_main;
  - mixed.c: 32-bit arithmetic in loops (multiplications and shifts through
    the runtime's helpers), switch state machines over byte strings, lookups
    in constant tables, dispatch through tables of function pointers, some
    functions nothing calls, and the program's main, which runs rp_main and
    then every called function of mixed.c, leaving a checksum in RAM.

    bench/make_sized_program.py OUTDIR [--seed N] [--functions N] [--mixed N]
"""

import argparse
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "tools", "random_program.py")


def arithmetic(rng, i):
    k = rng.randrange(1, 9)
    mul = rng.randrange(3, 0xFFFF) | 1
    add = rng.randrange(0, 0xFFFFFFFF)
    s1, s2 = rng.randrange(1, 15), rng.randrange(1, 15)
    return f"""
uint32_t m32_{i}(uint32_t a, uint32_t b) {{
    for (uint16_t k = 0; k < (uint16_t)((a & {k}u) + 1u); k++) {{
        a = a * {mul}ul + b;
        b ^= a >> {s1};
        b += (a << {s2}) ^ {add}ul;
    }}
    return a ^ b;
}}
"""


def state_machine(rng, i):
    states = rng.randrange(4, 9)
    cases = []
    for s in range(states):
        c = rng.randrange(32, 127)
        nxt, other = rng.randrange(states), rng.randrange(states)
        op = rng.choice(["acc += ch;", "acc ^= ch << 3;", "acc = (uint16_t)(acc * 3u + ch);", "acc -= ch >> 1;"])
        cases.append(f"""        case {s}:
            {op}
            state = ch == {c} ? {nxt} : {other};
            break;""")
    body = "\n".join(cases)
    return f"""
uint16_t sm_{i}(const uint8_t *in, uint16_t n) {{
    uint16_t state = 0, acc = {rng.randrange(0, 0xFFFF)}u;
    for (uint16_t j = 0; j < n; j++) {{
        uint8_t ch = in[j];
        switch (state) {{
{body}
        default:
            state = 0;
        }}
    }}
    return (uint16_t)(acc + state);
}}
"""


def table(rng, i):
    words = ", ".join(f"0x{rng.randrange(0, 0x10000):04X}" for _ in range(16))
    return f"""
static const uint16_t tab_{i}[16] = {{{words}}};
uint16_t tb_{i}(uint16_t x) {{
    uint16_t r = 0;
    for (uint16_t k = 0; k < 4; k++) {{
        r = (uint16_t)((r << 1) ^ tab_{i}[x & 15u]);
        x >>= 4;
    }}
    return r;
}}
"""


def dispatch(rng, i, targets):
    chosen = [rng.choice(targets) for _ in range(4)]
    entries = ", ".join(chosen)
    return f"""
static uint16_t (*const ops_{i}[4])(uint16_t) = {{{entries}}};
uint16_t dp_{i}(uint16_t x) {{
    uint16_t r = x;
    for (uint16_t k = 0; k < 3; k++) r = (uint16_t)(r + ops_{i}[(r + k) & 3u](r));
    return r;
}}
"""


def mixed(rng, count):
    out = ["#include <stdint.h>", "", "void rp_main(void);", "volatile uint16_t mixed_result;",
           "static const uint8_t text[] = \"state machines read bytes: ab, ba, abc; cab! 0123456789\";"]
    tables = []
    calls = []
    for i in range(count):
        kind = rng.randrange(4)
        if kind == 0:
            out.append(arithmetic(rng, i))
            call = f"(uint16_t)m32_{i}(0x{rng.randrange(1 << 32):08X}ul, sum)"
        elif kind == 1:
            out.append(state_machine(rng, i))
            call = f"sm_{i}(text, sizeof text - 1)"
        elif kind == 2:
            out.append(table(rng, i))
            tables.append(f"tb_{i}")
            call = f"tb_{i}(sum)"
        else:
            if not tables:
                out.append(table(rng, i))
                tables.append(f"tb_{i}")
                call = f"tb_{i}(sum)"
            else:
                out.append(dispatch(rng, i, tables))
                call = f"dp_{i}(sum)"
        # About one function in six is never called.
        if rng.randrange(6) != 0:
            calls.append(call)
    out.append("int main(void) {")
    out.append("    uint16_t sum = 1;")
    out.append("    rp_main();")
    for c in calls:
        out.append(f"    sum = (uint16_t)(sum * 5u + {c});")
    out.append("    mixed_result = sum;")
    out.append("    return 0;")
    out.append("}")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir")
    parser.add_argument("--seed", type=int, default=57)
    parser.add_argument("--functions", type=int, default=100, help="functions of the random program")
    parser.add_argument("--mixed", type=int, default=130, help="functions of mixed.c")
    args = parser.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    source = subprocess.run([sys.executable, GENERATOR, str(args.seed), "--functions", str(args.functions)],
                            check=True, capture_output=True, text=True).stdout
    for part in (0, 1):
        with open(os.path.join(args.outdir, f"part{part}.c"), "w") as f:
            f.write(f"#define PART {part}\n#define main rp_main\n" + source)
    with open(os.path.join(args.outdir, "mixed.c"), "w") as f:
        f.write(mixed(random.Random(args.seed), args.mixed))


if __name__ == "__main__":
    main()
