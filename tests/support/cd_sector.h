// Raw CD-ROM sectors: Mode 2 Form 1 encoding (sync, BCD header, subheader,
// EDC, P/Q ECC), an independent check of produced sectors, wrapping of a
// 2048-byte-sector ISO image into a 2352-byte .bin, and a root-directory
// lookup in such an image. Used by tools/mkdisc and the disc-image tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace karvo_cd {

inline constexpr std::size_t kRawSectorSize = 2352;
inline constexpr std::size_t kUserDataSize = 2048;
inline constexpr std::size_t kForm1DataOffset = 24;   // after sync, header, two subheaders
inline constexpr std::uint32_t kLeadInSectors = 150;  // LBA 0 is MSF 00:02:00
inline constexpr std::uint32_t kMaxSectors = 100 * 60 * 75 - kLeadInSectors;

inline constexpr std::uint8_t kSubmodeData = 0x08;
inline constexpr std::uint8_t kSubmodeDataEorEof = 0x89;  // data, end of record, end of file

// EDC as stored in sectors: CRC-32 (reflected polynomial 0xD8018001), start 0, no final inversion.
std::uint32_t cd_edc(const std::uint8_t* data, std::size_t size);

// Header MSF (BCD) of an LBA, counting the 150-sector lead-in.
void cd_lba_to_bcd_msf(std::uint32_t lba, std::uint8_t out[3]);

// Fills out[2352]; user points at 2048 bytes.
void cd_encode_mode2_form1(std::uint32_t lba, const std::uint8_t* user, std::uint8_t submode,
                           std::uint8_t* out);

// Checks sync, header, subheader copy, EDC and the P/Q parity of a sector
// through the code's syndromes (not by re-encoding).
bool cd_verify_mode2_form1(const std::uint8_t* sector, std::uint32_t lba, std::string& error);

// Wraps every 2048-byte ISO sector into a Mode 2 Form 1 sector. Submode 0x08
// everywhere, 0x89 on the volume descriptor set terminator.
bool cd_iso_to_mode2_bin(std::span<const std::uint8_t> iso, std::vector<std::uint8_t>& bin,
                         std::string& error);

// The 2048 user bytes of a sector of a raw Mode 2 Form 1 image, or nullptr.
const std::uint8_t* cd_bin_user_data(std::span<const std::uint8_t> bin, std::uint32_t lba);

struct IsoEntry {
    std::uint32_t lba = 0;   // first sector of the file
    std::uint32_t size = 0;  // bytes
};

// Finds NAME (e.g. "SYSTEM.CNF;1") in the root directory of a raw image.
bool iso9660_find_in_root(std::span<const std::uint8_t> bin, std::string_view name, IsoEntry& out,
                          std::string& error);

}  // namespace karvo_cd
