// The launcher's own file and folder browser, for when no desktop dialog
// can run. One picker for the whole launcher; while `open` is set a host
// screen draws it every frame: the top-level screen as the popup modal
// "##builtin_picker_modal" (720 wide, centred, auto-resizing), or the setup
// wizard inside its own window when `in_wizard` is set. UI thread only.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/screens/picker_requests.h"

struct LauncherModel;
struct LauncherTheme;

struct BuiltinPickerState {
    bool open = false;
    bool in_wizard = false;
    bool focus_name = false;  // the name field takes keyboard focus next frame
    int32_t kind = 0;         // 0 open file, 1 save file, 2 choose folder
    char title[96] = "Select file";
    char folder[1024] = "";
    char name[1024] = "";    // full path when picked from the list
    char message[256] = "";  // the last problem; empty: none
    bool overwrite_armed = false;
    std::vector<std::string> patterns;
    std::string filter_label;
    PickCallback on_pick;
};

struct PickerEntry {
    std::filesystem::path path;
    bool is_dir = false;
};

extern BuiltinPickerState g_picker;

// Takes over the request (a pending one is replaced without its callback)
// and chooses the starting folder; shows from the next frame.
void open_builtin_picker(LauncherModel* m, PickRequest req);
// The picker body. `modal`: the picker is its own popup, which a finishing
// press also closes.
void draw_builtin_rom_picker_contents(LauncherModel* m, const LauncherTheme& theme, bool modal);
// The popup host of the top-level screen: opens "##builtin_picker_modal"
// while the picker is open outside the wizard and draws the body in it.
void draw_builtin_picker_modal(LauncherModel* m, const LauncherTheme& theme);
// Whether the file name is accepted by the picker's patterns.
bool builtin_picker_matches(const std::filesystem::path& path);
// Closes the picker, then hands the path (null: cancel) to the callback,
// which may open another picker.
void builtin_picker_finish(const char* path);

// The listing of a folder as the picker shows it: folders first, then by
// lower-cased name; folders only for kind 2. False when the folder cannot be
// opened (a folder without read permission lists as empty and is true).
bool builtin_picker_list(const std::string& folder, int32_t kind, std::vector<PickerEntry>* out);
// Set by the screen loop for an Escape press that arrived before this
// frame: a press and release within one frame never reach ImGui's key state.
extern bool g_picker_escape_pressed;
// The listing's height in the current window: 300 units, less when the
// window (a modal of its own, or the wizard) would not fit on the screen.
float builtin_picker_list_height(bool modal);
