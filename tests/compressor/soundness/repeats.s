; Functions that share one body (for -O to turn into a created procedure)
; and one that nothing calls (for -elim to delete). main of each program
; calls mix_all, which leaves the sum of every mix in r12.

        .section .text.never_called,"ax",@progbits
        .global never_called
        .type never_called,@function
never_called:
        mov     r12, r13
        rla     r13
        add     r12, r13
        xor     #0x5a5a, r13
        mov     r13, r12
        ret
        .size never_called, .-never_called

        .section .text.mix1,"ax",@progbits
        .global mix1
        .type mix1,@function
mix1:
        mov     r12, r13
        rla     r13
        add     r12, r13
        xor     #0x5a5a, r13
        add     #1, r13
        mov     r13, r12
        ret
        .size mix1, .-mix1

        .section .text.mix2,"ax",@progbits
        .global mix2
        .type mix2,@function
mix2:
        mov     r12, r13
        rla     r13
        add     r12, r13
        xor     #0x5a5a, r13
        add     #2, r13
        mov     r13, r12
        ret
        .size mix2, .-mix2

        .section .text.mix3,"ax",@progbits
        .global mix3
        .type mix3,@function
mix3:
        mov     r12, r13
        rla     r13
        add     r12, r13
        xor     #0x5a5a, r13
        add     #3, r13
        mov     r13, r12
        ret
        .size mix3, .-mix3

        .section .text.mix4,"ax",@progbits
        .global mix4
        .type mix4,@function
mix4:
        mov     r12, r13
        rla     r13
        add     r12, r13
        xor     #0x5a5a, r13
        add     #4, r13
        mov     r13, r12
        ret
        .size mix4, .-mix4

        .section .text.mix5,"ax",@progbits
        .global mix5
        .type mix5,@function
mix5:
        mov     r12, r13
        rla     r13
        add     r12, r13
        xor     #0x5a5a, r13
        add     #5, r13
        mov     r13, r12
        ret
        .size mix5, .-mix5

        .section .text.mix6,"ax",@progbits
        .global mix6
        .type mix6,@function
mix6:
        mov     r12, r13
        rla     r13
        add     r12, r13
        xor     #0x5a5a, r13
        add     #6, r13
        mov     r13, r12
        ret
        .size mix6, .-mix6

        .section .text.mix7,"ax",@progbits
        .global mix7
        .type mix7,@function
mix7:
        mov     r12, r13
        rla     r13
        add     r12, r13
        xor     #0x5a5a, r13
        add     #7, r13
        mov     r13, r12
        ret
        .size mix7, .-mix7

        .section .text.mix8,"ax",@progbits
        .global mix8
        .type mix8,@function
mix8:
        mov     r12, r13
        rla     r13
        add     r12, r13
        xor     #0x5a5a, r13
        add     #8, r13
        mov     r13, r12
        ret
        .size mix8, .-mix8

        .section .text.mix9,"ax",@progbits
        .global mix9
        .type mix9,@function
mix9:
        mov     r12, r13
        rla     r13
        add     r12, r13
        xor     #0x5a5a, r13
        add     #9, r13
        mov     r13, r12
        ret
        .size mix9, .-mix9

        .section .text.mix10,"ax",@progbits
        .global mix10
        .type mix10,@function
mix10:
        mov     r12, r13
        rla     r13
        add     r12, r13
        xor     #0x5a5a, r13
        add     #10, r13
        mov     r13, r12
        ret
        .size mix10, .-mix10

        .section .text.mix_all,"ax",@progbits
        .global mix_all
        .type mix_all,@function
mix_all:
        push    r10
        push    r9
        mov     r12, r10
        clr     r9
        mov     r10, r12
        call    #mix1
        add     r12, r9
        mov     r10, r12
        call    #mix2
        add     r12, r9
        mov     r10, r12
        call    #mix3
        add     r12, r9
        mov     r10, r12
        call    #mix4
        add     r12, r9
        mov     r10, r12
        call    #mix5
        add     r12, r9
        mov     r10, r12
        call    #mix6
        add     r12, r9
        mov     r10, r12
        call    #mix7
        add     r12, r9
        mov     r10, r12
        call    #mix8
        add     r12, r9
        mov     r10, r12
        call    #mix9
        add     r12, r9
        mov     r10, r12
        call    #mix10
        add     r12, r9
        mov     r9, r12
        pop     r9
        pop     r10
        ret
        .size mix_all, .-mix_all

        .section .rodata.shared,"a",@progbits
        .p2align 1
        .global shared_word
shared_word:
        .word   0x1234
