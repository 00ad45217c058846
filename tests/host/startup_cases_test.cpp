// Start-up cases of the real karvo program: each row copies the program into
// a scratch folder (so settings.toml and game.toml beside it are the test's),
// writes its fixture files, runs it there and compares golden lines of
// standard output and standard error, in order, and the exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// One file to write before the run. The name is a path relative to the scratch folder and may
// contain folders, as "mods/a/1.0.0/manifest.toml" does.
struct Fixture {
    std::string name;
    // Written byte for byte, so a row controls line endings and may give an empty file.
    std::string text;
};

// One row of the table. Rows are filled by position, so moving or inserting a field shifts the
// meaning of the braces in kCases.
struct StartupCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* label;
    // Arguments after the program name; "@" is replaced here too, which lets a row pass an
    // absolute path inside the scratch folder.
    std::vector<std::string> args;
    std::vector<Fixture> files;
    int exit_code;
    // "@" stands for the scratch folder; a trailing "*" matches a prefix.
    std::vector<std::string> out;
    // As with out, the lines listed are those that must appear. Other lines may stand between
    // them, and an empty list checks nothing about the stream.
    std::vector<std::string> err;
    // Relative to the scratch folder. Only existence is tested, so a folder such as "state dir"
    // counts as well.
    std::vector<std::string> files_after;  // must exist when the run ends
    // The default lets a row stop after files_after. Unlike out and err, these patterns have no
    // order and each is tried against both streams.
    std::vector<std::string> never = {};   // lines (patterns) on neither stream
};

// GoogleTest finds this overload through the type's namespace and prints the label for a failing
// row instead of the raw bytes of the struct.
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.label; }

// A complete game file whose title and id return in the golden line "(Test, SLUS-00001)". The row
// using it writes no missing.cue, so the disc named here cannot be found.
const char kGame[] =
    "[game]\nname = \"Test\"\nid = \"SLUS-00001\"\nexe = \"game.exe\"\nload_address = \"0x80010000\"\n"
    "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
    "discs = [\"missing.cue\"]\n[rovedeiler]\nseeds = \"seeds.txt\"\n";

// kCases copies these strings while it is being initialized, so they must stay defined above it.
// The trailing "*" leaves the rest of the line open.
const std::string kIdentity = "karvo: execution=ENHANCED identity=*";
const std::string kNoBios = "karvo: no BIOS selected; exiting.";
const std::string kNoDisc = "karvo: no disc image selected; exiting.";
// A readable image without a file system: accepted with a warning, so the
// start goes on to the BIOS.
const Fixture kJunkDisc = {"junk.bin", std::string(4096, 'j')};
#ifdef KARVO_PROGRAM_HAS_BUILTIN_BIOS
// The program carries the built-in BIOS, whose image is not beside the copy.
const std::string kSetupHost = "Bundled BIOS Missing: *";
#else
// The three escapes are the UTF-8 bytes of a long dash. The space after \x94 also ends the escape;
// a hex digit directly behind it, such as the "f" of "finish", would be read as part of it.
const std::string kSetupHost = "Setup host \xE2\x80\x94 finish Generate & rebuild: *";
#endif

// Takes the pattern by value and edits that copy, one "@" per pass until none is left. With dir
// "/tmp/x", "@/broken.toml" becomes "/tmp/x/broken.toml"; a pattern without "@" comes back
// unchanged.
std::string fill(std::string pattern, const std::string& dir) {
    for (size_t at; (at = pattern.find('@')) != std::string::npos;) pattern.replace(at, 1, dir);
    return pattern;
}

bool line_matches(const std::string& pattern, const std::string& line) {
    // Compares everything before the star with the start of the line: "tty: *" compares five
    // characters. A line shorter than that does not match, and "*" alone matches even an empty
    // line. A star anywhere else is an ordinary character.
    if (!pattern.empty() && pattern.back() == '*')
        return line.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return line == pattern;
}

// Every golden line appears, in order.
void expect_in_order(const std::vector<std::string>& golden, const std::vector<std::string>& lines,
                     const std::string& dir, const char* stream) {
    // Shared by all golden lines and only moves forward, which is what enforces the order. For
    // golden A, C and lines A, B, C it goes to 1 after A, skips B, and ends at 3.
    size_t at = 0;
    for (const std::string& g : golden) {
        const std::string want = fill(g, dir);
        while (at < lines.size() && !line_matches(want, lines[at])) ++at;
        // EXPECT rather than ASSERT keeps the loop going, but a miss has used up the lines, so
        // every later golden line is reported as lacking too.
        EXPECT_LT(at, lines.size()) << stream << " lacks (in order): " << want;
        // Steps past the matched line so that it cannot serve twice: a golden line listed twice
        // needs two lines of output.
        if (at < lines.size()) ++at;
    }
}

class StartupCases : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupCases, program_answers_with_golden_lines_and_exit_code) {
    const StartupCase& c = GetParam();
    karvo_test::TempDir dir;
    const fs::path exe = dir / "karvo";
    // Copies the permissions along with the contents, so the copy stays executable. A missing
    // program throws, which GoogleTest reports as a failure.
    fs::copy_file(karvo_test::binary_dir() / "karvo", exe);
    for (const Fixture& f : c.files) {
        const fs::path p = dir / f.name;
        // For a plain file name the parent is the scratch folder itself, and creating a folder
        // that exists is no error.
        fs::create_directories(p.parent_path());
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the program starts.
        std::ofstream(p, std::ios::binary) << f.text;
    }
    platform::SpawnOptions o;
    o.argv.push_back(exe.string());
    for (const std::string& a : c.args) o.argv.push_back(fill(a, dir.path().string()));
    // Relative names in a row, such as "junk.bin", resolve against this folder, where the fixtures
    // were written.
    o.working_dir = dir.path();
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    // The dummy SDL drivers need neither a display nor a sound device.
    o.extra_env = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_GTE_FOV_SCALE", "PSX_IDLE_SKIP", "APPIMAGE",
                   "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    platform::Process p;
    std::string error;
    ASSERT_TRUE(p.start(o, &error)) << error;
    std::vector<std::string> out, err;
    // Sorts each line into the list of its stream as it arrives. The order within a stream is
    // kept, the order between the two is not, so no row can state one. The lines are copied into
    // strings, as the views need not outlive the callback.
    const platform::ExitStatus st = p.wait(60000, [&](platform::OutputStream s, std::string_view line) {
        (s == platform::OutputStream::Stdout ? out : err).emplace_back(line);
    });
    // Stops here with the status described if the program did not exit by itself, since an exit
    // code would then mean nothing.
    ASSERT_TRUE(st.exited) << st.describe();
    // A wrong code does not end the test, so the line checks below still show what the program
    // said.
    EXPECT_EQ(st.exit_code, c.exit_code);
    const std::string d = dir.path().string();
    expect_in_order(c.out, out, d, "stdout");
    expect_in_order(c.err, err, d, "stderr");
    // Must run while dir is alive, because the folder belongs to it.
    for (const std::string& f : c.files_after) EXPECT_TRUE(fs::exists(dir / f)) << f;
    for (const std::string& n : c.never)
        for (const auto* lines : {&out, &err})
            for (const std::string& l : *lines) EXPECT_FALSE(line_matches(fill(n, d), l)) << "unexpected: " << l;
}

// Fields follow StartupCase in order. In "broken_game_toml" the file is written first, the program
// must exit with 1, and standard error must hold a line starting with the scratch path and
// "/broken.toml: " after the fixed words.
const StartupCase kCases[] = {
    {"help", {"--help"}, {}, 0, {"usage: karvo [options] [BIOS]", "  --bios PATH *", "  -h, --help *"}, {}, {}},
    {"no_bios",
     {"--headless", "--disc", "junk.bin"},
     {kJunkDisc},
     1,
     {},
     {"karvo: main() entered", kIdentity, kSetupHost, kNoBios},
     {}},
    {"bad_bios_path",
     {"--headless", "--disc", "junk.bin", "--bios", "@/no/such/bios.bin"},
     {kJunkDisc},
     1,
     {},
     {"karvo: main() entered", kSetupHost, kNoBios},
     {}},
    {"broken_game_toml",
     {"--headless", "--game", "broken.toml"},
     {{"broken.toml", "[game\nname = \n"}},
     1,
     {},
     {"karvo: failed to load --game @/broken.toml: *"},
     {}},
    {"broken_settings_toml_replaces_the_old_copy",
     {"--headless", "--disc", "junk.bin"},
     {{"settings.toml", "[video\n"}, {"settings.toml.bad", "older copy\n"}, kJunkDisc},
     1,
     {},
     {"Settings file ignored: settings.toml has a TOML syntax error, so ALL settings in it were ignored this run "
      "(renderer, BIOS/disc paths, everything).",
      "The broken file was preserved as:", "@/settings.toml.bad", kNoBios},
     {"settings.toml.bad"}},
    {"missing_disc_with_title",
     {"--headless"},
     {{"game.toml", kGame}, {".gitignore", ""}},
     1,
     {"karvo: loaded game config @/game.toml (Test, SLUS-00001)"},
     {"karvo: headless \xE2\x80\x94 cannot prompt for 'Select Test disc image *",
      "  Supply it on the command line:  --disc <path>   (or set it in game.toml).",
      "karvo: no disc image selected; exiting."},
     {}},
    // A disc that cannot be read ends the run, with or without a title.
    {"missing_disc_without_title",
     {"--headless", "--disc", "nothere.cue"},
     {},
     1,
     {},
     {"Disc Image Not Found: The cue sheet \"nothere.cue\" could not be read.", "@/nothere.cue", kNoDisc},
     {},
     {kNoBios, "karvo runtime: loading BIOS*", "tty: *"}},
    {"missing_absolute_disc",
     {"--headless", "--disc", "/nonexistent.cue"},
     {},
     1,
     {},
     {"Disc Image Not Found: The cue sheet \"nonexistent.cue\" could not be read.", "/nonexistent.cue", kNoDisc},
     {},
     {kNoBios, "karvo runtime: loading BIOS*", "tty: *", "karvo: title derived from the disc*"}},
    // Nothing names a disc and none lies beside the program: asked for, in
    // vain without a window, and the run ends.
    {"no_disc_at_all",
     {"--headless"},
     {},
     1,
     {},
     {"karvo: headless \xE2\x80\x94 cannot prompt for 'Select *",
      "  Supply it on the command line:  --disc <path>   (or set it in game.toml).", kNoDisc},
     {},
     {kNoBios, "karvo runtime: loading BIOS*", "tty: *"}},
    {"remembered_disc_gone",
     {"--no-launcher", "--hidden-window"},
     {{"disc.cfg", "gone/demo.cue\n"}},
     1,
     {},
     {"karvo: headless \xE2\x80\x94 cannot prompt for *", kNoDisc},
     {},
     {kNoBios, "tty: *"}},
    // Each word the command line does not take is named once, and the start
    // goes on as if it had not been given.
    {"option_lines",
     {"--bogus", "--renderer", "metal", "--debug-port", "99999", "--memcard-dir", "--headless", "--disc"},
     {},
     1,
     {},
     {"karvo: main() entered", "karvo: --bogus not understood (karvo --help lists the options); ignored",
      "karvo: --renderer metal not understood (software, opengl, vulkan); ignored",
      "karvo: --debug-port 99999 not understood (a port from 1 to 65535); no debug server",
      "karvo: --memcard-dir needs a value, not the option --headless; ignored",
      "karvo: --disc needs a value; ignored", kNoDisc},
     {},
     {"karvo: CLI writable-state directory*", "karvo: debug server*"}},
    // Without a BIOS backend in the program the run stops at the BIOS phase,
    // after the disc check warned.
    {"unmountable_disc",
     {"--headless", "--disc", "junk.bin"},
     {{"junk.bin", std::string(4096, 'j')}},
     1,
     {},
     {"Disc Image Warning: No ISO9660 CD001 header was found at the standard PS1 disc locations.", kNoBios},
     {}},
    {"bad_memcard_dir",
     {"--headless", "--memcard-dir", "blocker/cards"},
     {{"blocker", "a file, not a folder\n"}},
     1,
     {},
     {"karvo: cannot create --memcard-dir @/blocker/cards: *"},
     {}},
    {"memcard_dir_created",
     {"--headless", "--memcard-dir", "state dir", "--disc", "junk.bin"},
     {kJunkDisc},
     1,
     {"karvo: CLI writable-state directory = @/state dir"},
     {kNoBios},
     {"state dir"}},
    {"audit_without_roots", {"--audit-mod-plugins"}, {}, 1,
     {"mod plugin audit: 0 manifest(s), 0 declared id(s), 6 registered id(s)",
      "  UNDECLARED (can never run): psx.8mb-ram", "  UNDECLARED (can never run): psx.bezel",
      "  UNDECLARED (can never run): psx.cd-speed", "  UNDECLARED (can never run): psx.fast-loading",
      "  UNDECLARED (can never run): psx.hd-textures", "  UNDECLARED (can never run): psx.pgxp",
      "mod plugin audit: FAIL"},
     {"karvo: main() entered"}, {}},
    {"audit_passes_with_manifest",
     {"--audit-mod-plugins", "mods", "--bios", "x"},
     {{"mods/a/1.0.0/manifest.toml",
       "format_version = 9\nid = \"a\"\nversion = \"1.0.0\"\nname = \"A\"\n[[target]]\ngame_id = \"*\"\n"
       "[[feature]]\nid = \"f\"\nname = \"F\"\n"
       "[[plugin]]\nfeature = \"f\"\nid = \"psx.8mb-ram\"\n[[plugin]]\nfeature = \"f\"\nid = \"psx.bezel\"\n"
       "[[plugin]]\nfeature = \"f\"\nid = \"psx.cd-speed\"\n[[plugin]]\nfeature = \"f\"\nid = \"psx.fast-loading\"\n"
       "[[plugin]]\nfeature = \"f\"\nid = \"psx.hd-textures\"\n[[plugin]]\nfeature = \"f\"\nid = \"psx.pgxp\"\n"}},
     0,
     {"mod plugin audit: 1 manifest(s), 6 declared id(s), 6 registered id(s)", "mod plugin audit: PASS"},
     {},
     {}},
    {"audit_reports_broken_manifest",
     {"--headless", "--audit-mod-plugins", "mods"},
     {{"mods/manifest.toml", "[[plugin\n"}},
     1,
     {"mod plugin audit: 0 manifest(s), 0 declared id(s), 6 registered id(s)", "  manifest error: mods/manifest.toml*",
      "mod plugin audit: FAIL"},
     {},
     {}},
    {"setup_selfcheck",
     {"--headless", "--setup-selfcheck"},
     {},
     1,
     {"{\"error\": \"project root not found\"}"},
     {},
     {}},
    {"headless_run_two_bare_arguments",
     {"--headless", "--disc", "junk.bin", "first.bin", "second.bin"},
     {kJunkDisc},
     1,
     {},
     {"karvo: ignoring unexpected positional argument after BIOS selection: second.bin", kNoBios},
     {}},
};

// Without this the rows would be named by index, and inserting one would rename those after it.
std::string case_name(const ::testing::TestParamInfo<StartupCase>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Program, StartupCases, ::testing::ValuesIn(kCases), case_name);

// A setup tool reads the self-check's report alone: standard error stays
// empty whether the check answers or refuses, wherever the option stands.
TEST(StartupSelfcheck, standard_error_stays_empty) {
    // Both runs share this folder and copy, so the second also sees whatever the first left there.
    karvo_test::TempDir dir;
    const fs::path exe = dir / "karvo";
    fs::copy_file(karvo_test::binary_dir() / "karvo", exe);
    // The vector type is spelled out because a loop cannot deduce it from nested braces.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--setup-selfcheck"},
                                                 std::vector<std::string>{"--headless", "--setup-selfcheck"}}) {
        platform::SpawnOptions o;
        o.argv.push_back(exe.string());
        // Appended as they stand; "@" is not replaced here.
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.working_dir = dir.path();
        o.stdout_mode = platform::StdioMode::Pipe;
        o.stderr_mode = platform::StdioMode::Pipe;
        o.extra_env = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "SDL_VIDEODRIVER=dummy",
                       "SDL_AUDIODRIVER=dummy"};
        platform::Process p;
        std::string error;
        ASSERT_TRUE(p.start(o, &error)) << error;
        // Fresh for each run, so lines of the first cannot count towards the second.
        std::vector<std::string> out, err;
        const platform::ExitStatus st = p.wait(60000, [&](platform::OutputStream s, std::string_view line) {
            (s == platform::OutputStream::Stdout ? out : err).emplace_back(line);
        });
        ASSERT_TRUE(st.exited) << st.describe();
        // The number of arguments, 1 or 2, tells which run failed.
        EXPECT_EQ(st.exit_code, 1) << args.size();
        EXPECT_TRUE(err.empty()) << args.size() << ": " << (err.empty() ? "" : err.front());
        // Stricter than the table, which tolerates extra lines: the report must be the only one.
        // It also has to stop the test, since the next line reads the first element.
        ASSERT_EQ(out.size(), 1u) << args.size();
        EXPECT_EQ(out[0], "{\"error\": \"project root not found\"}");
    }
}

}  // namespace
