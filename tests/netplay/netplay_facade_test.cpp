// The inert netplay facade, its launch record and the Start-button
// switches: every query answers "no session", the record fills by its
// rules, and starting a session opens no socket.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/input/psx_net_pad.h"
#include "netplay/psx_lobby_client.h"
#include "netplay/psx_netplay.h"
#include "state/child_run.h"
#include "support/test_paths.h"

extern "C" {
// These prototypes are written by hand and have C linkage, so the linker does not compare
// parameter types. A changed signature in the defining code must be copied here, or the calls
// below would pass wrong arguments without a build error.
uint32_t np_sched_wire_for_sim(uint32_t tick);
int np_sched_on_remote_miss(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char** reason);
const char* np_sched_admit_stall_tag(void);
uint32_t psx_netplay_rb_sticky_bb_pc(void);
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*);
void psx_netplay_rb_cpu_for_present_digest(void* dst, const void* src);
}

namespace {

// Sets the variables for the scope (null = unset) and puts them back after.
struct EnvScope {
    // Old values are kept as string copies, since the pointer from getenv may go stale once setenv
    // or unsetenv runs.
    std::vector<std::pair<std::string, std::string>> saved;
    // Names that did not exist on entry. They are removed again at the end, because an empty value
    // is not the same as no variable.
    std::vector<std::string> unset_after;
    using Vars = std::vector<std::pair<const char*, const char*>>;
    // Records the old state of each name before changing it. Give a name once per scope: a second
    // entry would save the value the first one set, and the destructor would put that back last.
    explicit EnvScope(const Vars& vars) {
        for (auto& [k, v] : vars) {
            if (const char* old = std::getenv(k))
                saved.emplace_back(k, old);
            else
                unset_after.emplace_back(k);
            // Null and "" differ here: null removes the variable, while "" leaves it present with
            // an empty value, which several tests rely on.
            if (v)
                ::setenv(k, v, 1);
            else
                ::unsetenv(k);
        }
    }
    ~EnvScope() {
        for (auto& [k, v] : saved) ::setenv(k.c_str(), v.c_str(), 1);
        for (auto& k : unset_after) ::unsetenv(k.c_str());
    }
};

// The variables config_with clears before each case. A setting that the config code reads but this
// list lacks would let the developer's own shell change the results.
const char* kNetVars[] = {"PSX_NETPLAY",           "PSX_NET_SLOT",          "PSX_NET_SLOTS",
                          "PSX_NET_INPUT_PLAYER",  "PSX_NET_DELAY",         "PSX_NET_PREDICTION",
                          "PSX_NET_SESSION_ID",    "PSX_NET_BIND",          "PSX_NET_PEER",
                          "PSX_NET_TRANSPORT",     "PSX_NET_FORCE_TURN",    "PSX_NET_MODE",
                          "PSX_NET_GUEST_MEMCARD", "PSX_NET_HOST_SPECTATES"};

// Builds a config as a process with just the given variables would see it: clear the listed names,
// set the case's own, then fill the defaults and apply the environment.
PsxNetplayConfig config_with(const EnvScope::Vars& vars) {
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* k : kNetVars) {
        if (const char* v = std::getenv(k)) saved.emplace_back(k, v);
        ::unsetenv(k);
    }
    EnvScope env(vars);
    PsxNetplayConfig c;
    // The record starts uninitialised, so defaults go first and the environment on top. In the
    // other order the defaults would overwrite what the environment had set.
    psx_netplay_config_defaults(&c);
    psx_netplay_apply_env(&c);
    for (auto& [k, v] : saved) ::setenv(k.c_str(), v.c_str(), 1);
    return c;
}

TEST(NetplayConfig, defaults_hold_two_slots_delay_two_and_the_any_address_bind) {
    PsxNetplayConfig c;
    // A nonzero fill proves that the fields checked below are really written, and do not just
    // happen to be zero on the stack.
    std::memset(&c, 0x5A, sizeof c);
    psx_netplay_config_defaults(&c);
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(c.slots, 2u);
    EXPECT_EQ(c.input_player, -1);
    EXPECT_EQ(c.delay, 2u);
    EXPECT_EQ(c.prediction, 4u);
    EXPECT_EQ(c.session, 1u);
    EXPECT_STREQ(c.bind, "0.0.0.0:7777");
    // The tail must be zero up to the end of the array, not just at the terminator. The text is 12
    // characters long, so a leftover 0x5A at index 12 or later fails.
    for (size_t i = std::strlen(c.bind); i < sizeof c.bind; ++i) EXPECT_EQ(c.bind[i], 0);
    EXPECT_EQ(c.peer[0], 0);
    EXPECT_EQ(c.plan_fp[0], 0);
    EXPECT_EQ(c.transport, 0u);
    EXPECT_EQ(c.mode, 0u);
    for (int s : c.seat_map) EXPECT_EQ(s, 0);
    psx_netplay_config_defaults(nullptr);  // nothing to do, no crash
    psx_netplay_apply_env(nullptr);
}

TEST(NetplayConfig, environment_rules) {
    // Longer than the 63 characters the record keeps. The string stays alive for the whole test
    // because the last case passes its c_str() pointer.
    const std::string long_bind(100, 'b');
    // One row of the table: a label for failure messages, the variables to set, and a check that
    // runs on the resulting config.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> vars;
        std::function<void(const PsxNetplayConfig&)> check;
    };
    // The rows pin exact spellings. Transport takes "ICE" and "lan" but reads "Lan" as 0, and mode
    // takes "rb" but not "RB", so a general case-insensitive compare would break them. Unknown
    // words give 0, the same as the default.
    const Case cases[] = {
        {"PSX_NETPLAY=0 leaves it off", {{"PSX_NETPLAY", "0"}}, [](auto& c) { EXPECT_EQ(c.enabled, 0); }},
        {"PSX_NETPLAY=yes turns it on", {{"PSX_NETPLAY", "yes"}}, [](auto& c) { EXPECT_EQ(c.enabled, 1); }},
        {"empty PSX_NETPLAY counts as unset",
         {{"PSX_NETPLAY", ""}},
         [](auto& c) { EXPECT_EQ(c.enabled, 0); }},
        {"numbers",
         {{"PSX_NET_SLOT", "3"},
          {"PSX_NET_SLOTS", "5"},
          {"PSX_NET_INPUT_PLAYER", "1"},
          {"PSX_NET_DELAY", "7"},
          {"PSX_NET_PREDICTION", "9"},
          {"PSX_NET_SESSION_ID", "4000000000"}},
         [](auto& c) {
             EXPECT_EQ(c.slot, 3u);
             EXPECT_EQ(c.slots, 5u);
             EXPECT_EQ(c.input_player, 1);
             EXPECT_EQ(c.delay, 7u);
             EXPECT_EQ(c.prediction, 9u);
             // 4000000000 is above 2147483647, the largest signed 32-bit value, but still fits in
             // unsigned 32 bits, so parsing through a signed int would fail here.
             EXPECT_EQ(c.session, 4000000000u);
         }},
        {"text that is no number reads 0",
         {{"PSX_NET_DELAY", "soon"}},
         [](auto& c) { EXPECT_EQ(c.delay, 0u); }},
        {"transport ice", {{"PSX_NET_TRANSPORT", "ICE"}}, [](auto& c) { EXPECT_EQ(c.transport, 1u); }},
        {"transport lan", {{"PSX_NET_TRANSPORT", "lan"}}, [](auto& c) { EXPECT_EQ(c.transport, 2u); }},
        {"transport Lan is unknown",
         {{"PSX_NET_TRANSPORT", "Lan"}},
         [](auto& c) { EXPECT_EQ(c.transport, 0u); }},
        {"mode rb", {{"PSX_NET_MODE", "rb"}}, [](auto& c) { EXPECT_EQ(c.mode, 1u); }},
        {"mode RB is unknown", {{"PSX_NET_MODE", "RB"}}, [](auto& c) { EXPECT_EQ(c.mode, 0u); }},
        {"mode delay-sync", {{"PSX_NET_MODE", "delay-sync"}}, [](auto& c) { EXPECT_EQ(c.mode, 0u); }},
        {"force turn", {{"PSX_NET_FORCE_TURN", "1"}}, [](auto& c) { EXPECT_EQ(c.force_turn, 1u); }},
        {"force turn 0", {{"PSX_NET_FORCE_TURN", "0"}}, [](auto& c) { EXPECT_EQ(c.force_turn, 0u); }},
        {"guest memcard",
         {{"PSX_NET_GUEST_MEMCARD", "yes"}},
         [](auto& c) { EXPECT_EQ(c.guest_memcard, 1u); }},
        {"host spectates 0 clears it",
         {{"PSX_NET_HOST_SPECTATES", "0"}},
         [](auto& c) { EXPECT_EQ(c.host_spectates, 0u); }},
        {"host spectates",
         {{"PSX_NET_HOST_SPECTATES", "1"}},
         [](auto& c) { EXPECT_EQ(c.host_spectates, 1u); }},
        {"peer", {{"PSX_NET_PEER", "10.0.0.2:7000"}}, [](auto& c) { EXPECT_STREQ(c.peer, "10.0.0.2:7000"); }},
    };
    for (const Case& k : cases) {
        // The label is needed because a failing check reports the line of its lambda, not the row
        // being run.
        SCOPED_TRACE(k.name);
        k.check(config_with(k.vars));
    }
    const PsxNetplayConfig c = config_with({{"PSX_NET_BIND", long_bind.c_str()}});
    // Of 100 characters 63 are kept, and the terminator follows at index 63. Overlong text is cut,
    // not rejected.
    EXPECT_EQ(std::strlen(c.bind), 63u);
    EXPECT_EQ(std::string(c.bind), long_bind.substr(0, 63));
}

TEST(NetplayFacade, every_query_answers_no_session) {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    // Turned on so that the refusal below cannot be put down to a disabled config.
    c.enabled = 1;
    EXPECT_EQ(psx_netplay_start(&c), -1);
    EXPECT_EQ(psx_netplay_start(nullptr), -1);
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_EQ(psx_netplay_is_running(), 0);
    EXPECT_EQ(psx_netplay_is_resimulating(), 0);
    EXPECT_EQ(psx_netplay_rollback_mode(), 0);
    EXPECT_STREQ(psx_netplay_transport_name(), "none");
    EXPECT_EQ(psx_netplay_is_host(), 0);
    EXPECT_EQ(psx_netplay_is_spectator(), 0);
    EXPECT_EQ(psx_netplay_local_slot(), -1);
    EXPECT_GT(psx_netplay_local_port(), 1u);  // no split-screen half
    // This is -1 as an unsigned number, which is why it also passes the greater-than-1 check
    // above.
    EXPECT_EQ(psx_netplay_local_port(), 0xFFFFFFFFu);
    EXPECT_EQ(psx_netplay_input_player(), 0);
    EXPECT_EQ(psx_netplay_sim_tick(), 0u);
    EXPECT_EQ(psx_netplay_input_delay(), 2u);
    EXPECT_EQ(psx_netplay_catchup_budget(), 0u);
    // Expected to be 1, unlike the zeros around it: without a session there is no peer to wait
    // for.
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    EXPECT_EQ(psx_netplay_in_load_barrier(), 0);
    EXPECT_EQ(psx_netplay_request_save(3), 0);
    EXPECT_EQ(psx_netplay_request_load(3), 0);
    EXPECT_EQ(psx_netplay_peer_disconnected(1500), 0);
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500u);
    EXPECT_EQ(psx_netplay_needs_local_sample(), 0);
    EXPECT_EQ(psx_netplay_cd_bisect_active(), 0);

    // Starting at 7 instead of 0 makes a stray write of zero show up.
    uint32_t tick = 7, local = 7, remote = 7;
    EXPECT_EQ(psx_netplay_input_desync(&tick, &local, &remote), 0);
    EXPECT_EQ(tick, 7u);  // nothing written
    EXPECT_EQ(local, 7u);
    // Starts at 0, the opposite of the expected result. Pad bits are active low, so 0xFFFF means
    // nothing is pressed. Unlike the desync query, this one writes its output even though it
    // returns 0.
    uint16_t buttons = 0;
    EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
    EXPECT_EQ(buttons, 0xFFFF);
    EXPECT_EQ(psx_netplay_live_pad_buttons(nullptr), 0);
    int x = 5, y = 5, w = 5, h = 5;
    EXPECT_EQ(psx_netplay_local_view(640, 480, &x, &y, &w, &h), 0);
    // Four untouched fives add up to 20.
    EXPECT_EQ(x + y + w + h, 20);
}

TEST(NetplayFacade, diagnostic_texts_fit_their_buffers) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    uint32_t a = 9, b = 9;
    psx_netplay_admit_wait_info(buf, 8, &a, &b);
    EXPECT_EQ(std::string(buf, 3), "off");
    // The text takes indexes 0 to 2, and the rest of the given size is zero-filled, not just
    // terminated.
    for (int i = 3; i < 8; ++i) EXPECT_EQ(buf[i], 0);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
    std::memset(buf, 'x', sizeof buf);
    psx_netplay_admit_wait_info(buf, 1, nullptr, nullptr);
    // With size 1 there is room for the terminator alone, and the next byte must keep its 'x' to
    // show that the size is respected.
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 'x');
    std::memset(buf, 'x', sizeof buf);
    psx_netplay_admit_wait_info(buf, 3, nullptr, nullptr);  // a short buffer still ends
    // "off" needs four bytes. With size 3 the terminator takes index 2, so at most two letters
    // fit.
    EXPECT_EQ(buf[2], 0);

    char diag[16];
    psx_netplay_link_diag(diag, sizeof diag);
    EXPECT_STREQ(diag, "off");
    int32_t i1 = 4, i2 = 4;
    // Returns 0 for no snapshot but still fills the text and zeroes both numbers, so a caller that
    // ignores the result reads no stale data.
    EXPECT_EQ(psx_netplay_diag_snapshot(diag, sizeof diag, &i1, &i2), 0);
    EXPECT_STREQ(diag, "off");
    EXPECT_EQ(i1, 0);
    EXPECT_EQ(i2, 0);
    // The size is nonzero on purpose: the null pointer itself must be checked, not just the
    // length.
    psx_netplay_link_diag(nullptr, 10);
    psx_netplay_admit_wait_info(nullptr, 0, nullptr, nullptr);
}

TEST(NetplayFacade, rollback_engine_and_scheduler_answer_as_without_a_peer) {
    EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), 0u);
    uint32_t out = 3;
    EXPECT_EQ(psx_netplay_rb_recover_null_pc(nullptr, &out), 0);
    // Simulation and wire ticks are the same number here, with no delay offset added.
    EXPECT_EQ(np_sched_wire_for_sim(1234), 1234u);
    const char* reason = nullptr;
    EXPECT_EQ(np_sched_on_remote_miss(1, 2, 3, 4, 5, &reason), 1);
    EXPECT_STREQ(reason, "stub");
    // The reason pointer is optional, and leaving it out does not change the result.
    EXPECT_EQ(np_sched_on_remote_miss(1, 2, 3, 4, 5, nullptr), 1);
    EXPECT_STREQ(np_sched_admit_stall_tag(), "");
    CPUState src{}, dst{};
    src.pc = 0x80012345u;
    src.gpr[4] = 99;
    psx_netplay_rb_cpu_for_present_digest(&dst, &src);
    EXPECT_EQ(dst.gpr[4], 99u);
    // Registers are copied but the program counter is not: src holds 0x80012345 and dst still
    // reads 0.
    EXPECT_EQ(dst.pc, 0u);
    psx_netplay_rb_cpu_for_present_digest(nullptr, &src);
}

TEST(LobbyFacade, records_are_static_zero_and_never_null) {
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(caps->present, 0u);
    EXPECT_EQ(caps->package_count, 0);
    // A repeated call gives the same address, so the record is shared and the caller must not free
    // it.
    EXPECT_EQ(caps, psx_lobby_match_caps());
    const PsxLobbyJoinInfo* join = psx_lobby_join_info();
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->active, 0u);
    EXPECT_EQ(join->join_flag, 0u);
    // The four getters return different record types, so the loop holds them as const void* and
    // looks at the first byte of each.
    for (const void* p : {psx_lobby_mod_offer(), psx_lobby_turn_credentials(), psx_lobby_bios_offer(),
                          psx_lobby_memcard_offer()}) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(static_cast<const uint8_t*>(p)[0], 0);
    }
    EXPECT_EQ(psx_lobby_set_ready(1), -1);
    EXPECT_EQ(psx_lobby_connect("wss://x"), -1);
    EXPECT_EQ(psx_lobby_handoff_active(), 0);
    EXPECT_STREQ(psx_lobby_game_version(), "0.1.0");
    // Valid seats end at 7, as the next test shows, so spectator slots starting at 64 cannot
    // collide with them.
    EXPECT_EQ(psx_lobby_spectator_slot_base(), 64);
    EXPECT_STREQ(psx_lobby_display_name(), "");
}

TEST(LobbyFacade, seats_bios_settlement_and_texts) {
    EXPECT_EQ(psx_lobby_seat_valid(0), 1);
    EXPECT_EQ(psx_lobby_seat_valid(7), 1);
    EXPECT_EQ(psx_lobby_seat_valid(8), 0);
    // Becomes 4294967295. A signed "less than 8" test would wrongly accept it as -1.
    EXPECT_EQ(psx_lobby_seat_valid(uint32_t(-1)), 0);

    // An exact fit: "openbios" is 8 letters plus the terminator. The 8-byte buffer further down is
    // one byte short and must be refused.
    char nine[9];
    std::memset(nine, 'x', sizeof nine);
    int32_t out = 5;
    char text[4] = "abc";
    EXPECT_EQ(psx_lobby_settle_session_bios(nine, sizeof nine, &out, text, sizeof text), 0);
    EXPECT_STREQ(nine, "openbios");
    EXPECT_EQ(out, 0);
    EXPECT_EQ(text[0], 0);
    char eight[8];
    std::memset(eight, 'x', sizeof eight);
    EXPECT_EQ(psx_lobby_settle_session_bios(eight, sizeof eight, &out, nullptr, 0), -1);
    // A refused call leaves the buffer as it was, with no partial name in it.
    EXPECT_EQ(eight[0], 'x');
    EXPECT_EQ(psx_lobby_settle_session_bios(nullptr, 64, nullptr, nullptr, 0), -1);

    char buf[64];
    EXPECT_EQ(psx_lobby_replay_room(nullptr, buf, sizeof buf, 0), -1);
    EXPECT_STREQ(buf, "this build has no lobby client");
    EXPECT_EQ(psx_lobby_ingest_record(nullptr, buf, 5, 0), -1);
    // Size 5 holds four letters and the terminator, so the same message is cut to "this".
    EXPECT_STREQ(buf, "this");
    // Old text goes in first so that the check sees the call clear it, even though it reports 0.
    std::strcpy(buf, "left");
    EXPECT_EQ(psx_lobby_mod_xfer_failed(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    std::strcpy(buf, "left");
    EXPECT_EQ(psx_lobby_json_str(nullptr, nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
}

TEST(LobbyFacade, default_url_comes_from_the_environment_unless_empty) {
    // The URL is copied into a string inside the lambda, before the scope ends and changes the
    // environment again.
    const std::string builtin = [] {
        EnvScope e(EnvScope::Vars{{"PSX_NET_LOBBY_URL", nullptr}});
        return std::string(psx_lobby_default_url());
    }();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(builtin.rfind("wss://", 0), 0u);
    {
        EnvScope e(EnvScope::Vars{{"PSX_NET_LOBBY_URL", ""}});
        EXPECT_EQ(psx_lobby_default_url(), builtin);
    }
    {
        EnvScope e(EnvScope::Vars{{"PSX_NET_LOBBY_URL", "wss://example.test/lobby"}});
        EXPECT_STREQ(psx_lobby_default_url(), "wss://example.test/lobby");
    }
}

// Binding the default netplay port succeeds after a start attempt: the
// facade opened nothing.
TEST(NetplayFacade, starting_opens_no_socket_so_port_7777_stays_free) {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    ASSERT_EQ(psx_netplay_start(&c), -1);
    // UDP and TCP have separate port spaces, so both are tried.
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_INET, type, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(7777);
        // The any-address matches the default bind, and binding it would clash with a socket held
        // on a single local address too. The test therefore needs port 7777 unused by other
        // programs on the machine.
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "port 7777 is held";
        ::close(fd);
    }
}

// The switches are read once per process: each case runs in a child.
TEST(StartSwitches, on_only_for_exactly_one_and_announced_once) {
    struct Case {
        const char* value;
        int on;
    };
    // "11" catches a compare that looks at the first character alone. "yes" must stay off here,
    // although it turns PSX_NETPLAY on.
    const Case cases[] = {{"1", 1}, {"yes", 0}, {"11", 0}, {"0", 0}, {"", 0}};
    karvo_test::TempDir dir;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value);
        const ChildResult r = run_child(dir.path(), [&] {
            ::setenv("PSX_START_BISECT", k.value, 1);
            ::setenv("PSX_START_CONSUMER", k.value, 1);
            const int a = psx_start_bisect_enabled(), b = psx_start_consumer_enabled();
            ::setenv("PSX_START_BISECT", k.on ? "0" : "1", 1);  // cached: a later change is not seen
            // The verdict travels as the exit status, because a failed EXPECT in the child would
            // not be counted by the parent. _exit also skips the exit handlers inherited from the
            // test program.
            _exit(a == k.on && b == k.on && psx_start_bisect_enabled() == a ? 0 : 1);
        });
        EXPECT_EQ(r.status(), 0);
    }
}

TEST(StartSwitches, consumer_notes_log_edges_once_per_sim) {
    karvo_test::TempDir dir;
    const auto log = dir.path() / "err.txt";
    const ChildResult r = run_child(dir.path(), [&] {
        ::setenv("PSX_START_CONSUMER", "1", 1);
        // The notes go to stderr, so it is redirected to a file that the parent can read once the
        // child has ended.
        FILE* f = std::freopen(log.c_str(), "w", stderr);
        if (!f) _exit(2);
        // The frame counter starts at 1 in a fresh process. Separate exit codes, 2 and 3, tell the
        // parent which step failed.
        if (psx_start_consumer_offline_frame() != 1 || psx_start_consumer_offline_frame() != 2) _exit(3);
        psx_start_consumer_note(0, 10, 0xFFFF);  // first: "-"
        psx_start_consumer_note(0, 10, 0xFFFF);  // same sim, same state: nothing
        // 0xFFF7 differs from 0xFFFF in bit 3 (value 8), the Start bit. Cleared means pressed, so
        // the log shows start=1.
        psx_start_consumer_note(0, 10, 0xFFF7);  // same sim, pressed
        psx_start_consumer_note(0, 11, 0xFFF7);  // new sim, unchanged
        psx_start_consumer_note(0, 12, 0xFFFF);  // released
        psx_start_consumer_note(2, 12, 0xFFFF);  // slot 2 is not tracked
        // _exit does not flush stdio buffers, so without this, notes still buffered could be lost.
        std::fflush(stderr);
        _exit(0);
    });
    ASSERT_EQ(r.status(), 0);
    std::vector<std::string> notes;
    FILE* f = std::fopen(log.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[512];
    // Other lines may share the log, so just those with the note prefix are collected.
    while (std::fgets(line, sizeof line, f))
        if (std::strstr(line, "start-consumer n=")) notes.push_back(line);
    std::fclose(f);
    // Six calls give four notes: the repeat within sim 10 and the call for slot 2 add none. This
    // must be an ASSERT, since the lines below index up to notes[3].
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_NE(notes[0].find("n=1 mode=offline sim=10 slot=0 start=0 edge=- buttons=ffff"), std::string::npos);
    EXPECT_NE(notes[1].find("n=2 mode=offline sim=10 slot=0 start=1 edge=\xE2\x86\x93 buttons=fff7"),
              std::string::npos);
    // Start is still held in sim 11, so a note appears for the new sim but its edge is "-". Press
    // and release each have their own mark.
    EXPECT_NE(notes[2].find("sim=11 slot=0 start=1 edge=-"), std::string::npos);
    EXPECT_NE(notes[3].find("sim=12 slot=0 start=0 edge=\xE2\x86\x91"), std::string::npos);
}

}  // namespace
