/* Thread cases: free slots, the TCB OpenTh fills, switching there and back
   with the callee-saved registers kept, the value ChangeTh gives, closing,
   switching to a closed thread or to oneself, and a full table. */
#include "kstubs.h"

/* The first stack belongs to the thread that runs. The second is shared by all the threads that
   fill the table, which works because none of them is ever switched to. */
static unsigned s_stack[2][256];
static volatile int s_steps, s_sr;
/* Written only when the thread is resumed inside its ChangeTh call, so it takes the second switch
   from main to fill it. */
static volatile int s_back;

/* Switches with s0-s7, gp and fp set to known words and says whether they
   came back unchanged (bit 0) and what ChangeTh gave (bits 8 up). */
int switch_kept(int th);
/* The 64-byte frame holds the outgoing arguments in its first 20 bytes, with the fifth at 16, and
   the saved registers from 20 up. Each li behind a bne sits in the delay slot and loads the next
   expected word. The answer waits in t9 while t1 collects the verdict: an answer of 1 with all
   registers kept gives 101h. */
__asm__(".set push\n.set noreorder\n.globl switch_kept\nswitch_kept:\n"
        "  addiu $sp, $sp, -64\n  sw $ra, 60($sp)\n"
        "  sw $s0, 20($sp)\n  sw $s1, 24($sp)\n  sw $s2, 28($sp)\n  sw $s3, 32($sp)\n"
        "  sw $s4, 36($sp)\n  sw $s5, 40($sp)\n  sw $s6, 44($sp)\n  sw $s7, 48($sp)\n"
        "  sw $fp, 52($sp)\n  sw $gp, 56($sp)\n"
        "  li $s0, 0x1110\n  li $s1, 0x2221\n  li $s2, 0x3332\n  li $s3, 0x4443\n"
        "  li $s4, 0x5554\n  li $s5, 0x6665\n  li $s6, 0x7776\n  li $s7, 0x8887\n  li $fp, 0x9998\n"
        "  move $a1, $a0\n  li $a0, 0x10\n  move $a2, $zero\n  move $a3, $zero\n"
        "  la $t0, kx_b\n  jalr $t0\n  sw $zero, 16($sp)\n"
        "  move $t9, $v0\n  move $t1, $zero\n"
        "  li $t0, 0x1110\n  bne $s0, $t0, 1f\n  li $t0, 0x2221\n  bne $s1, $t0, 1f\n"
        "  li $t0, 0x3332\n  bne $s2, $t0, 1f\n  li $t0, 0x4443\n  bne $s3, $t0, 1f\n"
        "  li $t0, 0x5554\n  bne $s4, $t0, 1f\n  li $t0, 0x6665\n  bne $s5, $t0, 1f\n"
        "  li $t0, 0x7776\n  bne $s6, $t0, 1f\n  li $t0, 0x8887\n  bne $s7, $t0, 1f\n"
        "  li $t0, 0x9998\n  bne $fp, $t0, 1f\n  lw $t0, 56($sp)\n  bne $gp, $t0, 1f\n  nop\n"
        "  li $t1, 1\n"
        "1: sll $v0, $t9, 8\n  or $v0, $v0, $t1\n"
        "  lw $s0, 20($sp)\n  lw $s1, 24($sp)\n  lw $s2, 28($sp)\n  lw $s3, 32($sp)\n"
        "  lw $s4, 36($sp)\n  lw $s5, 40($sp)\n  lw $s6, 44($sp)\n  lw $s7, 48($sp)\n"
        "  lw $fp, 52($sp)\n  lw $gp, 56($sp)\n  lw $ra, 60($sp)\n  jr $ra\n  addiu $sp, $sp, 64\n"
        ".set pop\n");

/* Clobbers every callee-saved register, then goes back to main. */
static void thread_main(void) {
    unsigned sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    /* Keeps bit 0 (interrupts on), bit 10 (the mask bit of the hardware interrupt line) and bit 30
       (coprocessor 2 usable). It is read once, ahead of the loop, so it shows the state the thread
       started with. */
    s_sr = (int)(sr & 0x40000401u);
    /* The thread has no caller to return to, so it loops. The first switch counts one step and
       stops inside the call below; the second stores s_back, counts the second step and leaves
       again. */
    for (;;) {
        s_steps++;
        /* The words 1 to 8 differ from those switch_kept loads, so a register the kernel failed to
           restore is noticed. */
        __asm__ volatile("li $s0, 1\n li $s1, 2\n li $s2, 3\n li $s3, 4\n li $s4, 5\n li $s5, 6\n"
                         "li $s6, 7\n li $s7, 8\n"
                         ::: "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7");
        /* FF000000h is the handle of slot 0, the thread main runs in. */
        s_back = kx_b(0x10, 0xFF000000u, 0, 0, 0);
    }
}

/* A new thread gets main's gp, because compiled code may reach small data through it. */
static unsigned gp_value(void) {
    unsigned gp;
    __asm__ volatile("move %0, $gp" : "=r"(gp));
    return gp;
}

int main(void) {
    const int free0 = kx_c(0x05, 0, 0, 0, 0);
    const int th = kx_b(0x0E, (u32)thread_main, (u32)&s_stack[0][254], gp_value(), 0);
    /* A control block is C0h bytes long and the handle's low half is the slot, so slot 1 starts
       C0h into the table. */
    volatile u32* t = (volatile u32*)(LOW(0x110) + (th & 0xFFFF) * 0xC0);
    kb_printf("threads: free slot %d, open gives %08X, free slot then %d\n", free0, th, kx_c(0x05, 0, 0, 0, 0));
    /* The registers are saved from offset 8 in number order: gp is register 28, so 8 + 28 * 4 =
       78h, followed by sp at 7Ch and fp at 80h. The address to resume at is at 88h. */
    kb_printf("threads: TCB status %X, +4 %X, pc ok %d, sp=fp ok %d, gp ok %d\n", t[0], t[1],
              t[0x88 / 4] == (u32)thread_main, t[0x7C / 4] == (u32)&s_stack[0][254] && t[0x80 / 4] == t[0x7C / 4],
              t[0x78 / 4] == gp_value());
    /* Bit 0 of the result says whether the registers were kept and the bits from 8 up hold
       ChangeTh's answer, which the print takes apart again. */
    const int r1 = switch_kept(th);
    const int r2 = switch_kept(th);
    kb_printf("threads: switched there and back: kept %d %d, ChangeTh gives %d %d, the thread gets %d\n", r1 & 1,
              r2 & 1, r1 >> 8, r2 >> 8, s_back);
    kb_printf("threads: the thread ran %d times with SR %08X\n", s_steps, s_sr);
    kb_printf("threads: ChangeTh to itself gives %d\n", kx_b(0x10, 0xFF000000u, 0, 0, 0));
    kb_printf("threads: close gives %d, again %d, on a bad handle %d\n", kx_b(0x0F, th, 0, 0, 0),
              kx_b(0x0F, th, 0, 0, 0), kx_b(0x0F, 0xFF00FFFF, 0, 0, 0));
    kb_printf("threads: ChangeTh to a closed thread gives %d, to a bad handle %d\n", kx_b(0x10, th, 0, 0, 0),
              kx_b(0x10, 0xFF00FFFF, 0, 0, 0));
    /* n counts successful opens and the limit of 64 ends the loop if no open fails. The slot of
       the closed thread is free again and is filled too. */
    int n = 0, h;
    while ((h = kx_b(0x0E, (u32)thread_main, (u32)&s_stack[1][254], gp_value(), 0)) != -1 && n < 64) n++;
    kb_printf("threads: table full after %d more: open gives %d, free slot %d\n", n, h, kx_c(0x05, 0, 0, 0, 0));
    /* Starts at 1, since slot 0 is the running thread. The word at 114h is the table's size in
       bytes: 300h / C0h would be 4 slots, closing 1 to 3. */
    for (u32 i = 1; i < LOW(0x114) / 0xC0; i++) kx_b(0x0F, 0xFF000000u | i, 0, 0, 0);
    return 0;
}
