// Disc fixtures for the disc-image tests: multi-track CUE/BIN sets (a data
// track and audio tracks of known PCM, with PREGAP, INDEX 00 and POSTGAP
// variants, one file or one file per track) with the expected LBA layout,
// ISO 9660 trees made by genisoimage, and a small argv-only program runner.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace karvo_test {

struct CueTrackSpec {
    bool audio = false;
    uint32_t sectors = 0;  // sectors from INDEX 01 on, stored in the file
    uint32_t index00 = 0;  // sectors between INDEX 00 and INDEX 01, stored in the file
    uint32_t pregap = 0;   // PREGAP sectors, not stored
    uint32_t postgap = 0;  // POSTGAP sectors, not stored
};

struct CueDiscSpec {
    std::vector<CueTrackSpec> tracks;
    bool file_per_track = false;
    std::string base = "game";      // file names: base.cue, base.bin or base (Track NN).bin
    std::vector<uint8_t> data_iso;  // 2048-byte ISO sectors for the first data track; empty = pattern
};

struct CueExpectedTrack {
    int number = 0;
    bool audio = false;
    uint32_t start_lba = 0;
    uint32_t pregap_lba = 0;
};

struct CueDiscFixture {
    std::filesystem::path cue;
    std::vector<std::filesystem::path> bins;
    std::vector<CueExpectedTrack> tracks;
    std::vector<uint8_t> image;  // every sector in LBA order, 2352 bytes each, gaps zero
    uint32_t sector_count() const { return uint32_t(image.size() / 2352); }
    const uint8_t* sector(uint32_t lba) const { return image.data() + size_t(lba) * 2352; }
};

// Known PCM of an audio sector: depends on the track number and the sector's
// position within the track's stored region.
void fill_audio_pcm(int track, uint32_t k, uint8_t* out2352);

// Writes the CUE/BIN set into `dir`; the expected model is computed
// independently of the reader.
CueDiscFixture write_cue_disc(const std::filesystem::path& dir, const CueDiscSpec& spec);

// "mm:ss:ff" of a frame count.
std::string cue_msf(uint32_t frames);

// Runs argv[0] (looked up on PATH) with the given arguments, no shell;
// output goes to `log` when given. True when it exits 0.
bool run_program(const std::vector<std::string>& argv, std::string* log = nullptr);

// Builds a disc with the tree's own tools/mkdisc (`args` as its command line
// takes them) at `out` and answers the CUE sheet `out`.cue; a failed build
// is a test failure carrying the tool's output.
std::filesystem::path make_mkdisc_disc(const std::filesystem::path& out, const std::vector<std::string>& args);

// One file of an ISO 9660 tree; a name with '/' lands in that subfolder.
struct IsoFile {
    std::string name;
    std::vector<uint8_t> data;
};
// Builds a 2048-byte-sector ISO image with genisoimage from the files.
bool make_iso9660(const std::filesystem::path& work_dir, const std::vector<IsoFile>& files,
                  const std::string& volume_id, std::vector<uint8_t>& iso, std::string* log = nullptr);

std::vector<uint8_t> text_bytes(const std::string& s);
void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& data);
void write_text(const std::filesystem::path& p, const std::string& text);

}  // namespace karvo_test
