/* A program wedged in the kernel: it waits on the event of root counter 2,
   whose interrupt is never enabled, so WaitEvent never returns while the
   VBlank interrupts go on being handled and frames go on being shown. The
   freeze watchdog's stand-in for a game stuck waiting for something that
   never comes. */
#include "karvo_bios.h"

int main(void) {
    kb_enter_critical();
    const int ev = kb_open_event(KB_EV_CLASS_RCNT(2), KB_EV_SPEC_INT, KB_EV_MODE_READY, 0);
    kb_enable_event(ev);
    kb_enable_timer_irq(3);
    kb_exit_critical();
    kb_printf("wedge: waiting on event %08X\n", ev);
    kb_wait_event(ev);
    kb_printf("wedge: the wait returned\n");
    return 1;
}
