// Software renderer of the in-game menu: draws the dimmed backdrop, the
// panel, the header, the scrolled entry list, the footer help, the status
// line and the toast box into a caller's 0xAARRGGBB buffer with filled and
// blended rectangles, outlines and a built-in 5 x 7 font.
//
// Design notes:
// - Every primitive clips to the buffer and skips non-positive sizes: a
//   buffer narrower than 12 scale units gives a negative panel width, and
//   layout positions are computed in 64 bits so no size can wrap.
// - Pixels are reached through byte rows and memcpy: the stride is any byte
//   count of at least 4 x width.
// - Nothing is allocated while drawing; host texts are only ever drawn as
//   data, glyph by glyph.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/ui/vanto_runtime_ui_internal.h"
#include "vanto_runtime_ui.h"

namespace {

// The render entry at the end turns the menu state into layout positions, all multiples of one
// scale s taken from the buffer height, and hands them to small primitives. Text and outlines are
// built from fill, which clips to the Canvas and passes translucent spans to blend_row. Colours
// come from two tables that share one index, which colour_set finds from the system id. Drawing
// goes back to front, so later parts cover earlier ones and the toast comes last. It also changes
// the state: the status line's remaining frames are counted down here.
struct Canvas {
    uint8_t* base;
    int64_t stride;  // bytes
    int64_t w, h;
};

// One row of kPalettes, as 0xRRGGBB without alpha; fill sets the alpha byte itself. Row order must
// match kToastColours and the numbers returned by colour_set, because one index serves both
// tables.
struct Palette {
    uint32_t panel, accent, divider, selection, text, dim;
};

constexpr Palette kPalettes[] = {
    {0x131A28, 0x9A5CFF, 0x2B3550, 0x242F46, 0xEBEDF6, 0x8690A8},  // default
    {0x121725, 0x2D7CFF, 0x283147, 0x202C45, 0xE8EBF5, 0x7D89A2},  // PS
    {0x17152A, 0x766CF0, 0x342F52, 0x292545, 0xEBEAF4, 0x8582A4},  // GBA
    {0x1A121D, 0x9A5CFF, 0x3B2943, 0x2D1F34, 0xEEEAF0, 0x97899E},  // GBC
    {0x141A0F, 0x9A5CFF, 0x2D381F, 0x232C18, 0xE9ECDF, 0x8A9279},  // GB
    {0x111725, 0x16A1E6, 0x25344B, 0x1F2C43, 0xE9ECF5, 0x7E8AA3},  // GE
    {0x13151A, 0x5392EC, 0x343B44, 0x212A30, 0xEBEFF4, 0x8E97A2},  // NDS
    {0x181A1D, 0x3473DF, 0x34363B, 0x2C2E34, 0xECEDF0, 0x898E97},  // N64
    {0x181B1E, 0xE43127, 0x33373C, 0x2C2F36, 0xEBEBED, 0x898E95},  // NES
};

// Channels are fractions from 0 to 1, which rgb_of turns into the 0xRRGGBB form that fill takes.
struct ToastColours {
    float panel[3], accent[3], text[3];
};

constexpr ToastColours kToastColours[] = {
    {{0.078f, 0.102f, 0.157f}, {0.604f, 0.361f, 1.0f}, {0.925f, 0.933f, 0.965f}},
    {{0.071f, 0.094f, 0.149f}, {0.18f, 0.49f, 1.0f}, {0.91f, 0.925f, 0.961f}},
    {{0.094f, 0.086f, 0.165f}, {0.463f, 0.427f, 0.945f}, {0.922f, 0.918f, 0.957f}},
    {{0.102f, 0.071f, 0.114f}, {0.604f, 0.361f, 1.0f}, {0.937f, 0.918f, 0.945f}},
    {{0.082f, 0.102f, 0.059f}, {0.604f, 0.361f, 1.0f}, {0.914f, 0.929f, 0.878f}},
    {{0.067f, 0.094f, 0.149f}, {0.09f, 0.635f, 0.902f}, {0.914f, 0.929f, 0.961f}},
    {{0.075f, 0.086f, 0.102f}, {0.329f, 0.573f, 0.929f}, {0.925f, 0.941f, 0.957f}},
    {{0.098f, 0.102f, 0.114f}, {0.204f, 0.451f, 0.878f}, {0.929f, 0.933f, 0.945f}},
    {{0.098f, 0.106f, 0.118f}, {0.898f, 0.196f, 0.153f}, {0.925f, 0.925f, 0.933f}},
};

// Glyphs of the bytes 0x20..0x5F: row r in bits 5r..5r+4, bit 4 leftmost.
constexpr uint64_t kGlyphs[64] = {
    0,           0x100421084, 0x100420A2E, 0x15F52BEA,  0x100420A2E, 0x460821051, 0x100420A2E, 0x884,
    0x88842082,  0x208210888, 0x100420A2E, 0x84F9080,   0x10C600000, 0xF8000,     0x18C000000, 0x410820841,
    0x3A39ACE2E, 0x388421184, 0x7D041062E, 0x78217043E, 0x85F928C2,  0x7821F421F, 0x3A31F420E, 0x21082083F,
    0x3A317462E, 0x38217C62E, 0x8401080,   0x100420A2E, 0x88882082,  0x1F07C00,   0x208208888, 0x10041062E,
    0x100420A2E, 0x4631FC62E, 0x7A31F463E, 0x3A308422E, 0x7A318C63E, 0x7E10F421F, 0x4210F421F, 0x3E31BC22E,
    0x4631FC631, 0x38842108E, 0x325210847, 0x4654C5251, 0x7E1084210, 0x4631AD771, 0x46319D731, 0x3A318C62E,
    0x4210F463E, 0x36558C62E, 0x4654F463E, 0x78217420F, 0x10842109F, 0x3A318C631, 0x11518C631, 0x2AB5AC631,
    0x462A22A31, 0x108422A31, 0x7E082083F, 0x39084210E, 0x100420A2E, 0x38421084E, 0x100420A2E, 0x7C0000000,
};
// The same value fills the table slots of '$', '&', '@' and some others, so they look just like
// bytes outside the table.
constexpr uint64_t kSubstitute = 0x100420A2E;

// Lower case is folded first, so 'a' takes the entry of 'A' at 0x41 - 0x20 = 33. The range check
// keeps the index within the 64 entries.
uint64_t glyph_of(uint8_t b) {
    if (b >= 'a' && b <= 'z') b = uint8_t(b - 'a' + 'A');
    if (b >= 0x20 && b <= 0x5F) return kGlyphs[b - 0x20];
    return kSubstitute;
}

int upper(char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// Gives an index from 0 to 8, valid in both colour tables. At most three characters are compared,
// ignoring case: "gba" gives 2, "GB" alone gives 4 because its third character is the terminator.
// The check for two non-empty characters comes first, so reading id[2] stays inside the string.
// Null, short or unknown ids get 0.
int colour_set(const char* id) {
    if (!id || !id[0] || !id[1]) return 0;
    const int a = upper(id[0]), b = upper(id[1]), c = upper(id[2]);
    if (a == 'P' && b == 'S') return 1;
    if (a == 'G' && b == 'B') return c == 'A' ? 2 : (c == 'C' ? 3 : 4);
    if (a == 'G' && b == 'E') return 5;
    if (a == 'N' && b == 'D' && c == 'S') return 6;
    if (a == 'N' && id[1] == '6' && id[2] == '4') return 7;
    if (a == 'N' && b == 'E' && c == 'S') return 8;
    return 0;
}

// The cast truncates: 0.604 * 255 = 154.02 becomes 154, or 0x9A. Channels must lie within 0..1, or
// a value would spill into its neighbour's bits.
uint32_t rgb_of(const float* c) {
    return uint32_t(int(c[0] * 255)) << 16 | uint32_t(int(c[1] * 255)) << 8 | uint32_t(int(c[2] * 255));
}

// The negated test also sends NaN to 0. Both limits are tested before the cast, since converting a
// double that does not fit an int is undefined.
int clamp_alpha(double a) {
    if (!(a > 0.0)) return 0;
    return a >= 255.0 ? 255 : int(a);
}

using u8x16 = uint8_t __attribute__((vector_size(16)));
using u16x16 = uint16_t __attribute__((vector_size(32)));

// x / 255 for x up to 255 * 255, exact.
inline uint32_t div255(uint32_t x) { return (x + 1 + (x >> 8)) >> 8; }

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KARVO_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KARVO_WIDE_CLONES
#endif

// Four pixels per step; on x86-64 an AVX2 clone is picked at load time.
KARVO_WIDE_CLONES void blend_row(uint8_t* p, int64_t n, uint32_t rgb, int alpha) {
    // alpha must be 0..255 here: fill takes larger values on its opaque path and raises negative
    // ones to 0. The weights then add up to 255, so a sum is at most 255 * 255 = 65025 and fits a
    // 16-bit lane.
    const uint16_t inv = uint16_t(255 - alpha);
    const uint16_t cb = uint16_t((rgb & 0xFF) * alpha), cg = uint16_t(((rgb >> 8) & 0xFF) * alpha),
                   cr = uint16_t(((rgb >> 16) & 0xFF) * alpha);
    int64_t x = 0;
    if (n >= 4) {
        u16x16 add, mul;
        for (int i = 0; i < 16; i += 4) {
            // Lanes follow the bytes of a little-endian 0xAARRGGBB pixel: blue, green, red, alpha.
            add[i] = cb, add[i + 1] = cg, add[i + 2] = cr, add[i + 3] = 0;
            mul[i] = mul[i + 1] = mul[i + 2] = mul[i + 3] = inv;
        }
        u8x16 opaque = {};
        for (int i = 3; i < 16; i += 4) opaque[i] = 0xFF;
        for (; x + 4 <= n; x += 4) {
            u8x16 v;
            std::memcpy(&v, p + x * 4, 16);
            // Colour 100 at alpha 128 over 200 gives 200 * 127 + 100 * 128 = 38200, and the next
            // line makes that (38200 + 1 + 149) >> 8 = 149. The rounding terms do not overflow 16
            // bits either, as the largest sum is 65280.
            u16x16 w = __builtin_convertvector(v, u16x16) * mul + add;
            w = (w + 1 + (w >> 8)) >> 8;
            const u8x16 r = __builtin_convertvector(w, u8x16) | opaque;
            std::memcpy(p + x * 4, &r, 16);
        }
    }
    // Handles the last one to three pixels, or a whole row shorter than four. The arithmetic is
    // the same as in the vector loop, so no seam shows where the two meet.
    for (; x < n; ++x) {
        uint8_t* q = p + x * 4;
        q[0] = uint8_t(div255(cb + inv * q[0]));
        q[1] = uint8_t(div255(cg + inv * q[1]));
        q[2] = uint8_t(div255(cr + inv * q[2]));
        q[3] = 0xFF;
    }
}

void fill(const Canvas& c, int64_t x, int64_t y, int64_t w, int64_t h, uint32_t rgb, int alpha) {
    if (w <= 0 || h <= 0) return;
    // The rectangle is cut to the buffer before any pointer is formed. With x = -3 and w = 10 the
    // span is 0..7; a rectangle wholly outside ends with x0 >= x1 or y0 >= y1 and draws nothing.
    const int64_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    const int64_t x1 = x + w > c.w ? c.w : x + w, y1 = y + h > c.h ? c.h : y + h;
    if (x0 >= x1 || y0 >= y1) return;
    const int64_t n = x1 - x0;
    if (alpha >= 255) {
        const uint32_t v = 0xFF000000u | rgb;
        for (int64_t yy = y0; yy < y1; ++yy) {
            uint8_t* p = c.base + c.stride * yy + x0 * 4;
            for (int64_t i = 0; i < n; ++i) std::memcpy(p + i * 4, &v, 4);
        }
        return;
    }
    if (alpha < 0) alpha = 0;
    for (int64_t yy = y0; yy < y1; ++yy) blend_row(c.base + c.stride * yy + x0 * 4, n, rgb, alpha);
}

// The four strips overlap at the corners. That does not show because they are opaque; with a lower
// alpha the corners would be blended twice.
void outline(const Canvas& c, int64_t x, int64_t y, int64_t w, int64_t h, int64_t t, uint32_t rgb) {
    if (w <= 0 || h <= 0 || t <= 0) return;
    fill(c, x, y, w, t, rgb, 255);
    fill(c, x, y + h - t, w, t, rgb, 255);
    fill(c, x, y, t, h, rgb, 255);
    fill(c, x + w - t, y, t, h, rgb, 255);
}

// Must count the same bytes that text draws, or right-aligned columns would shift: bytes from 0x80
// up take no space in either. A character is 6 * s wide, 5 for the glyph and 1 for the gap, and
// the last gap is counted too.
int64_t text_width(const char* t, size_t len, int64_t s) {
    int64_t n = 0;
    for (size_t i = 0; i < len; ++i)
        if (uint8_t(t[i]) < 0x80) ++n;
    return n * 6 * s;
}

int64_t text_width(const char* t, int64_t s) { return t ? text_width(t, std::strlen(t), s) : 0; }

void text(const Canvas& c, int64_t x, int64_t y, int64_t s, uint32_t rgb, const char* t, size_t len, int64_t bound) {
    for (size_t i = 0; i < len; ++i) {
        const uint8_t b = uint8_t(t[i]);
        if (b >= 0x80) continue;
        // A glyph is drawn whole or not at all: with s = 2 and x = 100, bound must be at least
        // 110. Since x only grows, nothing after the first misfit could fit.
        if (x + 5 * s > bound) return;
        const uint64_t g = glyph_of(b);
        for (int r = 0; r < 7; ++r)
            for (int col = 0; col < 5; ++col)
                if ((g >> (5 * r + 4 - col)) & 1) fill(c, x + col * s, y + r * s, s, s, rgb, 255);
        x += 6 * s;
    }
}

void text(const Canvas& c, int64_t x, int64_t y, int64_t s, uint32_t rgb, const char* t, int64_t bound) {
    if (t) text(c, x, y, s, rgb, t, std::strlen(t), bound);
}

// Value column of an item row.
void value_text(const VantoRuntimeUi* ui, const VantoRuntimeUiItem* it, char* out, size_t cap) {
    if (it->kind == VANTO_RUNTIME_UI_ACTION) {
        std::snprintf(out, cap, "%s", ">");
        return;
    }
    int v = 0;
    if (!vanto_runtime_ui_current_value(ui, it, &v)) {
        std::snprintf(out, cap, "%s", "?");
        return;
    }
    if (it->kind == VANTO_RUNTIME_UI_TOGGLE) {
        std::snprintf(out, cap, "%s", v ? "On" : "Off");
        return;
    }
    if (it->kind == VANTO_RUNTIME_UI_CHOICE && it->options) {
        const char* label = nullptr;
        bool found = false;
        if (it->option_values) {
            // The first match wins if a value is listed twice.
            for (uint64_t i = 0; i < it->option_count && !found; ++i)
                if (it->option_values[i] == v) label = it->options[i], found = true;
        } else {
            // Without a value list, options are numbered from min: min 10 and value 12 pick
            // options[2]. The sign is tested before the unsigned compare, so a value below min
            // cannot turn into a huge index.
            const int64_t at = int64_t(v) - it->min;
            if (at >= 0 && uint64_t(at) < it->option_count) label = it->options[at], found = true;
        }
        std::snprintf(out, cap, "%s", found ? (label ? label : "") : "?");
        return;
    }
    std::snprintf(out, cap, "%d", v);
}

void draw_toast(const VantoRuntimeUi* ui, const Canvas& c, int64_t s) {
    struct Line {
        const char* p;
        size_t n;
    } lines[8];
    int k = 0;
    // strnlen stops at the array size, so text that fills the whole array needs no terminator.
    const size_t tlen = strnlen(ui->toast_title, sizeof ui->toast_title);
    const bool titled = tlen > 0;
    if (titled) lines[k++] = {ui->toast_title, tlen};
    const char* body = ui->toast_body;
    const size_t blen = strnlen(body, sizeof ui->toast_body);
    size_t pos = 0;
    // Splits the body at newlines until the eight slots, title included, are used up; further
    // lines are dropped. "a\n\nb" keeps its empty middle line, while a newline at the very end
    // adds none.
    while (blen > 0 && k < 8) {
        const void* nl = std::memchr(body + pos, '\n', blen - pos);
        const size_t end = nl ? size_t(static_cast<const char*>(nl) - body) : blen;
        lines[k++] = {body + pos, end - pos};
        if (!nl) break;
        pos = end + 1;
        if (pos >= blen) break;
    }
    if (k == 0) return;
    const ToastColours& tc = kToastColours[colour_set(ui->desc.system_id)];
    const uint32_t panel = rgb_of(tc.panel), accent = rgb_of(tc.accent), fg = rgb_of(tc.text);
    int64_t widest = 0;
    for (int i = 0; i < k; ++i) {
        const int64_t w = text_width(lines[i].p, lines[i].n, s);
        if (w > widest) widest = w;
    }
    // The text has 4 * s of padding on each side. When the buffer is too narrow the box shrinks
    // and the bound below cuts the lines.
    int64_t bw = widest + 8 * s;
    if (bw > c.w - 2 * s) bw = c.w - 2 * s;
    const int64_t bh = 9 * s * k + 6 * s;
    const int64_t bx = (c.w - bw) / 2, by = 4 * s;
    fill(c, bx, by, bw, bh, panel, clamp_alpha(230.0 * ui->panel_opacity));
    outline(c, bx, by, bw, bh, s == 1 ? 1 : s / 2, accent);
    const int64_t bound = bx + bw - 4 * s;
    for (int i = 0; i < k; ++i) {
        // Lines are 9 * s apart, at 8, 17, 26 and so on times s, which matches the 9 * s per line
        // in bh. Without a title, body text starts in the first slot and keeps the text colour.
        const int64_t y = i == 0 ? 8 * s : 17 * s + 9 * s * (i - 1);
        const uint32_t col = (i == 0 && titled) ? accent : fg;
        text(c, bx + 4 * s, y, s, col, lines[i].p, lines[i].n, bound);
    }
}

constexpr const char* kHelpDefault = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
constexpr const char* kHelpFolder = "ENTER OPEN  ESC BACK";

}  // namespace

extern "C" void vanto_runtime_ui_render_argb8888(VantoRuntimeUi* ui, uint32_t* pixels, int width, int height,
                                                 int stride) {
    // The width is widened before multiplying, so the smallest stride cannot overflow an int. A
    // negative stride is refused too.
    if (!ui || !pixels || width <= 0 || height <= 0 || int64_t(stride) < int64_t(width) * 4) return;
    const Canvas c{reinterpret_cast<uint8_t*>(pixels), stride, width, height};
    // Whole steps keep the font pixels square: 448 rows give 2, 1080 give 4, and buffers under 224
    // rows still get 1.
    const int64_t s = height >= 224 ? height / 224 : 1;
    // While the menu is closed nothing but a toast touches the pixels, and the status countdown
    // stands still.
    if (!ui->open) {
        if (vanto_runtime_ui_toast_visible(ui)) draw_toast(ui, c, s);
        return;
    }
    const Palette& pal = kPalettes[colour_set(ui->desc.system_id)];

    fill(c, 0, 0, c.w, c.h, 0x000000, clamp_alpha(std::fmin(255.0, 130.0 * double(ui->backdrop_dim) / 0.5882353)));

    const int64_t pw = std::min<int64_t>(244 * s, c.w - 12 * s);
    const int64_t px = (c.w - pw) / 2, top = 6 * s, ph = c.h - 12 * s;
    fill(c, px, top, pw, ph, pal.panel, clamp_alpha(238.0 * double(ui->panel_opacity)));
    outline(c, px, top, pw, ph, s, pal.accent);
    const int64_t left = px + 8 * s, right = px + pw - 8 * s;

    const char* title = ui->desc.title ? ui->desc.title : "Settings";
    text(c, left, 14 * s, s, pal.accent, title, right);
    char page[256];
    const char* second = ui->desc.subtitle ? ui->desc.subtitle : "";
    if (ui->in_section && ui->folder[0]) {
        vanto_runtime_ui_page_title(ui, page, sizeof page);
        second = page;
    }
    int64_t shift = 0;
    if (second[0]) {
        const int64_t sw = text_width(second, s);
        // Both header texts share a line if they fit with a 4 * s gap. At s = 1 and pw = 244 there
        // are 228 columns: 20 and 18 characters need 120 + 4 + 108 = 232, so the second text drops
        // by 10, and the divider and list move with it.
        if (text_width(title, s) + 4 * s + sw > pw - 16 * s) shift = 10 * s;
        text(c, std::max(left, right - sw), 14 * s + shift, s, pal.dim, second, right);
    }
    fill(c, left, 30 * s + shift, pw - 16 * s, s, pal.divider, 255);

    const int64_t list_top = 38 * s + shift;
    // A height of 224 without shift gives (224 - 34 - 38) / 15 = 10 rows. At least one row is
    // kept, so the selected entry is still drawn in a very low buffer.
    const int64_t rows = std::max<int64_t>(1, (c.h - 34 * s - list_top) / (15 * s));
    const bool on_sections = !ui->in_section;
    const uint64_t count = on_sections ? ui->section_count : vanto_runtime_ui_page_entry_count(ui);
    const uint64_t sel = on_sections ? ui->section : ui->cursor;
    // No scroll position is stored: the list moves just far enough to put the selection on the
    // last row. With 10 rows and sel = 12, first is 3.
    const uint64_t first = sel < uint64_t(rows) ? 0 : sel - uint64_t(rows) + 1;
    for (int64_t r = 0; r < rows; ++r) {
        const uint64_t idx = first + uint64_t(r);
        if (idx >= count) break;
        const int64_t y = list_top + 15 * s * r;
        const bool selected = idx == sel;
        if (selected) fill(c, px + 4 * s, y - 3 * s, pw - 8 * s, 15 * s, pal.selection, 255);
        const char* name = nullptr;
        size_t name_len = 0;
        const VantoRuntimeUiItem* item = nullptr;
        if (on_sections) {
            name = ui->sections[idx];
            name_len = std::strlen(name);
        } else {
            vanto_ui::PageEntry e;
            if (!vanto_ui::page_entry_at(ui, idx, &e)) break;
            item = e.item;
            name = e.folder;
            name_len = e.folder_len;
        }
        if (!item) {
            // Folder names have no terminator, so the length must go along. The bound leaves room
            // for the arrow at the right edge.
            text(c, left, y, s, selected ? pal.text : pal.dim, name, name_len, right - 12 * s);
            text(c, right - 5 * s, y, s, selected ? pal.accent : pal.dim, ">", 1, right);
            continue;
        }
        char value[128];
        value_text(ui, item, value, sizeof value);
        // The value is placed first, and its left edge then limits the label, so a long label is
        // cut instead of running into it.
        const int64_t vx = right - text_width(value, s);
        // A disabled item under the cursor keeps the selection bar but has dim text.
        const bool lit = selected && vanto_runtime_ui_item_enabled(ui, item);
        const uint32_t label_col = lit ? pal.text : pal.dim;
        text(c, vx, y, s, lit ? pal.accent : label_col, value, right);
        text(c, left, y, s, label_col, item->label, vx - 8 * s);
    }

    const char* help = kHelpDefault;
    if (!on_sections) {
        vanto_ui::PageEntry e;
        // The help follows the cursor entry; an item without help text, or a cursor past the
        // entries, leaves the default.
        if (vanto_ui::page_entry_at(ui, ui->cursor, &e)) {
            if (e.item && e.item->help && e.item->help[0])
                help = e.item->help;
            else if (!e.item)
                help = kHelpFolder;
        }
    }
    fill(c, left, c.h - 38 * s, pw - 16 * s, s, pal.divider, 255);
    text(c, left, c.h - 31 * s, s, pal.dim, help, right);

    if (ui->status_frames > 0) {
        const size_t n = strnlen(ui->status, sizeof ui->status);
        text(c, right - text_width(ui->status, n, s), c.h - 18 * s, s, pal.accent, ui->status, n, right);
        // Counted per drawn frame, so drawing the open menu twice in one frame would halve the
        // time the message shows.
        ui->status_frames -= 1;
    }
    if (vanto_runtime_ui_toast_visible(ui)) draw_toast(ui, c, s);
}
