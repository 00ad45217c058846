// Render-pass policies: the phase planner, the pass cost tracker, image and
// generation-slot selection, the store policy the bus applies to every store
// during a pass, the VRAM write policy and its journal, stereo freshness.
// Everything here is a plain function over records the caller owns.
//
// Design notes:
// - Phases are fractions of a guest frame in 1/65536 units, 1..65535, and a
//   plan's phases are strictly rising.
// - The journal's slots keep their buffers across passes; only a rollback
//   empties it and only render_pass_journal_free releases memory.
// - A store reported as -1 was really applied or handed to the device; one
//   that could not be performed answers a class code and is counted dropped.
#include "render/gl/render_pass_plan.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Size of the on-stack list of present times. It also sets the walk's limit of 256 steps, so the
// planner's work stays bounded whatever the interval.
constexpr uint32_t kMaxCandidates = 64;
constexpr double kMinPhase = 1.0 / 64.0;

// Rounds a frame fraction to the nearest 1/65536 and clamps it inside 1..65535, so a phase never
// names the frame start or end itself. For example 0.5 gives 32768, and 0.999999 rounds to 65536
// and is pulled back to 65535.
uint32_t phase_of(double t) {
    const double v = std::floor(65536.0 * t + 0.5);
    if (v < 1.0) return 1;
    if (v > 65535.0) return 65535;
    return (uint32_t)v;
}

// Sorts by three compare-and-swaps and returns the middle value, so one outlier cannot set the
// first estimate: 5, 1, 3 becomes 1, 3, 5 and yields 3.
double median3(double a, double b, double c) {
    if (a > b) std::swap(a, b);
    if (b > c) std::swap(b, c);
    if (a > b) std::swap(a, b);
    return b;
}

bool sample_ok(double s) {
    return std::isfinite(s) && s >= 0.0;
}

// Full containment with exclusive right and bottom edges, so touching an edge still counts as
// inside. The 64-bit parameters keep the sums of 32-bit coordinates from overflowing.
bool inside(int64_t x, int64_t y, int64_t w, int64_t h, int64_t rx, int64_t ry, int64_t rw, int64_t rh) {
    return x >= rx && y >= ry && x + w <= rx + rw && y + h <= ry + rh;
}

}  // namespace

extern "C" {

// Lists the presents that fall inside the frame, cuts their number to what the limits and budget
// allow, then converts the survivors to rising phases. The phases array needs room for the smaller
// of max_phases and RENDER_PASS_MAX_PHASES. candidates, if given, receives the count before the
// cut, and stays 0 when no present qualifies.
uint32_t render_pass_plan_phases(const RenderPassPlanRequest* req, uint32_t* phases, uint32_t* candidates) {
    if (candidates) *candidates = 0;
    if (!req || !phases || req->max_phases == 0) return 0;
    const double interval = req->present_interval, start = req->frame_start, length = req->frame_length;
    double first = req->next_present;
    if (!std::isfinite(first) || !std::isfinite(interval) || !std::isfinite(start) || !std::isfinite(length))
        return 0;
    if (!(length > 0.0) || !(interval > 0.0)) return 0;
    const double end = start + length;
    // Moves a stale present forward by whole intervals to the first one strictly after the frame
    // start. With start 100 and interval 10, 95 becomes 105 and 100 itself becomes 110.
    if (first <= start) first += (std::floor((start - first) / interval) + 1.0) * interval;
    if (!(first < end)) return 0;

    // Presents too close to the frame start are skipped in one step, so a tiny
    // interval cannot make the walk long.
    double k = 0.0;
    // Rounded down, so the walk may begin one present early; the kMinPhase test inside the loop
    // drops that one.
    const double skip = std::floor((start + length * kMinPhase - first) / interval);
    if (skip > 0.0) k = skip;
    double t_list[kMaxCandidates];
    uint32_t o = 0;
    for (uint32_t guard = 0; o < kMaxCandidates && guard < 4 * kMaxCandidates; guard++, k += 1.0) {
        const double p = first + k * interval;
        if (!(p < end)) break;
        const double t = (p - start) / length;
        if (t >= 1.0) break;
        if (t < kMinPhase) continue;
        t_list[o++] = t;
    }
    if (o == 0) return 0;
    if (candidates) *candidates = o;

    uint32_t u = req->max_phases < o ? req->max_phases : o;
    if (u > RENDER_PASS_MAX_PHASES) u = RENDER_PASS_MAX_PHASES;
    // A negative budget skips this block and leaves the count limited by the caps above.
    if (req->budget >= 0.0) {
        if (req->pass_cost > 0.0) {
            // With budget 7 and cost 2, three passes fit. The quotient is compared with u before
            // the cast, because converting a huge double to uint32_t would be undefined.
            const double q = std::floor(req->budget / req->pass_cost);
            const uint32_t fit = !(q > 0.0) ? 0 : q >= (double)u ? u : (uint32_t)q;
            if (fit < u) u = fit;
        } else if (u > (req->budget > 0.0 ? 1u : 0u)) {
            // Without a cost estimate a positive budget buys a single pass, which gives the cost
            // tracker something to measure; a zero budget buys none.
            u = req->budget > 0.0 ? 1 : 0;
        }
    }
    if (u == 0) return 0;

    uint32_t n = 0;
    int64_t prev_index = -1;
    for (uint32_t i = 0; i < u; i++) {
        int64_t index = i;
        if (u != o) {
            // Takes the middle of each of u equal shares so the chosen presents spread over the
            // frame. With 5 candidates and 2 phases the positions 1.25 and 3.75 select indices 1
            // and 3.
            index = (int64_t)((i + 0.5) * (double)o / (double)u);
            if (index > (int64_t)o - 1) index = o - 1;
            if (index == prev_index) continue;
        }
        prev_index = index;
        const uint32_t ph = phase_of(t_list[index]);
        // Keeps the result strictly rising, as the selection code expects, so the returned count
        // can be below u.
        if (n > 0 && ph <= phases[n - 1]) continue;  // presents closer than one phase unit
        phases[n++] = ph;
    }
    return n;
}

// Gathers three samples, takes their median as the estimate, and from then on smooths new samples
// into it with weight one quarter. Invalid samples change nothing. An accepted sample also
// restarts the plan count that leads to a re-measurement.
RenderPassCost* render_pass_cost_add(RenderPassCost* cost, double sample, int flagged) {
    if (!cost || !sample_ok(sample)) return cost;
    // Flagged samples are ignored up to eight in a row; the ninth is taken, so a steady run of
    // them cannot freeze the estimate.
    if (flagged && cost->skipped < 8) {
        cost->skipped++;
        return cost;
    }
    cost->skipped = 0;
    cost->plans = 0;
    if (cost->sample_count >= 3) {
        cost->estimate = cost->estimate > 0.0 ? 0.75 * cost->estimate + 0.25 * sample : sample;
        return cost;
    }
    cost->samples[cost->sample_count++] = sample;
    if (cost->sample_count == 3) {
        cost->estimate = median3(cost->samples[0], cost->samples[1], cost->samples[2]);
        if (cost->previous > 0.0) {
            // Compares a finished re-measurement with the estimate it replaced. A drop of at least
            // a quarter, say from 4.0 to 3.0, returns to the default interval of 30 plans.
            // Otherwise the wait grows 60, 120, 240, 480, 960 and stays there, so fruitless
            // re-measurements become rare.
            if (cost->estimate <= 0.75 * cost->previous)
                cost->interval = 0;
            else if (cost->interval == 0)
                cost->interval = 60;
            else
                cost->interval = cost->interval >= 480 ? 960 : cost->interval * 2;
            cost->previous = 0.0;
        }
    }
    return cost;
}

// Answers 0, the planner's "no estimate", until three samples are in, even though the estimate
// field still holds the old value during a re-measurement.
double render_pass_cost_estimate(const RenderPassCost* cost) {
    return cost && cost->sample_count > 2 ? cost->estimate : 0.0;
}

// Counts a plan and returns 1 when it starts a re-measurement. Clearing sample_count makes the
// next three accepted samples form a new median, while the old estimate is kept in previous for
// comparison.
int render_pass_cost_note_plan(RenderPassCost* cost) {
    if (!cost || cost->sample_count <= 2) return 0;
    cost->plans++;
    if (cost->plans < (cost->interval ? cost->interval : 30u)) return 0;
    cost->sample_count = cost->skipped = cost->plans = 0;
    cost->previous = cost->estimate;
    return 1;
}

// Result lies in 0..frame. Negative or NaN times count as 0 and the fraction is capped at 1: spare
// 2, prior pass 3, fraction 0.5 and frame 16 give 2.5.
double render_pass_budget(double spare, double prior_pass, double frame, double fraction) {
    if (!(frame > 0.0) || !(fraction > 0.0)) return 0.0;
    const double s = spare > 0.0 ? spare : 0.0;
    const double p = prior_pass > 0.0 ? prior_pass : 0.0;
    const double b = (s + p) * (fraction < 1.0 ? fraction : 1.0);
    return b < frame ? b : frame;
}

double render_pass_ema(double previous, double sample) {
    if (!std::isfinite(sample) || sample < 0.0) return previous;
    return previous > 0.0 ? 0.75 * previous + 0.25 * sample : sample;
}

// Finds the two images around position x, measured in guest frames, and the weight of the upper
// one. Positions before the first or after the last phase hold that end image. On a 0 return the
// outputs are left untouched.
int render_pass_select(const uint32_t* phases, uint32_t count, double x, uint32_t* lower, uint32_t* upper,
                       float* fraction) {
    // A NaN position would hand out a NaN blend weight.
    if (!phases || count == 0 || !lower || !upper || !fraction || std::isnan(x)) return 0;
    const double pos = x * 65536.0;
    *fraction = 0.0f;
    if (pos <= phases[0]) {
        *lower = *upper = 0;
        return 1;
    }
    uint32_t n = 0;
    while (n + 1 < count && phases[n + 1] <= pos) n++;
    if (n + 1 >= count) {
        *lower = *upper = count - 1;
        return 1;
    }
    const double a = phases[n], b = phases[n + 1];
    if (!(a < b)) {
        *lower = *upper = n;
        return 1;
    }
    // For phases 16384 and 49152, x = 0.5 is position 32768 and gives weight 0.5. Weights within
    // 1/256 of either end snap to a single image, which avoids a blend that would barely show.
    const double f = (pos - a) / (b - a);
    if (f <= 1.0 / 256.0) {
        *lower = *upper = n;
    } else if (f >= 255.0 / 256.0) {
        *lower = *upper = n + 1;
    } else {
        *lower = n;
        *upper = n + 1;
        *fraction = (float)f;
    }
    return 1;
}

int render_pass_gen_select(const uint32_t* phases, uint32_t count, double x, uint32_t* lower, uint32_t* upper,
                           float* fraction) {
    // Written so that NaN fails too. Past four periods the generation counts as expired, and the
    // presenter invalidates it on this 0; between the last phase and that point the last image is
    // held.
    if (!(x <= 4.0)) return 0;
    return render_pass_select(phases, count, x, lower, upper, fraction);
}

int render_pass_gen_select_mode(const uint32_t* phases, uint32_t count, double x, int hold, uint32_t* lower,
                                uint32_t* upper, float* fraction) {
    if (!render_pass_gen_select(phases, count, x, lower, upper, fraction)) return 0;
    if (hold) {
        *upper = *lower;
        *fraction = 0.0f;
    }
    return 1;
}

// A smaller age value means older, and ties go to the lower slot. Bits of mask mark the slots to
// consider; -1 means none was set.
int render_pass_generation_oldest(uint32_t mask, const uint64_t* ages, uint32_t count) {
    if (!ages || count == 0) return -1;
    const uint32_t lim = count < 32 ? count : 32;
    int best = -1;
    for (uint32_t i = 0; i < lim; i++)
        if ((mask >> i) & 1u && (best < 0 || ages[i] < ages[best])) best = (int)i;
    return best;
}

// Picks a slot to overwrite but never the current one: first an unmasked slot, else the oldest of
// the rest. With current 0, all three slots masked and ages 5, 9, 7, the answer is 2. It returns
// -1 when no other slot exists.
int render_pass_generation_write(uint32_t current, uint32_t mask, const uint64_t* ages, uint32_t count) {
    if (!ages || count == 0) return -1;
    const uint32_t lim = count < 32 ? count : 32;
    for (uint32_t i = 0; i < lim; i++)
        if (i != current && !((mask >> i) & 1u)) return (int)i;
    int best = -1;
    for (uint32_t i = 0; i < lim; i++)
        if (i != current && (best < 0 || ages[i] < ages[best])) best = (int)i;
    return best;
}

int render_pass_gen_flip_matches(int expect_change, int gen_x, int gen_y, int gen_path, int gen_w, int gen_h,
                                 int cur_x, int cur_y, int cur_path, int cur_w, int cur_h) {
    if (gen_w != cur_w || gen_h != cur_h || gen_path != cur_path) return 0;
    const bool unchanged = gen_x == cur_x && gen_y == cur_y;
    // With expect_change set the position must differ from the generation's; without it the
    // position must be the same.
    return unchanged != (expect_change != 0) ? 1 : 0;
}

int render_pass_mmio_class(uint32_t address, uint32_t value, uint32_t width) {
    // Drops the top three address bits so mirrored segments of the same register share one class.
    const uint32_t a = address & 0x1FFFFFFFu;
    if (a >= 0x1F801810u && a <= 0x1F801813u) return a == 0x1F801810u && width == 4 ? -1 : 4;
    if (a >= 0x1F801814u && a <= 0x1F801817u) {
        const uint32_t cmd = value >> 24;
        return a == 0x1F801814u && width == 4 && (cmd == 0x04u || cmd == 0x10u) ? -1 : 4;
    }
    // These ranges must be tested before the wider 0x1F801080..0x1F8010FF one below, which would
    // otherwise class 0x1F8010A8 as 3 instead of letting it through.
    if ((a >= 0x1F801070u && a <= 0x1F801077u) || (a >= 0x1F8010A0u && a <= 0x1F8010AFu) ||
        (a >= 0x1F8010E0u && a <= 0x1F8010F7u))
        return -1;
    if (a >= 0x1F801080u && a <= 0x1F8010FFu) return 3;
    if (a >= 0x1F801C00u && a <= 0x1F801FFFu) return 0;
    if (a >= 0x1F801800u && a <= 0x1F801803u) return 1;
    if (a >= 0x1F801100u && a <= 0x1F80112Fu) return 2;
    return 5;
}

int render_pass_store_to(const RenderPassStoreTarget* target, uint32_t address, uint32_t value,
                         uint32_t width) {
    // Tested on the unmasked address, since masking would fold such an address onto an unrelated
    // physical one.
    if (address > 0xBFFFFFFFu) return 5;
    if (!target) return 5;  // nowhere to apply it: dropped, never reported as done
    // An isolated target swallows the store: it answers -1 without changing memory or calling the
    // device.
    if (target->isolated) return -1;
    const uint32_t phys = address & 0x1FFFFFFFu;
    const uint32_t ram_size = target->ram_size;
    // The size must be a power of two because the write below wraps addresses with a mask.
    const bool ram_ok = target->ram && ram_size != 0 && (ram_size & (ram_size - 1)) == 0;
    const bool width_ok = width == 1 || width == 2 || width == 4;
    // Covers the low 8 MB of each segment, where smaller RAM repeats: with 2 MB, physical
    // 0x00200010 lands on offset 0x10.
    if ((address & 0x1F800000u) == 0 || phys < ram_size) {
        if (!ram_ok || !width_ok) return 5;
        // Writes byte by byte, lowest byte first, so the result does not depend on host byte order
        // or alignment, and a store crossing the end of RAM wraps to its start.
        for (uint32_t i = 0; i < width; i++)
            target->ram[(phys + i) & (ram_size - 1)] = (uint8_t)(value >> (8 * i));
        return -1;
    }
    if (phys <= 0x1F7FFFFFu) return 5;
    if ((uint64_t)phys < 0x1F800000ull + target->scratchpad_size) {
        if (!target->scratchpad || !width_ok) return 5;
        for (uint32_t i = 0; i < width; i++) {
            const uint64_t off = (uint64_t)phys - 0x1F800000u + i;
            if (off < target->scratchpad_size) target->scratchpad[off] = (uint8_t)(value >> (8 * i));
        }
        return -1;
    }
    if (phys < 0x1F801000u || phys > 0x1F803FFFu) return 5;
    const int cls = render_pass_mmio_class(phys, value, width);
    if (cls != -1) return cls;
    if (!target->mmio_write) return 5;
    target->mmio_write(phys, value, width);
    return -1;
}

// Clips the rectangle in place, then decides by containment. px, py, pw and ph give the area that
// may be written without saving. An empty or fully off-screen rectangle answers 0.
int render_pass_vram_policy(const RenderPassJournal* journal, int32_t px, int32_t py, int32_t pw, int32_t ph,
                            int32_t vram_w, int32_t vram_h, int allowed, int32_t* x, int32_t* y, int32_t* w,
                            int32_t* h) {
    if (!x || !y || !w || !h) return 2;
    if (*w <= 0 || *h <= 0) return 0;
    // Clipping a negative origin shortens the size by the same amount: x = -5 with w = 20 becomes
    // x = 0 with w = 15.
    int64_t cx = *x, cy = *y, cw = *w, ch = *h;
    if (cx < 0) {
        cw += cx;
        cx = 0;
    }
    if (cy < 0) {
        ch += cy;
        cy = 0;
    }
    if (cx + cw > vram_w) cw = (int64_t)vram_w - cx;
    if (cy + ch > vram_h) ch = (int64_t)vram_h - cy;
    if (cw <= 0 || ch <= 0) return 0;
    *x = (int32_t)cx;
    *y = (int32_t)cy;
    *w = (int32_t)cw;
    *h = (int32_t)ch;
    if (inside(cx, cy, cw, ch, px, py, pw, ph)) return 0;
    if (!allowed || !journal) return 2;
    // One saved rectangle must contain the whole write to count. A write covered only by several
    // together is journaled again, which the reverse order of the rollback tolerates.
    const int32_t n = journal->count;
    if (n < 0 || n > RENDER_PASS_JOURNAL_SLOTS) return 2;
    for (int32_t i = 0; i < n; i++)
        if (inside(cx, cy, cw, ch, journal->x[i], journal->y[i], journal->w[i], journal->h[i])) return 0;
    if (n == RENDER_PASS_JOURNAL_SLOTS) return 2;
    // Once all of VRAM is saved, later writes fall inside that slot and need no more room. The
    // outputs then describe the area to save, so a caller must keep its own write rectangle.
    if (n == RENDER_PASS_JOURNAL_SLOTS - 1) {  // the last slot saves everything
        *x = 0;
        *y = 0;
        *w = vram_w;
        *h = vram_h;
    }
    return 1;
}

// Must run before the write it protects. The journal must start zeroed, since its pointers go to
// realloc; stride is in pixels, and y + h must lie within the picture because only the right edge
// is checked here.
int render_pass_journal_add(RenderPassJournal* journal, const uint16_t* vram, int32_t stride, int32_t x,
                            int32_t y, int32_t w, int32_t h) {
    if (!journal || !vram || w <= 0 || h <= 0 || x < 0 || y < 0 || (int64_t)x + w > stride) return -1;
    const int32_t slot = journal->count;
    if (slot < 0 || slot >= RENDER_PASS_JOURNAL_SLOTS) return -1;
    const uint64_t pixels = (uint64_t)w * (uint64_t)h;  // below 2^62: no overflow in 64 bits
    if (pixels > SIZE_MAX / sizeof(uint16_t)) return -1;
    // Reuses the slot's buffer from earlier passes and reallocates only to grow. If realloc fails,
    // the old buffer and capacity stay valid and the count is unchanged.
    if (journal->capacity[slot] < pixels || !journal->buffers[slot]) {
        void* p = std::realloc(journal->buffers[slot], (size_t)pixels * sizeof(uint16_t));
        if (!p) return -1;
        journal->buffers[slot] = static_cast<uint16_t*>(p);
        journal->capacity[slot] = pixels;
    }
    uint16_t* dst = journal->buffers[slot];
    // Rows are packed w pixels apart in the buffer, without the stride gaps of VRAM; the rollback
    // relies on the same layout.
    for (int32_t r = 0; r < h; r++)
        std::memcpy(dst + (size_t)r * w, vram + ((size_t)(y + r) * stride + x), (size_t)w * sizeof(uint16_t));
    journal->x[slot] = x;
    journal->y[slot] = y;
    journal->w[slot] = w;
    journal->h[slot] = h;
    journal->count = slot + 1;
    return slot;
}

// Restores the saved rectangles and empties the journal but keeps its buffers. A null vram
// discards the records without restoring.
void render_pass_journal_rollback(RenderPassJournal* journal, uint16_t* vram, int32_t stride) {
    if (!journal) return;
    int32_t n = journal->count;
    if (n > RENDER_PASS_JOURNAL_SLOTS) n = RENDER_PASS_JOURNAL_SLOTS;
    if (vram) {
        // Newest first: when rectangles overlap, a later slot holds pixels the pass had already
        // changed, so the earliest save has to land last.
        for (int32_t s = n - 1; s >= 0; s--) {
            const int32_t w = journal->w[s], h = journal->h[s];
            const uint16_t* src = journal->buffers[s];
            if (!src || w <= 0 || h <= 0) continue;
            for (int32_t r = 0; r < h; r++)
                std::memcpy(vram + ((size_t)(journal->y[s] + r) * stride + journal->x[s]),
                            src + (size_t)r * w, (size_t)w * sizeof(uint16_t));
        }
    }
    journal->count = 0;
}

void render_pass_journal_free(RenderPassJournal* journal) {
    if (!journal) return;
    // Walks every slot rather than count, because buffers outlive a rollback. Clearing pointer and
    // capacity leaves the journal ready for reuse.
    for (int i = 0; i < RENDER_PASS_JOURNAL_SLOTS; i++) {
        std::free(journal->buffers[i]);
        journal->buffers[i] = nullptr;
        journal->capacity[i] = 0;
    }
    journal->count = 0;
}

int render_pass_stereo_pair_fresh(uint64_t captured, uint64_t now, uint32_t cycles_per_frame) {
    // The first test keeps the unsigned subtraction from wrapping, and 24ull forces a 64-bit
    // product. At 100 cycles per frame an age of 2400 is still fresh and 2401 is not.
    return now >= captured && now - captured <= 24ull * cycles_per_frame ? 1 : 0;
}

}  // extern "C"
