// Mods in a netplay session. The title netplay profile (registration, its
// queries and the identities peers compare), the session plan fingerprint,
// the feature CSV of lobby offers, and the commits that make a session run
// the same mods everywhere: vanilla clear, own-view, direct (LAN), lobby and
// title profile, with the parking of the user's selections until the end.
// Start-up, the launcher provider and the plan installation call in.
//
// Design notes:
// - The profile is a plugin's record, kept by pointer; the first valid
//   registration wins and is never undone.
// - A lobby offer is outside input: its texts are read only inside their
//   fields, a record that claims more than 12 packages or a fingerprint that
//   is not 64 hex digits is refused, ids and versions only key the
//   catalogue, and peer texts lose control bytes before entering a message.
// - Every commit that can fail restores the manager and the session plan
//   fingerprint it found; only the first successful package commit parks the
//   user's selections.
#include "mods/mod_netplay.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_disc.h"
#include "mods/mod_runtime_hooks.h"
#include "runtime/core/psx_sha256.h"

namespace fs = std::filesystem;

namespace {

// Every peer hashes the same domain texts: changing one splits sessions.
constexpr char k_profile_domain[] = "karvo.netplay.content-identity";
constexpr char k_settings_domain[] = "karvo.netplay.settings1\n";
// The two domains are hashed differently: psx_mod_netplay_content_identity feeds the profile
// domain with its terminator, while prepare_profile_settings copies the settings domain into a
// string, which stops before it. The asserts pin both byte counts.
static_assert(sizeof k_profile_domain == 31, "profile domain: 30 characters and the terminator");
static_assert(sizeof k_settings_domain - 1 == 24, "settings domain: 23 characters and a line feed");

// Null until a plugin registers; the queries below then answer with defaults that restrict
// nothing.
const DAZOreNetplayProfile* title_profile = nullptr;
uint32_t profile_aspect = 0;     // 0 4:3, 1 16:9, 2 21:9
uint32_t profile_active = 0;     // 1 while a profile session is committed
// Digest of the agreed settings, hashed into the content identity. mod_runtime_clear_for_netplay
// empties it, so one session's settings do not leak into the next.
char options_identity[65] = "";  // empty, or 64 lower-case hex digits

bool set_text(const char* s) {
    return s && *s;
}

// 64 hex digits folded to lower case into out (65 bytes); false otherwise.
bool fold_identity(const char* in, char* out) {
    // The bound of 65 is enough to tell a longer text from one of exactly 64 without reading on.
    if (strnlen(in, 65) != 64) return false;
    char tmp[65];
    for (int i = 0; i < 64; ++i) {
        const char c = in[i];
        if (c >= '0' && c <= '9')
            tmp[i] = c;
        else if (c >= 'a' && c <= 'f')
            tmp[i] = c;
        else if (c >= 'A' && c <= 'F')
            tmp[i] = char(c - 'A' + 'a');
        else
            return false;
    }
    tmp[64] = '\0';
    // Written only once all digits have passed, so a refused text leaves the identity already in
    // out untouched.
    std::memcpy(out, tmp, sizeof tmp);
    return true;
}

// The terminator is hashed as well, which keeps neighbouring texts apart: "ab" then "c" gives
// other bytes than "a" then "bc". Null counts as the empty text, a single zero byte.
void hash_text(PsxSha256Ctx* ctx, const char* s) {
    if (!s) s = "";
    psx_sha256_update(ctx, s, std::strlen(s) + 1);
}

}  // namespace

extern "C" {

// Refuses an inconsistent record before it can be kept, since the later code reads its fields
// without checking them again. aspect_modes is a mask with bit 0 for 4:3, bit 1 for 16:9 and bit 2
// for 21:9, hence the limit of 7.
int psx_mod_register_netplay_profile(const DAZOreNetplayProfile* p) {
    if (!p || !set_text(p->id) || !set_text(p->version) || std::strlen(p->version) >= 64) return 0;
    if (p->aspect_modes > 7) return 0;
    if (p->renderer_plugin && !*p->renderer_plugin) return 0;
    // Comparing the negations is true when just one pointer is set: settings package and feature
    // come together or not at all.
    if (!p->settings_package != !p->settings_feature) return 0;
    if (p->settings_package && (!*p->settings_package || !*p->settings_feature)) return 0;
    if (!p->renderer_option != !p->renderer_option_value) return 0;
    // A renderer option needs a plugin to switch on and a settings package to read its value from.
    if (p->renderer_option &&
        (!*p->renderer_option || !p->renderer_plugin || !p->settings_package || !*p->renderer_option_value))
        return 0;
    // Registering the same record again succeeds but returns before the aspect default below, so
    // an aspect already chosen survives. A different record gets 0.
    if (title_profile) return title_profile == p ? 1 : 0;
    title_profile = p;
    const uint32_t modes = p->aspect_modes;
    // Starts with the lowest mode in the mask: 6 offers 16:9 and 21:9 and gives 1, 4 gives 2, and
    // an empty mask means 4:3.
    profile_aspect = (modes == 0 || (modes & 1)) ? 0 : (modes & 2) ? 1 : 2;
    return 1;
}

const DAZOreNetplayProfile* psx_mod_netplay_profile(void) {
    return title_profile;
}

const char* psx_mod_netplay_version(const char* fallback) {
    return title_profile ? title_profile->version : fallback;
}

// Rollback counts as supported unless a registered profile says otherwise, whether or not a
// session is active.
int psx_mod_netplay_rollback_supported(void) {
    return title_profile && title_profile->rollback_supported == 0 ? 0 : 1;
}

// Unlike the rollback query, this one refuses only while a profile session is committed, so
// registering a profile does not take savestates away from offline play.
int psx_mod_netplay_savestates_supported(void) {
    return profile_active == 1 && title_profile && title_profile->savestates_supported == 0 ? 0 : 1;
}

// Without a registered profile the flag stays 0 whatever is asked for, so an active session
// implies that a record exists.
void psx_mod_netplay_set_active(int active) {
    profile_active = active && title_profile ? 1 : 0;
}

int psx_mod_netplay_is_active(void) {
    return int(profile_active);
}

// An FNV-1a hash of the profile version, with the aspect mixed in when the profile offers modes,
// is folded into base. Peers with another version or aspect should thus end up with different ids,
// so the aspect has to be set before the id is taken. Without a profile, base is returned
// unchanged.
uint32_t psx_mod_netplay_session_id(uint32_t base) {
    if (!title_profile) return base;
    uint32_t h = 2166136261u;
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(title_profile->version); *s; ++s) {
        h ^= *s;
        h *= 16777619u;
    }
    if (title_profile->aspect_modes != 0) h = (h ^ profile_aspect) * 16777619u;
    return base ^ h;
}

int psx_mod_netplay_set_options_identity(const char* identity) {
    if (!identity) return 0;
    // Clearing works without a profile too; mod_runtime_clear_for_netplay relies on that, as it
    // runs in every kind of session.
    if (!*identity) {
        options_identity[0] = '\0';
        return 1;
    }
    if (!title_profile || !title_profile->settings_package) return 0;
    return fold_identity(identity, options_identity) ? 1 : 0;
}

// Writes the digest peers compare into out, which needs 65 bytes. Without a profile the folded
// input is handed back, possibly empty. With one, the input becomes just the first text in a hash
// over the profile's fields, whose order and widths have to be the same on every peer. A malformed
// input returns 0 and leaves out alone.
int psx_mod_netplay_content_identity(const char* input, char* out) {
    if (!out) return 0;
    char folded[65] = "";
    if (input && *input && !fold_identity(input, folded)) return 0;
    if (!title_profile) {
        std::memcpy(out, folded, std::strlen(folded) + 1);
        return 1;
    }
    const DAZOreNetplayProfile& p = *title_profile;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, k_profile_domain, sizeof k_profile_domain);
    hash_text(&ctx, folded);
    hash_text(&ctx, p.id);
    hash_text(&ctx, p.version);
    const uint8_t modes = uint8_t(p.aspect_modes & 0xFF);
    // Flags are reduced to 0 or 1 first, so two builds that store different non-zero values for
    // "yes" still agree.
    const uint8_t flags[6] = {modes,
                              uint8_t(modes ? profile_aspect : 0),
                              uint8_t(p.rollback_supported != 0),
                              uint8_t(p.savestates_supported != 0),
                              uint8_t(p.boot_plan_flag != 0),
                              uint8_t(p.requires_texture_banks != 0)};
    psx_sha256_update(&ctx, flags, sizeof flags);
    // The renderer counts only when the aspect is not 4:3; otherwise an empty text takes its
    // place, so the fields after it keep their position.
    hash_text(&ctx, profile_aspect != 0 && p.renderer_plugin ? p.renderer_plugin : "");
    if (p.settings_package) {
        // Names, the settings digest and the renderer option all enter in a fixed order. The
        // option texts may be null here, which hash_text turns into empty ones.
        for (const char* s :
             {p.settings_package, p.settings_feature, static_cast<const char*>(options_identity),
              p.renderer_plugin, p.renderer_option, p.renderer_option_value})
            hash_text(&ctx, s);
    }
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    psx_hex_lower(digest, sizeof digest, out);
    return 1;
}

// The mode is looked up as a bit: mode 2 tests mask value 4. A profile whose mask is 0 therefore
// refuses every mode, 0 included.
int psx_mod_netplay_set_aspect(uint32_t mode) {
    if (!title_profile || mode > 2 || !(title_profile->aspect_modes & (1u << mode))) return 0;
    profile_aspect = mode;
    return 1;
}

uint32_t psx_mod_netplay_aspect(void) {
    return profile_aspect;
}

int psx_mod_netplay_has_state_digest(void) {
    return profile_active == 1 && title_profile && title_profile->state_digest ? 1 : 0;
}

// 0 also stands for "no digest", so callers that must tell the two apart ask
// psx_mod_netplay_has_state_digest first.
uint32_t psx_mod_netplay_state_digest(void) {
    return psx_mod_netplay_has_state_digest() ? title_profile->state_digest() : 0;
}

int psx_mod_netplay_requires_texture_banks(void) {
    return title_profile && title_profile->requires_texture_banks ? 1 : 0;
}

// Once the profile requires texture banks, renderer 1 is the one value that passes; otherwise any
// renderer does.
int psx_mod_netplay_renderer_allowed(int renderer) {
    return psx_mod_netplay_requires_texture_banks() && renderer != 1 ? 0 : 1;
}

}  // extern "C"

namespace KarvoV4 {

namespace {

bool netplay_content_negotiation_enabled = false;

// A function-local static is built on first use, so the text is ready even for callers that run
// during static initialisation.
std::string& session_plan_fp() {
    static std::string fp;
    return fp;
}

// Returns false so that a caller can report and leave in one statement; error may be null.
bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// A peer's text as it may appear in a message: control bytes dropped.
std::string peer_text(const std::string& s) {
    std::string out;
    for (char c : s) {
        // Compared as unsigned, so bytes of 0x80 and above stay and UTF-8 names remain readable; a
        // signed char would be negative there and be dropped.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) out += c;
    }
    return out;
}

// Such a package is switched as a whole with set_enabled instead of by feature, and its offer
// entry carries no feature list that is looked at.
bool is_legacy_single(const ModPackage& p) {
    return p.features.size() == 1 && p.features.front().legacy;
}

// The CSV's tokens; the empty text after a final comma is not one.
std::vector<std::string> csv_tokens(const std::string& csv) {
    // Empty tokens between commas are kept: "a,,b," gives "a", "" and "b".
    std::vector<std::string> out;
    if (csv.empty()) return out;
    size_t start = 0;
    for (;;) {
        const size_t comma = csv.find(',', start);
        if (comma == std::string::npos) {
            if (start < csv.size()) out.push_back(csv.substr(start));
            break;
        }
        out.push_back(csv.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// One offered package, its texts taken only from inside their fields.
struct OfferEntry {
    std::string package;
    std::string version;
    std::string features;
};

// The bound comes from the array type, so it cannot drift from the field's real size. out is
// changed only on success.
template <size_t N>
bool field_text(const char (&field)[N], std::string& out) {
    const size_t n = strnlen(field, N);
    if (n == N) return false;  // no terminator inside the field
    out.assign(field, n);
    return true;
}

// count must already be checked against the size of the packages array; nothing here limits it.
// After a failure, out holds the entries read so far.
bool read_offer_entries(const PsxLobbyMatchCaps& offer, int32_t count, std::vector<OfferEntry>& out,
                        std::string* error) {
    out.clear();
    for (int32_t i = 0; i < count; ++i) {
        OfferEntry e;
        if (!field_text(offer.packages[i].package, e.package) ||
            !field_text(offer.packages[i].version, e.version) ||
            !field_text(offer.packages[i].features, e.features))
            return fail(error, "Netplay mod plan entry " + std::to_string(i) + " has an unterminated text.");
        out.push_back(std::move(e));
    }
    return true;
}

const PsxLobbyMatchCaps* lobby_offer() {
    return psx_lobby_match_caps();
}

// A negative count also passes as a list, so the profile code meets it with its "exactly one
// package" check instead of taking it for an empty offer.
bool offer_lists_packages(const PsxLobbyMatchCaps* offer) {
    return offer && offer->present && offer->package_count != 0;
}

}  // namespace

void mod_runtime_set_netplay_content_negotiation(bool on) {
    netplay_content_negotiation_enabled = on;
}

bool mod_runtime_netplay_content_negotiation() {
    return netplay_content_negotiation_enabled;
}

void mod_runtime_set_session_plan_fp(const std::string& fingerprint) {
    session_plan_fp() = fingerprint;
}

const std::string& mod_runtime_session_plan_fp() {
    return session_plan_fp();
}

// Resolves the current selections into a fingerprint two machines can compare. The empty text
// means there is none: mods not initialised, a plan that did not resolve, or a resource that
// cannot be vouched for.
std::string mod_runtime_plan_fingerprint_portable() {
    RuntimeMods& m = mod_runtime_record();
    if (!m.initialized) return std::string();
    // No disc digest: peers may hold differently dumped images of one disc.
    const ModResolution plan = m.manager.resolve(m.game_id, m.exe_sha256, std::string(), false);
    if (!plan.ok) return std::string();
    // Without its bytes and a full digest, a resource could differ between peers unnoticed, so one
    // such resource withholds the whole fingerprint.
    for (const ModResolution::Resource& r : plan.resources)
        if (!r.bytes || r.sha256.size() != 64) return std::string();
    return plan.fingerprint;
}

// An empty expectation passes, as the session then has no package plan to hold to. The comparison
// is exact, which is why the offer path stores the host's text folded to lower case.
bool mod_runtime_verify_session_plan_fp(std::string* error) {
    const std::string& expected = session_plan_fp();
    if (expected.empty()) return true;
    const std::string here = mod_runtime_plan_fingerprint_portable();
    if (!here.empty() && here == expected) return true;
    if (error) {
        *error = "this machine resolves the session's mods differently from the host";
        if (!here.empty())
            *error += " (host " + peer_text(expected.substr(0, 16)) + ", here " + here.substr(0, 16) + ")";
    }
    return false;
}

// Splits at the first equals sign: "hud=size~2" gives "hud" and "size~2", "hud" alone gives an
// empty value, and later equals signs stay in the value.
void feat_token_split(const std::string& token, std::string& name, std::string& value) {
    const size_t eq = token.find('=');
    if (eq == std::string::npos) {
        name = token;
        value.clear();
        return;
    }
    name = token.substr(0, eq);
    value = token.substr(eq + 1);
}

// An empty CSV stands for the whole package, so every feature is wanted; once it has any text,
// only the features it names are. "hud=size~2,map" wants hud and map and nothing else.
bool feat_csv_wants(const std::string& csv, const std::string& feature) {
    if (csv.empty()) return true;
    std::string name, value;
    for (const std::string& token : csv_tokens(csv)) {
        feat_token_split(token, name, value);
        if (name == feature) return true;
    }
    return false;
}

// Applies the options a token carries for one feature: "hud=size~2+pos~1" sets size to 2 and pos
// to 1. A token without an equals sign leaves the options as they are. Options set before a
// failure stay set, so callers work on a copy or restore the manager.
bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package,
                            const std::string& feature, const std::string& csv, std::string* error) {
    std::string name, value;
    for (const std::string& token : csv_tokens(csv)) {
        if (token.find('=') == std::string::npos) continue;
        feat_token_split(token, name, value);
        if (name != feature) continue;
        size_t start = 0;
        for (;;) {
            const size_t plus = value.find('+', start);
            const std::string option =
                value.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
            const size_t tilde = option.find('~');
            // Each option needs an id before the tilde. "hud=" yields one empty option and is
            // refused too.
            if (tilde == std::string::npos || tilde == 0)
                return fail(error, package + "/" + feature + ": malformed option in netplay mod plan");
            const std::string id = option.substr(0, tilde);
            std::string refused;
            if (!manager.set_feature_option(package, feature, id, option.substr(tilde + 1), &refused))
                return fail(error, !refused.empty() ? refused
                                                    : package + "/" + feature +
                                                          ": unsupported netplay option " + peer_text(id));
            if (plus == std::string::npos) break;
            start = plus + 1;
        }
        // The first token with options for this feature settles it; later ones are not read.
        return true;
    }
    return true;
}

// Finds the features that may stay on for one player alone: all their plugins must be marked as
// local view or input, and they must not contribute writes, overlays or a derived disc, which
// would change the game itself. The map keeps the resulting "package/feature" keys sorted and free
// of duplicates.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan) {
    std::map<std::string, bool> keys;
    for (const ModResolution::Plugin& p : plan.plugins) {
        const std::string key = p.package + "/" + p.feature;
        auto it = keys.find(key);
        // The first plugin of a feature sets its flag. A later local-view plugin leaves it as it
        // is, and any other keeps it true only if it is an input plugin, so one plain plugin rules
        // the feature out.
        if (it == keys.end())
            keys.emplace(key, p.netplay_local_view || p.netplay_input);
        else if (!p.netplay_local_view)
            it->second = it->second && p.netplay_input;
    }
    for (const ModResolution::Write& w : plan.writes) keys[w.package + "/" + w.feature] = false;
    for (const ModResolution::Overlay& o : plan.overlays) keys[o.package + "/" + o.feature] = false;
    for (const ModResolution::DerivedDisc& d : plan.derived_discs) keys[d.package + "/*"] = false;
    std::vector<std::string> out;
    for (const auto& [key, view] : keys) {
        if (!view) continue;
        const std::string package = key.substr(0, key.find('/'));
        if (keys.count(package + "/*")) continue;
        out.push_back(key);
    }
    return out;
}

// True only for an own-view plan that was really installed; a package or profile session also has
// an active plan but leaves netplay_view_installed false.
bool mod_runtime_netplay_view_active() {
    const RuntimeMods& m = mod_runtime_record();
    return m.netplay_view_installed && m.active_plan.ok && !m.active_plan.plugins.empty();
}

bool mod_runtime_netplay_input_active() {
    const RuntimeMods& m = mod_runtime_record();
    if (!m.netplay_view_installed || !m.active_plan.ok) return false;
    for (const ModResolution::Plugin& p : m.active_plan.plugins)
        if (p.netplay_input) return true;
    return false;
}

// Holds the user's manager while a package session runs with other selections. The commits fill it
// only when it is empty, so a second commit cannot replace the user's choices with those of the
// first session.
std::optional<ModPackageManager>& offline_manager_before_netplay() {
    static std::optional<ModPackageManager> parked;
    return parked;
}

// Takes the running plan down to vanilla. The manager's selections, the session plan fingerprint
// and a parked manager are left alone; callers deal with those themselves.
bool mod_runtime_clear_for_netplay(std::string* error) {
    // The profile state goes before the initialised check, so a leftover profile session ends even
    // when no mods were ever loaded.
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods& m = mod_runtime_record();
    if (error) error->clear();
    if (!m.initialized) return true;
    clear_function_entry_hooks();
    // The disc layer points into active_plan: let go of it first.
    mod_runtime_disc_clear_for_netplay();
    m.active_plan = ModResolution();
    m.preview_plan = ModResolution();
    m.ram_plan_settled = false;
    m.ram_plan_applied = false;
    m.netplay_view_installed = false;
    m.last_error.clear();
    std::fputs("karvo: mods cleared for netplay (vanilla session)\n", stdout);
    return true;
}

// Starts from vanilla and adds back the mods that affect just this player's view or input. Having
// nothing to keep is no failure: each early return here leaves a vanilla session and reports
// success.
bool mod_runtime_commit_netplay_view(const fs::path& disc_image, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc_image, error);
    std::string local;
    mod_runtime_clear_for_netplay(&local);
    RuntimeMods& m = mod_runtime_record();
    if (!m.initialized) return true;
    // The disc is hashed again only when the path changes. An empty or unreadable path gives an
    // empty digest, and the path is still recorded with it.
    if (disc_image != m.hashed_disc_path) {
        std::string digest, ignored;
        if (disc_image.empty() || !sha256_file(disc_image, digest, &ignored)) digest.clear();
        m.hashed_disc_path = disc_image;
        m.disc_sha256 = digest;
        mod_runtime_disc_set_stock_path(disc_image);
    }
    // Two resolves are needed: this one, with the user's selections, shows which features qualify;
    // the second builds the plan from those.
    ModResolution first = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, false);
    if (!first.ok) return true;
    const std::vector<std::string> view = mod_runtime_netplay_view_features(first);
    if (view.empty()) return true;

    std::map<std::string, ModSelection> kept = m.manager.selections;
    for (const auto& entry : m.manager.catalog) {
        const ModPackage* p = m.manager.selected_package(entry.first);
        if (!p) continue;
        for (const ModFeature& f : p->features) {
            if (f.legacy) continue;
            // Indexing creates an entry where the user had none, so "off" is stored explicitly for
            // features that are not listed.
            ModFeatureSelection& fs_entry = kept[entry.first].features[f.id];
            bool listed = false;
            for (const std::string& v : view) listed = listed || v == entry.first + "/" + f.id;
            if (!listed) fs_entry.enabled = false;
        }
    }
    // The user's own selections are never changed: swap, resolve, swap back.
    std::swap(m.manager.selections, kept);
    ModResolution second;
    try {
        second = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, false);
    } catch (...) {
        // Without this, an exception would leave the user with the narrowed selections for good.
        std::swap(m.manager.selections, kept);
        throw;
    }
    std::swap(m.manager.selections, kept);

    local.clear();
    // A plan that cannot be installed drops the session back to vanilla instead of failing it.
    if (!install_plan(m, std::move(second), false, false, &local)) {
        std::fprintf(stderr, "karvo: netplay own-view mods unavailable (%s)\n", local.c_str());
        mod_runtime_clear_for_netplay(error);
        return true;
    }
    // Set only after the install, because the clear at the top resets it and the two view queries
    // depend on it.
    m.netplay_view_installed = true;
    for (const std::string& v : view)
        std::fprintf(stdout, "karvo: netplay keeps %s for this player's own view only\n", v.c_str());
    if (error) error->clear();
    return true;
}

// For sessions without a lobby offer: commits this machine's own selections and publishes their
// portable fingerprint as the session's, which gives the peers something to compare.
bool mod_runtime_commit_for_direct_netplay(const fs::path& disc_image, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc_image, error);
    RuntimeMods& m = mod_runtime_record();
    if (!m.initialized) {
        session_plan_fp().clear();
        return true;
    }
    ModPackageManager backup = m.manager;
    const std::string saved = session_plan_fp();
    // Emptied before the commit, because mod_runtime_verify_session_plan_fp passes on an empty
    // text and a previous session's value must not count against this one.
    session_plan_fp().clear();
    auto restore = [&] {
        m.manager = std::move(backup);
        session_plan_fp() = saved;
        return false;
    };
    if (!mod_runtime_commit(disc_image, error, false)) return restore();
    const std::string portable = mod_runtime_plan_fingerprint_portable();
    // A usable fingerprint has 64 digits; the empty text means that some part of the plan cannot
    // be compared between machines.
    if (portable.size() != 64) {
        if (error) *error = "LAN mods did not produce a verified content fingerprint.";
        return restore();
    }
    session_plan_fp() = portable;
    // backup is moved from either here or in restore, not both, as no failure can follow this
    // point.
    if (!offline_manager_before_netplay()) offline_manager_before_netplay() = std::move(backup);
    return true;
}

bool mod_runtime_commit_for_netplay(const fs::path& disc_image, std::string* error) {
    return mod_runtime_commit_for_netplay_offer(disc_image, lobby_offer(), error);
}

// Makes the local selections match the host's offer. A title profile has its own path, no present
// offer means a direct session, and an offer without packages means vanilla. Otherwise the texts
// are checked first, then versions, features and options are applied to the manager, and the plan
// is committed. Checks made before the backup change nothing and so return without a restore.
bool mod_runtime_commit_for_netplay_offer(const fs::path& disc_image, const PsxLobbyMatchCaps* offer,
                                          std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay_offer(disc_image, offer, error);
    if (!offer || !offer->present) return mod_runtime_commit_for_direct_netplay(disc_image, error);
    if (offer->package_count <= 0) {
        session_plan_fp().clear();
        return mod_runtime_clear_for_netplay(error);
    }
    // Must come before read_offer_entries, which indexes the packages array up to this count.
    if (offer->package_count > PSX_LOBBY_MAX_PACKAGES)
        return fail(error, "Netplay mod plan lists " + std::to_string(offer->package_count) +
                               " packages; at most 12 are allowed.");
    std::string plan_fp;
    if (!field_text(offer->plan_fp, plan_fp))
        return fail(error, "Netplay mod plan fingerprint is unterminated.");
    if (plan_fp.empty()) return fail(error, "Netplay mod plan is missing its fingerprint.");
    char folded[65];
    if (!fold_identity(plan_fp.c_str(), folded))
        return fail(error, "Netplay mod plan fingerprint is not 64 hexadecimal digits.");
    std::vector<OfferEntry> entries;
    if (!read_offer_entries(*offer, offer->package_count, entries, error)) return false;

    RuntimeMods& m = mod_runtime_record();
    ModPackageManager backup = m.manager;
    const std::string saved = session_plan_fp();
    // Stored ahead of the commit, so that a check made while it runs compares with the host's plan
    // and not with an older one. restore puts the old value back.
    mod_runtime_set_session_plan_fp(folded);
    auto restore = [&](std::string text) {
        if (error) *error = std::move(text);
        m.manager = std::move(backup);
        mod_runtime_set_session_plan_fp(saved);
        return false;
    };

    if (m.initialized) {
        ModPackageManager& mgr = m.manager;
        std::string e;
        // Versions come first, because the selected version decides which features and options
        // exist in the steps below. An entry without a version keeps the one already selected.
        for (const OfferEntry& o : entries) {
            if (o.package.empty() || o.version.empty()) continue;
            e.clear();
            if (!mgr.select_version(o.package, o.version, &e))
                return restore(
                    !e.empty() ? e : peer_text(o.package) + " " + peer_text(o.version) + " is not installed");
        }
        // Null means the host does not run the package, so the loop below turns it off.
        auto offered = [&](const std::string& id) -> const OfferEntry* {
            for (const OfferEntry& o : entries)
                if (o.package == id) return &o;
            return nullptr;
        };
        // Enabling or disabling cascades through requirements: repeat until
        // the selections settle.
        for (int pass = 0; pass < 8; ++pass) {
            // Eight passes at most, so requirements that keep undoing each other cannot loop
            // forever. The loop after this one applies the offer again and reports what still
            // cannot be turned on.
            bool changed = false;
            for (const auto& entry : mgr.catalog) {
                const std::string& id = entry.first;
                const ModPackage* p = mgr.selected_package(id);
                if (!p) continue;
                const OfferEntry* o = offered(id);
                if (is_legacy_single(*p)) {
                    const bool on = mgr.feature_enabled(id, p->features.front().id);
                    if (on != (o != nullptr)) {
                        e.clear();
                        // Only a failure to enable an offered package ends the commit; a refusal
                        // to disable one is let through.
                        if (!mgr.set_enabled(id, o != nullptr, &e) && o) return restore(e);
                        changed = true;
                    }
                    continue;
                }
                for (const ModFeature& f : p->features) {
                    // A package missing from the offer wants no feature, while an offered one with
                    // an empty CSV wants them all.
                    const bool wants = o && feat_csv_wants(o->features, f.id);
                    if (wants == mgr.feature_enabled(id, f.id)) continue;
                    e.clear();
                    if (mgr.set_feature_enabled(id, f.id, wants, &e))
                        changed = true;
                    else if (wants)
                        return restore(e);
                }
            }
            if (!changed) break;
        }
        for (const OfferEntry& o : entries) {
            if (o.package.empty()) continue;
            const ModPackage* p = mgr.selected_package(o.package);
            // The settling loop walks the installed catalogue only, so an offered package that
            // this machine lacks is caught here.
            if (!p) return restore(peer_text(o.package) + " is not installed");
            if (is_legacy_single(*p)) {
                e.clear();
                if (!mgr.set_enabled(o.package, true, &e)) return restore(e);
                continue;
            }
            std::string name, value;
            // An unknown feature name is an error and is not skipped, as this machine would
            // otherwise run less than the host without saying so.
            for (const std::string& token : csv_tokens(o.features)) {
                feat_token_split(token, name, value);
                if (!find_feature(*p, name))
                    return restore(peer_text(o.package) + ": unknown netplay feature " + peer_text(name));
            }
            for (const ModFeature& f : p->features) {
                const bool wants = feat_csv_wants(o.features, f.id);
                e.clear();
                if (!mgr.set_feature_enabled(o.package, f.id, wants, &e) && wants) return restore(e);
                // Options are applied only to features that really came on, after any change the
                // switching itself made.
                if (wants && mgr.feature_enabled(o.package, f.id)) {
                    e.clear();
                    if (!feat_csv_apply_options(mgr, o.package, f.id, o.features, &e)) return restore(e);
                }
            }
        }
    }
    std::string committed;
    if (!mod_runtime_commit(disc_image, &committed, false)) return restore(committed);
    if (error) error->clear();
    // Reached only on success. backup holds the selections from before the offer was applied,
    // which mod_runtime_end_netplay gives back.
    if (!offline_manager_before_netplay()) offline_manager_before_netplay() = std::move(backup);
    return true;
}

// Ends either kind of session and does nothing when neither ran. A profile session never touches
// the manager, so clearing the plan is enough. A package session also gets the user's manager
// back, its fingerprint dropped and the preview resolved again from the restored selections.
void mod_runtime_end_netplay() {
    if (psx_mod_netplay_is_active() == 1) mod_runtime_clear_for_netplay(nullptr);
    std::optional<ModPackageManager>& parked = offline_manager_before_netplay();
    if (!parked) return;
    mod_runtime_clear_for_netplay(nullptr);
    RuntimeMods& m = mod_runtime_record();
    m.manager = std::move(*parked);
    // Needed after the move: an optional that was moved from still holds a value, and the next
    // session would take it for parked selections.
    parked.reset();
    session_plan_fp().clear();
    m.preview_plan = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, true);
}

// ---- title profile session ----

namespace {

// Builds the one settings selection a profile session uses and the digest peers compare. All
// changes go to a copy of the manager, so the user's selections stay as they are. A profile
// without a settings package succeeds with an empty fingerprint and an unchanged plan.
bool prepare_profile_settings(const DAZOreNetplayProfile& profile, const PsxLobbyMatchCaps* offer,
                              ModResolution& plan, std::string& fingerprint, std::string* error) {
    RuntimeMods& m = mod_runtime_record();
    if (!m.initialized) return fail(error, "Title netplay settings catalog is not initialized");
    fingerprint.clear();
    if (!profile.settings_package) return true;
    const std::string package = profile.settings_package;
    const std::string feature = profile.settings_feature;
    const ModPackage* p = m.manager.selected_package(package);
    if (!p || !find_feature(*p, feature))
        return fail(error, "Title netplay settings feature is not installed");

    ModPackageManager copy = m.manager;
    std::string e;
    if (!copy.set_feature_enabled(package, feature, true, &e)) return fail(error, e);
    const ModPackage* cp = copy.selected_package(package);
    if (!cp) return fail(error, "Title netplay settings feature is not installed");
    if (offer_lists_packages(offer)) {
        OfferEntry first;
        // The count is checked first, and the version has to equal the one selected here: a
        // profile session does not switch versions to suit the host.
        if (offer->package_count != 1 || !field_text(offer->packages[0].package, first.package) ||
            !field_text(offer->packages[0].version, first.version) || first.package != package ||
            first.version != cp->version)
            return fail(error, "Title netplay profile accepts only its declared settings package");
        std::string name, value;
        if (!field_text(offer->packages[0].features, first.features))
            return fail(error, "Title netplay profile accepts only its declared settings feature");
        feat_token_split(first.features, name, value);
        // One feature exactly: any comma is refused. An empty CSV fails as well, although in a
        // package offer it would stand for all features.
        if (name != feature || first.features.find(',') != std::string::npos)
            return fail(error, "Title netplay profile accepts only its declared settings feature");
        // Options the host left out take their defaults, not this user's values.
        for (const ModOption& o : cp->options) {
            if (o.feature != feature) continue;
            e.clear();
            if (!copy.set_feature_option(package, feature, o.id, o.default_value, &e)) return fail(error, e);
        }
        e.clear();
        if (!feat_csv_apply_options(copy, package, feature, first.features, &e)) return fail(error, e);
    } else {
        // With no package list to follow, this user's own values are used, read from the real
        // manager and set on the copy.
        for (const ModOption& o : cp->options) {
            if (o.feature != feature) continue;
            e.clear();
            if (!copy.set_feature_option(package, feature, o.id,
                                         m.manager.feature_option_value(package, feature, o.id), &e))
                return fail(error, e);
        }
    }
    ModSelection selection;
    selection.version = cp->version;
    selection.enabled = false;
    ModFeatureSelection& fsel = selection.features[feature];
    fsel.enabled = true;
    // Values are read back from the copy, so the plan and the digest use what the manager holds
    // and not the offer's spelling.
    for (const ModOption& o : cp->options)
        if (o.feature == feature) fsel.values[o.id] = copy.feature_option_value(package, feature, o.id);
    plan.selections[package] = selection;

    // One item per line after the domain: package p, version 1, feature f and option size at 2 add
    // "p", "1", "f" and "size=2", each with a line feed. Peers agree only if all of these match.
    std::string text = k_settings_domain;
    text += package + "\n" + cp->version + "\n" + feature + "\n";
    for (const auto& [id, v] : fsel.values) text += id + "=" + v + "\n";
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    fingerprint = psx_hex_string(digest, sizeof digest);
    return true;
}

}  // namespace

// Computes the digest an offer leads to on this machine without committing anything: the plan goes
// into a scratch object that is dropped. The offer must be present and list exactly one package.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps& offer, std::string& fingerprint,
                                              std::string* error) {
    fingerprint.clear();
    const DAZOreNetplayProfile* profile = psx_mod_netplay_profile();
    if (!profile || !profile->settings_package || !offer.present || offer.package_count != 1)
        return fail(error, "Title netplay settings offer is missing");
    ModResolution scratch;
    return prepare_profile_settings(*profile, &offer, scratch, fingerprint, error);
}

bool mod_runtime_commit_netplay(const fs::path& disc_image, std::string* error) {
    return mod_runtime_commit_netplay_offer(disc_image, lobby_offer(), error);
}

// Clears to vanilla first and installs the profile plan only after every check has passed, so a
// refused offer leaves no half-built session. Without a profile, the clear is all that happens.
bool mod_runtime_commit_netplay_offer(const fs::path& disc_image, const PsxLobbyMatchCaps* offer,
                                      std::string* error) {
    mod_runtime_clear_for_netplay(error);
    const DAZOreNetplayProfile* profile = psx_mod_netplay_profile();
    if (!profile) return true;
    RuntimeMods& m = mod_runtime_record();
    if (!m.initialized || !mod_plugin_registered(profile->id))
        return fail(error, "Title netplay simulation plugin is not registered");
    ModResolution plan;
    std::string settings_fp;
    if (!prepare_profile_settings(*profile, offer, plan, settings_fp, error)) return false;
    if (profile->settings_package && offer_lists_packages(offer)) {
        std::string host_fp;
        // The host's digest is compared with the one computed here from its own offer, so
        // differing defaults or option values show up before the session starts.
        if (!field_text(offer->plan_fp, host_fp) || settings_fp != host_fp)
            return fail(error, "Title netplay settings fingerprint does not match the host offer");
    }
    bool renderer_on = false;
    if (profile->renderer_option)
        renderer_on =
            m.manager.feature_option_value(plan, profile->settings_package, profile->settings_feature,
                                           profile->renderer_option) == profile->renderer_option_value;
    const char* renderer = nullptr;
    // The renderer plugin is needed for an aspect other than 4:3 or when its option is on;
    // otherwise it is neither required to be registered nor added to the plan.
    if ((psx_mod_netplay_aspect() != 0 || renderer_on) && profile->renderer_plugin) {
        renderer = profile->renderer_plugin;
        if (!mod_plugin_registered(renderer))
            return fail(error, "Title netplay renderer plugin is not registered");
    }
    if (!profile->settings_package && offer_lists_packages(offer))
        return fail(error, "Title netplay profile does not accept package mod plans");
    // Has to come before the content identity below, which hashes this value. For a profile
    // without settings the text is empty, which clears it.
    if (!psx_mod_netplay_set_options_identity(settings_fp.c_str()))
        return fail(error, "Title netplay settings identity is invalid");
    plan.ok = true;
    plan.fingerprint = profile->version;
    // With settings, the version alone would not tell two sessions apart, so the full content
    // identity takes its place.
    if (!settings_fp.empty()) {
        char identity[65];
        if (psx_mod_netplay_content_identity("", identity)) plan.fingerprint = identity;
    }
    plan.plugins.push_back({profile->id, profile->settings_package ? profile->settings_package : "",
                            profile->settings_feature ? profile->settings_feature : "", false, false});
    if (renderer) plan.plugins.push_back({renderer, "", "", false, false});
    m.hashed_disc_path = disc_image;
    m.active_plan = std::move(plan);
    m.ram_plan_settled = false;
    m.ram_plan_applied = false;
    // The package fingerprint does not apply to a profile session; left empty,
    // mod_runtime_verify_session_plan_fp passes.
    mod_runtime_set_session_plan_fp(std::string());
    // Done last, once the plan is in place, because the savestate and state digest queries change
    // their answers from here on.
    psx_mod_netplay_set_active(1);
    std::fprintf(stdout, "karvo: title netplay profile %s (%s)\n", profile->version, profile->id);
    if (error) error->clear();
    return true;
}

// The one place that forgets a registered profile, so that a test can register another. It also
// drops a parked manager without giving it back.
void mod_netplay_reset_for_tests() {
    title_profile = nullptr;
    profile_aspect = 0;
    profile_active = 0;
    options_identity[0] = '\0';
    netplay_content_negotiation_enabled = false;
    session_plan_fp().clear();
    offline_manager_before_netplay().reset();
}

}  // namespace KarvoV4
