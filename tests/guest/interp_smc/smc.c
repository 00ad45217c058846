/* Self-modifying code: a two-word function in the program's data is called,
   rewritten and called again. Its address goes to 0x80180000 for the host. */
typedef unsigned (*smc_fn)(unsigned);
static volatile unsigned smc_code[4] __attribute__((aligned(16)));

int main(void) {
    *(volatile unsigned*)0x80180000u = (unsigned)smc_code;
    smc_code[0] = 0x03E00008u; /* jr ra */
    smc_code[1] = 0x24820001u; /* addiu v0, a0, 1 */
    unsigned r1 = ((smc_fn)smc_code)(10);
    smc_code[1] = 0x24820064u; /* addiu v0, a0, 100 */
    unsigned r2 = ((smc_fn)smc_code)(10);
    return (int)(r1 * 1000u + r2);
}
