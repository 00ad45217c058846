// A guest routine in the RAM interpreter builds a triangle the way titles
// do: RTPT of three vertices, SXY0 and SXY1 moved out with MFC2 (the first
// with a flag bit ORed in above the GPU's 11 bits), stored with SW, SXY2
// stored with SWC2, all into a packet of a display list the guest sends by
// GPU DMA. The GPU's triangle setup must see the GTE's exact 16.16 values.
#include <gtest/gtest.h>

#include <vector>

#include "pgxp_test_util.h"
#include "runtime/core/dma.h"
#include "runtime/core/gte_precision.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/pgxp.h"
#include "support/gp0_stream.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"

using namespace pgxpt;

namespace {

constexpr uint32_t kCode = 0x80020000u;
constexpr uint32_t kPacket = 0x80040000u;
constexpr uint32_t S0 = 16, S1 = 17, T4 = 12, T5 = 13, T6 = 14, T7 = 15;

uint32_t LUI(uint32_t rt, uint32_t imm) {
    return I(0x0F, 0, rt, imm);
}
uint32_t ORI(uint32_t rt, uint32_t rs, uint32_t imm) {
    return I(0x0D, rs, rt, imm);
}
uint32_t SW(uint32_t rt, uint32_t base, uint32_t off) {
    return I(0x2B, base, rt, off);
}
uint32_t SWC2(uint32_t rt, uint32_t base, uint32_t off) {
    return I(0x3A, base, rt, off);
}
void li(std::vector<uint32_t>& c, uint32_t rt, uint32_t v) {
    c.push_back(LUI(rt, v >> 16));
    c.push_back(ORI(rt, rt, v & 0xFFFF));
}

std::vector<uint32_t> program() {
    std::vector<uint32_t> c;
    // Identity rotation, TR = (0, 0, 1000), H = 1000 (factor exactly 1),
    // offsets (160.5, 120.25).
    li(c, T0, 0x1000);
    c.push_back(CTC2(T0, 0));
    c.push_back(CTC2(0, 1));
    c.push_back(CTC2(T0, 2));
    c.push_back(CTC2(0, 3));
    c.push_back(CTC2(T0, 4));
    c.push_back(CTC2(0, 5));
    c.push_back(CTC2(0, 6));
    c.push_back(I(0x09, 0, T1, 1000));
    c.push_back(CTC2(T1, 7));
    c.push_back(CTC2(T1, 26));
    li(c, T2, (160u << 16) | 0x8000u);
    c.push_back(CTC2(T2, 24));
    li(c, T2, (120u << 16) | 0x4000u);
    c.push_back(CTC2(T2, 25));
    // V0 (10, 20), V1 (-30, 5), V2 (7, -8).
    li(c, T3, xy(10, 20));
    c.push_back(MTC2(T3, 0));
    c.push_back(MTC2(0, 1));
    li(c, T3, xy(-30, 5));
    c.push_back(MTC2(T3, 2));
    c.push_back(MTC2(0, 3));
    li(c, T3, xy(7, -8));
    c.push_back(MTC2(T3, 4));
    c.push_back(MTC2(0, 5));
    c.push_back(0);
    c.push_back(0x4A280030u);  // RTPT, sf
    c.push_back(0);
    c.push_back(MFC2(T4, 12));
    c.push_back(MFC2(T5, 13));
    c.push_back(0);
    c.push_back(ORI(T4, T4, 0x0800));  // a flag bit above the 11 the GPU reads
    // The display list: one node of 4 words, then the end marker.
    c.push_back(LUI(S0, kPacket >> 16));
    li(c, T6, 0x04FFFFFFu);
    c.push_back(SW(T6, S0, 0));
    li(c, T6, 0x20FFFFFFu);
    c.push_back(SW(T6, S0, 4));
    c.push_back(SW(T4, S0, 8));
    c.push_back(SW(T5, S0, 12));
    c.push_back(SWC2(14, S0, 16));
    // GPU DMA: direction CPU to GPU, channel 2 enabled, linked list.
    c.push_back(LUI(S1, 0x1F80));
    li(c, T7, 0x04000002u);
    c.push_back(SW(T7, S1, 0x1814));
    c.push_back(ORI(T7, 0, 0x0800));
    c.push_back(SW(T7, S1, 0x10F0));
    c.push_back(LUI(T7, (kPacket & 0x1FFFFFFFu) >> 16));
    c.push_back(SW(T7, S1, 0x10A0));
    c.push_back(SW(0, S1, 0x10A4));
    li(c, T7, 0x01000401u);
    c.push_back(SW(T7, S1, 0x10A8));
    c.push_back(0);
    c.push_back(0);  // end
    return c;
}

class PgxpGuestProgram : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        interp_boot(&cpu);
        gr_set_backend(0);
        gpu_set_vblank_callback(nullptr);
        gpu_init();
        gp0::Stream().full_draw_area().send();
        dma_init();
        pgxp_set_position_fallback(0);
        pgxp_set_tolerance(0.5f);
    }
    void TearDown() override {
        gte_geometry_correction_set(0);
        pgxp_set_position_fallback(1);
        test_machine_release();
    }
    void run() {
        const std::vector<uint32_t> code = program();
        interp_place(kCode, code);
        const uint32_t end = kCode + 4 * static_cast<uint32_t>(code.size() - 1);
        cpu.cop0[12] |= 0x40000000u;  // COP2 usable
        cpu.pc = kCode;
        for (int n = 0; cpu.pc && cpu.pc != end && n < 1000; ++n)
            if (!dirty_ram_dispatch(&cpu, cpu.pc, end)) break;
        ASSERT_EQ(cpu.pc, end);
        ASSERT_EQ(interp_peek(kPacket), 0x04FFFFFFu);
        // The list is walked on the guest clock.
        for (int k = 0; k < 100 && dma_gpu_linked_list_active(); ++k) dma_advance(1000);
        EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    }
};

TEST_F(PgxpGuestProgram, triangle_setup_sees_the_gte_sub_pixel_positions) {
    gte_geometry_correction_set(1);
    ASSERT_EQ(pgxp_active(), 1);
    const uint64_t seq = pgxp_tri_ring(nullptr, nullptr);
    const uint64_t hits = stat(PGXP_STAT_DATAFLOW_HIT);
    run();
    ASSERT_EQ(pgxp_tri_ring(nullptr, nullptr), seq + 1) << "the DMA delivered one triangle";
    void* ring = nullptr;
    uint32_t cap = 0;
    pgxp_tri_ring(&ring, &cap);
    const PGXPTriangleRecord& r = static_cast<const PGXPTriangleRecord*>(ring)[seq & (cap - 1)];
    EXPECT_EQ(r.source_address & 0x1FFFFFu, (kPacket & 0x1FFFFFu) + 4);
    const int32_t want_x[3] = {(170 << 16) + 0x8000, (130 << 16) + 0x8000, (167 << 16) + 0x8000};
    const int32_t want_y[3] = {(140 << 16) + 0x4000, (125 << 16) + 0x4000, (112 << 16) + 0x4000};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.found[i], 1);
        EXPECT_EQ(r.px[i], want_x[i]);
        EXPECT_EQ(r.py[i], want_y[i]);
        EXPECT_EQ(r.depth[i], 1000);
    }
    EXPECT_EQ(r.word[0] & 0xFFFFu, 0x08AAu) << "the flag bit reached the packet";
    EXPECT_EQ(stat(PGXP_STAT_DATAFLOW_HIT), hits + 3);
    EXPECT_NE(gpu_get_vram()[126 * 1024 + 156], 0) << "and the triangle was drawn";
}

TEST_F(PgxpGuestProgram, without_precision_nothing_is_tracked) {
    gte_geometry_correction_set(0);
    ASSERT_EQ(pgxp_active(), 0);
    const uint64_t seq = pgxp_tri_ring(nullptr, nullptr);
    run();
    EXPECT_EQ(pgxp_tri_ring(nullptr, nullptr), seq);
    EXPECT_NE(gpu_get_vram()[126 * 1024 + 156], 0);
}

}  // namespace
