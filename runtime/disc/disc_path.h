// Disc path resolution: for one chosen file, which file the disc reader
// opens, which file holds the data track, and one sentence for the user when
// a file was substituted or a cue sheet cannot be mounted. Used by disc
// identity, the launch code and the mod runtime. Never fails by result.
#pragma once
#include <filesystem>
#include <string>

namespace KarvoV4 {

struct DiscPathResolution {
    std::filesystem::path requested_path;  // the chosen path, absolute
    std::filesystem::path mount_path;      // cue sheet, CHD or raw image to open
    std::filesystem::path data_path;       // file of the data track
    bool via_cue = false;                  // mount_path is a usable cue sheet
    bool redirected_to_cue = false;        // a raw image was swapped for its owning sheet
    bool cue_fallback = false;             // an unmountable sheet was swapped for a raw image
    std::string message;                   // one sentence for the user, or empty
};

DiscPathResolution resolve_disc_path(const std::filesystem::path& chosen);

}  // namespace KarvoV4
