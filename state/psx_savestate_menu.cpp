// The save-state menu image: three slot cards around the selection, their
// thumbnails and file times, and the button hints, redrawn only when marked.
#include "state/psx_savestate_menu.h"

#include <cstdio>
#include <ctime>

#include "host/host_keymap.h"
#include "state/overlay_draw.h"
#include "state/savestate.h"

namespace {

constexpr int kSlots = 12;
// Matches the 128 by 96 that read_thumb() asks for, so a thumbnail fills its buffer exactly.
constexpr int kThumbPixels = 128 * 96;

uint32_t s_panel[PSX_SAVESTATE_MENU_W * PSX_SAVESTATE_MENU_H];
int s_dirty = 1;
int s_open = 0;
int s_selected = 0;
uint32_t s_thumbs[kSlots][kThumbPixels];
int s_have_thumb[kSlots];
// Counts the change notes and is not reset here, so a caller can compare two readings to see
// whether slots changed between them.
uint32_t s_marks = 0;
PsxSavestateMenuSource s_source = {};

// The source is checked member by member, so one that supplies only thumbnails still gets its
// times from the slot files.
int read_thumb(int slot, uint32_t* px) {
    if (s_source.read_thumb) return s_source.read_thumb(slot, px, 128, 96);
    return savestate_read_thumb(slot, px, 128, 96);
}

int slot_mtime(int slot, int64_t* t) {
    if (s_source.slot_mtime) return s_source.slot_mtime(slot, t);
    return savestate_slot_mtime(slot, t);
}

void redraw() {
    using namespace overlay_draw;
    const Image im{s_panel, PSX_SAVESTATE_MENU_W, PSX_SAVESTATE_MENU_H};
    constexpr uint32_t kGold = 0xFFFFD24Du, kLabel = 0xFFE2E5EBu, kBand = 0xFF171B25u, kHelp = 0xFFB8BDC8u;
    // Thumbnails of all twelve slots are read again on each redraw, the nine off screen included,
    // so a mere move of the selection costs twelve reads.
    for (int i = 0; i < kSlots; ++i) s_have_thumb[i] = read_thumb(i, s_thumbs[i]) ? 1 : 0;

    fill(im, 0, 0, im.w, im.h, 0xFF0F1118u);
    fill(im, 0, 0, im.w, 47, kBand);
    text(im, 24, 14, "SAVE STATES", kGold, 2);
    char key[48], buf[96];
    host_keymap_label(kHotkeySaveStateMenu, key, sizeof key);
    std::snprintf(buf, sizeof buf, "%s MENU", key[0] ? key : "F7");
    text(im, 432, 18, buf, kHelp);
    // The selection sits on the middle card except at the ends of the list. Slot index 5 gives top
    // 4 and "05-07 / 12"; index 0 is held at top 0, and index 11 gives 10, cut to 9 so that the
    // third card is still slot 12.
    int top = s_selected - 1;
    if (top < 0) top = 0;
    if (top > 9) top = 9;
    std::snprintf(buf, sizeof buf, "%02d-%02d / %02d", top + 1, top + 3, kSlots);
    text(im, 24, 42, buf, 0xFF7F8796u);

    for (int k = 0; k < 3; ++k) {
        // Cards start at y 58, 172 and 286; the last ends at 394, clear of the button band at 410.
        const int slot = top + k, y0 = 58 + 114 * k;
        const bool sel = slot == s_selected;
        fill(im, 28, y0, 584, 108, sel ? 0xFF2B2830u : 0xFF191D27u);
        frame(im, 28, y0, 584, 108, 1, sel ? kGold : 0xFF303746u);
        std::snprintf(buf, sizeof buf, "SLOT %02d", slot + 1);
        text(im, 46, y0 + 18, buf, sel ? kGold : kLabel);
        if (s_have_thumb[slot]) {
            thumb(im, 146, y0 + 3, 136, 102, s_thumbs[slot]);
        } else {
            fill(im, 146, y0 + 3, 136, 102, 0xFF242A35u);
            frame(im, 146, y0 + 3, 136, 102, 1, 0xFF3A4352u);
            text(im, 197, y0 + 46, "NEW", 0xFF707887u);
        }
        int64_t t = 0;
        // The time is looked up apart from the thumbnail, so a card can show a date beside a "NEW"
        // picture.
        if (slot_mtime(slot, &t)) {
            const time_t tt = time_t(t);
            struct tm lt {};
            buf[0] = 0;
            // strftime leaves the buffer unspecified when it gives 0, so a failed conversion is
            // drawn as an empty string.
            if (!localtime_r(&tt, &lt) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &lt) == 0)
                buf[0] = 0;
        } else {
            std::snprintf(buf, sizeof buf, "NEW SLOT");
        }
        text(im, 306, y0 + 42, buf, sel ? 0xFFFFFFFFu : 0xFFB2B8C2u);
        if (sel) text(im, 524, y0 + 82, "SELECT", kGold);
    }

    fill(im, 0, 410, im.w, 70, kBand);
    dpad(im, 34, 426);
    text(im, 56, 428, "SLOT", kLabel);
    // Two mirrored diagonals, x 135 to 145 and 145 to 135 over the same rows, cross at k = 5 to
    // form the button's X.
    for (int k = 0; k <= 10; ++k) {
        block2(im, 135 + k, 427 + k, kCross);
        block2(im, 145 - k, 427 + k, kCross);
    }
    text(im, 156, 428, "LOAD", kLabel);
    frame(im, 233, 427, 13, 13, 1, kSquare);
    frame(im, 234, 428, 11, 11, 1, kSquare);
    text(im, 254, 428, "SAVE", kLabel);
    circle(im, 337, 433, kBand);
    text(im, 352, 428, "BACK", kLabel);
    text(im, 32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kHelp);
    s_dirty = 0;
}

}  // namespace

extern "C" {

// Slot files are read only during a redraw, so a changed file shows up only after a mark like this
// one. With the menu closed the mark waits until the image is next asked for.
void psx_savestate_menu_note_slots_changed(void) {
    ++s_marks;
    s_dirty = 1;
}

uint32_t psx_savestate_menu_slots_changed_marks(void) {
    return s_marks;
}

void psx_savestate_menu_set_state(int open, int slot) {
    // Reduced to 0 or 1 so that a different nonzero value does not count as a change of state.
    open = open ? 1 : 0;
    if (slot < 0) slot = 0;
    if (slot > kSlots - 1) slot = kSlots - 1;
    if (open != s_open || slot != s_selected) s_dirty = 1;
    // The slot the player is looking at is the one a load will read.
    if (open && (!s_open || slot != s_selected)) savestate_prepare_slot(slot);
    // Stored last, because the tests above compare the request with the previous state.
    s_open = open;
    s_selected = slot;
}

int psx_savestate_menu_needs_present(void) {
    return s_open;
}

int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    // Cleared first, so a closed menu leaves a null image of size 0 by 0 with its 0 result.
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    if (!s_open) return 0;
    if (s_dirty) redraw();
    // The caller gets the static panel itself, not a copy; a later redraw changes the pixels under
    // the same pointer.
    if (pixels) *pixels = s_panel;
    if (width) *width = PSX_SAVESTATE_MENU_W;
    if (height) *height = PSX_SAVESTATE_MENU_H;
    return 1;
}

void psx_savestate_menu_set_source(const PsxSavestateMenuSource* source) {
    // The struct is copied, so the caller's need not outlive the call, but the functions it points
    // to must stay callable.
    s_source = source ? *source : PsxSavestateMenuSource{};
    s_dirty = 1;
}

}  // extern "C"
