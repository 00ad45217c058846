/* kx_a/kx_b/kx_c: t1 = the number, the other arguments move down one. */
#define KX(name, vec)                                                        \
    __asm__(".section .text." #name ",\"ax\",@progbits\n"                   \
            ".set push\n.set noreorder\n.globl " #name "\n"                 \
            ".type " #name ",@function\n" #name ":\n"                         \
            "  move $t1, $a0\n  move $a0, $a1\n  move $a1, $a2\n"           \
            "  move $a2, $a3\n  lw $a3, 16($sp)\n  li $t2, " #vec "\n"       \
            "  jr $t2\n  nop\n.set pop\n.previous\n");
/* The jump leaves ra alone, so the kernel function returns straight to the caller with its answer
   in v0. The fifth argument is fetched from 16($sp), where the calling convention puts it. */
KX(kx_a, 0xA0)
KX(kx_b, 0xB0)
KX(kx_c, 0xC0)
