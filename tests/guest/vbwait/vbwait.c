/* Waits for VBlank events through the kernel: opens the VBlank event (root
   counter class 3, interrupt spec) in ready mode, checks that WaitEvent on a
   still-disabled event returns 0, then waits with WaitEvent and polls with
   TestEvent and prints how many each saw. */
#include "karvo_bios.h"

#define WAITS 6
#define POLLS 4

int main(void) {
    kb_enter_critical();
    const int ev = kb_open_event(KB_EV_CLASS_RCNT(3), KB_EV_SPEC_INT, KB_EV_MODE_READY, 0);
    kb_printf("vblank: event %08X\n", ev);
    kb_printf("vblank: wait on a disabled event gives %d\n", kb_wait_event(ev));
    kb_enable_event(ev);
    kb_enable_timer_irq(3);
    kb_exit_critical();

    int waited = 0;
    for (int i = 0; i < WAITS; i++) waited += kb_wait_event(ev);
    int polled = 0;
    for (int i = 0; i < POLLS; i++) {
        while (!kb_test_event(ev)) {}
        polled++;
    }
    kb_printf("vblank: waited %d, polled %d\n", waited, polled);
    kb_disable_event(ev);
    kb_printf("vblank: test on a disabled event gives %d\n", kb_test_event(ev));
    kb_printf("vblank: close gives %d\n", kb_close_event(ev));
    return 0;
}
