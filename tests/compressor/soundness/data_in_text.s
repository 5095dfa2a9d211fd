; A const table placed in the area text; its words are the bytes of the
; shared body, which -O must not take for code.

        .section .text.main,"ax",@progbits
        .global main
        .type main,@function
main:
        mov     #3, r12
        call    #mix_all
        mov     r12, &results
        mov     #table, r15
        clr     r14
        mov     #10, r13
.Lsum:
        add     @r15+, r14
        dec     r13
        jnz     .Lsum
        mov     r14, &results+2
        clr     r12
        ret
        .size main, .-main

        .section .bss.results,"aw",@nobits
        .global results
        .p2align 1
results:
        .skip   8

        .section .lodex.text,"a",@progbits
        .p2align 1
        .global table
table:
        .word   0x4c0d, 0x5d0d, 0x5c0d, 0xe03d, 0x5a5a
        .word   0x4c0d, 0x5d0d, 0x5c0d, 0xe03d, 0x5a5a
