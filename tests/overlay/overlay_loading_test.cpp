// Loading real shard libraries from temporary overlay caches: the scan, the
// ABI preflight, every refusal of the library interface, duplicate pairs,
// the delay-slot rule, the candidate shortfall, the ownership rule and the
// native dispatch of what was loaded.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "runtime/core/crc32.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_loader.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"

// Each test boots an emulated CPU, writes tiny MIPS functions into guest RAM, builds a cache tree
// under a fresh temporary root and drives the overlay loader through scan, load and dispatch. The
// outcome is then read back from return values, counters, messages and candidate states. Prebuilt
// library variants are copied into that tree, each usually beside a text manifest that carries a
// CRC of guest RAM. Order matters: guest code is poked first, the manifest text is built from it
// next, and the scan in init comes after the files are in place, unless a test wants a mismatch.
// Loader and guest RAM are shared process state, so loops that start the loader again shut it down
// first.
extern "C" uint8_t* g_psx_ram;
extern "C" int g_exec_phase;
extern "C" int g_psx_call_bail;
extern "C" uint32_t g_debug_last_store_pc;

namespace {

namespace fs = std::filesystem;

// kAddiu is addiu v0,zero,1, so interpreting a test function leaves 1 in register 2, while the
// library built for the same entry leaves 0x1000. That difference is how the tests tell which side
// ran. kBeq compares zero with zero, so it is a branch that is always taken and needs a delay
// slot.
constexpr uint32_t kNop = 0, kJrRa = 0x03E00008u, kAddiu = 0x24020001u, kBeq = 0x10000003u;
// The hash goes into the folder name that tier builds and into the init call. Both must carry the
// same value, because the scan indexes libraries under the folder with its own hash and merely
// warns about others.
constexpr uint32_t kHash = 0x12345678u;
// SetUp puts this address in register 31. A finished native call must leave it in cpu.pc, just as
// the guest's own jr ra would.
constexpr uint32_t kRa = 0x80100800u;

// The variant picks one of the prebuilt libraries, which differ in a single trait such as a
// lacking export or another pair id. Tests work on copies of them, so loader actions such as
// moving a file aside do not touch the build output.
std::string fixture(const char* variant) {
    return std::string(KARVO_OVL_FIXTURE_DIR) + "/ovl_fix_" + variant + ".so";
}

bool contains(const char* hay, const std::string& needle) {
    return std::string(hay).find(needle) != std::string::npos;
}

// Owns one temporary cache root and one booted CPU per test. The helpers below build folders,
// libraries and manifests in the shape the loader accepts, so a test only has to spoil the one
// detail it is about.
class OverlayCache : public ::testing::Test {
protected:
    CPUState cpu{};
    std::string root;

    void SetUp() override {
        interp_boot(&cpu);
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal. The folder it makes is private to the current user, which the
        // ownership rule of the loader needs.
        char tmpl[] = "/tmp/ovl-cache-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        // Each function is four words, 16 bytes: addiu, jr ra, the nop in its delay slot and one
        // more nop. The length 16 handed to manifest throughout the tests is this size, and the
        // CRC covers all four words.
        code(0x80101000u, {kAddiu, kJrRa, kNop, kNop});
        code(0x80102000u, {kAddiu, kJrRa, kNop, kNop});
        code(0x80103000u, {kAddiu, kJrRa, kNop, kNop});
        cpu.gpr[31] = kRa;
    }
    void TearDown() override {
        // The loader goes down first, while guest RAM and the cache files still exist, then the
        // machine, then the files. The error_code overload keeps a failed removal from throwing
        // out of the teardown.
        overlay_loader_shutdown();
        test_machine_release();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Words are poked straight into RAM and do not pass the CPU bus, so the loader is not told of
    // the change. Tests that want a store to be noticed use cpu.write_word instead.
    void code(uint32_t at, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); ++i) interp_poke(at + 4u * (uint32_t)i, words[i]);
    }
    // The mask turns a segment address into an offset within 2 MB of RAM: 0x80101000 becomes
    // 0x101000. The CRC reflects RAM at the moment of the call, so the code must already be in
    // place.
    static uint32_t crc_at(uint32_t at, uint32_t len) {
        return crc32_compute(g_psx_ram + (at & 0x1FFFFFu), len);
    }

    // Builds the folder the loader searches. tier("gcc") gives
    // root/GAME/gcc/linux-x64/cg18_0bea7895_gc12345678_f0; a flavour of 1 changes the ending to
    // _f1, and a segment name such as seg-kseg1 adds one more level below.
    std::string tier(const char* name, const char* seg = "", int flavour = 0) {
        char buf[64];
        snprintf(buf, sizeof buf, "cg18_0bea7895_gc%08x_f%d", kHash, flavour);
        std::string d = root + "/GAME/" + name + "/linux-x64/" + buf;
        if (*seg) d += std::string("/") + seg;
        return d;
    }
    // Folders as the compile command leaves them: ours, not group-writable.
    void make_dirs(const std::string& d) {
        fs::create_directories(d);
        // create_directories obeys the umask, so a umask of 0002 would leave group-writable
        // folders, which the loader refuses. The loop therefore sets the mode on every level from
        // the leaf up to, but not including, root. It stops by path length, so d must lie below
        // root.
        for (fs::path p = d; p.string().size() > root.size(); p = p.parent_path()) chmod(p.c_str(), 0755);
    }
    // Puts only the library in place and returns its path; without a following put_text it has no
    // manifest. The explicit chmod matters because copy_file carries over the source file's mode,
    // which may be group-writable.
    std::string put_lib(const std::string& dir, const char* variant, const char* name) {
        make_dirs(dir);
        const std::string path = dir + "/" + name;
        fs::copy_file(fixture(variant), path, fs::copy_options::overwrite_existing);
        chmod(path.c_str(), 0755);
        return path;
    }
    static void put_text(const std::string& path, const std::string& text) {
        // The stream is a temporary that is destroyed at the end of this statement, so the text is
        // flushed and the file closed before the chmod and before any scan reads it. An existing
        // manifest is replaced, which some tests use to change it.
        std::ofstream(path, std::ios::binary) << text;
        chmod(path.c_str(), 0644);
    }
    // Cuts the three characters of ".so" and puts ".ranges" in their place, so the path must end
    // in that suffix. The manifest always stands beside its library under the same base name.
    static std::string ranges_of(const std::string& lib) { return lib.substr(0, lib.size() - 3) + ".ranges"; }
    // One function at entry over len bytes, with the CRC of RAM now.
    static std::string manifest(uint32_t entry, uint32_t len, bool pair = true, const char* seg_line = "") {
        char buf[256];
        // The F line names the entry and its CRC, the R line the start and length in hex. For
        // 0x80101000 and 16 bytes they read "F 80101000 <crc>" and "R 80101000 10". The range
        // start is always written in KSEG0, whatever segment the entry has. The optional P line
        // must agree with the pair id that the library exports.
        snprintf(buf, sizeof buf, "%s%s# karvo overlay provenance hosted-v1\nF %08X %08X\nR %08X %X\n",
                 seg_line, pair ? "P 1122334455667788\n" : "", entry, crc_at(entry, len),
                 0x80000000u | (entry & 0x1FFFFFFFu), len);
        return buf;
    }
    // The manifest describes 0x80101000 whatever name the library gets, so two files with
    // different names still claim the same function. A test that needs another entry overwrites
    // the manifest afterwards.
    std::string put_good(const std::string& dir, const char* name, const char* variant = "good") {
        const std::string lib = put_lib(dir, variant, name);
        put_text(ranges_of(lib), manifest(0x80101000u, 16));
        return lib;
    }
    bool init() { return overlay_loader_init(root.c_str(), "GAME", kHash) == 1; }
    // Looks at the head of the chain for a physical address and returns -1 if there is none. The
    // tests below expect 0 for a valid candidate, 1 for a stale one whose RAM may match again, and
    // 2 for a blacklisted one.
    static int candidate_state(uint32_t phys) {
        OverlayCandidateInfo info{};
        const int ci = overlay_loader_candidate_first(phys);
        if (ci < 0 || !overlay_loader_candidate(ci, &info)) return -1;
        return info.state;
    }
};

TEST_F(OverlayCache, a_library_found_by_dispatch_runs_natively) {
    const std::string lib = put_good(tier("gcc"), "00101000_0000AAAA.so");
    ASSERT_TRUE(init()) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_cache_count(), 1);
    EXPECT_EQ(overlay_loader_lazy_record_count(), 1);
    EXPECT_EQ(overlay_loader_is_candidate(0x101000u), 1) << "manifest entries are known before any load";
    EXPECT_EQ(overlay_loader_candidate_count(), 0) << "nothing is loaded before it is needed";
    EXPECT_TRUE(fs::exists(tier("gcc") + "/.abi_0000001e.ok"));

    // The phase is set to 1 beforehand so that the check after the call can tell a restored value
    // from one the native call left behind.
    g_exec_phase = 1;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 1) << overlay_loader_last_msg();
    // The interpreter would have left 1 here, so 0x1000 proves the native function ran and not the
    // guest words.
    EXPECT_EQ(cpu.gpr[2], 0x1000u) << "the library's function ran";
    EXPECT_EQ(g_exec_phase, 1) << "the phase is restored after the call";
    EXPECT_EQ(cpu.pc, kRa);
    EXPECT_EQ(overlay_loader_candidate_count(), 1);
    EXPECT_EQ(overlay_loader_loaded_path_count(), 1);
    EXPECT_TRUE(contains(overlay_loader_last_msg(), "loaded " + lib + " -> 1 candidates"));
    EXPECT_EQ(overlay_loader_counters()->disp_native, 1u);
}

// Plain shards and those with the precision hooks stand in their own
// folders: a run reads its flavour's, and a change of flavour before the
// code runs leaves the other folder's libraries unloaded.
TEST_F(OverlayCache, each_flavour_reads_its_own_folder) {
    const std::string plain = put_good(tier("gcc"), "00101000_0000AAAA.so");
    // Same file name, same bytes and same manifest text as the plain one; only the folder ending
    // in _f1 tells them apart, so the path in the load message is the evidence of which was
    // picked.
    const std::string hooks = put_good(tier("gcc", "", 1), "00101000_0000AAAA.so");
    struct Row {
        const char* what;
        int before_init, after_init;
        const std::string* loads;
    };
    // The first two rows keep one flavour throughout. The last two change it after the scan but
    // before any dispatch, which must still redirect the choice although the index was built under
    // the other flavour.
    const Row rows[] = {{"plain", 0, 0, &plain},
                        {"precision from the start", 1, 1, &hooks},
                        {"precision after start-up", 0, 1, &hooks},
                        {"back to plain", 1, 0, &plain}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        overlay_loader_set_flavour(r.before_init);
        ASSERT_TRUE(init()) << overlay_loader_last_msg();
        EXPECT_EQ(overlay_loader_set_flavour(r.after_init), r.after_init);
        EXPECT_EQ(overlay_loader_flavour(), r.after_init);
        int usable = 0;
        for (int i = 0; i < overlay_loader_cache_count(); ++i) {
            OverlayCacheEntryInfo info{};
            ASSERT_TRUE(overlay_loader_cache_entry(i, &info));
            // Entries of the flavour no longer wanted may remain in the index, marked as
            // suppressed. The test therefore counts usable entries and does not compare the total,
            // and requires that exactly one is left and that it is the right path.
            if (!info.suppressed) {
                ++usable;
                EXPECT_EQ(std::string(info.path), *r.loads);
            }
        }
        EXPECT_EQ(usable, 1);
        EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 1) << overlay_loader_last_msg();
        EXPECT_TRUE(contains(overlay_loader_last_msg(), "loaded " + *r.loads + " -> 1 candidates"))
            << overlay_loader_last_msg();
        // The shutdown unloads the library and drops the flavour, so each row starts from the same
        // state even though the two files on disk are shared by all rows.
        overlay_loader_shutdown();
        EXPECT_EQ(overlay_loader_flavour(), 0) << "a new loader starts plain";
    }
}

// Each refusal prints one console line with its reason. A library whose
// content is at fault (its manifest, its interface, its exports) is moved
// aside with its manifest, nothing deleted, so that the next autocompile
// builds the pair again; a pair mismatch may be a publication in progress
// and is left where it is.
TEST_F(OverlayCache, every_interface_fault_refuses_the_whole_library) {
    // Guest RAM does not change during the loop, so one text with one CRC serves every case. The
    // refusals thus come from the named fault and not from a CRC mismatch.
    const std::string kseg0 = manifest(0x80101000u, 16);
    struct Case {
        const char* what;
        // The fault lies either in the library variant or in the manifest text; the other half is
        // kept good. For instance "nopair" with a correct P line and "good" without one fail on
        // the same rule from opposite sides.
        const char* variant;
        const char* seg;
        std::string manifest;  // empty: none written
        std::string message;   // {} stands for the library path, [] for its manifest
        bool moved_aside;
    } cases[] = {
        {"no manifest", "good", "", "", "no/empty manifest []", true},
        {"manifest of another segment", "good", "seg-kseg1", kseg0,
         "manifest [] names segment 0x80000000, its directory 0xA0000000 -- left to the interpreter", true},
        {"ABI 29", "abi29", "", kseg0, "abi preflight: {} does not answer interface 0x1E", true},
        {"no overlay_abi", "noabi", "", kseg0, "abi preflight: {} does not answer interface 0x1E", true},
        {"pair id differs", "otherpair", "", kseg0,
         "DLL/manifest pair mismatch in {} -- rejecting without deleting", false},
        {"pair export without a P line", "good", "", manifest(0x80101000u, 16, false),
         "DLL/manifest pair mismatch in {}", false},
        {"P line without a pair export", "nopair", "", kseg0, "DLL/manifest pair mismatch in {}", false},
        {"missing func_", "good", "", manifest(0x80104000u, 16),
         "manifest/export mismatch in {}: missing func_80104000 -- rejecting whole DLL", true},
        {"no overlay_init", "noinit", "", kseg0, "no overlay_init in {}", true},
        {"no cycle flush", "noflush", "", kseg0, "no ABI-v11 cycle flush export in {}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string lib = put_lib(tier("gcc", c.seg), c.variant, "00101000_0000AAAA.so");
        if (!c.manifest.empty()) put_text(ranges_of(lib), c.manifest);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(init());
        // Faults the scan finds move the library before anything loads it.
        if (fs::exists(lib)) EXPECT_EQ(load_one_dll(lib.c_str()), 0);
        // This dispatch runs while output is still captured. If it tried the refused library again
        // and printed a second refusal, the one-line check below would fail.
        EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 0) << "the code stays interpreted";
        const std::string out = testing::internal::GetCapturedStdout();
        std::string want = c.message;
        // The expected text is filled in here because the temporary root differs from run to run.
        // One replacement of each placeholder is enough, as no message in this table uses the same
        // one twice.
        if (const size_t at = want.find("{}"); at != std::string::npos) want.replace(at, 2, lib);
        if (const size_t at = want.find("[]"); at != std::string::npos) want.replace(at, 2, ranges_of(lib));
        const std::string line = "karvo: overlay cache: " + want;
        const size_t at = out.find(line);
        EXPECT_NE(at, std::string::npos) << out;
        // The search resumes one character after the first hit, so it finds a second loader line
        // of any kind. Had the expected line been absent, at + 1 would wrap to 0 and the whole
        // output would be searched.
        EXPECT_EQ(out.find("karvo: overlay cache: ", at + 1), std::string::npos) << "one line per refusal\n" << out;
        EXPECT_EQ(overlay_loader_candidate_count(), 0);
        EXPECT_EQ(overlay_loader_loaded_path_count(), 0);
        const std::string base = fs::path(lib).filename().string();
        EXPECT_EQ(fs::exists(lib), !c.moved_aside) << out;
        EXPECT_EQ(out.find("; moved aside as " + base + ".refused-") != std::string::npos, c.moved_aside) << out;
        int aside = 0;
        for (const auto& e : fs::directory_iterator(fs::path(lib).parent_path()))
            if (e.path().filename().string().find(".refused-") != std::string::npos) ++aside;
        // Zero files when the library stays put, one when it had no manifest to take along, and
        // two when library and manifest were moved together.
        EXPECT_EQ(aside, !c.moved_aside ? 0 : c.manifest.empty() ? 1 : 2) << "kept beside, nothing deleted";
        // Shut down before the tree is removed, so no library is in use when its file goes. The
        // next case then scans a folder that holds its own files alone, without the renamed ones
        // of this case.
        overlay_loader_shutdown();
        std::error_code ec;
        fs::remove_all(root + "/GAME", ec);
    }
}

TEST_F(OverlayCache, abi_preflight_drops_stale_libraries_and_marks_clean_folders) {
    put_good(tier("gcc"), "00101000_0000AAAA.so");
    // A good and a stale library share the gcc folder, while tcc holds a good one alone. This
    // shows that the stale file costs its folder the marker but costs neither its neighbour nor
    // the other tier their place in the index.
    put_good(tier("gcc"), "00101000_0000BBBB.so", "abi29");
    put_good(tier("tcc"), "00101000_0000CCCC.so");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(init());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(overlay_loader_cache_count(), 2) << "the ABI 29 library left the index";
    EXPECT_TRUE(contains(overlay_loader_last_msg(),
                         "abi preflight: rejected 1 stale DLL(s), kept 1 in " + tier("gcc")))
        << overlay_loader_last_msg();
    EXPECT_FALSE(fs::exists(tier("gcc") + "/.abi_0000001e.ok"))
        << "a folder with a stale library gets no marker";
    EXPECT_TRUE(fs::exists(tier("tcc") + "/.abi_0000001e.ok"));
    // Moved aside with its manifest for the next autocompile to build again.
    const std::string stale = tier("gcc") + "/00101000_0000BBBB.so";
    // rfind with position 0 is a test for a prefix: the refusal must be the very first thing
    // printed. The suffix after ".refused-" is left open because the test does not fix its value.
    EXPECT_EQ(out.rfind("karvo: overlay cache: abi preflight: " + stale +
                            " does not answer interface 0x1E; moved aside as 00101000_0000BBBB.so.refused-",
                        0),
              0u)
        << out;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(ranges_of(stale)));
    overlay_loader_shutdown();
    testing::internal::CaptureStdout();
    // The second start sees a gcc folder without the stale library, since that was renamed by the
    // first. It must therefore be silent and can now write the marker it withheld before.
    ASSERT_TRUE(init());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing refused twice";
    EXPECT_TRUE(fs::exists(tier("gcc") + "/.abi_0000001e.ok")) << "the folder is clean now";
    // Scanning again without a shutdown must recognise the entries it already holds; otherwise the
    // index would grow to four.
    scan_cache_dir();
    EXPECT_EQ(overlay_loader_cache_count(), 2) << "a second scan of an unchanged cache adds nothing";
}

TEST_F(OverlayCache, a_kseg1_folder_needs_an_s_line) {
    // The helper writes an entry in KSEG0 and no segment line, while the folder name claims KSEG1.
    // The two disagree, so the scan refuses the manifest before a lazy record is made, and the
    // later dispatch at 0xA0101000 has nothing to find.
    const std::string lib = put_good(tier("gcc", "seg-kseg1"), "00101000_0000AAAA.so");
    ASSERT_TRUE(init());
    EXPECT_TRUE(contains(overlay_loader_last_msg(),
                         "names segment 0x80000000, its directory 0xA0000000 -- left to the "
                         "interpreter"))
        << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_lazy_record_count(), 0);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0xA0101000u), 0);
}

TEST_F(OverlayCache, duplicate_pairs_within_a_tier_reuse_the_first) {
    const std::string a = put_good(tier("gcc"), "00101000_0000AAAA.so");
    const std::string b = put_good(tier("gcc"), "00101000_0000BBBB.so");
    const std::string c = put_good(tier("tcc"), "00101000_0000CCCC.so");
    ASSERT_TRUE(init());
    // load_one_dll returns the number of candidates it registered, 0 for a refusal and -1 for a
    // duplicate. Callers must not read -1 as a failure: the path then counts as loaded, which is
    // why three loaded paths stand against two candidates below.
    EXPECT_EQ(load_one_dll(a.c_str()), 1);
    EXPECT_EQ(load_one_dll(b.c_str()), -1);
    EXPECT_TRUE(contains(overlay_loader_last_msg(), "validated duplicate overlay pair in " + b));
    EXPECT_EQ(overlay_loader_counters()->pair_aliases, 1u);
    EXPECT_EQ(overlay_loader_candidate_count(), 1) << "the duplicate registered nothing";
    EXPECT_EQ(load_one_dll(c.c_str()), 1) << "the same pair from another tier is another pair";
    EXPECT_EQ(overlay_loader_candidate_count(), 2);
    EXPECT_EQ(overlay_loader_loaded_path_count(), 3) << "a duplicate counts as loaded";
    OverlayCandidateInfo first{}, second{};
    // The tcc library was loaded last, yet the gcc one stays in front: the chain is ordered by
    // rank, 2 before 1, and not by load order. Dispatch relies on this to prefer the better tier.
    ASSERT_TRUE(overlay_loader_candidate(overlay_loader_candidate_first(0x101000u), &first));
    EXPECT_EQ(first.rank, 2) << "the gcc candidate leads its chain";
    ASSERT_TRUE(overlay_loader_candidate(first.next, &second));
    EXPECT_EQ(second.rank, 1);
}

TEST_F(OverlayCache, a_trailing_branch_registers_a_stale_candidate) {
    // The branch is the fourth and last word, at 0x8010100C, so its delay slot at 0x80101010 falls
    // outside the 16-byte range. The words are poked before the manifest is built, so the CRC
    // matches and the stale state can only come from the branch.
    code(0x80101000u, {kAddiu, kNop, kNop, kBeq});
    const std::string lib = put_good(tier("gcc"), "00101000_0000AAAA.so");
    ASSERT_TRUE(init());
    EXPECT_EQ(load_one_dll(lib.c_str()), 1);
    EXPECT_EQ(candidate_state(0x101000u), 1) << "its delay slot lies outside the ranges";
    cpu.gpr[2] = 0;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 0);
    EXPECT_EQ(cpu.gpr[2], 0u);
}

TEST_F(OverlayCache, shortfall_suppresses_a_library_that_does_not_fit) {
    // 32,760 one-word functions of zeros at 0x100000.., then 10 more elsewhere.
    constexpr int kMany = 32760;
    std::string big;
    big.reserve(kMany * 32);
    // The length is given explicitly because the literal consists of zero bytes. One CRC serves
    // every function here, since each covers a single word that is zero.
    const uint32_t zero_crc = crc32_compute("\0\0\0\0", 4);
    char line[64];
    for (int i = 0; i < kMany; ++i) {
        const uint32_t e = 0x80100000u + 4u * (uint32_t)i;
        snprintf(line, sizeof line, "F %08X %08X\nR %08X 4\n", e, zero_crc, e);
        big += line;
    }
    // SetUp put code at 0x80101000, 0x80102000 and 0x80103000, all within the range these
    // functions cover, 0x80100000 to 0x8011FFDF. Without clearing it, the shared CRC of a zero
    // word would be wrong for those entries.
    for (int i = 0; i < kMany; ++i) interp_poke(0x80100000u + 4u * (uint32_t)i, 0);
    const std::string many = put_lib(tier("gcc"), "many", "00100000_00000000.so");
    put_text(ranges_of(many), big);
    std::string ten;
    for (int i = 0; i < 10; ++i) {
        const uint32_t e = 0x80140000u + 4u * (uint32_t)i;
        snprintf(line, sizeof line, "F %08X %08X\nR %08X 4\n", e, zero_crc, e);
        ten += line;
    }
    // This manifest has no P line, which for the "good" variant is a pair mismatch in other tests.
    // The shortfall message expected here shows that the room in the table is checked before the
    // pair.
    const std::string small = put_lib(tier("gcc"), "good", "00140000_00000000.so");
    put_text(ranges_of(small), ten);
    ASSERT_TRUE(init());
    ASSERT_EQ(load_one_dll(many.c_str()), kMany) << overlay_loader_last_msg();
    EXPECT_EQ(load_one_dll(small.c_str()), 0);
    EXPECT_STREQ(
        overlay_loader_last_msg(),
        ("*** CANDIDATE TABLE SHORTFALL (32768): suppressing " + small +
         " (10 manifest candidates, 8 slots remain); native coverage is falling back to the interpreter")
            .c_str());
    // All ten manifest candidates are counted, not just the two that had no slot, because none of
    // them gets registered.
    EXPECT_EQ(overlay_loader_counters()->cand_overflow, 10u);
    int entry = -1;
    OverlayCacheEntryInfo info{};
    for (int i = 0; i < overlay_loader_cache_count(); ++i)
        if (overlay_loader_cache_entry(i, &info) && small == info.path) entry = i;
    ASSERT_GE(entry, 0);
    EXPECT_EQ(info.suppressed, 1);
    EXPECT_EQ(load_one_dll(small.c_str()), 0) << "it stays suppressed for the run";
    EXPECT_EQ(overlay_loader_counters()->cand_overflow, 10u) << "and is not counted twice";
    EXPECT_EQ(overlay_loader_candidate_count(), kMany);
}

TEST_F(OverlayCache, files_another_user_could_have_written_are_never_opened) {
    struct Case {
        const char* what;
        // Called after a complete good pair has been written, so each case changes one property of
        // an otherwise acceptable library, manifest or folder. The lambdas capture nothing and
        // therefore convert to this plain function pointer.
        void (*spoil)(const std::string& lib, const std::string& manifest, const std::string& dir);
        std::string message;
        bool folder;  // the whole folder is refused at the scan
    } cases[] = {
        {"group-writable library",
         [](const std::string& l, const std::string&, const std::string&) { chmod(l.c_str(), 0775); },
         "is writable by group or others", false},
        {"world-writable library",
         [](const std::string& l, const std::string&, const std::string&) { chmod(l.c_str(), 0757); },
         "is writable by group or others", false},
        {"library of another user",
         [](const std::string& l, const std::string&, const std::string&) {
             ASSERT_EQ(chown(l.c_str(), 65534, 65534), 0);
         },
         "is owned by another user", false},
        {"library is a link",
         [](const std::string& l, const std::string&, const std::string&) {
             // The link leads to a library that would load, so the refusal is about the link
             // itself and not about the content behind it.
             unlink(l.c_str());
             ASSERT_EQ(symlink(fixture("good").c_str(), l.c_str()), 0);
         },
         "cannot be opened", false},
        {"group-writable manifest",
         [](const std::string&, const std::string& m, const std::string&) { chmod(m.c_str(), 0664); },
         "no/empty manifest", false},
        {"group-writable folder",
         [](const std::string&, const std::string&, const std::string& d) { chmod(d.c_str(), 0775); },
         "is writable by group or others", true},
        {"folder of another user",
         [](const std::string&, const std::string&, const std::string& d) {
             ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
         },
         "is owned by another user", true},
    };
    // Giving a file to another user needs root. The whole test is skipped without it, the mode
    // cases included.
    if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string lib = put_good(tier("gcc"), "00101000_0000AAAA.so");
        c.spoil(lib, ranges_of(lib), tier("gcc"));
        ASSERT_TRUE(init());
        if (c.folder) {
            EXPECT_EQ(overlay_loader_cache_count(), 0);
            EXPECT_TRUE(contains(overlay_loader_last_msg(), c.message)) << overlay_loader_last_msg();
        }
        EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 0) << "the code stays interpreted";
        EXPECT_EQ(overlay_loader_candidate_count(), 0);
        // The direct load goes by path and does not need the index, so the rule must hold here as
        // well, even for a folder that the scan already left out.
        EXPECT_EQ(load_one_dll(lib.c_str()), 0);
        if (!c.folder) {
            EXPECT_TRUE(contains(overlay_loader_last_msg(), c.message)) << overlay_loader_last_msg();
        }
        // symlink_status looks at the link itself and does not follow it. Unlike a library whose
        // manifest is absent, one whose manifest others can write keeps its place and its name,
        // although the message is the same.
        EXPECT_TRUE(fs::exists(fs::symlink_status(lib))) << "no file is deleted";
        overlay_loader_shutdown();
        std::error_code ec;
        fs::remove_all(root + "/GAME", ec);
    }
}

// A deep cache folder (a long home path) must not cut off why a library was
// refused: the reason comes after the path in the message.
TEST_F(OverlayCache, a_long_cache_path_keeps_the_whole_reason) {
    struct Case {
        const char* what;
        const char* variant;
        int mode;
        std::string message;  // {} stands for the library path
    } cases[] = {
        {"world-writable library", "good", 0757, "LoadLibrary({}) failed: {} is writable by group or others"},
        {"pair id differs", "otherpair", 0755,
         "DLL/manifest pair mismatch in {} -- rejecting without deleting (publication may be in progress)"},
    };
    const std::string top = root;
    // Three components are used because a single name may not exceed 255 bytes on common Linux
    // file systems. They add 343 characters to a root of 21; with the tier folder and file name
    // the library path reaches 432, beyond the 400 asserted below.
    root += "/" + std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(100, 'c');
    fs::create_directories(root);
    // root is changed for this test alone. The destructor puts the short path back on any exit,
    // also when an ASSERT returns early, so that TearDown removes the tree from its top and not
    // just its deepest folder.
    struct Restore {
        std::string& root;
        std::string top;
        ~Restore() { root = top; }
    } restore{root, top};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string lib = put_lib(tier("gcc"), c.variant, "00101000_0000AAAA.so");
        put_text(ranges_of(lib), manifest(0x80101000u, 16));
        // Comes after put_lib, which sets 0755 itself. Mode 0757 adds the write bit for others
        // that the first case needs.
        chmod(lib.c_str(), c.mode);
        ASSERT_GT(lib.size(), 400u);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(init()) << overlay_loader_last_msg();
        EXPECT_EQ(load_one_dll(lib.c_str()), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        std::string want = c.message;
        // Unlike the earlier table, one message here names the path twice, so every placeholder is
        // replaced. The loop ends because the inserted path contains no "{}" of its own.
        for (size_t at; (at = want.find("{}")) != std::string::npos;) want.replace(at, 2, lib);
        // Equality, not a substring search: a message cut at either end, or in the middle of the
        // long path, fails here.
        EXPECT_EQ(std::string(overlay_loader_last_msg()), want);
        EXPECT_NE(out.find("karvo: overlay cache: " + want), std::string::npos) << out;
        overlay_loader_shutdown();
        std::error_code ec;
        fs::remove_all(root + "/GAME", ec);
    }
}

TEST_F(OverlayCache, dispatch_follows_guest_ram_and_switches) {
    const std::string lib = put_good(tier("gcc"), "00101000_0000AAAA.so");
    ASSERT_TRUE(init());
    ASSERT_EQ(load_one_dll(lib.c_str()), 1);

    // 0xA0101000 reaches the same physical RAM as the loaded function, but code built for KSEG0
    // addresses may not stand in for it. The call is left to the interpreter and counted
    // separately.
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0xA0101000u), 0)
        << "a KSEG1 alias is not served by a KSEG0 candidate";
    EXPECT_EQ(overlay_loader_counters()->segment_alias_interp, 1u);

    // This store goes through the bus, so the loader learns of it. Replacing jr ra by a nop
    // changes the CRC and makes the candidate stale; it is not removed, which is why restoring the
    // word is enough to bring it back.
    cpu.write_word(0x80101004u, kNop);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 0) << "a store into its code stales it";
    EXPECT_EQ(candidate_state(0x101000u), 1);
    cpu.write_word(0x80101004u, kJrRa);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 1) << "the same words again make it valid again";
    EXPECT_EQ(candidate_state(0x101000u), 0);

    overlay_loader_set_native_exec(0);
    // With native execution off the lookup still takes place and counts the calls it would have
    // served. The value is read first so that the check does not depend on the dispatches above.
    const uint64_t would = overlay_loader_counters()->would_run_native;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 0);
    EXPECT_EQ(overlay_loader_counters()->would_run_native, would + 1);
    overlay_loader_set_native_exec(1);

    // The return value is the number of entries. 0x80101000 and 0x00101000 both reduce to
    // 0x101000, so the second call adds nothing and the count stays 1.
    EXPECT_EQ(overlay_loader_native_block_add(0x80101000u), 1u);
    EXPECT_EQ(overlay_loader_native_block_add(0x00101000u), 1u) << "the list holds physical addresses once";
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 0);
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
    overlay_loader_native_block_clear();
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 1);

    cpu.pc = 0;
    // No function starts at 0x80101008, but it lies within 0x80101000 to 0x8010100F. Lookup by
    // entry fails and lookup by range finds the owner.
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101008u), 1) << "an address inside its range resumes it";
    EXPECT_EQ(cpu.gpr[2], 0x1000u);
}

TEST_F(OverlayCache, a_bad_entry_report_counts_the_call_as_interpreted) {
    // This variant's function reports a bad entry and does no work. The dispatch must return 0 so
    // that its caller interprets the call, and the call has to move from the native to the
    // interpreted count, or it would be counted wrongly.
    const std::string lib = put_good(tier("gcc"), "00101000_0000AAAA.so", "badentry");
    ASSERT_TRUE(init());
    ASSERT_EQ(load_one_dll(lib.c_str()), 1);
    cpu.pc = 0x80101000u;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 0);
    const OverlayLoaderCounters* c = overlay_loader_counters();
    EXPECT_EQ(c->disp_native, 0u);
    EXPECT_EQ(c->disp_interp, 1u);
    EXPECT_EQ(c->bad_entry_count, 1u);
    EXPECT_EQ(c->bad_entry_pc, 0x80101000u);
    EXPECT_EQ(c->bad_entry_owner, 7u);
}

TEST_F(OverlayCache, bios_resident_libraries_load_at_init) {
    const std::string lib = put_good(tier("gcc"), "00101000_0000AAAA.so");
    // The .resident file beside the library marks it for loading at init, with no dispatch needed.
    // The mark is found on the second line here; the inventory test below has it as the sole line
    // without a newline.
    put_text(lib.substr(0, lib.size() - 3) + ".resident", "header\nkarvo bios resident shard v1\n");
    ASSERT_TRUE(init());
    EXPECT_EQ(overlay_loader_candidate_count(), 1);
    EXPECT_STREQ(overlay_loader_last_msg(), "preloaded 1 exact-guarded BIOS resident shard(s), 1 candidates");
}

TEST_F(OverlayCache, libraries_receive_the_callback_table) {
    const std::string lib = put_good(tier("gcc"), "00101000_0000AAAA.so");
    ASSERT_TRUE(init());
    ASSERT_EQ(load_one_dll(lib.c_str()), 1);
    // The library was loaded through its descriptor; the same file is found by its path.
    void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr) << dlerror();
    auto table_of = (const OverlayCallbacks* (*)(void))dlsym(h, "fix_table");
    ASSERT_NE(table_of, nullptr);
    const OverlayCallbacks* t = table_of();
    ASSERT_EQ(t, overlay_loader_callbacks());
    // The table is read as a plain array of pointers because compiled libraries depend on slot
    // positions. Inserting or moving a member of the structure shifts these numbers and breaks
    // libraries already in a cache, even though everything still compiles.
    void* const* slots = (void* const*)t;
    EXPECT_EQ(slots[0], (void*)&overlay_dispatch_call_probed);
    EXPECT_EQ(slots[7], nullptr);
    EXPECT_EQ(slots[9], (void*)&g_psx_call_bail);
    EXPECT_EQ(slots[16], (void*)&psx_native_bad_entry);
    EXPECT_EQ(slots[46], (void*)&g_debug_last_store_pc);
    // Gives back just the reference taken above; the loader's own keeps the library mapped until
    // its shutdown.
    dlclose(h);
}

TEST_F(OverlayCache, a_write_into_running_code_blacklists_it) {
    const std::string lib = put_lib(tier("gcc"), "good", "00103000_0000AAAA.so");
    put_text(ranges_of(lib), manifest(0x80103000u, 16));
    ASSERT_TRUE(init());
    ASSERT_EQ(load_one_dll(lib.c_str()), 1);
    // The library function for this entry stores register 5 at the address in register 4. The
    // target is the second word of its own 16-byte range, so the write hits code that is running
    // at that moment.
    cpu.gpr[4] = 0x80103004u;
    cpu.gpr[5] = kJrRa;  // even the same word: the code wrote itself
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80103000u), 1) << "the running call finishes";
    EXPECT_EQ(candidate_state(0x103000u), 2);
    EXPECT_EQ(overlay_loader_counters()->selfmod, 1u);
    EXPECT_STREQ(overlay_loader_last_msg(), "blacklist self-mod entry 0x00103000 (write 0x00103004)");
    cpu.gpr[4] = 0x80100000u;  // a harmless store next time
    // RAM still matches the manifest, so a stale candidate would have become valid again.
    // Blacklisting is different: it does not look at RAM and cannot be undone by restoring words.
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80103000u), 0) << "it never runs natively again";
    EXPECT_EQ(overlay_loader_counters()->selfmod, 1u);
}

TEST_F(OverlayCache, a_miss_is_forgotten_after_a_code_write) {
    code(0x80101000u, {kAddiu, kJrRa, kNop, kNop});
    const std::string lib = put_good(tier("gcc"), "00101000_0000AAAA.so");
    // Done after put_good, so the manifest keeps the CRC with jr ra at the second word while RAM
    // now holds a nop there. The miss that follows is a CRC mismatch, not an absent library.
    code(0x80101000u, {kAddiu, kNop, kNop, kNop});  // RAM differs from the manifest
    ASSERT_TRUE(init());
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 0) << "nothing matches";
    EXPECT_EQ(overlay_loader_candidate_count(), 0);
    interp_poke(0x80101004u, kJrRa);  // behind the bus: no generation moves
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 0) << "the remembered answer stands";
    // The word is already jr ra from the poke above, so this store changes no byte. It is the
    // write event itself that makes the loader forget the remembered miss and look again.
    cpu.write_word(0x80101004u, kJrRa);  // the guest writes watched code
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 1) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_candidate_count(), 1);
}

TEST_F(OverlayCache, a_failed_lazy_load_is_not_retried) {
    // This variant passes the scan and fails only when it is loaded, which is why the first
    // dispatch gets as far as a load attempt.
    const std::string lib = put_good(tier("gcc"), "00101000_0000AAAA.so", "noflush");
    ASSERT_TRUE(init());
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 0);
    EXPECT_TRUE(contains(overlay_loader_last_msg(), "no ABI-v11 cycle flush export in " + lib));
    OverlayCacheEntryInfo info{};
    ASSERT_TRUE(overlay_loader_cache_entry(0, &info));
    EXPECT_EQ(info.load_failed, 1);
    // Clears the remembered misses, so the failure mark on the cache entry is the one thing left
    // that can prevent another attempt. Unchanged load times then show that no library was opened
    // again.
    overlay_loader_clear_lazy_misses();
    const uint64_t total = overlay_loader_counters()->load_total_us,
                   last = overlay_loader_counters()->load_last_us;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 0);
    EXPECT_EQ(overlay_loader_counters()->load_total_us, total);
    EXPECT_EQ(overlay_loader_counters()->load_last_us, last);
}

TEST_F(OverlayCache, interpreted_calls_reach_native_code_only_where_it_exists) {
    const std::string lib = put_good(tier("gcc"), "00101000_0000AAAA.so");
    ASSERT_TRUE(init());
    cpu.gpr[2] = 0;
    EXPECT_EQ(overlay_loader_call_native(&cpu, 0x80105000u), 0) << "no candidate, no manifest entry";
    EXPECT_EQ(overlay_loader_call_native(&cpu, 0x80101000u), 1) << "a manifest entry is loaded on the call";
    EXPECT_EQ(cpu.gpr[2], 0x1000u);
    // Cutting 0xC0101000 down to a physical address gives 0x101000, the very function loaded
    // above. The segment must therefore be checked before the address is masked.
    EXPECT_EQ(overlay_loader_call_native(&cpu, 0xC0101000u), 0) << "outside guest RAM segments";
    overlay_loader_set_native_exec(0);
    EXPECT_EQ(overlay_loader_call_native(&cpu, 0x80101000u), 0);
}

TEST_F(OverlayCache, publication_accepts_only_libraries_inside_the_cache) {
    ASSERT_TRUE(init());
    char tmpl[] = "/tmp/ovl-outside-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string outside = tmpl;
    const std::string stray = outside + "/00101000_0000AAAA.so";
    fs::copy_file(fixture("good"), stray);
    // The stray library has a correct manifest and would load from inside the cache, so its
    // refusal can only be about where it lies.
    put_text(ranges_of(stray), manifest(0x80101000u, 16));
    make_dirs(tier("gcc"));
    // As text this path is inside the cache and has a valid cache name; only resolving the link
    // shows that it leads out.
    const std::string link = tier("gcc") + "/00101000_0000BBBB.so";
    ASSERT_EQ(symlink(stray.c_str(), link.c_str()), 0);
    const std::string odd = put_good(tier("gcc"), "library.so");
    struct Case {
        const char* what;
        std::string path;
    } cases[] = {
        {"outside the root", stray},
        {"a name that is not a cache name", odd},
        {"a link that leads out of the cache", link},
        {"a root that only shares a prefix", root + "-other/00101000_0000AAAA.so"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(overlay_loader_prepare_published(c.path.c_str()), nullptr) << c.what;
        EXPECT_TRUE(fs::exists(fs::symlink_status(c.path)) || c.path.empty() ||
                    c.path.find("-other") != std::string::npos)
            << c.what;
    }
    EXPECT_EQ(overlay_loader_candidate_count(), 0);
    overlay_loader_discard_prepared(nullptr);
    // This folder is not below root, so TearDown would not remove it.
    fs::remove_all(outside);
}

TEST_F(OverlayCache, a_published_library_is_committed_once) {
    // The loader starts on an empty cache and the library is written afterwards, so the index
    // cannot know it. The first commit must bring it in without a rescan.
    ASSERT_TRUE(init());
    const std::string lib = put_good(tier("gcc"), "00101000_0000AAAA.so");
    // Publication has two steps: prepare checks and opens the file, commit registers it. A path
    // that is already loaded can still be prepared; only the commit turns it down with 0.
    OverlayPrepared* x = overlay_loader_prepare_published(lib.c_str());
    ASSERT_NE(x, nullptr) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_commit_published(x), 1) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 1);
    OverlayPrepared* again = overlay_loader_prepare_published(lib.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(again), 0) << "a loaded path is not loaded twice";
    EXPECT_EQ(overlay_loader_candidate_count(), 1);

    const std::string late = put_good(tier("gcc"), "00102000_0000AAAA.so");
    put_text(ranges_of(late), manifest(0x80102000u, 16, false));  // another pair
    // The pair export without a P line refuses it; a fixed manifest is picked up by the rescan.
    overlay_loader_set_load_freeze(1);
    OverlayPrepared* frozen = overlay_loader_prepare_published(late.c_str());
    ASSERT_NE(frozen, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(frozen), 0) << "a frozen loader drops the publication";
    overlay_loader_set_load_freeze(0);
    put_text(ranges_of(late), manifest(0x80102000u, 16));
    // The commit was dropped while frozen, and ending the freeze does not bring it back. This
    // dispatch also leaves a remembered miss for the address, which the rescan must clear for the
    // final dispatch to succeed.
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80102000u), 0) << "not in the index before a rescan";
    overlay_loader_rescan();
    EXPECT_EQ(overlay_loader_cache_count(), 2);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80102000u), 1) << overlay_loader_last_msg();
}

TEST_F(OverlayCache, the_comparison_log_records_native_calls) {
    // Environment values are cached, so the cache is reset after each change. The variable must be
    // set before init and is removed again once the call was logged, to keep it from later tests.
    setenv("PSX_OVERLAY_FP_LOG", "1", 1);
    platform::env_reset_cache_for_tests();
    const std::string lib = put_good(tier("gcc"), "00101000_0000AAAA.so");
    ASSERT_TRUE(init());
    ASSERT_EQ(overlay_fp_enabled(), 1);
    // Register 2 and hi get values unlike anything the call produces, so the record shows whether
    // inputs were captured before the native function ran and not after it.
    cpu.gpr[2] = 0x55u;
    cpu.hi = 9;
    ASSERT_EQ(overlay_loader_call_native(&cpu, 0x80101000u), 1);
    unsetenv("PSX_OVERLAY_FP_LOG");
    platform::env_reset_cache_for_tests();
    ASSERT_EQ(overlay_fp_next_seq(), 1u);
    OverlayFpRecord r{};
    ASSERT_EQ(overlay_fp_record(0, &r), 1);
    EXPECT_EQ(r.addr, 0x101000u);
    EXPECT_EQ(r.native, 1);
    EXPECT_EQ(r.in[2], 0x55u);
    EXPECT_EQ(r.out[2], 0x1000u);
    EXPECT_EQ(r.in[32], 9u) << "hi follows the registers";
    EXPECT_EQ(r.out_crc, overlay_regs_crc(&cpu));
    // The CRC starts at index 1 and covers 33 words: registers 1 to 31, hi at index 32 and the
    // word after it. Register 0 is constant and would add nothing.
    EXPECT_EQ(r.in_crc, crc32_compute(r.in + 1, 33 * sizeof(uint32_t))) << "r0 is left out";
    EXPECT_EQ(overlay_fp_record(1, &r), 0);
}

TEST_F(OverlayCache, a_lazy_region_starts_at_the_first_dirty_page_run) {
    struct Case {
        const char* what;
        uint32_t address, dirty_from, dirty_to;  // physical; pages [from, to) are dirty
        uint32_t region;
    } cases[] = {
        {"below 0x10000 the run may reach page 0", 0x8000u, 0x0u, 0x9000u, 0x0u},
        {"in the text area it stops at page 16", 0x20000u, 0x0u, 0x21000u, 0x10000u},
        {"above the floor it stops at the floor", 0x101000u, 0x90000u, 0x102000u, 0x98000u},
        {"a clean page below ends the run", 0x101000u, 0x101000u, 0x102000u, 0x101000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The machine is booted anew for each row so that pages marked dirty by the row before
        // cannot lengthen this one's run.
        test_machine_release();
        interp_boot(&cpu);
        dirty_ram_mark_executable_range(c.dirty_from, c.dirty_to - c.dirty_from);
        ASSERT_TRUE(init());
        // The cache is empty, so the dispatch finds nothing. It is made for its side effect: the
        // loader remembers the region it searched, which is what the test reads next.
        EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80000000u | c.address), 0);
        uint32_t regions[4] = {};
        ASSERT_EQ(overlay_loader_checked_regions(regions, 4), 1);
        EXPECT_EQ(regions[0], c.region);
        overlay_loader_shutdown();
    }
}

TEST_F(OverlayCache, lazy_choice_prefers_rank_then_time_then_path) {
    struct Lib {
        const char* tier;
        const char* name;
        int age_s;  // seconds before now
    };
    struct Case {
        const char* what;
        std::vector<Lib> libs;
        int chosen;
    } cases[] = {
        {"higher rank wins over a newer file",
         {{"tcc", "00101000_0000AAAA.so", 0}, {"gcc", "00101000_0000BBBB.so", 100}},
         1},
        {"at equal rank the newer file wins",
         {{"gcc", "00101000_0000AAAA.so", 0}, {"gcc", "00101000_0000BBBB.so", 100}},
         0},
        {"at equal time the greater path wins",
         {{"gcc", "00101000_0000AAAA.so", 5}, {"gcc", "00101000_0000BBBB.so", 5}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> paths;
        // Taken once per case, so equal ages give exactly equal file times. Two separate readings
        // would differ slightly and the tie on the path would never be reached.
        const auto now = fs::file_time_type::clock::now();
        for (const auto& l : c.libs) {
            paths.push_back(put_lib(tier(l.tier), "nopair", l.name));
            put_text(ranges_of(paths.back()), manifest(0x80101000u, 16, false));
            // Has to follow put_lib, because copying sets a new time. The age is put on the
            // library, not on its manifest.
            fs::last_write_time(paths.back(), now - std::chrono::seconds(l.age_s));
        }
        ASSERT_TRUE(init());
        ASSERT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 1) << overlay_loader_last_msg();
        EXPECT_TRUE(contains(overlay_loader_last_msg(), "loaded " + paths[(size_t)c.chosen] + " ->"))
            << overlay_loader_last_msg();
        // Both libraries offer a matching function, yet the better one alone is opened; choosing
        // must not load the losers as well.
        EXPECT_EQ(overlay_loader_loaded_path_count(), 1);
        overlay_loader_shutdown();
        std::error_code ec;
        fs::remove_all(root + "/GAME", ec);
    }
}

TEST_F(OverlayCache, lazy_choice_prefers_a_whole_matching_bundle) {
    // X is named for the region and one of its two functions matches RAM;
    // Y is named for another region and all of its one function matches.
    const std::string x_two = manifest(0x80101000u, 16, false) + "F 80102000 00000000\nR 80102000 10\n";
    struct Case {
        const char* what;
        const char* x_tier;
        const char* y_tier;
        bool x_chosen;
    } cases[] = {
        {"at equal rank the bundle wins", "gcc", "gcc", false},
        {"a function match of higher rank wins", "gcc", "tcc", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string x = put_lib(tier(c.x_tier), "nopair", "00101000_0000AAAA.so");
        put_text(ranges_of(x), x_two);
        const std::string y = put_lib(tier(c.y_tier), "nopair", "00200000_0000BBBB.so");
        put_text(ranges_of(y), manifest(0x80101000u, 16, false));
        ASSERT_TRUE(init());
        ASSERT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 1) << overlay_loader_last_msg();
        EXPECT_TRUE(contains(overlay_loader_last_msg(), "loaded " + (c.x_chosen ? x : y) + " ->"))
            << overlay_loader_last_msg();
        overlay_loader_shutdown();
        std::error_code ec;
        fs::remove_all(root + "/GAME", ec);
    }
}

// A host clock that only moves when the test moves it.
std::atomic<uint64_t> g_fake_ms{100000};
const platform::HostClock kFakeClock = {
    [](void*) -> uint64_t { return g_fake_ms.load(); },
    [](void*) -> uint64_t { return 1000; },
    [](void*, uint64_t) { std::this_thread::sleep_for(std::chrono::microseconds(200)); },
    nullptr,
};

// Polls about once a millisecond, up to 4000 times, so a condition that never comes true fails
// after some seconds instead of hanging. done may run once more after it succeeded, so it must
// have no side effects.
bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 4000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

TEST_F(OverlayCache, boot_region_images_are_mapped_ahead_after_five_seconds) {
    code(0x80010000u, {kAddiu, kJrRa, kNop, kNop});
    dirty_ram_mark_executable_range(0x10000u, 0x1000u);  // not clean text: it may load lazily
    const std::string lib = put_lib(tier("gcc"), "nopair", "00010000_0000AAAA.so");
    put_text(ranges_of(lib), manifest(0x80010000u, 16, false));
    g_fake_ms = 100000;
    // Installed before init so that the waiting time is measured from 100000 on the fake clock,
    // not from a real time.
    platform::set_host_clock_for_tests(&kFakeClock);
    ASSERT_TRUE(init());
    EXPECT_EQ(overlay_loader_warm_state(0), 1) << "queued";
    // A real pause gives the worker time for many polls of 200 microseconds. A warm-up that
    // ignored the clock would show up here.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(g_overlay_image_warm_loaded, 0) << "nothing is mapped before 5 s have passed";
    // 104999 is 4999 ms after the start, one short of the limit; 105000 below is the first value
    // that must release the work.
    g_fake_ms = 104999;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(g_overlay_image_warm_loaded, 0);
    g_fake_ms = 105000;
    // The worker changes the pending count from its own thread, hence the atomic read. The loaded
    // count is checked only after this reached zero.
    EXPECT_TRUE(
        wait_for([] { return __atomic_load_n(&g_overlay_image_warm_pending, __ATOMIC_RELAXED) == 0; }));
    EXPECT_EQ(g_overlay_image_warm_loaded, 1);
    EXPECT_EQ(overlay_loader_warm_state(0), 2);
    EXPECT_EQ(overlay_loader_candidate_count(), 0) << "mapped is not loaded";
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80010000u), 1) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_warm_state(0), 0) << "the lazy load gives the warm image back";
    EXPECT_EQ(cpu.gpr[2], 0x10u);
    // The clock override outlives the loader, so it is taken back here for the tests that follow.
    platform::set_host_clock_for_tests(nullptr);
}

TEST_F(OverlayCache, warm_up_takes_only_small_boot_region_libraries) {
    // Nine one-word functions make the library too large for the warm-up, where a single function
    // is accepted. Name and region are the same as in the accepted row, so the size alone decides.
    std::string nine;
    char line[64];
    for (int i = 0; i < 9; ++i) {
        snprintf(line, sizeof line, "F %08X 0\nR %08X 4\n", 0x80010000u + 4u * i, 0x80010000u + 4u * i);
        nine += line;
    }
    struct Case {
        const char* what;
        const char* name;
        std::string manifest;
        const char* warm_env;
        int state;
    } cases[] = {
        {"boot region, one function", "00010000_0000AAAA.so", manifest(0x80010000u, 16, false), nullptr, 1},
        {"another region", "00011000_0000AAAA.so", manifest(0x80011000u, 16, false), nullptr, 0},
        {"nine functions", "00010000_0000AAAA.so", nine, nullptr, 0},
        {"switched off", "00010000_0000AAAA.so", manifest(0x80010000u, 16, false), "No", 0},
        {"switch not off", "00010000_0000AAAA.so", manifest(0x80010000u, 16, false), "yes", 1},
    };
    // The fake time stands still during the whole loop, so a queued library remains in state 1 and
    // cannot become mapped before it is checked.
    platform::set_host_clock_for_tests(&kFakeClock);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.warm_env) setenv("PSX_OVERLAY_IMAGE_WARM", c.warm_env, 1);
        platform::env_reset_cache_for_tests();
        const std::string lib = put_lib(tier("gcc"), "nopair", c.name);
        put_text(ranges_of(lib), c.manifest);
        ASSERT_TRUE(init());
        EXPECT_EQ(overlay_loader_warm_state(0), c.state);
        // One library is scanned per case, so the number pending equals its state: 1 when queued,
        // 0 when passed over.
        EXPECT_EQ(g_overlay_image_warm_pending, c.state);
        overlay_loader_shutdown();
        unsetenv("PSX_OVERLAY_IMAGE_WARM");
        platform::env_reset_cache_for_tests();
        std::error_code ec;
        fs::remove_all(root + "/GAME", ec);
    }
    platform::set_host_clock_for_tests(nullptr);
}

TEST_F(OverlayCache, a_cached_library_is_known_by_region_and_key_while_ram_matches) {
    put_good(tier("gcc"), "00101000_0000AAAA.so");
    ASSERT_TRUE(init());
    // Region and key are the two halves of the file name, 00101000 and 0000AAAA, both read as hex.
    EXPECT_EQ(overlay_loader_has_cached_crc(0x101000u, 0xAAAAu), 1);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x101000u, 0xAAABu), 0) << "another key";
    EXPECT_EQ(overlay_loader_has_cached_crc(0x102000u, 0xAAAAu), 0) << "another region";
    // Poked past the bus, so no write is reported. The answer still changes, which means the query
    // compares against RAM as it is now.
    interp_poke(0x80101004u, kNop);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x101000u, 0xAAAAu), 0) << "RAM no longer matches";
    EXPECT_EQ(overlay_loader_candidate_count(), 0) << "asking loads nothing";
}

TEST_F(OverlayCache, dumps_describe_candidates_lazy_records_and_calls) {
    const std::string lib = put_good(tier("gcc"), "00101000_0000AAAA.so");
    ASSERT_TRUE(init());
    char buf[4096];
    overlay_loader_dump_lazy_at(0x80101000u, buf, sizeof buf);
    char want[1024];
    // Taken before any dispatch: the record is indexed but not loaded, and the stored and live CRC
    // agree. Both are computed here because they come from the poked code.
    snprintf(want, sizeof want,
             "{\"recovered_region\":\"0x00101000\",\"entries\":[{\"li\":0,\"ci\":0,\"region\":\"0x00101000\","
             "\"entry\":"
             "\"0x80101000\",\"file\":\"00101000_0000AAAA.so\",\"funcs\":1,\"indexed\":1,\"loaded\":0,"
             "\"crc\":\"0x%08X\","
             "\"live\":\"0x%08X\",\"match\":1,\"contains\":1}]}",
             crc_at(0x80101000u, 16), crc_at(0x80101000u, 16));
    EXPECT_STREQ(buf, want);
    ASSERT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 1);
    EXPECT_EQ(overlay_loader_registered_count(), 1) << "valid candidates";
    const size_t n = overlay_loader_dump_candidates(buf, sizeof buf);
    // The return value is the length of the text without its terminator.
    EXPECT_EQ(n, strlen(buf));
    snprintf(want, sizeof want,
             "[{\"addr\":\"0x00101000\",\"state\":0,\"nranges\":1,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
             "\"match\":1,",
             crc_at(0x80101000u, 16), crc_at(0x80101000u, 16));
    EXPECT_EQ(std::string(buf).rfind(want, 0), 0u) << buf;
    overlay_loader_dump_native_ring(buf, sizeof buf);
    EXPECT_TRUE(contains(buf, "\"calls_total\":1,")) << buf;
    EXPECT_TRUE(contains(buf, "\"recent\":[{\"addr\":\"0x00101000\"")) << buf;
    EXPECT_TRUE(contains(buf, "\"seq\":1,\"returned\":1}]}")) << buf;
    // The part of the element checked above is already 93 characters long and more fields follow,
    // so it cannot fit. The result must still be valid JSON, hence an empty array.
    char tiny[100];
    overlay_loader_dump_candidates(tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "[]") << "a short buffer gets no element, never a cut one";
    int active = 0, valid = 0;
    char game[8];
    // Null pointers are passed for the outputs this test does not want; the function has to accept
    // that for each of them.
    overlay_loader_get_status(&active, &valid, nullptr, nullptr, 0, game, sizeof game, nullptr, 0, nullptr,
                              nullptr, nullptr);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(valid, 1);
    EXPECT_STREQ(game, "GAME");
}

TEST_F(OverlayCache, a_shadow_divergence_keeps_the_candidate_interpreted) {
    setenv("PSX_OVERLAY_DIFF", "1", 1);
    platform::env_reset_cache_for_tests();
    const std::string lib = put_good(tier("gcc"), "00101000_0000AAAA.so");
    // The variable is read at init, so it can be removed straight afterwards while the comparison
    // stays on for this loader.
    ASSERT_TRUE(init());
    unsetenv("PSX_OVERLAY_DIFF");
    platform::env_reset_cache_for_tests();
    EXPECT_STREQ(overlay_loader_last_msg(), "PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    ASSERT_EQ(load_one_dll(lib.c_str()), 1);
    // Native code leaves 0x1000 and the interpreter 1, so this pair of function and library is
    // certain to diverge in register 2. Clearing the register keeps an old value from passing for
    // a result.
    cpu.gpr[2] = 0;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 1) << "the comparison ran the call";
    EXPECT_EQ(cpu.gpr[2], 1u) << "the interpreter's result stands";
    char buf[4096];
    overlay_loader_dump_shadow(buf, sizeof buf);
    EXPECT_TRUE(contains(buf, "\"shadow_calls\":1,\"divergences\":1,")) << buf;
    EXPECT_TRUE(contains(buf,
                         "\"records\":[{\"seq\":1,\"addr\":\"0x00101000\",\"kind\":2,\"index\":2,\"reg\":2,"
                         "\"reg_native\":\"0x00001000\",\"reg_interp\":\"0x00000001\",\"hi\":0,\"lo\":0,"
                         "\"ram_off\":-1,"))
        << buf;
    overlay_loader_dump_shadow_detail(buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "{\"captured\":1,\"addr\":\"0x00101000\",\"regs\":[{\"r\":2,\"name\":\"v0\",\"native\":"
                 "\"0x00001000\",\"interp\":\"0x00000001\"}],\"hi\":{\"native\":\"0x00000000\",\"interp\":"
                 "\"0x00000000\"},\"lo\":{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"}}");
    // After one divergence the candidate is no longer trusted and the dispatch leaves the call to
    // the interpreter, so the number of compared calls stays at 1 in the summary below.
    cpu.gpr[2] = 0;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 0) << "afterwards its entry runs interpreted";
    uint64_t calls = 0, divs = 0;
    uint32_t detail = 0;
    overlay_loader_get_shadow_summary(&calls, &divs, &detail);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(divs, 1u);
    EXPECT_EQ(detail, 0x101000u);
}

TEST_F(OverlayCache, the_seventeenth_divergence_of_an_entry_adds_no_record) {
    ASSERT_TRUE(init());
    overlay_loader_set_diff_mode(1);
    // A candidate that diverged is not compared again, so each pass needs a fresh library for the
    // same entry. They have no pair id, which keeps them from being taken for duplicates of the
    // first.
    for (int i = 0; i < 17; ++i) {
        char name[40];
        snprintf(name, sizeof name, "00101000_%08X.so", 0x100 + i);
        const std::string lib = put_lib(tier("gcc"), "nopair", name);
        put_text(ranges_of(lib), manifest(0x80101000u, 16, false));
        ASSERT_EQ(load_one_dll(lib.c_str()), 1);  // the newest leads the chain
        ASSERT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 1);
    }
    uint64_t calls = 0, divs = 0;
    overlay_loader_get_shadow_summary(&calls, &divs, nullptr);
    EXPECT_EQ(calls, 17u);
    EXPECT_EQ(divs, 17u) << "every divergence counts";
    std::vector<char> buf(1 << 16);
    overlay_loader_dump_shadow(buf.data(), buf.size());
    size_t records = 0;
    // Counts the records by a field that occurs once in each. Stepping one character past each hit
    // keeps the search moving.
    for (size_t at = 0; (at = std::string(buf.data()).find("\"kind\":2", at)) != std::string::npos; ++at)
        ++records;
    EXPECT_EQ(records, 16u);
}

TEST_F(OverlayCache, a_function_that_reads_io_is_not_compared) {
    // The load reads 0x1F801070, a hardware register outside RAM. Running the function twice would
    // read the device twice, which can change what the guest sees, so it runs once in the
    // interpreter and is counted as skipped.
    code(0x80101000u, {0x3C081F80u, 0x8D091070u, kJrRa, kNop});  // lui t0,0x1F80; lw t1,0x1070(t0)
    const std::string lib = put_good(tier("gcc"), "00101000_0000AAAA.so");
    ASSERT_TRUE(init());
    overlay_loader_set_diff_mode(1);
    ASSERT_EQ(load_one_dll(lib.c_str()), 1);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 1) << "the interpreter ran it";
    char buf[2048];
    overlay_loader_dump_shadow(buf, sizeof buf);
    EXPECT_TRUE(contains(buf, "\"shadow_calls\":1,\"divergences\":0,\"skipped_device\":1,")) << buf;
    EXPECT_TRUE(contains(buf, "\"records\":[]}")) << buf;
}

// What the kernel-call handler does when guest code asks for a thread
// switch: it asks the comparison first and does not switch when refused.
int g_switch_asks, g_switch_refusals;
// Installed as a hook in the library's native function. The interpreter runs the guest words,
// which have no such hook, so the number of asks tells how often the native side ran.
void ask_for_thread_switch(CPUState*) {
    ++g_switch_asks;
    if (overlay_loader_shadow_native_thread_switch_bail()) ++g_switch_refusals;
}

TEST_F(OverlayCache, a_thread_switch_during_a_comparison_blacklists_the_candidate) {
    const std::string lib = put_good(tier("gcc"), "00101000_0000AAAA.so");
    ASSERT_TRUE(init());
    ASSERT_EQ(load_one_dll(lib.c_str()), 1);
    void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr) << dlerror();
    auto set_hook = (void (*)(void (*)(CPUState*)))dlsym(h, "fix_set_native_hook");
    ASSERT_NE(set_hook, nullptr);
    set_hook(ask_for_thread_switch);
    g_switch_asks = g_switch_refusals = 0;
    overlay_loader_set_diff_mode(1);
    const int valid = overlay_loader_registered_count();
    cpu.gpr[2] = 0;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 1) << "the comparison ran the call";
    EXPECT_EQ(cpu.gpr[2], 1u) << "the interpreter's result stands";
    EXPECT_EQ(g_switch_asks, 1) << "only the native run asked";
    EXPECT_EQ(g_switch_refusals, 1) << "and was refused";
    EXPECT_EQ(g_psx_call_bail, 0) << "the call bail of the refusal does not outlive the comparison";
    EXPECT_EQ(candidate_state(0x101000u), 2);
    EXPECT_EQ(overlay_loader_registered_count(), valid - 1);
    EXPECT_STREQ(overlay_loader_last_msg(), "blacklist shadow scheduler divergence 0x00101000");
    uint64_t calls = 0, divs = 0;
    overlay_loader_get_shadow_summary(&calls, &divs, nullptr);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(divs, 1u);
    // Comparison is turned off so that the next dispatch is decided by the blacklist alone. The
    // unchanged number of asks then confirms that the native function was not entered.
    overlay_loader_set_diff_mode(0);
    cpu.gpr[2] = 0;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 0) << "it never runs natively again";
    EXPECT_EQ(g_switch_asks, 1);
    EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 0) << "outside a native run nothing is refused";
    // The library would otherwise keep a pointer to a function of this test while the loader still
    // has it mapped.
    set_hook(nullptr);
    dlclose(h);
}

int g_flushes;
void count_flush() {
    ++g_flushes;
}

TEST_F(OverlayCache, an_escape_charges_and_forgets_the_running_library) {
    ASSERT_TRUE(init());
    struct Case {
        const char* what;
        void (*escape)();
    } cases[] = {
        {"to the run loop", [] { overlay_loader_shadow_scheduler_escape_fixup(); }},
        {"to an exception delivery", [] { overlay_loader_shadow_escape_fixup(7, 0); }},
    };
    for (const auto& c : cases) {
        g_flushes = 0;
        // Set again in each round because the escape clears the pointer. It must call it first and
        // forget it afterwards, or the cycles of the abandoned library would be lost or charged a
        // second time.
        g_overlay_flush_pending_cycles = count_flush;
        c.escape();
        EXPECT_EQ(g_flushes, 1) << c.what;
        EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr) << c.what;
    }
    // The nesting is set by hand, as if three native calls were open. Unwinding to the run loop
    // leaves none of their frames, so nobody else would count them down.
    overlay_loader_set_native_nesting(3, 0x101000u);
    overlay_loader_shadow_scheduler_escape_fixup();
    // Both start at values other than the expected zero, so a getter that wrote nothing would be
    // noticed.
    int depth = -1;
    uint32_t inprogress = 1;
    overlay_loader_native_nesting(&depth, &inprogress);
    EXPECT_EQ(depth, 0) << "no native call survives an unwind to the run loop";
    EXPECT_EQ(inprogress, 0u);
    EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 0) << "no comparison runs";
}

TEST_F(OverlayCache, init_switches_seed_the_block_list_and_native_execution) {
    struct Case {
        const char* name;
        const char* value;
        const char* message;
        uint32_t blocked;
        int native;
    } cases[] = {
        {"PSX_NATIVE_BLOCK", "0x80101000, 0x101000\t0",
         "PSX_NATIVE_BLOCK seeded 1 native-block entry from "
         "'0x80101000, 0x101000\t0'",
         1, 1},
        {"PSX_NATIVE_BLOCK", "4096 010", "PSX_NATIVE_BLOCK seeded 2 native-block entries from '4096 010'", 2,
         1},
        {"PSX_OVERLAY_NATIVE_OFF", "1", "PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot", 0,
         0},
        {"PSX_OVERLAY_NATIVE_OFF", "0", "", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        setenv(c.name, c.value, 1);
        platform::env_reset_cache_for_tests();
        ASSERT_TRUE(init());
        unsetenv(c.name);
        platform::env_reset_cache_for_tests();
        EXPECT_STREQ(overlay_loader_last_msg(), c.message);
        EXPECT_EQ(overlay_loader_native_block_list(nullptr, 0), c.blocked);
        EXPECT_EQ(overlay_loader_get_native_exec(), c.native);
        overlay_loader_shutdown();
    }
    // A fresh loader starts with an empty list: the first addition must return 1, even though
    // earlier rows seeded entries.
    ASSERT_TRUE(init());
    for (uint32_t i = 1; i <= 64; ++i) EXPECT_EQ(overlay_loader_native_block_add(0x1000u * i), i);
    EXPECT_EQ(overlay_loader_native_block_add(0x1000u * 65), 0xFFFFFFFFu) << "the list holds 64";
    uint32_t first[2] = {};
    // Returns the full number of entries although the buffer takes two, so a caller can ask with a
    // null buffer first. Entries come back in the order they were added.
    EXPECT_EQ(overlay_loader_native_block_list(first, 2), 64u);
    EXPECT_EQ(first[1], 0x2000u);
}

TEST_F(OverlayCache, the_probe_reports_what_range_lookup_found) {
    const std::string lib = put_good(tier("gcc"), "00101000_0000AAAA.so");
    ASSERT_TRUE(init());
    ASSERT_EQ(load_one_dll(lib.c_str()), 1);
    struct Case {
        uint32_t address;
        bool native;
        OverlayCpsProbe want;
    } cases[] = {
        {0x80101008u, true, {0x101008u, 1, 0x101000u, 0, 1, 1, 2, 1}},
        {0x80101008u, false, {0x101008u, 1, 0x101000u, 0, 1, 1, 4, 1}},
        {0x80105000u, true, {0x105000u, 1, 0, -1, -1, -1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        overlay_loader_cps_probe_set(c.address);
        overlay_loader_set_native_exec(c.native);
        // The result is ignored, since the probe must record the lookup whether or not native code
        // ran.
        overlay_loader_dispatch(&cpu, c.address);
        OverlayCpsProbe got{};
        overlay_loader_cps_probe_get(&got);
        EXPECT_EQ(got.address, c.want.address);
        EXPECT_EQ(got.count, c.want.count);
        EXPECT_EQ(got.found, c.want.found);
        EXPECT_EQ(got.candidate, c.want.candidate);
        EXPECT_EQ(got.nranges, c.want.nranges);
        EXPECT_EQ(got.matched, c.want.matched);
        EXPECT_EQ(got.outcome, c.want.outcome);
        EXPECT_EQ(got.in_range, c.want.in_range);
    }
}

TEST_F(OverlayCache, a_state_load_makes_every_candidate_check_ram_again) {
    const std::string lib = put_good(tier("gcc"), "00101000_0000AAAA.so");
    ASSERT_TRUE(init());
    ASSERT_EQ(load_one_dll(lib.c_str()), 1);
    ASSERT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 1);
    const uint64_t rehashes = overlay_loader_counters()->rehashes;
    // Without the call on the next line this change would go unnoticed, because the loader learns
    // of changes from bus writes and a restored state does not make any.
    interp_poke(0x80101004u, kNop);  // the restored RAM differs, behind the bus
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80101000u), 0);
    // One more hash shows that the candidate was really compared with RAM again, and not just
    // dropped; had the words been the same, it could have stayed valid.
    EXPECT_EQ(overlay_loader_counters()->rehashes, rehashes + 1);
    EXPECT_EQ(candidate_state(0x101000u), 1);
}

TEST_F(OverlayCache, scans_report_their_inventory_and_a_foreign_tag) {
    put_good(tier("gcc"), "00101000_0000AAAA.so");
    put_text(tier("gcc") + "/00101000_0000AAAA.resident", "karvo bios resident shard v1");
    setenv("PSX_OVERLAY_CACHE_INVENTORY", "1", 1);
    platform::env_reset_cache_for_tests();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(init());
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("PSX_OVERLAY_CACHE_INVENTORY");
    platform::env_reset_cache_for_tests();
    EXPECT_EQ(err,
              "overlay cache scan: 1 shared library file(s) indexed [arch=linux-x64]\n"
              "  [0] 00101000_0000AAAA.so (region=0x00101000, functions=1, BIOS-resident)\n");
    overlay_loader_shutdown();

    // Libraries only under another configuration's folder: nothing indexed, one warning.
    std::error_code ec;
    fs::remove_all(root + "/GAME", ec);
    // Same tier, platform and build tag, but another configuration hash. The library is sound, yet
    // it must not be indexed; the warning names both folders so that an empty index can be
    // explained.
    const std::string other = root + "/GAME/gcc/linux-x64/cg18_0bea7895_gc00000001_f0";
    put_good(other, "00101000_0000AAAA.so");
    ASSERT_TRUE(init());
    EXPECT_EQ(overlay_loader_cache_count(), 0);
    EXPECT_TRUE(contains(overlay_loader_last_msg(),
                         "*** OVERLAY CACHE HASH MISMATCH: this build reads "
                         "gcc/cg18_0bea7895_gc12345678_f0 but shards exist under "
                         "gcc/cg18_0bea7895_gc00000001_f0."))
        << overlay_loader_last_msg();
}

}  // namespace
