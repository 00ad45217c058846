/*
 * Drives the bounded text builder DebugText to its limits and compares the text left behind. A
 * piece that does not fit is dropped whole and marks the text full, and later adds are refused
 * until reopen or rewind clears that; add_keep refuses without marking it. The capacity includes
 * the terminating NUL.
 */
#include "debug/debug_text.h"

#include <gtest/gtest.h>

#include <string>

TEST(DebugText, pieces_go_in_whole_and_a_refused_one_stops_the_rest) {
    DebugText t(12);  // 11 characters and the NUL
    EXPECT_TRUE(t.add("%s", "abcdef"));
    EXPECT_FALSE(t.add("%s", "ghijkl"));  // one too many
    EXPECT_TRUE(t.full());
    EXPECT_FALSE(t.add("x"));  // would fit, but no hole is left behind
    EXPECT_STREQ(t.c_str(), "abcdef");
    t.reopen();
    EXPECT_TRUE(t.lit("]}"));
    EXPECT_STREQ(t.c_str(), "abcdef]}");
}

TEST(DebugText, a_kept_record_leaves_room_for_the_closing) {
    DebugText t(16);
    ASSERT_TRUE(t.add("["));
    EXPECT_TRUE(t.add_keep(3, "%s", "1234567890"));  // 11 used, 5 free
    // ",5" would bring the text to 13 characters, leaving 3 of 16 bytes and so 2 characters beside
    // the NUL, one short of the 3 to be kept.
    EXPECT_FALSE(t.add_keep(3, ",%d", 5));            // would leave 2
    EXPECT_FALSE(t.full());
    EXPECT_TRUE(t.add("]}"));
    EXPECT_STREQ(t.c_str(), "[1234567890]}");
}

TEST(DebugText, a_record_that_failed_is_rewound_whole) {
    DebugText t(32);
    t.add("{\"a\":[");
    const size_t mark = t.mark();
    t.add("{\"x\":1},");
    // Forty zeros cannot fit in 32 bytes, so this call is sure to fail.
    t.add("%0*d", 40, 0);
    ASSERT_TRUE(t.full());
    t.rewind(mark);
    EXPECT_FALSE(t.full());
    t.lit("]}");
    EXPECT_STREQ(t.c_str(), "{\"a\":[]}");
}

TEST(DebugText, hand_formatted_pieces) {
    DebugText t(128);
    t.u(0);
    t.lit(",");
    t.u(18446744073709551615ull);
    t.lit(",");
    t.i(-9223372036854775807ll - 1);
    t.lit(",");
    t.hex(0xAB, 2);
    t.hex(0x12345678, 8);
    const uint8_t b[] = {0x00, 0x7F, 0xFE};
    t.bytes(b, 3);
    EXPECT_STREQ(t.c_str(), "0,18446744073709551615,-9223372036854775808,\"0xAB\"\"0x12345678\"007ffe");
}

TEST(DebugText, words_and_bytes_stop_short_and_stay_closed) {
    const uint32_t w[4] = {1, 2, 3, 4};
    // Two words take 27 characters; a third would make 40 and leave no byte for the NUL.
    DebugText a(40);
    a.words(w, 4);
    EXPECT_STREQ(a.c_str(), "[\"0x00000001\",\"0x00000002\"]");
    DebugText b(8);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    b.bytes(bytes, 8);
    EXPECT_STREQ(b.c_str(), "010203");  // stops while fewer than 3 bytes are free
    DebugText c(64);
    c.limit(6);  // a budget below the allocation
    EXPECT_FALSE(c.add("%s", "123456"));
    DebugText d(64);
    d.limit(6);
    EXPECT_TRUE(d.add("%s", "12345"));
    EXPECT_EQ(std::string(d.c_str()), "12345");
}
