// The joining and server dialogs of the netplay pages: "Network Settings"
// (the lobby server address), "Join Lobby" (the password of a locked room)
// and "Join Direct" (a LAN or Direct IP host by address and port). Each
// opens while its model flag is set and clears the flag when it closes;
// without a netplay table none opens. UI thread only.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// "Join Direct" may run: a host is typed and the port is digits alone
// naming 1..65535.
bool np_direct_join_enabled(const char* host, const char* port);
// "Join Direct"'s button: joins "lan:<host>:<port>" with the typed password;
// true when joined, else the status line says why.
bool np_join_direct(LauncherModel* m);
// "Save": hands the URL to the table, saves the settings file and
// reconnects; false (nothing done) while the URL is empty.
bool np_network_settings_save(LauncherModel* m);
// "Cancel": the URL the table uses now (empty when it has none).
void np_network_settings_cancel(LauncherModel* m);

void draw_network_settings_modal(LauncherModel* m, const LauncherTheme* th);
void draw_join_lobby_modal(LauncherModel* m, const LauncherTheme* th);
void draw_join_direct_modal(LauncherModel* m, const LauncherTheme* th);
