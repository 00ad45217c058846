// Memory-card image files: formatted creation, loading, configured paths,
// write-back, wrong-size refusal, failed writes and their report, summaries
// and the raw helpers.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "runtime/devices/memcard.h"
#include "support/hostile_files.h"
#include "support/test_paths.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Reads the file from disk on every call, so a test sees what was written back and not the card's
// image in memory. A path that cannot be opened gives an empty vector, the same as an empty file.
Bytes file_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Replaces the whole content of the file. The parent folder must exist already, since the stream
// does not create it.
void put_file(const fs::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
}

// Frame n covers bytes n * 128 up to (n + 1) * 128 - 1, so frame 5 is bytes 640 to 767. There is
// no range check: a full image holds frames 0 to 1023.
Bytes frame(const Bytes& image, int n) {
    return Bytes(image.begin() + n * 128, image.begin() + (n + 1) * 128);
}

// With upto = 127 the last byte of a frame stays out of the sum, which makes the result comparable
// with the checksum stored in that byte.
uint8_t xor_of(const Bytes& f, int upto) {
    uint8_t c = 0;
    for (int i = 0; i < upto; i++) c ^= f[i];
    return c;
}

// The ports are process-wide state, so each test must leave them empty for the next one. TearDown
// runs before dir_ is destroyed, so no port is still bound to the folder at that point.
class MemcardFileTest : public ::testing::Test {
protected:
    void TearDown() override { memcard_init_slots(nullptr, nullptr); }
    karvo_test::TempDir dir_;
};

TEST_F(MemcardFileTest, missing_cards_are_created_formatted) {
    // The result is the number of ports that hold a card afterwards: 2 here, 1 when one port is
    // disabled or refused, 0 with no folder and no slots.
    ASSERT_EQ(memcard_init_slots(dir_.path().c_str(), nullptr), 2);
    for (const char* name : {"card1.mcd", "card2.mcd"}) {
        Bytes img = file_bytes(dir_ / name);
        ASSERT_EQ(img.size(), 131072u) << name;
        Bytes f0 = frame(img, 0);
        EXPECT_EQ(f0[0], 'M');
        EXPECT_EQ(f0[1], 'C');
        EXPECT_EQ(f0[127], xor_of(f0, 127));
        // 'M' ^ 'C' is 0x4D ^ 0x43 = 0x0E. The literal fixes the value itself, while the check
        // above only shows that the frame agrees with its own checksum.
        EXPECT_EQ(f0[127], 0x0E);
        // The 15 directory frames, one for each block. 0xA0 in byte 0 marks a free block, and
        // bytes 8 and 9 hold 0xFFFF.
        for (int n = 1; n <= 15; n++) {
            Bytes d = frame(img, n);
            EXPECT_EQ(d[0], 0xA0) << n;
            EXPECT_EQ(d[8], 0xFF) << n;
            EXPECT_EQ(d[9], 0xFF) << n;
            EXPECT_EQ(d[127], xor_of(d, 127)) << "directory frame " << n << " checksum";
        }
        // These twenty frames are compared by their first ten bytes only: 0xFF in bytes 0 to 3,
        // zeros in 4 to 7 and 0xFF in 8 and 9.
        for (int n = 16; n <= 35; n++) {
            Bytes d = frame(img, n);
            EXPECT_EQ(Bytes(d.begin(), d.begin() + 10),
                      (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF}))
                << n;
        }
        EXPECT_EQ(frame(img, 40), Bytes(128, 0x00));
        // Frame 63 repeats the header frame byte for byte.
        EXPECT_EQ(frame(img, 63), f0);
        // Everything from frame 64 (byte 8192) on is 0xFF. Later tests rely on this when they
        // expect 0xFF in an unwritten frame such as 100.
        EXPECT_EQ(Bytes(img.begin() + 64 * 128, img.end()), Bytes(131072 - 64 * 128, 0xFF));
    }
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(memcard_is_present(1), 1);
}

TEST_F(MemcardFileTest, folder_is_created_when_missing) {
    fs::path sub = dir_ / "a" / "b";
    // Two folder levels are missing, and the path ends in a slash, which must still lead to
    // sub/card1.mcd.
    ASSERT_EQ(memcard_init_slots((sub.string() + "/").c_str(), nullptr), 2);
    EXPECT_TRUE(fs::exists(sub / "card1.mcd"));
}

// Byte 1 is 0x11 instead of 'C', yet the card is accepted and not reformatted: loading goes by the
// size of the file and not by its header. The other port gets a new card, hence the count of 2.
TEST_F(MemcardFileTest, existing_image_is_loaded_as_is) {
    Bytes img(131072, 0x11);
    img[0] = 'M';
    put_file(dir_ / "card1.mcd", img);
    ASSERT_EQ(memcard_init_slots(dir_.path().c_str(), nullptr), 2);
    uint8_t out[128];
    ASSERT_EQ(memcard_read_sector(0, 0, out), 0);
    EXPECT_EQ(out[0], 'M');
    EXPECT_EQ(out[1], 0x11);
    // An image has 131072 / 128 = 1024 frames, so 1023 is the last valid number and 1024 the first
    // one refused.
    EXPECT_EQ(memcard_read_sector(0, 1024, out), -1);
    EXPECT_EQ(memcard_read_sector(2, 0, out), -1);
    EXPECT_EQ(memcard_read_sector(-1, 0, out), -1);
}

TEST_F(MemcardFileTest, wrong_size_file_is_refused_and_left_alone) {
    // The sizes lie one byte either side of 131072, far below it, and at zero. An empty file
    // counts as a wrong size and not as a missing card, so it is not formatted.
    struct Case {
        size_t size;
    } cases[] = {{100}, {131071}, {131073}, {0}};
    for (const Case& c : cases) {
        Bytes content(c.size, 0x5A);
        put_file(dir_ / "card1.mcd", content);
        memcard_init_slots(dir_.path().c_str(), nullptr);
        EXPECT_EQ(memcard_is_present(0), 0) << c.size;
        EXPECT_NE(std::string(memcard_last_error(0)).find("131072"), std::string::npos) << c.size;
        uint8_t frame_data[128] = {};
        // A write to the empty port must fail, and the flush after it must find nothing to store.
        // Only then does the comparison below show that neither call touched the refused file.
        EXPECT_EQ(memcard_write_sector(0, 0, frame_data), -1);
        memcard_flush_all();
        EXPECT_EQ(file_bytes(dir_ / "card1.mcd"), content) << c.size;
        EXPECT_EQ(memcard_is_present(1), 1);
    }
}

// A card path that is a folder, a FIFO or a link to /dev/zero is no card:
// it is refused at once with what it is (not as "0 bytes"), never written,
// and the other port plays on.
TEST_F(MemcardFileTest, a_card_that_is_no_regular_file_is_named_for_what_it_is) {
    for (const auto& h : karvo_test::hostile_files()) {
        SCOPED_TRACE(h.label);
        karvo_test::TempDir d;
        const fs::path card = d / "card1.mcd";
        karvo_test::make_hostile(card, h.kind);
        // Opening a FIFO that has no writer can block, and /dev/zero has no end, so the first call
        // runs under a time limit. Once it has returned, the same call is repeated directly to
        // check its result.
        EXPECT_TRUE(karvo_test::returns_within(5000, [&] { memcard_init_slots(d.path().c_str(), nullptr); }));
        EXPECT_EQ(memcard_init_slots(d.path().c_str(), nullptr), 1);
        EXPECT_EQ(memcard_is_present(0), 0);
        EXPECT_EQ(memcard_is_present(1), 1);
        EXPECT_EQ(std::string(memcard_last_error(0)),
                  "memory card 1: cannot read " + card.string() + ": " + h.reason +
                      "; the port stays empty and the file is left unchanged.");
        // Flushing and unbinding both come before the check of the path, so a write from either of
        // them would show up there.
        memcard_flush_all();
        memcard_init_slots(nullptr, nullptr);
        EXPECT_TRUE(karvo_test::still_hostile(card, h.kind));
        MemcardSummary s;
        EXPECT_TRUE(karvo_test::returns_within(5000, [&] { memcard_summary_path(card.c_str(), &s); }));
        // The summary call itself succeeds: the path exists, but nothing was read from it and it
        // is not a valid card.
        ASSERT_EQ(memcard_summary_path(card.c_str(), &s), 0);
        EXPECT_EQ(s.exists, 1);
        EXPECT_EQ(s.valid, 0);
        EXPECT_EQ(s.bytes_read, 0u);
    }
}

TEST_F(MemcardFileTest, configured_paths_and_disabled_ports) {
    fs::path own = dir_ / "mine.mcd";
    // Each entry is a path and an enabled flag. The explicit path replaces the folder's card1.mcd,
    // and the disabled port neither holds a card nor gets a file. An enabled entry with a null
    // path would use the folder's default name.
    MemcardSlotConfig slots[2] = {{own.c_str(), 1}, {nullptr, 0}};
    ASSERT_EQ(memcard_init_slots(dir_.path().c_str(), slots), 1);
    EXPECT_TRUE(fs::exists(own));
    EXPECT_FALSE(fs::exists(dir_ / "card1.mcd"));
    EXPECT_FALSE(fs::exists(dir_ / "card2.mcd"));
    EXPECT_EQ(memcard_is_present(1), 0);
    // Without a folder and slots both ports become empty, which is why the fixture uses this call
    // to release them.
    EXPECT_EQ(memcard_init_slots(nullptr, nullptr), 0);
    EXPECT_EQ(memcard_is_present(0), 0);
}

TEST_F(MemcardFileTest, unwritable_location_leaves_the_port_empty) {
    // A regular file stands where a folder is needed. Creating the card below it fails for root
    // too, which a test based on permissions could not promise.
    fs::path blocker = dir_ / "file";
    put_file(blocker, {1});
    const std::string inside = (blocker / "card.mcd").string();
    MemcardSlotConfig slots[2] = {{inside.c_str(), 1}, {nullptr, 0}};
    EXPECT_EQ(memcard_init_slots(nullptr, slots), 0);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_STRNE(memcard_last_error(0), "");
}

TEST_F(MemcardFileTest, flush_writes_dirty_images_only) {
    ASSERT_EQ(memcard_init_slots(dir_.path().c_str(), nullptr), 2);
    uint8_t data[128];
    std::fill(data, data + 128, 0x77);
    ASSERT_EQ(memcard_write_sector(1, 100, data), 0);
    EXPECT_EQ(memcard_is_dirty(1), 1);
    // The write changed only the image in memory, so the file still has the 0xFF of a formatted
    // card until the flush.
    EXPECT_EQ(frame(file_bytes(dir_ / "card2.mcd"), 100), Bytes(128, 0xFF));
    memcard_flush_all();
    EXPECT_EQ(memcard_is_dirty(1), 0);
    EXPECT_EQ(frame(file_bytes(dir_ / "card2.mcd"), 100), Bytes(128, 0x77));
    EXPECT_EQ(memcard_write_sector(1, 1024, data), -1);
}

TEST_F(MemcardFileTest, summary_of_files) {
    Bytes used(131072, 0);
    memcard_format(used.data());
    // Byte 0 of directory frame n describes block n, so blocks 1 and 2 become entries 0 and 1 of
    // s.used. The checksums of both frames are now stale, and the summary still reports the card
    // as valid.
    used[1 * 128] = 0x51;
    used[2 * 128] = 0x53;
    put_file(dir_ / "used.mcd", used);
    // The size is right but the header is not 'M', 'C'. Such a file exists without being valid and
    // reports no used blocks, while total_blocks stays 15.
    Bytes xy(131072, 0);
    xy[0] = 'X';
    xy[1] = 'Y';
    put_file(dir_ / "xy.mcd", xy);
    // Ten bytes are too few for a card even though the first one is 'M'. bytes_read then tells how
    // much was found.
    put_file(dir_ / "short.mcd", Bytes(10, 'M'));

    MemcardSummary s;
    ASSERT_EQ(memcard_summary_path((dir_ / "used.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.exists, 1);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.used_blocks, 2);
    EXPECT_EQ(s.total_blocks, 15);
    EXPECT_EQ(Bytes(s.used, s.used + 15), (Bytes{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_GT(s.mtime, 0);
    EXPECT_EQ(s.bytes_read, 131072u);

    ASSERT_EQ(memcard_summary_path((dir_ / "xy.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.exists, 1);
    EXPECT_EQ(s.valid, 0);
    EXPECT_EQ(s.used_blocks, 0);
    EXPECT_EQ(s.total_blocks, 15);

    ASSERT_EQ(memcard_summary_path((dir_ / "short.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.valid, 0);
    EXPECT_EQ(s.bytes_read, 10u);

    // A missing file is an answer and not an error: the call returns 0 with exists at 0. The null
    // output pointer below is what gives -1.
    ASSERT_EQ(memcard_summary_path((dir_ / "none.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.exists, 0);
    EXPECT_EQ(memcard_summary_path("x", nullptr), -1);
}

TEST_F(MemcardFileTest, raw_import_export_and_rebinding) {
    ASSERT_EQ(memcard_init_slots(dir_.path().c_str(), nullptr), 2);
    Bytes img(131072, 0x42);
    // The import reaches the file without a flush. It takes the 131072 bytes as they are, with no
    // demand for a header.
    ASSERT_EQ(memcard_import_raw(0, img.data()), 0);
    EXPECT_EQ(file_bytes(dir_ / "card1.mcd"), img);
    Bytes out(131072);
    ASSERT_EQ(memcard_export_raw(0, out.data()), 0);
    EXPECT_EQ(out, img);
    EXPECT_EQ(memcard_export_raw(2, out.data()), -1);

    fs::path other = dir_ / "other";
    // Rebinding creates the folder and takes the image in memory along, so the new card1.mcd has
    // the imported bytes and not a fresh format.
    ASSERT_EQ(memcard_rebind_dir(other.c_str()), 0);
    EXPECT_EQ(file_bytes(other / "card1.mcd"), img);
    EXPECT_TRUE(fs::exists(other / "card2.mcd"));
    EXPECT_EQ(memcard_rebind_dir(""), -1);

    // For a single port an empty path is valid and empties it, whereas memcard_rebind_dir refuses
    // an empty folder.
    ASSERT_EQ(memcard_rebind_path(1, ""), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
    ASSERT_EQ(memcard_rebind_path(1, (dir_ / "deep" / "c2.mcd").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(dir_ / "deep"));
    // The file is replaced after the port was bound to it, so 0x24 can reach memory only through
    // the reload below.
    put_file(dir_ / "deep" / "c2.mcd", Bytes(131072, 0x24));
    ASSERT_EQ(memcard_reload_bound(), 0);
    EXPECT_EQ(memcard_is_present(1), 1);
    uint8_t b0 = 0, b1 = 0;
    // Both start at the opposite of the expected result, so a call that left them unset would fail
    // the checks.
    int present = 0, dirty = 1;
    const char* path = nullptr;
    ASSERT_EQ(memcard_debug_info(1, &path, &b0, &b1, &present, &dirty), 0);
    EXPECT_EQ(b0, 0x24);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(dirty, 0);
    uint8_t buf[16];
    // Reads are cut at the end of the image: from 131070 only 131072 - 131070 = 2 of the 16 bytes
    // are left, and from 131072 none.
    EXPECT_EQ(memcard_debug_read_buffer(1, 131070, 16, buf), 2u);
    EXPECT_EQ(memcard_debug_read_buffer(1, 131072, 16, buf), 0u);
    EXPECT_EQ(memcard_debug_info(2, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(MemcardFileTest, format_file_writes_a_fresh_card) {
    fs::path p = dir_ / "fresh.mcd";
    ASSERT_EQ(memcard_format_file(p.c_str()), 0);
    // The expected bytes come from the in-memory formatter, so the file must match it over the
    // whole image.
    Bytes expect(131072);
    memcard_format(expect.data());
    EXPECT_EQ(file_bytes(p), expect);
    EXPECT_EQ(memcard_format_file(""), -1);
}

// A stand-in for a full disk that holds for root as well: files of this
// process cannot grow past the limit (the signal that would end it ignored).
class FileSizeLimit {
public:
    // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can raise
    // the soft one again in the destructor.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        // SIGXFSZ ends the process by default. Ignored, it lets the write fail with EFBIG, and it
        // must be ignored before the limit takes effect.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = old_;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit() {
        // Undone in reverse order: the limit goes first, so it is not in force while the old
        // signal handler is back.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

// Adds 1 for each regular file directly in the folder, without looking into subfolders. A leftover
// temporary file would raise the count.
size_t files_in(const fs::path& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
    return n;
}

TEST_F(MemcardFileTest, full_disk_at_exit_names_the_card_once_and_keeps_the_old_file) {
    ASSERT_EQ(memcard_init_slots(dir_.path().c_str(), nullptr), 2);
    const fs::path card = dir_ / "card1.mcd";
    const Bytes before = file_bytes(card);
    uint8_t data[128];
    std::fill(data, data + 128, 0x77);
    ASSERT_EQ(memcard_write_sector(0, 5, data), 0);

    testing::internal::CaptureStderr();
    {
        // The limit of 4096 bytes is far below the 131072 of an image, so the save breaks off
        // partway. The braces lift it again before the files are examined and the last flush is
        // tried.
        FileSizeLimit limit(4096);
        memcard_flush_all();  // the exit handler
        // This flush fails for the same reason with no new change in between, and must stay
        // silent: the expected output is a single line.
        memcard_flush_all();  // and shutdown
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "karvo: memory card 1: cannot write " + card.string() + ": " + std::strerror(EFBIG) + "\n");
    // The card must keep its old content in full after the failed save, and not hold a part of the
    // new image.
    EXPECT_EQ(file_bytes(card), before);
    EXPECT_EQ(files_in(dir_.path()), 2u) << "no temporary file is left behind";
    // The image stays dirty, which is what lets the later flush try again and store the change.
    EXPECT_EQ(memcard_is_dirty(0), 1);
    EXPECT_NE(std::string(memcard_last_error(0)).find(card.string()), std::string::npos);

    testing::internal::CaptureStderr();
    memcard_flush_all();  // room again: the changes reach the file
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(memcard_is_dirty(0), 0);
    EXPECT_EQ(frame(file_bytes(card), 5), Bytes(128, 0x77));
}

TEST_F(MemcardFileTest, unwritable_folder_logs_once_per_run_of_failures_and_again_at_exit) {
    ASSERT_EQ(memcard_init_slots(dir_.path().c_str(), nullptr), 2);
    const Bytes card1 = file_bytes(dir_ / "card1.mcd");
    const fs::path blocker = dir_ / "file";
    put_file(blocker, {1});
    const std::string inside = (blocker / "card.mcd").string();
    // Binding to a path that cannot be written succeeds. The failure shows only when a changed
    // image is written back.
    ASSERT_EQ(memcard_rebind_path(0, inside.c_str()), 0);
    const std::string line = "karvo: memory card 1: cannot create a temporary file for " + inside + ": " +
                             std::strerror(ENOTDIR) + "\n";

    testing::internal::CaptureStderr();
    uint8_t data[128] = {0x42};
    // Three saves fail in a row, but only the first is logged, so a game that writes many frames
    // does not flood the output.
    for (int f = 1; f <= 3; f++) {  // a save: frame writes, each written back at once
        ASSERT_EQ(memcard_write_sector(0, f, data), 0);
        memcard_flush(0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);

    testing::internal::CaptureStderr();
    // memcard_flush_all names the card once more although memcard_flush has already logged it, and
    // its own repeat is silent.
    memcard_flush_all();
    memcard_flush_all();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line) << "named once at exit";

    testing::internal::CaptureStderr();
    // A new change makes the next failing flush log again.
    ASSERT_EQ(memcard_write_sector(0, 4, data), 0);
    memcard_flush_all();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line) << "new changes are named again";

    // The change stays in memory. Neither the blocking file nor the card the port was bound to
    // before receives it.
    EXPECT_EQ(memcard_is_dirty(0), 1);
    EXPECT_EQ(file_bytes(blocker), Bytes{1});
    EXPECT_EQ(file_bytes(dir_ / "card1.mcd"), card1);
}

TEST_F(MemcardFileTest, path_longer_than_the_buffer_is_refused_not_cut) {
    std::string deep = dir_.path().string();
    while (deep.size() < 600) deep += "/abcdefghi";
    // The loop above adds ten characters at a time until the folder has at least 600, so the path
    // is well past the limit of 511.
    const std::string long_card = deep + "/card.mcd";
    const MemcardSlotConfig slots[2] = {{long_card.c_str(), 1}, {nullptr, 0}};
    EXPECT_EQ(memcard_init_slots(nullptr, slots), 0);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_NE(std::string(memcard_last_error(0)).find("longer than 511"), std::string::npos);

    // Here the folder itself is too long. It must be refused before any folder is made, since its
    // first level would otherwise appear in dir_.
    EXPECT_EQ(memcard_init_slots(deep.c_str(), nullptr), 0);
    EXPECT_FALSE(fs::exists(dir_ / "abcdefghi")) << "no folder made from a cut path";

    ASSERT_EQ(memcard_init_slots(dir_.path().c_str(), nullptr), 2);
    // A refused rebind leaves the port on its former path, which the debug call confirms.
    EXPECT_EQ(memcard_rebind_path(1, long_card.c_str()), -1);
    const char* path = nullptr;
    ASSERT_EQ(memcard_debug_info(1, &path, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(path), (dir_ / "card2.mcd").string());
}

// A card kept elsewhere (a synced folder) through a link: every save writes
// the link's target and the link stays a link.
TEST_F(MemcardFileTest, a_card_that_is_a_link_stays_one_and_its_target_gets_the_saves) {
    fs::create_directories(dir_ / "synced");
    ASSERT_EQ(memcard_init_slots((dir_ / "synced").c_str(), nullptr), 2);
    // Releases the ports, so the next start reaches synced/card1.mcd only through the link.
    memcard_init_slots(nullptr, nullptr);
    fs::create_directories(dir_ / "cards");
    // A relative link is resolved from the folder that contains it, here cards, hence the "../".
    fs::create_symlink("../synced/card1.mcd", dir_ / "cards" / "card1.mcd");
    ASSERT_EQ(memcard_init_slots((dir_ / "cards").c_str(), nullptr), 2);
    uint8_t data[128];
    std::fill(data, data + 128, 0x5A);
    ASSERT_EQ(memcard_write_sector(0, 7, data), 0);
    memcard_flush(0);
    // Renaming a finished file over the link's own path would turn the link into a regular file
    // and leave the target old.
    EXPECT_TRUE(fs::is_symlink(dir_ / "cards" / "card1.mcd"));
    EXPECT_EQ(frame(file_bytes(dir_ / "synced" / "card1.mcd"), 7), Bytes(128, 0x5A));
    // Lists both folders, since a temporary file could be left beside the link or beside its
    // target. Each may hold just its two cards.
    std::vector<std::string> names;
    for (const fs::path& d : {dir_ / "cards", dir_ / "synced"})
        for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"card1.mcd", "card1.mcd", "card2.mcd", "card2.mcd"}));
}

TEST_F(MemcardFileTest, temporaries_of_an_interrupted_save_are_removed_at_the_next_start) {
    ASSERT_EQ(memcard_init_slots(dir_.path().c_str(), nullptr), 2);
    memcard_init_slots(nullptr, nullptr);
    // Gives the pid of a process that has ended. The waitpid matters, because an unreaped child
    // still occupies its pid.
    const pid_t gone = [] {
        const pid_t pid = ::fork();
        // _exit leaves the child without running the exit handlers or flushing the output buffers
        // it shares with the test process.
        if (pid == 0) _exit(0);
        ::waitpid(pid, nullptr, 0);
        return pid;
    }();
    // The names consist of the card's file name, a pid, a number and ".tmp". The three files
    // differ in what decides their fate: a card's name with a dead pid is removed, a card's name
    // with this process's pid is kept, and so is a dead pid behind a name that is no card's.
    const fs::path stale = dir_ / ("card1.mcd." + std::to_string(gone) + ".0.tmp");
    const fs::path mine = dir_ / ("card2.mcd." + std::to_string(::getpid()) + ".9.tmp");
    const fs::path unrelated = dir_ / ("notes.txt." + std::to_string(gone) + ".0.tmp");
    for (const fs::path& p : {stale, mine, unrelated}) put_file(p, Bytes(100, 1));
    ASSERT_EQ(memcard_init_slots(dir_.path().c_str(), nullptr), 2);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(mine)) << "a write of this process may be under way";
    EXPECT_TRUE(fs::exists(unrelated));
    EXPECT_EQ(file_bytes(dir_ / "card1.mcd").size(), 131072u);
}

}  // namespace
