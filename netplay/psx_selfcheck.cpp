// The rollback determinism self-check. When PSX_RB_SELFCHECK is on, every
// interval frames a window starts: the poll snapshots the machine raw in
// memory at a resumable PC, the host frame records each frame's pad input
// and state digests, then the presentation end restores the snapshot and
// the window is replayed with the recorded input: warm-up passes, then
// three counted ones. Replay #1 against the recording is restore drift,
// #1 against #2 the cold comparison, #2 against #3 the warm one; only warm
// mismatches fail a window. Lines go to stderr as "karvo: selfcheck ...".
//
// Design notes:
// - States: 0 off, 1 idle, 2 await save edge, 3 record, 4 await load edge,
//   5 replay. Every abort returns to 1 with the next window an interval on.
// - A load only happens from the presentation end or an interrupt-check
//   poll: it unwinds the guest stack into the run loop.
// - The loader checks the whole blob before it changes the machine; should
//   applying still fail, the machine as it was before the load is put back,
//   and without that the process halts: nothing runs on a half-restored
//   machine.
#include "netplay/psx_selfcheck.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "host/input/psx_net_pad.h"
#include "netplay/netplay_state_digest.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/kernel_patch_ranges.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/gpu/gpu.h"
#include "state/boot_state.h"
#include "state/crash_trace.h"
#include "state/savestate.h"

extern "C" {
int psx_netplay_active(void);
void psx_frontend_on_rb_snap_loaded(void);
}

namespace {

// Sizes the recording and replay arrays. read_config clamps the span to it, which keeps each frame
// index within 0..119.
constexpr uint32_t kMaxSpan = 120;
// Counted in frame boundaries since init, so no window opens before boundary 900 even when the
// interval is shorter.
constexpr uint32_t kFirstWindow = 900;
constexpr uint32_t kEdgeFrames = 10;        // frames a save or load edge may take
constexpr uint32_t kLowRamRefused = 0x200;  // RAM below it holds the exception vectors

// Eight 8-byte pads take 64 bytes and the 17 digest words 68, which gives the asserted 132. A
// field added here also needs filling in sc_digest and, if it should decide a mismatch, an entry
// in kWords.
struct SelfcheckFrameRecord {
    PsxNetPad input[8];  // ports 0..7; flag 1 = sampled
    uint32_t core[7];    // NetplayCoreDigestParts of the context with pc 0
    uint32_t av, aux, cd, spad, dma;
    uint32_t sio[5];  // NetplaySioDigestParts
};
static_assert(sizeof(SelfcheckFrameRecord) == 132, "frame record is 132 bytes");

// The numeric order matters: the query functions and the masher test ranges such as s_phase >=
// kRecord, so a new phase must go where those ranges stay true.
enum Phase { kOff = 0, kIdle = 1, kAwaitSave = 2, kRecord = 3, kAwaitLoad = 4, kReplay = 5 };

// ---- the real machine ----
void real_after_load(CPUState* cpu, uint32_t csv, uint64_t host_frame) {
    // A restored SPU starts its clock at its next catch-up: make that the
    // restored moment, as the recording's SPU ran from it.
    spu_catch_up();
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    // Written after the resync calls, so the saved distance from the last VBlank is the value that
    // stands.
    interrupts_set_cycles_since_vblank(csv);
    // Puts the host frame counter back, so replayed frames carry the same numbers as the recorded
    // ones.
    s_frame_count = host_frame;
    overlay_loader_clear_lazy_misses();
    // The SPU's CD-audio input is part of the snapshot: resetting it here
    // would throw away restored state and make every replay drift from its
    // recording, so it is left as loaded.
    psx_frontend_on_rb_snap_loaded();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
}
void real_resume_at(uint32_t pc) {
    psx_scheduler_resume_at(pc);
}
// Start-up registers no game range with the function trace in this build,
// so the trace never reports the start: an interrupt check at or above the
// title's entry point in RAM stands in for it.
int s_entry_reached = 0;
// s_entry_reached is set by psx_selfcheck_poll and stays set until the test reset.
int real_game_started() {
    return (fntrace_is_game_started() || s_entry_reached) ? 1 : 0;
}
int real_depth24() {
    return gpu_display_is_depth24() ? 1 : 0;
}

// Initialised by position, so the entries must keep the order of the members of
// PsxSelfcheckMachine.
const PsxSelfcheckMachine kReal = {
    boot_state_save_buffer_raw,
    boot_state_load_buffer,
    boot_state_last_load_began_apply,
    psx_irq_resume_context_snapshot_safe_at,
    real_after_load,
    real_resume_at,
    psx_hle_scheduler_enabled,
    real_game_started,
    real_depth24,
    savestate_pending,
};
// Never null, since the test setter falls back to kReal. The game_started, depth24 and
// savestate_pending entries are called without a null check, so a replacement table must supply
// them.
const PsxSelfcheckMachine* s_m = &kReal;

// ---- state ----
int s_phase = kOff;
CPUState* s_cpu = nullptr;
uint32_t s_bios_checksum = 0, s_entry_pc = 0;
uint32_t s_interval = 600, s_span = 32, s_prime = 1, s_mash_rate = 75;
int s_fault = 0, s_mash = 0;
// s_boundary counts finished frames while the check is on. Window starts, deadlines and the
// masher's latch are all measured in it, not in s_frame_count, which each load sets back.
uint32_t s_boundary = 0, s_next_window = kFirstWindow, s_arm_deadline = 0;
uint32_t s_window_no = 0, s_windows_pass = 0, s_windows_fail = 0;
// Owned here and released with free. One blob serves every replay of a window, so it must live
// until end_window.
uint8_t* s_blob = nullptr;
size_t s_blob_len = 0;
uint32_t s_snap_boundary = 0, s_snap_csv = 0;
uint64_t s_snap_host_frame = 0;
// The pad input the host had applied when the snapshot was taken. It is the
// host's, not the machine's, so the snapshot does not hold it; a guest that
// reads the pad before the next frame boundary (a VBlank handler held back by
// masked interrupts) must read it in the replays too.
struct PadInput {
    uint16_t buttons;
    uint8_t sticks[4], negcon[3];
} s_snap_pad;
PsxNetPad s_staged[8];
// s_rec keeps the recording for the whole window. s_r1 is the reference for the next comparison:
// it holds replay #1 after the first pass and replay #2 after the second.
SelfcheckFrameRecord s_rec[kMaxSpan], s_r1[kMaxSpan];
uint32_t s_r1_gpr[kMaxSpan][32];
uint64_t s_r1_cyc[kMaxSpan];
uint32_t s_r1_csv[kMaxSpan], s_r1_pc[kMaxSpan];
SelfcheckFrameRecord s_post_load_r1;
uint32_t s_post_load_r1_gpr[32], s_post_load_r1_pc = 0;
uint64_t s_post_load_r1_cyc = 0, s_post_load_r1_host_frame = 0;
int s_post_load_r1_valid = 0;
// s_pass is 0 until the first counted load and then 1 to 3; s_prime_left counts the warm-up
// replays still to run.
uint32_t s_pass = 0, s_prime_left = 0, s_replay_idx = 0;
int s_warming = 0;
uint32_t s_mismatches = 0, s_first_bad_idx = 0, s_cold_mismatches = 0, s_cold_first_idx = 0, s_drift = 0,
         s_drift_first_idx = 0;
char s_drift_parts[128];
int s_load_after_present = 0;
// In the pad word a clear bit means pressed, so 0xFFFF is no button at all. The latched boundary
// starts at a value the counter does not begin with, which makes the first request in a session
// run the masher.
uint32_t s_mash_seed = 0xC0FFEE, s_mash_rng = 0xC0FFEE, s_mash_word = 0xFFFF, s_mash_hold_left = 0,
         s_mash_latched_boundary = 0xFFFFFFFFu, s_mash_edges = 0;

// ---- configuration ----
bool env_text(const char* name, const char** out) {
    const char* v = getenv(name);
    // A variable that is set but empty counts as unset, so the default applies.
    if (!v || !v[0]) return false;
    *out = v;
    return true;
}
unsigned long env_number(const char* name, unsigned long fallback) {
    const char* v = nullptr;
    // Text without leading decimal digits parses as 0 and does not fall back: an interval of "abc"
    // becomes 0 and is then clamped to 120.
    return env_text(name, &v) ? strtoul(v, nullptr, 10) : fallback;
}
uint32_t clamp_u32(unsigned long v, uint32_t lo, uint32_t hi) {
    // The comparison happens before the narrowing, so a value too large for 32 bits becomes the
    // upper limit instead of wrapping to a small number.
    return v < lo ? lo : v > hi ? hi : uint32_t(v);
}

void read_config() {
    s_interval = clamp_u32(env_number("PSX_RB_SELFCHECK_INTERVAL", 600), 120, 1000000);
    // A span of 200 becomes 120 and a span of 1 becomes 4. The upper limit protects the per-frame
    // arrays.
    s_span = clamp_u32(env_number("PSX_RB_SELFCHECK_SPAN", 32), 4, kMaxSpan);
    s_fault = env_number("PSX_RB_SELFCHECK_FAULT", 0) != 0;
    const unsigned long prime = env_number("PSX_RB_SELFCHECK_PRIME", 1);
    // Zero is allowed and means no warm-up: the first load is then already counted replay #1.
    s_prime = prime > 4 ? 4 : uint32_t(prime);
    s_mash = env_number("PSX_RB_SELFCHECK_MASH", 0) != 0;
    s_mash_rate = clamp_u32(env_number("PSX_RB_SELFCHECK_MASH_RATE", 75), 1, 100);
    const unsigned long seed = env_number("PSX_RB_SELFCHECK_MASH_SEED", 12648430);
    // The generator would stay at zero if seeded with zero, so 1 is used instead. The default
    // 12648430 is 0xC0FFEE, the same value the static initialiser holds.
    s_mash_seed = uint32_t(seed) ? uint32_t(seed) : 1;
}

// ---- helpers ----
void free_blob() {
    // Freeing null does nothing, so this may be called with no snapshot held, and clearing the
    // pointer makes a second call harmless.
    free(s_blob);
    s_blob = nullptr;
    s_blob_len = 0;
}

// The one way out of a window, for reports and aborts alike. It lifts the overlay freeze set when
// the window opened; a path that skipped it would leave loading frozen.
void end_window() {
    free_blob();
    overlay_loader_set_load_freeze(0);
    s_load_after_present = 0;
    s_phase = kIdle;
    // Counted from the closing boundary, not the opening one: a window that closes at 1100 with an
    // interval of 600 lets the next one open at 1700.
    s_next_window = s_boundary + s_interval;
}

// An aborted window keeps its number but adds to neither the pass nor the fail total.
void sc_abort(const char* reason) {
    fprintf(stderr, "karvo: selfcheck win#%u aborted (%s)\n", s_window_no, reason);
    fflush(stderr);
    s_warming = 0;
    end_window();
}

void sc_digest(SelfcheckFrameRecord* r) {
    // Clears the input pads as well, so a caller that wants them in the record must copy them in
    // after this call.
    memset(r, 0, sizeof *r);
    // Works on a copy because the live context still needs its pc to go on running.
    CPUState copy = *s_cpu;
    copy.pc = 0;  // where the context resumes is not machine state
    netplay_core_digest_parts(&copy, r->core);
    r->av = netplay_av_digest();
    r->aux = netplay_aux_digest();
    r->cd = netplay_cdrom_digest();
    r->spad = netplay_spad_digest();
    r->dma = netplay_dma_digest();
    netplay_sio_digest_parts(r->sio);
}

// Pairs a printed name with the digest word it reads, so one loop can both compare and label.
struct Word {
    const char* name;
    uint32_t (*get)(const SelfcheckFrameRecord&);
};
// Only the words listed here decide a mismatch. core[6] is printed in the log lines but not
// compared.
const Word kWords[] = {
    {"cpu", [](const SelfcheckFrameRecord& r) { return r.core[0]; }},
    {"clk", [](const SelfcheckFrameRecord& r) { return r.core[1]; }},
    {"tim", [](const SelfcheckFrameRecord& r) { return r.core[2]; }},
    {"ram", [](const SelfcheckFrameRecord& r) { return r.core[3]; }},
    {"dirty", [](const SelfcheckFrameRecord& r) { return r.core[4]; }},
    {"av", [](const SelfcheckFrameRecord& r) { return r.av; }},
    {"aux", [](const SelfcheckFrameRecord& r) { return r.aux; }},
    {"cd", [](const SelfcheckFrameRecord& r) { return r.cd; }},
    {"spad", [](const SelfcheckFrameRecord& r) { return r.spad; }},
    {"dma", [](const SelfcheckFrameRecord& r) { return r.dma; }},
    {"sioR", [](const SelfcheckFrameRecord& r) { return r.sio[0]; }},
    {"sioP", [](const SelfcheckFrameRecord& r) { return r.sio[1]; }},
    {"sioM", [](const SelfcheckFrameRecord& r) { return r.sio[2]; }},
    {"sioT", [](const SelfcheckFrameRecord& r) { return r.sio[3]; }},
};

// Names of the differing words, comma-separated (at most 127 characters);
// returns how many differ.
int sc_diff_parts(const SelfcheckFrameRecord& a, const SelfcheckFrameRecord& b, char (&out)[128]) {
    // The result is a valid empty string even when nothing differs. With only ram and cd
    // different, out becomes "ram,cd" and 2 is returned.
    out[0] = 0;
    int n = 0;
    size_t len = 0;
    for (const Word& w : kWords) {
        if (w.get(a) == w.get(b)) continue;
        ++n;
        // One extra byte for the comma, except before the first name.
        const size_t need = strlen(w.name) + (len ? 1 : 0);
        // A name that does not fit is left out of the text but has already been counted, so the
        // return value stays exact. One byte is held back for the terminator.
        if (len + need > sizeof out - 1) continue;
        if (len) out[len++] = ',';
        memcpy(out + len, w.name, strlen(w.name));
        len += strlen(w.name);
        out[len] = 0;
    }
    return n;
}

void sc_dump_gpr_diff(const uint32_t* expected, const CPUState* actual, const char* label) {
    char list[512] = "";
    size_t len = 0;
    int listed = 0;
    bool more = false;
    for (int i = 0; i < 32; ++i) {
        if (expected[i] == actual->gpr[i]) continue;
        // Twelve registers are listed at most; a thirteenth difference only adds the trailing
        // dots, so n=12 followed by dots means twelve or more.
        if (listed == 12) {
            more = true;
            break;
        }
        // An entry takes at most 22 characters, as in " r31=" plus two 8-digit values and a slash.
        // Twelve need 264 of the 512 bytes, so snprintf never truncates and len stays inside the
        // list.
        len += size_t(snprintf(list + len, sizeof list - len, "%sr%d=%08x/%08x", listed ? " " : "", i,
                               expected[i], actual->gpr[i]));
        ++listed;
    }
    fprintf(stderr, "karvo: selfcheck %s gpr_diff n=%d %s%s\n", label, listed, listed ? list : "(none)",
            more ? " ..." : "");
}

void arm_load(uint32_t e) {
    s_phase = kAwaitLoad;
    // Holds back the interrupt-check poll, so the load waits for psx_selfcheck_flush_load at the
    // presentation end.
    s_load_after_present = 1;
    // The check is strictly greater: armed at boundary 940, the load may still happen through 950
    // and the window aborts at 951.
    s_arm_deadline = e + kEdgeFrames;
}

// Decides whether a snapshot may resume at this address: it must be dispatchable, word-aligned,
// not an exception entry, and in the BIOS ROM range or in RAM.
bool qualifies(uint32_t pc) {
    if (!psx_is_dispatchable(pc) || (pc & 3u)) return false;
    if (pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u) return false;
    if (pc >= 0xBFC00000u && pc <= 0xBFCFFFFFu) return true;
    // Only the exception vector area is refused in low RAM: this build's
    // kernel runs its wait loop there, and picking another candidate than
    // the check's own PC would resume the snapshot somewhere else.
    const uint32_t phys = pc & 0x1FFFFFFFu;
    // Judged on the physical address, so the cached and uncached views of RAM are treated alike.
    // 0x80010000 maps to 0x10000 and passes; 0x80000100 maps to 0x100 and is refused.
    return phys >= kLowRamRefused && phys < memory_get_ram_bytes();
}

void report_window() {
    char drift[200];
    if (s_drift)
        snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift, s_span,
                 s_drift_first_idx, s_drift_parts);
    else
        snprintf(drift, sizeof drift, "restore-drift 0/%u", s_span);
    // The verdict rests on the warm comparison alone. Cold mismatches and restore drift are
    // printed in both outcomes but do not fail the window.
    if (s_mismatches) {
        ++s_windows_fail;
        fprintf(stderr,
                "karvo: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; cold(#1vs#2) "
                "mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                s_window_no, s_mismatches, s_span, s_first_bad_idx, s_cold_mismatches, s_span,
                s_cold_first_idx, drift, s_windows_pass, s_windows_fail);
    } else {
        // Raised before printing, so the totals on the line include this window.
        ++s_windows_pass;
        fprintf(stderr,
                "karvo: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                "(pass=%u fail=%u)",
                s_window_no, s_span, s_span, s_cold_mismatches, s_span, drift, s_windows_pass,
                s_windows_fail);
    }
    // Counts from init, not from the start of the window, so the number grows from one report to
    // the next.
    if (s_mash) fprintf(stderr, " mash_edges=%u", s_mash_edges);
    fputc('\n', stderr);
    fflush(stderr);
    end_window();
}

void keep_r1(uint32_t idx, const SelfcheckFrameRecord& r) {
    s_r1[idx] = r;
    // sc_digest left the pads in r zeroed, so the recorded input is put back to keep the stored
    // frame complete.
    memcpy(s_r1[idx].input, s_rec[idx].input, sizeof s_r1[idx].input);
    memcpy(s_r1_gpr[idx], s_cpu->gpr, sizeof s_r1_gpr[idx]);
    // Cycle count, VBlank distance and pc are not compared; they are kept only so the mismatch
    // lines can show both sides.
    s_r1_cyc[idx] = psx_cycle_count;
    s_r1_csv[idx] = interrupts_get_cycles_since_vblank();
    s_r1_pc[idx] = s_cpu->pc;
}

// One frame of a replay; true when the span is done.
bool replay_frame(uint32_t e) {
    const uint32_t idx = s_replay_idx;
    // The recorded pads go in before the digest is taken, so any SIO state they change is part of
    // what gets compared.
    for (int port = 0; port < 8; ++port) {
        PsxNetPad pad = s_rec[idx].input[port];
        // A clear flag means the port was not sampled in that recorded frame, so its SIO state is
        // left alone.
        if (!pad.flag) continue;
        // Controller types above 3 are treated as type 0.
        if (pad.type > 3) pad.type = 0;
        pad.flag = 1;
        psx_pad_apply_to_sio(port, &pad);
    }
    SelfcheckFrameRecord r;
    sc_digest(&r);
    char parts[128];
    if (s_warming) {
        // warm-up replays only settle the machine
    } else if (s_pass == 1) {
        keep_r1(idx, r);
        if (sc_diff_parts(s_rec[idx], r, parts)) {
            // The post-increment is zero only for the first drifting frame, so the index and the
            // word names describe where drift began while the counter goes on.
            if (!s_drift++) {
                s_drift_first_idx = idx;
                memcpy(s_drift_parts, parts, sizeof s_drift_parts);
            }
        }
    } else if (s_pass == 2) {
        if (sc_diff_parts(s_r1[idx], r, parts)) {
            if (!s_cold_mismatches++) {
                s_cold_first_idx = idx;
                fprintf(stderr, "karvo: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n",
                        s_window_no, idx, parts, s_r1_pc[idx], s_cpu->pc);
                char label[64];
                snprintf(label, sizeof label, "win#%u cold idx=%u", s_window_no, idx);
                sc_dump_gpr_diff(s_r1_gpr[idx], s_cpu, label);
                interrupts_log_last_vblank_irqctx(label);
            }
        }
        // Must follow the comparison above: it replaces replay #1 with replay #2, which is what
        // pass 3 is measured against.
        keep_r1(idx, r);
    } else if (s_pass == 3) {
        if (sc_diff_parts(s_r1[idx], r, parts)) {
            // The mismatch line is printed for each bad frame, but the register dump and the
            // interrupt log only for the first, where the divergence starts.
            const bool first = s_mismatches++ == 0;
            if (first) s_first_bad_idx = idx;
            const SelfcheckFrameRecord& p = s_r1[idx];
            const uint64_t cyc = psx_cycle_count;
            // Paired values show replay #2 first and replay #3 second. The unsigned cycle
            // difference is cast to signed, so 990 against 1000 prints as -10.
            fprintf(
                stderr,
                "karvo: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                "host_f=%llu raw_pc=%08x/%08x\n",
                s_window_no, idx, parts, p.core[6], r.core[6], p.core[3], r.core[3], p.core[0], r.core[0],
                p.core[1], r.core[1], p.av, r.av, p.cd, r.cd, p.sio[3], r.sio[3],
                (unsigned long long)s_r1_cyc[idx], (unsigned long long)cyc, (long long)(cyc - s_r1_cyc[idx]),
                s_r1_csv[idx], interrupts_get_cycles_since_vblank(), (unsigned long long)s_frame_count,
                s_r1_pc[idx], s_cpu->pc);
            if (first) {
                char label[64];
                snprintf(label, sizeof label, "win#%u idx=%u", s_window_no, idx);
                sc_dump_gpr_diff(s_r1_gpr[idx], s_cpu, label);
                interrupts_log_last_vblank_irqctx(label);
            }
        }
    }
    (void)e;
    // With a span of 32, the frame at index 31 brings the index to 32 and returns true.
    return ++s_replay_idx >= s_span;
}

// Decides what follows a finished replay: another warm-up, the next counted pass or the report. A
// window therefore loads its snapshot s_prime + 3 times, four with the default.
void end_replay(uint32_t e) {
    if (s_warming) {
        // With two warm-ups, the first ends with was=2 and one left; the second ends with was=1
        // and switches to the counted replays.
        const uint32_t was = s_prime_left;
        if (s_prime_left) --s_prime_left;
        if (was && was != 1) {
            fprintf(stderr, "karvo: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window_no,
                    s_prime_left);
        } else {
            fprintf(stderr,
                    "karvo: selfcheck win#%u ambient-prime done \xE2\x80\x94 starting counted resims\n",
                    s_window_no);
            s_warming = 0;
            // A pass number of 0 tells the next load to clear the mismatch counters.
            s_pass = 0;
        }
        arm_load(e);
        return;
    }
    // Flips one bit of the stored RAM digest of replay #1, at index 16 for a span of 32. Pass 2
    // then reports a cold mismatch there, which shows that the comparison can see one.
    if (s_pass == 1 && s_fault) {
        const uint32_t idx = s_span / 2;
        s_r1[idx].core[3] ^= 1u;
        fprintf(stderr, "karvo: selfcheck win#%u fault injected idx=%u\n", s_window_no, idx);
    }
    if (s_pass < 3) {
        arm_load(e);
        return;
    }
    report_window();
}

void sc_do_load(CPUState* cpu, const char* via) {
    // Cleared first so a load that fails cannot be triggered again by the same request.
    s_load_after_present = 0;
    fprintf(stderr,
            "karvo: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
            "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
            "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
            s_window_no, s_warming ? 0 : int(s_pass + 1), via, g_dirty_safe_resume_pc,
            psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
            (unsigned long long)psx_last_irq_check_cycle(), (unsigned long long)psx_interrupt_total_checks(),
            psx_interrupt_fast_maintenance(), uint32_t(g_dirty_ram_code_gen),
            (unsigned long long)g_guest_store_count, (unsigned long long)g_irqctx_seq, g_ls_suppress_record,
            g_ls_mode, int(g_idle_skip_enabled), overlay_loader_registered_count(),
            uint32_t(g_text_diverged_pages), (unsigned long long)(kbless_verifies - kbless_mismatches),
            (unsigned long long)kbless_mismatches);

    // The machine as it is, to go back to should applying fail half way.
    uint8_t* fallback = nullptr;
    size_t fallback_len = 0;
    // A failed fallback save does not stop the load. It only means there is nothing to return to
    // if applying breaks off half way.
    if (!s_m->save_raw || !s_m->save_raw(cpu, s_bios_checksum, s_entry_pc, &fallback, &fallback_len)) {
        free(fallback);
        fallback = nullptr;
    }
    if (!s_m->load || !s_m->load(s_blob, s_blob_len, s_bios_checksum, s_entry_pc, cpu)) {
        // Separates a snapshot that was refused, which leaves the machine untouched, from one that
        // failed while being applied and needs the fallback put back.
        const bool changed = s_m->load_began_apply && s_m->load_began_apply();
        if (changed) {
            const bool back = fallback && s_m->load(fallback, fallback_len, s_bios_checksum, s_entry_pc, cpu);
            free(fallback);
            fallback = nullptr;
            if (!back)
                psx_fatal_halt(
                    "selfcheck: snapshot load failed after it began to apply; machine half-restored");
        }
        free(fallback);
        // Reached with the machine as it was before the load, so the game can go on and only this
        // window is lost.
        sc_abort("snap load failed");
        return;
    }
    free(fallback);
    // Only port 0 is saved and put back here. The other ports get their input from the recorded
    // frames.
    sio_set_pad_state_slot(0, s_snap_pad.buttons);
    sio_set_pad_sticks(0, s_snap_pad.sticks[0], s_snap_pad.sticks[1], s_snap_pad.sticks[2], s_snap_pad.sticks[3]);
    sio_set_pad_negcon(0, s_snap_pad.negcon[0], s_snap_pad.negcon[1], s_snap_pad.negcon[2]);
    // Has to run before the digest below, because it sets the clock and interrupt state back to
    // the snapshot's moment.
    if (s_m->after_load) s_m->after_load(cpu, s_snap_csv, s_snap_host_frame);
    s_replay_idx = 0;
    s_cpu = cpu;
    s_phase = kReplay;
    if (s_warming) {
        fprintf(stderr, "karvo: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window_no,
                cpu->pc, s_span, via);
    } else {
        // The first counted load starts a fresh tally, so neither an earlier window nor the
        // warm-up leaves anything in the report.
        if (s_pass == 0) {
            s_mismatches = s_first_bad_idx = s_cold_mismatches = s_cold_first_idx = s_drift =
                s_drift_first_idx = 0;
            s_drift_parts[0] = 0;
            s_post_load_r1_valid = 0;
            memset(&s_post_load_r1, 0, sizeof s_post_load_r1);
        }
        ++s_pass;
        SelfcheckFrameRecord r;
        sc_digest(&r);
        const int ovl = overlay_loader_registered_count(), freeze = overlay_loader_load_frozen();
        if (s_pass == 1) {
            // The state right after the first counted load is the reference for the next two. A
            // mismatch at this point comes from the load itself, not from the frames replayed
            // after it.
            s_post_load_r1 = r;
            memcpy(s_post_load_r1_gpr, cpu->gpr, sizeof s_post_load_r1_gpr);
            s_post_load_r1_pc = cpu->pc;
            s_post_load_r1_cyc = psx_cycle_count;
            s_post_load_r1_host_frame = s_frame_count;
            s_post_load_r1_valid = 1;
            fprintf(stderr,
                    "karvo: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                    "cpu=%08x "
                    "clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                    s_window_no, cpu->pc, s_span, r.core[6], r.core[3], r.core[0], r.core[1],
                    (unsigned long long)psx_cycle_count, (unsigned long long)s_frame_count, ovl, freeze);
        } else {
            char parts[128];
            const int n = sc_diff_parts(s_post_load_r1, r, parts);
            const SelfcheckFrameRecord& p = s_post_load_r1;
            fprintf(stderr,
                    "karvo: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                    "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu "
                    "ovl=%d freeze=%d\n",
                    s_window_no, int(s_pass), cpu->pc, s_span, n ? "MISMATCH" : "MATCH", n ? parts : "-",
                    p.core[6], r.core[6], p.core[3], r.core[3], p.core[0], r.core[0], p.core[1], r.core[1],
                    (unsigned long long)s_post_load_r1_cyc, (unsigned long long)psx_cycle_count,
                    (unsigned long long)s_post_load_r1_host_frame, (unsigned long long)s_frame_count, ovl,
                    freeze);
            char label[64];
            if (n) {
                snprintf(label, sizeof label, "win#%u post_load", s_window_no);
                sc_dump_gpr_diff(s_post_load_r1_gpr, cpu, label);
            } else if (memcmp(s_post_load_r1_gpr, cpu->gpr, sizeof s_post_load_r1_gpr)) {
                // The digests agree here but the raw registers do not, so the difference is logged
                // under its own label.
                snprintf(label, sizeof label, "win#%u post_load_gpr", s_window_no);
                sc_dump_gpr_diff(s_post_load_r1_gpr, cpu, label);
            }
            // Compared separately because sc_digest clears pc, so the digest cannot show a
            // different resume address.
            if (s_post_load_r1_pc != cpu->pc)
                fprintf(stderr, "karvo: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window_no,
                        s_post_load_r1_pc, cpu->pc);
        }
    }
    fflush(stderr);
    // Stays last: with the real machine this unwinds the guest stack into the run loop and does
    // not come back, so the phase, counters and log must be complete by now.
    if (s_m->resume_at) s_m->resume_at(cpu->pc);
}

// ---- input masher ----
uint32_t mash_next() {
    // A 32-bit xorshift step, so the same seed gives the same run of button words. A state of 1
    // becomes 0x2001, is unchanged by the right shift, and ends as 0x42021.
    uint32_t x = s_mash_rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (!x) x = 0xA5A5A5A5u;
    s_mash_rng = x;
    return x;
}

// A set bit means pressed in this table; mash_choose inverts the sum. The bit 0x0008 is not in it
// and is added with its own, lower chance.
const uint16_t kMashButtons[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                   0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

void mash_choose() {
    const uint32_t prev = s_mash_word;
    // With a rate of 75, draws of 0 to 74 press something and 75 to 99 release everything. At 100
    // nothing is ever released this way.
    if (mash_next() % 100 >= s_mash_rate) {
        s_mash_word = 0xFFFF;
        s_mash_hold_left = mash_next() % 3;
    } else {
        const uint32_t extra = mash_next() % 3;
        uint16_t pressed = kMashButtons[mash_next() % 12];
        // Up to three draws are combined. The same button may be drawn twice, so fewer may end up
        // pressed.
        for (uint32_t i = 0; i < extra; ++i) pressed |= kMashButtons[mash_next() % 12];
        // Eight of the hundred possible remainders, 0 to 7, add this bit.
        if (mash_next() % 100 <= 7) pressed |= 0x0008;
        // Pressed 0x0010 becomes 0xFFEF. The cast drops the high bits that the integer complement
        // sets.
        s_mash_word = uint16_t(~pressed);
        // The choice lasts for its own boundary plus this many more, so presses hold for 2 to 4
        // boundaries and releases for 1 to 3.
        s_mash_hold_left = mash_next() % 3 + 1;
    }
    if (s_mash_word != prev) ++s_mash_edges;
}

}  // namespace

extern "C" {

void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
    // Set before any check, so every early return leaves the self-check off.
    s_phase = kOff;
    const char* v = nullptr;
    // Only the first character is tested, so any value that begins with 0 keeps the check off.
    if (!env_text("PSX_RB_SELFCHECK", &v) || v[0] == '0') return;
    // Windows open once the game's code runs: without an entry address (a
    // disc with no boot executable) there is no game to check, and start-up
    // has already said so.
    if (!entry_pc) return;
    // Each load goes back into the run loop through the scheduler, so without it no replay could
    // start.
    if (!s_m->hle_scheduler || !s_m->hle_scheduler()) {
        fputs("karvo: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n", stderr);
        return;
    }
    s_cpu = cpu;
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    read_config();
    s_mash_word = 0xFFFF;
    s_mash_hold_left = 0;
    s_mash_latched_boundary = 0xFFFFFFFFu;
    s_mash_edges = 0;
    // Must follow read_config, which supplies the seed.
    s_mash_rng = s_mash_seed;
    s_phase = kIdle;
    s_next_window = kFirstWindow;
    // Nothing in the self-check turns idle skipping back on, so it stays off after the windows
    // end.
    if (g_idle_skip_enabled > 0) {
        g_idle_skip_enabled = 0;
        fputs("karvo: selfcheck \xE2\x80\x94 idle_skip forced off\n", stderr);
    }
    fprintf(stderr,
            "karvo: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
            s_interval, s_span, s_fault, s_prime, s_mash, s_mash_rate, s_mash_seed);
    fflush(stderr);
}

int psx_selfcheck_enabled(void) {
    // True while idle between windows as well, unlike the queries below, which report an open
    // window.
    return s_phase != kOff;
}
int psx_selfcheck_resim_active(void) {
    return s_phase >= kRecord;
}
int psx_selfcheck_input_locked(void) {
    return s_phase >= kRecord;
}
int psx_selfcheck_replay_input(void) {
    // From the end of the recording until the last replay, when the recorded pads must drive the
    // game instead of the live ones.
    return s_phase == kAwaitLoad || s_phase == kReplay;
}
int psx_selfcheck_defer_present(void) {
    // Starts one phase earlier than the input lock: presentation is already deferred while the
    // window waits for its snapshot.
    return s_phase >= kAwaitSave;
}

void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry,
                            int type) {
    // Pads are also staged before the snapshot exists, because it can be taken in the middle of a
    // frame whose input was already noted, and that frame becomes the first one recorded.
    if ((s_phase != kAwaitSave && s_phase != kRecord) || port < 0 || port > 7) return;
    s_staged[port] = PsxNetPad{buttons, {lx, ly, rx, ry}, uint8_t(type), 1};
}

int psx_selfcheck_mash_override(uint16_t* word) {
    // Active when idle, while waiting for the snapshot and while recording. Once replays begin it
    // steps aside, so the recorded words are not overwritten.
    if (!s_mash || s_phase < kIdle || s_phase > kRecord) return 0;
    // The generator advances at most once per boundary, so repeated requests within a frame get
    // the same word.
    if (s_boundary != s_mash_latched_boundary) {
        s_mash_latched_boundary = s_boundary;
        if (s_mash_hold_left)
            --s_mash_hold_left;
        else
            mash_choose();
    }
    if (word) *word = uint16_t(s_mash_word);
    return 1;
}

void psx_selfcheck_finish_frame(int no_new_window) {
    if (s_phase == kOff) return;
    // A session switches the check off for good, not just for the current window; only another
    // init turns it on again.
    if (psx_netplay_active()) {
        fputs("karvo: selfcheck off (netplay active)\n", stderr);
        free_blob();
        overlay_loader_set_load_freeze(0);
        s_phase = kOff;
        return;
    }
    if (s_phase == kReplay) psx_scheduler_top_level_resume_clear();
    // Advances before the phase is handled, so all cases see the number of the frame that has just
    // ended.
    const uint32_t e = ++s_boundary;
    switch (s_phase) {
        case kIdle:
            if (e >= s_next_window && !no_new_window && s_m->game_started() && !s_m->depth24() &&
                !s_m->savestate_pending()) {
                ++s_window_no;
                memset(s_staged, 0, sizeof s_staged);
                // Overlay loading stays frozen until end_window, so the recording and its replays
                // run without new loads changing what is registered.
                overlay_loader_set_load_freeze(1);
                s_phase = kAwaitSave;
                s_arm_deadline = e + kEdgeFrames;
            }
            break;
        case kAwaitSave:
            // Frames that end before the snapshot is taken are not part of the window, so their
            // pads are thrown away.
            memset(s_staged, 0, sizeof s_staged);
            if (e > s_arm_deadline) sc_abort("no BB-edge save opportunity");
            break;
        case kRecord: {
            if (s_m->savestate_pending()) {
                sc_abort("user savestate during record");
                break;
            }
            // With the snapshot taken at boundary 905, the frame ending at 906 gives 1 and fills
            // s_rec[0]. At a span of 32 the last record is s_rec[31], at boundary 937.
            const uint32_t l = e - s_snap_boundary;
            if (l >= 1 && l <= s_span) {
                SelfcheckFrameRecord& r = s_rec[l - 1];
                // Comes before the pads are copied, because it zeroes the whole record.
                sc_digest(&r);
                memcpy(r.input, s_staged, sizeof r.input);
            }
            // Otherwise a port not sampled in the next frame would be recorded with this frame's
            // input.
            memset(s_staged, 0, sizeof s_staged);
            if (l >= s_span) {
                s_pass = 0;
                s_prime_left = s_prime;
                // With no warm-up configured the first load counts at once.
                s_warming = s_prime > 0;
                arm_load(e);
            }
            break;
        }
        case kAwaitLoad:
            if (e > s_arm_deadline) sc_abort("no BB-edge load opportunity");
            break;
        case kReplay:
            if (s_m->savestate_pending()) {
                sc_abort("user savestate during replay");
                break;
            }
            // The replay work happens inside the condition: replay_frame applies, compares and
            // advances, and end_replay runs only when it reports the span done.
            if (s_replay_idx < s_span && replay_frame(e)) end_replay(e);
            break;
        default:
            break;
    }
}

void psx_selfcheck_flush_load(void) {
    // Acts only on a load armed by arm_load, so it can be called at every presentation end.
    if (s_phase != kAwaitLoad || !s_load_after_present || psx_netplay_active()) return;
    if (!s_cpu)
        sc_abort("load with null cpu");
    else if (!s_blob)
        sc_abort("no snap blob");
    else
        sc_do_load(s_cpu, "present");
}

void psx_selfcheck_poll(CPUState* cpu, uint32_t pc_hint) {
    // Looks for the game's start only until it is found, and needs the entry address given at
    // init.
    if (s_phase == kIdle && !s_entry_reached && s_entry_pc) {
        const uint32_t entry = s_entry_pc & 0x1FFFFFFFu;
        for (uint32_t pc : {pc_hint, cpu ? cpu->pc : 0u, cpu ? cpu->gpr[31] : 0u}) {
            const uint32_t phys = pc & 0x1FFFFFFFu;
            // An entry of 0x80010000 gives 0x10000, so 0x80012340 counts as started while a kernel
            // address such as 0x80000500 does not. BIOS ROM addresses fall outside the range.
            if (pc >= 0x80000000u && pc < 0xA0800000u && phys >= entry && phys < memory_get_ram_bytes())
                s_entry_reached = 1;
        }
    }
    if ((s_phase != kAwaitSave && s_phase != kAwaitLoad) || !cpu || psx_netplay_active()) return;
    if (s_phase == kAwaitLoad) {
        if (s_load_after_present) return;  // waits for the presentation
        if (s_blob)
            sc_do_load(cpu, "poll");
        else
            sc_abort("no snap blob");
        return;
    }
    // Tried in this order and the first that qualifies wins, so the check's own PC is preferred
    // and the others stand in when it cannot be resumed.
    const uint32_t candidates[5] = {pc_hint, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(),
                                    cpu->gpr[31], cpu->pc};
    uint32_t pc = 0;
    bool found = false;
    for (uint32_t c : candidates)
        if (qualifies(c)) {
            pc = c;
            found = true;
            break;
        }
    // A context that cannot resume there would replay something else.
    if (!found || (s_m->snapshot_safe_at && !s_m->snapshot_safe_at(pc))) return;
    // Only the snapshot gets the chosen resume address; the running context keeps its own pc.
    CPUState copy = *cpu;
    copy.pc = pc;
    free_blob();
    uint8_t* blob = nullptr;
    size_t len = 0;
    // Reports of success with no buffer are treated as failures too, since a later load would have
    // nothing to read.
    if (!s_m->save_raw || !s_m->save_raw(&copy, s_bios_checksum, s_entry_pc, &blob, &len) || !blob) {
        free(blob);
        sc_abort("snap save failed");
        return;
    }
    // Ownership passes to the window here, and end_window frees the blob.
    s_blob = blob;
    s_blob_len = len;
    // The boundary is the origin for numbering recorded frames. The VBlank distance, host frame
    // and pad input below are kept beside the blob and put back after each load.
    s_snap_boundary = s_boundary;
    s_snap_csv = interrupts_get_cycles_since_vblank();
    s_snap_host_frame = s_frame_count;
    s_snap_pad.buttons = sio_get_pad_buttons_slot(0);
    sio_get_pad_sticks(0, s_snap_pad.sticks);
    sio_get_pad_negcon(0, s_snap_pad.negcon);
    // Switched only once the snapshot and its companion values are complete, since the next
    // finished frame is recorded against them.
    s_phase = kRecord;
    fprintf(stderr,
            "karvo: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
            s_window_no, s_snap_boundary, pc, s_blob_len, s_span, s_snap_csv,
            (unsigned long long)s_snap_host_frame, pc != pc_hint ? " (picked)" : "");
    fflush(stderr);
}

void psx_selfcheck_set_machine_for_tests(const PsxSelfcheckMachine* m) {
    // Null brings the real machine back.
    s_m = m ? m : &kReal;
}

void psx_selfcheck_reset_for_tests(void) {
    // Leaves the configuration, the masher state and the chosen machine table as they are; a test
    // that changed those must set them again.
    free_blob();
    s_phase = kOff;
    s_cpu = nullptr;
    s_boundary = 0;
    s_next_window = kFirstWindow;
    s_window_no = s_windows_pass = s_windows_fail = 0;
    s_load_after_present = 0;
    s_warming = 0;
    s_pass = s_replay_idx = 0;
    s_entry_reached = 0;
}

int psx_selfcheck_phase_for_tests(void) {
    return s_phase;
}
uint8_t* psx_selfcheck_blob_for_tests(size_t* size) {
    // The returned pointer is borrowed and dies when the window ends or a new snapshot replaces
    // it. With no snapshot held it is null and the size is 0.
    if (size) *size = s_blob_len;
    return s_blob;
}
uint32_t psx_selfcheck_boundary_for_tests(void) {
    return s_boundary;
}

}  // extern "C"
