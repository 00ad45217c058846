// The ROM's character sets, drawn from a CJK outline font at build time:
// charset 2 (16x15, the defined cells of JIS rows 1-8, Shift-JIS 8140h-84BEh),
// charset 3 (16x15, the level 1 kanji, 889Fh-9872h) and charset 4 (8x15, the
// half-width single-byte codes 21h-7Fh). A 16x15 glyph is 15 rows of two
// bytes, an 8x15 glyph 15 rows of one; the leftmost pixel is bit 7 of a
// row's first byte.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace karvo::charset {

constexpr int kWideWidth = 16, kNarrowWidth = 8, kHeight = 15;
constexpr int kWideBytes = 30, kNarrowBytes = 15;

// Offsets in the ROM image: the block the tool writes starts at charset 2
// and runs to the end of the 512 KiB ROM.
constexpr uint32_t kBlockStart = 0x66000;
constexpr uint32_t kCharset2 = 0x66000;
constexpr uint32_t kCharset3 = 0x69D68;
constexpr uint32_t kCharset4 = 0x7F8DE;
constexpr uint32_t kBlockEnd = 0x80000;

using WideGlyph = std::array<uint8_t, kWideBytes>;
using NarrowGlyph = std::array<uint8_t, kNarrowBytes>;

// The Shift-JIS codes of charsets 2 and 3, in ROM order (524 and 2965).
std::vector<uint16_t> charset2_codes();
std::vector<uint16_t> charset3_codes();
// The single-byte codes of charset 4, in ROM order (21h-7Fh).
std::vector<uint8_t> charset4_codes();

// True when the glyph of `g` at (x, y) is set.
bool pixel(const WideGlyph& g, int x, int y);
bool pixel(const NarrowGlyph& g, int x, int y);

class Rasterizer {
public:
    // Opens the collection's Japanese faces (the proportional one for the
    // 16x15 sets, the monospaced one for the half-width set); null with a
    // sentence in `error` when the file or a face is missing.
    static std::unique_ptr<Rasterizer> open(const std::string& collection, std::string* error);
    virtual ~Rasterizer() = default;

    // The 16x15 glyph of a two-byte Shift-JIS code; blank for a code with no
    // character or one the font lacks.
    virtual WideGlyph wide(uint16_t sjis) const = 0;
    // The 8x15 glyph of a single-byte code (5Ch is the yen sign, 7Eh the
    // overline); blank for codes without a character.
    virtual NarrowGlyph narrow(uint8_t code) const = 0;
};

// The ROM bytes from kBlockStart to kBlockEnd: the three sets at their
// places, zeros between and after them.
std::vector<uint8_t> rom_block(const Rasterizer& r);

}  // namespace karvo::charset
