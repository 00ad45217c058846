/* PAD_init2 through the kernel: refused types and button addresses, then a
   good call, a spin on the button word until the VBlank read fills it, and
   one line per frame whose word changed; after StopPAD2 the word stays and
   PAD_dr gives it by hand. */
#include "karvo_bios.h"

int kb_pad_init2(unsigned type, volatile unsigned* dest, unsigned unused1, unsigned unused2); /* B(15h) */
unsigned kb_pad_dr(void);                                                                   /* B(16h) */

#define FRAMES 40

static volatile unsigned s_word[2];

int main(void) {
    kb_printf("padword: start\n");
    struct {
        const char* what;
        unsigned type;
        volatile unsigned* dest;
    } bad[] = {
        {"type 0", 0, s_word},
        {"type 20000002", 0x20000002u, s_word},
        {"an address past RAM", 0x20000000u, (volatile unsigned*)0x80400000u},
        {"an unaligned address", 0x20000000u, (volatile unsigned*)((char*)s_word + 2)},
    };
    for (unsigned i = 0; i < sizeof bad / sizeof bad[0]; i++)
        kb_printf("padword: %s gives %d\n", bad[i].what, kb_pad_init2(bad[i].type, bad[i].dest, 0, 0));
    s_word[0] = 0;
    kb_enter_critical();
    kb_printf("padword: init gives %d\n", kb_pad_init2(0x20000001u, s_word, 0, 0));
    kb_exit_critical();
    /* No kernel call while waiting: only the VBlank read can end this. */
    while (s_word[0] == 0) {}
    unsigned last = s_word[0];
    kb_printf("padword: filled %08X\n", last);

    kb_enter_critical();
    const int vb = kb_open_event(KB_EV_CLASS_RCNT(3), KB_EV_SPEC_INT, KB_EV_MODE_READY, 0);
    kb_enable_event(vb);
    kb_exit_critical();
    for (int f = 1; f <= FRAMES; f++) {
        kb_wait_event(vb);
        if (s_word[0] != last) {
            last = s_word[0];
            kb_printf("padword: frame %d %08X\n", f, last);
        }
    }
    kb_stop_pad();
    s_word[0] = 0x12345678u;
    for (int f = 0; f < 3; f++) kb_wait_event(vb);
    const unsigned stopped = s_word[0];
    const unsigned dr = kb_pad_dr();
    kb_printf("padword: stopped %08X, PAD_dr %08X, then %08X\n", stopped, dr, s_word[0]);
    kb_close_event(vb);
    return 0;
}
