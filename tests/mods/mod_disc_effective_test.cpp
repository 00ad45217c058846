// The effective disc through the disc reader's real C interface: committed
// disc writes and overlays on CUE/BIN, 2048-byte ISO and CHD images (user
// bytes inside Form 1 raw sectors, Form 2 and Mode 1 raw reads untouched),
// the expected-byte guard, appended extents and the CD-audio view with their
// limits and batch rollback, and disc files by ISO 9660 path.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "mods/mod_runtime.h"
#include "mods/mod_runtime_disc.h"
#include "runtime/disc/iso_reader.h"
#include "runtime/disc/iso_reader_c.h"
#include "support/chd_fixture.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

using namespace KarvoV4;
using karvo_test::TempDir;
namespace fs = std::filesystem;

namespace {

// The rejection log prints this value word for word, so the failed-guard test can build the whole
// expected line from it. accepted_plan() puts it into each plan it makes.
const std::string kFingerprint(64, 'a');

// ---- the layer's resource lookup, faked per test ----
std::map<std::string, std::vector<uint8_t>> g_resources;
// Hands out a pointer into the map's own vector, not a copy. Adding other ids leaves that pointer
// valid because std::map nodes do not move, but reassigning or erasing the same id while the layer
// still uses it would leave it dangling. A null id must be turned away before this call, since
// building the std::string key from it is undefined. On a miss the outputs stay untouched and the
// result is 0.
int fake_resource(const char* id, const uint8_t** bytes, uint64_t* size) {
    auto it = g_resources.find(id);
    if (it == g_resources.end()) return 0;
    *bytes = it->second.data();
    *size = it->second.size();
    return 1;
}

// ---- a small disc: Form 1 sectors everywhere but a Form 2 and a Mode 1 one ----
constexpr uint32_t kSectors = 300;  // 300 x 2048 is no multiple of 2352: the ISO stays a 2048-byte image
// These three sit next to each other but away from sectors 2 to 8, which the other tests patch, so
// a Form 2 or Mode 1 sector turns up only where a test asks for one by name.
constexpr uint32_t kForm1 = 20, kForm2 = 21, kMode1 = 22;

// Builds the image in memory so that write_disc() can derive all three formats from the same
// bytes. The user buffer has 2,324 bytes because that is the Form 2 payload; the other two sector
// kinds carry 2,048.
std::vector<uint8_t> raw_disc() {
    std::vector<uint8_t> bin(size_t(kSectors) * 2352);
    for (uint32_t lba = 0; lba < kSectors; ++lba) {
        uint8_t user[2324];
        // The step of 13 is odd, so any 256 consecutive bytes are all different, and neighbouring
        // sectors are shifted by 7. A write that lands one byte or one sector off therefore
        // changes or reads a different value. Example: LBA 3, byte 101 gives 21 + 1313 + 1 = 1335,
        // which is 0x37 after the cut to eight bits.
        for (size_t i = 0; i < sizeof user; ++i) user[i] = uint8_t(lba * 7 + i * 13 + 1);
        uint8_t* s = bin.data() + size_t(lba) * 2352;
        if (lba == kForm2)
            karvo_test::make_mode2_form2_sector(s, lba, user);
        else if (lba == kMode1)
            karvo_test::make_mode1_sector(s, lba, user);
        else
            karvo_test::make_mode2_form1_sector(s, lba, user);
    }
    return bin;
}

enum class Kind { cue, iso, chd };
const char* kind_name(Kind k) {
    return k == Kind::cue ? "CUE/BIN" : k == Kind::iso ? "ISO" : "CHD";
}

// Writes the disc in the given form; empty path when the tool is missing.
fs::path write_disc(const fs::path& dir, Kind kind) {
    // The CUE/BIN pair is written for the CHD case too, because chdman converts from the cue
    // sheet. The caller has to tell two empty results apart: a missing tool returns quietly, while
    // a failed conversion has already been recorded as a test failure.
    const std::vector<uint8_t> bin = raw_disc();
    if (kind == Kind::iso) {
        std::vector<uint8_t> iso;
        for (uint32_t lba = 0; lba < kSectors; ++lba) {
            const uint8_t* s = bin.data() + size_t(lba) * 2352;
            // Skips 12 sync, 4 header and 8 subheader bytes, which puts the copy at the user data
            // of a Form 1 sector, and drops the error-correction bytes after it.
            iso.insert(iso.end(), s + 24, s + 24 + 2048);
        }
        karvo_test::write_bytes(dir / "disc.iso", iso);
        return dir / "disc.iso";
    }
    karvo_test::write_bytes(dir / "disc.bin", bin);
    karvo_test::write_text(dir / "disc.cue",
                           "FILE \"disc.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n");
    if (kind == Kind::cue) return dir / "disc.cue";
    if (karvo_test::chdman_path().empty()) return {};
    std::string log;
    if (!karvo_test::run_chdman(
            {"createcd", "-i", (dir / "disc.cue").string(), "-o", (dir / "disc.chd").string(), "-f"}, &log)) {
        // ADD_FAILURE rather than FAIL, because FAIL contains a plain return and cannot be used in
        // a function that returns a value.
        ADD_FAILURE() << log;
        return {};
    }
    return dir / "disc.chd";
}

// A resolved plan under the test fingerprint, still without entries.
ModResolution accepted_plan() {
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = kFingerprint;
    return plan;
}

// The address counts bytes in the space the target names: LBA x 2048 + offset for disc_user, LBA x
// 2352 + offset for disc_raw. User byte 10 of LBA 20 is thus 20 x 2048 + 10 = 40,970. The expected
// bytes are the guard checked against the sector before replace is applied, and the package name
// opens the refusal sentences.
ModResolution::Write disc_write(ModPatchTarget t, uint64_t at, std::vector<uint8_t> expected,
                                std::vector<uint8_t> replace) {
    ModResolution::Write w;
    w.target = t;
    w.address = at;
    w.expected = std::move(expected);
    w.replace = std::move(replace);
    w.package = "test.pkg";
    return w;
}

// An overlay carries no expected bytes, so no guard stands in front of it, and unlike a write it
// may run across a sector boundary.
ModResolution::Overlay overlay(ModPatchTarget t, uint64_t at, std::vector<uint8_t> payload) {
    ModResolution::Overlay o;
    o.target = t;
    o.offset = at;
    o.payload = std::move(payload);
    o.package = "test.pkg";
    return o;
}

// A fresh layer on `stock`; the plan must outlive the layer's use of it.
void install(const ModResolution& plan, const fs::path& stock, bool enable = true) {
    // The layer's state is global and a guard rejection outlives a new install, so without this
    // reset a test that installs twice would carry the rejection and the appended extents of the
    // first plan into the second.
    mod_runtime_disc_reset();
    mod_runtime_disc_set_initialized(true);
    mod_runtime_disc_set_stock_path(stock);
    std::string error;
    // The empty second argument means no derived image, which leaves the stock path mounted. A
    // failing ASSERT returns only from this helper: the calling test records the failure but goes
    // on.
    ASSERT_TRUE(mod_runtime_disc_install(plan, {}, &error)) << error;
    if (enable) mod_runtime_enable_disc_patches();
}

class EffectiveDisc : public ::testing::Test {
protected:
    // The resource map is global, so entries from an earlier test would otherwise still be found.
    // The layer itself is reset in TearDown and again by install().
    void SetUp() override {
        g_resources.clear();
        mod_runtime_disc_set_resource_lookup_for_tests(fake_resource);
    }
    void TearDown() override {
        // The reset comes first so that the layer drops its state while the lookup it was built
        // with is still in place.
        mod_runtime_disc_reset();
        mod_runtime_disc_set_resource_lookup_for_tests(nullptr);
    }
    TempDir dir;
};

// Success is stored beside the bytes instead of asserted, because a failed raw read is the right
// answer for a 2048-byte image.
struct Reads {
    std::vector<uint8_t> raw, user;
    bool raw_ok = false, user_ok = false;
};
// Takes the raw and the cooked view of one sector through the same open reader. Both buffers are
// sized up front and zeroed, so the results can be compared even when a read is refused.
Reads read_both(void* r, uint32_t lba) {
    Reads out;
    out.raw.resize(2352);
    out.user.resize(2048);
    out.raw_ok = iso_read_raw_sector(r, int(lba), out.raw.data(), 2352) == 1;
    out.user_ok = iso_read_sector(r, int(lba), out.user.data(), 2048) == 1;
    return out;
}

// Positions where two buffers differ.
std::vector<size_t> diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<size_t> d;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) d.push_back(i);
    return d;
}

}  // namespace

// User byte 10 lands at raw byte 34 of a Form 1 sector and at byte 10 of its
// 2048-byte read; raw reads of Form 2 and Mode 1 sectors get no user write;
// raw writes and overlays (one spanning two sectors) land where they say.
TEST_F(EffectiveDisc, writes_and_overlays_land_in_each_byte_space_on_every_image_kind) {
    // Each image kind gets its own directory, stock views and plan, so a skipped CHD case does not
    // affect the other two.
    for (Kind kind : {Kind::cue, Kind::iso, Kind::chd}) {
        SCOPED_TRACE(kind_name(kind));
        TempDir d;
        const fs::path stock = write_disc(d.path(), kind);
        if (stock.empty()) {
            std::printf("chdman is not installed: CHD case skipped\n");
            continue;
        }
        // Stock views, read with the layer off.
        mod_runtime_disc_reset();
        // One handle serves the reads before and after install(), which also proves that patches
        // reach a reader that was opened while the layer was off.
        void* r = iso_open(stock.string().c_str());
        if (!r) {
            std::string why;
            // iso_open reports failure only as null, so the C++ reader opens the same path again
            // just to obtain the reason for the message.
            PS1::ISOReader probe;
            probe.Open(stock.string(), &why);
            FAIL() << why;
        }
        std::map<uint32_t, Reads> before;
        // Sector 5 takes the raw write, 6 and 7 share the overlay, and the three constants cover
        // the sector kinds. Expected bytes are taken from these reads, so the guards match on each
        // image kind.
        for (uint32_t lba : {kForm1, kForm2, kMode1, 5u, 6u, 7u}) before[lba] = read_both(r, lba);

        auto user_at = [&](uint32_t lba, size_t i) { return before[lba].user[i]; };
        ModResolution plan = accepted_plan();
        // XOR with 0xFF flips all eight bits, so the new byte is sure to differ from the old one
        // and must show up in diff().
        for (uint32_t lba : {kForm1, kForm2, kMode1})
            plan.writes.push_back(disc_write(ModPatchTarget::disc_user, uint64_t(lba) * 2048 + 10,
                                             {user_at(lba, 10)}, {uint8_t(user_at(lba, 10) ^ 0xFF)}));
        // A 2048-byte image has no raw view to take the expected byte from, so the raw write is
        // left out there. Its address, 5 x 2352 + 100 = 11,860, is in raw space; XOR with 0x55
        // again makes a change certain.
        if (kind != Kind::iso)
            plan.writes.push_back(disc_write(ModPatchTarget::disc_raw, 5 * 2352 + 100, {before[5].raw[100]},
                                             {uint8_t(before[5].raw[100] ^ 0x55)}));
        // Four bytes from user offset 2046 of sector 6: 0xA1 and 0xA2 fill its last two bytes,
        // 0xA3 and 0xA4 become bytes 0 and 1 of sector 7.
        plan.overlays.push_back(
            overlay(ModPatchTarget::disc_user, 6 * 2048 + 2046, {0xA1, 0xA2, 0xA3, 0xA4}));
        install(plan, stock);

        std::map<uint32_t, Reads> after;
        for (auto& [lba, b] : before) after[lba] = read_both(r, lba);
        iso_close(r);

        using V = std::vector<size_t>;
        // V{10} is a vector with the single element 10, not ten elements, because braces prefer
        // the initializer list; V{} is empty. The two-element forms below need parentheses, or the
        // macro would split them at the comma.
        EXPECT_EQ(diff(before[kForm1].user, after[kForm1].user), V{10});
        EXPECT_EQ(after[kForm1].user[10], uint8_t(user_at(kForm1, 10) ^ 0xFF));
        // The cooked read of the Form 2 and Mode 1 sectors does take the user write; the raw
        // checks further down show that the raw read of those same sectors does not.
        EXPECT_EQ(diff(before[kForm2].user, after[kForm2].user), V{10});
        EXPECT_EQ(diff(before[kMode1].user, after[kMode1].user), V{10});
        EXPECT_EQ(diff(before[6].user, after[6].user), (V{2046, 2047}));
        EXPECT_EQ(after[6].user[2046], 0xA1);
        EXPECT_EQ(diff(before[7].user, after[7].user), (V{0, 1}));
        EXPECT_EQ(after[7].user[1], 0xA4);
        if (kind == Kind::iso) {
            EXPECT_FALSE(after[kForm1].raw_ok);  // a 2048-byte image has no raw sectors
            continue;
        }
        EXPECT_EQ(diff(before[kForm1].raw, after[kForm1].raw), V{34});
        EXPECT_EQ(diff(before[kForm2].raw, after[kForm2].raw), V{});
        EXPECT_EQ(diff(before[kMode1].raw, after[kMode1].raw), V{});
        EXPECT_EQ(diff(before[5].raw, after[5].raw), V{100});
        EXPECT_EQ(diff(before[5].user, after[5].user), V{});  // a raw write is not in the user view
        // The overlay is given in user space, so a raw Form 1 read shows it 24 bytes further on,
        // just like a write.
        EXPECT_EQ(diff(before[6].raw, after[6].raw), (V{24 + 2046, 24 + 2047}));
        EXPECT_EQ(diff(before[7].raw, after[7].raw), (V{24, 25}));
        // Every guard in this plan matched, so nothing may have tripped the switch that turns the
        // layer off.
        EXPECT_FALSE(mod_runtime_disc_overlay_disabled());
    }
}

// Field offsets count from the write's own address. The expected range is user bytes 100 to 107;
// the field at 1 changes byte 101 and the field at 6 changes 106 and 107, ending exactly at the
// range's last byte. Bytes 100 and 102 to 105 are checked but stay as they are, and replace is
// left empty.
TEST_F(EffectiveDisc, sparse_fields_write_only_their_bytes_and_the_guard_covers_the_whole_range) {
    const fs::path stock = write_disc(dir.path(), Kind::cue);
    PS1::ISOReader plain;
    ASSERT_TRUE(plain.Open(stock.string()));
    uint8_t user[2048];
    ASSERT_TRUE(plain.ReadSector(3, user));
    ModResolution plan = accepted_plan();
    ModResolution::Write w =
        disc_write(ModPatchTarget::disc_user, 3 * 2048 + 100, {user + 100, user + 108}, {});
    w.fields = {{1, {0x11}}, {6, {0x66, 0x77}}};
    plan.writes.push_back(w);
    install(plan, stock);
    void* r = iso_open(stock.string().c_str());
    std::vector<uint8_t> got(2048);
    ASSERT_EQ(iso_read_sector(r, 3, got.data(), 2048), 1);
    iso_close(r);
    EXPECT_EQ(diff(std::vector<uint8_t>(user, user + 2048), got), (std::vector<size_t>{101, 106, 107}));
    EXPECT_EQ(got[101], 0x11);
    EXPECT_EQ(got[107], 0x77);
}

// The first failed guard logs once, leaves that sector stock and disables
// every later patch, also on sectors whose own writes would match.
TEST_F(EffectiveDisc, a_failed_guard_logs_once_and_disables_all_later_patches) {
    const fs::path stock = write_disc(dir.path(), Kind::cue);
    PS1::ISOReader plain;
    ASSERT_TRUE(plain.Open(stock.string()));
    // The first write expects two bytes, of which the first matches and the second is wrong by one
    // bit. The log must therefore name byte 6 and not the write's start at 5, which gives "LBA
    // 3+6".
    uint8_t u3[2048], u4[2048];
    ASSERT_TRUE(plain.ReadSector(3, u3));
    ASSERT_TRUE(plain.ReadSector(4, u4));
    ModResolution plan = accepted_plan();
    plan.writes.push_back(
        disc_write(ModPatchTarget::disc_user, 3 * 2048 + 5, {u3[5], uint8_t(u3[6] ^ 1)}, {0, 0}));
    // This guard is correct. It still must not be applied, because the read of sector 3 comes
    // first and its rejection switches off the whole plan.
    plan.writes.push_back(disc_write(ModPatchTarget::disc_user, 4 * 2048 + 5, {u4[5]}, {uint8_t(u4[5] ^ 1)}));
    install(plan, stock);
    void* r = iso_open(stock.string().c_str());
    std::vector<uint8_t> got(2048);
    // Capture spans all three reads. The second visit to sector 3 is there to show that the
    // message is not repeated, which the exact comparison of the captured text then checks.
    testing::internal::CaptureStderr();
    ASSERT_EQ(iso_read_sector(r, 3, got.data(), 2048), 1);
    EXPECT_EQ(std::memcmp(got.data(), u3, 2048), 0);
    ASSERT_EQ(iso_read_sector(r, 4, got.data(), 2048), 1);
    EXPECT_EQ(std::memcmp(got.data(), u4, 2048), 0);
    ASSERT_EQ(iso_read_sector(r, 3, got.data(), 2048), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    iso_close(r);
    EXPECT_EQ(err, "karvo: disc mod plan " + kFingerprint +
                       " rejected at LBA 3+6 (expected-byte guard failed; disc overlay disabled)\n");
    EXPECT_TRUE(mod_runtime_disc_overlay_disabled());
    // A new plan does not lift the rejection; only a reset does.
    ASSERT_TRUE(mod_runtime_disc_install(plan, {}, nullptr));
    EXPECT_TRUE(mod_runtime_disc_overlay_disabled());
    mod_runtime_disc_reset();
    EXPECT_FALSE(mod_runtime_disc_overlay_disabled());
}

// A rejection in the user pass of a raw read keeps what the raw pass wrote.
TEST_F(EffectiveDisc, a_user_pass_rejection_keeps_the_raw_pass) {
    // A raw read runs the raw pass first and the user pass second. Raw byte 2100 lies behind the
    // user area, which ends at 24 + 2048 = 2072, so the two writes cannot overlap. User byte 3 is
    // raw byte 27, and its guard is made to fail by one flipped bit. The read still succeeds, with
    // only byte 2100 changed.
    const fs::path stock = write_disc(dir.path(), Kind::cue);
    PS1::ISOReader plain;
    ASSERT_TRUE(plain.Open(stock.string()));
    uint8_t raw[2352];
    ASSERT_TRUE(plain.ReadRawSector(8, raw));
    ModResolution plan = accepted_plan();
    plan.writes.push_back(
        disc_write(ModPatchTarget::disc_raw, 8 * 2352 + 2100, {raw[2100]}, {uint8_t(~raw[2100])}));
    plan.writes.push_back(disc_write(ModPatchTarget::disc_user, 8 * 2048 + 3, {uint8_t(raw[27] ^ 1)}, {0}));
    install(plan, stock);
    void* r = iso_open(stock.string().c_str());
    std::vector<uint8_t> got(2352);
    testing::internal::CaptureStderr();
    ASSERT_EQ(iso_read_raw_sector(r, 8, got.data(), 2352), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    iso_close(r);
    EXPECT_EQ(diff(std::vector<uint8_t>(raw, raw + 2352), got), std::vector<size_t>{2100});
}

// Installing a plan and appending are both allowed while the layer is switched off, and the append
// calls already return real positions. Only the answers given to readers stay stock, until
// mod_runtime_enable_disc_patches() turns on everything collected so far.
TEST_F(EffectiveDisc, before_enabling_every_answer_is_stock_and_nothing_is_patched) {
    const fs::path stock = write_disc(dir.path(), Kind::cue);
    PS1::ISOReader plain;
    ASSERT_TRUE(plain.Open(stock.string()));
    uint8_t u[2048];
    ASSERT_TRUE(plain.ReadSector(2, u));
    ModResolution plan = accepted_plan();
    plan.writes.push_back(disc_write(ModPatchTarget::disc_user, 2 * 2048, {u[0]}, {uint8_t(u[0] + 1)}));
    install(plan, stock, /*enable=*/false);
    g_resources["ext"] = std::vector<uint8_t>(2336 * 4, 0);
    g_resources["pcm"] = std::vector<uint8_t>(2352 * 4, 0x42);
    mod_runtime_disc_open_appends();
    uint32_t lba = 0, starts[1], counts[1];
    ASSERT_EQ(psx_mod_append_disc_extent("ext", 0, 4, &lba), 1);
    DAZOreCddaTrackSpec spec{"pcm", 0, 4, 0};
    ASSERT_EQ(psx_mod_append_cdda_tracks(&spec, 1, starts, counts), 1);
    mod_runtime_disc_close_appends();

    // Opened before the switch and kept open across it, so the checks after enabling also show
    // that a reader does not have to be reopened.
    void* r = iso_open(stock.string().c_str());
    std::vector<uint8_t> got(2048);
    ASSERT_EQ(iso_read_sector(r, 2, got.data(), 2048), 1);
    EXPECT_EQ(std::memcmp(got.data(), u, 2048), 0);
    EXPECT_EQ(iso_sector_count(r), int(kSectors));
    EXPECT_EQ(iso_track_count(r), 1);
    EXPECT_EQ(iso_cdda_track_count(r), 1);
    // LBA 300 is the first sector of the extent appended above. While the layer is off, it has to
    // read as the end of the disc.
    EXPECT_EQ(iso_read_sector(r, int(kSectors), got.data(), 2048), 0);
    EXPECT_EQ(mod_runtime_disc_extent_start(), 0u);
    EXPECT_EQ(mod_runtime_cdda_track_count(), 0);
    // Switched on, the same state serves the extent, the view and the patch.
    mod_runtime_enable_disc_patches();
    ASSERT_EQ(iso_read_sector(r, 2, got.data(), 2048), 1);
    EXPECT_EQ(got[0], uint8_t(u[0] + 1));
    EXPECT_EQ(iso_sector_count(r), int(kSectors + 4));
    EXPECT_EQ(iso_cdda_track_count(r), 2);
    iso_close(r);
}

// Extents: after the image, one more data track, raw sectors synthesised
// with the MSF header, user data from byte 8 of the stored sector, patched
// like image sectors; a second extent starts where the first ends.
TEST_F(EffectiveDisc, appended_extents_read_through_the_reader_as_one_more_track) {
    // A stored extent sector has 2,336 bytes: 8 subheader bytes in two equal copies of 4, then the
    // data. Sync and header are missing from the resource and are made by the reader, since they
    // depend on the LBA where the extent ends up.
    const fs::path stock = write_disc(dir.path(), Kind::cue);
    std::vector<uint8_t> ext(2336 * 3);
    for (size_t i = 0; i < ext.size(); ++i) ext[i] = uint8_t(i * 5 + 3);
    for (int s = 0; s < 3; ++s) {
        const uint8_t sub[8] = {1, 0, 0x08, 0, 1, 0, 0x08, 0};  // Form 1 data, both copies
        std::memcpy(&ext[size_t(s) * 2336], sub, 8);
    }
    g_resources["ext"] = ext;
    // LBA 301 does not exist yet when the plan is installed; the write takes effect once an extent
    // covers it. Its user byte 7 is byte 8 + 7 = 15 of the stored sector, hence the expected byte
    // at 2336 + 15.
    ModResolution plan = accepted_plan();
    plan.writes.push_back(
        disc_write(ModPatchTarget::disc_user, uint64_t(kSectors + 1) * 2048 + 7, {ext[2336 + 15]}, {0xEE}));
    install(plan, stock);
    mod_runtime_disc_open_appends();
    uint32_t first = 0, second = 0;
    // The two extents overlap in the resource: LBA 300 and 301 hold stored sectors 0 and 1, LBA
    // 302 and 303 hold 1 and 2. Stored sector 1 thus appears twice on the disc but is patched only
    // at 301, because writes go by LBA.
    ASSERT_EQ(psx_mod_append_disc_extent("ext", 0, 2, &first), 1);
    ASSERT_EQ(psx_mod_append_disc_extent("ext", 2336, 2, &second), 1);
    mod_runtime_disc_close_appends();
    EXPECT_EQ(first, kSectors);
    EXPECT_EQ(second, kSectors + 2);
    EXPECT_EQ(mod_runtime_disc_extent_start(), kSectors);

    void* r = iso_open(stock.string().c_str());
    EXPECT_EQ(iso_sector_count(r), int(kSectors + 4));
    EXPECT_EQ(iso_track_count(r), 2);
    EXPECT_EQ(iso_track_start_lba(r, 2), int(kSectors));
    uint8_t raw[2352], user[2048];
    ASSERT_EQ(iso_read_raw_sector(r, int(kSectors + 1), raw, 2352), 1);
    static_assert(kSectors + 1 + 150 == 451, "the header below is 00:06:01");
    // Twelve sync bytes, then the position in BCD and the mode. 451 = 6 x 75 + 1, so the position
    // is 0 minutes, 6 seconds, frame 1.
    const uint8_t head[16] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0,    0x00, 0x06, 0x01, 2};
    EXPECT_EQ(std::memcmp(raw, head, 16), 0);
    EXPECT_EQ(raw[16 + 8 + 7], 0xEE);  // the user write, through the raw read's user pass
    // The 15 bytes before the patched one, 8 of subheader and 7 of data, must be the stored ones.
    EXPECT_EQ(std::memcmp(raw + 16, &ext[2336], 8 + 7), 0);
    ASSERT_EQ(iso_read_sector(r, int(kSectors + 3), user, 2048), 1);
    EXPECT_EQ(std::memcmp(user, &ext[2 * 2336 + 8], 2048), 0);  // second extent, its second sector
    EXPECT_EQ(iso_read_sector(r, int(kSectors + 4), user, 2048), 0);
    iso_close(r);
}

// A refused append sets the output LBA to 0 and uses up no space. Presetting 99 tells a written
// zero from an output that was left alone, and the last append still gets LBA 300, as if the
// refused ones had never been made.
TEST_F(EffectiveDisc, extent_appends_are_refused_outside_activation_or_with_bad_bytes) {
    const fs::path stock = write_disc(dir.path(), Kind::cue);
    ModResolution plan = accepted_plan();
    install(plan, stock);
    std::vector<uint8_t> good(2336 * 2, 0);
    std::vector<uint8_t> bad = good;
    // The first sector of this resource is fine, so a refusal of both together shows that the
    // check goes on past the first one.
    bad[2336 + 5] = 1;  // the second sector's subheader copies differ
    g_resources["good"] = good;
    g_resources["bad"] = bad;
    uint32_t lba = 99;
    EXPECT_EQ(psx_mod_append_disc_extent("good", 0, 1, &lba), 0);  // appends closed
    EXPECT_EQ(lba, 0u);
    mod_runtime_disc_open_appends();
    // The "good" resource has 4,672 bytes. Three sectors would need 7,008; offset 2337 is off the
    // sector grid and its sector would end at 4,673; offset 7,008 starts behind the end. A missing
    // id, an empty id and a count of zero are refused as well.
    struct Case {
        const char* id;
        uint64_t offset;
        uint32_t count;
    } cases[] = {{"bad", 0, 2},     {"good", 0, 3}, {"good", 2337, 1}, {"good", 2336 * 3, 1},
                 {"missing", 0, 1}, {"", 0, 1},     {"good", 0, 0}};
    for (const Case& c : cases) {
        lba = 99;
        EXPECT_EQ(psx_mod_append_disc_extent(c.id, c.offset, c.count, &lba), 0) << c.id << " " << c.offset;
        EXPECT_EQ(lba, 0u);
    }
    EXPECT_EQ(psx_mod_append_disc_extent(nullptr, 0, 1, &lba), 0);
    EXPECT_EQ(psx_mod_append_disc_extent("good", 0, 1, nullptr), 0);
    EXPECT_EQ(mod_runtime_disc_extent_start(), 0u);
    EXPECT_EQ(psx_mod_append_disc_extent("good", 2336, 1, &lba), 1);
    EXPECT_EQ(lba, kSectors);
}

// start + count = 449,850 is the last extent accepted; one sector more is not.
TEST_F(EffectiveDisc, extents_end_at_the_hundred_minute_mark) {
    const fs::path stock = write_disc(dir.path(), Kind::cue);
    ModResolution plan = accepted_plan();
    install(plan, stock);
    // The same 10,000-sector resource is appended over and over, which reaches the limit without a
    // buffer as large as the disc.
    const uint32_t chunk = 10000;
    g_resources["ext"] = std::vector<uint8_t>(size_t(2336) * chunk, 0);
    mod_runtime_disc_open_appends();
    uint32_t lba = 0, end = kSectors;
    // 44 rounds take the end from 300 to 440,300 and leave 9,550 sectors. Since 9,551 still fits
    // in the resource, the refusal below can only come from the disc limit. That limit follows
    // from the header: LBA + 150 has to stay below 100 x 60 x 75 = 450,000, so that the minutes
    // keep two digits.
    while (449850 - end > chunk) {
        ASSERT_EQ(psx_mod_append_disc_extent("ext", 0, chunk, &lba), 1);
        end = lba + chunk;
    }
    const uint32_t rest = 449850 - end;
    EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, rest + 1, &lba), 0);
    ASSERT_EQ(psx_mod_append_disc_extent("ext", 0, rest, &lba), 1);
    EXPECT_EQ(mod_runtime_disc_sector_count(kSectors), 449850u);
    EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 1, &lba), 0);
    // A new activation starts over.
    mod_runtime_disc_open_appends();
    // Opening the appends again drops the extents of the previous round, so the start is back at
    // 0, which stands for no extent.
    EXPECT_EQ(mod_runtime_disc_extent_start(), 0u);
    ASSERT_EQ(psx_mod_append_disc_extent("ext", 0, 1, &lba), 1);
    EXPECT_EQ(lba, kSectors);
}

// One appended track of 1,000 sectors: track 1 at 0, track 2 at 150,
// lead-out 1,150; LBA 149 is no track; an image track reads the image.
TEST_F(EffectiveDisc, the_cdda_view_replaces_the_image_layout) {
    // The second field is the track length: the image holds one data track of 30 sectors and audio
    // tracks of 20 and 25. Image audio tracks are not part of the view until a spec names them,
    // which is why the count below is 2 and not 4.
    karvo_test::CueDiscSpec spec;
    spec.tracks = {{false, 30, 0, 0, 0}, {true, 20, 0, 0, 0}, {true, 25, 0, 0, 0}};
    karvo_test::CueDiscFixture fx = karvo_test::write_cue_disc(dir.path(), spec);
    ModResolution plan = accepted_plan();
    install(plan, fx.cue);
    std::vector<uint8_t> pcm(size_t(2352) * 1000);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i / 2352 + i);
    g_resources["pcm"] = pcm;
    mod_runtime_disc_open_appends();
    uint32_t starts[2] = {}, counts[2] = {};
    // A spec names its source in one of two ways: a resource id with byte offset and sector count
    // and track number 0, or a null id with an image track number, where offset and count stay 0
    // and the length comes from the image.
    DAZOreCddaTrackSpec one{"pcm", 0, 1000, 0};
    ASSERT_EQ(psx_mod_append_cdda_tracks(&one, 1, starts, counts), 1);
    EXPECT_EQ(starts[0], 150u);
    EXPECT_EQ(counts[0], 1000u);

    void* r = iso_open(fx.cue.string().c_str());
    EXPECT_EQ(iso_cdda_track_count(r), 2);
    EXPECT_EQ(iso_cdda_track_start_lba(r, 1), 0);
    EXPECT_EQ(iso_cdda_track_start_lba(r, 2), 150);
    // The pregap position equals the start, so an appended track has no pregap of its own. That is
    // also why LBA 149 belongs to no track.
    EXPECT_EQ(iso_cdda_track_pregap_lba(r, 2), 150);
    EXPECT_EQ(iso_cdda_sector_count(r), 1150);
    EXPECT_EQ(iso_cdda_track_is_audio(r, 1), 0);
    EXPECT_EQ(iso_cdda_track_is_audio(r, 2), 1);
    EXPECT_EQ(iso_cdda_track_is_audio(r, 3), 0);
    uint8_t got[2352];
    EXPECT_EQ(iso_read_cdda_sector(r, 149, got, 2352), 0);
    // View sector 151 is the second sector of a track that starts at 150, so it must match the
    // resource from byte 2352 on.
    ASSERT_EQ(iso_read_cdda_sector(r, 151, got, 2352), 1);
    EXPECT_EQ(std::memcmp(got, &pcm[2352], 2352), 0);
    EXPECT_EQ(iso_read_cdda_sector(r, 1150, got, 2352), 0);

    // The image's third track joins the view and reads from the image.
    DAZOreCddaTrackSpec image{nullptr, 0, 0, 3};
    ASSERT_EQ(psx_mod_append_cdda_tracks(&image, 1, starts, counts), 1);
    EXPECT_EQ(starts[0], 1150u);
    EXPECT_EQ(counts[0], 25u);
    EXPECT_EQ(iso_cdda_track_count(r), 3);
    EXPECT_EQ(iso_cdda_sector_count(r), 1175);
    // The image track is joined at 1,150, so view sector 1,152 is its third sector. It is read
    // from the track's own place in the image, start_lba + 2, and not from image sector 1,152.
    ASSERT_EQ(iso_read_cdda_sector(r, 1152, got, 2352), 1);
    EXPECT_EQ(std::memcmp(got, fx.sector(fx.tracks[2].start_lba + 2), 2352), 0);
    // Data reads never consult the view.
    ASSERT_EQ(iso_read_raw_sector(r, 5, got, 2352), 1);
    EXPECT_EQ(std::memcmp(got, fx.sector(5), 2352), 0);
    iso_close(r);
    // The start of track 1 and the answer for a track that does not exist are both 0, so a caller
    // has to check the track count first. Track number 0 asks for the lead-out, here 1,150 + 25 =
    // 1,175.
    EXPECT_EQ(mod_runtime_cdda_track_start(1), 0u);
    EXPECT_EQ(mod_runtime_cdda_track_start(4), 0u);
    EXPECT_EQ(mod_runtime_cdda_track_start(0), 1175u);
}

// A batch whose third spec fails leaves the view as it was and both output
// arrays zero; bad single specs are refused the same way.
TEST_F(EffectiveDisc, a_failing_cdda_batch_rolls_back_whole) {
    karvo_test::CueDiscSpec spec;
    spec.tracks = {{false, 30, 0, 0, 0}, {true, 20, 0, 0, 0}};
    karvo_test::CueDiscFixture fx = karvo_test::write_cue_disc(dir.path(), spec);
    ModResolution plan = accepted_plan();
    install(plan, fx.cue);
    // Ten sectors exactly: the first append uses them all and puts the lead-out at 160. That
    // number and a track count of 2 are the state each refused batch must leave behind.
    g_resources["pcm"] = std::vector<uint8_t>(size_t(2352) * 10, 1);
    mod_runtime_disc_open_appends();
    uint32_t starts[3], counts[3];
    DAZOreCddaTrackSpec first{"pcm", 0, 10, 0};
    ASSERT_EQ(psx_mod_append_cdda_tracks(&first, 1, starts, counts), 1);

    // The first two specs are valid and would add 5 and 20 sectors on their own. If a batch were
    // applied spec by spec without undoing, the lead-out would move to 185 before the third one
    // fails.
    const DAZOreCddaTrackSpec bad_third[] = {
        {"pcm", 0, 5, 0}, {nullptr, 0, 0, 2}, {"pcm", 0, 11, 0},  // too long for the resource
    };
    const DAZOreCddaTrackSpec bad_singles[] = {
        {nullptr, 0, 0, 1},  // a data track
        {nullptr, 0, 0, 3},  // no such track
        {nullptr, 0, 5, 2},  // an image track with a count
        {"pcm", 0, 5, 2},    // a resource with a track number
        {"pcm", 0, 0, 0},    // no sectors
        {"nope", 0, 1, 0},   // no such resource
        {"", 0, 1, 0},      {"pcm", 2352 * 10 + 1, 1, 0},
    };
    std::vector<std::vector<DAZOreCddaTrackSpec>> batches = {{bad_third, bad_third + 3}};
    for (const auto& s : bad_singles) batches.push_back({s});
    for (const auto& b : batches) {
        // Filled with 7 before each call, so that zeros afterwards prove the call cleared the
        // entries, including those of specs that had been accepted before the failing one.
        std::fill(starts, starts + 3, 7u);
        std::fill(counts, counts + 3, 7u);
        EXPECT_EQ(psx_mod_append_cdda_tracks(b.data(), uint32_t(b.size()), starts, counts), 0);
        for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(starts[i] | counts[i], 0u);
        EXPECT_EQ(mod_runtime_cdda_track_count(), 2);
        EXPECT_EQ(mod_runtime_cdda_track_start(0), 160u);
    }
    EXPECT_EQ(psx_mod_append_cdda_tracks(&first, 0, starts, counts), 0);
    // Only one spec stands behind this pointer. The count has to be refused before any spec is
    // read, or the call would run past the object.
    EXPECT_EQ(psx_mod_append_cdda_tracks(&first, 99, starts, counts), 0);
    EXPECT_EQ(psx_mod_append_cdda_tracks(nullptr, 1, starts, counts), 0);
    EXPECT_EQ(psx_mod_append_cdda_tracks(&first, 1, nullptr, counts), 0);
    mod_runtime_disc_close_appends();
    EXPECT_EQ(psx_mod_append_cdda_tracks(&first, 1, starts, counts), 0);
    EXPECT_EQ(mod_runtime_cdda_track_count(), 2);
}

// A track with start + count = 449,849 is accepted, 449,850 is not; at most
// 98 tracks.
TEST_F(EffectiveDisc, cdda_tracks_end_one_sector_before_extents_and_number_at_most_98) {
    const fs::path stock = write_disc(dir.path(), Kind::cue);
    ModResolution plan = accepted_plan();
    install(plan, stock);
    const uint32_t chunk = 4600;
    g_resources["pcm"] = std::vector<uint8_t>(size_t(2352) * chunk, 0);
    mod_runtime_disc_open_appends();
    uint32_t start = 0, count = 0;
    DAZOreCddaTrackSpec s{"pcm", 0, chunk, 0};
    // 97 tracks of 4,600 sectors end at 150 + 446,200 = 446,350. The remaining 3,500 sectors are
    // fewer than the resource holds, so the next refusal is due to the disc limit and not to
    // missing bytes.
    for (int i = 0; i < 97; ++i) ASSERT_EQ(psx_mod_append_cdda_tracks(&s, 1, &start, &count), 1) << i;
    // Saved now because the refused append below zeroes start and count.
    const uint32_t end = start + count;
    EXPECT_EQ(end, 150u + 97 * chunk);
    s.sector_count = 449850 - end;
    EXPECT_EQ(psx_mod_append_cdda_tracks(&s, 1, &start, &count), 0);
    s.sector_count = 449849 - end;
    ASSERT_EQ(psx_mod_append_cdda_tracks(&s, 1, &start, &count), 1);
    EXPECT_EQ(mod_runtime_cdda_track_start(0), 449849u);
    // 98 appended tracks and the image's data track make 99, the highest track number a CD can
    // have.
    EXPECT_EQ(mod_runtime_cdda_track_count(), 99);
    // A fresh activation: 98 tracks fit in one batch, a 99th does not.
    mod_runtime_disc_open_appends();
    std::vector<DAZOreCddaTrackSpec> many(98, DAZOreCddaTrackSpec{"pcm", 0, 1, 0});
    std::vector<uint32_t> ss(98), cc(98);
    ASSERT_EQ(psx_mod_append_cdda_tracks(many.data(), 98, ss.data(), cc.data()), 1);
    EXPECT_EQ(ss[97], 150u + 97);
    // One more sector would end at 249, far from the position limit, so this refusal comes from
    // the number of tracks alone.
    s.sector_count = 1;
    EXPECT_EQ(psx_mod_append_cdda_tracks(&s, 1, &start, &count), 0);
}

// The check runs before the layer takes anything over: after each refusal the derived path passed
// with the bad plan must still be unset. In the last case 2^44 / 2048 is sector 2^33, which does
// not fit 32 bits; cut down, it would become LBA 0 and look like a valid address.
TEST_F(EffectiveDisc, plans_whose_disc_entries_do_not_fit_a_sector_are_refused_with_a_sentence) {
    struct Case {
        ModResolution::Write write;
        const char* want;
    } cases[] = {
        {disc_write(ModPatchTarget::disc_user, 2047, {1, 2}, {3, 4}),
         "test.pkg: disc write at byte 2047 does not fit one sector"},
        {disc_write(ModPatchTarget::disc_raw, 2351, {1, 2}, {3, 4}),
         "test.pkg: disc write at byte 2351 does not fit one sector"},
        {disc_write(ModPatchTarget::disc_user, 10, {}, {}),
         "test.pkg: a disc write needs the bytes it expects to find"},
        {disc_write(ModPatchTarget::disc_user, 10, {1}, {3, 4}),
         "test.pkg: disc write at byte 10 changes bytes outside its expected range"},
        {disc_write(ModPatchTarget::disc_user, uint64_t(1) << 44, {1}, {2}),
         "test.pkg: disc write at byte 17592186044416 does not fit one sector"},
    };
    const fs::path stock = write_disc(dir.path(), Kind::cue);
    ModResolution good = accepted_plan();
    // The accepted counterpart to the first case: two bytes from 2046 end exactly at the sector's
    // last byte.
    good.writes.push_back(disc_write(ModPatchTarget::disc_user, 2046, {1, 2}, {3, 4}));
    install(good, stock);
    for (const Case& c : cases) {
        ModResolution plan;
        plan.ok = true;
        plan.writes.push_back(c.write);
        std::string error;
        EXPECT_FALSE(mod_runtime_disc_install(plan, "/nowhere/derived.bin", &error));
        EXPECT_EQ(error, c.want);
        EXPECT_EQ(mod_runtime_disc_derived_path(), fs::path());  // nothing changed
    }
    ModResolution plan;
    plan.writes.push_back(disc_write(ModPatchTarget::disc_user, 10, {1, 2}, {}));
    // The field covers bytes 1 and 2 of a range that has only bytes 0 and 1, so it breaks the same
    // rule as a replacement longer than the expected bytes. Here the check is called by itself,
    // without installing.
    plan.writes.back().fields = {{1, {5, 6}}};
    std::string error;
    EXPECT_FALSE(mod_runtime_disc_check_plan(plan, &error));
    EXPECT_EQ(error, "test.pkg: disc write at byte 10 changes bytes outside its expected range");
    // The writes are removed first so that the overlay is the only entry left to complain about.
    plan.writes.clear();
    plan.overlays.push_back(overlay(ModPatchTarget::main_exe, 0, {1}));
    EXPECT_FALSE(mod_runtime_disc_check_plan(plan, &error));
    EXPECT_EQ(error, "test.pkg: a disc overlay must target the disc");
}

// ---- disc files by ISO 9660 path ----

namespace {

// The file contents are kept next to the finished disc, so tests can compare what they read with
// what went in.
struct FileDisc {
    karvo_test::CueDiscFixture fx;
    std::vector<uint8_t> big, small;
};

FileDisc make_file_disc(const fs::path& dir) {
    FileDisc d;
    // 5,000 bytes take two full sectors and 904 bytes of a third, so reads have to cross sector
    // boundaries and stop in the middle of one.
    d.big.resize(5000);
    for (size_t i = 0; i < d.big.size(); ++i) d.big[i] = uint8_t(i * 31 + 7);
    d.small = karvo_test::text_bytes("HELLO FROM THE DISC\n");
    std::vector<uint8_t> iso;
    std::string log;
    if (!karvo_test::make_iso9660(dir / "work", {{"BIG.DAT", d.big}, {"DATA/TEXT/HELLO.TXT", d.small}},
                                  "MODDISC", iso, &log)) {
        // The result then lacks the disc but has both file contents; the recorded failure marks
        // the test as failed even though the caller goes on.
        ADD_FAILURE() << log;
        return d;
    }
    karvo_test::CueDiscSpec spec;
    // The track is ten sectors longer than the file system, so no file ends at the end of the
    // image.
    spec.tracks = {{false, uint32_t(iso.size() / 2048) + 10, 0, 0, 0}};
    spec.data_iso = iso;
    d.fx = karvo_test::write_cue_disc(dir, spec);
    return d;
}

}  // namespace

// The first lookup uses the exact name with its ISO 9660 version suffix and sets the reference.
// The others must find the same LBA with either slash, any letter case, and extra slashes at the
// front, inside or at the end.
TEST_F(EffectiveDisc, disc_files_are_found_by_any_spelling_of_their_path) {
    FileDisc d = make_file_disc(dir.path());
    ModResolution plan = accepted_plan();
    install(plan, d.fx.cue, /*enable=*/false);  // file reads do not wait for the layer
    uint32_t lba = 0, size = 0;
    ASSERT_EQ(psx_mod_disc_file_extent("DATA/TEXT/HELLO.TXT;1", &lba, &size), 1);
    const uint32_t want_lba = lba;
    EXPECT_EQ(size, d.small.size());
    for (const char* p : {"data\\text\\hello.txt", "/DATA//Text/hello.TXT/", "\\data/text\\HELLO.TXT"}) {
        lba = size = 0;
        EXPECT_EQ(psx_mod_disc_file_extent(p, &lba, &size), 1) << p;
        EXPECT_EQ(lba, want_lba) << p;
        EXPECT_EQ(size, d.small.size()) << p;
    }
    // Directories are not files, not even the root. The others fail by a missing name, the wrong
    // directory, a file used as a directory and a name that is only the beginning of a real one.
    // All three functions have to agree, and outputs are zeroed.
    for (const char* p :
         {"DATA", "DATA/TEXT", "/", "DATA/NOPE.TXT", "HELLO.TXT", "BIG.DAT/X", "DATA/TEXT/HELLO.TX"}) {
        lba = size = 7;
        EXPECT_EQ(psx_mod_disc_file_extent(p, &lba, &size), 0) << p;
        EXPECT_EQ(lba | size, 0u) << p;
        uint32_t got = 7;
        EXPECT_EQ(psx_mod_read_disc_file(p, nullptr, 0, &got), 0) << p;
        EXPECT_EQ(got, 0u);
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(mod_runtime_read_disc_file_sectors(p, 0, out, lba, size, &error)) << p;
        EXPECT_EQ(error, std::string(p) + ": not found on the disc");
    }
    EXPECT_EQ(psx_mod_disc_file_extent(nullptr, &lba, &size), 0);
    EXPECT_EQ(psx_mod_disc_file_extent("", &lba, &size), 0);
    EXPECT_EQ(psx_mod_disc_file_extent("BIG.DAT", nullptr, &size), 0);
}

// A null buffer with capacity 0 asks for the size. A null buffer with any capacity, a buffer one
// byte too small and a missing size output are refused. A short buffer gets no partial result, and
// the reported size becomes 0.
TEST_F(EffectiveDisc, disc_files_read_whole_with_their_size_rules) {
    FileDisc d = make_file_disc(dir.path());
    ModResolution plan = accepted_plan();
    install(plan, d.fx.cue);
    uint32_t got = 0;
    EXPECT_EQ(psx_mod_read_disc_file("BIG.DAT", nullptr, 0, &got), 1);
    EXPECT_EQ(got, 5000u);
    std::vector<uint8_t> buf(5000);
    got = 9;
    EXPECT_EQ(psx_mod_read_disc_file("BIG.DAT", buf.data(), 4999, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(psx_mod_read_disc_file("BIG.DAT", nullptr, 10, &got), 0);
    EXPECT_EQ(psx_mod_read_disc_file("BIG.DAT", buf.data(), 5000, nullptr), 0);
    ASSERT_EQ(psx_mod_read_disc_file("big.dat", buf.data(), 5000, &got), 1);
    EXPECT_EQ(buf, d.big);

    std::vector<uint8_t> out;
    uint32_t lba = 0, size = 0;
    std::string error;
    ASSERT_TRUE(mod_runtime_read_disc_file_sectors("BIG.DAT", 0, out, lba, size, &error)) << error;
    // The sector read returns whole sectors, 3 x 2048 = 6,144 bytes, while size keeps the true
    // length, so a caller must cut the tail itself.
    EXPECT_EQ(out.size(), 6144u);
    EXPECT_EQ(size, 5000u);
    EXPECT_TRUE(std::equal(d.big.begin(), d.big.end(), out.begin()));
    // The second argument sets a size rule. With 0 the same file was accepted; with 4,096 it is
    // refused, the output is emptied and the size is still reported.
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("BIG.DAT", 4096, out, lba, size, &error));
    EXPECT_EQ(error, "BIG.DAT: unsupported size 5000");
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(size, 5000u);  // the file's values stay after a size refusal
}

// A disc_user patch inside a file's sector is visible; after a guard
// rejection every read fails; a file moved into an appended extent cannot be
// read; with no image or an unreadable one the sentences say so.
TEST_F(EffectiveDisc, disc_files_see_the_patches_and_fail_after_a_rejection) {
    FileDisc d = make_file_disc(dir.path());
    uint32_t lba = 0, size = 0;
    // The positions are looked up with only the stock path set, because the plan below needs them
    // to compute its addresses.
    mod_runtime_disc_reset();
    mod_runtime_disc_set_stock_path(d.fx.cue);
    ASSERT_EQ(psx_mod_disc_file_extent("DATA/TEXT/HELLO.TXT", &lba, &size), 1);
    const uint32_t hello = lba;
    ASSERT_EQ(psx_mod_disc_file_extent("BIG.DAT", &lba, &size), 1);
    const uint32_t big = lba;

    ModResolution plan = accepted_plan();
    // "HELLO " has six characters, so the write covers the word FROM. The replacement has the same
    // length, padded with two spaces, which gives three spaces before THE.
    plan.writes.push_back(disc_write(ModPatchTarget::disc_user, uint64_t(hello) * 2048 + 6,
                                     {'F', 'R', 'O', 'M'}, {'I', 'N', ' ', ' '}));
    // File byte 2049 is byte 1 of the file's second sector, so this shows that patches are applied
    // beyond the first sector of a file.
    plan.writes.push_back(disc_write(ModPatchTarget::disc_user, uint64_t(big) * 2048 + 2048 + 1,
                                     {d.big[2049]}, {uint8_t(~d.big[2049])}));
    install(plan, d.fx.cue);
    std::vector<uint8_t> buf(64);
    uint32_t got = 0;
    ASSERT_EQ(psx_mod_read_disc_file("DATA/TEXT/HELLO.TXT", buf.data(), 64, &got), 1);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + got), "HELLO IN   THE DISC\n");
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(mod_runtime_read_disc_file_sectors("BIG.DAT", 0, out, lba, size, &error));
    EXPECT_EQ(out[2049], uint8_t(~d.big[2049]));

    // The guard of a write that no longer matches: every file read fails.
    ModResolution bad = plan;
    bad.writes[0].expected = {'X', 'X', 'X', 'X'};
    // Installing rejects nothing yet. The guard is first checked when the read below reaches the
    // sector of HELLO.TXT; after that even the lookup of BIG.DAT fails, although its own write
    // would match.
    install(bad, d.fx.cue);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_read_disc_file("DATA/TEXT/HELLO.TXT", buf.data(), 64, &got), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(mod_runtime_disc_overlay_disabled());
    EXPECT_EQ(psx_mod_disc_file_extent("BIG.DAT", &lba, &size), 0);
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("BIG.DAT", 0, out, lba, size, &error));

    // A directory record pointing into an appended extent.
    PS1::ISOReader plain;
    ASSERT_TRUE(plain.Open(d.fx.cue.string()));
    uint8_t root[2048];
    // Sector 16 is the primary volume descriptor. The root directory record starts at its byte
    // 156, and the position of the directory is stored little-endian from byte 158. Three bytes
    // are enough for an image this small.
    ASSERT_TRUE(plain.ReadSector(16, root));
    const uint32_t root_lba = uint32_t(root[158]) | uint32_t(root[159]) << 8 | uint32_t(root[160]) << 16;
    ASSERT_TRUE(plain.ReadSector(root_lba, root));
    // Walks the directory records of the root sector: byte 0 of a record is its length and the
    // step to the next one, a zero length ends the list, and the name starts at byte 33.
    size_t at = 0;
    while (at < 2048 && root[at] && std::memcmp(root + at + 33, "BIG.DAT", 7) != 0) at += root[at];
    ASSERT_LT(at, 2048u);
    const uint32_t image_end = plain.GetSectorCount();
    ModResolution moved = accepted_plan();
    // Bytes 2 to 5 of the record are the little-endian half of the file's position. The guard
    // takes the four stock bytes; the replacement points to the first LBA behind the image. Its
    // upper two bytes are zero, so this works for images below 65,536 sectors.
    moved.writes.push_back(disc_write(ModPatchTarget::disc_user, uint64_t(root_lba) * 2048 + at + 2,
                                      {root + at + 2, root + at + 6},
                                      {uint8_t(image_end), uint8_t(image_end >> 8), 0, 0}));
    install(moved, d.fx.cue);
    // Four sectors are more than the three the file needs, so the failed read is not caused by an
    // extent that is too short.
    g_resources["ext"] = std::vector<uint8_t>(2336 * 4, 0);
    mod_runtime_disc_open_appends();
    ASSERT_EQ(psx_mod_append_disc_extent("ext", 0, 4, &lba), 1);
    mod_runtime_disc_close_appends();
    // The lookup only reads the patched directory and so reports the new position; reading the
    // contents is what fails, and the sentence names the first sector of the extent.
    EXPECT_EQ(psx_mod_disc_file_extent("BIG.DAT", &lba, &size), 1);
    EXPECT_EQ(lba, image_end);
    EXPECT_EQ(psx_mod_read_disc_file("BIG.DAT", buf.data(), 64, &got), 0);
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("BIG.DAT", 0, out, lba, size, &error));
    EXPECT_EQ(error, "BIG.DAT: unreadable sector " + std::to_string(image_end));

    mod_runtime_disc_reset();
    // After a reset no image is known at all, which gives a different sentence from a path that is
    // set but cannot be opened.
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("BIG.DAT", 0, out, lba, size, &error));
    EXPECT_EQ(error, "BIG.DAT: no disc mounted");
    EXPECT_EQ(psx_mod_disc_file_extent("BIG.DAT", &lba, &size), 0);
    mod_runtime_disc_set_stock_path(dir / "missing.cue");
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("BIG.DAT", 0, out, lba, size, &error));
    EXPECT_EQ(error, "BIG.DAT: cannot open disc");
    got = 5;
    EXPECT_EQ(psx_mod_read_disc_file("BIG.DAT", nullptr, 0, &got), 0);
    EXPECT_EQ(got, 0u);
}

// A derived image takes the place of the stock disc completely: its files are found, those of the
// stock disc are not, and there is no falling back. Two separate directories keep the images
// apart.
TEST_F(EffectiveDisc, disc_files_come_from_the_derived_image_when_one_is_mounted) {
    FileDisc stock = make_file_disc(dir.path() / "stock");
    TempDir other;
    std::vector<uint8_t> iso;
    ASSERT_TRUE(karvo_test::make_iso9660(other.path() / "work",
                                         {{"ONLY.TXT", karvo_test::text_bytes("derived")}}, "DERIVED", iso));
    // 2,048 and 2,352 share the factor 16, so a 2048-byte image has a size divisible by 2,352
    // exactly when its sector count is a multiple of 147: 147 x 2048 = 301,056 = 128 x 2352. One
    // extra sector avoids being taken for a raw image.
    if ((iso.size() / 2048) % 147 == 0) iso.resize(iso.size() + 2048);  // stays a 2048-byte image
    karvo_test::write_bytes(other.path() / "derived.iso", iso);
    ModResolution plan = accepted_plan();
    mod_runtime_disc_reset();
    mod_runtime_disc_set_initialized(true);
    mod_runtime_disc_set_stock_path(stock.fx.cue);
    ASSERT_TRUE(mod_runtime_disc_install(plan, other.path() / "derived.iso", nullptr));
    EXPECT_EQ(mod_runtime_disc_mounted_path(), other.path() / "derived.iso");
    uint32_t lba = 0, size = 0;
    EXPECT_EQ(psx_mod_disc_file_extent("ONLY.TXT", &lba, &size), 1);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(psx_mod_disc_file_extent("BIG.DAT", &lba, &size), 0);
    // Clearing drops the derived image but keeps the stock path, so the stock disc is mounted
    // again at once. A full reset would leave no disc.
    mod_runtime_disc_clear();
    EXPECT_EQ(mod_runtime_disc_mounted_path(), stock.fx.cue);
    EXPECT_EQ(psx_mod_disc_file_extent("BIG.DAT", &lba, &size), 1);
}
