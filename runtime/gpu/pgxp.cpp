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
// The switches read "off" (position fallback reads its start-up "on"), so the
// GTE hands over nothing. Weak so tests can stand a recording shadow in.
#define KARVO_PGXP_STANDIN __attribute__((weak))
KARVO_PGXP_STANDIN int pgxp_active(void) {
    return 0;
}
KARVO_PGXP_STANDIN int pgxp_projection_tracking(void) {
    return 0;
}
KARVO_PGXP_STANDIN int pgxp_position_fallback(void) {
    return 1;
}
KARVO_PGXP_STANDIN int pgxp_preserve_projection(void) {
    return 0;
}
KARVO_PGXP_STANDIN int pgxp_culling(void) {
    return 0;
}
KARVO_PGXP_STANDIN void pgxp_set_enabled(int) {}
KARVO_PGXP_STANDIN void pgxp_checkpoint_begin(void) {}
KARVO_PGXP_STANDIN void pgxp_checkpoint_rollback(void) {}
KARVO_PGXP_STANDIN void pgxp_gte_push_sxy(int32_t, int32_t, int32_t, uint32_t) {}
KARVO_PGXP_STANDIN int pgxp_project_precise(int64_t, int64_t, int64_t, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                                            int32_t, int32_t, int64_t, int64_t, int32_t*, int32_t*) {
    return 0;
}
KARVO_PGXP_STANDIN int pgxp_ppp_accept(int32_t, int32_t, uint32_t) {
    return 0;
}
KARVO_PGXP_STANDIN void pgxp_gte_set_projection(const float*) {}
KARVO_PGXP_STANDIN int pgxp_load_precise_word(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) {
    return 0;
}
KARVO_PGXP_STANDIN void gpu_pgxp_rederive_enable(void) {}
#undef KARVO_PGXP_STANDIN

void psx_pgxp_alu(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_muldiv(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_load(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_store(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_cop2(CPUState*, uint32_t, uint32_t, uint32_t) {}
int psx_pgxp_interp_hooks_live(void) {
    return 0;
}

}  // extern "C"
