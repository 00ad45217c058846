// Mod runtime core: the process-wide record, initialisation on the mods
// folder, the commit (hash, prepare, resolve, install) with its timed stages,
// plan installation, the guarded RAM writes at the title's entry address and
// after a state load, and the psx_mod_ C interface with its named counters.
// The disc side (effective disc, derived discs, hashing) is the disc layer's;
// the guest hooks are in mod_runtime_hooks.cpp.
//
// Design notes:
// - active_plan never moves: the disc layer and the hook tables point into
//   it. Installation swaps a new plan in only after every check passed.
// - ram_plan_settled goes false at each installation and true once the entry
//   address was handled; ram_plan_applied tells an application from a refusal.
// - Counters: the main thread appends (name copy first, then a release store
//   of the count); the debug server reads with acquire and never locks.
#include "mods/mod_runtime.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>

#include "host/launch_timing.h"
#include "include/gpu_display_info.h"
#include "include/psx_mod_api.h"
#include "mods/mod_builtin.h"
#include "mods/mod_netplay.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime_disc.h"
#include "mods/mod_runtime_hooks.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_mod_memory.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "render/hdtex/gpu_hd_textures.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_backdrop.h"
#include "runtime/gpu/ws_interp_sites.h"

namespace fs = std::filesystem;

namespace KarvoV4 {

namespace {

// Carries a mod selection from start-up to the running game through one process-wide record.
// Initialisation empties the record and loads the selections. A commit then hashes the disc,
// prepares resources, resolves a plan and hands it to `install_plan`, which makes it the active
// plan. The plan reaches guest RAM when dispatch first meets the entry address or when a state is
// restored. Until initialisation has succeeded, commits report success and do nothing.
// `last_error` holds the text of a failure, and `current_plugin` decides whose options and
// resources the psx_mod_current_ calls return.
RuntimeMods& state() {
    static RuntimeMods mods;
    return mods;
}

// Lets a failing step end in one return statement. `last_error` must be set first, since its text
// is what the caller receives; `error` may be null.
bool fail_with(RuntimeMods& m, std::string* error) {
    if (error) *error = m.last_error;
    return false;
}

// Makes the id a single folder name: "ab 1.0/x" becomes "ab_1_0_x". Dots and slashes go too, so an
// id such as ".." cannot lead out of the folder. The test is by byte and ASCII only, so one
// accented UTF-8 letter becomes two underscores.
std::string sanitised_game_id(const std::string& id) {
    std::string out = id;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                          u == '-';
        if (!keep) c = '_';
    }
    // An empty id would otherwise make the pack folder the shared texture-packs folder itself.
    return out.empty() ? "game" : out;
}

// A target of "*" fits every game; a package with no targets fits none.
bool targets_game(const ModPackage& p, const std::string& game_id) {
    for (const ModTarget& t : p.targets)
        if (t.game_id == game_id || t.game_id == "*") return true;
    return false;
}

// An HD texture feature without a pack folder gets <root>/texture-packs/<game>.
void default_texture_pack_folders(RuntimeMods& m) {
    // The ids are copied first, so the loop below walks its own list while it changes settings in
    // the manager.
    std::vector<std::string> ids;
    for (const auto& entry : m.manager.catalog) ids.push_back(entry.first);
    for (const std::string& id : ids) {
        const ModPackage* p = m.manager.selected_package(id);
        if (!p || !targets_game(*p, m.game_id)) continue;
        for (const ModPlugin& plugin : p->plugins) {
            if (plugin.id != "psx.hd-textures") continue;
            // A folder that is already set wins over the default.
            if (!m.manager.feature_resource_path(id, plugin.feature, "pack").empty()) continue;
            const ModResource* r = find_resource(*p, plugin.feature, "pack");
            // Without a declared "pack" resource that takes a folder there is nothing to point at
            // the default.
            if (!r || (r->format != "directory" && r->format != "folder")) continue;
            std::error_code ec;
            fs::path folder = fs::absolute(m.manager.root, ec);
            // `ec` carries the first failure down to the report below. The second folder is tried
            // only after the first succeeded, because a later success would clear `ec` and hide
            // the failure.
            if (!ec) {
                folder = folder / "texture-packs" / sanitised_game_id(m.game_id);
                fs::create_directories(folder / "replacements", ec);
                if (!ec) fs::create_directories(folder / "dumps", ec);
            }
            if (ec) {
                std::fprintf(stderr, "karvo: texture pack folder: %s: %s\n", folder.string().c_str(),
                             ec.message().c_str());
                // A folder that cannot be made is reported and passed over; it does not stop
                // initialisation.
                continue;
            }
            std::string refused;
            if (!m.manager.set_feature_resource_path(id, plugin.feature, "pack", folder, &refused))
                std::fprintf(stderr, "karvo: texture pack folder: %s\n", refused.c_str());
        }
    }
}

// Newlines go between lines only: "a" and "b" give "a\nb", and no lines give an empty text.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

// Compares guest RAM with the bytes the write expects to replace. A write with no expected bytes
// passes. When `owned` is given, a byte also passes if it already holds what the plan would put
// there: expected 0x10, RAM 0x20 and owned 0x20 is accepted. `bad_address` is set only on failure,
// to the first byte that differs.
bool guard_holds(const ModResolution::Write& w, const std::map<uint32_t, uint8_t>* owned, uint32_t& bad_address) {
    for (size_t i = 0; i < w.expected.size(); ++i) {
        const uint32_t a = uint32_t(w.address + i);
        const uint8_t now = uint8_t(psx_read_byte(a));
        if (now == w.expected[i]) continue;
        if (owned) {
            auto it = owned->find(a);
            if (it != owned->end() && it->second == now) continue;
        }
        bad_address = a;
        return false;
    }
    return true;
}

// Compares nothing itself, so callers run `guard_holds` first where a guard is due. Writes for
// other targets are skipped and not counted.
size_t apply_all_main_writes(const ModResolution& plan) {
    size_t applied = 0;
    for (const ModResolution::Write& w : plan.writes) {
        if (w.target != ModPatchTarget::main_exe) continue;
        apply_main_write(w);
        ++applied;
    }
    return applied;
}

void copy_out_empty(char* dst, uint32_t capacity) {
    if (dst && capacity) dst[0] = '\0';
}

// Copies `value` only when it fits with its terminating zero.
int copy_out(const std::string& value, char* dst, uint32_t capacity) {
    if (!dst || !capacity) return 0;
    dst[0] = '\0';
    // Four characters need a capacity of 5. An empty value gives 0 as well, so a caller cannot
    // tell it from a missing one.
    if (value.empty() || value.size() + 1 > capacity) return 0;
    std::memcpy(dst, value.c_str(), value.size() + 1);
    return 1;
}

// Finds a resource by id within the package and feature of the plugin now being called, so one
// plugin cannot reach another's by id. Outside a plugin call the result is null. The pointer leads
// into `active_plan` and is good until the next installation.
const ModResolution::Resource* calling_resource(const char* resource_id) {
    RuntimeMods& m = state();
    if (!resource_id || !*resource_id || !m.initialized || !m.active_plan.ok || !m.current_plugin) return nullptr;
    for (const ModResolution::Resource& r : m.active_plan.resources)
        if (r.package == m.current_plugin->package && r.feature == m.current_plugin->feature && r.id == resource_id)
            return &r;
    return nullptr;
}

// ---- named counters ----
struct Counter {
    // Null until the slot is taken, then a copy the counter owns.
    std::atomic<const char*> name{nullptr};
    std::atomic<uint64_t> value{0};
    // The vblank count at the latest add, not at the first.
    std::atomic<uint64_t> vblank{0};
};
// Filled from index 0 upwards. A slot keeps its name until the test reset, which is why readers
// may hold on to the pointers.
Counter g_mod_counters[PSX_MOD_COUNTER_CAPACITY];
std::atomic<uint64_t> g_mod_counter_count{0};
// The sum of the amounts that found no slot, not the number of names turned away.
std::atomic<uint64_t> g_mod_counter_overflow{0};

}  // namespace

// Stamped on a counter by `psx_mod_counter_add`.
std::atomic<uint64_t> g_mod_vblanks{0};

// The same record for code that cannot see the unnamed namespace.
RuntimeMods& mod_runtime_record() {
    return state();
}

namespace {

// Empty means that the selections live in the mods folder itself.
fs::path s_state_folder;

// The manager reads and writes state.toml in its root: for those calls the
// root is the selections' folder.
template <typename F>
bool in_state_folder(RuntimeMods& m, F&& f) {
    // Runs `f` with the two roots exchanged. While it runs, `mod_runtime_root` would name the
    // selections' folder, so `f` should do nothing but load or save.
    if (s_state_folder.empty()) return f();
    struct Swap {
        fs::path& root;
        fs::path other;
        // Swapping back in the destructor restores the mods folder when `f` throws, too.
        ~Swap() { std::swap(root, other); }
    } swap{m.manager.root, s_state_folder};
    std::swap(swap.root, swap.other);
    return f();
}

// Clears everything from an earlier run before it reads anything new, so a second call starts from
// the same state as the first. `initialized` is set at the end; a failed scan or load leaves it
// false.
bool initialize_runtime(const fs::path& mods_root, const std::string& game_id, uint32_t entry_address,
                        const fs::path& game_executable, std::string* error) {
    RuntimeMods& m = state();
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    offline_manager_before_netplay().reset();
    mod_runtime_set_session_plan_fp("");

    m.manager.set_root(fs::path());
    // The hook tables and the disc layer point into `active_plan`, so both must let go before it
    // is replaced.
    clear_function_entry_hooks();
    mod_runtime_disc_reset();
    m.active_plan = ModResolution();
    m.preview_plan = ModResolution();
    m.game_id.clear();
    m.last_error.clear();
    m.exe_sha256.clear();
    m.disc_sha256.clear();
    m.hashed_disc_path.clear();
    m.apply_address = 0;
    m.initialized = m.ram_plan_settled = m.ram_plan_applied = false;
    m.netplay_view_installed = false;
    m.current_plugin = nullptr;
    m.current_cpu = nullptr;
    m.finish_requested = false;

    m.manager.set_root(mods_root);
    m.game_id = game_id;
    // Drops the segment bits, so the cached and uncached views of one address compare equal:
    // 0x80010000 and 0xA0010000 both become 0x00010000.
    m.apply_address = entry_address & 0x1FFFFFFFu;

    // The scan uses the mods folder, and only the load of the selections runs on the other root.
    // The load is not tried when the scan fails.
    if (!m.manager.scan(&m.last_error) ||
        !in_state_folder(m, [&] { return m.manager.load_state(&m.last_error); }))
        return fail_with(m, error);
    // A bad manifest costs a line on stderr and not the start.
    for (const std::string& e : m.manager.manifest_errors) std::fprintf(stderr, "karvo: mod manifest ignored: %s\n", e.c_str());
    for (const std::string& id : m.manager.dormant_selections())
        std::fprintf(stdout, "karvo: mod selection kept but inactive: %s is not in this build's mod catalog\n",
                     id.c_str());
    // Comes after the selections are loaded, so that folders set there are seen and kept.
    default_texture_pack_folders(m);
    // An executable that cannot be read is no failure here. The hash stays empty and goes to
    // `resolve` that way, and the error text is dropped so it cannot turn up under a later
    // failure.
    if (!sha256_file(game_executable, m.exe_sha256, &m.last_error)) {
        m.exe_sha256.clear();
        m.last_error.clear();
    }
    m.initialized = true;
    mod_runtime_disc_set_initialized(true);
    return true;
}

bool commit_runtime(const fs::path& disc_image, std::string* error, bool offline);

// Start-up runs on these: a failure inside (memory, a file-system error the
// callee did not expect) is one sentence, never the end of the process.
template <typename F>
bool sentence_on_exception(std::string* error, F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        state().last_error = std::string("mod runtime failure: ") + e.what();
    } catch (...) {
        state().last_error = "mod runtime failure";
    }
    // Reached only after an exception; when `f` returns false it has filled `error` by its own
    // path.
    if (error) *error = state().last_error;
    return false;
}

}  // namespace

// Call this before a commit. An exception during the scan leaves `initialized` false.
bool mod_runtime_initialize(const fs::path& mods_root, const std::string& game_id, uint32_t entry_address,
                            const fs::path& game_executable, std::string* error) {
    return sentence_on_exception(error, [&] {
        return initialize_runtime(mods_root, game_id, entry_address, game_executable, error);
    });
}

// With `offline` set the selections are saved and the netplay checks skipped; without it the
// reverse holds.
bool mod_runtime_commit(const fs::path& disc_image, std::string* error, bool offline) {
    return sentence_on_exception(error, [&] { return commit_runtime(disc_image, error, offline); });
}

// Also the second step of a commit. Before initialisation there are no mods to prepare for, so
// that counts as success.
bool mod_runtime_prepare_resources(const fs::path& disc_image, std::string* error) {
    HostLaunchTimingScope scope(HostLaunchStage::prepare_resources);
    RuntimeMods& m = state();
    if (!m.initialized) {
        scope.set_ok(true);
        return true;
    }
    // A per-user cache: a fixed name in a shared temporary folder could be
    // planted by another user.
    fs::path imports;
    if (!mod_runtime_import_cache_folder(imports, &m.last_error)) return fail_with(m, error);
    // The text of a failure stays in `last_error` and is copied to the caller.
    if (!m.manager.prepare_resources(m.game_id, disc_image, imports, &m.last_error, false)) return fail_with(m, error);
    scope.set_ok(true);
    return true;
}

namespace {
bool commit_runtime(const fs::path& disc_image, std::string* error, bool offline) {
    HostLaunchTimingScope scope(HostLaunchStage::commit);
    RuntimeMods& m = state();
    // Cleared before the early return, so a commit ends the netplay view even when the runtime is
    // not initialised.
    m.netplay_view_installed = false;
    if (!m.initialized) {
        scope.set_ok(true);
        return true;
    }
    // The path is the key of the remembered digest: committing the same path again skips the
    // hashing, which reads the whole image.
    if (disc_image != m.hashed_disc_path) {
        HostLaunchTimingScope hash_scope(HostLaunchStage::disc_hash);
        std::string digest, ignored;
        if (!disc_image.empty()) {
            psx_mod_counter_add("startup.disc_hash", 1);
            // A disc that cannot be hashed leaves an empty digest, and it is up to `resolve` what
            // that means for the plan. The path is remembered all the same.
            if (!sha256_file(disc_image, digest, &ignored)) digest.clear();
        }
        m.hashed_disc_path = disc_image;
        m.disc_sha256 = digest;
        // The disc layer must know the new stock path before the plan is checked and installed.
        mod_runtime_disc_set_stock_path(disc_image);
        hash_scope.set_ok(!disc_image.empty() && !digest.empty());
    }
    if (!mod_runtime_prepare_resources(disc_image, error)) return false;
    ModResolution plan;
    {
        HostLaunchTimingScope resolve_scope(HostLaunchStage::resolve);
        // Resolving comes after the resources are prepared, so the plan is made from their final
        // state.
        plan = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, false);
        resolve_scope.set_ok(plan.ok);
    }
    // One flag drives both choices: offline saves and does not check, otherwise it checks and does
    // not save. The plan is moved because installation takes it over.
    const bool ok = install_plan(m, std::move(plan), offline, !offline, error);
    scope.set_ok(ok);
    return ok;
}
}  // namespace

bool mod_runtime_prepare_for_launcher(const fs::path& disc_image, std::string* error) {
    return mod_runtime_commit(disc_image, error, true);
}

bool mod_runtime_try_prepare_cached(const fs::path&) {
    return false;
}

// The reference stays valid, but its text changes with the next installation.
const std::string& mod_runtime_fingerprint() {
    return state().active_plan.fingerprint;
}

// Takes effect at the next load or save; set it before initialisation for the selections to be
// read from there.
void mod_runtime_set_state_folder(const fs::path& folder) {
    s_state_folder = folder;
}

const fs::path& mod_runtime_root() {
    return state().manager.root;
}

const fs::path& mod_runtime_effective_disc_path() {
    return mod_runtime_disc_derived_path();
}

// Ordered so that what can fail comes early: checks first, then the derived disc, then saving, and
// the exchange of plans last. A refusal before the exchange leaves the active plan, its hooks and
// the RAM flags as they were.
bool install_plan(RuntimeMods& m, ModResolution plan, bool save_selections, bool netplay_checks, std::string* error) {
    // Stored before any check, so a refused plan can still be looked at.
    m.preview_plan = plan;
    for (const ModResolution::ImplicitFeature& f : plan.implicit_features)
        std::fprintf(stdout, "karvo: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package.c_str(),
                     f.feature.c_str(), f.required_by_package.c_str(), f.required_by_feature.c_str());
    // All errors of the resolver are shown, one to a line.
    if (!plan.ok) {
        m.last_error = join_lines(plan.errors);
        return fail_with(m, error);
    }
    if (netplay_checks) {
        for (const ModResolution::Resource& r : plan.resources) {
            // 64 is the length of a SHA-256 in hex digits. The message names the first resource
            // that lacks its bytes or its digest.
            if (!r.bytes || r.sha256.size() != 64) {
                m.last_error = r.package + "/" + r.feature +
                               ": netplay requires a verified size and SHA-256 for resource " + r.id;
                return fail_with(m, error);
            }
        }
        m.last_error.clear();
        if (!mod_runtime_verify_session_plan_fp(&m.last_error)) return fail_with(m, error);
    }
    // A disc entry that cannot be indexed would fail at swap-in, after the
    // selections were saved: refuse it before anything is written.
    if (!mod_runtime_disc_check_plan(plan, &m.last_error)) return fail_with(m, error);
    {
        HostLaunchTimingScope scope(HostLaunchStage::overlay_verify);
        for (const ModResolution::Overlay& o : plan.overlays) {
            // An overlay without an expected digest is not compared with the disc.
            if (o.expected_sha256.empty()) continue;
            std::string digest;
            m.last_error.clear();
            // Hashes as many bytes of the stock disc as the payload would replace, starting at the
            // overlay's offset in its target.
            const bool read = sha256_disc_range(m.hashed_disc_path, o.target, o.offset, o.payload.size(), digest,
                                                &m.last_error);
            if (!read || digest != o.expected_sha256) {
                // Keeps the reader's own text when the read failed and gave one. A digest that
                // differs, or a silent read failure, gets the checksum sentence. `last_error` was
                // cleared above for this test to work.
                if (m.last_error.empty() || read)
                    m.last_error = o.package + "/" + o.feature + ": stock overlay range checksum failed";
                return fail_with(m, error);
            }
        }
        scope.set_ok(true);
    }
    fs::path derived;
    {
        HostLaunchTimingScope scope(HostLaunchStage::derived_disc);
        // Built from the stock disc before the selections are saved, so a failure here does not
        // leave saved selections that never ran.
        if (!materialize_derived_disc(m.manager.root, m.hashed_disc_path, plan, derived, &m.last_error))
            return fail_with(m, error);
        scope.set_ok(true);
    }
    if (save_selections) {
        HostLaunchTimingScope scope(HostLaunchStage::save_state);
        if (!in_state_folder(m, [&] { return m.manager.save_state(&m.last_error); }))
            return fail_with(m, error);
        scope.set_ok(true);
    }
    // The hooks point into the plan that is about to be exchanged.
    clear_function_entry_hooks();
    // An exchange and not an assignment: `active_plan` keeps its address, and the old plan
    // survives in `plan` in case the disc layer refuses the new one.
    std::swap(m.active_plan, plan);
    {
        HostLaunchTimingScope scope(HostLaunchStage::build_disc_index);
        if (!mod_runtime_disc_install(m.active_plan, derived, &m.last_error)) {
            // Checked above, so only a broken invariant lands here; the
            // disc layer is unchanged and still describes the old plan.
            std::swap(m.active_plan, plan);
            return fail_with(m, error);
        }
        scope.set_ok(true);
    }
    // Arms `mod_runtime_on_dispatch` again, so the new plan is applied at the next pass of the
    // entry address.
    m.ram_plan_settled = false;
    m.ram_plan_applied = false;
    m.last_error.clear();
    return true;
}

void apply_main_write(const ModResolution::Write& w) {
    const uint32_t base = uint32_t(w.address);
    // With fields, only their bytes are written and what lies between stays as it is: base
    // 0x80010000 and a 2-byte field at offset 4 touch 0x80010004 and 0x80010005. `replace` is then
    // not used.
    if (!w.fields.empty()) {
        for (const ModResolution::Write::Field& f : w.fields) {
            const uint32_t start = base + uint32_t(f.offset);
            for (size_t i = 0; i < f.bytes.size(); ++i) psx_host_write_byte(start + uint32_t(i), f.bytes[i]);
            // Follows the byte writes and takes the address without segment bits, since the range
            // may hold code.
            dirty_ram_mark_executable_range(start & 0x1FFFFFFFu, uint32_t(f.bytes.size()));
        }
        return;
    }
    for (size_t i = 0; i < w.replace.size(); ++i) psx_host_write_byte(base + uint32_t(i), w.replace[i]);
    // A write without fields replaces one unbroken run of bytes and marks it whole.
    dirty_ram_mark_executable_range(base & 0x1FFFFFFFu, uint32_t(w.replace.size()));
}

// The count drops to 0 before the names are freed, so a snapshot that starts later does not see
// them. Names handed out by an earlier snapshot dangle afterwards.
void mod_runtime_counters_reset_for_tests() {
    const uint64_t n = g_mod_counter_count.load();
    g_mod_counter_count.store(0);
    for (uint64_t i = 0; i < n; ++i) {
        std::free(const_cast<char*>(g_mod_counters[i].name.load()));
        g_mod_counters[i].name.store(nullptr);
        g_mod_counters[i].value.store(0);
        g_mod_counters[i].vblank.store(0);
    }
    g_mod_counter_overflow.store(0);
    g_mod_vblanks.store(0);
}

}  // namespace KarvoV4

using namespace KarvoV4;

extern "C" {

void mod_runtime_on_dispatch(uint32_t pc) {
    RuntimeMods& m = state();
    // Runs on dispatches, so the usual case must end in these few comparisons. `pc` is stripped
    // like `apply_address`, so either view of the entry address matches.
    if (!m.initialized || m.ram_plan_settled || (pc & 0x1FFFFFFFu) != m.apply_address) return;
    // Set before the guards run: a refused plan is not tried again when the game passes the entry
    // address once more.
    m.ram_plan_settled = true;
    const ModResolution& plan = m.active_plan;
    // All guards are checked before the first byte is written, so a mismatch in the last write
    // cannot leave half a plan in RAM. No `owned` map here: the freshly loaded program must hold
    // exactly the expected bytes.
    for (const ModResolution::Write& w : plan.writes) {
        if (w.target != ModPatchTarget::main_exe) continue;
        uint32_t bad = 0;
        if (!guard_holds(w, nullptr, bad)) {
            std::fprintf(stderr, "karvo: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                         plan.fingerprint.c_str(), bad);
            // Settled but not applied is how `mod_runtime_on_savestate_loaded` recognises a
            // refusal.
            return;
        }
    }
    apply_all_main_writes(plan);
    // Also true for a plan without writes to the executable, which has nothing to refuse.
    m.ram_plan_applied = true;
    if (!plan.writes.empty()) std::fprintf(stdout, "karvo: applied mod plan %s\n", plan.fingerprint.c_str());
}

// A restore replaces guest RAM, so the writes may be gone. If the plan was applied before, it is
// written again without guards. If the entry address was never reached, the guards run first. If
// it was refused, the writes stay off, but the plugins are still called.
void mod_runtime_on_savestate_loaded(void) {
    RuntimeMods& m = state();
    if (!m.initialized || !m.active_plan.ok || m.netplay_view_installed) return;
    const ModResolution& plan = m.active_plan;
    size_t applied = 0;
    if (m.ram_plan_settled && !m.ram_plan_applied) {
        // Refused at the entry address: the game was promised to run as
        // shipped, so a restore does not switch the writes on.
    } else {
        if (!m.ram_plan_settled) {
            // What the plan itself would leave in RAM, by address; where two writes meet, the
            // later one wins. A state saved with the plan applied holds these bytes instead of the
            // expected ones, and the guards must accept both.
            std::map<uint32_t, uint8_t> owned;
            for (const ModResolution::Write& w : plan.writes) {
                if (w.target != ModPatchTarget::main_exe) continue;
                const uint32_t base = uint32_t(w.address);
                if (!w.fields.empty()) {
                    for (const ModResolution::Write::Field& f : w.fields)
                        for (size_t i = 0; i < f.bytes.size(); ++i)
                            owned[base + uint32_t(f.offset) + uint32_t(i)] = f.bytes[i];
                } else {
                    for (size_t i = 0; i < w.replace.size(); ++i) owned[base + uint32_t(i)] = w.replace[i];
                }
            }
            for (const ModResolution::Write& w : plan.writes) {
                if (w.target != ModPatchTarget::main_exe) continue;
                uint32_t bad = 0;
                if (!guard_holds(w, &owned, bad)) {
                    std::fprintf(stderr,
                                 "karvo: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                                 plan.fingerprint.c_str(), bad);
                    // Neither flag is set and no plugin is called; the entry address can still
                    // settle the plan later.
                    return;
                }
            }
        }
        applied = apply_all_main_writes(plan);
        // Keeps the entry address from applying the plan a second time.
        m.ram_plan_settled = true;
        m.ram_plan_applied = true;
    }
    for (const ModResolution::Plugin& p : plan.plugins) {
        // Names the plugin whose callback runs; the psx_mod_current_ calls read it to choose the
        // package and feature.
        m.current_plugin = &p;
        try {
            // One plugin's exception is caught here, so the ones after it still get their
            // callback.
            mod_invoke_savestate_plugin(p.id);
        } catch (...) {
            std::fprintf(stderr, "karvo: mod plugin %s failed in its savestate callback\n", p.id.c_str());
        }
        // Past the catch, so it is reached after a failure too. A pointer left behind would answer
        // calls made outside any callback.
        m.current_plugin = nullptr;
    }
    if (applied) std::fprintf(stdout, "karvo: reapplied mod plan %s after savestate restore\n", plan.fingerprint.c_str());
}

// Returns 1 with the whole text in `dst`, or 0 with an empty one. `dst` is emptied before anything
// else, so it is a valid string on every path that has room for one.
int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* dst,
                         uint32_t capacity) {
    copy_out_empty(dst, capacity);
    try {
        RuntimeMods& m = state();
        if (!package_id || !feature_id || !option_id || !dst || !capacity || !m.initialized || !m.active_plan.ok)
            return 0;
        return copy_out(m.manager.feature_option_value(m.active_plan, package_id, feature_id, option_id), dst,
                        capacity);
    } catch (...) {
        // Exceptions must not cross the C interface, and building strings from the ids can throw.
        copy_out_empty(dst, capacity);
        return 0;
    }
}

// Works only while a plugin is being called; a null `option_id` is caught by the function it
// passes on to.
int psx_mod_current_option_value(const char* option_id, char* dst, uint32_t capacity) {
    copy_out_empty(dst, capacity);
    const ModResolution::Plugin* p = state().current_plugin;
    if (!p) return 0;
    return psx_mod_option_value(p->package.c_str(), p->feature.c_str(), option_id, dst, capacity);
}

int psx_mod_current_resource_path(const char* resource_id, char* dst, uint32_t capacity) {
    copy_out_empty(dst, capacity);
    try {
        if (!dst || !capacity) return 0;
        const ModResolution::Resource* r = calling_resource(resource_id);
        if (!r) return 0;
        // UTF-8 whatever the platform's own path encoding is. `u8string` has its own character
        // type, hence the copy byte by byte.
        const std::u8string text = r->path.u8string();
        return copy_out(std::string(text.begin(), text.end()), dst, capacity);
    } catch (...) {
        copy_out_empty(dst, capacity);
        return 0;
    }
}

// Lends the bytes without copying: they belong to the active plan, and the pointer must not be
// kept past the next installation. A resource not held in memory gives 0 here, though its path may
// still be available. A held but empty one gives 1 with size 0.
int psx_mod_current_resource_bytes(const char* resource_id, const uint8_t** out_bytes, uint64_t* out_size) {
    if (out_bytes) *out_bytes = nullptr;
    if (out_size) *out_size = 0;
    if (!out_bytes || !out_size || !resource_id || !*resource_id) return 0;
    RuntimeMods& m = state();
    if (!m.initialized || !m.active_plan.ok || !m.current_plugin) return 0;
    for (const ModResolution::Resource& r : m.active_plan.resources) {
        if (r.package != m.current_plugin->package || r.feature != m.current_plugin->feature || r.id != resource_id ||
            !r.bytes)
            continue;
        *out_bytes = r.bytes->data();
        *out_size = r.bytes->size();
        return 1;
    }
    return 0;
}

int psx_mod_set_hd_texture_pack(const char* resource_id, uint32_t replacements, uint32_t dumping) {
    char path[4096];
    // Depends on the running plugin callback. A path of 4096 bytes or more does not fit with its
    // zero and is reported like a missing folder.
    if (!resource_id || !*resource_id || !psx_mod_current_resource_path(resource_id, path, sizeof path)) {
        std::fputs("karvo: HD textures require a selected pack folder\n", stderr);
        return 0;
    }
    char err[512] = "";
    // The flags are reduced to 0 or 1, since a plugin may pass any non-zero number.
    if (!gpu_hd_textures_configure(path, replacements ? 1 : 0, dumping ? 1 : 0, err, sizeof err)) {
        std::fprintf(stderr, "karvo: HD textures: %s\n", err);
        return 0;
    }
    std::fprintf(stdout, "karvo: HD textures: %s (replacements %s, dumping %s)\n", path, replacements ? "on" : "off",
                 dumping ? "on" : "off");
    return 1;
}

int psx_mod_reload_hd_texture_pack(void) {
    char err[512] = "";
    const int r = gpu_hd_textures_reload(err, sizeof err);
    // A non-zero result goes back unchanged; only 0 is a failure with text in `err`.
    if (r) return r;
    std::fprintf(stderr, "karvo: HD textures: %s\n", err);
    return 0;
}

int psx_mod_set_hd_texture_dump(int on) {
    if (gpu_hd_textures_pack_folder().empty()) return 0;  // no pack selected
    gpu_hd_textures_set_dump_enabled(on);
    return 1;
}

int psx_mod_game_started(void) {
    return fntrace_is_game_started();
}

uint32_t psx_mod_read_byte(uint32_t address) {
    return psx_read_byte(address);
}
uint32_t psx_mod_read_half(uint32_t address) {
    return psx_read_half(address);
}
uint32_t psx_mod_read_word(uint32_t address) {
    return psx_read_word(address);
}
void psx_mod_write_byte(uint32_t address, uint32_t value) {
    // Values wider than the access are cut, not refused: 0x1FF writes 0xFF.
    psx_host_write_byte(address, value & 0xFFu);
}
void psx_mod_write_half(uint32_t address, uint32_t value) {
    psx_host_write_half(address, value & 0xFFFFu);
}
void psx_mod_write_word(uint32_t address, uint32_t value) {
    psx_host_write_word(address, value);
}
// For instructions: unlike `psx_mod_write_word` it also marks the four bytes as executable, which
// a plain data write leaves out.
void psx_mod_write_code_word(uint32_t address, uint32_t value) {
    psx_host_write_word(address, value);
    dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, 4);
}
uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment) {
    return psx_mod_memory_alloc(length, alignment);
}
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment) {
    return psx_mod_gpu_dma_memory_alloc(length, alignment);
}

uint32_t psx_mod_display_width(void) {
    // Filled afresh on each call, so width and height from two calls may straddle a change of
    // display mode.
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    return di.width;
}
uint32_t psx_mod_display_height(void) {
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    return di.height;
}
int psx_mod_widescreen_x_margin(void) {
    return psx_ws_x_margin();
}
// Comes from a different source than `psx_mod_widescreen_x_margin`, so the two need not agree.
int psx_mod_widescreen_view_x_margin(void) {
    return gpu_ws_configured_x_reveal();
}
void psx_mod_tag_hud_primitive(uint32_t packet, int value) {
    gpu_ws_tag_hud_primitive(packet, value);
}
// Calls `gpu_ws_tag_hud_prim`, not the `gpu_ws_tag_hud_primitive` used above; the names differ by
// a few letters, so take care when editing either.
void psx_mod_anchor_hud_primitive(uint32_t packet, int value) {
    gpu_ws_tag_hud_prim(packet, value);
}
void psx_mod_tag_world_primitive(uint32_t packet, int value) {
    gpu_ws_tag_world_primitive(packet, value);
}
void psx_mod_tag_screen_mask_quad(uint32_t packet) {
    gpu_ws_tag_screen_mask_quad(packet);
}
void psx_mod_tag_radial_screen_mask_quad(uint32_t packet, float radius_factor) {
    gpu_ws_tag_radial_screen_mask_quad(packet, radius_factor);
}
void psx_mod_set_adaptive_backdrop_preload(int on) {
    gpu_ws_set_adaptive_backdrop_preload(on);
}

// Adds to the counter of that name or takes the next free slot for it. The search is linear over
// the slots in use. Null and empty names are ignored.
void psx_mod_counter_add(const char* name, uint32_t amount) {
    if (!name || !*name) return;
    const uint64_t vblank = g_mod_vblanks.load(std::memory_order_relaxed);
    const uint64_t n = g_mod_counter_count.load(std::memory_order_relaxed);
    for (uint64_t i = 0; i < n; ++i) {
        Counter& c = g_mod_counters[i];
        const char* stored = c.name.load(std::memory_order_relaxed);
        if (stored != name && std::strcmp(stored, name) != 0) continue;
        // A plain load and store is enough because one thread does all the adding; with a second
        // writer, adds would be lost.
        c.value.store(c.value.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
        c.vblank.store(vblank, std::memory_order_relaxed);
        return;
    }
    // A copy: a plugin may pass a name it built in a buffer.
    char* copy = n < PSX_MOD_COUNTER_CAPACITY ? strdup(name) : nullptr;
    // A full table and a failed copy end alike: the amount goes to the overflow sum. Adding 5
    // under a new name to a full table raises it by 5.
    if (!copy) {
        g_mod_counter_overflow.store(g_mod_counter_overflow.load(std::memory_order_relaxed) + amount,
                                     std::memory_order_relaxed);
        return;
    }
    Counter& c = g_mod_counters[n];
    c.name.store(copy, std::memory_order_relaxed);
    c.value.store(amount, std::memory_order_relaxed);
    c.vblank.store(vblank, std::memory_order_relaxed);
    // Must stay last. If the count were raised earlier, a reader could pick up a slot whose name
    // is still null.
    g_mod_counter_count.store(n + 1, std::memory_order_release);
}

// Any of the arrays may be null. The result is the number of counters, not of rows filled: 10
// counters and a capacity of 4 fill 4 rows and return 10, which tells the caller to ask again with
// more room. An add may fall between the reads, so a value and its vblank can be from different
// adds.
uint32_t psx_mod_counters_snapshot(const char** names, uint64_t* values, uint64_t* vblanks, uint32_t capacity,
                                   uint64_t* overflow) {
    const uint64_t n = g_mod_counter_count.load(std::memory_order_acquire);
    const uint64_t k = n < capacity ? n : capacity;
    for (uint64_t i = 0; i < k; ++i) {
        if (names) names[i] = g_mod_counters[i].name.load(std::memory_order_relaxed);
        if (values) values[i] = g_mod_counters[i].value.load(std::memory_order_relaxed);
        if (vblanks) vblanks[i] = g_mod_counters[i].vblank.load(std::memory_order_relaxed);
    }
    if (overflow) *overflow = g_mod_counter_overflow.load(std::memory_order_relaxed);
    return uint32_t(n);
}

}  // extern "C"
