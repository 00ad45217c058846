// Larger scenes through the GP0 port into VRAM, compared with reviewed PNG
// goldens in tests/runtime/gpu/goldens: gouraud and blended primitives,
// lines and rectangles; 4-, 8- and 15-bit textures with CLUTs, modulation,
// a texture window and textured blending; mask bits, the drawing area,
// the draw offset and a VRAM copy. Dithering is requested in the scenes and
// has no effect. KARVO_UPDATE_GOLDENS=1 rewrites the goldens (review them
// before keeping them); a mismatch writes this run's image to the build
// folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu_core_fixture.h"
#include "runtime/gpu/color_expand.h"
#include "support/e2e_harness.h"
#include "support/gpu_scenes.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using gpu_scenes::kH;
using gpu_scenes::kW;  // compared area at the VRAM origin

// VRAM area as 8-bit RGB (5-bit channels widened as the display does).
std::vector<uint8_t> vram_rgb() {
    std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
    const uint16_t* v = gpu_get_vram();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint16_t p = v[y * 1024 + x];
            uint8_t* o = &rgb[(size_t(y) * kW + x) * 3];
            for (int c = 0; c < 3; ++c) {
                int k = (p >> (5 * c)) & 31;
                o[c] = gpu_color::kExpand5.v[k];
            }
        }
    return rgb;
}

// Empty when VRAM matches goldens/name.png, else one sentence.
std::string check_scene(const std::string& name) {
    karvo_e2e::Frame f;
    f.width = kW;
    f.height = kH;
    f.rgb = vram_rgb();
    return karvo_e2e::check_golden(f, karvo_test::source_dir() / "tests/runtime/gpu/goldens", name,
                                   karvo_test::binary_dir() / "golden_failures");
}

using GpuGoldenScene = GpuCoreTest;

// The scenes are shared with the renderer comparisons (support/gpu_scenes).
TEST_F(GpuGoldenScene, gouraud_blend_lines_and_rects) {
    gpu_scenes::draw_gouraud_blend_lines_and_rects();
    EXPECT_EQ(check_scene("gouraud_blend_lines_and_rects"), "");
}

TEST_F(GpuGoldenScene, textures_cluts_window_and_textured_blending) {
    gpu_scenes::draw_textures_cluts_window_and_textured_blending();
    EXPECT_EQ(check_scene("textures_cluts_window_and_textured_blending"), "");
}

TEST_F(GpuGoldenScene, mask_bits_draw_area_offset_and_copy) {
    gpu_scenes::draw_mask_bits_draw_area_offset_and_copy();
    EXPECT_EQ(check_scene("mask_bits_draw_area_offset_and_copy"), "");
}

}  // namespace
