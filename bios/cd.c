/* CD-ROM access for the kernel's loader: drive commands by polling the
 * controller (no IRQ handler needed), sector streams and ISO 9660 path
 * lookup. The "cdrom:" file handles are the file layer's. */
#include "kernel.h"

#define CD_IDX IO8(0xBF801800u)
#define CD_R1 IO8(0xBF801801u)
#define CD_R2 IO8(0xBF801802u)
#define CD_R3 IO8(0xBF801803u)

static uint8_t s_resp[16];
uint8_t k_cd_sector[2048] __attribute__((aligned(4))); /* also the loader's header buffer */
static uint32_t s_root_lba, s_root_size;

static uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Guest time, not loop rounds (see k_clock_passed): the slowest answer the
 * kernel asks for, a Pause far out on the disc, comes within 0.4 s, so 2 s
 * without one means none is coming. */
#define CD_ANSWER_CYCLES 67737600u
#define CD_LOOK_CYCLES 2032128u /* 60 ms */
#define CD_DMA_CYCLES 1000000u  /* a sector moves in well under 1 ms */

/* Waits for the next controller interrupt; returns its type (0 on timeout).
 * Between looks at the controller it watches the interrupt line's latch in
 * I_STAT: guest time stays exact to a few cycles and the host does little
 * per cycle waited. The latch is cleared before the flags are acknowledged,
 * so the next interrupt's edge always sets it again; a watch ends after
 * 60 ms anyway and looks at the flags themselves. */
static int cd_wait_int(void) {
    KClock c;
    int t;
    k_clock_start(&c);
    for (;;) {
        CD_IDX = 1;
        if ((t = CD_R3 & 7)) break;
        const uint32_t now = k_clock_passed(&c);
        if (now >= CD_ANSWER_CYCLES) return 0;
        k_clock_wait(&c, &I_STAT, 4, 0, now + CD_LOOK_CYCLES);
    }
    int i = 0;
    while ((CD_IDX & 0x20) && i < 16) s_resp[i++] = CD_R1;
    I_STAT = ~4u;
    CD_IDX = 1;
    CD_R3 = 0x07;
    return t;
}

/* A stream left running between the boot's reads (cd_keep_reading) goes on
 * announcing sectors; no command answers with INT1, so those are dropped
 * while a command's answer is awaited. */
static int s_running, s_keep;

static int cd_command(uint8_t cmd, const uint8_t* p, int n) {
    CD_IDX = 1;
    CD_R2 = 0x1F; /* every drive interrupt raises the line */
    I_STAT = ~4u;
    CD_R3 = 0x47; /* acknowledge stale flags, clear the parameter FIFO */
    CD_IDX = 0;
    for (int i = 0; i < n; i++) CD_R2 = p[i];
    CD_IDX = 0;
    CD_R1 = cmd;
    int t = cd_wait_int();
    for (int i = 0; t == 1 && i < 8; i++) t = cd_wait_int();
    return t;
}

K_COLD int cd_init(void) {
    s_root_lba = 0;
    s_running = 0; /* Init ends any stream */
    if (cd_command(0x0A, 0, 0) != 3) return 0; /* Init */
    if (cd_wait_int() != 2) return 0;
    if (!cd_read_sectors(16, 1, k_cd_sector)) return 0; /* sets the mode */
    if (k_cd_sector[0] != 1 || k_cd_sector[1] != 'C' || k_cd_sector[2] != 'D') return 0;
    s_root_lba = le32(k_cd_sector + 156 + 2);
    s_root_size = le32(k_cd_sector + 156 + 10);
    return 1;
}

static uint8_t bcd(uint32_t v) {
    return (uint8_t)(((v / 10) << 4) | (v % 10));
}

/* Sector data by DMA channel 3, as the runtime expects loaded code to arrive;
 * byte reads only for a destination that is not word aligned. */
static void read_data(uint8_t* d) {
    if ((uint32_t)d & 3) {
        for (int i = 0; i < 2048; i++) d[i] = CD_R2;
        return;
    }
    IO32(0xBF8010F0u) |= 0x8000u; /* DPCR: channel 3 on */
    IO32(0xBF8010B0u) = (uint32_t)d & 0x00FFFFFFu;
    IO32(0xBF8010B4u) = 0x00010200u; /* one block of 512 words */
    IO32(0xBF8010B8u) = 0x11000000u; /* start, to RAM */
    k_wait_for(&IO32(0xBF8010B8u), 0x01000000u, 0x01000000u, CD_DMA_CYCLES);
}

/* One seek, then the sectors as the drive delivers them, the last one to
 * `last` when that is given; a read error seeks again at the sector that
 * failed (three tries in a row at most). Each
 * stream sets double speed and 2048-byte sectors first: a program may have
 * left the drive in another mode. The stream ends with Pause, unless
 * cd_keep_reading is on: the boot's reads follow each other with nothing
 * else using the drive, so the mode stays and the drive reads on, and a read
 * of the sector that comes next continues the stream without a new start
 * (a Pause while reading takes about five sectors' time). */
int cd_read_stream(uint32_t lba, uint32_t count, void* dst, void* last) {
    uint8_t* d = dst;
    uint32_t done = 0;
    uint8_t mode = 0x80;
    if (count > 0x400u || !k_guest_span(dst, (count - (last && count)) * 2048u)) return 0;
    if (last && !k_guest_span(last, 2048)) return 0;
    for (int tries = 0; done < count && tries < 3; tries++) {
        uint32_t a = lba + done + 150;
        uint8_t loc[3] = {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)};
        if (!s_running && cd_command(0x0E, &mode, 1) != 3) continue;
        s_running = 0;
        if (cd_command(0x02, loc, 3) != 3) continue;
        if (cd_command(0x06, 0, 0) != 3) continue; /* ReadN */
        while (done < count) {
            if (cd_wait_int() != 1) break;
            CD_IDX = 0;
            CD_R3 = 0x80; /* want data */
            read_data(last && done + 1 == count ? (uint8_t*)last : d + done * 2048u);
            CD_IDX = 0;
            CD_R3 = 0x00;
            done++;
            tries = 0;
        }
        if (done == count && s_keep) {
            s_running = 1;
            break;
        }
        if (cd_command(0x09, 0, 0) == 3) cd_wait_int(); /* Pause */
    }
    return done == count;
}

K_COLD void cd_keep_reading(int on) {
    s_keep = on;
    if (on || !s_running) return;
    s_running = 0;
    if (cd_command(0x09, 0, 0) == 3) cd_wait_int(); /* Pause */
}

int cd_read_sectors(uint32_t lba, uint32_t count, void* dst) {
    return cd_read_stream(lba, count, dst, 0);
}

int cd_read_sector(uint32_t lba, void* dst) {
    return cd_read_sectors(lba, 1, dst);
}

K_COLD static int name_eq(const char* a, int alen, const uint8_t* b, int blen) {
    /* compare without the ";1" version suffix, ignoring case */
    for (int i = 0; i < alen; i++)
        if (a[i] == ';') alen = i;
    for (int i = 0; i < blen; i++)
        if (b[i] == ';') blen = i;
    if (blen > 0 && b[blen - 1] == '.') blen--;
    if (alen != blen) return 0;
    for (int i = 0; i < alen; i++)
        if (k_toupper(a[i]) != k_toupper(b[i])) return 0;
    return 1;
}

K_COLD static int dir_find(uint32_t lba, uint32_t size, const char* name, int len, uint32_t* out_lba,
                           uint32_t* out_size) {
    for (uint32_t off = 0; off < size; off += 2048) {
        if (!cd_read_sectors(lba + off / 2048, 1, k_cd_sector)) return 0;
        for (uint32_t p = 0; p < 2048 - 33;) {
            const uint8_t* r = k_cd_sector + p;
            if (r[0] < 34 || p + r[0] > 2048) break;
            if ((r[32] > 1 || r[33] > 1) && 33u + r[32] <= r[0] && name_eq(name, len, r + 33, r[32])) {
                *out_lba = le32(r + 2);
                *out_size = le32(r + 10);
                return 1;
            }
            p += r[0];
        }
    }
    return 0;
}

K_COLD int cd_find_file(const char* path, uint32_t* lba, uint32_t* size) {
    if (!s_root_lba && !cd_init()) return 0;
    if (path[0] == 'c' && path[1] == 'd' && path[2] == 'r' && path[3] == 'o' && path[4] == 'm') {
        path += 5;
        while (*path >= '0' && *path <= '9') path++;
        if (*path == ':') path++;
    }
    uint32_t l = s_root_lba, s = s_root_size;
    for (int depth = 0; depth < 8; depth++) {
        while (*path == '\\' || *path == '/') path++;
        if (!*path) {
            *lba = l;
            *size = s;
            return 1;
        }
        int n = 0;
        while (path[n] && path[n] != '\\' && path[n] != '/') n++;
        if (!dir_find(l, s, path, n, &l, &s)) return 0;
        path += n;
    }
    return 0;
}
