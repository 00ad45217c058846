// Host audio output: moves the SPU's 44.1 kHz output ring to the device,
// either through the rate-adaptive resampling buffer that the SDL callback
// drains ("bridge-pull") or queued straight into the SDL stream
// ("legacy-push", KARVO_AUDIO_LEGACY). Owns the gate state machine (play,
// muted, sink) with its fades, the host volume stage and the statistics.
// Called by bring-up, the host frame, the guest clock and the SPU.
//
// Design notes
// - Main thread: start-up, sdl_audio_update, both pumps, teardown. Audio
//   thread: sdl_drc_callback -> rab_pull, with the stream lock held by SDL.
//   The main thread takes that lock only around rab_push.
// - s_drc_ready is set before the device is resumed and cleared only after
//   the stream is destroyed, so the callback never sees a half-built buffer.
// - One pump moves at most kPumpFrames frames through sdl_audio_buf.
// - psx_audio_out_stats runs on any thread (the debug server's I/O thread):
//   what it reads is a relaxed atomic or set before s_drc_ready's release.
#include "host/audio_pump.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "host/audio_resampler.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/psx_sdl_audio.h"
#include "runtime/core/interrupts.h"
#include "runtime/devices/spu.h"
#include "state/audio_trace.h"

extern int32_t g_audio_host_rate;  // rate of the opened stream (bring-up)
extern uint64_t s_frame_count;     // host frame counter

extern "C" {
int psx_netplay_is_resimulating(void);
int psx_selfcheck_resim_active(void);


int g_audio_cycle_resync = 0;
int g_audio_unmute_resync = 0;
std::atomic<uint64_t> g_legacy_underruns{0};
uint64_t g_turbo_audio_sink_frames = 0;
int g_turbo_audio_sink_active = 0;
}

namespace {

constexpr int kPumpFrames = 2048;         // one pump's staging capacity
constexpr int kFadeFrames = 1764;         // 40 ms at 44.1 kHz
constexpr uint32_t kLegacyQueueMax = 35280;  // 200 ms of 44.1 kHz stereo s16
constexpr int kMuteHangover = 8;          // frames a mute outlasts its last request

std::atomic<uint32_t> s_audio_device{0};  // id of the open stream; 0 = no output
int16_t sdl_audio_buf[kPumpFrames * 2];
RabState s_drc;
std::atomic<bool> s_drc_ready{false};
int s_audio_gate = 0;  // 0 play, 1 muted, 2 sink
int sdl_audio_fadein_left = 0;

// Statics of the pump and the gate, file-level so tests can reset them.
uint64_t s_prev_underruns = 0;
int s_had_audio = 0;
int s_muted = 0;
int s_hangover = 0;
int s_sink_was_active = 0;
std::atomic<int> s_legacy_cache{-1};  // -1 = not read yet; any thread may fill it

int gate_adapter(uint64_t, uint64_t) { return spu_output_suppressed(); }

// Takes up to kPumpFrames from the SPU ring into sdl_audio_buf; the oldest
// excess is dropped. Returns the frames popped.
int take_frames(bool sink, uint32_t level) {
    uint32_t n = spu_output_available();
    if (n == 0) return 0;
    if (n > uint32_t(kPumpFrames)) {
        const uint32_t excess = n - kPumpFrames;
        spu_output_drop(excess);
        if (sink) g_turbo_audio_sink_frames += excess;
        n = kPumpFrames;
    }
    audio_trace_event(2, n, level);
    return int(spu_output_pop(sdl_audio_buf, n));
}

int16_t scale_trunc(int16_t s, double g) { return int16_t(double(s) * g); }  // toward zero

void shape(int frames) {
    int f = sdl_audio_fadein_left;
    if (f > 0) {
        const int m = f < frames ? f : frames;
        double g = 1.0 - double(f) / kFadeFrames;
        for (int i = 0; i < m; i++) {
            sdl_audio_buf[2 * i] = scale_trunc(sdl_audio_buf[2 * i], g);
            sdl_audio_buf[2 * i + 1] = scale_trunc(sdl_audio_buf[2 * i + 1], g);
            g += 1.0 / kFadeFrames;
        }
        sdl_audio_fadein_left = f - m;
    }
    const int v = host_volume_get();
    if (v < 100)
        for (int i = 0; i < 2 * frames; i++) sdl_audio_buf[i] = int16_t(sdl_audio_buf[i] * v / 100);
}

void push_locked(int frames) {
    psx_sdl_audio_lock(s_audio_device);
    rab_push(&s_drc, sdl_audio_buf, frames);
    psx_sdl_audio_unlock(s_audio_device);
}

// Carries out a pending resync after a load. The SPU ring already holds
// the loaded machine's audio (its queued frames are part of the snapshot),
// so it is kept and delivered; only the host's own queue of the replaced
// run is dropped (legacy stream) or re-based (underrun count). Returns
// false: the pump goes on.
bool flush_if_requested(bool clear_stream, bool rebase) {
    if (!g_audio_cycle_resync) return false;
    g_audio_cycle_resync = 0;
    if (clear_stream) psx_sdl_audio_clear(s_audio_device);
    if (rebase) g_audio_unmute_resync = 1;
    return false;
}

void fade_out_and_deliver() {
    const int v = host_volume_get();
    const int f = sdl_audio_fadein_left;
    sdl_audio_fadein_left = 0;
    spu_catch_up();
    const int count = int(spu_output_pop(sdl_audio_buf, kFadeFrames));
    double g = (1.0 - double(f) / kFadeFrames) * v / 100.0;
    const double step = count > 0 ? -g / count : 0.0;
    for (int i = 0; i < count; i++) {
        sdl_audio_buf[2 * i] = scale_trunc(sdl_audio_buf[2 * i], g);
        sdl_audio_buf[2 * i + 1] = scale_trunc(sdl_audio_buf[2 * i + 1], g);
        g += step;
    }
    audio_trace_event(5, uint32_t(count), 0);
    if (!s_audio_device || count <= 0) return;
    if (audio_legacy_mode()) {
        audio_trace_pcm(2, sdl_audio_buf, count);
        psx_sdl_audio_queue(s_audio_device, sdl_audio_buf, uint32_t(count) * 4);
    } else if (s_drc_ready.load(std::memory_order_acquire)) {
        push_locked(count);
    }
}

}  // namespace

extern "C" {

bool audio_legacy_mode(void) {
    int cached = s_legacy_cache.load(std::memory_order_relaxed);
    if (cached < 0) {
        const char* e = std::getenv("KARVO_AUDIO_LEGACY");
        cached = (e && e[0] && e[0] != '0') ? 1 : 0;
        s_legacy_cache.store(cached, std::memory_order_relaxed);  // every thread computes the same value
    }
    return cached == 1;
}

int spu_output_suppressed(void) {
    if (psx_netplay_is_resimulating() || psx_selfcheck_resim_active()) return 1;
    return s_audio_gate == 1 ? 1 : 0;
}

void sdl_audio_pump(bool sink) {
    const bool device = s_audio_device != 0;
    const bool legacy = audio_legacy_mode();
    if (sink || !device) {
        spu_catch_up();
        if (flush_if_requested(legacy && device, !(legacy && device))) return;
        const int count = take_frames(sink, 0);
        if (sink && count > 0) {
            g_turbo_audio_sink_frames += uint64_t(count);
            audio_trace_event(10, uint32_t(count), 0);
        }
        return;
    }
    if (legacy) {
        const uint32_t q = psx_sdl_audio_queued_size(s_audio_device);
        if (q == 0 && s_had_audio) {
            g_legacy_underruns.store(g_legacy_underruns.load(std::memory_order_relaxed) + 1,
                                     std::memory_order_relaxed);  // the main thread is the only writer
            audio_trace_event(4, 0, 0);
        }
        const bool discard = q > kLegacyQueueMax;
        if (discard) audio_trace_event(3, q, 0);
        spu_catch_up();
        if (flush_if_requested(true, false)) return;
        const int count = take_frames(false, q);
        if (discard || count <= 0) return;
        shape(count);
        audio_trace_pcm(2, sdl_audio_buf, count);
        psx_sdl_audio_queue(s_audio_device, sdl_audio_buf, uint32_t(count) * 4);
        s_had_audio = 1;
        return;
    }
    // Bridge mode: a flush leaves the stream alone; the buffer keeps what it
    // holds and runs short (fading) until new frames arrive.
    if (!s_drc_ready.load(std::memory_order_acquire)) {
        spu_catch_up();
        if (flush_if_requested(false, true)) return;
        take_frames(false, 0);
        return;
    }
    const uint64_t under = s_drc.underruns.load(std::memory_order_relaxed);  // diagnostics only
    const double fill = s_drc.fill_ms.load(std::memory_order_relaxed);
    if (g_audio_unmute_resync) {
        s_prev_underruns = under;
        g_audio_unmute_resync = 0;
    } else if (under > s_prev_underruns) {
        audio_trace_event(4, uint32_t(under - s_prev_underruns), 1);
        s_prev_underruns = under;
    }
    spu_catch_up();
    if (flush_if_requested(false, true)) return;
    const int count = take_frames(false, uint32_t(fill));
    if (count <= 0) return;
    shape(count);
    push_locked(count);
}

void sdl_audio_pump_midframe(void) {
    if (s_audio_gate == 1) return;
    sdl_audio_pump(s_audio_gate == 2);
}

void sdl_audio_update(int mute_request, int load_acceleration) {
    audio_trace_note_frame(uint32_t(s_frame_count));
    if (mute_request) {
        if (!s_muted) {
            fade_out_and_deliver();
            s_muted = 1;
        }
        s_audio_gate = 1;
        s_hangover = kMuteHangover;
        return;
    }
    if (s_muted) {
        if (s_hangover > 0) {
            s_hangover--;
            return;
        }
        s_muted = 0;
        sdl_audio_fadein_left = kFadeFrames;
        audio_trace_event(6, kFadeFrames, 0);
        g_audio_unmute_resync = 1;
    }
    if (load_acceleration && g_turbo_audio_sink_enabled) {
        if (!s_sink_was_active) {
            s_sink_was_active = 1;
            audio_trace_event(5, 0, 2);
        }
        g_turbo_audio_sink_active = 1;
        s_audio_gate = 2;
        sdl_audio_pump(true);
        return;
    }
    g_turbo_audio_sink_active = 0;
    if (s_sink_was_active) {
        s_sink_was_active = 0;
        sdl_audio_fadein_left = kFadeFrames;
        audio_trace_event(6, kFadeFrames, 2);
        g_audio_unmute_resync = 1;
    }
    s_audio_gate = 0;
    sdl_audio_pump(false);
}

void sdl_drc_callback(void*, uint8_t* bytes, int len) {
    if (len <= 0) return;
    if (!s_drc_ready.load(std::memory_order_acquire)) {
        std::memset(bytes, 0, size_t(len));
        return;
    }
    const int frames = len / 4;
    int16_t* out = reinterpret_cast<int16_t*>(bytes);  // the feed's scratch is 8-byte aligned
    rab_pull(&s_drc, out, frames);
    // A tail shorter than one frame gets silence, never stale bytes.
    std::memset(bytes + size_t(frames) * 4, 0, size_t(len - frames * 4));
    audio_trace_pcm(2, out, frames);
}

int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                        double* correction, int* legacy, int* host_rate) {
    const bool leg = audio_legacy_mode();
    if (legacy) *legacy = leg ? 1 : 0;
    if (host_rate) *host_rate = g_audio_host_rate;
    if (!leg && s_drc_ready.load(std::memory_order_acquire)) {
        if (fill_ms) *fill_ms = s_drc.fill_ms.load(std::memory_order_relaxed);
        if (target_ms) *target_ms = s_drc.cfg.target_ms;  // set before the ready flag
        if (underruns) *underruns = s_drc.underruns.load(std::memory_order_relaxed);
        if (overflow_drops) *overflow_drops = s_drc.overflow_drops.load(std::memory_order_relaxed);
        if (correction) *correction = s_drc.stat_correction.load(std::memory_order_relaxed);
        return 1;
    }
    const uint32_t dev = s_audio_device.load(std::memory_order_relaxed);
    const bool device = dev != 0;
    if (fill_ms) *fill_ms = device ? double(psx_sdl_audio_queued_size(dev)) / 176400.0 * 1000.0 : 0.0;
    if (target_ms) *target_ms = 0.0;
    if (underruns) *underruns = g_legacy_underruns.load(std::memory_order_relaxed);
    if (overflow_drops) *overflow_drops = 0;
    if (correction) *correction = 0.0;
    return device ? 1 : 0;
}

int host_audio_startup(bool headless, double target_ms) {
    audio_trace_init();
    if (!headless && psdl::Init(psdl::kInitAudio)) {
        PsxAudioSpec want{};
        want.freq = g_audio_freq;
        want.format = 0x8010;
        want.channels = 2;
        want.samples = 1024;
        const bool legacy = audio_legacy_mode();
        if (!legacy) {
            want.callback = sdl_drc_callback;
            want.has_callback = 1;
        }
        PsxAudioSpec have{};
        s_audio_device = psx_sdl_audio_open(&want, &have);
        if (s_audio_device) {
            if (!legacy) {
                RabConfig cfg;
                rab_config_defaults(&cfg);
                cfg.channels = 2;
                cfg.in_rate = 44100.0;
                cfg.out_rate = have.freq;
                cfg.target_ms = target_ms;
                s_drc_ready.store(rab_init(&s_drc, &cfg) == 0, std::memory_order_release);
            }
            g_audio_host_rate = have.freq;
            audio_trace_set_tap_rate(2, have.freq);
            psx_sdl_audio_resume(s_audio_device);
        }
    }
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(gate_adapter);
    sdl_audio_pump_midframe();
    return s_audio_device ? 1 : 0;
}

void host_audio_teardown(void) {
    if (s_audio_device) {
        psx_sdl_audio_clear(s_audio_device);
        psx_sdl_audio_close(s_audio_device);  // joins the audio thread
        s_audio_device = 0;
    }
    if (s_drc_ready.load(std::memory_order_acquire)) {
        s_drc_ready.store(false, std::memory_order_release);
        rab_free(&s_drc);
    }
}

int host_audio_gate(void) { return s_audio_gate; }

void host_audio_reset_for_tests(void) {
    s_audio_gate = 0;
    sdl_audio_fadein_left = 0;
    g_audio_cycle_resync = 0;
    g_audio_unmute_resync = 0;
    g_legacy_underruns.store(0, std::memory_order_relaxed);
    g_turbo_audio_sink_frames = 0;
    g_turbo_audio_sink_active = 0;
    s_prev_underruns = 0;
    s_had_audio = 0;
    s_muted = 0;
    s_hangover = 0;
    s_sink_was_active = 0;
    s_legacy_cache.store(-1, std::memory_order_relaxed);
}

}  // extern "C"
