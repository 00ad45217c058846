// Netplay texts and agreement helpers: the failure and exit texts, the BIOS
// verdicts and CRC texts, the hub's transport choice and seat codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "netplay/netplay_bios_settle.h"
#include "netplay/netplay_exit_reason.h"
#include "netplay/netplay_ice_hub.h"

namespace {

// kind, err and sys matter in the rows with code -3, where kind picks the sentence, so calls about
// other codes pass fillers for them.
std::string failure(int code, int built, const char* bind, const char* peer, int kind, int err,
                    const char* sys = "") {
    char buf[512];
    // The fill leaves no zero byte in the buffer, so the returned string ends correctly only if
    // the formatter writes its own terminator.
    std::memset(buf, 'x', sizeof buf);
    netplay_start_failure_text(code, built, bind, peer, kind, err, sys, buf, sizeof buf);
    return buf;
}

TEST(NetplayTexts, exit_reasons_have_texts_and_unknown_codes_none) {
    EXPECT_STREQ(netplay_exit_reason_text("netplay_peer_disconnect"),
                 "The match ended: the other player left or stopped responding.");
    EXPECT_STREQ(netplay_exit_reason_text("netplay_admit_stall"),
                 "The match ended: the players' games stopped running in step.");
    // A failed start is not an exit reason for this lookup, which answers null for it as for a
    // null code. Its wording comes from netplay_start_failure_text.
    EXPECT_EQ(netplay_exit_reason_text("netplay_start_failed"), nullptr);
    EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);
}

TEST(NetplayTexts, start_failure_texts) {
    struct Case {
        int code, built;
        const char *bind, *peer;
        // Within code -3, kind 1 is the UDP port, 2 the listen address, 3 the socket and 4 the
        // peer's address; 9 falls to the general sentence. For kind 1, err also picks the advice:
        // 98, 99 and 10013 each add their own, 5 adds none.
        int kind, err;
        // The system's own words follow the number only if they are printable: "Input/output
        // error" is quoted, while "bad\ttab" is dropped as a whole and only the number stays.
        const char* sys;
        const char* want;
    };
    const Case cases[] = {
        {-1, 0, "0.0.0.0:7777", "", -1, 0, "",
         "This build has no netplay: it was built without the netplay library."},
        {-3, 1, ":7777", "", 1, 98, "",
         "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 98). Another program or the "
         "operating "
         "system holds that port. Choose another port and start again."},
        {-3, 1, "10.1.2.3:9000", "", 1, 10013, "",
         "Netplay could not open UDP port 9000 on 10.1.2.3 (system error 10013). The operating system does "
         "not "
         "allow this port. Choose another port and start again."},
        {-3, 1, "10.1.2.3:9000", "", 1, 99, "",
         "Netplay could not listen on 10.1.2.3 (system error 99). That address is not one of this computer's "
         "addresses. Check the listen address and start again."},
        {-3, 1, "nocolon", "", 1, 5, "", "Netplay could not open UDP port  on  (system error 5)."},
        {-3, 1, "h:1", "", 1, 5, "Input/output error",
         "Netplay could not open UDP port 1 on h (system error 5: Input/output error)."},
        {-3, 1, "h:1", "", 1, 5, "bad\ttab", "Netplay could not open UDP port 1 on h (system error 5)."},
        {-3, 1, "h:1", "", 3, 24, "", "Netplay could not open a network socket (system error 24)."},
        {-3, 1, "junk", "", 2, 0, "",
         "Netplay could not start: \"junk\" is not an address and a port to listen on."},
        {-3, 1, "h:1", "1.2.3.4", 4, 0, "",
         "Netplay could not start: the other player's address \"1.2.3.4\" could not be used."},
        {-3, 1, "h:1", "", 9, 0, "", "Netplay could not start its connection on h:1."},
        {-4, 1, "h:1", "", 0, 0, "", "Netplay could not start the online connection."},
        {-7, 1, "h:1", "", 0, 0, "", "Netplay could not start (code -7)."},
        // Peer texts lose their control bytes.
        {-3, 1, "h:1", "evil\x1b[2J\nx", 4, 0, "",
         "Netplay could not start: the other player's address \"evil?[2J?x\" could not be used."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.want);
        EXPECT_EQ(failure(k.code, k.built, k.bind, k.peer, k.kind, k.err, k.sys), k.want);
    }
    // A system text of 81 characters is left out rather than cut short, so the result equals that
    // of an empty text.
    const std::string long_sys(81, 'e');
    EXPECT_EQ(failure(-3, 1, "h:1", "", 1, 5, long_sys.c_str()),
              "Netplay could not open UDP port 1 on h (system error 5).");
    // Null addresses read as empty strings, which leaves nothing between "on " and the full stop.
    EXPECT_EQ(failure(-3, 1, nullptr, nullptr, 9, 0), "Netplay could not start its connection on .");
    // One byte has room for the terminator alone, so the text must be cut to nothing.
    char one[1] = {'x'};
    netplay_start_failure_text(-1, 0, "", "", 0, 0, "", one, 1);
    EXPECT_EQ(one[0], 0);
    // No result is checked here: a null buffer with a non-zero size just has to be survived.
    netplay_start_failure_text(-1, 0, "", "", 0, 0, "", nullptr, 10);
}

TEST(NetplayTexts, boot_mismatch_is_final_after_the_hold) {
    // The mismatch is final once the second time minus the first reaches the hold: 3999 - 1000 =
    // 2999 is too short, 4000 - 1000 = 3000 is enough. A first time of 0 never becomes final, even
    // 999999 later.
    EXPECT_EQ(netplay_boot_mismatch_final(0, 999999, 3000), 0);
    EXPECT_EQ(netplay_boot_mismatch_final(1000, 3999, 3000), 0);
    EXPECT_EQ(netplay_boot_mismatch_final(1000, 4000, 3000), 1);
    // The subtraction is unsigned, so it survives the clock's wrap: the start lies 0x100 = 256
    // before zero and the end is 2744, which makes 3000. In the next check 256 + 100 = 356 is
    // short of the hold.
    EXPECT_EQ(netplay_boot_mismatch_final(0xFFFFFF00u, 3000 - 0x100 + 0, 3000), 1);  // wraps
    EXPECT_EQ(netplay_boot_mismatch_final(0xFFFFFF00u, 100, 3000), 0);
}

// The leading 1 marks the report as received. Rows for a player who sent none build the struct
// directly with a 0 there.
NetplayBiosReport rep(uint32_t openbios, uint32_t retail, uint32_t pref_open, uint32_t crc,
                      uint32_t pref_retail) {
    return NetplayBiosReport{1, openbios, retail, pref_open, crc, pref_retail};
}

TEST(NetplayBios, verdicts) {
    const uint32_t k1001 = 0x37157331u, k5501 = 0x8D8CB7E4u;
    struct Case {
        const char* name;
        NetplayBiosReport p[2];
        int count;
        // Verdict 0 settles on OpenBIOS, 1 on the shared dump whose CRC is returned, 2 refuses.
        // With equal dumps the dump wins unless somebody prefers OpenBIOS and nobody prefers
        // retail; with different dumps OpenBIOS is the way out, but only if all players have it.
        uint32_t verdict, crc;
        // These name the players behind a refusal: 0 and 1 when their dumps differ, 0 and -1 when
        // player 0 alone has no dump to offer. Without a refusal both are -1.
        int32_t first, second;
    };
    const Case cases[] = {
        {"same dump, OpenBIOS preferred", {rep(1, 1, 1, k1001, 0), rep(1, 1, 0, k1001, 0)}, 2, 0, 0, -1, -1},
        {"same dump, one prefers retail",
         {rep(1, 1, 1, k1001, 0), rep(1, 1, 0, k1001, 1)},
         2,
         1,
         k1001,
         -1,
         -1},
        {"same dump, nobody prefers", {rep(1, 1, 0, k1001, 0), rep(1, 1, 0, k1001, 0)}, 2, 1, k1001, -1, -1},
        {"different dumps, one lacks OpenBIOS",
         {rep(1, 1, 0, k1001, 0), rep(0, 1, 0, k5501, 0)},
         2,
         2,
         0,
         0,
         1},
        {"different dumps, all have OpenBIOS",
         {rep(1, 1, 0, k1001, 0), rep(1, 1, 0, k5501, 0)},
         2,
         0,
         0,
         -1,
         -1},
        {"no report while another lacks OpenBIOS",
         {NetplayBiosReport{0, 0, 0, 0, 0, 0}, rep(0, 1, 0, k1001, 0)},
         2,
         2,
         0,
         0,
         -1},
        {"no dump and no OpenBIOS", {rep(0, 0, 0, 0, 0), rep(1, 1, 0, k1001, 0)}, 2, 2, 0, 0, -1},
        {"nobody", {}, 0, 0, 0, -1, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        NetplayBiosSettlement s;
        // Garbage in each field shows up any field the settlement forgets to write, the -1 and 0
        // results included.
        std::memset(&s, 0x7F, sizeof s);
        EXPECT_EQ(netplay_bios_settle(&s, k.p, k.count), &s);
        EXPECT_EQ(s.verdict, k.verdict);
        EXPECT_EQ(s.crc, k.crc);
        EXPECT_EQ(s.first_player, k.first);
        EXPECT_EQ(s.second_player, k.second);
    }
    NetplayBiosSettlement s;
    // A null array counts as nobody present whatever the count says, and gives the same verdict as
    // the empty row.
    netplay_bios_settle(&s, nullptr, 3);
    EXPECT_EQ(s.verdict, 0u);
}

TEST(NetplayBios, refusal_names_both_images_or_the_missing_dump) {
    // The second player lacks OpenBIOS and the dumps differ, so the verdict is 2 with players 0
    // and 1. The refusal text looks up both CRCs through those two numbers.
    const NetplayBiosReport p[2] = {rep(1, 1, 0, 0x37157331u, 0), rep(0, 1, 0, 0x8D8CB7E4u, 0)};
    NetplayBiosSettlement s;
    netplay_bios_settle(&s, p, 2);
    char buf[256];
    netplay_bios_describe_refusal(&s, p, 2, buf, sizeof buf);
    EXPECT_STREQ(
        buf,
        "Players use different BIOS images (SCPH-1001 and SCPH-5501), and not everyone has OpenBIOS. Use "
        "the same BIOS dump.");
    // Player 0 sent no report, so second_player is -1 and there is no pair of images to name. The
    // text then speaks of the missing dump instead.
    const NetplayBiosReport q[2] = {NetplayBiosReport{0, 0, 0, 0, 0, 0}, rep(0, 1, 0, 0x12345678u, 0)};
    netplay_bios_settle(&s, q, 2);
    netplay_bios_describe_refusal(&s, q, 2, buf, sizeof buf);
    EXPECT_STREQ(
        buf,
        "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
    // An agreement has no refusal to describe. The old content must still be overwritten, or a
    // caller would show a stale message.
    const NetplayBiosSettlement agreed{1, 0x37157331u, -1, -1};
    std::strcpy(buf, "old");
    netplay_bios_describe_refusal(&agreed, p, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
}

TEST(NetplayBios, crc_texts) {
    struct Parse {
        const char* text;
        uint32_t want;
    };
    // A CRC is exactly eight hex digits in either case. Blanks may surround it and a line end may
    // follow, but a line end in front is refused. 0 doubles as the failure value, so "00000000"
    // cannot be told from bad text.
    const Parse parses[] = {
        {" 37157331\r\n", 0x37157331u},
        {"\tFF3EEB8C", 0xFF3EEB8Cu},
        {"ff3eeb8c ", 0xFF3EEB8Cu},
        {"3715733", 0},
        {"371573311", 0},
        {"3715733g", 0},
        {"37157331x", 0},
        {"", 0},
        {"00000000", 0},
        {"\n37157331", 0},
    };
    for (const Parse& k : parses) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(netplay_bios_parse_crc(k.text), k.want);
    }
    EXPECT_EQ(netplay_bios_parse_crc(nullptr), 0u);
    char buf[32];
    netplay_bios_format_crc(0xFF3EEB8Cu, buf, sizeof buf);
    EXPECT_STREQ(buf, "ff3eeb8c");
    // 0 means no CRC here as in the parser, so it formats as an empty string and not as eight
    // zeros.
    netplay_bios_format_crc(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    netplay_bios_describe_crc(0xD786F0B9u, buf, sizeof buf);
    EXPECT_STREQ(buf, "SCPH-5552");
    // A CRC without a known model falls back to its eight lower-case digits.
    netplay_bios_describe_crc(0xABCDEF01u, buf, sizeof buf);
    EXPECT_STREQ(buf, "BIOS abcdef01");
    EXPECT_STREQ(netplay_bios_token(0), "openbios");
    EXPECT_STREQ(netplay_bios_token(1), "scph1001");
    // Verdict 2 has no image to load, so its token is empty but not null.
    EXPECT_STREQ(netplay_bios_token(2), "");
}

TEST(NetplayHub, transport_choice) {
    struct Case {
        int t, b, c, d, e, f, g, want;
    };
    // Some rows differ in a single input. From the first row, changing the first input to 2 or
    // clearing the last one turns the answer 2 into -1; with a leading 1 and nothing else set, the
    // last input decides between 1 and 0.
    const Case cases[] = {
        {0, 1, 0, 0, 0, 0, 1, 2},  {2, 1, 0, 0, 0, 0, 1, -1}, {0, 1, 0, 0, 0, 0, 0, -1},
        {1, 0, 1, 0, 0, 0, 1, 0},  {2, 0, 0, 0, 0, 0, 1, 0},  {0, 0, 0, 1, 0, 1, 0, 0},
        {0, 0, 0, 0, 1, 0, 0, -1}, {1, 0, 0, 0, 0, 0, 1, 1},  {1, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 1, 0},
    };
    // The rows have no names, so a failure prints its seven inputs in call order.
    for (const Case& k : cases)
        EXPECT_EQ(psx_transport_decide(k.t, k.b, k.c, k.d, k.e, k.f, k.g), k.want)
            << k.t << k.b << k.c << k.d << k.e << k.f << k.g;
}

TEST(NetplayHub, seat_mapping_codes) {
    struct Case {
        const char* name;
        // With by_table set, a connection's slot is the index of its seat in this table: in {9, 5,
        // 7} the seats {7, 5} land in slots 2 and 1. Without it the slot is seat plus seat_offset.
        std::vector<int32_t> slot_seats;
        int by_table, slot_count, seat_offset;
        std::vector<int32_t> conn_seats;
        int result;
        // 1 is an unusable request (no table, one slot only, no connection), 2 a seat that reaches
        // no free-standing slot, 3 a slot claimed twice, 4 a slot left empty. Slot 0 belongs to
        // the hub, so a seat that lands there gives 2.
        uint32_t error;
        std::vector<int32_t> slots;
    };
    const Case cases[] = {
        {"offset seat 0 takes slot 1", {}, 0, 2, 1, {0}, 0, 0, {1}},
        {"seat 0 without offset", {}, 0, 2, 0, {0}, -1, 2, {}},
        {"two peers without offset", {}, 0, 3, 0, {2, 1}, 0, 0, {2, 1}},
        {"a seat past the slots", {}, 0, 2, 0, {2}, -1, 2, {}},
        {"a negative seat", {}, 0, 3, 1, {0, -1}, -1, 2, {}},
        {"two connections for one seat", {}, 0, 3, 1, {0, 0}, -1, 3, {}},
        {"a slot without connection", {}, 0, 3, 1, {0}, -1, 4, {}},
        {"by table", {9, 5, 7}, 1, 3, 0, {7, 5}, 0, 0, {2, 1}},
        {"by table, unknown seat", {9, 5, 7}, 1, 3, 0, {6}, -1, 2, {}},
        {"by table, slot 0 is the hub's", {9, 5, 7}, 1, 3, 0, {9}, -1, 2, {}},
        {"by table without a table", {}, 1, 3, 0, {1}, -1, 1, {}},
        {"one slot only", {}, 0, 1, 1, {0}, -1, 1, {}},
        {"no connection", {}, 0, 2, 1, {}, -1, 1, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The -9 and 77 are marks no mapping produces, so success has to store real slots and also
        // set the error to 0.
        int32_t out[8] = {-9, -9, -9, -9, -9, -9, -9, -9};
        uint32_t error = 77;
        // data() of an empty vector may be null. The dummy keeps the pointer valid, so the "no
        // connection" row tests the count of 0 alone.
        const int32_t dummy = 0;
        const int r = psx_ice_hub_map_seats(
            k.slot_seats.empty() ? nullptr : k.slot_seats.data(), k.by_table, k.slot_count, k.seat_offset,
            k.conn_seats.empty() ? &dummy : k.conn_seats.data(), uint32_t(k.conn_seats.size()), out, &error);
        EXPECT_EQ(r, k.result);
        EXPECT_EQ(error, k.error);
        // Refused rows list no slots, so what the output holds after a refusal is left open.
        for (size_t i = 0; i < k.slots.size(); ++i) EXPECT_EQ(out[i], k.slots[i]);
    }
    int32_t out[1];
    const int32_t seat = 0;
    // The error pointer is optional, but the output array is required and its absence gives -1.
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 2, 1, &seat, 1, out, nullptr), 0);
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 2, 1, &seat, 1, nullptr, nullptr), -1);
    EXPECT_STREQ(psx_ice_hub_map_error_text(0), "ok");
    EXPECT_STREQ(psx_ice_hub_map_error_text(3), "two connections for one seat");
    EXPECT_STREQ(psx_ice_hub_map_error_text(4), "a session slot has no connection");
    EXPECT_STREQ(psx_ice_hub_map_error_text(5), "unknown");
}

}  // namespace
