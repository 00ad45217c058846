/* The shell, run from RAM at 0x80030000: brings up the CD-ROM, reads
 * SYSTEM.CNF (BOOT, TCB, EVENT, STACK), loads the PS-X EXE and starts it.
 * Without a disc or a usable SYSTEM.CNF it says so and waits. */
#include "kernel.h"

static char s_cnf[2048];
static char s_boot[128];
static ExecHdr s_hdr;

__attribute__((noreturn)) static void wait_forever(const char* why) {
    k_printf("karvo shell: %s\n", why);
    for (;;) {}
}

/* Value of "KEY = value" in the SYSTEM.CNF text, or 0. */
static const char* cnf_value(const char* key, char* out, int cap) {
    int klen = k_strlen(key);
    for (const char* p = s_cnf; *p;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
        int match = 1;
        for (int i = 0; i < klen; i++)
            if (k_toupper(p[i]) != key[i]) match = 0;
        const char* q = p + klen;
        while (*q == ' ' || *q == '\t') q++;
        if (match && *q == '=') {
            q++;
            while (*q == ' ' || *q == '\t') q++;
            int n = 0;
            while (*q && *q != '\r' && *q != '\n' && *q != ' ' && *q != '\t' && n < cap - 1) out[n++] = *q++;
            out[n] = 0;
            return out;
        }
        while (*p && *p != '\n') p++;
    }
    return 0;
}

static uint32_t hex_value(const char* s, uint32_t dflt) {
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

__attribute__((section(".shell.entry"), noreturn)) void shell_main(void) {
    char val[32];
    k_puts("karvo shell");
    if (!cd_init()) wait_forever("no disc");
    uint32_t lba, size;
    if (cd_find_file("cdrom:\\SYSTEM.CNF;1", &lba, &size)) {
        int fd = cd_open("cdrom:\\SYSTEM.CNF;1", 1);
        int n = fd >= 0 ? cd_read(fd, s_cnf, sizeof s_cnf - 1) : -1;
        if (fd >= 0) cd_close(fd);
        if (n <= 0) wait_forever("cannot read SYSTEM.CNF");
        s_cnf[n] = 0;
        if (!cnf_value("BOOT", s_boot, sizeof s_boot)) wait_forever("no BOOT line in SYSTEM.CNF");
        uint32_t tcb = hex_value(cnf_value("TCB", val, sizeof val), 4);
        uint32_t ev = hex_value(cnf_value("EVENT", val, sizeof val), 16);
        uint32_t stack = hex_value(cnf_value("STACK", val, sizeof val), 0x801FFF00u);
        k_set_conf(ev, tcb, stack);
    } else if (cd_find_file("cdrom:\\PSX.EXE;1", &lba, &size)) {
        k_memcpy(s_boot, "cdrom:\\PSX.EXE;1", 17);
    } else {
        wait_forever("no SYSTEM.CNF on the disc");
    }
    k_printf("karvo shell: boot %s\n", s_boot);
    if (!k_load(s_boot, &s_hdr)) wait_forever("cannot load the boot program");
    s_hdr.s_addr = k_stack_top();
    s_hdr.s_size = 0;
    k_exec(&s_hdr, 1, 0);
    k_printf("karvo shell: the boot program returned\n");
    /* Nothing runs after the boot program: a jump to 0 ends the dispatch
     * chain, so the run returns normally. */
    __asm__ volatile("jr $zero\n\tnop");
    for (;;) {}
}
