// Selected mods in a booted game: the modrun guest program (a RAM marker, a
// text file on its disc, a function to skip) runs through the built-in BIOS
// with a mods folder on disk, in the end-to-end harness and in the real
// program. A package's RAM write lands when the BIOS enters the program and
// again after a state load, its disc patch changes what the kernel reads, a
// plugin in this test program skips a guest function, counts VBlanks and
// reads the patched file; wrong expected bytes leave the game as shipped; a
// legacy package's VCDIFF builds the derived disc once and later runs reuse it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "include/psx_mod_api.h"
#include "mods/mod_packages.h"
#include "mods/mod_plugins.h"
#include "platform/process.h"
#include "runtime/core/psx_sha256.h"
#include "runtime/disc/iso_reader.h"
#include "support/chd_fixture.h"
#include "support/disc_fixture.h"
#include "support/e2e_harness.h"
#include "support/program_copy.h"
#include "support/test_paths.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

// The same id goes to the harness as mods_game_id and into the game.toml that two of the
// real-program tests write. The manifests here target "*", so they don't depend on it.
const char kGame[] = "MODRUN";
const char kPackage[] = "test.modrun";
// The manifest's [[plugin]] id and both registration calls use this one string, which is what ties
// the package to the callbacks below.
const char kPlugin[] = "test.modrun.plugin";

fs::path disc() {
    return karvo_test::guest_dir() / "modrun.cue";
}

using karvo_test::slurp;

// Binary mode matters here: the helper also writes disc images and patch sources whose sizes and
// hashes are recorded in manifests. The temporary stream closes at the end of the statement, so
// the file is complete when a run starts.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Compares whole lines. Checks that only know how a line starts use rfind(prefix, 0) == 0 instead.
bool has_line(const std::vector<std::string>& lines, const std::string& want) {
    for (const std::string& l : lines)
        if (l == want) return true;
    return false;
}

// The manifest gives patch bytes as hex text with two digits per byte, so "STOCK" becomes ten
// digits and its replacement must be just as long.
std::string hex(const std::string& bytes) {
    return psx_hex_string(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Returns a copy that callers adjust: layout() cuts the frames to 1 and passes an empty mods path,
// and the legacy test moves the anchor to the earlier text line.
RunConfig config(const fs::path& work, const fs::path& mods) {
    RunConfig c;
    c.disc = disc();
    c.bios_rom = karvo_test::binary_dir() / "bios" / "openbios.bin";
    c.work_dir = work;
    c.anchor_text = "modrun: after skippable";
    c.frames = 30;
    c.mods_root = mods;
    c.mods_game_id = kGame;
    return c;
}

// What the stock game reports about itself.
struct Layout {
    // Zero in any field means the value was not found. The tests assert against it before they
    // build addresses or offsets from it.
    uint32_t marker = 0;
    uint32_t skippable = 0;
    uint32_t text_lba = 0;
};

// The first call boots the stock disc without mods and the result is kept for the whole process,
// so later calls cost nothing. Taking the addresses from the guest's own output means a rebuilt
// guest program needs no change here.
const Layout& layout() {
    static const Layout l = [] {
        Layout out;
        karvo_test::TempDir work;
        RunConfig c = config(work.path(), fs::path());
        c.frames = 1;
        const RunResult r = run_disc(c);
        for (const std::string& line : r.tty_lines()) {
            unsigned v = 0, a = 0;
            // Both conversions must succeed, but only the address is kept: for "modrun: marker
            // 11223344 at 80010000" v is the marker value and is dropped, while a becomes
            // 80010000.
            if (std::sscanf(line.c_str(), "modrun: marker %x at %x", &v, &a) == 2) out.marker = a;
            // Reusing a is harmless because the literal text keeps the two formats apart, so no
            // line matches both. "modrun: skippable ran" also fails here, since "at" does not
            // match.
            if (std::sscanf(line.c_str(), "modrun: skippable at %x", &a) == 1) out.skippable = a;
        }
        PS1::ISOReader reader;
        PS1::ISOFileEntry e;
        // The order matters: the image must be open and its volume descriptor read before a file
        // can be looked up. A failure at any step leaves text_lba at zero.
        if (reader.Open(disc().string()) && reader.ParseVolumeDescriptor() && reader.FindFile("MOD.TXT", e))
            out.text_lba = e.lba;
        return out;
    }();
    return l;
}

// A feature-style package: the marker write (with the given expected
// bytes), "STOCK" -> "MODED" in MOD.TXT, and the test plugin.
fs::path make_mods(const fs::path& root, const std::string& expected_hex, bool with_plugin = true) {
    // This may boot the stock game if no test has asked for the layout yet.
    const Layout& l = layout();
    char address[32], offset[32];
    std::snprintf(address, sizeof address, "0x%08X", l.marker);
    // Offsets into disc_user count 2048 user bytes per sector, not raw sector bytes. A file at LBA
    // 24 thus starts at 24 * 2048 = 49152. The product is computed in 64 bits.
    std::snprintf(offset, sizeof offset, "%llu", (unsigned long long)l.text_lba * 2048ull);
    // The folder names repeat the manifest's id and version. The RAM patch's bytes are in memory
    // order, lowest address first: expected "44332211" is the little-endian word 11223344, and
    // "ddccbbaa" makes the guest print AABBCCDD.
    write_file(root / "installed" / kPackage / "1.0.0" / "manifest.toml",
               std::string("format_version = 9\nid = \"") + kPackage +
                   "\"\nversion = \"1.0.0\"\nname = \"Modrun test\"\n"
                   "[[target]]\ngame_id = \"*\"\n"
                   "[[feature]]\nid = \"main\"\nname = \"Main\"\n"
                   "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " + address +
                   "\nexpected = \"" + expected_hex + "\"\nreplace = \"ddccbbaa\"\n"
                   "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = " + offset +
                   "\nexpected = \"" + hex("STOCK") + "\"\nreplace = \"" + hex("MODED") + "\"\n" +
                   (with_plugin ? std::string("[[plugin]]\nfeature = \"main\"\nid = \"") + kPlugin + "\"\n" : ""));
    // This manager only prepares the folder. The selection reaches the run through what save_state
    // writes under root, so the scan, the enabling and the save must happen in this order.
    KarvoV4::ModPackageManager m(root);
    std::string e;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns a path.
    EXPECT_TRUE(m.scan(&e)) << e;
    // The call to front() is evaluated only when the check fails, that is, when the list has at
    // least one entry.
    EXPECT_TRUE(m.manifest_errors.empty()) << m.manifest_errors.front();
    EXPECT_TRUE(m.set_feature_enabled(kPackage, "main", true, &e)) << e;
    EXPECT_TRUE(m.save_state(&e)) << e;
    return root;
}

// The test plugin: counts VBlanks, skips modrun_skippable and reports what
// it read of MOD.TXT through the effective disc.
uint64_t g_vblanks = 0;

void plugin_vblank() {
    // The count belongs to the process and is not reset between tests, so a test can only ask that
    // it is above zero, not for an exact number.
    ++g_vblanks;
}

// Runs at the entry of the guest function. It reports first and then ends the call, so the
// function's body, which would print "modrun: skippable ran", does not run.
void plugin_skip(CPUState* ctx, uint32_t) {
    char text[64] = {};
    uint32_t size = 0;
    // The size passed leaves out the last byte of the zeroed buffer, so the text stays terminated
    // even when the read fills all 63 bytes.
    const int ok = psx_mod_read_disc_file("MOD.TXT", text, sizeof text - 1, &size);
    // Cutting at the first newline keeps the report on one log line, which the test parses with a
    // single sscanf.
    char* nl = std::strchr(text, '\n');
    if (nl) *nl = 0;
    std::printf("modplugin: skipping after %llu vblanks; read %d: %s\n", (unsigned long long)g_vblanks, ok, text);
    // Output to a file or pipe is buffered in blocks, and the test looks for this line in run.log,
    // so it is pushed out at once.
    std::fflush(stdout);
    psx_mod_finish_function(ctx);
}

// SetUp calls this before each test of the fixture, and the flag keeps the callbacks from being
// registered twice. The address of the function to skip must be known by then, which SetUp's
// asserts ensure.
void register_plugin() {
    static bool once = false;
    if (once) return;
    once = true;
    KarvoV4::mod_register_vblank_plugin(kPlugin, plugin_vblank);
    KarvoV4::mod_register_function_entry_plugin(kPlugin, layout().skippable, plugin_skip);
}

// run.log holds the lines of the host side, such as plan verdicts and the plugin's report. What
// the guest prints is read through tty_lines() instead.
std::vector<std::string> log_lines(const fs::path& work) {
    std::vector<std::string> out;
    std::ifstream in(work / "run.log");
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class ModRuntimeE2E : public ::testing::Test {
protected:
    // The disc must exist before layout() boots it, and the plugin needs the address that layout()
    // finds, so registration comes last. A fatal failure here makes GoogleTest skip the test body.
    void SetUp() override {
        ASSERT_TRUE(fs::exists(disc())) << disc();
        ASSERT_NE(layout().marker, 0u);
        ASSERT_NE(layout().skippable, 0u);
        ASSERT_NE(layout().text_lba, 0u);
        register_plugin();
    }
};

TEST_F(ModRuntimeE2E, PlanWritesRamPatchesTheDiscAndRunsThePlugin) {
    karvo_test::TempDir work, mods;
    make_mods(mods.path(), "44332211");
    RunConfig c = config(work.path(), mods.path());
    // The first entry saves and the second loads, both well inside the 30 frames that config()
    // sets, so that ticks still follow the load for the last check.
    c.states = {{5, false, 0, -1}, {10, true, 0, -1}};
    const RunResult r = run_disc(c);
    ASSERT_TRUE(r.ok) << r.error << "\n" << slurp(work / "run.log");
    const std::vector<std::string> tty = r.tty_lines();
    char marker_line[64];
    std::snprintf(marker_line, sizeof marker_line, "modrun: marker AABBCCDD at %08X", layout().marker);
    EXPECT_TRUE(has_line(tty, marker_line)) << r.tty;
    EXPECT_TRUE(has_line(tty, "modrun: text MODED TEXT LINE")) << r.tty;
    EXPECT_FALSE(has_line(tty, "modrun: skippable ran")) << r.tty;

    const std::vector<std::string> log = log_lines(work.path());
    bool applied = false, reapplied = false, skipped = false;
    for (const std::string& l : log) {
        // rfind with position 0 can only match at the start of the line, so this is a prefix test
        // that does not search the rest. The |= keeps an earlier hit.
        applied |= l.rfind("karvo: applied mod plan ", 0) == 0;
        reapplied |= l.rfind("karvo: reapplied mod plan ", 0) == 0 && l.find("after savestate restore") != std::string::npos;
        unsigned long long n = 0;
        int ok = 0;
        char text[64] = {};
        // All three fields must parse. The width of 63 leaves room for the terminator in the
        // 64-byte buffer.
        if (std::sscanf(l.c_str(), "modplugin: skipping after %llu vblanks; read %d: %63[^\n]", &n, &ok, text) == 3) {
            skipped = true;
            // A count above zero shows that the VBlank callback was already running when the guest
            // reached the skipped function.
            EXPECT_GT(n, 0u) << l;
            EXPECT_EQ(ok, 1) << l;
            // The plugin must see the patched text too, which shows that its file reads go through
            // the same patched disc as the guest's.
            EXPECT_STREQ(text, "MODED TEXT LINE") << l;
        }
    }
    EXPECT_TRUE(applied) << slurp(work / "run.log");
    EXPECT_TRUE(skipped) << slurp(work / "run.log");
    // The program put the marker back before the save; the load brings the
    // plan's bytes back.
    ASSERT_EQ(r.state_events.size(), 2u);
    // Index 1 is the load, the second entry of c.states.
    EXPECT_TRUE(r.state_events[1].ok);
    EXPECT_TRUE(reapplied) << slurp(work / "run.log");
    bool stock_tick = false, patched_tick_after_load = false;
    for (const std::string& l : tty) {
        if (l.find("modrun: tick") == 0 && l.find("marker 11223344") != std::string::npos) stock_tick = true;
        // A patched tick counts only after a stock one. Ticks printed before the program restored
        // its marker could also show AABBCCDD and would prove nothing about the load.
        if (stock_tick && l.find("modrun: tick") == 0 && l.find("marker AABBCCDD") != std::string::npos)
            patched_tick_after_load = true;
    }
    EXPECT_TRUE(stock_tick) << r.tty;
    EXPECT_TRUE(patched_tick_after_load) << r.tty;
}

TEST_F(ModRuntimeE2E, WrongExpectedBytesLeaveTheGameAsShipped) {
    karvo_test::TempDir work, mods;
    // The guest holds 11223344 at the marker, so zero bytes cannot match and the guard has to
    // refuse the write.
    make_mods(mods.path(), "00000000");
    const RunResult r = run_disc(config(work.path(), mods.path()));
    ASSERT_TRUE(r.ok) << r.error << "\n" << slurp(work / "run.log");
    char marker_line[64];
    std::snprintf(marker_line, sizeof marker_line, "modrun: marker 11223344 at %08X", layout().marker);
    EXPECT_TRUE(has_line(r.tty_lines(), marker_line)) << r.tty;
    int rejections = 0;
    char want[96];
    std::snprintf(want, sizeof want, "(expected-byte guard failed; booting unmodified)");
    // The line must have the prefix, the address part and the reason together, and the count must
    // be exactly one, so a repeated rejection fails the test as well as a missing one.
    for (const std::string& l : log_lines(work.path()))
        if (l.rfind("karvo: mod plan ", 0) == 0 && l.find(" rejected at 0x") != std::string::npos &&
            l.find(want) != std::string::npos)
            ++rejections;
    EXPECT_EQ(rejections, 1) << slurp(work / "run.log");
}

TEST_F(ModRuntimeE2E, LegacyVcdiffBuildsTheDerivedDiscOnce) {
    // The derived image: the stock one with MOD.TXT's first word changed.
    karvo_test::TempDir work, mods, src;
    const fs::path stock_bin = karvo_test::guest_dir() / "modrun.bin";
    std::string image = slurp(stock_bin);
    const size_t at = image.find("STOCK TEXT LINE");
    ASSERT_NE(at, std::string::npos);
    // Five bytes replace five bytes, so the image keeps its size and every file on it keeps its
    // place.
    std::memcpy(&image[at], "DERIV", 5);
    write_file(src / "derived.bin", image);
    const fs::path pkg = mods / "installed" / "test.modrun.legacy" / "1.0.0";
    fs::create_directories(pkg);
    // xdelta3 encodes the difference from the stock image (-s) to the derived one. The patch must
    // exist before the manifest is written, because the manifest records its hash.
    ASSERT_TRUE(karvo_test::run_program({"xdelta3", "-e", "-f", "-s", stock_bin.string(), (src / "derived.bin").string(),
                                         (pkg / "disc.vcdiff").string()}));
    write_file(pkg / "manifest.toml",
               "format_version = 9\nid = \"test.modrun.legacy\"\nversion = \"1.0.0\"\nname = \"Legacy\"\n"
               "[[target]]\ngame_id = \"*\"\n"
               "[[derived_disc]]\npatch = \"disc.vcdiff\"\npatch_sha256 = \"" +
                   KarvoV4::fingerprint_text(slurp(pkg / "disc.vcdiff")) + "\"\noutput_size = " +
                   std::to_string(image.size()) + "\noutput_sha256 = \"" + KarvoV4::fingerprint_text(image) + "\"\n");
    {
        KarvoV4::ModPackageManager m(mods.path());
        std::string e;
        ASSERT_TRUE(m.scan(&e)) << e;
        ASSERT_TRUE(m.manifest_errors.empty()) << m.manifest_errors.front();
        // This manifest has no [[feature]], so the package is enabled as a whole rather than
        // through set_feature_enabled.
        ASSERT_TRUE(m.set_enabled("test.modrun.legacy", true, &e)) << e;
        ASSERT_TRUE(m.save_state(&e)) << e;
    }
    RunConfig c = config(work.path(), mods.path());
    c.anchor_text = "modrun: text";
    c.frames = 2;
    const RunResult first = run_disc(c);
    ASSERT_TRUE(first.ok) << first.error << "\n" << slurp(work / "run.log");
    EXPECT_TRUE(has_line(first.tty_lines(), "modrun: text DERIV TEXT LINE")) << first.tty;
    std::vector<fs::path> cached;
    // Only .bin files count as built images, so other files in the cache do not disturb the check
    // for exactly one.
    for (const auto& e : fs::directory_iterator(mods / "cache"))
        if (e.path().extension() == ".bin") cached.push_back(e.path());
    ASSERT_EQ(cached.size(), 1u);
    const auto built = fs::last_write_time(cached[0]);

    karvo_test::TempDir work2;
    // The second run gets a new work folder but the same mods root, so the cache under that root
    // is what carries over from the first run.
    c.work_dir = work2.path();
    const RunResult second = run_disc(c);
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_TRUE(has_line(second.tty_lines(), "modrun: text DERIV TEXT LINE")) << second.tty;
    EXPECT_EQ(fs::last_write_time(cached[0]), built);  // reused, not rebuilt
}

// ---- the real program, headless, with the mods folder beside it ----

struct ProgramRun {
    // Stays -1 when the program could not be started or did not exit by itself, so a check for 0
    // or 1 fails in those cases too.
    int exit_code = -1;
    std::vector<std::string> out, err;
    // Both streams in the order their lines arrived, or the start error. It is used for failure
    // messages.
    std::string all;
};

ProgramRun run_program_with_mods(const fs::path& folder, const std::vector<std::string>& extra_args = {}) {
    // The mods folder and the built-in BIOS image are found beside the
    // executable, so the program goes into a folder of the test's own.
    const fs::path program = karvo_test::copy_program(folder);
    ProgramRun run;
    platform::SpawnOptions o;
    o.argv = {program.string(), "--headless", "--no-launcher", "--disc", disc().string()};
    o.argv.insert(o.argv.end(), extra_args.begin(), extra_args.end());
    o.working_dir = folder;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    // SDL's dummy drivers let the program run on a machine without a display or a sound device.
    o.extra_env = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT", "APPIMAGE", "SDL_VIDEODRIVER=dummy",
                   "SDL_AUDIODRIVER=dummy"};
    platform::Process p;
    std::string error;
    if (!p.start(o, &error)) {
        run.all = error;
        return run;
    }
    // The wait is limited to 90 seconds. The streams are kept apart because the tests check which
    // of them a message goes to, and each line is copied since the view belongs to the caller.
    const platform::ExitStatus st = p.wait(90000, [&](platform::OutputStream s, std::string_view line) {
        (s == platform::OutputStream::Stdout ? run.out : run.err).emplace_back(line);
        run.all += std::string(line) + "\n";
    });
    if (st.exited) run.exit_code = st.exit_code;
    return run;
}

TEST(ModRuntimeProgram, DiscPatchAndABrokenManifestInTheRealProgram) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    ASSERT_TRUE(fs::exists(disc())) << disc();
    ASSERT_NE(layout().text_lba, 0u);
    karvo_test::TempDir folder;
    // No plugin here: it is registered inside this test executable, and a separate process cannot
    // see it. An unknown plugin id would end the launch, as RefusedPlanEndsTheLaunch shows.
    make_mods(folder / "mods", "44332211", false);
    // An array that is never closed is not valid TOML, so this package must be reported once and
    // passed over while the good one still applies.
    write_file(folder / "mods" / "installed" / "broken.pkg" / "1.0.0" / "manifest.toml", "format_version = [");
    const ProgramRun run = run_program_with_mods(folder.path());
    EXPECT_EQ(run.exit_code, 0) << run.all;
    int ignored = 0;
    for (const std::string& l : run.err) ignored += l.rfind("karvo: mod manifest ignored: ", 0) == 0;
    EXPECT_EQ(ignored, 1) << run.all;
    // The real program repeats the guest's output on stderr with a "tty: " prefix.
    EXPECT_TRUE(has_line(run.err, "tty: modrun: text MODED TEXT LINE")) << run.all;
    EXPECT_TRUE(has_line(run.err, "tty: modrun: done")) << run.all;
}

TEST(ModRuntimeProgram, TitleEntryAppliesOrRejectsTheRamWrite) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    ASSERT_NE(layout().marker, 0u);
    struct Case {
        const char* expected;
        const char* marker;
        const char* line;  // start of the one verdict line
        // The applied message goes to stdout and the rejection to stderr, so the verdicts are
        // counted in the matching stream.
        bool on_stderr;
    } cases[] = {
        {"44332211", "AABBCCDD", "karvo: applied mod plan ", false},
        {"00000000", "11223344", "karvo: mod plan ", true},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder, so no selection or other file from one case reaches the
        // next.
        karvo_test::TempDir folder;
        make_mods(folder / "mods", c.expected, false);
        write_file(folder / "game.toml", "[game]\nname = \"Modrun\"\nid = \"" + std::string(kGame) + "\"\nexe = \"" +
                                             (karvo_test::guest_dir() / "modrun.exe").string() + "\"\ndiscs = [\"" +
                                             disc().string() + "\"]\n[rovedeiler]\nseeds = \"seeds.txt\"\n");
        const ProgramRun run = run_program_with_mods(folder.path());
        // Zero is expected in both cases: a failed byte guard drops the write but does not make
        // the launch fail.
        EXPECT_EQ(run.exit_code, 0) << c.expected << "\n" << run.all;
        char want[64];
        std::snprintf(want, sizeof want, "tty: modrun: marker %s at %08X", c.marker, layout().marker);
        EXPECT_TRUE(has_line(run.err, want)) << c.expected << "\n" << run.all;
        int verdicts = 0;
        for (const std::string& l : c.on_stderr ? run.err : run.out) verdicts += l.rfind(c.line, 0) == 0;
        EXPECT_EQ(verdicts, 1) << c.expected << "\n" << run.all;
    }
}

TEST(ModRuntimeProgram, RefusedPlanEndsTheLaunch) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    karvo_test::TempDir folder;
    make_mods(folder / "mods", "44332211", false);
    // A plugin no build registers makes the plan fail.
    write_file(folder / "mods" / "installed" / "needs.plugin" / "1.0.0" / "manifest.toml",
               "format_version = 9\nid = \"needs.plugin\"\nversion = \"1.0.0\"\nname = \"N\"\n"
               "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n"
               "[[plugin]]\nfeature = \"main\"\nid = \"no.such.plugin\"\n");
    {
        KarvoV4::ModPackageManager m(folder / "mods");
        std::string e;
        ASSERT_TRUE(m.scan(&e)) << e;
        // make_mods has already saved its own selection in this folder. Loading it first puts it
        // into this manager before save_state writes the state again.
        ASSERT_TRUE(m.load_state(&e)) << e;
        ASSERT_TRUE(m.set_feature_enabled("needs.plugin", "main", true, &e)) << e;
        ASSERT_TRUE(m.save_state(&e)) << e;
    }
    const ProgramRun run = run_program_with_mods(folder.path());
    EXPECT_EQ(run.exit_code, 1) << run.all;
    bool refused = false;
    for (const std::string& l : run.err) refused |= l.rfind("karvo: cannot launch with selected mods: ", 0) == 0;
    EXPECT_TRUE(refused) << run.all;
}

}  // namespace

// A netplay launch replaces the ordinary commit by one netplay commit.
TEST(ModRuntimeProgram, NetplayLaunchCommitsForTheSession) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    {
        // Negotiation off and nothing view-only among the user's mods: vanilla.
        karvo_test::TempDir folder;
        make_mods(folder / "mods", "44332211", false);
        const ProgramRun run = run_program_with_mods(folder.path(), {"--netplay"});
        EXPECT_TRUE(has_line(run.out, "karvo: mods cleared for netplay (vanilla session)")) << run.all;
        // The check fails only for a line that starts with the prefix. Lines without it give npos,
        // which also differs from 0.
        for (const std::string& l : run.out) EXPECT_NE(l.rfind("karvo: applied mod plan ", 0), 0u) << run.all;
    }
    {
        // Negotiation on: the direct commit, whose failure ends the launch.
        karvo_test::TempDir folder;
        make_mods(folder / "mods", "44332211", false);
        // Here default_enabled selects the feature without a saved state, so no manager has to
        // enable it as in RefusedPlanEndsTheLaunch.
        write_file(folder / "mods" / "installed" / "needs.plugin" / "1.0.0" / "manifest.toml",
                   "format_version = 9\nid = \"needs.plugin\"\nversion = \"1.0.0\"\nname = \"N\"\n"
                   "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n"
                   "default_enabled = true\n[[plugin]]\nfeature = \"main\"\nid = \"no.such.plugin\"\n");
        write_file(folder / "game.toml", "[game]\nname = \"Modrun\"\nid = \"" + std::string(kGame) + "\"\nexe = \"" +
                                             (karvo_test::guest_dir() / "modrun.exe").string() + "\"\ndiscs = [\"" +
                                             disc().string() + "\"]\n[rovedeiler]\nseeds = \"seeds.txt\"\n[netplay]\ncontent_negotiation = true\n");
        const ProgramRun run = run_program_with_mods(folder.path(), {"--netplay"});
        EXPECT_EQ(run.exit_code, 1) << run.all;
        bool refused = false;
        // The wording differs from the ordinary refusal ("cannot launch with selected mods"), so
        // this shows that the netplay commit was the one that failed.
        for (const std::string& l : run.err) refused |= l.rfind("karvo: cannot apply netplay mods: ", 0) == 0;
        EXPECT_TRUE(refused) << run.all;
    }
}

// ---- a derived disc of the demo in the real program ----

namespace {

// Boots the demo disc with `program` (copied into `folder`, its mods folder
// beside it) until the first frame, then stops it as Ctrl+C does. All lines
// of both streams, in order.
std::vector<std::string> boot_demo_with_mods(const fs::path& program, const fs::path& folder,
                                             const fs::path& disc = karvo_test::binary_dir() / "demo" / "demo.cue") {
    platform::SpawnOptions o;
    // Pointing the memory card folder at the test's own folder keeps card files out of any shared
    // place.
    o.argv = {program.string(), "--headless", "--no-launcher", "--memcard-dir", folder.string(), "--disc",
              disc.string()};
    o.working_dir = folder;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT", "APPIMAGE", "SDL_VIDEODRIVER=dummy",
                   "SDL_AUDIODRIVER=dummy"};
    platform::Process p;
    std::string error;
    std::vector<std::string> lines;
    if (!p.start(o, &error)) {
        ADD_FAILURE() << error;
        return lines;
    }
    std::string line;
    platform::OutputStream stream;
    // The 60 seconds apply to each read, not to the whole boot. The loop also ends when a read
    // gives no line, and the callers' checks then fail on what is missing.
    while (p.read_line(line, &stream, 60000) == platform::Process::ReadResult::Line) {
        lines.push_back(line);
        // Nothing after this line is collected, so whatever a test looks for must be printed
        // before the first frame.
        if (line == "tty: demo: first frame shown") break;
    }
    p.kill_group(SIGINT);
    // Only a timeout counts as a failure. The exit status after the interrupt is not checked.
    EXPECT_FALSE(p.wait(20000).timed_out);
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

}  // namespace

// A legacy package that changes a data file of the demo through a VCDIFF:
// the derived disc keeps the stock disc's audio track, so the game's CD
// audio plays as from the original disc, whether the stock disc is a CUE
// sheet or a CHD (whose patch is made against its first track as a BIN dump
// holds it). A cached image whose bytes changed (same size) is noticed at
// the next start and built again; so is a CHD disc's copy of its tracks.
struct DerivedStock {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // or underscores.
    const char* label;
    bool chd;
};
// GoogleTest uses this to print the parameter; without it the struct would appear as raw bytes.
std::ostream& operator<<(std::ostream& o, const DerivedStock& s) {
    return o << s.label;
}
class ModRuntimeDerivedDisc : public ::testing::TestWithParam<DerivedStock> {};

TEST_P(ModRuntimeDerivedDisc, KeepsTheCdAudioAndACorruptCacheIsRebuilt) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    if (GetParam().chd && karvo_test::chdman_path().empty()) GTEST_SKIP() << "chdman, the CHD tool, is not installed";
    const fs::path stock_cue = karvo_test::binary_dir() / "demo" / "demo.cue";
    const fs::path stock_bin = karvo_test::binary_dir() / "demo" / "demo.bin";
    ASSERT_TRUE(fs::exists(stock_bin));
    karvo_test::TempDir folder, src;
    // disc is what the program boots and source is what the patch is made against. They differ in
    // kind: a sheet or CHD on one side, raw BIN bytes on the other.
    fs::path disc = stock_cue, source = stock_bin;
    std::string image = slurp(stock_bin);
    if (GetParam().chd) {
        disc = src / "demo.chd";
        std::string log;
        ASSERT_TRUE(karvo_test::run_chdman({"createcd", "-i", stock_cue.string(), "-o", disc.string(), "-f"}, &log))
            << log;
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(disc.string()));
        ASSERT_EQ(r.TrackCount(), 2);
        ASSERT_TRUE(r.TrackIsAudio(2));
        // Keeps every sector before the pregap of track 2, at 2352 raw bytes each. If that pregap
        // began at LBA 300, the image would be cut to 300 * 2352 = 705600 bytes.
        image.resize(size_t(r.TrackPregapLBA(2)) * 2352);  // the first track alone
        source = src / "track1.bin";
        // Must be written before the text is changed below, since the patch needs the unmodified
        // track as its source.
        write_file(source, image);
    }
    const size_t at = image.find("Hello from the karvo demo disc!");
    ASSERT_NE(at, std::string::npos);
    std::memcpy(&image[at], "HELLO", 5);
    write_file(src / "derived.bin", image);
    const fs::path mods = folder / "mods";
    const fs::path pkg = mods / "installed" / "test.demo.legacy" / "1.0.0";
    fs::create_directories(pkg);
    ASSERT_TRUE(karvo_test::run_program({"xdelta3", "-e", "-f", "-s", source.string(), (src / "derived.bin").string(),
                                         (pkg / "disc.vcdiff").string()}));
    write_file(pkg / "manifest.toml",
               "format_version = 9\nid = \"test.demo.legacy\"\nversion = \"1.0.0\"\nname = \"Legacy\"\n"
               "[[target]]\ngame_id = \"*\"\n"
               "[[derived_disc]]\npatch = \"disc.vcdiff\"\npatch_sha256 = \"" +
                   KarvoV4::fingerprint_text(slurp(pkg / "disc.vcdiff")) + "\"\noutput_size = " +
                   std::to_string(image.size()) + "\noutput_sha256 = \"" + KarvoV4::fingerprint_text(image) + "\"\n");
    {
        KarvoV4::ModPackageManager m(mods);
        std::string e;
        ASSERT_TRUE(m.scan(&e)) << e;
        ASSERT_TRUE(m.manifest_errors.empty()) << m.manifest_errors.front();
        ASSERT_TRUE(m.set_enabled("test.demo.legacy", true, &e)) << e;
        ASSERT_TRUE(m.save_state(&e)) << e;
    }
    // Takes everything after the last space as the sheet's path, so the path itself must not
    // contain spaces. Without such a line the result is empty, and the extension check after the
    // first boot stops the test.
    const auto mounted_sheet = [](const std::vector<std::string>& lines) {
        for (const std::string& l : lines)
            if (l.rfind("karvo: stock disc remains ", 0) == 0 && l.find("; mounting private mod cache ") != std::string::npos)
                return l.substr(l.rfind(' ') + 1);
        return std::string();
    };

    // One copy of the program serves both boots, so the second finds the mods folder and the cache
    // that the first left behind.
    const fs::path program = karvo_test::copy_program(folder.path());
    const std::vector<std::string> first = boot_demo_with_mods(program, folder.path(), disc);
    const std::string sheet = mounted_sheet(first);
    ASSERT_EQ(fs::path(sheet).extension(), ".cue") << joined(first);
    EXPECT_TRUE(has_line(first, "tty: demo: cd audio track 2 playing")) << joined(first);
    EXPECT_FALSE(has_line(first, "tty: demo: no cd audio")) << joined(first);
    // The image lies beside the sheet under the same stem: x.cue leads to x.bin here and to
    // x.tracks.bin for the copied tracks below.
    const fs::path cached = fs::path(sheet).replace_extension(".bin");
    ASSERT_EQ(slurp(cached), image);
    const fs::path tracks = fs::path(sheet).replace_extension(".tracks.bin");
    std::string stock_tracks;
    if (GetParam().chd) {
        // Everything after the first track, as the stock BIN holds it.
        stock_tracks = slurp(stock_bin).substr(image.size());
        ASSERT_EQ(slurp(tracks), stock_tracks);
        // The build's decoded source does not stay behind.
        for (const auto& e : fs::directory_iterator(cached.parent_path()))
            EXPECT_EQ(e.path().filename().string().find(".source."), std::string::npos) << e.path();
    } else {
        // With a CUE stock disc the patch was made against the whole BIN, so the derived image
        // already contains the audio track and no separate file is needed.
        EXPECT_FALSE(fs::exists(tracks));
    }

    // Same size, other bytes: built again at the next start, with its line.
    std::string spoiled = image;
    // HELLO becomes JELLO: one byte differs and the size stays the same, so a check of the size
    // alone would miss it.
    spoiled[at] = 'J';
    write_file(cached, spoiled);
    if (GetParam().chd) {
        std::string noise = stock_tracks;
        // XOR with a nonzero value changes every byte it touches, here one in each 512, so the
        // damage is spread over the file while its length stays the same.
        for (size_t i = 0; i < noise.size(); i += 512) noise[i] = char(noise[i] ^ 0x5a);
        write_file(tracks, noise);
    }
    const std::vector<std::string> second = boot_demo_with_mods(program, folder.path(), disc);
    EXPECT_TRUE(has_line(second, "karvo: derived disc " + cached.string() +
                                     " does not match its content recorded when it was made; building it again"))
        << joined(second);
    // The message alone is not enough: the rebuilt file must again match the expected image byte
    // for byte.
    EXPECT_EQ(slurp(cached), image);
    if (GetParam().chd) {
        EXPECT_TRUE(has_line(second, "karvo: derived disc tracks " + tracks.string() +
                                         " do not match their content recorded when they were made; writing them again"))
            << joined(second);
        EXPECT_EQ(slurp(tracks), stock_tracks);
    }
    EXPECT_TRUE(has_line(second, "tty: demo: cd audio track 2 playing")) << joined(second);
}

// The label names each instance, for example
// Stock/ModRuntimeDerivedDisc.KeepsTheCdAudioAndACorruptCacheIsRebuilt/cue, so a filter can pick
// one kind of stock disc.
INSTANTIATE_TEST_SUITE_P(Stock, ModRuntimeDerivedDisc,
                         ::testing::Values(DerivedStock{"cue", false}, DerivedStock{"chd", true}),
                         [](const ::testing::TestParamInfo<DerivedStock>& i) { return std::string(i.param.label); });
