// Memory-card and event-callback commands: card images and protocol records
// come from the serial port driven like guest code, the server's own stores
// are filled through their push functions, and each reply is compared byte
// for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_hooks.h"
#include "debug/debug_memcard.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "reply_json_check.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/sio_fixture.h"
#include "support/test_paths.h"

using namespace sio_test;
using Bytes = std::vector<uint8_t>;

namespace {

// Card traffic is sent byte by byte through the serial port, or records are pushed straight into
// the debug stores, and then a command handler is run and its reply text is checked. Unlike the
// decoder tests, the trailing newlines are kept, because some replies end in one and others in
// two. One fixture owns a temporary card directory and empties the card stores around each test.
// The other builds an event block table in low guest RAM and swaps the snapshot ring, so it must
// put back both the memory and the ring. The small text builders repeat the handlers' exact
// layout, including line breaks inside lists.
std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    return std::string(debug_reply_data(), debug_reply_len());
}

// The id is fixed at 7, the default that run passes, so it does not suit a call with another id.
// Error replies end in a single newline.
std::string error_reply(const char* text) {
    return std::string("{\"id\":7,\"ok\":false,\"error\":\"") + text + "\"}\n";
}

// Counts matches that do not overlap, moving on by the length of the needle. The needle must not
// be empty, or the search would never advance.
size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

class CardCommands : public ::testing::Test {
protected:
    void SetUp() override {
        reset_port();
        // Slot 0 is enabled and slot 1 is not, so initialisation must report one card. With no
        // path given, the image is card1.mcd inside the temporary directory, as the status test
        // confirms.
        MemcardSlotConfig slots[2] = {{nullptr, 1}, {nullptr, 0}};
        ASSERT_EQ(memcard_init_slots(dir_.path().c_str(), slots), 1);
        card_read_summary_reset();
        card_data_writes_reset();
        // The manager records live outside the fixture, so they are emptied here as well as in
        // TearDown; otherwise the totals would depend on which tests ran before.
        run(handle_card_mgr_clear, "{}");
    }
    void TearDown() override {
        run(handle_card_mgr_clear, "{}");
        card_read_summary_reset();
        card_data_writes_reset();
        // Runs while dir_ still exists, since members are destroyed only after TearDown has
        // returned.
        memcard_init_slots(nullptr, nullptr);
        sio_init();  // leave the port idle for whatever runs next
        // Restored after sio_init, so the saved interrupt registers are the last values written.
        i_stat = saved_istat_;
        i_mask = saved_imask_;
    }
    static void read_frame(uint16_t frame) {
        // A card read: 0x81 selects the card, 0x52 is the read command, two filler bytes follow,
        // and then the frame number with its high byte first. Frame 0x0102 would be sent as 01 02.
        // Zeros pad the exchange to its full 140 bytes so that the card can return header, data,
        // checksum and end byte.
        Bytes b{0x81, 0x52, 0x00, 0x00, (uint8_t)(frame >> 8), (uint8_t)frame};
        b.resize(140, 0);
        converse(0, b);
    }
    uint32_t saved_istat_ = i_stat, saved_imask_ = i_mask;
    karvo_test::TempDir dir_;
};

TEST_F(CardCommands, status_shows_both_slots) {
    const std::string path = (dir_.path() / "card1.mcd").string();
    EXPECT_EQ(run(handle_mc_status, "{}"),
              "{\"id\":7,\"ok\":true,\"slot0\":{\"present\":true,\"dirty\":false,\"path\":\"" + path +
                  "\",\"magic\":\"MC\",\"magic_hex\":\"4D43\"},\"slot1\":{\"present\":false,\"dirty\":false,"
                  "\"path\":\"\",\"magic\":\"??\",\"magic_hex\":\"0000\"}}\n");
}

TEST_F(CardCommands, status_escapes_a_printable_quote_in_the_magic) {
    std::vector<uint8_t> image(MEMCARD_IMAGE_BYTES, 0);
    image[0] = '"';
    image[1] = '\\';
    ASSERT_EQ(memcard_import_raw(0, image.data()), 0);
    const std::string r = run(handle_mc_status, "{}");
    // The text form is escaped for JSON, while magic_hex gives the same two bytes, 0x22 and 0x5C,
    // unescaped.
    EXPECT_NE(r.find("\"magic\":\"\\\"\\\\\",\"magic_hex\":\"225C\"}"), std::string::npos) << r;
    EXPECT_TRUE(reply_json::is_one_value(r)) << r;
    image[0] = 0x7F;
    image[1] = 0x1F;
    ASSERT_EQ(memcard_import_raw(0, image.data()), 0);
    EXPECT_NE(run(handle_mc_status, "{}").find("\"magic\":\"??\",\"magic_hex\":\"7F1F\""), std::string::npos);
}

TEST_F(CardCommands, buffer_dump_bounds_and_errors) {
    // The image is 131,072 bytes. An offset equal to that size passes the range check and then
    // fails because nothing can be read, while one more is rejected as a bad offset, so the two
    // errors mark different stages. A zero or negative length is refused, not raised to 1.
    struct Case {
        const char* line;
        std::string want;
    } cases[] = {
        {"{\"len\":4}", "{\"id\":7,\"ok\":true,\"slot\":0,\"offset\":0,\"len\":4,\"hex\":\"4d430000\"}\n"},
        {"{\"offset\":128,\"len\":2}",
         "{\"id\":7,\"ok\":true,\"slot\":0,\"offset\":128,\"len\":2,\"hex\":\"a000\"}\n"},
        {"{\"offset\":131072}", error_reply("slot empty or read failed")},
        {"{\"offset\":131073}", error_reply("bad offset")},
        {"{\"offset\":-1}", error_reply("bad offset")},
        {"{\"slot\":2}", error_reply("bad slot")},
        {"{\"slot\":-1}", error_reply("bad slot")},
        {"{\"len\":0}", error_reply("bad len")},
        {"{\"len\":-3}", error_reply("bad len")},
        {"{\"slot\":1}", error_reply("slot empty or read failed")},
    };
    for (const Case& c : cases) EXPECT_EQ(run(handle_card_buffer_dump, c.line), c.want) << c.line;
    // Near the end the copy stops at the image: 72 of 256 bytes.
    const std::string tail = run(handle_card_buffer_dump, "{\"offset\":131000,\"len\":256}");
    // The len in the reply is the number of bytes copied, 131072 - 131000 = 72, not the 256 asked
    // for.
    EXPECT_EQ(tail.rfind("{\"id\":7,\"ok\":true,\"slot\":0,\"offset\":131000,\"len\":72,\"hex\":\"", 0), 0u);
    // 72 bytes make 144 hex digits, and the 3 stands for the closing quote, the brace and the
    // newline.
    EXPECT_EQ(tail.size(),
              std::string("{\"id\":7,\"ok\":true,\"slot\":0,\"offset\":131000,\"len\":72,\"hex\":\"").size() +
                  144 + 3);
    // Quoted "10" reads as 10, like the bare number.
    EXPECT_EQ(run(handle_card_buffer_dump, "{\"len\":\"2\"}"), run(handle_card_buffer_dump, "{\"len\":2}"));
}

TEST_F(CardCommands, trace_dump_is_an_empty_list) {
    EXPECT_EQ(run(handle_card_trace_dump, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"count\":200,\"filtered\":0,\"entries\":[]}\n\n");
    // A count of 70,000 is lowered to 65,536, and giving just one address bound is enough to set
    // filtered to 1.
    EXPECT_EQ(run(handle_card_trace_dump, "{\"count\":70000,\"addr_hi\":\"0x100\"}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"count\":65536,\"filtered\":1,\"entries\":[]}\n\n");
}

// Each byte is followed by a newline and the comma comes on the next line, so n bytes contain n -
// 1 copies of newline, comma, newline. The save test counts bytes by that separator.
std::string byte_lines(const Bytes& bytes) {
    std::string s;
    char b[16];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) s += ",\n";
        std::snprintf(b, sizeof b, "\"0x%02X\"\n", bytes[i]);
        s += b;
    }
    return s;
}

TEST_F(CardCommands, transactions_list_closed_then_open) {
    // The card acknowledges 0x81 but not 0x99, hence two bytes and one ack. No frame number was
    // sent, so the sector prints as 0xFFFF.
    converse(0, {0x81, 0x99});  // refused command: closed
    const std::string refused =
        "{\"txn_seq\":0,\"slot\":0,\"cmd\":\"0x99\",\"sector\":\"0xFFFF\",\"bytes\":2,\"acks\":1,"
        "\"start_byte_seq\":0,\"end_byte_seq\":1,\"start_func\":\"0x00000000\",\"end_func\":\"0x00000000\","
        "\"end_reason\":\"abort_bad_cmd\",\"terminal_state\":1,\"live\":false,\"tx\":[\n" +
        byte_lines({0x81, 0x99}) + "],\"rx\":[\n" + byte_lines({0xFF, 0xFF}) + "]}\n";
    EXPECT_EQ(run(handle_card_txn_dump, "{}"),
              "{\"id\":7,\"ok\":true,\"total_closed\":1,\"open\":false,\"slot_filter\":-1,\"count\":1,"
              "\"entries\":[\n" +
                  refused + "],\"emitted\":1}\n\n");

    // The final true leaves the card selected, so the transaction stays open until deselect is
    // called at the end.
    converse(0, {0x81, 0x52, 0x00}, true);  // a read still running
    // A count of 0 is raised to 1. That count covers closed transactions only; the open one is
    // added after them, which is why count is 1 and emitted is 2.
    const std::string both = run(handle_card_txn_dump, "{\"count\":0}");
    EXPECT_EQ(
        both.rfind("{\"id\":7,\"ok\":true,\"total_closed\":1,\"open\":true,\"slot_filter\":-1,\"count\":1,"
                   "\"entries\":[\n" +
                       refused + ",\n{\"txn_seq\":",
                   0),
        0u)
        << both;
    EXPECT_NE(both.find("\"end_reason\":\"open\""), std::string::npos);
    EXPECT_NE(both.find("\"live\":true,\"tx\":[\n" + byte_lines({0x81, 0x52, 0x00}) + "],\"rx\":[\n"),
              std::string::npos);
    EXPECT_EQ(both.substr(both.size() - 16), "],\"emitted\":2}\n\n");
    // The slot filter is applied after the count is worked out: count stays 1 although neither
    // transaction belongs to slot 1 and nothing is emitted.
    EXPECT_EQ(
        run(handle_card_txn_dump, "{\"slot\":1}"),
        "{\"id\":7,\"ok\":true,\"total_closed\":1,\"open\":true,\"slot_filter\":1,\"count\":1,\"entries\":[\n"
        "],\"emitted\":0}\n\n");
    deselect();
}

TEST_F(CardCommands, a_save_shows_in_transactions_status_and_image) {
    // Frame 0x40 (image offset 0x2000) written with "SC" and zeros.
    Bytes w{0x81, 0x57, 0x00, 0x00, 0x00, 0x40, 'S', 'C'};
    // Six header bytes and 128 data bytes. The S and C already in the list are the first two data
    // bytes, and the rest of the frame is zero.
    w.resize(6 + 128, 0x00);
    // The checksum is the XOR of both frame number bytes and the data. Zeros change nothing, which
    // leaves 0x40 ^ 0x53 ^ 0x43 = 0x50. The three bytes added next clock out the card's closing
    // answer, for 138 in total.
    w.push_back(0x40 ^ 'S' ^ 'C');
    w.resize(138, 0x00);
    converse(0, w);
    EXPECT_EQ(run(handle_card_buffer_dump, "{\"offset\":8192,\"len\":3}"),
              "{\"id\":7,\"ok\":true,\"slot\":0,\"offset\":8192,\"len\":3,\"hex\":\"534300\"}\n");
    const std::string txn = run(handle_card_txn_dump, "{}");
    EXPECT_NE(
        txn.find("{\"txn_seq\":0,\"slot\":0,\"cmd\":\"0x57\",\"sector\":\"0x0040\",\"bytes\":138,\"acks\":1,"
                 "\"start_byte_seq\":0,\"end_byte_seq\":137,"),
        std::string::npos)
        << txn.substr(0, 400);
    EXPECT_NE(
        txn.find("\"end_reason\":\"success\",\"terminal_state\":18,\"live\":false,\"tx\":[\n\"0x81\"\n,\n"),
        std::string::npos);
    // Each list of 138 bytes has 137 separators. Entries in the outer list are joined by the same
    // text, so the sum holds only because a single transaction is listed.
    EXPECT_EQ(count_of(txn, "\n,\n"), 2u * 137u);  // 138 sent and 138 answered bytes
    EXPECT_TRUE(reply_json::is_one_value(txn));
    // Frame 0 was not touched by the save, so the magic at the start of the image must survive.
    EXPECT_NE(run(handle_mc_status, "{}").find("\"magic\":\"MC\""), std::string::npos);
}

TEST_F(CardCommands, open_transaction_alone_is_listed_live) {
    converse(0, {0x81, 0x52}, true);
    const std::string r = run(handle_card_txn_dump, "{}");
    // With nothing closed, count is 0, yet the open transaction is still emitted.
    EXPECT_EQ(r.rfind("{\"id\":7,\"ok\":true,\"total_closed\":0,\"open\":true,\"slot_filter\":-1,\"count\":0,"
                      "\"entries\":[\n{\"txn_seq\":",
                      0),
              0u)
        << r;
    EXPECT_EQ(count_of(r, "\"live\":true"), 1u);
    EXPECT_EQ(r.substr(r.size() - 16), "],\"emitted\":1}\n\n");
    deselect();
}

TEST_F(CardCommands, read_summary_holds_the_first_32_and_resets) {
    // Forty reads overfill the 32-entry summary. It keeps the earliest ones and drops the last
    // eight, so the list must still begin with seq 0, the read of frame 0 whose data starts with
    // 4D43.
    for (int i = 0; i < 40; i++) read_frame((uint16_t)i);
    const std::string full = run(handle_card_read_summary, "{}");
    EXPECT_EQ(full.rfind("{\"id\":7,\"ok\":true,\"count\":32,\"cap\":32,\"entries\":[{\"seq\":0,", 0), 0u);
    EXPECT_EQ(count_of(full, "{\"seq\":"), 32u);
    EXPECT_NE(full.find("\"slot\":0,\"cmd\":\"0x52\",\"sector\":0,"), std::string::npos);
    EXPECT_NE(full.find("\"data_peek\":\"4D43"), std::string::npos) << full.substr(0, 400);
    EXPECT_EQ(full.substr(full.size() - 3), "]}\n");
    EXPECT_EQ(run(handle_card_read_summary_reset, "{}"), "{\"id\":7,\"ok\":true}\n\n");
    EXPECT_EQ(run(handle_card_read_summary, "{}"),
              "{\"id\":7,\"ok\":true,\"count\":0,\"cap\":32,\"entries\":[]}\n");
    // Recording must resume after a reset that followed a full summary.
    read_frame(3);
    EXPECT_NE(run(handle_card_read_summary, "{}").find("\"count\":1,"), std::string::npos);
}

TEST_F(CardCommands, data_writes_show_the_newest_records) {
    card_data_writes_arm(0x4D, 10, 1, 0);
    // A check records a write when its value matches the armed byte. The 16-bit write below
    // matches 0x43 through its low byte, and the whole value 0x1143 is stored.
    card_data_writes_check(0x200, 0x4D, 1);
    card_data_writes_arm(0x43, 11, 2, 0);
    card_data_writes_check(0x1234, 0x1143, 2);
    // The cycle counter does not advance between the check and this line, so its current value
    // equals the recorded one.
    const std::string second =
        "{\"seq\":1,\"cyc\":" + std::to_string(psx_get_cycle_count()) +
        ",\"addr\":\"0x00001234\",\"value\":\"0x00001143\",\"width\":2,\"mc_state\":11,"
        "\"mc_idx\":2,\"slot\":0,";
    const std::string one = run(handle_card_data_writes, "{\"count\":1}");
    EXPECT_EQ(
        one.rfind("{\"id\":7,\"ok\":true,\"total_seq\":2,\"avail\":2,\"count\":1,\"entries\":[" + second, 0),
        0u)
        << one;
    EXPECT_EQ(one.substr(one.size() - 5), "\"}]}\n");
    EXPECT_EQ(run(handle_card_data_writes_reset, "{}"), "{\"id\":7,\"ok\":true}\n\n");
    EXPECT_EQ(run(handle_card_data_writes, "{}"),
              "{\"id\":7,\"ok\":true,\"total_seq\":0,\"avail\":0,\"count\":0,\"entries\":[]}\n");

    // A count above the ring reads 4,096; the line keeps only whole records.
    for (int i = 0; i < 5000; i++) {
        card_data_writes_arm(0x11, 10, 0, 0);
        card_data_writes_check((uint32_t)i, 0x11, 1);
    }
    const std::string many = run(handle_card_data_writes, "{\"count\":10000}");
    // 5,000 writes leave the newest 4,096, so the first one listed is 5000 - 4096 = 904.
    EXPECT_EQ(many.rfind("{\"id\":7,\"ok\":true,\"total_seq\":5000,\"avail\":4096,\"count\":4096,\"entries\":"
                         "[{\"seq\":904,",
                         0),
              0u);
    // That many records do not fit in the reply, so the list is cut short while count still says
    // 4096. The exact number that fits depends on the record length, hence the loose lower bound
    // below and the check that the end is still well formed.
    EXPECT_LT(many.size(), 65536u);
    EXPECT_GT(count_of(many, "{\"seq\":"), 100u);
    EXPECT_EQ(many.substr(many.size() - 4), "}]}\n");
}

TEST_F(CardCommands, handoff_lists_the_newest_events) {
    EXPECT_EQ(run(handle_card_handoff, "{}"),
              "{\"id\":7,\"ok\":true,\"armed\":0,\"total\":0,\"count\":0,\"entries\":[\n]}\n\n");
    converse(0, {0x81, 0x53});
    // The arguments are the mask before and after the write. The event reports the earlier one,
    // 0x080, in its imask field.
    sio_card_handoff_on_imask(0x80, 0x00);
    const std::string head = "{\"id\":7,\"ok\":true,\"armed\":1,\"total\":4,";
    // Here a count of 0 or less gives an empty list, unlike the transaction dump, which raises 0
    // to 1.
    EXPECT_EQ(run(handle_card_handoff, "{\"count\":0}"), head + "\"count\":0,\"entries\":[\n]}\n\n");
    EXPECT_EQ(run(handle_card_handoff, "{\"count\":-2}"), head + "\"count\":0,\"entries\":[\n]}\n\n");
    // The newest event: bit 7 of I_MASK cleared while the log was armed.
    EXPECT_EQ(run(handle_card_handoff, "{\"count\":1}"),
              head +
                  "\"count\":1,\"entries\":[\n{\"kind\":\"b7_clear\",\"byte\":\"0x00\",\"imask\":\"0x080\","
                  "\"pc\":\"0x00000000\",\"func\":\"0x00000000\",\"ctrl\":\"0x0000\",\"stat\":\"0x0005\","
                  "\"card_state\":0,\"cyc\":" +
                  std::to_string(psx_get_cycle_count()) + "}\n]}\n\n");
    // All four, oldest first: the card /ACK of 0x81, the byte 0x53, its /ACK, the clear.
    const std::string all = run(handle_card_handoff, "{\"count\":300}");
    EXPECT_EQ(all.rfind(head + "\"count\":4,\"entries\":[\n{\"kind\":\"card_ack\",", 0), 0u) << all;
    EXPECT_EQ(count_of(all, "\n,\n"), 3u);
    EXPECT_NE(all.find("{\"kind\":\"tx\",\"byte\":\"0x53\","), std::string::npos);
}

CardMgrTraceEntry mgr_record(uint32_t func) {
    CardMgrTraceEntry e{};
    e.func = func;
    e.frame = 9;
    e.src = 1;
    e.rep = 2;
    // Only the first and last saved words are non-zero, so a list of names that is shifted or
    // reversed against the values shows up in the comparison.
    e.state[0] = 0xAAu;   // s9f20
    e.state[23] = 0xBBu;  // s756c
    return e;
}

// Rebuilds the record that mgr_record produces. Its src, rep, frame and two state values are
// repeated here as constants, so the two functions must be changed together.
std::string mgr_json(unsigned seq, uint32_t func) {
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "{\"seq\":%u,\"src\":1,\"rep\":2,\"frame\":9,\"func\":\"0x%08X\",\"pc\":\"0x00000000\","
                  "\"ra\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\",\"a2\":\"0x00000000\","
                  "\"a3\":\"0x00000000\",\"v0\":\"0x00000000\",\"t0\":\"0x00000000\",\"t1\":\"0x00000000\"",
                  seq, func);
    std::string s = buf;
    const char* names[] = {"s9f20", "s9f24", "s9f28", "s9f2c", "s9f30", "s9f34", "s7258", "s725c",
                           "s7264", "s74bc", "s7500", "s7504", "s7508", "s750c", "s7510", "s7514",
                           "s7518", "s751c", "s7520", "s7528", "s752c", "s7558", "s7568", "s756c"};
    for (int i = 0; i < 24; ++i) {
        std::snprintf(buf, sizeof buf, ",\"%s\":\"0x%08X\"", names[i], i == 0 ? 0xAAu : i == 23 ? 0xBBu : 0u);
        s += buf;
    }
    return s + "}";
}

TEST_F(CardCommands, card_manager_trace_pages) {
    EXPECT_EQ(run(handle_card_mgr_trace, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}\n");
    for (uint32_t i = 0; i < 3; ++i) {
        const CardMgrTraceEntry e = mgr_record(0x80010000u + i);
        debug_card_mgr_push(&e);
    }
    const std::string head = "{\"id\":7,\"ok\":true,\"total\":3,\"oldest\":0,\"entries\":[";
    // count picks the newest records but lists them oldest first, so 2 of 3 gives 1 and then 2;
    // newest only reverses that order. before is exclusive: 2 gives records 0 and 1, and 0 gives
    // none. A value of 99 is past the end and acts as 3, and a count of -4 is raised to 1, leaving
    // record 2.
    struct Case {
        const char* line;
        std::string want;
    } cases[] = {
        {"{\"count\":2}", head + mgr_json(1, 0x80010001) + "," + mgr_json(2, 0x80010002) + "]}\n"},
        {"{\"count\":2,\"newest\":1}",
         head + mgr_json(2, 0x80010002) + "," + mgr_json(1, 0x80010001) + "]}\n"},
        {"{\"before\":2}", head + mgr_json(0, 0x80010000) + "," + mgr_json(1, 0x80010001) + "]}\n"},
        {"{\"before\":0}", head + "]}\n"},
        {"{\"before\":99,\"count\":-4}", head + mgr_json(2, 0x80010002) + "]}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(handle_card_mgr_trace, c.line), c.want) << c.line;
    EXPECT_EQ(run(handle_card_mgr_clear, "{}"), "{\"id\":7,\"ok\":true}\n");
    EXPECT_EQ(run(handle_card_mgr_trace, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}\n");
}

// Event control block table in guest RAM, read back by evcb_snapshot.
struct EventBlocks : ::testing::Test {
    CPUState cpu{};
    CPUState* saved_cpu = debug_cpu_ptr;
    uint64_t saved_frames = s_frame_count;
    // Copies the first 32 KiB of guest RAM. It covers each address these tests write: the table
    // pointer at 0x120, the table at 0x1000, and the counter and flags below 0x7600. A test that
    // writes higher has to restore that memory itself.
    std::vector<uint8_t> saved_low = std::vector<uint8_t>(g_psx_ram, g_psx_ram + 0x8000);
    // Copies the ring's descriptor, including its slots pointer, but not the slots themselves.
    DebugRing saved_ring = *debug_ring(DEBUG_RING_EVCB);

    void SetUp() override {
        debug_cpu_ptr = &cpu;
        s_frame_count = 77;
        // Registers 2, 4 and 5 are v0, a0 and a1, which the snapshot prints under those names.
        cpu.gpr[2] = 0x11u;
        cpu.gpr[4] = 0x22u;
        cpu.gpr[5] = 0x33u;
        debug_evcb_counters_reset();
    }
    void TearDown() override {
        DebugRing* r = debug_ring(DEBUG_RING_EVCB);
        // Frees the slots only if the test caused a new allocation. When the pointer is unchanged,
        // the block still belongs to the ring being put back.
        if (r->slots != saved_ring.slots) std::free(r->slots);
        *r = saved_ring;
        debug_evcb_counters_reset();
        std::memcpy(g_psx_ram, saved_low.data(), saved_low.size());
        debug_cpu_ptr = saved_cpu;
        s_frame_count = saved_frames;
    }
    static void put_word(uint32_t offset, uint32_t v) { std::memcpy(g_psx_ram + offset, &v, 4); }
    // Writes 32 blocks whatever size is stored at 0x124, so the reader's own limit decides how
    // many are listed. The mask turns 0x80001000 into RAM offset 0x1000. Each word encodes its
    // place: block 3, word 2 holds 0xF0000302.
    static void fill_table(uint32_t base, uint32_t size) {
        put_word(0x120, base);
        put_word(0x124, size);
        for (uint32_t i = 0; i < 32; ++i)
            for (uint32_t w = 0; w < 7; ++w)
                put_word((base & 0x1FFFFF) + i * 28 + w * 4, 0xF0000000u | i << 8 | w);
    }
};

// Only the first five of the seven words in a block appear in the reply, and their low digits run
// from 0 to 4.
std::string entry_line(unsigned i) {
    const uint32_t w = 0xF0000000u | i << 8;
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\","
                  "\"mode\":\"0x%08X\",\"fhandler\":\"0x%08X\"}\n",
                  i, w, w | 1, w | 2, w | 3, w | 4);
    return buf;
}

// Both sequence fields hold the largest 64-bit value, which marks a snapshot that has not been
// stored in the ring. The counter, flags, registers and frame are constants, so a test must first
// write 1234, 5 and 0xABCD to RAM; SetUp supplies the rest.
std::string snapshot_head(uint32_t base, uint32_t size, unsigned entries) {
    char buf[512];
    std::snprintf(
        buf, sizeof buf,
        "{\"seq\":18446744073709551615,\"fn_entry_seq\":18446744073709551615,\"tag\":\"entry\","
        "\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,\"entry_count\":%u,\"a0\":\"0x00000022\","
        "\"a1\":\"0x00000033\",\"v0\":\"0x00000011\",\"counter_7514\":1234,\"flag_755A\":\"0x00000005\","
        "\"flag_75C0\":\"0x0000ABCD\",\"frame\":77,\"entries\":[\n",
        base, size, entries);
    return buf;
}

TEST_F(EventBlocks, snapshot_reads_the_table_from_ram) {
    put_word(0x7514, 1234);
    g_psx_ram[0x755A] = 5;
    put_word(0x75C0, 0xABCD);
    fill_table(0x80001000u, 28);
    EXPECT_EQ(run(handle_evcb_snapshot, "{}"), "{\"id\":7,\"ok\":true,\"snapshot\":\n" +
                                                   snapshot_head(0x80001000u, 28, 1) + entry_line(0) +
                                                   "]}\n}\n\n");

    // 1000 / 28 would be 35 blocks, but a snapshot holds at most 32.
    fill_table(0x80001000u, 1000);
    std::string all;
    for (unsigned i = 0; i < 32; ++i) all += (i ? ",\n" : "") + entry_line(i);
    EXPECT_EQ(run(handle_evcb_snapshot, "{}"), "{\"id\":7,\"ok\":true,\"snapshot\":\n" +
                                                   snapshot_head(0x80001000u, 1000, 32) + all + "]}\n}\n\n");

    // The entry count is limited by the stated size and by the RAM left after the base. At
    // 0x801FFFC8 there are 56 bytes to the end of the 2 MiB, so two blocks are listed although 112
    // bytes would hold four. At 0x801FFFF0 only 16 bytes remain, fewer than one block.
    struct Case {
        uint32_t base, size;
        unsigned entries;
    } cases[] = {
        {0x80001000u, 27, 0},                                 // smaller than one block
        {0x80001000u, 56, 2},          {0x801FFFF0u, 56, 0},  // would run past the end of RAM
        {0x801FFFC8u, 112, 2},                                // the last two whole blocks fit
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0},                        // garbage address and size
    };
    for (const Case& c : cases) {
        // Just the address and size change and the table is not rewritten, so the loop checks the
        // heading and the number of entries, not their contents.
        put_word(0x120, c.base);
        put_word(0x124, c.size);
        const std::string r = run(handle_evcb_snapshot, "{}");
        EXPECT_EQ(
            r.rfind("{\"id\":7,\"ok\":true,\"snapshot\":\n" + snapshot_head(c.base, c.size, c.entries), 0),
            0u)
            << std::hex << c.base << " " << c.size << "\n"
            << r.substr(0, 500);
        EXPECT_EQ(count_of(r, "{\"i\":"), c.entries);
    }

    debug_cpu_ptr = nullptr;
    EXPECT_EQ(run(handle_evcb_snapshot, "{}"), error_reply("no cpu ptr"));
}

TEST_F(EventBlocks, walk_ring_reads_as_empty_until_filled) {
    // The descriptor is overwritten on the next line; the copy saved by the fixture is what brings
    // the real ring back.
    DebugRing* r = debug_ring(DEBUG_RING_EVCB);
    *r = DebugRing{};
    EXPECT_EQ(run(handle_evcb_walk_dump, "{}"), error_reply("evcb ring not allocated"));
    const std::string zeros =
        "{\"id\":7,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
        "\"pending_active\":0,\"ring_cap\":4096,\"max_entries\":32}\n\n";
    // The statistics answer even when the ring is not set up, and they report the fixed capacity
    // of 4096 instead of failing as the dump does.
    EXPECT_EQ(run(handle_evcb_walk_stats, "{}"), zeros);

    // Set up as init leaves it: no slots until the first append.
    r->capacity = DEBUG_EVCB_RING_SLOTS;
    r->set_up = 1;
    EXPECT_EQ(
        run(handle_evcb_walk_dump, "{\"count\":0}"),
        "{\"id\":7,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,\"snapshots\":[\n"
        "]}\n\n");
    EXPECT_EQ(r->slots, nullptr) << "reading an empty ring allocates nothing";

    fill_table(0x80001000u, 28);
    put_word(0x7514, 1234);
    g_psx_ram[0x755A] = 5;
    put_word(0x75C0, 0xABCD);
    EvcbSnapshot s;
    ASSERT_EQ(debug_evcb_take_snapshot(&s), 1);
    ASSERT_EQ(debug_evcb_ring_push(&s), 1);
    // The same snapshot is stored again with tag 1, which prints as exit, so the two records
    // differ only in tag and sequence number.
    s.tag = 1;
    ASSERT_EQ(debug_evcb_ring_push(&s), 1);
    std::string second = snapshot_head(0x80001000u, 28, 1);
    // The first match is the seq field, which becomes 1 for the second record. fn_entry_seq holds
    // the same 20 digits and has to stay as it is.
    second.replace(second.find("18446744073709551615"), 20, "1");
    second.replace(second.find("\"entry\""), 7, "\"exit\"");
    EXPECT_EQ(
        run(handle_evcb_walk_dump, "{\"count\":1}"),
        "{\"id\":7,\"ok\":true,\"total\":2,\"entry_count\":1,\"exit_count\":1,\"shown\":1,\"snapshots\":[\n" +
            second + entry_line(0) + "]}\n]}\n\n");
    EXPECT_EQ(count_of(run(handle_evcb_walk_dump, "{}"), "\"tag\":"), 2u);
}

TEST_F(EventBlocks, every_reply_is_one_json_object) {
    karvo_test::TempDir dir;
    reset_port();
    MemcardSlotConfig slots[2] = {{nullptr, 1}, {nullptr, 1}};
    ASSERT_EQ(memcard_init_slots(dir.path().c_str(), slots), 2);
    card_read_summary_reset();
    card_data_writes_reset();
    for (int f = 0; f < 3; ++f) {
        Bytes b{0x81, 0x52, 0x00, 0x00, 0x00, (uint8_t)f};
        b.resize(140, 0);
        // Odd frames go to slot 1, so frames 0 and 2 are read from slot 0 and frame 1 from slot 1.
        converse(f & 1, b);
    }
    // This transaction is left open so that the dumps also have to format a live entry, and its
    // 0x53 command gives the handoff log something to list.
    converse(0, {0x81, 0x53, 0x00}, true);
    sio_card_handoff_on_imask(0x80, 0);
    card_data_writes_arm(0x11, 10, 0, 1);
    card_data_writes_check(0x40, 0x11, 1);
    for (uint32_t i = 0; i < 5; ++i) {
        const CardMgrTraceEntry e = mgr_record(i);
        debug_card_mgr_push(&e);
    }
    DebugRing* ring = debug_ring(DEBUG_RING_EVCB);
    *ring = DebugRing{};
    ring->capacity = DEBUG_EVCB_RING_SLOTS;
    ring->set_up = 1;
    // 84 bytes make three blocks, so the snapshots contain separators between entries as well as
    // the entries themselves.
    fill_table(0x80001000u, 84);
    EvcbSnapshot snap;
    ASSERT_EQ(debug_evcb_take_snapshot(&snap), 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(debug_evcb_ring_push(&snap), 1);
    // The resetting commands come last, so the reading commands above them run against filled
    // stores.
    struct Row {
        DebugCommandHandler handler;
        const char* line;
    } rows[] = {
        {handle_mc_status, "{}"},
        {handle_card_buffer_dump, "{\"slot\":1,\"offset\":5000,\"len\":300}"},
        {handle_card_buffer_dump, "{\"offset\":2000}"},
        {handle_card_buffer_dump, "{\"len\":131072}"},
        {handle_card_trace_dump, "{}"},
        {handle_card_txn_dump, "{}"},
        {handle_card_txn_dump, "{\"slot\":1,\"count\":70000}"},
        {handle_card_read_summary, "{}"},
        {handle_card_data_writes, "{}"},
        {handle_card_handoff, "{\"count\":256}"},
        {handle_card_mgr_trace, "{\"newest\":1}"},
        {handle_card_mgr_trace, "{\"before\":3,\"count\":2}"},
        {handle_evcb_snapshot, "{}"},
        {handle_evcb_walk_dump, "{\"count\":5000}"},
        {handle_evcb_walk_stats, "{}"},
        {handle_card_read_summary_reset, "{}"},
        {handle_card_data_writes_reset, "{}"},
        {handle_card_mgr_clear, "{}"},
    };
    for (const Row& r : rows) {
        const std::string reply = run(r.handler, r.line);
        EXPECT_TRUE(reply_json::is_one_value(reply)) << r.line << "\n" << reply.substr(0, 2000);
    }
    // Reads of both slots are listed with their sectors.
    const std::string txns = run(handle_card_txn_dump, "{\"count\":100}");
    // The transactions are still listed after the resets in the table: those commands clear other
    // stores and leave this log alone.
    EXPECT_NE(txns.find("\"cmd\":\"0x52\",\"sector\":\"0x0002\""), std::string::npos) << txns.substr(0, 600);
    EXPECT_NE(txns.find("\"slot\":1,"), std::string::npos);
    // The open transaction is ended first, and the cards are released before the temporary
    // directory goes out of scope. This fixture's TearDown does not touch the card state, so the
    // test cleans up after itself.
    deselect();
    card_read_summary_reset();
    card_data_writes_reset();
    memcard_init_slots(nullptr, nullptr);
    sio_init();
}

}  // namespace
