// Guest TTY: line assembly into "tty: " lines on stderr, the character ring
// and its snapshot, and the partial line printed when the process ends.
#include <gtest/gtest.h>

#include <string>

#include "state/guest_tty.h"

namespace {

// Returns only what these bytes made the TTY print. An unfinished line stays in the TTY's own
// state between calls, so a second feed continues where the first stopped.
std::string feed(const std::string& text) {
    testing::internal::CaptureStderr();
    for (char c : text) psx_guest_tty_putchar((unsigned char)c);
    return testing::internal::GetCapturedStderr();
}

struct LineCase {
    const char* name;
    std::string input;
    std::string printed;   // stderr after feeding the input
    // Reveals what the input left buffered; a bare "tty: " means that nothing was waiting.
    std::string after_nl;  // stderr when a line feed follows
};

class GuestTty : public ::testing::TestWithParam<LineCase> {
protected:
    void SetUp() override { psx_guest_tty_reset(); }
};

TEST_P(GuestTty, assembles_lines) {
    const LineCase& c = GetParam();
    EXPECT_EQ(feed(c.input), c.printed);
    EXPECT_EQ(feed("\n"), c.after_nl);
}

const std::string k256(256, 'x');

// The limit is 256 characters: 300 print one full line and leave 44 for the next. A line feed
// straight after the 256th character ends that line without adding an empty one.
INSTANTIATE_TEST_SUITE_P(
    Table, GuestTty,
    ::testing::Values(LineCase{"line", "hello\n", "tty: hello\n", "tty: \n"},
                      LineCase{"partial_line_waits", "hel", "", "tty: hel\n"},
                      LineCase{"crlf_drops_the_return", "a\r\nb\r\n", "tty: a\ntty: b\n", "tty: \n"},
                      LineCase{"return_inside_a_line", "ab\rcd", "", "tty: abcd\n"},
                      LineCase{"long_line_splits_at_256", std::string(300, 'y'), "tty: " + std::string(256, 'y') + "\n",
                               "tty: " + std::string(44, 'y') + "\n"},
                      LineCase{"full_line_then_feed", k256 + "\n", "tty: " + k256 + "\n", "tty: \n"},
                      LineCase{"full_line_then_return_starts_empty", k256 + "\r", "tty: " + k256 + "\n", "tty: \n"},
                      LineCase{"full_line_then_char", k256 + "z", "tty: " + k256 + "\n", "tty: z\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// 70000 bytes overflow the 65536-byte ring, so the oldest kept byte is number 4464, an 's' (4464 %
// 26 = 18), while the total still counts every byte written.
TEST(GuestTtyRing, snapshot_returns_newest_bytes_oldest_first_with_the_total) {
    psx_guest_tty_reset();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 70000; i++) psx_guest_tty_putchar('a' + i % 26);
    testing::internal::GetCapturedStderr();
    uint64_t total = 0;
    // A null buffer copies nothing, yet the total is still filled in.
    EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 10, &total), 0u);
    EXPECT_EQ(total, 70000u);
    std::string tail(5, '\0');
    // A buffer smaller than the ring gets the newest bytes, here "defgh", not the oldest ones.
    EXPECT_EQ(psx_guest_tty_snapshot((uint8_t*)tail.data(), 5, &total), 5u);
    std::string want;
    for (int i = 69995; i < 70000; i++) want += (char)('a' + i % 26);
    EXPECT_EQ(tail, want);
    std::string all(100000, '\0');
    EXPECT_EQ(psx_guest_tty_snapshot((uint8_t*)all.data(), all.size(), &total), 65536u);
    EXPECT_EQ(all[0], (char)('a' + (70000 - 65536) % 26));
}

TEST(GuestTtyRing, ring_keeps_returns_the_line_drops) {
    psx_guest_tty_reset();
    feed("a\r\n");
    uint8_t b[8] = {};
    uint64_t total = 0;
    ASSERT_EQ(psx_guest_tty_snapshot(b, sizeof b, &total), 3u);
    EXPECT_EQ(std::string((char*)b, 3), "a\r\n");
}

TEST(GuestTtyDeathTest, partial_line_is_printed_at_exit) {
    // The statement runs in a child process, so its exit does not end the test run. No line feed
    // is sent, so "bye" can only appear through the printing done at exit.
    EXPECT_EXIT(
        {
            psx_guest_tty_reset();
            for (char c : std::string("bye")) psx_guest_tty_putchar(c);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "tty: bye");
}

}  // namespace
