// The guest build chain end to end: tests/guest/hello compiled to
// guest/hello.exe and wrapped into guest/hello.cue/.bin by the build.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "guest/support/karvo_guest.h"
#include "runtime/exec/ps1_exe_parser.h"
#include "support/cd_sector.h"
#include "support/test_paths.h"

namespace {

// The guest folder exists whenever the build made guest programs (KARVO_GUEST).
class GuestChain : public ::testing::Test {
protected:
    // A skip in SetUp() keeps the test body from running. A folder that exists but lacks one of
    // the files is not skipped, so a half-finished guest build still fails.
    void SetUp() override {
        if (!std::filesystem::exists(karvo_test::guest_dir()))
            GTEST_SKIP() << "no guest programs in this build (KARVO_GUEST=OFF)";
    }
};

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector and no error, so callers have to check the
// size.
Bytes slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST_F(GuestChain, HelloExeParsesAtTheLinkAddress) {
    const auto path = karvo_test::guest_dir() / "hello.exe";
    std::string err;
    auto exe = Karvo::PS1ExeParser::parse_file(path, err);
    ASSERT_TRUE(exe.has_value()) << err;
    // The parser can succeed and still leave a warning in `err`, so has_value() alone would not
    // notice a doubtful entry point.
    EXPECT_EQ(err, "");  // no entry-point warning
    const auto& h = exe->header;
    EXPECT_EQ(h.load_address(), KARVO_GUEST_LOAD_ADDRESS);
    EXPECT_GE(h.entry_pc(), h.load_address());
    EXPECT_LT(h.entry_pc(), h.load_address() + h.text_size());
    EXPECT_EQ(h.text_size() % 2048, 0u);
    // The file is one 2048-byte header followed by the text, with nothing after it.
    EXPECT_EQ(std::filesystem::file_size(path), 2048u + h.text_size());
    EXPECT_EQ(h.stack_base(), 0x801FFFF0u);
    // crt0 opens with a jump over the mailbox words, which start cleared.
    const auto& t = exe->payload;
    // Instructions are little-endian, so byte 3 holds the top bits and its upper six are the
    // opcode: 0x08 >> 2 is 2.
    EXPECT_EQ(t[3] >> 2, 0x02);  // J opcode
    // The comparison with 8 bytes also requires the exit code word to come directly after the done
    // word.
    EXPECT_EQ(Bytes(t.begin() + KARVO_GUEST_DONE_OFFSET, t.begin() + KARVO_GUEST_EXIT_CODE_OFFSET + 4),
              Bytes(8, 0));
    EXPECT_GT(h.bss_size(), 0u);  // hello_words lives in BSS
}

TEST_F(GuestChain, HelloDiscIsValidModeTwoImageWithBootFiles) {
    const Bytes bin = slurp(karvo_test::guest_dir() / "hello.bin");
    // Checked first because an empty image would pass the remainder test below.
    ASSERT_FALSE(bin.empty());
    ASSERT_EQ(bin.size() % karvo_cd::kRawSectorSize, 0u);
    // Sector 16 is where ISO 9660 puts the first volume descriptor; type 1 is the primary one.
    const std::uint8_t* pvd = karvo_cd::cd_bin_user_data(bin, 16);
    ASSERT_NE(pvd, nullptr);
    EXPECT_EQ(pvd[0], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 1), 5), "CD001");

    std::string err;
    const std::uint32_t count = static_cast<std::uint32_t>(bin.size() / karvo_cd::kRawSectorSize);
    for (std::uint32_t lba = 0; lba < count; ++lba)
        ASSERT_TRUE(karvo_cd::cd_verify_mode2_form1(bin.data() + lba * karvo_cd::kRawSectorSize, lba, err))
            << err;

    karvo_cd::IsoEntry cnf;
    ASSERT_TRUE(karvo_cd::iso9660_find_in_root(bin, "SYSTEM.CNF;1", cnf, err)) << err;
    const std::uint8_t* cnf_data = karvo_cd::cd_bin_user_data(bin, cnf.lba);
    ASSERT_NE(cnf_data, nullptr);
    // Raw sectors have headers and parity between their user data, so one pointer is good for a
    // single sector. This makes sure that the whole file fits in it.
    ASSERT_LE(cnf.size, karvo_cd::kUserDataSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cnf_data), cnf.size),
              "BOOT = cdrom:\\HELLO.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n");

    karvo_cd::IsoEntry exe;
    ASSERT_TRUE(karvo_cd::iso9660_find_in_root(bin, "HELLO.EXE;1", exe, err)) << err;
    const Bytes want = slurp(karvo_test::guest_dir() / "hello.exe");
    ASSERT_EQ(exe.size, want.size());
    Bytes got;
    // Gathers the file one sector at a time: offset 0 comes from exe.lba, offset 2048 from exe.lba
    // + 1. The minimum keeps the padding of a partly filled last sector out of the comparison.
    for (std::uint32_t off = 0; off < exe.size; off += karvo_cd::kUserDataSize) {
        const std::uint8_t* d = karvo_cd::cd_bin_user_data(bin, exe.lba + off / karvo_cd::kUserDataSize);
        ASSERT_NE(d, nullptr);
        got.insert(got.end(), d, d + std::min<std::size_t>(karvo_cd::kUserDataSize, exe.size - off));
    }
    EXPECT_EQ(got, want);

    EXPECT_FALSE(karvo_cd::iso9660_find_in_root(bin, "PSX.EXE;1", exe, err));
    // A lookup that fails must name the file it looked for, not just return false.
    EXPECT_EQ(err, "PSX.EXE;1 is not in the root directory.");
}

TEST_F(GuestChain, HelloCueNamesTheBinAsOneModeTwoTrack) {
    std::ifstream in(karvo_test::guest_dir() / "hello.cue");
    const std::string cue((std::istreambuf_iterator<char>(in)), {});
    // The whole sheet is compared, spacing and line ends included. 2352 is the raw sector size,
    // and index 00:00:00 counts from the start of the .bin, without the 150-sector lead-in used in
    // sector headers.
    EXPECT_EQ(cue, "FILE \"hello.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
}

}  // namespace
