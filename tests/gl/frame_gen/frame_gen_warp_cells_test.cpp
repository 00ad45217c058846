// The reprojection warp's cells, built from a cell map without GL: every
// pixel cell that warps is drawn exactly once, nothing else is drawn, each
// cell keeps the corner order whose last corner carries the flat verdict,
// and runs of warping pixels or smooth blocks become few large cells.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "render/gl/frame_gen_gl.h"

namespace {

// Checks the index list that glr::rp_warp_cells builds from a block map by drawing it back in
// software. Map holds the input and works out independently which pixel cells should warp; build
// turns the indices into a count of draws per pixel cell, or a fault text if a cell is malformed.
// expect_exact_cover compares the two, so gaps, overlaps and stray cells show up alike. The tests
// then check cell counts on hand-made maps and coverage on pseudo-random ones.
constexpr int kBlock = 4;

struct Map {
    int w, h, cw, ch;
    std::vector<uint8_t> texels;  // kind, mask low, mask high, unused
    // Block counts round up so that a cut edge still gets a block: 37 x 23 pixels make 10 x 6
    // blocks.
    Map(int w_, int h_) : w(w_), h(h_), cw((w_ + kBlock - 1) / kBlock), ch((h_ + kBlock - 1) / kBlock) {
        texels.assign(size_t(cw) * size_t(ch) * 4, 0);
    }
    // Kind 0 warps nothing, 1 the whole block, 2 the pixel cells named in the mask. Bit 4 * y + x
    // stands for pixel (x, y) of the block, so 0x1000, bit 12, is the first pixel of the bottom
    // row.
    void set(int bx, int by, int kind, unsigned mask = 0) {
        uint8_t* t = &texels[(size_t(by) * size_t(cw) + size_t(bx)) * 4];
        t[0] = uint8_t(kind);
        t[1] = uint8_t(mask & 255);
        t[2] = uint8_t(mask >> 8);
    }
    // The pixel cells that warp, as the map says: all of a smooth block,
    // the masked ones of a mixed block that lie inside the picture.
    std::vector<int> expected() const {
        std::vector<int> e(size_t(w) * size_t(h), 0);
        for (int by = 0; by < ch; ++by)
            for (int bx = 0; bx < cw; ++bx) {
                const uint8_t* t = &texels[(size_t(by) * size_t(cw) + size_t(bx)) * 4];
                // The mask is ignored unless the kind is 2, so a smooth block may carry any mask
                // bytes.
                const unsigned mask = t[0] == 1 ? 0xFFFFu : t[0] == 2 ? (t[1] | unsigned(t[2]) << 8) : 0u;
                for (int y = 0; y < kBlock; ++y)
                    for (int x = 0; x < kBlock; ++x)
                        if (mask >> (kBlock * y + x) & 1u && bx * kBlock + x < w && by * kBlock + y < h)
                            e[size_t(by * kBlock + y) * size_t(w) + size_t(bx * kBlock + x)] = 1;
            }
        return e;
    }
};

// The smooth cells come first in the index list, so smooth is also the index of the first
// pixel-sized cell. The other fields are incomplete when fault is set.
struct Built {
    std::vector<int> covered;  // pixel cells, times drawn
    int smooth = 0, cells = 0;
    std::string fault;
};

// Draws the cells back onto the pixel-cell grid.
Built build(const Map& m) {
    Built b;
    std::vector<uint32_t> idx;
    std::vector<uint8_t> used;
    b.smooth = glr::rp_warp_cells(m.texels.data(), m.cw, m.ch, m.w, m.h, &idx, &used);
    b.covered.assign(size_t(m.w) * size_t(m.h), 0);
    // Two triangles of three corners make a cell; a remainder would shift the reading of the cells
    // below.
    if (idx.size() % 6) {
        b.fault = "index count not a multiple of six";
        return b;
    }
    b.cells = int(idx.size() / 6);
    for (int c = 0; c < b.cells; ++c) {
        const uint32_t* v = &idx[size_t(c) * 6];
        const bool smooth = c < b.smooth;
        // Indices number grid corners, one more per row than there are cells. Smooth cells use the
        // block grid and the rest the pixel grid, so the same index means different places in the
        // two groups.
        const uint32_t row = smooth ? uint32_t(m.cw + 1) : uint32_t(m.w + 1);
        const uint32_t p = v[0], kx = v[1] - v[0], ky = (v[2] - v[0]) / row;
        // Top-left, top-right, bottom-left, then top-right, bottom-right, bottom-left. Both
        // triangles end on the bottom-left corner, so a flat value taken from the last corner is
        // the same across the cell. A third index that is not a whole number of rows away is
        // caught here too, because the division above drops the remainder.
        const uint32_t want[6] = {p, p + kx, p + ky * row, p + kx, p + ky * row + kx, p + ky * row};
        for (int i = 0; i < 6; ++i)
            if (v[i] != want[i]) {
                b.fault = "cell " + std::to_string(c) + " has its corners out of order";
                return b;
            }
        const int unit = smooth ? kBlock : 1;
        // A cell with no width or height passes the corner check, as its indices still agree, so
        // it needs its own test.
        if (kx == 0 || ky == 0 || (smooth && kx != ky)) {
            b.fault = "cell " + std::to_string(c) + " is empty or a smooth cell is not square";
            return b;
        }
        // Turns a corner index into pixels: with 5 blocks per row a smooth index of 8 is column 2,
        // row 1, which is pixel (8, 4).
        const int x0 = int(p % row) * unit, y0 = int(p / row) * unit;
        for (int y = y0; y < y0 + int(ky) * unit; ++y)
            for (int x = x0; x < x0 + int(kx) * unit; ++x) {
                // Must come before the count below, which would otherwise land in the next row or
                // past the end of the vector.
                if (x >= m.w || y >= m.h) {
                    b.fault = "cell " + std::to_string(c) + " reaches outside the picture";
                    return b;
                }
                ++b.covered[size_t(y) * size_t(m.w) + size_t(x)];
            }
    }
    return b;
}

// ASSERT_TRUE leaves this function but not the calling test. At most five wrong cells are reported
// one by one, while wrong goes on counting for the total.
void expect_exact_cover(const Map& m, const Built& b) {
    ASSERT_TRUE(b.fault.empty()) << b.fault;
    const std::vector<int> e = m.expected();
    int wrong = 0;
    for (size_t i = 0; i < e.size(); ++i)
        if (b.covered[i] != e[i] && wrong++ < 5)
            ADD_FAILURE() << "pixel cell (" << i % size_t(m.w) << ", " << i / size_t(m.w) << ") drawn "
                          << b.covered[i] << " times, wanted " << e[i];
    EXPECT_EQ(wrong, 0);
}

TEST(FrameGenWarpCells, smooth_runs_become_the_largest_aligned_squares) {
    struct Case {
        const char* name;
        int w, h;
        int smooth_cells;
    } cases[] = {
        {"a picture that warps whole: 16-pixel squares", 320, 240, 20 * 15},
        {"5 x 3 blocks: two squares of 2, then single blocks", 20, 12, 2 + 7},
        {"one block", 4, 4, 1},
    };
    // 320 x 240 gives 20 * 15 = 300 squares of 4 x 4 blocks, so squares grow no further than 16
    // pixels. In 5 x 3 blocks two aligned 2 x 2 squares cover 8 of the 15 blocks and leave 7
    // single ones.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map m(c.w, c.h);
        for (int by = 0; by < m.ch; ++by)
            for (int bx = 0; bx < m.cw; ++bx) m.set(bx, by, 1);
        const Built b = build(m);
        expect_exact_cover(m, b);
        EXPECT_EQ(b.smooth, c.smooth_cells);
        EXPECT_EQ(b.cells, b.smooth);
    }
}

TEST(FrameGenWarpCells, a_mixed_block_draws_runs_of_warping_pixels_as_rectangles) {
    struct Case {
        const char* name;
        unsigned mask;
        int cells;
    } cases[] = {
        {"all sixteen", 0xFFFFu, 1},
        {"top-left quarter and one more", 0x0033u | 0x0400u, 2},
        {"three rows of three over a row of one", 0x0777u | 0x1000u, 2},
        {"an L: a row, then a column under its end", 0x000Fu | 0x8880u, 2},
        {"a checkerboard", 0xA5A5u, 8},
        {"none", 0u, 0},
    };
    // In the L, 0x000F is the top row and 0x8880 holds bits 7, 11 and 15, the last column below
    // it, so two rectangles do. The checkerboard's 8 pixels share no edges and cannot be merged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map m(8, 4);
        m.set(0, 0, 2, c.mask);
        // An empty neighbour, so a run that spills out of the first block is noticed.
        m.set(1, 0, 0);
        const Built b = build(m);
        expect_exact_cover(m, b);
        // Even a full mask stays among the pixel-sized cells, because the kind decides the group,
        // not the mask.
        EXPECT_EQ(b.smooth, 0);
        EXPECT_EQ(b.cells, c.cells);
    }
}

// Maps as the cell pass makes them: blocks the picture's edge cuts are
// mixed, and their mask may name pixel cells past the edge.
TEST(FrameGenWarpCells, random_maps_with_cut_edges_are_covered_exactly_once) {
    // A fixed seed gives the same maps on each run, so a failure can be repeated.
    uint32_t seed = 7;
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        // Drops the low bits, which repeat with short periods in a generator of this kind.
        return (seed >> 8) % n;
    };
    const int sizes[][2] = {{37, 23}, {64, 48}, {5, 9}, {1, 1}};
    for (const auto& sz : sizes)
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::to_string(sz[0]) + " x " + std::to_string(sz[1]) + ", round " +
                         std::to_string(round));
            Map m(sz[0], sz[1]);
            for (int by = 0; by < m.ch; ++by)
                for (int bx = 0; bx < m.cw; ++bx) {
                    // At width 37 the last block, bx = 9, ends at 40 and is cut.
                    const bool cut = (bx + 1) * kBlock > m.w || (by + 1) * kBlock > m.h;
                    const uint32_t r = rnd(10);
                    // For cut blocks a full mask names pixels past the edge, which must not be
                    // drawn: in the 1 x 1 picture just one of the 16 bits counts.
                    const unsigned mask = r < 3 ? 0xFFFFu : rnd(0x10000u);
                    if (cut)
                        m.set(bx, by, 2, mask);
                    else
                        m.set(bx, by, r < 5 ? 1 : r < 7 ? 0 : 2, mask);
                }
            const Built b = build(m);
            expect_exact_cover(m, b);
            // Stops at the first bad map, as the failed assertion in the helper does not end this
            // test.
            if (HasFailure()) return;
        }
}

}  // namespace
