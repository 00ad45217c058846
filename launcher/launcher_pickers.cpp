// zenity dialogs through platform/process: every title, pattern and text is
// one argv value, so nothing the user or a mod wrote ever reaches a shell.
// zenity answers 0 with the path on its output, 1 for cancel; anything else
// means the desktop dialog is unusable and the caller falls back.
#include "launcher/launcher_pickers.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <system_error>

#include "platform/env.h"
#include "platform/process.h"

namespace {

// Paths over 511 bytes are refused even when the caller's buffer is larger; take_answer applies
// this limit and the buffer's own size.
constexpr size_t kMaxPath = 511;
constexpr const char* kWrongType =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for "
    "PlayStation discs, select the .cue sheet).";

// An empty string counts as absent, so a title of "" still gets the fallback text.
const char* or_default(const char* text, const char* fallback) {
    return text && *text ? text : fallback;
}

// Runs zenity: 0 chosen (answer filled), 1 cancelled, kLauncherPickFailed.
int run_zenity(const std::vector<std::string>& argv, std::string* answer) {
    platform::SpawnOptions o;
    o.argv = argv;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Null;  // GTK's chatter is not ours to show
    platform::ExitStatus st;
    std::string out, err;
    if (!platform::run_process(o, -1, st, &out, &err)) {
        std::fprintf(stderr, "[launcher] file dialog could not start: %s\n", err.c_str());
        return kLauncherPickFailed;
    }
    // The exited flag is tested first, so a dialog that was killed counts as a failure and is not
    // mistaken for a cancel.
    if (!st.exited || (st.exit_code != 0 && st.exit_code != 1)) {
        std::fprintf(stderr, "[launcher] file dialog failed: %s\n", st.describe().c_str());
        return kLauncherPickFailed;
    }
    if (answer) *answer = out;
    return st.exit_code;
}

// The chosen path into the buffer: 1, or 0 when there is none or it cannot
// be taken whole.
int take_answer(std::string answer, char* buffer, size_t size) {
    // One line ending is dropped: "/g/a.cue\n" becomes "/g/a.cue". A name that itself ends in a
    // newline still holds one afterwards and is refused below.
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    if (answer.empty()) return 0;
    // An embedded NUL would stop the copy below early and leave a shorter path that names
    // something else.
    if (answer.find('\n') != std::string::npos || answer.find('\0') != std::string::npos) {
        std::fprintf(stderr, "[launcher] the file dialog answered more than one line; ignored.\n");
        return 0;
    }
    // A cut path would name another file.
    if (answer.size() > kMaxPath || answer.size() >= size) {
        std::fprintf(stderr, "[launcher] path too long: %s\n", answer.c_str());
        return 0;
    }
    // The length is already known to be below size, so this copy cannot truncate: a 10-byte buffer
    // takes at most 9 bytes of path.
    std::snprintf(buffer, size, "%s", answer.c_str());
    return 1;
}

// The outcome of the run is dropped because the pick has already been refused; a box that fails to
// open changes neither the answer nor the buffer.
void show_warning(const char* title, const char* text) {
    platform::SpawnOptions o;
    o.argv = launcher_picker_warning_argv(title, text);
    o.stdout_mode = platform::StdioMode::Null;
    o.stderr_mode = platform::StdioMode::Null;
    platform::ExitStatus st;
    std::string err;
    platform::run_process(o, -1, st, nullptr, &err);
}

// Shared route of the public pick functions. With a usable buffer, a return of 1 means it holds a
// whole accepted path; with 0 or kLauncherPickFailed it reads "".
int pick(LauncherPickKind kind, const char* title, const char* const* patterns, int count,
         const char* description, char* buffer, size_t size) {
    if (!buffer || size == 0) return -1;
    buffer[0] = '\0';
    if (count < 0) count = 0;
    if (!launcher_native_file_picker_available()) return kLauncherPickFailed;
    std::string answer;
    const int rc = run_zenity(launcher_picker_argv(kind, title, patterns, count, description), &answer);
    // The codes swap meaning here: run_zenity reports 0 for a choice and 1 for a cancel, while
    // this function returns 1 for a choice and 0 for a cancel. kLauncherPickFailed passes through
    // so that the caller can fall back.
    if (rc != 0) return rc == 1 ? 0 : rc;
    if (!take_answer(answer, buffer, size)) {
        buffer[0] = '\0';
        return 0;
    }
    // The type check covers open dialogs that were given patterns. Save names and folders pass as
    // answered, and without patterns an open dialog accepts any file name.
    if (kind == LauncherPickKind::Open && count > 0 && patterns &&
        !launcher_picker_filter_allows(buffer, patterns, count)) {
        show_warning(or_default(title, "Select file"), kWrongType);
        // take_answer has already written the refused path, so it must be cleared before returning
        // 0.
        buffer[0] = '\0';
        return 0;
    }
    return 1;
}

}  // namespace

std::string launcher_picker_clean_text(const char* text) {
    std::string s = text ? text : "";
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative, compare
    // below 0x20 and be blanked, which would ruin accented names.
    for (char& c : s)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = ' ';
    return s;
}

std::vector<std::string> launcher_picker_argv(LauncherPickKind kind, const char* title,
                                              const char* const* patterns, int count,
                                              const char* description) {
    const char* fallback = kind == LauncherPickKind::Save     ? "Save file"
                           : kind == LauncherPickKind::Folder ? "Select folder"
                                                              : "Select file";
    // The title is joined to its option with "=", so a title that begins with dashes cannot be
    // read as a separate option.
    std::vector<std::string> argv = {"zenity", "--file-selection",
                                     "--title=" + launcher_picker_clean_text(or_default(title, fallback))};
    if (kind == LauncherPickKind::Save) {
        argv.push_back("--save");
        argv.push_back("--confirm-overwrite");
    } else if (kind == LauncherPickKind::Folder) {
        argv.push_back("--directory");
    }
    if (kind != LauncherPickKind::Folder && patterns && count > 0) {
        // The patterns become one filter value, with null and empty entries skipped. For example
        // {"*.cue", null, "*.bin"} with description "Discs" gives "--file-filter=Discs | *.cue
        // *.bin"; with no description the name and bar are left out.
        std::string list;
        for (int i = 0; i < count; ++i) {
            if (!patterns[i] || !*patterns[i]) continue;
            if (!list.empty()) list += ' ';
            list += launcher_picker_clean_text(patterns[i]);
        }
        if (!list.empty()) {
            const std::string name = launcher_picker_clean_text(description);
            argv.push_back("--file-filter=" + (name.empty() ? list : name + " | " + list));
        }
    }
    return argv;
}

std::vector<std::string> launcher_picker_warning_argv(const char* title, const char* text) {
    // The body text is not passed through the cleaner, because kWrongType contains a line break
    // that must survive. With --no-markup, characters such as & and < are shown as typed.
    return {"zenity", "--warning", "--no-markup", "--title=" + launcher_picker_clean_text(title),
            std::string("--text=") + (text ? text : "")};
}

bool launcher_picker_filter_allows(const char* path, const char* const* patterns, int count) {
    if (!path || !patterns) return false;
    // The search for a dot starts after the last separator, so a dot in a folder name is not taken
    // for an extension: "/a.cue/readme" yields the name "readme" and no extension.
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    const char* ext = std::strrchr(name, '.');
    for (int i = 0; i < count; ++i) {
        const char* pat = patterns[i];
        if (!pat || !*pat) continue;
        // These two patterns also accept names that have no extension at all.
        if (std::strcmp(pat, "*") == 0 || std::strcmp(pat, "*.*") == 0) return true;
        // pat + 1 skips the star and keeps the dot, so "*.cue" compares ".cue" with ext, ignoring
        // case, and "GAME.CUE" passes. The tests run left to right, which keeps the reads inside
        // short patterns.
        if (pat[0] == '*' && pat[1] == '.' && pat[2] && ext && strcasecmp(pat + 1, ext) == 0) return true;
    }
    return false;
}

int launcher_native_file_picker_available() {
    std::filesystem::path found;
    return platform::find_program("zenity", found, nullptr) ? 1 : 0;
}

int launcher_pick_rom(char* buffer, size_t size) {
    return launcher_try_pick_file("Select game file", nullptr, 0, nullptr, buffer, size) == 1 ? 1 : 0;
}

int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* buffer, size_t size) {
    return pick(LauncherPickKind::Open, title, patterns, count, description, buffer, size);
}

// Folds cancel, missing buffer and dialog failure into 0. A caller that must tell a failure apart
// to open its own picker needs the "try" form.
int launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                       char* buffer, size_t size) {
    return launcher_try_pick_file(title, patterns, count, description, buffer, size) == 1 ? 1 : 0;
}

int launcher_try_pick_folder(const char* title, char* buffer, size_t size) {
    return pick(LauncherPickKind::Folder, title, nullptr, 0, nullptr, buffer, size);
}

int launcher_pick_folder(const char* title, char* buffer, size_t size) {
    return launcher_try_pick_folder(title, buffer, size) == 1 ? 1 : 0;
}

int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count,
                                const char* description, char* buffer, size_t size) {
    return pick(LauncherPickKind::Save, title, patterns, count, description, buffer, size);
}

int launcher_pick_save_file(const char* title, const char* const* patterns, int count,
                            const char* description, char* buffer, size_t size) {
    return launcher_try_pick_save_file(title, patterns, count, description, buffer, size) == 1 ? 1 : 0;
}

int launcher_file_picker_selftest() {
    const char* v = platform::env_get("VANTO_UI_PICKER_SELFTEST");
    if (!v || !*v || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0) return 0;
    const int available = launcher_native_file_picker_available();
    std::printf("[picker-selftest] native_available=%d\n", available);
    static char path[4096];
    // This opens a real dialog and waits on its answer. When zenity is missing the call returns
    // kLauncherPickFailed, and the fallback line below prints "yes".
    const int rc = launcher_try_pick_file("Select game file", nullptr, 0, nullptr, path, sizeof path);
    std::printf("[picker-selftest] result=%d path=[%s]\n", rc == 1 ? 1 : 0, rc == 1 ? path : "");
    // Without a working desktop dialog the screens would use their own picker.
    std::printf("[picker-selftest] builtin_fallback=%s\n", rc == kLauncherPickFailed ? "yes" : "no");
    std::fflush(stdout);
    return 1;
}

int launcher_disc_hint(char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    const char* v = platform::env_get("VANTO_DISC_HINT");
    if (!v || !*v) return 0;
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path as false instead of throwing. A
    // path that does not fit with its terminator is refused, not cut, and out stays "".
    if (!std::filesystem::is_regular_file(v, ec) || std::strlen(v) >= size) return 0;
    std::snprintf(out, size, "%s", v);
    return 1;
}
