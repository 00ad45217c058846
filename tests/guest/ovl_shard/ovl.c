/* A CPU-bound overlay routine as a game would load it at run time: fills a
   caller's buffer from a generator, folds it with multiplies and divides and
   a called helper, and returns the checksum; and a one-load routine whose
   misaligned load traps. No data of its own, so the image is only its code
   (ovl.ld). ovl_shard.h holds the host's copy. */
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
