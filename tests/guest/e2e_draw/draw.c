/* End-to-end test program: every VBlank it draws a frame into one of two
   buffers and shows it. A gouraud triangle on a dark fill, a square the
   D-pad moves (cyan while Cross is held, else yellow), a semi-transparent
   bar over both and a strip whose length counts frames. Cross keys a
   787.5 Hz square tone on SPU voice 0 (one looping 28-sample block at half
   rate) and prints a line. Pads come from the kernel's VBlank pad read. */
#include <stdint.h>

#define IO32(a) (*(volatile uint32_t*)(a))
#define IO16(a) (*(volatile uint16_t*)(a))
#define GP0 IO32(0xBF801810u)
#define GP1 IO32(0xBF801814u)
#define SPU(r) IO16(0xBF801C00u + (r))

int k_printf(const char* fmt, ...);
int k_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t fn);
int k_test_event(int ev);
int k_enable_event(int ev);
int k_init_pad(uint8_t* b1, int s1, uint8_t* b2, int s2);
int k_start_pad(void);
int k_enter_critical(void);
void k_exit_critical(void);

static uint8_t s_pad1[34], s_pad2[34];

enum { PAD_UP = 1 << 4, PAD_RIGHT = 1 << 5, PAD_DOWN = 1 << 6, PAD_LEFT = 1 << 7, PAD_CROSS = 1 << 14 };

static void gp0_fill(uint32_t bgr, int x, int y, int w, int h) {
    GP0 = 0x02000000u | bgr;
    GP0 = (uint32_t)y << 16 | (uint32_t)x;
    GP0 = (uint32_t)h << 16 | (uint32_t)w;
}

static uint32_t xy(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }

static void setup_display(void) {
    GP1 = 0x00000000u;                          /* reset */
    GP1 = 0x08000001u;                          /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x06000000u | (0xC60u << 12) | 0x260u; /* horizontal range: 320 dots */
    GP1 = 0x07000000u | (0x100u << 10) | 0x010u; /* vertical range: 240 lines */
    GP1 = 0x05000000u;                          /* display from (0, 0) */
    GP0 = 0xE1000400u;                          /* drawing to the display area allowed */
    gp0_fill(0, 0, 0, 320, 256);
    gp0_fill(0, 0, 256, 320, 256);
    GP1 = 0x03000000u;                          /* display on */
}

static void setup_sound(void) {
    static const uint16_t block[8] = {
        0x0700,                         /* shift 0, filter 0; loop start, end, repeat */
        0x7777, 0x7777, 0x7777, 0x9977, /* 14 nibbles of +7, then two of -7 */
        0x9999, 0x9999, 0x9999,         /* 12 more of -7 */
    };
    SPU(0x1AA) = 0xC000;                /* enable, unmute */
    SPU(0x1AC) = 0x0004;                /* transfer control: normal */
    SPU(0x1A6) = 0x1000 / 8;            /* transfer address */
    for (int i = 0; i < 8; i++) SPU(0x1A8) = block[i];
    SPU(0x180) = 0x3FFF;                /* main volume */
    SPU(0x182) = 0x3FFF;
    SPU(0x000) = 0x3FFF;                /* voice 0 volume */
    SPU(0x002) = 0x3FFF;
    SPU(0x004) = 0x0800;                /* half of 44.1 kHz: 787.5 Hz over 28 samples */
    SPU(0x006) = 0x1000 / 8;            /* start */
    SPU(0x008) = 0x000F;                /* fastest attack, sustain level max */
    SPU(0x00A) = 0x0000;
    SPU(0x00E) = 0x1000 / 8;            /* repeat */
}

static void draw_frame(int by, int frame, int px, int py, int cross) {
    GP0 = 0xE3000000u | (uint32_t)by << 10;               /* draw area top left */
    GP0 = 0xE4000000u | (uint32_t)(by + 239) << 10 | 319; /* bottom right */
    GP0 = 0xE5000000u | (uint32_t)by << 11;               /* offset */
    gp0_fill(0x402010u, 0, by, 320, 240);
    GP0 = 0x300000FFu; /* gouraud triangle: red, green, blue corners */
    GP0 = xy(160, 30);
    GP0 = 0x0000FF00u;
    GP0 = xy(60, 200);
    GP0 = 0x00FF0000u;
    GP0 = xy(260, 200);
    GP0 = 0x28000000u | (cross ? 0xFFFF00u : 0x00FFFFu); /* flat quad */
    GP0 = xy(px, py);
    GP0 = xy(px + 40, py);
    GP0 = xy(px, py + 40);
    GP0 = xy(px + 40, py + 40);
    GP0 = 0x62FFFFFFu; /* semi-transparent white rectangle, (B + F) / 2 */
    GP0 = xy(20, 100);
    GP0 = xy(280, 40);
    GP0 = 0x6000FF80u; /* frame strip */
    GP0 = xy(0, 232);
    GP0 = xy(frame % 320 + 1, 4);
}

int main(void) {
    k_enter_critical(); /* until the VBlank event and the pads are set up */
    setup_display();
    setup_sound();
    k_init_pad(s_pad1, sizeof s_pad1, s_pad2, sizeof s_pad2);
    k_start_pad();
    int vblank = k_open_event(0xF2000003u, 2, 0x2000, 0);
    k_enable_event(vblank);
    k_exit_critical();
    k_printf("e2e_draw: start\n");
    int px = 140, py = 100, held = 0;
    for (int frame = 0;; frame++) {
        while (!k_test_event(vblank)) {}
        uint16_t buttons = 0;
        if (s_pad1[0] == 0) buttons = (uint16_t)~(s_pad1[2] | s_pad1[3] << 8);
        if (buttons & PAD_LEFT) px -= 2;
        if (buttons & PAD_RIGHT) px += 2;
        if (buttons & PAD_UP) py -= 2;
        if (buttons & PAD_DOWN) py += 2;
        if (px < 0) px = 0;
        if (px > 280) px = 280;
        if (py < 0) py = 0;
        if (py > 200) py = 200;
        const int cross = (buttons & PAD_CROSS) != 0;
        if (cross && !held) {
            SPU(0x188) = 1; /* key on voice 0 */
            k_printf("e2e_draw: cross at frame %d\n", frame);
        } else if (!cross && held) {
            SPU(0x18C) = 1; /* key off */
        }
        held = cross;
        const int by = (frame & 1) ? 256 : 0;
        draw_frame(by, frame, px, py, cross);
        GP1 = 0x05000000u | (uint32_t)by << 10; /* show what was just drawn */
    }
    return 0;
}
