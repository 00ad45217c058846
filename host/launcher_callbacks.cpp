// Launcher callbacks: the launcher knows nothing of BIOS images, disc
// identity or memory-card formats and asks the host through these C
// functions. None throws into the launcher; each answer is a record or a
// sentence in the caller's buffer.
// The dump conversion runs only a script in the program's own folder, with
// an absolute python3, an argv array and a time limit.
#include "host/launcher_callbacks.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <system_error>
#include <vector>

#include "config/config_loader.h"
#include "host/bios_choice.h"
#include "host/disc_choice.h"
#include "host/runtime_paths.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "runtime/core/crc32.h"
#include "runtime/devices/memcard.h"
#include "runtime/exec/psx_bios_module.h"

namespace fs = std::filesystem;

// Answers the launcher's questions about a BIOS image, a disc, a raw dump and a memory card, using
// context variables that must be filled before the first call. A BIOS check runs from
// ae_bios_verify into bios_full_check, and ae_bios_prepare resolves the path the same way to
// acquire the module that check may have found wanting. ae_disc_verify also leaves the fingerprint
// and the netplay result in the session variables. For the verify calls the returned int only says
// that the record was filled; acceptance is in the record, so a refused BIOS still returns 1.
const char* g_lnch_argv0 = nullptr;
bool g_lnch_can_regen = false;
bool g_lnch_netplay_available = false;
bool g_lnch_has_crc = false;
uint32_t g_lnch_expected_crc = 0;
std::string g_lnch_expected_serial;
std::string g_lnch_expected_region;
std::string g_session_disc_fp;
bool g_session_netplay_disc_ok = false;

extern "C" {
// The netplay lobby's disc identity; an empty stub in this program. Weak so
// that the netplay facade's own definition takes over when it lands.
__attribute__((weak)) void psx_lobby_set_disc_fp(const char*) {}
}

namespace {

// These defaults hold until launcher_set_prepare_disc_names replaces them. The folder is joined to
// the executable's folder, and the two file names are looked for inside it after the script ends.
std::string s_prep_out_dir = "prepared_disc";
std::string s_prep_cue = "disc.cue";
std::string s_prep_bin = "disc.bin";

// A different checksum does not refuse an image by itself: it sets mismatch, and the backend and
// module lookups decide whether the image can run.
constexpr uint32_t kExpectedCrc = 0x37157331u;

// N is deduced from the record's own array, so text that is too long is cut at N - 1 characters
// and still terminated. Passing the text through "%s" keeps a percent sign in a path from being
// read as a format.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

// Takes the caller's pointer and size as they come: a null buffer or a size of 0 means the caller
// wants no text, and nothing is written.
void put_buf(char* buf, size_t size, const std::string& text) {
    if (buf && size) std::snprintf(buf, size, "%s", text.c_str());
}

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && !ec;
}

// Works from cheap to costly: open, exact size, full read, CRC, then whether this build can run
// the image. Each early return leaves ok at the 0 set by ae_bios_verify, so the caller must have
// cleared the record first.
void bios_full_check(const char* text, VantoLauncherCBiosVerify* v, bool modules) {
    const std::string L = psx_expected_bios_label();
    char msg[160];
    fs::path f = resolve_bios_path(text, g_lnch_argv0);
    // When nothing is resolved the typed text itself is tried, so the open below fails with a
    // reason the user can read.
    if (f.empty()) f = fs::path(text);
    // Only a regular file, opened without blocking: a FIFO would hold the launcher.
    platform::RegularFile in;
    platform::ReadFailure why = platform::ReadFailure::kNone;
    if (!in.open(f, nullptr, &why)) {
        put(v->message, why == platform::ReadFailure::kNotRegular ? "The BIOS path is not a regular file."
                        : why == platform::ReadFailure::kOpen     ? "The BIOS file cannot be opened."
                                                                  : "BIOS file not found.");
        return;
    }
    const long long size = static_cast<long long>(in.size());
    // The size must match exactly before the read, because the buffer and the CRC both cover
    // kBiosImageBytes and nothing else.
    if (size != static_cast<long long>(kBiosImageBytes)) {
        std::snprintf(msg, sizeof msg, "BIOS must be exactly %lld bytes (got %lld). Use %s.",
                      static_cast<long long>(kBiosImageBytes), size, L.c_str());
        put(v->message, msg);
        return;
    }
    std::vector<char> buf(static_cast<size_t>(kBiosImageBytes));
    if (in.read_at(0, buf.data(), buf.size()) != int64_t(buf.size())) {
        put(v->message, "Failed to read BIOS file.");
        return;
    }
    const uint32_t crc = crc32_compute(buf.data(), buf.size());
    if (crc == kExpectedCrc) {
        std::snprintf(msg, sizeof msg, "%s (CRC OK).", L.c_str());
    } else {
        // The message written here stands only if a backend accepts the image below; otherwise one
        // of the later branches replaces it.
        v->mismatch = 1;
        std::snprintf(msg, sizeof msg, "CRC32 %08X (this build expects %s, CRC32 %08X).", crc, "SCPH-1001",
                      kExpectedCrc);
    }
    put(v->message, msg);
    // Called for its side effect: it seeds the registry whose count the next line reads.
    psx_bios_bundled();
    // An empty registry gives nothing to compare with, so an image of the right size is accepted
    // even when its CRC differs, with mismatch still set to tell the user.
    if (psx_bios_registry_count == 0 || bios_backend_for_file(f, nullptr, nullptr)) {
        v->ok = 1;
        return;
    }
    v->ok = 0;
    const char* known = modules ? psx_bios_module_known_id(crc, uint32_t(kBiosImageBytes)) : nullptr;
    if (known) {
        // The image is not the expected one but is a known one, so the mismatch is withdrawn. It
        // is then either cached and ready, or ok stays 0 and needs_prepare asks for the one-time
        // step.
        v->mismatch = 0;
        const std::string exe = exe_dir_from_argv(g_lnch_argv0).string();
        if (psx_bios_module_is_cached(f.string().c_str(), exe.c_str())) {
            v->ok = 1;
            v->needs_prepare = 0;
            std::snprintf(msg, sizeof msg, "%s (CRC OK, ready).", known);
        } else {
            v->needs_prepare = 1;
            std::snprintf(
                msg, sizeof msg,
                "%s (CRC OK). Prepare it once for this build (about a minute); then it is ready every "
                "launch.",
                known);
        }
        put(v->message, msg);
    } else if (g_lnch_can_regen) {
        v->needs_prepare = 1;
        put(v->message,
            "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use "
            "OpenBIOS).");
    } else {
        v->needs_prepare = 0;
        put(v->message,
            "This BIOS is not compiled into this build and cannot be added to it. Use one this build "
            "accepts, or clear "
            "the field for OpenBIOS.");
    }
}

}  // namespace

bool launcher_prepare_disc_available(const char* argv0) {
    return is_regular(exe_dir_from_argv(argv0) / "tools" / "prepare_disc.py");
}

void launcher_set_prepare_disc_names(const std::string& out_dir, const std::string& cue,
                                     const std::string& bin) {
    s_prep_out_dir = out_dir;
    s_prep_cue = cue;
    s_prep_bin = bin;
}

extern "C" {

// An empty path is a question of its own: can this build play without a chosen image? It is ok
// with a bundled OpenBIOS, or with an empty registry that a rebuild will fill, provided OpenBIOS
// is allowed at all.
int32_t ae_bios_verify(const char* text, VantoLauncherCBiosVerify* v) {
    if (!v) return 0;
    std::memset(v, 0, sizeof *v);
    const std::string L = psx_expected_bios_label();
    char msg[160];
    if (!text || !*text) {
        psx_bios_bundled();
        if (!bios_choice_openbios_allowed()) {
            std::snprintf(msg, sizeof msg, "PlayStation BIOS required (%s).", L.c_str());
        } else if (psx_bios_bundled()) {
            v->ok = 1;
            std::snprintf(msg, sizeof msg, "%s", "Using bundled OpenBIOS.");
        } else if (psx_bios_registry_count == 0) {
            v->ok = 1;
            std::snprintf(msg, sizeof msg,
                          "OpenBIOS will be emitted on Generate & rebuild (optional: pick %s). Play uses "
                          "build-release/ "
                          "after rebuild.",
                          L.c_str());
        } else {
            std::snprintf(msg, sizeof msg, "PlayStation BIOS required (%s).", L.c_str());
        }
        put(v->message, msg);
        return 1;
    }
    const std::string exe = exe_dir_from_argv(g_lnch_argv0).string();
    const bool modules = psx_bios_module_supported(exe.c_str()) != 0;
    psx_bios_bundled();
    // Refused before the file is opened, since no image could pass: there is no rebuild, no module
    // support and no selectable backend, while the registry does have entries.
    if (!g_lnch_can_regen && !modules && psx_bios_registry_count != 0 && !psx_bios_has_selectable()) {
        v->ok = 0;
        v->needs_prepare = 0;
        put(v->message,
            "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS "
            "field to play.");
        return 1;
    }
    // Path and string handling can throw, and the caller is C code. The failure becomes the
    // record's message and the function still returns 1.
    try {
        bios_full_check(text, v, modules);
    } catch (const std::exception& e) {
        std::snprintf(msg, sizeof msg, "BIOS check failed: %s", e.what());
        put(v->message, msg);
    } catch (...) {
        put(v->message, "BIOS check failed.");
    }
    return 1;
}

// Turns the module's progress call back into the launcher's. The relay may carry a null function,
// in which case the progress is dropped.
void ae_bios_prepare_progress(void* relay, float fraction, const char* phase) {
    auto* r = static_cast<AeBiosPrepareRelay*>(relay);
    if (r && r->fn) r->fn(r->user, fraction, phase);
}

int32_t ae_bios_prepare(const char* text, char* error, size_t error_size, ae_progress_fn progress,
                        void* user) {
    if (error && error_size) error[0] = '\0';
    if (!text || !*text) {
        put_buf(error, error_size, "No BIOS selected.");
        return 0;
    }
    const std::string exe = exe_dir_from_argv(g_lnch_argv0).string();
    fs::path f = resolve_bios_path(text, g_lnch_argv0);
    if (f.empty()) f = fs::path(text);
    // The relay lives on this stack frame, so the callback must be taken down again before the
    // function returns; otherwise a later module build would call through a dead pointer.
    AeBiosPrepareRelay relay{progress, user};
    psx_bios_module_set_progress(ae_bios_prepare_progress, &relay);
    char why[256] = {};
    const PsxBiosBackend* b = psx_bios_module_acquire(f.string().c_str(), exe.c_str(), 1, why, sizeof why);
    psx_bios_module_set_progress(nullptr, nullptr);
    if (b) {
        if (progress) progress(user, 1.0f, "BIOS ready.");
        return 1;
    }
    // The reason buffer starts zeroed, so a failure without a reason gives the launcher an empty
    // string rather than stray bytes.
    put_buf(error, error_size, why);
    return 0;
}

namespace {

// A serial outside the known prefixes tells no region; the title's own word
// does, when the disc is the title's: the game.toml beside the disc naming
// its serial, else the title the launcher opened with.
std::string title_region_of(const fs::path& disc, const KarvoV4::DiscIdentity& id) {
    std::error_code ec;
    const fs::path beside = fs::absolute(disc, ec).parent_path() / "game.toml";
    KarvoV4::GameConfig c;
    if (!id.boot_serial.empty() && fs::is_regular_file(beside, ec) &&
        KarvoV4::load_game_config(beside, c, nullptr) && !c.region.empty() && c.id == id.boot_serial)
        return c.region;
    // The expected region is lent only to a disc whose serial was expected and matched. A foreign
    // disc gets an empty region instead of this title's.
    return id.serial_expected && id.serial_match ? g_lnch_expected_region : std::string();
}

}  // namespace

// Verdict 3 means the disc is unreadable, has no ISO header or carries the wrong serial; 2 means a
// wrong CRC or a netplay refusal; 1 means accepted. The tests run in that order, so a disc with
// both a wrong serial and a wrong CRC gets 3.
int32_t ae_disc_verify(const char* text, VantoLauncherCDiscVerify* v) {
    if (!text || !*text || !v) return 0;
    std::memset(v, 0, sizeof *v);
    try {
        const fs::path disc(text);
        const std::string e = expected_serial_for_disc(disc, g_lnch_expected_serial);
        const KarvoV4::NetplayDiscExpect x = netplay_expect_for_disc(disc);
        const KarvoV4::DiscIdentity id =
            KarvoV4::identify_disc(disc, e, g_lnch_expected_crc, g_lnch_has_crc, g_lnch_has_crc,
                                   g_lnch_netplay_available ? &x : nullptr);
        // When the disc yields no serial the expected one is shown in its place, so a filled
        // serial field does not prove that the disc was identified.
        put(v->serial, id.boot_serial.empty() ? e : id.boot_serial);
        put(v->region, id.region.empty() ? title_region_of(disc, id) : id.region);
        v->identified = id.iso_header ? 1 : 0;
        if (g_lnch_netplay_available) {
            v->track_count = id.track_count;
            v->netplay_ok = id.netplay_ok ? 1 : 0;
            put(v->fingerprint, id.toc_fingerprint);
            put(v->note, id.netplay_error);
            g_session_disc_fp = id.toc_fingerprint;
            // Both parts are needed: a disc that passes but has no fingerprint could not be
            // compared with the other player's.
            g_session_netplay_disc_ok = id.netplay_ok && !id.toc_fingerprint.empty();
            psx_lobby_set_disc_fp(id.toc_fingerprint.c_str());
        } else {
            // With netplay off the record reports no netplay objection, while the session
            // variables are reset so that nothing from an earlier disc remains.
            v->netplay_ok = 1;
            g_session_netplay_disc_ok = false;
            g_session_disc_fp.clear();
        }
        if (!id.readable || !id.iso_header || (id.serial_expected && !id.serial_match)) {
            v->verdict = 3;
        } else if (id.crc_expected && id.crc_computed && !id.crc_match) {
            v->verdict = 2;
        } else if (g_lnch_netplay_available) {
            v->verdict = id.netplay_ok ? 1 : 2;
        } else {
            v->verdict = 1;
        }
    } catch (...) {
        v->verdict = 3;  // a file-system failure is a disc the host cannot accept
    }
    return 1;
}

// Returns 1 only when the script exited with 0 and an output file exists. Each failure past the
// argument check leaves out empty and a sentence in error, if the caller gave a buffer.
int32_t ae_prepare_disc(const char* source, char* out, size_t out_size, char* error, size_t error_size) {
    if (!source || !*source || !out || out_size == 0) return 0;
    out[0] = '\0';
    if (error && error_size) error[0] = '\0';
    if (!is_regular(fs::path(source))) {
        put_buf(error, error_size, "Source dump not found.");
        return 0;
    }
    // Only the program's own folder: a script found in a parent folder could
    // belong to anybody.
    const fs::path root = exe_dir_from_argv(g_lnch_argv0);
    const fs::path script = root / "tools" / "prepare_disc.py";
    if (!launcher_prepare_disc_available(g_lnch_argv0)) {
        put_buf(error, error_size, "tools/prepare_disc.py not found near the executable.");
        return 0;
    }
    const fs::path dir = root / s_prep_out_dir;
    std::error_code ec;
    // The error code is not examined here; a folder that could not be made shows up later as a
    // failed script or a missing output file.
    fs::create_directories(dir, ec);
    fs::path python;
    std::string why;
    if (!platform::find_program("python3", python, &why)) {
        put_buf(error, error_size, why.empty() ? "python3 was not found on the search path." : why);
        return 0;
    }
    platform::SpawnOptions opt;
    // The source path is one argv element, so spaces and quotes in it need no escaping.
    opt.argv = {python.string(), script.string(), source, "--out-dir", dir.string()};
    opt.stdout_mode = platform::StdioMode::Inherit;
    opt.stderr_mode = platform::StdioMode::Inherit;
    platform::ExitStatus st;
    // A false result is a process that could not be run. A timeout and a bad exit code come back
    // through st and are told apart below.
    if (!platform::run_process(opt, kPrepareDiscTimeoutMs, st, nullptr, &why)) {
        put_buf(error, error_size, why.empty() ? "prepare_disc.py could not be started." : why);
        return 0;
    }
    if (st.timed_out) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "prepare_disc.py did not finish within %lld minutes and was stopped.",
                      static_cast<long long>(kPrepareDiscTimeoutMs / 60000));
        put_buf(error, error_size, msg);
        return 0;
    }
    if (!st.exited || st.exit_code != 0) {
        char msg[160];
        std::snprintf(msg, sizeof msg,
                      "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.",
                      st.exited ? st.exit_code : -1);
        put_buf(error, error_size, msg);
        return 0;
    }
    // The cue sheet is preferred because it describes the tracks; the track file is taken only
    // when no cue sheet exists.
    fs::path result = dir / s_prep_cue;
    if (!fs::exists(result, ec)) result = dir / s_prep_bin;
    if (!fs::exists(result, ec)) {
        put_buf(error, error_size, "prepare_disc finished but no .cue/.bin was written.");
        return 0;
    }
    put_buf(out, out_size, normalize_disc_path_for_launch(result).string());
    return 1;
}

int32_t ae_memcard_inspect(const char* text, VantoLauncherCMemcard* m) {
    if (!text || !*text || !m) return 0;
    MemcardSummary s;
    // A nonzero result means there is no summary at all, and the record is then left untouched.
    if (memcard_summary_path(text, &s) != 0) return 0;
    // A missing, short or headerless file is still an answer: an unformatted card.
    m->valid = s.valid;
    m->used_blocks = s.used_blocks;
    static_assert(sizeof m->used == sizeof s.used, "one flag per save block");
    std::memcpy(m->used, s.used, sizeof m->used);
    return 1;
}

}  // extern "C"
