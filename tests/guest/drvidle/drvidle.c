/* The drive as the boot leaves it to the program: no drive interrupt is
 * pending or comes while the program waits (a drive still reading would
 * announce a sector every 6.7 ms), and the status says paused, motor on. */
#include "../support/karvo_bios.h"

KB_STUB(0xA0, 0xA6, di_get_status)
int di_get_status(void);

#define CD_IDX (*(volatile unsigned char*)0xBF801800u)
#define CD_R3 (*(volatile unsigned char*)0xBF801803u)

static int drive_flags(void) {
    CD_IDX = 1;
    return CD_R3 & 7;
}

int main(void) {
    kb_enter_critical(); /* the flags are looked at directly, not taken by a handler */
    int at_start = drive_flags();
    for (volatile unsigned i = 0; i < 150000u; i++) {} /* over 50 ms */
    int later = drive_flags();
    kb_exit_critical();
    kb_printf("drive: interrupt flags at the start %d, after 50 ms %d\n", at_start, later);
    kb_printf("drive: CdGetStatus gives %02x\n", di_get_status());
    return 0;
}
