/* Layout of the ROM image:
 *   0xBFC00000  reset code (runs from ROM)
 *   0xBFC0A500  the start-up intro, linked at 0x80030000 and copied there
 *   0xBFC1E4D4  the kernel's hot code, linked at 0x80000500 and copied there,
 *               its data right after it (kernel RAM from 0x500, then the BSS)
 *   0xBFC40000  the kernel's seldom-used code (K_COLD) and all read-only
 *               data, run and read in place from ROM
 *   0xBFC66000  the character sets, to the end of the ROM (charset.S)
 * Kernel RAM ends at 0xDF80 (0xDF80-0xDFFF belong to games' patches and
 * the intro's answer, 0xE000-0xFFFF to SetConf's control blocks).
 * Input files: shell*.o is the intro, reset.S.o the ROM code, everything
 * else the kernel. */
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
        *shell*.o(.text .text.* .kcold .rodata .rodata.* .data .data.* .sdata .sdata.*)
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
        *(.text .text.*)
        . = ALIGN(4);
    }
    __ktext_rom = LOADADDR(.ktext);
    __ktext_start = ADDR(.ktext);
    __ktext_end = ADDR(.ktext) + SIZEOF(.ktext);
    .kdata ALIGN(__ktext_end, 8) : AT(LOADADDR(.ktext) + SIZEOF(.ktext)) {
        *(.data .data.* .sdata .sdata.*)
        . = ALIGN(4);
    }
    __kdata_rom = LOADADDR(.kdata);
    __kdata_start = ADDR(.kdata);
    __kdata_end = ADDR(.kdata) + SIZEOF(.kdata);
    .kbss (NOLOAD) : {
        *(.bss .bss.* .sbss .sbss.* COMMON)
        . = ALIGN(8);
        __kboot_stack_end = .;
        . += 0x800;
        __kboot_stack_top = .;
    }
    __kbss_start = ADDR(.kbss);
    __kbss_end = ADDR(.kbss) + SIZEOF(.kbss);

    .kcold 0xBFC40000 : AT(0xBFC40000) {
        *(.kcold .kcold.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    }
    __kcold_start = ADDR(.kcold);
    __kcold_end = ADDR(.kcold) + SIZEOF(.kcold);

    .charset 0xBFC66000 : AT(0xBFC66000) {
        KEEP(*charset.S.o(.charset))
    }
    __charset_start = ADDR(.charset);
    __charset_end = ADDR(.charset) + SIZEOF(.charset);

    /DISCARD/ : { *(.comment) *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) *(.note*) *(.eh_frame*) }
}
ASSERT(__kbss_end <= 0x8000DF80, "kernel code, data and BSS do not fit kernel RAM (0x500-0xDF7F): mark seldom-used functions K_COLD")
ASSERT(SIZEOF(.rom) <= 0xA500, "ROM code overlaps the intro copy")
ASSERT(__shell_end <= 0x80043D44, "the intro is larger than its window (0x30000-0x43D43)")
ASSERT(__shell_rom + SIZEOF(.shell) <= 0xBFC1E4D4, "the intro overlaps the kernel copy")
ASSERT(__kdata_rom + SIZEOF(.kdata) <= 0xBFC40000, "the kernel copy overlaps the ROM-resident code")
ASSERT(__kcold_end <= 0xBFC66000, "the ROM-resident kernel code overlaps the character sets")
ASSERT(__charset_end == 0xBFC80000, "the character sets do not end at the end of the ROM")
