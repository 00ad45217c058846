// The scripted netplay table of netplay_test_table.h: each slot records its
// call and answers from the reply fields.
#include "support/netplay_test_table.h"

#include <algorithm>
#include <cstdio>

namespace karvo_test {
namespace {

// The `user` pointer must be the NetplayTestTable that filled the table, since the cast checks
// nothing. The constructor stores `this` there, so the object has to stay at the same address and
// outlive every call made through its table.
NetplayTestTable* me(void* user) { return static_cast<NetplayTestTable*>(user); }

// The overloads turn one call argument into log text. Numbers are plain decimals and strings get
// quotes, so a null pointer logs as null while the text "null" logs with quotes around it. Quotes
// inside a string are not escaped.
std::string arg(int32_t v) { return std::to_string(v); }
std::string arg(size_t v) { return std::to_string(v); }
std::string arg(const char* s) { return s ? "\"" + std::string(s) + "\"" : std::string("null"); }

// A screen's lobby row starts with its id text (40 bytes).
std::string row_arg(const void* row) {
    // A null row logs like any other null pointer, without quotes, so a test can tell it from a
    // row whose id is empty, which logs as "".
    if (!row) return "null";
    const char* id = static_cast<const char*>(row);
    // The read stops at 40 bytes because an id that fills its field has no terminating zero. The
    // temporary std::string supplies the terminator that arg() needs.
    return arg(std::string(id, strnlen(id, 40)).c_str());
}

// Builds one log entry in the form name(arg, arg). For example, line("move_member", 1, 2) gives
// move_member(1, 2), and a name with no arguments gives empty parentheses. Each argument goes
// through the arg() overload for its type, so a new argument type needs an overload of its own.
template <class... A>
std::string line(const char* name, const A&... a) {
    std::string s = name;
    s += '(';
    // The fold below runs left to right. `first` leaves the separator off the first argument and
    // is cleared in the same step, so every later argument gets ", " in front.
    bool first = true;
    ((s += (first ? "" : ", ") + arg(a), first = false), ...);
    s += ')';
    return s;
}

// Copies text into a caller's buffer, cut to fit and always terminated: "hello" into 4 bytes
// becomes "hel". A null buffer or a size of 0 writes nothing.
void copy_text(char* out, size_t size, const std::string& text) {
    if (out && size) std::snprintf(out, size, "%s", text.c_str());
}

// Answers an indexed getter: 1 with a copy of the entry, or 0 with `out` untouched when `out` is
// null or the index is outside the vector. With two entries, indexes 0 and 1 succeed while 2 and
// -1 return 0.
template <class T>
int32_t copy_at(const std::vector<T>& v, int32_t index, T* out) {
    if (!out || index < 0 || size_t(index) >= v.size()) return 0;
    *out = v[size_t(index)];
    return 1;
}

// The same contract as copy_at for rows kept as raw bytes, where the slot takes a void pointer.
// The row's own length decides how much is written, because the slot passes no buffer size. A test
// must therefore make its rows no longer than the structure the caller reads them into.
int32_t copy_bytes(const std::vector<std::vector<unsigned char>>& v, int32_t index, void* out) {
    if (!out || index < 0 || size_t(index) >= v.size()) return 0;
    std::memcpy(out, v[size_t(index)].data(), v[size_t(index)].size());
    return 1;
}

// Keeps "no answer" apart from "an empty answer". An unset optional returns 0 and leaves the
// buffer alone, while a set but empty one returns 1 and writes an empty string.
int32_t fill_optional(const std::optional<std::string>& text, char* out, size_t size) {
    if (!text) return 0;
    copy_text(out, size, *text);
    return 1;
}

}  // namespace

// Fills the table with lambdas that capture nothing, as they must to convert to plain function
// pointers, so each one reaches its object through `u`. Each slot adds its log entry before it
// reads or changes a reply field, so even a call that answers 0 or null shows up in calls(). A new
// slot should keep that order and log under its own slot name, because the lookups below match on
// it.
NetplayTestTable::NetplayTestTable() {
    VantoLauncherCNetplayCallbacks& t = table_;
    t.user = this;
    t.parse_launch_record = [](void* u, const char* r, char* reason, size_t n) -> int32_t {
        auto* s = me(u);
        // The logged number is the size of the caller's reason buffer, so an expected log line has
        // to use the size the caller really passes. The same holds for the other slots that log
        // `n`.
        s->record(line("parse_launch_record", r, n));
        // The reason is written only with a nonzero result. A result of 0 leaves the caller's
        // buffer as it was.
        if (s->parse_launch_result) copy_text(reason, n, s->parse_launch_reason);
        return s->parse_launch_result;
    };
    t.default_player_name = [](void* u) -> const char* {
        me(u)->record("default_player_name()");
        return me(u)->text(me(u)->default_player_name);
    };
    t.lobby_url_get = [](void* u) -> const char* {
        me(u)->record("lobby_url_get()");
        return me(u)->text(me(u)->lobby_url);
    };
    t.netplay_available = [](void* u) -> int32_t {
        me(u)->record("netplay_available()");
        return me(u)->netplay_available;
    };
    t.input_delay = [](void* u) -> int32_t {
        me(u)->record("input_delay()");
        return me(u)->input_delay;
    };
    t.rollback = [](void* u) -> int32_t {
        me(u)->record("rollback()");
        return me(u)->rollback;
    };
    t.room_max_players = [](void* u, int32_t host) -> int32_t {
        me(u)->record(line("room_max_players", host));
        return me(u)->room_max_players;
    };
    t.room_member_count = [](void* u) -> int32_t {
        auto* s = me(u);
        // With three `members` and two `room_members` the count is 3, so member_get(2) succeeds
        // while room_member_get(2) returns 0. A test that fills both lists should give them the
        // same length if the caller walks both.
        s->record("room_member_count()");
        // One count for both member lists: the lobby's rows when it has them.
        return int32_t(s->members.empty() ? s->room_members.size() : s->members.size());
    };
    t.room_member_get = [](void* u, int32_t i, VantoLauncherCRoomMember* out) -> int32_t {
        me(u)->record(line("room_member_get", i));
        return copy_at(me(u)->room_members, i, out);
    };
    t.room_refresh = [](void* u) -> int32_t {
        me(u)->record("room_refresh()");
        return me(u)->room_refresh_result;
    };
    t.lobby_server_label = [](void* u) -> const char* {
        me(u)->record("lobby_server_label()");
        return me(u)->text(me(u)->lobby_server_label);
    };
    t.set_lobby_url = [](void* u, const char* url) {
        me(u)->record(line("set_lobby_url", url));
        // The new address replaces the reply of lobby_url_get, so a caller reads back what it set.
        // A null address unsets the optional instead of storing an empty string.
        me(u)->lobby_url = url ? std::optional<std::string>(url) : std::nullopt;
    };
    t.connect = [](void* u) { me(u)->record("connect()"); };
    t.is_connected = [](void* u) -> int32_t {
        me(u)->record("is_connected()");
        return me(u)->connected;
    };
    t.is_connecting = [](void* u) -> int32_t {
        me(u)->record("is_connecting()");
        return me(u)->connecting;
    };
    t.poll = [](void* u) { me(u)->record("poll()"); };
    // Only logged: default_player_name and account_name keep the replies the test gave them.
    t.set_display_name = [](void* u, const char* name) { me(u)->record(line("set_display_name", name)); };
    t.name_rejected = [](void* u, const char* name) -> int32_t {
        me(u)->record(line("name_rejected", name));
        return me(u)->name_rejected;
    };
    t.request_lobby_list = [](void* u) { me(u)->record("request_lobby_list()"); };
    t.set_browse_scope = [](void* u, int32_t scope) { me(u)->record(line("set_browse_scope", scope)); };
    t.lobby_count = [](void* u) -> int32_t {
        me(u)->record("lobby_count()");
        // The count comes from the same vector that lobby_get reads, so the valid indexes are 0 to
        // count - 1. The other count and get pairs backed by a single vector work the same way.
        return int32_t(me(u)->rooms.size());
    };
    t.lobby_get = [](void* u, int32_t i, void* out) -> int32_t {
        me(u)->record(line("lobby_get", i));
        return copy_bytes(me(u)->rooms, i, out);
    };
    t.local_address = [](void* u, char* out, size_t n) -> int32_t {
        me(u)->record(line("local_address", n));
        return fill_optional(me(u)->local_address, out, n);
    };
    t.public_address = [](void* u, char* out, size_t n) -> int32_t {
        me(u)->record(line("public_address", n));
        return fill_optional(me(u)->public_address, out, n);
    };
    t.host_address_get = [](void* u, int32_t i, VantoLauncherCHostAddress* out) -> int32_t {
        me(u)->record(line("host_address_get", i));
        return copy_at(me(u)->host_addresses, i, out);
    };
    t.create_lobby = [](void* u, const char* name, const char* endpoint, const char* password,
                        const VantoLauncherCSettings* settings, int32_t lan, int32_t seats) -> int32_t {
        auto* s = me(u);
        // The settings are logged only as present or absent, not by content. A call without
        // endpoint and password logs as create_lobby("Room", null, null, "settings", 0, 2). The
        // slot puts no row in `rooms` and leaves `in_room` alone, so a test that needs the new
        // room to appear sets those itself.
        s->record(line("create_lobby", name, endpoint, password, settings ? "settings" : nullptr, lan, seats));
        return s->create_lobby_result;
    };
    t.join_lobby = [](void* u, const void* row, const char* password, const char* bind) -> int32_t {
        auto* s = me(u);
        // Joined by hand because row_arg() already returns finished log text, and line() would
        // pass it to arg(), which has no overload for std::string.
        s->record("join_lobby(" + row_arg(row) + ", " + arg(password) + ", " + arg(bind) + ")");
        return s->join_result;
    };
    t.launch_pending = [](void* u) -> int32_t {
        me(u)->record("launch_pending()");
        return me(u)->launch_pending;
    };
    t.take_launch = [](void* u, VantoLauncherCNetplayHandoff* out) -> int32_t {
        auto* s = me(u);
        s->record("take_launch()");
        // Hands out a copy and keeps the record, so repeated calls give the same handoff until
        // launch_consumed clears it. The answer depends on the record alone: `launch_pending` may
        // be 1 while this returns 0 because the test set no record.
        if (!s->launch_record || !out) return 0;
        *out = *s->launch_record;
        return 1;
    };
    t.launch_consumed = [](void* u) {
        auto* s = me(u);
        s->record("launch_consumed()");
        // The flag and the record are cleared together. Otherwise a caller that polls after
        // consuming the launch would see a pending launch with nothing to take, or could take the
        // old one again.
        s->launch_pending = 0;
        s->launch_record.reset();
    };
    t.last_error = [](void* u) -> const char* {
        auto* s = me(u);
        s->record("last_error()");
        // Peeks at the oldest error without removing it, so asking twice gives the same text. The
        // pointer belongs to the queued string and is valid only until clear_last_error removes
        // that entry.
        return s->errors.empty() ? nullptr : s->errors.front().c_str();
    };
    t.clear_last_error = [](void* u) {
        auto* s = me(u);
        s->record("clear_last_error()");
        // Drops one error, not the whole queue: with two queued, the next last_error returns the
        // second. Clearing an empty queue is logged and does nothing else.
        if (!s->errors.empty()) s->errors.pop_front();
    };
    t.lobby_kinds_offered = [](void* u) -> int32_t {
        me(u)->record("lobby_kinds_offered()");
        return me(u)->lobby_kinds_offered;
    };
    t.lobby_kind = [](void* u) -> int32_t {
        me(u)->record("lobby_kind()");
        return me(u)->lobby_kind;
    };
    t.set_lobby_kind = [](void* u, int32_t kind) {
        me(u)->record(line("set_lobby_kind", kind));
        // Stored as given, with no check against `lobby_kinds_offered`, so lobby_kind returns any
        // value the caller set.
        me(u)->lobby_kind = kind;
    };
    t.lobby_mod_count = [](void* u) -> int32_t {
        me(u)->record("lobby_mod_count()");
        return int32_t(me(u)->lobby_mods.size());
    };
    t.lobby_mod_get = [](void* u, int32_t i, VantoLauncherCLobbyMod* out) -> int32_t {
        me(u)->record(line("lobby_mod_get", i));
        return copy_at(me(u)->lobby_mods, i, out);
    };
    t.spectators_allowed = [](void* u) -> int32_t {
        me(u)->record("spectators_allowed()");
        return me(u)->spectators_allowed;
    };
    t.set_spectators_allowed = [](void* u, int32_t on) {
        me(u)->record(line("set_spectators_allowed", on));
        me(u)->spectators_allowed = on;
    };
    t.set_input_delay = [](void* u, int32_t frames) {
        me(u)->record(line("set_input_delay", frames));
        me(u)->input_delay = frames;
    };
    t.set_rollback = [](void* u, int32_t on) {
        me(u)->record(line("set_rollback", on));
        me(u)->rollback = on;
    };
    t.set_input_prediction = [](void* u, int32_t frames) {
        me(u)->record(line("set_input_prediction", frames));
        // Read back through get_input_prediction, which shares this field. It is separate from
        // `input_delay` and `rollback`, and setting one leaves the others alone.
        me(u)->input_prediction = frames;
    };
    t.set_room_seats = [](void* u, int32_t seats) -> int32_t {
        me(u)->record(line("set_room_seats", seats));
        // Gives the scripted result only. Neither `room_capacity` nor `room_max_players` follows
        // the requested seats, so a test that expects the new size to show must change those
        // fields too.
        return me(u)->set_room_seats_result;
    };
    t.online_count = [](void* u) -> int32_t {
        me(u)->record("online_count()");
        return int32_t(me(u)->online.size());
    };
    t.online_get = [](void* u, int32_t i, VantoLauncherCOnlinePlayer* out) -> int32_t {
        me(u)->record(line("online_get", i));
        return copy_at(me(u)->online, i, out);
    };
    t.server_chat_send = [](void* u, const char* text) -> int32_t {
        me(u)->record(line("server_chat_send", text));
        // The sent text goes to the log and not into `server_chat`, so server_chat_count does not
        // grow. A test that wants an echo adds the row itself. The room's chat_send treats
        // `room_chat` the same way.
        return me(u)->server_chat_send_result;
    };
    t.server_chat_count = [](void* u) -> int32_t {
        me(u)->record("server_chat_count()");
        return int32_t(me(u)->server_chat.size());
    };
    t.server_chat_get = [](void* u, int32_t i, void* out) -> int32_t {
        me(u)->record(line("server_chat_get", i));
        return copy_bytes(me(u)->server_chat, i, out);
    };
    t.signin_available = [](void* u) -> int32_t {
        me(u)->record("signin_available()");
        return me(u)->signin_available;
    };
    t.signin_begin = [](void* u) -> int32_t {
        me(u)->record("signin_begin()");
        // Starting a sign-in leaves `signin_state` as it is. The test moves that field on by hand
        // to play each stage, and only sign_out resets it here.
        return me(u)->signin_begin_result;
    };
    t.signin_state = [](void* u) -> int32_t {
        me(u)->record("signin_state()");
        return me(u)->signin_state;
    };
    t.account_name = [](void* u) -> const char* {
        me(u)->record("account_name()");
        return me(u)->text(me(u)->account_name);
    };
    t.report_messages = [](void* u, const char* const* ids, int32_t count, int32_t reason,
                           const char* note) -> int32_t {
        auto* s = me(u);
        std::string l = "report_messages([";
        // A null id list logs as [] while the count is still logged as passed, so a mismatch
        // between the two stays visible. Ids "a" and "b" with reason 1 and no note give
        // report_messages(["a", "b"], 2, 1, null).
        for (int32_t i = 0; ids && i < count; ++i) l += (i ? ", " : "") + arg(ids[i]);
        s->record(l + "], " + arg(count) + ", " + arg(reason) + ", " + arg(note) + ")");
        return s->report_result;
    };
    t.set_blocked_list = [](void* u, const char* ids) { me(u)->record(line("set_blocked_list", ids)); };
    t.automatch_queue_count = [](void* u) -> int32_t {
        me(u)->record("automatch_queue_count()");
        return int32_t(me(u)->automatch_queues.size());
    };
    t.automatch_queue_get = [](void* u, int32_t i, VantoLauncherCAutomatchQueue* out) -> int32_t {
        me(u)->record(line("automatch_queue_get", i));
        return copy_at(me(u)->automatch_queues, i, out);
    };
    t.automatch_join = [](void* u, const char* queue) -> int32_t {
        me(u)->record(line("automatch_join", queue));
        // Joining does not change `automatch_state`, so the test decides when the queue or a match
        // shows up. automatch_leave does reset the state to 0.
        return me(u)->automatch_join_result;
    };
    t.automatch_state = [](void* u) -> int32_t {
        me(u)->record("automatch_state()");
        return me(u)->automatch_state;
    };
    t.automatch_match_get = [](void* u, VantoLauncherCAutomatchMatch* out) -> int32_t {
        auto* s = me(u);
        s->record("automatch_match_get()");
        // Returns a copy and keeps the match, so it can be asked for on every poll.
        // automatch_respond does not remove it either: after an answer, the test clears or
        // replaces the match itself.
        if (!s->automatch_match || !out) return 0;
        *out = *s->automatch_match;
        return 1;
    };
    t.automatch_respond = [](void* u, int32_t accept) { me(u)->record(line("automatch_respond", accept)); };
    t.matchmaking_status = [](void* u) -> const char* {
        me(u)->record("matchmaking_status()");
        return me(u)->text(me(u)->matchmaking_status);
    };
    t.relay_info = [](void* u, char* out, size_t n) -> int32_t {
        me(u)->record(line("relay_info", n));
        return fill_optional(me(u)->relay_info, out, n);
    };
    t.relay_error_variant = [](void* u, int32_t which) -> int32_t {
        me(u)->record(line("relay_error_variant", which));
        return me(u)->relay_error_variant;
    };
    t.startup_switch_a = [](void* u, int32_t on) { me(u)->record(line("startup_switch_a", on)); };
    t.startup_switch_b = [](void* u, int32_t on) { me(u)->record(line("startup_switch_b", on)); };

    t.leave_room = [](void* u, int32_t flags) {
        me(u)->record(line("leave_room", flags));
        // Only the in-room flag drops. The members, the chat and `is_host` keep their values, so a
        // test that enters another room afterwards has to reset what should differ.
        me(u)->in_room = 0;
    };
    t.in_room = [](void* u) -> int32_t {
        me(u)->record("in_room()");
        return me(u)->in_room;
    };
    t.is_host = [](void* u) -> int32_t {
        me(u)->record("is_host()");
        return me(u)->is_host;
    };
    t.member_get = [](void* u, int32_t i, LobbyMember* out) -> int32_t {
        me(u)->record(line("member_get", i));
        // Reads `members`, whereas room_member_get reads `room_members`. The two lists hold
        // different structures and are filled separately.
        return copy_at(me(u)->members, i, out);
    };
    t.move_member = [](void* u, int32_t from, int32_t to) -> int32_t {
        me(u)->record(line("move_member", from, to));
        return me(u)->move_member_result;
    };
    t.set_mods_ready = [](void* u, int32_t all) { me(u)->record(line("set_mods_ready", all)); };
    t.start_match = [](void* u, const VantoLauncherCSettings* settings) -> int32_t {
        me(u)->record(line("start_match", settings ? "settings" : nullptr));
        return me(u)->start_match_result;
    };
    t.kick_member = [](void* u, int32_t number) { me(u)->record(line("kick_member", number)); };
    t.room_capacity = [](void* u) -> int32_t {
        me(u)->record("room_capacity()");
        return me(u)->room_capacity;
    };
    t.get_input_prediction = [](void* u) -> int32_t {
        me(u)->record("get_input_prediction()");
        return me(u)->input_prediction;
    };
    t.get_multitap_analog = [](void* u) -> int32_t {
        me(u)->record("get_multitap_analog()");
        return me(u)->multitap_analog;
    };
    t.set_multitap_analog = [](void* u, int32_t on) {
        me(u)->record(line("set_multitap_analog", on));
        me(u)->multitap_analog = on;
    };
    t.cancel_download = [](void* u) { me(u)->record("cancel_download()"); };
    t.download_progress = [](void* u) -> int32_t {
        me(u)->record("download_progress()");
        return me(u)->download_progress;
    };
    t.transfer_error = [](void* u, char* out, size_t n) -> int32_t {
        me(u)->record(line("transfer_error", n));
        return fill_optional(me(u)->transfer_error, out, n);
    };
    t.is_link_room = [](void* u) -> int32_t {
        me(u)->record("is_link_room()");
        return me(u)->is_link_room;
    };
    t.room_layout = [](void* u) -> int32_t {
        me(u)->record("room_layout()");
        return me(u)->room_layout;
    };
    t.mods_changed = [](void* u) { me(u)->record("mods_changed()"); };
    t.plan_count = [](void* u) -> int32_t {
        me(u)->record("plan_count()");
        return int32_t(me(u)->plan.size());
    };
    t.plan_get = [](void* u, int32_t i, LobbyPlanEntry* out) -> int32_t {
        me(u)->record(line("plan_get", i));
        return copy_at(me(u)->plan, i, out);
    };
    t.missing_mod_count = [](void* u) -> int32_t {
        me(u)->record("missing_mod_count()");
        // A field of its own, not worked out from `plan`. A test that scripts a plan with missing
        // mods sets this number to match.
        return me(u)->missing_mod_count;
    };
    t.download_all = [](void* u) -> int32_t {
        // Answers at once and moves nothing: `download_progress`, `entry_progress` and
        // `missing_mod_count` stay put until the test changes them. This lets a test hold a
        // download at any point.
        me(u)->record("download_all()");
        return me(u)->download_all_result;
    };
    t.can_download = [](void* u) -> int32_t {
        me(u)->record("can_download()");
        return me(u)->can_download;
    };
    t.download_one = [](void* u, int32_t i) -> int32_t {
        me(u)->record(line("download_one", i));
        return me(u)->download_one_result;
    };
    t.entry_progress = [](void* u, int32_t i) -> int32_t {
        auto* s = me(u);
        s->record(line("entry_progress", i));
        // An index without a scripted value gives -1, so a plan may have more entries than
        // `entry_progress` has values.
        return i >= 0 && size_t(i) < s->entry_progress.size() ? s->entry_progress[size_t(i)] : -1;
    };
    t.request_seat = [](void* u, int32_t number) -> int32_t {
        me(u)->record(line("request_seat", number));
        return me(u)->request_seat_result;
    };
    t.request_swap = [](void* u, int32_t number) -> int32_t {
        me(u)->record(line("request_swap", number));
        return me(u)->request_swap_result;
    };
    t.incoming_swap = [](void* u, char* name, size_t n, int32_t* seat) -> int32_t {
        auto* s = me(u);
        s->record(line("incoming_swap", n));
        // Without a scripted request the name and seat stay untouched. With one, the slot returns
        // 1 on every call until answer_swap removes the request, and the caller may pass a null
        // `seat` if it wants only the name.
        if (!s->incoming_swap) return 0;
        copy_text(name, n, s->incoming_swap->first);
        if (seat) *seat = s->incoming_swap->second;
        return 1;
    };
    t.answer_swap = [](void* u, int32_t accept) {
        me(u)->record(line("answer_swap", accept));
        // Accepting and declining both remove the request, and only the log tells them apart.
        // `swap_state` and the member list do not change.
        me(u)->incoming_swap.reset();
    };
    t.swap_state = [](void* u) -> int32_t {
        me(u)->record("swap_state()");
        return me(u)->swap_state;
    };
    t.clear_swap_state = [](void* u) {
        me(u)->record("clear_swap_state()");
        me(u)->swap_state = 0;
    };
    t.spectator_capacity = [](void* u) -> int32_t {
        me(u)->record("spectator_capacity()");
        return me(u)->spectator_capacity;
    };
    t.first_spectator = [](void* u) -> int32_t {
        me(u)->record("first_spectator()");
        return me(u)->first_spectator;
    };
    // Only logged. It neither looks at nor changes `p2_card_allowed`, which has its own setter
    // below.
    t.set_p2_card = [](void* u, int32_t card, int32_t offer) { me(u)->record(line("set_p2_card", card, offer)); };
    t.p2_card_allowed = [](void* u) -> int32_t {
        me(u)->record("p2_card_allowed()");
        return me(u)->p2_card_allowed;
    };
    t.set_p2_card_allowed = [](void* u, int32_t on) {
        me(u)->record(line("set_p2_card_allowed", on));
        me(u)->p2_card_allowed = on;
    };
    t.chat_count = [](void* u) -> int32_t {
        me(u)->record("chat_count()");
        return int32_t(me(u)->room_chat.size());
    };
    t.chat_send = [](void* u, const char* text) -> int32_t {
        me(u)->record(line("chat_send", text));
        return me(u)->room_chat_send_result;
    };
    t.chat_get = [](void* u, int32_t i, void* out) -> int32_t {
        me(u)->record(line("chat_get", i));
        return copy_bytes(me(u)->room_chat, i, out);
    };
    t.host_may_spectate = [](void* u) -> int32_t {
        me(u)->record("host_may_spectate()");
        return me(u)->host_may_spectate;
    };
    t.connection_type_count = [](void* u) -> int32_t {
        me(u)->record("connection_type_count()");
        return int32_t(me(u)->connection_types.size());
    };
    t.connection_type_name = [](void* u, int32_t i, int32_t* id) -> const char* {
        auto* s = me(u);
        s->record(line("connection_type_name", i));
        // A bad index returns null and leaves `id` unwritten. The name points into the vector's
        // own string, so it stays valid only while the test leaves `connection_types` alone.
        if (i < 0 || size_t(i) >= s->connection_types.size()) return nullptr;
        if (id) *id = s->connection_types[size_t(i)].first;
        return s->connection_types[size_t(i)].second.c_str();
    };
    t.connection_type_current = [](void* u) -> int32_t {
        me(u)->record("connection_type_current()");
        return me(u)->connection_type;
    };
    t.set_connection_type = [](void* u, int32_t id) {
        // Takes the id from the pair, not the list index. With types {5, "A"} and {9, "B"},
        // choosing the second row means passing 9, and connection_type_current then returns 9. Ids
        // outside the list are stored too.
        me(u)->record(line("set_connection_type", id));
        me(u)->connection_type = id;
    };
    t.set_local_ready = [](void* u, int32_t ready) { me(u)->record(line("set_local_ready", ready)); };

    t.signin_error = [](void* u) -> const char* {
        me(u)->record("signin_error()");
        return me(u)->text(me(u)->signin_error);
    };
    t.resolve_join_target = [](void* u, int32_t i, void* out) -> int32_t {
        auto* s = me(u);
        s->record(line("resolve_join_target", i));
        // Uses the same rows as lobby_get, behind a switch. A `resolve_join_result` of 0 fails
        // every row, and otherwise the index must still be in range.
        return s->resolve_join_result ? copy_bytes(s->rooms, i, out) : 0;
    };
    t.lan_scan = [](void* u, int32_t on) { me(u)->record(line("lan_scan", on)); };
    t.lan_refresh = [](void* u) { me(u)->record("lan_refresh()"); };
    t.automatch_supported = [](void* u) -> int32_t {
        me(u)->record("automatch_supported()");
        return me(u)->automatch_supported;
    };
    t.automatch_seconds_queued = [](void* u) -> int32_t {
        me(u)->record("automatch_seconds_queued()");
        return me(u)->automatch_seconds_queued;
    };
    t.automatch_others_waiting = [](void* u) -> int32_t {
        me(u)->record("automatch_others_waiting()");
        return me(u)->automatch_others_waiting;
    };
    t.automatch_leave = [](void* u) {
        me(u)->record("automatch_leave()");
        // Resets only the state. The waiting time, the number of others waiting and any scripted
        // match keep their values.
        me(u)->automatch_state = 0;
    };
    t.account_handle = [](void* u) -> const char* {
        me(u)->record("account_handle()");
        return me(u)->text(me(u)->account_handle);
    };
    t.sign_out = [](void* u) {
        me(u)->record("sign_out()");
        me(u)->signin_state = 0;
    };
    t.set_account_name = [](void* u, const char* name) -> int32_t {
        me(u)->record(line("set_account_name", name));
        return me(u)->set_account_name_result;
    };
}

// Takes the entry by value so the slots' temporary strings can be moved into the log. The lock is
// held for the push alone.
void NetplayTestTable::record(std::string l) {
    std::lock_guard<std::mutex> lock(log_mutex_);
    log_.push_back(std::move(l));
}

// Returns a copy made under the lock, so a test can walk it while further calls are being logged.
std::vector<std::string> NetplayTestTable::calls() const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return log_;
}

// Requires "(" right after the name, so "lobby_kind" does not match lobby_kinds_offered().
// Matching from the start also keeps "chat_send" from matching server_chat_send("hi"). The size
// test comes first because it keeps the index of that character within the string.
static bool named(const std::string& l, std::string_view name) {
    return l.size() > name.size() && l.compare(0, name.size(), name) == 0 && l[name.size()] == '(';
}

std::vector<std::string> NetplayTestTable::calls_named(std::string_view name) const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    std::vector<std::string> out;
    for (const auto& l : log_)
        if (named(l, name)) out.push_back(l);
    return out;
}

int NetplayTestTable::count(std::string_view name) const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    // The same match as calls_named, without copying the entries.
    return int(std::count_if(log_.begin(), log_.end(), [&](const std::string& l) { return named(l, name); }));
}

// Returns a position in the whole log, so results for different names can be compared to check the
// order of calls. To find the next match, pass the last result plus 1. A negative `from` starts at
// 0, and one past the end finds nothing and gives -1.
int NetplayTestTable::find(std::string_view name, int from) const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    for (size_t i = size_t(std::max(from, 0)); i < log_.size(); ++i)
        if (named(log_[i], name)) return int(i);
    return -1;
}

// Empties the log and nothing else. Reply fields, including those changed by setter slots, keep
// their values. Positions found earlier no longer apply, as the next entry is number 0 again.
void NetplayTestTable::clear_calls() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    log_.clear();
}

}  // namespace karvo_test
