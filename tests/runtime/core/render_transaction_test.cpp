// Render-pass transactions on the real machine with the GL side faked:
// callbacks run guest spans of the rpspan program inside a pass, and the
// machine (digest, RAM, CPU context, device snapshots) must come back
// exactly; aborts, the watchdog, fault accounting and reuse are pinned here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "runtime/core/dma.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_mod_memory.h"
#include "runtime/core/render_pass_store.h"
#include "runtime/core/render_transaction.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_loader.h"
#include "render/gl/gl_rt_ring.h"
#include "runtime/gpu/gpu.h"
#include "support/interp_harness.h"
#include "support/rpspan_machine.h"

// Drives render_transaction against a table of fake GL functions and checks that whatever a pass
// did to the machine is gone afterwards. frame_pass builds the request, span_callback runs a guest
// routine through run_span while the pass is open, and capture with expect_same compares the
// machine around it. The fake keeps its settings and call log in g_gl and its clock in g_ticks,
// both global. SetUp installs the table, makes one warm-up pass and resets log and session, so the
// counts in a test start at zero.
extern "C" uint64_t psx_cycle_count;

namespace {

// Entries of the table at the start of rpspan.
enum Span : uint32_t { kRam = 0, kScratch, kSpu, kCdStatus, kSpin, kStoreAt, kGte };
constexpr uint32_t kLoad = 0x80010000u;

// GL side at status 0: every begin succeeds, leaks are injected by tests.
struct FakeGl {
    int begin_ok = 1;
    uint32_t leaks = 0;
    std::vector<int> reuse;       // reuse flag of each begin
    std::vector<int> generation;  // open-generation flag of each frame-pass begin
    int ends = 0;
    int end_result = 1;
    int vram_ok = 1;
};
FakeGl g_gl;
// Moves on with each reading of the fake clock, so measured times depend on the number of readings
// and not on the host's speed.
uint64_t g_ticks = 0;
uint64_t g_tick_step = 1000;  // 1 ms at the fake's 1 MHz

// The entries are matched by position, so their order has to follow the struct. They are plain
// function pointers without captures, which is why the fake's state is global.
const RenderPassGlOps kFakeOps = {
    [] { return g_ticks += g_tick_step; },
    []() -> uint64_t { return 1000000; },
    [] { return 0; },
    [] { return 0; },
    [] { return 0; },
    [](uint32_t, uint32_t, uint32_t, uint32_t, int gen, int, int reuse) {
        // Frame-pass begins log both flags; the other begin that takes a reuse flag logs that one
        // alone.
        g_gl.generation.push_back(gen);
        g_gl.reuse.push_back(reuse);
        return g_gl.begin_ok;
    },
    [](uint32_t, uint32_t, uint32_t, uint32_t) { return g_gl.begin_ok; },
    [](uint32_t, uint32_t, uint32_t, uint32_t, int reuse) {
        g_gl.reuse.push_back(reuse);
        return g_gl.begin_ok;
    },
    [](void* out) {
        RenderPassGlBeginDiag d{};
        // Status 2 is what a refused begin reports; the refusal test looks for it in last_failure.
        d.status = 2;
        std::memcpy(out, &d, sizeof d);
    },
    [](uint32_t, int) { g_gl.ends++; },
    [](int) {
        g_gl.ends++;
        return g_gl.end_result;
    },
    [](int, int) {
        g_gl.ends++;
        return g_gl.end_result;
    },
    [](uint64_t) {},
    [] { return g_gl.leaks; },
    [] { return g_gl.vram_ok; },
    [] {},
    [] {},
    [](int on) { return on; },
};

// Everything of the machine a pass may touch, copied out for comparison.
struct Machine {
    // The parts are kept next to the digest so that a mismatch can be traced to RAM, the CPU or a
    // single device.
    uint64_t hash = 0;
    std::vector<uint8_t> ram, scratch, cpu, spu, cd, sio, mdec, dma, gpu, timers;
    uint64_t cycles = 0, stores = 0;
    uint32_t istat = 0, imask = 0;
};

// Asks for the size first and then lets the writer fill a buffer of that size; an empty snapshot
// is not written at all.
template <typename Bytes, typename Write>
std::vector<uint8_t> snap(Bytes bytes, Write write) {
    std::vector<uint8_t> v(bytes());
    if (!v.empty()) write(v.data());
    return v;
}

Machine capture(CPUState* cpu) {
    Machine m;
    m.hash = state_hash(cpu);
    m.ram.assign(g_psx_ram, g_psx_ram + memory_get_ram_bytes());
    m.scratch.assign(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + 1024);
    // Copies the raw bytes of the context, pc included, which the digest leaves out.
    m.cpu.assign(reinterpret_cast<uint8_t*>(cpu), reinterpret_cast<uint8_t*>(cpu) + sizeof(CPUState));
    m.spu = snap(spu_snapshot_bytes, [](uint8_t* b) { spu_snapshot_write(b); });
    m.cd = snap(cdrom_snapshot_bytes, [](uint8_t* b) { cdrom_snapshot_write(b); });
    m.sio = snap(sio_snapshot_bytes, [](uint8_t* b) { sio_snapshot_write(b); });
    m.mdec = snap(mdec_snapshot_bytes, [](uint8_t* b) { mdec_snapshot_write(b); });
    m.dma = snap(dma_snapshot_bytes, [](uint8_t* b) { dma_snapshot_write(b); });
    m.gpu = snap(gpu_snapshot_bytes, [](uint8_t* b) { gpu_snapshot_write(b); });
    uint16_t c[3], t[3];
    uint32_t mo[3], tg[3], fr[3];
    timers_get_snapshot(c, mo, t, tg, fr);
    // The first pair spells out its type with a void pointer, so the arrays of 16-bit and 32-bit
    // values fit into one list. Their bytes are then joined end to end.
    for (const auto& part : {std::make_pair((const void*)c, sizeof c),
                             {t, sizeof t},
                             {mo, sizeof mo},
                             {tg, sizeof tg},
                             {fr, sizeof fr}}) {
        const uint8_t* p = static_cast<const uint8_t*>(part.first);
        m.timers.insert(m.timers.end(), p, p + part.second);
    }
    m.cycles = psx_cycle_count;
    m.stores = g_guest_store_count;
    m.istat = i_stat;
    m.imask = i_mask;
    return m;
}

void expect_same(const Machine& a, const Machine& b) {
    EXPECT_EQ(a.hash, b.hash);
    // Compares inside EXPECT_TRUE, so a failure prints the name of the part and not the contents
    // of the buffers.
    EXPECT_TRUE(a.ram == b.ram) << "RAM differs";
    EXPECT_TRUE(a.scratch == b.scratch) << "scratchpad differs";
    EXPECT_TRUE(a.cpu == b.cpu) << "CPU context differs";
    EXPECT_TRUE(a.spu == b.spu) << "SPU differs";
    EXPECT_TRUE(a.cd == b.cd) << "CD-ROM differs";
    EXPECT_TRUE(a.sio == b.sio) << "serial port differs";
    EXPECT_TRUE(a.mdec == b.mdec) << "MDEC differs";
    EXPECT_TRUE(a.dma == b.dma) << "DMA differs";
    EXPECT_TRUE(a.gpu == b.gpu) << "GPU differs";
    EXPECT_TRUE(a.timers == b.timers) << "timers differ";
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.stores, b.stores);
    EXPECT_EQ(a.istat, b.istat);
    EXPECT_EQ(a.imask, b.imask);
}

// Calls one routine of rpspan with ra = 0, so its return ends the chain.
void run_span(CPUState* cpu, uint32_t span, uint32_t a0 = 0, uint32_t a1 = 0) {
    // The table entries are 8 bytes apart, so kSpin, number 4, starts at 0x80010020.
    cpu->pc = kLoad + 8 * span;
    cpu->gpr[4] = a0;
    cpu->gpr[5] = a1;
    cpu->gpr[31] = 0;
    // Ends when the routine returns to address 0 or the dispatcher declines. The limit keeps a
    // routine that does neither from hanging the test.
    for (int n = 0; cpu->pc != 0 && n < 50000000; ++n)
        if (!dirty_ram_dispatch(cpu, cpu->pc, 0)) break;
}

struct SpanCall {
    uint32_t span, a0, a1;
    int after_span = 0;  // set once run_span came back
    uint32_t seen = 0;   // word the callback read back after the span
    uint32_t probe = 0;  // where to read it (host pointer offset into RAM, or 0)
    const uint8_t* probe_ptr = nullptr;
};

// An abort leaves this function from inside run_span, so after_span stays 0 and tells the test
// that the callback was not resumed. The probe is read here because the restore wipes the stored
// word as soon as the pass ends.
int span_callback(CPUState* cpu, void* user, uint32_t) {
    SpanCall* c = static_cast<SpanCall*>(user);
    run_span(cpu, c->span, c->a0, c->a1);
    c->after_span = 1;
    if (c->probe_ptr) std::memcpy(&c->seen, c->probe_ptr, 4);
    return 1;
}

class RenderTransaction : public ::testing::Test {
protected:
    CPUState cpu{};
    GuestExe exe;

    void SetUp() override {
        interp_boot(&cpu);
        gpu_init();
        std::string err;
        ASSERT_TRUE(install_rpspan(&cpu, exe, err)) << err;
        ASSERT_EQ(exe.load, kLoad);
        g_gl = FakeGl{};
        g_tick_step = 1000;
        // Must be in place before the warm-up pass, which already goes through these functions.
        render_pass_set_gl_ops(&kFakeOps);
        // One empty pass first: the digest covers the DMA copy only once
        // it exists, and the session reset keeps the copy buffers.
        DAZOreRenderPass d{16, 1, 0, 0, 8, 8};
        render_transaction(
            &cpu, &d, [](CPUState*, void*, uint32_t) { return 0; }, nullptr, -1);
        // Throws away what the warm-up pass logged, since tests compare the whole list of begins.
        g_gl = FakeGl{};
        render_pass_reset_session();
        // The guest has been running a while: fill RAM so restores show.
        for (uint32_t a = 0x80100000u; a < 0x80101000u; a += 4) interp_poke(a, a * 2654435761u);
    }
    void TearDown() override {
        // Takes back the verification setting that some tests force, then detaches the fake
        // functions.
        render_pass_set_verify_for_tests(-1);
        render_pass_set_gl_ops(nullptr);
        mod_memory_used = 0;
    }
    RenderPassStats stats() {
        RenderPassStats s;
        render_pass_get_stats(&s);
        return s;
    }
    // Mode -1 asks for a frame pass. Other tests call render_transaction directly with 0 or 1 for
    // a stereo eye and -2 for the local view.
    int frame_pass(DAZOreRenderPassCallback cb, void* user, uint32_t alpha = 32768) {
        DAZOreRenderPass d{16, alpha, 0, 0, 320, 240};
        return render_transaction(&cpu, &d, cb, user, -1);
    }
};

TEST_F(RenderTransaction, pass_rolls_back_every_store_of_its_guest_spans) {
    ASSERT_EQ(psx_mod_memory_alloc(0x2000, 4096), 0x9F000000u);
    uint8_t* ram = g_psx_ram;
    uint8_t* sp = memory_get_scratchpad_ptr();
    // The kRam routine stores its argument in two places, so it has two rows with different
    // probes. Rows without a probe rest on the comparison of the whole machine alone.
    struct Case {
        const char* name;
        uint32_t span, a0, a1;
        const uint8_t* probe;
    } cases[] = {
        {"ram", kRam, 0xA1B2C3D4u, 0, ram + 0x100000},
        {"ram_top", kRam, 0x11223344u, 0, ram + 0x1F7F00},
        {"scratchpad", kScratch, 0xCAFEF00Du, 0, sp + 0x3FC},
        {"mod_memory", kStoreAt, 0x5EED1234u, 0x9F001004u, nullptr},
        {"spu", kSpu, 0, 0, nullptr},
        {"gte", kGte, 0x01020304u, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Machine before = capture(&cpu);
        SpanCall call{c.span, c.a0, c.a1};
        // Guest address 0x9F001004 is offset 0x1004 of the host array.
        call.probe_ptr = c.span == kStoreAt ? mod_memory + 0x1004 : c.probe;
        EXPECT_EQ(frame_pass(span_callback, &call), 1);
        EXPECT_EQ(call.after_span, 1);
        if (call.probe_ptr) {
            // Without this check a pass that had stored nothing at all would also compare equal
            // afterwards.
            EXPECT_EQ(call.seen, c.a0) << "the store did not reach the machine in the pass";
        }
        expect_same(before, capture(&cpu));
        EXPECT_EQ(g_psx_render_pass_active, 0u);
        EXPECT_EQ(g_psx_guest_time_frozen, 0u);
    }
    const RenderPassStats s = stats();
    // One pass for each of the six rows; the warm-up pass is not among them because the session
    // was reset after it.
    EXPECT_EQ(s.passes, 6u);
    EXPECT_EQ(s.aborted, 0u);
    EXPECT_EQ(s.disabled, 0u);
}

TEST_F(RenderTransaction, cd_status_read_aborts_the_pass_and_never_resumes) {
    // Taken before the pass, since an aborted pass owes the same exact restore as a completed one.
    const Machine before = capture(&cpu);
    SpanCall call{kCdStatus, 0, 0};
    EXPECT_EQ(frame_pass(span_callback, &call), 0);
    EXPECT_EQ(call.after_span, 0) << "the callback resumed after the refused read";
    expect_same(before, capture(&cpu));
    const RenderPassStats s = stats();
    EXPECT_EQ(s.device_reads, 1u);
    // The statistics keep the address and width of the refused read although the machine itself is
    // rolled back.
    EXPECT_EQ(s.last_device_read, 0x1F801800u);
    EXPECT_EQ(s.last_device_read_width, 1u);
    EXPECT_EQ(s.aborted, 1u);
    EXPECT_EQ(s.passes, 0u);
    ASSERT_NE(s.last_failure.reason, nullptr);
    EXPECT_STREQ(s.last_failure.reason, "device_read");
    EXPECT_EQ(g_psx_render_pass_active, 0u);
    // The abandoned interpreter frames left no nesting behind.
    EXPECT_EQ(g_dirty_interp_active, 0);
    EXPECT_EQ(g_call_unit_depth, 0);
    // Nor a held ring lock: another thread still gets through it.
    auto other = std::async(std::launch::async, [] {
        RtAcquireEvent e[1];
        return rt_acquire_events(e, 1);
    });
    EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(RenderTransaction, abort_detail_lists_the_repaired_exits) {
    struct Ctx {
        SpanCall call{kCdStatus, 0, 0};
    } ctx;
    auto cb = [](CPUState* cpu, void* user, uint32_t) -> int {
        // Leaves the nesting unbalanced on purpose, so the abort has a call unit, a flag and a
        // guest span to repair.
        g_call_unit_depth += 1;  // entered one call unit, never left
        g_dirty_interp_active = 1;
        dirty_ram_span_set(0x80010000u, 0x80010100u);
        return span_callback(cpu, &static_cast<Ctx*>(user)->call, 0);
    };
    uint32_t lo0, hi0;
    // The span in force before the pass is what the repair must bring back, so it is read out
    // first.
    dirty_ram_span_get(&lo0, &hi0);
    const Machine before = capture(&cpu);
    EXPECT_EQ(frame_pass(cb, &ctx), 0);
    const RenderPassStats s = stats();
    EXPECT_STREQ(s.last_abort_detail, "call unit +1, interpreter flag, exec phase 1->0, guest span");
    // Four items are listed, but the counter goes up by one for the whole abort.
    EXPECT_EQ(s.nesting_repairs, 1u);
    EXPECT_EQ(g_call_unit_depth, 0);
    EXPECT_EQ(g_dirty_interp_active, 0);
    uint32_t lo, hi;
    dirty_ram_span_get(&lo, &hi);
    EXPECT_EQ(lo, lo0);
    EXPECT_EQ(hi, hi0);
    expect_same(before, capture(&cpu));
}

TEST_F(RenderTransaction, spin_past_the_watchdog_is_aborted_and_restored) {
    const Machine before = capture(&cpu);
    SpanCall call{kSpin, 0, 0};
    EXPECT_EQ(frame_pass(span_callback, &call), 0);
    EXPECT_EQ(call.after_span, 0);
    expect_same(before, capture(&cpu));
    const RenderPassStats s = stats();
    EXPECT_EQ(s.watchdog, 1u);
    EXPECT_EQ(s.aborted, 1u);
    EXPECT_EQ(s.watchdog_fired, 0u);
    // The cycles spent in the pass are reported past the budget even though the guest clock has
    // gone back, as the comparison above shows.
    EXPECT_GT(s.guest_cycles_last, render_pass_watchdog_budget());
    EXPECT_EQ(g_psx_render_pass_active, 0u);
}

TEST_F(RenderTransaction, eighth_fault_disables_passes_until_the_session_resets) {
    for (int i = 1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        // Passes stay available up to and including the eighth attempt; the fault of that attempt
        // is what changes the status to 3.
        EXPECT_EQ(transaction_status(0), 0u);
        SpanCall call{kCdStatus, 0, 0};
        EXPECT_EQ(frame_pass(span_callback, &call), 0);
    }
    EXPECT_EQ(transaction_status(0), 3u);
    EXPECT_EQ(transaction_status(1), 3u);
    SpanCall call{kRam, 1, 0};
    // The list of begins must not grow, which shows that the refusal comes before the GL side is
    // asked.
    const size_t begins = g_gl.reuse.size();
    EXPECT_EQ(frame_pass(span_callback, &call), 0);
    EXPECT_EQ(g_gl.reuse.size(), begins) << "a disabled pass reached the GL side";
    RenderPassStats s = stats();
    EXPECT_EQ(s.disabled, 1u);
    // Still eight: the ninth attempt is counted under status_refused and adds no device read.
    EXPECT_EQ(s.device_reads, 8u);
    EXPECT_EQ(s.status_refused, 1u);
    EXPECT_STREQ(s.last_failure.reason, "status");
    EXPECT_EQ(s.last_failure.status, 3u);
    render_pass_reset_session();
    EXPECT_EQ(transaction_status(0), 0u);
    EXPECT_EQ(stats().device_reads, 0u);
}

TEST_F(RenderTransaction, fault_lines_stop_after_four_and_disabling_is_logged_once) {
    ::testing::internal::CaptureStderr();
    // Nine attempts, of which eight run and fault. Four of those are logged, and the ninth is
    // turned away by its status.
    for (int i = 0; i < 9; ++i) {
        SpanCall call{kCdStatus, 0, 0};
        frame_pass(span_callback, &call);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    auto count = [&](const std::string& what) {
        size_t n = 0;
        // Looks for the next hit one character further on, until find reports none.
        for (size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + 1)) n++;
        return n;
    };
    EXPECT_EQ(count("karvo: render pass device read=0x1F801800 "), 4u);
    EXPECT_EQ(count("karvo: render pass rolled back (read from an uncheckpointed device"), 4u);
    EXPECT_EQ(count("karvo: render passes disabled for this session after 8 faults\n"), 1u);
    EXPECT_EQ(stats().device_reads, 8u) << "the ninth pass was refused before it ran";
}

TEST_F(RenderTransaction, stage_times_are_averaged_nine_to_one) {
    auto keep = [](CPUState*, void*, uint32_t) { return 1; };
    EXPECT_EQ(frame_pass(keep, nullptr), 1);
    RenderPassStats s = stats();
    EXPECT_DOUBLE_EQ(s.last_pass_ms, 5.0);  // six ticks, t0 to t5
    // The first sample becomes the average as it is, instead of being blended with zero.
    EXPECT_DOUBLE_EQ(s.avg_pass_ms, 5.0);
    EXPECT_DOUBLE_EQ(s.avg_begin_ms, 1.0);
    g_tick_step = 2000;
    EXPECT_EQ(frame_pass(keep, nullptr), 1);
    s = stats();
    EXPECT_DOUBLE_EQ(s.last_pass_ms, 10.0);
    // Nine parts old and one part new: 0.9 * 5.0 + 0.1 * 10.0 = 5.5. The restore stage goes from 1
    // ms to 2 ms, which gives 1.1.
    EXPECT_DOUBLE_EQ(s.avg_pass_ms, 5.5);
    EXPECT_DOUBLE_EQ(s.avg_restore_ms, 1.1);
}

TEST_F(RenderTransaction, leaked_vram_writes_count_each_write_as_a_fault) {
    auto cb = [](CPUState*, void*, uint32_t) -> int {
        // Eight leaked writes in one pass reach the limit of eight faults by themselves, so a
        // single aborted pass disables the session.
        g_gl.leaks += 8;
        return 1;
    };
    EXPECT_EQ(frame_pass(cb, nullptr), 0);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.vram_leaks, 8u);
    EXPECT_EQ(s.aborted, 1u);
    EXPECT_EQ(s.disabled, 1u);
    EXPECT_EQ(transaction_status(0), 3u);
}

TEST_F(RenderTransaction, declined_callback_is_discarded_without_a_fault) {
    const Machine before = capture(&cpu);
    auto cb = [](CPUState* cpu, void*, uint32_t) -> int {
        // Stores before declining, so the test also shows that a result of 0 still gets the full
        // restore. It is counted as discarded and not as aborted.
        run_span(cpu, kRam, 0x77777777u);
        return 0;
    };
    EXPECT_EQ(frame_pass(cb, nullptr), 0);
    expect_same(before, capture(&cpu));
    const RenderPassStats s = stats();
    EXPECT_EQ(s.discarded, 1u);
    EXPECT_EQ(s.passes, 0u);
    EXPECT_EQ(s.aborted, 0u);
}

TEST_F(RenderTransaction, second_pass_without_guest_progress_reuses_the_backup) {
    SpanCall call{kRam, 5, 0};
    EXPECT_EQ(frame_pass(span_callback, &call), 1);
    EXPECT_EQ(frame_pass(span_callback, &call), 1);
    // Moving the clock alone marks the guest as having run on, so the backup of the previous pass
    // no longer counts as current.
    psx_cycle_count += 100;  // the guest ran on
    EXPECT_EQ(frame_pass(span_callback, &call), 1);
    EXPECT_EQ(g_gl.reuse, (std::vector<int>{0, 1, 0}));
    // A plan opens exactly one generation, without reuse.
    render_pass_note_plan(2);
    EXPECT_EQ(frame_pass(span_callback, &call), 1);
    EXPECT_EQ(frame_pass(span_callback, &call), 1);
    // Five begins in all: the fourth uses up the generation noted just before it, and the fifth is
    // an ordinary pass that reuses the backup again.
    EXPECT_EQ(g_gl.generation, (std::vector<int>{0, 0, 0, 1, 0}));
    EXPECT_EQ(g_gl.reuse.back(), 1);
}

TEST_F(RenderTransaction, plan_counts_and_serial_feed_the_statistics_and_reuse) {
    // The expected columns are totals after the row. The row with 4 wanted and 0 planned adds a
    // refusal but neither a plan nor phases, and the row with 2 and 2 brings the plans to 2 and
    // the phases to 5.
    struct Plan {
        uint32_t wanted, planned;
        uint64_t plans, phases, refused;  // running totals after the call
    } plans[] = {
        {4, 3, 1, 3, 0},  // a plan
        {4, 0, 1, 3, 1},  // candidates but nothing fitted
        {0, 0, 1, 3, 1},  // nothing wanted: not a refusal
        {2, 2, 2, 5, 1},
    };
    uint64_t wanted = 0;
    for (const Plan& p : plans) {
        render_pass_count_plan(p.wanted, p.planned);
        // Wanted phases add up whether or not a plan came of them, here 4 + 4 + 0 + 2 = 10.
        wanted += p.wanted;
        const RenderPassStats s = stats();
        EXPECT_EQ(s.plans, p.plans) << p.wanted << "/" << p.planned;
        EXPECT_EQ(s.planned, p.phases) << p.wanted << "/" << p.planned;
        EXPECT_EQ(s.wanted, wanted) << p.wanted << "/" << p.planned;
        EXPECT_EQ(s.refused, p.refused) << p.wanted << "/" << p.planned;
    }
    // A cleared generation is not opened by the next pass.
    render_pass_note_plan(2);
    EXPECT_EQ(render_pass_open_generation(), 1);
    render_pass_clear_open_generation();
    EXPECT_EQ(render_pass_open_generation(), 0);
    SpanCall call{kRam, 5, 0};
    // Starts a new log, so the lists checked below hold just the four passes that follow.
    g_gl = FakeGl{};
    EXPECT_EQ(frame_pass(span_callback, &call), 1);
    EXPECT_EQ(frame_pass(span_callback, &call), 1);
    // A new serial alone ends the reuse of the restored state.
    const uint64_t serial = render_pass_plan_serial();
    render_pass_bump_plan_serial();
    EXPECT_EQ(render_pass_plan_serial(), serial + 1);
    EXPECT_EQ(frame_pass(span_callback, &call), 1);
    EXPECT_EQ(render_pass_last_attempt()->plan, serial + 1);
    EXPECT_EQ(frame_pass(span_callback, &call), 1);
    // No begin carries the generation flag, because the noted plan was cleared before the first of
    // them.
    EXPECT_EQ(g_gl.generation, (std::vector<int>{0, 0, 0, 0}));
    // The second pass reuses the first one's state, the new serial forces a fresh backup for the
    // third, and the fourth reuses that one.
    EXPECT_EQ(g_gl.reuse, (std::vector<int>{0, 1, 0, 1}));
    // The session reset clears the counts but keeps the serial.
    render_pass_reset_session();
    EXPECT_EQ(stats().plans, 0u);
    EXPECT_EQ(render_pass_plan_serial(), serial + 1);
}

TEST_F(RenderTransaction, bad_arguments_are_refused_before_anything_is_touched) {
    SpanCall call{kRam, 1, 0};
    // has_rect tells whether the failure report should show the rectangle. With a size of 15 the
    // structure is too short, so the report keeps the size and leaves the rectangle at 0. Alpha 0
    // is refused here in mode -1, while the eye tests pass it with mode 1.
    struct Case {
        const char* name;
        uint32_t size, alpha;
        uint16_t w, h;
        bool null_cb, null_cpu;
        int mode;
        bool has_rect;
    } cases[] = {
        {"alpha_0", 16, 0, 8, 8, false, false, -1, true},
        {"alpha_65536", 16, 65536, 8, 8, false, false, -1, true},
        {"size_15", 15, 100, 8, 8, false, false, -1, false},
        {"empty_w", 16, 100, 0, 8, false, false, -1, true},
        {"empty_h", 16, 100, 8, 0, false, false, 0, true},
        {"null_callback", 16, 100, 8, 8, true, false, -1, true},
        {"null_cpu", 16, 100, 8, 8, false, true, 1, true},
        {"bad_mode", 16, 100, 8, 8, false, false, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Captured per row, as a refusal must leave the machine as it was even when the cpu
        // argument is null.
        const Machine before = capture(&cpu);
        DAZOreRenderPass d{c.size, c.alpha, 3, 4, c.w, c.h};
        EXPECT_EQ(render_transaction(c.null_cpu ? nullptr : &cpu, &d, c.null_cb ? nullptr : span_callback,
                                     &call, c.mode),
                  0);
        const RenderPassStats s = stats();
        EXPECT_STREQ(s.last_failure.reason, "arguments");
        EXPECT_EQ(s.last_failure.struct_size, c.size);
        EXPECT_EQ(s.last_failure.status, transaction_status(0));
        EXPECT_EQ(s.last_failure.rect[0], c.has_rect ? 3 : 0);
        EXPECT_EQ(s.last_failure.rect[2], c.has_rect ? c.w : 0);
        expect_same(before, capture(&cpu));
    }
    EXPECT_EQ(call.after_span, 0);
    // No begin was logged, so the refusals happen before the GL side is involved.
    EXPECT_TRUE(g_gl.reuse.empty());
    EXPECT_EQ(stats().argument_refused, 8u);
    // A null descriptor is counted as a ninth refusal of the same kind.
    EXPECT_EQ(render_transaction(&cpu, nullptr, span_callback, &call, -1), 0);
    EXPECT_EQ(stats().argument_refused, 9u);
}

TEST_F(RenderTransaction, refused_gl_begin_reports_the_backend_status) {
    g_gl.begin_ok = 0;
    SpanCall call{kRam, 1, 0};
    EXPECT_EQ(frame_pass(span_callback, &call), 0);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.begin_refused, 1u);
    EXPECT_STREQ(s.last_failure.reason, "gl_begin");
    // The value comes from the fake's diagnostic function. The fake's own status functions return
    // 0, so the transaction got as far as the begin.
    EXPECT_EQ(s.last_failure.status, 2u);
    EXPECT_EQ(call.after_span, 0);
}

TEST_F(RenderTransaction, stereo_eye_records_its_clock_and_view_through_the_adapter) {
    struct Seen {
        // No eye has number 99, so the check for 1 cannot pass unless the callback ran.
        uint32_t eye = 99;
    } seen;
    // stereo_eye_draw receives this record as its user pointer and calls the inner callback with
    // the inner user pointer and eye number 1.
    RenderPassEye eye{[](CPUState*, void* user, uint32_t e) -> int {
                          static_cast<Seen*>(user)->eye = e;
                          return 1;
                      },
                      &seen, 1};
    DAZOreRenderPass d{16, 0, 0, 0, 64, 64};
    const uint64_t now = psx_cycle_count;
    EXPECT_EQ(render_transaction(&cpu, &d, stereo_eye_draw, &eye, 1), 1);
    EXPECT_EQ(seen.eye, 1u);
    // The clock is noted under the eye's own index and equals the value from before the pass.
    EXPECT_EQ(render_pass_stereo_stats()->eye_cycles[1], now);
    // Now the callback succeeds but the GL end fails. The eye is reported as failed, yet this does
    // not count as an aborted pass.
    g_gl.end_result = 0;
    EXPECT_EQ(render_transaction(&cpu, &d, stereo_eye_draw, &eye, 1), 0);
    EXPECT_STREQ(render_pass_stereo_stats()->last_failure, "eye_capture");
    EXPECT_EQ(stats().aborted, 0u);
}

TEST_F(RenderTransaction, local_view_needs_netplay) {
    DAZOreRenderPass d{16, 0, 0, 0, 64, 64};
    SpanCall call{kRam, 1, 0};
    EXPECT_EQ(transaction_status(2), 4u);
    EXPECT_EQ(render_transaction(&cpu, &d, span_callback, &call, -2), 0);
    EXPECT_STREQ(stats().last_failure.reason, "status");
    // The refused request must not leave the local view scope open.
    EXPECT_EQ(psx_mod_local_view_scope(), 0);
}

TEST_F(RenderTransaction, device_reads_are_refused_only_inside_a_pass) {
    // The rows sit on both sides of the range edges: 0x1F801803 is refused and 0x1F801804 allowed,
    // 0x1F801827 refused and 0x1F801828 allowed.
    struct Case {
        uint32_t address;
        int allowed;
    } cases[] = {
        {0x1F801040u, 0}, {0x1F80105Fu, 0}, {0x1F801060u, 1}, {0x1F801070u, 1}, {0x1F801100u, 1},
        {0x1F8010F0u, 1}, {0x1F801800u, 0}, {0x1F801803u, 0}, {0x1F801804u, 1}, {0x1F801810u, 1},
        {0x1F801820u, 0}, {0x1F801827u, 0}, {0x1F801828u, 1}, {0x1F801BFFu, 1}, {0x1F801C00u, 0},
        {0x1F801FFFu, 0}, {0x1F802000u, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render_pass_mmio_read_allowed(c.address, 4), 1) << std::hex << c.address;
    // Setting the flag by hand is enough to switch the rule on, without a real transaction.
    g_psx_render_pass_active = 1;
    for (const Case& c : cases)
        EXPECT_EQ(render_pass_mmio_read_allowed(c.address, 2), c.allowed) << std::hex << c.address;
    g_psx_render_pass_active = 0;
    // Eight rows are marked as refused, and the first loop outside a pass added none. That loop
    // passed width 4, so a recorded width of 2 has to come from the second.
    EXPECT_EQ(stats().device_reads, 8u);
    EXPECT_EQ(stats().last_device_read_width, 2u);
}

TEST_F(RenderTransaction, state_hash_sees_each_part_of_the_machine) {
    // Takes the first and last byte of RAM and the last of the scratchpad, so a digest that stops
    // short of an end is noticed.
    struct Case {
        const char* name;
        uint8_t* byte;
    } cases[] = {
        {"ram_first", g_psx_ram},
        {"ram_last", g_psx_ram + memory_get_ram_bytes() - 1},
        {"scratchpad", memory_get_scratchpad_ptr() + 1023},
        {"gpr", reinterpret_cast<uint8_t*>(&cpu.gpr[7])},
        {"lo", reinterpret_cast<uint8_t*>(&cpu.lo)},
        {"gte_ctrl", reinterpret_cast<uint8_t*>(&cpu.gte_ctrl[31])},
        {"i_mask", reinterpret_cast<uint8_t*>(&i_mask)},
    };
    const uint64_t h0 = state_hash(&cpu);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *c.byte ^= 0x40;
        // One flipped bit must change the digest, and flipping it back must bring the old value
        // again, so the digest depends on the state alone.
        EXPECT_NE(state_hash(&cpu), h0);
        *c.byte ^= 0x40;
        EXPECT_EQ(state_hash(&cpu), h0);
    }
    cpu.pc ^= 4;  // the resume address is left out
    EXPECT_EQ(state_hash(&cpu), h0);
    cpu.pc ^= 4;
}

TEST_F(RenderTransaction, verification_finds_equal_digests_after_journaled_stores) {
    ASSERT_EQ(psx_mod_memory_alloc(0x2000, 4096), 0x9F000000u);
    render_pass_set_verify_for_tests(1);
    for (uint32_t span : {kRam, kScratch, kSpu, kGte}) {
        SpanCall call{span, 0x13572468u, 0};
        EXPECT_EQ(frame_pass(span_callback, &call), 1) << span;
    }
    SpanCall mod{kStoreAt, 0xFEEDBEEFu, 0x9F001000u};
    EXPECT_EQ(frame_pass(span_callback, &mod), 1);
    const RenderPassStats s = stats();
    // Four routines in the loop and the mod memory store make five checks.
    EXPECT_EQ(s.verify_checks, 5u);
    EXPECT_EQ(s.verify_mismatch, 0u);
}

TEST_F(RenderTransaction, verification_fails_eyes_but_keeps_frame_passes) {
    render_pass_set_verify_for_tests(1);
    auto unbalanced = [](CPUState*, void*, uint32_t) -> int {
        g_call_unit_depth += 1;  // left without its exit
        return 1;
    };
    // A frame pass still returns 1 after a mismatch, whereas the same callback makes an eye fail
    // below.
    EXPECT_EQ(frame_pass(unbalanced, nullptr), 1);
    EXPECT_EQ(g_call_unit_depth, 0) << "the restore repairs the nesting";
    EXPECT_EQ(stats().verify_mismatch, 1u);
    DAZOreRenderPass d{16, 0, 0, 0, 64, 64};
    EXPECT_EQ(render_transaction(&cpu, &d, unbalanced, nullptr, 0), 0);
    EXPECT_EQ(stats().verify_mismatch, 2u);
    // From here the callback changes nothing, so the GL side's answer alone causes the mismatch.
    g_gl.vram_ok = 0;  // the GL side found its VRAM changed
    auto keep = [](CPUState*, void*, uint32_t) { return 1; };
    EXPECT_EQ(render_transaction(&cpu, &d, keep, nullptr, 1), 0);
    EXPECT_STREQ(render_pass_stereo_stats()->last_failure, "restore_verify");
    EXPECT_EQ(frame_pass(keep, nullptr), 1);
    // Two mismatches from the unbalanced callback and two from the VRAM answer, one frame pass and
    // one eye each time. None of them counts as an abort.
    EXPECT_EQ(stats().verify_mismatch, 4u);
    EXPECT_EQ(stats().aborted, 0u);
}

TEST_F(RenderTransaction, pass_inside_a_pass_is_refused_as_busy) {
    struct Inner {
        // Both fields start at 99, a value the test does not expect, so the checks fail if the
        // outer callback did not run.
        uint32_t status = 99;
        int result = 99;
    } inner;
    auto outer = [](CPUState* cpu, void* user, uint32_t) -> int {
        Inner* in = static_cast<Inner*>(user);
        // Asked while the outer pass is open, this gives 6; after that pass has ended the status
        // is 0 again.
        in->status = transaction_status(0);
        DAZOreRenderPass d{16, 100, 0, 0, 8, 8};
        in->result = render_transaction(
            cpu, &d, [](CPUState*, void*, uint32_t) { return 1; }, nullptr, -1);
        return 1;
    };
    EXPECT_EQ(frame_pass(outer, &inner), 1);
    EXPECT_EQ(inner.status, 6u);
    EXPECT_EQ(inner.result, 0);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.status_refused, 1u);
    // The refused inner request neither counts as a pass nor spoils the outer one, which completes
    // normally.
    EXPECT_EQ(s.passes, 1u);
    EXPECT_EQ(transaction_status(0), 0u);
}

TEST_F(RenderTransaction, dropped_store_counters_are_read_live_and_reset_with_the_session) {
    // Written straight into the global counters, so the test shows that stats reads them at the
    // time of the call.
    g_render_pass_dropped_writes[2] = 5;
    g_render_pass_dropped_writes[5] = 1;
    RenderPassStats s = stats();
    EXPECT_EQ(s.dropped[2], 5u);
    EXPECT_EQ(s.dropped[5], 1u);
    render_pass_reset_session();
    s = stats();
    for (uint64_t d : s.dropped) EXPECT_EQ(d, 0u);
    render_pass_get_stats(nullptr);  // nothing to copy into
}

TEST(RenderPassWatchdog, environment_text_can_only_lower_the_budget) {
    // Values from 1000 up to 8000000 are taken as given. Smaller or larger numbers, a sign,
    // trailing letters and a number too long for 64 bits all give the default of 8000000.
    struct Case {
        const char* text;
        uint64_t want;
    } cases[] = {
        {nullptr, 8000000},
        {"", 8000000},
        {"999", 8000000},
        {"1000", 1000},
        {"7999999", 7999999},
        {"8000000", 8000000},
        {"9000000", 8000000},
        {"abc", 8000000},
        {"12x", 8000000},
        {"-5000", 8000000},
        {"99999999999999999999999", 8000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render_pass_watchdog_from_text(c.text), c.want) << (c.text ? c.text : "(unset)");
}

}  // namespace
