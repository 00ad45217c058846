/* CD-ROM access for the kernel and the shell: drive commands by polling the
 * controller's interrupt flags (no IRQ handler needed), sector reads, ISO 9660
 * path lookup and "cdrom:" file handles. */
#include "kernel.h"

#define CD_IDX IO8(0xBF801800u)
#define CD_R1 IO8(0xBF801801u)
#define CD_R2 IO8(0xBF801802u)
#define CD_R3 IO8(0xBF801803u)

static uint8_t s_resp[16];
static uint8_t s_sector[2048] __attribute__((aligned(4)));
static uint32_t s_root_lba, s_root_size;

typedef struct {
    int used;
    uint32_t lba, size, pos;
} CdFile;
static CdFile s_files[4];

/* Waits for the next controller interrupt; returns its type (0 on timeout). */
static int cd_wait_int(void) {
    for (uint32_t n = 0; n < 4000000u; n++) {
        CD_IDX = 1;
        int t = CD_R3 & 7;
        if (!t) continue;
        int i = 0;
        while ((CD_IDX & 0x20) && i < 16) s_resp[i++] = CD_R1;
        CD_IDX = 1;
        CD_R3 = 0x07;
        I_STAT = ~4u;
        return t;
    }
    return 0;
}

static int cd_command(uint8_t cmd, const uint8_t* p, int n) {
    CD_IDX = 1;
    CD_R3 = 0x47; /* acknowledge stale flags, clear the parameter FIFO */
    CD_IDX = 0;
    for (int i = 0; i < n; i++) CD_R2 = p[i];
    CD_IDX = 0;
    CD_R1 = cmd;
    return cd_wait_int();
}

int cd_init(void) {
    s_root_lba = 0;
    if (cd_command(0x0A, 0, 0) != 3) return 0; /* Init */
    if (cd_wait_int() != 2) return 0;
    uint8_t mode = 0x80; /* double speed, 2048-byte sectors */
    if (cd_command(0x0E, &mode, 1) != 3) return 0;
    if (!cd_read_sector(16, s_sector)) return 0;
    if (s_sector[0] != 1 || s_sector[1] != 'C' || s_sector[2] != 'D') return 0;
    const uint8_t* r = s_sector + 156;
    s_root_lba = r[2] | r[3] << 8 | r[4] << 16 | (uint32_t)r[5] << 24;
    s_root_size = r[10] | r[11] << 8 | r[12] << 16 | (uint32_t)r[13] << 24;
    return 1;
}

static uint8_t bcd(uint32_t v) {
    return (uint8_t)(((v / 10) << 4) | (v % 10));
}

/* Sector data by DMA channel 3, as the runtime expects loaded code to arrive;
 * byte reads only for a destination that is not word aligned. */
static void read_data(void* dst) {
    uint8_t* d = dst;
    if ((uint32_t)d & 3) {
        for (int i = 0; i < 2048; i++) d[i] = CD_R2;
        return;
    }
    IO32(0xBF8010F0u) |= 0x8000u; /* DPCR: channel 3 on */
    IO32(0xBF8010B0u) = (uint32_t)d & 0x00FFFFFFu;
    IO32(0xBF8010B4u) = 0x00010200u; /* one block of 512 words */
    IO32(0xBF8010B8u) = 0x11000000u; /* start, to RAM */
    for (uint32_t n = 0; n < 1000000u && (IO32(0xBF8010B8u) & 0x01000000u); n++) {}
}

int cd_read_sector(uint32_t lba, void* dst) {
    uint32_t a = lba + 150;
    uint8_t loc[3] = {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)};
    for (int tries = 0; tries < 3; tries++) {
        if (cd_command(0x02, loc, 3) != 3) continue;
        if (cd_command(0x06, 0, 0) != 3) continue; /* ReadN */
        if (cd_wait_int() != 1) continue;
        CD_IDX = 0;
        CD_R3 = 0x80; /* want data */
        read_data(dst);
        CD_IDX = 0;
        CD_R3 = 0x00;
        if (cd_command(0x09, 0, 0) == 3) cd_wait_int(); /* Pause */
        return 1;
    }
    return 0;
}

static int name_eq(const char* a, int alen, const uint8_t* b, int blen) {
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

static int dir_find(uint32_t lba, uint32_t size, const char* name, int len, uint32_t* out_lba, uint32_t* out_size) {
    for (uint32_t off = 0; off < size; off += 2048) {
        if (!cd_read_sector(lba + off / 2048, s_sector)) return 0;
        for (uint32_t p = 0; p < 2048;) {
            const uint8_t* r = s_sector + p;
            if (r[0] == 0) break;
            if (r[32] > 1 || (r[33] > 1)) {
                if (name_eq(name, len, r + 33, r[32])) {
                    *out_lba = r[2] | r[3] << 8 | r[4] << 16 | (uint32_t)r[5] << 24;
                    *out_size = r[10] | r[11] << 8 | r[12] << 16 | (uint32_t)r[13] << 24;
                    return 1;
                }
            }
            p += r[0];
        }
    }
    return 0;
}

int cd_find_file(const char* path, uint32_t* lba, uint32_t* size) {
    if (!s_root_lba && !cd_init()) return 0;
    if (path[0] == 'c' && path[1] == 'd' && path[2] == 'r' && path[3] == 'o' && path[4] == 'm') {
        path += 5;
        while (*path >= '0' && *path <= '9') path++;
        if (*path == ':') path++;
    }
    uint32_t l = s_root_lba, s = s_root_size;
    for (;;) {
        while (*path == '\\' || *path == '/') path++;
        if (!*path) break;
        int n = 0;
        while (path[n] && path[n] != '\\' && path[n] != '/') n++;
        if (!dir_find(l, s, path, n, &l, &s)) return 0;
        path += n;
    }
    *lba = l;
    *size = s;
    return 1;
}

int cd_open(const char* path, int mode) {
    (void)mode;
    for (int fd = 0; fd < 4; fd++) {
        if (s_files[fd].used) continue;
        if (!cd_find_file(path, &s_files[fd].lba, &s_files[fd].size)) return -1;
        s_files[fd].used = 1;
        s_files[fd].pos = 0;
        return fd + 2; /* 0 and 1 stay the console */
    }
    return -1;
}

static CdFile* cd_file(int fd) {
    fd -= 2;
    return fd >= 0 && fd < 4 && s_files[fd].used ? &s_files[fd] : 0;
}

int cd_read(int fd, void* dst, int len) {
    CdFile* f = cd_file(fd);
    if (!f || len < 0) return -1;
    if (f->pos + (uint32_t)len > f->size) len = f->size - f->pos;
    uint8_t* d = dst;
    int done = 0;
    while (done < len) {
        uint32_t in = f->pos & 2047, chunk = 2048 - in;
        if (chunk > (uint32_t)(len - done)) chunk = len - done;
        if (in == 0 && chunk == 2048) {
            if (!cd_read_sector(f->lba + f->pos / 2048, d + done)) break;
        } else {
            if (!cd_read_sector(f->lba + f->pos / 2048, s_sector)) break;
            k_memcpy(d + done, s_sector + in, chunk);
        }
        done += chunk;
        f->pos += chunk;
    }
    return done;
}

int cd_close(int fd) {
    CdFile* f = cd_file(fd);
    if (!f) return -1;
    f->used = 0;
    return fd;
}

int cd_lseek(int fd, int off, int whence) {
    CdFile* f = cd_file(fd);
    if (!f) return -1;
    uint32_t p = whence == 1 ? f->pos + off : whence == 2 ? f->size + off : (uint32_t)off;
    f->pos = p > f->size ? f->size : p;
    return f->pos;
}
