// The reader's private view of a mounted CHD: the open handle, the one-hunk
// cache and the LBA map of CHD spans. Shared by iso_reader.cpp (reads) and
// iso_reader_chd.cpp (mount, frame reads); nobody else includes it.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/disc/iso_reader.h"

namespace PS1 {

struct CHDSpan {
    uint32_t first_lba = 0;
    uint32_t count = 0;
    uint64_t first_frame = 0;  // frame number over the whole CHD
    CHDTrackMode mode = CHDTrackMode::MODE2;
    bool stored = true;  // false: a pregap the CHD does not hold, reads as zeros
};

struct CHDState {
    CHDState() = default;
    ~CHDState();  // closes the handle
    CHDState(const CHDState&) = delete;
    CHDState& operator=(const CHDState&) = delete;

    void* handle = nullptr;        // chd_file*
    uint32_t hunk_bytes = 0;       // from the header, a multiple of 2448
    uint32_t frames_per_hunk = 0;  // hunk_bytes / 2448
    int64_t cached_hunk = -1;      // hunk now in `hunk`, -1 = none
    uint32_t total_frames = 0;     // sector count of the mounted disc
    std::vector<uint8_t> hunk;
    std::vector<CHDSpan> spans;
};

}  // namespace PS1
