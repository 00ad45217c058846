// State digests of a real (quiet) machine against an independent CRC-32
// (zlib's) over the bytes each part names.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mods/mod_netplay.h"
#include "netplay/netplay_state_digest.h"
#include "quiet_machine.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/gpu/gpu.h"
#include "state/child_run.h"
#include "support/test_paths.h"

namespace {

// One CRC over several byte runs, by zlib.
struct Crc {
    // Starts at zlib's initial value, 0, so a Crc with nothing added has the value 0. zlib also
    // returns that value for a null pointer, so adding the data of an empty vector first leaves it
    // at 0.
    uLong c = crc32(0L, Z_NULL, 0);
    Crc& add(const void* p, size_t n) {
        c = crc32(c, static_cast<const Bytef*>(p), uInt(n));
        return *this;
    }
    // Feeds the word low byte first whatever the host's byte order: 0x12345678 goes in as 78 56 34
    // 12.
    Crc& add32(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return add(b, 4);
    }
    uint32_t value() const { return uint32_t(c); }
};

// Takes a snapshot through the size and write pair that the devices share. The write callback is
// skipped for a size of 0, where the vector may have no storage to point at.
std::vector<uint8_t> record(uint32_t n, void (*write)(uint8_t*)) {
    std::vector<uint8_t> b(n);
    if (n) write(b.data());
    return b;
}

class StateDigest : public ::testing::Test {
protected:
    // Runs once for the suite, so its tests share one machine. A test that changes the machine has
    // to put it back, as the VRAM and profile tests do.
    static void SetUpTestSuite() { quiet_machine_boot(); }
    CPUState& cpu = quiet_machine_cpu();
};

TEST_F(StateDigest, core_parts_cover_the_named_bytes) {
    uint32_t parts[7];
    netplay_core_digest_parts(&cpu, parts);

    // The order of the runs is part of the digest: 32 general registers (128 bytes), pc, hi, lo,
    // COP0 registers 12 to 14, then the two GTE register files of 128 bytes each. Swapping two
    // runs would give another CRC.
    Crc c0;
    c0.add(cpu.gpr, 128).add32(cpu.pc).add32(cpu.hi).add32(cpu.lo);
    c0.add32(cpu.cop0[12])
        .add32(cpu.cop0[13])
        .add32(cpu.cop0[14])
        .add(cpu.gte_data, 128)
        .add(cpu.gte_ctrl, 128);
    EXPECT_EQ(parts[0], c0.value());

    Crc c1;
    // Copied to a local of fixed width, so that exactly 8 bytes enter the CRC.
    const uint64_t cyc = psx_cycle_count;
    c1.add(&cyc, 8).add32(i_stat).add32(i_mask).add32(interrupts_get_cycles_since_vblank());
    c1.add(g_psx_icache_tv, sizeof g_psx_icache_tv);
    EXPECT_EQ(parts[1], c1.value());

    // Three timers give 3 x 2 = 6 bytes for the 16-bit arrays and 3 x 4 = 12 bytes for the 32-bit
    // ones.
    uint16_t count[3], target[3];
    uint32_t mode[3], toggle[3], frac[3];
    timers_get_snapshot(count, mode, target, toggle, frac);
    EXPECT_EQ(parts[2],
              Crc().add(count, 6).add(mode, 12).add(target, 6).add(toggle, 12).add(frac, 12).value());
    EXPECT_EQ(parts[3], Crc().add(memory_get_ram_ptr(), memory_get_ram_bytes()).value());
    Crc c4;
    for (uint32_t i = 0; i < dirty_ram_get_bitmap_word_count(); ++i) c4.add32(dirty_ram_get_bitmap_word(i));
    EXPECT_EQ(parts[4], dirty_ram_get_bitmap_word_count() ? c4.value() : 0u);
    EXPECT_EQ(parts[5], 0u);  // no title profile digest
    // Part 6 is a CRC over the parts before it. Without a profile digest it takes 20 bytes, the
    // five words 0 to 4, and leaves out the zero in word 5.
    EXPECT_EQ(parts[6], Crc().add(parts, 20).value());
    EXPECT_EQ(netplay_core_digest(&cpu), parts[6]);

    // Filled with ones so that the zeros found afterwards must have been written by the call with
    // the null context.
    uint32_t none[7] = {1, 1, 1, 1, 1, 1, 1};
    netplay_core_digest_parts(nullptr, none);
    for (uint32_t v : none) EXPECT_EQ(v, 0u);
    EXPECT_EQ(netplay_core_digest(nullptr), 0u);
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);
}

TEST_F(StateDigest, a_context_that_differs_only_in_pc_changes_the_cpu_word) {
    // A copy is enough here: parts 1 to 4 come from machine state outside the context and must
    // match. Part 6 is not compared, because it covers part 0 and changes with it.
    CPUState other = cpu;
    other.pc = cpu.pc + 4;
    uint32_t a[7], b[7];
    netplay_core_digest_parts(&cpu, a);
    netplay_core_digest_parts(&other, b);
    EXPECT_NE(a[0], b[0]);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(a[i], b[i]);
}

TEST_F(StateDigest, device_records_and_memories) {
    std::vector<uint8_t> gpu = record(gpu_snapshot_bytes(), [](uint8_t* b) { gpu_snapshot_write(b); });
    ASSERT_GE(gpu.size(), 12u);
    // The digest counts the last 12 bytes of the GPU record as zeros, so the expected record is
    // blanked in the same place. The size check above keeps the subtraction from running below the
    // start of the buffer.
    std::memset(gpu.data() + gpu.size() - 12, 0, 12);
    EXPECT_EQ(netplay_av_digest(), Crc().add(gpu.data(), gpu.size()).add(gpu_get_vram(), 1u << 20).value());

    const std::vector<uint8_t> cd =
        record(cdrom_snapshot_bytes(), [](uint8_t* b) { cdrom_snapshot_write(b); });
    EXPECT_EQ(netplay_cdrom_digest(), cd.empty() ? 0u : Crc().add(cd.data(), cd.size()).value());
    const std::vector<uint8_t> spu = record(spu_snapshot_bytes(), [](uint8_t* b) { spu_snapshot_write(b); });
    const uint32_t spu_regs = Crc().add(spu.data(), spu.size()).value();
    EXPECT_EQ(netplay_spu_regs_digest(), spu_regs);
    // The register CRC goes in as one 32-bit word ahead of sound RAM. This differs from one CRC
    // running over the record bytes and then the RAM.
    const uint32_t spu_all = Crc().add32(spu_regs).add(spu_get_ram_ptr(), spu_get_ram_bytes()).value();
    EXPECT_EQ(netplay_spu_digest(), spu_all);
    const std::vector<uint8_t> md = record(mdec_snapshot_bytes(), [](uint8_t* b) { mdec_snapshot_write(b); });
    const uint32_t mdec = Crc().add(md.data(), md.size()).value();
    EXPECT_EQ(netplay_mdec_digest(), mdec);
    // Built from the two finished digests, not from the device bytes again. The master digest
    // below chains the core and CD-ROM words in the same way.
    EXPECT_EQ(netplay_aux_digest(), Crc().add32(spu_all).add32(mdec).value());
    EXPECT_EQ(netplay_spad_digest(), Crc().add(memory_get_scratchpad_ptr(), 1024).value());
    const std::vector<uint8_t> dma =
        record(uint32_t(dma_snapshot_bytes()), [](uint8_t* b) { dma_snapshot_write(b); });
    EXPECT_EQ(netplay_dma_digest(), Crc().add(dma.data(), dma.size()).value());
    EXPECT_EQ(netplay_master_digest(&cpu),
              Crc().add32(netplay_core_digest(&cpu)).add32(netplay_cdrom_digest()).value());
}

TEST_F(StateDigest, a_vram_change_moves_the_av_word_and_back) {
    const uint32_t before = netplay_av_digest();
    gpu_get_vram()[777] ^= 0x0101;
    EXPECT_NE(netplay_av_digest(), before);
    // The same XOR a second time restores the value, so later tests see the machine unchanged, and
    // the digest must return to its first value.
    gpu_get_vram()[777] ^= 0x0101;
    EXPECT_EQ(netplay_av_digest(), before);
}

TEST_F(StateDigest, sio_parts_split_the_record_at_its_section_ends) {
    const uint32_t n = sio_snapshot_bytes();
    ASSERT_GT(n, 0u);
    std::vector<uint8_t> b(n);
    sio_snapshot_write(b.data());
    uint32_t e[5];
    // The ends are running offsets into the record, not lengths, so the last one equals the record
    // size.
    sio_snapshot_section_ends(e);
    ASSERT_EQ(e[4], n);
    uint32_t parts[5];
    EXPECT_EQ(netplay_sio_digest_parts(parts), n);
    const uint32_t bounds[6] = {0, e[0], e[1], e[2], e[3], n};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parts[i], Crc().add(b.data() + bounds[i], bounds[i + 1] - bounds[i]).value());
    }
    // Stops at the fourth end, so a change in the fifth section alone does not move this word. The
    // baseline digest below takes a CRC over all n bytes instead.
    EXPECT_EQ(netplay_sio_digest(), Crc().add(b.data(), e[3]).value());
    EXPECT_EQ(netplay_sio_digest_parts(nullptr), n);

    const uint32_t base = netplay_baseline_ext_digest();
    EXPECT_EQ(base, Crc()
                        .add32(netplay_aux_digest())
                        .add32(netplay_cdrom_digest())
                        .add32(netplay_spad_digest())
                        .add32(netplay_dma_digest())
                        .add32(Crc().add(b.data(), n).value())
                        .value());
}

TEST_F(StateDigest, a_title_profile_digest_becomes_word_five_and_enters_the_core_crc) {
    // Static storage keeps the profile alive after the test body, whatever the registry does with
    // the pointer.
    static DAZOreNetplayProfile p{};
    p.id = "np.test.sim";
    p.version = "v1";
    p.rollback_supported = 1;
    p.savestates_supported = 1;
    p.state_digest = [] { return 0xC0FFEE11u; };
    KarvoV4::mod_netplay_reset_for_tests();
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    psx_mod_netplay_set_active(1);  // the profile digests only inside its session
    uint32_t parts[7];
    netplay_core_digest_parts(&cpu, parts);
    // Runs before the checks, so a failed check cannot leave the profile registered. The digest is
    // already in parts, and the second one below shows word five back at 0.
    KarvoV4::mod_netplay_reset_for_tests();
    EXPECT_EQ(parts[5], 0xC0FFEE11u);
    // With a profile digest the CRC covers 24 bytes, six words. The next check proves that word
    // five really entered it.
    EXPECT_EQ(parts[6], Crc().add(parts, 24).value());
    EXPECT_NE(parts[6], Crc().add(parts, 20).value());

    uint32_t plain[7];
    netplay_core_digest_parts(&cpu, plain);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(plain[i], parts[i]) << i;
    EXPECT_EQ(plain[5], 0u);
    EXPECT_EQ(plain[6], Crc().add(plain, 20).value());
}

TEST(StateDigestSio, inconsistent_section_ends_leave_every_part_zero) {
    std::vector<uint8_t> rec(100);
    // Gives 1, 8, 15 and so on modulo 256. All 100 bytes differ, so a section cut one byte off
    // would show in its CRC.
    for (size_t i = 0; i < rec.size(); ++i) rec[i] = uint8_t(i * 7 + 1);
    struct Case {
        const char* what;
        uint32_t ends[5];
        bool filled;
    };
    const Case cases[] = {
        {"consistent", {10, 30, 60, 90, 100}, true},
        {"empty sections", {0, 0, 60, 100, 100}, true},
        {"total differs from the size", {10, 30, 60, 90, 99}, false},
        {"ends out of order", {10, 60, 30, 90, 100}, false},
        {"pacing end beyond the size", {10, 30, 60, 101, 100}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Preset to 7, so the rejected cases prove that zeros are written and not merely that
        // nothing was done.
        uint32_t parts[5] = {7, 7, 7, 7, 7};
        netplay_sio_split_parts(rec.data(), 100, k.ends, parts);
        if (!k.filled) {
            for (uint32_t v : parts) EXPECT_EQ(v, 0u);
            continue;
        }
        // For the ends 0, 0, 60, 100, 100 the sections are 0, 0, 60, 40 and 0 bytes long. An empty
        // section has the CRC 0.
        const uint32_t bounds[6] = {0, k.ends[0], k.ends[1], k.ends[2], k.ends[3], 100};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(parts[i], Crc().add(rec.data() + bounds[i], bounds[i + 1] - bounds[i]).value()) << i;
    }
}

// The switch is read once per process: the check runs in a fresh copy of
// this program with the switch set.
TEST(StateDigestSwitch, regs_only_spu_digest_skips_spu_ram) {
    // The child runs this same test and takes this branch. Its return keeps it from starting
    // another child.
    if (const char* v = std::getenv("PSX_RB_SPU_DIG_REGS_ONLY"); v && !std::strcmp(v, "1")) {
        quiet_machine_boot();
        const uint32_t regs = netplay_spu_regs_digest();
        EXPECT_EQ(netplay_spu_digest(), Crc().add32(regs).value());
        EXPECT_NE(netplay_spu_digest(),
                  Crc().add32(regs).add(spu_get_ram_ptr(), spu_get_ram_bytes()).value());
        return;
    }
    // The pid is this process's own, because /proc/self inside the shell would name the shell. The
    // filter limits the child to this test, and its exit status, 0 when the checks passed, is the
    // result.
    const std::string cmd =
        "PSX_RB_SPU_DIG_REGS_ONLY=1 /proc/" + std::to_string(::getpid()) +
        "/exe --gtest_filter=StateDigestSwitch.regs_only_spu_digest_skips_spu_ram >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
