/* Records and runtime entry points that generated dispatch units and native
 * guest functions need beyond psx_runtime.h: the game dispatch row, the
 * code-validity range tests, the dispatch-entry interrupt check and the
 * unaligned-access helpers. C linkage; defined by the runtime. */
#ifndef PSX_GAME_DISPATCH_H
#define PSX_GAME_DISPATCH_H

#include <stdint.h>

#include "psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One row of k_psx_game_dispatch: a function start (resume 0) or a resume
 * point inside it (resume == entry); rows of one function share fn. */
typedef struct PsxGameDispatchRow {
    uint32_t entry;       /* guest address, KSEG0 form */
    uint32_t resume;      /* written into CPUState::pc before the call */
    uint32_t range_first; /* first pair in k_psx_game_code_ranges */
    uint32_t range_count;
    psx_native_fn fn;
} PsxGameDispatchRow;

PSX_STATIC_ASSERT(sizeof(PsxGameDispatchRow) == 24, "PsxGameDispatchRow size");
PSX_STATIC_ASSERT(offsetof(PsxGameDispatchRow, fn) == 16, "PsxGameDispatchRow.fn");

extern const uint16_t k_psx_game_dispatch_index[];
extern const PsxGameDispatchRow k_psx_game_dispatch[];
extern const uint32_t k_psx_game_code_ranges[];

/* The generated unit's five functions. */
int psx_game_address_in_text(uint32_t address);
int psx_game_text_native_ok_full(uint32_t address);
int psx_dispatch_game_compiled(CPUState* cpu, uint32_t address);
int psx_game_is_function_entry(uint32_t address);

/* Code-validity guard over (start, length) pairs. */
int dirty_ram_text_native_ok_ranges_from(const uint32_t* pairs, uint32_t count, uint32_t entry);
int dirty_ram_text_native_ok_ranges(const uint32_t* pairs, uint32_t count);

/* Interrupt check at a dispatcher entry (skipped when already checked there). */
void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc);
/* Optional vsync-query emulation; absent (null) in most programs. */
__attribute__((weak)) int psx_vsync_query_hle_try(CPUState* cpu, uint32_t address);

/* LWL/LWR/SWL/SWR through the bus. */
uint32_t psx_lwl(CPUState* cpu, uint32_t addr, uint32_t old_rt, uint32_t rt, uint32_t src_mask);
uint32_t psx_lwr(CPUState* cpu, uint32_t addr, uint32_t old_rt, uint32_t rt, uint32_t src_mask);
void psx_swl(CPUState* cpu, uint32_t addr, uint32_t value);
void psx_swr(CPUState* cpu, uint32_t addr, uint32_t value);

#ifdef __cplusplus
}
#endif
#endif
