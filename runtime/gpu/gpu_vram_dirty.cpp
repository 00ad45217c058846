// VRAM dirty-row mask: 512 bits, one per VRAM row, plus an "all dirty" flag.
// Called by the GPU core and the software rasterizer (markers) and by the
// savestate writer (queries and clear). Guest thread only.
#include "runtime/gpu/gpu_vram_dirty.h"

#include "platform/env.h"

namespace {

constexpr int kRows = 512;
constexpr int kWords = kRows / 64;

uint64_t s_mask[kWords];
int s_all = 1;      // everything dirty regardless of the mask
int s_verify = -1;  // cached verify switch, -1 = not read yet

void set_all() {
    s_all = 1;
    for (auto& w : s_mask) w = ~0ull;
}

}  // namespace

extern "C" {

int32_t g_psx_vram_dirty_tracking = 0;

void gpu_vram_dirty_set_tracking(int on) {
    if (on) {
        g_psx_vram_dirty_tracking = 1;
        set_all();
    } else {
        s_all = 0;
        g_psx_vram_dirty_tracking = 0;
        for (auto& w : s_mask) w = 0;
    }
}

int gpu_vram_dirty_tracking(void) {
    return g_psx_vram_dirty_tracking ? 1 : 0;
}

void gpu_vram_dirty_mark_row_impl(int row) {
    const unsigned r = (unsigned)row & (kRows - 1);
    s_mask[(r >> 6) & (kWords - 1)] |= 1ull << (r & 63);
}

void gpu_vram_dirty_mark_rows(int first_row, int count) {
    if (!g_psx_vram_dirty_tracking || count <= 0) return;
    if (count >= kRows) {
        set_all();
        return;
    }
    for (int i = 0; i < count; ++i) gpu_vram_dirty_mark_row_impl(first_row + i);
}

void gpu_vram_dirty_mark_rect(int, int y, int w, int h) {
    if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0) return;
    if (h >= kRows) {
        set_all();
        return;
    }
    for (int i = 0; i < h; ++i) gpu_vram_dirty_mark_row_impl(y + i);
}

void gpu_vram_dirty_mark_all(void) {
    if (g_psx_vram_dirty_tracking) set_all();
}

void gpu_vram_dirty_clear(void) {
    if (!g_psx_vram_dirty_tracking) return;
    s_all = 0;
    for (auto& w : s_mask) w = 0;
}

int gpu_vram_dirty_any(void) {
    if (!g_psx_vram_dirty_tracking || s_all) return 1;
    for (uint64_t w : s_mask)
        if (w) return 1;
    return 0;
}

int gpu_vram_dirty_row_count(void) {
    if (!g_psx_vram_dirty_tracking || s_all) return kRows;
    int n = 0;
    for (uint64_t w : s_mask) n += __builtin_popcountll(w);
    return n;
}

const uint64_t* gpu_vram_dirty_mask(void) {
    return s_mask;
}

int gpu_vram_dirty_verify_enabled(void) {
    if (s_verify < 0)
        s_verify =
            platform::env_switch("PSX_NET_VRAM_DIRTY_VERIFY", platform::EnvRule::OnUnlessZeroOrEmpty, false)
                ? 1
                : 0;
    return s_verify;
}

void gpu_vram_dirty_verify_reset_for_tests(void) {
    s_verify = -1;
}

}  // extern "C"
