// Log lines (platform/log.h): the program's fixed prefixes on stderr. Each
// line is formatted whole and handed to the kernel in one write(), with
// stderr's stdio lock held and its buffer flushed first, so lines from
// several threads never interleave and stay in order with stdio output.
#include "platform/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace platform {

void log_init_line_buffered() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
}

}  // namespace platform

namespace {

void write_line(const char* prefix, const char* fmt, va_list ap) {
    char stack_buf[1024];
    size_t plen = std::strlen(prefix);
    std::string heap;
    char* buf = stack_buf;
    size_t cap = sizeof(stack_buf);

    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(buf + plen, cap - plen - 1, fmt, ap);
    if (n < 0) n = 0;
    if (size_t(n) + plen + 2 > cap) {
        cap = size_t(n) + plen + 2;
        heap.resize(cap);
        buf = heap.data();
        std::vsnprintf(buf + plen, cap - plen - 1, fmt, ap2);
    }
    va_end(ap2);
    std::memcpy(buf, prefix, plen);
    size_t len = plen + size_t(n);
    if (n == 0 || buf[len - 1] != '\n') buf[len++] = '\n';

    flockfile(stderr);
    std::fflush(stderr);
    const char* p = buf;
    while (len > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, len);
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += w;
        len -= size_t(w);
    }
    funlockfile(stderr);
}

}  // namespace

void karvo_log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_line("karvo: ", fmt, ap);
    va_end(ap);
}

void karvo_log_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_line("karvo: ERROR: ", fmt, ap);
    va_end(ap);
}

void karvo_runtime_log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_line("karvo runtime: ", fmt, ap);
    va_end(ap);
}
