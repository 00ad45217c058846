/* B(56h) GetC0Table and B(57h) GetB0Table, and the games' kernel patches
 * that follow those calls. Games copy code into the original kernel at
 * fixed offsets from C(06h) or B(5Bh); this kernel has other code there.
 * So the code after the call is compared with the known patches: a match
 * gets its effect here (most need none) and the caller resumes after the
 * patch. Unknown code that would write into kernel code stops with one
 * line instead. */
#include "kernel.h"

extern KFn k_b0_table[96], k_c0_table[32];
void k_get_c0_table_entry(void), k_get_b0_table_entry(void); /* kernel_entry.S */
void k_patch_call(uint32_t ra, uint32_t fn, uint32_t* out);

enum { P_SKIP, P_PAD_ENABLE, P_PAD_OUTPUT, P_NO_ACK, P_LIGHTGUN, P_CALL };

typedef struct {
    uint8_t fn, kind, len;
    uint32_t x; /* bit n: word n's low half is an address (don't care) */
    const uint32_t* w;
} KPatch;

/* Words after the call's delay slot. */
static const uint32_t k_cop0r13_a[] = {0x3C0A0000, 0x3C090000, 0x8C420018, 0x254A0000, 0x25290000,
                                       0x8D430000, 0x254A0004, 0x24420004, 0x1549FFFC, 0xAC43FFFC};
static const uint32_t k_cop0r13_k[] = {0x3C1A0000, 0x3C1B0000, 0x8C420018, 0x275A0000, 0x277B0000,
                                       0x8F430000, 0x275A0004, 0x24420004, 0x175BFFFC, 0xAC43FFFC};
static const uint32_t k_cop0r13_v[] = {
    0x8C420018, 0x00000000, 0x24420028, 0x00407821, 0x3C0A0000, 0x254A0000, 0x3C090000, 0x25290000, 0x8D430000,
    0x8C4B0000, 0x254A0004, 0x146B000E, 0x24420004, 0x1549FFFA, 0x00000000, 0x01E01021, 0x3C0A0000, 0x254A0000,
    0x3C090000, 0x25290000, 0x8D430000, 0x00000000, 0xAC430000, 0x254A0004, 0x1549FFFB, 0x24420004};
static const uint32_t k_cop0r13_m[] = {0x3C040000, 0x24840000, 0x90460018, 0x24870018, 0x24C50028, 0x00A03021,
                                       0x8CA30000, 0x8C820000, 0x00000000, 0x1462000C, 0x24840004, 0x1487FFFA,
                                       0x24A50004, 0x00C02821, 0x3C040000, 0x24840000, 0x2483001C, 0x8C820000,
                                       0x24840004, 0xACA20000, 0x1483FFFC, 0x24A50004};
static const uint32_t k_early_card_a[] = {0x8C420018, 0x00000000, 0x8C430070, 0x00000000, 0x3069FFFF, 0x00094C00,
                                          0x8C430074, 0x00000000, 0x306AFFFF, 0x012A1821, 0x24620028, 0x3C0A0000,
                                          0x254A0000, 0x3C090000, 0x25290000, 0x8D430000, 0x00000000, 0xAC430000,
                                          0x254A0004, 0x1549FFFB, 0x24420004};
static const uint32_t k_early_card_b[] = {0x8C420018, 0x00000000, 0x8C430070, 0x00000000, 0x3069FFFF,
                                          0x8C430074, 0x00094C00, 0x306AFFFF, 0x012A1821, 0x3C0A0000,
                                          0x3C090000, 0x24620028, 0x254A0000, 0x25290000, 0x8D430000,
                                          0x254A0004, 0x24420004, 0x1549FFFC, 0xAC43FFFC};
/* Copies to C(06h)+70h (uninstall the early card vector) or +80h (lightgun). */
static const uint32_t k_copy_70[] = {0x3C0A0000, 0x3C090000, 0x8C420018, 0x254A0000, 0x25290000,
                                     0x8D430000, 0x254A0004, 0x24420004, 0x1549FFFC, 0xAC43006C};
static const uint32_t k_copy_80[] = {0x3C0A0000, 0x3C090000, 0x8C420018, 0x254A0000, 0x25290000,
                                     0x8D430000, 0x254A0004, 0x24420004, 0x1549FFFC, 0xAC43007C};
static const uint32_t k_copy_70n[] = {0x8C420018, 0x3C0A0000, 0x254A0000, 0x3C090000, 0x25290000, 0x8D430000,
                                      0x00000000, 0xAC430070, 0x254A0004, 0x1549FFFB, 0x24420004};
static const uint32_t k_copy_80n[] = {0x8C420018, 0x3C0A0000, 0x254A0000, 0x3C090000, 0x25290000, 0x8D430000,
                                      0x00000000, 0xAC430080, 0x254A0004, 0x1549FFFB, 0x24420004};
static const uint32_t k_card_delay_a[] = {0x8C42016C, 0x00000000, 0x8C4309C8, 0x3C0A0000, 0x254A0000,
                                          0x3C090000, 0x25290000, 0x8D480000, 0x00000000, 0xAC4809C8,
                                          0x254A0004, 0x1549FFFB, 0x24420004};
static const uint32_t k_card_delay_b[] = {0x8C42016C, 0x3C0A0000, 0x3C090000, 0x8C4309C8, 0x254A0000,
                                          0x25290000, 0x8C4309C8, 0x8D480000, 0x254A0004, 0xAD43FFFC,
                                          0x24420004, 0x1549FFFA, 0xAC4809C4};
/* Ends with a call whose delay slot would store a NOP into the kernel. */
static const uint32_t k_card_info4[] = {0x240A0009, 0x8C42016C, 0x00000000, 0x20431988};
static const uint32_t k_pad_err_a[] = {0x8C42016C, 0x3C010000, 0x20430884, 0xAC230000, 0x3C010000, 0x20430894,
                                       0x2409000B, 0xAC230000, 0x2529FFFF, 0xAC400594, 0x1520FFFD, 0x24420004};
static const uint32_t k_pad_err_b[] = {0x8C42016C, 0x2409000B, 0x20430884, 0x3C010000, 0xAC230000,
                                       0x20430894, 0x3C010000, 0xAC230000, 0xAC400594, 0x24420004,
                                       0x2529FFFF, 0x1520FFFC, 0x00000000};
static const uint32_t k_pad_err_c[] = {0x8C42016C, 0x2409000B, 0x2529FFFF, 0xAC400594, 0x1520FFFD, 0x24420004};
static const uint32_t k_pad_out_a[] = {0x8C42016C, 0x3C0A0000, 0x3C090000, 0x3C010000, 0x204307A0,
                                       0x254A0000, 0x25290000, 0xAC230000, 0x8D430000, 0x254A0004,
                                       0xAC4303D8, 0x24420004, 0x1549FFFB, 0xAC4304DC};
static const uint32_t k_pad_out_b[] = {0x3C0A0000, 0x254A0000, 0x3C090000, 0x25290000, 0x8C42016C, 0x00000000,
                                       0x204307A0, 0x3C010000, 0xAC230000, 0x8D430000, 0x00000000, 0xAC4303D8,
                                       0xAC4304E0, 0x24420004, 0x254A0004, 0x1549FFF9, 0x00000000};
static const uint32_t k_no_ack_a[] = {0x8C42016C, 0x240A0009, 0x2043062C, 0x254AFFFF,
                                      0xAC600000, 0x1540FFFD, 0x24630004};
static const uint32_t k_no_ack_b[] = {0x240A0009, 0x8C42016C, 0x00000000, 0x2043062C, 0xAC600000,
                                      0x24630004, 0x254AFFFF, 0x1540FFFC, 0x00000000};

#define N(a) (uint8_t)(sizeof a / 4)
static const KPatch k_patches[] = {
    {0x56, P_SKIP, N(k_cop0r13_a), 0x1B, k_cop0r13_a},
    {0x56, P_SKIP, N(k_cop0r13_k), 0x1B, k_cop0r13_k},
    {0x56, P_SKIP, N(k_cop0r13_v), 0xF00F0, k_cop0r13_v},
    {0x56, P_SKIP, N(k_cop0r13_m), 0xC003, k_cop0r13_m},
    {0x56, P_SKIP, N(k_early_card_a), 0x7800, k_early_card_a},
    {0x56, P_SKIP, N(k_early_card_b), 0x3600, k_early_card_b},
    {0x56, P_SKIP, N(k_copy_70), 0x1B, k_copy_70},
    {0x56, P_SKIP, N(k_copy_70n), 0x1E, k_copy_70n},
    {0x56, P_LIGHTGUN, N(k_copy_80), 0x1B, k_copy_80},
    {0x56, P_LIGHTGUN, N(k_copy_80n), 0x1E, k_copy_80n},
    {0x57, P_SKIP, N(k_card_delay_a), 0x78, k_card_delay_a},
    {0x57, P_SKIP, N(k_card_delay_b), 0x36, k_card_delay_b},
    {0x57, P_CALL, N(k_card_info4), 0, k_card_info4},
    {0x57, P_PAD_ENABLE, N(k_pad_err_a), 0x9A, k_pad_err_a},
    {0x57, P_PAD_ENABLE, N(k_pad_err_b), 0xD8, k_pad_err_b},
    {0x57, P_SKIP, N(k_pad_err_c), 0, k_pad_err_c},
    {0x57, P_PAD_OUTPUT, N(k_pad_out_a), 0xEE, k_pad_out_a},
    {0x57, P_PAD_OUTPUT, N(k_pad_out_b), 0x18F, k_pad_out_b},
    {0x57, P_NO_ACK, N(k_no_ack_a), 0, k_no_ack_a},
    {0x57, P_NO_ACK, N(k_no_ack_b), 0, k_no_ack_b},
};

const volatile uint8_t* k_pad_output[2];
static uint32_t s_lightgun_proc;

/* What the patches fetch for the game: B(5Bh)+884h/+894h, B(5Bh)+7A0h. */
static void k_pad_enable_set(void) {
    ((void (*)(void))k_b0_table[0x13])();
}
static void k_pad_enable_clear(void) {
    ((void (*)(void))k_b0_table[0x14])();
}
static void k_set_pad_output(const uint8_t* src1, uint32_t blah1, const uint8_t* src2, uint32_t blah2) {
    (void)blah1;
    (void)blah2;
    k_pad_output[0] = src1 && k_guest_span(src1, 1) ? src1 : 0;
    k_pad_output[1] = src2 && k_guest_span(src2, 1) ? src2 : 0;
}
/* Called first on every exception, as the lightgun patch's call would be. */
static void k_lightgun_call(void) {
    if (s_lightgun_proc) ((void (*)(void))s_lightgun_proc)();
}

static uint32_t sext(uint32_t w) {
    return (uint32_t)(int32_t)(int16_t)(w & 0xFFFF);
}
static int word_ok(uint32_t a) {
    return !(a & 3) && k_guest_span((void*)a, 4);
}

/* The first lui rX, hi and addiu rX, rX, lo in the matched code. */
K_COLD static uint32_t addr_of(const uint32_t* c, int len, uint32_t lui, uint32_t add) {
    int h = -1, l = -1;
    for (int i = 0; i < len; i++) {
        if (h < 0 && c[i] >> 16 == lui) h = i;
        if (l < 0 && c[i] >> 16 == add) l = i;
    }
    return h < 0 || l < 0 ? 0 : (c[h] << 16) + sext(c[l]);
}

K_COLD static void apply(const KPatch* p, const uint32_t* c, uint32_t* out) {
    uint32_t after = (uint32_t)(c + p->len);
    out[0] = after;
    if (p->kind == P_PAD_ENABLE || p->kind == P_PAD_OUTPUT) {
        /* each "lui r1, hi / sw r3, lo(r1)" stores the next function */
        static const KFn k_fns[3] = {F(k_pad_enable_set), F(k_pad_enable_clear), F(k_set_pad_output)};
        int n = p->kind == P_PAD_OUTPUT ? 2 : 0;
        uint32_t hi = 0;
        for (int i = 0; i < p->len; i++) {
            if (c[i] >> 16 == 0x3C01) hi = c[i] << 16;
            if (c[i] >> 16 == 0xAC23 && n < 3) {
                uint32_t a = hi + sext(c[i]);
                if (word_ok(a)) *(volatile uint32_t*)a = (uint32_t)k_fns[n];
                n++;
            }
        }
    } else if (p->kind == P_NO_ACK) {
        k_change_clear_pad(0);
    } else if (p->kind == P_LIGHTGUN) {
        /* the copied words: lui r2 / addiu r2 / jalr r2 / nop installs, NOPs uninstall */
        uint32_t src = addr_of(c, p->len, 0x3C0A, 0x254A);
        if (word_ok(src) && word_ok(src + 4)) {
            const volatile uint32_t* s = (const volatile uint32_t*)src;
            if (s[0] >> 16 == 0x3C02 && s[1] >> 16 == 0x2442) {
                s_lightgun_proc = (s[0] << 16) + sext(s[1]);
                k_exc_hook = k_lightgun_call;
            } else if (s[0] == 0 && s[1] == 0) {
                s_lightgun_proc = 0;
            }
        }
    } else if (p->kind == P_CALL) {
        /* the call itself happens, its delay slot's store does not */
        uint32_t j = c[p->len];
        out[0] = ((uint32_t)(c + p->len) & 0xF0000000u) | ((j & 0x03FFFFFFu) << 2);
        out[1] = after + 8;
    }
}

/* Whether the code after the call writes through an address it took from
 * the table (a kernel function): followed up to the first jump. Writes into
 * the table itself (hooking an entry) are fine. */
K_COLD static int writes_kernel_code(const uint32_t* c) {
    uint32_t table = 1u << 2, code = 0;
    for (int i = 0; i < 40; i++) {
        uint32_t w = c[i], op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
        uint32_t srcs = (1u << rs) | (op == 0 ? 1u << rt : 0);
        if (op == 0x2B || op == 0x29 || op == 0x28) {
            if (code & (1u << rs)) return 1;
            continue;
        }
        uint32_t dst = op == 0 ? rd : rt, in_code = 0, in_table = 0;
        if (op == 0x23) {
            in_code = (table >> rs) & 1;
        } else if (op == 0x08 || op == 0x09 || op == 0x0D || (op == 0 && ((w & 63) == 0x20 || (w & 63) == 0x21 || (w & 63) == 0x25))) {
            in_code = (code & srcs) != 0;
            in_table = !in_code && (table & srcs) != 0;
        } else if ((op == 0 && ((w & 63) == 0x08 || (w & 63) == 0x09)) || op == 0x02 || op == 0x03) {
            /* a jump: the analysis ends with its delay slot */
            uint32_t d = c[i + 1], dop = d >> 26;
            return (dop == 0x2B || dop == 0x29 || dop == 0x28) && (code >> ((d >> 21) & 31) & 1);
        } else if (op == 0x01 || (op >= 0x04 && op <= 0x07)) {
            continue; /* branches write nothing */
        }
        if (dst) {
            code = (code & ~(1u << dst)) | (in_code << dst);
            table = (table & ~(1u << dst)) | (in_table << dst);
        }
    }
    return 0;
}

/* From k_get_c0_table_entry / k_get_b0_table_entry: out = {pc, ra, v0}. */
K_COLD void k_patch_call(uint32_t ra, uint32_t fn, uint32_t* out) {
    out[0] = out[1] = ra;
    out[2] = fn == 0x56 ? (uint32_t)k_c0_table : (uint32_t)k_b0_table;
    if ((ra & 3) || !k_guest_span((void*)ra, 4 * 40)) return;
    const uint32_t* c = (const uint32_t*)ra;
    for (uint32_t i = 0; i < sizeof k_patches / sizeof k_patches[0]; i++) {
        const KPatch* p = &k_patches[i];
        if (p->fn != fn) continue;
        int n = 0;
        while (n < p->len && (c[n] & ((p->x >> n) & 1 ? 0xFFFF0000u : 0xFFFFFFFFu)) == p->w[n]) n++;
        if (n < p->len) continue;
        if (p->kind == P_CALL && (c[n] >> 26 != 3 || c[n + 1] != 0xAC600000u)) continue;
        apply(p, c, out);
        return;
    }
    if (writes_kernel_code(c)) {
        k_printf("karvo: unknown kernel patch at %08X (after B(%02Xh)), the program stops here\n", ra, fn);
        static volatile uint32_t s_stop;
        for (;;) k_wait_while(&s_stop, 0xFFFFFFFFu, 0);
    }
}

/* A(9Dh) GetConf's entry. Games that set the configuration without SetConf
 * (set_conf_without_realloc) read the A(9Dh) word at 474h, take the
 * immediates of the entry's first two opcodes as the address of the
 * kernel's TCB count + 8 (a lui, then a load with the low half) and store
 * the TCB count, EvCB count and stack top from there: so the entry starts
 * with that pair on k_conf, and their stores land on it. */
__asm__(".section .kcold,\"ax\",@progbits\n"
        ".set push\n.set noreorder\n"
        ".globl k_get_conf_entry\n.type k_get_conf_entry, @function\n"
        "k_get_conf_entry:\n"
        "  lui $t0, %hi(k_conf + 8)\n"
        "  lw $t1, %lo(k_conf + 8)($t0)\n"
        "  lui $t0, %hi(k_get_conf)\n"
        "  addiu $t0, $t0, %lo(k_get_conf)\n"
        "  jr $t0\n"
        "  nop\n"
        ".size k_get_conf_entry, . - k_get_conf_entry\n"
        ".set pop\n.previous\n");

K_COLD void k_install_patch(KFn* a0, KFn* b0, KFn* c0) {
    (void)a0;
    (void)c0;
    b0[0x56] = k_get_c0_table_entry;
    b0[0x57] = k_get_b0_table_entry;
}
