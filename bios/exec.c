/* Program loading and execution: the boot sequence (SYSTEM.CNF, Load, Exec)
 * run by the kernel on its own stack, LoadTest, Load, Exec, LoadExec, the
 * warm boot, FlushCache, exit and SystemError. A program owns user RAM from
 * 0x10000 up; the kernel never loads into or clears anything below it. */
#include "kernel.h"

extern uint8_t k_cd_sector[2048]; /* cd.c */
int k_exec_enter(ExecHdr* hdr, int a0, int a1);

static char s_boot_name[64];        /* the boot program, for LoadExec and _boot */
static ExecHdr s_hdr;               /* the boot program's header */
static uint32_t s_last_base = 0x801FFF00u, s_last_off; /* stack of the running program */
static uint32_t s_file_lba, s_file_size; /* the file LoadTest found */
static uint32_t s_cnf_ev = 16, s_cnf_tcb = 4, s_cnf_stack = 0x801FFF00u; /* from SYSTEM.CNF */

/* Waits for nothing, forever, in kernel RAM. */
__attribute__((noreturn, noinline)) void k_halt(void) {
    for (;;) __asm__ volatile("");
}

/* Ends the dispatch chain: nothing of the kernel runs after this. */
__attribute__((noreturn)) static void end_chain(void) {
    __asm__ volatile("jr $zero\n\tnop");
    __builtin_unreachable();
}

/* [addr, addr + len) inside user RAM: KUSEG, KSEG0 or KSEG1 from 0x10000 up
 * to the RAM size. */
static int user_span(uint32_t addr, uint32_t len) {
    uint32_t seg = addr >> 29, p = addr & 0x1FFFFFFFu, top = (LOW32(0x60) == 8 ? 8u : 2u) << 20;
    if (seg != 0 && seg != 4 && seg != 5) return 0;
    return p >= 0x10000u && p <= top && len <= top - p;
}

/* A guest string copied into a kernel buffer; 0 when it is not readable
 * guest memory or does not fit. */
K_COLD static int copy_name(char* dst, const char* src, int cap) {
    for (int i = 0; i < cap; i++) {
        if (!k_guest_span(src + i, 1)) return 0;
        if (!(dst[i] = src[i])) return 1;
    }
    return 0;
}

/* A(44h): every instruction-cache line invalidated by tag stores with the
 * cache isolated, from uncached ROM with interrupts off. */
K_COLD void k_flush_cache(void) {
    __asm__ volatile(
        "mfc0 $t0, $12\n\t"
        "li $t1, 0xFFFE0130\n\t"
        "lw $t2, 0($t1)\n\t"
        "li $t3, 0x804\n\t"
        "sw $t3, 0($t1)\n\t"
        "li $t4, 0x10000\n\t"
        "or $t4, $t0, $t4\n\t"
        "li $t3, -2\n\t"
        "and $t4, $t4, $t3\n\t"
        "mtc0 $t4, $12\n\t"
        "nop\n\t"
        "move $t5, $zero\n\t"
        "li $t6, 0x1000\n"
        "1:\n\t"
        "sw $zero, 0($t5)\n\t"
        "addiu $t5, $t5, 16\n\t"
        "bne $t5, $t6, 1b\n\t"
        "nop\n\t"
        "mtc0 $t0, $12\n\t"
        "nop\n\t"
        "sw $t2, 0($t1)\n\t" ::
            : "t0", "t1", "t2", "t3", "t4", "t5", "t6", "memory");
}

/* A(41h): the header of a "cdrom:" PS-X EXE; its bytes 10h-4Bh go to hdr. */
K_COLD int k_load_test(const char* name, ExecHdr* hdr) {
    char path[64];
    if (!copy_name(path, name, sizeof path) || !k_guest_span(hdr, sizeof *hdr)) return 0;
    if (!cd_find_file(path, &s_file_lba, &s_file_size) || s_file_size < 2048) return 0;
    if (!cd_read_sectors(s_file_lba, 1, k_cd_sector) || k_memcmp(k_cd_sector, "PS-X EXE", 8)) return 0;
    k_memcpy(hdr, k_cd_sector + 0x10, sizeof *hdr);
    return 1;
}

/* The text of the file LoadTest found, to t_addr, as one stream straight to
 * RAM; a partial last sector arrives in the sector buffer in that stream. */
K_COLD static int load_body(const ExecHdr* h) {
    if (!user_span(h->t_addr, h->t_size) || h->t_size > s_file_size - 2048) return 0;
    uint32_t whole = h->t_size / 2048, rest = h->t_size % 2048;
    uint8_t* d = (uint8_t*)h->t_addr;
    if (whole + (rest != 0) && !cd_read_stream(s_file_lba + 1, whole + (rest != 0), d, rest ? k_cd_sector : 0))
        return 0;
    if (rest) k_memcpy(d + whole * 2048, k_cd_sector, rest);
    k_flush_cache();
    return 1;
}

/* A(42h). The drive is polled with interrupts off, so a program's own CD-ROM
 * interrupt handler cannot take the loader's sectors. */
K_COLD int k_load(const char* name, ExecHdr* hdr) {
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12" ::"r"(sr & ~1u));
    int ok = k_load_test(name, hdr) && load_body(hdr);
    __asm__ volatile("mtc0 %0, $12" ::"r"(sr));
    return ok;
}

/* A(43h): BSS cleared, stack and gp from the header, the program entered
 * with a0/a1; 1 when it returns. A BSS outside user RAM is refused. */
K_COLD int k_exec(ExecHdr* hdr, int a0, int a1) {
    if (!k_guest_span(hdr, sizeof *hdr)) return 0;
    if (hdr->b_size) {
        if (!user_span(hdr->b_addr, hdr->b_size)) {
            k_printf("karvo bios: Exec: BSS %x+%x lies outside user memory\n", hdr->b_addr, hdr->b_size);
            return 0;
        }
        k_memset((void*)hdr->b_addr, 0, hdr->b_size);
    }
    return k_exec_enter(hdr, a0, a1);
}

/* Saves sp, fp, gp, ra and s0 in the header's reserved words, sets sp/fp
 * (unless the stack base is 0) and gp, and enters the program with every
 * scratch register cleared, so a program starts from the same registers
 * however the kernel got here; restores them when it returns. */
__asm__(
    "    .text\n"
    "    .globl k_exec_enter\n"
    "    .type k_exec_enter, @function\n"
    "    .set push\n"
    "    .set noreorder\n"
    "    .set noat\n"
    "k_exec_enter:\n"
    "    sw $sp, 0x28($a0)\n"
    "    sw $fp, 0x2C($a0)\n"
    "    sw $gp, 0x30($a0)\n"
    "    sw $ra, 0x34($a0)\n"
    "    sw $s0, 0x38($a0)\n"
    "    move $s0, $a0\n"
    "    lw $t0, 0x20($a0)\n"
    "    lw $t1, 0x24($a0)\n"
    "    beqz $t0, 1f\n"
    "    nop\n"
    "    addu $sp, $t0, $t1\n"
    "    move $fp, $sp\n"
    "1:  lw $gp, 4($s0)\n"
    "    lw $t9, 0($s0)\n"
    "    move $a0, $a1\n"
    "    move $a1, $a2\n"
    "    mthi $zero\n"
    "    mtlo $zero\n"
    "    move $at, $zero\n"
    "    move $v0, $zero\n"
    "    move $v1, $zero\n"
    "    move $a2, $zero\n"
    "    move $a3, $zero\n"
    "    move $t0, $zero\n"
    "    move $t1, $zero\n"
    "    move $t2, $zero\n"
    "    move $t3, $zero\n"
    "    move $t4, $zero\n"
    "    move $t5, $zero\n"
    "    move $t6, $zero\n"
    "    move $t7, $zero\n"
    "    jalr $t9\n"
    "    move $t8, $zero\n"
    "    lw $sp, 0x28($s0)\n"
    "    lw $fp, 0x2C($s0)\n"
    "    lw $gp, 0x30($s0)\n"
    "    lw $ra, 0x34($s0)\n"
    "    lw $s0, 0x38($s0)\n"
    "    jr $ra\n"
    "    li $v0, 1\n"
    "    .set pop\n"
    "    .size k_exec_enter, .-k_exec_enter\n");

__attribute__((noreturn)) K_COLD static void boot_fail(const char* why) {
    k_printf("karvo shell: %s\n", why);
    k_halt();
}

/* Start of the value of "KEY = value" in the SYSTEM.CNF text, or 0. */
K_COLD static const char* cnf_value(const char* cnf, const char* key) {
    int klen = k_strlen(key);
    for (const char* p = cnf; *p;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
        int match = 1;
        for (int i = 0; i < klen; i++)
            if (k_toupper(p[i]) != key[i]) match = 0;
        const char* q = p + klen;
        while (*q == ' ' || *q == '\t') q++;
        if (match && *q == '=') {
            q++;
            while (*q == ' ' || *q == '\t') q++;
            return q;
        }
        while (*p && *p != '\n') p++;
    }
    return 0;
}

K_COLD static uint32_t hex_value(const char* s, uint32_t dflt) {
    if (!s) return dflt;
    uint32_t v = 0;
    int any = 0;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    for (;; s++, any = 1) {
        int c = k_toupper(*s);
        if (c >= '0' && c <= '9') v = v * 16 + (c - '0');
        else if (c >= 'A' && c <= 'F') v = v * 16 + (c - 'A' + 10);
        else break;
    }
    return any ? v : dflt;
}

/* SYSTEM.CNF: the boot path (its argument to 0x180), the control block
 * counts and the stack; PSX.EXE without one. */
K_COLD static void read_system_cnf(void) {
    uint32_t lba, size;
    if (!cd_find_file("cdrom:\\SYSTEM.CNF;1", &lba, &size)) {
        if (!cd_find_file("cdrom:\\PSX.EXE;1", &lba, &size)) boot_fail("no SYSTEM.CNF on the disc");
        k_memcpy(s_boot_name, "cdrom:\\PSX.EXE;1", 17);
        k_set_conf(16, 4, 0x801FFF00u);
        return;
    }
    if (!size || !cd_read_sectors(lba, 1, k_cd_sector)) boot_fail("cannot read SYSTEM.CNF");
    char* cnf = (char*)k_cd_sector;
    cnf[size < 2047 ? size : 2047] = 0;
    const char* b = cnf_value(cnf, "BOOT");
    int n = 0;
    while (b && b[n] && b[n] != ' ' && b[n] != '\t' && b[n] != '\r' && b[n] != '\n' && n < (int)sizeof s_boot_name - 1) {
        s_boot_name[n] = b[n];
        n++;
    }
    s_boot_name[n] = 0;
    if (!n) boot_fail("no BOOT line in SYSTEM.CNF");
    /* The rest of the BOOT line is the program's command line. */
    const char* arg = b + n;
    while (*arg == ' ' || *arg == '\t') arg++;
    char* cl = (char*)0x80000180u;
    int k = 0;
    while (arg[k] && arg[k] != '\r' && arg[k] != '\n' && k < 127) {
        cl[k] = arg[k];
        k++;
    }
    cl[k] = 0;
    uint32_t tcb = hex_value(cnf_value(cnf, "TCB"), 4);
    uint32_t ev = hex_value(cnf_value(cnf, "EVENT"), 16);
    uint32_t stack = hex_value(cnf_value(cnf, "STACK"), 0x801FFF00u);
    if (!user_span(stack - 4, 4)) stack = 0x801FFF00u;
    s_cnf_ev = ev;
    s_cnf_tcb = tcb;
    s_cnf_stack = stack;
    k_set_conf(ev, tcb, stack);
}

/* [addr, addr + len) between 0x10000 and the stack top. */
K_COLD static int below_stack(uint32_t addr, uint32_t len, uint32_t stack) {
    return !len || (user_span(addr, len) && (addr & 0x1FFFFFFFu) + len <= (stack & 0x1FFFFFFFu));
}

/* The boot: after the intro (or in its place), and again for _boot and the
 * end of LoadExec. A warm boot keeps the SYSTEM.CNF it read. */
K_COLD void k_boot(int warm) {
    k_puts("karvo shell");
    /* _96_init through its row, as the boot does before every boot program:
     * first, so that its Init and volume descriptor read serve the loader
     * too. Nothing else uses the drive until the program starts, so the
     * reads follow each other without a Pause, and one ends them. */
    cd_keep_reading(1);
    if (!((int (*)(void))((KFn*)0x80000200u)[0x54])()) boot_fail("no disc");
    if (!warm) read_system_cnf();
    k_printf("karvo shell: boot %s\n", s_boot_name);
    const uint32_t stack = k_stack_top();
    if (!k_load_test(s_boot_name, &s_hdr)) boot_fail("cannot load the boot program");
    if (!below_stack(s_hdr.t_addr, s_hdr.t_size, stack) || !below_stack(s_hdr.b_addr, s_hdr.b_size, stack))
        boot_fail("the boot program does not fit in memory");
    if (!load_body(&s_hdr)) boot_fail("cannot load the boot program");
    cd_keep_reading(0);
    s_hdr.s_addr = s_last_base = stack;
    s_hdr.s_size = s_last_off = 0;
    /* The console's kernel leaves its shell with interrupts on: a boot
     * program may wait for its pad buffers without enabling them itself. */
    k_syscall(2, 0); /* ExitCriticalSection */
    k_exec(&s_hdr, 1, 0);
    k_printf("karvo shell: the boot program returned\n");
    end_chain();
}

/* A(A0h): the kernel again and the boot program again, no intro, the same
 * SYSTEM.CNF; on the kernel's own stack. */
K_COLD __attribute__((noreturn)) static void k_reboot(void) {
    k_start_kernel();
    k_set_conf(s_cnf_ev, s_cnf_tcb, s_cnf_stack);
    k_boot(1);
    k_halt();
}
extern char __kboot_stack_end[], __kboot_stack_top[];
K_COLD __attribute__((noreturn)) static void k_warm_boot(void) {
    __asm__ volatile("addiu $sp, %0, -16" ::"r"(__kboot_stack_top));
    k_reboot();
}

/* A(51h): the named program with the given stack, then the boot program
 * again with the stack the running program had; when that returns too, the
 * run ends as after the boot program. The name's path part is upper-cased
 * and gets ";1" when it has no version. */
K_COLD static int k_load_exec(const char* name, uint32_t base, uint32_t off) {
    char path[64];
    static ExecHdr hdr;
    const uint32_t keep_base = s_last_base, keep_off = s_last_off;
    int ok = copy_name(path, name, sizeof path - 2);
    if (ok) {
        int i = 0, dev = 0, ver = 0;
        while (path[i] && path[i] != ':') i++;
        dev = path[i] == ':';
        for (int j = dev ? i : 0; path[j]; j++) {
            path[j] = k_toupper(path[j]);
            if (path[j] == ';') ver = 1;
        }
        if (!ver) k_memcpy(path + k_strlen(path), ";1", 3);
    }
    k_syscall(2, 0); /* ExitCriticalSection */
    if (ok && k_load(path, &hdr)) {
        hdr.s_addr = s_last_base = base;
        hdr.s_size = s_last_off = off;
        k_exec(&hdr, 1, 0);
    } else {
        k_printf("karvo bios: LoadExec cannot load %s\n", ok ? path : "(bad name)");
    }
    k_syscall(2, 0);
    s_last_base = keep_base;
    s_last_off = keep_off;
    if (k_load(s_boot_name, &hdr)) {
        hdr.s_addr = keep_base;
        hdr.s_size = keep_off;
        k_exec(&hdr, 1, 0);
    }
    k_printf("karvo shell: the boot program returned\n");
    end_chain();
    return 0;
}

/* A(52h): the stack top programs are started with (SYSTEM.CNF's STACK,
 * or SetConf's). */
K_COLD static uint32_t k_get_sys_sp(void) {
    return k_stack_top();
}

K_COLD static void k_exit(int code) {
    k_printf("karvo bios: program exit %d\n", code);
    k_halt();
}

K_COLD static void k_system_error(int type, int code) {
    k_printf("karvo bios: SystemError(%c, %x)\n", type, code);
    k_halt();
}

K_COLD void k_install_exec(KFn* a0, KFn* b0, KFn* c0) {
    (void)c0;
    a0[0x06] = F(k_exit); a0[0x3A] = F(k_exit); a0[0x41] = F(k_load_test); a0[0x42] = F(k_load);
    a0[0x43] = F(k_exec); a0[0x44] = F(k_flush_cache); a0[0x51] = F(k_load_exec); a0[0x52] = F(k_get_sys_sp);
    a0[0xA0] = F(k_warm_boot); a0[0xA1] = F(k_system_error);
    b0[0x38] = F(k_exit);
}
