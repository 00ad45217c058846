// Disc image reader: BIN/cue and raw-image mounting, the LBA map with cue
// PREGAP/POSTGAP gaps, sector reads, Q subchannel synthesis and ISO 9660
// file access. CHD mounting lives in iso_reader_chd.cpp. Reads never log or
// throw; failures are false results.
#include "runtime/disc/iso_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "runtime/disc/chd_state.h"

namespace fs = std::filesystem;

namespace PS1 {
namespace {

// Keeps the first message: text is stored only while the string is empty, so a caller must pass an
// empty string to receive the reason. Null means the caller does not want one.
void set_error(std::string* error, std::string text) {
    if (error && error->empty()) *error = std::move(text);
}

// Packs the last two decimal digits into one byte, so 74 becomes 0x74; hundreds are dropped.
uint8_t bcd(uint32_t v) {
    return uint8_t(((v / 10) % 10) << 4 | (v % 10));
}

char upper_ascii(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), upper_ascii);
    return s;
}

}  // namespace

ISOReader::ISOReader() = default;
ISOReader::~ISOReader() {
    Close();
}

void ISOReader::Close() {
    chd_.reset();
    files_.clear();
    spans_.clear();
    tracks_.clear();
    sector_count_ = 0;
    volume_id_.clear();
    image_path_.clear();
    root_dir_ = 0;
    open_ = false;
}

// Starts by closing the previous image, so a missing path leaves the reader closed rather than on
// the old disc. CHD files go to MountCHD; the rest end up as a list of data files plus cue tracks
// for OpenBinFiles.
bool ISOReader::Open(const std::string& path, std::string* error) {
    Close();
    std::error_code ec;
    if (path.empty() || !fs::exists(fs::path(path), ec) || ec) {
        set_error(error, "The disc image \"" + path + "\" does not exist.");
        return false;
    }
    if (KarvoV4::path_has_extension_ci(path, ".chd")) return MountCHD(path, error);

    std::vector<std::string> files;
    std::vector<KarvoV4::CueTrack> cue_tracks;
    if (KarvoV4::path_has_extension_ci(path, ".cue")) {
        KarvoV4::CueSheet sheet = KarvoV4::parse_cue_sheet(path);
        if (!sheet.opened) {
            set_error(error, "The cue sheet \"" + path + "\" could not be read" +
                                 (sheet.missing ? std::string(".") : " (" + sheet.error + ")."));
            return false;
        }
        if (sheet.files.empty()) {
            set_error(error, "The cue sheet \"" + path + "\" names no FILE.");
            return false;
        }
        if (sheet.has_non_binary_file()) {
            set_error(error, "The cue sheet \"" + path + "\" names a file that is not of type BINARY.");
            return false;
        }
        for (const auto& f : sheet.files) files.push_back(f.path.string());
        cue_tracks = std::move(sheet.tracks);
    } else {
        files.push_back(path);
    }
    // OpenBinFiles may already have added files, spans and tracks when it fails; Close drops that
    // partial state.
    if (!OpenBinFiles(files, cue_tracks, error)) {
        Close();
        return false;
    }
    // A raw image brings no track list, so it counts as one data track numbered 1.
    if (tracks_.empty()) tracks_.push_back(CDTrack{1, false, 0, 0});
    // For a cue sheet this is the first file it names, not the sheet itself.
    image_path_ = files.front();
    // Must precede ParseVolumeDescriptor, because ReadSector refuses to read while open_ is false.
    open_ = true;
    // A disc without an ISO 9660 header still mounts. The zero root_dir_ makes ListFiles return an
    // empty list, while sector reads keep working.
    if (!ParseVolumeDescriptor()) {
        volume_id_.clear();
        root_dir_ = 0;
    }
    return true;
}

// Works in two passes: first open and measure each file, then lay the files end to end on one LBA
// axis, inserting the sheet's PREGAP and POSTGAP as spans without a file. spans_ comes out sorted
// and without overlaps because L only grows.
bool ISOReader::OpenBinFiles(const std::vector<std::string>& files,
                             const std::vector<KarvoV4::CueTrack>& cue_tracks, std::string* error) {
    for (const auto& p : files) {
        BinSegment seg;
        seg.path = p;
        // A FIFO or device named by a sheet would block the open or never
        // end; only a regular file is a disc image.
        std::string why;
        if (!seg.file.open(p, &why)) {
            set_error(error, "The disc image file \"" + p + "\" could not be opened (" + why + ").");
            return false;
        }
        const uint64_t size = seg.file.size();
        if (size == 0) {
            set_error(error, "The disc image file \"" + p + "\" is empty or unreadable.");
            return false;
        }
        // The sector format is decided by size alone: a length divisible by the raw sector size is
        // raw, anything else is cooked. For cooked files the division below drops an incomplete
        // last sector.
        seg.raw = uint64_t(size) % kRawSectorBytes == 0;
        const uint64_t n = uint64_t(size) / (seg.raw ? kRawSectorBytes : kCookedSectorBytes);
        if (n > UINT32_MAX) {
            set_error(error, "The disc image file \"" + p + "\" holds more sectors than a disc can address.");
            return false;
        }
        seg.sector_count = uint32_t(n);
        files_.push_back(std::move(seg));
    }

    // Positions are frames from the start of each track's own file; the
    // running LBA is kept in 64 bits so hostile gaps cannot wrap it.
    uint64_t L = 0;
    bool overflow = false;
    // Appends one span and advances L; file -1 marks a gap. Empty spans are skipped, and a span
    // that would pass the 32-bit limit sets overflow, which stops both loops and fails the mount.
    auto push = [&](uint64_t count, int32_t file, uint32_t first) {
        if (count == 0) return;
        if (L + count > UINT32_MAX) {
            overflow = true;
            return;
        }
        spans_.push_back(BinSpan{uint32_t(L), uint32_t(count), file, first});
        L += count;
    };
    for (size_t i = 0; i < files_.size() && !overflow; ++i) {
        const uint32_t n = files_[i].sector_count;
        // c is the first sector of this file not yet placed. Example: 1000 sectors, track 2 with
        // PREGAP 150 and INDEX 01 at 600. File sectors 0-599 take LBA 0-599, the gap takes
        // 600-749, and file sectors 600-999 land on 750-1149. Track 2 gets pregap_lba 600 and
        // start_lba 750.
        uint32_t c = 0;
        for (size_t t = 0; t < cue_tracks.size() && !overflow; ++t) {
            const auto& ct = cue_tracks[t];
            if (ct.file_index != i) continue;
            const uint32_t p = ct.has_index00 ? ct.index00 : ct.index01;
            // Clamping to c..n keeps an index that runs backwards or past the end of the file from
            // producing a negative or out-of-file span.
            const uint32_t b = std::min(std::max(p, c), n);
            if (c < b) push(b - c, int32_t(i), c);
            CDTrack track;
            track.number = ct.number;
            track.audio = ct.audio;
            track.pregap_lba = uint32_t(L);
            if (ct.pregap > 0) push(ct.pregap, -1, 0);
            // With an INDEX 00 the track starts later than its first stored sector: INDEX 00 at
            // 600 and INDEX 01 at 750 put the start 150 sectors after L. An index beyond the file
            // can pass the 32-bit limit although no span did, hence the separate check.
            const uint64_t start = b < ct.index01 ? L + (ct.index01 - b) : L;
            if (start > UINT32_MAX) overflow = true;
            track.start_lba = uint32_t(start);
            tracks_.push_back(track);
            c = b;
            if (ct.postgap > 0) {
                // A POSTGAP follows the track's own data, so that data must be placed now. It ends
                // where the next track in the same file begins, or at the end of the file.
                uint32_t e = n;
                for (size_t u = t + 1; u < cue_tracks.size(); ++u) {
                    if (cue_tracks[u].file_index != i) continue;
                    const uint32_t pu =
                        cue_tracks[u].has_index00 ? cue_tracks[u].index00 : cue_tracks[u].index01;
                    e = std::min(std::max(pu, b), n);
                    break;
                }
                if (b < e) push(e - b, int32_t(i), b);
                push(ct.postgap, -1, 0);
                c = e;
            }
        }
        // The rest of the file belongs to its last track; a file without cue tracks is placed
        // whole here.
        if (c < n) push(n - c, int32_t(i), c);
    }
    if (overflow) {
        set_error(error,
                  "The cue sheet's gaps and indexes place sectors beyond the addressable range of a disc.");
        return false;
    }
    sector_count_ = uint32_t(L);
    return true;
}

const BinSpan* ISOReader::SpanForLBA(uint32_t lba) const {
    // The end is computed in 64 bits, since first_lba + count could wrap in 32 bits for a span
    // near the top of the range.
    for (const auto& s : spans_)
        if (s.first_lba <= lba && uint64_t(lba) < uint64_t(s.first_lba) + s.count) return &s;
    return nullptr;
}

uint32_t ISOReader::GetSectorCount() const {
    if (!open_) return 0;
    if (chd_) return chd_->total_frames;
    return sector_count_;
}

// out must hold a full raw or cooked sector, depending on the flag. An LBA outside the spans or a
// short read gives false.
bool ISOReader::ReadSectorData(uint32_t lba, uint8_t* out, bool raw) {
    const BinSpan* span = SpanForLBA(lba);
    if (!span) return false;
    const uint32_t len = raw ? kRawSectorBytes : kCookedSectorBytes;
    // Gap sectors exist only in the sheet, so they read as zeros, also in raw mode on a cooked
    // image.
    if (span->file_index < 0) {
        std::memset(out, 0, len);
        return true;
    }
    BinSegment& seg = files_[size_t(span->file_index)];
    // A cooked file has no sync, header or error-correction bytes, so a raw sector cannot be
    // served from it.
    if (raw && !seg.raw) return false;
    const uint64_t s = uint64_t(lba - span->first_lba) + span->first_sector;
    // In a raw sector, 12 sync, 4 header and 8 subheader bytes come before the Mode 2 user data,
    // hence the 24.
    const uint64_t offset = seg.raw ? s * kRawSectorBytes + (raw ? 0 : 24) : s * kCookedSectorBytes;
    return seg.file.read_at(offset, out, len) == int64_t(len);
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t* out) {
    if (!open_ || !out) return false;
    if (chd_) {
        uint8_t raw[kRawSectorBytes];
        CHDTrackMode mode = CHDTrackMode::MODE2;
        if (!read_chd_raw(*chd_, lba, raw, &mode)) return false;
        // Mode 1 has no subheader, so its user data begins at byte 16 instead of 24.
        const size_t from = (mode == CHDTrackMode::MODE1 || mode == CHDTrackMode::MODE1_RAW) ? 16 : 24;
        std::memcpy(out, raw + from, kCookedSectorBytes);
        return true;
    }
    return ReadSectorData(lba, out, false);
}

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* out) {
    if (!open_ || !out) return false;
    if (chd_) return read_chd_raw(*chd_, lba, out, nullptr);
    return ReadSectorData(lba, out, true);
}

// Returns 0 for an unknown track number, which a caller cannot tell from a track that starts at
// LBA 0.
uint32_t ISOReader::TrackStartLBA(int32_t track) const {
    for (const auto& t : tracks_)
        if (t.number == track) return t.start_lba;
    return 0;
}

uint32_t ISOReader::TrackPregapLBA(int32_t track) const {
    for (const auto& t : tracks_)
        if (t.number == track) return t.pregap_lba;
    return 0;
}

bool ISOReader::TrackIsAudio(int32_t track) const {
    for (const auto& t : tracks_)
        if (t.number == track) return t.audio;
    return false;
}

// ---- Q subchannel ----------------------------------------------------------

uint16_t subq_check_word(const uint8_t* q) {
    // CRC-16 with polynomial 0x1021 and start value 0, inverted at the end. It covers bytes 0 to
    // 9, so subq_fill must have written those first.
    uint16_t crc = 0;
    for (int i = 0; i < 10; ++i) {
        crc ^= uint16_t(q[i]) << 8;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return uint16_t(~crc);
}

void subq_fill(uint8_t* out, uint8_t control, int32_t track, uint32_t rel, uint32_t abs) {
    out[0] = control;
    out[1] = bcd(uint32_t(track) % 100);
    out[2] = 0x01;
    // Times are minutes, seconds and frames in BCD, with 75 frames a second and 4500 a minute;
    // dividing by 45000 and 4500 gives the two minute digits. An absolute position of 166 becomes
    // 00:02:16.
    out[3] = uint8_t(((rel / 45000) % 10) << 4 | ((rel / 4500) % 10));
    out[4] = bcd((rel / 75) % 60);
    out[5] = bcd(rel % 75);
    out[6] = uint8_t(((abs / 45000) % 10) << 4 | ((abs / 4500) % 10));
    out[7] = bcd((abs / 75) % 60);
    out[8] = bcd(abs % 75);
    out[9] = 0x00;
    const uint16_t crc = subq_check_word(out);
    out[10] = uint8_t(crc & 0xFF);
    out[11] = uint8_t(crc >> 8);
}

// Builds the Q data from the track list without reading the image, and does not check lba against
// the sector count. lba is the plain sector number; the 150 frames (two seconds) of lead-in offset
// are added for the absolute time.
bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* out, bool* synthesized) const {
    if (!out || !synthesized || !open_) return false;
    int32_t T = 1;
    for (const auto& t : tracks_) {
        // Relies on tracks_ being in ascending start order. The test uses start_lba, so a sector
        // in a track's pregap still counts towards the track before it.
        if (lba < t.start_lba) break;
        T = t.number;
    }
    const CDTrack* entry = nullptr;
    for (const auto& t : tracks_)
        if (t.number == T) {
            entry = &t;
            break;
        }
    uint32_t rel = lba;
    // An LBA before the first track's start keeps T at 1; the zero stops the unsigned subtraction
    // from wrapping.
    if (entry) rel = lba >= entry->start_lba ? lba - entry->start_lba : 0;
    // The high nibble 4 marks a data track; the low nibble 1 says that the block carries position
    // data.
    const uint8_t control = (entry && entry->audio) ? 0x01 : 0x41;
    subq_fill(out, control, T, rel, lba + 150u);
    *synthesized = true;
    return true;
}

// ---- ISO 9660 --------------------------------------------------------------

uint32_t ISOReader::Read733(const uint8_t* p) {
    // ISO 9660 stores these numbers twice, little-endian then big-endian; only the first half is
    // read.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool ISOReader::ParseVolumeDescriptor() {
    uint8_t pvd[kCookedSectorBytes];
    if (!ReadSector(16, pvd)) return false;
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
    volume_id_.clear();
    // Spaces and zero bytes are dropped wherever they stand, so "MY DISC" becomes "MYDISC".
    for (int i = 40; i < 72; ++i)
        if (pvd[i] != 0x00 && pvd[i] != 0x20) volume_id_.push_back(char(pvd[i]));
    // The root directory record is embedded at byte 156. Its extent goes into the low 32 bits and
    // its size into the high 32 bits; ListFiles splits them again.
    root_dir_ = uint64_t(Read733(pvd + 156 + 2)) | uint64_t(Read733(pvd + 156 + 10)) << 32;
    return true;
}

// The caller must already have checked that the identifier lies within the record, as
// ListFilesByLBA does; only the record length and an empty identifier are rejected here.
bool ISOReader::ParseDirectoryRecord(const uint8_t* rec, ISOFileEntry& entry) {
    if (rec[0] <= 32) return false;
    entry.lba = Read733(rec + 2);
    entry.size = Read733(rec + 10);
    entry.is_directory = (rec[25] & 0x02) != 0;
    const uint8_t idlen = rec[32];
    if (idlen == 0) return false;
    const char* id = reinterpret_cast<const char*>(rec + 33);
    // The one-byte identifiers 0x00 and 0x01 stand for the directory itself and its parent.
    if (idlen == 1 && id[0] == 0x00) {
        entry.name = ".";
    } else if (idlen == 1 && id[0] == 0x01) {
        entry.name = "..";
    } else {
        std::string_view v(id, idlen);
        // Cuts the version suffix, so "SYSTEM.CNF;1" is listed as "SYSTEM.CNF".
        entry.name = std::string(v.substr(0, v.find(';')));
    }
    return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
    std::vector<ISOFileEntry> out;
    if (!open_ || lba == 0 || size == 0) return out;
    // Sizes come from the disc: bound them before allocating.
    if (size > kMaxDirectoryBytes) return out;
    const uint32_t sectors = (size + kCookedSectorBytes - 1) / kCookedSectorBytes;
    if (uint64_t(lba) + sectors > GetSectorCount()) return out;
    std::vector<uint8_t> buf(size_t(sectors) * kCookedSectorBytes, 0);
    // One unreadable sector discards the whole listing, so callers do not get a partial directory.
    for (uint32_t i = 0; i < sectors; ++i)
        if (!ReadSector(lba + i, buf.data() + size_t(i) * kCookedSectorBytes)) return {};
    size_t off = 0;
    while (off < size) {
        const uint8_t len = buf[off];
        // Records do not cross sector borders; zeros fill the remainder of a sector. A zero at
        // offset 2000 moves on to 2048, while a zero at the start of a sector ends the directory.
        if (len == 0) {
            if (off % kCookedSectorBytes == 0) break;
            const size_t next = (off / kCookedSectorBytes + 1) * kCookedSectorBytes;
            if (next >= size || buf[next] == 0) break;
            off = next;
            continue;
        }
        const size_t rec = off;
        off += len;
        if (off > buf.size()) break;
        // The identifier must lie inside its own record.
        if (len >= 33 && size_t(33) + buf[rec + 32] <= len) {
            ISOFileEntry e;
            if (ParseDirectoryRecord(buf.data() + rec, e) && e.name != "." && e.name != "..")
                out.push_back(e);
        }
    }
    return out;
}

// Looks one level deep: an empty name gives the root, any other name must be a directory directly
// in the root, compared without regard to ASCII case.
std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& directory) {
    if (!open_) return {};
    const uint32_t root_lba = uint32_t(root_dir_ & 0xFFFFFFFFu);
    const uint32_t root_size = uint32_t(root_dir_ >> 32);
    std::vector<ISOFileEntry> root = ListFilesByLBA(root_lba, root_size);
    if (directory.empty()) return root;
    const std::string want = upper(directory);
    for (const auto& e : root) {
        if (e.is_directory && upper(e.name) == want)
            return ListFilesByLBA(e.lba, e.size == 0 ? 2048 : e.size);
    }
    return {};
}

// Splits at the first '/', or at the first backslash if there is no '/'. "DATA/X.BIN" searches
// DATA; "/X.BIN" has an empty directory part and searches the root. The name must come without
// ";1", as the listing has removed it.
bool ISOReader::FindFile(const std::string& path, ISOFileEntry& entry) {
    if (!open_) return false;
    size_t cut = path.find('/');
    if (cut == std::string::npos) cut = path.find('\\');
    std::string dir, name = path;
    if (cut != std::string::npos) {
        dir = path.substr(0, cut);
        name = path.substr(cut + 1);
    }
    for (const auto& e : ListFiles(dir)) {
        if (KarvoV4::equals_ci(e.name, name)) {
            entry = e;
            return true;
        }
    }
    return false;
}

// Returns the number of bytes copied: 0 if the file is not found, and less than requested if a
// sector read fails midway.
uint64_t ISOReader::ReadFile(const std::string& path, uint8_t* dest, uint64_t max_bytes) {
    if (!dest) return 0;
    ISOFileEntry e;
    if (!FindFile(path, e)) return 0;
    const uint64_t n = std::min<uint64_t>(max_bytes, e.size);
    const uint64_t sectors = (n + kCookedSectorBytes - 1) / kCookedSectorBytes;
    uint64_t done = 0;
    uint8_t sector[kCookedSectorBytes];
    for (uint64_t i = 0; i < sectors && open_; ++i) {
        const uint64_t lba = uint64_t(e.lba) + i;
        if (lba > UINT32_MAX || !ReadSector(uint32_t(lba), sector)) break;
        // Going through a sector buffer keeps the last copy within dest: for 5000 bytes the three
        // steps take 2048, 2048 and 904.
        const uint64_t take = std::min<uint64_t>(kCookedSectorBytes, n - done);
        std::memcpy(dest + done, sector, size_t(take));
        done += take;
    }
    return done;
}

// 0 means either an empty file or none of that name; FindFile tells them apart.
uint32_t ISOReader::GetFileSize(const std::string& path) {
    ISOFileEntry e;
    return FindFile(path, e) ? e.size : 0;
}

}  // namespace PS1
