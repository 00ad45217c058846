/* Drives three devices by hand for the debug server's device views: reads
   GUEST.TXT's first sector by its own CD-ROM commands and DMA 3 (finding it
   through the ISO directory), keys on voice 1 over a looping ADPCM block
   uploaded by DMA 4, and decodes one 15-bit macroblock by DMA 0 and 1. Each
   stage prints a line, then the program idles. */
#include "karvo_bios.h"

#define IO8(a) (*(volatile unsigned char*)(a))
#define IO16(a) (*(volatile unsigned short*)(a))
#define IO32(a) (*(volatile unsigned int*)(a))

#define DPCR IO32(0xBF8010F0u)
#define CD_IDX IO8(0xBF801800u)
#define CD_R1 IO8(0xBF801801u)
#define CD_R2 IO8(0xBF801802u)
#define CD_R3 IO8(0xBF801803u)
#define SPU16(off) IO16(0xBF801C00u + (off))
#define MDEC0 IO32(0xBF801820u)
#define MDEC1 IO32(0xBF801824u)
#define DMA_MADR(ch) IO32(0xBF801080u + (ch)*16u)
#define DMA_BCR(ch) IO32(0xBF801084u + (ch)*16u)
#define DMA_CHCR(ch) IO32(0xBF801088u + (ch)*16u)

#define VOICE 1
#define VOICE_ADDR 0x2000u
#define VOICE_PITCH 0x0200u /* slow, so the loop ends seldom and the key-on stays in the event ring */

static unsigned s_sector[512]; /* one 2,048-byte sector */
static unsigned s_adpcm[32];   /* eight ADPCM blocks */
static unsigned s_quant[33];   /* MDEC(2): command + 128 bytes */
static unsigned s_block[6];    /* one macroblock: 6 DC-only blocks */
static unsigned s_pixels[128]; /* 16x16 at 15 bits */

static int dma_wait(int ch) {
    for (unsigned n = 0; n < 4000000u; n++)
        if (!(DMA_CHCR(ch) & 0x01000000u)) return 1;
    return 0;
}

/* Waits for the drive's next interrupt, drains its response and acks it. */
static int cd_wait(unsigned char* response) {
    for (unsigned n = 0; n < 20000000u; n++) {
        CD_IDX = 1;
        const int t = CD_R3 & 7;
        if (!t) continue;
        for (int i = 0; i < 16 && (CD_IDX & 0x20); i++) {
            const unsigned char b = CD_R1;
            if (response) response[i] = b;
        }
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
    return cd_wait(0);
}

static unsigned char bcd(int v) {
    return (unsigned char)(v / 10 * 16 + v % 10);
}

/* Reads the sector at lba into s_sector by DMA 3; 1 when it came. */
static int read_sector(int lba) {
    const int abs = lba + 150;
    const unsigned char loc[3] = {bcd(abs / 4500), bcd(abs / 75 % 60), bcd(abs % 75)};
    if (cd_command(0x02, loc, 3) != 3) return 0;
    if (cd_command(0x06, 0, 0) != 3) return 0;
    int t = cd_wait(0); /* the first sector, past any late acknowledge */
    while (t == 3) t = cd_wait(0);
    if (t != 1) return 0;
    CD_IDX = 0;
    CD_R3 = 0x80; /* want the data */
    DMA_MADR(3) = (unsigned)s_sector & 0x00FFFFFFu;
    DMA_BCR(3) = 512;
    DMA_CHCR(3) = 0x11000000u;
    const int ok = dma_wait(3);
    CD_IDX = 0;
    CD_R3 = 0x00;
    /* Pause: the first answer, then its completion; sectors that came in
       between are dropped. */
    CD_IDX = 1;
    CD_R3 = 0x47;
    CD_IDX = 0;
    CD_R1 = 0x09;
    for (int n = 0; n < 16; n++) {
        t = cd_wait(0);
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

/* The LBA of a root-directory file, or -1. */
static int find_file(const char* name) {
    if (!read_sector(16)) return -1;
    const unsigned char* pvd = (const unsigned char*)s_sector;
    const int root = (int)le32(pvd + 156 + 2);
    if (!read_sector(root)) return -1;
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
    const int lba = find_file("GUEST.TXT;1");
    const int ok = lba >= 0 && read_sector(lba);
    const char* text = (const char*)s_sector;
    kb_printf("dbgdev: cd lba %d dest %08X %s %c%c%c%c\n", lba, (unsigned)s_sector & 0x00FFFFFFu,
              ok ? "read" : "failed", text[0], text[1], text[2], text[3]);
}

static void spu_mode(unsigned mode) {
    SPU16(0x1AA) = (unsigned short)((SPU16(0x1AA) & ~0x30u) | mode << 4);
    for (int n = 0; n < 100000 && (SPU16(0x1AE) & 0x30u) != (mode << 4); n++) {
    }
}

static void spu_stage(void) {
    /* Eight ADPCM blocks: the first marks the loop start, the last ends
       with repeat, so the voice plays forever. */
    unsigned char* b = (unsigned char*)s_adpcm;
    for (int i = 0; i < 128; i++) b[i] = 0x37;
    for (int k = 0; k < 8; k++) b[k * 16] = 0x00, b[k * 16 + 1] = 0x00;
    b[1] = 0x04;
    b[7 * 16 + 1] = 0x03;

    SPU16(0x1AA) = 0xC000u;
    SPU16(0x180) = 0x3FFF;
    SPU16(0x182) = 0x3FFF;
    SPU16(0x18C) = 0xFFFF; /* all voices off */
    SPU16(0x18E) = 0x00FF;
    SPU16(0x1AC) = 0x0004;
    spu_mode(0);
    SPU16(0x1A6) = VOICE_ADDR / 8;
    spu_mode(2);
    DMA_MADR(4) = (unsigned)s_adpcm & 0x00FFFFFFu;
    DMA_BCR(4) = 2u << 16 | 16;
    DMA_CHCR(4) = 0x01000201u;
    const int ok = dma_wait(4);
    spu_mode(0);

    const unsigned v = VOICE * 16;
    SPU16(v + 0x0) = 0x3FFF;
    SPU16(v + 0x2) = 0x3FFF;
    SPU16(v + 0x4) = VOICE_PITCH;
    SPU16(v + 0x6) = VOICE_ADDR / 8;
    SPU16(v + 0x8) = 0x000F;
    SPU16(v + 0xA) = 0x1FCE;
    SPU16(v + 0xE) = VOICE_ADDR / 8;
    SPU16(0x1AA) = 0xC000u;
    SPU16(0x188) = 1u << VOICE; /* key on */
    kb_printf("dbgdev: spu voice %d pitch %04X addr %05X %s\n", VOICE, VOICE_PITCH, VOICE_ADDR,
              ok ? "keyed" : "upload failed");
}

static void mdec_stage(void) {
    MDEC1 = 0x80000000u; /* reset */
    MDEC1 = 0x60000000u; /* DMA in and out */

    /* Quant tables, both flat, sent by DMA 0 after the command word. */
    s_quant[0] = 0x40000001u;
    for (int i = 1; i < 33; i++) s_quant[i] = 0x01010101u;
    MDEC0 = s_quant[0];
    DMA_MADR(0) = (unsigned)&s_quant[1] & 0x00FFFFFFu;
    DMA_BCR(0) = 1u << 16 | 32;
    DMA_CHCR(0) = 0x01000201u;
    int ok = dma_wait(0);

    /* Six blocks (Cr, Cb, Y1..Y4), each a DC value and the end code. */
    static const unsigned short dc[6] = {0x0040, 0x03C0, 0x0080, 0x0100, 0x0180, 0x0200};
    unsigned short* h = (unsigned short*)s_block;
    for (int k = 0; k < 6; k++) {
        h[2 * k] = (unsigned short)(1u << 10 | dc[k]);
        h[2 * k + 1] = 0xFE00;
    }
    for (int i = 0; i < 128; i++) s_pixels[i] = 0;
    DMA_MADR(1) = (unsigned)s_pixels & 0x00FFFFFFu;
    DMA_BCR(1) = 4u << 16 | 32;
    DMA_CHCR(1) = 0x01000200u;
    MDEC0 = 0x38000006u; /* decode, 15-bit output, 6 words */
    DMA_MADR(0) = (unsigned)s_block & 0x00FFFFFFu;
    DMA_BCR(0) = 1u << 16 | 6;
    DMA_CHCR(0) = 0x01000201u;
    ok = dma_wait(0) && ok;
    ok = dma_wait(1) && ok;
    unsigned sum = 0;
    for (int i = 0; i < 128; i++) sum += s_pixels[i];
    kb_printf("dbgdev: mdec macroblock %s sum %08X\n", ok ? "decoded" : "failed", sum);
}

int main(void) {
    DPCR |= 0x00088088u; /* channels 0, 1, 3 and 4 */
    cd_stage();
    spu_stage();
    mdec_stage();
    kb_printf("dbgdev: idle\n");
    for (;;) {
    }
}
