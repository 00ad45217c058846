// Reads the section headers of a guest ELF, finds its symbol table and the
// string table it links to, and looks one name up. Every offset is checked
// against the file size before it is read.
#include "support/guest_elf.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/test_paths.h"

namespace karvo_test {

namespace {

// has() compares n with what is left after at instead of adding the two, so a huge 64-bit offset
// cannot wrap round and pass. u32() and u16() check nothing themselves: every read needs an
// earlier has() that covers it.
struct Bytes {
    std::vector<uint8_t> b;
    bool has(uint64_t at, uint64_t n) const { return at <= b.size() && n <= b.size() - at; }
    uint32_t u32(uint64_t at) const {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
               uint32_t(b[at + 3]) << 24;
    }
    uint16_t u16(uint64_t at) const { return uint16_t(b[at] | b[at + 1] << 8); }
};

}  // namespace

std::filesystem::path guest_elf(const std::string& program) {
    return binary_dir() / "tests" / "guest" / "guest_obj" / program / (program + ".elf");
}

bool guest_elf_symbol(const std::filesystem::path& elf, const std::string& name, uint32_t* value,
                      std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = elf.string() + ": " + why;
        return false;
    };
    std::ifstream in(elf, std::ios::binary);
    // A file that cannot be opened leaves the vector empty, so it fails the header test below with
    // the same message as a foreign file.
    Bytes f{std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {})};
    // 52 bytes is the whole ELF32 header, so the fixed reads at 32, 46 and 48 need no test of
    // their own.
    if (!f.has(0, 52) ||
        std::memcmp(f.b.data(),
                    "\x7F"
                    "ELF",
                    4) != 0 ||
        f.b[4] != 1 || f.b[5] != 1)
        return fail("not a 32-bit little-endian ELF file");
    const uint32_t shoff = f.u32(32);
    const uint16_t shentsize = f.u16(46), shnum = f.u16(48);
    // Headers longer than 40 bytes are accepted because section() steps by shentsize. The product
    // is taken in 64 bits so that it cannot overflow.
    if (shentsize < 40 || !f.has(shoff, uint64_t(shentsize) * shnum))
        return fail("section headers out of the file");
    auto section = [&](uint32_t i, uint32_t field) { return f.u32(shoff + uint64_t(i) * shentsize + field); };
    for (uint32_t i = 0; i < shnum; ++i) {
        if (section(i, 4) != 2) continue;  // SHT_SYMTAB
        const uint32_t off = section(i, 16), size = section(i, 20), link = section(i, 24);
        const uint32_t entsize = section(i, 36) ? section(i, 36) : 16;
        if (link >= shnum || entsize < 16 || !f.has(off, size)) return fail("symbol table out of the file");
        const uint32_t str_off = section(link, 16), str_size = section(link, 20);
        if (!f.has(str_off, str_size)) return fail("string table out of the file");
        // A tail shorter than one entry is not read: size 40 with entsize 16 gives two symbols.
        for (uint32_t at = off; at + entsize <= off + size; at += entsize) {
            const uint32_t n = f.u32(at);
            if (n >= str_size) continue;
            const char* s = reinterpret_cast<const char*>(f.b.data()) + str_off + n;
            // strnlen equals the room left only when no NUL ends the name inside the table. Such a
            // name is skipped before the comparison, which would otherwise run past the table.
            if (strnlen(s, str_size - n) == str_size - n || name != s) continue;
            if (value) *value = f.u32(at + 4);
            return true;
        }
        // Only the first symbol table is searched; the loop does not go on to another.
        return fail("no symbol " + name);
    }
    return fail("no symbol table");
}

}  // namespace karvo_test
