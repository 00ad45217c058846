// Mod guest services on the test machine: guest calls into interpreted RAM
// code (registers restored, charged and uncharged clocks, budgets, nested
// windows), host and DMA writes with the RAM range rule, SPU uploads with
// their bounds, and the host image upload beside the guest's own GP0 upload.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "include/psx_mod_api.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "support/gp0_stream.h"
#include "support/interp_harness.h"

namespace {

constexpr uint32_t kSum = 0x80020000u;     // v0 = a0 + a1 + a2 * a3; clobbers t0, t1, hi, lo
constexpr uint32_t kUpload = 0x80020100u;  // GP0 upload of a3 words from a2 to rect (a0, a1)
constexpr uint32_t kReturn = 0x80021000u;

const std::vector<uint32_t> kSumCode = {
    0x00851021u,  // addu v0, a0, a1
    0x00C70018u,  // mult a2, a3
    0x00004012u,  // mflo t0
    0x00481021u,  // addu v0, v0, t0
    0x24090055u,  // addiu t1, zero, 0x55
    0x03E00008u,  // jr ra
    0x00000000u,
};

// The guest image-upload routine's own port writes.
const std::vector<uint32_t> kUploadCode = {
    0x3C081F80u,  // lui t0, 0x1F80
    0x3C090400u,  // lui t1, 0x0400
    0xAD091814u,  // sw t1, 0x1814(t0): GP1 DMA direction off
    0x3C090100u,  // lui t1, 0x0100
    0xAD091810u,  // sw t1, 0x1810(t0): clear cache
    0x3C09A000u,  // lui t1, 0xA000
    0xAD091810u,  // sw t1, 0x1810(t0): copy rectangle to VRAM
    0xAD041810u,  // sw a0, 0x1810(t0)
    0xAD051810u,  // sw a1, 0x1810(t0)
    0x8CCA0000u,  // loop: lw t2, 0(a2)
    0x24E7FFFFu,  // addiu a3, a3, -1
    0x24C60004u,  // addiu a2, a2, 4
    0xAD0A1810u,  // sw t2, 0x1810(t0)
    0x14E0FFFBu,  // bne a3, zero, loop
    0x00000000u,
    0x03E00008u,  // jr ra
    0x00000000u,
};

class GuestServices : public ::testing::Test {
protected:
    void SetUp() override {
        interp_boot(&cpu);
        interp_place(kSum, kSumCode);
        interp_place(kUpload, kUploadCode);
        interp_place(kReturn, {0x00000000u});
        cpu.gpr[29] = 0x801FFF00u;
    }
    void fill_registers() {
        for (uint32_t r = 1; r < 32; ++r) cpu.gpr[r] = 0x11110000u + r;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.pc = 0x80012345u;
        cpu.hi = 0xAAAA5555u;
        cpu.lo = 0x5555AAAAu;
    }
    CPUState cpu{};
};

}  // namespace

TEST_F(GuestServices, a_guest_call_returns_v0_and_leaves_every_register_as_it_was) {
    fill_registers();
    CPUState before = cpu;
    const uint64_t t0 = psx_get_cycle_count();
    EXPECT_EQ(psx_mod_call_guest(&cpu, kSum, kReturn, 10, 20, 6, 7), 72u);
    EXPECT_EQ(0, std::memcmp(cpu.gpr, before.gpr, sizeof cpu.gpr));
    EXPECT_EQ(cpu.pc, before.pc);
    EXPECT_EQ(cpu.hi, before.hi);
    EXPECT_EQ(cpu.lo, before.lo);
    EXPECT_GT(psx_get_cycle_count(), t0);  // charged
    EXPECT_EQ(psx_mod_call_guest(nullptr, kSum, kReturn, 1, 2, 3, 4), 0u);
}

TEST_F(GuestServices, an_uncharged_call_holds_the_clock_and_the_cpu_timing_within_its_budget) {
    fill_registers();
    cpu.muldiv_ready = 5;
    cpu.load_stall[3] = 2;
    const CPUState before = cpu;
    const uint64_t t0 = psx_get_cycle_count();
    int broken = 7;
    uint64_t counted = 0;
    EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&cpu, kSum, kReturn, 1, 2, 3, 4, 100000, &broken, &counted),
              15u);
    EXPECT_EQ(psx_get_cycle_count(), t0);
    EXPECT_EQ(broken, 0);
    EXPECT_GT(counted, 0u);
    EXPECT_EQ(cpu.muldiv_ready, 5u);
    EXPECT_EQ(cpu.load_stall[3], 2);
    EXPECT_EQ(0, std::memcmp(cpu.gpr, before.gpr, sizeof cpu.gpr));
    EXPECT_EQ(cpu.pc, before.pc);

    broken = 7;
    EXPECT_EQ(psx_mod_call_guest_uncharged(&cpu, kSum, kReturn, 1, 1, 0, 0, 100000, &broken), 2u);
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(psx_get_cycle_count(), t0);
    EXPECT_EQ(psx_mod_call_guest_uncharged(&cpu, kSum, kReturn, 1, 1, 0, 0, 100000, nullptr), 2u);

    // Over budget: the window breaks and the call is charged.
    counted = 0;
    EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&cpu, kSum, kReturn, 1, 2, 3, 4, 1, &broken, &counted), 15u);
    EXPECT_EQ(broken, 1);
    EXPECT_GT(psx_get_cycle_count(), t0);
    EXPECT_EQ(0, std::memcmp(cpu.gpr, before.gpr, sizeof cpu.gpr));
}

TEST_F(GuestServices, inside_an_open_window_a_call_counts_nothing_and_is_unbroken) {
    PsxCycleFreezeSave outer{};
    const uint64_t t0 = psx_get_cycle_count();
    ASSERT_EQ(psx_cycle_uncharged_begin(&outer, 1000000), 1);
    int broken = 7;
    uint64_t counted = 99;
    EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&cpu, kSum, kReturn, 2, 2, 2, 2, 1, &broken, &counted), 8u);
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(counted, 0u);
    EXPECT_GT(psx_cycle_uncharged_counted(), 0u);  // the outer window saw the call
    EXPECT_EQ(psx_cycle_uncharged_end(&outer), 1);
    EXPECT_EQ(psx_get_cycle_count(), t0);
}

TEST_F(GuestServices, host_writes_follow_the_ram_range_rule) {
    std::memset(g_psx_ram, 0xEE, 16);
    const uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(psx_mod_host_write_ram(0x80000001u, bytes, 7), 1);  // 3 bytes, a word, no tail
    const uint8_t want[9] = {0xEE, 1, 2, 3, 4, 5, 6, 7, 0xEE};
    EXPECT_EQ(0, std::memcmp(g_psx_ram, want, 9));
    ASSERT_EQ(psx_mod_host_write_ram(0xA0000102u, bytes, 7), 1);  // 2 bytes, a word, 1 byte
    EXPECT_EQ(0, std::memcmp(g_psx_ram + 0x102, bytes, 7));

    ASSERT_EQ(g_psx_ram_size, 0x200000u);
    struct Case {
        uint32_t address, length;
        int want;
    } cases[] = {
        {0x001FFFFFu, 2, 0}, {0x001FFFFFu, 1, 1}, {0x80000000u, 0x200000u, 1}, {0x80000000u, 0x200001u, 0},
        {0x80200000u, 1, 0},  // a mirror above the active size
        {0xC0000000u, 1, 0}, {0xBFFFFFFFu, 1, 0}, {0x9F000000u, 1, 0}, {0x80000010u, 0, 1},
    };
    std::vector<uint8_t> big(0x200001, 0x42);
    for (const Case& c : cases)
        EXPECT_EQ(psx_mod_host_write_ram(c.address, big.data(), c.length), c.want) << std::hex << c.address;
    EXPECT_EQ(psx_mod_host_write_ram(0x80000000u, nullptr, 1), 0);
    EXPECT_EQ(psx_mod_host_write_ram(0x80000000u, nullptr, 0), 1);

    const uint8_t words[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    EXPECT_EQ(psx_mod_dma_write_ram(0x80030000u, words, 8, 0), 1);
    EXPECT_EQ(0, std::memcmp(g_psx_ram + 0x30000, words, 8));
    EXPECT_EQ(psx_mod_dma_write_ram(0x80030002u, words, 8, 0), 0);
    EXPECT_EQ(psx_mod_dma_write_ram(0x80030000u, words, 6, 0), 0);
    EXPECT_EQ(psx_mod_dma_write_ram(0x80030000u, words, -4, 0), 0);
    EXPECT_EQ(psx_mod_dma_write_ram(0x80030000u, nullptr, 8, 0), 0);
}

TEST_F(GuestServices, spu_uploads_land_in_spu_ram_and_stay_inside_it) {
    spu_init();
    uint8_t* spu = spu_get_ram_ptr();
    ASSERT_TRUE(spu);
    std::memset(spu, 0, spu_get_ram_bytes());
    const uint8_t src[8] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87};
    std::memcpy(g_psx_ram + 0x40000, src, 8);
    ASSERT_EQ(psx_mod_spu_upload(0x7FFF8u, 0x80040000u, 8, 1), 1);
    EXPECT_EQ(0, std::memcmp(spu + 0x7FFF8, src, 8));
    for (uint32_t i = 0; i < 0x7FFF8; ++i)
        if (spu[i]) {
            ADD_FAILURE() << "SPU byte " << i << " written";
            break;
        }
    EXPECT_EQ(spu_ctrl_read() & 0x30u, 0u);  // transfer mode cleared again
    ASSERT_EQ(psx_mod_spu_upload(0x1000u, 0x80040000u, 8, 0), 1);
    EXPECT_EQ(0, std::memcmp(spu + 0x1000, src, 8));
    EXPECT_EQ(spu_ctrl_read() & 0x30u, 0x20u);  // left in DMA write mode

    struct Case {
        uint32_t spu, guest, count;
    } refused[] = {
        {0x80000u, 0x80040000u, 8}, {0x7FFFCu, 0x80040000u, 8}, {0x1000u, 0x80040002u, 8},
        {0x1000u, 0x80040000u, 6},  {0x0u, 0x80040000u, 0x80004u}, {0x0u, 0x801FFFF8u, 16},
        {0x0u, 0x80200000u, 8},
    };
    for (const Case& c : refused)
        EXPECT_EQ(psx_mod_spu_upload(c.spu, c.guest, c.count, 1), 0) << std::hex << c.spu << " " << c.guest;
    EXPECT_EQ(psx_mod_spu_upload(0x0u, 0x80000000u, 0x80000u, 1), 1);  // all of SPU RAM
}

TEST_F(GuestServices, the_host_image_upload_gives_the_vram_of_the_guests_own_upload) {
    gr_set_backend(0);
    gpu_set_vblank_callback(nullptr);
    gpu_vblank_clear_deferred_present();
    struct Case {
        uint32_t x, y, w, h;
    } cases[] = {{100, 50, 5, 3}, {1020, 510, 9, 4}, {0, 0, 3, 1}, {200, 7, 32, 1}};
    for (const Case& c : cases) {
        const uint32_t words = (c.w * c.h + 1) / 2;
        for (uint32_t i = 0; i < words; ++i) interp_poke(0x80050000u + 4 * i, 0x00010001u * (i + 1) ^ 0x7C007C00u);
        gpu_init();
        ASSERT_EQ(psx_mod_psyq_load_image(c.x, c.y, c.w, c.h, 0x80050000u), 1);
        const uint32_t dma_dir = (gpu_read_gpustat() >> 29) & 3u;
        EXPECT_EQ(dma_dir, words > 15 ? 2u : 0u) << c.w << "x" << c.h;
        const std::vector<uint16_t> host(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
        gpu_init();
        psx_mod_call_guest(&cpu, kUpload, kReturn, (c.y << 16) | c.x, (c.h << 16) | c.w, 0x80050000u, words);
        const std::vector<uint16_t> guest(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
        EXPECT_EQ(host, guest) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        EXPECT_EQ(host[c.y * 1024 + c.x], 0x7C01u);
    }
    struct Bad {
        uint32_t x, y, w, h, address;
    } bad[] = {{0, 0, 0, 1, 0x80050000u},    {0, 0, 1025, 1, 0x80050000u}, {0, 0, 1, 0, 0x80050000u},
               {0, 0, 1, 513, 0x80050000u},  {1024, 0, 1, 1, 0x80050000u}, {0, 512, 1, 1, 0x80050000u},
               {0, 0, 2, 2, 0x80050002u},    {0, 0, 4, 2, 0x801FFFFCu},    {0, 0, 1, 1, 0x80200000u}};
    for (const Bad& b : bad)
        EXPECT_EQ(psx_mod_psyq_load_image(b.x, b.y, b.w, b.h, b.address), 0) << b.x << " " << b.w << "x" << b.h;
}

TEST_F(GuestServices, spu_forwarders_refuse_negative_values) {
    spu_init();
    std::vector<uint8_t> adpcm(32, 0);
    EXPECT_EQ(psx_mod_spu_sample_bank(3, adpcm.data(), 32), 1);
    EXPECT_EQ(psx_mod_spu_sample_bank(3, adpcm.data(), 32), 1);  // byte for byte the same
    EXPECT_EQ(psx_mod_spu_sample_bank(-1, adpcm.data(), 32), 0);
    EXPECT_EQ(psx_mod_spu_sample_bank(4, adpcm.data(), -16), 0);
    EXPECT_EQ(psx_mod_spu_bind_voice_bank(-1, 3), 0);
    EXPECT_EQ(psx_mod_spu_bind_voice_bank(0, 3), 1);
    const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0, 0, 0, 0};
    EXPECT_EQ(psx_mod_spu_private_voice_play(0, 3, nullptr, 0), 0);
    EXPECT_EQ(psx_mod_spu_private_voice_play(-2, 3, regs, 0), 0);
    EXPECT_EQ(psx_mod_spu_private_voice_play(2, 3, regs, 0), 1);
    EXPECT_EQ(psx_mod_spu_private_voice_active() & 4u, 4u);
    EXPECT_EQ(psx_mod_spu_private_voice_volume(2, 0x1000, 0x1000), 1);
    EXPECT_EQ(psx_mod_spu_private_voice_volume(-1, 0, 0), 0);
    psx_mod_spu_private_voice_stop(4);
}
