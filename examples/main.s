; main: calls a function of calc.o and three library routines, reads a
; constant of calc.o PC-relative, and leaves its results in RAM.

        .section text,"ax"
        .global main
main:
        mov     #table, r12
        mov     #5, r13
        call    #checksum
        add     bias, r12
        mov     r12, &result_sum
        mov     &base, r12
        mov     #5, r13
        call    #ipow
        mov     r12, &result_pow
        mov     #buffer, r12
        mov     #0x5a, r13
        mov     #8, r14
        call    #memset
        inc     &counter
        mov     #7, r12
        call    #triple
        mov     r12, &result_triple
        ret

        .section lit,"a"
table:  .word   0x0102, 0x0304, 0x0506, 0x0708, 0x1000

; Initial values of base and counter, copied to data by the start-up code.
        .section idata,"a"
        .word   3
        .word   0x1234

        .section data,"aw",@nobits
base:   .skip   2
counter:
        .skip   2

        .section bss,"aw",@nobits
result_sum:
        .skip   2
result_pow:
        .skip   2
result_triple:
        .skip   2
buffer: .skip   10
