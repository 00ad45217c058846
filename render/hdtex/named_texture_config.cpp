// config.yaml of a pack: a line-oriented subset of YAML with top-level
// settings, three cache limits and an Aliases block. Every problem is a
// note; nothing in the file can fail creation except the entry limit.
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/fs.h"
#include "render/hdtex/named_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace named_layout {
namespace {

// Handed to the reader as its size cap: 1048576 bytes is the 1 MiB named in the note that
// read_config leaves when the file is too large.
constexpr uintmax_t kConfigLimit = 1048576;
constexpr size_t kLineLimit = 4096;

// Lowercases ASCII letters in a copy, so "Yes" and "ON" are accepted. Any other word returns false
// and leaves out untouched, which lets the caller tell a bad value from a real false.
bool parse_bool(const std::string& v, bool& out) {
    std::string s = v;
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (s == "true" || s == "1" || s == "yes" || s == "on") {
        out = true;
        return true;
    }
    if (s == "false" || s == "0" || s == "no" || s == "off") {
        out = false;
        return true;
    }
    return false;
}

// Accepts exactly these four spellings. Any other value is treated by read_config as the alias
// path itself, on the same line as its key.
bool is_block_indicator(const std::string& v) {
    return v == "|" || v == "|-" || v == ">" || v == ">-";
}

// Counts characters, not columns, so a tab adds one just like a space.
size_t leading_indent(const std::string& line) {
    size_t n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
    return n;
}

// Keeps an alias relative to the replacements directory. A rooted path is refused because joining
// it with operator/ could discard the base directory, and a ".." component is refused wherever it
// stands, so "a/../b.png" fails too. The extension is tested last.
bool alias_path_ok(const fs::path& p) {
    if (p.empty() || p.has_root_name() || p.has_root_directory()) return false;
    for (const fs::path& part : p)
        if (part == "..") return false;
    return image_extension(p);
}

// Looks the key up in two tables of member pointers, then among the three cache limits. Names must
// match exactly, including case. A value that does not parse leaves a note and the field keeps
// what it held, and a key given twice ends with its last valid value.
void apply_setting(NamedTexturePack& pack, const std::string& key, const std::string& value) {
    struct U16 {
        const char* name;
        uint16_t NamedTexturePack::*field;
    };
    // A new 16-bit option needs only a row here, since the loop below parses and stores through
    // the member pointer.
    static const U16 ints[] = {
        {"MaxVRAMWriteSplits", &NamedTexturePack::MaxVRAMWriteSplits},
        {"MaxVRAMWriteCoalesceWidth", &NamedTexturePack::MaxVRAMWriteCoalesceWidth},
        {"MaxVRAMWriteCoalesceHeight", &NamedTexturePack::MaxVRAMWriteCoalesceHeight},
        {"DumpTextureWidthThreshold", &NamedTexturePack::DumpTextureWidthThreshold},
        {"DumpTextureHeightThreshold", &NamedTexturePack::DumpTextureHeightThreshold},
        {"DumpVRAMWriteWidthThreshold", &NamedTexturePack::DumpVRAMWriteWidthThreshold},
        {"DumpVRAMWriteHeightThreshold", &NamedTexturePack::DumpVRAMWriteHeightThreshold},
    };
    struct Bool {
        const char* name;
        bool NamedTexturePack::*field;
    };
    static const Bool bools[] = {
        {"DumpTexturePages", &NamedTexturePack::DumpTexturePages},
        {"DumpFullTexturePages", &NamedTexturePack::DumpFullTexturePages},
        {"DumpTextureForceAlphaChannel", &NamedTexturePack::DumpTextureForceAlphaChannel},
        {"DumpVRAMWriteForceAlphaChannel", &NamedTexturePack::DumpVRAMWriteForceAlphaChannel},
        {"DumpC16Textures", &NamedTexturePack::DumpC16Textures},
        {"ReducePaletteRange", &NamedTexturePack::ReducePaletteRange},
        {"ConvertCopiesToWrites", &NamedTexturePack::ConvertCopiesToWrites},
        {"ReplacementScaleLinearFilter", &NamedTexturePack::ReplacementScaleLinearFilter},
    };
    for (const U16& s : ints) {
        if (key != s.name) continue;
        uint16_t v = 0;
        if (number(value, v, 10))
            pack.*(s.field) = v;
        else
            note(pack, "invalid config.yaml integer: " + key);
        return;
    }
    for (const Bool& s : bools) {
        if (key != s.name) continue;
        bool v = false;
        if (parse_bool(value, v))
            pack.*(s.field) = v;
        else
            note(pack, "invalid config.yaml boolean: " + key);
        return;
    }
    // Limits are clamped, not rejected: 5000 entries become 4096, and 100 MB becomes 64 * 1048576
    // = 67108864 bytes. Zero is accepted, and a zero decode_budget makes
    // named_texture_pack_request_decode refuse entries that have no record yet.
    if (key == "MaxHashCacheEntries" || key == "MaxHashCacheVRAMUsageMB" ||
        key == "MaxReplacementCacheVRAMUsage") {
        uint32_t v = 0;
        if (!number(value, v, 10)) {
            note(pack, "invalid config.yaml cache limit: " + key);
            return;
        }
        if (key == "MaxHashCacheEntries")
            pack.hash_cache_entries = v < 4096 ? v : 4096;
        else if (key == "MaxHashCacheVRAMUsageMB")
            pack.hash_cache_budget = uint64_t(v < 64 ? v : 64) * 1048576;
        else
            pack.worker.decode_budget = uint64_t(v < 64 ? v : 64) * 1048576;
        return;
    }
    note(pack, "unsupported config.yaml option: " + key);
}

// Adds the alias only after key, path and target file have each passed, with a note for the first
// one that fails.
void add_alias(NamedTexturePack& pack, const std::string& key, std::string value) {
    NamedTextureKey k{};
    if (!named_texture_parse_name(key.c_str(), &k)) {
        note(pack, "invalid alias key");
        return;
    }
    fs::path rel = fs::path(value);
    if (!alias_path_ok(rel)) {
        note(pack, "unsupported alias path");
        return;
    }
    fs::path target = pack.replacements_dir / rel;
    // The error_code overload reports filesystem trouble as "not a regular file" instead of
    // throwing, so it ends in the same note as a missing target.
    std::error_code ec;
    if (!fs::is_regular_file(target, ec)) {
        note(pack, "alias target missing");
        return;
    }
    // A stem the pack already has keeps its entry. The alias is dropped without a note, since this
    // is precedence and not an error.
    if (pack.stems.count(stem(k))) return;
    add_entry(pack, k, target);
}

}  // namespace

// Reads the whole file, splits it into lines, then walks them with one piece of state: whether the
// last top-level key was Aliases. A bad line is noted and skipped, and the walk goes on.
void read_config(NamedTexturePack& pack, const fs::path& root) {
    fs::path file = root / "config.yaml";
    std::string text, why;
    platform::ReadFailure failure = platform::ReadFailure::kNone;
    if (!platform::read_text_file_limited(file, kConfigLimit, text, &why, &failure)) {
        // A missing config.yaml is normal and leaves no note. Other read failures do, and in every
        // failure case the pack keeps the settings it had.
        if (failure == platform::ReadFailure::kTooLarge)
            note(pack, "config.yaml exceeds 1 MiB");
        else if (failure != platform::ReadFailure::kMissing)
            note(pack, why);
        return;
    }
    std::vector<std::string> lines;
    {
        size_t start = 0;
        while (start < text.size()) {
            size_t nl = text.find('\n', start);
            // The last line may lack a newline, so the end of the text closes it. "a\n\nb" gives
            // "a", "" and "b".
            if (nl == std::string::npos) nl = text.size();
            lines.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
    }
    bool in_aliases = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::string t = trim(line);
        // Blank and comment lines are skipped before in_aliases is touched, so they can stand
        // inside the Aliases block without ending it. A non-empty t also guarantees that line[0]
        // exists below.
        if (t.empty() || t[0] == '#') continue;
        if (line.size() > kLineLimit) {
            note(pack, "oversized config.yaml line");
            continue;
        }
        // The first colon splits the line, so later colons stay in the value.
        size_t colon = t.find(':');
        if (colon == std::string::npos) {
            note(pack, "unsupported config.yaml syntax");
            continue;
        }
        std::string key = unquote(t.substr(0, colon));
        std::string value = unquote(t.substr(colon + 1));
        bool nested = line[0] == ' ' || line[0] == '\t';
        if (nested) {
            if (!in_aliases) {
                note(pack, "unsupported nested config.yaml option: " + key);
                continue;
            }
            NamedTextureKey k{};
            if (!named_texture_parse_name(key.c_str(), &k)) {
                note(pack, "invalid alias key");
                continue;
            }
            // The path may sit on the line after the key. That line needs at least 4 characters of
            // indentation, and the ++i in the test consumes it even when it falls short: with 2
            // spaces it is noted here and not read again as an alias.
            if (is_block_indicator(value)) {
                // The next line belongs to this alias whatever its indentation.
                if (i + 1 >= lines.size() || leading_indent(lines[++i]) < 4) {
                    note(pack, "unsupported alias block");
                    continue;
                }
                value = trim(lines[i]);
            }
            add_alias(pack, key, value);
            continue;
        }
        // Each top-level key sets this flag anew, so any other key closes the block, and a later
        // Aliases line opens it again.
        in_aliases = key == "Aliases";
        if (in_aliases) continue;
        apply_setting(pack, key, value);
    }
}

}  // namespace named_layout
