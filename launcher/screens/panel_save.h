// The dashboard's save panel: memory-card slots (picture, Enabled switch,
// name, used blocks, the 15-block strip, Browse and New) for card profiles,
// else the save row (password line and battery save), which the game panel
// also draws. Layout decisions are pure functions below. UI thread only.
#pragma once
#include <cstdint>
#include <string>

#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"

struct LauncherModel;

// The card picture, loaded once by the screen loop; id 0 when missing.
extern LauncherTexture g_memcard;

void draw_save_row(LauncherModel* m, const LauncherTheme& th);
void draw_memcard_slot(LauncherModel* m, const LauncherTheme& th, int card);

// The card requests of the slot buttons (what Browse and New hand to the pickers).
void memcard_browse(LauncherModel* m, int card);
void memcard_new(LauncherModel* m, int card);

// ---- layout decisions ----

// Cards shown: the profile's count when 1 or 2, else 2.
int32_t memcard_count(int32_t profile_count);
// Cards side by side in `avail_w` (300 wide, `gap` apart), 1..count.
int32_t memcard_columns(float avail_w, float gap, int32_t count);
// One card's width: 300 side by side, min(avail, 300) stacked.
float memcard_card_width(float avail_w, int32_t columns);
// Filling the column needs more than 180 pixels of height.
bool memcard_fill(bool requested, float avail_h);
struct CardPicture {
    float w, h;
};
CardPicture memcard_picture(bool fill, float avail_w, float avail_h);
// Used save blocks: the set bits among 0..14.
int32_t memcard_used(uint16_t mask);
// The last path component, or "Memory Card 2" (`caption` and card + 1) when
// the path or its last component is empty.
std::string memcard_name(const char* path, const char* caption, int card);
// Block square size for the slot width.
float memcard_square(float avail_w);
// Height between the strip and the buttons.
float memcard_spacer(bool fill, float avail_h);

// The password line's label.
const char* save_row_label(const LauncherModel* m);
// The longest prefix of `name` (cut at character starts) that fits `budget`
// with "…" appended, "…" alone when none does; the whole name when it fits or
// the budget is not positive. `width` measures a text.
std::string save_name_fit(const char* name, float budget, float (*width)(const char* text));
// Size of the battery-save file, -1 when there is none or it cannot be opened.
long long save_file_size(const char* path);
