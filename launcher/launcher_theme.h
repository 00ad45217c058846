// Launcher colour themes: the palette and metrics every screen draws with,
// one table of palettes chosen by the game's system id (or looked up by
// name), shared by the window run and the screen loop.
//
// Design notes:
// - Every palette is written out in full in one table; the metrics and the
//   four state colours (ok, warn, info, shadow) are the same in all of them.
// - `highlight` is the label on accent fills, `link` the colour of links,
//   titles and selected values.
#pragma once
#include <cstdint>

// Colours are RGBA, four floats 0..1 each.
struct LauncherTheme {
    float window_bg[4];       // window background and frame clear colour
    float bg_alt[4];          // backdrop gradient runs from window_bg to this
    float panel_bg[4];        // child windows, pop-ups, scrollbar background
    float surface_raised[4];  // hovered cards, drawn placeholder art
    float control_bg[4];      // frame and button background
    float control_hover[4];   // hovered/active frames, buttons and headers
    float border[4];          // borders, separators, scrollbar grab
    float accent[4];          // check mark, active button and header
    float accent_alt[4];      // lower half of the call-to-action gradient
    float highlight[4];       // label colour on accent-filled buttons
    float link[4];            // link text
    float text[4];            // normal text
    float text_dim[4];        // disabled and secondary text
    float ok[4];              // success state
    float warn[4];            // warning state
    float info[4];            // navigation cursor, focus ring
    float shadow[4];          // drop shadow
    float spacing_xs;         // small vertical gap, pixels
    float spacing_s;          // vertical frame padding and item spacing
    float spacing_m;          // horizontal frame padding and item spacing
    float spacing_l;          // window padding, both axes
    float rounding_s;         // frame and grab rounding
    float rounding_l;         // window and child rounding
    float row_height;         // in-game menu row height
    float font_size;          // base font size before scaling
    float size_display;       // large display text size
    float size_caption;       // caption text size
    float glow_width;         // call-to-action focus ring thickness
    int32_t crt_backdrop;     // 1: draw the CRT backdrop behind the screens
};

struct LauncherPalette {
    const char* name;  // "PlayStation", "Game Boy Advance", ..., "Default"
    LauncherTheme theme;
};

// Every palette; the last one is the default.
extern const LauncherPalette kLauncherPalettes[];
extern const int32_t kLauncherPaletteCount;

// The palette for a system id. Only the leading letters count, compared
// without case: "ps" PlayStation; "gba", "gbc", any other "gb" Game Boy;
// "ge" Genesis; "n64", "nes", "nds"; anything else, empty or null the
// default palette.
const LauncherTheme& launcher_theme_for_system(const char* system_id);
// Writes every field of `out` with the palette the short system name picks
// (the same rules and table as launcher_theme_for_system); returns `out`.
LauncherTheme* launcher_theme_by_name(LauncherTheme* out, const char* name);
// The palette whose display name ("Nintendo 64") matches case-insensitively;
// null when none does.
const LauncherTheme* launcher_palette_named(const char* palette_name);
// The display name of the palette launcher_theme_for_system picks.
const char* launcher_theme_name_for_system(const char* system_id);
