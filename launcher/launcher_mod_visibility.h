// Whether a mod feature or package is shown in the mod pages: the one place
// the screens ask, so hidden features follow the provider's switch
// everywhere. Reads the provider only.
#pragma once
#include <cstdint>

#include "vanto_launcher_mods.h"

extern "C" {
int32_t launcher_mod_feature_concealed(const VantoLauncherCModProvider* provider,
                                       const VantoLauncherCModFeature* feature);
int32_t launcher_mod_feature_listed(const VantoLauncherCModProvider* provider,
                                    const VantoLauncherCModFeature* feature);
int32_t launcher_mod_package_listed(const VantoLauncherCModProvider* provider, const char* package_id);
int32_t launcher_mod_listed_feature_count(const VantoLauncherCModProvider* provider);
}
