// Requests go to the desktop dialog first. Its wrappers already keep titles
// and patterns as argv values, refuse multi-line and over-long answers and
// enforce the filter, so this layer only routes: chosen and cancelled go to
// the callback, anything else hands the request to the built-in picker.
#include "launcher/screens/picker_requests.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "launcher/launcher_model.h"
#include "launcher/launcher_pickers.h"
#include "launcher/screens/builtin_picker.h"

char g_pick_buf[512];
bool g_native_picker_failed = false;

namespace {

// The error_code overload reports a missing or unreadable path as false instead of throwing, so a
// stale path cannot end the frame with an exception.
bool is_regular_file(const char* path) {
    if (!path || !*path) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The pointer borrows the string's storage, so it lasts only as long as the request stays alive
// and unchanged.
const char* or_null(const std::string& s) {
    return s.empty() ? nullptr : s.c_str();
}

// 1 chosen, 0 cancelled, anything else failed (a kind outside 0..2 fails).
int ask_desktop(const PickRequest& req) {
    // The pointers refer into req.patterns, which ask_desktop does not modify, so they hold for
    // the whole dialog call. An empty list is passed as null with count 0.
    std::vector<const char*> list;
    list.reserve(req.patterns.size());
    for (const std::string& p : req.patterns) list.push_back(p.c_str());
    const char* const* pats = list.empty() ? nullptr : list.data();
    const int count = int(list.size());
    const char* title = or_null(req.title);
    const char* label = or_null(req.filter_label);
    switch (req.kind) {
        case 0:
            return launcher_try_pick_file(title, pats, count, label, g_pick_buf, sizeof g_pick_buf);
        case 1:
            return launcher_try_pick_save_file(title, pats, count, label, g_pick_buf, sizeof g_pick_buf);
        case 2:
            return launcher_try_pick_folder(title, g_pick_buf, sizeof g_pick_buf);
        default:
            return kLauncherPickFailed;
    }
}

}  // namespace

void ui_pick(LauncherModel* m, PickRequest req) {
    // A kind outside 0..2 skips the dialog and goes straight to the built-in picker.
    const bool desktop_kind = req.kind >= 0 && req.kind <= 2;
    if (desktop_kind && launcher_native_file_picker_available()) {
        const int rc = ask_desktop(req);
        if (rc == 1) {
            // The callback runs before ui_pick returns and reads g_pick_buf directly. A callback
            // that starts another pick can have that buffer overwritten, so it must copy the path
            // first if it still needs it.
            if (req.on_pick) req.on_pick(g_pick_buf);
            return;
        }
        // A cancel is a final answer. Without this return the user would be asked a second time by
        // the built-in picker.
        if (rc == 0) {
            if (req.on_pick) req.on_pick(nullptr);
            return;
        }
    }
    // Only a dialog that was tried (or a request no dialog can show) failed;
    // without a desktop picker nothing did, and the game panel says so.
    if (!desktop_kind || launcher_native_file_picker_available()) g_native_picker_failed = true;
    // The callback has not run on this path, so moving the request hands over the duty to answer
    // it exactly once.
    open_builtin_picker(m, std::move(req));
}

void ui_pick_file(LauncherModel* m, const char* title, std::vector<std::string> patterns,
                  const char* filter_label, PickCallback on_pick) {
    PickRequest req;
    req.kind = 0;
    // A null title leaves the string empty, since a std::string must not be assigned from a null
    // pointer.
    if (title) req.title = title;
    req.patterns = std::move(patterns);
    if (filter_label) req.filter_label = filter_label;
    req.on_pick = std::move(on_pick);
    ui_pick(m, std::move(req));
}

void ui_pick_folder(LauncherModel* m, const char* title, PickCallback on_pick) {
    PickRequest req;
    req.kind = 2;
    if (title) req.title = title;
    req.on_pick = std::move(on_pick);
    ui_pick(m, std::move(req));
}

PickRequest rom_pick_request(LauncherModel* m, const char* title, const char* const* patterns, int count,
                             const char* filter_label, bool in_wizard) {
    PickRequest req;
    req.kind = 0;
    req.title = title && *title ? title : "Select game file";
    // Null entries are skipped: {"*.cue", null, "*.bin"} with count 3 yields two patterns. A null
    // array yields none, which means every file.
    if (patterns)
        for (int i = 0; i < count; ++i)
            if (patterns[i]) req.patterns.emplace_back(patterns[i]);
    if (filter_label) req.filter_label = filter_label;
    char hint[512];
    // The selected media is used only while it still exists as a file; otherwise the disc hint
    // applies, and without a hint initial_path stays empty.
    if (m && is_regular_file(m->media_path))
        req.initial_path = m->media_path;
    else if (launcher_disc_hint(hint, sizeof hint))
        req.initial_path = hint;
    req.in_wizard = in_wizard;
    return req;
}

void request_rom_picker(LauncherModel* m, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool in_wizard) {
    PickRequest req = rom_pick_request(m, title, patterns, count, filter_label, in_wizard);
    // The lambda keeps the raw model pointer, and the built-in picker may answer on a later frame,
    // so the model must outlive the request. A cancel leaves the current media selected.
    req.on_pick = [m](const char* path) {
        if (path) launcher_model_set_rom(m, path);
    };
    ui_pick(m, std::move(req));
}

void lobby_pick_game_rom(LauncherModel* m) {
    if (!m) return;
    const char* noun = m->media_noun && *m->media_noun ? m->media_noun : "ROM";
    char title[64];
    std::snprintf(title, sizeof title, "Select %s", noun);
    const char* const* pats = nullptr;
    int count = 0;
    const char* label = nullptr;
    // Patterns, count and label are taken together from one source, so the label always describes
    // the filter in use. The game's own list wins over the profile's; with neither, the request
    // accepts every file.
    if (m->game_media_patterns && m->game_media_pattern_count > 0) {
        pats = m->game_media_patterns;
        count = m->game_media_pattern_count;
        label = m->game_media_filter_label;
    } else if (m->profile && m->profile->media_patterns && m->profile->media_pattern_count > 0) {
        pats = m->profile->media_patterns;
        count = m->profile->media_pattern_count;
        label = m->profile->media_filter_label;
    }
    request_rom_picker(m, title, pats, count, label, false);
}
