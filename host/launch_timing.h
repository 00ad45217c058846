// Launch timing ring: scoped timers around slow start-up work append one
// fixed-size record each to a process-wide ring of the last 256. Start-up
// times the overlay join and the mod-plan commit; the mod layers time their
// own stages; a diagnostic reader takes snapshots.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace KarvoV4 {

enum class HostLaunchStage : int32_t {
    provider_commit = 0,
    runtime_commit = 1,
    commit = 2,
    disc_hash = 3,
    prepare_resources = 4,
    media_provider = 5,
    resolve = 6,
    overlay_verify = 7,
    derived_disc = 8,
    save_state = 9,
    build_disc_index = 10,
    overlay_worker = 11,
    overlay_join = 12,
    plugin_activation = 13,
    plugin_callback = 14,
    provider_netplay_commit = 15,
};

// "unknown" for values outside the table.
const char* host_launch_stage_name(int32_t stage);

struct HostLaunchTimingRecord {
    uint64_t seq;
    uint64_t scope_id;
    uint64_t parent_id;
    uint64_t start_us;
    uint64_t duration_us;
    int32_t stage;
    uint32_t ok;
    uint32_t labels_truncated;
    char package[64];
    char feature[64];
};

struct HostLaunchTimingRing {
    static constexpr size_t kCapacity = 256;
    std::mutex mutex;
    HostLaunchTimingRecord slots[kCapacity]{};
    uint64_t next_id = 0;
    uint64_t write_count = 0;
};

HostLaunchTimingRing& host_launch_timing_ring();

class HostLaunchTimingScope {
public:
    explicit HostLaunchTimingScope(HostLaunchStage stage, const char* package = nullptr,
                                   const char* feature = nullptr,
                                   HostLaunchTimingRing& ring = host_launch_timing_ring());
    ~HostLaunchTimingScope();
    HostLaunchTimingScope(const HostLaunchTimingScope&) = delete;
    HostLaunchTimingScope& operator=(const HostLaunchTimingScope&) = delete;

    void set_ok(bool ok) { record_.ok = ok ? 1u : 0u; }
    uint64_t id() const { return record_.scope_id; }

private:
    HostLaunchTimingRing* ring_;
    HostLaunchTimingRecord record_;
    HostLaunchTimingRing* saved_ring_;
    uint64_t saved_id_;
};

// Newest min(total, 256, capacity) records, oldest first; returns the count
// copied. total and overwritten may be null.
size_t host_launch_timing_copy(HostLaunchTimingRing& ring, HostLaunchTimingRecord* out, size_t capacity,
                               uint64_t* total, uint64_t* overwritten);

}  // namespace KarvoV4

// The diagnostic reader's view of the process-wide ring.
extern "C" {
// Copies the newest min(total, 256, capacity) records, oldest first, and
// returns how many; nothing with a null array. total and overwritten may be null.
uint32_t host_launch_timing_snapshot(KarvoV4::HostLaunchTimingRecord* out, uint32_t capacity, uint64_t* total,
                                     uint64_t* overwritten);
// The stage's name, "unknown" outside the table.
const char* host_launch_timing_stage_name(uint32_t stage);
}
