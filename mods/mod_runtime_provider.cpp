// The launcher mod provider: one table of C callbacks that copies the
// catalogue into the launcher's flat records, edits the user's selections
// (re-resolving the preview so diagnostics show at once) and runs the real
// commits. Called by the launcher's UI thread and its commit job thread.
//
// Design notes:
// - One lock serialises every slot: a commit on the job thread never runs
//   beside a getter or an edit of the UI thread.
// - No exception crosses the table: each slot answers 0 (and a mutator
//   leaves a sentence) instead.
// - error() hands out the provider's own copy of the last sentence, changed
//   only by the next mutating call, never by the runtime behind it.
#include "mods/mod_runtime_provider.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>

#include "host/launch_timing.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"

namespace fs = std::filesystem;

namespace KarvoV4 {
namespace {

// Not recursive: code that runs under the lock must use the helpers and not call another slot,
// which would lock again and hang.
std::mutex& provider_lock() {
    static std::mutex lock;
    return lock;
}

// Read and written with the provider lock held. Being static, the string outlives the pointers
// that provider_error hands out.
std::string& provider_error_text() {
    static std::string text;
    return text;
}

// Copies at most N - 1 bytes and terminates the result, so a long text is cut instead of
// overflowing: "abcdef" into four bytes gives "abc". N comes from the array type, so a plain
// pointer does not compile here.
template <size_t N>
void put(char (&dst)[N], const std::string& s) {
    std::snprintf(dst, N, "%s", s.c_str());
}

// Getters: 0 on any exception, the record untouched or already zeroed.
template <typename F>
int32_t guarded(F&& f) {
    // The lock is held for the whole of `f`, so references into the manager stay good until the
    // record has been filled.
    std::lock_guard<std::mutex> hold(provider_lock());
    try {
        return f();
    } catch (...) {
        return 0;
    }
}

// Needs the provider lock. It writes the runtime's text and the provider's copy together; an empty
// text clears both.
void set_error(const std::string& text) {
    RuntimeMods& m = mod_runtime_record();
    m.last_error = text;
    provider_error_text() = text;
}

// Without a hashed disc there is nothing to resolve against, so the preview is emptied and the
// diagnostic getters then find nothing. Otherwise the plan is rebuilt from the manager's present
// selections.
void refresh_preview() {
    RuntimeMods& m = mod_runtime_record();
    if (!m.hashed_disc_path.empty())
        m.preview_plan = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, true);
    else
        m.preview_plan = ModResolution();
}

// An edit or commit with the provider lock held: `step(e)` false refuses
// with `e` as the error and a throw becomes the error; on success `done`
// runs and the error clears.
template <typename Step, typename Done>
int32_t checked(Step&& step, Done&& done) {
    // `done` runs inside the same try. If it throws, the answer is 0 with the exception's text,
    // although the step itself has already taken effect.
    try {
        std::string e;
        if (!step(e)) {
            set_error(e);
            return 0;
        }
        done();
        // Cleared last, so a failure in `done` is not hidden behind an empty error.
        set_error(std::string());
        return 1;
    } catch (const std::exception& ex) {
        set_error(std::string("mod provider failure: ") + ex.what());
    } catch (...) {
        set_error("mod provider failure");
    }
    return 0;
}

// The mutator pattern: the edit, then the preview re-resolved on success.
template <typename F>
int32_t mutate(F&& edit) {
    // A refused edit leaves the preview as it was. The slots test their pointers before coming
    // here, so a null argument answers 0 without changing the last error.
    std::lock_guard<std::mutex> hold(provider_lock());
    return checked([&](std::string& e) { return edit(mod_runtime_record().manager, e); }, refresh_preview);
}

// Callers hold the provider lock; the reference leads straight into the shared runtime record.
ModPackageManager& manager() {
    return mod_runtime_record().manager;
}

// Gives the selected version of the package, or null for a null id. The pointer is used only while
// the lock is held, since an edit may change the catalogue.
const ModPackage* listed(const char* id) {
    return id ? manager().selected_package(id) : nullptr;
}

bool in_range(int32_t index, size_t count) {
    return index >= 0 && size_t(index) < count;
}

void fill_links(VantoLauncherCModAuthorLink (&links)[VANTO_LAUNCHER_MOD_AUTHOR_LINKS], int32_t& count,
                const ModPackage& p) {
    count = 0;
    for (const ModAuthorLink& l : p.author_links) {
        // The record has a fixed number of places; further links are dropped without an error and
        // the count stays within the array.
        if (count == VANTO_LAUNCHER_MOD_AUTHOR_LINKS) break;
        put(links[count].name, l.name);
        put(links[count].url, l.url);
        ++count;
    }
}

// True when a requirement of any installed version names the package: only
// then can a feature of it be switched on implicitly.
bool named_by_requirement(const std::string& id) {
    // Looks through all versions, not just the selected ones, so it may answer true for a
    // requirement that is not in force. That costs a further test in any_feature_busy but misses
    // nothing.
    for (const auto& entry : manager().catalog)
        for (const auto& version : entry.second)
            for (const ModFeatureRequirement& q : version.second.requirements)
                if (q.package == id) return true;
    return false;
}

// Answered from the live manager on every call: tests, netplay and start-up
// edit it directly, so nothing here may be remembered between calls.
bool any_feature_busy(const ModPackage& p) {
    // Direct switches are tested first. The implicit test per feature is left out when no
    // requirement names the package, as the answer would be no for all of them.
    for (const ModFeature& f : p.features)
        if (manager().feature_enabled(p.id, f.id)) return true;
    if (!named_by_requirement(p.id)) return false;
    for (const ModFeature& f : p.features)
        if (manager().feature_implicitly_enabled(p.id, f.id)) return true;
    return false;
}

// The user's package-level value, else the default.
std::string package_option_value(const ModPackage& p, const ModOption& o) {
    // Two lookups can miss: the package may have no selection at all, or a selection without a
    // value for this option. Both lead to the default.
    const auto sel = manager().selections.find(p.id);
    if (sel != manager().selections.end()) {
        const auto v = sel->second.values.find(o.id);
        if (v != sel->second.values.end()) return v->second;
    }
    return o.default_value;
}

// `feature` names the feature whose own values hold (null: the package's).
void fill_option(VantoLauncherCModOption& out, const ModPackage& p, const ModOption& o,
                 const std::string& value, const char* feature = nullptr) {
    // Zeroing first lets `disabled` stay 0 when no other option controls this one.
    std::memset(&out, 0, sizeof out);
    put(out.id, o.id);
    put(out.label, o.label);
    put(out.description, o.description);
    put(out.group, o.group);
    put(out.value, value);
    put(out.default_value, o.default_value);
    // The launcher's numbers are 0 for boolean, 1 for choice and 2 for the remaining types.
    out.type = o.type == ModOptionType::boolean ? 0u : o.type == ModOptionType::choice ? 1u : 2u;
    out.min = o.min;
    out.max = o.max;
    out.step = o.step;
    out.choice_count = int32_t(o.choices.size());
    // The controlling option must belong to the same feature. If option b is disabled by a, then a
    // value of "true" for a marks b disabled, and any other value leaves it usable. The value is
    // read at the same level, feature or package, as the option being filled.
    if (!o.disabled_by.empty()) {
        for (const ModOption& d : p.options)
            if (d.feature == o.feature && d.id == o.disabled_by) {
                const std::string by = feature ? manager().feature_option_value(p.id, feature, d.id)
                                               : package_option_value(p, d);
                out.disabled = by == "true" ? 1u : 0u;
                break;
            }
    }
}

// A diagnostic can name two features, and a match on either side counts, so a conflict shows up at
// both of them.
bool concerns(const ModResolution::Diagnostic& d, const char* package, const char* feature) {
    return (d.package == package && d.feature == feature) ||
           (d.other_package == package && d.other_feature == feature);
}

// The index counts this feature's options only. With options of features A, B, A, index 1 for A is
// the third in the list. A negative or too large index matches nothing and gives null.
const ModOption* nth_feature_option(const ModPackage& p, const char* feature, int32_t index) {
    int32_t n = 0;
    for (const ModOption& o : p.options) {
        if (o.feature != feature) continue;
        if (n++ == index) return &o;
    }
    return nullptr;
}

// Hidden resources do not take a number. provider_feature_resource_count skips the same ones, so
// its count bounds the index here.
const ModResource* nth_resource(const ModPackage& p, const char* feature, int32_t index) {
    int32_t n = 0;
    for (const ModResource& r : p.resources) {
        if (r.feature != feature || r.hidden) continue;
        if (n++ == index) return &r;
    }
    return nullptr;
}

// ---- getters ----

int32_t provider_package_count(void*) {
    // Counts package ids; several versions of one package count once.
    return guarded([] { return int32_t(manager().catalog.size()); });
}

int32_t provider_package_get(void*, int32_t index, VantoLauncherCModPackage* out) {
    return guarded([&] {
        if (!out || !in_range(index, manager().catalog.size())) return 0;
        // The index is a position in catalogue order, so it can mean another package after an
        // install or removal.
        auto it = manager().catalog.begin();
        std::advance(it, index);
        const ModPackage* p = manager().selected_package(it->first);
        if (!p) return 0;
        // Zeroed only after the refusals above, so a refused call leaves the caller's record as it
        // was.
        std::memset(out, 0, sizeof *out);
        put(out->id, p->id);
        put(out->version, p->version);
        put(out->name, p->name);
        put(out->author, p->author);
        fill_links(out->author_links, out->author_link_count, *p);
        put(out->description, p->description);
        put(out->license, p->license);
        put(out->source_name, p->source_name);
        put(out->source_url, p->source_url);
        // One enabled feature is enough to show the package as enabled.
        for (const ModFeature& f : p->features)
            if (manager().feature_enabled(p->id, f.id)) out->enabled = 1;
        out->option_count = uint32_t(p->options.size());
        // Two conditions: the package was installed, and none of its features is in use, neither
        // switched on directly nor pulled in by a requirement.
        out->removable = !any_feature_busy(*p) && p->origin == ModPackageOrigin::installed ? 1u : 0u;
        return 1;
    });
}

int32_t provider_option_get(void*, const char* package, int32_t index, VantoLauncherCModOption* out) {
    return guarded([&] {
        const ModPackage* p = listed(package);
        if (!p || !out || !in_range(index, p->options.size())) return 0;
        // Here the index runs over the options of all features together, unlike in
        // provider_feature_option_get.
        const ModOption& o = p->options[size_t(index)];
        fill_option(*out, *p, o, package_option_value(*p, o));
        return 1;
    });
}

// Serves both choice getters. A null option, as when the lookup found nothing, is refused here
// along with a bad index.
int32_t fill_choice(const ModOption* o, int32_t index, VantoLauncherCModChoice* out) {
    if (!o || !out || !in_range(index, o->choices.size())) return 0;
    std::memset(out, 0, sizeof *out);
    put(out->value, o->choices[size_t(index)].value);
    put(out->label, o->choices[size_t(index)].label);
    return 1;
}

int32_t provider_choice_get(void*, const char* package, const char* option, int32_t index,
                            VantoLauncherCModChoice* out) {
    return guarded([&] {
        const ModPackage* p = listed(package);
        if (!p || !option) return 0;
        // Matches by option id alone. When two features share an id, the first in the package's
        // list is used; provider_feature_choice_get looks within one feature.
        for (const ModOption& o : p->options)
            if (o.id == option) return fill_choice(&o, index, out);
        return 0;
    });
}

int32_t provider_version_count(void*, const char* package) {
    return guarded([&] {
        if (!package) return 0;
        const auto it = manager().catalog.find(package);
        return it == manager().catalog.end() ? 0 : int32_t(it->second.size());
    });
}

int32_t provider_version_get(void*, const char* package, int32_t index, VantoLauncherCModVersion* out) {
    return guarded([&] {
        if (!package || !out) return 0;
        const auto it = manager().catalog.find(package);
        if (it == manager().catalog.end() || !in_range(index, it->second.size())) return 0;
        // May be null, in which case no version is marked as selected.
        const ModPackage* selected = manager().selected_package(package);
        auto v = it->second.begin();
        std::advance(v, index);
        const ModPackage& p = v->second;
        std::memset(out, 0, sizeof *out);
        put(out->version, v->first);
        const bool is_selected = selected && selected->version == v->first;
        out->selected = is_selected ? 1u : 0u;
        // Use of the package protects the selected version only. With 1.0 and 2.0 installed and
        // 2.0 selected and switched on, 1.0 can be removed and 2.0 cannot.
        out->removable =
            (!is_selected || !any_feature_busy(p)) && p.origin == ModPackageOrigin::installed ? 1u : 0u;
        return 1;
    });
}

// Calls `visit` with each id's selected package in catalogue order, walking
// the selections beside the catalogue; stops when `visit` answers true.
template <typename F>
bool each_selected(F&& visit) {
    // Stands in for a package without a selection, so find_selected_version can be called the same
    // way in both cases.
    static const ModSelection empty;
    const ModPackageManager& mgr = manager();
    auto sel = mgr.selections.begin();
    // Both containers are ordered by id, so one pass over each is enough. With catalogue a, c and
    // selections b, c, package a finds b ahead and gets the empty selection; at c, the walk steps
    // over b and matches.
    for (const auto& entry : mgr.catalog) {
        while (sel != mgr.selections.end() && sel->first < entry.first) ++sel;
        const bool chosen = sel != mgr.selections.end() && sel->first == entry.first;
        const ModPackage* p = find_selected_version(entry.second, chosen ? sel->second : empty);
        if (p && visit(*p)) return true;
    }
    return false;
}

int32_t provider_feature_count(void*) {
    return guarded([] {
        int32_t n = 0;
        // The visitor answers false to go on through the whole catalogue. This total is the range
        // of indexes for provider_feature_get, hidden features included.
        each_selected([&](const ModPackage& p) {
            n += int32_t(p.features.size());
            return false;
        });
        return n;
    });
}

void fill_feature(VantoLauncherCModFeature* out, const ModPackage& p, const ModFeature& f) {
    std::memset(out, 0, sizeof *out);
    put(out->id, f.id);
    put(out->package_id, p.id);
    put(out->package_version, p.version);
    put(out->package_name, p.name);
    put(out->name, f.name);
    // A feature without an author of its own shows the package's.
    put(out->author, f.author.empty() ? p.author : f.author);
    fill_links(out->author_links, out->author_link_count, p);
    put(out->description, f.description);
    put(out->source_name, p.source_name);
    put(out->source_url, p.source_url);
    put(out->group, f.group);
    // Only the first matching diagnostic goes into the record; the rest are read through the
    // diagnostic getters.
    for (const ModResolution::Diagnostic& d : mod_runtime_record().preview_plan.diagnostics) {
        if (!concerns(d, p.id.c_str(), f.id.c_str())) continue;
        put(out->diagnostic, d.message);
        out->has_diagnostic = 1;
        break;
    }
    out->enabled = manager().feature_enabled(p.id, f.id) ? 1u : 0u;
    // Counts by the same rule as nth_feature_option, so each index below this count finds an
    // option.
    for (const ModOption& o : p.options)
        if (o.feature == f.id) ++out->option_count;
    out->hidden = f.hidden ? 1u : 0u;
    // A channel outside 0 to 2 is reported as 0, so the launcher receives no number beyond that
    // range.
    const int channel = int(f.channel);
    out->channel = channel >= 0 && channel <= 2 ? channel : 0;
}

int32_t provider_feature_get(void*, int32_t index, VantoLauncherCModFeature* out) {
    return guarded([&] {
        if (!out || index < 0) return 0;
        int32_t n = 0;
        const bool found = each_selected([&](const ModPackage& p) {
            const int32_t count = int32_t(p.features.size());
            // Turns the flat index into a package and a position, with `n` the number of features
            // already passed. With packages of 2 and 3 features, index 3 skips the first, leaving
            // n at 2, and takes position 1 of the second.
            if (index >= n + count) {
                n += count;
                return false;
            }
            fill_feature(out, p, p.features[size_t(index - n)]);
            return true;
        });
        return found ? 1 : 0;
    });
}

int32_t provider_feature_option_get(void*, const char* package, const char* feature, int32_t index,
                                    VantoLauncherCModOption* out) {
    return guarded([&] {
        const ModPackage* p = listed(package);
        if (!p || !feature || !out) return 0;
        const ModOption* o = nth_feature_option(*p, feature, index);
        if (!o) return 0;
        // The value comes from the feature's own settings, and passing `feature` on makes the
        // disabling option be read from there too.
        fill_option(*out, *p, *o, manager().feature_option_value(p->id, feature, o->id), feature);
        return 1;
    });
}

int32_t provider_feature_choice_get(void*, const char* package, const char* feature, const char* option,
                                    int32_t index, VantoLauncherCModChoice* out) {
    return guarded([&] {
        const ModPackage* p = listed(package);
        if (!p || !feature || !option) return 0;
        return fill_choice(find_option(*p, feature, option), index, out);
    });
}

int32_t provider_diagnostic_count(void*, const char* package, const char* feature) {
    return guarded([&] {
        if (!package || !feature) return 0;
        int32_t n = 0;
        // Reads the preview plan, so the count follows the user's edits without waiting for a
        // commit.
        for (const ModResolution::Diagnostic& d : mod_runtime_record().preview_plan.diagnostics)
            if (concerns(d, package, feature)) ++n;
        return n;
    });
}

int32_t provider_diagnostic_get(void*, const char* package, const char* feature, int32_t index,
                                VantoLauncherCModDiagnostic* out) {
    return guarded([&] {
        if (!package || !feature || !out || index < 0) return 0;
        int32_t n = 0;
        for (const ModResolution::Diagnostic& d : mod_runtime_record().preview_plan.diagnostics) {
            // The counter moves only for diagnostics that concern this feature, since the first
            // test cuts the second short. The index therefore has the same meaning as in
            // provider_diagnostic_count.
            if (!concerns(d, package, feature) || n++ != index) continue;
            std::memset(out, 0, sizeof *out);
            // Severity is the same for all diagnostics handed out here.
            out->severity = 2;
            put(out->resource, d.key);
            put(out->message, d.message);
            // The record names the other party. If the asked feature is the diagnostic's own side,
            // the second pair is given, otherwise the first. When both sides name the asked
            // feature, its own side wins.
            const bool own = d.package == package && d.feature == feature;
            put(out->other_package, own ? d.other_package : d.package);
            put(out->other_feature, own ? d.other_feature : d.feature);
            return 1;
        }
        return 0;
    });
}

int32_t provider_feature_resource_count(void*, const char* package, const char* feature) {
    return guarded([&] {
        const ModPackage* p = listed(package);
        if (!p || !feature) return 0;
        int32_t n = 0;
        for (const ModResource& r : p->resources)
            if (r.feature == feature && !r.hidden) ++n;
        return n;
    });
}

int32_t provider_feature_resource_get(void*, const char* package, const char* feature, int32_t index,
                                      VantoLauncherCModResource* out) {
    return guarded([&] {
        const ModPackage* p = listed(package);
        if (!p || !feature || !out) return 0;
        const ModResource* r = nth_resource(*p, feature, index);
        if (!r) return 0;
        const fs::path path = manager().feature_resource_path(p->id, feature, r->id);
        // u8string gives UTF-8 whatever the platform's native path encoding is. Its characters are
        // char8_t, so they are copied into a plain string below.
        const std::u8string u8 = path.u8string();
        std::error_code ec;
        bool ok = false;
        // With an error code passed in, a failed file test answers false and does not throw. A
        // path that exists but is of the wrong kind, such as a file where a folder is wanted, also
        // counts as not ok.
        if (!path.empty())
            ok = (r->format == "directory" || r->format == "folder") ? fs::is_directory(path, ec)
                                                                     : fs::is_regular_file(path, ec);
        std::memset(out, 0, sizeof *out);
        put(out->id, r->id);
        put(out->label, r->label);
        put(out->description, r->description);
        put(out->path, std::string(u8.begin(), u8.end()));
        // An unset path is told apart from one that was chosen but failed the test above.
        put(out->status, path.empty() ? "Not selected" : ok ? "Selected" : "Selected path is missing");
        put(out->file_patterns, r->file_patterns);
        put(out->file_description, r->file_description);
        out->required = r->required ? 1u : 0u;
        out->path_ok = ok ? 1u : 0u;
        put(out->format, r->format);
        return 1;
    });
}

const char* provider_error(void*) {
    std::lock_guard<std::mutex> hold(provider_lock());
    // The lock ends with this return, but the pointer stays good until the next set_error rewrites
    // the string.
    return provider_error_text().c_str();
}

// ---- mutators ----

int32_t provider_install(void*, const char* archive) {
    if (!archive) return 0;
    return mutate([&](ModPackageManager& mgr, std::string& e) {
        std::string id, version;
        // The order matters: the scan brings the new files into the catalogue, and the selection
        // can then find them. The first failure stops the chain with its reason in `e`; steps
        // already done are not taken back here.
        return mgr.install_archive(fs::path(archive), &id, &version, &e) && mgr.scan(&e) &&
               mgr.select_version(id, version, &e);
    });
}

int32_t provider_remove(void*, const char* package, const char* version) {
    if (!package || !version) return 0;
    return mutate(
        [&](ModPackageManager& mgr, std::string& e) { return mgr.remove_version(package, version, &e); });
}

int32_t provider_enable(void*, const char* package, int32_t enabled) {
    if (!package) return 0;
    // This works on the package as a whole, where provider_feature_enable addresses a single
    // feature.
    return mutate(
        [&](ModPackageManager& mgr, std::string& e) { return mgr.set_enabled(package, enabled != 0, &e); });
}

int32_t provider_select(void*, const char* package, const char* version) {
    if (!package || !version) return 0;
    return mutate(
        [&](ModPackageManager& mgr, std::string& e) { return mgr.select_version(package, version, &e); });
}

int32_t provider_set_option(void*, const char* package, const char* option, const char* value) {
    if (!package || !option || !value) return 0;
    return mutate(
        [&](ModPackageManager& mgr, std::string& e) { return mgr.set_option(package, option, value, &e); });
}

// An unknown package or feature answers false, so the call goes on to the feature-level edit,
// which gives the result.
bool legacy_feature(const ModPackageManager& mgr, const char* package, const char* feature) {
    const ModFeature* f = mgr.selected_feature(package, feature);
    return f && f->legacy;
}

int32_t provider_feature_enable(void*, const char* package, const char* feature, int32_t enabled) {
    if (!package || !feature) return 0;
    return mutate([&](ModPackageManager& mgr, std::string& e) {
        // A legacy feature is switched through its package, so this has the same effect as
        // provider_enable.
        if (legacy_feature(mgr, package, feature)) return mgr.set_enabled(package, enabled != 0, &e);
        return mgr.set_feature_enabled(package, feature, enabled != 0, &e);
    });
}

int32_t provider_feature_set_option(void*, const char* package, const char* feature, const char* option,
                                    const char* value) {
    if (!package || !feature || !option || !value) return 0;
    return mutate([&](ModPackageManager& mgr, std::string& e) {
        // The options of a legacy feature are written at package level, in step with the way it is
        // switched on.
        if (legacy_feature(mgr, package, feature)) return mgr.set_option(package, option, value, &e);
        return mgr.set_feature_option(package, feature, option, value, &e);
    });
}

int32_t provider_feature_resource_set_path(void*, const char* package, const char* feature,
                                           const char* resource, const char* path) {
    if (!package || !feature || !resource || !path) return 0;
    return mutate([&](ModPackageManager& mgr, std::string& e) {
        // Checked before the path is built, so bad bytes are refused with a clear sentence and
        // nothing is stored.
        if (!valid_utf8(path)) {
            e = "resource path is not valid UTF-8";
            return false;
        }
        const std::string text(path);
        // The char8_t string makes the path constructor read the bytes as UTF-8; a plain char
        // string would be read in the platform's native encoding.
        const fs::path p(std::u8string(text.begin(), text.end()));
        return mgr.set_feature_resource_path(package, feature, resource, p, &e);
    });
}

// ---- commits ----

template <typename F>
int32_t run_commit(HostLaunchStage stage, F&& commit) {
    // Held for the whole commit, so getters wait until it ends. Taken before the timing scope
    // starts, it also keeps the wait for the lock out of the measured time.
    std::lock_guard<std::mutex> hold(provider_lock());
    HostLaunchTimingScope scope(stage);
    // The scope is marked ok only when the commit succeeded; a refusal or an exception leaves it
    // unmarked. Unlike an edit, a commit does not resolve the preview again.
    return checked(commit, [&] { scope.set_ok(true); });
}

int32_t provider_commit(void*, const char* media) {
    // No media gives an empty path; the runtime's commit deals with that case.
    const fs::path path = media ? fs::path(media) : fs::path();
    return run_commit(HostLaunchStage::provider_commit,
                      [&](std::string& e) { return mod_runtime_commit(path, &e, true); });
}

int32_t provider_commit_netplay(void*, const char* media) {
    const fs::path path = media ? fs::path(media) : fs::path();
    return run_commit(HostLaunchStage::provider_netplay_commit, [&](std::string& e) {
        // Three ways, tested in this order. A netplay profile has its own commit. Without one, and
        // without content negotiation, the mods are cleared for the session. Otherwise the
        // selection is committed for netplay.
        if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(path, &e);
        if (!mod_runtime_netplay_content_negotiation()) {
            std::string ignored;
            // The result and the text of the clearing are dropped, so this way reports success in
            // either case.
            mod_runtime_clear_for_netplay(&ignored);
            return true;
        }
        return mod_runtime_commit_for_netplay(path, &e);
    });
}

int32_t provider_failed_package_count(void*) {
    return guarded([] {
        const ModPackageManager& mg = manager();
        // The reasons and the paths are two lists read by the same index. Taking the shorter
        // length keeps each index valid in both.
        return int32_t(std::min(mg.manifest_errors.size(), mg.manifest_error_paths.size()));
    });
}

// The folder in `package`; the reason alone in `message` (the manager's text
// starts with the file it is about).
int32_t provider_failed_package_get(void*, int32_t index, VantoLauncherCModLoadError* out) {
    if (!out) return 0;
    return guarded([&] {
        const ModPackageManager& mg = manager();
        const size_t n = std::min(mg.manifest_errors.size(), mg.manifest_error_paths.size());
        if (!in_range(index, n)) return 0;
        const fs::path& where = mg.manifest_error_paths[size_t(index)];
        const std::u8string u = where.u8string();
        const std::string folder(u.begin(), u.end());
        std::string why = mg.manifest_errors[size_t(index)];
        // With folder "mods/abc" and text "mods/abc/manifest.json: bad version", the prefix
        // matches, the separator is found at 22 and 24 characters are removed, leaving "bad
        // version". The search starts behind the folder, so a separator inside the folder's name
        // is not taken. A text without the prefix or the separator stays whole.
        if (!folder.empty() && why.compare(0, folder.size(), folder) == 0) {
            const size_t at = why.find(": ", folder.size());
            if (at != std::string::npos) why.erase(0, at + 2);
        }
        std::memset(out, 0, sizeof *out);
        put(out->package, folder);
        put(out->message, why);
        return 1;
    });
}

// Nothing is kept between runs, so every selection needs its commit.
int32_t provider_prepare(void*, const char* media) {
    // Goes through the getter wrapper, so a failure answers 0 and leaves the last error text
    // alone.
    return guarded([&] {
        return mod_runtime_try_prepare_cached(media ? fs::path(media) : fs::path()) ? int32_t(1) : int32_t(0);
    });
}

// The steps run from 0 to 2; null marks a number without a label. The texts are literals, so no
// lock is needed.
const char* provider_prepare_label(void*, int32_t step) {
    switch (step) {
        case 0: return "Resolving the selected mods";
        case 1: return "Preparing the modified disc";
        case 2: return "Installing the mod plan";
        default: return nullptr;
    }
}

// Built once, on first use, and kept for the life of the program, so the address given to the
// launcher stays the same.
VantoLauncherCModProvider& table() {
    static VantoLauncherCModProvider t = [] {
        VantoLauncherCModProvider p;
        // Zeroing leaves the slots not assigned below null and the flags at 0.
        std::memset(&p, 0, sizeof p);
        p.package_count = provider_package_count;
        p.package_get = provider_package_get;
        p.option_get = provider_option_get;
        p.choice_get = provider_choice_get;
        p.version_count = provider_version_count;
        p.version_get = provider_version_get;
        p.install = provider_install;
        p.remove = provider_remove;
        p.enable = provider_enable;
        p.select = provider_select;
        p.set_option = provider_set_option;
        p.commit = provider_commit;
        p.error = provider_error;
        p.feature_count = provider_feature_count;
        p.feature_get = provider_feature_get;
        p.feature_option_get = provider_feature_option_get;
        p.feature_choice_get = provider_feature_choice_get;
        p.feature_enable = provider_feature_enable;
        p.feature_set_option = provider_feature_set_option;
        p.diagnostic_count = provider_diagnostic_count;
        p.diagnostic_get = provider_diagnostic_get;
        p.commit_netplay = provider_commit_netplay;
        p.feature_resource_count = provider_feature_resource_count;
        p.feature_resource_get = provider_feature_resource_get;
        p.feature_resource_set_path = provider_feature_resource_set_path;
        p.failed_package_count = provider_failed_package_count;
        p.failed_package_get = provider_failed_package_get;
        // Play commits on the UI thread: the preparation slots are offered,
        // the step before play stays off.
        p.prepare = provider_prepare;
        p.prepare_label = provider_prepare_label;
        return p;
    }();
    return t;
}

}  // namespace

VantoLauncherCModProvider* mod_runtime_launcher_provider() {
    // Hands out the shared table itself, not a copy.
    return &table();
}

void mod_runtime_set_hide_hidden_features(bool hide) {
    std::lock_guard<std::mutex> hold(provider_lock());
    // Written into the same table the launcher already points to, so the change reaches it without
    // fetching the provider again. The feature getters do not look at this flag; they count hidden
    // features and mark them in the record.
    table().hide_hidden_features = hide ? 1u : 0u;
}

}  // namespace KarvoV4
