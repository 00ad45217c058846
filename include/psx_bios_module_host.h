/* The interface between the runtime and a BIOS module library: the host
 * table the loader fills before it calls the module's init, and the four
 * exports a module must have. A module's dispatcher reaches the runtime only
 * through this table and the overlay callback table, so the layout is pinned
 * below (176 bytes, pointers 8 bytes) and never changes within one ABI.
 * Shared by the runtime and generated modules; plain C. */
#ifndef PSX_BIOS_MODULE_HOST_H
#define PSX_BIOS_MODULE_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "psx_cpu_state.h"
#include "psx_overlay_callbacks.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_BIOS_MODULE_ABI 1u
#define PSX_BIOS_MODULE_CODEGEN_HASH 0x0BEA7895u
#define PSX_BIOS_MODULE_HOST_TABLE_SIZE 176u

struct PsxBiosBackend;

typedef struct BiosModuleHostTable {
    uint32_t size; /* PSX_BIOS_MODULE_HOST_TABLE_SIZE */
    uint32_t zero;
    void (*psx_arith_overflow)(CPUState* cpu);
    void (*psx_break)(CPUState* cpu, uint32_t code, uint32_t pc);
    void (*psx_unaligned_access)(CPUState* cpu, uint32_t address, uint32_t pc);
    void (*psx_rfe_escape_check)(CPUState* cpu);
    int (*dirty_ram_dispatch)(CPUState* cpu, uint32_t pc, uint32_t stop);
    int (*dirty_ram_is_dirty)(uint32_t address);
    int (*dirty_ram_text_native_ok)(uint32_t phys);
    int (*psx_kernel_bless_dispatchable)(uint32_t phys);
    int (*psx_game_address_in_text)(uint32_t pc);
    int (*fntrace_is_game_started)(void);
    void (*fntrace_record)(CPUState* cpu, uint32_t pc);
    void (*debug_server_trace_dispatch)(uint32_t phys);
    void (*debug_server_log_probe)(uint32_t pc, uint32_t value);
    void (*psx_segment_miss_record_kind)(uint32_t address, uint32_t home, uint32_t ra, uint32_t sp,
                                         uint32_t frame, uint32_t kind);
    int (**g_psx_bios_hle_hook)(CPUState* cpu, uint32_t phys);
    int32_t* g_psx_dispatch_depth;
    uint64_t* g_dispatch_static_hits;
    uint32_t* g_debug_current_func_addr;
    uint64_t* g_psx_bail_flattened;
    uint32_t* g_psx_ram_mask;
    uint64_t* s_frame_count;
} BiosModuleHostTable;

#if defined(__cplusplus)
static_assert(sizeof(void*) == 8, "the module interface is 64-bit");
static_assert(sizeof(BiosModuleHostTable) == PSX_BIOS_MODULE_HOST_TABLE_SIZE, "host table size");
static_assert(offsetof(BiosModuleHostTable, psx_arith_overflow) == 8, "host table layout");
static_assert(offsetof(BiosModuleHostTable, dirty_ram_dispatch) == 40, "host table layout");
static_assert(offsetof(BiosModuleHostTable, psx_segment_miss_record_kind) == 112, "host table layout");
static_assert(offsetof(BiosModuleHostTable, g_psx_bios_hle_hook) == 120, "host table layout");
static_assert(offsetof(BiosModuleHostTable, g_psx_bail_flattened) == 152, "host table layout");
static_assert(offsetof(BiosModuleHostTable, s_frame_count) == 168, "host table layout");
#else
_Static_assert(sizeof(void*) == 8, "the module interface is 64-bit");
_Static_assert(sizeof(BiosModuleHostTable) == PSX_BIOS_MODULE_HOST_TABLE_SIZE, "host table size");
_Static_assert(offsetof(BiosModuleHostTable, dirty_ram_dispatch) == 40, "host table layout");
_Static_assert(offsetof(BiosModuleHostTable, g_psx_bios_hle_hook) == 120, "host table layout");
_Static_assert(offsetof(BiosModuleHostTable, s_frame_count) == 168, "host table layout");
#endif

/* The module's exports, looked up by these names. */
typedef uint32_t (*psx_bios_module_abi_fn)(void);          /* psx_bios_module_abi: PSX_BIOS_MODULE_ABI */
typedef uint32_t (*psx_bios_module_codegen_hash_fn)(void); /* psx_bios_module_codegen_hash */
/* psx_bios_module_init: non-zero accepts the tables, which stay valid for the process. */
typedef int (*psx_bios_module_init_fn)(const OverlayCallbacks* callbacks, const BiosModuleHostTable* host);
typedef const struct PsxBiosBackend* (*psx_bios_module_backend_fn)(void); /* psx_bios_module_backend */

#ifdef __cplusplus
}
#endif
#endif
