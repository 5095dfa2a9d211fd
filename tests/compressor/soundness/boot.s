; Code in the area boot calls helper in text; nothing in text calls helper.

        .section .text.main,"ax",@progbits
        .global main
        .type main,@function
main:
        mov     #3, r12
        call    #mix_all
        mov     r12, &results
        call    #boot_entry
        mov     r12, &results+2
        clr     r12
        ret
        .size main, .-main

        .section .bss.results,"aw",@nobits
        .global results
        .p2align 1
results:
        .skip   8

        .section .lodex.boot,"ax",@progbits
        .global boot_entry
        .type boot_entry,@function
boot_entry:
        call    #helper
        add     #1, r12
        ret
        .size boot_entry, .-boot_entry

        .section .text.helper,"ax",@progbits
        .global helper
        .type helper,@function
helper:
        mov     #100, r12
        ret
        .size helper, .-helper
