; A code address with an offset in const data: target - 4, which lies in the function before it.

        .include "tagged.inc"
        tagged_probe -4
