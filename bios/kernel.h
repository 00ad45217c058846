/* Shared declarations of the kernel (RAM at 0x500, copied from ROM) and the
 * shell: low-RAM tables, hardware ports and the kernel functions the shell
 * calls directly. */
#ifndef KARVO_BIOS_KERNEL_H
#define KARVO_BIOS_KERNEL_H
#include <stdarg.h>
#include <stdint.h>

#define IO8(a) (*(volatile uint8_t*)(a))
#define IO16(a) (*(volatile uint16_t*)(a))
#define IO32(a) (*(volatile uint32_t*)(a))
#define LOW32(off) (*(volatile uint32_t*)(0x80000000u + (off)))

#define I_STAT IO32(0xBF801070u)
#define I_MASK IO32(0xBF801074u)
#define TTY_PORT IO8(0xBF802023u)

typedef struct {
    uint32_t status, unused;
    uint32_t reg[32];
    uint32_t epc, hi, lo, sr, cause;
    uint32_t pad[9];
} Tcb; /* 0xC0 bytes */

typedef struct {
    uint32_t cls, status, spec, mode, func, pad[2];
} EvCb; /* 0x1C bytes */

typedef struct {
    uint32_t pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    uint32_t sp, fp, gp, ra, s0;
} ExecHdr;

typedef void (*KFn)(void);
#define F(x) ((KFn)(x))

/* Code that is called seldom (start-up, boot, formatting): the linker puts
 * it in ROM (0xBFC40000 up), where it runs in place, outside kernel RAM.
 * Every kernel call is a register call (-mlong-calls), so ROM and RAM code
 * call each other freely. Read-only data lives in ROM too. */
#define K_COLD __attribute__((section(".kcold"), noinline))

/* Set while a kernel function drives controller port 0/1 traffic (card
 * sectors); the VBlank pad read leaves the port alone then. */
extern volatile int k_sio_busy;
/* Set while the card handler runs after InitCARD2(0): the VBlank pad read
 * leaves the pads to the program then. */
extern volatile int k_card_pads_off;

/* Nonzero when [p, p + len) lies wholly in main RAM (KUSEG, KSEG0 or KSEG1)
 * or in the scratchpad (KUSEG or KSEG0). */
static inline int k_guest_span(const volatile void* p, uint32_t len) {
    uint32_t a = (uint32_t)p, seg = a >> 29;
    if (seg != 0 && seg != 4 && seg != 5) return 0;
    a &= 0x1FFFFFFFu;
    if (a < 0x00200000u) return len <= 0x00200000u - a;
    if (seg != 5 && a >= 0x1F800000u && a < 0x1F800400u) return len <= 0x1F800400u - a;
    return 0;
}

/* File layer (file.c) and its devices. A file handle's control block. */
typedef struct KFile {
    uint32_t mode;  /* 00 open mode bits as passed to open(); 0 = free */
    int port;       /* 04 device unit: 0x00 for "bu00:", 0x10 for "bu10:" */
    uint32_t aux;   /* 08 transfer address of the console's in_out; else the device's own */
    uint32_t xlen;  /* 0C transfer length of the console's in_out */
    uint32_t pos;   /* 10 byte position */
    uint32_t flags; /* 14 the device's flags */
    int error;      /* 18 error number, read by _get_error */
    const struct KDevice* dev; /* 1C */
    uint32_t size;  /* 20 file size in bytes */
    uint32_t first; /* 24 the device's own: first LBA, first block */
    uint32_t index; /* 28 the handle */
} KFile; /* the documented 0x2C-byte FCB: [140h] + fd * 2Ch */

/* The 0x28-byte record firstfile/nextfile fill. */
typedef struct KDirEntry {
    char name[20];
    uint32_t attr;
    uint32_t size;
    struct KDirEntry* next;
    uint32_t head; /* first sector / block */
    uint32_t reserved;
} KDirEntry;

/* Functions return 0 or a positive result on success and -errno (the file
 * error numbers: 2 not found, 0x10 general, 0x11 exists, 0x16 alignment,
 * 0x1C no free blocks...) on failure. `cursor` carries a search. */
typedef struct KDevice {
    const char* name; /* "cdrom", "bu", "tty" */
    int (*open)(KFile* f, const char* path, int mode);
    int (*read)(KFile* f, void* dst, int len);
    int (*write)(KFile* f, const void* src, int len);
    int (*close)(KFile* f);
    int (*firstfile)(int port, const char* pattern, KDirEntry* e, uint32_t* cursor);
    int (*nextfile)(int port, const char* pattern, KDirEntry* e, uint32_t* cursor);
    int (*erase)(int port, const char* path);
    int (*undelete)(int port, const char* path);
    int (*rename)(int port, const char* from, const char* to);
    int (*format)(int port);
    int (*chdir)(int port, const char* path); /* 0: no directories */
} KDevice;
extern const KDevice k_dev_card; /* card.c */
extern const KDevice k_dev_cdrom; /* cdrom.c */
/* file.c: length of the string at s if it lies in guest memory and ends
 * within max bytes, else -1; wildcard match of a name against a pattern:
 * '?' is one character, with K_MATCH_STAR '*' matches the rest, with
 * K_MATCH_ISO case is ignored and a ";1" version and a trailing '.' of the
 * name need not be in the pattern. */
#define K_MATCH_STAR 1
#define K_MATCH_ISO 2
int k_guest_str(const char* s, int max);
int k_name_match(const char* pat, int plen, const char* name, int nlen, int flags);

/* Each module fills its rows of the call tables. */
void k_install_printf(KFn* a0, KFn* b0, KFn* c0);
void k_install_libc(KFn* a0, KFn* b0, KFn* c0);
void k_install_heap(KFn* a0, KFn* b0, KFn* c0);
void k_install_event(KFn* a0, KFn* b0, KFn* c0);
void k_install_thread(KFn* a0, KFn* b0, KFn* c0);
void k_install_irq(KFn* a0, KFn* b0, KFn* c0);
void k_install_pad(KFn* a0, KFn* b0, KFn* c0);
void k_install_gpu(KFn* a0, KFn* b0, KFn* c0);
void k_install_exec(KFn* a0, KFn* b0, KFn* c0);
void k_install_file(KFn* a0, KFn* b0, KFn* c0);
void k_install_cdrom(KFn* a0, KFn* b0, KFn* c0);
void k_install_card(KFn* a0, KFn* b0, KFn* c0);

/* heap.c: kernel memory (B(00h)/B(01h)), set up by SysInitMemory */
void* k_alloc_kernel(uint32_t size);
void k_sys_init_memory(void* base, uint32_t size);
/* printf.c, libc.c */
void k_putchar(int c);
void k_puts(const char* s);
int k_printf(const char* fmt, ...);
int k_vprintf(const char* fmt, va_list ap);
void* k_memcpy(void* d, const void* s, uint32_t n);
void* k_memset(void* d, int c, uint32_t n);
int k_strlen(const char* s);
int k_toupper(int c);
int k_memcmp(const void* a, const void* b, uint32_t n);
/* k_guest_span, or [p, p + len) in the ROM: memory a kernel function may read */
int k_guest_readable(const void* p, uint32_t len);
/* event.c */
void k_deliver_event(uint32_t cls, uint32_t spec);
/* thread.c */
Tcb* tcb_table(void);
uint32_t tcb_count(void);
/* irq.c */
int k_enter_critical(void);
/* pad.c */
void pad_vblank(void);
/* exec.c */
void k_set_conf(uint32_t events, uint32_t threads, uint32_t stack);
int k_load(const char* name, ExecHdr* hdr);
int k_exec(ExecHdr* hdr, int a0, int a1);
uint32_t k_stack_top(void);
void k_flush_cache(void);
void k_boot(int warm);          /* the boot sequence, on the kernel's stack */
void k_start_kernel(void);      /* kernel.c: tables, vectors, low RAM */
__attribute__((noreturn)) void k_halt(void); /* waits forever in kernel RAM */

/* cd.c */
int cd_init(void);
int cd_read_sector(uint32_t lba, void* dst);
int cd_read_sectors(uint32_t lba, uint32_t count, void* dst); /* one seek, then a stream */
int cd_read_stream(uint32_t lba, uint32_t count, void* dst, void* last); /* last sector to `last` */
void cd_keep_reading(int on); /* 1: streams end without Pause; 0: a running one is paused */
int cd_find_file(const char* path, uint32_t* lba, uint32_t* size);

/* kernel_entry.S */
int k_syscall(int fn, uint32_t arg);
int k_setjmp(uint32_t* buf);
void k_longjmp(uint32_t* buf, int v);
int k_exec_run(ExecHdr* hdr, int argc, char** argv);
void k_return_from_exception(void);
void k_exc_entry(void);
void k_sys_change_thread(void* tcb); /* SYS(03h); the caller sees 1 when switched back */
/* Spins while (*p & mask) == value, returns the word that ended it. The
 * kernel's waits use it: cheap in host time, exact in guest time, and the
 * shape the idle skip jumps. */
uint32_t k_wait_while(const volatile uint32_t* p, uint32_t mask, uint32_t value);
/* wait.c: guest time for device waits that may never end, read off the
 * root counters (never counted in rounds), so a CPU that the cycle scale
 * makes faster waits as long. k_clock_passed is a floor of the guest cycles
 * since k_clock_start; call it once per round of a wait. */
typedef struct {
    uint32_t last[3], passed[3], looks;
} KClock;
void k_clock_start(KClock* c);
uint32_t k_clock_passed(KClock* c);
/* Reads the word at p while (*p & mask) == value, until k_clock_passed
 * reaches `until` (k_clock_wait) or for at most `cycles` of guest time
 * (k_wait_for); the last word read. */
uint32_t k_clock_wait(KClock* c, const volatile uint32_t* p, uint32_t mask, uint32_t value, uint32_t until);
uint32_t k_wait_for(const volatile uint32_t* p, uint32_t mask, uint32_t value, uint32_t cycles);

/* pad.c: the serial port's STAT word once one of `bits` is set, or once
 * `cycles` of guest time have passed (bits 0: a plain delay). */
uint32_t k_sio_wait(uint32_t bits, uint32_t cycles);

/* irq.c, patch.c */
void k_irq_defaults(void);  /* the kernel's chain elements, after SetConf */
void k_change_clear_pad(int flag);
extern void (*k_exc_hook)(void);
void k_install_patch(KFn* a0, KFn* b0, KFn* c0);
/* SetPadOutput's sources (a game patch asks for them); 0 = none. */
extern const volatile uint8_t* k_pad_output[2];
#endif
