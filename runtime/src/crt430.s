; crt430: the start-up module. Sets the stack at __stack, the top of the
; part's RAM (the linker defines it from the device's memory map, 0x400 for
; RAM at 0x200..0x3FF, and 0xA00 without one), copies the initialised
; data from its ROM image (idata) to its RAM home (data), clears bss, calls
; the constructors (C++ global objects, __attribute__((constructor))) whose
; addresses .init_array holds, in link order, calls main and stops at
; __stop, where a debugger or a simulator can break. The reset vector
; points at __start. .noinit (after bss in RAM) and .persistent (after the
; constants in ROM, or where a -b placement puts it) are never written here.
;
; The empty sections below exist for their symbols: crt430 is the first
; module of every link, so its sections fix the order of the areas and the
; start of each area's part of the image.

        .section .text.crt0,"ax",@progbits
        .p2align 1
        .global __start, __text_start, __stop
__start:
__text_start:
        mov     #__stack, sp
        mov     #__idata_start, r15
        mov     #__data_start, r14
        jmp     .Lcopy_test
.Lcopy_loop:
        mov.b   @r15, 0(r14)
        inc     r15
        inc     r14
.Lcopy_test:
        cmp     #__data_end, r14
        jlo     .Lcopy_loop
        mov     #__bss_start, r15
        jmp     .Lclear_test
.Lclear_loop:
        clr.b   0(r15)
        inc     r15
.Lclear_test:
        cmp     #__bss_end, r15
        jlo     .Lclear_loop
        ; r10 survives the calls: a C function keeps r4..r10.
        mov     #__init_array_start, r10
        jmp     .Lconstruct_test
.Lconstruct_loop:
        mov     @r10+, r12
        call    r12
.Lconstruct_test:
        cmp     #__init_array_end, r10
        jlo     .Lconstruct_loop
        call    #main
__stop:
        jmp     __stop

        .section .func_lit,"a",@progbits
        .global __func_lit_start
__func_lit_start:

        .section .rodata,"a",@progbits
__lit_start:

        ; The linker defines __init_array_start and __init_array_end around
        ; the table, whose first (empty) part this is.
        .section .init_array,"aw",@init_array
__init_array_area:

        .section .persistent,"aw",@progbits
__persistent_start:

        .section .lodex.idata,"a",@progbits
__idata_start:

        .section .data,"aw",@progbits
__data_start:

        .section .bss,"aw",@nobits
__bss_start:

        .section .noinit,"aw",@nobits
__noinit_start:

        .section __interrupt_vector_16,"ax",@progbits
        .word   __start
