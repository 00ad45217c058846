/* The state a boot program starts in and the root counters by their event
   class. The program never enters or leaves a critical section: it reads
   its status register, asks PAD_init2 for the button word and spins on it
   with no kernel call, so only the VBlank read with interrupts on, as the
   kernel left them, can fill it. Then the timer calls with F2000000h-
   F2000003h in place of the counter numbers 0-3. */
#include "karvo_bios.h"

KB_STUB(0xB0, 0x06, ke_restart_timer)
KB_STUB(0xB0, 0x15, ke_pad_init2)
int ke_restart_timer(unsigned t);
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

/* A few counter-2 reads a moment apart: the counter runs when they differ. */
static int runs(unsigned t) {
    const unsigned a = kb_get_timer((int)t);
    for (volatile int d = 0; d < 2000; d++) {}
    return kb_get_timer((int)t) != a;
}

static void timers_by_class(void) {
    /* flags 0: the system clock / 8, free running up to the reload value */
    kb_printf("kentry: init_timer(F2000002) gives %d\n", kb_init_timer((int)0xF2000002u, 0xFFFF, 0));
    kb_printf("kentry: counter 2 %s\n", runs(2) ? "runs" : "stands");
    kb_printf("kentry: get_timer(F2000002) %s\n", runs(0xF2000002u) ? "runs" : "stands");
    kb_printf("kentry: restart_timer(F2000002) gives %d\n", ke_restart_timer(0xF2000002u));
    const unsigned mask = KB_I_MASK;
    const int en = kb_enable_timer_irq((int)0xF2000002u);
    const unsigned on = KB_I_MASK & 0x40;
    const int dis = kb_disable_timer_irq((int)0xF2000002u);
    kb_printf("kentry: enable_timer_irq(F2000002) gives %d, bit %s; disable gives %d, bit %s\n", en,
              on ? "set" : "clear", dis, KB_I_MASK & 0x40 ? "set" : "clear");
    KB_I_MASK = mask;
    kb_printf("kentry: ChangeClearRCnt(F2000001, 0) gives %d, again %d\n", kb_change_clear_rcnt((int)0xF2000001u, 0),
              kb_change_clear_rcnt((int)0xF2000001u, 1));
    kb_printf("kentry: init_timer(F2000004) gives %d, get_timer(F2000005) %d, restart_timer(F2000006) %d\n",
              kb_init_timer((int)0xF2000004u, 100, 0), (int)kb_get_timer((int)0xF2000005u),
              ke_restart_timer(0xF2000006u));
}

int main(void) {
    pad_word_without_enabling();
    timers_by_class();
    return 0;
}
