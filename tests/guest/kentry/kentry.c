/* The state a boot program starts in. The program never enters or leaves a
   critical section: it reads its status register, asks PAD_init2 for the
   button word and spins on it with no kernel call, so only the VBlank read
   with interrupts on, as the kernel left them, can fill it. */
#include "karvo_bios.h"

KB_STUB(0xB0, 0x15, ke_pad_init2)
int ke_pad_init2(unsigned type, volatile unsigned* dest, unsigned unused1, unsigned unused2);

#define SPIN_ROUNDS 3000000 /* some 30 frames: far more than one VBlank */

static volatile unsigned s_word;

static unsigned status_register(void) {
    unsigned sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    return sr;
}

static void pad_word_without_enabling(void) {
    const unsigned sr = status_register();
    kb_printf("kentry: at entry interrupts %s, IM2 %s\n", sr & 1 ? "on" : "off", sr & 0x400 ? "on" : "off");
    s_word = 0;
    kb_printf("kentry: PAD_init2 gives %d\n", ke_pad_init2(0x20000001u, &s_word, 0, 0));
    int n = 0;
    while (s_word == 0 && n < SPIN_ROUNDS) n++;
    if (s_word == 0) kb_printf("kentry: the pad word stayed 0\n");
    else kb_printf("kentry: pad word %08X\n", s_word);
}

int main(void) {
    pad_word_without_enabling();
    return 0;
}
