/* The pad calls the support stubs do not carry: t1 = call number, jump to
   the B0 vector. */
#define PAD_STUB(num, name)                                        \
    __asm__(".section .text." #name ",\"ax\",@progbits\n"         \
            ".set push\n.set noreorder\n.globl " #name "\n"       \
            ".type " #name ",@function\n" #name ":\n"             \
            "  li $t2, 0xB0\n  jr $t2\n  li $t1, " #num "\n"      \
            ".set pop\n.previous\n");

PAD_STUB(0x15, kb_pad_init2)
PAD_STUB(0x16, kb_pad_dr)
