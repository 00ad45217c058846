// The mod runtime core with hand-built plans: installation and its refusals,
// the guarded RAM writes at the entry address and after a state load, the
// launch-timing stages, initialisation's texture-pack folders and the
// option/resource side of the C interface.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/launch_timing.h"
#include "include/psx_mod_api.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_hooks.h"
#include "runtime/core/memory.h"
#include "support/test_bios.h"
#include "support/test_files.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace KarvoV4;

namespace {

// KSEG0 address of physical 0x00010000. The tests poke and peek RAM through the physical form and
// dispatch through either, so both must name the same byte.
constexpr uint32_t kEntry = 0x80010000u;

// Creates missing parent folders first, so callers can name nested paths. Binary mode keeps the
// bytes exact, which matters where a test hashes the file, and the temporary stream is flushed and
// closed at the end of the statement.
void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

void boot_ram() {
    memory_init(test_blank_bios_file().c_str());  // these tests only use RAM
}

// One guarded patch of the main executable: expected is what RAM must hold beforehand, replace is
// what goes in. The lengths need not agree; an empty expected guards nothing, and an empty replace
// leaves the change to the write's fields.
ModResolution::Write ram_write(uint32_t address, std::vector<uint8_t> expected, std::vector<uint8_t> replace) {
    ModResolution::Write w;
    w.target = ModPatchTarget::main_exe;
    w.address = address;
    w.expected = std::move(expected);
    w.replace = std::move(replace);
    w.package = "pkg";
    w.feature = "main";
    return w;
}

// Sets ok by hand instead of going through a resolver, so a test controls exactly what reaches
// install_plan. The fingerprint is what identifies the plan later, both in the log lines and in
// mod_runtime_fingerprint().
ModResolution ok_plan(std::vector<ModResolution::Write> writes, const char* fp = "fp1") {
    ModResolution p;
    p.ok = true;
    p.fingerprint = fp;
    p.writes = std::move(writes);
    return p;
}

void poke(uint32_t address, std::vector<uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) psx_host_write_byte(address + uint32_t(i), bytes[i]);
}

std::vector<uint8_t> peek(uint32_t address, size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(psx_read_byte(address + uint32_t(i))));
    return out;
}

// The runtime record, counters and hooks are reached through free functions and outlive any one
// test, so SetUp resets counters and hooks before initialising against a fresh temporary root. A
// failed initialisation stops the test before its body runs.
class ModRuntimeCore : public ::testing::Test {
protected:
    void SetUp() override {
        boot_ram();
        mod_runtime_counters_reset_for_tests();
        mod_runtime_hooks_reset_for_tests();
        ASSERT_TRUE(mod_runtime_initialize(root_.path(), "TEST_000.01", kEntry, fs::path(), &error_)) << error_;
    }
    // Takes the plan by value: a test that passes an lvalue keeps its own copy and can alter and
    // install it again. The fixed false is the netplay flag, which only the netplay test turns on
    // by calling install_plan directly.
    bool install(ModResolution plan, bool save = false) {
        return install_plan(mod_runtime_record(), std::move(plan), save, false, &error_);
    }
    karvo_test::TempDir root_;
    std::string error_;
};

TEST_F(ModRuntimeCore, RefusedPlanJoinsItsErrorsAfterTheImplicitFeatureLines) {
    ModResolution p;
    // Built without ok_plan, so ok is never set and the plan must be refused.
    p.errors = {"a", "b", "c"};
    // The order is activated package and feature, then the package and feature that required them,
    // as the expected log line shows.
    p.implicit_features.push_back({"pk", "f1", "pk", "f0"});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(install(p));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error_, "a\nb\nc");
    EXPECT_EQ(out, "karvo: mod feature pk/f1 activated implicitly (required by pk/f0)\n");
    // A refused plan is still kept as the preview, errors included, while the active plan is left
    // not ok.
    EXPECT_EQ(mod_runtime_record().preview_plan.errors.size(), 3u);
    EXPECT_FALSE(mod_runtime_record().active_plan.ok);
}

TEST_F(ModRuntimeCore, NetplayChecksNeedVerifiedResources) {
    // Each of the first two cases breaks one condition: bytes must be present, and the digest must
    // have its full 64 characters.
    struct Case {
        const char* what;
        bool bytes;
        std::string sha;
        bool ok;
    } cases[] = {
        {"no bytes", false, std::string(64, 'a'), false},
        {"short digest", true, "abc", false},
        {"verified", true, std::string(64, 'a'), true},
    };
    for (const Case& c : cases) {
        ModResolution p = ok_plan({});
        ModResolution::Resource r;
        r.package = "pk";
        r.feature = "ft";
        r.id = "rom";
        r.sha256 = c.sha;
        if (c.bytes) r.bytes = std::make_shared<const std::vector<uint8_t>>(4, uint8_t(1));
        p.resources.push_back(r);
        // error_ carries over between iterations; without clearing it, a message left by the
        // previous refusal could satisfy the comparison below.
        error_.clear();
        EXPECT_EQ(install_plan(mod_runtime_record(), p, false, true, &error_), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(error_, "pk/ft: netplay requires a verified size and SHA-256 for resource rom") << c.what;
        }
    }
    // Without resources only the session fingerprint check remains.
    EXPECT_TRUE(install_plan(mod_runtime_record(), ok_plan({}), false, true, &error_)) << error_;
}

TEST_F(ModRuntimeCore, StockOverlayChecksumDecidesInstallation) {
    const fs::path iso = root_ / "stock.iso";
    write_file(iso, std::string(2048 * 4, 'S'));
    ASSERT_TRUE(mod_runtime_commit(iso, &error_, true)) << error_;  // hashes and remembers the stock image
    ModResolution p = ok_plan({}, "fp2");
    ModResolution::Overlay o;
    o.target = ModPatchTarget::disc_user;
    // The image is 8192 bytes of 'S'. The offset and the 16-byte payload together select the stock
    // range 2048 to 2063, so that is what the expected digest has to cover.
    o.offset = 2048;
    o.payload = std::vector<uint8_t>(16, 'P');
    o.package = "pk";
    o.feature = "ov";
    // Well formed at 64 characters, but not the digest of the range, so the refusal comes from the
    // comparison itself.
    o.expected_sha256 = std::string(64, '0');
    p.overlays.push_back(o);
    EXPECT_FALSE(install(p));
    EXPECT_EQ(error_, "pk/ov: stock overlay range checksum failed");
    // The right digest of sixteen 'S' bytes installs it.
    p.overlays[0].expected_sha256 = fingerprint_text(std::string(16, 'S'));
    // The payload is all 'P', yet the digest of 'S' bytes is accepted: the check covers the stock
    // content being replaced, not the replacement.
    EXPECT_TRUE(install(p)) << error_;
    EXPECT_EQ(mod_runtime_fingerprint(), "fp2");
    // An empty expected digest is never hashed, even without a disc.
    ASSERT_TRUE(mod_runtime_commit(fs::path(), &error_, true)) << error_;
    // No stock image is remembered after the commit with an empty path, so a digest left here
    // would have nothing to be compared with.
    p.overlays[0].expected_sha256.clear();
    p.fingerprint = "fp3";
    EXPECT_TRUE(install(p)) << error_;
}

TEST_F(ModRuntimeCore, FailedSaveKeepsThePreviousPlan) {
    ASSERT_TRUE(install(ok_plan({}, "old")));
    // A root below a regular file cannot hold the selections file.
    write_file(root_ / "file", "x");
    // "file" is a regular file, so no directory can be created beneath it and the save has to fail
    // whatever the user's permissions are.
    mod_runtime_record().manager.root = root_ / "file" / "mods";
    mod_runtime_record().manager.selections["a"].enabled = true;  // something to save
    EXPECT_FALSE(install(ok_plan({}, "new"), true));
    EXPECT_FALSE(error_.empty());
    // The save is attempted before the switch: its failure leaves "old" active, although the
    // preview has already moved on to "new".
    EXPECT_EQ(mod_runtime_fingerprint(), "old");
    EXPECT_EQ(mod_runtime_record().preview_plan.fingerprint, "new");
}

// The selections live in the title's user-data folder, the packages in the
// mods root: both programs of a title read and write the one state.toml.
TEST_F(ModRuntimeCore, SelectionsLiveInTheirOwnFolder) {
    karvo_test::TempDir packages, user;
    write_file(packages / "bundled/pkg/1.0.0/manifest.toml",
               "format_version = 9\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\n"
               "game_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"M\"\n");
    // A stale file in the packages' root is not the user's choice any more.
    write_file(packages / "state.toml", "format_version = 2\n");
    // Only this file mentions pkg; the one in the packages' root holds just a version line.
    // Finding the selection later therefore proves which file was read.
    write_file(user / "mods/state.toml",
               "format_version = 2\n[[package]]\nid = \"pkg\"\n[[feature]]\npackage_id = \"pkg\"\nid = "
               "\"main\"\nenabled = true\n");
    mod_runtime_set_state_folder(user / "mods");
    // Restores the global folder setting even when an ASSERT returns early. It is declared after
    // the two temporary folders and so destroyed before them, which keeps later tests from being
    // pointed at a folder of this one.
    struct Reset {
        ~Reset() { mod_runtime_set_state_folder(fs::path()); }
    } reset;
    ASSERT_TRUE(mod_runtime_initialize(packages.path(), "G", kEntry, fs::path(), &error_)) << error_;
    EXPECT_EQ(mod_runtime_root(), packages.path());
    ASSERT_TRUE(mod_runtime_record().manager.selections.count("pkg"));
    ASSERT_TRUE(mod_runtime_commit(fs::path(), &error_, true)) << error_;
    EXPECT_EQ(mod_runtime_root(), packages.path()) << "the root is the packages' again after the save";
    EXPECT_NE(karvo_test::slurp(user / "mods/state.toml").find("package_id = \"pkg\""), std::string::npos);
    // The save must leave the packages' own file byte for byte as it was.
    EXPECT_EQ(karvo_test::slurp(packages / "state.toml"), "format_version = 2\n");
    // Without a folder of their own the selections are the root's, as before.
    mod_runtime_set_state_folder(fs::path());
    ASSERT_TRUE(mod_runtime_initialize(packages.path(), "G", kEntry, fs::path(), &error_)) << error_;
    // With the folder unset, the root's state.toml is read again, and it selects nothing.
    EXPECT_FALSE(mod_runtime_record().manager.selections.count("pkg"));
}

TEST_F(ModRuntimeCore, CommitWithoutAnInitialisedRuntimeInstallsNothing) {
    // As after a failed initialisation.
    mod_runtime_record().initialized = false;
    // The call reports success although no such file exists, because it returns before touching
    // the disc.
    EXPECT_TRUE(mod_runtime_commit(root_ / "any.iso", &error_, true));
    EXPECT_TRUE(mod_runtime_fingerprint().empty());
    // Null buffers with zero capacity ask only for the number of counters. Zero means that not
    // even the disc hash was counted.
    EXPECT_EQ(psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, nullptr), 0u);
    EXPECT_TRUE(mod_runtime_record().hashed_disc_path.empty());
}

TEST_F(ModRuntimeCore, RamWritesLandAtTheFirstDispatchOfTheEntry) {
    poke(0x00010000, {1, 2, 3, 4});
    ModResolution::Write sparse = ram_write(0x80010008u, {9, 9, 9, 9}, {});
    // A field is an offset into the write plus its bytes: offset 1 changes 0x80010009 and
    // 0x8001000A only. The guard still covers all four bytes, and the outer two keep their 9.
    sparse.fields.push_back({1, {0xAA, 0xBB}});
    poke(0x00010008, {9, 9, 9, 9});
    ASSERT_TRUE(install(ok_plan({ram_write(kEntry, {1, 2, 3, 4}, {5, 6, 7, 8}), sparse})));
    mod_runtime_on_dispatch(kEntry + 4);  // not the entry: nothing yet
    EXPECT_EQ(peek(0x00010000, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    testing::internal::CaptureStdout();
    mod_runtime_on_dispatch(0x00010000u);  // any segment of the same physical address
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "karvo: applied mod plan fp1\n");
    EXPECT_EQ(peek(0x00010000, 4), (std::vector<uint8_t>{5, 6, 7, 8}));
    EXPECT_EQ(peek(0x00010008, 4), (std::vector<uint8_t>{9, 0xAA, 0xBB, 9}));
    // Handled once per installation.
    poke(0x00010000, {1, 2, 3, 4});
    // The original bytes are back, so the guard would pass again; that they stay unchanged shows
    // the plan is not applied a second time.
    mod_runtime_on_dispatch(kEntry);
    EXPECT_EQ(peek(0x00010000, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(ModRuntimeCore, GuardMismatchBootsUnmodifiedAndStaysOffAfterARestore) {
    poke(0x00010000, {1, 2, 3, 4});
    poke(0x00010010, {7, 7});
    // The first guard matches; the second expects {7, 8} where RAM holds {7, 7}. The mismatch is
    // at index 1, so the reported address is 0x80010000 + 0x10 + 1 = 0x80010011. Guards are all
    // checked before any byte is written, which is why the first write does not land either.
    ModResolution p = ok_plan({ram_write(kEntry, {1, 2, 3, 4}, {5, 6, 7, 8}), ram_write(kEntry + 0x10, {7, 8}, {0, 0})});
    ModResolution::Plugin plugin;
    plugin.id = "test.core.savestate";
    p.plugins.push_back(plugin);
    // Static so that the captureless lambda can reach it; set to zero again below because it keeps
    // its value if the test is repeated in one process.
    static int savestate_calls = 0;
    savestate_calls = 0;
    mod_register_savestate_plugin("test.core.savestate", [] { ++savestate_calls; });
    ASSERT_TRUE(install(p));
    testing::internal::CaptureStderr();
    mod_runtime_on_dispatch(kEntry);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "karvo: mod plan fp1 rejected at 0x80010011 (expected-byte guard failed; booting unmodified)\n");
    EXPECT_EQ(peek(0x00010000, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    testing::internal::CaptureStdout();
    mod_runtime_on_savestate_loaded();
    // A plan rejected at the entry is not tried again on a restore, so there is neither a reapply
    // message nor a second rejection.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(peek(0x00010000, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(savestate_calls, 1);  // plugins still hear of the load
}

TEST_F(ModRuntimeCore, RestoreAcceptsBytesThePlanAlreadyOwns) {
    // Two writes change 0x10000; the later one wins in the ownership map.
    poke(0x00010000, {0x11, 0x22});
    // The second guard expects 0x33, the result of the first write, so the writes are checked in
    // order. The byte at 0x10000 goes 0x11, 0x33, 0x44, and its final owned value is 0x44; the
    // byte after it keeps 0x22.
    ModResolution p = ok_plan({ram_write(kEntry, {0x11, 0x22}, {0x33, 0x22}), ram_write(kEntry, {0x33}, {0x44})});
    ASSERT_TRUE(install(p));
    // A state saved after application, loaded before this run reached the entry.
    poke(0x00010000, {0x44, 0x22});
    testing::internal::CaptureStdout();
    // 0x44 is not the original byte, but it is the plan's final value there, so the restore
    // accepts it and writes the same bytes again.
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "karvo: reapplied mod plan fp1 after savestate restore\n");
    EXPECT_EQ(peek(0x00010000, 2), (std::vector<uint8_t>{0x44, 0x22}));
    // Settled now: the entry does not apply again.
    poke(0x00010000, {0x11, 0x22});
    // RAM holds the original bytes and the guards would pass, so only the settled state keeps this
    // dispatch from patching.
    mod_runtime_on_dispatch(kEntry);
    EXPECT_EQ(peek(0x00010000, 2), (std::vector<uint8_t>{0x11, 0x22}));
}

TEST_F(ModRuntimeCore, RestoreWithForeignBytesRejectsAndKeepsWatching) {
    poke(0x00010000, {1, 2});
    ASSERT_TRUE(install(ok_plan({ram_write(kEntry, {1, 2}, {3, 4})})));
    // Neither the expected {1, 2} nor the plan's own {3, 4}, so the restored state cannot be
    // recognised as patched or unpatched.
    poke(0x00010000, {9, 9});
    testing::internal::CaptureStderr();
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "karvo: mod plan fp1 rejected after savestate restore at 0x80010000 (expected-byte guard failed)\n");
    EXPECT_EQ(peek(0x00010000, 2), (std::vector<uint8_t>{9, 9}));
    poke(0x00010000, {1, 2});
    // Unlike a rejection at the entry, one after a restore does not settle the plan: once the
    // expected bytes are back, the next dispatch of the entry applies it.
    mod_runtime_on_dispatch(kEntry);  // still watched
    EXPECT_EQ(peek(0x00010000, 2), (std::vector<uint8_t>{3, 4}));
}

TEST_F(ModRuntimeCore, EmptyGuardAndDiscOnlyPlans) {
    poke(0x00010000, {1});
    // With no expected bytes there is nothing to compare, so the write lands whatever RAM holds.
    ASSERT_TRUE(install(ok_plan({ram_write(kEntry, {}, {0x5A})})));
    mod_runtime_on_dispatch(kEntry);
    EXPECT_EQ(peek(0x00010000, 1), (std::vector<uint8_t>{0x5A}));
    ModResolution::Write disc;
    disc.target = ModPatchTarget::disc_user;
    // An offset into the disc's user data, not a RAM address. The dispatch neither checks nor
    // writes it in RAM, yet the plan still counts as applied and is logged.
    disc.address = 4095;
    disc.expected = {1};
    disc.replace = {2};
    ASSERT_TRUE(install(ok_plan({disc}, "discfp")));
    testing::internal::CaptureStdout();
    // Installing a plan arms the entry again, even though the previous plan was already handled
    // there.
    mod_runtime_on_dispatch(kEntry);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "karvo: applied mod plan discfp\n");
    // An own-view netplay plan neither re-applies nor calls back.
    mod_runtime_record().netplay_view_installed = true;
    poke(0x00010000, {1});
    testing::internal::CaptureStdout();
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The flag sits in the shared record, so it is put back before the next test.
    mod_runtime_record().netplay_view_installed = false;
}

TEST_F(ModRuntimeCore, CommitRecordsItsStagesAndHashesADiscOnce) {
    const fs::path iso = root_ / "stock.iso";
    write_file(iso, std::string(2048, 'S'));
    uint64_t before = 0;
    // Only the running total is wanted here. Records with a higher sequence number belong to this
    // test; earlier ones come from other tests in the process.
    host_launch_timing_snapshot(nullptr, 0, &before, nullptr);
    ASSERT_TRUE(mod_runtime_commit(iso, &error_, true)) << error_;
    ASSERT_TRUE(mod_runtime_commit(iso, &error_, true)) << error_;
    ASSERT_TRUE(mod_runtime_commit(fs::path(), &error_, true)) << error_;
    const char* names[4] = {};
    uint64_t values[4] = {};
    // One counter is in use although there is room for four; the return value is the number of
    // counters, not the capacity.
    ASSERT_EQ(psx_mod_counters_snapshot(names, values, nullptr, 4, nullptr), 1u);
    EXPECT_STREQ(names[0], "startup.disc_hash");
    EXPECT_EQ(values[0], 1u);  // the second commit reused the hash; an empty path counts nothing
    // The last commit had no disc, so the digest from the earlier ones must not linger.
    EXPECT_TRUE(mod_runtime_record().disc_sha256.empty());

    std::vector<HostLaunchTimingRecord> recs(256);
    uint64_t total = 0;
    // Shrinks the buffer to the records actually returned, so the loop below sees no
    // default-filled entries.
    recs.resize(host_launch_timing_snapshot(recs.data(), 256, &total, nullptr));
    // Each stage becomes its name plus "+" for success or "-" for failure, so one comparison
    // checks order and outcome together.
    std::vector<std::string> stages;
    for (const HostLaunchTimingRecord& r : recs)
        if (r.seq > before) stages.push_back(host_launch_timing_stage_name(uint32_t(r.stage)) + std::string(r.ok ? "+" : "-"));
    const std::vector<std::string> first = {"disc_hash+", "prepare_resources+", "resolve+", "overlay_verify+",
                                            "derived_disc+", "save_state+", "build_disc_index+", "commit+"};
    // The later commits add stages of their own, so the list may be longer; only the first
    // commit's eight are compared.
    ASSERT_GE(stages.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(stages.begin(), stages.begin() + long(first.size())), first);
    EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");
    // A capacity without a buffer yields no records instead of a write through null.
    EXPECT_EQ(host_launch_timing_snapshot(nullptr, 8, nullptr, nullptr), 0u);
}

TEST_F(ModRuntimeCore, DefaultTexturePackFolder) {
    karvo_test::TempDir root;
    const fs::path src = karvo_test::source_dir() / "mods" / "bundled" / "psx.enhancement.hd-textures";
    fs::create_directories(root / "bundled");
    fs::copy(src, root / "bundled" / "psx.enhancement.hd-textures", fs::copy_options::recursive);
    // Replacement works byte by byte: the dot becomes one underscore, while each accented letter
    // is two UTF-8 bytes and becomes two, giving "__t__". An empty game id falls back to "game",
    // so the folder name is never empty.
    struct Case {
        const char* game;
        const char* folder;
    } cases[] = {{"QXRW_318.07", "QXRW_318_07"}, {"", "game"}, {"\xC3\xA9t\xC3\xA9", "__t__"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(mod_runtime_initialize(root.path(), c.game, kEntry, fs::path(), &error_)) << error_;
        const fs::path want = fs::absolute(root.path()) / "texture-packs" / c.folder;
        EXPECT_TRUE(fs::is_directory(want / "replacements")) << c.game;
        EXPECT_TRUE(fs::is_directory(want / "dumps")) << c.game;
        // The created folder must also be what the manager hands out for the feature's pack
        // resource, without any selection made by the test.
        EXPECT_EQ(mod_runtime_record().manager.feature_resource_path("psx.enhancement.hd-textures", "hd-textures",
                                                                     "pack"),
                  want)
            << c.game;
    }
}

TEST_F(ModRuntimeCore, BrokenManifestIsReportedAndTheRestLoads) {
    karvo_test::TempDir root;
    // The unclosed bracket makes this invalid TOML, so parsing itself fails, not a check on the
    // values.
    write_file(root / "installed" / "broken.pkg" / "1.0.0" / "manifest.toml", "format_version = [");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(mod_runtime_initialize(root.path(), "G", kEntry, fs::path(), &error_)) << error_;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("karvo: mod manifest ignored: "), std::string::npos) << err;
    // The second search starts just after the first "ignored", so finding nothing proves the
    // manifest was reported exactly once.
    EXPECT_EQ(err.find("karvo: mod manifest ignored: ", err.find("ignored") + 1), std::string::npos) << err;
    EXPECT_TRUE(mod_runtime_commit(fs::path(), &error_, true)) << error_;
}

// ---- the C interface: options and resources of the calling plugin ----

TEST_F(ModRuntimeCore, OptionAndResourceAnswers) {
    karvo_test::TempDir root;
    const fs::path src = karvo_test::source_dir() / "mods" / "bundled" / "psx.enhancement.hd-textures";
    fs::create_directories(root / "bundled");
    fs::copy(src, root / "bundled" / "psx.enhancement.hd-textures", fs::copy_options::recursive);
    ASSERT_TRUE(mod_runtime_initialize(root.path(), "G", kEntry, fs::path(), &error_)) << error_;
    ModResolution p = ok_plan({});
    ModResolution::Plugin plugin;
    // The plugin id differs from the package id. Package and feature tie the plugin to its options
    // and resources, so the resource and selection below repeat them exactly.
    plugin.id = "psx.hd-textures";
    plugin.package = "psx.enhancement.hd-textures";
    plugin.feature = "hd-textures";
    p.plugins.push_back(plugin);
    ModResolution::Resource r;
    r.package = plugin.package;
    r.feature = plugin.feature;
    r.id = "pack";
    r.path = "/packs/x";
    p.resources.push_back(r);
    // Only the feature is enabled and no option is set, so the "false" read below does not come
    // from the selection.
    ModSelection sel;
    sel.features["hd-textures"].enabled = true;
    p.selections[plugin.package] = sel;
    ASSERT_TRUE(install(p));

    char buf[16];
    // "false" needs six bytes.
    EXPECT_EQ(psx_mod_option_value(plugin.package.c_str(), "hd-textures", "dump", buf, 5), 0);
    // A buffer that is too small is left as an empty string, not with a cut-off value.
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(psx_mod_option_value(plugin.package.c_str(), "hd-textures", "dump", buf, 6), 1);
    EXPECT_STREQ(buf, "false");
    EXPECT_EQ(psx_mod_option_value(nullptr, "hd-textures", "dump", buf, 6), 0);
    EXPECT_EQ(psx_mod_option_value(plugin.package.c_str(), "hd-textures", "no-such-option", buf, 6), 0);
    // Outside a callback nothing answers for "the calling plugin".
    EXPECT_EQ(psx_mod_current_option_value("replacements", buf, sizeof buf), 0);
    EXPECT_EQ(psx_mod_current_resource_path("pack", buf, sizeof buf), 0);

    RuntimeMods& m = mod_runtime_record();
    // Stands in for being inside a callback. The pointer refers to an element of the active plan,
    // so it is valid only while that plan stays installed, and it is cleared at the end.
    m.current_plugin = &m.active_plan.plugins[0];
    EXPECT_EQ(psx_mod_current_option_value("dump", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "false");
    EXPECT_EQ(psx_mod_current_resource_path("pack", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "/packs/x");
    // Deliberately non-null, like the 7 below: the failing call has to overwrite both outputs, so
    // a caller cannot go on with stale values.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(1);
    uint64_t size = 7;
    EXPECT_EQ(psx_mod_current_resource_bytes("pack", &bytes, &size), 0);  // a path but no verified bytes
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0u);
    // Added straight to the active plan, so the same call now succeeds without another
    // installation.
    m.active_plan.resources[0].bytes = std::make_shared<const std::vector<uint8_t>>(3, uint8_t(7));
    EXPECT_EQ(psx_mod_current_resource_bytes("pack", &bytes, &size), 1);
    EXPECT_EQ(size, 3u);
    m.current_plugin = nullptr;
}

// ---- counters ----

TEST(ModCounters, SharedNamesOverflowAndSnapshots) {
    mod_runtime_counters_reset_for_tests();
    // Two arrays, because equal string literals may share one address and would not show that
    // names are matched by text.
    char a[] = "alpha", b[] = "alpha";
    psx_mod_counter_add(a, 2);
    psx_mod_counter_add(b, 3);  // equal text, another pointer
    std::strcpy(a, "bravo");     // the stored name is a copy
    // Empty and null names are dropped entirely: they create no counter and do not add to the
    // overflow, as the 0 below shows.
    psx_mod_counter_add("", 5);
    psx_mod_counter_add(nullptr, 5);
    const char* names[2] = {};
    // Overflow starts at 9 so that the later 0 must have been written by the snapshot.
    uint64_t values[2] = {}, vbl[2] = {}, overflow = 9;
    ASSERT_EQ(psx_mod_counters_snapshot(names, values, vbl, 2, &overflow), 1u);
    EXPECT_STREQ(names[0], "alpha");
    EXPECT_EQ(values[0], 5u);
    EXPECT_EQ(overflow, 0u);

    // Adds c1 to c127, which with "alpha" fills all 128 slots. Each name is a temporary that dies
    // at the end of the statement, so the table has to hold its own copy.
    for (int i = 1; i < 128; ++i) psx_mod_counter_add(("c" + std::to_string(i)).c_str(), 1);
    // No slot is left for new names, so their amounts are summed as overflow: 4 + 6 = 10. "alpha"
    // already has a slot and still counts, 5 + 1 = 6.
    psx_mod_counter_add("one too many", 4);
    psx_mod_counter_add("another", 6);
    psx_mod_counter_add("alpha", 1);
    // Advances the vertical-blank count. Only c1 is touched afterwards, so its last update is
    // stamped 1 while alpha's stays 0.
    mod_runtime_on_vblank();
    psx_mod_counter_add("c1", 1);
    // Only two entries fit the arrays, yet the full count of 128 is returned, so a caller can tell
    // that its buffers were too small.
    EXPECT_EQ(psx_mod_counters_snapshot(names, values, vbl, 2, &overflow), 128u);
    EXPECT_EQ(values[0], 6u);
    EXPECT_EQ(values[1], 2u);
    EXPECT_EQ(vbl[0], 0u);
    EXPECT_EQ(vbl[1], 1u);
    EXPECT_EQ(overflow, 10u);
    EXPECT_EQ(psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, nullptr), 128u);
    mod_runtime_counters_reset_for_tests();
}

}  // namespace
