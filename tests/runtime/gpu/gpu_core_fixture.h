// Shared set-up of the GPU core tests: the software renderer, a fresh GPU
// with VRAM cleared and a draw area over the whole of VRAM.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "support/gp0_stream.h"

class GpuCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        gr_set_backend(0);
        gpu_set_vblank_callback(nullptr);
        gpu_vblank_clear_deferred_present();
        gpu_init();
        gp0::Stream().full_draw_area().send();
    }
    void TearDown() override { gpu_set_vblank_callback(nullptr); }

    static uint16_t px(int x, int y) { return gpu_get_vram()[(y & 511) * 1024 + (x & 1023)]; }
    static std::vector<uint8_t> snapshot() {
        std::vector<uint8_t> b(gpu_snapshot_bytes());
        gpu_snapshot_write(b.data());
        return b;
    }
};
