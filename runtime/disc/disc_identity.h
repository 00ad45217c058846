// Disc identity: readability, ISO 9660 header, volume label, boot serial,
// region, serial and CRC-32 checks, the TOC fingerprint and the netplay
// expectation, in one record for one chosen path. Start-up, the launch
// checks and the launcher's disc verification call identify_disc; it never
// fails by result, a problem is one sentence in `message`.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace KarvoV4 {

struct NetplayDiscExpect {
    bool require_full_cue = false;  // mounted through a usable cue sheet
    int32_t track_count = 0;        // 0 or less = no requirement
    bool check_leadout = false;
    uint32_t leadout_lba = 0;     // sectors, compared when check_leadout
    std::string toc_fingerprint;  // 64 lower-case hex digits; empty = none
};

struct DiscIdentity {
    bool readable = false;     // the CHD or the data file could be opened
    bool iso_header = false;   // primary volume descriptor found
    std::string volume_label;  // trailing blanks/tabs removed
    std::string boot_serial;   // ABCD-12345 form, empty when none
    std::string region;        // "NTSC-U", "PAL", "NTSC-J" or empty
    bool serial_expected = false;
    bool serial_match = false;
    bool crc_computed = false;
    uint32_t image_crc32 = 0;  // 0 until computed
    bool crc_expected = false;
    bool crc_match = false;
    bool via_cue = false;
    bool cue_fallback = false;
    bool redirected_to_cue = false;
    bool toc_ok = false;          // the TOC pass could mount the image
    int32_t track_count = 0;      // at least 1 when toc_ok
    uint32_t leadout_lba = 0;     // sector count of the mounted image
    std::string toc_fingerprint;  // 64 lower-case hex digits, empty without TOC
    bool netplay_ok = true;
    std::string netplay_error;
    std::string message;  // the last diagnostic sentence, or empty
};

DiscIdentity identify_disc(const std::filesystem::path& path, const std::string& expected_serial,
                           uint32_t expected_crc, bool crc_expected, bool hash_image,
                           const NetplayDiscExpect* expect);

void apply_netplay_disc_expect(DiscIdentity& identity, const NetplayDiscExpect& expect);

// The canonical TOC text, first line "karvo-toc-v1".
inline constexpr const char* kTocTextVersion = "karvo-toc-v1";

namespace disc_identity_detail {  // module-private helpers, visible for tests
std::string scan_boot_serial(std::string_view bytes);
std::string region_from_serial(const std::string& serial);
bool serial_occurs(std::string_view bytes, const std::string& expected, const std::string& boot_serial);
}  // namespace disc_identity_detail

}  // namespace KarvoV4
