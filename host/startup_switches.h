// Environment switches with the PSX_ prefix that start-up reads itself: the
// flag and number rules, and the switches whose values can be rejected with
// a message. Readers take the variable's text (null = unset) so tests can
// drive them as tables; start-up passes getenv results.
#pragma once
#include <cstdint>
#include <string>

// Set, not empty, first character not '0'.
bool env_flag_text(const char* text);
bool env_flag(const char* name);
// strtoul with base prefix rules when set and not empty, else `fallback`.
uint32_t env_unsigned(const char* name, uint32_t fallback);

struct SwitchReading {
    bool present = false;   // the variable was set
    bool accepted = false;  // `value` / `real` hold the new value
    int32_t value = 0;
    double real = 0.0;
    std::string message;  // rejection line, empty when none
    bool to_stderr = false;
};

SwitchReading read_fov_scale_switch(const char* text);  // PSX_GTE_FOV_SCALE
// PSX_INTERNAL_RESOLUTION or PSX_DYNRES_MIN (the name goes into the message).
SwitchReading read_resolution_switch(const char* name, const char* text);
SwitchReading read_supersample_switch(const char* text);               // thousandths
SwitchReading read_aa_mode_switch(const char* text);                   // PSX_AA_MODE
SwitchReading read_frame_gen_method_switch(const char* text);          // PSX_FRAME_GEN_METHOD
SwitchReading read_frame_interpolation_fps_switch(const char* text);   // PSX_FRAME_INTERPOLATION_FPS

// Writes the rejection line, if any, to its stream.
void report_switch(const SwitchReading& r);
