/*
 * Turns a text list of address pairs into ranges in one left-to-right pass. The parser checks
 * separators and bounds, and the number reader moves the parser's cursor past each value. Blank
 * text gives 0, but a semicolon needs another pair after it.
 */
#include "state/trace_ranges.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {
const char* skip_ws(const char* p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}
// One unsigned C-notation number; no sign, no overflow.
bool number(const char*& p, uint32_t& v) {
    p = skip_ws(p);
    // strtoull would accept a minus sign and wrap the value, so the first character must be a
    // digit.
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long x = std::strtoull(p, &end, 0);
    if (end == p || errno == ERANGE || x > 0xFFFFFFFFull) return false;
    v = uint32_t(x);
    p = end;
    return true;
}
}  // namespace

extern "C" int psx_debug_parse_trace_ranges(const char* text, PsxAddrRange* out, int capacity) {
    if (!text || !out || capacity < 0) return -1;
    const char* p = skip_ws(text);
    if (!*p) return 0;
    int n = 0;
    for (;;) {
        uint32_t lo = 0, hi = 0;
        if (!number(p, lo)) return -1;
        p = skip_ws(p);
        if (*p != ',') return -1;
        ++p;
        if (!number(p, hi)) return -1;
        // Drops the top three bits, so 0x80010000 becomes 0x00010000. The order test below sees
        // the masked values.
        lo &= 0x1FFFFFFFu;
        hi &= 0x1FFFFFFFu;
        if (lo >= hi) return -1;
        if (n >= capacity) return -2;
        out[n++] = PsxAddrRange{lo, hi};
        p = skip_ws(p);
        if (!*p) return n;
        if (*p != ';') return -1;
        p = skip_ws(p + 1);
        if (!*p) return -1;
    }
}
