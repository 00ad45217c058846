/* Automatic recognition of screen-edge culling: a function that compares
 * with both a screen-width and a screen-height immediate culls against the
 * 4:3 screen. The interpreter hands it a window of guest words around an
 * SLTI, SLTIU or BLTZ that is on no site list and caches the answer per pc.
 * Kept apart from the site lists so that interpreter tests can count its
 * calls with a fake of their own. */
#include "runtime/gpu/ws_cull_sites.h"
#include "runtime/gpu/ws_interp_sites.h"

extern "C" int psx_ws_func_has_screen_cull(const uint32_t* words, uint32_t count) {
    if (!words) return 0;
    bool width = false, height = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t w = words[i], op = w >> 26;
        if (op != 0x0A && op != 0x0B) continue;
        const uint32_t imm = w & 0xFFFFu;
        if (psx_ws_is_cull_w_imm(imm))
            width = true;
        else if (ws_is_cull_h_imm(imm))
            height = true;
        if (width && height) return 1;
    }
    return 0;
}
