/* Kernel services beyond console output: software events delivered with
   DeliverEvent to a callback and to a ready event (and taken back with
   UnDeliverEvent), the error of an unknown call, an interrupt chain element
   (SysEnqIntRP) and an exception hook (HookEntryInt) that run at each
   interrupt until they are removed, and two threads that switch with
   ChangeThread. */
#include "karvo_bios.h"

/* No SYSCALL other than the critical sections here: translated game code
   does not leave the SYSCALL's address for the exception, so only the calls
   the runtime completes itself behave the same both ways. */

#define SOFT_CLASS 0xF6000001u /* a class the kernel never delivers itself */
#define MAIN_THREAD 0xFF000000u

static volatile int s_calls, s_hooks, s_nsteps;
static volatile int s_steps[8];
static unsigned s_hook_buf[12];
static unsigned s_hook_stack[256];
static unsigned s_thread_stack[512];
static volatile int s_first, s_second;

/* Interrupt chain element: next, second function, first function, unused. */
static unsigned rp_second(unsigned v);
static unsigned rp_first(void);
static struct {
    void* next;
    unsigned (*second)(unsigned);
    unsigned (*first)(void);
    unsigned unused;
} s_rp = {0, rp_second, rp_first, 0};

/* Claims nothing from the hardware: the kernel's own handler acknowledges. */
static unsigned rp_first(void) {
    s_first++;
    return 7;
}

static unsigned rp_second(unsigned v) {
    if (v == 7) s_second++;
    return 0;
}

static void on_soft(void) {
    s_calls++;
}

/* Runs on its own stack after the kernel handled an interrupt. */
static void on_hook(void) {
    s_hooks++;
    kb_return_from_exception();
}

static void step(int v) {
    s_steps[s_nsteps++] = v;
}

static void thread_main(void) {
    step(2);
    kb_change_thread(MAIN_THREAD);
    step(4);
    kb_change_thread(MAIN_THREAD);
    for (;;) {}
}

static unsigned gp_value(void) {
    unsigned gp;
    __asm__ volatile("move %0, $gp" : "=r"(gp));
    return gp;
}

int main(void) {
    kb_enter_critical();
    const int cb = kb_open_event(SOFT_CLASS, 1, KB_EV_MODE_CALLBACK, on_soft);
    const int rd = kb_open_event(SOFT_CLASS, 2, KB_EV_MODE_READY, 0);
    kb_enable_event(cb);
    kb_enable_event(rd);
    kb_deliver_event(SOFT_CLASS, 1);
    kb_deliver_event(SOFT_CLASS, 1);
    kb_deliver_event(SOFT_CLASS, 2);
    const int ready = kb_test_event(rd);
    kb_deliver_event(SOFT_CLASS, 2);
    kb_undeliver_event(SOFT_CLASS, 2);
    const int undelivered = kb_test_event(rd);
    kb_printf("kcalls: callback ran %d times, ready %d, after undeliver %d\n", s_calls, ready, undelivered);

    kb_printf("kcalls: unknown call gives %d\n", kb_b0_call(0x5F));

    const int vb = kb_open_event(KB_EV_CLASS_RCNT(3), KB_EV_SPEC_INT, KB_EV_MODE_READY, 0);
    kb_enable_event(vb);
    kb_enable_timer_irq(3);
    s_hook_buf[0] = (unsigned)on_hook;
    s_hook_buf[1] = (unsigned)&s_hook_stack[254];
    s_hook_buf[11] = gp_value();
    kb_hook_entry_int(s_hook_buf);
    kb_enq_int_rp(0, &s_rp);
    kb_exit_critical();
    for (int i = 0; i < 5; i++) kb_wait_event(vb);
    kb_enter_critical();
    kb_reset_entry_int();
    kb_deq_int_rp(0, &s_rp);
    const int hooks = s_hooks, first = s_first, second = s_second;
    kb_exit_critical();
    kb_wait_event(vb);
    kb_wait_event(vb);
    kb_printf("kcalls: hook ran %d times, %d after the reset\n", hooks, s_hooks - hooks);
    kb_printf("kcalls: chain element ran %d+%d times, %d after its removal\n", first, second,
              s_first + s_second - first - second);

    const int th = kb_open_thread((unsigned)thread_main, (unsigned)&s_thread_stack[510], gp_value());
    step(1);
    kb_change_thread(th);
    step(3);
    kb_change_thread(th);
    step(5);
    kb_printf("kcalls: thread %08X steps %d%d%d%d%d, close gives %d\n", th, s_steps[0], s_steps[1], s_steps[2],
              s_steps[3], s_steps[4], kb_close_thread(th));
    kb_close_event(vb);
    return 0;
}
