// SDL analog stick to PlayStation stick bytes: a radial deadzone with the
// remaining travel rescaled, plus an anti-deadzone for games with their own
// large inner deadzone. Called by gamepad mapping and the pad pipeline.
#include <algorithm>
#include <cmath>

#include "host/input/psx_net_pad.h"

extern "C" void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x,
                                       uint8_t* out_y) {
    auto put = [&](uint8_t bx, uint8_t by) {
        if (out_x) *out_x = bx;
        if (out_y) *out_y = by;
    };
    if (deadzone > 32766) return put(0x80, 0x80);
    const double dz = deadzone < 0 ? 0.0 : double(deadzone);
    const double m = std::sqrt(double(x) * x + double(y) * y);
    if (m <= dz) return put(0x80, 0x80);
    const double t = std::clamp((std::min(m, 32767.0) - dz) / (32767.0 - dz), 0.0, 1.0);
    const double a = std::clamp(double(anti_deadzone), 0.0, 32767.0);
    const double scale = (a + (32767.0 - a) * t) / m;
    auto byte = [&](int v) {
        const long o = std::clamp(std::lround(v * scale), -32768L, 32767L);
        return uint8_t((o + 32768) >> 8);
    };
    put(byte(x), byte(y));
}
