// The host side of netplay: the launch record from defaults, environment
// and command line, the cycle-scale fold of the plan fingerprint, the
// failed start, one admission pass against the inert facade, and the soft
// exit's codes in a child process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_switches.h"
#include "host/netplay_host.h"
#include "netplay/psx_netplay.h"

namespace {

PsxNetplayConfig filled(std::vector<const char*> words) {
    words.insert(words.begin(), "karvo");
    PsxNetplayConfig c;
    netplay_config_fill(&c, int(words.size()), const_cast<char**>(words.data()));
    return c;
}

TEST(NetplayLaunch, command_line_options_over_the_environment) {
    ::setenv("PSX_NET_DELAY", "5", 1);
    ::setenv("PSX_NET_PEER", "env:1", 1);
    const PsxNetplayConfig plain = filled({});
    EXPECT_EQ(plain.enabled, 0);
    EXPECT_EQ(plain.delay, 5u);
    EXPECT_STREQ(plain.peer, "env:1");

    const std::string long_peer(80, 'p');
    const PsxNetplayConfig c =
        filled({"--net-delay", "3", "--net-slot", "1", "--net-input-player", "2", "--net-session-id",
                "4000000001", "--net-bind", ":9000", "--net-peer", long_peer.c_str()});
    EXPECT_EQ(c.enabled, 1);
    EXPECT_EQ(c.delay, 3u);
    EXPECT_EQ(c.slot, 1u);
    EXPECT_EQ(c.input_player, 2);
    EXPECT_EQ(c.session, 4000000001u);
    EXPECT_STREQ(c.bind, ":9000");
    EXPECT_EQ(std::string(c.peer), long_peer.substr(0, 63));
    ::unsetenv("PSX_NET_DELAY");
    ::unsetenv("PSX_NET_PEER");

    EXPECT_EQ(filled({"--netplay"}).enabled, 1);
    EXPECT_EQ(filled({"--net-anything", "x"}).enabled, 1);
    const PsxNetplayConfig dangling = filled({"--net-delay"});  // no value follows: ignored
    EXPECT_EQ(dangling.enabled, 1);
    EXPECT_EQ(dangling.delay, 2u);
    EXPECT_EQ(filled({"--headless"}).enabled, 0);
}

TEST(NetplayLaunch, cycle_scale_changes_the_last_eight_digits) {
    struct Case {
        const char* fp;
        uint32_t scale;
        const char* want_tail;  // last 8 digits
        bool placeholder;
    };
    const std::string fp64 = "0123456789abcdef0123456789abcdef0123456789abcdef0000000000000000";
    const Case cases[] = {
        {fp64.c_str(), 2, "6c000002", false},
        {"", 3, nullptr, true},
        {"abc", 3, nullptr, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fp);
        char fp[65] = {};
        std::snprintf(fp, sizeof fp, "%s", k.fp);
        netplay_fold_cycle_scale(fp, k.scale);
        EXPECT_EQ(std::strlen(fp), 64u);
        if (!k.placeholder) {
            EXPECT_EQ(std::string(fp, 56), fp64.substr(0, 56));
            EXPECT_STREQ(fp + 56, k.want_tail);
        }
    }
    // Two scales give two fingerprints; the fold is its own inverse.
    char a[65], b[65];
    std::snprintf(a, sizeof a, "%s", fp64.c_str());
    std::snprintf(b, sizeof b, "%s", fp64.c_str());
    netplay_fold_cycle_scale(a, 2);
    netplay_fold_cycle_scale(b, 3);
    EXPECT_STRNE(a, b);
    netplay_fold_cycle_scale(a, 2);
    EXPECT_EQ(std::string(a), fp64);
    char p1[65] = "", p2[65] = "";
    netplay_fold_cycle_scale(p1, 4);
    netplay_fold_cycle_scale(p2, 4);
    EXPECT_STREQ(p1, p2) << "every peer uses the same placeholder";
}

TEST(NetplayLaunch, admit_stall_limit_takes_only_its_range) {
    struct Case {
        const char* value;
        unsigned want;
    };
    const Case cases[] = {{nullptr, 20000},   {"", 20000},       {"1999", 20000}, {"2000", 2000},
                          {"600000", 600000}, {"600001", 20000}, {"abc", 20000}};
    for (const Case& k : cases)
        EXPECT_EQ(netplay_admit_stall_limit_ms(k.value), k.want) << (k.value ? k.value : "null");
}

TEST(NetplayLaunch, refused_and_failed_starts_end_main_with_one) {
    struct Case {
        const char* name;
        const char* disc;
        const char* bind;
        int want;
    };
    const Case cases[] = {
        {"not requested", "", "0.0.0.0:7777", -1},
        {"no disc", "", "0.0.0.0:7777", 1},
        {"a missing disc", "/nonexistent/disc.cue", "0.0.0.0:7777", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        c.enabled = std::strcmp(k.name, "not requested") != 0;
        std::snprintf(c.bind, sizeof c.bind, "%s", k.bind);
        EXPECT_EQ(netplay_start_step(&c, k.disc, "", 0, false), k.want);
    }
}

TEST(NetplayBarrier, the_inert_facade_admits_at_the_first_pass) {
    const bool was = g_headless;
    g_headless = true;
    // Both return at once: a pass that waited would sleep and log.
    testing::internal::CaptureStderr();
    netplay_barrier_admit(-1);
    netplay_barrier_admit(0xFFF7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    g_headless = was;
}

int exit_code_of(const char* reason) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        g_headless = true;
        std::freopen("/dev/null", "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        netplay_soft_exit(reason);
        _exit(99);  // it must not return outside a lobby session
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST(NetplaySoftExit, failures_exit_one_and_the_player_leaving_exits_zero) {
    struct Case {
        const char* reason;
        int code;
    };
    const Case cases[] = {{"netplay_peer_disconnect", 1}, {"netplay_start_failed", 1},
                          {"netplay_admit_stall", 1},     {"sdl_window_close", 0},
                          {"netplay_barrier_escape", 0},  {"netplay_escape", 0}};
    for (const Case& k : cases) {
        EXPECT_EQ(netplay_soft_exit_code(k.reason), k.code) << k.reason;
        EXPECT_EQ(exit_code_of(k.reason), k.code) << k.reason;
    }
    EXPECT_EQ(netplay_soft_exit_code(nullptr), 1);
}

TEST(NetplaySoftExit, a_lobby_session_returns_and_keeps_the_reason_text) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        g_netplay_from_lobby = true;
        netplay_soft_exit("netplay_load_stall");
        const bool ok = g_netplay_exit_reason_text &&
                        !std::strcmp(g_netplay_exit_reason_text,
                                     "The match ended: loading the shared save state timed out.");
        _exit(ok ? 42 : 43);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 42);
}

}  // namespace
