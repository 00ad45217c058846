/* A CPU-bound overlay routine as a game would load it at run time: fills a
   caller's buffer from a generator, folds it with multiplies and divides and
   a called helper, and returns the checksum; a one-load routine whose
   misaligned load traps; and a routine of word, half and byte loads and
   stores at a caller's pointer (RAM or scratchpad) that also stores its
   value to a second address (an I/O register, its own code) when given;
   the CPU-bound loop with no call in it; a routine with a kernel call
   in its middle; and one that raises a software interrupt itself. No data of its own, so the
   image is only its code (ovl.ld). ovl_shard.h holds the host's copy. */
#include "ovl_shard.h"

__attribute__((noinline)) static unsigned ovl_fold(unsigned sum, unsigned v, unsigned i) {
    sum += (v >> 16) ^ (i << 3) ^ (sum >> 7);
    sum += (v % (i | 1u)) + (unsigned)((short)(v >> 8) / 3);
    return sum;
}

__attribute__((section(".text.entry"))) unsigned ovl_entry(unsigned* buf, unsigned n, unsigned seed) {
    OVL_SHARD_BODY(buf, n, seed, ovl_fold)
}

__attribute__((section(".text.peek"))) unsigned ovl_peek(const unsigned* p) {
    return *(const volatile unsigned*)p + 1u;
}

__attribute__((section(".mem_text"))) unsigned ovl_mem(unsigned* p, unsigned v, unsigned n, unsigned* other) {
    volatile unsigned* w = p;
    volatile unsigned short* h = (volatile unsigned short*)p;
    volatile unsigned char* b = (volatile unsigned char*)p;
    volatile unsigned* o = other;
    unsigned acc = 0;
    for (unsigned i = 0; i < n; ++i) {
        w[i & 7u] = v ^ i;
        h[16u + (i & 7u)] = (unsigned short)(v + i);
        b[64u + (i & 15u)] = (unsigned char)(i * 7u);
        acc += w[(i + 3u) & 7u] + h[16u + ((i + 5u) & 7u)] + (unsigned)(short)h[17];
        acc += b[64u + ((i + 9u) & 15u)] + (unsigned)(signed char)b[65];
        if (o) {
            *o = v;
            acc += *o;
        }
    }
    return acc;
}

__attribute__((section(".loop_text"))) unsigned ovl_loop(unsigned char* sieve, unsigned rounds) {
    OVL_SHARD_LOOP_BODY(sieve, rounds)
}

/* EnterCriticalSection (a0 = 1) between two halves of a routine: the kernel
   reads a0 and answers in v0 while the mix of x stays live across it. */
__attribute__((section(".sys_text"))) unsigned ovl_sys(unsigned x) {
    const unsigned mix = OVL_SHARD_SYS_MIX(x);
    register unsigned a0 __asm__("$4") = 1u;
    register unsigned v0 __asm__("$2");
    __asm__ volatile("syscall" : "=r"(v0) : "r"(a0) : "memory");
    return v0 * 1000u + mix;
}

/* Sets the status register to sr and then software interrupt 0 in the cause
   register: with sr enabling it, the interrupt is due at once, in the middle
   of the routine, while a loop that does nothing the devices see goes on. */
__attribute__((section(".soft_text"))) unsigned ovl_soft(unsigned sr, unsigned n) {
    unsigned acc = 0;
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr));
    __asm__ volatile("mtc0 %0, $13\n\tnop" : : "r"(0x100u));
    for (unsigned i = 0; i < n; ++i) acc = acc * 33u + (i ^ (acc >> 5));
    return acc;
}
