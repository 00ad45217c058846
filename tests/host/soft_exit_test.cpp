// The soft-exit watcher in forked children: SIGTERM before any frame (start-
// up, a dialog, the launcher) ends the process at once; with frames running
// the frame loop gets its turn, and when it does not come round (a stall)
// the watcher ends it within two seconds. Either way a dirty card is on
// disk, the run report names the signal, and a child dialog is gone.
#include "host/soft_exit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host_frame.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "runtime/devices/memcard.h"
#include "state/child_run.h"
#include "state/crash_trace.h"
#include "state/json_lite.h"
#include "state/run_files.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// Gone, or only a zombie waiting for its new parent to reap it.
bool process_gone(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return true;
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(SoftExit, the_frame_loop_gets_a_turn_only_once_frames_run) {
    EXPECT_EQ(soft_exit_grace_ms(0), 0);
    EXPECT_GT(soft_exit_grace_ms(1), 0);
    EXPECT_LE(soft_exit_grace_ms(1), 1200);  // room left to end within two seconds
}

enum class Main { Stalls, EndsItself };

struct Case {
    const char* name;
    uint64_t frames;  // host frames run before the signal
    Main main;
    bool dialog;  // a child process stands in for a picker
    int code;     // the exit code
    int64_t min_ms, max_ms;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The child: the card folder and run files in `dir`, a dirty card, then the
// signal; what the main thread does after it is the case's.
void child_body(const Case& c, const fs::path& dir) {
    psx_run_files_set_dir(dir.c_str());
    psx_crash_trace_install_handlers();
    soft_exit_watch_start();
    if (memcard_init(dir.c_str()) < 1) _exit(90);
    uint8_t frame[MEMCARD_FRAME_BYTES];
    for (uint32_t i = 0; i < MEMCARD_FRAME_BYTES; ++i) frame[i] = uint8_t(0xA0 + i % 16);
    if (memcard_write_sector(0, 1, frame) != 0) _exit(91);
    static platform::Process dialog;
    if (c.dialog) {
        platform::SpawnOptions o;
        o.argv = {"sleep", "600"};
        o.stdout_mode = platform::StdioMode::Null;
        if (!dialog.start(o, nullptr)) _exit(92);
        std::ofstream(dir / "dialog.pid") << dialog.pid();
    }
    s_frame_count = c.frames;
    raise(SIGTERM);
    if (c.main == Main::EndsItself) {
        // A frame begins, sees the flag and ends the run its own way.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        ++s_frame_count;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        memcard_flush_all();
        std::exit(7);
    }
    for (;;) pause();
}

class SoftExitEnding : public ::testing::TestWithParam<Case> {};

TEST_P(SoftExitEnding, ends_in_time_with_the_card_and_the_report_written) {
    const Case& c = GetParam();
    karvo_test::TempDir dir;
    const auto t0 = std::chrono::steady_clock::now();
    const ChildResult r = run_child(dir.path(), [&] { child_body(c, dir.path()); });
    const int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.code, c.code);
    EXPECT_GE(ms, c.min_ms);
    EXPECT_LT(ms, c.max_ms);

    std::vector<uint8_t> card;
    ASSERT_TRUE(platform::read_file(dir / "card1.mcd", card, nullptr));
    ASSERT_EQ(card.size(), MEMCARD_IMAGE_BYTES);
    for (uint32_t i = 0; i < MEMCARD_FRAME_BYTES; ++i)
        ASSERT_EQ(card[MEMCARD_FRAME_BYTES + i], uint8_t(0xA0 + i % 16))
            << "byte " << i << " of the saved frame";

    std::string text, err;
    ASSERT_TRUE(platform::read_text_file(dir / "psx_last_run_report.json", text, &err)) << err;
    json_lite::Value v;
    ASSERT_TRUE(json_lite::parse(text, v, &err)) << err;
    EXPECT_EQ(v["reason"].str, "atexit");
    EXPECT_EQ(v["exit_origin"].str, "signal_sigterm");
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos)
            << "left behind: " << e.path();

    if (c.dialog) {
        std::ifstream in(dir / "dialog.pid");
        pid_t pid = 0;
        ASSERT_TRUE(in >> pid);
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = process_gone(pid);
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(gone) << "the dialog " << pid << " outlived the program";
        if (!gone) ::kill(pid, SIGKILL);
    }
}

const Case kCases[] = {
    {"before_the_first_frame", 0, Main::Stalls, false, 0, 0, 600},
    {"before_the_first_frame_with_a_dialog_up", 0, Main::Stalls, true, 0, 0, 600},
    {"a_stalled_frame_loop", 12, Main::Stalls, false, 0, 900, 2000},
    {"a_stalled_frame_loop_with_a_dialog_up", 12, Main::Stalls, true, 0, 900, 2000},
    {"the_frame_loop_ends_it", 12, Main::EndsItself, false, 7, 200, 900},
};

INSTANTIATE_TEST_SUITE_P(Cases, SoftExitEnding, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
