// Text translation: the record key, loading tables from the translations
// folder (name order, fallbacks, bad files and rows), the dispatch hook on a
// real RAM buffer (records, terminators, full-width codes, the scratch write
// below the stack, the guards and the capture inventory), the in-place RAM
// passes (including a row that wraps at the end of RAM), VRAM patches through
// real GP0 uploads, and the debug views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "debug/debug_xlate.h"
#include "mods/text_xlate.h"
#include "platform/env.h"
#include "runtime/core/memory.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "support/gp0_stream.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// Three values matter here: the hook writes 0x900 bytes below sp and rounds down to 8, so this
// stack pointer puts translated text at 0x801FF000 - 0x900 = 0x801FE700, which is kScratch. A
// change to kSp moves the address that most dispatch tests expect in a0.
constexpr uint32_t kSp = 0x801FF000u;
constexpr uint32_t kScratch = (kSp - 0x900u) & ~7u;

// Two uppercase digits per byte, so a failed comparison prints as "826000" rather than as a list
// of decimal numbers. The four-byte buffer holds the two digits and their NUL.
std::string hex_of(const std::vector<uint8_t>& b) {
    std::string s;
    char t[4];
    for (uint8_t c : b) {
        std::snprintf(t, sizeof t, "%02X", c);
        s += t;
    }
    return s;
}

// Fixture shared by the tests that need a machine. The translation module, the interpreter and the
// environment cache keep process-wide state, so it is reset around every test. Tables are read
// when init() runs, so a test writes its files and sets its variables first, then calls init(),
// fills RAM and dispatches.
class TextXlate : public ::testing::Test {
protected:
    CPUState cpu{};
    karvo_test::TempDir root;
    // Names set through env(), kept so TearDown can remove them from the process. A name listed
    // twice, or already unset by the test, does no harm because unsetenv accepts an absent
    // variable.
    std::vector<std::string> env_set;

    void SetUp() override {
        // Boot comes first because it sets up the CPU state and RAM that the remaining steps use;
        // sp is assigned last so that nothing earlier in the setup can replace it.
        test_machine_boot(&cpu);
        text_xlate_reset_for_tests();
        gr_set_backend(0);
        gpu_set_vblank_callback(nullptr);
        gpu_init();
        gp0::Stream().full_draw_area().send();
        cpu.gpr[29] = kSp;
    }
    void TearDown() override {
        // The variables go before the cached copies are dropped. In the other order a lookup in
        // between could cache a value again and hand it to the next test.
        for (const std::string& n : env_set) unsetenv(n.c_str());
        platform::env_reset_cache_for_tests();
        text_xlate_reset_for_tests();
        dirty_ram_reset_for_tests();
        test_machine_release();
    }
    void env(const char* name, const char* value) {
        // The last argument makes setenv overwrite an existing value. The cache reset then makes
        // the next lookup see the new value instead of one read earlier.
        setenv(name, value, 1);
        env_set.push_back(name);
        platform::env_reset_cache_for_tests();
    }
    uint8_t* ram() { return memory_get_ram_ptr(); }
    // Writes straight into the RAM array, not through a CPU store. The mask turns a guest address
    // into an offset in the 2 MiB, so 0x80010001 becomes 0x10001. The copy itself does not wrap:
    // the bytes must end before the end of RAM, and a test that crosses it has to poke two pieces.
    void poke(uint32_t addr, const std::vector<uint8_t>& bytes) {
        std::memcpy(ram() + (addr & 0x1FFFFF), bytes.data(), bytes.size());
    }
    // Same address mapping as poke(), and the same limit: the range read must not run past the end
    // of RAM.
    std::vector<uint8_t> peek(uint32_t addr, size_t n) {
        return std::vector<uint8_t>(ram() + (addr & 0x1FFFFF), ram() + (addr & 0x1FFFFF) + n);
    }
    void file(const std::string& name, const std::string& text) {
        // Safe to repeat, since an existing folder is not an error, and an existing file of the
        // same name is replaced.
        fs::create_directories(root / "translations");
        // Binary mode keeps the line ends as written. The stream is a temporary, so it is flushed
        // and closed at the end of this statement and the loader finds a complete file.
        std::ofstream(root / "translations" / name, std::ios::binary) << text;
    }
    // Loads the tables; returns what the loader wrote to stderr.
    std::string init(const char* lang = "en") {
        // The captured text is what most loading tests check. gtest allows one stderr capture at a
        // time, so init() must not be called while a test has its own capture open.
        testing::internal::CaptureStderr();
        text_xlate_init(root.path().c_str(), lang);
        return testing::internal::GetCapturedStderr();
    }
    std::string view(const char* name, int32_t size = 1 << 20) {
        // Filled with 0x7F rather than zeros, so the string returned below ends at a NUL that the
        // view wrote itself, not at one left over from the buffer. The extra byte lies beyond the
        // size the view is told.
        std::vector<char> b(size_t(size) + 1, '\x7F');
        const int32_t n = text_xlate_debug_json(name, b.data(), size);
        EXPECT_GE(n, 0);
        return std::string(b.data());
    }
    // One dispatch with a0 (and optionally a1) pointing at guest addresses.
    void dispatch(uint32_t a0, uint32_t a1 = 0) {
        // The hook changes these registers in place: afterwards gpr[4] and gpr[5] hold either the
        // address given here or the scratch address. With both zero the call offers no string and
        // serves to run the in-place passes.
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        // Cleared so that no address from an earlier call is left in the other two argument
        // registers.
        cpu.gpr[6] = cpu.gpr[7] = 0;
        // This pc value has no code behind it in these tests; it reappears as "pc":"80012345" in
        // the capture lists.
        text_xlate_on_dispatch(&cpu, 0x80012345u);
    }
};

// The row "テスト" -> text, as an entry element.
std::string entry(const std::string& src_hex, const std::string& text, const std::string& extra = {}) {
    // The text lands in a TOML basic string, so a C++ "\\n" becomes a line feed when the table is
    // parsed, and quotes would need escaping. The extra keys come last, each with its own line
    // end, and so belong to this same row.
    return "[[entry]]\nsrc_hex = \"" + src_hex + "\"\nen = \"" + text + "\"\n" + extra;
}

// Shift-JIS, two bytes per character: 83 65, 83 58, 83 67. The tables write the same bytes as
// src_hex "836583588367".
const std::vector<uint8_t> kTeSuTo = {0x83, 0x65, 0x83, 0x58, 0x83, 0x67};

// Pins the key function to fixed numbers. A length of zero, even with a null pointer, returns the
// start value untouched, which is how the first and last checks see it; the last constant is the
// standard 64-bit FNV offset basis.
TEST(TextXlateKey, starts_at_the_program_value_not_the_fnv_basis) {
    EXPECT_EQ(text_xlate_record_key(nullptr, 0), 0x14650FB0739D0383ull);
    const uint8_t a = 'A';
    EXPECT_EQ(text_xlate_record_key(&a, 1), 0x44BD6AD473CD62A6ull);
    EXPECT_EQ(text_xlate_record_key(kTeSuTo.data(), kTeSuTo.size()), 0x87C24ECC6573B4C6ull);
    EXPECT_NE(text_xlate_record_key(nullptr, 0), 0xCBF29CE484222325ull);
}

// Five rows, one line of counts. The second entry has a ram_addr and still counts among the 2
// entries. The whole line is compared, so a change of wording, order or line count fails here.
TEST_F(TextXlate, the_load_line_counts_rows_files_and_reports_the_folder_language_and_switch) {
    file("a.toml", entry("836583588367", "A") + entry("8365", "B", "ram_addr = 0x80020000\n") +
                       "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"889F\"\nen = \"Hi\"\n"
                       "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"FF7F\"\n"
                       "[[msg_sep]]\naddr = 0x80040000\n");
    const std::string dir = (root / "translations").string();
    EXPECT_EQ(
        init(),
        "[xlate] loaded 2 entries + 1 glyph-labels + 1 vram-patches + 1 msg-inplace from 1 file(s) in " +
            dir + " (lang=en apply=on)\n");
}

TEST_F(TextXlate, files_load_in_name_order_only_with_the_toml_extension_and_later_rows_win) {
    // Written in reverse order: the directory's order must not decide.
    file("z.toml", entry("836583588367", "Z"));
    // Both readable tables translate the same bytes. a.toml is read first and z.toml second, so
    // the text "Z" replaces "A".
    file("a.toml", entry("836583588367", "A"));
    file("b.TOML", entry("836583588367", "upper"));
    file("c.toml.bak", entry("836583588367", "bak"));
    // A directory whose name ends in .toml must not be opened as a table or counted as a file.
    fs::create_directories(root / "translations" / "sub.toml");
    const std::string log = init();
    EXPECT_NE(log.find("loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s)"),
              std::string::npos)
        << log;
    // The load line counts rows read (2), while table_entries counts distinct source texts (1),
    // because the second row replaced the first.
    EXPECT_NE(view("stats").find("\"table_entries\":1,"), std::string::npos);
    poke(0x80010000u, {0x83, 0x65, 0x83, 0x58, 0x83, 0x67, 0x00});
    dispatch(0x80010000u);
    EXPECT_EQ(cpu.gpr[4], kScratch);
    // Full-width letters are consecutive in Shift-JIS from A = 82 60, so Z, 25 places on, is 82
    // 79.
    EXPECT_EQ(peek(kScratch, 3), (std::vector<uint8_t>{0x82, 0x79, 0x00}));  // "Z"
}

TEST_F(TextXlate, a_file_that_does_not_parse_is_skipped_with_one_line_and_the_rest_loads) {
    file("a.toml", "[[entry]\nsrc_hex = ");
    file("b.toml", entry("836583588367", "A"));
    const std::string log = init();
    const std::string bad = (root / "translations" / "a.toml").string();
    // rfind with position 0 is a starts-with test. It is an ASSERT because the checks below cut
    // the log at its first newline and make sense only if this line came first.
    ASSERT_EQ(log.rfind("[xlate] skipped " + bad + ": ", 0), 0u) << log;
    const size_t nl = log.find('\n');
    // If the reason were empty, the newline would sit exactly at the prefix length; a larger index
    // means at least one character of reason.
    EXPECT_GT(nl, ("[xlate] skipped " + bad + ": ").size());  // the reason is given
    EXPECT_EQ(log.substr(nl + 1).rfind("[xlate] loaded 1 entries", 0), 0u) << log;
    EXPECT_NE(log.find("from 1 file(s)"), std::string::npos);
    // One skip line and one load line: a parser message that spans several lines must not spill
    // into the log.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

// Each table breaks a different guard: a lone UTF-8 lead byte inside a string, 10,000 nested
// arrays that are properly closed, and 10,000 inline tables that are never closed. The last must
// still be refused for its depth, not for the missing braces.
TEST_F(TextXlate, a_table_the_toml_guards_refuse_is_skipped_with_one_line_naming_it) {
    const struct {
        const char* file;
        std::string text;
        const char* reason;
    } cases[] = {
        {"a.toml", "[[entry]]\nsrc_hex = '8365'\nen = '\xe2'\n", "is not valid UTF-8"},
        {"b.toml", "x = " + std::string(10000, '[') + std::string(10000, ']') + "\n", "nests too deeply"},
        {"c.toml", "x = " + std::string(10000, '{'), "nests too deeply"},
    };
    for (const auto& c : cases) file(c.file, c.text);
    file("d.toml", entry("836583588367", "A"));
    const std::string log = init();
    // Moves along the log by the length of each expected line, so the three skip lines must stand
    // back to back, in name order, at the very start, with the load line right after them.
    size_t at = 0;
    for (const auto& c : cases) {
        const std::string line = "[xlate] skipped " + (root / "translations" / c.file).string() +
                                 ": translation table " + c.reason + "\n";
        EXPECT_EQ(log.compare(at, line.size(), line), 0) << log;
        at += line.size();
    }
    EXPECT_EQ(log.substr(at).rfind("[xlate] loaded 1 entries", 0), 0u) << log;
    EXPECT_NE(log.find("from 1 file(s)"), std::string::npos) << log;
}

TEST_F(TextXlate, missing_or_unusable_folders_load_nothing) {
    // A null root and a root without the folder are silent. A plain file in the folder's place
    // does give a load line, with zero counts, even though its content looks like a table row.
    struct Case {
        const char* name;
        int kind;  // 0 no root, 1 no folder, 2 a file named like the folder
        const char* log;
    } cases[] = {
        {"no root", 0, ""},
        {"no folder", 1, ""},
        {"a file", 2, "loaded 0 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 0 file(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The module state outlives a round, so without this a later case could report what an
        // earlier one loaded.
        text_xlate_reset_for_tests();
        karvo_test::TempDir r;
        if (c.kind == 2) std::ofstream(r / "translations") << "[[entry]]\n";
        testing::internal::CaptureStderr();
        text_xlate_init(c.kind == 0 ? nullptr : r.path().c_str(), "en");
        const std::string log = testing::internal::GetCapturedStderr();
        // An empty expected text means the loader must print nothing at all, not that anything is
        // accepted.
        if (*c.log)
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        else
            EXPECT_EQ(log, "");
        EXPECT_NE(view("stats").find("\"apply\":false"), std::string::npos);
    }
}

TEST_F(TextXlate, bad_rows_are_skipped_and_odd_hex_loses_its_last_digit) {
    // Two rows survive in total: "83658", cut to 83 65, and the inline table 8367 in b.toml. The
    // labels and the separator fall out for an address of 0 or for a width of 3 that is smaller
    // than their four source bytes.
    file("a.toml", entry("8365 83588367", "space") +                // not hex: skipped
                       entry("", "empty") +                         // no bytes
                       "[[entry]]\nsrc_hex = \"8358\"\nen = 5\n" +  // wrong type: empty text
                       "[[entry]]\nen = \"no src\"\n" + "entry_x = 1\n" +
                       entry("83658", "five digits") +  // loads as 83 65
                       "[[glyph_label]]\naddr = 0\nsrc_hex = \"889F\"\nen = \"x\"\n" +
                       "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"889F88A0\"\nwidth = 3\nen = \"x\"\n" +
                       "[[msg_sep]]\naddr = 0\n");
    // Keys of an unexpected shape: an array mixing a number, a string and a usable table keeps the
    // usable one, and a number where rows belong is passed over. Neither stops the file from
    // counting as loaded.
    file("b.toml", "entry = [1, \"two\", {src_hex = \"8367\", en = \"C\"}]\nglyph_label = 7\n");
    const std::string log = init();
    EXPECT_NE(log.find("loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s)"),
              std::string::npos)
        << log;
}

// Rows whose bytes would reach past guest RAM (the window where the 2 MiB
// repeat ends at 8 MiB) or be longer than the RAM are skipped with one line
// for their file; a width near 2^32 cannot wrap its end back into range.
TEST_F(TextXlate, rows_outside_guest_ram_are_skipped_with_one_line_per_file) {
    // The end of a row is its address offset plus its length, and it may reach 0x800000 but not
    // pass it. The separator is two bytes long: at 0x7FFFFE it ends exactly there and loads, at
    // 0x7FFFFF it ends one byte past and does not. In 32 bits, 0x30000 + 0xFFFFFFFF would come to
    // 0x2FFFF, which looks valid, so the sum alone cannot decide.
    struct Case {
        const char* name;
        std::string row;
        bool loads;
    } cases[] = {
        {"width 0x20000000",
         "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"889F\"\nwidth = 0x20000000\nen = \"x\"\n", false},
        {"width -1", "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"889F\"\nwidth = -1\nen = \"x\"\n",
         false},
        {"width 0x7FFFFFFF",
         "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"889F\"\nwidth = 0x7FFFFFFF\nen = \"x\"\n", false},
        {"longer than the RAM",
         "[[glyph_label]]\naddr = 0x80000000\nsrc_hex = \"889F\"\nwidth = 0x200001\nen = \"x\"\n", false},
        {"across the end of the window",
         "[[glyph_label]]\naddr = 0x807FFFFF\nsrc_hex = \"889F\"\nen = \"x\"\n", false},
        {"not RAM (scratchpad)", "[[glyph_label]]\naddr = 0x1F800000\nsrc_hex = \"889F\"\nen = \"x\"\n",
         false},
        {"the whole RAM",
         "[[glyph_label]]\naddr = 0x80000000\nsrc_hex = \"889F\"\nwidth = 0x200000\nen = \"x\"\n", true},
        {"into the first mirror",
         "[[glyph_label]]\naddr = 0x801FFFFC\nsrc_hex = \"889F\"\nwidth = 8\nen = \"x\"\n", true},
        {"an in-place message past the window", entry("AAAAAAAA", "x", "ram_addr = 0xA07FFFFE\n"), false},
        {"a separator past the window", "[[msg_sep]]\naddr = 0x007FFFFF\n", false},
        {"a separator at its end", "[[msg_sep]]\naddr = 0x007FFFFE\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        text_xlate_reset_for_tests();
        // The temporary root lasts for the whole test, so the previous round's table has to be
        // removed or it would be loaded again.
        fs::remove_all(root / "translations");
        file("a.toml", c.row);
        const std::string log = init();
        const std::string skipped = "[xlate] skipped 1 row(s) of " +
                                    (root / "translations" / "a.toml").string() + ": outside guest memory\n";
        EXPECT_EQ(log.find(skipped) != std::string::npos, !c.loads) << log;
        // The table holds a single row, so translation switches on exactly when that row was
        // accepted; this checks the result apart from the message.
        EXPECT_EQ(log.find("apply=on") != std::string::npos, c.loads) << log;
    }

    // Two bad rows in one file, one in another: a line per file, the good
    // row still loads and is written where it belongs.
    text_xlate_reset_for_tests();
    fs::remove_all(root / "translations");
    // The two refused rows come before the good one, which shows that a refusal drops the row and
    // not the rest of its file.
    file("a.toml", cases[0].row + cases[1].row +
                       "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"9F88\"\nen = \"A\"\n");
    file("b.toml", cases[4].row);
    const std::string log = init();
    const std::string dir = (root / "translations").string();
    EXPECT_EQ(log, "[xlate] skipped 2 row(s) of " + dir +
                       "/a.toml: outside guest memory\n[xlate] skipped 1 row(s) of " + dir +
                       "/b.toml: outside guest memory\n[xlate] loaded 0 entries + 1 glyph-labels + 0 "
                       "vram-patches + 0 msg-inplace from 2 file(s) in " +
                       dir + " (lang=en apply=on)\n");
    // The row's src_hex is in RAM order, 9F 88. The third byte lies outside the two-byte label and
    // must keep its AA.
    poke(0x80030000u, {0x9F, 0x88, 0xAA});
    // A stack pointer below 0x80001000 rules out scratch writes, so what changes in RAM comes from
    // the in-place pass, which does not depend on sp.
    cpu.gpr[29] = 0x80000100u;
    dispatch(0);
    EXPECT_EQ(peek(0x80030000u, 3), (std::vector<uint8_t>{0x60, 0x82, 0xAA}));
}

TEST_F(TextXlate, vram_patches_must_fit_vram_and_carry_every_pixel) {
    // VRAM is 1024 pixels wide. 1000 + 24 = 1024 just fits and 1000 + 25 is one too many; the
    // third case has three target pixels for an area of four, and the last starts left of VRAM.
    struct Case {
        int x, w;
        int dst_pixels;
        int loaded;
    } cases[] = {{1000, 24, 24, 1}, {1000, 25, 25, 0}, {0, 4, 3, 0}, {-1, 4, 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x * 100 + c.w);
        text_xlate_reset_for_tests();
        karvo_test::TempDir r;
        fs::create_directories(r / "translations");
        std::string src, dst;
        // One pixel is two bytes, hence four hex digits, so both strings grow by one pixel per
        // step.
        for (int i = 0; i < c.w; ++i) src += "0000";
        for (int i = 0; i < c.dst_pixels; ++i) dst += "FF7F";
        std::ofstream(r / "translations" / "v.toml")
            << "[[vram_patch]]\nx = " << c.x << "\ny = 0\nw = " << c.w << "\nh = 1\nsrc_hex = \"" << src
            << "\"\nen_hex = \"" << dst << "\"\n";
        testing::internal::CaptureStderr();
        text_xlate_init(r.path().c_str(), "en");
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(std::to_string(c.loaded) + " vram-patches"), std::string::npos) << log;
    }
}

TEST_F(TextXlate, other_languages_fall_back_to_en_and_jp_keeps_the_game_text) {
    // The variable wins over the language passed to init: "de" is asked for below and the load
    // line reports fr.
    env("PSX_LANG", "fr");
    file("a.toml", entry("836583588367", "Hello") +
                       "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"9F88\"\nen = \"Hi\"\n"
                       "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"FF7F\"\n"
                       "[[entry]]\nsrc_hex = \"8358\"\nen = \"en\"\nfr = \"fr\"\n");
    // The label and the patch have no fr text and still count as loaded, because they fall back to
    // en.
    std::string log = init("de");
    EXPECT_NE(log.find("loaded 2 entries + 1 glyph-labels + 1 vram-patches"), std::string::npos) << log;
    EXPECT_NE(log.find("(lang=fr apply=on)"), std::string::npos) << log;
    // Has to go before the language changes below, since the variable would override them. The
    // cached value is dropped with it.
    unsetenv("PSX_LANG");
    platform::env_reset_cache_for_tests();

    testing::internal::CaptureStderr();
    text_xlate_set_language("fr");  // unchanged: no reload
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    // With jp the two entry rows are still read, but labels and patches are not, and apply is off,
    // so the dispatch below leaves a0 at the original string.
    text_xlate_set_language("jp");
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("(lang=jp apply=off)"), std::string::npos) << log;
    poke(0x80010000u, {0x83, 0x65, 0x83, 0x58, 0x83, 0x67, 0x00});
    dispatch(0x80010000u);
    EXPECT_EQ(cpu.gpr[4], 0x80010000u);
}

TEST_F(TextXlate, a_glyph_label_without_width_takes_the_length_of_its_bytes) {
    // Without a width key, the four source bytes give a width of 4, whatever the length of the
    // text: "Hello" would need ten bytes.
    file("a.toml", "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"9F88A088\"\nen = \"Hello\"\n");
    init();
    EXPECT_NE(view("glyph").find("\"width\":4,"), std::string::npos);
}

// ---- the dispatch hook ----

struct DispatchCase {
    const char* name;
    std::vector<uint8_t> record;  // at 0x80010001, after a 00
    // The record without its terminator. In the refused cases this row would match the bytes, so
    // it is the record check that stops them and not a missing row.
    std::string src_hex;          // the row's bytes
    std::string text;
    std::string extra;             // more keys of the row
    std::vector<uint8_t> written;  // at the scratch address; empty: the register is left alone
};

// How a text ends depends on record and row together. A record closed by FF FF gets FF FF back.
// One closed by NUL gets 00 and loses its line feeds (FE FF), unless its row says term "ffff".
// Form feed (30 FC) and carriage return (10 FC) survive even before a NUL. Characters without a
// mapping become the full-width space 81 40.
TEST_F(TextXlate, dispatch_reads_records_and_writes_full_width_translations_below_the_stack) {
    // The limit is 256 characters. At that length the output is 512 bytes plus a NUL; one
    // character more and the translation is dropped, not cut, so the register keeps its address.
    std::string t256(256, 'a'), t257(257, 'a');
    std::vector<uint8_t> w256;
    for (int i = 0; i < 256; ++i) w256.insert(w256.end(), {0x82, 0x81});
    w256.push_back(0);
    // clang-format off
    const DispatchCase cases[] = {
        {"three ASCII letters", {'A', 'B', 'C', 0}, "414243", "A", "", {0x82, 0x60, 0x00}},
        {"two ASCII letters are no record", {'A', 'B', 0}, "4142", "A", "", {}},
        {"two double-byte characters", {0x83, 0x65, 0x83, 0x58, 0}, "83658358", "A", "", {0x82, 0x60, 0x00}},
        {"FF FF ends a record", {0x83, 0x65, 0x83, 0x58, 0xFF, 0xFF}, "83658358", "A", "", {0x82, 0x60, 0xFF, 0xFF}},
        {"a single FF is data", {0x83, 0x65, 0xFF, 0x83, 0x58, 0}, "8365FF8358", "A", "", {0x82, 0x60, 0x00}},
        {"nul row on an FF FF record: line feeds", {0x83, 0x65, 0x83, 0x58, 0xFF, 0xFF}, "83658358", "A\\nB", "", {0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}},
        {"line feeds dropped before a NUL", {0x83, 0x65, 0x83, 0x58, 0}, "83658358", "A\\nB", "", {0x82, 0x60, 0x82, 0x61, 0x00}},
        {"ffff row on a NUL record", {0x83, 0x65, 0x83, 0x58, 0}, "83658358", "A\\nB", "term = \"ffff\"\n", {0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}},
        {"none row writes 00", {0x83, 0x65, 0x83, 0x58, 0}, "83658358", "A", "term = \"none\"\n", {0x82, 0x60, 0x00}},
        {"form feed and carriage return", {0x83, 0x65, 0x83, 0x58, 0}, "83658358", "\\f\\r", "", {0x30, 0xFC, 0x10, 0xFC, 0x00}},
        {"punctuation, digits and the unmapped", {0x83, 0x65, 0x83, 0x58, 0}, "83658358", "z9!#\u00e9\uff21 ", "", {0x82, 0x9A, 0x82, 0x58, 0x81, 0x49, 0x81, 0x40, 0x81, 0x40, 0x82, 0x60, 0x81, 0x40, 0x00}},
        {"256 characters", {0x83, 0x65, 0x83, 0x58, 0}, "83658358", t256, "", w256},
        {"257 characters", {0x83, 0x65, 0x83, 0x58, 0}, "83658358", t257, "", {}},
        {"a control byte", {0x83, 0x65, 0x05, 0x83, 0x58, 0}, "8365058358", "A", "", {}},
        {"a line feed is allowed", {0x83, 0x65, 0x0A, 0x83, 0x58, 0}, "83650A8358", "A", "", {0x82, 0x60, 0x00}},
        {"0x10 is allowed", {0x83, 0x65, 0x10, 0x83, 0x58, 0}, "8365108358", "A", "", {0x82, 0x60, 0x00}},
        {"a control byte before FF FF", {0x83, 0x65, 0x05, 0x83, 0x58, 0xFF, 0xFF}, "8365058358", "A", "", {0x82, 0x60, 0xFF, 0xFF}},
    };
    // clang-format on
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        text_xlate_reset_for_tests();
        fs::remove_all(root / "translations");
        file("a.toml", "[[entry]]\nsrc_hex = \"" + c.src_hex + "\"\nen = \"" + c.text + "\"\n" + c.extra);
        init();
        // Clears the area around the record, so the byte before it is 00 and nothing from a longer
        // record of an earlier round follows a shorter one.
        std::memset(ram() + 0x8000, 0, 0x10000);
        // Clears the previous round's output. The refused cases rely on it: they expect two zero
        // bytes here. 0x400 bytes are more than the longest output of 513.
        std::memset(ram() + (kScratch & 0x1FFFFF), 0, 0x400);
        poke(0x80010001u, c.record);
        dispatch(0x80010001u);
        if (c.written.empty()) {
            EXPECT_EQ(cpu.gpr[4], 0x80010001u);
            EXPECT_EQ(peek(kScratch, 2), (std::vector<uint8_t>{0, 0}));
        } else {
            EXPECT_EQ(cpu.gpr[4], kScratch);
            EXPECT_EQ(hex_of(peek(kScratch, c.written.size())), hex_of(c.written));
        }
        EXPECT_EQ(peek(0x80010001u, c.record.size()), c.record);  // the game's string is never changed
    }
}

// Game code the interpreter runs calls its functions without a dispatch:
// the table still applies at each call target, with the delay slot's
// argument in place, and only while tables or capture are on.
TEST_F(TextXlate, interpreted_calls_reach_the_tables_like_dispatched_ones) {
    // The jal sits at 0x80020004, so ra becomes 0x8002000C, past the delay slot. lui gives a0 =
    // 0x80010000 and the ori in the delay slot makes it 0x80010001, so a hook that looked before
    // the delay slot would see the wrong address.
    const std::vector<uint32_t> caller = {
        0x3C048001u,  // lui  a0, 0x8001
        0x0C008040u,  // jal  0x80020100
        0x34840001u,  // ori  a0, a0, 1 (delay slot: a0 = the record)
        0x00000008u,  // jr   zero (the run ends)
        0x00000000u,
    };
    const std::vector<uint32_t> callee = {0x03E00008u, 0x00000000u};  // jr ra; nop
    // The same guest code runs in both rounds; the presence of a table is the one difference, so
    // a0 afterwards shows whether the hook ran.
    struct Case {
        const char* label;
        bool table;
        uint32_t a0_after;
    } cases[] = {{"with a table", true, kScratch}, {"without tables", false, 0x80010001u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        text_xlate_reset_for_tests();
        // The same addresses are filled with code again in the second round, so the interpreter
        // starts it without state from the first.
        dirty_ram_reset_for_tests();
        fs::remove_all(root / "translations");
        if (c.table) file("a.toml", entry("414243", "A"));
        init();
        // init sets this flag from what it loaded. With no table and no capture it is 0, and
        // interpreted calls skip the hook.
        EXPECT_EQ(g_text_xlate_watch_calls, c.table ? 1 : 0);
        std::memset(ram() + (kScratch & 0x1FFFFF), 0, 0x400);
        poke(0x80010001u, {'A', 'B', 'C', 0});
        interp_place(0x80020000u, caller);
        interp_place(0x80020100u, callee);
        cpu.gpr[29] = kSp;
        cpu.gpr[4] = 0;
        cpu.pc = 0;
        ASSERT_TRUE(dirty_ram_dispatch(&cpu, 0x80020000u, 0));
        EXPECT_EQ(cpu.gpr[31], 0x8002000Cu);  // the call was taken
        // The callee does not touch a0, so the value left after the run is the one the hook put
        // there, or the caller's own address when the hook was off.
        EXPECT_EQ(cpu.gpr[4], c.a0_after);
        if (c.table) EXPECT_EQ(hex_of(peek(kScratch, 3)), "826000");
    }
}

// A call the interpreter's decoded-block run goes round to again (its
// blocks chained, with no dispatch between rounds) reaches the tables at
// every round too.
TEST_F(TextXlate, a_call_in_a_loop_reaches_the_tables_every_round) {
    // Four rounds, counted down in t0. The lui in the branch's delay slot restores a0 to
    // 0x80010000, because the hook has replaced it with the scratch address; without that the next
    // ori would not form the record's address again.
    const std::vector<uint32_t> caller = {
        0x3C048001u,  // lui   a0, 0x8001
        0x24080004u,  // addiu t0, zero, 4
        0x0C008040u,  // loop: jal 0x80020100
        0x34840001u,  // ori   a0, a0, 1 (delay slot: a0 = the record)
        0x2508FFFFu,  // addiu t0, t0, -1
        0x1500FFFCu,  // bne   t0, zero, loop
        0x3C048001u,  // lui   a0, 0x8001 (delay slot)
        0x00000008u,  // jr    zero (the run ends)
        0x00000000u,
    };
    // jr ra; nop, then keeps the last call's a0 in a1 (the return path)
    const std::vector<uint32_t> callee = {0x03E00008u, 0x00802821u};  // jr ra; addu a1, a0, zero
    text_xlate_reset_for_tests();
    dirty_ram_reset_for_tests();
    fs::remove_all(root / "translations");
    file("a.toml", entry("414243", "A"));
    init();
    ASSERT_EQ(g_text_xlate_watch_calls, 1);
    poke(0x80010001u, {'A', 'B', 'C', 0});
    interp_place(0x80020000u, caller);
    interp_place(0x80020100u, callee);
    cpu.gpr[29] = kSp;
    cpu.gpr[4] = 0;
    cpu.gpr[5] = 0;
    cpu.pc = 0;
    ASSERT_TRUE(dirty_ram_dispatch(&cpu, 0x80020000u, 0));
    // Zero proves that the loop ended by its counter, so the a1 check below speaks of the fourth
    // call and not of an earlier one.
    EXPECT_EQ(cpu.gpr[8], 0u) << "the loop ran its rounds";
    // After the loop a0 has been reloaded by the delay slot, so the callee's copy in a1 is what
    // remains of the last call. If that call had missed the hook, a1 would be 0x80010001.
    EXPECT_EQ(cpu.gpr[5], kScratch) << "the last round's call was translated too";
}

TEST_F(TextXlate, switches_change_byte_order_and_let_control_bytes_through) {
    // The second row shows that "0" counts as off and does not merely need to be set. The third
    // uses the same NUL-ended record with an 05 inside that is refused without the switch.
    struct Case {
        const char* name;
        const char* value;
        std::vector<uint8_t> record;
        std::string src_hex;
        std::vector<uint8_t> written;
    } cases[] = {
        {"PSX_XLATE_LE", "1", {'A', 'B', 'C', 0}, "414243", {0x60, 0x82, 0x00}},
        {"PSX_XLATE_LE", "0", {'A', 'B', 'C', 0}, "414243", {0x82, 0x60, 0x00}},
        {"PSX_XLATE_ALLOW_NUL", "1", {0x83, 0x65, 0x05, 0x83, 0x58, 0}, "8365058358", {0x82, 0x60, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        text_xlate_reset_for_tests();
        // Comes before init() so that the loader and the hook both run with the switch in place.
        env(c.name, c.value);
        fs::remove_all(root / "translations");
        file("a.toml", entry(c.src_hex, "A"));
        init();
        poke(0x80010001u, c.record);
        dispatch(0x80010001u);
        EXPECT_EQ(cpu.gpr[4], kScratch);
        EXPECT_EQ(peek(kScratch, c.written.size()), c.written);
        // Keeps one case's switch out of the next. The cached value goes when the next env() call
        // resets the cache, or in TearDown after the last round.
        unsetenv(c.name);
    }
}

TEST_F(TextXlate, the_scratch_address_is_below_the_stack_and_8_byte_aligned) {
    file("a.toml", entry("836583588367", "A"));
    init();
    poke(0x80010001u, {0x83, 0x65, 0x83, 0x58, 0x83, 0x67, 0});
    // An odd value, the usual one and the lowest accepted. 0x801FFE13 - 0x900 = 0x801FF513,
    // rounded down to 0x801FF510; 0x80001000 is still allowed and gives 0x80000700.
    for (uint32_t sp : {0x801FFE13u, 0x801FF000u, 0x80001000u}) {
        SCOPED_TRACE(sp);
        cpu.gpr[29] = sp;
        dispatch(0x80010001u);
        EXPECT_EQ(cpu.gpr[4], (sp - 0x900u) & ~7u);
        EXPECT_EQ(peek((sp - 0x900u) & ~7u, 3), (std::vector<uint8_t>{0x82, 0x60, 0x00}));
    }
    cpu.gpr[29] = 0x80000FF8u;  // below 0x80001000: nothing is written
    // The round before wrote at 0x80000700, just above the address checked here, 0x800006F8.
    // Clearing this page makes the two zero bytes below meaningful.
    std::memset(ram(), 0, 0x1000);
    dispatch(0x80010001u);
    EXPECT_EQ(cpu.gpr[4], 0x80010001u);
    EXPECT_EQ(peek((0x80000FF8u - 0x900u) & ~7u, 2), (std::vector<uint8_t>{0, 0}));
}

TEST_F(TextXlate, two_registers_share_the_scratch_and_scratch_text_is_left_alone) {
    file("a.toml", entry("836583588367", "A") + entry("83588367", "BB"));
    init();
    poke(0x80010001u, {0x83, 0x65, 0x83, 0x58, 0x83, 0x67, 0});
    poke(0x80010011u, {0x83, 0x58, 0x83, 0x67, 0});
    // Both arguments match a row. a0 is handled first and a1 second, and both texts go to the same
    // address, so both registers end up pointing at the a1 text, "BB".
    dispatch(0x80010001u, 0x80010011u);
    EXPECT_EQ(cpu.gpr[4], kScratch);
    EXPECT_EQ(cpu.gpr[5], kScratch);
    EXPECT_EQ(peek(kScratch, 5), (std::vector<uint8_t>{0x82, 0x61, 0x82, 0x61, 0x00}));  // the later one
    // A register already pointing into a recent scratch area: its text is the
    // hook's own, even when a row would match it.
    file("b.toml", entry("82618261", "C"));
    char b[64];
    // The reload reads the folder again, so the new row 82618261, which matches the "BB" now in
    // the scratch area, is in the table when the next dispatch passes that address.
    text_xlate_debug_json("reload", b, sizeof b);
    dispatch(kScratch + 0, 0);
    EXPECT_EQ(cpu.gpr[4], kScratch);
    EXPECT_EQ(peek(kScratch, 5), (std::vector<uint8_t>{0x82, 0x61, 0x82, 0x61, 0x00}));
    // Two hits from the two registers above. The count survives the reload, and the dispatch on
    // the scratch address adds none.
    EXPECT_NE(view("stats").find("\"hits\":2,"), std::string::npos) << view("stats");
}

TEST_F(TextXlate, capture_records_only_string_starts_and_stops_at_60000_texts) {
    env("PSX_XLATE_CAPTURE", "1");
    file("a.toml", entry("83658358836783658358", "A"));
    init();
    // Katakana "テストテス": capture-worthy. At 0x80010001 after a 00 and at
    // 0x80010202 after FF FF it is captured; at 0x80010101 after an 'x' it is
    // not, but still translated.
    const std::vector<uint8_t> kata = {0x83, 0x65, 0x83, 0x58, 0x83, 0x67, 0x83, 0x65, 0x83, 0x58, 0};
    poke(0x80010000u, {0});
    poke(0x80010001u, kata);
    poke(0x80010100u, {'x'});
    poke(0x80010101u, kata);
    poke(0x80010200u, {0xFF, 0xFF});
    poke(0x80010202u, kata);
    // The byte before this record is 'x', so the address may be the middle of a longer string. It
    // is translated all the same, but the inventory stays empty.
    dispatch(0x80010101u);
    EXPECT_EQ(cpu.gpr[4], kScratch);
    EXPECT_EQ(view("all"), "[]");
    dispatch(0x80010001u);
    dispatch(0x80010202u);
    const std::string list = view("all");
    // The inventory goes by text, not by address: the two captured dispatches share one element
    // with count 2, which shows the address seen last.
    EXPECT_NE(list.find("\"addr\":\"80010202\",\"pc\":\"80012345\""), std::string::npos) << list;
    EXPECT_NE(
        list.find("\"len\":10,\"count\":2,\"term\":\"nul\",\"xl\":true,\"hex\":\"83658358836783658358\"}"),
        std::string::npos)
        << list;
    // The captured text already has a translation ("xl":true), so it is not listed as work to do.
    EXPECT_EQ(view("todo"), "[]");

    // 60,000 distinct texts, then no more; a known one keeps counting.
    cpu.gpr[29] = 0x80000100u;  // no translation writes
    std::vector<uint8_t> rec = {0x83, 0x65, 0x83, 0x58, 0x83, 0x40, 0x83, 0x40, 0x83, 0x40, 0};
    for (int i = 0; i < 60000; ++i) {
        // The second bytes of the last three characters act as digits in base 60, so every i gives
        // another text: i = 3661 sets all three to 0x41. They run from 0x40 to 0x7B. The text
        // captured above takes one place already, so the limit is reached one round before the
        // loop ends.
        rec[5] = uint8_t(0x40 + (i % 60));
        rec[7] = uint8_t(0x40 + (i / 60) % 60);
        rec[9] = uint8_t(0x40 + (i / 3600) % 60);
        poke(0x80020001u, rec);
        dispatch(0x80020001u);
    }
    EXPECT_NE(view("stats").find("\"distinct_captured\":60000,"), std::string::npos);
    // 0x7E lies above the loop's range, so this text is certainly new, and the unchanged count
    // shows it was turned away.
    poke(0x80020001u, {0x83, 0x65, 0x83, 0x58, 0x83, 0x7E, 0x83, 0x7E, 0x83, 0x7E, 0});
    dispatch(0x80020001u);
    EXPECT_NE(view("stats").find("\"distinct_captured\":60000,"), std::string::npos);
    // A text that was known before the limit still updates: its count goes from 2 to 3 and its
    // address returns to 80010001.
    dispatch(0x80010001u);
    // The default buffer of view() would cut a list of this size, and the count of elements below
    // needs the complete list.
    const std::string all = view("all", 32 << 20);
    EXPECT_EQ(std::count(all.begin(), all.end(), '{'), 60000);
    EXPECT_NE(
        all.find("\"addr\":\"80010001\",\"pc\":\"80012345\",\"ra\":\"00000000\",\"len\":10,\"count\":3,"),
        std::string::npos);
}

// ---- in-place passes ----

TEST_F(TextXlate, glyph_labels_are_cut_at_their_width_padded_and_written_once) {
    // Labels hold two-byte codes, low byte first, so A (82 60) is stored as 60 82 and the padding
    // space (81 40) as 40 81. Half a code is never written: width 7 takes three codes and leaves
    // its seventh byte, and width 1 has room for none, so that label stays pending.
    struct Case {
        const char* name;
        uint32_t width;
        const char* text;
        std::vector<uint8_t> after;  // RAM at the label afterwards (8 bytes)
        bool pending;
    } cases[] = {
        {"width 7 writes 3 codes", 7, "ABCDEF", {0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0xAA, 0xAA}, false},
        {"a short text is padded", 8, "A", {0x60, 0x82, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81}, false},
        {"line controls are spaces", 4, "\\nA", {0x40, 0x81, 0x60, 0x82, 0xAA, 0xAA, 0xAA, 0xAA}, false},
        {"width 1 is never written", 1, "A", {0x9F, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        text_xlate_reset_for_tests();
        fs::remove_all(root / "translations");
        // A single source byte is enough for a match here. The width, not the source length,
        // decides how much is written, which is why the bytes after 9F can be AA.
        file("a.toml", "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"9F\"\nwidth = " +
                           std::to_string(c.width) + "\nen = \"" + c.text + "\"\n");
        init();
        poke(0x80030000u, {0x9F, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
        cpu.gpr[29] = 0x80000100u;
        dispatch(0);
        EXPECT_EQ(hex_of(peek(0x80030000u, 8)), hex_of(c.after));
        EXPECT_NE(view("stats").find(c.pending ? "\"glyph_pending\":1," : "\"glyph_pending\":0,"),
                  std::string::npos);
    }
}

TEST_F(TextXlate, in_place_messages_follow_their_terminator) {
    // The room for text is the length of the expected bytes rounded down to even, and the
    // terminator goes right behind it. Four bytes put it at offset 4, after the old message; three
    // bytes leave room for one code, so "ABC" is cut to A and the 00 lands at offset 2, inside the
    // message.
    struct Case {
        const char* name;
        std::string expect_hex;
        const char* term;
        const char* text;
        std::vector<uint8_t> after;  // 8 bytes at the message, which start as AA
    } cases[] = {
        {"none: neither padded nor ended",
         "AAAAAAAA",
         "none",
         "A",
         {0x60, 0x82, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"nul: padded, 00 at the end",
         "AAAAAAAA",
         "nul",
         "A",
         {0x60, 0x82, 0x40, 0x81, 0x00, 0xAA, 0xAA, 0xAA}},
        {"ffff: padded, FF FF at the end",
         "AAAAAAAA",
         "ffff",
         "A",
         {0x60, 0x82, 0x40, 0x81, 0xFF, 0xFF, 0xAA, 0xAA}},
        {"odd length: the terminator inside",
         "AAAAAA",
         "nul",
         "ABC",
         {0x60, 0x82, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"controls", "AAAAAAAAAAAA", "none", "\\n\\f\\r", {0xFE, 0xFF, 0x30, 0xFC, 0x10, 0xFC, 0xAA, 0xAA}},
        {"wrong bytes: untouched", "AAAB", "nul", "A", {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        text_xlate_reset_for_tests();
        fs::remove_all(root / "translations");
        file("a.toml", "[[entry]]\nsrc_hex = \"" + c.expect_hex + "\"\nram_addr = 0x80030000\nterm = \"" +
                           c.term + "\"\nen = \"" + c.text + "\"\n");
        init();
        // Sixteen bytes of AA cover the longest expected message and what follows it, so a write
        // that runs too far shows up in the eight bytes compared.
        poke(0x80030000u, std::vector<uint8_t>(16, 0xAA));
        cpu.gpr[29] = 0x80000100u;
        dispatch(0);
        EXPECT_EQ(hex_of(peek(0x80030000u, 8)), hex_of(c.after));
    }
}

TEST_F(TextXlate, separators_turn_a_full_width_space_into_ff_ff_only) {
    file("a.toml", "[[msg_sep]]\naddr = 0x80030000\n[[msg_sep]]\naddr = 0x80030010\n");
    init();
    poke(0x80030000u, {0x40, 0x81});
    // Already FF FF, so it is not the full-width space the pass looks for. That does not settle
    // the separator: it stays on the list until the space turns up.
    poke(0x80030010u, {0xFF, 0xFF});
    cpu.gpr[29] = 0x80000100u;
    dispatch(0);
    EXPECT_EQ(peek(0x80030000u, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(peek(0x80030010u, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    // The second stays pending: the pass runs again on the 512th call.
    poke(0x80030010u, {0x40, 0x81});
    // The first dispatch ran the pass, and these 511 calls do not, although the space is now in
    // place. The next call is the 512th since then and writes it.
    for (int i = 0; i < 511; ++i) dispatch(0);
    EXPECT_EQ(peek(0x80030010u, 2), (std::vector<uint8_t>{0x40, 0x81}));
    dispatch(0);
    EXPECT_EQ(peek(0x80030010u, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_F(TextXlate, a_label_wrapping_at_the_end_of_ram_is_blessed_in_pieces) {
    // The game's code image covers the start of RAM; the label's tail wraps
    // there from the last bytes of the 2 MiB RAM.
    static uint8_t image[0x1000];
    std::memcpy(image, ram(), sizeof image);
    dirty_ram_register_text_image(0, image, sizeof image);
    // Eight bytes starting four before the end of RAM: the codes for A and B stay at the top, and
    // those for C and D go to address 0, inside the registered image.
    file("a.toml", "[[glyph_label]]\naddr = 0x801FFFFC\nsrc_hex = \"9F889F889F889F88\"\nen = \"ABCD\"\n");
    init();
    poke(0x801FFFFCu, {0x9F, 0x88, 0x9F, 0x88});
    poke(0x80000000u, {0x9F, 0x88, 0x9F, 0x88});
    // The poke changed RAM but not the image. Copying the four bytes makes the two agree again
    // before the pass runs, as they would for unmodified game code.
    std::memcpy(image, ram(), 4);
    cpu.gpr[29] = 0x80000100u;
    dispatch(0);
    EXPECT_EQ(peek(0x801FFFFCu, 4), (std::vector<uint8_t>{0x60, 0x82, 0x61, 0x82}));
    EXPECT_EQ(peek(0x80000000u, 4), (std::vector<uint8_t>{0x62, 0x82, 0x63, 0x82}));
    // The wrapped half has to reach the image as well as RAM. Otherwise the two would differ and
    // the translated bytes would look like code changed by the game.
    EXPECT_EQ(std::vector<uint8_t>(image, image + 4), (std::vector<uint8_t>{0x62, 0x82, 0x63, 0x82}));
}

// ---- VRAM patches ----

TEST_F(TextXlate, a_vram_patch_needs_an_upload_covering_it_with_its_source_pixels) {
    file("a.toml",
         "[[vram_patch]]\nx = 100\ny = 10\nw = 2\nh = 2\nsrc_hex = \"0100020003000400\"\n"
         "en_hex = \"1100120013001400\"\nfr_hex = \"2100220023002400\"\n");
    init();
    const std::vector<uint16_t> src = {1, 2, 3, 4};
    // After this upload and the next, VRAM holds all four source pixels, but neither upload covers
    // the whole 2 by 2 area, so neither triggers the patch and the original values 1 and 3 can be
    // read back.
    gp0::Stream().upload(100, 10, 2, 1, {1, 2}).send();  // half of it
    EXPECT_EQ(gr_vram_read(100, 10), 1);
    gp0::Stream().upload(100, 11, 2, 1, {3, 4}).send();
    EXPECT_EQ(gr_vram_read(100, 11), 3);
    gp0::Stream().upload(98, 8, 6, 6, std::vector<uint16_t>(36, 9)).send();  // covers it, other pixels
    EXPECT_EQ(gr_vram_read(100, 10), 9);
    // The upload is 4 by 4 at (99, 8), so the patch corner (100, 10) is column 1, row 2, index 2 *
    // 4 + 1 = 9. Only the pixels inside the patch need to match; the 7s around them are ignored
    // and, as the check on (99, 10) shows, kept.
    std::vector<uint16_t> px(16, 7);
    px[2 * 4 + 1] = 1, px[2 * 4 + 2] = 2, px[3 * 4 + 1] = 3, px[3 * 4 + 2] = 4;
    gp0::Stream().upload(99, 8, 4, 4, px).send();
    EXPECT_EQ(gr_vram_read(100, 10), 0x11);
    EXPECT_EQ(gr_vram_read(101, 10), 0x12);
    EXPECT_EQ(gr_vram_read(100, 11), 0x13);
    EXPECT_EQ(gr_vram_read(101, 11), 0x14);
    EXPECT_EQ(gr_vram_read(99, 10), 7);
    // The upload had already applied the patch when the view was asked, hence applied 1 beside
    // applied_now 0.
    EXPECT_NE(view("vpatch").find(
                  "\"applied_now\":0,\"patches\":[{\"x\":100,\"y\":10,\"w\":2,\"h\":2,\"applied\":1}]"),
              std::string::npos);
}

// ---- debug views ----

TEST_F(TextXlate, views_are_chosen_by_exact_name) {
    file("a.toml", entry("836583588367", "A"));
    init();
    // A null name selects the stats view. An unknown name, including one that differs in case,
    // gives an empty list and not an error.
    EXPECT_EQ(
        view(nullptr).rfind("{\"lang\":\"en\",\"apply\":true,\"capture\":false,\"table_entries\":1,", 0), 0u);
    EXPECT_EQ(view("Stats"), "[]");
    EXPECT_EQ(view("all"), "[]");
    EXPECT_EQ(view("reload"), "{\"reloaded\":true,\"entries\":1}");
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 100), 0);
    char one[1] = {'x'};
    // A size of zero returns 0 and writes nothing, not even a terminator, so a caller must not
    // read the buffer as a string afterwards.
    EXPECT_EQ(text_xlate_debug_json("stats", one, 0), 0);
    EXPECT_EQ(one[0], 'x');
}

TEST_F(TextXlate, the_debug_command_wraps_a_view_in_its_reply) {
    file("a.toml", entry("836583588367", "A"));
    init();
    // Null and empty arguments both mean stats. Comparing with a second call works because asking
    // for a view leaves the numbers in stats as they were.
    EXPECT_EQ(handle_xlate(7, nullptr), "{\"id\":7,\"ok\":true,\"xlate\":" + view("stats") + "}");
    EXPECT_EQ(handle_xlate(8, ""), "{\"id\":8,\"ok\":true,\"xlate\":" + view("stats") + "}");
    EXPECT_EQ(handle_xlate(9, "reload"), "{\"id\":9,\"ok\":true,\"xlate\":{\"reloaded\":true,\"entries\":1}}");
    EXPECT_EQ(handle_xlate(-1, "all"), "{\"id\":-1,\"ok\":true,\"xlate\":[]}");
}

TEST_F(TextXlate, vpatch_with_translation_off_applies_nothing) {
    // As in the fallback test, the variable takes precedence over the "en" that init() passes.
    env("PSX_LANG", "off");
    file("a.toml", entry("836583588367", "A"));
    init();
    EXPECT_EQ(view("vpatch"), "{\"applied_now\":0,\"patches\":[]}");
}

TEST_F(TextXlate, the_glyph_view_escapes_its_text) {
    // The single quotes make this a TOML literal string, so the quotes and the backslash reach the
    // loader unchanged and the escaping seen below is the view's own. No dispatch has run, so
    // patched is false.
    file("a.toml", "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"9F88\"\nen = 'say \"hi\" \\ now'\n");
    init();
    EXPECT_EQ(view("glyph"),
              "[{\"addr\":\"80030000\",\"width\":2,\"patched\":false,\"en\":\"say \\\"hi\\\" \\\\ now\"}]");
}

TEST_F(TextXlate, a_cut_view_stays_terminated_and_reports_its_whole_length) {
    file("a.toml", entry("836583588367", "A"));
    init();
    const std::string whole = view("stats");
    std::vector<char> b(40, '\x7F');
    const int32_t n = text_xlate_debug_json("stats", b.data(), 40);
    // As with snprintf, the result is the length the text would need, not what was stored. With 40
    // bytes, 39 characters and the NUL fit; a caller detects a cut by comparing the result with
    // its size.
    EXPECT_EQ(size_t(n), whole.size());
    EXPECT_EQ(std::string(b.data()), whole.substr(0, 39));
}

TEST_F(TextXlate, capture_lists_show_lengths_and_stop_before_the_end_of_the_buffer) {
    env("PSX_XLATE_CAPTURE", "1");
    init();
    // A 200-byte record: 100 katakana.
    std::vector<uint8_t> rec;
    // The second bytes run from 0x40 to 0x71, so every pair is a katakana character and the record
    // is 100 * 2 = 200 bytes long.
    for (int i = 0; i < 100; ++i) rec.insert(rec.end(), {0x83, uint8_t(0x40 + i % 50)});
    rec.push_back(0);
    poke(0x80010001u, rec);
    cpu.gpr[29] = 0x80000100u;
    dispatch(0x80010001u);
    std::string list = view("all");
    const size_t at = list.find("\"len\":200,");
    ASSERT_NE(at, std::string::npos) << list;
    const size_t hex = list.find("\"hex\":\"") + 7;
    // The list shows the first 96 bytes, 192 digits, while len still gives the true 200, so the
    // hex of a long record is not enough to build a table row.
    EXPECT_EQ(list.find('"', hex) - hex, 192u);

    // Many records and 4,096 bytes of buffer: the list ends after the last
    // element that started below 3,585 bytes, closed with "]".
    for (int i = 0; i < 40; ++i) {
        // Forty texts that differ in their last character, so each makes its own element. They lie
        // 0x10 apart and take seven bytes with the NUL, so they do not overlap.
        std::vector<uint8_t> r = {0x83, 0x65, 0x83, 0x58, 0x83, uint8_t(0x40 + i), 0};
        poke(0x80020001u + 0x10u * uint32_t(i), r);
        dispatch(0x80020001u + 0x10u * uint32_t(i));
    }
    std::vector<char> b(4096, '\x7F');
    const int32_t n = text_xlate_debug_json("all", b.data(), 4096);
    list = std::string(b.data());
    // Unlike the cut stats view, a capture list returns the length it really wrote, because it
    // stops between elements instead of being chopped.
    EXPECT_EQ(size_t(n), list.size());
    ASSERT_LT(list.size(), 4096u);
    EXPECT_EQ(list.back(), ']');
    EXPECT_EQ(list.substr(list.size() - 3), "\"}]");
    const size_t last = list.rfind(",{\"hash\"");
    ASSERT_NE(last, std::string::npos);
    // The match starts at the comma, so the element itself starts one further on. The check after
    // it takes the index of the closing bracket, the place where the next element would have
    // begun, and shows that the list did not stop early.
    EXPECT_LT(last + 1, 3585u);
    // Another element would have started at or past 3,585 bytes.
    EXPECT_GE(list.size() - 1, 3585u);
}

}  // namespace
