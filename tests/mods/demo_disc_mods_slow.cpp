// The demo started as a user starts it, `karvo --no-launcher --disc demo.cue`
// with no game.toml written by hand, takes the same mods and translation
// tables a title run takes: a package aimed at the demo's serial whose
// guarded RAM write changes a text of the demo lands at its entry (on the
// build's disc with its title beside it, and on a bare copy of the disc
// whose title comes from the disc), a package whose guard does not hold
// leaves the demo as shipped, and a translation table beside a bare copy
// changes what the interpreted demo prints.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "platform/process.h"
#include "runtime/exec/ps1_exe_parser.h"
#include "support/program_copy.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

const char kSerial[] = "CRVO-00001";
const char kPackage[] = "test.demo-text";
const char kShown[] = "demo: first frame shown";

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string hex(const std::string& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {d[c >> 4], d[c & 15]};
    return out;
}

// Where the demo keeps "shown" of its first-frame line once loaded.
uint32_t shown_word_address() {
    const fs::path exe = karvo_test::guest_dir() / "demo.exe";
    std::ifstream in(exe, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    auto parsed = Karvo::PS1ExeParser::parse_file(exe, error);
    const size_t at = bytes.find(kShown);
    if (!parsed || at == std::string::npos || at < 0x800) return 0;
    return parsed->header.load_address() + uint32_t(at - 0x800) + uint32_t(std::string(kShown).find("shown"));
}

// A package for the demo's serial that writes "MODED" over "shown" when
// the bytes there are `expected`; installed and switched on in `mods`.
void install_package(const fs::path& mods, const std::string& expected) {
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", shown_word_address());
    write_file(mods / "installed" / kPackage / "1.0.0" / "manifest.toml",
               std::string("format_version = 9\nid = \"") + kPackage +
                   "\"\nversion = \"1.0.0\"\nname = \"Demo text\"\n[[target]]\ngame_id = \"" + kSerial +
                   "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n[[patch]]\nfeature = \"main\"\n"
                   "target = \"main_exe\"\naddress = " + address + "\nexpected = \"" + hex(expected) +
                   "\"\nreplace = \"" + hex("MODED") + "\"\n");
    KarvoV4::ModPackageManager m(mods);
    std::string e;
    ASSERT_TRUE(m.scan(&e)) << e;
    ASSERT_TRUE(m.manifest_errors.empty()) << m.manifest_errors.front();
    ASSERT_TRUE(m.set_feature_enabled(kPackage, "main", true, &e)) << e;
    ASSERT_TRUE(m.save_state(&e)) << e;
}

struct DemoRun {
    std::vector<std::string> out, err;
    std::string all;
    bool has(const std::vector<std::string>& lines, const std::string& want) const {
        for (const std::string& l : lines)
            if (l == want) return true;
        return false;
    }
    int starting(const std::vector<std::string>& lines, const std::string& prefix) const {
        int n = 0;
        for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

// The program copied into `folder` (its mods folder lies beside it) on
// `cue`, until a TTY line starts with `until` or 60 s of silence pass;
// then stopped like a Ctrl+C.
DemoRun run_demo(const fs::path& folder, const fs::path& cue, const std::string& until) {
    DemoRun run;
    platform::SpawnOptions o;
    o.argv = {karvo_test::copy_program(folder).string(), "--headless", "--no-launcher", "--memcard-dir",
              (folder / "cards").string(), "--disc", cue.string()};
    o.working_dir = folder;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT", "APPIMAGE", "SDL_VIDEODRIVER=dummy",
                   "SDL_AUDIODRIVER=dummy"};
    platform::Process p;
    std::string error, line;
    if (!p.start(o, &error)) {
        ADD_FAILURE() << error;
        return run;
    }
    platform::OutputStream stream;
    while (p.read_line(line, &stream, 60000) == platform::Process::ReadResult::Line) {
        (stream == platform::OutputStream::Stdout ? run.out : run.err).push_back(line);
        run.all += line + "\n";
        if (line.rfind("tty: " + until, 0) == 0) break;
    }
    p.kill_group(SIGINT);
    p.wait(20000);
    return run;
}

TEST(DemoDiscMods, a_package_for_the_demos_serial_changes_its_text_on_a_disc_run) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    ASSERT_NE(shown_word_address(), 0u) << "the demo has no first-frame line";
    struct Case {
        const char* label;
        bool bare_copy;      // a copy of the disc alone, else the build's disc with its game.toml
        const char* guard;   // the bytes the package expects at the address
        const char* title;   // start of the title line, before the path
        const char* shown;   // the first-frame line the demo prints
        const char* verdict; // start of the one line about the plan
        bool verdict_on_stderr;
    } cases[] = {
        {"title beside the disc", false, "shown", "karvo: loaded game config ", "demo: first frame MODED",
         "karvo: applied mod plan ", false},
        {"title from the disc", true, "shown", "karvo: title derived from the disc ", "demo: first frame MODED",
         "karvo: applied mod plan ", false},
        {"guard does not hold", true, "SHOWN", "karvo: title derived from the disc ", kShown,
         "karvo: mod plan ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        karvo_test::TempDir folder;
        install_package(folder / "mods", c.guard);
        fs::path cue = karvo_test::binary_dir() / "demo" / "demo.cue";
        if (c.bare_copy) {
            karvo_test::copy_demo_disc(folder.path());
            cue = folder / "demo" / "demo.cue";
        }
        const DemoRun run = run_demo(folder.path(), cue, "demo: first frame");
        const std::string title =
            c.bare_copy ? std::string(c.title) + cue.string() + " (demo, " + kSerial + ", "
                        : std::string(c.title) + (cue.parent_path() / "game.toml").string() + " (Karvo Demo, " +
                              kSerial + ")";
        EXPECT_EQ(run.starting(run.out, title), 1) << run.all;
        EXPECT_TRUE(run.has(run.err, std::string("tty: ") + c.shown)) << run.all;
        EXPECT_EQ(run.starting(c.verdict_on_stderr ? run.err : run.out, c.verdict), 1) << run.all;
        EXPECT_EQ(run.starting(run.err, "karvo: cannot launch with selected mods"), 0) << run.all;
    }
}

// The bundled speed packages switched on in the mods folder as the launcher
// saves them: the real program on the demo takes the load acceleration and
// the disc speed they ask for, says so, and the demo still reads its file
// and shows its first frame.
TEST(DemoDiscMods, bundled_speed_packages_reach_the_program_and_the_demo_plays) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    struct Option {
        const char* package;
        const char* feature;
        const char* name;
        const char* value;  // null: the feature switched on with its defaults
    };
    struct Case {
        const char* label;
        std::vector<Option> choices;
        std::vector<std::string> lines;  // on standard output
    } cases[] = {
        {"fast loading", {{"psx.enhancement.fast-loading", "fast-loading", nullptr, nullptr}},
         {"karvo: mod selected 4x load acceleration (0 release frames)"}},
        {"fast loading uncapped and an instant disc",
         {{"psx.enhancement.fast-loading", "fast-loading", "uncapped", "true"},
          {"psx.enhancement.cd-speed", "cd-speed", "instant", "true"}},
         {"karvo: mod selected uncapped load acceleration (0 release frames)",
          "karvo: disc speed divisor=0 (applied post-BIOS, instant budget 32/frame)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        karvo_test::TempDir folder;
        fs::create_directories(folder / "mods");
        fs::copy(karvo_test::source_dir() / "mods" / "bundled", folder / "mods" / "bundled",
                 fs::copy_options::recursive);
        KarvoV4::ModPackageManager m(folder / "mods");
        std::string e;
        ASSERT_TRUE(m.scan(&e)) << e;
        for (const Option& o : c.choices) {
            ASSERT_TRUE(m.set_feature_enabled(o.package, o.feature, true, &e)) << e;
            if (o.name) ASSERT_TRUE(m.set_feature_option(o.package, o.feature, o.name, o.value, &e)) << e;
        }
        ASSERT_TRUE(m.save_state(&e)) << e;
        karvo_test::copy_demo_disc(folder.path());
        const DemoRun run = run_demo(folder.path(), folder / "demo" / "demo.cue", "demo: first frame");
        for (const std::string& line : c.lines) EXPECT_TRUE(run.has(run.out, line)) << line << "\n" << run.all;
        EXPECT_EQ(run.starting(run.err, "tty: demo: file DEMO.TXT read 119 bytes"), 1) << run.all;
        EXPECT_TRUE(run.has(run.err, std::string("tty: ") + kShown)) << run.all;
    }
}

// Full-width Shift-JIS of ASCII capitals, as the tables write translations.
std::string fullwidth(const std::string& capitals) {
    std::string out;
    for (char c : capitals) out += {char(0x82), char(0x60 + (c - 'A'))};
    return out;
}

TEST(DemoDiscMods, a_translation_table_beside_the_disc_changes_what_the_interpreted_demo_prints) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    karvo_test::TempDir folder;
    karvo_test::copy_demo_disc(folder.path());
    // The start line's translation has no line end, so the next line the
    // demo prints follows it on the same TTY line.
    write_file(folder / "demo" / "translations" / "demo.toml",
               "[[entry]]\nsrc_hex = \"" + hex("demo: start\n") + "\"\nen = \"START\"\n");
    const DemoRun run = run_demo(folder.path(), folder / "demo" / "demo.cue", "demo: first frame");
    EXPECT_EQ(run.starting(run.err, "[xlate] loaded 1 entries "), 1) << run.all;
    EXPECT_FALSE(run.has(run.err, "tty: demo: start")) << run.all;
    EXPECT_EQ(run.starting(run.err, "tty: " + fullwidth("START") + "demo: file DEMO.TXT read "), 1) << run.all;
    EXPECT_TRUE(run.has(run.err, std::string("tty: ") + kShown)) << "the other lines stay as shipped\n" << run.all;
}

}  // namespace
