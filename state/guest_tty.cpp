// Guest TTY: a 64 KiB ring of every character the guest printed, with the
// count ever written, and a 256-character line buffer printed to stderr as
// "tty: " lines at each line feed or when it fills.
#include "state/guest_tty.h"

#include <cstdio>

namespace {

constexpr uint64_t kRingSize = 65536;
constexpr int kLineMax = 256;

uint8_t s_guest_tty_ring[kRingSize];
uint64_t s_guest_tty_total = 0;
char s_guest_tty_line[kLineMax + 1];
int s_guest_tty_line_len = 0;

void flush_line() {
    s_guest_tty_line[s_guest_tty_line_len] = '\0';
    std::fprintf(stderr, "tty: %s\n", s_guest_tty_line);
    s_guest_tty_line_len = 0;
}

// A partial line still held when the process ends is printed, not lost.
struct FlushAtExit {
    ~FlushAtExit() {
        if (s_guest_tty_line_len > 0) flush_line();
    }
} s_flush_at_exit;

}  // namespace

extern "C" {

void psx_guest_tty_putchar(int c) {
    const char ch = (char)c;
    s_guest_tty_ring[s_guest_tty_total % kRingSize] = (uint8_t)ch;
    s_guest_tty_total++;
    if (ch == '\n') {
        flush_line();
        return;
    }
    if (s_guest_tty_line_len >= kLineMax) flush_line();
    if (ch == '\r') return;
    s_guest_tty_line[s_guest_tty_line_len++] = ch;
}

uint64_t psx_guest_tty_snapshot(uint8_t* out, uint64_t max, uint64_t* total) {
    if (total) *total = s_guest_tty_total;
    if (!out) return 0;
    uint64_t n = max;
    if (n > kRingSize) n = kRingSize;
    if (n > s_guest_tty_total) n = s_guest_tty_total;
    const uint64_t first = s_guest_tty_total - n;
    for (uint64_t i = 0; i < n; i++) out[i] = s_guest_tty_ring[(first + i) % kRingSize];
    return n;
}

void psx_guest_tty_reset(void) {
    s_guest_tty_total = 0;
    s_guest_tty_line_len = 0;
}

}  // extern "C"
