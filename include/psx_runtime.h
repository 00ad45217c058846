/* Runtime entry points and globals that generated native guest code calls and
 * reads (the native guest function contract). The guest machine core defines
 * them; generated units, overlay libraries and BIOS modules include this. */
#ifndef PSX_RUNTIME_H
#define PSX_RUNTIME_H

#include <stdint.h>

#include "psx_cpu_state.h"
#include "psx_cycles_inline.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Globals of the contract; main thread only. */
extern uint32_t g_psx_last_fn_entry;    /* guest entry of the native function entered last */
extern uint32_t g_debug_last_store_pc;  /* guest PC of the most recent store */
extern int32_t g_psx_cyc_bb_defer;      /* native-function nesting depth, >= 0 */
extern int g_psx_precise_slice;         /* 1 = precise slices on */
extern uint8_t* g_psx_ram;              /* main RAM, 8 MiB buffer */
extern uint32_t g_psx_ram_mask;         /* 0x1FFFFF (2 MiB) or 0x7FFFFF (8 MiB) */
extern uint64_t psx_cycle_count;        /* committed guest time, CPU cycles */
extern uint64_t psx_next_service_cycle; /* device deadline, CPU cycles; 0 = service at next commit */

/* Instruction fetch timing at block starts and cache-line crossings. */
void psx_icache_fetch(CPUState* cpu, uint32_t pc);
/* 1 when the block was interpreted and cpu->pc holds the continuation. */
int psx_slice_block_impl(CPUState* cpu, uint32_t block_pc, uint32_t block_cycles, int force);
/* Block-end interrupt check with the guest PC that runs next. Callers that
 * include this header get the quiet early-out below inlined; the function
 * itself takes it too. */
void(psx_check_interrupts_at)(CPUState* cpu, uint32_t next_pc);

/* What the quiet early-out of the block-end check reads. The interrupt
 * module keeps `gate` nonzero while a handler runs (bit 0), host polls are
 * wanted (bit 1) or a thread switch is deferred (bit 2), and the idle-skip
 * detector while it watches every check (bit 3); `ticks` counts the
 * quiet checks (the full check polls the host services on every 16384th),
 * `quick` those the early-out finished, `masked` the checks translated code
 * finished inside a handler with interrupts off (where the full check only
 * commits the cycles). */
typedef struct PsxIrqQuick {
    uint32_t gate;
    uint32_t ticks;
    uint64_t quick;
    uint64_t masked;
} PsxIrqQuick;
extern PsxIrqQuick g_psx_irq_quick;
extern uint32_t i_stat;
extern uint32_t i_mask;
extern uint32_t g_psx_guest_time_frozen;
#define PSX_IRQ_GATE_IDLE_WATCH 8u
extern int32_t g_idle_skip_enabled; /* -1 until read */
extern int g_debug_request_quick;   /* a read-only debug request waits for a poll */

/* The early-out's tests once nothing is left to commit: no handler or
 * deferred switch, no idle watch, nothing pending and enabled, no poll due. */
static inline __attribute__((always_inline)) int psx_check_interrupts_quiet_tail_(CPUState* cpu) {
    if (g_psx_irq_quick.gate | (i_stat & i_mask) |
        (uint32_t)__atomic_load_n(&g_debug_request_quick, __ATOMIC_RELAXED))
        return 0;
    if (cpu->cop0[PSX_CPU_SR] & cpu->cop0[PSX_CPU_CAUSE] & 0x300u) return 0;
    const uint32_t t = g_psx_irq_quick.ticks + 1u;
    if (!(t & 16383u)) return 0;
    g_psx_irq_quick.ticks = t;
    g_psx_irq_quick.quick++;
    return 1;
}

/* 1 when the check has nothing to do; commits the open cycles first, as
 * the full check does (unless time is frozen: then it does nothing). */
static inline int psx_check_interrupts_quiet_(CPUState* cpu) {
    if (g_psx_guest_time_frozen) return 0;
    psx_cyc_batch_flush();
    return psx_check_interrupts_quiet_tail_(cpu);
}

/* At a block end the batch is usually committed already: then the test
 * alone decides, and anything else goes to the function. */
static inline __attribute__((always_inline)) void psx_check_interrupts_at_inline_(CPUState* cpu, uint32_t next_pc) {
    if ((g_psx_guest_time_frozen | g_psx_cyc_batch) || (g_psx_cyc_local_acc && *g_psx_cyc_local_acc) ||
        !psx_check_interrupts_quiet_tail_(cpu))
        (psx_check_interrupts_at)(cpu, next_pc);
}
#define psx_check_interrupts_at(cpu, next_pc) psx_check_interrupts_at_inline_((cpu), (next_pc))

/* Device servicing once the deadline is reached. */
void psx_devices_service_to_now(void);
void psx_advance_cycles_slow(uint32_t n);

/* Timed loads and the load delay. */
int psx_load_delay_enabled(void);
uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask);
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask);
uint32_t(psx_cyc_load_byte)(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask);
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr);

extern int32_t g_dma_exec_depth;     /* > 0 while DMA runs */
extern int g_ram_read_watch_active;  /* debugger RAM read watch */
extern int64_t g_psx_poll_proof;     /* extra RAM load cycles, -1 until read */

/* Timed LB/LBU from main RAM with no observer, as the function does it
 * (issue, source clears, retire, 5 access cycles, 2 more with no load in
 * flight), zero-extended; anything else goes to the function. */
static inline __attribute__((always_inline)) uint32_t psx_cyc_load_byte_inline_(CPUState* cpu, uint32_t addr,
                                                                              uint32_t rt, uint32_t mask) {
    if ((g_ls_mode | g_ls_replay_active | g_ds_recording | g_ram_read_watch_active) || g_dma_exec_depth > 0 ||
        (addr & 0x1F800000u) || addr > 0xBFFFFFFFu || g_psx_load_delay < 0 || g_psx_poll_proof != 0)
        return (psx_cyc_load_byte)(cpu, addr, rt, mask);
    if (g_psx_load_delay) {
        const uint8_t s = cpu->stall_slot;
        if (cpu->load_stall[s])
            cpu->load_stall[s]--;
        else
            psx_cyc_charge(1);
        psx_cyc_clear_regs_(cpu, mask & ~1u);
        const uint8_t prev = cpu->pending_load;
        const uint8_t g = prev == rt ? 0 : prev;
        cpu->load_stall[g] = (uint8_t)cpu->last_load_time;
        cpu->stalled_reg = g;
        cpu->pending_load = PSX_NO_REG;
        cpu->load_stall[prev == rt ? cpu->stall_slot : (uint8_t)(cpu->stall_slot | (prev & 31))] = 0;
        cpu->stall_slot = 0;
        cpu->last_load_time = 5;
        psx_cyc_charge(g == PSX_NO_REG ? 7u : 5u);
        cpu->pending_load = (uint8_t)rt;
    }
    return g_psx_ram[addr & g_psx_ram_mask & 0x1FFFFFFFu];
}
#define psx_cyc_load_byte(cpu, addr, rt, mask) psx_cyc_load_byte_inline_((cpu), (addr), (rt), (mask))

/* What a plain guest store to main RAM would find set; any of it sends the
 * store through the bus (see runtime/core/memory.cpp). */
extern void (*g_overlay_flush_pending_cycles)(void);
extern uint32_t g_psx_render_pass_active;
extern int32_t g_host_store_depth;
extern uint64_t g_guest_store_count;
extern uint32_t g_dirty_ram_text_note_lo;
extern uint32_t g_dirty_ram_text_note_hi;
extern const uint8_t* g_dirty_ram_text_note_image;
extern int g_card_data_writes_armed;
extern int g_debug_wtrace_store_armed;
extern int g_parity_trace_store_watch;
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
extern uint32_t overlay_watch_bitmap[64];
void psx_write_word(uint32_t addr, uint32_t value);
void psx_write_half(uint32_t addr, uint32_t value);
void psx_write_byte(uint32_t addr, uint32_t value);

/* A guest store of width bytes (aligned) that the bus would turn into the
 * bare write and the store count: no hook, verifier, recorder, trace or
 * DMA around it, the cache not isolated, above the kernel area and its
 * guards, outside the reference text and the guarded word, on a page that
 * holds no executed or watched code, with the context's own bus store.
 * Then it is done here and 1 comes back; 0 leaves the store to the caller. */
static inline __attribute__((always_inline)) int psx_ram_store_inline_(CPUState* cpu, psx_bus_write_fn bus,
                                                                       uint32_t ea, uint32_t value,
                                                                       uint32_t width) {
    const psx_bus_write_fn own =
        width == 4 ? psx_write_word : width == 2 ? psx_write_half : psx_write_byte;
    if (((g_overlay_flush_pending_cycles != 0) | (g_psx_render_pass_active != 0) | (g_ls_mode != 0) |
         (g_ds_recording != 0) | (g_card_data_writes_armed != 0) | (g_debug_wtrace_store_armed != 0) |
         (g_parity_trace_store_watch != 0) | (g_dma_exec_depth != 0) | (g_host_store_depth != 0)) ||
        bus != own || (ea & 0x1F800000u) || ea > 0xBFFFFFFFu || (cpu->cop0[PSX_CPU_SR] & 0x10000u))
        return 0;
    const uint32_t off = ea & g_psx_ram_mask;
    if (off <= 0xFFFFu || (width == 4 && off == 0x79D44u) ||
        (off < g_dirty_ram_text_note_hi && off + width > g_dirty_ram_text_note_lo))
        return 0;
    const uint32_t page = off >> 12;
    if ((g_dirty_ram_exec_page_bitmap[page >> 5] | overlay_watch_bitmap[page >> 5]) & (1u << (page & 31))) return 0;
    g_guest_store_count++;
    memcpy(g_psx_ram + off, &value, width);
    return 1;
}

/* Multiply/divide and GTE timing. */
void psx_muldiv_set(CPUState* cpu, uint32_t latency);
void psx_muldiv_stall(CPUState* cpu);
uint32_t psx_mult_latency_s(uint32_t rs);
uint32_t psx_mult_latency_u(uint32_t rs);
void psx_gte_stall(CPUState* cpu);
void psx_gte_read(CPUState* cpu, uint32_t rt);

/* GTE commands and register moves. */
void gte_execute(CPUState* cpu, uint32_t command);
uint32_t gte_read_data(CPUState* cpu, uint32_t reg);
void gte_write_data(CPUState* cpu, uint32_t reg, uint32_t value);
uint32_t gte_read_ctrl(CPUState* cpu, uint32_t reg);
void gte_write_ctrl(CPUState* cpu, uint32_t reg, uint32_t value);
/* SWC2 notice to the precision shadow, after the store. */
void gte_precision_store_word(uint32_t address, uint32_t gte_reg);

/* 1 when the compiled game function at address may still run natively. */
int psx_game_text_native_ok(uint32_t address);

/* SYSCALL: 0 = completed, continue; 1 = control transferred, return. */
int psx_syscall(CPUState* cpu, uint32_t code);
/* Traps: the first four report and end the run; unknown dispatch may continue. */
__attribute__((noreturn)) void psx_break(CPUState* cpu, uint32_t code, uint32_t pc);
__attribute__((noreturn)) void psx_arith_overflow(CPUState* cpu);
__attribute__((noreturn)) void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc);
__attribute__((noreturn)) void psx_unsupported_instruction(CPUState* cpu, uint32_t pc, uint32_t word,
                                                           const char* reason);
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t phys_target);

/* Exception return (after the RFE status pop) and context abandonment. */
int psx_rfe_mark_escape(void);
int psx_restore_state_escape(void);

#ifdef __cplusplus
}
#endif

#endif
