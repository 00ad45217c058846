// Launcher model operations on the PlayStation's save and player settings:
// the two memory cards (path, inserted, used save blocks, a new blank card),
// the multitap and its analog pads, the number of player panels, the netplay
// room size and the audio output device. All edit the model's live settings
// block on the UI thread; the card writer and the host's inspect callback run
// synchronously.
#pragma once
#include <cstdint>

#include "launcher/launcher_model.h"

// The blank card image: 16 blocks of 8,192 bytes, block 0 the directory.
constexpr uint32_t kLauncherMemcardBytes = 131072;

// Fills a blank, formatted card image of kLauncherMemcardBytes bytes.
void vantoui_memcard_format_image(uint8_t* image);
// Writes a blank card to the path through a temporary file renamed into
// place: 0 when the whole image was written, -1 otherwise (then the old file,
// if any, is untouched and "[launcher] cannot write <path>" is logged).
extern "C" int32_t vantoui_memcard_format_file(const char* path);

// Card 0 or 1; bit i set = save block i + 1 in use.
uint16_t launcher_model_memcard_blocks_used(const LauncherModel* m, int32_t card);
// Stores the path and asks the host about the card. A path longer than 511
// characters is refused with a sentence in memcard_status; the card keeps
// its old path.
void launcher_model_set_memcard_path(LauncherModel* m, int32_t card, const char* path);
void launcher_model_toggle_memcard(LauncherModel* m, int32_t card);
// Writes a blank card and uses it; 1 when the card was made. A failure
// leaves the old path and says so in memcard_status.
int32_t launcher_model_new_memcard(LauncherModel* m, int32_t card, const char* path);

int32_t launcher_model_multitap_available(const LauncherModel* m);
int32_t launcher_model_multitap_enabled(const LauncherModel* m);
void launcher_model_toggle_multitap(LauncherModel* m);
int32_t launcher_model_multitap_analog_available(const LauncherModel* m);
int32_t launcher_model_multitap_analog_enabled(const LauncherModel* m);
void launcher_model_toggle_multitap_analog(LauncherModel* m);
int32_t launcher_model_visible_player_count(const LauncherModel* m);
int32_t launcher_model_netplay_room_max_players(const LauncherModel* m, int32_t host);

// At most 127 characters of the name are kept; empty = system default.
void launcher_model_set_audio_device(LauncherModel* m, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* m);
