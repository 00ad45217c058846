/* Counts root counter 2 interrupts in an event callback: the counter runs on
   the system clock and interrupts at every target; the callback counts while
   the program waits a fixed number of VBlank events, then prints the count. */
#include "karvo_bios.h"

#define TARGET 20000
#define FRAMES 10

static volatile int s_count;
static unsigned char s_pads[2][34];

static void on_target(void) {
    s_count++;
}

int main(void) {
    kb_enter_critical();
    const int vb = kb_open_event(KB_EV_CLASS_RCNT(3), KB_EV_SPEC_INT, KB_EV_MODE_READY, 0);
    const int rc = kb_open_event(KB_EV_CLASS_RCNT(2), KB_EV_SPEC_INT, KB_EV_MODE_CALLBACK, on_target);
    kb_enable_event(vb);
    kb_enable_event(rc);
    /* flags: bit 0 keeps the system clock, bit 12 asks for the target interrupt */
    kb_printf("rcnt: init gives %d\n", kb_init_timer(2, TARGET, 0x1001));
    kb_enable_timer_irq(3);
    kb_printf("rcnt: enable gives %d\n", kb_enable_timer_irq(2));
    kb_exit_critical();

    /* A VBlank that came while interrupts were off is delivered at once:
       drop it, so that the count starts at a VBlank, not mid-frame. */
    kb_test_event(vb);
    kb_wait_event(vb);
    s_count = 0;
    for (int i = 0; i < FRAMES; i++) kb_wait_event(vb);
    const int n = s_count;
    /* With the pads read too, a VBlank and a target interrupt pending
       together must each be counted once. */
    kb_init_pad(s_pads[0], sizeof s_pads[0], s_pads[1], sizeof s_pads[1]);
    kb_start_pad();
    kb_wait_event(vb);
    s_count = 0;
    for (int i = 0; i < FRAMES; i++) kb_wait_event(vb);
    const int with_pads = s_count;
    kb_disable_timer_irq(2);
    kb_close_event(rc);
    kb_close_event(vb);
    kb_printf("rcnt: %d interrupts in %d frames, target %d\n", n, FRAMES, TARGET);
    kb_printf("rcnt: %d with the pads read\n", with_pads);
    return 0;
}
