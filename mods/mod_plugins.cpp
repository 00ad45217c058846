// The plugin and built-in resolver registries, filled before main and only
// read afterwards, and the plugin audit over manifest folders.
#include "mods/mod_plugins.h"

#include <map>
#include <set>
#include <system_error>

#include "mods/mod_builtin.h"
#include "mods/mod_packages.h"

namespace KarvoV4 {

namespace fs = std::filesystem;

namespace {

// A function-local static is built on first use, so a registration from another object's static
// constructor finds the map ready whatever order those constructors run in. A namespace-scope map
// would not promise that.
std::map<std::string, RegisteredPlugin>& registered_plugins() {
    static std::map<std::string, RegisteredPlugin> plugins;
    return plugins;
}

std::map<std::string, ModBuiltinResolver>& resolver_map() {
    static std::map<std::string, ModBuiltinResolver> resolvers;
    return resolvers;
}

// The built-ins register from static constructors in their own objects; a
// static library drops an object nobody references, so the registry does.
void keep_builtins_linked() {
    // Reading the symbols makes the linker pull in their objects; volatile keeps the otherwise
    // unused value, and with it the references, from being optimised away.
    static volatile int keep = psx_builtin_speed_linked + psx_builtin_pgxp_linked + psx_builtin_bezel_linked +
                               psx_builtin_ram_linked + psx_builtin_hd_textures_linked;
    (void)keep;
}

// The lookup behind the queries and invokers below. The pointer goes into a map node, so later
// registrations leave it valid, but clearing the registry does not.
const RegisteredPlugin* find_plugin(const std::string& id) {
    keep_builtins_linked();
    const auto& plugins = registered_plugins();
    const auto it = plugins.find(id);
    return it == plugins.end() ? nullptr : &it->second;
}

// Shared by the three plain callback kinds; the member pointer selects the slot. The first
// callback for an id and kind stays: a second one returns false and replaces nothing. Both
// arguments are checked before operator[] so that a refused call creates no empty entry.
bool register_callback(const std::string& id, ModPluginCallback callback, ModPluginCallback RegisteredPlugin::*slot) {
    if (!valid_id(id) || !callback) return false;
    RegisteredPlugin& p = registered_plugins()[id];
    if (p.*slot) return false;
    p.*slot = callback;
    return true;
}

// Compares only the low 29 bits, so the mirrored segments count as one place: 0x80010000 and
// 0xA0010000 both reduce to 0x00010000. Entry hooks and filters share this list, so one plugin
// cannot have both at the same address.
bool has_hook_at(const RegisteredPlugin& p, uint32_t address) {
    for (const ModFunctionEntryHook& h : p.function_entry_hooks)
        if ((h.address & 0x1FFFFFFF) == (address & 0x1FFFFFFF)) return true;
    return false;
}

}  // namespace

bool mod_register_activation_plugin(const std::string& id, ModPluginCallback callback) {
    return register_callback(id, callback, &RegisteredPlugin::activation);
}
bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback callback) {
    return register_callback(id, callback, &RegisteredPlugin::vblank);
}
bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback callback) {
    return register_callback(id, callback, &RegisteredPlugin::savestate);
}

bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModGuestCallback entry) {
    if (!valid_id(id) || !entry || address == 0) return false;
    auto& plugins = registered_plugins();
    // Looks up with find and not operator[], so that a refused duplicate leaves the map as it was.
    // Only this id's hooks are compared; another plugin may hook the same address.
    const auto it = plugins.find(id);
    if (it != plugins.end() && has_hook_at(it->second, address)) return false;
    plugins[id].function_entry_hooks.push_back({address, std::move(entry), {}});
    return true;
}

bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModGuestFilter filter) {
    if (!valid_id(id) || !filter || address == 0) return false;
    auto& plugins = registered_plugins();
    const auto it = plugins.find(id);
    if (it != plugins.end() && has_hook_at(it->second, address)) return false;
    plugins[id].function_entry_hooks.push_back({address, {}, std::move(filter)});
    return true;
}

// Unlike entry hooks, a guest function's address must be unique across all plugins, since the loop
// goes through the whole registry. It is stored in physical form, which is what the comparison
// relies on.
bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModGuestCallback function) {
    if (!valid_id(id) || !function) return false;
    const uint32_t phys = address & 0x1FFFFFFF;
    // Takes word-aligned addresses below 0xC0000000 whose physical part lies in 0x0F000000 to
    // 0x0FFFFFFF. So 0x8F000010 is accepted and stored as 0x0F000010, while 0x8F000012 fails the
    // alignment test and 0x80010000 the range test.
    if (address > 0xBFFFFFFF || (address & 3) || phys < 0x0F000000 || phys > 0x0FFFFFFF) return false;
    auto& plugins = registered_plugins();
    for (const auto& [other, p] : plugins)
        for (const ModGuestFunction& g : p.guest_functions)
            if (g.address == phys) return false;
    plugins[id].guest_functions.push_back({phys, std::move(function)});
    return true;
}

bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t instruction,
                                     ModGuestCallback callback) {
    if (!valid_id(id) || !callback) return false;
    // The mask tests alignment and range at once: the two low bits must be clear, and so must bits
    // 23 to 28, which keeps the physical address below 0x00800000. 0x80012344 passes and is stored
    // as 0x00012344; 0x80800000 and 0x80012346 are refused.
    if (address > 0xBFFFFFFF || (address & 0x1F800003) != 0) return false;
    const uint32_t phys = address & 0x1FFFFFFF;
    auto& plugins = registered_plugins();
    const auto it = plugins.find(id);
    if (it != plugins.end())
        for (const ModInstructionHook& h : it->second.instruction_hooks)
            if (h.address == phys) return false;
    plugins[id].instruction_hooks.push_back({phys, instruction, std::move(callback)});
    return true;
}

bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver) {
    if (!valid_id(id) || !resolver) return false;
    // emplace does not overwrite, so the first resolver for an id stays and a repeat returns
    // false.
    return resolver_map().emplace(id, std::move(resolver)).second;
}

const std::map<std::string, ModBuiltinResolver>& builtin_resolvers() { return resolver_map(); }

void mod_clear_builtin_resolvers_for_tests() { resolver_map().clear(); }

bool mod_plugin_registered(const std::string& id) {
    const RegisteredPlugin* p = find_plugin(id);
    return p && (p->savestate || p->activation || p->vblank || !p->function_entry_hooks.empty() ||
                 !p->guest_functions.empty() || !p->instruction_hooks.empty());
}

// Returns a copy, so the caller may change or keep the list without touching the registry; an
// unknown id gives an empty one. The next two queries work the same way.
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id) {
    const RegisteredPlugin* p = find_plugin(id);
    return p ? p->function_entry_hooks : std::vector<ModFunctionEntryHook>{};
}
std::vector<ModGuestFunction> mod_guest_functions(const std::string& id) {
    const RegisteredPlugin* p = find_plugin(id);
    return p ? p->guest_functions : std::vector<ModGuestFunction>{};
}
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id) {
    const RegisteredPlugin* p = find_plugin(id);
    return p ? p->instruction_hooks : std::vector<ModInstructionHook>{};
}

// An unknown id, or a plugin without this callback, is silently a no-op, as in the two invokers
// below.
void mod_invoke_activation_plugin(const std::string& id) {
    if (const RegisteredPlugin* p = find_plugin(id); p && p->activation) p->activation();
}
void mod_invoke_vblank_plugin(const std::string& id) {
    if (const RegisteredPlugin* p = find_plugin(id); p && p->vblank) p->vblank();
}
void mod_invoke_savestate_plugin(const std::string& id) {
    if (const RegisteredPlugin* p = find_plugin(id); p && p->savestate) p->savestate();
}

std::vector<std::string> mod_registered_plugin_ids() {
    keep_builtins_linked();
    std::vector<std::string> ids;
    for (const auto& [id, p] : registered_plugins())
        if (p.activation || p.vblank || !p.function_entry_hooks.empty() || !p.guest_functions.empty())
            ids.push_back(id);
    return ids;
}

// Drops the built-ins' registrations too; their static constructors do not run again in this
// process.
void mod_clear_plugins_for_tests() { registered_plugins().clear(); }

ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path>& folders) {
    ModPluginAudit out;
    std::set<std::string> declared;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            out.errors.push_back(folder.string() + ": not a directory");
            continue;
        }
        // Directory links are not followed: a link back up would loop, and
        // one out of the tree would audit somebody else's files.
        fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // Has its own error code because the loop condition tests ec: a failed type check on
            // one entry skips that entry and does not end the walk.
            std::error_code kind;
            if (it->path().filename() != "manifest.toml" || !it->is_regular_file(kind)) continue;
            ModPackage package;
            std::string message;
            // A manifest that cannot be read adds its message and is left out of the count, and
            // the walk goes on with the next entry.
            if (!ModPackageManager::read_manifest(it->path(), package, &message)) {
                out.errors.push_back(message);
                continue;
            }
            ++out.manifests;
            for (const ModPlugin& p : package.plugins) declared.insert(p.id);
        }
        // Reached with an error when the walk could not start or broke off. Ids declared by
        // manifests read before that point still count.
        if (ec) out.errors.push_back(folder.string() + ": " + ec.message());
    }
    out.declared.assign(declared.begin(), declared.end());
    // The registry map is ordered by id, so the undeclared list comes out sorted as well.
    for (const std::string& id : mod_registered_plugin_ids())
        if (!declared.count(id)) out.undeclared.push_back(id);
    return out;
}

}  // namespace KarvoV4

extern "C" {

// The null test must come first: the call builds a std::string from id, which is undefined for a
// null pointer. A null callback is turned down further in, by register_callback.
int psx_mod_register_activation_plugin(const char* id, void (*callback)(void)) {
    return id && KarvoV4::mod_register_activation_plugin(id, callback) ? 1 : 0;
}
int psx_mod_register_vblank_plugin(const char* id, void (*callback)(void)) {
    return id && KarvoV4::mod_register_vblank_plugin(id, callback) ? 1 : 0;
}
int psx_mod_register_savestate_plugin(const char* id, void (*callback)(void)) {
    return id && KarvoV4::mod_register_savestate_plugin(id, callback) ? 1 : 0;
}

}  // extern "C"
