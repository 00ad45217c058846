// Mode 2 Form 1 sectors: EDC known answers, BCD addresses, parity that
// checks through the code's syndromes, detection of single-byte damage, and
// wrapping of ISO images.
#include "support/cd_sector.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The standard fixes the mt19937 sequence, so a seed gives the same sector on every platform and a
// failure can be repeated.
Bytes random_user(unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(karvo_cd::kUserDataSize);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
}

TEST(CdEdc, KnownAnswersAndZeroResidue) {
    const std::uint8_t one = 0x80;
    EXPECT_EQ(karvo_cd::cd_edc(&one, 1), 0xD8018001u);  // the reflected polynomial itself
    // 2056 bytes are the 8-byte subheader plus 2048 bytes of user data, the range a sector's EDC
    // covers. Zeros giving 0 shows that the register starts at zero.
    const Bytes zeros(2056, 0);
    EXPECT_EQ(karvo_cd::cd_edc(zeros.data(), zeros.size()), 0u);
    // Data followed by its own little-endian EDC leaves no remainder.
    Bytes d = random_user(1);
    const std::uint32_t e = karvo_cd::cd_edc(d.data(), d.size());
    // The order of the four bytes matters: lowest first matches the reflected shift direction, so
    // they cancel the register exactly.
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(e >> (8 * i)));
    EXPECT_EQ(karvo_cd::cd_edc(d.data(), d.size()), 0u);
}

TEST(CdSector, HeaderHoldsBcdMsfAfterLeadIn) {
    struct Case {
        std::uint32_t lba;
        std::array<std::uint8_t, 3> msf;
    };
    // The address is LBA + 150 at 75 sectors per second, each part in BCD. LBA 4350 gives 4500 =
    // 60 * 75, so 01:00:00, and 449849 gives 449999, which is 99:59:74, the last address two-digit
    // minutes can hold. LBA 74 and 75 test the carry into seconds.
    for (const Case& c :
         {Case{0, {0x00, 0x02, 0x00}}, Case{16, {0x00, 0x02, 0x16}}, Case{74, {0x00, 0x02, 0x74}},
          Case{75, {0x00, 0x03, 0x00}}, Case{4350, {0x01, 0x00, 0x00}}, Case{449849, {0x99, 0x59, 0x74}}}) {
        std::uint8_t got[3];
        karvo_cd::cd_lba_to_bcd_msf(c.lba, got);
        EXPECT_EQ(std::memcmp(got, c.msf.data(), 3), 0) << c.lba;
    }
}

TEST(CdSector, EncodedSectorsCheckAndParityIgnoresHeader) {
    std::array<std::uint8_t, karvo_cd::kRawSectorSize> a{}, b{};
    for (unsigned seed : {1u, 2u, 3u}) {
        const Bytes user = random_user(seed);
        karvo_cd::cd_encode_mode2_form1(16, user.data(), karvo_cd::kSubmodeData, a.data());
        karvo_cd::cd_encode_mode2_form1(3000, user.data(), karvo_cd::kSubmodeData, b.data());
        std::string err;
        EXPECT_TRUE(karvo_cd::cd_verify_mode2_form1(a.data(), 16, err)) << err;
        EXPECT_TRUE(karvo_cd::cd_verify_mode2_form1(b.data(), 3000, err)) << err;
        // Bytes 18 and 22 are the submode in the two copies of the subheader, which starts at byte
        // 16; user data follows at 24.
        EXPECT_EQ(a[18], 0x08);
        EXPECT_EQ(a[22], 0x08);
        EXPECT_EQ(std::memcmp(a.data() + 24, user.data(), user.size()), 0);
        // Mode 2 parity is taken with a zero header: same data, same ECC.
        EXPECT_EQ(std::memcmp(a.data() + 0x81C, b.data() + 0x81C, 0x114), 0);
    }
}

TEST(CdSector, SingleByteDamageIsCaught) {
    const Bytes user = random_user(7);
    std::array<std::uint8_t, karvo_cd::kRawSectorSize> good{};
    karvo_cd::cd_encode_mode2_form1(20, user.data(), karvo_cd::kSubmodeData, good.data());
    struct Case {
        std::size_t offset;
        const char* message;
    };
    // The messages also fix the order of the checks. Damage at byte 100 upsets the parity too, yet
    // the EDC must be reported. Bytes from 0x81C on lie outside the EDC range, so the parity
    // checks alone can notice them: 0x81C is the first P byte and 0x92F the last Q byte.
    for (const Case& c : {Case{5, "Sector 20 has no sync pattern."},
                          Case{14, "Sector 20 header is 00:02:21 mode 2, expected 00:02:20 mode 2."},
                          Case{20, "Sector 20 subheader copies differ or mark Form 2."},
                          Case{100, "Sector 20 EDC does not match its data."},
                          Case{0x818, "Sector 20 EDC does not match its data."},
                          Case{0x81C, "Sector 20 P parity of column 0 does not check."},
                          Case{0x92F, "Sector 20 Q parity of diagonal 25 does not check."}}) {
        auto s = good;
        // Flipping the low bit guarantees a change whatever the byte held; at offset 14 it turns
        // frame 20 into 21.
        s[c.offset] ^= 0x01;
        std::string err;
        EXPECT_FALSE(karvo_cd::cd_verify_mode2_form1(s.data(), 20, err)) << c.offset;
        EXPECT_EQ(err, c.message);
    }
}

TEST(CdSector, IsoWrappingRefusesPartialSectorsAndMarksTerminator) {
    Bytes bin;
    std::string err;
    EXPECT_FALSE(karvo_cd::cd_iso_to_mode2_bin(Bytes(2049, 0), bin, err));
    EXPECT_EQ(err, "The ISO image of 2049 bytes is not a whole number of 2048-byte sectors.");
    EXPECT_FALSE(karvo_cd::cd_iso_to_mode2_bin(Bytes{}, bin, err));

    // Eighteen sectors are the smallest image with a primary descriptor at 16 and a terminator at
    // 17.
    Bytes iso(18 * 2048, 0);
    // The literal is split because a hex escape takes in all the hex digits that follow, and C, D,
    // 0 and 1 are hex digits. The same holds for the terminator below.
    std::memcpy(iso.data() + 16 * 2048,
                "\x01"
                "CD001",
                6);
    std::memcpy(iso.data() + 17 * 2048,
                "\xFF"
                "CD001",
                6);
    ASSERT_TRUE(karvo_cd::cd_iso_to_mode2_bin(iso, bin, err)) << err;
    ASSERT_EQ(bin.size(), 18 * karvo_cd::kRawSectorSize);
    EXPECT_EQ(bin[16 * karvo_cd::kRawSectorSize + 18], karvo_cd::kSubmodeData);
    // The terminator sector carries the end-of-record and end-of-file marks, while the descriptor
    // before it stays plain data.
    EXPECT_EQ(bin[17 * karvo_cd::kRawSectorSize + 18], karvo_cd::kSubmodeDataEorEof);
    for (std::uint32_t lba = 0; lba < 18; ++lba)
        EXPECT_TRUE(karvo_cd::cd_verify_mode2_form1(bin.data() + lba * karvo_cd::kRawSectorSize, lba, err))
            << err;
    // Sectors run from 0 to 17, so 18 is the first one past the end.
    EXPECT_EQ(karvo_cd::cd_bin_user_data(bin, 18), nullptr);
}

}  // namespace
