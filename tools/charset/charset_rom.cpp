// Writes the ROM's character-set block (charsets 2, 3 and 4 and the zeros
// around them, ROM offsets 66000h-7FFFFh) drawn from a CJK outline font:
//   charset_rom FONT OUT           the block, 106496 bytes
//   charset_rom --show FONT CODE.. the glyphs of the hex codes as text
//   charset_rom --sheet FONT OUT   every glyph of the block as a PGM picture
#include <cstdio>
#include <fstream>
#include <string>

#include "charset_glyphs.h"

using namespace karvo::charset;

namespace {

int usage() {
    std::fprintf(stderr, "usage: charset_rom FONT OUT | --show FONT CODE... | --sheet FONT OUT\n");
    return 2;
}

void show(const Rasterizer& r, unsigned code) {
    std::printf("%04X\n", code);
    const bool wide = code > 0xFF;
    const WideGlyph w = wide ? r.wide(static_cast<uint16_t>(code)) : WideGlyph{};
    const NarrowGlyph n = wide ? NarrowGlyph{} : r.narrow(static_cast<uint8_t>(code));
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < (wide ? kWideWidth : kNarrowWidth); x++)
            std::putchar((wide ? pixel(w, x, y) : pixel(n, x, y)) ? '#' : '.');
        std::putchar('\n');
    }
}

// 64 glyphs a row with a one-pixel grid, white on black.
bool sheet(const Rasterizer& r, const std::string& out) {
    std::vector<uint16_t> codes = charset2_codes();
    for (uint16_t c : charset3_codes()) codes.push_back(c);
    const int cols = 64, rows = static_cast<int>((codes.size() + cols - 1) / cols);
    const int w = cols * (kWideWidth + 1), h = rows * (kHeight + 1);
    std::vector<unsigned char> px(static_cast<size_t>(w) * h, 40);
    for (size_t i = 0; i < codes.size(); i++) {
        const WideGlyph g = r.wide(codes[i]);
        const int ox = static_cast<int>(i % cols) * (kWideWidth + 1), oy = static_cast<int>(i / cols) * (kHeight + 1);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWideWidth; x++) px[(oy + y) * w + ox + x] = pixel(g, x, y) ? 255 : 0;
    }
    std::ofstream f(out, std::ios::binary);
    f << "P5\n" << w << " " << h << "\n255\n";
    f.write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size()));
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string first = argv[1];
    const bool show_mode = first == "--show", sheet_mode = first == "--sheet";
    const std::string font = show_mode || sheet_mode ? argv[2] : argv[1];
    if (!show_mode && argc != (sheet_mode ? 4 : 3)) return usage();
    std::string error;
    const auto r = Rasterizer::open(font, &error);
    if (!r) {
        std::fprintf(stderr, "charset_rom: %s\n", error.c_str());
        return 1;
    }
    if (show_mode) {
        for (int i = 3; i < argc; i++) show(*r, static_cast<unsigned>(std::stoul(argv[i], nullptr, 16)));
        return 0;
    }
    if (sheet_mode) {
        if (sheet(*r, argv[3])) return 0;
        std::fprintf(stderr, "charset_rom: cannot write %s\n", argv[3]);
        return 1;
    }
    const std::vector<uint8_t> block = rom_block(*r);
    const std::string out = argv[2], tmp = out + ".tmp";
    std::ofstream f(tmp, std::ios::binary);
    f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    f.close();
    if (!f || std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::fprintf(stderr, "charset_rom: cannot write %s\n", out.c_str());
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
