/* Guest time for the kernel's device waits. A wait's bound is read off the
 * root counters, never counted in loop rounds, so a CPU that the cycle scale
 * makes faster waits as long for the drive, the pads, the cards and the GPU.
 * No counter source ticks faster than the CPU clock, so the most any counter
 * has moved (from 0 after a wrap) is a floor of the time passed, whatever
 * the program set them to. */
#include "kernel.h"

#define RCNT_COUNT(t) IO32(0xBF801100u + (t) * 0x10u)

/* k_poll(p, mask, value, rounds): reads the word at p while (*p & mask) ==
 * value, at most `rounds` times, and returns the last word read. A round
 * costs a division besides the read (~47 cycles), so the device's word is
 * watched closely for a few host instructions per round; the clock is read
 * between bursts of these. */
uint32_t k_poll(const volatile uint32_t* p, uint32_t mask, uint32_t value, int rounds);
__asm__(".section .text.k_poll,\"ax\",@progbits\n"
        ".set push\n.set noreorder\n"
        ".globl k_poll\n.type k_poll,@function\n"
        "k_poll:\n"
        "  li $t0, 1\n"
        "1: lw $v0, 0($a0)\n"
        "  addiu $a3, $a3, -1\n"
        "  and $t2, $v0, $a1\n"
        "  bne $t2, $a2, 2f\n"
        "  nop\n"
        "  divu $zero, $t0, $t0\n"
        "  mflo $t1\n"
        "  bgtz $a3, 1b\n"
        "  nop\n"
        "2: jr $ra\n"
        "  nop\n"
        ".size k_poll, .-k_poll\n"
        ".set pop\n.previous\n");

void k_clock_start(KClock* c) {
    for (int t = 0; t < 3; t++) {
        c->last[t] = RCNT_COUNT(t) & 0xFFFFu;
        c->passed[t] = 0;
    }
    c->looks = 0;
}

/* Each look costs a division (~36 cycles) besides the reads: more than a
 * guest cycle at every scale up to 64, so the count of looks is a floor too;
 * it only decides while every counter stands still. */
uint32_t k_clock_passed(KClock* c) {
    uint32_t q, most = ++c->looks;
    __asm__ volatile("divu $zero, %1, %1\n\tmflo %0" : "=r"(q) : "r"(1u));
    (void)q;
    for (int t = 0; t < 3; t++) {
        const uint32_t now = RCNT_COUNT(t) & 0xFFFFu;
        c->passed[t] += now >= c->last[t] ? now - c->last[t] : now;
        c->last[t] = now;
        if (c->passed[t] > most) most = c->passed[t];
    }
    return most;
}

/* Rounds of k_poll between looks at the clock: about a fifth of the wait
 * at scale 1 (a short delay stays short), at most 16 (~750 cycles, well
 * inside a counter's wrap). */
static int burst(uint32_t cycles) {
    const uint32_t b = cycles >> 8;
    return b < 1 ? 1 : b > 16 ? 16 : (int)b;
}

uint32_t k_clock_wait(KClock* c, const volatile uint32_t* p, uint32_t mask, uint32_t value, uint32_t until) {
    const uint32_t from = k_clock_passed(c);
    const int rounds = burst(until > from ? until - from : 0);
    for (;;) {
        const uint32_t s = k_poll(p, mask, value, rounds);
        if ((s & mask) != value) return s;
        if (k_clock_passed(c) >= until) return *p;
    }
}

uint32_t k_wait_for(const volatile uint32_t* p, uint32_t mask, uint32_t value, uint32_t cycles) {
    KClock c;
    k_clock_start(&c);
    return k_clock_wait(&c, p, mask, value, cycles);
}
