/* The demo's save on the memory card in slot 1, driven over the serial port
 * (the kernel has no card file calls): sector read and write commands, a
 * header frame and directory if the card is blank, and one file in block 1:
 * directory frame 1, then in block 1 the "SC" title frame, an icon frame and
 * a data frame holding the counter. Interrupts are off during a transfer so
 * the kernel's pad reading in VBlank cannot cut in. */
#include "font8x8.h"
#include "hw.h"

#define JOY_DATA IO8(0xBF801040u)
#define JOY_STAT IO16(0xBF801044u)
#define JOY_MODE IO16(0xBF801048u)
#define JOY_CTRL IO16(0xBF80104Au)
#define JOY_BAUD IO16(0xBF80104Eu)

#define SAVE_NAME "BASCUS-99999KARVODEM"
#define DATA_MAGIC 0x4F56524Bu /* "KRVO" */

static uint8_t s_frame[128];

/* One byte each way; 0 when the byte never came back. The timeout covers
 * the card's long pause before its read acknowledge. */
static int xfer(uint8_t out, uint8_t* in) {
    int n;
    for (n = 0; n < 20000 && !(JOY_STAT & 1); n++) {}
    JOY_DATA = out;
    for (n = 0; n < 400000 && !(JOY_STAT & 2); n++) {}
    if (!(JOY_STAT & 2)) return 0;
    *in = JOY_DATA;
    JOY_CTRL |= 0x10;
    return 1;
}

static void select_slot1(void) {
    JOY_MODE = 0x0D;
    JOY_BAUD = 0x88;
    JOY_CTRL = 0x1003;
    for (volatile int d = 0; d < 100; d++) {}
}

static void deselect(void) {
    JOY_CTRL = 0;
    I_STAT = ~0x80u;
    for (volatile int d = 0; d < 200; d++) {}
}

static uint8_t checksum(const uint8_t* p, int n) {
    uint8_t x = 0;
    for (int i = 0; i < n; i++) x ^= p[i];
    return x;
}

/* Reads sector 0..1023 into s_frame; 1 on success, -1 without a card. */
static int read_sector(uint32_t sector) {
    uint8_t r = 0, id1 = 0, id2 = 0;
    int ok = 1;
    select_slot1();
    ok &= xfer(0x81, &r);
    ok &= xfer(0x52, &r);
    ok &= xfer(0x00, &id1);
    ok &= xfer(0x00, &id2);
    if (!ok || id1 != 0x5A || id2 != 0x5D) {
        deselect();
        return -1;
    }
    ok &= xfer((uint8_t)(sector >> 8), &r);
    ok &= xfer((uint8_t)sector, &r);
    uint8_t a1 = 0, a2 = 0, msb = 0, lsb = 0, chk = 0, end = 0;
    ok &= xfer(0x00, &a1);
    ok &= xfer(0x00, &a2);
    ok &= xfer(0x00, &msb);
    ok &= xfer(0x00, &lsb);
    for (int i = 0; i < 128 && ok; i++) ok &= xfer(0x00, &s_frame[i]);
    ok &= xfer(0x00, &chk);
    ok &= xfer(0x00, &end);
    deselect();
    if (!ok || a1 != 0x5C || a2 != 0x5D || end != 0x47) return 0;
    if ((uint8_t)(msb ^ lsb ^ checksum(s_frame, 128)) != chk) return 0;
    return 1;
}

static int write_sector(uint32_t sector) {
    uint8_t r = 0, id1 = 0, id2 = 0, a1 = 0, a2 = 0, end = 0;
    const uint8_t msb = (uint8_t)(sector >> 8), lsb = (uint8_t)sector;
    int ok = 1;
    select_slot1();
    ok &= xfer(0x81, &r);
    ok &= xfer(0x57, &r);
    ok &= xfer(0x00, &id1);
    ok &= xfer(0x00, &id2);
    if (!ok || id1 != 0x5A || id2 != 0x5D) {
        deselect();
        return -1;
    }
    ok &= xfer(msb, &r);
    ok &= xfer(lsb, &r);
    for (int i = 0; i < 128 && ok; i++) ok &= xfer(s_frame[i], &r);
    ok &= xfer((uint8_t)(msb ^ lsb ^ checksum(s_frame, 128)), &r);
    ok &= xfer(0x00, &a1);
    ok &= xfer(0x00, &a2);
    ok &= xfer(0x00, &end);
    deselect();
    return ok && a1 == 0x5C && a2 == 0x5D && end == 0x47 ? 1 : 0;
}

static void clear_frame(uint8_t v) {
    for (int i = 0; i < 128; i++) s_frame[i] = v;
}

static void seal_frame(void) {
    s_frame[127] = checksum(s_frame, 127);
}

static int is_our_entry(void) {
    const char* n = SAVE_NAME;
    if (s_frame[0] != 0x51) return 0;
    for (int i = 0; n[i]; i++)
        if (s_frame[10 + i] != (uint8_t)n[i]) return 0;
    return 1;
}

/* A blank card gets its header frame, fifteen free directory frames, an
 * empty broken-sector list and the write-test copy of the header. */
static int format_card(void) {
    clear_frame(0);
    s_frame[0] = 'M';
    s_frame[1] = 'C';
    seal_frame();
    if (write_sector(0) != 1 || write_sector(63) != 1) return -1;
    for (uint32_t n = 1; n <= 15; n++) {
        clear_frame(0);
        s_frame[0] = 0xA0;
        s_frame[8] = s_frame[9] = 0xFF;
        seal_frame();
        if (write_sector(n) != 1) return -1;
    }
    for (uint32_t n = 16; n <= 35; n++) {
        clear_frame(0);
        s_frame[0] = s_frame[1] = s_frame[2] = s_frame[3] = 0xFF;
        s_frame[8] = s_frame[9] = 0xFF;
        seal_frame();
        if (write_sector(n) != 1) return -1;
    }
    return 1;
}

int card_load(uint32_t* counter) {
    *counter = 0;
    bios_enter_critical();
    int r = read_sector(1);
    if (r == 1 && is_our_entry()) {
        r = read_sector(64 + 2);
        if (r == 1) {
            const uint32_t magic = s_frame[0] | s_frame[1] << 8 | s_frame[2] << 16 | (uint32_t)s_frame[3] << 24;
            const uint32_t v = s_frame[4] | s_frame[5] << 8 | s_frame[6] << 16 | (uint32_t)s_frame[7] << 24;
            if (magic == DATA_MAGIC && s_frame[8] == checksum(s_frame, 8)) *counter = v;
            else r = 0;
        }
    } else if (r == 1) {
        r = 0;
    }
    bios_exit_critical();
    return r;
}

/* Shift-JIS of the ASCII letters, digits and space used in the title. */
static int put_sjis(uint8_t* p, char c) {
    uint16_t code = 0x8140;
    if (c >= 'A' && c <= 'Z') code = (uint16_t)(0x8260 + (c - 'A'));
    else if (c >= '0' && c <= '9') code = (uint16_t)(0x824F + (c - '0'));
    p[0] = (uint8_t)(code >> 8);
    p[1] = (uint8_t)code;
    return 2;
}

int card_save(uint32_t counter) {
    bios_enter_critical();
    int r = read_sector(0);
    if (r == 1 && !(s_frame[0] == 'M' && s_frame[1] == 'C')) r = format_card();
    /* directory frame of block 1 */
    if (r == 1) {
        clear_frame(0);
        s_frame[0] = 0x51;
        s_frame[5] = 0x20; /* 0x2000 bytes: one block */
        s_frame[8] = s_frame[9] = 0xFF;
        const char* n = SAVE_NAME;
        for (int i = 0; n[i]; i++) s_frame[10 + i] = (uint8_t)n[i];
        seal_frame();
        r = write_sector(1);
    }
    /* title frame: static icon, the title, a 16-colour palette */
    if (r == 1) {
        clear_frame(0);
        s_frame[0] = 'S';
        s_frame[1] = 'C';
        s_frame[2] = 0x11;
        s_frame[3] = 0x01;
        const char* t = "KARVO DEMO";
        for (int i = 0, o = 4; t[i]; i++) o += put_sjis(s_frame + o, t[i]);
        static const uint16_t k_palette[4] = {0x0000, 0x7FFF, 0x7C00, 0x03FF};
        for (int i = 0; i < 4; i++) {
            s_frame[0x60 + 2 * i] = (uint8_t)k_palette[i];
            s_frame[0x61 + 2 * i] = (uint8_t)(k_palette[i] >> 8);
        }
        r = write_sector(64);
    }
    /* icon: the font's "K" doubled, white on blue, 4 bits a pixel */
    if (r == 1) {
        const uint8_t* k = k_font8x8['K' - 0x20];
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x += 2) {
                int a = k[y / 2] >> (x / 2) & 1 ? 1 : 2;
                s_frame[y * 8 + x / 2] = (uint8_t)(a | a << 4);
            }
        r = write_sector(65);
    }
    /* data frame: magic, counter, check byte */
    if (r == 1) {
        clear_frame(0);
        const uint32_t words[2] = {DATA_MAGIC, counter};
        for (int i = 0; i < 8; i++) s_frame[i] = (uint8_t)(words[i / 4] >> (i % 4 * 8));
        s_frame[8] = checksum(s_frame, 8);
        r = write_sector(66);
    }
    bios_exit_critical();
    return r == 1 ? 1 : -1;
}
