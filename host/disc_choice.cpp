// Disc choice: every source of a disc path is first normalised to what the
// CD-ROM drive will mount, then checked with disc identity; a readable image
// of the wrong game is accepted with a warning. Main thread only.
#include "host/disc_choice.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <system_error>

#include "host/bios_choice.h"
#include "host/host_notice.h"
#include "host/runtime_paths.h"
#include "platform/fs.h"
#include "runtime/disc/disc_path.h"
#include "runtime/disc/iso_reader.h"
#include "runtime/exec/dirty_ram_interp.h"

namespace fs = std::filesystem;

// Keys must be made with disc_key, as the lookups below do; an entry stored under "Disc 1.cue"
// would not be found.
std::unordered_map<std::string, std::string> g_disc_serials;
std::unordered_map<std::string, std::string> g_disc_netplay_fps;
KarvoV4::NetplayDiscExpect g_netplay_disc_expect;

namespace {

std::string upper(std::string s) {
    // The cast keeps bytes above 0x7F from reaching toupper as negative values, which would be
    // undefined behaviour.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool exists_any(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && !ec;
}

// The guard only points at the image it is given, so every copy handed over
// stays allocated for the run (the guard may ignore a later one and keep
// pointing at an earlier copy).
std::vector<std::unique_ptr<uint8_t[]>> s_text_images;

// Everything after the 2048-byte PS-X EXE header, copied for the guard.
void hand_over_text(const uint8_t* data, size_t size, uint32_t load, const std::string& what) {
    // size must be above 2048, because the unsigned subtraction would otherwise wrap to a huge
    // length; both callers check this first.
    const size_t len = size - 2048;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[len]);
    if (!buf) return;
    std::memcpy(buf.get(), data + 2048, len);
    // The mask drops the MIPS segment bits and leaves the physical address: 0x80010000 registers
    // as 0x00010000. The log line below prints the address unmasked.
    dirty_ram_register_text_image(load & 0x1FFFFFFFu, buf.get(), uint32_t(len));
    s_text_images.push_back(std::move(buf));
    std::printf("karvo: text image guard armed (0x%08X..0x%08X, %s)\n", load, unsigned(load + uint32_t(len)),
                what.c_str());
    std::fflush(stdout);
}

bool arm_from_local(const std::string& x, uint32_t load) {
    if (x.empty()) return false;
    std::vector<uint8_t> data;
    // A file of exactly 2048 bytes is a header with no text, so it counts as a failure and the
    // disc is tried next.
    if (!platform::read_file_limited(x, kTextImageMaxBytes, data, nullptr) || data.size() <= 2048)
        return false;
    hand_over_text(data.data(), data.size(), load, "local EXE");
    return true;
}

// Returns the bare file name after the first "cdrom:" in SYSTEM.CNF, or an empty string when the
// file or that prefix is missing. For "BOOT = cdrom:\EXE\MAIN.EXE;1" the loop stops at the
// semicolon with EXE\MAIN.EXE, and cutting the folder leaves MAIN.EXE.
std::string boot_name_from_cnf(PS1::ISOReader& r) {
    std::vector<uint8_t> cnf(2047, 0);
    const uint64_t got = r.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    if (got == 0) return {};
    const std::string text(reinterpret_cast<const char*>(cnf.data()), size_t(got));
    // The search uses a lower-cased copy so that "CDROM:" matches too. The copy has the same
    // length, so the position found also holds in text, from which the name is taken with its case
    // kept.
    std::string low = text;
    for (char& c : low) c = char(std::tolower(static_cast<unsigned char>(c)));
    size_t at = low.find("cdrom:");
    if (at == std::string::npos) return {};
    at += 6;
    while (at < text.size() && (text[at] == '\\' || text[at] == '/')) ++at;
    std::string name;
    while (at < text.size() && name.size() < 65) {
        const char c = text[at];
        if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        name.push_back(c);
        ++at;
    }
    const size_t sep = name.find_last_of("\\/");
    return sep == std::string::npos ? name : name.substr(sep + 1);
}

bool arm_from_disc(const std::string& x, uint32_t load, const std::string& disc) {
    if (disc.empty()) return false;
    PS1::ISOReader r;
    if (!r.Open(disc)) return false;
    std::string n;
    if (!x.empty()) {
        const size_t sep = x.find_last_of("\\/");
        n = sep == std::string::npos ? x : x.substr(sep + 1);
    }
    PS1::ISOFileEntry e;
    // The local EXE's name is tried first, and the SYSTEM.CNF boot name replaces it only if the
    // disc has that file. The lookup after this block runs again so that e describes the name
    // finally chosen.
    if (n.empty() || !r.FindFile(n, e)) {
        const std::string boot = boot_name_from_cnf(r);
        if (!boot.empty() && r.FindFile(boot, e)) n = boot;
    }
    if (n.empty() || !r.FindFile(n, e) || e.size <= 2048 || e.size > kTextImageMaxBytes) return false;
    std::vector<uint8_t> data(e.size);
    const uint64_t got = r.ReadFile(n, data.data(), data.size());
    if (got <= 2048) return false;
    // Passes the count really read, not the directory size, so a short read does not hand over the
    // zeroed rest of the buffer as text.
    hand_over_text(data.data(), size_t(got), load, "disc " + n);
    return true;
}

}  // namespace

std::string disc_key(const fs::path& path) {
    // Only the last extension is cut and the folder is ignored: "games/Disc.v2.cue" becomes
    // "DISC.V2".
    return upper(path.stem().string());
}

// The fallback serves only a title without a serial table. Once the table has entries, a disc
// missing from it gets an empty string, which validate_disc_image takes as no serial to check.
std::string expected_serial_for_disc(const fs::path& disc, const std::string& fallback) {
    if (g_disc_serials.empty()) return fallback;
    auto it = g_disc_serials.find(disc_key(disc));
    return it == g_disc_serials.end() ? std::string() : it->second;
}

KarvoV4::NetplayDiscExpect netplay_expect_for_disc(const fs::path& disc) {
    KarvoV4::NetplayDiscExpect e = g_netplay_disc_expect;
    if (!g_disc_netplay_fps.empty()) {
        auto it = g_disc_netplay_fps.find(disc_key(disc));
        // Only the fingerprint differs per disc; the other fields keep the shared expectation, as
        // does a disc with no entry.
        if (it != g_disc_netplay_fps.end()) e.toc_fingerprint = it->second;
    }
    return e;
}

// Compares by disc_key, so a roster entry matches whatever its folder or extension. The first
// match wins; an empty or unknown disc gives -1.
int roster_index_for_disc(const std::vector<fs::path>& roster, const fs::path& disc) {
    if (disc.empty()) return -1;
    const std::string key = disc_key(disc);
    for (size_t i = 0; i < roster.size(); ++i)
        if (disc_key(roster[i]) == key) return int(i);
    return -1;
}

fs::path normalize_disc_path_for_launch(const fs::path& path) {
    return KarvoV4::resolve_disc_path(path).mount_path;
}

fs::path resolve_persisted_disc_path(const fs::path& stored, const fs::path& base) {
    if (stored.empty()) return {};
    return normalize_disc_path_for_launch(KarvoV4::host_resolve(base, stored));
}

DiscImageCheck validate_disc_image(const fs::path& disc, const std::string& fallback) {
    const std::string e = expected_serial_for_disc(disc, fallback);
    const KarvoV4::DiscIdentity id = KarvoV4::identify_disc(disc, e, 0, false, false, nullptr);
    DiscImageCheck c;
    c.readable = id.readable;
    c.iso_header = id.iso_header;
    c.serial_ok = e.empty() ? true : id.serial_match;
    c.message = id.message;
    if (c.readable && c.iso_header && !c.serial_ok && c.message.empty())
        c.message = "The disc header is readable, but it does not contain the expected game ID " + upper(e) +
                    " in the early disc metadata.";
    return c;
}

bool validate_disc_for_launch(const fs::path& disc, const std::string& fallback) {
    const DiscImageCheck c = validate_disc_image(disc, fallback);
    if (!c.readable) {
        host_notice("Disc Image Not Found", c.message + "\n\nSelected path:\n" + disc.string(),
                    NoticeKind::Warning);
        return false;
    }
    if (!c.iso_header || !c.serial_ok)
        host_notice(
            "Disc Image Warning",
            c.message +
                "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.",
            NoticeKind::Warning);
    return true;
}

fs::path resolve_disc_for_runtime(const fs::path& configured, const char* disc_arg,
                                  const std::string& fallback, const char* argv0) {
    // An explicit argument is final: if its image is unreadable the result is empty, and the
    // configured disc, disc.cfg and the dialog are not tried.
    if (disc_arg && *disc_arg) {
        const fs::path p = normalize_disc_path_for_launch(fs::path(disc_arg));
        return validate_disc_for_launch(p, fallback) ? p : fs::path();
    }
    if (!configured.empty()) {
        fs::path c = configured;
        if (!KarvoV4::host_path_is_absolute(c)) {
            const fs::path r = resolve_existing_runtime_path(c.string().c_str(), argv0);
            if (!r.empty()) c = r;
        }
        c = normalize_disc_path_for_launch(c);
        // Existence is tested before validation so that a configured disc that has gone missing
        // passes quietly on to disc.cfg; validating it would raise a notice first.
        if (exists_any(c) && validate_disc_for_launch(c, fallback)) return c;
    }
    fs::path r = read_cached_path(argv0, "disc.cfg");
    if (!r.empty()) {
        r = resolve_persisted_disc_path(r, exe_dir_from_argv(argv0));
        if (!r.empty() && exists_any(r) && validate_disc_for_launch(r, fallback)) return r;
    }
    const std::string title =
        "Select " + bios_choice_picker_game_name() + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    // An unreadable pick shows its notice and the dialog opens again; the loop ends with a
    // readable image, or with an empty path when no file is chosen.
    for (;;) {
        fs::path chosen;
        if (!pick_runtime_file(title,
                               {{"PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)",
                                 "*.cue;*.bin;*.img;*.iso;*.car;*.chd"},
                                {"All Files (*.*)", "*.*"}},
                               chosen, "--disc"))
            return {};
        const fs::path p = KarvoV4::resolve_disc_path(chosen).mount_path;
        if (validate_disc_for_launch(p, fallback)) {
            // Only a picked disc is stored, so a --disc argument does not change what later runs
            // read from disc.cfg.
            write_cached_path(argv0, "disc.cfg", p);
            return p;
        }
    }
}

void arm_text_image_guard(const std::string& local_exe, uint32_t load_address, const std::string& disc) {
    // The local file goes first. Its name is also passed to the disc lookup, which searches for
    // the same file before turning to the boot executable.
    if (arm_from_local(local_exe, load_address)) return;
    if (arm_from_disc(local_exe, load_address, disc)) return;
    std::printf(
        "karvo: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native "
        "text "
        "dispatch will be conservative\n");
    std::fflush(stdout);
}
