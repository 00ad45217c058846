// The in-game settings menu drawn with Dear ImGui over whatever the host
// shows, in the launcher palette named by the menu's system id. Part of the
// launcher library's plain function interface for a game host; nothing in
// karvo calls it.
#pragma once

#include "vanto_runtime_ui.h"

#ifdef __cplusplus
extern "C" {
#endif

// Draws one frame of the menu (or only its toast while the menu is closed).
// Call between ImGui::NewFrame and ImGui::Render on the thread that owns the
// ImGui context. Does nothing for a null menu, without a context or with an
// empty display. Writes back only `status_frames` (one less per drawn frame
// while a status shows), `editing`, `edit_buffer` and what the menu's own
// calls change (cursor, section, folder, open).
void vanto_runtime_ui_render_imgui(VantoRuntimeUi* ui);

#ifdef __cplusplus
}
#endif
