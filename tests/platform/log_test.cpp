// platform/log: prefixes, the added newline, and whole lines under
// concurrent logging (stderr is captured through a pipe-less temp file).
#include "platform/log.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "platform/fs.h"
#include "support/test_paths.h"

namespace {

// Sends fd 2 to a file for the life of the object.
class StderrCapture {
public:
    // The flush comes first so that text buffered earlier goes to the old stderr and not into the
    // file. A duplicate of fd 2 is kept for finish() to put back.
    explicit StderrCapture(const std::filesystem::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Restores fd 2, then returns what was captured. A second call, such as the destructor's after
    // a test has called it, finds saved_ at -1 and leaves the descriptors alone.
    std::string finish() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
        std::string s, err;
        platform::read_text_file(file_, s, &err);
        return s;
    }
    // Puts stderr back even when a failed ASSERT leaves the test before it calls finish().
    ~StderrCapture() { finish(); }

private:
    std::filesystem::path file_;
    // -1 means there is nothing to restore.
    int saved_ = -1;
};

}  // namespace

TEST(Log, lines_carry_their_prefix_and_one_newline) {
    karvo_test::TempDir d;
    StderrCapture cap(d / "err.txt");
    karvo_log("hello %d", 1);
    karvo_log_error("bad value %s", "x");
    karvo_runtime_log("already ends\n");
    // An empty message still gives a line of its own, made of the prefix and the newline.
    karvo_log("%s", "");
    EXPECT_EQ(cap.finish(),
              "karvo: hello 1\n"
              "karvo: ERROR: bad value x\n"
              "karvo runtime: already ends\n"
              "karvo: \n");
}

TEST(Log, long_line_is_written_whole) {
    karvo_test::TempDir d;
    StderrCapture cap(d / "err.txt");
    // With the 7 characters of the prefix and the newline this makes one line of 5008 bytes, none
    // of which may be cut.
    std::string big(5000, 'z');
    karvo_log("%s", big.c_str());
    EXPECT_EQ(cap.finish(), "karvo: " + big + "\n");
}

TEST(Log, concurrent_lines_do_not_interleave) {
    karvo_test::TempDir d;
    StderrCapture cap(d / "err.txt");
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([t] {
            // Letter and length both depend on t: thread 0 writes 100 times 'a', thread 7 writes
            // 359 times 'h'. A line mixed from two threads therefore fails the comparison below.
            std::string pad(100 + t * 37, char('a' + t));
            for (int i = 0; i < kLines; ++i) karvo_runtime_log("t%d i%d %s", t, i, pad.c_str());
        });
    for (auto& t : ts) t.join();
    std::istringstream in(cap.finish());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        int t = -1, i = -1;
        char pad[2048];
        // The width 2047 leaves room for the terminating NUL in pad. The padding has no spaces, so
        // %s takes it whole.
        ASSERT_EQ(std::sscanf(line.c_str(), "karvo runtime: t%d i%d %2047s", &t, &i, pad), 3) << line;
        EXPECT_EQ(std::string(pad), std::string(100 + t * 37, char('a' + t))) << line;
    }
    // 8 threads with 200 lines each make 1600; a lost or split line changes the count.
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(Log, init_makes_stdout_and_stderr_line_buffered) {
    platform::log_init_line_buffered();  // must simply not disturb later output
    karvo_test::TempDir d;
    StderrCapture cap(d / "err.txt");
    // There is no newline here, so the stream may still hold this text when karvo_log runs. It
    // must come out ahead of the log line all the same.
    std::fputs("partial ", stderr);
    karvo_log("after");
    EXPECT_EQ(cap.finish(), "partial karvo: after\n");
}
