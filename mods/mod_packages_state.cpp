// state.toml: the user's mod selections and shared-source bindings, format 2.
//
// Design notes:
// - Only a missing file is "no selections yet". Any other status failure is
//   an error: treating it as empty would let the next save wipe the choices.
// - The reader takes the shared TOML guards (size, UTF-8, nesting), as manifests do.
// - The writer goes through the platform's atomic replacement (a temporary
//   of its own per process, fsync, rename): the target is never deleted, so a
//   failed save leaves the old file intact, and a state.toml that is a link
//   stays one. Its messages name state.toml and the system's reason.
// - A file that already holds the content is not written again, and with no
//   file the empty state is not written at all (a missing file loads as
//   exactly that): an unchanged start writes nothing, so a read-only program
//   folder still launches.
// - quote_toml escapes every control byte, so any stored text round-trips.
#include <toml.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "config/toml_file.h"
#include "platform/fs.h"
#include "mods/mod_packages.h"

namespace fs = std::filesystem;

namespace KarvoV4 {

namespace {

[[noreturn]] void fail(const std::string& reason) { throw std::runtime_error(reason); }

std::string path_text(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

fs::path path_from_text(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// A scalar option value as stored text, or false for any other type.
bool scalar_text(const toml::value& v, std::string& out) {
    if (v.is_string()) out = v.as_string().str;
    else if (v.is_boolean()) out = v.as_boolean() ? "true" : "false";
    else if (v.is_integer()) out = std::to_string(v.as_integer());
    else return false;
    return true;
}

ModValueMap read_values(const toml::value& entry, const char* message) {
    ModValueMap out;
    if (!entry.contains("values")) return out;
    for (const auto& [k, v] : toml::find(entry, "values").as_table()) {
        std::string text;
        if (!scalar_text(v, text)) fail(message);
        out[k] = text;
    }
    return out;
}

}  // namespace

std::string quote_toml(std::string_view text) {
    static const char k_hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out.push_back(k_hex[c >> 4]);
            out.push_back(k_hex[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

bool ModPackageManager::load_state(std::string* error) {
    selections.clear();
    source_bindings.clear();
    const fs::path path = root / "state.toml";
    if (!root.empty()) platform::remove_stale_temporaries(path);
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found) return true;
    try {
        if (ec) fail("cannot read state file: " + ec.message());
        std::vector<uint8_t> bytes;
        std::string why;
        if (!read_file_limited(path, k_mod_toml_limit, "state file is too large", bytes, &why)) fail(why);
        const std::string text(bytes.begin(), bytes.end());
        bytes = {};
        const toml::value doc = parse_toml_text(text, path_text(path), "state file");

        const int64_t fv = toml::find<toml::integer>(doc, "format_version");
        if (fv != 1 && fv != 2) fail("unsupported state format_version");
        if (doc.contains("sources")) {
            for (const auto& [name, v] : toml::find(doc, "sources").as_table()) {
                if (!valid_id(name) || !v.is_string()) fail("invalid shared source binding");
                source_bindings[name] = path_from_text(v.as_string().str);
            }
        }
        if (doc.contains("package")) {
            for (const toml::value& e : toml::find(doc, "package").as_array()) {
                const std::string id = toml::find<std::string>(e, "id");
                if (!valid_id(id)) fail("invalid state package id");
                ModSelection s;
                s.enabled = toml::find_or<bool>(e, "enabled", false);
                s.version = toml::find_or<std::string>(e, "version", std::string());
                s.values = read_values(e, "state option values must be scalar");
                selections[id] = std::move(s);
            }
        }
        if (fv == 2 && doc.contains("feature")) {
            for (const toml::value& e : toml::find(doc, "feature").as_array()) {
                const std::string pid = toml::find<std::string>(e, "package_id");
                const std::string fid = toml::find<std::string>(e, "id");
                if (!valid_id(pid) || !valid_id(fid)) fail("invalid state feature identity");
                ModFeatureSelection f;
                f.enabled = toml::find<bool>(e, "enabled");
                f.values = read_values(e, "state feature option values must be scalar");
                if (e.contains("resources")) {
                    for (const auto& [rid, v] : toml::find(e, "resources").as_table()) {
                        if (!valid_id(rid)) fail("invalid state feature resource id");
                        if (!v.is_string()) fail("state feature resource paths must be strings");
                        f.resources[rid] = v.as_string().str;
                    }
                }
                selections[pid].features[fid] = std::move(f);
            }
        }
        return true;
    } catch (const std::exception& e) {
        if (error) *error = path_text(path) + ": " + e.what();
        return false;
    }
}

bool ModPackageManager::save_state(std::string* error) const {
    const fs::path target = root / "state.toml";
    std::string out = "format_version = 2\n";
    if (!source_bindings.empty()) {
        out += "\n[sources]\n";
        for (const auto& [name, p] : source_bindings) out += quote_toml(name) + " = " + quote_toml(path_text(p)) + "\n";
    }
    for (const auto& [id, s] : selections) {
        out += "\n[[package]]\nid = " + quote_toml(id) + "\n";
        if (!s.version.empty()) out += "version = " + quote_toml(s.version) + "\n";
        const ModPackage* p = find_selected(catalog, id, s);
        if (p && p->features.size() == 1 && p->features.front().legacy) {
            out += std::string("enabled = ") + (s.enabled ? "true" : "false") + "\n";
            if (!s.values.empty()) {
                out += "[package.values]\n";
                for (const auto& [k, v] : s.values) out += quote_toml(k) + " = " + quote_toml(v) + "\n";
            }
        }
    }
    for (const auto& [id, s] : selections) {
        const ModPackage* p = find_selected(catalog, id, s);
        for (const auto& [fid, f] : s.features) {
            bool on = false;
            if (f.enabled) on = *f.enabled;
            else if (p)
                if (const ModFeature* feat = find_feature(*p, fid)) on = feat->default_enabled;
            out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(fid) + "\n";
            out += std::string("enabled = ") + (on ? "true" : "false") + "\n";
            if (!f.values.empty()) {
                out += "[feature.values]\n";
                for (const auto& [k, v] : f.values) out += quote_toml(k) + " = " + quote_toml(v) + "\n";
            }
            if (!f.resources.empty()) {
                out += "[feature.resources]\n";
                for (const auto& [k, v] : f.resources) out += quote_toml(k) + " = " + quote_toml(v) + "\n";
            }
        }
    }

    if (selections.empty() && source_bindings.empty()) {
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(target, ec);
        if (st.type() == fs::file_type::not_found) return true;
    }
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) {
        if (error) *error = "cannot create mods directory: " + path_text(root) + ": " + ec.message();
        return false;
    }
    std::string why;
    if (!platform::write_file_if_changed(target, out, &why)) {
        if (error) *error = "cannot save mod selections: " + why;
        return false;
    }
    return true;
}

}  // namespace KarvoV4
