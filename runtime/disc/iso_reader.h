// The disc image reader: mounts one image (cue sheet with BINARY files, a
// raw 2352- or 2048-byte image, or a CHD) as one linear sector space from
// LBA 0 with a track table, synthesises the Q subchannel and reads ISO 9660
// files. The CD-ROM controller reaches it through iso_reader_c; disc
// identity, launch checks and mods open their own instances.
//
// Design notes: spans cover LBA 0 .. sector count without holes; a lookup
// takes the first span holding the LBA. LBA 0 is absolute time 00:02:00 (no
// lead-in offset). One reader serves one thread at a time.
#pragma once
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "runtime/disc/cue_sheet.h"

namespace PS1 {

struct CDTrack {
    int32_t number = 0;  // 1 for the first track
    bool audio = false;
    uint32_t start_lba = 0;   // sector of INDEX 01
    uint32_t pregap_lba = 0;  // first pregap sector; = start_lba without pregap
};

struct BinSegment {
    std::string path;            // UTF-8
    platform::RegularFile file;  // open while mounted
    uint32_t sector_count = 0;   // whole sectors in the file
    bool raw = false;            // 2352-byte sectors, else 2048
};

struct BinSpan {
    uint32_t first_lba = 0;
    uint32_t count = 0;
    int32_t file_index = -1;    // -1 = gap that reads as zeros
    uint32_t first_sector = 0;  // within the data file; 0 for a gap
};

struct ISOFileEntry {
    std::string name;  // without ";1"; "." and ".." for the special entries
    uint32_t lba = 0;
    uint32_t size = 0;  // bytes
    bool is_directory = false;
};

enum class CHDTrackMode : uint32_t {
    MODE1 = 0,
    MODE1_RAW = 1,
    MODE2 = 2,
    MODE2_FORM1 = 3,
    MODE2_FORM2 = 4,
    MODE2_FORM_MIX = 5,
    MODE2_RAW = 6,
    AUDIO = 7,
};

struct CHDState;  // iso_reader_chd.cpp

inline constexpr uint32_t kRawSectorBytes = 2352;
inline constexpr uint32_t kCookedSectorBytes = 2048;
inline constexpr uint32_t kSubQBytes = 12;
// A directory larger than this is not a PlayStation directory; refuse it
// before allocating.
inline constexpr uint32_t kMaxDirectoryBytes = 1u << 20;

class ISOReader {
public:
    ISOReader();
    ~ISOReader();
    ISOReader(const ISOReader&) = delete;
    ISOReader& operator=(const ISOReader&) = delete;

    // Mounts an image; closes whatever was mounted first. On failure the
    // reader is closed and `error` (when given and still empty) says why.
    bool Open(const std::string& path, std::string* error = nullptr);
    void Close();
    bool IsOpen() const { return open_; }

    bool ReadSector(uint32_t lba, uint8_t* out);     // 2048 user bytes
    bool ReadRawSector(uint32_t lba, uint8_t* out);  // 2352 bytes
    bool ReadSubChannelQ(uint32_t lba, uint8_t* out, bool* synthesized) const;
    const BinSpan* SpanForLBA(uint32_t lba) const;

    uint32_t GetSectorCount() const;
    int TrackCount() const { return int(tracks_.size()); }
    uint32_t TrackStartLBA(int32_t track) const;
    uint32_t TrackPregapLBA(int32_t track) const;
    bool TrackIsAudio(int32_t track) const;
    std::string GetVolumeID() const { return volume_id_; }
    std::string GetBinPath() const { return image_path_; }
    uint64_t GetRootDirectory() const { return root_dir_; }

    // ISO 9660: the root and one directory level below it.
    bool ParseVolumeDescriptor();
    static uint32_t Read733(const uint8_t* p);
    static bool ParseDirectoryRecord(const uint8_t* rec, ISOFileEntry& entry);
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
    std::vector<ISOFileEntry> ListFiles(const std::string& directory);
    bool FindFile(const std::string& path, ISOFileEntry& entry);
    uint64_t ReadFile(const std::string& path, uint8_t* dest, uint64_t max_bytes);
    uint32_t GetFileSize(const std::string& path);

    const std::vector<CDTrack>& Tracks() const { return tracks_; }
    const std::vector<BinSpan>& Spans() const { return spans_; }

private:
    bool OpenBinFiles(const std::vector<std::string>& files, const std::vector<KarvoV4::CueTrack>& cue_tracks,
                      std::string* error);
    bool MountCHD(const std::string& path, std::string* error);
    bool ReadSectorData(uint32_t lba, uint8_t* out, bool raw);

    bool open_ = false;
    std::string volume_id_;
    std::string image_path_;
    uint64_t root_dir_ = 0;  // low 32 bits LBA, high 32 bits size in bytes
    std::vector<CDTrack> tracks_;
    std::vector<BinSegment> files_;
    std::vector<BinSpan> spans_;
    uint32_t sector_count_ = 0;  // 0 while a CHD is mounted
    std::unique_ptr<CHDState> chd_;
};

// CHD frame read: first 2352 bytes of the frame; audio words byte-swapped.
bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* out, CHDTrackMode* mode);

// CRC-16/GSM over the first ten Q bytes, as the Q record stores it.
uint16_t subq_check_word(const uint8_t* q10);
// Fills the 12-byte Q record for the given control byte, track and times.
void subq_fill(uint8_t* out, uint8_t control, int32_t track, uint32_t rel_frames, uint32_t abs_frames);

}  // namespace PS1
