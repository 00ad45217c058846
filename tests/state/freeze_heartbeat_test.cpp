// Freeze heartbeat: wedge classification, the dump policy, and the dumps a
// stalled frame counter leaves (stepped by hand in forked children).
#include "state/freeze_heartbeat.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/fs.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "state/child_run.h"
#include "state/json_lite.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using json_lite::Value;

namespace {

std::vector<fs::path> dumps_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

Value load(const fs::path& p) {
    std::string t, err;
    EXPECT_TRUE(platform::read_text_file(p, t, &err)) << err;
    Value v;
    std::string perr;
    EXPECT_TRUE(json_lite::parse(t, v, &perr)) << perr << "\n" << t.substr(0, 1500);
    return v;
}

// Steps the heartbeat from another thread (the main thread waits, so its
// stack can be walked), advancing the frame counter as `frames_at` says.
void step_from_worker(int steps, const std::function<void(int)>& before_step) {
    std::thread t([&] {
        for (int i = 0; i < steps; ++i) {
            before_step(i);
            heartbeat_write();
        }
    });
    t.join();
}

}  // namespace

TEST(FreezeHeartbeat, classifies_the_window) {
    struct Case {
        const char* name;
        uint64_t then_frame, now_frame;
        uint64_t reentry;  // re-entry blocks over the window
        bool moving;
        int kind;
    };
    const Case cases[] = {
        {"no frames", 100, 100, 0, true, FREEZE_KIND_HARD},
        {"counter went back", 100, 50, 0, true, FREEZE_KIND_HARD},
        {"re-entry storm", 100, 110, 10u * 20001u, true, FREEZE_KIND_REENTRY_STORM},
        {"storm threshold not passed", 100, 110, 10u * 20000u, true, FREEZE_KIND_NONE},
        {"5 frames", 100, 105, 0, true, FREEZE_KIND_SLOW_FRAMES},
        {"9 frames, stationary", 100, 109, 0, false, FREEZE_KIND_SLOW_FRAMES},
        {"10 frames, stationary", 100, 110, 0, false, FREEZE_KIND_SPIN},
        {"10 frames, moving", 100, 110, 0, true, FREEZE_KIND_NONE},
    };
    for (const Case& c : cases) {
        FreezeSample then{}, now{};
        then.frame = c.then_frame;
        now.frame = c.now_frame;
        then.reentry_blocks = 5;
        now.reentry_blocks = 5 + c.reentry;
        then.cur_fn = now.cur_fn = 0x80010000u;
        now.interp_insns = c.moving ? 1 : 0;
        EXPECT_EQ(freeze_classify(&now, &then), c.kind) << c.name;
    }
    // What moves between two samples 10 frames apart, all else alike.
    struct Moved {
        const char* name;
        bool fn, store_pc, insns, program_stores;
        int kind;
    } moved[] = {
        {"nothing: wedged", false, false, false, false, FREEZE_KIND_SPIN},
        {"native code waiting in the same place, working between", false, false, false, true,
         FREEZE_KIND_NONE},
        {"the interpreter", false, false, true, false, FREEZE_KIND_NONE},
        {"the function", true, false, false, false, FREEZE_KIND_NONE},
        {"the last store", false, true, false, false, FREEZE_KIND_NONE},
    };
    for (const Moved& c : moved) {
        FreezeSample then{}, now{};
        then.frame = 100;
        now.frame = 110;
        then.cur_fn = 0x000007F8u;
        then.store_pc = 0x80002414u;
        then.interp_insns = 7;
        then.program_stores = 123456;
        now.cur_fn = then.cur_fn + (c.fn ? 4 : 0);
        now.store_pc = then.store_pc + (c.store_pc ? 4 : 0);
        now.interp_insns = then.interp_insns + (c.insns ? 1 : 0);
        now.program_stores = then.program_stores + (c.program_stores ? 900 : 0);
        EXPECT_EQ(freeze_classify(&now, &then), c.kind) << c.name;
    }
    EXPECT_STREQ(freeze_kind_name(1), "hard_freeze");
    EXPECT_STREQ(freeze_kind_name(5), "spin_freeze");
    EXPECT_STREQ(freeze_kind_name(9), "unknown");
}

TEST(FreezeHeartbeat, dump_policy_allows_one_dump_per_class) {
    FreezeDumpPolicy p{};
    struct Step {
        uint32_t kind;
        int blocked;
        int ok;      // result reported when a dump was allowed
        int answer;  // expected answer
        int repeat;
    };
    const Step steps[] = {
        {1, 0, 1, 1, 1},                    // a hard freeze: dump
        {1, 0, 1, 0, 5},                    // the same freeze goes on: nothing
        {0, 0, 1, 0, 19},                   // 19 calm samples: the episode still runs
        {3, 0, 1, 0, 1},                    // slow frames inside the episode: nothing
        {0, 0, 1, 0, 20},                   // 20 calm samples end it
        {3, 0, 1, 1, 1},                    // a new episode of the other class: dump
        {0, 0, 1, 0, 20}, {5, 0, 1, 0, 1},  // that class is done
        {0, 0, 1, 0, 20}, {1, 0, 1, 0, 1},  // and so is the hard class
        {4, 0, 1, 0, 1},                    // fatal is never automatic
        {2, 1, 1, 0, 1},                    // blocked by a fatal reason
    };
    int row = 0;
    for (const Step& s : steps) {
        for (int i = 0; i < s.repeat; ++i) {
            const int a = freeze_dump_policy_observe(&p, s.kind, s.blocked);
            EXPECT_EQ(a, s.answer) << "row " << row << " sample " << i;
            if (a) freeze_dump_policy_record_result(&p, s.ok);
        }
        ++row;
    }
    EXPECT_EQ(p.dumps_written, 2u);
    EXPECT_EQ(p.events_suppressed, 2u);
    EXPECT_EQ(freeze_dump_policy_observe(nullptr, 1, 0), 0);
}

TEST(FreezeHeartbeat, a_failing_dump_is_retried_three_times_in_all) {
    FreezeDumpPolicy p{};
    int allowed = 0;
    for (int episode = 0; episode < 5; ++episode) {
        if (freeze_dump_policy_observe(&p, 2, 0)) {
            ++allowed;
            freeze_dump_policy_record_result(&p, 0);  // the write fails; the episode ends
        }
    }
    EXPECT_EQ(allowed, 3);
    EXPECT_EQ(p.dumps_failed, 3u);
    EXPECT_EQ(p.other_done, 1u);
    // The hard class keeps its own budget.
    EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 1);
}

// A pc inside a library (where the loader's or the unwinder's locks may be
// held) is not walked; our own code and a thread waiting in a system call are.
TEST(FreezeHeartbeat, the_main_thread_is_walked_only_where_no_unwinder_lock_can_be_held) {
    const auto own = reinterpret_cast<uintptr_t>(&freeze_kind_name);
    EXPECT_EQ(freeze_walk_safe_at(own), 1) << "our own code";
    // Inside libc, away from any system call: memcpy's first bytes.
    const auto lib = reinterpret_cast<uintptr_t>(dlsym(RTLD_DEFAULT, "memcpy"));
    ASSERT_NE(lib, 0u);
    EXPECT_EQ(freeze_walk_safe_at(lib + 4), 0) << "inside a library";
    // Right after a syscall instruction of libc's syscall(): a blocked thread.
    const auto* sc = reinterpret_cast<const unsigned char*>(dlsym(RTLD_DEFAULT, "syscall"));
    ASSERT_NE(sc, nullptr);
    uintptr_t at = 0;
    for (int i = 0; i + 1 < 256 && !at; ++i)
        if (sc[i] == 0x0F && sc[i + 1] == 0x05) at = reinterpret_cast<uintptr_t>(sc + i);
    ASSERT_NE(at, 0u) << "no syscall instruction in syscall()";
    if ((at & 4095u) <= 4094u) {
        EXPECT_EQ(freeze_walk_safe_at(at), 1) << "on a system call to be restarted";
    }
    if (((at + 2) & 4095u) >= 2) {
        EXPECT_EQ(freeze_walk_safe_at(at + 2), 1) << "blocked in a system call";
    }
    EXPECT_EQ(freeze_walk_safe_at(0), 0);
}

TEST(FreezeHeartbeat, dump_names_fit_or_fail) {
    char buf[128];
    ASSERT_EQ(freeze_dump_format_path(buf, sizeof buf, "psx-runtime", 1700000000LL, 3), 1);
    EXPECT_STREQ(buf, "psx_freeze_dump_psx-runtime_1700000000_3.json");
    char small[16];
    EXPECT_EQ(freeze_dump_format_path(small, sizeof small, "psx-runtime", 1, 0), 0);
}

TEST(FreezeHeartbeat, a_stalled_frame_counter_gives_one_hard_freeze_dump) {
    karvo_test::TempDir d;
    const int rc = run_child(d.path(), [] {
        freeze_heartbeat_set_period_ms(0);
        if (freeze_heartbeat_start("test") == 0) _exit(3);
        s_frame_count = 500;
        // 19 samples are too few to judge; the 20th sees no frames: one dump.
        step_from_worker(19, [](int) {});
        if (!dumps_in(".").empty()) _exit(4);
        step_from_worker(40, [](int) {});
        _exit(0);
    }, 0).status();
    ASSERT_EQ(rc, 0);
    const auto dumps = dumps_in(d.path());
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].filename().string().rfind("psx_freeze_dump_test_", 0), 0u);
    const Value v = load(dumps[0]);
    EXPECT_EQ(v["wedge_kind_name"].str, "hard_freeze");
    EXPECT_EQ(v["wedge_kind"].num, 1);
    EXPECT_EQ(v["frame_count"].num, 500);
    EXPECT_EQ(v["heartbeat_ring"].items.size(), 20u);
    EXPECT_GT(v["main_stack"].items.size(), 0u) << "the main thread was walked";
    EXPECT_TRUE(v["main_stack"][0].has("addr"));
    EXPECT_EQ(v["main_stack_samples"].items.size(), 0u);
    EXPECT_EQ(v["caps"]["dirty_block"].num, 262144);
    EXPECT_EQ(v["cpu"]["gpr"].items.size(), 32u);
    const Value hb = load(d / "psx_freeze_heartbeat.json");
    EXPECT_EQ(hb["automatic_freeze_dumps"].num, 1);
    EXPECT_EQ(hb["automatic_freeze_dump_limit"].num, 2);
    EXPECT_EQ(hb["fatal"].kind, Value::Null);
    EXPECT_EQ(hb["ring"].items.size(), 59u);
    for (const fs::directory_entry& e : fs::directory_iterator(d.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "left behind: " << e.path();
}

// Native code names no function and runs no interpreted instruction: a run
// sampled each time in the same wait, with the same last store, is healthy
// while the program stores between samples, and wedged once it stops.
TEST(FreezeHeartbeat, a_native_run_waiting_in_one_place_dumps_only_once_its_own_work_stops) {
    karvo_test::TempDir d;
    const auto body = [] {
        freeze_heartbeat_set_period_ms(0);
        freeze_heartbeat_start("test");
        g_debug_current_func_addr = 0x000007F8u;
        g_debug_last_store_pc = 0x80002414u;
        s_frame_count = 100;
        // Six frames a sample, each with its stores.
        step_from_worker(60, [](int) {
            s_frame_count += 6;
            g_guest_store_count += 6 * 700;
        });
        if (!dumps_in(".").empty()) _exit(4);
        // Wedged: the frames go on, the program's stores stop. The 19th
        // sample after the last store is the first to span no work.
        const uint64_t program = psx_program_store_count();
        step_from_worker(18, [](int) { s_frame_count += 6; });
        if (psx_program_store_count() != program) _exit(5);
        if (!dumps_in(".").empty()) _exit(6);
        step_from_worker(1, [](int) { s_frame_count += 6; });
        _exit(dumps_in(".").size() == 1 ? 0 : 7);
    };
    ASSERT_EQ(run_child(d.path(), body, 0).status(), 0);
    const auto dumps = dumps_in(d.path());
    ASSERT_EQ(dumps.size(), 1u);
    const Value v = load(dumps[0]);
    EXPECT_EQ(v["wedge_kind_name"].str, "spin_freeze");
    const auto& ring = v["heartbeat_ring"].items;
    ASSERT_GE(ring.size(), 20u);
    EXPECT_EQ(ring.back()["program_stores"].num, ring[ring.size() - 20]["program_stores"].num);
}

TEST(FreezeHeartbeat, a_paused_detector_never_dumps_and_needs_twenty_fresh_samples) {
    karvo_test::TempDir d;
    const int rc = run_child(d.path(), [] {
        freeze_heartbeat_set_period_ms(0);
        freeze_heartbeat_start("test");
        s_frame_count = 7;
        freeze_heartbeat_set_paused(1);
        step_from_worker(100, [](int) {});  // a menu holds the guest for long
        if (!dumps_in(".").empty()) _exit(4);
        freeze_heartbeat_set_paused(0);
        step_from_worker(19, [](int) {});
        if (!dumps_in(".").empty()) _exit(5);
        step_from_worker(1, [](int) {});
        _exit(dumps_in(".").size() == 1 ? 0 : 6);
    }, 0).status();
    EXPECT_EQ(rc, 0);
}

TEST(FreezeHeartbeat, a_later_slow_episode_gives_one_more_dump_then_none) {
    karvo_test::TempDir d;
    const int rc = run_child(d.path(), [] {
        freeze_heartbeat_set_period_ms(0);
        freeze_heartbeat_start("test");
        s_frame_count = 1;
        step_from_worker(30, [](int) {});  // hard freeze
        // Healthy: a frame a sample and a moving guest, well past 20 samples.
        step_from_worker(60, [](int i) {
            s_frame_count++;
            g_debug_current_func_addr = 0x80010000u + uint32_t(i) * 4;
        });
        // Slow: a frame every fourth sample.
        step_from_worker(60, [](int i) {
            if (i % 4 == 0) s_frame_count++;
            g_debug_current_func_addr = 0x80020000u + uint32_t(i) * 4;
        });
        step_from_worker(40, [](int) {});  // frozen again: the hard class is done
        _exit(0);
    }, 0).status();
    ASSERT_EQ(rc, 0);
    const auto dumps = dumps_in(d.path());
    ASSERT_EQ(dumps.size(), 2u);
    std::vector<std::string> kinds;
    for (const auto& p : dumps) kinds.push_back(load(p)["wedge_kind_name"].str);
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"hard_freeze", "slow_frames"}));
    for (const auto& p : dumps) {
        const Value v = load(p);
        if (v["wedge_kind_name"].str == "slow_frames") {
            EXPECT_EQ(v["main_stack"].items.size(), 0u);
            EXPECT_EQ(v["main_stack_samples"].items.size(), 8u);
        }
    }
}

TEST(FreezeHeartbeat, a_dump_written_while_the_heartbeat_runs_leaves_both_files_whole) {
    karvo_test::TempDir d;
    const int rc = run_child(d.path(), [] {
        freeze_heartbeat_set_period_ms(0);
        if (freeze_heartbeat_start("test") == 0) _exit(3);
        s_frame_count = 1;
        std::atomic<bool> done{false};
        // A fatal signal's dump runs on another thread while the heartbeat
        // thread keeps writing.
        std::thread dumper([&] {
            while (!done.load())
                freeze_dump_write(1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        });
        int bad = 0;
        for (int i = 0; i < 300 && !bad; ++i) {
            s_frame_count++;
            heartbeat_write();
            std::string t, err;
            Value v;
            if (!platform::read_text_file("psx_freeze_heartbeat.json", t, &err) || !json_lite::parse(t, v, &err))
                bad = 1;
        }
        done.store(true);
        dumper.join();
        _exit(bad ? 4 : 0);
    }, 0).status();
    EXPECT_EQ(rc, 0) << "a heartbeat file was not valid JSON";
    for (const fs::path& p : dumps_in(d.path())) {
        std::string t, err;
        Value v;
        ASSERT_TRUE(platform::read_text_file(p, t, &err)) << err;
        ASSERT_TRUE(json_lite::parse(t, v, &err)) << p << ": " << err;
    }
}
