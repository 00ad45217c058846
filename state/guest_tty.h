/* Guest TTY: characters the guest prints (the BIOS console port), kept in a
 * ring and echoed to stderr as "tty: " lines. Written by the I/O dispatch,
 * read by the debug server. */
#ifndef KARVO_GUEST_TTY_H
#define KARVO_GUEST_TTY_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
void psx_guest_tty_putchar(int c);
uint64_t psx_guest_tty_snapshot(uint8_t* out, uint64_t max, uint64_t* total);
void psx_guest_tty_reset(void);
#ifdef __cplusplus
}
#endif
#endif
