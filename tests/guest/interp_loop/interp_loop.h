/* The checksum loop shared by the guest program and the host tests. */
#ifndef INTERP_LOOP_H
#define INTERP_LOOP_H

#define INTERP_LOOP_ROUNDS 4u
#define INTERP_LOOP_SIEVE 8192u

/* Refilled at the start of each round, while x and sum carry over, so the result depends on the
   number of rounds. */
static unsigned char interp_loop_sieve[INTERP_LOOP_SIEVE];

static inline unsigned interp_loop_checksum(unsigned rounds) {
    unsigned sum = 0, x = 12345u;
    for (unsigned r = 0; r < rounds; ++r) {
        for (unsigned i = 0; i < INTERP_LOOP_SIEVE; ++i) interp_loop_sieve[i] = 1;
        /* Crossing off stops at i = 90, since 91 * 91 = 8281 exceeds the table. */
        for (unsigned i = 2; i * i < INTERP_LOOP_SIEVE; ++i)
            if (interp_loop_sieve[i])
                for (unsigned j = i * i; j < INTERP_LOOP_SIEVE; j += i) interp_loop_sieve[j] = 0;
        for (unsigned i = 2; i < INTERP_LOOP_SIEVE; ++i)
            if (interp_loop_sieve[i]) {
                x = x * 1103515245u + 12345u;
                sum += (x >> 16) ^ (i << 3) ^ (sum >> 7);
                /* The divisor is odd, hence never zero; the short cast makes the division by 3
                   signed. */
                sum += (x % (i | 1u)) + (unsigned)((short)(x >> 8) / 3);
            }
    }
    return sum;
}

#endif
