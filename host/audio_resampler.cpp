/* Rate-adaptive resampling buffer (rab_*): the ring between the SPU's 44.1 kHz
 * output and the host device, with a polyphase windowed-sinc resampler and a
 * proportional(-integral) controller on the fill level. The host audio pump
 * pushes, the SDL device callback pulls; the caller holds one lock for both.
 *
 * Design notes
 * - write_pos counts every frame ever pushed; frame k lives in ring slot
 *   k % capacity, so a slot index is always in [0, capacity).
 * - write_pos - read_pos stays below capacity - 1: a push that would reach it
 *   advances read_pos first (oldest frame dropped), so the filter window
 *   [H - half_taps + 1, H + half_taps] never names an overwritten slot.
 * - The pull reads a window only when it lies in [0, write_pos); otherwise it
 *   holds the last sample and fades, without moving read_pos.
 * - All memory comes from rab_init; push and pull allocate nothing.
 * - The reported figures are relaxed atomics with one writer each (push:
 *   frames_pushed, overflow_drops; pull: the rest), so a loop counts into a
 *   local and stores once; readers on other threads see a recent value. */
#include "host/audio_resampler.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace {

constexpr double kPi = 3.14159265358979323846;

double blackman(double x, int half_taps) {
    const double u = x / half_taps;
    if (u <= -1.0 || u >= 1.0) return 0.0;
    const double a = kPi * (u + 1.0);
    return 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
}

double sinc(double x, double fc) {
    const double y = x * fc;
    if (y > -1e-9 && y < 1e-9) return fc;
    return fc * std::sin(kPi * y) / (kPi * y);
}

// Only the owning side writes a counter, so no read-modify-write is needed.
void add_relaxed(RabCounter& c, uint64_t n) {
    c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

int16_t to_s16(double v) {
    v = clampd(v, -32768.0, 32767.0);
    return int16_t(std::nearbyint(v));  // default rounding: ties to even
}

}  // namespace

extern "C" {

void rab_config_defaults(RabConfig* c) {
    if (!c) return;
    c->channels = 2;
    c->in_rate = 48000.0;
    c->out_rate = 48000.0;
    c->taps = 32;
    c->phases = 512;
    c->target_ms = 180.0;
    c->capacity_ms = 280.0;
    c->kp = 0.02;
    c->ki = 0.0;
    c->max_correction = 0.005;
    c->smooth_ms = 75.0;
    c->slew_pct_per_s = 0.75;
    c->deadband_ms = 1.0;
    c->reserved_a = 12.0;
    c->reserved_b = 235.0;
}

int rab_init(RabState* st, const RabConfig* cfg) {
    if (!st || !cfg) return 1;
    if (cfg->channels != 1 && cfg->channels != 2) return 2;
    if (cfg->taps < 4 || (cfg->taps & 1)) return 3;
    if (cfg->phases < 16) return 4;
    if (!(cfg->in_rate > 0.0) || !(cfg->out_rate > 0.0)) return 5;

    new (st) RabState{};  // zeroes every field, the atomic figures included
    st->cfg = *cfg;
    st->half_taps = cfg->taps / 2;
    const int taps = cfg->taps, phases = cfg->phases, half = st->half_taps;

    const double fc = cfg->in_rate > cfg->out_rate ? 0.92 * cfg->out_rate / cfg->in_rate : 0.92;
    st->filter = static_cast<float*>(std::calloc(size_t(phases) * size_t(taps), sizeof(float)));
    if (!st->filter) return 6;
    for (int p = 0; p < phases; p++) {
        const double frac = double(p) / phases;
        float* row = st->filter + size_t(p) * size_t(taps);
        double sum = 0.0;
        for (int t = 0; t < taps; t++) {
            const double x = double(t + 1 - half) - frac;
            const double c = blackman(x, half) * sinc(x, fc);
            row[t] = float(c);
            sum += c;
        }
        if (sum > 1e-12) {
            const float inv = float(1.0 / sum);
            for (int t = 0; t < taps; t++) row[t] *= inv;
        }
    }

    const double span_ms = std::fmax(40.0 + cfg->target_ms, cfg->capacity_ms);
    st->capacity = int64_t(span_ms * cfg->in_rate / 1000.0) + taps + 2;
    st->ring = static_cast<float*>(std::calloc(size_t(st->capacity) * cfg->channels, sizeof(float)));
    if (!st->ring) {
        std::free(st->filter);
        st->filter = nullptr;
        return 7;
    }
    st->read_pos = double(half - 1);
    st->step = cfg->in_rate / cfg->out_rate;
    return 0;
}

void rab_free(RabState* st) {
    if (!st) return;
    std::free(st->filter);
    std::free(st->ring);
    st->filter = nullptr;
    st->ring = nullptr;
}

double rab_fill_ms(const RabState* st) {
    if (!st || !(st->cfg.in_rate > 0.0)) return 0.0;
    const double d = double(st->write_pos) - st->read_pos;
    return (d > 0.0 ? d : 0.0) * 1000.0 / st->cfg.in_rate;
}

void rab_push(RabState* st, const int16_t* frames, int count) {
    if (!st || !st->ring || count <= 0) return;
    const uint32_t ch = st->cfg.channels;
    const double full = double(st->capacity - 1);
    uint64_t drops = 0;
    for (int i = 0; i < count; i++) {
        const uint64_t wp = st->write_pos + uint64_t(i);
        if (double(wp) - st->read_pos >= full) {
            drops++;
            st->read_pos += 1.0;
        }
        float* slot = st->ring + size_t(wp % uint64_t(st->capacity)) * ch;
        for (uint32_t c = 0; c < ch; c++) slot[c] = float(frames[size_t(i) * ch + c]) * (1.0f / 32768.0f);
    }
    st->write_pos += uint64_t(count);
    if (drops) add_relaxed(st->overflow_drops, drops);
    add_relaxed(st->frames_pushed, uint64_t(count));
}

int rab_pull(RabState* st, int16_t* out, int count) {
    if (!st || !st->ring) return 0;
    if (count < 0) count = 0;
    const RabConfig& c = st->cfg;

    // Controller step.
    const double fill = rab_fill_ms(st);
    st->fill_ms.store(fill, std::memory_order_relaxed);
    if (!st->primed && fill >= c.target_ms) st->primed = 1;
    double dt_ms = double(count) * 1000.0 / c.out_rate, dt_s;
    if (dt_ms < 0.1) {
        dt_ms = 0.1;
        dt_s = 0.0001;
    } else {
        dt_ms = std::fmin(dt_ms, 100.0);
        dt_s = dt_ms / 1000.0;
    }
    double err = 0.0;
    if (!(fill > c.target_ms - c.deadband_ms && fill < c.target_ms + c.deadband_ms))
        err = (fill - c.target_ms) / c.target_ms;
    st->err_smoothed += (err - st->err_smoothed) * (dt_ms / (c.smooth_ms + dt_ms));
    const double u = c.kp * st->err_smoothed + st->integral;
    const double lim = c.max_correction;
    if ((u >= -lim && u <= lim) || (u > lim && st->err_smoothed < 0.0) || (u < -lim && st->err_smoothed > 0.0))
        st->integral = clampd(st->integral + c.ki * dt_s * st->err_smoothed, -lim, lim);
    const double desired = clampd(u, -lim, lim);
    const double max_delta = c.slew_pct_per_s / 100.0 * dt_s;
    st->correction += clampd(desired - st->correction, -max_delta, max_delta);
    st->stat_correction.store(st->correction, std::memory_order_relaxed);
    st->step = (c.in_rate / c.out_rate) * (1.0 + st->correction);
    const double ramp = 1.0 / (c.out_rate * 0.003);

    const bool stereo = c.channels == 2;
    const int taps = c.taps, half = st->half_taps;
    const uint64_t cap = uint64_t(st->capacity);
    uint64_t short_frames = 0;
    for (int i = 0; i < count; i++) {
        const int64_t H = int64_t(std::floor(st->read_pos));
        double target = 0.0;
        if (st->primed && int64_t(st->write_pos) > H + half && H - half >= -1) {
            int phase = int((st->read_pos - double(H)) * c.phases);
            if (phase > c.phases - 1) phase = c.phases - 1;
            const float* coef = st->filter + size_t(phase) * size_t(taps);
            const uint64_t first = uint64_t(H - half + 1);
            float l = 0.0f, r = 0.0f;
            for (int t = 0; t < taps; t++) {
                const float* s = st->ring + size_t((first + uint64_t(t)) % cap) * c.channels;
                l += coef[t] * s[0];
                if (stereo) r += coef[t] * s[1];
            }
            st->last_left = l;
            if (stereo) st->last_right = r;
            st->read_pos += st->step;
            target = 1.0;
        } else if (st->primed && int64_t(st->write_pos) <= H + half) {
            short_frames++;  // a real shortage; the pre-window case is not counted
        }
        if (st->gain < target) st->gain = std::fmin(target, st->gain + ramp);
        else if (st->gain > target) st->gain = std::fmax(target, st->gain - ramp);
        out[size_t(i) * c.channels] = to_s16(double(st->last_left) * st->gain * 32768.0);
        if (stereo) out[size_t(i) * 2 + 1] = to_s16(double(st->last_right) * st->gain * 32768.0);
    }
    if (short_frames) add_relaxed(st->underruns, short_frames);
    add_relaxed(st->frames_pulled, uint64_t(count));
    return count;
}

void rab_get_stats(const RabState* st, RabStats* out) {
    if (!st || !out) return;
    out->frames_pushed = st->frames_pushed.load(std::memory_order_relaxed);
    out->frames_pulled = st->frames_pulled.load(std::memory_order_relaxed);
    out->underruns = st->underruns.load(std::memory_order_relaxed);
    out->overflow_drops = st->overflow_drops.load(std::memory_order_relaxed);
    out->fill_ms = st->fill_ms.load(std::memory_order_relaxed);
    out->correction = st->stat_correction.load(std::memory_order_relaxed);
}

}  // extern "C"
