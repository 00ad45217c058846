// game_options.toml reader and the persistent option table with its
// ".options" file: loading, range checks, version refusal, saving, the JSON
// report and the file name.
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "config/game_options.h"
#include "config_test_util.h"
#include "support/hostile_files.h"

using namespace KarvoV4;

namespace {

// Bytes that aren't in the map read as 0, so a test sets just the ones it cares about and the rest
// looks like cleared memory.
std::map<uint32_t, uint8_t> s_ram;  // fake guest RAM, physical address -> byte
uint32_t fake_read(uint32_t a) {
    // The mask drops the segment bits: 0x80010000 and 0x00010000 both look up key 0x00010000.
    // Tests must therefore store bytes under the physical address.
    auto it = s_ram.find(a & 0x1FFFFFFFu);
    return it == s_ram.end() ? 0 : it->second;
}

// The option table and its byte reader are set through free functions and outlive a single test.
// The fixture clears the fake RAM and installs the reader before each test, then disarms the table
// and removes the reader afterwards, so no test sees another's fields.
class GameOptionsTable : public ::testing::Test {
protected:
    void SetUp() override {
        s_ram.clear();
        game_options_set_byte_reader(fake_read);
    }
    void TearDown() override {
        game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        game_options_set_byte_reader(nullptr);
    }
    // Two fields: "speed" (1 byte, 0..3) at 0x80010000, "volume" (2 bytes, no range) at 0x80010010.
    int arm(const Path& file) {
        // The arrays are static so that the pointers handed to the table stay valid after arm
        // returns.
        static const uint32_t addrs[] = {0x80010000u, 0x80010010u};
        static const uint32_t sizes[] = {1, 2};
        static const char* const names[] = {"speed", "volume"};
        // The full INT32_MIN to INT32_MAX span is how "volume" says it has no range.
        static const int32_t mins[] = {0, INT32_MIN};
        static const int32_t maxs[] = {3, INT32_MAX};
        return game_options_configure(file.c_str(), addrs, sizes, names, mins, maxs, 2);
    }
    std::string json() {
        char buf[3072];
        const int n = game_options_debug_json(buf, sizeof buf);
        // The returned count is used as the length, so it must exclude the terminator.
        return std::string(buf, static_cast<size_t>(n));
    }
    karvo_test::TempDir dir;
};

}  // namespace

TEST(GameOptionsReader, options_and_messages) {
    karvo_test::TempDir d;
    // Neither a missing file nor an empty path is an error: both mean the game has no options.
    EXPECT_TRUE(load_game_options(d / "none.toml").empty());
    EXPECT_TRUE(load_game_options(Path()).empty());
    cfgtest::write_text(
        d / "o.toml",
        "[[option]]\nname = \"a\"\naddr = \"0x80010000\"\nsize = 1\nmax = 3\n"
        "[[option]]\nname = \"b\"\naddr = \"8001\"\nsize = 2\ninit_store_pc = \"0x80020000\"\n");
    // Option "a" sets max but no min, so its range becomes 0..3. "b" sets neither and has no
    // range. Its address "8001" is read as hex even without the 0x prefix.
    const auto opts = load_game_options(d / "o.toml");
    ASSERT_EQ(opts.size(), 2u);
    EXPECT_TRUE(opts[0].has_range);
    EXPECT_EQ(opts[0].min, 0);
    EXPECT_EQ(opts[0].max, 3);
    EXPECT_FALSE(opts[1].has_range);
    EXPECT_EQ(opts[1].addr, 0x8001u);
    EXPECT_EQ(opts[1].init_store_pc, 0x80020000u);

    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[[option]]\nname = \"a\"\naddr = \"1\"\nsize = 1\nmin = 5\nmax = 3\n",
         "game_options 'a' max (3) < min (5)"},
        {"[[option]]\nname = \"a\"\naddr = \"1\"\nsize = 4\n",
         "game_options [[option]] 'a' size must be 1 or 2: 4"},
        {"[[option]]\nname = \"a\"\naddr = \"q\"\nsize = 1\n",
         "config field 'game_options [[option]] 'a' addr': expected hex string, got 'q' (stoul)"},
        {"[[option]]\nname = \"a\"\naddr = \"1\"\nsize = 1\ninit_store_pc = \"z\"\n",
         "config field 'game_options 'a' init_store_pc': expected hex string, got 'z' (stoul)"},
    };
    // The bool form reports through err, and each message names the option at fault so that one
    // bad entry can be found in a long file.
    for (const Case& c : cases) {
        cfgtest::write_text(d / "o.toml", c.text);
        std::vector<GameOption> out;
        std::string err;
        EXPECT_FALSE(load_game_options(d / "o.toml", out, &err));
        EXPECT_EQ(err, c.message);
    }
    // Here size is missing. This and the two texts below go to the throwing form, which must keep
    // the library's exception types apart: missing key, wrong type and bad syntax.
    cfgtest::write_text(d / "o.toml", "[[option]]\nname = \"a\"\naddr = \"1\"\n");
    EXPECT_THROW(load_game_options(d / "o.toml"), std::out_of_range);
    cfgtest::write_text(d / "o.toml", "option = 1\n");
    EXPECT_THROW(load_game_options(d / "o.toml"), toml::type_error);
    cfgtest::write_text(d / "o.toml", "[[option]\n");
    EXPECT_THROW(load_game_options(d / "o.toml"), toml::syntax_error);
}

TEST(GameOptionsFileName, keeps_only_plain_name_characters) {
    EXPECT_EQ(game_options_file_name("SLUS-01234"), "SLUS-01234.options");
    EXPECT_EQ(game_options_file_name(""), "game.options");
    // Slashes are dropped while dots stay, so the result can't leave its folder. A name left
    // empty, or one that is just "..", falls back to "game".
    EXPECT_EQ(game_options_file_name("../../etc/x"), "....etcx.options");
    EXPECT_EQ(game_options_file_name("/"), "game.options");
    EXPECT_EQ(game_options_file_name(".."), "game.options");
    EXPECT_EQ(game_options_file_name("a b*c"), "abc.options");
}

TEST_F(GameOptionsTable, loads_in_range_values_and_counts_rejections) {
    // format_version 0 is accepted. speed=5 is outside 0..3 and counts as rejected, and volume=0x2
    // is read as hex and counts as matched. "speed =1" has a space in the key and doesn't set
    // speed. The last two lines change neither count.
    cfgtest::write_text(dir / "g.options",
                        "# comment\nformat_version=0\nspeed=5\nvolume=0x2\nspeed =1\nunknown=3\nno equals\n");
    EXPECT_EQ(arm(dir / "g.options"), 2);
    // The second argument is the value the game was about to store. It comes back unchanged when
    // no valid saved value exists for that address.
    EXPECT_EQ(psx_game_option_store(0x80010000u, 77), 77u);  // 5 is out of 0..3
    EXPECT_EQ(psx_game_option_store(0x00010010u, 77), 2u);   // KUSEG form of the same field
    EXPECT_EQ(psx_game_option_store(0x80010020u, 77), 77u);
    const std::string j = json();
    EXPECT_NE(j.find("\"rejected\":1"), std::string::npos) << j;
    EXPECT_NE(j.find("\"matched\":1"), std::string::npos) << j;
    EXPECT_NE(j.find("\"have_file\":1"), std::string::npos) << j;
}

// An options file that is a FIFO, a link to /dev/zero or a folder gives
// the fallbacks at once and one line naming it; it is never replaced.
TEST_F(GameOptionsTable, an_options_file_that_is_no_regular_file_is_named_and_kept) {
    for (const auto& h : karvo_test::hostile_files()) {
        SCOPED_TRACE(h.label);
        const Path f = dir / (std::string(h.label) + ".options");
        karvo_test::make_hostile(f, h.kind);
        // The first arm runs under a time limit, since opening a FIFO could block. The second then
        // repeats it with stderr captured to check the message.
        EXPECT_TRUE(karvo_test::returns_within(5000, [&] { arm(f); }));
        testing::internal::CaptureStderr();
        // The fields are still armed even though their file was refused, so the count stays 2.
        EXPECT_EQ(arm(f), 2);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "karvo: game options file ignored: cannot read " + f.string() + ": " + h.reason + "\n");
        EXPECT_EQ(psx_game_option_store(0x80010000u, 77), 77u);
        EXPECT_NE(json().find("\"have_file\":0"), std::string::npos);
        game_options_save_now();  // nothing was touched, so nothing is written
        EXPECT_TRUE(karvo_test::still_hostile(f, h.kind));
    }
}

TEST_F(GameOptionsTable, newer_format_version_discards_the_file) {
    cfgtest::write_text(dir / "g.options", "speed=1\nformat_version=2\nvolume=9\n");
    arm(dir / "g.options");
    // speed=1 stands before the version line and is valid on its own, yet it must be dropped too:
    // a refused version discards values already read.
    EXPECT_EQ(psx_game_option_store(0x80010000u, 77), 77u);
    const std::string j = json();
    EXPECT_NE(j.find("\"version_rejected\":1"), std::string::npos) << j;
    EXPECT_NE(j.find("\"have_file\":0"), std::string::npos) << j;
}

TEST_F(GameOptionsTable, values_keep_32_bit_long_semantics) {
    // 4294967298 would be 2 after a 64-bit strtol and a cast; a 32-bit long saturates.
    cfgtest::write_text(dir / "g.options", "volume=4294967298\nspeed=-1\n");
    arm(dir / "g.options");
    // 4294967298 is above the 32-bit maximum and is clamped to 0x7FFFFFFF rather than wrapped to
    // 2. "volume" has no range, so the clamped value is kept.
    EXPECT_EQ(psx_game_option_store(0x80010010u, 0), 0x7FFFFFFFu);
    EXPECT_EQ(psx_game_option_store(0x80010000u, 9), 9u);  // -1 is below the minimum
}

TEST_F(GameOptionsTable, save_writes_little_endian_values_atomically) {
    arm(dir / "g.options");
    // The bytes 0x34 and 0x12 form 0x1234 with the low byte first, which is saved as decimal 4660.
    s_ram[0x00010000u] = 2;
    s_ram[0x00010010u] = 0x34;
    s_ram[0x00010011u] = 0x12;
    game_options_save_now();
    EXPECT_EQ(
        cfgtest::read_text(dir / "g.options"),
        "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\nspeed=2\n"
        "volume=4660\n");
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().extension(), ".options") << e.path();  // no temporary left behind
}

TEST_F(GameOptionsTable, all_zero_run_without_file_writes_nothing) {
    arm(dir / "g.options");
    // With no file loaded and all fields at 0 there is nothing worth saving, so no file is
    // created. Once a file exists the rule differs: the second half below saves the zeros and
    // overwrites speed=3.
    game_options_save_now();
    EXPECT_FALSE(std::filesystem::exists(dir / "g.options"));
    cfgtest::write_text(dir / "g.options", "speed=3\n");
    arm(dir / "g.options");
    game_options_save_now();
    EXPECT_EQ(
        cfgtest::read_text(dir / "g.options"),
        "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\nspeed=0\n"
        "volume=0\n");
}

TEST_F(GameOptionsTable, overlong_path_disarms_instead_of_cutting) {
    const std::string longname(1100, 'x');
    // A path too long to hold is refused with a count of 0. Cutting it short would make the save
    // write to some other file.
    EXPECT_EQ(arm(dir / longname), 0);
    s_ram[0x00010000u] = 1;
    game_options_save_now();  // disarmed: nothing to do, nothing written
    EXPECT_NE(json().find("\"count\":0"), std::string::npos);
}

TEST_F(GameOptionsTable, json_escapes_and_never_overruns) {
    static const uint32_t addrs[] = {0x80010000u};
    static const char* const names[] = {"a\"b\\c"};
    // The path string is a temporary that ends with this statement, so the report below needs the
    // table's own copy. The null range arrays stand for the full 32-bit span.
    game_options_configure((dir.path().string() + "/q\"x.options").c_str(), addrs, nullptr, names, nullptr,
                           nullptr, 1);
    const std::string j = json();
    EXPECT_NE(j.find("\"name\":\"a\\\"b\\\\c\""), std::string::npos) << j;
    EXPECT_NE(j.find("q\\\"x.options\""), std::string::npos) << j;
    EXPECT_EQ(j.substr(j.size() - 2), "]}");
    EXPECT_NE(j.find("\"min\":-2147483648,\"max\":2147483647"), std::string::npos) << j;
    for (int size : {1, 2, 17, 64}) {
        // Eight spare bytes filled with '#' follow the size that is passed in, so a write past the
        // end shows up. The checks hold even at size 1, where just the terminator fits.
        std::vector<char> buf(static_cast<size_t>(size) + 8, '#');
        const int n = game_options_debug_json(buf.data(), size);
        EXPECT_LT(n, size);
        EXPECT_EQ(buf[static_cast<size_t>(n)], '\0');
        EXPECT_EQ(std::strlen(buf.data()), static_cast<size_t>(n));
        EXPECT_EQ(buf[static_cast<size_t>(size)], '#');  // nothing past the buffer
    }
    EXPECT_EQ(game_options_debug_json(nullptr, 10), 0);
}

TEST_F(GameOptionsTable, disarmed_table_serves_fallbacks) {
    // A count of 3 with null arrays must not be followed into the pointers: the table stays
    // disarmed and reports 0 fields.
    EXPECT_EQ(game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 3), 0);
    EXPECT_EQ(psx_game_option_store(0x80010000u, 5), 5u);
    arm(dir / "absent.options");
    EXPECT_EQ(psx_game_option_store(0x80010000u, 5), 5u);
    EXPECT_NE(json().find("\"fopen\":0"), std::string::npos);
}
