// GPU timeline, allocated on the first note.
#include "state/gpu_timeline.h"

#include <atomic>
#include <cstdlib>

#include "runtime/core/psx_cycles.h"
#include "state/freeze_heartbeat.h"

namespace {
// Null until the first note, so a reader must expect no ring.
std::atomic<GpuTimelineRecord*> s_ring{nullptr};
uint64_t s_total = 0;
int s_frozen = 0;

GpuTimelineRecord* ring() {
    GpuTimelineRecord* r = s_ring.load(std::memory_order_acquire);
    if (r) return r;
    auto* fresh = static_cast<GpuTimelineRecord*>(std::calloc(GPU_TIMELINE_SIZE, sizeof(GpuTimelineRecord)));
    if (!fresh) return nullptr;
    // Two first notes may race here: the loser frees its own block and returns r, which the failed
    // exchange has set to the winner's pointer.
    if (!s_ring.compare_exchange_strong(r, fresh)) {
        std::free(fresh);
        return r;
    }
    return fresh;
}
}  // namespace

extern "C" {

const char* gpu_timeline_kind_name(uint32_t kind) {
    static const char* const names[] = {"?",      "vblank",  "disp_start",   "draw_area",    "ll_start",
                                        "ll_end", "present", "present_skip", "disp_capture", "fill"};
    kind &= 0xFFu;
    return kind >= 1 && kind <= 9 ? names[kind] : "?";
}

void gpu_timeline_note(uint32_t kind, int32_t value, uint32_t aux) {
    if (s_frozen) return;
    GpuTimelineRecord* r = ring();
    if (!r) return;
    // The mask works as a modulo because the size is a power of two: note 32768 lands in slot 0
    // and replaces note 0.
    GpuTimelineRecord& e = r[s_total & (GPU_TIMELINE_SIZE - 1)];
    e.cycle = psx_cycle_count;
    e.frame = uint32_t(s_frame_count);
    e.value = value;
    e.aux = aux;
    e.kind = uint8_t(kind);
    s_total++;
}

int gpu_timeline_set_frozen(int frozen) {
    s_frozen = frozen ? 1 : 0;
    return s_frozen;
}

uint64_t gpu_timeline_total(void) {
    return s_total;
}

int gpu_timeline_get(uint64_t seq, GpuTimelineRecord* out) {
    GpuTimelineRecord* r = s_ring.load();
    // Only the last 32768 notes can be read: with a total of 32770, seq 2 is the oldest accepted
    // and seq 1 is refused.
    if (!out || !r || seq >= s_total || s_total - seq > GPU_TIMELINE_SIZE) return 0;
    *out = r[seq & (GPU_TIMELINE_SIZE - 1)];
    return 1;
}

}  // extern "C"
