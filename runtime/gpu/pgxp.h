/* Precision geometry: a shadow beside guest words that holds the sub-pixel
 * screen position (16.16) and depth a GTE-projected vertex had before it was
 * rounded, carried by the interpreter's hooks from the GTE through registers
 * and memory into GPU packets, and looked up by the GPU when it draws. */
#ifndef KARVO_RUNTIME_GPU_PGXP_H
#define KARVO_RUNTIME_GPU_PGXP_H

#include <stdint.h>
#include "psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Validity bits of PGXPValue.flags. */
#define PGXP_X_VALID 0x01u
#define PGXP_Y_VALID 0x02u
#define PGXP_Z_VALID 0x04u
#define PGXP_PROJECTION 0x08u
#define PGXP_X_ROUNDED 0x10u /* the low half is accepted from one unit below to two above */
#define PGXP_Y_ROUNDED 0x20u

/* The shadow of one 32-bit word: x for its low half, y for its high half. */
typedef struct PGXPValue {
    int32_t x;     /* 16.16 */
    int32_t y;     /* 16.16 */
    uint16_t z;    /* screen depth, 0 = none */
    uint16_t flags;
    uint32_t word; /* the integer word described */
    uint32_t gen;  /* current only while equal to the generation */
    float proj[4]; /* projection data, with PGXP_PROJECTION */
} PGXPValue;

/* A whole register as a precise number (CPU mode). */
typedef struct PGXPScalar {
    double value;
    int32_t word;
    uint32_t gen;
} PGXPScalar;

/* One MVMVA as the integer GTE computed it. */
typedef struct PGXPMvmva {
    uint32_t mx;            /* 0 rotation, 1 light, 2 colour, 3 substitute */
    uint32_t v;             /* 0-2 V0-V2, 3 the IR vector */
    uint32_t cv;            /* 0 TR, 1 BK, 2 FC, 3 none */
    uint32_t shift;         /* 12 or 0 */
    int16_t elements[12];   /* M11..M33, then the vector */
    int64_t translation[3]; /* translation << 12 */
    int32_t mac[3];         /* MAC1-MAC3 */
    int32_t ir[3];          /* IR1-IR3, saturated */
    uint32_t flag;          /* FLAG after the command */
} PGXPMvmva;

/* ---- switches, generation, suppression ---- */
void pgxp_set_enabled(int on);
int pgxp_enabled(void);
int pgxp_active(void);
void pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode(void);
void pgxp_set_projection_tracking(int on);
int pgxp_projection_tracking(void);
void pgxp_set_tolerance(float pixels);
float pgxp_tolerance(void);
void pgxp_set_position_fallback(int on);
int pgxp_position_fallback(void);
void pgxp_set_preserve_projection(int on);
int pgxp_preserve_projection(void);
void pgxp_set_culling(int on);
int pgxp_culling(void);
void pgxp_invalidate_all(void);
int pgxp_suppress_begin(void);
int pgxp_suppress_end(void);
/* A raw bus store outside the interpreter's hooks: the word's shadow is stale. */
void pgxp_invalidate_word(unsigned address);
/* Enabled and not suppressed. */
extern int g_pgxp_active;

/* ---- the interpreter's per-instruction hooks ---- */
void psx_pgxp_alu(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_muldiv(CPUState* cpu, uint32_t word, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
void psx_pgxp_load(CPUState* cpu, uint32_t word, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState* cpu, uint32_t word, uint32_t address, uint32_t value);
void psx_pgxp_cop2(CPUState* cpu, uint32_t word, uint32_t value, uint32_t address);
/* 1 while the hooks above may do anything. The interpreter asks at the start
 * of each run and skips the calls for that run on 0. */
int psx_pgxp_interp_hooks_live(void);
/* The same hooks for the overlay callback table, in the order load, store,
 * alu, muldiv, cop2. */
typedef struct PGXPHooks {
    void (*load)(CPUState*, uint32_t, uint32_t, uint32_t);
    void (*store)(CPUState*, uint32_t, uint32_t, uint32_t);
    void (*alu)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*muldiv)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*cop2)(CPUState*, uint32_t, uint32_t, uint32_t);
} PGXPHooks;
const PGXPHooks* pgxp_hooks_table(void);

/* ---- GTE hooks ---- */
void pgxp_gte_push_sxy(int32_t x, int32_t y, int32_t z, uint32_t sxy);
void pgxp_gte_set_projection(const float record[4]);
int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int32_t shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t factor_num, int64_t factor_den,
                         int32_t* x, int32_t* y);
int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t sxy);
void pgxp_gte_reg_written(unsigned reg, int value);
void pgxp_gte_op_end(unsigned opcode);
void pgxp_gte_mvmva(const PGXPMvmva* m);
int pgxp_gte_nclip_precise(const unsigned sxy[3], int64_t* out);
int pgxp_get_gte_sxy_checked(unsigned index, unsigned sxy, int check, int* x, int* y);
int pgxp_get_gte_sxy(unsigned index, int* x, int* y);
int pgxp_get_gte_projection(unsigned index, unsigned sxy, void* out16);
void pgxp_store_gte_reg(unsigned address, unsigned reg);
int pgxp_store_flagged_gte_sxy(unsigned address, unsigned reg, unsigned reg_value, unsigned stored);

/* ---- checkpoints ---- */
typedef struct PGXPWordShadowRecord {
    uint32_t address; /* physical, RAM reduced by the RAM mask */
    uint32_t word;
    uint32_t generation;
    uint32_t present;
    int32_t x;
    int32_t y;
    int16_t z;
    uint16_t flags;
    float proj[4];
} PGXPWordShadowRecord;

int pgxp_checkpoint_begin(void);
void pgxp_checkpoint_rollback(void);
int pgxp_capture_word_shadow(unsigned address, unsigned word, PGXPWordShadowRecord* out);
int pgxp_restore_word_shadow(unsigned address, unsigned word, const PGXPWordShadowRecord* record);
int pgxp_restore_relocated_word_shadow(unsigned address, unsigned word, const PGXPWordShadowRecord* record);

/* ---- lookups for the renderer ---- */
/* 2 from the shadow, 1 from the GTE's position table, 0 none (then the
 * integer position); px, py 16.16, pz the depth. */
int pgxp_get_precise_vertex(unsigned address, unsigned word, int x, int y, int* px, int* py, uint16_t* pz);
int pgxp_probe_precise_vertex(unsigned address, unsigned word, int x, int y);
/* 1 only with a precise position and a depth; every output may be null. */
int pgxp_load_precise_word(uint32_t address, uint32_t value, int32_t* x, int32_t* y, uint16_t* depth);
int pgxp_load_projection(unsigned address, unsigned word, void* out16);

typedef struct PGXPWordMiss {
    uint64_t sequence;
    uint32_t address;
    uint32_t word;        /* requested */
    uint32_t shadow_word; /* 0 without a shadow */
    uint8_t flags;
    uint8_t current;
    uint8_t reason; /* 1 none or stale, 2 other word, 3 x or y invalid, 4 no depth */
    uint8_t spare;
} PGXPWordMiss;

/* ---- counters and rings ---- */
enum {
    PGXP_STAT_LOOKUPS,
    PGXP_STAT_DATAFLOW_HIT,
    PGXP_STAT_FALLBACK_HIT,
    PGXP_STAT_NATIVE,
    PGXP_STAT_VALUE_MISMATCH,
    PGXP_STAT_TRUNC_REJECT,
    PGXP_STAT_TOLERANCE_REJECT,
    PGXP_STAT_DEPTH_ONLY,
    PGXP_STAT_W_VALID,
    PGXP_STAT_PRODUCED,
    PGXP_STAT_SWC2_STORES,
    PGXP_STAT_PPP_PRODUCED,
    PGXP_STAT_PPP_WINDOW_FALLBACK,
    PGXP_STAT_TRI_PRECISE,
    PGXP_STAT_TRI_MIXED,
    PGXP_STAT_TRI_NATIVE,
    PGXP_STAT_RECT_BYPASS,
    PGXP_STAT_RECT_PARTIAL,
    PGXP_STAT_NCLIP_PRECISE,
    PGXP_STAT_NCLIP_DISAGREE,
    PGXP_STAT_NCLIP_CORRECTED,
    PGXP_STAT_WORD_LOOKUPS,
    PGXP_STAT_WORD_HIT,
    PGXP_STAT_WORD_UNTRACKED,
    PGXP_STAT_WORD_MISMATCH,
    PGXP_STAT_WORD_PARTIAL,
    PGXP_STAT_WORD_NO_Z,
    PGXP_STAT_COUNT
};
typedef struct PGXPStats {
    uint64_t counter[PGXP_STAT_COUNT];
} PGXPStats;

typedef struct PGXPStoreTrace {
    uint64_t sequence;
    uint32_t frame;
    uint32_t pc;
    uint32_t address;
    uint32_t value;
    uint8_t opcode; /* 41 SH, 43 SW, 58 SWC2 (the instruction's primary opcode) */
    uint8_t source_reg;
    uint8_t source_current;
    uint8_t zero;
    uint16_t source_flags;
    uint16_t slot_flags;
    int32_t x;
    int32_t y;
} PGXPStoreTrace;

/* The GPU's record of one triangle setup. */
typedef struct PGXPTriangleRecord {
    uint64_t sequence;
    uint32_t frame;
    uint32_t source_address;
    uint8_t opcode;
    uint8_t in_checkpoint;
    uint8_t found[3];
    uint8_t word_index[3];
    int16_t vx[3];
    int16_t vy[3];
    uint32_t word[3];
    int32_t px[3]; /* final 16.16 positions */
    int32_t py[3];
    uint16_t depth[3];
    uint16_t spare;
} PGXPTriangleRecord;

void pgxp_get_stats(PGXPStats* out);
void pgxp_note_triangle(int found);
void pgxp_note_rect_bypass(int all);
void pgxp_note_nclip(int disagree, int corrected);
void pgxp_note_triangle_detail(const void* record80);
uint64_t pgxp_store_ring(void** ring, uint32_t* capacity);
uint64_t pgxp_tri_ring(void** ring, uint32_t* capacity);
uint64_t pgxp_word_miss_ring(void** ring, uint32_t* capacity);
void pgxp_set_trace_sources(const uint32_t* pc, const int32_t* frame);
int pgxp_debug_shadow(int kind, unsigned index, int* current, uint32_t* word, int* flags, int* x, int* y, int16_t* z);
int pgxp_test_active(void);
int pgxp_test_suppress_depth(void);
uint32_t pgxp_test_generation(void);
void pgxp_test_set_generation(uint32_t generation);
void pgxp_test_seed_gte_sxy(unsigned index, uint32_t word, int32_t x, int32_t y, uint16_t z, int current);
int pgxp_test_get_gte_sxy(unsigned index, uint32_t* word, int32_t* x, int32_t* y, uint16_t* z, int* valid);
/* Makes the next n table allocations fail (0 restores), so tests reach the
 * out-of-memory paths. */
void pgxp_test_fail_allocations(int n);
/* 1 and the scalar of general register (kind 1, 0..33) or GTE data register
 * (kind 2) when it is current. */
int pgxp_test_scalar(int kind, unsigned index, double* value, int32_t* word);
/* Journal entries of the open checkpoint. */
uint64_t pgxp_test_journal_entries(void);

/* ---- the GPU side (gpu.cpp) ---- */
void gpu_pgxp_rederive_enable(void);

#ifdef __cplusplus
}

/* The kinds of ALU instruction as the interpreter's switch knows them, for
   psx_pgxp_alu_kind (pgxp_hot.h). */
enum PGXPAluKind {
    PGXP_ALU_CLEAR, /* the integer result alone: SLT, SLTI, COP0 reads */
    PGXP_ALU_LUI,
    PGXP_ALU_BIT_IMM, /* ANDI, ORI, XORI */
    PGXP_ALU_ADD_IMM, /* ADDI, ADDIU */
    PGXP_ALU_OR,      /* OR */
    PGXP_ALU_BIT_REG, /* AND, XOR, NOR */
    PGXP_ALU_SUM,     /* ADD, ADDU, SUB, SUBU */
    PGXP_ALU_SHIFT,   /* SLL, SRL, SRA and their variable forms */
    PGXP_ALU_RULES    /* MFHI, MTHI, MFLO, MTLO */
};
#include "runtime/gpu/pgxp_hot.h"
#endif
#endif
