// Replacement names: the two name forms of a key, the lenient parser, the
// consistency rules and the canonical stem, plus the small text helpers the
// pack and its config.yaml reader share.
#include <cstdio>
#include <cstring>
#include <vector>

#include "render/hdtex/named_texture_pack_internal.h"

namespace {

// Caps both directions of the conversion: the parser refuses a name longer than this, extension
// included, and stem formats into a buffer of this size, where the terminating zero also needs
// room.
constexpr size_t kMaxName = 192;

// Accepts digits only, so a sign, a space or a 0x prefix fails the whole text. The largest value
// of T is the limit, and out is written only on success.
template <typename T>
bool parse_number(const std::string& text, T& out, int base) {
    if (text.empty()) return false;
    uint64_t limit = uint64_t(T(~T(0)));
    uint64_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        if (d >= base) return false;
        // Tests for overflow before multiplying, so v never wraps. For a 16-bit T in base 10,
        // after 6553 the digit 5 gives (65535 - 5) / 10 = 6553 and passes, while the digit 6 gives
        // 6552 and is refused.
        if (v > (limit - uint64_t(d)) / uint64_t(base)) return false;
        v = v * uint64_t(base) + uint64_t(d);
    }
    out = T(v);
    return true;
}

// Source widths count 16-bit words while offsets and widths count texels; this is the factor
// between them.
unsigned texels_per_word(uint8_t format) {
    return format == 0 ? 4u : format == 1 ? 2u : 1u;
}

// Writes the canonical spelling, with upper-case hashes padded to 16 digits. C16 keys leave out
// the palette hash and palette range, giving 7 dash-separated fields instead of 10, and the parser
// relies on those two counts. The caller must compare *len with size, because snprintf reports the
// full length even when it cuts the text.
bool format_key(const NamedTextureKey& k, char* buf, size_t size, int* len) {
    const char* kind = k.kind ? "texpage" : "texupload";
    const char* st = k.st ? "ST" : "";
    int n;
    if (k.format == 2)
        n = std::snprintf(buf, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kind, st, "C16",
                          (unsigned long long)k.texture_hash, unsigned(k.source_width),
                          unsigned(k.source_height), unsigned(k.offset_x), unsigned(k.offset_y),
                          unsigned(k.width), unsigned(k.height));
    else
        n = std::snprintf(buf, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kind, st,
                          k.format == 0 ? "P4" : "P8", (unsigned long long)k.texture_hash,
                          (unsigned long long)k.palette_hash, unsigned(k.source_width),
                          unsigned(k.source_height), unsigned(k.offset_x), unsigned(k.offset_y),
                          unsigned(k.width), unsigned(k.height), unsigned(k.palette_first),
                          unsigned(k.palette_last));
    *len = n;
    return n >= 0;
}

}  // namespace

bool number(const std::string& text, uint64_t& out, int base) {
    return parse_number(text, out, base);
}
bool number(const std::string& text, uint32_t& out, int base) {
    return parse_number(text, out, base);
}
bool number(const std::string& text, uint16_t& out, int base) {
    return parse_number(text, out, base);
}

// Both sides must be non-zero 16-bit decimals. The split is at the first x, so 64x256 gives 64 and
// 256, while 64x256x2 fails because 256x2 is not a number. The outputs are set together or not at
// all.
bool dimensions(const std::string& text, uint16_t& width, uint16_t& height) {
    size_t x = text.find('x');
    if (x == std::string::npos) return false;
    uint16_t w = 0, h = 0;
    if (!number(text.substr(0, x), w, 10) || !number(text.substr(x + 1), h, 10)) return false;
    if (w == 0 || h == 0) return false;
    width = w;
    height = h;
    return true;
}

std::string trim(const std::string& text) {
    const char* ws = " \t\r\n";
    size_t b = text.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    size_t e = text.find_last_not_of(ws);
    return text.substr(b, e - b + 1);
}

std::string unquote(const std::string& text) {
    std::string t = trim(text);
    // Quoted text is returned as it stands between the quotes, so inner spaces and a # survive.
    // The size test keeps a lone quote character from serving as both the opening and the closing
    // one.
    if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front())
        return t.substr(1, t.size() - 2);
    // A # starts a comment only after a space: a#b is kept whole, and a #b becomes a.
    size_t c = t.find(" #");
    if (c != std::string::npos) return trim(t.substr(0, c));
    return t;
}

// Looks at the last dot of the file name and folds ASCII case only, so the result does not depend
// on the locale.
bool image_extension(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

// The gate shared by parsing, formatting and stem, so a key that any of them accepts obeys the
// same rules.
bool valid_key(const NamedTextureKey& k) {
    if (k.kind > 1 || k.format > 2 || k.st > 1) return false;
    if (k.source_width < 1 || k.source_width > 1024 || k.source_height < 1 || k.source_height > 512)
        return false;
    if (k.width < 1 || k.height < 1) return false;
    unsigned t = texels_per_word(k.format);
    // Paletted rectangles must start and end on whole words: multiples of 4 texels for P4 and of 2
    // for P8.
    if (k.format != 2 && (k.offset_x % t != 0 || k.width % t != 0)) return false;
    // The source width is scaled from words to texels before the comparison. A P4 source 64 words
    // wide holds 256 texels, so offset 128 with width 128 just fits.
    if (uint32_t(k.offset_x) + k.width > uint32_t(k.source_width) * t) return false;
    if (uint32_t(k.offset_y) + k.height > k.source_height) return false;
    if (k.kind == 1) {
        if (k.source_height != 256 || uint32_t(k.offset_y) + k.height > 256) return false;
        // A page is 256 texels wide whatever its format, which is 64 words for P4, 128 for P8 and
        // 256 for C16.
        if (k.source_width != 256 / t || uint32_t(k.offset_x) + k.width > 256) return false;
    }
    if (k.format != 2) {
        // The palette range includes both ends, so first may equal last. P4 can reach index 15 at
        // most; for P8 the 8-bit field itself is the limit.
        if (k.palette_last < k.palette_first) return false;
        if (k.format == 0 && k.palette_last > 15) return false;
    } else if (k.palette_hash != 0 || k.palette_first != 0 || k.palette_last != 0) {
        return false;
    }
    return true;
}

// Returns an empty string for an invalid key. Equal keys give equal text, which is what lets
// add_entry detect duplicates by stem.
std::string stem(const NamedTextureKey& key) {
    if (!valid_key(key)) return {};
    char buf[kMaxName];
    int n = 0;
    if (!format_key(key, buf, sizeof buf, &n) || size_t(n) >= sizeof buf) return {};
    return std::string(buf, size_t(n));
}

int named_texture_format_name(const NamedTextureKey* key, char* buffer, size_t size) {
    if (!key || !buffer || size == 0 || !valid_key(*key)) return 0;
    int n = 0;
    if (!format_key(*key, buffer, size, &n)) return 0;
    // A buffer that is too small gives 0, yet it has already received the shortened text, so
    // callers must check the result before using it.
    return size_t(n) < size ? 1 : 0;
}

// Takes a bare file name, with or without an image extension, and writes *out only after every
// check has passed.
int named_texture_parse_name(const char* name, NamedTextureKey* out) {
    if (!name || !out) return 0;
    size_t len = std::strlen(name);
    if (len > kMaxName) return 0;
    std::string text(name, len);
    if (text.find('/') != std::string::npos || text.find('\\') != std::string::npos) return 0;
    size_t dot = text.find('.');
    if (dot != std::string::npos) {
        if (!image_extension(std::filesystem::path(text))) return 0;
        // The extension is judged at the last dot, but the name is cut at the first. Text between
        // the two is therefore ignored, and several files can parse to the same key.
        text.resize(dot);
    }
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        size_t dash = text.find('-', start);
        f.push_back(text.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    if (f.size() != 7 && f.size() != 10) return 0;
    NamedTextureKey k{};
    if (f[0] == "texupload")
        k.kind = 0;
    else if (f[0] == "texpage")
        k.kind = 1;
    else
        return 0;
    std::string fmt = f[1];
    // ST is a prefix of the format field, so STP4 sets st and leaves P4 to be matched below.
    if (fmt.size() >= 3 && fmt.compare(0, 2, "ST") == 0) {
        k.st = 1;
        fmt = fmt.substr(2);
    }
    if (fmt == "P4")
        k.format = 0;
    else if (fmt == "P8")
        k.format = 1;
    else if (fmt == "C16")
        k.format = 2;
    else
        return 0;
    // Exactly 16 digits are required, though either case is accepted; formatting the key again
    // turns them to upper case.
    if (f[2].size() != 16 || !number(f[2], k.texture_hash, 16)) return 0;
    // i is the index of the source size field: 3 for C16, and 4 when a palette hash comes before
    // it.
    size_t i = 3;
    if (k.format != 2) {
        if (f.size() != 10) return 0;
        if (f[3].size() != 16 || !number(f[3], k.palette_hash, 16)) return 0;
        i = 4;
    } else if (f.size() != 7) {
        return 0;
    }
    if (!dimensions(f[i], k.source_width, k.source_height)) return 0;
    if (!number(f[i + 1], k.offset_x, 10) || !number(f[i + 2], k.offset_y, 10)) return 0;
    if (!dimensions(f[i + 3], k.width, k.height)) return 0;
    if (k.format != 2) {
        uint32_t first = 0, last = 0;
        // The range is read into 32 bits and checked before narrowing; a direct cast would turn
        // 256 into 0.
        if (f[8].empty() || f[8][0] != 'P' || !number(f[8].substr(1), first, 10) || first > 255) return 0;
        if (!number(f[9], last, 10) || last > 255) return 0;
        k.palette_first = uint8_t(first);
        k.palette_last = uint8_t(last);
    }
    if (!valid_key(k)) return 0;
    *out = k;
    return 1;
}
