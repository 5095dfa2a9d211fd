; strlen(r12 = string) -> r12 = its length

        .section text,"ax"
        .global strlen
strlen:
        mov     r12, r13
1:      tst.b   0(r13)
        jz      2f
        inc     r13
        jmp     1b
2:      sub     r12, r13
        mov     r13, r12
        ret
