#!/bin/sh
# Compiles handlers.c with clang, as the C examples are compiled; the ELF
# object is committed.
set -eu
cd "$(dirname "$0")"
clang --target=msp430 -Os -ffunction-sections -fdata-sections -fno-jump-tables -Wall -Werror \
    -c handlers.c -o handlers.elf
