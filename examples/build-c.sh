#!/bin/sh
# Compiles the C example programs with clang and imports them: for each
# program directory, elf/ receives clang's ELF objects and obj/ the lodex
# objects that lodex-import makes of them (one import run per program, so
# that its modules know each other's functions). Both are committed, so a
# machine without clang links the programs as they are.
#
#   examples/build-c.sh [BUILD_DIR] [PROGRAM...]   (BUILD_DIR holds lodex-import)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
[ $# -gt 0 ] && shift
clang=${CLANG:-clang}
flags="--target=msp430 -Os -ffunction-sections -fdata-sections -fno-jump-tables"
programs=${*:-checksum sort ticker filter blink}

for program in $programs; do
    dir=$here/$program
    # A program for one part is written against the part's header and
    # imported with the part's vector table.
    case $program in
        blink) device=msp430g2553 ;;
        *) device= ;;
    esac
    include=${device:+-I /usr/msp430/include}
    import_device=${device:+--mmcu=$device}
    mkdir -p "$dir/elf" "$dir/obj"
    rm -f "$dir/elf/"*.o "$dir/obj/"*.o
    # Compiled from inside the directory, so that the objects name their
    # sources by file name only and come out the same wherever this runs.
    (
        cd "$dir"
        for source in *.c; do
            "$clang" $flags -Wall -Werror -I ../../runtime/include $include -c "$source" -o "elf/$(basename "$source" .c).o"
        done
    )
    "$build/lodex-import" $import_device "$dir/elf/"*.o -o "$dir/obj"
done
