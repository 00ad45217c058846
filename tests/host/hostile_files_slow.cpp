// The real program started the README's way with a hostile file under a
// name it reads at start-up: /dev/zero (a read that never ends) or a FIFO
// with no writer (an open that never returns) as input.ini, keybinds.ini
// and a cue sheet's FILE (and settings.toml). The demo disc is a title, so
// its settings and bindings are read from the title's user-data folder; the
// same names in the program's folder are only copied from, once. Each run
// that reads the file must say so in one clear line within 10 s, and every
// run then does what start-up does without that file: play the demo (it is
// then ended with SIGTERM, exit 0) or, for a title whose disc cannot be
// read, exit 1. The hostile file is still there afterwards, unreplaced.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/hostile_files.h"
#include "support/program_copy.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using karvo_test::HostileKind;

namespace {

constexpr int kAnswerMs = 10000;  // the clear line and the outcome, from the start

// A title whose executable is not needed (the load layout is given), so a
// disc that cannot be read ends the start with exit 1.
const char kTitle[] =
    "[game]\nname = \"Test\"\nid = \"SLUS-00001\"\nexe = \"game.exe\"\nload_address = \"0x80010000\"\n"
    "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
    "[rovedeiler]\nseeds = \"seeds.txt\"\n";

enum class Where { kProgram, kTitleUser };

struct Probe {
    const char* label;
    const char* file;  // the hostile file
    Where where;       // the program's folder, or the demo title's user-data folder
    HostileKind kind;
    bool title;        // start with --game game.toml and --disc bad.cue
    const char* line;  // the clear line ("@" is the folder, "#" the reason); null: none is due
    int exit_code;     // 0: plays until SIGTERM; 1: refused start
};

void PrintTo(const Probe& p, std::ostream* os) {
    *os << p.label;
}

const char kInputLine[] =
    "karvo: input.ini ignored, the default gamepad map applies: cannot read @/input.ini: #";
const char kKeybindsLine[] =
    "karvo: keybinds.ini ignored, the key bindings stay as they are: cannot read @/keybinds.ini: #";
const char kCueLine[] =
    "Disc Image Not Found: Could not open the disc image or its CUE-referenced BIN file (cannot read "
    "@/bad.bin: #).";

const char kSettingsLine[] = "karvo: settings.toml ignored, the defaults apply: cannot read @/settings.toml: #";

constexpr Where kUser = Where::kTitleUser, kProgram = Where::kProgram;

const Probe kProbes[] = {
    {"settings_toml_dev_zero", "settings.toml", kUser, HostileKind::kDevZero, false, kSettingsLine, 0},
    {"settings_toml_fifo", "settings.toml", kUser, HostileKind::kFifo, false, kSettingsLine, 0},
    {"input_ini_dev_zero", "input.ini", kUser, HostileKind::kDevZero, false, kInputLine, 0},
    {"input_ini_fifo", "input.ini", kUser, HostileKind::kFifo, false, kInputLine, 0},
    {"keybinds_ini_dev_zero", "keybinds.ini", kUser, HostileKind::kDevZero, false, kKeybindsLine, 0},
    {"keybinds_ini_fifo", "keybinds.ini", kUser, HostileKind::kFifo, false, kKeybindsLine, 0},
    // An old place's files are copied only when they are plain files.
    {"program_settings_toml_fifo", "settings.toml", kProgram, HostileKind::kFifo, false, nullptr, 0},
    {"program_input_ini_fifo", "input.ini", kProgram, HostileKind::kFifo, false, nullptr, 0},
    {"program_keybinds_ini_dev_zero", "keybinds.ini", kProgram, HostileKind::kDevZero, false, nullptr, 0},
    {"program_config_ini_fifo", "config.ini", kProgram, HostileKind::kFifo, false, nullptr, 0},
    {"cue_file_dev_zero", "bad.bin", kProgram, HostileKind::kDevZero, true, kCueLine, 1},
    {"cue_file_fifo", "bad.bin", kProgram, HostileKind::kFifo, true, kCueLine, 1},
};

// The user-data folder of the demo title under the program's titles folder.
fs::path demo_user_folder(const fs::path& program_dir) {
    return karvo_test::title_user_folder(program_dir / "titles", program_dir / "demo" / "demo.cue");
}

std::string reason_of(HostileKind kind) {
    for (const auto& h : karvo_test::hostile_files())
        if (h.kind == kind) return h.reason;
    return {};
}

std::string fill(std::string text, const std::string& dir, const std::string& reason) {
    if (size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, dir);
    if (size_t at = text.find('#'); at != std::string::npos) text.replace(at, 1, reason);
    return text;
}

class HostileStart : public ::testing::TestWithParam<Probe> {};

TEST_P(HostileStart, answers_in_one_clear_line_within_ten_seconds_and_keeps_the_file) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    const Probe& c = GetParam();
    karvo_test::TempDir dir;
    const fs::path exe = karvo_test::copy_program(dir.path());
    karvo_test::copy_demo_disc(dir.path());
    const fs::path folder = c.where == Where::kTitleUser ? demo_user_folder(dir.path()) : dir.path();
    ASSERT_FALSE(folder.empty());
    fs::create_directories(folder);
    karvo_test::make_hostile(folder / c.file, c.kind);
    std::vector<std::string> args = {exe.string(), "--no-launcher", "--hidden-window"};
    if (c.title) {
        std::ofstream(dir / "game.toml") << kTitle;
        std::ofstream(dir / ".gitignore") << "";
        std::ofstream(dir / "bad.cue")
            << "FILE \"bad.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        args.insert(args.end(),
                    {"--game", (dir / "game.toml").string(), "--disc", (dir / "bad.cue").string()});
    } else {
        args.insert(args.end(), {"--disc", (dir / "demo" / "demo.cue").string()});
    }

    platform::SpawnOptions o;
    o.argv = args;
    o.working_dir = dir.path();
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"PSX_HEADLESS",
                   "PSX_NO_LAUNCHER",
                   "PSX_EXIT_HALT",
                   "APPIMAGE",
                   "HOME=" + dir.path().string(),
                   "KARVO_TITLES_DIR=" + (dir / "titles").string(),
                   "SDL_VIDEODRIVER=dummy",
                   "SDL_AUDIODRIVER=dummy"};
    platform::Process p;
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.start(o, &error)) << error;
    const std::string want = c.line ? fill(c.line, folder.string(), reason_of(c.kind)) : std::string();
    const auto left_ms = [&] {
        return int64_t(kAnswerMs) -
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                   .count();
    };
    std::string line, log;
    platform::OutputStream stream;
    bool said = !c.line, playing = false;
    while (!(said && (playing || c.exit_code != 0)) && left_ms() > 0 &&
           p.read_line(line, &stream, left_ms()) == platform::Process::ReadResult::Line) {
        log += line + "\n";
        if (line == want) said = true;
        if (line == "tty: demo: first frame shown") playing = true;
    }
    EXPECT_TRUE(said) << "no line: " << want << "\n" << log;
    if (c.exit_code == 0) {
        EXPECT_TRUE(playing) << "the demo did not play within 10 s:\n" << log;
        p.kill_group(SIGTERM);
    }
    const platform::ExitStatus st =
        p.wait(c.exit_code == 0 ? 30000 : std::max<int64_t>(left_ms(), 1),
               [&](platform::OutputStream, std::string_view l) { log += std::string(l) + "\n"; });
    EXPECT_FALSE(st.timed_out) << log;
    EXPECT_TRUE(st.exited) << st.describe() << "\n" << log;
    EXPECT_EQ(st.exit_code, c.exit_code) << log;
    if (c.exit_code != 0) {
        EXPECT_NE(log.find("karvo: no disc image selected; exiting."), std::string::npos) << log;
    }
    EXPECT_TRUE(karvo_test::still_hostile(folder / c.file, c.kind)) << c.file << " was replaced";
    if (c.where == Where::kProgram && !c.title) {
        std::error_code ec;
        EXPECT_FALSE(fs::exists(fs::symlink_status(demo_user_folder(dir.path()) / c.file, ec)) &&
                     !fs::is_regular_file(demo_user_folder(dir.path()) / c.file, ec))
            << c.file << " was carried into the title's folder as it is";
    }
}

std::string probe_name(const ::testing::TestParamInfo<Probe>& info) {
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Program, HostileStart, ::testing::ValuesIn(kProbes), probe_name);

}  // namespace
