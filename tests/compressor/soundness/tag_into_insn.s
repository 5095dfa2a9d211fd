; A code address with an offset in const data: target + 2, inside the four-byte instruction target starts with.

        .include "tagged.inc"
        tagged_probe 2
