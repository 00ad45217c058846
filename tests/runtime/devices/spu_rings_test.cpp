// Output ring producer/consumer, the CD-audio input ring and the output gate.
// CD volume -32768 with main volume -32768 passes a CD frame through unchanged.
#include <gtest/gtest.h>

#include "spu_test_util.h"

using namespace spu_test;

namespace {

class SpuRings : public SpuTest {
protected:
    void passthrough() {
        w(kCtrl, 0x8001);
        w(kMainL, 0x4000);
        w(kMainR, 0x4000);
        w(0x1F801DB0, 0x8000);
        w(0x1F801DB2, 0x8000);
    }
    static std::vector<int16_t> ramp(uint32_t n, int start = 1) {
        std::vector<int16_t> f(2 * size_t(n));
        for (uint32_t i = 0; i < n; i++) {
            f[2 * i] = int16_t((start + int(i)) % 30000);
            f[2 * i + 1] = int16_t(-((start + int(i)) % 30000));
        }
        return f;
    }
    static SpuDebugInfo info() {
        SpuDebugInfo d;
        spu_debug_info(&d);
        return d;
    }
};

TEST_F(SpuRings, cd_frames_pass_through_one_per_sample) {
    passthrough();
    std::vector<int16_t> f = ramp(100);
    spu_cd_audio_push(f.data(), 100);
    run(100);
    EXPECT_EQ(pop_all(), f);
}

TEST_F(SpuRings, pop_returns_what_is_there) {
    passthrough();
    std::vector<int16_t> f = ramp(40);
    spu_cd_audio_push(f.data(), 40);
    run(40);
    int16_t buf[200];
    EXPECT_EQ(spu_output_pop(buf, 0), 0u);
    EXPECT_EQ(spu_output_available(), 40u);
    EXPECT_EQ(spu_output_pop(buf, 10), 10u);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(spu_output_pop(buf, 100), 30u);
    EXPECT_EQ(buf[0], 11);
    EXPECT_EQ(spu_output_available(), 0u);
}

TEST_F(SpuRings, drop_and_flush) {
    run(40);
    spu_output_drop(100);
    EXPECT_EQ(spu_output_available(), 0u);
    run(40);
    spu_output_drop(15);
    EXPECT_EQ(spu_output_available(), 25u);
    spu_output_flush();
    EXPECT_EQ(spu_output_available(), 0u);
}

TEST_F(SpuRings, full_output_ring_keeps_the_newest_frames) {
    passthrough();
    std::vector<int16_t> f = ramp(16385);
    spu_cd_audio_push(f.data(), 16385);
    run(16385);
    EXPECT_EQ(spu_output_available(), 16384u);
    EXPECT_EQ(spu_output_overflow_drops(), 1u);
    std::vector<int16_t> o = pop_all();
    EXPECT_EQ(o.front(), 2);
    EXPECT_EQ(o[o.size() - 2], 16385);
}

TEST_F(SpuRings, oversized_cd_push_keeps_the_last_frames) {
    passthrough();
    std::vector<int16_t> f = ramp(352801);
    spu_cd_audio_push(f.data(), 352801);
    EXPECT_EQ(info().cd_frame_count, 352800u);
    EXPECT_EQ(info().cd_overflow_frames, 1u);
    run(1);
    EXPECT_EQ(pop_all()[0], 2);
}

TEST_F(SpuRings, push_into_a_nearly_full_ring_drops_the_oldest) {
    passthrough();
    std::vector<int16_t> f = ramp(352795);
    spu_cd_audio_push(f.data(), 352795);
    std::vector<int16_t> g = ramp(10, 20000);
    spu_cd_audio_push(g.data(), 10);
    EXPECT_EQ(info().cd_frame_count, 352800u);
    EXPECT_EQ(info().cd_overflow_frames, 5u);
    EXPECT_EQ(info().cd_push_frames, 352805u);
    run(1);
    EXPECT_EQ(pop_all()[0], 6);
}

TEST_F(SpuRings, empty_push_still_renders_what_is_owed) {
    psx_cycle_count += 768 * 3;
    spu_cd_audio_push(nullptr, 5);
    EXPECT_EQ(info().render_frames, 3u);
    int16_t x[2] = {1, 1};
    psx_cycle_count += 768;
    spu_cd_audio_push(x, 0);
    EXPECT_EQ(info().render_frames, 4u);
    EXPECT_EQ(info().cd_push_frames, 0u);
}

TEST_F(SpuRings, ring_drains_with_cd_audio_disabled) {
    w(kCtrl, 0x8000);
    std::vector<int16_t> f = ramp(1000);
    spu_cd_audio_push(f.data(), 1000);
    run(300);
    EXPECT_EQ(info().cd_frame_count, 700u);
    for (int16_t s : pop_all()) EXPECT_EQ(s, 0);
}

TEST_F(SpuRings, underflow_counts_after_a_push_while_cd_audio_is_enabled) {
    passthrough();
    run(10);
    EXPECT_EQ(info().cd_underflow_frames, 0u);
    std::vector<int16_t> f = ramp(4);
    spu_cd_audio_push(f.data(), 4);
    run(10);
    EXPECT_EQ(info().cd_underflow_frames, 6u);
    w(kCtrl, 0x8000);
    run(10);
    EXPECT_EQ(info().cd_underflow_frames, 6u);
    spu_cd_audio_reset();
    EXPECT_EQ(info().cd_underflow_frames, 0u);
    EXPECT_EQ(info().cd_push_frames, 0u);
}

struct GateLog {
    uint64_t first, count;
    int calls;
    int answer;
};
GateLog g_gate;
int gate(uint64_t first, uint64_t count) {
    g_gate.first = first;
    g_gate.count = count;
    g_gate.calls++;
    return g_gate.answer;
}

TEST_F(SpuRings, the_gate_suppresses_output_but_not_rendering) {
    g_gate = GateLog{0, 0, 0, 1};
    spu_set_output_gate(gate);
    w(kCtrl, 0x8000);
    uint64_t start = psx_cycle_count;
    run(300);
    EXPECT_EQ(g_gate.calls, 1);
    EXPECT_EQ(g_gate.first, start);
    EXPECT_EQ(g_gate.count, 300u);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(info().render_frames, 300u);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.capture_pos, 600u & 0x3FF);
    g_gate.answer = 0;
    run(5);
    EXPECT_EQ(spu_output_available(), 5u);
}

TEST_F(SpuRings, capture_buffers_take_raw_cd_audio_and_voices_1_and_3) {
    w(kCtrl, 0x8000);  // CD audio not enabled: still captured raw
    memset(spu_get_ram_ptr(), 0xFF, 0x1000);
    int16_t f[4] = {1234, -4321, 77, 88};
    spu_cd_audio_push(f, 2);
    run(3);
    EXPECT_EQ(ram16(0x000), 1234);
    EXPECT_EQ(ram16(0x400), -4321);
    EXPECT_EQ(ram16(0x002), 77);
    EXPECT_EQ(ram16(0x402), 88);
    EXPECT_EQ(ram16(0x004), 0);
    for (uint32_t a : {0x800u, 0x802u, 0x804u, 0xC00u, 0xC04u}) EXPECT_EQ(ram16(a), 0) << a;  // voices off
    EXPECT_EQ(ram16(0x006), -1);  // not yet written
}

TEST_F(SpuRings, capture_position_and_status_bit_11) {
    w(kCtrl, 0x8000);
    run(255);
    EXPECT_EQ(r(kStat) & 0x800, 0);
    run(1);
    EXPECT_EQ(r(kStat) & 0x800, 0x800);
    run(256);
    EXPECT_EQ(r(kStat) & 0x800, 0);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.capture_pos, 0u);
}

TEST_F(SpuRings, peak_and_nonzero_counters) {
    passthrough();
    int16_t f[6] = {0, 0, 100, -300, -32768, 5};
    spu_cd_audio_push(f, 3);
    run(3);
    SpuDebugInfo d = info();
    EXPECT_EQ(d.nonzero_frames, 2u);
    EXPECT_EQ(d.last_peak, 32767u);  // -32768 comes out as -32767 (clamped mix)
    EXPECT_EQ(d.peak, 32767u);
}

}  // namespace
