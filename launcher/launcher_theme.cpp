// Launcher palettes: the PlayStation palette in full, the other consoles'
// palettes derived from it with their own accent, highlight and backdrop
// switch, and the system-id test that picks one.
#include "launcher/launcher_theme.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

constexpr LauncherTheme kPlayStation = {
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
    2.5f,  // row height, font size, glow width
    0,     // crt_backdrop
};

// Another console's palette: the PlayStation surfaces and metrics with its
// own accent (the deeper accent and links follow it) and backdrop switch.
constexpr LauncherTheme derive(float r, float g, float b, int32_t crt, const float (&highlight)[4]) {
    LauncherTheme t = kPlayStation;
    const float acc[4] = {r, g, b, 1.0f};
    for (int i = 0; i < 4; ++i) {
        t.accent[i] = acc[i];
        t.link[i] = acc[i];
        t.accent_alt[i] = i < 3 ? acc[i] * 0.7f : 1.0f;
        t.highlight[i] = highlight[i];
    }
    t.crt_backdrop = crt;
    return t;
}

constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
// The Game Boy's pale-green accent needs a dark label on top of it.
constexpr float kNearBlack[4] = {0.043f, 0.055f, 0.031f, 1.0f};

enum PaletteIndex { kPs, kGba, kGbc, kGb, kGenesis, kN64, kNes, kNds, kDefault };

bool starts_ci(const char* s, const char* prefix) {
    for (; *prefix; ++s, ++prefix) {
        if (!*s || std::toupper(static_cast<unsigned char>(*s)) != *prefix) return false;
    }
    return true;
}

int palette_index(const char* id) {
    if (!id || !*id) return kDefault;
    if (starts_ci(id, "PS")) return kPs;
    if (starts_ci(id, "GB")) {
        const int third = std::toupper(static_cast<unsigned char>(id[2]));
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
    {"PlayStation", kPlayStation},
    {"Game Boy Advance", derive(0.463f, 0.427f, 0.945f, 0, kWhite)},
    {"Game Boy Color", derive(0.859f, 0.239f, 0.616f, 0, kWhite)},
    {"Game Boy", derive(0.545f, 0.675f, 0.059f, 0, kNearBlack)},
    {"Genesis", derive(0.09f, 0.635f, 0.902f, 1, kWhite)},
    {"Nintendo 64", derive(0.878f, 0.227f, 0.184f, 0, kWhite)},
    {"NES", derive(0.898f, 0.196f, 0.153f, 1, kWhite)},
    {"Nintendo DS", derive(0.078f, 0.788f, 0.886f, 0, kWhite)},
    {"Default", derive(0.604f, 0.361f, 1.0f, 1, kWhite)},
};
const int32_t kLauncherPaletteCount = sizeof kLauncherPalettes / sizeof kLauncherPalettes[0];

const LauncherTheme& launcher_theme_for_system(const char* system_id) {
    return kLauncherPalettes[palette_index(system_id)].theme;
}

const char* launcher_theme_name_for_system(const char* system_id) {
    return kLauncherPalettes[palette_index(system_id)].name;
}

const LauncherTheme* launcher_theme_by_name(const char* name) {
    if (!name) return nullptr;
    for (int32_t i = 0; i < kLauncherPaletteCount; ++i) {
        if (strcasecmp(kLauncherPalettes[i].name, name) == 0) return &kLauncherPalettes[i].theme;
    }
    return nullptr;
}
