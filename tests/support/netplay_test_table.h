// A scripted netplay table for launcher tests: every slot of
// VantoLauncherCNetplayCallbacks is filled, each answers from the public reply
// fields below (set by the test before or between frames), and every call is
// recorded as one line of text, "name(arg, arg)", so a test can check what the
// screens asked for, in which order and how often.
//
// Design notes:
// - Text arguments are recorded quoted ("\"abc\""), null texts as null,
//   integers in decimal, records by their identifying text (a lobby row by its
//   leading id, a launch record by its request flag and slot).
// - Lobby rows and chat messages are the screens' own records; the table holds
//   them as byte images (add_room, add_server_chat, add_room_chat) and copies
//   them whole into the screen's record, so a test uses the screens' types.
// - Texts answered through `const char*` slots stay valid until the reply
//   field changes; a null optional answers null.
// - Calls may come from any thread; the log is guarded.
#pragma once
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vanto_launcher.h"

namespace karvo_test {

class NetplayTestTable {
public:
    NetplayTestTable();
    NetplayTestTable(const NetplayTestTable&) = delete;
    NetplayTestTable& operator=(const NetplayTestTable&) = delete;

    // The table to hand to the launcher; slots may be cleared through slots()
    // to model a host that lacks an operation.
    const VantoLauncherCNetplayCallbacks* table() const { return &table_; }
    VantoLauncherCNetplayCallbacks& slots() { return table_; }

    // Call log.
    std::vector<std::string> calls() const;
    std::vector<std::string> calls_named(std::string_view name) const;  // whole lines
    int count(std::string_view name) const;
    // Index of the first call named `name` at or after `from`, -1 when none.
    int find(std::string_view name, int from = 0) const;
    void clear_calls();

    // Records as byte images (see the design notes).
    template <class Row>
    void add_room(const Row& row) { rooms.push_back(bytes_of(row)); }
    template <class Message>
    void add_server_chat(const Message& m) { server_chat.push_back(bytes_of(m)); }
    template <class Message>
    void add_room_chat(const Message& m) { room_chat.push_back(bytes_of(m)); }
    template <class T>
    static std::vector<unsigned char> bytes_of(const T& v) {
        std::vector<unsigned char> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    }

    // ---- Replies ----
    // Launcher start and the room the launcher was started for.
    int32_t parse_launch_result = 0;
    std::string parse_launch_reason;
    std::optional<std::string> default_player_name = std::string();
    std::optional<std::string> lobby_url = std::string();  // lobby_url_get; set_lobby_url stores here
    int32_t netplay_available = 1;
    int32_t input_delay = 6;   // set_input_delay stores here
    int32_t rollback = 1;      // set_rollback stores here
    int32_t input_prediction = 10;  // get/set_input_prediction
    int32_t room_max_players = 4;
    std::vector<VantoLauncherCRoomMember> room_members;
    int32_t room_refresh_result = 0;
    std::optional<std::string> lobby_server_label = std::string();

    // Lobby server connection and the lobby list.
    int32_t connected = 0;
    int32_t connecting = 0;
    int32_t name_rejected = 0;
    std::vector<std::vector<unsigned char>> rooms;  // lobby_get rows
    std::optional<std::string> local_address;
    std::optional<std::string> public_address;
    std::vector<VantoLauncherCHostAddress> host_addresses;
    int32_t create_lobby_result = 0;
    int32_t join_result = 0;
    // resolve_join_target: copies rooms[index] when it exists.
    int32_t resolve_join_result = 1;

    // Launch hand-off. take_launch copies `launch_record` when set;
    // launch_consumed clears `launch_pending` and the record.
    int32_t launch_pending = 0;
    std::optional<VantoLauncherCNetplayHandoff> launch_record;

    // Error codes: last_error answers the front, clear_last_error drops it.
    std::deque<std::string> errors;

    // Host dialog.
    int32_t lobby_kinds_offered = 0;
    int32_t lobby_kind = 0;  // set_lobby_kind stores here
    std::vector<VantoLauncherCLobbyMod> lobby_mods;
    int32_t spectators_allowed = 0;  // set_spectators_allowed stores here
    int32_t set_room_seats_result = 1;

    // Players online and the server chat.
    std::vector<VantoLauncherCOnlinePlayer> online;
    std::vector<std::vector<unsigned char>> server_chat;
    int32_t server_chat_send_result = 0;

    // Sign-in.
    int32_t signin_available = 0;
    int32_t signin_begin_result = 0;
    int32_t signin_state = 0;
    std::optional<std::string> account_name = std::string();
    std::optional<std::string> account_handle = std::string();
    std::optional<std::string> signin_error = std::string();
    int32_t set_account_name_result = 0;

    int32_t report_result = 0;

    // Automatch.
    std::vector<VantoLauncherCAutomatchQueue> automatch_queues;
    int32_t automatch_join_result = 0;
    int32_t automatch_state = 0;
    std::optional<VantoLauncherCAutomatchMatch> automatch_match;
    std::optional<std::string> matchmaking_status = std::string();
    int32_t automatch_supported = 0;
    int32_t automatch_seconds_queued = 0;
    int32_t automatch_others_waiting = 0;

    std::optional<std::string> relay_info;  // fills the buffer when set
    int32_t relay_error_variant = 0;

    // The lobby room.
    int32_t in_room = 0;
    int32_t is_host = 0;
    std::vector<LobbyMember> members;  // member_get; member_count is room_member_count
    int32_t move_member_result = 0;
    int32_t start_match_result = 0;
    int32_t room_capacity = 0;
    int32_t multitap_analog = 0;  // get/set_multitap_analog
    int32_t is_link_room = 0;
    int32_t room_layout = 0;
    std::vector<LobbyPlanEntry> plan;
    int32_t missing_mod_count = 0;
    int32_t download_progress = -1;
    std::vector<int32_t> entry_progress;  // by plan index; missing entries idle (-1)
    int32_t download_all_result = 0;
    int32_t can_download = 1;
    int32_t download_one_result = 0;
    std::optional<std::string> transfer_error;  // fills the buffer when set
    int32_t request_seat_result = 0;
    int32_t request_swap_result = 0;
    // incoming_swap: answers 1 with this name and seat while set.
    std::optional<std::pair<std::string, int32_t>> incoming_swap;
    int32_t swap_state = 0;  // clear_swap_state sets 0
    int32_t spectator_capacity = 0;
    int32_t first_spectator = 0;
    int32_t p2_card_allowed = 1;  // set_p2_card_allowed stores here
    std::vector<std::vector<unsigned char>> room_chat;
    int32_t room_chat_send_result = 0;
    int32_t host_may_spectate = 0;
    std::vector<std::pair<int32_t, std::string>> connection_types;  // {id, name}
    int32_t connection_type = 0;  // connection_type_current; set_connection_type stores here

    // Used by the slots.
    void record(std::string line);
    const char* text(const std::optional<std::string>& s) const { return s ? s->c_str() : nullptr; }

private:
    VantoLauncherCNetplayCallbacks table_{};
    mutable std::mutex log_mutex_;
    std::vector<std::string> log_;
};

}  // namespace karvo_test
