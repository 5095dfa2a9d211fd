#!/usr/bin/env python3
"""Builds the reference data that the decoder tests compare lodex against.

Three files are written into tests/compressor/data/ (run from anywhere; the
repository is found from this script's place):

decoder_llvm.txt
    For every instruction word 0x1000..0xFFFF, what llvm-objdump (LLVM 14)
    makes of it: the instruction length and the source and destination
    operand mode codes of lodex's decoder. Each word is assembled with
    llvm-mc behind its own label and followed by two known extension words,
    so the first instruction after each label is the word itself.

decoder_mspdebug.txt
    For every word 0x0000..0x1FFF, the instruction length that mspdebug's
    disassembler gives. mspdebug knows the MSP430X address instructions,
    CALLA, PUSHM/POPM and the extension-word prefix, which LLVM 14 does not.

sample_code.txt
    Real compiler output for the walk and benchmark: a small firmware-like C
    program compiled by clang for msp430, linked by hand at 0xC000, as one
    line per instruction (offset and bytes, boundaries as llvm-objdump found
    them), its interrupt vectors (0xFFE0..0xFFFF, "----" where none is set)
    and the code addresses held in its read-only tables.

Record format of the two word files: one line per 256 words, the first word
in hex, then one token per word. A token is the length in words (1..3 or
more), followed for decoder_llvm.txt by the source and destination mode
codes as hex digits; "-" means the disassembler does not decode the word and
"x" that it crashes on it. "TOKEN*N" stands for N equal tokens in a row.

The tests never run LLVM or mspdebug; run this script again only to rebuild
the data, and commit what it writes.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "tests", "compressor", "data")

# Extension words placed after every word. As immediates they cannot be
# mistaken for constant-generator values, and they are harmless
# instructions themselves (nop, clr r4).
EXT1, EXT2 = 0x4303, 0x4304

MODE_NONE, MODE_REGISTER, MODE_INDEXED, MODE_SYMBOLIC = 0, 7, 8, 9
MODE_ABSOLUTE, MODE_IMMEDIATE, MODE_INDIRECT, MODE_AUTOINC = 10, 11, 12, 13
CONSTANT_MODES = {0: 1, 1: 2, 2: 3, 4: 4, 8: 5, -1: 6}

DOUBLE = {"mov", "add", "addc", "subc", "sub", "cmp", "dadd", "bit", "bic", "bis", "xor", "and"}
SINGLE = {"rrc", "swpb", "rra", "sxt", "push", "call"}
JUMPS = {"jne", "jeq", "jlo", "jhs", "jn", "jge", "jl", "jmp"}
# llvm-objdump prints these aliases; each stands for a double-operand
# instruction with an implied operand: (implied source, implied destination).
ALIASES = {
    "nop": ("#0", "r3"),
    "ret": ("@r1+", "r0"),
    "clr": ("#0", None), "tst": ("#0", None), "adc": ("#0", None), "sbc": ("#0", None),
    "dadc": ("#0", None), "inc": ("#1", None), "dec": ("#1", None), "incd": ("#2", None),
    "decd": ("#2", None), "inv": ("#-1", None), "pop": ("@r1+", None), "br": (None, "r0"),
    "clrc": ("#1", "r2"), "setc": ("#1", "r2"), "clrz": ("#2", "r2"), "setz": ("#2", "r2"),
    "clrn": ("#4", "r2"), "setn": ("#4", "r2"), "dint": ("#8", "r2"), "eint": ("#8", "r2"),
}

LINE = re.compile(r"^\s*([0-9a-f]+):\s((?:[0-9a-f]{2} )+)\s*\t(\S+)(?:\t(.*))?$")
LABEL = re.compile(r"^[0-9a-f]+ <w_([0-9A-F]{4})>:$")


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def operand_mode(text):
    """The mode code of one operand as llvm-objdump prints it."""
    m = re.fullmatch(r"#(-?\d+)", text)
    if m:
        value = int(m.group(1))
        if value in (EXT1, EXT2):
            return MODE_IMMEDIATE, value
        if value in CONSTANT_MODES:
            return CONSTANT_MODES[value], None
        raise ValueError("unexpected immediate " + text)
    if re.fullmatch(r"r\d+", text):
        return MODE_REGISTER, None
    m = re.fullmatch(r"&(\d+)", text)
    if m:
        return MODE_ABSOLUTE, int(m.group(1))
    m = re.fullmatch(r"(-?\d+)\(r\d+\)", text)
    if m:
        return MODE_INDEXED, int(m.group(1))
    if re.fullmatch(r"@r\d+\+", text):
        return MODE_AUTOINC, None
    if re.fullmatch(r"@r\d+", text):
        return MODE_INDIRECT, None
    m = re.fullmatch(r"(-?\d+)", text)
    if m:
        return MODE_SYMBOLIC, int(m.group(1))
    raise ValueError("unexpected operand " + text)


def classify(word, length, mnemonic, operands):
    """(length in words, source mode, destination mode) of one llvm line."""
    name = mnemonic[:-2] if mnemonic.endswith(".b") else mnemonic
    ops = [o.strip() for o in operands.split(",")] if operands else []
    if name in JUMPS:
        return length // 2, MODE_NONE, MODE_NONE
    if name == "reti":
        return length // 2, MODE_NONE, MODE_NONE
    if name in SINGLE:
        (dst,) = ops
        mode, value = operand_mode(dst)
        if value is not None and value != EXT1:
            raise ValueError("0x%04X: single operand uses the wrong extension word" % word)
        return length // 2, MODE_NONE, mode
    if name in ALIASES:
        src, dst = ALIASES[name]
        ops = ([src] if src else []) + ops + ([dst] if dst else [])
        name = "mov"
    if name not in DOUBLE or len(ops) != 2:
        raise ValueError("0x%04X: unexpected %s %s" % (word, mnemonic, operands))
    src_mode, src_value = operand_mode(ops[0])
    dst_mode, dst_value = operand_mode(ops[1])
    # The source's extension word comes first; check that llvm agrees.
    if src_value is not None and src_value != EXT1:
        raise ValueError("0x%04X: source reads the wrong extension word" % word)
    if dst_value is not None and dst_value != (EXT2 if src_value is not None else EXT1):
        raise ValueError("0x%04X: destination reads the wrong extension word" % word)
    return length // 2, src_mode, dst_mode


def llvm_chunk(words, tmp):
    src = os.path.join(tmp, "words.s")
    obj = os.path.join(tmp, "words.o")
    with open(src, "w") as f:
        for w in words:
            f.write("w_%04X: .short 0x%04X, 0x%04X, 0x%04X\n" % (w, w, EXT1, EXT2))
    r = run(["llvm-mc", "-triple=msp430", "-filetype=obj", src, "-o", obj])
    if r.returncode:
        sys.exit(r.stderr)
    return run(["llvm-objdump", "-d", obj])


def llvm_sweep(words, tmp, found):
    """Disassembles the words; a chunk that crashes llvm-objdump is split
    until the crashing words are found."""
    r = llvm_chunk(words, tmp)
    if r.returncode:
        if len(words) == 1:
            found[words[0]] = "x"
            return
        half = len(words) // 2
        llvm_sweep(words[:half], tmp, found)
        llvm_sweep(words[half:], tmp, found)
        return
    current = None
    for line in r.stdout.splitlines():
        m = LABEL.match(line)
        if m:
            current = int(m.group(1), 16)
            continue
        m = LINE.match(line)
        if m and current is not None:
            length = len(m.group(2).split())
            mnemonic = m.group(3)
            if mnemonic == "<unknown>":
                found[current] = "-"
            else:
                found[current] = "%d%X%X" % classify(current, length, mnemonic, m.group(4) or "")
            current = None


def write_records(path, first, last, tokens, tool, header):
    missing = [w for w in range(first, last + 1) if w not in tokens]
    if missing:
        sys.exit("no %s line for 0x%04X" % (tool, missing[0]))
    with open(path, "w") as f:
        f.write(header)
        for base in range(first, last + 1, 256):
            out = []
            w = base
            while w < min(base + 256, last + 1):
                n = 1
                while w + n < min(base + 256, last + 1) and tokens[w + n] == tokens[w]:
                    n += 1
                out.append(tokens[w] if n == 1 else "%s*%d" % (tokens[w], n))
                w += n
            f.write("%04X %s\n" % (base, " ".join(out)))


def build_llvm_reference():
    found = {}
    with tempfile.TemporaryDirectory() as tmp:
        for base in range(0x1000, 0x10000, 2048):
            llvm_sweep(list(range(base, base + 2048)), tmp, found)
    write_records(os.path.join(DATA, "decoder_llvm.txt"), 0x1000, 0xFFFF, found, "llvm-objdump",
                  "# llvm-objdump 14 decoding of the words 0x1000..0xFFFF: length in words,\n"
                  "# source mode, destination mode; - not decoded, x llvm-objdump crashes.\n"
                  "# Written by tools/gen_decoder_reference.py.\n")


def build_mspdebug_reference():
    found = {}
    slot = 8
    for base in range(0, 0x2000, 1024):
        commands = []
        for k in range(1024):
            w = base + k
            data = [w & 0xFF, w >> 8, EXT1 & 0xFF, EXT1 >> 8, EXT2 & 0xFF, EXT2 >> 8, 0x05, 0x43]
            commands.append("mw 0x%x %s" % (0x4000 + slot * k, " ".join("0x%02x" % b for b in data)))
        for k in range(1024):
            commands.append("dis 0x%x %d" % (0x4000 + slot * k, slot))
        r = run(["mspdebug", "-n", "-q", "sim"], input="\n".join(commands) + "\n")
        if r.returncode:
            sys.exit(r.stderr)
        current = None
        for line in r.stdout.splitlines():
            m = re.match(r"^\(mspdebug\) dis 0x([0-9a-f]+) ", line)
            if m:
                current = base + (int(m.group(1), 16) - 0x4000) // slot
                continue
            m = re.match(r"^\s+[0-9a-f]{5}: ((?:[0-9a-f]{2} )+)\s*(\S*)", line)
            if m and current is not None:
                n = len(m.group(1).split())
                found[current] = "%d" % (n // 2) if m.group(2) else "-"
                current = None
    write_records(os.path.join(DATA, "decoder_mspdebug.txt"), 0, 0x1FFF, found, "mspdebug",
                  "# mspdebug decoding of the words 0x0000..0x1FFF: length in words; - not decoded.\n"
                  "# Each word is followed by 0x4303 0x4304 0x4305.\n"
                  "# Written by tools/gen_decoder_reference.py.\n")


SAMPLE_C = r"""
typedef unsigned char u8;
typedef unsigned int u16;
typedef unsigned long u32;

extern volatile u8 P1OUT, P1IN, UCA0TXBUF, UCA0RXBUF, IFG2;
extern volatile u16 TA0CCR0, TA0CTL, WDTCTL;

struct ring { u8 buf[32]; u8 head, tail; };
static struct ring rx, tx;
static volatile u16 ticks;
static u16 samples[16];
static u8 sample_pos;

static int ring_put(struct ring* r, u8 c) {
    u8 n = (r->head + 1) & 31;
    if (n == r->tail) return -1;
    r->buf[r->head] = c;
    r->head = n;
    return 0;
}

static int ring_get(struct ring* r) {
    if (r->head == r->tail) return -1;
    u8 c = r->buf[r->tail];
    r->tail = (r->tail + 1) & 31;
    return c;
}

void uart_putc(char c) {
    while (ring_put(&tx, c) < 0) {}
    IFG2 |= 2;
}

void uart_puts(const char* s) { while (*s) uart_putc(*s++); }

void uart_put_u16(u16 v) {
    char b[6];
    int i = 0;
    do { b[i++] = '0' + v % 10; v /= 10; } while (v);
    while (i) uart_putc(b[--i]);
}

void uart_put_hex(u16 v) {
    static const char digits[] = "0123456789ABCDEF";
    for (int s = 12; s >= 0; s -= 4) uart_putc(digits[(v >> s) & 15]);
}

u16 crc16(const u8* p, u16 n) {
    u16 c = 0xFFFF;
    while (n--) {
        c ^= (u16)*p++ << 8;
        for (int i = 0; i < 8; i++) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
    }
    return c;
}

u32 checksum32(const u16* p, int n) {
    u32 a = 1, b = 0;
    for (int i = 0; i < n; i++) { a += p[i]; b += a; }
    return (b << 16) | (a & 0xFFFF);
}

void isort(int* a, int n) {
    for (int i = 1; i < n; i++) {
        int k = a[i], j = i - 1;
        while (j >= 0 && a[j] > k) { a[j + 1] = a[j]; j--; }
        a[j + 1] = k;
    }
}

u16 median(void) {
    int copy[16];
    for (int i = 0; i < 16; i++) copy[i] = samples[i];
    isort(copy, 16);
    return (copy[7] + copy[8]) / 2;
}

void sample(u16 v) {
    samples[sample_pos] = v;
    sample_pos = (sample_pos + 1) & 15;
}

static int state;
static int command_led(int arg) { if (arg) P1OUT |= 1; else P1OUT &= ~1; return 0; }
static int command_echo(int arg) { uart_put_u16(arg); uart_putc('\n'); return 0; }
static int command_crc(int arg) { uart_put_hex(crc16((const u8*)samples, arg & 31)); return 1; }
static int command_median(int arg) { uart_put_u16(median() + arg); return 2; }
typedef int (*command_fn)(int);
const command_fn commands[] = {command_led, command_echo, command_crc, command_median};

int step(int ev, int arg) {
    switch (state) {
    case 0: state = ev == 'L' ? 1 : ev == 'E' ? 2 : ev == 'C' ? 3 : 0; break;
    case 1: state = 0; return commands[0](arg);
    case 2: state = 0; return commands[1](arg);
    case 3: state = 4; break;
    case 4: state = 0; return commands[ev & 3](arg);
    case 5: P1OUT ^= 2; state = 0; break;
    default: state = 0; return -1;
    }
    return 0;
}

__attribute__((interrupt(9))) void timer_isr(void) {
    ticks++;
    if ((ticks & 63) == 0) P1OUT ^= 4;
}

__attribute__((interrupt(7))) void uart_isr(void) {
    if (IFG2 & 1) ring_put(&rx, UCA0RXBUF);
    if (IFG2 & 2) {
        int c = ring_get(&tx);
        if (c < 0) IFG2 &= ~2; else UCA0TXBUF = c;
    }
}

void delay(u16 n) { while (n--) __asm__ volatile("nop"); }

int main(void) {
    WDTCTL = 0x5A80;
    TA0CCR0 = 1000;
    TA0CTL = 0x0210;
    uart_puts("ready\n");
    for (;;) {
        int c = ring_get(&rx);
        if (c >= 0) {
            int r = step(c, ticks);
            if (r < 0) uart_puts("error\n");
        }
        sample(P1IN);
        delay(10);
    }
}
"""

TEXT_ADDRESS = 0xC000
RAM_ADDRESS = 0x0200
PERIPHERALS = {"P1OUT": 0x21, "P1IN": 0x20, "IFG2": 0x03, "UCA0TXBUF": 0x67, "UCA0RXBUF": 0x66,
               "TA0CCR0": 0x172, "TA0CTL": 0x160, "WDTCTL": 0x120}


def read_elf(path):
    data = open(path, "rb").read()
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2E)
    sections = []
    for i in range(shnum):
        name, typ, flags, addr, off, size, link, info, align, entsize = struct.unpack_from(
            "<10I", data, shoff + i * shentsize)
        sections.append(dict(name=name, type=typ, flags=flags, off=off, size=size, link=link, info=info,
                             align=align, entsize=entsize))
    strtab = sections[shstrndx]
    for s in sections:
        s["name"] = data[strtab["off"] + s["name"]:].split(b"\0", 1)[0].decode()
        s["data"] = bytearray(data[s["off"]:s["off"] + s["size"]]) if s["type"] != 8 else bytearray(s["size"])
    symbols = []
    for s in sections:
        if s["type"] == 2:  # SHT_SYMTAB
            names = sections[s["link"]]
            for k in range(s["size"] // 16):
                name, value, size, info, other, shndx = struct.unpack_from("<IIIBBH", data, s["off"] + 16 * k)
                text = data[names["off"] + name:].split(b"\0", 1)[0].decode()
                symbols.append(dict(name=text, value=value, shndx=shndx))
    return sections, symbols


def build_sample():
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "sample.c")
        obj = os.path.join(tmp, "sample.o")
        open(src, "w").write(SAMPLE_C)
        r = run(["clang", "--target=msp430", "-Os", "-ffreestanding", "-fno-builtin", "-c", src, "-o", obj])
        if r.returncode:
            sys.exit(r.stderr)
        listing = run(["llvm-objdump", "-d", "--section=.text", obj])
        if listing.returncode:
            sys.exit(listing.stderr)
        sections, symbols = read_elf(obj)

    index = {s["name"]: i for i, s in enumerate(sections)}
    text = sections[index[".text"]]
    # Every undefined function (a run-time library routine) gets a ret stub
    # after the code, the way a library module would follow it.
    undefined = sorted({s["name"] for s in symbols if s["shndx"] == 0 and s["name"]
                        and s["name"] not in PERIPHERALS})
    stub_base = text["size"]
    text["data"] += bytes([0x30, 0x41]) * len(undefined)
    address = {index[".text"]: TEXT_ADDRESS}
    rom = TEXT_ADDRESS + len(text["data"])
    ram = RAM_ADDRESS
    vectors = ["----"] * 16
    for i, s in enumerate(sections):
        m = re.fullmatch(r"__interrupt_vector_(\d+)", s["name"])
        if m:  # vector N is the word at 0xFFE0 + 2 (N - 1)
            address[i] = 0xFFE0 + 2 * (int(m.group(1)) - 1)
        elif s["flags"] & 2 and i != index[".text"]:  # SHF_ALLOC
            if s["flags"] & 1:  # SHF_WRITE: RAM
                ram = (ram + 1) & ~1
                address[i] = ram
                ram += s["size"]
            else:
                rom = (rom + 1) & ~1
                address[i] = rom
                rom += s["size"]

    def symbol_address(sym):
        if sym["shndx"] == 0:
            if sym["name"] in PERIPHERALS:
                return PERIPHERALS[sym["name"]]
            return TEXT_ADDRESS + stub_base + 2 * undefined.index(sym["name"])
        return address[sym["shndx"]] + sym["value"]

    code_words = []  # read-only words that hold code addresses
    for s in sections:
        if s["type"] != 4:  # SHT_RELA
            continue
        target = sections[s["info"]]
        for k in range(s["size"] // 12):
            offset, info, addend = struct.unpack_from("<IIi", s["data"], 12 * k)
            sym = symbols[info >> 8]
            kind = info & 0xFF
            value = symbol_address(sym) + addend
            if kind in (3, 5):  # R_MSP430_16, R_MSP430_16_BYTE
                struct.pack_into("<H", target["data"], offset, value & 0xFFFF)
            elif kind == 2:  # R_MSP430_10_PCREL
                place = address[s["info"]] + offset
                old, = struct.unpack_from("<H", target["data"], offset)
                delta = (value - place - 2) // 2
                struct.pack_into("<H", target["data"], offset, (old & 0xFC00) | (delta & 0x3FF))
            else:
                sys.exit("relocation type %d not handled" % kind)
            place = address[s["info"]] + offset
            if place >= 0xFFE0:
                vectors[(place - 0xFFE0) // 2] = "%04X" % (value & 0xFFFF)
            elif target is not text and not target["flags"] & 1 and kind in (3, 5) \
                    and TEXT_ADDRESS <= value < TEXT_ADDRESS + len(text["data"]):
                code_words.append(value)
    main_symbol = next(sym for sym in symbols if sym["name"] == "main")
    vectors[15] = "%04X" % symbol_address(main_symbol)

    with open(os.path.join(DATA, "sample_code.txt"), "w") as f:
        f.write("# clang -Os --target=msp430 output of a small firmware program, linked at 0xC000.\n"
                "# One instruction a line: offset and bytes, boundaries as llvm-objdump 14 found them.\n"
                "# Written by tools/gen_decoder_reference.py.\n")
        f.write("start %04X\n" % TEXT_ADDRESS)
        f.write("vectors %s\n" % " ".join(vectors))
        f.write("table %s\n" % " ".join("%04X" % v for v in code_words))
        count = 0
        for line in listing.stdout.splitlines():
            m = LINE.match(line)
            if not m:
                continue
            offset = int(m.group(1), 16)
            n = len(m.group(2).split())
            f.write("%04X %s\n" % (offset, text["data"][offset:offset + n].hex().upper()))
            count += n
        if count != text["size"]:
            sys.exit("listing covers %d of %d bytes" % (count, text["size"]))
        for k in range(len(undefined)):
            f.write("%04X 3041\n" % (stub_base + 2 * k))


def main():
    os.makedirs(DATA, exist_ok=True)
    build_llvm_reference()
    build_mspdebug_reference()
    build_sample()


if __name__ == "__main__":
    main()
