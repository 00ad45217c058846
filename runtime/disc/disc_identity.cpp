// Disc identity: the TOC pass mounts the disc exactly as the CD-ROM
// controller will (fingerprint, boot serial from SYSTEM.CNF), then the data
// track is probed: through the reader for a CHD, by reading the data file for
// everything else. In this record a later sentence replaces an earlier one.
#include "runtime/disc/disc_identity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/fs.h"
#include "runtime/core/crc32.h"
#include "runtime/core/psx_sha256.h"
#include "runtime/disc/cue_sheet.h"
#include "runtime/disc/disc_path.h"
#include "runtime/disc/iso_reader.h"

namespace fs = std::filesystem;

namespace KarvoV4 {
namespace {

constexpr uint64_t kScanBytes = 16u << 20;  // 16 MiB of a data file
// 8192 sectors of 2048 user bytes are 16 MiB.
constexpr uint32_t kScanSectors = 8192;     // the same of a CHD
constexpr size_t kChunk = 1u << 20;

char up(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
bool is_alpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), up);
    return s;
}

// Tests for an ISO 9660 primary volume descriptor: type 1, the identifier, version 1. The caller
// must supply at least 7 readable bytes.
bool is_pvd(const uint8_t* s) {
    return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1;
}

// Bytes 40..71; trailing blanks, tabs and NULs removed (NUL padding would
// otherwise leak into C strings of the label).
std::string label_of(const uint8_t* pvd) {
    std::string s(reinterpret_cast<const char*>(pvd + 40), 32);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\0')) s.pop_back();
    return s;
}

std::string hex_of(const uint8_t* d, size_t n) {
    return psx_hex_string(d, n);
}

// Runs before either probe, which rely on its boot_serial and toc_ok. A failed mount does not stop
// identification; the data track is still probed, but track count, lead-out and fingerprint stay
// unset.
void fill_toc_from_mount(DiscIdentity& id, const DiscPathResolution& res) {
    id.via_cue = res.via_cue;
    id.cue_fallback = res.cue_fallback;
    id.redirected_to_cue = res.redirected_to_cue;
    PS1::ISOReader r;
    if (!r.Open(res.mount_path.string())) {
        id.toc_ok = false;
        if (id.message.empty())
            id.message =
                "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
        return;
    }
    id.toc_ok = true;
    uint8_t pvd[2048];
    // Sector 16 is where ISO 9660 volume descriptors start. SYSTEM.CNF is looked up only once that
    // descriptor is confirmed, and at most its first 4096 bytes are searched for a serial.
    if (r.ReadSector(16, pvd) && is_pvd(pvd)) {
        std::vector<uint8_t> cnf(4096, 0);
        const uint64_t got = r.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
        id.boot_serial = disc_identity_detail::scan_boot_serial(
            std::string_view(reinterpret_cast<const char*>(cnf.data()), size_t(got)));
    }
    // At least one track is reported, so the fingerprint text below always has a track line.
    id.track_count = std::max(1, r.TrackCount());
    id.leadout_lba = r.GetSectorCount();
    // The fingerprint is the SHA-256 of exactly this text, with lines such as "tracks=2" and
    // "t=1,a=0,start=0,pregap=150". Changing a label, the order or a newline changes the
    // fingerprint of every disc, and stored expected values would stop matching.
    std::string text = std::string(kTocTextVersion) + "\n";
    text += "tracks=" + std::to_string(id.track_count) + "\n";
    text += "leadout=" + std::to_string(id.leadout_lba) + "\n";
    for (int32_t t = 1; t <= id.track_count; ++t) {
        text += "t=" + std::to_string(t) + ",a=" + (r.TrackIsAudio(t) ? "1" : "0") +
                ",start=" + std::to_string(r.TrackStartLBA(t)) +
                ",pregap=" + std::to_string(r.TrackPregapLBA(t)) + "\n";
    }
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    id.toc_fingerprint = hex_of(digest, 32);
}

// The serial found on the disc takes precedence; the expected one is only a substitute when none
// was found.
void finish_region(DiscIdentity& id, const std::string& expected) {
    id.region = disc_identity_detail::region_from_serial(id.boot_serial.empty() ? expected : id.boot_serial);
}

// A serial already taken from SYSTEM.CNF is kept, since the raw bytes may mention other
// executables. The match test comes second because it compares against boot_serial.
void scan_bytes(DiscIdentity& id, std::string_view bytes, const std::string& expected) {
    if (id.boot_serial.empty()) id.boot_serial = disc_identity_detail::scan_boot_serial(bytes);
    if (id.serial_expected)
        id.serial_match = disc_identity_detail::serial_occurs(bytes, expected, id.boot_serial);
}

// Opens its own reader, separate from the one used for the TOC. Each early return leaves the later
// fields at their defaults, so readable, iso_header and crc_computed show how far the probe got.
void chd_probe(DiscIdentity& id, const DiscPathResolution& res, const std::string& expected,
               uint32_t expected_crc, bool hash_image) {
    PS1::ISOReader r;
    if (!r.Open(res.mount_path.string())) {
        id.message = "Could not open or decode the CHD disc image.";
        return;
    }
    id.readable = true;
    uint8_t pvd[2048];
    if (!r.ReadSector(16, pvd) || !is_pvd(pvd)) {
        id.message = "No ISO9660 CD001 header was found in the CHD data track.";
        // No serial scan happens on this path, so the region can come only from the expected
        // serial.
        id.region = disc_identity_detail::region_from_serial(expected);
        return;
    }
    id.iso_header = true;
    id.volume_label = label_of(pvd);
    const uint32_t n = std::min(r.GetSectorCount(), kScanSectors);
    // The sectors are joined into one buffer without gaps, so text that crosses a sector boundary
    // can still be found.
    std::vector<uint8_t> buf(size_t(n) * 2048, 0);
    bool scanned = true;
    // Stops at the first unreadable sector, and the partly filled buffer is then not searched at
    // all.
    for (uint32_t i = 0; i < n && scanned; ++i) scanned = r.ReadSector(i, buf.data() + size_t(i) * 2048);
    if (!scanned) {
        id.message = "The CHD header is present, but its data track could not be scanned.";
    } else {
        scan_bytes(id, std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()), expected);
    }
    finish_region(id, expected);
    if (!hash_image) return;
    // CRC-32 starts from all ones and is inverted at the end. It covers each sector up to the
    // lead-out as 2352 raw bytes, whereas file_probe hashes the bytes of the data file alone, so
    // the two can differ for the same disc when its tracks are split over several files.
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t raw[2352];
    for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba) {
        if (!r.ReadRawSector(lba, raw)) {
            id.crc_computed = false;
            id.message = "The CHD opened, but a raw sector could not be decoded.";
            return;
        }
        crc = crc32_update(crc, raw, sizeof raw);
    }
    id.image_crc32 = r.GetSectorCount() ? ~crc : 0;
    id.crc_computed = true;
    if (id.crc_expected) id.crc_match = id.image_crc32 == expected_crc;
}

// A short read counts as failure just like an error, so callers never examine a partly filled
// buffer.
bool read_at(const platform::RegularFile& in, uint64_t offset, uint8_t* out, size_t n) {
    return in.read_at(offset, out, n) == int64_t(n);
}

// Netplay expectations, when given, are applied on every way out, so an unreadable image gets a
// netplay verdict as well.
void file_probe(DiscIdentity& id, const DiscPathResolution& res, const std::string& expected,
                uint32_t expected_crc, bool hash_image, const NetplayDiscExpect* expect) {
    // A cue sheet left as the data path is one that resolved to no data file;
    // probing its text as a disc would hide the sheet's own problem. Only a
    // regular file is probed: a FIFO or device would block or never end.
    platform::RegularFile in;
    std::string why;
    platform::ReadFailure failure = platform::ReadFailure::kNone;
    if (!path_has_extension_ci(res.data_path, ".cue")) in.open(res.data_path, &why, &failure);
    if (failure == platform::ReadFailure::kMissing) why.clear();  // "Not Found" says it all
    if (!in.is_open()) {
        // The path resolver's own message takes precedence because it can explain why no data file
        // was found; the open error is used only when there is none.
        id.message = !res.message.empty() ? res.message
                     : why.empty()
                         ? "Could not open the disc image or its CUE-referenced BIN file."
                         : "Could not open the disc image or its CUE-referenced BIN file (" + why + ").";
        if (expect) {
            apply_netplay_disc_expect(id, *expect);
        } else if (!id.toc_ok) {
            id.netplay_ok = false;
        }
        return;
    }
    id.readable = true;
    const uint64_t S = in.size();
    uint8_t pvd[2048];
    bool found = false;
    // Raw layout of 2352-byte sectors: sector 16 starts at 16 * 2352 = 37632, and its user data
    // follows 24 bytes of sync, header and subheader, at 37656. The descriptor ends at 37656 +
    // 2048 = 39704, the smallest size that can hold it.
    if (S >= 39704 && read_at(in, 37656, pvd, sizeof pvd) && is_pvd(pvd)) found = true;
    // Plain layout of 2048-byte sectors: 16 * 2048 = 32768, ending at 34816. It is tried only if
    // the raw layout did not match.
    if (!found && S >= 34816 && read_at(in, 32768, pvd, sizeof pvd) && is_pvd(pvd)) found = true;
    if (!found) {
        id.message = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = disc_identity_detail::region_from_serial(expected);
        if (expect) apply_netplay_disc_expect(id, *expect);
        return;
    }
    id.iso_header = true;
    id.volume_label = label_of(pvd);
    {
        std::vector<uint8_t> buf(size_t(std::min(S, kScanBytes)), 0);
        // Searches the file as stored, so in a raw image the sector headers are part of the
        // scanned bytes.
        if (!read_at(in, 0, buf.data(), buf.size())) {
            id.message = "The ISO header is present, but the image could not be scanned.";
        } else {
            scan_bytes(id, std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()), expected);
        }
    }
    finish_region(id, expected);
    if (hash_image) {
        std::vector<char> chunk(kChunk);
        uint32_t crc = 0xFFFFFFFFu;
        uint64_t at = 0;
        int64_t got = 0;
        while ((got = in.read_at(at, chunk.data(), chunk.size())) > 0) {
            crc = crc32_update(crc, chunk.data(), size_t(got));
            at += uint64_t(got);
        }
        // Zero means the end was reached. A negative result is a read error, and the partial
        // checksum is then discarded with crc_computed left unset.
        if (got == 0) {
            id.image_crc32 = ~crc;
            id.crc_computed = true;
            if (id.crc_expected) id.crc_match = id.image_crc32 == expected_crc;
        }
    }
    if (expect) apply_netplay_disc_expect(id, *expect);
}

}  // namespace

namespace disc_identity_detail {

// Finds the first "cdrom:" path, in any letter case, whose file name reduces to four letters and
// five digits. "cdrom:\SLUS_123.45;1" gives the token SLUS_123.45, then SLUS12345, and returns
// "SLUS-12345". The result is empty if no path fits.
std::string scan_boot_serial(std::string_view d) {
    if (d.size() < 6) return {};
    // The 7 leaves room for the six-character tag and at least one character after it.
    for (size_t p = 0; p + 7 <= d.size(); ++p) {
        static const char kTag[] = "CDROM:";
        bool tag = true;
        for (int k = 0; k < 6 && tag; ++k) tag = up(d[p + size_t(k)]) == kTag[k];
        if (!tag) continue;
        size_t q = p + 6;
        while (q < d.size() && (d[q] == '\\' || d[q] == '/')) ++q;
        std::string token;
        // The length cap keeps a tag followed by binary data from producing an endless token.
        while (q < d.size() && token.size() < 33) {
            const char c = d[q];
            if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            token.push_back(c);
            ++q;
        }
        const size_t sep = token.find_last_of("\\/");
        // Drops any folders, so "EXE\SLUS_123.45" is judged by its last part.
        if (sep != std::string::npos) token = token.substr(sep + 1);
        std::string an;
        for (char c : token)
            if (is_alpha(c) || is_digit(c)) an.push_back(up(c));
        // The size test must come first, as it guards the indexing. A name that does not fit, such
        // as PSX.EXE, lets the search go on to the next tag; characters beyond the ninth are
        // ignored.
        if (an.size() >= 9 && is_alpha(an[0]) && is_alpha(an[1]) && is_alpha(an[2]) && is_alpha(an[3]) &&
            is_digit(an[4]) && is_digit(an[5]) && is_digit(an[6]) && is_digit(an[7]) && is_digit(an[8]))
            return an.substr(0, 4) + "-" + an.substr(4, 5);
    }
    return {};
}

// Only the first four characters matter, in any letter case. An unlisted prefix or a shorter
// serial gives an empty region.
std::string region_from_serial(const std::string& serial) {
    if (serial.size() < 4) return {};
    const std::string p = upper(serial.substr(0, 4));
    for (const char* k : {"SCUS", "SLUS", "LSP9"})
        if (p == k) return "NTSC-U";
    for (const char* k : {"SCES", "SLES", "SCED", "SLED"})
        if (p == k) return "PAL";
    for (const char* k : {"SCPS", "SLPS", "SCPM", "SLPM", "ESPM"})
        if (p == k) return "NTSC-J";
    return {};
}

bool serial_occurs(std::string_view bytes, const std::string& expected, const std::string& boot_serial) {
    const std::string U = upper(expected);
    std::string N = U;
    // Turns the dashed form into the file name used on the disc: "SLUS-12345" becomes
    // "SLUS_123.45". Any other shape is searched for as given, in upper case.
    if (U.size() == 10 && U[4] == '-') N = U.substr(0, 4) + "_" + U.substr(5, 3) + "." + U.substr(8, 2);
    // The empty check matters because find reports an empty string as present at position 0. The
    // search is case-sensitive, so the disc must hold the name in capitals.
    if (!N.empty() && bytes.find(N) != std::string_view::npos) return true;
    // Compares with U, not N, because scan_boot_serial returns the dashed form.
    return !boot_serial.empty() && boot_serial == U;
}

}  // namespace disc_identity_detail

// Starts from acceptance and stops at the first failed requirement, so netplay_error holds one
// reason only. A track count of zero or less, an unset check_leadout and an empty fingerprint each
// switch their check off.
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& e) {
    id.netplay_ok = true;
    id.netplay_error.clear();
    char buf[160];
    auto refuse = [&](std::string text) {
        id.netplay_ok = false;
        id.netplay_error = std::move(text);
    };
    // Must come first: the checks after it compare fields that are filled only when the mount
    // succeeded.
    if (!id.toc_ok) return refuse("Disc TOC could not be opened for netplay.");
    if (e.require_full_cue && (id.cue_fallback || !id.via_cue))
        return refuse(
            "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
    if (e.track_count > 0 && e.track_count != id.track_count) {
        std::snprintf(buf, sizeof buf,
                      "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      int(id.track_count), int(e.track_count));
        return refuse(buf);
    }
    if (e.check_leadout && id.leadout_lba != e.leadout_lba) {
        std::snprintf(buf, sizeof buf, "Disc lead-out LBA %u != required %u.", unsigned(id.leadout_lba),
                      unsigned(e.leadout_lba));
        return refuse(buf);
    }
    // The comparison is exact, so the expected hex string must use the same letter case as
    // psx_hex_string.
    if (!e.toc_fingerprint.empty() && e.toc_fingerprint != id.toc_fingerprint)
        return refuse("Disc TOC fingerprint does not match this build's required dump.");
}

DiscIdentity identify_disc(const fs::path& path, const std::string& expected_serial, uint32_t expected_crc,
                           bool crc_expected, bool hash_image, const NetplayDiscExpect* expect) {
    DiscIdentity id;
    id.serial_expected = !expected_serial.empty();
    id.crc_expected = crc_expected;
    const DiscPathResolution res = resolve_disc_path(path);
    fill_toc_from_mount(id, res);
    // The resolved mount path decides, not the path passed in, since resolution may have led to a
    // different file.
    if (path_has_extension_ci(res.mount_path, ".chd")) {
        chd_probe(id, res, expected_serial, expected_crc, hash_image);
    } else {
        file_probe(id, res, expected_serial, expected_crc, hash_image, expect);
    }
    return id;
}

}  // namespace KarvoV4
