; A code address with an offset in const data: target + 1000, far past it.

        .include "tagged.inc"
        tagged_probe 1000
