// The dashboard's game and save panels: their layout decisions as tables,
// headless frames of both panels over a real model (with clicks on Browse
// and New answered by a fake zenity), the pickers' side of the card and disc
// buttons, and window goldens of the panels drawn through the SDL and
// OpenGL 3 back ends.
#include "launcher/screens/panel_game.h"
#include "launcher/screens/panel_save.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include "host/launcher_callbacks.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/panel_registry.h"
#include "launcher/screens/panels.h"
#include "launcher/screens/picker_requests.h"
#include "launcher/screens/toolkit.h"
#include "platform/env.h"
#include "platform/sdl/psx_sdl.h"
#include "support/e2e_harness.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

// One character stored as three UTF-8 bytes. The checklist shows it where a value is absent, and
// the expected rows below compare against it byte for byte.
const char* const kDash = "\xE2\x80\x94";
const char* const kEllipsis = "\xE2\x80\xA6";

// ------------------------------------------------------- game panel tables ----

TEST(LauncherGamePanelLayout, art_height_is_what_the_window_leaves_capped_and_dropped_below_96) {
    // Art height is visible_h minus twice pad_y minus the reserve, capped at 368 and dropped to 0
    // below 96. The first row gives 880 - 48 - 318 = 514, capped to 368; the second 460 - 48 - 318
    // = 94, so none. The bare reserve is 198, a disc adds 120 and a multi-disc roster 62 more. A
    // job message adds its height plus one item spacing, and an empty message adds neither.
    struct Case {
        GameArtReserve r;
        float visible_h, pad_y;
        float reserved, height;
    } cases[] = {
        {{.disc = true}, 880, 24, 318, 368},  // capped
        {{.disc = true}, 460, 24, 318, 0},    // 94: no art
        {{.disc = true}, 462, 24, 318, 96},   // the smallest art
        {{}, 400, 24, 198, 154},
        {{.disc = true, .multi_disc = true}, 600, 24, 380, 172},
        {{.save_row = true, .password = true}, 600, 8, 390, 194},
        {{.disc = true, .bios_notice = true, .builtin_picker = true}, 700, 24, 512, 140},
        {{.msu1_offer = true, .job_text_h = 36, .item_spacing_y = 8}, 700, 24, 440, 212},
        {{.job_text_h = 0, .item_spacing_y = 8}, 700, 24, 198, 368},  // no message, no spacing
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(game_art_reserved(c.r), c.reserved) << c.visible_h;
        EXPECT_FLOAT_EQ(game_art_height(c.visible_h, c.pad_y, game_art_reserved(c.r)), c.height)
            << c.visible_h;
    }
}

// The picture first takes the full height h, and its width follows from the texture's aspect. If
// that exceeds the available width, the width is held and the height shrinks with it: 200 x 300 in
// 150 pixels becomes 150 x 225. A texture without a width gives an empty box.
TEST(LauncherGamePanelLayout, box_art_shrinks_to_the_width_keeping_its_aspect) {
    struct Case {
        float h, avail;
        int32_t tw, th;
        float w_out, h_out;
    } cases[] = {
        {300, 400, 200, 300, 200, 300},  // fits
        {300, 150, 200, 300, 150, 225},  // wider than the panel
        {100, 500, 512, 512, 100, 100},
        {300, 400, 0, 300, 0, 0},  // not loaded
    };
    for (const Case& c : cases) {
        const ArtBox b = game_boxart_box(c.h, c.avail, c.tw, c.th);
        EXPECT_FLOAT_EQ(b.w, c.w_out) << c.avail;
        EXPECT_FLOAT_EQ(b.h, c.h_out) << c.avail;
    }
    EXPECT_FLOAT_EQ(game_placeholder_width(400, 300), 216);
    EXPECT_FLOAT_EQ(game_placeholder_width(200, 300), 200);
}

// Whether a disc is selected is decided before its verdict, so a stale verdict of 1 or 3 still
// reads "No disc selected". Verdicts 1, 2 and 3 have looks of their own; 0, 7 and -1 share the
// unrecognised line, which has the warning colour but no icon.
TEST(LauncherGamePanelLayout, verdicts_choose_line_icon_and_colour) {
    struct Case {
        bool selected;
        int32_t verdict;
        const char* line;
        VerdictIcon icon;
        VerdictColour colour;
    } cases[] = {
        {false, 1, "No disc selected", VerdictIcon::None, VerdictColour::TextDim},
        {false, 3, "No disc selected", VerdictIcon::None, VerdictColour::TextDim},
        {true, 1, "Disc verified", VerdictIcon::Ok, VerdictColour::Ok},
        {true, 2, "Disc verified (warnings)", VerdictIcon::Warn, VerdictColour::Warn},
        {true, 3, "Disc verification failed", VerdictIcon::Bad, VerdictColour::Bad},
        {true, 0, "Disc not recognized", VerdictIcon::None, VerdictColour::Warn},
        {true, 7, "Disc not recognized", VerdictIcon::None, VerdictColour::Warn},
        {true, -1, "Disc not recognized", VerdictIcon::None, VerdictColour::Warn},
    };
    for (const Case& c : cases) {
        const VerdictLook v = verdict_look(c.selected, c.verdict);
        EXPECT_STREQ(v.line, c.line) << c.verdict;
        EXPECT_EQ(v.icon, c.icon) << c.verdict;
        EXPECT_EQ(v.colour, c.colour) << c.verdict;
    }
    EXPECT_FLOAT_EQ(kVerdictBadColour[0], 0.945f);
    EXPECT_FLOAT_EQ(kVerdictBadColour[1], 0.322f);
}

TEST(LauncherGamePanelLayout, labels_and_titles_carry_the_noun_and_disc_number) {
    // 23 two-byte letters: the 47-byte cut falls in the middle of one.
    std::string wide;
    for (int i = 0; i < 23; ++i) wide += "\xC3\x84";
    // A null or empty noun becomes "ROM". The number appears only with a roster of two or more and
    // a number above 0, so the row with count 3 and number 0 stays plain. The built-in label never
    // carries a number. For the wide noun it is 11 + 46 + 6 = 63 bytes, which cuts the suffix
    // short.
    struct Case {
        const char* noun;
        int32_t count, number;
        std::string label, title, builtin;
    } cases[] = {
        {"Disc", 1, 1, "Browse For Disc", "Select Disc", "Browse For Disc (built-in)"},
        {"Disc", 2, 2, "Browse For Disc 2", "Select Disc 2", "Browse For Disc (built-in)"},
        {"Disc", 3, 0, "Browse For Disc", "Select Disc", "Browse For Disc (built-in)"},
        {nullptr, 0, 0, "Browse For ROM", "Select ROM", "Browse For ROM (built-in)"},
        {"", 2, 1, "Browse For ROM 1", "Select ROM 1", "Browse For ROM (built-in)"},
        // "Browse For " is 11 bytes: 36 more fit, 18 whole letters.
        {wide.c_str(), 1, 0, "Browse For " + wide.substr(0, 36), "Select " + wide,
         "Browse For " + wide + " (buil"},  // cut at 63 bytes
    };
    for (const Case& c : cases) {
        // The label function takes both count and number and applies the roster rule itself. The
        // title function takes just a number, with 0 for none, so the rule is applied here before
        // the call.
        const int32_t titled = c.count >= 2 ? c.number : 0;
        EXPECT_EQ(game_browse_label("Browse For", c.noun, c.count, c.number), c.label);
        EXPECT_EQ(game_browse_title(c.noun, titled), c.title);
        EXPECT_EQ(game_builtin_browse_label("Browse For", c.noun), c.builtin);
    }
    EXPECT_EQ(game_browse_label("Browse For", wide.c_str(), 1, 0).size(), 47u);
    // 63-byte titles: "Select " + 28 letters = 63 bytes, a 29th is dropped whole.
    const std::string title = game_browse_title((wide + wide).c_str(), 0);
    // "Select " takes 7 bytes and leaves 56, or exactly 28 two-byte letters. The odd title spends
    // one byte on "x", so 27 letters fit and the result stops at 7 + 1 + 54 = 62.
    EXPECT_EQ(title.size(), 63u);
    EXPECT_EQ(title, "Select " + (wide + wide).substr(0, 56));
    const std::string odd = game_browse_title(("x" + wide + wide).c_str(), 0);
    EXPECT_EQ(odd.size(), 62u);  // the 63rd byte would split a letter
}

// The limit counts bytes, not characters. In the third row the two-byte letter would end at byte
// 3, past the limit of 2, so it goes entirely and "a" is left. A four-byte character with a limit
// of 3 leaves an empty string.
TEST(LauncherGamePanelLayout, cuts_never_split_a_character) {
    struct Case {
        std::string text;
        size_t max;
        std::string want;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abcdef", 3, "abc"},
        {"a\xC3\x84z", 2, "a"},
        {"a\xC3\x84z", 3, "a\xC3\x84"},
        {"\xE2\x80\x94\xE2\x80\x94", 4, "\xE2\x80\x94"},
        {"\xF0\x9F\x8E\xAE!", 3, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_cut(c.text, c.max), c.want) << c.text << " " << c.max;
}

// Builds a check result with the verdict fixed at 1, since the checklist rows below vary by the
// other fields. Text goes through snprintf, which cuts it to the field and ends it with a zero.
VantoLauncherCDiscVerify verify(const char* serial, const char* region, int32_t identified, int32_t tracks,
                                int32_t netplay_ok, const char* note) {
    VantoLauncherCDiscVerify v{};
    std::snprintf(v.serial, sizeof v.serial, "%s", serial);
    std::snprintf(v.region, sizeof v.region, "%s", region);
    v.identified = identified;
    v.verdict = 1;
    v.track_count = tracks;
    v.netplay_ok = netplay_ok;
    std::snprintf(v.note, sizeof v.note, "%s", note);
    return v;
}

// Without a selected disc the rows are dashes and unmarked, whatever the check holds. With one, a
// row counts as ok when its value is present, and the header row follows the identified field. The
// tracks row needs netplay on. If the track count is 0, that row and the note appear only when
// there is a note to explain it.
TEST(LauncherGamePanelLayout, the_checklist_rows_follow_the_check_and_netplay) {
    struct Row {
        std::string key, value;
        bool marked, ok;
    };
    struct Case {
        const char* name;
        VantoLauncherCDiscVerify v;
        bool selected, netplay;
        std::vector<Row> rows;
        bool note;
    } cases[] = {
        {"no media",
         verify("SLUS-00001", "NTSC-U", 1, 2, 1, ""),
         false,
         true,
         {{"Serial", kDash, false, false},
          {"Region", kDash, false, false},
          {"ISO header", kDash, false, false}},
         false},
        {"netplay off",
         verify("SLUS-00001", "NTSC-U", 1, 2, 0, "Wrong tracks."),
         true,
         false,
         {{"Serial", "SLUS-00001", true, true},
          {"Region", "NTSC-U", true, true},
          {"ISO header", "OK", true, true}},
         false},
        {"empty answer",
         verify("", "", 0, 0, 1, ""),
         true,
         false,
         {{"Serial", kDash, true, false},
          {"Region", kDash, true, false},
          {"ISO header", "Mismatch", true, false}},
         false},
        {"tracks",
         verify("SCES-1", "PAL", 1, 3, 1, ""),
         true,
         true,
         {{"Serial", "SCES-1", true, true},
          {"Region", "PAL", true, true},
          {"ISO header", "OK", true, true},
          {"Tracks", "3", true, true}},
         false},
        {"no tracks with a note",
         verify("SCES-1", "PAL", 1, 0, 0, "Cannot read the table of contents."),
         true,
         true,
         {{"Serial", "SCES-1", true, true},
          {"Region", "PAL", true, true},
          {"ISO header", "OK", true, true},
          {"Tracks", kDash, true, false}},
         true},
        {"no tracks and no note",
         verify("SCES-1", "PAL", 1, 0, 0, ""),
         true,
         true,
         {{"Serial", "SCES-1", true, true}, {"Region", "PAL", true, true}, {"ISO header", "OK", true, true}},
         false},
    };
    for (const Case& c : cases) {
        const std::vector<ChecklistRow> got = verdict_checklist(c.v, c.selected, c.netplay);
        // An ASSERT, because the loop below indexes the expected rows by the size of the actual
        // list.
        ASSERT_EQ(got.size(), c.rows.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].key, c.rows[i].key) << c.name;
            EXPECT_EQ(got[i].value, c.rows[i].value) << c.name << " " << c.rows[i].key;
            EXPECT_EQ(got[i].marked, c.rows[i].marked) << c.name << " " << c.rows[i].key;
            EXPECT_EQ(got[i].ok, c.rows[i].ok) << c.name << " " << c.rows[i].key;
        }
        EXPECT_EQ(verdict_note_shown(c.v, c.selected, c.netplay), c.note) << c.name;
    }
}

// One model shared by the table tests. It keeps its values from one test to the next, so a test
// using it first assigns a fresh LauncherModel.
LauncherModel& table_model() {
    static LauncherModel m;
    return m;
}

// Walks through the fallback order: no profile gives an empty list, then the profile's patterns
// apply, then the game's own once they are set with a count above 0.
TEST(LauncherGamePanelLayout, media_patterns_prefer_the_game_then_the_profile) {
    LauncherModel& m = table_model();
    m = LauncherModel{};
    const char* const game[] = {"*.cue"};
    EXPECT_EQ(game_media_patterns(&m).list, nullptr);
    EXPECT_EQ(game_media_patterns(&m).count, 0);
    m.profile = launcher_model_profile_by_name("PLAYSTATION");
    ASSERT_NE(m.profile, nullptr);
    MediaPatterns p = game_media_patterns(&m);
    // Compares addresses, not contents: the result points at the profile's own list and copies
    // nothing. The same holds for the game's list further down.
    EXPECT_EQ(p.list, m.profile->media_patterns);
    EXPECT_EQ(p.count, 4);
    EXPECT_STREQ(p.label, m.profile->media_filter_label);
    m.game_media_patterns = game;
    m.game_media_pattern_count = 0;  // an empty list does not count
    EXPECT_EQ(game_media_patterns(&m).count, 4);
    m.game_media_pattern_count = 1;
    m.game_media_filter_label = "Game disc";
    p = game_media_patterns(&m);
    EXPECT_EQ(p.list, game);
    EXPECT_EQ(p.count, 1);
    EXPECT_STREQ(p.label, "Game disc");
}

// ------------------------------------------------------- save panel tables ----

TEST(LauncherSavePanelLayout, cards_sit_side_by_side_only_when_two_fit) {
    // Two cards of 300 and a gap of 8 need 608 pixels, so 608 gives two columns and 607.9 gives
    // one. A single card never gets two columns. Card width is the available width held to 300, so
    // a very wide panel does not stretch the cards.
    struct Case {
        float avail, gap;
        int32_t count, columns;
        float width;
    } cases[] = {
        {608, 8, 2, 2, 300}, {607.9f, 8, 2, 1, 300}, {1000, 8, 1, 1, 300},
        {250, 8, 2, 1, 250}, {2000, 8, 2, 2, 300},   {0, 8, 2, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(memcard_columns(c.avail, c.gap, c.count), c.columns) << c.avail;
        EXPECT_FLOAT_EQ(memcard_card_width(c.avail, c.columns), c.width) << c.avail;
    }
    // Only a count of 1 gives one card. 0, 3 and -1 all fall back to two.
    for (const auto& [given, want] :
         std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {2, 2}, {0, 2}, {3, 2}, {-1, 2}})
        EXPECT_EQ(memcard_count(given), want) << given;
}

// Filling must be asked for and needs more than 180 pixels of height. The picture keeps a width of
// 0.902439 times its height. It is 108 high when not filling and between 92 and 200 when filling:
// 250 of height leaves 140, and 190 would leave too little, so 92 applies.
TEST(LauncherSavePanelLayout, filling_needs_181_pixels_and_sizes_the_picture) {
    EXPECT_TRUE(memcard_fill(true, 181));
    EXPECT_FALSE(memcard_fill(true, 180));
    EXPECT_FALSE(memcard_fill(false, 800));
    struct Case {
        bool fill;
        float avail_w, avail_h, w, h;
    } cases[] = {
        {false, 300, 900, 97.46341f, 108},
        {true, 400, 400, 180.4878f, 200},                      // capped at 200
        {true, 300, 250, 140 * 0.902439f, 140},                // height bound
        {true, 200, 900, 110.81082f * 0.902439f, 110.81082f},  // width bound
        {true, 300, 190, 83.02439f, 92},                       // too small: the least
    };
    for (const Case& c : cases) {
        const CardPicture p = memcard_picture(c.fill, c.avail_w, c.avail_h);
        EXPECT_NEAR(p.w, c.w, 1e-3) << c.avail_w << "x" << c.avail_h;
        EXPECT_NEAR(p.h, c.h, 1e-3) << c.avail_w << "x" << c.avail_h;
    }
    // The spacer is 16 unless the card fills. Then it is the height left minus 32, but never under
    // 16: 300 gives 268, and 20 gives 16.
    EXPECT_FLOAT_EQ(memcard_spacer(false, 500), 16);
    EXPECT_FLOAT_EQ(memcard_spacer(true, 300), 268);
    EXPECT_FLOAT_EQ(memcard_spacer(true, 20), 16);
    // The 120 extra pixels between the two widths make a square 8 larger, since fifteen squares in
    // a row share the width.
    EXPECT_FLOAT_EQ(memcard_square(326), 18);
    EXPECT_FLOAT_EQ(memcard_square(206), 10);
}

// Only the low 15 bits of the mask stand for blocks. 0x8003 has three bits set, but the top one is
// ignored and the count is 2, so a full mask of 0xFFFF still gives 15.
TEST(LauncherSavePanelLayout, used_blocks_and_card_names) {
    struct Used {
        uint16_t mask;
        int32_t used;
    } used[] = {{0, 0}, {0x7FFF, 15}, {0x8000, 0}, {0x8003, 2}, {0xFFFF, 15}, {0x4001, 2}};
    for (const Used& u : used) EXPECT_EQ(memcard_used(u.mask), u.used) << u.mask;
    // The name is what follows the last slash or backslash, so both path styles work on any
    // platform. If nothing follows, or the path is null or empty, the label and the one-based card
    // number stand in: card 1 becomes "Memory Card 2".
    struct Name {
        const char* path;
        int card;
        const char* want;
    } names[] = {
        {"/cards/slot1.mcd", 0, "slot1.mcd"}, {"C:\\saves\\b.mcr", 1, "b.mcr"},
        {"/cards/", 1, "Memory Card 2"},      {"", 0, "Memory Card 1"},
        {nullptr, 1, "Memory Card 2"},        {"x\\", 0, "Memory Card 1"},
        {"plain.mc", 1, "plain.mc"},
    };
    for (const Name& n : names) EXPECT_EQ(memcard_name(n.path, "Memory Card", n.card), n.want);
}

// A non-empty save note wins over the password label, and the label over the built-in "Password".
// An empty note counts as none, so the label shows through it.
TEST(LauncherSavePanelLayout, save_row_label_and_name_shortening) {
    LauncherModel& m = table_model();
    m = LauncherModel{};
    EXPECT_STREQ(save_row_label(&m), "Password");
    m.password_label = "Code";
    EXPECT_STREQ(save_row_label(&m), "Code");
    m.save_note = "";
    EXPECT_STREQ(save_row_label(&m), "Code");
    m.save_note = "Continue code";
    EXPECT_STREQ(save_row_label(&m), "Continue code");

    // Ten pixels per character, whatever its bytes.
    auto width = [](const char* s) {
        float w = 0;
        for (; *s; ++s)
            if ((static_cast<unsigned char>(*s) & 0xC0) != 0x80) w += 10;
        return w;
    };
    // At ten pixels a character "game.srm" needs 80. With 79 the ellipsis takes 10 and six letters
    // fit in the remaining 69. A budget of 0 or less means unlimited, not empty. A budget of 5
    // still returns the ellipsis, although it is wider than that.
    struct Case {
        const char* name;
        float budget;
        std::string want;
    } cases[] = {
        {"game.srm", 80, "game.srm"},
        {"game.srm", 79, std::string("game.s") + kEllipsis},
        {"game.srm", 70, std::string("game.s") + kEllipsis},
        {"\xC3\x84\xC3\x96\xC3\x9C.srm", 40, std::string("\xC3\x84\xC3\x96\xC3\x9C") + kEllipsis},
        {"long-name.srm", 0, "long-name.srm"},  // no budget: shown whole
        {"long-name.srm", -5, "long-name.srm"},
        {"long-name.srm", 5, kEllipsis},
    };
    for (const Case& c : cases)
        EXPECT_EQ(save_name_fit(c.name, c.budget, width), c.want) << c.name << c.budget;

    karvo_test::TempDir dir;
    // -1 means there is no file to measure, be it a null path, an empty path or a missing file. 0
    // means the file exists and is empty, so callers must not treat the two alike.
    EXPECT_EQ(save_file_size(nullptr), -1);
    EXPECT_EQ(save_file_size(""), -1);
    EXPECT_EQ(save_file_size((dir / "none.srm").c_str()), -1);
    std::ofstream(dir / "empty.srm").close();
    EXPECT_EQ(save_file_size((dir / "empty.srm").c_str()), 0);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its size is read.
    std::ofstream(dir / "five.srm") << "12345";
    EXPECT_EQ(save_file_size((dir / "five.srm").c_str()), 5);
}

// ------------------------------------------------------- a real model ----

VantoLauncherCGameInfo psx_info() {
    // Zeroes every field first, so a test that needs more sets just those on its own copy. The
    // disc, BIOS and card callbacks are the host's real functions, so tests that keep them check
    // actual files.
    VantoLauncherCGameInfo gi{};
    gi.system_name = "PLAYSTATION";
    gi.system_id = "psx";
    gi.player_count = 2;
    gi.gamepads_offered = 1;
    gi.aspect_mask = 1;
    gi.bios_used = 1;
    gi.media_noun = "Disc";
    gi.disc_verify_fn = ae_disc_verify;
    gi.bios_verify_fn = ae_bios_verify;
    gi.memcard_inspect_fn = ae_memcard_inspect;
    return gi;
}

// Blocks 1, 2 and 5 in use on every card that exists.
int32_t three_saves(const char* path, VantoLauncherCMemcard* out) {
    *out = VantoLauncherCMemcard{};
    // A missing card is still an answered call: it returns 1 with a zeroed record, whose valid
    // field is 0. The panel then shows "0 / 15" for that slot.
    if (!path || !fs::exists(path)) return 1;
    out->valid = 1;
    out->used_blocks = 3;
    // Indices count from 0, so entries 0, 1 and 4 are blocks 1, 2 and 5. used_blocks has to agree
    // with the number of entries set here.
    out->used[0] = out->used[1] = out->used[4] = 1;
    return 1;
}

// One model shared by the frame, picker and window tests. Each of them calls init_model before
// use, and fields a test sets by hand afterwards are put back where they could disturb a later
// one.
LauncherModel& model() {
    static LauncherModel m;
    return m;
}

// The model the panels draw, with side files kept out of the program's folder.
void init_model(LauncherModel& m, const VantoLauncherCGameInfo& gi, const VantoLauncherCSettings* s,
                const char* media) {
    // Static, so the folder outlives the single call: the program folder is pointed at it and the
    // shared model goes on being used after this function returns. The redirect comes before the
    // model is initialised.
    static karvo_test::TempDir side_files;
    lm_set_exe_dir_for_tests(side_files.path().c_str());
    launcher_model_init(&m, s, &gi, media);
    m.host_persists_sidecars = 1;
    if (media) {
        // The check of a given disc is finished here by waiting for it and then polling its result
        // into the model. Callers read disc_verify right after init_model, so both steps are
        // needed, in this order.
        launcher_model_wait_disc_check(&m);
        launcher_model_poll_disc_check(&m);
    }
}

// The disc is made by the build and may be absent. Tests that need it look for the file first and
// skip when it is not there.
const fs::path demo_cue() {
    return karvo_test::binary_dir() / "demo/demo.cue";
}

// A window that fills the display; texts drawn are logged to `log`.
class GamePanelFrame : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 880);
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_for_system("psx");
        launcher_ui::g_th = &theme_;
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
        g_native_picker_failed = false;
        // The desktop picker counts as present whatever the machine has.
        fs::create_directories(dir_ / "bin");
        std::ofstream(dir_ / "bin/zenity") << "#!/bin/sh\nexit 1\n";
        ::chmod((dir_ / "bin/zenity").c_str(), 0755);
        const char* p = std::getenv("PATH");
        // Copied into a string at once, because the pointer from getenv may not survive the setenv
        // that follows. TearDown restores PATH from this copy.
        old_path_ = p ? p : "";
        ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        g_native_picker_failed = false;
        launcher_ui::g_th = nullptr;
        ImGui::DestroyContext(ctx_);
    }
    // Draws one whole frame with body inside a single page window and returns the text that was
    // logged. It also checks that body left ImGui's stacks as it found them, so a panel that
    // pushes a colour or style without popping it fails here.
    std::string frame(float w, float h, const std::function<void()>& body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(w, h));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::LogToBuffer();
        body();
        // Must be copied before LogFinish, which empties the buffer.
        const std::string log = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        EXPECT_EQ(GImGui->ColorStack.Size, 0);
        EXPECT_EQ(GImGui->StyleVarStack.Size, 0);
        EXPECT_EQ(GImGui->CurrentWindowStack.Size, 1);  // the implicit debug window
        ImGui::Render();
        return log;
    }
    // A child drawn in the last frame, by its own name ("page/game_1234ABCD").
    static ImGuiWindow* child(const char* name) {
        const std::string part = std::string("/") + name + "_";
        // Active is set for windows drawn in the latest frame, so children left over from earlier
        // frames are passed over. The slash and underscore around the name keep a match from
        // starting or ending in the middle of another child's name.
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::strstr(w->Name, part.c_str())) return w;
        return nullptr;
    }

    karvo_test::TempDir dir_;
    std::string old_path_;
    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
};

TEST_F(GamePanelFrame, the_game_panel_draws_art_only_when_the_window_leaves_room) {
    LauncherModel& m = model();
    init_model(m, psx_info(), nullptr, nullptr);
    ASSERT_EQ(m.media_selected, 0);
    // Draws the panel at one visible height and returns the height of its content. ImGui computes
    // the content size of a window from the frame before, so several frames are drawn before it is
    // read.
    auto content_h = [&](float visible) {
        g_game_visible_h = visible;
        std::string log;
        for (int i = 0; i < 3; ++i) log = frame(500, 880, [&] { panel_game_draw(&m, &theme_); });
        const ImGuiWindow* w = child("game");
        EXPECT_NE(w, nullptr);
        EXPECT_NE(log.find("No disc selected"), std::string::npos) << log;
        EXPECT_NE(log.find("Browse For Disc"), std::string::npos) << log;
        EXPECT_EQ(log.find("Disc Selection"), std::string::npos) << log;  // one disc at most
        return w ? w->ContentSize.y : 0.0f;
    };
    // 880 leaves 880 - 48 - 318 = 514, so the art gets its full 368. 300 leaves less than nothing,
    // so neither the art nor its gap is drawn.
    const float with_art = content_h(880);
    const float without = content_h(300);
    // 368 of art plus the 10-pixel gap, each item followed by the item spacing.
    EXPECT_FLOAT_EQ(with_art - without, 368 + 10 + 2 * ImGui::GetStyle().ItemSpacing.y);
    // The visible height is a global read by the panel, so it is cleared for the tests that
    // follow.
    g_game_visible_h = 0;
}

TEST_F(GamePanelFrame, the_game_panel_shows_the_verdict_of_the_demo_disc) {
    if (!fs::exists(demo_cue())) GTEST_SKIP() << "the demo disc is not built";
    LauncherModel& m = model();
    init_model(m, psx_info(), nullptr, demo_cue().c_str());
    // Stops here when the disc did not verify, since the texts below would then fail for a reason
    // that has nothing to do with drawing.
    ASSERT_EQ(m.disc_verify.verdict, 1);
    g_game_visible_h = 880;
    std::string log;
    for (int i = 0; i < 2; ++i) log = frame(500, 880, [&] { panel_game_draw(&m, &theme_); });
    for (const char* want : {"Disc verified", "Serial", "ISO header", "OK", "demo.cue", "Browse For Disc"})
        EXPECT_NE(log.find(want), std::string::npos) << want << " in " << log;
    // While a desktop picker is found and has not failed, no built-in button is offered. The two
    // steps below bring it out in different ways, each with its own notice.
    EXPECT_EQ(log.find("(built-in)"), std::string::npos);
    // After a failed desktop dialog the built-in picker is offered.
    g_native_picker_failed = true;
    log = frame(500, 880, [&] { panel_game_draw(&m, &theme_); });
    EXPECT_NE(log.find("The desktop file picker could not run."), std::string::npos) << log;
    EXPECT_NE(log.find("Browse For Disc (built-in)"), std::string::npos) << log;
    // Cleared before PATH changes, so the next notice can only come from the missing program and
    // not from the earlier failure.
    g_native_picker_failed = false;
    // Without zenity on PATH the notice says so.
    ::setenv("PATH", (dir_ / "none").c_str(), 1);
    log = frame(500, 880, [&] { panel_game_draw(&m, &theme_); });
    EXPECT_NE(log.find("No desktop file picker (zenity/kdialog) found."), std::string::npos) << log;
    EXPECT_NE(log.find("Browse For Disc (built-in)"), std::string::npos) << log;
    g_game_visible_h = 0;
}

TEST_F(GamePanelFrame, a_two_disc_roster_adds_the_selector_and_the_disc_number) {
    karvo_test::TempDir dir;
    // The sheets name .bin files that are never written. That is enough here, since the test looks
    // at the selector and the disc number, not at the verdict.
    std::ofstream(dir / "a.cue") << "FILE \"a.bin\" BINARY\n";
    std::ofstream(dir / "b.cue") << "FILE \"b.bin\" BINARY\n";
    const std::string a = (dir / "a.cue").string(), b = (dir / "b.cue").string();
    // The second entry has no label, so its name has to be built from its number. The roster
    // points into the strings a and b, which therefore stay in scope until the last frame is
    // drawn.
    const VantoLauncherCDiscEntry roster[] = {{1, "Disc 1 (Story)", a.c_str()}, {2, nullptr, b.c_str()}};
    VantoLauncherCGameInfo gi = psx_info();
    gi.disc_roster = roster;
    gi.disc_roster_count = 2;
    LauncherModel& m = model();
    init_model(m, gi, nullptr, nullptr);
    ASSERT_EQ(launcher_model_disc_count(&m), 2);
    // Takes an index from 0, so 1 selects the second entry, which is disc number 2. The check this
    // starts is finished before drawing.
    launcher_model_select_disc(&m, 1);
    launcher_model_wait_disc_check(&m);
    launcher_model_poll_disc_check(&m);
    ASSERT_EQ(launcher_model_disc_selected(&m), 1);
    g_game_visible_h = 880;
    std::string log;
    for (int i = 0; i < 2; ++i) log = frame(500, 880, [&] { panel_game_draw(&m, &theme_); });
    for (const char* want : {"Disc Selection", "Disc 2", "Browse For Disc 2"})
        EXPECT_NE(log.find(want), std::string::npos) << want << " in " << log;
    g_game_visible_h = 0;
}

TEST_F(GamePanelFrame, box_art_keeps_its_aspect_and_shrinks_to_the_panel_width) {
    LauncherModel& m = model();
    init_model(m, psx_info(), nullptr, nullptr);
    g_game_visible_h = 880;  // art 368 high
    // Returns the panel's content height with the given box art. Everything else in the panel
    // stays the same between calls, so a difference in height is a difference in art height. The
    // texture id is never looked up, as no renderer runs.
    auto art_h = [&](LauncherTexture t) {
        g_boxart = t;
        for (int i = 0; i < 3; ++i) frame(500, 880, [&] { panel_game_draw(&m, &theme_); });
        const ImGuiWindow* w = child("game");
        return w ? w->ContentSize.y : 0.0f;
    };
    const float drawn = art_h({0, 0, 0});     // the drawn stand-in, 368 high
    const float tall = art_h({7, 200, 300});  // 245 x 368 fits
    // 500 - 2 x 24 of window padding - 2 x 24 of panel padding = 404 wide: 404 x 121.2.
    const float wide = art_h({7, 1000, 300});
    g_boxart = LauncherTexture{0, 0, 0};
    g_game_visible_h = 0;
    EXPECT_FLOAT_EQ(tall, drawn);
    // The wide picture is held to 404 pixels and so is 404 x 300 / 1000 = 121.2 high. The panel
    // must shrink by 368 - 121.2 = 246.8.
    EXPECT_NEAR(drawn - wide, 368 - 404 * 0.3f, 1.0f);  // content sizes are whole pixels
}

TEST_F(GamePanelFrame, a_missing_bios_and_the_last_job_are_noticed_and_take_room_from_the_art) {
    LauncherModel& m = model();
    init_model(m, psx_info(), nullptr, nullptr);
    // Both fields at 0 make the BIOS count as missing, yet the first frames expect no notice: that
    // also needs a required name, which is set further down.
    m.bios_openbios = 0;
    m.bios_accepted = 0;
    ASSERT_TRUE(launcher_model_bios_missing(&m));
    g_game_visible_h = 560;  // 560 - 48 - 318 = 194 of art without the notice
    std::string log;
    for (int i = 0; i < 3; ++i) log = frame(500, 880, [&] { panel_game_draw(&m, &theme_); });
    EXPECT_EQ(log.find("required"), std::string::npos) << log;
    const float plain = child("game")->ContentSize.y;

    m.bios_required_name = "SCPH-1001";
    std::snprintf(m.bios_status, sizeof m.bios_status, "%s", "No BIOS file chosen.");
    std::snprintf(m.job_message, sizeof m.job_message, "%s", "The last setup stopped.");
    for (int i = 0; i < 3; ++i) log = frame(500, 880, [&] { panel_game_draw(&m, &theme_); });
    for (const char* want : {"SCPH-1001 required", "No BIOS file chosen.", "Select it in Settings > System.",
                             "The last setup stopped."})
        EXPECT_NE(log.find(want), std::string::npos) << want << " in " << log;
    // 110 for the notice and a line for the message leave less than 96: no art, no gap.
    const float line = ImGui::GetTextLineHeight(), sp = ImGui::GetStyle().ItemSpacing.y;
    // What the notices add: a 10-pixel gap and three lines for the BIOS, then one line for the job
    // message, each followed by the item spacing.
    const float notices = 10 + sp + 3 * (line + sp) + (line + sp);
    // The panel loses the 194 pixels of art and the 10-pixel gap, each with its spacing, and gains
    // the notices. Comparing with the earlier height avoids spelling out the height of everything
    // else.
    EXPECT_FLOAT_EQ(child("game")->ContentSize.y, plain - (194 + sp + 10 + sp) + notices);
    m.bios_required_name = nullptr;
    m.bios_status[0] = m.job_message[0] = '\0';
    g_game_visible_h = 0;
}

TEST_F(GamePanelFrame, a_filling_panel_takes_the_column_height) {
    LauncherModel& m = model();
    init_model(m, psx_info(), nullptr, nullptr);
    g_game_visible_h = 880;
    for (bool fill : {false, true}) {
        g_game_fill_h = fill;
        for (int i = 0; i < 3; ++i) frame(500, 880, [&] { panel_game_draw(&m, &theme_); });
        const ImGuiWindow* w = child("game");
        ASSERT_NE(w, nullptr);
        // Compares two truths, so both directions are tested: with filling the panel must be
        // exactly 880 - 48 = 832 high, and without it must have some other height. The width is
        // 500 - 48 = 452 in both cases.
        EXPECT_EQ(w->Size.y == 880 - 2 * 24, fill) << w->Size.y;
        EXPECT_FLOAT_EQ(w->Size.x, 500 - 2 * 24);
    }
    g_game_fill_h = false;
    g_game_visible_h = 0;
}

TEST_F(GamePanelFrame, the_save_panel_stacks_when_narrow_and_fills_only_above_180) {
    karvo_test::TempDir dir;
    const fs::path card = dir / "slot1.mcd";
    ASSERT_EQ(vantoui_memcard_format_file(card.c_str()), 0);
    VantoLauncherCGameInfo gi = psx_info();
    // Card one exists on disk, so this callback reports three used blocks for it. Card two has no
    // path, which gives "0 / 15" and the fallback name "Memory Card 2".
    gi.memcard_inspect_fn = three_saves;
    VantoLauncherCSettings s{};
    std::snprintf(s.memcard1_path, sizeof s.memcard1_path, "%s", card.c_str());
    s.memcard1_enabled = 1;
    LauncherModel& m = model();
    init_model(m, gi, &s, nullptr);

    // The page padding takes 48 from each side length. 700 leaves 652, enough for the 608 that two
    // cards need; 500 leaves 452, so they stack. The last two rows sit on either side of the limit
    // for filling, with 180 and 181 left inside.
    struct Case {
        float width;
        bool fill;
        float height;
        bool side_by_side, filled;
    } cases[] = {
        {700, false, 600, true, false},         {500, false, 600, false, false}, {700, true, 600, true, true},
        {700, true, 180 + 2 * 24, true, false},  // 180 left inside the padding: no fill
        {700, true, 181 + 2 * 24, true, true},
    };
    for (const Case& c : cases) {
        std::string log;
        for (int i = 0; i < 3; ++i) {
            // Set again for every frame, because drawing the panel clears it. Set once before the
            // loop, it would hold for the first frame only.
            g_save_fill_h = c.fill;
            log = frame(c.width, c.height, [&] { panel_save_draw(&m, &theme_); });
            EXPECT_FALSE(g_save_fill_h);  // cleared for the next frame
        }
        const ImGuiWindow* a = child("mcc0");
        const ImGuiWindow* b = child("mcc1");
        ASSERT_TRUE(a && b) << c.width;
        EXPECT_EQ(a->Pos.y == b->Pos.y, c.side_by_side) << c.width;
        // Cards stay 300 wide in every row: 700 is past 656, and in the 500 page the 452 available
        // is held to 300.
        EXPECT_FLOAT_EQ(a->Size.x, c.width >= 608 + 48 ? 300 : std::min(c.width - 48, 300.0f)) << c.width;
        if (c.side_by_side) {
            EXPECT_FLOAT_EQ(b->Pos.x - a->Pos.x, 300 + theme_.spacing_s);
        }
        // A filled card takes the whole height left under the panel's top.
        EXPECT_EQ(a->Size.y == c.height - 24 * 2, c.filled) << c.width << "x" << c.height << " " << a->Size.y;
        for (const char* want : {"slot1.mcd", "3 / 15", "Memory Card 2", "0 / 15", "Enabled"})
            EXPECT_NE(log.find(want), std::string::npos) << want << " in " << log;
    }
}

// Moves the pointer down a column of `w` at 3/4 of its width until the item
// `id` is hovered, then clicks it.
bool click_item(const ImGuiWindow* w, ImGuiID id, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    bool found = false;
    // Moves down 3 pixels at a time and draws after each move, because ImGui works out the hovered
    // item while drawing. An item less than 3 pixels high could be stepped over. If the id is
    // never met, nothing is clicked and the result is false.
    for (float y = w->Pos.y; y < w->Pos.y + w->Size.y && !found; y += 3) {
        io.MousePos = ImVec2(w->Pos.x + w->Size.x * 0.75f, y);
        draw();
        found = GImGui->HoveredId == id;
    }
    if (found) {
        // Press and release need a frame each: an ImGui button normally fires on release, and it
        // has to see the button held down first.
        io.MouseDown[0] = true;
        draw();
        io.MouseDown[0] = false;
        draw();
    }
    // Parks the pointer far outside, so later frames show no hovered item.
    io.MousePos = ImVec2(-1000, -1000);
    return found;
}

TEST_F(GamePanelFrame, clicking_browse_with_the_demo_disc_verifies_it) {
    if (!fs::exists(demo_cue())) GTEST_SKIP() << "the demo disc is not built";
    // Replaces the text of the script made in SetUp. The file already exists, so it keeps its
    // executable permission and no second chmod is needed.
    std::ofstream(dir_ / "bin/zenity") << "#!/bin/sh\necho '" << demo_cue().string() << "'\n";
    LauncherModel& m = model();
    init_model(m, psx_info(), nullptr, nullptr);
    g_game_visible_h = 880;
    auto draw = [&] { return frame(500, 880, [&] { panel_game_draw(&m, &theme_); }); };
    // The panel's child window has to exist before it can be looked up, and its layout has to
    // settle before the pointer searches it.
    for (int i = 0; i < 2; ++i) draw();
    const ImGuiWindow* game = child("game");
    ASSERT_NE(game, nullptr);
    // Rebuilds the button's id as ImGui does: a hash of the full label, including the part after
    // ## that is not shown, seeded with the id of its window. A change to the label breaks the
    // search even if the button still works.
    ASSERT_TRUE(click_item(game, ImHashStr("Browse For Disc##browse", 0, game->ID), [&] { draw(); }));
    launcher_model_wait_disc_check(&m);
    launcher_model_poll_disc_check(&m);
    // Drawn once more, because the frames of the click came before the check had finished and
    // cannot show its verdict.
    const std::string log = draw();
    EXPECT_NE(log.find("Disc verified"), std::string::npos) << log;
    EXPECT_NE(log.find("demo.cue"), std::string::npos) << log;
    EXPECT_FALSE(g_native_picker_failed);
    g_game_visible_h = 0;
}

TEST_F(GamePanelFrame, clicking_new_on_card_two_makes_a_blank_card_shown_empty) {
    const fs::path card = dir_ / "fresh.mcd";
    std::ofstream(dir_ / "bin/zenity") << "#!/bin/sh\necho '" << card.string() << "'\n";
    LauncherModel& m = model();
    init_model(m, psx_info(), nullptr, nullptr);
    auto draw = [&] { return frame(700, 600, [&] { panel_save_draw(&m, &theme_); }); };
    for (int i = 0; i < 2; ++i) draw();
    const ImGuiWindow* slot = child("mcp1");
    ASSERT_NE(slot, nullptr);
    // The id of "New" under the slot's card scope.
    const int card_index = 1;
    // Two levels of id: the card index hashed as an int under the window's id, then the label
    // under that. The index must stay an int, since its bytes are hashed, and 1 is the second
    // card.
    const ImGuiID id = ImHashStr("New", 0, ImHashData(&card_index, sizeof card_index, slot->ID));
    ASSERT_TRUE(click_item(slot, id, [&] { draw(); }));
    ASSERT_TRUE(fs::exists(card));
    // A blank card is 128 x 1024 = 131072 bytes. The size proves that the file was really
    // formatted and not just created.
    EXPECT_EQ(fs::file_size(card), 131072u);
    EXPECT_EQ(std::string(m.settings.memcard2_path), card.string());
    const std::string log = draw();
    EXPECT_NE(log.find("fresh.mcd"), std::string::npos) << log;
    EXPECT_NE(log.find("0 / 15"), std::string::npos) << log;
}

TEST_F(GamePanelFrame, profiles_without_cards_show_the_save_row) {
    VantoLauncherCGameInfo gi{};
    gi.system_name = "SUPER NINTENDO";
    gi.system_id = "snes";
    karvo_test::TempDir dir;
    const std::string sram = (dir / "game.srm").string();
    gi.sram_path = sram.c_str();
    LauncherModel& m = model();
    init_model(m, gi, nullptr, nullptr);
    ASSERT_EQ(m.sram_offered, 1);
    std::string log;
    // The path is known but no file exists yet, so the row appears with a placeholder in place of
    // a size.
    for (int i = 0; i < 2; ++i) log = frame(700, 400, [&] { panel_save_draw(&m, &theme_); });
    EXPECT_NE(child("save"), nullptr);
    EXPECT_NE(log.find("no save yet"), std::string::npos) << log;
    EXPECT_EQ(log.find("Password"), std::string::npos) << log;
    // The file is created without initialising the model again. The next frame must still find it,
    // so the panel has to look at the disk while it draws.
    std::ofstream(sram) << "battery";
    log = frame(700, 400, [&] { panel_save_draw(&m, &theme_); });
    EXPECT_NE(log.find("game.srm"), std::string::npos) << log;
    EXPECT_EQ(log.find("no save yet"), std::string::npos) << log;

    // A password record adds its line above the battery save.
    const std::string record = (dir / "game.sav").string();
    // The record file does not exist, which is what "(Not set)" stands for. The model holds a bare
    // pointer into this local string.
    m.password_record_path = record.c_str();
    log = frame(700, 400, [&] { panel_save_draw(&m, &theme_); });
    EXPECT_NE(log.find("Password"), std::string::npos) << log;
    EXPECT_NE(log.find("(Not set)"), std::string::npos) << log;
    EXPECT_NE(log.find("Edit"), std::string::npos) << log;
    EXPECT_NE(log.find("game.srm"), std::string::npos) << log;
    // ...and alone without a battery save.
    m.sram_offered = 0;
    log = frame(700, 400, [&] { panel_save_draw(&m, &theme_); });
    EXPECT_NE(log.find("(Not set)"), std::string::npos) << log;
    EXPECT_EQ(log.find("game.srm"), std::string::npos) << log;
    EXPECT_EQ(log.find("Import"), std::string::npos) << log;
    // The shared model outlives the local string, so the pointer is dropped before the string goes
    // away.
    m.password_record_path = nullptr;
}

// -------------------------------------------- the buttons against a fake zenity ----

// A fake zenity on PATH: its argv goes to a log, one call per line with the
// values separated by tabs, calls ended by "\x01"; it answers with the
// answer file's text.
class PanelZenity : public ::testing::Test {
protected:
    // Writes the fake program and puts it first on PATH. No ImGui context is made: these tests
    // call the functions behind the buttons directly.
    void SetUp() override {
        const fs::path bin = dir_ / "bin";
        fs::create_directories(bin);
        const fs::path script = bin / "zenity";
        // Setting IFS to a tab makes "$*" join the arguments with tabs, and the subshell keeps
        // that change away from the rest of the script. A warning box is logged and answered at
        // once with success, so it does not print the answer file as if a file had been picked.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "d='"
                              << dir_.path().string()
                              << "'\n"
                                 "(IFS='\t'; printf '%s\\001' \"$*\") >> \"$d/log\"\n"
                                 "case \"$1\" in --warning) exit 0;; esac\n"
                                 "cat \"$d/answer\"\n";
        ::chmod(script.c_str(), 0755);
        const char* p = std::getenv("PATH");
        old_path_ = p ? p : "";
        ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
        g_native_picker_failed = false;
    }
    void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }
    void answer(const std::string& path) { std::ofstream(dir_ / "answer") << path << "\n"; }
    // Reads the log and then deletes it, so each call returns just the runs of zenity since the
    // one before. A missing log gives an empty list.
    std::vector<std::string> calls() {
        std::ifstream in(dir_ / "log");
        std::vector<std::string> out;
        for (std::string call; std::getline(in, call, '\x01');) out.push_back(call);
        fs::remove(dir_ / "log");
        return out;
    }

    karvo_test::TempDir dir_;
    std::string old_path_;
};

TEST_F(PanelZenity, new_on_card_two_writes_a_blank_card_and_a_bin_answer_changes_nothing) {
    LauncherModel& m = model();
    init_model(m, psx_info(), nullptr, nullptr);
    const fs::path card = dir_ / "card2.mcd";
    answer(card.string());
    memcard_new(&m, 1);
    std::vector<std::string> log = calls();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("--save"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("--title=Create new memory card"), std::string::npos) << log[0];
    ASSERT_TRUE(fs::exists(card));
    EXPECT_EQ(fs::file_size(card), 131072u);
    EXPECT_EQ(std::string(m.settings.memcard2_path), card.string());
    char used[16];
    // Builds the text in the panel's own format from the model's block mask, so a fresh card must
    // come out as "0 / 15" without anything being drawn.
    std::snprintf(used, sizeof used, "%d / 15", memcard_used(launcher_model_memcard_blocks_used(&m, 1)));
    EXPECT_STREQ(used, "0 / 15");
    EXPECT_FALSE(g_native_picker_failed);

    // Browse refuses a file outside its patterns with a warning.
    answer((dir_ / "save.bin").string());
    // The refused file is really there, so the refusal comes from its extension and not from a
    // missing file.
    std::ofstream(dir_ / "save.bin") << "x";
    memcard_browse(&m, 1);
    log = calls();
    // Two runs: the picker and then the warning about its answer. The old path must survive, and
    // an unsuitable answer must not count as a failed picker, which would bring up the built-in
    // one.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("--title=Select memory card image"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("--file-filter="), std::string::npos) << log[0];
    EXPECT_EQ(log[1].rfind("--warning", 0), 0u) << log[1];
    EXPECT_EQ(std::string(m.settings.memcard2_path), card.string());
    EXPECT_FALSE(g_native_picker_failed);

    // An accepted card replaces the path.
    const fs::path other = dir_ / "other.mcr";
    ASSERT_EQ(vantoui_memcard_format_file(other.c_str()), 0);
    answer(other.string());
    memcard_browse(&m, 0);
    EXPECT_EQ(std::string(m.settings.memcard1_path), other.string());
}

TEST_F(PanelZenity, browse_answered_with_the_demo_disc_verifies_it) {
    if (!fs::exists(demo_cue())) GTEST_SKIP() << "the demo disc is not built";
    LauncherModel& m = model();
    init_model(m, psx_info(), nullptr, nullptr);
    answer(demo_cue().string());
    const MediaPatterns p = game_media_patterns(&m);
    request_rom_picker(&m, game_browse_title(m.media_noun, 0).c_str(), p.list, p.count, p.label, false);
    const std::vector<std::string> log = calls();
    ASSERT_EQ(log.size(), 1u);
    // The tab closes the argument, so this matches "Select Disc" exactly and would fail on "Select
    // Disc 2".
    EXPECT_NE(log[0].find("--title=Select Disc\t"), std::string::npos) << log[0];
    launcher_model_wait_disc_check(&m);
    launcher_model_poll_disc_check(&m);
    EXPECT_EQ(std::string(m.media_path), demo_cue().string());
    EXPECT_STREQ(verdict_look(m.media_selected, m.disc_verify.verdict).line, "Disc verified");
}

// ------------------------------------------------------- window goldens ----

class GamePanelWindow : public ::testing::Test {
protected:
    // Opens one X display and one window for all tests of the suite. Without Xvfb it returns
    // quietly and SetUp skips each test. If the window fails to open, platform_ goes back to null,
    // which SetUp then catches.
    static void SetUpTestSuite() {
        if (!karvo_test::XvfbDisplay::installed()) return;
        xvfb_ = new karvo_test::XvfbDisplay;
        std::string why;
        if (!xvfb_->start(&why, "1280x1024x24", 300)) {
            ADD_FAILURE() << why;
            return;
        }
        ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // The variables were changed after the program started, so values read and cached earlier
        // have to be dropped before the platform opens its window.
        platform::env_reset_cache_for_tests();
        karvo_test::X11LeakPause pause;
        platform_ = new LauncherPlatform{};
        testing::internal::CaptureStderr();
        const bool opened = launcher_platform_open(platform_, "panels", kW, kH);
        testing::internal::GetCapturedStderr();
        if (!opened) {
            ADD_FAILURE() << "the test window did not open";
            delete platform_;
            platform_ = nullptr;
            return;
        }
        // The window may reach its size some time after it opens. This waits up to 100 x 5 ms,
        // half a second, and pumps events so that SDL can learn the new size. SetUp checks the
        // outcome.
        for (int i = 0; i < 100 && platform_->pixel_height != kH; ++i) {
            SDL_PumpEvents();
            SDL_Delay(5);
            launcher_platform_refresh_metrics(platform_);
        }
    }
    static void TearDownTestSuite() {
        // The window is closed before the display object that serves it is deleted.
        if (platform_) launcher_platform_close(platform_);
        delete platform_;
        platform_ = nullptr;
        delete xvfb_;
        xvfb_ = nullptr;
    }
    // May stop at several points, by skipping or by a failed ASSERT, and TearDown runs in either
    // case. Whatever TearDown undoes is therefore recorded in a member as soon as it exists.
    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(platform_, nullptr);
        ASSERT_EQ(platform_->pixel_width, kW);
        ASSERT_EQ(platform_->pixel_height, kH);
        ctx_ = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        {
            karvo_test::X11LeakPause pause;
            ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(platform_->window, platform_->context));
            ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
        }
        // Set once both back ends are up, so TearDown does not shut down one that never started.
        backends_ = true;
        theme_ = launcher_theme_for_system("psx");
        launcher_ui::g_th = &theme_;
        // A font with the dashes, ellipses and checks the panels draw.
        if (!fs::exists(kFont)) GTEST_SKIP() << kFont << " is not installed";
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, kFont, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
        // The desktop picker counts as present and unfailed whatever the machine has.
        fs::create_directories(dir_ / "bin");
        std::ofstream(dir_ / "bin/zenity") << "#!/bin/sh\nexit 1\n";
        ::chmod((dir_ / "bin/zenity").c_str(), 0755);
        const char* p = std::getenv("PATH");
        old_path_ = p ? p : "";
        ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
        g_native_picker_failed = false;
        // Drops events left from opening the window or from the test before.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        // Empty when SetUp stopped before it changed PATH; restoring it then would wipe the real
        // value.
        if (!old_path_.empty()) ::setenv("PATH", old_path_.c_str(), 1);
        launcher_ui::g_th = nullptr;
        // The back ends keep their state in the ImGui context, so they shut down before it is
        // destroyed.
        if (backends_) {
            karvo_test::X11LeakPause pause;
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplSDL2_Shutdown();
        }
        if (ctx_) ImGui::DestroyContext(ctx_);
    }

    template <class T>
    static T gl(const char* name) {
        // Looks the function up by name at run time. The caller supplies the type, and nothing
        // checks it, so it has to match the real signature.
        return reinterpret_cast<T>(psdl::GL_GetProcAddress(name));
    }

    // Frames of the panel in a `w` x `h` page window with the theme's background.
    void frames(int w, int h, const std::function<void()>& body, int n = 3) {
        for (int i = 0; i < n; ++i) {
            SDL_Event e;
            // Takes events off the queue without passing them to ImGui, so stray input cannot
            // change the picture.
            while (SDL_PollEvent(&e)) {
            }
            {
                karvo_test::X11LeakPause pause;
                ImGui_ImplOpenGL3_NewFrame();
            }
            ImGui_ImplSDL2_NewFrame();
            ImGuiIO& io = ImGui::GetIO();
            // Set after the SDL back end's NewFrame, which fills in the size of the real window.
            // In the other order the page size would be overwritten. The pointer is parked outside
            // for the same reason, to keep hover effects out of the goldens.
            io.DisplaySize = ImVec2(float(w), float(h));
            io.DisplayFramebufferScale = ImVec2(1, 1);
            io.MousePos = ImVec2(-1000, -1000);
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(float(w), float(h)));
            ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
            body();
            ImGui::End();
            ImGui::Render();
            karvo_test::X11LeakPause pause;
            gl<void (*)(int, int, int, int)>("glViewport")(0, 0, kW, kH);  // clear the whole window
            gl<void (*)(float, float, float, float)>("glClearColor")(theme_.window_bg[0], theme_.window_bg[1],
                                                                     theme_.window_bg[2], 1.0f);
            gl<void (*)(unsigned)>("glClear")(0x4000);
            // The buffers are not swapped afterwards, so the picture stays in the back buffer,
            // where capture() reads it.
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        }
    }
    // The last frame, `w` x `h` (the back end's viewport sits in the
    // framebuffer's bottom-left corner), rows top to bottom.
    static karvo_e2e::Frame capture(int w, int h) {
        karvo_e2e::Frame f;
        f.width = uint32_t(w);
        f.height = uint32_t(h);
        f.rgb.resize(size_t(w) * size_t(h) * 3);
        std::vector<uint8_t> rows(f.rgb.size());
        // OpenGL pads rows to four bytes by default. Rows of w x 3 bytes are packed tightly in
        // this buffer, so a width whose row is not a multiple of four would run past its end
        // without this.
        gl<void (*)(unsigned, int)>("glPixelStorei")(0x0D05 /* GL_PACK_ALIGNMENT */, 1);
        gl<void (*)(int, int, int, int, unsigned, unsigned, void*)>("glReadPixels")(
            0, 0, w, h, 0x1907 /* GL_RGB */, 0x1401 /* GL_UNSIGNED_BYTE */, rows.data());
        // OpenGL delivers the bottom row first, so rows are copied in reverse: with h = 760,
        // output row 0 comes from row 759.
        for (int y = 0; y < h; ++y)
            std::memcpy(&f.rgb[size_t(y) * w * 3], &rows[size_t(h - 1 - y) * w * 3], size_t(w) * 3);
        return f;
    }
    // Returns an empty string when the picture matches its golden and a message otherwise, which
    // is why the tests compare with "".
    static std::string check(const karvo_e2e::Frame& f, const std::string& name) {
        return karvo_e2e::check_golden(f, karvo_test::source_dir() / "tests/launcher/golden", name,
                                       karvo_test::binary_dir() / "golden_failures");
    }

    // The window must cover every captured page, here 420 x 760 and 680 x 280, as pixels outside
    // it cannot be read back.
    static constexpr int kW = 700, kH = 760;
    static constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    static karvo_test::XvfbDisplay* xvfb_;
    static LauncherPlatform* platform_;

    karvo_test::TempDir dir_;
    std::string old_path_;
    ImGuiContext* ctx_ = nullptr;
    bool backends_ = false;
    LauncherTheme theme_{};
};

karvo_test::XvfbDisplay* GamePanelWindow::xvfb_ = nullptr;
LauncherPlatform* GamePanelWindow::platform_ = nullptr;

TEST_F(GamePanelWindow, game_panel_without_and_with_the_demo_disc) {
    LauncherModel& m = model();
    init_model(m, psx_info(), nullptr, nullptr);
    g_game_visible_h = 760;
    frames(420, 760, [&] { panel_game_draw(&m, &theme_); });
    EXPECT_EQ(check(capture(420, 760), "launcher_game_panel_no_disc"), "");

    // Placed after the first golden, so the view without a disc is still compared on machines that
    // lack the demo disc.
    if (!fs::exists(demo_cue())) GTEST_SKIP() << "the demo disc is not built";
    // Starts the shared model over with the disc given. init_model waits for the check, so the
    // frames below already show the verdict.
    init_model(m, psx_info(), nullptr, demo_cue().c_str());
    ASSERT_EQ(m.disc_verify.verdict, 1);
    frames(420, 760, [&] { panel_game_draw(&m, &theme_); });
    EXPECT_EQ(check(capture(420, 760), "launcher_game_panel_demo_disc"), "");
    g_game_visible_h = 0;
}

TEST_F(GamePanelWindow, save_panel_with_a_used_card_and_an_empty_switched_off_slot) {
    const fs::path card = dir_ / "slot1.mcd";
    ASSERT_EQ(vantoui_memcard_format_file(card.c_str()), 0);
    VantoLauncherCGameInfo gi = psx_info();
    gi.memcard_inspect_fn = three_saves;
    VantoLauncherCSettings s{};
    std::snprintf(s.memcard1_path, sizeof s.memcard1_path, "%s", card.c_str());
    s.memcard1_enabled = 1;
    s.memcard2_enabled = -1;  // the host's "off"
    LauncherModel& m = model();
    init_model(m, gi, &s, nullptr);
    ASSERT_EQ(m.settings.memcard2_enabled, 0);
    // 680 - 48 = 632 is more than the 608 two cards need, so both slots stand side by side in the
    // picture.
    frames(680, 280, [&] { panel_save_draw(&m, &theme_); });
    EXPECT_EQ(check(capture(680, 280), "launcher_save_panel_cards"), "");
}

}  // namespace
