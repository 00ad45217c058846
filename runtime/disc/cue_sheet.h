// Cue sheets: the files a sheet names (each located on disk, letter case
// forgiven) and its tracks with index positions, pregaps and postgaps.
// Used by the disc image reader and by disc path resolution; parsing is
// lenient and never fails, problems show only in the flags.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace KarvoV4 {

struct CueFileRef {
    std::string name;            // as written in the sheet, without quotes
    std::filesystem::path path;  // where the file was found (or the candidate)
    bool binary = false;         // type word is BINARY (any case)
    bool exists = false;         // located path exists and is not a folder
};

struct CueTrack {
    int32_t number = 0;       // from the TRACK line
    bool audio = false;       // TRACK type contains AUDIO
    uint64_t file_index = 0;  // FILE in force when INDEX 01 was read
    uint32_t index01 = 0;     // frames from the start of that file
    uint32_t index00 = 0;     // frames; 0 when absent
    bool has_index00 = false;
    uint32_t pregap = 0;   // PREGAP length in frames, 0 = none
    uint32_t postgap = 0;  // POSTGAP length in frames, 0 = none
};

struct CueSheet {
    bool opened = false;  // the cue file could be opened, whatever it holds
    bool missing = false;  // not opened because nothing has that name
    std::string error;     // why it was not opened (one sentence), else empty
    std::vector<CueFileRef> files;
    std::vector<CueTrack> tracks;  // in the order of their INDEX 01 lines

    bool usable() const;
    bool has_non_binary_file() const;
    size_t data_file_index() const;
};

// Sheets larger than this are not cue sheets and are not opened.
inline constexpr uint64_t kCueSheetMaxBytes = 1u << 20;

CueSheet parse_cue_sheet(const std::filesystem::path& cue_path);
bool path_has_extension_ci(const std::filesystem::path& path, std::string_view ext);
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& folder, const std::string& name);

// ASCII case folding shared by the disc layer's name comparisons.
bool equals_ci(std::string_view a, std::string_view b);

}  // namespace KarvoV4
