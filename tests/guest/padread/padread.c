/* Reads the pads through the kernel: InitPad with two 34-byte buffers,
   StartPad, then a few VBlanks later prints the status, ID and button bytes
   the kernel left in each buffer. */
#include "karvo_bios.h"

#define FRAMES 4

static unsigned char s_pad[2][34];

int main(void) {
    kb_enter_critical();
    kb_printf("pad: init gives %d\n", kb_init_pad(s_pad[0], 34, s_pad[1], 34));
    kb_printf("pad: before start %02X %02X\n", s_pad[0][0], s_pad[1][0]);
    kb_start_pad();
    const int vb = kb_open_event(KB_EV_CLASS_RCNT(3), KB_EV_SPEC_INT, KB_EV_MODE_READY, 0);
    kb_enable_event(vb);
    kb_exit_critical();
    for (int i = 0; i < FRAMES; i++) kb_wait_event(vb);
    kb_enter_critical();
    kb_stop_pad();
    kb_exit_critical();
    for (int p = 0; p < 2; p++) {
        const unsigned char* b = s_pad[p];
        if (b[0] == 0)
            kb_printf("pad: port %d status %02X id %02X buttons %02X%02X\n", p + 1, b[0], b[1], b[3], b[2]);
        else
            kb_printf("pad: port %d status %02X\n", p + 1, b[0]);
    }
    kb_close_event(vb);
    return 0;
}
