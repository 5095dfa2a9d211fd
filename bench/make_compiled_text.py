#!/usr/bin/env python3
"""Writes bench/data/compiled_text.bin: 60 KiB of MSP430 code compiled by clang.

The code is the text of random C programs (tools/random_program.py, seeds
1, 2, ...) compiled with clang -Os and linked by ld.lld one after the other,
each at the address where the previous one ends (from 0x0800 on), so that
every call and branch of the stretch names an address inside it, as in one
linked program. The compressor benchmark runs Trimwise over 16, 32 and 60
KiB of it.

    bench/make_compiled_text.py [OUT]   (default: bench/data/compiled_text.bin)

Needs python3, clang, ld.lld and llvm-objcopy (version 14).
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "tools", "random_program.py")
START, SIZE = 0x0800, 60 * 1024
CFLAGS = ["--target=msp430", "-Os", "-ffunction-sections", "-fdata-sections", "-fno-jump-tables"]
# Only the text is kept; the data sections may overlap, their addresses are
# just operands to the compressor.
SCRIPT = """
MEMORY {
  ROM (rx) : ORIGIN = 0x%X, LENGTH = 0x%X
  RAM (rw) : ORIGIN = 0x0200, LENGTH = 0x0600
}
SECTIONS {
  .text : { *(.text .text.*) } > ROM
  .rodata 0x0200 : { *(.rodata .rodata.*) } > RAM
  .data 0x0200 : { *(.data .data.*) } > RAM
  .bss 0x0200 : { *(.bss .bss.* COMMON) } > RAM
}
"""


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "data", "compiled_text.bin")
    text = b""
    seed = 1
    with tempfile.TemporaryDirectory() as work:
        while len(text) < SIZE:
            source = os.path.join(work, "p%d.c" % seed)
            # Smaller programs towards the end, so that the last one still
            # fits below 64 KiB.
            functions = "40" if SIZE - len(text) > 16 * 1024 else "8"
            run([sys.executable, GENERATOR, str(seed), "-o", source, "--functions", functions])
            obj = source + ".o"
            run(["clang"] + CFLAGS + ["-c", source, "-o", obj])
            base = START + len(text)
            script = os.path.join(work, "p.ld")
            with open(script, "w") as f:
                f.write(SCRIPT % (base, 0x10000 - base))
            elf = source + ".elf"
            run(["ld.lld", "-m", "msp430elf", "--no-check-sections", "-e", "main", "-T", script, obj, "-o", elf])
            binary = source + ".bin"
            run(["llvm-objcopy", "-O", "binary", "--only-section=.text", elf, binary])
            with open(binary, "rb") as f:
                text += f.read()
            seed += 1
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "wb") as f:
        f.write(text[:SIZE])


if __name__ == "__main__":
    main()
