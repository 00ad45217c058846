// Launcher palettes: the nine palettes field by field and the system-name
// test that picks one.
#include "launcher/launcher_theme.h"

#include <cstring>
#include <strings.h>

namespace {

enum PaletteIndex { kPs, kGba, kGbc, kGb, kGenesis, kN64, kNes, kNds, kDefault };

// ASCII only: a system name never depends on the locale.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool starts_ci(const char* s, const char* prefix) {
    for (; *prefix; ++s, ++prefix) {
        if (!*s || upper(*s) != *prefix) return false;
    }
    return true;
}

int palette_index(const char* id) {
    if (!id || !*id) return kDefault;
    if (starts_ci(id, "PS")) return kPs;
    if (starts_ci(id, "GB")) {
        const char third = upper(id[2]);
        return third == 'A' ? kGba : third == 'C' ? kGbc : kGb;
    }
    if (starts_ci(id, "GE")) return kGenesis;
    if (starts_ci(id, "N64")) return kN64;
    if (starts_ci(id, "NES")) return kNes;
    if (starts_ci(id, "NDS")) return kNds;
    return kDefault;
}

}  // namespace

const LauncherPalette kLauncherPalettes[] = {
    {"PlayStation",
     {
         {0.039f, 0.047f, 0.078f, 1.0f},  // window_bg
         {0.063f, 0.078f, 0.122f, 1.0f},  // bg_alt
         {0.071f, 0.094f, 0.149f, 1.0f},  // panel_bg
         {0.11f, 0.153f, 0.251f, 1.0f},   // surface_raised
         {0.086f, 0.114f, 0.18f, 1.0f},   // control_bg
         {0.129f, 0.176f, 0.271f, 1.0f},  // control_hover
         {0.157f, 0.196f, 0.282f, 1.0f},  // border
         {0.18f, 0.49f, 1.0f, 1.0f},      // accent
         {0.102f, 0.353f, 0.839f, 1.0f},  // accent_alt
         {1.0f, 1.0f, 1.0f, 1.0f},        // highlight
         {0.18f, 0.49f, 1.0f, 1.0f},      // link
         {0.91f, 0.925f, 0.961f, 1.0f},   // text
         {0.494f, 0.541f, 0.639f, 1.0f},  // text_dim
         {0.275f, 0.89f, 0.608f, 1.0f},   // ok
         {0.961f, 0.698f, 0.235f, 1.0f},  // warn
         {0.22f, 0.882f, 0.902f, 1.0f},   // info
         {0.0f, 0.0f, 0.0f, 0.18f},       // shadow
         4.0f,
         8.0f,
         16.0f,
         24.0f,  // spacing xs, s, m, l
         6.0f,
         14.0f,  // rounding s, l
         44.0f,
         18.0f,
         34.0f,
         13.0f,
         2.5f,  // row height; font, display and caption sizes; glow width
         0,     // crt_backdrop
     }},
    {"Game Boy Advance",
     {
         {0.047f, 0.043f, 0.09f, 1.0f},   // window_bg
         {0.082f, 0.075f, 0.145f, 1.0f},  // bg_alt
         {0.094f, 0.086f, 0.165f, 1.0f},  // panel_bg
         {0.145f, 0.133f, 0.247f, 1.0f},  // surface_raised
         {0.118f, 0.11f, 0.2f, 1.0f},     // control_bg
         {0.161f, 0.149f, 0.271f, 1.0f},  // control_hover
         {0.204f, 0.188f, 0.325f, 1.0f},  // border
         {0.463f, 0.427f, 0.945f, 1.0f},  // accent
         {0.325f, 0.29f, 0.741f, 1.0f},   // accent_alt
         {1.0f, 1.0f, 1.0f, 1.0f},        // highlight
         {0.463f, 0.427f, 0.945f, 1.0f},  // link
         {0.922f, 0.918f, 0.957f, 1.0f},  // text
         {0.525f, 0.51f, 0.647f, 1.0f},   // text_dim
         {0.275f, 0.89f, 0.608f, 1.0f},   // ok
         {0.961f, 0.698f, 0.235f, 1.0f},  // warn
         {0.22f, 0.882f, 0.902f, 1.0f},   // info
         {0.0f, 0.0f, 0.0f, 0.18f},       // shadow
         4.0f,
         8.0f,
         16.0f,
         24.0f,  // spacing xs, s, m, l
         6.0f,
         14.0f,  // rounding s, l
         44.0f,
         18.0f,
         34.0f,
         13.0f,
         2.5f,  // row height; font, display and caption sizes; glow width
         0,     // crt_backdrop
     }},
    {"Game Boy Color",
     {
         {0.055f, 0.039f, 0.063f, 1.0f},  // window_bg
         {0.09f, 0.063f, 0.102f, 1.0f},   // bg_alt
         {0.102f, 0.071f, 0.114f, 1.0f},  // panel_bg
         {0.157f, 0.106f, 0.176f, 1.0f},  // surface_raised
         {0.129f, 0.09f, 0.145f, 1.0f},   // control_bg
         {0.18f, 0.125f, 0.204f, 1.0f},   // control_hover
         {0.235f, 0.161f, 0.263f, 1.0f},  // border
         {0.859f, 0.239f, 0.616f, 1.0f},  // accent
         {0.643f, 0.157f, 0.451f, 1.0f},  // accent_alt
         {1.0f, 1.0f, 1.0f, 1.0f},        // highlight
         {0.604f, 0.361f, 1.0f, 1.0f},    // link
         {0.937f, 0.918f, 0.945f, 1.0f},  // text
         {0.596f, 0.541f, 0.62f, 1.0f},   // text_dim
         {0.275f, 0.89f, 0.608f, 1.0f},   // ok
         {0.961f, 0.698f, 0.235f, 1.0f},  // warn
         {0.22f, 0.882f, 0.902f, 1.0f},   // info
         {0.0f, 0.0f, 0.0f, 0.18f},       // shadow
         4.0f,
         8.0f,
         16.0f,
         24.0f,  // spacing xs, s, m, l
         6.0f,
         14.0f,  // rounding s, l
         44.0f,
         18.0f,
         34.0f,
         13.0f,
         2.5f,  // row height; font, display and caption sizes; glow width
         0,     // crt_backdrop
     }},
    {"Game Boy",
     {
         {0.043f, 0.055f, 0.031f, 1.0f},  // window_bg
         {0.071f, 0.09f, 0.051f, 1.0f},   // bg_alt
         {0.082f, 0.102f, 0.059f, 1.0f},  // panel_bg
         {0.122f, 0.153f, 0.086f, 1.0f},  // surface_raised
         {0.098f, 0.125f, 0.071f, 1.0f},  // control_bg
         {0.141f, 0.176f, 0.098f, 1.0f},  // control_hover
         {0.18f, 0.22f, 0.125f, 1.0f},    // border
         {0.545f, 0.675f, 0.059f, 1.0f},  // accent
         {0.376f, 0.51f, 0.098f, 1.0f},   // accent_alt
         {0.043f, 0.055f, 0.031f, 1.0f},  // highlight
         {0.604f, 0.361f, 1.0f, 1.0f},    // link
         {0.914f, 0.929f, 0.878f, 1.0f},  // text
         {0.545f, 0.573f, 0.475f, 1.0f},  // text_dim
         {0.275f, 0.89f, 0.608f, 1.0f},   // ok
         {0.961f, 0.698f, 0.235f, 1.0f},  // warn
         {0.22f, 0.882f, 0.902f, 1.0f},   // info
         {0.0f, 0.0f, 0.0f, 0.18f},       // shadow
         4.0f,
         8.0f,
         16.0f,
         24.0f,  // spacing xs, s, m, l
         6.0f,
         14.0f,  // rounding s, l
         44.0f,
         18.0f,
         34.0f,
         13.0f,
         2.5f,  // row height; font, display and caption sizes; glow width
         0,     // crt_backdrop
     }},
    {"Genesis",
     {
         {0.035f, 0.047f, 0.075f, 1.0f},  // window_bg
         {0.059f, 0.082f, 0.129f, 1.0f},  // bg_alt
         {0.067f, 0.094f, 0.149f, 1.0f},  // panel_bg
         {0.106f, 0.153f, 0.235f, 1.0f},  // surface_raised
         {0.082f, 0.114f, 0.176f, 1.0f},  // control_bg
         {0.122f, 0.173f, 0.263f, 1.0f},  // control_hover
         {0.149f, 0.204f, 0.298f, 1.0f},  // border
         {0.09f, 0.635f, 0.902f, 1.0f},   // accent
         {0.055f, 0.451f, 0.702f, 1.0f},  // accent_alt
         {1.0f, 1.0f, 1.0f, 1.0f},        // highlight
         {0.09f, 0.635f, 0.902f, 1.0f},   // link
         {0.914f, 0.929f, 0.961f, 1.0f},  // text
         {0.498f, 0.545f, 0.643f, 1.0f},  // text_dim
         {0.275f, 0.89f, 0.608f, 1.0f},   // ok
         {0.961f, 0.698f, 0.235f, 1.0f},  // warn
         {0.22f, 0.882f, 0.902f, 1.0f},   // info
         {0.0f, 0.0f, 0.0f, 0.18f},       // shadow
         4.0f,
         8.0f,
         16.0f,
         24.0f,  // spacing xs, s, m, l
         6.0f,
         14.0f,  // rounding s, l
         44.0f,
         18.0f,
         34.0f,
         13.0f,
         2.5f,  // row height; font, display and caption sizes; glow width
         1,     // crt_backdrop
     }},
    {"Nintendo 64",
     {
         {0.075f, 0.078f, 0.086f, 1.0f},  // window_bg
         {0.106f, 0.11f, 0.122f, 1.0f},   // bg_alt
         {0.098f, 0.102f, 0.114f, 1.0f},  // panel_bg
         {0.145f, 0.153f, 0.169f, 1.0f},  // surface_raised
         {0.125f, 0.129f, 0.145f, 1.0f},  // control_bg
         {0.176f, 0.184f, 0.204f, 1.0f},  // control_hover
         {0.204f, 0.212f, 0.235f, 1.0f},  // border
         {0.878f, 0.227f, 0.184f, 1.0f},  // accent
         {0.686f, 0.145f, 0.114f, 1.0f},  // accent_alt
         {1.0f, 1.0f, 1.0f, 1.0f},        // highlight
         {0.204f, 0.451f, 0.878f, 1.0f},  // link
         {0.929f, 0.933f, 0.945f, 1.0f},  // text
         {0.541f, 0.557f, 0.596f, 1.0f},  // text_dim
         {0.275f, 0.89f, 0.608f, 1.0f},   // ok
         {0.961f, 0.698f, 0.235f, 1.0f},  // warn
         {0.22f, 0.882f, 0.902f, 1.0f},   // info
         {0.0f, 0.0f, 0.0f, 0.18f},       // shadow
         4.0f,
         8.0f,
         16.0f,
         24.0f,  // spacing xs, s, m, l
         6.0f,
         14.0f,  // rounding s, l
         44.0f,
         18.0f,
         34.0f,
         13.0f,
         2.5f,  // row height; font, display and caption sizes; glow width
         0,     // crt_backdrop
     }},
    {"NES",
     {
         {0.051f, 0.055f, 0.063f, 1.0f},  // window_bg
         {0.086f, 0.094f, 0.106f, 1.0f},  // bg_alt
         {0.098f, 0.106f, 0.118f, 1.0f},  // panel_bg
         {0.149f, 0.161f, 0.18f, 1.0f},   // surface_raised
         {0.125f, 0.137f, 0.153f, 1.0f},  // control_bg
         {0.173f, 0.188f, 0.212f, 1.0f},  // control_hover
         {0.2f, 0.216f, 0.239f, 1.0f},    // border
         {0.898f, 0.196f, 0.153f, 1.0f},  // accent
         {0.659f, 0.118f, 0.09f, 1.0f},   // accent_alt
         {1.0f, 1.0f, 1.0f, 1.0f},        // highlight
         {0.898f, 0.196f, 0.153f, 1.0f},  // link
         {0.925f, 0.925f, 0.933f, 1.0f},  // text
         {0.541f, 0.557f, 0.588f, 1.0f},  // text_dim
         {0.275f, 0.89f, 0.608f, 1.0f},   // ok
         {0.961f, 0.698f, 0.235f, 1.0f},  // warn
         {0.22f, 0.882f, 0.902f, 1.0f},   // info
         {0.0f, 0.0f, 0.0f, 0.18f},       // shadow
         4.0f,
         8.0f,
         16.0f,
         24.0f,  // spacing xs, s, m, l
         6.0f,
         14.0f,  // rounding s, l
         44.0f,
         18.0f,
         34.0f,
         13.0f,
         2.5f,  // row height; font, display and caption sizes; glow width
         1,     // crt_backdrop
     }},
    {"Nintendo DS",
     {
         {0.035f, 0.043f, 0.055f, 1.0f},  // window_bg
         {0.059f, 0.071f, 0.086f, 1.0f},  // bg_alt
         {0.075f, 0.086f, 0.102f, 1.0f},  // panel_bg
         {0.114f, 0.133f, 0.157f, 1.0f},  // surface_raised
         {0.094f, 0.11f, 0.129f, 1.0f},   // control_bg
         {0.133f, 0.165f, 0.192f, 1.0f},  // control_hover
         {0.204f, 0.235f, 0.267f, 1.0f},  // border
         {0.078f, 0.788f, 0.886f, 1.0f},  // accent
         {0.047f, 0.553f, 0.667f, 1.0f},  // accent_alt
         {0.02f, 0.043f, 0.055f, 1.0f},   // highlight
         {0.329f, 0.573f, 0.929f, 1.0f},  // link
         {0.925f, 0.941f, 0.957f, 1.0f},  // text
         {0.557f, 0.596f, 0.639f, 1.0f},  // text_dim
         {0.275f, 0.89f, 0.608f, 1.0f},   // ok
         {0.961f, 0.698f, 0.235f, 1.0f},  // warn
         {0.22f, 0.882f, 0.902f, 1.0f},   // info
         {0.0f, 0.0f, 0.0f, 0.18f},       // shadow
         4.0f,
         8.0f,
         16.0f,
         24.0f,  // spacing xs, s, m, l
         6.0f,
         14.0f,  // rounding s, l
         44.0f,
         18.0f,
         34.0f,
         13.0f,
         2.5f,  // row height; font, display and caption sizes; glow width
         0,     // crt_backdrop
     }},
    {"Default",
     {
         {0.039f, 0.051f, 0.086f, 1.0f},  // window_bg
         {0.071f, 0.09f, 0.145f, 1.0f},   // bg_alt
         {0.078f, 0.102f, 0.157f, 1.0f},  // panel_bg
         {0.125f, 0.165f, 0.243f, 1.0f},  // surface_raised
         {0.106f, 0.137f, 0.208f, 1.0f},  // control_bg
         {0.145f, 0.188f, 0.278f, 1.0f},  // control_hover
         {0.169f, 0.208f, 0.314f, 1.0f},  // border
         {0.604f, 0.361f, 1.0f, 1.0f},    // accent
         {0.431f, 0.247f, 0.812f, 1.0f},  // accent_alt
         {1.0f, 1.0f, 1.0f, 1.0f},        // highlight
         {0.604f, 0.361f, 1.0f, 1.0f},    // link
         {0.925f, 0.933f, 0.965f, 1.0f},  // text
         {0.529f, 0.565f, 0.659f, 1.0f},  // text_dim
         {0.275f, 0.89f, 0.608f, 1.0f},   // ok
         {0.961f, 0.698f, 0.235f, 1.0f},  // warn
         {0.22f, 0.882f, 0.902f, 1.0f},   // info
         {0.0f, 0.0f, 0.0f, 0.18f},       // shadow
         4.0f,
         8.0f,
         16.0f,
         24.0f,  // spacing xs, s, m, l
         6.0f,
         14.0f,  // rounding s, l
         44.0f,
         18.0f,
         34.0f,
         13.0f,
         2.5f,  // row height; font, display and caption sizes; glow width
         1,     // crt_backdrop
     }},
};
const int32_t kLauncherPaletteCount = sizeof kLauncherPalettes / sizeof kLauncherPalettes[0];

const LauncherTheme& launcher_theme_for_system(const char* system_id) {
    return kLauncherPalettes[palette_index(system_id)].theme;
}

const char* launcher_theme_name_for_system(const char* system_id) {
    return kLauncherPalettes[palette_index(system_id)].name;
}

LauncherTheme* launcher_theme_by_name(LauncherTheme* out, const char* name) {
    if (out) *out = launcher_theme_for_system(name);
    return out;
}

const LauncherTheme* launcher_palette_named(const char* palette_name) {
    if (!palette_name) return nullptr;
    for (int32_t i = 0; i < kLauncherPaletteCount; ++i) {
        if (strcasecmp(kLauncherPalettes[i].name, palette_name) == 0) return &kLauncherPalettes[i].theme;
    }
    return nullptr;
}
