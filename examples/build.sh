#!/bin/sh
# Links the example program into prog.hex and prog.s19 (and prog.mp), with
# crt430.o and libc430.a found through the library search paths.
#
#   examples/build.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR holds lodex and tools/mklib (default: the repository's build/);
# OUT_DIR receives libc430.a and the outputs (default: BUILD_DIR/examples).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
out=${2:-$build/examples}
mkdir -p "$out"

"$build/tools/mklib" "$out/libc430.a" "$here"/libc/*.o
for format in intelhex mots19; do
    "$build/lodex" -L "$here" -L "$out" -btext:0xC000.0xFFDF -bdata:0x200.0x9FF \
        "$here/main.o" "$here/calc.o" -f$format -o "$out/prog"
done
