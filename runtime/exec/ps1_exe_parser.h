// PS-X EXE reader: parses a PlayStation executable (2048-byte header plus
// text), checks that it loads inside the 8 MiB main-RAM window, and reads the
// optional analysis guard record. Game configuration loading calls it to fill
// missing [game] keys; static analysis may bound the text with
// apply_static_analysis_bound. Stateless; safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Karvo {

// The 2048-byte header exactly as read; fields are decoded on demand.
struct PS1ExeHeader {
    static constexpr std::size_t kSize = 2048;
    std::array<std::uint8_t, kSize> bytes{};  // raw little-endian header

    std::uint32_t word(std::size_t offset) const;            // 0 when offset + 4 > 2048
    void set_word(std::size_t offset, std::uint32_t value);  // ignored when out of range

    std::uint32_t entry_pc() const { return word(0x10); }      // initial PC
    std::uint32_t initial_gp() const { return word(0x14); }    // initial GP
    std::uint32_t load_address() const { return word(0x18); }  // text destination
    std::uint32_t text_size() const { return word(0x1C); }     // bytes after the header
    std::uint32_t bss_start() const { return word(0x28); }     // guest address
    std::uint32_t bss_size() const { return word(0x2C); }      // bytes, 0 = no BSS
    std::uint32_t stack_base() const { return word(0x30); }    // initial SP base
    std::uint32_t stack_offset() const { return word(0x34); }  // added to the base
};
static_assert(sizeof(PS1ExeHeader) == 2048);

struct PS1Executable {
    PS1ExeHeader header;                     // as read (text size may be bounded later)
    std::vector<std::uint8_t> payload;       // text bytes, loaded at the load address
    std::uint32_t analysis_guard_bytes = 0;  // 0 = no valid guard record

    // Checks header, payload length and BSS placement; first failure wins.
    bool validate(std::string& error) const;
};

class PS1ExeParser {
public:
    // Refuses files above kMaxFileSize before reading them.
    static constexpr std::uint64_t kMaxFileSize = 2048 + 0x800000;

    static std::optional<PS1Executable> parse_file(const std::filesystem::path& path, std::string& error);
    static std::optional<PS1Executable> parse_buffer(std::span<const std::uint8_t> bytes, std::string& error);
    // True on success; an entry point outside the text writes a warning and
    // still succeeds.
    static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

// Guard count for a header and a text size (0 when absent or invalid).
std::uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, std::uint32_t text_size);

// Bounds the text to a configured game.text_size; nothing changes on failure.
bool apply_static_analysis_bound(PS1Executable& executable, std::uint32_t text_size, std::string& error);

}  // namespace Karvo
