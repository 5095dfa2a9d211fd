; Code in the area boot calls helper in text; nothing in text calls helper.

        .section .text.probe,"ax",@progbits
        .global probe
        .type probe,@function
probe:
        br      #boot_entry
        .size probe, .-probe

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
