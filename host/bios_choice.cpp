// BIOS choice: the configured path is matched loosely (by model token, near
// the executable and above it); a file is accepted only when a registered
// backend's image has its exact size and CRC-32, or a BIOS module can be
// built for one of the known retail images.
//
// Design notes: the module state (s_bios_exe_dir, s_openbios_allowed,
// s_bundled_bios_rel, s_picker_game_name) is written by start-up and by
// resolve_bios_for_runtime only; a file is read once, in chunks, and files
// above kBiosCheckMaxBytes not at all.
#include "host/bios_choice.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "host/host_notice.h"
#include "host/runtime_paths.h"
#include "platform/fs.h"
#include "runtime/core/crc32.h"
#include "runtime/exec/psx_bios_module.h"

namespace fs = std::filesystem;

namespace {

// Settles which BIOS file a run uses and activates the backend that belongs to it.
// resolve_bios_for_runtime drives the whole: it takes the chosen or remembered path, has
// validate_bios_for_launch match the file by size and CRC-32 and activate its backend, then falls
// back to the bundled image or asks the user with a file picker. The path helpers only propose
// files; acceptance rests on the bytes. The executable's folder kept here must be set before BIOS
// modules count as supported, so resolve_bios_for_runtime stores it before its first such
// question.
std::string s_bios_exe_dir;
// When false, the bundled image is no fallback: a refused file ends the choice with an empty path,
// and having no file at all leads to the picker.
bool s_openbios_allowed = true;
std::string s_bundled_bios_rel = kDefaultBundledBiosRel;
std::string s_picker_game_name = "Karvo";

std::string upper(std::string s) {
    // The cast matters: toupper is undefined for negative values, which a plain char can hold for
    // bytes above 127 in a file name.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// True for directories as well, so callers that need a file test further. An error counts as
// absent instead of throwing.
bool exists_any(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && !ec;
}
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && !ec;
}
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec) && !ec;
}

// A file of `folder` whose name equals `name` with ASCII case folded.
fs::path find_name_ci(const fs::path& folder, const std::string& name) {
    if (!is_dir(folder)) return {};
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // increment(ec) is used instead of ++ so that a listing error ends the loop rather than
    // throwing.
    for (; !ec && it != end; it.increment(ec))
        if (lower(it->path().filename().string()) == lower(name) && is_regular(it->path())) return it->path();
    return {};
}

// Answers false until the executable's folder is known; known images that need a module are then
// neither listed nor accepted.
bool module_supported() {
    return !s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str()) != 0;
}

// An empty registry marks a setup host, which has no backend to match a file against. The seeding
// call must come before the count is read.
bool registry_empty() {
    psx_bios_bundled();  // seeds the registry
    return psx_bios_registry_count == 0;
}

// Reads the file and takes the CRC of its bytes, so a refusal can name what
// the file really is; nothing above kBiosCheckMaxBytes is read.
bool crc_of_bios_file(const fs::path& f, uint32_t& crc, uint64_t& size, bool& opened,
                      std::string* why = nullptr) {
    opened = false;
    // Only a regular file, opened without blocking: a FIFO would hold the start.
    platform::RegularFile in;
    if (!in.open(f, why)) return false;
    // From here a false result means a bad size or a failed read, not an unopenable file. Callers
    // use the flag to tell these apart.
    opened = true;
    size = in.size();
    // The size has already been handed out, so a caller can still report how large a refused file
    // is.
    if (size < 1 || size > kBiosCheckMaxBytes) return false;
    // The buffer is at most 1 MiB: a 512 KiB image is read in one piece, a 64 MiB file in 64.
    std::vector<char> buf(std::min<uint64_t>(size, uint64_t(1) << 20));
    uint32_t reg = 0xFFFFFFFFu;
    for (uint64_t at = 0; at < size;) {
        const size_t want = size_t(std::min<uint64_t>(size - at, buf.size()));
        // A short read fails the whole call, so the CRC of a partial file never reaches a caller.
        if (in.read_at(at, buf.data(), want) != int64_t(want)) return false;
        reg = crc32_update(reg, buf.data(), want);
        at += want;
    }
    // The register starts as all ones and is inverted once at the end, as CRC-32 requires;
    // inverting per chunk would give a wrong sum for files over 1 MiB.
    crc = ~reg;
    return true;
}

}  // namespace

void bios_choice_set_openbios_allowed(bool allowed) {
    s_openbios_allowed = allowed;
}
bool bios_choice_openbios_allowed() {
    return s_openbios_allowed;
}
void bios_choice_set_picker_game_name(const std::string& name) {
    s_picker_game_name = name;
}
const std::string& bios_choice_picker_game_name() {
    return s_picker_game_name;
}
void bios_choice_set_bundled_rel(const std::string& rel) {
    s_bundled_bios_rel = rel;
}
const std::string& bios_choice_exe_dir() {
    return s_bios_exe_dir;
}
// Repeats the initialisers at the top of the file by hand; a changed default or a new module
// variable has to be carried over here.
void bios_choice_reset_for_tests() {
    s_bios_exe_dir.clear();
    s_openbios_allowed = true;
    s_bundled_bios_rel = kDefaultBundledBiosRel;
    s_picker_game_name = "Karvo";
}

namespace KarvoV4 {

std::string bios_model_token(const fs::path& path) {
    std::string stem = path.stem().string();
    // Only the last hyphen counts, so "SCPH-5501.BIN" gives "5501" and does not match
    // "scph5501.bin", whose token is "SCPH5501". A stem ending in a hyphen gives an empty token,
    // which bios_image_search refuses.
    const size_t dash = stem.rfind('-');
    if (dash != std::string::npos) stem = stem.substr(dash + 1);
    return upper(stem);
}

fs::path bios_image_search(const std::string& token, const fs::path& folder) {
    if (folder.empty() || token.empty() || !is_dir(folder)) return {};
    std::vector<fs::path> candidates;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        const std::string ext = lower(p.extension().string());
        if ((ext == ".bin" || ext == ".rom") && is_regular(p)) candidates.push_back(p);
    }
    // Listing order differs between file systems; sorting keeps the choice repeatable.
    std::sort(candidates.begin(), candidates.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    for (const fs::path& p : candidates)
        if (bios_model_token(p) == token) return p;
    return {};
}

// Returns its argument unchanged when nothing better is found, and callers detect a loose match by
// comparing the two. With "roms/scph5501.bin" absent, "roms/bios-scph5501.rom" is found because
// both tokens are SCPH5501.
fs::path resolve_bios_rom(const fs::path& c) {
    if (c.empty()) return c;
    if (exists_any(c) && !is_dir(c)) return c;
    const std::string token = bios_model_token(c);
    const fs::path parent = c.parent_path();
    if (fs::path hit = bios_image_search(token, parent); !hit.empty()) return hit;
    // For a bare file name the parent is empty, so the search above finds nothing and this one
    // looks in "bios" under the working directory.
    if (fs::path hit = bios_image_search(token, parent / "bios"); !hit.empty()) return hit;
    return c;
}

}  // namespace KarvoV4

// Tries the nearest reading of the path first: as given, then loosely matched, then exactly and
// loosely from the executable's folder upwards, and last under a karvo-v4 folder. The result may
// not exist, since the text itself comes back when all of that fails, so callers check again.
fs::path resolve_bios_path(const char* text, const char* argv0) {
    if (!text || !*text) return {};
    const fs::path p(text);
    std::error_code ec;
    if (exists_any(p)) {
        if (KarvoV4::host_path_is_absolute(p)) return p;
        fs::path a = fs::absolute(p, ec);
        return ec ? p : a;
    }
    const fs::path r = KarvoV4::resolve_bios_rom(p);
    if (r != p) {
        fs::path a = KarvoV4::host_absolute(r, ec);
        return ec || a.empty() ? r : a;
    }
    // Joining an absolute path to a folder yields the absolute path itself, so the climb from the
    // executable could add nothing.
    if (KarvoV4::host_path_is_absolute(p)) return p;
    const fs::path exe = exe_dir_from_argv(argv0);
    if (fs::path d = find_upward(exe, p); !d.empty()) return d / p;
    // The climb needs an absolute start: the parent of a relative folder such as "build" is empty,
    // which would end it after one step.
    fs::path e = KarvoV4::host_absolute(exe, ec);
    if (ec || e.empty()) e = exe;
    while (!e.empty()) {
        const fs::path cand = e / p;
        const fs::path hit = KarvoV4::resolve_bios_rom(cand);
        // An unchanged path is no loose match; the exact name was already looked for by
        // find_upward.
        if (hit != cand && exists_any(hit)) return hit;
        const fs::path parent = e.parent_path();
        // The root is its own parent, so without this test the loop would not end.
        if (parent.empty() || parent == e) break;
        e = parent;
    }
    if (fs::path d = find_upward(exe, fs::path("karvo-v4") / p); !d.empty()) return d / "karvo-v4" / p;
    return p;
}

const PsxBiosBackend* bios_backend_for_file(const fs::path& file, uint32_t* crc_out, uint64_t* size_out) {
    uint32_t crc = 0;
    uint64_t size = 0;
    bool opened = false;
    const bool read = crc_of_bios_file(file, crc, size, opened);
    if (!opened) return nullptr;
    // Set before the read result is judged, so a file too large to read still reports its size
    // while crc_out stays untouched. Callers therefore start both values at zero.
    if (size_out) *size_out = size;
    if (!read) return nullptr;
    if (crc_out) *crc_out = crc;
    psx_bios_bundled();  // seeds the registry
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        // Size and CRC must both agree; the file's name plays no part.
        if (b && b->image && b->image->size == size && b->image->crc32 == crc) return b;
    }
    return nullptr;
}

std::string bios_accepted_images() {
    std::string text;
    auto add = [&](const std::string& item) {
        if (!text.empty()) text += ", ";
        text += item;
    };
    psx_bios_bundled();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        // The built-in image is left out, as the list tells users which dumps of their own they
        // can select.
        if (!b || !b->image || b->image->builtin) continue;
        add(std::string(b->image->image_id ? b->image->image_id : "") + " (" +
            std::to_string(b->image->size / 1024) + " KB)");
    }
    if (module_supported()) {
        for (const auto& row : psx_known_bios_images) {
            // A known image can also have a linked backend; its label is then already in the text
            // and is not listed twice.
            if (text.find(row.label) != std::string::npos) continue;
            add(std::string(row.label) + " (" + std::to_string(row.size / 1024) + " KB, built on first use)");
        }
    }
    return text.empty() ? "(this build ships its own BIOS)" : text;
}

// Returns true only once a backend has been activated, so a caller needs no further step. It tries
// a registered backend first, then a module built from the file, and otherwise explains the
// refusal in a notice.
bool validate_bios_for_launch(const fs::path& file) {
    uint32_t crc = 0;
    uint64_t size = 0;
    {
        bool opened = false;
        std::string why;
        // Only a file that cannot be opened stops here. One that opens but is too large or fails
        // to read goes on to the mismatch notice.
        if (!crc_of_bios_file(file, crc, size, opened, &why) && !opened) {
            host_notice("BIOS Not Readable", "The BIOS image cannot be used: " + why + ".",
                        NoticeKind::Warning);
            return false;
        }
    }
    if (const PsxBiosBackend* b = bios_backend_for_file(file, &crc, &size)) return psx_bios_activate(b) != 0;
    const char* label = module_supported() ? psx_bios_module_known_id(crc, uint32_t(size)) : nullptr;
    // The full 64-bit size is compared because the cast above keeps only the low 32 bits: 4 GiB
    // plus 512 KiB would pass as 524288.
    if (label && size == kBiosImageBytes) {
        // The notice comes before the acquire call, which may compile for a while, and is skipped
        // when a cached module makes the wait unlikely.
        if (!psx_bios_module_is_cached(file.string().c_str(), s_bios_exe_dir.c_str()))
            host_notice("Preparing your BIOS",
                        std::string(label) +
                            " is not part of this build, so it will be compiled from your own image now. "
                            "This happens "
                            "once and can take a minute; the game starts when it finishes.",
                        NoticeKind::Information);
        // Zeroed so the notice below has a terminated string even if no reason is written.
        char why[256] = {};
        const PsxBiosBackend* b =
            psx_bios_module_acquire(file.string().c_str(), s_bios_exe_dir.c_str(), 1, why, sizeof why);
        if (b) return psx_bios_activate(b) != 0;
        host_notice("BIOS Not Prepared",
                    std::string("Could not build a backend for this BIOS: ") + why +
                        "\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled "
                        "OpenBIOS.",
                    NoticeKind::Warning);
        return false;
    }
    char text[512];
    char what[64];
    // No CRC was taken of such a file, so the text gives only its size instead of a meaningless
    // zero.
    if (size > kBiosCheckMaxBytes)
        std::snprintf(what, sizeof what, "%llu bytes, too large to be a BIOS image",
                      static_cast<unsigned long long>(size));
    else
        std::snprintf(what, sizeof what, "%llu bytes, CRC32 %08X", static_cast<unsigned long long>(size), crc);
    std::snprintf(text, sizeof text,
                  "That BIOS (%s) is not an image this build was compiled from.\n\nThis build accepts: "
                  "%s\n\nThe compiled-in code would execute against mismatched data and crash.",
                  what, bios_accepted_images().c_str());
    host_notice("BIOS Mismatch", text, NoticeKind::Warning);
    return false;
}

const char* psx_expected_bios_label() {
    // Thirteen bytes hold an eight-character model, ".BIN" and the terminator (8 + 4 + 1). The
    // buffer is static and filled on the first call, so the returned pointer stays valid.
    static char label[13];
    if (!label[0]) std::snprintf(label, sizeof label, "%s.BIN", psx_known_bios_images[0].model);
    return label;
}

// Climbs from the executable's folder to the root and returns the first accepted file. Every
// subfolder and name is tried at one level before its parent, so a copy near the executable wins.
// Nothing is activated here.
fs::path discover_retail_bios_near(const char* argv0) {
    const PsxKnownBiosImage& want = psx_known_bios_images[0];
    // Both letter cases are listed because names are compared exactly on a case-sensitive file
    // system.
    const std::string names[] = {std::string(want.model) + ".BIN", lower(want.model) + ".bin",
                                 std::string(want.label) + ".BIN", lower(want.label) + ".bin"};
    static const char* const kSubdirs[] = {"bios", "", "system", "firmware", "karvo/bios", "karvo-v4/bios"};
    const bool setup_host = registry_empty();
    const PsxBiosBackend* builtin = psx_bios_bundled();
    fs::path d = exe_dir_from_argv(argv0);
    while (!d.empty()) {
        for (const char* sub : kSubdirs) {
            for (const auto& n : names) {
                const fs::path f = *sub ? d / sub / n : d / n;
                if (!is_regular(f)) continue;
                bool accept = false;
                uint32_t crc = 0;
                uint64_t size = 0;
                if (!setup_host) {
                    const PsxBiosBackend* b = bios_backend_for_file(f, &crc, &size);
                    if (b) {
                        // The bundled image has a backend too, but it is not a retail BIOS, so
                        // finding it must not end the search.
                        accept = b != builtin;
                    } else {
                        accept =
                            module_supported() && psx_bios_module_known_id(crc, uint32_t(size)) != nullptr;
                    }
                } else {
                    bool opened = false;
                    // A setup host has no backends to match, so the CRC is compared directly with
                    // that of the first known image.
                    accept = crc_of_bios_file(f, crc, size, opened) && crc == want.crc32;
                }
                // A file with the right name but the wrong contents does not end the search.
                if (!accept) continue;
                fs::path canon;
                if (platform::canonical_path(f, canon, nullptr)) return canon;
                std::error_code ec;
                fs::path a = KarvoV4::host_absolute(f, ec);
                return ec || a.empty() ? f : a;
            }
        }
        const fs::path parent = d.parent_path();
        if (parent.empty() || parent == d) break;
        d = parent;
    }
    return {};
}

fs::path resolve_bios_for_runtime(const char* configured, const char* argv0, bool chosen) {
    const PsxBiosBackend* builtin = psx_bios_bundled();
    // Must precede the module_supported call below, which answers false while this folder is
    // empty.
    s_bios_exe_dir = exe_dir_from_argv(argv0).string();
    const bool fallback_ok = builtin && s_openbios_allowed;
    // With no selectable backend and no way to build a module, no user file could be accepted, so
    // the configured and remembered paths are skipped without a notice.
    const bool builtin_only = fallback_ok && !(psx_bios_has_selectable() || module_supported());
    if (registry_empty()) {
        host_notice(
            "Setup host \xE2\x80\x94 finish Generate & rebuild",
            "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
            "rebuild "
            "in the launcher. After that succeeds, open this same shortcut again \xE2\x80\x94 it starts the "
            "game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
            "build-release/<game>.exe directly.",
            NoticeKind::Warning);
        return {};
    }
    fs::path c;
    if (!builtin_only) {
        // A configured path counts only when it was chosen; otherwise the path remembered in
        // bios.cfg is used, and a remembered file that has gone is passed over silently.
        if (chosen && configured && *configured) {
            c = resolve_bios_path(configured, argv0);
        } else {
            const fs::path r = read_cached_path(argv0, "bios.cfg");
            if (!r.empty() && exists_any(r)) c = r;
        }
    }
    if (!c.empty() && exists_any(c)) {
        if (validate_bios_for_launch(c)) return c;
        // The user has already been told why the file was refused, so without a fallback the
        // choice ends here instead of opening the picker.
        if (!fallback_ok) return {};
    }
    if (fallback_ok) {
        fs::path b =
            resolve_bios_path(s_bundled_bios_rel.empty() ? nullptr : s_bundled_bios_rel.c_str(), argv0);
        // On a case-sensitive file system "bios/OpenBIOS.BIN" would be missed by the exact lookup.
        // Only the file name is folded; the folder must match as written.
        if (!s_bundled_bios_rel.empty() && (b.empty() || !exists_any(b))) {
            const fs::path rel(s_bundled_bios_rel);
            const fs::path hit =
                find_name_ci(exe_dir_from_argv(argv0) / rel.parent_path(), rel.filename().string());
            if (!hit.empty()) b = hit;
        }
        // The backend must be the built-in one itself: another accepted image lying under the
        // bundled name does not pass as the bundled BIOS.
        if (!b.empty() && exists_any(b) && bios_backend_for_file(b, nullptr, nullptr) == builtin &&
            psx_bios_activate(builtin))
            return b;
        const char* name = builtin->image && builtin->image->image_id ? builtin->image->image_id : "OpenBIOS";
        host_notice("Bundled BIOS Missing",
                    std::string("This build ships its own BIOS (") + name +
                        "), but the bundled image is missing or does not match.\n\nExpected next to the "
                        "executable:\n" +
                        (s_bundled_bios_rel.empty() ? std::string("(default path)") : s_bundled_bios_rel) +
                        "\n\nReinstall or rebuild.",
                    NoticeKind::Warning);
        return {};
    }
    const std::string A = bios_accepted_images();
    const std::string L = psx_expected_bios_label();
    const std::string& G = s_picker_game_name;
    host_notice(
        G + " \xE2\x80\x94 PlayStation BIOS needed",
        G +
            " requires a PlayStation BIOS.\n\nStep 1 of 2 \xE2\x80\x94 PlayStation BIOS\n\nIn the next "
            "window, "
            "select your PlayStation BIOS dump. This build requires the exact image it was compiled from: " +
            A + ". Usually named " + L +
            " and exactly 512 KB. Dump from your own console or otherwise legally obtain it.\n\n(This is NOT "
            "the game disc \xE2\x80\x94 that is asked for next.)",
        NoticeKind::Information);
    const std::string title = G + " \xE2\x80\x94 Step 1 of 2: select PlayStation BIOS (" + A + ")";
    // A refused file brings its own notice and then the picker again; only cancelling or an
    // accepted file leaves the loop.
    for (;;) {
        fs::path f;
        if (!pick_runtime_file(title, {{"PlayStation BIOS (*.bin)", "*.bin"}, {"All Files (*.*)", "*.*"}}, f,
                               "--bios"))
            return {};
        if (validate_bios_for_launch(f)) {
            // Remembered only after validation, so the next run does not start from a file that
            // was refused here.
            write_cached_path(argv0, "bios.cfg", f);
            return f;
        }
    }
}
