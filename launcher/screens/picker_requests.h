// File and folder requests of the launcher screens: one request record and
// one entry point. The desktop dialog answers first; when it cannot run the
// request moves on to the built-in picker, which answers on a later frame
// through the same callback. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LauncherModel;

// Called once with the chosen path, or with null for a cancel. A path from
// a desktop dialog is valid only during the call.
using PickCallback = std::function<void(const char* path)>;

struct PickRequest {
    int32_t kind = 0;                   // 0 open an existing file, 1 save, 2 choose a folder
    std::string title;                  // empty: the dialog's own default
    std::vector<std::string> patterns;  // such as "*.cue"; empty: every file
    std::string filter_label;
    std::string initial_path;  // where the built-in picker starts
    bool in_wizard = false;    // the setup wizard draws the built-in picker
    PickCallback on_pick;

    PickRequest() = default;
    PickRequest(PickRequest&&) = default;
    PickRequest& operator=(PickRequest&&) = default;
    PickRequest(const PickRequest&) = delete;
    PickRequest& operator=(const PickRequest&) = delete;
};

// The desktop dialog's answer (the callback gets a pointer into it).
extern char g_pick_buf[512];
// Set once a desktop dialog failed; the game panel then offers the built-in
// picker directly. Never cleared.
extern bool g_native_picker_failed;

void ui_pick(LauncherModel* m, PickRequest req);
// A kind 0 request; title and label may be null.
void ui_pick_file(LauncherModel* m, const char* title, std::vector<std::string> patterns,
                  const char* filter_label, PickCallback on_pick);
void ui_pick_folder(LauncherModel* m, const char* title, PickCallback on_pick);
// A game-media request without a callback: "Select game file" for an empty
// title, the non-null patterns, and the selected media file (else the disc
// hint) as the starting point. The model may be null.
PickRequest rom_pick_request(LauncherModel* m, const char* title, const char* const* patterns, int count,
                             const char* filter_label, bool in_wizard);
// The same request, answered through launcher_model_set_rom.
void request_rom_picker(LauncherModel* m, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool in_wizard);
// The game-media request of the lobby screens.
void lobby_pick_game_rom(LauncherModel* m);
