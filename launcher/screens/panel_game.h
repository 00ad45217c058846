// The dashboard's game panel: box art (or a drawn stand-in), the media
// status (the disc verdict block for disc profiles), Browse, the built-in
// picker fallback, the BIOS notice, the last job's message, the MSU-1 offer
// and the save row. The verdict block is shared with the setup wizard.
// Layout decisions are pure functions below so they can be tested apart
// from drawing. UI thread only; nothing is kept between frames.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "vanto_launcher_verify.h"

struct LauncherModel;

// Images the screen loop loads once; id 0 when the file is missing.
extern LauncherTexture g_boxart;
extern LauncherTexture g_verdict_ok;
extern LauncherTexture g_verdict_warn;
extern LauncherTexture g_verdict_bad;
extern LauncherTexture g_verdict_none;

void draw_game_panel(LauncherModel* m, const LauncherTheme& th, bool fill);
void draw_verdict_block(LauncherModel* m, const LauncherTheme& th, float width);

// ---- layout decisions ----

// What the panel holds besides the art, for the art's height.
struct GameArtReserve {
    bool disc = false;         // disc profile
    bool multi_disc = false;   // the roster holds more than one disc
    bool save_row = false;     // sram offered
    bool password = false;     // a password text or record path is set
    bool bios_notice = false;  // a BIOS is required and missing
    bool msu1_offer = false;
    bool builtin_picker = false;  // the built-in picker fallback is shown
    bool native_offer = false;    // the native build button is shown
    float job_text_h = 0.0f;      // wrapped job message height, 0 when none
    float item_spacing_y = 0.0f;  // added with a job message
};
float game_art_reserved(const GameArtReserve& r);
// True when the panel offers the native build of the disc: the host can
// generate and rebuild, nothing demands it yet, and no job runs.
bool game_native_offer_shown(const LauncherModel* m);
// The art height for the window height; 0 when the art is left out (below 96).
float game_art_height(float visible_h, float window_pad_y, float reserved);

// Box art of `tex_w` x `tex_h` drawn `h` high in `avail_w`: shrunk to the
// width with its aspect kept when it would be wider.
struct ArtBox {
    float w, h;
};
ArtBox game_boxart_box(float h, float avail_w, int32_t tex_w, int32_t tex_h);
// The drawn stand-in's width.
float game_placeholder_width(float avail_w, float h);

// Verdict presentation.
enum class VerdictIcon { None, Ok, Warn, Bad };
enum class VerdictColour { TextDim, Ok, Warn, Bad };
struct VerdictLook {
    const char* line;  // untranslated
    VerdictIcon icon;
    VerdictColour colour;
};
VerdictLook verdict_look(bool media_selected, int32_t verdict);
// The fixed colour of a rejected disc.
extern const float kVerdictBadColour[4];

// "ROM" for a null or empty noun.
const char* game_media_noun(const char* noun);
// "Browse For Disc", or "Browse For Disc 2" with a disc number when the
// roster has two or more discs; at most 47 bytes, cut at a character start.
std::string game_browse_label(const char* browse_for, const char* noun, int32_t disc_count,
                              int32_t disc_number);
// "Select Disc 2" with a number above 0, else "Select Disc"; at most 63 bytes.
std::string game_browse_title(const char* noun, int32_t disc_number);
// "Browse For Disc (built-in)"; at most 63 bytes.
std::string game_builtin_browse_label(const char* browse_for, const char* noun);

// The game info's own media patterns when given, else the profile's, else none.
struct MediaPatterns {
    const char* const* list = nullptr;
    int32_t count = 0;
    const char* label = nullptr;
};
MediaPatterns game_media_patterns(const LauncherModel* m);

// One checklist row of the verdict block.
struct ChecklistRow {
    const char* key;  // untranslated
    std::string value;
    bool marked;  // a mark is drawn (media selected)
    bool ok;      // the mark's value
};
std::vector<ChecklistRow> verdict_checklist(const VantoLauncherCDiscVerify& v, bool media_selected,
                                            bool netplay_enabled);
// The netplay note shown under the checklist.
bool verdict_note_shown(const VantoLauncherCDiscVerify& v, bool media_selected, bool netplay_enabled);

// At most `max_bytes` bytes of UTF-8 text, never ending inside a character.
std::string utf8_cut(const std::string& text, size_t max_bytes);

// Cartridge media verified against every hash the game gives.
bool game_rom_verified(const LauncherModel* m);
