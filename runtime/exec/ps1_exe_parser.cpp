// PS-X EXE reader: header checks, payload extraction, BSS placement, the
// analysis guard record and the static-analysis text bound. Every refusal is
// a false result (or an empty optional) plus one sentence; nothing throws.
#include "runtime/exec/ps1_exe_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <system_error>

#include "platform/fs.h"

namespace Karvo {
namespace {

// Bytes pass through a fixed chain: size, magic, address layout, exact length, payload copy, guard
// record, then a full validation that adds the BSS rules. Layout checks compare offsets with the
// segment bits masked off, so 0x80010000 and 0xA0010000 both mean offset 0x10000. The error string
// serves two purposes: after a failure it holds the reason, and after a success it may hold a
// warning, so callers must test the result and not the text. Bounding the text is a separate,
// later step that edits an executable already parsed.
constexpr std::uint32_t kPhysMask = 0x1FFFFFFF;
constexpr std::uint32_t kRamWindow = 0x800000;  // 8 MiB
constexpr std::size_t kMinImage = PS1ExeHeader::kSize + 4;
constexpr char kMagic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
constexpr char kGuardMagic[8] = {'K', 'R', 'V', 'O', 'G', 'R', 'D', '1'};

// Segment name, or nullptr for an address outside KUSEG/KSEG0/KSEG1.
const char* segment_name(std::uint32_t address) {
    // The top three bits select the segment. Only addresses below 0x20000000 pass as KUSEG;
    // 0x20000000 itself gives nullptr.
    switch (address & 0xE0000000u) {
        case 0x00000000u:
            return "KUSEG";
        case 0x80000000u:
            return "KSEG0";
        case 0xA0000000u:
            return "KSEG1";
        default:
            return nullptr;
    }
}

bool in_main_ram(std::uint32_t address) {
    // The mask covers bits 23 to 28, which must be clear for an offset below 8 MiB: 0x807FFFFF
    // passes, 0x80800000 and 0x1F801000 do not.
    return segment_name(address) != nullptr && (address & 0x1F800000u) == 0;
}

bool magic_ok(const PS1ExeHeader& h, std::string& error) {
    if (std::memcmp(h.bytes.data(), kMagic, sizeof kMagic) == 0) return true;
    // Shown as C text: stop at a terminator so the sentence holds no NUL,
    // and other bytes outside printable ASCII as \xNN, so a file's garbage
    // never reaches a terminal as control codes.
    std::string got;
    for (std::size_t i = 0; i < sizeof kMagic && h.bytes[i]; ++i) {
        const unsigned char c = h.bytes[i];
        // The backslash is escaped too, so a literal one in the file cannot be mistaken for the
        // start of a \xNN escape.
        if (c >= 0x20 && c < 0x7F && c != '\\')
            got.push_back(char(c));
        else
            got += fmt::format("\\x{:02X}", c);
    }
    error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{}'", got);
    return false;
}

// validate_header without the magic check.
bool layout_ok(const PS1ExeHeader& h, std::string& error) {
    const std::uint32_t a = h.load_address();
    const std::uint32_t s = h.text_size();
    const std::uint32_t e = h.entry_pc();
    if (!in_main_ram(a)) {
        error = fmt::format(
            "Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
            "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
            a);
        return false;
    }
    if (s == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    // Bounding the size by itself first lets a wildly large value get its own message before the
    // region test.
    if (s > kRamWindow) {
        error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", s);
        return false;
    }
    const std::uint64_t end = std::uint64_t{a} + s;
    // The sum is taken in 64 bits and may reach the window's end exactly: offset 0x10000 with
    // 0x7F0000 bytes gives 0x800000 and passes, one byte more fails.
    if (std::uint64_t{a & kPhysMask} + s > kRamWindow) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", a, end,
                            (a & 0xE0000000u) | kRamWindow);
        return false;
    }
    if (!in_main_ram(e)) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", e);
        return false;
    }
    // The range test below compares full addresses, which only makes sense when both lie in the
    // same segment.
    if ((e & 0xE0000000u) != (a & 0xE0000000u)) {
        error = fmt::format(
            "Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; "
            "an image has one link segment",
            e, segment_name(e), a, segment_name(a));
        return false;
    }
    // The end is exclusive, so an entry point equal to it is outside. This writes a message but
    // does not refuse the image, and the function still returns true.
    if (e < a || e >= end) {
        error = fmt::format(
            "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). "
            "This may indicate overlay-based loading.",
            e, a, end);
    }
    return true;
}

std::optional<PS1Executable> parse_buffer_impl(std::span<const std::uint8_t> bytes, std::string& error) {
    // The smallest image is the 2048-byte header plus one 4-byte word. This must precede the
    // header copy, which reads 2048 bytes without a further check.
    if (bytes.size() < kMinImage) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    PS1Executable exe;
    std::memcpy(exe.header.bytes.data(), bytes.data(), PS1ExeHeader::kSize);
    if (!magic_ok(exe.header, error)) return std::nullopt;
    // Work on a copy so a failing later check leaves no stray warning behind.
    std::string msg = error;
    if (!layout_ok(exe.header, msg)) {
        error = msg;
        return std::nullopt;
    }
    const std::uint32_t s = exe.header.text_size();
    const std::uint64_t want = std::uint64_t{PS1ExeHeader::kSize} + s;
    // The length must match exactly, so trailing padding is refused as well as a cut file. With
    // text_size 0x800 the file must hold 4096 bytes.
    if (bytes.size() != want) {
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}", want,
                            s, bytes.size());
        return std::nullopt;
    }
    exe.payload.assign(bytes.begin() + PS1ExeHeader::kSize, bytes.end());
    exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, s);
    // This repeats the header checks on the finished object, so an entry-point warning is written
    // to msg again, and adds the BSS checks.
    if (!exe.validate(msg)) {
        error = msg;
        return std::nullopt;
    }
    // Hands any warning to the caller. Without one, msg still holds whatever text error had on
    // entry.
    error = msg;
    return exe;
}

}  // namespace

std::uint32_t PS1ExeHeader::word(std::size_t offset) const {
    // Written as a subtraction so that a huge offset cannot wrap round; 2044 is the last offset
    // accepted.
    if (offset > kSize - 4) return 0;
    // Each byte is widened to unsigned before shifting, so a high top byte never reaches a sign
    // bit. Bytes 00 00 01 80 give 0x80010000.
    return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
           std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}

void PS1ExeHeader::set_word(std::size_t offset, std::uint32_t value) {
    if (offset > kSize - 4) return;
    // Lowest byte first, the reverse of word(): 0x1000 is stored as 00 10 00 00.
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool PS1ExeParser::validate_header(const PS1ExeHeader& header, std::string& error) {
    // A wrong magic ends the check at once, so the layout code cannot overwrite its message.
    return magic_ok(header, error) && layout_ok(header, error);
}

bool PS1Executable::validate(std::string& error) const {
    if (!PS1ExeParser::validate_header(header, error)) return false;
    const std::uint32_t a = header.load_address();
    const std::uint32_t s = header.text_size();
    // The BSS scan below indexes the payload by header addresses, which holds only while both
    // lengths agree.
    if (payload.size() != s) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", s, payload.size());
        return false;
    }
    const std::uint32_t bss = header.bss_start();
    const std::uint32_t bss_size = header.bss_size();
    if (bss_size == 0) return true;
    const std::uint32_t b = bss & kPhysMask;
    const std::uint32_t text_lo = a & kPhysMask;
    const std::uint32_t text_hi = (a + s) & kPhysMask;
    // BSS that starts at or after the end of the text cannot touch loaded bytes, so nothing more
    // needs checking.
    if (b >= text_hi) return true;
    const std::uint32_t bss_end = bss + bss_size;
    const std::uint32_t code_end = a + s;
    // The start alone decides here. This also keeps the subtraction below from going negative.
    if (b < text_lo) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", bss,
                            bss_end, a, code_end);
        return false;
    }
    const auto first = payload.begin() + (b - text_lo);
    // BSS may share the tail of the text only where that tail is zero. With text at 0x80010000 of
    // 0x2000 bytes and BSS at 0x80011800, the scan starts at offset 0x1800 and covers the last
    // 0x800 bytes.
    if (std::any_of(first, payload.end(), [](std::uint8_t v) { return v != 0; })) {
        error =
            fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                        bss, bss_end, a, code_end);
        return false;
    }
    return true;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(std::span<const std::uint8_t> bytes,
                                                        std::string& error) {
    // Allocation and formatting can throw, and both are turned into an empty result with a
    // sentence here.
    try {
        return parse_buffer_impl(bytes, error);
    } catch (const std::bad_alloc&) {
        error = "Out of memory while reading the executable";
    } catch (const std::exception& e) {
        error = fmt::format("Failed to parse executable: {}", e.what());
    }
    return std::nullopt;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& path, std::string& error) {
    try {
        // Only a regular file, opened without blocking (a FIFO would hold the
        // start-up), and never more than the largest image that can pass.
        platform::RegularFile in;
        std::string why;
        if (!in.open(path, &why)) {
            error = fmt::format("Failed to open file: {}", why);
            return std::nullopt;
        }
        const std::uint64_t size = in.size();
        if (size < kMinImage) {
            error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", size);
            return std::nullopt;
        }
        // Both size limits are applied before the buffer is allocated, so an oversized file costs
        // no memory. The upper limit is 8390656 bytes, the header plus 8 MiB.
        if (size > kMaxFileSize) {
            error = fmt::format("File too large: {} bytes (maximum {} bytes)", size, kMaxFileSize);
            return std::nullopt;
        }
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(size), 0);
        const std::int64_t got = in.read_at(0, buf.data(), buf.size());
        // A short count, as when the file shrinks after its size was taken, is a failure too.
        // Otherwise the zero-filled rest of the buffer would be parsed as text.
        if (got != static_cast<std::int64_t>(size)) {
            error = got < 0
                        ? fmt::format("Failed to read file {}: {}", path.string(), std::strerror(errno))
                        : fmt::format("Failed to read file {}: it ended after {} bytes", path.string(), got);
            return std::nullopt;
        }
        return parse_buffer(buf, error);
    } catch (const std::bad_alloc&) {
        error = "Out of memory while reading the executable";
    } catch (const std::exception& e) {
        error = fmt::format("Failed to read file: {}", e.what());
    }
    return std::nullopt;
}

std::uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, std::uint32_t text_size) {
    // The record sits in the header's last 32 bytes: eight magic bytes at 0x7E0, then the count at
    // 0x7E8.
    if (std::memcmp(header.bytes.data() + 0x7E0, kGuardMagic, sizeof kGuardMagic) != 0) return 0;
    const std::uint32_t n = header.word(0x7E8);
    if (n == 0 || n > 4096 || n % 4 != 0) return 0;
    // At least one word must remain beyond the guard bytes: 4096 bytes of text allow a count of
    // 4092 but not 4096. The limit above keeps n + 4 from overflowing.
    if (text_size < n + 4) return 0;
    return n;
}

bool apply_static_analysis_bound(PS1Executable& executable, std::uint32_t text_size, std::string& error) {
    const std::uint32_t t = text_size;
    const std::uint32_t a = executable.header.load_address();
    const std::uint32_t s = executable.header.text_size();
    const std::uint32_t e = executable.header.entry_pc();
    if (t == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (t % 4 != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", t);
        return false;
    }
    if (std::uint64_t{a & kPhysMask} + t > kRamWindow) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", t);
        return false;
    }
    // The entry point must lie in text that is both present and kept, hence the smaller of the two
    // sizes.
    if (e < a || std::uint64_t{e} >= std::uint64_t{a} + std::min(t, s)) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", t, e);
        return false;
    }
    if (t > s) {
        // A larger bound is accepted only if it is the real size rounded up to 4 KiB: 0x1234
        // allows 0x2000 and nothing else. Header and payload then stay as they are.
        const std::uint64_t reserved = (std::uint64_t{s} + 4095) / 4096 * 4096;
        if (t == reserved) return true;
        error = fmt::format(
            "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded "
            "reservation",
            t, s);
        return false;
    }
    // An exact match needs no page alignment, because nothing is cut.
    if (t == s) return true;
    if (t % 4096 != 0) {
        error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", t);
        return false;
    }
    if (executable.payload.size() != s) {
        error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}",
                            executable.payload.size(), s);
        return false;
    }
    // All refusals lie above, so the object changes as a whole or not at all. Header size and
    // payload shrink together to keep validate's length check true, and the guard count is dropped
    // because it was accepted against the longer text.
    executable.header.set_word(0x1C, t);
    executable.payload.resize(t);
    executable.analysis_guard_bytes = 0;
    return true;
}

}  // namespace Karvo
