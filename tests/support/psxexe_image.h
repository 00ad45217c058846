// Builds PS-X EXE images: from a linked ELF32 little-endian MIPS program
// (PT_LOAD segments, e_entry, _gp, __bss_start/_end) or from a raw binary.
// Used by tools/psxexe and by tests that make small executables in memory.
// Every refusal is a false result plus one sentence.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace karvo_tools {

inline constexpr const char* kDefaultRegionMarker = "Sony Computer Entertainment Inc. for North America area";

struct PsxExeLayout {
    std::vector<std::uint8_t> text;                    // bytes loaded at load_address (unpadded)
    std::uint32_t load_address = 0;                    // guest address of text[0]
    std::uint32_t entry_pc = 0;                        // initial PC
    std::uint32_t gp = 0;                              // initial GP, 0 = none
    std::uint32_t stack_base = 0x801FFFF0;             // initial SP base, 0 = caller's stack
    std::uint32_t stack_offset = 0;                    // added to the base
    std::uint32_t bss_start = 0;                       // guest address
    std::uint32_t bss_size = 0;                        // bytes, 0 = none
    std::string region_marker = kDefaultRegionMarker;  // text at 0x4C
};

// Reads the loadable image of an ELF file. Stack and marker stay as given.
bool psxexe_layout_from_elf(std::span<const std::uint8_t> elf, PsxExeLayout& layout, std::string& error);

// Header (2048 bytes) plus the text padded with zeros to a multiple of 2048;
// the text size field holds the padded size.
bool psxexe_build(const PsxExeLayout& layout, std::vector<std::uint8_t>& image, std::string& error);

}  // namespace karvo_tools
