// The GL side's phase planning for frame passes: how many in-between images
// of the guest frame fit in the host's spare time, from the interpolation's
// schedule, its idle and present time and the pass cost model.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/frame_interpolation.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/render_pass_internal.h"
#include "render/gl/render_pass_plan.h"

// Turns the time the host left unused since the previous plan into a list of phases for extra
// images. The plan call takes the growth of the interpolation's running sums, prices a pass with
// the cost model, fills a request and lets render_pass_plan_phases write the caller's array. The
// last sums seen are file state, so a call uses up its interval even when it then returns 0. The
// figures of the last plan that got as far as the planner stay behind for the diagnostic copy.
extern "C" uint64_t s_frame_count;

namespace {

using PlanDiag = GlPassPlanDiag;

PlanDiag s_plan_diag = {};
// Negative means the environment has not been read yet; the first budget_pct() call fills it and
// later calls reuse it.
int s_budget_pct = -1;
// The interpolation's monotonic sums at the last plan.
uint64_t s_seen_intervals = 0, s_seen_idle = 0, s_seen_present = 0;

int budget_pct() {
    if (s_budget_pct < 0) {
        const char* v = std::getenv("PSX_RENDER_PASS_BUDGET");
        char* end = nullptr;
        const long n = v && *v ? std::strtol(v, &end, 10) : 0;
        // The whole string must be a decimal number from 5 to 100: "50" gives 50, while "50%", "4"
        // or an unset variable give 80.
        s_budget_pct = v && *v && end && !*end && n >= 5 && n <= 100 ? int(n) : 80;
    }
    return s_budget_pct;
}

}  // namespace

namespace rp {
// Takes the present sums as the baseline instead of zero, so the next plan counts only growth
// after the reset, and makes the budget variable be read again.
void plan_reset_for_tests() {
    s_plan_diag = PlanDiag{};
    s_budget_pct = -1;
    const glp::InterpCounts ic = glp::interp_counts();
    s_seen_intervals = ic.intervals;
    s_seen_idle = ic.idle_ticks;
    s_seen_present = ic.present_ticks;
}
}  // namespace rp

extern "C" {

uint32_t gl_renderer_pass_plan(uint32_t period_frames, uint32_t offset_frames, uint32_t* phases,
                               uint32_t capacity, uint32_t* wanted) {
    gl_renderer_render_thread_sync("pass_plan");
    if (wanted) *wanted = 0;
    const glp::InterpCounts ic = glp::interp_counts();
    const uint64_t intervals = ic.intervals - s_seen_intervals;
    const double idle = double(ic.idle_ticks - s_seen_idle),
                 present = double(ic.present_ticks - s_seen_present);
    // Stored ahead of the refusals below, so idle time from a refused call does not pile up into
    // the next plan.
    s_seen_intervals = ic.intervals;
    s_seen_idle = ic.idle_ticks;
    s_seen_present = ic.present_ticks;
    const double prior_pass = double(rp::take_pass_ticks());
    const FrameInterpolationSchedule* sc = glp::interp_schedule();
    if (rp::status_pass() != 0 || intervals == 0 || !phases || capacity == 0 || !sc || !(sc->next_flip > 0) ||
        !(sc->present_period > 0))
        return 0;
    const uint64_t per = uint64_t(ic.w > 0 ? ic.w : 0) * uint64_t(ic.h > 0 ? ic.h : 0) * 12;
    // At 1024 x 512 per is 6291456, which gives 42 images and a limit of 16; at 4096 x 2048 it
    // gives 2 images and a limit of 1. An empty size gives 0 without dividing and is refused.
    const uint64_t images = per ? (1ull << 28) / per : 0;
    if (images < 2) return 0;
    uint32_t limit = uint32_t(std::min<uint64_t>(images - 1, 16));
    if (limit > capacity) limit = capacity;
    const double freq = double(gl_renderer_perf_frequency());
    const glp::InterpSwitches sw = glp::interp_switches();
    const double frame_ticks = freq / sw.source_hz;
    const double cost = rp::pass_cost_estimate(ic.w, ic.h);
    double spare = idle + present - 2.0 * glp::interp_present_cost();
    if (spare < 0) spare = 0;
    RenderPassPlanRequest req{};
    req.next_present = sc->next_present;
    req.present_interval = sc->present_period;
    // With offset 1 and period 2 the request starts one source frame after the window start and
    // lasts two.
    req.frame_start = double(offset_frames) * frame_ticks + sc->window_start;
    req.frame_length = double(period_frames) * frame_ticks;
    req.pass_cost = cost;
    req.budget = render_pass_budget(spare, prior_pass, req.frame_length, budget_pct() / 100.0);
    req.max_phases = limit;
    uint32_t cand = 0;
    uint32_t n = render_pass_plan_phases(&req, phases, &cand);
    // The second run overwrites phases and cand with a plan at zero pass cost but the same budget,
    // so cost_ms below then reads 0.
    if (n > 0 && rp::pass_cost_needs_rewarm(ic.w, ic.h)) {
        req.pass_cost = 0;
        n = render_pass_plan_phases(&req, phases, &cand);
    }
    if (wanted) *wanted = cand;
    const double ms = freq > 0 ? 1000.0 / freq : 0.0;
    s_plan_diag.plans += 1;
    s_plan_diag.frame = s_frame_count;
    // Counts only plans that had candidates, got none and had no positive budget.
    if (cand > 0 && n == 0 && !(req.budget > 0)) s_plan_diag.zero_credit_refusals += 1;
    s_plan_diag.idle_ms = idle * ms;
    s_plan_diag.present_ms = present * ms;
    s_plan_diag.prior_pass_ms = prior_pass * ms;
    s_plan_diag.present_reserve_ms = 2.0 * glp::interp_present_cost() * ms;
    s_plan_diag.spare_ms = spare * ms;
    s_plan_diag.frame_ms = req.frame_length * ms;
    s_plan_diag.cost_ms = req.pass_cost * ms;
    s_plan_diag.budget_ms = req.budget * ms;
    s_plan_diag.wanted = cand;
    s_plan_diag.planned = n;
    return n;
}

void gl_renderer_pass_plan_diag(void* out) {
    if (out) std::memcpy(out, &s_plan_diag, sizeof s_plan_diag);
}

}  // extern "C"
