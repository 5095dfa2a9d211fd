; A const table placed in the area text; its words are the bytes of the
; shared body, which -O must not take for code.

        .section .text.probe,"ax",@progbits
        .global probe
        .type probe,@function
probe:
        mov     #table, r15
        clr     r12
        mov     #10, r13
.Lsum:
        add     @r15+, r12
        dec     r13
        jnz     .Lsum
        add     &table+4, r12
        ret
        .size probe, .-probe

        .section .lodex.text,"a",@progbits
        .p2align 1
        .global table
table:
        .word   0x4c0d, 0x5d0d, 0x5c0d, 0xe03d, 0x5a5a
        .word   0x4c0d, 0x5d0d, 0x5c0d, 0xe03d, 0x5a5a
