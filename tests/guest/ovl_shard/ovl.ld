/* An overlay's code on its own: linked where the game would copy it, above
   the overlay-region floor, entry function first, the peek routine at +0x400,
   the memory routine at +0x800, the loop at +0xC00, the kernel-call
   routine at +0x1000, the software-interrupt routine at +0x1400. Code and
   constants only. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(ovl_entry)
PROVIDE(_start = ovl_entry); /* the guest build names _start as the entry */
SECTIONS
{
  . = 0x80100000;
  .text : { KEEP(*(.text.entry)) . = 0x400; KEEP(*(.text.peek)) *(.text .text.*) . = 0x800; KEEP(*(.mem_text)) . = 0xC00; KEEP(*(.loop_text)) . = 0x1000; KEEP(*(.sys_text)) . = 0x1400; KEEP(*(.soft_text)) }
  .rodata : { *(.rodata .rodata.*) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.note*) *(.comment) *(.pdr) *(.gnu.attributes) *(.mdebug*) *(.eh_frame*) *(.data*) *(.bss*) *(.sbss*) *(.sdata*) }
}
