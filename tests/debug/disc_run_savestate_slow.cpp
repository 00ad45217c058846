// Save states through the debug server on discs started with `--disc` and no
// game.toml, one per kind of disc a user brings: the demo, a disc holding
// only PSX.EXE, and a disc whose boot file is not an executable. The first
// two save, and a load puts back a byte changed after the save; the broken
// one boots through the BIOS, says once on start-up why it has no entry (its
// garbage shown as escapes, never as control bytes), refuses every request
// naming that reason, and the rollback self-check does not claim to run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/program_copy.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"
#include "tests/debug/program_fixture.h"
#include "tests/debug/transport_fixture.h"

namespace fs = std::filesystem;

namespace {

const char kAddress[] = "0x801FF000";  // high RAM the demo leaves alone

fs::path mkdisc(const fs::path& out, const std::vector<std::string>& args) {
    return karvo_test::make_mkdisc_disc(out, args);
}

std::string request(int port, const std::string& json) {
    std::string reply = karvo_test::send_request(port, json + "\n");
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
    return reply;
}

// Waits until the savestate module has finished `generation` requests.
bool settled(int port, int generation) {
    const std::string want = "\"generation\":" + std::to_string(generation) + ",\"pending\":0,\"last_ok\":1";
    for (int i = 0; i < 100; ++i) {
        if (request(port, R"({"id":1,"cmd":"savestate_status"})").find(want) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string byte_reply(const char* hex) {
    return std::string(R"({"id":1,"ok":true,"addr":")") + kAddress + R"(","len":1,"hex":")" + hex + "\"}";
}

int lines_starting(const std::string& log, const std::string& prefix) {
    int n = 0;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        n += log.compare(at, prefix.size(), prefix) == 0;
        at = end + 1;
    }
    return n;
}

struct DiscCase {
    const char* label;
    const char* ready;  // the TTY line after which requests are sent
    bool saves;
};

class DiscRunSavestates : public ::testing::Test {
protected:
    void SetUp() override {
        if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
        if (!fs::exists(karvo_test::binary_dir() / "tools" / "mkdisc")) GTEST_SKIP() << "mkdisc is not built";
    }
    fs::path disc_for(const std::string& label) {
        const fs::path exe = karvo_test::guest_dir() / "demo.exe";
        if (label == "demo") {
            karvo_test::copy_demo_disc(dir_.path());
            return dir_ / "demo" / "demo.cue";
        }
        if (label == "only PSX.EXE")
            return mkdisc(dir_ / "plain",
                          {"PSX.EXE=" + exe.string(),
                           "DEMO.TXT=" + (karvo_test::source_dir() / "demo" / "DEMO.TXT").string()});
        // A boot file of garbage with a terminal escape in its first bytes.
        std::ofstream(dir_ / "garbage.bin", std::ios::binary)
            << "\x1B[2J\x07\xFFgarbage that is no executable" << std::string(4096, 'x');
        return mkdisc(dir_ / "broken", {"--boot", "BAD.EXE", "BAD.EXE=" + (dir_ / "garbage.bin").string()});
    }
    karvo_test::TempDir dir_;
};

TEST_F(DiscRunSavestates, each_kind_of_disc_saves_and_loads_or_says_why_not) {
    const DiscCase cases[] = {
        {"demo", "tty: demo: first frame shown", true},
        {"only PSX.EXE", "tty: demo: first frame shown", true},
        {"broken executable", "tty: karvo shell: cannot load the boot program", false},
    };
    for (const DiscCase& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path cue = disc_for(c.label);
        const fs::path cards = dir_ / (std::string(c.label) + " cards");
        karvo_test::DebugProgram karvo;
        // The self-check replays would fight the byte this test changes.
        if (!c.saves) karvo.add_env("PSX_RB_SELFCHECK=1");
        ASSERT_TRUE(karvo.start(dir_.path(),
                                {"--headless", "--no-launcher", "--memcard-dir", cards.string(), "--disc",
                                 cue.string()},
                                c.ready));
        const int port = karvo.port();
        const std::string& log = karvo.log();
        EXPECT_EQ(lines_starting(log, "karvo: title derived from the disc " + cue.string() + " ("), 1) << log;
        EXPECT_EQ(request(port, std::string(R"({"id":1,"cmd":"write_ram","addr":")") + kAddress +
                                    R"(","val":"0x5A"})"),
                  R"({"id":1,"ok":true})");
        const std::string save = request(port, R"({"id":1,"cmd":"savestate","slot":1,"op":"save"})");
        if (c.saves) {
            EXPECT_EQ(save, R"({"id":1,"ok":true,"op":"save","slot":1})");
            ASSERT_TRUE(settled(port, 1)) << log;
            request(port, std::string(R"({"id":1,"cmd":"write_ram","addr":")") + kAddress + R"(","val":"0xA5"})");
            EXPECT_EQ(request(port, std::string(R"({"id":1,"cmd":"read_ram","addr":")") + kAddress + "\"}"),
                      byte_reply("a5"));
            EXPECT_EQ(request(port, R"({"id":1,"cmd":"savestate","slot":1,"op":"load"})"),
                      R"({"id":1,"ok":true,"op":"load","slot":1})");
            ASSERT_TRUE(settled(port, 2)) << log;
            EXPECT_EQ(request(port, std::string(R"({"id":1,"cmd":"read_ram","addr":")") + kAddress + "\"}"),
                      byte_reply("5a"));
            EXPECT_EQ(lines_starting(log, "karvo: the disc has no boot executable"), 0) << log;
        } else {
            const std::string refused =
                R"j({"id":1,"ok":false,"error":"savestate request refused (the disc has no boot executable)"})j";
            EXPECT_EQ(save, refused);
            EXPECT_EQ(request(port, R"({"id":1,"cmd":"savestate","slot":1,"op":"load"})"), refused);
            // The one start-up line names the file and shows its bytes as escapes.
            const std::string why =
                "karvo: the disc has no boot executable (BAD.EXE is not a valid PS-X EXE: Invalid magic "
                "identifier. Expected 'PS-X EXE', got '\\x1B[2J\\x07\\xFFga'); the disc boots through the BIOS";
            EXPECT_EQ(lines_starting(log, why), 1) << log;
            EXPECT_EQ(lines_starting(log, "karvo: the disc has no boot executable"), 1) << log;
            EXPECT_EQ(lines_starting(log, "karvo: selfcheck"), 0) << log;
            EXPECT_EQ(log.find('\x1B'), std::string::npos) << "a control byte of the disc reached the output";
        }
        request(port, R"({"id":1,"cmd":"quit"})");
        karvo.wait();
    }
}

}  // namespace
