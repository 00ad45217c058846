/* Memory cards: sector commands over controller port 0/1, the low-level
 * card calls with their events, and the "bu" file device on the card's
 * directory (block 0: header, 15 directory frames, broken-sector list).
 * One command runs to its end at a time, with k_sio_busy set so the VBlank
 * pad read keeps off the port. The sector calls, _card_info, _card_load,
 * card_write_test and reads and writes of files opened asynchronously only
 * queue their work (one job a slot) and return: once StartCARD2 has put
 * the card handler into the interrupt chain, each VBlank runs one command
 * of a job, and its events are delivered when it ends; until then
 * _card_status reads busy. Everything else, and a job while the handler is
 * not started, runs inside the call. Directory changes are written so that
 * an interrupted change leaves no file pointing at free blocks: new files
 * and undeletes write their following blocks first and the first block
 * last, erases write the first block first. All of it is K_COLD: a card
 * command takes milliseconds, so running from ROM costs nothing that
 * shows. */
#include "kernel.h"

#define SIO_DATA IO8(0xBF801040u)
#define SIO_MODE IO16(0xBF801048u)
#define SIO_CTRL IO16(0xBF80104Au)
#define SIO_BAUD IO16(0xBF80104Eu)

#define HW_CARD 0xF0000011u /* the sector commands */
#define SW_CARD 0xF4000001u /* the card as a whole and its files */

/* Command results, in the order of their event specs and status values. */
enum { X_OK, X_TIMEOUT, X_NEW, X_ERROR };
static const uint16_t k_spec[4] = {0x0004, 0x0100, 0x2000, 0x8000};
static const uint8_t k_status[4] = {0x01, 0x11, 0x21, 0x21};

#define E_NOENT (-0x02)
#define E_IO (-0x10)
#define E_EXIST (-0x11)
#define E_ALIGN (-0x16)
#define E_FULL (-0x1C)

typedef struct {
    uint8_t state; /* 0x51-0x53 used, 0xA0-0xA3 free, 0 unusable frame */
    uint8_t next;  /* next block 0-14, 0xFF none, 0xFE off the card */
    uint32_t size;
    char name[21];
} CardEnt;

typedef struct {
    int loaded;
    CardEnt e[15];
    uint16_t broken[20]; /* broken sectors, 0xFFFF none */
} CardDir;

extern KFn k_b0_table[], k_c0_table[];

static CardDir s_dir[2];
static uint32_t s_status[2] = {1, 1}; /* words, for k_wait_while */
static int s_chan, s_new_card, s_auto_format, s_find_mode;
volatile int k_card_pads_off; /* the handler runs and InitCARD2 said no pads */

/* A queued command sequence of one slot. */
enum { J_NONE, J_SECTOR, J_INFO, J_TEST, J_LOAD, J_FILE };
typedef struct {
    uint8_t kind, cmd, new_ok, busy; /* busy: the status while it runs */
    int port, step, bad;
    uint32_t sector, fd, pos, end;   /* J_FILE: file positions; fd for its event */
    uint8_t* buf;
    uint8_t chain[15];
} CardJob;
static CardJob s_job[2];
static int s_in_job, s_started, s_pad_enable = 1, s_next_slot;
static void job_drain(int slot);

static uint8_t K_COLD xor_bytes(const uint8_t* p, int n) {
    uint8_t x = 0;
    while (n-- > 0) x ^= *p++;
    return x;
}

/* Guest memory a caller's buffer may use. */
static int K_COLD span_ok(const void* p, uint32_t n) {
    return k_guest_span(p, n);
}

/* ---- the wire ---- */

/* Guest time, not loop rounds (see k_sio_wait): a byte shifts in 1088
 * cycles and a card pulls /ACK soon after it; one that has not in 100 us
 * is not there or has nothing more to say. */
#define CARD_BYTE_CYCLES 3000
#define CARD_ACK_CYCLES 3387
#define CARD_SELECT_CYCLES 400

/* One byte each way; the reply, or -1 when none came or the card did not
 * ask for the next byte. */
static int K_COLD sio_byte(int out, int last) {
    k_sio_wait(1, CARD_BYTE_CYCLES);
    SIO_DATA = (uint8_t)out;
    if (!(k_sio_wait(2, CARD_BYTE_CYCLES) & 2)) return -1;
    int v = SIO_DATA;
    if (last) return v;
    if (!(k_sio_wait(0x80, CARD_ACK_CYCLES) & 0x80)) return -1;
    SIO_CTRL |= 0x10;
    return v;
}

/* One command to the card at `port` (slot * 16 + multitap unit): 'R' or 'W'
 * a sector through buf, or 'I' (only the FLAG byte). A card whose change
 * flag is set is refused unless new_ok. Each reply byte replaces the byte
 * sent in io[]; the replies are checked when the command is through. */
static int K_COLD card_cmd(int port, int cmd, uint32_t sector, uint8_t* buf, int new_ok) {
    const int slot = port >> 4 & 1, rd = cmd != 'W';
    const int n = cmd == 'I' ? 2 : rd ? 140 : 138;
    const uint8_t msb = (uint8_t)(sector >> 8), lsb = (uint8_t)sector;
    uint8_t io[140];
    int i, v, r = X_ERROR;
    if (k_sio_busy) return X_TIMEOUT; /* called from an interrupt amid a command: busy */
    if (!s_in_job && s_job[slot].kind) job_drain(slot); /* the queued work comes first */
    k_memset(io, 0, sizeof io);
    io[0] = (uint8_t)(0x81 + (port & 3));
    io[1] = rd ? 'R' : 'W';
    io[4] = msb;
    io[5] = lsb;
    if (!rd) {
        k_memcpy(io + 6, buf, 128);
        io[134] = msb ^ lsb ^ xor_bytes(buf, 128);
    }
    k_sio_busy = 1;
    SIO_MODE = 0x0D;
    SIO_BAUD = 0x88;
    SIO_CTRL = 0x0003 | slot << 13;
    k_sio_wait(0, CARD_SELECT_CYCLES);
    for (i = 0; i < n; i++) {
        if ((v = sio_byte(io[i], i == n - 1)) < 0) break;
        io[i] = (uint8_t)v;
        if (i == 1 && (v & 8) && !new_ok) {
            r = X_NEW;
            break;
        }
    }
    SIO_CTRL = 0;
    k_sio_busy = 0;
    if (r != X_NEW && i < 2) {
        r = X_TIMEOUT;
    } else if (i == n) {
        if (cmd == 'I') {
            r = io[1] & 4 ? X_ERROR : X_OK;
        } else if (io[2] == 0x5A && io[3] == 0x5D) {
            if (!rd && io[135] == 0x5C && io[136] == 0x5D && io[137] == 0x47) r = X_OK;
            if (rd && io[6] == 0x5C && io[7] == 0x5D && io[8] == msb && io[9] == lsb && io[139] == 0x47 &&
                io[138] == (msb ^ lsb ^ xor_bytes(io + 10, 128))) {
                k_memcpy(buf, io + 10, 128);
                r = X_OK;
            }
        }
    }
    s_status[slot] = k_status[r];
    s_chan = port;
    if (r == X_NEW && !(port & 3)) s_dir[slot].loaded = 0;
    return r;
}

/* ---- low-level calls ---- */

/* A fresh result replaces the last one of the class, as the original does
 * before a command. */
static void K_COLD begin(uint32_t cls) {
    void (*undeliver)(uint32_t, uint32_t) = (void (*)(uint32_t, uint32_t))k_b0_table[0x20];
    for (int i = 0; i < 4; i++) undeliver(cls, k_spec[i]);
}
static void K_COLD finish(uint32_t cls, int r) {
    begin(cls);
    k_deliver_event(cls, k_spec[r]);
}

static int K_COLD port_ok(int port) {
    return (uint32_t)port < 0x14u && (port & 0x0C) == 0;
}

static int K_COLD dir_load_step(int port, int step, int* bad);
static int K_COLD write_test(int port);

/* ---- queued work ---- */

static int K_COLD interrupts_on(void) {
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    return sr & 1;
}

/* One command of the job; -1 while more follow, else the job's result. */
static int K_COLD job_step(CardJob* j) {
    const int slot = j->port >> 4 & 1;
    int r;
    switch (j->kind) {
    case J_SECTOR: return card_cmd(j->port, j->cmd, j->sector, j->buf, j->new_ok);
    case J_INFO: return card_cmd(j->port, 'I', 0, 0, 0);
    case J_TEST: return write_test(j->port);
    case J_LOAD: return dir_load_step(slot, j->step++, &j->bad);
    default: {
        uint32_t sector = (j->chain[j->pos >> 13] + 1u) * 64 + (j->pos >> 7 & 63);
        for (int n = 0; n < 20; n++)
            if (s_dir[slot].broken[n] == sector) sector = 36 + n;
        if ((r = card_cmd(slot << 4, j->cmd, sector, j->buf, 0))) return r;
        j->buf += 128;
        j->pos += 128;
        return j->pos < j->end ? -1 : X_OK;
    }
    }
}

/* The job's events: sector commands and the write test in the hardware
 * class, the rest in the card class; a file's own event when it went well. */
static void K_COLD job_end(const CardJob* j, int r) {
    if (j->kind == J_FILE && r == X_OK) k_deliver_event(j->fd, 0x0004);
    k_deliver_event(j->kind == J_SECTOR || j->kind == J_TEST ? HW_CARD : SW_CARD, k_spec[r]);
}

/* Runs one command of the slot's job, or all that are left. */
static void K_COLD job_run(int slot, int all) {
    CardJob* j = &s_job[slot];
    int r;
    s_in_job = 1;
    do r = job_step(j);
    while (r < 0 && all);
    s_in_job = 0;
    if (r < 0) {
        s_status[slot] = j->busy; /* a command of it went well; the job goes on */
        return;
    }
    const CardJob done = *j;
    j->kind = J_NONE;
    job_end(&done, r);
}

static void K_COLD job_drain(int slot) {
    if (s_job[slot].kind) job_run(slot, 1);
}

/* Takes the job for the slot: the status reads busy from now on, the
 * class's last result is gone. Without the handler in the chain it runs
 * at once. */
static void K_COLD job_start(const CardJob* j) {
    const int slot = j->port >> 4 & 1;
    job_drain(slot);
    s_job[slot] = *j;
    s_status[slot] = j->busy;
    begin(j->kind == J_SECTOR || j->kind == J_TEST ? HW_CARD : SW_CARD);
    if (!s_started) job_drain(slot);
}

/* The handler's chain element (an IntRP: next, second, first, unused):
 * at a VBlank with work queued and the port free, one command; the pad
 * element after it acknowledges the VBlank. */
typedef struct CardRp {
    struct CardRp* next;
    uint32_t (*second)(uint32_t);
    uint32_t (*first)(void);
    uint32_t unused;
} CardRp;
static uint32_t K_COLD card_irq_first(void) {
    return (I_STAT & I_MASK & 1) && (s_job[0].kind || s_job[1].kind) && !k_sio_busy && !s_in_job;
}
static uint32_t K_COLD card_irq_second(uint32_t v) {
    (void)v;
    /* the slots take turns when both have work */
    int slot = s_next_slot;
    if (!s_job[slot].kind) slot ^= 1;
    s_next_slot = slot ^ 1;
    job_run(slot, 0);
    return 0;
}
static CardRp s_rp_card = {0, card_irq_second, card_irq_first, 0};

/* The handler's place in priority chain 2, or 0 when it is not there. */
static CardRp** K_COLD card_link(void) {
    CardRp** heads = (CardRp**)LOW32(0x100);
    if (!heads || !k_guest_span(heads, 0x20)) return 0;
    CardRp** at = &heads[4];
    for (int n = 0; *at && n < 64; n++, at = &(*at)->next)
        if (*at == &s_rp_card) return at;
    return 0;
}

static void K_COLD pads_policy(void) {
    k_card_pads_off = s_started && !s_pad_enable;
}

/* B(4Bh): the handler into the chain (once), VBlank interrupts on. */
static int K_COLD k_start_card(void) {
    I_MASK |= 1;
    if (!card_link()) {
        s_rp_card.next = 0;
        ((int (*)(int, void*))k_c0_table[0x02])(2, &s_rp_card);
    }
    s_started = card_link() != 0;
    pads_policy();
    return 1;
}

/* B(4Ch): the handler out of the chain, wherever it is in it; queued
 * work waits for the next start (or a call that needs the card). */
static int K_COLD k_stop_card(void) {
    CardRp** at = card_link();
    if (at) *at = s_rp_card.next;
    s_rp_card.next = 0;
    s_started = 0;
    pads_policy();
    return 1;
}

static int K_COLD card_sector(int port, uint32_t sector, uint8_t* buf, int cmd) {
    if (!port_ok(port) || sector > 0x400u || !span_ok(buf, 128)) return 0;
    CardJob j = {.kind = J_SECTOR, .cmd = (uint8_t)cmd, .new_ok = (uint8_t)s_new_card, .port = port,
                 .sector = sector, .buf = buf, .busy = cmd == 'W' ? 0x04 : 0x02};
    s_new_card = 0;
    if (cmd == 'W' && sector < 64 && !(port & 3)) s_dir[port >> 4].loaded = 0;
    job_start(&j);
    return 1;
}

static int K_COLD k_card_read(int port, uint32_t sector, uint8_t* dst) {
    return card_sector(port, sector, dst, 'R');
}

static int K_COLD k_card_write(int port, uint32_t sector, uint8_t* src) {
    return card_sector(port, sector, src, 'W');
}

static void K_COLD header_frame(uint8_t* fr) {
    k_memset(fr, 0, 128);
    fr[0] = 'M';
    fr[1] = 'C';
    fr[127] = 'M' ^ 'C';
}

/* A write of the header copy to sector 3Fh, which clears the change flag. */
static int K_COLD write_test(int port) {
    uint8_t fr[128];
    header_frame(fr);
    return card_cmd(port, 'W', 0x3F, fr, 1);
}

static int K_COLD k_card_write_test(int port) {
    if (!port_ok(port)) return 0;
    s_new_card = 0;
    CardJob j = {.kind = J_TEST, .port = port, .busy = 0x04};
    job_start(&j);
    return 1;
}

static int K_COLD k_card_info(int port) {
    if (!port_ok(port)) return 0;
    CardJob j = {.kind = J_INFO, .port = port, .busy = 0x08};
    job_start(&j);
    return 1;
}

static void K_COLD k_new_card(void) {
    s_new_card = 1;
}

static int K_COLD k_card_status(int slot) {
    return (int)s_status[slot & 1];
}

/* B(5Dh): until the slot's job has ended. With interrupts off (or the
 * handler out of the chain) no VBlank would run it, so it runs here. */
static int K_COLD k_card_wait(int slot) {
    slot &= 1;
    while (s_job[slot].kind) {
        if (!interrupts_on() || !s_started || !card_link()) job_drain(slot);
        else k_wait_while(&s_status[slot], 0xFFFFFFFFu, s_status[slot]);
    }
    return (int)s_status[slot];
}

static int K_COLD k_card_chan(void) {
    return s_chan;
}

static int K_COLD k_card_auto(int flag) {
    s_auto_format = flag & 1;
    return 1;
}

static int K_COLD k_set_find_mode(int mode) {
    s_find_mode = mode & 1;
    return s_find_mode;
}

static int K_COLD k_get_find_mode(void) {
    return s_find_mode;
}

static void K_COLD k_bu_init(void) {
    s_dir[0].loaded = s_dir[1].loaded = 0;
    s_auto_format = 0;
}

/* B(4Ah): cards back to their start state, queued work dropped; pad_enable
 * 0 leaves the pads unread while the handler runs (a program that reads
 * them itself), 1 reads them at every VBlank as before. */
static int K_COLD k_init_card(int pad_enable) {
    k_bu_init();
    s_job[0].kind = s_job[1].kind = J_NONE;
    s_status[0] = s_status[1] = 1;
    s_new_card = 0;
    s_pad_enable = pad_enable != 0;
    pads_policy();
    return 1;
}

/* The internal completion callbacks: ok, write error, busy, eject, error. */
static void K_COLD k_bufs_cb_0(void) {
    k_deliver_event(SW_CARD, 0x0004);
}
static void K_COLD k_bufs_cb_1(void) {
    k_deliver_event(SW_CARD, 0x8000);
}
static void K_COLD k_bufs_cb_2(void) {
    k_deliver_event(SW_CARD, 0x0100);
}
static void K_COLD k_bufs_cb_3(void) {
    k_deliver_event(SW_CARD, 0x2000);
}

/* ---- the directory ---- */

static uint32_t K_COLD le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static void K_COLD dir_frame(const CardEnt* e, uint8_t* fr) {
    k_memset(fr, 0, 128);
    fr[0] = e->state;
    if ((e->state & 0x0F) == 1) {
        for (int i = 0; i < 4; i++) fr[4 + i] = (uint8_t)(e->size >> (8 * i));
        k_memcpy(fr + 10, e->name, 20);
    }
    fr[8] = e->next;
    fr[9] = e->next < 15 ? 0 : 0xFF;
    fr[127] = xor_bytes(fr, 127);
}

/* Writes block b's directory frame; the cache follows only a good write. */
static int K_COLD dir_write(int slot, int b, const CardEnt* e) {
    uint8_t fr[128];
    dir_frame(e, fr);
    if (card_cmd(slot << 4, 'W', b + 1, fr, 0) != X_OK) return E_IO;
    s_dir[slot].e[b] = *e;
    return 0;
}

static int K_COLD card_format(int port) {
    CardDir* d = &s_dir[port];
    uint8_t fr[128];
    int r, n;
    d->loaded = 0;
    header_frame(fr);
    if ((r = card_cmd(port << 4, 'W', 0, fr, 1)) || (r = write_test(port << 4))) return r;
    for (n = 0; n < 15; n++) {
        d->e[n].state = 0xA0;
        d->e[n].next = 0xFF;
        d->e[n].size = 0;
        k_memset(d->e[n].name, 0, 21);
        dir_frame(&d->e[n], fr);
        if ((r = card_cmd(port << 4, 'W', n + 1, fr, 0))) return r;
    }
    k_memset(fr, 0, 128);
    k_memset(fr, 0xFF, 4);
    fr[8] = fr[9] = 0xFF;
    fr[127] = xor_bytes(fr, 127);
    for (n = 0; n < 20; n++) {
        d->broken[n] = 0xFFFF;
        if ((r = card_cmd(port << 4, 'W', 16 + n, fr, 0))) return r;
    }
    d->loaded = 1;
    return X_OK;
}

/* Reads block 0 into the cache: X_NEW for a card without the "MC" header,
 * X_ERROR (with the cache usable) when a frame failed its checksum or held
 * no valid state; such frames are neither files nor free blocks. One
 * command a step (the header, the write test, 15 frames, 20 broken-sector
 * entries): -1 while steps follow, else the result. */
static int K_COLD dir_load_step(int port, int step, int* bad) {
    CardDir* d = &s_dir[port];
    uint8_t fr[128];
    int r;
    if (step == 0) {
        d->loaded = 0;
        *bad = 0;
        if ((r = card_cmd(port << 4, 'R', 0, fr, 1))) return r;
        if (fr[0] != 'M' || fr[1] != 'C') return s_auto_format ? card_format(port) : X_NEW;
        return -1;
    }
    if (step == 1) return (r = write_test(port << 4)) ? r : -1;
    if (step < 17) {
        CardEnt* e = &d->e[step - 2];
        if ((r = card_cmd(port << 4, 'R', (uint32_t)step - 1, fr, 0))) return r;
        const uint32_t link = fr[8] | fr[9] << 8;
        e->state = fr[0];
        e->next = link == 0xFFFF ? 0xFF : link < 15 ? (uint8_t)link : 0xFE;
        e->size = le32(fr + 4);
        k_memcpy(e->name, fr + 10, 20);
        e->name[20] = 0;
        const uint8_t lo = fr[0] & 0x0F, hi = fr[0] & 0xF0;
        if (xor_bytes(fr, 127) != fr[127] || fr[1] | fr[2] | fr[3] || lo > 3 || (hi != 0x50 && hi != 0xA0) ||
            (hi == 0x50 && lo == 0)) {
            e->state = 0;
            *bad = 1;
        }
        return -1;
    }
    const int n = step - 17;
    if ((r = card_cmd(port << 4, 'R', 16 + (uint32_t)n, fr, 0))) return r;
    const uint32_t sct = le32(fr);
    const int good = xor_bytes(fr, 127) == fr[127];
    d->broken[n] = good && sct < 1024 ? (uint16_t)sct : 0xFFFF;
    *bad |= !good;
    if (n < 19) return -1;
    d->loaded = 1;
    return *bad ? X_ERROR : X_OK;
}

static int K_COLD dir_load(int port) {
    int step = 0, bad = 0, r;
    while ((r = dir_load_step(port, step++, &bad)) < 0) {}
    return r;
}

/* The card in the slot with its directory read: 0, or an X_ result when
 * there is no usable card. A card reporting its change flag is read anew. */
static int K_COLD card_ready(int slot) {
    int r = card_cmd(slot << 4, 'I', 0, 0, 0);
    if (r == X_TIMEOUT) return r;
    if (r == X_NEW || !s_dir[slot].loaded) dir_load(slot);
    return s_dir[slot].loaded ? X_OK : X_NEW;
}

static int K_COLD k_card_load(int port) {
    if (!port_ok(port)) return 0;
    if (port & 3) {
        finish(SW_CARD, X_TIMEOUT);
        return 1;
    }
    CardJob j = {.kind = J_LOAD, .port = port, .busy = 0x02};
    job_start(&j);
    return 1;
}

/* The blocks of the file whose first block is b, in order; their count, or
 * -1 when the links leave the card, loop, skip a block of the wrong kind or
 * disagree with the size. `base` is 0x50 for files, 0xA0 for deleted ones. */
static int K_COLD file_chain(const CardDir* d, int b, uint8_t* out, int base) {
    const uint32_t size = d->e[b].size;
    const int want = (int)(size >> 13);
    uint32_t seen = 0;
    if (d->e[b].state != base + 1 || (size & 0x1FFF) || want < 1 || want > 15) return -1;
    for (int n = 0; n < want; n++) {
        if (b >= 15 || (seen >> b & 1)) return -1;
        const CardEnt* e = &d->e[b];
        const int last = n == want - 1;
        if (e->state != base + (n == 0 ? 1 : last ? 3 : 2) || (last != (e->next == 0xFF))) return -1;
        seen |= 1u << b;
        out[n] = (uint8_t)b;
        b = e->next;
    }
    return want;
}

/* Name against pattern: '?' is one character; '*' the rest when star. */
static int K_COLD name_match(const char* p, const char* n, int star) {
    return k_name_match(p, k_strlen(p), n, k_strlen(n), star ? K_MATCH_STAR : 0);
}

/* The file name of a path ("bu00:NAME", "NAME") in guest memory into out:
 * its length (up to 20), or -1. */
static int K_COLD path_name(const char* path, char* out) {
    int len = k_guest_str(path, 64), n = 0;
    for (int i = 0; i < len; i++) {
        const char c = path[i];
        if (c == ':') {
            n = 0;
        } else if (n || (c != '\\' && c != '/')) {
            if (n == 20) return -1;
            out[n++] = c;
        }
    }
    out[n] = 0;
    return len < 0 ? -1 : n;
}

/* A name a file may get: no wildcards, no control characters. */
static int K_COLD plain_name(const char* n) {
    for (; *n; n++)
        if (*n == '?' || *n == '*' || (uint8_t)*n < 0x20) return 0;
    return 1;
}

/* The first block whose first-block state is `state` and whose name matches. */
static int K_COLD dir_find(const CardDir* d, const char* pattern, int state) {
    for (int b = 0; b < 15; b++)
        if (d->e[b].state == state && name_match(pattern, d->e[b].name, 0)) return b;
    return -1;
}

/* ---- the file device ---- */

/* The file layer's port of a card: 00h for slot 1, 10h for slot 2. */
#define DEV_SLOT(port) ((port) >> 4 & 1)

static int K_COLD dev_open(KFile* f, const char* path, int mode) {
    const int slot = DEV_SLOT(f->port);
    CardDir* d = &s_dir[slot];
    uint8_t chain[15];
    char name[21];
    int b, n;
    if (path_name(path, name) <= 0) return E_NOENT;
    if (card_ready(slot)) return E_IO;
    if ((uint32_t)mode & 0x200) {
        uint32_t want = (uint32_t)mode >> 16;
        if (!want) want = 1;
        if (!plain_name(name)) return E_NOENT;
        if (dir_find(d, name, 0x51) >= 0) return E_EXIST;
        if (want > 15) return E_FULL;
        /* never-used blocks first, so deleted files stay recoverable longest */
        n = 0;
        for (int pass = 0; pass < 2; pass++)
            for (b = 0; b < 15 && n < (int)want; b++)
                if ((d->e[b].state & 0xF0) == 0xA0 && (d->e[b].state == 0xA0) == (pass == 0)) chain[n++] = (uint8_t)b;
        if (n < (int)want) return E_FULL;
        for (n = (int)want - 1; n >= 0; n--) {
            CardEnt e;
            k_memset(&e, 0, sizeof e);
            e.state = n == 0 ? 0x51 : n == (int)want - 1 ? 0x53 : 0x52;
            e.next = n == (int)want - 1 ? 0xFF : chain[n + 1];
            if (n == 0) {
                e.size = want << 13;
                k_memcpy(e.name, name, 21);
            }
            if (dir_write(slot, chain[n], &e)) return E_IO;
        }
        b = chain[0];
    } else {
        b = dir_find(d, name, 0x51);
        if (b < 0) return E_NOENT;
        if (file_chain(d, b, chain, 0x50) < 0) return E_IO;
    }
    f->first = (uint32_t)b;
    f->size = d->e[b].size;
    f->pos = 0;
    f->aux = 0;
    return 0;
}

/* Reads or writes whole sectors at the file position; the bytes moved, or
 * an error. The file position moves with every good sector. */
static int K_COLD dev_rw(KFile* f, uint8_t* p, int len, int cmd) {
    const int slot = DEV_SLOT(f->port);
    CardDir* d = &s_dir[slot];
    uint8_t chain[15];
    int done = 0, r = X_OK;
    if (len < 0 || (len & 127) || (f->pos & 127) || !span_ok(p, (uint32_t)len)) return E_ALIGN;
    if (!len) return 0;
    if (f->pos >= f->size) return E_ALIGN;
    if ((uint32_t)len > f->size - f->pos) len = (int)(f->size - f->pos);
    if (!d->loaded) card_ready(slot);
    if (!d->loaded || f->first >= 15 || file_chain(d, (int)f->first, chain, 0x50) < 0 || d->e[f->first].size != f->size)
        r = X_NEW;
    if (r == X_OK && (f->mode & 0x8000)) {
        /* asynchronous: the whole length counts as moved now */
        CardJob j = {.kind = J_FILE, .cmd = (uint8_t)cmd, .port = slot << 4, .fd = f->index, .pos = f->pos,
                     .end = f->pos + (uint32_t)len, .buf = p, .busy = cmd == 'W' ? 0x04 : 0x02};
        k_memcpy(j.chain, chain, sizeof chain);
        f->pos += (uint32_t)len;
        job_start(&j);
        return len;
    }
    while (r == X_OK && done < len) {
        uint32_t sector = (chain[f->pos >> 13] + 1u) * 64 + (f->pos >> 7 & 63);
        for (int n = 0; n < 20; n++)
            if (d->broken[n] == sector) sector = 36 + n;
        r = card_cmd(slot << 4, cmd, sector, p + done, 0);
        if (r == X_OK) {
            done += 128;
            f->pos += 128;
        }
    }
    if (r == X_OK) k_deliver_event(f->index, 0x0004);
    finish(SW_CARD, r);
    return r == X_OK ? done : E_IO;
}

static int K_COLD dev_read(KFile* f, void* dst, int len) {
    return dev_rw(f, dst, len, 'R');
}

static int K_COLD dev_write(KFile* f, const void* src, int len) {
    return dev_rw(f, (uint8_t*)src, len, 'W');
}

static int K_COLD dev_close(KFile* f) {
    (void)f;
    return 0;
}

static int K_COLD dev_nextfile(int port, const char* pattern, KDirEntry* e, uint32_t* cursor) {
    const CardDir* d = &s_dir[DEV_SLOT(port)];
    uint8_t chain[15];
    char name[21];
    const int len = path_name(pattern, name);
    if (len < 0 || !span_ok(e, sizeof *e) || !d->loaded) return E_NOENT;
    if (!len) name[0] = '*', name[1] = 0;
    const int state = s_find_mode ? 0xA1 : 0x51;
    for (uint32_t b = *cursor; b < 15; b++) {
        if (d->e[b].state != state || !name_match(name, d->e[b].name, 1)) continue;
        k_memset(e, 0, sizeof *e);
        k_memcpy(e->name, d->e[b].name, 20);
        e->attr = state & 0xF0;
        e->size = file_chain(d, (int)b, chain, state - 1) > 0 ? d->e[b].size : 0;
        e->head = b + 1;
        *cursor = b + 1;
        return 0;
    }
    *cursor = 15;
    return E_NOENT;
}

static int K_COLD dev_firstfile(int port, const char* pattern, KDirEntry* e, uint32_t* cursor) {
    *cursor = 0;
    if (card_ready(DEV_SLOT(port))) return E_IO;
    return dev_nextfile(port, pattern, e, cursor);
}

/* Finds the file for erase/undelete/rename: its first block, or an error. */
static int K_COLD dev_lookup(int slot, const char* path, char* name, int state) {
    if (path_name(path, name) <= 0) return E_NOENT;
    if (card_ready(slot)) return E_IO;
    const int b = dir_find(&s_dir[slot], name, state);
    return b < 0 ? E_NOENT : b;
}

/* Erase (deleted = 0) or undelete (1): the first block is given up first
 * and taken back last. A broken file is erased by its first block alone. */
static int K_COLD flip(int port, const char* path, int deleted) {
    const int slot = DEV_SLOT(port), base = deleted ? 0xA0 : 0x50;
    CardDir* d = &s_dir[slot];
    uint8_t chain[15];
    char name[21];
    const int b = dev_lookup(slot, path, name, base + 1);
    if (b < 0) return b;
    int n = file_chain(d, b, chain, base);
    if (n < 0) {
        if (deleted) return E_IO;
        n = 1;
        chain[0] = (uint8_t)b;
    }
    if (deleted && dir_find(d, d->e[b].name, 0x51) >= 0) return E_EXIST;
    for (int i = 0; i < n; i++) {
        const int at = chain[deleted ? n - 1 - i : i];
        CardEnt e = d->e[at];
        e.state ^= 0xF0; /* 0x5x <-> 0xAx */
        if (dir_write(slot, at, &e)) return E_IO;
    }
    return 0;
}

static int K_COLD dev_erase(int port, const char* path) {
    return flip(port, path, 0);
}

static int K_COLD dev_undelete(int port, const char* path) {
    return flip(port, path, 1);
}

static int K_COLD dev_rename(int port, const char* from, const char* to) {
    const int slot = DEV_SLOT(port);
    CardDir* d = &s_dir[slot];
    char name[21], newname[21];
    const int b = dev_lookup(slot, from, name, 0x51);
    if (b < 0) return b;
    if (path_name(to, newname) <= 0 || !plain_name(newname)) return E_NOENT;
    const int other = dir_find(d, newname, 0x51);
    if (other >= 0 && other != b) return E_EXIST;
    CardEnt e = d->e[b];
    k_memset(e.name, 0, 21);
    k_memcpy(e.name, newname, 21);
    return dir_write(slot, b, &e);
}

static int K_COLD dev_format(int port) {
    const int slot = DEV_SLOT(port);
    if (card_cmd(slot << 4, 'I', 0, 0, 0) == X_TIMEOUT) return E_IO;
    return card_format(slot) ? E_IO : 0;
}

const KDevice k_dev_card = {
    .name = "bu", .open = dev_open, .read = dev_read, .write = dev_write, .close = dev_close,
    .firstfile = dev_firstfile, .nextfile = dev_nextfile, .erase = dev_erase, .undelete = dev_undelete,
    .rename = dev_rename, .format = dev_format, .chdir = 0,
};

void K_COLD k_install_card(KFn* a0, KFn* b0, KFn* c0) {
    a0[0x55] = a0[0x70] = F(k_bu_init);
    a0[0xA7] = F(k_bufs_cb_0); a0[0xA8] = a0[0xAE] = F(k_bufs_cb_1);
    a0[0xA9] = F(k_bufs_cb_2); a0[0xAA] = F(k_bufs_cb_3);
    a0[0xAB] = F(k_card_info); a0[0xAC] = F(k_card_load); a0[0xAD] = F(k_card_auto);
    a0[0xAF] = F(k_card_write_test);
    b0[0x4A] = F(k_init_card); b0[0x4B] = F(k_start_card); b0[0x4C] = F(k_stop_card);
    b0[0x4D] = F(k_card_info); b0[0x4E] = F(k_card_write); b0[0x4F] = F(k_card_read);
    b0[0x50] = F(k_new_card); b0[0x58] = F(k_card_chan);
    b0[0x5C] = F(k_card_status); b0[0x5D] = F(k_card_wait);
    c0[0x1A] = F(k_set_find_mode); c0[0x1D] = F(k_get_find_mode);
}
