#!/usr/bin/env python3
"""Builds the Trimwise test programs into lodex object modules.

Each program (C sources compiled by clang with the start-up code crt.s) is
linked by ld.lld in exactly the layout lodex gives it (text from 0xC000, then
func_lit and lit; bss from 0x200; the vectors at 0xFFE0), and the linked
image is written as one object module in lodex's text format: the bytes of
each area, already relocated, every code symbol as a definition, and the
"$sb$"/"$se$" markers around every function that has a size. lodex then
places the module where ld.lld did, so its plain link gives ld.lld's image
byte for byte (the tests check this), and -O and -elim work on real compiled
code.

    tests/programs/make_objects.py [OUT_DIR]   (default: tests/programs)

Needs clang, llvm-mc, ld.lld, llvm-nm and llvm-objcopy (version 14).
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = {
    "features": ["features.c", "probes.s"],
    "kernels": ["kernels.c"],
}
CFLAGS = ["--target=msp430", "-Os", "-ffunction-sections", "-fdata-sections", "-fno-jump-tables"]
TEXT, RAM, VECTORS = 0xC000, 0x0200, 0xFFE0
# Areas in the order the module names them, which is lodex's layout order.
AREAS = [("text", 0), ("func_lit", 0), ("lit", 0), ("data", 0x20), ("bss", 0x20), ("vectors", 0x0C)]
BYTES_PER_RECORD = 12

LINKER_SCRIPT = """
MEMORY {
  RAM (rw) : ORIGIN = 0x0200, LENGTH = 0x0800
  ROM (rx) : ORIGIN = 0xC000, LENGTH = 0x3FE0
  VEC (r)  : ORIGIN = 0xFFE0, LENGTH = 0x0020
}
SECTIONS {
  text : { *(.text.__start) *(.text .text.*) } > ROM
  func_lit : { *(.func_lit.start) *(.func_lit .func_lit.*) } > ROM
  lit : { *(.rodata .rodata.*) } > ROM
  bss (NOLOAD) : { __bss_start = .; *(.bss .bss.* COMMON) __bss_end = .; } > RAM
  %s
  /DISCARD/ : { *(.MSP430.attributes) *(.comment) }
}
"""


def run(args):
    subprocess.run(args, check=True)


def output(args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def vector_sections():
    return "\n  ".join(
        "__interrupt_vector_%d 0x%04X : { KEEP(*(__interrupt_vector_%d)) } > VEC" % (n, VECTORS + 2 * (n - 1), n)
        for n in range(1, 17))


def section_table(elf):
    """name -> (address, size) of the allocated output sections."""
    sections = {}
    for line in output(["llvm-readelf", "-S", "-W", elf]).splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", line)
        if m:
            sections[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16))
    return sections


def symbols(elf):
    """(address, size or None, name) of every defined symbol."""
    result = []
    for line in output(["llvm-nm", "-S", "--defined-only", "--numeric-sort", elf]).splitlines():
        parts = line.split()
        if len(parts) == 4:
            result.append((int(parts[0], 16), int(parts[1], 16), parts[3]))
        elif len(parts) == 3:
            result.append((int(parts[0], 16), None, parts[2]))
    return result


def section_bytes(elf, name, workdir):
    path = os.path.join(workdir, name + ".bin")
    run(["llvm-objcopy", "-O", "binary", "--only-section=" + name, elf, path])
    with open(path, "rb") as f:
        return f.read()


def text_records(data, area_index, base=0):
    lines = []
    for at in range(0, len(data), BYTES_PER_RECORD):
        chunk = data[at:at + BYTES_PER_RECORD]
        address = base + at
        values = [address & 0xFF, (address >> 8) & 0xFF] + list(chunk)
        lines.append("T " + " ".join("%02X" % v for v in values))
        lines.append("R 00 00 %02X 00" % area_index)
    return lines


def object_text(name, elf, workdir):
    sections = section_table(elf)
    if any(s.startswith(".data") for s in sections):
        sys.exit("%s: initialised data is not supported; use const or bss" % name)
    syms = symbols(elf)
    areas = []
    symbol_count = 0
    for index, (area, flags) in enumerate(AREAS):
        if area == "vectors":
            continue
        start, size = sections.get(area, (0, 0))
        lines = ["A %s size %X flags %X" % (area, size, flags)]
        if size:
            for address, length, sym in syms:
                if not (start <= address < start + size) or sym.startswith("."):
                    continue
                if sym == "__func_lit_start" and area != "func_lit":
                    continue  # an empty table starts where the next area does
                if area == "text" and length:
                    lines.append("S $sb$%s Def %X" % (sym, address - start))
                    lines.append("S $se$%s Def %X" % (sym, address - start + length))
                    symbol_count += 2
                lines.append("S %s Def %X" % (sym, address - start))
                symbol_count += 1
        if area == "func_lit":
            # The table's start symbol, also when the table is empty.
            if not any(l.startswith("S __func_lit_start ") for l in lines):
                lines.append("S __func_lit_start Def 0")
                symbol_count += 1
        areas.append((index, area, start, size, lines))
    vector_area = len(AREAS) - 1
    body = []
    for index, area, start, size, lines in areas:
        body += lines
    body.append("A vectors size 0 flags C")
    records = []
    for index, area, start, size, lines in areas:
        if area in ("text", "func_lit", "lit") and size:
            records += text_records(section_bytes(elf, area, workdir), index)
    for n in range(1, 17):
        section = "__interrupt_vector_%d" % n
        if section in sections and sections[section][1] == 2:
            records += text_records(section_bytes(elf, section, workdir), vector_area, VECTORS + 2 * (n - 1))
    head = ["; %s: generated by tests/programs/make_objects.py from %s; do not edit." %
            (name, ", ".join(PROGRAMS[name] + ["crt.s"])),
            "XL", "H %X areas %X global symbols" % (len(AREAS), symbol_count), "M %s" % name]
    return "\n".join(head + body + records) + "\n"


def build(name, out_dir, workdir):
    objects = []
    crt = os.path.join(workdir, "crt.elf")
    run(["llvm-mc", "-triple=msp430", "-filetype=obj", os.path.join(HERE, "crt.s"), "-o", crt])
    objects.append(crt)
    for source in PROGRAMS[name]:
        obj = os.path.join(workdir, source + ".elf")
        if source.endswith(".s"):
            run(["llvm-mc", "-triple=msp430", "-filetype=obj", os.path.join(HERE, source), "-o", obj])
        else:
            run(["clang"] + CFLAGS + ["-c", os.path.join(HERE, source), "-o", obj])
        objects.append(obj)
    # Kept beside the objects: the tests link the ELF objects with it again.
    script = os.path.join(out_dir, "program.ld")
    with open(script, "w") as f:
        f.write(LINKER_SCRIPT % vector_sections())
    elf = os.path.join(workdir, name + ".elf")
    run(["ld.lld", "-m", "msp430elf", "-e", "__start", "-T", script] + objects + ["-o", elf])
    # The ELF objects, for the reference link and the --gc-sections
    # comparison of the size table.
    for obj in objects:
        with open(obj, "rb") as src, open(os.path.join(out_dir, name + "-" + os.path.basename(obj)), "wb") as dst:
            dst.write(src.read())
    with open(os.path.join(out_dir, name + ".o"), "w") as f:
        f.write(object_text(name, elf, workdir))


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else HERE
    for name in PROGRAMS:
        with tempfile.TemporaryDirectory() as workdir:
            build(name, out_dir, workdir)


if __name__ == "__main__":
    main()
