// PS-X EXE writer: header fields taken from a hand-made ELF, gap and BSS
// handling, padding, and refusals of truncated or foreign ELF files.
#include "support/psxexe_image.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <functional>

#include "runtime/exec/ps1_exe_parser.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Overwrites bytes in place, lowest first. The buffer must already reach past the field, since
// nothing here makes it grow.
void put16(Bytes& b, std::size_t off, std::uint16_t v) {
    b[off] = static_cast<std::uint8_t>(v);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One loadable piece of the program. Memory beyond the data, memsz - data.size(), is its BSS and
// takes no room in the file.
struct Segment {
    std::uint32_t vaddr;
    Bytes data;
    std::uint32_t memsz;  // >= data.size()
};
struct Symbol {
    const char* name;
    std::uint32_t value;
};

// ELF32 LE MIPS: header, program headers, segment bytes, then (when symbols
// are given) a string table, a symbol table and three section headers.
Bytes make_elf(std::uint32_t entry, const std::vector<Segment>& segs, const std::vector<Symbol>& syms) {
    // Reserves the 52-byte header and 32 bytes for each program header, so with one segment the
    // data starts at offset 84.
    Bytes b(52 + 32 * segs.size(), 0);
    const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(b.data(), ident, sizeof ident);
    // Type 2 is an executable and machine 8 is MIPS; the refusal cases below change the machine
    // field at offset 18.
    put16(b, 16, 2);
    put16(b, 18, 8);
    put32(b, 20, 1);
    put32(b, 24, entry);
    put32(b, 28, 52);
    put16(b, 40, 52);
    put16(b, 42, 32);
    put16(b, 44, static_cast<std::uint16_t>(segs.size()));
    put16(b, 46, 40);
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const std::size_t ph = 52 + 32 * i;
        put32(b, ph, 1);
        // The file offset is read before the segment's bytes are appended, so it points at their
        // first byte.
        put32(b, ph + 4, static_cast<std::uint32_t>(b.size()));
        put32(b, ph + 8, segs[i].vaddr);
        put32(b, ph + 12, segs[i].vaddr);
        put32(b, ph + 16, static_cast<std::uint32_t>(segs[i].data.size()));
        put32(b, ph + 20, segs[i].memsz);
        b.insert(b.end(), segs[i].data.begin(), segs[i].data.end());
    }
    // Without symbols the section table offset and count stay 0, which describes an ELF file with
    // no sections.
    if (syms.empty()) return b;
    const std::uint32_t str_off = static_cast<std::uint32_t>(b.size());
    // The leading zero byte makes index 0 the empty name. For _gp, __bss_start and _end the name
    // offsets are 1, 5 and 17.
    Bytes strtab{0};
    std::vector<std::uint32_t> names;
    for (const Symbol& s : syms) {
        names.push_back(static_cast<std::uint32_t>(strtab.size()));
        strtab.insert(strtab.end(), s.name, s.name + std::strlen(s.name) + 1);
    }
    b.insert(b.end(), strtab.begin(), strtab.end());
    while (b.size() % 4) b.push_back(0);
    const std::uint32_t sym_off = static_cast<std::uint32_t>(b.size());
    // One entry more than there are symbols, because ELF keeps entry 0 as an all-zero null symbol;
    // the real ones start at index 1.
    b.resize(b.size() + 16 * (syms.size() + 1), 0);
    for (std::size_t i = 0; i < syms.size(); ++i) {
        put32(b, sym_off + 16 * (i + 1), names[i]);
        put32(b, sym_off + 16 * (i + 1) + 4, syms[i].value);
    }
    const std::uint32_t sh_off = static_cast<std::uint32_t>(b.size());
    // Section 0 stays zero as the null section. The symbol table is at +40 and its string table at
    // +80.
    b.resize(b.size() + 3 * 40, 0);
    put32(b, sh_off + 40 + 4, 2);  // SHT_SYMTAB, linked to section 2
    put32(b, sh_off + 40 + 16, sym_off);
    put32(b, sh_off + 40 + 20, 16 * static_cast<std::uint32_t>(syms.size() + 1));
    put32(b, sh_off + 40 + 24, 2);
    put32(b, sh_off + 40 + 36, 16);
    put32(b, sh_off + 80 + 4, 3);  // SHT_STRTAB
    put32(b, sh_off + 80 + 16, str_off);
    put32(b, sh_off + 80 + 20, static_cast<std::uint32_t>(strtab.size()));
    put32(b, 32, sh_off);
    put16(b, 48, 3);
    return b;
}

Bytes code(std::size_t n, std::uint8_t fill) {
    return Bytes(n, fill);
}

TEST(PsxExeImage, ElfGivesHeaderFieldsAndPaddedText) {
    // The segment has 0x90 bytes of data in 0xA0 bytes of memory, and the symbols put the BSS in
    // the 0x10 bytes between.
    const Bytes elf = make_elf(0x80010010, {{0x80010000, code(0x90, 0xAB), 0xA0}},
                               {{"_gp", 0x80018090}, {"__bss_start", 0x80010090}, {"_end", 0x800100A0}});
    karvo_tools::PsxExeLayout layout;
    std::string err;
    ASSERT_TRUE(karvo_tools::psxexe_layout_from_elf(elf, layout, err)) << err;
    Bytes image;
    ASSERT_TRUE(karvo_tools::psxexe_build(layout, image, err)) << err;

    // The 2048-byte header plus 0x90 bytes of text padded to a full 2048.
    ASSERT_EQ(image.size(), 4096u);
    auto exe = Karvo::PS1ExeParser::parse_buffer(image, err);
    ASSERT_TRUE(exe.has_value()) << err;
    EXPECT_EQ(exe->header.load_address(), 0x80010000u);
    EXPECT_EQ(exe->header.entry_pc(), 0x80010010u);
    EXPECT_EQ(exe->header.initial_gp(), 0x80018090u);
    EXPECT_EQ(exe->header.text_size(), 2048u);
    EXPECT_EQ(exe->header.bss_start(), 0x80010090u);
    EXPECT_EQ(exe->header.bss_size(), 0x10u);
    EXPECT_EQ(exe->header.stack_base(), 0x801FFFF0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data() + 0x4C)),
              "Sony Computer Entertainment Inc. for North America area");
    // Offset 0x8F is the last byte from the ELF file and 0x90 the first of the padding.
    EXPECT_EQ(exe->payload[0x8F], 0xAB);
    EXPECT_EQ(exe->payload[0x90], 0x00);
}

TEST(PsxExeImage, SegmentsWithGapAreZeroFilledAndBssFallsBackToMemsz) {
    const Bytes elf =
        make_elf(0x80020000, {{0x80020000, code(8, 0x11), 8}, {0x80020810, code(4, 0x22), 0x40}}, {});
    karvo_tools::PsxExeLayout layout;
    std::string err;
    ASSERT_TRUE(karvo_tools::psxexe_layout_from_elf(elf, layout, err)) << err;
    EXPECT_EQ(layout.load_address, 0x80020000u);
    EXPECT_EQ(layout.gp, 0u);
    // The second segment starts 0x810 bytes after the first and has 4 bytes of data, so the text
    // is 0x814 long with zeros between the two.
    ASSERT_EQ(layout.text.size(), 0x814u);
    EXPECT_EQ(layout.text[7], 0x11);
    EXPECT_EQ(layout.text[8], 0x00);
    EXPECT_EQ(layout.text[0x80F], 0x00);
    EXPECT_EQ(layout.text[0x810], 0x22);
    EXPECT_EQ(layout.bss_start, 0x80020814u);
    // With no symbols the BSS comes from the last segment: 0x40 bytes of memory less 4 of data
    // leave 0x3C, starting right after the text.
    EXPECT_EQ(layout.bss_size, 0x3Cu);
    Bytes image;
    ASSERT_TRUE(karvo_tools::psxexe_build(layout, image, err));
    // 0x814 is 2068 bytes, just over one 2048-byte block, so the text is padded to 4096.
    EXPECT_EQ(image.size(), 2048u + 4096u);
}

TEST(PsxExeImage, RefusesBrokenElfWithSentence) {
    // A single symbol is given so that the file has a section table to damage. The layout is
    // program header at 52, segment at 84, symbol table at 108 and section table at 140.
    const Bytes good = make_elf(0x80010000, {{0x80010000, code(16, 1), 16}}, {{"_gp", 0}});
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        std::string message;
    };
    // The low two bytes of the offset are enough for a file this small. The lambdas below capture
    // this and `good` by reference.
    const std::size_t sh_off = good[32] | good[33] << 8;
    const Case cases[] = {
        {"cut_inside_header", [&] { return Bytes(good.begin(), good.begin() + 40); },
         "The input is not an ELF file (40 bytes, no ELF header)."},
        {"big_endian",
         [&] {
             Bytes b = good;
             // Byte 5 of the identification is the byte order; 2 means big-endian.
             b[5] = 2;
             return b;
         },
         "The ELF file is not a 32-bit little-endian MIPS program."},
        {"other_machine",
         [&] {
             Bytes b = good;
             put16(b, 18, 62);
             return b;
         },
         "The ELF file is not a 32-bit little-endian MIPS program."},
        {"cut_inside_program_headers", [&] { return Bytes(good.begin(), good.begin() + 60); },
         "ELF program headers at offset 52 (1 entries) lie outside the 60-byte file"},
        {"cut_inside_segment", [&] { return Bytes(good.begin(), good.begin() + 90); },
         "ELF segment 0 (16 bytes at offset 84) lies outside the 90-byte file"},
        {"cut_inside_section_table", [&] { return Bytes(good.begin(), good.begin() + sh_off + 50); },
         fmt::format("ELF section table at offset {} (3 entries) lies outside the {}-byte file", sh_off,
                     sh_off + 50)},
        {"symbol_table_past_end",
         [&] {
             Bytes b = good;
             // Changes the symbol table's size field alone, so its offset stays valid and the end,
             // 65536 bytes further on, is what falls outside.
             put32(b, sh_off + 40 + 20, 0x10000);
             return b;
         },
         fmt::format("ELF symbol table at offset {} (65536 bytes) lies outside the {}-byte file",
                     good[sh_off + 56] | good[sh_off + 57] << 8, good.size())},
        {"no_loadable_data",
         [] {
             // The segment takes up memory but has no file bytes, so there would be nothing to put
             // in the text.
             return make_elf(0x80010000, {{0x80010000, {}, 0x100}}, {});
         },
         "The ELF file has no loadable segment with data."},
        {"span_above_8mib",
         [] {
             // The starts are 0x800000 bytes apart and the second segment adds 4, giving 8388612,
             // four bytes over the limit.
             return make_elf(0x80010000, {{0x80010000, code(4, 1), 4}, {0x80810000, code(4, 1), 4}}, {});
         },
         "The ELF loadable image spans 8388612 bytes, more than the 8 MiB of main RAM."},
    };
    // Layout and error text are new for every case, so a message left by an earlier one cannot
    // satisfy the comparison.
    for (const Case& c : cases) {
        karvo_tools::PsxExeLayout layout;
        std::string err;
        EXPECT_FALSE(karvo_tools::psxexe_layout_from_elf(c.make(), layout, err)) << c.name;
        EXPECT_EQ(err, c.message) << c.name;
    }
}

TEST(PsxExeImage, BuildRefusesEmptyTextAndOversizedMarker) {
    karvo_tools::PsxExeLayout layout;
    Bytes image;
    std::string err;
    EXPECT_FALSE(karvo_tools::psxexe_build(layout, image, err));
    EXPECT_EQ(err, "The program has no text to load.");
    layout.text = {0, 0, 0, 0};
    // The marker field runs from 0x4C up to 0x7E0, which is 1940 bytes including the terminator. A
    // marker of 1940 characters is therefore one too long, and 1939 is the longest that fits.
    layout.region_marker.assign(0x7E0 - 0x4C, 'x');
    EXPECT_FALSE(karvo_tools::psxexe_build(layout, image, err));
    EXPECT_EQ(err, "The region marker of 1940 bytes does not fit the header.");
    layout.region_marker.pop_back();
    EXPECT_TRUE(karvo_tools::psxexe_build(layout, image, err));
    EXPECT_EQ(image[0x7DF], 0);  // terminator kept before the guard area
}

}  // namespace
