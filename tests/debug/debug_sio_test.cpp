// Serial-port commands: the port is driven through its registers like guest
// code would, then each handler's reply is compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug/debug_request.h"
#include "debug/debug_sio.h"
#include "reply_json_check.h"
#include "runtime/devices/sio_fixture.h"
#include "support/test_paths.h"

using namespace sio_test;

namespace {

// Calls the handler directly, with no socket or server thread. The reply sits in a buffer shared
// by all handlers, so it is copied out before another call can replace it; that is what lets a
// test hold several replies at once.
std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    return std::string(debug_reply_data(), debug_reply_len());
}

// The id is fixed at 7, so this matches only replies made with the default id of run().
std::string error_reply(const char* text) {
    return std::string("{\"id\":7,\"ok\":false,\"error\":\"") + text + "\"}\n";
}

// want is a std::string because some rows build it with error_reply(); the other texts are
// literals.
struct Case {
    const char* name;
    DebugCommandHandler handler;
    const char* line;
    std::string want;
};

// EXPECT rather than ASSERT, so one wrong row does not hide those after it; the name tells which
// row failed.
void check_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(run(c.handler, c.line), c.want) << c.name;
}

// Gives each test an idle port and a card in a fresh directory, then puts back the global
// interrupt registers it found. Expected sequence numbers and totals start at 0, so no test may
// inherit another's records.
class SioCommands : public ::testing::Test {
protected:
    void SetUp() override {
        reset_port();
        MemcardSlotConfig slots[2] = {{nullptr, 1}, {nullptr, 0}};
        // A fatal failure in SetUp keeps the test body from running, so no conversation is tried
        // without the card.
        ASSERT_EQ(memcard_init_slots(dir_.path().c_str(), slots), 1);
        // The control-register trace is cleared at both ends of a test, because the tests expect
        // its total to start at 0.
        run(handle_sio_ctrl_reg_clear, "{}");
    }
    void TearDown() override {
        run(handle_sio_ctrl_reg_clear, "{}");
        // The slots are let go while dir_ still exists: members are destroyed only after TearDown
        // has returned.
        memcard_init_slots(nullptr, nullptr);
        sio_init();  // leave the port idle for whatever runs next
        // Restored last, after the port calls above, so that nothing they do to the registers
        // remains.
        i_stat = saved_istat_;
        i_mask = saved_imask_;
    }
    // These initializers run when the fixture is constructed, before SetUp touches the port, so
    // they hold the values from before the test.
    uint32_t saved_istat_ = i_stat, saved_imask_ = i_mask;
    karvo_test::TempDir dir_;
};

// Byte 0x81 selects card 1, which answers 0x08 to its command byte; the
// third byte ends nothing, so the card is still inside its command.
const std::string kEntry0 =
    "{\"seq\":0,\"tx\":\"0x81\",\"rx\":\"0xFF\",\"mc_pre\":0,\"mc_post\":1,\"dev_pre\":0,\"dev_post\":2,"
    "\"ctrl\":\"0x1003\",\"func\":\"0x00000000\",\"abort\":0,\"irq_cd\":0,\"in_exc\":0,\"ctr\":0,"
    "\"sr\":\"0x00000000\",\"slot0\":0,\"slot1\":0}\n";

// Pins the exact shape of the empty replies, including their line ends: most lists close with an
// extra empty line, while the chain trace, the clear command and the errors end with a single
// newline. A seq of -1 gives the same error as no seq at all, and the last break reason reads
// "n/a" before the first burst.
TEST_F(SioCommands, empty_port_answers_empty_lists) {
    check_cases({
        {"trace", handle_sio_trace, "{}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"count\":0,\"entries\":[\n]}\n\n"},
        {"trace window", handle_sio_trace_window, "{\"seq\":5}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"oldest\":0,\"seq\":5,\"entries\":[\n],\"emitted\":0}\n\n"},
        {"trace window without seq", handle_sio_trace_window, "{}", error_reply("missing seq")},
        {"trace window negative seq", handle_sio_trace_window, "{\"seq\":-1}", error_reply("missing seq")},
        {"pc trace", handle_sio_pc_trace, "{\"count\":5,\"addr_lo\":\"80010000\"}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
        {"pc window without byte_seq", handle_sio_pc_window, "{\"before\":3}",
         error_reply("missing byte_seq")},
        {"pc window", handle_sio_pc_window, "{\"byte_seq\":12}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":12,\"entries\":[\n],\"emitted\":0}"
         "\n\n"},
        {"ctrl trace negative count", handle_sio_ctrl_reg_trace, "{\"count\":-5}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
        {"ctrl window without byte_seq", handle_sio_ctrl_reg_window, "{}", error_reply("missing byte_seq")},
        {"irq dump", handle_sio_irq_dump, "{}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"shown\":0,\"src_filter\":-1,\"entries\":[\n],\"emitted\":0}"
         "\n\n"},
        {"irq window without byte_seq", handle_sio_irq_window, "{\"src\":1}",
         error_reply("missing byte_seq")},
        {"burst stats", handle_sio_burst_stats, "{}",
         "{\"id\":7,\"ok\":true,\"calls\":0,\"iters_total\":0,\"iter_max\":0,\"break_idle\":0,\"break_mode_"
         "clear\":0,"
         "\"break_capped\":0,\"fires_in_burst\":0,\"last_iters\":0,\"last_break_reason\":\"n/a\"}\n\n"},
        {"chain trace", handle_chain_trace, "{\"count\":9}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
        {"ctrl clear", handle_sio_ctrl_reg_clear, "{}", "{\"id\":7,\"ok\":true}\n"},
    });
}

TEST_F(SioCommands, trace_shows_the_newest_bytes_oldest_first) {
    converse(0, {0x81, 0x53, 0x00}, true);
    // The states link up: entry 0 ends with mc_post 1 and dev_post 2, and entry 1 begins with
    // mc_pre 1 and dev_pre 2. A state recorded on the wrong side of a byte would break this chain.
    const std::string entry1 =
        "{\"seq\":1,\"tx\":\"0x53\",\"rx\":\"0x08\",\"mc_pre\":1,\"mc_post\":2,\"dev_pre\":2,\"dev_post\":2,"
        "\"ctrl\":\"0x1013\",\"func\":\"0x00000000\",\"abort\":0,\"irq_cd\":0,\"in_exc\":0,\"ctr\":0,"
        "\"sr\":\"0x00000000\",\"slot0\":0,\"slot1\":0}\n";
    // Asking for 100 of 3 bytes gives 3, so count in the reply is the number listed, not the
    // number asked for.
    const std::string all = run(handle_sio_trace, "{\"count\":100}");
    EXPECT_EQ(all.substr(0, all.find('\n') + 1),
              "{\"id\":7,\"ok\":true,\"total\":3,\"count\":3,\"entries\":[\n");
    // The 2 is the length of the separator, a comma on a line of its own. The third entry is left
    // out of this comparison.
    EXPECT_EQ(all.substr(all.find('\n') + 1, kEntry0.size() + 2 + entry1.size()), kEntry0 + ",\n" + entry1);
    // count 0 is raised to 1: the newest byte only.
    const std::string one = run(handle_sio_trace, "{\"count\":0}");
    // total stays at 3 although one entry is listed, and seq 2 shows that it is the newest one.
    EXPECT_EQ(one.rfind("{\"id\":7,\"ok\":true,\"total\":3,\"count\":1,\"entries\":[\n{\"seq\":2,", 0), 0u)
        << one;
    EXPECT_EQ(one.substr(one.size() - 4), "]}\n\n");

    // A window reaching before the oldest byte starts at it; after -1 ends at seq.
    EXPECT_EQ(run(handle_sio_trace_window, "{\"seq\":1,\"before\":8,\"after\":-1}"),
              "{\"id\":7,\"ok\":true,\"total\":3,\"oldest\":0,\"seq\":1,\"entries\":[\n" + kEntry0 + ",\n" +
                  entry1 + "],\"emitted\":2}\n\n");
    // The end is lowered to the newest byte; a negative before counts as 0.
    const std::string tail = run(handle_sio_trace_window, "{\"seq\":2,\"before\":-4,\"after\":50}");
    // With three bytes the newest is seq 2, so the end 2 + 50 = 52 comes down to 2. With before
    // taken as 0 the window is 2 to 2, one entry.
    EXPECT_EQ(
        tail.rfind("{\"id\":7,\"ok\":true,\"total\":3,\"oldest\":0,\"seq\":2,\"entries\":[\n{\"seq\":2,", 0),
        0u);
    EXPECT_NE(tail.find("],\"emitted\":1}\n\n"), std::string::npos);
    // Ends the conversation by hand. Only this test passes converse() its last argument, and only
    // this test needs the call.
    deselect();
}

// Each of the three bytes leaves one interrupt record. A record's byte_seq is one more than its
// own seq, so windows, which go by byte_seq, must not be mixed up with seq.
TEST_F(SioCommands, interrupt_dump_filters_by_source_and_window) {
    converse(0, {0x81, 0x53, 0x00});
    // i_stat goes from 0 to 0x80, which is bit 7, the controller and memory card interrupt.
    const std::string card0 =
        "{\"seq\":0,\"src\":\"card\",\"slot\":0,\"delay\":170,\"byte_seq\":1,\"mc_state\":1,\"active_"
        "device\":2,"
        "\"ctrl\":\"0x1003\",\"func\":\"0x00000000\",\"counter_7514\":0,\"i_stat_before\":\"0x00000000\","
        "\"i_stat_after\":\"0x00000080\"}\n";
    // Source 1 is the card, printed as "card" in the record. shown counts the records looked at
    // and emitted those that passed the filter, which is why a filter without matches still shows
    // 3.
    const std::string dump = run(handle_sio_irq_dump, "{\"src\":1}");
    EXPECT_EQ(dump.substr(0, dump.find('\n') + 1 + card0.size()),
              "{\"id\":7,\"ok\":true,\"total\":3,\"shown\":3,\"src_filter\":1,\"entries\":[\n" + card0);
    EXPECT_NE(dump.find("],\"emitted\":3}\n\n"), std::string::npos);
    // Pad interrupts only: every record is still looked at.
    EXPECT_EQ(
        run(handle_sio_irq_dump, "{\"src\":2}"),
        "{\"id\":7,\"ok\":true,\"total\":3,\"shown\":3,\"src_filter\":2,\"entries\":[\n],\"emitted\":0}\n\n");
    // The window is 1 - 3 = -2 up to 1 + 0 = 1, and only the first record has a byte_seq in it.
    // Without src the filter reads -1 and lets card records through.
    EXPECT_EQ(
        run(handle_sio_irq_window, "{\"byte_seq\":1,\"before\":3,\"after\":0}"),
        "{\"id\":7,\"ok\":true,\"total\":3,\"available\":3,\"byte_seq\":1,\"src_filter\":-1,\"entries\":[\n" +
            card0 + "],\"emitted\":1}\n\n");
    // The window is 2 to 7, which takes in byte_seq 2 and 3. Those are the records with seq 1 and
    // 2, so seq 0 must be absent.
    const std::string two = run(handle_sio_irq_window, "{\"byte_seq\":2,\"before\":0,\"after\":5,\"src\":1}");
    EXPECT_EQ(two.find("{\"seq\":0,"), std::string::npos);
    EXPECT_NE(two.find("{\"seq\":1,"), std::string::npos);
    EXPECT_NE(two.find("],\"emitted\":2}\n\n"), std::string::npos) << two;
}

TEST_F(SioCommands, state_audit_and_pacing_read_the_port) {
    converse(0, {0x81, 0x53});
    // Two bytes were sent, hence tx_writes 2. sio_ctrl is already back at 0, while last_ctrl_on_tx
    // keeps the value in force when the last byte was written.
    EXPECT_EQ(run(handle_sio_state, "{}"),
              "{\"id\":7,\"ok\":true,\"sio_stat\":\"0x0005\",\"sio_ctrl\":\"0x0000\",\"sio_rx\":\"0x08\","
              "\"pad_buttons\":\"0xFFFF\",\"mc_probes\":1,\"mc_acks\":1,\"mc_cmds\":1,\"mc_reads\":0,"
              "\"mc_read_done\":0,\"mc_last_caller\":\"0x00000000\",\"mc_aborts\":0,\"mc_abort_state\":0,"
              "\"mc_abort_ctrl\":\"0x0000\",\"mc_max_state\":2,\"tx_writes\":2,\"tx_gated\":0,"
              "\"last_ctrl_on_tx\":\"0x1013\"}\n");
    // The audit as the byte path records it: a card byte armed, a pad byte without /ACK.
    sio_card_arm_audit_record(2, 1, 1, 0x1003, 0x0005, 0x0007, 170);
    // The pad's delay of 0 must not replace the card's 170, since the reply reports the countdown
    // after the last card byte.
    sio_card_arm_audit_record(1, 0, 0, 0x0003, 0x0005, 0x0005, 0);
    EXPECT_EQ(run(handle_sio_arm_audit, "{}"),
              "{\"id\":7,\"ok\":true,\"countdown_after_last_card\":170,\"by_device\":{\n"
              "\"card\":{\"tx_total\":1,\"armed\":1,\"no_ack\":0,\"no_ackirqen\":0,\"ctrl_last\":\"0x1003\","
              "\"stat_pre_last\":\"0x0005\",\"stat_post_last\":\"0x0007\"}\n,\n"
              "\"pad\":{\"tx_total\":1,\"armed\":0,\"no_ack\":1,\"no_ackirqen\":0,\"ctrl_last\":\"0x0003\","
              "\"stat_pre_last\":\"0x0005\",\"stat_post_last\":\"0x0005\"}\n,\n"
              "\"none\":{\"tx_total\":0,\"armed\":0,\"no_ack\":0,\"no_ackirqen\":0,\"ctrl_last\":\"0x0000\","
              "\"stat_pre_last\":\"0x0000\",\"stat_post_last\":\"0x0000\"}\n}}\n\n");
    const std::string pace = run(handle_pace_state, "{}");
    EXPECT_EQ(pace.rfind("{\"id\":7,\"ok\":true,\"sio_model\":\"cycle_paced\",\"sio_quantum_cycles\":64,", 0),
              0u);
    EXPECT_NE(pace.find("\"bus_owner\":\"none\""), std::string::npos) << pace;
    EXPECT_NE(pace.find("\"tx_writes_dropped_cross_device\":0,"), std::string::npos);
    // 35 is the length of the expected text with both newlines, so this also checks that nothing
    // follows it. A longer last field needs a new number here.
    EXPECT_EQ(pace.substr(pace.size() - 35), "\"cross_device_pad_during_card\":0}\n\n");
}

// The braces zero the fields not set here, and ctrl_line() prints those as fixed zeros. pc, imask
// and width are fixed text there as well, so a change to one function needs the same change in the
// other.
SioCtrlRegEntry ctrl_record(uint32_t value, uint32_t byte_seq) {
    SioCtrlRegEntry e{};
    e.pc = 0x80012340u;
    e.value = value;
    e.byte_seq = byte_seq;
    e.imask = 0x80;
    e.width = 2;
    return e;
}

// Builds the expected line for a record from ctrl_record(). prefix is empty for the first line and
// a comma for later ones: here the comma opens the line, whereas the byte trace gives it a line of
// its own.
std::string ctrl_line(const char* prefix, unsigned seq, uint32_t value, uint32_t byte_seq) {
    char buf[640];
    // snprintf cuts the text at 639 characters, so look at the buffer size when adding fields.
    std::snprintf(
        buf, sizeof buf,
        "%s{\"seq\":%u,\"pc\":\"0x80012340\",\"func\":\"0x00000000\",\"value\":\"0x%08X\",\"byte_seq\":%u,"
        "\"cpu_pc\":\"0x00000000\",\"ra\":\"0x00000000\",\"sp\":\"0x00000000\",\"v0\":\"0x00000000\","
        "\"v1\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\",\"a2\":\"0x00000000\","
        "\"a3\":\"0x00000000\",\"sr\":\"0x00000000\",\"epc\":\"0x00000000\",\"istat\":\"0x00000000\","
        "\"imask\":\"0x00000080\",\"width\":2,\"in_exc\":0,\"ctr\":0}\n",
        prefix, seq, value, byte_seq);
    return buf;
}

// The byte_seq values 10, 20 and 30 lie far from the seq values 0, 1 and 2, so a window that went
// by the wrong number would give a different list.
TEST_F(SioCommands, control_register_trace_pages_and_windows) {
    const uint32_t byte_seqs[] = {10, 20, 30};
    for (uint32_t i = 0; i < 3; ++i) {
        const SioCtrlRegEntry e = ctrl_record(0x1000u + i, byte_seqs[i]);
        // e is gone after each pass, so the trace must hold its own copy for the replies below to
        // match.
        debug_sio_ctrl_reg_push(&e);
    }
    // The newest two of three are seq 1 and 2, listed oldest first.
    EXPECT_EQ(run(handle_sio_ctrl_reg_trace, "{\"count\":2}"),
              "{\"id\":7,\"ok\":true,\"total\":3,\"available\":3,\"entries\":[\n" +
                  ctrl_line("", 1, 0x1001, 20) + ctrl_line(",", 2, 0x1002, 30) + "]}\n\n");
    // The window is 20 - 5 = 15 up to 20 + 10 = 30. Its upper end is inclusive, so the record at
    // 30 is listed, and the one at 10 falls outside.
    EXPECT_EQ(run(handle_sio_ctrl_reg_window, "{\"byte_seq\":20,\"before\":5,\"after\":10}"),
              "{\"id\":7,\"ok\":true,\"total\":3,\"available\":3,\"byte_seq\":20,\"entries\":[\n" +
                  ctrl_line("", 1, 0x1001, 20) + ctrl_line(",", 2, 0x1002, 30) + "],\"emitted\":2}\n\n");
    // before at least byte_seq reaches down to 0; after -1 ends at byte_seq.
    EXPECT_EQ(run(handle_sio_ctrl_reg_window, "{\"byte_seq\":10,\"before\":99,\"after\":-1}"),
              "{\"id\":7,\"ok\":true,\"total\":3,\"available\":3,\"byte_seq\":10,\"entries\":[\n" +
                  ctrl_line("", 0, 0x1000, 10) + "],\"emitted\":1}\n\n");
    EXPECT_EQ(run(handle_sio_ctrl_reg_clear, "{}"), "{\"id\":7,\"ok\":true}\n");
    // Clearing resets the running total too, so the next record would start again at seq 0.
    EXPECT_EQ(debug_sio_ctrl_reg_total(), 0u);
    EXPECT_EQ(run(handle_sio_ctrl_reg_trace, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n");
}

// Checks form, not values: whatever the arguments, a reply must parse as a single JSON value. This
// catches a missing comma or bracket in lists that the exact comparisons do not cover.
TEST_F(SioCommands, every_reply_is_one_json_object) {
    converse(0, {0x81, 0x52, 0x00, 0x00, 0x00});
    // Each conversation sends five bytes, so the card's are seq 0 to 4 and the pad's seq 5 to 9.
    converse(0, {0x01, 0x42, 0x00, 0x00, 0x00});  // a pad poll
    for (uint32_t i = 0; i < 4; ++i) {
        // The byte_seq values are 0, 3, 6 and 9. The window row around 3 with one on each side
        // covers 2 to 4 and so meets just the second record.
        const SioCtrlRegEntry e = ctrl_record(i, i * 3);
        debug_sio_ctrl_reg_push(&e);
    }
    // The rows mix plain requests with counts far above what is stored, a seq past the newest
    // byte, a seq given as a string and a missing seq. The clear command stands last, because rows
    // placed after it would find no control-register records.
    struct Row {
        DebugCommandHandler handler;
        const char* line;
    } rows[] = {
        {handle_sio_state, "{}"},
        {handle_sio_trace, "{}"},
        {handle_sio_trace, "{\"count\":1}"},
        {handle_sio_trace, "{\"count\":2000000}"},
        {handle_sio_trace_window, "{\"seq\":4,\"before\":2,\"after\":2}"},
        {handle_sio_trace_window, "{\"seq\":400}"},
        {handle_sio_trace_window, "{\"seq\":\"10\",\"before\":-1,\"after\":-1}"},
        {handle_sio_pc_trace, "{}"},
        {handle_sio_pc_window, "{\"byte_seq\":0}"},
        {handle_sio_ctrl_reg_trace, "{\"count\":70000}"},
        {handle_sio_ctrl_reg_window, "{\"byte_seq\":3,\"before\":1,\"after\":1}"},
        {handle_sio_ctrl_reg_window, "{\"byte_seq\":1000}"},
        {handle_sio_irq_dump, "{\"count\":3,\"src\":2}"},
        {handle_sio_irq_window, "{\"byte_seq\":7,\"src\":2}"},
        {handle_sio_arm_audit, "{}"},
        {handle_sio_burst_stats, "{}"},
        {handle_pace_state, "{}"},
        {handle_chain_trace, "{}"},
        {handle_sio_trace_window, "{}"},
        {handle_sio_ctrl_reg_clear, "{}"},
    };
    // The checker itself refuses cut and doubled objects.
    ASSERT_FALSE(reply_json::is_one_value("{\"id\":7,\"entries\":[\n"));
    ASSERT_FALSE(reply_json::is_one_value("{}\n{}"));
    for (const Row& r : rows) {
        const std::string reply = run(r.handler, r.line);
        EXPECT_TRUE(reply_json::is_one_value(reply)) << r.line << "\n" << reply;
    }
    // The pad poll shows in the byte trace as 0x01, then 0x42.
    const std::string trace = run(handle_sio_trace, "{\"count\":5}");
    EXPECT_NE(trace.find("\"tx\":\"0x01\""), std::string::npos);
    EXPECT_NE(trace.find("\"tx\":\"0x42\""), std::string::npos);
}

}  // namespace
