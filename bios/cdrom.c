/* The CD-ROM functions of the A table: asynchronous drive commands driven by
 * the CD-ROM interrupt (or by polling while a caller waits), with the
 * F0000003h events, and the "cdrom:" device over ISO 9660 directories. */
#include "kernel.h"

#define CD_IDX IO8(0xBF801800u)
#define CD_R1 IO8(0xBF801801u)
#define CD_R2 IO8(0xBF801802u)
#define CD_R3 IO8(0xBF801803u)
#define DPCR IO32(0xBF8010F0u)
#define DICR IO32(0xBF8010F4u)
#define D3_MADR IO32(0xBF8010B0u)
#define D3_BCR IO32(0xBF8010B4u)
#define D3_CHCR IO32(0xBF8010B8u)
#define EV_CD 0xF0000003u
#define E_NOENT 0x02
#define E_IO 0x10

/* ---- the drive, by interrupt ---- */
enum { ST_IDLE, ST_SETLOC, ST_SEEK, ST_STAT, ST_MODE, ST_READ, ST_PAUSE };
static volatile int s_state, s_ok;
static int s_then_read, s_inited;
static uint8_t s_loc[3], s_mode, s_read_cmd, s_stat, s_int5[2];
static uint8_t* s_stat_dst;
static uint8_t* s_dst;
static uint32_t s_left, s_words;
static int s_auto_abort[2];
static KFn* s_c0;

typedef struct {
    void* next;
    KFn handler, verifier;
    uint32_t zero;
} IntRp;
static IntRp s_io_rp, s_dma_rp;

static uint32_t irq_off(void) {
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12" ::"r"(sr & ~1u));
    return sr;
}
static void irq_restore(uint32_t sr) {
    __asm__ volatile("mtc0 %0, $12" ::"r"(sr));
}

/* Acknowledges what is pending, then sends; the state is set first so the
 * answer finds it. */
static void send(int state, uint8_t cmd, const uint8_t* p, int n) {
    CD_IDX = 1;
    CD_R3 = 0x5F; /* acknowledge all, clear the parameter FIFO */
    s_state = state;
    CD_IDX = 0;
    for (int i = 0; i < n; i++) CD_R2 = p[i];
    CD_IDX = 0;
    CD_R1 = cmd;
}

static void finish(int ok, uint32_t spec) {
    s_state = ST_IDLE;
    s_ok = ok;
    k_deliver_event(EV_CD, spec);
}

/* Guest time, not loop rounds (see k_clock_passed). */
#define CD_DMA_CYCLES 1000000u /* a sector moves in well under 1 ms */
/* The longest command a caller waits for: 0x400 sectors at double speed
 * take 7 s; 30 s without the end means it is not coming. */
#define CD_IDLE_CYCLES 1016064000u

/* One sector by DMA channel 3, as cd.c reads them. */
static void take_sector(void) {
    CD_IDX = 0;
    CD_R3 = 0x80;
    DPCR |= 0x8000u;
    D3_MADR = (uint32_t)s_dst & 0x00FFFFFFu;
    D3_BCR = 0x00010000u | s_words;
    D3_CHCR = 0x11000000u;
    k_wait_for(&D3_CHCR, 0x01000000u, 0x01000000u, CD_DMA_CYCLES);
    CD_IDX = 0;
    CD_R3 = 0x00;
    s_dst += s_words * 4;
}

/* Handles one pending drive interrupt; 0 when there is none. */
static int service(void) {
    uint8_t resp[2] = {0, 0};
    if (s_state == ST_IDLE) return 0;
    CD_IDX = 1;
    int t = CD_R3 & 7;
    if (!t) return 0;
    for (int i = 0; i < 16 && (CD_IDX & 0x20); i++) {
        uint8_t b = CD_R1;
        if (i < 2) resp[i] = b;
    }
    CD_IDX = 1;
    CD_R3 = 0x1F;
    if (t == 5) {
        s_int5[0] = resp[0];
        s_int5[1] = resp[1];
        finish(0, 0x8000);
        return 1;
    }
    switch (s_state) {
    case ST_SETLOC:
        if (t != 3) break;
        if (s_then_read) send(ST_MODE, 0x0E, &s_mode, 1);
        else send(ST_SEEK, 0x15, 0, 0); /* SeekL */
        break;
    case ST_SEEK:
    case ST_PAUSE:
        if (t == 2) finish(1, 0x20);
        break;
    case ST_STAT:
        if (t != 3) break;
        s_stat = resp[0];
        if (s_stat_dst) *s_stat_dst = resp[0];
        finish(1, 0x20);
        break;
    case ST_MODE:
        if (t != 3) break;
        if (s_left) send(ST_READ, s_read_cmd, 0, 0);
        else finish(1, 0x20);
        break;
    case ST_READ:
        if (t == 4) {
            finish(0, 0x80);
        } else if (t == 1) {
            take_sector();
            if (--s_left) break;
            send(ST_PAUSE, 0x09, 0, 0);
            k_deliver_event(EV_CD, 0x10);
        }
        break;
    }
    return 1;
}

/* Polls the drive until the running command ends; 1 when it went well. */
static int wait_idle(void) {
    KClock c;
    k_clock_start(&c);
    while (s_state != ST_IDLE && k_clock_passed(&c) < CD_IDLE_CYCLES) {
        uint32_t sr = irq_off();
        service();
        irq_restore(sr);
    }
    if (s_state == ST_IDLE) return s_ok;
    s_state = ST_IDLE;
    return 0;
}

/* The I/O pair: the verifier takes the interrupt only while a command of
 * ours runs, so the drive stays free for anyone else otherwise. */
static uint32_t k_cd_io_irq1(void) {
    if (s_state == ST_IDLE || !(I_STAT & I_MASK & 4)) return 0;
    I_STAT = ~4u;
    return 1;
}
static uint32_t k_cd_io_irq2(uint32_t r) {
    (void)r;
    while (service()) {
        CD_IDX = 1;
        if (!(CD_R3 & 7)) break;
    }
    return 0;
}
/* The DMA pair: sectors are taken whole in the I/O handler, so only a
 * channel 3 interrupt that was asked for is acknowledged here. */
static uint32_t k_cd_dma_irq1(void) {
    uint32_t d = DICR;
    if (s_state == ST_IDLE || (d & 0x08080000u) != 0x08080000u) return 0;
    DICR = (d & 0x00FFFFFFu) | 0x08000000u;
    return 1;
}
static uint32_t k_cd_dma_irq2(uint32_t r) {
    (void)r;
    return 0;
}

/* Whether element e is on the priority 0 chain already (a second insert
 * would loop the chain). */
static int queued(const IntRp* e) {
    uint32_t* heads = (uint32_t*)LOW32(0x100);
    if (!k_guest_span(heads, 8)) return 0;
    const IntRp* p = (const IntRp*)heads[0];
    for (int i = 0; i < 64 && p && k_guest_span(p, sizeof *p); i++, p = p->next)
        if (p == e) return 1;
    return 0;
}

static int k_enqueue_cd_intr(void) {
    s_io_rp.handler = F(k_cd_io_irq2);
    s_io_rp.verifier = F(k_cd_io_irq1);
    s_dma_rp.handler = F(k_cd_dma_irq2);
    s_dma_rp.verifier = F(k_cd_dma_irq1);
    int (*enq)(int, IntRp*) = (int (*)(int, IntRp*))s_c0[2];
    if (!queued(&s_io_rp)) enq(0, &s_io_rp);
    if (!queued(&s_dma_rp)) enq(0, &s_dma_rp);
    return 1;
}
/* Through SysDeqIntRP, with its documented limits. */
static int k_dequeue_cd_intr(void) {
    int (*deq)(int, IntRp*) = (int (*)(int, IntRp*))s_c0[3];
    deq(0, &s_dma_rp);
    deq(0, &s_io_rp);
    return 1;
}

K_COLD static int k_cd_init_sub(void) {
    s_state = ST_IDLE;
    k_enqueue_cd_intr();
    CD_IDX = 1;
    CD_R3 = 0x5F;
    CD_IDX = 1;
    CD_R2 = 0x1F; /* every drive interrupt reaches the interrupt controller */
    I_MASK |= 4;
    s_inited = 1;
    return 1;
}

static uint32_t s_root_lba, s_cur_lba;
K_COLD static int k_96_init(void) {
    k_cd_init_sub();
    s_root_lba = s_cur_lba = 0;
    return cd_init();
}

K_COLD static void k_96_remove(void) {
    s_state = ST_IDLE;
    k_dequeue_cd_intr();
}

/* Starts a command unless one runs; a pause that ends a read is waited for. */
static int begin(void) {
    if (!s_inited) k_cd_init_sub();
    if (s_state == ST_PAUSE) wait_idle();
    return s_state == ST_IDLE;
}

static int k_async_seekl(const uint8_t* src) {
    if (!k_guest_span(src, 3) || !begin()) return 0;
    k_memcpy(s_loc, src, 3);
    s_then_read = 0;
    send(ST_SETLOC, 0x02, s_loc, 3);
    return 1;
}

static int k_async_get_status(uint8_t* dst) {
    if (!k_guest_span(dst, 1) || !begin()) return 0;
    s_stat_dst = dst;
    send(ST_STAT, 0x01, 0, 0);
    return 1;
}

/* Sectors of 800h, 918h or 924h bytes, by DMA: word-aligned main RAM. */
static int read_setup(int count, void* dst, uint32_t mode) {
    uint32_t size = mode & 0x10 ? 0x918 : mode & 0x20 ? 0x924 : 0x800;
    uint32_t a = (uint32_t)dst;
    if (count <= 0 || count > 0x400 || (a & 3) || !k_guest_span(dst, count * size) ||
        (a & 0x1FFFFFFFu) >= 0x00200000u)
        return 0;
    s_dst = dst;
    s_left = count;
    s_words = size / 4;
    s_mode = (uint8_t)mode;
    s_read_cmd = mode & 0x100 ? 0x1B : 0x06; /* ReadS or ReadN */
    return 1;
}

static int k_async_read_sector(int count, void* dst, uint32_t mode) {
    if (!begin() || !read_setup(count, dst, mode)) return 0;
    send(ST_MODE, 0x0E, &s_mode, 1);
    return 1;
}

static int k_async_set_mode(uint32_t mode) {
    if (!begin()) return 0;
    s_left = 0;
    s_mode = (uint8_t)mode;
    send(ST_MODE, 0x0E, &s_mode, 1);
    return 1;
}

static uint8_t bcd(uint32_t v) {
    return (uint8_t)(((v / 10) << 4) | (v % 10));
}

static int k_cd_read_sector(int count, uint32_t sector, void* dst) {
    if (sector >= 450000u || !begin() || !read_setup(count, dst, 0x80)) return -1;
    uint32_t a = sector + 150;
    s_loc[0] = bcd(a / 4500);
    s_loc[1] = bcd(a / 75 % 60);
    s_loc[2] = bcd(a % 75);
    s_then_read = 1;
    send(ST_SETLOC, 0x02, s_loc, 3);
    int ok = wait_idle();
    s_then_read = 0;
    return ok ? count : -1;
}

static int k_cd_get_status(void) {
    if (!begin()) return -1;
    s_stat_dst = 0;
    send(ST_STAT, 0x01, 0, 0);
    return wait_idle() ? s_stat : -1;
}

static int k_get_int5_code(uint8_t* dst1, uint8_t* dst2) {
    if (!k_guest_span(dst1, 1) || !k_guest_span(dst2, 1)) return 0;
    *dst1 = s_int5[0];
    *dst2 = s_int5[1];
    return 1;
}

/* Errors always end the command; the flags are kept for GetConf-style
 * readers only. */
static int k_set_auto_abort(int type, int flag) {
    s_auto_abort[type & 1] = flag;
    return 1;
}

/* ---- ISO 9660 ---- */
static uint8_t s_sec[2048] __attribute__((aligned(4)));
static int32_t s_sec_lba = -1;
static uint32_t s_root_size, s_cur_size, s_find_lba, s_find_size;

typedef struct {
    char name[32];
    int nlen, dir;
    uint32_t lba, size;
} Rec;

static const uint8_t* sector(uint32_t lba) {
    if (s_sec_lba != (int32_t)lba) {
        s_sec_lba = -1;
        if (!cd_read_sector(lba, s_sec)) return 0;
        s_sec_lba = (int32_t)lba;
    }
    return s_sec;
}

static uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

/* The root from the volume descriptor, read anew (cd() does so too). */
static int load_root(void) {
    s_sec_lba = -1;
    s_root_lba = 0;
    const uint8_t* v = sector(16);
    if (!v || v[0] != 1 || k_memcmp(v + 1, "CD001", 5)) return 0;
    s_root_lba = le32(v + 158);
    s_root_size = le32(v + 166);
    if (!s_cur_lba) s_cur_lba = s_root_lba, s_cur_size = s_root_size;
    return 1;
}

/* The directory's next record at *off, "." and ".." left out; 0 at its end.
 * Records never cross a sector; a zero length moves to the next one. */
static int dir_next(uint32_t lba, uint32_t size, uint32_t* off, Rec* r) {
    while (*off < size) {
        uint32_t in = *off & 2047;
        const uint8_t* s = sector(lba + *off / 2048);
        if (!s) return 0;
        const uint8_t* p = s + in;
        uint32_t len = p[0];
        if (len < 34 || in + len > 2048 || 33u + p[32] > len) {
            *off = (*off | 2047) + 1;
            continue;
        }
        *off += len;
        int n = p[32];
        if (n == 1 && p[33] <= 1) continue;
        if (n > 31) n = 31;
        k_memcpy(r->name, p + 33, n);
        r->name[n] = 0;
        r->nlen = n;
        r->dir = p[25] & 2;
        r->lba = le32(p + 2);
        r->size = le32(p + 10);
        return 1;
    }
    return 0;
}

static int is_sep(char c) {
    return c == '\\' || c == '/';
}

/* Walks path from the root (leading separator) or the current directory.
 * With leaf, the last component is not looked up but returned in *leaf
 * (the record then is the directory holding it). Returns 0 or -errno. */
static int walk(const char* p, Rec* r, const char** leaf) {
    if (!s_root_lba && !load_root()) return -E_IO;
    r->lba = is_sep(*p) ? s_root_lba : s_cur_lba;
    r->size = is_sep(*p) ? s_root_size : s_cur_size;
    r->dir = 1;
    for (;;) {
        while (is_sep(*p)) p++;
        int n = 0;
        while (p[n] && !is_sep(p[n])) n++;
        const char* q = p + n;
        while (is_sep(*q)) q++;
        if (leaf && !*q) {
            *leaf = p;
            return 0;
        }
        if (!n) return 0;
        if (!r->dir) return -E_NOENT;
        uint32_t off = 0, lba = r->lba, size = r->size;
        int found = 0;
        while (!found && dir_next(lba, size, &off, r)) found = k_name_match(p, n, r->name, r->nlen, K_MATCH_ISO);
        if (!found) return -E_NOENT;
        p = q;
    }
}

static int iso_open(KFile* f, const char* path, int mode) {
    (void)mode;
    Rec r;
    int e = walk(path, &r, 0);
    if (e) return e;
    if (r.dir) return -E_NOENT;
    f->first = r.lba;
    f->size = r.size;
    return 0;
}

/* Whole sectors go straight to a word-aligned main RAM destination as one
 * stream; the rest through the sector buffer. */
static int iso_read(KFile* f, void* dst, int len) {
    if (f->pos >= f->size) return 0;
    if ((uint32_t)len > f->size - f->pos) len = (int)(f->size - f->pos);
    uint8_t* d = dst;
    int done = 0;
    while (done < len) {
        uint32_t in = f->pos & 2047, lba = f->first + f->pos / 2048, chunk = 2048 - in;
        uint32_t a = (uint32_t)(d + done);
        if (chunk > (uint32_t)(len - done)) chunk = len - done;
        if (!in && chunk == 2048 && !(a & 3) && (a & 0x1FFFFFFFu) < 0x00200000u) {
            chunk = (uint32_t)(len - done) & ~2047u;
            if (!cd_read_sectors(lba, chunk / 2048, d + done)) break;
        } else {
            const uint8_t* s = sector(lba);
            if (!s) break;
            k_memcpy(d + done, s + in, chunk);
        }
        done += chunk;
        f->pos += chunk;
    }
    return done ? done : -E_IO;
}

/* The disc is read-only: nothing is written. */
static int iso_write(KFile* f, const void* src, int len) {
    (void)f, (void)src, (void)len;
    return 0;
}

static int iso_close(KFile* f) {
    (void)f;
    return 0;
}

static int iso_nextfile(int port, const char* pat, KDirEntry* e, uint32_t* cursor) {
    (void)port;
    const char* leaf = pat;
    for (const char* p = pat; *p; p++)
        if (is_sep(*p)) leaf = p + 1;
    int plen = k_strlen(leaf);
    if (!plen) leaf = "*", plen = 1; /* the whole directory */
    Rec r;
    while (dir_next(s_find_lba, s_find_size, cursor, &r)) {
        if (!k_name_match(leaf, plen, r.name, r.nlen, K_MATCH_ISO | K_MATCH_STAR)) continue;
        k_memcpy(e->name, r.name, r.nlen < 19 ? r.nlen + 1 : 19);
        e->size = r.size;
        e->head = r.lba;
        return 1;
    }
    return -E_NOENT;
}

static int iso_firstfile(int port, const char* pat, KDirEntry* e, uint32_t* cursor) {
    Rec r;
    const char* leaf;
    int err = walk(pat, &r, &leaf);
    if (err) return err;
    if (!r.dir) return -E_NOENT;
    s_find_lba = r.lba;
    s_find_size = r.size;
    *cursor = 0;
    return iso_nextfile(port, pat, e, cursor);
}

/* The directory must exist; the volume descriptor is read anew first. */
static int iso_chdir(int port, const char* path) {
    (void)port;
    Rec r;
    if (!load_root()) return -E_IO;
    int e = walk(path, &r, 0);
    if (e) return e;
    if (!r.dir) return -E_NOENT;
    s_cur_lba = r.lba;
    s_cur_size = r.size;
    return 0;
}

const KDevice k_dev_cdrom = {.name = "cdrom", .open = iso_open, .read = iso_read, .write = iso_write,
                             .close = iso_close, .firstfile = iso_firstfile, .nextfile = iso_nextfile,
                             .chdir = iso_chdir};

/* The first sector of a file, "cdrom:" optional; -1 when there is none. */
static int k_cd_get_lbn(const char* name) {
    int n = k_guest_str(name, 128);
    if (n < 0) return -1;
    for (int i = 0; i < n && i < 8; i++)
        if (name[i] == ':') {
            name += i + 1;
            break;
        }
    Rec r;
    return walk(name, &r, 0) ? -1 : (int)r.lba;
}

K_COLD void k_install_cdrom(KFn* a0, KFn* b0, KFn* c0) {
    (void)b0;
    s_c0 = c0;
    a0[0x54] = a0[0x71] = F(k_96_init);
    a0[0x56] = a0[0x72] = F(k_96_remove);
    a0[0x78] = F(k_async_seekl); a0[0x7C] = F(k_async_get_status); a0[0x7E] = F(k_async_read_sector);
    a0[0x81] = F(k_async_set_mode); a0[0x90] = F(k_cd_io_irq1); a0[0x91] = F(k_cd_dma_irq1);
    a0[0x92] = F(k_cd_io_irq2); a0[0x93] = F(k_cd_dma_irq2); a0[0x94] = F(k_get_int5_code);
    a0[0x95] = F(k_cd_init_sub); a0[0x9E] = F(k_set_auto_abort); a0[0xA2] = F(k_enqueue_cd_intr);
    a0[0xA3] = F(k_dequeue_cd_intr); a0[0xA4] = F(k_cd_get_lbn); a0[0xA5] = F(k_cd_read_sector);
    a0[0xA6] = F(k_cd_get_status);
}
