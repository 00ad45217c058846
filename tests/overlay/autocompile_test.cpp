// The autocompile worker against small fake compile commands: the output
// protocol line by line, the environment the child gets, publication one
// commit per poll, a hung child's whole group, the command length limit,
// configure-time reports, the backoff after failed runs and the status JSON.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "runtime/core/crc32.h"
#include "runtime/exec/autocompile.h"
#include "runtime/exec/code_provider.h"
#include "runtime/exec/overlay_loader.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"
#include "support/test_paths.h"

extern "C" uint8_t* g_psx_ram;

namespace {

namespace fs = std::filesystem;

// MIPS words for nop, jr ra and addiu v0, zero, 1, enough for a tiny function that returns 1.
constexpr uint32_t kNop = 0, kJrRa = 0x03E00008u, kAddiu = 0x24020001u;
constexpr uint32_t kHash = 0x12345678u;

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison in the caller.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& text, bool exec = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    // Sets the mode outright, so the result does not depend on the umask of the test run.
    chmod(p.c_str(), exec ? 0755 : 0644);
}

// A stepped millisecond clock for the backoff.
uint64_t s_clock_ms = 0;
// Time stands still until a test moves s_clock_ms, with 1000 ticks to the second. Sleeps still
// take real time but do not advance this clock, so a slow run cannot use up part of a backoff
// wait.
const platform::HostClock kStepClock = {
    [](void*) -> uint64_t { return s_clock_ms; },
    [](void*) -> uint64_t { return 1000; },
    [](void*, uint64_t ns) { platform::sleep_ns_real(ns); },
    nullptr,
};

bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string all;
    std::getline(stat, all);
    // The process name stands in parentheses and may itself contain one, so the last one is taken.
    // The state letter is two places on: in "123 (sh) Z" the parenthesis is at 7 and the Z at 9. A
    // zombie counts as gone, since it has ended and only waits for its parent to collect it.
    const size_t close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
}

class Autocompile : public ::testing::Test {
protected:
    CPUState cpu{};
    karvo_test::TempDir root_dir, work_dir;
    // Members are initialised in the order they are declared, so the two paths must stay below the
    // folders they are read from.
    const fs::path root = root_dir.path(), work = work_dir.path();

    void SetUp() override {
        interp_boot(&cpu);
        // Puts the same four words, 16 bytes, at both entries. The manifests written by stage()
        // cover exactly this range, so a change of length here has to be made there too.
        for (uint32_t at : {0x80101000u, 0x80102000u}) {
            const uint32_t words[] = {kAddiu, kJrRa, kNop, kNop};
            for (int i = 0; i < 4; ++i) interp_poke(at + 4u * uint32_t(i), words[i]);
        }
        autocompile_reset_for_tests();
        ASSERT_EQ(overlay_loader_init(root.c_str(), "GAME", kHash), 1);
    }
    void TearDown() override {
        autocompile_reset_for_tests();
        // Drops the stepped clock that the backoff test installs, so that it does not stay in
        // force for later tests.
        platform::set_host_clock_for_tests(nullptr);
        overlay_loader_shutdown();
        test_machine_release();
    }

    // The cache folder in which the fake commands publish. The game hash passed to the loader in
    // SetUp is part of the name, here "gc12345678", so both must use kHash.
    fs::path tier() const {
        char buf[64];
        std::snprintf(buf, sizeof buf, "cg18_0bea7895_gc%08x_f0", kHash);
        return root / "GAME" / "gcc" / "linux-x64" / buf;
    }
    // A library for entry `at` staged in the work folder, with the manifest
    // of the code in RAM now.
    std::string stage(uint32_t at, const char* name) {
        fs::create_directories(work / "stage");
        // Both entries get a copy of the same fixture library. Only the file name and the manifest
        // tell them apart.
        fs::copy_file(std::string(KARVO_OVL_FIXTURE_DIR) + "/ovl_fix_good.so",
                      work / "stage" / (std::string(name) + ".so"), fs::copy_options::overwrite_existing);
        char m[256];
        // The F line holds the entry and the CRC of its code, the R line the start and the length
        // in hex, so 10 means 16 bytes. The mask turns the address into an offset into the 2 MB of
        // RAM: 0x80101000 becomes 0x101000. The CRC is taken from RAM at this moment, so the words
        // must be in place before staging.
        std::snprintf(m, sizeof m,
                      "P 1122334455667788\n# karvo overlay provenance hosted-v1\nF %08X %08X\nR %08X 10\n",
                      at, crc32_compute(g_psx_ram + (at & 0x1FFFFFu), 16), at);
        write_file(work / "stage" / (std::string(name) + ".ranges"), m);
        return name;
    }
    // Shell lines that copy a staged library into the cache and announce it.
    std::string publish_lines(const std::string& name) const {
        // The announcement comes last, because the worker may open the library as soon as it reads
        // that line. By then the library, its mode and its manifest must all be in place.
        const std::string dst = tier().string() + "/" + name;
        return "cp '" + (work / "stage" / name).string() + ".so' '" + dst + ".so'\nchmod 755 '" + dst +
               ".so'\n" + "cp '" + (work / "stage" / name).string() + ".ranges' '" + dst + ".ranges'\n" +
               "echo 'PSX_SHARD_PUBLISHED " + dst + ".so'\n";
    }
    void make_tier() {
        fs::create_directories(tier());
        // Walks from the tier up to the folder just below the root, ending when the path is no
        // longer than the root's. Each folder gets a fixed mode, because the modes given by
        // create_directories depend on the umask.
        for (fs::path p = tier(); p.string().size() > root.string().size(); p = p.parent_path())
            chmod(p.c_str(), 0755);
    }
    // The fake compile command: /bin/sh running a script with this body.
    std::string command(const std::string& body) {
        // Every call overwrites the same script, so a new command must not be built while a child
        // is still reading the old one.
        const fs::path s = work / "fake.sh";
        write_file(s, "#!/bin/sh\n" + body, true);
        return "/bin/sh '" + s.string() + "'";
    }
    void configure(const std::string& body) {
        // Only the path of the captures file is passed on. The fixture does not create the file,
        // and the fake commands do not read it.
        autocompile_set_cache_paths(root.c_str(), (work / "caps.json").c_str());
        autocompile_configure(command(body).c_str(), work.c_str());
    }
    // Polls as the host frame does until the run is evaluated.
    bool finish(int limit_ms = 15000) {
        // Polling is part of the work: a finished child is evaluated, and busy ends, only through
        // the poll. The limit adds up the sleeps alone, so real time can run somewhat longer.
        // False means the run was still open at the limit.
        for (int waited = 0; waited < limit_ms; waited += 2) {
            autocompile_poll_main();
            if (!autocompile_busy()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    static std::string json() {
        char buf[8192];
        autocompile_status_json(buf, sizeof buf);
        return buf;
    }
    static long long field(const char* key) {
        const std::string j = json();
        // The opening quote belongs to the search text, so "fails" does not match inside
        // "consecutive_fails". The closing quote and colon likewise keep "shard_fail" apart from
        // "shard_fail_total".
        const std::string k = std::string("\"") + key + "\":";
        const size_t at = j.find(k);
        // A value no counter takes, so a missing or renamed key fails the comparison instead of
        // passing as 0.
        if (at == std::string::npos) return -999;
        return std::strtoll(j.c_str() + at + k.size(), nullptr, 10);
    }
};

TEST(AutocompileResultLine, only_name_digit_items_may_follow_the_counts) {
    // The counts matter only for accepted lines; the zeros in the rejected rows are never
    // compared.
    struct Case {
        const char* line;
        int accepted;
        uint32_t ok, failed, skipped;
    } cases[] = {
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1", 1, 3, 0, 1},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 elapsed_ms=1200", 1, 3, 0, 1},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1\telapsed_ms=1200 \r n_2=7  ", 1, 3, 0, 1},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 done", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 elapsed_ms=", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 elapsed_ms=12ms", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1elapsed_ms=1", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=2 skipped=0", 1, 3, 2, 0},
        {"note PSX_SHARD_RESULT ok=1 failed=0 skipped=0", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=x failed=0 skipped=0", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Preset to 99, so an accepted line must have written all three counts, including those
        // that are 0.
        uint32_t ok = 99, failed = 99, skipped = 99;
        EXPECT_EQ(autocompile_parse_result_line(c.line, &ok, &failed, &skipped), c.accepted) << c.line;
        if (c.accepted) {
            EXPECT_EQ(ok, c.ok) << c.line;
            EXPECT_EQ(failed, c.failed) << c.line;
            EXPECT_EQ(skipped, c.skipped) << c.line;
        }
    }
}

TEST(AutocompileBackoff, doubles_from_one_second_to_the_five_minute_cap) {
    // The wait is 1000 ms doubled c times: c = 8 gives 256000, and c = 9 would give 512000, which
    // the cap cuts to 300000.
    const uint64_t expect[] = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000};
    for (uint32_t c = 0; c < 11; ++c) EXPECT_EQ(autocompile_backoff_ms(c), expect[c]) << c;
    // Shifts that would overflow 32 bits stay capped.
    for (uint32_t c : {30u, 31u, 32u, 63u, 64u, 1000u}) EXPECT_EQ(autocompile_backoff_ms(c), 300000u) << c;
}

TEST_F(Autocompile, each_kind_of_output_decides_the_run) {
    // One character either side of the line limit. The longer line fails the run even though the
    // result line after it is still read and counted.
    const std::string line1023(1023, 'x'), line1024(1024, 'x');
    // The outcome and the counts are separate: a run can show a result with ok=1 and still be bad,
    // through its exit code, an overlong line or a missing final line feed. The text before a
    // result is accepted here, although the parser alone refuses such a line.
    struct Case {
        const char* what;
        std::string body;
        bool good;
        long long seen, ok, failed, skipped, exit_code;
    } cases[] = {
        {"a plain result", "echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n", true, 1, 0, 0, 0, 0},
        {"exit 1 after failed=0", "echo 'PSX_SHARD_RESULT ok=2 failed=0 skipped=0'\nexit 1\n", false, 1, 2, 0,
         0, 1},
        {"a 1,023-character line", "echo " + line1023 + "\necho 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n",
         true, 1, 1, 0, 0, 0},
        {"a 1,024-character line", "echo " + line1024 + "\necho 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n",
         false, 1, 1, 0, 0, 0},
        {"no final line feed", "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\nprintf 'tail without end'\n",
         false, 1, 1, 0, 0, 0},
        {"a result after text", "echo 'note: PSX_SHARD_RESULT ok=4 failed=0 skipped=2'\n", true, 1, 4, 0, 2,
         0},
        {"elapsed_ms item", "echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1 elapsed_ms=1200'\n", true, 1, 3,
         0, 1, 0},
        {"a bare word", "echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1 done'\n", false, 0, 0, 0, 0, 0},
        {"carriage returns", "printf 'PSX_SHARD_RESULT ok=1 \\rfailed=0 skipped=0\\r\\n'\n", true, 1, 1, 0, 0,
         0},
        {"failed shards", "echo 'PSX_SHARD_RESULT ok=1 failed=2 skipped=0'\n", false, 1, 1, 2, 0, 0},
        {"the last result wins",
         "echo 'PSX_SHARD_RESULT ok=1 failed=5 skipped=0'\necho 'PSX_SHARD_RESULT ok=6 failed=0 skipped=0'\n",
         true, 1, 6, 0, 0, 0},
        {"no result", "echo 'compiled nothing'\n", false, 0, 0, 0, 0, 0},
        {"a publication path too long",
         "echo 'PSX_SHARD_PUBLISHED /" + std::string(767, 'p') +
             "'\necho 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n",
         false, 1, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Clears the counters, so each case can expect exactly one run. It also drops the backoff
        // left by a failed case, which would refuse the next request.
        autocompile_reset_for_tests();
        configure(c.body);
        ASSERT_EQ(autocompile_request(), 1) << c.what;
        // Refused even if the short script has already ended, because no poll has evaluated the
        // run yet.
        EXPECT_EQ(autocompile_request(), 0) << c.what << ": one child at a time";
        ASSERT_TRUE(finish()) << c.what;
        EXPECT_EQ(field("runs"), 1) << c.what;
        EXPECT_EQ(field("fails"), c.good ? 0 : 1) << c.what;
        EXPECT_EQ(field("consecutive_fails"), c.good ? 0 : 1) << c.what;
        EXPECT_EQ(field("shard_result_seen"), c.seen) << c.what;
        EXPECT_EQ(field("shard_ok"), c.ok) << c.what;
        EXPECT_EQ(field("shard_fail"), c.failed) << c.what;
        EXPECT_EQ(field("shard_skipped"), c.skipped) << c.what;
        // Equal to the last count because there was a single run. In the case with two result
        // lines the total is 0, not 5, so the first line adds nothing.
        EXPECT_EQ(field("shard_fail_total"), c.failed) << c.what;
        EXPECT_EQ(field("last_exit"), c.exit_code) << c.what;
        // A run ends with one rescan whether it was good or bad. Published libraries add one more
        // for each commit, as the test with two libraries shows.
        EXPECT_EQ(field("rescans"), 1) << c.what;
        EXPECT_NE(json().find("\"state\":\"idle\""), std::string::npos) << c.what;
    }
}

TEST_F(Autocompile, the_child_gets_its_own_environment_and_folder) {
    // The script records what it sees from inside. Both output paths are absolute, so they land in
    // the work folder even if the child were started elsewhere.
    configure("env > '" + (work / "env.txt").string() + "'\npwd > '" + (work / "pwd.txt").string() +
              "'\necho 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(finish());
    const std::string env = read_file(work / "env.txt");
    for (const std::string& want :
         std::vector<std::string>{"PSX_OVERLAY_ARCH_ABI=linux-x64\n", "PSX_OVERLAY_LIVE_AUTOCOMPILE=1\n",
                                  "PSX_OVERLAY_FLAVOR=0\n", "PSX_OVERLAY_CACHE_DIR=" + root.string() + "\n",
                                  "PSX_OVERLAY_CAPTURES=" + (work / "caps.json").string() + "\n"})
        EXPECT_NE(env.find(want), std::string::npos) << want;
    // pwd may print the path with symbolic links resolved, so the expected folder is resolved too.
    EXPECT_EQ(read_file(work / "pwd.txt"), fs::canonical(work).string() + "\n");
    // Only the child's environment holds them.
    EXPECT_EQ(std::getenv("PSX_OVERLAY_LIVE_AUTOCOMPILE"), nullptr);
    EXPECT_EQ(std::getenv("PSX_OVERLAY_ARCH_ABI"), nullptr);
}

TEST_F(Autocompile, the_second_library_is_prepared_after_the_first_commit) {
    // The script copies with plain cp, which does not create folders, so the tier must exist
    // first.
    make_tier();
    stage(0x80101000u, "00101000_0000AAAA");
    stage(0x80102000u, "00102000_0000BBBB");
    configure(publish_lines("00101000_0000AAAA") + publish_lines("00102000_0000BBBB") +
              "echo 'PSX_SHARD_RESULT ok=2 failed=0 skipped=0 elapsed_ms=5'\n");
    ASSERT_EQ(autocompile_request(), 1);
    // Waits without polling, for about ten seconds at most. Whatever changes in the meantime is
    // the worker's own doing, which lets the test look at the state before a commit.
    const auto wait_for = [&](const char* key, long long value) {
        for (int i = 0; i < 5000 && field(key) != value; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return field(key) == value;
    };
    ASSERT_TRUE(wait_for("publish_ready", 1)) << json();
    // Time enough for the worker to start on the second library if it did not wait. Without this
    // pause the count of 1 below would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(field("publish_prepare_count"), 1) << "the second waits while the first is not committed";
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 0)
        << "nothing is active before the main thread commits";
    // One poll commits the one prepared library. That makes the first entry active and lets the
    // worker go on to the second.
    autocompile_poll_main();
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 1) << overlay_loader_last_msg();
    ASSERT_TRUE(wait_for("publish_prepare_count", 2)) << json();
    // At no time were two prepared libraries waiting, though both were announced by the same run.
    EXPECT_EQ(field("publish_ready_highwater"), 1);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80102000u), 0);
    ASSERT_TRUE(finish());
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80102000u), 1) << overlay_loader_last_msg();
    EXPECT_EQ(field("fails"), 0) << json();
    EXPECT_EQ(field("publish_prepare_fail"), 0);
    EXPECT_EQ(field("rescans"), 3) << "two commits and the end of the run";
}

TEST_F(Autocompile, a_library_that_cannot_be_prepared_fails_the_run_after_two_retries) {
    make_tier();
    // The tier exists but the announced file does not. The script itself reports ok=1 and failed=0
    // and exits with 0, so only the publication can fail this run. One library is counted once,
    // with two retries after the first attempt.
    configure("echo 'PSX_SHARD_PUBLISHED " + tier().string() +
              "/00101000_0000CCCC.so'\necho 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n");
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(finish());
    EXPECT_EQ(field("publish_prepare_count"), 1);
    EXPECT_EQ(field("publish_prepare_retry"), 2);
    EXPECT_EQ(field("publish_prepare_giveup"), 1);
    EXPECT_EQ(field("fails"), 1);
}

TEST_F(Autocompile, shutdown_kills_a_hung_child_with_its_group) {
    const fs::path pids = work / "pids";
    // The background sleep is the command's own child, and wait keeps the shell hanging with it.
    // Both pids go to a temporary file that is then renamed, so once the name exists the file is
    // complete. The sleep's pid is written first, the shell's second.
    configure("sleep 300 &\necho $! > '" + pids.string() + ".tmp'\necho $$ >> '" + pids.string() +
              ".tmp'\nmv '" + pids.string() + ".tmp' '" + pids.string() + "'\necho started\nwait\n");
    ASSERT_EQ(autocompile_request(), 1);
    for (int i = 0; i < 5000 && !fs::exists(pids); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(fs::exists(pids));
    std::ifstream in(pids);
    pid_t grandchild = 0, shell = 0;
    in >> grandchild >> shell;
    // Also guards the kill at the end, because kill with pid 0 would signal the test's own process
    // group.
    ASSERT_GT(grandchild, 0);
    ASSERT_FALSE(process_gone(grandchild));
    for (int i = 0; i < 50; ++i) autocompile_poll_main();  // the main thread never waits for the child
    EXPECT_EQ(autocompile_busy(), 1);
    EXPECT_EQ(autocompile_shutdown(), 1) << "it was running";
    EXPECT_EQ(autocompile_busy(), 0);
    bool gone = false;
    // The signals take effect a little after the shutdown returns, so both processes get up to
    // five seconds to disappear.
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = process_gone(grandchild) && process_gone(shell);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone) << "the command's own child went with the group";
    // If the check above failed, this keeps the sleep from lingering for the rest of its 300
    // seconds.
    if (!process_gone(grandchild)) ::kill(grandchild, SIGKILL);
    EXPECT_EQ(autocompile_shutdown(), 0);
}

TEST_F(Autocompile, failures_back_off_and_the_broken_report_comes_once) {
    platform::set_host_clock_for_tests(&kStepClock);
    // An arbitrary start above 0; only the differences matter.
    s_clock_ms = 1000000;
    configure("echo 'compiler says no'\nexit 3\n");
    // Indexed by run, so entry 0 is the wait after the first failure. These are the values of
    // autocompile_backoff_ms for 0 to 10.
    const uint64_t waits[] = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000};
    int reports = 0;
    for (int run = 0; run < 11; ++run) {
        // Captured anew for each run, so the report can be tied to the run that printed it. It
        // must appear at index 2 and then not again, though eight more failures follow.
        testing::internal::CaptureStdout();
        ASSERT_EQ(autocompile_request(), 1) << run;
        ASSERT_TRUE(finish()) << run;
        const std::string out = testing::internal::GetCapturedStdout();
        const bool report =
            out.find("overlay autocompile has failed 3 consecutive runs (last exit 3)") != std::string::npos;
        if (report) {
            ++reports;
            EXPECT_EQ(run, 2) << "at the third failure";
            EXPECT_NE(out.find("Last compiler output:\ncompiler says no\n"), std::string::npos) << out;
        }
        EXPECT_EQ(field("retry_ms"), (long long)waits[run]) << run;
        EXPECT_EQ(field("consecutive_fails"), run + 1) << run;
        // Stops one millisecond short of the end, where a request must still be refused. The last
        // millisecond is added after that, and the request at the top of the next round must be
        // accepted.
        s_clock_ms += waits[run] - 1;
        EXPECT_EQ(autocompile_request(), 0) << run << ": still waiting";
        s_clock_ms += 1;
    }
    EXPECT_EQ(reports, 1);
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    EXPECT_NE(std::string(autocompile_degraded_reason()).find("failed 3 consecutive runs (last exit 3)"),
              std::string::npos);
    // A good run clears the wait.
    autocompile_configure(command("echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n").c_str(), work.c_str());
    // Accepted because the loop has already stepped past the last wait. The 11 earlier failures
    // stay in the total; only the consecutive count and the wait return to 0.
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(finish());
    EXPECT_EQ(field("consecutive_fails"), 0);
    EXPECT_EQ(field("retry_ms"), 0);
    EXPECT_EQ(field("fails"), 11);
}

TEST_F(Autocompile, a_command_that_cannot_start_is_a_failed_run) {
    // The working folder does not exist, so the failure comes from the request itself: it returns
    // 0, counts as a failure but not as a run, and leaves nothing to poll for.
    autocompile_configure("true", (work / "missing-folder").c_str());
    EXPECT_EQ(autocompile_request(), 0);
    EXPECT_EQ(field("fails"), 1);
    EXPECT_EQ(field("runs"), 0);
    EXPECT_EQ(autocompile_busy(), 0);
}

TEST_F(Autocompile, the_command_may_hold_8191_characters_but_not_8192) {
    const std::string base = "true #";
    // "true #" has 6 characters, and 8185 times x fills it up to 8191. To the shell the filler
    // would be a comment.
    std::string fits = base + std::string(8191 - base.size(), 'x');
    testing::internal::CaptureStdout();
    autocompile_configure(fits.c_str(), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(autocompile_configured(), 1);
    EXPECT_EQ(code_provider_active()->configured(), 1);

    autocompile_reset_for_tests();
    testing::internal::CaptureStderr();
    // One character more is refused as a whole, not cut short. Later requests then do nothing and
    // are not counted as failures, unlike a command that cannot start.
    autocompile_configure((fits + "x").c_str(), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find("karvo: overlay autocompile command is 8192 chars, over the 8191-char limit; autocompile "
                 "DISABLED."),
        std::string::npos)
        << err;
    EXPECT_EQ(autocompile_configured(), 0);
    EXPECT_EQ(autocompile_request(), 0);
    EXPECT_EQ(field("fails"), 0);
}

TEST_F(Autocompile, configure_reports_an_interpreter_or_path_that_does_not_resolve) {
    // An empty file is enough, since the cases only need the path to exist. "tools/rov" resolves
    // because the work folder is passed as the working folder.
    write_file(work / "tools" / "rov", "");
    struct Case {
        const char* what;
        // The options are written with a space, with an equals sign and in quotes, the last with a
        // blank inside the path, so the splitting into words is checked along with the lookup.
        std::string cmd;
        const char* reason;  // null: no degraded reason
    } cases[] = {
        {"interpreter found", "sh -c true --rovedeiler tools/rov", nullptr},
        {"quoted interpreter", "\"/bin/sh\" -c true", nullptr},
        {"single-quoted words", "'/bin/sh' -c true --rovedeiler '" + (work / "tools" / "rov").string() + "'",
         nullptr},
        {"interpreter missing", "karvo-no-such-python x.py",
         "overlay autocompile interpreter \"karvo-no-such-python\" does not resolve on PATH"},
        {"rovedeiler missing", "sh x.py --rovedeiler=tools/missing",
         "--rovedeiler \"tools/missing\" does not exist (resolved to \""},
        {"include missing, quoted", "sh x.py --runtime-include '/nonexistent/inc dir'",
         "--runtime-include \"/nonexistent/inc dir\" does not exist (resolved to \"/nonexistent/inc dir\")"},
    };
    for (const Case& c : cases) {
        autocompile_reset_for_tests();
        testing::internal::CaptureStdout();
        autocompile_configure(c.cmd.c_str(), work.c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        const char* reason = autocompile_degraded_reason();
        if (!c.reason) {
            // gtest evaluates the streamed text only when the check fails, and then reason is not
            // null.
            EXPECT_EQ(reason, nullptr) << c.what << ": " << reason;
            EXPECT_NE(out.find("karvo: overlay autocompile interpreter: /"), std::string::npos)
                << c.what << out;
        } else {
            ASSERT_NE(reason, nullptr) << c.what;
            EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << c.what << ": " << reason;
        }
        EXPECT_EQ(autocompile_configured(), 1) << c.what << ": runs are still requested";
        EXPECT_EQ(field("degraded"), c.reason ? 1 : 0) << c.what;
    }
    // The working folder is where a relative path is looked for.
    autocompile_reset_for_tests();
    testing::internal::CaptureStdout();
    autocompile_configure("sh x.py --rovedeiler tools/missing", work.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_NE(
        std::string(autocompile_degraded_reason()).find("resolved to \"" + (work / "tools/missing").string()),
        std::string::npos);
}

TEST_F(Autocompile, the_status_escapes_the_output_tail) {
    // The shell's printf turns this into quotes, a backslash, a tab, byte 1, the bytes C3 and A9,
    // a carriage return and a line feed. No result line is printed, so the run also counts as
    // failed below.
    configure("printf 'say \"hi\"\\\\ \\t\\001\\303\\251\\r\\n'\n");
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(finish());
    const std::string j = json();
    // Bytes from 0x80 up are escaped one by one, so C3 A9 becomes two escapes and not one
    // character. The carriage return is dropped.
    EXPECT_NE(j.find("\"output_tail\":\"say \\\"hi\\\"\\\\ \\t\\u0001\\u00c3\\u00a9\\n\"}"),
              std::string::npos)
        << j;
    // Searching backwards from position 0 can only match at the very start, so this checks the
    // beginning of the text.
    EXPECT_EQ(j.rfind("{\"degraded\":", 0), 0u);
    EXPECT_NE(j.find("\"configured\":1,\"state\":\"idle\",\"runs\":1,\"fails\":1,"), std::string::npos) << j;
}

TEST_F(Autocompile, the_gcc_provider_is_this_worker) {
    const CodeProvider* p = code_provider_active();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "gcc");
    EXPECT_EQ(p->configured(), 0);
    // Without a command the request is refused at once, so nothing has to be polled before the
    // worker is configured below.
    EXPECT_EQ(p->request(), 0) << "nothing to run";
    configure("echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    EXPECT_EQ(p->request(), 1);
    EXPECT_EQ(p->busy(), 1);
    // Drives the whole run through the provider's own functions. The counters read afterwards are
    // the worker's, which shows that both are the same thing.
    for (int i = 0; i < 5000 && p->busy(); ++i) {
        p->poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(p->busy(), 0);
    EXPECT_EQ(field("fails"), 0);
}

}  // namespace
