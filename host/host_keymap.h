// Keyboard hotkeys of the running game (config.ini section KeyMap, ten
// actions with up to four bindings and built-in defaults) and the gamepad
// shortcut test. Loaded once by start-up; read by the event pump, the host
// frame and the save-state and rewind menus.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>

enum HostKeyActionId : uint32_t {
    kHotkeyFullscreen = 0,
    kHotkeyTurbo = 1,
    kHotkeyVolumeUp = 2,
    kHotkeyVolumeDown = 3,
    kHotkeyDisplayPerf = 4,
    kHotkeyRewind = 5,
    kHotkeySaveStateMenu = 6,
    kHotkeyScanlines = 7,
    kHotkeyTurboToggle = 8,
    kHotkeyCaptureMark = 9,
    kHotkeyActionCount = 10,
};

struct HostKeyBinding {
    int32_t key;       // SDL key code
    int32_t scancode;  // 0 when the name has no scancode
    int32_t mods;      // union of 0x0003 Shift, 0x00C0 Ctrl, 0x0300 Alt
};
struct HostKeyAction {
    HostKeyBinding bindings[4];
    int32_t count;
    int32_t cleared;
};

void host_keymap_load(const char* config_ini_path);
// config.ini beside the executable, else in the working folder, else defaults only.
void host_keymap_load_for_exe(const char* argv0);
// config.ini in `folder` (the title's user-data folder, or the program's
// folder without a title), else in the working folder, else defaults only.
void host_keymap_load_in(const std::filesystem::path& folder);
// The same reader on text in memory (tests).
void host_keymap_load_text(const char* text);
int host_keymap_match_event(uint32_t action, int32_t key, int32_t scancode, uint32_t mods);
int host_keymap_match(uint32_t action, int32_t key, uint32_t mods);
int host_keymap_down(uint32_t action, const uint8_t* state, uint32_t mods);
const char* host_keymap_label(uint32_t action, char* buf, size_t size);
const HostKeyAction* host_keymap_action(uint32_t action);
// Tests only: back to the never-loaded table.
void host_keymap_reset_for_tests();

// Gamepad shortcuts 0 rewind, 1 save states, 2 fast forward, 3 its toggle.
extern uint32_t g_direct_shortcut_allowed;
bool hotkey_shortcut_down(int shortcut, int32_t code);
