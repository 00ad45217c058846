// Small guest scenes measured on the software renderer: guest code in the
// RAM interpreter projects a quad with the GTE, stores its corners with SWC2
// into a packet and sends it by GPU DMA.
// - A receding floor with vertical stripes: with perspective texturing every
//   stripe boundary stays a straight line; without, it bends at the diagonal.
// - A camera-facing quad drifting a quarter pixel per frame: at scale 2 with
//   geometry correction its left edge moves at most one column a frame and
//   reaches odd columns; without, it only jumps by two.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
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

constexpr uint32_t kCode = 0x80020000u, kPacket = 0x80040000u;
constexpr uint32_t S0 = 16, S1 = 17, T7 = 15;

struct Vec3 {
    int16_t x, y, z;
};

void li(std::vector<uint32_t>& c, uint32_t rt, uint32_t v) {
    c.push_back(I(0x0F, 0, rt, v >> 16));
    c.push_back(I(0x0D, rt, rt, v & 0xFFFF));
}

// Projects the four corners and stores each SXY with SWC2 at the packet
// offsets given (bytes from the list header), then sends the list by DMA.
std::vector<uint32_t> quad_program(const std::array<Vec3, 4>& p, uint32_t h, int32_t ofx, int32_t ofy,
                                   const std::array<uint32_t, 4>& offsets) {
    std::vector<uint32_t> c;
    li(c, T0, 0x1000);
    c.push_back(CTC2(T0, 0));
    c.push_back(CTC2(0, 1));
    c.push_back(CTC2(T0, 2));
    c.push_back(CTC2(0, 3));
    c.push_back(CTC2(T0, 4));
    c.push_back(CTC2(0, 5));
    c.push_back(CTC2(0, 6));
    c.push_back(CTC2(0, 7));
    li(c, T1, h);
    c.push_back(CTC2(T1, 26));
    li(c, T2, static_cast<uint32_t>(ofx));
    c.push_back(CTC2(T2, 24));
    li(c, T2, static_cast<uint32_t>(ofy));
    c.push_back(CTC2(T2, 25));
    auto vertex = [&](int reg, const Vec3& v) {
        li(c, T3, xy(v.x, v.y));
        c.push_back(MTC2(T3, 2 * reg));
        li(c, T3, static_cast<uint16_t>(v.z));
        c.push_back(MTC2(T3, 2 * reg + 1));
    };
    c.push_back(I(0x0F, 0, S0, kPacket >> 16));
    vertex(0, p[0]);
    vertex(1, p[1]);
    vertex(2, p[2]);
    c.push_back(0);
    c.push_back(0x4A280030u);  // RTPT
    c.push_back(I(0x3A, S0, 12, offsets[0]));
    c.push_back(I(0x3A, S0, 13, offsets[1]));
    c.push_back(I(0x3A, S0, 14, offsets[2]));
    vertex(0, p[3]);
    c.push_back(0);
    c.push_back(0x4A180001u);  // RTPS
    c.push_back(I(0x3A, S0, 14, offsets[3]));
    c.push_back(I(0x0F, 0, S1, 0x1F80));
    li(c, T7, 0x04000002u);
    c.push_back(I(0x2B, S1, T7, 0x1814));
    c.push_back(I(0x0D, 0, T7, 0x0800));
    c.push_back(I(0x2B, S1, T7, 0x10F0));
    c.push_back(I(0x0F, 0, T7, (kPacket & 0x1FFFFFFFu) >> 16));
    c.push_back(I(0x2B, S1, T7, 0x10A0));
    c.push_back(I(0x2B, S1, 0, 0x10A4));
    li(c, T7, 0x01000401u);
    c.push_back(I(0x2B, S1, T7, 0x10A8));
    c.push_back(0);
    c.push_back(0);  // end
    return c;
}

class PgxpScene : public ::testing::Test {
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
        gpu_texture_correction_set(0);
        pgxp_set_position_fallback(1);
        gr_set_scale(1);
        test_machine_release();
    }
    // The packet's fixed words go in from the host; the guest adds the corners.
    void draw(const std::vector<uint32_t>& packet, const std::vector<uint32_t>& code) {
        interp_poke(kPacket, (static_cast<uint32_t>(packet.size()) << 24) | 0xFFFFFFu);
        for (size_t i = 0; i < packet.size(); ++i) interp_poke(kPacket + 4 + 4 * uint32_t(i), packet[i]);
        interp_place(kCode, code);
        const uint32_t end = kCode + 4 * static_cast<uint32_t>(code.size() - 1);
        cpu.cop0[12] |= 0x40000000u;
        cpu.pc = kCode;
        for (int n = 0; cpu.pc && cpu.pc != end && n < 1000; ++n)
            if (!dirty_ram_dispatch(&cpu, cpu.pc, end)) break;
        ASSERT_EQ(cpu.pc, end);
        for (int k = 0; k < 100 && dma_gpu_linked_list_active(); ++k) dma_advance(1000);
        ASSERT_EQ(dma_gpu_linked_list_active(), 0);
    }
};

// Vertical stripes 8 texels wide in a 64 x 64 direct-colour texture at x 640.
constexpr uint16_t kStripeA = 0x801F, kStripeB = 0xFC00;
void upload_stripes() {
    std::vector<uint16_t> px(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) px[y * 64 + x] = ((x >> 3) & 1) ? kStripeB : kStripeA;
    gp0::Stream().upload(640, 0, 64, 64, px).send();
}

// Largest distance of one stripe boundary from its best straight line, over
// the rows where every boundary is seen (less two at either end); -1 when
// the floor is not found.
double worst_boundary_bend() {
    const uint16_t* v = gpu_get_vram();
    std::vector<std::vector<std::pair<double, double>>> bounds(7);
    for (int y = 0; y < 512; ++y) {
        std::vector<int> at;
        uint16_t prev = v[y * 1024];
        for (int x = 1; x < 512; ++x) {  // the texture itself lies at x 640
            const uint16_t c = v[y * 1024 + x];
            const uint16_t a = prev & 0x7FFFu, b = c & 0x7FFFu;
            if ((a == (kStripeA & 0x7FFFu) && b == (kStripeB & 0x7FFFu)) ||
                (a == (kStripeB & 0x7FFFu) && b == (kStripeA & 0x7FFFu)))
                at.push_back(x);
            prev = c;
        }
        if (at.size() != 7) continue;
        for (int k = 0; k < 7; ++k) bounds[k].push_back({double(y), double(at[k])});
    }
    double worst = -1;
    for (auto& pts : bounds) {
        if (pts.size() < 20) return -1;
        // The floor's first and last rows are cut by its edges.
        pts.erase(pts.begin(), pts.begin() + 2);
        pts.resize(pts.size() - 2);
        double sy = 0, sx = 0, syy = 0, syx = 0;
        for (const auto& [y, x] : pts) {
            sy += y;
            sx += x;
            syy += y * y;
            syx += y * x;
        }
        const double n = double(pts.size());
        const double b = (n * syx - sy * sx) / (n * syy - sy * sy), a = (sx - b * sy) / n;
        (void)a;
        // The best line in the max sense: its slope near the least-squares
        // one, its offset halfway between the extreme residuals.
        double best = 1e9;
        for (int k = -200; k <= 200; ++k) {
            const double slope = b + k * 0.0005;
            double lo = 1e9, hi = -1e9;
            for (const auto& [y, x] : pts) {
                lo = std::min(lo, x - slope * y);
                hi = std::max(hi, x - slope * y);
            }
            best = std::min(best, (hi - lo) / 2);
        }
        worst = std::max(worst, best);
    }
    return worst;
}

TEST_F(PgxpScene, receding_floor_keeps_its_stripes_straight_with_perspective) {
    upload_stripes();
    // A 400-wide rectangle 150 below the eye, from z 2000 to z 300.
    const std::array<Vec3, 4> floor = {{{-200, 150, 2000}, {200, 150, 2000}, {-200, 150, 300}, {200, 150, 300}}};
    const uint16_t page = 0x10A;  // x 640, 15-bit
    const std::vector<uint32_t> packet = {0x2D808080u, 0, 0x00000000u, 0, (uint32_t(page) << 16) | 63u,
                                          0,           63u << 8,       0, (63u << 8) | 63u};
    const std::array<uint32_t, 4> at = {8, 16, 24, 32};
    const std::vector<uint32_t> code = quad_program(floor, 200, 160 << 16, 60 << 16, at);
    struct Case {
        bool perspective;
        double lo, hi;  // the worst bend must lie in [lo, hi]
    };
    for (const Case& c : {Case{true, 0.0, 1.0}, Case{false, 4.0, 1e9}}) {
        SCOPED_TRACE(c.perspective ? "perspective" : "affine");
        gte_geometry_correction_set(1);
        gpu_texture_correction_set(c.perspective);
        gp0::Stream().fill(0, 0, 0, 512, 256).send();
        const int hits = gpu_texture_correction_hits();
        draw(packet, code);
        EXPECT_EQ(gpu_texture_correction_hits(), hits + (c.perspective ? 2 : 0));
        const double bend = worst_boundary_bend();
        EXPECT_GE(bend, c.lo);
        EXPECT_LE(bend, c.hi);
    }
}

// Left edge of the flat quad in the middle row of the 2x target.
int left_edge_2x(int row) {
    std::vector<uint32_t> out(512 * 256);
    gr_render_display_hires(out.data(), 512 * 4, 0, 0, 256, 128);
    for (int x = 0; x < 512; ++x)
        if ((out[size_t(row) * 512 + x] & 0xFFFFFF) != 0) return x;
    return -1;
}

TEST_F(PgxpScene, quarter_pixel_drift_moves_the_edge_smoothly_at_scale_two) {
    gr_set_scale(2);
    // A truncated coordinate lies up to a whole pixel above its integer: the
    // start-up tolerance of half a pixel would send every fraction above .5
    // back to the integer position, so this measures without it.
    pgxp_set_tolerance(-1.0f);
    const std::array<Vec3, 4> quad = {{{-20, -20, 1000}, {20, -20, 1000}, {-20, 20, 1000}, {20, 20, 1000}}};
    const std::vector<uint32_t> packet = {0x28FFFFFFu, 0, 0, 0, 0};
    const std::array<uint32_t, 4> at = {8, 12, 16, 20};
    for (bool corrected : {true, false}) {
        SCOPED_TRACE(corrected ? "geometry correction" : "integer vertices");
        gte_geometry_correction_set(corrected);
        std::vector<int> edge;
        for (int f = 0; f < 12; ++f) {
            gp0::Stream().fill(0, 0, 0, 256, 128).send();
            draw(packet, quad_program(quad, 1000, (60 << 16) + f * 0x4000, 60 << 16, at));
            edge.push_back(left_edge_2x(120));
        }
        bool odd = false;
        for (size_t f = 0; f < edge.size(); ++f) {
            SCOPED_TRACE(f);
            ASSERT_GE(edge[f], 0);
            if (edge[f] & 1) odd = true;
            if (f == 0) continue;
            const int step = edge[f] - edge[f - 1];
            if (corrected) {
                EXPECT_GE(step, 0);
                EXPECT_LE(step, 1);
            } else {
                EXPECT_TRUE(step == 0 || step == 2) << step;
            }
        }
        EXPECT_EQ(odd, corrected);
        EXPECT_EQ(edge.back() - edge.front(), corrected ? 6 : 4) << "11 quarter pixels: 5.5 columns at scale 2";
    }
}

}  // namespace
