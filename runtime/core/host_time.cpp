// Host time over platform::host_clock(). The real clock sleeps with a relative
// clock_nanosleep per call, so concurrent sleepers (pacer, presenter) never
// share a timer and need no guard.
#include "runtime/core/host_time.h"

#include "platform/clock.h"

namespace {
constexpr uint32_t k_max_sleep_ms = 1000000;  // longest single sleep
}

extern "C" uint64_t psx_host_mono_ms(void) {
    const platform::HostClock& c = platform::host_clock();
    uint64_t freq = c.frequency ? c.frequency(c.user) : 0;
    if (!freq || !c.counter) return platform::mono_ns() / 1000000u;
    // 128-bit product: counter x 1000 overflows 64 bits after months of uptime
    // on a nanosecond counter.
    unsigned __int128 t = static_cast<unsigned __int128>(c.counter(c.user)) * 1000u;
    return static_cast<uint64_t>(t / freq);
}

extern "C" void psx_host_sleep_micros(uint32_t micros) {
    if (!micros) return;
    const platform::HostClock& c = platform::host_clock();
    if (c.sleep_ns) c.sleep_ns(c.user, static_cast<uint64_t>(micros) * 1000u);
}

extern "C" void psx_host_sleep_ms(uint32_t ms) {
    if (!ms) return;
    if (ms > k_max_sleep_ms) ms = k_max_sleep_ms;
    const platform::HostClock& c = platform::host_clock();
    if (c.sleep_ns) c.sleep_ns(c.user, static_cast<uint64_t>(ms) * 1000000u);
}
