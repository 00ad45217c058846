// Memory cards (blank image bytes, paths, used blocks, new cards), multitap,
// player panels, room size and audio device of the launcher model.
#include "launcher/launcher_cards.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/launcher_callbacks.h"
#include "runtime/devices/memcard.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened yields an empty vector rather than an error, so a missing card
// shows up in the caller as a size or content mismatch.
std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A PlayStation model with the host's real card inspector.
void psx_model(LauncherModel* m, int32_t players = 2,
               VantoLauncherMemcardInspectFn inspect = ae_memcard_inspect) {
    // Value-initialised, so the fields not set below, such as the pad mode ones, are zero.
    VantoLauncherCGameInfo gi{};
    gi.system_name = "PLAYSTATION";
    gi.player_count = players;
    gi.memcard_inspect_fn = inspect;
    // Null settings leave the starting values to the model, so tests that depend on one either
    // read it first or set it themselves.
    launcher_model_init(m, nullptr, &gi, nullptr);
}

// Returns the same static object on every call and does not reset it. A test must run psx_model or
// launcher_model_init before relying on any field, and two references from here always alias.
LauncherModel& fresh_model() {
    static LauncherModel m;
    return m;
}

// ------------------------------------------------------------ blank card ----

TEST(LauncherBlankCard, byte_table) {
    std::vector<uint8_t> img(kLauncherMemcardBytes);
    vantoui_memcard_format_image(img.data());
    // Both ranges include their ends. For example, {8, 9, 1, 15, 0xFF} means bytes 8 and 9 of
    // frames 1 to 15, which for frame 1 are image offsets 136 and 137.
    struct Span {
        uint32_t from, to;  // frame-relative byte range [from, to] of block 0 frames
        uint32_t frame_lo, frame_hi;
        uint8_t value;
    };
    // Byte 127 of a frame is the XOR of the 127 bytes before it. In frames 0 and 63 that is 'M' ^
    // 'C' = 0x4D ^ 0x43 = 0x0E. In frames 1 to 15 the two 0xFF bytes cancel and leave 0xA0, and in
    // frames 16 to 35 the six 0xFF bytes cancel to 0x00.
    const Span spans[] = {
        {0, 0, 0, 0, 'M'},       {1, 1, 0, 0, 'C'},        {2, 126, 0, 0, 0x00},     {127, 127, 0, 0, 0x0E},
        {0, 0, 1, 15, 0xA0},     {1, 7, 1, 15, 0x00},      {8, 9, 1, 15, 0xFF},      {10, 126, 1, 15, 0x00},
        {127, 127, 1, 15, 0xA0}, {0, 3, 16, 35, 0xFF},     {4, 7, 16, 35, 0x00},     {8, 9, 16, 35, 0xFF},
        {10, 126, 16, 35, 0x00}, {127, 127, 16, 35, 0x00}, {0, 127, 36, 62, 0x00},   {0, 0, 63, 63, 'M'},
        {1, 1, 63, 63, 'C'},     {2, 126, 63, 63, 0x00},   {127, 127, 63, 63, 0x0E},
    };
    // One flag per byte of block 0, 64 frames of 128 bytes. It guards the table itself: a gap
    // between spans would otherwise leave bytes unchecked without any failure.
    std::vector<bool> seen(64 * 128, false);
    for (const Span& s : spans)
        for (uint32_t f = s.frame_lo; f <= s.frame_hi; ++f)
            for (uint32_t b = s.from; b <= s.to; ++b) {
                const uint32_t at = f * 128 + b;
                seen[at] = true;
                ASSERT_EQ(img[at], s.value) << "frame " << f << " byte " << b;
            }
    for (uint32_t at = 0; at < 64 * 128; ++at) ASSERT_TRUE(seen[at]) << at;  // the table covers block 0
    // Block 0 ends at 64 * 128 = 8192; from there to the end of the image the blank card is filled
    // with 0xFF.
    for (uint32_t at = 8192; at < kLauncherMemcardBytes; ++at) ASSERT_EQ(img[at], 0xFF) << at;
    // The XOR checksum of each directory frame holds.
    for (uint32_t f : {0u, 1u, 15u, 16u, 35u, 63u}) {
        // Byte 127 stays out of the sum because it holds the result. The frames picked are the
        // first and last of each non-zero directory range in the table, plus the two 'M' 'C'
        // frames.
        uint8_t x = 0;
        for (uint32_t b = 0; b < 127; ++b) x ^= img[f * 128 + b];
        EXPECT_EQ(x, img[f * 128 + 127]) << f;
    }
    // The runtime formats the very same bytes.
    std::vector<uint8_t> runtime(MEMCARD_IMAGE_BYTES);
    // Two separate formatters must agree. The vector comparison also checks length, so the
    // launcher's and the runtime's image size constants have to be equal.
    memcard_format(runtime.data());
    EXPECT_TRUE(runtime == img);
}

TEST(LauncherBlankCard, file_is_read_by_the_host_and_the_runtime) {
    karvo_test::TempDir dir;
    const fs::path card = dir / "new.mcd";
    ASSERT_EQ(vantoui_memcard_format_file(card.c_str()), 0);
    const std::vector<uint8_t> bytes = read_all(card);
    // Fatal on mismatch, because the fixed indexes below would run past the end of a short or
    // empty vector.
    ASSERT_EQ(bytes.size(), kLauncherMemcardBytes);
    EXPECT_EQ(bytes[0], 'M');
    // 8064 is 63 * 128, the start of the last frame in block 0, which repeats the header of frame
    // 0.
    EXPECT_EQ(bytes[8064], 'M');
    EXPECT_EQ(bytes[127], 0x0E);
    EXPECT_EQ(bytes[128], 0xA0);
    // Only the card is left: the temporary file was renamed into place.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    VantoLauncherCMemcard answer{};
    ASSERT_EQ(ae_memcard_inspect(card.c_str(), &answer), 1);
    EXPECT_EQ(answer.valid, 1);
    EXPECT_EQ(answer.used_blocks, 0);
    for (uint8_t u : answer.used) EXPECT_EQ(u, 0);

    // The slot table stores a raw pointer into this string, so it has to be a named local that
    // outlives the reads below.
    const std::string path = card.string();
    const MemcardSlotConfig slots[2] = {{path.c_str(), 1}, {nullptr, 0}};
    ASSERT_EQ(memcard_init_slots(nullptr, slots), 1);
    uint8_t frame[MEMCARD_FRAME_BYTES];
    // Frames 0, 1 and 16 each open a differently filled region, 63 is the last frame of block 0,
    // and 64 is the first of block 1, which shows that reads continue correctly across the block
    // boundary.
    for (int f : {0, 1, 16, 63, 64}) {
        ASSERT_EQ(memcard_read_sector(0, f, frame), 0) << f;
        EXPECT_EQ(std::memcmp(frame, bytes.data() + f * 128, 128), 0) << f;
    }
    // The sector reads take no handle, so the slot setup lives inside the runtime. It is
    // initialised again without slots before the card file is rewritten below.
    memcard_init_slots(nullptr, nullptr);

    // Writing again replaces a used card with a blank one.
    std::vector<uint8_t> used = bytes;
    // Offset 128 is the first byte of frame 1, which is 0xA0 on a blank card. One changed byte is
    // enough for the final comparison to notice a card that was not replaced.
    used[128] = 0x51;
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file is closed before the formatter runs.
    std::ofstream(card, std::ios::binary)
        .write(reinterpret_cast<const char*>(used.data()), long(used.size()));
    ASSERT_EQ(vantoui_memcard_format_file(card.c_str()), 0);
    EXPECT_TRUE(read_all(card) == bytes);
}

TEST(LauncherBlankCard, unwritable_path_fails_with_a_log_line) {
    karvo_test::TempDir dir;
    // The parent directory does not exist, so the write has to fail; the later exists check shows
    // that nothing was left at the path.
    const std::string bad = (dir / "missing" / "card.mcd").string();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vantoui_memcard_format_file(bad.c_str()), -1);
    // rfind with position 0 matches only at the start, making this a prefix test. The text after
    // the colon is left open.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[launcher] cannot write " + bad + ": ", 0), 0u);
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_EQ(vantoui_memcard_format_file(nullptr), -1);
    EXPECT_EQ(vantoui_memcard_format_file(""), -1);
}

// ----------------------------------------------------------- card model ----

int32_t g_inspect_result = 1;
// Counts calls to the fake reader. It is a global because the callback is a plain function
// pointer, so a test must zero it before counting.
int32_t g_inspect_calls = 0;
// Stands in for the host reader without touching the disk. It marks blocks 0, 2 and 14, which the
// model packs as 1 + 4 + 0x4000 = 0x4005. The answer is filled in even when the result is 0, so a
// test can show that the model discards the data of a failed read.
int32_t fake_inspect(const char* path, VantoLauncherCMemcard* out) {
    ++g_inspect_calls;
    for (int i = 0; i < 15; ++i) EXPECT_EQ(out->used[i], 0) << "answer starts zeroed";
    // A path containing "raw" plays a card that can be read but is not formatted.
    out->valid = std::strstr(path, "raw") ? 0 : 1;
    out->used[0] = out->used[2] = out->used[14] = 1;
    return g_inspect_result;
}

// Pins the order in which the sources of the block mask are consulted: an inspected mask first,
// then the new flag, then whether a reader exists. Only with none of these do the placeholders
// appear, 37 for the first card and 9 for the second. The 0x7FFF rows prove that a stored mask is
// ignored unless the card was inspected.
TEST(LauncherCards, blocks_used) {
    struct Case {
        const char* what;
        bool inspect_fn;
        uint8_t inspected, fresh;
        uint16_t mask;
        uint16_t want1, want2;
    } cases[] = {
        {"inspected", true, 1, 0, 0x4005, 0x4005, 0x4005},
        {"inspected wins over new", true, 1, 1, 0x0003, 0x0003, 0x0003},
        {"new card", false, 0, 1, 0x7FFF, 0, 0},
        {"host reader gave no answer", true, 0, 0, 0x7FFF, 0, 0},
        {"no reader: placeholders", false, 0, 0, 0x7FFF, 37, 9},
    };
    for (const Case& c : cases) {
        LauncherModel& m = fresh_model();
        psx_model(&m, 2, c.inspect_fn ? fake_inspect : nullptr);
        for (int card = 0; card < 2; ++card) {
            // Written straight into the model after init, so each row fixes the state itself
            // instead of depending on what an inspection would store.
            m.memcard_inspected[card] = c.inspected;
            m.memcard_new[card] = c.fresh;
            m.memcard_blocks_used[card] = c.mask;
        }
        EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 0), c.want1) << c.what;
        EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 1), c.want2) << c.what;
        EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 2), 0) << c.what;
        EXPECT_EQ(launcher_model_memcard_blocks_used(&m, -1), 0) << c.what;
    }
    EXPECT_EQ(launcher_model_memcard_blocks_used(nullptr, 0), 0);
}

TEST(LauncherCards, set_path_inspects_the_card) {
    LauncherModel& m = fresh_model();
    psx_model(&m, 2, fake_inspect);
    // Rows run in order on one model, so later ones also prove clean-up. The first row leaves card
    // 0 with mask 0x4005, and the third, whose read fails, must bring it back to 0. Empty and null
    // paths are both stored as "" and must not call the reader.
    struct Case {
        int32_t card;
        const char* path;
        int32_t result;
        int32_t calls;
        uint8_t inspected, formatted;
        uint16_t mask;
    } cases[] = {
        {0, "/cards/a.mcd", 1, 1, 1, 1, 0x4005},
        {1, "/cards/raw.bin", 1, 1, 1, 0, 0x4005},
        {0, "/cards/b.mcd", 0, 1, 0, 0, 0},
        {1, "", 1, 0, 0, 0, 0},
        {0, nullptr, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Raised before each call so that the check for 0 afterwards proves the setter cleared it,
        // even when the read fails or the path is empty.
        m.memcard_new[c.card] = 1;
        g_inspect_result = c.result;
        g_inspect_calls = 0;
        launcher_model_set_memcard_path(&m, c.card, c.path);
        const char* stored = c.card == 0 ? m.settings.memcard1_path : m.settings.memcard2_path;
        EXPECT_STREQ(stored, c.path ? c.path : "");
        EXPECT_EQ(g_inspect_calls, c.calls) << stored;
        EXPECT_EQ(m.memcard_inspected[c.card], c.inspected) << stored;
        EXPECT_EQ(m.memcard_formatted[c.card], c.formatted) << stored;
        EXPECT_EQ(m.memcard_new[c.card], 0) << stored;
        EXPECT_EQ(launcher_model_memcard_blocks_used(&m, c.card), c.mask) << stored;
    }
    // The result is shared by the tests that use the fake, so the success value is put back after
    // the failing row.
    g_inspect_result = 1;

    // A card index above 1 is ignored.
    const LauncherModel before = m;
    launcher_model_set_memcard_path(&m, 2, "/cards/c.mcd");
    // Comparing the whole struct catches a change to any field, not just to the paths.
    EXPECT_EQ(std::memcmp(&before, &m, sizeof m), 0);
}

TEST(LauncherCards, long_paths_are_refused_not_cut) {
    LauncherModel& m = fresh_model();
    psx_model(&m, 2, fake_inspect);
    launcher_model_set_memcard_path(&m, 0, "/cards/kept.mcd");
    // 511 characters plus the terminator take 512 bytes; 512 characters is therefore the shortest
    // length that must be refused.
    const std::string fits(511, 'a');
    const std::string too_long(512, 'b');
    launcher_model_set_memcard_path(&m, 1, fits.c_str());
    EXPECT_EQ(std::string(m.settings.memcard2_path), fits);
    EXPECT_STREQ(m.memcard_status, "");
    launcher_model_set_memcard_path(&m, 0, too_long.c_str());
    EXPECT_STREQ(m.settings.memcard1_path, "/cards/kept.mcd");
    // Card indexes count from 0 but messages count from 1, so index 0 is reported as memory card
    // 1.
    EXPECT_STREQ(m.memcard_status,
                 "The path for memory card 1 is 512 characters long; at most 511 fit, so it was not used.");
    // Creating a card obeys the same limit as choosing one: it returns 0 and the earlier path
    // stays.
    EXPECT_EQ(launcher_model_new_memcard(&m, 0, too_long.c_str()), 0);
    EXPECT_STREQ(m.settings.memcard1_path, "/cards/kept.mcd");
}

TEST(LauncherCards, new_card) {
    karvo_test::TempDir dir;
    LauncherModel& m = fresh_model();
    psx_model(&m);
    const std::string card = (dir / "fresh.mcd").string();
    ASSERT_EQ(launcher_model_new_memcard(&m, 1, card.c_str()), 1);
    EXPECT_EQ(std::string(m.settings.memcard2_path), card);
    EXPECT_EQ(m.memcard_new[1], 1);
    // This model uses the real inspector, so the flags here come from reading back the file just
    // written.
    EXPECT_EQ(m.memcard_inspected[1], 1);
    EXPECT_EQ(m.memcard_formatted[1], 1);
    EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 1), 0);
    EXPECT_EQ(fs::file_size(card), kLauncherMemcardBytes);
    EXPECT_STREQ(m.memcard_status, "");
    // A path change ends the "new" state.
    launcher_model_set_memcard_path(&m, 1, card.c_str());
    // The path is the same one as before, so it is the call itself that ends the state, not a
    // different value.
    EXPECT_EQ(m.memcard_new[1], 0);

    // Without an inspect callback a new card shows no used blocks.
    psx_model(&m, 2, nullptr);
    // With no reader and no new flag the first card shows its placeholder. Creating a card then
    // has to turn 37 into 0 through the new flag alone.
    EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 0), 37);
    ASSERT_EQ(launcher_model_new_memcard(&m, 0, (dir / "other.mcd").c_str()), 1);
    EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 0), 0);

    // A card that cannot be written leaves the old one and says so.
    const std::string bad = (dir / "nowhere" / "x.mcd").string();
    // A copy, not a pointer into the model, so it still holds the old path if the call overwrites
    // the buffer.
    const std::string old = m.settings.memcard1_path;
    // The card created above left this flag set; clearing it lets the check below show that a
    // failed creation does not raise it.
    m.memcard_new[0] = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_model_new_memcard(&m, 0, bad.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[launcher] cannot write " + bad + ": ", 0), 0u);
    EXPECT_EQ(std::string(m.settings.memcard1_path), old);
    EXPECT_EQ(m.memcard_new[0], 0);
    EXPECT_EQ(std::string(m.memcard_status), "Memory card 1 was not created: cannot write " + bad + ".");
    // Nothing happens for a bad index or an empty path.
    EXPECT_EQ(launcher_model_new_memcard(&m, 2, card.c_str()), 0);
    EXPECT_EQ(launcher_model_new_memcard(&m, 0, ""), 0);
    EXPECT_EQ(launcher_model_new_memcard(&m, 0, nullptr), 0);
    EXPECT_EQ(std::string(m.settings.memcard1_path), old);
}

TEST(LauncherCards, toggle_card) {
    LauncherModel& m = fresh_model();
    psx_model(&m);
    const int32_t before = m.settings.memcard1_enabled;
    launcher_model_toggle_memcard(&m, 0);
    EXPECT_EQ(m.settings.memcard1_enabled, before ? 0 : 1);
    launcher_model_toggle_memcard(&m, 0);
    EXPECT_EQ(m.settings.memcard1_enabled, before);
    launcher_model_toggle_memcard(&m, 1);
    // The value in before was read from card 1, so this also relies on both cards starting with
    // the same enabled state.
    EXPECT_EQ(m.settings.memcard2_enabled, before ? 0 : 1);
    launcher_model_toggle_memcard(&m, 5);  // ignored
    EXPECT_EQ(m.settings.memcard2_enabled, before ? 0 : 1);
}

// ------------------------------------------------- multitap and players ----

TEST(LauncherPlayers, multitap_table) {
    // The last five fields are expected results. Multitap needs a PLAYSTATION system and more than
    // two players, and counts as enabled only if the setting is on too. Without it, four players
    // shrink to two visible ones, while the NINTENDO 64 row keeps its four. The third row shows
    // that analog can be enabled with multitap off, and the two eight-player rows show that when
    // pad modes are not offered, default mode 2 rules analog out and mode 1 allows it.
    struct Case {
        const char* system;
        int32_t players;
        bool pad_modes_offered;
        int32_t default_pad_mode;
        int32_t multitap, analog;
        int32_t available, enabled, analog_available, analog_enabled, visible;
    } cases[] = {
        {"PLAYSTATION", 1, true, 0, 1, 1, 0, 0, 0, 0, 1},  {"PLAYSTATION", 2, true, 0, 1, 1, 0, 0, 0, 0, 2},
        {"PLAYSTATION", 4, true, 0, 0, 1, 1, 0, 1, 1, 2},  {"PLAYSTATION", 4, true, 0, 1, 0, 1, 1, 1, 0, 4},
        {"PLAYSTATION", 8, false, 2, 1, 1, 1, 1, 0, 0, 8}, {"PLAYSTATION", 8, false, 1, 1, 1, 1, 1, 1, 1, 8},
        {"NINTENDO 64", 4, true, 0, 1, 1, 0, 0, 0, 0, 4},
    };
    for (const Case& c : cases) {
        LauncherModel& m = fresh_model();
        VantoLauncherCGameInfo gi{};
        gi.system_name = c.system;
        gi.player_count = c.players;
        gi.pad_modes_offered = c.pad_modes_offered;
        gi.default_pad_mode = c.default_pad_mode;
        VantoLauncherCSettings s{};
        // Set before init, so the rows with unsupported multitap show that a stored 1 is masked by
        // the queries.
        s.multitap = c.multitap;
        s.multitap_analog = c.analog;
        launcher_model_init(&m, &s, &gi, nullptr);
        const std::string what = std::string(c.system) + " x" + std::to_string(c.players);
        EXPECT_EQ(launcher_model_multitap_available(&m), c.available) << what;
        EXPECT_EQ(launcher_model_multitap_enabled(&m), c.enabled) << what;
        EXPECT_EQ(launcher_model_multitap_analog_available(&m), c.analog_available) << what;
        EXPECT_EQ(launcher_model_multitap_analog_enabled(&m), c.analog_enabled) << what;
        EXPECT_EQ(launcher_model_visible_player_count(&m), c.visible) << what;
    }
    // A null model is answered with one visible player, not zero.
    EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);
    EXPECT_EQ(launcher_model_multitap_available(nullptr), 0);
}

TEST(LauncherPlayers, toggles) {
    LauncherModel& m = fresh_model();
    psx_model(&m, 4);
    launcher_model_toggle_multitap(&m);
    EXPECT_EQ(m.settings.multitap, 1);
    EXPECT_EQ(launcher_model_visible_player_count(&m), 4);
    // Player 3 is valid only while four players are visible. Switching multitap off leaves two, so
    // the model must move the selection back to player 1.
    m.config_player = 3;
    launcher_model_toggle_multitap(&m);  // off: players 3 and 4 are out of reach
    EXPECT_EQ(m.settings.multitap, 0);
    EXPECT_EQ(m.config_player, 1);
    // Multitap is off at this point, so the analog setting can be changed independently of it.
    launcher_model_toggle_multitap_analog(&m);
    EXPECT_EQ(m.settings.multitap_analog, 1);
    launcher_model_toggle_multitap_analog(&m);
    EXPECT_EQ(m.settings.multitap_analog, 0);

    psx_model(&m, 2);  // no multitap with two players: toggles do nothing
    launcher_model_toggle_multitap(&m);
    launcher_model_toggle_multitap_analog(&m);
    EXPECT_EQ(m.settings.multitap, 0);
    EXPECT_EQ(m.settings.multitap_analog, 0);
}

TEST(LauncherPlayers, room_size) {
    // The room holds the game's player count but at least two, so one player gives 2 and three
    // give 3. The second argument makes no difference in these cases.
    const struct {
        int32_t players;
        int32_t want;
    } cases[] = {{1, 2}, {2, 2}, {3, 3}, {8, 8}};
    for (const auto& c : cases) {
        LauncherModel& m = fresh_model();
        psx_model(&m, c.players);
        EXPECT_EQ(launcher_model_netplay_room_max_players(&m, 0), c.want) << c.players;
        EXPECT_EQ(launcher_model_netplay_room_max_players(&m, 1), c.want) << c.players;
    }
    EXPECT_EQ(launcher_model_netplay_room_max_players(nullptr, 0), 2);
}

TEST(LauncherAudio, device_table) {
    // Kept as a local because the table borrows its character pointer. At 200 characters it is cut
    // to 127, unlike card paths, which are refused when too long.
    const std::string long_name(200, 'd');
    const struct {
        const char* name;
        std::string stored, label;
    } cases[] = {
        {"", "", "(system default)"},
        {nullptr, "", "(system default)"},
        {"USB Headset", "USB Headset", "USB Headset"},
        {long_name.c_str(), std::string(127, 'd'), std::string(127, 'd')},
    };
    for (const auto& c : cases) {
        LauncherModel& m = fresh_model();
        psx_model(&m);
        // Puts a known name in place first, so the empty and null rows prove that the setter
        // clears it rather than leaving it alone.
        launcher_model_set_audio_device(&m, "before");
        launcher_model_set_audio_device(&m, c.name);
        EXPECT_EQ(std::string(m.settings.audio_device), c.stored);
        // The fallback text exists only in the label; the stored setting stays empty for the
        // system default.
        EXPECT_EQ(std::string(launcher_model_audio_device_label(&m)), c.label);
    }
}

}  // namespace
