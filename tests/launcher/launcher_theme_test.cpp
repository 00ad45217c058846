// Launcher palettes: the system-id test, the PlayStation values, what every
// palette shares, and the lookup by name.
#include "launcher/launcher_theme.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Taking the array by reference to exactly four floats makes a wrong size a compile error. The
// comparison allows the few units in the last place that EXPECT_FLOAT_EQ tolerates, and a mismatch
// does not stop the test, so every wrong channel is reported with the given name.
void expect_rgba(const float (&c)[4], float r, float g, float b, float a, const char* what) {
    EXPECT_FLOAT_EQ(c[0], r) << what;
    EXPECT_FLOAT_EQ(c[1], g) << what;
    EXPECT_FLOAT_EQ(c[2], b) << what;
    EXPECT_FLOAT_EQ(c[3], a) << what;
}

// Only the leading letters count, in either case. "gbz" falls back to Game Boy because its third
// letter is neither a nor c, and "genesis" needs just "ge". "snes" does not reach NES, as the
// match starts at the first letter. Ids that are too short, such as "p" and "n6", give Default,
// and so do an empty and a null id.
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
        // The failure messages need printable text, which the null id cannot supply.
        const char* label = c.id ? c.id : "(null)";
        EXPECT_STREQ(launcher_theme_name_for_system(c.id), c.palette) << label;
        const LauncherTheme& t = launcher_theme_for_system(c.id);
        expect_rgba(t.accent, c.r, c.g, c.b, 1.0f, label);
        EXPECT_EQ(t.crt_backdrop, c.crt) << label;
        // Compares addresses, not values: both lookups must return the same entry of the palette
        // table, so neither may hand out a copy.
        EXPECT_EQ(&t, launcher_palette_named(c.palette)) << label;
    }
}

// The accent is not among these values; the system id test checks it for this palette.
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
    const float metrics[] = {t.spacing_xs,   t.spacing_s,    t.spacing_m,  t.spacing_l,
                             t.rounding_s,   t.rounding_l,   t.row_height, t.font_size,
                             t.size_display, t.size_caption, t.glow_width};
    // Paired with the metrics above by position, so a metric added to one list must be added at
    // the same place in the other. The loop takes its length from this list.
    const float want[] = {4, 8, 16, 24, 6, 14, 44, 18, 34, 13, 2.5f};
    for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) EXPECT_FLOAT_EQ(metrics[i], want[i]) << i;
}

// Each palette is compared with the PlayStation one, and the fixed values are then checked on that
// one alone. Together the two steps pin the state colours for the whole table.
TEST(LauncherTheme, every_palette_shares_metrics_and_state_colours) {
    const LauncherTheme& ps = launcher_theme_for_system("psx");
    for (int32_t i = 0; i < kLauncherPaletteCount; ++i) {
        const LauncherTheme& t = kLauncherPalettes[i].theme;
        const char* name = kLauncherPalettes[i].name;
        // The colour fields are arrays, so sizeof covers all four channels, alpha included. The
        // match must be exact to the byte, unlike the tolerant comparison in expect_rgba.
        EXPECT_EQ(std::memcmp(t.ok, ps.ok, sizeof t.ok), 0) << name;
        EXPECT_EQ(std::memcmp(t.warn, ps.warn, sizeof t.warn), 0) << name;
        EXPECT_EQ(std::memcmp(t.info, ps.info, sizeof t.info), 0) << name;
        EXPECT_EQ(std::memcmp(t.shadow, ps.shadow, sizeof t.shadow), 0) << name;
        // Reads eleven floats in one run, beginning at spacing_xs. This relies on the metrics
        // being declared next to each other in LauncherTheme: a field moved or inserted among them
        // would change what is compared, without a compile error.
        EXPECT_EQ(std::memcmp(&t.spacing_xs, &ps.spacing_xs, 11 * sizeof(float)), 0) << name;
    }
    expect_rgba(ps.ok, 0.275f, 0.89f, 0.608f, 1, "ok");
    expect_rgba(ps.warn, 0.961f, 0.698f, 0.235f, 1, "warn");
    expect_rgba(ps.info, 0.22f, 0.882f, 0.902f, 1, "info");
    expect_rgba(ps.shadow, 0, 0, 0, 0.18f, "shadow");
    // The highlight is not one of the shared colours: here it is nearly black, where the
    // PlayStation palette has white.
    expect_rgba(launcher_theme_for_system("gb").highlight, 0.043f, 0.055f, 0.031f, 1, "Game Boy highlight");
    // Default is the last entry of this table but the first of kShortNames, so an index into one
    // does not fit the other.
    EXPECT_STREQ(kLauncherPalettes[kLauncherPaletteCount - 1].name, "Default");
}

// This lookup wants the full display name and gives null for an unknown one. The lookup by system
// id differs: it falls back to Default and always has a theme to return.
TEST(LauncherTheme, palette_lookup_by_display_name_ignores_letter_case) {
    EXPECT_EQ(launcher_palette_named("playstation"), &launcher_theme_for_system("psx"));
    EXPECT_EQ(launcher_palette_named("NINTENDO 64"), &launcher_theme_for_system("n64"));
    EXPECT_EQ(launcher_palette_named("Saturn"), nullptr);
    EXPECT_EQ(launcher_palette_named(nullptr), nullptr);
}

// The palettes in the order default, PS, GBA, GBC, GB, GE, N64, NES, NDS.
const char* const kShortNames[9] = {"xx", "PS", "GBA", "GBC", "GB", "GE", "N64", "NES", "NDS"};

// Checks launcher_theme_by_name against a table with one row per colour field and one column per
// palette. The link colour has its own row because it does not always follow the accent: Game Boy
// and Game Boy Color both use the purple of Default, 0.604, 0.361, 1.0.
TEST(LauncherTheme, every_palette_has_its_own_colours_field_by_field) {
    struct Row {
        const char* field;
        // A pointer to a member that is an array of four floats. It lets one loop read a different
        // field of the theme for each row.
        float (LauncherTheme::*colour)[4];
        // The first index follows the order of kShortNames, so a new palette needs a column at the
        // same place in every row. Alpha is left out, since the loop expects 1 for all of these
        // fields.
        float rgb[9][3];
    } rows[] = {
        {"window_bg",
         &LauncherTheme::window_bg,
         {{0.039f, 0.051f, 0.086f},
          {0.039f, 0.047f, 0.078f},
          {0.047f, 0.043f, 0.09f},
          {0.055f, 0.039f, 0.063f},
          {0.043f, 0.055f, 0.031f},
          {0.035f, 0.047f, 0.075f},
          {0.075f, 0.078f, 0.086f},
          {0.051f, 0.055f, 0.063f},
          {0.035f, 0.043f, 0.055f}}},
        {"bg_alt",
         &LauncherTheme::bg_alt,
         {{0.071f, 0.09f, 0.145f},
          {0.063f, 0.078f, 0.122f},
          {0.082f, 0.075f, 0.145f},
          {0.09f, 0.063f, 0.102f},
          {0.071f, 0.09f, 0.051f},
          {0.059f, 0.082f, 0.129f},
          {0.106f, 0.11f, 0.122f},
          {0.086f, 0.094f, 0.106f},
          {0.059f, 0.071f, 0.086f}}},
        {"panel_bg",
         &LauncherTheme::panel_bg,
         {{0.078f, 0.102f, 0.157f},
          {0.071f, 0.094f, 0.149f},
          {0.094f, 0.086f, 0.165f},
          {0.102f, 0.071f, 0.114f},
          {0.082f, 0.102f, 0.059f},
          {0.067f, 0.094f, 0.149f},
          {0.098f, 0.102f, 0.114f},
          {0.098f, 0.106f, 0.118f},
          {0.075f, 0.086f, 0.102f}}},
        {"surface_raised",
         &LauncherTheme::surface_raised,
         {{0.125f, 0.165f, 0.243f},
          {0.11f, 0.153f, 0.251f},
          {0.145f, 0.133f, 0.247f},
          {0.157f, 0.106f, 0.176f},
          {0.122f, 0.153f, 0.086f},
          {0.106f, 0.153f, 0.235f},
          {0.145f, 0.153f, 0.169f},
          {0.149f, 0.161f, 0.18f},
          {0.114f, 0.133f, 0.157f}}},
        {"control_bg",
         &LauncherTheme::control_bg,
         {{0.106f, 0.137f, 0.208f},
          {0.086f, 0.114f, 0.18f},
          {0.118f, 0.11f, 0.2f},
          {0.129f, 0.09f, 0.145f},
          {0.098f, 0.125f, 0.071f},
          {0.082f, 0.114f, 0.176f},
          {0.125f, 0.129f, 0.145f},
          {0.125f, 0.137f, 0.153f},
          {0.094f, 0.11f, 0.129f}}},
        {"control_hover",
         &LauncherTheme::control_hover,
         {{0.145f, 0.188f, 0.278f},
          {0.129f, 0.176f, 0.271f},
          {0.161f, 0.149f, 0.271f},
          {0.18f, 0.125f, 0.204f},
          {0.141f, 0.176f, 0.098f},
          {0.122f, 0.173f, 0.263f},
          {0.176f, 0.184f, 0.204f},
          {0.173f, 0.188f, 0.212f},
          {0.133f, 0.165f, 0.192f}}},
        {"border",
         &LauncherTheme::border,
         {{0.169f, 0.208f, 0.314f},
          {0.157f, 0.196f, 0.282f},
          {0.204f, 0.188f, 0.325f},
          {0.235f, 0.161f, 0.263f},
          {0.18f, 0.22f, 0.125f},
          {0.149f, 0.204f, 0.298f},
          {0.204f, 0.212f, 0.235f},
          {0.2f, 0.216f, 0.239f},
          {0.204f, 0.235f, 0.267f}}},
        {"accent",
         &LauncherTheme::accent,
         {{0.604f, 0.361f, 1.0f},
          {0.18f, 0.49f, 1.0f},
          {0.463f, 0.427f, 0.945f},
          {0.859f, 0.239f, 0.616f},
          {0.545f, 0.675f, 0.059f},
          {0.09f, 0.635f, 0.902f},
          {0.878f, 0.227f, 0.184f},
          {0.898f, 0.196f, 0.153f},
          {0.078f, 0.788f, 0.886f}}},
        {"accent_alt",
         &LauncherTheme::accent_alt,
         {{0.431f, 0.247f, 0.812f},
          {0.102f, 0.353f, 0.839f},
          {0.325f, 0.29f, 0.741f},
          {0.643f, 0.157f, 0.451f},
          {0.376f, 0.51f, 0.098f},
          {0.055f, 0.451f, 0.702f},
          {0.686f, 0.145f, 0.114f},
          {0.659f, 0.118f, 0.09f},
          {0.047f, 0.553f, 0.667f}}},
        {"highlight",
         &LauncherTheme::highlight,
         {{1.0f, 1.0f, 1.0f},
          {1.0f, 1.0f, 1.0f},
          {1.0f, 1.0f, 1.0f},
          {1.0f, 1.0f, 1.0f},
          {0.043f, 0.055f, 0.031f},
          {1.0f, 1.0f, 1.0f},
          {1.0f, 1.0f, 1.0f},
          {1.0f, 1.0f, 1.0f},
          {0.02f, 0.043f, 0.055f}}},
        {"link",
         &LauncherTheme::link,
         {{0.604f, 0.361f, 1.0f},
          {0.18f, 0.49f, 1.0f},
          {0.463f, 0.427f, 0.945f},
          {0.604f, 0.361f, 1.0f},
          {0.604f, 0.361f, 1.0f},
          {0.09f, 0.635f, 0.902f},
          {0.204f, 0.451f, 0.878f},
          {0.898f, 0.196f, 0.153f},
          {0.329f, 0.573f, 0.929f}}},
        {"text",
         &LauncherTheme::text,
         {{0.925f, 0.933f, 0.965f},
          {0.91f, 0.925f, 0.961f},
          {0.922f, 0.918f, 0.957f},
          {0.937f, 0.918f, 0.945f},
          {0.914f, 0.929f, 0.878f},
          {0.914f, 0.929f, 0.961f},
          {0.929f, 0.933f, 0.945f},
          {0.925f, 0.925f, 0.933f},
          {0.925f, 0.941f, 0.957f}}},
        {"text_dim",
         &LauncherTheme::text_dim,
         {{0.529f, 0.565f, 0.659f},
          {0.494f, 0.541f, 0.639f},
          {0.525f, 0.51f, 0.647f},
          {0.596f, 0.541f, 0.62f},
          {0.545f, 0.573f, 0.475f},
          {0.498f, 0.545f, 0.643f},
          {0.541f, 0.557f, 0.596f},
          {0.541f, 0.557f, 0.588f},
          {0.557f, 0.596f, 0.639f}}},
    };
    // These rows carry their alpha, because the last one, the shadow, is 0.18 and not 1.
    const float shared[][4] = {{0.275f, 0.89f, 0.608f, 1},
                               {0.961f, 0.698f, 0.235f, 1},
                               {0.22f, 0.882f, 0.902f, 1},
                               {0, 0, 0, 0.18f}};
    // Runs parallel to the rows of shared: entry k names the field whose colour is in row k.
    float(LauncherTheme::*const shared_fields[])[4] = {&LauncherTheme::ok, &LauncherTheme::warn,
                                                       &LauncherTheme::info, &LauncherTheme::shadow};
    // In the order of kShortNames again: the backdrop is on for Default, GE and NES only.
    const int32_t crt[9] = {1, 0, 0, 0, 0, 1, 0, 1, 0};
    for (int p = 0; p < 9; ++p) {
        LauncherTheme t;
        // A float left with this filling would be a tiny negative number and the backdrop flag a
        // large negative one. Neither equals an expected value, so a field that was skipped fails
        // its check.
        std::memset(&t, 0xA5, sizeof t);  // every field must be written
        // The function returns the pointer it was given. ASSERT ends the test here if it does not,
        // as the checks that follow would then read a theme that may not have been filled.
        ASSERT_EQ(launcher_theme_by_name(&t, kShortNames[p]), &t);
        for (const Row& r : rows) {
            // Names the palette and the field, for example "GBA border", because every failure in
            // this loop comes from the same source line.
            const std::string what = std::string(kShortNames[p]) + " " + r.field;
            expect_rgba(t.*r.colour, r.rgb[p][0], r.rgb[p][1], r.rgb[p][2], 1, what.c_str());
        }
        // The same four values are expected for each palette, here in the copy filled by short
        // name.
        for (int k = 0; k < 4; ++k) {
            const float* w = shared[k];
            expect_rgba(t.*shared_fields[k], w[0], w[1], w[2], w[3], kShortNames[p]);
        }
        // Copied out field by field, so this check does not depend on how LauncherTheme lays out
        // its metrics, as the comparison of eleven floats in a row does.
        const float metrics[] = {t.spacing_xs,   t.spacing_s,    t.spacing_m,  t.spacing_l,
                                 t.rounding_s,   t.rounding_l,   t.row_height, t.font_size,
                                 t.size_display, t.size_caption, t.glow_width};
        const float want[] = {4, 8, 16, 24, 6, 14, 44, 18, 34, 13, 2.5f};
        for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i)
            EXPECT_FLOAT_EQ(metrics[i], want[i]) << kShortNames[p] << " metric " << i;
        EXPECT_EQ(t.crt_backdrop, crt[p]) << kShortNames[p];
        // The window's choice by system id reads the same table.
        EXPECT_EQ(std::memcmp(&t, &launcher_theme_for_system(kShortNames[p]), sizeof t), 0) << kShortNames[p];
    }
}

// Every letter of a prefix has to match. "PX" fails on its second letter, "N6x" and "NDx" on their
// third, and all three give Default. "gbx" still gives Game Boy, because "gb" is enough when no
// longer prefix fits. "64" shows that the digits without the leading n pick nothing.
TEST(LauncherTheme, short_names_pick_by_their_leading_letters) {
    struct Case {
        const char* name;
        int palette;  // index into kShortNames
    } cases[] = {
        {nullptr, 0}, {"", 0},    {"Psx", 1}, {"pS", 1},  {"P", 0},   {"PX", 0}, {"gba", 2},  {"gBa", 2},
        {"GBc", 3},   {"gbx", 4}, {"Gb", 4},  {"ge", 5},  {"Gx", 0},  {"g", 0},  {"n64", 6},  {"N6x", 0},
        {"N6", 0},    {"nes", 7}, {"nEs", 7}, {"nds", 8}, {"NDx", 0}, {"n", 0},  {"snes", 0}, {"64", 0},
    };
    for (const Case& c : cases) {
        const char* label = c.name ? c.name : "(null)";
        // Both start without values and are compared whole below, so the test relies on
        // launcher_theme_by_name writing the complete struct.
        LauncherTheme got, want;
        launcher_theme_by_name(&got, c.name);
        // The expected theme comes from the same function, whose values the field by field test
        // pins. The nine accents all differ, so two equal themes can only mean the same palette.
        launcher_theme_by_name(&want, kShortNames[c.palette]);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << label << " wants " << kShortNames[c.palette];
    }
    // A null destination is accepted: nothing is filled in and null comes back, even though the
    // name is a valid one.
    EXPECT_EQ(launcher_theme_by_name(nullptr, "PS"), nullptr);
}

}  // namespace
