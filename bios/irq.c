/* Exceptions and interrupts: the four priority chains (ExCB at the Table of
 * Tables' 0x100), the kernel's own chain elements (SYSCALL at 0, root
 * counters and VBlank at 1, pads at 2, the default handler at 3), the exit
 * taken after the chains (ResetEntryInt/HookEntryInt), unresolved
 * exceptions through A(40h), and the root counter functions. */
#include "kernel.h"

#define RCNT(t, r) IO32(0xBF801100u + (t) * 0x10 + (r))
#define A0_TABLE ((KFn*)0x80000200u)
#define CHAINS_MARK 0x4B524E4Cu /* in prio 0's unused ExCB word: defaults are in */

typedef struct IntRp {
    struct IntRp* next;
    uint32_t (*second)(uint32_t); /* runs when first() gave non-zero */
    uint32_t (*first)(void);
    uint32_t unused;
} IntRp;

extern uint8_t k_exc_stack[2048];

static uint8_t s_clear_rcnt[4] = {1, 1, 1, 0}; /* timers 0-2 ack and leave; VBlank goes on to the pads */
static uint8_t s_clear_pad = 1;
static uint16_t s_auto_ack; /* SetIrqAutoAck bits, IRQ0-10 */
static uint32_t s_default_exit[12];
static uint32_t* s_exit = s_default_exit;
void (*k_exc_hook)(void); /* called first on every exception (installed by patch.c) */

static IntRp** chain_heads(void) {
    return (IntRp**)LOW32(0x100);
}
static uint32_t pending(void) {
    return I_STAT & I_MASK;
}

static int s_syscall_done;

/* ---- the kernel's chain elements ---- */
static uint32_t syscall_first(void) {
    Tcb* t = *(Tcb**)LOW32(0x108);
    return ((t->cause >> 2) & 31) == 8;
}
/* SYS(01h)-(03h) normally never arrive here: the runtime completes them. */
static uint32_t syscall_second(uint32_t v) {
    (void)v;
    Tcb* t = *(Tcb**)LOW32(0x108);
    uint32_t fn = t->reg[4];
    t->epc += 4;
    if (fn == 1) {
        t->reg[2] = (t->sr & 0x404) == 0x404;
        t->sr &= ~0x404u;
    } else if (fn == 2) {
        t->sr |= 0x404;
    } else if (fn == 3) {
        Tcb* to = (Tcb*)t->reg[5];
        uint32_t i = (uint32_t)((uint8_t*)to - (uint8_t*)tcb_table()) / sizeof(Tcb);
        t->reg[2] = 1;
        if (i < tcb_count() && &tcb_table()[i] == to && to->status == 0x4000) *(Tcb**)LOW32(0x108) = to;
    } else if (fn != 0) {
        k_deliver_event(0xF0000010u, 0x4000);
    }
    /* Left by a plain return through the exception entry, not from inside
     * the chain walk: a syscall may be served by a nested dispatch. */
    s_syscall_done = 1;
    return 0;
}

static uint32_t rcnt_first(void) {
    return pending() & 0x71;
}
/* VBlank first, then counters 2, 1, 0; with the clear flag set the IRQ is
 * acknowledged and the exception left at once. */
static uint32_t rcnt_second(uint32_t p) {
    int leave = 0, kept = 0;
    for (int t = 3; t >= 0; t--) {
        uint32_t bit = t == 3 ? 1u : 1u << (4 + t);
        if (!(p & bit)) continue;
        k_deliver_event(0xF2000000u + (uint32_t)t, 2);
        if (s_clear_rcnt[t]) {
            I_STAT = ~bit;
            leave = 1;
        } else {
            kept = 1;
        }
    }
    /* Leaving while a delivered IRQ is still pending would deliver its
     * event again at the next entry, before its own handler acknowledges it. */
    if (leave && !kept) k_return_from_exception();
    return 0;
}

static uint32_t pad_first(void) {
    return pending() & 1;
}
static uint32_t pad_second(uint32_t v) {
    (void)v;
    pad_vblank();
    if (s_clear_pad) I_STAT = ~1u;
    return 0;
}

/* Class per IRQ: IRQ6 shares F0000006h with IRQ5, IRQ7 is F0000008h,
 * IRQ8 F000000Bh, IRQ9 F0000009h, IRQ10 F000000Ah. */
static const uint8_t k_defint_class[11] = {1, 2, 3, 4, 5, 6, 6, 8, 0x0B, 9, 0x0A};
static uint32_t defint_first(void) {
    return pending() & 0x7FF;
}
static uint32_t defint_second(uint32_t p) {
    for (int n = 0; n <= 10; n++) {
        if (!(p & (1u << n))) continue;
        k_deliver_event(0xF0000000u | k_defint_class[n], 0x1000);
        if (s_auto_ack & (1u << n)) I_STAT = ~(1u << n);
    }
    return 0;
}

static IntRp s_rp_syscall = {0, syscall_second, syscall_first, 0};
static IntRp s_rp_rcnt = {0, rcnt_second, rcnt_first, 0};
static IntRp s_rp_pad = {0, pad_second, pad_first, 0};
static IntRp s_rp_defint = {0, defint_second, defint_first, 0};

/* ---- the chains ---- */
static int valid_element(IntRp* e) {
    return e && !((uint32_t)e & 3) && k_guest_span(e, sizeof(IntRp));
}

static void chains_ready(void);

/* C(02h): the new element goes first in its chain. */
static int k_enq_int(int prio, IntRp* e) {
    chains_ready();
    if (prio < 0 || prio > 3 || !valid_element(e)) return 0;
    IntRp** head = &chain_heads()[prio * 2];
    e->next = *head;
    *head = e;
    return 0;
}
/* C(03h): like the original, only the chain's first element can be taken
 * out; anything else is left alone (the original acted on garbage). */
static int k_deq_int(int prio, IntRp* e) {
    if (prio < 0 || prio > 3 || !chain_heads()) return 0;
    IntRp** head = &chain_heads()[prio * 2];
    if (*head && *head == e) *head = e->next;
    return 0;
}

/* C(00h), C(01h), C(0Ch). */
static void k_enq_rcnt_vblank(int prio) {
    s_rp_rcnt.next = 0;
    k_enq_int(prio, &s_rp_rcnt);
}
static void k_enq_syscall(int prio) {
    s_rp_syscall.next = 0;
    k_enq_int(prio, &s_rp_syscall);
}
static void k_init_def_int(int prio) {
    s_rp_defint.next = 0;
    k_enq_int(prio, &s_rp_defint);
}

/* SetConf builds new, empty chains; the kernel's elements go back in first. */
static void chains_ready(void) {
    IntRp** heads = chain_heads();
    if (!heads || (uint32_t)heads[1] == CHAINS_MARK) return;
    heads[1] = (IntRp*)CHAINS_MARK;
    k_enq_syscall(0);
    k_enq_rcnt_vblank(1);
    s_rp_pad.next = 0;
    k_enq_int(2, &s_rp_pad);
    k_init_def_int(3);
}
void k_irq_defaults(void) {
    chains_ready();
}

/* ---- the exception handler (called from k_exc_entry) ---- */
void k_exception(Tcb* tcb) {
    chains_ready();
    if (k_exc_hook) k_exc_hook();
    uint32_t code = (tcb->cause >> 2) & 31;
    if (code != 0 && code != 8) {
        k_deliver_event(0xF0000010u, 0x1000);
        ((void (*)(void))A0_TABLE[0x40])();
        k_return_from_exception(); /* a replacement that returns resumes the TCB */
    }
    s_syscall_done = 0;
    for (int prio = 0; prio < 4 && chain_heads(); prio++)
        for (IntRp* e = chain_heads()[prio * 2]; e; e = e->next) {
            uint32_t r = e->first ? e->first() : 0;
            if (r && e->second) e->second(r);
            if (s_syscall_done) return;
        }
    k_longjmp(s_exit, 1);
}

/* A(40h): the default ends the program with one line. */
K_COLD static void k_unresolved_exception(void) {
    Tcb* t = *(Tcb**)LOW32(0x108);
    k_printf("karvo bios: unresolved exception %d at %08X (cause %08X)\n", (int)((t->cause >> 2) & 31), t->epc,
             t->cause);
    static volatile uint32_t s_never;
    for (;;) k_wait_while(&s_never, 0xFFFFFFFFu, 0);
}

/* B(18h): the default exit returns from the exception on the kernel stack. */
static uint32_t* k_reset_entry_int(void) {
    k_memset(s_default_exit, 0, sizeof s_default_exit);
    s_default_exit[0] = (uint32_t)k_return_from_exception;
    s_default_exit[1] = (uint32_t)(k_exc_stack + sizeof k_exc_stack - 4);
    s_exit = s_default_exit;
    return s_default_exit;
}
/* B(19h): ra, sp, fp, s0-s7, gp as setjmp stores them; entered with v0 = 1. */
static void k_hook_entry_int(uint32_t* buf) {
    if (!buf || ((uint32_t)buf & 3) || !k_guest_span(buf, 48)) return;
    s_exit = buf;
}

/* A counter number as the calls take it: 0-3, or the event class of the
 * counter (F2000000h-F2000003h), which programs built with the console's
 * libraries pass; anything else is passed on unchanged to be refused. */
static int rcnt_no(int t) {
    return ((uint32_t)t & ~3u) == 0xF2000000u ? (int)((uint32_t)t & 3) : t;
}

static int k_change_clear_rcnt(int t, int flag) {
    t = rcnt_no(t);
    if (t < 0 || t > 3) return 0;
    int old = s_clear_rcnt[t];
    s_clear_rcnt[t] = flag != 0;
    return old;
}
void k_change_clear_pad(int flag) {
    s_clear_pad = flag != 0;
}
static int k_set_irq_auto_ack(int irq, int flag) {
    if (irq < 0 || irq > 10) return 0;
    int old = (s_auto_ack >> irq) & 1;
    if (flag)
        s_auto_ack |= 1u << irq;
    else
        s_auto_ack &= ~(1u << irq);
    return old;
}

/* C(07h): the vector stub at 0x80, and its copy at 0 (the garbage area). */
K_COLD static void k_install_exception_handlers(void) {
    uint32_t a = (uint32_t)k_exc_entry;
    uint32_t w[4] = {0x3C1A0000u | ((a + 0x8000u) >> 16), 0x275A0000u | (a & 0xFFFF), 0x03400008u, 0};
    for (int i = 0; i < 4; i++) LOW32(0x80 + i * 4) = LOW32(i * 4) = w[i];
}

int k_enter_critical(void) {
    return k_syscall(1, 0);
}

/* ---- root counters ---- */
static int k_init_timer(int t, uint32_t reload, uint32_t flags) {
    t = rcnt_no(t);
    if (t < 0 || t > 2) return 0;
    uint32_t mode = flags & 0x10 ? 0x49 : 0x48;
    if (!(flags & 1)) mode |= 0x100;
    if (flags & 0x1000) mode |= 0x10;
    RCNT(t, 4) = 0;
    RCNT(t, 8) = reload & 0xFFFF;
    RCNT(t, 4) = mode;
    return 1;
}
static uint32_t k_get_timer(int t) {
    t = rcnt_no(t);
    return t >= 0 && t <= 2 ? RCNT(t, 0) & 0xFFFF : 0;
}
/* t = 3 is VBlank: its bit is set, the answer is 0 as in the original. */
static int k_enable_timer_irq(int t) {
    t = rcnt_no(t);
    if (t == 3) I_MASK |= 1;
    if (t < 0 || t > 2) return 0;
    I_MASK |= 1u << (4 + t);
    return 1;
}
static int k_disable_timer_irq(int t) {
    t = rcnt_no(t);
    if (t >= 0 && t <= 2) I_MASK &= ~(1u << (4 + t));
    if (t == 3) I_MASK &= ~1u;
    return 1;
}
static int k_restart_timer(int t) {
    t = rcnt_no(t);
    if (t < 0 || t > 2) return 0;
    RCNT(t, 0) = 0;
    return 1;
}

K_COLD void k_install_irq(KFn* a0, KFn* b0, KFn* c0) {
    k_reset_entry_int();
    a0[0x40] = F(k_unresolved_exception);
    b0[0x02] = F(k_init_timer); b0[0x03] = F(k_get_timer); b0[0x04] = F(k_enable_timer_irq);
    b0[0x05] = F(k_disable_timer_irq); b0[0x06] = F(k_restart_timer); b0[0x17] = F(k_return_from_exception);
    b0[0x18] = F(k_reset_entry_int); b0[0x19] = F(k_hook_entry_int); b0[0x5B] = F(k_change_clear_pad);
    c0[0x00] = F(k_enq_rcnt_vblank); c0[0x01] = F(k_enq_syscall); c0[0x02] = F(k_enq_int);
    c0[0x03] = F(k_deq_int); c0[0x06] = F(k_exc_entry); c0[0x07] = F(k_install_exception_handlers);
    c0[0x0A] = F(k_change_clear_rcnt); c0[0x0C] = F(k_init_def_int); c0[0x0D] = F(k_set_irq_auto_ack);
    k_install_patch(a0, b0, c0);
}
