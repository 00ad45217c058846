// Scriptable fake device: a PsxTestDevice whose next event is the next
// scripted cycle; it raises the scripted bit once the clock reaches it.
#include "support/fake_device.h"

#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"

namespace {
constexpr uint32_t kMaxEvents = 64;
FakeDeviceEvent s_events[kMaxEvents];
uint64_t s_raised_at[kMaxEvents];
uint32_t s_count, s_next;

uint32_t fake_cycles_to_next(uint32_t) {
    if (s_next >= s_count) return 0xFFFFFFFFu;
    uint64_t c = s_events[s_next].cycle;
    if (c <= psx_cycle_count) return 0;
    uint64_t d = c - psx_cycle_count;
    return d > 0xFFFFFFFEu ? 0xFFFFFFFEu : (uint32_t)d;
}

void fake_advance(uint32_t) {
    while (s_next < s_count && psx_cycle_count >= s_events[s_next].cycle) {
        s_raised_at[s_next] = psx_cycle_count;
        psx_irq_raise(s_events[s_next].bit, 0xFA4E);
        ++s_next;
    }
}

const PsxTestDevice k_fake = {fake_cycles_to_next, fake_advance};
}  // namespace

void fake_device_install(const FakeDeviceEvent* events, uint32_t count) {
    s_count = count < kMaxEvents ? count : kMaxEvents;
    for (uint32_t i = 0; i < s_count; ++i) {
        s_events[i] = events[i];
        s_raised_at[i] = 0;
    }
    s_next = 0;
    psx_scheduler_set_test_device(&k_fake);
    psx_next_service_cycle = 0;  // recompute the deadline with the new device
}

void fake_device_remove() {
    psx_scheduler_set_test_device(nullptr);
    s_count = s_next = 0;
}

uint32_t fake_device_raised() {
    return s_next;
}
uint64_t fake_device_raised_cycle(uint32_t i) {
    return i < kMaxEvents ? s_raised_at[i] : 0;
}
