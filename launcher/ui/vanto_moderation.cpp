/*
 * Keeps the ignored and blocked players in a fixed array with a hash index beside it, and mirrors
 * the array to a text file. Loading parses the file into the array and then rebuilds the index; a
 * change edits the array, rebuilds the index and rewrites the whole file. Lookups go through the
 * index alone, so it must be rebuilt whenever entries are added, removed or moved. Saving fails
 * until a load has set the path.
 */
#include "launcher/ui/vanto_moderation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "launcher/launcher_files.h"

namespace {

constexpr size_t kIdMax = 39;
constexpr size_t kLabelMax = 63;
constexpr size_t kPathCap = 1024;

// Both texts are NUL-terminated, hence the extra byte. A stored level is 1 or 2; level 0 is
// expressed by having no entry.
struct Entry {
    char account_id[kIdMax + 1];
    char label[kLabelMax + 1];
    int32_t level;
};

// Only the first s_count entries count, and they have no gaps; anything behind them is left over
// from a removal or an earlier load.
Entry s_entries[VANTO_MODERATION_MAX_ENTRIES];
int32_t s_count = 0;
bool s_loaded = false;
bool s_unreadable = false;  // the file exists but was not read: never replace it
// Empty while there is no usable path, which makes saving fail.
char s_path[kPathCap];

const char kHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";
// Pins the length of the header text, so a change of length does not compile until this number is
// changed with it.
static_assert(sizeof kHeader - 1 == 561);

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Lines are split at "\n", so the "\r" of a CRLF file ends up here, at the back.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// An id the loader reads back unchanged and that keeps the ";" list whole.
bool id_storable(std::string_view id) {
    // Too long an id is refused rather than cut, because two ids that share their first 39 bytes
    // would become one entry.
    if (id.empty() || id.size() > kIdMax) return false;
    if (id != trim(id) || id.front() == '#' || id.front() == '[') return false;
    for (unsigned char c : id)
        if (c < 0x20 || c == 0x7F || c == '=' || c == ';') return false;
    return true;
}

// cap must be at least 1, as cap - 1 would wrap at 0. The cut is by bytes and ignores character
// boundaries.
void copy_cut(char* dst, size_t cap, std::string_view src) {
    const size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

// Control bytes dropped (a label holding "\n[blocked]\n" must stay one line),
// then cut to 63 bytes at a character start.
void copy_label(char* dst, std::string_view src) {
    std::string clean;
    for (unsigned char c : src)
        if (c >= 0x20 && c != 0x7F) clean += char(c);
    size_t n = clean.size() < kLabelMax ? clean.size() : kLabelMax;
    // With 62 ASCII bytes and one two-byte character, clean has 64 bytes and n starts at 63, on
    // the second byte of that character. One step back gives 62, so the character is dropped
    // whole.
    if (n < clean.size())
        while (n > 0 && (static_cast<unsigned char>(clean[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dst, clean.data(), n);
    dst[n] = 0;
}

// Lookups (every chat line and online row of a frame asks) go through an
// open-addressed index over the entries, rebuilt after every change; changes
// are rare and each rewrites the file anyway. A slot holds entry + 1 (0 is
// empty) and the id's hash. An id listed twice in a file keeps its first
// entry, as a scan would.
constexpr uint32_t kIndexSlots = 1024;  // a power of two, at least twice the entries
static_assert(kIndexSlots >= 2 * VANTO_MODERATION_MAX_ENTRIES && (kIndexSlots & (kIndexSlots - 1)) == 0);
uint16_t s_index[kIndexSlots];
uint32_t s_index_hash[kIndexSlots];

uint32_t id_hash(const char* id) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(id); *p; ++p) h = (h ^ *p) * 16777619u;
    return h;
}

int find(const char* id) {
    if (!id || !*id) return -1;
    const uint32_t h = id_hash(id);
    // Linear probing that wraps from slot 1023 to 0. It ends because at most 512 of the 1024 slots
    // are filled, so an empty one is always met.
    for (uint32_t slot = h & (kIndexSlots - 1); s_index[slot]; slot = (slot + 1) & (kIndexSlots - 1)) {
        const int i = s_index[slot] - 1;
        // The hash rules out neighbours cheaply, but two ids can share a hash, so the text
        // decides.
        if (s_index_hash[slot] == h && std::strcmp(s_entries[i].account_id, id) == 0) return i;
    }
    return -1;
}

// Rebuilt from nothing because a removal moves an entry, and emptying a single slot would cut off
// the ids probed past it.
void reindex() {
    std::memset(s_index, 0, sizeof s_index);
    for (int i = 0; i < s_count; ++i) {
        const uint32_t h = id_hash(s_entries[i].account_id);
        uint32_t slot = h & (kIndexSlots - 1);
        bool listed = false;
        for (; s_index[slot]; slot = (slot + 1) & (kIndexSlots - 1))
            if (s_index_hash[slot] == h && std::strcmp(s_entries[s_index[slot] - 1].account_id,
                                                       s_entries[i].account_id) == 0)
                listed = true;
        if (listed) continue;
        s_index[slot] = uint16_t(i + 1);
        s_index_hash[slot] = h;
    }
}

// Appends to the table, so the caller empties it first and rebuilds the index afterwards.
void parse(std::string_view text) {
    int32_t level = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() > 511) line = line.substr(0, 511);  // the reader's line length
        line = trim(line);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            // An unknown heading gives level 0, and its lines are skipped until a known heading
            // follows.
            level = line == "[ignored]" ? 1 : line == "[blocked]" ? 2 : 0;
            continue;
        }
        if (level == 0) continue;
        if (s_count >= VANTO_MODERATION_MAX_ENTRIES) return;
        const size_t eq = line.find('=');
        // The first "=" divides the line: "id7 = a=b" gives the id "id7" and the label "a=b".
        // Without one, the whole line is the id and the label stays empty.
        const std::string_view id = trim(line.substr(0, eq));
        const std::string_view label = eq == std::string_view::npos ? std::string_view{} : trim(line.substr(eq + 1));
        if (!id_storable(id)) continue;
        Entry& e = s_entries[s_count++];
        copy_cut(e.account_id, sizeof e.account_id, id);
        copy_label(e.label, label);
        e.level = level;
    }
}

void append_section(std::string& out, int32_t level, const char* name) {
    bool any = false;
    for (int i = 0; i < s_count; ++i) {
        if (s_entries[i].level != level) continue;
        // The heading is written with the first match, so a level without entries leaves no empty
        // section.
        if (!any) out += std::string("\n[") + name + "]\n";
        any = true;
        out += s_entries[i].account_id;
        out += " = ";
        out += s_entries[i].label;
        out += '\n';
    }
}

}  // namespace

extern "C" {

void vanto_moderation_load(const char* directory) {
    s_count = 0;
    // Clears the index at once, so lookups find nothing if one of the early returns below is
    // taken.
    reindex();
    s_loaded = true;
    s_unreadable = false;
    s_path[0] = 0;
    const char* dir = directory && *directory ? directory : ".";
    const int n = std::snprintf(s_path, sizeof s_path, "%s/moderation.ini", dir);
    if (n < 0 || size_t(n) >= sizeof s_path) {
        std::fprintf(stderr, "[launcher] path too long: %s/moderation.ini\n", dir);
        s_path[0] = 0;
        return;
    }
    std::string text, err;
    std::error_code ec;
    if (!std::filesystem::exists(s_path, ec)) {
        // A failed check does not prove that the file is missing, so saving over it is barred too.
        if (ec) s_unreadable = true;
        return;
    }
    if (!platform::read_text_file(s_path, text, &err)) {
        s_unreadable = true;
        std::fprintf(stderr, "[launcher] cannot read %s: %s\n", s_path, err.c_str());
        return;
    }
    parse(text);
    reindex();
}

int32_t vanto_moderation_save(void) {
    if (!s_loaded || !s_path[0]) return -1;
    if (s_unreadable) {
        std::fprintf(stderr, "[launcher] cannot write %s: the existing file cannot be read\n", s_path);
        return -1;
    }
    // The file is built from the table alone; hand-written comments, unknown sections and refused
    // lines do not survive a save.
    std::string out = kHeader;
    append_section(out, 1, "ignored");
    append_section(out, 2, "blocked");
    return launcher_write_file(s_path, out) ? 0 : -1;
}

int32_t vanto_moderation_level(const char* account_id) {
    const int i = find(account_id);
    return i < 0 ? 0 : s_entries[i].level;
}

int32_t vanto_moderation_is_ignored(const char* account_id) { return vanto_moderation_level(account_id) != 0; }

int32_t vanto_moderation_is_blocked(const char* account_id) { return vanto_moderation_level(account_id) == 2; }

void vanto_moderation_set(const char* account_id, const char* label, int32_t level) {
    if (!account_id || !id_storable(account_id)) return;
    if (level < 0 || level > 2) return;
    const int i = find(account_id);
    if (i >= 0) {
        if (level == 0) {
            // Filling the gap with the last entry keeps the table dense. When the last entry
            // itself is removed, this copies it onto itself.
            s_entries[i] = s_entries[s_count - 1];
            --s_count;
        } else {
            s_entries[i].level = level;
            if (label && *label) copy_label(s_entries[i].label, label);
        }
        reindex();
        // The result is ignored: the change holds in memory even if the file could not be written.
        vanto_moderation_save();
        return;
    }
    if (level == 0 || s_count >= VANTO_MODERATION_MAX_ENTRIES) return;
    Entry& e = s_entries[s_count++];
    copy_cut(e.account_id, sizeof e.account_id, account_id);
    copy_label(e.label, label ? label : "");
    e.level = level;
    reindex();
    vanto_moderation_save();
}

int32_t vanto_moderation_count(void) { return s_count; }

// Null outputs and zero capacities are skipped. An index holds only until the next removal or
// load, so a caller that removes while iterating must allow for the last entry moving.
int32_t vanto_moderation_get(int32_t index, char* id, size_t id_cap, char* label, size_t label_cap,
                             int32_t* level) {
    if (index < 0 || index >= s_count) return 0;
    const Entry& e = s_entries[index];
    if (id && id_cap) copy_cut(id, id_cap, e.account_id);
    if (label && label_cap) copy_cut(label, label_cap, e.label);
    if (level) *level = e.level;
    return 1;
}

size_t vanto_moderation_blocked_list(char* buffer, size_t capacity) {
    size_t total = 0, written = 0;
    bool cut = false;
    if (buffer && capacity) buffer[0] = 0;
    for (int i = 0; i < s_count; ++i) {
        if (s_entries[i].level != 2) continue;
        const size_t len = std::strlen(s_entries[i].account_id);
        // The returned length leaves out the terminator. For "ab" and "cde" it is 2 + 4 = 6, so
        // the full list needs a capacity of 7; with 6, only "ab" is written.
        const size_t piece = len + (total ? 1 : 0);
        if (buffer && capacity && !cut) {
            if (written + piece + 1 <= capacity) {
                if (total) buffer[written++] = ';';
                std::memcpy(buffer + written, s_entries[i].account_id, len);
                written += len;
                buffer[written] = 0;
            } else {
                // Later, shorter ids are not tried either, so the buffer holds an unbroken
                // beginning of the full list.
                cut = true;
            }
        }
        total += piece;
    }
    return total;
}
}
