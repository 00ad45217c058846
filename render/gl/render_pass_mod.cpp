// The mod-facing render-pass entry points: readiness, planning of frame
// phases, one frame pass, a netplay local view, a stereo pair of two eyes,
// the camera and guest spans inside a pass, and the small switches. Nothing
// in the program calls these; mod plugins do, on the emulator thread.
#include <cmath>
#include <cstring>

#include "host/frontend_control.h"
#include "include/psx_mod_api.h"
#include "render/gl/render_pass_internal.h"
#include "runtime/core/gte.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_loader.h"

extern "C" uint64_t psx_cycle_count;

namespace {

constexpr double kCyclesPerMs = 33868.8;
constexpr uint64_t kSpanBudget = 1000000;

// Nonzero while the two eyes of a pair are rendered. A nested stereo call then returns 0 before it
// counts as an attempt.
int s_pair_busy = 0;
int s_pair_retry = 0;
int s_crossfade = 0;

// Moving average that gives a new sample one tenth of the weight. An old value of zero counts as
// no history: 0 and 20 give 20, while 10 and 20 give 11.
double avg(double old, double sample) {
    return old > 0 ? 0.9 * old + 0.1 * sample : sample;
}

RenderPassStats stats_now() {
    RenderPassStats s;
    render_pass_get_stats(&s);
    return s;
}

void pair_failed(RenderStereoStats* st) {
    st->failed += 1;
    st->last_failed_eye = st->last_eye;
    st->last_failed_reason = st->last_failure;
    st->last_failed_attempt = st->attempts;
    st->retained_pair_id = st->last_pair_id;
    gl_renderer_stereo_stage_reset();
    s_pair_busy = 0;
}

// Carries the mod's callback and the eye index through the single user pointer of a pass. It lives
// on the stack of one loop turn, so it must not be used after that eye's transaction returns.
struct EyeRecord {
    PsxModEyeCallback callback;
    void* user;
    int eye;
};

int eye_call(CPUState* cpu, void* user, uint32_t) {
    const EyeRecord* e = static_cast<const EyeRecord*>(user);
    return e && e->callback ? e->callback(cpu, e->user, e->eye) : 0;
}

}  // namespace

namespace rp {
// The session reset reaches the pair state through the stereo reset.
void mod_session_reset() {
    s_pair_busy = 0;
    s_pair_retry = 0;
}
}  // namespace rp

extern "C" {

// The last argument of render_transaction tells the entry points apart: -1 here, -2 for the local
// view, and 0 or 1 for an eye of a stereo pair.
int psx_mod_render_pass(CPUState* cpu, const DAZOreRenderPass* desc, DAZOreRenderPassCallback callback,
                        void* user) {
    return render_transaction(cpu, desc, callback, user, -1);
}

uint32_t psx_mod_render_pass_status(void) {
    return transaction_status(0);
}

// The open generation is cleared before the arguments are checked, so even a refused call has that
// effect. A nonzero pass status yields no phases, which leaves the frame call with no passes to
// run.
uint32_t psx_mod_render_pass_plan(uint32_t frames, uint32_t offset, uint32_t* phases, uint32_t capacity) {
    render_pass_clear_open_generation();
    if (!phases || capacity == 0 || frames < 1 || frames > 8 || offset > 8 || transaction_status(0) != 0)
        return 0;
    uint32_t wanted = 0;
    const uint32_t n = gl_renderer_pass_plan(frames, offset, phases, capacity, &wanted);
    render_pass_count_plan(wanted, n);
    if (n > 0) render_pass_note_plan(frames);
    return n;
}

int psx_mod_render_local_view(CPUState* cpu, const DAZOreRenderPass* desc, DAZOreRenderPassCallback callback,
                              void* user) {
    // The rectangle must lie inside the 1024 by 512 VRAM. A bad descriptor is handed on as null
    // instead of ending the call here, so render_transaction decides the result.
    if (!desc || desc->struct_size < 16 || uint32_t(desc->x) + desc->w > 1024 ||
        uint32_t(desc->y) + desc->h > 512)
        return render_transaction(cpu, nullptr, callback, user, -2);
    DAZOreRenderPass copy = *desc;
    copy.alpha_q16 = 0;
    return render_transaction(cpu, &copy, callback, user, -2);
}

uint32_t psx_mod_render_local_view_status(void) {
    return transaction_status(2);
}

// Renders both eyes from the same guest state and publishes them as one pair. Here alpha_q16 is
// not a phase but a count from 1 to 8 that scales the time budget; the eyes themselves get zero.
// Returns 1 only after a successful publish.
int psx_mod_render_stereo(CPUState* cpu, const DAZOreRenderPass* desc, PsxModEyeCallback eye_callback,
                          void* user) {
    if (s_pair_busy) return 0;
    RenderStereoStats* st = render_pass_stereo_stats();
    st->attempts += 1;
    st->last_eye = -1;
    if (!desc || !eye_callback || !cpu || desc->struct_size < 16 || !desc->w || !desc->h ||
        desc->alpha_q16 < 1 || desc->alpha_q16 > 8 || uint32_t(desc->x) + desc->w > 1024 ||
        uint32_t(desc->y) + desc->h > 512) {
        st->refused += 1;
        st->last_failure = "arguments";
        return 0;
    }
    if (transaction_status(1) != 0) {
        st->refused += 1;
        st->last_failure = "status";
        return 0;
    }
    // A pair may take 80 percent of the vblanks it covers. With 564480 cycles per vblank and a
    // count of 2, that is 2 * 16.67 * 0.8, about 26.7 ms.
    const double budget_ms = double(desc->alpha_q16) * double(g_psx_vblank_cycles) / kCyclesPerMs * 0.8;
    if (st->avg_pair_ms > budget_ms) {
        s_pair_retry += 1;
        // Over budget, 29 calls in a row are shed and the 30th renders anyway. Without that trial
        // the average would get no new sample and could never fall again.
        if (s_pair_retry <= 29) {
            st->shed += 1;
            return 0;
        }
    }
    s_pair_retry = 0;
    // Pending cycles are flushed before the baseline is read; if added later, they would move the
    // counter and look like a changed checkpoint.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();

    const uint64_t cycle0 = psx_cycle_count;
    const uint64_t stores0 = g_guest_store_count;
    RenderPassStats before = stats_now();
    st->eye_cycles[0] = st->eye_cycles[1] = 0;
    st->eye_hashes[0] = st->eye_hashes[1] = 0;
    st->last_failure = nullptr;
    gl_renderer_stereo_stage_reset();
    render_pass_bump_plan_serial();
    const DAZOreRenderPass eye_desc{16, 0, desc->x, desc->y, desc->w, desc->h};
    s_pair_busy = 1;
    const uint64_t t0 = gl_renderer_perf_ticks();
    bool ok = true;
    for (int eye = 0; eye < 2 && ok; ++eye) {
        st->last_eye = eye;
        // Each eye must start at the baseline's cycle and store counts, or the two images could
        // show different guest states.
        if (psx_cycle_count != cycle0 || g_guest_store_count != stores0) {
            st->last_failure = "checkpoint_changed";
            ok = false;
            break;
        }
        EyeRecord rec{eye_callback, user, eye};
        const int r = render_transaction(cpu, &eye_desc, eye_call, &rec, eye);
        if (!r) {
            if (!st->last_failure)
                st->last_failure =
                    stats_now().aborted == before.aborted ? "eye_refused_or_discarded" : "eye_abort";
            ok = false;
        }
    }
    if (ok) {
        const RenderPassStats after = stats_now();
        const bool consistent = after.verify_mismatch == before.verify_mismatch &&
                                st->eye_cycles[0] == st->eye_cycles[1] &&
                                st->eye_hashes[0] == st->eye_hashes[1];
        if (!consistent) {
            if (!st->last_failure) st->last_failure = "eye_checkpoint_mismatch";
            ok = false;
        }
    }
    const double freq = double(gl_renderer_perf_frequency());
    // Failed pairs are timed and averaged too, so their cost also counts in the budget test of
    // later calls.
    st->last_pair_ms = freq > 0 ? double(gl_renderer_perf_ticks() - t0) * 1000.0 / freq : 0.0;
    st->avg_pair_ms = avg(st->avg_pair_ms, st->last_pair_ms);
    if (ok) {
        if (gl_renderer_stereo_publish(st->attempts, cycle0, st->eye_view)) {
            st->pairs += 1;
            st->last_pair_id = st->attempts;
            st->last_guest_cycle = cycle0;
            s_pair_busy = 0;
            return 1;
        }
        st->last_failure = "pair_publish";
    }
    pair_failed(st);
    return 0;
}

uint32_t psx_mod_render_stereo_status(void) {
    return s_pair_busy ? 6u : transaction_status(1);
}

int psx_mod_render_view(const DAZOreRenderView* view) {
    if (!g_psx_render_pass_active || !view || view->size <= 75 || view->mode < 0 || view->mode > 1 ||
        uint32_t(view->h) > 0xFFFFu)
        return 0;
    // Adding the bound in unsigned arithmetic tests both ends at once: -4096 becomes 0 and passes,
    // 4096 becomes 8192 and passes, -4097 wraps to a huge value and fails.
    for (int32_t m : view->m)
        if (uint32_t(m) + 4096u > 8192u) return 0;
    for (int32_t t : view->view)
        if (uint32_t(t) + 65536u > 131072u) return 0;
    if (view->mode == 1 && (view->kx <= 0 || view->ky <= 0)) return 0;
    gte_render_pose_set(view);
    return 1;
}

int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z) {
    if (!g_psx_render_pass_active) return 0;
    const int32_t v[3] = {x, y, z};
    gte_render_view_set(v);
    return 1;
}

// Refused outside a pass, because the guest code would then change the running game's state with
// no pass to roll it back.
int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t stop) {
    if (!g_psx_render_pass_active || !cpu) return 0;
    return dirty_ram_run_span(cpu, start, stop, kSpanBudget);
}

int psx_mod_set_render_pass_netplay(int on) {
    render_pass_set_netplay_enabled(on);
    return 1;
}

int psx_mod_set_render_pass_flip(uint32_t value) {
    if (value > 1) return 0;
    gl_renderer_pass_set_flip_shown(int(value));
    return 1;
}

int psx_mod_set_stereo_presentation(uint32_t value) {
    if (value > 1) return 0;
    return gl_renderer_stereo_set_presentation(value);
}

void render_stereo_get_stats(RenderStereoStats* out) {
    if (out) std::memcpy(out, render_pass_stereo_stats(), sizeof *out);
}

// Missing ids, the text "display" and text that is not all digits give a rate of 0. The four
// settings are then applied in order; the first refusal ends the call and leaves the earlier ones
// in place.
int psx_mod_activate_render_pass_rate(const char* package_id, const char* feature_id, const char* option_id,
                                      uint32_t flip) {
    uint32_t rate = 0;
    if (package_id && feature_id && option_id) {
        char value[16] = {};
        if (psx_mod_option_value(package_id, feature_id, option_id, value, sizeof value) > 0 &&
            std::strcmp(value, "display") != 0) {
            uint64_t n = 0;
            bool digits = value[0] != 0;
            for (const char* p = value; *p && digits; ++p) {
                // The size test comes before the multiplication: n is at most 100000000 there, so
                // the result is at most 1000000009 and fits the 32-bit rate.
                if (*p < '0' || *p > '9' || n > 100000000u)
                    digits = false;
                else
                    n = n * 10 + uint64_t(*p - '0');
            }
            rate = digits ? uint32_t(n) : 0;
        }
    }
    s_crossfade = 0;
    if (!psx_mod_set_frame_interpolation_source(1)) return 0;
    if (!psx_mod_set_render_pass_flip(flip)) return 0;
    if (!psx_mod_set_frame_interpolation_blend(2)) return 0;
    return psx_mod_set_frame_interpolation(rate);
}

// The blend mode is updated before the request is checked, so it follows the pass status even on a
// bad request: 1 for statuses 2 and 3, otherwise 2. The result counts the passes that succeeded,
// not those planned.
uint32_t psx_mod_render_pass_frame(CPUState* cpu, const DAZOreRenderPassFrame* request,
                                   DAZOreRenderPassCallback callback, void* user) {
    const uint32_t st = psx_mod_render_pass_status();
    const int blocked = st == 2 || st == 3;
    if (blocked != s_crossfade) {
        s_crossfade = blocked;
        psx_mod_set_frame_interpolation_blend(blocked ? 1 : 2);
    }
    if (!request || !callback || !cpu || request->struct_size < 20 || request->frames == 0 || !request->w ||
        !request->h)
        return 0;
    uint32_t phases[16];
    const uint32_t n = psx_mod_render_pass_plan(request->frames, request->offset, phases, 16);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const DAZOreRenderPass d{16, phases[i], request->x, request->y, request->w, request->h};
        if (psx_mod_render_pass(cpu, &d, callback, user)) ++kept;
    }
    return kept;
}

}  // extern "C"
