/* The cube: eight corners of a 512-unit cube, six faces as Gouraud-shaded
 * textured quads. Per face the GTE projects the corners (RTPT + RTPS),
 * rejects back faces (NCLIP), averages the depth (AVSZ4) and lights the
 * corner normals with two lights (NCCT + NCCS). As titles do, the screen
 * positions go straight from the GTE into the face's packet (SWC2), the
 * packets hang in an ordering table by depth, and the table goes to the GPU
 * by DMA, far to near; the 2D overlay waits for it. */
#include "hw.h"

#define D2_MADR IO32(0xBF8010A0u)
#define D2_BCR IO32(0xBF8010A4u)
#define D2_CHCR IO32(0xBF8010A8u)
#define GTE_SWC(reg, addr) __asm__ volatile("swc2 $" #reg ", 0(%0)" ::"r"(addr) : "memory")
#define OT_LEN 16

#define HALF 256
#define N3 2365 /* 4096 / sqrt(3): a corner normal's components */

typedef struct {
    int16_t x, y, z;
} Vec;

/* Per face: outward normal n, and the right and down directions seen from
 * outside, so TL, TR, BL, BR corners wind clockwise on screen when visible. */
static const Vec k_faces[6][3] = {
    {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},
    {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},   {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
};

static Vec s_pos[6][4], s_nrm[6][4];
/* Per face a list node: the header word, then the 12 words of the quad. */
static uint32_t s_pkt[6][13];
static uint32_t s_ot[OT_LEN];

static uint32_t link_of(const void* p) {
    return (uint32_t)p & 0x00FFFFFFu;
}

void cube_init(void) {
    static const int8_t k_corner[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}}; /* (right, down) */
    for (int f = 0; f < 6; f++)
        for (int c = 0; c < 4; c++) {
            const Vec* a = k_faces[f];
            int r = k_corner[c][0], d = k_corner[c][1];
            int x = a[0].x + r * a[1].x + d * a[2].x;
            int y = a[0].y + r * a[1].y + d * a[2].y;
            int z = a[0].z + r * a[1].z + d * a[2].z;
            s_pos[f][c] = (Vec){(int16_t)(x * HALF), (int16_t)(y * HALF), (int16_t)(z * HALF)};
            s_nrm[f][c] = (Vec){(int16_t)(x * N3), (int16_t)(y * N3), (int16_t)(z * N3)};
        }
}

static int sin12(int a) {
    return k_sine[a & 255];
}
static int cos12(int a) {
    return k_sine[(a + 64) & 255];
}

/* 3x3 matrices in 1.3.12 fixed point. */
typedef struct {
    int32_t m[3][3];
} Mat;

static Mat mul(const Mat* a, const Mat* b) {
    Mat r;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r.m[i][j] = (a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j]) >> 12;
    return r;
}

static uint32_t pack(int32_t lo, int32_t hi) {
    return (uint32_t)(lo & 0xFFFF) | (uint32_t)hi << 16;
}

static void load_matrix(const Mat* a, int first) {
    /* five registers: 11 12, 13 21, 22 23, 31 32, 33 */
    const uint32_t w0 = pack(a->m[0][0], a->m[0][1]), w1 = pack(a->m[0][2], a->m[1][0]);
    const uint32_t w2 = pack(a->m[1][1], a->m[1][2]), w3 = pack(a->m[2][0], a->m[2][1]);
    const uint32_t w4 = (uint32_t)(a->m[2][2] & 0xFFFF);
    if (first == 0) {
        GTE_CTC(0, w0); GTE_CTC(1, w1); GTE_CTC(2, w2); GTE_CTC(3, w3); GTE_CTC(4, w4);
    } else {
        GTE_CTC(8, w0); GTE_CTC(9, w1); GTE_CTC(10, w2); GTE_CTC(11, w3); GTE_CTC(12, w4);
    }
}

static void set_v0(const Vec* v) {
    GTE_MTC(0, pack(v->x, v->y));
    GTE_MTC(1, v->z);
}
static void set_v1(const Vec* v) {
    GTE_MTC(2, pack(v->x, v->y));
    GTE_MTC(3, v->z);
}
static void set_v2(const Vec* v) {
    GTE_MTC(4, pack(v->x, v->y));
    GTE_MTC(5, v->z);
}

void cube_draw(int frame, int x, int y, int z, int spin) {
    /* Enable the GTE (COP2 usable) without touching the interrupt bits. */
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    if (!(sr & 0x40000000u)) __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr | 0x40000000u));

    const int ay = frame + spin, ax = frame * 3 / 4 + spin / 2, az = frame / 3;
    const Mat ry = {{{cos12(ay), 0, sin12(ay)}, {0, 4096, 0}, {-sin12(ay), 0, cos12(ay)}}};
    const Mat rx = {{{4096, 0, 0}, {0, cos12(ax), -sin12(ax)}, {0, sin12(ax), cos12(ax)}}};
    const Mat rz = {{{cos12(az), -sin12(az), 0}, {sin12(az), cos12(az), 0}, {0, 0, 4096}}};
    const Mat ryx = mul(&ry, &rx);
    const Mat rot = mul(&ryx, &rz);
    /* Light directions (towards the lights) in world space: upper left front,
     * and right; the lighting matrix works on object-space normals. */
    const Mat lights = {{{-2365, -2365, -2365}, {3500, -1000, -1800}, {0, 0, 0}}};
    const Mat llm = mul(&lights, &rot);
    /* Colour matrix: light 1 warm white, light 2 blue (columns). */
    const Mat lcm = {{{3600, 600, 0}, {3400, 900, 0}, {3000, 2400, 0}}};

    load_matrix(&rot, 0);
    GTE_CTC(5, x);
    GTE_CTC(6, y);
    GTE_CTC(7, z);
    load_matrix(&llm, 1);
    GTE_CTC(13, 0x500); /* ambient */
    GTE_CTC(14, 0x500);
    GTE_CTC(15, 0x600);
    GTE_CTC(16, pack(lcm.m[0][0], lcm.m[0][1]));
    GTE_CTC(17, pack(lcm.m[0][2], lcm.m[1][0]));
    GTE_CTC(18, pack(lcm.m[1][1], lcm.m[1][2]));
    GTE_CTC(19, pack(lcm.m[2][0], lcm.m[2][1]));
    GTE_CTC(20, lcm.m[2][2]);
    GTE_CTC(24, (SCREEN_W / 2) << 16);
    GTE_CTC(25, (SCREEN_H / 2 + 8) << 16);
    GTE_CTC(26, 300);  /* projection distance */
    GTE_CTC(30, 1024); /* AVSZ4: the average of four */
    GTE_MTC(6, 0x3C808080u); /* neutral texture colour, the quad command in the code byte */

    int32_t depth[6];
    int order[6], n = 0;
    for (int f = 0; f < 6; f++) {
        set_v0(&s_pos[f][0]);
        set_v1(&s_pos[f][1]);
        set_v2(&s_pos[f][2]);
        GTE_RTPT();
        GTE_NCLIP();
        if ((int32_t)GTE_MFC(24) <= 0) continue;
        uint32_t* p = s_pkt[f] + 1; /* after the list header */
        GTE_SWC(12, &p[1]);
        GTE_SWC(13, &p[4]);
        GTE_SWC(14, &p[7]);
        set_v0(&s_pos[f][3]);
        GTE_RTPS();
        GTE_SWC(14, &p[10]);
        GTE_AVSZ4();
        depth[f] = (int32_t)GTE_MFC(7);

        set_v0(&s_nrm[f][0]);
        set_v1(&s_nrm[f][1]);
        set_v2(&s_nrm[f][2]);
        GTE_NCCT();
        p[0] = GTE_MFC(20);
        p[3] = GTE_MFC(21);
        p[6] = GTE_MFC(22);
        set_v0(&s_nrm[f][3]);
        GTE_NCCS();
        p[9] = GTE_MFC(22);

        const uint32_t u = CUBE_TEX_U;
        p[2] = 0 << 8 | u;
        p[5] = TEX_PAGE << 16 | 0 << 8 | (u + 63);
        p[8] = 63 << 8 | u;
        p[11] = 63 << 8 | (u + 63);
        /* insertion by depth, farthest first */
        int i = n++;
        while (i > 0 && depth[order[i - 1]] < depth[f]) {
            order[i] = order[i - 1];
            i--;
        }
        order[i] = f;
    }
    /* Entry i links to i - 1, entry 0 ends the list; the walk starts at the
     * farthest entry. Faces go in nearest first so that faces sharing an
     * entry still come out far to near. */
    for (int i = 0; i < OT_LEN; i++) s_ot[i] = i ? link_of(&s_ot[i - 1]) : 0x00FFFFFFu;
    for (int i = n - 1; i >= 0; i--) {
        const int f = order[i];
        int b = depth[f] >> 8;
        if (b > OT_LEN - 1) b = OT_LEN - 1;
        if (b < 0) b = 0;
        s_pkt[f][0] = 12u << 24 | (s_ot[b] & 0x00FFFFFFu);
        s_ot[b] = link_of(s_pkt[f]);
    }
    DPCR |= 0x800u;      /* GPU channel on */
    GP1 = 0x04000002u;   /* DMA direction: CPU to GP0 */
    D2_MADR = link_of(&s_ot[OT_LEN - 1]);
    D2_BCR = 0;
    D2_CHCR = 0x01000401u; /* linked list, start */
    for (int k = 0; k < 1000000 && (D2_CHCR & 0x01000000u); k++) {}
}
