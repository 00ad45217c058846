/* stand-ins until the mod runtime lands: no hook ever runs and no
 * replacement is registered; the context round-trips as given. */
#include "mods/mod_runtime_hooks.h"
extern "C" {
int g_psx_mod_guest_functions;
static ModHookContext s_ctx;
void mod_runtime_function_entry_context_save(ModHookContext* out) {
    if (out) *out = s_ctx;
}
void mod_runtime_function_entry_context_restore(const ModHookContext* ctx) {
    s_ctx = ctx ? *ctx : ModHookContext{};
}
int psx_mod_function_entry_active(void) {
    return s_ctx.hook_depth > 0;
}
int psx_mod_dispatch_guest_function(CPUState*, uint32_t) {
    return 0;
}
uint32_t g_psx_mod_function_entry_hooks;
uint32_t g_psx_mod_instruction_hooks;
int psx_mod_function_entry(CPUState*, uint32_t) {
    return 0;
}
void psx_mod_instruction(CPUState*, uint32_t, uint32_t) {}
}
