// A chdman-made CHD of the multi-track fixture mounts through the reader
// with the same track table and the same sectors as its CUE/BIN source.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/disc/iso_reader.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

using karvo_test::TempDir;

TEST(ISOReaderCHD, chdman_image_reads_like_its_bin) {
    TempDir dir;
    karvo_test::CueDiscSpec spec;
    // chdman keeps INDEX 00 pregaps stored ("V" pregap types) and adds cue PREGAPs as unstored spans.
    spec.tracks = {{false, 60, 0, 0, 0}, {true, 45, 10, 0, 0}, {true, 33, 0, 7, 0}};
    // The same sheet is both the input for chdman and the source of the reference reader, so any
    // difference found below comes from the CHD path.
    auto fx = karvo_test::write_cue_disc(dir.path(), spec);
    const auto chd = dir / "game.chd";
    std::string log;
    // The test needs the chdman program. If the conversion fails, the captured output is printed
    // and the test stops before opening the image.
    ASSERT_TRUE(
        karvo_test::run_program({"chdman", "createcd", "-i", fx.cue.string(), "-o", chd.string()}, &log))
        << log;

    PS1::ISOReader bin, img;
    ASSERT_TRUE(bin.Open(fx.cue.string()));
    std::string err;
    ASSERT_TRUE(img.Open(chd.string(), &err)) << err;
    // A CHD reports its own path here, whereas a CUE sheet reports its first BIN.
    EXPECT_EQ(img.GetBinPath(), chd.string());
    // The counts are asserted first because the loops below use the limits of the BIN reader for
    // both images.
    ASSERT_EQ(img.GetSectorCount(), bin.GetSectorCount());
    ASSERT_EQ(img.TrackCount(), bin.TrackCount());
    for (int t = 1; t <= bin.TrackCount(); ++t) {
        EXPECT_EQ(img.TrackStartLBA(t), bin.TrackStartLBA(t)) << t;
        EXPECT_EQ(img.TrackPregapLBA(t), bin.TrackPregapLBA(t)) << t;
        EXPECT_EQ(img.TrackIsAudio(t), bin.TrackIsAudio(t)) << t;
    }
    uint8_t a[2352], b[2352];
    // Walks the whole disc, so the 7-sector PREGAP, which has no stored data, is compared as well
    // as the stored sectors.
    for (uint32_t lba = 0; lba < bin.GetSectorCount(); ++lba) {
        ASSERT_TRUE(bin.ReadRawSector(lba, a));
        ASSERT_TRUE(img.ReadRawSector(lba, b)) << lba;
        ASSERT_EQ(std::memcmp(a, b, 2352), 0) << "raw sector " << lba;
        ASSERT_TRUE(bin.ReadSector(lba, a));
        ASSERT_TRUE(img.ReadSector(lba, b));
        // The buffers are reused and still hold raw bytes past 2048, so the comparison covers just
        // the user data.
        ASSERT_EQ(std::memcmp(a, b, 2048), 0) << "user data " << lba;
        bool s1 = false, s2 = false;
        ASSERT_TRUE(bin.ReadSubChannelQ(lba, a, &s1));
        ASSERT_TRUE(img.ReadSubChannelQ(lba, b, &s2));
        ASSERT_EQ(std::memcmp(a, b, 12), 0) << "Q " << lba;
    }
    // The first LBA past the end must fail instead of returning data.
    EXPECT_FALSE(img.ReadRawSector(bin.GetSectorCount(), a));
    img.Close();
    EXPECT_FALSE(img.IsOpen());
    EXPECT_EQ(img.GetSectorCount(), 0u);
}

TEST(ISOReaderCHD, broken_chd_is_refused_with_a_sentence) {
    TempDir dir;
    // The text begins with the CHD signature, so the extension and the first eight bytes look
    // right and the refusal has to come from what follows.
    karvo_test::write_text(dir / "bad.chd", "MComprHD but not really a CHD file at all");
    PS1::ISOReader r;
    std::string err;
    EXPECT_FALSE(r.Open((dir / "bad.chd").string(), &err));
    EXPECT_FALSE(r.IsOpen());
    // Pins that a reason is given, but not its wording.
    EXPECT_FALSE(err.empty());
}
