; first has no return: it runs on into second, which nothing names.

        .section .text.main,"ax",@progbits
        .global main
        .type main,@function
main:
        mov     #3, r12
        call    #mix_all
        mov     r12, &results
        call    #first
        mov     r12, &results+2
        clr     r12
        ret
        .size main, .-main

        .section .bss.results,"aw",@nobits
        .global results
        .p2align 1
results:
        .skip   8

        .section .text.first,"ax",@progbits
        .global first
        .type first,@function
first:
        mov     #1, r12
        .size first, .-first
        .global second
        .type second,@function
second:
        add     #40, r12
        ret
        .size second, .-second
