// Guest hooks of the active plugins: activation with the per-run resets,
// the three address-sorted tables the execution layer consults (function
// entries, guest functions, instruction hooks), VBlank callbacks, the game's
// own netplay entry hooks, and the hook context that tells the psx_mod_
// interface which plugin is calling.
#include "mods/mod_runtime_hooks.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "host/launch_timing.h"
#include "include/psx_mod_api.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_disc.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_ram_geometry.h"

// Neighbours not in this build yet answer as inactive.
extern "C" {
// An undefined weak function has a null address, so the uses below test the name before calling
// it. psx_netplay_active is declared without the attribute and is called with no such test.
__attribute__((weak)) void gpu_ws_set_native_scene_predicate(int (*predicate)(void));
__attribute__((weak)) void gpu_hd_textures_shutdown(void);
__attribute__((weak)) int psx_mod_local_view_scope(void);
int psx_netplay_active(void);
}

namespace KarvoV4 {
extern std::atomic<uint64_t> g_mod_vblanks;
}

using namespace KarvoV4;

extern "C" {
// These mirror table sizes and must be stored again after a table changes. A stale zero would make
// the hook functions below return before searching. The entry count covers the plugin table and
// the game's netplay table together.
uint32_t g_psx_mod_function_entry_hooks;
uint32_t g_psx_mod_guest_functions;
uint32_t g_psx_mod_instruction_hooks;
}

namespace {

// Also holds guest functions, with the replacement body in `entry` and an empty `filter`. `plugin`
// points into the active plan's plugin vector, so a record is valid only as long as that vector
// stays in place.
struct ActiveFunctionEntryHook {
    uint32_t address = 0;  // physical
    ModGuestCallback entry;
    ModGuestFilter filter;
    const ModResolution::Plugin* plugin = nullptr;  // null for the game's netplay hooks
};

struct ActiveInstructionHook {
    uint32_t address = 0;  // physical
    // The instruction the hook was registered for. The hook is passed over while another word
    // stands at the address.
    uint32_t word = 0;
    ModGuestCallback callback;
    const ModResolution::Plugin* plugin = nullptr;
};

// Kept sorted by physical address for first_at. Hooks sharing an address stay in plan order, which
// is also their calling order.
std::vector<ActiveFunctionEntryHook>& active_function_entry_hooks() {
    static std::vector<ActiveFunctionEntryHook> t;
    return t;
}
// The game's own: plain function pointers, so a repeat can be recognised.
struct GameNetplayHook {
    uint32_t address = 0;
    PsxModGuestCallback entry = nullptr;
    PsxModGuestFilter filter = nullptr;
};
// Filled by registration, not by activation, so these records outlive clear_function_entry_hooks.
std::vector<GameNetplayHook>& game_netplay_entry_hooks() {
    static std::vector<GameNetplayHook> t;
    return t;
}
std::vector<ActiveFunctionEntryHook>& active_guest_functions() {
    static std::vector<ActiveFunctionEntryHook> t;
    return t;
}
std::vector<ActiveInstructionHook>& active_instruction_hooks() {
    static std::vector<ActiveInstructionHook> t;
    return t;
}

// Raised only around plugin function-entry and filter callbacks. Guest functions and the game's
// own hooks leave it alone.
int function_entry_depth = 0;
int offline_probe = -1;  // -1: not read yet

// One bit per word address modulo 64 Ki words, set for every entry hook of
// both tables: most dispatches miss here and never search the tables.
uint64_t s_entry_filter[1024];

// Drops the two byte bits and keeps the next sixteen: 0x00012344 gives 0x48D1, which is word
// 0x123, bit 17 of the filter. Addresses 256 KiB apart share a bit, so 0x00052344 gives 0x48D1
// too.
uint32_t filter_bit(uint32_t physical) {
    return (physical >> 2) & 0xFFFFu;
}

// A clear bit proves that no entry hook has this address. A set bit may come from an aliased
// address, so the tables must still be searched.
bool entry_filter_hit(uint32_t physical) {
    const uint32_t b = filter_bit(physical);
    return (s_entry_filter[b >> 6] >> (b & 63)) & 1u;
}

// Must follow any change to either entry table. The filter is rebuilt from nothing because several
// hooks can share one bit, so removing a hook cannot simply clear its bit.
void publish_entry_count() {
    g_psx_mod_function_entry_hooks =
        uint32_t(active_function_entry_hooks().size() + game_netplay_entry_hooks().size());
    std::memset(s_entry_filter, 0, sizeof s_entry_filter);
    auto mark = [](uint32_t a) {
        const uint32_t b = filter_bit(a);
        s_entry_filter[b >> 6] |= uint64_t(1) << (b & 63);
    };
    for (const auto& h : active_function_entry_hooks()) mark(h.address);
    for (const auto& h : game_netplay_entry_hooks()) mark(h.address);
}

// Needs a table sorted by address. With addresses 10, 20, 20, 30, a search for 20 gives the first
// 20 and a search for 25 gives 30, so callers must check both for the end and for an equal
// address.
template <typename T>
typename std::vector<T>::const_iterator first_at(const std::vector<T>& table, uint32_t address) {
    return std::lower_bound(table.begin(), table.end(), address,
                            [](const T& e, uint32_t a) { return e.address < a; });
}

void save_context(ModHookContext& out) {
    RuntimeMods& m = mod_runtime_record();
    out.hook_depth = function_entry_depth;
    // The C context has a plain void pointer, so const is cast away here and put back by
    // restore_context. Nothing writes through it in between.
    out.plugin = const_cast<ModResolution::Plugin*>(m.current_plugin);
    out.cpu = m.current_cpu;
    out.finish_req = m.finish_requested ? 1 : 0;
}

void restore_context(const ModHookContext& c) {
    RuntimeMods& m = mod_runtime_record();
    function_entry_depth = c.hook_depth;
    m.current_plugin = static_cast<const ModResolution::Plugin*>(c.plugin);
    m.current_cpu = c.cpu;
    m.finish_requested = c.finish_req != 0;
}

// Own-view netplay plans keep mod hooks only while a local-view pass renders.
bool mod_hooks_live() {
    const RuntimeMods& m = mod_runtime_record();
    // When the scope function is not linked in, no pass can be reported, so an installed netplay
    // view then keeps the mod hooks off.
    return !m.netplay_view_installed || (psx_mod_local_view_scope && psx_mod_local_view_scope() != 0);
}

bool plan_live() {
    const RuntimeMods& m = mod_runtime_record();
    return m.initialized && m.active_plan.ok;
}

// Plugin callbacks run inside guest execution, which is C: an exception
// must not leave them. It is reported and the callback counts as done.
template <typename F>
void guarded(const ModResolution::Plugin* plugin, const char* what, F&& f) {
    // What a callback did before throwing stays in force: a finish request already made still
    // counts, while a filter result is not assigned and keeps its zero.
    try {
        f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "karvo: mod plugin %s failed in its %s callback: %s\n", plugin ? plugin->id.c_str() : "(game)",
                     what, e.what());
    } catch (...) {
        std::fprintf(stderr, "karvo: mod plugin %s failed in its %s callback\n", plugin ? plugin->id.c_str() : "(game)",
                     what);
    }
}

// Register 31 holds the MIPS return address, so the guest goes on in the caller as if the function
// had run. The 1 is passed up as the answer of the hook.
int skip_to_return(CPUState* ctx) {
    ctx->pc = ctx->gpr[31];
    return 1;
}

// Runs the game's hooks during netplay, or offline when the probe variable is exactly "1". The
// first filter that answers non-zero ends the walk, so later hooks at that address do not run.
int game_netplay_function_entry(CPUState* ctx, uint32_t pc) {
    const std::vector<GameNetplayHook>& table = game_netplay_entry_hooks();
    if (table.empty()) return 0;
    if (!psx_netplay_active()) {
        // The environment is read once, at the first offline call with a non-empty table. Later
        // changes to the variable have no effect until the test reset puts -1 back.
        if (offline_probe < 0) {
            const char* v = std::getenv("PSX_GAME_FILTER_OFFLINE_PROBE");
            offline_probe = (v && std::strcmp(v, "1") == 0) ? 1 : 0;
        }
        if (!offline_probe) return 0;
    }
    // Removes the segment bits, so the cached and uncached views of one location match the same
    // hook: 0x80012344 and 0xA0012344 both become 0x00012344.
    const uint32_t a = pc & 0x1FFFFFFFu;
    for (auto it = first_at(table, a); it != table.end() && it->address == a; ++it) {
        int skip = 0;
        guarded(nullptr, "netplay entry", [&] {
            if (it->entry) it->entry(ctx, pc);
            if (it->filter) skip = it->filter(ctx, pc);
        });
        if (skip) return skip_to_return(ctx);
    }
    return 0;
}

// Registering the same address, entry and filter again succeeds without adding a second record, so
// a hook does not run twice per call. The callers below have already refused address zero and null
// callbacks.
int register_game_netplay_hook(uint32_t address, PsxModGuestCallback entry, PsxModGuestFilter filter) {
    std::vector<GameNetplayHook>& table = game_netplay_entry_hooks();
    const uint32_t a = address & 0x1FFFFFFFu;
    for (const GameNetplayHook& h : table)
        if (h.address == a && h.entry == entry && h.filter == filter) return 1;
    table.push_back({a, entry, filter});
    // A stable sort keeps registration order among hooks at one address.
    std::stable_sort(table.begin(), table.end(),
                     [](const GameNetplayHook& x, const GameNetplayHook& y) { return x.address < y.address; });
    publish_entry_count();
    return 1;
}

}  // namespace

namespace KarvoV4 {

void clear_function_entry_hooks() {
    active_function_entry_hooks().clear();
    // Recounts at once, so the filter keeps just the bits of the game's remaining hooks.
    publish_entry_count();
    active_guest_functions().clear();
    active_instruction_hooks().clear();
    g_psx_mod_guest_functions = 0;
    g_psx_mod_instruction_hooks = 0;
}

void mod_runtime_hooks_reset_for_tests() {
    clear_function_entry_hooks();
    game_netplay_entry_hooks().clear();
    // The clear above counted the game's hooks while they were still there, so the count and
    // filter have to be published again.
    publish_entry_count();
    offline_probe = -1;
    function_entry_depth = 0;
    RuntimeMods& m = mod_runtime_record();
    m.current_plugin = nullptr;
    m.current_cpu = nullptr;
    m.finish_requested = false;
}

}  // namespace KarvoV4

extern "C" {

// The session resets come before the plan test, so they also happen on a run without mods.
// Callbacks then run in plan order, and the hook tables are filled after the last of them.
void mod_runtime_activate_plugins(void) {
    HostLaunchTimingScope scope(HostLaunchStage::plugin_activation);
    scope.set_ok(true);
    psx_projection_reset_session();
    if (gpu_ws_set_native_scene_predicate) gpu_ws_set_native_scene_predicate(nullptr);
    psx_ram_reset_size_request();
    if (gpu_hd_textures_shutdown) gpu_hd_textures_shutdown();
    if (!plan_live()) return;
    RuntimeMods& m = mod_runtime_record();
    const std::vector<ModResolution::Plugin>& plugins = m.active_plan.plugins;

    // Disc appends are open only while the activation callbacks run. The matching close is reached
    // even when a callback throws, because guarded swallows the exception.
    mod_runtime_disc_open_appends();
    for (const ModResolution::Plugin& p : plugins) {
        HostLaunchTimingScope callback_scope(HostLaunchStage::plugin_callback, p.package.c_str(), p.feature.c_str());
        ModHookContext saved;
        save_context(saved);
        m.current_plugin = &p;
        // With no current CPU, psx_mod_finish_function refuses requests made during activation.
        m.current_cpu = nullptr;
        m.finish_requested = false;
        guarded(&p, "activation", [&] { mod_invoke_activation_plugin(p.id); });
        restore_context(saved);
        callback_scope.set_ok(true);
    }
    mod_runtime_disc_close_appends();

    // The tables are emptied before refilling, so activating again does not list a hook twice.
    clear_function_entry_hooks();
    auto by_address = [](const auto& x, const auto& y) { return x.address < y.address; };
    std::vector<ActiveFunctionEntryHook>& entries = active_function_entry_hooks();
    std::vector<ActiveFunctionEntryHook>& functions = active_guest_functions();
    std::vector<ActiveInstructionHook>& instructions = active_instruction_hooks();
    for (const ModResolution::Plugin& p : plugins) {
        for (ModFunctionEntryHook& h : mod_function_entry_hooks(p.id))
            entries.push_back({h.address & 0x1FFFFFFFu, std::move(h.entry), std::move(h.filter), &p});
        // The replacement body takes the `entry` slot; a guest function has no filter.
        for (ModGuestFunction& f : mod_guest_functions(p.id))
            functions.push_back({f.address & 0x1FFFFFFFu, std::move(f.function), nullptr, &p});
        for (ModInstructionHook& h : mod_instruction_hooks(p.id))
            instructions.push_back({h.address & 0x1FFFFFFFu, h.instruction, std::move(h.callback), &p});
    }
    // Stable, so equal addresses keep plan order. For guest functions this decides the winner,
    // since dispatch uses just the first record at an address.
    std::stable_sort(entries.begin(), entries.end(), by_address);
    std::stable_sort(functions.begin(), functions.end(), by_address);
    std::stable_sort(instructions.begin(), instructions.end(), by_address);
    publish_entry_count();
    g_psx_mod_guest_functions = uint32_t(functions.size());
    g_psx_mod_instruction_hooks = uint32_t(instructions.size());
}

// The counter advances on each call, even without a live plan. Plugin callbacks stay off for as
// long as a netplay view is installed, local-view pass or not.
void mod_runtime_on_vblank(void) {
    g_mod_vblanks.fetch_add(1, std::memory_order_relaxed);
    RuntimeMods& m = mod_runtime_record();
    if (!plan_live() || m.netplay_view_installed) return;
    ModHookContext saved;
    // One save is enough for the whole loop, as each turn sets all the fields it needs again.
    save_context(saved);
    for (const ModResolution::Plugin& p : m.active_plan.plugins) {
        m.current_plugin = &p;
        m.current_cpu = nullptr;
        m.finish_requested = false;
        guarded(&p, "vblank", [&] { mod_invoke_vblank_plugin(p.id); });
    }
    restore_context(saved);
}

// Runs plugin hooks in plan order, then the game's hooks. It answers 1 with pc at the return
// address when a hook skips the function; that hook also ends the walk, so later plugins and the
// game's hooks are not called.
int psx_mod_function_entry(CPUState* ctx, uint32_t pc) {
    if (!g_psx_mod_function_entry_hooks || !ctx || !entry_filter_hit(pc & 0x1FFFFFFFu)) return 0;
    if (mod_hooks_live()) {
        RuntimeMods& m = mod_runtime_record();
        const std::vector<ActiveFunctionEntryHook>& table = active_function_entry_hooks();
        const uint32_t a = pc & 0x1FFFFFFFu;
        for (auto it = first_at(table, a); it != table.end() && it->address == a; ++it) {
            const bool saved_finish = m.finish_requested;
            const ModResolution::Plugin* saved_plugin = m.current_plugin;
            CPUState* saved_cpu = m.current_cpu;
            // Hooks can nest when a callback leads back into guest code, so the outer callback's
            // plugin, CPU and finish request are put back after each record.
            auto restore = [&] {
                m.finish_requested = saved_finish;
                m.current_plugin = saved_plugin;
                m.current_cpu = saved_cpu;
            };
            // Cleared so that an outer callback's request is not taken for one made by this hook.
            m.finish_requested = false;
            m.current_plugin = it->plugin;
            m.current_cpu = ctx;
            ++function_entry_depth;
            if (it->entry) {
                guarded(it->plugin, "function entry", [&] { it->entry(ctx, pc); });
                // A finish request skips this record's filter as well. Depth and context must be
                // put back before leaving, or later calls would still seem to be inside the
                // callback.
                if (m.finish_requested) {
                    --function_entry_depth;
                    restore();
                    return skip_to_return(ctx);
                }
            }
            int skip = 0;
            // For a filter the return value alone decides; the restore below drops a finish
            // request made inside it.
            if (it->filter) guarded(it->plugin, "function filter", [&] { skip = it->filter(ctx, pc); });
            --function_entry_depth;
            restore();
            if (skip) return skip_to_return(ctx);
        }
    }
    // Reached also when the mod hooks are off, so a netplay view does not silence the game's own
    // hooks.
    return game_netplay_function_entry(ctx, pc);
}

// Replaces a guest function with a plugin callback and answers 1 when one was called. Only the
// first record at the address is used.
int psx_mod_dispatch_guest_function(CPUState* ctx, uint32_t pc) {
    // Addresses above 0xBFFFFFFF must be refused before masking: 0xC0012344 would otherwise fold
    // to 0x00012344 and match a hook in RAM.
    if (!g_psx_mod_guest_functions || !ctx || pc > 0xBFFFFFFFu) return 0;
    if (!mod_hooks_live()) return 0;
    const std::vector<ActiveFunctionEntryHook>& table = active_guest_functions();
    const uint32_t a = pc & 0x1FFFFFFFu;
    auto it = first_at(table, a);
    if (it == table.end() || it->address != a || !it->entry) return 0;
    RuntimeMods& m = mod_runtime_record();
    ModHookContext saved;
    save_context(saved);
    m.finish_requested = false;
    m.current_plugin = it->plugin;
    m.current_cpu = ctx;
    guarded(it->plugin, "guest function", [&] { it->entry(ctx, pc); });
    // Set after the callback, so a pc it wrote is replaced, while a changed register 31 is
    // followed. This also happens when the callback threw.
    ctx->pc = ctx->gpr[31];
    restore_context(saved);
    return 1;
}

// Calls the matching hooks at this address in plan order. They may change registers and memory but
// not pc.
void psx_mod_instruction(CPUState* ctx, uint32_t pc, uint32_t word) {
    if (!g_psx_mod_instruction_hooks || !ctx || pc > 0xBFFFFFFFu) return;
    if (!mod_hooks_live()) return;
    const std::vector<ActiveInstructionHook>& table = active_instruction_hooks();
    const uint32_t a = pc & 0x1FFFFFFFu;
    RuntimeMods& m = mod_runtime_record();
    for (auto it = first_at(table, a); it != table.end() && it->address == a; ++it) {
        // Memory is read again for each record because an earlier callback in this loop may have
        // patched the instruction. The cheap comparison comes first and spares the read.
        if (it->word != word || psx_read_word(pc) != word || !it->callback) continue;
        ModHookContext saved;
        save_context(saved);
        m.current_plugin = it->plugin;
        // No current CPU here, so an instruction hook cannot ask to finish the function.
        m.current_cpu = nullptr;
        m.finish_requested = false;
        const uint32_t pc_before = ctx->pc;
        guarded(it->plugin, "instruction", [&] { it->callback(ctx, pc); });
        // Register 0 reads as zero on MIPS, so a value the callback left there is wiped.
        ctx->gpr[0] = 0;
        restore_context(saved);
        if (ctx->pc != pc_before) {
            std::fprintf(stderr, "karvo: instruction hook of %s at 0x%08X changed pc; aborting\n",
                         it->plugin ? it->plugin->id.c_str() : "?", pc);
            // abort need not flush streams, so the message is pushed out first.
            std::fflush(stderr);
            std::abort();
        }
    }
}

// Accepted only with a current plugin and for the very context its callback was given. The request
// is a flag that psx_mod_function_entry reads once the entry callback has returned.
int psx_mod_finish_function(CPUState* ctx) {
    RuntimeMods& m = mod_runtime_record();
    if (!ctx || ctx != m.current_cpu || !m.current_plugin) return 0;
    m.finish_requested = true;
    return 1;
}

int psx_mod_function_entry_active(void) {
    return function_entry_depth > 0;
}

void mod_runtime_function_entry_context_save(ModHookContext* out) {
    if (out) save_context(*out);
}

void mod_runtime_function_entry_context_restore(const ModHookContext* ctx) {
    // A null context means the empty one: depth 0, no plugin, no CPU and no finish request.
    restore_context(ctx ? *ctx : ModHookContext{});
}

int psx_game_register_netplay_function_entry(uint32_t address, PsxModGuestCallback entry) {
    if (!address || !entry) return 0;
    // Growing the table can throw, which must not reach a C caller; it is answered as a refusal.
    try {
        return register_game_netplay_hook(address, entry, nullptr);
    } catch (...) {
        return 0;
    }
}

int psx_game_register_netplay_function_filter(uint32_t address, PsxModGuestFilter filter) {
    if (!address || !filter) return 0;
    try {
        return register_game_netplay_hook(address, nullptr, filter);
    } catch (...) {
        return 0;
    }
}

// Nothing here touches the active tables; mod_runtime_activate_plugins fills those from the
// per-plugin lists.
int psx_mod_register_function_entry_plugin(const char* plugin_id, uint32_t address, PsxModGuestCallback entry) {
    if (!plugin_id || !address || !entry) return 0;
    try {
        return mod_register_function_entry_plugin(plugin_id, address, entry) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int psx_mod_register_function_filter_plugin(const char* plugin_id, uint32_t address, PsxModGuestFilter filter) {
    if (!plugin_id || !address || !filter) return 0;
    try {
        return mod_register_function_filter_plugin(plugin_id, address, filter) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int psx_mod_register_guest_function_plugin(const char* plugin_id, uint32_t address, PsxModGuestCallback function) {
    if (!plugin_id) return 0;
    try {
        return mod_register_guest_function_plugin(plugin_id, address, function) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// `instruction` is the full word expected at the address, the one psx_mod_instruction compares
// before calling.
int psx_mod_register_instruction_plugin(const char* plugin_id, uint32_t address, uint32_t instruction,
                                        PsxModGuestCallback callback) {
    if (!plugin_id) return 0;
    try {
        return mod_register_instruction_plugin(plugin_id, address, instruction, callback) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
