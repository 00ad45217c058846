// The launcher's mod provider table over the mod runtime's catalogue:
// start-up hands it to the launcher in the game-info record.
#pragma once

#include "include/vanto_launcher_mods.h"

namespace KarvoV4 {

// The one static table; alive for the whole run.
VantoLauncherCModProvider* mod_runtime_launcher_provider();
void mod_runtime_set_hide_hidden_features(bool hide);

}  // namespace KarvoV4
