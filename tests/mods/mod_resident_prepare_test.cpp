// Resident pack preparation from real disc files (an ISO 9660 disc on a
// CUE/BIN image through the effective disc, the cache in a temporary
// folder): a build, then a verified hit that reads no file bytes, the cache
// key's fields, refused and moved packs rebuilt, the cache folder rules,
// strict digests, derived blobs, request validation, pruning and the
// status text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "include/psx_mod_api.h"
#include "mods/mod_resident.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_disc.h"
#include "runtime/core/psx_sha256.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace KarvoV4;
using karvo_test::TempDir;

namespace {

// Both values are 64 hex letters, the length of a SHA-256 in hex. The plan fingerprint is part of
// the cache key, so another value gives another pack, and an empty one means the pack is built but
// not written.
const std::string kPlanA(64, 'a'), kPlanB(64, 'b');

// Byte i is seed + 13*i + i/256, cut to eight bits. The last term makes blocks 256 bytes apart
// differ: with seed 1, byte 0 is 1, byte 1 is 14 and byte 256 is 2. Bytes taken from the wrong
// sector therefore don't compare equal by accident.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 13 + (i >> 8));
    return v;
}

// Turns the 32 raw digest bytes into 64 hex characters, the length a spec's expected_sha256 must
// have.
std::string sha_hex(const std::vector<uint8_t>& b) {
    uint8_t d[32];
    psx_sha256_compute(b.data(), b.size(), d);
    return psx_hex_string(d, 32);
}

// Rounds the length up to a multiple of 2048 and fills with zeros: 5000 becomes 6144, while 4096
// and 0 stay as they are. Packs serve files in this padded form, and stock digests are taken over
// it, not over the file's exact length.
std::vector<uint8_t> whole_sectors(std::vector<uint8_t> b) {
    b.resize((b.size() + 2047) / 2048 * 2048, 0);
    return b;
}

// A name missing from the snapshot reads as 0, so a counter that was never raised and one that
// stands at zero look the same to the tests.
uint64_t counter(const char* name) {
    const char* names[PSX_MOD_COUNTER_CAPACITY];
    uint64_t values[PSX_MOD_COUNTER_CAPACITY];
    const uint32_t n = psx_mod_counters_snapshot(names, values, nullptr, PSX_MOD_COUNTER_CAPACITY, nullptr);
    // The second bound keeps the loop inside the two arrays whatever count the snapshot returns.
    for (uint32_t i = 0; i < n && i < PSX_MOD_COUNTER_CAPACITY; ++i)
        if (std::strcmp(names[i], name) == 0) return values[i];
    return 0;
}

// The error_code makes a missing folder an empty list instead of an exception. The names are
// sorted because directory order is unspecified and tests compare whole lists. Every entry counts,
// so a stray file beside the packs would also break the expected sizes.
std::vector<std::string> packs_in(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The sizes give each content its own sector count: 5000 bytes take three sectors (6144), the
// 20-byte text takes one (2048) and 3000 bytes take two (4096). The blob and byte totals checked
// further down follow from these.
struct DiscFiles {
    std::vector<uint8_t> big = pattern(5000, 1);
    std::vector<uint8_t> hello = karvo_test::text_bytes("HELLO FROM THE DISC\n");
    std::vector<uint8_t> twin = pattern(3000, 77);  // TWIN1 and TWIN2 hold the same bytes
};

// Writes the disc into `dir`; `first` names an extra file that sorts before
// BIG.DAT (so BIG.DAT moves).
fs::path write_disc(const fs::path& dir, const DiscFiles& f, const std::string& first = "") {
    std::vector<karvo_test::IsoFile> files = {
        {"BIG.DAT", f.big}, {"DATA/HELLO.TXT", f.hello}, {"TWIN1.DAT", f.twin}, {"TWIN2.DAT", f.twin}};
    // 9000 bytes fill five sectors, so BIG.DAT starts elsewhere while its path, size and bytes
    // stay the same.
    if (!first.empty()) files.insert(files.begin(), {first, pattern(9000, 5)});
    std::vector<uint8_t> iso;
    std::string log;
    fs::create_directories(dir);
    // ADD_FAILURE is used because the fatal ASSERT macros can't be used in a function that returns
    // a value. The empty path then stops use_disc at its first check.
    if (!karvo_test::make_iso9660(dir / "work", files, "RESIDENT", iso, &log)) {
        ADD_FAILURE() << log;
        return {};
    }
    karvo_test::CueDiscSpec spec;
    // The track length is counted in sectors: the image's own number of 2048-byte sectors plus
    // ten.
    spec.tracks = {{false, uint32_t(iso.size() / 2048) + 10, 0, 0, 0}};
    spec.data_iso = iso;
    return karvo_test::write_cue_disc(dir, spec).cue;
}

// GoogleTest makes a new fixture object for each test, so the temporary folder is fresh. The
// resident records, the counters, the installed disc, the active plan and the environment belong
// to the whole process, so SetUp and TearDown must put them back or one test's state would reach
// the next.
class ResidentPrepare : public ::testing::Test {
protected:
    void SetUp() override {
        // Records and counters start from nothing here because the tests compare exact counts,
        // such as one prepared pack.
        resident::reset_for_tests();
        mod_runtime_counters_reset_for_tests();
        // The variables must be saved before the setenv below, or TearDown would restore the
        // test's own cache path.
        saved_env("PSX_RESIDENT_CACHE");
        saved_env("XDG_CACHE_HOME");
        saved_env("HOME");
        // The folder is only named, not created. Tests rely on that when they check that it
        // doesn't exist after a request that must write nothing.
        cache = dir.path() / "cache";
        setenv("PSX_RESIDENT_CACHE", cache.c_str(), 1);
        use_disc(write_disc(dir.path() / "disc1", files));
        set_plan(kPlanA);
    }
    void TearDown() override {
        resident::reset_for_tests();
        // One test switches this lookup off; without this line it would stay off for the tests
        // that run after it.
        resident::set_account_home_lookup_for_tests(true);
        mod_runtime_disc_reset();
        mod_runtime_record().active_plan.fingerprint.clear();
        // A variable that was unset is unset again rather than set to an empty string, which is
        // what the stored flag is for.
        for (auto& [name, value] : env_) {
            if (value.first)
                setenv(name.c_str(), value.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    // Keeps whether the variable was set along with a copy of its value. The copy matters because
    // a later setenv may invalidate the pointer getenv returned.
    void saved_env(const char* name) {
        const char* v = std::getenv(name);
        env_[name] = {v != nullptr, v ? v : ""};
    }
    // Also called in the middle of a test, to put other files under an unchanged cache and plan.
    // The ASSERT lines return only from this helper, so the calling test goes on after a failure
    // here.
    void use_disc(const fs::path& cue) {
        ASSERT_FALSE(cue.empty());
        mod_runtime_disc_reset();
        mod_runtime_disc_set_initialized(true);
        mod_runtime_disc_set_stock_path(cue);
        std::string error;
        ASSERT_TRUE(mod_runtime_disc_install(plan_, {}, &error)) << error;
    }
    // Writes the fingerprint in two places: plan_, which the next use_disc passes to the disc
    // install, and the runtime record. A request sees a change at once, without a new disc
    // install, since it can't reach the fixture's plan_.
    void set_plan(const std::string& fingerprint) {
        plan_.ok = true;
        plan_.fingerprint = fingerprint;
        mod_runtime_record().active_plan.fingerprint = fingerprint;
    }
    // BIG.DAT with its stock digest, HELLO.TXT without one.
    PSXResidentSpec spec() {
        // The spec holds raw pointers, so the digest text and the file list live in fixture
        // members. Each call replaces both members; take a new spec after it instead of going on
        // with an older one that still points at them.
        big_sha_ = sha_hex(whole_sectors(files.big));
        file_specs_ = {{"BIG.DAT", 5000, big_sha_.c_str()}, {"DATA/HELLO.TXT;1", 0, nullptr}};
        PSXResidentSpec s{};
        // struct_size must be the full record size, or the request is refused. The fields not set
        // here stay zero: not strict, no derive callback, no file limit and keep_packs 0.
        s.struct_size = sizeof s;
        s.title = "SLUS_123";
        s.format = "text-v1";
        s.files = file_specs_.data();
        s.file_count = uint32_t(file_specs_.size());
        return s;
    }
    // A result of 1 means that the whole text and its terminator fitted; a buffer that is too
    // small gives 0.
    std::string status() {
        std::vector<char> buf(1 << 16);
        EXPECT_EQ(psx_resident_status_json(buf.data(), uint32_t(buf.size())), 1);
        return buf.data();
    }
    std::string state_of(const char* title, const char* format) {
        const std::string s = status();
        const std::string head = "{\"title\":\"" + std::string(title) + "\",\"format\":\"" + format + "\",\"state\":\"";
        const size_t at = s.find(head);
        if (at == std::string::npos) return "<none>";
        const size_t from = at + head.size();
        return s.substr(from, s.find("\",\"error\"", from) - from);
    }

    TempDir dir;
    fs::path cache;
    DiscFiles files;
    ModResolution plan_;
    std::string big_sha_;
    // The first entry points into big_sha_, so the two members must be refreshed together, as
    // spec() does.
    std::vector<PSXResidentFileSpec> file_specs_;
    std::map<std::string, std::pair<bool, std::string>> env_;
};

}  // namespace

// The proof that a hit reads no file bytes is indirect. The disc is swapped for one with the same
// paths, sizes and places but other contents, and the request must still return the first pack's
// bytes.
TEST_F(ResidentPrepare, a_build_is_published_and_the_next_request_is_verified_without_reading_the_files) {
    PSXResidentSpec s = spec();
    PSXResidentPack* first = psx_resident_prepare(&s);
    ASSERT_TRUE(first);
    EXPECT_EQ(state_of("SLUS_123", "text-v1"), "prepared");
    ASSERT_EQ(psx_resident_file_count(first), 2u);
    uint32_t size = 0, sectors = 0;
    const uint8_t* big = psx_resident_file(first, 0, &size, &sectors);
    ASSERT_TRUE(big);
    EXPECT_EQ(size, 5000u);
    // Despite its name this output is a byte count: three sectors of 2048.
    EXPECT_EQ(sectors, 6144u);
    EXPECT_EQ(std::vector<uint8_t>(big, big + sectors), whole_sectors(files.big));
    EXPECT_EQ(psx_resident_file_stock(first, 0), 1u);
    EXPECT_EQ(psx_resident_file_stock(first, 1), 0u);  // no digest given
    // A file counts as modified unless it is known to be stock, so HELLO.TXT, which has no digest,
    // is the one.
    EXPECT_EQ(psx_resident_modified_files(first), 1u);
    uint32_t lba = 0, disc_size = 0;
    ASSERT_EQ(psx_mod_disc_file_extent("BIG.DAT", &lba, &disc_size), 1);
    EXPECT_EQ(psx_resident_file_lba(first, 0), lba);
    uint32_t which = 9;
    // One sector past the start is offset 2048. The 4096 bytes asked for are the two sectors left
    // of the three, so the range ends exactly at the end of the file. The 9 put in `which` shows
    // that the call writes it.
    EXPECT_EQ(psx_resident_find_lba(first, lba + 1, 4096, &which), big + 2048);
    EXPECT_EQ(which, 0u);
    const std::vector<std::string> names = packs_in(cache / "SLUS_123");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex("text-v1-[0-9a-f]{32}\\.pack"))) << names[0];
    // A copy, so the comparison after the second request holds even if both results were to share
    // storage.
    const resident::PackBytes first_bytes(first->data);
    EXPECT_EQ(counter("resident.prepared"), 1u);

    // New file bytes in the same places: a verified hit still serves the
    // packed bytes, so it read none of the disc's.
    DiscFiles changed = files;
    // XOR changes each byte but keeps the length, so the new disc has the same layout. The check
    // of the LBA below confirms it; a moved file would make the pack be rebuilt instead of
    // verified.
    for (uint8_t& b : changed.big) b ^= 0x5A;
    for (uint8_t& b : changed.hello) b = 'Z';
    use_disc(write_disc(dir.path() / "disc2", changed));
    ASSERT_EQ(psx_mod_disc_file_extent("BIG.DAT", &lba, &disc_size), 1);
    ASSERT_EQ(lba, psx_resident_file_lba(first, 0));
    PSXResidentPack* second = psx_resident_prepare(&s);
    ASSERT_TRUE(second);
    EXPECT_EQ(state_of("SLUS_123", "text-v1"), "verified");
    EXPECT_EQ(second->data, first_bytes);
    // The flag comes from the pack too: the bytes now on the disc would no longer match the
    // digest.
    EXPECT_EQ(psx_resident_file_stock(second, 0), 1u);
    EXPECT_EQ(counter("resident.verified"), 1u);
    EXPECT_EQ(counter("resident.cache_rejected"), 0u);
    EXPECT_EQ(packs_in(cache / "SLUS_123"), names);
    // A build from this disc does see the new bytes.
    s.max_file_bytes = 100000;
    // The changed limit gives a new key, so no pack is found and the build reads the second disc.
    // Its BIG.DAT fails the digest, hence stock 0; the request isn't strict, so it still succeeds.
    PSXResidentPack* fresh = psx_resident_prepare(&s);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(state_of("SLUS_123", "text-v1"), "prepared");
    EXPECT_NE(fresh->data, first_bytes);
    EXPECT_EQ(psx_resident_file_stock(fresh, 0), 0u);
}

// Each case starts from a fresh spec and changes one thing, and each change still allows a build:
// 20 is HELLO.TXT's true size, and the path with and without ";1" names the same file. Only the
// key differs, so a field left out of it would show as "verified".
TEST_F(ResidentPrepare, every_key_field_gives_a_new_pack_beside_the_old_one) {
    struct Case {
        const char* what;
        void (*change)(PSXResidentSpec&, std::vector<PSXResidentFileSpec>&, std::string& plan);
    } cases[] = {
        {"max_file_bytes", [](PSXResidentSpec& s, auto&, std::string&) { s.max_file_bytes = 100000; }},
        {"strict", [](PSXResidentSpec& s, auto&, std::string&) { s.strict = 1; }},
        {"file order", [](PSXResidentSpec&, auto& f, std::string&) { std::swap(f[0], f[1]); }},
        {"expected_size", [](PSXResidentSpec&, auto& f, std::string&) { f[1].expected_size = 20; }},
        {"digest", [](PSXResidentSpec&, auto& f, std::string&) { f[0].expected_sha256 = nullptr; }},
        {"path spelling", [](PSXResidentSpec&, auto& f, std::string&) { f[1].path = "DATA/HELLO.TXT"; }},
        {"committed plan", [](PSXResidentSpec&, auto&, std::string& plan) { plan = std::string(64, 'b'); }},
    };
    PSXResidentSpec base = spec();
    ASSERT_TRUE(psx_resident_prepare(&base));
    std::set<std::string> seen;
    for (const std::string& n : packs_in(cache / "SLUS_123")) seen.insert(n);
    for (const Case& c : cases) {
        PSXResidentSpec s = spec();
        std::vector<PSXResidentFileSpec> f = file_specs_;
        std::string plan = kPlanA;
        c.change(s, f, plan);
        s.files = f.data();
        // With keep_packs 0, pruning would leave only three older packs, and the count below would
        // stop growing.
        s.keep_packs = 100;
        set_plan(plan);
        ASSERT_TRUE(psx_resident_prepare(&s)) << c.what;
        EXPECT_EQ(state_of("SLUS_123", "text-v1"), "prepared") << c.what;
        const std::vector<std::string> now = packs_in(cache / "SLUS_123");
        // `seen` holds the names so far, so the folder must gain exactly one pack per case, from
        // one at the start to eight after the seventh. A pack written over an older one would
        // leave the count unchanged.
        EXPECT_EQ(now.size(), seen.size() + 1) << c.what;
        for (const std::string& n : now) seen.insert(n);
        // The plan lives in the process-wide record, so it must go back before the next case
        // changes a different field.
        set_plan(kPlanA);
    }
    // The unchanged request still finds its own pack.
    base = spec();
    ASSERT_TRUE(psx_resident_prepare(&base));
    EXPECT_EQ(state_of("SLUS_123", "text-v1"), "verified");
}

TEST_F(ResidentPrepare, with_keep_zero_three_older_packs_remain) {
    // Six limits make six keys, hence six builds. All are above 5000, the size of the largest file
    // requested, so none of the builds fails on the limit.
    for (uint32_t limit = 10001; limit <= 10006; ++limit) {
        PSXResidentSpec s = spec();
        s.max_file_bytes = limit;  // a new key each time
        ASSERT_TRUE(psx_resident_prepare(&s));
    }
    EXPECT_EQ(packs_in(cache / "SLUS_123").size(), 4u);  // the newest and three older
}

TEST_F(ResidentPrepare, a_refused_or_moved_pack_is_rebuilt_with_one_line_naming_it) {
    PSXResidentSpec s = spec();
    ASSERT_TRUE(psx_resident_prepare(&s));
    const std::vector<std::string> names = packs_in(cache / "SLUS_123");
    ASSERT_EQ(names.size(), 1u);
    const fs::path pack = cache / "SLUS_123" / names[0];
    {
        // Opening for both reading and writing keeps the contents; opening for writing alone would
        // empty the file. The single byte put at offset 70 leaves the length as it was, so a size
        // check couldn't notice the damage.
        std::fstream f(pack, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(70);
        f.put('\x7F');  // inside the file table
    }
    testing::internal::CaptureStderr();
    PSXResidentPack* rebuilt = psx_resident_prepare(&s);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(state_of("SLUS_123", "text-v1"), "prepared");
    // The whole captured text is compared, so a second line from the request would fail the test
    // as well.
    EXPECT_EQ(err, "karvo: resident pack " + pack.string() + " was refused; rebuilding it\n");
    EXPECT_EQ(counter("resident.cache_rejected"), 1u);
    ASSERT_TRUE(psx_resident_prepare(&s));
    EXPECT_EQ(state_of("SLUS_123", "text-v1"), "verified");  // the replacement is whole

    // BIG.DAT moves on a new disc: same key, other place.
    use_disc(write_disc(dir.path() / "disc2", files, "AAA.DAT"));
    testing::internal::CaptureStderr();
    // File places aren't part of the key, so the lookup arrives at the same pack name, finds
    // BIG.DAT elsewhere and refuses the pack. The message naming the old path shows this, and the
    // rejection counter rises to 2.
    PSXResidentPack* moved = psx_resident_prepare(&s);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(pack.string()), std::string::npos);
    ASSERT_TRUE(moved);
    EXPECT_EQ(state_of("SLUS_123", "text-v1"), "prepared");
    uint32_t lba = 0, size = 0;
    ASSERT_EQ(psx_mod_disc_file_extent("BIG.DAT", &lba, &size), 1);
    EXPECT_EQ(psx_resident_file_lba(moved, 0), lba);
    EXPECT_EQ(counter("resident.cache_rejected"), 2u);
}

TEST_F(ResidentPrepare, cache_folders_follow_the_environment_and_failures_keep_the_pack_in_memory) {
    PSXResidentSpec s = spec();
    // The per-user cache folder when no PSX_RESIDENT_CACHE is set.
    unsetenv("PSX_RESIDENT_CACHE");
    setenv("XDG_CACHE_HOME", (dir.path() / "xdg").c_str(), 1);
    ASSERT_TRUE(psx_resident_prepare(&s));
    EXPECT_EQ(state_of("SLUS_123", "text-v1"), "prepared");
    // A per-user cache gets a "seamless" folder below the title, while packs under
    // PSX_RESIDENT_CACHE lie directly in the title's folder.
    EXPECT_EQ(packs_in(dir.path() / "xdg" / "SLUS_123" / "seamless").size(), 1u);
    EXPECT_FALSE(fs::exists(dir.path() / "xdg" / "karvo"));  // the import cache is not this lookup's
    setenv("PSX_RESIDENT_CACHE", "", 1);  // empty counts as unset
    ASSERT_TRUE(psx_resident_prepare(&s));
    EXPECT_EQ(state_of("SLUS_123", "text-v1"), "verified");

    // A cache folder below a regular file cannot be made.
    karvo_test::write_text(dir.path() / "plain", "x");
    // "plain" is a file, so no folder can be created below it. Unlike a permission bit, this also
    // fails for a user with full rights.
    setenv("PSX_RESIDENT_CACHE", (dir.path() / "plain" / "sub").c_str(), 1);
    PSXResidentPack* mem = psx_resident_prepare(&s);
    ASSERT_TRUE(mem);
    EXPECT_EQ(psx_resident_file_count(mem), 2u);
    const std::string state = state_of("SLUS_123", "text-v1");
    // rfind with position 0 tests only the start of the text. The reason between the colon and the
    // bracket is left open, and the bracket is checked separately.
    EXPECT_EQ(state.rfind("prepared (memory only: ", 0), 0u) << state;
    EXPECT_EQ(state.back(), ')');
    EXPECT_EQ(counter("resident.cache_write_failed"), 1u);

    // No committed plan: built, never written.
    setenv("PSX_RESIDENT_CACHE", cache.c_str(), 1);
    set_plan("");
    ASSERT_TRUE(psx_resident_prepare(&s));
    EXPECT_EQ(state_of("SLUS_123", "text-v1"), "prepared (uncached: no mod plan)");
    EXPECT_NE(status().find("\"path\":\"\""), std::string::npos);
    // PSX_RESIDENT_CACHE pointed elsewhere during the earlier requests, so this folder would exist
    // only if the request without a plan had written something.
    EXPECT_FALSE(fs::exists(cache));
}

TEST_F(ResidentPrepare, cache_folder_lookups_create_nothing_and_no_folder_means_memory_only) {
    // With the account lookup off, HOME is the last source of a folder. Otherwise the cases
    // without a usable variable could still find one, depending on who runs the test.
    resident::set_account_home_lookup_for_tests(false);
    const fs::path root = dir.path() / "env";
    // Variables: null unset, "" empty, "./..." as written (relative), else below root.
    struct Case {
        const char* what;
        const char* resident;  // PSX_RESIDENT_CACHE
        const char* xdg;       // XDG_CACHE_HOME
        const char* home;      // HOME
        const char* folder;    // expected, below root; null: "no cache directory"
    } cases[] = {
        {"resident cache set", "res", "xdg", "home", "res/T"},
        {"resident cache empty", "", "xdg", "home", "xdg/T/seamless"},
        {"relative XDG_CACHE_HOME ignored", nullptr, "./rel/cache", "home", "home/.cache/T/seamless"},
        {"home only", nullptr, nullptr, "home", "home/.cache/T/seamless"},
        {"relative HOME", nullptr, nullptr, "./home", nullptr},
        {"nothing set", nullptr, nullptr, nullptr, nullptr},
        {"empty values", "", "", "", nullptr},
    };
    // Null must unset the variable while "" must set it to empty, since the cases tell the two
    // apart. A value starting with "./" stays relative; the others become absolute paths below
    // root.
    auto set = [&](const char* name, const char* v) {
        if (!v)
            unsetenv(name);
        else if (!*v || std::strncmp(v, "./", 2) == 0)
            setenv(name, v, 1);
        else
            setenv(name, (root / v).c_str(), 1);
    };
    for (const Case& c : cases) {
        set("PSX_RESIDENT_CACHE", c.resident);
        set("XDG_CACHE_HOME", c.xdg);
        set("HOME", c.home);
        fs::path out;
        std::string error;
        if (c.folder) {
            ASSERT_TRUE(resident::cache_folder("T", out, &error)) << c.what;
            EXPECT_EQ(out, root / c.folder) << c.what;
        } else {
            EXPECT_FALSE(resident::cache_folder("T", out, &error)) << c.what;
            EXPECT_EQ(error, "no cache directory") << c.what;
            EXPECT_TRUE(out.empty()) << c.what;
        }
        // Root is never created by the test, so its existence after a lookup would mean that the
        // lookup itself made folders.
        EXPECT_FALSE(fs::exists(root)) << c.what;
    }

    // A request without any cache folder builds in memory and writes nothing.
    unsetenv("PSX_RESIDENT_CACHE");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("HOME");
    PSXResidentSpec s = spec();
    PSXResidentPack* p = psx_resident_prepare(&s);
    ASSERT_TRUE(p);
    EXPECT_EQ(psx_resident_file_count(p), 2u);
    EXPECT_EQ(state_of("SLUS_123", "text-v1"), "prepared (memory only: no cache directory)");
    EXPECT_NE(status().find("\"path\":\"\""), std::string::npos);
    // Having no folder counts as a failed write, not as a rejected pack, since there was no pack
    // to refuse.
    EXPECT_EQ(counter("resident.cache_write_failed"), 1u);
    EXPECT_EQ(counter("resident.cache_rejected"), 0u);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(fs::exists(cache));
}

TEST_F(ResidentPrepare, gaps_between_blobs_are_zero_in_memory_and_in_the_file) {
    PSXResidentSpec s = spec();
    s.format = "gaps";
    s.derive = [](PSXResidentSink* sink, uint32_t index, const uint8_t* bytes, uint32_t, int, void*) {
        return psx_resident_emit(sink, index, 1, nullptr, bytes, 5);  // leaves an 11-byte gap
    };
    PSXResidentPack* p = psx_resident_prepare(&s);
    ASSERT_TRUE(p);
    // Two file blobs and two derived ones. The list is copied and sorted by offset because the gap
    // check needs neighbours in memory order, and the pack's own order isn't relied on.
    std::vector<resident::Blob> blobs = p->blobs;
    ASSERT_EQ(blobs.size(), 4u);
    std::sort(blobs.begin(), blobs.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
    for (size_t i = 0; i + 1 < blobs.size(); ++i)
        for (uint64_t at = blobs[i].offset + blobs[i].size; at < blobs[i + 1].offset; ++at)
            EXPECT_EQ(p->data[at], 0) << "byte " << at;
    const std::vector<std::string> names = packs_in(cache / "SLUS_123");
    ASSERT_EQ(names.size(), 1u);
    std::ifstream in(cache / "SLUS_123" / names[0], std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(file.size(), p->data.size());
    // The pack's data is the tail of the file, with the other content in front. The size check
    // above must come first, or stepping back from the end could leave the vector.
    EXPECT_TRUE(std::equal(p->data.begin(), p->data.end(), file.end() - std::ptrdiff_t(p->data.size())));
}

TEST_F(ResidentPrepare, strict_digests_and_derive_callbacks_decide_the_build) {
    // Strict with a size that differs from the disc.
    PSXResidentSpec s = spec();
    s.strict = 1;
    std::vector<PSXResidentFileSpec> f = file_specs_;
    // One byte less than the disc's 5000, while the digest still matches. A wrong size is thus
    // enough to fail a strict request.
    f[0].expected_size = 4999;
    s.files = f.data();
    EXPECT_EQ(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(state_of("SLUS_123", "text-v1"), "failed");
    EXPECT_NE(status().find("\"error\":\"BIG.DAT: differs from the original disc\""), std::string::npos);
    EXPECT_EQ(counter("resident.prepare_failed"), 1u);
    // Not strict: the same file is only not stock.
    s.strict = 0;
    PSXResidentPack* loose = psx_resident_prepare(&s);
    ASSERT_TRUE(loose);
    EXPECT_EQ(psx_resident_file_stock(loose, 0), 0u);
    // BIG.DAT counts because of the size and HELLO.TXT because it has no digest.
    EXPECT_EQ(psx_resident_modified_files(loose), 2u);

    // Twins share one blob; a callback emitting the same bytes twice gets one blob.
    struct Emits {
        int mode = 0;  // 0 twice the same, 1 another file, 2 fail quietly
    } emits;
    std::vector<PSXResidentFileSpec> twins = {{"TWIN1.DAT", 0, nullptr}, {"TWIN2.DAT", 0, nullptr}};
    PSXResidentSpec t = spec();
    t.format = "twins";
    t.files = twins.data();
    t.file_count = 2;
    t.derive_user = &emits;
    // The callback is a plain function pointer and so the lambda can't capture; the mode reaches
    // it through derive_user. It returns 1 only if n is 4096, which shows that a 3000-byte file is
    // passed as its two whole sectors.
    t.derive = [](PSXResidentSink* sink, uint32_t index, const uint8_t* bytes, uint32_t n, int, void* user) {
        const int mode = static_cast<Emits*>(user)->mode;
        if (mode == 2) return 0;
        const uint8_t params[16] = {uint8_t(index), 2, 3};
        // With two files, 1 - index is the other one, which the build must refuse.
        const uint32_t target = mode == 1 ? 1 - index : index;
        if (!psx_resident_emit(sink, target, 0x100 + index, params, bytes, 16)) return 0;
        return psx_resident_emit(sink, target, 0x200 + index, nullptr, bytes, 16) && n == 4096 ? 1 : 0;
    };
    PSXResidentPack* p = psx_resident_prepare(&t);
    ASSERT_TRUE(p);
    EXPECT_EQ(psx_resident_file(p, 0, nullptr, nullptr), psx_resident_file(p, 1, nullptr, nullptr));
    // Two files with two emits each give four records, in file order and then emit order. Record 3
    // is therefore the second emit for file 1, with tag 0x200 + 1.
    ASSERT_EQ(psx_resident_derived_count(p), 4u);
    uint32_t file = 9, tag = 0, bs = 0;
    uint8_t params[16];
    const uint8_t* d0 = psx_resident_derived(p, 0, &file, &tag, params, &bs);
    EXPECT_EQ(psx_resident_derived(p, 1, nullptr, nullptr, params, nullptr), d0);
    EXPECT_EQ(params[1], 0);  // no params: zeros
    EXPECT_EQ(psx_resident_derived(p, 3, &file, &tag, params, &bs), d0);
    EXPECT_EQ(file, 1u);
    EXPECT_EQ(tag, 0x201u);
    EXPECT_EQ(bs, 16u);
    EXPECT_NE(status().find("\"format\":\"twins\",\"state\":\"prepared\",\"error\":\"\""), std::string::npos);
    // Four records and two files need only two blobs: the shared 4096-byte file content and the
    // shared 16 emitted bytes, 4112 bytes together.
    EXPECT_NE(status().find("\"files\":2,\"modified\":2,\"derived\":4,\"blobs\":2,\"bytes\":4112,"),
              std::string::npos)
        << status();
    // Cached derived records come back the same.
    PSXResidentPack* again = psx_resident_prepare(&t);
    ASSERT_TRUE(again);
    EXPECT_EQ(state_of("SLUS_123", "twins"), "verified");
    EXPECT_EQ(psx_resident_derived_count(again), 4u);

    struct Failure {
        int mode;
        const char* error;
    } failures[] = {{1, "TWIN1.DAT: derived blob names another file"}, {2, "TWIN1.DAT: derive failed"}};
    for (const Failure& fl : failures) {
        emits.mode = fl.mode;
        // The callback's mode isn't part of the key. Without a new limit (50001, then 50002) the
        // pack cached above would be served and the callback's failure wouldn't show.
        t.max_file_bytes = 50000 + fl.mode;  // a fresh key: no cached pack
        EXPECT_EQ(psx_resident_prepare(&t), nullptr);
        EXPECT_EQ(state_of("SLUS_123", "twins"), "failed");
        EXPECT_NE(status().find(std::string("\"error\":\"") + fl.error + "\""), std::string::npos) << fl.error;
    }
    // Emits outside a build are refused.
    EXPECT_EQ(psx_resident_emit(nullptr, 0, 0, nullptr, "x", 1), 0);
}

TEST_F(ResidentPrepare, invalid_requests_are_counted_and_touch_no_record) {
    // One character short of a digest. It has its own block below because the case table holds
    // plain function pointers, whose lambdas can't capture a local string.
    const std::string digest63(63, 'a');
    struct Case {
        const char* what;
        void (*change)(PSXResidentSpec&, std::vector<PSXResidentFileSpec>&);
    } cases[] = {
        {"short record", [](PSXResidentSpec& s, auto&) { s.struct_size = sizeof s - 4; }},
        {"no title", [](PSXResidentSpec& s, auto&) { s.title = nullptr; }},
        {"empty title", [](PSXResidentSpec& s, auto&) { s.title = ""; }},
        {"title with a dot", [](PSXResidentSpec& s, auto&) { s.title = "a.b"; }},
        {"title with a slash", [](PSXResidentSpec& s, auto&) { s.title = "a/b"; }},
        {"title with a colon", [](PSXResidentSpec& s, auto&) { s.title = "c:"; }},
        {"title with a backslash", [](PSXResidentSpec& s, auto&) { s.title = "a\\b"; }},
        {"empty format", [](PSXResidentSpec& s, auto&) { s.format = ""; }},
        {"format with a space", [](PSXResidentSpec& s, auto&) { s.format = "a b"; }},
        {"format with a slash", [](PSXResidentSpec& s, auto&) { s.format = "../x"; }},
        {"no files", [](PSXResidentSpec& s, auto&) { s.files = nullptr; }},
        {"zero files", [](PSXResidentSpec& s, auto&) { s.file_count = 0; }},
        {"strict 2", [](PSXResidentSpec& s, auto&) { s.strict = 2; }},
        {"no path", [](PSXResidentSpec&, auto& f) { f[1].path = nullptr; }},
        {"empty path", [](PSXResidentSpec&, auto& f) { f[1].path = ""; }},
        {"short digest", [](PSXResidentSpec&, auto& f) { f[1].expected_sha256 = "abc"; }},
    };
    for (const Case& c : cases) {
        PSXResidentSpec s = spec();
        std::vector<PSXResidentFileSpec> f = file_specs_;
        c.change(s, f);
        // The changes were made to the copy f, so the spec must point at it. The "no files" case
        // has set the pointer to null, and that must stay.
        if (s.files) s.files = f.data();
        EXPECT_EQ(psx_resident_prepare(&s), nullptr) << c.what;
    }
    {
        PSXResidentSpec s = spec();
        std::vector<PSXResidentFileSpec> f = file_specs_;
        f[0].expected_sha256 = digest63.c_str();
        s.files = f.data();
        EXPECT_EQ(psx_resident_prepare(&s), nullptr);
    }
    EXPECT_EQ(psx_resident_prepare(nullptr), nullptr);
    // The two extra requests are the 63-character digest and the null spec.
    EXPECT_EQ(counter("resident.invalid_spec"), std::size(cases) + 2);
    EXPECT_EQ(status(), "[]");
    EXPECT_FALSE(fs::exists(cache));
    // A format may use letters, digits, '_', '-' and '.'.
    PSXResidentSpec ok = spec();
    // The dot is accepted here although a title with a dot is refused, so the two fields have
    // different rules.
    ok.format = "Az09_-.";
    EXPECT_TRUE(psx_resident_prepare(&ok));
}

TEST_F(ResidentPrepare, the_status_text_lists_records_in_first_request_order_with_escaped_texts) {
    set_plan("");  // nothing written: titles need not be folder names
    PSXResidentSpec s = spec();
    s.title = "T\"1\x01";
    ASSERT_TRUE(psx_resident_prepare(&s));
    PSXResidentSpec missing = s;
    missing.title = "SLUS_123";
    missing.format = "gone";
    std::vector<PSXResidentFileSpec> f = {{"NOPE.DAT", 0, nullptr}};
    missing.files = f.data();
    missing.file_count = 1;
    EXPECT_EQ(psx_resident_prepare(&missing), nullptr);
    // Had records been ordered by their latest request, this repeat would have moved the first one
    // behind "gone".
    ASSERT_TRUE(psx_resident_prepare(&s));  // same pair: same record, still first
    const std::string text = status();
    // The first record's 8192 bytes are BIG.DAT's 6144 plus HELLO.TXT's 2048. Only the timings and
    // the wording after "NOPE.DAT: " are left open; key order and all other values are fixed. A
    // failed record reports zero for its counts.
    const std::regex shape(
        "\\[\\{\"title\":\"T\\\\\"1\\\\u0001\",\"format\":\"text-v1\",\"state\":\"prepared \\(uncached: no mod "
        "plan\\)\",\"error\":\"\",\"path\":\"\",\"files\":2,\"modified\":1,\"derived\":0,\"blobs\":2,"
        "\"bytes\":8192,\"ms\":[0-9]+\\.[0-9]\\},"
        "\\{\"title\":\"SLUS_123\",\"format\":\"gone\",\"state\":\"failed\",\"error\":\"NOPE\\.DAT: [^\"]+\","
        "\"path\":\"\",\"files\":0,\"modified\":0,\"derived\":0,\"blobs\":0,\"bytes\":0,\"ms\":[0-9]+\\.[0-9]\\}\\]");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    // A buffer of exactly text.size() has no room for the terminator, so the call must return 0
    // and leave the buffer alone, as the 'x' shows. One byte more is enough.
    std::vector<char> buf(text.size() + 1, 'x');
    EXPECT_EQ(psx_resident_status_json(buf.data(), uint32_t(text.size())), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(psx_resident_status_json(buf.data(), uint32_t(text.size() + 1)), 1);
    EXPECT_EQ(std::string(buf.data()), text);
}
