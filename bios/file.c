/* The device-independent file layer: file handles (FCBs at [140h]) over the
 * device table (DCBs at [150h]), "dev[port]:path" names, wildcards, std_io
 * on the console (fds 0 and 1, "tty:"), and the device table calls. */
#include "kernel.h"

/* Turns calls made by name or by handle into calls on a device, either a built-in one through its
   KDevice or a program's through the function words of its control block. A name is split by
   target into a table slot, a port and the remaining path; an open handle keeps its device and
   slot from then on. Below the entry points a failure travels as a negative error number, and fail
   turns it into -1 and records it. One passing handle, one search and one last error are shared by
   the callers, so a new search replaces the one before. The tables must be set up by
   f_install_devices before names resolve. */
#define NFCB 16
#define NDCB 10
/* Counts the terminator: k_guest_str refuses a string with no zero in its first 128 bytes, so the
   longest accepted name has 127 characters. */
#define NAME_MAX 128
#define E_NOENT 0x02
#define E_PORT 0x06
#define E_BADF 0x09
#define E_IO 0x10
#define E_XDEV 0x12
#define E_NODEV 0x13
#define E_INVAL 0x16
#define E_MFILE 0x18

/* The documented 0x50-byte device control block; a program's device
 * (AddDrv) is called through its function words. */
typedef struct {
    /* The order and width of the fields are the layout programs rely on: 4 words here and 16
       function words after them, 20 x 4 = 50h bytes. A new field would shift the words programs
       read and call. */
    const char* name;
    uint32_t flags, ssize;
    const char* lname;
    uint32_t init, open, in_out, close, ioctl, read, write, erase, undelete, firstfile, nextfile, format, cd,
        rename, remove, testdevice;
} Dcb;

/* An entry with mode 0 is free, so clearing mode is what releases a handle. */
static KFile s_fcb[NFCB];
static KFile s_tmp; /* the passing handle of cd, erase, format, ... */
static Dcb s_dcb[NDCB];
/* Runs parallel to s_dcb: entry i of both describes the same device, and they have to be set and
   cleared together. */
static const KDevice* s_kdev[NDCB]; /* built-in devices; 0 for a program's */
/* The device slot of each handle. A program's device has no KDevice in the handle, so its function
   words are found again through this. */
static uint8_t s_fslot[NFCB];
/* Set on failure and not cleared by a later success, so it is meaningful only after a call has
   reported an error. */
static int s_errno;
/* The state between firstfile and nextfile. The pattern is a copy, because the caller's string may
   have changed by the next call. */
static struct {
    int active, slot, port;
    const KDevice* dev; /* the built-in device searched; 0 for a program's */
    uint32_t cursor;
    char pat[NAME_MAX];
} s_find;

/* Until card.c provides the memory cards, "bu" fails every call. */
__attribute__((weak)) const KDevice k_dev_card = {.name = "bu"};

static int tty_open(KFile* f, const char* path, int mode) {
    (void)f, (void)path, (void)mode;
    return 0;
}
/* There is no console keyboard: nothing ever arrives. */
static int tty_read(KFile* f, void* dst, int len) {
    (void)f, (void)dst, (void)len;
    return 0;
}
static int tty_write(KFile* f, const void* src, int len) {
    const char* s = src;
    for (int i = 0; i < len; i++) k_putchar(s[i]);
    /* Moves the position here because d_tty_in_out calls this directly. When the call comes
       through io, the moved position tells io not to add the length again. */
    f->pos += len;
    return len;
}
static int tty_close(KFile* f) {
    (void)f;
    return 0;
}
/* The console's 'f' (FIOCNBLOCK, FIOCSCAN) and 't' commands; FIOCNBLOCK
 * sets the open handle's non-blocking bit. */
static int fail(KFile* f, int e);
static int tty_ioctl(KFile* f, int cmd, int arg) {
    if ((cmd >> 8) != 'f' && (cmd >> 8) != 't') return fail(f, E_INVAL);
    /* The test of mode keeps a free FCB free: setting bit 4 in a zero mode would make the entry
       look open. */
    if (cmd == ('f' << 8 | 1) && f->mode) f->mode = arg ? f->mode | 4 : f->mode & ~4u;
    return 0;
}
/* There is no ioctl here, so f_ioctl recognizes the console by this object's address. The lookups
   and name operations left out are null, which the callers turn into an error or an empty search. */
static const KDevice s_dev_tty = {.name = "tty", .open = tty_open, .read = tty_read, .write = tty_write,
                                  .close = tty_close};


/* Returns the length without the terminator, or -1 when a byte is unreadable or no zero comes
   within max bytes. Readability is checked before each byte is touched, so a string may end right
   at the edge of readable memory. */
int k_guest_str(const char* s, int max) {
    for (int i = 0; i < max; i++) {
        if (!k_guest_span(s + i, 1)) return -1;
        if (!s[i]) return i;
    }
    return -1;
}

/* Matches pat against name, with lengths given so that neither needs a terminator. '?' stands for
   one character that must exist; the flags enable '*' and the case-blind, version-blind ISO
   comparison. */
int k_name_match(const char* pat, int plen, const char* name, int nlen, int flags) {
    if (flags & K_MATCH_ISO) {
        int ver = 0;
        for (int i = 0; i < plen; i++) ver |= pat[i] == ';';
        /* A pattern without a version matches whichever version the name has: for "PSX.EXE"
           against "PSX.EXE;1", nlen drops from 9 to 7 and the two compare equal. A trailing dot
           goes too, so "README" matches "README.;1". */
        if (!ver) {
            for (int i = 0; i < nlen; i++)
                if (name[i] == ';') nlen = i;
            if (nlen && name[nlen - 1] == '.') nlen--;
            if (plen && pat[plen - 1] == '.') plen--;
        }
    }
    for (int i = 0;; i++) {
        if (i == plen) return i == nlen;
        int c = pat[i];
        /* Tested before the end of the name, so "AB*" matches "AB" itself. The star accepts the
           whole remainder and ends the comparison; pattern characters after it are not looked at. */
        if (c == '*' && (flags & K_MATCH_STAR)) return 1;
        if (i == nlen) return 0;
        int n = name[i];
        if (flags & K_MATCH_ISO) c = k_toupper(c), n = k_toupper(n);
        if (c != '?' && c != n) return 0;
    }
}

/* Returns -1 so that callers can return its result directly. Pass 0 for f when no handle exists
   yet or the handle is being given up. */
static int fail(KFile* f, int e) {
    s_errno = e;
    if (f) f->error = e;
    return -1;
}

static KFile* fcb(int fd) {
    /* The unsigned cast makes a negative fd a huge number, so one comparison rejects both ends of
       the range. */
    if ((uint32_t)fd < NFCB && s_fcb[fd].mode) return &s_fcb[fd];
    s_errno = E_BADF;
    return 0;
}

static int free_fcb(void) {
    for (int i = 0; i < NFCB; i++)
        if (!s_fcb[i].mode) return i;
    return -1;
}

static int hexval(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = k_toupper(c);
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

static int same_name(int slot, const char* s, int n) {
    const char* d = s_dcb[slot].name;
    /* The name pointer of a program's device still points into the program's memory, so n
       characters and the terminator are checked on every lookup. */
    if (!d || (!s_kdev[slot] && !k_guest_span(d, n + 1))) return 0;
    for (int i = 0; i < n; i++)
        if (d[i] != s[i]) return 0;
    /* Without this test a device would also answer to a shorter prefix of its name. */
    return d[n] == 0;
}

static int find_dcb(const char* s, int n) {
    for (int i = 0; i < NDCB; i++)
        if (same_name(i, s, n)) return i;
    return -1;
}

/* rest points into the caller's string and is not a copy, so it holds only as long as that string
   does. */
typedef struct {
    int slot, port;
    const char* rest;
} Target;

/* Splits "name[port]:rest": the device is the name less its trailing hex
 * digits, which are the port. Returns 0 or the error number. */
static int target(const char* name, Target* t) {
    int len = k_guest_str(name, NAME_MAX);
    if (len < 0) return E_INVAL;
    int colon = 0;
    while (colon < len && colon < 16 && name[colon] != ':') colon++;
    if (colon >= len || name[colon] != ':') return E_NODEV;
    /* Walks back from the colon over hex digits, letters A-F included. "bu10:SAVE" has its colon
       at 4, n stops at 2, and the result is device "bu", port 10h; "cdrom:" stops at once on 'm'
       and gets port 0. */
    int n = colon;
    while (n > 0 && hexval(name[n - 1]) >= 0) n--;
    uint32_t port = 0;
    for (int i = n; i < colon; i++) port = port * 16 + hexval(name[i]);
    t->slot = find_dcb(name, n);
    if (n == 0 || t->slot < 0) return E_NODEV;
    const KDevice* d = s_kdev[t->slot];
    if (d == &k_dev_card) {
        /* Leaves 00h and 10h: 01h fails on its low digit, 20h on the upper bound. The CD-ROM and
           programs' devices take the port without a check here. */
        if ((port & 0xF) || port > 0x10) return E_PORT;
    } else if (d == &s_dev_tty && port > 1) {
        return E_PORT;
    }
    t->port = (int)port;
    t->rest = name + colon + 1;
    return 0;
}

/* Four words are passed whatever the function takes; they travel in registers a0-a3, so a function
   with fewer parameters just ignores the rest. */
typedef int (*GuestFn)(uint32_t, uint32_t, uint32_t, uint32_t);
/* A program device's function (in RAM, or one of the kernel's in ROM that
 * a program copied from a built-in DCB); -1 when it has none. */
static int guest_call(uint32_t fn, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    /* A misaligned or unreadable address would raise an exception on the jump, so it is answered
       like a missing function. */
    if (!fn || (fn & 3) || !k_guest_readable((void*)fn, 4)) return -1;
    return ((GuestFn)fn)(a, b, c, d);
}
/* A program device's result: 0 for done, else the FCB's error. */
static int guest_status(int r, KFile* f) {
    /* Brings a program's result to the built-in convention of a negative error number. A missing
       function arrives as -1, and with no error in the FCB becomes -10h. */
    return r ? -(f->error ? f->error : E_IO) : 0;
}

/* The passing handle of the calls that need one free handle. */
static KFile* temp_fcb(const Target* t) {
    /* Asks for a free handle without occupying it: with 16 handles open the call fails even though
       s_tmp is at hand. */
    if (free_fcb() < 0) return 0;
    k_memset(&s_tmp, 0, sizeof s_tmp);
    s_tmp.port = t->port;
    s_tmp.flags = s_dcb[t->slot].flags;
    s_tmp.dev = s_kdev[t->slot];
    return &s_tmp;
}

/* ---- handles ---- */
static int f_open(const char* name, uint32_t mode) {
    Target t;
    int e = target(name, &t);
    if (e) return fail(0, e);
    int fd = free_fcb();
    if (fd < 0) return fail(0, E_MFILE);
    /* Mode 0 marks a free entry, so a handle opened with it could not be told from an unused one. */
    if (!mode) return fail(0, E_INVAL);
    KFile* f = &s_fcb[fd];
    k_memset(f, 0, sizeof *f);
    /* Set before the device's open runs, so the entry already counts as taken if that function
       opens a handle of its own. */
    f->mode = mode;
    f->port = t.port;
    f->flags = s_dcb[t.slot].flags;
    f->dev = s_kdev[t.slot];
    f->index = fd;
    s_fslot[fd] = t.slot;
    int r;
    if (f->dev)
        r = f->dev->open ? f->dev->open(f, t.rest, mode) : -E_IO;
    else
        r = guest_status(guest_call(s_dcb[t.slot].open, (uint32_t)f, (uint32_t)t.rest, mode, 0), f);
    if (r < 0) {
        /* Gives the entry back. The error then goes to s_errno alone, since no handle remains to
           ask. */
        f->mode = 0;
        return fail(0, -r);
    }
    return fd;
}

static int f_close(int fd) {
    KFile* f = fcb(fd);
    if (!f) return -1;
    int r;
    if (f->dev)
        r = f->dev->close ? f->dev->close(f) : 0;
    else
        r = guest_status(guest_call(s_dcb[s_fslot[fd]].close, (uint32_t)f, 0, 0, 0), f);
    /* The handle is released even when the device's close reports an error, so a close is not to
       be repeated. */
    f->mode = 0;
    return r < 0 ? fail(f, -r) : fd;
}

static int f_lseek(int fd, int off, int whence) {
    KFile* f = fcb(fd);
    if (!f) return -1;
    int32_t base;
    if (whence == 0) base = 0;
    else if (whence == 1) base = (int32_t)f->pos;
    else if (whence == 2) base = (int32_t)f->size;
    else return fail(f, E_INVAL);
    /* The result is not compared with the size: seeking past the end succeeds here, and the device
       decides what a read there gives. */
    int32_t p = base + off;
    if (p < 0 || (off > 0 && p < base)) return fail(f, E_INVAL);
    f->pos = (uint32_t)p;
    return p;
}

/* A read or write on f through the built-in device d, or (d = 0) through
 * the program's device of handle fd. */
static int io(KFile* f, const KDevice* d, int fd, void* buf, int len, int write) {
    /* A read of 0 bytes is an error, while a write of 0 bytes passes on to the next line and
       returns 0. */
    if (len < 0 || (!write && len == 0) || !k_guest_span(buf, (uint32_t)len)) return fail(f, E_INVAL);
    if (!len) return 0;
    uint32_t at = f->pos;
    int r;
    if (d) {
        int (*fn)(KFile*, void*, int) = write ? (int (*)(KFile*, void*, int))d->write : d->read;
        r = fn ? fn(f, buf, len) : -E_IO;
    } else {
        const Dcb* g = &s_dcb[s_fslot[fd]];
        r = guest_call(write ? g->write : g->read, (uint32_t)f, (uint32_t)buf, (uint32_t)len, 0);
        /* Only negative results fail here, unlike in guest_status, because a positive one is the
           number of bytes moved. */
        if (r < 0) r = -(f->error ? f->error : E_IO);
    }
    if (r < 0) return fail(f, -r);
    /* Records the error but still returns 0, not -1; the caller sees a write that moved nothing
       and can ask for the reason. */
    if (write && r == 0) fail(f, E_IO); /* read-only device */
    if (r > len) r = len;
    /* A device may move the position itself. From 800h, a read of 800h bytes that left pos alone
       ends at 1000h; if the device already set 1000h, nothing is added. */
    if (r > 0 && f->pos == at) f->pos += r;
    return r;
}
static int f_io(int fd, void* buf, int len, int write) {
    KFile* f = fcb(fd);
    return f ? io(f, f->dev, fd, buf, len, write) : -1;
}
static int f_read(int fd, void* dst, int len) {
    return f_io(fd, dst, len, 0);
}
static int f_write(int fd, const void* src, int len) {
    return f_io(fd, (void*)src, len, 1);
}

/* Sign-extended, as the original returns it. */
static int f_getc(int fd) {
    /* io checks this address with k_guest_span like a buffer from the program, so the stack in use
       has to pass that check. */
    char c;
    /* A byte of FFh gives -1 as well, so the result alone does not tell it from a failure. */
    return f_read(fd, &c, 1) == 1 ? (int)(signed char)c : -1;
}
static int f_putc(int c, int fd) {
    char b = (char)c;
    return f_write(fd, &b, 1);
}

static int f_ioctl(int fd, int cmd, int arg) {
    KFile* f = fcb(fd);
    if (!f) return -1;
    if (!f->dev) {
        int r = guest_call(s_dcb[s_fslot[fd]].ioctl, (uint32_t)f, cmd, arg, 0);
        /* A program's ioctl may return a useful value, so results from 0 up are handed back
           unchanged. */
        return r < 0 ? fail(f, f->error ? f->error : E_INVAL) : r;
    }
    return f->dev == &s_dev_tty ? tty_ioctl(f, cmd, arg) : fail(f, E_INVAL);
}

static int f_isatty(int fd) {
    /* Tests bit 1 of the flags: 3 gives 1, while 1 and the 14h of disc and card give 0. It
       bypasses fcb, so asking about a closed handle leaves s_errno as it was. */
    return (uint32_t)fd < NFCB && s_fcb[fd].mode ? (s_fcb[fd].flags >> 1) & 1 : 0;
}

static int f_get_errno(void) {
    return s_errno;
}
static int f_get_error(int fd) {
    KFile* f = fcb(fd);
    return f ? f->error : -1;
}

/* ---- names: cd, erase, undelete, format, rename, testdevice ---- */
enum { OP_CD, OP_ERASE, OP_UNDELETE, OP_FORMAT, OP_TEST };

/* cd, erase, undelete, format or testdevice on a built-in device: 0 or
 * -errno. */
static int dev_name(const KDevice* d, int port, const char* rest, int op) {
    /* An absent function is E_INVAL for cd and E_IO for the others. OP_TEST reaches the default,
       so a built-in device passes by being in the table. */
    switch (op) {
    case OP_CD: return d->chdir ? d->chdir(port, rest) : -E_INVAL;
    case OP_ERASE: return d->erase ? d->erase(port, rest) : -E_IO;
    case OP_UNDELETE: return d->undelete ? d->undelete(port, rest) : -E_IO;
    case OP_FORMAT: return d->format ? d->format(port) : -E_IO;
    default: return 0;
    }
}

/* Returns 1 or 0 with the error in _get_errno. */
static int name_op(const char* name, int op) {
    Target t;
    int e = target(name, &t);
    /* fail returns -1, but these calls report failure as 0, hence the comma. */
    if (e) return fail(0, e), 0;
    KFile* f = temp_fcb(&t);
    if (!f) return fail(0, E_MFILE), 0;
    const KDevice* d = f->dev;
    const Dcb* g = &s_dcb[t.slot];
    int r;
    if (d) {
        r = dev_name(d, t.port, t.rest, op);
    } else {
        uint32_t fn = op == OP_CD ? g->cd : op == OP_ERASE ? g->erase : op == OP_UNDELETE ? g->undelete
                      : op == OP_FORMAT ? g->format : g->testdevice;
        /* A program's device without a testdevice function passes the test, whereas a missing
           function for the other operations is an error. */
        r = op == OP_TEST && !fn ? 0 : guest_status(guest_call(fn, (uint32_t)f, (uint32_t)t.rest, 0, 0), f);
    }
    return r < 0 ? (fail(0, -r), 0) : 1;
}
static int f_cd(const char* name) {
    return name_op(name, OP_CD);
}
static int f_erase(const char* name) {
    return name_op(name, OP_ERASE);
}
static int f_undelete(const char* name) {
    return name_op(name, OP_UNDELETE);
}
static int f_format(const char* name) {
    return name_op(name, OP_FORMAT);
}
static int f_testdevice(const char* name) {
    return name_op(name, OP_TEST);
}

static int f_rename(const char* from, const char* to) {
    Target a, b;
    int e = target(from, &a);
    /* Looked at only when the first name was good, so the error reported belongs to the first name
       that failed. */
    if (!e) e = target(to, &b);
    if (!e && (a.slot != b.slot || a.port != b.port)) e = E_XDEV;
    KFile* f = e ? 0 : temp_fcb(&a);
    if (!e && !f) e = E_MFILE;
    if (e) return fail(0, e), 0;
    int r;
    if (f->dev)
        r = f->dev->rename ? f->dev->rename(a.port, a.rest, b.rest) : -E_IO;
    else
        r = guest_status(guest_call(s_dcb[a.slot].rename, (uint32_t)f, (uint32_t)a.rest, (uint32_t)f,
                                    (uint32_t)b.rest), f);
    return r < 0 ? (fail(0, -r), 0) : 1;
}

/* ---- firstfile/nextfile: they leave _get_errno alone ---- */
static KDirEntry* next_match(KDirEntry* e, int first) {
    /* Cleared first so that an empty name afterwards shows that the device filled in nothing. */
    k_memset(e, 0, sizeof *e);
    const KDevice* d = s_find.dev;
    int found;
    if (d) {
        int (*fn)(int, const char*, KDirEntry*, uint32_t*) = first ? d->firstfile : d->nextfile;
        found = fn && fn(s_find.port, s_find.pat, e, &s_find.cursor) >= 0 && e->name[0];
    } else {
        const Dcb* g = &s_dcb[s_find.slot];
        found = first ? guest_call(g->firstfile, (uint32_t)&s_tmp, (uint32_t)s_find.pat, (uint32_t)e, 0)
                      : guest_call(g->nextfile, (uint32_t)&s_tmp, (uint32_t)e, 0, 0);
        /* The result may be an address, and one in KSEG0 such as 80010000h is negative as an int.
           Only 0 and the -1 of a missing function can therefore mean "none"; testing for r < 0
           would lose valid entries. */
        found = found != 0 && found != -1;
    }
    return found ? e : 0;
}

/* A new search with pattern pat (a guest string shorter than NAME_MAX) on
 * the built-in device d, or on the program's device in DCB slot. */
static KDirEntry* search(const KDevice* d, int slot, int port, const char* pat, KDirEntry* e) {
    k_memcpy(s_find.pat, pat, k_strlen(pat) + 1);
    s_find.dev = d;
    s_find.slot = slot;
    s_find.port = port;
    s_find.cursor = 0;
    s_find.active = 1;
    return next_match(e, 1);
}

static KDirEntry* f_firstfile(const char* name, KDirEntry* e) {
    Target t;
    /* temp_fcb is called for its effect: it fills s_tmp, which next_match hands to a program's
       device. The error numbers are dropped on purpose of the rule above. */
    if (!k_guest_span(e, sizeof *e) || target(name, &t) || !temp_fcb(&t)) return 0;
    return search(s_kdev[t.slot], t.slot, t.port, t.rest, e);
}

static KDirEntry* f_nextfile(KDirEntry* e) {
    /* The slot is used as an index only when dev is 0; a search begun by d_first has slot -1 but a
       device set, so it stops before that. */
    if (!s_find.active || !k_guest_span(e, sizeof *e) || (!s_find.dev && !s_dcb[s_find.slot].name)) return 0;
    return next_match(e, 0);
}

/* ---- A(5Bh)-A(6Fh): the built-in devices' own functions on a caller's FCB
 * (one of [140h] or the caller's own 2Ch bytes). They answer as a device
 * answers the file layer: 0 (or the bytes moved, or the direntry) for done,
 * -1 (0 for a direntry) with the error in FCB[18h] and _get_errno. ---- */
static KFile* dev_fcb(KFile* f) {
    /* The fields are read and written as words, and a misaligned FCB would raise an address
       exception. */
    if (!((uint32_t)f & 3) && k_guest_span(f, sizeof *f)) return f;
    s_errno = E_BADF;
    return 0;
}
/* A card FCB names slot 1 (00h) or slot 2 (10h). */
static KFile* card_fcb(KFile* f) {
    if (!dev_fcb(f)) return 0;
    return (f->port & ~0x10) ? (fail(f, E_PORT), (KFile*)0) : f;
}
static int status(KFile* f, int r) {
    return r < 0 ? fail(f, -r) : 0;
}
static int path_ok(KFile* f, const char* p) {
    return k_guest_str(p, NAME_MAX) >= 0 ? 1 : (fail(f, E_INVAL), 0);
}

K_COLD static int d_open(const KDevice* d, KFile* f, const char* path, int mode) {
    if (!path_ok(f, path)) return -1;
    /* The FCB belongs to the caller and is not cleared as in f_open; only the position is reset,
       and mode is passed to the device without being stored here. */
    f->pos = 0;
    return status(f, d->open ? d->open(f, path, mode) : -E_IO);
}
K_COLD static int d_name(const KDevice* d, KFile* f, const char* path, int op) {
    return path_ok(f, path) ? status(f, dev_name(d, f->port, path, op)) : -1;
}
K_COLD static KDirEntry* d_first(const KDevice* d, KFile* f, const char* path, KDirEntry* e) {
    if (!f || !k_guest_span(e, sizeof *e) || !path_ok(f, path)) return 0;
    /* Slot -1 matches no table entry, so del_dcb does not end a search started this way. */
    return search(d, -1, f->port, path, e);
}
K_COLD static KDirEntry* d_next(const KDevice* d, KFile* f, KDirEntry* e) {
    /* f only has to be valid: port, pattern and cursor come from s_find. A search started
       meanwhile on another device makes this return 0. */
    if (!f || !s_find.active || s_find.dev != d || !k_guest_span(e, sizeof *e)) return 0;
    return next_match(e, 0);
}

K_COLD static int d_tty_init(void) {
    return 0;
}
K_COLD static int d_tty_open(KFile* f, const char* path, int mode) {
    (void)path, (void)mode;
    return dev_fcb(f) ? 0 : -1;
}
/* cmd 1 reads into, cmd 2 writes from FCB[08h], FCB[0Ch] bytes. */
K_COLD static int d_tty_in_out(KFile* f, int cmd) {
    if (!dev_fcb(f)) return -1;
    void* buf = (void*)f->aux;
    const int len = (int)f->xlen;
    if (len < 0 || (cmd != 1 && cmd != 2)) return fail(f, E_INVAL);
    if (cmd == 1) return k_guest_span(buf, len) ? tty_read(f, buf, len) : fail(f, E_INVAL);
    return k_guest_readable(buf, len) ? tty_write(f, buf, len) : fail(f, E_INVAL);
}
K_COLD static int d_tty_ioctl(KFile* f, int cmd, int arg) {
    return dev_fcb(f) ? tty_ioctl(f, cmd, arg) : -1;
}

K_COLD static int d_cd_open(KFile* f, const char* path, int mode) {
    return dev_fcb(f) ? d_open(&k_dev_cdrom, f, path, mode) : -1;
}
K_COLD static int d_cd_read(KFile* f, void* dst, int len) {
    /* The 0 for fd is a filler; io uses fd only when no built-in device is given. */
    return dev_fcb(f) ? io(f, &k_dev_cdrom, 0, dst, len, 0) : -1;
}
K_COLD static int d_cd_close(KFile* f) {
    return dev_fcb(f) ? status(f, k_dev_cdrom.close ? k_dev_cdrom.close(f) : 0) : -1;
}
K_COLD static KDirEntry* d_cd_firstfile(KFile* f, const char* path, KDirEntry* e) {
    return d_first(&k_dev_cdrom, dev_fcb(f), path, e);
}
K_COLD static KDirEntry* d_cd_nextfile(KFile* f, KDirEntry* e) {
    return d_next(&k_dev_cdrom, dev_fcb(f), e);
}
K_COLD static int d_cd_chdir(KFile* f, const char* path) {
    return dev_fcb(f) ? d_name(&k_dev_cdrom, f, path, OP_CD) : -1;
}

K_COLD static int d_card_open(KFile* f, const char* path, int mode) {
    return card_fcb(f) ? d_open(&k_dev_card, f, path, mode) : -1;
}
K_COLD static int d_card_read(KFile* f, void* dst, int len) {
    return card_fcb(f) ? io(f, &k_dev_card, 0, dst, len, 0) : -1;
}
K_COLD static int d_card_write(KFile* f, const void* src, int len) {
    return card_fcb(f) ? io(f, &k_dev_card, 0, (void*)src, len, 1) : -1;
}
K_COLD static int d_card_close(KFile* f) {
    return card_fcb(f) ? status(f, k_dev_card.close ? k_dev_card.close(f) : 0) : -1;
}
K_COLD static KDirEntry* d_card_firstfile(KFile* f, const char* path, KDirEntry* e) {
    return d_first(&k_dev_card, card_fcb(f), path, e);
}
K_COLD static KDirEntry* d_card_nextfile(KFile* f, KDirEntry* e) {
    return d_next(&k_dev_card, card_fcb(f), e);
}
K_COLD static int d_card_erase(KFile* f, const char* path) {
    return card_fcb(f) ? d_name(&k_dev_card, f, path, OP_ERASE) : -1;
}
K_COLD static int d_card_undelete(KFile* f, const char* path) {
    return card_fcb(f) ? d_name(&k_dev_card, f, path, OP_UNDELETE) : -1;
}
K_COLD static int d_card_format(KFile* f) {
    return card_fcb(f) ? status(f, dev_name(&k_dev_card, f->port, "", OP_FORMAT)) : -1;
}
/* Both names on the one card of fcb1. */
K_COLD static int d_card_rename(KFile* f, const char* from, KFile* g, const char* to) {
    if (!card_fcb(f)) return -1;
    /* A bad second FCB also ends as E_XDEV, recorded in the first one, whatever card_fcb noted
       before. */
    if (!card_fcb(g) || g->port != f->port) return fail(f, E_XDEV);
    if (!path_ok(f, from) || !path_ok(f, to)) return -1;
    return status(f, k_dev_card.rename ? k_dev_card.rename(f->port, from, to) : -E_IO);
}
K_COLD static int d_card_clear_error(KFile* f) {
    if (!dev_fcb(f)) return -1;
    f->error = 0;
    return 0;
}

/* The built-in devices' control blocks, with the functions above in their
 * documented words for programs that call them from there. */
#define W(fn) ((uint32_t)(fn))
/* Words not named are 0. The file layer reaches built-in devices through s_kdev, so these words
   matter to programs that call or copy them. */
static const Dcb s_dcb_tty = {.name = "tty", .flags = 3, .ssize = 1, .lname = "CONSOLE", .init = W(d_tty_init),
                              .open = W(d_tty_open), .in_out = W(d_tty_in_out), .ioctl = W(d_tty_ioctl)};
static const Dcb s_dcb_cdrom = {.name = "cdrom", .flags = 0x14, .ssize = 0x800, .lname = "CD-ROM",
                                .open = W(d_cd_open), .close = W(d_cd_close), .read = W(d_cd_read),
                                .firstfile = W(d_cd_firstfile), .nextfile = W(d_cd_nextfile), .cd = W(d_cd_chdir)};
static const Dcb s_dcb_card = {.name = "bu", .flags = 0x14, .ssize = 0x80, .lname = "MEMORY CARD",
                               .open = W(d_card_open), .close = W(d_card_close), .read = W(d_card_read),
                               .write = W(d_card_write), .erase = W(d_card_erase), .undelete = W(d_card_undelete),
                               .firstfile = W(d_card_firstfile), .nextfile = W(d_card_nextfile),
                               .format = W(d_card_format), .rename = W(d_card_rename)};

/* ---- the device table ---- */
static int add_dcb(const Dcb* d, const KDevice* kd) {
    int n = k_strlen(d->name);
    /* A second device of the same name is refused, since find_dcb would stop at the first and not
       reach it. */
    if (find_dcb(d->name, n) >= 0) return 0;
    for (int i = 0; i < NDCB; i++) {
        if (s_dcb[i].name) continue;
        /* Copies the block but not the strings: name and lname still point to the program's
           memory, which has to stay in place. */
        k_memcpy(&s_dcb[i], d, sizeof *d);
        s_kdev[i] = kd;
        return 1;
    }
    return 0;
}

static int del_dcb(const char* name, int n) {
    int i = find_dcb(name, n);
    if (i < 0) return 0;
    /* Runs while the entry is still intact; its result is ignored and the device goes either way. */
    if (!s_kdev[i]) guest_call(s_dcb[i].remove, 0, 0, 0, 0);
    if (s_find.slot == i) s_find.active = 0;
    s_dcb[i].name = 0;
    s_kdev[i] = 0;
    return 1;
}

K_COLD static int f_add_drv(const Dcb* d) {
    /* The name needs 1 to 15 characters; an empty one gives length 0 and one without a zero in 16
       bytes gives -1. */
    if (!k_guest_span(d, sizeof *d) || k_guest_str(d->name, 16) <= 0) return 0;
    return add_dcb(d, 0);
}

K_COLD static int f_del_drv(const char* name) {
    int n = k_guest_str(name, 16);
    return n > 0 ? del_dcb(name, n) : 0;
}

K_COLD static void f_print_devices(void) {
    for (int i = 0; i < NDCB; i++) {
        const Dcb* d = &s_dcb[i];
        if (!d->name) continue;
        /* A program may have overwritten its strings since adding the device, so they are checked
           again before printing. */
        int ok = s_kdev[i] || (k_guest_str(d->name, 16) > 0 && k_guest_str(d->lname, 32) >= 0);
        if (ok) k_printf("\t%s:\t%s\n", d->name, d->lname);
    }
}

K_COLD static int f_add_cdrom(void) {
    return add_dcb(&s_dcb_cdrom, &k_dev_cdrom);
}
K_COLD static int f_add_card(void) {
    return add_dcb(&s_dcb_card, &k_dev_card);
}
K_COLD static int add_tty(uint32_t flags) {
    /* Works on a local copy because the template is constant; add_dcb copies it into the table
       before this returns. */
    Dcb d = s_dcb_tty;
    d.flags = flags;
    return add_dcb(&d, &s_dev_tty);
}
K_COLD static int f_add_duart(void) {
    return add_tty(3);
}
K_COLD static int f_add_nullcon(void) {
    return add_tty(1);
}

/* std_io: fd 0 reads and fd 1 writes "tty00:"; both print either way, the
 * flag only sets what isatty sees. */
K_COLD static void f_kernel_redirect(int ttyflag) {
    /* The old entry has to go first, or add_dcb would refuse the duplicate and the new flags would
       be lost. */
    del_dcb("tty", 3);
    add_tty(ttyflag ? 3 : 1);
    int slot = find_dcb("tty", 3);
    for (int fd = 0; fd < 2; fd++) {
        KFile* f = &s_fcb[fd];
        /* Whatever fds 0 and 1 referred to is overwritten without calling its close. */
        k_memset(f, 0, sizeof *f);
        /* Gives 2 for fd 0 and 1 for fd 1. Both are nonzero, so free_fcb passes over them and the
           first free handle is normally 2. */
        f->mode = 2 - fd;
        f->flags = s_dcb[slot].flags;
        f->dev = &s_dev_tty;
        f->index = fd;
        s_fslot[fd] = slot;
    }
}

K_COLD static void f_install_devices(int ttyflag) {
    /* Zeroing is what frees the tables: mode 0 for handles, a null name for devices. It must come
       before the devices are added below. */
    k_memset(s_fcb, 0, sizeof s_fcb);
    k_memset(s_dcb, 0, sizeof s_dcb);
    k_memset(s_kdev, 0, sizeof s_kdev);
    s_find.active = 0;
    /* Address and size in bytes, not in entries: the device table is 10 x 50h = 320h bytes long. */
    LOW32(0x140) = (uint32_t)s_fcb;
    LOW32(0x144) = sizeof s_fcb;
    LOW32(0x150) = (uint32_t)s_dcb;
    LOW32(0x154) = sizeof s_dcb;
    /* On the empty table this takes slot 0, the disc slot 1 and the card slot 2, leaving 7 for
       programs. */
    f_kernel_redirect(ttyflag);
    f_add_cdrom();
    f_add_card();
}

K_COLD void k_install_file(KFn* a0, KFn* b0, KFn* c0) {
    a0[0x00] = b0[0x32] = F(f_open);
    a0[0x01] = b0[0x33] = F(f_lseek);
    a0[0x02] = b0[0x34] = F(f_read);
    a0[0x03] = b0[0x35] = F(f_write);
    a0[0x04] = b0[0x36] = F(f_close);
    a0[0x05] = b0[0x37] = F(f_ioctl);
    a0[0x07] = b0[0x39] = F(f_isatty);
    a0[0x08] = b0[0x3A] = F(f_getc);
    a0[0x09] = b0[0x3B] = F(f_putc);
    a0[0x96] = F(f_add_cdrom); a0[0x97] = F(f_add_card); a0[0x98] = F(f_add_duart); a0[0x99] = F(f_add_nullcon);
    b0[0x40] = F(f_cd); b0[0x41] = F(f_format); b0[0x42] = F(f_firstfile); b0[0x43] = F(f_nextfile);
    b0[0x44] = F(f_rename); b0[0x45] = F(f_erase); b0[0x46] = F(f_undelete); b0[0x47] = F(f_add_drv);
    b0[0x48] = F(f_del_drv); b0[0x49] = F(f_print_devices); b0[0x54] = F(f_get_errno);
    b0[0x55] = F(f_get_error); b0[0x59] = F(f_testdevice);
    a0[0x5B] = F(d_tty_init); a0[0x5C] = F(d_tty_open); a0[0x5D] = F(d_tty_in_out); a0[0x5E] = F(d_tty_ioctl);
    a0[0x5F] = F(d_cd_open); a0[0x60] = F(d_cd_read); a0[0x61] = F(d_cd_close); a0[0x62] = F(d_cd_firstfile);
    a0[0x63] = F(d_cd_nextfile); a0[0x64] = F(d_cd_chdir);
    a0[0x65] = F(d_card_open); a0[0x66] = F(d_card_read); a0[0x67] = F(d_card_write); a0[0x68] = F(d_card_close);
    a0[0x69] = F(d_card_firstfile); a0[0x6A] = F(d_card_nextfile); a0[0x6B] = F(d_card_erase);
    a0[0x6C] = F(d_card_undelete); a0[0x6D] = F(d_card_format); a0[0x6E] = F(d_card_rename);
    a0[0x6F] = F(d_card_clear_error);
    c0[0x12] = F(f_install_devices); c0[0x1B] = F(f_kernel_redirect);
    /* Fills the tables right away, so names and the console handles work once this returns,
       without a call through the C table. */
    f_install_devices(1);
}
