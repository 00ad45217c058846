// Scriptable fake device for the device scheduler: raises chosen interrupt
// bits at chosen guest cycles, so tests can check delivery at exact cycles.
// Installs itself as the scheduler's test device (psx_scheduler_set_test_device).
#pragma once
#include <cstdint>

struct FakeDeviceEvent {
    uint64_t cycle;  // guest cycle at which the bit is raised
    uint32_t bit;    // I_STAT bit (0-10)
};

// Replaces the script and installs the device; events must be sorted by cycle.
void fake_device_install(const FakeDeviceEvent* events, uint32_t count);
void fake_device_remove();
// Number of events raised so far, and the clock value when event i was raised.
uint32_t fake_device_raised();
uint64_t fake_device_raised_cycle(uint32_t i);
