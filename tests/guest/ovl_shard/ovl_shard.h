/* The overlay routine's body, shared by the guest code and the host tests
   (which check the guest's answer against the same C compiled here). */
#ifndef OVL_SHARD_H
#define OVL_SHARD_H

#define OVL_SHARD_ENTRY 0x80100000u /* where ovl.ld links ovl_entry */
#define OVL_SHARD_PEEK 0x80100400u  /* and ovl_peek */
#define OVL_SHARD_MEM 0x80100800u   /* and ovl_mem */

#define OVL_SHARD_BODY(buf, n, seed, fold)                                   \
    unsigned x = (seed), sum = 0;                                            \
    for (unsigned i = 0; i < (n); ++i) {                                     \
        x = x * 1103515245u + 12345u;                                        \
        (buf)[i] = x;                                                        \
    }                                                                        \
    for (unsigned r = 0; r < 3u; ++r)                                        \
        for (unsigned i = 1; i < (n); ++i) {                                 \
            const unsigned v = (buf)[i] ^ ((buf)[i - 1] >> (r + 1));         \
            (buf)[i] = v;                                                    \
            if (v & 1u) sum = fold(sum, v, i);                               \
            else sum ^= v * 2654435761u;                                     \
        }                                                                    \
    return sum;

static inline unsigned ovl_shard_host_fold(unsigned sum, unsigned v, unsigned i) {
    sum += (v >> 16) ^ (i << 3) ^ (sum >> 7);
    sum += (v % (i | 1u)) + (unsigned)((short)(v >> 8) / 3);
    return sum;
}
static inline unsigned ovl_shard_host(unsigned* buf, unsigned n, unsigned seed) {
    OVL_SHARD_BODY(buf, n, seed, ovl_shard_host_fold)
}

#endif
