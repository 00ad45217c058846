/* Generator test program: recursion, a dense switch (jump table), calls
   through a function-pointer table, byte/half/word memory traffic and
   multiply/divide, entries sharing one body, and on request a rewritten
   function, a BREAK or an overflowing ADD, and load shadows. Results
   go to the words at 0x80180000. */
#include "karvo_guest.h"

/* Runs each kind of code once and stores its result in a fixed word slot, so a host can read the
   outcome from memory. Slot 30 works the other way: main reads it at the end as a request, so the
   helpers given slots 16 and 40 onward must leave it alone. The optional rewrite and trap cases
   come last, when the other results are already stored. */
#define OUT ((volatile unsigned*)0x80180000u)

unsigned gen_delay_slots(volatile unsigned* out);
unsigned gen_call_reg(unsigned (*fn)(unsigned), unsigned arg);
unsigned gen_kernel_calls(void);
unsigned gen_fall_a(unsigned x);
unsigned gen_fall_b(unsigned x);
unsigned gen_break(void);
unsigned gen_overflow(unsigned x);
unsigned gen_alias_a(unsigned x);
unsigned gen_alias_b(unsigned x);
unsigned gen_alias_c(unsigned x);
unsigned gen_smc_target(unsigned x);
unsigned gen_load_shadows(volatile unsigned* out);

__attribute__((noinline)) unsigned fib(unsigned n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

/* Cases 0 to 7 are contiguous; main also passes 8, which takes the default. For example, pick(2,
   102) is 0x66 ^ 0x55 = 51. */
__attribute__((noinline)) unsigned pick(unsigned k, unsigned x) {
    switch (k) {
        case 0: return x + 1;
        case 1: return x * 3;
        case 2: return x ^ 0x55;
        case 3: return x << 4;
        case 4: return x - 7;
        case 5: return x | 0x100;
        case 6: return x >> 1;
        case 7: return ~x;
        default: return 0xFFFF;
    }
}

__attribute__((noinline)) unsigned twice(unsigned x) { return 2 * x; }
__attribute__((noinline)) unsigned square(unsigned x) { return x * x; }
__attribute__((noinline)) unsigned negate(unsigned x) { return -x; }

static unsigned (*const table[3])(unsigned) = {twice, square, negate};

static signed char bytes[8] = {-1, 2, -3, 4, -5, 6, -7, 8};
static short halves[4] = {-1000, 2000, -3000, 4000};

/* Signed loads add 4 and 2000, then unsigned loads of the same first elements add 255 and 64536,
   giving 66795. */
__attribute__((noinline)) int sum_mem(void) {
    int s = 0;
    for (int i = 0; i < 8; i++) s += bytes[i];
    for (int i = 0; i < 4; i++) s += halves[i];
    unsigned char* u = (unsigned char*)bytes;
    s += u[0]; /* 255: zero-extended */
    unsigned short* uh = (unsigned short*)halves;
    s += uh[0]; /* 64536 */
    return s;
}

int main(void) {
    OUT[0] = fib(15);
    unsigned acc = 0;
    for (unsigned k = 0; k < 9; k++) acc = acc * 31u + pick(k, 100 + k);
    OUT[1] = acc;
    unsigned t = 0;
    /* Adds 10, 36 and -7 in wrapping unsigned arithmetic: 39. */
    for (unsigned i = 0; i < 3; i++) t += table[i](i + 5);
    OUT[2] = t;
    OUT[3] = (unsigned)sum_mem();
    /* Volatile operands keep the division at run time; it truncates toward zero, giving -15 and
       remainder -2. */
    volatile int a = -77, b = 5;
    OUT[4] = (unsigned)(a / b);
    OUT[5] = (unsigned)(a % b);
    volatile unsigned m = 0x12345678u, n = 0x9ABCDEF0u;
    /* Widening before the multiply keeps the high word, 0x0B00EA4E. */
    unsigned long long p = (unsigned long long)m * n;
    OUT[6] = (unsigned)(p >> 32);
    OUT[7] = (unsigned)p;
    OUT[8] = gen_delay_slots(&OUT[16]);
    OUT[9] = gen_call_reg(square, 12);
    OUT[10] = gen_kernel_calls();
    /* Changing one byte and one halfword raises the second sum by 98 + 7660, to 74553. */
    bytes[1] = 100;
    halves[2] = 0x1234;
    OUT[11] = (unsigned)sum_mem();
    OUT[12] = gen_fall_a(5);
    OUT[13] = gen_fall_b(5);
    OUT[14] = (unsigned)gen_fall_a;
    OUT[15] = (unsigned)gen_fall_b;
    OUT[32] = gen_alias_a(5);
    OUT[33] = gen_alias_b(5);
    OUT[34] = gen_alias_c(4);
    OUT[35] = (unsigned)gen_alias_b;
    OUT[38] = gen_load_shadows(&OUT[40]);
    /* The host sets OUT[30] to ask for a rewritten function or a trap. */
    if (OUT[30] == 0x5EC0u) {
        /* Called before the store so that the old instructions have already run once. */
        OUT[36] = gen_smc_target(10);
        ((volatile unsigned*)gen_smc_target)[1] = 0x24820064u; /* addiu v0, a0, 100 */
        OUT[37] = gen_smc_target(10);
    }
    if (OUT[30] == 0xB4EAu) gen_break();
    /* The largest positive signed word, against 0x1000 below, which is far from the limit. */
    if (OUT[30] == 0x0F10u) OUT[29] = gen_overflow(0x7FFFFFFFu);
    if (OUT[30] == 0x0F11u) OUT[29] = gen_overflow(0x1000u);
    return 0x600D;
}
