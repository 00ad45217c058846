// The lobby's decisions as plain functions, kept apart from the drawing so
// each can be checked over a table of cases: match-start input delay and
// prediction, the settings clamps, why PLAY is held back, what a dropped
// seat row asks of the room, the seat status and memory-card switch, the
// mod-file prompt's key rule and the download messages. Pure: no ImGui,
// no callbacks.
#pragma once
#include <cstdint>
#include <string>

// Frames of input delay the host settles at match start from the highest
// peer latency (ms, negative when not measured).
int32_t lobby_auto_input_delay(int32_t highest_latency_ms, bool rollback);
// Rollback prediction window from the delay: 4 frames past it, 6..16.
int32_t lobby_auto_prediction(int32_t input_delay);
int32_t lobby_clamp_input_delay(int32_t frames);       // 2..20
int32_t lobby_clamp_input_prediction(int32_t frames);  // 2..16

// The room's figures PLAY is decided from (a subset of the snapshot).
struct LobbyPlayFacts {
    int32_t seated;
    bool cannot_launch;
    int32_t local_missing_count;
    int32_t not_ready_count;
    int32_t needs_files_count;
};
// Why the host's PLAY is disabled, the first reason that holds; null when
// it is enabled.
const char* lobby_play_blocked_reason(const LobbyPlayFacts& f);

// Seat count of the room: the room's own capacity when it reports one above
// 1, else the stored size, else the game's room size; at most 8, at least 2.
struct LobbySeatCount {
    int32_t seats;       // 2..8
    int32_t room_size;   // what the model keeps
};
LobbySeatCount lobby_seat_count(bool has_capacity, int32_t capacity, int32_t stored_room_size,
                                int32_t max_players);
// The two-console layout applies only to rooms of more than 3 seats.
bool lobby_link_room(int32_t seat_count, bool has_layout, int32_t layout, bool has_link_flag, int32_t link_flag);

// A dropped seat row: the facts the decision is made from and what follows.
struct LobbyDropFacts {
    bool same_row;            // dropped onto itself
    bool dragged_is_self;     // the user's own row was dragged
    bool is_host;             // this machine hosts the room
    bool from_spectators;     // the dragged row is in the spectator table
    bool to_spectators;       // the target row is
    bool target_occupied;
    bool target_is_host;
    bool has_move, has_request_seat, has_request_swap;
    bool host_may_spectate;   // the slot exists and answered nonzero
};
enum class LobbyDropOp {
    none,            // nothing happens
    move,            // move_member (dragged, target)
    request_seat,    // request_seat (target); refusal: "Could not move to %s%d (seat refused by the host)."
    seat_refused,    // request_seat is missing: the refusal text at once
    request_swap,    // request_swap (target); failure: "Could not ask %s to swap seats."
    say_taken,       // "%s%d is taken."
    say_no_spectate  // "This room cannot run the match with the host in the spectator table."
};
LobbyDropOp lobby_drop_decide(const LobbyDropFacts& f);
// Whether a row's drag handle starts drags.
bool lobby_row_draggable(bool occupied, bool is_self, bool is_host, bool has_move, bool has_request_seat,
                         bool has_request_swap);

// The status column of an occupied row.
enum class LobbyTone { ok, dim, warn };
struct LobbyStatus {
    const char* text;
    LobbyTone tone;
};
struct LobbyMemberFacts {
    bool is_host, spectator_table, mods_known, ready, bios_reported, has_bios, open_bios;
    int32_t missing_mods, missing_files;
};
LobbyStatus lobby_member_status(const LobbyMemberFacts& f);
// The status column's hover text; `files_labels` names the files the member
// still has to pick. Empty when there is nothing to say.
std::string lobby_member_status_tooltip(const LobbyMemberFacts& f, const std::string& files_labels);
// A seated member blocks the start unless it is ready and has every mod.
bool lobby_member_not_ready(bool ready, bool mods_known, int32_t missing_mods);
// It is listed as still picking files.
bool lobby_member_needs_files(bool mods_known, bool is_self, int32_t missing_mods, int32_t missing_files);
// The latency column: "—" for the user's own row or an unmeasured latency.
std::string lobby_latency_text(bool is_self, int32_t latency_ms);

// The shared memory-card switch on P2's row.
struct LobbyCardSwitch {
    bool in;         // P2's card is used this match
    bool clickable;  // a click on this machine changes something
};
LobbyCardSwitch lobby_p2_card_switch(bool allowed, bool card_capable, bool has_card, bool card_offered, bool own_row,
                                     bool is_host);

// The BIOS notice over the present seats; null when none is shown.
struct LobbyBiosNotice {
    const char* text;
    bool warn;
};
struct LobbyBiosSeat {
    bool is_host, bios_reported, has_bios, open_bios;
};
LobbyBiosNotice lobby_bios_notice(const LobbyBiosSeat* seats, int32_t count);

// The mod-file prompt's key rule: a longer key of missing files opens the
// prompt again, an empty one closes it, any other change keeps its state.
void lobby_files_key_step(std::string* seen, bool* open, const std::string& key);

// Download results as the mods dialog words them (empty: clear the line).
std::string lobby_download_one_message(bool has_slot, int32_t result, const char* name);
std::string lobby_download_all_message(bool has_slot, int32_t result);
const char* lobby_download_all_label(int32_t missing);
// The text after a plan entry's version.
std::string lobby_plan_suffix(int32_t entry_progress, const char* note, bool installed, bool built_in);
// A plan entry whose note names the disc image: downloading cannot help.
bool lobby_note_names_image(const char* note);
