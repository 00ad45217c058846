/* GPU side of the demo: display set-up (320x240, 15-bit, two buffers at
 * VRAM y 0 and 240), the 8x8 font and the cube texture uploaded into one
 * 15-bit texture page at x 640, and 2D drawing through GP0. */
#include "font8x8.h"
#include "hw.h"

static int s_buffer;

static void wait_cmd_ready(void) {
    for (int n = 0; n < 100000 && !(GPUSTAT & 0x04000000u); n++) {}
}

void gfx_cmd(const uint32_t* words, int count) {
    wait_cmd_ready();
    for (int i = 0; i < count; i++) GP0 = words[i];
}

/* CPU-to-VRAM copy of w*h halfwords (w*h even). */
static void upload(int x, int y, int w, int h, const uint16_t* pix) {
    const uint32_t head[3] = {0xA0000000u, (uint32_t)(y << 16 | x), (uint32_t)(h << 16 | w)};
    gfx_cmd(head, 3);
    for (int i = 0; i < w * h; i += 2) GP0 = pix[i] | (uint32_t)pix[i + 1] << 16;
}

/* Font: 16 glyphs a row, 8 rows, code point c at u = c % 16 * 8, v = c / 16 * 8.
 * Set pixels are white with the mask bit; clear ones 0 (transparent). */
static uint16_t s_pixels[128 * 64];

static void upload_font(void) {
    for (int i = 0; i < 128 * 64; i++) s_pixels[i] = 0;
    for (int c = 0x20; c < 0x80; c++) {
        const uint8_t* g = k_font8x8[c - 0x20];
        int u = c % 16 * 8, v = c / 16 * 8;
        for (int row = 0; row < 8; row++)
            for (int bit = 0; bit < 8; bit++)
                if (g[row] >> bit & 1) s_pixels[(v + row) * 128 + u + bit] = 0xFFFF;
    }
    upload(640, 0, 128, 64, s_pixels);
}

static uint16_t rgb15(int r, int g, int b) {
    return (uint16_t)(0x8000u | (b >> 3) << 10 | (g >> 3) << 5 | (r >> 3));
}

/* Cube texture: a warm checkerboard, a frame and a large "K" from the font. */
static void upload_cube_texture(void) {
    const uint8_t* k = k_font8x8['K' - 0x20];
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            int check = ((x >> 3) ^ (y >> 3)) & 1;
            uint16_t c = check ? rgb15(230, 150, 40) : rgb15(250, 210, 90);
            if (x < 3 || y < 3 || x > 60 || y > 60) c = rgb15(90, 40, 20);
            int gx = (x - 8) / 6, gy = (y - 8) / 6;
            if (x >= 8 && y >= 8 && gx < 8 && gy < 8 && (k[gy] >> gx & 1)) c = rgb15(40, 60, 200);
            s_pixels[y * 64 + x] = c;
        }
    upload(640 + CUBE_TEX_U, 0, 64, 64, s_pixels);
}

void gfx_init(void) {
    GP1 = 0x00000000u; /* reset */
    GP1 = 0x03000001u; /* display off until the first frame is drawn */
    GP1 = 0x06C60260u; /* horizontal range 0x260..0xC60 */
    GP1 = 0x07040010u; /* vertical range 16..256 */
    GP1 = 0x08000001u; /* 320x240, NTSC, 15-bit, not interlaced */
    GP1 = 0x05000000u;
    upload_font();
    upload_cube_texture();
    s_buffer = 0;
}

void gfx_begin_frame(int buffer) {
    s_buffer = buffer;
    const int y0 = buffer * SCREEN_H;
    const uint32_t env[6] = {
        0xE100070Au, /* texture page 640,0 15-bit, dither, drawing to the shown area allowed */
        0xE3000000u | (uint32_t)(y0 << 10),
        0xE4000000u | (uint32_t)((y0 + SCREEN_H - 1) << 10 | (SCREEN_W - 1)),
        0xE5000000u | (uint32_t)(y0 << 11),
        0xE6000000u,
        0xE2000000u,
    };
    gfx_cmd(env, 6);
    const uint32_t fill[3] = {0x02000000u, (uint32_t)(y0 << 16), (uint32_t)(SCREEN_H << 16 | SCREEN_W)};
    gfx_cmd(fill, 3);
}

void gfx_show(int buffer) {
    GP1 = 0x05000000u | (uint32_t)(buffer * SCREEN_H) << 10;
    GP1 = 0x03000000u; /* display on */
}

void gfx_gradient(uint32_t top, uint32_t bottom) {
    const uint32_t q[8] = {0x38000000u | top,    0x00000000u,
                           top,                  (uint32_t)SCREEN_W,
                           bottom,               (uint32_t)(SCREEN_H << 16),
                           bottom,               (uint32_t)(SCREEN_H << 16 | SCREEN_W)};
    gfx_cmd(q, 8);
}

/* Semi-transparent flat rectangle: half the background plus half the colour. */
void gfx_panel(int x, int y, int w, int h, uint32_t bgr) {
    const uint32_t r[3] = {0x62000000u | bgr, (uint32_t)(y << 16 | (x & 0xFFFF)), (uint32_t)(h << 16 | w)};
    gfx_cmd(r, 3);
}

static uint32_t glyph_uv(int c) {
    if (c < 0x20 || c > 0x7F) c = '?';
    return (uint32_t)((c / 16 * 8) << 8 | (c % 16 * 8));
}

/* 8x8 textured sprites, the font's white tinted by bgr (0x80 = unchanged). */
void gfx_text(int x, int y, const char* s, uint32_t bgr) {
    for (int cx = x; *s; s++, cx += 8) {
        if (*s == ' ') continue;
        const uint32_t spr[3] = {0x74000000u | bgr, (uint32_t)(y << 16 | (cx & 0xFFFF)), glyph_uv((uint8_t)*s)};
        gfx_cmd(spr, 3);
    }
}

int gfx_text_width(const char* s) {
    int n = 0;
    while (s[n]) n++;
    return n * 8;
}

/* Scaled glyphs as textured quads (rectangles cannot scale). */
void gfx_big_text(int x, int y, const char* s, int scale, uint32_t bgr) {
    const int size = 8 * scale;
    for (int cx = x; *s; s++, cx += size) {
        if (*s == ' ') continue;
        const uint32_t uv = glyph_uv((uint8_t)*s);
        const uint32_t u = uv & 0xFF, v = uv >> 8;
        const uint32_t x0 = (uint32_t)cx & 0xFFFF, x1 = (uint32_t)(cx + size) & 0xFFFF;
        const uint32_t y0 = (uint32_t)y << 16, y1 = (uint32_t)(y + size) << 16;
        const uint32_t q[9] = {0x2C000000u | bgr,
                               y0 | x0, v << 8 | u,
                               y0 | x1, TEX_PAGE << 16 | v << 8 | (u + 8),
                               y1 | x0, (v + 8) << 8 | u,
                               y1 | x1, (v + 8) << 8 | (u + 8)};
        gfx_cmd(q, 9);
    }
}
