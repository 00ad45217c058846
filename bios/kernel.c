/* Kernel start-up: devices to rest, the A0/B0/C0 call tables filled by each
 * module, the vectors and the fixed low-RAM layout, the control blocks
 * (SetConf), system information, then the intro and the boot. */
#include "kernel.h"

extern void k_a0_entry(void), k_b0_entry(void), k_c0_entry(void), k_exc_entry(void);
extern void k_a0_unknown(void), k_b0_unknown(void), k_c0_unknown(void);

#define RCNT_MODE(t) IO32(0xBF801104u + (t) * 0x10)
#define SHELL_ENTRY 0x80030000u
#define KMEM_BASE 0x8000E000u /* ExCB, PCB, EvCB and TCB tables */
#define KMEM_END 0x80010000u

uint8_t k_exc_stack[2048] __attribute__((aligned(8)));
KFn k_b0_table[96];
KFn k_c0_table[32];

/* TCB count, EvCB count, stack top, in this order: GetConf's entry
 * (patch.c) leads games that set them without SetConf here. */
uint32_t k_conf[3] = {4, 16, 0x801FFF00u};
#define s_num_threads k_conf[0]
#define s_num_events k_conf[1]
#define s_stack_top k_conf[2]
extern void k_get_conf_entry(void);
void k_get_conf(uint32_t* ev, uint32_t* th, uint32_t* st);

/* The compiler's own calls (structure copies and clears). */
void* memcpy(void* d, const void* s, uint32_t n) {
    return k_memcpy(d, s, n);
}
void* memset(void* d, int c, uint32_t n) {
    return k_memset(d, c, n);
}

static int k_return0(void) {
    return 0;
}

/* ---- system configuration ---- */
uint32_t k_stack_top(void) {
    return s_stack_top;
}

K_COLD static int conf_fits(uint32_t events, uint32_t threads) {
    return events && threads && events <= 0x100 && threads <= 0x40 &&
           0x40 + events * (sizeof(EvCb) + 8) + threads * (sizeof(Tcb) + 8) <= KMEM_END - KMEM_BASE;
}

/* A(9Ch): new ExCB, PCB, EvCB and TCB tables in kernel memory; all events,
 * handlers and threads are gone except the running thread, which becomes
 * thread 0. A configuration that does not fit keeps the previous counts
 * (the defaults when a game stored counts that do not fit either). */
K_COLD void k_set_conf(uint32_t events, uint32_t threads, uint32_t stack) {
    if (!conf_fits(events, threads)) {
        k_printf("karvo bios: SetConf(%x, %x) does not fit kernel memory\n", events, threads);
        events = s_num_events;
        threads = s_num_threads;
        if (!conf_fits(events, threads)) events = 16, threads = 4;
    }
    Tcb cur;
    uint32_t* pcb_old = (uint32_t*)LOW32(0x108);
    const int have_cur = pcb_old && *pcb_old && k_guest_span((void*)*pcb_old, sizeof(Tcb));
    if (have_cur) k_memcpy(&cur, (void*)*pcb_old, sizeof(Tcb));
    s_num_events = events;
    s_num_threads = threads;
    if (stack) s_stack_top = stack;
    k_sys_init_memory((void*)KMEM_BASE, KMEM_END - KMEM_BASE);
    uint32_t* excb = k_alloc_kernel(0x20);
    k_memset(excb, 0, 0x20);
    LOW32(0x100) = (uint32_t)excb;
    LOW32(0x104) = 0x20;
    uint32_t* pcb = k_alloc_kernel(4);
    LOW32(0x108) = (uint32_t)pcb;
    LOW32(0x10C) = 4;
    Tcb* t = k_alloc_kernel(threads * sizeof(Tcb));
    k_memset(t, 0, threads * sizeof(Tcb));
    for (uint32_t i = 0; i < threads; i++) t[i].status = 0x1000;
    if (have_cur) k_memcpy(&t[0], &cur, sizeof(Tcb));
    t[0].status = 0x4000;
    LOW32(0x110) = (uint32_t)t;
    LOW32(0x114) = threads * sizeof(Tcb);
    pcb[0] = (uint32_t)t;
    EvCb* ev = k_alloc_kernel(events * sizeof(EvCb));
    k_memset(ev, 0, events * sizeof(EvCb));
    LOW32(0x120) = (uint32_t)ev;
    LOW32(0x124) = events * sizeof(EvCb);
    k_irq_defaults(); /* the kernel's own chain elements into the new ExCB */
}

K_COLD void k_get_conf(uint32_t* ev, uint32_t* th, uint32_t* st) {
    if (k_guest_span(ev, 4)) *ev = s_num_events;
    if (k_guest_span(th, 4)) *th = s_num_threads;
    if (k_guest_span(st, 4)) *st = s_stack_top;
}

/* A(9Fh): 2 or 8 MiB; the size register and the word at 0x60. */
K_COLD static int k_set_mem(uint32_t mb) {
    if (mb != 2 && mb != 8) return 0;
    IO32(0xBF801060u) = mb == 8 ? 0x00000B88u : 0x00000888u;
    LOW32(0x60) = mb;
    return 1;
}

static const char k_version[] = "karvo open BIOS kernel";

K_COLD static uint32_t k_get_system_info(uint32_t idx) {
    static const uint16_t words[] = {0, 0x400, 0, 0x200, 0, 0, 1, 1, 1}; /* 06h-0Eh */
    if (idx == 0) return 0x20251219u; /* kernel date, BCD */
    if (idx == 1) return 3;
    if (idx == 2) return (uint32_t)k_version;
    if (idx == 5) return LOW32(0x60) << 10;
    if (idx >= 6 && idx <= 0x0E) return words[idx - 6];
    return 0;
}

static void install_stub(uint32_t at, uint32_t target, uint32_t reg) {
    uint32_t hi = (target + 0x8000u) >> 16, lo = target & 0xFFFF;
    LOW32(at) = 0x3C000000u | (reg << 16) | hi;                   /* lui reg, hi */
    LOW32(at + 4) = 0x24000000u | (reg << 21) | (reg << 16) | lo; /* addiu reg, reg, lo */
    LOW32(at + 8) = (reg << 21) | 0x08;                           /* jr reg */
    LOW32(at + 12) = 0;
}

/* A(B2h): the kernel's I/O abort point. Nothing sets another (A(53h) is
 * the PS2's), so the jump there ends the program with one line. */
K_COLD static void k_ioabort_raw(int param) {
    k_printf("karvo bios: I/O abort (%d), the program stops here\n", param);
    k_halt();
}

/* The text at s, or "" when it is not readable memory ending within 256
 * bytes (the original passes garbage as the second text at times). */
K_COLD static const char* text_or_empty(const char* s) {
    for (int i = 0; i < 256 && k_guest_readable(s + i, 1); i++)
        if (!s[i]) return s;
    return "";
}

/* C(19h): both texts, then the abort with 1. */
K_COLD static void k_ioabort(const char* txt1, const char* txt2) {
    k_printf("%s %s\n", text_or_empty(txt1), text_or_empty(txt2));
    k_ioabort_raw(1);
}

/* The character sets in ROM (charset.S): 16x15 glyphs of 30 bytes,
 * charset 2 holding the defined cells of JIS rows 1-8 (8140h-84BEh),
 * charset 3 the level 1 kanji (889Fh-9872h). */
#define CHARSET2 0xBFC66000u
#define CHARSET3 0xBFC69D68u
/* Defined cells of JIS rows 1-8 as (row, first, last); charset 2 holds
 * them in this order, 30 bytes each. */
static const uint8_t k_jis_cells[][3] = {{1, 1, 94},  {2, 1, 14},  {2, 26, 33}, {2, 42, 48}, {2, 60, 74},
                                         {2, 82, 89}, {2, 94, 94}, {3, 16, 25}, {3, 33, 58}, {3, 65, 90},
                                         {4, 1, 83},  {5, 1, 86},  {6, 1, 24},  {6, 33, 56}, {7, 1, 33},
                                         {7, 49, 81}, {8, 1, 32}};

/* The glyph's offset within its charset and the charset's address; -1 for
 * a code in neither. */
K_COLD static int krom_locate(uint32_t code, uint32_t* base) {
    uint32_t lead = code >> 8 & 0xFF, trail = code & 0xFF;
    if ((code >> 16) || trail < 0x40 || trail == 0x7F || trail > 0xFC || lead < 0x81 || lead > 0x9F) return -1;
    /* Shift-JIS to JIS row and cell (1-94) */
    uint32_t t = trail - 0x40 - (trail > 0x7F);
    uint32_t row = (lead - 0x81) * 2 + 1 + (t >= 94), cell = t % 94 + 1;
    if (row >= 16 && row <= 47) {
        uint32_t n = (row - 16) * 94 + cell - 1;
        *base = CHARSET3;
        return n < 2965 ? (int)(n * 30) : -1;
    }
    uint32_t n = 0;
    *base = CHARSET2;
    for (uint32_t i = 0; i < sizeof k_jis_cells / sizeof k_jis_cells[0]; i++) {
        const uint8_t* r = k_jis_cells[i];
        if (r[0] == row && cell >= r[1] && cell <= r[2]) return (int)((n + cell - r[1]) * 30);
        n += r[2] - r[1] + 1u;
    }
    return -1;
}

/* B(53h): the glyph's offset within its charset, -1 for a code in neither. */
K_COLD static int k_krom2_offset(uint32_t code) {
    uint32_t base;
    return krom_locate(code, &base);
}

/* B(51h): the glyph's ROM address, -1 for a code in neither charset. */
K_COLD static int k_krom2_raw_add(uint32_t code) {
    uint32_t base;
    const int off = krom_locate(code, &base);
    return off < 0 ? -1 : (int)(base + (uint32_t)off);
}

/* A(45h): the three call vectors. */
K_COLD static void k_init_vectors(void) {
    install_stub(0xA0, (uint32_t)k_a0_entry, 8);
    install_stub(0xB0, (uint32_t)k_b0_entry, 8);
    install_stub(0xC0, (uint32_t)k_c0_entry, 8);
}

/* C(1Ch): the file functions of the B table into their A rows. */
K_COLD static void k_adjust_a0_table(void) {
    KFn* a0 = (KFn*)0x80000200u;
    for (int i = 0; i < 10; i++) a0[i] = k_b0_table[0x32 + i];
    for (int i = 0; i < 4; i++) a0[0x3B + i] = k_b0_table[0x3C + i];
}

/* The documented "return 0" rows and the system functions; the other
 * modules fill their own rows after this (the CD-ROM, card, pad, file and
 * interrupt functions, B(56h)/B(57h)). */
K_COLD static void k_install_kernel(KFn* a0, KFn* b0, KFn* c0) {
    for (int i = 0x57; i <= 0x5A; i++) a0[i] = F(k_return0);
    for (int i = 0x73; i <= 0x8F; i++)
        if (i != 0x78 && i != 0x7C && i != 0x7E && i != 0x81) a0[i] = F(k_return0);
    a0[0xB0] = a0[0xB1] = a0[0xB3] = F(k_return0);
    for (int i = 0x0E; i <= 0x14; i++)
        if (i < 0x12 || i == 0x14) c0[i] = F(k_return0);
    a0[0x45] = F(k_init_vectors);
    a0[0x9C] = F(k_set_conf); a0[0x9D] = k_get_conf_entry; a0[0x9F] = F(k_set_mem);
    a0[0xB2] = F(k_ioabort_raw); a0[0xB4] = F(k_get_system_info);
    b0[0x51] = F(k_krom2_raw_add); b0[0x53] = F(k_krom2_offset);
    c0[0x19] = F(k_ioabort); c0[0x1C] = F(k_adjust_a0_table);
}

K_COLD static void install_tables(void) {
    KFn* a0 = (KFn*)0x80000200u;
    for (int i = 0; i < 192; i++) a0[i] = k_a0_unknown;
    for (int i = 0; i < 96; i++) k_b0_table[i] = k_b0_unknown;
    for (int i = 0; i < 32; i++) k_c0_table[i] = k_c0_unknown;
    k_install_kernel(a0, k_b0_table, k_c0_table);
    k_install_printf(a0, k_b0_table, k_c0_table);
    k_install_libc(a0, k_b0_table, k_c0_table);
    k_install_heap(a0, k_b0_table, k_c0_table);
    k_install_event(a0, k_b0_table, k_c0_table);
    k_install_thread(a0, k_b0_table, k_c0_table);
    k_install_irq(a0, k_b0_table, k_c0_table);
    k_install_pad(a0, k_b0_table, k_c0_table);
    k_install_gpu(a0, k_b0_table, k_c0_table);
    k_install_exec(a0, k_b0_table, k_c0_table);
    k_install_file(a0, k_b0_table, k_c0_table);
    k_install_cdrom(a0, k_b0_table, k_c0_table);
    k_install_card(a0, k_b0_table, k_c0_table);
    install_stub(0x80, (uint32_t)k_exc_entry, 26);
    k_init_vectors();
}

/* Devices to their quiet power-on state before anything is enabled: GPU
 * reset, SPU off and silent, root counters counting plainly, DMA with the
 * default priorities and no channel on, controller and serial ports idle. */
K_COLD static void devices_init(void) {
    IO32(0xBF801814u) = 0;              /* GP1(00h): reset the GPU */
    IO16(0xBF801DAAu) = 0;              /* SPU control: off */
    IO16(0xBF801D80u) = 0;              /* SPU main volume left */
    IO16(0xBF801D82u) = 0;              /* and right */
    for (int t = 0; t < 3; t++) RCNT_MODE(t) = 0;
    IO32(0xBF8010F0u) = 0x07654321u;    /* DPCR */
    IO32(0xBF8010F4u) = 0;              /* DICR */
    IO16(0xBF80104Au) = 0;              /* controller port control */
    IO16(0xBF80105Au) = 0;              /* serial port control */
}

/* Everything a cold or a warm boot starts from; the kernel runs on its own
 * stack in kernel RAM. */
K_COLD void k_start_kernel(void) {
    I_MASK = 0;
    I_STAT = 0;
    __asm__ volatile("mtc0 %0, $12" ::"r"(0u)); /* interrupts off, BEV off */
    devices_init();
    LOW32(0x60) = 2; /* RAM size in MiB */
    LOW32(0x64) = 0;
    LOW32(0x68) = 0xFF;
    LOW32(0x108) = 0;
    k_set_conf(16, 4, 0x801FFF00u);
    install_tables();
    /* The garbage area games read through null pointers: the exception
     * stub's words, the first one smashed as the console's drive waits do. */
    LOW32(0x0) = 3;
    LOW32(0x4) = 0x275A0C80u;
    LOW32(0x8) = 0x03400008u;
    LOW32(0xC) = 0;
    __asm__ volatile("mtc0 %0, $12" ::"r"(0x400u)); /* IM2 on, interrupts still off */
}

K_COLD void kernel_boot(void) {
    k_start_kernel();
    k_puts("karvo open BIOS");
    /* The intro at 0x80030000 returns its answer; the boot is the kernel's. */
    LOW32(0xDFFC) = ((uint32_t(*)(void))SHELL_ENTRY)();
    k_boot(0);
}
