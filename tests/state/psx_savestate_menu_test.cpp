// The save-state menu image: which cards show for a selection, thumbnails
// and file times from the slots, redraw on change, and pixel goldens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "state/psx_savestate_menu.h"
#include "state/savestate.h"
#include "support/e2e_harness.h"
#include "support/test_paths.h"

namespace {

// Slots 1 and 4 have thumbnails, slots 1, 2 and 4 have files.
int s_thumb_reads = 0;
int64_t s_slot4_time = 1700000000;  // 2023-11-14 22:13 UTC
// The counter goes up before the refusal check, so refused slots count as reads too. A redraw
// therefore adds one read per slot, whether or not the slot has a thumbnail.
int fake_thumb(int slot, uint32_t* px, int w, int h) {
    ++s_thumb_reads;
    if (w != 128 || h != 96 || (slot != 1 && slot != 4)) return 0;
    // Red tells the slots apart: 40 for slot 1, 160 for slot 4. Green stops at 254 and blue at
    // 190, so no channel spills into the next. The last pixel of slot 4 is 0x00A0FEBE, with the
    // alpha byte left at zero.
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x)
            px[y * 128 + x] = uint32_t(slot * 40) << 16 | uint32_t(x * 2) << 8 | uint32_t(y * 2);
    return 1;
}
int fake_mtime(int slot, int64_t* t) {
    *t = 0;
    if (slot == 1) *t = 1600000000;  // 2020-09-13 12:26 UTC
    if (slot == 2) *t = 1650000000;
    if (slot == 4) *t = s_slot4_time;
    return *t != 0;
}
const PsxSavestateMenuSource kSource = {fake_thumb, fake_mtime};

// A borrowed view: the tests read px but don't free it. at() checks no bounds, so ok has to be
// tested first.
struct Image {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    int ok = 0;
    uint32_t at(int x, int y) const { return px[y * w + x]; }
};
Image image() {
    Image im;
    im.ok = psx_savestate_menu_overlay_image(&im.px, &im.w, &im.h);
    return im;
}

class SavestateMenu : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixes the zone, so that file times drawn into the goldens don't depend on the machine;
        // tzset makes the C library read TZ again.
        setenv("TZ", "UTC", 1);
        tzset();
        psx_savestate_menu_set_source(&kSource);
        psx_savestate_menu_set_state(0, 0);
    }
    // The menu calls take no handle, so their state is shared by all tests in the process and has
    // to be put back here.
    void TearDown() override {
        psx_savestate_menu_set_state(0, 0);
        psx_savestate_menu_set_source(nullptr);
    }
};

constexpr uint32_t kGold = 0xFFFFD24Du;

}  // namespace

TEST_F(SavestateMenu, ClosedGivesNothingEvenWhenDirty) {
    psx_savestate_menu_note_slots_changed();
    // Junk start values show that the call really writes null and zeros. The pointer is only
    // compared, not read through.
    const uint32_t* px = reinterpret_cast<const uint32_t*>(1);
    int w = 5, h = 5;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
    EXPECT_EQ(psx_savestate_menu_overlay_image(nullptr, nullptr, nullptr), 0);
}

TEST_F(SavestateMenu, SelectionPicksTheShownCards) {
    // The selected card has the gold border; the cards are at y 58, 172, 286.
    const struct {
        int asked;
        int selected_card;  // 0..2
    } rows[] = {{0, 0}, {1, 1}, {5, 1}, {10, 1}, {11, 2}, {-4, 0}, {40, 2}};
    // Neighbouring rows ask for different slots, so a present is due in each round. Requests of -4
    // and 40 land on the same cards as 0 and 11.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.asked);
        psx_savestate_menu_set_state(1, r.asked);
        EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
        const Image im = image();
        ASSERT_EQ(im.ok, 1);
        ASSERT_EQ(im.w, 640);
        ASSERT_EQ(im.h, 480);
        for (int k = 0; k < 3; ++k) {
            const int y0 = 58 + 114 * k;
            EXPECT_EQ(im.at(28, y0), k == r.selected_card ? kGold : 0xFF303746u) << k;
            EXPECT_EQ(im.at(30, y0 + 2), k == r.selected_card ? 0xFF2B2830u : 0xFF191D27u) << k;
        }
    }
}

TEST_F(SavestateMenu, RedrawsOnlyWhenMarked) {
    psx_savestate_menu_set_state(1, 4);
    image();
    // The counter runs on across tests, so only differences from this baseline mean anything.
    const int reads = s_thumb_reads;
    image();
    psx_savestate_menu_set_state(1, 4);  // no change
    image();
    EXPECT_EQ(s_thumb_reads, reads);
    psx_savestate_menu_note_slots_changed();
    image();
    EXPECT_EQ(s_thumb_reads, reads + 12);  // every redraw reads all twelve again
    psx_savestate_menu_set_state(1, 5);
    image();
    EXPECT_EQ(s_thumb_reads, reads + 24);
}

TEST_F(SavestateMenu, ImageGoldens) {
    const struct {
        const char* name;
        int selected;
    } rows[] = {{"savestate_menu_slot01", 0}, {"savestate_menu_slot05", 4}, {"savestate_menu_slot12", 11}};
    const auto golden = karvo_test::source_dir() / "tests/state/golden";
    const auto work = karvo_test::binary_dir() / "tests/state/golden_out";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        psx_savestate_menu_set_state(1, r.selected);
        const Image im = image();
        ASSERT_EQ(im.ok, 1);
        karvo_e2e::Frame f;
        f.width = uint32_t(im.w);
        f.height = uint32_t(im.h);
        for (int i = 0; i < im.w * im.h; ++i) {
            EXPECT_EQ(im.px[i] >> 24, 0xFFu) << i;  // opaque everywhere
            // Stops at the first bad pixel; otherwise one fault could report 307200 failures.
            if (im.px[i] >> 24 != 0xFFu) break;
            f.rgb.insert(f.rgb.end(), {uint8_t(im.px[i] >> 16), uint8_t(im.px[i] >> 8), uint8_t(im.px[i])});
        }
        EXPECT_EQ(karvo_e2e::check_golden(f, golden, r.name, work), "");
    }
}
