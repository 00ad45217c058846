// The "video" panel of the settings page: the graphics preset block and the
// display rows the game's capabilities allow, in the full layout (a console
// with renderer and picture options) or the compact one. Values live in the
// model's settings block; the panel keeps nothing. UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

void draw_display_controls(LauncherModel* m, const LauncherTheme* th);

// ---- decisions, apart from drawing ----

enum class DisplayRow {
    WindowSize,
    WindowScale,
    IntegerScaling,
    Renderer,
    InternalResolution,
    Supersampling,
    DynamicResolution,
    LowestResolution,
    RenderThread,
    PresentThread,
    SmoothMotion,
    Fullscreen,
    ScreenLayout,
    AspectRatio,
    ScalingFilter,
    TextureFiltering,
    LinearFiltering,
    FrameBlending,
    Antialiasing,
    FmvFiltering,
    AffineSmoothing,
    Shader,
    PerspectiveTextures,
    ScreenModel,
    Scanlines,
    ScanlineStrength,
    FrameInterpolation,
    PresentationTarget,
    VSync,        // the mode combo of the full layout
    VSyncToggle,  // the checkbox of the compact layout
    SkipFmvs,
    Rewind,
    RewindBuffer,
    RewindInterval,
    RunAhead,
    HdTextures,     // full layout: checkbox and folder name
    HdTexturePack,  // compact layout: checkbox, folder and Browse
};

// The row's visible label ("" for rows drawn by a shared row function that
// names itself, and for the shader row).
const char* display_row_label(DisplayRow row);
// Whether the profile's capabilities call for the full layout.
bool display_full_layout(const LauncherModel* m);
// The rows drawn now, in order (the window-scale, fullscreen, aspect and
// shader rows only when they draw something).
std::vector<DisplayRow> display_rows(const LauncherModel* m);
// Whether one row of the current layout is drawn with the current values.
bool display_row_shown(const LauncherModel* m, DisplayRow row);

// The game-wide capabilities the model does not carry a flag of its own for.
bool display_offers_antialiasing(const LauncherModel* m);
bool display_offers_perspective(const LauncherModel* m);
bool display_offers_dynamic_resolution(const LauncherModel* m);

// The "Lowest resolution" preview of a stored floor (unknown values: "720p").
const char* dynamic_floor_preview(int32_t floor);

// The "FMV filtering" button: enabled and its label.
struct FmvFilterButton {
    bool enabled;
    const char* label;
};
FmvFilterButton fmv_filter_button(const LauncherModel* m);

// The graphics presets the host allows (1..4 by its mask, in order).
std::vector<int32_t> quality_entries(uint32_t mask);
// A preset's entry text: its label, "(detected)" after the detected one.
std::string quality_entry_label(const LauncherModel* m, int32_t preset);
// The preset combo's preview: the current preset's label, else "Detected".
const char* quality_preview(const LauncherModel* m);
// The muted lines under the preset row (empty when not drawn).
std::string quality_hardware_line(const LauncherModel* m, const char* hardware);
std::string quality_custom_line(const LauncherModel* m);
