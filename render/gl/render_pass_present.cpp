// Presents of render-pass generations: the interpolation presenter's record
// of each slot mirrors the pass side's, and between guest frames the due
// presents blend the two phase images around the present time.
#include <cstdint>

#include "host/frame_interpolation.h"
#include "include/psx_openxr.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/render_pass_gl.h"
#include "render/gl/render_pass_internal.h"
#include "render/gl/render_pass_plan.h"
#include "state/latency_ring.h"

namespace {

constexpr double kLatePhase = 1.015625;
int s_xr_seen = 0;
uint64_t s_promotions_seen = 0;

}  // namespace

namespace rp {

PresentCounters& present_counters() {
    static PresentCounters c;
    return c;
}

void mirror_generation(int slot) {
    const Generation* g = generation(slot);
    if (!g) return;
    glp::PassGeneration& pg = glp::pass_generations()[slot];
    pg.valid = g->valid;
    pg.complete = 0;
    pg.stamp = g->order;
    pg.made_cycle = g->guest_cycle;
    pg.x = g->rect[0];
    pg.y = g->rect[1];
    pg.frames = g->period;
    // 0: the guest shows the pass's rectangle at its next flip; 1: it already shows it.
    pg.flag = g->flip_shown ? 1 : 0;
    pg.image_w = g->capture_w;
    pg.image_h = g->capture_h;
    pg.source_path = g->wide;
}

// A generation the presenter took over since the last look: unless the
// rectangle was already on screen when the passes ran, its begin image is
// taken again from what the flip shows, the guest's finished picture.
void take_promoted_picture(int cur) {
    const uint64_t n = glp::pass_generation_promotions();
    if (n == s_promotions_seen || pass_is_active()) return;
    s_promotions_seen = n;
    Generation* g = generation(cur);
    if (!g || !g->valid) return;
    g->promoted = 1;
    const Image* im = generation_image(cur, 0);
    if (g->flip_shown || !im || !im->fbo || !glr::pass_env().has_ctx || !gl_ready()) return;
    capture_view(im->fbo, *g);
}

int gen_present(uint64_t now) {
    PresentCounters& c = present_counters();
    const int cur = glp::pass_generation_current();
    if (cur < 0 || cur > 2) return 0;
    glp::PassGeneration& pg = glp::pass_generations()[cur];
    Generation* g = generation(cur);
    const glp::InterpCounts ic = glp::interp_counts();
    if (!pg.valid || !pg.complete || !(pg.period > 0) || !g->valid || g->count == 0 || pg.image_w != ic.w ||
        pg.image_h != ic.h)
        return 0;
    take_promoted_picture(cur);
    const double phase = (double(now) - pg.start) / pg.period;
    const glp::InterpSwitches sw = glp::interp_switches();
    uint32_t a = 0, b = 0;
    float t = 0.f;
    if (!render_pass_gen_select_mode(g->phases, g->count, phase, sw.hold, &a, &b, &t)) {
        ++c.expired;
        pg.valid = 0;
        g->valid = 0;
        return 0;
    }
    if (!glr::pass_env().has_ctx || !sw.enabled) return 0;
    const int xr = psx_openxr_session_active() ? 1 : 0;
    if (xr != s_xr_seen) {
        s_xr_seen = xr;
        glp::interp_reset();  // also drops every generation
        for (int i = 0; i < 3; ++i) generation(i)->valid = 0;
        return 0;
    }
    if (xr || sw.suspended || ic.valid <= 0) return 0;
    const Image* ia = generation_image(cur, int(a));
    const Image* ib = generation_image(cur, int(b));
    if (!ia || !ib || !ia->tex || !ib->tex) return 0;
    glp::interp_present_pair(ia->tex, ib->tex, t, sw.blend_mode);
    ++c.presents;
    if (a != b) ++c.blends;
    if (phase > kLatePhase) ++c.late;
    return 1;
}

int service_presents(uint64_t now, double frame_ticks) {
    FrameInterpolationSchedule* sc = glp::interp_schedule();
    if (!sc || status_pass() != 0 || pass_is_active()) return 0;
    const double limit = sc->window_start + frame_ticks;
    int n = 0;
    for (int guard = 0; guard < 64; ++guard) {
        uint64_t t = 0;
        if (!frame_interpolation_schedule_due(sc, now, limit, &t)) break;
        latency_ring_mark(2);
        const int shown = gen_present(t);
        latency_ring_mark(3);
        if (!shown) break;
        frame_interpolation_schedule_consume(sc);
        ++present_counters().early;
        ++n;
    }
    return n;
}

}  // namespace rp
