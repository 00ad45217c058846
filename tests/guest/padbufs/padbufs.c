/* InitPAD2/StartPAD2 through the kernel: both ports' buffers (status, ID,
   data) printed for every frame whose bytes changed, a buffer outside memory
   refused, and a 3-byte buffer whose neighbours the read leaves alone; then
   the card handler: InitCARD2(0) with StartCARD2 leaves the pads unread,
   StopCARD2 takes the handler out of interrupt chain 2 again, InitCARD2(1)
   reads the pads along with the cards. */
#include "karvo_bios.h"

KB_STUB(0xB0, 0x4A, pb_init_card)
KB_STUB(0xB0, 0x4B, pb_start_card)
KB_STUB(0xB0, 0x4C, pb_stop_card)
int pb_init_card(int pad_enable);
int pb_start_card(void);
int pb_stop_card(void);

#define FRAMES 40

static unsigned char s_pad[2][0x22];
static unsigned char s_small[8];

static const char kHex[] = "0123456789ABCDEF";

/* "none" for a port without data, else the ID and the data bytes. */
static void describe(const unsigned char* b, char* out) {
    if (b[0] != 0) {
        const char* n = "none";
        while ((*out++ = *n++)) {}
        return;
    }
    int bytes = (b[1] & 0xF ? b[1] & 0xF : 16) * 2;
    *out++ = kHex[b[1] >> 4];
    *out++ = kHex[b[1] & 0xF];
    *out++ = ':';
    for (int i = 0; i < bytes; i++) {
        *out++ = ' ';
        *out++ = kHex[b[2 + i] >> 4];
        *out++ = kHex[b[2 + i] & 0xF];
    }
    *out = 0;
}

/* The first element of interrupt chain 2 (the ExCB table at 0x100). */
static void* chain2(void) {
    return (*(void***)0x80000100u)[4];
}

/* Port 1's status byte three VBlanks after it was set to 55h. */
static unsigned pad_status_after(int vb) {
    s_pad[0][0] = 0x55;
    for (int f = 0; f < 3; f++) kb_wait_event(vb);
    return s_pad[0][0];
}

static void with_cards(int vb) {
    kb_enter_critical();
    kb_init_pad(s_pad[0], 0x22, s_pad[1], 0x22);
    kb_start_pad();
    void* const pads_only = chain2();
    const int init = pb_init_card(0), start = pb_start_card();
    kb_exit_critical();
    kb_printf("padbufs: InitCARD2(0) %d, StartCARD2 %d, the handler first in chain 2: %s, pad status %02X\n", init,
              start, chain2() != pads_only ? "yes" : "no", pad_status_after(vb));
    pb_start_card();
    const int stop = pb_stop_card();
    kb_printf("padbufs: StartCARD2 again, StopCARD2 %d: chain 2 as before %s, pad status %02X\n", stop,
              chain2() == pads_only ? "yes" : "no", pad_status_after(vb));
    pb_init_card(1);
    pb_start_card();
    kb_printf("padbufs: InitCARD2(1), StartCARD2: pad status %02X\n", pad_status_after(vb));
    pb_stop_card();
    kb_stop_pad();
}

static int same(const unsigned char* a, const unsigned char* b, int n) {
    for (int i = 0; i < n; i++)
        if (a[i] != b[i]) return 0;
    return 1;
}

int main(void) {
    kb_printf("padbufs: start\n");
    kb_enter_critical();
    kb_printf("padbufs: a buffer past RAM gives %d\n", kb_init_pad((void*)0x801FFFF0u, 0x22, s_pad[1], 0x22));
    const int init = kb_init_pad(s_pad[0], 0x22, s_pad[1], 0x22);
    kb_printf("padbufs: init gives %d, status %02X %02X\n", init, s_pad[0][0], s_pad[1][0]);
    kb_printf("padbufs: start gives %d\n", kb_start_pad());
    const int vb = kb_open_event(KB_EV_CLASS_RCNT(3), KB_EV_SPEC_INT, KB_EV_MODE_READY, 0);
    kb_enable_event(vb);
    kb_exit_critical();

    unsigned char last[2][0x22];
    for (int p = 0; p < 2; p++)
        for (int i = 0; i < 0x22; i++) last[p][i] = 0xEE;
    for (int f = 1; f <= FRAMES; f++) {
        kb_wait_event(vb);
        if (same(last[0], s_pad[0], 0x22) && same(last[1], s_pad[1], 0x22)) continue;
        char d1[80], d2[80];
        describe(s_pad[0], d1);
        describe(s_pad[1], d2);
        kb_printf("padbufs: frame %d port 1 %s, port 2 %s\n", f, d1, d2);
        for (int p = 0; p < 2; p++)
            for (int i = 0; i < 0x22; i++) last[p][i] = s_pad[p][i];
    }

    for (int i = 0; i < 8; i++) s_small[i] = 0xA5;
    kb_enter_critical();
    kb_init_pad(s_small + 2, 3, 0, 0);
    kb_exit_critical();
    for (int f = 0; f < 3; f++) kb_wait_event(vb);
    kb_stop_pad();
    kb_printf("padbufs: small buffer %02X %02X [%02X %02X %02X] %02X %02X %02X\n", s_small[0], s_small[1], s_small[2],
              s_small[3], s_small[4], s_small[5], s_small[6], s_small[7]);
    with_cards(vb);
    kb_close_event(vb);
    return 0;
}
