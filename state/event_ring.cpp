// Event ring. The ring is allocated on the first event; recording is a few
// plain stores (a reader may see a slot half-written: its seq tells).
#include "state/event_ring.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/bus_deps.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/exec/dirty_ram_interp.h"

// No native overlay loader runs in this system.
extern "C" __attribute__((weak)) uint32_t overlay_loader_get_inprogress(void) {
    // Weak, so a strong definition linked in elsewhere takes its place. While this one answers 0,
    // events are marked as interpreter or static, not native overlay.
    return 0;
}

namespace {

std::atomic<EventRingRecord*> s_ring{nullptr};
uint64_t s_seq = 0;

// Allocates on first use without a lock, so callers racing here all end up with the same ring.
// Answers null when memory runs out, and the next event tries again.
EventRingRecord* ring() {
    EventRingRecord* r = s_ring.load(std::memory_order_acquire);
    if (r) return r;
    auto* fresh = static_cast<EventRingRecord*>(std::calloc(EVENT_RING_SIZE, sizeof(EventRingRecord)));
    if (!fresh) return nullptr;
    // On failure the exchange loads the pointer another thread published into r, so the spare
    // block is freed and the winner's ring is returned.
    if (!s_ring.compare_exchange_strong(r, fresh)) {
        std::free(fresh);
        return r;
    }
    return fresh;
}

const char* mode_name(int mode) {
    switch (mode) {
        case 1:
            return "STATIC";
        case 2:
            return "NATIVE_OVERLAY";
        case 3:
            return "INTERP";
    }
    return "UNKNOWN";
}

int format_event(char* out, size_t size, const EventRingRecord& e) {
    return std::snprintf(out, size,
                         "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\","
                         "\"func\":\"0x%08X\",\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
                         "\"detail\":%u,\"aux\":\"0x%08X\"}",
                         (unsigned long long)e.seq, (unsigned long long)e.cycle, event_ring_kind_name(e.kind),
                         mode_name(e.mode), e.pc, e.func, e.ovl, e.istat, e.imask, unsigned(e.detail), e.aux);
}

}  // namespace

extern "C" {

const char* event_ring_kind_name(int kind) {
    static const char* const names[] = {"NONE",         "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE",
                                        "ISTAT_CHANGE", "DMA_KICK",    "DMA_DONE", "MODE",
                                        "DMA_SCHED",    "ENQ",         "DEQ"};
    return kind >= 1 && kind <= 10 ? names[kind] : "NONE";
}

int event_ring_record_aux(int kind, int detail, uint32_t aux) {
    const uint32_t ovl = overlay_loader_get_inprogress();
    // A nonzero overlay value takes precedence over an active interpreter.
    const int mode = ovl ? 2 : dirty_ram_interp_is_active() ? 3 : 1;
    EventRingRecord* r = ring();
    // Without a ring the event is neither stored nor counted, yet the caller still gets the mode.
    if (!r) return mode;
    const uint64_t seq = s_seq;
    s_seq = seq + 1;
    EventRingRecord& e = r[seq & (EVENT_RING_SIZE - 1)];
    e.seq = seq;
    e.cycle = psx_get_cycle_count();
    e.pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.ovl = ovl;
    e.istat = i_stat;
    e.imask = i_mask;
    e.aux = aux;
    e.kind = uint16_t(kind);
    e.mode = uint8_t(mode);
    // Keeps the low 8 bits only: a detail of 0x123 is stored as 0x23.
    e.detail = uint8_t(detail);
    return mode;
}

int event_ring_record(int kind, int detail) {
    return event_ring_record_aux(kind, detail, 0);
}

void event_ring_clear(void) {
    // Numbering restarts at 0 while the ring stays allocated, so sequence numbers a reader kept
    // from before the clear no longer name the same events.
    s_seq = 0;
    if (EventRingRecord* r = s_ring.load()) std::memset(r, 0, EVENT_RING_SIZE * sizeof(EventRingRecord));
}

uint64_t event_ring_total(void) {
    return s_seq;
}

int event_ring_get(uint64_t seq, EventRingRecord* out) {
    EventRingRecord* r = s_ring.load();
    const uint64_t total = s_seq;
    // Testing seq >= total first keeps the unsigned subtraction from wrapping. With total 70000
    // the oldest event still held is 4464; 4463 is refused because its slot was reused.
    if (!out || !r || seq >= total || total - seq > EVENT_RING_SIZE) return 0;
    *out = r[seq & (EVENT_RING_SIZE - 1)];
    return 1;
}

int event_ring_dump_file(const char* path) {
    FILE* f = std::fopen(path ? path : "event_ring.json", "w");
    if (!f) return -1;
    const uint64_t total = s_seq;
    const uint64_t first = total > EVENT_RING_SIZE ? total - EVENT_RING_SIZE : 0;
    EventRingRecord* r = s_ring.load();
    std::fputs("[", f);
    char line[512];
    // If nothing was ever recorded r is null and total is 0, so the file holds an empty array and
    // the answer is 0.
    for (uint64_t s = first; r && s < total; ++s) {
        format_event(line, sizeof line, r[s & (EVENT_RING_SIZE - 1)]);
        if (s != first) std::fputs(",\n", f);
        std::fputs(line, f);
    }
    std::fputs("]\n", f);
    std::fclose(f);
    return int(total - first);
}

size_t event_ring_dump_json(char* buf, size_t size, int n) {
    if (!buf || !size) return 0;
    // Zero or negative n means 256, and larger requests are capped at the ring size, so the loop
    // below never visits a slot twice.
    if (n <= 0) n = 256;
    if (uint64_t(n) > EVENT_RING_SIZE) n = int(EVENT_RING_SIZE);
    const uint64_t total = s_seq;
    int len = std::snprintf(buf, size, "{\"total\":%llu,\"events\":[", (unsigned long long)total);
    // A buffer too small for even the opening text answers 0, though snprintf has already written
    // a cut-off, terminated string into it.
    if (len < 0 || size_t(len) >= size) return 0;
    const uint64_t first = total > uint64_t(n) ? total - uint64_t(n) : 0;
    EventRingRecord* r = s_ring.load();
    bool any = false;
    char line[512];
    // Keeps 600 bytes spare, enough for one line of at most 511 characters, its comma and the
    // closing text. The size >= 600 test stops size - 600 from wrapping; smaller buffers get an
    // empty array. Events go in oldest first, so when a 4096-byte buffer reaches 3496 the newest
    // ones are left out.
    for (uint64_t s = first; r && s < total && size >= 600 && size_t(len) < size - 600; ++s) {
        const int m = format_event(line, sizeof line, r[s & (EVENT_RING_SIZE - 1)]);
        if (m < 0) break;
        len += std::snprintf(buf + len, size - size_t(len), "%s%s", any ? "," : "", line);
        any = true;
    }
    // Three bytes cover the bracket, the brace and the terminating NUL.
    if (size_t(len) + 3 <= size) len += std::snprintf(buf + len, size - size_t(len), "]}");
    return size_t(len);
}

}  // extern "C"
