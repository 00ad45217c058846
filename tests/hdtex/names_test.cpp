// Replacement names: both forms, the lenient parser, the consistency rules,
// the canonical stem and the text helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "hdtex_fixtures.h"

using namespace hdtex_test;

namespace {

// Checks parsing of replacement names into NamedTextureKey, formatting a key back to text, and the
// small text helpers. kP4 is a canonical name: parsing it and formatting the result must reproduce
// it byte for byte. The parser accepts looser spellings than the formatter writes, so two names
// can lead to one key and one stem. Rejections are checked for their side effects too, since a
// refused call must leave the caller's key or buffer as it was.
const char* kP4 = "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-256x256-P0-15";

TEST(HdtexNames, CanonicalPaletteExampleRoundTrips) {
    NamedTextureKey k{};
    ASSERT_EQ(named_texture_parse_name((std::string(kP4) + ".png").c_str(), &k), 1);
    EXPECT_EQ(k.kind, 0);
    EXPECT_EQ(k.format, 0);
    EXPECT_EQ(k.st, 0);
    EXPECT_EQ(k.texture_hash, 0x0123456789ABCDEFull);
    EXPECT_EQ(k.palette_hash, 0xFEDCBA9876543210ull);
    // The source size counts 16-bit VRAM words across, while width counts texels. Four P4 texels
    // share a word, so 64 source words span the 256 texels of this name.
    EXPECT_EQ(k.source_width, 64);
    EXPECT_EQ(k.source_height, 256);
    EXPECT_EQ(k.offset_x, 0);
    EXPECT_EQ(k.offset_y, 0);
    EXPECT_EQ(k.width, 256);
    EXPECT_EQ(k.height, 256);
    EXPECT_EQ(k.palette_first, 0);
    EXPECT_EQ(k.palette_last, 15);
    EXPECT_EQ(stem(k), kP4);

    NamedTextureKey lower{};
    // A looser spelling of the same key: lower-case hash digits, padded decimals (064 is 64, 015
    // is 15) and an upper-case extension. None of this may survive into the key.
    ASSERT_EQ(named_texture_parse_name(
                  "texupload-P4-0123456789abcdef-fedcba9876543210-064x0256-00-0-256x256-P00-015.PNG", &lower),
              1);
    // The comparison covers the whole struct, so a field that the list above does not mention must
    // match as well.
    EXPECT_EQ(std::memcmp(&lower, &k, sizeof k), 0);
    EXPECT_EQ(stem(lower), kP4);
}

TEST(HdtexNames, DirectForm) {
    NamedTextureKey k{};
    ASSERT_EQ(named_texture_parse_name("texpage-STC16-00000000DEADBEEF-256x256-16-32-64x8.webp", &k), 1);
    EXPECT_EQ(k.kind, 1);
    EXPECT_EQ(k.format, 2);
    // ST is stored as a flag apart from the format, so STC16 gives format 2 with st 1. The stem
    // has to put the two together again.
    EXPECT_EQ(k.st, 1);
    // The seven-field form carries no palette part, and the key then holds zero for it.
    EXPECT_EQ(k.palette_hash, 0u);
    EXPECT_EQ(stem(k), "texpage-STC16-00000000DEADBEEF-256x256-16-32-64x8");
}

TEST(HdtexNames, ParserTable) {
    const std::string H = "0123456789ABCDEF";
    struct Case {
        std::string name;
        int ok;
    } cases[] = {
        {"texupload-STP8-" + H + "-" + H + "-128x256-0-0-256x256-P0-255", 1},
        {"texupload-ST-" + H + "-" + H + "-64x256-0-0-256x256-P0-15", 0},  // ST alone is no format
        {std::string(kP4) + ".Jpeg", 1},
        {std::string(kP4) + ".jpg", 1},
        {std::string(kP4) + ".bmp", 0},
        {std::string(kP4) + ".txt", 0},
        {std::string(kP4), 1},                                    // no extension
        {std::string(kP4) + ".old.png", 1},                       // cut at the first dot, the last extension decides
        {"texupload-P4-" + H + "-" + H + "-64x256-0-0-256x256-P0.5-15.png", 0},
        {std::string(kP4) + ".png.txt", 0},
        {"texupload-P4-" + H + "-" + H + "-64x256-0-0-256x256-P0-16", 0},  // P4 beyond 15
        {"texupload-P8-" + H + "-" + H + "-64x256-0-0-128x256-P0-16", 1},
        {"texupload-P4-" + H + "-" + H + "-64x256-2-0-252x256-P0-15", 0},  // offset not a multiple of 4
        {"texpage-P8-" + H + "-" + H + "-128x256-0-0-256x256-P0-255", 1},
        {"texpage-P8-" + H + "-" + H + "-64x256-0-0-128x256-P0-255", 0},   // texpage P8 must be 128 wide
        {"texupload-C16-" + H + "-1024x512-0-0-1024x512", 1},
        {"texupload-C16-" + H + "-" + H + "-64x64-0-0-64x64-P0-0", 0},      // C16 with ten fields
        {"texupload-P4-" + H + "-64x256-0-0-256x256", 0},                  // P4 with seven fields
        {"texupload-C16-" + H + "-0x10-0-0-16x16", 0},                     // 0x10: width 0
        {"texupload-C16-" + H + "-16X16-0-0-16x16", 0},                    // upper-case X
        {"vram-write-" + H + "-64x64-0-0-64x64.png", 0},
        {"texupload-C16-" + H.substr(1) + "-16x16-0-0-16x16", 0},          // 15 digits
        {"texupload-C16-0123456789ABCDEG-16x16-0-0-16x16", 0},
        {"texupload-C16-" + H + "-16x16-0-0-16x16-", 0},                    // empty trailing field
        {"texupload-C16-" + H + "-16x16-65536-0-16x16", 0},
        {"texupload-C16-" + H + "-16x16-+0-0-16x16", 0},
        {"texupload-P4-" + H + "-" + H + "-64x256-0-0-256x256-0-15", 0},   // palette first without P
        {"texupload-P4-" + H + "-" + H + "-64x256-0-0-256x256-P3-2", 0},   // last below first
        {"texupload-P8-" + H + "-" + H + "-128x256-0-0-256x256-P0-256", 0},
        {"texupload-C16-" + H + "-16x16-0-0-16x17", 0},                    // does not fit
        {"dir/texupload-C16-" + H + "-16x16-0-0-16x16", 0},
        {"dir\\texupload-C16-" + H + "-16x16-0-0-16x16", 0},
        {"texels-C16-" + H + "-16x16-0-0-16x16", 0},
        {"texupload-C16-" + H + "-16x16-0-0-16x16" + std::string(200, 'a'), 0},  // over 192 bytes
    };
    for (const Case& c : cases) {
        NamedTextureKey k{};
        // An arbitrary marker. A rejected name must leave it in place, so the parser may not store
        // fields in the output before the whole name has passed.
        k.width = 77;
        EXPECT_EQ(named_texture_parse_name(c.name.c_str(), &k), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(k.width, 77) << "output touched for " << c.name;
        }
    }
    // Leading zeros make a valid name exactly 192 bytes long, then 193.
    const std::string head = "texupload-C16-" + H + "-16x16-", tail = "-0-16x16";
    // The padding goes into the x offset, where extra zeros do not change the value. Head is 37
    // bytes and tail is 8, so 147 zeros bring the name to 192.
    const std::string at192 = head + std::string(192 - head.size() - tail.size(), '0') + tail;
    ASSERT_EQ(at192.size(), 192u);
    NamedTextureKey k{};
    EXPECT_EQ(named_texture_parse_name(at192.c_str(), &k), 1);
    // One more zero leaves the meaning the same, so only the length can cause this rejection.
    EXPECT_EQ(named_texture_parse_name((head + "0" + at192.substr(head.size())).c_str(), &k), 0);
    EXPECT_EQ(named_texture_parse_name(nullptr, &k), 0);
    EXPECT_EQ(named_texture_parse_name(kP4, nullptr), 0);
}

TEST(HdtexNames, ValidKeyRules) {
    NamedTextureKey base = p4_key(1, 2);
    EXPECT_TRUE(valid_key(base));
    // Applies one change to a fresh copy of the base key and reports whether that made it invalid.
    // The base was found valid just before, so a failure comes from the change alone and does not
    // carry over to the next line.
    auto bad = [&](auto change) {
        NamedTextureKey k = base;
        change(k);
        return !valid_key(k);
    };
    EXPECT_TRUE(bad([](NamedTextureKey& k) { k.kind = 2; }));
    EXPECT_TRUE(bad([](NamedTextureKey& k) { k.format = 3; }));
    EXPECT_TRUE(bad([](NamedTextureKey& k) { k.st = 2; }));
    EXPECT_TRUE(bad([](NamedTextureKey& k) { k.source_width = 1025; }));
    EXPECT_TRUE(bad([](NamedTextureKey& k) { k.source_height = 0; }));
    EXPECT_TRUE(bad([](NamedTextureKey& k) { k.width = 0; }));
    EXPECT_TRUE(bad([](NamedTextureKey& k) { k.width = 258; }));
    EXPECT_TRUE(bad([](NamedTextureKey& k) { k.offset_y = 1; }));
    // Kind 1 is the texpage form, which ties the source width to the format. The parser table
    // shows the same rule for P8, where 64 is refused and 128 accepted.
    EXPECT_TRUE(bad([](NamedTextureKey& k) { k.kind = 1, k.source_width = 128; }));
    NamedTextureKey c16{};
    c16.format = 2;
    c16.source_width = c16.source_height = c16.width = c16.height = 4;
    EXPECT_TRUE(valid_key(c16));
    c16.palette_last = 1;
    EXPECT_FALSE(valid_key(c16));
    // Put back to zero first, so that the next rejection is due to the palette hash and not to the
    // palette range.
    c16.palette_last = 0;
    c16.palette_hash = 5;
    EXPECT_FALSE(valid_key(c16));
    // The key still carries the palette hash here. An invalid key has no name, and the fixture's
    // stem shows that as an empty string.
    EXPECT_EQ(stem(c16), "");
}

TEST(HdtexNames, FormatNameBuffer) {
    NamedTextureKey k{};
    ASSERT_EQ(named_texture_parse_name(kP4, &k), 1);
    size_t len = std::strlen(kP4);
    // One byte more than the text, for the terminator. The call with len must fail although every
    // visible character would fit.
    std::vector<char> buf(len + 1, 'z');
    EXPECT_EQ(named_texture_format_name(&k, buf.data(), len), 0);  // no room for the terminator
    EXPECT_EQ(named_texture_format_name(&k, buf.data(), len + 1), 1);
    EXPECT_STREQ(buf.data(), kP4);
    // With a size of zero not even a terminator may be written, which the unchanged byte proves.
    char one = 'q';
    EXPECT_EQ(named_texture_format_name(&k, &one, 0), 0);
    EXPECT_EQ(one, 'q');
    EXPECT_EQ(named_texture_format_name(nullptr, buf.data(), buf.size()), 0);
    EXPECT_EQ(named_texture_format_name(&k, nullptr, 10), 0);
    NamedTextureKey invalid = k;
    invalid.palette_last = 20;
    // The earlier success left a 't' here. The marker is set again so that a write by the failing
    // call would show.
    buf[0] = 'z';
    EXPECT_EQ(named_texture_format_name(&invalid, buf.data(), buf.size()), 0);
    EXPECT_EQ(buf[0], 'z');
}

TEST(HdtexNames, TextHelpers) {
    EXPECT_TRUE(image_extension("a/b.PnG"));
    EXPECT_TRUE(image_extension("x.jpeg"));
    EXPECT_TRUE(image_extension("x.WEBP"));
    EXPECT_FALSE(image_extension("x.gif"));
    EXPECT_FALSE(image_extension("noext"));
    EXPECT_FALSE(image_extension("png"));

    uint64_t u64 = 0;
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    EXPECT_TRUE(number("FFFFFFFFFFFFFFFF", u64, 16));
    EXPECT_EQ(u64, ~0ull);
    // Sixteen F digits fill 64 bits exactly. This value is one higher and must be refused, not
    // wrapped to zero.
    EXPECT_FALSE(number("10000000000000000", u64, 16));
    EXPECT_TRUE(number("00aBc", u64, 16));
    EXPECT_EQ(u64, 0xABCu);
    EXPECT_FALSE(number("0x10", u64, 16));
    EXPECT_TRUE(number("4294967295", u32, 10));
    EXPECT_FALSE(number("4294967296", u32, 10));
    // The limit applies to the value and not to the digit count: eight characters still fit 16
    // bits because the leading zeros add nothing.
    EXPECT_TRUE(number("00065535", u16, 10));
    EXPECT_EQ(u16, 65535);
    EXPECT_FALSE(number("65536", u16, 10));
    EXPECT_FALSE(number("", u16, 10));
    EXPECT_FALSE(number(" 1", u16, 10));
    EXPECT_FALSE(number("-1", u16, 10));
    EXPECT_FALSE(number("1a", u16, 10));

    uint16_t w = 9, h = 9;
    EXPECT_TRUE(dimensions("16x32", w, h));
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 32);
    EXPECT_FALSE(dimensions("16X32", w, h));
    // Read as width 0 and height 32, not as a hexadecimal number, and a zero side is refused.
    EXPECT_FALSE(dimensions("0x32", w, h));
    EXPECT_FALSE(dimensions("16x", w, h));
    EXPECT_FALSE(dimensions("16x3x2", w, h));

    EXPECT_EQ(trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(trim(" \t\r\n"), "");
    // Outer blanks go first, then the matching quotes. A # between the quotes is part of the
    // value.
    EXPECT_EQ(unquote("  'a # b'  "), "a # b");
    EXPECT_EQ(unquote("\"x\""), "x");
    EXPECT_EQ(unquote("\"x'"), "\"x'");
    EXPECT_EQ(unquote("value # comment"), "value");
    // The comment is cut off but the quotes stay, so this does not yield a bare true. Code that
    // reads options has to expect that.
    EXPECT_EQ(unquote("'true' # comment"), "'true'");
    // A # with no blank before it does not start a comment.
    EXPECT_EQ(unquote("a#b"), "a#b");
    // A lone quote cannot be both the opening and the closing one, so it is kept as text.
    EXPECT_EQ(unquote("'"), "'");
    EXPECT_EQ(unquote("''"), "");
}

}  // namespace
