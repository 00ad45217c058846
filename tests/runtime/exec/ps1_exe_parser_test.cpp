// PS-X EXE reader: every refusal message, the load-window edges, BSS
// placement, the analysis guard record and the static-analysis bound.
#include "runtime/exec/ps1_exe_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "support/test_paths.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores v least significant byte first, the byte order of the EXE header: 0x80010000 at offset
// 0x18 becomes 00 00 01 80. There is no bounds check, so b must already hold off + 4 bytes.
void put32(Bytes& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The defaults describe an image that parses without a warning: text [0x80010000, 0x80010800),
// entry at its first word, and no BSS because bss_size is 0. A test overrides just the fields it
// is about. Designated initializers must follow the declaration order, so moving a field here
// breaks the callers.
struct Image {
    std::uint32_t load = 0x80010000;
    std::uint32_t size = 0x800;
    std::uint32_t entry = 0x80010000;
    std::uint32_t bss = 0;
    std::uint32_t bss_size = 0;
};

// A header plus a text of exactly `size` bytes filled with 0x11.
Bytes make_exe(const Image& im) {
    // The fill must be non-zero: a BSS that overlaps the text is refused unless the shared bytes
    // are all zero, so the overlap cases depend on it.
    Bytes b(2048 + std::size_t{im.size}, 0x11);
    // With the header cleared, every field not set below reads as zero, and so does the guard
    // record at 0x7E0 until a test writes one.
    std::fill(b.begin(), b.begin() + 2048, 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    put32(b, 0x10, im.entry);
    put32(b, 0x18, im.load);
    put32(b, 0x1C, im.size);
    put32(b, 0x28, im.bss);
    put32(b, 0x2C, im.bss_size);
    return b;
}

// Copies the first 2048 bytes without checking a length, so b must be at least that long. It goes
// round parse_buffer, which lets a test hand a header straight to validate_header or to the guard
// decoder.
Karvo::PS1ExeHeader header_of(const Bytes& b) {
    Karvo::PS1ExeHeader h;
    std::memcpy(h.bytes.data(), b.data(), 2048);
    return h;
}

// One refused input. The image is built by a function when its test runs, not when the table is
// registered. The name becomes the suffix of the test name, so it must be unique and made of
// letters, digits and underscores.
struct Refusal {
    const char* name;
    std::function<Bytes()> make;
    const char* message;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// a raw byte dump of the struct.
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class ParseBufferRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(ParseBufferRefuses, WithExactSentence) {
    const Bytes b = GetParam().make();
    std::string err;
    EXPECT_FALSE(Karvo::PS1ExeParser::parse_buffer(b, err).has_value());
    EXPECT_EQ(err, GetParam().message);
}

Bytes with(Image im) {
    return make_exe(im);
}

// Sets the size in the header and the real text length independently. For (4, 8) the buffer has
// 2056 bytes while the header accounts for 2052. It also lets the header claim 0x800004 bytes
// without allocating them.
Bytes size_field_lies(std::uint32_t header_size, std::size_t actual) {
    Bytes b = make_exe({.size = 4});
    b.resize(2048 + actual, 0);
    put32(b, 0x1C, header_size);
    return b;
}

// Some rows break several rules at once and so fix the order of the checks. The bad load addresses
// come with an equally bad entry, yet the load message wins; zero_text and text_above_8mib also
// disagree with the buffer length, yet the size message wins. Reordering the parser's checks
// changes which sentence these rows get.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParseBufferRefuses,
    ::testing::Values(
        Refusal{"buffer_2051", [] { return Bytes(2051, 0); },
                "Buffer too small: 2051 bytes (minimum 2052 bytes)"},
        Refusal{"empty", [] { return Bytes{}; }, "Buffer too small: 0 bytes (minimum 2052 bytes)"},
        Refusal{"wrong_magic",
                [] {
                    Bytes b = make_exe({});
                    // Just the eighth byte differs, so a comparison that stopped one byte short
                    // would accept this image.
                    std::memcpy(b.data(), "PS-X EXR", 8);
                    return b;
                },
                "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXR'"},
        Refusal{"magic_with_terminator",
                [] {
                    Bytes b = make_exe({});
                    // The identifier is shown up to its first NUL, so the six zero bytes after MZ
                    // leave no trace in the message.
                    std::memcpy(b.data(), "MZ\0\0\0\0\0\0", 8);
                    return b;
                },
                "Invalid magic identifier. Expected 'PS-X EXE', got 'MZ'"},
        // Garbage from a broken disc is shown, never sent to a terminal as
        // control codes: escape sequences, bytes above ASCII, a backslash.
        Refusal{"magic_with_control_and_high_bytes",
                [] {
                    Bytes b = make_exe({});
                    // Eight bytes: 1B, [, 2, J, FF, a backslash, 07 and Z. The backslash is
                    // printable but is still shown as \x5C, so that one from the disc can't be
                    // taken for the start of an escape in the message.
                    std::memcpy(b.data(), "\x1B[2J\xFF\\\x07Z", 8);
                    return b;
                },
                "Invalid magic identifier. Expected 'PS-X EXE', got '\\x1B[2J\\xFF\\x5C\\x07Z'"},
        Refusal{"load_in_mod_region", [] { return with({.load = 0x1F000000, .entry = 0x1F000000}); },
                "Invalid load address 0x1F000000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
                "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        Refusal{"load_in_kseg2", [] { return with({.load = 0xC0000000, .entry = 0xC0000000}); },
                "Invalid load address 0xC0000000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
                "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        Refusal{"load_at_8mib", [] { return with({.load = 0x80800000, .entry = 0x80800000}); },
                "Invalid load address 0x80800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
                "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        Refusal{"zero_text", [] { return size_field_lies(0, 4); }, "Invalid file size: 0 bytes"},
        Refusal{"text_above_8mib", [] { return size_field_lies(0x800004, 4); },
                "Suspicious file size: 8388612 bytes (> 8 MiB main-RAM window)"},
        Refusal{"region_past_8mib",
                [] { return with({.load = 0x807FF000, .size = 0x1004, .entry = 0x807FF000}); },
                "Load region overflows RAM: 0x807FF000-0x80800004 (beyond 0x80800000)"},
        Refusal{"region_past_8mib_kuseg",
                [] { return with({.load = 0x00400000, .size = 0x400004, .entry = 0x400000}); },
                "Load region overflows RAM: 0x00400000-0x00800004 (beyond 0x00800000)"},
        Refusal{"entry_in_scratchpad", [] { return with({.entry = 0x1F800000}); },
                "Invalid entry point 0x1F800000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        Refusal{"entry_past_8mib", [] { return with({.entry = 0x80800000}); },
                "Invalid entry point 0x80800000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        Refusal{
            "segments_differ", [] { return with({.load = 0x00010000, .entry = 0x80010000}); },
            "Entry point 0x80010000 (KSEG0) and load address 0x00010000 (KUSEG) are in different segments; "
            "an image has one link segment"},
        Refusal{
            "segments_differ_kseg1", [] { return with({.load = 0x80010000, .entry = 0xA0010000}); },
            "Entry point 0xA0010000 (KSEG1) and load address 0x80010000 (KSEG0) are in different segments; "
            "an image has one link segment"},
        Refusal{"file_longer_than_header", [] { return size_field_lies(4, 8); },
                "File size mismatch: header specifies 2052 bytes total (2048 + 4), got 2056"},
        Refusal{"file_shorter_than_header", [] { return size_field_lies(8, 4); },
                "File size mismatch: header specifies 2056 bytes total (2048 + 8), got 2052"},
        Refusal{"bss_before_code",
                [] { return with({.load = 0x80010000, .bss = 0x8000F000, .bss_size = 0x100}); },
                "BSS section [0x8000F000, 0x8000F100) begins before code [0x80010000, 0x80010800)"},
        Refusal{"bss_over_nonzero_text",
                [] { return with({.load = 0x80010000, .bss = 0x80010400, .bss_size = 0x1000}); },
                "BSS section [0x80010400, 0x80011400) overlaps non-zero code/data [0x80010000, 0x80010800)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PS1ExeParser, SmallestImageOf2052BytesParses) {
    // 2048 header bytes plus one instruction word give 2052, the minimum named in the refusal
    // messages.
    const Bytes b = make_exe({.size = 4});
    ASSERT_EQ(b.size(), 2052u);
    std::string err;
    auto exe = Karvo::PS1ExeParser::parse_buffer(b, err);
    ASSERT_TRUE(exe.has_value()) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(exe->payload, Bytes(4, 0x11));
    EXPECT_EQ(exe->header.load_address(), 0x80010000u);
}

// The end of the region is exclusive: 0x807FF000 + 0x1000 is exactly 0x80800000 and passes, while
// the region_past_8mib row, one word longer, is refused.
TEST(PS1ExeParser, RegionEndingExactlyAt8MibIsAccepted) {
    std::string err;
    auto exe = Karvo::PS1ExeParser::parse_buffer(
        make_exe({.load = 0x807FF000, .size = 0x1000, .entry = 0x807FF000}), err);
    ASSERT_TRUE(exe.has_value()) << err;
    EXPECT_EQ(exe->payload.size(), 0x1000u);
}

// The two entries are the last word before the text and the first address past it (0x80010000 +
// 0x800), so the range is half-open. The parse succeeds and still writes to err, which means
// callers must judge success by the returned optional and not by an empty string.
TEST(PS1ExeParser, EntryOutsideTextParsesWithWarning) {
    struct Case {
        std::uint32_t entry;
        const char* text;
    };
    for (const Case& c : {Case{0x8000FFFC,
                               "Warning: Entry point 0x8000FFFC is outside loaded range [0x80010000, "
                               "0x80010800). This may indicate overlay-based loading."},
                          Case{0x80010800,
                               "Warning: Entry point 0x80010800 is outside loaded range [0x80010000, "
                               "0x80010800). This may indicate overlay-based loading."}}) {
        std::string err;
        auto exe = Karvo::PS1ExeParser::parse_buffer(make_exe({.entry = c.entry}), err);
        EXPECT_TRUE(exe.has_value());
        EXPECT_EQ(err, c.text);
    }
}

// A successful parse without a warning does not clear err, so a caller that reuses one string can
// still find an older message in it.
TEST(PS1ExeParser, SuccessLeavesCallersTextAlone) {
    std::string err = "earlier";
    EXPECT_TRUE(Karvo::PS1ExeParser::parse_buffer(make_exe({}), err).has_value());
    EXPECT_EQ(err, "earlier");
}

// Entry 0x80020000 lies past the text and would earn the warning on its own. The extra byte makes
// the length 4097 against 2048 + 2048, and the final text must hold the error alone, with no
// warning joined to it.
TEST(PS1ExeParser, LaterFailureReplacesEntryWarning) {
    Bytes b = make_exe({.entry = 0x80020000});
    b.push_back(0);
    std::string err;
    EXPECT_FALSE(Karvo::PS1ExeParser::parse_buffer(b, err).has_value());
    EXPECT_EQ(err, "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 4097");
}

// The BSS runs from 0x80010400 to 0x80011400 and shares payload offsets 0x400 to 0x7FF with the
// text. Offset 0x3FF is the last byte before it and may hold data; 0x400 and 0x7FF are the first
// and last shared bytes, so a check of one end alone would fail here.
TEST(PS1ExeParser, BssInsideTextAcceptedOnlyOverZeroTail) {
    // Text of 0x800 bytes; BSS from offset 0x400. Zero the tail, then poke one byte.
    struct Case {
        std::ptrdiff_t poke;  // payload offset made non-zero, -1 = none
        bool ok;
    };
    for (const Case& c : {Case{-1, true}, Case{0x3FF, true}, Case{0x400, false}, Case{0x7FF, false}}) {
        Bytes b = make_exe({.bss = 0x80010400, .bss_size = 0x1000});
        // make_exe fills the text with 0x11, so without this step even the row that pokes nothing
        // would be refused.
        std::fill(b.begin() + 2048 + 0x400, b.end(), 0);
        if (c.poke >= 0) b[2048 + c.poke] = 1;
        std::string err;
        EXPECT_EQ(Karvo::PS1ExeParser::parse_buffer(b, err).has_value(), c.ok) << c.poke << ": " << err;
    }
}

// The first BSS starts right where the text ends. The second lies below the code but has size 0,
// so its address doesn't count. The third is a KUSEG address for KSEG0 code: as a raw number it is
// below the load address, yet it is accepted, so the segment bits must not decide the order.
TEST(PS1ExeParser, BssAfterTextOrEmptyIsAccepted) {
    for (const Image& im :
         {Image{.bss = 0x80010800, .bss_size = 0x100}, Image{.bss = 0x80000000, .bss_size = 0},
          Image{.bss = 0x00010800, .bss_size = 0x100}}) {
        std::string err;
        EXPECT_TRUE(Karvo::PS1ExeParser::parse_buffer(make_exe(im), err).has_value()) << err;
    }
}

// The payload is a public member that can change after parsing, so validate compares its length
// with the header again: one byte removed gives 2047 against 2048.
TEST(PS1Executable, ValidateRefusesPayloadOfWrongLength) {
    std::string err;
    auto exe = Karvo::PS1ExeParser::parse_buffer(make_exe({}), err);
    ASSERT_TRUE(exe.has_value());
    exe->payload.pop_back();
    EXPECT_FALSE(exe->validate(err));
    EXPECT_EQ(err, "Code data size mismatch: header specifies 2048 bytes, got 2047");
}

// The header has both a bad identifier and a KSEG2 load address; the identifier must be the one
// reported.
TEST(PS1ExeParser, ValidateHeaderChecksMagicFirst) {
    Bytes b = make_exe({.load = 0xC0000000});
    b[0] = 'X';
    std::string err;
    EXPECT_FALSE(Karvo::PS1ExeParser::validate_header(header_of(b), err));
    EXPECT_EQ(err, "Invalid magic identifier. Expected 'PS-X EXE', got 'XS-X EXE'");
}

TEST(PS1ExeParser, ParseFileRefusesMissingShortAndOversizedFiles) {
    karvo_test::TempDir dir;
    std::string err;
    // What cannot be opened, or is no regular file, is named with the reason;
    // a FIFO is never waited on and /dev/zero never read.
    ASSERT_EQ(::mkfifo((dir / "fifo.exe").c_str(), 0600), 0);
    // The message expected for this path names a character device, so the file type has to be that
    // of the link's target and not of the link.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.exe");
    const struct {
        std::filesystem::path path;
        std::string reason;
    } refused[] = {
        {dir / "none.exe", "cannot open " + (dir / "none.exe").string() + ": No such file or directory"},
        {dir.path(), "cannot read " + dir.path().string() + ": Is a directory"},
        {dir / "fifo.exe",
         "cannot read " + (dir / "fifo.exe").string() + ": it is a FIFO, not a regular file"},
        {dir / "zero.exe",
         "cannot read " + (dir / "zero.exe").string() + ": it is a character device, not a regular file"},
    };
    // err is carried from one path to the next, so the exact comparison also shows that each
    // refusal replaces the previous text.
    for (const auto& r : refused) {
        EXPECT_FALSE(Karvo::PS1ExeParser::parse_file(r.path, err).has_value());
        EXPECT_EQ(err, "Failed to open file: " + r.reason);
    }

    { std::ofstream(dir / "short.exe", std::ios::binary) << std::string(2051, '\0'); }
    // parse_file words its size refusals with "File" where parse_buffer says "Buffer", so the two
    // limits have separate messages to keep in step.
    EXPECT_FALSE(Karvo::PS1ExeParser::parse_file(dir / "short.exe", err).has_value());
    EXPECT_EQ(err, "File too small: 2051 bytes (minimum 2052 bytes)");

    // Sparse file: refused from its size alone, never read.
    {
        std::ofstream big(dir / "big.exe", std::ios::binary);
        // The seek goes to offset 8390656, the largest accepted length, and the single byte
        // written there makes the file one byte too long. The enclosing scope closes the stream
        // before the parser looks at the size.
        big.seekp(2048 + 0x800000);
        big.put('\0');
    }
    EXPECT_FALSE(Karvo::PS1ExeParser::parse_file(dir / "big.exe", err).has_value());
    EXPECT_EQ(err, "File too large: 8390657 bytes (maximum 8390656 bytes)");
}

TEST(PS1ExeParser, ParseFileReadsAValidImage) {
    karvo_test::TempDir dir;
    const Bytes b = make_exe({.size = 4});
    {
        // The stream is a temporary, destroyed at the end of this statement, so the bytes are
        // flushed to disk before parse_file opens the path.
        std::ofstream(dir / "ok.exe", std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), b.size());
    }
    std::string err;
    auto exe = Karvo::PS1ExeParser::parse_file(dir / "ok.exe", err);
    ASSERT_TRUE(exe.has_value()) << err;
    EXPECT_EQ(exe->header.text_size(), 4u);
}

// Writes a guard record near the end of the header: eight identifier bytes at 0x7E0, then the
// count at 0x7E8. The magic must supply at least eight bytes because the copy doesn't stop at a
// terminator. The text size of 4 plays no part, since the decoder gets its text size as an
// argument.
Karvo::PS1ExeHeader guard_header(const char* magic, std::uint32_t count) {
    Bytes b = make_exe({.size = 4});
    std::memcpy(b.data() + 0x7E0, magic, 8);
    put32(b, 0x7E8, count);
    return header_of(b);
}

// A rejected record decodes to 0, the same as no guard. A count of 4096 needs 4100 bytes of text,
// so 4099 fails, and 8 just fits in 12. The count 6 is not a multiple of 4, and 4100 is above the
// 4096 cap even though 8192 bytes would have room for it.
TEST(AnalysisGuard, CountNeedsMagicAlignedBoundedCountAndRoomForOneWord) {
    struct Case {
        const char* magic;
        std::uint32_t count, text_size, want;
    };
    for (const Case& c :
         {Case{"KRVOGRD1", 4096, 4100, 4096}, Case{"KRVOGRD1", 4096, 4099, 0}, Case{"KRVOGRD1", 6, 4100, 0},
          Case{"KRVOGRD1", 0, 4100, 0}, Case{"KRVOGRD1", 4100, 8192, 0}, Case{"KRVOGRD1", 8, 12, 8},
          Case{"KRVOGRD2", 8, 4100, 0}}) {
        EXPECT_EQ(Karvo::decode_analysis_guard_bytes(guard_header(c.magic, c.count), c.text_size), c.want)
            << c.magic << " " << c.count << " " << c.text_size;
    }
}

TEST(AnalysisGuard, ParserStoresTheCount) {
    // 0x1004 is 4100 bytes, the smallest text that leaves a word after the largest guard of 4096.
    Bytes b = make_exe({.size = 0x1004});
    std::memcpy(b.data() + 0x7E0, "KRVOGRD1", 8);
    put32(b, 0x7E8, 4096);
    std::string err;
    auto exe = Karvo::PS1ExeParser::parse_buffer(b, err);
    ASSERT_TRUE(exe.has_value()) << err;
    EXPECT_EQ(exe->analysis_guard_bytes, 4096u);
}

// A bound above the image size passes only as the size rounded up to a 4 KiB page: 0x1234 allows
// 0x2000 but not 0x3000, and nothing is cut. A smaller bound truncates and must itself be
// page-aligned. 0x7F0004 is one word too far, as 0x80010000 + 0x7F0000 is already 0x80800000.
// Entry 0x80014000 is left out because a text of 0x3000 ends at 0x80013000.
TEST(StaticAnalysisBound, AcceptsOrRefusesConfiguredTextSize) {
    struct Case {
        std::uint32_t text_size, entry, bound;
        bool ok;
        // Expected length of both header field and payload afterwards; the two must move together,
        // and a refusal must leave both as they were.
        std::uint32_t size_after;
        const char* message;
    };
    const Case cases[] = {
        {0x1234, 0x80010000, 0x2000, true, 0x1234, ""},
        {0x1234, 0x80010000, 0x1234, true, 0x1234, ""},
        {0x1234, 0x80010000, 0x3000, false, 0x1234,
         "game.text_size 0x3000 exceeds PS-X EXE size 0x1234 and is not its canonical page-rounded "
         "reservation"},
        {0x5000, 0x80010000, 0x3000, true, 0x3000, ""},
        {0x5000, 0x80010000, 0x3004, false, 0x5000,
         "truncated game.text_size 0x3004 must be 4 KiB page-aligned"},
        {0x5000, 0x80010000, 0, false, 0x5000, "game.text_size must be nonzero"},
        {0x5000, 0x80010000, 0x3002, false, 0x5000, "game.text_size 0x3002 is not instruction-aligned"},
        {0x5000, 0x80010000, 0x7F0004, false, 0x5000, "game.text_size 0x7F0004 extends past PS1 RAM"},
        {0x5000, 0x80014000, 0x3000, false, 0x5000, "game.text_size 0x3000 excludes entry_pc 0x80014000"},
    };
    for (const Case& c : cases) {
        Bytes b = make_exe({.size = c.text_size, .entry = c.entry});
        std::memcpy(b.data() + 0x7E0, "KRVOGRD1", 8);
        put32(b, 0x7E8, 16);
        std::string err;
        auto exe = Karvo::PS1ExeParser::parse_buffer(b, err);
        ASSERT_TRUE(exe.has_value()) << err;
        ASSERT_EQ(exe->analysis_guard_bytes, 16u);
        err.clear();
        EXPECT_EQ(Karvo::apply_static_analysis_bound(*exe, c.bound, err), c.ok) << std::hex << c.bound;
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(exe->header.text_size(), c.size_after);
        EXPECT_EQ(exe->payload.size(), c.size_after);
        // Cutting the text resets the guard count to 0. Refusals, and accepted bounds that leave
        // the size alone, keep the 16 stored above.
        const bool shrank = c.size_after != c.text_size;
        EXPECT_EQ(exe->analysis_guard_bytes, shrank ? 0u : 16u);
    }
}

TEST(StaticAnalysisBound, RefusesTruncationWhenPayloadDisagreesWithHeader) {
    std::string err;
    auto exe = Karvo::PS1ExeParser::parse_buffer(make_exe({.size = 0x5000}), err);
    ASSERT_TRUE(exe.has_value());
    // The payload drops to 16384 bytes while the header still says 20480. The bound 0x3000 would
    // fit inside either, but the mismatch alone must stop the truncation and leave the header size
    // untouched.
    exe->payload.resize(0x4000);
    EXPECT_FALSE(Karvo::apply_static_analysis_bound(*exe, 0x3000, err));
    EXPECT_EQ(err, "cannot apply analysis bound: EXE payload is 16384 bytes, header is 20480");
    EXPECT_EQ(exe->header.text_size(), 0x5000u);
}

}  // namespace
