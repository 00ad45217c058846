// Output ring producer/consumer, the CD-audio input ring and the output gate.
// CD volume -32768 with main volume -32768 passes a CD frame through unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "runtime/devices/spu_internal.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

// Feeds numbered frames into the CD-audio ring, renders them and compares what comes out of the
// output ring, so a lost, repeated or misplaced frame shows up as a wrong value. A push first
// renders the samples already owed and then stores its frames; each rendered sample takes one
// frame from the CD ring and appends one to the output ring unless the gate suppresses it. Both
// rings drop their oldest frames when full and count the loss. Most cases call passthrough()
// before pushing, since otherwise the CD audio is not heard. The last case writes the ring
// positions in the shared SPU state directly to reach the wrap points.
class SpuRings : public SpuTest {
protected:
    void passthrough() {
        w(kCtrl, 0x8001);
        // 0x4000 is the fixed volume for -32768. The two negative gains cancel to exactly 1, which
        // a positive volume cannot reach: 0x3FFF gives only 32766 of 32768.
        w(kMainL, 0x4000);
        w(kMainR, 0x4000);
        w(0x1F801DB0, 0x8000);
        w(0x1F801DB2, 0x8000);
    }
    static std::vector<int16_t> ramp(uint32_t n, int start = 1) {
        std::vector<int16_t> f(2 * size_t(n));
        for (uint32_t i = 0; i < n; i++) {
            // The left sample numbers the frame and the right one is its negative, so swapped
            // channels show. The remainder by 30000 keeps both within 16 bits.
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
    // Asking for no frames takes none away.
    EXPECT_EQ(spu_output_pop(buf, 0), 0u);
    EXPECT_EQ(spu_output_available(), 40u);
    EXPECT_EQ(spu_output_pop(buf, 10), 10u);
    EXPECT_EQ(buf[0], 1);
    // A request beyond the fill level gives what is left, 40 - 10 = 30.
    EXPECT_EQ(spu_output_pop(buf, 100), 30u);
    EXPECT_EQ(buf[0], 11);
    EXPECT_EQ(spu_output_available(), 0u);
}

TEST_F(SpuRings, drop_and_flush) {
    run(40);
    // Dropping more than is there just empties the ring.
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
    // Nothing is popped on the way, so frame 16385 pushes out frame 1 and the ring holds 2 to
    // 16385.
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
    // The ring holds 352800 frames. One too many costs the first frame, so the next sample plays
    // value 2.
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
    // 352795 + 10 is 5 over the capacity, so values 1 to 5 go and 6 plays next. The push counter
    // includes the dropped frames.
    EXPECT_EQ(info().cd_overflow_frames, 5u);
    EXPECT_EQ(info().cd_push_frames, 352805u);
    run(1);
    EXPECT_EQ(pop_all()[0], 6);
}

TEST_F(SpuRings, empty_push_still_renders_what_is_owed) {
    psx_cycle_count += 768 * 3;
    // A null pointer and a zero count both make an empty push, which adds no frames but still
    // catches up with the clock.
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
    // Frames are used up at one per sample even while the CD bit in the control register is clear:
    // 1000 - 300.
    EXPECT_EQ(info().cd_frame_count, 700u);
    for (int16_t s : pop_all()) EXPECT_EQ(s, 0);
}

TEST_F(SpuRings, underflow_counts_after_a_push_while_cd_audio_is_enabled) {
    passthrough();
    run(10);
    // An empty ring is no underflow until something has been pushed.
    EXPECT_EQ(info().cd_underflow_frames, 0u);
    std::vector<int16_t> f = ramp(4);
    spu_cd_audio_push(f.data(), 4);
    run(10);
    // Four frames feed ten samples, so six come up short. With CD audio off the count stands
    // still.
    EXPECT_EQ(info().cd_underflow_frames, 6u);
    w(kCtrl, 0x8000);
    run(10);
    EXPECT_EQ(info().cd_underflow_frames, 6u);
    spu_cd_audio_reset();
    EXPECT_EQ(info().cd_underflow_frames, 0u);
    EXPECT_EQ(info().cd_push_frames, 0u);
}

// Records the arguments of the last gate call and how often it came; a nonzero answer suppresses
// output.
struct GateLog {
    uint64_t first, count;
    int calls;
    int answer;
};
// The gate callback has no context argument, so its log has to be global.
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
    // The whole run reaches the gate as one batch, described by the cycle count at its start and
    // its number of samples.
    EXPECT_EQ(g_gate.calls, 1);
    EXPECT_EQ(g_gate.first, start);
    EXPECT_EQ(g_gate.count, 300u);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(info().render_frames, 300u);
    SpuGlobalState g;
    spu_get_global_state(&g);
    // Capture goes on behind a closed gate: 300 samples of 2 bytes put the position at 600 in the
    // 1024-byte buffers.
    EXPECT_EQ(g.capture_pos, 600u & 0x3FF);
    g_gate.answer = 0;
    run(5);
    EXPECT_EQ(spu_output_available(), 5u);
}

TEST_F(SpuRings, capture_buffers_take_raw_cd_audio_and_voices_1_and_3) {
    w(kCtrl, 0x8000);  // CD audio not enabled: still captured raw
    // Filling with 0xFF makes a stored zero differ from a halfword that was never written, which
    // reads as -1.
    memset(spu_get_ram_ptr(), 0xFF, 0x1000);
    int16_t f[4] = {1234, -4321, 77, 88};
    spu_cd_audio_push(f, 2);
    run(3);
    EXPECT_EQ(ram16(0x000), 1234);
    EXPECT_EQ(ram16(0x400), -4321);
    EXPECT_EQ(ram16(0x002), 77);
    EXPECT_EQ(ram16(0x402), 88);
    // The third sample finds the CD ring empty and captures 0.
    EXPECT_EQ(ram16(0x004), 0);
    for (uint32_t a : {0x800u, 0x802u, 0x804u, 0xC00u, 0xC04u}) EXPECT_EQ(ram16(a), 0) << a;  // voices off
    EXPECT_EQ(ram16(0x006), -1);  // not yet written
}

TEST_F(SpuRings, capture_position_and_status_bit_11) {
    w(kCtrl, 0x8000);
    run(255);
    EXPECT_EQ(r(kStat) & 0x800, 0);
    // Bit 11 tells which half of the 1024-byte capture buffer is being written: 256 samples of 2
    // bytes reach the second half, 512 wrap to the first.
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
    // The CD volume turns -32768 into 32768, clamped to 32767, and the main volume then gives
    // -32767. The first frame is silent, so two count as nonzero.
    int16_t f[6] = {0, 0, 100, -300, -32768, 5};
    spu_cd_audio_push(f, 3);
    run(3);
    SpuDebugInfo d = info();
    EXPECT_EQ(d.nonzero_frames, 2u);
    EXPECT_EQ(d.last_peak, 32767u);  // -32768 comes out as -32767 (clamped mix)
    EXPECT_EQ(d.peak, 32767u);
}

// The output ring and the CD ring against a frame-at-a-time model, with the
// write position near the end of the ring so runs wrap, and appends larger
// than the ring.
TEST_F(SpuRings, ring_writes_wrap_like_one_frame_at_a_time) {
    using spu_internal::st;
    // For the output ring, head is the slot of the oldest frame; for the CD ring it is the write
    // position.
    struct Case {
        uint32_t head, count, n;
    };
    // With head 16380 and count 2, ten frames go to slots 16382, 16383 and 0 to 7. The last two
    // rows but one and the final row cover appends as long as the ring or longer.
    const Case out_cases[] = {{0, 0, 5}, {16380, 2, 10}, {16383, 16384, 3}, {5, 16000, 1000},
                              {9000, 100, 20000}, {16383, 0, 16384}, {0, 16384, 40000}};
    for (const Case& c : out_cases) {
        SCOPED_TRACE(testing::Message() << "out head " << c.head << " count " << c.count << " n " << c.n);
        // Every slot gets its own negative mark, so a write to a slot that should stay untouched
        // is seen.
        for (uint32_t i = 0; i < SPU_OUT_FRAMES; i++) st.out[i][0] = st.out[i][1] = int16_t(-1 - int(i));
        st.out_head = c.head;
        st.out_count = c.count;
        // Starting at 7 shows that drops are added to the counter, not stored over it.
        st.out_drops = 7;
        auto model = std::make_unique<int16_t[]>(2 * SPU_OUT_FRAMES);
        memcpy(model.get(), st.out, sizeof st.out);
        uint32_t head = c.head, count = c.count;
        uint64_t drops = 7;
        std::vector<int16_t> f = ramp(c.n);
        for (uint32_t i = 0; i < c.n; i++) {
            uint32_t slot;
            if (count < SPU_OUT_FRAMES) {
                slot = (head + count++) & (SPU_OUT_FRAMES - 1);
            } else {
                // A full ring gives up its oldest frame first and the new one takes that slot:
                // head 16383 moves to 0 and the frame goes to 16383.
                head = (head + 1) & (SPU_OUT_FRAMES - 1);
                slot = (head + SPU_OUT_FRAMES - 1) & (SPU_OUT_FRAMES - 1);
                drops++;
            }
            model[2 * slot] = f[2 * i];
            model[2 * slot + 1] = f[2 * i + 1];
        }
        spu_internal::output_append(reinterpret_cast<const int16_t(*)[2]>(f.data()), c.n);
        EXPECT_EQ(memcmp(model.get(), st.out, sizeof st.out), 0);
        EXPECT_EQ(st.out_head, head);
        EXPECT_EQ(st.out_count, count);
        EXPECT_EQ(st.out_drops, drops);
        // Popping in two pieces gives the ring in order.
        std::vector<int16_t> got(2 * size_t(count));
        const uint32_t a = spu_output_pop(got.data(), count / 3);
        // Asks for more than remains and relies on pop stopping at the fill level, which leaves
        // exactly count - a frames for the rest of the buffer.
        const uint32_t b = spu_output_pop(got.data() + 2 * size_t(a), count);
        ASSERT_EQ(a + b, count);
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t slot = (head + i) & (SPU_OUT_FRAMES - 1);
            ASSERT_EQ(got[2 * i], model[2 * slot]) << i;
            ASSERT_EQ(got[2 * i + 1], model[2 * slot + 1]) << i;
        }
    }
    // No row pushes more than the ring holds, so every pushed frame must still be in its slot
    // afterwards, even where older ones were dropped.
    const Case cd_cases[] = {{0, 0, 10}, {SPU_CD_RING_FRAMES - 3, 0, 10}, {SPU_CD_RING_FRAMES - 1, 5, 1},
                             {100, SPU_CD_RING_FRAMES - 4, 9}, {SPU_CD_RING_FRAMES - 2, 0, SPU_CD_RING_FRAMES}};
    for (const Case& c : cd_cases) {
        SCOPED_TRACE(testing::Message() << "cd write " << c.head << " count " << c.count << " n " << c.n);
        spu_cd_audio_reset();
        st.cd_write_pos = c.head;
        // The ring size is added before subtracting so the unsigned value cannot go below zero.
        // For head 100 and a fill of 4 below capacity the read position is 104.
        st.cd_read_pos = (c.head + SPU_CD_RING_FRAMES - c.count) % SPU_CD_RING_FRAMES;
        st.cd_frame_count = c.count;
        std::vector<int16_t> f = ramp(c.n, 3);
        spu_cd_audio_push(f.data(), int(c.n));
        EXPECT_EQ(st.cd_write_pos, uint32_t((uint64_t(c.head) + c.n) % SPU_CD_RING_FRAMES));
        for (uint32_t i = 0; i < c.n; i++) {
            const uint32_t slot = uint32_t((uint64_t(c.head) + i) % SPU_CD_RING_FRAMES);
            ASSERT_EQ(st.cd_ring[slot][0], f[2 * i]) << i;
            ASSERT_EQ(st.cd_ring[slot][1], f[2 * i + 1]) << i;
        }
    }
}

}  // namespace
