// The screen toolkit in a headless ImGui context: asset paths, left
// elision, the style and fonts that apply_scale leaves, the call-to-action
// button (disabled, hovered, clicked), the backdrop's scan lines, image_fit's
// empty box and auto-sized children.
#include "launcher/screens/toolkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>
#include <string>

#include <SDL2/SDL.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <stb_image.h>

#include <imgui_internal.h>

#include "launcher/launcher_theme.h"
#include "launcher/launcher_ui_script.h"
#include "platform/env.h"
#include "platform/sdl/psx_sdl.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;
using namespace launcher_ui;

namespace {

// The table drives asset_from with an explicit base. Backslashes come out as slashes, a base
// without a trailing separator gains one, and an absolute path (leading slash, drive or server)
// ignores the base. A null path gives the base alone, and a null or empty base leaves the path as
// it is.
TEST(LauncherToolkitAsset, paths_resolve_against_the_program_folder) {
    struct Case {
        const char* path;
        const char* base;
        std::string want;
    } cases[] = {
        {"assets/img/x.tga", "C:\\game\\", "C:/game/assets/img/x.tga"},
        {"D:\\a\\b", "C:\\game\\", "D:/a/b"},
        {nullptr, "C:\\game\\", "C:/game/"},
        {"assets\\fonts\\a.ttf", "/opt/karvo", "/opt/karvo/assets/fonts/a.ttf"},
        {"/usr/share/x.png", "/opt/karvo/", "/usr/share/x.png"},
        {"\\\\server\\x", "/opt/", "//server/x"},
        {"c:", "/opt/", "/opt/c:"},  // too short to be a drive path
        {"assets/x", nullptr, "assets/x"},
        {"assets/x", "", "assets/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(asset_from(c.path, c.base), c.want) << (c.path ? c.path : "(null)");
    // The program folder differs between machines, so asset(nullptr) supplies it, and the relative
    // path is then checked against that prefix.
    const std::string base = asset(nullptr);
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(base.back(), '/');
    EXPECT_EQ(asset("assets/img/boxart.tga"), base + "assets/img/boxart.tga");
}

// A headless ImGui context with the default font; each frame draws one
// window at the origin through `body`.
class Headless : public ::testing::Test {
protected:
    // The context has to exist before GetIO and apply_scale touch it. g_th points at the fixture's
    // own theme_, so a test that changes theme_ changes what the toolkit draws from then on.
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without an ini file ImGui neither loads nor saves window positions, so no run depends on
        // what an earlier one left on disk.
        io.IniFilename = nullptr;
        // No back end runs here, so the display size and the frame time must be set by hand before
        // the first NewFrame. The fixed step also makes time countable in frames: 30 of them are
        // half a second.
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_for_system("psx");
        g_th = &theme_;
        testing::internal::CaptureStderr();
        apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        // theme_ goes away with the fixture, so the global pointer is cleared rather than left
        // dangling for the next test.
        g_th = nullptr;
        ImGui::DestroyContext(ctx_);
    }
    // Runs one whole frame, with `body` between Begin and End so that its items land in window
    // "t". The window name stays the same, so hover, focus and child sizes carry over from one
    // call to the next. Render closes the frame, and the draw data may be read until the next
    // NewFrame.
    void frame(const std::function<void()>& body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        body();
        ImGui::End();
        ImGui::Render();
    }
    // Valid only after frame(). Index 0 is the test window as long as the body puts nothing in the
    // background list, because ImGui orders that list first and leaves empty lists out.
    ImDrawList* window_list() { return ImGui::GetDrawData()->CmdLists[0]; }

    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
};

TEST_F(Headless, elide_left_keeps_the_tail_that_fits) {
    char out[512];
    frame([&] {
        // Text can be measured only once NewFrame has set the current font, hence inside the body.
        // The budget is exactly the width of the expected result, so a fit test that refused an
        // equal width would drop the "d" as well.
        const float w_def = ImGui::CalcTextSize(
                                "\xE2\x80\xA6"
                                "def")
                                .x;
        elide_left("abcdef", w_def, out, sizeof out);
        EXPECT_STREQ(out,
                     "\xE2\x80\xA6"
                     "def");
        elide_left("abcdef", 1000.0f, out, sizeof out);
        EXPECT_STREQ(out, "abcdef");
        // One pixel has room for nothing, yet the ellipsis is still written, so the reader can see
        // that text was cut.
        elide_left("abcdef", 1.0f, out, sizeof out);
        EXPECT_STREQ(out, "\xE2\x80\xA6");
        elide_left("ab", 1.0f, out, 3);  // truncated to the caller's buffer
        EXPECT_EQ(std::strlen(out), 2u);
        // A path longer than the scratch still shows its end.
        std::string path = "/" + std::string(900, 'd') + "/game.cue";
        // The path has 1 + 900 + 9 = 910 characters, more than `out` can hold. The budget again
        // matches the expected text to the pixel, which pins how many of the equal "d"s survive.
        elide_left(path.c_str(),
                   ImGui::CalcTextSize("\xE2\x80\xA6"
                                       "dd/game.cue")
                       .x,
                   out, sizeof out);
        EXPECT_STREQ(out,
                     "\xE2\x80\xA6"
                     "dd/game.cue");
        elide_left(path.c_str(), 400.0f, out, sizeof out);
        EXPECT_EQ(std::string(out).substr(std::strlen(out) - 9), "/game.cue");
        // Cuts fall on character starts.
        const std::string wide = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
        // The string is five two-byte characters. Stepping the width pixel by pixel moves the cut
        // through the whole string, so a cut between the two bytes of a character would show at
        // some width.
        for (float w = 1.0f; w < 80.0f; w += 1.0f) {
            elide_left(wide.c_str(), w, out, sizeof out);
            const std::string s = out;
            // Once the whole string fits there is no ellipsis to look for.
            if (s == wide) continue;
            ASSERT_EQ(s.rfind("\xE2\x80\xA6", 0), 0u) << w;
            // The ellipsis takes bytes 0 to 2, so byte 3 is the first one kept. It must be the
            // lead byte 0xC3; a continuation byte 0xA9 there would mean a split character.
            if (s.size() > 3) EXPECT_EQ(static_cast<unsigned char>(s[3]), 0xC3) << w;
        }
    });
}

// The style checks read what SetUp's apply_scale at scale 1 left behind; the loop further down
// then applies other scales to the same context.
TEST_F(Headless, apply_scale_sets_the_style_and_rasterises_at_the_scale) {
    ImGuiIO& io = ImGui::GetIO();
    const ImGuiStyle& st = ImGui::GetStyle();
    EXPECT_FLOAT_EQ(st.WindowPadding.x, theme_.spacing_l);
    EXPECT_FLOAT_EQ(st.FramePadding.x, theme_.spacing_m);
    EXPECT_FLOAT_EQ(st.FramePadding.y, theme_.spacing_s);
    EXPECT_FLOAT_EQ(st.ItemSpacing.y, theme_.spacing_s);
    EXPECT_FLOAT_EQ(st.FrameRounding, theme_.rounding_s);
    EXPECT_FLOAT_EQ(st.ChildRounding, theme_.rounding_l);
    EXPECT_FLOAT_EQ(st.FrameBorderSize, 1.0f);
    EXPECT_FLOAT_EQ(st.IndentSpacing, 21.0f);  // library default kept
    EXPECT_FLOAT_EQ(st.Colors[ImGuiCol_Text].x, theme_.text[0]);
    EXPECT_FLOAT_EQ(st.Colors[ImGuiCol_ButtonHovered].y, theme_.control_hover[1]);
    EXPECT_FLOAT_EQ(st.Colors[ImGuiCol_HeaderActive].z, theme_.accent[2]);
    EXPECT_FLOAT_EQ(st.Colors[ImGuiCol_NavHighlight].x, theme_.info[0]);
    EXPECT_FLOAT_EQ(g_link_color.x, theme_.link[0]);
    struct Case {
        float scale, want;
    } cases[] = {{2.0f, 2.0f}, {0.0f, 1.0f}, {-3.0f, 1.0f}, {1.5f, 1.5f}};
    // Scales of zero or below count as 1. Each pass reuses the atlas of the one before, so a font
    // count of 1 also shows that old fonts are replaced and do not pile up.
    for (const Case& c : cases) {
        apply_scale(theme_, c.scale, nullptr, nullptr, nullptr, nullptr);
        EXPECT_FLOAT_EQ(applied_scale(), c.want);
        // The two factors cancel out. At scale 2 the font is rasterised at twice font_size and
        // drawn at 0.5, so text keeps its layout size but has twice the pixels each way.
        EXPECT_FLOAT_EQ(io.FontGlobalScale, 1.0f / c.want);
        ASSERT_EQ(io.Fonts->Fonts.Size, 1);
        EXPECT_FLOAT_EQ(io.Fonts->Fonts[0]->FontSize, theme_.font_size * c.want);
        EXPECT_TRUE(io.Fonts->IsBuilt());
    }
}

TEST_F(Headless, missing_or_bogus_font_files_fall_back_to_the_built_in_font) {
    karvo_test::TempDir dir;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // apply_scale opens the file.
    std::ofstream(dir / "bogus.ttf") << "this is no font";
    const std::string bogus = (dir / "bogus.ttf").string();
    const std::string missing = (dir / "missing.ttf").string();
    // Three ways for the main font to fail: no such file, a file that holds no font, and an empty
    // path. The merged fonts are bad in each pass too.
    for (const std::string& main : {missing, bogus, std::string()}) {
        apply_scale(theme_, 1.0f, main.c_str(), bogus.c_str(), missing.c_str(), missing.c_str());
        ImFontAtlas* a = ImGui::GetIO().Fonts;
        ASSERT_EQ(a->Fonts.Size, 1) << main;
        EXPECT_EQ(a->ConfigData.Size, 1) << main;  // nothing merged from the bad files
        // ProggyClean is the name of ImGui's built-in font, so this tells the fallback from a font
        // loaded under some other name.
        EXPECT_NE(std::string(a->ConfigData[0].Name).find("ProggyClean"), std::string::npos);
        EXPECT_FLOAT_EQ(a->Fonts[0]->FontSize, theme_.font_size);
    }
}

// The build's Japanese font (Noto Sans CJK JP cut to ImGui's Japanese
// table) merged over the built-in font: every kanji of that table draws from
// it, kana and full-width forms too, while what the cut left out (kanji
// outside the table, Hangul) has no glyph.
TEST_F(Headless, the_built_japanese_font_covers_imgui_s_japanese_table) {
    const fs::path jp = karvo_test::binary_dir() / "assets/fonts/NotoSansJP-Subset.ttf";
    if (!fs::exists(jp)) GTEST_SKIP() << "the build left the Japanese font out: " << jp;
    apply_scale(theme_, 1.0f, nullptr, jp.string().c_str(), nullptr, nullptr);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ASSERT_EQ(atlas->ConfigData.Size, 2);  // the built-in font and the merge
    // A merge adds its glyphs to the font before it, so this one font answers for both sources.
    ImFont* font = atlas->Fonts[0];
    int kanji = 0;
    // The table is a list of first and last pairs ended by a zero. Both ends belong to the range,
    // hence the <= in the inner loop.
    for (const ImWchar* r = atlas->GetGlyphRangesJapanese(); r[0] && r[1]; r += 2) {
        if (r[0] < 0x4E00 || r[1] > 0x9FFF) continue;  // the kanji (the other blocks have gaps)
        // The lookup without fallback gives null for a missing glyph. The plain FindGlyph would
        // return the replacement glyph and hide the gap.
        for (unsigned c = r[0]; c <= r[1]; ++c, ++kanji)
            ASSERT_NE(font->FindGlyphNoFallback(ImWchar(c)), nullptr) << std::hex << "U+" << c;
    }
    // A floor on the count keeps the test from passing with nothing checked, should the range
    // filter above skip everything.
    EXPECT_GT(kanji, 2900);
    struct Case {
        ImWchar c;
        bool drawn;
    } cases[] = {
        {0x3042, true},   // hiragana a
        {0x30AB, true},   // katakana ka
        {0x300C, true},   // corner bracket
        {0xFF21, true},   // full-width A
        {0xFF76, true},   // half-width katakana ka
        {0x4E02, false},  // kanji outside the table
        {0x9F98, false},  // (the collection has both)
        {0xAC00, false},  // Hangul
    };
    for (const Case& c : cases)
        EXPECT_EQ(font->FindGlyphNoFallback(c.c) != nullptr, c.drawn) << std::hex << "U+" << unsigned(c.c);
}

// The outermost glow ring is the window list's first shape; its alpha is
// accent.a x glow / 6 (and the disabled alpha when disabled).
int first_alpha(ImDrawList* dl) {
    // The window is drawn without a background, so nothing comes ahead of the glow in the vertex
    // buffer. The colour is packed into 32 bits, and the shift and mask leave its alpha as 0 to
    // 255.
    return int((dl->VtxBuffer[0].col >> IM_COL32_A_SHIFT) & 0xFF);
}

// With an accent alpha of 1 the expected bytes are 4 at rest (0.10 / 6 x 255 = 4.25), 7 when
// hovered (6.8) and 3 when disabled (2.55), the last with or without the mouse over it.
TEST_F(Headless, a_disabled_call_to_action_never_fires_nor_glows_when_hovered) {
    ImGuiIO& io = ImGui::GetIO();
    const float a = theme_.accent[3];
    struct Case {
        bool enabled;
        bool over;
        float glow_alpha;
        bool fires;
    } cases[] = {
        {true, false, a * 0.10f / 6.0f, false},
        {true, true, a * 0.16f / 6.0f, true},
        {false, true, a * 0.10f / 6.0f * 0.6f, false},
        {false, false, a * 0.10f / 6.0f * 0.6f, false},
    };
    for (const Case& c : cases) {
        // The button covers (50, 20) to (250, 68), so the first point is inside it and the second
        // far away.
        io.MousePos = c.over ? ImVec2(100, 40) : ImVec2(700, 500);
        bool fired = false;
        int alpha = -1;
        // Hover, press, release over three frames.
        for (int f = 0; f < 4; ++f) {
            // ImGui finds the hovered window from the frame before, so frame 0 only makes the
            // window known. Frame 1 hovers, frame 2 presses and frame 3 releases.
            io.MouseDown[0] = c.over && f == 2;
            frame([&] {
                ImGui::SetCursorScreenPos(ImVec2(50, 20));
                fired |= neon_cta("##play", "PLAY", ImVec2(200, 48), c.enabled, true);
            });
            // Read in frame 1, when the hover has taken effect and the mouse button is still up,
            // so a pressed look cannot disturb the value.
            if (f == 1) alpha = first_alpha(window_list());
        }
        EXPECT_EQ(fired, c.fires) << c.enabled << c.over;
        // Adding 0.5 before the cut to int rounds to nearest, the way ImGui turns float colours
        // into bytes.
        EXPECT_EQ(alpha, int(c.glow_alpha * 255.0f + 0.5f)) << c.enabled << c.over;
    }
}

TEST_F(Headless, scan_lines_every_third_pixel_only_with_the_crt_backdrop) {
    // A line starts at 0, 3, 6 and so on below the height. 300 pixels give 100 lines, 301 give one
    // more for the line at 300, and a single pixel still gets one.
    struct Case {
        int crt;
        float height;
        int lines;
    } cases[] = {{1, 300.0f, 100}, {1, 301.0f, 101}, {1, 1.0f, 1}, {0, 300.0f, 0}};
    for (const Case& c : cases) {
        // g_th points at theme_, so the backdrop sees this switch in the next frame.
        theme_.crt_backdrop = c.crt;
        frame([&] { draw_crt_background(ImVec2(0, 0), ImVec2(800, c.height)); });
        ImDrawData* d = ImGui::GetDrawData();
        // Lists: background, the window, foreground (present only when used).
        int fg_vertices = 0;
        for (int i = 0; i < d->CmdListsCount; ++i)
            if (d->CmdLists[i] == ImGui::GetForegroundDrawList())
                fg_vertices = d->CmdLists[i]->VtxBuffer.Size;
        // A line is a filled rectangle of four vertices, so 301 pixels come to 404. With the
        // backdrop off the foreground list stays empty and is absent from the draw data, which
        // leaves the count at 0.
        EXPECT_EQ(fg_vertices, c.lines * 4) << c.height;
        EXPECT_EQ(crt_scanline_count(c.height), c.crt ? c.lines : crt_scanline_count(c.height));
    }
}

TEST_F(Headless, image_fit_reserves_the_box_without_a_texture_and_keeps_the_aspect_with_one) {
    // The smaller of the two ratios wins. 200x100 in a 120x80 box scales by min(0.6, 0.8) to
    // 120x60, and 100x200 by min(1.2, 0.4) to 40x80. No texture, or a width of 0, reserves the
    // full box. The texture number 5 is never used for drawing, as Render only builds lists.
    struct Case {
        LauncherTexture tex;
        float bw, bh;
        ImVec2 want;
    } cases[] = {
        {{0, 0, 0}, 120, 80, {120, 80}},
        {{5, 0, 10}, 120, 80, {120, 80}},
        {{5, 200, 100}, 120, 80, {120, 60}},
        {{5, 100, 200}, 120, 80, {40, 80}},
    };
    for (const Case& c : cases) {
        ImVec2 got;
        frame([&] {
            image_fit(c.tex, c.bw, c.bh);
            got = ImVec2(ImGui::GetItemRectSize().x, ImGui::GetItemRectSize().y);
        });
        EXPECT_FLOAT_EQ(got.x, c.want.x) << c.tex.width << "x" << c.tex.height;
        EXPECT_FLOAT_EQ(got.y, c.want.y) << c.tex.width << "x" << c.tex.height;
    }
}

// An open combo's first row sits the frame's vertical padding below the
// popup's top edge and its last row as far above the bottom: no band of a
// panel's padding around the list. The rest of the frame keeps that padding.
TEST_F(Headless, a_combo_list_starts_at_the_popups_top_edge) {
    const ImGuiStyle& st = ImGui::GetStyle();
    // If the two paddings were nearly equal, the checks below could not tell which one the popup
    // used.
    ASSERT_GT(st.WindowPadding.y, st.FramePadding.y + 4.0f) << "the theme's panels pad more than frames";
    bool open = false;
    ImVec2 first{}, last_max{};  // the rows' first and next cursor
    ImGuiWindow* popup = nullptr;
    const auto body = [&] {
        ImGui::SetCursorPos(ImVec2(20, 20));
        ImGui::SetNextItemWidth(200);
        open = begin_combo("##c", "One");
        // As with ImGui's own combo, EndCombo belongs only to an open list. The popup is the
        // current window just between the two calls, so its pointer and the cursor positions are
        // taken here.
        if (open) {
            first = ImGui::GetCursorScreenPos();
            ImGui::Selectable("One");
            ImGui::Selectable("Two");
            last_max = ImGui::GetCursorScreenPos();
            popup = ImGui::GetCurrentWindow();
            ImGui::EndCombo();
        }
        // Checked after the combo in each frame, open or closed, so a style change that is left
        // pushed fails on the spot.
        EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowPadding.y, theme_.spacing_l) << "the style is given back";
    };
    // A click on the field opens the list; two more frames place it.
    ImGuiIO& io = ImGui::GetIO();
    // The field starts at (20, 20) and is 200 wide, which puts this point inside it. The first
    // frame hovers with the button up, the next ones press and release.
    io.MousePos = ImVec2(40, 30);
    frame(body);
    io.MouseDown[0] = true;
    frame(body);
    io.MouseDown[0] = false;
    // ImGui sizes a popup from the contents of its last frame, so its edges are right only after
    // it has been open for a while. The positions kept are those of the last pass.
    for (int f = 0; f < 3; ++f) frame(body);
    ASSERT_TRUE(open);
    ASSERT_NE(popup, nullptr);
    EXPECT_FLOAT_EQ(popup->WindowPadding.y, st.FramePadding.y);
    EXPECT_FLOAT_EQ(first.y - popup->Pos.y, st.FramePadding.y);
    // Below the last row: its item spacing, then the padding.
    EXPECT_FLOAT_EQ(popup->Pos.y + popup->Size.y - (last_max.y - st.ItemSpacing.y), st.FramePadding.y);
}

// Frame 0 has no earlier measurement, so its height is off. Frame 1 uses what frame 0 measured,
// and frame 2 shows that the height then stays put.
TEST_F(Headless, auto_children_take_the_height_of_their_last_frame) {
    float heights[3] = {};
    for (int f = 0; f < 3; ++f) {
        frame([&] {
            begin_auto_child("##card", 300.0f);
            for (int i = 0; i < 5; ++i) ImGui::TextUnformatted("row");
            end_auto_child();
            // The finished child is the last item at this point, so the item size is the child's
            // outer size.
            heights[f] = ImGui::GetItemRectSize().y;
        });
    }
    const ImGuiStyle& st = ImGui::GetStyle();
    // Padding above and below, five rows of text and the four gaps between them, rounded up to a
    // whole pixel.
    const float want =
        std::ceil(2 * st.WindowPadding.y + 5 * ImGui::GetFontSize() * ImGui::GetIO().FontGlobalScale +
                  4 * st.ItemSpacing.y);
    EXPECT_NE(heights[0], want);
    EXPECT_FLOAT_EQ(heights[1], want);
    EXPECT_FLOAT_EQ(heights[2], want);
}

TEST_F(Headless, setting_rows_end_their_control_at_the_right_edge) {
    float x_wide = 0, x_narrow = 0, right = 0;
    frame([&] {
        setting_row(theme_, "Fullscreen", 150.0f);
        x_wide = ImGui::GetCursorScreenPos().x;
        // The content region is given relative to the window, so the window position is added to
        // compare it with screen positions.
        right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
        ImGui::Dummy(ImVec2(150, 10));
        ImGui::SetNextItemWidth(10);
        // A control of 5000 pixels cannot end at the right edge of an 800 pixel window without
        // covering its label. It starts spacing_m after the label instead and runs over the edge.
        setting_row(theme_, "Fullscreen", 5000.0f);
        x_narrow = ImGui::GetCursorScreenPos().x;
        ImGui::Dummy(ImVec2(1, 1));
    });
    EXPECT_FLOAT_EQ(x_wide + 150.0f, right);
    // The window sits at x = 0, so padding plus label width is already a screen position.
    const float label_end = ImGui::GetStyle().WindowPadding.x + ImGui::CalcTextSize("Fullscreen").x;
    EXPECT_FLOAT_EQ(x_narrow, label_end + theme_.spacing_m);
}

TEST_F(Headless, a_focused_call_to_action_draws_its_ring_two_pixels_outside) {
    // The plain pass comes first because focus stays in the context once set.
    for (const bool focus : {false, true}) {
        float min_x = 1e9f, max_x = -1e9f;
        int ring = 0;
        frame([&] {
            ImGui::SetCursorScreenPos(ImVec2(50, 20));
            // The ID is hashed from the same text inside the same window, so it matches the
            // button's own. Focus is set before the button is drawn, so the ring shows in this
            // very frame.
            if (focus) ImGui::SetFocusID(ImGui::GetID("##go"), ImGui::GetCurrentWindow());
            neon_cta("##go", "GO", ImVec2(200, 48), true, false);
        });
        const ImU32 info = ImGui::ColorConvertFloat4ToU32(
            ImVec4(theme_.info[0], theme_.info[1], theme_.info[2], theme_.info[3]));
        for (const ImDrawVert& v : window_list()->VtxBuffer) {
            // Ring vertices are picked out by exact colour. The pass without focus finds none,
            // which shows that no other part of the button uses the info colour.
            if (v.col != info) continue;
            ++ring;
            min_x = std::min(min_x, v.pos.x);
            max_x = std::max(max_x, v.pos.x);
        }
        if (!focus) {
            EXPECT_EQ(ring, 0);
            continue;
        }
        ASSERT_GT(ring, 0);
        // The outline runs along x = 48 and x = 252 (half-pixel centred), as thick as glow_width.
        const float half = theme_.glow_width / 2.0f;
        // The button spans x = 50 to 250, so two pixels outside is 48 and 252, and the half-pixel
        // centring moves the line to 48.5 and 251.5. Half the thickness is added outwards: a
        // glow_width of 2 would give 47.5 and 252.5.
        EXPECT_NEAR(min_x, 48.5f - half, 1.0f);
        EXPECT_NEAR(max_x, 251.5f + half, 1.0f);
    }
}

TEST_F(Headless, marks_and_eyebrows_advance_the_layout_by_their_size) {
    const ImU32 ok =
        ImGui::ColorConvertFloat4ToU32(ImVec4(theme_.ok[0], theme_.ok[1], theme_.ok[2], theme_.ok[3]));
    const ImU32 warn = ImGui::ColorConvertFloat4ToU32(
        ImVec4(theme_.warn[0], theme_.warn[1], theme_.warn[2], theme_.warn[3]));
    for (const bool good : {true, false}) {
        ImVec2 size;
        frame([&] {
            state_mark(good, theme_);
            size = ImGui::GetItemRectSize();
        });
        const float h = ImGui::GetTextLineHeight();
        EXPECT_FLOAT_EQ(size.x, h);
        EXPECT_FLOAT_EQ(size.y, h);
        int with_ok = 0, with_warn = 0;
        for (const ImDrawVert& v : window_list()->VtxBuffer) {
            // A comparison adds 0 or 1, so these count vertices by colour. The mark must use its
            // own state's colour and none of the other's.
            with_ok += v.col == ok;
            with_warn += v.col == warn;
        }
        EXPECT_EQ(with_ok > 0, good);
        EXPECT_EQ(with_warn > 0, !good);
    }
    float width = 0;
    frame([&] {
        eyebrow_tracked("AUDIO");
        width = ImGui::GetItemRectSize().x;
    });
    // The width is 10 plus, for each letter, its own width and 2.2 of tracking, the last letter
    // included. For five letters that is 21 plus the letter widths.
    float want = 10.0f;
    for (const char* c = "AUDIO"; *c; ++c) want += ImGui::CalcTextSize(c, c + 1).x + 2.2f;
    EXPECT_NEAR(width, want, 0.01f);
}

TEST_F(Headless, delayed_tooltips_wait_for_their_delay) {
    ImGui::GetIO().MousePos = ImVec2(60, 30);
    // ImGui names its tooltip window "##Tooltip_00". Active is cleared at the start of a frame and
    // set again when the window is begun, so this must be asked after tooltip_delayed in the same
    // frame.
    auto shown = [] {
        ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
        return w && w->Active;
    };
    bool early = false, late = false;
    // At 1/60 s a frame, frame 10 comes after about 0.17 s and frame 30 after 0.5 s, one on each
    // side of the 0.4 s delay.
    for (int f = 1; f <= 30; ++f) {
        frame([&] {
            ImGui::SetCursorScreenPos(ImVec2(50, 20));
            ImGui::Button("Hover me");
            tooltip_delayed("Shown after 0.4 s", 0.4f);
            if (f == 10) early = shown();
            if (f == 30) late = shown();
        });
    }
    EXPECT_FALSE(early);
    EXPECT_TRUE(late);
}

// The whole road in a window: ImGui's SDL and OpenGL 3 back ends, the font
// texture rebuilt by apply_scale, the backdrop drawn and read back.
TEST(LauncherToolkitWindow, the_backdrop_reaches_the_back_buffer_through_the_backends) {
    if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    karvo_test::XvfbDisplay xvfb;
    std::string why;
    ASSERT_TRUE(xvfb.start(&why, "1280x1024x24", 120)) << why;
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // Comes after the setenv calls and before the window opens, so that values cached earlier do
    // not hide the new display.
    platform::env_reset_cache_for_tests();
    karvo_test::X11LeakPause pause;
    LauncherPlatform p;
    testing::internal::CaptureStderr();
    const bool opened = launcher_platform_open(&p, "toolkit", 400, 300);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened);
    // The X server reports the window's size asynchronously. Events are pumped for up to 100 x 5
    // ms, and the asserts below decide if the size never arrives.
    for (int i = 0; i < 100 && p.pixel_height != 300; ++i) {
        SDL_PumpEvents();
        SDL_Delay(5);
        launcher_platform_refresh_metrics(&p);
    }
    ASSERT_EQ(p.pixel_width, 400);
    ASSERT_EQ(p.pixel_height, 300);

    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    // The back ends attach to the current ImGui context and need the window's GL context, so both
    // must exist by now.
    ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(p.window, p.context));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
    LauncherTheme th = launcher_theme_for_system("psx");
    // Without scan lines the pixels read back are the plain gradient colours.
    th.crt_backdrop = 0;
    g_th = &th;
    testing::internal::CaptureStderr();
    apply_scale(th, 1.0f, nullptr, nullptr, nullptr, nullptr);
    testing::internal::GetCapturedStderr();

    auto viewport = reinterpret_cast<void (*)(int, int, int, int)>(psdl::GL_GetProcAddress("glViewport"));
    auto clear_color =
        reinterpret_cast<void (*)(float, float, float, float)>(psdl::GL_GetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<void (*)(unsigned)>(psdl::GL_GetProcAddress("glClear"));
    ASSERT_TRUE(viewport && clear_color && clear);
    bool fired = false;
    // The back ends go first, since they supply the display size and the time that ImGui::NewFrame
    // works with.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    draw_crt_background(ImVec2(0, 0), ImVec2(400, 300));
    // The button sits at the lower right, clear of the pixels sampled at x = 5.
    ImGui::SetNextWindowPos(ImVec2(300, 250));
    ImGui::Begin("cta", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    fired = neon_cta("##go", "GO", ImVec2(60, 30), true, true);
    ImGui::End();
    ImGui::Render();
    viewport(0, 0, 400, 300);
    // Magenta stands out: wherever the backdrop failed to cover the buffer, it would show in the
    // samples.
    clear_color(1, 0, 1, 1);
    clear(0x4000);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    EXPECT_FALSE(fired);

    karvo_test::TempDir dir;
    const std::string path = (dir / "frame.png").string();
    testing::internal::CaptureStderr();
    // Taken right after drawing, with no buffer swap in between, so the capture reads the frame
    // just rendered.
    ASSERT_EQ(launcher_capture_png(path.c_str(), 400, 300), 1);
    testing::internal::GetCapturedStderr();
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    int w = 0, h = 0, n = 0;
    // Three channels are asked for whatever the file holds, which is why the sampling below steps
    // by 3 bytes a pixel.
    unsigned char* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    auto near = [&](int x, int y, const float c[4]) {
        const unsigned char* q = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(q[k], c[k] * 255.0f, 3.0f) << "(" << x << ", " << y << ") channel " << k;
    };
    near(5, 299, th.window_bg);  // the lower gradient ends in window_bg
    // 0.42 x 300 = 126, the first row of the lower gradient.
    near(5, 126, th.bg_alt);     // and starts at the band, 0.42 of the height, in bg_alt
    stbi_image_free(px);

    // `th` is a local, so the global pointer goes first. The back ends shut down while the ImGui
    // context and the GL context still live, and the window closes last.
    g_th = nullptr;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(ctx);
    launcher_platform_close(&p);
}

}  // namespace
