// The effective disc as the CD-ROM controller and mods see it: the mounted
// image, Mode 2 extents and a CD-audio track view that plugins append during
// activation, and the installed plan's disc writes and overlays applied to
// each sector as it is read, behind one expected-byte guard. Also the disc
// files by ISO 9660 path, read through the same patches.
//
// Design notes:
// - The four indexes map an LBA to indexes into the plan's writes or
//   overlays; values ascend in plan order. A write is keyed by the sector of
//   its first byte, an overlay under every sector it covers.
// - The first failed guard disables every later patch of the run; the
//   controller then sees stock sectors and the file reads below fail.
// - Extent and track bytes are not owned: they point into resources the
//   installed plan holds.
#include "mods/mod_runtime_disc.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <exception>
#include <map>

#include "mods/mod_runtime.h"
#include "psx_mod_api.h"
#include "runtime/disc/iso_reader.h"

namespace fs = std::filesystem;

namespace {

using KarvoV4::ModPatchTarget;
using KarvoV4::ModResolution;

constexpr uint32_t kRaw = 2352;
constexpr uint32_t kUser = 2048;
constexpr uint32_t kStoredExtentSector = 2336;  // Mode 2 without sync and header
// The highest LBA an extent can hold is 449849. With the 150-sector lead-in offset that is frame
// 449999, or 99:59:74, the last address the two-digit BCD header built in
// mod_runtime_read_disc_extent can express.
constexpr uint32_t kExtentLimit = 449850;       // start + count of an extent
// One lower than the extent limit because the end of the last track is itself reported as an
// address, as track 0 in mod_runtime_cdda_track_start.
constexpr uint32_t kCddaLimit = 449849;         // start + count of a CD-audio track
// Appended tracks are numbered from 2, so 98 of them reach 99, the highest track number a CD has.
constexpr uint32_t kMaxCddaTracks = 98;
constexpr uint32_t kMaxImageTracksForExtents = 98;
constexpr uint32_t kMaxDiscFileBytes = 737280000;  // 360,000 user sectors

// A run of sectors placed after the end of the mounted image. Each stored sector starts at its
// 8-byte subheader; the sync and header are rebuilt from the LBA when a raw read asks for them.
struct DiscExtent {
    uint32_t start_lba = 0;
    uint32_t sector_count = 0;
    const uint8_t* sectors = nullptr;  // sector_count x 2336 bytes, not owned
};

// One track of the CD-DA view, backed either by plugin bytes or by a range of the mounted image. A
// null `sectors` selects the second case, and reads then hand back an LBA to fetch instead of
// data.
struct CddaTrack {
    uint32_t start_lba = 0;  // in the CD-DA view
    uint32_t sector_count = 0;
    uint32_t source_lba = 0;           // first image LBA of an image track, else 0
    const uint8_t* sectors = nullptr;  // sector_count x 2352 bytes, null = image track
};

using SectorIndex = std::map<uint32_t, std::vector<uint64_t>>;

// All state of the layer. The indexes hold positions in plan->writes and plan->overlays, so they
// are valid only for the plan they were built from and are replaced or cleared together with it.
struct DiscLayer {
    std::vector<DiscExtent> disc_extents;  // append order
    std::vector<CddaTrack> cdda_tracks;    // append order, at most 98
    uint32_t extents_start_lba = 0;        // first extent's LBA; 0 = none
    bool appends_open = false;             // plugin activation runs
    bool disc_patches_enabled = false;     // start-up switched the layer on
    bool disc_overlay_disabled = false;    // a guard failed; sticky until reset
    bool initialized = false;              // the runtime core initialised
    const ModResolution* plan = nullptr;   // the core's installed plan, or null
    SectorIndex raw_write_index, user_write_index, raw_overlay_index, user_overlay_index;
    std::vector<uint64_t> touched;  // bit per LBA below kExtentLimit: some index lists it
    fs::path hashed_disc_path;      // the stock image
    fs::path derived_disc_path;     // the plan's derived image, or empty
};

DiscLayer& layer() {
    static DiscLayer s;
    return s;
}

int resource_bytes_from_core(const char* id, const uint8_t** bytes, uint64_t* size);
KarvoV4::ModDiscResourceLookup s_resource_lookup = resource_bytes_from_core;

// The derived image wins over the stock one when the plan has it. File lookups, extent placement
// and image audio tracks all resolve through here, so they agree on which image their LBAs refer
// to.
const fs::path& mounted_path() {
    const DiscLayer& d = layer();
    return d.derived_disc_path.empty() ? d.hashed_disc_path : d.derived_disc_path;
}

bool open_mounted(PS1::ISOReader& reader) {
    const fs::path& p = mounted_path();
    return !p.empty() && reader.Open(p.string());
}

uint64_t sector_bytes(ModPatchTarget t) {
    return t == ModPatchTarget::disc_raw ? kRaw : kUser;
}

// One target's writes and overlays over one window. False when a guard
// failed (the layer is then disabled and nothing of this pass was written).
bool patch_pass(DiscLayer& d, ModPatchTarget target, uint32_t lba, uint8_t* data, uint32_t len) {
    // `len` also serves as the sector size: the window starts at byte lba * len of the target's
    // address space. Callers must therefore pass full sectors, 2352 bytes for raw and 2048 for
    // user data, or addresses will not line up.
    const bool raw = target == ModPatchTarget::disc_raw;
    const uint64_t ws = uint64_t(lba) * len;
    const uint64_t we = ws + len;
    const SectorIndex& writes = raw ? d.raw_write_index : d.user_write_index;
    const SectorIndex& overlays = raw ? d.raw_overlay_index : d.user_overlay_index;
    if (auto it = writes.find(lba); it != writes.end()) {
        // Every guard of the sector is compared before the first byte changes. Two overlapping
        // writes are thus both checked against the bytes as they came in, not against each other's
        // output, and a mismatch leaves `data` as this pass found it.
        for (uint64_t i : it->second) {
            const ModResolution::Write& w = d.plan->writes[i];
            if (w.target != target || w.address < ws || w.address + w.expected.size() > we) continue;
            const size_t at = size_t(w.address - ws);
            for (size_t k = 0; k < w.expected.size(); ++k) {
                if (data[at + k] == w.expected[k]) continue;
                std::fprintf(
                    stderr,
                    "karvo: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                    "overlay disabled)\n",
                    d.plan->fingerprint.c_str(), lba, at + k);
                d.disc_overlay_disabled = true;
                return false;
            }
        }
        // Second walk, same filter, now applying. The index lists writes in plan order, so where
        // two of them overlap the later one wins.
        for (uint64_t i : it->second) {
            const ModResolution::Write& w = d.plan->writes[i];
            if (w.target != target || w.address < ws || w.address + w.expected.size() > we) continue;
            const size_t at = size_t(w.address - ws);
            if (w.fields.empty()) {
                if (at + w.replace.size() <= len) std::memcpy(data + at, w.replace.data(), w.replace.size());
                continue;
            }
            // Fields change only parts of the guarded range; their offsets count from the write's
            // address and the bytes between them keep their value. `replace` is not used when
            // fields exist.
            for (const ModResolution::Write::Field& f : w.fields) {
                if (f.offset > len || at + f.offset + f.bytes.size() > len) continue;
                std::memcpy(data + at + f.offset, f.bytes.data(), f.bytes.size());
            }
        }
    }
    // Overlays have no expected bytes and go on after the writes, so they win over a write to the
    // same bytes. They are reached only if every guard above matched.
    if (auto it = overlays.find(lba); it != overlays.end()) {
        for (uint64_t i : it->second) {
            const ModResolution::Overlay& o = d.plan->overlays[i];
            if (o.target != target) continue;
            const uint64_t os = o.offset, oe = o.offset + o.payload.size();
            // Copies just the part of the payload inside this sector. A user overlay of 100 bytes
            // at offset 2000 puts 48 bytes at the end of sector 0; for sector 1, from = 2048 and
            // to = 2100, so payload bytes 48 to 99 land at its start.
            const uint64_t from = std::max(ws, os), to = std::min(we, oe);
            if (from >= to) continue;
            std::memcpy(data + (from - ws), o.payload.data() + (from - os), size_t(to - from));
        }
    }
    return true;
}

// Applies the plan to one sector in place. It does not look at disc_patches_enabled: that switch
// is tested in mod_runtime_patch_disc_sector, so file reads by path see the plan's patches even
// before the switch is on.
void patch_committed_disc_sector(uint32_t lba, bool raw, uint8_t* data, uint32_t len) {
    DiscLayer& d = layer();
    if (!d.initialized || d.disc_overlay_disabled || !d.plan || !data || len == 0) return;
    // Most sectors carry no patch: one bit answers before any map lookup.
    if (lba < kExtentLimit && (d.touched[lba >> 6] >> (lba & 63) & 1) == 0) return;
    // Byte 15 is the sector mode and bit 0x20 of byte 18 marks Mode 2 Form 2. Only a Form 1 sector
    // has 2048 user bytes at offset 24, hence the minimum of 24 + 2048 = 2072. The test is made
    // before the raw pass, so a raw patch to these bytes does not alter the choice.
    const bool user_pass = raw && len >= 2072 && data[15] == 2 && (data[18] & 0x20) == 0;
    if (!patch_pass(d, raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user, lba, data, len)) return;
    // The user pass runs on the result of the raw pass, so its guards compare against bytes that
    // raw patches may already have changed. Checksum bytes behind the user data are left as they
    // are.
    if (user_pass) patch_pass(d, ModPatchTarget::disc_user, lba, data + 24, kUser);
}

// Places a track directly behind the previous one. `data` null means an image track starting at
// `source_lba`. Fails without changing the list when appends are closed, the count is zero or a
// limit would be passed.
bool append_audio_track(uint32_t sector_count, uint32_t source_lba, const uint8_t* data,
                        uint32_t* out_start) {
    DiscLayer& d = layer();
    *out_start = 0;
    if (!d.appends_open || sector_count == 0 || d.cdda_tracks.size() >= kMaxCddaTracks) return false;
    // The view starts at 150 and has no gaps: tracks of 1000 and 500 sectors start at 150 and
    // 1150, and the view ends at 1650.
    const uint32_t start =
        d.cdda_tracks.empty() ? 150 : d.cdda_tracks.back().start_lba + d.cdda_tracks.back().sector_count;
    // Summed in 64 bits so that a huge sector_count cannot wrap around and pass the limit.
    if (uint64_t(start) + sector_count > kCddaLimit) return false;
    d.cdda_tracks.push_back({start, sector_count, source_lba, data});
    *out_start = start;
    return true;
}

// Adds an audio track of the mounted image to the view by reference; no audio is read here. Track
// numbers are 1-based.
bool append_disc_audio_track(uint32_t track, uint32_t* out_start, uint32_t* out_count) {
    *out_start = 0;
    *out_count = 0;
    if (!layer().appends_open) return false;
    PS1::ISOReader reader;
    if (!open_mounted(reader)) return false;
    const int tracks = reader.TrackCount();
    if (track == 0 || int64_t(track) > tracks || !reader.TrackIsAudio(int32_t(track))) return false;
    const uint32_t start = reader.TrackStartLBA(int32_t(track));
    // The track stops where the pregap of the next one begins, so that pregap is not played as
    // part of it. The last track runs to the end of the image.
    const uint32_t end =
        int64_t(track) < tracks ? reader.TrackPregapLBA(int32_t(track) + 1) : reader.GetSectorCount();
    if (end <= start) return false;
    uint32_t view_start = 0;
    if (!append_audio_track(end - start, start, nullptr, &view_start)) return false;
    *out_start = view_start;
    *out_count = end - start;
    return true;
}

// Resource bytes of the running plugin that hold at least `need` bytes from
// `offset`; null otherwise.
const uint8_t* plugin_resource_range(const char* id, uint64_t offset, uint64_t need) {
    if (!id || !*id || !s_resource_lookup) return nullptr;
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    if (!s_resource_lookup(id, &bytes, &size) || !bytes) return nullptr;
    // Testing offset against size first keeps `size - offset` from wrapping, and comparing the
    // remainder with `need` avoids an overflowing offset + need.
    if (offset > size || size - offset < need) return nullptr;
    return bytes + offset;
}

bool layer_serves_extents() {
    const DiscLayer& d = layer();
    return d.disc_patches_enabled && !d.disc_extents.empty() && d.extents_start_lba != 0;
}

bool cdda_view_on() {
    const DiscLayer& d = layer();
    return d.disc_patches_enabled && !d.cdda_tracks.empty();
}

// ---- disc files by ISO 9660 path ----

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Yields the 2048 user bytes of an image sector as the plan leaves them. It reads the image alone,
// so appended extents are not reachable through it. Form 2 sectors and modes other than 1 and 2
// are refused.
bool read_effective_user_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t out[kUser]) {
    uint8_t raw[kRaw];
    if (reader.ReadRawSector(lba, raw)) {
        const uint8_t mode = raw[15];
        if (!(mode == 1 || (mode == 2 && (raw[18] & 0x20) == 0))) return false;
        patch_committed_disc_sector(lba, true, raw, kRaw);
        // In Mode 1 the user data starts at 16, and patch_committed_disc_sector skips its user
        // pass for that mode, so user patches are applied here on the extracted bytes. For Mode 2
        // Form 1 the raw call has already applied them.
        if (raw[15] == 1) {
            std::memcpy(out, raw + 16, kUser);
            patch_committed_disc_sector(lba, false, out, kUser);
        } else {
            std::memcpy(out, raw + 24, kUser);
        }
    } else {
        // Without a raw sector only the user data is available, so only user-target patches can
        // take effect on this path.
        if (!reader.ReadSector(lba, out)) return false;
        patch_committed_disc_sector(lba, false, out, kUser);
    }
    // A failed guard, now or earlier in the run, turns the read into a failure, so callers never
    // take a half-patched or stock sector for the effective one.
    return !layer().disc_overlay_disabled;
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Walks the directory tree from the root, one path piece at a time, with lba, size and
// is_directory always describing the entry reached so far. Directory sectors are read through the
// patches, so a plan that moves or resizes a file is honoured. On failure the outputs may hold
// values of an intermediate directory.
bool find_effective_file(PS1::ISOReader& reader, const std::string& path, uint32_t& lba, uint32_t& size,
                         bool& is_directory) {
    uint8_t sector[kUser];
    if (!read_effective_user_sector(reader, 16, sector)) return false;
    // Sector 16 must be the primary volume descriptor: type 1 followed by "CD001". The root
    // directory record sits at byte 156 in it.
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    // In a directory record the little-endian extent LBA is at offset 2 and the byte size at
    // offset 10; the same offsets are used for every entry below.
    lba = le32(sector + 156 + 2);
    size = le32(sector + 156 + 10);
    is_directory = true;

    size_t pos = 0;
    while (pos <= path.size()) {
        // Both slashes separate pieces and empty pieces are skipped, so "\\DATA//file.bin;1" looks
        // up DATA and then FILE.BIN. An empty path ends at the root with is_directory set, which
        // the callers reject.
        size_t end = path.find_first_of("/\\", pos);
        if (end == std::string::npos) end = path.size();
        std::string piece = path.substr(pos, end - pos);
        pos = end + 1;
        if (size_t semi = piece.find(';'); semi != std::string::npos) piece.resize(semi);  // "NAME;1" too
        if (piece.empty()) continue;
        for (char& c : piece) c = ascii_upper(c);
        // A further piece after a file means the path goes through something that is not a
        // directory.
        if (!is_directory) return false;
        const uint32_t sectors = uint32_t(size + 2047u) / kUser;
        if (sectors == 0) return false;
        bool matched = false;
        for (uint32_t s = 0; s < sectors && !matched; ++s) {
            if (!read_effective_user_sector(reader, lba + s, sector)) return false;
            uint32_t at = 0;
            while (at < kUser) {
                const uint8_t* rec = sector + at;
                const uint32_t rec_len = rec[0];
                // Records do not cross sectors; a zero length marks the unused tail, and the
                // search goes on with the next sector.
                if (rec_len == 0) break;
                // The fixed part of a record is 33 bytes and a name has at least one, so anything
                // below 34 is malformed. A malformed record fails the whole lookup, since its
                // length cannot be relied on to find the next one.
                if (rec_len < 34 || at + rec_len > kUser) return false;
                const uint32_t name_len = rec[32];
                if (name_len + 33 > rec_len) return false;
                std::string name(reinterpret_cast<const char*>(rec + 33), name_len);
                at += rec_len;
                // One-byte names 0 and 1 are the directory itself and its parent.
                if (name_len == 1 && (name[0] == 0 || name[0] == 1)) continue;
                if (size_t semi = name.find(';'); semi != std::string::npos) name.resize(semi);
                if (name.empty()) continue;
                for (char& c : name) c = ascii_upper(c);
                if (name != piece) continue;
                // Overwrites the directory's own lba and size, which the outer loop still uses.
                // That works because `matched` ends both loops before another sector of this
                // directory is read.
                lba = le32(rec + 2);
                size = le32(rec + 10);
                is_directory = (rec[25] & 0x02) != 0;
                matched = true;
                break;
            }
        }
        if (!matched) return false;
    }
    return true;
}

// Opens the mounted image and finds a regular file of a usable size.
bool find_disc_file(PS1::ISOReader& reader, const char* path, uint32_t& lba, uint32_t& size) {
    if (!open_mounted(reader)) return false;
    bool dir = false;
    if (!find_effective_file(reader, path, lba, size, dir) || dir) return false;
    return size >= 1 && size <= kMaxDiscFileBytes;
}

int resource_bytes_from_core(const char* id, const uint8_t** bytes, uint64_t* size) {
    return psx_mod_current_resource_bytes(id, bytes, size);
}

std::string disc_entry_name(const std::string& package, const std::string& feature) {
    return feature.empty() ? package : package + "/" + feature;
}

// Builds the four maps from a plan that has passed mod_runtime_disc_check_plan; the 32-bit casts
// and the use of a write's first sector alone depend on that check. Ascending i keeps each list in
// plan order.
void index_plan(const ModResolution& plan, SectorIndex& rw, SectorIndex& uw, SectorIndex& ro,
                SectorIndex& uo) {
    for (uint64_t i = 0; i < plan.writes.size(); ++i) {
        const ModResolution::Write& w = plan.writes[i];
        if (w.target == ModPatchTarget::disc_raw) rw[uint32_t(w.address / kRaw)].push_back(i);
        // A shift by 11 divides by the 2048-byte user sector: address 5000 belongs to LBA 2.
        if (w.target == ModPatchTarget::disc_user) uw[uint32_t(w.address >> 11)].push_back(i);
    }
    for (uint64_t i = 0; i < plan.overlays.size(); ++i) {
        const ModResolution::Overlay& o = plan.overlays[i];
        if (o.payload.empty()) continue;
        const uint64_t size = sector_bytes(o.target);
        SectorIndex& idx = o.target == ModPatchTarget::disc_raw ? ro : uo;
        // The -1 makes `last` the sector of the final payload byte. A user overlay at 2048 with
        // 2048 bytes is listed under LBA 1 only. Empty payloads are skipped above, as the
        // subtraction would go wrong for them.
        const uint64_t first = o.offset / size, last = (o.offset + o.payload.size() - 1) / size;
        for (uint64_t s = first; s <= last; ++s) idx[uint32_t(s)].push_back(i);
    }
}

}  // namespace

namespace KarvoV4 {

// Returns every field to its default, including the guard-failure flag, the enable switch and the
// stock path. The resource lookup lives outside DiscLayer and is kept.
void mod_runtime_disc_reset() {
    layer() = DiscLayer{};
}

void mod_runtime_disc_set_initialized(bool initialized) {
    layer().initialized = initialized;
}

void mod_runtime_disc_set_stock_path(const fs::path& stock_image) {
    layer().hashed_disc_path = stock_image;
}

// Verifies what patch_pass and index_plan rely on, without touching the layer. Executable writes
// are ignored here, whereas an overlay aimed at the executable is an error.
bool mod_runtime_disc_check_plan(const ModResolution& plan, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    // Sector indexes are 32-bit LBAs and the guard works inside one sector.
    const uint64_t max_lba = 0xFFFFFFFFull;
    for (const ModResolution::Write& w : plan.writes) {
        if (w.target == ModPatchTarget::main_exe) continue;
        const uint64_t size = sector_bytes(w.target);
        const std::string who = disc_entry_name(w.package, w.feature);
        const uint64_t len = w.expected.size();
        if (len == 0) return fail(who + ": a disc write needs the bytes it expects to find");
        // First and last byte must share a sector. A raw write of 4 bytes at 2350 is refused: 2350
        // / 2352 is 0 but 2353 / 2352 is 1. The LBA test comes first and bounds the address, so
        // the sum after it cannot overflow.
        if (w.address / size > max_lba || w.address / size != (w.address + len - 1) / size)
            return fail(who + ": disc write at byte " + std::to_string(w.address) +
                        " does not fit one sector");
        // A replacement may be shorter than the expected bytes but not longer, so no byte is
        // changed that the guard has not compared.
        bool inside = w.fields.empty() ? w.replace.size() <= len : true;
        for (const ModResolution::Write::Field& f : w.fields)
            inside = inside && f.offset <= len && f.bytes.size() <= len - f.offset;
        if (!inside)
            return fail(who + ": disc write at byte " + std::to_string(w.address) +
                        " changes bytes outside its expected range");
    }
    for (const ModResolution::Overlay& o : plan.overlays) {
        const std::string who = disc_entry_name(o.package, o.feature);
        if (o.target == ModPatchTarget::main_exe) return fail(who + ": a disc overlay must target the disc");
        if (o.payload.empty()) continue;
        const uint64_t size = sector_bytes(o.target);
        // The first test rules out wraparound in offset + size, which the second one needs.
        if (o.offset > UINT64_MAX - o.payload.size() || (o.offset + o.payload.size() - 1) / size > max_lba)
            return fail(who + ": disc overlay at byte " + std::to_string(o.offset) + " lies beyond any disc");
    }
    return true;
}

// Keeps a pointer to `plan`, not a copy: the caller must keep it alive and unmoved until the layer
// is cleared, reset or given another plan. A rejected plan leaves the layer as it was.
// disc_overlay_disabled is not touched, so after a failed guard a newly installed plan stays
// inactive.
bool mod_runtime_disc_install(const ModResolution& plan, const fs::path& derived_image, std::string* error) {
    if (!mod_runtime_disc_check_plan(plan, error)) return false;
    SectorIndex rw, uw, ro, uo;
    index_plan(plan, rw, uw, ro, uo);
    // One bit per LBA, rounded up to whole 64-bit words. LBA 200 is bit 8 of word 3. LBAs from
    // kExtentLimit up have no bit, and patch_committed_disc_sector sends those straight to the
    // maps.
    std::vector<uint64_t> touched((kExtentLimit + 63) / 64, 0);
    for (const SectorIndex* idx : {&rw, &uw, &ro, &uo})
        for (const auto& [lba, list] : *idx)
            if (lba < kExtentLimit) touched[lba >> 6] |= uint64_t(1) << (lba & 63);
    DiscLayer& d = layer();
    // Appends made under the previous plan go too, because their bytes belong to resources held by
    // that plan.
    d.disc_extents.clear();
    d.cdda_tracks.clear();
    d.extents_start_lba = 0;
    d.plan = &plan;
    d.raw_write_index = std::move(rw);
    d.user_write_index = std::move(uw);
    d.raw_overlay_index = std::move(ro);
    d.user_overlay_index = std::move(uo);
    d.touched = std::move(touched);
    d.derived_disc_path = derived_image;
    return true;
}

// Drops the plan and everything derived from it, and must run before the plan is destroyed. The
// stock path, the enable switch and the guard-failure flag survive.
void mod_runtime_disc_clear() {
    DiscLayer& d = layer();
    d.disc_extents.clear();
    d.cdda_tracks.clear();
    d.extents_start_lba = 0;
    d.appends_open = false;
    d.plan = nullptr;
    d.raw_write_index.clear();
    d.user_write_index.clear();
    d.raw_overlay_index.clear();
    d.user_overlay_index.clear();
    d.touched.clear();
    d.derived_disc_path.clear();
}

// Unlike the plain clear, this also lifts the guard failure and switches the layer off until
// mod_runtime_enable_disc_patches is called again.
void mod_runtime_disc_clear_for_netplay() {
    mod_runtime_disc_clear();
    layer().disc_patches_enabled = false;
    layer().disc_overlay_disabled = false;
}

// Starts a fresh round of appends: earlier extents and tracks are discarded, not extended. Appends
// are accepted until mod_runtime_disc_close_appends, and what was added stays served afterwards.
void mod_runtime_disc_open_appends() {
    DiscLayer& d = layer();
    d.disc_extents.clear();
    d.cdda_tracks.clear();
    d.extents_start_lba = 0;
    d.appends_open = true;
}

void mod_runtime_disc_close_appends() {
    layer().appends_open = false;
}

bool mod_runtime_disc_overlay_disabled() {
    return layer().disc_overlay_disabled;
}
bool mod_runtime_disc_patches_enabled() {
    return layer().disc_patches_enabled;
}
const fs::path& mod_runtime_disc_stock_path() {
    return layer().hashed_disc_path;
}
const fs::path& mod_runtime_disc_derived_path() {
    return layer().derived_disc_path;
}
const fs::path& mod_runtime_disc_mounted_path() {
    return mounted_path();
}

// Null restores the lookup in the core.
void mod_runtime_disc_set_resource_lookup_for_tests(ModDiscResourceLookup lookup) {
    s_resource_lookup = lookup ? lookup : resource_bytes_from_core;
}

// Returns the file as whole patched sectors, so `out` is usually longer than `size`: 5000 bytes
// give 3 sectors, or 6144 bytes. A byte_limit of 0 means no limit beyond kMaxDiscFileBytes. On
// failure `out` is empty, but lba and size may already be set.
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t byte_limit,
                                        std::vector<uint8_t>& out, uint32_t& lba, uint32_t& size,
                                        std::string* error) {
    out.clear();
    lba = 0;
    size = 0;
    auto fail = [&](const std::string& reason) {
        if (error) *error = path + ": " + reason;
        out.clear();
        return false;
    };
    try {
        if (mounted_path().empty()) return fail("no disc mounted");
        PS1::ISOReader reader;
        if (!open_mounted(reader)) return fail("cannot open disc");
        bool dir = false;
        if (!find_effective_file(reader, path, lba, size, dir) || dir) return fail("not found on the disc");
        if (size == 0 || size > kMaxDiscFileBytes || (byte_limit != 0 && size > byte_limit))
            return fail("unsupported size " + std::to_string(size));
        const uint32_t sectors = uint32_t((uint64_t(size) + kUser - 1) / kUser);
        out.resize(size_t(sectors) * kUser);
        for (uint32_t s = 0; s < sectors; ++s)
            if (!read_effective_user_sector(reader, lba + s, out.data() + size_t(s) * kUser))
                return fail("unreadable sector " + std::to_string(lba + s));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return true;
}

}  // namespace KarvoV4

extern "C" {

void mod_runtime_enable_disc_patches(void) {
    layer().disc_patches_enabled = true;
}

static int32_t append_disc_extent(const char* resource_id, uint64_t byte_offset, uint32_t sector_count,
                                  uint32_t* out_first_lba) {
    if (!out_first_lba) return 0;
    *out_first_lba = 0;
    DiscLayer& d = layer();
    if (!d.appends_open || sector_count == 0 || !resource_id || !*resource_id) return 0;
    // The product is formed in 64 bits so that a large sector_count cannot wrap to a small byte
    // need.
    const uint8_t* bytes =
        plugin_resource_range(resource_id, byte_offset, uint64_t(sector_count) * kStoredExtentSector);
    if (!bytes) return 0;
    uint32_t start = 0;
    // The first extent begins where the mounted image ends, and later ones follow without a gap.
    // Only the first therefore needs to open the image.
    if (d.disc_extents.empty()) {
        PS1::ISOReader reader;
        if (!open_mounted(reader)) return 0;
        if (uint32_t(reader.TrackCount()) > kMaxImageTracksForExtents || reader.GetSectorCount() == 0)
            return 0;
        start = reader.GetSectorCount();
    } else {
        start = d.disc_extents.back().start_lba + d.disc_extents.back().sector_count;
    }
    if (uint64_t(start) + sector_count > kExtentLimit) return 0;
    for (uint32_t s = 0; s < sector_count; ++s) {
        const uint8_t* sub = bytes + size_t(s) * kStoredExtentSector;
        // Mode 2 sectors carry their 4-byte subheader twice. Requiring equal copies in every
        // sector rejects data that is not in the 2336-byte layout, for example through a wrong
        // byte offset, before anything is appended.
        if (std::memcmp(sub, sub + 4, 4) != 0) return 0;
    }
    d.disc_extents.push_back({start, sector_count, bytes});
    if (d.disc_extents.size() == 1) d.extents_start_lba = start;
    *out_first_lba = start;
    return 1;
}

uint32_t mod_runtime_disc_extent_start(void) {
    const DiscLayer& d = layer();
    return d.disc_patches_enabled && !d.disc_extents.empty() ? d.extents_start_lba : 0;
}

// Extends the disc's size to the end of the last extent; the maximum keeps it from ever shrinking
// below the stock count.
uint32_t mod_runtime_disc_sector_count(uint32_t stock_sector_count) {
    if (!layer_serves_extents()) return stock_sector_count;
    const DiscExtent& last = layer().disc_extents.back();
    return std::max(stock_sector_count, last.start_lba + last.sector_count);
}

// Returns 1 with the sector in `dst`, or 0 if no extent covers the LBA or the buffer is too small.
// Plan patches are not applied here.
int32_t mod_runtime_read_disc_extent(uint32_t lba, int32_t raw, uint8_t* dst, uint32_t len) {
    if (!dst || len < (raw ? kRaw : kUser) || !layer_serves_extents()) return 0;
    for (const DiscExtent& e : layer().disc_extents) {
        // The order matters: the subtraction is unsigned and is valid only once lba is known to be
        // at or past the start.
        if (lba < e.start_lba || lba - e.start_lba >= e.sector_count) continue;
        const uint8_t* stored = e.sectors + size_t(lba - e.start_lba) * kStoredExtentSector;
        if (raw) {
            // Header addresses count from 150 sectors before LBA 0, at 75 frames a second and 4500
            // a minute. LBA 0 becomes 00:02:00, and 9000 gives t = 9150, or 02:02:00. Each part is
            // stored as BCD.
            const uint32_t t = lba + 150;
            auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
            dst[0] = 0x00;
            std::memset(dst + 1, 0xFF, 10);
            dst[11] = 0x00;
            dst[12] = bcd(t / 4500);
            dst[13] = bcd((t / 75) % 60);
            dst[14] = bcd(t % 75);
            dst[15] = 2;
            std::memcpy(dst + 16, stored, kStoredExtentSector);
        } else {
            // Skips the 8 subheader bytes; 2048 bytes are returned whatever the form of the
            // sector.
            std::memcpy(dst, stored + 8, kUser);
        }
        return 1;
    }
    return 0;
}

void mod_runtime_patch_disc_sector(uint32_t lba, int32_t raw, uint8_t* data, uint32_t len) {
    if (!layer().disc_patches_enabled) return;
    patch_committed_disc_sector(lba, raw != 0, data, len);
}

// Appends all the tracks or none. A spec without resource_id names an image track and must leave
// byte_offset and sector_count zero; one with a resource must leave disc_track zero. The outputs
// are zeroed first, and again on failure.
static int32_t append_cdda_tracks(const DAZOreCddaTrackSpec* specs, uint32_t count, uint32_t* out_starts,
                                  uint32_t* out_sector_counts) {
    if (count < 1 || count > kMaxCddaTracks || !out_starts || !out_sector_counts) return 0;
    auto zero = [&] {
        std::memset(out_starts, 0, sizeof(uint32_t) * count);
        std::memset(out_sector_counts, 0, sizeof(uint32_t) * count);
    };
    zero();
    DiscLayer& d = layer();
    if (!d.appends_open || !specs || d.cdda_tracks.size() + count > kMaxCddaTracks) return 0;
    const size_t before = d.cdda_tracks.size();
    for (uint32_t i = 0; i < count; ++i) {
        const DAZOreCddaTrackSpec& s = specs[i];
        bool ok = false;
        if (!s.resource_id) {
            ok = s.byte_offset == 0 && s.sector_count == 0 &&
                 append_disc_audio_track(s.disc_track, &out_starts[i], &out_sector_counts[i]);
        } else if (s.disc_track == 0 && s.sector_count != 0 && *s.resource_id) {
            const uint8_t* bytes =
                plugin_resource_range(s.resource_id, s.byte_offset, uint64_t(s.sector_count) * kRaw);
            ok = bytes && append_audio_track(s.sector_count, 0, bytes, &out_starts[i]);
            if (ok) out_sector_counts[i] = s.sector_count;
        }
        if (!ok) {
            // Removes the tracks this call has added so far, leaving those of earlier calls in
            // place.
            d.cdda_tracks.resize(before);
            zero();
            return 0;
        }
    }
    return 1;
}

// No exception leaves a plugin entry: a failed allocation is a refusal.
int32_t psx_mod_append_disc_extent(const char* resource_id, uint64_t byte_offset, uint32_t sector_count,
                                   uint32_t* out_first_lba) {
    try {
        return append_disc_extent(resource_id, byte_offset, sector_count, out_first_lba);
    } catch (...) {
        if (out_first_lba) *out_first_lba = 0;
        return 0;
    }
}

int32_t psx_mod_append_cdda_tracks(const DAZOreCddaTrackSpec* specs, uint32_t count, uint32_t* out_starts,
                                   uint32_t* out_sector_counts) {
    // Taken before the try so that the handler can roll back tracks added before the exception;
    // shrinking the vector needs no allocation.
    const size_t before = layer().cdda_tracks.size();
    try {
        return append_cdda_tracks(specs, count, out_starts, out_sector_counts);
    } catch (...) {
        layer().cdda_tracks.resize(before);
        // The count is checked again because it may be the very reason for a refusal, and the
        // arrays are only known to hold `count` entries within that range.
        if (count >= 1 && count <= kMaxCddaTracks && out_starts && out_sector_counts) {
            std::memset(out_starts, 0, sizeof(uint32_t) * count);
            std::memset(out_sector_counts, 0, sizeof(uint32_t) * count);
        }
        return 0;
    }
}

// The 1 stands for track 1, which precedes the appended tracks and has no entry in cdda_tracks.
// Zero means that there is no view.
int32_t mod_runtime_cdda_track_count(void) {
    return cdda_view_on() ? int32_t(1 + layer().cdda_tracks.size()) : 0;
}

uint32_t mod_runtime_cdda_track_start(int32_t track) {
    if (!cdda_view_on()) return 0;
    const std::vector<CddaTrack>& t = layer().cdda_tracks;
    // Track 0 asks for the end of the view, the lead-out position. Appended tracks start at number
    // 2, so track 2 is index 0; track 1 and unknown numbers give 0.
    if (track == 0) return t.back().start_lba + t.back().sector_count;
    if (track >= 2 && size_t(track - 2) < t.size()) return t[size_t(track - 2)].start_lba;
    return 0;
}

// Returns 0 when the LBA is outside the view, 1 when `dst` was filled from plugin bytes, and 2
// when the caller must read the image at *redirect_lba itself. With a track at 1150 backed by
// image LBA 20000, view LBA 1160 redirects to 20010.
int32_t mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* dst, uint32_t len, uint32_t* redirect_lba) {
    if (len < kRaw || !dst || !redirect_lba || !cdda_view_on()) return 0;
    for (const CddaTrack& t : layer().cdda_tracks) {
        if (lba < t.start_lba || lba - t.start_lba >= t.sector_count) continue;
        if (t.sectors) {
            std::memcpy(dst, t.sectors + size_t(lba - t.start_lba) * kRaw, kRaw);
            return 1;
        }
        *redirect_lba = t.source_lba + (lba - t.start_lba);
        return 2;
    }
    return 0;
}

// Reports the position and size the patched directory gives. The outputs are set only on success
// and stay zero otherwise; directories and empty files count as failures.
int32_t psx_mod_disc_file_extent(const char* path, uint32_t* out_lba, uint32_t* out_size) {
    if (out_lba) *out_lba = 0;
    if (out_size) *out_size = 0;
    if (!path || !*path || !out_lba || !out_size) return 0;
    try {
        PS1::ISOReader reader;
        uint32_t lba = 0, size = 0;
        if (!find_disc_file(reader, path, lba, size)) return 0;
        *out_lba = lba;
        *out_size = size;
        return 1;
    } catch (...) {
        return 0;
    }
}

// A null dst with zero capacity asks for the size alone. Otherwise the whole file must fit, as
// nothing is truncated. If a sector fails midway, dst already holds the earlier ones while
// *out_size stays 0.
int32_t psx_mod_read_disc_file(const char* path, void* dst, uint32_t capacity, uint32_t* out_size) {
    if (!out_size) return 0;
    *out_size = 0;
    if (!path || !*path || (!dst && capacity != 0)) return 0;
    try {
        PS1::ISOReader reader;
        uint32_t lba = 0, size = 0;
        if (!find_disc_file(reader, path, lba, size)) return 0;
        if (dst) {
            if (capacity < size) return 0;
            uint8_t sector[kUser];
            auto* out = static_cast<uint8_t*>(dst);
            for (uint32_t done = 0, s = 0; done < size; done += kUser, ++s) {
                if (!read_effective_user_sector(reader, lba + s, sector)) return 0;
                // The last sector is cut to the bytes that remain: for a size of 5000 the copies
                // are 2048, 2048 and 904, so nothing is written past `size`.
                std::memcpy(out + done, sector, std::min<uint32_t>(kUser, size - done));
            }
        }
        *out_size = size;
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
