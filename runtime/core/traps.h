/* Traps the runtime does not emulate as exceptions (BREAK, overflow,
 * misaligned access: one-line reports in psx_crash.txt and a fatal halt),
 * unknown dispatch targets with the trampoline recogniser, and the bail
 * ledger. Called by generated code, dispatchers and the interpreter. */
#ifndef KARVO_TRAPS_H
#define KARVO_TRAPS_H

#include <stdint.h>

#include "psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((noreturn)) void trap_crash(const char* message);
__attribute__((noreturn)) void psx_break(CPUState* cpu, uint32_t code, uint32_t pc);
__attribute__((noreturn)) void psx_arith_overflow(CPUState* cpu);
__attribute__((noreturn)) void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc);
/* An instruction nothing here can execute (the interpreter's report): the
 * run ends with a crash report, never as if the program had finished. */
__attribute__((noreturn)) void psx_unsupported_instruction(CPUState* cpu, uint32_t pc, uint32_t word,
                                                           const char* reason);
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t phys_target);
void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                         uint64_t* count, uint32_t* unique);
/* Guest word reader handed to the parity trace (user data = CPUState*). */
uint32_t traps_parity_rw(void* user, uint32_t address);

extern uint64_t g_sentinel_reach_traps;
extern int g_pc0_reason; /* why a kernel call or dispatch left pc 0 (1..4) */
extern uint32_t g_bail_first_wild_pc, g_bail_first_site_ra, g_bail_first_site_sp;
extern uint32_t g_bail_first_guest_sp, g_bail_first_frame, g_bail_first_in_exc;

/* Tests only: clears the ledger, the first-bail latch and cached switches. */
void traps_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
#endif
