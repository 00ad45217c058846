// Audio traces. The event ring is allocated on the first event.
#include "state/audio_trace.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// Keeps running loudness totals for four audio taps and a ring of recent events with their
// counters. audio_trace_pcm() adds sample blocks to a tap; audio_trace_event() stamps each event
// with tap 0's frame total and the last noted video frame, so both streams can be lined up
// afterwards. The getters copy this shared state out. audio_trace_init() restarts the totals and
// the ring position but leaves the tap rates and the allocated ring in place.
struct Tap {
    uint64_t frames, non_silent, loud;
    uint32_t peak;
};
Tap s_taps[4];
uint32_t s_tap_rate[4] = {44100, 44100, 44100, 44100};
std::atomic<AudioTraceEvent*> s_events{nullptr};
uint64_t s_event_head = 0;
uint64_t s_pump_calls = 0, s_pump_skips = 0, s_underruns = 0, s_mute_events = 0, s_unmute_events = 0;
uint32_t s_queue_hiwater = 0, s_queue_lowater = 0xFFFFFFFFu;
uint32_t s_noted_frame = 0;

// Returns the ring, allocating it on first use, or null if memory is short.
AudioTraceEvent* events() {
    AudioTraceEvent* r = s_events.load(std::memory_order_acquire);
    if (r) return r;
    auto* fresh = static_cast<AudioTraceEvent*>(std::calloc(AUDIO_TRACE_EVENTS, sizeof(AudioTraceEvent)));
    if (!fresh) return nullptr;
    // If another thread installs its ring first, the exchange fails and loads that pointer into r.
    // The spare block is freed and both threads use the same ring.
    if (!s_events.compare_exchange_strong(r, fresh)) {
        std::free(fresh);
        return r;
    }
    return fresh;
}
}  // namespace

extern "C" {

void audio_trace_init(void) {
    std::memset(s_taps, 0, sizeof s_taps);
    // Old entries stay in memory, but a head of 0 puts them out of reach of
    // audio_trace_events_get().
    s_event_head = 0;
    s_noted_frame = 0;
    s_pump_calls = s_pump_skips = s_underruns = s_mute_events = s_unmute_events = 0;
    s_queue_hiwater = 0;
    s_queue_lowater = 0xFFFFFFFFu;
}

void audio_trace_set_tap_rate(int tap, int rate) {
    if (tap < 0 || tap > 3 || rate <= 0) return;
    s_tap_rate[tap] = uint32_t(rate);
}

uint32_t audio_trace_tap_rate(int tap) {
    return tap >= 0 && tap <= 3 ? s_tap_rate[tap] : 44100u;
}

void audio_trace_note_frame(uint32_t frame) {
    s_noted_frame = frame;
}

void audio_trace_pcm(int tap, const int16_t* frames, int count) {
    if (tap < 0 || tap > 3 || !frames || count <= 0) return;
    Tap& t = s_taps[tap];
    int i = 0;
#if defined(__SSE2__)
    // Four frames at a time: each frame's amplitude max(|l|, |r|) (32768
    // for -32768, so compared unsigned) in the low half of a 32-bit lane.
    {
        const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
        const __m128i low = _mm_set1_epi32(0xFFFF), zero = _mm_setzero_si128(), quiet = _mm_set1_epi32(256);
        __m128i n_silent = zero, n_loud = zero, pk = zero;
        for (; i + 4 <= count; i += 4) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 2 * i));
            const __m128i sg = _mm_srai_epi16(x, 15);
            // Takes absolute values by flipping and subtracting the sign mask. -32768 stays
            // 0x8000, which is 32768 when read unsigned.
            const __m128i a = _mm_sub_epi16(_mm_xor_si128(x, sg), sg);
            // Swaps left and right within each frame, so the maximum lands in both halves: (-5, 3)
            // becomes (5, 3) and (3, 5), giving 5.
            const __m128i b = _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0xB1), 0xB1);
            // SSE2 has only a signed 16-bit maximum; flipping the top bit before and after makes
            // it act as an unsigned one.
            const __m128i m = _mm_xor_si128(_mm_max_epi16(_mm_xor_si128(a, flip), _mm_xor_si128(b, flip)), flip);
            const __m128i amp = _mm_and_si128(m, low);
            // A true comparison is -1 in its lane, so subtracting it counts up. Silent frames are
            // counted here and taken from the total below.
            n_silent = _mm_sub_epi32(n_silent, _mm_cmpeq_epi32(amp, zero));
            n_loud = _mm_sub_epi32(n_loud, _mm_cmpgt_epi32(amp, quiet));
            const __m128i up = _mm_cmpgt_epi32(amp, pk);
            pk = _mm_or_si128(_mm_and_si128(up, amp), _mm_andnot_si128(up, pk));
        }
        alignas(16) uint32_t ns[4], nl[4], p[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(ns), n_silent);
        _mm_store_si128(reinterpret_cast<__m128i*>(nl), n_loud);
        _mm_store_si128(reinterpret_cast<__m128i*>(p), pk);
        t.non_silent += uint64_t(i) - (uint64_t(ns[0]) + ns[1] + ns[2] + ns[3]);
        t.loud += uint64_t(nl[0]) + nl[1] + nl[2] + nl[3];
        for (uint32_t v : p)
            if (v > t.peak) t.peak = v;
    }
#endif
    // Handles the last one to three frames, or the whole block without SSE2. The thresholds have
    // to match the vector loop.
    for (; i < count; ++i) {
        const int l = frames[2 * i] < 0 ? -int(frames[2 * i]) : frames[2 * i];
        const int r = frames[2 * i + 1] < 0 ? -int(frames[2 * i + 1]) : frames[2 * i + 1];
        const uint32_t amp = uint32_t(l > r ? l : r);
        if (amp) t.non_silent++;
        if (amp > 256) t.loud++;
        if (amp > t.peak) t.peak = amp;
    }
    t.frames += uint64_t(count);
}

void audio_trace_event(uint32_t type, uint32_t value, uint32_t aux) {
    if (AudioTraceEvent* r = events()) {
        // The mask works because the ring size is a power of two: event 524288 overwrites slot 0,
        // while seq keeps the full number.
        AudioTraceEvent& e = r[s_event_head & (AUDIO_TRACE_EVENTS - 1)];
        e.seq = s_event_head;
        e.tap0_frames = s_taps[0].frames;
        e.frame = s_noted_frame;
        e.type = uint16_t(type);
        e.zero = 0;
        e.value = int32_t(value);
        e.aux = aux;
        s_event_head++;
    }
    // The counters advance even when the ring could not be allocated and the event itself was
    // dropped.
    switch (type) {
        case 2:
            s_pump_calls++;
            // For this type aux is the queue level, whose extremes are kept.
            if (aux > s_queue_hiwater) s_queue_hiwater = aux;
            if (aux < s_queue_lowater) s_queue_lowater = aux;
            break;
        case 3:
            s_pump_skips++;
            break;
        case 4:
            s_underruns++;
            break;
        case 5:
            s_mute_events++;
            break;
        case 6:
            s_unmute_events++;
            break;
    }
}

void audio_trace_get_stats(AudioTraceStats* out) {
    if (!out) return;
    for (int i = 0; i < 4; ++i) {
        out->frames_seen[i] = s_taps[i].frames;
        out->non_silent[i] = s_taps[i].non_silent;
        out->loud[i] = s_taps[i].loud;
        out->peak[i] = s_taps[i].peak;
    }
    out->pump_calls = s_pump_calls;
    out->pump_skips = s_pump_skips;
    out->underruns = s_underruns;
    out->queue_hiwater = s_queue_hiwater;
    // Before the first pump call the low mark still holds its 0xFFFFFFFF start value, so 0 is
    // reported.
    out->queue_lowater = s_pump_calls ? s_queue_lowater : 0;
    out->mute_events = s_mute_events;
    out->unmute_events = s_unmute_events;
    out->events = s_event_head;
}

uint64_t audio_trace_tap_total(int tap) {
    return tap >= 0 && tap <= 3 ? s_taps[tap].frames : 0;
}

uint64_t audio_trace_events_total(void) {
    return s_event_head;
}

// Copies the newest events, oldest first, and returns how many. With 600000 events recorded and n
// = 10, it yields numbers 599990 to 599999.
uint64_t audio_trace_events_get(AudioTraceEvent* out, uint64_t n) {
    AudioTraceEvent* r = s_events.load();
    if (!out || !r) return 0;
    uint64_t count = s_event_head < AUDIO_TRACE_EVENTS ? s_event_head : AUDIO_TRACE_EVENTS;
    if (n < count) count = n;
    for (uint64_t i = 0; i < count; ++i) out[i] = r[(s_event_head - count + i) & (AUDIO_TRACE_EVENTS - 1)];
    return count;
}

int audio_trace_dump_wav(int, const char*, int) {
    return -1;  // no samples are kept
}

}  // extern "C"
