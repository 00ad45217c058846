// Launcher memory-card inspection: the valid flag, the used-block count and
// the per-block flags for good, unformatted and broken card files.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <vector>

#include "host/launcher_callbacks.h"
#include "runtime/devices/memcard.h"
#include "support/test_paths.h"

namespace {

using Image = std::vector<uint8_t>;

Image formatted() {
    Image img(MEMCARD_IMAGE_BYTES);
    memcard_format(img.data());
    return img;
}

// Frame 0 is the card's header, so the entry for block n (1 to 15) is frame n. The inspected
// record counts from 0 instead: block 15 is used[14].
uint8_t* dir_frame(Image& img, int block) {
    return img.data() + block * MEMCARD_FRAME_BYTES;
}

// The last byte of a 128-byte frame is the XOR of the 127 before it, so this must be run again
// after any change to the frame.
void seal(uint8_t* frame) {
    uint8_t x = 0;
    for (int i = 0; i < 127; i++) x ^= frame[i];
    frame[127] = x;
}

// A save of `blocks` blocks starting at directory frame `first`, its first
// frame naming the title.
void add_save(Image& img, int first, int blocks, const char* name) {
    for (int i = 0; i < blocks; i++) {
        uint8_t* d = dir_frame(img, first + i);
        std::memset(d, 0, MEMCARD_FRAME_BYTES);
        // The first test wins, so a save of one block is marked 0x51 and never 0x53.
        d[0] = i == 0 ? 0x51 : (i == blocks - 1 ? 0x53 : 0x52);
        if (i == 0) {
            const uint32_t size = 8192u * (uint32_t)blocks;
            std::memcpy(d + 4, &size, 4);
            std::memcpy(d + 0x0A, name, std::strlen(name));
        }
        // For a save of two blocks at frame 1, frame 1 links to 1 (block 2) and frame 2 ends the
        // chain with 0xFFFF.
        const uint16_t next = i == blocks - 1 ? 0xFFFF : (uint16_t)(first + i);  // next block minus 1
        std::memcpy(d + 8, &next, 2);
        seal(d);
    }
}

void write(const std::filesystem::path& p, const Image& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

}  // namespace

TEST(LauncherMemcard, inspect_answers_for_card_files) {
    karvo_test::TempDir tmp;

    Image titled = formatted();
    add_save(titled, 1, 2, "BASLUS-00000KARVO");
    add_save(titled, 15, 1, "BASLUS-00000SYSTEM");
    uint8_t* deleted = dir_frame(titled, 5);  // a deleted save is free again
    deleted[0] = 0xA1;
    seal(deleted);

    Image bad_sum = formatted();
    add_save(bad_sum, 3, 1, "BASLUS-00000KARVO");
    // XOR with a nonzero value always changes the byte, so the checksum is wrong whatever seal()
    // stored.
    dir_frame(bad_sum, 3)[127] ^= 0x5A;

    Image short_file = formatted();
    short_file.resize(MEMCARD_IMAGE_BYTES - 1);
    Image long_file = titled;
    long_file.push_back(0);
    // Copied after all edits to `titled`, so the saves are still in place and only the missing
    // header can make the count 0.
    Image no_header = titled;
    no_header[0] = 0;
    no_header[1] = 0;
    const Image empty_file;

    std::array<uint8_t, 15> none{};
    std::array<uint8_t, 15> two_plus_last{};
    two_plus_last[0] = two_plus_last[1] = two_plus_last[14] = 1;
    std::array<uint8_t, 15> third{};
    third[2] = 1;

    struct Case {
        const char* what;
        const Image* file;  // null = no file at all
        int valid, used_blocks;
        std::array<uint8_t, 15> used;
    } cases[] = {
        {"formatted empty card", nullptr, 1, 0, none},
        {"saves naming a title, in block order", &titled, 1, 3, two_plus_last},
        // Only the state byte decides; the directory checksum is not the summary's business.
        {"bad directory checksum", &bad_sum, 1, 1, third},
        {"one byte short", &short_file, 0, 0, none},
        {"empty file", &empty_file, 0, 0, none},
        {"one byte long: the first card's worth is read", &long_file, 1, 3, two_plus_last},
        {"no MC header", &no_header, 0, 0, none},
        {"missing file", nullptr, 0, 0, none},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new name for each case, so "missing file" gets a path that no earlier case has
        // written.
        const auto path = tmp / ("card" + std::to_string(n++) + ".mcd");
        if (c.file) {
            write(path, *c.file);
        } else if (c.valid) {
            // Two cases have no image; `valid` tells them apart. The valid one is formatted on
            // disk by the runtime's own function, the other stays missing.
            ASSERT_EQ(memcard_format_file(path.string().c_str()), 0);
        }
        VantoLauncherCMemcard m;
        std::memset(&m, 0x55, sizeof m);
        // Even a missing or broken file returns 1: the question was answered, and `valid` carries
        // the result.
        ASSERT_EQ(ae_memcard_inspect(path.string().c_str(), &m), 1);
        EXPECT_EQ(m.valid, c.valid);
        EXPECT_EQ(m.used_blocks, c.used_blocks);
        for (int b = 0; b < 15; b++) EXPECT_EQ(m.used[b], c.used[b]) << "block " << b + 1;
    }
}

TEST(LauncherMemcard, inspect_refuses_without_a_path_or_record) {
    karvo_test::TempDir tmp;
    // A good card, so the refusal with a null record cannot be blamed on the file.
    const auto card = (tmp / "card.mcd").string();
    ASSERT_EQ(memcard_format_file(card.c_str()), 0);
    VantoLauncherCMemcard m;
    std::memset(&m, 0x55, sizeof m);
    EXPECT_EQ(ae_memcard_inspect(nullptr, &m), 0);
    EXPECT_EQ(ae_memcard_inspect("", &m), 0);
    EXPECT_EQ(ae_memcard_inspect(card.c_str(), nullptr), 0);
    VantoLauncherCMemcard untouched;
    std::memset(&untouched, 0x55, sizeof untouched);
    // Comparing whole structs, padding included, works because both were filled with the same
    // byte. It shows that a refused call writes nothing.
    EXPECT_EQ(std::memcmp(&m, &untouched, sizeof m), 0);
}
