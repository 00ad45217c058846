/* The kernel's device functions A(5Bh)-A(6Fh) on the program's own FCBs:
   the console's in_out and ioctl, "cdrom" open/read/close/firstfile/nextfile/
   chdir on this disc, the card's on card 1 (and what the file layer then
   sees); the rows that answer 0, the rows still left to the unknown-call
   filler, the character-set offsets, a game's set_conf_without_realloc,
   and last _ioabort, which ends the program. One line per case. */
#include "karvo_bios.h"

/* Calls the kernel's device functions directly and prints what they return, one device group after
   another. The groups share two FCBs, one directory entry and one read buffer, so a case depends
   on what the calls before it left there unless reset clears the FCB. Field order matters because
   the kernel reads and writes the same words: error, for instance, is the seventh word, at offset
   18h. The configuration cases leave altered settings behind, and the abort ends the program, so
   these two stay at the end. */
typedef struct {
    unsigned mode, port, addr, len, pos, flags, error, dcb, size, first, index;
} Fcb;
/* A 40-byte record filled by the firstfile and nextfile calls; its layout has to match what the
   kernel writes. */
typedef struct {
    char name[20];
    unsigned attr, size, next, head, reserved;
} DirEntry;

int kd_tty_init(void);
int kd_tty_open(Fcb* f, const char* path, int mode);
int kd_tty_in_out(Fcb* f, int cmd);
int kd_tty_ioctl(Fcb* f, int cmd, int arg);
int kd_cd_open(Fcb* f, const char* path, int mode);
int kd_cd_read(Fcb* f, void* dst, int len);
int kd_cd_close(Fcb* f);
DirEntry* kd_cd_firstfile(Fcb* f, const char* path, DirEntry* e);
DirEntry* kd_cd_nextfile(Fcb* f, DirEntry* e);
int kd_cd_chdir(Fcb* f, const char* path);
int kd_card_open(Fcb* f, const char* path, int mode);
int kd_card_read(Fcb* f, void* dst, int len);
int kd_card_write(Fcb* f, const void* src, int len);
int kd_card_close(Fcb* f);
DirEntry* kd_card_firstfile(Fcb* f, const char* path, DirEntry* e);
DirEntry* kd_card_nextfile(Fcb* f, DirEntry* e);
int kd_card_erase(Fcb* f, const char* path);
int kd_card_undelete(Fcb* f, const char* path);
int kd_card_format(Fcb* f);
int kd_card_rename(Fcb* f, const char* from, Fcb* g, const char* to);
int kd_card_clear_error(Fcb* f);
void kd_bu_init(void);
void kd_set_conf(unsigned ev, unsigned tcb, unsigned stack);
void kd_get_conf(unsigned* ev, unsigned* tcb, unsigned* stack);
int kd_add_drv(const void* dcb);
int kd_del_drv(const char* name);
int kd_init_card(int pad_enable);
int kd_start_card(void);
int kd_krom2_raw_add(unsigned code);
int kd_krom2_offset(unsigned code);
int kd_get_errno(void);
void** kd_get_c0_table(void);
void** kd_get_b0_table(void);
void kd_ioabort(const char* txt1, const char* txt2);
int kd_a0_call(int n);
int kd_c0_call(int n);
void kd_set_conf_no_realloc(unsigned ev, unsigned tcb, unsigned stack);

/* 3 MB, beyond the console's 2 MB of main RAM; serves as a bad buffer and as a bad FCB. */
#define BAD ((void*)0x00300000u)
/* Reads kernel variables in low memory; volatile because kernel calls change them between reads. */
#define LOW32(a) (*(volatile unsigned*)(0x80000000u + (a)))

static Fcb s_f, s_g;
static DirEntry s_e;
static unsigned char s_buf[256] __attribute__((aligned(4)));
static unsigned char s_data[256] __attribute__((aligned(4)));

/* Clears every field first, so no error or position from an earlier case survives, then selects
   the port. */
static void reset(Fcb* f, unsigned port) {
    unsigned char* p = (unsigned char*)f;
    for (unsigned i = 0; i < sizeof *f; i++) p[i] = 0;
    f->port = port;
}

/* A result with FCB[18h] when it failed. */
static void show(const char* what, int r, const Fcb* f) {
    /* The FCB comes by pointer, so the error is read after the device call in the argument list
       has finished. It is printed only for negative results. */
    if (r < 0)
        kb_printf("%s: %d err %x\n", what, r, f->error);
    else
        kb_printf("%s: %d\n", what, r);
}

static void show_entry(const char* what, const DirEntry* e) {
    if (e)
        kb_printf("%s: %s size %d\n", what, e->name, e->size);
    else
        kb_printf("%s: none\n", what);
}

static void tty_cases(void) {
    static char hi[] = "tty in_out says hi\n";
    kb_printf("tty init: %d\n", kd_tty_init());
    reset(&s_f, 0);
    s_f.mode = 3;
    show("tty open", kd_tty_open(&s_f, "", 3), &s_f);
    s_f.addr = (unsigned)hi;
    /* The length leaves out the terminating zero: 19 of the 20 bytes. */
    s_f.len = sizeof hi - 1;
    show("tty in_out write", kd_tty_in_out(&s_f, 2), &s_f);
    s_f.addr = (unsigned)s_buf;
    s_f.len = 4;
    show("tty in_out read", kd_tty_in_out(&s_f, 1), &s_f);
    show("tty in_out cmd 3", kd_tty_in_out(&s_f, 3), &s_f);
    s_f.addr = (unsigned)BAD;
    /* Cleared so that an error printed next comes from this call and not from the one before. */
    s_f.error = 0;
    show("tty in_out bad buffer", kd_tty_in_out(&s_f, 2), &s_f);
    s_f.error = 0;
    show("tty ioctl FIOCNBLOCK", kd_tty_ioctl(&s_f, 'f' << 8 | 1, 1), &s_f);
    kb_printf("tty mode: %x\n", s_f.mode);
    show("tty ioctl unknown", kd_tty_ioctl(&s_f, 0x1234, 0), &s_f);
    kb_printf("tty bad fcb: %d %d errno %x\n", kd_tty_open(BAD, "", 1), kd_tty_in_out((Fcb*)0x80100002u, 2),
              kd_get_errno());
}

static void cd_cases(void) {
    reset(&s_f, 0);
    show("cd open HELLO.TXT", kd_cd_open(&s_f, "HELLO.TXT", 1), &s_f);
    kb_printf("cd size: %d\n", s_f.size);
    int n = kd_cd_read(&s_f, s_buf, 5);
    /* A failed or empty read terminates the buffer at index 0, so the line prints an empty string
       instead of old bytes. */
    s_buf[n > 0 ? n : 0] = 0;
    kb_printf("cd read 5: %d \"%s\" pos %d\n", n, (char*)s_buf, s_f.pos);
    /* Asks for more than the 5 bytes already taken, to run into the end of the file; 200 still
       fits the buffer. */
    n = kd_cd_read(&s_f, s_buf, 200);
    kb_printf("cd read rest: %d pos %d\n", n, s_f.pos);
    show("cd read bad buffer", kd_cd_read(&s_f, BAD, 16), &s_f);
    show("cd close", kd_cd_close(&s_f), &s_f);
    reset(&s_f, 0);
    show("cd open NOPE.TXT", kd_cd_open(&s_f, "NOPE.TXT", 1), &s_f);
    show_entry("cd firstfile HEL*", kd_cd_firstfile(&s_f, "HEL*", &s_e));
    show_entry("cd nextfile", kd_cd_nextfile(&s_f, &s_e));
    /* The names that follow carry no path and depend on this directory, until the change back to
       the root before HELLO.TXT is opened again. */
    show("cd chdir SUB", kd_cd_chdir(&s_f, "SUB"), &s_f);
    show_entry("cd firstfile *", kd_cd_firstfile(&s_f, "*", &s_e));
    show("cd open INNER.TXT", kd_cd_open(&s_f, "INNER.TXT", 1), &s_f);
    n = kd_cd_read(&s_f, s_buf, 64);
    /* Drops the last byte read from the printed text, while the count still includes it. */
    s_buf[n > 0 ? n - 1 : 0] = 0;
    kb_printf("cd read INNER.TXT: %d \"%s\"\n", n, (char*)s_buf);
    s_f.error = 0;
    show("cd chdir NOPE", kd_cd_chdir(&s_f, "NOPE"), &s_f);
    show("cd chdir \\", kd_cd_chdir(&s_f, "\\"), &s_f);
    show("cd open HELLO.TXT again", kd_cd_open(&s_f, "HELLO.TXT", 1), &s_f);
    kb_printf("cd bad fcb: %d\n", kd_cd_open((Fcb*)0x80100002u, "HELLO.TXT", 1));

    /* The CD-ROM's DCB copied under another name: the file layer then calls
       the device functions in its words. */
    static unsigned copy[20];
    /* The table is walked as 10 entries of 20 words, the first word pointing to the device name.
       Entries with a null name are skipped. */
    const unsigned* dcb = (const unsigned*)LOW32(0x150);
    for (int i = 0; i < 10; i++) {
        const char* name = (const char*)dcb[i * 20];
        if (name && name[0] == 'c' && name[1] == 'd' && name[2] == 'r')
            for (int k = 0; k < 20; k++) copy[k] = dcb[i * 20 + k];
    }
    /* Only the name word changes; the function pointers stay those of the CD-ROM device. */
    copy[0] = (unsigned)"cdx";
    kb_printf("cd copied DCB added: %d\n", kd_add_drv(copy));
    int fd = kb_open("cdx:HELLO.TXT", 1);
    /* The read is skipped when the open failed, and n = -1 then gives an empty string below. */
    n = fd < 0 ? -1 : kb_read(fd, s_buf, 5);
    s_buf[n > 0 ? n : 0] = 0;
    kb_printf("cd copied DCB read: %d \"%s\" close %s\n", n, (char*)s_buf, kb_close(fd) == fd ? "ok" : "failed");
    kb_printf("cd copied DCB removed: %d\n", kd_del_drv("cdx"));
}

static void card_cases(void) {
    kb_printf("card init %d start %d\n", kd_init_card(1), kd_start_card());
    kd_bu_init();
    /* Since 7 is odd, the 256 bytes are all different (index 36 gives 253, index 37 wraps to 4),
       so shifted or repeated data shows up in the comparison. */
    for (int i = 0; i < 256; i++) s_data[i] = (unsigned char)(i * 7 + 1);
    reset(&s_f, 0);
    /* Erases the card's directory, so the later creates and searches start from a known state. */
    show("card format", kd_card_format(&s_f), &s_f);
    /* The upper halfword is the number of blocks to allocate, here 1; the low bits ask for create
       and write. */
    show("card create KDEV1", kd_card_open(&s_f, "KDEV1", 0x0202 | 1 << 16), &s_f);
    kb_printf("card size: %x\n", s_f.size);
    show("card write 256", kd_card_write(&s_f, s_data, 256), &s_f);
    kb_printf("card pos: %d\n", s_f.pos);
    show("card close", kd_card_close(&s_f), &s_f);
    reset(&s_f, 0);
    show("card open KDEV1", kd_card_open(&s_f, "KDEV1", 1), &s_f);
    int n = kd_card_read(&s_f, s_buf, 256), same = 1;
    for (int i = 0; i < 256; i++) same &= s_buf[i] == s_data[i];
    kb_printf("card read 256: %d same %d\n", n, same);
    /* Card data moves in 128-byte frames: 256 is two of them, 100 is not a whole one. */
    show("card read 100", kd_card_read(&s_f, s_buf, 100), &s_f);
    show_entry("card firstfile KDEV*", kd_card_firstfile(&s_f, "KDEV*", &s_e));
    show_entry("card nextfile", kd_card_nextfile(&s_f, &s_e));
    reset(&s_g, 0);
    show("card rename KDEV1 KDEV2", kd_card_rename(&s_f, "KDEV1", &s_g, "KDEV2"), &s_f);
    /* Opening the new name through the file layer checks that the rename reached the card's
       directory. */
    int fd = kb_open("bu00:KDEV2", 1);
    kb_printf("file layer open bu00:KDEV2: %s\n", fd >= 0 ? "ok" : "failed");
    if (fd >= 0) kb_close(fd);
    reset(&s_f, 0);
    show("card create KDEV2 again", kd_card_open(&s_f, "KDEV2", 0x0202 | 1 << 16), &s_f);
    show("card erase KDEV2", kd_card_erase(&s_f, "KDEV2"), &s_f);
    show("card open KDEV2 erased", kd_card_open(&s_f, "KDEV2", 1), &s_f);
    show("card clear error", kd_card_clear_error(&s_f), &s_f);
    kb_printf("card error now: %x\n", s_f.error);
    show("card undelete KDEV2", kd_card_undelete(&s_f, "KDEV2"), &s_f);
    show("card open KDEV2", kd_card_open(&s_f, "KDEV2", 1), &s_f);
    /* The target FCB now names another port than the source, so this rename would cross slots. */
    reset(&s_g, 0x10);
    show("card rename to slot 2", kd_card_rename(&s_f, "KDEV2", &s_g, "KDEV3"), &s_f);
    reset(&s_f, 0x01);
    show("card port 01", kd_card_open(&s_f, "KDEV2", 1), &s_f);
    kb_printf("card bad fcb: %d\n", kd_card_read(BAD, s_buf, 128));
}

/* Rows as hex ranges. */
static void rows(const char* what, void** table, int n, void* filler) {
    char line[160], *p = line;
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < n; i++) {
        /* Starts a range at a filler row and extends it over the neighbours that match: rows 20h,
           21h, 22h and 30h print as " 20-22 30". */
        if (table[i] != filler) continue;
        int j = i;
        while (j + 1 < n && table[j + 1] == filler) j++;
        *p++ = ' ';
        *p++ = hex[i >> 4];
        *p++ = hex[i & 15];
        if (j > i) {
            *p++ = '-';
            *p++ = hex[j >> 4];
            *p++ = hex[j & 15];
        }
        /* Continues from the end of the range; the loop's own increment then steps past it. */
        i = j;
    }
    *p = 0;
    kb_printf("rows %s unknown:%s\n", what, line);
}

static void row_cases(void) {
    void** a0 = (void**)0x80000200u;
    void** b0 = kd_get_b0_table();
    void** c0 = kd_get_c0_table();
    /* The last row of each table supplies the filler's address, so that row is itself always
       listed as unknown. */
    rows("A", a0, 0xC0, a0[0xBF]);
    rows("B", b0, 0x60, b0[0x5F]);
    rows("C", c0, 0x20, c0[0x1F]);
    static const unsigned char ret0_a[] = {0x57, 0x58, 0x59, 0x5A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x79,
                                           0x7A, 0x7B, 0x7D, 0x7F, 0x80, 0x82, 0x83, 0x84, 0x85, 0x86,
                                           0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0xB0,
                                           0xB1, 0xB3};
    static const unsigned char ret0_c[] = {0x0E, 0x0F, 0x10, 0x11, 0x14};
    int bad = 0;
    /* Counts the rows that return anything but 0, out of 32 in A and 5 in C. */
    for (unsigned i = 0; i < sizeof ret0_a; i++)
        if (kd_a0_call(ret0_a[i])) bad++;
    for (unsigned i = 0; i < sizeof ret0_c; i++)
        if (kd_c0_call(ret0_c[i])) bad++;
    kb_printf("rows answering 0: %d of %d do not\n", bad, (int)(sizeof ret0_a + sizeof ret0_c));
}

/* Each code's offset, address and the pixels its glyph sets; the glyph of
   0x82A0 (a hiragana) byte by byte as well. */
static void krom_cases(void) {
    /* Many codes sit at the edges of character ranges, such as 817E and 8180 around the unused
       trail byte 7F. The last has a bit set above the 16-bit code. */
    static const unsigned codes[] = {0x8140, 0x8141, 0x817E, 0x8180, 0x819F, 0x81FC, 0x824F, 0x8260,
                                     0x829F, 0x82A0, 0x84BE, 0x84BF, 0x889F, 0x88A0, 0x9872, 0x9873,
                                     0x0041, 0x8240, 0x10000 + 0x8140};
    for (unsigned i = 0; i < sizeof codes / sizeof codes[0]; i++) {
        int off = kd_krom2_offset(codes[i]), raw = kd_krom2_raw_add(codes[i]);
        /* -1 means there is no glyph address, so nothing may be read through it. */
        if (raw == -1) {
            kb_printf("krom %04X: offset %d raw -1\n", codes[i], off);
            continue;
        }
        const unsigned char* g = (const unsigned char*)raw;
        int set = 0;
        /* Reads the glyph only if all 30 bytes lie inside the 512 KB BIOS ROM; otherwise the count
           stays 0. */
        if ((unsigned)raw >= 0xBFC00000u && (unsigned)raw + 30 <= 0xBFC80000u)
            for (int k = 0; k < 30; k++)
                for (unsigned b = g[k]; b; b &= b - 1) set++;
        kb_printf("krom %04X: offset %d raw %08X, %d pixels\n", codes[i], off, (unsigned)raw, set);
        if (codes[i] == 0x82A0) {
            kb_printf("krom 82A0 glyph:");
            for (int k = 0; k < 30; k++) kb_printf(" %02X", g[k]);
            kb_printf("\n");
        }
    }
}

KB_STUB(0xA0, 0x52, kd_get_sys_sp)
KB_STUB(0xC0, 0xBF, kd_c_puts)         /* C(BFh): B(3Fh) puts */
KB_STUB(0xC0, 0x83, kd_c_get_timer)    /* C(83h): B(03h) get_timer */
KB_STUB(0xC0, 0xD1, kd_c_krom2_raw_add) /* C(D1h): B(51h) Krom2RawAdd */
unsigned kd_get_sys_sp(void);
void kd_c_puts(const char* s);
unsigned kd_c_get_timer(int t);
int kd_c_krom2_raw_add(unsigned code);

/* GetSysSp, and C(80h) and up as the B rows they mirror; C(20h) and C(E0h)
   (B(60h)) are unknown. */
static void mirror_cases(void) {
    kb_printf("sys sp %08X\n", kd_get_sys_sp());
    kd_c_puts("mirror: C(BFh) puts this\n");
    kb_init_timer(1, 0xFFFF, 0x0001);
    /* The mirrored read is taken between two ordinary ones. Values such as 10, 14, 18 pass; a
       stopped counter fails because a < b is strict. */
    const unsigned a = kb_get_timer(1), t = kd_c_get_timer(1), b = kb_get_timer(1);
    kb_printf("mirror: C(83h) %s, C(D1h) %s\n", a <= t && t <= b && a < b ? "reads the running counter" : "other",
              kd_c_krom2_raw_add(0x82A0) == kd_krom2_raw_add(0x82A0) ? "finds the glyph" : "other");
    kd_c0_call(0x20);
    kd_c0_call(0xE0);
}

static void conf_cases(void) {
    /* The table size is noted before any change, to show that the first store alters the settings
       without reallocating. */
    unsigned ev, tcb, stack, size = LOW32(0x124);
    unsigned ev0, tcb0, stack0;
    kd_get_conf(&ev0, &tcb0, &stack0);
    kd_set_conf_no_realloc(0x20, 0x08, 0x801FF000u);
    kd_get_conf(&ev, &tcb, &stack);
    kb_printf("conf without realloc: ev %x tcb %x stack %x, EvCB table %s\n", ev, tcb, stack,
              LOW32(0x124) == size ? "kept" : "changed");
    /* Puts the saved settings back before the bad values are tried. */
    kd_set_conf_no_realloc(ev0, tcb0, stack0);
    kd_get_conf(&ev, &tcb, &stack);
    kb_printf("conf restored: %s\n", ev == ev0 && tcb == tcb0 && stack == stack0 ? "yes" : "no");
    /* Zero counts are stored first, so the printout shows whether the SetConf call after it
       replaced them. */
    kd_set_conf_no_realloc(0, 0, stack0);
    kd_set_conf(0x1000, 1, 0);
    kd_get_conf(&ev, &tcb, &stack);
    kb_printf("conf after a bad store and a bad SetConf: ev %x tcb %x, EvCB table %x bytes\n", ev, tcb,
              LOW32(0x124));
}

int main(void) {
    tty_cases();
    cd_cases();
    card_cases();
    row_cases();
    krom_cases();
    mirror_cases();
    conf_cases();
    kd_ioabort("kdev", "abort");
    /* Appears only if the abort returns, which makes a failure visible in the output. */
    kb_printf("after ioabort\n");
    return 0;
}
