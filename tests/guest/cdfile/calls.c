/* Kernel calls of the file and CD-ROM test that support/bios_calls.c does not
   have: t1 = call number, jump to the vector. */
#define CF_STUB(vec, num, name)                              \
    __asm__(".section .text." #name ",\"ax\",@progbits\n"  \
            ".set push\n.set noreorder\n"                     \
            ".globl " #name "\n"                              \
            ".type " #name ",@function\n" #name ":\n"         \
            "  li $t2, " #vec "\n"                            \
            "  jr $t2\n"                                      \
            "  li $t1, " #num "\n"                            \
            ".set pop\n.previous\n");

/* Makes file, device and CD-ROM calls of the kernel callable from C, one emitted function per
   line. A call to cf_cd jumps to vector 0xB0 with 0x40 in t1, set in the delay slot of the jump.
   The stub neither moves the stack nor touches the argument registers, so the kernel sees the
   arguments as the caller passed them and its result comes back directly. Each function has a
   section of its own, which lets a linker drop unused ones. */
CF_STUB(0xA0, 0x03, cf_write)
CF_STUB(0xA0, 0x05, cf_ioctl)
CF_STUB(0xA0, 0x07, cf_isatty)
CF_STUB(0xA0, 0x08, cf_getc)
CF_STUB(0xA0, 0x09, cf_putc)
CF_STUB(0xA0, 0x54, cf_96_init)
CF_STUB(0xA0, 0x78, cf_async_seekl)
CF_STUB(0xA0, 0x7C, cf_async_get_status)
CF_STUB(0xA0, 0x7E, cf_async_read_sector)
CF_STUB(0xA0, 0x94, cf_get_int5_code)
CF_STUB(0xA0, 0x97, cf_add_card_device)
CF_STUB(0xA0, 0xA4, cf_get_lbn)
CF_STUB(0xA0, 0xA5, cf_read_sector)
CF_STUB(0xA0, 0xA6, cf_get_status)
CF_STUB(0xB0, 0x40, cf_cd)
CF_STUB(0xB0, 0x42, cf_firstfile)
CF_STUB(0xB0, 0x43, cf_nextfile)
CF_STUB(0xB0, 0x45, cf_erase)
CF_STUB(0xB0, 0x47, cf_add_drv)
CF_STUB(0xB0, 0x48, cf_del_drv)
CF_STUB(0xB0, 0x49, cf_print_devices)
CF_STUB(0xB0, 0x54, cf_get_errno)
CF_STUB(0xB0, 0x55, cf_get_error)
CF_STUB(0xB0, 0x59, cf_testdevice)
