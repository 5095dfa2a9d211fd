; Data words after a return whose last word decodes as an instruction with
; an extension word: it would run into the next function.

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
        .word   0x1234, 0x403f
        .size getw, .-getw

        .section .text.after_getw,"ax",@progbits
        .global after_getw
        .type after_getw,@function
after_getw:
        mov     #9, r12
        ret
        .size after_getw, .-after_getw
