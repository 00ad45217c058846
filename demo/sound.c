/* Sound: the SPU (main and CD volumes, the Cross-button effect on voice 0,
 * uploaded by DMA to sound RAM 0x1000) and the CD audio track 2, started
 * with Play and restarted whenever the drive reports its end. */
#include "hw.h"

#define SPU16(off) IO16(0xBF801C00u + (off))
#define SPUCNT SPU16(0x1AA)
#define SPUSTAT SPU16(0x1AE)
#define SFX_ADDR 0x1000u

#define CD_IDX IO8(0xBF801800u)
#define CD_R1 IO8(0xBF801801u)
#define CD_R2 IO8(0xBF801802u)
#define CD_R3 IO8(0xBF801803u)

extern const uint8_t demo_sfx[], demo_sfx_end[];

static int s_music;

static void spu_mode(uint16_t mode) {
    SPUCNT = (uint16_t)((SPUCNT & ~0x30u) | mode << 4);
    for (int n = 0; n < 100000 && (SPUSTAT & 0x30u) != (uint16_t)(mode << 4); n++) {}
}

void sound_init(void) {
    SPUCNT = 0xC000u; /* on, unmuted, no transfer */
    SPU16(0x180) = 0x3FFF; /* main volume */
    SPU16(0x182) = 0x3FFF;
    SPU16(0x184) = 0;      /* no reverb */
    SPU16(0x186) = 0;
    SPU16(0x18C) = 0xFFFF; /* all voices off */
    SPU16(0x18E) = 0x00FF;
    SPU16(0x190) = 0;      /* no pitch modulation, noise or echo */
    SPU16(0x192) = 0;
    SPU16(0x194) = 0;
    SPU16(0x196) = 0;
    SPU16(0x198) = 0;
    SPU16(0x19A) = 0;
    SPU16(0x1B0) = 0x3000; /* CD audio volume */
    SPU16(0x1B2) = 0x3000;
    SPU16(0x1AC) = 0x0004; /* normal transfer */

    /* sound effect to sound RAM by DMA channel 4, 16-word blocks */
    const uint32_t bytes = (uint32_t)(demo_sfx_end - demo_sfx);
    spu_mode(0);
    SPU16(0x1A6) = SFX_ADDR / 8;
    spu_mode(2);
    DPCR |= 0x00080000u;
    IO32(0xBF8010C0u) = (uint32_t)demo_sfx & 0x00FFFFFFu;
    IO32(0xBF8010C4u) = (bytes / 64) << 16 | 16;
    IO32(0xBF8010C8u) = 0x01000201u;
    for (int n = 0; n < 1000000 && (IO32(0xBF8010C8u) & 0x01000000u); n++) {}
    spu_mode(0);

    /* voice 0: 22,050 Hz, centred, instant attack, held until the end flag */
    SPU16(0x000) = 0x3FFF;
    SPU16(0x002) = 0x3FFF;
    SPU16(0x004) = 0x0800;
    SPU16(0x006) = SFX_ADDR / 8;
    SPU16(0x008) = 0x000F;
    SPU16(0x00A) = 0x1FCE;
    SPU16(0x00E) = SFX_ADDR / 8;
    SPUCNT = 0xC001u; /* CD audio into the mix */
}

void sound_effect(void) {
    SPU16(0x188) = 0x0001; /* key on voice 0 */
}

/* Drive commands by polling the interrupt flags, as the kernel does. */
static int cd_wait(void) {
    for (uint32_t n = 0; n < 4000000u; n++) {
        CD_IDX = 1;
        int t = CD_R3 & 7;
        if (!t) continue;
        for (int i = 0; i < 16 && (CD_IDX & 0x20); i++) (void)CD_R1;
        CD_IDX = 1;
        CD_R3 = 0x07;
        I_STAT = ~4u;
        return t;
    }
    return 0;
}

static int cd_command(uint8_t cmd, const uint8_t* p, int n) {
    CD_IDX = 1;
    CD_R3 = 0x47;
    CD_IDX = 0;
    for (int i = 0; i < n; i++) CD_R2 = p[i];
    CD_IDX = 0;
    CD_R1 = cmd;
    return cd_wait();
}

static int play_track2(void) {
    const uint8_t track = 0x02;
    return cd_command(0x03, &track, 1) == 3;
}

int music_start(void) {
    /* CD volume matrix: left to left, right to right, full */
    CD_IDX = 2;
    CD_R2 = 0x80;
    CD_R3 = 0x00;
    CD_IDX = 3;
    CD_R1 = 0x80;
    CD_R2 = 0x00;
    CD_R3 = 0x20;
    const uint8_t mode = 0x01; /* CD-DA, normal speed */
    if (cd_command(0x0E, &mode, 1) != 3) return 0;
    cd_command(0x0C, 0, 0); /* demute */
    s_music = play_track2();
    return s_music;
}

/* Once a frame: the end of the track (INT4) starts it again. */
void music_poll(void) {
    if (!s_music) return;
    CD_IDX = 1;
    int t = CD_R3 & 7;
    if (!t) return;
    for (int i = 0; i < 16 && (CD_IDX & 0x20); i++) (void)CD_R1;
    CD_IDX = 1;
    CD_R3 = 0x07;
    I_STAT = ~4u;
    if (t == 4) s_music = play_track2();
}
