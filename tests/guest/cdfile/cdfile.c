/* The kernel's file layer and CD-ROM functions on a disc with files in
   subdirectories: a table of file calls with their results and error numbers,
   firstfile/nextfile listings with wildcards, cd and relative names,
   testdevice and the device table, then CdGetLbn, CdReadSector, CdGetStatus
   and an asynchronous read with its events. One line per case. */
#include "karvo_bios.h"

int cf_write(int fd, const void* src, int len);
int cf_ioctl(int fd, int cmd, int arg);
int cf_isatty(int fd);
int cf_getc(int fd);
int cf_putc(int c, int fd);
int cf_96_init(void);
int cf_async_seekl(const unsigned char* msf);
int cf_async_get_status(unsigned char* dst);
int cf_async_read_sector(int count, void* dst, int mode);
int cf_get_int5_code(unsigned char* a, unsigned char* b);
int cf_add_card_device(void);
int cf_get_lbn(const char* name);
int cf_read_sector(int count, int sector, void* dst);
int cf_get_status(void);
int cf_cd(const char* path);
/* Forty bytes with no padding: a 20-byte name and five words. The kernel fills it in, so the order
   and widths must stay. Here head is the file's first sector, which cdrom() compares with
   CdGetLbn. */
typedef struct {
    char name[20];
    unsigned attr, size, next, head, reserved;
} DirEntry;
DirEntry* cf_firstfile(const char* pattern, DirEntry* e);
DirEntry* cf_nextfile(DirEntry* e);
int cf_erase(const char* name);
int cf_add_drv(void* dcb);
int cf_del_drv(const char* name);
void cf_print_devices(void);
int cf_get_errno(void);
int cf_get_error(int fd);
int cf_testdevice(const char* name);

/* A multiple of four, so the calls given it are not testing alignment; the s_buf + 1 and s_buf + 2
   cases do that. */
#define BAD ((void*)0x00FF0000)
#define EV_CD 0xF0000003u

/* The word alignment matters to the tests: it is what makes s_buf + 1 and s_buf + 2 certain to be
   misaligned. */
static unsigned char s_buf[3 * 2048] __attribute__((aligned(4)));
static unsigned char s_ref[3 * 2048] __attribute__((aligned(4)));
static char s_line[160];

/* FNV-1a, relying on unsigned wraparound. A count of zero or less skips the loop and returns the
   start value 811C9DC5, so a failed read still prints a fixed checksum. */
static unsigned fnv(const unsigned char* p, int n) {
    unsigned h = 2166136261u;
    for (int i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}

/* A result with the error number when it failed. */
static void show(const char* what, int r) {
    /* The error number is fetched while the arguments are evaluated, before kb_printf runs. Call
       show straight after the call under test, since another kernel call between them could
       replace the number. */
    if (r < 0) kb_printf("file: %s gives %d, errno %x\n", what, r, cf_get_errno());
    else kb_printf("file: %s gives %d\n", what, r);
}

static void list(const char* pattern) {
    DirEntry e;
    char* o = s_line;
    /* p only tells whether an entry came; the text is taken from e. The same e goes back to
       cf_nextfile, because the search continues from it. */
    for (DirEntry* p = cf_firstfile(pattern, &e); p; p = cf_nextfile(&e)) {
        for (const char* n = e.name; *n && o < s_line + 120;) *o++ = *n++;
        *o++ = '(';
        /* Finds the highest power of ten not above the size, then emits digits downwards. For
           2048, d climbs to 1000 and gives 2, 0, 4, 8; for size 0, d stays 1 and gives a single 0. */
        unsigned v = e.size, d = 1;
        while (d * 10 <= v) d *= 10;
        for (; d; d /= 10) *o++ = (char)('0' + v / d % 10);
        *o++ = ')';
        *o++ = ' ';
    }
    *o = 0;
    kb_printf("list %s: %s\n", pattern, s_line);
}

/* A program's own device "pcx": every read gives the same text. */
static const char s_pcx_text[] = "pcx bytes";
static int pcx_open(void* fcb, const char* name, int mode) {
    (void)fcb, (void)mode;
    /* Accepts a name that starts with OK and refuses others with -1. name[1] is looked at only
       when name[0] matched, so an empty name is not read past its end. */
    return name[0] == 'O' && name[1] == 'K' ? 0 : -1;
}
/* Stops at len or at the end of the text, so a request for 20 returns 9. No terminator is stored;
   the caller adds it from the count. */
static int pcx_read(void* fcb, char* dst, int len) {
    (void)fcb;
    int n = 0;
    for (; n < len && s_pcx_text[n]; n++) dst[n] = s_pcx_text[n];
    return n;
}
static int pcx_close(void* fcb) {
    (void)fcb;
    return 0;
}
/* The kernel finds each function by its slot in fn: 1 is open, 3 is close and 5 is read, and the
   other slots are null. Moving an entry changes which call reaches it. */
static struct {
    const char* name;
    unsigned flags, ssize;
    const char* lname;
    void* fn[16];
} s_pcx = {"pcx", 0x14, 1, "PC LINK", {0, (void*)pcx_open, 0, (void*)pcx_close, 0, (void*)pcx_read}};

static void file_calls(void) {
    int fd = kb_open("cdrom:\\README.TXT;1", 1);
    show("open README.TXT;1", fd);
    int n = kb_read(fd, s_buf, 5);
    s_buf[5] = 0;
    kb_printf("file: read 5 gives %d \"%s\"\n", n, s_buf);
    show("getc", cf_getc(fd));
    show("lseek 0 from start", kb_lseek(fd, 0, 0));
    show("lseek 3 from here", kb_lseek(fd, 3, 1));
    show("lseek -2 from the end", kb_lseek(fd, -2, 2));
    /* Asks for far more than the two bytes between size-2 and the end, so the count shows where
       the seek landed. */
    n = kb_read(fd, s_buf, 100);
    kb_printf("file: read at size-2 gives %d, %02x %02x\n", n, s_buf[0], s_buf[1]);
    show("read at the end", kb_read(fd, s_buf, 10));
    show("lseek type 7", kb_lseek(fd, 0, 7));
    show("_get_error after it", cf_get_error(fd));
    show("lseek before the start", kb_lseek(fd, -100, 0));
    show("lseek past the end", kb_lseek(fd, 1000, 0));
    show("read past the end", kb_read(fd, s_buf, 10));
    /* Leaves the position past the end, so the next cases are not decided by end of file. */
    kb_lseek(fd, 0, 0);
    show("read length 0", kb_read(fd, s_buf, 0));
    show("read to a bad pointer", kb_read(fd, BAD, 16));
    show("write to the disc", cf_write(fd, "x", 1));
    show("isatty on the disc file", cf_isatty(fd));
    show("close", kb_close(fd));
    /* From here to _get_error the old handle number is used on purpose. An open placed in between
       could be given the same number and change what these lines test. */
    show("close again", kb_close(fd));
    show("read closed", kb_read(fd, s_buf, 1));
    show("_get_error closed", cf_get_error(fd));
    show("getc 99", cf_getc(99));
    show("open without version", fd = kb_open("cdrom:\\README.TXT", 1));
    kb_close(fd);
    show("open READ?E.TXT", fd = kb_open("cdrom:\\READ?E.TXT", 1));
    kb_close(fd);
    show("open READ*", kb_open("cdrom:\\READ*", 1));
    show("open MISSING.TXT", kb_open("cdrom:\\MISSING.TXT", 1));
    show("open a directory", kb_open("cdrom:\\SUB", 1));
    show("open xyz:FOO", kb_open("xyz:FOO", 1));
    show("open without a device", kb_open("README.TXT", 1));
    show("open a bad pointer", kb_open(BAD, 1));
    show("open mode 0", kb_open("cdrom:\\README.TXT", 0));
    show("open tty2:", kb_open("tty2:", 1));
    show("isatty 1", cf_isatty(1));
    /* 22 is the exact length of the text with its newline and without the terminator. The text
       appears before the result line, because the write runs before show prints. */
    show("write to fd 1", cf_write(1, "file: written to fd 1\n", 22));
    show("putc to fd 1", cf_putc('\n', 1));
    show("ioctl on fd 1", cf_ioctl(1, ('f' << 8) | 1, 0));
    show("ioctl 1234h on fd 1", cf_ioctl(1, 0x1234, 0));

    /* The bound is checked before fds[got] is written, and a failing open is stored but not
       counted. The count depends on handles already in use, so changing the opens above can change
       it. */
    int fds[16], got = 0;
    while (got < 16 && (fds[got] = kb_open("cdrom:\\DATA2.BIN", 1)) >= 0) got++;
    kb_printf("file: %d handles opened, the next gives errno %x\n", got, cf_get_errno());
    /* Must run while the loop's handles are still held; they are released just after, last one
       first. */
    show("testdevice with no free handle", cf_testdevice("cdrom:"));
    while (got) kb_close(fds[--got]);

    /* A file across sectors, read at odd offsets. */
    fd = kb_open("cdrom:\\DATA1.BIN", 1);
    /* From 2000, a full 3000 bytes take 48 from the first sector, all 2048 of the second and 904
       of the third, so partial and whole sectors are both covered. */
    kb_lseek(fd, 2000, 0);
    n = kb_read(fd, s_buf, 3000);
    kb_printf("file: DATA1 from 2000: %d bytes, fnv %08X\n", n, fnv(s_buf, n));
    kb_close(fd);
}

static void dirs(void) {
    list("cdrom:\\*");
    list("cdrom:\\DATA*");
    list("cdrom:\\DATA?.BIN");
    list("cdrom:\\??????.TXT");
    list("cdrom:\\SUB\\*");
    list("cdrom:/SUB/DEEP/*");
    list("cdrom:\\NOPE*");
    int fd = kb_open("cdrom:\\SUB\\DEEP\\LEAF.TXT", 1);
    int n = kb_read(fd, s_buf, 64);
    /* Cuts off the last byte read, so 10 bytes print as 9. An empty or failed read ends the string
       at index 0. */
    s_buf[n > 0 ? n - 1 : 0] = 0;
    kb_printf("file: SUB\\DEEP\\LEAF.TXT has \"%s\"\n", s_buf);
    kb_close(fd);
    /* The following names have no leading backslash and depend on this directory, so the order of
       these lines matters. */
    show("cd \\SUB", cf_cd("cdrom:\\SUB"));
    show("open INNER.TXT there", fd = kb_open("cdrom:INNER.TXT", 1));
    kb_close(fd);
    show("open DEEP\\LEAF.TXT there", fd = kb_open("cdrom:DEEP\\LEAF.TXT", 1));
    kb_close(fd);
    list("cdrom:");
    show("cd \\NOPE", cf_cd("cdrom:\\NOPE"));
    /* A relative cd straight after the one to \NOPE, so it also shows which directory that call
       left current. */
    show("cd DEEP", cf_cd("cdrom:DEEP"));
    list("cdrom:*");
    show("cd \\", cf_cd("cdrom:\\"));
    show("open INNER.TXT at the root", kb_open("cdrom:INNER.TXT", 1));
    show("cd on the card", cf_cd("bu00:\\X"));
    show("erase on the disc", cf_erase("cdrom:\\README.TXT"));

    show("testdevice cdrom:", cf_testdevice("cdrom:"));
    show("testdevice bu10:", cf_testdevice("bu10:"));
    show("testdevice bu20:", cf_testdevice("bu20:"));
    show("testdevice tty:", cf_testdevice("tty:"));
    show("testdevice foo:", cf_testdevice("foo:"));
    cf_print_devices();
    /* Removes the card device only after the testdevice and device table cases have used it;
       AddMemCardDevice below registers it again. */
    show("DelDrv bu", cf_del_drv("bu"));
    show("open bu00: without it", kb_open("bu00:SAVE", 1));
    show("AddMemCardDevice", cf_add_card_device());
    show("AddDrv pcx", cf_add_drv(&s_pcx));
    show("AddDrv pcx again", cf_add_drv(&s_pcx));
    show("AddDrv at a bad pointer", cf_add_drv(BAD));
    fd = kb_open("pcx:OK", 1);
    show("open pcx:OK", fd);
    n = kb_read(fd, s_buf, 20);
    s_buf[n > 0 ? n : 0] = 0;
    kb_printf("file: read pcx gives %d \"%s\"\n", n, s_buf);
    show("close pcx", kb_close(fd));
    show("open pcx:NO", kb_open("pcx:NO", 1));
    show("DelDrv pcx", cf_del_drv("pcx"));
    show("testdevice pcx:", cf_testdevice("pcx:"));
}

static void cdrom(void) {
    DirEntry e;
    int lbn = cf_get_lbn("\\DATA1.BIN;1");
    cf_firstfile("cdrom:\\DATA1.BIN", &e);
    /* Above 16 excludes error values and the ISO 9660 volume descriptor's sector, and makes the
       cast to unsigned harmless. */
    kb_printf("cd: CdGetLbn matches firstfile: %s\n", lbn > 16 && (unsigned)lbn == e.head ? "yes" : "no");
    kb_printf("cd: CdGetLbn with the device matches: %s\n", cf_get_lbn("cdrom:\\DATA1.BIN") == lbn ? "yes" : "no");
    kb_printf("cd: CdGetLbn of a missing file gives %d\n", cf_get_lbn("\\MISSING.BIN"));

    int fd = kb_open("cdrom:\\DATA1.BIN", 1);
    /* Reference data through the file layer: the first half checks CdReadSector together with the
       second, and the second half alone checks the asynchronous read. */
    kb_read(fd, s_ref, 2 * 2048);
    kb_close(fd);
    kb_printf("cd: CdReadSector gives %d\n", cf_read_sector(2, lbn, s_buf));
    kb_printf("cd: the sectors match the file: %s\n", fnv(s_buf, 4096) == fnv(s_ref, 4096) ? "yes" : "no");
    kb_printf("cd: CdReadSector to a bad pointer gives %d\n", cf_read_sector(1, lbn, BAD));
    kb_printf("cd: CdReadSector to an odd address gives %d\n", cf_read_sector(1, lbn, s_buf + 1));
    kb_printf("cd: CdGetStatus gives %02x\n", cf_get_status());

    kb_exit_critical(); /* the drive's interrupts end the asynchronous commands */
    /* Both events are opened and enabled before any command is issued, so a quick completion is
       not missed. They have no handler and are waited for instead. */
    int done = kb_open_event(EV_CD, 0x20, KB_EV_MODE_READY, 0);
    int dma = kb_open_event(EV_CD, 0x10, KB_EV_MODE_READY, 0);
    kb_enable_event(done);
    kb_enable_event(dma);
    /* The file's second sector as an absolute disc address, where 150 sectors are the two-second
       lead. The drive takes minute, second and frame in BCD: lbn 1000 gives 1151, which is 15
       seconds and 26 frames, so 00 15 26 in hex. */
    unsigned a = (unsigned)lbn + 1 + 150;
    unsigned char msf[3] = {(unsigned char)(a / 4500 / 10 * 16 + a / 4500 % 10),
                            (unsigned char)(a / 75 % 60 / 10 * 16 + a / 75 % 60 % 10),
                            (unsigned char)(a % 75 / 10 * 16 + a % 75 % 10)};
    /* Clears what CdReadSector left, so old data cannot pass for the asynchronous sector. */
    for (int i = 0; i < 4096; i++) s_buf[i] = 0;
    kb_printf("cd: CdAsyncSeekL gives %d\n", cf_async_seekl(msf));
    /* The seek has to finish before the read is issued, since the read takes no address and starts
       where the seek ended. */
    kb_printf("cd: seek done event: %d\n", kb_wait_event(done));
    kb_printf("cd: CdAsyncReadSector gives %d\n", cf_async_read_sector(1, s_buf, 0x80));
    /* C does not fix which wait runs first. Either order works, because each event stays ready
       until it is waited for. */
    kb_printf("cd: sector event: %d, done event: %d\n", kb_wait_event(dma), kb_wait_event(done));
    kb_printf("cd: the async sector matches: %s\n", fnv(s_buf, 2048) == fnv(s_ref + 2048, 2048) ? "yes" : "no");
    unsigned char st = 0xEE;
    kb_printf("cd: CdAsyncGetStatus gives %d\n", cf_async_get_status(&st));
    kb_printf("cd: status event: %d, status %02x\n", kb_wait_event(done), st);
    kb_printf("cd: CdAsyncReadSector to an odd address gives %d\n", cf_async_read_sector(1, s_buf + 2, 0x80));
    kb_printf("cd: CdAsyncGetStatus to a bad pointer gives %d\n", cf_async_get_status(BAD));
    unsigned char s1, s2;
    kb_printf("cd: CdromGetInt5errCode gives %d\n", cf_get_int5_code(&s1, &s2));
    kb_close_event(done);
    kb_close_event(dma);
}

int main(void) {
    kb_printf("cd: _96_init gives %d\n", cf_96_init());
    file_calls();
    dirs();
    /* The kb_exit_critical inside is not undone, so code added after this call runs with
       interrupts enabled. */
    cdrom();
    return 0;
}
