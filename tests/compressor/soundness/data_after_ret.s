; Data words kept after a return, read PC-relative: the bytes of the
; shared body, which -O must not take for code.

        .section .text.main,"ax",@progbits
        .global main
        .type main,@function
main:
        mov     #3, r12
        call    #mix_all
        mov     r12, &results
        call    #getw
        mov     r12, &results+2
        clr     r12
        ret
        .size main, .-main

        .section .bss.results,"aw",@nobits
        .global results
        .p2align 1
results:
        .skip   8

        .section .text.getw,"ax",@progbits
        .global getw
        .type getw,@function
getw:
        mov     .Lwords, r12
        add     .Lwords+6, r12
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
