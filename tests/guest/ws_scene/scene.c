/* Widescreen end-to-end program: every VBlank it builds a frame as an
   ordering table in RAM and sends it to the GPU by DMA channel 2 in linked-
   list mode. Back to front: a full-screen gouraud backdrop, fifteen objects
   whose centres lie at screen x -120, -80, ..., 440 (the GTE projects their
   corners, scene_project culls them by its own test), three HUD sprites at
   the left, the centre and the right, and a semi-transparent UI panel. It
   prints how many objects its test kept whenever that number changes. */
#include <stdint.h>

#define IO32(a) (*(volatile uint32_t*)(a))
#define GP0 IO32(0xBF801810u)
#define GP1 IO32(0xBF801814u)
#define D2_MADR IO32(0xBF8010A0u)
#define D2_BCR IO32(0xBF8010A4u)
#define D2_CHCR IO32(0xBF8010A8u)
#define DPCR IO32(0xBF8010F0u)

int k_printf(const char* fmt, ...);
int k_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t fn);
int k_test_event(int ev);
int k_enable_event(int ev);
int k_enter_critical(void);
void k_exit_critical(void);
int k_init_pad(uint8_t* b1, int s1, uint8_t* b2, int s2);
int k_start_pad(void);
int scene_project(const int16_t* corners, int32_t* screen);

enum { OT_SLOTS = 8, SLOT_BACKDROP = 0, SLOT_OBJECTS = 2, SLOT_HUD = 4, SLOT_PANEL = 6, OBJECTS = 15 };

static uint32_t s_ot[OT_SLOTS];
static uint32_t s_packets[512];
static int s_used;
static uint8_t s_pad1[34], s_pad2[34];

static uint32_t xy(int x, int y) {
    return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF);
}

/* A packet of n words after its tag, linked at the head of an OT slot. */
static uint32_t* packet(int slot, int n) {
    uint32_t* p = &s_packets[s_used];
    s_used += n + 1;
    p[0] = (uint32_t)n << 24 | (s_ot[slot] & 0xFFFFFFu);
    s_ot[slot] = (s_ot[slot] & 0xFF000000u) | ((uint32_t)p & 0xFFFFFFu);
    return p + 1;
}

static void clear_ot(void) {
    for (int i = 0; i < OT_SLOTS - 1; i++) s_ot[i] = (uint32_t)&s_ot[i + 1] & 0xFFFFFFu;
    s_ot[OT_SLOTS - 1] = 0x00FFFFFFu;
    s_used = 0;
}

static void send_ot(void) {
    GP1 = 0x04000002u; /* DMA: CPU to GP0 */
    DPCR |= 0x800u;    /* channel 2 on */
    D2_MADR = (uint32_t)&s_ot[0] & 0xFFFFFFu;
    D2_BCR = 0;
    D2_CHCR = 0x01000401u; /* linked list, from RAM, start */
    while (D2_CHCR & 0x01000000u) {
    }
}

static void setup(void) {
    GP1 = 0x00000000u;                           /* reset */
    GP1 = 0x08000001u;                           /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x06000000u | (0xC60u << 12) | 0x260u; /* 320 dots */
    GP1 = 0x07000000u | (0x100u << 10) | 0x010u; /* 240 lines */
    GP1 = 0x05000000u;                           /* display from (0, 0) */
    GP0 = 0xE1000400u;                           /* drawing to the display area allowed */
    GP0 = 0xE3000000u;                           /* draw area 0,0 .. 319,239 */
    GP0 = 0xE4000000u | 239u << 10 | 319u;
    GP0 = 0xE5000000u; /* no offset */
    GP1 = 0x03000000u; /* display on */
    /* GTE: identity rotation, no translation, centre 160,120, H = 200. */
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr | 0x40000000u));
    __asm__ volatile("ctc2 %0, $0" ::"r"(0x1000u));
    __asm__ volatile("ctc2 %0, $1" ::"r"(0u));
    __asm__ volatile("ctc2 %0, $2" ::"r"(0x1000u));
    __asm__ volatile("ctc2 %0, $3" ::"r"(0u));
    __asm__ volatile("ctc2 %0, $4" ::"r"(0x1000u));
    __asm__ volatile("ctc2 %0, $5" ::"r"(0u));
    __asm__ volatile("ctc2 %0, $6" ::"r"(0u));
    __asm__ volatile("ctc2 %0, $7" ::"r"(0u));
    __asm__ volatile("ctc2 %0, $24" ::"r"(160u << 16));
    __asm__ volatile("ctc2 %0, $25" ::"r"(120u << 16));
    __asm__ volatile("ctc2 %0, $26" ::"r"(200u));
}

static void backdrop(void) {
    uint32_t* p = packet(SLOT_BACKDROP, 8); /* gouraud quad: dusk above, ground below */
    p[0] = 0x38000000u | 0x602010u;
    p[1] = xy(0, 0);
    p[2] = 0x602010u;
    p[3] = xy(320, 0);
    p[4] = 0x104020u;
    p[5] = xy(0, 240);
    p[6] = 0x104020u;
    p[7] = xy(320, 240);
}

/* Objects lie at world z 400, where one world unit is half a pixel. */
static int objects(void) {
    static const uint32_t colours[3] = {0x2080FFu, 0x20E0E0u, 0xE0E020u};
    int kept = 0;
    for (int i = 0; i < OBJECTS; i++) {
        const int cx = 2 * (-120 + 40 * i - 160), cy = (i & 1) ? -40 : 40;
        const int16_t c[16] = {
            (int16_t)(cx - 16), (int16_t)(cy - 16), 400, 0, (int16_t)(cx + 16), (int16_t)(cy - 16), 400, 0,
            (int16_t)(cx - 16), (int16_t)(cy + 16), 400, 0, (int16_t)(cx + 16), (int16_t)(cy + 16), 400, 0};
        int32_t s[4];
        if (!scene_project(c, s)) continue;
        kept++;
        uint32_t* p = packet(SLOT_OBJECTS, 5);
        p[0] = 0x28000000u | colours[i % 3];
        for (int k = 0; k < 4; k++) p[1 + k] = (uint32_t)s[k];
    }
    return kept;
}

/* The HUD packets live in a buffer of their own, so that a title
   configuration can name their addresses. */
uint32_t scene_hud_packets[12];

static void hud(void) {
    static const int xs[3] = {8, 152, 296};
    for (int i = 0; i < 3; i++) {
        uint32_t* p = &scene_hud_packets[3 * i]; /* tag, then a 16 x 16 flat sprite */
        p[0] = 2u << 24 | (s_ot[SLOT_HUD] & 0xFFFFFFu);
        s_ot[SLOT_HUD] = (s_ot[SLOT_HUD] & 0xFF000000u) | ((uint32_t)p & 0xFFFFFFu);
        p[1] = 0x78000000u | 0x30D0FFu;
        p[2] = xy(xs[i], 8);
    }
}

static void panel(void) {
    uint32_t* p = packet(SLOT_PANEL, 3); /* semi-transparent rectangle, (B + F) / 2 */
    p[0] = 0x62000000u | 0xF0F0F0u;
    p[1] = xy(100, 200);
    p[2] = xy(120, 28);
}

int main(void) {
    k_enter_critical(); /* until the VBlank event and the pads are set up */
    setup();
    k_init_pad(s_pad1, sizeof s_pad1, s_pad2, sizeof s_pad2); /* the kernel's VBlank service with it */
    k_start_pad();
    int vblank = k_open_event(0xF2000003u, 2, 0x2000, 0);
    k_enable_event(vblank);
    k_exit_critical();
    k_printf("ws_scene: start\n");
    int shown = -1;
    for (;;) {
        while (!k_test_event(vblank)) {
        }
        clear_ot();
        backdrop();
        const int kept = objects();
        hud();
        panel();
        send_ot();
        if (kept != shown) {
            k_printf("ws_scene: kept %d\n", kept);
            shown = kept;
        }
    }
    return 0;
}
