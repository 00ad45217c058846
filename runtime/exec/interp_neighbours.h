/* Neighbours of the fallback dispatcher and interpreter that other modules
 * define (overlay loader, precise slices, traces, kernel bless, mod runtime,
 * precision geometry), plus what the dirty_ram_* files share. */
#ifndef KARVO_INTERP_NEIGHBOURS_H
#define KARVO_INTERP_NEIGHBOURS_H
#include <stdint.h>
#include "mods/mod_runtime_hooks.h"
#include "psx_cpu_state.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/kernel_patch_ranges.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/psx_precise_slice.h"
#include "runtime/exec/psx_segment_miss.h"
#include "runtime/gpu/pgxp.h"
#ifdef __cplusplus
extern "C" {
#endif

/* shared between the dirty_ram_* files */
extern uint64_t s_last_dirty_irq_pump_insns;
extern uint32_t s_span_lo, s_span_hi;
/* The interrupt poll of a pump with resume address x and site code site
 * (dirty_ram_interp.cpp). */
void dirty_ram_pump_at(CPUState* cpu, uint32_t x, uint32_t site);
void dirty_ram_guard_reset_for_tests(void);
void interp_hook_sites_reset_for_tests(void);
/* Tests only: every instruction through exec_one_fetched while on (the
 * plain path's reference); dirty_ram_reset_for_tests turns it off. */
void dirty_ram_force_general_path_for_tests(int on);
/* Tests only: plain runs without decoded blocks, one word at a time, while on. */
void dirty_ram_blocks_off_for_tests(int on);
/* Interpreter hook-site steps (interp_hook_sites.cpp). */
void interp_clamp_apply(CPUState* cpu, uint32_t address, uint32_t word);
int interp_ws_backdrop(CPUState* cpu, uint32_t address, uint32_t word);
int interp_ws_bltz_auto(uint32_t address);
/* exec_one_fetched for the common instructions while no hook can answer
 * (dirty_ram_interp_exec.cpp); -1 = declined before any effect. */
int exec_one_plain(CPUState* cpu, uint32_t address, uint32_t word, uint32_t* next);
/* The same with the precision geometry hooks, while nothing else can answer. */
int exec_one_plain_pgxp(CPUState* cpu, uint32_t address, uint32_t word, uint32_t* next);
/* The same while widescreen sites are configured (kinds: what
 * psx_ws_interp_site_kinds answers); an instruction that a site or an
 * automatic hook may claim is declined. pgxp: the precision hooks run. */
int exec_one_plain_ws(CPUState* cpu, uint32_t address, uint32_t word, uint32_t* next, int pgxp, int kinds);
/* Plain instructions from `address` on the RAM page `page`, for as long as
 * after each one the dispatcher would only count it and go on: straight on,
 * or after a control transfer within the page (whose pump and hand-off
 * tests are made here as the dispatcher makes them). Counted instructions
 * are added to run_insns. Returns -1 with `address` = a declined
 * instruction, 0 or 1 for the last instruction (at `address`, with its word
 * and next address) that the dispatcher finishes, or 2 when the run stops
 * after a finished control transfer. Never reaches the `guard`-th. */
typedef struct DirtyRamPlainRun {
    uint32_t address, word, next;
    uint32_t stop;      /* the dispatch's stop address, 0 = none */
    uint32_t page;      /* RAM page of address; known dirty */
    int chaining;       /* the dispatch follows control transfers */
    uint64_t run_insns; /* instructions of this run so far */
    uint64_t guard;     /* the instruction guard */
    int ws;             /* psx_ws_interp_site_kinds (exec_plain_run_ws only) */
} DirtyRamPlainRun;
int exec_plain_run(CPUState* cpu, DirtyRamPlainRun* run);
int exec_plain_run_pgxp(CPUState* cpu, DirtyRamPlainRun* run);
int exec_plain_run_ws(CPUState* cpu, DirtyRamPlainRun* run, int pgxp);

#ifdef __cplusplus
}
#endif
#endif
