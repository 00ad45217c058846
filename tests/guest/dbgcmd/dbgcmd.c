/* A frame loop for the debug server's command tests: every VBlank it reads
   port 1's pad and I_STAT, then frame_step calls frame_tick through a pointer
   (a jump-and-link-register the call watch can see), which counts the frame
   in g_counter and fills g_area with words derived from it; every 60th frame
   it prints the counter. Each change of the pad word is logged with the
   counter. g_scratch is never touched by the program, so bytes written from
   outside stay as written. */
#include "karvo_bios.h"

#define AREA_WORDS 16

volatile unsigned g_counter;
volatile unsigned g_area[AREA_WORDS];
volatile unsigned g_pad_word = 0xFFFFu; /* port 1's active-low buttons, 0xFFFF without a pad */
volatile unsigned g_istat;
volatile unsigned char g_scratch[16];
volatile unsigned g_steps;
/* Each change of the pad word: {counter, word} pairs, entry n at n % 32. */
volatile unsigned g_pad_log[64];
volatile unsigned g_pad_log_n;

static unsigned char s_pad[2][34];

__attribute__((noinline)) void frame_tick(void) {
    const unsigned n = g_counter + 1;
    g_counter = n;
    for (int i = 0; i < AREA_WORDS; i++) g_area[i] = n * 16u + (unsigned)i;
}

/* The call goes through a volatile pointer so it stays a JALR. */
static void (*volatile s_tick)(void) = frame_tick;

/* Counting after the call keeps it from becoming a tail jump. */
__attribute__((noinline)) void frame_step(void) {
    s_tick();
    g_steps++;
}

int main(void) {
    kb_enter_critical();
    kb_init_pad(s_pad[0], 34, s_pad[1], 34);
    kb_start_pad();
    const int vb = kb_open_event(KB_EV_CLASS_RCNT(3), KB_EV_SPEC_INT, KB_EV_MODE_READY, 0);
    kb_enable_event(vb);
    kb_exit_critical();
    kb_printf("dbgcmd: running\n");
    for (;;) {
        kb_wait_event(vb);
        const unsigned char* p = s_pad[0];
        const unsigned word = p[0] == 0 ? (unsigned)(p[2] | p[3] << 8) : 0xFFFFu;
        if (word != g_pad_word) {
            const unsigned n = g_pad_log_n % 32;
            g_pad_log[2 * n] = g_counter;
            g_pad_log[2 * n + 1] = word;
            g_pad_log_n++;
        }
        g_pad_word = word;
        g_istat = KB_I_STAT;
        frame_step();
        if (g_counter % 60 == 0) kb_printf("dbgcmd: counter %u\n", g_counter);
    }
}
