#!/usr/bin/env python3
"""Writes generated multi-file C programs for the MSP430, the same for every
run of one seed: the kind of program an ordinary firmware project is, many
small files calling each other, for the benchmark that links their clang
objects with ld.lld and with lodex.

Each program has FILES C files (f00.c, f01.c, ...). A file holds:
  - a few global functions of two arguments, each calling functions of
    later files (the calls form no cycle), reading its constant tables and
    its and other files' variables, with a switch over one argument and a
    loop over a byte array;
  - static helpers only its own functions call;
  - zeroed (bss) and initialised (data) variables, constant tables of
    numbers and a constant table of function pointers (its own functions
    and other files'), called through by a dispatch function.
f00.c also holds main, which calls every file's dispatch function. No
operation needs a run-time helper (no multiplication, division or variable
shift), so the programs link without a runtime library.

    bench/make_c_programs.py OUTDIR [--programs N] [--files N] [--seed N]

writes OUTDIR/p00/f00.c ... and prints nothing.
"""

import argparse
import os
import random

FILES = 56
PROGRAMS = 12
FUNCTIONS = (2, 4)   # global functions of a file, at least and at most
HELPERS = (1, 3)     # static helpers of a file
OPS = 4              # entries of a file's table of function pointers


def function_name(file, i):
    return f"f{file:02d}_g{i}"


class Program:
    def __init__(self, rng, files):
        self.rng = rng
        self.files = files
        self.functions = [rng.randint(*FUNCTIONS) for _ in range(files)]
        self.buffer = [rng.choice((8, 16, 32)) for _ in range(files)]

    def later_function(self, file):
        """A function of a later file, or None for the last file."""
        if file + 1 >= self.files:
            return None
        other = self.rng.randrange(file + 1, min(self.files, file + 12))
        return other, self.rng.randrange(self.functions[other])

    def expression(self, names):
        rng = self.rng
        a, b = rng.sample(names, 2)
        return rng.choice([
            f"(unsigned)({a} + {b})",
            f"(unsigned)({a} ^ {b})",
            f"(unsigned)(({a} << {rng.randrange(1, 8)}) | ({b} >> {rng.randrange(1, 8)}))",
            f"(unsigned)({a} - ({b} & 0x{rng.randrange(0x10000):04X}u))",
            f"(unsigned)(({a} < {b}) ? {a} : {b} + {rng.randrange(1, 100)}u)",
        ])

    def helper(self, file, h):
        rng = self.rng
        lines = [f"static unsigned f{file:02d}_h{h}(unsigned a, unsigned b) {{"]
        for _ in range(rng.randint(2, 4)):
            lines.append(f"    a = {self.expression(['a', 'b'])};")
            lines.append(f"    b ^= f{file:02d}_table[a & 15];")
        lines.append("    return (unsigned)(a ^ b);")
        lines.append("}")
        return "\n".join(lines)

    def function(self, file, i, helpers, calls, extern_vars):
        rng = self.rng
        name = function_name(file, i)
        n = self.buffer[file]
        lines = [f"unsigned {name}(unsigned a, unsigned b) {{",
                 f"    unsigned r = (unsigned)(a ^ f{file:02d}_table[b & 15]);"]
        cases = rng.randint(3, 7)
        lines.append(f"    switch (a & 7u) {{")
        for c in range(cases):
            lines.append(f"    case {c}:")
            choice = rng.randrange(4)
            target = self.later_function(file)
            if choice == 0 and target:
                calls.add(target)
                lines.append(f"        r += {function_name(*target)}(r, b);")
            elif choice == 1 and helpers:
                lines.append(f"        r = f{file:02d}_h{rng.randrange(helpers)}(r, (unsigned)(b + {c}u));")
            elif choice == 2 and extern_vars:
                var = rng.choice(extern_vars)
                lines.append(f"        {var} ^= r;")
                lines.append(f"        r = (unsigned)(r + {var});")
            else:
                lines.append(f"        r = {self.expression(['r', 'a', 'b'])};")
            lines.append("        break;")
        lines.append("    default:")
        lines.append(f"        r = (unsigned)(r + f{file:02d}_state);")
        lines.append("        f{0:02d}_state = r;".format(file))
        lines.append("    }")
        lines.append(f"    for (unsigned k = 0; k < (b & 7u); k++)")
        lines.append(f"        r = (unsigned)((r << 1) ^ f{file:02d}_buf[(unsigned)(r + k) & {n - 1}u]);")
        lines.append(f"    f{file:02d}_buf[a & {n - 1}u] = (unsigned char)r;")
        lines.append(f"    f{file:02d}_count += r;")
        target = self.later_function(file)
        if target and rng.randrange(2):
            calls.add(target)
            lines.append(f"    if (r & 1u) r = {function_name(*target)}(b, r);")
        lines.append(f"    return (unsigned)(r ^ f{file:02d}_mix[a & 3u]);")
        lines.append("}")
        return "\n".join(lines)

    def source(self, file):
        rng = self.rng
        helpers = rng.randint(*HELPERS)
        calls = set()
        # Variables of later files this file writes.
        extern_vars = [f"f{other:02d}_count" for other in
                       sorted(rng.sample(range(file + 1, self.files), min(3, self.files - file - 1)))]
        table = ", ".join(f"0x{rng.randrange(0x10000):04X}u" for _ in range(16))
        mix = ", ".join(f"0x{rng.randrange(0x10000):04X}u" for _ in range(4))
        body = [f"unsigned f{file:02d}_count;",
                f"unsigned char f{file:02d}_buf[{self.buffer[file]}];",
                f"unsigned f{file:02d}_state = 0x{rng.randrange(1, 0x10000):04X}u;",
                f"unsigned f{file:02d}_mix[4] = {{{mix}}};",
                f"const unsigned f{file:02d}_table[16] = {{{table}}};"]
        body += [self.helper(file, h) for h in range(helpers)]
        body += [self.function(file, i, helpers, calls, extern_vars) for i in range(self.functions[file])]
        ops = [(file, rng.randrange(self.functions[file])) for _ in range(OPS)]
        for k in range(1, OPS, 2):
            target = self.later_function(file)
            if target:
                ops[k] = target
                calls.add(target)
        body.append(f"op_t const f{file:02d}_ops[{OPS}] = {{{', '.join(function_name(*o) for o in ops)}}};")
        body.append(f"unsigned f{file:02d}_dispatch(unsigned x) {{\n"
                    f"    return f{file:02d}_ops[x & {OPS - 1}u](x, f{file:02d}_state);\n}}")
        head = ["/* generated by bench/make_c_programs.py */",
                "typedef unsigned (*op_t)(unsigned, unsigned);"]
        head += [f"extern unsigned {v};" for v in extern_vars]
        head += [f"unsigned {function_name(*t)}(unsigned, unsigned);" for t in sorted(calls) if t[0] != file]
        if file == 0:
            head += [f"unsigned f{other:02d}_dispatch(unsigned);" for other in range(1, self.files)]
            calls_all = "\n".join(f"    x = f{other:02d}_dispatch(x);" for other in range(self.files))
            body.append("volatile unsigned result;\n"
                        f"int main(void) {{\n    unsigned x = 1;\n{calls_all}\n    result = x;\n    for (;;) {{}}\n}}")
        # Functions and variables used before their definitions in the file.
        head += [f"unsigned {function_name(file, i)}(unsigned, unsigned);" for i in range(self.functions[file])]
        return "\n".join(head) + "\n\n" + "\n\n".join(body) + "\n"


def write_programs(outdir, programs=PROGRAMS, files=FILES, seed=430):
    """Writes the programs; gives, for each, the list of its C files."""
    written = []
    for p in range(programs):
        program = Program(random.Random(seed * 1000 + p), files)
        folder = os.path.join(outdir, f"p{p:02d}")
        os.makedirs(folder, exist_ok=True)
        sources = []
        for f in range(files):
            path = os.path.join(folder, f"f{f:02d}.c")
            with open(path, "w") as out:
                out.write(program.source(f))
            sources.append(path)
        written.append(sources)
    return written


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("outdir")
    parser.add_argument("--programs", type=int, default=PROGRAMS)
    parser.add_argument("--files", type=int, default=FILES)
    parser.add_argument("--seed", type=int, default=430)
    args = parser.parse_args()
    write_programs(args.outdir, args.programs, args.files, args.seed)


if __name__ == "__main__":
    main()
