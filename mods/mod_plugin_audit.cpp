// Plug-in audit over manifest.toml files. Stand-in until mod packages land:
// no plug-in is compiled in yet, so only the manifests' [[plugin]] ids are
// read and nothing can be undeclared.
#include "mods/mod_plugin_audit.h"

#include <algorithm>
#include <system_error>
#include <toml.hpp>

namespace KarvoV4 {

namespace fs = std::filesystem;

namespace {

// Counts the manifest before parsing it, so manifest_count also covers files that end up in
// manifest_errors. Ids are appended as they are read: if the second of three [[plugin]] tables has
// no id, toml::find throws, the first id stays in declared_ids and the third table is not reached.
void read_manifest(const fs::path& file, ModPluginAudit& out) {
    ++out.manifest_count;
    try {
        const toml::value root = toml::parse(file.string());
        // A manifest without a plugin key is no error; it just declares nothing.
        if (!root.is_table() || !root.contains("plugin")) return;
        for (const toml::value& p : toml::find<toml::array>(root, "plugin"))
            out.declared_ids.push_back(toml::find<std::string>(p, "id"));
    } catch (const std::exception& e) {
        out.manifest_errors.push_back(file.string() + ": " + e.what());
    }
}

}  // namespace

std::vector<std::string> mod_registered_plugin_ids() { return {}; }

ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path>& roots) {
    ModPluginAudit out;
    for (const fs::path& root : roots) {
        std::error_code ec;
        // A root may name one manifest directly; a regular file with another name is passed over
        // without an error.
        if (fs::is_regular_file(root, ec)) {
            if (root.filename() == "manifest.toml") read_manifest(root, out);
            continue;
        }
        if (!fs::is_directory(root, ec)) {
            out.manifest_errors.push_back(root.string() + ": no such folder");
            continue;
        }
        std::vector<fs::path> found;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec))
            if (it->path().filename() == "manifest.toml" && it->is_regular_file(ec)) found.push_back(it->path());
        // Directory iteration order is unspecified, so sorting within each root keeps ids and
        // errors in the same order from run to run.
        std::sort(found.begin(), found.end());
        for (const fs::path& f : found) read_manifest(f, out);
    }
    const std::vector<std::string> registered = mod_registered_plugin_ids();
    for (const std::string& id : registered)
        if (std::find(out.declared_ids.begin(), out.declared_ids.end(), id) == out.declared_ids.end())
            out.undeclared_ids.push_back(id);
    return out;
}

}  // namespace KarvoV4
