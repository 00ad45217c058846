// The guarded TOML road as each reader meets it: a table of bad files (cut
// UTF-8, deep nesting of every kind, an oversized file, a FIFO) against
// game.toml, settings.toml, the BIOS profile, game_options.toml and the
// projection scale file. Each refusal is one line naming the file; settings
// report it as an unparsable file so the host sets it aside.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "config/game_options.h"
#include "config/toml_file.h"
#include "config_test_util.h"
#include "runtime/core/projection_scale_config.h"

using namespace KarvoV4;

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct BadFile {
    const char* name;
    std::string text;
    const char* reason;  // after "<path>: <what> "
};

std::vector<BadFile> bad_files() {
    return {
        {"literal string ending in a cut UTF-8 sequence", "name = '\xe2'\n", "is not valid UTF-8"},
        {"cut sequence at the very end", "[game]\nname = \"x\"\n# \xe2\x82", "is not valid UTF-8"},
        {"overlong form in a basic string", "s = \"\xc0\xaf\"\n", "is not valid UTF-8"},
        {"10,000 nested arrays", "x = " + std::string(10000, '[') + std::string(10000, ']') + "\n",
         "nests too deeply"},
        {"unclosed nested arrays", "x = " + std::string(10000, '['), "nests too deeply"},
        {"nested inline tables", "x = " + repeat("{a = ", 200) + "1" + std::string(200, '}') + "\n",
         "nests too deeply"},
        {"dotted key of 200 parts", "a" + repeat(".a", 199) + " = 1\n", "nests too deeply"},
        {"table header of 200 parts", "[a" + repeat(".a", 199) + "]\n", "nests too deeply"},
    };
}

// One reader: what it is called in its messages, the file it reads, and the
// text the user sees for a refused file ("" when it was accepted).
struct Reader {
    const char* what;
    const char* file;
    std::function<std::string(const Path&)> outcome;
};

std::string thrown(const std::function<void()>& f) {
    try {
        f();
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::vector<Reader> readers() {
    return {
        {"game config", "game.toml", [](const Path& p) { return thrown([&] { load_game_config(p); }); }},
        {"BIOS profile", "profile.toml", [](const Path& p) { return thrown([&] { load_bios_config(p); }); }},
        {"game options file", "game_options.toml",
         [](const Path& p) { return thrown([&] { load_game_options(p); }); }},
        {"settings file", "settings.toml",
         [](const Path& p) { return load_user_settings(p).parse_failed ? std::string("parse_failed") : ""; }},
        {"configuration file", "game.toml",
         [](const Path& p) {
             ::testing::internal::CaptureStderr();
             const double v = psx_projection_scale_load_config(p);
             std::string err = ::testing::internal::GetCapturedStderr();
             return v == 1.0 ? err : std::string("scale read");
         }},
    };
}

}  // namespace

TEST(TomlFile, every_reader_refuses_each_bad_file_in_one_line_naming_it) {
    for (const Reader& r : readers()) {
        for (const BadFile& b : bad_files()) {
            cfgtest::ConfigDir d;
            const Path p = d.dir / r.file;
            cfgtest::write_text(p, b.text);
            const std::string got = r.outcome(p);
            SCOPED_TRACE(std::string(r.what) + ": " + b.name);
            if (std::string(r.what) == "settings file") {
                EXPECT_EQ(got, "parse_failed");  // the host sets the file aside as .bad
                continue;
            }
            const std::string want = p.string() + ": " + r.what + " " + b.reason;
            EXPECT_NE(got.find(want), std::string::npos) << got;
            const size_t nl = got.find('\n');
            EXPECT_TRUE(nl == std::string::npos || nl == got.size() - 1) << got;
        }
    }
}

TEST(TomlFile, a_file_over_sixteen_mib_is_refused_before_it_is_parsed) {
    cfgtest::ConfigDir d;
    const Path p = d.dir / "settings.toml";
    // Valid TOML all the way, so only the size can refuse it.
    cfgtest::write_text(p, "[video]\nrenderer = \"software\"\n" + std::string(k_toml_size_limit, '#'));
    EXPECT_TRUE(load_user_settings(p).parse_failed);
    const std::string got = thrown([&] { read_toml_file(p, "settings file"); });
    EXPECT_EQ(got, p.string() + ": settings file is larger than the limit of 16 MiB");

    // At the limit exactly the size passes, and the next guard speaks (a cut
    // sequence at the end keeps the parser, and the test, from reading 16 MiB).
    std::filesystem::resize_file(p, k_toml_size_limit - 1);
    std::ofstream(p, std::ios::binary | std::ios::app) << '\xe2';
    EXPECT_EQ(std::filesystem::file_size(p), k_toml_size_limit);
    EXPECT_EQ(thrown([&] { read_toml_file(p, "settings file"); }), p.string() + ": settings file is not valid UTF-8");
}

// A FIFO with no writer would block a plain open for ever, and a link to
// /dev/zero would be read without end: each is refused at once, with what
// it is, and stays where it is. None of them is a syntax error.
TEST(TomlFile, what_is_no_regular_file_is_refused_with_what_it_is) {
    cfgtest::ConfigDir d;
    struct Case {
        const char* name;
        std::function<void(const Path&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"fifo.toml", [](const Path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "it is a FIFO, not a regular file"},
        {"zero.toml", [](const Path& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "it is a character device, not a regular file"},
        {"folder.toml", [](const Path& p) { std::filesystem::create_directories(p); }, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Path p = d.dir / c.name;
        c.make(p);
        const std::string want = "cannot read " + p.string() + ": " + c.reason;
        EXPECT_EQ(thrown([&] { read_toml_file(p, "game config"); }), want);
        EXPECT_EQ(thrown([&] { load_game_config(p); }), want);
        EXPECT_EQ(thrown([&] { load_bios_config(p); }), want);
        const UserSettings s = load_user_settings(p);
        EXPECT_FALSE(s.parse_failed);
        EXPECT_EQ(s.read_error, want);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(p)));
    }
}

TEST(TomlFile, accepted_text_parses_as_the_library_reads_it) {
    const std::string text = "# \xe3\x83\x86\n[a]\nb = '\xe2\x82\xac'\nc.d = [[1], {e = 2}]\n\"x.y\" = 'q'\n" +
                             std::string("deep = ") + std::string(64, '[') + std::string(64, ']') + "\n";
    const toml::value v = parse_toml_text(text, "t.toml", "table");
    EXPECT_EQ(toml::find<std::string>(v, "a", "b"), "\xe2\x82\xac");
    EXPECT_EQ(toml::find<toml::integer>(toml::find(v, "a", "c", "d").as_array().at(1), "e"), 2);
    EXPECT_EQ(toml::find<std::string>(v, "a", "x.y"), "q");

    // One level more is refused, with the reason alone (the caller names the file).
    const std::string deeper = "deep = " + std::string(65, '[') + std::string(65, ']') + "\n";
    EXPECT_EQ(thrown([&] { parse_toml_text(deeper, "t.toml", "table"); }), "table nests too deeply");
    // Syntax errors stay the library's, naming the file.
    try {
        parse_toml_text("a = \n", "t.toml", "table");
        ADD_FAILURE() << "parsed";
    } catch (const toml::syntax_error& e) {
        EXPECT_NE(std::string(e.what()).find("t.toml"), std::string::npos);
    }
}
