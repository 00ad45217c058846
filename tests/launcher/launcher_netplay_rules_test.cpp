// The netplay page's pure rules: peer text cleaning, row labels, the layout
// edges, the port rule and the network settings file's text both ways.
#include "launcher/screens/netplay_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The buffer starts full of 'x', so a missing terminator or a wrong cut shows up as stray x's in
// the returned string. field_size may be one more than field.size(), because std::string keeps a
// NUL after its last character.
std::string clean(const std::string& field, size_t field_size, size_t cap = 256) {
    std::string out(cap, 'x');
    np_peer_clean(field.data(), field_size, out.data(), cap);
    return out.c_str();
}

// Only the offending bytes go and their neighbours stay: removing ESC from "x\x1B[31my" leaves the
// printable "[31m" behind. The private-use cases sit on the edges of the range, so U+F8FF is
// dropped while U+F900, the next code point, is kept. A malformed sequence such as C0 AF
// disappears whole and does not turn into the slash it encodes.
TEST(NetplayPeerText, controls_aliases_and_broken_bytes_are_dropped) {
    struct Case {
        const char* what;
        std::string in;
        const char* want;
    } cases[] = {
        {"plain", "Bob's room", "Bob's room"},
        {"line breaks and tab", "a\nb\r\tc", "abc"},
        {"a fake tag on its own line", "Eve\n[blocked]\n", "Eve[blocked]"},
        {"escape and DEL", "x\x1B[31my\x7F", "x[31my"},
        {"C1 control U+0085", "a\xC2\x85z", "az"},
        {"glyph alias U+E000", "a\xEE\x80\x80z", "az"},
        {"alias end U+F8FF", "a\xEF\xA3\xBFz", "az"},
        {"display code U+F0000", "a\xF3\xB0\x80\x80z", "az"},
        {"U+F900 stays", "\xEF\xA4\x80", "\xEF\xA4\x80"},
        {"accents stay", "Jos\xC3\xA9", "Jos\xC3\xA9"},
        {"emoji stays", "\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
        {"stray continuation", "a\x80z", "az"},
        {"overlong slash", "a\xC0\xAFz", "az"},
        {"surrogate", "a\xED\xA0\x80z", "az"},
        {"cut at the end", "ab\xE2\x82", "ab"},
    };
    // The + 1 makes the terminator part of the field, as in a fixed-size record whose text is
    // shorter than its array.
    for (const Case& c : cases) EXPECT_EQ(clean(c.in, c.in.size() + 1), c.want) << c.what;
}

TEST(NetplayPeerText, a_field_without_terminator_ends_at_its_size_and_output_keeps_whole_characters) {
    const char field[4] = {'a', 'b', 'c', 'd'};  // no terminator
    char out[16];
    // With no NUL in the field, only its size can stop the read after 'd'.
    np_peer_clean(field, sizeof field, out, sizeof out);
    EXPECT_STREQ(out, "abcd");
    // "é" (2 bytes) does not fit after "ab" in 4 bytes: cut before it.
    EXPECT_EQ(clean("ab\xC3\xA9", 5, 4), "ab");
    // A capacity of 1 holds just the terminator, so the result is empty whatever the input.
    EXPECT_EQ(clean("abc", 4, 1), "");
}

TEST(NetplayRow, terminate_forces_every_text_field_to_end) {
    NpLobbyRow row;
    // Filling the whole row leaves no NUL in the text fields, and strlen on them would run on into
    // the next member. Each expected length of size minus one shows that only the last byte was
    // given up for the terminator.
    std::memset(&row, 'A', sizeof row);
    np_lobby_row_terminate(&row);
    EXPECT_EQ(std::strlen(row.id), sizeof row.id - 1);
    EXPECT_EQ(std::strlen(row.name), sizeof row.name - 1);
    EXPECT_EQ(std::strlen(row.country), sizeof row.country - 1);
}

TEST(NetplayRow, lobby_labels) {
    struct Case {
        const char* name;
        int32_t kind, locked;
        const char* want;
    } cases[] = {
        {"Ann", 0, 0, "Ann"},
        {"Ann", 1, 0, "Ann  [RIV-Izuz]"},
        {"Ann", 0, 1, "Ann  [locked]"},
        {"Ann", 1, 1, "Ann  [RIV-Izuz] [locked]"},
        {"", 0, 1, "Unnamed lobby  [locked]"},
        {"\n\x01", 0, 0, "Unnamed lobby"},
        {"A\nB", 2, 0, "AB"},
    };
    // The name is cleaned before it is tested for being empty, so "\n\x01" gets the "Unnamed
    // lobby" fallback just as "" does. Only kind 1 brings the [RIV-Izuz] tag; kind 2 adds nothing.
    // Two spaces separate the name from the first tag and one space separates the tags.
    for (const Case& c : cases) {
        NpLobbyRow row{};
        std::snprintf(row.name, sizeof row.name, "%s", c.name);
        row.kind = c.kind;
        row.locked = c.locked;
        char out[96];
        np_lobby_label(row, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.name << " " << c.kind << c.locked;
    }
}

// The tags take 21 bytes and the 96-byte buffer holds 95 plus the terminator, so at most 74 bytes
// are left for the name: the 60 'n' and up to seven two-byte characters.
TEST(NetplayRow, a_long_name_gives_way_to_the_tags_at_a_whole_character) {
    NpLobbyRow row{};
    std::string name(60, 'n');
    for (int i = 0; i < 30; ++i) name += "\xC3\xA9";  // 120 bytes in all
    std::snprintf(row.name, sizeof row.name, "%s", name.c_str());
    row.kind = 1;
    row.locked = 1;
    char out[96];
    np_lobby_label(row, out, sizeof out);
    const std::string got = out;
    const std::string tags = "  [RIV-Izuz] [locked]";
    ASSERT_GE(got.size(), tags.size());
    EXPECT_EQ(got.substr(got.size() - tags.size()), tags);
    EXPECT_LE(got.size(), 95u);
    const std::string kept = got.substr(0, got.size() - tags.size());
    // 60 is even and each accented character adds two bytes, so an odd length would mean one was
    // cut in half.
    EXPECT_EQ(kept.size() % 2, 0u);  // 60 'n' + whole 2-byte characters
    // The kept part must also end in a complete accented character, which proves the cut fell
    // among them and not inside the run of 'n'.
    EXPECT_EQ(kept.rfind("\xC3\xA9"), kept.size() - 2);
}

TEST(NetplayRow, count_spectator_and_latency_labels) {
    char out[32];
    np_count_label(3, 4, out, sizeof out);
    EXPECT_STREQ(out, "3/4");

    struct Spect {
        int32_t allowed, most, have;
        const char* want;
        bool dim;
    } spects[] = {{1, 2, 1, "1/2", false}, {1, 0, 0, "No", true}, {0, 4, 1, "No", true}};
    // The return value says whether the label is drawn dim. A count needs both the permission and
    // a non-zero maximum: {1, 0, 0} fails on the maximum and {0, 4, 1} on the permission, even
    // though one spectator is present.
    for (const Spect& c : spects) {
        NpLobbyRow row{};
        row.spectators_allowed = c.allowed;
        row.max_spectators = c.most;
        row.spectators = c.have;
        EXPECT_EQ(np_spectators_label(row, out, sizeof out), c.dim);
        EXPECT_STREQ(out, c.want);
    }

    struct Lat {
        int32_t ms, estimated;
        const char* want;
        bool dim;
    } lats[] = {{-1, 0, "\xE2\x80\x94", true}, {-5, 1, "\xE2\x80\x94", true}, {40, 1, "~40 ms", true},
                {0, 0, "0 ms", false},       {120, 0, "120 ms", false}};
    // A negative latency means unknown and wins over the estimated flag, so {-5, 1} gives the dash
    // and not "~-5 ms". Zero is a real measurement and is not dimmed.
    for (const Lat& c : lats) {
        NpLobbyRow row{};
        row.latency_ms = c.ms;
        row.latency_estimated = c.estimated;
        EXPECT_EQ(np_latency_label(row, out, sizeof out), c.dim) << c.ms;
        EXPECT_STREQ(out, c.want) << c.ms;
    }
}

TEST(NetplayLayout, widths_and_heights_at_their_edges) {
    EXPECT_FALSE(np_online_panel_shown(true, 879.0f));
    EXPECT_TRUE(np_online_panel_shown(true, 880.0f));
    EXPECT_FALSE(np_online_panel_shown(false, 2000.0f));
    // With the panel shown, 320 of the 880 units go to the panel side; without it the list keeps
    // the full width.
    EXPECT_FLOAT_EQ(np_lobby_list_width(880.0f, true), 560.0f);
    EXPECT_FLOAT_EQ(np_lobby_list_width(879.0f, false), 879.0f);

    // The widths at 900 and 630 agree with (width - 30) / 2. Just above 900 the card drops to 420
    // where that formula would give 435.5, so 900 itself still belongs to the narrow rule.
    EXPECT_FLOAT_EQ(np_mode_card_width(900.0f), 435.0f);
    EXPECT_FLOAT_EQ(np_mode_card_width(901.0f), 420.0f);
    EXPECT_FLOAT_EQ(np_mode_card_width(630.0f), 300.0f);

    struct H {
        float avail;
        bool chat;
        float spacing, want;
    } hs[] = {{430.0f, true, 4.0f, 0.0f},   {431.0f, true, 4.0f, 189.0f}, {600.0f, true, 8.0f, 352.0f},
              {600.0f, false, 4.0f, 0.0f}, {600.0f, true, 0.0f, 358.0f}};
    // The height jumps from 0 at 430 to 189 at 431, and without the chat it is 0 even at 600.
    for (const H& h : hs) EXPECT_FLOAT_EQ(np_lobby_list_height(h.avail, h.chat, h.spacing), h.want) << h.avail;
}

TEST(NetplayPort, only_digits_naming_1_to_65535) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"0", false},     {"65536", false}, {"77a7", false}, {"65535", true}, {"1", true},
                 {"7777", true},   {"", false},      {nullptr, false}, {" 7777", false}, {"-1", false},
                 {"007777", true}, {"99999999999999999999", false}};
    // Leading zeros are accepted, so the text's length is not the limit. A leading space or minus
    // sign is refused although strtol would take it, and the twenty nines exceed 64 bits, so a
    // number that overflows must be refused and not wrap into range.
    for (const Case& c : cases) EXPECT_EQ(np_port_text_valid(c.text), c.ok) << (c.text ? c.text : "null");
}

TEST(NetplaySettingsFile, reading_takes_known_keys_and_skips_the_rest) {
    // After 320 bytes the line continues with text that looks like a setting of its own. A reader
    // that took the line in pieces could pick up preferred_port=1 from the tail, so both the URL
    // and the port must stay empty.
    const std::string long_line = "lobby_url=" + std::string(310, 'u') + "preferred_port=1\n";
    struct Case {
        const char* what;
        std::string text;
        const char *url, *ip, *port;
    } cases[] = {
        {"all three", "lobby_url=wss://a\npreferred_ip=10.0.0.2\npreferred_port=7780\n", "wss://a", "10.0.0.2",
         "7780"},
        {"CRLF", "lobby_url=wss://b\r\npreferred_port=1\r\n", "wss://b", "", "1"},
        {"value cut at CR", "preferred_ip=1.2.3.4\rjunk\n", "", "1.2.3.4", ""},
        {"unknown, bare and empty", "colour=red\nlobby_url\npreferred_ip=\n", "", "", ""},
        {"split at the first =", "lobby_url=wss://h/?a=b\n", "wss://h/?a=b", "", ""},
        {"no final newline", "preferred_port=9000", "", "", "9000"},
        {"an overlong line is no setting at all", long_line, "", "", ""},
        {"a later line wins", "preferred_port=1\npreferred_port=2\n", "", "", "2"},
    };
    // Keys that are absent, bare or given no value all leave an empty string, so a caller cannot
    // tell these cases apart.
    for (const Case& c : cases) {
        const NpNetworkSettings s = np_network_settings_parse(c.text);
        EXPECT_EQ(s.lobby_url, c.url) << c.what;
        EXPECT_EQ(s.preferred_ip, c.ip) << c.what;
        EXPECT_EQ(s.preferred_port, c.port) << c.what;
    }
}

TEST(NetplaySettingsFile, writing_drops_line_breaks_so_a_value_cannot_add_a_setting) {
    EXPECT_EQ(np_network_settings_format("wss://a", "10.0.0.2", "7777"),
              "lobby_url=wss://a\npreferred_ip=10.0.0.2\npreferred_port=7777\n");
    // The line break is removed, not replaced, so the text after it is glued to the URL. A null
    // value is written as an empty one and its key still appears.
    const std::string text = np_network_settings_format("wss://x\npreferred_ip=6.6.6.6", "1.1.1.1\r", nullptr);
    EXPECT_EQ(text, "lobby_url=wss://xpreferred_ip=6.6.6.6\npreferred_ip=1.1.1.1\npreferred_port=\n");
    // Reading the text back shows the glued part staying inside the URL, since a line is split
    // only at its first '='.
    const NpNetworkSettings back = np_network_settings_parse(text);
    EXPECT_EQ(back.preferred_ip, "1.1.1.1");
    EXPECT_EQ(back.lobby_url, "wss://xpreferred_ip=6.6.6.6");
}

}  // namespace
