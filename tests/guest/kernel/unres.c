/* Unresolved exceptions go through A(40h): the program puts its own
   function in the A table, runs a misaligned load and a misaligned store
   (copied to RAM outside its text, so the interpreter runs them and raises
   the address errors both ways), and its function sees each exception in
   the current TCB, steps over the faulting word and returns. The kernel
   also delivers the exception event F0000010h/1000h. */
#include "kstubs.h"

static volatile int s_seen, s_events;
static volatile u32 s_code[2], s_epc_ok[2];
static u32 s_ram_code[8];

static void on_unresolved(void) {
    volatile u32* t = CUR_TCB();
    if (s_seen < 2) {
        s_code[s_seen] = (t[0x98 / 4] >> 2) & 31;
        s_epc_ok[s_seen] = t[0x88 / 4] == (u32)&s_ram_code[s_seen];
    }
    s_seen++;
    t[0x88 / 4] += 4;
}
static void on_event(void) {
    s_events++;
}

int main(void) {
    /* lw v0, 1(a0) / sw a1, 2(a0) / jr ra / nop */
    s_ram_code[0] = 0x8C820001u;
    s_ram_code[1] = 0xAC850002u;
    s_ram_code[2] = 0x03E00008u;
    s_ram_code[3] = 0;
    kb_flush_cache();
    kb_enter_critical();
    const int ev = kb_open_event(0xF0000010u, 0x1000, KB_EV_MODE_CALLBACK, on_event);
    kb_enable_event(ev);
    const u32 old = LOW(0x200 + 0x40 * 4);
    LOW(0x200 + 0x40 * 4) = (u32)on_unresolved;
    static u32 s_data[4];
    ((void (*)(u32*, u32))s_ram_code)(s_data, 7);
    LOW(0x200 + 0x40 * 4) = old;
    kb_close_event(ev);
    kb_exit_critical();
    kb_printf("unres: A(40h) ran %d times: codes %d %d, at the faulting words %d %d, events %d\n", s_seen, s_code[0],
              s_code[1], s_epc_ok[0], s_epc_ok[1], s_events);
    return 0;
}
