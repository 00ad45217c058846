// Settings of the cartridge profiles. See launcher_model_carts.h.
#include "launcher/launcher_model_carts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher/binds/other_binds.h"
#include "launcher/crc32.h"
#include "launcher/ips_patch.h"
#include "launcher/launcher_media.h"
#include "platform/fs.h"
#include "launcher/launcher_files.h"

namespace fs = std::filesystem;

namespace {

// The pak setters pass this number instead of sizeof, so it must not exceed the size of one
// tpak_rom_path or tpak_save_path entry.
constexpr size_t kPathCap = 512;        // settings path fields
// Larger than the 512-byte media_path, so a name of 512 to 599 characters is still formatted whole
// and then refused by the check against that field.
constexpr size_t kMsu1OutputCap = 600;  // the MSU-1 output name
// The closing zero byte belongs to the record, which is why the magic is compared and copied as
// eight bytes and not as a string.
constexpr char kPasswordMagic[8] = {'Q', 'R', 'V', 'P', 'A', 'S', 'S', 0};

bool empty(const char* s) {
    return !s || !*s;
}

// Copies a path into a field; a path that does not fit is refused with a
// log line and the field keeps its value. Null stores "".
bool store_path(char* dst, size_t cap, const char* src, const char* what) {
    const char* s = src ? src : "";
    const size_t n = std::strlen(s);
    // The terminator needs a byte of its own: with a cap of 512, 511 characters fit and 512 are
    // refused.
    if (n >= cap) {
        std::fprintf(stderr, "[launcher] The %s path is too long (%zu characters, at most %zu).\n", what, n,
                     cap - 1);
        return false;
    }
    // Copies the terminator too; memmove also allows src to point into the field being set.
    std::memmove(dst, s, n + 1);
    return true;
}

// Cuts text that does not fit without a word, unlike store_path. The text must not overlap dst,
// because snprintf forbids that.
void set_text(char* dst, size_t cap, const char* text) {
    std::snprintf(dst, cap, "%s", text ? text : "");
}

// The upper bound follows the current settings, so a port can drop out of range when multitap is
// switched off. Its stored paths stay, but the setters ignore it until it is back.
bool port_ok(const LauncherModel* m, int port) {
    return m && port >= 0 && port < launcher_model_pak_ports(m);
}

bool file_exists(const char* path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

bool write_whole(const char* path, const void* data, size_t size) { return launcher_write_file(path, data, size); }

// Copies the save file to "<save>.bak" and checks the copy holds every byte.
bool backup_save(const char* save) {
    const std::string bak = std::string(save) + ".bak";
    if (!lm_copy_file(save, bak.c_str())) return false;
    // Two error codes are needed: a successful second call would clear the error left by the
    // first.
    std::error_code ec1, ec2;
    const auto a = fs::file_size(save, ec1), b = fs::file_size(bak, ec2);
    // file_size returns the same huge value on each failure, so two failed calls would compare
    // equal without the error checks.
    return !ec1 && !ec2 && a == b;
}

bool equal_ci(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // The loop ends at the shorter string's end, so this holds only if both ended together: "ab"
    // against "abc" compares 0 with 'c' and fails.
    return *a == *b;
}

// Blanks and tabs trimmed at both ends, at most cap - 1 characters kept.
void set_trimmed(char* dst, size_t cap, const char* text) {
    if (!text) text = "";
    const char* b = text;
    while (*b == ' ' || *b == '\t') ++b;
    const char* e = b + std::strlen(b);
    while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
    // Text that is too long is cut here, not refused. The trimmed part may lie inside dst itself,
    // hence the memmove below.
    const size_t n = std::min(size_t(e - b), cap - 1);
    std::memmove(dst, b, n);
    dst[n] = '\0';
}

int clamp_i(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

bool is_profile(const LauncherModel* m, const char* id) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// Twelve digits 1..8 from the text (blanks, tabs, CR, LF and '-' skipped).
bool parse_password(const char* text, uint8_t digits[12]) {
    int n = 0;
    for (const char* p = text ? text : ""; *p; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') continue;
        // Testing n before the store keeps a thirteenth digit from writing past the array.
        // "1234-5678-1234" passes; a 0, a 9 or a letter refuses the whole text, and digits may
        // then be partly filled.
        if (c < '1' || c > '8' || n == 12) return false;
        digits[n++] = uint8_t(c - '0');
    }
    return n == 12;
}

// The last "." of the file name (after the last separator), or null.
const char* extension_of(const char* path) {
    // Searching from the leaf keeps a dot in a folder name from counting: "a.b/rom" gives null,
    // not ".b/rom". The result points into path and lives as long as it does.
    const char* leaf = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') leaf = p + 1;
    return std::strrchr(leaf, '.');
}

// Path and digest are dropped together, so neither can go on describing a patched ROM made from an
// earlier choice.
void forget_prepared(LauncherModel* m) {
    m->prepared_rom_path[0] = m->prepared_rom_sha1_text[0] = '\0';
}

void set_status(LauncherModel* m, const char* text) {
    set_text(m->rom_patch_status, sizeof m->rom_patch_status, text);
}

// The source has verified against every expectation the game gives.
bool source_verified(const LauncherModel* m) {
    if (!m->media_selected) return false;
    const bool crc = m->rom_crc32_given != 0;
    const bool sha256 = m->rom_expected_sha256 && m->rom_expected_sha256_count;
    const bool sha1 = m->rom_expected_sha1 && m->rom_expected_sha1_count;
    // With no expectation at all the source counts as unverified, so a patch is refused. A digest
    // list that is null or has a zero count is treated as not given.
    if (!crc && !sha256 && !sha1) return false;
    if ((crc && !m->rom_hash_match[0]) || (sha256 && !m->rom_hash_match[1]) ||
        (sha1 && !m->rom_hash_match[2]))
        return false;
    // The SHA-1 text is required even if the game declares only a CRC-32, because the cache file
    // name is built from it.
    return m->media_sha1_text[0] != '\0';
}

// Owns the buffer a patch routine hands back and frees it on every return path. Do not copy an
// instance: both copies would free the same pointer.
struct MallocBuffer {
    uint8_t* data = nullptr;
    size_t size = 0;
    ~MallocBuffer() { std::free(data); }
};

}  // namespace

// ------------------------------------------------------------ transfer paks ----

int launcher_model_pak_ports(const LauncherModel* m) {
    // Gives the number of ports the pak setters accept. For example, a "psx" profile without pak
    // slots, 4 players, multitap off and pak_port_count 4 goes from 4 to 2, and stays 2 after the
    // minimum with 4.
    if (!m) return 0;
    int n = clamp_i(m->player_count, 1, 8);
    if (m->player_count > 2 && is_profile(m, "psx") && !m->settings.multitap) n = 2;
    // The host's port count limits only profiles that have no pak slots of their own; the others
    // follow the player count.
    if (!(m->profile && m->profile->pak_slots > 0)) n = std::min(n, int(m->pak_port_count));
    // The pak arrays hold four entries, so this upper bound is also what keeps port_ok's answer
    // within them.
    return clamp_i(n, 0, 4);
}

// Checks the port against the array size and not with port_ok, so a port beyond the currently
// usable ones can be inspected too. The old answer is wiped first; a missing ROM or a refusal
// therefore leaves the port marked as not inspected.
void lm_inspect_tpak(LauncherModel* m, int port) {
    if (!m || port < 0 || port > 3) return;
    std::memset(&m->tpak_info[port], 0, sizeof m->tpak_info[port]);
    m->tpak_inspected[port] = 0;
    const char* rom = m->settings.tpak_rom_path[port];
    if (!m->pak_inspect_fn || !rom[0]) return;
    const char* save = m->settings.tpak_save_path[port];
    // The callback fills a local record, so whatever it wrote before refusing does not reach the
    // model.
    LauncherPakInfo answer{};
    if (m->pak_inspect_fn(rom, save[0] ? save : nullptr, &answer)) {
        m->tpak_info[port] = answer;
        m->tpak_inspected[port] = 1;
    }
}

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
    if (!port_ok(m, port)) return;
    if (!store_path(m->settings.tpak_rom_path[port], kPathCap, path, "pak ROM")) return;
    // Choosing a ROM switches the pak on even if the user had switched it off; storing an empty
    // path leaves the state as it was.
    if (m->settings.tpak_rom_path[port][0]) m->settings.tpak_state[port] = 1;
    lm_inspect_tpak(m, port);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
    if (!port_ok(m, port)) return;
    if (!store_path(m->settings.tpak_save_path[port], kPathCap, path, "pak save")) return;
    // The save path is an input of the inspection too, so the earlier answer is out of date once
    // it changes.
    lm_inspect_tpak(m, port);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
    if (!port_ok(m, port)) return;
    m->settings.tpak_rom_path[port][0] = m->settings.tpak_save_path[port][0] = '\0';
    // Back to 0, "not decided", and not to -1: with the ROM path empty it reads as disabled, and a
    // later ROM path decides again.
    m->settings.tpak_state[port] = 0;
    lm_inspect_tpak(m, port);
}

// The state has three meanings: positive is on, negative is off, and 0 follows whether a ROM path
// is set.
int launcher_model_tpak_enabled(const LauncherModel* m, int port) {
    if (!port_ok(m, port)) return 0;
    const int32_t state = m->settings.tpak_state[port];
    if (state > 0) return 1;
    if (state < 0) return 0;
    return m->settings.tpak_rom_path[port][0] ? 1 : 0;
}

void launcher_model_toggle_tpak(LauncherModel* m, int port) {
    if (!port_ok(m, port)) return;
    // Off must be stored as -1. A 0 would fall back to the ROM path and read as enabled again
    // while a ROM is selected.
    m->settings.tpak_state[port] = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

// -------------------------------------------------------------------- files ----

int lm_read_whole_file(const char* path, std::vector<uint8_t>* out) {
    // The caller's vector is replaced only after a complete read, so a failure leaves its old
    // content. Folders and other non-regular files are refused.
    if (empty(path) || !out) return 0;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return 0;
    const auto size = fs::file_size(path, ec);
    if (ec || size > kLmWholeFileMax) return 0;
    std::vector<uint8_t> data;
    // The limit is passed again although the size was checked, since the file can grow between the
    // two calls.
    if (!platform::read_file_limited(path, kLmWholeFileMax, data, nullptr)) return 0;
    *out = std::move(data);
    return 1;
}

// Goes through memory in one piece, so a file above kLmWholeFileMax cannot be copied. For a save
// that means no backup, and import and clear then leave it untouched.
int lm_copy_file(const char* source, const char* destination) {
    if (empty(source) || empty(destination)) return 0;
    std::vector<uint8_t> data;
    if (!lm_read_whole_file(source, &data)) return 0;
    return write_whole(destination, data.data(), data.size()) ? 1 : 0;
}

// ----------------------------------------------------------------- save RAM ----

void launcher_model_import_sram(LauncherModel* m, const char* path) {
    if (!m || empty(m->sram_path) || empty(path)) return;
    std::vector<uint8_t> chosen;
    if (!lm_read_whole_file(path, &chosen)) return;  // nothing to import: the save stays
    // The chosen bytes are already in memory, so the ".bak" file itself can be imported although
    // this backup overwrites it. Without an existing save there is nothing to back up and the
    // import goes on.
    if (file_exists(m->sram_path) && !backup_save(m->sram_path)) return;
    write_whole(m->sram_path, chosen.data(), chosen.size());
}

void launcher_model_clear_sram(LauncherModel* m) {
    if (!m || empty(m->sram_path) || !file_exists(m->sram_path)) return;
    // Removal depends on a backup whose size was checked; if that fails the save stays in place.
    if (!backup_save(m->sram_path)) return;
    std::error_code ec;
    fs::remove(m->sram_path, ec);
}

// -------------------------------------------------------------------- MSU-1 ----

void launcher_model_toggle_msu1(LauncherModel* m) {
    if (!m || !m->msu1_offered) return;
    m->settings.msu1_enabled = m->settings.msu1_enabled ? 0 : 1;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* dir) {
    if (m) store_path(m->settings.msu1_dir, sizeof m->settings.msu1_dir, dir, "MSU-1 folder");
}

void launcher_model_apply_msu1_patch(LauncherModel* m) {
    if (!m || !m->msu1_patch_offer || !m->media_selected || empty(m->msu1_patch_path)) return;
    std::vector<uint8_t> rom, patch;
    if (!lm_read_whole_file(m->media_path, &rom) || !lm_read_whole_file(m->msu1_patch_path, &patch)) return;
    MallocBuffer out;
    if (!ips_apply(rom.data(), rom.size(), patch.data(), patch.size(), &out.data, &out.size)) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
        return;
    }
    // path and leaf point into media_path, so they must not be used once launcher_model_set_rom
    // has been called with the new name.
    const char* path = m->media_path;
    const char* leaf = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') leaf = p + 1;
    const char* dot = std::strrchr(leaf, '.');
    const char* ext = dot ? dot : "";
    // For "/r/game.sfc" the folder part is 3 characters, separator included, and the stem 4, which
    // gives "/r/game.msu1.sfc". Without an extension the name simply ends in ".msu1". The lengths
    // are int because "%.*s" takes int.
    const int dir_len = int(leaf - path);
    const int stem_len = int(dot ? dot - leaf : std::strlen(leaf));
    char name[kMsu1OutputCap];
    const int n = std::snprintf(name, sizeof name, "%.*s%.*s.msu1%s", dir_len, path, stem_len, leaf, ext);
    // Refused, not cut: the name must also fit the media field that selects it.
    if (n < 0 || size_t(n) >= sizeof name || size_t(n) >= sizeof m->media_path) {
        std::fprintf(stderr,
                     "[launcher] The MSU-1 patched ROM path for %s is too long (at most %zu characters).\n",
                     path, sizeof m->media_path - 1);
        return;
    }
    // The new ROM is selected, and the patch marked done, only after the file was written; any
    // earlier return leaves the selection as it was.
    if (!write_whole(name, out.data, out.size)) return;
    std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", name);
    m->msu1_patch_done = 1;
    launcher_model_set_rom(m, name);
}

void launcher_model_skip_msu1_patch(LauncherModel* m) {
    if (!m || !m->msu1_patch_offer) return;
    // Skipping withdraws the offer as well as marking it done, so launcher_model_apply_msu1_patch
    // does nothing from here on while the flag stays 0.
    m->msu1_patch_offer = 0;
    m->msu1_patch_done = 1;
}

// ------------------------------------------------------------------- solar ----

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
    if (m && m->solar_offered) set_trimmed(m->settings.solar_zip, sizeof m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
    if (m && m->solar_offered) set_trimmed(m->settings.solar_country, sizeof m->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel* m, int fixed) {
    if (m && m->solar_offered) m->settings.solar_source = fixed ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int step) {
    // Out-of-range input is moved to the nearest end and not refused: 12 becomes 8 and -1 becomes
    // 0.
    if (m && m->solar_offered) m->settings.solar_manual_step = clamp_i(step, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int irradiance) {
    if (m && m->solar_offered) m->settings.solar_full_sun = clamp_i(irradiance, 300, 1200);
}

// ------------------------------------------------- display, stylus, gun ----

void launcher_model_toggle_integer_scale(LauncherModel* m) {
    if (m && m->integer_scale_offered) m->settings.integer_scale = m->settings.integer_scale ? 0 : 1;
}

void launcher_model_toggle_hdpack(LauncherModel* m) {
    if (m && m->hdpack_offered) m->settings.hdpack_enabled = m->settings.hdpack_enabled ? 0 : 1;
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* dir) {
    if (m) store_path(m->settings.hdpack_dir, sizeof m->settings.hdpack_dir, dir, "HD pack folder");
}

int launcher_model_virtual_stylus_available(const LauncherModel* m) {
    return m && m->virtual_stylus_offered ? 1 : 0;
}

int launcher_model_virtual_stylus_enabled(const LauncherModel* m) {
    // 0 counts as on: only a negative value means the user switched the stylus off.
    return m && m->virtual_stylus_offered && m->settings.virtual_stylus >= 0 ? 1 : 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* m) {
    // From the undecided 0 the first toggle gives -1, because 0 already reads as on; after that it
    // alternates between 1 and -1.
    if (m && m->virtual_stylus_offered) m->settings.virtual_stylus = m->settings.virtual_stylus < 0 ? 1 : -1;
}

// The model keeps the pair as on/off. Without assist actions the bindings
// store keeps it; with them the settings block does, as 1 (on) or -1 (off).
void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
    if (!m || !m->zapper_offered) return;
    m->zapper_mouse = m->zapper_mouse ? 0 : 1;
    // The bindings store takes both flags in one call, so the crosshair value goes along unchanged
    // when only the mouse flag flips.
    if (m->assist_offered)
        m->settings.zapper_mouse = m->zapper_mouse ? 1 : -1;
    else
        launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
    if (!m || !m->zapper_offered) return;
    m->zapper_crosshair = m->zapper_crosshair ? 0 : 1;
    if (m->assist_offered)
        m->settings.zapper_crosshair = m->zapper_crosshair ? 1 : -1;
    else
        launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

// ----------------------------------------------------------- password ----

uint8_t launcher_password_checksum(const uint8_t digits[12]) {
    // Digits 1 to 11 are mixed one after another, so their order matters; the twelfth is only
    // XORed in. With a first digit of 1, 154 ^ 1 = 155, 155 * 33 = 5115, and the low byte 251 goes
    // into the next step. Changing this makes existing records fail their check in the reload.
    uint32_t h = 0x9A;
    for (int i = 0; i < 11; ++i) h = ((h ^ digits[i]) * 33u) & 0xFFu;
    return uint8_t(h ^ digits[11]);
}

void launcher_model_password_reload(LauncherModel* m) {
    if (!m) return;
    // Cleared first, so each failed check below leaves an empty password and not the previous one.
    m->password_text[0] = '\0';
    // A configured record file takes full precedence: if it is missing or invalid, the text file
    // is not tried.
    if (!empty(m->password_record_path)) {
        FILE* f = platform::open_regular_stream(m->password_record_path, uint64_t(1) << 30, nullptr);
        if (!f) return;
        uint8_t rec[kPasswordRecordSize];
        // An offset of zero or less reads from the start, matching the commit, which treats a
        // negative offset as 0.
        bool ok = m->password_record_offset <= 0 || std::fseek(f, m->password_record_offset, SEEK_SET) == 0;
        ok = ok && std::fread(rec, 1, sizeof rec, f) == sizeof rec;
        std::fclose(f);
        // Record layout: bytes 0 to 7 magic, byte 8 the value 1, bytes 9 to 20 the digits as
        // numbers, byte 21 the checksum. The commit writes the same layout, so change both
        // together.
        if (!ok || std::memcmp(rec, kPasswordMagic, 8) != 0 || rec[8] != 1) return;
        const uint8_t* d = rec + 9;
        for (int i = 0; i < 12; ++i)
            if (d[i] < 1 || d[i] > 8) return;
        if (launcher_password_checksum(d) != rec[21]) return;
        // The range check above makes each number one character wide, 14 characters with the
        // dashes. parse_password skips the dashes, so this text can be committed again as it is.
        std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1],
                      d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
        return;
    }
    if (empty(m->password_text_path)) return;
    FILE* f = platform::open_regular_stream(m->password_text_path, uint64_t(1) << 20, nullptr);
    if (!f) return;
    char line[128];
    if (std::fgets(line, sizeof line, f)) {
        // Strips both LF and CR LF endings; fgets keeps the line end in the buffer.
        size_t n = std::strlen(line);
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        set_text(m->password_text, sizeof m->password_text, line);
    }
    std::fclose(f);
}

void launcher_model_password_commit(LauncherModel* m, const char* text) {
    if (!m) return;
    if (empty(m->password_record_path)) {
        if (!empty(m->password_text_path)) {
            // Free text is stored without the digit check used for records. The reload reads just
            // the first line back, so anything after a line break does not return to the field.
            const std::string line = std::string(text ? text : "") + "\n";
            write_whole(m->password_text_path, line.data(), line.size());
        }
        launcher_model_password_reload(m);
        return;
    }
    uint8_t digits[12];
    // An invalid password changes neither the file nor the text shown.
    if (!parse_password(text, digits)) return;
    const char* path = m->password_record_path;
    // Only a missing file starts anew; one that exists but cannot be read is left alone.
    std::vector<uint8_t> image;
    if (file_exists(path) && !lm_read_whole_file(path, &image)) {
        std::fprintf(stderr, "[launcher] cannot write %s: the existing file cannot be read\n", path);
        return;
    }
    const uint64_t offset = m->password_record_offset < 0 ? 0 : uint64_t(m->password_record_offset);
    const uint64_t size = m->password_record_file_size <= 0 ? uint64_t(kPasswordRecordDefaultFileSize)
                                                            : uint64_t(m->password_record_file_size);
    // The file grows beyond its configured size when the record would otherwise stick out past the
    // end.
    const uint64_t want = std::max(size, offset + kPasswordRecordSize);
    if (want > kLmWholeFileMax) {
        std::fprintf(stderr, "[launcher] cannot write %s: the record lies past %llu bytes\n", path,
                     static_cast<unsigned long long>(kLmWholeFileMax));
        return;
    }
    // Grows only: a longer existing file keeps its tail, and new bytes are zero. It must come
    // before rec is taken, since resizing can move the buffer.
    if (image.size() < want) image.resize(size_t(want), 0);
    uint8_t* rec = image.data() + offset;
    std::memcpy(rec, kPasswordMagic, 8);
    rec[8] = 1;
    std::memcpy(rec + 9, digits, 12);
    rec[21] = launcher_password_checksum(digits);
    // Writes the whole image back, so the bytes around the record survive; the reload then shows
    // what is really on disk.
    write_whole(path, image.data(), image.size());
    launcher_model_password_reload(m);
}

// ----------------------------------------------------------- ROM patch ----

void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
    if (!m || !m->rom_patch_offered) return;
    if (!store_path(m->settings.rom_patch_path, sizeof m->settings.rom_patch_path, path, "patch")) return;
    // Choosing a patch also enables it, and an empty path disables it.
    m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
    forget_prepared(m);
    m->rom_patch_status[0] = '\0';
}

void launcher_model_clear_rom_patch(LauncherModel* m) {
    // Works even when patches are not offered, unlike the setter and the toggle, so leftover
    // settings can still be removed.
    if (!m) return;
    VantoLauncherCSettings& s = m->settings;
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = s.rom_patch_source_path[0] = s.rom_patch_sha1[0] = s.rom_patch_crc32_text[0] = '\0';
    forget_prepared(m);
    m->rom_patch_status[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
    if (!m || !m->rom_patch_offered) return;
    if (m->settings.rom_patch_path[0]) {
        m->settings.rom_patch_enabled = m->settings.rom_patch_enabled ? 0 : 1;
        forget_prepared(m);
    } else {
        // Without a path the switch is forced off, so a patch cannot be enabled with nothing to
        // apply.
        m->settings.rom_patch_enabled = 0;
        set_status(m, "Select a patch file first.");
    }
}

// Returns 1 when the run can go on, which includes having no patch to apply, and 0 with the reason
// in rom_patch_status. The prepared path and digest are filled only after the cache file was
// written.
int launcher_model_prepare_rom_patch(LauncherModel* m) {
    if (!m) return 0;
    VantoLauncherCSettings& s = m->settings;
    if (!m->rom_patch_offered || !s.rom_patch_enabled) {
        forget_prepared(m);
        // With patching off the plain ROM is recorded as the source, and the emptied digests show
        // that no patch was applied.
        set_text(s.rom_patch_source_path, sizeof s.rom_patch_source_path, m->media_path);
        s.rom_patch_sha1[0] = s.rom_patch_crc32_text[0] = '\0';
        return 1;
    }
    if (!source_verified(m)) {
        set_status(m, "The source ROM must verify before applying a patch.");
        return 0;
    }
    std::error_code ec;
    if (!s.rom_patch_path[0] || empty(m->rom_patch_cache_dir) ||
        !fs::is_directory(m->rom_patch_cache_dir, ec)) {
        set_status(m, "Patch file or cache directory is unavailable.");
        return 0;
    }
    std::vector<uint8_t> source, patch;
    if (!lm_read_whole_file(m->media_path, &source) || !lm_read_whole_file(s.rom_patch_path, &patch)) {
        set_status(m, "Could not read the source ROM or patch file.");
        return 0;
    }
    MallocBuffer out;
    if (!rom_patch_apply(source.data(), source.size(), patch.data(), patch.size(), &out.data, &out.size)) {
        set_status(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
        return 0;
    }
    char patch_sha1[41], out_sha1[41];
    launcher_sha1_hex(patch.data(), patch.size(), patch_sha1);
    launcher_sha1_hex(out.data, out.size, out_sha1);
    // The expectation is compared with the digest of the patched result, not of the patch file.
    // Hex case is ignored, and without an expectation any result passes.
    if (!empty(m->rom_patch_expected_sha1) && !equal_ci(m->rom_patch_expected_sha1, out_sha1)) {
        set_status(m, "This executable was built for a different patch release.");
        return 0;
    }
    std::snprintf(s.rom_patch_crc32_text, sizeof s.rom_patch_crc32_text, "%08x",
                  vantoui_crc32_compute(out.data, out.size));

    const char* dir = m->rom_patch_cache_dir;
    const size_t dir_len = std::strlen(dir);
    const bool has_sep = dir_len && (dir[dir_len - 1] == '/' || dir[dir_len - 1] == '\\');
    // The cached copy keeps the ROM's extension if it is at most 12 characters with its dot;
    // otherwise, or with none, ".rom" is used.
    const char* ext = extension_of(m->media_path);
    if (!ext || std::strlen(ext) >= 13) ext = ".rom";
    // Source and patch digests together form the name, so another patch or ROM gets its own file
    // and the same pair reuses one name. With the folder "cache" and ".sfc" it has 5 + 1 + 40 + 1
    // + 40 + 4 = 91 characters.
    const std::string name =
        std::string(dir) + (has_sep ? "" : "/") + m->media_sha1_text + "-" + patch_sha1 + ext;
    if (name.size() >= sizeof m->prepared_rom_path) {
        set_status(m, "The patched-ROM cache path is too long.");
        return 0;
    }
    std::string why;
    if (!launcher_write_file(name.c_str(), out.data, out.size, &why)) {
        // The temporary copy is gone either way; a failed rename means the
        // bytes were complete but could not take the cache name.
        set_status(m, why.rfind("cannot replace", 0) == 0 ? "Could not publish the patched-ROM cache."
                                                          : "Could not write the patched-ROM cache.");
        return 0;
    }
    // set_text would cut a long path, but the length check above has already refused any name that
    // does not fit.
    set_text(m->prepared_rom_path, sizeof m->prepared_rom_path, name.c_str());
    set_text(m->prepared_rom_sha1_text, sizeof m->prepared_rom_sha1_text, out_sha1);
    set_text(s.rom_patch_sha1, sizeof s.rom_patch_sha1, out_sha1);
    set_text(s.rom_patch_source_path, sizeof s.rom_patch_source_path, m->media_path);
    set_status(m, "Patch prepared and checksum-verified.");
    return 1;
}
