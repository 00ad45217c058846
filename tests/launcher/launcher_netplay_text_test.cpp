// Peer text: fields read up to their last byte, control characters, broken
// UTF-8 and the emoji's private-use code points removed.
#include "launcher/screens/netplay_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Case {
    const char* name;
    std::string in;
    std::string want;
};

// Some literals are split before a 'b' because a hex escape takes in every hex digit that follows:
// "\x80b" would be read as one escape.
const Case kCases[] = {
    {"plain", "Alice", "Alice"},
    {"empty", "", ""},
    {"line breaks and tabs", "a\nb\r\tc", "abc"},
    {"fake moderation line", "x\n[blocked]\nvictim", "x[blocked]victim"},
    {"escape and delete", "\x1b[2Jok\x7f", "[2Jok"},
    {"C1 controls", "a\xC2\x85" "b\xC2\x9F" "c\xC2\xA0", "abc\xC2\xA0"},
    {"sprite alias", "hi\xEE\x80\x80\xEE\x80\x81!", "hi!"},
    {"top of the BMP private area", "\xEF\xA3\xBFz\xEF\xA4\x80", "z\xEF\xA4\x80"},
    {"display code", "\xF3\xB0\x80\x80x\xF4\x8F\xBF\xBF", "x"},
    {"real emoji kept", "\xF0\x9F\x98\x80 hi", "\xF0\x9F\x98\x80 hi"},
    {"stray continuation", "a\x80" "b", "ab"},
    {"overlong slash", "a\xC0\xAF" "b", "ab"},
    {"surrogate", "a\xED\xA0\x80" "b", "ab"},
    {"lead without tail", "a\xE2\x82" "b", "ab"},
    {"above U+10FFFF", "a\xF4\x90\x80\x80" "b", "ab"},
    {"percent signs stay data", "%s%n%d", "%s%n%d"},
};

// Each case runs through both forms, the copy into a buffer and the cleaning in place, and they
// must agree on the text and on its length in bytes.
TEST(NetplayPeerText, CleansEveryKindOfPeerText) {
    for (const Case& c : kCases) {
        char out[128];
        EXPECT_EQ(np_peer_text(c.in.c_str(), out, sizeof out), c.want.size()) << c.name;
        EXPECT_EQ(std::string(out), c.want) << c.name;
        // The zeroed array supplies the terminator, since the copy below brings over only the
        // text.
        char field[128] = {};
        std::memcpy(field, c.in.data(), c.in.size());
        EXPECT_EQ(np_peer_field(field), c.want.size()) << c.name;
        EXPECT_EQ(std::string(field), c.want) << c.name;
    }
}

TEST(NetplayPeerText, AFilledFieldEndsAtItsLastByte) {
    struct Fill {
        const char* name;
        std::string bytes;  // exactly the field, no terminator
        std::string want;
    };
    const Fill fills[] = {
        {"ascii", "ABCDEFGH", "ABCDEFG"},
        // the terminator lands inside a character: its lead bytes go too
        {"cut emoji", std::string("ABCD") + "\xF0\x9F\x98\x80", "ABCD"},
        {"cut two-byte", std::string("ABCDEF") + "\xC3\xA9", "ABCDEF"},
    };
    // All eight bytes are in use, so the terminator has to replace the last one. For "ABCD" plus a
    // four-byte emoji that leaves three emoji bytes, which are no longer a character and go as
    // well, giving length 4.
    for (const Fill& f : fills) {
        char field[8];
        std::memcpy(field, f.bytes.data(), sizeof field);
        EXPECT_EQ(np_peer_field(field), f.want.size()) << f.name;
        EXPECT_EQ(std::string(field), f.want) << f.name;
    }
    EXPECT_EQ(np_peer_field(nullptr, 8), 0u);
    // A one-byte field has room for the terminator alone, so its only character is lost.
    char one[1] = {'x'};
    EXPECT_EQ(np_peer_field(one, 1), 0u);
    EXPECT_EQ(one[0], 0);
}

TEST(NetplayPeerText, ACopyIsCutBeforeACharacterThatDoesNotFit) {
    const std::string text = "ab\xE2\x82\xAC" "cd";  // ab€cd
    const struct {
        size_t cap;
        std::string want;
    } cuts[] = {{1, ""}, {3, "ab"}, {5, "ab"}, {6, "ab\xE2\x82\xAC"}, {7, "ab\xE2\x82\xAC" "c"}, {64, text}};
    // The capacity includes the terminator. The euro sign takes three bytes after "ab", so 5 is
    // one short and gives "ab", while 6 fits it exactly.
    for (const auto& c : cuts) {
        char out[64];
        std::memset(out, 'z', sizeof out);
        EXPECT_EQ(np_peer_text(text.c_str(), out, c.cap), c.want.size()) << c.cap;
        EXPECT_EQ(std::string(out), c.want) << c.cap;
    }
    // The buffer starts with text so that the check on its first byte proves a null input still
    // writes an empty string.
    char out[4] = "xyz";
    EXPECT_EQ(np_peer_text(nullptr, out, sizeof out), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(np_peer_text("abc", nullptr, 4), 0u);
}

}  // namespace
