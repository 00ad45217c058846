// Slow debug-server runs: the full 30-second busy reply of a request the
// emulation thread never picks up, and the real karvo program on the demo
// disc with --debug-port, driven by a Python client that parses every reply.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/program_copy.h"
#include "support/test_paths.h"
#include "tests/debug/transport_fixture.h"

namespace fs = std::filesystem;

// Nothing polls the server while the first request waits, so the busy reply has to come from the
// server's own time limit. The loop is started only afterwards, to show that the timed-out request
// was dropped and not merely delayed.
TEST(DebugServerSlow, busy_reply_after_30_seconds_and_the_request_is_never_run) {
    const int port = karvo_test::start_debug_server();
    ASSERT_GT(port, 0);
    const auto t0 = std::chrono::steady_clock::now();
    // The busy reply carries no id and uses the key "err", unlike the unknown-command reply
    // further down, which echoes its id and uses "error".
    EXPECT_EQ(karvo_test::send_request(port, "{\"cmd\":\"nope\",\"id\":3}\n"),
              "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    const auto waited = std::chrono::steady_clock::now() - t0;
    // One second of slack below the nominal 30 and ten above, so that a loaded machine still
    // passes.
    EXPECT_GE(waited, std::chrono::seconds(29));
    EXPECT_LT(waited, std::chrono::seconds(40));
    {
        karvo_test::PollLoop loop;
        // Gives a request left in the queue time to run, which would raise the count checked next.
        // That check comes before the second request, so only id 3 could have raised it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(debug_server_commands_run(), 0u);
        // The server goes on serving.
        EXPECT_EQ(karvo_test::send_request(port, "{\"cmd\":\"nope\",\"id\":4}\n"),
                  "{\"id\":4,\"ok\":false,\"error\":\"unknown command\"}\n");
    }
    debug_server_shutdown();
}

namespace {

// Starts karvo on the demo with the debug port and waits for its first frame.
// Answers false when the port was taken (the caller tries another).
bool start_demo(platform::Process& p, const fs::path& card_dir, int port, std::string* log) {
    const fs::path cue = karvo_test::binary_dir() / "demo" / "demo.cue";
    platform::SpawnOptions o;
    o.argv = {(karvo_test::binary_dir() / "karvo").string(),
              "--headless",
              "--no-launcher",
              "--memcard-dir",
              card_dir.string(),
              "--disc",
              cue.string(),
              "--debug-port",
              std::to_string(port)};
    o.working_dir = card_dir;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    // SDL's dummy drivers need neither a display nor a sound device.
    o.extra_env = {"PSX_HEADLESS", "PSX_NO_LAUNCHER",       "PSX_EXIT_HALT",
                   "APPIMAGE",     "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    std::string error;
    if (!p.start(o, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    bool listening = false;
    std::string line;
    platform::OutputStream stream;
    // The 60 seconds apply to each line, not to the whole start.
    while (p.read_line(line, &stream, 60000) == platform::Process::ReadResult::Line) {
        *log += line + "\n";
        // Only the start of the line is compared, because the reason after "FAILED: " varies.
        if (line.rfind("karvo: debug server bind(" + std::to_string(port) + ") FAILED: ", 0) == 0)
            return false;
        if (line == "karvo: debug server LISTENING on 127.0.0.1:" + std::to_string(port)) listening = true;
        // The listening line must have come before this one; otherwise the attempt counts as
        // failed.
        if (line == "tty: demo: first frame shown") return listening;
    }
    ADD_FAILURE() << "the demo never showed its first frame:\n" << *log;
    return false;
}

}  // namespace

TEST(DebugServerSlow, demo_program_answers_a_python_client_and_quits_cleanly) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    ASSERT_TRUE(fs::exists(karvo_test::binary_dir() / "demo" / "demo.cue"));
    karvo_test::TempDir dir;
    std::unique_ptr<platform::Process> karvo;
    int port = -1;
    std::string log;
    // Another process can take the free port before karvo binds it, hence up to five attempts.
    for (int attempt = 0; attempt < 5 && !karvo; attempt++) {
        const int candidate = karvo_test::free_loopback_port();
        auto p = std::make_unique<platform::Process>();
        if (start_demo(*p, dir.path(), candidate, &log)) {
            karvo = std::move(p);
            port = candidate;
        } else {
            // A failed attempt is killed and waited for before the next one starts, so two copies
            // never share the card directory.
            p->kill_group(SIGKILL);
            p->wait(10000);
        }
    }
    ASSERT_TRUE(karvo) << log;

    // The client runs beside a reader that keeps karvo's pipes drained.
    platform::ExitStatus client_status;
    // The client thread writes client_status and client_out without a lock. This thread may read
    // them only after join(); client_done is the one value shared while both run.
    std::string client_out;
    std::atomic<bool> client_done{false};
    std::thread client([&] {
        platform::Process c;
        platform::SpawnOptions o;
        o.argv = {"python3", (karvo_test::source_dir() / "tests" / "debug" / "debug_client.py").string(),
                  std::to_string(port), dir.path().string()};
        o.stdout_mode = platform::StdioMode::Pipe;
        o.stderr_mode = platform::StdioMode::Pipe;
        std::string error;
        if (c.start(o, &error)) {
            client_status = c.wait(120000, [&](platform::OutputStream, std::string_view l) {
                client_out.append(l);
                client_out += "\n";
            });
        } else {
            client_out = error;
        }
        // Set on the failure path too, or the loop below would never end.
        client_done.store(true);
    });
    std::string line;
    platform::OutputStream stream;
    // A full pipe would block karvo's next write and with it the replies the client waits for. The
    // 100 ms limit lets client_done be looked at even when karvo prints nothing.
    while (!client_done.load()) {
        if (karvo->read_line(line, &stream, 100) == platform::Process::ReadResult::Line) log += line + "\n";
    }
    client.join();
    EXPECT_TRUE(client_status.exited && client_status.exit_code == 0) << client_status.describe() << "\n"
                                                                      << client_out;
    EXPECT_NE(client_out.find("ok quit"), std::string::npos) << client_out;

    const platform::ExitStatus st = karvo->wait(30000, [&](platform::OutputStream, std::string_view l) {
        log.append(l);
        log += "\n";
    });
    EXPECT_TRUE(st.exited && st.exit_code == 0) << st.describe() << "\n" << log;

    // The runtime's shutdown flushed the card the demo saved to.
    std::ifstream in(dir / "card1.mcd", std::ios::binary);
    // A missing file gives an empty vector, which the size check stops before the read at offset
    // 8448.
    const std::vector<uint8_t> card((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(card.size(), 131072u);
    // 66 * 128 = 8448. A block has 64 frames of 128 bytes, so this is the third frame of block 1,
    // the first block that holds saves.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(card.data() + 66 * 128), 4), "KRVO");
}
