// Mod option widgets, the feature search and order, and the install
// callback shared by the feature page, the lobby and the package page.
// Every widget works on a 128-byte copy of the provider's value text and
// reports a change; the caller commits it through its own provider slot.
// UI thread only: the widgets keep their edit state in statics.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "launcher/screens/picker_requests.h"
#include "vanto_launcher_mods.h"

struct LauncherModel;

// One row of the feature page: the feature's index in the provider's list
// and a copy of its record.
struct ModFeatureListItem {
    int32_t index = 0;
    VantoLauncherCModFeature feature{};
};

// Fetches choice `index` of the option being drawn into a cleared record;
// false skips it. An empty function gives an empty list.
using ModChoiceFetch = std::function<bool(int32_t index, VantoLauncherCModChoice* out)>;

// One feature option for one frame: the widget by type, its tooltip, and a
// commit through feature_set_option. A disabled option is drawn greyed and
// never commits.
void draw_mod_feature_option(LauncherModel* m, const VantoLauncherCModFeature* feature,
                             const VantoLauncherCModOption* opt);

// The widget of one option of any type inside its own identifier scope, over
// `value` (128 bytes, holding the current value on entry); true when the user
// changed it, `value` then holding the new text. Draws the tooltip too. Does
// not consult `disabled` (the caller decides).
bool draw_mod_option_widget(const VantoLauncherCModOption* opt, char* value, const ModChoiceFetch& fetch);

// The choice box's preview for `value`: the first matching choice's label (its
// value when the label is empty), else the value itself.
std::string mod_choice_preview(const VantoLauncherCModOption* opt, const char* value,
                               const ModChoiceFetch& fetch);

// True when the user finished editing the text field; `out` (128 bytes) then
// holds the new value. The field being edited keeps its own text while the
// other text fields on the page show their provider values.
bool draw_mod_text_option(const VantoLauncherCModOption* opt, char* out);

// True when a new value is committed; `out` (128 bytes) then holds it in
// decimal, clamped to the range and snapped to the step grid from `min`.
bool draw_mod_integer_option(const VantoLauncherCModOption* opt, char* out);

// The integer rules, without a frame: the value text parsed (letters or an
// out-of-range number give `min`, an empty text 0), the clamp (`min` wins
// over `max`) and the snap down to the grid min, min+step, ... (step 0 or
// negative: 1).
int64_t mod_integer_parse(const char* value, int64_t min);
int64_t mod_integer_clamp(int64_t v, int64_t min, int64_t max);
int64_t mod_integer_commit_value(int64_t v, int64_t min, int64_t max, int64_t step);

// Group headings of an option list: returns the heading to draw before an
// option of `group` ("General" for the empty group), or null when the group
// did not change; `current` starts empty and follows the groups.
const char* mod_option_group_heading(std::string& current, const char* group);

bool mod_feature_text_matches(const char* query, const VantoLauncherCModFeature* feature);
// Group, then name, package id and feature id, byte-wise; sort stably.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);

// Writes a sentence into the model's mod status message, cut at a UTF-8
// character start within 255 bytes; a null model is ignored.
void mod_status_write(LauncherModel* m, const char* text);
// The provider's error sentence, or "The mod operation failed." when the
// slot is missing or gives null or an empty text.
void mod_status_failure(LauncherModel* m, const VantoLauncherCModProvider* provider);

// The feature page's install step: installs a picked archive (null: a cancel,
// nothing happens) and reports the result in the mod status message.
void mod_feature_install_picked(LauncherModel* m, const char* path);
// The same, as the picker callback of the feature page's install button.
PickCallback mod_feature_install_callback(LauncherModel* m);
