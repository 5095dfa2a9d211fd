; Hand-written code of the kind compiled C does not give: PC-relative
; (symbolic) operands, and a jump from one function to another across a
; function that nothing calls. -elim deletes the one in the middle, so the
; jump's distance and the operands' offsets change.
        .section .text.probe_entry,"ax",@progbits
        .global probe_entry
        .type probe_entry,@function
probe_entry:
        mov     probe_table, r13        ; symbolic: a PC-relative read
        add     r13, r12
        jmp     probe_tail
        .size probe_entry, .-probe_entry

        .section .text.probe_unused,"ax",@progbits
        .global probe_unused
        .type probe_unused,@function
probe_unused:
        mov     probe_table, r13
        xor     #0x0f0f, r12
        add     r13, r12
        rla     r12
        rla     r12
        xor     r13, r12
        ret
        .size probe_unused, .-probe_unused

        .section .text.probe_tail,"ax",@progbits
        .global probe_tail
        .type probe_tail,@function
probe_tail:
        xor     #0x1111, r12
        add     probe_table, r12        ; symbolic again, from further on
        mov     r12, &probe_result
        ret
        .size probe_tail, .-probe_tail

        .section .rodata.probe_table,"a",@progbits
probe_table:
        .word   0x4321

        .section .bss.probe_result,"aw",@nobits
        .global probe_result
probe_result:
        .skip   2
