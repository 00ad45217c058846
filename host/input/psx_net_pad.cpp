// Canonical form of a pad record before it is shared or compared: netplay
// peers and the rollback self-check must agree byte for byte, so small stick
// noise around the centre is snapped away. Called by netplay and host input.
#include "host/input/psx_net_pad.h"

namespace {
uint8_t snap_centre(uint8_t v) { return (v >= 105 && v <= 151) ? 128 : v; }
}  // namespace

extern "C" void psx_netplay_normalize_pad(PsxNetPad* pad) {
    if (!pad) return;
    pad->flag = 1;
    if (pad->type > 3) pad->type = 0;
    switch (pad->type) {
    case 0:
        for (auto& a : pad->axis) a = 0x80;
        break;
    case 1:
    case 2:
        for (auto& a : pad->axis) a = snap_centre(a);
        break;
    default:  // NeGcon: only the twist has a centre; L, I, II are pressures
        pad->axis[0] = snap_centre(pad->axis[0]);
        break;
    }
}
