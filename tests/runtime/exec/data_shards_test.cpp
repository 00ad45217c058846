// Data shards: a captured call is written to its file and replayed from
// memory or from the file; changed inputs, side effects and broken files are
// refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "include/psx_cycles_inline.h"
#include "platform/fs.h"
#include "runtime/core/crc32.h"
#include "runtime/core/memory.h"
#include "runtime/exec/data_shards.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"

namespace fs = std::filesystem;

namespace {

// A recording ends at the return whose stack pointer and return address match those at entry, so
// kSp and kRa must be in place for both calls.
constexpr uint32_t kKey = 0x80012340u, kRa = 0x80010100u, kSp = 0x801FFE00u;

// Gives each test an empty cache directory, an enabled accelerator and one known input word in
// RAM. The usual path is capture(), which enters, runs body() and returns, then forget_effects()
// to wipe the outputs, then expect_replayed() to check that the next entry brings them back
// without running body().
class DataShards : public ::testing::Test {
protected:
    CPUState cpu{};
    std::string root, dir;
    void SetUp() override {
        interp_boot(&cpu);
        ds_reset_for_tests();
        root = test_work_dir() + "/ds_cache";
        fs::remove_all(root);
        dir = root + "/GAME1/datashards";
        ds_init(root.c_str(), "GAME1");
        ds_set_enabled(1);
        cpu.write_word(0x80040000u, 0xAABBCCDDu);
    }
    void TearDown() override {
        ds_reset_for_tests();
        fs::remove_all(root);
        test_machine_release();
    }
    void call_regs(uint32_t a0 = 1) {
        cpu.gpr[4] = a0;
        cpu.gpr[5] = 2;
        cpu.gpr[6] = 3;
        cpu.gpr[7] = 4;
        cpu.gpr[29] = kSp;
        cpu.gpr[31] = kRa;
        // Cleared so that a replay shows itself by setting pc to the return address.
        cpu.pc = 0;
    }
    // The guest function: reads RAM, writes scratchpad, writes then reads RAM.
    void body() {
        (void)cpu.read_word(0x80040000u);
        cpu.write_word(0x1F800010u, 0x11223344u);
        // Read back on the next line. A word the function wrote itself is not an input, so it has
        // to stay out of the read ranges.
        cpu.write_word(0x80050000u, 0x55667788u);
        (void)cpu.read_word(0x80050000u);
        cpu.gpr[2] = 0x500;
        cpu.gpr[25] = 0x2525;
        cpu.hi = 0x41;
        cpu.lo = 0x10;
        // The cost is stored with the shard, and a replay has to advance the clock by the same 500
        // cycles.
        psx_advance_cycles(500);
    }
    void capture() {
        call_regs();
        // Zero tells the caller to run the function itself; 1 would mean that a replay has already
        // done its work. A failed ASSERT here leaves the helper but not the calling test.
        ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
        ASSERT_EQ(g_ds_recording, 1);
        body();
        psx_datashard_ret(&cpu);
        ASSERT_EQ(g_ds_recording, 0);
    }
    std::vector<fs::path> files() {
        std::vector<fs::path> out;
        std::error_code ec;
        // With an error code, a directory that does not exist yet gives an empty list instead of
        // an exception.
        for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
        return out;
    }
    // Wipes every output of body(), so a replay that claims success without writing anything fails
    // the checks.
    void forget_effects() {
        cpu.write_word(0x1F800010u, 0);
        cpu.write_word(0x80050000u, 0);
        cpu.gpr[2] = cpu.gpr[25] = cpu.hi = cpu.lo = 0;
    }
    void expect_replayed() {
        call_regs();
        const uint64_t t0 = interp_now();
        ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 1);
        EXPECT_EQ(interp_now() - t0, 500u);
        EXPECT_EQ(cpu.pc, kRa);
        EXPECT_EQ(cpu.read_word(0x1F800010u), 0x11223344u);
        EXPECT_EQ(cpu.read_word(0x80050000u), 0x55667788u);
        EXPECT_EQ(cpu.gpr[2], 0x500u);
        EXPECT_EQ(cpu.gpr[25], 0x2525u);
        EXPECT_EQ(cpu.hi, 0x41u);
        EXPECT_EQ(cpu.lo, 0x10u);
    }
    std::string stats() {
        char buf[2048];
        return std::string(buf, (size_t)ds_stats_json(buf, sizeof buf));
    }
    std::vector<uint8_t> read_file(const fs::path& p) {
        std::vector<uint8_t> b;
        std::string err;
        EXPECT_TRUE(platform::read_file(p, b, &err)) << err;
        return b;
    }
    static uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
        // Fields are little-endian. The top byte is widened before the shift because a value of
        // 0x80 or more would not fit a signed int.
        return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
    }
};

TEST_F(DataShards, capture_is_filed_by_key_and_read_crc_and_replays_from_memory_and_file) {
    capture();
    // The input word 0xAABBCCDD as it lies in little-endian guest memory. The file name is the key
    // followed by the CRC of these bytes.
    const uint8_t read_bytes[] = {0xDD, 0xCC, 0xBB, 0xAA};
    char name[64];
    std::snprintf(name, sizeof name, "%08X_%08X.dss", kKey, crc32_compute(read_bytes, 4));
    auto f = files();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].filename().string(), name);
    const auto b = read_file(f[0]);
    ASSERT_GE(b.size(), 124u);
    EXPECT_EQ(u32(b, 16), 1u);  // one read range: the written-then-read word is not in it
    EXPECT_EQ(u32(b, 20), 2u);  // RAM word and scratchpad word
    EXPECT_EQ(u32(b, 24), 4u);
    EXPECT_EQ(u32(b, 8), 500u);

    forget_effects();
    expect_replayed();

    // Dropping the state in memory leaves the file as the one source for the second replay. The
    // counters restart too, so exactly one replay is reported.
    ds_reset_for_tests();
    ds_init(root.c_str(), "GAME1");
    ds_set_enabled(1);
    forget_effects();
    expect_replayed();
    EXPECT_NE(stats().find("\"replays\":1,"), std::string::npos) << stats();
}

TEST_F(DataShards, a_changed_read_byte_runs_the_function_and_counts_a_verify_failure) {
    capture();
    // Changes the second byte of the input word from 0xCC to 0, so the stored shard no longer fits
    // memory.
    cpu.write_byte(0x80040001u, 0x00);
    call_regs();
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    EXPECT_EQ(g_ds_recording, 1);  // armed for the new inputs
    EXPECT_NE(stats().find("\"verify_fail\":1,"), std::string::npos) << stats();
    call_regs(9);  // other arguments never match
    psx_datashard_ret(&cpu);
}

TEST_F(DataShards, side_effects_poison_the_capture_and_no_file_is_written) {
    // Each action runs after body() while the recording is still open. Entering the armed key
    // again is what makes a capture stale; the nested test enters a different key with the same
    // registers and keeps its capture.
    const struct {
        const char* reason;
        void (*act)(CPUState*);
    } cases[] = {
        {"\"poison_mmio\":1", [](CPUState* c) { (void)c->read_word(0x1F801070u); }},
        {"\"poison_dma\":1", [](CPUState*) { ds_note_dma_write(0x80060000u, 4); }},
        {"\"poison_thread\":1", [](CPUState*) { ds_note_thread_switch(); }},
        {"\"poison_stale\":1", [](CPUState* c) { psx_datashard_enter(c, kKey); }},
        {"\"poison_budget\":1",
         [](CPUState*) {
             // Reads and writes share the budget: 2 MiB read, then written, then one more byte.
             ds_note_read(0x80000000u, 0x200000u);
             ds_note_write(0x80000000u, 0x200000u);
             // Four bytes of scratchpad on top of 2 MiB read and 2 MiB written take the total past
             // the budget.
             ds_note_write(0x1F800000u, 4);
         }},
    };
    for (auto& c : cases) {
        ds_reset_for_tests();
        ds_init(root.c_str(), "GAME1");
        ds_set_enabled(1);
        call_regs();
        ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
        body();
        c.act(&cpu);
        // The return has to match the armed one. Otherwise the recording would just stay open, and
        // the missing file would prove nothing about the poisoning.
        cpu.gpr[29] = kSp;
        cpu.gpr[31] = kRa;
        psx_datashard_ret(&cpu);
        EXPECT_TRUE(files().empty()) << c.reason;
        EXPECT_NE(stats().find(c.reason), std::string::npos) << stats();
        EXPECT_NE(stats().find("\"captures_ok\":0,"), std::string::npos) << stats();
    }
}

TEST_F(DataShards, nested_functions_belong_to_the_outer_capture) {
    call_regs();
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey + 0x100), 0);  // inner accelerated function
    (void)cpu.read_word(0x80040000u);
    // A stack pointer 0x20 lower marks this as the return of the inner function, so the recording
    // goes on.
    cpu.gpr[29] = kSp - 0x20;  // the inner return is not the armed one
    psx_datashard_ret(&cpu);
    EXPECT_EQ(g_ds_recording, 1);
    cpu.gpr[29] = kSp;
    psx_datashard_ret(&cpu);
    EXPECT_EQ(files().size(), 1u);
}

TEST_F(DataShards, read_runs_continue_across_adjacent_pages_only) {
    const struct {
        uint32_t second;  // address of the second half-word read
        uint32_t ranges;
    } cases[] = {{0x80006000u, 1}, {0x80009000u, 2}};
    for (auto& c : cases) {
        ds_reset_for_tests();
        // Files of the previous case would upset the check for exactly one file.
        fs::remove_all(root);
        ds_init(root.c_str(), "GAME1");
        ds_set_enabled(1);
        call_regs();
        ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
        (void)cpu.read_half(0x80005FFEu);
        (void)cpu.read_half(c.second);
        psx_datashard_ret(&cpu);
        auto f = files();
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(u32(read_file(f[0]), 16), c.ranges) << std::hex << c.second;
    }
}

TEST_F(DataShards, broken_or_foreign_files_are_skipped) {
    capture();
    auto f = files();
    ASSERT_EQ(f.size(), 1u);
    const auto good = read_file(f[0]);
    const fs::path good_path = f[0];
    // Writes the bytes under the name of the good file, so a refusal can come from the content
    // alone.
    auto put = [&](const std::vector<uint8_t>& b) {
        std::string err;
        ASSERT_TRUE(platform::write_file_atomic(good_path, b.data(), b.size(), &err)) << err;
    };
    std::vector<std::vector<uint8_t>> broken;
    auto bad_magic = good;
    bad_magic[0] = 'X';
    broken.push_back(bad_magic);
    auto other_key = good;
    // Byte 4 starts the stored key, which now disagrees with the key in the file name.
    other_key[4] ^= 1;
    broken.push_back(other_key);
    broken.push_back(std::vector<uint8_t>(good.begin(), good.end() - 1));  // cut short in its data
    broken.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 20));
    auto huge = good;
    // Byte 19 is the top byte of the count at offset 16, so one range turns into 0x7F000001.
    huge[19] = 0x7F;  // read range count far beyond the file
    broken.push_back(huge);
    auto outside = good;
    // The first read range starts at byte 124. Byte 2 of its location holds bits 16 to 23, so 0x90
    // moves it to about 0x900000, past the 2 MiB of RAM.
    outside[124 + 2] = 0x90;  // read range location beyond guest memory
    broken.push_back(outside);
    auto padded = good;
    // Even one spare byte at the end is refused: the size has to agree exactly with the header.
    padded.push_back(0);
    broken.push_back(padded);
    for (size_t i = 0; i < broken.size(); ++i) {
        put(broken[i]);
        ds_reset_for_tests();
        ds_init(root.c_str(), "GAME1");
        ds_set_enabled(1);
        call_regs();
        EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 0) << "case " << i;
        EXPECT_NE(stats().find("\"shards\":0,"), std::string::npos) << "case " << i << " " << stats();
        // The refused file left this entry recording, and no return follows to close it.
        g_ds_recording = 0;
    }
    // The untouched bytes replay again, which shows that the refusals came from the edits and not
    // from writing the file anew.
    put(good);
    ds_reset_for_tests();
    ds_init(root.c_str(), "GAME1");
    ds_set_enabled(1);
    expect_replayed();
}

TEST_F(DataShards, disabled_accelerator_neither_replays_nor_records) {
    capture();
    ds_set_enabled(0);
    call_regs();
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    EXPECT_EQ(g_ds_recording, 0);
    // The one entry counted is that of capture(); an entry while disabled leaves the counter
    // alone.
    EXPECT_NE(stats().find("\"enabled\":0,\"enters\":1,"), std::string::npos) << stats();
}

}  // namespace
