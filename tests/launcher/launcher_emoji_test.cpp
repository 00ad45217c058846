/*
 * Checks the emoji library from text to pixels: finding emoji sequences in UTF-8, reading a
 * two-letter flag code out of a sequence, cutting and scaling flags from a 26 x 26 sheet, and
 * drawing glyphs with the system colour font. The helpers build UTF-8 text from code points, so
 * the expected offsets and lengths are in bytes. The loaded sheet and the chosen font backend
 * outlive a single call, so the two fixtures reset the library before and after each of their
 * tests.
 */
#include "launcher/ui/vanto_emoji.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using karvo_test::TempDir;

namespace {

// Encodes one code point as UTF-8, with the lead byte carrying the top bits and each following
// byte six more. 0x1F600 becomes F0 9F 98 80, which is why most emoji in the tables below count as
// 4 bytes. Surrogates and values past 0x10FFFF are not checked, so pass valid code points only.
std::string u8(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}
std::string u8(std::initializer_list<char32_t> cps) {
    std::string s;
    for (char32_t c : cps) s += u8(c);
    return s;
}
// Takes upper-case A to Z only: 'J' is 9 past 'A' and gives 0x1F1EF. The result is 4 bytes long,
// so a flag pair is 8.
std::string ri(char letter) { return u8(char32_t(0x1F1E6 + (letter - 'A'))); }

struct Found {
    bool any;
    size_t offset, length;
};
// Both outputs start at 99, a value no table entry expects, so a hit that leaves one of them
// unwritten shows up as a mismatch. Only a return of exactly 1 counts as found.
Found scan(const std::string& text, size_t start = 0) {
    size_t off = 99, len = 99;
    const bool any = vanto_emoji_scan(text.data(), text.size(), start, &off, &len) == 1;
    return {any, off, len};
}

// Expected lengths are sums of UTF-8 sizes: the family is 4+3+4+3+4 = 18, and a keycap with
// selector is 1+3+3 = 7. Where a sequence breaks off, the match keeps the longest valid part:
// three indicators yield the first pair (8 bytes), and a joiner with no emoji after it is left out
// (4 bytes). A selector after a tone is left out too, while one before the tone is included.
TEST(EmojiScan, Sequences) {
    const char32_t kZwj = 0x200D, kVs = 0xFE0F, kKey = 0x20E3;
    struct Case {
        const char* name;
        std::string text;
        bool any;
        size_t offset, length;
    } const cases[] = {
        {"between letters", "a" + u8(0x1F600) + "b", true, 1, 4},
        {"copyright alone", u8(0xA9), false, 0, 0},
        {"copyright with selector", u8({0xA9, kVs}), true, 0, 5},
        {"keycap", u8({'1', kKey}), true, 0, 4},
        {"keycap with selector", u8({'1', kVs, kKey}), true, 0, 7},
        {"digit with selector only", u8({'1', kVs}), false, 0, 0},
        {"hash keycap after text", "x#" + u8(kKey), true, 1, 4},
        {"three indicators", ri('J') + ri('P') + ri('U'), true, 0, 8},
        {"one indicator", "x" + ri('J') + "y", true, 1, 4},
        {"tone then selector", u8({0x1F44D, 0x1F3FD, kVs}), true, 0, 8},
        {"selector then tone", u8({0x1F44D, kVs, 0x1F3FD}), true, 0, 11},
        {"tone alone", u8(0x1F3FD), true, 0, 4},
        {"tone after tone", u8({0x1F3FD, 0x1F3FE}), true, 0, 4},
        {"family", u8({0x1F468, kZwj, 0x1F469, kZwj, 0x1F467}), true, 0, 18},
        {"joiner before a letter", u8({0x1F468, kZwj, 'x'}), true, 0, 4},
        {"joiner at the end", u8({0x1F468, kZwj}), true, 0, 4},
        {"tag flag", u8({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067, 0xE007F}), true, 0, 28},
        {"tags without cancel", u8({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067}), true, 0, 4},
        {"text-default with tone", u8({0x261D, kVs, 0x1F3FB}), true, 0, 10},
        {"plain text", "hello, world", false, 0, 0},
        {"malformed bytes first", std::string("\xF0\x9F\x98") + "z" + u8(0x1F600), true, 4, 4},
    };
    for (const Case& c : cases) {
        const Found f = scan(c.text);
        EXPECT_EQ(f.any, c.any) << c.name;
        // Position and length are compared only on a hit that was expected, so the zeros in the
        // negative rows are placeholders, not promises about the outputs after a miss.
        if (c.any && f.any) {
            EXPECT_EQ(f.offset, c.offset) << c.name;
            EXPECT_EQ(f.length, c.length) << c.name;
        }
    }
}

TEST(EmojiScan, StartOffsetAndNullPointers) {
    // The layout is 4 bytes of emoji, 2 letters, 4 bytes of emoji, so the second one starts at
    // byte 6. A start of 1 lands on a continuation byte, which must be skipped and not taken for a
    // sequence.
    const std::string t = u8(0x1F600) + "ab" + u8(0x1F601);
    EXPECT_EQ(scan(t, 0).offset, 0u);
    const Found second = scan(t, 1);  // inside the first: the next one
    EXPECT_TRUE(second.any);
    EXPECT_EQ(second.offset, 6u);
    EXPECT_FALSE(scan(t, t.size()).any);
    size_t a, b;
    EXPECT_EQ(vanto_emoji_scan(nullptr, 4, 0, &a, &b), 0);
    EXPECT_EQ(vanto_emoji_scan(t.data(), t.size(), 0, nullptr, &b), 0);
    EXPECT_EQ(vanto_emoji_scan(t.data(), t.size(), 0, &a, nullptr), 0);
}

// Text cut at any byte: every answer lies inside the cut, nothing past it is read.
TEST(EmojiScan, CutAtEveryByte) {
    const std::string full = "hi " + u8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}) + " " + ri('F') + ri('R') +
                             u8({'7', 0xFE0F, 0x20E3}) + u8({0x1F3F4, 0xE0067, 0xE007F}) + u8({0xA9, 0xFE0F});
    for (size_t n = 0; n <= full.size(); ++n) {
        std::vector<char> heap(full.begin(), full.begin() + long(n));  // exact size: ASan sees overreads
        size_t pos = 0, off = 0, len = 0;
        // Resuming at off + len walks the text match by match. The loop ends only because each
        // match is longer than zero and starts no earlier than pos; the assertions stop the test
        // at the first match that breaks this.
        while (vanto_emoji_scan(heap.data(), n, pos, &off, &len)) {
            ASSERT_GE(off, pos);
            ASSERT_GT(len, 0u);
            ASSERT_LE(off + len, n) << "cut at " << n;
            pos = off + len;
        }
    }
    // The fixed seed gives the same 2000 buffers on each run, so a failure can be repeated.
    // Lengths run from 0 to 39 bytes, and the contents are mostly malformed UTF-8.
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::vector<char> junk(size_t(rng() % 40));
        for (char& c : junk) c = char(rng());
        size_t pos = 0, off = 0, len = 0;
        while (vanto_emoji_scan(junk.data(), junk.size(), pos, &off, &len)) {
            ASSERT_LE(off + len, junk.size());
            pos = off + len;
        }
    }
}

// The whole input must be exactly one pair of indicators. Three indicators are refused although
// they begin with a valid pair, and two smileys are refused although they have the same 8 bytes.
// Either output may be null when only the yes or no matters.
TEST(EmojiFlags, CodeFromAPairOfIndicators) {
    char a = 0, b = 0;
    const std::string jp = ri('J') + ri('P');
    EXPECT_EQ(vanto_emoji_flags_code(jp.data(), jp.size(), &a, &b), 1);
    EXPECT_EQ(a, 'J');
    EXPECT_EQ(b, 'P');
    EXPECT_EQ(vanto_emoji_flags_code(jp.data(), jp.size(), nullptr, nullptr), 1);
    const std::string three = jp + ri('U');
    EXPECT_EQ(vanto_emoji_flags_code(three.data(), three.size(), &a, &b), 0);
    const std::string smile = u8({0x1F600, 0x1F600});
    EXPECT_EQ(vanto_emoji_flags_code(smile.data(), smile.size(), &a, &b), 0);
}

// A 26 x 26 sheet with cells of cw x ch; every second cell left empty.
std::vector<uint8_t> make_sheet(int cw, int ch) {
    const int w = cw * 26, h = ch * 26;
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 0);
    std::mt19937 rng(3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int r = y / ch, c = x / cw;
            if ((r + c) % 2) continue;
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            p[0] = uint8_t(r * 9 + x);
            p[1] = uint8_t(c * 9 + y);
            p[2] = uint8_t(rng());
            // Two of three pixels along a row are opaque and the third has a random alpha, so
            // scaling has to deal with partial coverage inside a cell.
            p[3] = uint8_t((x + y) % 3 ? 255 : rng() % 256);
        }
    return px;
}

// Hands the path back so that writing and loading fit in one expression. The check is an EXPECT
// because the ASSERT macros cannot be used in a function that returns a value.
fs::path write_png(const fs::path& p, int w, int h, const std::vector<uint8_t>& rgba) {
    EXPECT_NE(stbi_write_png(p.c_str(), w, h, 4, rgba.data(), w * 4), 0);
    return p;
}

class EmojiFlagSheet : public testing::Test {
protected:
    void SetUp() override { vanto_emoji_reset_for_tests(); }
    void TearDown() override { vanto_emoji_reset_for_tests(); }
    TempDir dir_;
};

TEST_F(EmojiFlagSheet, ScaledFlagsMatchABoxFilter) {
    const int cw = 100, ch = 75;
    const std::vector<uint8_t> sheet = make_sheet(cw, ch);
    ASSERT_EQ(vanto_emoji_flags_load(write_png(dir_.path() / "flags.png", cw * 26, ch * 26, sheet).c_str()), 1);
    EXPECT_EQ(vanto_emoji_flags_available(), 1);
    VantoEmojiImage img{};
    // Cells whose row and column add up to an even number are drawn.
    EXPECT_EQ(vanto_emoji_flags_has('J', 'P'), 1);
    // Lower-case letters are accepted and mean the same cell as upper-case ones; a digit is
    // refused.
    EXPECT_EQ(vanto_emoji_flags_has('a', 'a'), 1);
    EXPECT_EQ(vanto_emoji_flags_has('A', 'B'), 0);
    EXPECT_EQ(vanto_emoji_flags_has('1', 'A'), 0);
    EXPECT_EQ(vanto_emoji_flags_render('A', 'B', 30, &img), 0);
    EXPECT_EQ(img.pixels, nullptr);

    const int r = 2, c = 4;  // "CE"
    ASSERT_EQ(vanto_emoji_flags_render('C', 'E', 30, &img), 1);
    // The width follows from the cell's proportions: 30 * 100 / 75 = 40.
    ASSERT_EQ(img.width, 40);
    ASSERT_EQ(img.height, 30);
    // The reference: each output pixel averages its source box, colour
    // weighted by coverage.
    int worst = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const double y0 = y * ch / 30.0, y1 = (y + 1) * ch / 30.0;
            const double x0 = x * cw / 40.0, x1 = (x + 1) * cw / 40.0;
            double sum[3] = {}, wsum = 0;
            int n = 0;
            // Each output pixel spans 2.5 source rows and columns, cut to whole ones: output row 0
            // reads source rows 0 and 1, row 1 reads 2 to 4. The max keeps at least one source row
            // in the box if the scale ever reaches enlargement.
            for (int sy = int(y0); sy < std::max(int(y1), int(y0) + 1); ++sy)
                for (int sx = int(x0); sx < std::max(int(x1), int(x0) + 1); ++sx) {
                    const uint8_t* s =
                        &sheet[(size_t(r * ch + sy) * size_t(cw * 26) + size_t(c * cw + sx)) * 4];
                    // Weighting by alpha keeps the colour of nearly transparent pixels from
                    // tinting the result.
                    const double w = s[3] / 255.0;
                    for (int k = 0; k < 3; ++k) sum[k] += s[k] * w;
                    wsum += w;
                    ++n;
                }
            const uint8_t* got = img.pixels + (size_t(y) * 40 + size_t(x)) * 4;
            // Colour is divided by the summed weight, alpha by the pixel count. Three opaque
            // pixels and one clear one give alpha 3 / 4 * 255, rounded to 191, with the colour
            // taken from the three alone. The weight cannot be zero here, since a box of 2 x 2 or
            // more in this sheet always holds an opaque pixel.
            for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(got[k]) - int(sum[k] / wsum + 0.5)));
            worst = std::max(worst, std::abs(int(got[3]) - int(wsum / n * 255 + 0.5)));
        }
    // One step of difference is allowed for rounding.
    EXPECT_LE(worst, 1);
    vanto_emoji_free(&img);
    EXPECT_EQ(img.pixels, nullptr);
    EXPECT_EQ(img.width, 0);

    // Through the dispatcher: the pair comes from the sheet.
    const std::string ce = ri('C') + ri('E');
    ASSERT_EQ(vanto_emoji_render(ce.data(), ce.size(), 30, &img), 1);
    EXPECT_EQ(img.width, 40);
    vanto_emoji_free(&img);
}

TEST_F(EmojiFlagSheet, BadSheetsAreRefusedAndThePreviousOneStays) {
    ASSERT_EQ(vanto_emoji_flags_load(write_png(dir_.path() / "ok.png", 26 * 4, 26 * 3, make_sheet(4, 3)).c_str()), 1);
    // 2601 does not divide by 26, so the cells would have no whole width. The 13 x 13 picture
    // below has less than one pixel per cell.
    const std::vector<uint8_t> odd(size_t(2601) * 26 * 4, 255);
    EXPECT_EQ(vanto_emoji_flags_load(write_png(dir_.path() / "odd.png", 2601, 26, odd).c_str()), 0);
    const std::vector<uint8_t> tiny(size_t(13) * 13 * 4, 255);
    EXPECT_EQ(vanto_emoji_flags_load(write_png(dir_.path() / "tiny.png", 13, 13, tiny).c_str()), 0);
    karvo_test::spit(dir_.path() / "junk.png", "not a picture");
    EXPECT_EQ(vanto_emoji_flags_load((dir_.path() / "junk.png").c_str()), 0);
    EXPECT_EQ(vanto_emoji_flags_load(""), 0);
    EXPECT_EQ(vanto_emoji_flags_load(nullptr), 0);
    EXPECT_EQ(vanto_emoji_flags_available(), 1);
    VantoEmojiImage img{};
    ASSERT_EQ(vanto_emoji_flags_render('A', 'A', 6, &img), 1);
    EXPECT_EQ(img.width, 8);  // the 4 x 3 cells of the first sheet
    vanto_emoji_free(&img);
    EXPECT_EQ(vanto_emoji_flags_render('A', 'A', 0, &img), 0);
    EXPECT_EQ(vanto_emoji_flags_render('A', 'A', 6, nullptr), 0);
}

// The colour font of the machine (installed by the set-up, never shipped).
class EmojiFont : public testing::Test {
protected:
    void SetUp() override { vanto_emoji_reset_for_tests(); }
    void TearDown() override { vanto_emoji_reset_for_tests(); }

    // Width, height and the share of covered pixels of one rendering.
    struct Shot {
        int w = 0, h = 0;
        double covered = 0;
        bool colourful = false;
    };
    // A failed rendering returns the zeroed Shot, so callers need a check that zeros cannot pass;
    // an upper limit on the width alone would accept it.
    Shot render(const std::string& seq, int px) {
        VantoEmojiImage img{};
        Shot s;
        if (!vanto_emoji_render(seq.data(), seq.size(), px, &img)) return s;
        s.w = img.width;
        s.h = img.height;
        size_t n = 0;
        for (int i = 0; i < img.width * img.height; ++i) {
            const uint8_t* p = img.pixels + size_t(i) * 4;
            if (p[3] > 128) {
                ++n;
                // Grey has equal channels, so a gap above 40 between neighbouring ones means real
                // colour. Only pixels more than half covered are judged.
                if (std::abs(int(p[0]) - int(p[1])) > 40 || std::abs(int(p[1]) - int(p[2])) > 40) s.colourful = true;
            }
        }
        s.covered = double(n) / double(img.width * img.height);
        vanto_emoji_free(&img);
        return s;
    }
};

TEST_F(EmojiFont, TheSystemColourFontDrawsOneGlyphPerSequence) {
    ASSERT_STREQ(vanto_emoji_backend_name(), "freetype");
    EXPECT_EQ(vanto_emoji_backend_available(), 1);
    EXPECT_STREQ(vanto_emoji_freetype_name(), "freetype");

    const Shot grin = render(u8(0x1F600), 32);
    ASSERT_EQ(grin.h, 32);
    EXPECT_GE(grin.w, 28);
    EXPECT_LE(grin.w, 44);
    EXPECT_GT(grin.covered, 0.3);
    EXPECT_TRUE(grin.colourful);

    // A joined family is one glyph, not three side by side.
    const Shot family = render(u8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}), 32);
    EXPECT_EQ(family.h, 32);
    EXPECT_LE(family.w, grin.w + 4);
    // A keycap and a flag (no sheet loaded) are one glyph each as well.
    const Shot keycap = render(u8({'7', 0xFE0F, 0x20E3}), 32);
    EXPECT_LE(keycap.w, grin.w + 4);
    EXPECT_GT(keycap.covered, 0.3);
    const Shot flag = render(ri('F') + ri('R'), 32);
    EXPECT_LE(flag.w, grin.w + 4);
    EXPECT_TRUE(flag.colourful);

    VantoEmojiImage img{};
    EXPECT_EQ(vanto_emoji_render("", 0, 32, &img), 0);
    EXPECT_EQ(vanto_emoji_render("x", 1, 0, &img), 0);
    EXPECT_EQ(vanto_emoji_render(nullptr, 4, 32, &img), 0);
    EXPECT_EQ(vanto_emoji_render("x", 1, 2000, &img), 0);  // past 1,024 pixels
    EXPECT_EQ(img.pixels, nullptr);
}

// Points fontconfig at a configuration whose only font directory is empty, then expects the
// library to report no backend and refuse to draw.
TEST_F(EmojiFont, NoColourFontMeansNone) {
    TempDir dir;
    fs::create_directories(dir.path() / "fonts");
    karvo_test::spit(dir.path() / "fonts.conf",
                     "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n<dir>" +
                         (dir.path() / "fonts").string() + "</dir>\n<cachedir>" +
                         (dir.path() / "cache").string() + "</cachedir>\n</fontconfig>\n");
    const char* old = std::getenv("FONTCONFIG_FILE");
    // Copied because the pointer from getenv may no longer be valid once setenv has changed the
    // variable.
    const std::string saved = old ? old : "";
    ::setenv("FONTCONFIG_FILE", (dir.path() / "fonts.conf").c_str(), 1);
    // Has to come after setenv, so that a backend picked under the old configuration is not kept.
    vanto_emoji_reset_for_tests();
    EXPECT_STREQ(vanto_emoji_backend_name(), "none");
    EXPECT_EQ(vanto_emoji_backend_available(), 0);
    VantoEmojiImage img{};
    const std::string grin = u8(0x1F600);
    EXPECT_EQ(vanto_emoji_render(grin.data(), grin.size(), 32, &img), 0);
    // The variable belongs to the whole process, so later tests would find no fonts if it stayed.
    // The checks above are EXPECTs, which carry on after a failure and so reach this step;
    // TearDown then resets the library under the restored setting.
    if (old)
        ::setenv("FONTCONFIG_FILE", saved.c_str(), 1);
    else
        ::unsetenv("FONTCONFIG_FILE");
}

}  // namespace
