; ipow(r12 = base, r13 = exponent) -> r12 = base ** exponent, low 16 bits

        .section text,"ax"
        .global ipow
ipow:
        push    r10
        push    r9
        mov     r12, r10
        mov     r13, r9
        mov     #1, r12
1:      tst     r9
        jz      2f
        mov     r10, r13
        call    #__mulhi3
        dec     r9
        jmp     1b
2:      pop     r9
        pop     r10
        ret
