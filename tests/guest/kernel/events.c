/* Event cases: each line names a case and what the kernel answered. A
   class the kernel never delivers itself carries the software events. */
#include "kstubs.h"

#define CLS 0xF3000042u
/* In this mode a delivery calls the event's function; with RDY it marks the event ready until a
   test or wait takes that mark. */
#define CB 0x1000u
#define RDY 0x2000u

static volatile int s_calls;
static int s_cb_ev;
static void on_event(void) {
    s_calls++;
}
/* A callback that closes its own event. */
static void on_event_close(void) {
    /* Steps of 10 tell this callback from on_event: one run leaves 10, two would leave 20. */
    s_calls += 10;
    kb_close_event(s_cb_ev);
}

int main(void) {
    kb_enter_critical();
    const int free0 = kx_c(0x04, 0, 0, 0, 0);
    /* The handle is F1000000h with the slot number in its low half, so slot 4 would give
       F1000004h. EVCB uses only that low half. */
    const int e = kb_open_event(CLS, 1, RDY, 0);
    kb_printf("events: free slot %d, open gives slot %d, free slot then %d\n", free0, e == (int)(0xF1000000u | free0),
              kx_c(0x04, 0, 0, 0, 0));
    volatile u32* cb = EVCB(e);
    kb_printf("events: EvCB class %08X spec %X mode %X status %X\n", cb[0], cb[2], cb[3], cb[1]);
    /* Interrupts are off and nothing will deliver the event, so the wait has to give up on a
       disabled event and not spin. */
    kb_printf("events: disabled: test %d, wait %d\n", kb_test_event(e), kb_wait_event(e));
    kb_deliver_event(CLS, 1);
    kb_printf("events: delivered while disabled: status %X\n", cb[1]);
    kb_enable_event(e);
    kb_printf("events: enabled: status %X, test %d\n", cb[1], kb_test_event(e));
    /* Each of these two deliveries matches only half of the event, first the class and then the
       spec, so neither may make it ready. */
    kb_deliver_event(CLS, 2);
    kb_deliver_event(0xF3000043u, 1);
    kb_printf("events: other spec or class: status %X\n", cb[1]);
    kb_deliver_event(CLS, 1);
    /* Read before the tests, because a successful test takes the ready mark away. That is why t1
       and t2 differ. */
    const u32 ready = cb[1];
    const int t1 = kb_test_event(e), t2 = kb_test_event(e);
    kb_printf("events: delivered: status %X, test %d then %d\n", ready, t1, t2);
    kb_deliver_event(CLS, 1);
    kb_printf("events: wait on a ready event gives %d, status %X\n", kb_wait_event(e), cb[1]);
    kb_deliver_event(CLS, 1);
    kb_undeliver_event(CLS, 1);
    kb_printf("events: undelivered: status %X, test %d\n", cb[1], kb_test_event(e));
    kb_deliver_event(CLS, 1);
    kb_disable_event(e);
    kb_enable_event(e);
    kb_printf("events: ready, disabled and enabled again: status %X\n", cb[1]);

    /* e is still open with the same class and spec, so the deliveries below reach both events. */
    const int c = kb_open_event(CLS, 1, CB, on_event);
    kb_enable_event(c);
    kb_deliver_event(CLS, 1);
    kb_deliver_event(CLS, 1);
    kb_printf("events: callback ran %d times, status %X, test %d, wait %d\n", s_calls, EVCB(c)[1], kb_test_event(c),
              kb_wait_event(c));
    /* c is open as well, so this delivery runs on_event once more and the count goes from 2 to 3;
       n itself adds nothing. */
    const int n = kb_open_event(CLS, 1, CB, 0);
    kb_enable_event(n);
    kb_deliver_event(CLS, 1);
    kb_printf("events: a callback event without a function: calls %d\n", s_calls);
    s_calls = 0;
    /* Spec 5 keeps the events opened above out of this case. The handle is stored before the event
       is enabled, as the callback closes it through s_cb_ev. */
    s_cb_ev = kb_open_event(CLS, 5, CB, on_event_close);
    kb_enable_event(s_cb_ev);
    kb_deliver_event(CLS, 5);
    kb_deliver_event(CLS, 5);
    kb_printf("events: a callback closing its event ran once: %d, status %X\n", s_calls, EVCB(s_cb_ev)[1]);

    kb_printf("events: close %d, close again %d, enable %d, disable %d on a bad handle\n", kb_close_event(n),
              kb_close_event(n), kb_enable_event(0xF100FFFF), kb_disable_event(0xF100FFFF));
    kb_printf("events: test %d, wait %d on a bad handle\n", kb_test_event(0xF100FFFF), kb_wait_event(0xF100FFFF));
    /* Counts the successful opens only. The limit of 100 ends the loop should the table never
       report itself full. */
    int opened = 0, h;
    while ((h = kb_open_event(0xF3000099u, 1, RDY, 0)) != -1 && opened < 100) opened++;
    kb_printf("events: table full: open gives %d, free slot %d\n", h, kx_c(0x04, 0, 0, 0, 0));
    /* The word at 124h is the table's size in bytes: 1C0h / 1Ch would be 16 slots. The class used
       only for filling picks out the events to close, which frees slots for the VBlank event. */
    for (int i = 0; i < (int)(LOW(0x124) / 0x1C); i++)
        if (EVCB(i)[0] == 0xF3000099u) kb_close_event(0xF1000000u | i);

    /* VBlank and root counter 1 events, waited on and tested */
    const int vb = kb_open_event(KB_EV_CLASS_RCNT(3), KB_EV_SPEC_INT, RDY, 0);
    kb_enable_event(vb);
    kb_enable_timer_irq(3);
    kb_exit_critical();
    int waits = 0;
    /* Each wait takes the ready mark, so the next one needs a new VBlank; three successful waits
       add up to 3. */
    for (int i = 0; i < 3; i++) waits += kb_wait_event(vb);
    kb_printf("events: vblank waits %d\n", waits);
    /* The first call finds interrupts on and gives 1, the second finds them off and gives 0. The
       section does not nest, so one exit is enough. */
    const int c1 = kb_enter_critical(), c2 = kb_enter_critical();
    kb_printf("events: critical section: enter %d then %d\n", c1, c2);
    kb_exit_critical();
    kb_close_event(vb);
    kb_close_event(c);
    kb_close_event(e);
    return 0;
}
