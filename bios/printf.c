/* Console: the TTY port (putchar with its TAB stops and CR LF, puts,
 * getchar, gets) and printf with every format and flag of the kernel's own:
 * c s d i D u U o O x X p n %, flags - + space # 0, width and precision
 * (digits or *), h l L. */
#include "kernel.h"

#define TTY_STATUS IO8(0xBF802021u) /* bit 0: a received character waits */

/* ---- console ---- */
static int s_col; /* output column, for the TAB stops */

/* LF goes out as CR LF; TAB as spaces up to the next multiple of 8. */
void k_putchar(int c) {
    c &= 0xFF;
    if (c == '\t') {
        do k_putchar(' ');
        while (s_col & 7);
        return;
    }
    if (c == '\n') TTY_PORT = '\r';
    TTY_PORT = (uint8_t)c;
    if (c == '\n' || c == '\r') s_col = 0;
    else if (c == '\b') s_col -= s_col > 0;
    else if (c >= 0x20) s_col++;
}

static int text_ok(const char* s) {
    return s && k_guest_readable(s, 1);
}

static void out_str(const char* s) {
    while (*s) k_putchar(*s++);
}

/* The kernel's own lines end with a line feed. */
void k_puts(const char* s) {
    out_str(text_ok(s) ? s : "<NULL>");
    k_putchar('\n');
}

/* puts of the call table: the string as it is, "<NULL>" for a null one. */
static void k_std_puts(const char* s) {
    out_str(text_ok(s) ? s : "<NULL>");
}

/* No character waiting gives -1: the console may have no input at all. */
static K_COLD int k_getchar(void) {
    if (!(TTY_STATUS & 1)) return -1;
    return TTY_PORT & 0x7F;
}

/* Line input into a 128-byte buffer with echo: TAB stored as a space,
 * BS/DEL take back one character, 16h stores the next one as it is, CR or
 * LF (or the end of input) ends the line; a full buffer or an unknown
 * control code rings the bell. */
static K_COLD char* k_gets(char* dst) {
    int n = 0;
    if (!dst || !k_guest_span(dst, 128)) return 0;
    for (;;) {
        int c = k_getchar();
        if (c < 0 || c == '\r' || c == '\n') break;
        if (c == 0x16) {
            if ((c = k_getchar()) < 0) break;
        } else if (c == '\b' || c == 0x7F) {
            if (n) {
                n--;
                out_str("\b \b");
            }
            continue;
        } else if (c == '\t') {
            c = ' ';
        } else if (c < 0x20) {
            c = -1;
        }
        if (c < 0 || n >= 125) {
            k_putchar(7);
            continue;
        }
        dst[n++] = (char)c;
        k_putchar(c);
    }
    dst[n] = 0;
    k_putchar('\n');
    return dst;
}

/* ---- printf ---- */
enum { LEFT = 1, PLUS = 2, SPACE = 4, ALT = 8, ZERO = 16 };

static int s_count; /* characters printf has written */

static void emit(int c) {
    k_putchar(c);
    s_count++;
}
static void pad(int n, int c) {
    while (n-- > 0) emit(c);
}
/* `len` characters of s in a field of `width`. */
static void out_field(const char* s, int len, int width, int flags) {
    if (!(flags & LEFT)) pad(width - len, ' ');
    for (int i = 0; i < len; i++) emit(s[i]);
    if (flags & LEFT) pad(width - len, ' ');
}

/* Digits with at least `prec` of them (-1: none asked), after the sign or
 * 0x prefix, padded to `width` with spaces or (flag 0, no precision)
 * zeros. Precision 0 prints nothing for the value 0. */
static void out_num(uint32_t v, int base, int upper, char sign, int flags, int width, int prec) {
    char buf[12];
    int n = 0, nz = 0;
    const int zero = v == 0;
    while (v || (n == 0 && prec != 0)) {
        int d = v % base;
        buf[n++] = (char)(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
        v /= base;
    }
    const int pre = (sign != 0) + ((flags & ALT) && base == 16 && !zero) * 2;
    if (prec > n) nz = prec - n;
    if ((flags & ALT) && base == 8 && !nz && (n == 0 || buf[n - 1] != '0')) nz = 1;
    if (prec < 0 && (flags & (ZERO | LEFT)) == ZERO && width > pre + n + nz) nz = width - pre - n;
    const int len = pre + nz + n;
    if (!(flags & LEFT)) pad(width - len, ' ');
    if (sign) emit(sign);
    if (pre >= 2) {
        emit('0');
        emit(upper ? 'X' : 'x');
    }
    pad(nz, '0');
    while (n) emit(buf[--n]);
    if (flags & LEFT) pad(width - len, ' ');
}

static int number(const char** f) {
    int v = 0;
    while (**f >= '0' && **f <= '9') v = v * 10 + (*(*f)++ - '0');
    return v;
}

int k_vprintf(const char* fmt, va_list ap) {
    s_count = 0;
    if (!text_ok(fmt)) fmt = "<NULL>";
    for (; *fmt; fmt++) {
        if (*fmt != '%') {
            emit(*fmt);
            continue;
        }
        /* Flags, width, precision and size come in any order before the
         * conversion ("%2-d" is "%-2d"), as the console's printf reads them;
         * a 0 before any width digit is the flag. */
        int flags = 0, width = 0, prec = -1, half = 0;
        for (fmt++;; fmt++) {
            const char c = *fmt;
            if (c == '-') flags |= LEFT;
            else if (c == '+') flags |= PLUS;
            else if (c == ' ') flags |= SPACE;
            else if (c == '#') flags |= ALT;
            else if (c == '0') flags |= ZERO;
            else if (c >= '1' && c <= '9') width = number(&fmt), fmt--;
            else if (c == '*') {
                width = va_arg(ap, int);
                if (width < 0) flags |= LEFT, width = -width;
            } else if (c == '.') {
                if (fmt[1] == '*') prec = va_arg(ap, int), fmt++;
                else fmt++, prec = number(&fmt), fmt--;
            } else if (c == 'h') half = 1;
            else if (c == 'l') half = 0;
            else if (c != 'L') break;
        }
        const char c = *fmt;
        int base = 10, upper = 0;
        switch (c) {
        case 'd':
        case 'i':
        case 'D': {
            int32_t v = va_arg(ap, int32_t);
            if (half && c != 'D') v = (int16_t)v;
            const char sign = v < 0 ? '-' : (flags & PLUS) ? '+' : (flags & SPACE) ? ' ' : 0;
            out_num(v < 0 ? 0u - (uint32_t)v : (uint32_t)v, 10, 0, sign, flags, width, prec);
            break;
        }
        case 'X': upper = 1; /* fall through */
        case 'x': base = 16; /* fall through */
        case 'u': goto unsigned_num;
        case 'o': base = 8; goto unsigned_num;
        case 'O': base = 8; /* fall through */
        case 'U': half = 0; goto unsigned_num;
        case 'p':
            base = 16;
            half = 0;
        unsigned_num: {
            uint32_t v = va_arg(ap, uint32_t);
            /* the original's h sign-expands unsigned values too */
            if (half) v = (uint32_t)(int32_t)(int16_t)v;
            out_num(v, base, upper, 0, flags, width, prec);
            break;
        }
        case 'c': {
            const char ch = (char)va_arg(ap, int);
            out_field(&ch, 1, width, flags);
            break;
        }
        case 's': {
            const char* s = va_arg(ap, const char*);
            if (!text_ok(s)) s = "<NULL>";
            int len = k_strlen(s);
            if (prec >= 0 && len > prec) len = prec;
            out_field(s, len, width, flags);
            break;
        }
        case 'n': {
            void* p = va_arg(ap, void*);
            const uint32_t a = (uint32_t)p, size = half ? 2 : 4;
            if (!(a & (size - 1)) && k_guest_span(p, size)) {
                if (half) *(uint16_t*)p = (uint16_t)s_count;
                else *(uint32_t*)p = (uint32_t)s_count;
            }
            break;
        }
        case '\0': return s_count;
        default: emit(c); break;
        }
    }
    return s_count;
}

int k_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = k_vprintf(fmt, ap);
    va_end(ap);
    return n;
}

int k_unknown_call(uint32_t vec, uint32_t fn) {
    k_printf("karvo bios: unknown call %X(%02Xh)\n", vec, fn);
    return -1;
}

/* C(13h): nothing is buffered; a fresh line starts at column 0. */
static K_COLD int k_flush_std_io(void) {
    s_col = 0;
    return 0;
}

K_COLD void k_install_printf(KFn* a0, KFn* b0, KFn* c0) {
    a0[0x3B] = b0[0x3C] = F(k_getchar);
    a0[0x3C] = b0[0x3D] = F(k_putchar);
    a0[0x3D] = b0[0x3E] = F(k_gets);
    a0[0x3E] = b0[0x3F] = F(k_std_puts);
    a0[0x3F] = F(k_printf);
    c0[0x13] = F(k_flush_std_io);
}
