/* Precision-geometry shadow: the operations the GTE, the bus and the
 * interpreter call. Stand-in until precision geometry lands. */
#ifndef KARVO_RUNTIME_GPU_PGXP_H
#define KARVO_RUNTIME_GPU_PGXP_H

#include <stdint.h>
#include "psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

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

void pgxp_gte_reg_written(unsigned reg, int value);
void pgxp_gte_op_end(unsigned opcode);
void pgxp_gte_mvmva(const PGXPMvmva* m);
void pgxp_invalidate_all(void);
void pgxp_suppress_begin(void);
void pgxp_suppress_end(void);
void pgxp_store_gte_reg(unsigned address, unsigned reg);
int pgxp_get_gte_sxy_checked(unsigned index, unsigned sxy, int check, int* x, int* y);
/* Switches and the sub-pixel hand-over of projected vertices. */
int pgxp_active(void);
int pgxp_projection_tracking(void);
int pgxp_position_fallback(void);
int pgxp_preserve_projection(void);
int pgxp_culling(void);
void pgxp_set_enabled(int on);
void pgxp_checkpoint_begin(void);
void pgxp_checkpoint_rollback(void);
void pgxp_gte_push_sxy(int32_t x, int32_t y, int32_t z, uint32_t sxy);
int pgxp_project_precise(int64_t sum1, int64_t sum2, int64_t sum3, int32_t shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t factor_num, int64_t factor_den,
                         int32_t* x, int32_t* y);
int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t sxy);
void pgxp_gte_set_projection(const float record[4]);
int pgxp_load_precise_word(uint32_t address, uint32_t value, int32_t* x, int32_t* y, uint16_t* flags);
void gpu_pgxp_rederive_enable(void);
/* The interpreter's per-instruction notices. */
void psx_pgxp_alu(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_muldiv(CPUState* cpu, uint32_t word, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
void psx_pgxp_load(CPUState* cpu, uint32_t word, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState* cpu, uint32_t word, uint32_t address, uint32_t value);
void psx_pgxp_cop2(CPUState* cpu, uint32_t word, uint32_t value, uint32_t address);
/* 1 when the five notices above may do anything. The interpreter asks at
 * the start of each run and skips the calls for that run on 0. */
int psx_pgxp_interp_hooks_live(void);

#ifdef __cplusplus
}
#endif
#endif
