// Text translation in a booted game: the xlate guest program (a text routine
// called with Shift-JIS in a0, a message bank, a glyph label and an uploaded
// picture) runs through the built-in BIOS with a translations folder. In the
// end-to-end harness a table gives the reviewed translated frame and TTY (a0
// redirected below the stack, the game's string unchanged, the bank and label
// patched, the picture replaced); no table, PSX_LANG=jp and a corrupt table
// give the stock frame. The real program finds the folder through game.toml,
// interpreted in karvo and natively in its title variant, with the same TTY.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bios/kernel_run.h"
#include "demo/font8x8.h"
#include "platform/env.h"
#include "support/e2e_harness.h"
#include "support/program_copy.h"
#include "support/test_paths.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

#ifdef KARVO_XLATE_TITLE_PROGRAM
// A constant in place of conditional test code: the native test is compiled in every build and
// skips itself at run time where the title program is absent.
constexpr bool kTitleProgram = true;
#else
constexpr bool kTitleProgram = false;
#endif

fs::path disc() {
    return karvo_test::guest_dir() / "xlate.cue";
}
fs::path golden_dir() {
    return karvo_test::source_dir() / "tests" / "mods" / "golden";
}

using karvo_test::slurp;

// Creates the parent folders first, so callers can name translations/game.toml in an empty folder.
// The stream closes with the statement, before any program is started on the file.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Eight upper-case digits without a prefix; the callers put 0x in front where the TOML needs a
// number.
std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

RunConfig config(const fs::path& work) {
    RunConfig c;
    c.disc = disc();
    c.bios_rom = karvo_test::binary_dir() / "bios" / "openbios.bin";
    c.work_dir = work;
    c.anchor_text = "xlate: start";
    c.frames = 52;
    // The captured frame has to lie within the frames that are run, so raising it means raising
    // the 52 above as well.
    c.capture = {50};
    return c;
}

// Where the stock game keeps its bank and label.
struct Layout {
    // Zero means that the address was not found; the fixture refuses to run a test in that case.
    uint32_t bank = 0, label = 0;
};

// Learns the two addresses from the guest's own output, so the tables follow the guest program
// when it is rebuilt. The run happens on first use and is kept for the whole process. A failed run
// is kept as well, as zeros, and then every test of the fixture fails in SetUp.
const Layout& layout() {
    static const Layout l = [] {
        Layout out;
        karvo_test::TempDir work;
        RunConfig c = config(work.path());
        // The line with the addresses is all that is needed, so one frame is enough and the
        // capture list is emptied to match. No translations folder is set, which makes this a
        // stock run.
        c.frames = 1;
        c.capture.clear();
        const RunResult r = run_disc(c);
        for (const std::string& line : r.tty_lines()) {
            unsigned b = 0, g = 0;
            if (std::sscanf(line.c_str(), "xlate: bank at %x label at %x", &b, &g) == 2)
                out.bank = b, out.label = g;
        }
        return out;
    }();
    return l;
}

// The 16 x 8 picture the game uploads: two letters of the 8x8 font, red on
// dark blue, as little-endian pixel hex.
std::string picture_hex(const char* two) {
    std::string s;
    char t[8];
    for (int r = 0; r < 8; r++)
        for (int i = 0; i < 2; i++)
            for (int c = 0; c < 8; c++) {
                // The font starts at the space character, so 'J' (0x4A) is entry 42. Bit 0 of a
                // row is its leftmost pixel. The loops go by row, then letter, then column, since
                // the picture is stored line by line across both letters.
                const uint16_t px = (k_font8x8[two[i] - 0x20][r] >> c) & 1 ? 0x001Fu : 0x2800u;
                // Low byte first, as in memory: 0x001F becomes "1F00" and 0x2800 becomes "0028".
                // The picture's 128 pixels give 512 digits.
                std::snprintf(t, sizeof t, "%02X%02X", px & 0xFF, px >> 8);
                s += t;
            }
    return s;
}

// "テスト" -> "A"; the bank's second message "はい" -> "OK" in place with the
// separator before it; the label's four kanji -> "Hi"; the picture "JP" -> "EN".
std::string table() {
    // The bank and label are stored as 16-bit values, so their source bytes appear swapped: 82CD
    // 82A2 is written CD82A282. The text string is plain Shift-JIS bytes and is not swapped. In
    // the bank, offset 6 is the fourth value, the separator 8140, and offset 8 is where the second
    // message starts.
    const Layout& l = layout();
    return "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"A\"\n"
           "[[entry]]\nsrc_hex = \"CD82A282\"\nram_addr = 0x" +
           hex8(l.bank + 8) +
           "\nterm = \"ffff\"\nen = \"OK\"\n"
           "[[msg_sep]]\naddr = 0x" +
           hex8(l.bank + 6) +
           "\n"
           "[[glyph_label]]\naddr = 0x" +
           hex8(l.label) +
           "\nsrc_hex = \"9F88A088A188A288\"\nen = \"Hi\"\n"
           "[[vram_patch]]\nx = 512\ny = 0\nw = 16\nh = 8\nsrc_hex = \"" +
           picture_hex("JP") + "\"\nen_hex = \"" + picture_hex("EN") + "\"\n";
}

std::vector<std::string> lines_with(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

// What the game reports once it has drawn for a while.
struct Report {
    // A field stays zero or empty when its line never came. If a line is printed more than once,
    // the last one counts.
    uint32_t a0 = 0, sp = 0;
    std::string text_bytes, string_line, bank, label;
};

Report report_of(const std::vector<std::string>& tty) {
    Report r;
    for (const std::string& l : tty) {
        unsigned a0 = 0, sp = 0;
        int at = 0;
        // %n is not counted in the result of sscanf, so 2 covers only the two numbers. The
        // position is stored only if the word "bytes" matched too, hence the extra test on it. The
        // rest of the line keeps its leading space, which the expected strings include.
        if (std::sscanf(l.c_str(), "xlate: text a0 %x sp %x bytes%n", &a0, &sp, &at) == 2 && at > 0) {
            r.a0 = a0, r.sp = sp;
            r.text_bytes = l.substr(size_t(at));
        }
        if (l.rfind("xlate: string ", 0) == 0) r.string_line = l;
        // Two kinds of line begin with "xlate: bank ". The one with " at " gives the addresses
        // that layout() reads; only the other one holds the contents.
        if (l.rfind("xlate: bank ", 0) == 0 && l.find(" at ") == std::string::npos) r.bank = l.substr(12);
        if (l.rfind("xlate: label ", 0) == 0) r.label = l.substr(13);
    }
    return r;
}

const char kStockBank[] = "8365 8358 8367 8140 82CD 82A2 FFFF 0000";
// The separator 8140 has become the terminator FFFF, so the first message now ends before the
// second. 826E 826A are the full-width letters O and K, the same length as the two characters they
// replace, and the final FFFF stays in place.
const char kPatchedBank[] = "8365 8358 8367 FFFF 826E 826A FFFF 0000";
const char kStockLabel[] = "889F 88A0 88A1 88A2";
// Full-width H and i, then two full-width spaces, because the label keeps its four places.
const char kPatchedLabel[] = "8267 8289 8140 8140";

void expect_translated(const Report& r, const std::string& stock_string) {
    EXPECT_NE(r.sp, 0u);
    // The translated text is placed 0x900 bytes below the stack pointer, rounded down to a
    // multiple of 8. For sp 0x801FFEF4 that gives 0x801FF5F4 and, rounded, 0x801FF5F0.
    EXPECT_EQ(r.a0, (r.sp - 0x900u) & ~7u);
    // "A" arrives as the full-width Shift-JIS letter 82 60 with its closing zero.
    EXPECT_EQ(r.text_bytes, " 82 60 00");
    EXPECT_EQ(r.string_line, stock_string);  // the game's own string is unchanged
    EXPECT_EQ(r.bank, kPatchedBank);
    EXPECT_EQ(r.label, kPatchedLabel);
}

void expect_stock(const Report& r, const std::string& stock_string) {
    unsigned at = 0;
    // The string line carries the address of the game's own text. In a stock run a0 must still
    // point there, which shows that nothing was redirected.
    ASSERT_EQ(std::sscanf(stock_string.c_str(), "xlate: string %x", &at), 1);
    EXPECT_EQ(r.a0, at);
    EXPECT_EQ(r.text_bytes, " 83 65 83 58 83 67 00");
    EXPECT_EQ(r.bank, kStockBank);
    EXPECT_EQ(r.label, kStockLabel);
}

class XlateGame : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip comes first, so a build without the BIOS never reaches layout(), which would
        // start the game. A fatal failure in the checks below keeps the test body from running.
        if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
        ASSERT_TRUE(fs::exists(disc())) << disc();
        ASSERT_NE(layout().bank, 0u);
        ASSERT_NE(layout().label, 0u);
    }
};

TEST_F(XlateGame,
       tables_translate_the_text_patch_the_bank_and_replace_the_picture_and_others_leave_it_stock) {
    struct Case {
        const char* name;
        int table;             // 0 none, 1 the table, 2 a corrupt file
        const char* lang_env;  // PSX_LANG, or null
        bool translated;
        const char* golden;
    } cases[] = {
        {"table", 1, nullptr, true, "xlate_translated"},
        {"no table", 0, nullptr, false, "xlate_stock"},
        {"PSX_LANG=jp", 1, "jp", false, "xlate_stock"},
        {"corrupt table", 2, nullptr, false, "xlate_stock"},
    };
    // Taken from the first case, which is a translated one, and required of all later cases. This
    // way the stock runs confirm that the translation left the address and bytes of the string
    // alone.
    std::string stock_string;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        karvo_test::TempDir work, root;
        RunConfig cfg = config(work.path());
        if (c.table == 1) write_file(root / "translations" / "game.toml", table());
        // The header lacks a bracket and the string is never closed, so the file cannot be parsed
        // at all.
        if (c.table == 2) write_file(root / "translations" / "broken.toml", "[[entry]\nsrc_hex = \"83");
        if (c.table) cfg.xlate_root = root.path();
        if (c.lang_env) setenv("PSX_LANG", c.lang_env, 1);
        // Settings read from the environment are cached, so the cache is dropped after PSX_LANG is
        // set and again after it is removed. Both are undone before the first ASSERT, so a failing
        // case cannot pass its language on to the next test.
        platform::env_reset_cache_for_tests();
        const RunResult r = run_disc(cfg);
        unsetenv("PSX_LANG");
        platform::env_reset_cache_for_tests();
        ASSERT_TRUE(r.ok) << r.error;
        const std::vector<std::string> tty = r.tty_lines();
        const Report rep = report_of(tty);
        ASSERT_FALSE(rep.string_line.empty()) << r.tty;
        if (stock_string.empty()) stock_string = rep.string_line;
        EXPECT_EQ(rep.string_line, stock_string);
        if (c.translated)
            expect_translated(rep, stock_string);
        else
            expect_stock(rep, stock_string);
        const Frame* f = r.frame(50);
        ASSERT_NE(f, nullptr);
        // An empty result means that the frame matches. The three stock cases share one golden
        // picture, so a corrupt table and a switched-off language must look exactly like having no
        // table.
        EXPECT_EQ(check_golden(*f, golden_dir(), c.golden, work.path()), "") << c.name;

        const std::string log = slurp(work / "run.log");
        const std::string skipped =
            "[xlate] skipped " + (root / "translations" / "broken.toml").string() + ": ";
        // Compares two truth values: the line about the skipped file must appear for the corrupt
        // table and must be absent in every other case.
        EXPECT_EQ(log.find(skipped) != std::string::npos, c.table == 2) << log;
        if (c.table == 1) {
            // With jp the tables are still read and the two text entries counted, but the label
            // and picture counts are 0 and apply is off. The load line alone therefore does not
            // prove a translation; the report and the frame do.
            EXPECT_NE(log.find("[xlate] loaded 2 entries + " + std::string(c.lang_env ? "0" : "1") +
                               " glyph-labels + " + (c.lang_env ? "0" : "1") +
                               " vram-patches + 1 msg-inplace from 1 file(s) in " +
                               (root / "translations").string() + " (lang=" + (c.lang_env ? "jp" : "en") +
                               " apply=" + (c.lang_env ? "off" : "on") + ")\n"),
                      std::string::npos)
                << log;
        }
    }
}

// ---- the real program, with a game.toml beside its translations ----

fs::path title_folder(const karvo_test::TempDir& dir, const std::string& language) {
    // Only game.toml is passed to the program, so the translations folder has to be found from its
    // position beside that file. The disc and the executable are named by full path and are not
    // copied.
    write_file(dir / "translations" / "game.toml", table());
    write_file(dir / "game.toml", "[game]\nname = \"Xlate\"\nid = \"XLATE\"\nexe = \"" +
                                      (karvo_test::guest_dir() / "xlate.exe").string() + "\"\ndiscs = [\"" +
                                      disc().string() +
                                      "\"]\n[rovedeiler]\nseeds = \"seeds.txt\"\n"
                                      "[localization]\nlanguage = \"" +
                                      language + "\"\n");
    return dir / "game.toml";
}

TEST_F(XlateGame, the_real_program_loads_the_tables_next_to_game_toml_interpreted_and_native_alike) {
    if (!kTitleProgram) GTEST_SKIP() << "this build has no title variant of the xlate program";
    karvo_test::TempDir dir;
    const fs::path game = title_folder(dir, "en");
    const std::string want_line =
        "[xlate] loaded 2 entries + 1 glyph-labels + 1 vram-patches + 1 msg-inplace from 1 "
        "file(s) in " +
        (dir / "translations").string() + " (lang=en apply=on)";
    const kernel_run::GuestRun plain = kernel_run::run_disc("karvo", "xlate", {}, {"--game", game.string()});
    ASSERT_TRUE(plain.exited_ok()) << plain.status.describe() << "\n" << plain.err_text();
    // Comparing the whole list rules out extra lines, such as one about a skipped file or a second
    // load.
    EXPECT_EQ(lines_with(plain.err, "[xlate] "), std::vector<std::string>{want_line}) << plain.err_text();
    const std::vector<std::string> tty = plain.program_tty();
    const Report rep = report_of(tty);
    expect_translated(rep, rep.string_line);
    // The call above compares the string line with itself, as there is no stock run here to
    // compare with. This line makes up for it by checking the original bytes directly.
    EXPECT_EQ(rep.string_line.substr(rep.string_line.find(" bytes")), " bytes 83 65 83 58 83 67 00");
    EXPECT_EQ(tty.back(), "xlate: done");

    const kernel_run::GuestRun native =
        kernel_run::run_disc("karvo_title_xlate", "xlate", {}, {"--game", game.string()});
    ASSERT_TRUE(native.exited_ok()) << native.status.describe() << "\n" << native.err_text();
    EXPECT_EQ(lines_with(native.err, "[xlate] "), std::vector<std::string>{want_line}) << native.err_text();
    // The full output must match, including the printed stack pointer and addresses, and not just
    // the translated parts.
    EXPECT_EQ(native.program_tty(), tty);
    // Equal output alone could also come from a fallback to the interpreter; a count of zero rules
    // that out.
    EXPECT_EQ(native.counter("karvo title:", "game_interp_insns"), 0) << "the game's code ran natively";
}

TEST_F(XlateGame, the_title_language_and_psx_lang_choose_the_rows_of_the_real_program) {
    // The first row takes the language from game.toml; the second sets the same title language but
    // adds PSX_LANG, which has to win.
    struct Case {
        const char* language;  // [localization] language
        std::vector<std::string> env;
        const char* lang;  // as the load line reports it
        bool translated;
    } cases[] = {
        {"jp", {}, "jp", false}, {"jp", {"PSX_LANG=fr"}, "fr", true},  // fr rows fall back to en
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        karvo_test::TempDir dir;
        const fs::path game = title_folder(dir, c.language);
        const kernel_run::GuestRun run =
            kernel_run::run_disc("karvo", "xlate", c.env, {"--game", game.string()});
        ASSERT_TRUE(run.exited_ok()) << run.status.describe() << "\n" << run.err_text();
        const std::vector<std::string> loads = lines_with(run.err, "[xlate] loaded ");
        ASSERT_EQ(loads.size(), 1u) << run.err_text();
        EXPECT_NE(loads[0].find(std::string("(lang=") + c.lang + " apply=" + (c.translated ? "on)" : "off)")),
                  std::string::npos)
            << loads[0];
        const Report rep = report_of(run.program_tty());
        if (c.translated)
            expect_translated(rep, rep.string_line);
        else
            expect_stock(rep, rep.string_line);
    }
}

// The player's language in settings.toml (beside the program) replaces the
// title's after the tables were first loaded: start-up switches them once the
// mods are committed.
TEST_F(XlateGame, the_players_language_reloads_the_tables_after_the_mod_commit) {
    karvo_test::TempDir dir;
    const fs::path game = title_folder(dir, "en");
    // The program looks for settings.toml beside itself, so a copy runs from the temporary folder
    // and the build folder stays untouched.
    const fs::path program = karvo_test::copy_program(dir.path());
    write_file(dir / "settings.toml", "[localization]\nlanguage = \"jp\"\n");
    platform::Process p;
    std::string error;
    ASSERT_TRUE(p.start(
        kernel_run::options(program, {"--game", game.string(), "--disc", disc().string()}, dir.path()),
        &error))
        << error;
    kernel_run::GuestRun run;
    // Collects the output by stream, because the load lines are looked up in err and the game's
    // own text in out. Each line arrives as a view and is copied into the list.
    run.status = p.wait(120000, [&](platform::OutputStream st, std::string_view line) {
        (st == platform::OutputStream::Stdout ? run.out : run.err).emplace_back(line);
    });
    ASSERT_TRUE(run.exited_ok()) << run.status.describe() << "\n" << run.err_text();
    const std::vector<std::string> loads = lines_with(run.err, "[xlate] loaded ");
    // Two loads are expected and their order matters: first the title's en, then the player's jp.
    ASSERT_EQ(loads.size(), 2u) << run.err_text();
    EXPECT_NE(loads[0].find("(lang=en apply=on)"), std::string::npos) << loads[0];
    EXPECT_NE(loads[1].find("(lang=jp apply=off)"), std::string::npos) << loads[1];
    const Report rep = report_of(run.program_tty());
    // The first load had apply=on, so stock text, bank and label at the end show that the switch
    // left none of its patches behind.
    expect_stock(rep, rep.string_line);
}

// Rows that would write far past guest RAM (a label width of 0x20000000, or
// -1 read as 2^32 - 1) are skipped with one line; the good rows still apply
// and the game plays to its end.
TEST_F(XlateGame, rows_outside_guest_memory_are_skipped_and_the_game_plays_to_its_end) {
    karvo_test::TempDir dir;
    const fs::path game = title_folder(dir, "en");
    const std::string label = hex8(layout().label);
    // Opened for appending, so the two bad rows follow the good table that title_folder wrote.
    // Their source bytes match the first glyph of the label, 889F, which leaves the width as the
    // reason to refuse them.
    std::ofstream(dir / "translations" / "game.toml", std::ios::app)
        << "[[glyph_label]]\naddr = 0x" << label << "\nsrc_hex = \"9F88\"\nwidth = 0x20000000\nen = \"Big\"\n"
        << "[[glyph_label]]\naddr = 0x" << label << "\nsrc_hex = \"9F88\"\nwidth = -1\nen = \"All\"\n";
    const kernel_run::GuestRun run = kernel_run::run_disc("karvo", "xlate", {}, {"--game", game.string()});
    ASSERT_TRUE(run.exited_ok()) << run.status.describe() << "\n" << run.err_text();
    // The counts equal those of the table without the extra rows, so skipped rows are not counted
    // as loaded. Both are reported in a single line, ahead of the load line.
    EXPECT_EQ(
        lines_with(run.err, "[xlate] "),
        (std::vector<std::string>{
            "[xlate] skipped 2 row(s) of " + (dir / "translations" / "game.toml").string() +
                ": outside guest memory",
            "[xlate] loaded 2 entries + 1 glyph-labels + 1 vram-patches + 1 msg-inplace from 1 file(s) in " +
                (dir / "translations").string() + " (lang=en apply=on)"}))
        << run.err_text();
    const std::vector<std::string> tty = run.program_tty();
    const Report rep = report_of(tty);
    expect_translated(rep, rep.string_line);
    // back() on an empty list is undefined, so an empty output has to stop the test here.
    ASSERT_FALSE(tty.empty());
    EXPECT_EQ(tty.back(), "xlate: done");
}

}  // namespace
