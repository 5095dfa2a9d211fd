; Start-up code of the Trimwise test programs: stack at the top of RAM,
; bss cleared, main called, then a stop loop at __stop where the simulator
; breaks. raise_irq enters the interrupt handler of vector 1 the way the
; CPU does (return address, then SR, then the handler from the vector
; word), so a handler that moved while its vector kept the old address
; makes the program go wrong.
        .section .text.__start,"ax",@progbits
        .global __start, __text_start, __stop
        .type __start,@function
__start:
__text_start:
        mov     #0x0a00, sp
        mov     #__bss_start, r15
        jmp     2f
1:      clr.b   0(r15)
        inc     r15
2:      cmp     #__bss_end, r15
        jlo     1b
        call    #main
__stop:
        jmp     __stop
        .size __start, .-__start

        .section .text.raise_irq,"ax",@progbits
        .global raise_irq
        .type raise_irq,@function
raise_irq:
        push    sr
        br      &0xffe0
        .size raise_irq, .-raise_irq

        .section .func_lit.start,"a",@progbits
        .global __func_lit_start
__func_lit_start:

        .section __interrupt_vector_16,"a",@progbits
        .word   __start
