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

// View 8: how to play online.
void draw_netplay_mode_page(LauncherModel* m, const LauncherTheme* th);
// One 150-pixel card; true when clicked.
bool np_mode_card(const LauncherTheme* th, const char* id, const char* title, const char* description, float width,
                  bool accent);
// View 3: the lobby browser.
void draw_netplay(LauncherModel* m, const LauncherTheme* th);
// The lobby password prompt for a locked row (drawn by the page switch
// every frame; nothing while it is closed).
void draw_lobby_password_prompt(LauncherModel* m, const LauncherTheme* th);

// Connects to the lobby server when needed and asks for the lobby list.
void np_connect_and_list(LauncherModel* m);
// Joins the row at lobby_selected (a locked row opens the password prompt).
void np_join_selected(LauncherModel* m);
// Joins with a password: the locked row the prompt was opened for, else the
// row at lobby_selected.
void np_join_selected_with_password(LauncherModel* m, const char* password);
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
