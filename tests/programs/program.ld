
MEMORY {
  RAM (rw) : ORIGIN = 0x0200, LENGTH = 0x0800
  ROM (rx) : ORIGIN = 0xC000, LENGTH = 0x3FE0
  VEC (r)  : ORIGIN = 0xFFE0, LENGTH = 0x0020
}
SECTIONS {
  text : { *(.text.__start) *(.text .text.*) } > ROM
  func_lit : { *(.func_lit.start) *(.func_lit .func_lit.*) } > ROM
  lit : { *(.rodata .rodata.*) } > ROM
  bss (NOLOAD) : { __bss_start = .; *(.bss .bss.* COMMON) __bss_end = .; } > RAM
  __interrupt_vector_1 0xFFE0 : { KEEP(*(__interrupt_vector_1)) } > VEC
  __interrupt_vector_2 0xFFE2 : { KEEP(*(__interrupt_vector_2)) } > VEC
  __interrupt_vector_3 0xFFE4 : { KEEP(*(__interrupt_vector_3)) } > VEC
  __interrupt_vector_4 0xFFE6 : { KEEP(*(__interrupt_vector_4)) } > VEC
  __interrupt_vector_5 0xFFE8 : { KEEP(*(__interrupt_vector_5)) } > VEC
  __interrupt_vector_6 0xFFEA : { KEEP(*(__interrupt_vector_6)) } > VEC
  __interrupt_vector_7 0xFFEC : { KEEP(*(__interrupt_vector_7)) } > VEC
  __interrupt_vector_8 0xFFEE : { KEEP(*(__interrupt_vector_8)) } > VEC
  __interrupt_vector_9 0xFFF0 : { KEEP(*(__interrupt_vector_9)) } > VEC
  __interrupt_vector_10 0xFFF2 : { KEEP(*(__interrupt_vector_10)) } > VEC
  __interrupt_vector_11 0xFFF4 : { KEEP(*(__interrupt_vector_11)) } > VEC
  __interrupt_vector_12 0xFFF6 : { KEEP(*(__interrupt_vector_12)) } > VEC
  __interrupt_vector_13 0xFFF8 : { KEEP(*(__interrupt_vector_13)) } > VEC
  __interrupt_vector_14 0xFFFA : { KEEP(*(__interrupt_vector_14)) } > VEC
  __interrupt_vector_15 0xFFFC : { KEEP(*(__interrupt_vector_15)) } > VEC
  __interrupt_vector_16 0xFFFE : { KEEP(*(__interrupt_vector_16)) } > VEC
  /DISCARD/ : { *(.MSP430.attributes) *(.comment) }
}
