/* Memory cards through the kernel, on the two fresh cards of the run: the
   sector calls and their events; a save written by the demo's own card code
   and found by the file calls; format, create, list, read back, rename,
   erase and undelete on card 1 (whose image the host then checks); a card 2
   with a corrupt directory, then without its header, then auto-formatted.
   The sector calls, _card_info, _card_load and asynchronous file reads
   return before their command runs; the program waits for them. */
#include "karvo_bios.h"

/* Opens eight card events, then runs four stages that call the kernel and print what came back.
   The stages share s_ev, s_buf, s_file and the state of the two cards, so their order matters: the
   sector calls need fresh cards, the demo's save must be read before card 1 is formatted, and card
   2 is damaged last. Where a call queues a command on a buffer, cb_card_wait comes before that
   buffer's contents are relied on. */
typedef struct {
    /* All 20 bytes may be in use, leaving no room for a terminator, so list prints it through
       copy_name. */
    char name[20];
    unsigned attr, size, next, head, reserved;
} DirEntry;

int cb_write(int fd, const void* src, int len);
void cb_bu_init(void);
void cb_bufs_cb_0(void);
void cb_bufs_cb_1(void);
void cb_bufs_cb_2(void);
void cb_bufs_cb_3(void);
int cb_card_info(int port);
int cb_card_load(int port);
int cb_card_auto(int flag);
int cb_card_write_test(int port);
int cb_format(const char* dev);
DirEntry* cb_firstfile(const char* pattern, DirEntry* e);
DirEntry* cb_nextfile(DirEntry* e);
int cb_rename(const char* from, const char* to);
int cb_erase(const char* name);
int cb_undelete(const char* name);
int cb_init_card(int pad_enable);
int cb_start_card(void);
int cb_card_write(int port, int sector, const void* src);
int cb_card_read(int port, int sector, void* dst);
void cb_new_card(void);
int cb_get_errno(void);
int cb_card_chan(void);
int cb_card_status(int slot);
int cb_card_wait(int slot);
int cb_set_find_mode(int mode);
int cb_get_find_mode(void);

/* demo/card.c, the demo's own card code, with the two calls it needs */
int card_load(unsigned* counter);
int card_save(unsigned counter);
int bios_enter_critical(void) {
    return kb_enter_critical();
}
void bios_exit_critical(void) {
    kb_exit_critical();
}

/* Event classes: this one for the sector calls, SW_CARD for the card calls. They are rows 0 and 1
   of s_ev. */
#define HW_CARD 0xF0000011u
#define SW_CARD 0xF4000001u
#define O_READ 0x0001
#define O_WRITE 0x0002
#define O_CREATE 0x0200
#define O_ASYNC 0x8000
/* The size of a new file travels in the upper half of the open mode: BLOCKS(3) is 0x30000, which
   with O_WRITE and O_CREATE gives 0x30202. */
#define BLOCKS(n) ((unsigned)(n) << 16)
#define BAD_PTR ((void*)0x00300000u)

/* The order here is shared with k_spec_names and the second index of s_ev; change them together. */
static const unsigned k_specs[4] = {0x0004, 0x0100, 0x2000, 0x8000};
static const char* const k_spec_names[4] = {"ioe", "timeout", "new", "error"};
static int s_ev[2][4];
/* One 128-byte sector each. They are static because a queued command uses the buffer after the
   call has returned. */
static unsigned char s_buf[128], s_pat[128];
/* Room for three blocks of 0x2000 bytes, the largest file that is written or read here. */
static unsigned char s_file[0x6000];

/* The events of the class (0 sector calls, 1 card calls) that arrived. */
static const char* arrived(int cls) {
    /* One buffer per class, so a hw and a sw text can coexist, but a second call for the same
       class overwrites the first. The longest text, ioe+timeout+new+error, takes 22 bytes with its
       terminator. */
    static char text[2][32];
    char* p = text[cls];
    for (int i = 0; i < 4; i++) {
        /* Testing a ready event also resets it, so a second call reports just what arrived since
           the first. */
        if (!kb_test_event(s_ev[cls][i])) continue;
        if (p != text[cls]) *p++ = '+';
        for (const char* s = k_spec_names[i]; *s;) *p++ = *s++;
    }
    if (p == text[cls]) *p++ = '-';
    *p = 0;
    return text[cls];
}

/* dst needs 21 bytes. The terminator at index 20 ends a name that fills the whole field; a shorter
   one ends at its own zero. */
static void copy_name(char* dst, const char* src) {
    for (int i = 0; i < 20; i++) dst[i] = src[i];
    dst[20] = 0;
}

/* The same entry e is handed back to cb_nextfile, which continues the search from it; a null
   result ends the loop. With no match only the count line appears. */
static void list(const char* pattern) {
    DirEntry e;
    char name[21];
    int n = 0;
    for (DirEntry* p = cb_firstfile(pattern, &e); p; p = cb_nextfile(&e), n++) {
        copy_name(name, e.name);
        kb_printf("  %s size %x attr %x block %d\n", name, e.size, e.attr, e.head);
    }
    kb_printf("  %s: %d files\n", pattern, n);
}

/* One line for a call returning 1/0 or a handle/-1; the error when it failed. */
static int show(const char* what, int r, int failed) {
    /* The third argument decides whether errno is printed, so a caller can pass 1 to see it
       whatever the result. */
    if (failed)
        kb_printf("%s: %d errno %x\n", what, r, cb_get_errno());
    else
        kb_printf("%s: %d\n", what, r);
    /* Handing r back lets a caller print and keep a handle in one expression. */
    return r;
}
static int show_fd(const char* what, int fd) {
    /* Handle 0 counts as a success here, unlike in show_ok, where 0 is the failure. */
    return show(what, fd, fd < 0);
}
static int show_ok(const char* what, int r) {
    return show(what, r, r == 0);
}

/* ---- the sector calls ---- */
enum { OP_INFO, OP_READ, OP_NEW_READ, OP_WRITE, OP_TEST, OP_LOAD };
/* Rows run from top to bottom and build on each other: the flag is still set in the first read,
   and the read of 00:3F0 is compared with what the row before it wrote. Keep the order when adding
   rows. */
static const struct {
    const char* what;
    int op, port, sector;
    void* buf;
} k_low[] = {
    {"info 00, fresh card", OP_INFO, 0x00, 0, 0},
    {"info 01, no such unit", OP_INFO, 0x01, 0, 0},
    {"read 00:000, change flag set", OP_READ, 0x00, 0, s_buf},
    {"read 00:000 after _new_card", OP_NEW_READ, 0x00, 0, s_buf},
    {"write test 00", OP_TEST, 0x00, 0, 0},
    {"info 00 after the write test", OP_INFO, 0x00, 0, 0},
    {"read 00:401", OP_READ, 0x00, 0x401, s_buf},
    {"read 00:400", OP_READ, 0x00, 0x400, s_buf},
    {"read 00:005 to unmapped memory", OP_READ, 0x00, 5, BAD_PTR},
    {"write 00:3F0", OP_WRITE, 0x00, 0x3F0, s_pat},
    {"read 00:3F0", OP_READ, 0x00, 0x3F0, s_buf},
    {"read 10:000, change flag set", OP_READ, 0x10, 0, s_buf},
    {"read 02:000, no such unit", OP_READ, 0x02, 0, s_buf},
    {"read 20:000, no such port", OP_READ, 0x20, 0, s_buf},
    {"load 01, no such unit", OP_LOAD, 0x01, 0, 0},
};

/* The calls queue their command and return; it runs at a later VBlank.
   Each call is made with interrupts off, so that what it left at its
   return is seen before any VBlank: the busy status and no events. */
static void sector_calls(void) {
    /* Multiplying by 5 gives 128 different byte values (3, 8, 13 and so on), so a shifted or
       swapped byte shows up in the comparison. */
    for (int i = 0; i < 128; i++) s_pat[i] = (unsigned char)(i * 5 + 3);
    for (unsigned i = 0; i < sizeof k_low / sizeof k_low[0]; i++) {
        const int port = k_low[i].port;
        int r;
        kb_enter_critical();
        switch (k_low[i].op) {
        case OP_INFO: r = cb_card_info(port); break;
        case OP_NEW_READ: cb_new_card(); /* fall through */
        case OP_READ: r = cb_card_read(port, k_low[i].sector, k_low[i].buf); break;
        case OP_WRITE: r = cb_card_write(port, k_low[i].sector, k_low[i].buf); break;
        case OP_TEST: r = cb_card_write_test(port); break;
        default: r = cb_card_load(port); break;
        }
        /* Bit 4 of the port number picks the slot: 0x10 gives 1, while 0x00, 0x01, 0x02 and also
           0x20 give 0. */
        const int slot = port >> 4 & 1;
        kb_printf("%s: %d, at return status %x hw %s", k_low[i].what, r, cb_card_status(slot), arrived(0));
        kb_printf(" sw %s", arrived(1));
        kb_exit_critical();
        /* Interrupts must be on again by now, because the command that is waited for runs at a
           VBlank. */
        const int w = cb_card_wait(slot);
        kb_printf(", then hw %s", arrived(0));
        kb_printf(" sw %s status %x/%x chan %x\n", arrived(1), cb_card_status(slot), w, cb_card_chan());
        if (k_low[i].op == OP_NEW_READ) kb_printf("  sector 0 starts %c%c\n", s_buf[0], s_buf[1]);
        /* The operation is tested too, since the write row uses the same sector number but leaves
           s_buf alone. */
        if (k_low[i].sector == 0x3F0 && k_low[i].op == OP_READ) {
            int same = 1;
            for (int j = 0; j < 128; j++) same &= s_buf[j] == s_pat[j];
            kb_printf("  read back %s\n", same ? "the same" : "different");
        }
    }
    /* These are called directly, with no card command behind them. arrived(1) resets the events
       after each, so a line shows the effect of one callback. */
    void (*const cbs[4])(void) = {cb_bufs_cb_0, cb_bufs_cb_1, cb_bufs_cb_2, cb_bufs_cb_3};
    for (int i = 0; i < 4; i++) {
        cbs[i]();
        kb_printf("bufs_cb_%d: sw %s\n", i, arrived(1));
    }
}

/* ---- the demo's save ---- */
static void demo_save(void) {
    unsigned counter = 99;
    kb_printf("demo load on the fresh card: %d\n", card_load(&counter));
    kb_printf("demo save: %d\n", card_save(42));
    cb_bu_init();
    list("bu00:*");
    const int fd = show_fd("open the demo's save", kb_open("bu00:BASCUS-99999KARVODEM", O_READ));
    /* Three frames: the title frame, one frame after it, and at offset 256 the start of the data,
       where d points. */
    const int n = kb_read(fd, s_file, 3 * 128);
    const unsigned char* d = s_file + 256;
    /* The counter is put together from its low two bytes, low byte first: 2A 00 gives 42, the
       value saved above. */
    kb_printf("  read %d: %c%c icon %x data %c%c%c%c counter %d\n", n, s_file[0], s_file[1], s_file[2], d[0], d[1],
              d[2], d[3], d[4] | d[5] << 8);
    kb_close(fd);
}

/* ---- files on card 1 ---- */
static void title_frame(unsigned char* f, const char* title, int blocks) {
    /* Clearing the frame first also terminates the title, which is later printed as a string from
       byte 4. The title's length is not checked, so it has to stay well short of offset 0x62. */
    for (int i = 0; i < 128; i++) f[i] = 0;
    f[0] = 'S';
    f[1] = 'C';
    f[2] = 0x11;
    f[3] = (unsigned char)blocks;
    for (int i = 0; title[i]; i++) f[4 + i] = (unsigned char)title[i];
    f[0x62] = 0xFF;
    f[0x63] = 0x7F;
}

static void fill(int seed, int len) {
    /* Adding i >> 8 makes the 256-byte pages differ; i * seed alone would repeat in every page.
       With seed 7, offset 0x2000 holds 0x20 and offset 0x4000 holds 0x40, so exchanged blocks are
       noticed. The title frame below 128 is left alone. */
    for (int i = 128; i < len; i++) s_file[i] = (unsigned char)(i * seed + (i >> 8));
}

/* The first byte in [from, to) that differs from fill's, or -1. */
static int check(int seed, int from, int to) {
    for (int i = from; i < to; i++)
        if (s_file[i] != (unsigned char)(i * seed + (i >> 8))) return i;
    return -1;
}

/* Blocks may be 3 at most, because the whole file is built in s_file before it is written. A
   failed open returns before s_file is touched. */
static void create(const char* what, const char* name, int blocks, const char* title, int seed) {
    const int fd = show_fd(what, kb_open(name, O_WRITE | O_CREATE | BLOCKS(blocks)));
    if (fd < 0) return;
    title_frame(s_file, title, blocks);
    fill(seed, blocks * 0x2000);
    show("  write", cb_write(fd, s_file, blocks * 0x2000), 0);
    kb_close(fd);
}

static void card1_files(void) {
    show_ok("format bu00:", cb_format("bu00:"));
    list("bu00:*");
    create("create SAVE1, 1 block", "bu00:BASLUS-00001SAVE1", 1, "KARVO ONE", 3);
    create("create SAVE2, 3 blocks", "bu00:BASLUS-00001SAVE2", 3, "KARVO TWO", 7);
    show_fd("create SAVE1 again", kb_open("bu00:BASLUS-00001SAVE1", O_WRITE | O_CREATE | BLOCKS(1)));
    /* A card has 15 blocks for files. SAVE1 and SAVE2 take 4, which leaves 11, one too few. */
    show_fd("create BIG, 12 blocks", kb_open("bu00:BASLUS-00001BIG", O_WRITE | O_CREATE | BLOCKS(12)));
    show_fd("create a 21-character name", kb_open("bu00:BASLUS-00001SAVE12345", O_WRITE | O_CREATE | BLOCKS(1)));
    show_fd("open NOPE", kb_open("bu00:NOPE", O_READ));
    list("bu00:BASLUS*");
    list("bu00:BASLUS-00001SAVE?");

    int fd = show_fd("open SAVE2", kb_open("bu00:BASLUS-00001SAVE2", O_READ));
    /* create left this very pattern in s_file, so without clearing it a read that delivered
       nothing would still pass the check. */
    for (int i = 0; i < 0x6000; i++) s_file[i] = 0;
    show("  read 6000", kb_read(fd, s_file, 0x6000), 0);
    kb_printf("  title %c%c %s, data differs at %d\n", s_file[0], s_file[1], (char*)s_file + 4, check(7, 128, 0x6000));
    show("  read past the end", kb_read(fd, s_file, 128), 1);
    kb_lseek(fd, 0x2000, 0);
    /* 100 is not a multiple of the 128-byte sector. */
    show("  read 100 bytes", kb_read(fd, s_file, 100), 1);
    show("  read to unmapped memory", kb_read(fd, BAD_PTR, 128), 1);
    show("  read 80 at 2000", kb_read(fd, s_file, 128), 0);
    kb_close(fd);

    fd = show_fd("open SAVE1 asynchronous", kb_open("bu00:BASLUS-00001SAVE1", O_READ | O_ASYNC));
    /* The file handle itself serves as the event class, so this event belongs to this one open
       file. */
    const int ev = kb_open_event((unsigned)fd, 0x0004, KB_EV_MODE_READY, 0);
    kb_enable_event(ev);
    /* Clears the title, so that a nonzero first byte means the data has arrived. */
    for (int i = 0; i < 128; i++) s_file[i] = 0;
    /* With interrupts off, the status, events and buffer are seen as the read left them at its
       return. */
    kb_enter_critical();
    show("  read 80", kb_read(fd, s_file, 128), 0);
    kb_printf("  at return status %x, handle event %d", cb_card_status(0), kb_test_event(ev));
    kb_printf(" sw %s, title %s\n", arrived(1), s_file[0] ? "there" : "not yet");
    kb_exit_critical();
    cb_card_wait(0);
    kb_printf("  handle event %d sw %s, title %s\n", kb_test_event(ev), arrived(1), (char*)s_file + 4);
    kb_close_event(ev);
    kb_close(fd);

    show_ok("rename SAVE1 to SAVE9", cb_rename("bu00:BASLUS-00001SAVE1", "bu00:BASLUS-00001SAVE9"));
    /* The target name already belongs to another file. */
    show_ok("rename SAVE9 to SAVE2", cb_rename("bu00:BASLUS-00001SAVE9", "bu00:BASLUS-00001SAVE2"));
    show_ok("erase SAVE2", cb_erase("bu00:BASLUS-00001SAVE2"));
    show_ok("erase SAVE2 again", cb_erase("bu00:BASLUS-00001SAVE2"));
    create("create TEMP, 2 blocks", "bu00:BASLUS-00001TEMP", 2, "KARVO TEMP", 5);
    show_ok("erase TEMP", cb_erase("bu00:BASLUS-00001TEMP"));
    list("bu00:*");
    kb_printf("find mode %d -> %d\n", cb_set_find_mode(1), cb_get_find_mode());
    /* The same pattern as just before the mode change, so the two lists show what the mode does to
       a search. */
    list("bu00:*");
    cb_set_find_mode(0);
    show_ok("undelete SAVE2", cb_undelete("bu00:BASLUS-00001SAVE2"));
    /* No call here erases SAVE9, so this asks for the undelete of a name that was not deleted. */
    show_ok("undelete SAVE9", cb_undelete("bu00:BASLUS-00001SAVE9"));
    list("bu00:*");
    fd = show_fd("open SAVE2", kb_open("bu00:BASLUS-00001SAVE2", O_READ));
    /* File offset and buffer offset are both 0x4000, because check works out the expected byte
       from the buffer index. Only the last block is compared: TEMP was written while SAVE2 lay
       erased and may have reused its other blocks. */
    kb_lseek(fd, 0x4000, 0);
    show("  read 2000 at 4000", kb_read(fd, s_file + 0x4000, 0x2000), 0);
    kb_printf("  data differs at %d\n", check(7, 0x4000, 0x6000));
    kb_close(fd);
}

/* ---- card 2: a corrupt directory ---- */
static void dir_frame(unsigned char* f, int state, unsigned size, unsigned next, const char* name, int good) {
    /* Size and link are stored low byte first, so size 0x6000 becomes 00 60 00 00. Byte 127 is the
       XOR of the 127 bytes before it; flipping it with 0x5A when good is 0 guarantees a mismatch. */
    for (int i = 0; i < 128; i++) f[i] = 0;
    f[0] = (unsigned char)state;
    for (int i = 0; i < 4; i++) f[4 + i] = (unsigned char)(size >> (8 * i));
    f[8] = (unsigned char)next;
    f[9] = (unsigned char)(next >> 8);
    for (int i = 0; name[i]; i++) f[10 + i] = (unsigned char)name[i];
    unsigned char x = 0;
    for (int i = 0; i < 127; i++) x ^= f[i];
    f[127] = good ? x : (unsigned char)(x ^ 0x5A);
}

/* Row i is written to sector 1 + i and describes block 1 + i, while links count from 0. LOOP in
   row 1 therefore links to row 2, whose link 1 leads back to LOOP. 0xFFFF ends a chain. */
static const struct {
    int state;
    unsigned size, next;
    const char* name;
    int good;
} k_corrupt[6] = {
    {0x51, 0x2000, 0xFFFF, "BADSUM", 0},     /* checksum wrong */
    {0x51, 0x6000, 0x0002, "LOOP", 1},       /* links back to itself */
    {0x52, 0x0000, 0x0001, "", 1},
    {0x51, 0x4000, 0x0100, "FAR", 1},        /* links off the card */
    {0x51, 0x40000000, 0xFFFF, "HUGE", 1},   /* size beyond the card */
    {0x51, 0x2000, 0xFFFF, "GOOD", 1},
};

/* r, once the slot's queued command has ended. */
static int waited(int r, int slot) {
    /* The call passed as r has already been made when this body starts, so its command is queued
       before the wait. */
    cb_card_wait(slot);
    return r;
}

static void card2_corrupt(void) {
    cb_new_card();
    cb_card_write_test(0x10);
    for (int i = 0; i < 6; i++) {
        dir_frame(s_buf, k_corrupt[i].state, k_corrupt[i].size, k_corrupt[i].next, k_corrupt[i].name,
                  k_corrupt[i].good);
        cb_card_write(0x10, 1 + i, s_buf);
        cb_card_wait(1); /* the buffer is read when the command runs */
    }
    for (int i = 0; i < 128; i++) s_buf[i] = (unsigned char)"GOODDATA"[i & 7];
    /* A block is 64 sectors. GOOD is row 5, so its entry is in sector 6 and its data starts at
       sector 384. */
    cb_card_write(0x10, 6 * 64, s_buf); /* GOOD's block */
    cb_card_wait(1);
    kb_printf("corrupt card: hw %s\n", arrived(0));
    kb_printf("load 10: %d", waited(cb_card_load(0x10), 1));
    kb_printf(" sw %s\n", arrived(1));
    list("bu10:*");
    show_fd("open LOOP", kb_open("bu10:LOOP", O_READ));
    show_fd("open FAR", kb_open("bu10:FAR", O_READ));
    show_fd("open HUGE", kb_open("bu10:HUGE", O_READ));
    show_fd("open BADSUM", kb_open("bu10:BADSUM", O_READ));
    int fd = show_fd("open GOOD", kb_open("bu10:GOOD", O_READ));
    show("  read 80", kb_read(fd, s_file, 128), 0);
    /* Ends the string after the first eight letters; the sector repeats them without a terminator. */
    s_file[8] = 0;
    kb_printf("  starts %s\n", (char*)s_file);
    kb_close(fd);
    /* The loop above filled six of the 15 directory entries, which leaves nine, so ten blocks fit
       only if damaged entries are given up. */
    show_fd("create NINE, 10 blocks", kb_open("bu10:NINE", O_WRITE | O_CREATE | BLOCKS(10)));
    fd = show_fd("create NEW, 2 blocks", kb_open("bu10:NEW", O_WRITE | O_CREATE | BLOCKS(2)));
    kb_close(fd);
    show_ok("erase LOOP", cb_erase("bu10:LOOP"));
    list("bu10:*");

    /* A zeroed sector 0 wipes the header but leaves the directory sectors after it in place. */
    for (int i = 0; i < 128; i++) s_buf[i] = 0;
    cb_card_write(0x10, 0, s_buf);
    cb_card_wait(1);
    kb_printf("header cleared: hw %s\n", arrived(0));
    kb_printf("load 10: %d", waited(cb_card_load(0x10), 1));
    kb_printf(" sw %s\n", arrived(1));
    list("bu10:*");
    show_fd("open GOOD", kb_open("bu10:GOOD", O_READ));
    /* Has to be set before the load, which is where the formatting may happen; it is switched off
       again afterwards. */
    cb_card_auto(1);
    kb_printf("load 10 with auto format: %d", waited(cb_card_load(0x10), 1));
    kb_printf(" sw %s\n", arrived(1));
    cb_card_auto(0);
    list("bu10:*");
}

int main(void) {
    kb_printf("init %d start %d\n", cb_init_card(1), cb_start_card());
    cb_bu_init();
    /* The events are opened and enabled before the first card command, or its arrivals would be
       missed. Index c matches the class number that arrived takes. */
    for (int c = 0; c < 2; c++)
        for (int i = 0; i < 4; i++) {
            s_ev[c][i] = kb_open_event(c ? SW_CARD : HW_CARD, k_specs[i], KB_EV_MODE_READY, 0);
            kb_enable_event(s_ev[c][i]);
        }
    sector_calls();
    demo_save();
    /* Formatting wipes the demo's save, so this stage has to follow demo_save. */
    card1_files();
    card2_corrupt();
    return 0;
}
