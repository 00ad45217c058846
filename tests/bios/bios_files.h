// Readers for the built BIOS outputs used by the BIOS tests: the raw ROM
// image, symbols and sections of the ELF, and a small JSON reader for the
// layout description. Header-only so that fast and slow tests share it.
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/test_paths.h"

namespace bios_test {

inline std::filesystem::path bios_dir() { return karvo_test::binary_dir() / "bios"; }

// A file that cannot be opened gives an empty vector, which Elf::load refuses by its size check.
inline std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The top byte is widened before its shift because a promoted int would overflow from 0x80 up.
// Bytes 78 56 34 12 give 0x12345678.
inline uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
inline uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

struct ElfSection {
    uint32_t addr = 0, offset = 0, size = 0, type = 0;
};

// ELF32 little-endian: named sections and symbol values.
struct Elf {
    std::vector<uint8_t> bytes;
    std::map<std::string, ElfSection> sections;
    std::map<std::string, uint32_t> symbols;

    bool load(const std::filesystem::path& p) {
        bytes = read_file(p);
        // The size test comes first so that the 52-byte header can be read. The literal is split
        // because E is a hex digit and would otherwise join the \x7F escape. The two 01 bytes
        // demand 32-bit, little-endian data.
        if (bytes.size() < 52 || std::memcmp(bytes.data(), "\x7F" "ELF\x01\x01", 6) != 0) return false;
        const uint8_t* h = bytes.data();
        uint32_t shoff = le32(h + 32);
        uint16_t shentsize = le16(h + 46), shnum = le16(h + 48), shstrndx = le16(h + 50);
        // The sum is made in 64 bits, so a table offset near 4 GiB cannot wrap round and pass.
        if (shoff + (uint64_t)shnum * shentsize > bytes.size()) return false;
        auto sh = [&](int i) { return h + shoff + i * shentsize; };
        const uint8_t* strsh = sh(shstrndx);
        const char* shstr = (const char*)h + le32(strsh + 16);
        int symtab = -1;
        for (int i = 0; i < shnum; i++) {
            ElfSection s{le32(sh(i) + 12), le32(sh(i) + 16), le32(sh(i) + 20), le32(sh(i) + 4)};
            // Sections that share a name overwrite each other, and the last one stays.
            sections[shstr + le32(sh(i))] = s;
            if (s.type == 2) symtab = i;
        }
        if (symtab < 0) return false;
        const uint8_t* st = sh(symtab);
        // The symbol table's link field, at byte 24, holds the index of the section with its
        // names.
        const char* strtab = (const char*)h + le32(sh(le32(st + 24)) + 16);
        // Entries are 16 bytes and a partial one at the end is ignored: a size of 40 gives offsets
        // 0 and 16.
        for (uint32_t off = 0; off + 16 <= le32(st + 20); off += 16) {
            const uint8_t* s = h + le32(st + 16) + off;
            const char* name = strtab + le32(s);
            if (*name) symbols[name] = le32(s + 4);
        }
        return true;
    }
    // An unknown name gives 0xFFFFFFFF, the same answer as for a symbol that has that value.
    uint32_t sym(const std::string& n) const {
        auto it = symbols.find(n);
        return it == symbols.end() ? 0xFFFFFFFFu : it->second;
    }
};

// Just enough JSON for the layout file: objects, arrays, numbers, strings.
struct Json {
    enum Kind { Null, Num, Str, Arr, Obj } kind = Null;
    double num = 0;
    std::string str;
    std::vector<Json> arr;
    std::map<std::string, Json> obj;

    // A missing key gives a shared Null value, so chained lookups go on and end in 0 or an empty
    // string.
    const Json& operator[](const std::string& k) const {
        static const Json none;
        auto it = obj.find(k);
        return it == obj.end() ? none : it->second;
    }
    const Json& operator[](size_t i) const {
        static const Json none;
        return i < arr.size() ? arr[i] : none;
    }
    // Going through 64 bits keeps the low 32 bits of a larger number: 4294967297 gives 1.
    uint32_t u32() const { return (uint32_t)(uint64_t)num; }

    // One cursor is passed by reference through the recursive readers. Reading stops after the
    // first value, and text behind it is ignored.
    static Json parse(const std::string& t) {
        size_t i = 0;
        return value(t, i);
    }

private:
    static void ws(const std::string& t, size_t& i) {
        while (i < t.size() && std::strchr(" \t\r\n", t[i])) i++;
    }
    static std::string string(const std::string& t, size_t& i) {
        std::string s;
        // A backslash is dropped and the next character kept as it is, so an escaped quote does
        // not end the string.
        for (i++; i < t.size() && t[i] != '"'; i++) s += t[i] == '\\' ? t[++i] : t[i];
        i++;
        return s;
    }
    static Json value(const std::string& t, size_t& i) {
        Json j;
        ws(t, i);
        if (i >= t.size()) return j;
        if (t[i] == '{') {
            j.kind = Obj;
            for (i++;;) {
                ws(t, i);
                if (t[i] == '}') break;
                std::string k = string(t, i);
                ws(t, i);
                i++;  // ':'
                // A repeated key replaces the earlier value.
                j.obj[k] = value(t, i);
                ws(t, i);
                if (t[i] == ',') i++;
            }
            i++;
        } else if (t[i] == '[') {
            j.kind = Arr;
            for (i++;;) {
                ws(t, i);
                if (t[i] == ']') break;
                j.arr.push_back(value(t, i));
                ws(t, i);
                // The comma is optional and may trail: in [1,2,] the one after 2 is consumed, then
                // the bracket ends the loop with two elements.
                if (t[i] == ',') i++;
            }
            i++;
        } else if (t[i] == '"') {
            j.kind = Str;
            j.str = string(t, i);
        } else {
            // Whatever starts no object, array or string is read as a number; std::stod throws
            // when no number is there, as for true or null.
            j.kind = Num;
            size_t end = i;
            while (end < t.size() && std::strchr("-+.0123456789eE", t[end])) end++;
            j.num = std::stod(t.substr(i, end - i));
            i = end;
        }
        return j;
    }
};

inline Json read_layout() {
    auto b = read_file(bios_dir() / "openbios.json");
    return Json::parse(std::string(b.begin(), b.end()));
}

}  // namespace bios_test
