/*
 * Stores small copies of presented images in a fixed set of slots and hands them back as 24-bit
 * RGB. A push takes the next slot, oldest first, and fills it as 16-bit RGB565, from a ready-sized
 * image or by averaging blocks of one of another size. Readers find a slot by frame number or by
 * sequence number and get a fresh buffer. The pixel block is allocated on first use, and freezing
 * stops pushes while lookups go on.
 */
#include "state/present_image_ring.h"

#include <cstdlib>
#include <cstring>

namespace {
struct Slot {
    int32_t frame;
    uint32_t sequence;
    uint16_t width;
    uint8_t valid;
    // Points into the shared block s_pixels; rows are packed at this slot's own width.
    uint16_t* pixels;
};
Slot s_ring[PRESENT_IMAGE_SLOTS];
uint16_t* s_pixels = nullptr;
int s_head = 0;
uint32_t s_sequence = 0;
int s_frozen = 0;
int s_enabled = -1;

constexpr size_t kSlotPixels = size_t(PRESENT_IMAGE_MAX_W) * PRESENT_IMAGE_ROWS;

bool ring_ready() {
    if (s_enabled < 0) {
        const char* v = std::getenv("PSX_PRESENT_IMAGE_RING");
        s_enabled = (v && v[0] == '0') ? 0 : 1;
    }
    if (s_enabled == 1 && !s_pixels) {
        s_pixels = static_cast<uint16_t*>(std::calloc(kSlotPixels * PRESENT_IMAGE_SLOTS, sizeof(uint16_t)));
        if (!s_pixels) {
            // A failed allocation switches the ring off for good, so it is not tried again on
            // every push.
            s_enabled = 0;
        } else {
            for (int i = 0; i < PRESENT_IMAGE_SLOTS; ++i)
                s_ring[i].pixels = s_pixels + kSlotPixels * size_t(i);
        }
    }
    return s_enabled == 1 && s_pixels;
}

Slot& take_slot(int32_t frame, int width) {
    Slot& s = s_ring[s_head];
    s_head = (s_head + 1) % PRESENT_IMAGE_SLOTS;
    s.frame = frame;
    // Incremented before use, so the first sequence is 1 and 0 is free to mean none.
    s.sequence = ++s_sequence;
    s.width = uint16_t(width);
    s.valid = 1;
    return s;
}

uint16_t rgb565(unsigned r, unsigned g, unsigned b) {
    // Example: 255, 128, 7 becomes 31, 32, 0, packed as 0xFC00.
    return uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

int copy_out(const Slot& s, uint8_t** pixels, int* width, int* height) {
    const size_t n = size_t(s.width) * PRESENT_IMAGE_ROWS;
    auto* out = static_cast<uint8_t*>(std::malloc(n * 3));
    if (!out) return 0;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t p = s.pixels[i];
        // The bits dropped on packing come back as zeros, so white returns as 248, 252, 248.
        out[3 * i] = uint8_t(((p >> 11) & 31) << 3);
        out[3 * i + 1] = uint8_t(((p >> 5) & 63) << 2);
        out[3 * i + 2] = uint8_t((p & 31) << 3);
    }
    // On success the caller owns the buffer and releases it with free; a null pixels asks for the
    // size alone.
    if (pixels)
        *pixels = out;
    else
        std::free(out);
    if (width) *width = s.width;
    if (height) *height = PRESENT_IMAGE_ROWS;
    return 1;
}
}  // namespace

extern "C" {

int present_image_ring_thumb_w(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    // Keeps the aspect ratio, rounding to nearest by adding half the divisor; 64-bit arithmetic
    // keeps the product from overflowing.
    const long long w = (static_cast<long long>(width) * PRESENT_IMAGE_ROWS + height / 2) / height;
    return w < 1 ? 1 : w > PRESENT_IMAGE_MAX_W ? PRESENT_IMAGE_MAX_W : int(w);
}

int present_image_ring_accepting(void) {
    return s_frozen ? 0 : ring_ready() ? 1 : 0;
}

void present_image_ring_push(int32_t frame, const uint8_t* rgbx, int width, int stride, int flip) {
    if (s_frozen || !ring_ready() || !rgbx || width < 1 || width > PRESENT_IMAGE_MAX_W) return;
    Slot& s = take_slot(frame, width);
    for (int row = 0; row < PRESENT_IMAGE_ROWS; ++row) {
        // The source must already have PRESENT_IMAGE_ROWS rows; stride is in bytes, and flip reads
        // a bottom-up image from its last row.
        const uint8_t* src = rgbx + size_t(flip ? PRESENT_IMAGE_ROWS - 1 - row : row) * size_t(stride);
        uint16_t* dst = s.pixels + size_t(row) * size_t(width);
        for (int x = 0; x < width; ++x) dst[x] = rgb565(src[4 * x], src[4 * x + 1], src[4 * x + 2]);
    }
}

void present_image_ring_push_argb(int32_t frame, const uint32_t* argb, int width, int height, int row_step) {
    if (s_frozen || !ring_ready() || !argb || width <= 0 || height <= 0) return;
    const int w2 = present_image_ring_thumb_w(width, height);
    Slot& s = take_slot(frame, w2);
    for (int r = 0; r < PRESENT_IMAGE_ROWS; ++r) {
        const int y0 = int(static_cast<long long>(r) * height / PRESENT_IMAGE_ROWS);
        int y1 = int(static_cast<long long>(r + 1) * height / PRESENT_IMAGE_ROWS);
        if (y1 < y0 + 1) y1 = y0 + 1;
        if (y1 > height) y1 = height;
        for (int c = 0; c < w2; ++c) {
            const int x0 = int(static_cast<long long>(c) * width / w2);
            int x1 = int(static_cast<long long>(c + 1) * width / w2);
            // When enlarging, a block can come out empty, so it is widened to one source pixel:
            // with width 2 and w2 4, column 0 spans 0 to 0 and becomes 0 to 1.
            if (x1 < x0 + 1) x1 = x0 + 1;
            if (x1 > width) x1 = width;
            unsigned long long sr = 0, sg = 0, sb = 0, n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    // row_step counts pixels, not bytes.
                    const uint32_t p = argb[size_t(y) * size_t(row_step) + size_t(x)];
                    sr += (p >> 16) & 255;
                    sg += (p >> 8) & 255;
                    sb += p & 255;
                    n++;
                }
            if (!n) n = 1;
            s.pixels[size_t(r) * size_t(w2) + size_t(c)] =
                rgb565(unsigned(sr / n), unsigned(sg / n), unsigned(sb / n));
        }
    }
}

int present_image_ring_set_frozen(int frozen) {
    s_frozen = frozen ? 1 : 0;
    return s_frozen;
}

int present_image_ring_frozen(void) {
    return s_frozen;
}

void present_image_ring_span(int32_t* lowest, int32_t* highest, int* count) {
    int32_t lo = 0, hi = 0;
    int n = 0;
    for (const Slot& s : s_ring) {
        if (!s.valid) continue;
        // The first valid slot seeds both bounds, so frame numbers of any sign work.
        if (!n || s.frame < lo) lo = s.frame;
        if (!n || s.frame > hi) hi = s.frame;
        n++;
    }
    if (lowest) *lowest = lo;
    if (highest) *highest = hi;
    if (count) *count = n;
}

void present_image_ring_sequence_span(uint32_t* lowest, uint32_t* highest) {
    uint32_t lo = 0, hi = 0;
    for (const Slot& s : s_ring) {
        if (!s.valid) continue;
        if (!lo || s.sequence < lo) lo = s.sequence;
        if (s.sequence > hi) hi = s.sequence;
    }
    if (lowest) *lowest = hi ? lo : 0;
    if (highest) *highest = hi;
}

int present_image_ring_get_rgb(int32_t frame, uint8_t** pixels, int* width, int* height) {
    // If a frame was pushed more than once, the first match in slot order is returned, which need
    // not be the newest; sequence numbers tell them apart.
    for (const Slot& s : s_ring)
        if (s.valid && s.frame == frame) return copy_out(s, pixels, width, height);
    return 0;
}

int present_image_ring_get_sequence_rgb(uint32_t sequence, uint8_t** pixels, int* width, int* height,
                                        int32_t* frame) {
    for (const Slot& s : s_ring)
        if (s.valid && s.sequence == sequence) {
            if (frame) *frame = s.frame;
            return copy_out(s, pixels, width, height);
        }
    return 0;
}

}  // extern "C"
