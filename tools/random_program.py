#!/usr/bin/env python3
"""Writes a random but valid C program for the MSP430, the same for every run
of one seed.

The program is made to stress a link-time code compressor: loops, calls
with many values live across them, more arguments than registers (so some
travel on the stack), SP-relative locals (volatile scalars and local
arrays), tables of function pointers in constant data, bounded recursion,
switches, byte operations, globals in initialised and zeroed data, code
shapes repeated word for word in many functions, whole functions cloned
under another name, and functions that nothing calls.

Every result lands in the global array `results`: on the MSP430 it is the
RAM at 0x0200 (RESULTS_ADDRESS), on the host an ordinary array that main
prints, one hexadecimal word a line. All arithmetic is 16-bit unsigned with
a cast after every operation, so the host (where int has 32 bits) computes
exactly what the target computes. Expressions have no calls and no side
effects; calls are statements of their own, so the order of evaluation
cannot differ between compilers. No operation needs a run-time helper
(no multiplication, division or variable shifts), unless --wide: then some
expressions go through long long, float and double arithmetic (multiply,
divide, remainder, variable shifts, comparisons, conversions) and come back
to 16 bits, every value in range of the types it is converted to, so that
the host's IEEE arithmetic gives the same bits.

The program is one C file in two parts: compile it with -DPART=0 and
-DPART=1 for two modules that call each other, or with -DPART=-1 (the
default) for one module with everything, as for the host.

    tools/random_program.py SEED [-o prog.c] [--functions N] [--wide]
"""

import argparse
import random
import sys

RESULTS_ADDRESS = 0x0200
# The last word of results that main writes: the program ran to its end.
DONE_MARK = 0xD0DE

MAX_DEPTH = 7          # call depth below main, recursion included
MAX_CALL_COST = 4000   # estimated operations of one call statement, loops included
MAX_FUNCTION_COST = 8000
MAX_POINTER_TARGET_COST = 800  # functions in tables or passed as pointers
MAX_MAIN_COST = 150000
MAX_MAIN_CALLS = 40    # with 8 tables and 11 more words, results fit in 64 words
TABLE_ARGS = 2         # every function reached through a table takes two arguments


class Function:
    def __init__(self, name, params, part):
        self.name = name
        self.params = params          # parameter names
        self.part = part
        self.cost = 1                 # estimated operations of one call
        self.depth = 1                # longest call chain from here, itself included
        self.text = ""                # definition
        self.used = False             # called, or reached through a table
        self.recursive = False
        self.callee_depths = []       # call chains below this function


class Generator:
    def __init__(self, seed, function_count, fnptr_args, wide=False):
        self.rng = random.Random(seed)
        self.wide = wide
        self.seed = seed
        self.function_count = function_count
        self.fnptr_args = fnptr_args
        self.functions = []
        self.tables = []              # (name, [functions])
        self.appliers = []            # functions that take a function pointer
        self.shapes = []              # statement lists repeated verbatim
        self.counter = 0
        self.data_words = [self.rng.randrange(0x10000) for _ in range(8)]
        self.data_bytes = [self.rng.randrange(0x100) for _ in range(8)]

    # --- names and small pieces -------------------------------------------
    def fresh(self, prefix):
        self.counter += 1
        return f"{prefix}{self.counter}"

    def const(self):
        r = self.rng.random()
        if r < 0.3:
            # unsigned, so no shift or sum of constants overflows a 16-bit int
            return "%du" % self.rng.choice([0, 1, 2, 3, 4, 7, 8, 15, 16])
        if r < 0.5:
            return "0x%Xu" % self.rng.choice([0xFF, 0xFF00, 0x8000, 0x7FFF, 0xFFFF, 0x00F0])
        return "0x%04Xu" % self.rng.randrange(0x10000)

    # --- expressions: pure, 16-bit -----------------------------------------
    def expr(self, scope, depth=0):
        rng = self.rng
        if depth >= 3 or rng.random() < 0.25 + 0.2 * depth:
            return self.leaf(scope)
        if self.wide and rng.random() < 0.03:
            return self.wide_expr(scope, depth)
        a = self.expr(scope, depth + 1)
        r = rng.random()
        # Mostly operations that keep the information of their operands, so
        # that a wrong instruction anywhere shows in the results.
        if r < 0.50:
            op = rng.choice(["+", "-", "^", "+", "^", "-", "|", "&"])
            return f"(u16)({a} {op} {self.expr(scope, depth + 1)})"
        if r < 0.62:
            k = rng.randrange(1, 16)
            return f"(u16)((u16)({a} << {k}) | (u16)({a} >> {16 - k}))"
        if r < 0.70:
            k = rng.randrange(1, 16)
            op = rng.choice(["<<", ">>"])
            return f"(u16)({a} {op} {k})"
        if r < 0.74:
            return f"(u16)((i16){a} >> {rng.randrange(1, 16)})"
        if r < 0.82:
            b = self.expr(scope, depth + 1)
            op = rng.choice(["<", "<=", "==", "!=", ">", ">="])
            if rng.random() < 0.5:
                return f"(u16)((i16){a} {op} (i16){b})"
            return f"(u16)({a} {op} {b})"
        if r < 0.89:
            return f"(u16)({a} ? {self.expr(scope, depth + 1)} : {self.expr(scope, depth + 1)})"
        if r < 0.92:
            return f"(u16)(u8)({a})"
        if r < 0.95:
            return f"(u16)~{a}"
        if r < 0.98:
            return f"gw[{a} & 7]"
        return f"(u16)gb[{a} & 7]"

    # Wider arithmetic over 16-bit operands a and b, back to 16 bits: each
    # value stays in range of every type it is converted to.
    WIDE = [
        "(u16)(((u64){a} * (u64){b} * 0x10001ull + ((u64){a} << 33)) >> {k48})",
        "(u16)((i64)(i16){a} * 1000003ll / (i64)((i16){b} | 1))",
        "(u16)((u64){a} * 0x123456789ull % ((u64){b} + 1u))",
        "(u16)((i64)(i16){a} * -77777ll % (i64)((i16){b} | 3))",
        "(u16)((u64)(i64)(i16){a} * 0xFEDCBA987ull / ((u64){b} + 1u))",
        "(u16)((i64)((u64){a} << 48) >> ({b} & 63))",
        "(u16)(((u64){a} << ({b} & 47)) >> {k16})",
        "(u16)(u32)((u64){a} * (u64){b} * (u64)({a} | 1))",
        "(u16)(i32)((float)(i16){a} * (float)(i16){b} / 256.0f)",
        "(u16)(i32)((float)(i16){a} * 0.75f - (float){b} / 3.0f)",
        "(u16)((float)(i16){a} < (float)(i16){b} * 0.5f)",
        "(u16)((float){a} * 1.5f >= (float){b} + 0.25f)",
        "(u16)(i64)((float){a} * 65536.0f + (float)(i16){b})",
        "(u16)(u64)(float)(((u64){a} << 20) | {b})",
        "(u16)(i32)((double)(i16){a} / (double)((i16){b} | 1) * 1000.0)",
        "(u16)(u64)((double){a} * 1.0e6 + (double){b} / 7.0)",
        "(u16)(i32)((double)(float)((i16){a} * 0.1f) * 10.0)",
        "(u16)(i32)(float)((double)(i16){a} * (double)(i16){b} - 0.5)",
        "(u16)((double)(i16){a} != (double)(i16){b} * 2.0)",
        "(u16)(i64)(double)(i64)((u64)(i64)(i16){a} << 40 | {b})",
    ]

    def wide_expr(self, scope, depth):
        a, b = self.expr(scope, depth + 1), self.expr(scope, depth + 1)
        template = self.rng.choice(self.WIDE)
        return template.format(a=f"({a})", b=f"({b})", k48=self.rng.randrange(48), k16=self.rng.randrange(16))

    def leaf(self, scope):
        if scope.arrays and self.rng.random() < 0.15:
            return f"{self.rng.choice(scope.arrays)}[{self.rng.choice(scope.values)} & 7]"
        if self.rng.random() < 0.75:
            return self.rng.choice(scope.values)
        return self.const()

    # --- statements ---------------------------------------------------------
    def block(self, fn, scope, count, indent, mult, loops):
        out = []
        for _ in range(count):
            out.extend(self.statement(fn, scope, indent, mult, loops))
        return out

    def statement(self, fn, scope, indent, mult, loops):
        rng = self.rng
        fn.cost += 3 * mult
        pad = "    " * indent
        target = rng.choice(scope.locals)
        r = rng.random()
        if r < 0.30:
            return [f"{pad}{target} = {self.expr(scope)};"]
        if r < 0.50:
            call = self.call(fn, scope, mult)
            if call:
                return [f"{pad}{target} = {call};"]
            return [f"{pad}{target} = (u16)({target} + {self.expr(scope)});"]
        if r < 0.56 and self.shapes:
            return [pad + line for line in rng.choice(self.shapes)]
        if r < 0.62:
            return [f"{pad}gw[{self.expr(scope)} & 7] = {self.expr(scope)};"]
        if r < 0.65:
            return [f"{pad}gb[{self.expr(scope)} & 7] = (u8)({self.expr(scope)});"]
        if r < 0.70 and scope.arrays:
            return [f"{pad}{rng.choice(scope.arrays)}[{self.expr(scope)} & 7] = {self.expr(scope)};"]
        if r < 0.74 and scope.volatiles:
            v = rng.choice(scope.volatiles)
            if rng.random() < 0.5:
                return [f"{pad}{v} = {self.expr(scope)};"]
            return [f"{pad}{target} = (u16)({target} ^ {v});"]
        if indent > 3:
            return [f"{pad}{target} = (u16)({target} - {self.expr(scope)});"]
        if r < 0.82:
            lines = [f"{pad}if ({self.expr(scope)}) {{"]
            lines += self.block(fn, scope, rng.randrange(1, 3), indent + 1, mult, loops)
            if rng.random() < 0.5:
                lines.append(f"{pad}}} else {{")
                lines += self.block(fn, scope, rng.randrange(1, 3), indent + 1, mult, loops)
            lines.append(f"{pad}}}")
            return lines
        if r < 0.92 and loops < 2:
            trips = rng.randrange(1, 9)
            i = self.fresh("it")
            kind = rng.random()
            inner = scope.with_value(i)
            body = self.block(fn, inner, rng.randrange(1, 4), indent + 1, mult * trips, loops + 1)
            if kind < 0.6:
                return [f"{pad}for (u16 {i} = 0; {i} < {trips}; {i}++) {{"] + body + [f"{pad}}}"]
            if kind < 0.8:
                return ([f"{pad}{{", f"{pad}    u16 {i} = {trips};", f"{pad}    while ({i}) {{"]
                        + ["    " + line for line in body]
                        + [f"{pad}        {i}--;", f"{pad}    }}", f"{pad}}}"])
            return ([f"{pad}{{", f"{pad}    u16 {i} = 0;", f"{pad}    do {{"]
                    + ["    " + line for line in body]
                    + [f"{pad}        {i}++;", f"{pad}    }} while ({i} < {trips});", f"{pad}}}"])
        lines = [f"{pad}switch ({self.expr(scope)} & 7) {{"]
        for case in sorted(rng.sample(range(8), rng.randrange(2, 6))):
            lines.append(f"{pad}case {case}:")
            lines += self.block(fn, scope, rng.randrange(1, 3), indent + 1, mult, loops)
            if rng.random() < 0.8:
                lines.append(f"{pad}    break;")
        lines.append(f"{pad}default:")
        lines.append(f"{pad}    {target} = (u16)({target} + {self.const()});")
        lines.append(f"{pad}}}")
        return lines

    def fits(self, fn, g, mult, depth=None):
        depth = g.depth if depth is None else depth
        return (g is not fn and depth < MAX_DEPTH and g.cost * mult <= MAX_CALL_COST
                and fn.cost + g.cost * mult <= MAX_FUNCTION_COST)

    def pointer_targets(self):
        return [g for g in self.functions if len(g.params) == TABLE_ARGS and not g.recursive
                and g not in self.appliers and g.cost <= MAX_POINTER_TARGET_COST]

    def call(self, fn, scope, mult):
        """A call expression that fn may make inside loops of mult trips, or None."""
        rng = self.rng
        r = rng.random()
        if r < 0.2 and self.tables:
            name, entries = rng.choice(self.tables)
            if all(self.fits(fn, g, mult) for g in entries):
                self.add_call(fn, mult, max(g.cost for g in entries), max(g.depth for g in entries), entries)
                args = ", ".join(self.expr(scope, 1) for _ in range(TABLE_ARGS))
                return f"{name}[{self.expr(scope, 1)} & {len(entries) - 1}]({args})"
        if r < 0.3 and self.appliers:
            applier = rng.choice(self.appliers)
            targets = [g for g in self.pointer_targets() if g is not fn and g.depth < MAX_DEPTH - 1]
            if targets and fn.cost + (2 * MAX_POINTER_TARGET_COST + 10) * mult <= MAX_FUNCTION_COST \
                    and (2 * MAX_POINTER_TARGET_COST + 10) * mult <= MAX_CALL_COST:
                target = rng.choice(targets)
                self.add_call(fn, mult, 2 * target.cost + 10, target.depth + 1, [applier, target])
                return f"{applier.name}({target.name}, {self.expr(scope, 1)}, {self.expr(scope, 1)})"
        candidates = [g for g in self.functions if g not in self.appliers and self.fits(fn, g, mult)]
        if not candidates:
            return None
        callee = rng.choice(candidates)
        self.add_call(fn, mult, callee.cost, callee.depth, [callee])
        args = [self.expr(scope, 1) for _ in callee.params]
        if callee.recursive:
            args[0] = f"{args[0]} & 3"
        return f"{callee.name}({', '.join(args)})"

    def add_call(self, fn, mult, cost, depth, reached):
        fn.cost += cost * mult
        fn.callee_depths.append(depth)
        for g in reached:
            g.used = True

    # --- functions ----------------------------------------------------------
    def finish(self, fn, head, lines):
        fn.text = head + " {\n" + "\n".join(lines) + "\n}\n"
        fn.depth = 1 + max(fn.callee_depths, default=0)
        self.functions.append(fn)
        return fn

    def ordinary(self, part):
        rng = self.rng
        name = self.fresh("f")
        params = [f"a{k}" for k in range(rng.choice([1, 2, 2, 2, 3, 4, 5, 6]))]
        fn = Function(name, params, part)
        local_count = rng.randrange(2, 11)
        scope = Scope(params, [f"l{k}" for k in range(local_count)])
        # Every call leaves its mark: a wrong call, or a call skipped or
        # repeated, changes the trace that main reports.
        lines = [f"    trace = (u16)((u16)(trace << 3 | trace >> 13) ^ (u16)(a0 + {self.counter}u));"]
        for local in scope.locals:
            lines.append(f"    u16 {local} = {self.expr(Scope(params, []), 1)};")
        if rng.random() < 0.4:
            for _ in range(rng.randrange(1, 3)):
                v = self.fresh("v")
                lines.append(f"    volatile u16 {v} = {self.expr(scope, 1)};")
                scope.volatiles.append(v)
        if rng.random() < 0.35:
            buf = self.fresh("buf")
            i = self.fresh("it")
            lines.append(f"    u16 {buf}[8];")
            lines.append(f"    for (u16 {i} = 0; {i} < 8; {i}++) {buf}[{i}] = {self.expr(scope.with_value(i), 1)};")
            scope.arrays.append(buf)
        body = self.block(fn, scope, rng.randrange(2, 9), 1, 1, 0)
        lines += body
        result = scope.locals[0]
        for v in scope.locals[1:] + scope.volatiles:
            result = f"(u16)({result} {rng.choice(['+', '^', '-'])} {v})"
        lines.append(f"    return {result};")
        head = f"u16 {name}(" + ", ".join(f"u16 {p}" for p in params) + ")"
        return self.finish(fn, head, lines)

    def recursive(self, part):
        name = self.fresh("r")
        fn = Function(name, ["n", "x"], part)
        leaf = self.expr(Scope(["x"], []), 1)
        step = self.expr(Scope(["n", "x"], []), 1)
        back = f"(u16)(t ^ {self.expr(Scope(['t', 'x', 'n'], []), 1)})"
        lines = [f"    if (n == 0) return {leaf};",
                 f"    u16 t = {name}((u16)(n - 1), {step});",
                 f"    return {back};"]
        fn.cost = 6 * 20
        fn.depth = 6   # n is at most 5 where main calls it, 3 elsewhere
        fn.text = f"u16 {name}(u16 n, u16 x) {{\n" + "\n".join(lines) + "\n}\n"
        fn.recursive = True
        self.functions.append(fn)
        return fn

    def applier(self, part):
        name = self.fresh("apply")
        fn = Function(name, ["p", "a", "b"], part)
        scope = Scope(["a", "b"], ["u", "w"])
        lines = [f"    u16 u = p(a, {self.expr(Scope(['a', 'b'], []), 1)});",
                 f"    u16 w = p({self.expr(Scope(['a', 'b', 'u'], []), 1)}, u);",
                 f"    return (u16)((u16)(u - w) ^ {self.expr(scope, 1)});"]
        # Cost and depth count at each call, by the function passed.
        fn.cost = 10
        fn.depth = 1
        fn.text = (f"u16 {name}(u16 (*p)(u16, u16), u16 a, u16 b) {{\n"
                   + "\n".join(lines) + "\n}\n")
        self.functions.append(fn)
        self.appliers.append(fn)
        return fn

    def table(self):
        entries = self.pointer_targets()
        if len(entries) < 2 or len(self.tables) >= 8:
            return
        size = self.rng.choice([2, 4])
        chosen = [self.rng.choice(entries) for _ in range(size)]
        name = self.fresh("table")
        self.tables.append((name, chosen))

    def shape(self):
        scope = Scope([], ["l0", "l1"])
        return [f"l{self.rng.randrange(2)} = {self.expr(scope)};" for _ in range(self.rng.randrange(2, 5))]

    def clone(self, fn, part):
        name = self.fresh("f")
        twin = Function(name, fn.params, part)
        twin.cost, twin.depth, twin.recursive = fn.cost, fn.depth, fn.recursive
        twin.text = fn.text.replace(f"u16 {fn.name}(", f"u16 {name}(", 1)
        self.functions.append(twin)
        return twin

    # --- the program -------------------------------------------------------
    def generate(self):
        rng = self.rng
        self.shapes = [self.shape() for _ in range(rng.randrange(1, 4))]
        for k in range(self.function_count):
            part = rng.randrange(2)
            r = rng.random()
            if r < 0.08:
                self.recursive(part)
            elif r < 0.14 and self.fnptr_args:
                self.applier(part)
            elif r < 0.22 and any(f not in self.appliers for f in self.functions):
                self.clone(rng.choice([f for f in self.functions if f not in self.appliers]), part)
            else:
                self.ordinary(part)
            if rng.random() < 0.15:
                self.table()
        # Roots: what main calls. The rest that nothing reaches stays unused.
        unused = set(f.name for f in rng.sample(self.functions, min(3, len(self.functions) // 5)))
        # main calls what nothing else reaches first, then the others, as far
        # as its budget goes.
        roots = ([f for f in self.functions if not f.used and f.name not in unused]
                 + [f for f in self.functions if f.used and f.name not in unused])
        return self.render(roots)

    def render(self, roots):
        rng = self.rng
        out = [f"/* Random program, seed {self.seed}: tools/random_program.py {self.seed} */",
               "typedef __UINT16_TYPE__ u16;",
               "typedef __INT16_TYPE__ i16;",
               "typedef __UINT8_TYPE__ u8;",
               *(["typedef __UINT32_TYPE__ u32;", "typedef __INT32_TYPE__ i32;",
                  "typedef __UINT64_TYPE__ u64;", "typedef __INT64_TYPE__ i64;"] if self.wide else []),
               "#ifndef PART",
               "#define PART -1",
               "#endif",
               "#define IN_PART(n) (PART < 0 || PART == (n))",
               "#ifdef __MSP430__",
               f"#define results ((volatile u16 *)0x{RESULTS_ADDRESS:04X})",
               "#else",
               "#include <stdio.h>",
               "static u16 results[64];",
               "#endif",
               ""]
        for fn in self.functions:
            if fn in self.appliers:
                out.append(f"u16 {fn.name}(u16 (*p)(u16, u16), u16 a, u16 b);")
            else:
                out.append(f"u16 {fn.name}(" + ", ".join("u16" for _ in fn.params) + ");")
        out.append("extern u16 gw[8];")
        out.append("extern u8 gb[8];")
        out.append("extern u16 trace;")
        for name, entries in self.tables:
            out.append(f"extern u16 (*const {name}[{len(entries)}])(u16, u16);")
        out.append("")
        for part in (0, 1):
            out.append(f"#if IN_PART({part})")
            if part == 0:
                out.append("u16 gw[8] = {" + ", ".join("0x%04X" % w for w in self.data_words) + "};")
                out.append("u8 gb[8];")
                out.append("u16 zeroed[4];")
                out.append("u16 trace;")
            for name, entries in self.tables:
                if int(name[len("table"):]) % 2 == part:
                    out.append(f"u16 (*const {name}[{len(entries)}])(u16, u16) = {{"
                               + ", ".join(g.name for g in entries) + "};")
            for fn in self.functions:
                if fn.part == part:
                    out.append(fn.text)
            out.append("#endif")
            out.append("")

        lines = ["    u16 k = 0;",
                 "    for (u16 i = 0; i < 8; i++) gb[i] = (u8)(0x%02X + i);" % self.data_bytes[0]]
        cost = calls = 0
        for fn in roots:
            if calls == MAX_MAIN_CALLS:
                break
            if cost + fn.cost > MAX_MAIN_COST:
                continue
            cost += fn.cost
            if fn in self.appliers:
                targets = [g for g in self.pointer_targets() if g.depth < MAX_DEPTH]
                if not targets:
                    continue
                call = f"{fn.name}({rng.choice(targets).name}, {self.const()}, {self.const()})"
            elif fn.recursive:
                call = f"{fn.name}({rng.randrange(6)}, {self.const()})"
            else:
                call = f"{fn.name}(" + ", ".join(self.const() for _ in fn.params) + ")"
            lines.append(f"    results[k] = {call};")
            lines.append("    k = (u16)(k + 1);")
            calls += 1
        for name, entries in self.tables:
            lines.append(f"    results[k] = {name}[k & {len(entries) - 1}](k, {self.const()});")
            lines.append("    k = (u16)(k + 1);")
        lines.append("    for (u16 i = 0; i < 8; i++) {")
        lines.append("        results[k] = (u16)(gw[i] ^ (u16)(gb[i] << 8));")
        lines.append("        k = (u16)(k + 1);")
        lines.append("    }")
        lines.append("    results[k] = (u16)(zeroed[0] | zeroed[1] | zeroed[2] | zeroed[3]);")
        lines.append("    k = (u16)(k + 1);")
        lines.append("    results[k] = trace;")
        lines.append("    k = (u16)(k + 1);")
        lines.append(f"    results[k] = 0x{DONE_MARK:04X};")
        lines.append("#ifndef __MSP430__")
        lines.append("    for (u16 i = 0; i <= k; i++) printf(\"%04x\\n\", results[i]);")
        lines.append("#endif")
        lines.append("    return 0;")
        out.extend(RUNTIME)
        out.append("#if IN_PART(0)")
        out.append("int main(void) {")
        out.extend(lines)
        out.append("}")
        out.append("#endif")
        return "\n".join(out) + "\n"


# What clang may call on its own: memset for a local array filled with one
# value, and the 16-bit multiplication that sums of shifts fold into (the
# MSP430 core has no multiplier instruction). The program brings its own,
# so it links without a C library.
RUNTIME = r"""
#if IN_PART(1) && defined(__MSP430__)
__attribute__((no_builtin("memset")))
void *memset(void *s, int c, __SIZE_TYPE__ n) {
    unsigned char *p = s;
    while (n--) *p++ = (unsigned char)c;
    return s;
}
__attribute__((no_builtin("memcpy")))
void *memcpy(void *d, const void *s, __SIZE_TYPE__ n) {
    unsigned char *p = d;
    const unsigned char *q = s;
    while (n--) *p++ = *q++;
    return d;
}
u16 __mspabi_mpyi(u16 a, u16 b) {
    u16 r = 0;
    while (b) {
        if (b & 1) r = (u16)(r + a);
        a = (u16)(a << 1);
        b = (u16)(b >> 1);
    }
    return r;
}
__UINT32_TYPE__ __mspabi_mpyl(__UINT32_TYPE__ a, __UINT32_TYPE__ b) {
    __UINT32_TYPE__ r = 0;
    while (b) {
        if (b & 1) r += a;
        a <<= 1;
        b >>= 1;
    }
    return r;
}
#endif
""".split("\n")


class Scope:
    def __init__(self, params, locals_):
        self.locals = list(locals_)
        self.values = list(params) + list(locals_)
        self.arrays = []
        self.volatiles = []

    def with_value(self, name):
        inner = Scope([], [])
        inner.locals = self.locals
        inner.values = self.values + [name]
        inner.arrays = self.arrays
        inner.volatiles = self.volatiles
        return inner


def generate(seed, function_count=None, fnptr_args=True, wide=False):
    """The text of the program of seed."""
    if function_count is None:
        function_count = random.Random(seed * 7919 + 1).randrange(8, 40)
    return Generator(seed, function_count, fnptr_args, wide).generate()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("seed", type=int)
    parser.add_argument("-o", "--output", help="file to write (default: standard output)")
    parser.add_argument("--functions", type=int, help="number of functions (default: from the seed, 8 to 39)")
    parser.add_argument("--no-function-pointer-arguments", action="store_true",
                        help="pass no function address as an argument (only tables hold them)")
    parser.add_argument("--wide", action="store_true",
                        help="also long long, float and double arithmetic (calls to the runtime's helpers)")
    args = parser.parse_args()
    text = generate(args.seed, args.functions, not args.no_function_pointer_arguments, args.wide)
    if args.output:
        with open(args.output, "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
