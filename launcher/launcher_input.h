// The launcher's own gamepad polling on SDL2's GameController API: up to
// eight pads kept open while the window runs, reported once per frame,
// with at-rest and held-button queries and an optional gyro reading. Runs
// on the UI thread after SDL's joystick, game-controller and sensor
// subsystems are up.
#pragma once
#include <cstdint>

struct LauncherGamepadInfo {
    uint32_t id;      // SDL joystick instance id
    char name[64];    // SDL gamepad name; "Gamepad" when SDL gives none
    char guid[40];    // SDL GUID text
    int32_t gyro_valid;  // 1 when a gyro reading was taken this poll
    float gyro_z;     // angular rate about Z, radians per second
};

inline constexpr int kLauncherMaxPads = 8;

// Fills up to min(max, 8) records; returns how many.
int launcher_input_poll(LauncherGamepadInfo* records, int max, int gyro);
// 1 when no button is held and every axis lies in -7999..7999, or the pad is not open.
int launcher_input_gamepad_at_rest(uint32_t instance_id);
// Bit b while SDL gamepad button b is held; 0 for a pad that is not open.
uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id);
void launcher_input_shutdown();

// The gyro sits behind this seam: SDL's sensor calls by default, a fake in
// tests (virtual pads have no sensors). Null restores SDL.
struct LauncherGyroOps {
    int (*has_gyro)(void* pad);                  // SDL_GameController*
    int (*set_enabled)(void* pad, int on);       // 0 on success
    int (*read)(void* pad, float* xyz);          // 0 on success
};
void launcher_input_set_gyro_ops(const LauncherGyroOps* ops);
