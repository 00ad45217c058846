// Renderer set-up of bring-up: the PSX_ switches of the renderer options
// (a set variable replaces the setting), the OpenGL setters in their fixed
// order, the summary lines, the "Match display" measure once the window
// exists, and the present-cadence line. Main thread, once per run.
#pragma once
#include <cstdint>
#include <string>

// getenv's shape, so tests can drive the switches as tables.
using EnvLookup = const char* (*)(const char* name);
// The process environment (std::getenv).
const char* process_env(const char* name);

// How a renderer switch reads its text.
enum class RendererSwitchKind {
    Flag,     // on when not empty and not beginning with '0'
    Integer,  // atoi
    Real,     // atof
    Unit,     // atof, taken only between 0 and 1 inclusive (else ignored silently)
};

struct RendererSwitchRow {
    const char* name;
    RendererSwitchKind kind;
    int32_t* flag_or_int;  // Flag and Integer rows
    double* real;          // Real and Unit rows
};

// The renderer set-up rows, in the order bring-up hands them on.
const RendererSwitchRow* renderer_switch_rows(int* count);

// Reads every renderer set-up switch through `env` into the video globals:
// a set variable replaces the setting (a flag set to "0" or "" turns it
// off), an unset one leaves it. The thread slots and frames in flight are
// then brought into their ranges.
void read_renderer_switches(EnvLookup env);
// PSX_SMOOTH_60FPS, read with the user settings: a set variable decides.
void read_smooth_60fps_switch(EnvLookup env);

// Hands the video globals to the OpenGL renderer in the fixed order
// (precision depth, movie chroma, LOD with anisotropy, accurate blending,
// colour perspective, seam, depth threshold, texture-window batching,
// scanlines). Frame generation and its method go to the renderer with the
// render thread, at the first host frame: without it there is no surplus
// to generate from.
void apply_gl_options();

// What the summary lines of bring-up say.
struct RendererSummaryFacts {
    int32_t aspect_num = 4, aspect_den = 3;
    bool native_wide = false;
    bool sprite_tags = false;  // a HUD sprite anchor is configured
    bool hud_squash = false;
    int32_t lines = 0;  // requested internal resolution, 0 none, -1 "display"
    int32_t ref_lines = 240;
    int32_t requested_scale = 1;
    int32_t scale = 1;  // internal scale in effect
    bool antialiasing = false;
    int32_t texture_filter = 0;
    int32_t screen = 0;  // screen-colour model 0..3
};
// The widescreen, internal-resolution, supersampling and screen-colour lines.
std::string renderer_summary_text(const RendererSummaryFacts& f);
// The facts from the host globals, the lines printed, the display aspect
// and the screen-colour model handed on; a wide aspect waits for game entry.
void print_renderer_summary(int32_t lines);

// OpenGL with "display" lines: the scale measured again on the display the
// window is on (at most 32x), set before the context, with its line.
void match_display_scale(struct SDL_Window* window, int32_t lines);

// The cadence facts: vsync mode, pacer period, host refresh, guest period.
struct CadenceFacts {
    int32_t vsync = 1;
    double period_ms = 0.0, host_hz = 0.0, guest_period_ms = 0.0;
    bool interpolation = false;
    bool netplay_vsync_off = false;
    bool netplay_active = false;
    bool vsync_disabled = false;  // the software presenter gave vsync up
};
std::string present_cadence_line(const CadenceFacts& f);
// The line for the host's cadence state as it stands.
void print_present_cadence();
