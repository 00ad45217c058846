/* The callback table that native overlay shard libraries receive in
 * overlay_init, and the library interface they export. Libraries index the
 * table by slot number, so the layout is pinned below and never changes
 * within one interface number. Shared by the runtime, fixtures and generated
 * shard code; plain C. */
#ifndef PSX_OVERLAY_CALLBACKS_H
#define PSX_OVERLAY_CALLBACKS_H

#include <stddef.h>
#include <stdint.h>

#include "psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_OVERLAY_ABI 30u     /* overlay_abi() of every loadable library */
#define PSX_OVERLAY_CB_SLOTS 52 /* pointer-sized slots */

/* Slots whose callee lives in a subsystem that types it itself (widescreen
 * and precision hooks, interrupt checks inside native code): the library
 * casts to the callee's own signature. */
typedef void (*psx_ovl_slot_fn)(void);

typedef struct OverlayCallbacks {
    void (*dispatch_call_probed)(CPUState* cpu, uint32_t target, uint32_t ret); /* 0 */
    psx_ovl_slot_fn ci_wrapper;                                           /* 1: check without resume pc */
    psx_ovl_slot_fn ci_at_wrapper;                                        /* 2: block-end check with pc */
    psx_ovl_slot_fn cpu_charge;                                           /* 3: charge guest cycles */
    void (*gte_execute)(CPUState* cpu, uint32_t insn);                    /* 4 */
    int (*syscall)(CPUState* cpu, uint32_t pc);                           /* 5 */
    void (*unknown_dispatch)(CPUState* cpu, uint32_t pc, uint32_t ra);    /* 6 */
    psx_ovl_slot_fn reserved7;                                            /* 7: always null */
    int (*restore_state_escape)(void);                                    /* 8 */
    int* call_bail;                                                       /* 9: &g_psx_call_bail */
    uint64_t* bail_first;                                                 /* 10: &g_psx_bail_first */
    uint64_t* bail_resolved;                                              /* 11: &g_psx_bail_resolved */
    psx_ovl_slot_fn ws_backdrop_x;                                        /* 12: int32 (int32 x) */
    psx_ovl_slot_fn ws_x_margin;                                          /* 13: int (void) */
    psx_ovl_slot_fn ws_sprite_tag;                                        /* 14: void (CPUState*) */
    psx_ovl_slot_fn ws_backdrop_value;                                    /* 15: int32 (int32, int, int32) */
    void (*native_bad_entry)(CPUState* cpu, uint32_t pc, uint32_t owner); /* 16 */
    uint32_t (*cyc_load_word_slow)(CPUState*, uint32_t, uint32_t, uint32_t); /* 17 */
    uint32_t (*cyc_load_half_slow)(CPUState*, uint32_t, uint32_t, uint32_t); /* 18 */
    uint32_t (*cyc_load_byte)(CPUState*, uint32_t, uint32_t, uint32_t);      /* 19 */
    uint32_t (*cyc_lwc2_read)(CPUState*, uint32_t);                          /* 20 */
    void (*icache_fetch_fn)(CPUState* cpu, uint32_t pc);                     /* 21 */
    void (*muldiv_set)(CPUState* cpu, uint32_t cycles);                      /* 22 */
    void (*muldiv_stall)(CPUState* cpu);                                     /* 23 */
    uint32_t (*mult_latency_s)(uint32_t rs);                                 /* 24 */
    uint32_t (*mult_latency_u)(uint32_t rs);                                 /* 25 */
    void (*gte_stall)(CPUState* cpu);                                        /* 26 */
    void (*gte_read)(CPUState* cpu, uint32_t reg);                           /* 27 */
    int (*slice_block_impl)(CPUState*, uint32_t, uint32_t, int);             /* 28 */
    uint32_t (*gte_read_data)(CPUState* cpu, uint32_t reg);                  /* 29 */
    uint32_t (*gte_read_ctrl)(CPUState* cpu, uint32_t reg);                  /* 30 */
    void (*gte_write_data)(CPUState* cpu, uint32_t reg, uint32_t value);     /* 31 */
    void (*gte_write_ctrl)(CPUState* cpu, uint32_t reg, uint32_t value);     /* 32 */
    int (*rfe_mark_escape)(void);                                            /* 33 */
    psx_ovl_slot_fn ws_player_x_bound;                                       /* 34: int32 (int32) */
    void (*precision_store_word)(uint32_t address, uint32_t value);          /* 35 */
    psx_ovl_slot_fn ws_depth_bound;                                          /* 36: int32 (int32 imm) */
    psx_ovl_slot_fn ws_plane_nx;                                             /* 37: u32 (u32) */
    psx_ovl_slot_fn ws_xclip_bound;                                          /* 38: u32 (u32) */
    psx_ovl_slot_fn ws_cull_keep_result;                                     /* 39: int (int, int) */
    psx_ovl_slot_fn ws_aspect_cone_result;                      /* 40: int (u32, int, u32, int x3) */
    psx_ovl_slot_fn ws_angle_widen;                             /* 41: int (int angle) */
    int (*game_text_native_ok)(uint32_t address);               /* 42 */
    const psx_ovl_slot_fn* pgxp_hooks;                          /* 43: load, store, alu, muldiv, cop2 */
    psx_ovl_slot_fn ws_screen_x_bound;                          /* 44: int32 (int32) */
    int (*mod_function_entry)(CPUState* cpu, uint32_t address); /* 45 */
    uint32_t* debug_last_store_pc;                              /* 46: &g_debug_last_store_pc */
    psx_ovl_slot_fn ws_masked_reject;                           /* 47: int (u32 value, u32 mask) */
    psx_ovl_slot_fn ws_nclip_branch;                            /* 48: int (u32, u32, u32, int) */
    psx_ovl_slot_fn ws_cull_scale;                              /* 49: int32 (int32 x, int32 half_extent) */
    int (*gte_nclip_exact_sign)(int32_t mac0, uint32_t site);   /* 50 */
    void (*mod_instruction)(CPUState* cpu, uint32_t address, uint32_t insn); /* 51 */
} OverlayCallbacks;

#ifdef __cplusplus
#define PSX_OVL_STATIC_ASSERT static_assert
#else
#define PSX_OVL_STATIC_ASSERT _Static_assert
#endif
#define PSX_OVL_SLOT_AT(field, n)                                                   \
    PSX_OVL_STATIC_ASSERT(offsetof(OverlayCallbacks, field) == (n) * sizeof(void*), \
                          "OverlayCallbacks." #field)
PSX_OVL_STATIC_ASSERT(sizeof(void*) == 8, "overlay libraries are 64-bit");
PSX_OVL_STATIC_ASSERT(sizeof(OverlayCallbacks) == PSX_OVERLAY_CB_SLOTS * sizeof(void*),
                      "OverlayCallbacks size");
PSX_OVL_SLOT_AT(dispatch_call_probed, 0);
PSX_OVL_SLOT_AT(ci_wrapper, 1);
PSX_OVL_SLOT_AT(ci_at_wrapper, 2);
PSX_OVL_SLOT_AT(cpu_charge, 3);
PSX_OVL_SLOT_AT(gte_execute, 4);
PSX_OVL_SLOT_AT(syscall, 5);
PSX_OVL_SLOT_AT(unknown_dispatch, 6);
PSX_OVL_SLOT_AT(reserved7, 7);
PSX_OVL_SLOT_AT(restore_state_escape, 8);
PSX_OVL_SLOT_AT(call_bail, 9);
PSX_OVL_SLOT_AT(bail_first, 10);
PSX_OVL_SLOT_AT(bail_resolved, 11);
PSX_OVL_SLOT_AT(ws_backdrop_x, 12);
PSX_OVL_SLOT_AT(ws_backdrop_value, 15);
PSX_OVL_SLOT_AT(native_bad_entry, 16);
PSX_OVL_SLOT_AT(cyc_load_word_slow, 17);
PSX_OVL_SLOT_AT(cyc_lwc2_read, 20);
PSX_OVL_SLOT_AT(icache_fetch_fn, 21);
PSX_OVL_SLOT_AT(muldiv_set, 22);
PSX_OVL_SLOT_AT(gte_read, 27);
PSX_OVL_SLOT_AT(slice_block_impl, 28);
PSX_OVL_SLOT_AT(gte_read_data, 29);
PSX_OVL_SLOT_AT(gte_write_ctrl, 32);
PSX_OVL_SLOT_AT(rfe_mark_escape, 33);
PSX_OVL_SLOT_AT(ws_player_x_bound, 34);
PSX_OVL_SLOT_AT(precision_store_word, 35);
PSX_OVL_SLOT_AT(ws_depth_bound, 36);
PSX_OVL_SLOT_AT(ws_angle_widen, 41);
PSX_OVL_SLOT_AT(game_text_native_ok, 42);
PSX_OVL_SLOT_AT(pgxp_hooks, 43);
PSX_OVL_SLOT_AT(ws_screen_x_bound, 44);
PSX_OVL_SLOT_AT(mod_function_entry, 45);
PSX_OVL_SLOT_AT(debug_last_store_pc, 46);
PSX_OVL_SLOT_AT(ws_masked_reject, 47);
PSX_OVL_SLOT_AT(ws_cull_scale, 49);
PSX_OVL_SLOT_AT(gte_nclip_exact_sign, 50);
PSX_OVL_SLOT_AT(mod_instruction, 51);
#undef PSX_OVL_SLOT_AT

/* The fast context: what generated shard code needs to run RAM and
 * scratchpad accesses, cycle charging, instruction-cache hits and the quiet
 * case of the interrupt check in line, falling back to the table's slots
 * for everything else. Handed to overlay_fast_init after overlay_init by a
 * loader whose PSX_OVERLAY_FAST_VERSION equals the library's
 * overlay_fast_abi(); a library that takes the loader's in-place call link
 * (overlay_direct_call) must export both. Pointers name the runtime's own
 * variables, read live. */
#define PSX_OVERLAY_FAST_VERSION 1u

/* Bits of the loader's answer for the native call that runs now. */
#define PSX_OVL_GATE_STORE 1u /* stores may skip the bus (its functions, status register, no trace) */
#define PSX_OVL_GATE_CLOCK 2u /* 1:1 guest cycles, no conservative event stepping */
#define PSX_OVL_GATE_IRQ 4u   /* no interrupt policy of the loader applies */

typedef struct OverlayFastContext {
    uint32_t version; /* PSX_OVERLAY_FAST_VERSION */
    uint32_t size;    /* sizeof(OverlayFastContext) */
    /* guest memory */
    uint8_t* ram;              /* the bus's RAM buffer */
    const uint32_t* ram_mask;  /* &g_psx_ram_mask */
    uint8_t* scratchpad;       /* the bus's 1 KiB scratchpad */
    /* the clock and its next device deadline */
    uint64_t* cycle_count;            /* &psx_cycle_count */
    const uint64_t* next_service;     /* &psx_next_service_cycle */
    const uint32_t* cyc_batch;        /* &g_psx_cyc_batch: open batch, 0 = none */
    uint32_t* const* cyc_local_acc;   /* &g_psx_cyc_local_acc */
    const uint32_t* in_device_service;
    void (*service_to_now)(void);     /* psx_devices_service_to_now */
    /* observers that send an access to the runtime */
    const int* ls_mode;
    const int* ls_replay_active;
    const int* ds_recording;
    const int* ram_read_watch;
    const int32_t* dma_exec_depth;
    const int32_t* host_store_depth;
    const uint32_t* render_pass_active;
    const int* card_writes_armed;
    /* load timing switches, -1 until read */
    const int* load_delay;
    const int64_t* poll_proof;
    /* the loader's PSX_OVL_GATE_* bits for the running native call */
    const uint32_t* call_gate;
    /* stores: the RAM side effects that a fast store may skip only while
     * none applies, and the count it keeps */
    const uint32_t* exec_page_bitmap;  /* 64 words, a bit per 4 KiB page */
    const uint32_t* watch_page_bitmap; /* 64 words */
    const uint32_t* text_note_lo;      /* store range the text note watches */
    const uint32_t* text_note_hi;
    uint64_t* guest_store_count;
    /* instruction cache */
    const int32_t* icache_active; /* -1 until read */
    const uint32_t* icache_tags;  /* 1,024 word tags */
    /* the interrupt check: what it reads when no policy applies */
    const int* call_unit_depth;
    const uint32_t* i_stat;
    const uint32_t* i_mask;
    uint64_t* ci_skip_none; /* the wrapper's counter of checks with nothing pending */
    /* precise slices, 0 = off */
    const int* precise_slice;
} OverlayFastContext;

PSX_OVL_STATIC_ASSERT(offsetof(OverlayFastContext, ram) == 8, "OverlayFastContext.ram");
PSX_OVL_STATIC_ASSERT(offsetof(OverlayFastContext, precise_slice) == 8 + 31 * sizeof(void*),
                      "OverlayFastContext.precise_slice");
PSX_OVL_STATIC_ASSERT(sizeof(OverlayFastContext) == 8 + 32 * sizeof(void*), "OverlayFastContext size");

/* Calls of a library's own entries made without the loader in between.
 * A library that exports the pointer overlay_direct_gate gets the loader's
 * gate through it. Each call site keeps an OverlayDirectSite: the loader's
 * resolve fills it with the callee's candidate (and its caller's) as the
 * in-place call would choose it, stamped with the switch epoch; while the
 * epoch stands (no code write, load, unload, state load, candidate change
 * or loader switch since) the site calls the callee straight and keeps the
 * loader's books itself: the active stack, the running entry, the counts. */
#define PSX_OVERLAY_DIRECT_VERSION 1u

typedef struct OverlayDirectSite {
    uint64_t epoch;  /* the switch epoch of the resolution, 0 = none yet */
    int32_t ci;      /* the callee's candidate, -1 = no direct call */
    int32_t caller;  /* the candidate on top of the active stack it needs */
    uint32_t addr;   /* the callee's physical entry */
    uint32_t pad;
} OverlayDirectSite;

typedef struct OverlayDirectGate {
    uint32_t version; /* PSX_OVERLAY_DIRECT_VERSION */
    uint32_t size;    /* sizeof(OverlayDirectGate) */
    const uint64_t* epoch;
    /* Fills the site for a call of target from the running candidate;
     * answers 1 when a direct call may be made. */
    int (*resolve)(uint32_t target, OverlayDirectSite* site);
    /* After a call during which the epoch moved: 1 when the caller may go
     * on at its return block (code_epoch: *code_epoch before the call). */
    const uint64_t* code_epoch;
    int (*held)(int32_t caller, uint64_t code_epoch);
    int32_t* active_stack; /* 64 candidates */
    int* active_depth;
    uint32_t* in_progress;
    uint64_t* disp_native;
    uint64_t* native_calls;
    uint64_t* gen_fastpath;
    const int* call_bail;
} OverlayDirectGate;

/* The exports of a shard library, found by name. */
typedef uint32_t (*psx_overlay_abi_fn)(void);                       /* overlay_abi */
typedef uint64_t (*psx_overlay_pair_id_fn)(void);                   /* overlay_pair_id */
typedef void (*psx_overlay_init_fn)(const OverlayCallbacks* table); /* overlay_init */
typedef void (*psx_overlay_flush_fn)(void);                         /* overlay_flush_cycles */
typedef uint32_t (*psx_overlay_fast_abi_fn)(void);                         /* overlay_fast_abi */
typedef void (*psx_overlay_fast_init_fn)(const OverlayFastContext* ctx); /* overlay_fast_init */

#ifdef __cplusplus
}
#endif
#endif
