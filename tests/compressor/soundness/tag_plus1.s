; A tagged code address in const data: target + 1, the tag cleared before the call.

        .section .text.main,"ax",@progbits
        .global main
        .type main,@function
main:
        mov     #3, r12
        call    #mix_all
        mov     r12, &results
        mov     &tagged, r15
        bic     #1, r15
        mov     #5, r12
        call    r15
        mov     r12, &results+2
        clr     r12
        ret
        .size main, .-main

        .section .bss.results,"aw",@nobits
        .global results
        .p2align 1
results:
        .skip   8

        .section .rodata.tagged,"a",@progbits
        .p2align 1
tagged:
        .word   target+1

        .section .text.before,"ax",@progbits
        .global before
        .type before,@function
before:
        mov     #7, r12
        ret
        .size before, .-before

        .section .text.target,"ax",@progbits
        .global target
        .type target,@function
target:
        nop
        add     #10, r12
        ret
        .size target, .-target
