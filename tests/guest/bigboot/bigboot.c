/* A boot program of 1.5 MiB: every word of its data must arrive. */
#include "../support/karvo_bios.h"

extern const unsigned big_words[], big_words_end[];

int main(void) {
    const unsigned n = (unsigned)(big_words_end - big_words);
    unsigned bad = 0, first_bad = 0;
    for (unsigned i = 0; i < n; i++)
        if (big_words[i] != i * 0x9E3779B9u && !bad++) first_bad = i;
    kb_printf("big: %u words up to %08x, %u differ (first %u)\n", n, (unsigned)big_words_end, bad, first_bad);
    return 0;
}
