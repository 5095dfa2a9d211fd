; __mulhi3(r12, r13) -> r12 = r12 * r13, low 16 bits (shift and add)

        .section text,"ax"
        .global __mulhi3
__mulhi3:
        clr     r14
1:      tst     r13
        jz      3f
        bit     #1, r13
        jz      2f
        add     r12, r14
2:      rla     r12
        clrc
        rrc     r13
        jmp     1b
3:      mov     r14, r12
        ret
