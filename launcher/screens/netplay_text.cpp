#include "launcher/screens/netplay_text.h"

#include <cstring>

namespace {

// Length of the well-formed UTF-8 character at s (n bytes left) and its code
// point; 0 for a stray, overlong, surrogate or cut sequence.
size_t decode(const unsigned char* s, size_t n, unsigned long* cp) {
    const unsigned char b = s[0];
    size_t len;
    unsigned long v, min;
    if (b < 0x80) {
        *cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2, v = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, v = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, v = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (len > n) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((s[k] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (s[k] & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return len;
}

// Copies the kept characters of src[0, n) to dst (which may be src itself:
// the output never runs ahead of the input), at most cap - 1 bytes.
size_t clean(const unsigned char* src, size_t n, char* dst, size_t cap) {
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        unsigned long cp = 0;
        const size_t len = decode(src + i, n - i, &cp);
        if (len == 0) {
            ++i;  // a broken byte goes alone; the next one may start a character
            continue;
        }
        if (!np_peer_dropped(cp)) {
            if (o + len > cap - 1) break;
            std::memmove(dst + o, src + i, len);
            o += len;
        }
        i += len;
    }
    dst[o] = 0;
    return o;
}

}  // namespace

bool np_peer_dropped(unsigned long cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000;
}

size_t np_peer_field(char* field, size_t size) {
    if (!field || size == 0) return 0;
    field[size - 1] = 0;
    const size_t n = std::strlen(field);
    return clean(reinterpret_cast<const unsigned char*>(field), n, field, size);
}

size_t np_peer_text(const char* text, char* out, size_t cap) {
    if (!out || cap == 0) return 0;
    if (!text) {
        out[0] = 0;
        return 0;
    }
    return clean(reinterpret_cast<const unsigned char*>(text), std::strlen(text), out, cap);
}
