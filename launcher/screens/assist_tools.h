// The Assist Tools page: the host's assist mode switch, the fast-forward
// speed and the key and controller bindings of the host's assist actions.
// Changes go straight into the model's live settings block. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

void draw_assist_tools(LauncherModel* m, const LauncherTheme* th);

// ---- texts of the page, apart from drawing ----
// The page's note: the host's text, or the default sentence.
const char* assist_tools_note(const LauncherModel* m);
// Whether the speed slider shows (the range is not empty).
bool assist_tools_speed_shown(const LauncherModel* m);
// The key button of action i: "[ press a key... ]" while captured, the
// scancode's name, or "(unbound)".
void assist_tools_key_text(const LauncherModel* m, int32_t action, char* out, size_t size);
// The controller button of action i: "[ press a button... ]" while
// captured, else the binding's label, "select + <label>" for a single
// PlayStation button or axis.
void assist_tools_pad_text(const LauncherModel* m, int32_t action, char* out, size_t size);
// The line under a table without its controller column.
const char* assist_tools_hidden_text(const LauncherModel* m);
