/*
 * Keeps one record of timestamps per host frame in a fixed ring and turns the newest ones into
 * JSON text. Beginning a frame claims the next slot and stamps its input time; marks and restamps
 * then go to that newest frame until another begins. Both JSON writers walk the ring from old to
 * new, converting counter ticks to microseconds. The state is plain globals without locks, so
 * calls must not overlap.
 */
#include "state/latency_ring.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
LatencyRecord s_ring[LATENCY_RING_SIZE];
uint64_t s_head = 0;
char s_backend[16] = "?";
int s_present_mode = 1;

uint64_t monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
uint64_t (*s_counter)(void) = monotonic_ns;
uint64_t s_frequency = 1000000000ull;

// At 1000000000 ticks per second, 16000000 ticks give 16000 us; a frequency of 0 is taken as 1
// tick per second to avoid dividing by zero.
double to_us(uint64_t ticks) {
    return s_frequency ? double(ticks) * 1e6 / double(s_frequency) : double(ticks) * 1e6;
}

bool intact(uint64_t seq) {
    return s_ring[seq % LATENCY_RING_SIZE].seq == seq;
}

// Room for one value per ring record; values past that are dropped.
struct Stat {
    double v[4096];
    int n = 0;
    void add(double x) {
        if (n < 4096) v[n++] = x;
    }
};

void put_stat(char* buf, size_t size, size_t& len, const char* name, Stat& s, bool comma) {
    std::sort(s.v, s.v + s.n);
    double mean = 0, lo = 0, hi = 0, p50 = 0, p95 = 0;
    if (s.n) {
        double sum = 0;
        for (int i = 0; i < s.n; ++i) sum += s.v[i];
        mean = sum / s.n;
        lo = s.v[0];
        hi = s.v[s.n - 1];
        // After the sort a percentile is an index cut down to a whole number: with 10 values p50
        // is v[5] and p95 is v[9].
        p50 = s.v[int(0.5 * s.n)];
        p95 = s.v[int(0.95 * s.n)];
    }
    if (len >= size) return;
    const int k = std::snprintf(buf + len, size - len,
                                "%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,"
                                "\"p95_us\":%.1f,\"n\":%d}",
                                comma ? "," : "", name, mean, lo, hi, p50, p95, s.n);
    // snprintf returns the length it wanted, so the clamp keeps len on the terminator when the
    // text was cut.
    if (k > 0) len = std::min(size - 1, len + size_t(k));
}
}  // namespace

extern "C" {

void latency_ring_set_clock(uint64_t (*counter)(void), uint64_t frequency) {
    s_counter = counter ? counter : monotonic_ns;
    s_frequency = counter ? frequency : 1000000000ull;
}

void latency_ring_reset(void) {
    std::memset(s_ring, 0, sizeof s_ring);
    s_head = 0;
}

uint64_t latency_ring_frame_begin(void) {
    LatencyRecord& r = s_ring[s_head % LATENCY_RING_SIZE];
    // Zero means the point was not reached; clearing stops a reused slot from showing times of a
    // frame 4096 earlier.
    r.paced = r.swap_begin = r.swap_end = 0;
    r.seq = s_head;
    s_head++;
    r.input = s_counter();
    return r.input;
}

void latency_ring_mark(int point) {
    if (!s_head || point < 1 || point > 3) return;
    // s_head is already one past the current frame, hence the - 1.
    LatencyRecord& r = s_ring[(s_head - 1) % LATENCY_RING_SIZE];
    const uint64_t now = s_counter();
    if (point == 1) r.paced = now;
    if (point == 2) r.swap_begin = now;
    if (point == 3) r.swap_end = now;
}

void latency_ring_restamp_input(void) {
    if (s_head) s_ring[(s_head - 1) % LATENCY_RING_SIZE].input = s_counter();
}

void latency_ring_set_backend(const char* name) {
    if (!name) return;
    std::strncpy(s_backend, name, sizeof s_backend - 1);
    s_backend[sizeof s_backend - 1] = '\0';
}

void latency_ring_set_present_mode(int mode) {
    s_present_mode = mode;
}

size_t latency_ring_summary_json(char* buf, size_t size, int frames) {
    if (!buf || !size) return 0;
    if (frames <= 0) frames = 240;
    const uint64_t head = s_head;
    const uint64_t held = std::min<uint64_t>(head, LATENCY_RING_SIZE);
    const uint64_t n = std::min<uint64_t>(held, uint64_t(frames));
    // Static because each Stat is over 32 KiB; the counts must therefore be cleared on every call.
    static Stat period, to_swap, block, to_paced;
    period.n = to_swap.n = block.n = to_paced.n = 0;
    for (uint64_t s = head - n; s < head; ++s) {
        if (!intact(s)) continue;
        const LatencyRecord& r = s_ring[s % LATENCY_RING_SIZE];
        // A period needs the frame before it inside the window, so 240 frames give at most 239
        // periods.
        if (s > head - n && intact(s - 1)) {
            const uint64_t prev = s_ring[(s - 1) % LATENCY_RING_SIZE].input;
            // Ticks are unsigned, so the order is tested before subtracting; a clock that stepped
            // back would otherwise give a huge period.
            if (prev && prev <= r.input) period.add(to_us(r.input - prev));
        }
        if (r.input && r.swap_begin && r.swap_begin >= r.input) to_swap.add(to_us(r.swap_begin - r.input));
        if (r.swap_begin && r.swap_end && r.swap_end >= r.swap_begin)
            block.add(to_us(r.swap_end - r.swap_begin));
        if (r.input && r.paced && r.paced >= r.input) to_paced.add(to_us(r.paced - r.input));
    }
    int k = std::snprintf(buf, size, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_backend,
                          s_present_mode, (unsigned long long)head);
    size_t len = k > 0 ? std::min(size - 1, size_t(k)) : 0;
    put_stat(buf, size, len, "frame_period", period, false);
    put_stat(buf, size, len, "input_to_swap", to_swap, true);
    put_stat(buf, size, len, "swap_block", block, true);
    put_stat(buf, size, len, "input_to_paced", to_paced, true);
    if (len + 2 <= size) {
        buf[len++] = '}';
        buf[len] = '\0';
    }
    return len;
}

size_t latency_ring_dump_json(char* buf, size_t size, int frames) {
    if (!buf || size < 3) return 0;
    if (frames <= 0) frames = 120;
    const uint64_t head = s_head;
    const uint64_t n = std::min<uint64_t>(std::min<uint64_t>(head, LATENCY_RING_SIZE), uint64_t(frames));
    size_t len = 0;
    buf[len++] = '[';
    bool first = true;
    uint64_t base = 0;
    for (uint64_t s = head - n; s < head && size - len >= 128; ++s) {
        if (!intact(s)) continue;
        const LatencyRecord& r = s_ring[s % LATENCY_RING_SIZE];
        // The first record written sets time zero for the whole dump; points not reached print as
        // -1.0.
        if (first) base = r.input;
        auto rel = [&](uint64_t t) { return t ? to_us(t - base) : -1.0; };
        const int k = std::snprintf(
            buf + len, size - len,
            "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
            first ? "" : ",", (unsigned long long)r.seq, to_us(r.input - base), rel(r.paced),
            rel(r.swap_begin), rel(r.swap_end));
        // A record that does not fit is dropped whole: len stays put and the closing bracket
        // overwrites its start.
        if (k < 0 || size_t(k) >= size - len) break;
        len += size_t(k);
        first = false;
    }
    buf[len++] = ']';
    buf[len] = '\0';
    return len;
}

}  // extern "C"
