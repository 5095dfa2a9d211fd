; A const table of one address, of a word defined in another module:
; the importer cannot tell it from a function pointer.

        .section .text.probe,"ax",@progbits
        .global probe
        .type probe,@function
probe:
        mov     &pointers, r15
        mov     @r15, r12
        ret
        .size probe, .-probe

        .section .rodata.pointers,"a",@progbits
        .p2align 1
pointers:
        .word   shared_word
