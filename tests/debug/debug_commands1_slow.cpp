// Input, savestate, memory, watchpoint, trace and call-watch commands of the
// debug server against the real karvo program: the demo's cube follows a
// pressed D-pad, and on the dbgcmd disc (a frame counter, a function called
// per frame through a pointer, stores into a known range, the pad word read
// each frame; addresses from its ELF) a route plays, a savestate brings the
// counter back, written bytes read back, the counter's watchpoint reports,
// stores, I_STAT reads, a dispatch break and calls are recorded. A Python
// client drives each run and parses every reply.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "debug/debug_request.h"
#include "support/guest_elf.h"
#include "support/program_copy.h"
#include "support/test_paths.h"
#include "tests/debug/program_fixture.h"

namespace fs = std::filesystem;

namespace {

fs::path client_script() {
    return karvo_test::source_dir() / "tests" / "debug" / "debug_commands1_client.py";
}

// The first of `names` whose row in the program's command table has no
// handler yet, or "".
std::string unwired(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        for (const DebugCommandRow* row = debug_command_table(); row->name; row++) {
            if (std::strcmp(row->name, name) == 0) {
                if (!row->handler) return name;
                break;
            }
        }
    }
    return "";
}

#define SKIP_UNLESS_WIRED(...)                                                      \
    do {                                                                            \
        const std::string missing = unwired({__VA_ARGS__});                         \
        if (!missing.empty()) GTEST_SKIP() << "command not wired yet: " << missing; \
    } while (0)

void run_client(karvo_test::DebugProgram& karvo, const std::vector<std::string>& args) {
    const karvo_test::ClientRun run = karvo.run_client(client_script(), args);
    EXPECT_TRUE(run.passed()) << run.status.describe() << "\n" << run.output << "\n" << karvo.log();
    EXPECT_NE(run.output.find("ok quit"), std::string::npos) << run.output;
    const platform::ExitStatus st = karvo.wait();
    EXPECT_TRUE(st.exited && st.exit_code == 0) << st.describe() << "\n" << karvo.log();
}

// name=0xADDR arguments for the client, from the dbgcmd ELF's symbols.
bool guest_symbols(std::vector<std::string>* args) {
    static const std::pair<const char*, const char*> kSymbols[] = {
        {"counter", "g_counter"}, {"area", "g_area"},           {"pad", "g_pad_word"},
        {"pad_log", "g_pad_log"}, {"pad_log_n", "g_pad_log_n"}, {"scratch", "g_scratch"},
        {"tick", "frame_tick"},   {"step", "frame_step"},       {"main", "main"},
    };
    const fs::path elf = karvo_test::guest_elf("dbgcmd");
    for (const auto& [key, symbol] : kSymbols) {
        uint32_t value = 0;
        std::string why;
        if (!karvo_test::guest_elf_symbol(elf, symbol, &value, &why)) {
            ADD_FAILURE() << why;
            return false;
        }
        char text[48];
        std::snprintf(text, sizeof text, "%s=0x%08X", key, value);
        args->push_back(text);
    }
    return true;
}

// Runs one client scenario against a fresh karvo on the dbgcmd disc, booted
// by the BIOS, or with `as_title` as a game entry naming its EXE (which is
// what gives a run its savestate slots).
void guest_scenario(const char* scenario, bool as_title = false) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    const fs::path cue = karvo_test::guest_dir() / "dbgcmd.cue";
    ASSERT_TRUE(fs::exists(cue)) << cue;
    std::vector<std::string> args = {scenario};
    ASSERT_TRUE(guest_symbols(&args));
    karvo_test::TempDir dir;
    std::vector<std::string> run = {"--headless", "--no-launcher", "--memcard-dir", dir.path().string()};
    if (as_title) {
        std::ofstream(dir / "game.toml")
            << "[game]\nname = \"dbgcmd\"\nexe = \"" << (karvo_test::guest_dir() / "dbgcmd.exe").string()
            << "\"\ndiscs = [\"" << cue.string() << "\"]\n\n[rovedeiler]\nseeds = \"seeds.txt\"\n";
        run.insert(run.end(), {"--game", (dir / "game.toml").string()});
    } else {
        run.insert(run.end(), {"--disc", cue.string()});
    }
    karvo_test::DebugProgram karvo;
    ASSERT_TRUE(karvo.start(dir.path(), run, "tty: dbgcmd: running"));
    run_client(karvo, args);
}

}  // namespace

TEST(DebugCommands1Slow, pressing_right_moves_the_demo_cube_and_triangle_recentres_it) {
    SKIP_UNLESS_WIRED("press", "screenshot_file", "frame");
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    ASSERT_TRUE(fs::exists(karvo_test::demo_cue()));
    karvo_test::TempDir dir;
    karvo_test::DebugProgram karvo;
    ASSERT_TRUE(karvo.start(dir.path(), karvo_test::demo_args(dir.path())));
    run_client(karvo, {"demo", dir.path().string()});
}

TEST(DebugCommands1Slow, a_route_reaches_the_program_step_by_step) {
    SKIP_UNLESS_WIRED("input_route_clear", "input_route_append", "input_route_start", "input_route_status",
                      "read_ram");
    guest_scenario("route");
}

TEST(DebugCommands1Slow, loading_a_savestate_brings_the_counter_back) {
    SKIP_UNLESS_WIRED("savestate", "savestate_status", "read_ram");
    guest_scenario("savestate", true);
}

TEST(DebugCommands1Slow, written_bytes_read_back) {
    SKIP_UNLESS_WIRED("write_ram", "read_ram", "mem_words");
    guest_scenario("write_ram");
}

TEST(DebugCommands1Slow, a_watchpoint_on_the_counter_reports_its_changes) {
    SKIP_UNLESS_WIRED("watch", "unwatch", "read_ram");
    guest_scenario("watch");
}

TEST(DebugCommands1Slow, an_added_range_records_the_programs_stores_with_their_pcs) {
    SKIP_UNLESS_WIRED("wtrace_add", "wtrace_dump", "wtrace_stats", "wtrace_disarm_all");
    guest_scenario("wtrace");
}

TEST(DebugCommands1Slow, the_read_trace_shows_i_stat_reads) {
    SKIP_UNLESS_WIRED("rtrace_ranges", "rtrace_dump", "rtrace_stats");
    guest_scenario("rtrace");
}

TEST(DebugCommands1Slow, a_dirty_break_range_hits_once) {
    SKIP_UNLESS_WIRED("dirty_break_range", "dirty_break_state");
    guest_scenario("dirty_break");
}

TEST(DebugCommands1Slow, the_call_watch_records_interpreted_calls) {
    SKIP_UNLESS_WIRED("callret_watch");
    guest_scenario("callret");
}
