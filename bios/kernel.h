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

/* kernel.c */
void k_putchar(int c);
void k_puts(const char* s);
int k_printf(const char* fmt, ...);
int k_vprintf(const char* fmt, va_list ap);
void* k_memcpy(void* d, const void* s, uint32_t n);
void* k_memset(void* d, int c, uint32_t n);
int k_strlen(const char* s);
int k_toupper(int c);
void k_set_conf(uint32_t events, uint32_t threads, uint32_t stack);
int k_load(const char* name, ExecHdr* hdr);
int k_exec(ExecHdr* hdr, int argc, char** argv);
uint32_t k_stack_top(void);

/* cd.c */
int cd_init(void);
int cd_read_sector(uint32_t lba, void* dst);
int cd_find_file(const char* path, uint32_t* lba, uint32_t* size);
int cd_open(const char* path, int mode);
int cd_read(int fd, void* dst, int len);
int cd_close(int fd);
int cd_lseek(int fd, int off, int whence);

/* kernel_entry.S */
int k_syscall(int fn, uint32_t arg);
int k_setjmp(uint32_t* buf);
void k_longjmp(uint32_t* buf, int v);
int k_exec_run(ExecHdr* hdr, int argc, char** argv);
#endif
