// The netplay mode page (view 8) and the netplay page (view 3): the lobby
// browser, who is online, connecting to the lobby server, joining a row,
// turning a settled match into a launch, the host address list and the
// network settings file. Every network step goes through the model's
// netplay table; without the table (or with netplay off) nothing happens,
// and a missing slot skips its step. Rows and names come from peers and are
// cleaned before they are shown (netplay_rules.h). UI thread only.
#pragma once
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;
struct NpLobbyRow;

// View 8: how to play online.
void draw_netplay_mode_page(LauncherModel* m, const LauncherTheme* th);
// One 150-pixel card; true when clicked.
bool np_mode_card(const LauncherTheme* th, const char* id, const char* title, const char* description, float width,
                  bool accent);
// View 9: signing in for online play; moves on to the browser once signed in.
void draw_signin_page(LauncherModel* m, const LauncherTheme* th);
// View 3: the lobby browser.
void draw_netplay(LauncherModel* m, const LauncherTheme* th);

// Connects to the lobby server when needed and asks for the lobby list.
void np_connect_and_list(LauncherModel* m);
// Joins the row at lobby_selected (a locked row opens "Join Lobby").
void np_join_selected(LauncherModel* m);
// "Join Lobby"'s Join: the locked row the dialog was opened for (else the
// row at lobby_selected), resolved into a join target while it is still
// listed; true when joined, else the status line says why.
bool np_join_selected_with_password(LauncherModel* m, const char* password);
// "Join Lobby" closed: the room it was opened for is forgotten.
void np_forget_password_row();
// What a failed join says, by the join operation's answer.
struct NpJoinTexts {
    const char* wrong_password;  // -2
    const char* no_lobby;        // -3
    const char* failed;          // any other non-zero answer
};
// Reserves a UDP port and joins `row`; on success the room's kind, address
// and size are taken and the status line is cleared. False when not joined
// (the status line says why).
bool np_join_row(LauncherModel* m, const NpLobbyRow& row, const char* password, const NpJoinTexts& texts);
// Turns a settled match into a netplay launch (result 1) when the media and
// the lobby's mods allow it.
void np_try_launch(LauncherModel* m);
// Rebuilds the host address list and picks the address to advertise.
void np_refresh_host_ip(LauncherModel* m);
// Replaces the network settings file; 0 when it cannot be written (logged).
int np_save_network_settings(LauncherModel* m);
// Reads the network settings file into the model; 0 when there is none.
int np_load_network_settings(LauncherModel* m);
// Saves the network settings when they changed since they were read or last
// saved; nothing before the netplay page read them.
void np_network_settings_sync(LauncherModel* m);
// The name other players see: the signed-in account's, else the settings'.
const char* np_effective_name(const LauncherModel* m);

// Tests: forget that the settings file was read and the sign-in wait.
void np_reset_page_for_tests();
