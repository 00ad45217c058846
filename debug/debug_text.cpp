/*
 * Builds one reply as text in a heap block whose size is fixed at construction. Formatted pieces
 * go through vadd and hand-made ones mostly through put; both write at len_ and leave a NUL there,
 * so the text can be read between pieces. full_ is the shared latch: while it is set, the
 * appenders write nothing, until rewind or reopen clears it.
 */
#include "debug/debug_text.h"

#include "debug/debug_request.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

DebugText::DebugText(size_t capacity)
    : buf_(capacity ? static_cast<char*>(std::malloc(capacity)) : nullptr), cap_(buf_ ? capacity : 0) {
    if (buf_) buf_[0] = 0;
}

DebugText::~DebugText() { std::free(buf_); }

bool DebugText::vadd(size_t keep, bool mark, const char* format, va_list ap) {
    if (full_ || !buf_ || cap_ - len_ <= keep) {
        if (mark) full_ = true;
        return false;
    }
    const int n = std::vsnprintf(buf_ + len_, cap_ - len_, format, ap);
    // vsnprintf returns the length it wanted, so a cut piece shows as n too large. With 10 bytes
    // free and keep 0, n = 9 fits beside its NUL and n = 10 does not.
    if (n < 0 || size_t(n) + keep >= cap_ - len_) {
        buf_[len_] = 0;
        if (mark) full_ = true;
        return false;
    }
    len_ += size_t(n);
    return true;
}

bool DebugText::add(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const bool r = vadd(0, true, format, ap);
    va_end(ap);
    return r;
}

bool DebugText::add_keep(size_t keep, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const bool r = vadd(keep, false, format, ap);
    va_end(ap);
    return r;
}

bool DebugText::put(const char* s, size_t n) {
    if (full_ || !buf_ || n + 1 > cap_ - len_) {
        full_ = true;
        return false;
    }
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
    buf_[len_] = 0;
    return true;
}

void DebugText::u(uint64_t v) {
    char t[20];
    int k = 20;
    do {
        t[--k] = char('0' + v % 10);
        v /= 10;
    } while (v);
    put(t + k, size_t(20 - k));
}

void DebugText::i(int64_t v) {
    if (v < 0) {
        // Negating as unsigned gives the right magnitude even for INT64_MIN, where -v would
        // overflow.
        if (put("-", 1)) u(0 - uint64_t(v));
    } else {
        u(uint64_t(v));
    }
}

void DebugText::hex(uint32_t v, int digits) {
    static const char kHex[] = "0123456789ABCDEF";
    if (digits < 1) digits = 1;
    if (digits > 8) digits = 8;
    char t[12] = {'"', '0', 'x'};
    for (int k = 0; k < digits; ++k) t[3 + k] = kHex[(v >> (4 * (digits - 1 - k))) & 15u];
    t[3 + digits] = '"';
    // Two quotes and "0x" make the 4; eight digits fill t exactly.
    put(t, size_t(digits) + 4);
}

void DebugText::bytes(const uint8_t* p, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    for (size_t k = 0; k < n && !full_ && buf_ && room() >= 3; ++k) {
        buf_[len_++] = kHex[p[k] >> 4];
        buf_[len_++] = kHex[p[k] & 15u];
    }
    if (buf_) buf_[len_] = 0;
}

void DebugText::rewind(size_t mark) {
    if (!buf_ || mark > len_) return;
    len_ = mark;
    buf_[len_] = 0;
    full_ = false;
}

void DebugText::limit(size_t capacity) {
    if (capacity < cap_) cap_ = capacity;
    // A length at or past the new capacity would make room() wrap; 100 bytes under limit(64) are
    // cut to 63 plus the NUL.
    if (buf_ && len_ >= cap_) rewind(cap_ ? cap_ - 1 : 0);
}

void DebugText::words(const uint32_t* w, unsigned count, size_t keep) {
    if (full_ || !buf_ || keep >= cap_) return;
    append_word_array(buf_, cap_ - keep, &len_, w, count);
}
