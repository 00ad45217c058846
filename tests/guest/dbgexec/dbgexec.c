/* Work for the debug server's execution views: reads six sectors of
   EXEC.TXT by its own CD-ROM commands and DMA 3 into two page runs with a
   clean page between them, calls TestEvent 20 times with one handle, makes
   130 CPU-to-VRAM uploads and 300 VRAM-to-CPU reads, stores 40 times to the
   watched word 0x80079D44, then copies a counting loop into RAM and runs it
   from there for good. Each stage prints a line. */
#include "karvo_bios.h"

#define IO8(a) (*(volatile unsigned char*)(a))
#define IO32(a) (*(volatile unsigned int*)(a))

#define DPCR IO32(0xBF8010F0u)
#define CD_IDX IO8(0xBF801800u)
#define CD_R1 IO8(0xBF801801u)
#define CD_R2 IO8(0xBF801802u)
#define CD_R3 IO8(0xBF801803u)
#define GP0 IO32(0xBF801810u)
#define GPUREAD IO32(0xBF801810u)
#define GPUSTAT IO32(0xBF801814u)
#define DMA_MADR(ch) IO32(0xBF801080u + (ch)*16u)
#define DMA_BCR(ch) IO32(0xBF801084u + (ch)*16u)
#define DMA_CHCR(ch) IO32(0xBF801088u + (ch)*16u)

#define RUN_A 0x00100000u /* four sectors: pages 0x100 and 0x101 */
#define RUN_B 0x00103000u /* two sectors: page 0x103; page 0x102 stays clean */
#define WATCHED (*(volatile unsigned*)0x80079D44u)
#define RAM_LOOP 0x800A0000u /* above the overlay floor, so it runs as RAM code */

static unsigned s_sector[512]; /* directory sectors */
static volatile unsigned s_spins;

static int dma_wait(int ch) {
    for (unsigned n = 0; n < 4000000u; n++)
        if (!(DMA_CHCR(ch) & 0x01000000u)) return 1;
    return 0;
}

/* Waits for the drive's next interrupt, drains its response and acks it. */
static int cd_wait(void) {
    for (unsigned n = 0; n < 20000000u; n++) {
        CD_IDX = 1;
        const int t = CD_R3 & 7;
        if (!t) continue;
        for (int i = 0; i < 16 && (CD_IDX & 0x20); i++) (void)CD_R1;
        CD_IDX = 1;
        CD_R3 = 0x07;
        KB_I_STAT = ~4u;
        return t;
    }
    return 0;
}

static int cd_command(unsigned char cmd, const unsigned char* p, int n) {
    CD_IDX = 1;
    CD_R3 = 0x47;
    CD_IDX = 0;
    for (int i = 0; i < n; i++) CD_R2 = p[i];
    CD_IDX = 0;
    CD_R1 = cmd;
    return cd_wait();
}

static unsigned char bcd(int v) {
    return (unsigned char)(v / 10 * 16 + v % 10);
}

/* Reads the sector at lba by DMA 3 to the physical address dest; 1 when it came. */
static int read_sector(int lba, unsigned dest) {
    const int abs = lba + 150;
    const unsigned char loc[3] = {bcd(abs / 4500), bcd(abs / 75 % 60), bcd(abs % 75)};
    if (cd_command(0x02, loc, 3) != 3) return 0;
    if (cd_command(0x06, 0, 0) != 3) return 0;
    int t = cd_wait();
    while (t == 3) t = cd_wait();
    if (t != 1) return 0;
    CD_IDX = 0;
    CD_R3 = 0x80;
    DMA_MADR(3) = dest & 0x00FFFFFFu;
    DMA_BCR(3) = 512;
    DMA_CHCR(3) = 0x11000000u;
    const int ok = dma_wait(3);
    CD_IDX = 0;
    CD_R3 = 0x00;
    /* Pause: the first answer, then its completion. */
    CD_IDX = 1;
    CD_R3 = 0x47;
    CD_IDX = 0;
    CD_R1 = 0x09;
    for (int n = 0; n < 16; n++) {
        t = cd_wait();
        if (t == 2 || !t) break;
    }
    return ok;
}

static unsigned le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24;
}

static int name_is(const unsigned char* p, int n, const char* want) {
    int i = 0;
    for (; i < n && want[i]; i++)
        if (p[i] != (unsigned char)want[i]) return 0;
    return i == n && !want[i];
}

static int find_file(const char* name) {
    const unsigned buf = (unsigned)s_sector;
    if (!read_sector(16, buf)) return -1;
    const unsigned char* pvd = (const unsigned char*)s_sector;
    const int root = (int)le32(pvd + 156 + 2);
    if (!read_sector(root, buf)) return -1;
    const unsigned char* d = (const unsigned char*)s_sector;
    for (int at = 0; at < 2048 && d[at];) {
        if (name_is(d + at + 33, d[at + 32], name)) return (int)le32(d + at + 2);
        at += d[at];
    }
    return -1;
}

static void cd_stage(void) {
    const unsigned char mode = 0x80; /* double speed, 2,048-byte sectors */
    cd_command(0x0E, &mode, 1);
    const int lba = find_file("EXEC.TXT;1");
    int ok = lba >= 0;
    for (int k = 0; k < 6 && ok; k++)
        ok = read_sector(lba + k, k < 4 ? RUN_A + k * 2048u : RUN_B + (k - 4) * 2048u);
    kb_printf("dbgexec: cd lba %d runs %08X+4 %08X+2 %s\n", lba, RUN_A, RUN_B, ok ? "read" : "failed");
}

static void b0_stage(void) {
    const int ev = kb_open_event(0xF0000099u, KB_EV_SPEC_INT, KB_EV_MODE_READY, 0);
    /* a1 to a3 fixed too, so the 20 calls are alike in every argument. */
    int (*const test_event)(int, int, int, int) = (int (*)(int, int, int, int))kb_test_event;
    int ready = 0;
    for (int i = 0; i < 20; i++) ready += test_event(ev, 0, 0, 0);
    kb_printf("dbgexec: b0 0B a0 %08X x20 ready %d\n", (unsigned)ev, ready);
}

static int gpu_wait(unsigned bit) {
    for (unsigned n = 0; n < 1000000u; n++)
        if (GPUSTAT & bit) return 1;
    return 0;
}

static void gpu_stage(void) {
    int ok = 1;
    for (unsigned n = 0; n < 130; n++) {
        ok = gpu_wait(1u << 26) && ok;
        GP0 = 0xA0000000u;
        GP0 = 300u << 16 | n * 4u; /* x = 4n, y = 300 */
        GP0 = 1u << 16 | 4u;       /* 4x1: two words */
        GP0 = 0xA5000000u | n;
        GP0 = 0x5A000000u | n;
    }
    unsigned sum = 0;
    for (unsigned n = 1; n <= 300; n++) {
        ok = gpu_wait(1u << 26) && ok;
        GP0 = 0xC0000000u;
        GP0 = 300u << 16 | n; /* read n at x = n of the uploaded row */
        GP0 = 1u << 16 | 2u;  /* 2x1: one word */
        ok = gpu_wait(1u << 27) && ok;
        sum += GPUREAD;
    }
    kb_printf("dbgexec: gpu uploads 130 reads 300 %s sum %08X\n", ok ? "done" : "failed", sum);
}

static void watch_stage(void) {
    for (unsigned n = 1; n <= 40; n++) WATCHED = n;
    kb_printf("dbgexec: d44 stores 40 last %u\n", WATCHED);
}

/* lw t0,0(a0); nop; addiu t0,t0,1; sw t0,0(a0); b back to the lw; nop */
static const unsigned k_loop[6] = {0x8C880000u, 0x00000000u, 0x25080001u,
                                   0xAC880000u, 0x1000FFFBu, 0x00000000u};

int main(void) {
    DPCR |= 0x00008000u; /* channel 3 */
    cd_stage();
    b0_stage();
    gpu_stage();
    watch_stage();
    volatile unsigned* code = (volatile unsigned*)RAM_LOOP;
    for (int i = 0; i < 6; i++) code[i] = k_loop[i];
    kb_flush_cache();
    kb_printf("dbgexec: loop in RAM at %08X\n", RAM_LOOP);
    ((void (*)(volatile unsigned*))RAM_LOOP)(&s_spins);
    for (;;) {
    }
}
