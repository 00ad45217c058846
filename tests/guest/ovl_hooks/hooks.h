/* The overlay routines of hooks.S: where they stand, where each of their
   widescreen sites is (hooks.toml lists the same addresses for the shard
   generator), the words at the sites that the record tables check, and the
   layout of the result buffer. Shared by the guest code and the host test;
   plain numbers so that the assembler reads them too. */
#ifndef OVL_HOOKS_H
#define OVL_HOOKS_H

#define OVL_HOOKS_ENTRY 0x80100000   /* the cull routine: a0 out, a1 x, a2 y, a3 in */
#define OVL_HOOKS_PRECISE 0x80100800 /* the precision routine: a0 out, a1 VXY0, a2 VZ0 */
#define OVL_HOOKS_SNIPPET(k) (OVL_HOOKS_ENTRY + 0x40 * (k)) /* site k's code */
#define OVL_HOOKS_SNIPPETS 26        /* each stores one word at out + 4k */
#define OVL_HOOKS_PRECISE_OUT 0x100  /* the precision routine's words, from out */

/* Words at the record-table sites. */
#define OVL_HOOKS_SLT_T0_A1_A2 0x00A6402A   /* slt t0, a1, a2 (keep, scale) */
#define OVL_HOOKS_SLTI_T0_A1_100 0x28A80064 /* slti t0, a1, 100 (keep) */
#define OVL_HOOKS_ADDIU_T0_M16 0x2408FFF0   /* addiu t0, zero, -16 (signed bound) */
#define OVL_HOOKS_LUI_T0_320 0x3C080140     /* lui t0, 0x140 (signed bound) */
#define OVL_HOOKS_ORI_T0_16 0x34080010      /* ori t0, zero, 16 (signed bound) */
#define OVL_HOOKS_BNE_A2_ZERO 0x14C00002    /* bne a2, zero, +2 (masked reject) */
#define OVL_HOOKS_SLTI_T0_A1_900 0x28A80384 /* slti t0, a1, 900 (aspect cone) */
#define OVL_HOOKS_FORWARD 0x80150010        /* the view's forward vector, three halfwords */

#endif
