; first has no return: it runs on into second, which nothing names.

        .section .text.probe,"ax",@progbits
        .global probe
        .type probe,@function
probe:
        call    #third
        br      #first
        .size probe, .-probe

        .section .text.first,"ax",@progbits
        .global first
        .type first,@function
first:
        mov     #1, r12
        .size first, .-first
        .global second
        .type second,@function
second:
        add     #40, r12
        ret
        .size second, .-second

        .section .text.third,"ax",@progbits
        .global third
        .type third,@function
third:
        clr     r13
        ret
        .size third, .-third
