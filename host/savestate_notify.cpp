// Savestate notifications and the post-load probe. The savestate layer calls
// the four psx_frontend_on_* functions from its safe points; they show notices
// and reset the host state a replaced machine makes stale. The host frame
// calls post_load_probe_on_vblank at the end of every frame.
//
// Design notes: the probe is armed only by psx_frontend_on_savestate_loaded
// while PSX_POST_LOAD_PROBE starts with "1"; it counts 300 frames down and
// keeps every baseline at the previous probe frame's value.
#include "host/savestate_notify.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "debug/debug_server.h"
#include "host/audio_pump.h"
#include "host/frame_cadence.h"
#include "host/host_events.h"
#include "host/host_frame.h"
#include "host/host_osd.h"
#include "host/input/local_mouse_sdl.h"
#include "host/savestate_menu.h"
#include "mods/mod_runtime.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/vk/gpu_vk_renderer.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/load_accel.h"
#include "runtime/gpu/gpu.h"
#include "state/savestate.h"

// Brings the host back in step after the machine state has been replaced, and can trace the frames
// that follow on stderr. A full load resets input, pacing, audio and depth-24 state, tells the
// presenter through optional hooks, has both GPU backends restage VRAM, and arms the probe last. A
// rollback load takes a shorter path without notice, pacing reset or probe. The probe takes one
// sample per frame, subtracts the previous one, and treats a frame without new GP0 words as
// stalled. Hooks, notice sink, sampler and probe are file-level state that the functions at the
// end replace or reset.
extern "C" void psx_netplay_on_rb_snap_loaded(void);  // netplay facade (no header yet)

namespace {

constexpr int kProbeFrames = 300;

// Each pointer may be null, and the callers test it before use.
SavestatePresentHooks s_hooks{};
void (*s_notice_sink)(const char*, int) = nullptr;  // tests observe notices here

// The sink sees the text in addition to the on-screen display, not in place of it.
void notice(const char* text, int ms) {
    if (s_notice_sink) s_notice_sink(text, ms);
    host_osd_push(text, ms);
}

struct PcHits {
    uint32_t pc, hits;
};
// Counts up to eight distinct addresses in the order first seen. n has no initializer, so a table
// must be created or cleared with {}.
struct PcTable {
    PcHits e[8];
    int n;
    void add(uint32_t pc) {
        // Zero means the source had no address to offer, so it takes up no entry.
        if (!pc) return;
        for (int i = 0; i < n; ++i)
            if (e[i].pc == pc) {
                // Stops at the maximum, so a count cannot wrap round to a small number.
                if (e[i].hits != 0xFFFFFFFFu) ++e[i].hits;
                return;
            }
        // Once eight addresses are stored, a ninth one is dropped, while the stored ones go on
        // counting.
        if (n < 8) e[n++] = {pc, 1};
    }
};

// The environment setting is cached in enabled, and probe_arm carries it over when it resets
// everything else.
struct Probe {
    int enabled = -1;  // -1 not read yet
    int frames_left = 0;
    int n = 0;
    uint64_t swap_tot = 0, skip_tot = 0, dirty_tot = 0, gp0_tot = 0;
    PostLoadProbeSample base{};  // previous probe frame's counters
    bool in_stall = false;
    int stall_run = 0;
    PcTable stall_pcs{}, live_pcs{};
};
Probe s_probe;
void (*s_sampler_override)(PostLoadProbeSample*) = nullptr;

// Sampling is not read-only: it takes the present counters and clears the largest-advance value.
// An extra call in the middle of a frame would therefore take those numbers away from the next
// probe line.
void sample_real(PostLoadProbeSample* s) {
    *s = {};
    CPUState* cpu = debug_cpu_ptr;
    // Without a CPU the register fields keep the zeros set above, and the address tables ignore a
    // zero address.
    if (cpu) {
        s->live_pc = cpu->pc;
        // By MIPS convention register 31 holds the return address and register 28 the global
        // pointer; coprocessor 0 registers 12 and 13 are status and cause.
        s->ra = cpu->gpr[31];
        s->tcb = psx_sched_current_tcb(cpu);
        s->sr = cpu->cop0[12];
        s->cause = cpu->cop0[13];
        if (cpu->read_word) {
            s->gp9f8 = static_cast<int32_t>(cpu->read_word(cpu->gpr[28] + 0x9F8));
            s->gpA48 = static_cast<int32_t>(cpu->read_word(cpu->gpr[28] + 0xA48));
        }
    }
    s->irq_pc = psx_last_irq_check_pc();
    s->resume_pc = psx_compiled_irq_resume_pc();
    s->idle_pc = g_idle_skip_last_pc;
    // Current-function, last-store and call-unit diagnostics are not built yet: 0.
    gl_renderer_present_probe_take(&s->skipped, &s->swaps, &s->dirty_marks, &s->forced);
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    s->fb_w = di.width;
    s->fb_h = di.height;
    s->fb_x = di.display_x;
    s->fb_y = di.display_y;
    s->disabled = static_cast<int32_t>(di.disabled);
    s->depth24 = static_cast<int32_t>(di.depth24);
    s->gp0_words = gpu_get_gp0_count();
    CdromDebugRecord cd{};
    cdrom_debug_snapshot(&cd);
    s->cd_pending = cd.pending_active;
    s->cd_cmd = cd.pending_cmd;
    s->cd_delay = cd.pending_in;
    s->cd_reading = cd.read_cmd;
    s->cd_read_delay = cd.read_delay;
    s->cd_xa = cdrom_xa_stream_active();
    s->cd_wait = cdrom_savestate_cd_wait_active();
    s->cd_boost = cdrom_savestate_boost_vblanks_remaining();
    // The call fills six outputs, of which only the exception flag and the cooldown are kept.
    uint64_t checks = 0, cool = 0, exc_entries = 0, reentry = 0;
    uint32_t disp = 0;
    int in_exc = 0;
    psx_get_freeze_diag(&checks, &disp, &in_exc, &cool, &exc_entries, &reentry);
    s->exc = in_exc;
    s->cooldown = static_cast<int32_t>(cool);
    s->istat = i_stat;
    s->imask = i_mask;
    s->dirty_blocks = g_dirty_ram_blocks_run;
    s->dirty_insns = g_dirty_ram_insns_run;
    s->dirty_pumps = g_dirty_pump_count;
    s->cycles = psx_get_cycle_count();
    const platform::HostClock& clk = platform::host_clock();
    // Stored as raw ticks together with the frequency, so the time between two samples can be
    // worked out when a line is printed.
    s->host_ticks = clk.counter(clk.user);
    s->host_freq = clk.frequency(clk.user);
    psx_interrupt_check_path_diag(&s->chk[0], &s->chk[1], &s->chk[2], &s->chk[3], &s->chk[4], &s->chk[5]);
    s->adv_calls = g_plp_adv_calls;
    s->adv_sum = g_plp_adv_sum;
    s->adv_max_chunk = g_plp_adv_max_chunk;
    g_plp_adv_max_chunk = 0;  // the largest advance of each probe frame
    s->svc_calls = g_plp_svc_calls;
    s->idle_n = g_idle_skip_count;
    s->idle_cyc = g_idle_skip_cycles;
    psx_vsync_query_hle_horizon_totals(&s->hz_n, &s->hz_cyc);
}

// An override replaces the real sampler entirely, so a test decides each field itself. Both
// callers pass a zeroed sample, and fields it leaves alone read 0.
void sample(PostLoadProbeSample* s) {
    if (s_sampler_override)
        s_sampler_override(s);
    else
        sample_real(s);
}

// The reason in brackets tells a stall that ended from one still running when the probe finished.
// An empty table prints nothing.
void print_pcs(const char* name, const char* why, const PcTable& t) {
    if (!t.n) return;
    std::fprintf(stderr, "post_load_probe %s (%s):", name, why);
    for (int i = 0; i < t.n; ++i) std::fprintf(stderr, " 0x%08X\u00d7%u", t.e[i].pc, t.e[i].hits);
    std::fputc('\n', stderr);
}

// Loading again while a probe runs starts it over with a full 300 frames, and its totals and stall
// tables are discarded.
void probe_arm() {
    // Read once and then cached, so changing the variable later in the run has no effect.
    if (s_probe.enabled < 0) {
        const char* v = platform::env_get("PSX_POST_LOAD_PROBE");
        s_probe.enabled = (v && v[0] == '1') ? 1 : 0;
    }
    if (!s_probe.enabled) {
        // With no frames left, post_load_probe_on_vblank returns at once, so a disabled probe
        // takes no samples.
        s_probe.frames_left = 0;
        g_plp_cycle_diag = 0;
        return;
    }
    // Kept aside because the reset below would put it back to -1 and cause the environment to be
    // read again.
    const int enabled = s_probe.enabled;
    s_probe = Probe{};
    s_probe.enabled = enabled;
    s_probe.frames_left = kProbeFrames;
    g_plp_cycle_diag = 1;
    // Cleared before the baseline is taken, so the first frame's differences count from the load
    // onwards.
    g_plp_adv_calls = g_plp_adv_sum = g_plp_svc_calls = 0;
    g_plp_adv_max_chunk = 0;
    sample(&s_probe.base);
    // The present counters are added up directly and not compared with the baseline, so they have
    // to start from zero here.
    gl_renderer_present_probe_reset();
    std::fprintf(
        stderr,
        "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

}  // namespace

extern "C" void psx_frontend_on_savestate_notify(int32_t is_load, uint32_t slot, int32_t ok) {
    char text[64];
    const unsigned shown = slot + 1;  // players count slots from 1
    if (!is_load) {
        std::snprintf(text, sizeof text, ok ? "Saved slot %d" : "Save failed slot %d",
                      static_cast<int>(shown));
        // Only a successful save changes what the slots hold, so only then is the menu told.
        if (ok) psx_savestate_menu_note_slots_changed();
    } else {
        std::snprintf(text, sizeof text, ok ? "Loaded slot %d" : "Load failed slot %d",
                      static_cast<int>(shown));
        if (ok) {
            // Mouse motion and the confirming key belong to the moment before the load and should
            // not act on the restored game. A failed load leaves both alone, since the old game
            // simply goes on.
            psx_local_mouse_reset();
            savestate_input_guard_arm();
        }
    }
    notice(text, 2000);
}

extern "C" void psx_frontend_on_savestate_refused(int32_t, uint32_t, const char* message) {
    // A null message becomes an empty text, so the sink and the display get a valid string.
    notice(message ? message : "", 3000);
}

// The order counts: the depth-24 reset comes before the display is read for the hook, and the
// probe is armed last so that its baseline already includes all these resets.
extern "C" void psx_frontend_on_savestate_loaded(void) {
    psx_projection_reset_session();
    psx_local_mouse_reset();
    mod_runtime_on_savestate_loaded();
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    if (s_hooks.dynres_load_disturbance) s_hooks.dynres_load_disturbance(2.0);
    s_frame_pacer = 0;  // the pacer re-bases its deadline on the next wait
    // Time and frame number restart together, so the frame rate is not averaged across the load.
    s_fps_last_time = 0;
    s_fps_last_frame = s_frame_count;
    g_audio_cycle_resync = 1;
    gpu_depth24_on_savestate_loaded();
    gpu_get_display_info(&di);  // after the depth-24 reset
    if (s_hooks.on_state_loaded) s_hooks.on_state_loaded(di.depth24 ? 1 : 0);
    // Both backends are told, whichever is in use; this function does not ask which renderer is
    // active.
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    probe_arm();
}

// Rollback restores happen during play, so mouse, projection, pacing and frame-rate state are left
// as they are, and the input guard is not armed.
extern "C" void psx_frontend_on_rb_snap_loaded(void) {
    g_audio_cycle_resync = 1;
    gpu_depth24_on_savestate_loaded();
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    const int d24 = di.depth24 ? 1 : 0;
    const int mdec = mdec_recently_active(8) ? 1 : 0;
    // Any one sign of video counts as a movie, but the hook's second argument needs depth-24 or
    // MDEC activity. A pending stream alone therefore gives (1, 0), and 24-bit output gives (1,
    // 1).
    const int movie = (d24 || mdec || cdrom_fmv_stream_pending() || cdrom_xa_stream_active()) ? 1 : 0;
    if (s_hooks.on_rb_snap_loaded) s_hooks.on_rb_snap_loaded(movie, (d24 || mdec) ? 1 : 0);
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    psx_netplay_on_rb_snap_loaded();
}

// Costs one comparison while no probe is running. Otherwise it takes one sample, updates totals
// and stall tracking, perhaps prints a line, and then makes the sample the new baseline.
extern "C" void post_load_probe_on_vblank(int32_t turbo, int32_t reached) {
    Probe& p = s_probe;
    if (p.frames_left <= 0) return;
    ++p.n;
    --p.frames_left;
    PostLoadProbeSample s{};
    sample(&s);
    const PostLoadProbeSample& b = p.base;
    // Present counters are already "since the last take"; the rest are running totals.
    p.swap_tot += s.swaps;
    p.skip_tot += s.skipped;
    p.dirty_tot += s.dirty_marks;
    // A difference of two running totals: from 5000 to 5120 is 120 words, while an unchanged total
    // is 0 and marks the frame as stalled.
    const uint64_t gp0 = s.gp0_words - b.gp0_words;
    p.gp0_tot += gp0;
    const bool stall = gp0 == 0;
    if (stall) {
        ++p.stall_run;
        p.in_stall = true;
        // The address of the last interrupt check is preferred, and the resume address stands in
        // when that one is 0.
        p.stall_pcs.add(s.irq_pc ? s.irq_pc : s.resume_pc);
        p.stall_pcs.add(s.func);
        p.live_pcs.add(s.live_pc);
    } else if (p.in_stall) {
        // Reported on the first frame that draws again: with frames 5 to 7 stalled and words
        // arriving in frame 8, it prints #8 after 3 vblanks.
        std::fprintf(
            stderr,
            "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
            "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
            p.n, p.stall_run, s.irq_pc, s.resume_pc, s.func, s.live_pc, s.ra, s.unit_depth, s.disp_depth);
        print_pcs("stall_pcs", "end", p.stall_pcs);
        print_pcs("live_pcs", "end", p.live_pcs);
        p.in_stall = false;
        p.stall_run = 0;
        // Cleared so that the next stall lists only its own addresses.
        p.stall_pcs = {};
        p.live_pcs = {};
    }
    const bool last = p.frames_left == 0;
    // Prints the first 32 frames, then each fifteenth one, the last one and each stalled one.
    // Without stalls that makes 50 lines for 300 frames: 32, plus the 18 from #45 to #300.
    if (stall || p.n <= 32 || p.n % 15 == 0 || last) {
        // At a frequency of 10,000,000, a difference of 166,667 ticks gives 16.67 ms. A frequency
        // of 0 prints 0 instead of dividing by it.
        const double host_ms = s.host_freq ? static_cast<double>(s.host_ticks - b.host_ticks) * 1000.0 /
                                                 static_cast<double>(s.host_freq)
                                           : 0.0;
        // Bit 0 of the status register is the current interrupt enable and bit 10 the mask for the
        // hardware interrupt line, so 0x401 shows both as 1.
        const int iec = static_cast<int>(s.sr & 1), im2 = static_cast<int>((s.sr >> 10) & 1);
        const int rect_dirty = (s.fb_w && s.fb_h) ? s.rect_dirty : 0;
        std::fprintf(
            stderr,
            "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
            "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
            "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d "
            "rdly=%d "
            "xa=%d wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) "
            "tcb=0x%08X "
            "gp9f8=%d gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d "
            "cause=0x%08X cyc=%llu host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) "
            "ci(unit=%llu supp=%llu none=%llu sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u "
            "svc=%llu) "
            "idle_skip(n=%llu cyc=%llu) hz(n=%llu cyc=%llu)\n",
            p.n, s.live_pc, s.ra, s.irq_pc, s.resume_pc, s.func, s.store_pc, s.idle_pc, s.unit_depth,
            s.disp_depth, turbo, reached, (unsigned long long)s.swaps, (unsigned long long)s.skipped,
            (unsigned long long)s.dirty_marks, s.forced, rect_dirty, s.fb_w, s.fb_h, s.fb_x, s.fb_y,
            s.disabled, s.depth24, (unsigned long long)gp0, s.cd_pending,
            static_cast<unsigned>(s.cd_cmd & 0xFF), s.cd_delay, s.cd_reading, s.cd_read_delay, s.cd_xa,
            s.cd_wait, s.cd_boost, s.exc, s.cooldown, s.istat, s.imask,
            (unsigned long long)(s.vb_raise - b.vb_raise), (unsigned long long)(s.vb_deliver - b.vb_deliver),
            (unsigned long long)(s.vb_ack - b.vb_ack), s.tcb, s.gp9f8, s.gpA48,
            (unsigned long long)(s.dirty_blocks - b.dirty_blocks),
            (unsigned long long)(s.dirty_insns - b.dirty_insns),
            (unsigned long long)(s.dirty_pumps - b.dirty_pumps), (unsigned long long)(s.stores - b.stores),
            s.sr, iec, im2, s.cause, (unsigned long long)(s.cycles - b.cycles), host_ms,
            (unsigned long long)(s.chk[0] - b.chk[0]), (unsigned long long)(s.chk[1] - b.chk[1]),
            (unsigned long long)(s.chk[2] - b.chk[2]), (unsigned long long)(s.chk[3] - b.chk[3]),
            (unsigned long long)(s.chk[4] - b.chk[4]), (unsigned long long)(s.chk[5] - b.chk[5]),
            (unsigned long long)(s.ci[0] - b.ci[0]), (unsigned long long)(s.ci[1] - b.ci[1]),
            (unsigned long long)(s.ci[2] - b.ci[2]), (unsigned long long)(s.ci[3] - b.ci[3]),
            (unsigned long long)(s.ci[4] - b.ci[4]), (unsigned long long)(s.ci[5] - b.ci[5]),
            (unsigned long long)(s.adv_calls - b.adv_calls), (unsigned long long)(s.adv_sum - b.adv_sum),
            s.adv_max_chunk, (unsigned long long)(s.svc_calls - b.svc_calls),
            (unsigned long long)(s.idle_n - b.idle_n), (unsigned long long)(s.idle_cyc - b.idle_cyc),
            (unsigned long long)(s.hz_n - b.hz_n), (unsigned long long)(s.hz_cyc - b.hz_cyc));
    }
    // Updated on frames that print nothing as well, so line #45 covers a single frame and not the
    // thirteen since #32.
    p.base = s;
    if (last) {
        // A stall that is still running never reached the STALL_END report, so its addresses are
        // printed here before the probe ends.
        if (p.in_stall) {
            print_pcs("stall_pcs", "done-still-stalled", p.stall_pcs);
            print_pcs("live_pcs", "done-still-stalled", p.live_pcs);
        }
        g_plp_cycle_diag = 0;
        std::fprintf(stderr,
                     "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n",
                     p.n, (unsigned long long)p.swap_tot, (unsigned long long)p.skip_tot,
                     (unsigned long long)p.dirty_tot, (unsigned long long)p.gp0_tot);
    }
}

// Replaces the whole set: pointers left null in the argument are removed, and a null argument
// removes them all.
void savestate_notify_set_present_hooks(const SavestatePresentHooks* hooks) {
    s_hooks = hooks ? *hooks : SavestatePresentHooks{};
}
// Merges instead of replacing: only non-null pointers are taken over, so separate callers can each
// add their own hook. It cannot remove one.
void savestate_notify_register_present_hooks(const SavestatePresentHooks* hooks) {
    if (!hooks) return;
    if (hooks->on_state_loaded) s_hooks.on_state_loaded = hooks->on_state_loaded;
    if (hooks->on_rb_snap_loaded) s_hooks.on_rb_snap_loaded = hooks->on_rb_snap_loaded;
    if (hooks->dynres_load_disturbance) s_hooks.dynres_load_disturbance = hooks->dynres_load_disturbance;
}
// Null brings back the real sampler.
void post_load_probe_set_sampler_for_tests(void (*sampler)(PostLoadProbeSample*)) {
    s_sampler_override = sampler;
}
int post_load_probe_frames_left() {
    return s_probe.frames_left;
}
void savestate_notify_set_notice_sink_for_tests(void (*sink)(const char*, int)) {
    s_notice_sink = sink;
}
// Also sets the cached environment setting back to unread, so the next load reads the variable
// again. Globals owned elsewhere, such as g_plp_cycle_diag, are not touched.
void savestate_notify_reset_for_tests() {
    s_notice_sink = nullptr;
    s_probe = Probe{};
    s_hooks = {};
    s_sampler_override = nullptr;
}
