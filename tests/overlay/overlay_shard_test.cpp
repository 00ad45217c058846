// A shard library built by the generator's shard flavour from a guest
// overlay routine (tests/guest/ovl_shard, linked above the overlay-region
// floor) and published by cmake/KarvoShard.cmake into an overlay cache tree:
// the loader takes it as it is, and the routine run natively through the
// fallback dispatcher leaves the same registers, RAM and guest time as the
// same routine interpreted from the same start state.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "guest/ovl_shard/ovl_shard.h"
#include "include/psx_cycles_inline.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_loader.h"
#include "overlay_run.h"
#include "support/interp_harness.h"
#include "support/machine_capture.h"
#include "support/test_bios.h"

#ifdef KARVO_HAVE_OVL_SHARD

extern "C" uint8_t* g_psx_ram;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kConfigHash = 0x5A4D0001u;  // as tests/guest/CMakeLists.txt publishes it
constexpr uint32_t kBuf = 0x80140000u;         // the routine's work buffer
constexpr uint32_t kSp = 0x801FFF00u;

struct Args {
    uint32_t n, seed;
};

// The routine on the host with other helpers: one that counts its calls,
// and the one the guest helper is changed into below.
unsigned g_fold_calls;
unsigned counting_fold(unsigned sum, unsigned v, unsigned i) {
    ++g_fold_calls;
    return ovl_shard_host_fold(sum, v, i);
}
unsigned plus_one_fold(unsigned sum, unsigned, unsigned) {
    return sum + 1;
}
unsigned host_counting(unsigned* buf, unsigned n, unsigned seed) {
    OVL_SHARD_BODY(buf, n, seed, counting_fold)
}
unsigned host_plus_one(unsigned* buf, unsigned n, unsigned seed) {
    OVL_SHARD_BODY(buf, n, seed, plus_one_fold)
}

struct Outcome {
    uint32_t gpr[32];
    uint32_t hi, lo;
    std::vector<uint8_t> ram;
    uint64_t cycles;
    uint64_t interp_insns;  // instructions the interpreter ran
    bool finished;          // the routine returned to ra = 0
    machine_capture::LoadDelay delay;
};

class ShardRun : public ::testing::Test {
protected:
    CPUState cpu{};
    std::string root;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(overlay_run::copy_tree(KARVO_OVL_SHARD_ROOT, "ovl-shard", root));
    }
    void TearDown() override {
        overlay_loader_shutdown();
        test_machine_release();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Fresh machine with the overlay copied to where it was linked, and the
    // call's arguments in place; ra 0 ends the run.
    void boot(const Args& a, bool icache, uint32_t entry = OVL_SHARD_ENTRY) {
        interp_boot(&cpu, icache);
        ASSERT_GE(OVL_SHARD_ENTRY & 0x1FFFFFFFu, g_overlay_region_floor) << "the overlay lies above the floor";
        ASSERT_NO_FATAL_FAILURE(overlay_run::place("ovl_shard", OVL_SHARD_ENTRY));
        cpu.gpr[4] = kBuf;
        cpu.gpr[5] = a.n;
        cpu.gpr[6] = a.seed;
        cpu.gpr[29] = kSp;
        cpu.gpr[31] = 0;
        cpu.pc = entry;
    }
    bool init() { return overlay_loader_init(root.c_str(), "SHARDTEST", kConfigHash) == 1; }

    Outcome run() {
        Outcome o{};
        const uint64_t i0 = g_dirty_ram_insns_run;
        for (int n = 0; n < 1000000 && cpu.pc; ++n)
            if (!dirty_ram_dispatch(&cpu, cpu.pc, 0)) break;
        o.finished = cpu.pc == 0;
        machine_capture::capture(cpu, i0, o);
        return o;
    }
    Outcome run_native(const Args& a, bool icache) {
        boot(a, icache);
        EXPECT_TRUE(init()) << overlay_loader_last_msg();
        Outcome o = run();
        overlay_loader_shutdown();
        test_machine_release();
        return o;
    }
    Outcome run_interpreted(const Args& a, bool icache) {
        boot(a, icache);
        Outcome o = run();
        test_machine_release();
        return o;
    }
};

TEST_F(ShardRun, the_loader_takes_the_published_shard_as_it_is) {
    boot({64, 7}, false);
    ASSERT_TRUE(init()) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_cache_count(), 1) << "one library under its cache name";
    EXPECT_EQ(overlay_loader_lazy_record_count(), 6) << "the five entries and the helper";
    EXPECT_EQ(overlay_loader_is_candidate(OVL_SHARD_ENTRY & 0x1FFFFFFFu), 1);
    const Outcome o = run();
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(overlay_loader_candidate_count(), 6) << overlay_loader_last_msg();
    EXPECT_NE(std::string(overlay_loader_last_msg()).find("-> 6 candidates"), std::string::npos)
        << overlay_loader_last_msg();
    EXPECT_GT(overlay_loader_counters()->disp_native, 1u) << "the entry and the helper ran natively";
    EXPECT_EQ(o.interp_insns, 0u) << "nothing of the routine was interpreted";
    std::vector<uint32_t> host(64);
    EXPECT_EQ(o.gpr[2], ovl_shard_host(host.data(), 64, 7)) << "the guest's answer is the host's";
}

TEST_F(ShardRun, native_and_interpreted_runs_leave_the_same_machine) {
    const struct Case {
        const char* what;
        Args args;
        bool icache;
    } cases[] = {
        {"short buffer", {5, 1}, false},
        {"long buffer", {700, 0xC0FFEEu}, false},
        {"long buffer with the instruction cache", {700, 0xC0FFEEu}, true},
        {"empty buffer", {0, 3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome n = run_native(c.args, c.icache);
        const Outcome i = run_interpreted(c.args, c.icache);
        ASSERT_TRUE(n.finished);
        ASSERT_TRUE(i.finished);
        EXPECT_EQ(n.interp_insns, 0u) << "the native run ran the routine natively";
        EXPECT_GT(i.interp_insns, 0u) << "the reference run really interpreted";
        machine_capture::expect_same(n, i);
    }
}

// ovl_peek with a misaligned pointer: the load traps. The native code stops
// in front of it and the interpreter raises the address error, which a
// guest handler at the RAM vector records and returns past.
TEST_F(ShardRun, a_trapping_load_is_raised_by_the_interpreter_as_in_an_interpreted_run) {
    constexpr uint32_t kEpcAt = 0x80180040u;  // where the handler writes EPC + 4
    // mfc0 k0,EPC; nop; addiu k0,k0,4; lui k1,0x8018; sw k0,0x40(k1); jr k0; rfe
    const std::vector<uint32_t> handler = {0x401A7000u, 0,           0x275A0004u, 0x3C1B8018u,
                                           0xAF7A0040u, 0x03400008u, 0x42000010u};
    const struct Case {
        const char* what;
        uint32_t pointer;
        bool traps;
    } cases[] = {
        {"aligned pointer", 0x80170000u, false},
        {"misaligned pointer", 0x80170001u, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o[2];
        for (int native = 1; native >= 0; --native) {
            boot({0, 0}, false, OVL_SHARD_PEEK);
            interp_place(0x80000080u, handler);
            interp_poke(0x80170000u, 0x1234u);
            cpu.gpr[4] = c.pointer;
            cpu.gpr[2] = 0x77u;
            cpu.cop0[12] = 0;  // BEV off: the RAM vector serves exceptions
            if (native) {
                ASSERT_TRUE(init()) << overlay_loader_last_msg();
            }
            o[native] = run();
            overlay_loader_shutdown();
            test_machine_release();
        }
        const Outcome& n = o[1];
        const Outcome& i = o[0];
        ASSERT_TRUE(n.finished);
        ASSERT_TRUE(i.finished);
        EXPECT_EQ(n.gpr[2], c.traps ? 0x78u : 0x1235u);
        if (c.traps) {
            uint32_t epc;
            std::memcpy(&epc, n.ram.data() + (kEpcAt & 0x1FFFFFu), 4);
            EXPECT_EQ(epc, OVL_SHARD_PEEK + 4) << "the handler saw the faulting load";
            EXPECT_GT(n.interp_insns, 0u) << "the interpreter took the trapping load";
        } else {
            EXPECT_EQ(n.interp_insns, 0u);
        }
        for (int k = 1; k < 32; ++k) EXPECT_EQ(n.gpr[k], i.gpr[k]) << "r" << k;
        size_t diff = 0;
        while (diff < n.ram.size() && n.ram[diff] == i.ram[diff]) ++diff;
        EXPECT_EQ(diff, n.ram.size()) << "RAM differs first at 0x" << std::hex << diff;
        EXPECT_EQ(n.cycles, i.cycles) << "same guest time";
    }
}

// With the comparison on, a candidate that behaves like the interpreter is
// compared on each of its first 32 calls and trusted from then on.
TEST_F(ShardRun, thirty_two_clean_comparisons_turn_a_candidate_native) {
    constexpr uint32_t kRet = 0x80180000u;
    boot({0, 0}, false, OVL_SHARD_PEEK);
    interp_poke(0x80170000u, 0x1234u);
    ASSERT_TRUE(init()) << overlay_loader_last_msg();
    overlay_loader_set_diff_mode(1);
    for (uint64_t call = 1; call <= 34; ++call) {
        SCOPED_TRACE(call);
        const uint64_t native0 = overlay_loader_counters()->disp_native;
        cpu.gpr[2] = 0;
        cpu.gpr[4] = 0x80170000u;
        cpu.gpr[31] = kRet;
        cpu.pc = 0;
        ASSERT_EQ(overlay_loader_dispatch(&cpu, OVL_SHARD_PEEK), 1);
        EXPECT_EQ(cpu.gpr[2], 0x1235u);
        uint64_t calls = 0, divs = 0;
        overlay_loader_get_shadow_summary(&calls, &divs, nullptr);
        EXPECT_EQ(divs, 0u) << overlay_loader_last_msg();
        EXPECT_EQ(calls, call <= 32 ? call : 32u) << "compared only on the first 32 calls";
        EXPECT_EQ(overlay_loader_counters()->disp_native - native0, call <= 32 ? 0u : 1u)
            << "then the native code runs";
    }
    char buf[512];
    overlay_loader_dump_candidates_at(OVL_SHARD_PEEK, buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"state\":0,"), std::string::npos) << buf;
    EXPECT_NE(std::string(buf).find("\"diff_passes\":32,\"device_touch\":0}"), std::string::npos) << buf;
}

// The routine's calls of its helper run in place: one native dispatch per
// call and none for the return. Once the helper's code is changed through
// the bus, its calls go through the dispatcher, which interprets it.
TEST_F(ShardRun, calls_of_an_unchanged_helper_of_the_library_run_in_place) {
    constexpr uint32_t kFold = 0x80100410u;  // the helper, the manifest's third function
    const Args a{300, 99};
    boot(a, false);
    ASSERT_TRUE(init()) << overlay_loader_last_msg();
    Outcome o = run();
    ASSERT_TRUE(o.finished);
    ASSERT_EQ(overlay_loader_is_candidate(kFold & 0x1FFFFFFFu), 1);
    std::vector<uint32_t> host(a.n);
    g_fold_calls = 0;
    EXPECT_EQ(o.gpr[2], host_counting(host.data(), a.n, a.seed));
    ASSERT_GT(g_fold_calls, 10u);
    EXPECT_EQ(o.interp_insns, 0u);
    EXPECT_EQ(overlay_loader_counters()->disp_native, 1u + g_fold_calls)
        << "the entry, then one dispatch per helper call";

    cpu.write_word(kFold, 0x03E00008u);      // jr ra
    cpu.write_word(kFold + 4, 0x24820001u);  // addiu v0, a0, 1
    cpu.gpr[4] = kBuf;
    cpu.gpr[5] = a.n;
    cpu.gpr[6] = a.seed;
    cpu.gpr[29] = kSp;
    cpu.gpr[31] = 0;
    cpu.pc = OVL_SHARD_ENTRY;
    o = run();
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.gpr[2], host_plus_one(host.data(), a.n, a.seed)) << "the changed helper ran";
    EXPECT_GT(o.interp_insns, 0u) << "through the interpreter";
    OverlayCandidateInfo info{};
    ASSERT_TRUE(overlay_loader_candidate(overlay_loader_candidate_first(kFold & 0x1FFFFFFFu), &info));
    EXPECT_EQ(info.state, 1) << "its candidate is stale";
}

// Once the routine has called its helper straight, a switch of the loader
// thrown between two calls of the routine sends the helper's calls back
// through the loader, which then decides as it does for any dispatch; the
// machine ends as after the same two calls interpreted.
TEST_F(ShardRun, a_loader_switch_after_straight_calls_of_the_helper_is_obeyed_at_the_next_call) {
    constexpr uint32_t kFold = 0x80100410u;
    const Args a{200, 5};
    const struct Case {
        const char* what;
        void (*flip)();
    } cases[] = {
        {"the helper blocked from native code", [] { overlay_loader_native_block_add(kFold); }},
        {"native code switched off", [] { overlay_loader_set_native_exec(0); }},
        {"the comparison switched on", [] { overlay_loader_set_diff_mode(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o[2];
        for (int native = 1; native >= 0; --native) {
            boot(a, false);
            if (native) {
                ASSERT_TRUE(init()) << overlay_loader_last_msg();
            }
            const Outcome first = run();
            ASSERT_TRUE(first.finished);
            if (native) {
                EXPECT_EQ(first.interp_insns, 0u) << "the first call ran natively";
                c.flip();
            }
            cpu.gpr[4] = kBuf;
            cpu.gpr[5] = a.n;
            cpu.gpr[6] = a.seed + 1;
            cpu.gpr[29] = kSp;
            cpu.gpr[31] = 0;
            cpu.pc = OVL_SHARD_ENTRY;
            o[native] = run();
            ASSERT_TRUE(o[native].finished);
            uint64_t calls = 0, divs = 0;
            overlay_loader_get_shadow_summary(&calls, &divs, nullptr);
            EXPECT_EQ(divs, 0u) << "no divergence of " << calls << " comparisons";
            overlay_loader_shutdown();
            test_machine_release();
        }
        EXPECT_GT(o[1].interp_insns, 0u) << "the helper was interpreted";
        std::vector<uint32_t> host(a.n);
        EXPECT_EQ(o[1].gpr[2], ovl_shard_host(host.data(), a.n, a.seed + 1));
        machine_capture::expect_same(o[1], o[0]);
    }
}

// The comparison on from the first call: the interpreter's run leaves the
// last cycles of its block open in the clock's batch, and the native replay
// that follows must neither count them nor take them from the live clock.
TEST_F(ShardRun, a_comparison_keeps_the_guest_time_of_an_interpreted_run) {
    const struct Case {
        const char* what;
        Args args;
        bool icache;
    } cases[] = {
        {"with the helper's calls", {200, 5}, false},
        {"empty buffer", {0, 3}, false},
        {"with the helper's calls and the instruction cache", {200, 5}, true},
        {"empty buffer with the instruction cache", {0, 3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot(c.args, c.icache);
        ASSERT_TRUE(init()) << overlay_loader_last_msg();
        overlay_loader_set_diff_mode(1);
        const Outcome n = run();
        uint64_t calls = 0, divs = 0;
        overlay_loader_get_shadow_summary(&calls, &divs, nullptr);
        EXPECT_GT(calls, 0u) << "the entry was compared";
        std::vector<char> records(1 << 16);
        overlay_loader_dump_shadow(records.data(), records.size());
        EXPECT_EQ(divs, 0u) << records.data();
        overlay_loader_shutdown();
        test_machine_release();
        const Outcome i = run_interpreted(c.args, c.icache);
        ASSERT_TRUE(n.finished);
        ASSERT_TRUE(i.finished);
        machine_capture::expect_same(n, i);
    }
}

TEST_F(ShardRun, a_pc_between_block_starts_is_refused_and_left_to_the_interpreter) {
    boot({64, 7}, false);
    ASSERT_TRUE(init()) << overlay_loader_last_msg();
    ASSERT_EQ(overlay_loader_dispatch(&cpu, OVL_SHARD_ENTRY), 1) << "loads the shard and runs the entry";
    // The routine's second word is no block start: the library cannot
    // resume there and must not run its entry block instead.
    const uint32_t mid = OVL_SHARD_ENTRY + 4;
    const uint64_t native0 = overlay_loader_counters()->disp_native;
    const uint64_t interp0 = overlay_loader_counters()->disp_interp;
    uint32_t before[32];
    std::memcpy(before, cpu.gpr, sizeof before);
    cpu.pc = mid;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, mid), 0);
    EXPECT_EQ(std::memcmp(before, cpu.gpr, sizeof before), 0) << "no guest register changed";
    EXPECT_EQ(overlay_loader_counters()->disp_native, native0);
    EXPECT_EQ(overlay_loader_counters()->disp_interp, interp0 + 1) << "counted as interpreted";
}

}  // namespace

#endif
