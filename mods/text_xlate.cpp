/* Text translation: tables from the translations folder (its .toml files),
 * the dispatch hook that swaps argument strings for full-width translations
 * written below the guest stack, the in-place RAM passes, VRAM patches after
 * uploads and the debug views. fntrace_record, the GPU core and start-up call
 * in; all state lives here, behind one mutex except the two arming bytes. */
#include "mods/text_xlate.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/toml_file.h"
#include "platform/env.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/gpu/gpu_render.h"

namespace fs = std::filesystem;

namespace {

// How a record ends. The two paths treat kTermNone differently: the in-place message pass then
// adds neither padding nor terminator, while the dispatch path still closes its copy with a zero
// byte. In a table row kTermNul also means "as the source record ended" on the dispatch path.
enum Term : int32_t { kTermNone = 0, kTermNul = 1, kTermFFFF = 2 };

constexpr uint64_t kKeyStart = 0x14650FB0739D0383ull;
constexpr uint64_t kKeyPrime = 0x100000001B3ull;
constexpr uint32_t kRecordMax = 512;
constexpr size_t kInvMax = 60000;
constexpr uint32_t kInvBytes = 96;
constexpr uint32_t kRingSlots = 32;
constexpr uint32_t kPassEvery = 512;

struct TableEntry {
    std::string text;
    int32_t term;
};
// One fixed-width label in RAM. It is overwritten once, when the bytes at addr equal expect; width
// is the number of bytes that may be filled and is at least the length of expect.
struct GlyphLabel {
    uint32_t addr;
    uint32_t width;
    std::vector<uint8_t> expect;
    std::string text;
    bool applied;
};
struct MsgInplace {
    uint32_t addr;
    std::vector<uint8_t> expect;
    std::string text;
    int32_t term;
    bool applied;
};
struct MsgSep {
    uint32_t addr;
    bool applied;
};
// Unlike the RAM rows, applied is a count here: the same patch is written again whenever a later
// upload brings the source pixels back.
struct VramPatch {
    int32_t x, y, w, h;
    std::vector<uint16_t> src, dst;
    uint64_t applied;
};
// One captured string, stored under the key of its whole record. Only the first 96 bytes are kept,
// while length is the full size. addr, pc and ra follow the latest sighting; frame stays that of
// the first.
struct InvEntry {
    uint8_t bytes[kInvBytes];
    uint8_t stored;
    uint16_t length;
    uint32_t addr, pc, ra, frame;
    uint64_t count;
    uint32_t term;
    bool translated;
};

// The mutex is not recursive. Functions ending in _locked expect the caller to hold it, whereas
// patch_pass takes it itself and so must not be called with it held.
std::mutex g_mtx;
std::string g_lang = "en";
std::string g_dir;
std::atomic<bool> g_apply_armed{false};
std::atomic<bool> g_capture_on{false};

// Folds both arming flags into the one plain int that is visible outside. Run it after changing
// either flag, or the exported value goes stale.
void publish_watch() {
    g_text_xlate_watch_calls = (g_apply_armed.load() || g_capture_on.load()) ? 1 : 0;
}
std::unordered_map<uint64_t, TableEntry> g_table;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<MsgInplace> g_msg_inplace;
std::vector<MsgSep> g_msg_seps;
// Numbers of rows still waiting, kept as atomics so that the dispatch and upload paths can skip a
// pass without taking the mutex.
std::atomic<int32_t> g_glyph_pending{0}, g_msg_inplace_pending{0}, g_msg_sep_pending{0};
std::atomic<int32_t> g_vram_patch_n{0};
std::unordered_map<uint64_t, InvEntry> g_inv;
std::atomic<uint64_t> g_calls{0}, g_hits{0};
// Start addresses of the latest 32 translations written for the guest; 0 marks an unused slot. The
// dispatch hook uses them to recognise its own output.
uint32_t g_scratch_ring[kRingSlots];
std::atomic<uint32_t> g_scratch_pos{0};

// Switches of the dispatch path, read once at first need (-1 = not yet).
int s_allow_nul = -1;
int s_le = -1;

bool allow_nul() {
    if (s_allow_nul < 0)
        s_allow_nul = platform::env_switch("PSX_XLATE_ALLOW_NUL", platform::EnvRule::OnIfOne, false);
    return s_allow_nul != 0;
}
bool little_endian_codes() {
    if (s_le < 0) s_le = platform::env_switch("PSX_XLATE_LE", platform::EnvRule::OnIfOne, false);
    return s_le != 0;
}

// ---- guest RAM, read and written directly ----

inline bool usable(uint32_t a) {
    return (a & 0x1F800000u) == 0;
}
inline uint32_t ram_index(uint32_t a) {
    return a & g_psx_ram_mask & 0x1FFFFFFFu;
}
inline uint8_t ram_byte(const uint8_t* ram, uint32_t a) {
    return usable(a) ? ram[ram_index(a)] : 0;
}

// A row's bytes lie in guest RAM: inside the window where the RAM repeats
// (physical 0 to 8 MiB, any segment) and no longer than the RAM itself, so
// no byte is written twice. The sum is taken in 64 bits: a large width
// cannot wrap back into range.
bool row_in_guest_ram(uint32_t addr, uint64_t length) {
    if (length == 0 || !usable(addr)) return false;
    const uint64_t start = addr & 0x1FFFFFFFu;
    // A row may run over the end of RAM into its repeat. With a RAM mask of 0x1FFFFF, 0x20 bytes
    // at 0x801FFFF0 pass, and the last 0x10 land at the start of RAM.
    return start + length <= 0x800000u && length <= uint64_t(g_psx_ram_mask & 0x7FFFFFu) + 1;
}

// Tells the code-validity guard about bytes written here, one contiguous run
// of the RAM buffer at a time: a row that wraps at the end of RAM (or
// crosses into an unusable address) never hands it a run past the buffer.
void bless_written(uint8_t* ram, uint32_t addr, uint32_t length) {
    uint32_t i = 0;
    while (i < length) {
        if (!usable(addr + i)) {
            ++i;
            continue;
        }
        // A run grows while the buffer index rises by one per byte. The row of 0x20 bytes at
        // 0x801FFFF0 in 2 MiB of RAM is therefore reported as two runs of 0x10, the second
        // starting at index 0.
        const uint32_t start = ram_index(addr + i);
        uint32_t n = 1;
        while (i + n < length && usable(addr + i + n) && ram_index(addr + i + n) == start + n) ++n;
        dirty_ram_text_bless(start, ram + start, n);
        i += n;
    }
}

// ---- Shift-JIS byte classes ----

inline bool textish(uint8_t c) {
    return (c >= 0x20 && c <= 0x7E) || (c >= 0x81 && c <= 0x9F) || (c >= 0xA1 && c <= 0xFC);
}
inline bool lead_byte(uint8_t c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
inline bool trail_byte(uint8_t c) {
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}
inline bool halfwidth_kana(uint8_t c) {
    return c >= 0xA1 && c <= 0xDF;
}
inline bool printable_ascii(uint8_t c) {
    return c >= 0x20 && c <= 0x7E;
}

// Xor first, then multiply, over the record without its terminator. The loader and the dispatch
// hook both key through this function, so a change to the constants or the order has to reach both
// alike.
uint64_t record_key(const uint8_t* p, size_t n) {
    uint64_t h = kKeyStart;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= kKeyPrime;
    }
    return h;
}

// Copies the record at a into out, which must hold kRecordMax bytes, and reports how it ended.
// Zero, the pair FF FF or the end of usable memory closes it; the terminator is not copied. A lone
// FF counts as data.
bool sj_read_record(const uint8_t* ram, uint32_t a, uint8_t* out, uint32_t* len, int32_t* term) {
    if (!usable(a) || !textish(ram[ram_index(a)])) return false;
    uint32_t n = 0, dbl = 0, txt = 0;
    for (uint32_t i = 0;;) {
        // The terminator has to be found at offset 511 or earlier, so the longest accepted record
        // is 511 bytes. A pointer to something that is not text is given up after a bounded scan.
        if (i > kRecordMax - 1) return false;
        const uint32_t p = a + i;
        if (!usable(p)) {
            *term = kTermNul;
            break;
        }
        const uint8_t c = ram[ram_index(p)];
        if (c == 0) {
            *term = kTermNul;
            break;
        }
        const bool next_ok = usable(p + 1);
        const uint8_t t = next_ok ? ram[ram_index(p + 1)] : 0;
        if (c == 0xFF && next_ok && t == 0xFF) {
            *term = kTermFFFF;
            break;
        }
        if (lead_byte(c) && next_ok && trail_byte(t)) {
            if (n + 2 > kRecordMax) return false;
            out[n++] = c;
            out[n++] = t;
            ++dbl;
            ++txt;
            i += 2;
            continue;
        }
        if (n >= kRecordMax) return false;
        out[n++] = c;
        if (halfwidth_kana(c) || printable_ascii(c)) ++txt;
        ++i;
    }
    *len = n;
    // Short matches are mostly chance, so two double-byte characters or three readable ones are
    // required: "OK" alone is refused, "YES" passes.
    return dbl >= 2 || txt >= 3;
}

// Decides whether a record looks enough like Japanese to be listed. It is stricter than
// sj_read_record, since binary data often forms valid byte pairs. Only capture depends on it; a
// table row applies to records that fail here too.
bool sj_capture_worthy(const uint8_t* s, uint32_t L) {
    if (L <= 3) return false;
    uint32_t kana = 0, dbl = 0, jp = 0;
    for (uint32_t i = 0; i + 1 < L;) {
        const uint8_t c = s[i], t = s[i + 1];
        if (lead_byte(c) && trail_byte(t)) {
            ++dbl;
            if ((c >= 0x88 && c <= 0x9F) || (c >= 0x81 && c <= 0x83)) {
                ++jp;
                if (c == 0x83 || (c == 0x82 && t > 0x4E)) ++kana;
            } else if (c >= 0xE0 && c <= 0xEA) {
                ++jp;
            }
            i += 2;
        } else {
            ++i;
        }
    }
    // Four fifths of the pairs must have a Japanese lead byte, and those pairs must cover half of
    // the bytes. Four hiragana give L = 8, dbl = jp = kana = 4: 20 >= 16 and 16 >= 8, so they
    // pass.
    return kana >= 2 && dbl >= 1 && 5 * jp >= 4 * dbl && 4 * jp >= L;
}

// ---- full-width encoding ----

// Next code point of UTF-8 text; bytes that start no usable sequence give
// 0x8140 (the full-width space) on their own.
uint32_t utf8_next(const std::string& s, size_t* i) {
    const uint8_t b0 = uint8_t(s[*i]);
    const size_t left = s.size() - *i - 1;
    if (b0 < 0x80) {
        *i += 1;
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0 && left >= 1) {
        const uint8_t b1 = uint8_t(s[*i + 1]);
        *i += 2;
        return (uint32_t(b0 & 0x1F) << 6) | (b1 & 0x3F);
    }
    if ((b0 & 0xF0) == 0xE0 && left >= 2) {
        const uint8_t b1 = uint8_t(s[*i + 1]), b2 = uint8_t(s[*i + 2]);
        *i += 3;
        return (uint32_t(b0 & 0x0F) << 12) | (uint32_t(b1 & 0x3F) << 6) | (b2 & 0x3F);
    }
    *i += 1;
    return 0x8140;
}

// Two-byte code of a code point; 0x8140 for everything not mapped.
uint16_t fullwidth_code(uint32_t cp) {
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    if (cp >= 'A' && cp <= 'Z') return uint16_t(0x8200 | (cp + 0x1F));
    if (cp >= 'a' && cp <= 'z') return uint16_t(0x8200 | (cp + 0x20));
    if (cp >= '0' && cp <= '9') return uint16_t(0x8200 | (cp + 0x1F));
    switch (cp) {
        case '!':
            return 0x8149;
        case '"':
            return 0x8168;
        case '$':
            return 0x8190;
        case '%':
            return 0x8193;
        case '&':
            return 0x8195;
        case '\'':
            return 0x8166;
        case '(':
            return 0x8169;
        case ')':
            return 0x816A;
        case '*':
            return 0x8196;
        case '+':
            return 0x817B;
        case ',':
            return 0x8143;
        case '-':
            return 0x817C;
        case '.':
            return 0x8144;
        case '/':
            return 0x815E;
        case ':':
            return 0x8146;
        case ';':
            return 0x8147;
        case '<':
            return 0x8183;
        case '=':
            return 0x8181;
        case '>':
            return 0x8184;
        case '?':
            return 0x8148;
        case '@':
            return 0x8197;
        case '[':
            return 0x816D;
        case ']':
            return 0x816E;
        case '_':
            return 0x8151;
        default:
            return 0x8140;
    }
}

inline bool line_control(uint32_t cp) {
    return cp == 0x0A || cp == 0x0C || cp == 0x0D;
}

// The dispatch path's encoding: lead byte first unless PSX_XLATE_LE asks
// otherwise; line controls stay single bytes.
void sj_transcode(const std::string& text, std::vector<uint8_t>& out) {
    const bool le = little_endian_codes();
    for (size_t i = 0; i < text.size();) {
        const uint32_t cp = utf8_next(text, &i);
        if (line_control(cp)) {
            out.push_back(uint8_t(cp));
            continue;
        }
        const uint16_t code = fullwidth_code(cp);
        if (le) {
            out.push_back(uint8_t(code));
            out.push_back(uint8_t(code >> 8));
        } else {
            out.push_back(uint8_t(code >> 8));
            out.push_back(uint8_t(code));
        }
    }
}

// The in-place passes store codes low byte first whatever PSX_XLATE_LE says; that switch affects
// sj_transcode alone. 'O' is 0x826E and is stored as 6E 82.
inline void push_le(std::vector<uint8_t>& out, uint16_t code) {
    out.push_back(uint8_t(code));
    out.push_back(uint8_t(code >> 8));
}

// ---- table files ----

std::vector<uint8_t> hex_to_bytes(const std::string& s) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (char c : s)
        if (nibble(c) < 0) return {};
    std::vector<uint8_t> out;
    out.reserve(s.size() / 2);
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(nibble(s[i]) << 4 | nibble(s[i + 1])));
    return out;
}

// Pixels are written low byte first in the files, so "3412" becomes 0x1234. An odd number of bytes
// is refused rather than cut.
std::vector<uint16_t> hex_to_halfwords(const std::string& s) {
    const std::vector<uint8_t> b = hex_to_bytes(s);
    if (b.empty() || (b.size() & 1)) return {};
    std::vector<uint16_t> out(b.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint16_t(b[2 * i] | (b[2 * i + 1] << 8));
    return out;
}

// Keys of one element; a key of the wrong type reads as the default.
bool has_key(const toml::value& t, const std::string& k) {
    return t.is_table() && t.as_table().count(k) != 0;
}
std::string str_of(const toml::value& t, const std::string& k) {
    if (!has_key(t, k)) return {};
    const toml::value& v = t.as_table().at(k);
    return v.is_string() ? v.as_string().str : std::string();
}
int64_t int_of(const toml::value& t, const std::string& k, int64_t def) {
    if (!has_key(t, k)) return def;
    const toml::value& v = t.as_table().at(k);
    return v.is_integer() ? v.as_integer() : def;
}
// English stands in only when the row lacks the language's key altogether. A key that is present
// but empty, or not a string, gives empty text, and the row is skipped.
std::string text_of(const toml::value& t) {
    if (has_key(t, g_lang)) return str_of(t, g_lang);
    if (has_key(t, "en")) return str_of(t, "en");
    return {};
}
const toml::array* array_of(const toml::value& doc, const char* k) {
    if (!has_key(doc, k)) return nullptr;
    const toml::value& v = doc.as_table().at(k);
    return v.is_array() ? &v.as_array() : nullptr;
}

// The first line of a parser message, without its "[error] " tag.
std::string one_line(const char* what) {
    std::string s = what ? what : "";
    if (s.rfind("[error] ", 0) == 0) s.erase(0, 8);
    const size_t nl = s.find('\n');
    if (nl != std::string::npos) s.erase(nl);
    return s.empty() ? std::string("unreadable") : s;
}

// The first four add up over all files; outside is set back to 0 before each file so that the
// warning names the right one.
struct LoadCounts {
    size_t entries = 0, glyphs = 0, vpatches = 0, files = 0;
    size_t outside = 0;  // rows of the current file that point outside guest RAM
};

void load_entries(const toml::array& arr, LoadCounts& n) {
    for (const toml::value& el : arr) {
        try {
            if (!has_key(el, "src_hex")) continue;
            std::vector<uint8_t> bytes = hex_to_bytes(str_of(el, "src_hex"));
            if (bytes.empty()) continue;
            std::string text = text_of(el);
            if (text.empty()) continue;
            const std::string t = str_of(el, "term");
            // A missing or unknown term reads as kTermNul, which lets the dispatch path follow the
            // ending found in RAM.
            const int32_t term = (t == "ffff" || t == "FFFF") ? kTermFFFF
                                 : t == "none"                ? kTermNone
                                                              : kTermNul;
            const uint32_t ram_addr = uint32_t(int_of(el, "ram_addr", 0));
            if (ram_addr && !row_in_guest_ram(ram_addr, bytes.size())) {
                ++n.outside;
                continue;
            }
            // A row with a RAM address serves both ways: patched in place once its bytes appear,
            // and looked up by key at dispatch. The text is copied here because the next statement
            // moves it away.
            if (ram_addr) g_msg_inplace.push_back(MsgInplace{ram_addr, bytes, text, term, false});
            // A later row with the same source bytes replaces the earlier one, so file order
            // decides which text wins.
            g_table[record_key(bytes.data(), bytes.size())] = TableEntry{std::move(text), term};
            ++n.entries;
        } catch (const std::exception&) {
            // an element the library refuses is skipped like an incomplete one
        }
    }
}

void load_glyph_labels(const toml::array& arr, LoadCounts& n) {
    for (const toml::value& el : arr) {
        try {
            if (!has_key(el, "addr") || !has_key(el, "src_hex")) continue;
            std::vector<uint8_t> bytes = hex_to_bytes(str_of(el, "src_hex"));
            if (bytes.empty()) continue;
            std::string text = text_of(el);
            if (text.empty()) continue;
            const uint32_t addr = uint32_t(int_of(el, "addr", 0));
            const uint32_t width = uint32_t(int_of(el, "width", int64_t(bytes.size())));
            // A width wider than the source leaves room for longer text; a narrower one is
            // refused, since the compare covers all source bytes. Without a width the label gets
            // exactly the source length.
            if (addr == 0 || width == 0 || width < bytes.size()) continue;
            if (!row_in_guest_ram(addr, width)) {
                ++n.outside;
                continue;
            }
            g_glyph_labels.push_back(GlyphLabel{addr, width, std::move(bytes), std::move(text), false});
            ++n.glyphs;
        } catch (const std::exception&) {
        }
    }
}

void load_vram_patches(const toml::array& arr, LoadCounts& n) {
    for (const toml::value& el : arr) {
        try {
            if (!has_key(el, "src_hex")) continue;
            const int32_t x = int32_t(uint32_t(int_of(el, "x", -1)));
            const int32_t y = int32_t(uint32_t(int_of(el, "y", -1)));
            const int32_t w = int32_t(uint32_t(int_of(el, "w", 0)));
            const int32_t h = int32_t(uint32_t(int_of(el, "h", 0)));
            // VRAM is 1024 x 512 pixels, and the patch must lie wholly inside it. The sums are
            // taken in 64 bits so that a huge w or h cannot overflow past the test. A missing x or
            // y reads as -1 and drops the row.
            if (x < 0 || y < 0 || w < 1 || h < 1 || int64_t(x) + w > 1024 || int64_t(y) + h > 512) continue;
            std::vector<uint16_t> src = hex_to_halfwords(str_of(el, "src_hex"));
            const std::string lang_key = g_lang + "_hex";
            std::vector<uint16_t> dst;
            if (has_key(el, lang_key))
                dst = hex_to_halfwords(str_of(el, lang_key));
            else if (has_key(el, "en_hex"))
                dst = hex_to_halfwords(str_of(el, "en_hex"));
            const size_t px = size_t(w) * size_t(h);
            // Both images must hold exactly w * h pixels, because the apply loops index them
            // without further checks. A 16 x 8 patch needs 128 halfwords, or 512 hex digits, for
            // each.
            if (src.size() != px || dst.size() != px) continue;
            g_vram_patches.push_back(VramPatch{x, y, w, h, std::move(src), std::move(dst), 0});
            ++n.vpatches;
        } catch (const std::exception&) {
        }
    }
}

void load_separators(const toml::array& arr, LoadCounts& n) {
    for (const toml::value& el : arr) {
        try {
            if (!has_key(el, "addr")) continue;
            const uint32_t addr = uint32_t(int_of(el, "addr", 0));
            if (addr && !row_in_guest_ram(addr, 2)) {
                ++n.outside;
                continue;
            }
            if (addr) g_msg_seps.push_back(MsgSep{addr, false});
        } catch (const std::exception&) {
        }
    }
}

std::vector<fs::path> table_files(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // Subfolders are not searched, and an error while walking ends the list with the files found
    // so far.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (it->is_regular_file(fec) && it->path().extension() == ".toml") files.push_back(it->path());
    }
    // Directory order is not stable: the later of two rows for the same
    // bytes must be the same one on every machine.
    std::sort(files.begin(), files.end());
    return files;
}

// Drops the loaded tables and every patch list with its waiting count.
void clear_tables_locked() {
    g_table.clear();
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_inplace.clear();
    g_msg_seps.clear();
    g_glyph_pending = 0;
    g_vram_patch_n = 0;
    g_msg_inplace_pending = 0;
    g_msg_sep_pending = 0;
}

// Rebuilds everything from g_dir and g_lang. Rows start out unapplied again, so each waits anew
// until its source bytes are found in RAM. Both ways out set g_apply_armed and publish it.
void load_tables_locked() {
    clear_tables_locked();
    for (auto& kv : g_inv) kv.second.translated = false;

    std::error_code ec;
    if (g_dir.empty() || !fs::exists(fs::path(g_dir), ec)) {
        g_apply_armed = false;
        publish_watch();
        return;
    }
    // With translation off, the entry rows are still loaded, so the captured strings can be marked
    // as translated or not. The other tables serve patching alone and are left out.
    const bool disabled = g_lang.empty() || g_lang == "jp" || g_lang == "off";
    LoadCounts n;
    const std::vector<fs::path> files =
        fs::is_directory(fs::path(g_dir), ec) ? table_files(fs::path(g_dir)) : std::vector<fs::path>{};
    for (const fs::path& f : files) {
        toml::value doc;
        // A file that cannot be read or parsed is reported and passed over; the remaining files
        // still load.
        try {
            doc = KarvoV4::read_toml_file(f, "translation table");
        } catch (const KarvoV4::TomlRefused& e) {
            std::fprintf(stderr, "[xlate] skipped %s\n", one_line(e.what()).c_str());
            continue;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[xlate] skipped %s: %s\n", f.string().c_str(), one_line(e.what()).c_str());
            continue;
        }
        n.outside = 0;
        if (const toml::array* a = array_of(doc, "entry")) load_entries(*a, n);
        if (!disabled) {
            if (const toml::array* a = array_of(doc, "glyph_label")) load_glyph_labels(*a, n);
            if (const toml::array* a = array_of(doc, "vram_patch")) load_vram_patches(*a, n);
            if (const toml::array* a = array_of(doc, "msg_sep")) load_separators(*a, n);
        }
        if (n.outside)
            std::fprintf(stderr, "[xlate] skipped %zu row(s) of %s: outside guest memory\n", n.outside,
                         f.string().c_str());
        ++n.files;
    }
    g_glyph_pending = int32_t(g_glyph_labels.size());
    g_vram_patch_n = int32_t(g_vram_patches.size());
    g_msg_inplace_pending = int32_t(g_msg_inplace.size());
    g_msg_sep_pending = int32_t(g_msg_seps.size());
    // Arming needs at least one loaded row. With empty tables and capture off, the dispatch hook
    // returns at its first test.
    g_apply_armed = !disabled && (!g_table.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() ||
                                  !g_msg_inplace.empty() || !g_msg_seps.empty());
    publish_watch();
    for (auto& kv : g_inv) kv.second.translated = g_table.count(kv.first) != 0;
    std::fprintf(
        stderr,
        "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu "
        "file(s) in %s (lang=%s apply=%s)\n",
        n.entries, n.glyphs, n.vpatches, g_msg_inplace.size(), n.files, g_dir.c_str(), g_lang.c_str(),
        g_apply_armed ? "on" : "off");
}

// ---- in-place passes ----

bool ram_matches(const uint8_t* ram, uint32_t addr, const std::vector<uint8_t>& expect) {
    for (size_t i = 0; i < expect.size(); ++i)
        if (ram_byte(ram, addr + uint32_t(i)) != expect[i]) return false;
    return true;
}

void write_bytes(uint8_t* ram, uint32_t addr, const std::vector<uint8_t>& out) {
    for (size_t i = 0; i < out.size(); ++i)
        if (usable(addr + uint32_t(i))) ram[ram_index(addr + uint32_t(i))] = out[i];
}

// One pass over a patch list under the table lock. `apply` answers false for
// an entry still waiting for its bytes to appear in RAM; while any wait the
// pass runs again on every 512th dispatch call.
template <typename Entry, typename Apply>
void patch_pass(std::vector<Entry>& entries, std::atomic<int32_t>& pending_out, Apply apply) {
    std::lock_guard<std::mutex> lock(g_mtx);
    uint8_t* ram = memory_get_ram_ptr();
    if (!ram) return;
    int32_t pending = 0;
    for (Entry& e : entries)
        if (!apply(ram, e)) ++pending;
    // Counted afresh on each pass. At 0 the dispatch hook stops calling, so apply must answer true
    // for a row that needs no more work.
    pending_out = pending;
}

void glyph_label_pass() {
    patch_pass(g_glyph_labels, g_glyph_pending, [](uint8_t* ram, GlyphLabel& g) {
        if (g.applied || g.text.empty() || g.width == 0) return true;
        if (!row_in_guest_ram(g.addr, g.width) || g.width < g.expect.size() ||
            !ram_matches(ram, g.addr, g.expect))
            return false;
        // Codes are two bytes, so an odd width loses its last byte. A width of 9 gives a limit of
        // 8: "START" is cut to "STAR", and "OK" is followed by two full-width spaces that cover
        // the rest of the old label.
        const uint32_t limit = g.width & ~1u;
        std::vector<uint8_t> out;
        for (size_t i = 0; out.size() + 2 <= limit && i < g.text.size();) {
            const uint32_t cp = utf8_next(g.text, &i);
            push_le(out, line_control(cp) ? 0x8140 : fullwidth_code(cp));
        }
        while (out.size() + 2 <= limit) push_le(out, 0x8140);
        if (out.empty()) return false;
        write_bytes(ram, g.addr, out);
        // The guard is handed a pointer to the bytes, so this comes after the write.
        bless_written(ram, g.addr, uint32_t(out.size()));
        g.applied = true;
        return true;
    });
}

void msg_inplace_pass() {
    patch_pass(g_msg_inplace, g_msg_inplace_pending, [](uint8_t* ram, MsgInplace& m) {
        const uint32_t L = uint32_t(m.expect.size());
        if (m.applied || m.text.empty() || L == 0) return true;
        if (!row_in_guest_ram(m.addr, L) || !ram_matches(ram, m.addr, m.expect)) return false;
        // The row is built in memory first and written in one go, so fitting, padding and
        // terminator can use the final length. Line controls become two-byte codes here, which
        // keeps the length even.
        std::vector<uint8_t> out;
        for (size_t i = 0; i < m.text.size();) {
            const uint32_t cp = utf8_next(m.text, &i);
            if (cp == 0x0A) {
                out.push_back(0xFE);
                out.push_back(0xFF);
            } else if (cp == 0x0C) {
                out.push_back(0x30);
                out.push_back(0xFC);
            } else if (cp == 0x0D) {
                out.push_back(0x10);
                out.push_back(0xFC);
            } else {
                push_le(out, fullwidth_code(cp));
            }
        }
        while (out.size() > L) out.resize(out.size() - 2);
        if (out.empty()) {
            m.applied = true;
            return true;
        }
        // Padding places the terminator behind the old text: for L = 12, a two-letter text gets
        // four spaces and the terminator goes to addr + 12. With kTermNone, source bytes beyond
        // the new text stay as they were.
        if (m.term != kTermNone)
            while (out.size() + 2 <= L) push_le(out, 0x8140);
        write_bytes(ram, m.addr, out);
        const uint32_t n = uint32_t(out.size());
        const uint32_t e = m.addr + n;
        if (m.term == kTermFFFF) {
            if (usable(e + 1)) {
                if (usable(e)) ram[ram_index(e)] = 0xFF;
                ram[ram_index(e + 1)] = 0xFF;
            }
        } else if (m.term == kTermNul) {
            if (usable(e)) ram[ram_index(e)] = 0;
        }
        bless_written(ram, m.addr, n + 2);
        m.applied = true;
        return true;
    });
}

void separator_pass() {
    patch_pass(g_msg_seps, g_msg_sep_pending, [](uint8_t* ram, MsgSep& s) {
        if (s.applied) return true;
        if (!row_in_guest_ram(s.addr, 2)) return false;
        // The bytes 40 81 are the full-width space stored low byte first. Turning them into FF FF
        // makes the text end there, and the test keeps anything else at that address untouched.
        if (ram[ram_index(s.addr)] != 0x40 || ram[ram_index(s.addr + 1)] != 0x81) return false;
        ram[ram_index(s.addr)] = 0xFF;
        ram[ram_index(s.addr + 1)] = 0xFF;
        bless_written(ram, s.addr, 2);
        s.applied = true;
        return true;
    });
}

// The caller holds the mutex. Unless all is set, a patch is considered only when the uploaded
// rectangle covers it completely: a 16-pixel-wide patch at x = 640 is passed over by an upload
// that ends at x = 648.
int32_t vram_patches_apply_locked(int32_t x, int32_t y, int32_t w, int32_t h, bool all) {
    int32_t count = 0;
    for (VramPatch& p : g_vram_patches) {
        if (!all && !(p.x >= x && p.y >= y && int64_t(p.x) + p.w <= int64_t(x) + w &&
                      int64_t(p.y) + p.h <= int64_t(y) + h))
            continue;
        // Every source pixel is compared before the first write, so a partial match changes
        // nothing.
        bool same = true;
        for (int32_t r = 0; r < p.h && same; ++r)
            for (int32_t c = 0; c < p.w; ++c)
                if (gr_vram_read(p.x + c, p.y + r) != p.src[size_t(r) * size_t(p.w) + size_t(c)]) {
                    same = false;
                    break;
                }
        if (!same) continue;
        for (int32_t r = 0; r < p.h; ++r)
            for (int32_t c = 0; c < p.w; ++c)
                gr_vram_write(p.x + c, p.y + r, p.dst[size_t(r) * size_t(p.w) + size_t(c)]);
        ++p.applied;
        ++count;
    }
    return count;
}

// ---- debug views ----

// Builds a view into the caller's buffer: counts the whole length, writes
// while it fits, and once a piece is cut writes nothing more.
class JsonOut {
public:
    // The size must be at least 1, since the terminating zero is written at once.
    JsonOut(char* buf, int32_t size) : buf_(buf), size_(size) { buf_[0] = 0; }
    void put(const char* s, size_t n) {
        need_ += n;
        if (cut_) return;
        // One byte is held back for the zero. With size 8 and 5 bytes written, 2 more fit; a piece
        // of 4 is cut to 2, while need_ still grows by 4.
        const size_t room = size_t(size_) - 1 - written_;
        const size_t take = n < room ? n : room;
        std::memcpy(buf_ + written_, s, take);
        written_ += take;
        buf_[written_] = 0;
        if (take < n) cut_ = true;
    }
    void put(const std::string& s) { put(s.data(), s.size()); }
    // A formatted piece is limited to 511 characters, which is why label texts go through put
    // instead.
    template <typename... A>
    void fmt(const char* f, A... a) {
        char tmp[512];
        const int n = std::snprintf(tmp, sizeof tmp, f, a...);
        if (n > 0) put(tmp, size_t(n) < sizeof tmp ? size_t(n) : sizeof tmp - 1);
    }
    size_t written() const { return written_; }
    // Whether more than margin bytes would remain. The views ask before starting an element so
    // that the closing brackets still fit; elements left out this way are not part of result().
    bool below(int32_t margin) const { return int64_t(written_) < int64_t(size_) - margin; }
    int32_t result() const { return need_ > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(need_); }

private:
    char* buf_;
    int32_t size_;
    size_t written_ = 0, need_ = 0;
    bool cut_ = false;
};

// JSON string body of UTF-8 text: quotes, backslashes and control bytes escaped.
std::string json_escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    // The unsigned type matters: with a signed char, UTF-8 bytes from 0x80 up would be negative
    // and be taken for control characters.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", c);
            out += e;
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace

uint64_t text_xlate_record_key(const uint8_t* bytes, size_t n) {
    return record_key(bytes, n);
}

void text_xlate_reset_for_tests() {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_lang = "en";
    g_dir.clear();
    g_apply_armed = false;
    g_capture_on = false;
    publish_watch();
    clear_tables_locked();
    g_inv.clear();
    g_calls = 0;
    g_hits = 0;
    std::memset(g_scratch_ring, 0, sizeof g_scratch_ring);
    g_scratch_pos = 0;
    // Back to -1, so that the next use reads the environment again.
    s_allow_nul = -1;
    s_le = -1;
}

extern "C" {

int g_text_xlate_watch_calls = 0;

void text_xlate_init(const char* root, const char* language) {
    const char* env_lang = platform::env_get("PSX_LANG");
    // PSX_LANG wins over the caller's choice, and "en" remains when neither names a language.
    if (env_lang && *env_lang)
        g_lang = env_lang;
    else if (language && *language)
        g_lang = language;
    if (root && *root) g_dir = (fs::path(root) / "translations").string();
    // Only the first character counts, and other values leave the flag alone. There is no
    // publish_watch here because load_tables_locked publishes on both of its ways out.
    if (const char* cap = platform::env_get("PSX_XLATE_CAPTURE")) {
        if (cap[0] == '0') g_capture_on = false;
        if (cap[0] == '1') g_capture_on = true;
    }
    std::lock_guard<std::mutex> lock(g_mtx);
    load_tables_locked();
}

void text_xlate_set_language(const char* language) {
    const char* env_lang = platform::env_get("PSX_LANG");
    // A non-empty PSX_LANG pins the language whatever is passed in. A null language becomes the
    // empty string, which turns translation off.
    const std::string lang = env_lang && *env_lang ? env_lang : language ? language : "";
    std::lock_guard<std::mutex> lock(g_mtx);
    if (lang == g_lang) return;
    g_lang = lang;
    load_tables_locked();
}

// Runs before a guest function at pc and looks at the four argument registers. An argument
// pointing at a known string is redirected to a translated copy below the stack; the source string
// in RAM is left as it is.
void text_xlate_on_dispatch(CPUState* ctx, uint32_t pc) {
    const bool armed = g_apply_armed.load(std::memory_order_relaxed);
    const bool capture = g_capture_on.load(std::memory_order_relaxed);
    if (!armed && !capture) return;
    uint8_t* ram = memory_get_ram_ptr();
    if (!ram) return;
    const uint64_t call = g_calls.fetch_add(1, std::memory_order_relaxed);
    // Call 0 runs the passes at once, then calls 512, 1024 and so on. Rows whose text reaches RAM
    // later are picked up this way without comparing all of them on each call.
    if (armed && call % kPassEvery == 0) {
        if (g_glyph_pending.load(std::memory_order_relaxed) > 0) glyph_label_pass();
        if (g_msg_inplace_pending.load(std::memory_order_relaxed) > 0) msg_inplace_pass();
        if (g_msg_sep_pending.load(std::memory_order_relaxed) > 0) separator_pass();
    }
    const uint32_t sp = ctx->gpr[29];
    uint8_t rec[kRecordMax];
    for (int r = 4; r <= 7; ++r) {
        const uint32_t v = ctx->gpr[r];
        if (!usable(v) || !textish(ram[ram_index(v)])) continue;
        bool ours = false;
        // A redirected pointer is often handed on to further functions, also after being advanced.
        // Anything from a remembered start up to 515 bytes beyond it is our own text and must be
        // neither captured nor translated again.
        for (uint32_t s : g_scratch_ring)
            if (s && v >= s && v - s < kRecordMax + 4) {
                ours = true;
                break;
            }
        if (ours) continue;
        uint32_t len = 0;
        int32_t term = kTermNul;
        if (!sj_read_record(ram, v, rec, &len, &term)) continue;
        const uint64_t key = record_key(rec, len);

        if (capture) {
            // Capture wants whole strings. A pointer into the middle, as left by code that steps
            // through text, is refused unless the bytes before it are a terminator or lie outside
            // usable memory.
            const bool starts =
                !usable(v - 1) || ram[ram_index(v - 1)] == 0 ||
                (usable(v - 2) && ram[ram_index(v - 1)] == 0xFF && ram[ram_index(v - 2)] == 0xFF);
            if (starts && sj_capture_worthy(rec, len)) {
                std::lock_guard<std::mutex> lock(g_mtx);
                auto it = g_inv.find(key);
                if (it != g_inv.end()) {
                    ++it->second.count;
                    it->second.addr = v;
                    it->second.pc = pc;
                    it->second.ra = ctx->gpr[31];
                } else if (g_inv.size() < kInvMax) {
                    InvEntry e{};
                    e.stored = uint8_t(std::min<uint32_t>(len, kInvBytes));
                    std::memcpy(e.bytes, rec, e.stored);
                    e.length = uint16_t(len);
                    e.addr = v;
                    e.pc = pc;
                    e.ra = ctx->gpr[31];
                    e.frame = uint32_t(s_frame_count);
                    e.count = 1;
                    e.term = uint32_t(term);
                    e.translated = g_table.count(key) != 0;
                    g_inv.emplace(key, e);
                }
            }
        }
        // This test comes after the capture, so strings can be collected while translation is off.
        if (!armed) continue;

        std::string text;
        int32_t row_term;
        {
            // Text and terminator are copied out under the lock, because a reload can clear the
            // table as soon as it is released.
            std::lock_guard<std::mutex> lock(g_mtx);
            auto it = g_table.find(key);
            if (it == g_table.end()) continue;
            text = it->second.text;
            row_term = it->second.term;
        }
        // For a record that did not end in FF FF, a control byte other than 0x0A or 0x10 leaves
        // the argument alone unless PSX_XLATE_ALLOW_NUL is set. The walk steps over double-byte
        // characters as pairs.
        if (term != kTermFFFF && !allow_nul()) {
            bool control = false;
            for (uint32_t i = 0; i < len;) {
                if (lead_byte(rec[i])) {
                    if (i + 1 >= len) break;
                    if (trail_byte(rec[i + 1])) {
                        i += 2;
                        continue;
                    }
                }
                if (rec[i] <= 0x1F && rec[i] != 0x0A && rec[i] != 0x10) {
                    control = true;
                    break;
                }
                ++i;
            }
            if (control) continue;
        }
        std::vector<uint8_t> enc;
        sj_transcode(text, enc);
        if (enc.empty()) continue;
        // A row that asks for ffff or none keeps its wish. The default, kTermNul, takes over the
        // ending of the source, so a string that ended in FF FF gets FF FF back.
        const int32_t out_term = row_term == kTermNul ? term : row_term;
        std::vector<uint8_t> out;
        out.reserve(enc.size() + 2);
        // Testing single bytes is sound because the codes from sj_transcode have lead bytes 0x81
        // or 0x82 and trail bytes from 0x40 up, so none equals a line control. A newline is kept
        // only in FF FF text and is dropped otherwise.
        for (uint8_t b : enc) {
            if (b == 0x0A) {
                if (out_term == kTermFFFF) {
                    out.push_back(0xFE);
                    out.push_back(0xFF);
                }
            } else if (b == 0x0C) {
                out.push_back(0x30);
                out.push_back(0xFC);
            } else if (b == 0x0D) {
                out.push_back(0x10);
                out.push_back(0xFC);
            } else {
                out.push_back(b);
            }
        }
        const uint32_t n = uint32_t(out.size());
        // The copy goes 0x900 below the stack pointer, rounded down to 8: sp 0x801FFEFC gives
        // 0x801FF5F8. With at most 512 bytes of text and 2 of terminator, it ends at least 0x6FE
        // bytes below sp.
        const uint32_t z = (sp - 0x900u) & ~7u;
        // Text that is empty or over 512 bytes, or a stack pointer outside the expected range,
        // leaves the guest with its original string.
        if (n < 1 || n > kRecordMax || sp < 0x80001000u || !usable(sp - 0x900u) || !usable(z + n + 2))
            continue;
        for (uint32_t i = 0; i < n; ++i)
            if (usable(z + i)) ram[ram_index(z + i)] = out[i];
        if (out_term == kTermFFFF) {
            ram[ram_index(z + n)] = 0xFF;
            if (usable(z + n + 1)) ram[ram_index(z + n + 1)] = 0xFF;
        } else if (usable(z + n)) {
            ram[ram_index(z + n)] = 0;
        }
        g_scratch_ring[g_scratch_pos.fetch_add(1, std::memory_order_relaxed) % kRingSlots] = z;
        // The register is switched last, when text and terminator are complete.
        ctx->gpr[r] = z;
        g_hits.fetch_add(1, std::memory_order_relaxed);
    }
}

void text_xlate_vram_upload(int x, int y, int w, int h) {
    // Both tests run without the mutex, so uploads cost next to nothing when there is nothing to
    // patch.
    if (g_vram_patch_n.load(std::memory_order_relaxed) <= 0 || !g_apply_armed.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(g_mtx);
    vram_patches_apply_locked(x, y, w, h, false);
}

int32_t text_xlate_debug_json(const char* view, char* buf, int32_t size) {
    if (!buf || size <= 0) return 0;
    const std::string v = view ? view : "stats";
    std::lock_guard<std::mutex> lock(g_mtx);
    JsonOut o(buf, size);
    if (v == "reload") {
        load_tables_locked();
        o.fmt("{\"reloaded\":true,\"entries\":%zu}", g_table.size());
    } else if (v == "stats") {
        size_t glyph_patched = 0, msg_patched = 0;
        unsigned long long vram_applied = 0;
        for (const GlyphLabel& g : g_glyph_labels) glyph_patched += g.applied;
        for (const MsgInplace& m : g_msg_inplace) msg_patched += m.applied;
        for (const VramPatch& p : g_vram_patches) vram_applied += p.applied;
        o.fmt(
            "{\"lang\":\"%s\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,"
            "\"calls\":%llu,\"hits\":%llu,",
            json_escape(g_lang).c_str(), g_apply_armed ? "true" : "false", g_capture_on ? "true" : "false",
            g_table.size(), g_inv.size(), (unsigned long long)g_calls.load(),
            (unsigned long long)g_hits.load());
        o.fmt(
            "\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,"
            "\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%"
            "d}",
            g_glyph_labels.size(), glyph_patched, int(g_glyph_pending.load()), g_vram_patches.size(),
            vram_applied, g_msg_inplace.size(), msg_patched, int(g_msg_inplace_pending.load()));
    } else if (v == "vpatch") {
        // With all set, the zero rectangle is ignored and every patch is tried against the present
        // VRAM.
        const int32_t now = g_apply_armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
        o.fmt("{\"applied_now\":%d,\"patches\":[", int(now));
        bool first = true;
        for (const VramPatch& p : g_vram_patches) {
            if (!o.below(159)) break;
            if (!first) o.put(",", 1);
            first = false;
            o.fmt("{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", int(p.x), int(p.y), int(p.w),
                  int(p.h), (unsigned long long)p.applied);
        }
        o.put("]}", 2);
    } else if (v == "glyph") {
        o.put("[", 1);
        bool first = true;
        for (const GlyphLabel& g : g_glyph_labels) {
            if (!o.below(255)) break;
            if (!first) o.put(",", 1);
            first = false;
            o.fmt("{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"", unsigned(g.addr),
                  unsigned(g.width), g.applied ? "true" : "false");
            o.put(json_escape(g.text));
            o.put("\"}", 2);
        }
        o.put("]", 1);
    } else {
        const bool todo = v == "todo";
        o.put("[", 1);
        bool first = true;
        for (const auto& kv : g_inv) {
            const InvEntry& e = kv.second;
            if (todo && e.translated) continue;
            if (!o.below(511)) break;
            if (!first) o.put(",", 1);
            first = false;
            o.fmt(
                "{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,"
                "\"count\":%llu,"
                "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
                (unsigned long long)kv.first, unsigned(e.addr), unsigned(e.pc), unsigned(e.ra),
                unsigned(e.length), (unsigned long long)e.count, e.term == kTermFFFF ? "ffff" : "nul",
                e.translated ? "true" : "false");
            // The hex dump stops early when the buffer is nearly full, to leave room for the
            // closing characters.
            for (uint32_t i = 0; i < e.stored && o.below(4); ++i) o.fmt("%02x", unsigned(e.bytes[i]));
            o.put("\"}", 2);
        }
        o.put("]", 1);
    }
    return o.result();
}

}  // extern "C"
