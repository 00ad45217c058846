// Launch timing ring and its scoped timer. Any thread may open timers; the
// per-thread current timer gives nesting without locks, the ring's mutex is
// held only to take an id and to append.
#include "host/launch_timing.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace KarvoV4 {

namespace {

// Times nested pieces of work. A scope takes its id under the ring's mutex, finds its parent
// through the thread's current timer and becomes current itself; its destructor measures, restores
// the previous timer and appends the record. Records therefore enter the ring when work ends, so a
// nested scope comes before its parent. Scopes must end in reverse order on the thread that opened
// them. Readers copy under the same mutex.
struct CurrentTimer {
    HostLaunchTimingRing* ring = nullptr;
    uint64_t id = 0;
};
thread_local CurrentTimer t_current;

// A steady clock keeps durations right when the system time changes; start_us is thus not a
// calendar time.
uint64_t now_us() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Copies a label; true when it had to be cut.
bool copy_label(char (&dst)[64], const char* src) {
    // Leaves the zeroed label empty and does not count as cut.
    if (!src) return false;
    const size_t n = std::strlen(src);
    // Keeps at most 63 bytes plus the terminator: a 70-byte label is cut, one of exactly 63 is
    // not.
    const size_t k = n < sizeof dst - 1 ? n : sizeof dst - 1;
    std::memcpy(dst, src, k);
    dst[k] = '\0';
    return k < n;
}

// Indexed by the HostLaunchStage value, so both lists must keep the same order.
const char* const kStageNames[] = {
    "provider_commit", "runtime_commit", "commit",        "disc_hash",
    "prepare_resources", "media_provider", "resolve",     "overlay_verify",
    "derived_disc",    "save_state",     "build_disc_index", "overlay_worker",
    "overlay_join",    "plugin_activation", "plugin_callback", "provider_netplay_commit",
};

}  // namespace

const char* host_launch_stage_name(int32_t stage) {
    if (stage < 0 || stage >= int32_t(sizeof kStageNames / sizeof kStageNames[0])) return "unknown";
    return kStageNames[stage];
}

HostLaunchTimingRing& host_launch_timing_ring() {
    static HostLaunchTimingRing ring;
    return ring;
}

HostLaunchTimingScope::HostLaunchTimingScope(HostLaunchStage stage, const char* package, const char* feature,
                                             HostLaunchTimingRing& ring)
    : ring_(&ring), record_{}, saved_ring_(t_current.ring), saved_id_(t_current.id) {
    {
        std::lock_guard<std::mutex> lock(ring.mutex);
        // Ids start at 1, which leaves 0 free to mean no parent.
        record_.scope_id = ++ring.next_id;
    }
    // A timer running on a different ring is no parent here, as its id belongs to another
    // sequence.
    record_.parent_id = saved_ring_ == &ring ? saved_id_ : 0;
    record_.stage = int32_t(stage);
    const bool cut_package = copy_label(record_.package, package);
    const bool cut_feature = copy_label(record_.feature, feature);
    record_.labels_truncated = (cut_package || cut_feature) ? 1u : 0u;
    // Read after the lock and the label copies, so their cost is not counted.
    record_.start_us = now_us();
    t_current = {ring_, record_.scope_id};
}

// A destructor must not throw: a failing mutex loses this one record.
HostLaunchTimingScope::~HostLaunchTimingScope() {
    record_.duration_us = now_us() - record_.start_us;
    // Restored before the lock is tried, so nesting stays right even if the record is dropped.
    t_current = {saved_ring_, saved_id_};
    try {
        std::lock_guard<std::mutex> lock(ring_->mutex);
        record_.seq = ++ring_->write_count;
        // Sequence numbers start at 1: record 257 lands in slot 0, over record 1.
        ring_->slots[(record_.seq - 1) % HostLaunchTimingRing::kCapacity] = record_;
    } catch (...) {
        std::fputs("karvo: launch timing record dropped (mutex failure)\n", stderr);
    }
}

size_t host_launch_timing_copy(HostLaunchTimingRing& ring, HostLaunchTimingRecord* out, size_t capacity,
                               uint64_t* total, uint64_t* overwritten) {
    std::lock_guard<std::mutex> lock(ring.mutex);
    const uint64_t t = ring.write_count;
    if (total) *total = t;
    if (overwritten) *overwritten = t > HostLaunchTimingRing::kCapacity ? t - HostLaunchTimingRing::kCapacity : 0;
    uint64_t n = t < HostLaunchTimingRing::kCapacity ? t : HostLaunchTimingRing::kCapacity;
    if (n > capacity) n = capacity;
    for (uint64_t i = 0; i < n; ++i) {
        // With 300 written and room for 256, this runs from 45 to 300, and 44 are reported as
        // overwritten.
        const uint64_t seq = t - n + 1 + i;
        out[i] = ring.slots[(seq - 1) % HostLaunchTimingRing::kCapacity];
    }
    return size_t(n);
}

}  // namespace KarvoV4

extern "C" uint32_t host_launch_timing_snapshot(KarvoV4::HostLaunchTimingRecord* out, uint32_t capacity,
                                                uint64_t* total, uint64_t* overwritten) {
    // A null array becomes capacity 0, so the totals are still filled in.
    return uint32_t(KarvoV4::host_launch_timing_copy(KarvoV4::host_launch_timing_ring(), out, out ? capacity : 0,
                                                     total, overwritten));
}

extern "C" const char* host_launch_timing_stage_name(uint32_t stage) {
    return stage > 0x7FFFFFFFu ? "unknown" : KarvoV4::host_launch_stage_name(int32_t(stage));
}
