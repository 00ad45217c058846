/* BIOS backends: the backend and image records, the registry of up to eight
 * backends, activation, the dispatch entries psx_dispatch/psx_dispatch_call,
 * and the one runtime dispatcher (psx_bios_dispatch_run) that every backend's
 * dispatcher drives with its own table and key hook. Called by the run loop,
 * exception delivery, kernel calls, the fallback dispatcher and start-up. */
#ifndef KARVO_PSX_BIOS_BACKEND_H
#define KARVO_PSX_BIOS_BACKEND_H

#include <stdint.h>

#include "psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxKernelBody {
    uint32_t entry;      /* physical entry address */
    uint32_t body_start; /* physical, inclusive */
    uint32_t body_end;   /* physical, exclusive */
} PsxKernelBody;

typedef struct PsxKernelPatchRange {
    uint32_t start; /* physical, inclusive */
    uint32_t end;   /* physical, exclusive */
} PsxKernelPatchRange;

typedef struct PsxBiosImage {
    uint32_t kernel_bless_ram_start;  /* physical (OpenBIOS 0x500) */
    uint32_t kernel_bless_ram_end;    /* physical, exclusive (0x4BA0) */
    uint32_t kernel_bless_rom_offset; /* ROM offset of the kernel copy source (0x1E4D4) */
    uint32_t shell_entry;             /* physical; 0 = unknown */
    uint32_t deliver_event_anchor;    /* 0 = none */
    uint32_t size;                    /* ROM bytes */
    uint32_t crc32;
    uint32_t word_sum;
    const char* sha256;   /* 64 lower-case hex digits */
    const char* image_id; /* "OPENBIOS" for the built-in backend */
    uint64_t builtin;     /* non-zero: compiled into the program */
} PsxBiosImage;

typedef void (*psx_bios_dispatch_fn)(CPUState* cpu, uint32_t pc);
typedef void (*psx_bios_dispatch_call_fn)(CPUState* cpu, uint32_t pc, uint32_t return_address);

typedef struct PsxBiosBackend {
    const PsxBiosImage* image;               /* required */
    psx_bios_dispatch_fn dispatch;           /* runs from pc until the chain ends */
    psx_bios_dispatch_call_fn dispatch_call; /* runs from pc until it returns to the address */
    const PsxKernelBody* kernel_bodies;      /* sorted by entry */
    uint32_t kernel_body_count;
    const PsxKernelPatchRange* patch_ranges;
    uint32_t patch_range_count;
} PsxBiosBackend;

#define PSX_BIOS_REGISTRY_MAX 8

/* Registry and activation. */
int psx_bios_register(const PsxBiosBackend* backend);
const PsxBiosBackend* psx_bios_bundled(void);
int psx_bios_has_selectable(void);
int psx_bios_activate(const PsxBiosBackend* backend);
void psx_dispatch(CPUState* cpu, uint32_t pc);
void psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_address);

extern const PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
extern uint32_t psx_bios_registry_count;
extern const PsxBiosBackend* psx_bios_active;
extern PsxBiosImage psx_bios_image;
extern const PsxKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const PsxKernelPatchRange* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

/* Built-in registry of the generated unit (weak: absent without a BIOS unit). */
extern const PsxBiosBackend* const psx_bios_builtin_registry[];
extern const uint32_t psx_bios_builtin_registry_count;

/* Dispatcher globals. */
extern int32_t g_psx_dispatch_depth;
extern int g_psx_call_bail;
extern uint64_t g_psx_bail_first, g_psx_bail_resolved, g_psx_bail_flattened;
extern uint64_t g_dispatch_static_hits;
extern uint32_t g_debug_current_func_addr;

/* A generated backend wires its entries to the shared dispatcher, e.g.
 *   static const PsxBiosDispatcher d = {dispatch_table, 3990, psx_bios_openbios_table_key,
 *                                       0x500, 0x4BA0};
 *   void OpenBIOS_psx_dispatch(CPUState* c, uint32_t pc) { psx_bios_dispatch_run(&d, c, pc, 0); }
 *   void OpenBIOS_psx_dispatch_call(CPUState* c, uint32_t pc, uint32_t ra)
 *   { psx_bios_dispatch_run(&d, c, pc, ra); }
 * Resume rows point at small functions that preset cpu->pc to the row's
 * address and call the full function (the dispatcher clears pc first). */

/* The shared dispatcher. A backend describes its table and how a physical
 * address maps to a table key; psx_bios_dispatch_run follows the dispatcher
 * contract for every backend (generated OpenBIOS, BIOS modules, tests). */
typedef struct PsxDispatchRow {
    uint32_t phys;    /* physical table key */
    psx_native_fn fn; /* native guest function */
} PsxDispatchRow;

typedef struct PsxBiosDispatcher {
    const PsxDispatchRow* table; /* sorted by phys, ascending */
    uint32_t count;
    /* Maps a physical address to its table key; NULL = the address itself. */
    uint32_t (*table_key)(uint32_t phys);
    uint32_t bless_lo, bless_hi; /* kernel bless window, physical [lo, hi); lo == hi = none */
} PsxBiosDispatcher;

void psx_bios_dispatch_run(const PsxBiosDispatcher* d, CPUState* cpu, uint32_t pc, uint32_t stop);
/* Table lookup alone: the native function for the key, or NULL. */
psx_native_fn psx_bios_dispatch_lookup(const PsxBiosDispatcher* d, uint32_t key);
/* The built-in backend's key rule: shell copy in RAM -> ROM copy, kernel copy
 * source in ROM -> its RAM address, else unchanged. */
uint32_t psx_bios_openbios_table_key(uint32_t phys);

/* Tests only: empty the registry (seeded again on next use) and deactivate. */
void psx_bios_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
#endif
