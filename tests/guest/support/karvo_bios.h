/* Kernel calls for the guest test programs that run under a BIOS: each name
   is a three-instruction stub in bios_calls.c that loads the call number into
   t1 and jumps to the A0, B0 or C0 vector, the way programs reach the kernel.
   Class, spec and mode values of the event calls are listed here once. */
#ifndef KARVO_BIOS_H
#define KARVO_BIOS_H

/* A kernel call stub: t1 = call number, jump to the A0, B0 or C0 vector;
   the kernel returns straight to the caller's ra. Use at file scope. */
#define KB_STUB(vec, num, name)                                   \
    __asm__(".section .text." #name ",\"ax\",@progbits\n"         \
            ".set push\n.set noreorder\n.globl " #name "\n"       \
            ".type " #name ",@function\n" #name ":\n"             \
            "  li $t2, " #vec "\n  jr $t2\n  li $t1, " #num "\n"  \
            ".set pop\n.previous\n");

#define KB_EV_CLASS_RCNT(n) (0xF2000000u + (n)) /* root counter n; 3 = VBlank */
#define KB_EV_SPEC_INT 0x0002u                /* interrupt */
#define KB_EV_MODE_CALLBACK 0x1000u           /* run the function, stay busy */
#define KB_EV_MODE_READY 0x2000u              /* mark ready, no function */

#define KB_I_STAT (*(volatile unsigned int*)0xBF801070u)
#define KB_I_MASK (*(volatile unsigned int*)0xBF801074u)

/* A0 */
int kb_open(const char* name, int mode);                 /* A(00h) */
int kb_lseek(int fd, int offset, int whence);            /* A(01h) */
int kb_read(int fd, void* dst, int length);              /* A(02h) */
int kb_close(int fd);                                    /* A(04h) */
int kb_printf(const char* fmt, ...);                     /* A(3Fh) */
void kb_flush_cache(void);                               /* A(44h) */
/* B0 */
int kb_init_timer(int t, unsigned reload, unsigned flags); /* B(02h) */
unsigned kb_get_timer(int t);                            /* B(03h) */
int kb_enable_timer_irq(int t);                          /* B(04h) */
int kb_disable_timer_irq(int t);                         /* B(05h) */
void kb_deliver_event(unsigned cls, unsigned spec);      /* B(07h) */
int kb_open_event(unsigned cls, unsigned spec, unsigned mode, void (*func)(void)); /* B(08h) */
int kb_close_event(int ev);                              /* B(09h) */
int kb_wait_event(int ev);                               /* B(0Ah) */
int kb_test_event(int ev);                               /* B(0Bh) */
int kb_enable_event(int ev);                             /* B(0Ch) */
int kb_disable_event(int ev);                            /* B(0Dh) */
int kb_open_thread(unsigned pc, unsigned sp, unsigned gp); /* B(0Eh) */
int kb_close_thread(int th);                             /* B(0Fh) */
int kb_change_thread(int th);                            /* B(10h) */
int kb_init_pad(void* b1, int s1, void* b2, int s2);     /* B(12h) */
int kb_start_pad(void);                                  /* B(13h) */
void kb_stop_pad(void);                                  /* B(14h) */
void kb_return_from_exception(void);                     /* B(17h) */
void kb_reset_entry_int(void);                           /* B(18h) */
void kb_hook_entry_int(unsigned* jmpbuf);                /* B(19h) */
void kb_undeliver_event(unsigned cls, unsigned spec);    /* B(20h) */
void kb_change_clear_pad(int flag);                      /* B(5Bh) */
int kb_b0_call(int number);                              /* B(number), no arguments */
/* C0 */
int kb_enq_int_rp(int priority, void* element);          /* C(02h) SysEnqIntRP */
int kb_deq_int_rp(int priority, void* element);          /* C(03h) SysDeqIntRP */
int kb_change_clear_rcnt(int t, int flag);               /* C(0Ah) */
/* SYSCALL */
int kb_enter_critical(void); /* SYS(01h) */
void kb_exit_critical(void); /* SYS(02h) */

#endif
