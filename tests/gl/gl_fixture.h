// The OpenGL test fixture: one private Xvfb per test program, and scene runs
// on either renderer in child processes (support/gl_scene_run); end-to-end
// runs take the same display. A machine
// without Xvfb skips; an Xvfb that is there but does not start, or a context
// that cannot be made on it, fails.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/gl_scene_run.h"
#include "support/xvfb_display.h"

namespace karvo_gl {

// Cases the renderer (or its software reference) does not meet yet, by
// "Suite.test" name with the missing feature in one sentence: they skip
// until the feature lands, then the entry goes.
inline const std::map<std::string, std::string>& renderer_gaps() {
    static const std::map<std::string, std::string> gaps = {};
    return gaps;
}

class GlFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!karvo_test::XvfbDisplay::installed()) return;
        xvfb_ = new karvo_test::XvfbDisplay;
        if (!xvfb_->start(&why_, "640x480x24", 1800)) {
            delete xvfb_;
            xvfb_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }
    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(xvfb_, nullptr) << why_;
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(t->test_suite_name()) + "." + t->name();
        if (name.rfind("Cases/", 0) == 0) name.erase(0, 6);
        const auto gap = renderer_gaps().find(name);
        if (gap != renderer_gaps().end()) GTEST_SKIP() << gap->second;
    }
    static const std::string& display() { return xvfb_->display(); }

    // The scene on OpenGL at `scale` (fails the test when the run fails).
    static SceneResult gl(const std::function<void()>& draw, int scale = 1, SceneRun run = {}) {
        run.renderer = 1;
        run.scale = scale;
        run.display = display();
        run.draw = draw;
        SceneResult r = run_scene(run);
        EXPECT_TRUE(r.ok) << r.error;
        if (r.ok) {
            EXPECT_EQ(r.backend, 1) << "the scene did not draw on OpenGL";
        }
        if (std::getenv("KARVO_GL_SCENE_LOG")) std::printf("%s", r.log.c_str());  // the renderer's own lines
        return r;
    }
    static SceneResult sw(const std::function<void()>& draw, SceneRun run = {}) {
        run.renderer = 0;
        run.scale = 1;
        run.draw = draw;
        SceneResult r = run_scene(run);
        EXPECT_TRUE(r.ok) << r.error;
        return r;
    }

    static karvo_test::XvfbDisplay* xvfb_;
    static std::string why_;
};
inline karvo_test::XvfbDisplay* GlFixture::xvfb_ = nullptr;
inline std::string GlFixture::why_;

// ---------------------------------------------------------------------------
// VRAM comparison

struct Rect {
    int x = 0, y = 0, w = 1024, h = 512;
};

inline int channel(uint16_t p, int c) { return (p >> (5 * c)) & 31; }

struct VramDiff {
    int pixels = 0;         // words that differ
    int max_channel = 0;    // largest 5-bit channel difference
    int mask_bits = 0;      // words whose bit 15 differs
    int beyond_one = 0;     // words with a channel more than 1 apart
    std::vector<std::pair<int, int>> at;  // positions of the differing words (first 64)
    std::vector<std::pair<int, int>> far; // positions of the words beyond one (first 64)
    std::string first;      // the first difference, for messages
};

inline VramDiff compare(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got, Rect r = {},
                        const std::vector<uint8_t>* exempt = nullptr) {
    VramDiff d;
    if (want.size() != 1024 * 512 || got.size() != 1024 * 512) {
        d.pixels = -1;
        d.first = "a VRAM image is missing";
        return d;
    }
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) {
            const size_t i = size_t(y & 511) * 1024 + size_t(x & 1023);
            const uint16_t a = want[i], b = got[i];
            if (a == b || (exempt && (*exempt)[i])) continue;
            int m = 0;
            for (int c = 0; c < 3; ++c) m = std::max(m, std::abs(channel(a, c) - channel(b, c)));
            if (d.pixels == 0) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "(%d, %d): want 0x%04X, got 0x%04X", x, y, a, b);
                d.first = buf;
            }
            d.pixels++;
            d.max_channel = std::max(d.max_channel, m);
            if ((a ^ b) & 0x8000) d.mask_bits++;
            if (m > 1) {
                d.beyond_one++;
                if (d.far.size() < 64) d.far.emplace_back(x, y);
            }
            if (d.at.size() < 64) d.at.emplace_back(x, y);
        }
    return d;
}

inline std::ostream& operator<<(std::ostream& os, const VramDiff& d) {
    return os << d.pixels << " words differ (largest channel step " << d.max_channel << ", " << d.mask_bits
              << " mask bits, " << d.beyond_one << " beyond one step); first " << d.first;
}

// What may differ between the renderers for one kind of drawing.
enum class Allow {
    Nothing,        // fills, copies, transfers, mask bits, flat untextured, 1:1 sprites
    OneStep,        // Gouraud and modulation: at most 1 per 5-bit channel, mask bits equal
    LineEnds,       // lines: only their end pixels
    LineEndsOneStep,  // shaded lines and mixed scenes: end pixels, else at most 1 per channel
    SmallShare,     // non-1:1 textured triangles: a small share of the drawn pixels
};

// Share of the compared area that non-1:1 textured triangles may differ in.
constexpr double kTexturedShare = 0.02;

// The points as a VRAM-sized flag image.
inline std::vector<uint8_t> points_mask(const std::vector<std::pair<int, int>>& points) {
    std::vector<uint8_t> m(1024 * 512, 0);
    for (const auto& [px, py] : points) m[size_t(py & 511) * 1024 + size_t(px & 1023)] = 1;
    return m;
}

// Every pixel within `reach` of the segments (a-b pairs), as a flag image:
// what "lines excepted" leaves out when two scales are compared.
inline std::vector<uint8_t> line_mask(const std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>>& segs,
                                      int reach = 1) {
    std::vector<uint8_t> m(1024 * 512, 0);
    for (const auto& [a, b] : segs) {
        const int steps = std::max(std::abs(b.first - a.first), std::abs(b.second - a.second)) * 2 + 1;
        for (int i = 0; i <= steps; ++i) {
            const double t = double(i) / steps;
            const int x = int(a.first + (b.first - a.first) * t + 0.5), y = int(a.second + (b.second - a.second) * t + 0.5);
            for (int dy = -reach; dy <= reach; ++dy)
                for (int dx = -reach; dx <= reach; ++dx) m[size_t((y + dy) & 511) * 1024 + size_t((x + dx) & 1023)] = 1;
        }
    }
    return m;
}

// Empty when `got` differs from `want` only as `allow` says, else a sentence.
inline std::string within(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got, Allow allow,
                          Rect r = {}, const std::vector<std::pair<int, int>>& line_ends = {}) {
    std::ostringstream os;
    switch (allow) {
        case Allow::Nothing: {
            const VramDiff d = compare(want, got, r);
            if (d.pixels) os << d;
            break;
        }
        case Allow::OneStep: {
            const VramDiff d = compare(want, got, r);
            if (d.beyond_one || d.mask_bits) os << d;
            break;
        }
        case Allow::LineEnds:
        case Allow::LineEndsOneStep: {
            const std::vector<uint8_t> ends = points_mask(line_ends);
            const VramDiff d = compare(want, got, r, &ends);
            if (allow == Allow::LineEnds ? d.pixels != 0 : (d.beyond_one || d.mask_bits))
                os << "away from the line ends: " << d;
            break;
        }
        case Allow::SmallShare: {
            const VramDiff d = compare(want, got, r);
            const double share = double(d.pixels) / (double(r.w) * r.h);
            // A texel sampled differently brings its own bit 15: mask bits count in the share.
            if (share > kTexturedShare) os << d << " (" << share * 100 << " % of the area)";
            break;
        }
    }
    return os.str();
}

}  // namespace karvo_gl
