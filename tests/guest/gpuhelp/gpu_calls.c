/* The GPU calls of the A table: t1 = call number, jump to the A0 vector. */
#define GPU_STUB(num, name)                                        \
    __asm__(".section .text." #name ",\"ax\",@progbits\n"         \
            ".set push\n.set noreorder\n.globl " #name "\n"       \
            ".type " #name ",@function\n" #name ":\n"             \
            "  li $t2, 0xA0\n  jr $t2\n  li $t1, " #num "\n"      \
            ".set pop\n.previous\n");

GPU_STUB(0x46, kb_gpu_dw)
GPU_STUB(0x47, kb_gpu_send_dma)
GPU_STUB(0x48, kb_send_gp1)
GPU_STUB(0x49, kb_gpu_cw)
GPU_STUB(0x4A, kb_gpu_cwp)
GPU_STUB(0x4B, kb_send_gpu_linked_list)
GPU_STUB(0x4C, kb_gpu_abort_dma)
GPU_STUB(0x4D, kb_gpu_status)
GPU_STUB(0x4E, kb_gpu_sync)
