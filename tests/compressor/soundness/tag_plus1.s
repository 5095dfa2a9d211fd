; A code address with an offset in const data: target + 1, a tagged pointer.

        .include "tagged.inc"
        tagged_probe 1
