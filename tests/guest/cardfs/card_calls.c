/* The kernel calls of the card program that support/bios_calls.c does not
   have: t1 = call number, jump to the vector. */
#define CARD_STUB(vec, num, name)                          \
    __asm__(".section .text." #name ",\"ax\",@progbits\n" \
            ".set push\n.set noreorder\n"                 \
            ".globl " #name "\n"                          \
            ".type " #name ",@function\n" #name ":\n"     \
            "  li $t2, " #vec "\n"                        \
            "  jr $t2\n"                                  \
            "  li $t1, " #num "\n"                        \
            ".set pop\n.previous\n");

/* Gives C names to card and file calls of the kernel by emitting one three-instruction function
   per line. Each function loads its vector address into t2 and jumps there, while the call number
   goes into t1 in the jump's delay slot. For cb_write that is t2 = 0xA0 and t1 = 0x03. The
   noreorder setting keeps the second li in that slot, so it must stay a single instruction.
   Argument registers and ra are left alone, so the kernel returns straight to the C caller. */
CARD_STUB(0xA0, 0x03, cb_write)
CARD_STUB(0xA0, 0x55, cb_bu_init)
CARD_STUB(0xA0, 0xA7, cb_bufs_cb_0)
CARD_STUB(0xA0, 0xA8, cb_bufs_cb_1)
CARD_STUB(0xA0, 0xA9, cb_bufs_cb_2)
CARD_STUB(0xA0, 0xAA, cb_bufs_cb_3)
CARD_STUB(0xA0, 0xAB, cb_card_info)
CARD_STUB(0xA0, 0xAC, cb_card_load)
CARD_STUB(0xA0, 0xAD, cb_card_auto)
CARD_STUB(0xA0, 0xAF, cb_card_write_test)
CARD_STUB(0xB0, 0x41, cb_format)
CARD_STUB(0xB0, 0x42, cb_firstfile)
CARD_STUB(0xB0, 0x43, cb_nextfile)
CARD_STUB(0xB0, 0x44, cb_rename)
CARD_STUB(0xB0, 0x45, cb_erase)
CARD_STUB(0xB0, 0x46, cb_undelete)
CARD_STUB(0xB0, 0x4A, cb_init_card)
CARD_STUB(0xB0, 0x4B, cb_start_card)
CARD_STUB(0xB0, 0x4E, cb_card_write)
CARD_STUB(0xB0, 0x4F, cb_card_read)
CARD_STUB(0xB0, 0x50, cb_new_card)
CARD_STUB(0xB0, 0x54, cb_get_errno)
CARD_STUB(0xB0, 0x58, cb_card_chan)
CARD_STUB(0xB0, 0x5C, cb_card_status)
CARD_STUB(0xB0, 0x5D, cb_card_wait)
CARD_STUB(0xC0, 0x1A, cb_set_find_mode)
CARD_STUB(0xC0, 0x1D, cb_get_find_mode)
