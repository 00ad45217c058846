// SPU audio shadow: the enable switch, the per-sample tap the renderer fills,
// the floating-point Catmull-Rom re-render of each batch and the hand-off to
// the verifier (audio_shadow.cpp). The SPU renderer calls the tap functions and
// spu_shadow_process; spu_init calls spu_shadow_reset; the host sets the switch.
#include "runtime/devices/spu_shadow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "runtime/devices/audio_shadow.h"

static_assert(sizeof(ShadowTapVoice) == 20, "tap voice entry");
static_assert(sizeof(ShadowTapFrame) == 968, "tap frame: 968 bytes per sample");

namespace {

// Matches kBatch, the renderer's batch size. The tap and both float buffers hold this many
// samples, so a batch's tap count must not exceed it.
constexpr uint32_t kTapFrames = 2048;

int32_t s_enabled = -1;  // -1 until decided
int32_t s_cfg;
ShadowTapFrame* s_shadow_tap;  // allocated when the shadow first runs
uint32_t s_shadow_tap_frame;
uint32_t s_shadow_tap_on;
float s_shadow_l[kTapFrames], s_shadow_r[kTapFrames];
ShadowVerifier s_verifier;
SpuShadowInfo s_info;

}  // namespace

extern "C" {

// Drops the cached decision, so the next spu_shadow_enabled call decides again. The setting counts
// only while PSX_AUDIO_SHADOW is unset.
void spu_shadow_set_enabled(int on) {
    s_cfg = on != 0;
    s_enabled = -1;
}

int spu_shadow_enabled(void) {
    if (s_enabled >= 0) return s_enabled;
    const char* v = platform::env_get("PSX_AUDIO_SHADOW");
    // A set variable wins over the host's switch even when it is empty, which gives 0. The v[0]
    // test is needed because strchr would match the terminator of its own string. "true" gives 1,
    // "0" gives 0.
    if (v)
        s_enabled = v[0] && strchr("1OTYoty", v[0]) ? 1 : 0;
    else
        s_enabled = s_cfg ? 1 : 0;
    return s_enabled;
}

// Restarts the verifier and the published info, but keeps the allocated tap for reuse.
void spu_shadow_reset(void) {
    shadow_verifier_init(&s_verifier);
    s_info = SpuShadowInfo{};
    s_info.valid = uint32_t(spu_shadow_enabled());
    s_info.gain = 1.0f;
    s_shadow_tap_frame = 0;
    s_shadow_tap_on = 0;
}

uint32_t spu_shadow_tap_begin(void) {
    s_shadow_tap_frame = 0;
    s_shadow_tap_on = uint32_t(spu_shadow_enabled());
    if (!s_shadow_tap_on) return 0;
    if (!s_shadow_tap)
        s_shadow_tap = static_cast<ShadowTapFrame*>(calloc(kTapFrames, sizeof(ShadowTapFrame)));
    // Without memory the shadow sits out this batch only; the next call tries to allocate again.
    if (!s_shadow_tap) {
        s_shadow_tap_on = 0;
        return 0;
    }
    // Clears what the previous batch left, so a voice or frame the renderer does not fill reads as
    // not valid or not enabled.
    memset(s_shadow_tap, 0, kTapFrames * sizeof(ShadowTapFrame));
    return 1;
}

void spu_shadow_tap_set_count(uint32_t frames) {
    s_shadow_tap_frame = frames;
}

ShadowTapFrame* spu_shadow_tap_buffer(void) {
    return s_shadow_tap;
}

uint32_t spu_shadow_tap_count(void) {
    return s_shadow_tap_frame;
}

void spu_shadow_get_info(SpuShadowInfo* out) {
    if (out) *out = s_info;
}

// Expects a tap filled and counted for the same batch. Replaces the samples in place only if the
// verifier still accepts after judging all of them.
void spu_shadow_process(int16_t* frames, int n) {
    if (!spu_shadow_enabled() || !frames || n <= 0 || !s_shadow_tap || !s_shadow_tap_frame) return;
    uint32_t m = uint32_t(n) < s_shadow_tap_frame ? uint32_t(n) : s_shadow_tap_frame;
    // Taken once before judging, so one gain scales the whole batch.
    const float gain = s_verifier.gain;
    for (uint32_t i = 0; i < m; i++) {
        const ShadowTapFrame& f = s_shadow_tap[i];
        // Disabled samples become silence but are still judged below.
        if (!f.enabled) {
            s_shadow_l[i] = s_shadow_r[i] = 0.0f;
            continue;
        }
        float sum_l = 0.0f, sum_r = 0.0f;
        for (const ShadowTapVoice& v : f.voice) {
            if (!v.valid) continue;
            float p0 = v.s[0] / 32768.0f, p1 = v.s[1] / 32768.0f, p2 = v.s[2] / 32768.0f,
                  p3 = v.s[3] / 32768.0f;
            float t = v.frac;
            // Cubic through p1 at t = 0 and p2 at t = 1, with p0 and p3 shaping the slopes.
            // Samples 0, 0, 1, 1 at t = 0.5 give a = -1, b = 1.5, c = 0.5 and y = 0.5.
            float a = -0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3;
            float b = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
            float c = 0.5f * p2 - 0.5f * p0;
            float y = ((a * t + b) * t + c) * t + p1;
            float e = y * float(v.envelope) / 32768.0f;
            // A volume of 16384 is unity gain.
            sum_l += e * float(v.vol_l) / 16384.0f;
            sum_r += e * float(v.vol_r) / 16384.0f;
        }
        s_shadow_l[i] = sum_l * float(f.main_l) / 16384.0f * gain;
        s_shadow_r[i] = sum_r * float(f.main_r) / 16384.0f * gain;
    }
    const bool was_accepted = s_verifier.accepted;
    for (uint32_t i = 0; i < m; i++)
        shadow_verifier_judge(&s_verifier, frames[2 * i] / 32768.0f, frames[2 * i + 1] / 32768.0f,
                              s_shadow_l[i], s_shadow_r[i]);
    s_info.valid = 1;
    s_info.accepted = s_verifier.accepted;
    s_info.failures = s_verifier.failures;
    s_info.last_correlation = s_verifier.last_correlation;
    s_info.last_level_ratio = s_verifier.last_level_ratio;
    s_info.gain = s_verifier.gain;
    // Reports only a batch that loses acceptance, not each rejected batch after it.
    if (was_accepted && !s_verifier.accepted && s_verifier.reason[0]) {
        memcpy(s_info.reason, s_verifier.reason, sizeof s_info.reason);
        fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n",
                s_verifier.reason);
        s_verifier.reason[0] = 0;
    }
    if (!s_verifier.accepted) return;
    for (uint32_t i = 0; i < m; i++) {
        const float side[2] = {s_shadow_l[i] * 32768.0f, s_shadow_r[i] * 32768.0f};
        for (int s = 0; s < 2; s++) {
            float x = side[s];
            // Limits before the cast, since converting an out-of-range float to int16_t is
            // undefined: 1.2 becomes 39321.6 and is stored as 32767.
            frames[2 * i + s] = x > 32767.0f ? int16_t(32767) : int16_t(x < -32768.0f ? -32768.0f : x);
        }
    }
}

}  // extern "C"
