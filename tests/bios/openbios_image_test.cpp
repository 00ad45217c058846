// The built ROM image: size, reset vector, the copy windows and vectors the
// layout description names against the ELF, identity values, determinism.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

#include "runtime/core/crc32.h"
#include "runtime/core/psx_sha256.h"
#include "bios_files.h"
#include "charset_glyphs.h"

namespace {

using bios_test::Elf;
using bios_test::Json;
using bios_test::le32;

// The ROM as seen through the uncached KSEG1 segment, where the CPU starts after reset.
// Subtracting it from a linked ROM address gives the offset in the image file: 0xBFC40000 becomes
// 0x40000.
constexpr uint32_t kRomBase = 0xBFC00000u;
constexpr size_t kRomSize = 524288;

// Gives each test three descriptions of one build: the raw image, the ELF it was linked as, and
// the JSON layout. The tests compare these with each other and with fixed values; no guest code
// runs here.
class RomImage : public ::testing::Test {
protected:
    void SetUp() override {
        rom = bios_test::read_file(bios_test::bios_dir() / "openbios.bin");
        ASSERT_TRUE(elf.load(bios_test::bios_dir() / "openbios.elf"));
        layout = bios_test::read_layout();
        // A fatal failure in SetUp keeps the test body from running, so the bodies may index the
        // layout as an object straight away. The image size is not checked here, which is why
        // tests that read the ROM by offset assert it themselves.
        ASSERT_EQ(layout.kind, Json::Obj);
    }
    // Takes an offset into the image, not an address, and does no bounds check: the four bytes at
    // `off` must lie inside `rom`.
    uint32_t word(uint32_t off) const { return le32(rom.data() + off); }
    // Bytes of an ELF section as stored in the file.
    std::vector<uint8_t> section(const std::string& name) const {
        // Uses the section's file offset, not its address. A missing section makes at() throw,
        // which fails the test.
        const auto& s = elf.sections.at(name);
        return {elf.bytes.begin() + s.offset, elf.bytes.begin() + s.offset + s.size};
    }
    std::vector<uint8_t> rom;
    Elf elf;
    Json layout;
};

TEST_F(RomImage, is_exactly_512_kib_and_the_same_bytes_from_an_independent_build) {
    ASSERT_EQ(rom.size(), kRomSize);
    EXPECT_EQ(layout["size"].u32(), kRomSize);
    auto again = bios_test::read_file(bios_test::bios_dir() / "check" / "openbios.bin");
    ASSERT_EQ(again.size(), kRomSize);
    EXPECT_TRUE(rom == again) << "two compiles and links of the same sources differ";
}

TEST_F(RomImage, reset_vector_enables_bev_with_interrupts_off_and_boot_vector_parks) {
    ASSERT_EQ(rom.size(), kRomSize);
    EXPECT_EQ(elf.sym("_reset"), kRomBase);
    EXPECT_EQ(layout["reset"].u32(), kRomBase);
    // lui clears the low half, so SR becomes 0x00400000: BEV is bit 22, while the interrupt enable
    // (bit 0) and the interrupt mask (bits 8-15) are zero.
    EXPECT_EQ(word(0), 0x3C080040u);  // lui t0, 0x0040: SR.BEV
    EXPECT_EQ(word(4), 0x40886000u);  // mtc0 t0, SR
    EXPECT_EQ(word(8), 0x40806800u);  // mtc0 zero, Cause
    // With BEV set the CPU takes general exceptions at 0xBFC00180, so this symbol cannot move.
    EXPECT_EQ(elf.sym("_rom_exception"), kRomBase + 0x180);
    // The branch offset of -1 word counts from the delay slot: 0x184 - 4 = 0x180, the branch
    // itself.
    EXPECT_EQ(word(0x180), 0x1000FFFFu);  // b . while nothing is installed
}

TEST_F(RomImage, copy_windows_hold_the_linked_sections_at_the_named_offsets) {
    ASSERT_EQ(rom.size(), kRomSize);
    const Json& copies = layout["copies"];
    ASSERT_EQ(copies.arr.size(), 3u);
    // Keyed by copy name, so this test accepts the windows in any order. Other tests rely on the
    // order: they take copies[1] as the kernel data and copies[2] as the shell.
    const std::map<std::string, std::array<std::string, 4>> want = {
        {"kernel_code", {".ktext", "__ktext_rom", "__ktext_start", "__ktext_end"}},
        {"kernel_data", {".kdata", "__kdata_rom", "__kdata_start", "__kdata_end"}},
        {"shell", {".shell", "__shell_rom", "__shell_start", "__shell_end"}},
    };
    for (const Json& c : copies.arr) {
        SCOPED_TRACE(c["name"].str);
        auto it = want.find(c["name"].str);
        ASSERT_NE(it, want.end());
        const auto& [sec, rom_sym, start_sym, end_sym] = it->second;
        EXPECT_EQ(c["rom_offset"].u32(), elf.sym(rom_sym) - kRomBase);
        // The layout gives RAM windows as physical addresses while symbols carry their segment
        // bits; the mask drops those, so 0x80030000 compares as 0x30000.
        EXPECT_EQ(c["ram_start"].u32(), elf.sym(start_sym) & 0x1FFFFFFFu);
        EXPECT_EQ(c["ram_end"].u32(), elf.sym(end_sym) & 0x1FFFFFFFu);
        EXPECT_EQ(c["size"].u32(), c["ram_end"].u32() - c["ram_start"].u32());
        // Fatal, like the size check below, because std::equal reads that many bytes from the
        // image without a bound of its own.
        ASSERT_LE(c["rom_offset"].u32() + c["size"].u32(), kRomSize);
        auto bytes = section(sec);
        ASSERT_EQ(bytes.size(), c["size"].u32());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), rom.begin() + c["rom_offset"].u32()));
    }
}

TEST_F(RomImage, rom_regions_do_not_overlap) {
    // Regions are half-open [start, end) offsets into the image; the .rom section starts at offset
    // 0.
    std::vector<std::pair<uint32_t, uint32_t>> r = {{0, elf.sections.at(".rom").size}};
    const uint32_t cold = layout["rom_code"]["start"].u32() - kRomBase;
    EXPECT_EQ(layout["rom_code"]["end"].u32() - layout["rom_code"]["start"].u32(), elf.sections.at(".kcold").size);
    r.push_back({cold, cold + elf.sections.at(".kcold").size});
    for (const Json& c : layout["copies"].arr) r.push_back({c["rom_offset"].u32(), c["rom_offset"].u32() + c["size"].u32()});
    r.push_back({karvo::charset::kBlockStart, karvo::charset::kBlockEnd});
    // Once sorted by start, comparing neighbours is enough to rule out every overlap. Regions that
    // touch, one ending at 0x100 and the next starting there, pass.
    std::sort(r.begin(), r.end());
    for (size_t i = 1; i < r.size(); i++) EXPECT_LE(r[i - 1].second, r[i].first) << "region " << i;
}

TEST_F(RomImage, kernel_bless_window_is_the_kernel_code_and_excludes_its_data) {
    const Json& kb = layout["kernel_bless"];
    EXPECT_EQ(kb["ram_start"].u32(), 0x500u);
    EXPECT_EQ(kb["rom_offset"].u32(), 0x1E4D4u);
    EXPECT_EQ(kb["ram_end"].u32(), elf.sym("__ktext_end") & 0x1FFFFFFFu);
    EXPECT_LE(kb["ram_end"].u32(), layout["copies"][1]["ram_start"].u32());  // data after the window
    EXPECT_LE(kb["rom_offset"].u32() + kb["ram_end"].u32() - kb["ram_start"].u32(), kRomSize);
    // RAM offset x of the window corresponds to ROM byte rom_offset + x - ram_start.
    const uint32_t handler = elf.sym("k_exc_entry") & 0x1FFFFFFFu;
    // A handler below the window would make the next line read ROM bytes in front of it. As an
    // example of the mapping, RAM 0x600 is ROM 0x1E4D4 + 0x600 - 0x500 = 0x1E5D4.
    ASSERT_GE(handler, kb["ram_start"].u32());
    EXPECT_EQ(word(kb["rom_offset"].u32() + handler - kb["ram_start"].u32()), 0x3C1A8000u);  // lui k0, 0x8000
}

TEST_F(RomImage, kernel_code_data_bss_and_stack_fit_kernel_ram_and_cold_code_sits_in_rom) {
    const uint32_t bss_end = elf.sym("__kbss_end") & 0x1FFFFFFFu;
    EXPECT_LE(bss_end, 0xDF80u) << "kernel RAM ends below the games' patch area";
    // Rounds the end of the code up to a multiple of 8: 0x1234 + 7 = 0x123B, masked to 0x1238. An
    // end that is already aligned stays put, and a larger gap fails.
    EXPECT_EQ(layout["copies"][1]["ram_start"].u32(), (layout["kernel_bless"]["ram_end"].u32() + 7) & ~7u)
        << "the data follows the code";
    // Together with the next check this ties the stack to the RAM behind the copied data: it may
    // not end below that data nor start above the end of the BSS.
    EXPECT_GE(layout["kernel_stack"]["end"].u32() & 0x1FFFFFFFu, layout["copies"][1]["ram_end"].u32());
    EXPECT_LE(layout["kernel_stack"]["start"].u32() & 0x1FFFFFFFu, bss_end);
    EXPECT_EQ(layout["rom_code"]["start"].u32(), 0xBFC40000u);
    for (const char* sym : {"kernel_boot", "k_boot", "k_set_conf", "k_load_exec", "cd_find_file"}) {
        SCOPED_TRACE(sym);
        EXPECT_GE(elf.sym(sym), layout["rom_code"]["start"].u32());
        EXPECT_LT(elf.sym(sym), layout["rom_code"]["end"].u32());
    }
}

TEST_F(RomImage, shell_entry_is_the_shell_start_and_its_first_code) {
    // The shell entry is a physical address, the symbol below its KSEG0 view of the same byte. The
    // kernel entry keeps its full linked address, and the boot test loads it into the pc
    // unchanged.
    EXPECT_EQ(layout["shell_entry"].u32(), 0x30000u);
    EXPECT_EQ(elf.sym("shell_main"), 0x80030000u);
    EXPECT_EQ(layout["copies"][2]["rom_offset"].u32(), 0xA500u);
    EXPECT_EQ(layout["kernel_entry"].u32(), elf.sym("kernel_boot"));
}

TEST_F(RomImage, vectors_name_the_kernel_entries_inside_the_bless_window) {
    const Json& v = layout["vectors"];
    const std::map<std::string, std::string> want = {{"exception_handler", "k_exc_entry"},
                                                     {"a0_handler", "k_a0_entry"},
                                                     {"b0_handler", "k_b0_entry"},
                                                     {"c0_handler", "k_c0_entry"},
                                                     {"b0_table", "k_b0_table"},
                                                     {"c0_table", "k_c0_table"}};
    // Moves the physical window bounds into KSEG0, 0x500 to 0x80000500, because the vectors are
    // compared as linked addresses.
    const uint32_t lo = 0x80000000u | layout["kernel_bless"]["ram_start"].u32();
    const uint32_t hi = 0x80000000u | layout["kernel_bless"]["ram_end"].u32();
    for (const auto& [key, sym] : want) {
        SCOPED_TRACE(key);
        EXPECT_EQ(v[key].u32(), elf.sym(sym));
        // The key decides the rule: the four handlers are code and must lie in [lo, hi), the two
        // tables must start at or above hi.
        if (key.find("handler") != std::string::npos) {
            EXPECT_GE(v[key].u32(), lo);
            EXPECT_LT(v[key].u32(), hi);
        } else {
            EXPECT_GE(v[key].u32(), hi);  // tables stay writable, outside the window
        }
    }
    EXPECT_EQ(v["exception_stub"].u32(), 0x80000080u);
    EXPECT_EQ(v["a0_table"].u32(), 0x200u);
}

TEST_F(RomImage, entries_list_every_function_reached_through_tables_or_pointers_and_no_data) {
    // A set, so count() is 1 or 0 however often the layout repeats an entry.
    std::set<uint32_t> entries;
    for (const Json& e : layout["entries"].arr) entries.insert(e.u32());
    // C functions reached only through the call tables, assembly entries the
    // tables and vectors jump to, the shell's own functions.
    for (const char* sym : {"k_printf", "k_open_event", "f_read", "k_init_pad", "k_a0_unknown", "k_exc_return",
                            "k_exec_enter", "k_setjmp", "shell_main", "k_boot", "k_load_exec",
                            "kernel_boot"}) {
        SCOPED_TRACE(sym);
        EXPECT_EQ(entries.count(elf.sym(sym)), 1u);
    }
    // Tables of the kernel code section are data, local labels are not entries.
    for (const char* sym : {"k_a0_init", "k_b0_init", "k_a_bad"}) {
        SCOPED_TRACE(sym);
        EXPECT_EQ(entries.count(elf.sym(sym)), 0u);
    }
    for (uint32_t e : entries) {
        const uint32_t p = e & 0x1FFFFFFFu;
        // RAM entries are matched by physical address, ROM entries by full address. 0x80030000
        // passes as 0x30000 in the shell window; 0xBFC40000 is far above both RAM windows and
        // passes only through the ROM range.
        EXPECT_TRUE((p >= 0x500u && p < layout["kernel_bless"]["ram_end"].u32()) ||
                    (p >= layout["shell_entry"].u32() && p < layout["copies"][2]["ram_end"].u32()) ||
                    (e >= layout["rom_code"]["start"].u32() && e < layout["rom_code"]["end"].u32()))
            << std::hex << e;
    }
}

TEST_F(RomImage, identity_values_match_the_image) {
    ASSERT_EQ(rom.size(), kRomSize);
    EXPECT_EQ(layout["crc32"].u32(), crc32_compute(rom.data(), rom.size()));
    uint32_t sum = 0;
    // The sum wraps modulo 2^32. The size asserted above is a multiple of 4, so the last word ends
    // exactly at the end of the image.
    for (size_t i = 0; i < rom.size(); i += 4) sum += le32(rom.data() + i);
    EXPECT_EQ(layout["word_sum"].u32(), sum);
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, rom.data(), rom.size());
    uint8_t d[32];
    psx_sha256_final(&ctx, d);
    char hex[65];
    // Each call writes two digits and a terminator that the next one overwrites; the last, at
    // offset 62, leaves its terminator in hex[64].
    for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    EXPECT_EQ(layout["sha256"].str, std::string(hex));
    EXPECT_EQ(layout["image_id"].str, "OPENBIOS");
}

// The character sets sit at their documented places: the ELF's section
// there is the block the charset tool draws, byte for byte, in the image.
TEST_F(RomImage, character_sets_are_the_tools_block_at_their_rom_places) {
    std::string error;
    const auto font = karvo::charset::Rasterizer::open(KARVO_CHARSET_FONT, &error);
    // Must stay fatal: the font is dereferenced on the next line.
    ASSERT_TRUE(font) << error;
    const std::vector<uint8_t> block = karvo::charset::rom_block(*font);
    ASSERT_EQ(elf.sections.at(".charset").addr, kRomBase + karvo::charset::kBlockStart);
    // The drawn block is the reference for both comparisons, here against the linked section and
    // below against the image, so a difference shows which of them departs from it.
    EXPECT_EQ(section(".charset"), block);
    ASSERT_EQ(rom.size(), kRomSize);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), rom.begin() + karvo::charset::kBlockStart));
}

}  // namespace
