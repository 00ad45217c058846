/* The overlay routine's body, shared by the guest code and the host tests
   (which check the guest's answer against the same C compiled here). */
#ifndef OVL_SHARD_H
#define OVL_SHARD_H

#define OVL_SHARD_ENTRY 0x80100000u /* where ovl.ld links ovl_entry */
#define OVL_SHARD_PEEK 0x80100400u  /* and ovl_peek */
#define OVL_SHARD_MEM 0x80100800u   /* and ovl_mem */
#define OVL_SHARD_LOOP 0x80100C00u  /* and ovl_loop */
#define OVL_SHARD_SYS 0x80101000u   /* and ovl_sys */
#define OVL_SHARD_SOFT 0x80101400u  /* and ovl_soft */
#define OVL_SHARD_SIEVE 8192u       /* bytes of ovl_loop's buffer */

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

/* The CPU-bound loop with no call in it: a sieve over a caller's buffer
   and a multiply-heavy mix over the primes, as in tests/guest/interp_loop. */
#define OVL_SHARD_LOOP_BODY(sieve, rounds)                                            \
    unsigned sum = 0, x = 12345u;                                                     \
    for (unsigned r = 0; r < (rounds); ++r) {                                         \
        for (unsigned i = 0; i < OVL_SHARD_SIEVE; ++i) (sieve)[i] = 1;                \
        for (unsigned i = 2; i * i < OVL_SHARD_SIEVE; ++i)                            \
            if ((sieve)[i])                                                           \
                for (unsigned j = i * i; j < OVL_SHARD_SIEVE; j += i) (sieve)[j] = 0; \
        for (unsigned i = 2; i < OVL_SHARD_SIEVE; ++i)                                \
            if ((sieve)[i]) {                                                         \
                x = x * 1103515245u + 12345u;                                         \
                sum += (x >> 16) ^ (i << 3) ^ (sum >> 7);                             \
                sum += (x % (i | 1u)) + (unsigned)((short)(x >> 8) / 3);              \
            }                                                                         \
    }                                                                                 \
    return sum;

static inline unsigned ovl_shard_host_loop(unsigned char* sieve, unsigned rounds) {
    OVL_SHARD_LOOP_BODY(sieve, rounds)
}

/* ovl_sys: x's mix, and the answer of EnterCriticalSection (1 when
   interrupts were on) times 1000 added to it. */
#define OVL_SHARD_SYS_MIX(x) (((x) * 2654435761u + 7u) ^ ((x) >> 3))
static inline unsigned ovl_shard_host_sys(unsigned x, unsigned interrupts_on) {
    return (interrupts_on ? 1000u : 0u) + OVL_SHARD_SYS_MIX(x);
}

#endif
