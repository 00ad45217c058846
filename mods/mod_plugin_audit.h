// Plug-in audit of mod packages: which plug-in ids the manifests under some
// folders declare and which compiled-in plug-ins none declares. Called by
// start-up's --audit-mod-plugins mode.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace KarvoV4 {

struct ModPluginAudit {
    size_t manifest_count = 0;
    std::vector<std::string> declared_ids;
    std::vector<std::string> manifest_errors;
    std::vector<std::string> undeclared_ids;  // registered, declared by no manifest
};

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& roots);
std::vector<std::string> mod_registered_plugin_ids();

}  // namespace KarvoV4
