// Compiled-in mod plugins: callbacks and guest hooks registered under an id
// before main, which a package's manifest names; and the audit that start-up
// runs to find registered plugins no manifest can ever switch on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "include/psx_cpu_state.h"

namespace KarvoV4 {

using ModPluginCallback = void (*)();
using ModGuestCallback = std::function<void(CPUState*, uint32_t)>;
using ModGuestFilter = std::function<int(CPUState*, uint32_t)>;

struct ModFunctionEntryHook {
    uint32_t address = 0;    // as registered
    ModGuestCallback entry;  // empty for a filter
    ModGuestFilter filter;   // empty for an entry hook
};

struct ModGuestFunction {
    uint32_t address = 0;  // physical (low 29 bits)
    ModGuestCallback function;
};

struct ModInstructionHook {
    uint32_t address = 0;  // physical (low 29 bits)
    uint32_t instruction = 0;  // the word expected there
    ModGuestCallback callback;
};

struct RegisteredPlugin {
    ModPluginCallback savestate = nullptr;
    ModPluginCallback activation = nullptr;
    ModPluginCallback vblank = nullptr;
    std::vector<ModFunctionEntryHook> function_entry_hooks;
    std::vector<ModGuestFunction> guest_functions;
    std::vector<ModInstructionHook> instruction_hooks;
};

struct ModPluginAudit {
    std::vector<std::string> undeclared;  // registered, declared by no manifest
    std::vector<std::string> declared;    // sorted, no repeats
    std::vector<std::string> errors;
    size_t manifests = 0;                 // read successfully
};

bool mod_register_activation_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModGuestCallback entry);
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModGuestFilter filter);
bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModGuestCallback function);
bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t instruction,
                                     ModGuestCallback callback);

bool mod_plugin_registered(const std::string& id);
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id);
std::vector<ModGuestFunction> mod_guest_functions(const std::string& id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id);
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
void mod_invoke_savestate_plugin(const std::string& id);
std::vector<std::string> mod_registered_plugin_ids();
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& folders);
void mod_clear_plugins_for_tests();

}  // namespace KarvoV4

extern "C" {
int psx_mod_register_activation_plugin(const char* id, void (*callback)(void));
int psx_mod_register_vblank_plugin(const char* id, void (*callback)(void));
int psx_mod_register_savestate_plugin(const char* id, void (*callback)(void));
}
