// The CRC-keyed pack record: the two layouts (a flat folder of numbered PNGs,
// or a root with Hashes.ini and one "*-texture-replacements" folder), the
// Hashes.ini names, the entry table with its ambiguity marks, the identity
// over the key set, the read-only queries and the order of teardown.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <stdexcept>
#include <system_error>

#include "platform/env.h"
#include "platform/fs.h"
#include "render/hdtex/hd_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace hdcrc {
namespace {

// "Failure with this message": unwinds creation to its one error exit.
struct CreateError {
    // Points at a string literal at each throw, so it stays valid while the stack unwinds.
    const char* message;
};

// Reads s[from, to) as hex in either case. `to` must not be below `from`, since the length is
// unsigned. `out` is written only on success.
bool hex_digits(const std::string& s, size_t from, size_t to, uint32_t& out) {
    size_t n = to - from;
    if (n < 1 || n > 8) return false;
    uint32_t v = 0;
    for (size_t i = from; i < to; ++i) {
        char c = s[i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = uint32_t(c - 'A' + 10);
        else
            return false;
        // Eight digits at most, so nothing is shifted out of 32 bits. "1aF" passes through 0x1 and
        // 0x1A to 0x1AF.
        v = v << 4 | d;
    }
    out = v;
    return true;
}

// "<1-8 hex>-<1-8 hex>" and nothing else.
bool parse_key(const std::string& text, uint64_t& key) {
    size_t dash = text.find('-');
    // A second dash is refused here; an empty side, as in "-2B", is refused by hex_digits.
    if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos) return false;
    uint32_t tex = 0, clut = 0;
    if (!hex_digits(text, 0, dash, tex) || !hex_digits(text, dash + 1, text.size(), clut)) return false;
    // Texture CRC in the high half, CLUT CRC in the low: "1A-2B" becomes 0x0000001A0000002B.
    // Leading zeros vanish, so "01A-2B" gives the same key and the two files count as duplicates.
    key = uint64_t(tex) << 32 | clut;
    return true;
}

// The key of a numeric PNG's file name; false for any other name.
bool numeric_png_name(const std::string& name, uint64_t& key) {
    // Splits at the last dot: "1A-2B.old.png" leaves the stem "1A-2B.old", which parse_key
    // refuses.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".png") return false;
    return parse_key(name.substr(0, dot), key);
}

// Regular file or directory, following links; false on any status error.
bool entry_is(const fs::directory_entry& e, fs::file_type type) {
    std::error_code ec;
    fs::file_status st = e.status(ec);
    return !ec && st.type() == type;
}

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Text that is all white space comes back empty.
std::string trim_space(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Far beyond one line per texture of any pack.
constexpr uint64_t kHashesIniLimit = uint64_t(64) << 20;  // bytes

// Key -> name; a missing or unreadable file is an empty map.
std::unordered_map<uint64_t, std::string> read_hashes_ini(const fs::path& path) {
    std::unordered_map<uint64_t, std::string> names;
    // Bounded and only from a regular file, opened without blocking.
    std::string text;
    if (!platform::read_text_file_limited(path, kHashesIniLimit, text, nullptr)) return names;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        // A last line without a newline ends at the text's end; pos then moves past it and the
        // loop stops.
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = trim_space(line);
        // Section headers are skipped like remarks, so a key means the same under any section.
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        uint64_t key = 0;
        if (!parse_key(trim_space(line.substr(0, eq)), key)) continue;
        // Only the first '=' splits the line: "1A-2B = a=b" names the key "a=b".
        std::string name = trim_space(line.substr(eq + 1));
        if (name.empty()) continue;
        // A later line for the same key replaces the earlier one, so the map's size counts
        // distinct keys.
        names[key] = std::move(name);
    }
    return names;
}

// A normalised absolute path without a trailing separator.
fs::path clean(const fs::path& p) {
    fs::path n = p.lexically_normal();
    // "/packs/a/" normalises with an empty file name, and its parent is "/packs/a". A bare "/" has
    // no relative part and stays as it is.
    if (n.has_relative_path() && n.filename().empty()) n = n.parent_path();
    return n;
}

// Decides the layout and stops at the first hit. The name is tested before the status, which
// spares a file system query for other names. A directory that can't be read counts as having
// none.
bool root_has_numeric_png(const fs::path& root) {
    std::error_code ec;
    fs::directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        uint64_t key;
        if (numeric_png_name(it->path().filename().string(), key) && entry_is(*it, fs::file_type::regular))
            return true;
    }
    return false;
}

// 32-bit FNV-1a over the keys alone, ambiguous ones included; paths and names don't change it.
uint32_t identity_of(const std::unordered_map<uint64_t, EntryRecord>& entries) {
    std::vector<uint64_t> keys;
    keys.reserve(entries.size());
    for (const auto& kv : entries) keys.push_back(kv.first);
    // The map's iteration order is unspecified; without the sort the same pack could hash
    // differently from run to run.
    std::sort(keys.begin(), keys.end());
    uint32_t h = 0x811C9DC5u;
    for (uint64_t k : keys)
        for (int i = 0; i < 8; ++i) {
            // Takes the key's bytes lowest first by shifting, so the result doesn't depend on the
            // host's byte order.
            h ^= uint32_t(k >> (8 * i)) & 0xFF;
            h *= 16777619u;
        }
    // 0 is what hd_texture_pack_identity returns for a null pack, so a real pack never reports it.
    return h ? h : 1;
}

// Fills a newly made pack or throws; the caller then discards whatever was filled in.
void create_into(HdTexturePack& pack, const std::string& root_text) {
    std::error_code ec;
    fs::path root = fs::absolute(fs::path(root_text), ec);
    if (ec) throw CreateError{"HD asset root is not a directory"};
    root = clean(root);
    if (!fs::is_directory(root, ec)) throw CreateError{"HD asset root is not a directory"};

    fs::path replacement_dir, names_file;
    // One numeric PNG in the root is enough for the flat layout, even if a replacement folder lies
    // beside it.
    if (root_has_numeric_png(root)) {
        replacement_dir = root;
        names_file = root / "Hashes.ini";
        // The names are optional in this layout: if the parent has no file either, the entries
        // simply stay unnamed.
        if (!is_regular(names_file)) names_file = root.parent_path() / "Hashes.ini";
    } else {
        names_file = root / "Hashes.ini";
        if (!is_regular(names_file))
            throw CreateError{"no numeric PNGs or Hashes.ini + replacement directory found"};
        std::vector<fs::path> found;
        fs::directory_iterator it(root, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            static const std::string suffix = "-texture-replacements";
            if (name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                entry_is(*it, fs::file_type::directory))
                found.push_back(it->path());
        }
        // With several candidates the pick would hang on directory order, so none is taken.
        if (found.size() != 1)
            throw CreateError{"pack root must contain exactly one *-texture-replacements directory"};
        replacement_dir = clean(found[0]);
    }
    pack.root = root.string();
    pack.replacement_dir = replacement_dir.string();

    std::unordered_map<uint64_t, std::string> names = read_hashes_ini(names_file);
    // Counted before names meet files, so names without a PNG are included.
    pack.hashes_ini_entries = names.size();

    std::vector<std::pair<std::string, uint64_t>> files;  // file name, key
    {
        fs::directory_iterator it(replacement_dir, ec), end;
        if (ec) throw CreateError{"failed to scan replacement directory"};
        while (it != end) {
            uint64_t key;
            std::string name = it->path().filename().string();
            if (numeric_png_name(name, key) && entry_is(*it, fs::file_type::regular))
                files.emplace_back(name, key);
            it.increment(ec);
            // A failed increment turns the iterator into the end iterator; unchecked, a scan cut
            // short would pass for a complete one.
            if (ec) throw CreateError{"failed to scan replacement directory"};
        }
    }
    if (files.empty()) throw CreateError{"replacement directory has no numeric PNGs"};
    // Sorted by name, so which file of a duplicate key fills the entry doesn't depend on directory
    // order.
    std::sort(files.begin(), files.end());

    for (const auto& [name, key] : files) {
        pack.png_files += 1;
        auto found = pack.entries.find(key);
        if (found != pack.entries.end()) {
            // Counts the key once however many files share it: three files for one key give
            // png_files 3, ambiguous_keys 1 and a single entry.
            if (!found->second.ambiguous) pack.ambiguous_keys += 1;
            found->second.ambiguous = true;
            continue;
        }
        EntryRecord e;
        e.texture_crc = uint32_t(key >> 32);
        e.clut_crc = uint32_t(key);
        e.path = clean(replacement_dir / name).string();
        auto n = names.find(key);
        if (n != names.end()) e.name = n->second;
        pack.entries.emplace(key, std::move(e));
        // Ambiguous keys leave their texture CRC here too.
        pack.texture_crcs.insert(uint32_t(key >> 32));
    }
    pack.identity = identity_of(pack.entries);
}

}  // namespace
}  // namespace hdcrc

using namespace hdcrc;

HdTexturePack::~HdTexturePack() {
    // The worker uses the pack's cache, so it must be joined before the members are destroyed.
    stop_decode_worker(*this);
}

// Returns 1 with a pack the caller must destroy, or 0 with `out` set to null and the reason in
// `error`, cut to fit the buffer.
int hd_texture_pack_create(const char* root, HdTexturePack** out, char* error, size_t error_size) {
    if (error && error_size) error[0] = 0;
    auto fail = [&](const char* message) {
        if (out) *out = nullptr;
        if (error && error_size) std::snprintf(error, error_size, "%s", message);
        return 0;
    };
    if (!out) return fail("out_pack is null");
    *out = nullptr;
    std::string root_text = root ? root : "";
    // The environment variable is consulted only when the caller gives a null or empty root.
    if (root_text.empty()) {
        const char* env = platform::env_get("KARVO_HD_TEXTURE_ROOT");
        if (env) root_text = env;
    }
    if (root_text.empty()) return fail("HD asset root is unset (KARVO_HD_TEXTURE_ROOT)");
    std::unique_ptr<HdTexturePack> pack;
    try {
        pack.reset(new HdTexturePack);
        create_into(*pack, root_text);
    } catch (const CreateError& e) {
        return fail(e.message);
    } catch (const std::exception& e) {
        std::string message = e.what();  // the pack goes first: the text must outlive it
        pack.reset();
        return fail(message.c_str());
    }
    *out = pack.release();
    return 1;
}

void hd_texture_pack_destroy(HdTexturePack* pack) {
    // Blocks until a decode in progress has finished; null does nothing.
    delete pack;
}

// The strings are borrowed from the pack and end with it. A null pack yields a zeroed struct.
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* out) {
    if (!out) return;
    *out = HdTexturePackInfo{};
    if (!pack) return;
    out->root = pack->root.c_str();
    out->replacement_dir = pack->replacement_dir.c_str();
    out->png_files = pack->png_files;
    // Files for keys A, A, A, B and C make 3 entries with 1 ambiguous, so 2 unique.
    out->unique_textures = pack->entries.size() - pack->ambiguous_keys;
    out->ambiguous_keys = pack->ambiguous_keys;
    out->hashes_ini_entries = pack->hashes_ini_entries;
}

uint32_t hd_texture_pack_identity(const HdTexturePack* pack) {
    return pack ? pack->identity : 0;
}

int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_crc,
                           HdTextureEntryInfo* out) {
    if (out) *out = HdTextureEntryInfo{};
    if (!pack) return -1;
    auto it = pack->entries.find(uint64_t(texture_crc) << 32 | clut_crc);
    if (it == pack->entries.end()) return 0;
    // `out` stays zeroed here: the entry has the path of just one of the competing files.
    if (it->second.ambiguous) return 2;
    if (out) {
        out->texture_crc = it->second.texture_crc;
        out->clut_crc = it->second.clut_crc;
        out->path = it->second.path.c_str();
        out->name = it->second.name.c_str();
    }
    return 1;
}

// Looks at the texture half alone, so 1 doesn't promise that hd_texture_pack_lookup finds an entry
// for a given CLUT.
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_crc) {
    return pack && pack->texture_crcs.count(texture_crc) ? 1 : 0;
}
