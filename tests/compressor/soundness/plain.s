; A program Trimwise handles: the shared bodies and an unused function.

        .section .text.probe,"ax",@progbits
        .global probe
        .type probe,@function
probe:
        mov     #2, r12
        ret
        .size probe, .-probe
