// Value parsers, project root search and output stem.
#include <gtest/gtest.h>

#include "config_test_util.h"

using namespace KarvoV4;

// Checks the parsers that turn setting text into numbers, the upward search for a project root and
// the cutting of a suffix to form an output stem. Table-driven tests stream the input text, so a
// failing row names itself. Output variables and fallback arguments start at values no valid
// result has, which makes an untouched output or a used fallback visible.
TEST(ConfigValues, ir_parse_accepts_presets_in_any_case_and_bounded_line_counts) {
    struct Case {
        const char* text;
        bool ok;
        int32_t lines;
    } cases[] = {
        {"Display", true, -1},
        {"4K", true, 2160},
        {"native", true, 1},
        {"8640", true, 8640},
        {"0720", true, 720},
        {"2", true, 2},
        {"4k ", false, 0},
        {"8641", false, 0},
        {"1", false, 0},
        {"0", false, 0},
        {"+720", false, 0},
        {"", false, 0},
        {"99999999999999999999", false, 0},
    };
    // Plain numbers pass from 2 to 8640, leading zeros included, so "0720" gives 720. The number
    // "1" is refused although the preset "native" yields 1.
    for (const Case& c : cases) {
        // A refused text must leave the output as it was, so 12345 has to survive.
        int32_t out = 12345;
        EXPECT_EQ(psx_ir_parse(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.lines : 12345) << c.text;
    }
    EXPECT_FALSE(psx_ir_parse(nullptr, nullptr));
}

TEST(ConfigValues, parse_hex_follows_32_bit_stoul) {
    struct Case {
        const char* text;
        uint32_t value;
    } ok[] = {{"8001A2B0", 0x8001A2B0u},
              {"0x8001A2B0", 0x8001A2B0u},
              {"12zz", 0x12u},
              {"  0XfF", 0xFFu},
              {"-1", 0xFFFFFFFFu},
              {"0x", 0u},
              {"0xzz", 0u},
              {"FFFFFFFF", 0xFFFFFFFFu},
              {"+10", 0x10u},
              {"000000000000000001", 1u}};
    // Parsing stops at the first character that is not a hex digit: "12zz" gives 0x12, and "0x"
    // gives 0 from its leading zero. A minus sign wraps, so "-1" becomes 0xFFFFFFFF.
    for (const Case& c : ok) EXPECT_EQ(parse_hex(c.text, "f"), c.value) << c.text;
    // "100000000" is 2^32, one past the range. Where unsigned long has 64 bits std::stoul accepts
    // it, so the 32-bit limit needs a check of its own.
    for (const char* bad : {"zz", "", "100000000", "-", "-100000000"}) {
        try {
            parse_hex(bad, "game.load_address");
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(
                std::string(e.what()),
                fmt::format("config field 'game.load_address': expected hex string, got '{}' (stoul)", bad));
        }
    }
}

TEST(ConfigValues, pad_modes_fold_case_and_refuse_hybrid_only_in_game_toml) {
    EXPECT_EQ(pad_mode_from_string("ANALOG", 7), 1);
    EXPECT_EQ(pad_mode_from_string("Digital", 7), 2);
    // Text is not trimmed: the leading space makes the word unknown, and the fallback 7 comes
    // back.
    EXPECT_EQ(pad_mode_from_string(" analog", 7), 7);
    EXPECT_THROW(pad_mode_from_string("Hybrid", 1), std::runtime_error);
    // The settings reader takes the word that the game.toml reader refuses and maps it to 1, the
    // same as analog.
    EXPECT_EQ(pad_mode_from_settings_string("Hybrid", 7), 1);
    EXPECT_EQ(pad_mode_from_settings_string("digital", 7), 2);
    EXPECT_EQ(pad_mode_from_settings_string("other", 7), 7);
    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    EXPECT_STREQ(pad_mode_to_string(0), "analog");
}

TEST(ConfigValues, aspect_ratio_between_4_3_and_32_9) {
    struct Case {
        const char* text;
        bool ok;
        int32_t w, h;
    } cases[] = {{"4:3", true, 4, 3},    {"16:9", true, 16, 9},         {"21:9", true, 21, 9},
                 {"32:9", true, 32, 9},  {" 16:9", true, 16, 9},        {"5:4", false, 0, 0},
                 {"33:9", false, 0, 0},  {"100:75", false, 0, 0},       {"16:9:1", false, 0, 0},
                 {":9", false, 0, 0},    {"16:", false, 0, 0},          {"16/9", false, 0, 0},
                 {"-16:9", false, 0, 0}, {"99999999999:9", false, 0, 0}};
    // Both limits are inclusive. 5:4 is 1.25, below 4:3, and 33:9 lies above 32:9. 100:75 equals
    // 4:3 but is refused, so the ratio alone does not decide.
    for (const Case& c : cases) {
        int32_t w = -5, h = -5;
        EXPECT_EQ(parse_aspect_ratio(c.text, &w, &h), c.ok) << c.text;
        EXPECT_EQ(w, c.ok ? c.w : -5) << c.text;
        EXPECT_EQ(h, c.ok ? c.h : -5) << c.text;
    }
}

TEST(ConfigValues, toml_number_takes_integers_and_floats_only) {
    const toml::value t = cfgtest::parse_str("i = 2\nf = 0.25\ns = \"x\"\n");
    EXPECT_EQ(toml_number(t, "i"), 2.0);
    EXPECT_EQ(toml_number(t, "f"), 0.25);
    try {
        toml_number(t, "s");
        ADD_FAILURE();
    } catch (const toml::type_error& e) {
        EXPECT_NE(std::string(e.what()).find("toml::value::as_floating(): "), std::string::npos) << e.what();
    }
    // A missing key raises a different exception type from a value of the wrong type, so callers
    // can tell them apart.
    EXPECT_THROW(toml_number(t, "missing"), std::out_of_range);
}

TEST(ProjectRoot, nearest_marker_folder_within_eight_levels) {
    karvo_test::TempDir tmp;
    const auto base = tmp.path();
    std::filesystem::create_directories(base / "proj" / ".git");
    cfgtest::write_text(base / "proj" / "game.toml", "");
    EXPECT_EQ(find_project_root(base / "proj" / "game.toml"), base / "proj");

    // Seven levels up is found, eight is out of reach.
    std::filesystem::path deep = base / "cm";
    cfgtest::write_text(deep / "CMakeLists.txt", "");
    // The search begins in the file's own folder: seven d folders and then cm make eight folders
    // looked at. None of the d folders has to exist.
    for (int i = 0; i < 7; ++i) deep /= "d";
    EXPECT_EQ(find_project_root(deep / "game.toml"), base / "cm");
    deep /= "d";
    // One level deeper, cm would be the ninth folder. With no marker in reach, the starting folder
    // itself is returned.
    EXPECT_EQ(find_project_root(deep / "game.toml"), deep);
}

TEST(ProjectRoot, relative_path_is_made_absolute_first) {
    karvo_test::TempDir tmp;
    cfgtest::write_text(tmp / ".gitignore", "");
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path());
    const Path root = find_project_root("sub/game.toml");
    // The working folder belongs to the whole process, so it is put back before the check and
    // before tmp is removed.
    std::filesystem::current_path(old);
    EXPECT_EQ(root, tmp.path());
}

TEST(OutStem, drops_one_bin_or_exe_suffix) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"GAME.EXE", "GAME"},     {"a.exe.bin", "a.exe"},         {".bin", ""},  {"bin", "bin"},
                 {"disc.iso", "disc.iso"}, {"SLUS_123.45", "SLUS_123.45"}, {"x.Bin", "x"}};
    // Only the last suffix goes, in any letter case: "a.exe.bin" keeps ".exe". ".bin" leaves an
    // empty stem, while "bin" has no dot and stays whole.
    for (const Case& c : cases) EXPECT_EQ(derive_out_stem(c.in), c.out) << c.in;
}
