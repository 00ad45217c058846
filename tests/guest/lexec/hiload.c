/* Linked at 0x80100000: its BSS must be zero although the program that
 * started it filled that memory, its sp and gp are the ones the kernel
 * gives, and the registers it found at entry are printed. */
#include "../support/karvo_bios.h"

extern unsigned entry_regs[34];
extern char __bss_start[], _end[], _gp[];
volatile unsigned char hiload_bss[4096];

int main(void) {
    unsigned nonzero = 0;
    for (const char* p = __bss_start; p < _end; p++)
        if (*p) nonzero++;
    kb_printf("hiload: at %08x, bss %x bytes, %u not zero, %u\n", (unsigned)main, (unsigned)(_end - __bss_start),
              nonzero, (unsigned)sizeof hiload_bss);
    kb_printf("hiload: gp %s, sp %08x, a0 %x a1 %x\n", entry_regs[28] == (unsigned)_gp ? "from the header" : "wrong",
              entry_regs[29], entry_regs[4], entry_regs[5]);
    for (int r = 1; r < 34; r += 8) {
        unsigned row[8];
        for (int i = 0; i < 8; i++) row[i] = r + i < 34 ? entry_regs[r + i] : 0;
        kb_printf("hiload: r%d %08x %08x %08x %08x %08x %08x %08x %08x\n", r, row[0], row[1], row[2], row[3], row[4],
                  row[5], row[6], row[7]);
    }
    return 0;
}
