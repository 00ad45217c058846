// Settings of the cartridge profiles on real files: transfer pak ports,
// password records, the patched-ROM cache with its status texts, the MSU-1
// patch, the ".bak" rule of the save RAM and the atomic replacement of
// every file the model writes.
#include "launcher/launcher_model_carts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/other_keyboard_store.h"
#include "launcher/crc32.h"
#include "launcher/launcher_media.h"
#include "launcher/sha256.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// One instance serves all the tests here, so whatever a test leaves in it is still there for the
// next. A test starts with an init call, and some later steps deliberately go on with the state of
// the last table row.
LauncherModel& model() {
    static LauncherModel m;
    return m;
}

// No settings and no media path are passed in, so a test that needs either one sets it on the
// model afterwards or calls launcher_model_init itself.
void init_model(LauncherModel& m, const VantoLauncherCGameInfo& gi) {
    launcher_model_init(&m, nullptr, &gi, nullptr);
    m.host_persists_sidecars = 1;
}

// The stream is a temporary that is destroyed at the end of the statement. The file is therefore
// flushed and closed before the function returns, and an existing file is truncated first.
void write_bytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file. Tests that care
// about the difference ask fs::exists.
Bytes read_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The values wrap at 256: a seed of 3 gives 3, 10, 17 and so on. As 7 is odd, all 256 byte values
// occur before the sequence repeats, so a shifted or shortened copy does not compare equal by
// chance.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
    return b;
}

std::string sha1_of(const Bytes& b) {
    char hex[41];
    launcher_sha1_hex(b.data(), b.size(), hex);
    return hex;
}

// An IPS patch of the given records (offset, bytes).
Bytes ips(const std::vector<std::pair<uint32_t, Bytes>>& records) {
    // An IPS record is a 24-bit offset and a 16-bit length, both with the high byte first,
    // followed by the data. Four bytes 1 2 3 4 at 0x400 become 00 04 00, 00 04, 01 02 03 04. The
    // data must not be empty, since a length of 0 marks a run-length record in this format.
    Bytes p = {'P', 'A', 'T', 'C', 'H'};
    for (const auto& [off, data] : records) {
        p.push_back(uint8_t(off >> 16));
        p.push_back(uint8_t(off >> 8));
        p.push_back(uint8_t(off));
        p.push_back(uint8_t(data.size() >> 8));
        p.push_back(uint8_t(data.size()));
        p.insert(p.end(), data.begin(), data.end());
    }
    p.insert(p.end(), {'E', 'O', 'F'});
    return p;
}

// Writes beyond `bytes` fail with EFBIG while this lives (root ignores file
// modes, so this is how a write is made to fail here).
class FileSizeLimit {
public:
    // The limit holds for the whole process, not just for the model's files, so an instance should
    // live only around the call under test.
    explicit FileSizeLimit(rlim_t bytes) {
        // The default action of SIGXFSZ ends the process. Ignoring it first lets the write return
        // an error that the model can handle.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit now = old_;
        // Only the soft limit is lowered. The hard limit keeps its value, because an unprivileged
        // process could not raise it again in the destructor.
        now.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &now);
    }
    ~FileSizeLimit() {
        // The limit goes back before the handler does. In the other order a write in between could
        // meet the low limit with the default signal action in place.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

// Collects stderr through a pipe: a file would be cut by FileSizeLimit too.
class StderrPipe {
public:
    // Descriptor 2 itself is redirected, so output that bypasses the C++ streams is caught as
    // well. Nothing is read before take(), so the text logged in between has to fit into the
    // pipe's buffer.
    StderrPipe() {
        // Text buffered before this point still belongs to the real stderr and must leave before
        // descriptor 2 changes.
        std::fflush(stderr);
        if (::pipe(fds_) != 0) return;
        ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
        // The copy is the only way back to the real stderr, and a value of 0 or more also tells
        // take() that there is a redirection to undo.
        saved_ = ::dup(2);
        ::dup2(fds_[1], 2);
    }
    // Restores stderr even when a test returns early from a failed ASSERT and never calls take()
    // itself.
    ~StderrPipe() { take(); }
    // The first call ends the capture and restores stderr. Later calls, the destructor's included,
    // find saved_ at -1 and just return the text collected before.
    std::string take() {
        if (saved_ >= 0) {
            // Whatever stdio still holds has to go into the pipe while descriptor 2 points there,
            // or it would appear on the real stderr and be missing from the result.
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            ::close(fds_[1]);
            saved_ = -1;
            char buf[4096];
            // Both write ends in this process are closed by now, so the loop ends with a read of 0
            // once the pipe is drained. The non-blocking read end keeps it from waiting if some
            // other holder of the write end remains.
            ssize_t n;
            while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) text_.append(buf, size_t(n));
            ::close(fds_[0]);
        }
        return text_;
    }

private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
    std::string text_;
};

// ------------------------------------------------------------ pak ports ----

struct PakCalls {
    // This counts calls, not successes: a failed inspection raises it too.
    int count = 0;
    std::string rom, save;
    // The save text is "" both for a null pointer and for an empty string, so this flag is what
    // tells them apart.
    bool save_null = false;
};
// Shared by every test that installs fake_pak_inspect. A test resets it right before the calls it
// wants to count.
PakCalls s_pak;

// Records its arguments first and only then decides the result, so a test can see what was asked
// even when the answer is a failure. Any path containing "unreadable" fails. The title repeats the
// ROM path, which shows which file a cached result came from.
int32_t fake_pak_inspect(const char* rom, const char* save, VantoLauncherCPakInfo* out) {
    ++s_pak.count;
    s_pak.rom = rom ? rom : "";
    s_pak.save_null = save == nullptr;
    s_pak.save = save ? save : "";
    if (std::strstr(rom, "unreadable")) return 0;
    // Any non-zero value would do; it lets the test see that clearing the port also resets this
    // field to 0.
    out->lead = 7;
    std::snprintf(out->title, sizeof out->title, "T:%s", rom);
    return 1;
}

TEST(LauncherCartPaks, port_count_by_profile) {
    struct Row {
        const char* system;
        int32_t players, pak_ports, multitap;
        int want;
    } rows[] = {
        {"NINTENDO 64", 4, 0, 0, 4},                                     // the profile declares its own ports
        {"NINTENDO 64", 1, 0, 0, 1},    {"SUPER NINTENDO", 2, 1, 0, 1},  // others take the host's count
        {"SUPER NINTENDO", 2, 0, 0, 0}, {"SEGA GENESIS", 4, 4, 0, 4},
        {"PLAYSTATION", 4, 4, 0, 2},                                  // no multitap: two ports
        {"PLAYSTATION", 4, 4, 1, 4},    {"PLAYSTATION", 8, 4, 1, 4},  // never above four
    };
    // On the Nintendo 64 the count follows player_count although pak_port_count is 0. The
    // PlayStation rows differ in the multitap setting: four declared ports shrink to 2 without it
    // and stay 4 with it, and eight players do not raise that.
    for (const Row& r : rows) {
        VantoLauncherCGameInfo gi{};
        gi.system_name = r.system;
        gi.player_count = r.players;
        gi.pak_port_count = r.pak_ports;
        LauncherModel& m = model();
        init_model(m, gi);
        // This has to come after init_model, which starts the model without settings.
        m.settings.multitap = r.multitap;
        EXPECT_EQ(launcher_model_pak_ports(&m), r.want) << r.system << " players " << r.players;
    }
    EXPECT_EQ(launcher_model_pak_ports(nullptr), 0);
}

// The steps build on each other, so their order matters. A port's state is 1 for inserted, -1 for
// removed and 0 for undecided, and in the undecided case the presence of a ROM path settles it.
TEST(LauncherCartPaks, set_clear_toggle_and_inspection) {
    VantoLauncherCGameInfo gi{};
    gi.system_name = "NINTENDO 64";
    gi.player_count = 2;
    gi.pak_inspect_fn = fake_pak_inspect;
    LauncherModel& m = model();
    init_model(m, gi);
    ASSERT_EQ(launcher_model_pak_ports(&m), 2);
    // Cleared after the init call, because initialisation can inspect ports as well and those
    // calls must not be counted here.
    s_pak = {};

    // A port equal to the count, or negative, is ignored by every operation.
    for (int port : {2, -1}) {
        launcher_model_set_tpak_rom(&m, port, "x.gb");
        launcher_model_set_tpak_save(&m, port, "x.sav");
        launcher_model_toggle_tpak(&m, port);
        launcher_model_clear_tpak(&m, port);
        EXPECT_EQ(launcher_model_tpak_enabled(&m, port), 0);
    }
    EXPECT_EQ(s_pak.count, 0);
    // Index 2 is the first slot past the two valid ports. Reading it directly shows that the
    // ignored calls did not store anything there.
    EXPECT_STREQ(m.settings.tpak_rom_path[2], "");
    EXPECT_EQ(m.settings.tpak_state[2], 0);

    // State 0 without a ROM counts as removed; toggling inserts it.
    EXPECT_EQ(launcher_model_tpak_enabled(&m, 0), 0);
    launcher_model_toggle_tpak(&m, 0);
    EXPECT_EQ(m.settings.tpak_state[0], 1);
    EXPECT_EQ(launcher_model_tpak_enabled(&m, 0), 1);

    // Choosing a ROM does two things at once: it marks the pak as inserted and runs an inspection,
    // whose result is cached per port.
    launcher_model_set_tpak_rom(&m, 1, "poke.gb");
    EXPECT_EQ(m.settings.tpak_state[1], 1);
    EXPECT_EQ(s_pak.count, 1);
    EXPECT_EQ(s_pak.rom, "poke.gb");
    EXPECT_TRUE(s_pak.save_null);  // an empty save path goes as null
    EXPECT_EQ(m.tpak_inspected[1], 1);
    EXPECT_STREQ(m.tpak_info[1].title, "T:poke.gb");

    // The inspection looks at the ROM and the save together, so a new save path makes the cached
    // result out of date and causes a second call.
    launcher_model_set_tpak_save(&m, 1, "poke.sav");
    EXPECT_EQ(s_pak.count, 2);
    EXPECT_EQ(s_pak.save, "poke.sav");

    // State 0 with a ROM counts as inserted; toggling then stores -1.
    m.settings.tpak_state[1] = 0;
    EXPECT_EQ(launcher_model_tpak_enabled(&m, 1), 1);
    launcher_model_toggle_tpak(&m, 1);
    EXPECT_EQ(m.settings.tpak_state[1], -1);
    EXPECT_EQ(launcher_model_tpak_enabled(&m, 1), 0);
    launcher_model_toggle_tpak(&m, 1);
    EXPECT_EQ(m.settings.tpak_state[1], 1);

    // A failed inspection leaves the cache empty.
    launcher_model_set_tpak_rom(&m, 1, "unreadable.gb");
    EXPECT_EQ(m.tpak_inspected[1], 0);
    EXPECT_STREQ(m.tpak_info[1].title, "");

    launcher_model_set_tpak_rom(&m, 1, "poke.gb");
    // The count is taken after the ROM was set again, so the comparison below covers the clear
    // call alone.
    const int before = s_pak.count;
    launcher_model_clear_tpak(&m, 1);
    EXPECT_STREQ(m.settings.tpak_rom_path[1], "");
    EXPECT_STREQ(m.settings.tpak_save_path[1], "");
    EXPECT_EQ(m.settings.tpak_state[1], 0);
    EXPECT_EQ(m.tpak_inspected[1], 0);
    EXPECT_EQ(m.tpak_info[1].lead, 0);
    EXPECT_EQ(s_pak.count, before);  // no ROM: nothing to ask

    // 511 characters fit; 512 are refused and the old path stays.
    const std::string fits(511, 'a'), too_long(512, 'b');
    launcher_model_set_tpak_rom(&m, 0, fits.c_str());
    EXPECT_EQ(std::string(m.settings.tpak_rom_path[0]), fits);
    launcher_model_set_tpak_rom(&m, 0, too_long.c_str());
    EXPECT_EQ(std::string(m.settings.tpak_rom_path[0]), fits);
    // Null is a valid argument here and empties the path, unlike a path that is too long, which
    // changes nothing.
    launcher_model_set_tpak_rom(&m, 0, nullptr);
    EXPECT_STREQ(m.settings.tpak_rom_path[0], "");
}

// ------------------------------------------------------------- passwords ----

Bytes record_of(const uint8_t d[12], uint8_t version = 1) {
    // The record is 22 bytes: seven letters, a zero byte and the version at indexes 0 to 8, the
    // twelve digits as plain numbers at 9 to 20, and the checksum at 21. The checksum covers only
    // the digits, so a record with another version still has a valid one.
    Bytes r = {'Q', 'R', 'V', 'P', 'A', 'S', 'S', 0, version};
    r.insert(r.end(), d, d + 12);
    r.push_back(launcher_password_checksum(d));
    return r;
}

TEST(LauncherCartPassword, checksum_of_the_record) {
    const uint8_t d[12] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4};
    // The expected value is computed here on its own, not taken from the model. The first digit
    // turns 0x9A into (154 ^ 1) * 33 = 5115, which is 251 modulo 256. The loop stops before the
    // twelfth digit, which is mixed in by XOR alone on the last line.
    uint32_t h = 0x9A;
    for (int i = 0; i < 11; ++i) h = ((h ^ d[i]) * 33) % 256;
    EXPECT_EQ(launcher_password_checksum(d), uint8_t(h ^ d[11]));
}

TEST(LauncherCartPassword, commit_table) {
    karvo_test::TempDir dir;
    const std::string path = (dir / "save.dat").string();
    // A password is twelve digits from 1 to 8. Dashes, spaces, tabs and line ends are skipped, and
    // the accepted text is shown again in groups of four. Anything else refuses the whole input,
    // and no file is created.
    struct Row {
        const char* text;
        bool commits;
        const char* shown;
    } rows[] = {
        {"1234-5678-1234", true, "1234-5678-1234"},
        {" 8765 4321\t8765\r\n", true, "8765-4321-8765"},
        {"111111111111", true, "1111-1111-1111"},
        {"1234-5678-1239", false, ""},   // a 9
        {"1234-5678-123", false, ""},    // eleven digits
        {"1234-5678-12345", false, ""},  // thirteen
        {"1234-5678-0234", false, ""},   // a 0
        {"1234-5678-123a", false, ""},
        {"", false, ""},
    };
    for (const Row& r : rows) {
        // Without this the file of an earlier accepted row would still exist and make a refused
        // row look like a commit.
        fs::remove(path);
        VantoLauncherCGameInfo gi{};
        gi.system_name = "NINTENDO ENTERTAINMENT SYSTEM";
        gi.password_record_path = path.c_str();
        // The 22 bytes of the record fill indexes 100 to 121, so the two loops below check that
        // everything before 100 and from 122 on is zero.
        gi.password_record_offset = 100;
        LauncherModel& m = model();
        init_model(m, gi);
        launcher_model_password_commit(&m, r.text);
        EXPECT_EQ(fs::exists(path), r.commits) << r.text;
        EXPECT_STREQ(m.password_text, r.shown) << r.text;
        if (!r.commits) continue;
        const Bytes file = read_bytes(path);
        ASSERT_EQ(file.size(), 2048u) << r.text;  // a size of 0 counts as 2048
        // The length is given as 9 because the expected bytes contain a zero, at which a string
        // comparison would stop.
        EXPECT_EQ(std::memcmp(file.data() + 100, "QRVPASS\0\1", 9), 0);
        for (size_t i = 0; i < 100; ++i) ASSERT_EQ(file[i], 0) << i;
        for (size_t i = 122; i < file.size(); ++i) ASSERT_EQ(file[i], 0) << i;
    }
}

TEST(LauncherCartPassword, commit_keeps_the_rest_of_a_save_and_its_size) {
    karvo_test::TempDir dir;
    const std::string path = (dir / "save.dat").string();
    struct Row {
        size_t existing;
        int32_t file_size, offset;
        size_t want_size, at;
    } rows[] = {
        {4096, 0, 16, 4096, 16},  // larger than the declared size: kept
        {10, 64, 0, 64, 0},       // padded to the declared size
        {0, 30, 20, 42, 20},      // padded to cover the record
        {0, -5, -3, 2048, 0},     // negative offset counts as 0
    };
    for (const Row& r : rows) {
        fs::remove(path);
        // The filler differs from the zero used for padding, so kept bytes and added bytes can be
        // told apart.
        Bytes old(r.existing, 0xAB);
        if (r.existing) write_bytes(path, old);
        VantoLauncherCGameInfo gi{};
        gi.system_name = "NINTENDO ENTERTAINMENT SYSTEM";
        gi.password_record_path = path.c_str();
        gi.password_record_file_size = r.file_size;
        gi.password_record_offset = r.offset;
        LauncherModel& m = model();
        init_model(m, gi);
        launcher_model_password_commit(&m, "2222-3333-4444");
        const Bytes file = read_bytes(path);
        // This must stop the test on failure, since the comparison below reads 22 bytes from the
        // record's position without another check of the size.
        ASSERT_EQ(file.size(), r.want_size) << r.existing;
        const uint8_t d[12] = {2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};
        const Bytes rec = record_of(d);
        EXPECT_TRUE(std::equal(rec.begin(), rec.end(), file.begin() + std::ptrdiff_t(r.at)));
        for (size_t i = 0; i < file.size(); ++i) {
            if (i >= r.at && i < r.at + 22) continue;
            // Old bytes keep their value and bytes past the old end are zero. Only the 4096-byte
            // row has old bytes outside the record; in the 10-byte row the record covers all of
            // them.
            ASSERT_EQ(file[i], i < r.existing ? 0xAB : 0) << i;
        }
        EXPECT_STREQ(m.password_text, "2222-3333-4444");
    }
}

TEST(LauncherCartPassword, reload_rejects_bad_records) {
    karvo_test::TempDir dir;
    const std::string path = (dir / "save.dat").string();
    const uint8_t good[12] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5};
    uint8_t zero_digit[12];
    std::memcpy(zero_digit, good, 12);
    // record_of computes a fresh checksum for these digits, so the range of the digit is the only
    // thing left to reject.
    zero_digit[3] = 0;
    struct Row {
        const char* name;
        Bytes record;
        const char* shown;
    } rows[] = {
        {"good", record_of(good), "1234-5678-8765"},
        {"checksum",
         [&] {
             Bytes b = record_of(good);
             // Index 21 is the checksum itself. The digits stay good, so this row fails on the
             // mismatch alone.
             b[21] ^= 1;
             return b;
         }(),
         ""},
        {"version 2", record_of(good, 2), ""},
        {"magic",
         [&] {
             Bytes b = record_of(good);
             b[0] = 'X';
             return b;
         }(),
         ""},
        {"zero byte",
         [&] {
             Bytes b = record_of(good);
             // Index 7 is the zero byte between the letters and the version, which is checked
             // along with the letters.
             b[7] = 1;
             return b;
         }(),
         ""},
        {"digit 0", record_of(zero_digit), ""},
        {"short",
         [&] {
             Bytes b = record_of(good);
             // The record is the last thing in the file, so dropping one byte makes the file end
             // before the checksum, after 8 + 21 = 29 bytes.
             b.pop_back();
             return b;
         }(),
         ""},
    };
    for (const Row& r : rows) {
        Bytes file(8, 0xEE);  // the record sits at offset 8
        file.insert(file.end(), r.record.begin(), r.record.end());
        write_bytes(path, file);
        VantoLauncherCGameInfo gi{};
        gi.system_name = "NINTENDO ENTERTAINMENT SYSTEM";
        gi.password_record_path = path.c_str();
        gi.password_record_offset = 8;
        LauncherModel& m = model();
        init_model(m, gi);
        // Set after init_model, which may already have read the record. An empty text afterwards
        // then shows that the reload cleared it, not that it was empty all along.
        std::strcpy(m.password_text, "stale");
        launcher_model_password_reload(&m);
        EXPECT_STREQ(m.password_text, r.shown) << r.name;
    }
    fs::remove(path);
    // No new init here: the model still has the path from the last row, and the file at that path
    // has just been removed.
    LauncherModel& m = model();
    std::strcpy(m.password_text, "stale");
    launcher_model_password_reload(&m);
    EXPECT_STREQ(m.password_text, "");  // no file: no password
}

TEST(LauncherCartPassword, text_file_without_a_record) {
    karvo_test::TempDir dir;
    const std::string path = (dir / "password.txt").string();
    VantoLauncherCGameInfo gi{};
    gi.system_name = "GAME BOY";
    gi.password_text_path = path.c_str();
    LauncherModel& m = model();
    init_model(m, gi);
    // With only a text path the password is free text. Letters, a space and the digit 9 are all
    // kept, although the record form would refuse them. The file gets the text and one line end.
    launcher_model_password_commit(&m, "ABCD 9999");
    EXPECT_EQ(read_bytes(path), (Bytes{'A', 'B', 'C', 'D', ' ', '9', '9', '9', '9', '\n'}));
    EXPECT_STREQ(m.password_text, "ABCD 9999");
    // The reload takes the first line only and drops the carriage return as well as the line feed.
    write_bytes(path, {'x', 'y', '\r', '\n', 'z', '\n'});
    launcher_model_password_reload(&m);
    EXPECT_STREQ(m.password_text, "xy");
    // Null is committed like an empty password: the file is still written and holds just the line
    // end.
    launcher_model_password_commit(&m, nullptr);
    EXPECT_EQ(read_bytes(path), Bytes{'\n'});
    EXPECT_STREQ(m.password_text, "");
}

// ------------------------------------------------------------- ROM patch ----

// A verified cartridge with patching offered; the cache folder is made.
struct PatchFixture {
    // The folder is declared first, so it exists before the other members are used and is removed
    // after them.
    karvo_test::TempDir dir;
    std::string rom_path, patch_path, cache_dir, expected_sha1;
    const char* sha1_list[1] = {nullptr};
    Bytes rom = pattern(1024, 3);
    // The first record replaces two bytes inside the ROM. The second starts at 0x400 = 1024,
    // exactly the ROM's size, so it appends four bytes and the result is 1028 bytes long.
    Bytes patch = ips({{0x10, {0xDE, 0xAD}}, {0x400, {1, 2, 3, 4}}});  // grows to 0x404
    Bytes patched;
    VantoLauncherCGameInfo gi{};

    explicit PatchFixture(const char* rom_name = "game.sfc") {
        rom_path = (dir / rom_name).string();
        patch_path = (dir / "fix.ips").string();
        cache_dir = (dir / "cache").string();
        // The folder is created here because the model does not make it: one of the status rows
        // removes it and gets an error instead of a new folder.
        fs::create_directories(cache_dir);
        write_bytes(rom_path, rom);
        write_bytes(patch_path, patch);
        patched = rom;
        patched[0x10] = 0xDE;
        patched[0x11] = 0xAD;
        patched.insert(patched.end(), {1, 2, 3, 4});
        // The expected digest is that of the unpatched ROM, since it is the source that has to
        // verify before a patch is applied.
        expected_sha1 = sha1_of(rom);
        // The list and gi hold pointers into this object's strings. The fixture therefore has to
        // stay in place while the model is in use, and a test that assigns a new string has to set
        // the pointer again.
        sha1_list[0] = expected_sha1.c_str();
        gi.system_name = "SUPER NINTENDO";
        gi.rom_expected_sha1 = sha1_list;
        gi.rom_expected_sha1_count = 1;
        gi.rom_patch_offered = 1;
        gi.rom_patch_cache_dir = cache_dir.c_str();
    }

    // The order is fixed: the init call resets the model, then the ROM is selected, then the
    // patch. It reads gi and the paths at the time of the call, so a test can change them between
    // construction and start().
    LauncherModel& start() {
        LauncherModel& m = model();
        init_model(m, gi);
        launcher_model_set_rom(&m, rom_path.c_str());
        launcher_model_set_rom_patch(&m, patch_path.c_str());
        return m;
    }

    // The name joins the digest of the source, a dash, the digest of the patch and the extension,
    // so another ROM or another patch gives another file. The digest comes from the patch bytes in
    // memory, not from the file on disk.
    std::string cache_name(const char* ext = ".sfc") const {
        return cache_dir + "/" + expected_sha1 + "-" + sha1_of(patch) + ext;
    }
};

TEST(LauncherCartRomPatch, prepares_and_reuses_the_cache_name) {
    PatchFixture f;
    LauncherModel& m = f.start();
    ASSERT_EQ(m.settings.rom_patch_enabled, 1);
    ASSERT_EQ(launcher_model_prepare_rom_patch(&m), 1) << m.rom_patch_status;
    EXPECT_STREQ(m.rom_patch_status, "Patch prepared and checksum-verified.");
    EXPECT_EQ(std::string(m.prepared_rom_path), f.cache_name());
    EXPECT_EQ(read_bytes(f.cache_name()), f.patched);
    EXPECT_EQ(std::string(m.prepared_rom_sha1_text), sha1_of(f.patched));
    EXPECT_EQ(std::string(m.settings.rom_patch_sha1), sha1_of(f.patched));
    EXPECT_EQ(std::string(m.settings.rom_patch_source_path), f.rom_path);
    // Eight hexadecimal digits with leading zeros, plus the terminator.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", vantoui_crc32_compute(f.patched.data(), f.patched.size()));
    EXPECT_STREQ(m.settings.rom_patch_crc32_text, crc);

    // The same source and patch give the same name, and the file is replaced.
    write_bytes(f.cache_name(), {9, 9, 9});
    ASSERT_EQ(launcher_model_prepare_rom_patch(&m), 1);
    EXPECT_EQ(std::string(m.prepared_rom_path), f.cache_name());
    EXPECT_EQ(read_bytes(f.cache_name()), f.patched);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(f.cache_dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);  // no temporary copy left behind

    // A cache folder that already ends in a separator gets no second one.
    const std::string slash = f.cache_dir + "/";
    // The model gets a bare pointer here, so the string has to stay alive through the call.
    m.rom_patch_cache_dir = slash.c_str();
    ASSERT_EQ(launcher_model_prepare_rom_patch(&m), 1);
    EXPECT_EQ(std::string(m.prepared_rom_path), f.cache_name());
}

TEST(LauncherCartRomPatch, cache_extension_from_the_source_name) {
    struct Row {
        const char* rom_name;
        // The extension starts at the last dot, so "game.tar.smc" gives ".smc". Without a dot, or
        // with more than 12 characters including the dot, the name falls back to ".rom".
        const char* ext;
    } rows[] = {
        {"game.sfc", ".sfc"},
        {"game.rom", ".rom"},
        {"game", ".rom"},
        {"game.abcdefghijk", ".abcdefghijk"},  // 12 characters with the dot
        {"game.abcdefghijkl", ".rom"},         // 13
        {"game.tar.smc", ".smc"},
    };
    for (const Row& r : rows) {
        PatchFixture f(r.rom_name);
        LauncherModel& m = f.start();
        ASSERT_EQ(launcher_model_prepare_rom_patch(&m), 1) << r.rom_name << ": " << m.rom_patch_status;
        EXPECT_EQ(std::string(m.prepared_rom_path), f.cache_name(r.ext)) << r.rom_name;
        EXPECT_TRUE(fs::exists(f.cache_name(r.ext))) << r.rom_name;
    }
    // A dot in a folder name is no extension.
    PatchFixture f("a.b");
    fs::create_directories(f.dir / "x.y");
    // The path is changed before start(), so the model only ever sees the new one. The file has
    // the same bytes, so the expected digest still matches.
    f.rom_path = (f.dir / "x.y" / "game").string();
    write_bytes(f.rom_path, f.rom);
    LauncherModel& m = f.start();
    ASSERT_EQ(launcher_model_prepare_rom_patch(&m), 1) << m.rom_patch_status;
    EXPECT_EQ(std::string(m.prepared_rom_path), f.cache_name(".rom"));
}

TEST(LauncherCartRomPatch, every_status) {
    struct Row {
        const char* name;
        // Runs after start(), on a model that could otherwise prepare the patch. Each row breaks
        // one condition, and the status shows which check caught it.
        std::function<void(PatchFixture&, LauncherModel&)> setup;
        int result;
        const char* status;
    };
    const std::vector<Row> rows = {
        {"patching off", [](PatchFixture&, LauncherModel& m) { launcher_model_toggle_rom_patch(&m); }, 1, ""},
        {"source not verified",
         [](PatchFixture& f, LauncherModel& m) {
             f.rom[0] ^= 0xFF;
             write_bytes(f.rom_path, f.rom);
             // The ROM is selected again so that the model hashes the changed bytes; changing the
             // file alone would leave the earlier verification standing.
             launcher_model_set_rom(&m, f.rom_path.c_str());
         },
         0, "The source ROM must verify before applying a patch."},
        {"no expectation",
         [](PatchFixture& f, LauncherModel& m) {
             f.gi.rom_expected_sha1 = nullptr;
             f.gi.rom_expected_sha1_count = 0;
             // Here the model is set up again without any digest to compare with. A ROM that
             // nothing vouches for is treated like one that failed.
             init_model(m, f.gi);
             launcher_model_set_rom(&m, f.rom_path.c_str());
             launcher_model_set_rom_patch(&m, f.patch_path.c_str());
         },
         0, "The source ROM must verify before applying a patch."},
        {"no cache folder", [](PatchFixture&, LauncherModel& m) { m.rom_patch_cache_dir = nullptr; }, 0,
         "Patch file or cache directory is unavailable."},
        {"no patch path", [](PatchFixture&, LauncherModel& m) { m.settings.rom_patch_path[0] = '\0'; }, 0,
         "Patch file or cache directory is unavailable."},
        {"missing cache folder", [](PatchFixture& f, LauncherModel&) { fs::remove_all(f.cache_dir); }, 0,
         "Patch file or cache directory is unavailable."},
        {"patch missing", [](PatchFixture& f, LauncherModel&) { fs::remove(f.patch_path); }, 0,
         "Could not read the source ROM or patch file."},
        {"not a patch",
         [](PatchFixture& f, LauncherModel&) {
             write_bytes(f.patch_path, {'N', 'O', 'P', 'E', '!'});
         },
         0, "Patch rejected: wrong source, invalid data, or checksum failure."},
        {"other release",
         [](PatchFixture&, LauncherModel& m) {
             m.rom_patch_expected_sha1 = "0123456789012345678901234567890123456789";
         },
         0, "This executable was built for a different patch release."},
        {"cache path too long",
         [](PatchFixture& f, LauncherModel& m) {
             // The loop ends with a folder path of 440 to 500 characters, which can still be
             // created. The file name adds a slash, two digests of 40, a dash and ".sfc", 86 in
             // all, so the full path has at least 526 characters and passes the 511 that fit.
             fs::path deep = f.cache_dir;
             while (deep.string().size() < 440) deep /= std::string(60, 'd');
             fs::create_directories(deep);
             f.cache_dir = deep.string();
             // Assigning cache_dir may have moved its buffer, so the model needs the new pointer.
             m.rom_patch_cache_dir = f.cache_dir.c_str();
         },
         0, "The patched-ROM cache path is too long."},
        {"cache name taken by a folder",
         [](PatchFixture& f, LauncherModel&) { fs::create_directories(fs::path(f.cache_name()) / "x"); }, 0,
         "Could not publish the patched-ROM cache."},
    };
    for (const Row& r : rows) {
        // Every row gets fresh files, because the setups delete or overwrite them.
        PatchFixture f;
        LauncherModel& m = f.start();
        // A leftover value from an earlier run must not survive when nothing is patched, or the
        // game would start with the old copy.
        std::strcpy(m.prepared_rom_path, "stale");
        r.setup(f, m);
        EXPECT_EQ(launcher_model_prepare_rom_patch(&m), r.result) << r.name;
        EXPECT_STREQ(m.rom_patch_status, r.status) << r.name;
        if (r.result == 1) {
            // Unpatched: the media starts as selected.
            EXPECT_STREQ(m.prepared_rom_path, "") << r.name;
            EXPECT_EQ(std::string(m.settings.rom_patch_source_path), f.rom_path);
            EXPECT_STREQ(m.settings.rom_patch_sha1, "");
        }
    }

    // A write that fails leaves the cache file of that name as it was.
    PatchFixture f;
    LauncherModel& m = f.start();
    write_bytes(f.cache_name(), {7, 7});
    {
        // The patched ROM has 1028 bytes, so the write breaks off at 512. The old two bytes are
        // still there afterwards because the new contents are not written over the cache file
        // directly.
        FileSizeLimit limit(512);
        EXPECT_EQ(launcher_model_prepare_rom_patch(&m), 0);
    }
    EXPECT_STREQ(m.rom_patch_status, "Could not write the patched-ROM cache.");
    EXPECT_EQ(read_bytes(f.cache_name()), (Bytes{7, 7}));
    EXPECT_STREQ(m.prepared_rom_path, "");
}

// The steps run on one model in sequence. Each prepare call puts values back so that the following
// toggle or clear has something to remove.
TEST(LauncherCartRomPatch, set_clear_toggle) {
    PatchFixture f;
    LauncherModel& m = f.start();
    ASSERT_EQ(launcher_model_prepare_rom_patch(&m), 1);

    launcher_model_toggle_rom_patch(&m);  // off: the prepared copy is dropped
    EXPECT_EQ(m.settings.rom_patch_enabled, 0);
    EXPECT_STREQ(m.prepared_rom_path, "");
    EXPECT_STREQ(m.prepared_rom_sha1_text, "");
    launcher_model_toggle_rom_patch(&m);
    EXPECT_EQ(m.settings.rom_patch_enabled, 1);

    const std::string too_long(512, 'p');
    launcher_model_set_rom_patch(&m, too_long.c_str());  // refused, not cut
    EXPECT_EQ(std::string(m.settings.rom_patch_path), f.patch_path);

    ASSERT_EQ(launcher_model_prepare_rom_patch(&m), 1);
    // Clearing goes further than switching off: it also forgets the patch path, the stored digests
    // and the status text.
    launcher_model_clear_rom_patch(&m);
    EXPECT_EQ(m.settings.rom_patch_enabled, 0);
    for (const char* s :
         {m.settings.rom_patch_path, m.settings.rom_patch_source_path, m.settings.rom_patch_sha1,
          m.settings.rom_patch_crc32_text, m.prepared_rom_path, m.prepared_rom_sha1_text, m.rom_patch_status})
        EXPECT_STREQ(s, "");

    // Patching cannot be switched on without a path. The toggle leaves the setting at 0 and
    // explains why, and the next successful selection removes that message.
    launcher_model_toggle_rom_patch(&m);  // no patch path
    EXPECT_EQ(m.settings.rom_patch_enabled, 0);
    EXPECT_STREQ(m.rom_patch_status, "Select a patch file first.");

    launcher_model_set_rom_patch(&m, f.patch_path.c_str());
    EXPECT_EQ(m.settings.rom_patch_enabled, 1);
    EXPECT_STREQ(m.rom_patch_status, "");
    // Null acts as a clear and not as a refused path, so patching goes off.
    launcher_model_set_rom_patch(&m, nullptr);
    EXPECT_EQ(m.settings.rom_patch_enabled, 0);

    // Not offered: the setters do nothing.
    m.rom_patch_offered = 0;
    launcher_model_set_rom_patch(&m, f.patch_path.c_str());
    EXPECT_STREQ(m.settings.rom_patch_path, "");
    // When patching is not offered there is nothing to do, and that is reported as success, as
    // with patching switched off.
    EXPECT_EQ(launcher_model_prepare_rom_patch(&m), 1);
}

// ----------------------------------------------------------------- MSU-1 ----

TEST(LauncherCartMsu1, patch_writes_beside_the_rom_and_selects_it) {
    karvo_test::TempDir dir;
    const Bytes rom = pattern(2048, 1);
    const std::string rom_path = (dir / "quest.sfc").string(), patch_path = (dir / "msu.ips").string();
    write_bytes(rom_path, rom);
    write_bytes(patch_path, ips({{4, {0x55}}}));
    VantoLauncherCGameInfo gi{};
    gi.system_name = "SUPER NINTENDO";
    gi.msu1_offered = 1;
    gi.msu1_patch_path = patch_path.c_str();
    // The offer to patch appears when the selected ROM matches this checksum, which is why it is
    // computed from the very bytes just written.
    gi.rom_crc32_given = 1;
    gi.rom_expected_crc32 = vantoui_crc32_compute(rom.data(), rom.size());
    LauncherModel& m = model();
    init_model(m, gi);
    launcher_model_set_rom(&m, rom_path.c_str());
    ASSERT_EQ(m.msu1_patch_offer, 1);

    // The output name is the ROM's name with ".msu1" put in before the extension, in the same
    // folder.
    const std::string out = (dir / "quest.msu1.sfc").string();
    // An older output of one byte makes it visible whether a failed attempt touches the file.
    write_bytes(out, {1});
    {
        // The patched ROM has 2048 bytes, so the write fails halfway. The pipe is not a regular
        // file and is not subject to the limit, so the message still gets through.
        FileSizeLimit limit(1024);  // a failed write keeps the old file
        StderrPipe err;
        launcher_model_apply_msu1_patch(&m);
        const std::string log = err.take();
        EXPECT_NE(log.find("[launcher] cannot write " + out), std::string::npos) << log;
    }
    EXPECT_EQ(read_bytes(out), Bytes{1});
    EXPECT_EQ(m.msu1_patch_done, 0);

    // After the failure the same call works without selecting the ROM again. On success the offer
    // is withdrawn and the selected media becomes the new file.
    launcher_model_apply_msu1_patch(&m);
    Bytes want = rom;
    want[4] = 0x55;
    EXPECT_EQ(read_bytes(out), want);
    EXPECT_EQ(m.msu1_patch_done, 1);
    EXPECT_EQ(m.msu1_patch_offer, 0);
    EXPECT_EQ(std::string(m.media_path), out);

    // A bad patch logs and writes nothing.
    write_bytes(patch_path, {'B', 'P', 'S', '1', 0});
    // The success above left the patched file selected, so the original has to be chosen again.
    // The offer is then set by hand, so that the call below does not depend on the selection
    // renewing it.
    launcher_model_set_rom(&m, rom_path.c_str());
    m.msu1_patch_offer = 1;
    fs::remove(out);
    StderrPipe err;
    launcher_model_apply_msu1_patch(&m);
    EXPECT_EQ(err.take(), "launcher: IPS patch failed (" + patch_path + ")\n");
    EXPECT_FALSE(fs::exists(out));

    // Skipping also marks the matter as done, so the done flag alone does not say that a patched
    // file exists.
    launcher_model_skip_msu1_patch(&m);
    EXPECT_EQ(m.msu1_patch_offer, 0);
    EXPECT_EQ(m.msu1_patch_done, 1);
}

TEST(LauncherCartMsu1, output_name_too_long_is_refused) {
    karvo_test::TempDir dir;
    fs::path folder = dir.path();
    while (folder.string().size() < 440) folder /= std::string(50, 'f');
    fs::create_directories(folder);
    // The stem fills the path up to exactly 511 characters: folder, one separator, stem and four
    // for ".sfc". The ROM path is thus still accepted, while the output with ".msu1" would need
    // 516.
    const std::string stem(511 - folder.string().size() - 1 - 4, 's');
    const std::string rom_path = (folder / (stem + ".sfc")).string();
    ASSERT_EQ(rom_path.size(), 511u);
    const std::string patch_path = (dir / "msu.ips").string();
    write_bytes(rom_path, pattern(1024, 2));
    write_bytes(patch_path, ips({{0, {1}}}));
    VantoLauncherCGameInfo gi{};
    gi.system_name = "SUPER NINTENDO";
    gi.msu1_offered = 1;
    gi.msu1_patch_path = patch_path.c_str();
    LauncherModel& m = model();
    init_model(m, gi);
    launcher_model_set_rom(&m, rom_path.c_str());
    // No checksum is declared here, so the offer is set directly to reach the code that builds the
    // name.
    m.msu1_patch_offer = 1;
    launcher_model_apply_msu1_patch(&m);
    EXPECT_EQ(m.msu1_patch_done, 0);
    EXPECT_EQ(std::string(m.media_path), rom_path);
    // The patch file lies in the outer folder, so the ROM is the only file that may be found here.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

// --------------------------------------------------------------- save RAM ----

TEST(LauncherCartSram, backup_before_every_change) {
    karvo_test::TempDir dir;
    const std::string save = (dir / "game.srm").string(), bak = save + ".bak",
                      chosen = (dir / "other.srm").string();
    // The sizes are chosen around the limit of 1024 used below. The backup of 2048 bytes is cut
    // short, while the 512 bytes of the import would fit, so a refused import can only come from
    // the backup.
    const Bytes old_save = pattern(2048, 5), new_save = pattern(512, 9);
    enum Op { kImport, kClear };
    enum Trouble { kNone, kBakIsFolder, kBakShort, kNoSave };
    struct Row {
        const char* name;
        Op op;
        Trouble trouble;
        bool changed;
    } rows[] = {
        {"import", kImport, kNone, true},
        {"import without a save", kImport, kNoSave, true},
        {"import, copy cannot open", kImport, kBakIsFolder, false},
        {"import, copy cut short", kImport, kBakShort, false},
        {"clear", kClear, kNone, true},
        {"clear, copy cannot open", kClear, kBakIsFolder, false},
        {"clear, copy cut short", kClear, kBakShort, false},
    };
    for (const Row& r : rows) {
        // remove_all is needed for the backup because an earlier row may have left a folder with
        // contents under that name.
        fs::remove_all(save);
        fs::remove_all(bak);
        if (r.trouble != kNoSave) write_bytes(save, old_save);
        write_bytes(chosen, new_save);
        // A folder at the backup's path cannot be opened for writing, so the copy fails before its
        // first byte.
        if (r.trouble == kBakIsFolder) fs::create_directories(fs::path(bak) / "x");
        VantoLauncherCGameInfo gi{};
        gi.system_name = "SUPER NINTENDO";
        gi.sram_path = save.c_str();
        LauncherModel& m = model();
        init_model(m, gi);
        {
            // For the other rows the limit is set to infinity, so the same block serves all of
            // them.
            FileSizeLimit limit(r.trouble == kBakShort ? 1024 : RLIM_INFINITY);
            if (r.op == kImport)
                launcher_model_import_sram(&m, chosen.c_str());
            else
                launcher_model_clear_sram(&m);
        }
        // If the old save cannot be copied completely, the import or the clear must not happen at
        // all, since the player's only copy would be lost.
        if (!r.changed) {
            EXPECT_EQ(read_bytes(save), old_save) << r.name;
            continue;
        }
        if (r.op == kImport)
            EXPECT_EQ(read_bytes(save), new_save) << r.name;
        else
            EXPECT_FALSE(fs::exists(save)) << r.name;
        // Without an old save there is nothing to copy. The import goes ahead and no empty backup
        // is made.
        if (r.trouble == kNoSave)
            EXPECT_FALSE(fs::exists(bak)) << r.name;
        else
            EXPECT_EQ(read_bytes(bak), old_save) << r.name;
    }

    // An import whose file cannot be read leaves everything alone.
    write_bytes(save, old_save);
    fs::remove_all(bak);
    // The model is still set up from the last row and points at the same save. The missing file
    // has to be noticed before the backup step, as no ".bak" may appear.
    launcher_model_import_sram(&model(), (dir / "missing.srm").string().c_str());
    EXPECT_EQ(read_bytes(save), old_save);
    EXPECT_FALSE(fs::exists(bak));
}

// ----------------------------------------------------- atomic replacement ----

TEST(LauncherCartFiles, failed_write_keeps_the_old_file) {
    karvo_test::TempDir dir;
    const std::string record = (dir / "save.dat").string(), text = (dir / "pw.txt").string();
    const Bytes old_record(2048, 0x11), old_text = {'o', 'l', 'd', '\n'};
    write_bytes(record, old_record);
    write_bytes(text, old_text);
    struct Row {
        const char* path;
        const char* record_path;
        const char* text_path;
        const Bytes* old;
    } rows[] = {
        {record.c_str(), record.c_str(), nullptr, &old_record},
        {text.c_str(), nullptr, text.c_str(), &old_text},
    };
    for (const Row& r : rows) {
        VantoLauncherCGameInfo gi{};
        gi.system_name = "NINTENDO ENTERTAINMENT SYSTEM";
        gi.password_record_path = r.record_path;
        gi.password_text_path = r.text_path;
        LauncherModel& m = model();
        init_model(m, gi);
        std::string log;
        {
            // Two bytes are less than either output needs, so both the record and the short text
            // line fail to be written.
            FileSizeLimit limit(2);
            // Created after the limit and so destroyed before it. The message is taken out inside
            // the block, where both are still alive.
            StderrPipe err;
            launcher_model_password_commit(&m, "1111-2222-3333");
            log = err.take();
        }
        EXPECT_EQ(read_bytes(r.path), *r.old) << r.path;
        EXPECT_NE(log.find(std::string("[launcher] cannot write ") + r.path), std::string::npos) << log;
        // The folder holds just the record file and the text file. A third entry would be a partly
        // written copy that was not cleaned up.
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
        EXPECT_EQ(files, 2u);  // no temporary file left
    }
}

// ------------------------------------------------------ the other settings ----

TEST(LauncherCartSettings, offered_switches_and_setters) {
    VantoLauncherCGameInfo gi{};
    gi.system_name = "GAME BOY ADVANCE";
    gi.solar_offered = gi.integer_scale_offered = gi.hdpack_offered = gi.msu1_offered = 1;
    gi.virtual_stylus_offered = gi.zapper_offered = 1;
    LauncherModel& m = model();
    init_model(m, gi);
    // A reference into the model, so it shows every change made by the setters below without being
    // fetched again.
    VantoLauncherCSettings& s = m.settings;

    struct Text {
        const char* in;
        const char* zip;
        const char* country;
    } texts[] = {
        {"  12345\t", "12345", "12345"},
        {"\t 0123456789abcdefgh ", "0123456789abcde", "0123456"},
        {nullptr, "", ""},
        {"   ", "", ""},
    };
    for (const Text& t : texts) {
        launcher_model_set_solar_zip(&m, t.in);
        launcher_model_set_solar_country(&m, t.in);
        EXPECT_STREQ(s.solar_zip, t.zip);
        EXPECT_STREQ(s.solar_country, t.country);
    }
    struct Clamp {
        // The same input goes to both setters. The step is held within 0 to 8 and the full-sun
        // value within 300 to 1200, so 700 gives 8 and 700.
        int in, step, sun;
    } clamps[] = {{-3, 0, 300}, {4, 4, 300}, {9, 8, 300}, {700, 8, 700}, {5000, 8, 1200}};
    for (const Clamp& c : clamps) {
        launcher_model_set_solar_manual_step(&m, c.in);
        launcher_model_set_solar_full_sun(&m, c.in);
        EXPECT_EQ(s.solar_manual_step, c.step) << c.in;
        EXPECT_EQ(s.solar_full_sun, c.sun) << c.in;
    }
    launcher_model_set_solar_source(&m, 5);
    EXPECT_EQ(s.solar_source, 1);
    launcher_model_set_solar_source(&m, 0);
    EXPECT_EQ(s.solar_source, 0);

    // The three switches start at 0, so one pass turns them on and the next turns them off again.
    for (int want : {1, 0}) {
        launcher_model_toggle_integer_scale(&m);
        launcher_model_toggle_hdpack(&m);
        launcher_model_toggle_msu1(&m);
        EXPECT_EQ(s.integer_scale, want);
        EXPECT_EQ(s.hdpack_enabled, want);
        EXPECT_EQ(s.msu1_enabled, want);
    }

    s.virtual_stylus = 0;  // 0 or more is on
    EXPECT_EQ(launcher_model_virtual_stylus_available(&m), 1);
    EXPECT_EQ(launcher_model_virtual_stylus_enabled(&m), 1);
    // Off is stored as -1, because 0 already means on. Toggling back stores 1, so the undecided 0
    // does not return.
    launcher_model_toggle_virtual_stylus(&m);
    EXPECT_EQ(s.virtual_stylus, -1);
    EXPECT_EQ(launcher_model_virtual_stylus_enabled(&m), 0);
    launcher_model_toggle_virtual_stylus(&m);
    EXPECT_EQ(s.virtual_stylus, 1);

    // With assist actions the settings block carries the light-gun pair.
    karvo_test::TempDir dir;
    // The bindings store needs its files before the light-gun pair can be saved there. Both paths
    // lie in the temporary folder.
    launcher_binds_load(&m, (dir / "config.ini").string().c_str(), (dir / "keybinds.ini").string().c_str());
    m.assist_offered = 1;
    launcher_model_toggle_zapper_mouse(&m);
    EXPECT_EQ(s.zapper_mouse, 1);
    launcher_model_toggle_zapper_mouse(&m);
    EXPECT_EQ(s.zapper_mouse, -1);
    launcher_model_toggle_zapper_crosshair(&m);
    EXPECT_EQ(s.zapper_crosshair, 1);
    // From here on the same toggles go to the other place: the model's own fields and the bindings
    // file, while the settings block keeps its last values.
    m.assist_offered = 0;
    launcher_model_toggle_zapper_crosshair(&m);
    EXPECT_EQ(s.zapper_crosshair, 1);  // without them the block stays
    EXPECT_EQ(m.zapper_crosshair, 0);  // and the bindings store takes the pair
    // Starting at -1, a value the store is not expected to give, shows that both results were
    // really filled in.
    int mouse = -1, crosshair = -1;
    vui_nes_zapper_get(launcher_binds_keybinds_path(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 0);
    EXPECT_EQ(crosshair, 0);
    // Both values are stored together, so changing the mouse must write the crosshair back
    // unchanged.
    launcher_model_toggle_zapper_mouse(&m);
    vui_nes_zapper_get(launcher_binds_keybinds_path(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 1);
    EXPECT_EQ(crosshair, 0);

    const std::string fits(511, 'h'), too_long(512, 'H');
    launcher_model_set_hdpack_dir(&m, fits.c_str());
    launcher_model_set_msu1_dir(&m, fits.c_str());
    launcher_model_set_hdpack_dir(&m, too_long.c_str());
    launcher_model_set_msu1_dir(&m, too_long.c_str());
    EXPECT_EQ(std::string(s.hdpack_dir), fits);
    EXPECT_EQ(std::string(s.msu1_dir), fits);
    launcher_model_set_hdpack_dir(&m, nullptr);
    EXPECT_STREQ(s.hdpack_dir, "");

    // Not offered: nothing changes.
    VantoLauncherCGameInfo none{};
    none.system_name = "GAME BOY ADVANCE";
    init_model(m, none);
    // Comparing the whole block byte by byte also catches a setter that changes a field other than
    // its own.
    const VantoLauncherCSettings before = m.settings;
    launcher_model_set_solar_zip(&m, "999");
    launcher_model_set_solar_full_sun(&m, 900);
    launcher_model_toggle_integer_scale(&m);
    launcher_model_toggle_hdpack(&m);
    launcher_model_toggle_msu1(&m);
    launcher_model_toggle_virtual_stylus(&m);
    launcher_model_toggle_zapper_mouse(&m);
    EXPECT_EQ(std::memcmp(&before, &m.settings, sizeof before), 0);
    EXPECT_EQ(launcher_model_virtual_stylus_enabled(&m), 0);
}

}  // namespace

namespace {

// What the model reads at start: each pak port with a cartridge is
// inspected, and the password comes from its record.
TEST(LauncherCartInit, inspects_paks_and_reloads_the_password) {
    karvo_test::TempDir dir;
    const std::string record = (dir / "save.dat").string();
    const uint8_t good[12] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5};
    write_bytes(record, record_of(good));
    VantoLauncherCGameInfo gi{};
    gi.system_name = "NINTENDO 64";
    gi.player_count = 2;
    gi.pak_inspect_fn = fake_pak_inspect;
    gi.password_record_path = record.c_str();
    VantoLauncherCSettings s{};
    // Only port 1 has a ROM, so of the two ports just this one may be inspected.
    std::snprintf(s.tpak_rom_path[1], sizeof s.tpak_rom_path[1], "%s", "second.gb");
    // Reset before the init call this time, since the inspections made during initialisation are
    // what is being counted.
    s_pak = {};
    LauncherModel& m = model();
    launcher_model_init(&m, &s, &gi, nullptr);
    EXPECT_EQ(s_pak.count, 1);
    EXPECT_EQ(s_pak.rom, "second.gb");
    EXPECT_EQ(m.tpak_inspected[0], 0);
    EXPECT_EQ(m.tpak_inspected[1], 1);
    EXPECT_STREQ(m.password_text, "1234-5678-8765");
}

}  // namespace

namespace {

// Which selections the model remembers in its ROM side file at commit: only a
// cartridge that was hashed and matches every digest the game declares.
TEST(LauncherCartSideFile, remembered_only_when_the_rom_checks_out) {
    karvo_test::TempDir dir;
    const Bytes rom = pattern(4096, 3);
    const fs::path rom_path = dir / "game.sfc";
    write_bytes(rom_path, rom);
    // The name looks like a cartridge, but a folder cannot be read as a file, so no digest is ever
    // computed for it.
    const fs::path folder = dir / "folder.sfc";
    fs::create_directory(folder);

    const uint32_t crc = vantoui_crc32_compute(rom.data(), rom.size());
    uint8_t good_sha256[1][32], bad_sha256[1][32];
    vantoui_sha256_compute(rom.data(), rom.size(), good_sha256[0]);
    std::memcpy(bad_sha256[0], good_sha256[0], 32);
    // A single changed bit in the last byte must be enough, so a comparison that stops early would
    // be noticed.
    bad_sha256[0][31] ^= 1;
    std::string good_sha1, bad_sha1;
    good_sha1 = sha1_of(rom);
    bad_sha1 = good_sha1;
    // The digit is swapped for another valid one, so the text keeps its length and stays
    // hexadecimal; only the value is wrong.
    bad_sha1[0] = bad_sha1[0] == '0' ? '1' : '0';
    const char* good_sha1_list[1];
    const char* bad_sha1_list[1];
    good_sha1_list[0] = good_sha1.c_str();
    bad_sha1_list[0] = bad_sha1.c_str();

    enum Digest { kNone, kGood, kBad };
    struct Row {
        // Each digest can be undeclared, right or wrong. One wrong digest is enough to refuse,
        // even beside others that match, while a game that declares none accepts any cartridge
        // that was hashed.
        const char* what;
        const char* system;
        Digest crc, sha256, sha1;
        bool select_folder;
        bool remembered;
    } rows[] = {
        {"no digest declared", "SUPER NINTENDO", kNone, kNone, kNone, false, true},
        {"all three declared and matching", "SUPER NINTENDO", kGood, kGood, kGood, false, true},
        {"CRC-32 fails", "SUPER NINTENDO", kBad, kGood, kGood, false, false},
        {"SHA-256 fails", "SUPER NINTENDO", kGood, kBad, kNone, false, false},
        {"SHA-1 fails", "SUPER NINTENDO", kNone, kGood, kBad, false, false},
        {"never hashed (a folder)", "SUPER NINTENDO", kNone, kNone, kNone, true, false},
        {"PlayStation disc", "PLAYSTATION", kNone, kNone, kNone, false, false},
    };
    const std::string side = "cart-rom.cfg";
    for (const Row& r : rows) {
        // The old line tells the two outcomes apart: it is still there when the model does not
        // store the selection, and replaced by the media path when it does.
        std::ofstream(side) << "previous.sfc\n";
        VantoLauncherCGameInfo gi{};
        gi.system_name = r.system;
        gi.player_count = 1;
        gi.rom_sidecar_path = side.c_str();
        // The checksum has its own flag because 0 is a possible CRC-32 value. The other two
        // digests are declared through their counts.
        if (r.crc != kNone) {
            gi.rom_crc32_given = 1;
            gi.rom_expected_crc32 = r.crc == kGood ? crc : crc ^ 1u;
        }
        if (r.sha256 != kNone) {
            gi.rom_expected_sha256 = r.sha256 == kGood ? good_sha256 : bad_sha256;
            gi.rom_expected_sha256_count = 1;
        }
        if (r.sha1 != kNone) {
            gi.rom_expected_sha1 = r.sha1 == kGood ? good_sha1_list : bad_sha1_list;
            gi.rom_expected_sha1_count = 1;
        }
        const std::string media = (r.select_folder ? folder : rom_path).string();
        LauncherModel& m = model();
        launcher_model_init(&m, nullptr, &gi, media.c_str());
        // The selection itself must have been accepted, even for the folder. Otherwise an
        // unchanged side file would prove nothing about the rule.
        ASSERT_STREQ(m.media_path, media.c_str()) << r.what;
        VantoLauncherCSettings out{};
        launcher_model_commit(&m, &out);
        std::ifstream in(side);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, r.remembered ? media : "previous.sfc") << r.what;
    }
    // The side file has a relative name and so lies in the working directory, outside the
    // temporary folder. It has to be removed by hand.
    fs::remove(side);
}

}  // namespace
