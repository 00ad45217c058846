// Fitting rules of the Vulkan present path; integer arithmetic throughout so
// the bars are the same on every driver.

#include "render/vk/vk_fit.h"

#include <cstdint>

VkbFitRect vk_fit_rect(int W, int H, int num, int den) {
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    if (W < 0) W = 0;
    if (H < 0) H = 0;
    // The height the full width needs: 1920 x 1080 at 4 : 3 gives 1440, more than 1080, so the
    // width is cut to 1440 with 240-pixel bars.
    const int64_t t = int64_t(den) * W / num;
    if (H < t) {
        const int w = int(int64_t(num) * H / den);
        const int x0 = (W - w) / 2;
        return {x0, 0, x0 + w, H};
    }
    const int y0 = int((H - t) >> 1);
    return {0, y0, W, y0 + int(t)};
}

void vk_wide_aspect(int wide_width, int offset, int* num, int* den) {
    // Width 400 with offset 40 gives 1600 : 960.
    int inner = wide_width - 2 * offset;
    if (inner <= 0) inner = wide_width;
    *num = 4 * wide_width;
    *den = 3 * inner;
}

VkbFitRect vk_cpu_picture_rect(VkbFitRect r, int height) {
    const int D = r.y1 - r.y0;
    if (height >= 1 && height < 240) {
        // 224 rows in a 1080-high rectangle take 1008, leaving 36 above; one row is the least
        // shown.
        int rows = int(int64_t(height) * D / 240);
        if (rows < 1) rows = 1;
        const int y0 = r.y0 + (D - rows) / 2;
        return {r.x0, y0, r.x1, y0 + rows};
    }
    return r;
}
