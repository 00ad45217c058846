// The debug server's every-run state: CPU pointer readers, the
// unknown-dispatch ring and its distinct table, the BIOS-call ring, the RAM
// read-watch gate, the call-entry profile and FMV quiet.
#include "debug/debug_hooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_history.h"
#include "debug/debug_request.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"

namespace {

// Declared as an array rather than a pointer because the length test takes sizeof of it; minus one
// for the NUL, that is the length of the text. cur_frame is 4294967295, the largest 32-bit
// unsigned value, while the trip frame is 0.
const char kCeProfile[] =
    "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,\"base\":"
    "\"0x0\","
    "\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}";

// Keeps the process-wide state a test changes and puts it back.
struct SavedGlobals {
    // These initialisers take the snapshot when the object is built, so a test must declare it
    // before it changes one of these globals.
    CPUState* cpu = debug_cpu_ptr;
    // The destructor does not put this one back. A test that calls debug_server_set_cpu has to
    // hand it in again itself.
    CPUState* own = debug_server_cpu();
    uint64_t frame = s_frame_count;
    psx_cycle_sample_fn hook = psx_cycle_sample_hook;
    uint32_t period = psx_cycle_sample_period;
    // Runs at the end of the test, also when an ASSERT leaves early, and after any closing
    // debug_server_set_cpu call in the body. It therefore has the last word on the pointer and on
    // the sampling hook and period.
    ~SavedGlobals() {
        debug_cpu_ptr = cpu;
        s_frame_count = frame;
        psx_cycle_sample_hook = hook;
        psx_cycle_sample_period = period;
    }
};

// Value of an unsigned number member in a one-line reply.
uint64_t reply_number(const std::string& reply, const std::string& key) {
    // The quotes and the colon are part of the search text, so a key that is merely the tail of a
    // longer key does not match. The first match in the reply wins.
    const std::string k = "\"" + key + "\":";
    const size_t at = reply.find(k);
    // A missing key gives the largest 64-bit value, which no expected count here equals, so the
    // comparison fails instead of passing on a 0.
    if (at == std::string::npos) return ~0ull;
    // strtoull stops at the first character that is not a digit, so the comma or brace after the
    // number needs no handling.
    return std::strtoull(reply.c_str() + at + k.size(), nullptr, 10);
}

}  // namespace

TEST(DebugHooks, guest_registers_read_zero_without_a_context) {
    SavedGlobals saved;
    // With no context both readers must give 0 and not follow the null pointer.
    debug_cpu_ptr = nullptr;
    EXPECT_EQ(debug_guest_ra(), 0u);
    EXPECT_EQ(debug_guest_sp(), 0u);

    // Static storage starts zeroed and outlives the test body, so a pointer still held elsewhere
    // does not dangle.
    static CPUState cpu;
    // In the MIPS register numbering 31 is the return address and 29 the stack pointer.
    cpu.gpr[31] = 0x80012345u;
    cpu.gpr[29] = 0x801FFF00u;
    // A value inherited from the shell would replace the default of 4096 that the next line
    // expects.
    unsetenv("PSX_GCP_PERIOD");
    EXPECT_EQ(debug_server_set_cpu(&cpu), 4096);
    EXPECT_EQ(debug_cpu_ptr, &cpu);
    EXPECT_EQ(debug_server_cpu(), &cpu);
    EXPECT_EQ(debug_guest_ra(), 0x80012345u);
    EXPECT_EQ(debug_guest_sp(), 0x801FFF00u);
    EXPECT_EQ(psx_cycle_sample_period, 4096u) << "the profiler is installed with its period";

    // The variable is read on each call, not just the first: the same CPU is set again and the
    // period becomes 8192.
    setenv("PSX_GCP_PERIOD", "8192", 1);
    EXPECT_EQ(debug_server_set_cpu(&cpu), 8192);
    unsetenv("PSX_GCP_PERIOD");
    // Must run while the saved object is still alive, because this call changes debug_cpu_ptr and
    // the period again and the destructor then restores them.
    debug_server_set_cpu(saved.own);
}

TEST(DebugHooks, unknown_dispatch_ring_wraps_onto_slot_zero) {
    SavedGlobals saved;
    debug_unknown_ring_clear();
    // This is 2^32 + 7. The record keeps 32 bits of the frame, so 7 is expected below.
    s_frame_count = 0x100000007ull;
    // Calls 0 to 65535 fill the 65,536 slots once and call 65536 lands on slot 0 again. The
    // address changes with each call while the physical target stays 0x10000, so the ring moves on
    // and the distinct table keeps a single entry.
    for (uint32_t i = 0; i < 65537; ++i) psx_unknown_dispatch_record(0x80010000u + i * 4, 0x10000u, i, 1, 2);
    EXPECT_EQ(crash_trace_unknown_seq_get(), 65537u);

    UnknownDispatchRecord r;
    ASSERT_EQ(crash_trace_unknown_get(&r, 0), &r);
    EXPECT_EQ(r.seq, 65536u) << "the 65,537th record overwrote slot 0";
    EXPECT_EQ(r.addr, 0x80010000u + 65536u * 4);
    EXPECT_EQ(r.phys, 0x10000u);
    EXPECT_EQ(r.ra, 65536u);
    EXPECT_EQ(r.a0, 1u);
    EXPECT_EQ(r.a1, 2u);
    EXPECT_EQ(r.frame, 7u) << "low 32 bits of the frame counter";
    // Slots 1 and 65535 still hold the first pass, so the wrap replaced one record and did not
    // clear the ring.
    crash_trace_unknown_get(&r, 1);
    EXPECT_EQ(r.seq, 1u);
    crash_trace_unknown_get(&r, 65535);
    EXPECT_EQ(r.seq, 65535u);
    EXPECT_EQ(crash_trace_unknown_get(nullptr, 3), nullptr);

    EXPECT_EQ(debug_unknown_unique_count(), 1) << "one physical target, counted 65,537 times";
    // The home entry is the word number modulo the table size: 0x10000 / 4 is 16384, and 16384 %
    // 1024 is 0.
    const UnknownDispatchTarget& e = debug_unknown_unique_table()[(0x10000u / 4) % 1024];
    EXPECT_EQ(e.phys, 0x10000u);
    EXPECT_EQ(e.count, 65537u);
    debug_unknown_ring_clear();
}

TEST(DebugHooks, distinct_table_holds_1024_targets_and_drops_the_next) {
    debug_unknown_ring_clear();
    // Targets 4 to 4096 take entries 1 to 1023 and then 0, each at its home. The last one, 4100,
    // has home 1, finds no free entry and is left out of the table.
    for (uint32_t i = 1; i <= 1025; ++i) psx_unknown_dispatch_record(0x80000000u | (i * 4), i * 4, 0, 0, 0);
    EXPECT_EQ(crash_trace_unknown_seq_get(), 1025u) << "every dispatch is still in the ring";
    EXPECT_EQ(debug_unknown_unique_count(), 1024);
    const UnknownDispatchTarget* t = debug_unknown_unique_table();
    for (uint32_t i = 0; i < 1024; ++i) EXPECT_NE(t[i].phys, 1025u * 4) << "slot " << i;

    // A target already held is still counted once the table is full.
    psx_unknown_dispatch_record(0x80000008u, 8, 0, 0, 0);
    // Target 8 has home 8 / 4 = 2. It was counted once by the loop and once by the call above, and
    // a full table does not stop the lookup from finding it.
    EXPECT_EQ(t[2].phys, 8u);
    EXPECT_EQ(t[2].count, 2u);
    EXPECT_EQ(debug_unknown_unique_count(), 1024);
    debug_unknown_ring_clear();
}

TEST(DebugHooks, colliding_targets_probe_to_the_next_entry) {
    debug_unknown_ring_clear();
    // The rows depend on their order, since each expected slot follows from the rows recorded
    // before it. For example 0x1010 / 4 is 1028, and 1028 % 1024 is 4, which the first row already
    // holds.
    const struct {
        uint32_t phys;
        uint32_t slot;  // where it lands
    } cases[] = {
        {0x00000010u, 4},     // home slot 4
        {0x00001010u, 5},     // same home, next entry
        {0x00000014u, 6},     // home 5 is taken, so 6
        {0x00000FFCu, 1023},  // the last entry
        {0x00001FFCu, 0},     // wraps to the first
        {0x00000000u, 1},     // target 0 is counted too: home 0 taken, so 1
    };
    for (const auto& c : cases) psx_unknown_dispatch_record(c.phys | 0x80000000u, c.phys, 0, 0, 0);
    const UnknownDispatchTarget* t = debug_unknown_unique_table();
    // Checked in a second pass, after the last insert, so an insert that moved or overwrote an
    // earlier entry would show up.
    for (const auto& c : cases) {
        EXPECT_EQ(t[c.slot].phys, c.phys) << std::hex << c.phys;
        EXPECT_EQ(t[c.slot].count, 1u) << std::hex << c.phys;
    }
    EXPECT_EQ(debug_unknown_unique_count(), 6);
    // The probe starts at entry 0, which holds 0x1FFC, and moves on to entry 1. The count rises to
    // 2 and no seventh entry appears.
    psx_unknown_dispatch_record(0x80000000u, 0, 0, 0, 0);
    EXPECT_EQ(t[1].count, 2u) << "target 0 finds its own entry again";
    EXPECT_EQ(debug_unknown_unique_count(), 6);
    debug_unknown_ring_clear();
}

TEST(DebugHooks, dispatch_ring_is_always_empty) {
    EXPECT_EQ(crash_trace_dispatch_seq_get(), 0u);
    // Index 65535 is the largest value the uint16_t argument can hold, so both ends of the index
    // range are read.
    for (uint32_t i : {0u, 1u, 65535u}) EXPECT_EQ(crash_trace_dispatch_ring_get(uint16_t(i)), 0u);
}

TEST(DebugHooks, bios_call_ring_counts_table_and_index_pairs) {
    SavedGlobals saved;
    debug_bioscall_ring_clear();
    s_frame_count = 12;
    // The three calls form two pairs: index 0x3F of table 0xA0 twice and of table 0xB0 once. A key
    // made of the index alone would give one entry with a count of 3.
    psx_bioscall_record(0xA0, 0x3F, 0xBFC01000u, 1, 2, 3, 4, 0x80011110u);
    psx_bioscall_record(0xB0, 0x3F, 0xBFC02000u, 0, 0, 0, 0, 0);
    psx_bioscall_record(0xA0, 0x3F, 0xBFC01000u, 5, 6, 7, 8, 0x80011120u);
    EXPECT_EQ(psx_bioscall_seq_get(), 3u);
    BiosCallRecord r;
    // Records are numbered from 0, so 2 is the third call, the second one for table 0xA0.
    psx_bioscall_get(&r, 2);
    EXPECT_EQ(r.seq, 2u);
    EXPECT_EQ(r.table, 0xA0u);
    EXPECT_EQ(r.index, 0x3Fu);
    EXPECT_EQ(r.a0, 5u);
    EXPECT_EQ(r.a3, 8u);
    EXPECT_EQ(r.ra, 0x80011120u);
    EXPECT_EQ(r.frame, 12u);
    EXPECT_EQ(debug_bioscall_unique_count(), 2);
    const BiosCallTarget* t = debug_bioscall_unique_table();
    // The product wraps at 32 bits. Its remainder modulo 2048 is 655, and 655 xor 40 is 679. This
    // pair was recorded first into an empty table, so it sits at its home entry without probing.
    const uint32_t home = ((0x3Fu * 0x9E3779B1u) ^ (0xA0u / 4)) % 2048;
    EXPECT_EQ(t[home].table, 0xA0u);
    EXPECT_EQ(t[home].count, 2u);
    // Clearing must empty both the ring and the distinct table, which the next two checks confirm.
    debug_bioscall_ring_clear();
    EXPECT_EQ(psx_bioscall_seq_get(), 0u);
    EXPECT_EQ(debug_bioscall_unique_count(), 0);
}

TEST(DebugHooks, read_watch_records_inside_its_range_only) {
    SavedGlobals saved;
    debug_server_set_read_watch(0x1000, 0x1000);
    EXPECT_EQ(g_ram_read_watch_active, 0) << "an empty range raises no flag";
    // The range is half open: 0x1000 is inside and 0x1010 is the first address outside.
    debug_server_set_read_watch(0x1000, 0x1010);
    EXPECT_EQ(g_ram_read_watch_active, 1);

    debug_history_reset_for_tests(0);
    debug_history_init_rings();
    // Reads are kept just for the armed frame, so the armed number must equal the current frame
    // counter before the traces start.
    debug_history_arm_record_frame(int64_t(s_frame_count));
    // One word below the lower bound. Of these four reads the second and third are kept, so they
    // become records 0 and 1 and record 2 stays null.
    debug_server_trace_ram_read_watch(0x0FFC, 1);
    debug_server_trace_ram_read_watch(0x1000, 0xAABBCCDDu);
    debug_server_trace_ram_read_watch(0x100C, 3);
    debug_server_trace_ram_read_watch(0x1010, 4);  // the upper bound is outside
    const DebugAccessRecord* a = debug_history_access_for_tests(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->kind, DEBUG_ACCESS_RAMR);
    EXPECT_EQ(a->addr, 0x1000u);
    EXPECT_EQ(a->value, 0xAABBCCDDu);
    ASSERT_NE(debug_history_access_for_tests(1), nullptr);
    EXPECT_EQ(debug_history_access_for_tests(1)->addr, 0x100Cu);
    EXPECT_EQ(debug_history_access_for_tests(2), nullptr);

    // Another frame than the armed one records nothing.
    s_frame_count += 1;
    // The address is inside the range and the watch is still on, so the frame number alone turns
    // this read away.
    debug_server_trace_ram_read_watch(0x1004, 5);
    EXPECT_EQ(debug_history_access_for_tests(2), nullptr);

    // The 400,001st read in the frame only counts as overflow.
    debug_history_arm_record_frame(int64_t(s_frame_count));
    // i & 12 steps through 0, 4, 8 and 12, which keeps each address between 0x1000 and 0x100C. An
    // overflow of exactly 1 also shows that arming starts the count afresh: with the two earlier
    // records still counted it would be 3.
    for (uint32_t i = 0; i < 400001; ++i) debug_server_trace_ram_read_watch(0x1000 + (i & 12), i);
    debug_server_run_handler(handle_record_frame_dump, 3, "{\"cmd\":\"record_frame_dump\",\"count\":1}");
    const std::string reply(debug_reply_data(), debug_reply_len());
    EXPECT_EQ(reply_number(reply, "total"), 400000u) << reply.substr(0, 200);
    EXPECT_EQ(reply_number(reply, "overflow"), 1u) << reply.substr(0, 200);

    // The watch and the history are shared by the whole process, so both are put back for the
    // tests that follow.
    debug_server_set_read_watch(0, 0);
    debug_history_reset_for_tests(-1);
}

TEST(DebugHooks, ce_profile_is_fixed_and_reports_its_full_length) {
    // sizeof counts the closing NUL, which the returned length leaves out.
    const int full = int(sizeof kCeProfile) - 1;
    char big[256];
    EXPECT_EQ(ce_profile_json(big, sizeof big), full);
    EXPECT_STREQ(big, kCeProfile);

    // A short buffer keeps the first size - 1 bytes of the text and its NUL.
    for (int size : {1, 2, 12, 100, full - 2, full - 1, full, full + 1}) {
        char small[256];
        // The filler makes a stray write visible, because the byte just past the given size must
        // still be 'x' afterwards.
        std::memset(small, 'x', sizeof small);
        EXPECT_EQ(ce_profile_json(small, size), full) << size;
        // One byte goes to the NUL: size 1 keeps nothing, size equal to the full length loses the
        // last character, and one more holds the whole text. The return value is the full length
        // in each case, as with snprintf.
        const size_t keep = size_t(size - 1 < full ? size - 1 : full);
        EXPECT_EQ(std::string(small), std::string(kCeProfile, keep)) << size;
        EXPECT_EQ(small[size], 'x') << "nothing written past the buffer";
    }
    // A null buffer of size 0 is a plain length query.
    EXPECT_EQ(ce_profile_json(nullptr, 0), full);

    debug_server_run_handler(handle_ce_profile, 21, "{\"cmd\":\"ce_profile\",\"id\":21}");
    EXPECT_EQ(std::string(debug_reply_data(), debug_reply_len()),
              std::string("{\"id\":21,\"ok\":true,\"ce\":") + kCeProfile + "}\n");
}

TEST(DebugHooks, send_statistics_add_up_and_drops_stay_zero) {
    // The total runs for the whole process, so the test compares the increase, 15 + 2 = 17, and
    // not an absolute value.
    const uint64_t before = debug_server_get_tcp_stall_ms();
    debug_server_add_tcp_stall_ms(15);
    debug_server_add_tcp_stall_ms(2);
    EXPECT_EQ(debug_server_get_tcp_stall_ms(), before + 17);
    EXPECT_EQ(debug_server_get_tcp_drops(), 0);
}

TEST(DebugHooks, call_entry_hook_stores_the_last_function) {
    // SavedGlobals does not hold this variable, so the test saves and restores it by hand.
    const uint32_t saved = g_psx_last_fn_entry;
    debug_server_log_call_entry_fn(0x80045670u);
    EXPECT_EQ(g_psx_last_fn_entry, 0x80045670u);
    g_psx_last_fn_entry = saved;
}

TEST(DebugHooks, fmv_quiet_reads_its_variable_on_the_first_call_only) {
    // Setting quiet to 1 is refused for the two values that begin with the digit 0. Unset, empty
    // and other text allow it.
    const struct {
        const char* env;  // null: unset
        int first_on;     // result of set(1)
    } cases[] = {{nullptr, 1}, {"1", 1}, {"0", 0}, {"0no", 0}, {"yes", 1}, {"", 1}};
    const char* before = std::getenv("PSX_DEBUG_FMV_QUIET");
    // Copied because the setenv and unsetenv calls below may invalidate the pointer from getenv.
    // The pointer itself is later only tested for null, which tells an unset variable from an
    // empty one.
    const std::string saved = before ? before : "";
    for (const auto& c : cases) {
        // Forgets the value read in the previous case, so the next call reads the variable again.
        debug_server_fmv_quiet_reset_for_tests();
        if (c.env)
            setenv("PSX_DEBUG_FMV_QUIET", c.env, 1);
        else
            unsetenv("PSX_DEBUG_FMV_QUIET");
        const char* name = c.env ? c.env : "(unset)";
        EXPECT_EQ(debug_server_set_fmv_quiet(1), c.first_on) << name;
        EXPECT_EQ(debug_server_fmv_quiet(), c.first_on) << name;
        // Changing the variable afterwards has no effect.
        setenv("PSX_DEBUG_FMV_QUIET", c.first_on ? "0" : "1", 1);
        // The variable now says the opposite, so an unchanged answer proves that the first reading
        // was kept.
        EXPECT_EQ(debug_server_set_fmv_quiet(1), c.first_on) << name;
        debug_server_check_watchpoints();  // returns at once either way
        EXPECT_EQ(debug_server_set_fmv_quiet(0), 0) << name;
        EXPECT_EQ(debug_server_fmv_quiet(), 0) << name;
    }
    if (before)
        setenv("PSX_DEBUG_FMV_QUIET", saved.c_str(), 1);
    else
        unsetenv("PSX_DEBUG_FMV_QUIET");
    // Drops the last case's cached reading, so later tests see the restored variable.
    debug_server_fmv_quiet_reset_for_tests();
}

// The calls return nothing to compare. The test shows that each hook accepts these argument types
// and comes back, including the pause hook, which would hang the test if it waited.
TEST(DebugHooks, empty_hooks_take_their_callers_arguments) {
    static CPUState cpu;
    debug_server_log_probe(0x80010000u, 1);
    debug_server_log_restore_event(1, 0x80010000u, 2);
    debug_server_log_thread_event(8, &cpu, 0x100, 0x200, 0x80010000u);
    debug_server_log_sio_write(0x1F801048u, 0x1003u, 4);
    debug_server_trace_dispatch(0x00010000u);
    debug_server_trace_mmio_write(0x1F801070u, 1, 4);
    debug_server_trace_mmio_read(0x1F801070u, 1, 2);
    debug_server_wait_if_paused();
    debug_server_cyc_observe();
    debug_server_log_call_entry_cpu();
    debug_server_trace_write_check();
    EXPECT_EQ(crash_trace_dispatch_seq_get(), 0u) << "the dispatch hook keeps no ring";
}
