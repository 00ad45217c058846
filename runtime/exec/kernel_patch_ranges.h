/* Kernel bless and kernel patch ranges: whether a provedeiled kernel function
 * body may still run, judged by comparing its RAM copy with the BIOS ROM
 * outside the ranges the BIOS patches at run time. Called by the BIOS and
 * fallback dispatchers, the bus (stores, boot reset), the validity guard,
 * savestates and the debugger. */
#ifndef KARVO_KERNEL_PATCH_RANGES_H
#define KARVO_KERNEL_PATCH_RANGES_H
#include <stdint.h>

#include "runtime/exec/psx_bios_backend.h"
#ifdef __cplusplus
extern "C" {
#endif

#define KBLESS_MAX_BODIES 4096u

extern int kbless_enabled;                      /* -1 until configured, then 1 or 0 */
extern uint8_t kbless_state[KBLESS_MAX_BODIES]; /* per body row: 0 unknown, 1 blessed, 2 rejected */
extern uint64_t kbless_native_hits, kbless_verifies, kbless_mismatches, kbless_invalidations;
extern uint64_t kbless_patch_skips;

int psx_kernel_bless_dispatchable(uint32_t phys);
void psx_kernel_bless_note_range(uint32_t address, uint32_t length);
/* out: bodies, blessed, rejected, native hits, verifies, invalidations,
 * patch ranges in use, patch skips */
void psx_kernel_bless_stats(uint64_t out[8]);
void psx_kernel_bless_resync_after_restore(void);
void psx_kernel_bless_reset_for_boot(void);
int psx_kernel_patch_range_ends_at(uint32_t address);
/* 1 when RAM [start, end) differs from its ROM copy outside the ranges. */
int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t count, const uint8_t* ram_base,
                         const uint8_t* rom_base, uint32_t win_ram_start, uint32_t win_rom_off,
                         uint32_t start, uint32_t end, uint64_t* skips);
int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t address);

/* Bus side: a store at a RAM offset; the boot reset inside memory_init. */
void kbless_forget_ram_offset(uint32_t offset);
void kbless_reset_for_boot(void);

#ifdef __cplusplus
}
#endif
#endif
