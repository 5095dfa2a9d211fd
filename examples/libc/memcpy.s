; memcpy(r12 = destination, r13 = source, r14 = count) -> r12 = destination

        .section text,"ax"
        .global memcpy
memcpy:
        mov     r12, r15
        tst     r14
        jz      2f
1:      mov.b   @r13, 0(r15)
        inc     r13
        inc     r15
        dec     r14
        jnz     1b
2:      ret
