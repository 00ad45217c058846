// The Mods view's feature page: Install, Disable all, the search, one flat
// list of every feature in stable sorted groups, and the chosen feature's
// details, files, validation messages and options. Every edit goes straight
// through the model's mod provider; the catalogue is read again each frame
// and nothing of it is kept between frames. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "launcher/screens/mod_options.h"
#include "vanto_launcher_mods.h"

struct LauncherModel;
struct LauncherTheme;

// Draws the page into the current window; nothing without a model or a
// provider offering the five feature slots.
void draw_mod_features(LauncherModel* m, const LauncherTheme* th);

// One frame's list: the rows the search lets through, in provider order in
// `found` and in drawing order in `items` (pointers into `found`, sorted by
// mod_feature_less, stably), and what the selection rule needs to know about
// the listed features. Move-only: `items` points into `found`.
struct ModFeatureList {
    std::vector<ModFeatureListItem> found;
    std::vector<const ModFeatureListItem*> items;
    int32_t listed = 0;         // features the provider lets the page show
    int32_t first_listed = -1;  // provider index of the first of them

    ModFeatureList() = default;
    ModFeatureList(ModFeatureList&&) = default;
    ModFeatureList& operator=(ModFeatureList&&) = default;
    ModFeatureList(const ModFeatureList&) = delete;
    ModFeatureList& operator=(const ModFeatureList&) = delete;
};

// Builds the list and settles the model's selection: clamped to the count,
// moved to the first row (or the first listed feature) when the selected one
// is no longer listed. A selected feature the search hides stays selected.
// The second form refills `out`, keeping its storage from frame to frame.
ModFeatureList mod_feature_list_build(LauncherModel* m, const VantoLauncherCModProvider* p);
void mod_feature_list_build(LauncherModel* m, const VantoLauncherCModProvider* p, ModFeatureList* out);

// The header of a group run: "General" for the empty group.
const char* mod_feature_group_label(const char* group);

// The heading to draw before an option of `group`, or null when the group did
// not change; `current` starts empty, so options before the first grouped
// one get none, and an ungrouped one after a group gets "Configuration".
const char* mod_feature_option_heading(std::string& current, const char* group);

// Switches off every shown, enabled feature in provider order; on the first
// refusal switches the ones already done back on, latest first, and reports
// the provider's sentence. The result goes to the mod status message.
void mod_features_disable_all(LauncherModel* m);

// Where the page drew its controls in the last frame (screen positions),
// for tests and scripted runs that press them.
struct ModFeaturesProbe {
    ImVec2 install_centre{}, disable_all_centre{};
    std::vector<std::pair<int32_t, ImVec2>> rows;       // provider index, row centre
    std::vector<std::pair<int32_t, ImVec2>> checks;     // provider index, checkbox centre
    std::vector<std::string> headers;                   // group runs in order
    std::vector<std::string> option_headings;           // detail pane, in order
    std::vector<std::pair<std::string, ImVec2>> links;  // url, link centre
    std::vector<std::pair<std::string, ImVec2>> open_folders;  // resource id, "Open folder" centre
};
const ModFeaturesProbe& mod_features_probe();
