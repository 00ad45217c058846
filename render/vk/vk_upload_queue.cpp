// Upload queue merging and the 24-bit frame heuristic of the Vulkan renderer.
// The queue never holds more than 64 rectangles: past that it is flushed
// (context ready) or collapsed into one bounding rectangle (before).

#include "render/vk/vk_upload_queue.h"

#include <algorithm>

void up_add(VkbUploadQueue* q, int x0, int y0, int x1, int y1) {
    if (!q) return;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) return;
    for (int i = 0; i < q->nrects; ++i) {
        VkbUploadRect& r = q->rects[i];
        if (r.x0 <= x0 && r.y0 <= y0 && r.x1 >= x1 && r.y1 >= y1) return;
        if (x0 <= r.x0 && y0 <= r.y0 && x1 >= r.x1 && y1 >= r.y1) {
            r = {1, x0, y0, x1, y1};
            return;
        }
        if (r.y0 == y0 && r.y1 == y1 && x0 <= r.x1 + 1 && x1 >= r.x0 - 1) {
            r.x0 = std::min(r.x0, x0);
            r.x1 = std::max(r.x1, x1);
            return;
        }
        if (r.x0 == x0 && r.x1 == x1 && y0 <= r.y1 + 1 && y1 >= r.y0 - 1) {
            r.y0 = std::min(r.y0, y0);
            r.y1 = std::max(r.y1, y1);
            return;
        }
    }
    if (q->nrects >= kVkbUploadRects) {
        if (q->ready && q->flush) q->flush(q->user);
        if (q->nrects >= kVkbUploadRects) {  // not ready, or the flush kept them: one bounding entry
            VkbUploadRect b{1, x0, y0, x1, y1};
            for (int i = 0; i < q->nrects; ++i) {
                b.x0 = std::min(b.x0, q->rects[i].x0);
                b.y0 = std::min(b.y0, q->rects[i].y0);
                b.x1 = std::max(b.x1, q->rects[i].x1);
                b.y1 = std::max(b.y1, q->rects[i].y1);
            }
            q->rects[0] = b;
            for (int i = 1; i < kVkbUploadRects; ++i) q->rects[i] = {};
            q->nrects = 1;
            return;
        }
    }
    q->rects[q->nrects++] = {1, x0, y0, x1, y1};
}

void up_add_transfer(VkbUploadQueue* q, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int xa1 = std::min(x + w - 1, 1023), xb1 = x + w - 1 - 1024;  // xb1 >= 0 when wrapped
    const int ya1 = std::min(y + h - 1, 511), yb1 = y + h - 1 - 512;
    up_add(q, x, y, xa1, ya1);
    if (xb1 >= 0) up_add(q, 0, y, xb1, ya1);
    if (yb1 >= 0) up_add(q, x, 0, xa1, yb1);
    if (xb1 >= 0 && yb1 >= 0) up_add(q, 0, 0, xb1, yb1);
}

int vk_depth24_skips_transfer(const GpuDisplayInfo* d, int x, int y, int w, int h) {
    if (!d || w <= 0 || h <= 0) return 0;
    if (w <= 256 && h <= 256) return 0;
    if (w >= 1024 && h >= 512) return 0;  // whole-VRAM loads still reach the GPU
    const int dx = int(d->display_x & 1023), dy = int(d->display_y & 511);
    const int dw = std::max(8, int((d->width * 3 + 1) / 2));  // 24-bit pixels in 16-bit units
    const int vh = std::max(1, int(d->height));
    const bool overlaps = x < dx + dw && x + w > dx && y < dy + vh && y + h > dy;
    if (!overlaps) return 0;
    const bool frame_sized = h >= vh - 8 && h <= vh + 16 && w * 4 >= dw * 3;
    const bool half_area = int64_t(w) * h * 2 >= int64_t(dw) * vh;
    return frame_sized || half_area ? 1 : 0;
}
