// The disc reader's C interface: plain answers without mods, and the mod
// precedence (extent first, then image, then patches; CD-audio list
// replacing the layout) through a fake effective-disc layer.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/disc/iso_mod_hooks.h"
#include "runtime/disc/iso_reader.h"
#include "runtime/disc/iso_reader_c.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

using karvo_test::TempDir;

namespace {

// A fake effective-disc layer: one extent of `extent_count` sectors after the
// image, a CD-audio list, and a patch that stamps byte 0 of every sector.
struct FakeMods {
    // A start of 0 means no extent: the count hook then returns the image's own count and the read
    // hook declines. A test must therefore set a non-zero start to switch the extent on.
    uint32_t extent_start = 0, extent_count = 0;
    int32_t cdda_n = 0;
    std::vector<uint32_t> cdda_starts;  // index = track number; [0] = lead-out
    // Chooses what the CD-audio read hook does: 0 supplies nothing, 1 fills the sector with 0x77,
    // 2 sends the read to image sector cdda_redirect.
    int32_t cdda_answer = 0;
    uint32_t cdda_redirect = 0;
    // Counts calls of the patch hook. The tests compare it with the number of successful reads to
    // show which paths are patched and which are not.
    int patches = 0;
    std::vector<int32_t> patch_raw_flags;
};
// The hooks below are lambdas without captures, so whatever a test wants to control or observe has
// to live in this global.
FakeMods g_fake;

const KarvoV4::IsoModHooks kFake = {
    [] { return g_fake.extent_start; },
    [](uint32_t n) {
        // Returns the end of the extent, but never less than the image's count n. With a start of
        // n and 1000 sectors the result is n + 1000.
        return g_fake.extent_start ? std::max(n, g_fake.extent_start + g_fake.extent_count) : n;
    },
    [](uint32_t lba, int32_t raw, uint8_t* dst, uint32_t len) -> int32_t {
        // The extent covers start up to, but not including, start + count. Returning 0 outside it
        // lets the read fall through to the image.
        if (!g_fake.extent_start || lba < g_fake.extent_start ||
            lba >= g_fake.extent_start + g_fake.extent_count)
            return 0;
        // The fill size follows the raw flag, 2352 bytes for a raw sector and 2048 for user data,
        // so the caller's buffer must hold that much.
        std::memset(dst, 0x5A, raw ? 2352 : 2048);
        (void)len;
        return 1;
    },
    [](uint32_t, int32_t raw, uint8_t* data, uint32_t) {
        ++g_fake.patches;
        g_fake.patch_raw_flags.push_back(raw);
        // Byte 0 of a patched sector no longer matches the image, which is why the comparisons in
        // the tests start at byte 1.
        data[0] = 0xC3;
    },
    [] { return g_fake.cdda_n; },
    [](int32_t t) -> uint32_t {
        // A track number outside the list answers 0 instead of reading past the vector. Index 0 is
        // valid and holds the lead-out.
        return t >= 0 && size_t(t) < g_fake.cdda_starts.size() ? g_fake.cdda_starts[size_t(t)] : 0;
    },
    [](uint32_t, uint8_t* dst, uint32_t, uint32_t* redirect) -> int32_t {
        if (g_fake.cdda_answer == 1) std::memset(dst, 0x77, 2352);
        if (g_fake.cdda_answer == 2) *redirect = g_fake.cdda_redirect;
        return g_fake.cdda_answer;
    },
};

class IsoC : public ::testing::Test {
protected:
    void SetUp() override {
        // The state is cleared before the hooks are installed and the disc is opened, so nothing
        // set by an earlier test can reach this one.
        g_fake = FakeMods{};
        KarvoV4::iso_set_mod_hooks_for_tests(&kFake);
        karvo_test::CueDiscSpec spec;
        // The fields are audio flag, sector count, INDEX 00 pregap, PREGAP and POSTGAP. This is a
        // 30-sector data track and a 20-sector audio track with a 4-sector INDEX 00 pregap.
        spec.tracks = {{false, 30, 0, 0, 0}, {true, 20, 4, 0, 0}};
        fx = karvo_test::write_cue_disc(dir.path(), spec);
        r = iso_open(fx.cue.string().c_str());
        ASSERT_NE(r, nullptr);
    }
    void TearDown() override {
        // Also runs when the open in SetUp failed. The handle is then null, which iso_close
        // accepts.
        iso_close(r);
        KarvoV4::iso_set_mod_hooks_for_tests(nullptr);
    }
    TempDir dir;
    karvo_test::CueDiscFixture fx;
    void* r = nullptr;
};

}  // namespace

TEST_F(IsoC, without_mods_every_function_is_the_reader_answer) {
    // A second reader on the same sheet, used directly through its C++ class, supplies the
    // expected answers.
    PS1::ISOReader plain;
    ASSERT_TRUE(plain.Open(fx.cue.string()));
    EXPECT_EQ(iso_sector_count(r), int(plain.GetSectorCount()));
    EXPECT_EQ(iso_track_count(r), 2);
    EXPECT_EQ(iso_cdda_track_count(r), 2);
    EXPECT_EQ(iso_cdda_sector_count(r), int(plain.GetSectorCount()));
    // Tracks 0 and 3 do not exist on this two-track disc, so the loop also compares the answers
    // for numbers outside the table.
    for (int t = 0; t <= 3; ++t) {
        EXPECT_EQ(iso_track_start_lba(r, t), int(plain.TrackStartLBA(t)));
        EXPECT_EQ(iso_track_pregap_lba(r, t), int(plain.TrackPregapLBA(t)));
        EXPECT_EQ(iso_track_is_audio(r, t), plain.TrackIsAudio(t) ? 1 : 0);
        EXPECT_EQ(iso_cdda_track_start_lba(r, t), int(plain.TrackStartLBA(t)));
        EXPECT_EQ(iso_cdda_track_pregap_lba(r, t), int(plain.TrackPregapLBA(t)));
        EXPECT_EQ(iso_cdda_track_is_audio(r, t), plain.TrackIsAudio(t) ? 1 : 0);
    }
    uint8_t raw[2352], user[2048], q[12];
    for (uint32_t lba = 0; lba < fx.sector_count(); ++lba) {
        ASSERT_EQ(iso_read_raw_sector(r, int(lba), raw, 2352), 1);
        EXPECT_EQ(raw[0], 0xC3);  // the patch ran
        EXPECT_EQ(std::memcmp(raw + 1, fx.sector(lba) + 1, 2351), 0);
        // No CD-audio list is set, so this read comes from the image and passes through the
        // patches like the other two.
        ASSERT_EQ(iso_read_cdda_sector(r, int(lba), raw, 2352), 1);
        ASSERT_EQ(iso_read_sector(r, int(lba), user, 2048), 1);
        // User data starts at byte 24 of the raw sector. Skipping the stamped byte gives an offset
        // of 25 and a length of 2047.
        EXPECT_EQ(std::memcmp(user + 1, fx.sector(lba) + 25, 2047), 0);
        int synth = 0;
        uint8_t want[12];
        bool s = false;
        ASSERT_EQ(iso_read_subq(r, lba, q, 12, &synth), 1);
        ASSERT_TRUE(plain.ReadSubChannelQ(lba, want, &s));
        EXPECT_EQ(std::memcmp(q, want, 12), 0);
        EXPECT_EQ(synth, 1);
    }
    EXPECT_EQ(iso_read_sector(r, int(fx.sector_count()), user, 2048), 0);
    // Three reads per sector are patched: raw, CD audio and user data. The Q read does not add to
    // the count.
    EXPECT_EQ(g_fake.patches, int(fx.sector_count()) * 3);  // a failed read is not patched
}

TEST_F(IsoC, null_and_short_arguments) {
    uint8_t buf[2352];
    int flag = 0;
    EXPECT_EQ(iso_open(nullptr), nullptr);
    EXPECT_EQ(iso_open((dir / "missing.cue").string().c_str()), nullptr);
    iso_close(nullptr);
    // A null handle reports one track but no sectors, so the two counts differ here.
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_cdda_track_count(nullptr), 1);
    EXPECT_EQ(iso_sector_count(nullptr), 0);
    EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0);
    EXPECT_EQ(iso_track_is_audio(nullptr, 2), 0);
    EXPECT_EQ(iso_cdda_track_is_audio(nullptr, 2), 0);
    // Each size is one byte below what its function needs: 2048 for user data, 2352 for raw and CD
    // audio, 12 for Q.
    EXPECT_EQ(iso_read_sector(r, 0, buf, 2047), 0);
    EXPECT_EQ(iso_read_sector(r, 0, nullptr, 2048), 0);
    EXPECT_EQ(iso_read_sector(nullptr, 0, buf, 2048), 0);
    EXPECT_EQ(iso_read_raw_sector(r, 0, buf, 2351), 0);
    EXPECT_EQ(iso_read_cdda_sector(r, 0, buf, 2351), 0);
    EXPECT_EQ(iso_read_subq(r, 0, buf, 11, &flag), 0);
    EXPECT_EQ(iso_read_subq(r, 0, buf, 12, nullptr), 0);
    EXPECT_EQ(iso_read_subq(nullptr, 0, buf, 12, &flag), 0);
    EXPECT_EQ(iso_read_sector(r, -1, buf, 2048), 0);
    // All the refused reads above must return before the patch hook, which would otherwise write
    // into a short or null buffer.
    EXPECT_EQ(g_fake.patches, 0);
}

TEST_F(IsoC, appended_extent_is_one_more_data_track) {
    const uint32_t n = fx.sector_count();
    // The extent begins exactly where the image ends, so its first LBA is the image's sector
    // count.
    g_fake.extent_start = n;
    g_fake.extent_count = 1000;
    EXPECT_EQ(iso_sector_count(r), int(n + 1000));
    EXPECT_EQ(iso_track_count(r), 3);
    EXPECT_EQ(iso_track_start_lba(r, 3), int(n));
    // The appended track has no pregap, so its pregap LBA equals its start.
    EXPECT_EQ(iso_track_pregap_lba(r, 3), int(n));
    EXPECT_EQ(iso_track_is_audio(r, 3), 0);
    EXPECT_EQ(iso_track_start_lba(r, 2), int(fx.tracks[1].start_lba));

    uint8_t raw[2352];
    ASSERT_EQ(iso_read_raw_sector(r, int(n + 500), raw, 2352), 1);
    EXPECT_EQ(raw[0], 0xC3);  // extent sectors pass through the patches too
    EXPECT_EQ(raw[1], 0x5A);
    ASSERT_EQ(iso_read_sector(r, int(n + 5), raw, 2048), 1);
    // The raw read passed flag 1 to the patch hook and the user-data read passed 0, so a patch can
    // tell which layout it was given.
    EXPECT_EQ(g_fake.patch_raw_flags, (std::vector<int32_t>{1, 0}));

    uint8_t q[12];
    int synth = 0;
    ASSERT_EQ(iso_read_subq(r, n + 500, q, 12, &synth), 1);
    EXPECT_EQ(synth, 1);
    uint8_t want[12];
    // Expected record: data track 3, 500 sectors into the track. The absolute time adds 150
    // frames, which is two seconds at 75 frames per second.
    PS1::subq_fill(want, 0x41, 3, 500, n + 500 + 150);
    EXPECT_EQ(std::memcmp(q, want, 12), 0);
    EXPECT_EQ(q[1], 0x03);
}

TEST(IsoCExtent, record_of_the_worked_example) {
    // 200,000-sector image with a 1,000-sector extent: LBA 200,500.
    uint8_t q[12];
    // Relative 500 is 6 * 75 + 50, so 00:06:50. Absolute 200,650 is 44 * 4500 + 35 * 75 + 25, so
    // 44:35:25. Both are stored as BCD, and the two check bytes are left out of the comparison.
    PS1::subq_fill(q, 0x41, 2, 200500 - 200000, 200500 + 150);
    const uint8_t want[10] = {0x41, 0x02, 0x01, 0x00, 0x06, 0x50, 0x44, 0x35, 0x25, 0x00};
    EXPECT_EQ(std::memcmp(q, want, 10), 0);
}

TEST_F(IsoC, cdda_list_replaces_the_layout) {
    g_fake.cdda_n = 3;
    // Lead-out at 9000, then tracks 1 to 3 at 0, 150 and 4000. Track 1 counts as data and the
    // later ones as audio.
    g_fake.cdda_starts = {9000, 0, 150, 4000};
    EXPECT_EQ(iso_cdda_track_count(r), 3);
    EXPECT_EQ(iso_cdda_track_is_audio(r, 1), 0);
    EXPECT_EQ(iso_cdda_track_is_audio(r, 2), 1);
    EXPECT_EQ(iso_cdda_track_is_audio(r, 3), 1);
    EXPECT_EQ(iso_cdda_track_is_audio(r, 4), 0);
    EXPECT_EQ(iso_cdda_track_start_lba(r, 1), 0);
    EXPECT_EQ(iso_cdda_track_start_lba(r, 3), 4000);
    // The list carries no pregaps, so the pregap query returns the track's start.
    EXPECT_EQ(iso_cdda_track_pregap_lba(r, 3), 4000);
    // With a list in force, the sector count is the lead-out position rather than the size of the
    // image.
    EXPECT_EQ(iso_cdda_sector_count(r), 9000);
    EXPECT_EQ(iso_track_count(r), 2);  // data functions keep the image's layout

    uint8_t raw[2352];
    g_fake.cdda_answer = 1;
    ASSERT_EQ(iso_read_cdda_sector(r, 200, raw, 2352), 1);
    EXPECT_EQ(raw[0], 0x77);
    g_fake.cdda_answer = 2;
    // The listed LBA 4003 is served from the fourth sector of the image's audio track. The fixture
    // image is far shorter than 4003 sectors, so the data can only come through the redirect.
    g_fake.cdda_redirect = fx.tracks[1].start_lba + 3;
    ASSERT_EQ(iso_read_cdda_sector(r, 4003, raw, 2352), 1);
    EXPECT_EQ(std::memcmp(raw, fx.sector(g_fake.cdda_redirect), 2352), 0);  // stock, unpatched
    g_fake.cdda_answer = 0;
    EXPECT_EQ(iso_read_cdda_sector(r, 200, raw, 2352), 0);
    // Neither the supplied nor the redirected sector went through the patches, unlike a CD-audio
    // read without a list.
    EXPECT_EQ(g_fake.patches, 0);
}
