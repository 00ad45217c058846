// Deadline pacer over platform::host_clock(): sleeps whole milliseconds to one
// short of the deadline through psx_host_sleep_ms, then spins on the counter,
// so the deadline is met to counter precision while the CPU mostly idles.
//
// Design notes: a pacer more than 12 periods late re-bases on now instead of
// racing to catch up; one late by less catches up by skipping one wait. A
// deadline more than 12 periods ahead (a stale deadline, or a period that just
// shrank a lot) re-bases too, so the host frame never stalls on it.
#include "runtime/core/frame_pacing.h"

#include <immintrin.h>

#include <cstdint>

#include "platform/clock.h"
#include "runtime/core/host_time.h"

namespace {

constexpr int k_rebase_periods = 12;
constexpr double k_max_period_ticks = 1ull << 58;  // keeps 12 periods in 64 bits

uint64_t read_counter(const platform::HostClock& c) {
    return c.counter ? c.counter(c.user) : platform::mono_ns();
}

}  // namespace

extern "C" void frame_pacer_wait(uint64_t* deadline, double period_ms) {
    if (!deadline) return;
    const platform::HostClock& c = platform::host_clock();
    uint64_t freq = c.frequency ? c.frequency(c.user) : 0;
    double ticks = period_ms / 1000.0 * static_cast<double>(freq);
    // NaN and negative periods pace nothing; converting them would be undefined.
    uint64_t period = 0;
    if (ticks >= k_max_period_ticks)
        period = static_cast<uint64_t>(k_max_period_ticks);
    else if (ticks >= 1.0)
        period = static_cast<uint64_t>(ticks);
    const uint64_t rebase = period * k_rebase_periods;

    uint64_t now = read_counter(c);
    uint64_t d = *deadline;
    bool far_late = now >= d && now - d >= rebase;
    bool far_ahead = d > now && d - now > rebase;
    if (d == 0 || far_late || far_ahead) {
        *deadline = now + period;
        return;
    }
    if (now >= d) {
        *deadline = d + period;
        return;
    }
    if (freq) {
        while (now < d) {
            uint64_t remaining = d - now < period ? d - now : period;
            uint64_t ms = static_cast<uint64_t>(static_cast<unsigned __int128>(remaining) * 1000u / freq);
            if (ms <= 1) break;
            uint64_t sleep = ms - 1;
            psx_host_sleep_ms(sleep > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sleep));
            now = read_counter(c);
        }
    }
    while (read_counter(c) < d) _mm_pause();
    *deadline = d + period;
}
