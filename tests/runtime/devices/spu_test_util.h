// Shared fixture of the SPU tests: a reset SPU on a hand-driven guest clock,
// register helpers and ADPCM block builders.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_shadow.h"

namespace spu_test {

constexpr uint32_t kCtrl = 0x1F801DAA;
constexpr uint32_t kStat = 0x1F801DAE;
constexpr uint32_t kMainL = 0x1F801D80, kMainR = 0x1F801D82;
constexpr uint32_t kKonLo = 0x1F801D88, kKonHi = 0x1F801D8A, kKoffLo = 0x1F801D8C;
constexpr uint32_t kEndxLo = 0x1F801D9C;
constexpr uint32_t kIrqAddr = 0x1F801DA4, kXferAddr = 0x1F801DA6, kXferData = 0x1F801DA8;

inline uint32_t vreg(uint32_t voice, uint32_t offset) {
    return 0x1F801C00u + 16 * voice + offset;
}

// One ADPCM block: header, flags and 28 nibbles (low nibble first).
inline std::vector<uint8_t> block(uint8_t header, uint8_t flags, const int (&nib)[28]) {
    std::vector<uint8_t> b(16, 0);
    b[0] = header;
    b[1] = flags;
    for (int i = 0; i < 28; i++) b[2 + i / 2] |= uint8_t((nib[i] & 0xF) << (i & 1 ? 4 : 0));
    return b;
}
inline std::vector<uint8_t> flat_block(uint8_t header, uint8_t flags, int nibble) {
    int n[28];
    for (int& x : n) x = nibble;
    return block(header, flags, n);
}

class SpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycle_count = 1000000;
        g_psx_cyc_batch = 0;
        g_psx_cyc_local_acc = nullptr;
        i_stat = 0;
        spu_shadow_set_enabled(0);
        spu_set_output_gate(nullptr);
        spu_init();
        spu_catch_up();  // anchors the clock
    }
    void TearDown() override {
        spu_set_output_gate(nullptr);
        spu_init();
    }
    static void w(uint32_t a, uint32_t v) { spu_write(a, v); }
    static uint16_t r(uint32_t a) { return uint16_t(spu_read(a)); }
    // Renders n samples by moving the guest clock.
    static void run(uint64_t samples) {
        psx_cycle_count += samples * 768;
        spu_catch_up();
    }
    static void put(uint32_t addr, const std::vector<uint8_t>& bytes) {
        memcpy(spu_get_ram_ptr() + addr, bytes.data(), bytes.size());
    }
    static std::vector<int16_t> pop_all() {
        std::vector<int16_t> v(2 * spu_output_available());
        spu_output_pop(v.data(), spu_output_available());
        return v;
    }
    static int16_t ram16(uint32_t a) {
        int16_t x;
        memcpy(&x, spu_get_ram_ptr() + a, 2);
        return x;
    }
    // Enabled SPU, full main volume, voice v at full fixed volume with an
    // instant attack held at sustain, pitch 0x1000, start at addr.
    static void voice_setup(uint32_t v, uint32_t addr, uint16_t pitch = 0x1000) {
        w(kCtrl, 0x8000);
        w(kMainL, 0x3FFF);
        w(kMainR, 0x3FFF);
        w(vreg(v, 0x0), 0x3FFF);
        w(vreg(v, 0x2), 0x3FFF);
        w(vreg(v, 0x4), pitch);
        w(vreg(v, 0x6), addr / 8);
        w(vreg(v, 0x8), 0x00FF);  // linear attack rate 0, slow decay, sustain level 15
        w(vreg(v, 0xA), 0x0000);  // sustain: increase at rate 0
    }
};

}  // namespace spu_test
