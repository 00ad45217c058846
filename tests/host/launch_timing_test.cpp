// Launch timing ring: overwrite of the oldest record, snapshot counts, and
// parent ids per thread and per ring.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "host/launch_timing.h"

using KarvoV4::HostLaunchStage;
using KarvoV4::HostLaunchTimingRecord;
using KarvoV4::HostLaunchTimingRing;
using KarvoV4::HostLaunchTimingScope;

namespace {

// The 300-entry buffer is larger than the 256 records the ring keeps, so the size after the resize
// is the ring's own count and not a limit set here. Both counters may be null when a test needs
// only the records.
std::vector<HostLaunchTimingRecord> snapshot(HostLaunchTimingRing& ring, uint64_t* total, uint64_t* over) {
    std::vector<HostLaunchTimingRecord> v(300);
    v.resize(KarvoV4::host_launch_timing_copy(ring, v.data(), v.size(), total, over));
    return v;
}

TEST(LaunchTiming, record_257_overwrites_the_first) {
    auto ring = std::make_unique<HostLaunchTimingRing>();
    // Each scope closes at the end of its iteration, giving seq 1 to 257. With room for 256, seq 1
    // is dropped: total 257, one overwritten, 2 at the front and 257 at the back.
    for (int i = 0; i < 257; ++i) HostLaunchTimingScope s(HostLaunchStage::disc_hash, nullptr, nullptr, *ring);
    uint64_t total = 0, over = 0;
    const auto v = snapshot(*ring, &total, &over);
    EXPECT_EQ(total, 257u);
    EXPECT_EQ(over, 1u);
    ASSERT_EQ(v.size(), 256u);
    EXPECT_EQ(v.front().seq, 2u);
    EXPECT_EQ(v.back().seq, 257u);
    EXPECT_EQ(v.back().stage, int32_t(HostLaunchStage::disc_hash));

    HostLaunchTimingRecord few[3];
    EXPECT_EQ(KarvoV4::host_launch_timing_copy(*ring, few, 3, nullptr, nullptr), 3u);
    EXPECT_EQ(few[0].seq, 255u);  // the newest three, oldest first
}

TEST(LaunchTiming, nesting_gives_parents_on_the_same_thread_only) {
    auto ring = std::make_unique<HostLaunchTimingRing>();
    // The 99 makes the final check for 0 meaningful: it can only pass if the worker's record was
    // found and really holds no parent.
    uint64_t outer_id = 0, inner_parent = 0, second_parent = 0, other_thread_parent = 99;
    {
        HostLaunchTimingScope outer(HostLaunchStage::runtime_commit, nullptr, nullptr, *ring);
        outer.set_ok(true);
        outer_id = outer.id();
        { HostLaunchTimingScope inner(HostLaunchStage::provider_commit, nullptr, nullptr, *ring); }
        { HostLaunchTimingScope again(HostLaunchStage::plugin_activation, nullptr, nullptr, *ring); }
        // Joined inside the block, so `outer` is still open while the worker's scope runs. The
        // missing parent is then due to the thread, not to the timing.
        std::thread([&] {
            HostLaunchTimingScope t(HostLaunchStage::overlay_worker, nullptr, nullptr, *ring);
        }).join();
    }
    const auto v = snapshot(*ring, nullptr, nullptr);
    ASSERT_EQ(v.size(), 4u);
    for (const auto& rec : v) {
        if (rec.stage == int32_t(HostLaunchStage::provider_commit)) inner_parent = rec.parent_id;
        if (rec.stage == int32_t(HostLaunchStage::plugin_activation)) second_parent = rec.parent_id;
        if (rec.stage == int32_t(HostLaunchStage::overlay_worker)) other_thread_parent = rec.parent_id;
    }
    EXPECT_EQ(inner_parent, outer_id);
    EXPECT_EQ(second_parent, outer_id);
    EXPECT_EQ(other_thread_parent, 0u);
    // Records are stored in the order scopes close, so the outermost one, opened first, comes
    // last.
    EXPECT_EQ(v.back().stage, int32_t(HostLaunchStage::runtime_commit));
    EXPECT_EQ(v.back().ok, 1u);
    EXPECT_EQ(v.back().parent_id, 0u);
}

TEST(LaunchTiming, a_timer_of_another_ring_is_not_a_parent) {
    auto a = std::make_unique<HostLaunchTimingRing>();
    auto b = std::make_unique<HostLaunchTimingRing>();
    {
        HostLaunchTimingScope outer(HostLaunchStage::commit, nullptr, nullptr, *a);
        // Opened while `outer` is open on the same thread, so only the different ring keeps the
        // parent at 0. The 70-character label is too long for its field and sets labels_truncated,
        // while "pkg" comes back whole.
        HostLaunchTimingScope inner(HostLaunchStage::resolve, "pkg", std::string(70, 'f').c_str(), *b);
    }
    const auto v = snapshot(*b, nullptr, nullptr);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].parent_id, 0u);
    EXPECT_STREQ(v[0].package, "pkg");
    EXPECT_EQ(v[0].labels_truncated, 1u);
    // 15 is the last stage with a name and 16 the first without, so adding a stage moves this
    // pair.
    EXPECT_STREQ(KarvoV4::host_launch_stage_name(15), "provider_netplay_commit");
    EXPECT_STREQ(KarvoV4::host_launch_stage_name(16), "unknown");
}

}  // namespace
