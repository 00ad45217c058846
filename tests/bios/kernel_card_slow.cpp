// Memory cards through the built-in kernel: the cardfs guest program runs
// interpreted in karvo and natively in its title variant, each with its own
// fresh card folder (--memcard-dir), and must print the same TTY lines. The
// card images the runs leave are then read the way the launcher does
// (memcard_summary_path) and walked frame by frame: every directory frame's
// checksum, every file's block links and title frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel_run.h"
#include "runtime/devices/memcard.h"

namespace fs = std::filesystem;

namespace {

using namespace kernel_run;

// `program` on the cardfs disc with its cards in `cards`; it must end with
// exit code 0.
GuestRun run(const std::string& program, const fs::path& cards, std::vector<std::string> args) {
    args.insert(args.begin(), {"--memcard-dir", cards.string()});
    const GuestRun r = run_disc(program, "cardfs", {}, args);
    EXPECT_TRUE(r.status.exited) << r.status.describe() << "\n" << r.err_text();
    EXPECT_EQ(r.status.exit_code, 0) << r.err_text();
    return r;
}

// ---- the card image, walked as the data format describes it ----

struct Save {
    std::string name;
    int blocks;
    std::string title;
    bool operator==(const Save& o) const { return name == o.name && blocks == o.blocks && title == o.title; }
};

std::ostream& operator<<(std::ostream& os, const Save& s) {
    return os << s.name << "/" << s.blocks << "/" << s.title;
}

uint8_t xor127(const uint8_t* f) {
    uint8_t x = 0;
    for (int i = 0; i < 127; i++) x ^= f[i];
    return x;
}

// The files of an image; every frame of block 0 and every link is checked
// on the way, and no block may be in use without a file owning it.
std::vector<Save> walk(const std::vector<uint8_t>& img) {
    std::vector<Save> out;
    if (img.size() != MEMCARD_IMAGE_BYTES) {
        ADD_FAILURE() << "image of " << img.size() << " bytes";
        return out;
    }
    auto frame = [&](int n) { return img.data() + n * 128; };
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame(0)), 2), "MC");
    EXPECT_EQ(frame(0)[127], xor127(frame(0))) << "header checksum";
    EXPECT_TRUE(std::equal(frame(0), frame(1), frame(63))) << "write-test frame is not the header's copy";
    for (int n = 1; n <= 35; n++) EXPECT_EQ(frame(n)[127], xor127(frame(n))) << "checksum of frame " << n;
    for (int n = 16; n <= 35; n++) EXPECT_EQ(frame(n)[0] & frame(n)[1] & frame(n)[2] & frame(n)[3], 0xFF) << n;
    std::vector<int> owner(15, -1);
    for (int b = 0; b < 15; b++) {
        const uint8_t* d = frame(1 + b);
        if (d[0] != 0x51) continue;
        Save s;
        s.name.assign(reinterpret_cast<const char*>(d + 10), strnlen(reinterpret_cast<const char*>(d + 10), 21));
        const uint32_t size = d[4] | d[5] << 8 | d[6] << 16 | (uint32_t)d[7] << 24;
        EXPECT_EQ(size % 0x2000, 0u) << s.name;
        s.blocks = int(size / 0x2000);
        int at = b;
        for (int i = 0; i < s.blocks; i++) {
            if (at < 0 || at >= 15 || owner[at] >= 0) {
                ADD_FAILURE() << s.name << ": link " << i << " to block index " << at;
                break;
            }
            owner[at] = b;
            const uint8_t* e = frame(1 + at);
            const bool last = i == s.blocks - 1;
            EXPECT_EQ(e[0], i == 0 ? 0x51 : last ? 0x53 : 0x52) << s.name << " block " << i;
            const int next = e[8] | e[9] << 8;
            if (last) EXPECT_EQ(next, 0xFFFF) << s.name;
            at = next;
        }
        const uint8_t* t = img.data() + (1 + b) * 0x2000;
        EXPECT_EQ(t[0], 'S');
        EXPECT_EQ(t[1], 'C');
        EXPECT_TRUE(t[2] >= 0x11 && t[2] <= 0x13) << s.name;
        s.title.assign(reinterpret_cast<const char*>(t + 4), strnlen(reinterpret_cast<const char*>(t + 4), 64));
        out.push_back(s);
    }
    for (int b = 0; b < 15; b++) {
        const uint8_t st = frame(1 + b)[0];
        EXPECT_EQ((st & 0xF0) == 0x50, owner[b] >= 0) << "block index " << b << " state " << int(st);
    }
    return out;
}

std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Both cards of a run: card 1 holds the kernel's two saves (and one erased
// file), card 2 was formatted by the kernel's auto format.
void check_cards(const fs::path& dir) {
    const fs::path c1 = dir / "card1.mcd", c2 = dir / "card2.mcd";
    MemcardSummary s{};
    ASSERT_EQ(memcard_summary_path(c1.string().c_str(), &s), 0);
    EXPECT_TRUE(s.exists && s.valid);
    EXPECT_EQ(s.used_blocks, 4);
    const std::vector<uint8_t> want_used = {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(s.used, s.used + 15), want_used);
    const std::vector<uint8_t> img = read_file(c1);
    const std::vector<Save> want = {{"BASLUS-00001SAVE9", 1, "KARVO ONE"}, {"BASLUS-00001SAVE2", 3, "KARVO TWO"}};
    EXPECT_EQ(walk(img), want);
    if (img.size() == MEMCARD_IMAGE_BYTES) {
        // The erased file keeps its name for undelete; its blocks are free.
        EXPECT_EQ(img[5 * 128], 0xA1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(img.data() + 5 * 128 + 10)), "BASLUS-00001TEMP");
        EXPECT_EQ(img[6 * 128], 0xA3);
    }

    ASSERT_EQ(memcard_summary_path(c2.string().c_str(), &s), 0);
    EXPECT_TRUE(s.exists && s.valid);
    EXPECT_EQ(s.used_blocks, 0);
    const std::vector<uint8_t> img2 = read_file(c2);
    EXPECT_TRUE(walk(img2).empty());
    for (int n = 1; n <= 15 && img2.size() == MEMCARD_IMAGE_BYTES; n++) EXPECT_EQ(img2[n * 128], 0xA0) << n;
}

// The program's lines: the sector calls with what they left at their return
// (the busy status, no events yet) and then, once the command ran at a
// later VBlank, the events that arrived and _card_status/_card_wait/
// _card_chan; the demo's save as the file calls see it, card 1's files (an
// asynchronous read busy at its return too), card 2's corrupt directory.
const std::vector<std::string> kWant = {
    "init 1 start 1",
    "info 00, fresh card: 1, at return status 8 hw - sw -, then hw - sw new status 21/21 chan 0",
    "info 01, no such unit: 1, at return status 8 hw - sw -, then hw - sw timeout status 11/11 chan 1",
    "read 00:000, change flag set: 1, at return status 2 hw - sw -, then hw new sw - status 21/21 chan 0",
    "read 00:000 after _new_card: 1, at return status 2 hw - sw -, then hw ioe sw - status 1/1 chan 0",
    "  sector 0 starts MC",
    "write test 00: 1, at return status 4 hw - sw -, then hw ioe sw - status 1/1 chan 0",
    "info 00 after the write test: 1, at return status 8 hw - sw -, then hw - sw ioe status 1/1 chan 0",
    "read 00:401: 0, at return status 1 hw - sw -, then hw - sw - status 1/1 chan 0",
    "read 00:400: 1, at return status 2 hw - sw -, then hw error sw - status 21/21 chan 0",
    "read 00:005 to unmapped memory: 0, at return status 21 hw - sw -, then hw - sw - status 21/21 chan 0",
    "write 00:3F0: 1, at return status 4 hw - sw -, then hw ioe sw - status 1/1 chan 0",
    "read 00:3F0: 1, at return status 2 hw - sw -, then hw ioe sw - status 1/1 chan 0",
    "  read back the same",
    "read 10:000, change flag set: 1, at return status 2 hw - sw -, then hw new sw - status 21/21 chan 10",
    "read 02:000, no such unit: 1, at return status 2 hw - sw -, then hw timeout sw - status 11/11 chan 2",
    "read 20:000, no such port: 0, at return status 11 hw - sw -, then hw - sw - status 11/11 chan 2",
    "load 01, no such unit: 1, at return status 11 hw - sw timeout, then hw - sw - status 11/11 chan 2",
    "bufs_cb_0: sw ioe",
    "bufs_cb_1: sw error",
    "bufs_cb_2: sw timeout",
    "bufs_cb_3: sw new",
    "demo load on the fresh card: 0",
    "demo save: 1",
    "  BASCUS-99999KARVODEM size 2000 attr 50 block 1",
    "  bu00:*: 1 files",
    "open the demo's save: 2",
    "  read 384: SC icon 11 data KRVO counter 42",
    "format bu00:: 1",
    "  bu00:*: 0 files",
    "create SAVE1, 1 block: 2",
    "  write: 8192",
    "create SAVE2, 3 blocks: 2",
    "  write: 24576",
    "create SAVE1 again: -1 errno 11",
    "create BIG, 12 blocks: -1 errno 1c",
    "create a 21-character name: -1 errno 2",
    "open NOPE: -1 errno 2",
    "  BASLUS-00001SAVE1 size 2000 attr 50 block 1",
    "  BASLUS-00001SAVE2 size 6000 attr 50 block 2",
    "  bu00:BASLUS*: 2 files",
    "  BASLUS-00001SAVE1 size 2000 attr 50 block 1",
    "  BASLUS-00001SAVE2 size 6000 attr 50 block 2",
    "  bu00:BASLUS-00001SAVE?: 2 files",
    "open SAVE2: 2",
    "  read 6000: 24576",
    "  title SC KARVO TWO, data differs at -1",
    "  read past the end: -1 errno 16",
    "  read 100 bytes: -1 errno 16",
    "  read to unmapped memory: -1 errno 16",
    "  read 80 at 2000: 128",
    "open SAVE1 asynchronous: 2",
    "  read 80: 128",
    "  at return status 2, handle event 0 sw -, title not yet",
    "  handle event 1 sw ioe, title KARVO ONE",
    "rename SAVE1 to SAVE9: 1",
    "rename SAVE9 to SAVE2: 0 errno 11",
    "erase SAVE2: 1",
    "erase SAVE2 again: 0 errno 2",
    "create TEMP, 2 blocks: 2",
    "  write: 16384",
    "erase TEMP: 1",
    "  BASLUS-00001SAVE9 size 2000 attr 50 block 1",
    "  bu00:*: 1 files",
    "find mode 1 -> 1",
    "  BASLUS-00001SAVE2 size 6000 attr a0 block 2",
    "  BASLUS-00001TEMP size 4000 attr a0 block 5",
    "  bu00:*: 2 files",
    "undelete SAVE2: 1",
    "undelete SAVE9: 0 errno 2",
    "  BASLUS-00001SAVE9 size 2000 attr 50 block 1",
    "  BASLUS-00001SAVE2 size 6000 attr 50 block 2",
    "  bu00:*: 2 files",
    "open SAVE2: 2",
    "  read 2000 at 4000: 8192",
    "  data differs at -1",
    "corrupt card: hw ioe",
    "load 10: 1 sw error",
    "  LOOP size 0 attr 50 block 2",
    "  FAR size 0 attr 50 block 4",
    "  HUGE size 0 attr 50 block 5",
    "  GOOD size 2000 attr 50 block 6",
    "  bu10:*: 4 files",
    "open LOOP: -1 errno 10",
    "open FAR: -1 errno 10",
    "open HUGE: -1 errno 10",
    "open BADSUM: -1 errno 2",
    "open GOOD: 2",
    "  read 80: 128",
    "  starts GOODDATA",
    "create NINE, 10 blocks: -1 errno 1c",
    "create NEW, 2 blocks: 2",
    "erase LOOP: 1",
    "  FAR size 0 attr 50 block 4",
    "  HUGE size 0 attr 50 block 5",
    "  GOOD size 2000 attr 50 block 6",
    "  NEW size 4000 attr 50 block 7",
    "  bu10:*: 4 files",
    "header cleared: hw ioe",
    "load 10: 1 sw new",
    "  bu10:*: 0 files",
    "open GOOD: -1 errno 10",
    "load 10 with auto format: 1 sw ioe",
    "  bu10:*: 0 files",
};

class KernelCard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kTitlePrograms) GTEST_SKIP() << "this build has no built-in BIOS or no title variants";
    }
};

TEST_F(KernelCard, card_program_prints_the_same_both_ways_and_leaves_valid_cards) {
    karvo_test::TempDir plain_cards, title_cards, cfg;
    const GuestRun plain = run("karvo", plain_cards.path(), {});
    EXPECT_EQ(plain.program_tty(), kWant) << plain.err_text();
    check_cards(plain_cards.path());

    const GuestRun title = run("karvo_title_cardfs", title_cards.path(), {"--game", title_config(cfg, "cardfs").string()});
    EXPECT_EQ(title.program_tty(), plain.program_tty()) << "the title variant printed other TTY lines";
    check_cards(title_cards.path());
}

}  // namespace
