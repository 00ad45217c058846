// Mod selections: the queries over the user's stored choices, requirement
// propagation within a package and across packages (effective selections),
// resource paths, the six editing operations and developer-channel stripping.
//
// Design notes:
// - Every edit works on a copy of one package's selection and replaces the
//   stored one only when the package's constraints still hold afterwards.
// - A legacy package keeps its on/off state and values at package level; the
//   feature-level operations refuse its "legacy" feature.
#include <algorithm>
#include <system_error>
#include <tuple>

#include "mods/mod_packages.h"

namespace fs = std::filesystem;

namespace KarvoV4 {

namespace {

// A single shared default lets lookups hand back a reference when an id has no entry, instead of
// building a temporary or inserting into the user's map.
const ModSelection k_empty_selection{};

// Goes through UTF-8 rather than the platform's native encoding, so stored text reads the same on
// every system. u8string yields char8_t units, hence the unit-by-unit copy into a plain string.
std::string path_text(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// Inverse of path_text: the bytes are taken as UTF-8. Building a path straight from a std::string
// would use the native narrow encoding instead, which on Windows can garble non-ASCII names.
fs::path path_from_text(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// Both conditions count: a package that holds a legacy feature beside another one is feature-style
// here, and only its legacy feature is refused by the feature-level edits.
bool is_legacy_package(const ModPackage& p) { return p.features.size() == 1 && p.features.front().legacy; }

// The match is exact and case-sensitive; every other format, an empty one included, is taken to
// mean a regular file.
bool expects_folder(const std::string& format) { return format == "directory" || format == "folder"; }

// The result refers either into the map or to the shared empty selection, so the map must outlive
// it. Unlike operator[], a miss adds no entry, which also keeps this usable from const methods.
const ModSelection& selection_or_empty(const std::map<std::string, ModSelection>& map, const std::string& id) {
    const auto it = map.find(id);
    return it == map.end() ? k_empty_selection : it->second;
}

// The check after an edit: the prefixed message of the first failing constraint.
bool constraints_hold(const ModPackage& p, const ModSelection& s, const std::string& id, const std::string& edited,
                      std::string* error) {
    // A constraint that names no feature leaves failed empty, and the edited feature then stands
    // in. For package "p", edited feature "glow" and message "m", the caller sees "p/glow: m".
    std::string failed, message;
    if (package_constraints_satisfied(p, s, failed, message)) return true;
    if (error) *error = id + "/" + (failed.empty() ? edited : failed) + ": " + message;
    return false;
}

// Copies field by field, so a field added to ModSelection needs a line here too, or an edit made
// to it on the copy is lost.
void commit(ModSelection& stored, const ModSelection& copy) {
    stored.enabled = copy.enabled;
    stored.version = copy.version;
    stored.values = copy.values;
    stored.features = copy.features;
}

// Returns false in every case so that callers can write the message and the exit as one statement;
// a null error pointer simply drops the message.
bool fail(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

}  // namespace

// ---- requirements and resource paths ----

bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature,
                                std::set<std::string>& visiting, std::string* error) {
    // The set holds the features on the current recursion path, not all those seen so far. If A
    // requires B and B requires A, the second arrival at A fails to insert and returns true, which
    // ends the cycle. The starting feature is not enabled here; callers do that themselves.
    if (!visiting.insert(feature).second) return true;
    for (const ModConstraint& c : package.constraints) {
        if (c.kind != ModConstraintKind::requires_feature || c.feature != feature) continue;
        const ModFeature* target = find_feature(package, c.requires_feature);
        // On failure the selection may already carry changes from earlier constraints, so callers
        // pass a copy and discard it when this returns false.
        if (!target || target->legacy) {
            if (error) *error = feature + ": has an invalid feature requirement";
            visiting.erase(feature);
            return false;
        }
        // operator[] creates the entry when the user never touched the required feature.
        ModFeatureSelection& entry = selection.features[c.requires_feature];
        entry.enabled = true;
        // A required value overwrites the one the user had chosen. When two requirements name the
        // same option, the one applied last stands.
        if (!c.requires_option.empty()) entry.values[c.requires_option] = c.requires_value;
        if (!apply_feature_requirements(package, selection, c.requires_feature, visiting, error)) {
            visiting.erase(feature);
            return false;
        }
    }
    // Leaving the path lets a feature reached through two branches be processed again, which a
    // permanent mark would prevent.
    visiting.erase(feature);
    return true;
}

// Switching one feature off can break another that was fine a moment ago, so the passes repeat
// until one changes nothing. Say A requires B, B requires C, and A's constraint is listed first:
// with C off, the first pass passes over A, then switches B off, and only the second pass catches
// A.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
    bool changed = true;
    while (changed) {
        changed = false;
        for (const ModConstraint& c : package.constraints) {
            if (c.kind != ModConstraintKind::requires_feature) continue;
            const ModFeature* owner = find_feature(package, c.feature);
            if (!owner || owner->legacy) continue;
            if (!is_feature_enabled(package, selection, *owner)) continue;
            if (runtime_constraint_satisfied(package, selection, c, nullptr)) continue;
            // Only the flag is cleared. Option values and resource paths stay in the entry and are
            // there again when the feature is switched back on.
            selection.features[c.feature].enabled = false;
            changed = true;
        }
    }
}

fs::path package_default_path(const ModPackage& package, const ModResource& resource) {
    // operator/ drops the left side when the right side is absolute, and the text may contain
    // "..", so the joined path is not yet known to lie within the package folder. The
    // path_resolves_inside check below decides that.
    const fs::path candidate = package.folder / path_from_text(resource.default_path);
    std::error_code ec;
    // The error_code overload keeps a missing or unreadable path from throwing; the failure ends
    // up as an empty result, like the other rejections here.
    const fs::file_status st = fs::status(candidate, ec);
    const bool kind_ok = expects_folder(resource.format) ? fs::is_directory(st) : fs::is_regular_file(st);
    if (ec || !kind_ok) return {};
    if (!path_resolves_inside(package.folder, candidate)) return {};
    return candidate;
}

fs::path effective_resource_path(const ModPackage& package, const ModSelection& selection, std::string_view feature,
                                 std::string_view resource) {
    const ModFeature* f = find_feature(package, feature);
    if (!f || f->legacy) return {};
    const auto fe = selection.features.find(std::string(feature));
    if (fe != selection.features.end()) {
        const auto r = fe->second.resources.find(std::string(resource));
        // A stored path wins over the package default and is returned without touching the disk.
        // An empty stored path counts as no choice and falls through to the default.
        if (r != fe->second.resources.end() && !r->second.empty()) return path_from_text(r->second);
    }
    const ModResource* res = find_resource(package, feature, resource);
    if (res && !res->default_path.empty() && !package.folder.empty()) return package_default_path(package, *res);
    return {};
}

// ---- queries ----

const ModPackage* ModPackageManager::selected_package(const std::string& id) const {
    // An id without a stored selection is looked up with the empty one. Callers must be ready for
    // null.
    return find_selected(catalog, id, selection_or_empty(selections, id));
}

const ModFeature* ModPackageManager::selected_feature(const std::string& id, const std::string& feature) const {
    const ModPackage* p = selected_package(id);
    return p ? find_feature(*p, feature) : nullptr;
}

bool ModPackageManager::feature_enabled(const std::string& id, const std::string& feature) const {
    const ModPackage* p = selected_package(id);
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    // f is non-null only when p is, so testing f alone makes the dereference of p valid.
    return f && is_feature_enabled(*p, selection_or_empty(selections, id), *f);
}

bool ModPackageManager::feature_implicitly_enabled(const std::string& id, const std::string& feature) const {
    // A feature that the stored choices already enable is not implicit, whoever else requires it.
    if (feature_enabled(id, feature)) return false;
    // Only a requirement naming this feature can switch it on, and the pass
    // below never changes a version: without one the answer is no.
    bool named = false;
    // Both containers are walked in ascending id order with sel moving only forward, which saves a
    // lookup per package. With catalogue ids a, c and selections for a, b, the step to c skips b,
    // reaches the end, and c is judged with the empty selection.
    auto sel = selections.begin();
    for (auto it = catalog.begin(); it != catalog.end() && !named; ++it) {
        while (sel != selections.end() && sel->first < it->first) ++sel;
        const bool chosen = sel != selections.end() && sel->first == it->first;
        const ModPackage* sp = find_selected_version(it->second, chosen ? sel->second : k_empty_selection);
        if (!sp) continue;
        for (const ModFeatureRequirement& q : sp->requirements)
            if (q.package == id && q.requires_feature == feature) named = true;
    }
    // Most of the cost lies in the full propagation below, so it runs only when some selected
    // package version names this feature.
    if (!named) return false;
    std::vector<ModResolution::ImplicitFeature> implicit;
    effective_selections(&implicit, nullptr, nullptr);
    for (const auto& i : implicit)
        if (i.package == id && i.feature == feature) return true;
    return false;
}

std::string ModPackageManager::feature_option_value(const std::string& id, const std::string& feature,
                                                    const std::string& option) const {
    const ModPackage* p = selected_package(id);
    return p ? effective_option_value(*p, selection_or_empty(selections, id), feature, option) : std::string();
}

// The plan supplies the option values, while the package version is still picked from the stored
// selections. An unavailable package gives an empty string.
std::string ModPackageManager::feature_option_value(const ModResolution& plan, const std::string& id,
                                                    const std::string& feature, const std::string& option) const {
    const ModPackage* p = selected_package(id);
    return p ? effective_option_value(*p, selection_or_empty(plan.selections, id), feature, option) : std::string();
}

fs::path ModPackageManager::feature_resource_path(const std::string& id, const std::string& feature,
                                                  const std::string& resource) const {
    const ModPackage* p = selected_package(id);
    if (!p) return {};
    const ModResource* res = find_resource(*p, feature, resource);
    // A resource with a shared source is resolved by the source's name: first an explicit binding,
    // then the first package in catalogue order that has a selection and yields a path for the
    // same source. If neither exists the result is empty; the resource's own default gets no
    // separate fallback.
    if (res && !res->shared_source.empty()) {
        const std::string& name = res->shared_source;
        const auto bound = source_bindings.find(name);
        if (bound != source_bindings.end()) return bound->second;
        for (const auto& [other_id, versions] : catalog) {
            (void)versions;
            const auto sel = selections.find(other_id);
            // Packages the user has no stored entry for do not contribute, not even through their
            // default paths.
            if (sel == selections.end()) continue;
            const ModPackage* other = find_selected(catalog, other_id, sel->second);
            if (!other) continue;
            for (const ModResource& r : other->resources) {
                if (r.shared_source != name) continue;
                fs::path found = effective_resource_path(*other, sel->second, r.feature, r.id);
                if (!found.empty()) return found;
            }
        }
        return {};
    }
    return effective_resource_path(*p, selection_or_empty(selections, id), feature, resource);
}

// Reports ids whose choices are kept although the catalogue has no version of the package. An id
// whose package is present but whose chosen version is absent is not listed.
std::vector<std::string> ModPackageManager::dormant_selections() const {
    std::vector<std::string> out;
    for (const auto& [id, sel] : selections) {
        (void)sel;
        const auto it = catalog.find(id);
        if (it == catalog.end() || it->second.empty()) out.push_back(id);
    }
    return out;
}

std::map<std::string, ModSelection> ModPackageManager::effective_selections(
    std::vector<ModResolution::ImplicitFeature>* implicit, std::vector<ModResolution::Diagnostic>* diagnostics,
    std::vector<std::string>* messages) const {
    // All propagation happens on this copy, so the user's stored choices stay as they were and the
    // method can be const.
    std::map<std::string, ModSelection> result = selections;
    // Lives across all passes, so each combination of owner and target is acted on or reported
    // once. That also bounds the loop: another pass needs a newly recorded combination, and the
    // catalogue holds finitely many.
    std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
    bool switched = true;
    // One pass is not enough when a target sorts before its owner. Say z/a requires m/b and m/b
    // requires c/d. The first pass visits m while b is off, then z switches b on; the second pass
    // finds m/b enabled and switches c/d on; a third finds nothing new and ends the loop.
    while (switched) {
        switched = false;
        // RESULT is walked beside the catalogue; an insertion re-seats the walk.
        auto own = result.begin();
        for (const auto& entry_of_catalog : catalog) {
            const std::string& pid = entry_of_catalog.first;  // a plain name: lambdas below capture it
            while (own != result.end() && own->first < pid) ++own;
            const bool chosen = own != result.end() && own->first == pid;
            const ModSelection& current = chosen ? own->second : k_empty_selection;
            const ModPackage* sp = find_selected_version(entry_of_catalog.second, current);
            if (!sp || sp->requirements.empty()) continue;
            for (const ModFeatureRequirement& q : sp->requirements) {
                // Fetched afresh for each requirement, because an earlier one may have changed or
                // created this package's entry. The reference taken above would still show the
                // empty selection in the latter case.
                const ModSelection& s = selection_or_empty(result, pid);
                const ModFeature* owner = find_feature(*sp, q.feature);
                if (!owner || !is_feature_enabled(*sp, s, *owner)) continue;
                if (!conditions_match(*sp, s, q.feature, q.conditions)) continue;
                // Recorded only after the owner and its conditions have passed. Recording earlier
                // would shut out a requirement whose owner is switched on in a later pass.
                if (!seen.emplace(pid, q.feature, q.package, q.requires_feature).second) continue;
                // The diagnostic's second field names only the target, so two features that
                // require the same q/f carry the same "requirement:q/f" there; the remaining
                // fields tell them apart.
                auto report = [&](const std::string& reason) {
                    const std::string msg =
                        pid + "/" + q.feature + " requires " + q.package + "/" + q.requires_feature + ", but " + reason;
                    if (messages) messages->push_back(msg);
                    if (diagnostics)
                        diagnostics->push_back({msg, "requirement:" + q.package + "/" + q.requires_feature, pid,
                                                q.feature, q.package, q.requires_feature});
                };
                // The checks run from the package to its version to the feature, so the report
                // names the first obstacle. An unmet requirement is reported and skipped; it does
                // not stop the pass or switch its owner off.
                const auto entry = catalog.find(q.package);
                if (entry == catalog.end() || entry->second.empty()) {
                    report("package " + q.package + " is not in this build's mod catalog");
                    continue;
                }
                const ModPackage* t = find_selected(catalog, q.package, selection_or_empty(result, q.package));
                if (!t) {
                    report("the selected version of " + q.package + " is not installed");
                    continue;
                }
                if (!version_satisfies(t->version, q.version)) {
                    report(q.package + " " + t->version + " does not satisfy " + q.version);
                    continue;
                }
                const ModFeature* f = find_feature(*t, q.requires_feature);
                if (!f || f->legacy) {
                    report(q.package + " " + t->version + " has no feature " + q.requires_feature);
                    continue;
                }
                // Already on, by the user's choice or an earlier step, so it is not listed as
                // implicit.
                if (is_feature_enabled(*t, selection_or_empty(result, q.package), *f)) continue;
                // Requirements inside the target package are applied to a copy, which keeps a
                // half-applied chain out of the result when one of them fails.
                ModSelection c = selection_or_empty(result, q.package);
                c.features[f->id].enabled = true;
                std::set<std::string> visiting;
                std::string why;
                if (apply_feature_requirements(*t, c, f->id, visiting, &why)) {
                    result[q.package] = std::move(c);
                    // The new entry may lie before the place where the walk stands. With pid d and
                    // own at m, an inserted f would be passed over and later judged as unselected;
                    // searching again from pid puts own at f.
                    own = result.lower_bound(pid);
                    if (implicit) implicit->push_back({q.package, f->id, pid, q.feature});
                    switched = true;
                } else {
                    report(why);
                }
            }
        }
    }
    return result;
}

// ---- edits ----

bool ModPackageManager::set_enabled(const std::string& id, bool on, std::string* error) {
    // Checked separately so that an unknown id and a missing selected version give different
    // messages.
    if (!catalog.count(id)) return fail(error, "package is not installed");
    const ModPackage* p = selected_package(id);
    if (!p) return fail(error, "package/version is not installed");
    if (!is_legacy_package(*p)) return fail(error, "feature-style packages must be enabled per feature");
    selections[id].enabled = on;
    return true;
}

bool ModPackageManager::select_version(const std::string& id, const std::string& version, std::string* error) {
    const auto it = catalog.find(id);
    if (it == catalog.end() || !it->second.count(version)) return fail(error, "package version is not installed");
    // Only the version changes; feature states, values and paths already stored for the package
    // are carried over to it.
    selections[id].version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string& id, const std::string& option, const std::string& value,
                                   std::string* error) {
    const ModPackage* p = selected_package(id);
    if (!p) return fail(error, "package/version is not installed");
    if (!is_legacy_package(*p)) return fail(error, "feature-style package options must name a feature");
    // A legacy package's options are filed under the feature id "legacy", while their chosen
    // values go into the package-level map below.
    const ModOption* o = find_option(*p, "legacy", option);
    if (!o) return fail(error, "unknown package option");
    if (!valid_option_value(*o, value)) return fail(error, "invalid option value");
    selections[id].values[option] = value;
    return true;
}

bool ModPackageManager::set_feature_enabled(const std::string& id, const std::string& feature, bool on,
                                            std::string* error) {
    const ModPackage* p = selected_package(id);
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    if (!f || f->legacy) return fail(error, "unknown package feature");
    ModSelection& stored = selections[id];
    ModSelection c = stored;
    if (on) {
        std::set<std::string> visiting;
        // Fills in error itself, so its message is passed on as it is. The early return leaves the
        // stored features unchanged because only the copy was edited.
        if (!apply_feature_requirements(*p, c, feature, visiting, error)) return false;
        c.features[feature].enabled = true;
    } else {
        c.features[feature].enabled = false;
        // Dependants are switched off before the constraints are checked, so turning off a
        // required feature takes them along instead of being refused for their sake. Switching on
        // has no such step: a constraint that then fails rejects the edit.
        cascade_unsatisfied_feature_requirements(*p, c);
    }
    if (!constraints_hold(*p, c, id, feature, error)) return false;
    commit(stored, c);
    return true;
}

bool ModPackageManager::set_feature_option(const std::string& id, const std::string& feature,
                                           const std::string& option, const std::string& value, std::string* error) {
    const ModPackage* p = selected_package(id);
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    const ModOption* o = p ? find_option(*p, feature, option) : nullptr;
    if (!f || !o || f->legacy) return fail(error, "unknown feature option");
    if (!valid_option_value(*o, value)) return fail(error, "invalid feature option value");
    ModSelection& stored = selections[id];
    ModSelection c = stored;
    c.features[feature].values[option] = value;
    // Another feature may require a particular value of this option, so a new value can leave it
    // unsatisfied just as switching a feature off can. Setting a value does not enable the feature
    // it belongs to.
    cascade_unsatisfied_feature_requirements(*p, c);
    if (!constraints_hold(*p, c, id, feature, error)) return false;
    commit(stored, c);
    return true;
}

bool ModPackageManager::set_feature_resource_path(const std::string& id, const std::string& feature,
                                                  const std::string& resource, const fs::path& path,
                                                  std::string* error) {
    const ModPackage* p = selected_package(id);
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    const ModResource* r = p ? find_resource(*p, feature, resource) : nullptr;
    if (!f || !r || f->legacy) return fail(error, "unknown feature resource");
    if (path.empty()) return fail(error, "resource path is empty");
    // With the error_code overload a bad path becomes an ordinary refusal instead of an exception.
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (expects_folder(r->format)) {
        if (ec || !fs::is_directory(st)) return fail(error, "selected resource path is not a directory");
    } else if (ec || !fs::is_regular_file(st)) {
        return fail(error, "selected resource path is not a file");
    }
    // A shared path is stored under the source's name, so one choice serves every resource with
    // that source, in whichever package, and outranks their own paths. Otherwise the path goes
    // into this feature's entry, created if absent.
    if (!r->shared_source.empty()) source_bindings[r->shared_source] = path;
    else selections[id].features[feature].resources[resource] = path_text(path);
    return true;
}

// ---- developer channel ----

bool strip_developer_features(ModPackage& package) {
    // The ids are gathered first because the features that carry the channel are erased below,
    // while the other lists refer to them only by id.
    std::set<std::string> dev;
    for (const ModFeature& f : package.features)
        if (f.channel == ModChannel::developer) dev.insert(f.id);
    if (dev.empty()) return !package.features.empty();
    // Generic so that one test serves every list whose elements have a feature member; features
    // themselves are matched by id instead.
    auto owned = [&](const auto& e) { return dev.count(e.feature) != 0; };
    std::erase_if(package.features, [&](const ModFeature& f) { return dev.count(f.id) != 0; });
    std::erase_if(package.options, owned);
    std::erase_if(package.constraints, owned);
    std::erase_if(package.requirements, owned);
    std::erase_if(package.patches, owned);
    std::erase_if(package.overlays, owned);
    std::erase_if(package.plugins, owned);
    std::erase_if(package.resources, owned);
    // False means no feature is left. A package with features a (developer) and b keeps b and
    // returns true; with a alone it returns false, and the caller decides what becomes of the
    // empty package.
    return !package.features.empty();
}

}  // namespace KarvoV4
