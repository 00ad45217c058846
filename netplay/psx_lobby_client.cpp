// The lobby client's interface without a lobby client: nothing connects,
// no room is listed or joined, every record is a static all-zero record.
// Start-up, the launcher hand-over, the mod runtime's netplay commits and
// the admission barrier ask it.
#include "netplay/psx_lobby_client.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Almost every entry point is a constant answer: -1 for an action that fails, 0 for nothing there,
// an empty string, or no effect at all. The macros generate those that take no arguments, and the
// rest are written out by hand. Record getters return pointers to zeroed statics, so a caller can
// read fields without a null check. What little is computed concerns the lobby address, which the
// environment can override, the seat range and the BIOS name for a session. Nothing is stored
// between calls, so no order of calls is needed.
#define LOBBY_FAIL(name) \
    int name(void) {     \
        return -1;       \
    }
// The generated function takes no parameters. A name that the header declares with parameters must
// be written by hand, because C linkage allows only one signature per name.
#define LOBBY_ZERO(name) \
    int name(void) {     \
        return 0;        \
    }
#define LOBBY_NOTHING(name) \
    void name(void) {}
// Returns a literal and not null, so the result can be measured or printed directly but must not
// be freed.
#define LOBBY_EMPTY(name)    \
    const char* name(void) { \
        return "";           \
    }

namespace {

// Stays zero for the life of the process.
const PsxLobbyJoinInfo s_join_info = {};
// present and package_count are 0 and the plan fingerprint is empty, so a reader that tests
// present first goes no further.
const PsxLobbyMatchCaps s_match_caps = {};
// One block backs four different untyped records, so any structure read through those pointers
// must fit in 1024 bytes.
const uint8_t s_zero_record[1024] = {};

const char kDefaultLobbyUrl[] = "wss://lobby.karvo.invalid/v1";

}  // namespace

extern "C" {

// Each call returns the same address. The caller does not own the record and must not write to it.
const PsxLobbyJoinInfo* psx_lobby_join_info(void) {
    return &s_join_info;
}
const PsxLobbyMatchCaps* psx_lobby_match_caps(void) {
    return &s_match_caps;
}
const void* psx_lobby_mod_offer(void) {
    return s_zero_record;
}
const void* psx_lobby_turn_credentials(void) {
    return s_zero_record;
}
const void* psx_lobby_bios_offer(void) {
    return s_zero_record;
}
const void* psx_lobby_memcard_offer(void) {
    return s_zero_record;
}

// The address is not looked at; a valid one fails like a null one.
int psx_lobby_connect(const char*) {
    return -1;
}
int psx_lobby_set_ready(int) {
    return -1;
}
// The fingerprint is dropped, so psx_lobby_disc_fp still returns an empty string afterwards.
void psx_lobby_set_disc_fp(const char*) {}
// Some names in this group are queries, not actions. For the slot queries, -1 cannot be mistaken
// for slot 0.
LOBBY_FAIL(psx_lobby_create)
LOBBY_FAIL(psx_lobby_join)
LOBBY_FAIL(psx_lobby_leave)
LOBBY_FAIL(psx_lobby_kick)
LOBBY_FAIL(psx_lobby_move_member)
LOBBY_FAIL(psx_lobby_request_start)
LOBBY_FAIL(psx_lobby_ready_message)
LOBBY_FAIL(psx_lobby_start_message)
LOBBY_FAIL(psx_lobby_send_chat)
LOBBY_FAIL(psx_lobby_report_chat)
LOBBY_FAIL(psx_lobby_send_server_chat)
LOBBY_FAIL(psx_lobby_set_blocks)
LOBBY_FAIL(psx_lobby_send_signal)
LOBBY_FAIL(psx_lobby_request_turn_credentials)
LOBBY_FAIL(psx_lobby_set_match_caps)
LOBBY_FAIL(psx_lobby_mod_xfer_start)
LOBBY_FAIL(psx_lobby_mod_xfer_progress)
LOBBY_FAIL(psx_lobby_member_latency_ms)
LOBBY_FAIL(psx_lobby_spectator_slot)
LOBBY_FAIL(psx_lobby_local_wire_slot)
LOBBY_FAIL(psx_lobby_ice_take_hub)
LOBBY_FAIL(psx_lobby_seat_move_self)
LOBBY_FAIL(psx_lobby_seat_swap_request)
LOBBY_FAIL(psx_lobby_seat_swap_respond)
LOBBY_FAIL(psx_lobby_automatch_request_rulesets)
LOBBY_FAIL(psx_lobby_automatch_queue)
LOBBY_FAIL(psx_lobby_automatch_cancel)
LOBBY_FAIL(psx_lobby_automatch_accept)

LOBBY_ZERO(psx_lobby_connected)
LOBBY_ZERO(psx_lobby_connecting)
LOBBY_ZERO(psx_lobby_in_lobby)
LOBBY_ZERO(psx_lobby_is_host)
LOBBY_ZERO(psx_lobby_member_is_host)
LOBBY_ZERO(psx_lobby_handoff_active)
LOBBY_ZERO(psx_lobby_launch_pending)
LOBBY_ZERO(psx_lobby_list_count)
LOBBY_ZERO(psx_lobby_list_get)
LOBBY_ZERO(psx_lobby_online_count)
LOBBY_ZERO(psx_lobby_online_get)
LOBBY_ZERO(psx_lobby_member_count)
LOBBY_ZERO(psx_lobby_member_get)
LOBBY_ZERO(psx_lobby_chat_count)
LOBBY_ZERO(psx_lobby_chat_get)
LOBBY_ZERO(psx_lobby_server_chat_count)
LOBBY_ZERO(psx_lobby_server_chat_get)
LOBBY_ZERO(psx_lobby_local_ready)
LOBBY_ZERO(psx_lobby_all_ready)
LOBBY_ZERO(psx_lobby_poll_signal)
LOBBY_ZERO(psx_lobby_relay_host_pref)
LOBBY_ZERO(psx_lobby_host_relay_status)
LOBBY_ZERO(psx_lobby_relay_via_ice_pref)
LOBBY_ZERO(psx_lobby_ice_available)
LOBBY_ZERO(psx_lobby_host_ice_status)
LOBBY_ZERO(psx_lobby_ice_take_guest_agent)
LOBBY_ZERO(psx_lobby_allow_spectators_pref)
LOBBY_ZERO(psx_lobby_allow_spectators)
LOBBY_ZERO(psx_lobby_max_spectators)
LOBBY_ZERO(psx_lobby_spectator_count)
LOBBY_ZERO(psx_lobby_local_is_spectator)
LOBBY_ZERO(psx_lobby_need_mods_count)
LOBBY_ZERO(psx_lobby_need_mods_get)
LOBBY_ZERO(psx_lobby_need_mods_can_transfer)
LOBBY_ZERO(psx_lobby_encode_match_caps)
LOBBY_ZERO(psx_lobby_decode_match_caps)
LOBBY_ZERO(psx_lobby_automatch_available)
LOBBY_ZERO(psx_lobby_automatch_ruleset_count)
LOBBY_ZERO(psx_lobby_automatch_ruleset_get)
LOBBY_ZERO(psx_lobby_automatch_state)
LOBBY_ZERO(psx_lobby_automatch_queued_secs)
LOBBY_ZERO(psx_lobby_automatch_pool)
LOBBY_ZERO(psx_lobby_automatch_found_get)
LOBBY_ZERO(psx_lobby_automatch_room)
LOBBY_ZERO(psx_lobby_seat_swap_incoming)
LOBBY_ZERO(psx_lobby_seat_swap_outgoing)

LOBBY_NOTHING(psx_lobby_disconnect)
LOBBY_NOTHING(psx_lobby_pump)
LOBBY_NOTHING(psx_lobby_request_list)
LOBBY_NOTHING(psx_lobby_set_display_name)
LOBBY_NOTHING(psx_lobby_set_game_identity)
LOBBY_NOTHING(psx_lobby_set_max_slots)
LOBBY_NOTHING(psx_lobby_set_relay_host_pref)
LOBBY_NOTHING(psx_lobby_host_relay_release_port)
LOBBY_NOTHING(psx_lobby_set_relay_via_ice_pref)
LOBBY_NOTHING(psx_lobby_ice_discard)
LOBBY_NOTHING(psx_lobby_ice_destroy_agent)
LOBBY_NOTHING(psx_lobby_set_allow_spectators)
LOBBY_NOTHING(psx_lobby_set_mod_offer)
LOBBY_NOTHING(psx_lobby_mod_xfer_cancel)
LOBBY_NOTHING(psx_lobby_set_local_match_caps)
LOBBY_NOTHING(psx_lobby_resume_waiting_room_rtt)
LOBBY_NOTHING(psx_lobby_clear_signals)
LOBBY_NOTHING(psx_lobby_set_ice_signal_accept)
LOBBY_NOTHING(psx_lobby_set_bios_offer)
LOBBY_NOTHING(psx_lobby_set_memcard_offer)
LOBBY_NOTHING(psx_lobby_automatch_refuse_local)
LOBBY_NOTHING(psx_lobby_seat_swap_clear)
LOBBY_NOTHING(psx_lobby_chat_clear)
LOBBY_NOTHING(psx_lobby_set_last_error)
LOBBY_NOTHING(psx_lobby_clear_launch_pending)

LOBBY_EMPTY(psx_lobby_display_name)
LOBBY_EMPTY(psx_lobby_player_id)
LOBBY_EMPTY(psx_lobby_host_player_id)
LOBBY_EMPTY(psx_lobby_disc_fp)
LOBBY_EMPTY(psx_lobby_ice_launch_error)
LOBBY_EMPTY(psx_lobby_automatch_error)

const char* psx_lobby_game_version(void) {
    return "0.1.0";
}
int psx_lobby_spectator_slot_base(void) {
    // Lies well above 7, the highest seat psx_lobby_seat_valid accepts, so a spectator slot never
    // passes as a player seat.
    return 64;
}

const char* psx_lobby_default_url(void) {
    // Read on each call and not cached. An empty variable counts as unset. The result may point
    // into the environment, so a caller must not free it and should copy it if the environment can
    // change.
    const char* v = getenv("PSX_NET_LOBBY_URL");
    return (v && v[0]) ? v : kDefaultLobbyUrl;
}

int psx_lobby_seat_valid(uint32_t seat) {
    // The parameter is unsigned, so a caller's -1 arrives as 4294967295 and is refused without a
    // separate test.
    return seat <= 7 ? 1 : 0;
}

int psx_lobby_settle_session_bios(char* dst, size_t size, int32_t* out, char* text, size_t text_size) {
    // The name has eight characters and needs a ninth byte for its terminator, so a size of 8
    // fails and 9 is the smallest that works. On failure no output is touched.
    if (!dst || size <= 8) return -1;
    // strncpy also fills the rest of dst with zeros, so size must be the true size of the buffer,
    // not just enough for the name.
    strncpy(dst, "openbios", size - 1);
    dst[size - 1] = 0;
    // Both outputs are optional; when given, they are reset so that no value from an earlier call
    // survives a success.
    if (out) *out = 0;
    if (text && text_size) text[0] = 0;
    return 0;
}

int psx_lobby_replay_room(const void*, char* buf, size_t size, int) {
    // The reason is written although the call fails, so the caller has something to show. It is
    // cut to fit: a size of 8 leaves "this bu".
    if (buf && size) snprintf(buf, size, "this build has no lobby client");
    return -1;
}
// Refuses in the same way as psx_lobby_replay_room, with the record ignored.
int psx_lobby_ingest_record(const void*, char* buf, size_t size, int) {
    if (buf && size) snprintf(buf, size, "this build has no lobby client");
    return -1;
}
int psx_lobby_mod_xfer_failed(char* buf, size_t size) {
    // 0 means no transfer has failed; emptying the buffer keeps an old message from being shown
    // with that answer.
    if (buf && size) buf[0] = 0;
    return 0;
}
int psx_lobby_json_str(const void*, const void*, char* out, size_t size) {
    // The inputs are not parsed. The output becomes an empty string, so a caller that prints it
    // without testing the result prints nothing.
    if (out && size) out[0] = 0;
    return 0;
}

}  // extern "C"
