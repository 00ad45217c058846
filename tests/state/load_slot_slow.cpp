// The real program started with PSX_LOAD_SLOT on the demo. The harness saves
// slot 1 after Circle has counted the memory card up three times (counter 4);
// the program, started on a fresh card with Circle held, loads that file at
// start-up, and the Circle press it sees next counts on from the saved
// counter to 5, which only the saved machine holds (a plain start counts 1,
// then 2). A refused slot file leaves the start exactly as a plain one, with
// its reject line. Interpreted, the karvo program runs; natively, this test
// program (which carries the demo's title unit) forks into the same start-up.
#include <gtest/gtest.h>

#if defined(KARVO_E2E_DEMO)

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/demo_script.h"
#include "host/startup.h"
#include "platform/process.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/psx_bios_backend.h"
#include "native_start.h"
#include "support/program_copy.h"
#include "support/demo_modes.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

constexpr uint32_t kSaveAt = 60;
constexpr const char* kCircleHeld = "DFFF";
const char kSaved[] = "demo: memory card saved, counter = ";

struct Started {
    std::vector<std::string> tty;    // the guest's lines, "tty: " cut off
    std::vector<std::string> lines;  // everything else on stdout and stderr
    bool ended = false;              // it ended (after the stop) within the time
    long long game_interp_insns = -1;  // native runs: game instructions interpreted
};

const char kCounter[] = "load-slot test: game_interp_insns=";

// Written by the forked start-up on SIGUSR1 (write(2) only): instructions the
// interpreter ran from entries inside the game's text so far.
void write_game_interp_insns(int) {
    unsigned long long n = 0;
    if (g_dirty_ram_pc_table)
        for (uint32_t i = 0; i < DIRTY_RAM_PC_SLOTS; i++) {
            const DirtyRamPcSlot& slot = g_dirty_ram_pc_table[i];
            if (slot.addr && psx_game_address_in_text(0x80000000u | slot.addr)) n += slot.insns;
        }
    char line[80], digits[24];
    size_t len = sizeof kCounter - 1, d = 0;
    std::memcpy(line, kCounter, len);
    do {
        digits[d++] = char('0' + n % 10);
        n /= 10;
    } while (n);
    while (d) line[len++] = digits[--d];
    line[len++] = '\n';
    ssize_t w = ::write(1, line, len);
    (void)w;
}

std::vector<std::string> program_args(const fs::path& dir, const fs::path& game_toml) {
    return {"karvo",  "--headless",       "--no-launcher", "--memcard-dir", dir.string(),
            "--game", game_toml.string(), "--disc",        demo_disc().string()};
}

// Sorts one output line; true once the guest first reports a Circle save.
bool take_line(Started& s, const std::string& line) {
    if (line.rfind("tty: ", 0) != 0) {
        s.lines.push_back(line);
        return false;
    }
    s.tty.push_back(line.substr(5));
    return s.tty.back().rfind(kSaved, 0) == 0;
}

// The karvo program (the demo interpreted), until the guest first reports a
// Circle save (or 60 s of silence); then stopped as Ctrl+C does.
Started start_program(const fs::path& dir, const fs::path& game_toml, const char* slot) {
    platform::SpawnOptions o;
    o.argv = program_args(dir, game_toml);
    o.argv[0] = (karvo_test::binary_dir() / "karvo").string();
    o.working_dir = dir;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"PSX_HEADLESS",          "PSX_NO_LAUNCHER",       "PSX_EXIT_HALT",
                   "APPIMAGE",              "PSX_REWIND",            "SDL_VIDEODRIVER=dummy",
                   "SDL_AUDIODRIVER=dummy", std::string("PSX_HOLD_PADS=") + kCircleHeld};
    o.extra_env.push_back(slot ? std::string("PSX_LOAD_SLOT=") + slot : std::string("PSX_LOAD_SLOT"));
    Started s;
    platform::Process p;
    std::string error, line;
    if (!p.start(o, &error)) {
        ADD_FAILURE() << error;
        return s;
    }
    platform::OutputStream stream;
    while (p.read_line(line, &stream, 60000) == platform::Process::ReadResult::Line)
        if (take_line(s, line)) break;
    p.kill_group(SIGINT);
    s.ended = !p.wait(30000).timed_out;
    return s;
}

// The same start-up forked from this program, whose title unit runs the demo
// natively.
Started start_native(const fs::path& dir, const fs::path& game_toml, const char* slot) {
    Started s;
    const NativeChild c = native_start(dir, program_args(dir, game_toml), [&] {
        for (const char* v : {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT", "APPIMAGE", "PSX_REWIND"})
            ::unsetenv(v);
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::setenv("PSX_HOLD_PADS", kCircleHeld, 1);
        if (slot) {
            ::setenv("PSX_LOAD_SLOT", slot, 1);
        } else {
            ::unsetenv("PSX_LOAD_SLOT");
        }
        ::signal(SIGUSR1, write_game_interp_insns);
    });
    if (c.pid < 0) return s;
    const pid_t pid = c.pid;
    // Lines until the guest's Circle save (60 s of silence at most), then
    // the stop, then the rest of its lines until the pipe ends (30 s at most).
    std::string pending;
    bool stop = false, eof = false;
    auto last = std::chrono::steady_clock::now();
    const auto quiet = std::chrono::seconds(60);
    while (!eof && std::chrono::steady_clock::now() - last < quiet) {
        pollfd pf{c.out, POLLIN, 0};
        if (::poll(&pf, 1, 500) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(c.out, buf, sizeof buf);
        if (n <= 0) {
            eof = true;
            break;
        }
        pending.append(buf, size_t(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pending.erase(0, nl + 1);
            if (line.rfind(kCounter, 0) == 0) {
                s.game_interp_insns = std::stoll(line.substr(sizeof kCounter - 1));
                ::kill(-pid, SIGINT);
                last = std::chrono::steady_clock::now() - quiet + std::chrono::seconds(30);
            } else if (!stop && take_line(s, line)) {
                stop = true;
                ::kill(pid, SIGUSR1);
                last = std::chrono::steady_clock::now() - quiet + std::chrono::seconds(30);
            }
        }
        if (!stop) last = std::chrono::steady_clock::now();
    }
    if (s.game_interp_insns < 0) ::kill(-pid, SIGINT);
    s.ended = native_reap(c);
    return s;
}

bool has_line(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

fs::path only_slot_file(const fs::path& dir) {
    fs::path found;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().extension() == ".pst") found = e.path();
    return found;
}

}  // namespace

class LoadSlotAtStart : public ::testing::TestWithParam<bool> {};

TEST_P(LoadSlotAtStart, the_program_resumes_the_saved_machine_and_refuses_a_foreign_file) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    const bool native = GetParam();
    ASSERT_TRUE(native || fs::exists(karvo_test::binary_dir() / "karvo"));
    auto start = [&](const fs::path& dir, const fs::path& toml, const char* slot) {
        return native ? start_native(dir, toml, slot) : start_program(dir, toml, slot);
    };
    karvo_test::TempDir harness_dir, game_dir;

    // The saved machine: three Circle presses before the save.
    RunConfig c = demo_config(harness_dir.path(), native, false);
    c.frames = kSaveAt + 10;
    c.capture.clear();
    c.pad1 = InputScript{};
    c.pad1.sticks(128, 128, 128, 128, 0, c.frames + 1)
        .press(kCircle, 10, 1)
        .press(kCircle, 20, 1)
        .press(kCircle, 30, 1);
    c.states = {{kSaveAt, false, 1, -1}};
    c.timeout_seconds = 240;
    const RunResult saved = run_disc(c);
    ASSERT_TRUE(saved.ok) << saved.error;
    ASSERT_EQ(saved.state_events.size(), 1u);
    ASSERT_TRUE(saved.state_events[0].ok);
    ASSERT_NE(saved.tty.find(std::string(kSaved) + "4"), std::string::npos) << saved.tty;
    const fs::path pst = only_slot_file(harness_dir / "states");
    ASSERT_FALSE(pst.empty());
    ASSERT_EQ(pst.parent_path().filename(), "openbios");

    const fs::path toml = game_dir / "game.toml";
    std::ofstream(toml) << "[game]\nname = \"demo\"\nexe = \"" << (karvo_test::guest_dir() / "demo.exe").string()
                        << "\"\n\n[rovedeiler]\nseeds = \"seeds.txt\"\n";

    // A plain start: the boot counts the fresh card to 1, the held Circle to 2.
    karvo_test::TempDir plain_dir;
    const Started plain = start(plain_dir.path(), toml, nullptr);
    EXPECT_TRUE(plain.ended);
    ASSERT_FALSE(plain.tty.empty()) << joined(plain.lines);
    EXPECT_EQ(plain.tty.back(), std::string(kSaved) + "2") << joined(plain.tty);
    EXPECT_TRUE(has_line(plain.tty, "demo: memory card counter = 1")) << joined(plain.tty);

    struct Case {
        const char* name;
        bool foreign;  // the file's entry PC changed: refused
    };
    const Case cases[] = {{"the saved file", false}, {"a foreign file", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        karvo_test::TempDir dir;
        fs::create_directories(dir / "openbios");
        std::ifstream in(pst, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GT(bytes.size(), 36u);
        if (k.foreign) bytes[12] ^= 0x10;
        std::ofstream(dir / "openbios" / pst.filename(), std::ios::binary)
            .write(bytes.data(), std::streamsize(bytes.size()));

        const Started s = start(dir.path(), toml, "1");
        EXPECT_TRUE(s.ended);
        EXPECT_TRUE(has_line(s.lines, "karvo: PSX_LOAD_SLOT=1 staged")) << joined(s.lines);
        ASSERT_FALSE(s.tty.empty()) << joined(s.lines);
        if (native) {
            EXPECT_EQ(s.game_interp_insns, 0) << "the demo's code did not run natively";
        }
        if (!k.foreign) {
            EXPECT_TRUE(has_line(s.lines, "savestate: LOADED slot 1")) << joined(s.lines);
            EXPECT_EQ(s.tty.back(), std::string(kSaved) + "5") << joined(s.tty) << joined(s.lines);
            // The load came before the program's own boot counted the card.
            EXPECT_FALSE(has_line(s.tty, std::string(kSaved) + "2")) << joined(s.tty);
        } else {
            EXPECT_TRUE(has_line(s.lines, "boot_state: reject")) << joined(s.lines);
            EXPECT_TRUE(has_line(s.lines, "entry=80010010(want 80010000)")) << joined(s.lines);
            EXPECT_TRUE(has_line(s.lines, "savestate: LOAD FAILED slot 1")) << joined(s.lines);
            EXPECT_FALSE(has_line(s.lines, "savestate: LOADED")) << joined(s.lines);
            EXPECT_EQ(s.tty, plain.tty) << "a refused file changes the start";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LoadSlotAtStart, karvo_test::demo_modes(), karvo_test::demo_mode_name);

#endif
