; calc: checksum over a table of words, and triple, a tail call into the
; library's multiply routine.

        .section text,"ax"
        .global checksum, triple, bias

; checksum(r12 = words, r13 = count) -> r12 = their sum; counts its calls
checksum:
        inc     &calls
        mov     r12, r14
        clr     r12
        tst     r13
        jz      1f
2:      add     @r14+, r12
        dec     r13
        jnz     2b
1:      ret

; triple(r12) -> r12 * 3
triple:
        mov     #3, r13
        jmp     __mulhi3

        .section lit,"a"
bias:   .word   0x0100

        .section idata,"a"
        .word   0x0100

        .section data,"aw",@nobits
calls:  .skip   2
