// The package catalog: the bundled and installed trees under the mods root
// (one folder per id, one per version), the move of the older packages tree
// into installed, and removal of one installed version.
#include <iterator>
#include <system_error>

#include "mods/mod_packages.h"

namespace KarvoV4 {

namespace fs = std::filesystem;

namespace {

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

}  // namespace

// Everything tied to the old root is dropped, the user's selections included. Nothing is read
// here, so the catalog stays empty until scan() runs.
void ModPackageManager::set_root(fs::path root_folder) {
    root = std::move(root_folder);
    catalog.clear();
    selections.clear();
    source_bindings.clear();
}

fs::path ModPackageManager::installed_root() const { return root / "installed"; }

// The migration runs first so that moved packages are found by the same scan. Installed is read
// after bundled, so an installed record replaces a bundled one with the same id and version. On
// false the catalog keeps what was read up to that point.
bool ModPackageManager::scan(std::string* error) {
    catalog.clear();
    manifest_errors.clear();
    manifest_error_paths.clear();
    migrate_legacy_root();
    if (!scan_root(root / "bundled", ModPackageOrigin::bundled, error)) return false;
    return scan_root(installed_root(), ModPackageOrigin::installed, error);
}

// There are two levels of failure: a folder that cannot be listed ends the scan, while a bad
// manifest is recorded and the scan goes on. manifest_errors and manifest_error_paths grow
// together, so equal indexes belong to the same problem.
bool ModPackageManager::scan_root(const fs::path& folder, ModPackageOrigin origin, std::string* error) {
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    // A missing path may be reported through ec or only through the status, and both count as a
    // tree without packages.
    const bool missing = ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
    if (missing || (!ec && !fs::exists(st))) return true;
    // An unreadable tree is reported, not taken for an empty one.
    if (ec) return fail(error, "cannot scan packages: " + ec.message());
    auto iteration_failed = [&](const std::error_code& e) {
        return fail(error, "cannot scan packages: " + e.message());
    };
    fs::directory_iterator ids(folder, ec);
    if (ec) return iteration_failed(ec);
    for (; ids != fs::directory_iterator(); ids.increment(ec)) {
        if (ec) return iteration_failed(ec);
        // A separate code keeps an entry whose type cannot be read from ending the scan; it is
        // skipped like a plain file.
        std::error_code kind;
        if (!ids->is_directory(kind)) continue;
        fs::directory_iterator versions(ids->path(), ec);
        if (ec) return iteration_failed(ec);
        for (; versions != fs::directory_iterator(); versions.increment(ec)) {
            if (ec) return iteration_failed(ec);
            if (!versions->is_directory(kind)) continue;
            const fs::path manifest = versions->path() / "manifest.toml";
            std::error_code exists_ec;
            if (!fs::exists(manifest, exists_ec)) continue;
            ModPackage package;
            std::string message;
            if (!read_manifest(manifest, package, &message)) {
                manifest_errors.push_back(message);
                manifest_error_paths.push_back(versions->path());
                continue;
            }
            // Folder names and manifest must agree: a manifest for 1.0.1 in the folder 1.0.0 is
            // recorded as an error and stays out of the catalog.
            if (package.id != ids->path().filename().string() ||
                package.version != versions->path().filename().string()) {
                manifest_errors.push_back(manifest.string() + ": package path does not match manifest id/version");
                manifest_error_paths.push_back(versions->path());
                continue;
            }
            // A package left with nothing after stripping is skipped without an error entry.
            if (!allow_developer_content && !strip_developer_features(package)) continue;
            package.origin = origin;
            const std::string id = package.id, version = package.version;
            catalog[id][version] = std::move(package);
        }
        // A failed increment turns the iterator into the end iterator, so the loop stops and the
        // error is seen only here. It must be read before ids.increment overwrites ec.
        if (ec) return iteration_failed(ec);
    }
    if (ec) return iteration_failed(ec);
    return true;
}

// This runs on each scan and returns at once when there is no packages folder.
void ModPackageManager::migrate_legacy_root() {
    const fs::path legacy = root / "packages";
    std::error_code ec;
    const fs::file_status st = fs::status(legacy, ec);
    if (ec || !fs::exists(st)) return;
    const fs::path tree_i = installed_root(), tree_b = root / "bundled";
    size_t failures = 0;
    bool iteration_error = false;
    fs::directory_iterator ids(legacy, ec);
    if (ec) iteration_error = true;
    for (; !iteration_error && ids != fs::directory_iterator(); ids.increment(ec)) {
        if (ec) {
            iteration_error = true;
            break;
        }
        std::error_code kind;
        if (!ids->is_directory(kind)) continue;
        const fs::path id = ids->path().filename();
        fs::directory_iterator versions(ids->path(), ec);
        if (ec) {
            iteration_error = true;
            break;
        }
        for (; versions != fs::directory_iterator(); versions.increment(ec)) {
            if (ec) break;
            if (!versions->is_directory(kind)) continue;
            const fs::path v = versions->path();
            const fs::path version = v.filename();
            std::error_code op;
            // A version already present in either tree wins; the older copy is deleted, not
            // merged.
            if (fs::exists(tree_b / id / version, op) || fs::exists(tree_i / id / version, op)) {
                fs::remove_all(v, op);
                continue;
            }
            fs::create_directories(tree_i / id, op);
            if (op) {
                ++failures;
                continue;
            }
            fs::rename(v, tree_i / id / version, op);
            if (op) {
                op.clear();
                fs::copy(v, tree_i / id / version, fs::copy_options::recursive, op);
                if (op)
                    ++failures;
                else
                    fs::remove_all(v, op);
            }
        }
        if (ec) {
            iteration_error = true;
            break;
        }
    }
    if (failures || iteration_error) {
        // One entry stands for the whole migration. It is listed beside the manifest errors and
        // does not stop the scan that follows.
        manifest_errors.push_back(legacy.string() + ": could not migrate " + std::to_string(failures) +
                                  " package version(s) to " + tree_i.string() + "; the old catalog was left in place");
        manifest_error_paths.push_back(legacy);
        return;
    }
    fs::remove_all(legacy, ec);
}

// The refusals come before the folder is touched, and the catalog and the selection change only
// after the files are gone.
bool ModPackageManager::remove_version(const std::string& id, const std::string& version, std::string* error) {
    std::vector<ModResolution::ImplicitFeature> implicit;
    // The effective selections are used instead of the stored ones, and implicit receives the
    // features that are on because another package's feature requires them.
    const std::map<std::string, ModSelection> effective = effective_selections(&implicit, nullptr, nullptr);
    const ModSelection empty;
    auto selection_of = [&](const std::string& pid) -> const ModSelection& {
        const auto it = effective.find(pid);
        return it == effective.end() ? empty : it->second;
    };
    const ModSelection& own = selection_of(id);
    // A version counts as active when it is the selected one and has an enabled feature; a
    // selected version with every feature off passes this check.
    const ModPackage* current = find_selected(catalog, id, own);
    if (current && current->version == version && has_enabled_feature(*current, own)) {
        for (const ModResolution::ImplicitFeature& f : implicit)
            if (f.package == id)
                return fail(error, "cannot remove a version required by " + f.required_by_package + "/" +
                                       f.required_by_feature);
        return fail(error, "cannot remove an active package version");
    }
    for (const auto& [other_id, versions] : catalog) {
        if (other_id == id) continue;
        const ModSelection& sel = selection_of(other_id);
        const ModPackage* other = find_selected(catalog, other_id, sel);
        if (!other) continue;
        bool enabled = false;
        for (const ModFeature& f : other->features)
            if (is_feature_enabled(*other, sel, f)) enabled = true;
        if (!enabled) continue;
        // Only packages with an enabled feature hold a version back. The test is whether this
        // version satisfies the range, not whether another version of the same id would do as
        // well.
        for (const ModRequirement& dep : other->dependencies)
            if (dep.id == id && version_satisfies(version, dep.version))
                return fail(error, "cannot remove a version required by " + other_id);
    }
    const auto pkg_it = catalog.find(id);
    if (pkg_it == catalog.end()) return fail(error, "package version is not installed");
    const auto ver_it = pkg_it->second.find(version);
    if (ver_it == pkg_it->second.end()) return fail(error, "package version is not installed");
    if (ver_it->second.origin == ModPackageOrigin::bundled)
        return fail(error, "cannot remove a bundled package; it ships with the game");
    std::error_code ec;
    fs::remove_all(ver_it->second.folder, ec);
    if (ec) return fail(error, "cannot remove package version: " + ec.message());
    // A choice left on the removed version would select nothing and hide the
    // package: it moves to the neighbouring version in list order.
    const auto chosen = selections.find(id);
    // With 1.0.0, 1.1.0 and 1.2.0 listed in that order, removing a chosen 1.1.0 moves the choice
    // to 1.0.0, and removing 1.0.0 moves it to 1.1.0. Without a neighbour the choice becomes an
    // empty version. This must happen before the erase, which invalidates ver_it.
    if (chosen != selections.end() && chosen->second.version == version) {
        std::string next;
        if (ver_it != pkg_it->second.begin())
            next = std::prev(ver_it)->first;
        else if (std::next(ver_it) != pkg_it->second.end())
            next = std::next(ver_it)->first;
        chosen->second.version = next;
    }
    pkg_it->second.erase(ver_it);
    // An id without versions is dropped, so a later lookup of that id fails at the first find.
    if (pkg_it->second.empty()) catalog.erase(pkg_it);
    return true;
}

}  // namespace KarvoV4
