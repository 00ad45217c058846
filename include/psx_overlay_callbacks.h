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

/* The exports of a shard library, found by name. */
typedef uint32_t (*psx_overlay_abi_fn)(void);                       /* overlay_abi */
typedef uint64_t (*psx_overlay_pair_id_fn)(void);                   /* overlay_pair_id */
typedef void (*psx_overlay_init_fn)(const OverlayCallbacks* table); /* overlay_init */
typedef void (*psx_overlay_flush_fn)(void);                         /* overlay_flush_cycles */

#ifdef __cplusplus
}
#endif
#endif
