// The pad record shared by host input, netplay, the rollback self-check and
// the serial-port writer, its canonical form, and the stick conversion.
// Callers: the pad pipeline, gamepad mapping, netplay admission.
#pragma once
#include <cstdint>

extern "C" {

struct PsxNetPad {
    uint16_t buttons;  // active low, hardware bit order
    uint8_t axis[4];   // lx ly rx ry; NeGcon: twist, L, I, II
    uint8_t type;      // 0 digital, 1 analog, 2 JogCon, 3 NeGcon
    uint8_t flag;      // 1 = holds a sample
};
static_assert(sizeof(PsxNetPad) == 8, "PsxNetPad is 8 bytes");

void psx_netplay_normalize_pad(PsxNetPad* pad);
void psx_pad_apply_to_sio(int slot, const PsxNetPad* pad);
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y);
}

inline constexpr uint16_t kPadSelect = 0x0001, kPadL3 = 0x0002, kPadR3 = 0x0004, kPadStart = 0x0008,
                          kPadUp = 0x0010, kPadRight = 0x0020, kPadDown = 0x0040, kPadLeft = 0x0080,
                          kPadL2 = 0x0100, kPadR2 = 0x0200, kPadL1 = 0x0400, kPadR1 = 0x0800,
                          kPadTriangle = 0x1000, kPadCircle = 0x2000, kPadCross = 0x4000, kPadSquare = 0x8000;
inline constexpr uint16_t kPadDpadMask = 0x00F0;

inline PsxNetPad psx_net_pad_neutral() { return PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0}; }
