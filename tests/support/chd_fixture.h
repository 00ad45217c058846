// Builds small CD images (BIN files plus a cue sheet) with known content and
// runs chdman on them, for the CHD reader's tests. The disc: a Mode 2/2352
// data track (valid Form 1 sectors, a repeated hunk, Form 2 and garbage
// sectors), then two audio tracks (a sine with a cue PREGAP, noise with an
// INDEX 00 pregap stored in the file).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace karvo_test {

// Raw 2352-byte Mode 2 sectors at `lba` (header MSF = lba + 150) with valid EDC/ECC.
void make_mode2_form1_sector(uint8_t* sector, uint32_t lba, const uint8_t* user /* 2048 bytes */);
void make_mode1_sector(uint8_t* sector, uint32_t lba, const uint8_t* user /* 2048 bytes */);
void make_mode2_form2_sector(uint8_t* sector, uint32_t lba, const uint8_t* user /* 2324 bytes */);

struct FixtureTrack {
    int number;                // 1-based
    std::string chd_type;      // expected metadata TYPE
    int frames;                // expected FRAMES (stored frames, stored pregap included)
    int pregap;                // expected PREGAP
    bool pregap_stored;        // expected PGTYPE starts with 'V'
    std::vector<uint8_t> bin;  // the track's FRAMES frames as in the BIN (2352 bytes each)
};

struct FixtureDisc {
    std::filesystem::path cue;
    std::vector<FixtureTrack> tracks;
};

struct FixtureOptions {
    int data_frames = 299;  // at least 280
    int sine_frames = 150;
    int noise_frames = 100;  // at least 31 (30 of them silent pregap)
    bool break_ecc = false;  // flip one P-parity byte in every Form 1 sector
    bool audio = true;       // false: the data track alone
    bool mode1 = false;      // a MODE1/2352 track of Mode 1 sectors instead of Mode 2
};

// Writes data.bin, sine.bin, noise.bin and disc.cue into `dir`.
FixtureDisc write_fixture_disc(const std::filesystem::path& dir, const FixtureOptions& options = {});

// The chdman program on PATH, or empty when it is not installed.
std::filesystem::path chdman_path();

// Runs chdman with `args` (argv without the program); true when it exited 0.
// `output` gets its merged stdout and stderr.
bool run_chdman(const std::vector<std::string>& args, std::string* output);

}  // namespace karvo_test
