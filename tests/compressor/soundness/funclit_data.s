; A const table of one address, of a word defined in another module:
; the importer cannot tell it from a function pointer.

        .section .text.main,"ax",@progbits
        .global main
        .type main,@function
main:
        mov     #3, r12
        call    #mix_all
        mov     r12, &results
        mov     &pointers, r15
        mov     @r15, &results+2
        clr     r12
        ret
        .size main, .-main

        .section .bss.results,"aw",@nobits
        .global results
        .p2align 1
results:
        .skip   8

        .section .rodata.pointers,"a",@progbits
        .p2align 1
pointers:
        .word   shared_word
