/* Mod runtime hook context and guest-function replacements as the guest
 * machine core sees them. Stand-ins until the mod runtime lands. Called by
 * the run loop, exception delivery and the BIOS dispatcher. */
#ifndef KARVO_MOD_RUNTIME_HOOKS_H
#define KARVO_MOD_RUNTIME_HOOKS_H
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif
typedef struct ModHookContext {
    int32_t hook_depth; /* nesting of running hooks */
    void* plugin;       /* current plugin, null = none */
    CPUState* cpu;      /* current context */
    uint8_t finish_req; /* finish-function request */
} ModHookContext;
extern int g_psx_mod_guest_functions; /* non-zero while any replacement is registered */
void mod_runtime_function_entry_context_save(ModHookContext* out);
void mod_runtime_function_entry_context_restore(const ModHookContext* ctx);
int psx_mod_function_entry_active(void);
int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t pc);
/* Interpreter hooks: counts of installed hooks and the hooks themselves. */
extern uint32_t g_psx_mod_function_entry_hooks;
extern uint32_t g_psx_mod_instruction_hooks;
int psx_mod_function_entry(CPUState* cpu, uint32_t pc);
void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word);
#ifdef __cplusplus
}
#endif
#endif
