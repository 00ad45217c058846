/* Interrupt chain and exit cases: the order the chains run in, the second
   function getting the first one's answer, SysDeqIntRP taking out only a
   chain's first element, an element leaving through ReturnFromException,
   the hook given to HookEntryInt, and the flag and table functions. */
#include "kstubs.h"

/* The kernel links an element into a chain through next, so the element must stay in memory until
   it is dequeued, which the static ones below do. first is called without an argument and its
   nonzero answer is handed to second: first_d answers 55h and second_d records that word. */
typedef struct Rp {
    struct Rp* next;
    u32 (*second)(u32);
    u32 (*first)(void);
    u32 unused;
} Rp;

static volatile char s_order[16];
static volatile int s_norder, s_second_got, s_nf, s_late, s_hooks, s_hook_v0;
static unsigned s_hook_buf[12];
static unsigned s_hook_stack[256];

/* The bound of 15 keeps the last byte of s_order 0, so the text stays terminated however many
   interrupts arrive. */
static void mark(char c) {
    if (s_norder < 15) s_order[s_norder++] = c;
}
static u32 first_a(void) { mark('A'); return 0; }
static u32 first_b(void) { mark('B'); return 0; }
static u32 first_c(void) { mark('C'); return 0; }
static u32 first_d(void) { return 0x55; }
static u32 second_d(u32 v) { s_second_got = (int)v; return 0; }
/* Adds 1 plus the argument, so a call with 0 counts as one and another argument shows up in the
   total. */
static u32 second_nf(u32 v) { s_nf += 1 + (int)v; return 0; }
/* Nonzero only while VBlank is both pending and enabled, so second_e does not act on other
   interrupts. */
static u32 first_e(void) { return KB_I_STAT & KB_I_MASK & 1; }
/* Does the kernel's VBlank work itself and leaves at once. */
static u32 second_e(u32 v) {
    (void)v;
    /* Nothing behind this element runs once it leaves the exception, so the event that frames
       waits for has to be delivered here. */
    kb_deliver_event(KB_EV_CLASS_RCNT(3), KB_EV_SPEC_INT);
    /* Writing a 0 bit acknowledges that interrupt and a 1 bit leaves it alone. Without this VBlank
       would still be pending and the exception would be taken again at once. */
    KB_I_STAT = ~1u;
    kb_return_from_exception();
    return 0;
}
static u32 first_late(void) { s_late++; return 0; }

static Rp s_a = {0, 0, first_a, 0}, s_b = {0, 0, first_b, 0}, s_c = {0, 0, first_c, 0};
static Rp s_d = {0, second_d, first_d, 0}, s_e = {0, second_e, first_e, 0};
static Rp s_late_rp = {0, 0, first_late, 0}, s_nofirst = {0, second_nf, 0, 0};

/* Entered with v0 = 1, on its own stack; leaves the exception. */
void on_hook_c(void) {
    s_hooks++;
    kb_return_from_exception();
}
/* Stores v0 before any C code can overwrite it. The jump sets no return address, as on_hook_c
   leaves through the kernel and does not come back. */
__asm__(".set push\n.set noreorder\n.globl on_hook\non_hook:\n"
        "  lui $t0, %hi(s_hook_v0)\n  sw $v0, %lo(s_hook_v0)($t0)\n"
        "  j on_hook_c\n  nop\n.set pop\n");
void on_hook(void);

static unsigned gp_value(void) {
    unsigned gp;
    __asm__ volatile("move %0, $gp" : "=r"(gp));
    return gp;
}

/* Needs interrupts on and vb enabled, since each wait lasts until a VBlank makes the event ready. */
static void frames(int vb, int n) {
    for (int i = 0; i < n; i++) kb_wait_event(vb);
}

int main(void) {
    kb_enter_critical();
    const int vb = kb_open_event(KB_EV_CLASS_RCNT(3), KB_EV_SPEC_INT, KB_EV_MODE_READY, 0);
    kb_enable_event(vb);
    kb_enable_timer_irq(3);

    kb_enq_int_rp(0, &s_a);
    kb_enq_int_rp(3, &s_b);
    kb_enq_int_rp(0, &s_c);
    kb_exit_critical();
    frames(vb, 1);
    kb_enter_critical();
    /* Cuts the text after three marks, one for each of the three elements, even if a further
       interrupt has added more. */
    s_order[3] = 0;
    kb_printf("chains: one interrupt runs %s\n", (const char*)s_order);
    /* s_c was put in front of s_a in chain 0, so s_a is not the first element here. The next
       interrupt should mark C then A; had s_a gone, it would be C then B. */
    kb_deq_int_rp(0, &s_a);
    s_norder = 0;
    kb_exit_critical();
    frames(vb, 1);
    kb_enter_critical();
    kb_printf("chains: dequeuing the second element leaves it: %c%c\n", s_order[0], s_order[1]);
    /* Front element first: s_a can only be taken out once s_c is gone. */
    kb_deq_int_rp(0, &s_c);
    kb_deq_int_rp(0, &s_a);
    kb_deq_int_rp(3, &s_b);
    s_norder = 0;
    kb_enq_int_rp(3, &s_d);
    kb_enq_int_rp(3, &s_nofirst);
    kb_exit_critical();
    frames(vb, 2);
    kb_enter_critical();
    kb_printf("chains: after dequeuing in order %d marks, second got %X, %d without a first\n", s_norder,
              s_second_got, s_nf);
    /* Reverse order of enqueuing, because s_nofirst went in ahead of s_d. */
    kb_deq_int_rp(3, &s_nofirst);
    kb_deq_int_rp(3, &s_d);

    /* The buffer has the layout of a saved register set: word 0 is the address to go to, word 1
       the stack pointer, word 11 gp. The words between stay 0. The stack grows down from element
       254, 8 bytes below the array's end. */
    s_hook_buf[0] = (unsigned)on_hook;
    s_hook_buf[1] = (unsigned)&s_hook_stack[254];
    s_hook_buf[11] = gp_value();
    kb_hook_entry_int(s_hook_buf);
    kb_exit_critical();
    frames(vb, 3);
    kb_enter_critical();
    kb_printf("chains: hook ran %d times, entered with v0 %d\n", s_hooks, s_hook_v0);
    kb_enq_int_rp(3, &s_late_rp);
    kb_enq_int_rp(0, &s_e);
    /* Taken with interrupts off, so the difference printed later counts only hooks run while s_e
       was in the chain. */
    const int hooks = s_hooks;
    kb_exit_critical();
    frames(vb, 3);
    kb_enter_critical();
    kb_printf("chains: an element leaving the exception skips %d later elements and %d hooks\n", s_late,
              s_hooks - hooks);
    kb_deq_int_rp(0, &s_e);
    kb_deq_int_rp(3, &s_late_rp);
    /* This call also puts the default exit back, so it must come before the count from h2. Its
       answer is read with the layout of s_hook_buf, word 0 the address and word 11 gp. */
    u32* def = (u32*)kx_b(0x18, 0, 0, 0, 0);
    u32* b0 = (u32*)kx_b(0x57, 0, 0, 0, 0);
    u32* c0 = (u32*)kx_b(0x56, 0, 0, 0, 0);
    kb_printf("chains: the default exit goes to ReturnFromException %d, its gp %X\n", def[0] == b0[0x17], def[11]);
    const int h2 = s_hooks;
    kb_exit_critical();
    frames(vb, 2);
    kb_enter_critical();
    kb_printf("chains: after ResetEntryInt the hook ran %d times\n", s_hooks - h2);

    /* Joins the two instruction halves at the vector into one address. The low half is signed:
       8001h and FFF0h would give 80010000h - 10h = 8000FFF0h. */
    const u32 stub = ((LOW(0x80) & 0xFFFF) << 16) + (u32)(short)(LOW(0x84) & 0xFFFF);
    kb_printf("chains: C(06h) is the vector's handler %d\n", c0[6] == stub);
    /* Spoils the first word at address 0, so that the comparison can only hold if the call really
       copies the vector. */
    LOW(0) = 3;
    kx_c(0x07, 0, 0, 0, 0);
    kb_printf("chains: InstallExceptionHandlers copies the vector to 0: %d\n",
              LOW(0) == LOW(0x80) && LOW(4) == LOW(0x84) && LOW(8) == LOW(0x88) && LOW(0xC) == LOW(0x8C));
    /* The initializers run in order, so r1 shows the flag the first call left for counter 0, and
       the second call sets it to 1. */
    const int r0 = kb_change_clear_rcnt(0, 0), r1 = kb_change_clear_rcnt(0, 1), r3 = kb_change_clear_rcnt(3, 0),
              r4 = kb_change_clear_rcnt(4, 1);
    kb_printf("chains: ChangeClearRCnt gives %d %d %d %d\n", r0, r1, r3, r4);
    /* The second call on interrupt 2 answers with what the first one set. 11 lies just past the
       interrupt bits 0 to 10. */
    const int a0 = kx_c(0x0D, 2, 1, 0, 0), a1 = kx_c(0x0D, 2, 0, 0, 0), a2 = kx_c(0x0D, 11, 1, 0, 0);
    kb_printf("chains: SetIrqAutoAck gives %d %d %d\n", a0, a1, a2);
    kb_printf("chains: init_timer %d %d, get_timer %d, restart %d %d\n", kb_init_timer(1, 100, 0), kb_init_timer(3, 1, 0),
              kb_get_timer(7), kx_b(0x06, 0, 0, 0, 0), kx_b(0x06, 3, 0, 0, 0));
    kb_printf("chains: enable_timer_irq %d %d %d, disable_timer_irq %d %d\n", kb_enable_timer_irq(1),
              kb_enable_timer_irq(3), kb_enable_timer_irq(5), kb_disable_timer_irq(1), kb_disable_timer_irq(9));
    kb_close_event(vb);
    kb_exit_critical();
    return 0;
}
