// Command-line reader: the value-joining rule, the bare-argument rule, the
// option table's consumption rules, and the start-up switches' rejection
// texts, as tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/startup_switches.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// argv built from words; "@" is replaced by the scratch folder.
struct Argv {
    // Takes the words by value because it edits them and then hands out pointers into them. The
    // program name goes in front, since argv counts it as index 0.
    Argv(std::vector<std::string> w, const fs::path& dir) : words(std::move(w)) {
        words.insert(words.begin(), "karvo");
        // Replaces every "@" in a word, starting again from the front each time. The folder's own
        // path must therefore contain no "@", or the loop would never run out of matches.
        for (std::string& s : words)
            for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir.string());
        // The pointers are taken only now, because inserting words and replacing text can move the
        // strings in memory. words must not change after this.
        for (std::string& s : words) ptrs.push_back(s.data());
        // A C argument vector ends with a null pointer. argc counts the words only and leaves it
        // out.
        ptrs.push_back(nullptr);
    }
    int argc() const { return int(words.size()); }
    char** argv() { return ptrs.data(); }
    std::vector<std::string> words;
    std::vector<char*> ptrs;
};

// The temporary stream is closed at the end of the statement, so the file is on disk before the
// parser looks for it.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// existing names the files created in the scratch folder before parsing. Which of them exist
// decides how many words are joined into one path.
struct JoinRow {
    const char* label;
    std::vector<std::string> args;  // after the program name
    std::vector<std::string> existing;
    std::string bios;              // expected, "@" = folder
    std::vector<std::string> msgs;  // expected messages (with "@")
};

TEST(CommandLine, value_joining_and_bare_arguments) {
    // An unquoted path with spaces arrives as several words, and the longest join that names an
    // existing file wins. For "@/a", "b", "c", a file "a b c" takes all three. If only "a b"
    // exists, two are taken and c is left as a bare word. If nothing exists, just the first word
    // is the value.
    const JoinRow rows[] = {
        {"joined pair exists", {"--bios", "@/my", "bios.bin"}, {"my bios.bin"}, "@/my bios.bin", {}},
        {"longest existing join wins", {"--bios", "@/a", "b", "c"}, {"a", "a b c"}, "@/a b c", {}},
        {"shorter join when longer missing", {"--bios", "@/a", "b", "c"}, {"a b"}, "@/a b",
         {"karvo: ignoring unexpected positional argument after BIOS selection: c\n"}},
        {"nothing exists: first word, rest bare", {"--bios", "@/x", "y"}, {}, "@/x",
         {"karvo: ignoring unexpected positional argument after BIOS selection: y\n"}},
        {"join stops at a double-hyphen word", {"--bios", "@/a", "--headless", "b"}, {"a --headless b"}, "@/a",
         {"karvo: ignoring unexpected positional argument after BIOS selection: b\n"}},
        {"first bare word is the BIOS", {"one.bin", "two.bin"}, {}, "one.bin",
         {"karvo: ignoring unexpected positional argument after BIOS selection: two.bin\n"}},
        {"later --bios replaces a bare BIOS", {"one.bin", "--bios", "two.bin"}, {}, "two.bin", {}},
        {"--bios as last word is named and ignored", {"--bios"}, {}, "bios/OpenBIOS.BIN",
         {"karvo: --bios needs a value; ignored\n"}},
    };
    for (const JoinRow& row : rows) {
        // A new folder for each row, so that a file made for one row cannot complete a join in the
        // next.
        karvo_test::TempDir dir;
        for (const std::string& e : row.existing) touch(dir / e);
        Argv a(row.args, dir.path());
        CommandLine cl;
        parse_command_line(a.argc(), a.argv(), cl);
        // The expected path gets the same "@" replacement as the arguments, so the two can be
        // compared as plain text.
        std::string want = row.bios;
        for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, dir.path().string());
        EXPECT_EQ(cl.bios_path, want) << row.label;
        std::vector<std::string> msgs;
        for (std::string m : row.msgs) msgs.push_back(m);
        // The lists are compared whole, so a message too many fails just like a missing one.
        EXPECT_EQ(cl.messages, msgs) << row.label;
    }
}

// An option never takes the next option as its value: the option is named
// and changes nothing, and the next word is read as the option it is. A word
// with hyphens that names an existing file is still a value.
TEST(CommandLine, an_option_never_takes_the_next_option_as_its_value) {
    karvo_test::TempDir dir;
    // A file whose name looks like an option. It separates the two cases: a hyphen word that
    // exists is a value, and one that does not is refused.
    touch(dir / "--odd.cue");
    struct Row {
        const char* label;
        std::vector<std::string> args;
        std::vector<std::string> msgs;
        bool headless;
        // An unset optional means the option had no effect, which empty text could not express.
        std::optional<std::string> memcard, disc;
    };
    // The word after a refused option is read again by itself. So --disc followed by --weird gives
    // two messages, one for the option without a value and one for the unknown word, and
    // --headless after them still takes effect.
    const Row rows[] = {
        {"memcard folder named like an option",
         {"--memcard-dir", "--headless"},
         {"karvo: --memcard-dir needs a value, not the option --headless; ignored\n"},
         true,
         std::nullopt,
         std::nullopt},
        {"unknown double-hyphen word after --disc",
         {"--disc", "--weird", "--headless"},
         {"karvo: --disc needs a value, not the option --weird; ignored\n",
          "karvo: --weird not understood (karvo --help lists the options); ignored\n"},
         true,
         std::nullopt,
         std::nullopt},
        {"an existing file with hyphens is a value", {"--disc", "@/--odd.cue"}, {}, false, std::nullopt,
         "@/--odd.cue"},
        {"relative existing file with hyphens", {"--disc", "--odd.cue"}, {}, false, std::nullopt, "--odd.cue"},
        {"option as the last word", {"--headless", "--disc"}, {"karvo: --disc needs a value; ignored\n"}, true,
         std::nullopt, std::nullopt},
        {"one-word option before an option",
         {"--renderer", "--no-launcher"},
         {"karvo: --renderer needs a value, not the option --no-launcher; ignored\n"},
         false,
         std::nullopt,
         std::nullopt},
    };
    // One row names its file relative to the current folder, so the test has to run inside the
    // scratch folder. The current folder belongs to the whole process and is put back at the end,
    // before the scratch folder goes out of scope.
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir.path());
    for (const Row& row : rows) {
        Argv a(row.args, dir.path());
        CommandLine cl;
        parse_command_line(a.argc(), a.argv(), cl);
        EXPECT_EQ(cl.messages, row.msgs) << row.label;
        EXPECT_EQ(cl.headless, row.headless) << row.label;
        EXPECT_EQ(cl.memcard_dir, row.memcard) << row.label;
        std::optional<std::string> want = row.disc;
        if (want)
            for (size_t at; (at = want->find('@')) != std::string::npos;) want->replace(at, 1, dir.path().string());
        EXPECT_EQ(cl.disc_path, want) << row.label;
        // The word that was refused as a value must not be picked up as a bare BIOS path either.
        EXPECT_FALSE(cl.bios_chosen) << row.label;
    }
    fs::current_path(old_cwd);
}

// Words the table does not know and values an option does not take each get
// one line naming them; what the option then does is what the table says.
TEST(CommandLine, words_and_values_not_understood_are_named) {
    // effect checks the parsed state after the message has been compared, because some values are
    // ignored and others are still used in part.
    struct Row {
        const char* label;
        std::vector<std::string> args;
        std::vector<std::string> msgs;
        std::function<bool(const CommandLine&)> effect;
    };
    // Numbers are read as far as their digits go: 3x gives 3 and two gives 0, and the netplay
    // option still switches netplay on. A session id of -1 wraps to 4294967295, which is 2^32 - 1.
    // A renderer of -1 means none was chosen, and debug port 0 means no server. The value -2 after
    // --net-input-player is accepted, so a single hyphen does not make a word an option there.
    const Row rows[] = {
        {"unknown option", {"--bogus"}, {"karvo: --bogus not understood (karvo --help lists the options); ignored\n"},
         [](const CommandLine& c) { return !c.bios_chosen && !c.launcher_suppressed; }},
        {"unknown single-hyphen word", {"-x", "--headless"},
         {"karvo: -x not understood (karvo --help lists the options); ignored\n"},
         [](const CommandLine& c) { return c.headless && !c.bios_chosen; }},
        {"renderer name not offered", {"--renderer", "metal"},
         {"karvo: --renderer metal not understood (software, opengl, vulkan); ignored\n"},
         [](const CommandLine& c) { return c.renderer == -1 && !c.bios_chosen; }},
        {"renderer name in another case", {"--renderer", "OpenGL"},
         {"karvo: --renderer OpenGL not understood (software, opengl, vulkan); ignored\n"},
         [](const CommandLine& c) { return c.renderer == -1; }},
        {"debug port out of range", {"--debug-port", "99999"},
         {"karvo: --debug-port 99999 not understood (a port from 1 to 65535); no debug server\n"},
         [](const CommandLine& c) { return c.debug_port == 0 && !c.bios_chosen; }},
        {"netplay delay not a number", {"--net-delay", "two"},
         {"karvo: --net-delay two not understood (a whole number); read as 0\n"},
         [](const CommandLine& c) { return c.netplay.delay == 0 && c.netplay.enabled; }},
        {"netplay slot with a tail", {"--net-slot", "3x"},
         {"karvo: --net-slot 3x not understood (a whole number); read as 3\n"},
         [](const CommandLine& c) { return c.netplay.slot == 3 && c.netplay.enabled; }},
        {"session id negative", {"--net-session-id", "-1"},
         {"karvo: --net-session-id -1 not understood (a whole number); read as 4294967295\n"},
         [](const CommandLine& c) { return c.netplay.session_id == 4294967295u; }},
        {"known words draw nothing",
         {"--launcher", "--no-launcher", "--hidden-window", "--netplay", "--net-input-player", "-2", "--setup-selfcheck"},
         {},
         [](const CommandLine& c) { return c.launcher_forced && c.netplay.input_player == -2; }},
    };
    for (const Row& row : rows) {
        karvo_test::TempDir dir;
        Argv a(row.args, dir.path());
        CommandLine cl;
        parse_command_line(a.argc(), a.argv(), cl);
        EXPECT_EQ(cl.messages, row.msgs) << row.label;
        // The row's own check runs on the same parse as the message comparison, so a correct
        // message with a wrong effect still fails.
        EXPECT_TRUE(row.effect(cl)) << row.label;
    }
}

TEST(CommandLine, renderer_names_and_headless_opengl) {
    // Names must match in exact case, so OpenGL leaves the renderer at -1, the value for no
    // choice.
    const std::pair<const char*, int> rows[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}, {"OpenGL", -1}};
    for (const auto& [name, want] : rows) {
        karvo_test::TempDir dir;
        Argv a({"--headless-opengl", "--renderer", name}, dir.path());
        CommandLine cl;
        parse_command_line(a.argc(), a.argv(), cl);
        EXPECT_EQ(cl.renderer, want) << name;
        // --headless-opengl implies headless and also suppresses the launcher. This holds in the
        // last row too, where the renderer name is refused.
        EXPECT_TRUE(cl.headless && cl.headless_opengl && cl.launcher_suppressed);
    }
}

TEST(CommandLine, audit_roots_stop_at_double_hyphen) {
    karvo_test::TempDir dir;
    // The program name is index 0 and --headless index 1, which puts the audit option at index 2.
    // Its roots run up to the next word with two hyphens: "-x" has only one and counts as a root,
    // while --bios ends the list, so d is not taken.
    Argv a({"--headless", "--audit-mod-plugins", "a", "b c", "-x", "--bios", "d"}, dir.path());
    const int at = find_audit_option(a.argc(), a.argv());
    EXPECT_EQ(at, 2);
    EXPECT_EQ(audit_roots(a.argc(), a.argv(), at), (std::vector<std::string>{"a", "b c", "-x"}));
    Argv none({"--headless"}, dir.path());
    // 0 can stand for not found because index 0 is the program name and so never an option.
    EXPECT_EQ(find_audit_option(none.argc(), none.argv()), 0);
}

TEST(CommandLine, trim_and_uppercase) {
    // Only the ends are trimmed; the space inside the text stays. Text made of blanks alone
    // becomes empty.
    EXPECT_EQ(trim_copy(" \t pad one\n"), "pad one");
    EXPECT_EQ(trim_copy("   "), "");
    // The last two bytes are one UTF-8 letter. They must pass through unchanged, since only a to z
    // are converted.
    EXPECT_EQ(uppercase_ascii("slus-0a\xC3\xA9"), "SLUS-0A\xC3\xA9");
}

// value is compared only for accepted rows, so the 0 in a rejected row is a filler.
struct SwitchRow {
    const char* text;  // null = unset
    bool accepted;
    int32_t value;
    const char* message;  // exact, "" = none
};

TEST(StartupSwitches, supersample_grammar) {
    // The factor is stored in thousandths, so 2.5x gives 2500. Digits after the third decimal are
    // cut off before the range is checked: 4.0009 becomes 4000 and passes, while 4.01 becomes 4010
    // and is over the limit. An x in either case may follow the number but not precede it, and a
    // comma is no decimal point.
    const SwitchRow rows[] = {
        {"2.5x", true, 2500, ""},
        {"4.0009", true, 4000, ""},
        {"1", true, 1000, ""},
        {"3X", true, 3000, ""},
        {"4.01", false, 0, "karvo: PSX_SUPERSAMPLE=4.01 not understood (1.0..4.0)\n"},
        {"0.9", false, 0, "karvo: PSX_SUPERSAMPLE=0.9 not understood (1.0..4.0)\n"},
        {"2,5", false, 0, "karvo: PSX_SUPERSAMPLE=2,5 not understood (1.0..4.0)\n"},
        {"", false, 0, "karvo: PSX_SUPERSAMPLE= not understood (1.0..4.0)\n"},
        {"x2", false, 0, "karvo: PSX_SUPERSAMPLE=x2 not understood (1.0..4.0)\n"},
    };
    for (const SwitchRow& r : rows) {
        const SwitchReading s = read_supersample_switch(r.text);
        EXPECT_EQ(s.accepted, r.accepted) << r.text;
        if (r.accepted) {
            EXPECT_EQ(s.value, r.value) << r.text;
        }
        EXPECT_EQ(s.message, r.message) << r.text;
        // Rejections of this switch go to standard output; some of the other switches below use
        // standard error.
        EXPECT_FALSE(s.to_stderr);
    }
    // An unset variable reads as not present. A variable that is set but empty is present and is
    // rejected, as in the table above.
    EXPECT_FALSE(read_supersample_switch(nullptr).present);
}

TEST(StartupSwitches, rejection_texts) {
    struct Row {
        // The reading is made while the table is built, so each row holds a finished result and
        // the loop only compares.
        SwitchReading got;
        const char* message;
        bool to_stderr;
    };
    // The switches differ in how strict they are. The resolution accepts 4K in upper case, but the
    // antialiasing mode refuses FXAA. The field-of-view scale allows blanks after the number but
    // no other text, and its range leaves out 0.
    const Row rows[] = {
        {read_fov_scale_switch("9"), "karvo: PSX_GTE_FOV_SCALE=\"9\" ignored (must be a number > 0 and <= 8)\n", true},
        {read_fov_scale_switch("1.5 x"), "karvo: PSX_GTE_FOV_SCALE=\"1.5 x\" ignored (must be a number > 0 and <= 8)\n",
         true},
        {read_fov_scale_switch("0"), "karvo: PSX_GTE_FOV_SCALE=\"0\" ignored (must be a number > 0 and <= 8)\n", true},
        {read_fov_scale_switch("2.5  "), "", false},
        {read_resolution_switch("PSX_INTERNAL_RESOLUTION", "huge"),
         "karvo: PSX_INTERNAL_RESOLUTION=huge not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
         "lines)\n",
         false},
        {read_resolution_switch("PSX_DYNRES_MIN", "1"),
         "karvo: PSX_DYNRES_MIN=1 not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines)\n",
         false},
        {read_resolution_switch("PSX_INTERNAL_RESOLUTION", "4K"), "", false},
        {read_aa_mode_switch("FXAA"), "karvo: PSX_AA_MODE=FXAA not understood (off, fxaa, fxaa_hq)\n", false},
        {read_aa_mode_switch("fxaa_hq"), "", false},
        {read_frame_gen_method_switch("warp"), "karvo: PSX_FRAME_GEN_METHOD=warp ignored (redraw|reprojection)\n",
         true},
            };
    for (const Row& r : rows) {
        EXPECT_EQ(r.got.message, r.message);
        // The output stream matters only when there is a text to print, so rows without a message
        // skip this check.
        if (!r.got.message.empty()) {
            EXPECT_EQ(r.got.to_stderr, r.to_stderr) << r.message;
        }
        EXPECT_TRUE(r.got.present);
        // In this table a switch is accepted exactly when it has no message. The empty frame
        // generation method below breaks that pattern, being refused without a message, and is
        // therefore checked apart.
        EXPECT_EQ(r.got.accepted, r.got.message.empty() && std::string(r.message).empty()) << r.message;
    }
    const SwitchReading empty_method = read_frame_gen_method_switch("");
    EXPECT_TRUE(empty_method.message.empty());  // empty is ignored silently
    EXPECT_FALSE(empty_method.accepted);
    // The numeric values are checked as well as the names, because callers get the number and not
    // the text.
    EXPECT_EQ(read_aa_mode_switch("fxaa_hq").value, 2);
    EXPECT_EQ(read_frame_gen_method_switch("reprojection").value, 1);
    EXPECT_EQ(read_frame_gen_method_switch("redraw").value, 0);
    // This switch delivers its result in real instead of value, since the scale is a fraction.
    EXPECT_DOUBLE_EQ(read_fov_scale_switch("2.5  ").real, 2.5);
}

TEST(StartupSwitches, flags_and_interpolation_rate) {
    // Unset, empty and a leading 0 all read as off, and other text as on. Only the first character
    // is weighed, not the meaning: 0yes is off and no is on.
    EXPECT_FALSE(env_flag_text(nullptr));
    EXPECT_FALSE(env_flag_text(""));
    EXPECT_FALSE(env_flag_text("0yes"));
    EXPECT_TRUE(env_flag_text("no"));
    // 60 is refused although it is a positive number, while 0 and 120 are accepted, so a caller
    // must look at accepted and not judge by the sign or size of the value.
    EXPECT_FALSE(read_frame_interpolation_fps_switch("60").accepted);
    EXPECT_TRUE(read_frame_interpolation_fps_switch("0").accepted);
    EXPECT_EQ(read_frame_interpolation_fps_switch("120").value, 120);
    EXPECT_FALSE(read_frame_interpolation_fps_switch("-5").accepted);
}

}  // namespace
