#!/bin/sh
# Assembles the Trimwise soundness programs with clang and imports them:
# elf/ receives the ELF objects, obj/ the lodex objects that lodex-import
# makes of them (one import run for all). Both are
# committed, so a machine without clang links the programs as they are.
#
#   tests/compressor/soundness/build.sh [BUILD_DIR]   (BUILD_DIR holds lodex-import)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../../build}" && pwd)
clang=${CLANG:-clang}
mkdir -p "$here/elf" "$here/obj"
rm -f "$here/elf/"*.o "$here/obj/"*
cd "$here"
for source in *.s; do
    "$clang" --target=msp430 -c "$source" -o "elf/$(basename "$source" .s).o"
done
"$build/lodex-import" elf/*.o -o obj
