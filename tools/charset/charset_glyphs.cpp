/*
 * Draws Japanese characters from a font collection as one-bit glyphs and packs them into one byte
 * block, a table per character set. rom_block walks the three code lists in order and asks a
 * Rasterizer for each glyph. The rasterizer turns a Shift-JIS code into Unicode through iconv,
 * lets FreeType render it, then shifts the ink into the cell. A glyph's address follows from its
 * index in its list, so the order of the lists is part of the output format, and a character that
 * cannot be drawn still takes up its slot as a blank.
 */
#include "charset_glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace karvo::charset {

namespace {

// Defined cells of JIS rows 1-8 as (row, first, last); charset 2 holds them
// in this order.
constexpr uint8_t kJisCells[][3] = {{1, 1, 94},  {2, 1, 14},  {2, 26, 33}, {2, 42, 48}, {2, 60, 74},
                                    {2, 82, 89}, {2, 94, 94}, {3, 16, 25}, {3, 33, 58}, {3, 65, 90},
                                    {4, 1, 83},  {5, 1, 86},  {6, 1, 24},  {6, 33, 56}, {7, 1, 33},
                                    {7, 49, 81}, {8, 1, 32}};

// Two rows share a lead byte: the odd row takes trails 0x40-0x9E, the even one 0x9F-0xFC. An odd
// row skips trail 0x7F, hence the extra 1 from cell 64 on. Row 4, cell 2 gives lead 0x82 and trail
// 0xA0, so 0x82A0. The lead formula holds up to row 62.
uint16_t sjis_of(int row, int cell) {
    const int lead = 0x80 + (row + 1) / 2;
    const int trail = row & 1 ? cell + 0x3F + (cell >= 0x40) : cell + 0x9E;
    return static_cast<uint16_t>(lead << 8 | trail);
}

// The pixel size of the em square: a full-width character fills 15 of the
// 16 columns, the last one is the gap to the next character; the baseline
// lies under row 12, so rows 13 and 14 hold descenders.
constexpr int kEm = 15;
constexpr int kBaseline = 13;

// An ink bitmap of up to 32x32 pixels, rows top down.
struct Ink {
    // left is the pen-to-bitmap distance in columns, top the height of the bitmap's first row
    // above the baseline.
    int w = 0, h = 0, left = 0, top = 0;
    std::array<std::array<bool, 32>, 32> on{};
};

// The const methods still change shared state, the glyph slot of each face and the iconv
// descriptor, so calls on one object must not overlap.
class FtRasterizer final : public Rasterizer {
public:
    ~FtRasterizer() override {
        // Runs after a failed init too, so each handle is tested; the faces go before the library
        // that owns them.
        if (to_utf32_ != reinterpret_cast<iconv_t>(-1)) iconv_close(to_utf32_);
        if (sans_) FT_Done_Face(sans_);
        if (mono_) FT_Done_Face(mono_);
        if (lib_) FT_Done_FreeType(lib_);
    }

    bool init(const std::string& path, std::string* error) {
        if (FT_Init_FreeType(&lib_)) return fail(error, "cannot start FreeType");
        FT_Face probe = nullptr;
        // Index -1 opens no usable face, it only reports how many the collection holds.
        if (FT_New_Face(lib_, path.c_str(), -1, &probe)) return fail(error, "cannot read the font " + path);
        const FT_Long faces = probe->num_faces;
        FT_Done_Face(probe);
        for (FT_Long i = 0; i < faces; i++) {
            FT_Face f = nullptr;
            if (FT_New_Face(lib_, path.c_str(), i, &f)) continue;
            const std::string family = f->family_name ? f->family_name : "";
            FT_Face* slot = family == "Noto Sans CJK JP" ? &sans_ : family == "Noto Sans Mono CJK JP" ? &mono_ : nullptr;
            // The first face of each family is kept and any further one closed.
            if (slot && !*slot) {
                *slot = f;
            } else {
                FT_Done_Face(f);
            }
        }
        if (!sans_ || !mono_) return fail(error, "the font " + path + " has no Noto Sans CJK JP faces");
        if (FT_Set_Pixel_Sizes(sans_, 0, kEm) || FT_Set_Pixel_Sizes(mono_, 0, kEm))
            return fail(error, "the font " + path + " cannot be scaled to 15 pixels");
        to_utf32_ = iconv_open("UTF-32LE", "CP932");
        if (to_utf32_ == reinterpret_cast<iconv_t>(-1)) to_utf32_ = iconv_open("UTF-32LE", "SHIFT_JIS");
        if (to_utf32_ == reinterpret_cast<iconv_t>(-1)) return fail(error, "the C library has no Shift-JIS converter");
        return true;
    }

    WideGlyph wide(uint16_t sjis) const override {
        WideGlyph g{};
        const char bytes[2] = {static_cast<char>(sjis >> 8), static_cast<char>(sjis & 0xFF)};
        const uint32_t u = unicode(bytes, 2);
        Ink ink;
        if (!u || !render(sans_, u, &ink)) return g;
        // Two bytes a row, leftmost pixel in the high bit: x = 9 sets 0x40 in the row's second
        // byte.
        place(ink, kWideWidth, [&](int x, int y) { g[y * 2 + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7)); });
        return g;
    }

    NarrowGlyph narrow(uint8_t code) const override {
        NarrowGlyph g{};
        uint32_t u = code;
        if (code == 0x5C) u = 0xA5;         // yen sign
        else if (code == 0x7E) u = 0x203E;  // overline
        else if (code < 0x21 || code > 0x7E) return g;
        // The monospaced face lacks the overline: the proportional one, or
        // the macron, which looks the same at this size.
        Ink ink;
        // One Ink can serve all the attempts, because render rewrites each pixel inside the w and
        // h it sets and place reads no others.
        if (!render(mono_, u, &ink) && !render(sans_, u, &ink) && !(u == 0x203E && render(mono_, 0xAF, &ink)))
            return g;
        place(ink, kNarrowWidth, [&](int x, int y) { g[y] |= static_cast<uint8_t>(0x80 >> x); });
        return g;
    }

private:
    static bool fail(std::string* error, const std::string& what) {
        if (error) *error = what;
        return false;
    }

    // Takes at most 4 bytes and returns 0 unless they make exactly one code point; 82 A0 gives
    // U+3042. The LE in the converter's name keeps a byte order mark out of the four output bytes,
    // which are read back as a little-endian integer.
    uint32_t unicode(const char* bytes, size_t n) const {
        char in[4];
        std::memcpy(in, bytes, n);
        char* src = in;
        uint32_t out = 0;
        char* dst = reinterpret_cast<char*>(&out);
        size_t left = n, room = sizeof out;
        // Puts the converter back in its initial state, so an earlier failed conversion cannot
        // affect this one.
        iconv(to_utf32_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(to_utf32_, &src, &left, &dst, &room) == static_cast<size_t>(-1) || left || room) return 0;
        return out;
    }

    // The hinter's one-bit mode: at 15 pixels it snaps strokes to whole
    // pixels, where cutting a grey rendering leaves doubled and broken ones.
    static bool render(FT_Face face, uint32_t u, Ink* ink) {
        // Index 0 is the font's missing-glyph box; refusing it gives a blank, or lets narrow try
        // its next choice.
        const FT_UInt index = FT_Get_Char_Index(face, u);
        if (!index || FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO)) return false;
        if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO)) return false;
        const FT_Bitmap& b = face->glyph->bitmap;
        ink->w = std::min<int>(static_cast<int>(b.width), 32);
        ink->h = std::min<int>(static_cast<int>(b.rows), 32);
        ink->left = face->glyph->bitmap_left;
        ink->top = face->glyph->bitmap_top;
        bool any = false;
        for (int y = 0; y < ink->h; y++)
            for (int x = 0; x < ink->w; x++) {
                // Rows are padded, so the step between them is pitch and not the width.
                const bool on = b.buffer[y * b.pitch + x / 8] >> (7 - (x & 7)) & 1;
                ink->on[y][x] = on;
                any |= on;
            }
        // A glyph without ink counts as a failure, so the fallbacks in narrow run for it as well.
        return any;
    }

    // The ink at its pen position in a cell `width` wide, moved in whole
    // pixels to lie inside the cell where it would stick out.
    template <class Set>
    static void place(const Ink& ink, int width, Set set) {
        int x0 = 32, x1 = -1, y0 = 32, y1 = -1;
        for (int y = 0; y < ink.h; y++)
            for (int x = 0; x < ink.w; x++)
                if (ink.on[y][x]) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        if (x1 < 0) return;
        // With top = 12, dy is 1 and the bitmap's row 11 lands on row 12, right above the
        // baseline.
        int dx = ink.left, dy = kBaseline - ink.top;
        // With left = 1, x1 = 15 and a width of 16, the ink would end in column 16, so dx becomes
        // 0. The left edge is checked last and wins: ink wider than the cell loses its right side
        // in the bounds test below. Top and bottom work the same way.
        if (dx + x1 >= width) dx = width - 1 - x1;
        if (dx + x0 < 0) dx = -x0;
        if (dy + y1 >= kHeight) dy = kHeight - 1 - y1;
        if (dy + y0 < 0) dy = -y0;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) {
                const int cx = x + dx, cy = y + dy;
                if (ink.on[y][x] && cx >= 0 && cx < width && cy >= 0 && cy < kHeight) set(cx, cy);
            }
    }

    FT_Library lib_ = nullptr;
    FT_Face sans_ = nullptr, mono_ = nullptr;
    iconv_t to_utf32_ = reinterpret_cast<iconv_t>(-1);
};

}  // namespace

std::vector<uint16_t> charset2_codes() {
    std::vector<uint16_t> codes;
    for (const auto& r : kJisCells)
        for (int cell = r[1]; cell <= r[2]; cell++) codes.push_back(sjis_of(r[0], cell));
    return codes;
}

// Rows 16 to 46 are full and row 47 stops at cell 51, 31 * 94 + 51 = 2965 codes from 0x889F to
// 0x9872.
std::vector<uint16_t> charset3_codes() {
    std::vector<uint16_t> codes;
    for (int row = 16; row <= 47; row++)
        for (int cell = 1; cell <= (row == 47 ? 51 : 94); cell++) codes.push_back(sjis_of(row, cell));
    return codes;
}

// 0x7F has no glyph in narrow, yet it stays in the list and fills the last slot with a blank.
std::vector<uint8_t> charset4_codes() {
    std::vector<uint8_t> codes;
    for (int c = 0x21; c <= 0x7F; c++) codes.push_back(static_cast<uint8_t>(c));
    return codes;
}

// Coordinates outside the cell read as unset, so callers may probe neighbours of edge pixels.
// Pixel (9, 3) is bit 6 of byte 7.
bool pixel(const WideGlyph& g, int x, int y) {
    return x >= 0 && x < kWideWidth && y >= 0 && y < kHeight && (g[y * 2 + x / 8] >> (7 - (x & 7)) & 1);
}

bool pixel(const NarrowGlyph& g, int x, int y) {
    return x >= 0 && x < kNarrowWidth && y >= 0 && y < kHeight && (g[y] >> (7 - x) & 1);
}

// Returns null on failure, with the reason in error unless that is null; whatever init had opened
// is released with the object.
std::unique_ptr<Rasterizer> Rasterizer::open(const std::string& collection, std::string* error) {
    auto r = std::make_unique<FtRasterizer>();
    if (!r->init(collection, error)) return nullptr;
    return r;
}

std::vector<uint8_t> rom_block(const Rasterizer& r) {
    std::vector<uint8_t> block(kBlockEnd - kBlockStart, 0);
    // Addresses are absolute and become offsets by subtracting kBlockStart. Nothing is
    // range-checked here, so each table has to fit between kBlockStart and kBlockEnd.
    auto put = [&](uint32_t at, const uint8_t* p, size_t n) { std::copy(p, p + n, block.begin() + (at - kBlockStart)); };
    uint32_t at = kCharset2;
    // The comma makes the copy finish before the address moves on. Bytes between the tables keep
    // their initial zero.
    for (uint16_t c : charset2_codes()) put(at, r.wide(c).data(), kWideBytes), at += kWideBytes;
    at = kCharset3;
    for (uint16_t c : charset3_codes()) put(at, r.wide(c).data(), kWideBytes), at += kWideBytes;
    at = kCharset4;
    for (uint8_t c : charset4_codes()) put(at, r.narrow(c).data(), kNarrowBytes), at += kNarrowBytes;
    return block;
}

}  // namespace karvo::charset
