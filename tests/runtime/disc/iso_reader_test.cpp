// Disc image reader: image kinds, the LBA map with gaps and indexes, sector
// reads and the Q subchannel, checked against fixtures built by the tests.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "runtime/disc/iso_reader.h"
#include "support/hostile_files.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

using karvo_test::CueDiscFixture;
using karvo_test::CueDiscSpec;
using karvo_test::TempDir;
using karvo_test::write_text;
namespace fs = std::filesystem;

namespace {

// A sparse file of the given size: large layouts cost no disc space.
fs::path sparse(const TempDir& dir, const std::string& name, uint64_t size) {
    // The file must exist before it can be resized. Growing it leaves zeros, so each sector reads
    // back as zeros.
    write_text(dir / name, "");
    fs::resize_file(dir / name, size);
    return dir / name;
}

std::vector<uint8_t> q_of(PS1::ISOReader& r, uint32_t lba) {
    // The buffer is filled with 0xEE so that a byte the reader leaves unwritten shows up in a
    // comparison with an expected record.
    std::vector<uint8_t> q(12, 0xEE);
    bool synth = false;
    // EXPECT is used because a fatal ASSERT cannot appear in a function that returns a value.
    EXPECT_TRUE(r.ReadSubChannelQ(lba, q.data(), &synth));
    EXPECT_TRUE(synth);
    return q;
}

void expect_reads_match_fixture(PS1::ISOReader& r, const CueDiscFixture& fx) {
    // These two asserts guard the loops below. A mismatch ends this helper but not the calling
    // test.
    ASSERT_EQ(r.GetSectorCount(), fx.sector_count());
    ASSERT_EQ(r.TrackCount(), int(fx.tracks.size()));
    for (const auto& t : fx.tracks) {
        EXPECT_EQ(r.TrackStartLBA(t.number), t.start_lba) << "track " << t.number;
        EXPECT_EQ(r.TrackPregapLBA(t.number), t.pregap_lba) << "track " << t.number;
        EXPECT_EQ(r.TrackIsAudio(t.number), t.audio) << "track " << t.number;
    }
    uint8_t raw[2352], user[2048];
    for (uint32_t lba = 0; lba < fx.sector_count(); ++lba) {
        ASSERT_TRUE(r.ReadRawSector(lba, raw)) << lba;
        ASSERT_EQ(std::memcmp(raw, fx.sector(lba), 2352), 0) << "raw sector " << lba;
        ASSERT_TRUE(r.ReadSector(lba, user)) << lba;
        // The user data is the 2048 bytes from offset 24 of the fixture's raw sector, for data and
        // audio tracks alike.
        ASSERT_EQ(std::memcmp(user, fx.sector(lba) + 24, 2048), 0) << "user data " << lba;
    }
    // One past the last LBA must fail for both kinds of read.
    EXPECT_FALSE(r.ReadRawSector(fx.sector_count(), raw));
    EXPECT_FALSE(r.ReadSector(fx.sector_count(), user));
}

}  // namespace

TEST(ISOReader, multi_track_fixtures_read_back_sector_by_sector) {
    using T = karvo_test::CueTrackSpec;
    // Track fields are audio flag, sector count, INDEX 00 pregap, PREGAP and POSTGAP. The first
    // gap is stored in the BIN, while the other two exist only in the sheet.
    struct Case {
        const char* what;
        std::vector<T> tracks;
        // Chooses between one BIN for the whole disc and one BIN per track. In the second form the
        // index times restart with each file, so the reader has to add the lengths of the files
        // before it.
        bool per_file;
    } cases[] = {
        {"single file, INDEX 00 pregaps",
         {{false, 40, 0, 0, 0}, {true, 30, 12, 0, 0}, {true, 25, 8, 0, 0}},
         false},
        {"single file, PREGAP gaps",
         {{false, 40, 0, 0, 0}, {true, 30, 0, 10, 0}, {true, 25, 0, 7, 0}},
         false},
        {"file per track, INDEX 00", {{false, 40, 0, 0, 0}, {true, 30, 15, 0, 0}, {true, 20, 5, 0, 0}}, true},
        {"file per track, PREGAP and POSTGAP",
         {{false, 40, 0, 0, 6}, {true, 30, 0, 9, 0}, {true, 20, 3, 4, 5}},
         true},
        {"single file, POSTGAP then INDEX 00", {{false, 33, 0, 0, 11}, {true, 30, 4, 0, 0}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case keeps the sheets and BINs of one layout away from the next.
        TempDir dir;
        CueDiscSpec spec;
        spec.tracks = c.tracks;
        spec.file_per_track = c.per_file;
        CueDiscFixture fx = karvo_test::write_cue_disc(dir.path(), spec);
        PS1::ISOReader r;
        std::string err;
        ASSERT_TRUE(r.Open(fx.cue.string(), &err)) << err;
        // With several data files, the reported path is that of the first one.
        EXPECT_EQ(r.GetBinPath(), fx.bins.front().string());
        expect_reads_match_fixture(r, fx);
    }
}

TEST(ISOReader, raw_and_cooked_geometry) {
    struct Case {
        // A bare image has no sheet, so its size decides the sector format. A multiple of 2352 is
        // raw and other sizes are read as 2048-byte sectors. 301056 is both 128 * 2352 and 147 *
        // 2048, and must give 128.
        uint64_t size;
        uint32_t sectors;
        bool raw;
    } cases[] = {
        {301056, 128, true},  // multiple of both: raw wins
        {2352 * 3, 3, true},
        {2048 * 5 + 100, 5, false},  // trailing partial sector dropped
        {100, 0, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto p = sparse(dir, "image.iso", c.size);
        PS1::ISOReader r;
        // Even the 100-byte file opens, with one track and no sectors. A file of 0 bytes is
        // refused, as refused_images_give_one_sentence checks.
        ASSERT_TRUE(r.Open(p.string()));
        EXPECT_EQ(r.GetSectorCount(), c.sectors) << c.size;
        ASSERT_EQ(r.TrackCount(), 1);
        EXPECT_EQ(r.TrackStartLBA(1), 0u);
        EXPECT_EQ(r.TrackPregapLBA(1), 0u);
        EXPECT_FALSE(r.TrackIsAudio(1));
        uint8_t buf[2352];
        // With no sectors, c.sectors - 1 would wrap to the largest unsigned value, so the
        // last-sector read is skipped.
        if (c.sectors) {
            EXPECT_TRUE(r.ReadSector(c.sectors - 1, buf));
        }
        EXPECT_FALSE(r.ReadSector(c.sectors, buf));
        // A raw read needs 2352-byte sectors in the file. An image of 2048-byte sectors refuses it
        // even for an LBA that exists.
        EXPECT_EQ(r.ReadRawSector(0, buf), c.raw && c.sectors > 0);
    }
}

TEST(ISOReader, raw_user_data_always_from_byte_24) {
    TempDir dir;
    std::vector<uint8_t> sector(2352 * 20, 0);
    // The pattern makes offsets distinguishable: bytes 8 apart differ by 248 modulo 256, so data
    // taken from byte 16 could not match data taken from byte 24.
    for (size_t i = 0; i < sector.size(); ++i) sector[i] = uint8_t(i * 31);
    sector[15] = 1;  // a Mode 1 sector keeps its data at 16, but raw BIN reads from 24
    // 20 * 2352 is 47040 bytes, which is not a multiple of 2048, so the size can only mean a raw
    // image.
    karvo_test::write_bytes(dir / "m1.bin", sector);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "m1.bin").string()));
    uint8_t user[2048];
    ASSERT_TRUE(r.ReadSector(0, user));
    EXPECT_EQ(std::memcmp(user, sector.data() + 24, 2048), 0);
}

TEST(ISOReader, cue_layouts_from_the_index_and_gap_rules) {
    struct Case {
        const char* what;
        std::string cue;
        // File names and byte sizes. The files are created sparse, so 50000 sectors need hardly
        // any real storage.
        std::vector<std::pair<const char*, uint64_t>> files;
        uint32_t sectors;
        // Expected positions of track 2. Index times are minutes, seconds and frames at 75 frames
        // per second, so 10:00:00 is 45000 and 10:02:00 is 45150. In the case without a second
        // track both values are 0.
        uint32_t t2_pregap, t2_start;
        // The number of spans that have no file behind them. PREGAP and POSTGAP each add one,
        // while an INDEX 00 pregap is ordinary file data and adds none.
        size_t gap_spans;
    } cases[] = {
        {"INDEX 00 in one file",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 "
         "10:00:00\nINDEX 01 "
         "10:02:00\n",
         {{"a.bin", 50000ull * 2352}},
         50000,
         45000,
         45150,
         0},
        {"PREGAP in one file",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP "
         "00:02:00\nINDEX 01 "
         "10:00:00\n",
         {{"a.bin", 50000ull * 2352}},
         50150,
         45000,
         45150,
         1},
        {"one file per track",
         "FILE \"d.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE \"e.bin\" BINARY\nTRACK 02 "
         "AUDIO\nINDEX 00 "
         "00:00:00\nINDEX 01 00:02:00\n",
         {{"d.bin", 1000ull * 2352}, {"e.bin", 2000ull * 2352}},
         3000,
         1000,
         1150,
         0},
        {"POSTGAP on the last track of a file",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:02:00\n",
         {{"a.bin", 500ull * 2352}},
         650,
         0,
         0,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const auto& f : c.files) sparse(dir, f.first, f.second);
        write_text(dir / "s.cue", c.cue);
        PS1::ISOReader r;
        std::string err;
        ASSERT_TRUE(r.Open((dir / "s.cue").string(), &err)) << err;
        // A sheet-only gap lengthens the disc: 50000 stored sectors plus a 150-sector PREGAP give
        // 50150, and 500 plus a 150-sector POSTGAP give 650.
        EXPECT_EQ(r.GetSectorCount(), c.sectors);
        EXPECT_EQ(r.TrackPregapLBA(2), c.t2_pregap);
        // With one file per track, the second file begins at LBA 1000, where the first ends. Its
        // INDEX 01 at 00:02:00 therefore lands on 1150.
        EXPECT_EQ(r.TrackStartLBA(2), c.t2_start);
        size_t gaps = 0;
        uint64_t covered = 0;
        // The spans must cover the disc without holes or overlaps. Each one has to start where the
        // sum of the earlier counts ends.
        for (const auto& s : r.Spans()) {
            EXPECT_EQ(s.first_lba, covered);  // contiguous from 0
            covered += s.count;
            // A negative file index marks a gap, and the comparison adds 1 for each such span.
            gaps += s.file_index < 0;
        }
        EXPECT_EQ(covered, c.sectors);
        EXPECT_EQ(gaps, c.gap_spans);
    }
}

TEST(ISOReader, gap_sectors_read_as_zeros_and_have_no_file) {
    TempDir dir;
    CueDiscSpec spec;
    spec.tracks = {{false, 10, 0, 0, 0}, {true, 10, 0, 5, 0}};
    CueDiscFixture fx = karvo_test::write_cue_disc(dir.path(), spec);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(fx.cue.string()));
    // The data track takes LBAs 0 to 9 and the PREGAP takes 10 to 14, so 12 lies in the middle of
    // the gap.
    const PS1::BinSpan* span = r.SpanForLBA(12);
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(span->file_index, -1);
    EXPECT_EQ(span->first_lba, 10u);
    EXPECT_EQ(span->count, 5u);
    uint8_t raw[2352];
    // Filled with a non-zero value first, so the zeros checked below must have been written by the
    // read.
    std::memset(raw, 0xAA, sizeof raw);
    ASSERT_TRUE(r.ReadRawSector(12, raw));
    for (uint8_t b : raw) ASSERT_EQ(b, 0);
    // The sector count is the first LBA outside the map, and the lookup returns null for it.
    EXPECT_EQ(r.SpanForLBA(r.GetSectorCount()), nullptr);
}

TEST(ISOReader, track_queries_for_numbers_not_in_the_table) {
    TempDir dir;
    auto p = sparse(dir, "x.bin", 2352 * 4);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(p.string()));
    // Only track 1 exists. Unknown numbers answer 0, which is also the real start of track 1, so a
    // caller has to check TrackCount to tell the two apart.
    for (int n : {0, 2, -1, 99}) {
        EXPECT_EQ(r.TrackStartLBA(n), 0u);
        EXPECT_EQ(r.TrackPregapLBA(n), 0u);
        EXPECT_FALSE(r.TrackIsAudio(n));
    }
}

TEST(ISOReader, refused_images_give_one_sentence) {
    struct Case {
        const char* what;
        std::string cue;  // empty: open the file "x.bin" itself
        bool make_bin;
        uint64_t bin_size;
        // A fragment of the expected message, so that each case is known to fail for its own
        // reason and not for an earlier one.
        const char* needle;
    } cases[] = {
        {"missing image", "", false, 0, "does not exist"},
        {"empty image", "", true, 0, "empty"},
        {"sheet with no FILE", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", false, 0, "names no FILE"},
        {"non-BINARY file", "FILE \"x.bin\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", true, 2352, "BINARY"},
        {"missing data file", "FILE \"gone.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", false, 0,
         "could not be opened"},
        {"gaps beyond 32-bit LBAs",
         "FILE \"x.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP "
         "900000:00:00\nINDEX 01 "
         "00:00:00\nTRACK 03 AUDIO\nPREGAP 900000:00:00\nINDEX 01 00:00:00\n",
         true, 2352, "addressable"},
    };
    // In the last case each PREGAP is 900000 * 60 * 75 = 4,050,000,000 sectors. One alone fits in
    // 32 bits, but the two together do not, so the check has to cover the running total.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // A size of 0 still creates the file, which separates the empty image from the missing
        // one.
        if (c.make_bin) sparse(dir, "x.bin", c.bin_size);
        std::string path = (dir / "x.bin").string();
        if (!c.cue.empty()) {
            write_text(dir / "x.cue", c.cue);
            path = (dir / "x.cue").string();
        }
        PS1::ISOReader r;
        std::string err;
        EXPECT_FALSE(r.Open(path, &err));
        EXPECT_FALSE(r.IsOpen());
        // A refused open must leave no partly built track table or sector count behind.
        EXPECT_EQ(r.TrackCount(), 0);
        EXPECT_EQ(r.GetSectorCount(), 0u);
        EXPECT_NE(err.find(c.needle), std::string::npos) << err;
        EXPECT_EQ(err.back(), '.');
    }
}

// A sheet's FILE, a raw image or a CHD that is a FIFO, a link to /dev/zero
// or a folder is refused at once, naming the file and what it is.
TEST(ISOReader, images_that_are_no_regular_file_are_refused_at_once) {
    for (const auto& h : karvo_test::hostile_files()) {
        SCOPED_TRACE(h.label);
        TempDir dir;
        // Both names become the same kind of special file, so the BIN and CHD paths meet the same
        // obstacle.
        karvo_test::make_hostile(dir / "x.bin", h.kind);
        karvo_test::make_hostile(dir / "x.chd", h.kind);
        write_text(dir / "x.cue", "FILE \"x.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
        const std::string bin = (dir / "x.bin").string();
        // The message must be the same whether the file is reached through the sheet or opened
        // directly. In both cases it names the BIN and not the sheet.
        const struct {
            std::string open;
            std::string want;
        } cases[] = {
            {(dir / "x.cue").string(), "The disc image file \"" + bin +
                                           "\" could not be opened (cannot read " + bin + ": " + h.reason +
                                           ")."},
            {bin, "The disc image file \"" + bin + "\" could not be opened (cannot read " + bin + ": " +
                      h.reason + ")."},
        };
        for (const auto& c : cases) {
            // Opening a FIFO for reading can block until a writer appears, so the open first runs
            // under a time limit. The message is checked afterwards with a new reader.
            EXPECT_TRUE(karvo_test::returns_within(5000, [&] {
                PS1::ISOReader r;
                r.Open(c.open);
            }));
            PS1::ISOReader r;
            std::string err;
            EXPECT_FALSE(r.Open(c.open, &err));
            EXPECT_EQ(err, c.want);
        }
        EXPECT_TRUE(karvo_test::returns_within(5000, [&] {
            PS1::ISOReader r;
            r.Open((dir / "x.chd").string());
        }));
        PS1::ISOReader r;
        std::string err;
        EXPECT_FALSE(r.Open((dir / "x.chd").string(), &err));
        // For the CHD, the test requires a message but does not fix its text.
        EXPECT_FALSE(err.empty());
        // Trying to open the file must not have replaced or altered it.
        EXPECT_TRUE(karvo_test::still_hostile(dir / "x.bin", h.kind));
    }
}

TEST(ISOReader, reopen_and_close_empty_every_table) {
    TempDir dir;
    CueDiscSpec spec;
    spec.tracks = {{false, 10, 0, 0, 0}, {true, 10, 0, 0, 0}};
    CueDiscFixture fx = karvo_test::write_cue_disc(dir.path(), spec);
    auto p = sparse(dir, "single.bin", 2352 * 7);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(fx.cue.string()));
    // Opened again without a Close in between. The two tracks of the sheet must be gone, not
    // merged with the single track of the new image.
    ASSERT_TRUE(r.Open(p.string()));
    EXPECT_EQ(r.TrackCount(), 1);
    EXPECT_EQ(r.GetSectorCount(), 7u);
    // A failed open also drops the image that was open before, so the reader does not keep serving
    // the old disc.
    EXPECT_FALSE(r.Open((dir / "nothing.bin").string()));
    EXPECT_EQ(r.TrackCount(), 0);
    uint8_t buf[2352];
    EXPECT_FALSE(r.ReadSector(0, buf));
    ASSERT_TRUE(r.Open(p.string()));
    // The reader is open and LBA 0 exists, so the null buffer is the reason for this failure.
    EXPECT_FALSE(r.ReadSector(0, nullptr));
    r.Close();
    EXPECT_FALSE(r.IsOpen());
    // Close also clears the path and the root directory value, not just the tables.
    EXPECT_EQ(r.GetBinPath(), "");
    EXPECT_EQ(r.GetRootDirectory(), 0u);
}

TEST(ISOReader, truncated_file_fails_only_the_short_sector) {
    TempDir dir;
    CueDiscSpec spec;
    spec.tracks = {{false, 6, 0, 0, 0}};
    CueDiscFixture fx = karvo_test::write_cue_disc(dir.path(), spec);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(fx.cue.string()));
    // The reader still counts six sectors from the time of opening, but sector 5 now has only 100
    // of its 2352 bytes in the file.
    fs::resize_file(fx.bins[0], 2352 * 5 + 100);  // shrinks under the open reader
    uint8_t buf[2352];
    // The failing read has to come first. The read of sector 4 then shows that the stream's
    // end-of-file state was cleared.
    EXPECT_FALSE(r.ReadRawSector(5, buf));
    EXPECT_TRUE(r.ReadRawSector(4, buf));  // a failed read does not poison the stream
    EXPECT_EQ(std::memcmp(buf, fx.sector(4), 2352), 0);
}

TEST(SubchannelQ, records_from_the_track_table) {
    TempDir dir;
    sparse(dir, "a.bin", 50000ull * 2352);
    write_text(
        dir / "s.cue",
        "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 10:00:00\n"
        "INDEX 01 10:02:00\n");
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "s.cue").string()));
    struct Case {
        uint32_t lba;
        std::vector<uint8_t> q;
    } cases[] = {
        {0, {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x30, 0x20}},
        {45303, {0x01, 0x02, 0x01, 0x00, 0x02, 0x03, 0x10, 0x06, 0x03, 0x00, 0xC8, 0x88}},
    };
    // LBA 0 gives absolute time 00:02:00 because 150 frames are added. LBA 45303 is 153 sectors
    // into track 2, so 00:02:03 relative, and 45453 frames or 10:06:03 absolute. The control byte
    // is 0x41 for data and 0x01 for audio, and the last two bytes are the check word.
    for (const auto& c : cases) EXPECT_EQ(q_of(r, c.lba), c.q) << c.lba;

    // A pregap sector reports the previous track, counted from its start.
    auto q = q_of(r, 45000);
    EXPECT_EQ(q[0], 0x41);
    EXPECT_EQ(q[1], 0x01);
    EXPECT_EQ(q[2], 0x01);
    EXPECT_EQ(q[3], 0x10);  // 10:00:00 relative
    EXPECT_EQ(q[4], 0x00);
    EXPECT_EQ(q[5], 0x00);
    EXPECT_EQ(q[6], 0x10);  // 10:02:00 absolute
    EXPECT_EQ(q[7], 0x02);
}

TEST(SubchannelQ, first_track_after_lba_0_reports_zero_relative_time) {
    TempDir dir;
    sparse(dir, "a.bin", 400ull * 2352);
    // INDEX 01 at 00:02:00 puts the start of track 1 at LBA 150, which leaves 150 sectors before
    // the first track.
    write_text(dir / "s.cue", "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:02:00\n");
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "s.cue").string()));
    ASSERT_EQ(r.TrackStartLBA(1), 150u);
    // These sectors have no earlier track to report. They name track 1, and the relative time is
    // held at zero, since subtracting 150 from a smaller unsigned LBA would wrap.
    for (uint32_t lba : {0u, 75u, 149u}) {
        auto q = q_of(r, lba);
        EXPECT_EQ(q[1], 0x01);
        EXPECT_EQ(q[3] | q[4] | q[5], 0);
    }
    auto q = q_of(r, 226);  // 76 frames into track 1: 00:01:01
    EXPECT_EQ(q[4], 0x01);
    EXPECT_EQ(q[5], 0x01);
}

TEST(SubchannelQ, refuses_closed_reader_and_null_pointers) {
    PS1::ISOReader closed;
    uint8_t q[12];
    bool synth = false;
    EXPECT_FALSE(closed.ReadSubChannelQ(0, q, &synth));
    TempDir dir;
    auto p = sparse(dir, "x.bin", 2352);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(p.string()));
    // The same LBA works with valid pointers, so each of these two refusals is due to its single
    // null argument.
    EXPECT_FALSE(r.ReadSubChannelQ(0, nullptr, &synth));
    EXPECT_FALSE(r.ReadSubChannelQ(0, q, nullptr));
}

TEST(SubchannelQ, check_word_is_crc16_gsm_low_byte_first) {
    const uint8_t ten[10] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0};
    // CRC-16/GSM check value of "123456789" is 0xCE3C; feed those nine bytes only.
    uint16_t crc = 0;
    // Works through the bits from the top with polynomial 0x1021 and a start value of 0. The tenth
    // byte of the array is not fed in.
    for (int i = 0; i < 9; ++i) {
        crc ^= uint16_t(ten[i]) << 8;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    // The GSM variant inverts the final remainder, so the complement is what must equal the
    // published check value.
    EXPECT_EQ(uint16_t(~crc), 0xCE3C);
    uint8_t q[12];
    PS1::subq_fill(q, 0x41, 1, 0, 150);
    const uint16_t w = PS1::subq_check_word(q);
    // The low byte goes first. The same fields appear in the LBA 0 record of
    // records_from_the_track_table, which ends in 0x30, 0x20 for the word 0x2030.
    EXPECT_EQ(q[10], w & 0xFF);
    EXPECT_EQ(q[11], w >> 8);
}
