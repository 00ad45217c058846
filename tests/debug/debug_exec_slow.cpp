// Execution commands of the debug server against the real karvo program: the
// dbgexec guest disc (its loop in RAM, repeated kernel calls, VRAM uploads
// and reads, a watched word and two CD DMA page runs, then rows of exact
// replies, keys, bad values and path rules) and the demo's interrupt
// deliveries, each driven by a Python client that parses every reply.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/program_copy.h"
#include "support/test_paths.h"
#include "tests/debug/program_fixture.h"

namespace fs = std::filesystem;

namespace {

fs::path client_script() {
    return karvo_test::source_dir() / "tests" / "debug" / "debug_exec_client.py";
}

// Sets environment variables for the programs this test starts, and puts
// the old values back at the end.
class ScopedEnv {
public:
    explicit ScopedEnv(const std::vector<std::pair<std::string, std::string>>& vars) {
        for (const auto& [name, value] : vars) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, old] : saved_) {
            if (old)
                setenv(name.c_str(), old->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The value after "name " on a line of the client's output, or "".
std::string client_value(const std::string& out, const std::string& name) {
    const std::string key = "\n" + name + " ";
    const std::string text = "\n" + out;
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return text.substr(from, text.find('\n', from) - from);
}

std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The guest's TTY lines as karvo printed them ("tty: " lines of its log).
std::vector<std::string> tty_lines_of_log(const std::string& log) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        if (line.rfind("tty: ", 0) == 0) out.push_back(line.substr(5));
        at = end + 1;
    }
    return out;
}

// The lines of the TTY bytes, line ends "\r\n" or "\n".
std::vector<std::string> tty_lines_of_bytes(const std::string& bytes) {
    std::vector<std::string> out;
    std::string line;
    for (const char ch : bytes) {
        if (ch == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out.push_back(line);
            line.clear();
        } else {
            line += ch;
        }
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

}  // namespace

TEST(DebugExecSlow, guest_program_shows_in_the_execution_views) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    const fs::path cue = karvo_test::guest_dir() / "dbgexec.cue";
    const fs::path bin = karvo_test::guest_dir() / "dbgexec.bin";
    ASSERT_TRUE(fs::exists(cue) && fs::exists(bin));
    karvo_test::TempDir dir;
    // Through game.toml the program's entry is known, which lets
    // PSX_BIOS_HLE=1 skip the shell and keep the kernel-call ring.
    std::ofstream(dir / "game.toml") << "[game]\nname = \"dbgexec\"\nexe = \""
                                     << (karvo_test::guest_dir() / "dbgexec.exe").string()
                                     << "\"\ndiscs = [\"" << cue.string()
                                     << "\"]\n\n[rovedeiler]\nseeds = \"seeds.txt\"\n";
    const ScopedEnv env({{"PSX_FNTRACE_ARM", "0xB0, 0x80010000"},
                         {"PSX_FN_FILTER", "0x80010000 - 0x80020000"},
                         {"PSX_BIOS_HLE", "1"}});
    karvo_test::DebugProgram karvo;
    ASSERT_TRUE(karvo.start(dir.path(),
                            {"--headless", "--no-launcher", "--memcard-dir", dir.path().string(), "--game",
                             (dir / "game.toml").string()},
                            "tty: dbgexec: loop in RAM at 800A0000"));

    const karvo_test::ClientRun run =
        karvo.run_client(client_script(), {"guest", dir.path().string(), bin.string()});
    EXPECT_TRUE(run.passed()) << run.status.describe() << "\n" << run.output;
    EXPECT_NE(run.output.find("ok quit"), std::string::npos) << run.output;
    const platform::ExitStatus st = karvo.wait();
    EXPECT_TRUE(st.exited && st.exit_code == 0) << st.describe() << "\n" << karvo.log();

    // guest_tty_dump holds the very lines karvo printed from the guest's TTY.
    const std::vector<std::string> dumped = tty_lines_of_bytes(unhex(client_value(run.output, "tty_hex")));
    const std::vector<std::string> printed = tty_lines_of_log(karvo.log());
    ASSERT_GE(printed.size(), 6u) << karvo.log();
    EXPECT_EQ(dumped, printed) << run.output;
}

TEST(DebugExecSlow, demo_interrupt_context_ring_shows_vblanks) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    ASSERT_TRUE(fs::exists(karvo_test::demo_cue()));
    karvo_test::TempDir dir;
    karvo_test::DebugProgram karvo;
    ASSERT_TRUE(karvo.start(dir.path(), karvo_test::demo_args(dir.path())));

    const karvo_test::ClientRun run = karvo.run_client(client_script(), {"demo"});
    EXPECT_TRUE(run.passed()) << run.status.describe() << "\n" << run.output;
    EXPECT_NE(run.output.find("ok quit"), std::string::npos) << run.output;
    const platform::ExitStatus st = karvo.wait();
    EXPECT_TRUE(st.exited && st.exit_code == 0) << st.describe() << "\n" << karvo.log();
}
