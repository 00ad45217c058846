/* A stand-in game for the mod runtime: prints a RAM marker that a mod plan
   patches when the BIOS enters the program, the first line of MOD.TXT as the
   kernel's file calls read it (a disc patch changes it), calls a function
   that a plugin may skip, then puts the marker back to its shipped value and
   prints it once per VBlank for a while, so a state load shows whether the
   plan's write is applied again. */
#include "karvo_bios.h"

#define TICKS 90

static char s_text[2048 + 1];
volatile unsigned s_marker = 0x11223344u;

__attribute__((noinline)) int modrun_skippable(int x) {
    kb_printf("modrun: skippable ran\n");
    return x + 1;
}

int main(void) {
    kb_printf("modrun: marker %08X at %08X\n", s_marker, (unsigned)&s_marker);
    kb_printf("modrun: skippable at %08X\n", (unsigned)&modrun_skippable);
    const int fd = kb_open("cdrom:\\MOD.TXT;1", 1);
    const int n = fd >= 0 ? kb_read(fd, s_text, 2048) : -1;
    if (fd >= 0) kb_close(fd);
    s_text[n > 0 ? n : 0] = 0;
    for (char* p = s_text; *p; p++)
        if (*p == '\n') *p = 0;
    kb_printf("modrun: text %s\n", s_text);
    modrun_skippable(1);
    kb_printf("modrun: after skippable\n");
    s_marker = 0x11223344u;

    kb_enter_critical();
    const int ev = kb_open_event(KB_EV_CLASS_RCNT(3), KB_EV_SPEC_INT, KB_EV_MODE_READY, 0);
    kb_enable_event(ev);
    kb_enable_timer_irq(3);
    kb_exit_critical();
    for (int i = 0; i < TICKS; i++) {
        kb_wait_event(ev);
        kb_printf("modrun: tick %d marker %08X\n", i, s_marker);
    }
    kb_disable_event(ev);
    kb_close_event(ev);
    kb_printf("modrun: done\n");
    return 0;
}
