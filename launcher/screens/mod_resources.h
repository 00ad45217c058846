// Files and folders that mod features ask the user for: one picker per
// resource, the chosen path stored through the provider, and the walk over a
// feature's required resources that have no path yet. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vanto_launcher_mods.h"

struct LauncherModel;

// Called once the picker answered: the path (null for a cancel) and whether
// the provider accepted it.
using ModResourceContinuation = std::function<void(const char* path, bool ok)>;

// The comma-separated pattern list, empty pieces dropped, pieces untrimmed.
std::vector<std::string> mod_resource_patterns(const char* list);
// "directory" and "folder" resources are chosen with the folder picker.
bool mod_resource_wants_folder(const char* format);

// Opens the resource's picker; the answer goes to feature_resource_set_path
// and the mod status message, then to `then` when given. Nothing happens
// without a model, a provider or its set-path slot.
void pick_mod_feature_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                               const VantoLauncherCModResource* resource, ModResourceContinuation then);

// Asks, one picker after the other, for every required resource of the
// feature from `start` on whose path is empty; stops at the first cancel or
// refusal.
void prompt_missing_mod_resources(LauncherModel* m, const std::string& package_id,
                                  const std::string& feature_id, int32_t start);
