// The kernel's C library through the built-in BIOS: the klibc guest program
// calls printf, the number, string, memory and character functions, qsort,
// bsearch and lsearch with its own callbacks, the heap, kernel memory,
// setjmp/longjmp and the console calls, one TTY line per case. It runs
// interpreted in karvo and natively in its title variant (karvo_title_klibc);
// both runs must print the same lines, and these are checked case by case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_run.h"

namespace {

using namespace kernel_run;

class KernelLibc : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kTitlePrograms) GTEST_SKIP() << "this build has no built-in BIOS or no title variants";
        if (lines_.empty()) lines_ = run_both_ways("klibc");
    }
    // The program's lines that start with `prefix`.
    static std::vector<std::string> group(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& l : lines_)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // The program's lines from the first one that starts with `first` up to
    // the first one after it that starts with `last`.
    static std::vector<std::string> span(const std::string& first, const std::string& last) {
        std::vector<std::string> out;
        for (const std::string& l : lines_) {
            if (out.empty() && l.rfind(first, 0) != 0) continue;
            out.push_back(l);
            if (out.size() > 1 && l.rfind(last, 0) == 0) break;
        }
        return out;
    }
    static std::vector<std::string> lines_;
};
std::vector<std::string> KernelLibc::lines_;

// Each format with its arguments (in the program) and what printf printed;
// the line also carries printf's count of characters.
TEST_F(KernelLibc, printf_prints_every_format_and_flag) {
    struct Case {
        const char* fmt;
        const char* out;
    };
    const Case cases[] = {
        {"%d|%i|%D|%d", "-42|7|123456|-2147483648"},
        {"%u|%U|%X", "4000000000|0|0"},
        {"%o|%O|%#o|%#o|%#5o", "10|777|010|0|  010"},
        {"%x|%X|%p|%p", "beef|BEEF|80001234|a"},
        {"%#x|%#X|%#x|%#p", "0xff|0XFF|0|0x1f"},
        {"[%5d|%-5d|%05d|%5s]", "[   42|42   |00042|   ab]"},
        {"[%+d|% d|%+d|% d|%+u]", "[+5| 5|-5|-5|5]"},
        {"[%08X|%-8x|%#010x]", "[0000ABCD|ff      |0x000000ff]"},
        {"[%.3d|%8.3d|%-8.3d|%.5x]", "[007|    -007|007     |000ab]"},
        {"[%05d|%-05d|%+05d|%0-5d]", "[-0042|-42  |+0042|3    ]"},
        {"[%5.3x|%-5.3X|%05.3d]", "[  00a|00B  |  007]"},
        {"[%-+6d|% 06d|%+ d]", "[+42   | 00042|+9]"},
        {"[%*d|%*d]", "[    42|42  ]"},
        {"[%.*s|%.2s|%5.1s|%.0s]", "[abc|xy|    q|]"},
        {"[%s|%-6s|%6s|%s]", "[karvo|ab    |    cd|<NULL>]"},
        {"[%c%c|%3c|%-3c]", "[ok|  z|y  ]"},
        // h sign-expands, for the unsigned formats too; D U O p ignore it
        {"[%hd|%hu|%hx|%hX]", "[-1|4294967295|ffff8000|7FFF]"},
        {"[%hD|%hU|%hO|%hp]", "[131071|74565|200000|18000]"},
        {"[%ld|%lx|%Lx|%lhd|%hld]", "[-1|dead|beef|-1|131071]"},
        {"[%.0d|%.0x|%#.0o|%.0d]", "[||0|1]"},
        {"[100%%|%%d]", "[100%|%d]"},
        {"%d %d %d %d %d", "1 2 3 4 5"},
        // flags, width, precision and size in any order
        {"[%2-d|%d|%5-d|%8-.3d|%6-#x]", "[7 |8|42   |005     |0xab  ]"},
        {"[%4+d|%3 d|%5h-d|%.2 5d]", "[  +9|  4|-1   |   03]"},
    };
    std::vector<std::string> want;
    for (const Case& c : cases)
        want.push_back(std::string("pf ") + c.fmt + " => " + c.out + " (" + std::to_string(std::string(c.out).size()) +
                       ")");
    // %n and %hn store the count so far (the line's "pf n: ab" is 8), TAB
    // goes to the next multiple of 8, a bad string prints as <NULL> and a
    // misaligned %n target is left alone.
    want.push_back("pf n: abcd| 8 10 AAAA");
    want.push_back("pf tab: |abcdefghi      |");
    want.push_back("pf bad: [<NULL>] [] []");
    EXPECT_EQ(group("pf "), want);
}

// strtol's prefixes override the base (so bases above 11 misread "0b" and
// "o"), "+" ends the number, there is no overflow check; strtoul has no
// sign; atoi reads a leading 0 as octal; atob swaps strtol's two results.
TEST_F(KernelLibc, number_conversion_follows_the_kernels_prefix_rules) {
    const std::vector<std::string> want = {
        "num strtol(\"  -123abc\", 10) = -123, end +6",
        "num strtol(\"~~~~~ 77\", 10) = 77, end +8",
        "num strtol(\"+5\", 10) = 0, end +0",
        "num strtol(\"0x1F\", 10) = 31, end +4",
        "num strtol(\"0XfF\", 0) = 255, end +4",
        "num strtol(\"0b101\", 10) = 5, end +5",
        "num strtol(\"o17\", 10) = 15, end +3",
        "num strtol(\"017\", 10) = 17, end +3",
        "num strtol(\"0b11\", 16) = 3, end +4",
        "num strtol(\"b11\", 16) = 2833, end +3",
        "num strtol(\"00b11\", 16) = 2833, end +5",
        "num strtol(\"o55\", 36) = 45, end +3",
        "num strtol(\"0o55\", 36) = 31289, end +4",
        "num strtol(\"zZ\", 36) = 1295, end +2",
        "num strtol(\"778\", 8) = 63, end +2",
        "num strtol(\"1019\", 2) = 5, end +3",
        "num strtol(\"12\", 1) = 12, end +2",
        "num strtol(\"99\", 37) = 99, end +2",
        "num strtol(\"4294967297\", 10) = 1, end +10",
        "num strtol(\"-0x10\", 10) = -16, end +5",
        "num strtol(\"-\", 10) = 0, end +1",
        "num strtoul(\"-5\", 10) = 0, end +0",
        "num strtoul(\"4000000000\", 10) = -294967296, end +10",
        "num strtoul(\"0x\", 10) = 0, end +2",
        "num atoi(\"010\", 0) = 8",
        "num atoi(\"09\", 0) = 0",
        "num atoi(\"0x10\", 0) = 16",
        "num atoi(\"-0b11\", 0) = -3",
        "num atoi(\"  42\", 0) = 42",
        "num atoi(\"o17\", 0) = 0",
        "num atol(\"-017\", 0) = -15",
        "num atob(\"  -12z\", 0) = -12, end +5",
        "num atob(\"0b11\", 0) = 3, end +4",
        "num strtol(NULL) = 0, end 1234",
        "num strtol to an odd end pointer = 12",
        "num atob to a bad pointer gives end +2",
        // atof and strtod need the absent floating-point unit: one line each
        "karvo bios: atof/strtod need the absent floating-point unit, result 0",
        "karvo bios: atof/strtod need the absent floating-point unit, result 0",
        "num atof = 0, strtod = 0, end +0",
    };
    EXPECT_EQ(span("num ", "num atof"), want);
}

// strcmp sign-expands the bytes and orders a null string first; memcmp and
// bcmp answer with the bytes after the first mismatch (0 when those match).
TEST_F(KernelLibc, comparisons_keep_the_kernels_return_values) {
    const std::vector<std::string> want = {
        "cmp strcmp(abc, abd, 0) = -1",    "cmp strcmp(abc, abc, 0) = 0",     "cmp strcmp(ab, abc, 0) = -99",
        "cmp strcmp(~, a, 0) = -225",      "cmp strcmp(b, ~, 0) = 99",        "cmp strcmp(NULL, a, 0) = -1",
        "cmp strcmp(a, NULL, 0) = 1",      "cmp strcmp(NULL, NULL, 0) = 0",   "cmp strcmp(BAD, a, 0) = -1",
        "cmp strncmp(abcX, abcY, 3) = 0",  "cmp strncmp(abcX, abcY, 4) = -1", "cmp strncmp(ab, ab, 10) = 0",
        "cmp strncmp(a, b, 0) = 0",        "cmp memcmp(abcd, abzz, 4) = -22", "cmp memcmp(abcd, abzd, 4) = 0",
        "cmp memcmp(abcd, abcd, 4) = 0",   "cmp memcmp(ab~~, ab~~, 4) = -8",  "cmp memcmp(NULL, a, 1) = 0",
        "cmp bcmp(xyz1, xzz5, 4) = 0",     "cmp bcmp(k~, m~, 2) = 15",
    };
    EXPECT_EQ(group("cmp "), want);
}

// strstr does not step back after a partial match; strpbrk's miss gives the
// string itself unless it is empty; index/rindex are strchr/strrchr.
TEST_F(KernelLibc, searches_keep_the_kernels_quirks) {
    const std::vector<std::string> want = {
        "find strchr(\"hello\", 6C) = +2",
        "find strrchr(\"hello\", 6C) = +3",
        "find strchr(\"hello\", 00) = +5",
        "find strrchr(\"hello\", 00) = +5",
        "find strchr(\"hello\", 7A) = NULL",
        "find strchr(\"hello\", 16C) = +2",
        "find index(\"abcabc\", 63) = +2",
        "find rindex(\"abcabc\", 61) = +3",
        "find strchr(\"NULL\", 61) = NULL",
        "find strpbrk(\"hello\", \"ol\") = +2",
        "find strpbrk(\"hello\", \"xyz\") = +0",
        "find strpbrk(\"\", \"xyz\") = NULL",
        "find strspn(\"aabbc\", \"ab\") = 4",
        "find strspn(\"xyz\", \"ab\") = 0",
        "find strcspn(\"aabbc\", \"c\") = 4",
        "find strcspn(\"abc\", \"xyz\") = 3",
        "find strstr(\"hello world\", \"o w\") = +4",
        "find strstr(\"aaab\", \"aab\") = NULL",
        "find strstr(\"abcabd\", \"abd\") = +3",
        "find strstr(\"aabc\", \"abc\") = NULL",
        "find strstr(\"abc\", \"\") = +0",
        "find strstr(\"\", \"a\") = NULL",
        "find strstr(\"abc\", \"abcd\") = NULL",
        "find memchr(\"ab\", 63) = +3",
        "find memchr(\"abcd\", 7A) = NULL",
    };
    EXPECT_EQ(group("find "), want);
}

// The 12-byte window after each call ('.' a zero byte, '!' the guard byte
// after it) and what the call returned. memmove copies backward only when
// the areas do not overlap and then moves one byte more; memset gives NULL
// for a zero length; bcopy returns its source.
TEST_F(KernelLibc, copies_fill_exactly_the_documented_bytes) {
    const std::vector<std::string> want = {
        "copy strcpy 0: abc.########!, gives dst",  "copy strncpy 6: abc...######!, gives dst",
        "copy strncpy 3: abc#########!, gives dst", "copy strncpy 0: ############!, gives dst",
        "copy strcat 0: abcd.#######!, gives dst",  "copy strncat 2: abcd.#######!, gives dst",
        "copy strncat 5: abc.########!, gives dst", "copy strncat -1: ab.#########!, gives dst",
        "copy memcpy 2: xy##########!, gives dst",  "copy memset 3: mmm#########!, gives dst",
        "copy memset 0: ############!, gives NULL", "copy bzero 2: #..#########!, gives dst",
        "copy bcopy 2: pq##########!, gives src",   "copy memmove 3: 0123012389AB!, gives dst",
        "copy memmove 4: 0000056789AB!, gives dst", "copy memmove 4: 2345456789AB!, gives dst",
        "copy memmove 0: 0123452789AB!, gives dst",
    };
    EXPECT_EQ(group("copy "), want);
}

// Null pointers, memory that does not exist, destinations that run past
// the end of RAM or the scratchpad and lengths above 7FFFFFFFh are refused
// without touching memory.
TEST_F(KernelLibc, bad_pointers_and_lengths_are_refused) {
    const std::vector<std::string> want = {
        "null strlen 0 0, strcpy 0 0, strcat 0, strncpy 0",
        "null strcpy past the end of RAM 0, strncpy 0, strncat 0",
        "null memcpy 0 0, memset 0 0, bcopy 0",
        "null memchr 0, memcmp 0 0, strchr 0, strstr 0, strpbrk 0",
        "null buffer kept: keep",
    };
    EXPECT_EQ(group("null "), want);
}

// strtok works on its own 255-character copy; after a fragment it skips
// further separators only when the list has a single character.
TEST_F(KernelLibc, strtok_splits_a_copy_the_kernels_way) {
    const std::vector<std::string> want = {
        "tok \",,TEXT,,,END\" by \",\": [] [TEXT] [END] then 0",
        "tok \",,TEXT,,,END\" by \",.\": [] [] [TEXT] [] [] [END] then 0",
        "tok \"a b  c \" by \" \": [a] [b] [c] then 0",
        "tok \"\" by \",\": then 0",
        "tok \"one\" by \"\": [one] then 0",
        "tok of 299 characters keeps 255, the caller's copy 299",
    };
    EXPECT_EQ(group("tok "), want);
}

TEST_F(KernelLibc, characters_abs_and_rand) {
    const std::vector<std::string> want = {
        "chr todigit: 0 9 10 35 9999999 9999999 5 9999999",
        "chr toupper 65 123 65 81, tolower 113 91 97",
        "chr abs 5 -2147483648, labs 2147483647 9",
    };
    EXPECT_EQ(group("chr "), want);
    // x = x * 41C64E6Dh + 3039h, (x >> 16) & 7FFFh
    EXPECT_EQ(group("rand "), std::vector<std::string>{"rand after srand(1): 16838 5758 10113 17515 31051, again 16838"});
}

TEST_F(KernelLibc, qsort_bsearch_and_lsearch_call_the_programs_comparison) {
    const std::vector<std::string> want = {
        "sort ints: -20 -3 0 1 3 5 7 7 8 12 42 99",
        "sort bsearch: 42@10 7@6 -20@0 99@11 4- 100-, lsearch: 42@9 7@4 -20@6 99@7 4- 100-",
        "sort records: alfa brav char delt echo",
        "sort names: apple banana cherry date fig",
        "sort 64 scrambled ints: in order",
        "sort refused: 0 callbacks, bsearch 0 0, first -20",
    };
    EXPECT_EQ(group("sort "), want);
}

// Heap blocks carry a size word at buf - 4 whose bit 0 free sets; realloc
// always moves and frees the old block only once the new one exists; a
// pointer that is no block is reported and left alone, a damaged chain
// makes malloc fail; InitHeap takes only what is memory. Kernel memory
// (alloc_kernel_memory/free_kernel_memory) works the same way in its area.
TEST_F(KernelLibc, heap_and_kernel_memory) {
    const std::vector<std::string> want = {
        "heap before InitHeap: malloc 0",
        "heap malloc +4 +14, header 10, freed 11",
        "heap reuse +4, calloc +7C sum 0, calloc overflow 0",
        "heap realloc +E4 kept yes, old block 1",
        "heap realloc too big 0, block kept 0",
        "heap realloc(NULL) +14, realloc(p, 0) 0 freed 1",
        "karvo bios: free of 80100100, not an allocated block",
        "heap malloc too big 0 0",
        "heap 64 blocks of 60, after freeing 8 of 400 one of 3500 +4",
        "heap InitHeap again +4",
        "karvo bios: heap block at 80100000 is damaged",
        "heap damaged 0",
        "heap in the scratchpad, clipped: 0 1F800004",
        "heap nowhere: 0",
        "karvo bios: free of 80100000, not an allocated block",
        "kmem alloc in the control block area 1, free 1, again the same 1, bad free 0",
        "kmem too big 0",
    };
    EXPECT_EQ(span("heap ", "kmem too big"), want);
}

// longjmp's value is not raised from 0 to 1.
TEST_F(KernelLibc, longjmp_returns_its_value_through_setjmp) {
    EXPECT_EQ(group("jmp "), std::vector<std::string>{"jmp setjmp gave 0, then 0, then 5"});
}

// puts adds no line feed, prints nothing for "" and <NULL> for a null
// pointer; putchar expands TAB; with no console input getchar gives -1 and
// gets ends the line at once.
TEST_F(KernelLibc, console_calls) {
    const std::vector<std::string> want = {
        "io puts [abc<NULL>|b!?]",
        "io tab: [       x       ]",
        "io getchar -1",
        "io gets [",
        "] gives the buffer \"\", bad buffer 0",
    };
    EXPECT_EQ(span("io puts", "] gives"), want);
}

}  // namespace
