// Frame interpolation presents: the VRAM present keeps the last two guest
// pictures, and between two guest frames presents blends of them at the
// host's present rate, paced against a schedule. With the flip-aware source
// a capture happens only when the guest really flipped, so a game drawing
// every second vertical blank still blends smoothly.
//
// Runs on the thread that owns the rendering context; an interval's waits
// block that thread until each present time.
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "host/frame_interpolation.h"
#include "render/gl/gl_entry_points.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/core/host_time.h"
#include "runtime/core/psx_cycles.h"
#include "state/latency_ring.h"

using glp::gl;

namespace {

// ---- switches --------------------------------------------------------------
int s_interp_enabled = 0, s_interp_suspended = 0, s_interp_source = 0, s_interp_diag = 0;
// Hold does not pick a blend mode of its own: it makes the interval present with a fixed alpha of
// 1 instead of the schedule's value.
int s_interp_blend_mode = 0, s_interp_hold = 0;
double s_interp_target_hz = 0.0, s_interp_source_hz = 0.0;

// ---- capture state ---------------------------------------------------------
GLuint s_interp_fbo = 0;
// s_interp_valid counts the pictures held, 0 to 2. The other two index the capture textures and
// are equal until a second picture arrives.
int s_interp_valid = 0, s_interp_cur = 0, s_interp_prev = 0;
// The first pair is the size of the capture textures, the second the size of the source in target
// pixels. Equal pairs allow a plain copy; different ones need a scaling blit.
int s_interp_w = 0, s_interp_h = 0, s_interp_src_w = 0, s_interp_src_h = 0;
int s_interp_linear = 0, s_interp_force_4_3 = 0, s_interp_source_path = -1;
int s_interp_origin_x = -1, s_interp_origin_y = -1;
double s_interp_phase_lo = 0.0, s_interp_phase_hi = 1.0;
FrameFlipTracker s_interp_flip{0, 1, 0};
FrameInterpolationSchedule s_interp_schedule{};

// ---- render-pass generations -------------------------------------------------
glp::PassGeneration s_pgen[3] = {};
// s_pgen_promote is the index matched at the last capture, waiting for the next interval to begin;
// -1 when there is none.
int s_pgen_cur = 0, s_pgen_promote = -1;
uint64_t s_pgen_unmatched = 0, s_pgen_promotions = 0;
uint64_t (*s_guest_cycle)() = psx_get_cycle_count;
constexpr uint64_t kCyclesPerVblank = 564480;  // 33.8688 MHz over 60 fields

// ---- counters --------------------------------------------------------------
uint64_t s_interp_captures = 0, s_interp_duplicates = 0, s_interp_swaps = 0, s_intervals_since_plan = 0;
// Both sums are in ticks of the s_freq counter, not in microseconds.
uint64_t s_idle_ticks_accum = 0, s_present_ticks_accum = 0;
double s_present_cost_ema = 0.0;
// Cadence report.
bool s_diag_started = false;
uint64_t s_diag_t0 = 0, s_diag_captures0 = 0, s_diag_swaps0 = 0;

// ---- clock -----------------------------------------------------------------
uint64_t host_now() {
    return SDL_GetPerformanceCounter();
}
uint64_t host_freq() {
    return SDL_GetPerformanceFrequency();
}
// The clock and the sleep go through pointers so that interp_set_clock can replace them. Values
// from s_now mean something only together with s_freq.
uint64_t (*s_now)() = host_now;
uint64_t (*s_freq)() = host_freq;
void (*s_sleep_us)(uint32_t) = psx_host_sleep_micros;

// The presenter's table is filled at its first present; a capture may come first.
bool ensure_gl() {
    if (gl.ok) return true;
    if (!glr::present_env().has_ctx) return false;
    bool ok = true;
// The load stands before "&& ok" so that every entry is looked up even after one has failed; the
// other way round, the first failure would skip the rest.
#define GLP_LOAD(type, name) ok = glr::load_entry(gl.name, glr::gl_proc, #name) && ok;
    GLP_ENTRY_POINTS(GLP_LOAD)
#undef GLP_LOAD
    gl.ok = ok;
    return ok;
}



// Captures are never larger than the picture on the screen in window mode.
void capture_size(int w, int h, int force, int* ow, int* oh) {
    *ow = w;
    *oh = h;
    const glr::PresentEnv e = glr::present_env();
    int W = 0, H = 0;
    glp::window_size(&W, &H);
    if (!e.hiw || W <= 0 || H <= 0) return;
    int num = 4, den = 3;
    if (!force) glp::display_aspect(&num, &den);
    // Fits the aspect by width first, then by height if that is too tall. A 1280x720 window at 4:3
    // gives 1280x960, which exceeds 720, so it becomes 960x720. The products are 64-bit so that
    // large windows cannot overflow them.
    int fw = W, fh = int(int64_t(W) * den / num);
    if (fh > H) {
        fh = H;
        fw = int(int64_t(H) * num / den);
    }
    // Compares areas, not sides. A 1280x960 source has more pixels than a 960x720 picture and is
    // captured at 960x720; a 640x480 source keeps its own size.
    if (int64_t(fw) * fh < int64_t(w) * h) {
        *ow = std::max(fw, 1);
        *oh = std::max(fh, 1);
    }
}

// Gives the existing capture textures new storage and records the sizes that later captures are
// compared with. The texture names belong to the renderer and stay the same.
void reallocate(int cw, int ch, int sw, int sh) {
    const glr::InterpEnv ie = glr::interp_env();
    s_interp_w = cw;
    s_interp_h = ch;
    s_interp_src_w = sw;
    s_interp_src_h = sh;
    // New storage has undefined contents, so the old pictures must stop counting before anything
    // can present them.
    s_interp_valid = 0;
    s_interp_cur = s_interp_prev = 0;
    gl.glActiveTexture(GL_TEXTURE0);
    for (GLuint t : ie.tex) {
        if (!t) continue;
        gl.glBindTexture(GL_TEXTURE_2D, t);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    gl.glBindTexture(GL_TEXTURE_2D, 0);
}

// Copies or scales the source rectangle, given in VRAM pixels and multiplied by t, into one of the
// two capture textures, then makes that one current. The caller must have brought the sizes up to
// date through reallocate.
void capture_into(GLuint fb, int x, int y, int w, int h, int t, int linear) {
    const glr::InterpEnv ie = glr::interp_env();
    // With no picture the target is 0, with one it is the other texture, and with two it is the
    // older one. Successive captures therefore write 0, 1, 0, 1, and the newest picture is not
    // overwritten by the next capture.
    const int target = s_interp_valid == 0 ? 0 : (s_interp_valid == 1 ? 1 - s_interp_cur : s_interp_prev);
    const GLuint tex = ie.tex[target];
    if (!tex) return;
    // The scissor test also clips framebuffer blits, so a rectangle left from drawing would cut
    // the capture.
    gl.glDisable(GL_SCISSOR_TEST);
    if (s_interp_w == s_interp_src_w && s_interp_h == s_interp_src_h) {
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, fb);
        gl.glActiveTexture(GL_TEXTURE0);
        gl.glBindTexture(GL_TEXTURE_2D, tex);
        gl.glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * t, y * t, w * t, h * t);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
    } else {
        // Made at the first scaled capture and kept; its colour attachment is set again each time
        // because the target texture alternates.
        if (!s_interp_fbo) gl.glGenFramebuffers(1, &s_interp_fbo);
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_interp_fbo);
        gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, fb);
        gl.glBlitFramebuffer(x * t, y * t, (x + w) * t, (y + h) * t, 0, 0, s_interp_w, s_interp_h,
                             GL_COLOR_BUFFER_BIT, linear ? GL_LINEAR : GL_NEAREST);
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    }
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Must run before s_interp_cur takes the new target. On the first capture prev stays 0, the
    // same as cur, so a pair made from one picture shows that picture twice.
    if (s_interp_valid > 0) s_interp_prev = s_interp_cur;
    s_interp_valid = s_interp_valid == 0 ? 1 : 2;
    s_interp_cur = target;
}

// Waits until the counter reaches t: sleeps in pieces ending 200 us early
// while more than 300 us remain, spins the rest.
void wait_until(uint64_t t) {
    // At least 1, because the frequency is a divisor below.
    const uint64_t f = std::max<uint64_t>(s_freq(), 1);
    const uint64_t start = s_now();
    for (;;) {
        const uint64_t now = s_now();
        if (now >= t) break;
        const uint64_t left_us = (t - now) * 1000000ull / f;
        // With 1000 us left it sleeps 800 us and checks the clock again. One sleep is capped at a
        // second, so a distant time is reached in several rounds.
        if (left_us > 300) s_sleep_us(uint32_t(std::min<uint64_t>(left_us - 200, 1000000ull)));
    }
    const uint64_t end = s_now();
    // Counts the measured wait, including any oversleep; a time already past adds next to nothing.
    if (end > start) s_idle_ticks_accum += end - start;
}

// The first call only sets the baseline. Later calls print average rates once at least five
// seconds have passed, then start a new window.
void diagnostics() {
    const uint64_t now = s_now();
    if (!s_diag_started) {
        s_diag_started = true;
        s_diag_t0 = now;
        s_diag_captures0 = s_interp_captures;
        s_diag_swaps0 = s_interp_swaps;
        return;
    }
    if (!s_interp_diag) return;
    const double secs = double(now - s_diag_t0) / double(std::max<uint64_t>(s_freq(), 1));
    if (secs < 5.0) return;
    std::printf("karvo: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                double(s_interp_captures - s_diag_captures0) / secs,
                double(s_interp_swaps - s_diag_swaps0) / secs);
    std::fflush(stdout);
    s_diag_t0 = now;
    s_diag_captures0 = s_interp_captures;
    s_diag_swaps0 = s_interp_swaps;
}

// A generation made for this picture: same size and path, and the origin
// equal to this one (different when its flag is set).
bool gen_matches(const glp::PassGeneration& g, int ox, int oy, int path, int w, int h) {
    if (g.image_w != w || g.image_h != h || g.source_path != path) return false;
    const bool same_origin = g.x == ox && g.y == oy;
    return g.flag ? !same_origin : same_origin;
}

// Chooses which unpresented generation belongs to the picture about to be captured. It works on
// the capture size, not the source size, and leaves its choice in s_pgen_promote.
void match_generations(int ox, int oy, int path, int w, int h) {
    const uint64_t now = s_guest_cycle ? s_guest_cycle() : 0;
    int best = -1;
    for (int i = 0; i < 3; ++i) {
        glp::PassGeneration& g = s_pgen[i];
        if (!g.valid || g.complete) continue;
        // A generation stays usable for four times its frame count in vertical blanks: with frames
        // 2 that is 8 blanks, or 4515840 cycles.
        const uint64_t reach = uint64_t(4) * g.frames * kCyclesPerVblank;
        // The first test catches a guest clock that went backwards; without it the unsigned
        // subtraction would wrap to a huge age.
        if (now < g.made_cycle || now - g.made_cycle > reach) {
            g.valid = 0;  // made for another moment of the game
            continue;
        }
        // Among several matches the lowest stamp wins.
        if (gen_matches(g, ox, oy, path, w, h) && (best < 0 || g.stamp < s_pgen[best].stamp)) best = i;
    }
    s_pgen_promote = best;
    // Without a match the generation presented so far no longer fits the new picture and is
    // dropped. It counts as unmatched only if it was still valid.
    if (best < 0 && s_pgen[s_pgen_cur].valid) {
        ++s_pgen_unmatched;
        s_pgen[s_pgen_cur].valid = 0;
    }
}

// The matched generation becomes the one presented in this interval.
void promote_generation(double start, double end) {
    if (s_pgen_promote < 0) return;
    // Retires the generation shown before, unless the same slot is promoted again.
    if (s_pgen_promote != s_pgen_cur) s_pgen[s_pgen_cur].valid = 0;
    s_pgen_cur = s_pgen_promote;
    s_pgen_promote = -1;
    glp::PassGeneration& g = s_pgen[s_pgen_cur];
    // A complete generation is skipped by match_generations, so it is neither matched again nor
    // expired there.
    g.complete = 1;
    g.start = start;
    // The period covers all the frames of the generation: with frames 2 it is twice the length of
    // this interval's window.
    g.period = double(g.frames) * (end - start);
    // Its picture would be taken now when it carries none; no pass keeps pictures yet.
    ++s_pgen_promotions;
}

void set_i(int loc, int v) {
    if (loc >= 0) gl.glUniform1i(loc, v);
}
void set_f(int loc, float v) {
    if (loc >= 0) gl.glUniform1f(loc, v);
}

}  // namespace

namespace glp {

// Forgets the pictures, the schedule, the flip history and the generations, but keeps switches,
// counters and texture names. The zero sizes and the path of -1 make the next capture differ from
// the stored state, so it reallocates.
void interp_reset() {
    s_interp_valid = s_interp_w = s_interp_h = s_interp_src_w = s_interp_src_h = 0;
    s_interp_cur = s_interp_prev = 0;
    s_interp_source_path = -1;
    frame_interpolation_schedule_reset(&s_interp_schedule);
    frame_flip_tracker_reset(&s_interp_flip);
    for (PassGeneration& g : s_pgen) g.valid = 0;
    s_pgen_promote = -1;
    s_interp_origin_x = s_interp_origin_y = -1;
    s_interp_phase_lo = 0.0;
    s_interp_phase_hi = 1.0;
}

// Unlike interp_store_switches, this also restarts the cadence report and drops all capture state.
void interp_set_switches(const InterpSwitches& s) {
    interp_store_switches(s);
    s_diag_started = false;
    interp_reset();
}

InterpSwitches interp_switches() {
    return InterpSwitches{s_interp_enabled, s_interp_source,   s_interp_suspended, s_interp_diag,
                          s_interp_blend_mode, s_interp_hold, s_interp_target_hz, s_interp_source_hz};
}

void interp_store_switches(const InterpSwitches& s) {
    // Has to compare before the assignment below, which overwrites the old state.
    if ((s.enabled != 0) != (s_interp_enabled != 0)) s_diag_started = false;  // the report counts from here
    s_interp_enabled = s.enabled != 0;
    s_interp_source = s.source == 1;
    s_interp_suspended = s.suspended != 0;
    s_interp_diag = s.diag != 0;
    s_interp_blend_mode = s.blend_mode == 1 ? 1 : 0;
    s_interp_hold = s.hold != 0;
    s_interp_target_hz = s.target_hz;
    s_interp_source_hz = s.source_hz;
}

void interp_report_totals() {
    if (!s_interp_diag || !(s_interp_captures || s_interp_swaps)) return;
    std::printf("karvo: GL temporal-blend totals: %llu captures, %llu duplicates, %llu blended presents\n",
                (unsigned long long)s_interp_captures, (unsigned long long)s_interp_duplicates,
                (unsigned long long)s_interp_swaps);
    std::fflush(stdout);
}

void interp_set_clock(uint64_t (*now)(), uint64_t (*freq)(), void (*sleep_us)(uint32_t)) {
    s_now = now ? now : host_now;
    s_freq = freq ? freq : host_freq;
    s_sleep_us = sleep_us ? sleep_us : psx_host_sleep_micros;
}

// Hands out the live array of three, not a copy, so writes through the pointer change what the
// next capture matches.
PassGeneration* pass_generations() {
    return s_pgen;
}
int pass_generation_current() {
    return s_pgen_cur;
}
void interp_set_guest_clock(uint64_t (*cycle)()) {
    s_guest_cycle = cycle ? cycle : psx_get_cycle_count;
}
uint64_t pass_generation_unmatched() {
    return s_pgen_unmatched;
}
uint64_t pass_generation_promotions() {
    return s_pgen_promotions;
}
FrameInterpolationSchedule* interp_schedule() {
    return &s_interp_schedule;
}
// A smoothed cost in clock ticks; divide by interp_clock_frequency for seconds. It is 0 until a
// present has been measured.
double interp_present_cost() {
    return s_present_cost_ema;
}
uint64_t interp_clock_now() {
    return s_now();
}
uint64_t interp_clock_frequency() {
    return std::max<uint64_t>(s_freq(), 1);
}

InterpCounts interp_counts() {
    InterpCounts c{};
    c.captures = s_interp_captures;
    c.duplicates = s_interp_duplicates;
    c.swaps = s_interp_swaps;
    c.intervals = s_intervals_since_plan;
    c.idle_ticks = s_idle_ticks_accum;
    c.present_ticks = s_present_ticks_accum;
    c.valid = s_interp_valid;
    c.cur = s_interp_cur;
    c.prev = s_interp_prev;
    c.w = s_interp_w;
    c.h = s_interp_h;
    c.flip_vblanks = int(s_interp_flip.vblanks_per_frame);
    return c;
}

// Takes one guest picture. With the plain source each call captures; with the flip-aware source a
// repeated picture only updates the phase and the duplicate count. It returns 1 on every path.
int interp_capture(unsigned fb, int x, int y, int w, int h, int linear, int force_4_3, int path, int origin_x,
                   int origin_y, int changed) {
    if (!ensure_gl()) return 1;
    const glr::PresentEnv e = glr::present_env();
    const int t = std::max(e.out_scale, 1);
    const int sw = w * t, sh = h * t;
    int cw = sw, ch = sh;
    capture_size(sw, sh, force_4_3, &cw, &ch);
    // Any difference in capture size, source size, path or forced 4:3 means the two stored
    // pictures could not be blended with the new one, so the storage is made afresh.
    const bool same = cw == s_interp_w && ch == s_interp_h && sw == s_interp_src_w && sh == s_interp_src_h &&
                      path == s_interp_source_path && (force_4_3 != 0) == (s_interp_force_4_3 != 0);
    if (!s_interp_source) {
        s_interp_phase_lo = 0.0;
        s_interp_phase_hi = 1.0;
        if (!same) reallocate(cw, ch, sw, sh);
    } else {
        // Must be asked before the origins below are overwritten, since it compares the new origin
        // with the previous one.
        const int fresh = frame_flip_is_new_frame(!same, s_interp_valid == 0, changed, origin_x, origin_y,
                                                  s_interp_origin_x, s_interp_origin_y);
        s_interp_origin_x = origin_x;
        s_interp_origin_y = origin_y;
        // Told about duplicates too, because the tracker counts vertical blanks and sets the part
        // of the frame that the next interval covers.
        frame_flip_tracker_vblank(&s_interp_flip, fresh, &s_interp_phase_lo, &s_interp_phase_hi);
        if (!fresh) {
            ++s_interp_duplicates;
            return 1;
        }
        match_generations(origin_x, origin_y, path, cw, ch);
        // Comes before the capture, which writes into the new storage and takes its target from
        // the cleared s_interp_valid.
        if (!same) reallocate(cw, ch, sw, sh);
    }
    capture_into(fb, x, y, w, h, t, linear);
    s_interp_linear = linear != 0;
    s_interp_force_4_3 = force_4_3 != 0;
    s_interp_source_path = path;
    ++s_interp_captures;
    return 1;
}

// Presents one source interval and blocks until it ends. Call it after interp_capture, which sets
// the phase range and the matched generation used here. Nothing is presented or waited for when
// the schedule does not begin.
void interp_present_source_interval() {
    const uint64_t freq = std::max<uint64_t>(s_freq(), 1);
    if (!frame_interpolation_schedule_begin_phase(&s_interp_schedule, s_now(), freq, s_interp_source_hz,
                                                  s_interp_target_hz, s_interp_phase_lo, s_interp_phase_hi))
        return;
    ++s_intervals_since_plan;
    promote_generation(s_interp_schedule.window_start, s_interp_schedule.window_end);
    const glr::PresentEnv e = glr::present_env();
    const glr::InterpEnv ie = glr::interp_env();
    uint64_t t = 0;
    float a = 0.f;
    while (frame_interpolation_schedule_next(&s_interp_schedule, s_now(), &t, &a)) {
        wait_until(t);
        latency_ring_mark(2);
        if (e.has_ctx && s_interp_enabled) {
            const float alpha = s_interp_hold ? 1.0f : a;
            // While suspended or without a picture the draw is skipped but the waits go on, so the
            // interval keeps its length.
            if (!s_interp_suspended && s_interp_valid > 0)
                interp_present_pair(ie.tex[s_interp_prev], ie.tex[s_interp_cur], alpha, s_interp_blend_mode);
        }
        latency_ring_mark(3);
    }
    // Waits out the remainder after the last present, so that the caller does not start the next
    // interval early.
    wait_until(frame_interpolation_schedule_end(&s_interp_schedule));
    diagnostics();
}

// Draws the two pictures into the window with the blend program and swaps. It returns 1 also when
// it could not draw; only a finished swap raises the counter and the cost average.
int interp_present_pair(unsigned prev, unsigned curr, float alpha, int mode) {
    const uint64_t t0 = s_now();
    if (!ensure_gl()) return 1;
    const glr::PresentEnv e = glr::present_env();
    const glr::InterpEnv ie = glr::interp_env();
    int W = 0, H = 0;
    glp::window_size(&W, &H);
    if (W <= 0 || H <= 0 || !ie.prog) return 1;
    int num = 4, den = 3;
    if (!s_interp_force_4_3) glp::display_aspect(&num, &den);
    const glr::FitRect f = glr::fit_picture(W, H, num, den);
    glp::bind_window(W, H);
    // Bars are cleared only when the fitted picture leaves part of the window uncovered.
    if (!(f.x == 0 && f.y == 0 && f.w == W && f.h == H)) glp::clear_black();
    gl.glViewport(f.x, f.y, f.w, f.h);
    const GLint filt = s_interp_linear ? GL_LINEAR : GL_NEAREST;
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, prev);
    // Filtering is stored in the texture, not the program, so both textures are set again at each
    // present to follow the latest capture.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filt);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filt);
    gl.glActiveTexture(GL_TEXTURE1);
    gl.glBindTexture(GL_TEXTURE_2D, curr);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filt);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filt);
    gl.glUseProgram(ie.prog);
    // The sampler values are texture units and must agree with the bindings above: previous on
    // unit 0, current on unit 1.
    set_i(ie.u_prev, 0);
    set_i(ie.u_curr, 1);
    set_f(ie.u_alpha, alpha);
    set_i(ie.u_blend_mode, mode);
    set_f(ie.u_gamma, gl_renderer_get_post_gamma());
    if (ie.u_uv_rect >= 0) gl.glUniform4f(ie.u_uv_rect, 0.f, 0.f, 1.f, 1.f);
    float strength = 0.5f;
    const int scan = gl_renderer_get_scanlines(&strength);
    // Uses the source height, not the height of a reduced capture, so shrinking the capture does
    // not change the line count. With 480 lines in a picture 1080 high, the scale is 2.25.
    const float lines = float(s_interp_src_h);
    if (scan && lines > 0 && f.h > 0) {
        set_i(ie.u_scanline, 1);
        set_f(ie.u_scan_strength, strength);
        set_f(ie.u_scan_lines, lines);
        set_f(ie.u_scan_scale, float(f.h) / lines);
    } else {
        set_i(ie.u_scanline, 0);
    }
    gl.glBindVertexArray(e.vao);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    gl.glBindVertexArray(0);
    gl.glUseProgram(0);
    // Unit 1 is still active here; it is cleared first so that unit 0 ends up active and empty.
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl_swap_with_osd();
    ++s_interp_swaps;
    const uint64_t t1 = s_now();
    // Covers setup, drawing and the swap, including any time the swap blocks.
    const uint64_t dt = t1 > t0 ? t1 - t0 : 0;
    s_present_ticks_accum += dt;
    const double sample = double(dt);
    // The first positive sample is taken whole, later ones weigh a quarter: an average of 1000
    // ticks followed by a sample of 2000 gives 1250.
    if (std::isfinite(sample) && sample >= 0.0)
        s_present_cost_ema = s_present_cost_ema > 0.0 ? 0.75 * s_present_cost_ema + 0.25 * sample : sample;
    return 1;
}

}  // namespace glp
