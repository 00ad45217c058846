// Device trace. The ring is allocated when the trace is first armed.
#include "state/device_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/psx_cycles.h"
#include "state/freeze_heartbeat.h"

namespace {
// Null until the first successful arm, then kept: disarming only stops recording, so earlier
// records stay readable through device_trace_get.
DeviceTraceRecord* s_ring = nullptr;
uint64_t s_seq = 0;
int s_armed = 0;

bool env_on(const char* name) {
    const char* v = std::getenv(name);
    // Only the first character counts: unset, empty or starting with 0 is off, so "01" is off and
    // "yes" is on.
    return v && *v && *v != '0';
}
}  // namespace

extern "C" {

const char* device_source_str(uint32_t source) {
    static const char* const names[] = {"vblank", "gpu",  "cdrom", "dma", "timer0", "timer1",
                                        "timer2", "sio0", "sio1",  "spu", "pio"};
    return source < 11 ? names[source] : "?";
}

void device_trace_arm(int on) {
    if (on && !s_ring)
        s_ring = static_cast<DeviceTraceRecord*>(std::calloc(DEVICE_TRACE_SIZE, sizeof(DeviceTraceRecord)));
    // Stays 0 when the allocation failed, so s_armed being set implies a ring exists;
    // device_trace_note relies on that and does not test the pointer.
    s_armed = on && s_ring ? 1 : 0;
}

void device_trace_reset(void) {
    if (s_ring) std::memset(s_ring, 0, DEVICE_TRACE_SIZE * sizeof(DeviceTraceRecord));
    s_seq = 0;
}

int device_trace_is_armed(void) {
    return s_armed;
}

uint64_t device_trace_total(void) {
    return s_seq;
}

void device_trace_note(uint32_t source, uint32_t value) {
    if (!s_armed) return;
    // The mask works as a modulo because the size is a power of two: event 1048576 lands in slot 0
    // over the oldest record.
    DeviceTraceRecord& r = s_ring[s_seq & (DEVICE_TRACE_SIZE - 1)];
    r.seq = s_seq;
    r.cycle = psx_get_cycle_count();
    r.frame = uint32_t(s_frame_count);
    r.source = source;
    r.value = value;
    s_seq++;
}

uint64_t device_trace_get(DeviceTraceRecord* out, uint64_t n) {
    if (!out || !s_ring) return 0;
    uint64_t count = s_seq < DEVICE_TRACE_SIZE ? s_seq : DEVICE_TRACE_SIZE;
    if (n < count) count = n;
    // Copies the newest records, oldest first: with s_seq 10 and n 3, count is 3 and events 7, 8
    // and 9 come out.
    for (uint64_t i = 0; i < count; ++i) out[i] = s_ring[(s_seq - count + i) & (DEVICE_TRACE_SIZE - 1)];
    return count;
}

int device_trace_configure_from_env(void) {
    if (!env_on("PSX_PARITY_TRACE") && !env_on("PSX_DEVTRACE")) return s_armed;
    device_trace_arm(1);
    if (s_armed)
        std::printf("karvo: device-event trace ARMED\n");
    else
        std::fprintf(stderr, "karvo: device-event trace not armed: no memory for its ring\n");
    return s_armed;
}

}  // extern "C"
