#!/bin/sh
# Builds the runtime: crt430.o (the start-up module) and libc430.a (the
# helpers clang calls and the string functions), from the sources in src/.
# clang compiles them to ELF objects in elf/, lodex-import turns those into
# lodex objects, and mklib archives the library in lib/; llvm-ar archives the
# same ELF objects as elf/libc430.a. The generated
# files are committed, so a machine without clang links with them as they are.
#
#   runtime/build.sh [BUILD_DIR]      (BUILD_DIR holds lodex-import and tools/mklib)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
clang=${CLANG:-clang}
flags="--target=msp430 -Os -ffunction-sections -fdata-sections -fno-jump-tables -ffreestanding -Wall -Werror"

cd "$here"
mkdir -p elf lib
rm -f elf/*.o
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$clang" --target=msp430 -c src/crt430.s -o elf/crt430.o
for source in src/*.c; do
    name=$(basename "$source" .c)
    "$clang" $flags -I include -c "$source" -o "elf/$name.o"
done

"$build/lodex-import" elf/crt430.o -o lib/crt430.o
libc=$(ls elf/*.o | grep -v '/crt430\.o$')
# shellcheck disable=SC2086
"$build/lodex-import" $libc -o "$tmp"
"$build/tools/mklib" lib/libc430.a "$tmp"/*.o
# The same members as an ar archive of the ELF objects, for links that take
# ELF objects straight (lodex -L runtime/elf finds crt430.o and libc430.a
# there) and for other ELF linkers.
rm -f elf/libc430.a
# shellcheck disable=SC2086
llvm-ar rcs elf/libc430.a $libc
