// The launcher window run and the window-less netplay hand-off: the steps
// between the host's call and its result, the window size file and the
// launch status file.
//
// Design notes:
// - The model lives on the heap for one run only; the run returns only after
//   the job thread and the disc-check workers have ended, so no thread
//   outlives the model it writes.
// - The hand-off never creates a model and never opens a window.
#include "launcher/launcher_window_run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "launcher/launcher_cart_settings.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_shell.h"
#include "platform/fs.h"
#include "launcher/launcher_files.h"

namespace {

// ---- stand-in seams ----

int32_t s_quit_sdl = 1;
// Kept beside the seam table because the wish can arrive before a real platform is installed;
// launcher_run_set_seams replays it then. -1 differs from both stored answers, 0 and 1, so a wish
// never given is not passed on.
int32_t s_preserve_sdl = -1;  // the host's last wish; -1 until it says

// Zero lets the run continue; a non-zero answer would end it before the netplay record or the
// window is looked at.
int32_t standin_picker_selftest() {
    return 0;
}
// A null platform makes launcher_window_run return kLauncherRunNoWindow before it creates a model
// or loads any settings.
LauncherPlatform* standin_platform_open(const char*, int32_t, int32_t) {
    return nullptr;
}
void standin_platform_close(LauncherPlatform*) {}
// 0 by 0 lies outside the stored range, so with this slot in place the run leaves the window file
// as it was.
void standin_platform_logical_size(LauncherPlatform*, int32_t* w, int32_t* h) {
    if (w) *w = 0;
    if (h) *h = 0;
}
void standin_platform_set_icon(LauncherPlatform*, const char*) {}
void standin_platform_set_quit_sdl(int32_t quit) {
    s_quit_sdl = quit;
}
void standin_binds_load(LauncherModel*, const char*, const char*) {}
// Reached only when an installed table opens a platform but leaves backend_run null; 2 then takes
// the run down its closed path.
int32_t standin_backend_run(LauncherPlatform*, LauncherModel*, const LauncherTheme*) {
    return 2;
}

// The initialisers are matched to the fields of LauncherRunSeams by position, so a field added or
// moved there needs the same change here.
const LauncherRunSeams kStandins = {
    standin_picker_selftest,   standin_platform_open,
    standin_platform_close,    standin_platform_logical_size,
    standin_platform_set_icon, standin_platform_set_quit_sdl,
    standin_binds_load,        standin_backend_run,
};

LauncherRunSeams s_seams = kStandins;

template <typename Fn>
void fill(Fn& slot, Fn fallback) {
    if (!slot) slot = fallback;
}

// The same bounds as launcher_window_dimension accepts. Keep the two in step, or a size written on
// close would be rejected on the next read and replaced by the default.
bool in_window_range(int32_t v) {
    return v >= 200 && v <= 16384;
}

const char* or_empty(const char* s) {
    return s ? s : "";
}

// Copies text into a caller buffer only when it fits whole.
bool put_whole(char* out, size_t cap, const char* text) {
    // The terminating NUL needs a place too, so a buffer of 10 takes at most 9 characters. On
    // refusal the buffer is left untouched and the caller decides what it holds.
    const size_t n = std::strlen(text);
    if (n >= cap) return false;
    std::memcpy(out, text, n + 1);
    return true;
}

void refuse_media(size_t length, size_t cap) {
    std::fprintf(
        stderr,
        "[launcher] the media path to play has %zu characters and does not fit the host's buffer of %zu; "
        "nothing is played\n",
        length, cap);
}

}  // namespace

const LauncherRunSeams& launcher_run_default_seams() {
    return kStandins;
}

void launcher_run_set_seams(const LauncherRunSeams* seams) {
    // The table is copied, so the caller's may go away afterwards. The slots are filled before the
    // preserve wish is sent below, since that call goes through one of them.
    s_seams = seams ? *seams : kStandins;
    fill(s_seams.picker_selftest, kStandins.picker_selftest);
    fill(s_seams.platform_open, kStandins.platform_open);
    fill(s_seams.platform_close, kStandins.platform_close);
    fill(s_seams.platform_logical_size, kStandins.platform_logical_size);
    fill(s_seams.platform_set_icon, kStandins.platform_set_icon);
    fill(s_seams.platform_set_quit_sdl, kStandins.platform_set_quit_sdl);
    fill(s_seams.binds_load, kStandins.binds_load);
    fill(s_seams.backend_run, kStandins.backend_run);
    // A platform wired after the host's call still learns whether to keep SDL.
    if (s_preserve_sdl >= 0) s_seams.platform_set_quit_sdl(s_preserve_sdl ? 0 : 1);
}

// Remembers the wish as 0 or 1 and sends the opposite to the current platform: preserve 1 becomes
// quit 0. The stored value is what a platform installed later receives.
void launcher_run_set_preserve_sdl(int32_t preserve) {
    s_preserve_sdl = preserve ? 1 : 0;
    s_seams.platform_set_quit_sdl(preserve ? 0 : 1);
}

// ---------------------------------------------------------- window file ----

int32_t launcher_window_dimension(const char* text) {
    if (!text) return 0;
    // strtol reports overflow through errno and does not clear it on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // end equal to text means that no digit was read, as for an empty value; a number too large
    // for long sets errno.
    if (end == text || errno != 0) return 0;
    // What follows the number may only be blanks or line ends: "1100\r\n" gives 1100, while
    // "1100px" gives 0.
    for (const char* p = end; *p; ++p) {
        if (*p != '\t' && *p != '\n' && *p != '\r' && *p != ' ') return 0;
    }
    return v >= 200 && v <= 16384 ? static_cast<int32_t>(v) : 0;
}

bool launcher_window_file_path(const char* config_path, char* out, size_t cap) {
    // Emptied before any check, so after a failure the caller can test the first character instead
    // of keeping the result.
    if (out && cap) out[0] = '\0';
    if (!config_path || !*config_path || !out || !cap) return false;
    const char* slash = std::strrchr(config_path, '/');
    const char* back = std::strrchr(config_path, '\\');
    // The later of the two separators ends the folder, so paths with mixed slashes work. With
    // neither present both pointers are null and the folder length is 0.
    const char* sep = slash > back ? slash : back;
    const size_t folder = sep ? static_cast<size_t>(sep - config_path) + 1 : 0;
    static const char kName[] = "launcher-window.ini";
    // For "cfg/game.ini" the folder is 4 characters and the name 20 with its NUL, so 24 are
    // needed. Checking the total first keeps both copies below within the buffer.
    const size_t need = folder + sizeof kName;  // with the terminating NUL
    if (need > cap || need > 1024) return false;
    std::memcpy(out, config_path, folder);
    std::memcpy(out + folder, kName, sizeof kName);
    return true;
}

void launcher_window_file_read(const char* path, int32_t* width, int32_t* height) {
    int32_t w = 0, h = 0;
    // An empty or null path and a file that does not open both leave w and h at 0, which leads to
    // the defaults below.
    FILE* f = path && *path ? platform::open_regular_stream(path, uint64_t(1) << 20, nullptr) : nullptr;
    if (f) {
        std::string line;
        while (launcher_ini_read_line(f, &line)) {
            if (line.size() > 255) continue;  // longer lines are ignored whole
            // The counts 14 and 15 are the lengths of the keys including "=". A key must start its
            // line. When one is repeated the last line wins, even if its value is invalid and sets
            // the dimension back to 0.
            if (line.compare(0, 14, "logical_width=") == 0) w = launcher_window_dimension(line.c_str() + 14);
            if (line.compare(0, 15, "logical_height=") == 0) h = launcher_window_dimension(line.c_str() + 15);
        }
        std::fclose(f);
    }
    // The two values stand or fall together: a stored width of 1600 without a valid height gives
    // 1100 by 880, not 1600 by 880.
    if (!w || !h) {
        w = kLauncherWindowDefaultWidth;
        h = kLauncherWindowDefaultHeight;
    }
    if (width) *width = w;
    if (height) *height = h;
}

bool launcher_window_file_write(const char* path, int32_t width, int32_t height) {
    // Out-of-range sizes are refused before the file is touched, so the last good size stays
    // stored.
    if (!path || !*path || !in_window_range(width) || !in_window_range(height)) return false;
    char text[160];
    std::snprintf(text, sizeof text,
                  "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n", width,
                  height);
    // The same size as last time leaves the file alone: a read-only program
    // folder then has nothing to refuse.
    std::string why;
    // True also covers a file that already holds this text. Only a real failure goes on to the log
    // line.
    if (platform::write_file_if_changed(path, std::string_view(text), &why)) return true;
    std::fprintf(stderr, "[launcher] cannot write %s: %s\n", path, why.c_str());
    return false;
}

// ---------------------------------------------------------- status file ----

namespace {

// Length of the valid UTF-8 sequence at p (at most n bytes), 0 when invalid.
size_t utf8_sequence(const unsigned char* p, size_t n) {
    // The lead byte gives the length and the first bits of the code point. C0 and C1 could only
    // start overlong forms of ASCII, and bytes above F4 would pass U+10FFFF, so they fall through
    // to 0.
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
    // from reading past n bytes.
    if (n < len) return 0;
    // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 shifted by six plus 0x29
    // gives U+00E9.
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Rejects overlong forms, such as E0 80 80 for U+0000, and values past U+10FFFF. The
    // surrogates D800 to DFFF, refused next, are not valid in UTF-8 either.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return len;
}

}  // namespace

std::string launcher_status_json(bool ok, const char* reason) {
    if (ok) return "{\"ok\":true}\n";
    std::string out = "{\"ok\":false,\"why\":\"";
    const auto* p = reinterpret_cast<const unsigned char*>(or_empty(reason));
    size_t n = std::strlen(or_empty(reason));
    while (n) {
        const size_t len = utf8_sequence(p, n);
        // Only one byte is skipped, so decoding picks up again at the next valid character. A
        // reason ending in the cut sequence E2 82 therefore gets two replacement characters.
        if (!len) {
            out += "\xEF\xBF\xBD";
            ++p;
            --n;
            continue;
        }
        if (len == 1) {
            const char c = static_cast<char>(*p);
            // Raw control characters are not allowed inside a JSON string. A space keeps the
            // reason on one line without needing escape sequences.
            if (*p < 0x20) {
                out += ' ';
            } else {
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
        } else {
            out.append(reinterpret_cast<const char*>(p), len);
        }
        p += len;
        n -= len;
    }
    out += "\"}\n";
    return out;
}

bool launcher_status_write(const char* record_path, bool ok, const char* reason) {
    if (!record_path || !*record_path) return false;
    const std::string path = std::string(record_path) + ".status";
    // The suffix adds 7 characters, so a record path of up to 1092 gets a status file and one of
    // 1093 does not.
    if (path.size() > 1099) {
        std::fprintf(stderr,
                     "[launcher] the status file path has %zu characters, more than the 1099 it may have; "
                     "no status is written\n",
                     path.size());
        return false;
    }
    return launcher_write_file(path.c_str(), launcher_status_json(ok, reason));
}

// ----------------------------------------------------------------- run ----

int32_t launcher_window_run(const char* title, VantoLauncherCSettings* settings,
                            const VantoLauncherCGameInfo* info, const char* initial_path, char* out_path,
                            size_t out_size) {
    // Relaunch buffer cleared; the picker self-test ends the run.
    vanto_launcher_set_relaunch_exe(nullptr);
    // The self-test comes before the environment check, so a pending launch record is neither read
    // nor removed when it ran.
    if (s_seams.picker_selftest()) return kLauncherRunNoWindow;

    // A netplay launch record is answered without a window.
    const char* record = std::getenv("VANTO_NETPLAY_LAUNCH");
    if (record && *record) {
        const std::string path = record;  // the environment entry goes away
        return launcher_netplay_handoff(path.c_str(), settings, info, initial_path, out_path, out_size);
    }

    // Window size from the window file beside the configuration file.
    launcher_boot_timing_mark("vui:run_window:enter");
    // Stays empty when info is null or the path cannot be built; the save after the screen loop
    // uses that as its sign to write nothing.
    char window_file[1024] = "";
    int32_t width = kLauncherWindowDefaultWidth, height = kLauncherWindowDefaultHeight;
    if (info && launcher_window_file_path(info->config_path, window_file, sizeof window_file)) {
        launcher_window_file_read(window_file, &width, &height);
    }

    // Platform.
    LauncherPlatform* platform = s_seams.platform_open(title ? title : "Launcher", width, height);
    // Nothing has been loaded into the host's settings or written to out_path at this point, so
    // this return leaves both as the caller passed them.
    if (!platform) return kLauncherRunNoWindow;

    // Model and bindings; the snapshot is what the cartridge save compares against.
    std::unique_ptr<LauncherModel> model(new LauncherModel());
    LauncherModel* m = model.get();
    if (info) {
        s_seams.platform_set_icon(platform, info->icon_path);
        // In resume mode the settings are used as the host passed them, without a load replacing
        // them. The load has to come before launcher_model_init, which is given the same settings.
        if (!info->resume_mode) launcher_settings_load(settings, info);
        launcher_model_init(m, settings, info, initial_path);
        m->cartridge_settings_file = launcher_settings_supported(info) ? 1 : 0;
        s_seams.binds_load(m, info->config_path, info->keybinds_path);
    } else {
        launcher_settings_load(settings, nullptr);
        launcher_model_init(m, settings, nullptr, initial_path);
        m->cartridge_settings_file = 0;
        s_seams.binds_load(m, nullptr, nullptr);
    }
    // Taken after the load, the model's set-up and the bindings, so that what those steps put into
    // the settings does not count as a change made on the screens.
    const VantoLauncherCSettings snapshot = m->settings;
    launcher_boot_timing_mark("vui:model+binds_ready");

    // Theme and screen loop.
    const LauncherTheme& theme = launcher_theme_for_system(info ? info->system_id : nullptr);
    const int32_t result = s_seams.backend_run(platform, m, &theme);

    // Window size kept for next time, then the platform closes.
    if (window_file[0]) {
        // The size has to be asked for while the platform is still open. One outside the stored
        // range is dropped and the previous file stays.
        int32_t w = 0, h = 0;
        s_seams.platform_logical_size(platform, &w, &h);
        if (in_window_range(w) && in_window_range(h)) launcher_window_file_write(window_file, w, h);
    }
    s_seams.platform_close(platform);
    launcher_boot_timing_mark("vui:platform_closed");

    // No background thread may outlive the model it writes.
    launcher_model_join_job_thread();
    launcher_media_join_workers();

    // Settings back to the host and into the cartridge file.
    if (settings) launcher_model_commit(m, settings);
    // Saves from the model rather than from the host's struct, so it runs even when settings is
    // null.
    launcher_settings_save(&m->settings, &snapshot, info);

    // Play or relaunch: the media to play.
    if (result == 1 || result == 3) {
        if (out_path && out_size) {
            // The model's path wins; an empty or null one falls back to the path the host passed
            // in. Without an output buffer this whole step is skipped and the result still stands.
            const char* eff = launcher_model_effective_rom_path(m);
            const char* media = eff && *eff ? eff : or_empty(initial_path);
            if (!put_whole(out_path, out_size, media)) {
                // A path too long for the buffer turns play or relaunch into closed, with an empty
                // output, so the host never gets a shortened path.
                out_path[0] = '\0';
                refuse_media(std::strlen(media), out_size);
                return kLauncherRunClosed;
            }
        }
        if (result == 1) return kLauncherRunPlay;
        // An empty path leaves the null that was set at the start of the run.
        if (m->relaunch_path[0]) vanto_launcher_set_relaunch_exe(m->relaunch_path);
        return kLauncherRunRelaunch;
    }

    // Closed.
    if (settings) std::memset(&settings->netplay_session, 0, sizeof settings->netplay_session);
    return kLauncherRunClosed;
}

// ----------------------------------------------------- netplay hand-off ----

namespace {

constexpr uint64_t kRecordMax = 4u * 1024u * 1024u;
// The reason settle gives when info or its netplay table is missing, or when the table lacks
// either of the two functions the hand-off depends on.
constexpr const char* kNoTable =
    "this build of the game cannot start a match it did not negotiate itself; update the game";

std::string format_path(const char* fmt, const char* path) {
    // The first call only measures; the second writes into a string of that length. Its size plus
    // one covers the NUL, which lands on the string's own terminator.
    const int n = std::snprintf(nullptr, 0, fmt, path);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::snprintf(out.data(), out.size() + 1, fmt, path);
    return out;
}

// Reads the record whole; the size is checked before anything is read.
bool read_record(const char* path, std::string* text, std::string* why) {
    FILE* f = platform::open_regular_stream(path, UINT64_MAX, nullptr);
    if (!f) {
        *why = format_path("cannot read the launch record %s", path);
        return false;
    }
    int64_t size = -1;
    // A failed seek leaves size at -1, so it shares the error path of a failed ftello.
    if (std::fseek(f, 0, SEEK_END) == 0) size = ftello(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        *why = format_path("cannot read the launch record %s", path);
        return false;
    }
    // Exactly 4 MiB is still accepted. The check stands before the assign, so an oversized file
    // never causes an allocation of its size.
    if (size == 0 || static_cast<uint64_t>(size) > kRecordMax) {
        std::fclose(f);
        *why = format_path("the launch record %s is empty or too large", path);
        return false;
    }
    text->assign(static_cast<size_t>(size), '\0');
    const size_t got = std::fread(text->data(), 1, text->size(), f);
    std::fclose(f);
    // A short read, for example of a file that shrank after it was measured, fails instead of
    // passing on a record padded with zero bytes.
    if (got != text->size()) {
        *why = format_path("cannot read the launch record %s", path);
        return false;
    }
    return true;
}

// The hand-off's steps 2-6; true with the session filled on success.
bool settle(const char* record_path, const VantoLauncherCGameInfo* info, const char* initial_path,
            VantoLauncherCNetplayHandoff* session, std::string* why) {
    const VantoLauncherCNetplayCallbacks* np = info ? info->netplay : nullptr;
    // Only these two callbacks are required; last_error, launch_consumed and the mod provider are
    // each tested where they are used.
    if (!np || !np->parse_launch_record || !np->take_launch) {
        *why = kNoTable;
        return false;
    }
    std::string text;
    if (!read_record(record_path, &text, why)) return false;
    char reason[512] = "";
    // Mind the return values: 0 means success here, while 0 means failure for take_launch and
    // commit_netplay below.
    if (np->parse_launch_record(np->user, text.c_str(), reason, sizeof reason) != 0) {
        // Ends the text whatever the callback wrote into the buffer, before it is read as a
        // string.
        reason[sizeof reason - 1] = '\0';
        *why = reason[0] ? reason : "the game refused the launch record";
        return false;
    }
    // Zeroed first, so a callback that reports success without filling the session leaves
    // requested at 0 and is treated as a failure.
    std::memset(session, 0, sizeof *session);
    if (np->take_launch(np->user, session) == 0 || session->requested == 0) {
        const char* err = np->last_error ? np->last_error(np->user) : nullptr;
        *why =
            std::string("the game could not settle the match") + (err && *err ? ": " : "") + (err ? err : "");
        return false;
    }
    const VantoLauncherCModProvider* mods = info->mod_provider;
    // Runs last, so mods are committed only for a match that was settled. A missing provider or
    // callback counts as agreement.
    if (mods && mods->commit_netplay && mods->commit_netplay(mods->ctx, or_empty(initial_path)) == 0) {
        *why = "the game's mods could not be cleared for the match";
        return false;
    }
    return true;
}

}  // namespace

int32_t launcher_netplay_handoff(const char* record_path, VantoLauncherCSettings* settings,
                                 const VantoLauncherCGameInfo* info, const char* initial_path, char* out_path,
                                 size_t out_size) {
    const std::string path = or_empty(record_path);  // may point into the entry removed below
    ::unsetenv("VANTO_NETPLAY_LAUNCH");              // no child inherits the record

    std::string why;
    // Filled locally and copied to the settings only on success, so a failed hand-off leaves the
    // host's session unchanged.
    VantoLauncherCNetplayHandoff session{};
    bool ok = false;
    if (path.size() > 1023) {
        why = "the launch record path has " + std::to_string(path.size()) +
              " characters, more than the 1023 it may have";
    } else if (out_path && out_size && std::strlen(or_empty(initial_path)) >= out_size) {
        // Checked before settle, so a launch is not taken from the game when its media path could
        // not be returned anyway.
        why = "the media path does not fit the host's buffer";
    } else {
        ok = settle(path.c_str(), info, initial_path, &session, &why);
    }

    if (ok) {
        // info and its netplay table need no test here, because settle succeeds only when both
        // exist.
        const VantoLauncherCNetplayCallbacks* np = info->netplay;
        if (np->launch_consumed) np->launch_consumed(np->user);
        if (settings) settings->netplay_session = session;
        // The result can be ignored: the length was compared with out_size before settle ran.
        if (out_path && out_size) put_whole(out_path, out_size, or_empty(initial_path));
        std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", path.c_str(), session.session_id,
                     session.slot);
        launcher_status_write(path.c_str(), true, nullptr);
        return kLauncherRunPlay;
    }
    std::fprintf(stderr, "netplay handoff: %s\n", why.c_str());
    // A path refused for its length still gets a status when it fits with the suffix: 1024
    // characters make 1031, within the 1099 limit.
    if (!path.empty()) launcher_status_write(path.c_str(), false, why.c_str());
    return kLauncherRunClosed;
}
