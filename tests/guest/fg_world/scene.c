/* Frame-generation world: a floor grid and a back wall of flat quads and two
   boxes, projected by the GTE (world vertices in, the camera in its
   translation), and a HUD of flat rectangles on top. Double-buffered (VRAM
   rows 0 and 256): each frame is drawn into the hidden buffer and shown by a
   flip two VBlanks later, 30 frames a second, while the scripted camera
   slides right 32 world units a frame. Built with FG_EVERY_VBLANK it flips
   every VBlank and the camera moves 16 units a frame: its frame 2n is the
   30 Hz program's frame n, and its odd frames are the true in-between
   frames. Prints "fg_world: start" before the first frame. */
#include <stdint.h>

#define IO32(a) (*(volatile uint32_t*)(a))
#define GP0 IO32(0xBF801810u)
#define GP1 IO32(0xBF801814u)
#define GPUSTAT IO32(0xBF801814u)

#ifdef FG_EVERY_VBLANK
enum { VBLANKS_PER_FRAME = 1, CAMERA_STEP = 16 };
#else
enum { VBLANKS_PER_FRAME = 2, CAMERA_STEP = 32 };
#endif
enum { CAMERA_START = -600 };

int k_printf(const char* fmt, ...);
int k_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t fn);
int k_test_event(int ev);
int k_enable_event(int ev);
int k_enter_critical(void);
void k_exit_critical(void);
int k_init_pad(uint8_t* b1, int s1, uint8_t* b2, int s2);
int k_start_pad(void);
/* The GTE's screen position (SXY2) of a world vertex (x, y, z, 0). */
uint32_t scene_project(const int16_t* v);
void scene_camera(int32_t x, int32_t y, int32_t z);

static uint32_t rgb(int r, int g, int b) {
    return (uint32_t)b << 16 | (uint32_t)g << 8 | (uint32_t)r;
}

static void gp0_wait(void) {
    while (!(GPUSTAT & 0x04000000u)) { /* ready for a command */
    }
}

static void triangle(uint32_t colour, uint32_t a, uint32_t b, uint32_t c) {
    gp0_wait();
    GP0 = 0x20000000u | colour;
    GP0 = a;
    GP0 = b;
    GP0 = c;
}

/* A quad of world corners a b over c d, as two triangles. */
static void quad(uint32_t colour, const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d) {
    const uint32_t sa = scene_project(a), sb = scene_project(b), sc = scene_project(c), sd = scene_project(d);
    triangle(colour, sa, sb, sc);
    triangle(colour, sb, sd, sc);
}

static void vtx(int16_t* v, int x, int y, int z) {
    v[0] = (int16_t)x;
    v[1] = (int16_t)y;
    v[2] = (int16_t)z;
    v[3] = 0;
}

/* Floor: 8 x 7 cells at y 160 from z 600 to 2400; wall: 8 x 4 cells at the far row. */
static void grid(void) {
    static const int16_t fx0 = -900, fdx = 225, fz0 = 600, fdz = 257;
    int16_t a[4], b[4], c[4], d[4];
    for (int r = 0; r < 7; r++)
        for (int col = 0; col < 8; col++) {
            const int x = fx0 + fdx * col, z = fz0 + fdz * r;
            vtx(a, x, 160, z + fdz);
            vtx(b, x + fdx, 160, z + fdz);
            vtx(c, x, 160, z);
            vtx(d, x + fdx, 160, z);
            quad(((r + col) & 1) ? rgb(40, 90, 200) : rgb(230, 200, 40), a, b, c, d);
        }
    const int zw = fz0 + 7 * fdz;
    for (int r = 0; r < 4; r++)
        for (int col = 0; col < 8; col++) {
            const int x = fx0 + fdx * col, y = 160 - 200 * r;
            vtx(a, x, y - 200, zw);
            vtx(b, x + fdx, y - 200, zw);
            vtx(c, x, y, zw);
            vtx(d, x + fdx, y, zw);
            quad(((r + col) & 1) ? rgb(60, 200, 90) : rgb(200, 40, 40), a, b, c, d);
        }
}

/* A box standing on the floor: its top and its front face. */
static void box(int x, int z, int size, uint32_t top, uint32_t front) {
    int16_t a[4], b[4], c[4], d[4];
    const int y0 = 160 - size;
    vtx(a, x, y0, z + size);
    vtx(b, x + size, y0, z + size);
    vtx(c, x, y0, z);
    vtx(d, x + size, y0, z);
    quad(top, a, b, c, d);
    vtx(a, x, y0, z);
    vtx(b, x + size, y0, z);
    vtx(c, x, 160, z);
    vtx(d, x + size, 160, z);
    quad(front, a, b, c, d);
}

static void rect(uint32_t colour, int x, int y, int w, int h) {
    gp0_wait();
    GP0 = 0x60000000u | colour;
    GP0 = (uint32_t)y << 16 | (uint32_t)x;
    GP0 = (uint32_t)h << 16 | (uint32_t)w;
}

/* The HUD: a bar, its frame and a score panel, fixed on the screen. */
static void hud(void) {
    rect(rgb(255, 255, 255), 8, 8, 104, 12);
    rect(rgb(200, 30, 30), 10, 10, 100, 8);
    rect(rgb(20, 20, 20), 248, 8, 64, 20);
    rect(rgb(240, 240, 0), 252, 12, 56, 12);
}

static void frame(int n, int buffer) {
    const int by = buffer * 256;
    gp0_wait();
    GP0 = 0xE3000000u | (uint32_t)by << 10;         /* draw area top left */
    GP0 = 0xE4000000u | (uint32_t)(by + 239) << 10 | 319u;
    GP0 = 0xE5000000u | (uint32_t)(by & 0x7FF) << 11; /* offset (0, by) */
    GP0 = 0x02000000u;                               /* fill black */
    GP0 = (uint32_t)by << 16;
    GP0 = 240u << 16 | 320u;
    scene_camera(CAMERA_START + CAMERA_STEP * n, 0, 0);
    grid();
    box(-420, 1000, 160, rgb(250, 140, 30), rgb(170, 80, 10));
    box(260, 1500, 200, rgb(200, 120, 250), rgb(110, 50, 160));
    hud();
}

int main(void) {
    k_enter_critical(); /* until the VBlank event and the pads are set up */
    GP1 = 0x00000000u;                           /* reset */
    GP1 = 0x08000001u;                           /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x06000000u | (0xC60u << 12) | 0x260u; /* 320 dots */
    GP1 = 0x07000000u | (0x100u << 10) | 0x010u; /* 240 lines */
    GP1 = 0x05000000u;                           /* display from (0, 0) */
    GP0 = 0xE1000400u;                           /* drawing to the display area allowed */
    static uint8_t pad1[34], pad2[34];
    k_init_pad(pad1, sizeof pad1, pad2, sizeof pad2); /* the kernel's VBlank service with it */
    k_start_pad();
    int vblank = k_open_event(0xF2000003u, 2, 0x2000, 0);
    k_enable_event(vblank);
    k_exit_critical();
    k_printf("fg_world: start\n");
    GP1 = 0x03000000u; /* display on */
    for (int n = 0;; n++) {
        const int buffer = n & 1;
        frame(n, buffer);
        for (int v = 0; v < VBLANKS_PER_FRAME; v++)
            while (!k_test_event(vblank)) {
            }
        GP1 = 0x05000000u | (uint32_t)(buffer * 256) << 10; /* flip */
    }
    return 0;
}
