; Data words kept after a return, the first of them read PC-relative: the
; bytes of the shared body, which -O must not take for code.

        .section .text.probe,"ax",@progbits
        .global probe
        .type probe,@function
probe:
        br      #getw
        .size probe, .-probe
        .section .text.getw,"ax",@progbits
        .global getw
        .type getw,@function
getw:
        mov     .Lwords, r12
        ret
.Lwords:
        .word   0x4c0d, 0x5d0d, 0x5c0d, 0xe03d, 0x5a5a
        .size getw, .-getw
        .section .text.after_getw,"ax",@progbits
        .global after_getw
        .type after_getw,@function
after_getw:
        mov     #9, r12
        ret
        .size after_getw, .-after_getw
