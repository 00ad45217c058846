// PS-X EXE image builder: ELF32 little-endian MIPS reader bounded by the
// file size at every offset, and the 2048-byte header writer.
#include "support/psxexe_image.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace karvo_tools {
namespace {

constexpr std::uint64_t kRamWindow = 0x800000;
constexpr std::size_t kHeader = 2048;

// Reads two bytes, low byte first, with no bounds check of its own; the caller must have passed
// the range through fits() or checked the header size first.
std::uint16_t rd16(std::span<const std::uint8_t> b, std::uint64_t off) {
    return static_cast<std::uint16_t>(b[off] | b[off + 1] << 8);
}
std::uint32_t rd32(std::span<const std::uint8_t> b, std::uint64_t off) {
    return std::uint32_t{b[off]} | std::uint32_t{b[off + 1]} << 8 | std::uint32_t{b[off + 2]} << 16 |
           std::uint32_t{b[off + 3]} << 24;
}
void wr32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Compares by subtraction because off + len could wrap around. In a 100-byte file, offset 96 with
// length 4 fits, length 5 does not, and offset 100 fits only with length 0.
bool fits(std::span<const std::uint8_t> b, std::uint64_t off, std::uint64_t len) {
    return off <= b.size() && len <= b.size() - off;
}

// Unset means the symbol was not found, which differs from a symbol whose value is 0.
struct Symbols {
    std::optional<std::uint32_t> gp, bss_start, end;
};

// Reads _gp, __bss_start and _end from every symbol table; a malformed
// section table is refused, a missing one is fine.
bool read_symbols(std::span<const std::uint8_t> elf, Symbols& out, std::string& error) {
    const std::uint32_t shoff = rd32(elf, 32);
    const std::uint16_t shentsize = rd16(elf, 46);
    const std::uint16_t shnum = rd16(elf, 48);
    // Without a section table every symbol stays unset, and psxexe_layout_from_elf falls back to
    // gp 0 and a bss taken from the segment sizes.
    if (shoff == 0 || shnum == 0) return true;
    if (shentsize < 40 || !fits(elf, shoff, std::uint64_t{shnum} * shentsize)) {
        error = fmt::format("ELF section table at offset {} ({} entries) lies outside the {}-byte file",
                            shoff, shnum, elf.size());
        return false;
    }
    auto sh = [&](std::uint32_t i) { return std::uint64_t{shoff} + std::uint64_t{i} * shentsize; };
    for (std::uint32_t i = 0; i < shnum; ++i) {
        if (rd32(elf, sh(i) + 4) != 2) continue;  // SHT_SYMTAB
        const std::uint32_t off = rd32(elf, sh(i) + 16);
        const std::uint32_t size = rd32(elf, sh(i) + 20);
        const std::uint32_t link = rd32(elf, sh(i) + 24);
        // The link field is the index of the section holding this table's names, so it must be in
        // range before sh(link) is read below.
        if (!fits(elf, off, size) || link >= shnum) {
            error = fmt::format("ELF symbol table at offset {} ({} bytes) lies outside the {}-byte file", off,
                                size, elf.size());
            return false;
        }
        const std::uint32_t str_off = rd32(elf, sh(link) + 16);
        const std::uint32_t str_size = rd32(elf, sh(link) + 20);
        if (!fits(elf, str_off, str_size)) {
            error = fmt::format("ELF string table at offset {} ({} bytes) lies outside the {}-byte file",
                                str_off, str_size, elf.size());
            return false;
        }
        const auto* strings = reinterpret_cast<const char*>(elf.data() + str_off);
        for (std::uint64_t s = 0; s + 16 <= size; s += 16) {
            const std::uint32_t name = rd32(elf, off + s);
            if (name >= str_size) continue;
            // The name is cut at the end of the string table, so a last name without a terminator
            // cannot read past it.
            const std::string_view n(strings + name, strnlen(strings + name, str_size - name));
            const std::uint32_t value = rd32(elf, off + s + 4);
            // When a name occurs more than once, the last entry read wins.
            if (n == "_gp")
                out.gp = value;
            else if (n == "__bss_start")
                out.bss_start = value;
            else if (n == "_end")
                out.end = value;
        }
    }
    return true;
}

}  // namespace

bool psxexe_layout_from_elf(std::span<const std::uint8_t> elf, PsxExeLayout& layout, std::string& error) {
    // 52 bytes is the size of the ELF32 file header, so after this check the fixed header offsets
    // here and in read_symbols can be read directly.
    if (elf.size() < 52 || std::memcmp(elf.data(),
                                       "\x7F"
                                       "ELF",
                                       4) != 0) {
        error = fmt::format("The input is not an ELF file ({} bytes, no ELF header).", elf.size());
        return false;
    }
    if (elf[4] != 1 || elf[5] != 1 || rd16(elf, 18) != 8) {
        error = "The ELF file is not a 32-bit little-endian MIPS program.";
        return false;
    }
    const std::uint32_t phoff = rd32(elf, 28);
    const std::uint16_t phentsize = rd16(elf, 42);
    const std::uint16_t phnum = rd16(elf, 44);
    if (phnum == 0 || phentsize < 32 || !fits(elf, phoff, std::uint64_t{phnum} * phentsize)) {
        error = fmt::format("ELF program headers at offset {} ({} entries) lie outside the {}-byte file",
                            phoff, phnum, elf.size());
        return false;
    }
    struct Seg {
        std::uint32_t offset, vaddr, filesz;
    };
    std::vector<Seg> segs;
    // lo and hi bound the bytes stored in the file, mem_hi the end of the memory the segments
    // occupy. They are 64-bit so that an address plus a size cannot wrap.
    std::uint64_t lo = UINT64_MAX, hi = 0, mem_hi = 0;
    for (std::uint32_t i = 0; i < phnum; ++i) {
        const std::uint64_t ph = std::uint64_t{phoff} + std::uint64_t{i} * phentsize;
        if (rd32(elf, ph) != 1) continue;  // PT_LOAD
        const Seg s{rd32(elf, ph + 4), rd32(elf, ph + 8), rd32(elf, ph + 16)};
        const std::uint32_t memsz = rd32(elf, ph + 20);
        if (!fits(elf, s.offset, s.filesz)) {
            error = fmt::format("ELF segment {} ({} bytes at offset {}) lies outside the {}-byte file", i,
                                s.filesz, s.offset, elf.size());
            return false;
        }
        mem_hi = std::max(mem_hi, std::uint64_t{s.vaddr} + std::max(memsz, s.filesz));
        // A segment without file bytes still counts in mem_hi above, but adds nothing to the text.
        if (s.filesz == 0) continue;
        lo = std::min<std::uint64_t>(lo, s.vaddr);
        hi = std::max<std::uint64_t>(hi, std::uint64_t{s.vaddr} + s.filesz);
        segs.push_back(s);
    }
    if (segs.empty()) {
        error = "The ELF file has no loadable segment with data.";
        return false;
    }
    // Checked before the buffer is sized, as two small segments with distant addresses would
    // otherwise ask for a huge one.
    if (hi - lo > kRamWindow) {
        error =
            fmt::format("The ELF loadable image spans {} bytes, more than the 8 MiB of main RAM.", hi - lo);
        return false;
    }
    Symbols sym;
    if (!read_symbols(elf, sym, error)) return false;

    // Every refusal lies above, so a failed call leaves `layout` as it was. Gaps between segments
    // stay zero: 0x100 bytes at 0x80010000 and 0x80 bytes at 0x80010200 give a text of 0x280
    // bytes, with zeros from offset 0x100 to 0x1FF.
    layout.text.assign(static_cast<std::size_t>(hi - lo), 0);
    for (const Seg& s : segs)
        std::memcpy(layout.text.data() + (s.vaddr - lo), elf.data() + s.offset, s.filesz);
    layout.load_address = static_cast<std::uint32_t>(lo);
    layout.entry_pc = rd32(elf, 24);
    layout.gp = sym.gp.value_or(0);
    // The program's own symbols take precedence when both exist and are in order.
    if (sym.bss_start && sym.end && *sym.end >= *sym.bss_start) {
        layout.bss_start = *sym.bss_start;
        layout.bss_size = *sym.end - *sym.bss_start;
    } else if (mem_hi > hi) {
        // Memory past the last file byte becomes the bss: in the example above, a second segment
        // of 0x180 bytes in memory ends at 0x80010380, so the bss starts at 0x80010280 and takes
        // 0x100 bytes.
        layout.bss_start = static_cast<std::uint32_t>(hi);
        layout.bss_size = static_cast<std::uint32_t>(mem_hi - hi);
    } else {
        layout.bss_start = 0;
        layout.bss_size = 0;
    }
    return true;
}

bool psxexe_build(const PsxExeLayout& layout, std::vector<std::uint8_t>& image, std::string& error) {
    if (layout.text.empty()) {
        error = "The program has no text to load.";
        return false;
    }
    // Rounds up to whole 2048-byte blocks: 2049 bytes become 4096, while 2048 stay 2048.
    const std::uint64_t padded = (std::uint64_t{layout.text.size()} + kHeader - 1) / kHeader * kHeader;
    if (padded > kRamWindow) {
        error = fmt::format("The text of {} bytes does not fit the 8 MiB of main RAM.", layout.text.size());
        return false;
    }
    // The marker ends before the analysis guard area at 0x7E0, with a terminator.
    if (layout.region_marker.size() >= 0x7E0 - 0x4C) {
        error = fmt::format("The region marker of {} bytes does not fit the header.",
                            layout.region_marker.size());
        return false;
    }
    // The zero fill supplies the padding after the text, the terminator after the marker and the
    // header fields that are not written below.
    std::vector<std::uint8_t> out(kHeader + padded, 0);
    std::memcpy(out.data(), "PS-X EXE", 8);
    wr32(out, 0x10, layout.entry_pc);
    wr32(out, 0x14, layout.gp);
    wr32(out, 0x18, layout.load_address);
    wr32(out, 0x1C, static_cast<std::uint32_t>(padded));
    wr32(out, 0x28, layout.bss_start);
    wr32(out, 0x2C, layout.bss_size);
    wr32(out, 0x30, layout.stack_base);
    wr32(out, 0x34, layout.stack_offset);
    std::memcpy(out.data() + 0x4C, layout.region_marker.data(), layout.region_marker.size());
    std::memcpy(out.data() + kHeader, layout.text.data(), layout.text.size());
    // `image` is replaced only here, so a refused layout leaves the caller's bytes untouched.
    image = std::move(out);
    return true;
}

}  // namespace karvo_tools
