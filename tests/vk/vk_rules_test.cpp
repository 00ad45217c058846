// The Vulkan renderer's GPU-free rules: upload queue merging and splitting,
// the 24-bit frame heuristic, fitting, texel clamp boxes and the statistics
// JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "render/vk/vk_fit.h"
#include "render/vk/vk_perf.h"
#include "render/vk/vk_tex_box.h"
#include "render/vk/vk_upload_queue.h"

namespace {

// Runs the renderer's header rules on plain integers, with no window or device, and compares the
// results with tables worked out by hand. The queue tests fill a zeroed VkbUploadQueue, read its
// rectangles back as R values and compare them in queue order. R also carries fitted rectangles
// and texel boxes, so that all of them get one equality and one readable failure text. Its corners
// are inclusive when it holds queue rectangles, but x1 and y1 lie one past the end when it holds
// fitted ones. The statistics tests share one global ring of records, so each of them resets it
// first.
struct R {
    int x0, y0, x1, y1;
    bool operator==(const R& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
};
// GoogleTest finds this operator through R's namespace and uses it to print mismatches as corner
// pairs rather than raw bytes.
std::ostream& operator<<(std::ostream& os, const R& r) {
    return os << "(" << r.x0 << "," << r.y0 << ")-(" << r.x1 << "," << r.y1 << ")";
}

// Copies only the first nrects entries and keeps their order, so a comparison with the result also
// pins the order in which the queue stores rectangles.
std::vector<R> rects(const VkbUploadQueue& q) {
    std::vector<R> out;
    for (int i = 0; i < q.nrects; ++i)
        out.push_back({q.rects[i].x0, q.rects[i].y0, q.rects[i].x1, q.rects[i].y1});
    return out;
}

// Corners are inclusive: columns 0 to 9 and 10 to 19 touch and join, while a second rectangle
// starting at 11 leaves column 10 uncovered and must stay separate. Two rectangles offset in both
// directions stay apart as well, because their bounding box would take in corners that neither of
// them covers.
TEST(VkUploadQueue, merges_only_without_covering_outside_pixels) {
    struct Case {
        const char* what;
        std::vector<R> adds;
        std::vector<R> want;
    } cases[] = {
        {"side by side on the same rows", {{0, 0, 9, 9}, {10, 0, 19, 9}}, {{0, 0, 19, 9}}},
        {"overlapping on the same rows", {{0, 0, 9, 9}, {5, 0, 30, 9}}, {{0, 0, 30, 9}}},
        {"stacked in the same columns", {{4, 0, 7, 3}, {4, 4, 7, 9}}, {{4, 0, 7, 9}}},
        {"overlapping on different rows stay two",
         {{0, 0, 9, 9}, {5, 5, 14, 14}},
         {{0, 0, 9, 9}, {5, 5, 14, 14}}},
        {"same rows with a gap stay two", {{0, 0, 9, 9}, {11, 0, 19, 9}}, {{0, 0, 9, 9}, {11, 0, 19, 9}}},
        {"contained adds nothing", {{0, 0, 99, 99}, {10, 10, 20, 20}}, {{0, 0, 99, 99}}},
        {"containing replaces", {{10, 10, 20, 20}, {0, 0, 99, 99}}, {{0, 0, 99, 99}}},
        {"clamped to the VRAM edge", {{1000, 500, 2000, 900}}, {{1000, 500, 1023, 511}}},
        {"empty is dropped", {{5, 5, 4, 9}, {5, 5, 9, 4}}, {}},
    };
    for (const Case& c : cases) {
        // Zeroing leaves ready at 0 and flush null, so each case starts empty and exercises
        // merging alone.
        VkbUploadQueue q{};
        for (const R& r : c.adds) up_add(&q, r.x0, r.y0, r.x1, r.y1);
        EXPECT_EQ(rects(q), c.want) << c.what;
    }
}

// Whatever the order, the queue covers exactly the pixels that were added:
// merges never reach outside the rectangles they join.
TEST(VkUploadQueue, queue_covers_exactly_the_added_pixels) {
    // The fixed seed makes each run produce the same sequence, so a failing round number can be
    // reproduced. The generator takes its result from the upper 16 bits of the state, as the low
    // bits of such a generator repeat after short periods.
    uint32_t seed = 12345;
    auto next = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 16) % uint32_t(n));
    };
    for (int round = 0; round < 200; ++round) {
        VkbUploadQueue q{};
        // The grid is large enough for every shape: a start is at most 24 and an extent adds at
        // most 11, so no coordinate exceeds 35. At most 12 rectangles are added, far below the 64
        // at which the queue would flush or collapse and coverage would stop being exact.
        std::vector<uint8_t> want(40 * 40, 0);
        const int adds = 1 + next(12);
        for (int i = 0; i < adds; ++i) {
            // Shapes that share rows or columns often, so every merge rule fires.
            const int x0 = next(4) * 8, y0 = next(4) * 8;
            // Starts lie on multiples of 8, and about half of the shapes or more end 7 rows down.
            // Those fill a whole band, so they share rows with their neighbours and touch the band
            // below. A width of 8 columns meets the next start exactly, and a wider one overlaps
            // it.
            const int x1 = x0 + next(12), y1 = y0 + (next(2) ? 7 : next(12));
            up_add(&q, x0, y0, x1, y1);
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) want[size_t(y * 40 + x)] = 1;
        }
        std::vector<uint8_t> got(40 * 40, 0);
        for (const R& r : rects(q))
            for (int y = r.y0; y <= r.y1; ++y)
                for (int x = r.x0; x <= r.x1; ++x) got[size_t(y * 40 + x)] = 1;
        ASSERT_EQ(got, want) << "round " << round;
    }
}

// From column 1020, 4 of the 16 columns fit and 12 wrap to 0..11; from row 510, 2 rows fit and 14
// wrap to 0..13. The expected order is the unwrapped corner, the part wrapped in x, the part
// wrapped in y, then the part wrapped in both.
TEST(VkUploadQueue, transfer_across_both_edges_splits_into_four) {
    VkbUploadQueue q{};
    up_add_transfer(&q, 1020, 510, 16, 16);
    EXPECT_EQ(rects(q), (std::vector<R>{
                            {1020, 510, 1023, 511}, {0, 510, 11, 511}, {1020, 0, 1023, 13}, {0, 0, 11, 13}}));
}

// A start is taken modulo 1024 by 512, so (1027, 514) becomes (3, 2) and a 4x4 transfer ends at
// (6, 5). Sizes stop at the whole of VRAM, and a zero or negative size queues nothing.
TEST(VkUploadQueue, transfer_start_wraps_and_size_is_limited) {
    struct Case {
        int x, y, w, h;
        std::vector<R> want;
    } cases[] = {
        {1024 + 3, 512 + 2, 4, 4, {{3, 2, 6, 5}}},
        {0, 0, 5000, 5000, {{0, 0, 1023, 511}}},
        {10, 10, 0, 5, {}},
        {10, 10, 5, -1, {}},
    };
    for (const Case& c : cases) {
        VkbUploadQueue q{};
        up_add_transfer(&q, c.x, c.y, c.w, c.h);
        EXPECT_EQ(rects(q), c.want) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

// Queues n rectangles of 2x2 pixels, 32 to a row, spaced 32 columns and 8 rows apart. The gaps
// prevent merging, so n calls give n entries; 64 of them fill two rows, the last at (992, 8)-(993,
// 9).
void add_distinct(VkbUploadQueue* q, int n) {
    for (int i = 0; i < n; ++i) up_add(q, (i % 32) * 32, (i / 32) * 8, (i % 32) * 32 + 1, (i / 32) * 8 + 1);
}

// The flush has to run before the new rectangle is stored: the callback sees exactly the 64 old
// entries, and afterwards the queue holds the new one alone.
TEST(VkUploadQueue, sixty_fifth_rectangle_flushes_once_ready) {
    struct Flushed {
        int calls = 0;
        std::vector<R> seen;
    } f;
    VkbUploadQueue q{};
    q.ready = 1;
    // A flush that takes what is queued and empties the queue, as the uploader does.
    struct Ctx {
        VkbUploadQueue* q;
        Flushed* f;
    } ctx{&q, &f};
    q.user = &ctx;
    // A lambda without captures converts to a plain function pointer, so the queue and the call
    // counter reach it through q.user.
    q.flush = [](void* user) {
        auto* c = static_cast<Ctx*>(user);
        ++c->f->calls;
        c->f->seen = rects(*c->q);
        // Emptying the queue is the callback's job; when it leaves the entries in place, the queue
        // falls back to collapsing, as a later test shows.
        c->q->nrects = 0;
    };
    add_distinct(&q, 64);
    EXPECT_EQ(f.calls, 0);
    up_add(&q, 500, 300, 501, 301);
    EXPECT_EQ(f.calls, 1);
    EXPECT_EQ(f.seen.size(), 64u);
    EXPECT_EQ(rects(q), (std::vector<R>{{500, 300, 501, 301}}));
}

// With ready at 0 there is nothing to flush to, so all 65 rectangles become their bounding box,
// from the first one's (0, 0) to the new one's (1001, 501). Here the queue gives up exact coverage
// in order to stay bounded without losing an added pixel.
TEST(VkUploadQueue, sixty_fifth_rectangle_collapses_before_ready) {
    VkbUploadQueue q{};
    add_distinct(&q, 64);
    up_add(&q, 1000, 500, 1001, 501);
    EXPECT_EQ(rects(q), (std::vector<R>{{0, 0, 1001, 501}}));
}

TEST(VkUploadQueue, flush_that_keeps_its_rectangles_still_bounds_the_queue) {
    VkbUploadQueue q{};
    q.ready = 1;
    q.flush = [](void*) {};  // no staging buffers: nothing could be sent
    add_distinct(&q, 64);
    up_add(&q, 1000, 500, 1001, 501);
    // Must stop the test on failure, because the next line indexes the first rectangle.
    ASSERT_EQ(q.nrects, 1);
    EXPECT_EQ(rects(q)[0], (R{0, 0, 1001, 501}));
}

GpuDisplayInfo display_320x240_at(int x, int y) {
    GpuDisplayInfo d{};
    d.display_x = uint32_t(x);
    d.display_y = uint32_t(y);
    d.width = 320;  // 480 16-bit columns in 24-bit mode
    d.height = 240;
    d.depth24 = 1;
    return d;
}

// The displayed area is 480 x 240 = 115200 words, so half of it is 57600: 400 x 100 = 40000 is
// uploaded and 400 x 150 = 60000 is skipped. The 256 x 256 transfer is uploaded although its 65536
// words exceed that half, so size alone doesn't decide. The transfer at x = 600 starts beyond
// column 479 and misses the display.
TEST(VkDepth24, frame_like_transfers_into_the_display_stay_on_the_cpu) {
    const GpuDisplayInfo d = display_320x240_at(0, 0);
    struct Case {
        int x, y, w, h, skip;
        const char* what;
    } cases[] = {
        {0, 0, 320, 240, 1, "a 320x240 frame into the displayed area"},
        {0, 0, 480, 240, 1, "the whole frame in 16-bit units"},
        {0, 0, 256, 256, 0, "small transfers are always uploaded"},
        {0, 0, 400, 100, 0, "neither frame-sized nor half the area"},
        {0, 0, 400, 150, 1, "more than half of the displayed area"},
        {600, 0, 320, 240, 0, "beside the displayed area"},
        {0, 0, 1024, 512, 0, "a whole-VRAM load"},
        {0, 0, 0, 240, 0, "empty"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vk_depth24_skips_transfer(&d, c.x, c.y, c.w, c.h), c.skip) << c.what;
    // Moves the display to row 256 to show that the overlap is judged against the display's
    // origin: the same 320 x 240 transfer at row 0 ends at row 239 and is now uploaded.
    const GpuDisplayInfo low = display_320x240_at(0, 256);
    EXPECT_EQ(vk_depth24_skips_transfer(&low, 0, 256, 320, 240), 1);
    EXPECT_EQ(vk_depth24_skips_transfer(&low, 0, 0, 320, 240), 0);
}

// At 4:3 a height of 900 needs 1200 columns, and the spare 400 are split into 200 on each side. A
// 1024 square needs 768 rows, leaving 128 above and below. An empty window gives an empty
// rectangle.
TEST(VkFit, pillarbox_and_letterbox_at_the_display_aspect) {
    struct Case {
        int W, H, num, den;
        VkbFitRect want;
    } cases[] = {
        {1600, 900, 4, 3, {200, 0, 1400, 900}},
        {1024, 1024, 4, 3, {0, 128, 1024, 896}},
        {640, 480, 4, 3, {0, 0, 640, 480}},
        {1600, 900, 16, 9, {0, 0, 1600, 900}},
        {1600, 900, 0, 9, {200, 0, 1400, 900}},  // no aspect: 4:3
        {0, 0, 4, 3, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const VkbFitRect r = vk_fit_rect(c.W, c.H, c.num, c.den);
        EXPECT_EQ((R{r.x0, r.y0, r.x1, r.y1}), (R{c.want.x0, c.want.y0, c.want.x1, c.want.y1}))
            << c.W << "x" << c.H << " at " << c.num << ":" << c.den;
    }
}

// A picture of 224 rows takes 720 * 224 / 240 = 672 rows of the window. One row becomes 3, and the
// odd remainder of 717 puts its top at 358, rounded down. Heights of 0 and of 240 or more keep the
// full rectangle, and the columns don't change.
TEST(VkFit, short_cpu_picture_is_scaled_from_240_rows_and_centred) {
    const VkbFitRect full{0, 0, 960, 720};
    struct Case {
        int height, y0, y1;
    } cases[] = {
        {224, 24, 696},  // 672 rows, 24 below the top
        {240, 0, 720},  {480, 0, 720}, {0, 0, 720}, {1, 358, 361},
    };
    for (const Case& c : cases) {
        const VkbFitRect r = vk_cpu_picture_rect(full, c.height);
        EXPECT_EQ(r.y0, c.y0) << c.height;
        EXPECT_EQ(r.y1, c.y1) << c.height;
        EXPECT_EQ(r.x0, 0);
        EXPECT_EQ(r.x1, 960);
    }
}

// The offset is taken off both sides: 1024 - 2 * 128 = 768, so the ratio is 4096:2304, which is
// 16:9. With 400 and 200 nothing would remain, and a zero denominator is avoided by using the full
// 400.
TEST(VkFit, wide_surface_aspect_uses_the_width_without_offsets) {
    int num = 0, den = 0;
    vk_wide_aspect(1024, 128, &num, &den);
    EXPECT_EQ(num, 4 * 1024);
    EXPECT_EQ(den, 3 * 768);
    vk_wide_aspect(400, 200, &num, &den);  // offsets eat the width: the width itself
    EXPECT_EQ(den, 3 * 400);
}

// The texel a sprite column samples: the interpolated coordinate at the
// pixel centre, truncated, clamped into the box.
int sampled(int u0, int u1, int w, int col, const VkbTexBox& b) {
    const double u = u0 + (u1 - u0) * (col + 0.5) / w;
    int t = int(u);
    if (t < b.umin) t = b.umin;
    if (t > b.umax) t = b.umax;
    return t;
}

// Both ends are raised by one so that truncation lands on the right texels: column 0 samples 11 -
// 0.5 = 10.5, texel 10, and column 9 samples 1.5, texel 1. With the ends left at 10 and 0, column
// 0 would give 9.5 and miss texel 10.
TEST(VkTexBox, mirrored_sprite_samples_from_its_first_texel_down) {
    int u0 = 10, v0 = 0, u1 = 0, v1 = 4;
    const VkbTexBox b = vk_rect_tex_box(&u0, &v0, &u1, &v1);
    EXPECT_EQ(b.umin, 1);
    EXPECT_EQ(b.umax, 10);
    EXPECT_EQ(u0, 11);
    EXPECT_EQ(u1, 1);
    std::vector<int> got;
    for (int col = 0; col < 10; ++col) got.push_back(sampled(u0, u1, 10, col, b));
    EXPECT_EQ(got, (std::vector<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(b.vmin, 0);  // forward v: the last row is not sampled
    EXPECT_EQ(b.vmax, 3);
}

// A forward range leaves out its end, a mirrored one leaves out its low end and is raised, and an
// empty one keeps its single texel. A range crossing 256, such as 250..260, opens the whole page,
// while 256..272 lies within one page and reduces to 0..15. The coordinates themselves aren't
// reduced.
TEST(VkTexBox, rectangle_boxes) {
    struct Case {
        int u0, u1, lo, hi, u0_after, u1_after;
    } cases[] = {
        {0, 16, 0, 15, 0, 16},        {16, 0, 1, 16, 17, 1},       {5, 5, 5, 5, 5, 5},
        {250, 260, 0, 255, 250, 260}, {256, 272, 0, 15, 256, 272},
    };
    for (const Case& c : cases) {
        int u0 = c.u0, u1 = c.u1, v0 = 0, v1 = 0;
        const VkbTexBox b = vk_rect_tex_box(&u0, &v0, &u1, &v1);
        EXPECT_EQ(b.umin, c.lo) << c.u0 << ".." << c.u1;
        EXPECT_EQ(b.umax, c.hi) << c.u0 << ".." << c.u1;
        EXPECT_EQ(u0, c.u0_after);
        EXPECT_EQ(u1, c.u1_after);
    }
}

// Most cases use the right triangle (0, 0), (10, 0), (0, 10), so each vertex difference shows the
// direction along one screen axis. When u falls to the right, the box 0..10 becomes 1..10 and u is
// raised by one. When u changes along both axes, when the points are collinear, or with
// perspective, the extremes stay as they are.
TEST(VkTexBox, triangle_boxes_follow_screen_direction) {
    struct Case {
        const char* what;
        int x[3], y[3], u[3], v[3];
        bool persp;
        VkbTexBox want;
        int du;  // how much u was raised
    } cases[] = {
        {"u across a 256 boundary opens the page",
         {0, 10, 0},
         {0, 0, 10},
         {250, 260, 250},
         {0, 0, 10},
         false,
         {0, 0, 255, 9},
         0},
        {"u grows right: last texel dropped",
         {0, 10, 0},
         {0, 0, 10},
         {0, 10, 0},
         {0, 0, 10},
         false,
         {0, 0, 9, 9},
         0},
        {"u grows left: raised by one",
         {0, 10, 0},
         {0, 0, 10},
         {10, 0, 10},
         {0, 0, 10},
         false,
         {1, 0, 10, 9},
         1},
        {"u along both axes: unchanged",
         {0, 10, 0},
         {0, 0, 10},
         {0, 10, 10},
         {0, 0, 10},
         false,
         {0, 0, 10, 9},
         0},
        {"degenerate: unchanged", {0, 10, 20}, {0, 0, 0}, {0, 10, 20}, {0, 0, 0}, false, {0, 0, 20, 0}, 0},
        {"perspective: plain extremes",
         {0, 10, 0},
         {0, 0, 10},
         {10, 0, 10},
         {0, 0, 10},
         true,
         {0, 0, 10, 10},
         0},
    };
    for (const Case& c : cases) {
        // Works on copies because the function raises the coordinates in place, and the originals
        // are needed below to measure by how much.
        int u[3] = {c.u[0], c.u[1], c.u[2]}, v[3] = {c.v[0], c.v[1], c.v[2]};
        const VkbTexBox b = vk_tri_tex_box(c.x, c.y, u, v, c.persp);
        EXPECT_EQ((R{b.umin, b.vmin, b.umax, b.vmax}),
                  (R{c.want.umin, c.want.vmin, c.want.umax, c.want.vmax}))
            << c.what;
        EXPECT_EQ(u[0] - c.u[0], c.du) << c.what;
        EXPECT_EQ(u[2] - c.u[2], c.du) << c.what;
    }
}

// Returns just the bytes the writer reports, cut from a buffer prefilled with a non-zero byte, so
// an overstated length would show up as stray characters. The length must stay below size, which
// leaves room for the terminator.
std::string perf_json(int size, unsigned max) {
    std::string buf(size_t(size > 0 ? size : 1), '\x7f');
    const int n = vk_perf_json(buf.data(), size, max);
    EXPECT_GE(n, 0);
    if (size > 0) {
        EXPECT_LT(n, size);
    }
    return buf.substr(0, size_t(n));
}

TEST(VkPerfJson, empty_ring_and_max_zero_give_an_empty_array) {
    vk_perf_reset();
    EXPECT_EQ(perf_json(4096, 10), "[]");
    // Counters go into the current record, which joins the ring only when it is closed; the ring
    // is therefore not empty here, and the empty array comes from the limit of 0.
    vk_perf_cur().sync = 3;
    vk_perf_close_record(0, 99);
    EXPECT_EQ(perf_json(4096, 0), "[]");
}

TEST(VkPerfJson, lists_the_newest_256_oldest_first) {
    vk_perf_reset();
    for (uint32_t i = 0; i < 300; ++i) {
        vk_perf_cur().geo = i * 2;
        vk_perf_close_record(i, 1000 + i);
    }
    const std::string j = perf_json(1 << 20, 1000);
    ASSERT_EQ(j.front(), '[');
    ASSERT_EQ(j.back(), ']');
    size_t pos = 0, count = 0;
    // Of 300 records the ring keeps the last 256, so the oldest one left is 300 - 256 = 44.
    uint32_t expect = 44;
    while ((pos = j.find("{\"f\":", pos)) != std::string::npos) {
        // Skips the five characters of the key that was found; the number then ends at the comma.
        EXPECT_EQ(std::stoul(j.substr(pos + 5)), expect) << "record " << count;
        ++expect;
        ++count;
        ++pos;
    }
    EXPECT_EQ(count, 256u);
    EXPECT_NE(j.find("{\"f\":299,\"qpc\":1299,\"wait_us\":0"), std::string::npos);
    EXPECT_NE(j.find("\"geo\":598,\"tex\":0,\"wide\":0,\"wclr\":0}]"), std::string::npos);
    const std::string last3 = perf_json(1 << 20, 3);
    // Position 1 is right after the opening bracket, so the limit of 3 keeps the newest records,
    // 297 to 299, rather than the oldest.
    EXPECT_EQ(last3.find("{\"f\":297,"), 1u);
}

// Three bytes are the least that hold an empty array and its terminator; with fewer the text is
// empty. Larger buffers drop whole records rather than cutting one, and a null buffer reports
// length 0.
TEST(VkPerfJson, small_buffers_still_hold_complete_json) {
    vk_perf_reset();
    for (uint32_t i = 0; i < 10; ++i) vk_perf_close_record(i, i);
    for (int size : {1, 2, 3, 50, 255, 256, 400, 700}) {
        const std::string j = perf_json(size, 100);
        EXPECT_LE(int(j.size()), size - 1) << size;
        if (size >= 3) {
            EXPECT_EQ(j.front(), '[') << size;
            EXPECT_EQ(j.back(), ']') << size;
            // Only whole records: braces balance.
            EXPECT_EQ(std::count(j.begin(), j.end(), '{'), std::count(j.begin(), j.end(), '}')) << size;
        } else {
            EXPECT_EQ(j, "") << size;
        }
    }
    EXPECT_EQ(vk_perf_json(nullptr, 100, 5), 0);
}

}  // namespace
