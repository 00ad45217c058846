// The in-line paths of generated shard code (RAM and scratchpad loads and
// stores of every width, the clock, the quiet interrupt check) against the
// same routine interpreted from the same state, and the runtime paths they
// fall back to: an I/O store, an interrupt that becomes due while the shard
// runs, a store into the running function's own code. Also the loader's
// refusal of a generated library that reads another fast context.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "guest/ovl_shard/ovl_shard.h"
#include "include/psx_cycles_inline.h"
#include "include/psx_overlay_callbacks.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_io.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_loader.h"
#include "overlay_run.h"
#include "support/fake_device.h"
#include "support/interp_harness.h"
#include "support/machine_capture.h"
#include "support/test_bios.h"

#ifdef KARVO_HAVE_OVL_SHARD

extern "C" uint8_t* g_psx_ram;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kConfigHash = 0x5A4D0001u;  // as tests/guest/CMakeLists.txt publishes it
constexpr uint32_t kSp = 0x801FFF00u;
constexpr uint32_t kRamBuf = 0x80160000u;
constexpr uint32_t kScratch = 0x1F800000u;
constexpr uint32_t kIMask = 0x1F801074u;
constexpr uint32_t kIrqCount = 0x80180044u;  // the handler's count and last EPC
constexpr uint32_t kIrqEpc = 0x80180040u;

struct Outcome {
    uint32_t gpr[32];
    uint32_t hi, lo;
    std::vector<uint8_t> ram;
    uint64_t cycles;
    uint64_t interp_insns;
    machine_capture::LoadDelay delay;
    std::vector<uint8_t> scratch;
    uint32_t imask;
    bool finished;
};

struct MemCall {
    uint32_t p, v, n, other;
};

class FastPaths : public ::testing::Test {
protected:
    CPUState cpu{};
    std::string root;
    uint32_t entry = OVL_SHARD_MEM;  // the routine boot() starts

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(overlay_run::copy_tree(KARVO_OVL_SHARD_ROOT, "ovl-fast", root));
    }
    void TearDown() override {
        overlay_loader_shutdown();
        fake_device_remove();
        test_machine_release();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void boot(const MemCall& m, bool icache) {
        interp_boot(&cpu, icache);
        ASSERT_NO_FATAL_FAILURE(overlay_run::place("ovl_shard", OVL_SHARD_ENTRY));
        cpu.gpr[4] = m.p;
        cpu.gpr[5] = m.v;
        cpu.gpr[6] = m.n;
        cpu.gpr[7] = m.other;
        cpu.gpr[29] = kSp;
        cpu.gpr[31] = 0;
        cpu.pc = entry;
    }
    Outcome run() {
        Outcome o{};
        const uint64_t i0 = g_dirty_ram_insns_run;
        for (int n = 0; n < 1000000 && cpu.pc; ++n)
            if (!dirty_ram_dispatch(&cpu, cpu.pc, 0)) break;
        o.finished = cpu.pc == 0;
        machine_capture::capture(cpu, i0, o);
        const uint8_t* s = memory_get_scratchpad_ptr();
        o.scratch.assign(s, s + 1024);
        o.imask = i_mask;
        return o;
    }
    static void expect_same(const Outcome& n, const Outcome& i) {
        machine_capture::expect_same(n, i);
        EXPECT_EQ(n.scratch, i.scratch) << "scratchpad";
        EXPECT_EQ(n.imask, i.imask) << "I_MASK";
    }
    // One run natively (loader on) or interpreted, from the same start;
    // `setup` runs after the boot.
    template <class Setup>
    Outcome run_one(const MemCall& m, bool icache, bool native, Setup setup) {
        boot(m, icache);
        setup();
        if (native) {
            EXPECT_EQ(overlay_loader_init(root.c_str(), "SHARDTEST", kConfigHash), 1) << overlay_loader_last_msg();
        }
        Outcome o = run();
        overlay_loader_shutdown();
        fake_device_remove();
        test_machine_release();
        return o;
    }
};

TEST_F(FastPaths, loads_and_stores_of_every_width_leave_the_interpreted_machine) {
    const struct Case {
        const char* what;
        MemCall call;
        bool icache;
    } cases[] = {
        {"RAM", {kRamBuf, 0x89ABCDEFu, 300, 0}, false},
        {"RAM with the instruction cache", {kRamBuf + 0x100u, 0x0F0F8001u, 300, 0}, true},
        {"RAM through its KSEG1 mirror", {0xA0170000u, 0x12345678u, 64, 0}, false},
        {"scratchpad", {kScratch, 0xFEDC8081u, 300, 0}, true},
        {"scratchpad through KSEG0", {0x9F800100u, 0x00007FFFu, 64, 0}, false},
        {"an I/O store and load fall back to the bus", {kRamBuf, 0x00000015u, 40, kIMask}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome n = run_one(c.call, c.icache, true, [] {});
        const Outcome i = run_one(c.call, c.icache, false, [] {});
        ASSERT_TRUE(n.finished);
        ASSERT_TRUE(i.finished);
        EXPECT_EQ(n.interp_insns, 0u) << "the routine ran natively";
        EXPECT_GT(i.interp_insns, 0u) << "the reference run interpreted";
        expect_same(n, i);
    }
    EXPECT_EQ(run_one(cases[5].call, false, true, [] {}).imask, 0x15u) << "the I/O store reached I_MASK";
}

// The call-free CPU-bound loop (byte stores and loads of a sieve, multiply,
// divide, long register-only runs after loads): cycle for cycle the
// interpreted machine, with and without the instruction cache.
TEST_F(FastPaths, the_cpu_bound_loop_leaves_the_interpreted_machine) {
    entry = OVL_SHARD_LOOP;
    std::vector<unsigned char> host(OVL_SHARD_SIEVE);
    const uint32_t expect = ovl_shard_host_loop(host.data(), 1);
    for (const bool icache : {false, true}) {
        SCOPED_TRACE(icache ? "instruction cache" : "no instruction cache");
        const MemCall call{kRamBuf, 1, 0, 0};
        const Outcome n = run_one(call, icache, true, [] {});
        const Outcome i = run_one(call, icache, false, [] {});
        ASSERT_TRUE(n.finished);
        ASSERT_TRUE(i.finished);
        EXPECT_EQ(n.interp_insns, 0u) << "the loop ran natively";
        EXPECT_EQ(n.gpr[2], expect) << "the host's checksum";
        expect_same(n, i);
    }
}

// A kernel call in the middle of the routine: the kernel reads the a0 the
// routine has just set and answers in v0, which the routine goes on with.
// Cases with interrupts on and off give different answers.
TEST_F(FastPaths, a_kernel_call_sees_the_registers_set_before_it_and_its_answer_is_used) {
    entry = OVL_SHARD_SYS;
    constexpr uint32_t x = 2;  // a0 on entry: ExitCriticalSection, if the kernel saw a stale a0
    for (const uint32_t on : {1u, 0u}) {
        SCOPED_TRACE(on ? "interrupts on" : "interrupts off");
        const auto setup = [&] { cpu.cop0[12] = (cpu.cop0[12] & ~1u) | on; };
        const Outcome n = run_one({x, 0, 0, 0}, false, true, setup);
        const uint32_t sr = cpu.cop0[12];
        const Outcome i = run_one({x, 0, 0, 0}, false, false, setup);
        ASSERT_TRUE(n.finished);
        ASSERT_TRUE(i.finished);
        EXPECT_EQ(n.interp_insns, 0u) << "the routine ran natively";
        EXPECT_EQ(n.gpr[2], ovl_shard_host_sys(x, on)) << "the kernel's answer";
        EXPECT_EQ(sr & 1u, 0u) << "EnterCriticalSection ran";
        EXPECT_EQ(sr, cpu.cop0[12]) << "SR as interpreted";
        expect_same(n, i);
    }
}

// An interrupt source raises its bit while the shard runs: the native run
// takes each interrupt at the same guest point as the interpreted one (the
// handler at the RAM vector counts them and keeps the last EPC).
TEST_F(FastPaths, interrupts_due_while_the_shard_runs_are_taken_where_the_interpreter_takes_them) {
    // The vector's stub names the handler (lui k0,0x8000; addiu k0,k0,0xC00).
    const std::vector<uint32_t> vector = {0x3C1A8000u, 0x275A0C00u, 0x03400008u, 0u};
    // lui k1,0x1F80; li k0,~0x40; sw k0,0x1070(k1) (acknowledge); lui k1,0x8018;
    // count += 1; mfc0 k0,EPC; sw k0,0x40(k1); jr k0; rfe
    const std::vector<uint32_t> handler = {0x3C1B1F80u, 0x241AFFBFu, 0xAF7A1070u, 0x3C1B8018u, 0x8F7A0044u,
                                           0u,          0x275A0001u, 0xAF7A0044u, 0x401A7000u, 0u,
                                           0xAF7A0040u, 0x03400008u, 0x42000010u};
    const MemCall call{kRamBuf, 0x5555AAAAu, 400, 0};
    uint64_t start = 0;
    std::vector<FakeDeviceEvent> events;
    const auto setup = [&] {
        interp_place(0x80000080u, vector);
        interp_place(0x80000C00u, handler);
        cpu.cop0[12] = 0x401u;  // interrupts on, BEV off: the RAM vector serves them
        i_mask = 0x40u;
        start = interp_now();
        events = {{start + 1500, 6}, {start + 4001, 6}, {start + 9007, 6}};
        fake_device_install(events.data(), (uint32_t)events.size());
    };
    const Outcome n = run_one(call, false, true, setup);
    const Outcome i = run_one(call, false, false, setup);
    ASSERT_TRUE(n.finished);
    ASSERT_TRUE(i.finished);
    uint32_t taken, epc;
    std::memcpy(&taken, n.ram.data() + (kIrqCount & 0x1FFFFFu), 4);
    std::memcpy(&epc, n.ram.data() + (kIrqEpc & 0x1FFFFFu), 4);
    EXPECT_EQ(taken, 3u) << "every interrupt was taken";
    EXPECT_GE(epc, OVL_SHARD_MEM);
    EXPECT_LT(epc, OVL_SHARD_MEM + 0x100u) << "inside the routine";
    EXPECT_GT(n.interp_insns, 0u) << "the handler ran interpreted";
    EXPECT_LT(n.interp_insns, 3u * 20u) << "and nothing else";
    expect_same(n, i);
}

// The routine stores its own first word back over itself: the store goes
// through the bus, which blacklists the running candidate; the call still
// ends as interpreted, and the entry is interpreted from then on.
TEST_F(FastPaths, a_store_into_its_own_code_blacklists_the_running_function) {
    uint32_t first = 0;
    {
        interp_boot(&cpu, false);
        ASSERT_NO_FATAL_FAILURE(overlay_run::place("ovl_shard", OVL_SHARD_ENTRY));
        first = interp_peek(OVL_SHARD_MEM);
        test_machine_release();
    }
    const MemCall call{kRamBuf, first, 50, OVL_SHARD_MEM};
    const Outcome i = run_one(call, false, false, [] {});

    boot(call, false);
    ASSERT_EQ(overlay_loader_init(root.c_str(), "SHARDTEST", kConfigHash), 1) << overlay_loader_last_msg();
    const uint64_t selfmod0 = overlay_loader_counters()->selfmod;
    const Outcome n = run();
    ASSERT_TRUE(n.finished);
    ASSERT_TRUE(i.finished);
    EXPECT_EQ(n.interp_insns, 0u) << "the running call finished natively";
    expect_same(n, i);
    EXPECT_EQ(overlay_loader_counters()->selfmod, selfmod0 + 1) << overlay_loader_last_msg();
    OverlayCandidateInfo info{};
    ASSERT_TRUE(overlay_loader_candidate(overlay_loader_candidate_first(OVL_SHARD_MEM & 0x1FFFFFFFu), &info));
    EXPECT_EQ(info.state, 2) << "blacklisted";

    cpu.gpr[4] = kRamBuf;
    cpu.gpr[5] = first;
    cpu.gpr[6] = 5;
    cpu.gpr[7] = 0;
    cpu.gpr[31] = 0;
    cpu.pc = OVL_SHARD_MEM;
    const Outcome again = run();
    ASSERT_TRUE(again.finished);
    EXPECT_GT(again.interp_insns, 0u) << "the next call is interpreted";
}

// A generated library (one that takes the in-place call link) must read
// the fast context of this runtime's version; one that does not is refused
// with one message and not tried again, and it is moved aside with its
// manifest (nothing deleted) so the next autocompile builds the pair again.
// Stand-ins with the published manifest's exports, built here with the host
// C compiler.
TEST_F(FastPaths, a_library_built_for_another_fast_context_is_refused) {
    if (std::system("cc --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no host C compiler";
    std::string so, manifest;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().extension() == ".so") so = e.path().string();
    ASSERT_FALSE(so.empty());
    manifest = so.substr(0, so.size() - 3) + ".ranges";
    std::ifstream in(manifest);
    ASSERT_TRUE(in) << manifest;
    const std::string manifest_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.clear();
    in.seekg(0);
    std::string pair, line;
    std::vector<std::string> funcs;
    while (std::getline(in, line)) {
        if (line.rfind("P ", 0) == 0) pair = line.substr(2);
        if (line.rfind("F ", 0) == 0) funcs.push_back(line.substr(2, 8));
    }
    ASSERT_FALSE(pair.empty());
    const struct Case {
        const char* what;
        const char* fast;  // extra exports
        const char* message;
    } cases[] = {
        {"no fast context exports", "",
         "fast context mismatch in %s: dll=0x0 runtime=0x1 -- rejecting without pathname deletion"},
        {"another fast context version",
         "E uint32_t overlay_fast_abi(void) { return 2u; }\nE void overlay_fast_init(const void* x) { (void)x; }\n",
         "fast context mismatch in %s: dll=0x2 runtime=0x1 -- rejecting without pathname deletion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream src;
        src << "#include <stdint.h>\n#define E __attribute__((visibility(\"default\")))\n"
            << "E uint32_t overlay_abi(void) { return 30u; }\n"
            << "E uint64_t overlay_pair_id(void) { return 0x" << pair << "ull; }\n"
            << "E void overlay_init(const void* t) { (void)t; }\n"
            << "E void overlay_flush_cycles(void) {}\n"
            << "E int (*overlay_direct_call)(void*, uint32_t);\n"
            << c.fast;
        for (const auto& f : funcs) src << "E void func_" << f << "(void* c) { (void)c; }\n";
        const std::string c_path = root + "/stand_in.c";
        std::ofstream(c_path) << src.str();
        const std::string cmd = "cc -shared -fPIC -fvisibility=hidden -o '" + so + "' '" + c_path + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        chmod(so.c_str(), 0755);
        fs::remove(c_path);
        std::ofstream(manifest) << manifest_text;
        chmod(manifest.c_str(), 0644);

        interp_boot(&cpu, false);
        ASSERT_NO_FATAL_FAILURE(overlay_run::place("ovl_shard", OVL_SHARD_ENTRY));
        ASSERT_EQ(overlay_loader_init(root.c_str(), "SHARDTEST", kConfigHash), 1) << overlay_loader_last_msg();
        cpu.pc = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(overlay_loader_dispatch(&cpu, OVL_SHARD_PEEK), 0) << "left to the interpreter";
        const std::string out = testing::internal::GetCapturedStdout();
        char want[1024];
        std::snprintf(want, sizeof want, c.message, so.c_str());
        const std::string msg = overlay_loader_last_msg();
        EXPECT_NE(std::string(want).find(msg.substr(0, 40)), std::string::npos) << msg;
        EXPECT_EQ(msg, std::string(want).substr(0, msg.size())) << "the loader's message, cut to its buffer";
        EXPECT_EQ(overlay_loader_candidate_count(), 0);
        EXPECT_EQ(overlay_loader_dispatch(&cpu, OVL_SHARD_PEEK), 0);
        EXPECT_EQ(overlay_loader_last_msg(), msg) << "not tried again";
        const std::string base = fs::path(so).filename().string();
        EXPECT_EQ(out.rfind("karvo: overlay cache: " + std::string(want) + "; moved aside as " + base + ".refused-", 0), 0u)
            << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_FALSE(fs::exists(so));
        EXPECT_FALSE(fs::exists(manifest));
        int aside = 0;
        for (const auto& e : fs::directory_iterator(fs::path(so).parent_path())) {
            const std::string n = e.path().filename().string();
            if (n.rfind(base + ".refused-", 0) == 0 ||
                n.rfind(fs::path(manifest).filename().string() + ".refused-", 0) == 0) {
                ++aside;
                fs::remove(e.path());  // the next case starts from a clean folder
            }
        }
        EXPECT_EQ(aside, 2) << "both files kept beside, nothing deleted";
        overlay_loader_shutdown();
        test_machine_release();
    }
}

}  // namespace

#endif
