#!/bin/sh
# Compiles the test programs of this directory with clang, as the C examples
# are compiled; the ELF objects are committed.
set -eu
cd "$(dirname "$0")"
for source in *.c; do
    clang --target=msp430 -Os -ffunction-sections -fdata-sections -fno-jump-tables -Wall -Werror \
        -c "$source" -o "$(basename "$source" .c).elf"
done
