/*
 * Finds emoji sequences in UTF-8 text and turns a single sequence into an RGBA image. The scan
 * decodes code points, looks them up in two range tables, extends each hit over the selectors,
 * skin tones or tags that follow, and links hits across joiners. Rendering tries the flag sheet
 * first for a regional-indicator pair and otherwise passes the bytes to the platform rasteriser,
 * provided a cached probe found it working. The sheet and the probe result are file-level state
 * with no lock, so calls must stay on one thread, and a sheet has to be loaded before flags can
 * come from it.
 */
#include "launcher/ui/vanto_emoji.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/launcher_platform.h"
#include "platform/emoji_raster.h"

namespace {

// Both ends are inclusive. Tables of these must stay in ascending order without overlaps, because
// in() searches them by halving.
struct Range {
    uint32_t lo, hi;
};

// Shown as emoji by themselves (skin-tone modifiers included).
constexpr Range kEmojiDefault[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Emoji only with a variation selector after them.
constexpr Range kTextDefault[] = {
    {0xA9, 0xA9},       {0xAE, 0xAE},       {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2692},   {0x2694, 0x2697},   {0x2699, 0x2699},
    {0x269B, 0x269C},   {0x26A0, 0x26A0},   {0x26A2, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CD},
    {0x26CF, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},   {0x26E9, 0x26E9},   {0x26EB, 0x26F1},
    {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},   {0x270C, 0x270D},
    {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},   {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},   {0x2763, 0x2764},
    {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},   {0x303D, 0x303D},
    {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202},
    {0x1F237, 0x1F237},
};

// U+200D links two elements into one sequence, as in family emoji.
constexpr uint32_t kJoiner = 0x200D;
constexpr uint32_t kVariation = 0xFE0F;
constexpr uint32_t kKeycap = 0x20E3;
// Sits one past the range of is_tag, so the loop over a tag run stops on it and can check for it.
constexpr uint32_t kCancelTag = 0xE007F;

// Binary search over the half-open span [lo, hi) of table indexes; a gap between two ranges ends
// with lo equal to hi.
template <size_t N>
bool in(const Range (&table)[N], uint32_t cp) {
    size_t lo = 0, hi = N;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (cp < table[mid].lo)
            hi = mid;
        else if (cp > table[mid].hi)
            lo = mid + 1;
        else
            return true;
    }
    return false;
}

// Below the first code point of either class table only keycap bases start an element.
constexpr uint32_t kFirstClassed = kTextDefault[0].lo < kEmojiDefault[0].lo ? kTextDefault[0].lo : kEmojiDefault[0].lo;

// The five skin tones also fall inside a range of kEmojiDefault, so one standing alone is still an
// element.
bool is_modifier(uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
// The 26 regional indicators run in alphabetical order, which lets vanto_emoji_flags_code turn
// them into letters by subtraction.
bool is_indicator(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
bool is_tag(uint32_t cp) { return cp >= 0xE0020 && cp <= 0xE007E; }
bool is_keycap_base(uint32_t cp) { return cp == '#' || cp == '*' || (cp >= '0' && cp <= '9'); }

// One code point at i; *len 0 at the end, else the bytes it takes (1 for a
// malformed byte, which decodes as U+FFFD).
uint32_t decode(const unsigned char* s, size_t n, size_t i, size_t* len) {
    // Callers must test the length, not the value: a NUL byte in the text also decodes as 0 but
    // has length 1.
    if (i >= n) {
        *len = 0;
        return 0;
    }
    const unsigned char b = s[i];
    size_t need = 0;
    uint32_t cp = 0;
    if (b < 0x80) {
        *len = 1;
        return b;
    } else if ((b & 0xE0) == 0xC0) {
        need = 1;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        need = 2;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        need = 3;
        cp = b & 0x07;
    } else {
        *len = 1;
        return 0xFFFD;
    }
    // i + need is the index of the last byte wanted. A three-byte lead at 5 in a text of 7 bytes
    // needs index 7, so it is cut off and counts as malformed.
    if (i + need >= n) {
        *len = 1;
        return 0xFFFD;
    }
    for (size_t k = 1; k <= need; ++k) {
        // Only the lead byte is consumed on a bad continuation, so the byte that broke the
        // sequence is decoded afresh and a valid character there is not lost.
        if ((s[i + k] & 0xC0) != 0x80) {
            *len = 1;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: F0 9F 98 80 goes 0, 0x1F, 0x7D8, 0x1F600.
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    *len = need + 1;
    return cp;
}

// The bytes of one element starting at i, or 0.
size_t scan_element(const unsigned char* s, size_t n, size_t i) {
    size_t l0 = 0;
    const uint32_t cp = decode(s, n, i, &l0);
    if (!l0) return 0;
    if (cp < kFirstClassed && !is_keycap_base(cp)) return 0;  // most text: no table to search
    size_t at = i + l0, l = 0;
    // A digit, # or * counts only when the keycap mark follows, with or without the selector;
    // otherwise plain numbers would turn into emoji. "1", U+FE0F, U+20E3 takes 1 + 3 + 3 = 7
    // bytes.
    if (is_keycap_base(cp)) {
        uint32_t next = decode(s, n, at, &l);
        if (l && next == kVariation) {
            at += l;
            next = decode(s, n, at, &l);
        }
        return l && next == kKeycap ? at + l - i : 0;
    }
    // Indicators pair up from the left, so three in a row give one 8-byte element and then a
    // single one of 4 bytes.
    if (is_indicator(cp)) {
        const uint32_t next = decode(s, n, at, &l);
        return l && is_indicator(next) ? at + l - i : at - i;
    }
    // From here on, at is the end of the accepted bytes, while next and l describe a code point
    // looked at but not yet taken. Each optional part moves at only once it has matched.
    if (in(kEmojiDefault, cp)) {
        uint32_t next = decode(s, n, at, &l);
        if (l && next == kVariation) {
            at += l;
            next = decode(s, n, at, &l);
        }
        // A modifier does not take another modifier, so two in a row stay two elements.
        if (l && !is_modifier(cp) && is_modifier(next)) {
            at += l;
            next = decode(s, n, at, &l);
        }
        // The run is measured with t, leaving at alone until the cancel tag is seen. A black flag
        // with five tags and the cancel tag takes 4 + 20 + 4 = 28 bytes.
        if (l && is_tag(next)) {
            size_t t = at;
            while (l && is_tag(next)) {
                t += l;
                next = decode(s, n, t, &l);
            }
            if (l && next == kCancelTag) at = t + l;  // a run that ends otherwise is not taken
        }
        return at - i;
    }
    // U+2764 alone returns 0 and stays text; with U+FE0F after it the element is 6 bytes. A skin
    // tone is accepted only after the selector.
    if (in(kTextDefault, cp)) {
        uint32_t next = decode(s, n, at, &l);
        if (!l || next != kVariation) return 0;
        at += l;
        next = decode(s, n, at, &l);
        if (l && is_modifier(next)) at += l;
        return at - i;
    }
    return 0;
}

// The flag sheet.
struct FlagSheet {
    std::vector<uint8_t> rgba;
    int32_t width = 0, height = 0, cell_w = 0, cell_h = 0;
    // Indexed [first letter][second letter]; 1 when at least one pixel of the cell has non-zero
    // alpha.
    uint8_t present[26][26] = {};
    bool loaded = false;
};
FlagSheet s_sheet;

int s_probe = -1;  // -1 not yet, 0 no back end, 1 works

// Takes either case, so 'f' and 'F' both give 5. On failure *out is left untouched.
bool letter_index(char c, int* out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return false;
    *out = c - 'A';
    return true;
}

// Does not free. An image that still owns pixels must go through vanto_emoji_free before it is
// rendered into again, or its buffer is lost.
void clear(VantoEmojiImage* out) {
    out->width = 0;
    out->height = 0;
    out->pixels = nullptr;
}

}  // namespace

extern "C" {

// To walk all sequences, pass the last offset plus length as the next start. A start at or past
// the end returns 0.
int32_t vanto_emoji_scan(const char* text, size_t length, size_t start, size_t* out_offset, size_t* out_length) {
    if (!text || !out_offset || !out_length) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = start;
    while (i < length) {
        if (s[i] < 0x80 && !is_keycap_base(s[i])) {  // plain ASCII, the common case
            ++i;
            continue;
        }
        size_t len = scan_element(s, length, i);
        if (len) {
            size_t end = i + len;
            // A joiner is taken only together with a complete element after it, so a trailing one
            // stays outside the sequence. Two 4-byte emoji around a joiner give 4 + 3 + 4 = 11
            // bytes.
            for (;;) {
                size_t jl = 0;
                if (decode(s, length, end, &jl) != kJoiner || !jl) break;
                const size_t more = scan_element(s, length, end + jl);
                if (!more) break;
                end += jl + more;
            }
            *out_offset = i;
            *out_length = end - i;
            return 1;
        }
        // Steps over the whole character, so its continuation bytes are not tried as starts; the
        // fallback of 1 guarantees progress.
        size_t step = 0;
        decode(s, length, i, &step);
        i += step ? step : 1;
    }
    return 0;
}

// Clearing after the free makes a second call on the same image harmless.
void vanto_emoji_free(VantoEmojiImage* image) {
    if (!image) return;
    std::free(image->pixels);
    clear(image);
}

int32_t vanto_emoji_render_freetype(const char* sequence, size_t length, int32_t pixel_size, VantoEmojiImage* out) {
    if (!out) return 0;
    clear(out);
    if (!sequence || !length || pixel_size <= 0) return 0;
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    if (!platform::emoji_raster_render(sequence, length, pixel_size, &w, &h, &rgba)) return 0;
    // The pixels move from the vector to malloc memory because vanto_emoji_free releases them with
    // std::free. The fields of out are set last, so a failure leaves it cleared.
    auto* px = static_cast<uint8_t*>(std::malloc(rgba.size()));
    if (!px) return 0;
    std::memcpy(px, rgba.data(), rgba.size());
    out->width = w;
    out->height = h;
    out->pixels = px;
    return 1;
}

const char* vanto_emoji_freetype_name(void) { return platform::emoji_raster_backend(); }

// Renders U+1F600 at 16 pixels and remembers either outcome, so a failed probe is not repeated
// until the test reset. It calls the FreeType function directly, since vanto_emoji_render would
// call back here.
int32_t vanto_emoji_backend_available(void) {
    if (s_probe < 0) {
        VantoEmojiImage probe{};
        s_probe = vanto_emoji_render_freetype("\xF0\x9F\x98\x80", 4, 16, &probe) ? 1 : 0;
        vanto_emoji_free(&probe);
    }
    return s_probe;
}

const char* vanto_emoji_backend_name(void) { return vanto_emoji_backend_available() ? "freetype" : "none"; }

int32_t vanto_emoji_render(const char* sequence, size_t length, int32_t pixel_size, VantoEmojiImage* out) {
    if (!out) return 0;
    clear(out);
    if (!sequence || !length || pixel_size <= 0) return 0;
    char a = 0, b = 0;
    // The sheet comes before the probe, so flags work even without a colour font. A pair missing
    // from the sheet falls through to the font, but a failed sheet render returns 0 without trying
    // it.
    if (vanto_emoji_flags_code(sequence, length, &a, &b) && vanto_emoji_flags_has(a, b))
        return vanto_emoji_flags_render(a, b, pixel_size, out);
    if (!vanto_emoji_backend_available()) return 0;
    return vanto_emoji_render_freetype(sequence, length, pixel_size, out);
}

int32_t vanto_emoji_flags_load(const char* png_path) {
    if (!png_path || !*png_path) return 0;
    int w = 0, h = 0;
    unsigned char* px = launcher_image_load_rgba(png_path, &w, &h);
    if (!px) return 0;
    // Cells must have whole, non-zero sizes: 2080 x 1560 gives cells of 80 x 60. The current sheet
    // is untouched up to this point, so a rejected file leaves it in use.
    if (w < 26 || h < 26 || w % 26 || h % 26) {
        launcher_image_free(px);
        return 0;
    }
    FlagSheet& sh = s_sheet;
    sh.rgba.assign(px, px + size_t(w) * size_t(h) * 4);
    launcher_image_free(px);
    sh.width = w;
    sh.height = h;
    sh.cell_w = w / 26;
    sh.cell_h = h / 26;
    // A reload reuses the same object, so marks from the previous sheet have to go first.
    std::memset(sh.present, 0, sizeof sh.present);
    // With 80 x 60 cells, an opaque pixel at x 170, y 65 marks row 1, column 2, the pair BC.
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = &sh.rgba[size_t(y) * size_t(w) * 4];
        for (int x = 0; x < w; ++x)
            if (row[size_t(x) * 4 + 3]) sh.present[y / sh.cell_h][x / sh.cell_w] = 1;
    }
    sh.loaded = true;
    return 1;
}

int32_t vanto_emoji_flags_available(void) { return s_sheet.loaded ? 1 : 0; }

int32_t vanto_emoji_flags_has(char first, char second) {
    int r = 0, c = 0;
    if (!s_sheet.loaded || !letter_index(first, &r) || !letter_index(second, &c)) return 0;
    return s_sheet.present[r][c];
}

int32_t vanto_emoji_flags_code(const char* sequence, size_t length, char* first, char* second) {
    if (!sequence || length != 8) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(sequence);
    size_t l1 = 0, l2 = 0;
    const uint32_t a = decode(s, 8, 0, &l1);
    if (l1 != 4 || !is_indicator(a)) return 0;
    const uint32_t b = decode(s, 8, 4, &l2);
    if (l2 != 4 || !is_indicator(b)) return 0;
    // U+1F1EB lies 5 above U+1F1E6 and gives 'F'.
    if (first) *first = char('A' + (a - 0x1F1E6));
    if (second) *second = char('A' + (b - 0x1F1E6));
    return 1;
}

// Scales a cell to pixel_size rows by averaging the source pixels each output pixel covers. The
// caller owns the resulting buffer.
int32_t vanto_emoji_flags_render(char first, char second, int32_t pixel_size, VantoEmojiImage* out) {
    if (!out) return 0;
    clear(out);
    int r = 0, c = 0;
    if (!letter_index(first, &r) || !letter_index(second, &c) || !s_sheet.loaded || !s_sheet.present[r][c] ||
        pixel_size <= 0)
        return 0;
    const FlagSheet& sh = s_sheet;
    const int p = pixel_size;
    // The width keeps the cell's proportions, rounded to nearest: an 80 x 60 cell at 32 rows gives
    // 43 columns.
    const int n = int(double(sh.cell_w) * p / sh.cell_h + 0.5);
    // The cap of 4096 on each side bounds the buffer at 64 MiB.
    if (n <= 0 || p > 4096 || n > 4096) return 0;
    auto* px = static_cast<uint8_t*>(std::malloc(size_t(n) * size_t(p) * 4));
    if (!px) return 0;
    const int x0 = c * sh.cell_w, y0 = r * sh.cell_h;
    for (int y = 0; y < p; ++y) {
        // Source rows [sy0, sy1) feed output row y: with 60 rows scaled to 32, row 1 reads rows 1
        // and 2.
        const int sy0 = int(int64_t(y) * sh.cell_h / p);
        int sy1 = int(int64_t(y + 1) * sh.cell_h / p);
        // When enlarging, the span can come out empty (60 rows to 120, row 0 gives 0 to 0), so at
        // least one source row is used.
        if (sy1 < sy0 + 1) sy1 = sy0 + 1;
        if (sy1 > sh.cell_h) sy1 = sh.cell_h;
        for (int x = 0; x < n; ++x) {
            const int sx0 = int(int64_t(x) * sh.cell_w / n);
            int sx1 = int(int64_t(x + 1) * sh.cell_w / n);
            if (sx1 < sx0 + 1) sx1 = sx0 + 1;
            if (sx1 > sh.cell_w) sx1 = sh.cell_w;
            double sum[3] = {0, 0, 0}, wsum = 0;
            int count = 0;
            for (int sy = sy0; sy < sy1; ++sy)
                for (int sx = sx0; sx < sx1; ++sx) {
                    const uint8_t* s = &sh.rgba[(size_t(y0 + sy) * size_t(sh.width) + size_t(x0 + sx)) * 4];
                    // Colours are weighted by alpha, so the hidden colour of transparent pixels
                    // does not tint the edges.
                    const double w = s[3] / 255.0;
                    for (int k = 0; k < 3; ++k) sum[k] += s[k] * w;
                    wsum += w;
                    ++count;
                }
            uint8_t* d = px + (size_t(y) * size_t(n) + size_t(x)) * 4;
            // A fully transparent area has no weight to divide by and becomes transparent black.
            if (!count || wsum <= 0) {
                std::memset(d, 0, 4);
                continue;
            }
            for (int k = 0; k < 3; ++k) d[k] = uint8_t(sum[k] / wsum + 0.5);
            // Alpha averages over all covered pixels, colour only over the weight: one opaque red
            // and one clear pixel give full red at alpha 128.
            d[3] = uint8_t(wsum / count * 255.0 + 0.5);
        }
    }
    out->width = n;
    out->height = p;
    out->pixels = px;
    return 1;
}
}

// Images already handed out stay valid, because each owns a buffer separate from the sheet.
void vanto_emoji_reset_for_tests() {
    s_probe = -1;
    s_sheet = FlagSheet{};
    platform::emoji_raster_reset_for_tests();
}
