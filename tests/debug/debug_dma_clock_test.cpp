// DMA, clock and interrupt commands against the real controller, root
// counters and interrupt registers of a freshly brought-up machine; replies
// are compared byte for byte.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "debug/debug_dma_clock.h"
#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/reply_json_check.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/devices/cdrom_test_support.h"
#include "support/device_bringup.h"
#include "support/test_bios.h"

namespace {

// Drives the emulated DMA controller, timers and interrupt registers with direct register writes,
// runs the matching debug commands and compares their replies with fixed text or with text rebuilt
// from the controller's own rings. The DmaClockCommands fixture brings up a machine with a blank
// BIOS and clears the frame counter and interrupt registers for each test. Some counters outlive a
// test, so those tests read a baseline first and expect a difference. DmaCdHistory mounts a disc
// as well, for a transfer that moves real sector data.
constexpr uint32_t kDpcr = 0x1F8010F0u, kDicr = 0x1F8010F4u;
// Each channel has a block of 16 bytes holding the address, the block count at +4 and the control
// word at +8. For channel 3 this gives 0x1F8010B0, 0x1F8010B4 and 0x1F8010B8.
constexpr uint32_t madr(int ch) {
    return 0x1F801080u + 16u * ch;
}
constexpr uint32_t bcr(int ch) {
    return 0x1F801084u + 16u * ch;
}
constexpr uint32_t chcr(int ch) {
    return 0x1F801088u + 16u * ch;
}
// DPCR holds four bits per channel, and the top one of the four enables it: bit 11 (0x800) for
// channel 2 and bit 27 (0x08000000) for channel 6.
constexpr uint32_t enable(int ch) {
    return 1u << (4 * ch + 3);
}

// Copies the reply and also checks that it is one JSON value. An expected string containing a
// syntax mistake could match byte for byte, and this check would still catch it.
std::string run(DebugCommandHandler handler, const char* line, int id = 5) {
    debug_server_run_handler(handler, id, line);
    std::string reply(debug_reply_data(), debug_reply_len());
    EXPECT_TRUE(reply_json::is_one_value(reply)) << line << " -> " << reply;
    return reply;
}

// The attribute lets the compiler check the arguments against the format string, which a plain
// variadic function would not get.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    // Longer text is cut at 4,095 characters without an error, so a long expected reply is put
    // together from several calls.
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// Passed to device_bringup by both fixtures. Static storage keeps its address valid for the whole
// run.
CPUState s_cpu;

struct DmaClockCommands : ::testing::Test {
    // Initialised while the fixture object is constructed, which is before SetUp zeroes the
    // counter, so TearDown can put the earlier value back.
    uint64_t saved_frames = s_frame_count;
    void SetUp() override {
        device_bringup(test_blank_bios_file().c_str(), nullptr, &s_cpu);
        s_frame_count = 0;
        i_stat = 0;
        i_mask = 0;
    }
    void TearDown() override {
        dma_init();
        test_machine_release();
        // Some tests end on PAL timing, and the next test has to start on NTSC.
        psx_video_timing_set_pal(0);
        s_frame_count = saved_frames;
        i_stat = 0;
        i_mask = 0;
    }
    // An ordering-table clear of `n` entries ending at 0x1000: one start and one completion.
    static void clear_table(uint32_t n) {
        // The channel must be enabled before it is started, and the control word goes last because
        // writing it is what starts the transfer from the address and count already set.
        dma_write(kDpcr, enable(6));
        dma_write(madr(6), 0x1000);
        dma_write(bcr(6), n);
        // Sets the two start bits, 24 and 28, and the backward step in bit 1, because an ordering
        // table is cleared from its highest address down.
        dma_write(chcr(6), 0x11000002u);
    }
    // A CD-ROM DMA start at frame `from`, cancelled at frame `to`: one history record.
    static void cd_transfer(uint32_t addr, uint64_t from, uint64_t to) {
        dma_write(kDpcr, enable(3));
        // The controller stamps its record with the current frame, so the counter is set before
        // the start and again before the cancel.
        s_frame_count = from;
        dma_write(madr(3), addr);
        dma_write(bcr(3), 0);
        dma_write(chcr(3), 0x11000000u);
        s_frame_count = to;
        // Clearing the start bit ends the transfer and closes its history record. No sector was
        // offered, so the record shows no words moved and is not marked completed.
        dma_write(chcr(3), 0);
    }
};

TEST_F(DmaClockCommands, irq_state_reads_registers_and_the_status_word) {
    // Pending is the AND of status and mask: 0x5 with mask 0x1 leaves 0x1, and a mask of 0 leaves
    // nothing. The status word 0x00400401 has bits 0, 10 and 22 set, which print as IEc, IM2 and
    // BEV; 0x00000400 has just IM2.
    struct Case {
        bool cpu;
        uint32_t sr, istat, imask;
        const char* tail;
    } cases[] = {
        {false, 0, 0x5, 0x1,
         "\"i_stat\":\"0x00000005\",\"i_mask\":\"0x00000001\",\"pending\":\"0x00000001\",\"cop0_sr\":"
         "\"0x00000000\","
         "\"IEc\":0,\"IM2\":0,\"BEV\":0"},
        {true, 0x00400401u, 0x0C, 0x7FF,
         "\"i_stat\":\"0x0000000C\",\"i_mask\":\"0x000007FF\",\"pending\":\"0x0000000C\",\"cop0_sr\":"
         "\"0x00400401\","
         "\"IEc\":1,\"IM2\":1,\"BEV\":1"},
        {true, 0x00000400u, 0x1, 0x0,
         "\"i_stat\":\"0x00000001\",\"i_mask\":\"0x00000000\",\"pending\":\"0x00000000\",\"cop0_sr\":"
         "\"0x00000400\","
         "\"IEc\":0,\"IM2\":1,\"BEV\":0"},
    };
    // A non-zero DICR makes its field recognisable in the reply, while DPCR keeps the value it has
    // after bring-up, 0x07654321.
    dma_write(kDicr, 0x00800000u);
    for (const Case& c : cases) {
        CPUState cpu{};
        // Coprocessor 0 register 12 is the status register.
        cpu.cop0[12] = c.sr;
        // Without a CPU the command still answers and prints the status word as zero.
        debug_server_set_cpu(c.cpu ? &cpu : nullptr);
        i_stat = c.istat;
        i_mask = c.imask;
        EXPECT_EQ(run(handle_irq_state, "{}"), std::string("{\"id\":5,\"ok\":true,") + c.tail +
                                                   ",\"dpcr\":\"0x07654321\",\"dicr\":\"0x00800000\"}\n");
        // The registered CPU is a local of this loop pass, so the pointer is withdrawn before the
        // object disappears.
        debug_server_set_cpu(nullptr);
    }
}

TEST_F(DmaClockCommands, cycles_to_next_event_with_every_interrupt_masked_is_none_everywhere) {
    // One interrupt is already raised but masked, and it must not count as an event that is due.
    i_stat = 0x2;
    i_mask = 0;
    // 4294967295 is the largest 32-bit value and stands for no event. It is printed as a plain
    // number, so a client has to treat it specially.
    EXPECT_EQ(run(handle_cycles_to_next_event, "{}"),
              "{\"id\":5,\"ok\":true,\"i_stat\":\"0x00000002\",\"i_mask\":\"0x00000000\","
              "\"cycles_to_next_event\":4294967295,\"timers\":4294967295,\"cdrom\":4294967295,"
              "\"dma\":4294967295,\"sio\":4294967295}\n");
    // With VBlank unmasked the next event is the VBlank itself.
    i_mask = 1;
    // The same raised bit is still masked, so the total now equals the distance to VBlank while
    // the four device fields stay at none. No cycles run between the command and the query, so the
    // two values agree.
    EXPECT_EQ(run(handle_cycles_to_next_event, "{}"),
              fmt("{\"id\":5,\"ok\":true,\"i_stat\":\"0x00000002\",\"i_mask\":\"0x00000001\","
                  "\"cycles_to_next_event\":%u,\"timers\":4294967295,\"cdrom\":4294967295,"
                  "\"dma\":4294967295,\"sio\":4294967295}\n",
                  interrupts_cycles_to_vblank()));
}

TEST_F(DmaClockCommands, vblank_rate_reports_counters_and_the_video_standard) {
    // These counters belong to the whole process. They are saved because the test overwrites them
    // with known values.
    const uint64_t saved[3] = {g_vblank_raise_count, g_vblank_deliver_count, g_pollhack_vblank_count};
    const int32_t saved_doff[2] = {g_doff_min_last, g_doff_max_last};
    const uint32_t saved_cnt = g_doff_cnt_last;
    // The values differ from one another, so two fields swapped in the reply would show, and the
    // negative minimum checks signed printing.
    g_vblank_raise_count = 7;
    g_vblank_deliver_count = 6;
    g_pollhack_vblank_count = 1;
    g_doff_min_last = -3;
    g_doff_max_last = 12;
    g_doff_cnt_last = 4;
    psx_video_timing_set_pal(0);
    // Read after NTSC has been selected, so just the later switch to PAL adds to it.
    const uint32_t gen = psx_video_timing_generation();
    // The line length is the frame length divided by the lines and rounded down: 564480 / 263
    // gives 2146 for NTSC, and 677376 / 314 gives 2157 for PAL.
    EXPECT_EQ(run(handle_vblank_rate, "{}"),
              fmt("{\"id\":5,\"ok\":true,\"cycle_paced_raise\":7,\"delivered\":6,\"pollhack_raise\":1,"
                  "\"doff_min\":-3,\"doff_max\":12,\"doff_cnt\":4,\"video_standard\":\"NTSC\","
                  "\"vblank_cycles\":564480,\"hblank_cycles\":2146,\"lines_per_frame\":263,"
                  "\"video_standard_changes\":%u}\n",
                  gen));
    // The counters keep their values across the switch, and the number of standard changes goes up
    // by one.
    psx_video_timing_set_pal(1);
    EXPECT_EQ(run(handle_vblank_rate, "{}"),
              fmt("{\"id\":5,\"ok\":true,\"cycle_paced_raise\":7,\"delivered\":6,\"pollhack_raise\":1,"
                  "\"doff_min\":-3,\"doff_max\":12,\"doff_cnt\":4,\"video_standard\":\"PAL\","
                  "\"vblank_cycles\":677376,\"hblank_cycles\":2157,\"lines_per_frame\":314,"
                  "\"video_standard_changes\":%u}\n",
                  gen + 1));
    g_vblank_raise_count = saved[0];
    g_vblank_deliver_count = saved[1];
    g_pollhack_vblank_count = saved[2];
    g_doff_min_last = saved_doff[0];
    g_doff_max_last = saved_doff[1];
    g_doff_cnt_last = saved_cnt;
}

TEST_F(DmaClockCommands, timers_state_lists_the_three_counters) {
    // The arrays cover the edges of the 16-bit fields: a counter of 0xFFFF must print as 65535 and
    // a target of 0x8000 as 32768, not as negative numbers.
    const uint16_t count[3] = {5, 0xFFFF, 0};
    const uint32_t mode[3] = {0x0158, 0x1FFF, 0};
    const uint16_t target[3] = {100, 0, 0x8000};
    const uint32_t toggle[3] = {0, 1, 0};
    const uint32_t frac[3] = {0, 3, 0};
    // Loads the state directly instead of running the clock, so the counters read back exactly as
    // given. The toggle array comes out as irq_line.
    timers_set_snapshot(count, mode, target, toggle, frac);
    const std::string want =
        "{\"id\":5,\"ok\":true,\"timers\":["
        "{\"ch\":0,\"counter\":5,\"mode\":\"0x0158\",\"target\":100,\"irq_line\":0,\"frac\":0},"
        "{\"ch\":1,\"counter\":65535,\"mode\":\"0x1FFF\",\"target\":0,\"irq_line\":1,\"frac\":3},"
        "{\"ch\":2,\"counter\":0,\"mode\":\"0x0000\",\"target\":32768,\"irq_line\":0,\"frac\":0}]}\n";
    EXPECT_EQ(run(handle_timers_state, "{}"), want);
    psx_video_timing_set_pal(1);  // same keys on a PAL machine
    EXPECT_EQ(run(handle_timers_state, "{}"), want);
}

TEST_F(DmaClockCommands, dma_state_lists_channels_and_list_walk_statistics) {
    // The two enable bits combine to 0x08000800, the value expected in the reply.
    dma_write(kDpcr, enable(6) | enable(2));
    dma_write(kDicr, 0x00840000u);
    // Address and block count are written but the channel is not started, so channel 4 shows both
    // values with a zero control word and active 0.
    dma_write(madr(4), 0x80012340u);
    dma_write(bcr(4), 0x00100010u);
    const std::string reply = run(handle_dma_state, "{}");
    DmaGpuOtStats ot;
    // The list statistics may include walks of earlier tests, so the expected numbers come from
    // the controller and not from literals.
    dma_debug_get_gpu_ot_stats(&ot);
    std::string want = "{\"id\":5,\"ok\":true,\"dpcr\":\"0x08000800\",\"dicr\":\"0x00840000\",\"channels\":[";
    for (int c = 0; c < 7; ++c)
        want +=
            fmt("%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x00000000\",\"active\":0,"
                "\"remaining_words\":0,\"cycles_accum\":0}",
                c ? "," : "", c, c == 4 ? 0x80012340u : 0u, c == 4 ? 0x00100010u : 0u);
    want +=
        fmt("],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
            "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
            "\"cycles_max\":%llu,\"active\":0},\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,"
            "\"cancel_ring_count\":%u,\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
            (unsigned long long)ot.starts, (unsigned long long)ot.starts_dropped,
            (unsigned long long)ot.completes, (unsigned long long)ot.cancels, ot.last_nodes, ot.max_nodes,
            ot.last_words, ot.max_words, (unsigned long long)ot.last_cycles,
            (unsigned long long)ot.max_cycles, (unsigned long long)ot.chcr2_reads,
            (unsigned long long)ot.chcr2_reads_in_walk, ot.cancel_count, ot.initiator_pc);
    // The cancel count keeps growing while the ring holds 8, so it also gives the oldest slot.
    // After 11 cancels 8 are shown, starting at slot 11 % 8 = 3 and wrapping round to slot 2;
    // below 8 the list starts at slot 0.
    const uint32_t shown = ot.cancel_count < 8 ? ot.cancel_count : 8;
    const uint32_t first = ot.cancel_count >= 8 ? ot.cancel_count % 8 : 0;
    for (uint32_t i = 0; i < shown; ++i) {
        const DmaGpuOtCancel& c = ot.cancel_ring[(first + i) % 8];
        want += fmt(
            "%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
            i ? "," : "", c.store_pc, c.chcr, c.nodes, c.words, c.cycles, c.chcr2_reads);
    }
    want += "]}\n";
    EXPECT_EQ(reply, want);
}

TEST_F(DmaClockCommands, dma_state_lists_the_last_eight_list_cancels_oldest_first) {
    // The top byte of a list header is the number of words that follow, and the low 24 bits are
    // the next address, where 0xFFFFFF ends the list.
    psx_write_word(0x100, 0x08FFFFFFu);  // one node of 8 words, then the end
    // Fills the eight words 0x104 to 0x120 with zeros, so the node would hold nothing but
    // no-operation commands.
    for (uint32_t a = 0x104; a <= 0x120; a += 4) psx_write_word(a, 0);
    dma_write(kDpcr, enable(2));
    // Eleven cancels overfill the ring of 8, so those numbered 0 to 2 are overwritten and 3 to 10
    // remain.
    for (uint32_t i = 0; i < 11; ++i) {
        psx_in_device_service = 1;  // a nested start is not held, so the walk stays active
        dma_write(madr(2), 0x100);
        dma_write(bcr(2), 0);
        // Bit 24 starts the channel, bit 10 selects linked-list mode and bit 0 sends from memory
        // to the device. Dropping bit 24 leaves 0x00000401, the control word that each cancel
        // record shows.
        dma_write(chcr(2), 0x01000401u);
        psx_in_device_service = 0;
        ASSERT_EQ(dma_gpu_linked_list_active(), 1);
        // Gives each cancel its own program counter, so the order of the list can be checked:
        // cancel 3 carries 0x8002000C.
        g_debug_last_store_pc = 0x80020000u + 4 * i;
        dma_write(chcr(2), 0x00000401u);  // cancels the walk before its first header
    }
    g_debug_last_store_pc = 0;
    DmaGpuOtStats ot;
    dma_debug_get_gpu_ot_stats(&ot);
    // At least 11 and not exactly 11, since cancels from earlier tests may be counted too. The
    // last eight are the same in either case.
    ASSERT_GE(ot.cancel_count, 11u);
    const std::string reply = run(handle_dma_state, "{}");
    std::string want = "\"gpu_ot_cancels\":[";
    for (uint32_t i = 3; i < 11; ++i)
        want +=
            fmt("%s{\"pc\":\"0x%08X\",\"chcr\":\"0x00000401\",\"nodes\":0,\"words\":0,\"cycles\":0,"
                "\"polls\":0}",
                i > 3 ? "," : "", 0x80020000u + 4 * i);
    want += "]}\n";
    // Guards the subtraction below, which would wrap to a huge offset if the reply were shorter
    // than the expected tail.
    ASSERT_GE(reply.size(), want.size());
    EXPECT_EQ(reply.substr(reply.size() - want.size()), want);
    EXPECT_NE(reply.find(fmt("\"cancel_ring_count\":%u,", ot.cancel_count)), std::string::npos);
}

TEST_F(DmaClockCommands, dma_trace_dump_walks_the_newest_records_and_clear_empties_it) {
    dma_write(kDicr, 0x00800000u);
    s_frame_count = 3;
    // Together with the DICR write above this makes three records: the write, the start and the
    // completion. The writes to DPCR, address and block count do not appear in the trace.
    clear_table(4);
    const std::string all = run(handle_dma_trace_dump, "{}");
    const std::string newest = run(handle_dma_trace_dump, "{\"count\":0}");
    // A count takes the newest records but prints them oldest first, so 2 gives sequence 1 and
    // then 2.
    const std::string two = run(handle_dma_trace_dump, "{\"count\":2}");
    const DmaTraceRecord* ring = nullptr;
    // The return value is the number of records written. The slot equals the sequence number here
    // because the ring has not wrapped.
    ASSERT_EQ(dma_debug_get_trace(&ring), 3u);
    auto entry = [&](int i) {
        const DmaTraceRecord& r = ring[i];
        // Can be indexed by position because the three records are known to come in this order.
        const char* kinds[] = {"write", "start", "complete"};
        return fmt(
            "{\"seq\":%d,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\","
            "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
            "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
            "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
            i, r.frame, kinds[i], r.channel, r.words, r.madr, r.bcr, r.chcr, r.dpcr, r.dicr_before,
            r.dicr_after, r.istat_before, r.istat_after, r.func, r.store_pc);
    };
    // The records themselves, as the controller wrote them.
    EXPECT_EQ(ring[0].channel, 0xFFFFFFFFu);
    EXPECT_EQ(ring[1].frame, 3u);
    EXPECT_EQ(ring[1].channel, 6u);
    EXPECT_EQ(ring[1].words, 4u);
    // The oldest field names the first record still readable, not the first one listed, so it is 0
    // in all three replies.
    const std::string head = "{\"id\":5,\"ok\":true,\"total\":3,\"oldest\":0,\"entries\":[";
    EXPECT_EQ(all, head + entry(0) + "," + entry(1) + "," + entry(2) + "],\"emitted\":3}\n");
    EXPECT_EQ(newest, head + entry(2) + "],\"emitted\":1}\n");
    EXPECT_EQ(two, head + entry(1) + "," + entry(2) + "],\"emitted\":2}\n");

    // Uses another id to show that the reply echoes the one in the request.
    EXPECT_EQ(run(handle_dma_trace_clear, "{}", 9), "{\"id\":9,\"ok\":true}\n");
    // Clearing sets the total back to 0 as well, so sequence numbers start again from the
    // beginning.
    EXPECT_EQ(run(handle_dma_trace_dump, "{}"),
              "{\"id\":5,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
}

TEST_F(DmaClockCommands, dma_trace_dump_after_the_ring_wrapped_starts_at_the_oldest_readable_record) {
    // 16,390 DICR writes: the ring wrapped, the oldest readable record is 6.
    for (int i = 0; i < 16390; ++i) dma_write(kDicr, 0);
    const std::string reply = run(handle_dma_trace_dump, "{\"count\":1}");
    // rfind with position 0 can match only at the start of the string, which makes this a prefix
    // check. Record 16389 is the newest of 16390.
    EXPECT_EQ(
        reply.rfind("{\"id\":5,\"ok\":true,\"total\":16390,\"oldest\":6,\"entries\":[{\"seq\":16389,", 0),
        0u);
    EXPECT_NE(reply.find("],\"emitted\":1}\n"), std::string::npos);
    // The ring holds 16384 records, so a larger count is limited to that, and 16390 - 16384 gives
    // the 6 above.
    EXPECT_NE(run(handle_dma_trace_dump, "{\"count\":99999}").find("\"emitted\":16384}"), std::string::npos);
}

TEST_F(DmaClockCommands, dma_cdrom_history_filters_by_frame_and_picks_oldest_or_newest) {
    // Three cancelled transfers covering frames 2 to 3, 4 to 4 and 8 to 9. The gaps between them
    // give the frame bounds below something to separate.
    cd_transfer(0x5000, 2, 3);
    cd_transfer(0x6000, 4, 4);
    cd_transfer(0x7000, 8, 9);
    const DmaCdromHistoryEntry* ring = nullptr;
    ASSERT_EQ(dma_debug_get_cdrom_history(&ring), 3u);
    // Fields fixed by a cancelled transfer are literals: no words moved, not completed, and two
    // empty word lists. The rest comes from the record, since it depends on the state of the drive
    // and the interrupt registers.
    auto entry = [&](int i) {
        const DmaCdromHistoryEntry& e = ring[i];
        return fmt(
            "{\"seq\":%d,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
            "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":0,\"bcr\":\"0x00000000\","
            "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\","
            "\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
            "\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,\"sector_read_pos_end\":%d,"
            "\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,"
            "\"completed\":0,\"first_words\":[],\"last_words\":[]}",
            i, e.start_frame, e.end_frame, e.start_addr, e.end_addr, e.words_requested, e.chcr, e.dpcr,
            e.dicr_start, e.dicr_end, e.istat_start, e.istat_end, e.func, e.store_pc, e.cd_lba,
            e.cd_sector_size, e.cd_read_pos, e.cd_read_pos_end, e.cd_mode & 0xFF,
            unsigned(uint8_t(e.cd_available)), unsigned(uint8_t(e.cd_available_end)));
    };
    EXPECT_EQ(ring[0].start_frame, 2u);
    EXPECT_EQ(ring[0].end_frame, 3u);
    EXPECT_EQ(ring[2].start_addr, 0x7000u);
    const std::string head = "{\"id\":5,\"ok\":true,\"total\":3,\"oldest\":0,\"entries\":[";
    // The lower bound goes by the start frame: frame_lo 3 drops the transfer that began in frame
    // 2, although it ended in 3. With newest set, count first picks the last sequence numbers and
    // the bounds filter afterwards, so fewer entries than requested may come back. Crossed bounds
    // list none.
    struct Case {
        const char* request;
        std::vector<int> shown;
    } cases[] = {
        {"{}", {0, 1, 2}},
        {"{\"count\":2}", {0, 1}},  // oldest first
        {"{\"count\":2,\"newest\":1}", {1, 2}},
        {"{\"frame_lo\":4}", {1, 2}},
        {"{\"frame_hi\":4}", {0, 1}},
        {"{\"frame_lo\":3,\"frame_hi\":7}", {1}},
        {"{\"frame_lo\":10,\"frame_hi\":5}", {}},
        {"{\"count\":1,\"newest\":1,\"frame_hi\":4}", {}},  // only the last sequence number is looked at
    };
    for (const Case& c : cases) {
        std::string want = head;
        for (size_t k = 0; k < c.shown.size(); ++k) want += (k ? "," : "") + entry(c.shown[k]);
        // Emitted is the number of entries listed, while the total in the head stays at 3 for each
        // request.
        want += "],\"emitted\":" + std::to_string(c.shown.size()) + "}\n";
        EXPECT_EQ(run(handle_dma_cdrom_history, c.request), want) << c.request;
    }
}

TEST_F(DmaClockCommands, dma_hold_commands_show_a_list_walk_hold) {
    DmaGpuHoldStats before;
    dma_debug_get_gpu_hold(&before);
    // The empty reply can be checked only when no earlier test in the process has left a hold
    // behind.
    if (before.seq == 0) {
        EXPECT_EQ(run(handle_dma_hold_ring, "{}"),
                  "{\"id\":5,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n");
    }
    // A header with no words and the end marker, the shortest list there is.
    psx_write_word(0x100, 0x00FFFFFFu);  // one end node
    dma_write(kDpcr, enable(2));
    s_frame_count = 12;
    dma_write(madr(2), 0x100);
    dma_write(bcr(2), 0);
    // Unlike in the cancel test, psx_in_device_service is not set, so the walk is held and
    // completes within this write. The entry below therefore expects still_active 0.
    dma_write(chcr(2), 0x01000401u);
    DmaGpuHoldStats st;
    const DmaGpuHoldRecord* ring = dma_debug_get_gpu_hold(&st);
    ASSERT_NE(ring, nullptr);
    ASSERT_EQ(st.seq, before.seq + 1);
    // The record numbered before.seq is the one just added. The remainder gives its slot even
    // after the ring has wrapped.
    const DmaGpuHoldRecord& h = ring[before.seq % DMA_HOLD_RING];
    EXPECT_EQ(h.frame, 12u);
    // The address register ends on the list's end marker, not on 0x100 where the walk began.
    EXPECT_EQ(h.madr2, 0x00FFFFFFu);
    // Host microseconds vary from run to run, so they are taken from the same statistics and not
    // written as literals.
    EXPECT_EQ(run(handle_dma_hold_stats, "{}"),
              fmt("{\"id\":5,\"ok\":true,\"frame\":12,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,"
                  "\"words\":%llu,\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":"
                  "%llu}\n",
                  (unsigned long long)st.seq, (unsigned long long)st.total_cycles,
                  (unsigned long long)st.total_host_us, (unsigned long long)st.total_words,
                  (unsigned long long)st.total_steps, (unsigned long long)st.exc_count,
                  (unsigned long long)st.exc_cycles, (unsigned long long)st.exc_host_us));
    const std::string entry =
        fmt("{\"seq\":%llu,\"cycle\":%llu,\"frame\":12,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,\"host_"
            "us\":%u,"
            "\"kick_pc\":\"0x%08X\",\"madr\":\"0x00FFFFFF\",\"in_exc\":0,\"still_active\":0}",
            (unsigned long long)h.seq, (unsigned long long)h.start_cycle, h.cycles, h.words, h.steps,
            h.host_us, h.store_pc);
    const std::string head =
        fmt("{\"id\":5,\"ok\":true,\"total\":%llu,\"entries\":[", (unsigned long long)st.seq);
    // The frame bounds are inclusive, so 12 to 12 finds the hold. A bound that excludes it empties
    // the list and brings emitted to 0, but the total stays.
    struct Case {
        const char* request;
        bool shown;
    } cases[] = {
        {"{\"count\":1}", true},
        {"{\"count\":0}", true},  // raised to 1
        {"{\"count\":1,\"frame_lo\":12,\"frame_hi\":12}", true},
        {"{\"count\":1,\"frame_lo\":13}", false},
        {"{\"count\":1,\"frame_hi\":11}", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(handle_dma_hold_ring, c.request),
                  head + (c.shown ? entry : "") + "],\"emitted\":" + (c.shown ? "1" : "0") + "}\n")
            << c.request;
}

TEST_F(DmaClockCommands, imask_trace_lists_writes_one_per_line_and_filters_bit7_clears) {
    // The trace and its bit 7 counters can carry over from earlier tests, so the expected totals
    // are these values plus what the three writes add.
    int next = 0, total0 = 0;
    memory_get_imask_trace(&next, &total0);
    const int sets0 = int(memory_get_imask_bit7_set_count()),
              clears0 = int(memory_get_imask_bit7_clear_count());
    if (total0 == 0) {
        EXPECT_EQ(run(handle_imask_trace, "{}"),
                  "{\"id\":5,\"ok\":true,\"bit7_sets\":0,\"bit7_clears\":0,\"total\":0,"
                  "\"count\":0,\"entries\":[\n]}\n\n");
    }
    // The trace notes the current function and program counter with each write, so both are set
    // first and cleared afterwards.
    g_debug_current_func_addr = 0x80010000u;
    g_debug_last_store_pc = 0x80010010u;
    i_mask = 0;
    interrupt_write_mask_masked(0x85, 0xFFFFu, 16);      // bit 7 on
    interrupt_write_mask_masked(0x05, 0xFFFFFFFFu, 32);  // bit 7 off
    interrupt_write_mask_masked(0x7FF, 0xFFu, 8);        // low byte only: bit 7 on again
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    const std::string e1 =
        "{\"old\":\"0x000\",\"new\":\"0x085\",\"func\":\"0x80010000\",\"pc\":\"0x80010010\","
        "\"w\":16,\"b7s\":1,\"b7c\":0,\"exc\":0}\n";
    const std::string e2 =
        "{\"old\":\"0x085\",\"new\":\"0x005\",\"func\":\"0x80010000\",\"pc\":\"0x80010010\","
        "\"w\":32,\"b7s\":0,\"b7c\":1,\"exc\":0}\n";
    // The byte write changes the low eight bits and keeps the rest: 0x005 with 0x7FF under mask
    // 0xFF becomes 0x0FF, not 0x7FF.
    const std::string e3 =
        "{\"old\":\"0x005\",\"new\":\"0x0FF\",\"func\":\"0x80010000\",\"pc\":\"0x80010010\","
        "\"w\":8,\"b7s\":1,\"b7c\":0,\"exc\":0}\n";
    // The first and third writes turn bit 7 on and the second turns it off, hence two sets and one
    // clear. The count is the size of the window looked at, not the number of entries printed.
    auto head = [&](int count) {
        return fmt(
            "{\"id\":5,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,\"entries\":"
            "[\n",
            sets0 + 2, clears0 + 1, total0 + 3, count);
    };
    // A count of 0 or below is raised to 1. The only_b7c filter works inside the window: among the
    // last three writes it finds one clear, but the last write is a set, so a window of 1 prints
    // nothing and still reports count 1.
    struct Case {
        const char* request;
        int count;
        std::string body;
    } cases[] = {
        {"{\"count\":3}", 3, e1 + ",\n" + e2 + ",\n" + e3},
        {"{\"count\":2}", 2, e2 + ",\n" + e3},
        {"{\"count\":0}", 1, e3},
        {"{\"count\":-4}", 1, e3},
        {"{\"count\":3,\"only_b7c\":1}", 3, e2},
        {"{\"count\":1,\"only_b7c\":1}", 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(handle_imask_trace, c.request), head(c.count) + c.body + "]}\n\n") << c.request;
}

// A real sector read by CD-ROM DMA: the word arrays hold the first and the
// last 16 words moved, in the order they were moved.
class DmaCdHistory : public cdtest::Cd {
protected:
    void SetUp() override {
        device_bringup(test_blank_bios_file().c_str(), nullptr, &s_cpu);
        cdtest::Cd::SetUp();
        dma_init();
        mount(40);
        cmd(0x0E, {0x80});
        next();
        setloc_lba(7);
        cmd(0x06);
        // Response 3 acknowledges the read command and response 1 announces data. A fatal failure
        // in SetUp keeps the test body from running, so the transfer is not tried without a
        // sector.
        ASSERT_EQ(next().first, 3);
        ASSERT_EQ(next().first, 1);  // the sector is ready
        want_data(true);
        // Drops the interrupt bits raised while the sector was being read.
        i_stat = 0;
    }
    void TearDown() override {
        dma_init();
        cdtest::Cd::TearDown();
        test_machine_release();
        i_stat = 0;
    }
};

TEST_F(DmaCdHistory, a_whole_sector_shows_its_first_and_last_words) {
    dma_write(kDpcr, enable(3));
    dma_write(madr(3), 0x80020000u);
    // With a block count of 0 the controller still requests the whole sector: 2,048 bytes, or 512
    // words.
    dma_write(bcr(3), 0);
    dma_write(chcr(3), 0x11000000u);
    // Runs enough cycles for the transfer to finish, which the next check confirms.
    dma_advance(600);
    ASSERT_EQ(dma_cdrom_transfer_active(), 0);
    const DmaCdromHistoryEntry* ring = nullptr;
    ASSERT_EQ(dma_debug_get_cdrom_history(&ring), 1u);
    ASSERT_EQ(ring[0].moved, 512u);
    // In a raw Mode 2 sector the user data follows 12 sync bytes, a 4-byte header and an 8-byte
    // subheader.
    const uint8_t* data = fx.sector(7) + 24;
    auto words = [&](uint32_t from) {
        std::string out = "[";
        for (uint32_t i = 0; i < 16; ++i) {
            uint32_t w;
            // Copies the bytes instead of casting the pointer, since a byte buffer need not be
            // aligned for 32-bit reads.
            std::memcpy(&w, data + 4 * (from + i), 4);
            out += fmt("%s\"0x%08X\"", i ? "," : "", w);
        }
        return out + "]";
    };
    const std::string reply = run(handle_dma_cdrom_history, "{\"newest\":1}");
    // The last 16 of 512 words begin at word 496, so the two lists do not overlap.
    const std::string tail = ",\"completed\":1,\"first_words\":" + words(0) +
                             ",\"last_words\":" + words(496) + "}],\"emitted\":1}\n";
    ASSERT_GE(reply.size(), tail.size());
    EXPECT_EQ(reply.substr(reply.size() - tail.size()), tail);
    // The record keeps the physical address, so 0x80020000 appears as 0x00020000. The final
    // address lies 512 x 4 = 0x800 bytes further on, just past the last word.
    EXPECT_NE(
        reply.find(",\"start_addr\":\"0x00020000\",\"final_addr\":\"0x00020800\",\"requested_words\":512,"
                   "\"moved_words\":512,"),
        std::string::npos);
    EXPECT_NE(reply.find(fmt(",\"lba\":%d,", ring[0].cd_lba)), std::string::npos);
}

}  // namespace
