// The stack-depth profile: the sample, the 512-entry ring and its JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_telemetry.h"

namespace {

// Drives the process-wide stack profile with made-up frame numbers and addresses, so no real stack
// depth enters the results. The profile is global, so the fixture clears it on both sides of a
// test; otherwise a maximum or ring entry would leak into the next one. Tests then read either the
// globals or the JSON text.
struct StackProfile : ::testing::Test {
    void SetUp() override { host_telemetry_reset_for_tests(); }
    void TearDown() override { host_telemetry_reset_for_tests(); }
    // Takes `samples` ring samples (every 128th frame), sample i at i KiB.
    void take(uint32_t samples) {
        // The base climbs while the local stays put, so base minus local is exactly i << 10 bytes.
        for (uint32_t i = 0; i < samples; ++i) stack_profile_sample(i * 128, 0x100000 + (i << 10), 0x100000);
    }
};

TEST_F(StackProfile, sample_records_used_kilobytes_and_the_maximum) {
    const struct {
        uint32_t frame;
        uintptr_t base, local;
        uint32_t now_kb, max_kb, seq;
    } steps[] = {
        {1, 0x10000, 0x10000 - 5 * 1024, 5, 5, 0},
        {128, 0x10000, 0x10000 - 3 * 1024, 3, 5, 1},
        {129, 0x10000, 0x10000 + 64, 0, 5, 1},  // local not below the base
        {256, 0x10000, 0x10000 - 9 * 1024 - 1023, 9, 9, 2},
    };
    // The rows share one profile and depend on their order: 3 KiB at frame 128 leaves the maximum
    // at 5. Only frames 128 and 256 advance the sequence, and 10239 bytes round down to 9.
    for (const auto& s : steps) {
        stack_profile_sample(s.frame, s.base, s.local);
        EXPECT_EQ(g_stack_frame_now, s.frame);
        EXPECT_EQ(g_stack_used_now_kb, s.now_kb);
        EXPECT_EQ(g_stack_used_max_kb, s.max_kb);
        EXPECT_EQ(g_stack_prof_seq, s.seq);
    }
}

TEST_F(StackProfile, json_lists_samples_oldest_first) {
    take(3);
    char buf[512];
    const int n = stack_profile_json(buf, sizeof buf);
    const std::string want =
        "{\"now\":{\"f\":256,\"kb\":2},\"max_kb\":2,\"stride\":128,\"count\":3,\"samples\":["
        "{\"f\":0,\"kb\":0},{\"f\":128,\"kb\":1},{\"f\":256,\"kb\":2}]}";
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(n, static_cast<int>(want.size()));
}

TEST_F(StackProfile, after_700_samples_count_is_512_and_the_oldest_is_sample_188) {
    take(700);
    std::vector<char> buf(64 * 1024);
    stack_profile_json(buf.data(), static_cast<int>(buf.size()));
    const std::string s(buf.data());
    EXPECT_NE(s.find("\"count\":512,"), std::string::npos);
    // 700 - 512 = 188 samples have been overwritten, so the list must open with sample 188, at
    // frame 24064.
    EXPECT_NE(s.find("\"samples\":[{\"f\":" + std::to_string(188 * 128) + ",\"kb\":188}"), std::string::npos);
    EXPECT_NE(s.find("{\"f\":" + std::to_string(699 * 128) + ",\"kb\":699}]}"), std::string::npos);
}

TEST_F(StackProfile, small_buffer_stops_early_and_still_closes) {
    // A hundred entries of at least 14 characters cannot fit in 200 bytes.
    take(100);
    char buf[200];
    stack_profile_json(buf, sizeof buf);
    const std::string s(buf);
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s.substr(s.size() - 2), "]}");
    EXPECT_LT(s.size(), sizeof buf);
}

}  // namespace
