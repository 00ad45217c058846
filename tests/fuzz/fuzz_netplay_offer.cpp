// libFuzzer target for the lobby netplay commit: each input is laid over a
// lobby offer record byte for byte (texts without terminators, any package
// count) and committed against a small in-memory catalogue. The real package
// manager resolves; the runtime's installation is reduced to its netplay
// check. Whatever the offer, the commit must neither crash nor read outside
// the record, a refusal must leave the user's selections and the session
// fingerprint as they were, and messages carry no control bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_disc.h"
#include "mods/mod_runtime_hooks.h"
#include "support/mod_package_fixture.h"

namespace fs = std::filesystem;
using namespace KarvoV4;

// ---- the runtime around the commit, reduced to what it decides with ----
namespace KarvoV4 {
// Drives the lobby netplay commit once per input and checks the state it leaves behind. The commit
// works on one static RuntimeMods record, which the target resets before each input and reads
// again afterwards. The stubs at the top answer the commit's calls without touching files, and the
// builders below them fill a fixed catalogue. user_manager serves twice: as the starting state
// that is copied into the record, and as the reference that selections are compared with after a
// refusal.
RuntimeMods& mod_runtime_record() {
    static RuntimeMods m;
    return m;
}
// Both refusals return before the plan is moved in, so a refused plan leaves active_plan as it
// was. The fallback text keeps the message non-empty when the resolver gives no errors, and the
// target aborts on a refusal without a message. error may be null here.
bool install_plan(RuntimeMods& m, ModResolution plan, bool, bool netplay_checks, std::string* error) {
    if (!plan.ok) {
        if (error) *error = plan.errors.empty() ? "plan refused" : plan.errors.front();
        return false;
    }
    if (netplay_checks && !mod_runtime_verify_session_plan_fp(error)) return false;
    m.active_plan = std::move(plan);
    return true;
}
// Resolves whatever the record's manager currently selects. The offline flag is inverted on its
// way to install_plan: a commit with offline false is the one that runs the session fingerprint
// check.
bool mod_runtime_commit(const fs::path&, std::string* error, bool offline) {
    RuntimeMods& m = mod_runtime_record();
    return install_plan(m, m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, false), offline,
                        !offline, error);
}
void clear_function_entry_hooks() {}
void mod_runtime_disc_clear_for_netplay() {}
void mod_runtime_disc_set_stock_path(const fs::path&) {}
// Fails for every path and clears out, so a caller never sees a stale hash.
bool sha256_file(const fs::path&, std::string& out, std::string*) {
    out.clear();
    return false;
}
// rfind with start position 0 can match only at the front, which makes this a prefix test: "fz.a"
// passes, "a.fz." does not. The plugin ids built in package() all pass.
bool mod_plugin_registered(const std::string& id) {
    return id.rfind("fz.", 0) == 0;
}
const std::map<std::string, ModBuiltinResolver>& builtin_resolvers() {
    static const std::map<std::string, ModBuiltinResolver> none;
    return none;
}
// The catalogue declares no media.
bool load_mod_media(const fs::path&, const std::string&, int64_t, const std::string&,
                    std::shared_ptr<const std::vector<uint8_t>>&, std::string* error) {
    if (error) *error = "no media in this catalogue";
    return false;
}
bool ModPackageManager::prepare_resources(const std::string&, const fs::path&, const fs::path&, std::string*,
                                          bool) {
    return true;
}
}  // namespace KarvoV4

extern "C" const PsxLobbyMatchCaps* psx_lobby_match_caps(void) {
    static const PsxLobbyMatchCaps none = {};
    return &none;
}

namespace {

// The default is text, as option values are, and lies inside the 0 to 9 range.
ModOption int_option(const std::string& feature, const std::string& id) {
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.label = id;
    o.type = ModOptionType::integer;
    o.default_value = "1";
    o.min = 0;
    o.max = 9;
    return o;
}

// Builds a package with features a, b and c, each with one integer option x and one plugin. Plugin
// ids come from the feature alone, so fz.one and fz.two both carry fz.a, fz.b and fz.c.
ModPackage package(const std::string& id, const std::string& version) {
    ModPackage p = bare_mod_package(id, version);
    for (const char* f : {"a", "b", "c"}) {
        ModFeature feat;
        feat.id = f;
        feat.name = f;
        p.features.push_back(feat);
        p.options.push_back(int_option(f, "x"));
        ModPlugin pl;
        pl.feature = f;
        pl.id = std::string("fz.") + f;
        p.plugins.push_back(pl);
    }
    ModConstraint needs;  // b needs a: enabling cascades
    needs.feature = "b";
    needs.kind = ModConstraintKind::requires_feature;
    needs.requires_feature = "a";
    p.constraints.push_back(needs);
    return p;
}

ModPackage legacy(const std::string& id) {
    ModPackage p = bare_mod_package(id);
    ModFeature f;
    f.id = "legacy";
    f.name = "legacy";
    f.legacy = true;
    p.features.push_back(f);
    return p;
}

// Built on first use and const from then on, so no input can alter the reference. fz.one is the
// package with two versions, and one feature each of fz.one and fz.two is switched on, which gives
// a refusal real selections to preserve.
const ModPackageManager& user_manager() {
    static const ModPackageManager m = [] {
        ModPackageManager out;
        for (const char* v : {"1.0.0", "2.0.0"}) out.catalog["fz.one"][v] = package("fz.one", v);
        out.catalog["fz.two"]["1.0.0"] = package("fz.two", "1.0.0");
        out.catalog["fz.old"]["1.0.0"] = legacy("fz.old");
        std::string e;
        out.set_feature_enabled("fz.one", "a", true, &e);
        out.set_feature_enabled("fz.two", "c", true, &e);
        return out;
    }();
    return m;
}

// Walks both maps in step, which works because std::map iterates in key order. The size
// comparisons must come before the loops: they keep j and g from running past the end of the
// shorter map.
bool same_selections(const std::map<std::string, ModSelection>& a,
                     const std::map<std::string, ModSelection>& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        const ModSelection &x = i->second, &y = j->second;
        if (i->first != j->first || x.enabled != y.enabled || x.version != y.version ||
            x.values != y.values || x.features.size() != y.features.size())
            return false;
        for (auto f = x.features.begin(), g = y.features.begin(); f != x.features.end(); ++f, ++g)
            if (f->first != g->first || f->second.enabled != g->second.enabled ||
                f->second.values != g->second.values || f->second.resources != g->second.resources)
                return false;
    }
    return true;
}

bool has_control_bytes(const std::string& s) {
    for (char c : s) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as below
        // 0x20; the cast keeps it at 195.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 && u != '\n') return true;
        if (u == 0x7F) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The record outlives each call, so everything an earlier accepted offer may have changed is
    // put back here. The saved offline manager has to start empty, or the check after a refusal
    // would trip over one left by a previous input.
    RuntimeMods& m = mod_runtime_record();
    m.initialized = true;
    m.game_id = "FUZZ_000.01";
    m.manager = user_manager();
    m.active_plan = ModResolution();
    offline_manager_before_netplay().reset();
    const std::string saved = "saved-fingerprint";
    mod_runtime_set_session_plan_fp(saved);

    // Heap-allocated at its exact size so the sanitiser sees any overread.
    PsxLobbyMatchCaps* offer = static_cast<PsxLobbyMatchCaps*>(std::malloc(sizeof(PsxLobbyMatchCaps)));
    // Input shorter than the record leaves the remaining fields zero, so a run depends on its
    // input alone; longer input is cut at the record's size.
    std::memset(offer, 0, sizeof *offer);
    std::memcpy(offer, data, size < sizeof *offer ? size : sizeof *offer);
    // Set after the copy, so the input cannot clear the flag.
    offer->present = 1;

    std::string error;
    const bool ok = mod_runtime_commit_for_netplay_offer(fs::path(), offer, &error);
    if (ok) {
        const std::string& fp = mod_runtime_session_plan_fp();
        // The 17 characters of "saved-fingerprint" fail this test, so an accepted offer must have
        // replaced or cleared the old value.
        if (!fp.empty() && fp.size() != 64) std::abort();
    } else {
        if (mod_runtime_session_plan_fp() != saved) std::abort();
        if (!same_selections(m.manager.selections, user_manager().selections)) std::abort();
        if (offline_manager_before_netplay().has_value()) std::abort();
        if (error.empty() || has_control_bytes(error)) std::abort();
    }
    std::free(offer);
    return 0;
}
