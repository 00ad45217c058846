// Derived discs with the real xdelta3 decoder (a VCDIFF made by `xdelta3 -e`)
// and stand-in decoders: the cache built once and reused by size, every
// failure with its sentence and no temporary left, the decoder lookup and its
// argv; disc hashing (CHD by raw sectors), stock disc ranges, CUE names,
// Windows quoting and the per-user import cache.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "mods/mod_runtime_disc.h"
#include "platform/env.h"
#include "runtime/core/psx_sha256.h"
#include "runtime/disc/cue_sheet.h"
#include "runtime/disc/iso_reader.h"
#include "support/chd_fixture.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

using namespace KarvoV4;
using karvo_test::TempDir;
namespace fs = std::filesystem;

namespace {

// Gives digests in the form the plan and the hashing functions use, so expected values are worked
// out from bytes and not written in by hand.
std::string sha_hex(const std::vector<uint8_t>& bytes) {
    uint8_t d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    return psx_hex_string(d, 32);
}

// A file that cannot be opened reads as empty, so comparing it with non-empty expected bytes still
// fails the test.
std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files in `dir` whose name holds ".tmp.".
std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> out;
    // With an error code a missing folder gives an empty iteration instead of an exception. Cases
    // refused before the cache folder exists therefore report no temporaries.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().find(".tmp.") != std::string::npos) out.push_back(e.path().string());
    return out;
}

// The decoder path is run directly, so the script needs both the #! line and the execute
// permission.
void write_script(const fs::path& p, const std::string& body) {
    karvo_test::write_text(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
}

// Sets KARVO_XDELTA3 for one scope (unset when value is null).
class DecoderEnv {
public:
    explicit DecoderEnv(const char* value) {
        if (value)
            setenv("KARVO_XDELTA3", value, 1);
        else
            unsetenv("KARVO_XDELTA3");
        // The platform layer keeps environment values it has read. Without this reset the code
        // under test could go on using the decoder of an earlier scope.
        platform::env_reset_cache_for_tests();
    }
    // The variable ends up unset, not put back to an earlier value. Nested use works here because
    // the outer scopes were made with nullptr and want it unset anyway.
    ~DecoderEnv() {
        unsetenv("KARVO_XDELTA3");
        platform::env_reset_cache_for_tests();
    }
};

// A program folder holding mods/, a stock CUE/BIN (a blank in its folder
// name), a changed image and the VCDIFF between them.
class Derived : public ::testing::Test {
protected:
    // Builds real inputs: a patch encoded by the xdelta3 tool, and a plan filled in by hand
    // instead of by resolving packages. If an ASSERT fails here, the test body is not run.
    void SetUp() override {
        root = dir.path() / "program dir" / "mods";
        fs::create_directories(root);
        // The blank and the double quotes in this name would break a decoder command put together
        // as shell text; the argv test relies on them.
        stock_dir = dir.path() / "stock \"disc\"";
        fs::create_directories(stock_dir);
        stock.resize(2352 * 60);
        // A fixed pattern keeps the bytes the same on each run while making them differ along the
        // image.
        for (size_t i = 0; i < stock.size(); ++i) stock[i] = uint8_t((i * 2654435761u) >> 13);
        changed = stock;
        // The target differs in 4,000 bytes and is one sector longer, 61 sectors against 60.
        // Output that merely copied the source would fail on size as well as on checksum.
        for (size_t i = 5000; i < 9000; ++i) changed[i] ^= 0x5A;
        changed.resize(changed.size() + 2352, 0x33);
        karvo_test::write_bytes(stock_dir / "game disc.bin", stock);
        karvo_test::write_text(
            stock_dir / "game.cue",
            "FILE \"game disc.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n");
        karvo_test::write_bytes(dir.path() / "changed.bin", changed);
        patch = dir.path() / "pkg" / "game.vcdiff";
        fs::create_directories(patch.parent_path());
        std::string log;
        ASSERT_TRUE(
            karvo_test::run_program({"xdelta3", "-e", "-f", "-s", (stock_dir / "game disc.bin").string(),
                                     (dir.path() / "changed.bin").string(), patch.string()},
                                    &log))
            << log;
        plan.ok = true;
        // 63 zeros and a 7 make 64 lower-case hex digits, the shape that materialize_derived_disc
        // accepts. The fingerprint names the files in the cache.
        plan.fingerprint = std::string(63, '0') + "7";
        ModResolution::DerivedDisc d;
        d.kind = "xdelta3";
        d.patch = patch;
        // Taken from the patch as written, since the encoder decides its exact bytes.
        d.patch_sha256 = sha_hex(read_file(patch));
        d.output_size = int64_t(changed.size());
        d.output_sha256 = sha_hex(changed);
        d.package = "test.legacy";
        plan.derived_discs.push_back(d);
    }
    // One fingerprint names three files: the image, the record of its content, and the CUE sheet
    // through which it is mounted.
    fs::path cached() const { return root / "cache" / (plan.fingerprint + ".bin"); }
    fs::path record() const { return root / "cache" / (plan.fingerprint + ".bin.xxh3"); }
    fs::path sheet() const { return root / "cache" / (plan.fingerprint + ".cue"); }

    // `error` is what the call hands back and `out` is what it printed. They are kept apart
    // because progress lines and failure sentences are compared separately.
    struct Outcome {
        bool ok = false;
        fs::path image;
        std::string error, out;
    };
    // Googletest allows one stdout capture at a time, so the capture is closed before the outcome
    // is returned and any check runs.
    Outcome run(const ModResolution& p) {
        Outcome o;
        testing::internal::CaptureStdout();
        o.ok = materialize_derived_disc(root, stock_dir / "game.cue", p, o.image, &o.error);
        o.out = testing::internal::GetCapturedStdout();
        return o;
    }

    TempDir dir;
    fs::path root, stock_dir, patch;
    std::vector<uint8_t> stock, changed;
    ModResolution plan;
};

}  // namespace

TEST_F(Derived, the_real_decoder_builds_the_cache_once_and_later_commits_reuse_it) {
    DecoderEnv env(nullptr);  // the system decoder
    Outcome first = run(plan);
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.image, sheet()) << "a CUE sheet's derived disc is mounted through its own sheet";
    EXPECT_EQ(first.out, "karvo: building derived disc for test.legacy...\nkarvo: cached derived disc " +
                             cached().string() + "\n");
    EXPECT_EQ(read_file(cached()), changed);
    EXPECT_TRUE(fs::is_regular_file(record()));
    EXPECT_TRUE(temporaries(root / "cache").empty());

    // Reused while its content matches the record, with no decoder at all.
    {
        // No decoder can start from this path, so success and empty output prove that the cached
        // image was used as it was.
        DecoderEnv none("/nonexistent/xdelta3");
        Outcome again = run(plan);
        ASSERT_TRUE(again.ok) << again.error;
        EXPECT_EQ(again.out, "");
        EXPECT_EQ(again.image, sheet());
    }
    // A changed byte of the same size is noticed and the image built again.
    std::vector<uint8_t> edited = changed;
    // One flipped bit keeps the size, so a check by size alone would accept the image; the
    // recorded content hash is what catches it.
    edited[100] ^= 1;
    karvo_test::write_bytes(cached(), edited);
    Outcome healed = run(plan);
    ASSERT_TRUE(healed.ok) << healed.error;
    EXPECT_EQ(healed.out, "karvo: derived disc " + cached().string() +
                              " does not match its content recorded when it was made; building it again\n"
                              "karvo: building derived disc for test.legacy...\nkarvo: cached derived disc " +
                              cached().string() + "\n");
    EXPECT_EQ(read_file(cached()), changed);
    // An image from before records is checked once against the plan's digest:
    // a good one gets its record without a build, a changed one is built again.
    DecoderEnv none("/nonexistent/xdelta3");
    fs::remove(record());
    // With no record to compare, the image is hashed against output_sha256 from the plan. It
    // matches, so the call succeeds without a decoder and leaves a new record behind.
    Outcome old_good = run(plan);
    ASSERT_TRUE(old_good.ok) << old_good.error;
    EXPECT_EQ(old_good.out, "");
    EXPECT_TRUE(fs::is_regular_file(record()));
    fs::remove(record());
    karvo_test::write_bytes(cached(), edited);
    // The message now speaks of the content the mod declares, not the content recorded, because
    // the digest in the plan was the yardstick. The rebuild then stops at the missing decoder.
    Outcome old_bad = run(plan);
    EXPECT_FALSE(old_bad.ok);
    EXPECT_EQ(old_bad.out, "karvo: derived disc " + cached().string() +
                               " does not match its content the mod declares; building it again\n");
    EXPECT_EQ(old_bad.error,
              "this mod needs the trusted xdelta3 decoder, but it is missing: /nonexistent/xdelta3");
    // Another size is rebuilt, here with the missing decoder's sentence.
    edited.pop_back();
    // The image is now one byte short of output_size, so it cannot be reused and the call goes on
    // to need a decoder.
    karvo_test::write_bytes(cached(), edited);
    Outcome rebuilt = run(plan);
    EXPECT_FALSE(rebuilt.ok);
    EXPECT_EQ(rebuilt.error,
              "this mod needs the trusted xdelta3 decoder, but it is missing: /nonexistent/xdelta3");
    EXPECT_TRUE(rebuilt.image.empty());
}

// The derived disc keeps the stock sheet's tracks: its own sheet names the
// image for the first file and links to the stock files for the others, with
// every TRACK, INDEX and gap line as it was; a stock disc given as a plain
// image file is mounted as the image itself.
TEST_F(Derived, the_derived_disc_keeps_every_track_of_the_stock_sheet) {
    DecoderEnv env(nullptr);
    const std::vector<uint8_t> audio(2352 * 30, 0x11);
    karvo_test::write_bytes(stock_dir / "track 2.bin", audio);
    // Replaces the fixture's one-track sheet with one of two files. The gap before track 2 exists
    // only as a PREGAP line, so it would be lost if the derived sheet listed just files and
    // indexes.
    karvo_test::write_text(stock_dir / "game.cue",
                           "FILE \"game disc.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                           "FILE \"track 2.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    PREGAP 00:02:00\r\n"
                           "    INDEX 01 00:00:00\r\n");
    Outcome first = run(plan);
    ASSERT_TRUE(first.ok) << first.error;
    ASSERT_EQ(first.image, sheet());
    const KarvoV4::CueSheet derived = KarvoV4::parse_cue_sheet(first.image);
    ASSERT_TRUE(derived.usable());
    ASSERT_EQ(derived.files.size(), 2u);
    // The derived sheet may reach a file through a link, so both sides are resolved to real paths
    // before they are compared.
    EXPECT_EQ(fs::canonical(derived.files[0].path), fs::canonical(cached()));
    EXPECT_EQ(fs::canonical(derived.files[1].path), fs::canonical(stock_dir / "track 2.bin"));
    ASSERT_EQ(derived.tracks.size(), 2u);
    EXPECT_TRUE(derived.tracks[1].audio);
    // 00:02:00 is two seconds at 75 sectors a second, which makes 150.
    EXPECT_EQ(derived.tracks[1].pregap, 150u);
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(first.image.string()));
    // The files hold 61 + 30 = 91 sectors. The check is a lower bound, so it does not depend on
    // whether the pregap is counted too.
    EXPECT_GE(reader.GetSectorCount(), uint32_t((changed.size() + audio.size()) / 2352)) << "the audio track is on it";

    // The stock disc moved: the next commit's sheet follows it.
    const fs::path moved = dir.path() / "moved";
    // The stock folder disappears from its old place, so a derived sheet left as it was would
    // point at a track 2 that is no longer there.
    fs::rename(stock_dir, moved);
    // run() is tied to stock_dir, which no longer exists, so the call is made by hand with the
    // moved sheet.
    Outcome after = [&] {
        Outcome o;
        testing::internal::CaptureStdout();
        o.ok = materialize_derived_disc(root, moved / "game.cue", plan, o.image, &o.error);
        o.out = testing::internal::GetCapturedStdout();
        return o;
    }();
    ASSERT_TRUE(after.ok) << after.error;
    // Silence means the image was not decoded again. Its content does not depend on where the
    // stock disc lies; only the sheet had to change.
    EXPECT_EQ(after.out, "");
    EXPECT_EQ(fs::canonical(KarvoV4::parse_cue_sheet(after.image).files[1].path),
              fs::canonical(moved / "track 2.bin"));

    // A plain image file stands for itself.
    Outcome plain = [&] {
        Outcome o;
        testing::internal::CaptureStdout();
        o.ok = materialize_derived_disc(root, moved / "game disc.bin", plan, o.image, &o.error);
        o.out = testing::internal::GetCapturedStdout();
        return o;
    }();
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_EQ(plain.image, cached());
}

TEST_F(Derived, a_plan_without_a_derived_disc_touches_nothing) {
    ModResolution none;
    none.ok = true;
    // Starts with a value so that the empty path afterwards shows the call clears it, rather than
    // leaving it alone.
    fs::path image = "stale";
    std::string error;
    EXPECT_TRUE(materialize_derived_disc(root, stock_dir / "game.cue", none, image, &error));
    EXPECT_TRUE(image.empty());
    EXPECT_FALSE(fs::exists(root / "cache"));
}

// Each failure: its one sentence, no image, no temporary in the cache.
TEST_F(Derived, every_failure_has_its_sentence_and_leaves_no_temporary) {
    const fs::path exit3 = dir.path() / "exit3.sh";
    // "$7" is the output path, the last of the seven decoder arguments. The script writes there
    // before it fails, so there is a half-made file to clean up.
    write_script(exit3, "echo partial > \"$7\"\nexit 3\n");
    const fs::path killed = dir.path() / "killed.sh";
    // In the shell $$ is its own process id, so the decoder ends by signal 9 and has no exit code
    // to report.
    write_script(killed, "kill -9 $$\n");
    const fs::path short_out = dir.path() / "short.sh";
    // Exits with 0 after writing three bytes. The exit status looks like success, and only the
    // size comparison can turn this output down.
    write_script(short_out, "printf abc > \"$7\"\n");
    const fs::path no_exec = dir.path() / "noexec";
    // Written without write_script, so it gets neither a #! line nor the added execute permission.
    karvo_test::write_text(no_exec, "not a program");
    fs::create_directories(root / "bundled" / "evil");
    const fs::path inside = root / "bundled" / "evil" / "xdelta3";
    // This one could be started, so the refusal has to come from where it lies, not from a failure
    // to run it.
    write_script(inside, "exit 0\n");

    // `edit` changes a copy of the plan, and an empty one leaves it as it is. An empty `want`
    // means that just the start of the sentence is checked.
    struct Case {
        const char* name;
        std::string decoder;  // KARVO_XDELTA3; empty = unset
        std::function<void(ModResolution&)> edit;
        std::string want;
    };
    // Each digest or fingerprint is wrong in one way. "../../" plus 58 letters is 64 characters,
    // so its length is right and only the characters give it away; 64 times 'A' is hex of the
    // right length but in the wrong case. Adding 1 to output_size makes the decoder's correct
    // output count as wrong.
    const std::vector<Case> cases = {
        {"exit code 3", exit3.string(), {}, "trusted xdelta3 decoder failed with exit code 3"},
        {"killed", killed.string(), {}, "trusted xdelta3 decoder failed: killed by signal 9 (Killed)"},
        {"missing",
         (dir.path() / "none").string(),
         {},
         "this mod needs the trusted xdelta3 decoder, but it is missing: " + (dir.path() / "none").string()},
        {"not executable", no_exec.string(), {}, ""},
        {"inside the mods folder",
         inside.string(),
         {},
         "refusing an xdelta3 decoder inside the mods folder: " + inside.string()},
        {"wrong size (decoder)",
         short_out.string(),
         {},
         "test.legacy: derived disc has the wrong output size"},
        {"wrong size (plan)", "", [](ModResolution& p) { p.derived_discs[0].output_size += 1; },
         "test.legacy: derived disc has the wrong output size"},
        {"wrong checksum", "",
         [](ModResolution& p) { p.derived_discs[0].output_sha256 = std::string(64, 'f'); },
         "test.legacy: derived disc checksum failed"},
        {"patch checksum", "",
         [](ModResolution& p) { p.derived_discs[0].patch_sha256 = std::string(64, 'e'); },
         "test.legacy: derived-disc patch checksum failed"},
        {"patch missing", "", [](ModResolution& p) { p.derived_discs[0].patch = "/nonexistent.vcdiff"; },
         "test.legacy: derived-disc patch checksum failed"},
        {"fingerprint with a path", "",
         [](ModResolution& p) { p.fingerprint = "../../" + std::string(58, 'a'); },
         "test.legacy: the mod plan has no valid fingerprint to name its derived disc"},
        {"upper-case fingerprint", "", [](ModResolution& p) { p.fingerprint = std::string(64, 'A'); },
         "test.legacy: the mod plan has no valid fingerprint to name its derived disc"},
        {"empty fingerprint", "", [](ModResolution& p) { p.fingerprint.clear(); },
         "test.legacy: the mod plan has no valid fingerprint to name its derived disc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderEnv env(c.decoder.empty() ? nullptr : c.decoder.c_str());
        // A fresh copy for each case keeps one case's edit out of the next.
        ModResolution p = plan;
        // Calling an empty std::function would throw, and several cases have none.
        if (c.edit) c.edit(p);
        Outcome o = run(p);
        EXPECT_FALSE(o.ok);
        // The text after the prefix is left open, as it gives the reason the start failed.
        if (c.want.empty())
            EXPECT_EQ(o.error.rfind("cannot start trusted xdelta3 decoder (", 0), 0u) << o.error;
        else
            EXPECT_EQ(o.error, c.want);
        EXPECT_TRUE(o.image.empty());
        EXPECT_TRUE(temporaries(root / "cache").empty());
        // Output that fails its checks must not reach the final name, where a later commit would
        // look for it.
        EXPECT_FALSE(fs::exists(cached()));
    }
}

// Without KARVO_XDELTA3 the program folder's xdelta3 wins over the system's;
// it gets "-f -n -d -s source patch output" as separate arguments (blanks and
// quotes intact, no shell), the source being the CUE sheet's BIN.
TEST_F(Derived, the_program_folder_decoder_gets_an_argv_without_a_shell) {
    const fs::path args = dir.path() / "args.txt";
    // The script writes one line per argument and then hands the same arguments to the real
    // decoder. The log thus shows how they were split, and the image is still built.
    write_script(root.parent_path() / "xdelta3", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                                     args.string() +
                                                     "'; done\nexec /usr/bin/xdelta3 \"$@\"\n");
    DecoderEnv env(nullptr);
    Outcome o = run(plan);
    ASSERT_TRUE(o.ok) << o.error;
    std::ifstream in(args);
    std::vector<std::string> got;
    for (std::string line; std::getline(in, line);) got.push_back(line);
    // Four options, then source, patch and output. A path split at its blank would raise the
    // count.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5),
              (std::vector<std::string>{"-f", "-n", "-d", "-s", (stock_dir / "game disc.bin").string()}));
    EXPECT_EQ(got[5], patch.string());
    // The decoder writes to a temporary name inside the cache folder, not to the final image name.
    // What follows ".tmp." is not fixed, so the prefix alone is compared.
    EXPECT_EQ(got[6].rfind((root / "cache" / (plan.fingerprint + ".tmp.")).string(), 0), 0u);
    EXPECT_EQ(read_file(cached()), changed);
}

// A CHD stock disc is the decoder's source two ways: its first track as raw
// sectors (the derived disc keeps the later tracks through its own sheet) or,
// for a patch made against the CHD file itself, the file (the image is
// mounted alone, with one line). The record keeps which, so a later start
// mounts the cached image the same way without a decoder; an image whose
// record does not say is built again; a patch that fits neither says both.
TEST(DerivedChd, each_source_of_a_chd_patch_mounts_its_own_way_and_the_cache_remembers_which) {
    if (karvo_test::chdman_path().empty()) GTEST_SKIP() << "chdman, the CHD tool, is not installed";
    // Both cases aim at the same changed track; they differ in the bytes the patch was encoded
    // against, and so in how the result is mounted.
    struct Case {
        const char* name;
        bool against_file;  // the patch's source: the CHD file, else its first track
    } cases[] = {{"first track", false}, {"CHD file", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const karvo_test::FixtureDisc disc = karvo_test::write_fixture_disc(dir.path());
        const fs::path chd = dir / "stock.chd";
        std::string log;
        ASSERT_TRUE(karvo_test::run_chdman({"createcd", "-i", disc.cue.string(), "-o", chd.string(), "-f"}, &log))
            << log;
        PS1::ISOReader reader;
        ASSERT_TRUE(reader.Open(chd.string()));
        ASSERT_EQ(reader.TrackCount(), 3);
        // Track 1 runs from sector 0 to where the pregap of track 2 begins, so that sector number
        // is also its length in sectors. At 2,352 bytes each it gives the raw size.
        std::vector<uint8_t> first(size_t(reader.TrackPregapLBA(2)) * 2352);
        for (uint32_t lba = 0; lba * 2352 < first.size(); ++lba)
            ASSERT_TRUE(reader.ReadRawSector(lba, &first[size_t(lba) * 2352]));
        karvo_test::write_bytes(dir / "track1.bin", first);
        std::vector<uint8_t> changed = first;
        // Unlike the fixture above, the changed track keeps its length, so the derived image has
        // the size of the first track.
        for (size_t i = 3000; i < 7000; ++i) changed[i] ^= 0x5A;
        karvo_test::write_bytes(dir / "changed.bin", changed);
        const fs::path patch = dir / "game.vcdiff";
        ASSERT_TRUE(karvo_test::run_program({"xdelta3", "-e", "-f", "-s",
                                             (c.against_file ? chd : dir / "track1.bin").string(),
                                             (dir / "changed.bin").string(), patch.string()},
                                            &log))
            << log;
        ModResolution plan;
        plan.ok = true;
        plan.fingerprint = std::string(63, '0') + "9";
        ModResolution::DerivedDisc d;
        d.kind = "xdelta3";
        d.patch = patch;
        d.patch_sha256 = sha_hex(read_file(patch));
        d.output_size = int64_t(changed.size());
        d.output_sha256 = sha_hex(changed);
        d.package = "test.chd";
        plan.derived_discs.push_back(d);
        const fs::path root = dir / "mods";
        const fs::path cached = root / "cache" / (plan.fingerprint + ".bin");
        const fs::path record = root / "cache" / (plan.fingerprint + ".bin.xxh3");
        const fs::path sheet = root / "cache" / (plan.fingerprint + ".cue");
        const fs::path tracks = root / "cache" / (plan.fingerprint + ".tracks.bin");
        // Printed on each mount of such an image, reused ones included, so it is a string of its
        // own as well as the end of `built`.
        const std::string alone =
            "karvo: test.chd: patch made against the CHD file itself; the derived disc has its data track only\n";
        const std::string built = "karvo: building derived disc for test.chd...\nkarvo: cached derived disc " +
                                  cached.string() + "\n" + (c.against_file ? alone : "");
        // `image` and `error` belong to the caller and keep their values between calls, so a later
        // failure can be seen to clear an image path set by an earlier success.
        const auto run = [&](const ModResolution& p, fs::path& image, std::string& error) {
            testing::internal::CaptureStdout();
            const bool ok = materialize_derived_disc(root, chd, p, image, &error);
            const std::string out = testing::internal::GetCapturedStdout();
            return std::make_pair(ok, out);
        };
        // For a patch against the CHD file the image stands alone, with neither sheet nor tracks
        // file. Otherwise the sheet must open as a disc with all three tracks. A failed ASSERT in
        // here leaves just the lambda.
        const auto mounted_as_it_should = [&](const fs::path& image) {
            if (c.against_file) {
                EXPECT_EQ(image, cached);
                EXPECT_FALSE(fs::exists(sheet));
                EXPECT_FALSE(fs::exists(tracks));
            } else {
                EXPECT_EQ(image, sheet);
                PS1::ISOReader mounted;
                ASSERT_TRUE(mounted.Open(image.string()));
                EXPECT_EQ(mounted.TrackCount(), 3) << "the audio tracks are on it";
            }
        };

        DecoderEnv env(nullptr);
        fs::path image;
        std::string error;
        auto [ok, out] = run(plan, image, error);
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(out, built);
        EXPECT_EQ(read_file(cached), changed);
        mounted_as_it_should(image);
        // temporaries() looks for ".tmp.", so leftovers named with ".source." need this check of
        // their own.
        for (const auto& e : fs::directory_iterator(root / "cache"))
            EXPECT_EQ(e.path().filename().string().find(".source."), std::string::npos) << e.path();
        EXPECT_TRUE(temporaries(root / "cache").empty());

        // The next start mounts the cached image the same way, no decoder needed.
        {
            DecoderEnv none("/nonexistent/xdelta3");
            std::tie(ok, out) = run(plan, image, error);
            ASSERT_TRUE(ok) << error;
            // Nothing is built, but the line about the data track still appears. The source must
            // therefore have been read from the record, as no decoding took place to find it out.
            EXPECT_EQ(out, c.against_file ? alone : "");
            mounted_as_it_should(image);
        }

        // A record that does not say which source made the image (as written
        // before either could): built again, and mounted its own way.
        const std::vector<uint8_t> bytes = read_file(record);
        std::string text(bytes.begin(), bytes.end());
        // The record ends in a word for the source, with a blank before it and a newline after.
        const std::string word = c.against_file ? " chd-file\n" : " first-track\n";
        ASSERT_GE(text.size(), word.size());
        ASSERT_EQ(text.substr(text.size() - word.size()), word);
        // Cuts off just that word and puts the newline back. The rest of the record still matches
        // the image, so the missing word is the sole cause of the rebuild.
        karvo_test::write_text(record, text.substr(0, text.size() - word.size()) + "\n");
        // The inner DecoderEnv has ended and left the variable unset, so the system decoder is
        // available for this rebuild.
        std::tie(ok, out) = run(plan, image, error);
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(out, "karvo: derived disc " + cached.string() +
                           " has no record of what it was decoded from; building it again\n" + built);
        mounted_as_it_should(image);

        // Fits neither source: one sentence with both reasons, nothing cached.
        fs::remove(cached);
        ModResolution wrong = plan;
        // The patch itself stays valid. Decoding from the right source runs to its end and then
        // fails on this digest, while the cached image was removed so that a new decode is needed.
        wrong.derived_discs[0].output_sha256 = std::string(64, 'f');
        std::tie(ok, out) = run(wrong, image, error);
        EXPECT_FALSE(ok);
        // The right source decodes to other bytes; the other may not decode at all.
        const std::string both = "; against the CHD file itself: ";
        // The error gives the first-track reason, then the separator, then the reason for the CHD
        // file. The source that fits must fail on the checksum, so the check looks after the
        // separator for a file patch and before it for a track patch.
        if (c.against_file)
            EXPECT_EQ(error.substr(error.find(both) + both.size()), "derived disc checksum failed") << error;
        else
            EXPECT_EQ(error.rfind("test.chd: derived disc checksum failed" + both, 0), 0u) << error;
        // `image` still held the path of the mount before, so this shows that a failure clears it.
        EXPECT_TRUE(image.empty());
        EXPECT_FALSE(fs::exists(cached));
        EXPECT_TRUE(temporaries(root / "cache").empty());
    }
}

TEST(DiscHashing, quote_windows_argument_follows_the_command_line_rules) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\games\\xdelta3.exe", L"C:\\games\\xdelta3.exe"},
        {L"", L""},
        {L"C:\\my games\\", L"\"C:\\my games\\\\\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"tab\there", L"\"tab\there\""},
        {L"a\\\\b c", L"\"a\\\\b c\""},
        {L"new\nline", L"\"new\nline\""},
        {L"v\vt", L"\"v\vt\""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(quote_windows_argument(in), want);
}

TEST(DiscHashing, raw_image_path_takes_the_first_usable_file_line) {
    TempDir dir;
    // In the third row a FILE line with no name and one with an unclosed quote are passed over.
    // The next line, sub/../data.bin, wins and is reduced to data.bin although no folder "sub"
    // exists; other.bin is not reached.
    struct Case {
        const char* cue;
        std::string want;  // relative to the folder, or absolute; empty = failure
    } cases[] = {
        {"FILE \"My Game (Track 1).bin\" BINARY\n", "My Game (Track 1).bin"},
        {"  \tfile game.bin BINARY\r\n", "game.bin"},
        {"REM x\nFILE\nFILE \"open\nFILE sub/../data.bin BINARY\nFILE other.bin BINARY\n", "data.bin"},
        {"FILE \"/abs/disc.bin\" BINARY\n", "/abs/disc.bin"},
        {"TRACK 01 MODE2/2352\n", ""},
        {"", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The extension is in capitals, so these cases also show that a sheet is recognised
        // whatever its case.
        const fs::path cue = dir / ("c" + std::to_string(n++) + ".CUE");
        karvo_test::write_text(cue, c.cue);
        std::string error;
        const fs::path got = raw_image_path(cue, &error);
        if (c.want.empty()) {
            EXPECT_TRUE(got.empty()) << c.cue;
            EXPECT_EQ(error, "disc CUE has no source file: " + cue.string());
        } else {
            // A relative name is taken from the sheet's folder, while an absolute one stands as
            // written.
            const fs::path want = c.want[0] == '/' ? fs::path(c.want) : dir.path() / c.want;
            EXPECT_EQ(got, want) << c.cue;
        }
    }
    std::string error;
    // A path that is not a CUE sheet comes back unchanged. No such file was created, so its
    // existence is not checked here.
    EXPECT_EQ(raw_image_path(dir / "game.iso", &error), dir / "game.iso");
    EXPECT_TRUE(raw_image_path(dir / "missing.cue", &error).empty());
    EXPECT_EQ(error, "cannot open disc CUE: cannot open " + (dir / "missing.cue").string() +
                         ": No such file or directory");
}

TEST(DiscHashing, sha256_file_hashes_a_cue_by_its_data_file_and_reports_failures) {
    TempDir dir;
    std::vector<uint8_t> bin(2352 * 3, 0x21);
    karvo_test::write_bytes(dir / "d.bin", bin);
    karvo_test::write_text(dir / "d.cue",
                           "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    std::string hex, error;
    ASSERT_TRUE(sha256_file(dir / "d.cue", hex, &error)) << error;
    EXPECT_EQ(hex, sha_hex(bin));
    ASSERT_TRUE(sha256_file(dir / "d.bin", hex, &error));
    EXPECT_EQ(hex, sha_hex(bin));
    hex = "x";
    // An empty path counts as success with an empty digest; the "x" put in beforehand shows that
    // the old value is overwritten.
    EXPECT_TRUE(sha256_file("", hex, &error));
    EXPECT_EQ(hex, "");
    EXPECT_FALSE(sha256_file(dir / "none.bin", hex, &error));
    EXPECT_EQ(error, "cannot fingerprint image: " + (dir / "none.bin").string());
    EXPECT_FALSE(sha256_file(dir.path(), hex, &error));
    EXPECT_EQ(hex, "");
}

TEST(DiscHashing, a_chd_is_fingerprinted_by_its_raw_sectors) {
    if (karvo_test::chdman_path().empty()) GTEST_SKIP() << "chdman, the CHD tool, is not installed";
    TempDir dir;
    karvo_test::FixtureOptions opt;
    // Without audio the disc is a single data track, so a digest over the whole CHD can be
    // compared with that of one BIN.
    opt.audio = false;
    karvo_test::FixtureDisc disc = karvo_test::write_fixture_disc(dir.path(), opt);
    std::string log;
    ASSERT_TRUE(karvo_test::run_chdman(
        {"createcd", "-i", disc.cue.string(), "-o", (dir / "d.chd").string(), "-f"}, &log))
        << log;
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "d.chd").string()));
    std::vector<uint8_t> all(size_t(r.GetSectorCount()) * 2352);
    for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba)
        ASSERT_TRUE(r.ReadRawSector(lba, &all[size_t(lba) * 2352]));
    std::string hex, error;
    ASSERT_TRUE(sha256_file(dir / "d.chd", hex, &error)) << error;
    EXPECT_EQ(hex, sha_hex(all));
    EXPECT_EQ(hex, sha_hex(disc.tracks[0].bin));  // the same bytes as the BIN it came from

    // Ranges on the CHD: raw and user byte spaces.
    std::string range;
    // The range begins 2,000 bytes into sector 3 and runs for 700, so it ends 348 bytes into
    // sector 4. A read that stayed within one sector would give another digest.
    ASSERT_TRUE(
        sha256_disc_range(dir / "d.chd", ModPatchTarget::disc_raw, 2352 * 3 + 2000, 700, range, &error));
    EXPECT_EQ(range, sha_hex({all.begin() + 2352 * 3 + 2000, all.begin() + 2352 * 3 + 2700}));
    std::vector<uint8_t> user;
    // User offset 2 * 2048 + 100 lies in sector 2, and 3,000 bytes from there reach into sector 3.
    // `user` begins at sector 2, so the expected slice runs from 100 to 3100.
    for (uint32_t lba = 2; lba < 4; ++lba) {
        uint8_t u[2048];
        ASSERT_TRUE(r.ReadSector(lba, u));
        user.insert(user.end(), u, u + 2048);
    }
    ASSERT_TRUE(
        sha256_disc_range(dir / "d.chd", ModPatchTarget::disc_user, 2 * 2048 + 100, 3000, range, &error));
    EXPECT_EQ(range, sha_hex({user.begin() + 100, user.begin() + 3100}));
    const uint64_t end = uint64_t(r.GetSectorCount()) * 2352;
    // Starts on the last raw byte and asks for two, one more than there is.
    EXPECT_FALSE(sha256_disc_range(dir / "d.chd", ModPatchTarget::disc_raw, end - 1, 2, range, &error));
    EXPECT_EQ(error, "overlay expected range exceeds stock CHD");
    EXPECT_FALSE(sha256_disc_range(dir / "none.chd", ModPatchTarget::disc_raw, 0, 1, range, &error));
    EXPECT_EQ(error, "cannot open stock CHD range: " + (dir / "none.chd").string());
    // The file exists but is no CHD, so the sentence is about decoding, not about a missing image.
    karvo_test::write_text(dir / "bad.chd", "not a chd");
    EXPECT_FALSE(sha256_file(dir / "bad.chd", range, &error));
    EXPECT_EQ(error, "cannot decode image fingerprint: " + (dir / "bad.chd").string());
}

// disc_user ranges on a raw image skip each sector's 24-byte head; on an
// image whose size is not a multiple of 2,352 they are plain file offsets.
TEST(DiscHashing, stock_ranges_address_each_image_kind) {
    TempDir dir;
    std::vector<uint8_t> raw(2352 * 4);
    // Values change with position, so a range read from slightly the wrong place gives another
    // digest.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 7 + i / 2352);
    karvo_test::write_bytes(dir / "r.bin", raw);
    karvo_test::write_text(dir / "r.cue",
                           "FILE r.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // 2,048 * 5 is 10,240 bytes, which is not a multiple of 2,352, so offsets on this image are
    // plain file offsets for either target.
    std::vector<uint8_t> iso(2048 * 5);
    for (size_t i = 0; i < iso.size(); ++i) iso[i] = uint8_t(i * 3 + 1);
    karvo_test::write_bytes(dir / "u.iso", iso);
    auto bytes = [](const std::vector<uint8_t>& v, size_t from, size_t n) {
        return std::vector<uint8_t>(v.begin() + long(from), v.begin() + long(from + n));
    };
    // User offset 2000 lies in sector 0 at file offset 24 + 2000, with 48 bytes left there. The
    // other 52 of the 100 come from sector 1, after its own 24-byte head.
    std::vector<uint8_t> user_span = bytes(raw, 24 + 2000, 48);
    const std::vector<uint8_t> next = bytes(raw, 2352 + 24, 52);
    user_span.insert(user_span.end(), next.begin(), next.end());

    struct Case {
        const char* name;
        fs::path image;
        ModPatchTarget target;
        uint64_t offset, length;
        std::vector<uint8_t> want;
    };
    // The empty range starts far beyond the end of the image and is still accepted, giving the
    // digest of no bytes.
    const Case cases[] = {
        {"user on raw, across a sector", dir / "r.cue", ModPatchTarget::disc_user, 2000, 100, user_span},
        {"raw on raw", dir / "r.bin", ModPatchTarget::disc_raw, 2350, 10, bytes(raw, 2350, 10)},
        {"user on 2048-byte image", dir / "u.iso", ModPatchTarget::disc_user, 2040, 5000,
         bytes(iso, 2040, 5000)},
        {"raw on 2048-byte image", dir / "u.iso", ModPatchTarget::disc_raw, 10, 20, bytes(iso, 10, 20)},
        {"empty range", dir / "u.iso", ModPatchTarget::disc_user, 999999, 0, {}},
    };
    for (const Case& c : cases) {
        std::string hex, error;
        EXPECT_TRUE(sha256_disc_range(c.image, c.target, c.offset, c.length, hex, &error)) << c.name << error;
        EXPECT_EQ(hex, sha_hex(c.want)) << c.name;
    }
    struct Bad {
        fs::path image;
        ModPatchTarget target;
        uint64_t offset, length;
        std::string want;
    };
    // The first two rows end one byte past the data: 10,230 + 11 is 10,241 of 10,240, and 8,191 +
    // 2 is 8,193 of 8,192. In the third, offset plus length wraps round to 3, so a bounds check
    // that simply added them would let it through.
    const Bad bad[] = {
        {dir / "u.iso", ModPatchTarget::disc_user, 2048 * 5 - 10, 11,
         "overlay expected range exceeds stock image"},
        {dir / "r.cue", ModPatchTarget::disc_user, 2048 * 4 - 1, 2,
         "overlay expected range exceeds stock image"},
        {dir / "u.iso", ModPatchTarget::disc_raw, UINT64_MAX - 1, 5,
         "overlay expected range exceeds stock image"},
        {dir / "none.iso", ModPatchTarget::disc_raw, 0, 1,
         "cannot open stock image range: cannot open " + (dir / "none.iso").string() +
             ": No such file or directory"},
        {dir / "none.cue", ModPatchTarget::disc_raw, 0, 1,
         "cannot open disc CUE: cannot open " + (dir / "none.cue").string() + ": No such file or directory"},
        // A FIFO as the stock image is refused at once, never waited on.
        {dir / "fifo.iso", ModPatchTarget::disc_raw, 0, 1,
         "cannot open stock image range: cannot read " + (dir / "fifo.iso").string() +
             ": it is a FIFO, not a regular file"},
    };
    // Opening a FIFO to read normally blocks until a writer comes. None ever does here, so code
    // that waited would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo.iso").c_str(), 0600), 0);
    for (const Bad& b : bad) {
        // The "x" shows that a failed call empties the digest instead of leaving an old one to be
        // taken for a result.
        std::string hex = "x", error;
        EXPECT_FALSE(sha256_disc_range(b.image, b.target, b.offset, b.length, hex, &error)) << b.want;
        EXPECT_EQ(error, b.want);
        EXPECT_EQ(hex, "");
    }
}

// XDG_CACHE_HOME, else ~/.cache: karvo/imports, private to this user.
TEST(DiscHashing, the_import_cache_is_a_private_folder_per_user) {
    TempDir dir;
    const char* old_xdg = std::getenv("XDG_CACHE_HOME");
    const char* old_home = std::getenv("HOME");
    // The values are copied because later setenv calls may invalidate what getenv returned. After
    // that the two pointers serve only to tell unset from empty.
    const std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
    auto mode = [](const fs::path& p) {
        // Zeroed, so a path that cannot be read gives mode 0 and does not pass for 0700.
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    };
    setenv("XDG_CACHE_HOME", (dir / "xdg").c_str(), 1);
    fs::path out;
    std::string error;
    ASSERT_TRUE(mod_runtime_import_cache_folder(out, &error)) << error;
    EXPECT_EQ(out, dir / "xdg" / "karvo" / "imports");
    EXPECT_EQ(mode(out), 0700u);
    // The parent folder is checked as well; an open parent would let other users rename or replace
    // the private one.
    EXPECT_EQ(mode(dir / "xdg" / "karvo"), 0700u);

    // Widens the existing folder to 0774, to show that the mode is put right on each call and not
    // just when the folder is made.
    fs::permissions(out, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
    ASSERT_TRUE(mod_runtime_import_cache_folder(out, &error)) << error;
    EXPECT_EQ(mode(out), 0700u);  // widened permissions are narrowed again

    setenv("XDG_CACHE_HOME", "relative/cache", 1);  // not absolute: ignored
    setenv("HOME", (dir / "home").c_str(), 1);
    ASSERT_TRUE(mod_runtime_import_cache_folder(out, &error)) << error;
    EXPECT_EQ(out, dir / "home" / ".cache" / "karvo" / "imports");

    unsetenv("XDG_CACHE_HOME");
    fs::create_directories(dir / "link_home" / ".cache");
    fs::create_directories(dir / "elsewhere");
    // The link stands at the "karvo" level, above the final folder, and leads to a folder of the
    // same user. It is refused all the same, so the check covers the parent and does not follow
    // links.
    fs::create_symlink(dir / "elsewhere", dir / "link_home" / ".cache" / "karvo");
    setenv("HOME", (dir / "link_home").c_str(), 1);
    EXPECT_FALSE(mod_runtime_import_cache_folder(out, &error));
    EXPECT_EQ(error, "import cache folder " + (dir / "link_home" / ".cache" / "karvo").string() +
                         " is not a private folder of this user");
    // `out` still held the folder from the successful call before, so the failure must have
    // cleared it.
    EXPECT_TRUE(out.empty());

    // The environment is shared by the whole test process, so a variable that was unset is unset
    // again and not left as an empty string.
    if (old_xdg)
        setenv("XDG_CACHE_HOME", saved_xdg.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
    if (old_home)
        setenv("HOME", saved_home.c_str(), 1);
    else
        unsetenv("HOME");
}
