/* The kernel's C library through the call tables, one line per case: printf
   formats and flags, number conversion, comparison, search, copy, strtok,
   character functions, rand, refused null and out-of-range arguments,
   qsort/bsearch/lsearch with callbacks, the heap and kernel memory,
   setjmp/longjmp and the console calls. Where the original kernel has a
   quirk programs depend on (memcmp, memmove, strstr, strpbrk, strtok,
   strtol prefixes, atoi's octal zero) the lines show it. */
#include "karvo_bios.h"

/* Calls each library routine with fixed inputs and prints what comes back; main returns 0 whatever
   the results, so the printed text is the outcome. Most groups walk a static table: a `kind` value
   picks the call in a switch and also indexes the name table that labels the line. Pointers are
   turned into offsets or words such as "dst" before printing where the address itself would say
   nothing. The groups share the library's own state (heap, strtok position, random seed), so the
   order of calls inside a group matters, above all in the heap cases. */
typedef int (*Cmp)(const void*, const void*);
int kl_todigit(int c);
int kl_atof(const char* s);
unsigned kl_strtoul(const char* s, char** end, int base);
int kl_strtol(const char* s, char** end, int base);
int kl_abs(int v);
int kl_labs(int v);
int kl_atoi(const char* s);
int kl_atol(const char* s);
char* kl_atob(const char* s, int* dst);
/* returns_twice tells the compiler that control can come back here again, so it must not trust
   registers or reused stack slots across the call. */
int kl_setjmp(unsigned* buf) __attribute__((returns_twice));
void kl_longjmp(unsigned* buf, int v) __attribute__((noreturn));
char* kl_strcat(char* d, const char* s);
char* kl_strncat(char* d, const char* s, int n);
int kl_strcmp(const char* a, const char* b);
int kl_strncmp(const char* a, const char* b, int n);
char* kl_strcpy(char* d, const char* s);
char* kl_strncpy(char* d, const char* s, int n);
int kl_strlen(const char* s);
char* kl_index(const char* s, int c);
char* kl_rindex(const char* s, int c);
char* kl_strchr(const char* s, int c);
char* kl_strrchr(const char* s, int c);
char* kl_strpbrk(const char* s, const char* l);
int kl_strspn(const char* s, const char* l);
int kl_strcspn(const char* s, const char* l);
char* kl_strtok(char* s, const char* l);
char* kl_strstr(const char* s, const char* sub);
int kl_toupper(int c);
int kl_tolower(int c);
void* kl_bcopy(const void* s, void* d, unsigned n);
void* kl_bzero(void* d, unsigned n);
int kl_bcmp(const void* a, const void* b, unsigned n);
void* kl_memcpy(void* d, const void* s, unsigned n);
void* kl_memset(void* d, int c, unsigned n);
void* kl_memmove(void* d, const void* s, unsigned n);
int kl_memcmp(const void* a, const void* b, unsigned n);
void* kl_memchr(const void* s, int c, unsigned n);
int kl_rand(void);
void kl_srand(unsigned seed);
void kl_qsort(void* base, unsigned nel, unsigned width, Cmp cmp);
int kl_strtod(const char* s, char** end);
void* kl_malloc(unsigned size);
void kl_free(void* p);
void* kl_lsearch(const void* key, const void* base, unsigned nel, unsigned width, Cmp cmp);
void* kl_bsearch(const void* key, const void* base, unsigned nel, unsigned width, Cmp cmp);
void* kl_calloc(unsigned a, unsigned b);
void* kl_realloc(void* p, unsigned size);
void kl_init_heap(void* base, unsigned size);
int kl_getchar(void);
void kl_putchar(int c);
char* kl_gets(char* dst);
void kl_puts(const char* s);
void* kl_alloc_kernel(unsigned size);
int kl_free_kernel(void* p);
void kl_b_putchar(int c);
void kl_b_puts(const char* s);

#define P kb_printf
#define U(x) ((unsigned)(x))
#define BAD_PTR ((char*)0x30000000u) /* no memory there */
/* A fixed address 1 MB into RAM, used as the heap under test. Nothing of this program may be
   placed in the 0x1000 bytes from here, since heap_cases overwrites them all. */
#define HEAP ((unsigned char*)0x80100000u)

/* A string with control characters shown as '~', or "NULL". */
static char s_shown[64];
/* The text is built in one static buffer, so a second call replaces the first result; callers
   print one string per P call for that reason. It stops after 60 characters, which leaves room for
   the terminator. Where plain char is signed, bytes from 0x80 up compare below 0x20 and also show
   as '~'. */
static const char* shown(const char* s) {
    if (!s) return "NULL";
    int i = 0;
    for (; s[i] && i < 60; i++) s_shown[i] = s[i] < 0x20 ? '~' : s[i];
    s_shown[i] = 0;
    return s_shown;
}

/* ---- printf: the format, then what it printed and its count ---- */
static const struct {
    const char* fmt;
    /* Raw argument words: integers, characters, or string addresses cast with U. Rows that give
       fewer than five are filled up with zeros. */
    unsigned a[5];
} s_pf[] = {
    {"%d|%i|%D|%d", {U(-42), 7, 123456, 0x80000000u}},
    {"%u|%U|%X", {4000000000u, 0, 0}},
    {"%o|%O|%#o|%#o|%#5o", {8, 0777, 8, 0, 8}},
    {"%x|%X|%p|%p", {0xBEEF, 0xBEEF, 0x80001234u, 0xA}},
    {"%#x|%#X|%#x|%#p", {255, 255, 0, 0x1F}},
    {"[%5d|%-5d|%05d|%5s]", {42, 42, 42, U("ab")}},
    {"[%+d|% d|%+d|% d|%+u]", {5, 5, U(-5), U(-5), 5}},
    {"[%08X|%-8x|%#010x]", {0xABCD, 0xFF, 0xFF}},
    {"[%.3d|%8.3d|%-8.3d|%.5x]", {7, U(-7), 7, 0xAB}},
    {"[%05d|%-05d|%+05d|%0-5d]", {U(-42), U(-42), 42, 3}},
    {"[%5.3x|%-5.3X|%05.3d]", {0xA, 0xB, 7}},
    {"[%-+6d|% 06d|%+ d]", {42, 42, 9}},
    {"[%*d|%*d]", {6, 42, U(-4), 42}},
    {"[%.*s|%.2s|%5.1s|%.0s]", {3, U("abcdef"), U("xyz"), U("qq"), U("zz")}},
    {"[%s|%-6s|%6s|%s]", {U("karvo"), U("ab"), U("cd"), 0}},
    {"[%c%c|%3c|%-3c]", {'o', 'k', 'z', 'y'}},
    {"[%hd|%hu|%hx|%hX]", {0x1FFFF, 0xFFFF, 0x8000, 0x7FFF}},
    {"[%hD|%hU|%hO|%hp]", {0x1FFFF, 0x12345, 0x10000, 0x18000}},
    {"[%ld|%lx|%Lx|%lhd|%hld]", {U(-1), 0xDEAD, 0xBEEF, 0x1FFFF, 0x1FFFF}},
    {"[%.0d|%.0x|%#.0o|%.0d]", {0, 0, 0, 1}},
    {"[100%%|%%d]", {0}},
    {"%d %d %d %d %d", {1, 2, 3, 4, 5}},
    {"[%2-d|%d|%5-d|%8-.3d|%6-#x]", {7, 8, 42, 5, 0xAB}},
    {"[%4+d|%3 d|%5h-d|%.2 5d]", {9, 4, 0x1FFFF, 3}},
};

static void printf_cases(void) {
    for (unsigned i = 0; i < sizeof s_pf / sizeof s_pf[0]; i++) {
        const unsigned* a = s_pf[i].a;
        /* The format goes out through puts so that its percent signs appear as written; printf
           would interpret them. */
        kl_puts("pf ");
        kl_puts(s_pf[i].fmt);
        kl_puts(" => ");
        /* All five words are passed whatever the format uses, since surplus arguments are ignored.
           The count covers this call alone, not the text that puts wrote before it. */
        const int n = P(s_pf[i].fmt, a[0], a[1], a[2], a[3], a[4]);
        P(" (%d)\n", n);
    }
    /* %n and %hn store the count so far; the neighbour of the halfword stays */
    static struct {
        /* guard must directly follow h: a %hn that stored a full word would put 0x0000000A there,
           little-endian, and turn guard from AAAA into 0000. */
        unsigned short h, guard;
    } half = {0, 0xAAAA};
    unsigned word = 0;
    /* Eight characters ("pf n: ab") come before %n and ten before %hn, so correct counts are 8 and
       10. */
    P("pf n: ab%ncd%hn|", &word, &half.h);
    /* The values need a print of their own: arguments are evaluated before the call starts, so the
       call that stores the counts could not also show them. */
    P(" %d %d %04X\n", word, half.h, half.guard);
    /* The two tabs start at different distances from a stop. With stops every eight columns, the
       first goes from column 7 to 8 and the second from 18 to 24. */
    P("pf tab:\t|%s\t|\n", "abcdefghi");
    /* Each conversion gets an address it cannot use: a string where no memory is, a word store at
       an address aligned only to two, and a halfword store at an odd one. */
    P("pf bad: [%s] [%n] [%hn]\n", BAD_PTR, (void*)0x80100002u, (void*)0x80100001u);
}

/* ---- number conversion ---- */
enum { STRTOL, STRTOUL, ATOI, ATOL, ATOB };
/* Indexed by the enum above, so both must keep the same order. */
static const char* const s_num_name[] = {"strtol", "strtoul", "atoi", "atol", "atob"};
/* Several rows can be read in two ways, and the value tells which one was taken: in base 16, "b11"
   is 2833 if b is a hex digit (0xB11) but 3 if it is a binary prefix. Bases 1 and 37 lie just
   outside the usual 2 to 36, and 4294967297 is 2^32 + 1, which a wrapping conversion turns into 1. */
static const struct {
    int kind;
    const char* src;
    int base;
} s_num[] = {
    {STRTOL, "  -123abc", 10},  {STRTOL, "\t\n\v\f\r 77", 10}, {STRTOL, "+5", 10},
    {STRTOL, "0x1F", 10},       {STRTOL, "0XfF", 0},           {STRTOL, "0b101", 10},
    {STRTOL, "o17", 10},        {STRTOL, "017", 10},           {STRTOL, "0b11", 16},
    {STRTOL, "b11", 16},        {STRTOL, "00b11", 16},         {STRTOL, "o55", 36},
    {STRTOL, "0o55", 36},       {STRTOL, "zZ", 36},            {STRTOL, "778", 8},
    {STRTOL, "1019", 2},        {STRTOL, "12", 1},             {STRTOL, "99", 37},
    {STRTOL, "4294967297", 10}, {STRTOL, "-0x10", 10},         {STRTOL, "-", 10},
    {STRTOUL, "-5", 10},        {STRTOUL, "4000000000", 10},   {STRTOUL, "0x", 10},
    {ATOI, "010", 0},           {ATOI, "09", 0},               {ATOI, "0x10", 0},
    {ATOI, "-0b11", 0},         {ATOI, "  42", 0},             {ATOI, "o17", 0},
    {ATOL, "-017", 0},          {ATOB, "  -12z", 0},           {ATOB, "0b11", 0},
};

static void number_cases(void) {
    for (unsigned i = 0; i < sizeof s_num / sizeof s_num[0]; i++) {
        const char* s = s_num[i].src;
        /* Stays null for atoi and atol, which report no end; the offset is then left out of the
           line. */
        char* end = 0;
        int v = 0;
        switch (s_num[i].kind) {
        case STRTOL: v = kl_strtol(s, &end, s_num[i].base); break;
        /* The cast makes large unsigned results print as negative: 4000000000 shows as -294967296. */
        case STRTOUL: v = (int)kl_strtoul(s, &end, s_num[i].base); break;
        case ATOI: v = kl_atoi(s); break;
        case ATOL: v = kl_atol(s); break;
        /* The roles are swapped compared with strtol: atob returns the end pointer and stores the
           number through its second argument. */
        case ATOB: end = kl_atob(s, &v); break;
        }
        P("num %s(\"%s\", %d) = %d", s_num_name[s_num[i].kind], shown(s), s_num[i].base, v);
        if (end) P(", end +%d", end - s);
        P("\n");
    }
    /* A recognisable start value, so the line shows whether strtol wrote to end when the string is
       null. */
    char* end = (char*)0x1234;
    int v = kl_strtol(0, &end, 10);
    P("num strtol(NULL) = %d, end %X\n", v, U(end));
    /* A word store to an odd address raises an address error on this CPU, so the line can only
       appear if the call avoids that store. */
    P("num strtol to an odd end pointer = %d\n", kl_strtol("12", (char**)0x80100001u, 10));
    /* Named arrays, because the end pointers are subtracted from them; a second literal with the
       same text need not have the same address. */
    static const char s34[] = "34", s25[] = "2.5";
    P("num atob to a bad pointer gives end +%d\n", kl_atob(s34, (int*)BAD_PTR) - s34);
    /* atof and strtod are declared above as returning int, so the result is printed as an integer
       word and no floating-point value is handled here. */
    const int f = kl_atof("1.5");
    end = 0;
    const int g = kl_strtod(s25, &end);
    P("num atof = %d, strtod = %d, end +%d\n", f, g, end - s25);
}

/* ---- comparison ---- */
enum { STRCMP, STRNCMP, MEMCMP, BCMP };
static const char* const s_cmp_name[] = {"strcmp", "strncmp", "memcmp", "bcmp"};
/* Some pairs expose how bytes are compared. For "\x80" against "a" the difference is 128 - 97 = 31
   with unsigned bytes but -128 - 97 = -225 with signed ones, so even the sign changes. The memcmp
   pairs "abzz" and "abzd" differ from "abcd" first at the same place, but only the first also
   differs in the last byte, which shows whether later bytes affect the result. */
static const struct {
    int kind;
    const char *a, *b;
    int n;
} s_cmp[] = {
    {STRCMP, "abc", "abd", 0},    {STRCMP, "abc", "abc", 0},     {STRCMP, "ab", "abc", 0},
    {STRCMP, "\x80", "a", 0},     {STRCMP, "b", "\xFF", 0},      {STRCMP, 0, "a", 0},
    {STRCMP, "a", 0, 0},          {STRCMP, 0, 0, 0},             {STRCMP, BAD_PTR, "a", 0},
    {STRNCMP, "abcX", "abcY", 3}, {STRNCMP, "abcX", "abcY", 4},  {STRNCMP, "ab", "ab", 10},
    {STRNCMP, "a", "b", 0},       {MEMCMP, "abcd", "abzz", 4},   {MEMCMP, "abcd", "abzd", 4},
    {MEMCMP, "abcd", "abcd", 4},  {MEMCMP, "ab\1\2", "ab\5\12", 4}, {MEMCMP, 0, "a", 1},
    {BCMP, "xyz1", "xzz5", 4},    {BCMP, "k\20", "m\1", 2},
};

static void compare_cases(void) {
    for (unsigned i = 0; i < sizeof s_cmp / sizeof s_cmp[0]; i++) {
        const char *a = s_cmp[i].a, *b = s_cmp[i].b;
        const int n = s_cmp[i].n;
        int v = 0;
        switch (s_cmp[i].kind) {
        case STRCMP: v = kl_strcmp(a, b); break;
        case STRNCMP: v = kl_strncmp(a, b, n); break;
        case MEMCMP: v = kl_memcmp(a, b, n); break;
        case BCMP: v = kl_bcmp(a, b, n); break;
        }
        /* BAD_PTR must not reach shown, which would read from it. Only the first operand is
           tested, so a row may put BAD_PTR in a but not in b. */
        P("cmp %s(%s, ", s_cmp_name[s_cmp[i].kind], a == BAD_PTR ? "BAD" : shown(a));
        P("%s, %d) = %d\n", shown(b), n, v);
    }
}

/* ---- search: the offset found, or NULL ---- */
enum { STRCHR, STRRCHR, INDEX, RINDEX, STRPBRK, STRSPN, STRCSPN, STRSTR, MEMCHR };
static const char* const s_find_name[] = {"strchr", "strrchr", "index", "rindex", "strpbrk",
                                          "strspn", "strcspn", "strstr", "memchr"};
/* The value 0x16C has 'l' (0x6C) as its low byte: a search that cuts c to a byte finds it at +2 in
   "hello", one that compares the whole int does not. */
static const struct {
    int kind;
    const char* s;
    const char* list;
    int c;
} s_find[] = {
    {STRCHR, "hello", 0, 'l'},        {STRRCHR, "hello", 0, 'l'},      {STRCHR, "hello", 0, 0},
    {STRRCHR, "hello", 0, 0},         {STRCHR, "hello", 0, 'z'},       {STRCHR, "hello", 0, 0x16C},
    {INDEX, "abcabc", 0, 'c'},        {RINDEX, "abcabc", 0, 'a'},      {STRCHR, 0, 0, 'a'},
    {STRPBRK, "hello", "ol", 0},      {STRPBRK, "hello", "xyz", 0},    {STRPBRK, "", "xyz", 0},
    {STRSPN, "aabbc", "ab", 0},       {STRSPN, "xyz", "ab", 0},        {STRCSPN, "aabbc", "c", 0},
    {STRCSPN, "abc", "xyz", 0},       {STRSTR, "hello world", "o w", 0}, {STRSTR, "aaab", "aab", 0},
    {STRSTR, "abcabd", "abd", 0},     {STRSTR, "aabc", "abc", 0},      {STRSTR, "abc", "", 0},
    {STRSTR, "", "a", 0},             {STRSTR, "abc", "abcd", 0},      {MEMCHR, "ab\0cd", 0, 'c'},
    {MEMCHR, "abcd", 0, 'z'},
};

static void search_cases(void) {
    for (unsigned i = 0; i < sizeof s_find / sizeof s_find[0]; i++) {
        const char *s = s_find[i].s, *l = s_find[i].list;
        const int c = s_find[i].c;
        const char* r = 0;
        /* Tells the two kinds of result apart: strspn and strcspn set a count of zero or more,
           while for the others n stays -1 and the pointer r is printed. */
        int n = -1;
        switch (s_find[i].kind) {
        case STRCHR: r = kl_strchr(s, c); break;
        case STRRCHR: r = kl_strrchr(s, c); break;
        case INDEX: r = kl_index(s, c); break;
        case RINDEX: r = kl_rindex(s, c); break;
        case STRPBRK: r = kl_strpbrk(s, l); break;
        case STRSPN: n = kl_strspn(s, l); break;
        case STRCSPN: n = kl_strcspn(s, l); break;
        case STRSTR: r = kl_strstr(s, l); break;
        /* The length is fixed at 5, so each memchr row needs at least five bytes, terminator
           included. In "ab\0cd" the 'c' lies past a zero byte, at +3, where a string search would
           have stopped. */
        case MEMCHR: r = kl_memchr(s, c, 5); break;
        }
        P("find %s(\"%s\", ", s_find_name[s_find[i].kind], shown(s));
        if (l) P("\"%s\") = ", l);
        else P("%02X) = ", c);
        if (n >= 0) P("%d\n", n);
        else if (r) P("+%d\n", r - s);
        else P("NULL\n");
    }
}

/* ---- copies into a 12-byte window: '.' is a zero byte ---- */
enum { STRCPY, STRNCPY, STRCAT, STRNCAT, MEMCPY, MEMSET, BZERO, BCOPY, MEMMOVE };
static const char* const s_copy_name[] = {"strcpy", "strncpy", "strcat", "strncat", "memcpy",
                                          "memset", "bzero",   "bcopy",  "memmove"};
/* The memmove rows cover overlap in both directions. Moving 4 bytes from offset 0 to 1 gives
   00123567... when the source is preserved, but 00000567... when bytes are copied upwards one by
   one, because each copied byte is read again as the next source. */
static const struct {
    int kind;
    const char* init; /* the window before, 12 characters, '.' for zero */
    int at;           /* destination offset in the window */
    const char* src;  /* NULL: the window itself from offset `from` */
    int from;
    int n;
} s_copy[] = {
    {STRCPY, "############", 0, "abc", 0, 0},     {STRNCPY, "############", 0, "abc", 0, 6},
    {STRNCPY, "############", 0, "abcdef", 0, 3}, {STRNCPY, "############", 0, "abc", 0, 0},
    {STRCAT, "ab.#########", 0, "cd", 0, 0},      {STRNCAT, "ab.#########", 0, "cdef", 0, 2},
    {STRNCAT, "ab.#########", 0, "c", 0, 5},      {STRNCAT, "ab.#########", 0, "cdef", 0, -1},
    {MEMCPY, "############", 0, "xyz", 0, 2},     {MEMSET, "############", 0, 0, 'm', 3},
    {MEMSET, "############", 0, 0, 'm', 0},       {BZERO, "############", 1, 0, 0, 2},
    {BCOPY, "############", 0, "pq", 0, 2},       {MEMMOVE, "0123456789AB", 4, 0, 0, 3},
    {MEMMOVE, "0123456789AB", 1, 0, 0, 4},        {MEMMOVE, "0123456789AB", 0, 0, 2, 4},
    {MEMMOVE, "0123456789AB", 6, 0, 2, 0},
};

static void copy_cases(void) {
    static char w[16];
    for (unsigned i = 0; i < sizeof s_copy / sizeof s_copy[0]; i++) {
        /* The window is rebuilt for each row, so no row depends on what an earlier one left
           behind. */
        for (int k = 0; k < 12; k++) w[k] = s_copy[i].init[k] == '.' ? 0 : s_copy[i].init[k];
        /* A guard just behind the window. It is printed with the other 12 characters, so a write
           one byte too far replaces the '!' in the output. */
        w[12] = '!';
        char* d = w + s_copy[i].at;
        const char* src = s_copy[i].src ? s_copy[i].src : w + s_copy[i].from;
        const int n = s_copy[i].n;
        const void* r = 0;
        switch (s_copy[i].kind) {
        case STRCPY: r = kl_strcpy(d, src); break;
        case STRNCPY: r = kl_strncpy(d, src, n); break;
        case STRCAT: r = kl_strcat(d, src); break;
        case STRNCAT: r = kl_strncat(d, src, n); break;
        case MEMCPY: r = kl_memcpy(d, src, n); break;
        /* memset has no source, so its rows keep the fill byte ('m') in `from`. */
        case MEMSET: r = kl_memset(d, s_copy[i].from, n); break;
        case BZERO: r = kl_bzero(d, n); break;
        /* bcopy takes the source first, the reverse of memcpy and memmove. */
        case BCOPY: r = kl_bcopy(src, d, n); break;
        case MEMMOVE: r = kl_memmove(d, src, n); break;
        }
        char shown_w[14];
        for (int k = 0; k < 13; k++) shown_w[k] = w[k] ? w[k] : '.';
        shown_w[13] = 0;
        P("copy %s %d: %s, gives %s\n", s_copy_name[s_copy[i].kind], n, shown_w,
          r == d ? "dst" : r == src ? "src" : r ? "other" : "NULL");
    }
}

/* ---- refused arguments: null, out of range, misaligned ---- */
static void refusal_cases(void) {
    static char buf[8] = "keep";
    /* buf is the valid half of the calls that have one bad argument. The last line of the function
       prints it, so a call that wrote before refusing would show there. */
    P("null strlen %d %d, strcpy %X %X, strcat %X, strncpy %X\n", kl_strlen(0), kl_strlen(BAD_PTR),
      U(kl_strcpy(0, "a")), U(kl_strcpy(buf, 0)), U(kl_strcat(0, "a")), U(kl_strncpy(buf, BAD_PTR, 2)));
    /* RAM ends at 0x80200000, so the first target has room for 2 of the 5 bytes. For strncpy the
       string itself fits in the 4 bytes left and only the zero padding up to 8 runs over. The
       strncat target is 2 bytes before the end of the 1 KB scratchpad. */
    P("null strcpy past the end of RAM %X, strncpy %X, strncat %X\n", U(kl_strcpy((char*)0x801FFFFEu, "abcd")),
      U(kl_strncpy((char*)0x801FFFFCu, "a", 8)), U(kl_strncat((char*)0x9F8003FEu, "abcdef", 4)));
    /* Subtracting buf makes the second result 0 when memcpy returns its destination. Lengths with
       the top bit set, such as 0x80000000, are negative as signed numbers, and the memset at
       0x801FFFF0 would cross the end of RAM by 16 bytes. */
    P("null memcpy %X %X, memset %X %X, bcopy %X\n", U(kl_memcpy(0, "ab", 2)),
      U(kl_memcpy(buf, "zz", 0x80000000u)) - U(buf), U(kl_memset((void*)0x801FFFF0u, 0, 0x20)),
      U(kl_memset(buf, 'z', 0x90000000u)), U(kl_bcopy(0, buf, 2)));
    P("null memchr %X, memcmp %d %d, strchr %X, strstr %X, strpbrk %X\n", U(kl_memchr(0, 'a', 2)),
      kl_memcmp(0, "a", 1), kl_memcmp("a", BAD_PTR, 1), U(kl_strchr(BAD_PTR, 'a')), U(kl_strstr(0, "a")),
      U(kl_strpbrk("a", 0)));
    P("null buffer kept: %s\n", buf);
}

/* ---- strtok ---- */
static void tok_case(const char* s, const char* list) {
    /* A writable copy, since strtok may put terminators into its input and the cases are string
       literals. A case must fit in 320 bytes with its terminator. */
    static char src[320];
    kl_strcpy(src, s);
    P("tok \"%s\" by \"%s\":", s, list);
    /* Only the first call names the string; the null pointer in the others asks strtok to go on
       from the position it remembers. */
    for (char* t = kl_strtok(src, list); t; t = kl_strtok(0, list)) P(" [%s]", t);
    /* One more call after the null that ended the loop, to show what a finished scan keeps
       answering. */
    P(" then %X\n", U(kl_strtok(0, list)));
}

static void tok_cases(void) {
    tok_case(",,TEXT,,,END", ",");
    tok_case(",,TEXT,,,END", ",.");
    tok_case("a b  c ", " ");
    tok_case("", ",");
    tok_case("one", "");
    static char big[300];
    /* No comma occurs in the 299 characters, so a strtok without a length limit would return them
       all as one token. Printing both lengths shows whether the token was cut and whether the
       caller's string was cut with it. */
    kl_memset(big, 'x', 299);
    big[299] = 0;
    char* t = kl_strtok(big, ",");
    P("tok of 299 characters keeps %d, the caller's copy %d\n", kl_strlen(t), kl_strlen(big));
}

/* ---- characters, abs, rand ---- */
static void char_cases(void) {
    /* '@' and '[' are the neighbours of 'A' and 'Z', and '~' lies beyond 'z', so a range test that
       is off by one shows. 0x135 has '5' as its low byte. */
    static const int digits[] = {'0', '9', 'a', 'Z', '@', '~', 0x135, '['};
    P("chr todigit:");
    for (unsigned i = 0; i < 8; i++) P(" %d", kl_todigit(digits[i]));
    /* '{' follows 'z' and '[' follows 'Z', so neither should change case. 0x161 and 0x241 carry
       'a' and 'A' in the low byte under extra high bits. */
    P("\nchr toupper %d %d %d %d, tolower %d %d %d\n", kl_toupper('a'), kl_toupper('{'), kl_toupper(0x161),
      kl_toupper('Q'), kl_tolower('Q'), kl_tolower('['), kl_tolower(0x241));
    /* 0x80000000 has no positive counterpart in 32 bits: a wrapping negation gives the same value
       back, -2147483648. */
    P("chr abs %d %d, labs %d %d\n", kl_abs(-5), kl_abs(0x80000000), kl_labs(-2147483647), kl_labs(9));
    kl_srand(1);
    P("rand after srand(1):");
    for (int i = 0; i < 5; i++) P(" %d", kl_rand());
    /* Seeding with the same value must restart the sequence, so the number after "again" should
       equal the first of the five. */
    kl_srand(1);
    P(", again %d\n", kl_rand());
}

/* ---- qsort, bsearch, lsearch ---- */
static int s_calls;
/* Counts its calls so that the refused sorts below can show whether they got as far as comparing.
   The subtraction gives the right sign only while the difference fits in an int, which holds for
   the small values used here. */
static int cmp_int(const void* a, const void* b) {
    s_calls++;
    return *(const int*)a - *(const int*)b;
}
/* Compares only byte 5 of a record, the key, and ignores the name in front of it. */
static int cmp_key(const void* a, const void* b) {
    return ((const char*)a)[5] - ((const char*)b)[5];
}
static int cmp_name(const void* a, const void* b) {
    return kl_strcmp(a, b);
}

static void sort_cases(void) {
    static int v[12] = {5, -3, 12, 0, 7, 7, -20, 99, 1, 42, 3, 8};
    static int orig[12];
    /* Keeps the unsorted order for lsearch, because qsort sorts v in place and bsearch needs the
       sorted array. */
    kl_memcpy(orig, v, sizeof v);
    kl_qsort(v, 12, 4, cmp_int);
    P("sort ints:");
    for (int i = 0; i < 12; i++) P(" %d", v[i]);
    P("\n");
    /* 7 occurs twice, at 6 and 7 in the sorted array, so its bsearch index depends on how the
       search halves the range; in orig the first is at 4. -20 and 99 are the two ends of the
       sorted array, 4 falls in a gap and 100 is above everything. */
    static const int keys[] = {42, 7, -20, 99, 4, 100};
    P("sort bsearch:");
    for (int i = 0; i < 6; i++) {
        const int* r = kl_bsearch(&keys[i], v, 12, 4, cmp_int);
        if (r) P(" %d@%d", keys[i], r - v);
        else P(" %d-", keys[i]);
    }
    P(", lsearch:");
    for (int i = 0; i < 6; i++) {
        const int* r = kl_lsearch(&keys[i], orig, 12, 4, cmp_int);
        if (r) P(" %d@%d", keys[i], r - orig);
        else P(" %d-", keys[i]);
    }
    P("\n");
    /* six-byte records: a name and a key byte */
    static char rec[5][6] = {{'e', 'c', 'h', 'o', 0, 5}, {'a', 'l', 'f', 'a', 0, 1}, {'d', 'e', 'l', 't', 0, 4},
                             {'b', 'r', 'a', 'v', 0, 2}, {'c', 'h', 'a', 'r', 0, 3}};
    /* With a width of 6, every other record starts off a word boundary, so the swap must not rely
       on aligned words. */
    kl_qsort(rec, 5, 6, cmp_key);
    P("sort records: %s %s %s %s %s\n", rec[0], rec[1], rec[2], rec[3], rec[4]);
    static char names[5][8] = {"date", "banana", "fig", "apple", "cherry"};
    kl_qsort(names, 5, 8, cmp_name);
    P("sort names: %s %s %s %s %s\n", names[0], names[1], names[2], names[3], names[4]);
    static int many[64];
    /* 37 is odd and so shares no factor with 64: the products modulo 64 hit each of 0 to 63 once,
       giving a fixed shuffle of -20 to 43. */
    for (int i = 0; i < 64; i++) many[i] = (i * 37) % 64 - 20;
    kl_qsort(many, 64, 4, cmp_int);
    int ordered = 1;
    for (int i = 1; i < 64; i++) ordered &= many[i - 1] <= many[i];
    P("sort 64 scrambled ints: %s\n", ordered ? "in order" : "NOT in order");
    /* Cleared here because the sorts and searches above have already counted callbacks. */
    s_calls = 0;
    kl_qsort(v, 0, 4, cmp_int);
    kl_qsort(v, 1, 4, cmp_int);
    kl_qsort(v, 12, 0, cmp_int);
    kl_qsort(v, 12, 4, 0);
    /* 12 elements of 4 bytes from 0x801FFFF0 would end at 0x80200020, past the end of RAM. */
    kl_qsort((void*)0x801FFFF0u, 12, 4, cmp_int);
    P("sort refused: %d callbacks, bsearch %X %X, first %d\n", s_calls, U(kl_bsearch(&keys[0], v, 12, 4, 0)),
      U(kl_lsearch(&keys[0], BAD_PTR, 12, 4, cmp_int)), v[0]);
}

/* ---- heap and kernel memory ---- */
static unsigned off(const void* p) {
    /* A failed allocation becomes FFFFFFFF, which cannot be mistaken for an offset in the heap. */
    return p ? U(p) - U(HEAP) : 0xFFFFFFFFu;
}

static void heap_cases(void) {
    /* Must stay ahead of the first kl_init_heap call, or it no longer shows a heap that was never
       set up. */
    P("heap before InitHeap: malloc %X\n", U(kl_malloc(16)));
    /* Dirty memory makes the calloc check below meaningful: 100 uncleared bytes of 0x55 would sum
       to 8500 instead of 0. The fill has to come before InitHeap, since block headers lie in the
       same memory. */
    kl_memset(HEAP, 0x55, 0x1000);
    kl_init_heap(HEAP, 0x1000);
    unsigned char* a = kl_malloc(10);
    unsigned char* b = kl_malloc(100);
    /* The word in front of a block is its header. It is read before the free so that both states
       can be printed; bit 0 is used further down as the sign of a freed block. */
    const unsigned ha = ((unsigned*)a)[-1];
    kl_free(a);
    P("heap malloc +%X +%X, header %X, freed %X\n", off(a), off(b), ha, ((unsigned*)a)[-1]);
    /* Asks for less than the block just freed, so the same offset as a means that the space was
       reused. */
    unsigned char* c = kl_malloc(8);
    unsigned char* z = kl_calloc(10, 10);
    int sum = 0;
    for (int i = 0; i < 100; i++) sum += z[i];
    P("heap reuse +%X, calloc +%X sum %d, calloc overflow %X\n", off(c), off(z), sum,
      U(kl_calloc(0x10000, 0x10001)));
    /* A known pattern, so the loop after realloc can tell whether the first 100 bytes moved along
       with the block. */
    for (int i = 0; i < 100; i++) b[i] = (unsigned char)i;
    unsigned char* d = kl_realloc(b, 200);
    int same = 1;
    for (int i = 0; i < 100; i++) same &= d[i] == i;
    P("heap realloc +%X kept %s, old block %X\n", off(d), same ? "yes" : "no", ((unsigned*)b)[-1] & 1);
    /* 0x2000 is twice the whole heap, so this cannot succeed; a realloc that fails must leave the
       old block allocated, with its free bit clear. */
    P("heap realloc too big %X, block kept %X\n", U(kl_realloc(d, 0x2000)), ((unsigned*)d)[-1] & 1);
    unsigned char* e = kl_realloc(0, 16);
    P("heap realloc(NULL) +%X, realloc(p, 0) %X freed %X\n", off(e), U(kl_realloc(e, 0)), ((unsigned*)e)[-1] & 1);
    kl_free(HEAP + 0x100);
    kl_free(0);
    /* The first request equals the whole heap and leaves no room for a header. The second is so
       close to 2^32 that adding a header and rounding up could wrap to a small size. */
    P("heap malloc too big %X %X\n", U(kl_malloc(0x1000)), U(kl_malloc(0xFFFFFFF0u)));
    kl_init_heap(HEAP, 0x1000);
    /* With its 4-byte header a 60-byte block takes at least 64 bytes, so 0x1000 bytes can hold 64
       at the very most. */
    int count = 0;
    while (kl_malloc(60)) count++;
    kl_init_heap(HEAP, 0x1000);
    void* blocks[8];
    /* Eight blocks of 400 fill 3200 of the 4096 bytes. The later request for 3500 fits neither in
       a single freed block nor in the untouched rest, so it succeeds only if free neighbours are
       merged. */
    for (int i = 0; i < 8; i++) blocks[i] = kl_malloc(400);
    for (int i = 0; i < 8; i++) kl_free(blocks[i]);
    P("heap %d blocks of 60, after freeing 8 of 400 one of 3500 +%X\n", count, off(kl_malloc(3500)));
    kl_init_heap(HEAP, 0x1000);
    P("heap InitHeap again +%X\n", off(kl_malloc(4)));
    ((unsigned*)HEAP)[0] = 0x7FFFFFF0u;
    P("heap damaged %X\n", U(kl_malloc(4)));
    /* The size given is 64 KB but the scratchpad has 1 KB. If the heap is clipped to that, 0x400
       bytes cannot fit beside a header while 0x300 can. */
    kl_init_heap((void*)0x1F800000u, 0x10000);
    P("heap in the scratchpad, clipped: %X %X\n", U(kl_malloc(0x400)), U(kl_malloc(0x300)));
    kl_init_heap(BAD_PTR, 0x1000);
    P("heap nowhere: %X\n", U(kl_malloc(4)));

    unsigned char* k = kl_alloc_kernel(64);
    /* Both ends of the 64 bytes are tested, so a block that only starts inside the area does not
       count. */
    const int in_kernel = U(k) >= 0x8000E000u && U(k) + 64 <= 0x80010000u;
    const int freed = kl_free_kernel(k);
    P("kmem alloc in the control block area %d, free %d, again the same %d, bad free %d\n", in_kernel, freed,
      kl_alloc_kernel(64) == k, kl_free_kernel(HEAP));
    /* Releases the second allocation through k, which works because the kernel hands out the same
       address again; the line above prints whether it did. */
    kl_free_kernel(k);
    /* 0x4000 bytes are twice the 0x2000-byte area checked above. */
    P("kmem too big %X\n", U(kl_alloc_kernel(0x4000)));
}

/* ---- setjmp and longjmp: the value comes back as given, 0 included ---- */
static unsigned s_jb[12];
/* Static and volatile so that the count lives in memory: longjmp restores saved registers, and a
   counter kept in one would fall back to its old value. */
static volatile int s_round;
static volatile int s_got[3];
/* Runs the part after setjmp three times: the direct return, then the jumps with 0 and with 5.
   s_round decides when to stop, not r, because a 0 that comes back as 0 looks just like the first
   return and would jump forever. Standard C would turn that 0 into 1. */
static void jump_cases(void) {
    const int r = kl_setjmp(s_jb);
    s_got[s_round] = r;
    s_round++;
    if (s_round == 1) kl_longjmp(s_jb, 0);
    if (s_round == 2) kl_longjmp(s_jb, 5);
    P("jmp setjmp gave %d, then %d, then %d\n", s_got[0], s_got[1], s_got[2]);
}

/* ---- console ---- */
static void console_cases(void) {
    P("io puts [");
    kl_puts("abc");
    kl_puts("");
    kl_puts(0);
    kl_b_puts("|b");
    kl_putchar('!');
    kl_b_putchar('?');
    P("]\n");
    P("io tab: [");
    /* The text before this tab is 9 columns wide. With stops every eight columns it reaches 16,
       and the tab after 'x' goes from 17 to 24, but only if putchar knows the column that printf
       left. */
    kl_putchar('\t');
    kl_putchar('x');
    kl_putchar('\t');
    P("]\n");
    P("io getchar %d\n", kl_getchar());
    /* Starts as "old" so that a gets which stores nothing can be told from one that stores an
       empty line. */
    static char line[128] = "old";
    P("io gets [");
    /* Called between two prints, so anything gets echoes appears inside the brackets. */
    char* r = kl_gets(line);
    /* From 0x801FFFC0 only 64 bytes of RAM remain, half of what line offers. */
    P("] gives %s \"%s\", bad buffer %X\n", r == line ? "the buffer" : "other", line, U(kl_gets((char*)0x801FFFC0u)));
}

/* Nothing that runs before heap_cases may set up the heap, since its first line needs it
   untouched. console_cases is the one group that reads input. */
int main(void) {
    printf_cases();
    number_cases();
    compare_cases();
    search_cases();
    copy_cases();
    refusal_cases();
    tok_cases();
    char_cases();
    sort_cases();
    heap_cases();
    jump_cases();
    console_cases();
    return 0;
}
