// The lobby's pure decisions; see lobby_rules.h.
#include "launcher/screens/lobby_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Turns plain facts about the room into numbers, ops and texts, with no drawing and no callbacks.
// Results depend on the arguments alone, and nothing persists between calls except constant notice
// strings; lobby_files_key_step is the one function that writes through its arguments. Most
// functions are ordered tests where the first match wins, so moving a line changes which answer
// the user sees. Two rules are fed by others: lobby_drop_decide settles who may act and leaves the
// state of the target to seat, and lobby_auto_prediction takes a delay such as
// lobby_auto_input_delay returns.
int32_t lobby_auto_input_delay(int32_t l, bool rollback) {
    if (rollback) {
        if (l < 50) return 4;
        if (l < 80) return 5;
        if (l < 120) return 7;
        if (l < 160) return 8;
        if (l < 200) return 9;
        return 10;
    }
    // Zero and unmeasured latencies get the floor, which is also what 1..33 ms give below: (33 +
    // 32) / 33 + 3 = 4, while 34 ms gives 5. The cap takes over from 562 ms.
    if (l <= 0) return 4;
    // ceil(L / 33) + 3 in 64 bits, so a huge latency cannot overflow past the cap
    const int64_t d = (static_cast<int64_t>(l) + 32) / 33 + 3;
    return static_cast<int32_t>(std::min<int64_t>(d, 20));
}

// A delay of 1 is lifted to 2 and gives 6, 7 gives 11, and 12 or more stays at 16.
int32_t lobby_auto_prediction(int32_t input_delay) {
    return std::min(16, std::max(input_delay, 2) + 4);
}

int32_t lobby_clamp_input_delay(int32_t frames) {
    return std::clamp(frames, 2, 20);
}

int32_t lobby_clamp_input_prediction(int32_t frames) {
    return std::clamp(frames, 2, 16);
}

// Causes on this machine are tested before those of other players, so a host without a game copy
// reads that first even while others are not ready. The texts are literals and need no freeing.
const char* lobby_play_blocked_reason(const LobbyPlayFacts& f) {
    if (f.seated < 2) return "Waiting for another player to join";
    if (f.cannot_launch) return "Select your copy of the game first";
    if (f.local_missing_count > 0) return "Select the files this lobby's mods need first";
    if (f.not_ready_count > 0)
        return "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
    if (f.needs_files_count > 0) return "Waiting for every player to select the files this lobby's mods need";
    return nullptr;
}

LobbySeatCount lobby_seat_count(bool has_capacity, int32_t capacity, int32_t stored, int32_t max_players) {
    // Only the seats are capped: a capacity of 12 gives 8 seats, yet 12 is kept as the room size.
    // A capacity of 0 or 1 counts as not reported.
    if (has_capacity && capacity > 1) return {std::min(capacity, 8), capacity};
    const int32_t size = stored >= 1 ? stored : max_players;
    // The stored size is handed back unchanged even when max_players decided the seats, so with 0
    // stored the caller has to supply max_players again next time.
    return {size > 1 ? std::min(size, 8) : 2, stored};
}

bool lobby_link_room(int32_t seat_count, bool has_layout, int32_t layout, bool has_link_flag, int32_t link_flag) {
    if (seat_count <= 3) return false;
    // Layout 1 is enough by itself. Another layout value does not veto the flag, which is still
    // looked at.
    if (has_layout && layout == 1) return true;
    return has_link_flag && link_flag != 0;
}

namespace {

// "seat": an empty target is asked for, an occupied one swapped; without
// request_swap the taken target is either reported or ignored.
LobbyDropOp seat(const LobbyDropFacts& f, bool say_taken) {
    // A missing request_seat yields the refusal at once, since there is no call whose failure
    // could report it.
    if (!f.target_occupied) return f.has_request_seat ? LobbyDropOp::request_seat : LobbyDropOp::seat_refused;
    if (f.has_request_swap) return LobbyDropOp::request_swap;
    return say_taken ? LobbyDropOp::say_taken : LobbyDropOp::none;
}

}  // namespace

LobbyDropOp lobby_drop_decide(const LobbyDropFacts& f) {
    if (f.same_row) return LobbyDropOp::none;
    // Somebody else's row moves only by the host's hand, and whether the target is occupied plays
    // no part here.
    if (!f.dragged_is_self) return f.is_host && f.has_move ? LobbyDropOp::move : LobbyDropOp::none;
    if (f.is_host) {
        if (f.from_spectators != f.to_spectators) {
            // Between the tables the host moves directly when allowed to watch; without
            // move_member the host asks for the seat like anyone else.
            if (f.host_may_spectate) return f.has_move ? LobbyDropOp::move : seat(f, true);
            if (f.to_spectators) return LobbyDropOp::say_no_spectate;
            return seat(f, true);
        }
        // Within one table a taken seat without request_swap is ignored silently, unlike the drops
        // between tables, which say so.
        return seat(f, false);
    }
    if (f.from_spectators) {
        // Swapping with the host would put the host in the spectator table, so the drop is turned
        // down before any request goes out.
        if (f.target_occupied && f.target_is_host && !f.host_may_spectate) return LobbyDropOp::say_no_spectate;
        return seat(f, true);
    }
    return seat(f, f.to_spectators);
}

bool lobby_row_draggable(bool occupied, bool is_self, bool is_host, bool has_move, bool has_request_seat,
                         bool has_request_swap) {
    if (!occupied) return false;
    if (!is_self) return is_host && has_move;
    return (is_host && has_move) || has_request_seat || has_request_swap;
}

// The host test comes first, so a host in the spectator table still reads "Host". Missing mods
// hide missing files, and neither count is read until mods_known is set.
LobbyStatus lobby_member_status(const LobbyMemberFacts& f) {
    if (f.is_host) return {"Host", LobbyTone::ok};
    if (f.spectator_table) return {"Watching", LobbyTone::dim};
    if (f.mods_known) {
        if (f.missing_mods > 0) return {"Needs mods", LobbyTone::warn};
        if (f.missing_files > 0) return {"Needs files", LobbyTone::warn};
    }
    return f.ready ? LobbyStatus{"Connected", LobbyTone::ok} : LobbyStatus{"Not ready", LobbyTone::warn};
}

std::string lobby_member_status_tooltip(const LobbyMemberFacts& f, const std::string& files_labels) {
    const bool seated = !f.spectator_table;
    const bool pending_mods = f.mods_known && f.missing_mods > 0;
    const bool pending_files = f.mods_known && f.missing_files > 0;
    // The game copy is blamed only when no mod or file is pending, because those could be what
    // keeps the member from being ready.
    if (seated && !f.ready && !pending_mods && !pending_files) return "Has not selected their copy of the game yet.";
    if (seated && f.mods_known && f.missing_mods <= 0 && f.missing_files > 0) return "Has to select: " + files_labels;
    if (f.spectator_table) return "Runs the match in sync. Its controllers do not reach the game.";
    if (f.bios_reported)
        return std::string("BIOS: ") + (f.open_bios ? "OpenBIOS" : "SCPH-1001") + (f.has_bios ? "" : " (no SCPH dump)");
    return {};
}

bool lobby_member_not_ready(bool ready, bool mods_known, int32_t missing_mods) {
    // Unknown mods do not block: a ready member with mods_known false passes whatever missing_mods
    // holds.
    return !(ready && (!mods_known || missing_mods <= 0));
}

bool lobby_member_needs_files(bool mods_known, bool is_self, int32_t missing_mods, int32_t missing_files) {
    // A member short of whole mods is left out here, as lobby_member_not_ready already holds the
    // start for that.
    return mods_known && !is_self && missing_mods <= 0 && missing_files > 0;
}

std::string lobby_latency_text(bool is_self, int32_t latency_ms) {
    if (is_self || latency_ms < 0) return "\xE2\x80\x94";
    char buf[24];
    std::snprintf(buf, sizeof buf, "%d ms", latency_ms);
    return buf;
}

LobbyCardSwitch lobby_p2_card_switch(bool allowed, bool capable, bool has_card, bool offered, bool own_row,
                                     bool is_host) {
    // The host can click to lift a ban or to act on an offered card. With the card allowed but not
    // offered, only P2's own row can change anything.
    if (capable && has_card) return {allowed && offered, own_row || (is_host && (!allowed || offered))};
    return {false, is_host && !allowed};
}

LobbyBiosNotice lobby_bios_notice(const LobbyBiosSeat* seats, int32_t count) {
    const LobbyBiosSeat* host = nullptr;
    bool all = count > 0;
    for (int32_t i = 0; i < count; ++i) {
        // The first host seat wins if several are marked. The loop still runs to the end, because
        // every seat has a say in all.
        if (seats[i].is_host && !host) host = &seats[i];
        if (!seats[i].bios_reported || !seats[i].has_bios) all = false;
    }
    if (!host) return {nullptr, false};
    static const char kNote[] = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
    // The strings are static because the notice returns bare pointers into them, which must
    // outlive the call.
    static const std::string open = std::string("Host has selected OpenBIOS for this session.") + kNote;
    static const std::string agree =
        std::string("All users agree on proprietary BIOS SCPH1001.bin for this session.") + kNote;
    static const std::string lacks =
        std::string("1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.") + kNote;
    // A host that has not reported is treated as using OpenBIOS, so the last two texts need a
    // reported host with open_bios false.
    const bool host_open = host->bios_reported ? host->open_bios : true;
    if (host_open) return {open.c_str(), false};
    if (all) return {agree.c_str(), false};
    return {lacks.c_str(), true};
}

void lobby_files_key_step(std::string* seen, bool* open, const std::string& key) {
    // An unchanged key leaves the open flag alone, so a prompt the user closed stays closed while
    // the same files are missing. Only length counts as growth: from "a" to "a,b" opens it, from
    // "a" to "c" does not.
    if (key == *seen) return;
    if (key.empty()) {
        *open = false;
    } else if (key.size() > seen->size()) {
        *open = true;
    }
    *seen = key;
}

std::string lobby_download_one_message(bool has_slot, int32_t result, const char* name) {
    const char* n = name ? name : "";
    if (has_slot && result == 0) return {};
    char buf[256];
    // Result -2 has its own text only when the slot exists. A long name is cut to fit the buffer
    // rather than overrunning it.
    if (has_slot && result == -2)
        std::snprintf(buf, sizeof buf, "Already downloading \xE2\x80\x94 let it finish, then get %s.", n);
    else
        std::snprintf(buf, sizeof buf, "Could not start the download for %s.", n);
    return buf;
}

std::string lobby_download_all_message(bool has_slot, int32_t result) {
    if (has_slot && result == 0) return {};
    return "The download did not start. Leave and re-join to be offered these mods, or install them yourself.";
}

const char* lobby_download_all_label(int32_t missing) {
    return missing == 1 ? "Download" : "Download All";
}

// One state at most is shown, with a failed download ahead of the note and the note ahead of "not
// installed"; the built-in mark is added to whichever won.
std::string lobby_plan_suffix(int32_t entry_progress, const char* note, bool installed, bool built_in) {
    std::string s;
    if (entry_progress == -2)
        s = "  \xE2\x80\x94 download failed";
    else if (note && note[0])
        s = std::string("  \xE2\x80\x94 ") + note;
    else if (!installed)
        s = "  \xE2\x80\x94 not installed";
    if (built_in) s += "  [built-in]";
    return s;
}

bool lobby_note_names_image(const char* note) {
    // The match is case-sensitive and finds parts of words: "images" counts, "Image" does not.
    return note && std::strstr(note, "image") != nullptr;
}
