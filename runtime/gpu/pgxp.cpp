// Precision-geometry shadow. Stand-in until precision geometry lands: the
// shadow is never enabled, so every notice from the GTE is dropped.
#include "runtime/gpu/pgxp.h"

extern "C" {

void pgxp_gte_reg_written(unsigned, int) {}
void pgxp_gte_op_end(unsigned) {}
void pgxp_gte_mvmva(const PGXPMvmva*) {}
void pgxp_invalidate_all(void) {}
void pgxp_suppress_begin(void) {}
void pgxp_suppress_end(void) {}
void pgxp_store_gte_reg(unsigned, unsigned) {}
int pgxp_get_gte_sxy_checked(unsigned, unsigned, int, int*, int*) {
    return 0;
}
void psx_pgxp_alu(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_muldiv(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_load(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_store(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_cop2(CPUState*, uint32_t, uint32_t, uint32_t) {}

}  // extern "C"
