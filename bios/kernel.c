/* Kernel services in RAM: start-up (vectors, tables, banner, shell), the
 * exception dispatcher (interrupts, events, SYSCALL, hooks), console output,
 * string and memory functions, heap, events, threads, timers, pads and
 * program loading; plus the A0/B0/C0 call tables. */
#include "kernel.h"

typedef void (*KFn)(void);
#define F(x) ((KFn)(x))

extern void k_a0_entry(void), k_b0_entry(void), k_c0_entry(void), k_exc_entry(void);
extern void k_a0_unknown(void), k_b0_unknown(void), k_c0_unknown(void);
extern void k_return_from_exception(void), k_change_thread(void);
extern void k_exc_return(void);

#define SHELL_ENTRY 0x80030000u
#define KMEM_BASE 0x8000E000u /* ExCB, PCB, EvCB and TCB tables */
#define KMEM_END 0x80010000u

uint8_t k_exc_stack[2048] __attribute__((aligned(8)));
KFn k_b0_table[96];
KFn k_c0_table[32];

static uint32_t s_stack_top = 0x801FFF00u;
static uint32_t s_num_events = 16, s_num_threads = 4;
static uint32_t s_kmem_next = KMEM_BASE;
static uint32_t* s_custom_exit;
static int s_clear_irq[4] = {1, 1, 1, 1}; /* root counters 0-2, VBlank */
static uint8_t* s_pad_buf[2];
static int s_pad_size[2];
static int s_pad_started;
static uint32_t s_rand = 24381;

#define RCNT(t, r) IO32(0xBF801100u + (t) * 0x10 + (r))
#define RCNT_MODE(t) RCNT(t, 4)

/* ---- console ---- */
void k_putchar(int c) {
    if (c == '\n') TTY_PORT = '\r';
    TTY_PORT = (uint8_t)c;
}

void k_puts(const char* s) {
    if (!s) s = "<NULL>";
    while (*s) k_putchar(*s++);
    k_putchar('\n');
}

static void out_num(uint32_t v, int base, int neg, int width, int zero, int left, int upper) {
    char buf[12];
    int n = 0;
    const char* dig = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        buf[n++] = dig[v % base];
        v /= base;
    } while (v);
    int len = n + neg;
    if (neg && zero) k_putchar('-');
    if (!left)
        for (; len < width; len++) k_putchar(zero ? '0' : ' ');
    if (neg && !zero) k_putchar('-');
    while (n) k_putchar(buf[--n]);
    if (left)
        for (; len < width; len++) k_putchar(' ');
}

int k_vprintf(const char* fmt, va_list ap) {
    for (; *fmt; fmt++) {
        if (*fmt != '%') {
            k_putchar(*fmt);
            continue;
        }
        int left = 0, zero = 0, width = 0;
        fmt++;
        for (;; fmt++) {
            if (*fmt == '-') left = 1;
            else if (*fmt == '0') zero = 1;
            else if (*fmt == '+' || *fmt == ' ' || *fmt == '#') continue;
            else break;
        }
        if (*fmt == '*') {
            width = va_arg(ap, int);
            fmt++;
        }
        while (*fmt >= '0' && *fmt <= '9') width = width * 10 + (*fmt++ - '0');
        if (*fmt == '.') {
            fmt++;
            while ((*fmt >= '0' && *fmt <= '9') || *fmt == '*') fmt++;
        }
        while (*fmt == 'l' || *fmt == 'h') fmt++;
        if (left) zero = 0;
        switch (*fmt) {
        case 'd':
        case 'i': {
            int v = va_arg(ap, int);
            out_num(v < 0 ? (uint32_t)-v : (uint32_t)v, 10, v < 0, width, zero, left, 0);
            break;
        }
        case 'u': out_num(va_arg(ap, uint32_t), 10, 0, width, zero, left, 0); break;
        case 'o': out_num(va_arg(ap, uint32_t), 8, 0, width, zero, left, 0); break;
        case 'x': out_num(va_arg(ap, uint32_t), 16, 0, width, zero, left, 0); break;
        case 'X': out_num(va_arg(ap, uint32_t), 16, 0, width, zero, left, 1); break;
        case 'p': out_num(va_arg(ap, uint32_t), 16, 0, 8, 1, 0, 0); break;
        case 'c': k_putchar(va_arg(ap, int)); break;
        case 's': {
            const char* s = va_arg(ap, const char*);
            if (!s) s = "<NULL>";
            int len = k_strlen(s);
            if (!left)
                for (; len < width; len++) k_putchar(' ');
            while (*s) k_putchar(*s++);
            if (left)
                for (; len < width; len++) k_putchar(' ');
            break;
        }
        case '\0': return 0;
        default: k_putchar(*fmt); break;
        }
    }
    return 0;
}

int k_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    k_vprintf(fmt, ap);
    va_end(ap);
    return 0;
}

int k_unknown_call(uint32_t vec, uint32_t fn) {
    k_printf("karvo bios: unknown call %X(%02Xh)\n", vec, fn);
    return -1;
}

static int k_write(int fd, const char* src, int len) {
    if (fd > 1) return -1;
    for (int i = 0; i < len; i++) k_putchar(src[i]);
    return len;
}

static int k_putc(int c, int fd) {
    (void)fd;
    k_putchar(c);
    return c;
}

/* ---- strings and memory (names follow the call table) ---- */
int k_strlen(const char* s) {
    int n = 0;
    if (s)
        while (s[n]) n++;
    return n;
}
static char* k_strcpy(char* d, const char* s) {
    char* r = d;
    while ((*d++ = *s++)) {}
    return r;
}
static char* k_strncpy(char* d, const char* s, int n) {
    char* r = d;
    while (n > 0 && *s) *d++ = *s++, n--;
    while (n-- > 0) *d++ = 0;
    return r;
}
static char* k_strcat(char* d, const char* s) {
    k_strcpy(d + k_strlen(d), s);
    return d;
}
static char* k_strncat(char* d, const char* s, int n) {
    char* p = d + k_strlen(d);
    while (n-- > 0 && *s) *p++ = *s++;
    *p = 0;
    return d;
}
static int k_strncmp(const char* a, const char* b, int n) {
    for (; n > 0; n--, a++, b++) {
        if (*a != *b) return (uint8_t)*a - (uint8_t)*b;
        if (!*a) return 0;
    }
    return 0;
}
static int k_strcmp(const char* a, const char* b) {
    return k_strncmp(a, b, 0x7FFFFFFF);
}
static char* k_strchr(const char* s, int c) {
    for (;; s++) {
        if (*s == (char)c) return (char*)s;
        if (!*s) return 0;
    }
}
static char* k_strrchr(const char* s, int c) {
    const char* r = 0;
    for (;; s++) {
        if (*s == (char)c) r = s;
        if (!*s) return (char*)r;
    }
}
static char* k_strpbrk(const char* s, const char* l) {
    for (; *s; s++)
        if (k_strchr(l, *s)) return (char*)s;
    return 0;
}
static int k_strspn(const char* s, const char* l) {
    int n = 0;
    while (s[n] && k_strchr(l, s[n])) n++;
    return n;
}
static int k_strcspn(const char* s, const char* l) {
    int n = 0;
    while (s[n] && !k_strchr(l, s[n])) n++;
    return n;
}
static char* s_tok;
static char* k_strtok(char* s, const char* l) {
    if (!s) s = s_tok;
    if (!s) return 0;
    s += k_strspn(s, l);
    if (!*s) return s_tok = 0;
    char* e = s + k_strcspn(s, l);
    s_tok = *e ? e + 1 : 0;
    *e = 0;
    return s;
}
static char* k_strstr(const char* s, const char* sub) {
    int n = k_strlen(sub);
    for (; *s; s++)
        if (!k_strncmp(s, sub, n)) return (char*)s;
    return n ? 0 : (char*)s;
}
int k_toupper(int c) {
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}
static int k_tolower(int c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}
void* k_memcpy(void* d, const void* s, uint32_t n) {
    uint8_t* dp = d;
    const uint8_t* sp = s;
    if (!d || !s) return 0;
    while (n--) *dp++ = *sp++;
    return d;
}
void* k_memset(void* d, int c, uint32_t n) {
    uint8_t* dp = d;
    if (!d) return 0;
    while (n--) *dp++ = (uint8_t)c;
    return d;
}
static void* k_memmove(void* d, const void* s, uint32_t n) {
    uint8_t* dp = d;
    const uint8_t* sp = s;
    if (dp <= sp || dp >= sp + n) return k_memcpy(d, s, n);
    while (n--) dp[n] = sp[n];
    return d;
}
static int k_memcmp(const void* a, const void* b, uint32_t n) {
    const uint8_t *x = a, *y = b;
    for (; n; n--, x++, y++)
        if (*x != *y) return *x - *y;
    return 0;
}
static void* k_memchr(const void* s, int c, uint32_t n) {
    const uint8_t* p = s;
    for (; n; n--, p++)
        if (*p == (uint8_t)c) return (void*)p;
    return 0;
}
static void k_bcopy(const void* s, void* d, uint32_t n) {
    k_memmove(d, s, n);
}
static void k_bzero(void* d, uint32_t n) {
    k_memset(d, 0, n);
}
static int k_todigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = k_toupper(c);
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 9999999;
}
static uint32_t k_strtoul(const char* s, char** end, int base) {
    uint32_t v = 0;
    while (*s == ' ' || *s == '\t') s++;
    if ((base == 0 || base == 16) && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2, base = 16;
    if (base == 0) base = *s == '0' ? 8 : 10;
    for (;; s++) {
        int d = k_todigit(*s);
        if (d >= base) break;
        v = v * base + d;
    }
    if (end) *end = (char*)s;
    return v;
}
static int k_strtol(const char* s, char** end, int base) {
    while (*s == ' ' || *s == '\t') s++;
    if (*s == '-') return -(int)k_strtoul(s + 1, end, base);
    if (*s == '+') s++;
    return (int)k_strtoul(s, end, base);
}
static int k_atoi(const char* s) {
    return k_strtol(s, 0, 10);
}
static int k_abs(int v) {
    return v < 0 ? -v : v;
}
static int k_rand(void) {
    s_rand = s_rand * 1103515245u + 12345u;
    return (s_rand >> 16) & 0x7FFF;
}
static void k_srand(uint32_t seed) {
    s_rand = seed;
}

/* ---- heap: first fit over blocks with a size word (bit 0 = in use) ---- */
static uint32_t* s_heap_lo;
static uint32_t* s_heap_hi;

static void k_init_heap(void* base, uint32_t size) {
    s_heap_lo = (uint32_t*)(((uint32_t)base + 3) & ~3u);
    s_heap_hi = (uint32_t*)(((uint32_t)base + size) & ~3u);
    if (s_heap_hi > s_heap_lo) s_heap_lo[0] = (uint32_t)((uint8_t*)s_heap_hi - (uint8_t*)s_heap_lo);
}

static void* k_malloc(uint32_t size) {
    if (!s_heap_lo) return 0;
    size = (size + 4 + 7) & ~7u;
    for (uint32_t* b = s_heap_lo; b < s_heap_hi; b = (uint32_t*)((uint8_t*)b + (*b & ~1u))) {
        uint32_t bs = *b & ~1u;
        if (*b & 1) continue;
        /* merge the free blocks that follow */
        for (uint32_t* n = (uint32_t*)((uint8_t*)b + bs); n < s_heap_hi && !(*n & 1); n = (uint32_t*)((uint8_t*)b + bs))
            bs += *n;
        *b = bs;
        if (bs == 0) return 0;
        if (bs >= size) {
            if (bs - size >= 16) {
                *(uint32_t*)((uint8_t*)b + size) = bs - size;
                bs = size;
            }
            *b = bs | 1;
            return b + 1;
        }
    }
    return 0;
}

static void k_free(void* p) {
    if (p) ((uint32_t*)p)[-1] &= ~1u;
}

static void* k_calloc(uint32_t a, uint32_t b) {
    void* p = k_malloc(a * b);
    k_memset(p, 0, a * b);
    return p;
}

static void* k_realloc(void* p, uint32_t size) {
    if (!p) return k_malloc(size);
    uint32_t old = (((uint32_t*)p)[-1] & ~1u) - 4;
    if (old >= size) return p;
    void* n = k_malloc(size);
    if (n) k_memcpy(n, p, old);
    k_free(p);
    return n;
}

static void* k_alloc_kernel(uint32_t size) {
    size = (size + 3) & ~3u;
    if (s_kmem_next + size > KMEM_END) return 0;
    void* p = (void*)s_kmem_next;
    s_kmem_next += size;
    return p;
}

/* ---- events ---- */
static EvCb* ev_table(void) {
    return (EvCb*)LOW32(0x120);
}
static uint32_t ev_count(void) {
    return LOW32(0x124) / sizeof(EvCb);
}
static EvCb* ev_get(uint32_t h) {
    uint32_t i = h & 0xFFFF;
    return i < ev_count() ? &ev_table()[i] : 0;
}

static int k_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t func) {
    EvCb* t = ev_table();
    for (uint32_t i = 0; i < ev_count(); i++) {
        if (t[i].status != 0) continue;
        t[i].cls = cls;
        t[i].spec = spec;
        t[i].mode = mode;
        t[i].func = func;
        t[i].status = 0x1000;
        return 0xF1000000 | i;
    }
    return -1;
}
static int k_close_event(uint32_t h) {
    EvCb* e = ev_get(h);
    if (e) e->status = 0;
    return 1;
}
static int k_enable_event(uint32_t h) {
    EvCb* e = ev_get(h);
    if (e && e->status) e->status = 0x2000;
    return 1;
}
static int k_disable_event(uint32_t h) {
    EvCb* e = ev_get(h);
    if (e && e->status) e->status = 0x1000;
    return 1;
}
static int k_test_event(uint32_t h) {
    EvCb* e = ev_get(h);
    if (!e || e->status != 0x4000) return 0;
    e->status = 0x2000;
    return 1;
}
static int k_wait_event(uint32_t h) {
    volatile EvCb* e = ev_get(h);
    if (!e || e->status == 0 || e->status == 0x1000) return 0;
    while (e->status != 0x4000) {}
    e->status = 0x2000;
    return 1;
}
static void k_deliver_event(uint32_t cls, uint32_t spec) {
    EvCb* t = ev_table();
    for (uint32_t i = 0; i < ev_count(); i++) {
        if (t[i].status != 0x2000 || t[i].cls != cls || t[i].spec != spec) continue;
        if (t[i].mode == 0x2000)
            t[i].status = 0x4000;
        else if (t[i].mode == 0x1000 && t[i].func)
            ((void (*)(void))t[i].func)();
    }
}
static void k_undeliver_event(uint32_t cls, uint32_t spec) {
    EvCb* t = ev_table();
    for (uint32_t i = 0; i < ev_count(); i++)
        if (t[i].status == 0x4000 && t[i].mode == 0x2000 && t[i].cls == cls && t[i].spec == spec)
            t[i].status = 0x2000;
}

/* ---- threads ---- */
static Tcb* tcb_table(void) {
    return (Tcb*)LOW32(0x110);
}
static uint32_t tcb_count(void) {
    return LOW32(0x114) / sizeof(Tcb);
}

static int k_open_thread(uint32_t pc, uint32_t sp, uint32_t gp) {
    Tcb* t = tcb_table();
    for (uint32_t i = 0; i < tcb_count(); i++) {
        if (t[i].status != 0x1000) continue;
        k_memset(&t[i], 0, sizeof(Tcb));
        t[i].status = 0x4000;
        t[i].unused = 0x1000;
        t[i].epc = pc;
        t[i].reg[29] = t[i].reg[30] = sp;
        t[i].reg[28] = gp;
        t[i].sr = 0x404; /* interrupts on after the RFE that starts it */
        return 0xFF000000 | i;
    }
    return -1;
}
static int k_close_thread(uint32_t h) {
    uint32_t i = h & 0xFFFF;
    if (i < tcb_count()) tcb_table()[i].status = 0x1000;
    return 1;
}

/* ---- interrupts and exceptions ---- */
typedef struct IntRp {
    struct IntRp* next;
    uint32_t (*handler)(uint32_t);
    uint32_t (*verifier)(void);
    uint32_t unused;
} IntRp;

static IntRp** chain_heads(void) {
    return (IntRp**)LOW32(0x100);
}

static int k_enq_int(int prio, IntRp* e) {
    IntRp** heads = chain_heads();
    if (prio < 0 || prio > 3 || !e) return 0;
    e->next = heads[prio * 2];
    heads[prio * 2] = e;
    return 0;
}
static int k_deq_int(int prio, IntRp* e) {
    IntRp** heads = chain_heads();
    if (prio < 0 || prio > 3) return 0;
    for (IntRp** p = &heads[prio * 2]; *p; p = &(*p)->next)
        if (*p == e) {
            *p = e->next;
            break;
        }
    return 0;
}

static void run_chain(int prio) {
    for (IntRp* e = chain_heads()[prio * 2]; e; e = e->next) {
        uint32_t r = e->verifier ? e->verifier() : 0;
        if (r && e->handler) e->handler(r);
    }
}

static uint8_t pad_xfer(uint8_t out, int* ok) {
    int n;
    for (n = 0; n < 2000 && !(IO16(0xBF801044u) & 1); n++) {}
    IO8(0xBF801040u) = out;
    for (n = 0; n < 4000 && !(IO16(0xBF801044u) & 2); n++) {}
    if (!(IO16(0xBF801044u) & 2)) {
        *ok = 0;
        return 0xFF;
    }
    uint8_t v = IO8(0xBF801040u);
    IO16(0xBF80104Au) |= 0x10;
    return v;
}

static void read_pads(void) {
    for (int port = 0; port < 2; port++) {
        uint8_t* b = s_pad_buf[port];
        if (!b || s_pad_size[port] < 2) continue;
        int ok = 1;
        IO16(0xBF801048u) = 0x0D;
        IO16(0xBF80104Eu) = 0x88;
        IO16(0xBF80104Au) = 0x1003 | (port << 13);
        for (int d = 0; d < 100; d++) {}
        pad_xfer(0x01, &ok);
        uint8_t id = pad_xfer(0x42, &ok);
        uint8_t z = pad_xfer(0x00, &ok);
        if (!ok || z != 0x5A || id == 0xFF) {
            b[0] = 0xFF;
        } else {
            int words = id & 0xF ? id & 0xF : 16;
            b[0] = 0;
            b[1] = id;
            for (int i = 0; i < words * 2 && ok; i++) {
                uint8_t v = pad_xfer(0x00, &ok);
                if (2 + i < s_pad_size[port]) b[2 + i] = v;
            }
        }
        IO16(0xBF80104Au) = 0;
    }
}

static void builtin_timers_vblank(void) {
    uint32_t pending = I_STAT & I_MASK;
    if (pending & 1) {
        if (s_pad_started) read_pads();
        k_deliver_event(0xF2000003u, 2);
        if (s_clear_irq[3]) I_STAT = ~1u;
    }
    for (int t = 0; t < 3; t++) {
        uint32_t bit = 1u << (4 + t);
        if (!(pending & bit)) continue;
        k_deliver_event(0xF2000000u + t, 2);
        if (s_clear_irq[t]) I_STAT = ~bit;
    }
}

static void builtin_default(void) {
    uint32_t pending = I_STAT & I_MASK;
    if (pending & 0x004) k_deliver_event(0xF0000003u, 0x0004);
    if (pending & 0x008) k_deliver_event(0xF0000004u, 0x0004); /* DMA */
    if (pending & 0x100) k_deliver_event(0xF000000Bu, 0x1000); /* serial port */
    if (pending & 0x080) k_deliver_event(0xF0000009u, 0x0004); /* controller/card */
    /* what nobody took must not fire again at once */
    pending &= ~0x71u;
    if (pending) I_STAT = ~pending;
}

void k_exception(Tcb* tcb) {
    uint32_t code = (tcb->cause >> 2) & 31;
    if (code == 0) {
        run_chain(0);
        builtin_timers_vblank();
        run_chain(1);
        run_chain(2);
        run_chain(3);
        builtin_default();
        if (s_custom_exit) k_longjmp(s_custom_exit, 1);
        return;
    }
    if (code == 8) {
        uint32_t fn = tcb->reg[4];
        tcb->epc += 4;
        if (fn == 1) {
            tcb->reg[2] = (tcb->sr >> 2) & 1;
            tcb->sr &= ~0x4u;
        } else if (fn == 2) {
            tcb->sr |= 0x404;
        } else if (fn == 3) {
            Tcb* to = (Tcb*)tcb->reg[5];
            uint32_t i = (uint32_t)(to - tcb_table());
            tcb->reg[2] = 1;
            if (i < tcb_count() && to->status == 0x4000) *(Tcb**)LOW32(0x108) = to;
        } else if (fn != 0) {
            k_deliver_event(0xF0000010u, 0x4000);
        }
        return;
    }
    k_printf("karvo bios: exception %d at %08X (cause %08X, ra %08X)\n", (int)code, tcb->epc, tcb->cause,
             tcb->reg[31]);
    for (;;) {}
}

static void k_hook_entry_int(uint32_t* buf) {
    s_custom_exit = buf;
}
static void k_reset_entry_int(void) {
    s_custom_exit = 0;
}
static int k_change_clear_rcnt(int t, int flag) {
    if (t < 0 || t > 3) return 0;
    int old = s_clear_irq[t];
    s_clear_irq[t] = flag;
    return old;
}
static void k_change_clear_pad(int flag) {
    s_clear_irq[3] = flag;
}

static int k_enter_critical(void) {
    return k_syscall(1, 0);
}

/* ---- root counters ---- */
static int k_init_timer(int t, uint32_t reload, uint32_t flags) {
    if (t < 0 || t > 2) return 0;
    uint32_t mode = flags & 0x10 ? 0x49 : 0x48; /* reset at target, IRQ on target */
    if (!(flags & 1)) mode |= 0x100;
    if (flags & 0x1000) mode |= 0x10;
    RCNT(t, 4) = 0;
    RCNT(t, 8) = reload & 0xFFFF;
    RCNT(t, 4) = mode;
    return 1;
}
static uint32_t k_get_timer(int t) {
    return t >= 0 && t <= 2 ? RCNT(t, 0) & 0xFFFF : 0;
}
static int k_enable_timer_irq(int t) {
    if (t == 3) I_MASK |= 1;
    if (t < 0 || t > 2) return 0;
    I_MASK |= 1u << (4 + t);
    return 1;
}
static int k_disable_timer_irq(int t) {
    if (t >= 0 && t <= 2) I_MASK &= ~(1u << (4 + t));
    if (t == 3) I_MASK &= ~1u;
    return 1;
}
static int k_restart_timer(int t) {
    if (t < 0 || t > 2) return 0;
    RCNT(t, 0) = 0;
    return 1;
}

/* ---- pads ---- */
static int k_init_pad(uint8_t* b1, int s1, uint8_t* b2, int s2) {
    s_pad_buf[0] = b1;
    s_pad_buf[1] = b2;
    s_pad_size[0] = s1;
    s_pad_size[1] = s2;
    if (b1) k_memset(b1, 0xFF, s1);
    if (b2) k_memset(b2, 0xFF, s2);
    return 2;
}
static int k_start_pad(void) {
    s_pad_started = 1;
    I_MASK |= 1;
    return 1;
}
static void k_stop_pad(void) {
    s_pad_started = 0;
}
static int k_outdated_pad_init(int type, uint32_t* dst) {
    (void)type;
    (void)dst;
    return 2;
}
static int k_return0(void) {
    return 0;
}
static int k_return1(void) {
    return 1;
}

/* ---- system configuration and program loading ---- */
uint32_t k_stack_top(void) {
    return s_stack_top;
}

void k_set_conf(uint32_t events, uint32_t threads, uint32_t stack) {
    if (events == 0 || events > 64) events = 16;
    if (threads == 0 || threads > 16) threads = 4;
    s_num_events = events;
    s_num_threads = threads;
    if (stack) s_stack_top = stack;
    s_kmem_next = KMEM_BASE;
    uint32_t* excb = k_alloc_kernel(0x20);
    k_memset(excb, 0, 0x20);
    LOW32(0x100) = (uint32_t)excb;
    LOW32(0x104) = 0x20;
    uint32_t* pcb = k_alloc_kernel(4);
    LOW32(0x108) = (uint32_t)pcb;
    LOW32(0x10C) = 4;
    EvCb* ev = k_alloc_kernel(events * sizeof(EvCb));
    k_memset(ev, 0, events * sizeof(EvCb));
    LOW32(0x120) = (uint32_t)ev;
    LOW32(0x124) = events * sizeof(EvCb);
    Tcb* t = k_alloc_kernel(threads * sizeof(Tcb));
    k_memset(t, 0, threads * sizeof(Tcb));
    for (uint32_t i = 0; i < threads; i++) t[i].status = 0x1000;
    t[0].status = 0x4000;
    LOW32(0x110) = (uint32_t)t;
    LOW32(0x114) = threads * sizeof(Tcb);
    pcb[0] = (uint32_t)t;
}

static void k_get_conf(uint32_t* ev, uint32_t* th, uint32_t* st) {
    if (ev) *ev = s_num_events;
    if (th) *th = s_num_threads;
    if (st) *st = s_stack_top;
}

static void k_flush_cache(void) {}

int k_exec(ExecHdr* hdr, int argc, char** argv) {
    if (hdr->b_addr && hdr->b_size) k_memset((void*)hdr->b_addr, 0, hdr->b_size);
    return k_exec_run(hdr, argc, argv);
}

int k_load(const char* name, ExecHdr* hdr) {
    static uint8_t head[2048];
    int fd = cd_open(name, 1);
    if (fd < 0) return 0;
    if (cd_read(fd, head, 2048) != 2048 || k_memcmp(head, "PS-X EXE", 8)) {
        cd_close(fd);
        return 0;
    }
    k_memcpy(hdr, head + 0x10, 0x28);
    int got = cd_read(fd, (void*)hdr->t_addr, hdr->t_size);
    cd_close(fd);
    k_flush_cache();
    return got == (int)hdr->t_size;
}

static int k_load_exec(const char* name, uint32_t stack_base, uint32_t stack_off) {
    static ExecHdr hdr;
    k_enter_critical();
    if (!k_load(name, &hdr)) {
        k_printf("karvo bios: cannot load %s\n", name);
        for (;;) {}
    }
    hdr.s_addr = stack_base;
    hdr.s_size = stack_off;
    k_exec(&hdr, 1, 0);
    for (;;) {}
    return 0;
}

static void k_exit(int code) {
    k_printf("karvo bios: program exit %d\n", code);
    for (;;) {}
}

static int k_open(const char* name, int mode) {
    return cd_open(name, mode);
}

static KFn* k_get_b0_table(void) {
    return k_b0_table;
}
static KFn* k_get_c0_table(void) {
    return k_c0_table;
}

static uint32_t k_get_system_info(int idx) {
    if (idx == 0) return 0x20261218; /* kernel date, fixed */
    if (idx == 2) return 0x80;       /* RAM size in KiB / 8 style value */
    return 0;
}

static int k_gpu_cw(uint32_t w) {
    IO32(0xBF801810u) = w;
    return 1;
}
static void k_send_gp1(uint32_t w) {
    IO32(0xBF801814u) = w;
}
static uint32_t k_gpu_status(void) {
    return IO32(0xBF801814u);
}

/* ---- tables ---- */
static const KFn k_a0_init[192] = {
    [0x00] = F(k_open),          [0x01] = F(cd_lseek),       [0x02] = F(cd_read),
    [0x03] = F(k_write),         [0x04] = F(cd_close),       [0x06] = F(k_exit),
    [0x09] = F(k_putc),          [0x0A] = F(k_todigit),      [0x0C] = F(k_strtoul),
    [0x0D] = F(k_strtol),        [0x0E] = F(k_abs),          [0x0F] = F(k_abs),
    [0x10] = F(k_atoi),          [0x11] = F(k_atoi),         [0x13] = F(k_setjmp),
    [0x14] = F(k_longjmp),       [0x15] = F(k_strcat),       [0x16] = F(k_strncat),
    [0x17] = F(k_strcmp),        [0x18] = F(k_strncmp),      [0x19] = F(k_strcpy),
    [0x1A] = F(k_strncpy),       [0x1B] = F(k_strlen),       [0x1C] = F(k_strchr),
    [0x1D] = F(k_strrchr),       [0x1E] = F(k_strchr),       [0x1F] = F(k_strrchr),
    [0x20] = F(k_strpbrk),       [0x21] = F(k_strspn),       [0x22] = F(k_strcspn),
    [0x23] = F(k_strtok),        [0x24] = F(k_strstr),       [0x25] = F(k_toupper),
    [0x26] = F(k_tolower),       [0x27] = F(k_bcopy),        [0x28] = F(k_bzero),
    [0x29] = F(k_memcmp),        [0x2A] = F(k_memcpy),       [0x2B] = F(k_memset),
    [0x2C] = F(k_memmove),       [0x2D] = F(k_memcmp),       [0x2E] = F(k_memchr),
    [0x2F] = F(k_rand),          [0x30] = F(k_srand),        [0x33] = F(k_malloc),
    [0x34] = F(k_free),          [0x37] = F(k_calloc),       [0x38] = F(k_realloc),
    [0x39] = F(k_init_heap),     [0x3A] = F(k_exit),         [0x3C] = F(k_putchar),
    [0x3E] = F(k_puts),          [0x3F] = F(k_printf),       [0x42] = F(k_load),
    [0x43] = F(k_exec),          [0x44] = F(k_flush_cache),  [0x48] = F(k_send_gp1),
    [0x49] = F(k_gpu_cw),        [0x4D] = F(k_gpu_status),   [0x51] = F(k_load_exec),
    [0x54] = F(k_return0),       [0x55] = F(k_return0),      [0x56] = F(k_return0),
    [0x57] = F(k_return0),       [0x58] = F(k_return0),      [0x59] = F(k_return0),
    [0x5A] = F(k_return0),       [0x70] = F(k_return0),      [0x71] = F(k_return0),
    [0x72] = F(k_return0),       [0x73] = F(k_return0),      [0x74] = F(k_return0),
    [0x75] = F(k_return0),       [0x76] = F(k_return0),      [0x77] = F(k_return0),
    [0x9C] = F(k_set_conf),      [0x9D] = F(k_get_conf),     [0x9F] = F(k_return0),
    [0xA4] = F(k_return0),       [0xA5] = F(k_return0),      [0xB4] = F(k_get_system_info),
};

static const KFn k_b0_init[96] = {
    [0x00] = F(k_alloc_kernel),      [0x01] = F(k_return1),          [0x02] = F(k_init_timer),
    [0x03] = F(k_get_timer),         [0x04] = F(k_enable_timer_irq), [0x05] = F(k_disable_timer_irq),
    [0x06] = F(k_restart_timer),     [0x07] = F(k_deliver_event),    [0x08] = F(k_open_event),
    [0x09] = F(k_close_event),       [0x0A] = F(k_wait_event),       [0x0B] = F(k_test_event),
    [0x0C] = F(k_enable_event),      [0x0D] = F(k_disable_event),    [0x0E] = F(k_open_thread),
    [0x0F] = F(k_close_thread),      [0x10] = F(k_change_thread),    [0x12] = F(k_init_pad),
    [0x13] = F(k_start_pad),         [0x14] = F(k_stop_pad),         [0x15] = F(k_outdated_pad_init),
    [0x16] = F(k_return0),           [0x17] = F(k_return_from_exception), [0x18] = F(k_reset_entry_int),
    [0x19] = F(k_hook_entry_int),    [0x20] = F(k_undeliver_event),  [0x32] = F(k_open),
    [0x33] = F(cd_lseek),            [0x34] = F(cd_read),            [0x35] = F(k_write),
    [0x36] = F(cd_close),            [0x38] = F(k_exit),             [0x3B] = F(k_putc),
    [0x3D] = F(k_putchar),           [0x3F] = F(k_puts),             [0x47] = F(k_return0),
    [0x4A] = F(k_return1),           [0x4B] = F(k_return1),          [0x4C] = F(k_return1),
    [0x56] = F(k_get_c0_table),      [0x57] = F(k_get_b0_table),     [0x5B] = F(k_change_clear_pad),
};

static const KFn k_c0_init[32] = {
    [0x00] = F(k_return0),  [0x01] = F(k_return0),    [0x02] = F(k_enq_int),
    [0x03] = F(k_deq_int),  [0x07] = F(k_return0),    [0x08] = F(k_return0),
    [0x0A] = F(k_change_clear_rcnt), [0x0C] = F(k_return0), [0x0D] = F(k_return0),
    [0x12] = F(k_return0),  [0x1C] = F(k_return0),
};

static void install_stub(uint32_t at, uint32_t target, uint32_t reg) {
    uint32_t hi = (target + 0x8000u) >> 16, lo = target & 0xFFFF;
    LOW32(at) = 0x3C000000u | (reg << 16) | hi;                 /* lui reg, hi */
    LOW32(at + 4) = 0x24000000u | (reg << 21) | (reg << 16) | lo; /* addiu reg, reg, lo */
    LOW32(at + 8) = (reg << 21) | 0x08;                         /* jr reg */
    LOW32(at + 12) = 0;
}

static void install_tables(void) {
    KFn* a0 = (KFn*)0x80000200u;
    for (int i = 0; i < 192; i++) a0[i] = k_a0_init[i] ? k_a0_init[i] : k_a0_unknown;
    for (int i = 0; i < 96; i++) k_b0_table[i] = k_b0_init[i] ? k_b0_init[i] : k_b0_unknown;
    for (int i = 0; i < 32; i++) k_c0_table[i] = k_c0_init[i] ? k_c0_init[i] : k_c0_unknown;
    install_stub(0x80, (uint32_t)k_exc_entry, 26);
    install_stub(0xA0, (uint32_t)k_a0_entry, 8);
    install_stub(0xB0, (uint32_t)k_b0_entry, 8);
    install_stub(0xC0, (uint32_t)k_c0_entry, 8);
}

/* Devices to their quiet power-on state before anything is enabled: GPU
 * reset, SPU off and silent, root counters counting plainly, DMA with the
 * default priorities and no channel on, controller and serial ports idle. */
static void devices_init(void) {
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

void kernel_boot(void) {
    I_MASK = 0;
    I_STAT = 0;
    devices_init();
    k_set_conf(16, 4, 0x801FFF00u);
    install_tables();
    __asm__ volatile("mtc0 %0, $12" ::"r"(0x400u)); /* BEV off, IM2 on, interrupts still off */
    k_puts("karvo open BIOS");
    ((void (*)(void))SHELL_ENTRY)();
    for (;;) {}
}
