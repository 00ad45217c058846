// The netplay page's rules that need no ImGui frame: the lobby row record
// the host fills, the cleaning of text a peer sent, the row labels, the
// layout widths and heights, the port rule and the network settings file's
// text form. Pure functions; the page (netplay_page.h) draws with them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One row of the lobby list, filled by the table's `lobby_get`.
struct NpLobbyRow {
    char id[40];    // "lan:<address>" for a LAN / Direct IP lobby
    char name[160];
    int32_t players;
    int32_t max_players;
    int32_t locked;      // non-zero: a password is needed
    int32_t latency_ms;  // negative: unknown
    int32_t kind;        // 1: a two-console room
    char country[4];     // two-letter code
    int32_t spectators_allowed;
    int32_t max_spectators;
    int32_t spectators;
    int32_t latency_estimated;  // non-zero: the latency is an estimate
};
static_assert(sizeof(NpLobbyRow) == 240, "NpLobbyRow size");
static_assert(offsetof(NpLobbyRow, players) == 200, "NpLobbyRow.players");
static_assert(offsetof(NpLobbyRow, country) == 220, "NpLobbyRow.country");
static_assert(offsetof(NpLobbyRow, latency_estimated) == 236, "NpLobbyRow.latency_estimated");

// The file of the lobby server address and the preferred host address and
// port, relative to the working folder.
inline constexpr const char* kNpNetworkSettingsPath = "saves/netplay/network settings";
// Lines longer than this are not settings (the tail is never read as a line).
inline constexpr size_t kNpSettingsLineMax = 319;

// Layout of the lobby browser, in pixels.
inline constexpr float kNpOnlinePanelWidth = 300.0f;
inline constexpr float kNpOnlinePanelMinAvail = 880.0f;
inline constexpr float kNpServerChatHeight = 230.0f;
// A server that reports more lobbies or players than this is not believed
// past it (each row is fetched every frame).
inline constexpr int32_t kNpMaxListRows = 4096;

// Text a peer sent, made safe to show: read only within its field (a
// missing terminator ends it at field_size), control characters, the
// sprite alias ranges (U+E000..U+F8FF, U+F0000 and up) and broken UTF-8
// removed. out gets at most cap - 1 bytes of whole characters (cap >= 1).
void np_peer_clean(const char* field, size_t field_size, char* out, size_t cap);
// Forces the terminator at the end of every text field of a filled row.
void np_lobby_row_terminate(NpLobbyRow* row);

// "<name>  [RIV-Izuz] [locked]" and its shorter forms; "Unnamed lobby" for
// an empty name. The name is cleaned as peer text. out: 96 bytes or more.
void np_lobby_label(const NpLobbyRow& row, char* out, size_t cap);
// "%d/%d".
void np_count_label(int32_t have, int32_t most, char* out, size_t cap);
// "%d/%d" of the spectators when the room takes them, else "No" (dim).
bool np_spectators_label(const NpLobbyRow& row, char* out, size_t cap);
// "—" (dim) when unknown, "~%d ms" (dim) when estimated, else "%d ms".
// Returns whether the label is dim.
bool np_latency_label(const NpLobbyRow& row, char* out, size_t cap);

// Width of each mode card for the available width: 420 above 900, else
// half of what is left after the 30-pixel gap.
float np_mode_card_width(float avail);
// The online panel needs the table's player slots and 880 pixels.
bool np_online_panel_shown(bool slots_present, float avail);
// The lobby list's width: all of it, or what the online panel leaves.
float np_lobby_list_width(float avail, bool online_shown);
// The list's height over the server chat: avail - 230 - gap - 2 above 430
// pixels, gap = twice the vertical item spacing but at least 10; 0 (fill)
// without the chat or with too little room.
float np_lobby_list_height(float avail, bool chat_shown, float item_spacing_y);

// A port text made of digits alone naming 1..65535.
bool np_port_text_valid(const char* text);

// The three values of the network settings file.
struct NpNetworkSettings {
    std::string lobby_url;
    std::string preferred_ip;
    std::string preferred_port;
};
// Reads the file's text: key=value lines, each cut at its first CR or LF;
// unknown keys, lines without "=", empty values and overlong lines are
// ignored; a later line wins.
NpNetworkSettings np_network_settings_parse(std::string_view text);
// The file's three lines; CR and LF are dropped from the values so no value
// can start a line of its own.
std::string np_network_settings_format(const char* lobby_url, const char* preferred_ip,
                                       const char* preferred_port);
