/* String, memory, character and number functions of the A table, with the
 * original kernel's quirks that programs depend on (memcmp/bcmp answer from
 * the byte after the mismatch, memmove's backward copy moves one byte more,
 * strstr does not step back, strpbrk's miss, strtok's skipping, the
 * strtol/atoi prefixes). Every pointer a caller passes is checked against
 * guest memory first; a bad one is refused the way a null one is. */
#include "kernel.h"

typedef uint32_t __attribute__((may_alias)) Word;
typedef int (*Cmp)(const void*, const void*);

/* Readable guest memory: RAM, scratchpad, or the ROM (fonts, tables, the
 * kernel's own text). */
int k_guest_readable(const void* p, uint32_t len) {
    uint32_t a = (uint32_t)p, seg = a >> 29, phys = a & 0x1FFFFFFFu;
    if (k_guest_span(p, len)) return 1;
    return (seg == 0 || seg == 4 || seg == 5) && phys >= 0x1FC00000u && phys < 0x1FC80000u &&
           len <= 0x1FC80000u - phys;
}
/* A string argument the original would take: not null, readable. */
static int str_ok(const char* s) {
    return s && k_guest_readable(s, 1);
}
/* An aligned word the kernel may store a result to. */
static int word_ok(const void* p) {
    return !((uint32_t)p & 3) && k_guest_span(p, 4);
}

/* ---- memory ---- */
static void copy_fwd(uint8_t* d, const uint8_t* s, uint32_t n) {
    if (!(((uint32_t)d | (uint32_t)s | n) & 3)) {
        /* whole words give the same bytes as the byte loop, overlap included */
        for (; n; n -= 4, d += 4, s += 4) *(Word*)d = *(const Word*)s;
        return;
    }
    while (n--) *d++ = *s++;
}
void* k_memcpy(void* d, const void* s, uint32_t n) {
    if (d && (int32_t)n >= 0 && k_guest_span(d, n) && k_guest_readable(s, n)) copy_fwd(d, s, n);
    return d;
}
/* bcopy: memcpy with the operands swapped, refused for a null src. */
static const void* k_bcopy(const void* s, void* d, uint32_t n) {
    if (s && (int32_t)n >= 0 && k_guest_span(d, n) && k_guest_readable(s, n)) copy_fwd(d, s, n);
    return s;
}
/* Returns 0 for a zero or negative length, as the original does. */
void* k_memset(void* d, int c, uint32_t n) {
    uint8_t* p = d;
    if (!d || (int32_t)n <= 0 || !k_guest_span(d, n)) return 0;
    while (n--) *p++ = (uint8_t)c;
    return d;
}
static void* k_bzero(void* d, uint32_t n) {
    return k_memset(d, 0, n);
}
/* Backward only when src < dst and the two do not overlap, and then it
 * moves len + 1 bytes, [src + len] down to [src]; otherwise forward. */
static void* k_memmove(void* d, const void* s, uint32_t n) {
    uint8_t* dp = d;
    const uint8_t* sp = s;
    if (!d || (int32_t)n < 0) return d;
    if (sp < dp && (uint32_t)(dp - sp) >= n) {
        if (k_guest_span(d, n + 1) && k_guest_readable(s, n + 1))
            for (int32_t i = (int32_t)n; i >= 0; i--) dp[i] = sp[i];
        return d;
    }
    return k_memcpy(d, s, n);
}
/* The kernel's own equality test. */
int k_memcmp(const void* a, const void* b, uint32_t n) {
    const uint8_t *x = a, *y = b;
    for (; n; n--, x++, y++)
        if (*x != *y) return *x - *y;
    return 0;
}
/* memcmp and bcmp of the call table: the difference of the bytes after the
 * first mismatch; 0 for a null or bad operand. */
static int k_memcmp_table(const uint8_t* a, const uint8_t* b, uint32_t n) {
    if (!a || !b || !k_guest_readable(a, n) || !k_guest_readable(b, n)) return 0;
    for (uint32_t i = 0; i < n; i++)
        if (a[i] != b[i]) return a[i + 1] - b[i + 1];
    return 0;
}
static K_COLD void* k_memchr(const uint8_t* s, int c, uint32_t n) {
    if (!s || !k_guest_readable(s, n)) return 0;
    for (; n; n--, s++)
        if (*s == (uint8_t)c) return (void*)s;
    return 0;
}

/* ---- strings ---- */
int k_strlen(const char* s) {
    int n = 0;
    if (str_ok(s))
        while (s[n]) n++;
    return n;
}
static char* k_strcpy(char* d, const char* s) {
    if (!d || !str_ok(s)) return 0;
    uint32_t n = (uint32_t)k_strlen(s) + 1;
    if (!k_guest_span(d, n)) return 0;
    copy_fwd((uint8_t*)d, (const uint8_t*)s, n);
    return d;
}
/* Pads with zeros up to maxlen; no terminator when src is that long. */
static char* k_strncpy(char* d, const char* s, int n) {
    if (!d || !str_ok(s)) return 0;
    if (n <= 0) return d;
    if (!k_guest_span(d, n)) return 0;
    int i = 0;
    for (; i < n && s[i]; i++) d[i] = s[i];
    for (; i < n; i++) d[i] = 0;
    return d;
}
static char* k_strcat(char* d, const char* s) {
    if (!str_ok(d) || !str_ok(s)) return 0;
    return k_strcpy(d + k_strlen(d), s) ? d : 0;
}
/* At most maxlen characters of src, then the terminator; no padding. */
static K_COLD char* k_strncat(char* d, const char* s, int n) {
    if (!str_ok(d) || !str_ok(s)) return 0;
    char* p = d + k_strlen(d);
    int len = k_strlen(s);
    if (n < 0) n = 0;
    if (len > n) len = n;
    if (!k_guest_span(p, len + 1)) return 0;
    copy_fwd((uint8_t*)p, (const uint8_t*)s, len);
    p[len] = 0;
    return d;
}
/* Sign-expanded byte difference; a null string sorts first. */
static int k_strncmp(const char* a, const char* b, int n) {
    int ba = !str_ok(a), bb = !str_ok(b);
    if (ba || bb) return bb - ba;
    for (; n > 0; n--, a++, b++) {
        if (*a != *b) return (int8_t)*a - (int8_t)*b;
        if (!*a) break;
    }
    return 0;
}
static int k_strcmp(const char* a, const char* b) {
    return k_strncmp(a, b, 0x7FFFFFFF);
}
/* index/strchr: character 0 finds the terminator. */
static char* k_strchr(const char* s, int c) {
    if (!str_ok(s)) return 0;
    for (;; s++) {
        if (*s == (char)c) return (char*)s;
        if (!*s) return 0;
    }
}
static K_COLD char* k_strrchr(const char* s, int c) {
    const char* r = 0;
    if (!str_ok(s)) return 0;
    for (;; s++) {
        if (*s == (char)c) r = s;
        if (!*s) return (char*)r;
    }
}
/* A miss gives src itself unless src is empty, as the original does. */
static K_COLD char* k_strpbrk(const char* s, const char* l) {
    if (!str_ok(s) || !str_ok(l)) return 0;
    for (const char* p = s; *p; p++)
        if (k_strchr(l, *p)) return (char*)p;
    return *s ? (char*)s : 0;
}
static K_COLD int k_strspn(const char* s, const char* l) {
    int n = 0;
    if (str_ok(s) && str_ok(l))
        while (s[n] && k_strchr(l, s[n])) n++;
    return n;
}
static K_COLD int k_strcspn(const char* s, const char* l) {
    int n = 0;
    if (str_ok(s))
        while (s[n] && !k_strchr(l, s[n])) n++;
    return n;
}
/* The first call copies the string into a kernel buffer (255 characters at
 * most) and may return an empty first fragment. Separators after a fragment
 * are skipped only when the list holds one distinct character. */
static char s_tok_buf[256];
static char* s_tok;
static K_COLD char* k_strtok(char* s, const char* l) {
    if (s) {
        s_tok = 0;
        if (!str_ok(s)) return 0;
        int n = k_strlen(s);
        if (n > 255) n = 255;
        copy_fwd((uint8_t*)s_tok_buf, (const uint8_t*)s, n);
        s_tok_buf[n] = 0;
        s_tok = s_tok_buf;
    }
    char* p = s_tok;
    if (!p || !*p) return s_tok = 0;
    if (!str_ok(l)) l = "";
    char* e = p;
    while (*e && !k_strchr(l, *e)) e++;
    if (*e) {
        char sep = *e;
        const char* q = l;
        while (*q == l[0]) q++;
        *e++ = 0;
        if (!*q)
            while (*e == sep) e++;
    }
    s_tok = e;
    return p;
}
/* After a partial match the search goes on behind the mismatching
 * character, not at the next start position ("aab" is not in "aaab"). */
static K_COLD char* k_strstr(const char* s, const char* sub) {
    if (!str_ok(s) || !str_ok(sub)) return 0;
    for (;;) {
        const char *a = s, *b = sub;
        while (*b && *a == *b) a++, b++;
        if (!*b) return (char*)s;
        if (!*a) return 0;
        s = a + 1;
    }
}

/* ---- characters and numbers ---- */
int k_toupper(int c) {
    c &= 0xFF;
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}
static int k_tolower(int c) {
    c &= 0xFF;
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}
static K_COLD int k_todigit(int c) {
    c &= 0xFF;
    if (c >= '0' && c <= '9') return c - '0';
    c |= 0x20;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return 9999999;
}
static int k_abs(int v) {
    return v < 0 ? -v : v;
}
/* Blanks, an optional '-' (when `sign`), then a prefix that overrides the
 * base: "0x" hex, "0b" binary, and "o" octal, or for atoi a leading '0';
 * then digits below the base, without overflow checks. A null string gives
 * 0 and leaves *end alone. */
static K_COLD int32_t to_num(const char* s, char** end, int base, int sign, int zero_octal) {
    if (!str_ok(s)) return 0;
    while (*s == ' ' || (*s >= 9 && *s <= 13)) s++;
    int neg = sign && *s == '-';
    s += neg;
    if (base < 2 || base > 36) base = 10;
    if (s[0] == '0' && (s[1] | 0x20) == 'x') s += 2, base = 16;
    else if (s[0] == '0' && (s[1] | 0x20) == 'b') s += 2, base = 2;
    else if (zero_octal ? s[0] == '0' : (s[0] | 0x20) == 'o') s++, base = 8;
    uint32_t v = 0;
    for (;; s++) {
        int d = k_todigit(*s);
        if (d >= base) break;
        v = v * (uint32_t)base + (uint32_t)d;
    }
    if (end && word_ok(end)) *end = (char*)s;
    return neg ? -(int32_t)v : (int32_t)v;
}
static K_COLD int32_t k_strtol(const char* s, char** end, int base) {
    return to_num(s, end, base, 1, 0);
}
static K_COLD uint32_t k_strtoul(const char* s, char** end, int base) {
    return (uint32_t)to_num(s, end, base, 0, 0);
}
static K_COLD int32_t k_atoi(const char* s) {
    return to_num(s, 0, 10, 1, 1);
}
/* strtol(src, &end, 10) with its two results exchanged. */
static K_COLD char* k_atob(const char* s, int32_t* dst) {
    char* end = (char*)s;
    int32_t v = to_num(s, &end, 10, 1, 0);
    if (word_ok(dst)) *dst = v;
    return end;
}
/* The original needs a floating-point unit the machine does not have and
 * hangs; here the call says so and gives 0, converting nothing. */
static K_COLD int k_strtod(const char* s, char** end) {
    k_printf("karvo bios: atof/strtod need the absent floating-point unit, result 0\n");
    if (end && word_ok(end)) *end = (char*)s;
    return 0;
}
static K_COLD int k_atof(const char* s) {
    return k_strtod(s, 0);
}

static uint32_t s_rand = 24381;
static int k_rand(void) {
    s_rand = s_rand * 0x41C64E6Du + 0x3039u;
    return (s_rand >> 16) & 0x7FFF;
}
static void k_srand(uint32_t seed) {
    s_rand = seed;
}

/* ---- sorting and searching ---- */
static K_COLD int cmp_ok(Cmp f) {
    return f && !((uint32_t)f & 3) && k_guest_span((const void*)f, 4);
}
static K_COLD int array_ok(const void* base, uint32_t nel, uint32_t width, int write) {
    if (!width || nel > 0x200000u / width) return 0;
    return write ? k_guest_span(base, nel * width) : k_guest_readable(base, nel * width);
}
static K_COLD void swap(uint8_t* a, uint8_t* b, uint32_t w) {
    while (w--) {
        uint8_t t = *a;
        *a++ = *b;
        *b++ = t;
    }
}
/* Quicksort around the middle element; swaps in place, so unlike the
 * original it needs no heap. Recursion only into the smaller part. */
static K_COLD void sort(uint8_t* lo, uint32_t n, uint32_t w, Cmp cmp) {
    while (n > 1) {
        swap(lo, lo + (n / 2) * w, w);
        uint32_t last = 0;
        for (uint32_t i = 1; i < n; i++)
            if (cmp(lo + i * w, lo) < 0) swap(lo + ++last * w, lo + i * w, w);
        swap(lo, lo + last * w, w);
        uint8_t* hi = lo + (last + 1) * w;
        uint32_t right = n - last - 1;
        if (last < right) {
            sort(lo, last, w, cmp);
            lo = hi;
            n = right;
        } else {
            sort(hi, right, w, cmp);
            n = last;
        }
    }
}
static K_COLD void k_qsort(uint8_t* base, uint32_t nel, uint32_t w, Cmp cmp) {
    if (cmp_ok(cmp) && array_ok(base, nel, w, 1)) sort(base, nel, w, cmp);
}
static K_COLD void* k_lsearch(const void* key, const uint8_t* base, uint32_t nel, uint32_t w, Cmp cmp) {
    if (!cmp_ok(cmp) || !array_ok(base, nel, w, 0)) return 0;
    for (; nel; nel--, base += w)
        if (!cmp(key, base)) return (void*)base;
    return 0;
}
static K_COLD void* k_bsearch(const void* key, const uint8_t* base, uint32_t nel, uint32_t w, Cmp cmp) {
    if (!cmp_ok(cmp) || !array_ok(base, nel, w, 0)) return 0;
    uint32_t lo = 0, hi = nel;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        int r = cmp(key, base + mid * w);
        if (!r) return (void*)(base + mid * w);
        if (r < 0) hi = mid;
        else lo = mid + 1;
    }
    return 0;
}

/* A(0Ah) to A(32h), in order. */
static const KFn s_a0_rows[] = {
    F(k_todigit), F(k_atof),    F(k_strtoul), F(k_strtol), F(k_abs),     F(k_abs),     F(k_atoi),
    F(k_atoi),    F(k_atob),    F(k_setjmp),  F(k_longjmp), F(k_strcat), F(k_strncat), F(k_strcmp),
    F(k_strncmp), F(k_strcpy),  F(k_strncpy), F(k_strlen), F(k_strchr),  F(k_strrchr), F(k_strchr),
    F(k_strrchr), F(k_strpbrk), F(k_strspn),  F(k_strcspn), F(k_strtok), F(k_strstr),  F(k_toupper),
    F(k_tolower), F(k_bcopy),   F(k_bzero),   F(k_memcmp_table), F(k_memcpy), F(k_memset), F(k_memmove),
    F(k_memcmp_table), F(k_memchr), F(k_rand), F(k_srand), F(k_qsort), F(k_strtod),
};

_Static_assert(sizeof s_a0_rows / sizeof s_a0_rows[0] == 0x33 - 0x0A, "one row per call A(0Ah)-A(32h)");

K_COLD void k_install_libc(KFn* a0, KFn* b0, KFn* c0) {
    (void)b0;
    (void)c0;
    for (uint32_t i = 0; i < sizeof s_a0_rows / sizeof s_a0_rows[0]; i++) a0[0x0A + i] = s_a0_rows[i];
    a0[0x35] = F(k_lsearch);
    a0[0x36] = F(k_bsearch);
}
