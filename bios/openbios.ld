/* Layout of the ROM image: reset code at 0xBFC00000; the shell linked at
 * 0x80030000 and stored at ROM offset 0xA500; the kernel code linked at
 * 0x80000500 and stored at ROM offset 0x1E4D4, its data after it (linked at
 * 0x80008000). Input files: shell*.o is the shell, reset.S.o the ROM code,
 * everything else the kernel. */
OUTPUT_ARCH(mips)
ENTRY(_reset)
SECTIONS
{
    .rom 0xBFC00000 : {
        KEEP(*reset.S.o(.reset))
        *reset.S.o(.text .rodata*)
        . = ALIGN(4);
    }
    .shell 0x80030000 : AT(0xBFC0A500) {
        KEEP(*shell*.o(.shell.entry))
        *shell*.o(.text .text.* .rodata .rodata.* .data .data.* .sdata .sdata.*)
        . = ALIGN(4);
    }
    __shell_rom = LOADADDR(.shell);
    __shell_start = ADDR(.shell);
    __shell_end = ADDR(.shell) + SIZEOF(.shell);
    .shell_bss (NOLOAD) : {
        *shell*.o(.bss .bss.* .sbss .sbss.* COMMON)
        . = ALIGN(4);
    }
    __shell_bss_start = ADDR(.shell_bss);
    __shell_bss_end = ADDR(.shell_bss) + SIZEOF(.shell_bss);

    .ktext 0x80000500 : AT(0xBFC1E4D4) {
        *(.text .text.* .rodata .rodata.*)
        . = ALIGN(4);
    }
    __ktext_rom = LOADADDR(.ktext);
    __ktext_start = ADDR(.ktext);
    __ktext_end = ADDR(.ktext) + SIZEOF(.ktext);
    .kdata 0x80008000 : AT(LOADADDR(.ktext) + SIZEOF(.ktext)) {
        *(.data .data.* .sdata .sdata.*)
        . = ALIGN(4);
    }
    __kdata_rom = LOADADDR(.kdata);
    __kdata_start = ADDR(.kdata);
    __kdata_end = ADDR(.kdata) + SIZEOF(.kdata);
    .kbss (NOLOAD) : {
        *(.bss .bss.* .sbss .sbss.* COMMON)
        . = ALIGN(4);
    }
    __kbss_start = ADDR(.kbss);
    __kbss_end = ADDR(.kbss) + SIZEOF(.kbss);

    /DISCARD/ : { *(.comment) *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) *(.note*) *(.eh_frame*) }
}
ASSERT(__ktext_end <= 0x80008000, "kernel code overlaps kernel data")
ASSERT(__kbss_end <= 0x8000E000, "kernel data overlaps kernel memory")
ASSERT(SIZEOF(.rom) <= 0xA500, "ROM code overlaps the shell copy")
ASSERT(__shell_rom + SIZEOF(.shell) <= 0xBFC1E4D4, "shell overlaps the kernel copy")
ASSERT(__kdata_rom + SIZEOF(.kdata) <= 0xBFC80000, "kernel does not fit the ROM")
