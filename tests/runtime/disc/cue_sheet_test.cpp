// Cue sheet parsing: line kinds, index/gap times, file location and the
// three sheet queries.
#include <gtest/gtest.h>

#include "runtime/disc/cue_sheet.h"
#include "support/disc_fixture.h"
#include "support/hostile_files.h"
#include "support/test_paths.h"

using namespace KarvoV4;
using karvo_test::TempDir;
using karvo_test::write_text;

namespace {

CueSheet parse_text(const TempDir& dir, const std::string& text,
                    const std::vector<std::string>& make_files = {}) {
    for (const auto& f : make_files) write_text(dir / f, "x");
    write_text(dir / "sheet.cue", text);
    return parse_cue_sheet(dir / "sheet.cue");
}

}  // namespace

TEST(CueSheet, quoted_name_with_blanks_and_parentheses_gives_one_data_track) {
    TempDir dir;
    auto s = parse_text(
        dir, "FILE \"My Game (USA) (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
        {"My Game (USA) (Track 1).bin"});
    ASSERT_TRUE(s.opened);
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files[0].name, "My Game (USA) (Track 1).bin");
    EXPECT_TRUE(s.files[0].binary);
    EXPECT_TRUE(s.files[0].exists);
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_EQ(s.tracks[0].number, 1);
    EXPECT_FALSE(s.tracks[0].audio);
    EXPECT_EQ(s.tracks[0].file_index, 0u);
    EXPECT_EQ(s.tracks[0].index01, 0u);
    EXPECT_TRUE(s.usable());
}

TEST(CueSheet, file_line_forms) {
    struct Case {
        const char* line;
        size_t files;
        const char* name;
        bool binary;
    } cases[] = {
        {"FILE game.bin BINARY", 1, "game.bin", true},
        {"FILE my game.bin BINARY", 1, "my", false},  // unquoted name ends at the blank
        {"file \"game.bin\" binary", 1, "game.bin", true},
        {"FILE \"game.wav\" WAVE", 1, "game.wav", false},
        {"FILE \"game.mp3\" MP3", 1, "game.mp3", false},
        {"FILE \"game.bin\"", 1, "game.bin", false},  // no type
        {"FILE \"\" BINARY", 0, "", false},           // empty name adds nothing
        {"FILE \"game.bin BINARY", 0, "", false},     // no closing quote
        {"FILE", 0, "", false},
        {"REM this FILE x.bin BINARY", 1, "x.bin", true},
        {"CDTEXTFILE \"cdt.cdt\"", 1, "cdt.cdt", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto s = parse_text(dir, std::string(c.line) + "\n");
        ASSERT_EQ(s.files.size(), c.files) << c.line;
        if (c.files) {
            EXPECT_EQ(s.files[0].name, c.name) << c.line;
            EXPECT_EQ(s.files[0].binary, c.binary) << c.line;
        }
    }
}

TEST(CueSheet, index_pregap_and_postgap_times) {
    TempDir dir;
    auto s =
        parse_text(dir,
                   "FILE \"a.bin\" BINARY\n"
                   "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:02:00\n"
                   "TRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 00 03:00:00\nINDEX 01 03:02:00\nPREGAP 00:05:00\n"
                   "INDEX 01 09:00:00\nINDEX 00 09:00:00\n",
                   {"a.bin"});
    ASSERT_EQ(s.tracks.size(), 2u);
    EXPECT_EQ(s.tracks[0].postgap, 150u);
    const auto& t = s.tracks[1];
    EXPECT_TRUE(t.audio);
    EXPECT_TRUE(t.has_index00);
    EXPECT_EQ(t.index00, 13500u);
    EXPECT_EQ(t.index01, 13650u);
    EXPECT_EQ(t.pregap, 150u);  // the PREGAP after INDEX 01 is ignored
    EXPECT_EQ(t.postgap, 0u);
}

TEST(CueSheet, track_state_rules) {
    struct Case {
        const char* text;
        size_t tracks;
    } cases[] = {
        {"INDEX 01 00:00:00\nFILE \"a.bin\" BINARY\n", 0},  // INDEX before any FILE
        {"TRACK 01 MODE2/2352\nFILE \"a.bin\" BINARY\nINDEX 01 00:00:00\n",
         0},                                                          // FILE clears the pending track
        {"FILE \"a.bin\" BINARY\nTRACK 01\nINDEX 01 00:00:00\n", 0},  // TRACK without type
        {"FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 02 00:00:00\n", 0},  // no INDEX 01
        {"FILE \"a.bin\" BINARY\nTRACK 00 MODE2/2352\nINDEX 01 00:00:00\n", 0},  // number not above 0
        {"FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nINDEX 01 00:05:00\n", 1},
        {"FILE \"a.bin\" BINARY\r\nTRACK 01 MODE2/2352\r\nINDEX 01 00:00:00\r\n", 1},  // CR LF
        {"FILE \"a.bin\" BINARY\nTRACK 99999999999 MODE2/2352\nINDEX 01 99999999999:00:00\n",
         1},  // saturates
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto s = parse_text(dir, c.text, {"a.bin"});
        EXPECT_EQ(s.tracks.size(), c.tracks) << c.text;
    }
}

TEST(CueSheet, postgap_applies_only_after_a_commit) {
    TempDir dir;
    auto s = parse_text(dir,
                        "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                        "TRACK 02 AUDIO\nPOSTGAP 00:02:00\nINDEX 01 00:10:00\n",
                        {"a.bin"});
    ASSERT_EQ(s.tracks.size(), 2u);
    EXPECT_EQ(s.tracks[0].postgap, 0u);
    EXPECT_EQ(s.tracks[1].postgap, 0u);
}

TEST(CueSheet, unopened_sheet_is_empty) {
    TempDir dir;
    auto s = parse_cue_sheet(dir / "missing.cue");
    EXPECT_FALSE(s.opened);
    EXPECT_TRUE(s.files.empty());
    EXPECT_FALSE(s.usable());
    EXPECT_FALSE(s.has_non_binary_file());
    EXPECT_EQ(s.data_file_index(), 0u);
}

// A sheet that cannot be read is not opened and says why; only a missing
// one counts as missing. A FIFO is never waited on, /dev/zero never read,
// and a sheet over 1 MiB is no cue sheet.
TEST(CueSheet, a_sheet_that_cannot_be_read_is_unopened_with_its_reason) {
    TempDir dir;
    auto missing = parse_cue_sheet(dir / "missing.cue");
    EXPECT_TRUE(missing.missing);
    EXPECT_EQ(missing.error, "cannot open " + (dir / "missing.cue").string() + ": No such file or directory");
    for (const auto& h : karvo_test::hostile_files()) {
        SCOPED_TRACE(h.label);
        const auto p = dir / (std::string(h.label) + ".cue");
        karvo_test::make_hostile(p, h.kind);
        EXPECT_TRUE(karvo_test::returns_within(5000, [&] { parse_cue_sheet(p); }));
        const CueSheet s = parse_cue_sheet(p);
        EXPECT_FALSE(s.opened);
        EXPECT_FALSE(s.missing);
        EXPECT_EQ(s.error, "cannot read " + p.string() + ": " + h.reason);
    }
    karvo_test::make_sparse(dir / "big.cue", kCueSheetMaxBytes + 1);
    const CueSheet big = parse_cue_sheet(dir / "big.cue");
    EXPECT_FALSE(big.opened);
    EXPECT_EQ(big.error,
              "cannot read " + (dir / "big.cue").string() + ": it is larger than the limit of 1 MiB");
    karvo_test::make_sparse(dir / "at_limit.cue", kCueSheetMaxBytes);
    EXPECT_TRUE(parse_cue_sheet(dir / "at_limit.cue").opened);
}

TEST(CueSheet, file_found_through_case_insensitive_folder_scan) {
    TempDir dir;
    auto s =
        parse_text(dir, "FILE \"GAME.BIN\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", {"game.bin"});
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_TRUE(s.files[0].exists);
    EXPECT_EQ(s.files[0].path, dir.path() / "game.bin");
    EXPECT_EQ(s.files[0].name, "GAME.BIN");
}

TEST(CueSheet, backslash_names_and_absolute_paths_are_located) {
    TempDir dir;
    std::filesystem::create_directories(dir / "sub");
    write_text(dir / "sub" / "t.bin", "x");
    auto s = parse_text(
        dir, "FILE \"sub\\t.bin\" BINARY\nFILE \"" + (dir / "sub" / "t.bin").string() + "\" BINARY\n");
    ASSERT_EQ(s.files.size(), 2u);
    EXPECT_TRUE(s.files[0].exists);
    EXPECT_TRUE(s.files[1].exists);
    EXPECT_TRUE(s.usable());
}

TEST(CueSheet, queries) {
    TempDir dir;
    auto s = parse_text(dir,
                        "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                        "FILE \"b.bin\" BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n"
                        "FILE \"c.wav\" WAVE\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n",
                        {"a.bin", "b.bin", "c.wav"});
    EXPECT_EQ(s.data_file_index(), 1u);
    EXPECT_TRUE(s.has_non_binary_file());
    EXPECT_FALSE(s.usable());

    TempDir dir2;
    auto missing = parse_text(dir2, "FILE \"a.bin\" BINARY\n");
    EXPECT_FALSE(missing.files[0].exists);
    EXPECT_FALSE(missing.usable());
    auto folder = parse_text(dir2, "FILE \"sub\" BINARY\n");
    std::filesystem::create_directories(dir2 / "sub");
    folder = parse_cue_sheet(dir2 / "sheet.cue");
    EXPECT_FALSE(folder.files[0].exists);  // a folder is not a data file
}

TEST(CueSheet, extension_test_folds_case) {
    struct Case {
        const char* path;
        const char* ext;
        bool want;
    } cases[] = {
        {"/x/game.cue", ".cue", true},     {"/x/GAME.CUE", ".cue", true}, {"/x/game.Cue", ".CUE", true},
        {"/x/game.cue2", ".cue", false},   {"/x/game", ".cue", false},    {"/x.cue/game", ".cue", false},
        {"/x/game.bin.cue", ".cue", true},
    };
    for (const auto& c : cases) EXPECT_EQ(path_has_extension_ci(c.path, c.ext), c.want) << c.path;
}
