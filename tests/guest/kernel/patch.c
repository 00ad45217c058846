/* Kernel patches after B(56h)/B(57h) (patch_seq.S): a known patch leaves
   the kernel's code as it was, gets its effect and the program goes on
   right after it; an unknown one that would write into kernel code stops
   the program with one line naming where it is. */
#include "kstubs.h"

int patch_copy_70(void), patch_pad_enable(void), patch_lightgun_on(void), patch_lightgun_off(void);
int patch_no_ack(void), patch_card_info(void), patch_unknown(void);
extern char patch_unknown_at[];

void (*pad_enable_set)(void), (*pad_enable_clear)(void);
static volatile int s_gun, s_called, s_irq0_seen;

void lightgun_proc(void) {
    s_gun++;
}
void card_info_called(void) {
    s_called++;
}

typedef struct Rp {
    struct Rp* next;
    u32 (*second)(u32);
    u32 (*first)(void);
    u32 unused;
} Rp;
/* Last in the chains: sees VBlank only when nobody acknowledged it. */
static u32 late_first(void) {
    if (!(KB_I_STAT & KB_I_MASK & 1)) return 0;
    s_irq0_seen++;
    KB_I_STAT = ~1u;
    return 0;
}
static Rp s_late = {0, 0, late_first, 0};

static int kernel_code(u32 f) {
    return (f >= 0x80000500u && f < 0x8000DF80u) || (f >= 0xBFC00000u && f < 0xBFC80000u);
}

static void frames(int vb, int n) {
    for (int i = 0; i < n; i++) kb_wait_event(vb);
}

int main(void) {
    u32* c0 = (u32*)kx_b(0x56, 0, 0, 0, 0);
    u32* b0 = (u32*)kx_b(0x57, 0, 0, 0, 0);
    volatile u32* exc = (volatile u32*)c0[6];
    u32 before[4];
    for (int i = 0; i < 4; i++) before[i] = exc[0x70 / 4 + i];
    const u32 r = (u32)patch_copy_70();
    int same = 1;
    for (int i = 0; i < 4; i++) same &= exc[0x70 / 4 + i] == before[i];
    kb_printf("patch: copy to C(06h)+70h: kernel unchanged %d, resumed after it %d\n", same, r == (u32)c0);

    const u32 b5b = b0[0x5B], w594 = ((volatile u32*)b5b)[0x594 / 4];
    patch_pad_enable();
    kb_printf("patch: pad enable functions in the kernel %d %d, B(5Bh)+594h unchanged %d\n",
              kernel_code((u32)pad_enable_set), kernel_code((u32)pad_enable_clear),
              ((volatile u32*)b5b)[0x594 / 4] == w594);
    pad_enable_clear();
    pad_enable_set();

    kb_enter_critical();
    const int vb = kb_open_event(KB_EV_CLASS_RCNT(3), KB_EV_SPEC_INT, KB_EV_MODE_READY, 0);
    kb_enable_event(vb);
    kb_enable_timer_irq(3);
    kb_enq_int_rp(3, &s_late);
    patch_lightgun_on();
    kb_exit_critical();
    frames(vb, 3);
    kb_enter_critical();
    const int gun = s_gun, seen = s_irq0_seen;
    patch_lightgun_off();
    patch_no_ack();
    kb_exit_critical();
    frames(vb, 3);
    kb_enter_critical();
    kb_printf("patch: lightgun proc ran %d times, %d after its removal\n", gun >= 3, s_gun - gun);
    kb_printf("patch: VBlank left unacknowledged for the last element: %d before, %d after\n", seen, s_irq0_seen >= 3);
    kb_change_clear_pad(1);
    kb_deq_int_rp(3, &s_late);
    kb_close_event(vb);
    kb_exit_critical();

    patch_card_info();
    kb_printf("patch: card_info's call made %d time\n", s_called);
    kb_printf("patch: unknown patch at %08X next\n", (u32)patch_unknown_at);
    patch_unknown();
    kb_printf("patch: not reached\n");
    return 0;
}
