// The netplay dialogs drawn over the pages: "Host Lobby", "Automatch" with
// its "Match found" follow-up, "Player Name" (with the Discord sign-in
// where the server offers it), the player context menu, "Report Message"
// and the moderation list "Ignored & Blocked". Each is a modal that opens
// while its flag in the model is set and clears the flag when it closes;
// without a netplay table none opens. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

// The report reasons, in menu order.
struct NpReportReason {
    const char* code;
    const char* label;
};
extern const NpReportReason kReasons[7];

// ---- rules ----

// A port text made of digits alone naming 1..65535.
bool np_host_port_valid(const char* text);
// "Create Lobby" may run: a valid port, an address that is known and a
// disc that suits netplay.
bool np_host_create_enabled(const char* port_text, const char* host_ip, bool disc_ok);
// The player counts the Max Players box offers end here: min(room max, 8).
int32_t np_host_seat_limit(int32_t room_max);
// Seats clamped to 2..8 and then to the room maximum.
int32_t np_host_clamp_seats(int32_t seats, int32_t room_max);
// The player menu: Ignore is offered unless the player is blocked; each
// item toggles its own level.
bool np_ignore_enabled(int32_t level);
int32_t np_ignore_toggled(int32_t level);
int32_t np_block_toggled(int32_t level);
// The auto-decline countdown turns to the warning colour at 5 seconds.
bool np_countdown_warns(int32_t seconds_left);
// The stored reason index, 0 when out of the table.
int32_t np_report_reason_index(int32_t stored);
// The room name after a rename from old_name: the new default when it was
// empty or still the old default, else unchanged. out: 96 bytes.
void np_room_name_after_rename(const char* room_name, const char* old_name, const char* new_name, char* out,
                               size_t cap);

// ---- dialogs ----

void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme* th);
void draw_netplay_automatch_modal(LauncherModel* m, const LauncherTheme* th);
void draw_netplay_player_modal(LauncherModel* m, const LauncherTheme* th);
void draw_netplay_report_modal(LauncherModel* m, const LauncherTheme* th);
void draw_moderation_list_modal(LauncherModel* m, const LauncherTheme* th);
// All of the above and the joining dialogs (netplay_join.h), in the
// launcher's modal order.
void draw_netplay_modals(LauncherModel* m, const LauncherTheme* th);

// "Create Lobby": true when the lobby was created (the dialog closes);
// otherwise the lobby-name error or np_host_create_status() says why.
bool np_host_create(LauncherModel* m);
const char* np_host_create_status();
// "Save" with a non-empty name field: true when the dialog closes,
// otherwise the name prompt's error says why.
bool np_player_name_save(LauncherModel* m);

// "Send Report": true when the server took it (the dialog closes), else
// the report error says why. The slot takes the reason as its index.
bool np_report_send(LauncherModel* m);

// Joins an automatch queue; the status line says why it failed.
void np_automatch_queue(LauncherModel* m, const char* queue_id);
// The right-click menu of the last drawn item for a player (online mode
// only). message_id may be null.
void np_player_menu(LauncherModel* m, const LauncherTheme* th, const char* account_id, const char* name,
                    const char* message_id);

// Tests: forget the Host Lobby dialog's last creation error.
void np_modals_reset_for_tests();
