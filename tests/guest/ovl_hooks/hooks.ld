/* The overlay's code on its own, linked where the game would copy it, above
   the overlay-region floor. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
  . = 0x80100000;
  .text : { *(.text) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.note*) *(.comment) *(.pdr) *(.gnu.attributes) *(.mdebug*) *(.eh_frame*) *(.data*) *(.bss*) *(.sbss*) *(.sdata*) *(.rodata*) }
}
