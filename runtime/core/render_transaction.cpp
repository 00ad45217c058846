/* Render-pass transactions: the machine checkpoint and restore around a mod
 * callback, the guest-cycle watchdog, the device-read refusal the bus asks
 * before I/O reads, fault accounting, the verification digest and the
 * statistics. Called by the mod-facing pass entry points and by the bus.
 *
 * Design notes:
 * - The abort is a longjmp from the bus read hook or the freeze's overrun
 *   callback back to run_armed(). Frames between them are guest code and
 *   runtime helpers; none holds a destructor or a lock, and every variable
 *   they leave behind is part of the checkpoint, so the restore repairs it.
 * - s_nesting is 1 from the freeze to the end of the restore; status
 *   queries answer 6 meanwhile, so a transaction never nests.
 * - The RAM copy only grows and the DMA copy is made once: a pass allocates
 *   nothing in the common case. */
#include "runtime/core/render_transaction.h"

#include <errno.h>
#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/host_frame.h"
#include "mods/mod_runtime_hooks.h"
#include "netplay/psx_netplay.h"
#include "netplay/psx_selfcheck.h"
#include "platform/env.h"
#include "runtime/core/dma.h"
#include "runtime/core/gte.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/render_pass_store.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/exec/psx_precise_slice.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/ws_cull_sites.h"
#include "state/psx_rewind.h"

extern "C" {
extern uint64_t psx_cycle_count;
uint64_t gl_renderer_perf_ticks(void);
uint64_t gl_renderer_perf_frequency(void);
int gl_renderer_pass_unavailable(void);
int gl_renderer_stereo_unavailable(void);
int gl_renderer_local_view_unavailable(void);
int gl_renderer_pass_begin(uint32_t, uint32_t, uint32_t, uint32_t, int, int, int);
int gl_renderer_local_view_begin(uint32_t, uint32_t, uint32_t, uint32_t);
int gl_renderer_stereo_begin(uint32_t, uint32_t, uint32_t, uint32_t, int);
void gl_renderer_pass_begin_diag(void*);
void gl_renderer_pass_end(uint32_t, int);
int gl_renderer_local_view_end(int);
int gl_renderer_stereo_end(int, int);
void gl_renderer_pass_note_cost(uint64_t);
uint32_t gl_renderer_pass_leaks(void);
int gl_renderer_pass_verify_vram(void);
void gl_renderer_pass_service_presents(void);
void gl_renderer_stereo_reset(void);
int gl_renderer_pass_set_flip_shown(int);
}

namespace {

// The same two values as in render_pass_store.cpp, whose mod-region hash is fed into state_hash as
// a single unit.
constexpr uint64_t kHashBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;
// Both the default budget and the exclusive upper bound of the setting, so the environment can
// lower the budget but not raise it.
constexpr uint64_t kWatchdogMax = 8000000ull;
constexpr uint64_t kWatchdogMin = 1000ull;
constexpr uint32_t kScratchBytes = 1024;
// Compared with the sum of leaked VRAM writes, watchdog aborts and refused device reads, not with
// each one alone.
constexpr uint64_t kFaultLimit = 8;

// A positional initialiser: the entries must stay in the member order of RenderPassGlOps.
const RenderPassGlOps kGlBackend = {
    gl_renderer_perf_ticks,
    gl_renderer_perf_frequency,
    gl_renderer_pass_unavailable,
    gl_renderer_stereo_unavailable,
    gl_renderer_local_view_unavailable,
    gl_renderer_pass_begin,
    gl_renderer_local_view_begin,
    gl_renderer_stereo_begin,
    gl_renderer_pass_begin_diag,
    gl_renderer_pass_end,
    gl_renderer_local_view_end,
    gl_renderer_stereo_end,
    gl_renderer_pass_note_cost,
    gl_renderer_pass_leaks,
    gl_renderer_pass_verify_vram,
    gl_renderer_pass_service_presents,
    gl_renderer_stereo_reset,
    gl_renderer_pass_set_flip_shown,
};
const RenderPassGlOps* s_gl = &kGlBackend;

/* Host-side nesting the guest chain may leave unbalanced on an abort. */
struct HostNestingRecord {
    int32_t call_unit_depth;
    int32_t dma_exec_depth;
    int32_t dma_cur_ch;
    int32_t host_store_depth;
    uint32_t dma_cur_madr;
    uint32_t dma_cur_bcr;
    uint32_t dma_initiator_pc;
    int32_t interp_active;
    int32_t exec_phase;
    int32_t precise_mode;
    uint32_t safe_resume_pc;
    DirtyRamLdDelay ld_delay;
    int32_t native_depth;       /* overlay candidate-stack depth */
    uint32_t native_inprogress; /* running entry */
    void (*flush_hook)(void);   /* g_overlay_flush_pending_cycles */
    ModHookContext mod;
    int32_t host_call_depth;
    DAZOreRenderView pose;
    uint32_t span_lo, span_hi;
};

// Holds the fixed-size part of the checkpoint. RAM and DMA state go to the separate buffers below,
// the GPU and the GTE precision data are checkpointed by their own modules, and mod regions are
// journaled page by page. One static instance is enough because transactions never nest.
struct RenderPassCheckpoint {
    CPUState cpu;
    uint8_t scratch[kScratchBytes];
    uint32_t icache[PSX_ICACHE_WORDS];
    uint32_t i_stat, i_mask, since_vblank;
    uint16_t t_count[3], t_target[3];
    uint32_t t_mode[3], t_toggle[3], t_frac[3];
    uint64_t store_count, mmio_count;
    uint32_t last_store_pc, current_func;
    int32_t dispatch_depth;
    int call_bail;
    uint32_t ram_bytes; /* RAM copied, never above s_ram_copy_cap */
    HostNestingRecord nest;
};

RenderPassCheckpoint s_ck;
uint8_t* s_ram_copy = nullptr;
uint64_t s_ram_copy_cap = 0;
uint8_t* s_dma_copy = nullptr;
int s_dma_copy_size = 0;
PsxCycleFreezeSave s_freeze;

RenderPassAttempt s_attempt;
RenderPassStats s_stats;
RenderStereoStats s_stereo = {0,     0, 0, 0,  0,       0, 0, {0, 0}, {0, 0},
                              {{0}}, 0, 0, -1, nullptr, 0, 0, 0,      nullptr};

// -1 until the environment has been read, then 0 or 1.
int s_verify = -1;
int s_watchdog_read = 0;
uint64_t s_watchdog_budget = kWatchdogMax;
double s_ms_per_tick = 0.0;
uint32_t s_plan_period = 2;
// Identifies the current plan. Any bump makes the last restored state unusable for the reuse test
// in render_transaction.
uint64_t s_plan_serial = 0;
// 1 from a new plan until the first interpolated pass begins successfully or the flag is cleared.
int s_open_generation = 0;
// Together with the three values below, describes the machine as the last restore left it; a later
// begin may reuse GL-side work while plan, cycle and store count all still match.
int s_restored_valid = 0;
uint64_t s_restored_plan = 0, s_restored_cycle = 0, s_restored_stores = 0;
const char* s_checkpoint_failure = nullptr;
int s_nesting = 0;
int s_device_read_fault = 0;
int s_local_scope = 0;
// Filled by abort_procedure; note_fault prints it and then empties it, so one abort's text does
// not appear with the next fault.
char s_abort_detail[192];
CPUState* s_pass_cpu = nullptr;
// Non-zero only while the run_armed frame that filled s_abort_jmp is live. The hooks must test it
// before jumping.
volatile int s_abort_armed = 0;
jmp_buf s_abort_jmp;
int s_netplay_allowed = 0;
int s_pair_busy = 0;
int s_pair_retry = 0;
int s_disabled_logged = 0;

// Maps -1 to 0 (interpolated pass), -2 to 2 (local view) and everything else to 1 (stereo eye). An
// invalid mode such as 5 also lands on 1, so render_transaction checks the range itself.
int kind_of(int mode) {
    return mode == -1 ? 0 : mode == -2 ? 2 : 1;
}

bool verify_on() {
    if (s_verify < 0)
        s_verify =
            platform::env_switch("PSX_RENDER_PASS_VERIFY", platform::EnvRule::OnUnlessZeroOrEmpty, false) ? 1
                                                                                                          : 0;
    return s_verify == 1;
}

// Zero means no sample yet, so the first sample is taken whole; after that 10 followed by 20 gives
// 0.9 * 10 + 0.1 * 20 = 11.
double avg(double old, double sample) {
    return old > 0 ? 0.9 * old + 0.1 * sample : sample;
}

double to_ms(uint64_t ticks) {
    return (double)ticks * s_ms_per_tick;
}

struct Hasher {
    uint64_t h = kHashBasis;
    void unit(uint64_t v) { h = (h ^ v) * kHashPrime; }
    // Mixes eight bytes per step and the rest one by one, so 12 bytes make five steps. The same
    // data fed through bytes() gives a different hash, so a field must keep its method on both
    // sides of a comparison.
    void words_then_bytes(const uint8_t* p, uint64_t n) {
        uint64_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            memcpy(&w, p + i, 8);
            unit(w);
        }
        for (; i < n; ++i) unit(p[i]);
    }
    void bytes(const void* p, uint64_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (uint64_t i = 0; i < n; ++i) unit(b[i]);
    }
};

// Hashes a device through its snapshot writer, which must fill exactly size bytes; a size of 0
// adds nothing.
template <typename Write>
void hash_device(Hasher& hs, uint32_t size, Write write) {
    if (!size) return;
    uint8_t* buf = static_cast<uint8_t*>(malloc(size));
    if (!buf) return;
    write(buf);
    hs.words_then_bytes(buf, size);
    free(buf);
}

// Only reads the globals. It is used for the checkpoint, again after an abort to describe what was
// skipped, and after a normal return when verification is on. A field added here also needs its
// line in restore_all.
void capture_nesting(HostNestingRecord* n) {
    memset(n, 0, sizeof *n);
    n->call_unit_depth = g_call_unit_depth;
    n->dma_exec_depth = g_dma_exec_depth;
    n->dma_cur_ch = g_dma_cur_ch;
    n->host_store_depth = g_host_store_depth;
    n->dma_cur_madr = g_dma_cur_madr;
    n->dma_cur_bcr = g_dma_cur_bcr;
    n->dma_initiator_pc = g_dma_initiator_pc;
    n->interp_active = g_dirty_interp_active;
    n->exec_phase = g_exec_phase;
    n->precise_mode = g_precise_mode;
    n->safe_resume_pc = g_dirty_safe_resume_pc;
    dirty_ram_ld_delay_save(&n->ld_delay);
    int depth = 0;
    uint32_t inprogress = 0;
    overlay_loader_native_nesting(&depth, &inprogress);
    n->native_depth = depth;
    n->native_inprogress = inprogress;
    n->flush_hook = g_overlay_flush_pending_cycles;
    mod_runtime_function_entry_context_save(&n->mod);
    n->host_call_depth = psx_snapshot_host_call_depth();
    gte_render_pose_get(&n->pose);
    dirty_ram_span_get(&n->span_lo, &n->span_hi);
}

// Compares depths, flags, hooks and the mod context. The DMA address registers, resume PC, pending
// load, running overlay entry and render pose are left out, although restore_all puts them back as
// well.
bool nesting_balanced(const HostNestingRecord& a, const HostNestingRecord& b) {
    return a.call_unit_depth == b.call_unit_depth && a.dma_exec_depth == b.dma_exec_depth &&
           a.host_store_depth == b.host_store_depth && a.interp_active == b.interp_active &&
           a.exec_phase == b.exec_phase && a.precise_mode == b.precise_mode &&
           a.native_depth == b.native_depth && a.flush_hook == b.flush_hook && a.span_lo == b.span_lo &&
           a.span_hi == b.span_hi && a.mod.hook_depth == b.mod.hook_depth && a.mod.plugin == b.mod.plugin &&
           a.mod.cpu == b.mod.cpu && a.mod.finish_req == b.mod.finish_req &&
           a.host_call_depth == b.host_call_depth;
}

/* Bounded append: a piece that does not fit whole is left out. */
void detail_add(size_t* at, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void detail_add(size_t* at, const char* fmt, ...) {
    char piece[96];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(piece, sizeof piece, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, so a result of 96 or more means
    // the piece was cut and is dropped.
    if (n < 0 || (size_t)n >= sizeof piece) return;
    const char* sep = *at ? ", " : "";
    size_t need = strlen(sep) + (size_t)n;
    // Using >= keeps one byte for the terminator: at offset 188 a separator and one character end
    // at 191 and fit, one character more does not.
    if (*at + need >= sizeof s_abort_detail) return;
    memcpy(s_abort_detail + *at, sep, strlen(sep));
    memcpy(s_abort_detail + *at + strlen(sep), piece, (size_t)n);
    *at += need;
    s_abort_detail[*at] = 0;
}

// Runs after the longjmp and before restore_all, while the globals still show where the guest
// chain was cut. It describes the differences from the checkpoint; the repair itself is left to
// restore_all.
void abort_procedure() {
    // The hook belongs to the abandoned code and is replaced during the restore, so its pending
    // cycles are flushed while it is still installed.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    HostNestingRecord now;
    capture_nesting(&now);
    const HostNestingRecord& ck = s_ck.nest;
    s_abort_detail[0] = 0;
    size_t at = 0;
    int32_t defer = g_psx_cyc_bb_defer - (int32_t)s_freeze.bb_defer;
    if (defer) detail_add(&at, "cycle deferral %+d", defer);
    if (now.call_unit_depth != ck.call_unit_depth)
        detail_add(&at, "call unit %+d", now.call_unit_depth - ck.call_unit_depth);
    if (now.native_depth != ck.native_depth)
        detail_add(&at, "shard stack %+d", now.native_depth - ck.native_depth);
    if (now.flush_hook != ck.flush_hook) detail_add(&at, "shard cycle hook");
    if (now.dma_exec_depth != ck.dma_exec_depth)
        detail_add(&at, "DMA depth %+d", now.dma_exec_depth - ck.dma_exec_depth);
    if (now.host_store_depth != ck.host_store_depth)
        detail_add(&at, "host store depth %+d", now.host_store_depth - ck.host_store_depth);
    if (now.interp_active != ck.interp_active) detail_add(&at, "interpreter flag");
    if (now.precise_mode != ck.precise_mode) detail_add(&at, "precise flag");
    if (now.exec_phase != ck.exec_phase) detail_add(&at, "exec phase %d->%d", now.exec_phase, ck.exec_phase);
    if (now.ld_delay.armed != ck.ld_delay.armed) detail_add(&at, "pending load");
    if (now.mod.hook_depth != ck.mod.hook_depth)
        detail_add(&at, "mod entries %+d", now.mod.hook_depth - ck.mod.hook_depth);
    if (now.mod.plugin != ck.mod.plugin) detail_add(&at, "mod owner");
    if (now.mod.cpu != ck.mod.cpu || now.mod.finish_req != ck.mod.finish_req)
        detail_add(&at, "mod completion context");
    if (now.host_call_depth != ck.host_call_depth)
        detail_add(&at, "host adapter depth %u->%u", (unsigned)ck.host_call_depth,
                   (unsigned)now.host_call_depth);
    if (now.span_hi != ck.span_hi) detail_add(&at, "guest span");
    // Counts aborts that left something unbalanced, once each, however many differences were
    // found.
    if (at) s_stats.nesting_repairs += 1;
    // Copies the whole array, so the field in the statistics must be at least as large as
    // s_abort_detail.
    memcpy(s_stats.last_abort_detail, s_abort_detail, sizeof s_abort_detail);
}

/* Ok or the failure text; nothing of the machine is copied yet. */
const char* prepare_buffers() {
    uint64_t ram = memory_get_ram_bytes();
    // Grows the copy only when guest RAM is larger than any size seen before. If realloc fails,
    // the old buffer and its capacity stay valid and a later attempt can try again.
    if (ram > s_ram_copy_cap) {
        if (ram > (uint64_t)SIZE_MAX) return "checkpoint_ram";
        void* p = realloc(s_ram_copy, (size_t)ram);
        if (!p) return "checkpoint_ram";
        s_ram_copy = static_cast<uint8_t*>(p);
        s_ram_copy_cap = ram;
    }
    if (!s_dma_copy) {
        int n = dma_snapshot_bytes();
        if (n <= 0) return "checkpoint_dma";
        s_dma_copy = static_cast<uint8_t*>(malloc((size_t)n));
        if (!s_dma_copy) return "checkpoint_dma";
        s_dma_copy_size = n;
    }
    // Comes last, so a failed allocation returns before the GPU is asked to save anything.
    if (!gpu_pass_checkpoint_save()) return "checkpoint_gpu";
    return nullptr;
}

// Needs a successful prepare_buffers in the same transaction, which guarantees that s_ram_copy can
// hold the current RAM size. It has no failure path of its own.
void checkpoint_rest(const CPUState* cpu) {
    memcpy(&s_ck.cpu, cpu, sizeof(CPUState));
    s_ck.ram_bytes = memory_get_ram_bytes();
    memcpy(s_ram_copy, g_psx_ram, s_ck.ram_bytes);
    memcpy(s_ck.scratch, memory_get_scratchpad_ptr(), kScratchBytes);
    memcpy(s_ck.icache, g_psx_icache_tv, sizeof s_ck.icache);
    s_ck.i_stat = i_stat;
    s_ck.i_mask = i_mask;
    s_ck.since_vblank = interrupts_get_cycles_since_vblank();
    timers_get_snapshot(s_ck.t_count, s_ck.t_mode, s_ck.t_target, s_ck.t_toggle, s_ck.t_frac);
    dma_snapshot_write(s_dma_copy);
    s_ck.store_count = g_guest_store_count;
    s_ck.mmio_count = g_mmio_access_count;
    s_ck.last_store_pc = g_debug_last_store_pc;
    s_ck.current_func = g_debug_current_func_addr;
    s_ck.dispatch_depth = g_psx_dispatch_depth;
    s_ck.call_bail = g_psx_call_bail;
    // Taken before the freeze and the callback, so it is the balanced state that every later
    // comparison refers to.
    capture_nesting(&s_ck.nest);
    gte_precision_checkpoint_begin();
}

// Runs after each callback, kept or not: the guest-side effects of a pass are always discarded,
// and what survives is the picture held by the GL side.
void restore_all(CPUState* cpu) {
    gpu_pass_checkpoint_restore();
    dma_snapshot_read(s_dma_copy, s_dma_copy_size);
    timers_set_snapshot(s_ck.t_count, s_ck.t_mode, s_ck.t_target, s_ck.t_toggle, s_ck.t_frac);
    interrupts_set_cycles_since_vblank(s_ck.since_vblank);
    i_stat = s_ck.i_stat;
    i_mask = s_ck.i_mask;
    memcpy(g_psx_ram, s_ram_copy, s_ck.ram_bytes);
    memcpy(memory_get_scratchpad_ptr(), s_ck.scratch, kScratchBytes);
    memcpy(g_psx_icache_tv, s_ck.icache, sizeof s_ck.icache);
    memcpy(cpu, &s_ck.cpu, sizeof(CPUState));
    // Must follow the restore of i_stat, i_mask and the CPU registers: the pending bit in Cause
    // depends on the first two, and the CPU copy would overwrite an earlier refresh.
    psx_irq_refresh_cause_ip2();
    // Rewinding the store count also matters to the reuse test, which takes an unchanged count as
    // proof that the guest has stored nothing since the restore.
    g_guest_store_count = s_ck.store_count;
    g_mmio_access_count = s_ck.mmio_count;
    g_debug_last_store_pc = s_ck.last_store_pc;
    g_debug_current_func_addr = s_ck.current_func;
    g_psx_dispatch_depth = s_ck.dispatch_depth;
    g_psx_call_bail = s_ck.call_bail;
    const HostNestingRecord& n = s_ck.nest;
    g_call_unit_depth = n.call_unit_depth;
    g_dma_exec_depth = n.dma_exec_depth;
    g_dma_cur_ch = n.dma_cur_ch;
    g_host_store_depth = n.host_store_depth;
    g_dma_cur_madr = n.dma_cur_madr;
    g_dma_cur_bcr = n.dma_cur_bcr;
    g_dma_initiator_pc = n.dma_initiator_pc;
    g_dirty_interp_active = n.interp_active;
    g_exec_phase = n.exec_phase;
    g_precise_mode = n.precise_mode;
    g_dirty_safe_resume_pc = n.safe_resume_pc;
    dirty_ram_ld_delay_restore(&n.ld_delay);
    overlay_loader_set_native_nesting(n.native_depth, n.native_inprogress);
    g_overlay_flush_pending_cycles = n.flush_hook;
    mod_runtime_function_entry_context_restore(&n.mod);
    psx_snapshot_host_call_restore(n.host_call_depth);
    gte_render_pose_set(&n.pose);
    dirty_ram_span_set(n.span_lo, n.span_hi);
    // Mod regions are not part of the RAM copy, so their journaled pages are written back here.
    render_pass_mod_arenas_rollback();
    gte_precision_checkpoint_rollback();
    // Last, so that guest time stays frozen while everything above is written back.
    psx_cycle_freeze_end(&s_freeze);
}

/* The callback under the armed abort point; 1 when it was abandoned. Kept
 * apart so that nothing live in the transaction crosses the longjmp. */
__attribute__((noinline)) int run_armed(DAZOreRenderPassCallback cb, CPUState* cpu, void* user,
                                        uint32_t alpha, int* out) {
    *out = 0;
    // Returns 0 when arming and 1 when abort_to_point jumps back. In the second case *out is still
    // 0, because the callback's result was never stored.
    if (setjmp(s_abort_jmp)) return 1;
    // Set only after setjmp has filled the buffer; a jump before that would have no valid target.
    s_abort_armed = 1;
    s_pass_cpu = cpu;
    *out = cb(cpu, user, alpha);
    // Disarmed before the frame returns, since jumping into a finished frame is undefined.
    s_abort_armed = 0;
    return 0;
}

[[noreturn]] void abort_to_point() {
    s_abort_armed = 0;
    longjmp(s_abort_jmp, 1);
}

// Callers fill in status and reason first, because the attempt record is copied as it stands.
// Always answers 0, the transaction's "nothing kept" result.
int refuse() {
    memcpy(&s_stats.last_failure, &s_attempt, sizeof s_attempt);
    return 0;
}

// Reports one cause per pass, with a leak ahead of the watchdog and the watchdog ahead of a device
// read. A pass that failed for another reason, such as a callback that returned 0, is not logged
// as a fault.
void fault_report(uint32_t leaks) {
    if (leaks > 0)
        note_fault("VRAM write outside the pass rect");
    else if (s_stats.watchdog_fired)
        note_fault("guest-cycle watchdog");
    else if (s_device_read_fault)
        note_fault("read from an uncheckpointed device");
    s_stats.watchdog_fired = 0;
}

}  // namespace

extern "C" {

// A negative value returns to the unread state, so the environment decides again at the next
// query.
void render_pass_set_verify_for_tests(int on) {
    s_verify = on < 0 ? -1 : on != 0;
}

void render_pass_set_gl_ops(const RenderPassGlOps* ops) {
    s_gl = ops ? ops : &kGlBackend;
}

// Accepts a whole decimal number from 1000 to 7999999 and answers the maximum for anything else.
// "5000" gives 5000, while "5000x", " 5000", "-1" and "8000000" give the default. The
// first-character test matters because strtoull itself would accept blanks and signs.
uint64_t render_pass_watchdog_from_text(const char* v) {
    if (!v || !*v || *v < '0' || *v > '9') return kWatchdogMax;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    unsigned long long n = strtoull(v, &end, 10);
    if (errno || *end || n < kWatchdogMin || n >= kWatchdogMax) return kWatchdogMax;
    fprintf(stderr, "karvo: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
            n);
    return n;
}

uint64_t render_pass_watchdog_budget(void) {
    // Read once per process; render_pass_reset_session does not make it read again.
    if (!s_watchdog_read) {
        s_watchdog_read = 1;
        s_watchdog_budget = render_pass_watchdog_from_text(platform::env_get("PSX_RENDER_PASS_WATCHDOG"));
    }
    return s_watchdog_budget;
}

// The first matching reason wins: 3 disabled after faults, 4 a netplay, resimulation, rewind or ls
// mode conflict, 5 fast-forward or a shed local view, then the GL side's own code, and 6 busy. 0
// means a pass may start.
uint32_t transaction_status(int kind) {
    if (s_stats.disabled) return 3;
    // A local view requires active netplay; the other kinds are refused during netplay unless it
    // has been enabled for them.
    if (kind == 2) {
        if (!psx_netplay_active()) return 4;
    } else if (psx_netplay_active() && !s_netplay_allowed) {
        return 4;
    }
    if (psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || psx_rewind_is_open() || g_ls_mode ||
        g_ls_replay_active)
        return 4;
    if (psx_presentation_fast_forward()) return 5;
    if (kind == 2 && psx_netplay_local_view_shed()) return 5;
    int gl = kind == 0   ? s_gl->pass_unavailable()
             : kind == 1 ? s_gl->stereo_unavailable()
                         : s_gl->local_view_unavailable();
    // A non-zero GL answer is handed on unchanged, so the backend's codes share the numbering used
    // here.
    if (gl) return (uint32_t)gl;
    if (s_nesting || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active())
        return 6;
    return 0;
}

// Digest compared before the callback and after the restore. Both calls must feed the same fields
// in the same order, so any change here alters the two sides together.
uint64_t state_hash(CPUState* cpu) {
    Hasher hs;
    hs.words_then_bytes(reinterpret_cast<const uint8_t*>(cpu->gpr), sizeof cpu->gpr);
    hs.bytes(&cpu->hi, 4);
    hs.bytes(&cpu->lo, 4);
    hs.words_then_bytes(reinterpret_cast<const uint8_t*>(cpu->cop0), sizeof cpu->cop0);
    hs.words_then_bytes(reinterpret_cast<const uint8_t*>(cpu->gte_data), sizeof cpu->gte_data);
    hs.words_then_bytes(reinterpret_cast<const uint8_t*>(cpu->gte_ctrl), sizeof cpu->gte_ctrl);
    hs.words_then_bytes(g_psx_ram, memory_get_ram_bytes());
    hs.words_then_bytes(memory_get_scratchpad_ptr(), kScratchBytes);
    hs.unit(render_pass_mod_arenas_hash());
    hs.words_then_bytes(reinterpret_cast<const uint8_t*>(g_psx_icache_tv),
                        sizeof(uint32_t) * PSX_ICACHE_WORDS);
    uint32_t since = interrupts_get_cycles_since_vblank();
    hs.bytes(&i_stat, 4);
    hs.bytes(&i_mask, 4);
    hs.bytes(&since, 4);
    // restore_all does not assign the cycle count itself, so hashing it also checks that the
    // freeze leaves guest time where it was.
    hs.unit(psx_cycle_count);
    PsxGcsSnapshot g;
    psx_guest_cycle_scale_snapshot(&g);
    hs.words_then_bytes(reinterpret_cast<const uint8_t*>(&g), sizeof g);
    uint16_t count[3], target[3];
    uint32_t mode[3], toggle[3], frac[3];
    timers_get_snapshot(count, mode, target, toggle, frac);
    hs.bytes(count, sizeof count);
    hs.bytes(mode, sizeof mode);
    hs.bytes(target, sizeof target);
    hs.bytes(toggle, sizeof toggle);
    hs.bytes(frac, sizeof frac);
    // The DMA buffer exists once prepare_buffers has succeeded, so both hashes of one transaction
    // include this state.
    if (s_dma_copy) {
        hash_device(hs, (uint32_t)s_dma_copy_size, [](uint8_t* b) { dma_snapshot_write(b); });
    }
    hs.unit(gpu_pass_state_hash());
    // CD-ROM, SPU, SIO and MDEC are hashed although the checkpoint does not save them: a
    // difference shows that a pass reached a device that nothing would put back.
    hash_device(hs, cdrom_snapshot_bytes(), [](uint8_t* b) { cdrom_snapshot_write(b); });
    hash_device(hs, spu_snapshot_bytes(), [](uint8_t* b) { spu_snapshot_write(b); });
    hash_device(hs, sio_snapshot_bytes(), [](uint8_t* b) { sio_snapshot_write(b); });
    hash_device(hs, mdec_snapshot_bytes(), [](uint8_t* b) { mdec_snapshot_write(b); });
    return hs.h;
}

void note_fault(const char* what) {
    s_stats.aborted += 1;
    // Only the first four rollbacks of a session are printed; the counter goes on.
    if (s_stats.aborted <= 4)
        fprintf(stderr, "karvo: render pass rolled back (%s%s%s)\n", what ? what : "",
                s_abort_detail[0] ? "; restored skipped exits: " : "", s_abort_detail);
    s_abort_detail[0] = 0;
    // For example, 3 leaks, 4 watchdog aborts and 1 device read reach the limit of 8. The leak
    // counter grows by the number the backend reports, so a single pass can add several.
    if (s_stats.vram_leaks + s_stats.watchdog + s_stats.device_reads >= kFaultLimit && !s_stats.disabled) {
        s_stats.disabled = 1;
        if (!s_disabled_logged) {
            s_disabled_logged = 1;
            fprintf(stderr, "karvo: render passes disabled for this session after %u faults\n",
                    (unsigned)kFaultLimit);
        }
    }
}

// Called by the cycle freeze once the budget is used up. All bookkeeping precedes the jump,
// because with the abort point armed this function does not return.
void watchdog_overrun(void) {
    s_stats.watchdog_fired = 1;
    s_stats.watchdog += 1;
    if (s_stats.watchdog <= 4 && s_pass_cpu)
        fprintf(stderr, "karvo: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                s_pass_cpu->pc, g_debug_current_func_addr, s_pass_cpu->gpr[31], g_debug_last_store_pc);
    if (s_abort_armed) abort_to_point();
}

// Answers 1 when the bus may perform the read. Outside a pass everything is allowed; inside one,
// the listed device ranges normally end the pass by jumping out instead of returning.
int render_pass_mmio_read_allowed(uint32_t address, uint32_t width) {
    if (!g_psx_render_pass_active) return 1;
    // The ranges are the serial ports, the CD-ROM controller, the MDEC and the SPU. Their state is
    // not in the checkpoint, and a read can change it, for instance by taking a byte from a FIFO.
    const bool device = (address >= 0x1F801040u && address <= 0x1F80105Fu) ||
                        (address >= 0x1F801800u && address <= 0x1F801803u) ||
                        (address >= 0x1F801820u && address <= 0x1F801827u) ||
                        (address >= 0x1F801C00u && address <= 0x1F801FFFu);
    if (!device) return 1;
    s_stats.last_device_read = address;
    s_stats.last_device_read_width = width;
    s_device_read_fault = 1;
    s_stats.device_reads += 1;
    if (s_stats.device_reads <= 4 && s_pass_cpu)
        fprintf(
            stderr,
            "karvo: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
            address, s_pass_cpu->pc, g_debug_current_func_addr, s_pass_cpu->gpr[31], g_debug_last_store_pc);
    s_attempt.reason = "device_read";
    // Recorded here because this failure happens after the pass has begun and so does not go
    // through refuse().
    memcpy(&s_stats.last_failure, &s_attempt, sizeof s_attempt);
    if (s_abort_armed) abort_to_point();
    // Reached only when no abort point is armed. The fault flag set above still makes the
    // transaction drop its result.
    return 0;
}

// Answers 1 when the picture was kept and 0 when the pass was refused or dropped. Mode -1 is an
// interpolated pass, -2 a local view, and 0 or 1 the stereo eye index. Once the callback has run,
// every path goes through the GL end and then restore_all, so new early returns belong before
// checkpoint_rest.
int render_transaction(CPUState* cpu, const DAZOreRenderPass* desc, DAZOreRenderPassCallback callback,
                       void* user, int mode) {
    const int kind = kind_of(mode);
    memset(&s_attempt, 0, sizeof s_attempt);
    s_stats.pass_attempts += 1;
    if (kind == 2) s_stats.local_attempts += 1;
    s_attempt.attempt = s_stats.pass_attempts;
    s_attempt.plan = s_plan_serial;
    s_attempt.guest_cycle = psx_cycle_count;
    if (desc) {
        s_attempt.struct_size = desc->struct_size;
        // The caller states how large its struct is; the remaining fields are read only from 16
        // bytes up, and a smaller one is refused below.
        if (desc->struct_size >= 16) {
            s_attempt.alpha_q16 = desc->alpha_q16;
            s_attempt.rect[0] = desc->x;
            s_attempt.rect[1] = desc->y;
            s_attempt.rect[2] = desc->w;
            s_attempt.rect[3] = desc->h;
        }
    }
    const bool modes_ok = mode >= -2 && mode <= 1;
    // The alpha limits apply to interpolated passes alone and leave out both end points: in Q16
    // 32768 is halfway, while 0 and 65536 would be the real frames.
    if (!modes_ok || !desc || desc->struct_size < 16 || !cpu || !callback || !desc->w || !desc->h ||
        (kind == 0 && (desc->alpha_q16 < 1 || desc->alpha_q16 > 65535))) {
        s_stats.argument_refused += 1;
        s_attempt.status = transaction_status(kind);
        s_attempt.reason = "arguments";
        return refuse();
    }
    const uint32_t st = transaction_status(kind);
    if (st) {
        s_stats.status_refused += 1;
        s_attempt.status = st;
        s_attempt.reason = "status";
        return refuse();
    }
    // Deferred cycles belong to guest time before the pass. They are charged now, ahead of the
    // checkpoint and the freeze, and the recorded cycle is read again because the flush may have
    // moved it.
    if (g_overlay_flush_pending_cycles) {
        g_overlay_flush_pending_cycles();
        s_attempt.guest_cycle = psx_cycle_count;
    }
    // Derived on first use: 10,000,000 ticks per second gives 0.0001 ms per tick. A frequency of 0
    // leaves the factor at 0, and the next pass asks again.
    if (s_ms_per_tick == 0.0) {
        uint64_t f = s_gl->perf_frequency();
        s_ms_per_tick = f ? 1000.0 / (double)f : 0.0;
    }
    const uint32_t x = desc->x, y = desc->y, w = desc->w, h = desc->h;
    const uint32_t alpha = desc->alpha_q16;
    const uint64_t t0 = s_gl->perf_ticks();

    int begun;
    if (kind == 2) {
        begun = s_gl->local_view_begin(x, y, w, h);
    } else if (kind == 0 && s_open_generation) {
        // The first interpolated pass of a new plan passes 1 as the opening flag and never asks
        // for reuse.
        begun = s_gl->pass_begin(x, y, w, h, 1, (int)s_plan_period, 0);
    } else {
        // True when the guest has not moved since the last restore: same plan, same cycle and no
        // store in between.
        const int reuse = s_restored_valid && s_restored_plan == s_plan_serial &&
                          s_restored_cycle == psx_cycle_count && s_restored_stores == g_guest_store_count;
        begun = kind == 0 ? s_gl->pass_begin(x, y, w, h, 0, (int)s_plan_period, reuse)
                          : s_gl->stereo_begin(x, y, w, h, reuse);
    }
    // Nothing of the machine has been saved or changed yet, so a refusal by the backend needs no
    // restore.
    if (!begun) {
        s_gl->pass_begin_diag(&s_attempt.gl);
        s_stats.begin_refused += 1;
        s_attempt.status = (uint32_t)s_attempt.gl.status;
        s_attempt.reason = s_attempt.gl.reason ? s_attempt.gl.reason : "gl_begin";
        return refuse();
    }

    // Cleared only after a successful begin, so a refused first pass leaves the generation open
    // for the next try.
    if (kind == 0) s_open_generation = 0;
    // The backend's leak counter is cumulative; this baseline isolates the leaks of this pass.
    const uint32_t leaks0 = s_gl->pass_leaks();
    s_checkpoint_failure = prepare_buffers();
    if (s_checkpoint_failure) {
        s_gl->pass_begin_diag(&s_attempt.gl);
        s_stats.checkpoint_refused += 1;
        s_attempt.status = transaction_status(kind);
        // The GL pass is already open and has to be closed with a result of 0, through the end
        // call that matches its kind.
        if (kind == 2)
            s_gl->local_view_end(0);
        else if (kind == 0)
            s_gl->pass_end(0, 0);
        else
            s_gl->stereo_end(mode, 0);
        s_attempt.reason = s_checkpoint_failure;
        return refuse();
    }
    checkpoint_rest(cpu);

    const bool verify = verify_on();
    const uint64_t pre = verify ? state_hash(cpu) : 0;
    const uint64_t t1 = s_gl->perf_ticks();
    // From here until after restore_all, transaction_status answers busy, so a callback cannot
    // start another pass.
    s_nesting = 1;
    s_device_read_fault = 0;
    const uint64_t cycle0 = psx_cycle_count;
    if (kind == 1) {
        // mode has been validated and is 0 or 1 for this kind, so it is a valid eye index.
        s_stereo.eye_cycles[mode] = cycle0;
        s_stereo.eye_hashes[mode] = pre;
    }
    // Starts after the checkpoint and the first hash, so neither uses up the watchdog budget.
    psx_cycle_freeze_begin(&s_freeze, render_pass_watchdog_budget(), watchdog_overrun);
    if (kind == 2) {
        s_local_scope = 1;
        gpu_ws_set_local_view_scope(1);
    }

    int r = 0;
    const int aborted = run_armed(callback, cpu, user, kind == 0 ? alpha : 0, &r);
    // The fault hooks print registers through this pointer, so it is valid only while the callback
    // runs.
    s_pass_cpu = nullptr;
    int result = r != 0;
    // A callback that returns 0 has declined the picture; that is counted apart from faults.
    if (!aborted && r == 0) s_stats.discarded += 1;
    if (aborted) {
        abort_procedure();
        result = 0;
    } else if (verify) {
        HostNestingRecord now;
        capture_nesting(&now);
        // Checked only after a normal return, since an abort is expected to leave the nesting
        // unbalanced. A stereo eye is dropped for it; for the other kinds the mismatch is only
        // counted and printed.
        if (!nesting_balanced(now, s_ck.nest)) {
            s_stats.verify_mismatch += 1;
            fprintf(stderr,
                    "karvo: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
            if (kind == 1) result = 0;
        }
    }

    // Must be read before restore_all ends the freeze, while the count still includes the cycles
    // the callback used.
    s_stats.guest_cycles_last = psx_cycle_count - cycle0;
    // The eye's view is read before the restore puts the earlier render pose back.
    if (kind == 1) gte_render_view_get(s_stereo.eye_view[mode]);
    const uint64_t t2 = s_gl->perf_ticks();
    const uint32_t leaks = s_gl->pass_leaks() - leaks0;
    if (s_device_read_fault) {
        result = 0;
        s_stats.vram_leaks += leaks;
    } else if (leaks > 0) {
        s_stats.vram_leaks += leaks;
        result = 0;
    }
    const uint32_t kept_phase = result ? alpha : 0;

    if (kind == 2) {
        // Always ended: a declined view must not stay open on the GL side.
        const int ended = s_gl->local_view_end(result);
        // A local view counts as kept only if the callback accepted it and the backend also closed
        // it successfully.
        result = result && ended;
    } else if (kind == 0) {
        s_gl->pass_end(kept_phase, result);
    } else if (!s_gl->stereo_end(mode, result)) {
        s_stereo.last_failure = "eye_capture";
        result = 0;
    }
    const uint64_t t3 = s_gl->perf_ticks();
    s_local_scope = 0;
    gpu_ws_set_local_view_scope(0);

    // Comes after the GL end calls, so the picture is finished or discarded before the GPU state
    // it was drawn with is replaced.
    restore_all(cpu);
    s_nesting = 0;
    // Only a local view that was kept rules out reuse by the next begin; every other outcome
    // leaves a state that may be reused. The two counters below are read after the restore, so
    // they hold the checkpoint's values.
    s_restored_valid = kind == 2 && result ? 0 : 1;
    s_restored_plan = s_plan_serial;
    s_restored_cycle = psx_cycle_count;
    s_restored_stores = g_guest_store_count;
    const uint64_t t4 = s_gl->perf_ticks();

    s_stats.avg_begin_ms = avg(s_stats.avg_begin_ms, to_ms(t1 - t0));
    s_stats.avg_guest_ms = avg(s_stats.avg_guest_ms, to_ms(t2 - t1));
    s_stats.avg_end_ms = avg(s_stats.avg_end_ms, to_ms(t3 - t2));
    s_stats.avg_restore_ms = avg(s_stats.avg_restore_ms, to_ms(t4 - t3));

    if (verify) {
        const uint64_t post = state_hash(cpu);
        s_stats.verify_checks += 1;
        // The VRAM check is skipped when the hashes already differ. A mismatch costs a stereo eye
        // its result, whereas the other kinds keep theirs and only report it.
        if (post != pre || !s_gl->pass_verify_vram()) {
            s_stats.verify_mismatch += 1;
            if (kind == 1) {
                s_stereo.last_failure = "restore_verify";
                result = 0;
            }
            if (s_stats.verify_mismatch <= 8)
                fprintf(stderr, "karvo: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                        (unsigned long long)pre, (unsigned long long)post);
        }
    }
    // Taken after verification, so the total pass time includes its cost while the restore average
    // does not.
    const uint64_t t5 = s_gl->perf_ticks();
    s_stats.last_pass_ms = to_ms(t5 - t0);
    s_stats.avg_pass_ms = avg(s_stats.avg_pass_ms, s_stats.last_pass_ms);

    if (kind == 0) {
        // The cost is reported for each interpolated pass that got this far, including those that
        // were dropped.
        s_gl->pass_note_cost(t5 - t0);
        if (result)
            s_stats.passes += 1;
        else
            fault_report(leaks);
        s_stats.watchdog_fired = 0;
        s_gl->pass_service_presents();
        return result;
    }
    if (result) {
        if (kind == 2) {
            s_stats.local_views += 1;
            psx_netplay_local_view_clear();
        } else {
            s_stats.passes += 1;
        }
        s_stats.watchdog_fired = 0;
        return 1;
    }
    fault_report(leaks);
    return 0;
}

// out must have room for a whole RenderPassStats. The dropped-store counters live in the store
// module and are copied in only at this point.
void render_pass_get_stats(void* out) {
    if (!out) return;
    memcpy(s_stats.dropped, g_render_pass_dropped_writes, sizeof s_stats.dropped);
    memcpy(out, &s_stats, sizeof s_stats);
}

// Zeroing the statistics also lifts a shutdown caused by faults. The checkpoint buffers, the plan
// serial and the cached verify and watchdog settings are kept.
void render_pass_reset_session(void) {
    s_netplay_allowed = 0;
    memset(&s_stats, 0, sizeof s_stats);
    s_disabled_logged = 0;
    s_open_generation = 0;
    s_device_read_fault = 0;
    s_restored_valid = 0;
    memset(g_render_pass_dropped_writes, 0, sizeof(uint64_t) * PSX_RP_DROP_CLASSES);
    memset(&s_attempt, 0, sizeof s_attempt);
    memset(&s_stereo, 0, sizeof s_stereo);
    s_stereo.last_eye = -1;
    s_pair_busy = 0;
    s_pair_retry = 0;
    s_gl->stereo_reset();
    s_gl->pass_set_flip_shown(0);
}

int render_pass_netplay_enabled(void) {
    return s_netplay_allowed;
}

void render_pass_set_netplay_enabled(int on) {
    s_netplay_allowed = on != 0;
}

int psx_mod_local_view_scope(void) {
    return s_local_scope;
}

// Adapts an eye callback to the general pass callback: eye_record carries the real function, its
// user pointer and the eye number, which takes the place of the alpha argument. A missing callback
// answers 0, which counts as a declined picture.
int stereo_eye_draw(CPUState* cpu, void* eye_record, uint32_t) {
    const RenderPassEye* e = static_cast<const RenderPassEye*>(eye_record);
    if (!e || !e->callback) return 0;
    return e->callback(cpu, e->user, (uint32_t)e->eye);
}

// Points at the live record, which the next transaction clears and fills again; copy it to keep
// it.
const RenderPassAttempt* render_pass_last_attempt(void) {
    return &s_attempt;
}

RenderStereoStats* render_pass_stereo_stats(void) {
    return &s_stereo;
}

// A new plan gets a new serial, which ends reuse, and opens a generation for its first pass. A
// period of 0 is stored as 1.
void render_pass_note_plan(uint32_t period) {
    s_plan_serial += 1;
    s_plan_period = period ? period : 1;
    s_open_generation = 1;
}

void render_pass_clear_open_generation(void) {
    s_open_generation = 0;
}

int render_pass_open_generation(void) {
    return s_open_generation;
}

// Wanting 3 and planning 2 adds one plan and 2 planned passes; wanting 3 and planning none adds
// one refusal; 0 and 0 changes nothing.
void render_pass_count_plan(uint32_t wanted, uint32_t planned) {
    s_stats.wanted += wanted;
    if (planned > 0) {
        s_stats.plans += 1;
        s_stats.planned += planned;
    } else if (wanted > 0) {
        s_stats.refused += 1;
    }
}

// Ends reuse of the last restored state without opening a generation, unlike
// render_pass_note_plan.
void render_pass_bump_plan_serial(void) {
    s_plan_serial += 1;
}

uint64_t render_pass_plan_serial(void) {
    return s_plan_serial;
}

}  // extern "C"
