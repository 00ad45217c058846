/* The kernel's GPU helpers: draws with GPU_cw/GPU_cwp, a linked list and
   uploads by GPU_dw and gpu_send_dma, reads VRAM back with GP0(C0h) and
   checks every pixel of each rectangle and its right neighbour; then the
   status bits, gpu_abort_dma and the refused sources. One line per case. */
#include "karvo_bios.h"

unsigned kb_gpu_dw(int x, int y, int w, int h, const void* src);       /* A(46h) */
unsigned kb_gpu_send_dma(int x, int y, int w, int h, const void* src); /* A(47h) */
void kb_send_gp1(unsigned cmd);                                        /* A(48h) */
int kb_gpu_cw(unsigned cmd);                                           /* A(49h) */
int kb_gpu_cwp(const void* src, int num);                              /* A(4Ah) */
void kb_send_gpu_linked_list(const void* src);                         /* A(4Bh) */
unsigned kb_gpu_abort_dma(void);                                       /* A(4Ch) */
unsigned kb_gpu_status(void);                                          /* A(4Dh) */
int kb_gpu_sync(void);                                                 /* A(4Eh) */

#define GPUREAD (*(volatile unsigned*)0xBF801810u)

static unsigned short s_line[1024];
static unsigned s_small[8] __attribute__((aligned(4)));
static unsigned s_block[32];
static unsigned s_list[4];

/* Pixel i of the uploads, in upload order. */
static unsigned short pattern(unsigned i) {
    return (unsigned short)((i * 0x9E37u + 0x1234u) & 0x7FFF);
}

static void read_row(int x, int y, int w) {
    const unsigned cmd[3] = {0xC0000000u, (unsigned)y << 16 | (unsigned)x, 1u << 16 | (unsigned)w};
    kb_gpu_cwp(cmd, 3);
    while (!(kb_gpu_status() & (1u << 27))) {}
    for (int i = 0; i < (w + 1) / 2; i++) {
        const unsigned v = GPUREAD;
        s_line[2 * i] = (unsigned short)v;
        if (2 * i + 1 < 1024) s_line[2 * i + 1] = (unsigned short)(v >> 16);
    }
}

/* Counts the pixels of the rectangle that hold want(i) (i in upload order)
   and checks the pixel right of each row still holds `beside`. */
static void check(const char* what, int x, int y, int w, int h, unsigned short (*want)(unsigned), unsigned short fill,
                  unsigned short beside) {
    int good = 0, untouched = 1;
    for (int r = 0; r < h; r++) {
        read_row(x, y + r, w + 1);
        for (int c = 0; c < w; c++)
            if (s_line[c] == (want ? want((unsigned)(r * w + c)) : fill)) good++;
        if (s_line[w] != beside) untouched = 0;
    }
    kb_printf("gpu: %s: %d of %d pixels, neighbour %s\n", what, good, w * h, untouched ? "untouched" : "overwritten");
}

int main(void) {
    kb_send_gp1(0x00000000u);
    kb_printf("gpu: status after reset %08X\n", kb_gpu_status() & 0x7C000000u);
    /* Clear 1024x512 to black, then drawing area and offset. */
    const unsigned clear[3] = {0x02000000u, 0, 511u << 16 | 1008u};
    kb_printf("gpu: GPU_cwp gives %d\n", kb_gpu_cwp(clear, 3));
    kb_printf("gpu: GPU_cw gives %d\n", kb_gpu_cw(0xE3000000u));
    kb_gpu_cw(0xE4000000u | 511u << 10 | 1023u);
    kb_gpu_cw(0xE5000000u);

    const unsigned fill[3] = {0x0200FF00u, 0u << 16 | 0u, 8u << 16 | 16u};
    kb_gpu_cwp(fill, 3);
    check("fill 16x8 through GPU_cwp", 0, 0, 16, 8, 0, 0x03E0, 0);

    /* One node: a red 8x4 rectangle at (0, 16). */
    s_list[0] = 3u << 24 | 0xFFFFFFu;
    s_list[1] = 0x600000FFu;
    s_list[2] = 16u << 16 | 0u;
    s_list[3] = 4u << 16 | 8u;
    kb_send_gpu_linked_list(s_list);
    const unsigned during = kb_gpu_status() >> 29 & 3;
    const int sync = kb_gpu_sync();
    kb_printf("gpu: linked list: direction %u, gpu_sync gives %d, direction then %u\n", during, sync,
              kb_gpu_status() >> 29 & 3);
    check("rectangle 8x4 from the list", 0, 16, 8, 4, 0, 0x001F, 0);

    /* 3x3 is an odd pixel count: the last halfword still goes out. */
    for (int i = 0; i < 5; i++) s_small[i] = (unsigned)pattern(2 * i) | (unsigned)pattern(2 * i + 1) << 16;
    const unsigned end = kb_gpu_dw(32, 0, 3, 3, s_small);
    kb_printf("gpu: GPU_dw 3x3 returns src+%d\n", (int)(end - (unsigned)s_small));
    check("GPU_dw 3x3", 32, 0, 3, 3, pattern, 0, 0);

    for (int i = 0; i < 32; i++) s_block[i] = (unsigned)pattern(2 * i) | (unsigned)pattern(2 * i + 1) << 16;
    struct {
        const char* what;
        int x, w, h;
    } dmas[] = {
        {"gpu_send_dma 16x4", 48, 16, 4},
        {"gpu_send_dma 5x3", 80, 5, 3},
        {"gpu_send_dma 3x1", 96, 3, 1},
    };
    for (unsigned k = 0; k < sizeof dmas / sizeof dmas[0]; k++) {
        const unsigned r = kb_gpu_send_dma(dmas[k].x, 0, dmas[k].w, dmas[k].h, s_block);
        const int s = kb_gpu_sync();
        kb_printf("gpu: %s returns %08X, gpu_sync %d\n", dmas[k].what, r, s);
        check(dmas[k].what, dmas[k].x, 0, dmas[k].w, dmas[k].h, pattern, 0, 0);
    }

    /* 971x135 pixels are 65543 words: no block size splits them, so the
       last words follow by software. */
    unsigned* big = (unsigned*)0x80100000u;
    for (unsigned i = 0; i < 65543u; i++) big[i] = (unsigned)pattern(2 * i) | (unsigned)pattern(2 * i + 1) << 16;
    const unsigned r = kb_gpu_send_dma(0, 100, 971, 135, big);
    const int s = kb_gpu_sync();
    kb_printf("gpu: gpu_send_dma 971x135 returns %08X, gpu_sync %d\n", r, s);
    int good = 0;
    for (int row = 133; row < 135; row++) {
        read_row(0, 100 + row, 971);
        for (int c = 0; c < 971; c++)
            if (s_line[c] == pattern((unsigned)(row * 971 + c))) good++;
    }
    kb_printf("gpu: its last two rows: %d of %d pixels\n", good, 2 * 971);

    const unsigned abort = kb_gpu_abort_dma();
    kb_printf("gpu: gpu_abort_dma returns %08X, direction then %u\n", abort, kb_gpu_status() >> 29 & 3);

    kb_printf("gpu: GPU_cwp from past RAM gives %d\n", kb_gpu_cwp((const void*)0x80200000u, 3));
    kb_printf("gpu: GPU_cwp with a negative count gives %d\n", kb_gpu_cwp(fill, -1));
    kb_printf("gpu: GPU_dw from an unaligned source gives %d\n", (int)kb_gpu_dw(0, 0, 2, 2, (const char*)s_small + 2));
    kb_printf("gpu: GPU_dw of 2000x1 gives %d\n", (int)kb_gpu_dw(0, 0, 2000, 1, s_small));
    kb_printf("gpu: gpu_send_dma from the scratchpad gives %d\n",
              (int)kb_gpu_send_dma(0, 0, 16, 2, (const void*)0x1F800000u));
    kb_send_gpu_linked_list((const void*)0x80300000u);
    kb_printf("gpu: send_gpu_linked_list from past RAM leaves direction %u\n", kb_gpu_status() >> 29 & 3);
    check("the fill after the refused calls", 0, 0, 16, 8, 0, 0x03E0, 0);
    return 0;
}
