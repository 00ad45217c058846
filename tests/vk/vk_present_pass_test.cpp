// Vulkan presents through the sampling pass (lavapipe under a private
// Xvfb), read back from the X server: the displayed VRAM rectangle at 1x, 2x
// and 4x and a CPU picture land in the fitted rectangle texel for texel with
// nearest sampling and black bars around them; bilinear sampling blends an
// edge; overlays are copied over the picture; the pass follows a resized
// window; and when the pass cannot be built the blit shows the same picture
// after one line saying so. A machine without Xvfb or the driver skips.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_osd.h"
#include "platform/sdl/psx_sdl.h"
#include "render/vk/gpu_vk_renderer.h"
#include "render/vk/vk_context.h"
#include "render/vk/vk_fit.h"
#include "render/vk/vk_perf.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "support/gp0_stream.h"
#include "support/gpu_scenes.h"
#include "support/present_pictures.h"
#include "vk/vk_validation.h"
#include "vk/vk_window_suite.h"

namespace {

using gp0::Stream;
using gpu_scenes::c15;
using gpu_scenes::rgb24;

// Neighbouring pixels all differ, so a sample one texel off shows.
uint16_t pattern_word(int x, int y) {
    return c15(x & 31, y & 31, ((x >> 5) + (y >> 5) * 7) & 31, false);
}

// 0xRRGGBB (window) or 0xFFRRGGBB to a 15-bit word.
uint16_t word_of(uint32_t rgb) {
    return uint16_t(((rgb >> 19) & 31) | ((rgb >> 11) & 31) << 5 | ((rgb >> 3) & 31) << 10);
}

uint32_t argb_of(uint16_t w) {
    return 0xFF000000u | uint32_t(w & 31) << 19 | uint32_t((w >> 5) & 31) << 11 |
           uint32_t((w >> 10) & 31) << 3;
}

// The pattern over (0, 0)-(1023, 511), uploaded so it is exact at any scale.
void upload_pattern() {
    std::vector<uint16_t> px(1024 * 256);
    for (int half = 0; half < 2; ++half) {
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 1024; ++x) px[size_t(y) * 1024 + x] = pattern_word(x, half * 256 + y);
        Stream().upload(0, half * 256, 1024, 256, px).send();
    }
}

// The JSON of the last statistics record.
std::string last_record() {
    char json[1024];
    vk_perf_json(json, sizeof json, 1);
    return json;
}

// Where window pixels and the picture differ: the count of pixels inside
// `d` that are not the nearest source texel (src(sx, sy) for the source
// grid sw x sh) and of lit pixels outside it, with the first miss.
struct Misses {
    int inside = 0, bars = 0;
    std::string first;
};
template <class Src>
Misses compare_window(const std::vector<uint32_t>& win, int W, int H, VkbFitRect d, int sw, int sh, Src src) {
    Misses m;
    const int64_t dw = d.x1 - d.x0, dh = d.y1 - d.y0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint16_t got = word_of(win[size_t(y) * W + x]);
            const bool in = x >= d.x0 && x < d.x1 && y >= d.y0 && y < d.y1;
            uint16_t want = 0;
            if (in) {
                // Pixel centres at (k + 1/2) / d of the source: never on a
                // texel edge for the shapes below.
                const int sx = int((2 * int64_t(x - d.x0) + 1) * sw / (2 * dw));
                const int sy = int((2 * int64_t(y - d.y0) + 1) * sh / (2 * dh));
                want = src(sx, sy);
            }
            if (got == want) continue;
            (in ? m.inside : m.bars)++;
            if (m.first.empty())
                m.first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): got " +
                          std::to_string(got) + ", want " + std::to_string(want);
        }
    return m;
}

// The loader seam: render passes whose attachment ends in
// transfer-destination layout (only the present pass's) are refused.
PFN_vkGetInstanceProcAddr g_real_gipa = nullptr;
PFN_vkGetDeviceProcAddr g_real_gdpa = nullptr;
int g_refused_passes = 0;

VKAPI_ATTR VkResult VKAPI_CALL refusing_render_pass(VkDevice dev, const VkRenderPassCreateInfo* ci,
                                                    const VkAllocationCallbacks* a, VkRenderPass* rp) {
    if (ci->attachmentCount == 1 && ci->pAttachments[0].finalLayout == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL) {
        ++g_refused_passes;
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    return reinterpret_cast<PFN_vkCreateRenderPass>(g_real_gdpa(dev, "vkCreateRenderPass"))(dev, ci, a, rp);
}

PFN_vkVoidFunction VKAPI_CALL seam_gdpa(VkDevice dev, const char* name) {
    if (std::strcmp(name, "vkCreateRenderPass") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(&refusing_render_pass);
    return g_real_gdpa(dev, name);
}

PFN_vkVoidFunction VKAPI_CALL seam_gipa(VkInstance inst, const char* name) {
    PFN_vkVoidFunction f = g_real_gipa(inst, name);
    if (f && std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
        g_real_gdpa = reinterpret_cast<PFN_vkGetDeviceProcAddr>(f);
        return reinterpret_cast<PFN_vkVoidFunction>(&seam_gdpa);
    }
    return f;
}

class VkPresentPass : public karvo_vk::VkWindowSuite {
protected:
    void SetUp() override {
        VkWindowSuite::SetUp();
        if (no_display()) return;
        vk_backend_offer(1);
    }
    void TearDown() override {
        vk_renderer_shutdown();
        vkctx::set_instance_proc_addr(nullptr);
        if (seam_loaded_) psdl::Vulkan_UnloadLibrary();
        seam_loaded_ = false;
        host_osd_reset_for_tests();
        vk_renderer_set_present_mode(1);
        vk_renderer_set_display_aspect(4, 3);
        end_vulkan(&win_);
    }

    // A shown w x h window with a Vulkan context at `scale` holding the
    // pattern; `out` gets what creation printed.
    bool open(int w, int h, int scale, std::string* out = nullptr) {
        win_ =
            psdl::CreateWindow("karvo-vk-present-pass", w, h, psdl::kWindowVulkan | psdl::kWindowResizable);
        EXPECT_NE(win_, nullptr) << psdl::GetError();
        if (!win_ || !start_vulkan(win_, scale, 0, out)) return false;
        Stream().full_draw_area().send();
        upload_pattern();
        return true;
    }

    // Refused present passes from here on (before open).
    bool refuse_present_pass() {
        if (!psdl::Vulkan_LoadLibrary(nullptr)) return false;
        seam_loaded_ = true;
        g_real_gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(psdl::Vulkan_GetVkGetInstanceProcAddr());
        g_refused_passes = 0;
        vkctx::set_instance_proc_addr(&seam_gipa);
        return g_real_gipa != nullptr;
    }

    // The displayed rectangle presented twice (the first image may still be
    // in flight), then the window compared with it; false when the X server
    // cannot be read.
    bool expect_vram_shown(int x, int y, int w, int h, int force_4_3, const std::string& what) {
        EXPECT_EQ(vk_renderer_present_vram(x, y, w, h, 0, force_4_3), 1) << what;
        EXPECT_EQ(vk_renderer_present_vram(x, y, w, h, 0, force_4_3), 1) << what;
        int W = 0, H = 0;
        SDL_GetWindowSize(win_, &W, &H);
        const std::vector<uint32_t> got = karvo_vk::window_rgb(win_, 0, 0, W, H);
        if (got.empty()) return false;
        const vkctx::State& s = vkctx::state();
        EXPECT_EQ(int(s.sc_extent.width), W) << what;
        EXPECT_EQ(int(s.sc_extent.height), H) << what;
        const VkbFitRect d =
            force_4_3 ? vk_fit_rect(W, H, 4, 3) : vk_fit_rect(W, H, aspect_num_, aspect_den_);
        const Misses m =
            compare_window(got, W, H, d, w, h, [&](int sx, int sy) { return pattern_word(x + sx, y + sy); });
        EXPECT_EQ(m.inside, 0) << what << ": picture pixels off, first " << m.first;
        EXPECT_EQ(m.bars, 0) << what << ": lit bar pixels, first " << m.first;
        return true;
    }

    SDL_Window* win_ = nullptr;
    bool seam_loaded_ = false;
    int aspect_num_ = 4, aspect_den_ = 3;
};

struct Shape {
    const char* name;
    int w, h, scale;
    int x, y, pw, ph;  // the displayed rectangle
    int num, den;      // the display aspect (force 4:3 when 0)
};

// Magnified 2:1, shown 1:1 at 2x, halved at 4x, pillarboxed, letterboxed,
// from an offset rectangle, and at a 16:9 aspect (320 x 180 shown 3:1).
// Every ratio puts the window's pixel centres off the texel edges.
const Shape kShapes[] = {
    {"magnified_at_1x", 640, 480, 1, 0, 0, 320, 240, 0, 0},
    {"one_to_one_at_2x", 640, 480, 2, 0, 0, 320, 240, 0, 0},
    {"halved_at_4x_pillarboxed", 800, 480, 4, 0, 0, 320, 240, 0, 0},
    {"letterboxed_at_1x", 640, 600, 1, 0, 0, 320, 240, 0, 0},
    {"offset_rectangle_at_2x", 640, 480, 2, 64, 16, 320, 240, 0, 0},
    {"wide_aspect_at_1x", 1000, 540, 1, 0, 0, 320, 180, 16, 9},
};

class VkPresentPassShapes : public VkPresentPass, public ::testing::WithParamInterface<Shape> {};

TEST_P(VkPresentPassShapes, vram_rectangle_fills_the_fitted_rectangle_texel_for_texel) {
    const Shape& c = GetParam();
    std::string out;
    ASSERT_TRUE(open(c.w, c.h, c.scale, &out));
    if (c.num) {
        aspect_num_ = c.num;
        aspect_den_ = c.den;
        vk_renderer_set_display_aspect(c.num, c.den);
    }
    testing::internal::CaptureStdout();
    const bool read = expect_vram_shown(c.x, c.y, c.pw, c.ph, c.num ? 0 : 1, c.name);
    out += testing::internal::GetCapturedStdout();
    if (!read) GTEST_SKIP() << "the X server cannot be read";
    EXPECT_EQ(out.find("present pass unavailable"), std::string::npos) << out;
    EXPECT_NE(last_record().find("\"blit\":0,"), std::string::npos) << "drawn by the pass: " << last_record();
}

INSTANTIATE_TEST_SUITE_P(Shapes, VkPresentPassShapes, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& i) { return std::string(i.param.name); });

// A vertical black-to-white edge magnified 2:1: nearest sampling keeps
// every pixel black or white, bilinear sampling blends the two columns at
// the edge and leaves the rest alone.
TEST_F(VkPresentPass, post_filter_samples_bilinearly_and_zero_samples_nearest) {
    ASSERT_TRUE(open(640, 480, 1));
    Stream s;
    s.fill(rgb24(0, 0, 0), 0, 0, 160, 240);
    s.fill(rgb24(255, 255, 255), 160, 0, 176, 240);  // also beyond the right edge, which blends too
    s.send();
    for (int filter : {0, 1}) {
        SCOPED_TRACE(filter);
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, filter, 1), 1);
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, filter, 1), 1);
        const std::vector<uint32_t> row = karvo_vk::window_rgb(win_, 0, 240, 640, 1);
        if (row.empty()) GTEST_SKIP() << "the X server cannot be read";
        int between = 0, far_off = 0;
        for (int x = 0; x < 640; ++x) {
            const uint32_t g = (row[size_t(x)] >> 8) & 0xFF;
            const bool pure = g == 0 || g == 0xF8 || g == 0xFF;
            between += !pure;
            far_off += !pure && (x < 316 || x > 323);
        }
        if (filter)
            EXPECT_GE(between, 2) << "the edge is blended";
        else
            EXPECT_EQ(between, 0) << "no blending without the filter";
        EXPECT_EQ(far_off, 0) << "pixels away from the edge stay pure";
    }
}

// A CPU picture of 320 x 224 in a 960 x 720 window is shown 672 rows tall,
// 24 rows below the top, texel for texel; a full-height one fills it.
TEST_F(VkPresentPass, cpu_picture_is_sampled_into_its_rows) {
    ASSERT_TRUE(open(960, 720, 1));
    for (int rows : {224, 240}) {
        SCOPED_TRACE(rows);
        std::vector<uint32_t> pic(size_t(320) * rows);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < 320; ++x) pic[size_t(y) * 320 + x] = argb_of(pattern_word(x, y));
        vk_renderer_present_cpu(pic.data(), 320, rows, 0, 1);
        vk_renderer_present_cpu(pic.data(), 320, rows, 0, 1);
        const std::vector<uint32_t> got = karvo_vk::window_rgb(win_, 0, 0, 960, 720);
        if (got.empty()) GTEST_SKIP() << "the X server cannot be read";
        const VkbFitRect d = vk_cpu_picture_rect(vk_fit_rect(960, 720, 4, 3), rows);
        if (rows == 224) {
            EXPECT_EQ(d.y0, 24);
            EXPECT_EQ(d.y1 - d.y0, 672);
        }
        const Misses m = compare_window(got, 960, 720, d, 320, rows, pattern_word);
        EXPECT_EQ(m.inside, 0) << "picture pixels off, first " << m.first;
        EXPECT_EQ(m.bars, 0) << "lit bar pixels, first " << m.first;
        EXPECT_NE(last_record().find("\"blit\":0,"), std::string::npos) << last_record();
    }
}

// A CPU picture shown 1:1, 2x and 4x with bilinear sampling: the window
// the OpenGL present gives too (the same goldens).
TEST_F(VkPresentPass, cpu_pictures_map_to_the_window_as_on_opengl) {
    const std::vector<uint32_t> pic = karvo_test::present_map_picture();
    const int pw = karvo_test::kPresentPictureW, ph = karvo_test::kPresentPictureH;
    for (int k : {1, 2, 4}) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(open(pw * k, ph * k, 1));
        vk_renderer_present_cpu(pic.data(), pw, ph, 1, 1);
        vk_renderer_present_cpu(pic.data(), pw, ph, 1, 1);
        const std::vector<uint32_t> got = karvo_vk::window_rgb(win_, 0, 0, pw * k, ph * k);
        if (got.empty()) GTEST_SKIP() << "the X server cannot be read";
        EXPECT_EQ(karvo_test::check_present_map(got, pw * k, ph * k, std::to_string(k) + "x"), "");
        vk_renderer_shutdown();
        psdl::DestroyWindow(win_);
        win_ = nullptr;
    }
}

// The on-screen text block lands at (8, 8) over the picture, pixel for pixel.
TEST_F(VkPresentPass, overlay_is_copied_over_the_sampled_picture) {
    ASSERT_TRUE(open(640, 480, 2));
    host_osd_push("OSD over the pass", 60000);
    const uint32_t* img = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_image(&img, &w, &h), 1);
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    const std::vector<uint32_t> osd(img, img + size_t(w) * h);
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
    const std::vector<uint32_t> got = karvo_vk::window_rgb(win_, 0, 0, 640, 480);
    if (got.empty()) GTEST_SKIP() << "the X server cannot be read";
    int off = 0, under = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint32_t px = got[size_t(y) * 640 + x] & 0xFFFFFF;
            if (x >= 8 && x < 8 + w && y >= 8 && y < 8 + h) {
                off += px != (osd[size_t(y - 8) * w + (x - 8)] & 0xFFFFFF);
            } else {
                under += word_of(px) != pattern_word(x / 2, y / 2);
            }
        }
    EXPECT_EQ(off, 0) << "overlay pixels that differ from the image";
    EXPECT_EQ(under, 0) << "picture pixels beside the overlay that differ";
}

// In a taller window the text block and the volume bar grow by the whole
// factor of the height over 480, with the margin 8 times it, as the OpenGL
// and software presenters draw them: the frame-rate readout keeps its size.
TEST_F(VkPresentPass, overlays_grow_by_the_window_heights_whole_factor) {
    struct Case {
        int W, H, n;
    } cases[] = {{640, 480, 1}, {640, 960, 2}, {800, 1000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
        ASSERT_TRUE(open(c.W, c.H, 1));
        host_osd_set_status("60 FPS");
        host_osd_show_volume(50, 60000);
        const uint32_t *img = nullptr, *bar = nullptr;
        int w = 0, h = 0, bw = 0, bh = 0;
        ASSERT_EQ(host_osd_image(&img, &w, &h), 1);
        ASSERT_EQ(host_osd_volume_image(&bar, &bw, &bh), 1);
        const std::vector<uint32_t> text(img, img + size_t(w) * h), vol(bar, bar + size_t(bw) * bh);
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
        const std::vector<uint32_t> got = karvo_vk::window_rgb(win_, 0, 0, c.W, c.H);
        if (got.empty()) GTEST_SKIP() << "the X server cannot be read";
        const int n = c.n, m = 8 * n;
        const int bx = c.W - bw * n - m, by = (c.H - bh * n) / 2;
        int text_off = 0, bar_off = 0;
        for (int y = 0; y < h * n; ++y)
            for (int x = 0; x < w * n; ++x)
                text_off += (got[size_t(m + y) * c.W + m + x] & 0xFFFFFF) !=
                            (text[size_t(y / n) * w + x / n] & 0xFFFFFF);
        for (int y = 0; y < bh * n; ++y)
            for (int x = 0; x < bw * n; ++x)
                bar_off += (got[size_t(by + y) * c.W + bx + x] & 0xFFFFFF) !=
                           (vol[size_t(y / n) * bw + x / n] & 0xFFFFFF);
        EXPECT_EQ(text_off, 0) << "text block pixels that differ from the image grown " << n << " times";
        EXPECT_EQ(bar_off, 0) << "volume bar pixels that differ from the image grown " << n << " times";
        // Just past the grown block the picture (or its bar) shows again.
        EXPECT_NE(got[size_t(m + h * n) * c.W + m + w * n] & 0xFFFFFF, 0x202020u);
        host_osd_reset_for_tests();
        vk_renderer_shutdown();
        end_vulkan(&win_);
        vk_backend_offer(1);
    }
}

// After the window grows the swapchain is rebuilt, and the pass (rebuilt
// for it) fits the picture into the new size.
TEST_F(VkPresentPass, resized_window_gets_the_picture_fitted_anew) {
    ASSERT_TRUE(open(640, 480, 1));
    if (!expect_vram_shown(0, 0, 320, 240, 1, "before")) GTEST_SKIP() << "the X server cannot be read";
    const int rebuilds = vkctx::state().sc_rebuilds;
    SDL_SetWindowSize(win_, 800, 480);
    int W = 0, H = 0;
    for (int i = 0; i < 200 && (W != 800 || H != 480); ++i) {
        SDL_PumpEvents();
        SDL_Delay(5);
        SDL_GetWindowSize(win_, &W, &H);
    }
    ASSERT_EQ(W, 800);
    ASSERT_EQ(H, 480);
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);  // rebuilds, drops the frame
    EXPECT_GT(vkctx::state().sc_rebuilds, rebuilds);
    expect_vram_shown(0, 0, 320, 240, 1, "after");
}

// Without the pass every present is a blit showing the same picture; the
// line comes once, and creation still succeeded.
TEST_F(VkPresentPass, refused_pass_falls_back_to_the_blit_once) {
    ASSERT_TRUE(refuse_present_pass()) << psdl::GetError();
    std::string out;
    ASSERT_TRUE(open(640, 480, 2, &out));
    testing::internal::CaptureStdout();
    const bool read = expect_vram_shown(0, 0, 320, 240, 1, "VRAM by blit");
    std::vector<uint32_t> pic(size_t(320) * 224);
    for (int y = 0; y < 224; ++y)
        for (int x = 0; x < 320; ++x) pic[size_t(y) * 320 + x] = argb_of(pattern_word(x, y));
    vk_renderer_present_cpu(pic.data(), 320, 224, 0, 1);
    vk_renderer_present_cpu(pic.data(), 320, 224, 0, 1);
    const std::vector<uint32_t> got = karvo_vk::window_rgb(win_, 0, 0, 640, 480);
    out += testing::internal::GetCapturedStdout();
    if (!read || got.empty()) GTEST_SKIP() << "the X server cannot be read";
    EXPECT_EQ(g_refused_passes, 1) << "building is not retried";
    const std::string line = "karvo: vulkan: present pass unavailable, using blit\n";
    const size_t at = out.find(line);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(line, at + 1), std::string::npos) << "said more than once:\n" << out;
    const VkbFitRect d = vk_cpu_picture_rect(vk_fit_rect(640, 480, 4, 3), 224);
    const Misses m = compare_window(got, 640, 480, d, 320, 224, pattern_word);
    EXPECT_EQ(m.inside, 0) << "CPU picture pixels off, first " << m.first;
    EXPECT_EQ(m.bars, 0) << "lit bar pixels, first " << m.first;
    EXPECT_NE(last_record().find("\"blit\":1,"), std::string::npos) << last_record();
}

// Every test above again in a child with Khronos' validation layer on, its
// messages in a log file: any message fails.
TEST_F(VkPresentPass, presents_pass_under_the_validation_layer) {
    karvo_vk::expect_clean_under_validation_layer("VkPresentPass.*:Shapes/VkPresentPassShapes.*", "vkpass");
}

}  // namespace
