// Mode 2 Form 1 sector encoder and checker, ISO wrapping and a root-directory
// lookup. The encoder takes EDC and P/Q parity from the runtime's cd_ecc
// module; the checker recomputes the code's syndromes with plain field
// arithmetic, so the two share no tables and a fault in one shows in the other.
#include "support/cd_sector.h"

#include "runtime/disc/cd_ecc.h"

#include <fmt/format.h>

#include <cstring>

namespace karvo_cd {
namespace {

// Turns 2048-byte user sectors into raw disc sectors, checks such sectors, and looks up files in
// the resulting image. gf_mul2 doubles a byte in the field of the parity code, and the checker
// builds its syndromes from that step alone. cd_iso_to_mode2_bin encodes an image sector by
// sector; cd_bin_user_data finds the user bytes again, and iso9660_find_in_root reads the
// directory through it. Functions that can fail return false and put the reason in error.
std::uint8_t gf_mul2(std::uint8_t a) {
    return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
}

// Holds for 0 to 99: 59 gives 0x59.
std::uint8_t bcd(std::uint32_t v) {
    return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10));
}

// Puts the value together byte by byte, so neither the alignment of p nor the host's byte order
// matters.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace

std::uint32_t cd_edc(const std::uint8_t* data, std::size_t size) {
    return cd_edc_compute(data, size);
}

// There are 75 sectors to a second. A sum of 4510 in a gives minute 1, second 0, sector 10, stored
// as 01 00 10.
void cd_lba_to_bcd_msf(std::uint32_t lba, std::uint8_t out[3]) {
    const std::uint32_t a = lba + kLeadInSectors;
    out[0] = bcd(a / 75 / 60);
    out[1] = bcd(a / 75 % 60);
    out[2] = bcd(a % 75);
}

// The order matters: the EDC covers the subheader and the data, and the parity also covers the
// EDC, so each step needs the ones before it finished. The clearing at the start makes the result
// independent of what out held.
void cd_encode_mode2_form1(std::uint32_t lba, const std::uint8_t* user, std::uint8_t submode,
                           std::uint8_t* out) {
    std::memset(out, 0, kRawSectorSize);
    std::memcpy(out, cd_sync_pattern, sizeof cd_sync_pattern);
    cd_lba_to_bcd_msf(lba, out + 12);
    out[15] = 2;
    // Bit 0x20 marks Form 2 and is cleared whatever the caller passes, because the layout written
    // here is Form 1.
    const std::uint8_t sub[4] = {0, 0, static_cast<std::uint8_t>(submode & ~0x20), 0};
    std::memcpy(out + 16, sub, 4);
    std::memcpy(out + 20, sub, 4);
    std::memcpy(out + kForm1DataOffset, user, kUserDataSize);
    // 0x808 bytes are the 8 subheader bytes and 2048 data bytes; counted from 16 they end at
    // 0x818, where the EDC is stored low byte first.
    const std::uint32_t e = cd_edc(out + 16, 0x808);
    for (int i = 0; i < 4; ++i) out[0x818 + i] = static_cast<std::uint8_t>(e >> (8 * i));
    cd_ecc_generate(out);  // mode 2: the header counts as zero
}

// Stops at the first check that fails, so error names one fault; on success error is left as it
// was.
bool cd_verify_mode2_form1(const std::uint8_t* sector, std::uint32_t lba, std::string& error) {
    if (std::memcmp(sector, cd_sync_pattern, sizeof cd_sync_pattern) != 0) {
        error = fmt::format("Sector {} has no sync pattern.", lba);
        return false;
    }
    std::uint8_t msf[3];
    cd_lba_to_bcd_msf(lba, msf);
    if (std::memcmp(sector + 12, msf, 3) != 0 || sector[15] != 2) {
        error = fmt::format(
            "Sector {} header is {:02X}:{:02X}:{:02X} mode {}, expected {:02X}:{:02X}:{:02X} mode 2.", lba,
            sector[12], sector[13], sector[14], sector[15], msf[0], msf[1], msf[2]);
        return false;
    }
    if (std::memcmp(sector + 16, sector + 20, 4) != 0 || (sector[18] & 0x20) != 0) {
        error = fmt::format("Sector {} subheader copies differ or mark Form 2.", lba);
        return false;
    }
    // Data followed by its little-endian EDC leaves a zero remainder.
    if (cd_edc(sector + 16, 0x80C) != 0) {
        error = fmt::format("Sector {} EDC does not match its data.", lba);
        return false;
    }
    // The parity is defined with the header as zero, so the four header bytes are cleared in a
    // copy and the caller's sector stays unchanged.
    std::uint8_t s[kRawSectorSize];
    std::memcpy(s, sector, kRawSectorSize);
    std::memset(s + 12, 0, 4);
    const std::uint8_t* w = s + 12;  // 1170 16-bit words: 1032 data, 86 P, 52 Q
    // The low and high bytes of the words form two separate codes, so each half is checked on its
    // own.
    auto byte = [&](int word, int half) { return w[2 * word + half]; };
    for (int half = 0; half < 2; ++half) {
        // P: 43 columns of 24 words plus 2 parity words; syndromes sum(c) and sum(c * a^(n-1-i)).
        for (int k = 0; k < 43; ++k) {
            std::uint8_t s0 = 0, s1 = 0;
            for (int r = 0; r < 26; ++r) {
                // Column 0 takes words 0, 43, 86 and so on up to 989, then its parity words 1032
                // and 1075.
                const std::uint8_t c = byte(r < 24 ? 43 * r + k : 1032 + 43 * (r - 24) + k, half);
                s0 ^= c;
                // Doubling before each addition gives every byte one factor of a for each byte
                // after it, so the first of 26 ends with a^25 without a table of powers.
                s1 = gf_mul2(s1) ^ c;
            }
            if (s0 || s1) {
                error = fmt::format("Sector {} P parity of column {} does not check.", lba, k);
                return false;
            }
        }
        // Q: 26 diagonals of 43 words plus 2 parity words.
        for (int m = 0; m < 26; ++m) {
            std::uint8_t s0 = 0, s1 = 0;
            for (int j = 0; j < 45; ++j) {
                // Q covers the data and the P words, 1032 + 86 = 1118, stepping 44 words at a time
                // and wrapping at the end. For m = 1 it starts at word 43, then 87, and at j = 25
                // the sum 1143 wraps to 25. The parity words are 1118 + m and 1144 + m.
                const int word = j < 43 ? (44 * j + 43 * m) % 1118 : 1118 + 26 * (j - 43) + m;
                const std::uint8_t c = byte(word, half);
                s0 ^= c;
                s1 = gf_mul2(s1) ^ c;
            }
            if (s0 || s1) {
                error = fmt::format("Sector {} Q parity of diagonal {} does not check.", lba, m);
                return false;
            }
        }
    }
    return true;
}

// Both size checks come before bin is touched, so a refused image leaves its old contents in
// place.
bool cd_iso_to_mode2_bin(std::span<const std::uint8_t> iso, std::vector<std::uint8_t>& bin,
                         std::string& error) {
    if (iso.empty() || iso.size() % kUserDataSize != 0) {
        error =
            fmt::format("The ISO image of {} bytes is not a whole number of 2048-byte sectors.", iso.size());
        return false;
    }
    const std::size_t count = iso.size() / kUserDataSize;
    if (count > kMaxSectors) {
        error = fmt::format("The ISO image has {} sectors, more than a disc holds ({}).", count, kMaxSectors);
        return false;
    }
    bin.assign(count * kRawSectorSize, 0);
    for (std::size_t lba = 0; lba < count; ++lba) {
        const std::uint8_t* user = iso.data() + lba * kUserDataSize;
        // A volume descriptor of type 0xFF closes the descriptor set, which starts at sector 16;
        // its sector gets the submode with the end marks.
        const bool terminator = lba >= 16 && user[0] == 0xFF && std::memcmp(user + 1, "CD001", 5) == 0;
        cd_encode_mode2_form1(static_cast<std::uint32_t>(lba), user,
                              terminator ? kSubmodeDataEorEof : kSubmodeData,
                              bin.data() + lba * kRawSectorSize);
    }
    return true;
}

// The whole raw sector must lie in the image, so a cut-off last sector gives null. The product is
// taken in 64 bits because a large sector number times the sector size can exceed 32.
const std::uint8_t* cd_bin_user_data(std::span<const std::uint8_t> bin, std::uint32_t lba) {
    const std::uint64_t off = std::uint64_t{lba} * kRawSectorSize;
    if (off + kRawSectorSize > bin.size()) return nullptr;
    return bin.data() + off + kForm1DataOffset;
}

bool iso9660_find_in_root(std::span<const std::uint8_t> bin, std::string_view name, IsoEntry& out,
                          std::string& error) {
    const std::uint8_t* pvd = cd_bin_user_data(bin, 16);
    if (!pvd || pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) {
        error = "The image has no primary volume descriptor at sector 16.";
        return false;
    }
    // The root directory's own record is embedded in the volume descriptor at byte 156, with the
    // same field offsets as the records read below. Each number is stored in both byte orders,
    // little-endian first, which is the half le32 reads.
    const std::uint8_t* root = pvd + 156;
    const std::uint32_t dir_lba = le32(root + 2);
    const std::uint32_t dir_size = le32(root + 10);
    // Records do not cross sector boundaries, so each sector is walked from its start. A size of
    // 4096 reads two sectors.
    for (std::uint32_t done = 0; done < dir_size; done += kUserDataSize) {
        const std::uint8_t* sec = cd_bin_user_data(bin, dir_lba + done / kUserDataSize);
        if (!sec) {
            error = fmt::format("The root directory at sector {} lies outside the image.", dir_lba);
            return false;
        }
        // The name length sits at byte 32 of a record, and this bound keeps that read inside the
        // sector.
        for (std::size_t pos = 0; pos + 33 < kUserDataSize;) {
            const std::uint8_t len = sec[pos];
            if (len == 0) break;  // rest of this sector is padding
            // A record has 33 fixed bytes and at least one byte of name. The check keeps the name
            // inside its record and the record inside its sector, and makes pos move forward each
            // time.
            if (len < 34 || pos + len > kUserDataSize || 33u + sec[pos + 32] > len) {
                error = fmt::format("The root directory has a malformed record at sector {} offset {}.",
                                    dir_lba + done / kUserDataSize, pos);
                return false;
            }
            const std::string_view n(reinterpret_cast<const char*>(sec + pos + 33), sec[pos + 32]);
            // Compares exactly, including case and any version suffix such as ";1" stored in the
            // record. out is written only on a match.
            if (n == name) {
                out.lba = le32(sec + pos + 2);
                out.size = le32(sec + pos + 10);
                return true;
            }
            pos += len;
        }
    }
    error = fmt::format("{} is not in the root directory.", name);
    return false;
}

}  // namespace karvo_cd
