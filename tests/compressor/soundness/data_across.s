; Data words after a return whose last word decodes as an instruction with
; an extension word: it would run into the next function.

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
