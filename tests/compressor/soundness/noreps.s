; Nothing repeats, and one function is unused.

        .section .text.main,"ax",@progbits
        .global main
        .type main,@function
main:
        mov     #3, r12
        call    #used
        mov     r12, &results
        clr     r12
        ret
        .size main, .-main

        .section .bss.results,"aw",@nobits
        .global results
        .p2align 1
results:
        .skip   8

        .section .text.unused,"ax",@progbits
        .global unused
        .type unused,@function
unused:
        mov     #77, r12
        add     r13, r12
        ret
        .size unused, .-unused

        .section .text.used,"ax",@progbits
        .global used
        .type used,@function
used:
        add     #11, r12
        ret
        .size used, .-used
