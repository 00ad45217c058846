/* Starts a second program with LoadExec: fills the memory its BSS will
 * use, starts it, and when the kernel starts this boot program again
 * afterwards (the marker in the scratchpad says so), ends. */
#include "../support/karvo_bios.h"

#define MARK (*(volatile unsigned*)0x1F800000u)

int main(void) {
    if (MARK == 0x4C455843u) {
        MARK = 0;
        kb_printf("lexec: started again after the second program\n");
        return 0;
    }
    for (volatile unsigned* p = (unsigned*)0x80100000u; p < (unsigned*)0x80140000u; p++) *p = 0xA5A5A5A5u;
    MARK = 0x4C455843u;
    kb_printf("lexec: starting HILOAD.EXE\n");
    register int r __asm__("v0");
    __asm__ volatile(
        "move $a0, %1\n\t"
        "li $a1, 0x801FFF00\n\t"
        "move $a2, $zero\n\t"
        "li $t2, 0xA0\n\t"
        "li $t1, 0x51\n\t"
        "jalr $t2\n\t"
        "nop\n\t"
        : "=r"(r)
        : "r"("cdrom:\\hiload.exe")
        : "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "ra", "memory");
    kb_printf("lexec: LoadExec returned %d\n", r);
    return 1;
}
