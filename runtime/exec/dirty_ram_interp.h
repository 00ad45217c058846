/* Fallback dispatcher, RAM interpreter, code-validity guard and interpreter
 * hook sites: what runs at a guest address that has no valid native form.
 * Called by the BIOS dispatcher, the bus (store bookkeeping), exception
 * delivery, the run loop, savestates, start-up and diagnostics. */
#ifndef KARVO_DIRTY_RAM_INTERP_H
#define KARVO_DIRTY_RAM_INTERP_H
#include <stddef.h>
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif

/* ---- fallback dispatcher ---- */
extern int g_dirty_interp_active;            /* 1 while the fallback dispatcher runs */
extern uint32_t g_dirty_safe_resume_pc;      /* resume address during a pump, 0 = none */
extern uint32_t g_cosim_dirty_pump_site;     /* site code of that pump (1-6), 0 = none */
extern int g_exec_phase;                     /* 1 interp, 2 overlay, 3 game native, 4 GPU */
extern int g_mixed_depth;                    /* native calls entered from interpreted code */
extern int g_psx_cps_mode;                   /* 1: overlay dispatch may resume mid-function */
extern uint32_t g_dirty_interp_chain_target; /* where the last run stopped */

extern uint64_t g_dirty_ram_insns_run, g_dirty_ram_blocks_run, g_dirty_ram_native_handoffs;
extern uint64_t g_dirty_ram_guard_yields, g_dirty_window_dispatches, g_dirty_pump_count;
extern uint64_t g_dirty_pump_max_gap_insns, g_async_rfe_fire_count, g_sentinel_reach_dirty;
extern uint64_t g_pczero_count, g_dirty_ram_unsupported_midblock;
extern int g_pczero_latched;
extern uint32_t g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_dirty_safe;
extern uint32_t g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn;
extern const char* g_dirty_ram_last_unsupported_reason;
extern uint32_t g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra;
extern uint32_t g_dirty_ram_last_unsupported_entry_sp;
extern uint64_t g_dirty_ram_last_unsupported_insns;
/* The last dispatch answered "not handled" because its first instruction is
 * one the interpreter cannot run (cleared by every dispatch). Its caller
 * then ends the run with psx_unsupported_instruction: nothing else can run
 * that word. */
extern int g_dirty_ram_refused_unsupported;

typedef struct DirtyRamPcSlot {
    uint32_t addr;        /* physical entry address, 0 = free */
    uint64_t dispatches;  /* dispatches that used this slot */
    uint64_t insns;       /* instructions interpreted from this entry */
    uint64_t entries;     /* dispatches that were not continuations */
    uint32_t overlay_crc; /* resident overlay CRC at the last entry */
    uint8_t overlay_flag; /* its flag */
    uint32_t last_ra;     /* register 31 at the last entry */
} DirtyRamPcSlot;
#define DIRTY_RAM_PC_SLOTS 262144u
extern DirtyRamPcSlot* g_dirty_ram_pc_table; /* allocated on first use */

typedef struct DirtyRamSiteHistory {
    struct {
        uint32_t frame; /* host frame */
        uint32_t hits;  /* hits in that frame */
        uint64_t cycle; /* guest cycle when the run closed */
    } ring[32];
    uint64_t runs;      /* closed runs */
    uint32_t cur_count; /* hits of the current frame */
    uint32_t cur_frame; /* 0xFFFFFFFF = none yet */
    uint32_t max_hits;  /* largest hits in one frame */
} DirtyRamSiteHistory;
extern DirtyRamSiteHistory g_site_dd954, g_site_dd264, g_site_interp;

typedef struct DirtyRamSpanFailure {
    uint32_t reason;   /* 1-7, see dirty_ram_run_span */
    uint32_t address;  /* address being run */
    uint32_t span_lo;  /* span start */
    uint32_t span_hi;  /* span end */
    uint32_t ra;       /* return address register */
    uint32_t returned; /* address a call returned to (reason 7) */
    uint64_t insns;    /* instructions interpreted during the span run */
} DirtyRamSpanFailure;

int dirty_ram_dispatch(CPUState* cpu, uint32_t pc, uint32_t stop);
int interp_enter_compiled(CPUState* cpu, uint32_t address);
int dirty_ram_run_span(CPUState* cpu, uint32_t start, uint32_t end, uint64_t budget);
void dirty_ram_span_get(uint32_t* lo, uint32_t* hi);
void dirty_ram_span_set(uint32_t lo, uint32_t hi);
void dirty_ram_span_last_failure(void* out32);
int dirty_ram_interp_is_active(void);
int psx_exec_phase(void);
int dirty_ram_word_looks_decodable(uint32_t word);
size_t dirty_ram_re954_json(char* buf, size_t cap);
void dirty_ram_irq_ambient_resync_after_restore(void);

/* ---- RAM interpreter ---- */
typedef struct DirtyRamLdDelay {
    uint32_t reg;   /* target register */
    uint32_t value; /* loaded value */
    uint32_t age;   /* 0 right after the load, 1 after one more instruction */
    uint32_t armed; /* 1 while pending */
} DirtyRamLdDelay;

extern int g_unsupported_seen;
extern uint32_t g_unsupported_pc, g_unsupported_insn;
extern const char* g_unsupported_reason;
extern uint64_t g_dirty_ram_aborts;
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
extern uint32_t g_dirty_ram_exec_pc_bitmap[65536];
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[3][65536];
extern const uint8_t special_roles[64];
extern const uint8_t op_roles[64];

int exec_one_fetched(CPUState* cpu, uint32_t address, uint32_t word, uint32_t* next);
void exec_delay_slot(CPUState* cpu, uint32_t address);
void dirty_ram_ld_delay_flush(CPUState* cpu);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_ld_delay_save(DirtyRamLdDelay* out);
void dirty_ram_ld_delay_restore(const DirtyRamLdDelay* in);
int dirty_ram_ld_delay_pending(void);
int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t ret, uint32_t* next);
int psx_call_contract(CPUState* cpu, uint32_t ret, uint32_t sp_before);
int dirty_ram_pump_boundary(CPUState* cpu, uint32_t address, uint32_t site);

/* ---- one-record logs and instruction-freeze controls ----
 * Each log keeps only its newest record and the count of records ever
 * written; nothing appends to the flow and instruction logs yet (the block
 * log is debug_freeze's g_dirty_ram_block_log). The debug server reads and
 * sets the controls. */
typedef struct DirtyRamFlowLogRecord {
    uint64_t seq;
    uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
} DirtyRamFlowLogRecord;

typedef struct DirtyRamInsnLogRecord {
    uint64_t seq;
    uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra;
    uint32_t v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1;
    uint32_t current_tcb, task_ptr, task_mode, task_submode, frame;
    uint8_t transferred;
} DirtyRamInsnLogRecord;

extern DirtyRamFlowLogRecord g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;
extern DirtyRamInsnLogRecord g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;

/* With overlay fingerprinting on, a candidate dispatch of g_insn_freeze_addr
 * (physical, 0 = off) counts a hit; hit number g_insn_freeze_nth sets
 * g_insn_log_frozen, which stops the function trace and the instruction log. */
extern uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;
extern int g_insn_log_frozen;
/* Stored values only the debug server reads; nothing fills the snapshot. */
extern uint32_t g_insn_freeze_on_target, g_insn_gate_lo, g_insn_gate_hi;
extern int g_freeze_snap_valid;
extern uint32_t g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb;
extern uint32_t g_freeze_snap_gpr[32];

/* ---- code-validity guard ---- */
typedef struct DirtyRamMismatch {
    uint32_t range_lo;  /* guest start of the failed range */
    uint32_t range_len; /* its length in bytes */
    uint32_t mismatch;  /* address of the first differing byte */
    uint32_t live;      /* RAM byte there */
    uint32_t ref;       /* image byte there */
} DirtyRamMismatch;

extern uint32_t dirty_ram_bitmap[64];
extern uint32_t g_dirty_ram_code_gen;
extern uint64_t g_text_native_blocked, g_text_exact_mismatches;
extern uint32_t g_text_diverged_pages;
extern uint32_t g_text_exact_last_range_lo, g_text_exact_last_range_len, g_text_exact_last_mismatch;
extern uint32_t g_text_exact_last_live, g_text_exact_last_ref;
extern uint32_t g_text_image_lo;        /* start of the game's executable image */
extern uint32_t g_overlay_region_floor; /* RAM above holds run-time overlays */
extern uint32_t overlay_watch_bitmap[64];
extern uint32_t overlay_page_gen[2048];

int dirty_ram_is_dirty(uint32_t address);
int dirty_ram_text_native_ok(uint32_t phys);
int dirty_ram_text_native_ok_ranges_from(const uint32_t* pairs, uint32_t count, uint32_t entry);
int dirty_ram_text_native_ok_ranges(const uint32_t* pairs, uint32_t count);
/* 1 when the range tests above refuse every function whose code takes in
 * an address of [lo, hi) (physical), whatever RAM holds: no reference
 * image, forced interpretation, or an image that lies wholly outside it. */
int dirty_ram_text_native_none_in(uint32_t lo, uint32_t hi);
void dirty_ram_mark_executable_range(uint32_t phys, uint32_t length);
void dirty_ram_clear_image_baseline(void);
void dirty_ram_register_text_image(uint32_t phys, uint8_t* image, uint32_t size);
int dirty_ram_text_image_registered(void);
void dirty_ram_text_bless(uint32_t address, const uint8_t* bytes, uint32_t length);
void dirty_ram_text_guard_resync_after_restore(void);
void dirty_ram_text_note_store(uint32_t offset, uint32_t size, uint32_t value);
void dirty_ram_reset_for_boot(void);
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n);
uint32_t dirty_ram_get_bitmap(void);
uint32_t dirty_ram_get_bitmap_word(uint32_t index);
uint32_t dirty_ram_get_bitmap_word_count(void);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index);
uint64_t dirty_ram_text_native_blocked(void);
uint32_t dirty_ram_text_diverged_pages(void);
void dirty_ram_text_exact_mismatch_stats(uint64_t* count, DirtyRamMismatch* last);
void overlay_watch_set_range(uint32_t phys, uint32_t length);
void overlay_watch_clear_range(uint32_t phys, uint32_t length);
uint32_t overlay_watch_pagegen_sum(uint32_t phys, uint32_t length);
void overlay_watch_pagegen_bump(uint32_t page);
void overlay_watch_invalidate_after_ram_restore(void);
/* Tests only: re-read PSX_FORCE_INTERP and PSX_SHELLWIN_INTERP and the
 * dispatcher's switches, drop the image and the bounds back to defaults. */
void dirty_ram_reset_for_tests(void);

/* ---- interpreter hook sites ---- */
typedef struct PsxDrawDistanceClampSite {
    uint32_t address;  /* guest address, kept as physical */
    uint32_t expected; /* instruction word expected there */
    uint32_t reg;      /* general register 1-31 */
    int32_t max;       /* signed maximum */
} PsxDrawDistanceClampSite;

extern int g_psx_draw_distance_clamp;      /* the clamp switch */
extern int g_psx_draw_distance_clamp_live; /* switch on and sites installed */
extern int g_ws_bd_from_interp, g_ws_backdrop_lo, g_ws_backdrop_hi;

int psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClampSite* sites, int count);
const PsxDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t address, uint32_t word);
int psx_draw_distance_clamp_site_count(void);
void psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled(void);
int ws_cull_site(uint32_t address);
int psx_ws_backdrop_kind_at(const uint32_t* words, uint32_t count, uint32_t start, uint32_t phys,
                            int16_t* param);

/* Generated game dispatch unit (weak here: absent without a title unit). */
int psx_game_address_in_text(uint32_t pc);
int psx_game_text_native_ok(uint32_t address);
int psx_game_text_native_ok_full(uint32_t address);
int psx_dispatch_game_compiled(CPUState* cpu, uint32_t address);
int psx_game_is_function_entry(uint32_t address);

#ifdef __cplusplus
}
#endif
#endif
