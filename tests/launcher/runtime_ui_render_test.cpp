// The menu's software renderer: panel geometry and scale, the backdrop
// blend, refusals, the toast of a closed menu, glyphs against 5 x 7 pictures
// drawn here, the status countdown, the colour sets, the scrolled list, the
// header's second line, clipping on tiny buffers, and reviewed PNG goldens
// of whole frames in tests/launcher/golden (KARVO_UPDATE_GOLDENS=1 rewrites
// them; look at each before keeping it).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/e2e_harness.h"
#include "support/test_paths.h"
#include "vanto_runtime_ui.h"

namespace {

// Draws menus into memory and checks chosen pixels, then compares whole frames with stored
// pictures. A Scene joins an item list and a Host of values into a menu; a test sets the menu's
// state through its functions or by writing fields such as cursor, and render() paints it over a
// Buffer's pixels. Because the renderer blends with what is already there, a frame to be measured
// needs a freshly filled Buffer. The golden tests put a gradient under the menu and pass the
// result through check().
struct Buffer {
    int w, h, stride_px;
    std::vector<uint32_t> px;
    static constexpr uint32_t kPad = 0x5A5A5A5A;
    // Rows are pad pixels longer than the picture and the extra ones hold kPad, so a write past a
    // row's end shows. Members are initialised in the order they are declared, so stride_px is set
    // before px is sized by it.
    Buffer(int w_, int h_, uint32_t fill = 0xFF808080, int pad = 2)
        : w(w_), h(h_), stride_px(w_ + pad), px(size_t(stride_px) * h_, kPad) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(x, y) = fill;
    }
    uint32_t& at(int x, int y) { return px[size_t(y) * stride_px + x]; }
    int stride() const { return stride_px * 4; }
    void render(VantoRuntimeUi* ui) { vanto_runtime_ui_render_argb8888(ui, px.data(), w, h, stride()); }
    uint32_t rgb(int x, int y) { return at(x, y) & 0xFFFFFF; }
    bool padding_intact() const {
        for (int y = 0; y < h; ++y)
            for (int x = w; x < stride_px; ++x)
                if (px[size_t(y) * stride_px + x] != kPad) return false;
        return true;
    }
    // A game-like picture under the menu.
    void gradient() {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                at(x, y) = 0xFF000000u | uint32_t(x * 255 / w) << 16 | uint32_t(y * 255 / h) << 8 | 0x60;
    }
};

struct Host {
    std::map<std::string, int> values;
    // Returning 0 says that a text item has no integer value. An id missing from the map reads as
    // 0, since operator[] inserts it.
    static int get(void* u, const VantoRuntimeUiItem* it, int* out) {
        if (it->kind == VANTO_RUNTIME_UI_TEXT) return 0;
        *out = static_cast<Host*>(u)->values[it->id ? it->id : ""];
        return 1;
    }
    static int enabled(void*, const VantoRuntimeUiItem* it) { return std::strcmp(it->id, "disabled") != 0; }
};

VantoRuntimeUiItem make(const char* id, const char* section, const char* label, int kind, int min = 0,
                        int max = 1) {
    VantoRuntimeUiItem it{};
    it.id = id;
    it.section = section;
    it.label = label;
    it.kind = kind;
    it.min = min;
    it.max = max;
    it.step = 1;
    return it;
}

const char* const kFilters[] = {"Nearest", "Linear"};
const char* const kViews[] = {"Native", "Adaptive"};
// The value behind each entry of kViews, by position: the second entry stands for 2, so value and
// index differ.
const int32_t kViewValues[] = {0, 2};

// Items of every kind, a folder, a disabled item and texts that only draw
// as data.
std::vector<VantoRuntimeUiItem> every_kind() {
    std::vector<VantoRuntimeUiItem> v = {
        make("fullscreen", "Display", "Fullscreen", VANTO_RUNTIME_UI_TOGGLE),
        make("volume", "Display", "Volume", VANTO_RUNTIME_UI_RANGE, 0, 100),
        make("filter", "Display", "Texture filter", VANTO_RUNTIME_UI_CHOICE),
        make("view", "Display", "View mode", VANTO_RUNTIME_UI_CHOICE, 0, 2),
        make("scale", "Display", "Window scale", VANTO_RUNTIME_UI_CHOICE, 1, 8),
        make("reset", "Display", "Reset game", VANTO_RUNTIME_UI_ACTION),
        make("name", "Display", "Player name", VANTO_RUNTIME_UI_TEXT),
        make("adv", "Display/Advanced", "Hidden", VANTO_RUNTIME_UI_TOGGLE),
        make("disabled", "Display", "Color correction", VANTO_RUNTIME_UI_TOGGLE),
        make("odd", "Display", "Caf\xC3\xA9 %s%n {x}", VANTO_RUNTIME_UI_RANGE, -50, 50),
        make("audio", "Audio", "Audio", VANTO_RUNTIME_UI_TOGGLE),
    };
    v[1].help = "Set the in-game mixer volume.";
    v[2].options = kFilters;
    v[2].option_count = 2;
    v[3].options = kViews;
    v[3].option_count = 2;
    v[3].option_values = kViewValues;
    return v;
}

struct Scene {
    Host host;
    std::vector<VantoRuntimeUiItem> items;
    VantoRuntimeUi* ui = nullptr;
    explicit Scene(std::vector<VantoRuntimeUiItem> it, const char* system_id = nullptr,
                   const char* subtitle = nullptr)
        : items(std::move(it)) {
        VantoRuntimeUiDesc d{};
        // The descriptor points into this Scene's own items and host, so the Scene must not move
        // while the menu lives.
        d.items = items.data();
        d.item_count = items.size();
        d.user = &host;
        d.get_value = Host::get;
        d.is_enabled = Host::enabled;
        d.system_id = system_id;
        d.subtitle = subtitle;
        ui = vanto_runtime_ui_create(&d);
        host.values = {{"fullscreen", 1}, {"volume", 85}, {"filter", 1}, {"view", 2},
                       {"scale", 3},      {"odd", -7},    {"disabled", 1}};
    }
    ~Scene() { vanto_runtime_ui_destroy(ui); }
};

TEST(RuntimeUiRender, a_640x480_frame_has_its_panel_at_scale_2_over_the_dimmed_game) {
    Scene sc(every_kind());
    vanto_runtime_ui_open(sc.ui);
    Buffer b(640, 480);
    b.render(sc.ui);
    const uint32_t accent = 0x9A5CFF;
    // The outline takes columns 76 to 563 and rows 12 to 467, a panel of 488 x 456. At scale 2 it
    // is two pixels thick: (77, 13) is still edge, (78, 200) already inside. The probes one pixel
    // further out catch a shifted or oversized panel.
    const struct {
        int x, y;
        bool edge;
    } probes[] = {{76, 12, true},  {77, 13, true},   {563, 12, true}, {76, 467, true},
                  {563, 467, true}, {75, 12, false}, {76, 11, false}, {564, 300, false},
                  {78, 200, false}, {76, 468, false}};
    for (const auto& p : probes) EXPECT_EQ(b.rgb(p.x, p.y) == accent, p.edge) << p.x << "," << p.y;
    // Default dimming: alpha 130 of black over grey 128.
    EXPECT_EQ(b.at(10, 240), 0xFF3E3E3Eu);
    // The panel at alpha 238 over the dimmed grey.
    const uint32_t panel = 0x131A28;
    // Each channel is (238 * colour + 17 * under) / 255, cut down to an integer. The 62 is the
    // dimmed grey, 125 * 128 / 255. For blue, 0x28 gives (9520 + 1054) / 255 = 41, and all three
    // channels give 0xFF151C29.
    uint32_t want = 0xFF000000u;
    for (int i = 0; i < 3; ++i) want |= uint32_t((238 * ((panel >> (8 * i)) & 0xFF) + 17 * 62) / 255) << (8 * i);
    EXPECT_EQ(b.at(78, 200), want);
    EXPECT_TRUE(b.padding_intact());

    // The dimming field is a float: full dim reaches alpha 221.
    vanto_runtime_ui_set_backdrop(sc.ui, 1.0f, 1.0f);
    // A new buffer, because rendering again into b would dim the already dimmed pixels. Alpha 221
    // of black leaves 34 * 128 / 255 = 17, which is 0x11.
    Buffer d(640, 480);
    d.render(sc.ui);
    EXPECT_EQ(d.at(10, 240), 0xFF111111u);
}

TEST(RuntimeUiRender, a_buffer_under_224_rows_draws_at_scale_1) {
    Scene sc(every_kind());
    vanto_runtime_ui_open(sc.ui);
    Buffer b(320, 200);
    b.render(sc.ui);
    const uint32_t accent = 0x9A5CFF;
    // The width is half that at scale 2, 244 pixels from 38 to 281. The height follows the buffer,
    // with 6 rows left free above and below.
    EXPECT_EQ(b.rgb(38, 6), accent);
    EXPECT_EQ(b.rgb(281, 193), accent);
    EXPECT_NE(b.rgb(39, 7), accent);
    EXPECT_NE(b.rgb(37, 6), accent);
    EXPECT_NE(b.rgb(282, 193), accent);
}

TEST(RuntimeUiRender, refused_buffers_are_left_alone) {
    Scene sc(every_kind());
    vanto_runtime_ui_open(sc.ui);
    // With the menu open and a toast set, an accepted buffer would change, so equality means a
    // refusal.
    vanto_runtime_ui_set_toast(sc.ui, "T", "B");
    Buffer b(64, 64);
    const std::vector<uint32_t> before = b.px;
    vanto_runtime_ui_render_argb8888(sc.ui, b.px.data(), 64, 64, 64 * 4 - 1);
    vanto_runtime_ui_render_argb8888(sc.ui, b.px.data(), 0, 64, b.stride());
    vanto_runtime_ui_render_argb8888(sc.ui, b.px.data(), 64, -1, b.stride());
    vanto_runtime_ui_render_argb8888(sc.ui, nullptr, 64, 64, b.stride());
    vanto_runtime_ui_render_argb8888(nullptr, b.px.data(), 64, 64, b.stride());
    // In 32 bits 4 * 0x40000000 wraps to 0, which a stride of 16 would seem to satisfy, so the
    // product has to be compared without wrapping.
    vanto_runtime_ui_render_argb8888(sc.ui, b.px.data(), 0x40000000, 1, 16);  // 4 x width past 32 bits
    EXPECT_EQ(b.px, before);
}

TEST(RuntimeUiRender, a_closed_menu_draws_only_its_toast) {
    Scene sc(every_kind());
    Buffer b(640, 480);
    const std::vector<uint32_t> before = b.px;
    b.render(sc.ui);
    EXPECT_EQ(b.px, before);
    vanto_runtime_ui_set_toast(sc.ui, "Hi", "there");
    b.render(sc.ui);
    // Widest line 5 glyphs: 60 + 16 wide, 2 lines: 18 x 2 + 12 high, at the top centre.
    const int bw = 76, bh = 48, bx = (640 - bw) / 2, by = 8;
    for (int y = 0; y < 480; y += 1)
        for (int x = 0; x < 640; x += 1) {
            const bool inside = x >= bx && x < bx + bw && y >= by && y < by + bh;
            if (!inside) {
                ASSERT_EQ(b.at(x, y), 0xFF808080u) << x << "," << y;
            }
        }
    EXPECT_EQ(b.rgb(bx, by), 0x9A5CFFu);  // outline, 1 pixel at scale 2
    EXPECT_NE(b.rgb(bx + 1, by + 1), 0x9A5CFFu);
}

// 5 x 7 pictures of the glyphs the test draws.
const char* const kA[7] = {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"};
const char* const kB[7] = {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."};
const char* const kQuestion[7] = {".###.", "#...#", "...#.", "..#..", "..#..", ".....", "..#.."};

// The title is drawn at (46, 14) in the accent colour at scale 1 (320 x 200).
void expect_glyph(Buffer& b, int x0, const char* const pic[7], const char* what) {
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(b.rgb(x0 + c, 14 + r) == 0x9A5CFF, pic[r][c] == '#') << what << " at " << c << "," << r;
}

TEST(RuntimeUiRender, glyphs_match_their_pictures_with_lower_case_as_capitals_and_utf8_skipped) {
    // In the third title the accented letter and the euro sign take no room, so A and B still
    // stand at 46 and 52. Its literal is split because a hex escape would otherwise swallow the
    // following a or b as more digits.
    const struct {
        const char* title;
        const char* const* first;
        const char* const* second;
    } cases[] = {
        {"AB", kA, kB}, {"ab", kA, kB}, {"\xC3\xA9" "a\xE2\x82\xAC" "b", kA, kB}, {"@\\", kQuestion, kQuestion},
    };
    for (const auto& c : cases) {
        Scene sc(every_kind());
        // The copied descriptor keeps the Scene's items and callbacks and changes just the title,
        // so ui has to be destroyed before sc goes at the end of the pass.
        VantoRuntimeUiDesc d = sc.ui->desc;
        d.title = c.title;
        VantoRuntimeUi* ui = vanto_runtime_ui_create(&d);
        vanto_runtime_ui_open(ui);
        Buffer b(320, 200, 0xFF000000);
        b.render(ui);
        expect_glyph(b, 46, c.first, c.title);
        // A glyph advances 6 columns, 5 of picture and 1 of gap, so the second starts at 46 + 6 =
        // 52 and column 51 stays free.
        expect_glyph(b, 52, c.second, c.title);
        for (int r = 0; r < 7; ++r) EXPECT_NE(b.rgb(51, 14 + r), 0x9A5CFFu);  // the gap column
        vanto_runtime_ui_destroy(ui);
    }
}

TEST(RuntimeUiRender, the_status_line_is_gone_after_its_frames) {
    Scene sc(every_kind());
    vanto_runtime_ui_open(sc.ui);
    Buffer plain(320, 200);
    plain.render(sc.ui);
    vanto_runtime_ui_set_status(sc.ui, "Saved");
    sc.ui->status_frames = 90;
    Buffer b(320, 200);
    for (int i = 0; i < 90; ++i) {
        // A fresh buffer per frame, otherwise the backdrop would darken further with each pass and
        // differ from plain for that reason alone.
        b = Buffer(320, 200);
        b.render(sc.ui);
    }
    EXPECT_NE(b.px, plain.px);  // the 90th frame still shows it
    // Each render takes one off the counter, and the frame that brings it to 0 still draws the
    // status; the next one doesn't.
    EXPECT_EQ(sc.ui->status_frames, 0);
    b = Buffer(320, 200);
    b.render(sc.ui);
    EXPECT_EQ(b.px, plain.px);
}

// Works out the blend with an alpha byte of 0, to compare with rgb(). Both products are added
// before the one division, which cuts the fraction. For 0x121725 at 238 over black, blue is 238 *
// 37 / 255 = 34 and the whole is 0x101522.
uint32_t blended(uint32_t colour, int alpha, uint32_t under) {
    uint32_t out = 0;
    for (int i = 0; i < 3; ++i) {
        const uint32_t c = (colour >> (8 * i)) & 0xFF, o = (under >> (8 * i)) & 0xFF;
        out |= ((alpha * c + (255 - alpha) * o) / 255) << (8 * i);
    }
    return out;
}

TEST(RuntimeUiRender, system_ids_pick_the_colour_sets) {
    // The ids "ps1", "gba" and "n64" match in lower case. "N6" falls back to the same colours as
    // null, while "GBX" changes the panel and keeps the default accent. The toast's columns list
    // the accent first.
    const struct {
        const char* id;
        uint32_t panel, accent, toast_accent, toast_panel;
    } cases[] = {
        {"ps1", 0x121725, 0x2D7CFF, 0x2D7CFF, 0x121725},
        {"GBX", 0x141A0F, 0x9A5CFF, 0x9A5CFF, 0x141A0F},
        {"gba", 0x17152A, 0x766CF0, 0x766CF0, 0x17152A},
        {"n64", 0x181A1D, 0x3473DF, 0x3473DF, 0x181A1D},
        {"N6", 0x131A28, 0x9A5CFF, 0x9A5CFF, 0x131A28},
        {nullptr, 0x131A28, 0x9A5CFF, 0x9A5CFF, 0x131A28},
    };
    for (const auto& c : cases) {
        Scene sc(every_kind(), c.id);
        vanto_runtime_ui_open(sc.ui);
        // Over black the dimming changes nothing, so the expected value depends on the panel
        // colour and its alpha alone.
        Buffer b(640, 480, 0xFF000000);
        b.render(sc.ui);
        const std::string what = c.id ? c.id : "(null)";
        EXPECT_EQ(b.rgb(76, 12), c.accent) << what;
        EXPECT_EQ(b.rgb(78, 200), blended(c.panel, 238, 0)) << what;
        vanto_runtime_ui_close(sc.ui);
        vanto_runtime_ui_set_toast(sc.ui, "T", nullptr);
        Buffer t(640, 480, 0xFF000000);
        t.render(sc.ui);
        // One glyph makes the box 12 + 16 = 28 wide, so it starts at 306.
        const int bx = (640 - 28) / 2;
        EXPECT_EQ(t.rgb(bx, 8), c.toast_accent) << what;
        EXPECT_EQ(t.rgb(bx + 1, 9), blended(c.toast_panel, 230, 0)) << what;
    }
}

std::vector<VantoRuntimeUiItem> twenty(std::vector<std::string>& names) {
    names.clear();
    // All names are stored before any c_str() is taken: growing the vector moves the strings, and
    // a short one may carry its characters inside the object, so earlier pointers would dangle.
    // The items keep these pointers, so names must outlive them.
    for (int i = 0; i < 20; ++i) names.push_back("Item " + std::to_string(i));
    std::vector<VantoRuntimeUiItem> v;
    for (int i = 0; i < 20; ++i) {
        v.push_back(make(names[size_t(i)].c_str(), "List", names[size_t(i)].c_str(), VANTO_RUNTIME_UI_RANGE, 0, 99));
        v.back().help = "Scrolled with the selection on the last row.";
    }
    return v;
}

TEST(RuntimeUiRender, a_scrolled_list_keeps_the_selection_on_the_last_row) {
    std::vector<std::string> names;
    Scene sc(twenty(names));
    vanto_runtime_ui_open(sc.ui);
    vanto_runtime_ui_enter_section(sc.ui, 0);
    const uint32_t selection = 0x242F46;
    // 8 rows fit at 320 x 200: rows start at 38, 15 apart, the bar 3 above.
    const struct {
        // Up to 7 nothing scrolls and the bar sits on the cursor's own row. Beyond that the list
        // moves just enough: cursor 12 shows items 5 to 12, cursor 19 items 12 to 19.
        uint64_t cursor;
        int bar_row;
    } cases[] = {{0, 0}, {7, 7}, {12, 7}, {19, 7}};
    for (const auto& c : cases) {
        sc.ui->cursor = c.cursor;
        Buffer b(320, 200, 0xFF000000);
        b.render(sc.ui);
        // Checks all eight rows, so a second bar or a missing one fails as well; row 7 is sampled
        // at y = 38 + 105 - 3 = 140.
        for (int row = 0; row < 8; ++row)
            EXPECT_EQ(b.rgb(42, 38 + 15 * row - 3) == selection, row == c.bar_row) << c.cursor << " row " << row;
    }
}

TEST(RuntimeUiRender, a_long_subtitle_moves_to_the_second_line) {
    const struct {
        // At 6 columns a glyph the 38-character subtitle needs 228 of the panel's 244 columns and
        // can't share a line with the title, so the divider drops 10 rows.
        const char* subtitle;
        int divider_y;
    } cases[] = {{"PS", 30}, {"A SUBTITLE FAR TOO LONG FOR THE HEADER", 40}, {nullptr, 30}};
    for (const auto& c : cases) {
        Scene sc(every_kind(), nullptr, c.subtitle);
        vanto_runtime_ui_open(sc.ui);
        Buffer b(320, 200, 0xFF000000);
        b.render(sc.ui);
        const uint32_t divider = 0x2B3550;
        EXPECT_EQ(b.rgb(100, c.divider_y), divider) << (c.subtitle ? c.subtitle : "(null)");
        EXPECT_NE(b.rgb(100, c.divider_y == 30 ? 40 : 30), divider);
    }
}

TEST(RuntimeUiRender, tiny_and_narrow_buffers_clip_every_primitive) {
    std::vector<std::string> names;
    Scene sc(twenty(names), "PS", "A SUBTITLE FAR TOO LONG FOR THE HEADER");
    vanto_runtime_ui_open(sc.ui);
    vanto_runtime_ui_enter_section(sc.ui, 0);
    sc.ui->cursor = 15;
    vanto_runtime_ui_set_toast(sc.ui, "Toast title", "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine");
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {10, 480}, {1, 3000}, {3, 2}, {12, 224}, {700, 1}};
    for (const auto& s : sizes) {
        for (int open = 0; open < 2; ++open) {
            if (open)
                vanto_runtime_ui_open(sc.ui);
            else
                vanto_runtime_ui_close(sc.ui);
            vanto_runtime_ui_set_status(sc.ui, "Saved");
            vanto_runtime_ui_enter_section(sc.ui, 0);
            // One spare pixel a row catches a write past the right edge. The second buffer has
            // none, so a write beyond its last pixel leaves the storage, where a memory checker
            // can report it; its contents are not compared.
            Buffer b(s.w, s.h, 0xFF808080, 1);
            b.render(sc.ui);
            EXPECT_TRUE(b.padding_intact()) << s.w << "x" << s.h;
            Buffer exact(s.w, s.h, 0xFF808080, 0);
            exact.render(sc.ui);
        }
    }
}

// Whole frames against the reviewed goldens.
karvo_e2e::Frame to_frame(Buffer& b) {
    karvo_e2e::Frame f;
    f.width = uint32_t(b.w);
    f.height = uint32_t(b.h);
    f.rgb.resize(size_t(b.w) * b.h * 3);
    for (int y = 0; y < b.h; ++y)
        for (int x = 0; x < b.w; ++x) {
            const uint32_t p = b.at(x, y);
            uint8_t* o = &f.rgb[(size_t(y) * b.w + x) * 3];
            o[0] = uint8_t(p >> 16);
            o[1] = uint8_t(p >> 8);
            o[2] = uint8_t(p);
        }
    return f;
}

std::string check(Buffer& b, const std::string& name) {
    return karvo_e2e::check_golden(to_frame(b), karvo_test::source_dir() / "tests/launcher/golden", name,
                                   karvo_test::binary_dir() / "golden_failures");
}

// Every golden test runs over these sizes, so a new one needs four more pictures. The first draws
// at scale 1 and the second at scale 2.
const struct {
    int w, h;
} kGoldenSizes[] = {{320, 200}, {640, 480}, {1280, 960}};

std::string size_name(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

TEST(RuntimeUiRenderGolden, section_list) {
    for (const auto& s : kGoldenSizes) {
        VantoRuntimeUiStandardDesc d{};
        d.features = (1u << 22) - 1;
        d.base.subtitle = "PLAYSTATION";
        d.base.system_id = "PS";
        VantoRuntimeUi* ui = vanto_runtime_ui_create_standard(&d);
        vanto_runtime_ui_open(ui);
        vanto_runtime_ui_handle_input(ui, VANTO_RUNTIME_UI_INPUT_DOWN, 1, 0);
        Buffer b(s.w, s.h);
        b.gradient();
        b.render(ui);
        EXPECT_EQ(check(b, "runtime_ui_sections_" + size_name(s.w, s.h)), "");
        vanto_runtime_ui_destroy(ui);
    }
}

TEST(RuntimeUiRenderGolden, page_of_every_kind_with_a_folder) {
    for (const auto& s : kGoldenSizes) {
        Scene sc(every_kind(), nullptr, "Game subtitle");
        vanto_runtime_ui_open(sc.ui);
        vanto_runtime_ui_enter_section(sc.ui, 0);
        sc.ui->cursor = 1;
        vanto_runtime_ui_set_status(sc.ui, "Saved");
        Buffer b(s.w, s.h);
        b.gradient();
        b.render(sc.ui);
        EXPECT_EQ(check(b, "runtime_ui_page_" + size_name(s.w, s.h)), "");
    }
}

TEST(RuntimeUiRenderGolden, long_subtitle_and_scrolled_list) {
    for (const auto& s : kGoldenSizes) {
        std::vector<std::string> names;
        Scene sc(twenty(names), "GBA", "A SUBTITLE FAR TOO LONG FOR THE HEADER OF THIS PANEL");
        vanto_runtime_ui_open(sc.ui);
        vanto_runtime_ui_enter_section(sc.ui, 0);
        sc.ui->cursor = 15;
        Buffer b(s.w, s.h);
        b.gradient();
        b.render(sc.ui);
        EXPECT_EQ(check(b, "runtime_ui_subtitle_" + size_name(s.w, s.h)), "");
    }
}

TEST(RuntimeUiRenderGolden, eight_line_toast_over_the_game) {
    for (const auto& s : kGoldenSizes) {
        Scene sc(every_kind(), "n64");
        // The title is the first of the eight lines, so the box ends with "Line eight" and the
        // last text is dropped. The menu is never opened.
        vanto_runtime_ui_set_toast(sc.ui, "Achievement unlocked",
                                   "Line two\nLine three\nLine four\nLine five\nLine six\nLine seven\n"
                                   "Line eight\nLine nine is never shown");
        Buffer b(s.w, s.h);
        b.gradient();
        b.render(sc.ui);
        EXPECT_EQ(check(b, "runtime_ui_toast_" + size_name(s.w, s.h)), "");
    }
}

}  // namespace
