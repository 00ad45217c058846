// Launcher palettes: the system-id test, the PlayStation values, what every
// palette shares, and the lookup by name.
#include "launcher/launcher_theme.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

void expect_rgba(const float (&c)[4], float r, float g, float b, float a, const char* what) {
    EXPECT_FLOAT_EQ(c[0], r) << what;
    EXPECT_FLOAT_EQ(c[1], g) << what;
    EXPECT_FLOAT_EQ(c[2], b) << what;
    EXPECT_FLOAT_EQ(c[3], a) << what;
}

TEST(LauncherTheme, system_id_picks_palette_by_leading_letters) {
    struct Case {
        const char* id;
        const char* palette;
        float r, g, b;
        int32_t crt;
    } cases[] = {
        {"psx", "PlayStation", 0.18f, 0.49f, 1.0f, 0},
        {"PS1", "PlayStation", 0.18f, 0.49f, 1.0f, 0},
        {"pS", "PlayStation", 0.18f, 0.49f, 1.0f, 0},
        {"gba", "Game Boy Advance", 0.463f, 0.427f, 0.945f, 0},
        {"GBC", "Game Boy Color", 0.859f, 0.239f, 0.616f, 0},
        {"gb", "Game Boy", 0.545f, 0.675f, 0.059f, 0},
        {"gbz", "Game Boy", 0.545f, 0.675f, 0.059f, 0},
        {"genesis", "Genesis", 0.09f, 0.635f, 0.902f, 1},
        {"N64", "Nintendo 64", 0.878f, 0.227f, 0.184f, 0},
        {"nes", "NES", 0.898f, 0.196f, 0.153f, 1},
        {"nds", "Nintendo DS", 0.078f, 0.788f, 0.886f, 0},
        {"snes", "Default", 0.604f, 0.361f, 1.0f, 1},
        {"p", "Default", 0.604f, 0.361f, 1.0f, 1},
        {"n6", "Default", 0.604f, 0.361f, 1.0f, 1},
        {"", "Default", 0.604f, 0.361f, 1.0f, 1},
        {nullptr, "Default", 0.604f, 0.361f, 1.0f, 1},
    };
    for (const Case& c : cases) {
        const char* label = c.id ? c.id : "(null)";
        EXPECT_STREQ(launcher_theme_name_for_system(c.id), c.palette) << label;
        const LauncherTheme& t = launcher_theme_for_system(c.id);
        expect_rgba(t.accent, c.r, c.g, c.b, 1.0f, label);
        EXPECT_EQ(t.crt_backdrop, c.crt) << label;
        EXPECT_EQ(&t, launcher_theme_by_name(c.palette)) << label;
    }
}

TEST(LauncherTheme, playstation_palette_values) {
    const LauncherTheme& t = launcher_theme_for_system("psx");
    expect_rgba(t.window_bg, 0.039f, 0.047f, 0.078f, 1, "window_bg");
    expect_rgba(t.bg_alt, 0.063f, 0.078f, 0.122f, 1, "bg_alt");
    expect_rgba(t.panel_bg, 0.071f, 0.094f, 0.149f, 1, "panel_bg");
    expect_rgba(t.surface_raised, 0.11f, 0.153f, 0.251f, 1, "surface_raised");
    expect_rgba(t.control_bg, 0.086f, 0.114f, 0.18f, 1, "control_bg");
    expect_rgba(t.control_hover, 0.129f, 0.176f, 0.271f, 1, "control_hover");
    expect_rgba(t.border, 0.157f, 0.196f, 0.282f, 1, "border");
    expect_rgba(t.accent_alt, 0.102f, 0.353f, 0.839f, 1, "accent_alt");
    expect_rgba(t.highlight, 1, 1, 1, 1, "highlight");
    expect_rgba(t.link, 0.18f, 0.49f, 1.0f, 1, "link");
    expect_rgba(t.text, 0.91f, 0.925f, 0.961f, 1, "text");
    expect_rgba(t.text_dim, 0.494f, 0.541f, 0.639f, 1, "text_dim");
    const float metrics[] = {t.spacing_xs, t.spacing_s,  t.spacing_m, t.spacing_l, t.rounding_s,
                             t.rounding_l, t.row_height, t.font_size, t.glow_width};
    const float want[] = {4, 8, 16, 24, 6, 14, 44, 18, 2.5f};
    for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) EXPECT_FLOAT_EQ(metrics[i], want[i]) << i;
}

TEST(LauncherTheme, every_palette_shares_metrics_and_state_colours) {
    const LauncherTheme& ps = launcher_theme_for_system("psx");
    for (int32_t i = 0; i < kLauncherPaletteCount; ++i) {
        const LauncherTheme& t = kLauncherPalettes[i].theme;
        const char* name = kLauncherPalettes[i].name;
        EXPECT_EQ(std::memcmp(t.ok, ps.ok, sizeof t.ok), 0) << name;
        EXPECT_EQ(std::memcmp(t.warn, ps.warn, sizeof t.warn), 0) << name;
        EXPECT_EQ(std::memcmp(t.info, ps.info, sizeof t.info), 0) << name;
        EXPECT_EQ(std::memcmp(t.shadow, ps.shadow, sizeof t.shadow), 0) << name;
        EXPECT_EQ(std::memcmp(&t.spacing_xs, &ps.spacing_xs, 9 * sizeof(float)), 0) << name;
    }
    expect_rgba(ps.ok, 0.275f, 0.89f, 0.608f, 1, "ok");
    expect_rgba(ps.warn, 0.961f, 0.698f, 0.235f, 1, "warn");
    expect_rgba(ps.info, 0.22f, 0.882f, 0.902f, 1, "info");
    expect_rgba(ps.shadow, 0, 0, 0, 0.18f, "shadow");
    expect_rgba(launcher_theme_for_system("gb").highlight, 0.043f, 0.055f, 0.031f, 1, "Game Boy highlight");
    EXPECT_STREQ(kLauncherPalettes[kLauncherPaletteCount - 1].name, "Default");
}

TEST(LauncherTheme, lookup_by_name_ignores_letter_case) {
    EXPECT_EQ(launcher_theme_by_name("playstation"), &launcher_theme_for_system("psx"));
    EXPECT_EQ(launcher_theme_by_name("NINTENDO 64"), &launcher_theme_for_system("n64"));
    EXPECT_EQ(launcher_theme_by_name("Saturn"), nullptr);
    EXPECT_EQ(launcher_theme_by_name(nullptr), nullptr);
}

}  // namespace
