// Projection scale file: reads `[video] fov_scale` from the title's
// configuration file so that start-up can hand it to the GTE's field-of-view
// factor. Start-up calls it once with the resolved game.toml.
#pragma once

#include <filesystem>

// The scale (finite, > 0, <= 8), or 1.0 with one line on stderr when the file
// or the value is unusable; 1.0 silently when the key is absent.
double psx_projection_scale_load_config(const std::filesystem::path& path);
