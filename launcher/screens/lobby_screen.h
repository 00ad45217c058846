// The netplay lobby (launcher view 7): the per-frame room snapshot, the
// seat and spectator tables with drag-and-drop moves, the room's notices,
// the mod-file prompt, the settings and mods dialogs, and the lobby footer
// with the match start. Everything comes from the host's netplay table,
// read fresh each frame; every slot may be missing and everything a peer
// sent (names, labels, notes) is cleaned before it is drawn. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "include/vanto_launcher.h"
#include "launcher/screens/netplay_room.h"
#include "vanto_launcher_mods.h"

struct LauncherModel;
struct LauncherTheme;

// The host's dialog has read the room's match values since it was opened.
extern bool g_lobby_settings_synced;

// The cleaned copy of a peer field read at most `size` bytes.
std::string lobby_peer_text(const char* field, size_t size);
template <size_t N>
std::string lobby_peer_text(const char (&field)[N]) {
    return lobby_peer_text(field, N);
}

// As lobby_peer_text, keeping the line breaks between the lines.
std::string lobby_peer_text_lines(const char* field, size_t size);
// ---- snapshot ----
void np_lobby_snapshot(LauncherModel* m, const VantoLauncherCNetplayCallbacks* cb, LobbySnapshot* out);

// ---- screen ----
// The header's text on the lobby: the mods the room runs ("Mods: %s",
// "Mods: %s +%d more", "Mods: vanilla match"), or "LOBBY" without a provider.
std::string lobby_header_text(const LauncherModel* m);
// Follows the room: in a room the launcher shows the lobby, out of it the
// lobby gives way to the netplay page. Needs a netplay table.
void lobby_view_sync(LauncherModel* m);
void draw_lobby(LauncherModel* m, const LauncherTheme& theme);
// The user pressed "Later" on the game-copy prompt; leaving the room forgets it.
bool lobby_rom_prompt_dismissed();
void lobby_rom_prompt_forget();
// Tests: the screen's statics back to their start values.
void lobby_reset_for_tests();

// ---- mod files ----
// The files this machine still has to pick for the room's mod plan: for
// every installed plan entry and each feature it enables, the required
// resources without an existing path, one per distinct label.
std::vector<LobbyMissingFile> lobby_plan_missing_files(const LauncherModel* m,
                                                       const VantoLauncherCNetplayCallbacks* cb);
std::string lobby_files_labels(const LauncherModel* m, const char* list);
void draw_lobby_mod_files_popup(LauncherModel* m, const LauncherTheme& theme, const VantoLauncherCNetplayCallbacks* cb,
                                bool is_host);
bool lobby_mod_files_prompt_open();
void lobby_mod_files_reset_for_tests();

// ---- dialogs ----
// The connection-type box's preview: the name of the current type, or
// "Unsupported connection type" when no listed type has its id.
std::string lobby_connection_type_preview(const VantoLauncherCNetplayCallbacks* cb);
void draw_lobby_settings_dialog(LauncherModel* m, const LauncherTheme& theme, const VantoLauncherCNetplayCallbacks* cb,
                                bool is_host);
void draw_lobby_mods_dialog(LauncherModel* m, const LauncherTheme& theme, const VantoLauncherCNetplayCallbacks* cb,
                            bool is_host);

// ---- seat rows ----
struct LobbySeatView {
    const LobbyMember* members;
    const uint8_t* present;
    int32_t count;
    int32_t first_number;  // member number of the first row
    uint8_t spectators;    // the spectator table
    const char* prefix;    // "P" or "S"
};
// Drag payload type; the payload is the dragged row's member number.
inline constexpr const char kLobbyDragType[] = "NETPLAY_MEMBER_SLOT";
void draw_lobby_seat_row(LauncherModel* m, const LauncherTheme& theme, const VantoLauncherCNetplayCallbacks* cb,
                         const LobbySeatView& view, int32_t row, const LobbySeatView* views, int32_t view_count,
                         bool is_host, float line_height);
// A drop of member `dragged` onto row `row` of `view`: the room is asked and
// a refusal lands in the status line. Public for the drop tests.
void lobby_drop_member(LauncherModel* m, const VantoLauncherCNetplayCallbacks* cb, const LobbySeatView& view,
                       int32_t row, const LobbySeatView* views, int32_t view_count, bool is_host, int32_t dragged);
// The payload's member number; false unless it is exactly 4 bytes.
bool lobby_drag_payload_number(const void* data, int32_t size, int32_t* out);

// ---- footer ----
void draw_lobby_footer(LauncherModel* m, const LauncherTheme& theme, float x, float y, float width);
// The host's PLAY: settles rollback, delay, prediction and the mods flag,
// then asks the room to start.
void lobby_match_start(LauncherModel* m, const VantoLauncherCNetplayCallbacks* cb);
