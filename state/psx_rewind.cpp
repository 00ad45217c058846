/* stand-ins until rewind lands: nothing is ever captured or loaded. */
#include "state/psx_rewind.h"
extern "C" void psx_rewind_poll(CPUState*, uint32_t) {}
// No panel: nothing opens, navigates, slides or shows.
extern "C" void psx_rewind_toggle(void) {}
extern "C" void psx_rewind_nav_held(int, int, int, int, uint32_t) {}
extern "C" void psx_rewind_present_tick(uint32_t) {}
extern "C" void psx_rewind_note_frame(void) {}
// The game-mode block is kept so the shortcuts and menus see it.
static int s_rewind_title_blocked = 0;
extern "C" int psx_rewind_set_title_blocked(int blocked) {
    s_rewind_title_blocked = blocked ? 1 : 0;
    return s_rewind_title_blocked;
}
extern "C" int psx_rewind_title_blocked(void) {
    return s_rewind_title_blocked;
}
extern "C" int psx_rewind_needs_present(void) {
    return 0;
}
extern "C" float psx_rewind_slide(void) {
    return 0.0f;
}
extern "C" int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}
