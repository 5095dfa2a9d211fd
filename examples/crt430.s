; crt430: start-up code. Sets the stack to the top of RAM (0x200..0x9ff),
; copies the initialised data image (idata, in ROM) to its RAM home (data),
; clears bss, calls main and stops at __stop, where a debugger can break.
; The reset vector at 0xfffe points at __start.

        .section text,"ax"
        .global __start, __text_start, __stop
__start:
__text_start:
        mov     #0x0a00, sp
        mov     #idata_base, r15
        mov     #data_base, r14
        jmp     copy_test
copy_loop:
        mov.b   @r15, 0(r14)
        inc     r15
        inc     r14
copy_test:
        cmp     #__data_end, r14
        jlo     copy_loop
        mov     #bss_base, r15
        jmp     clear_test
clear_loop:
        clr.b   0(r15)
        inc     r15
clear_test:
        cmp     #__bss_end, r15
        jlo     clear_loop
        call    #main
__stop:
        jmp     __stop

; Empty sections that fix the order of the areas: this module comes first.
        .section lit,"a"
        .section idata,"a"
idata_base:
        .section data,"aw",@nobits
data_base:
        .section bss,"aw",@nobits
bss_base:

        .section vectors,"a"
        .global __reset_vector
__reset_vector:
        .word   __start
