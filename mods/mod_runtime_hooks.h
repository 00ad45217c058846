/* Mod runtime hook context and the guest hooks of the active plugins as the
 * guest machine core sees them. Called by the run loop, exception delivery,
 * the RAM and BIOS dispatchers and the interpreter; the counters let those
 * hot paths skip the call with one load when no hook exists. */
#ifndef KARVO_MOD_RUNTIME_HOOKS_H
#define KARVO_MOD_RUNTIME_HOOKS_H
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif
typedef struct ModHookContext {
    int32_t hook_depth; /* nesting of running function-entry callbacks */
    void* plugin;       /* current plugin, null = none */
    CPUState* cpu;      /* current context */
    uint8_t finish_req; /* skip request */
} ModHookContext;
extern uint32_t g_psx_mod_guest_functions; /* guest functions of the active plugins */
void mod_runtime_function_entry_context_save(ModHookContext* out);
void mod_runtime_function_entry_context_restore(const ModHookContext* ctx);
int psx_mod_function_entry_active(void);
int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t pc);
/* Interpreter hooks: counts of installed hooks and the hooks themselves. */
extern uint32_t g_psx_mod_function_entry_hooks;
extern uint32_t g_psx_mod_instruction_hooks;
int psx_mod_function_entry(CPUState* cpu, uint32_t pc);
void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word);
int psx_mod_finish_function(CPUState* cpu);
#ifdef __cplusplus
}
namespace KarvoV4 {
// Empties the three plugin tables (not the game's netplay hooks) and their counters.
void clear_function_entry_hooks();
// Tests only: forgets the game's netplay hooks and the cached probe switch.
void mod_runtime_hooks_reset_for_tests();
}  // namespace KarvoV4
#endif
#endif
