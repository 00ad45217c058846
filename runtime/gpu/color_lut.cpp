// Display colour lookup: builds the 15-bit to RGB table of a screen model by
// linearising with the screen's gamma, converting phosphor primaries to the
// output gamut, lifting black and encoding with the sRGB curve. Called by the
// GPU core's display read-out; pure functions, no shared state.
#include "runtime/gpu/color_lut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using Mat3 = double[3][3];

struct ScreenModel {
    double prim[6];   // red x, y, green x, y, blue x, y
    double exponent;  // linearising power
    double gain;      // linear scale, capped at 1 after the power
    double lift;      // black level added after the gamut conversion
};

const double kD65[2] = {0.3127, 0.3290};
const double kSrgb[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};
const double kDisplayP3[8] = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329};

// Copies the top bits into the low ones so the range is filled: 31 becomes 248 | 7 = 255 and 16
// becomes 128 | 4 = 132.
int expand5(int c) {
    return (c << 3) | (c >> 2);
}

void mat_inverse(const Mat3 m, Mat3 out) {
    double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    // The determinant must not be zero; primaries that do not lie on one line meet that.
    double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    out[0][0] = c00 / det;
    out[1][0] = c01 / det;
    out[2][0] = c02 / det;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

void mat_mul(const Mat3 a, const Mat3 b, Mat3 out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// prim: three (x, y) primaries; white: (x, y).
void rgb_to_xyz(const double* prim, const double* white, Mat3 out) {
    Mat3 p;
    for (int j = 0; j < 3; ++j) {
        double x = prim[2 * j], y = prim[2 * j + 1];
        p[0][j] = x / y;
        p[1][j] = 1.0;
        p[2][j] = (1.0 - x - y) / y;
    }
    double w[3] = {white[0] / white[1], 1.0, (1.0 - white[0] - white[1]) / white[1]};
    Mat3 inv;
    mat_inverse(p, inv);
    // Scales the three columns so that full red, green and blue add up to the white point with Y =
    // 1; unscaled, the hues would be right but the balance wrong.
    for (int j = 0; j < 3; ++j) {
        double s = inv[j][0] * w[0] + inv[j][1] * w[1] + inv[j][2] * w[2];
        for (int i = 0; i < 3; ++i) out[i][j] = p[i][j] * s;
    }
}

uint8_t encode(double o, double lift) {
    // Lift squeezes the range instead of shifting it, so 1.0 stays 1.0 while black rises: with the
    // crt lift of 0.004 an input of 0 is stored as 13.
    o = std::fmin(std::fmax(o, 0.0), 1.0) * (1.0 - lift) + lift;
    o = o <= 0.0031308 ? 12.92 * o : 1.055 * std::pow(o, 1.0 / 2.4) - 0.055;
    if (o < 0) return 0;
    return static_cast<uint8_t>(static_cast<int>(std::fmin(o, 1.0) * 255.0 + 0.5));
}

}  // namespace

extern "C" {

bool screen_kind_from_name(const char* name, int* kind) {
    static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
    if (!name || !kind) return false;
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(name, kNames[i]) == 0) {
            *kind = i;
            return true;
        }
    }
    return false;
}

uint8_t* color_lut_create(const ColorLutParams* params) {
    auto* t = static_cast<uint8_t*>(std::calloc(1, COLOR_LUT_BYTES));
    if (!t) return nullptr;
    if (!params || params->kind == 0) {
        for (int i = 0; i < COLOR_LUT_ENTRIES; ++i) {
            t[3 * i + 0] = static_cast<uint8_t>(expand5(i & 31));
            t[3 * i + 1] = static_cast<uint8_t>(expand5((i >> 5) & 31));
            t[3 * i + 2] = static_cast<uint8_t>(expand5((i >> 10) & 31));
        }
        // calloc left this byte 0, and it stays 0 for the screen models, so the flag alone tells a
        // raw table from a computed one.
        t[COLOR_LUT_FLAG_OFFSET] = 1;
        return t;
    }
    double strength = params->strength;
    ScreenModel m{};
    if (params->kind == 3) {
        m = {{0.625, 0.34, 0.28, 0.595, 0.155, 0.07}, 2.35, 0.95, 0.002};
    } else {
        bool composite = params->kind == 2;
        // A negative strength takes the default: composite gets 0.25 and an exponent of 2.4 + 0.4
        // * 0.25 = 2.5, crt gets 0 and 2.4. Kinds other than 0, 2 and 3 are treated as crt.
        if (strength < 0) strength = composite ? 0.25 : 0.0;
        double exponent = 2.4 + 0.4 * std::fmin(strength, 1.0);
        m = {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07},
             exponent,
             composite ? 0.90 : 0.92,
             composite ? 0.012 : 0.004};
    }
    Mat3 src, dst, dst_inv, tm;
    rgb_to_xyz(m.prim, kD65, src);
    const double* out_gamut = params->gamut == 1 ? kDisplayP3 : kSrgb;
    rgb_to_xyz(out_gamut, out_gamut + 6, dst);
    // src takes screen RGB to XYZ and the inverse of dst takes XYZ to output RGB; the product does
    // both at once. Both sides use the same white, so greys stay grey.
    mat_inverse(dst, dst_inv);
    mat_mul(dst_inv, src, tm);
    double lin[32];
    // The gain applies after the power, so full white enters the matrix as 0.92 for crt, not as 1.
    for (int c = 0; c < 32; ++c) lin[c] = std::fmin(1.0, m.gain * std::pow(c / 31.0, m.exponent));
    for (int i = 0; i < COLOR_LUT_ENTRIES; ++i) {
        double in[3] = {lin[i & 31], lin[(i >> 5) & 31], lin[(i >> 10) & 31]};
        for (int o = 0; o < 3; ++o) {
            double v = tm[o][0] * in[0] + tm[o][1] * in[1] + tm[o][2] * in[2];
            t[3 * i + o] = encode(v, m.lift);
        }
    }
    return t;
}

void color_lut_destroy(uint8_t* table) {
    std::free(table);
}

int color_lut_is_passthrough(const uint8_t* table) {
    return table ? table[COLOR_LUT_FLAG_OFFSET] : 0;
}

void color_lut_map555(const uint8_t* table, uint16_t colour, uint8_t* r, uint8_t* g, uint8_t* b) {
    // Masking bit 15 keeps the index inside the table: 0x7FFF reads bytes 98301 to 98303, just
    // before the flag. The table must not be null.
    const uint8_t* e = table + 3 * (colour & 0x7FFF);
    *r = e[0];
    *g = e[1];
    *b = e[2];
}

}  // extern "C"
