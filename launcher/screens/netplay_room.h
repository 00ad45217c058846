// The shared parts of the netplay screens: the lobby page's "ROOM" panel
// (how others reach the room), one chat panel (server or lobby chat), the
// intake of the game host's error codes, the push of the blocked list to
// the lobby server and the files the lobby's mods need from this user.
// Network work goes through the model's netplay table, mod data through
// the mod provider; a missing table or slot hides what needs it. Peer text
// is cleaned (netplay_text.h) before it is shown. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vanto_launcher.h"
#include "vanto_launcher_mods.h"

struct LauncherModel;
struct LauncherTheme;

// One chat line as the chat source fills it.
struct NpChatMessage {
    char name[64];
    char message_id[40];
    char account_id[40];
    char text[256];
    int32_t own;      // non-zero: the user's own line
    int32_t system;   // non-zero: a server notice
    uint32_t serial;  // grows with every new line
};
static_assert(sizeof(NpChatMessage) == 412, "NpChatMessage size");
static_assert(offsetof(NpChatMessage, text) == 144, "NpChatMessage.text");
static_assert(offsetof(NpChatMessage, own) == 400, "NpChatMessage.own");

// A chat panel's source; each call gets `user` first. The netplay table's
// chat slots fit as they are; get fills an NpChatMessage.
struct ChatPanelIo {
    void* user;
    int32_t (*send)(void* user, const char* text);  // 0: sent
    int32_t (*count)(void* user);
    int32_t (*get)(void* user, int32_t index, void* out_message);  // non-zero: filled
};

// A file the lobby's mods still need the user to choose.
struct LobbyMissingFile {
    std::string package_id;
    std::string feature_id;
    std::string package_name;
    VantoLauncherCModResource resource;
};

// ---- rules ----

// The room address split at its last ":"; without one the port is "7777".
struct NpRoomAddress {
    std::string address;
    std::string port;
};
NpRoomAddress np_split_join_code(const char* join_code);

// What an error code does: a status line, or the name or lobby-name prompt.
enum NpErrorTarget { kNpErrorStatus, kNpErrorNamePrompt, kNpErrorLobbyName };
struct NpErrorEffect {
    NpErrorTarget target;
    std::string text;
};
// matchmaking: the matchmaker's text (null or empty: none); variant: the
// relay texts' variant.
NpErrorEffect np_error_effect(const char* code, const char* matchmaking, int32_t variant);

// The chat text to send: leading blanks skipped, trailing ones cut in place;
// null when nothing but blanks is left.
const char* np_chat_trim(char* text);
// The comma-separated feature ids without empty pieces.
std::vector<std::string> np_split_feature_ids(const char* ids);
// A chat line stays hidden: another player's line whom the user ignores.
bool np_chat_hidden(const NpChatMessage& msg);

// ---- screens ----

// The lobby page's "ROOM" section.
void draw_lobby_room_panel(LauncherModel* m, const LauncherTheme* th, const VantoLauncherCNetplayCallbacks* np);
// A read-only field whose text can be selected and copied.
void np_copyable_readonly_input(const char* id, char* text, size_t size, const LauncherTheme* th);
// One frame of a chat panel. edit: the field's buffer (glyph form); serial
// and refocus belong to the caller, one pair per chat.
void draw_chat_panel(LauncherModel* m, const LauncherTheme* th, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* send_failure,
                     char* edit, size_t edit_size, uint32_t* last_serial, bool* refocus);

// ---- netplay state ----

// Reads the host's last error code into the model and clears it.
void np_ingest_last_error(LauncherModel* m, const VantoLauncherCNetplayCallbacks* np);
// Hands the blocked list to the lobby server once per connection and again
// whenever it changes.
void np_push_blocks(LauncherModel* m);
// The files the lobby's enabled mods need that the user has not chosen,
// one per resource label, in discovery order.
std::vector<LobbyMissingFile> lobby_local_missing_files(const LauncherModel* m,
                                                        const VantoLauncherCNetplayCallbacks* np);

// Tests: forget what was pushed.
void np_push_blocks_reset_for_tests();
