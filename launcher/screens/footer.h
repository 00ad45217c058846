// The bottom bar of every launcher frame: the view's left part (skip switch,
// Restore Defaults, the netplay actions), the secondary button (QUIT GAME
// when resuming, NETPLAY with a netplay table) and the main action, PLAY or
// RESUME, which ends in the launch commit. UI thread only.
#pragma once
#include <cstdint>
#include <string>

struct LauncherModel;
struct LauncherTheme;

// Layout, in logical units.
constexpr float kFooterRowTop = 1.5f + 22.25f;
constexpr float kFooterPlayWidth = 210.0f;
constexpr float kFooterButtonHeight = 46.0f;
constexpr float kFooterSecondaryWidth = 170.0f;
constexpr float kFooterSecondaryGap = 12.0f;
constexpr float kFooterNetplayWideMin = 708.0f;

// What the disabled main action's hover text is decided from.
struct FooterPlayFacts {
    const char* bios_label;  // the profile's BIOS name; null or "" when none
    bool bios_missing;
    bool bios_required;
    bool bios_accepted;
    bool media_valid;
    const char* media_verdict;  // "--" when the selected file cannot be read
    int32_t verify_mode;        // 1: media needs a verdict
    int32_t verify_state;       // 0 none, 1 accepted, 2 warning, 3 rejected
    bool setup_job_running;
    const char* media_noun;  // "Disc"; "ROM" when the profile gives none
};
FooterPlayFacts footer_play_facts(const LauncherModel* m);
// Why the main action is disabled; the first reason that holds.
std::string footer_play_tooltip(const FooterPlayFacts& f);
// The main action takes presses when the game can start or when a press
// explains a blocking BIOS.
bool footer_play_enabled(bool can_launch, bool bios_blocks_play);

enum class FooterSecondary { none, quit_game, netplay };
FooterSecondary footer_secondary(const LauncherModel* m);
// The main action is drawn on every view but 3, 7 and 8.
bool footer_main_action_shown(int32_t view);
bool footer_netplay_wide(float width);

// A press of the enabled main action.
void footer_play_pressed(LauncherModel* m);

// Set by the loop when this frame's events hold a Return or keypad Enter
// key press (kept even when its release came before the frame); cleared
// after each frame. Dear ImGui 1.86 presses buttons on Space only, so the
// footer reads it: Return starts the focused, enabled main action when no
// item is active and no popup is open.
extern bool g_footer_return_pressed;

void draw_footer(LauncherModel* m, const LauncherTheme* th);
