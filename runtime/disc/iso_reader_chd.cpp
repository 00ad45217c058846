// CHD mounting for the disc image reader: turns CHT2/CHTR track metadata
// into the track table and CHD spans, and reads one 2352-byte frame out of
// a decompressed hunk (one hunk cached). Called by ISOReader::Open for
// ".chd" paths and by the reads while a CHD is attached.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/disc/chd_state.h"

#include "runtime/disc/chd.h"

namespace PS1 {
namespace {

constexpr uint32_t kFrameBytes = 2448;  // 2352 sector bytes + 96 subchannel bytes

// The first message stays, so a general one set later cannot hide the precise cause.
void set_error(std::string* error, std::string text) {
    if (error && error->empty()) *error = std::move(text);
}

// The position of a name is cast straight to the enum, so the table must keep the order of
// CHDTrackMode: "AUDIO" at index 7 becomes AUDIO = 7.
bool mode_from_name(const char* name, CHDTrackMode& mode) {
    static const char* const kNames[] = {"MODE1",       "MODE1_RAW",      "MODE2",     "MODE2_FORM1",
                                         "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};
    for (uint32_t i = 0; i < 8; ++i)
        if (std::strcmp(name, kNames[i]) == 0) {
            mode = CHDTrackMode(i);
            return true;
        }
    return false;
}

}  // namespace

// Closing the file here lets MountCHD return early at any point: dropping its state object
// releases the CHD.
CHDState::~CHDState() {
    if (handle) chd_close(static_cast<chd_file*>(handle));
    handle = nullptr;
}

bool ISOReader::MountCHD(const std::string& path, std::string* error) {
    auto state = std::make_unique<CHDState>();
    chd_file* file = nullptr;
    char why[256] = {};
    if (chd_open_with_message(path.c_str(), CHD_OPEN_READ, nullptr, &file, why, sizeof why) != CHDERR_NONE ||
        !file) {
        set_error(error, why[0] ? std::string(why) : "The CHD image \"" + path + "\" could not be opened.");
        return false;
    }
    // Handed over before the first check, so that each failure below closes the file through the
    // state's destructor.
    state->handle = file;
    const chd_header* header = chd_get_header(file);
    // Zero needs its own test: it would pass the remainder test and leave no frames per hunk to
    // divide by.
    if (!header || header->hunkbytes == 0 || header->hunkbytes % kFrameBytes != 0) {
        set_error(error, "The CHD image \"" + path +
                             "\" does not hold CD frames (its hunk size is not a multiple of 2448 bytes).");
        return false;
    }
    state->hunk_bytes = header->hunkbytes;
    state->frames_per_hunk = header->hunkbytes / kFrameBytes;
    state->hunk.assign(state->hunk_bytes, 0);

    std::vector<CDTrack> tracks;
    // L is the next free LBA on the disc, F the next frame stored in the CHD. They drift apart
    // through gaps without data and through the padding between tracks.
    uint64_t L = 0, F = 0;
    // A CD has at most 99 tracks; the loop normally ends earlier, at the first index without
    // metadata.
    for (uint32_t i = 0; i < 99; ++i) {
        char text[256] = {};
        uint32_t len = 0;
        char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
        int number = 0, frames = 0, pregap = 0, postgap = 0;
        // The newer tag is tried first for each track, since it alone carries the pregap. The
        // length 255 leaves the last zero of the buffer in place for sscanf.
        if (chd_get_metadata(file, CDROM_TRACK_METADATA2_TAG, i, text, 255, &len, nullptr, nullptr) ==
            CHDERR_NONE) {
            if (std::sscanf(
                    text,
                    "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                    &number, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) != 8) {
                set_error(error, "The CHD image \"" + path + "\" has malformed track metadata.");
                return false;
            }
        } else {
            std::memset(text, 0, sizeof text);
            const chd_error err =
                chd_get_metadata(file, CDROM_TRACK_METADATA_TAG, i, text, 255, &len, nullptr, nullptr);
            // Neither tag has this index, so the track list is complete; another error fails the
            // mount.
            if (err == CHDERR_METADATA_NOT_FOUND) break;
            if (err != CHDERR_NONE || std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &number,
                                                  type, subtype, &frames) != 4) {
                set_error(error, "The CHD image \"" + path + "\" has malformed track metadata.");
                return false;
            }
            pregap = 0;
        }
        CHDTrackMode mode;
        // Tracks must come as 1, 2, 3 and so on, because each one is placed directly after the one
        // before it.
        if (number != int(i) + 1 || frames < 1 || !mode_from_name(type, mode)) {
            set_error(error, "The CHD image \"" + path +
                                 "\" has track metadata out of order or of an unknown type.");
            return false;
        }
        CDTrack t;
        t.number = number;
        t.audio = mode == CHDTrackMode::AUDIO;
        t.pregap_lba = uint32_t(L);
        const uint64_t fr = uint64_t(frames);
        if (pregap <= 0) {
            state->spans.push_back(CHDSpan{uint32_t(L), uint32_t(fr), F, mode, true});
            t.start_lba = uint32_t(L);
            L += fr;
        } else if (pgtype[0] == 'V' || pgtype[0] == 'v') {
            // A type starting with V means the pregap frames are stored and already counted in
            // FRAMES. With L = 1000, a pregap of 150 and 5000 frames, one span covers 1000 to 5999
            // and INDEX 01 is at 1150.
            state->spans.push_back(CHDSpan{uint32_t(L), uint32_t(fr), F, mode, true});
            t.start_lba = uint32_t(L + std::min<uint64_t>(uint64_t(pregap), fr));
            L += fr;
        } else {
            // Here the pregap is not in the file, so it gets a span of its own that reads as
            // zeros. With the same numbers the gap is 1000 to 1149, the data 1150 to 6149, and L
            // becomes 6150.
            const uint64_t g = uint64_t(pregap);
            state->spans.push_back(CHDSpan{uint32_t(L), uint32_t(g), 0, mode, false});
            state->spans.push_back(CHDSpan{uint32_t(L + g), uint32_t(fr), F, mode, true});
            t.start_lba = uint32_t(L + g);
            L += g + fr;
        }
        // Sums are bounded by 99 tracks of at most 2^31 frames each; keep the
        // whole map inside 32-bit LBAs.
        if (L > UINT32_MAX) {
            set_error(error,
                      "The CHD image \"" + path + "\" describes more sectors than a disc can address.");
            return false;
        }
        tracks.push_back(t);
        // Stored tracks are padded to a multiple of four frames: 1001 frames move F by 1004. L
        // takes the unpadded length, or later tracks would sit too high on the disc.
        F += (fr + 3) / 4 * 4;
    }
    if (tracks.empty()) {
        set_error(error, "The CHD image \"" + path + "\" has no CD track metadata.");
        return false;
    }
    state->total_frames = uint32_t(L);
    // The reader's members change only from here on, after the whole track list was accepted.
    tracks_ = std::move(tracks);
    image_path_ = path;
    chd_ = std::move(state);
    open_ = true;
    // Must come after the mount is complete, as it reads the disc. Failure is no error: a disc
    // without a readable volume, such as pure audio, stays mounted with no root directory.
    if (!ParseVolumeDescriptor()) {
        volume_id_.clear();
        root_dir_ = 0;
    }
    return true;
}

bool read_chd_raw(CHDState& st, uint32_t lba, uint8_t* out, CHDTrackMode* mode) {
    const CHDSpan* span = nullptr;
    for (const auto& s : st.spans)
        if (s.first_lba <= lba && uint64_t(lba) < uint64_t(s.first_lba) + s.count) {
            span = &s;
            break;
        }
    if (!span) return false;
    // Also set for a gap, which carries the mode of the track it precedes.
    if (mode) *mode = span->mode;
    if (!span->stored) {
        std::memset(out, 0, kRawSectorBytes);
        return true;
    }
    if (st.frames_per_hunk == 0) return false;
    // With 8 frames per hunk, frame 1003 is in hunk 125 at index 3, which starts at byte 7344 of
    // the hunk.
    const uint64_t frame = span->first_frame + (lba - span->first_lba);
    const uint64_t hunk = frame / st.frames_per_hunk;
    if (hunk >= (uint64_t(1) << 32)) return false;
    const uint64_t index = frame % st.frames_per_hunk;
    if (st.hunk.size() < index * kFrameBytes + kRawSectorBytes) return false;
    if (int64_t(hunk) != st.cached_hunk) {
        if (chd_read(static_cast<chd_file*>(st.handle), uint32_t(hunk), st.hunk.data()) != CHDERR_NONE) {
            // A failed read may have overwritten part of the buffer, so it no longer counts as any
            // hunk.
            st.cached_hunk = -1;
            return false;
        }
        st.cached_hunk = int64_t(hunk);
    }
    std::memcpy(out, st.hunk.data() + index * kFrameBytes, kRawSectorBytes);
    // The swap is done in the caller's copy; swapping inside the cached hunk would turn the bytes
    // back on the next read of the same frame.
    if (span->mode == CHDTrackMode::AUDIO)
        for (uint32_t i = 0; i + 1 < kRawSectorBytes; i += 2) std::swap(out[i], out[i + 1]);
    return true;
}

}  // namespace PS1
