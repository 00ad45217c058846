/* Main RAM geometry: the active size (2 MiB or 8 MiB) and its address mask.
 * The 8 MiB request is recorded by start-up and the mod runtime before
 * memory_init, which applies it once; the size is fixed for the run. */
#ifndef PSX_RAM_GEOMETRY_H
#define PSX_RAM_GEOMETRY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_RAM_BUFFER_BYTES 0x800000u /* the RAM buffer is always 8 MiB */

extern uint32_t g_psx_ram_size; /* 0x200000 or 0x800000 bytes */
extern uint32_t g_psx_ram_mask; /* 0x1FFFFF or 0x7FFFFF */

int psx_ram_8mb_active(void);           /* 1 when the active size is above 2 MiB */
int psx_mod_set_main_ram_8mb(int flag); /* records the request; returns 1 */
void psx_ram_reset_size_request(void);  /* clears the request */
void psx_ram_apply_size_request(void);  /* size and mask from the request */

#ifdef __cplusplus
}
#endif
#endif
