/* Layout of the guest test programs: one image linked at 0x80010000,
   BSS after the data, stack below the top of the first 2 MiB. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)
__karvo_stack_top = 0x801FFFF0;
SECTIONS
{
  . = 0x80010000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  . = ALIGN(16);
  _gp = . + 0x7FF0;
  __bss_start = .;
  .bss (NOLOAD) : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) }
  . = ALIGN(4);
  _end = .;
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.note*) *(.comment) *(.pdr) *(.gnu.attributes) *(.mdebug*) *(.eh_frame*) }
}
