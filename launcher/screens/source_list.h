// The rows of a player's input-source choice: none, the keyboard (player 1
// with or without the mouse) and the gamepads, where pads configured before
// stay listed while unplugged and a pad another player holds cannot be
// picked. Drawn inside the combo list of the player panel and the
// controller page; a click is applied to the model at once. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherGamepadInfo;

inline constexpr int kSourceCandidateMax = 32;

struct SourceCandidate {
    char guid[40];
    char name[64];
    int32_t number;  // SDL id of the connected pad, else the stored pad index
    bool connected;
};

// The gamepad rows for `player` (0..7) in list order; returns how many (at most `max`).
int source_candidates(const LauncherModel* m, int player, const LauncherGamepadInfo* pads, int pad_count,
                      SourceCandidate* out, int max);
// The row caption: the name, then " (disconnected)" for an unplugged pad; 95 characters at most.
void source_caption(const SourceCandidate& c, char* out, size_t size);
// Whether another visible player already uses the pad with this id.
bool source_taken_by_other(const LauncherModel* m, int player, const char* guid);

// Draws the rows for `player` over the pads of this frame and applies a click.
void draw_source_selectables(LauncherModel* m, int player);
// The same over an explicit pad list.
void draw_source_selectables_with(LauncherModel* m, int player, const LauncherGamepadInfo* pads,
                                  int pad_count);
