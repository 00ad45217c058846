// The manifest.toml reader: parses one package manifest with toml11 and checks
// it completely, section by section in a fixed order; the first failing rule
// ends the reading as "<path>: <reason>". Overlay payloads are read and hashed
// here, so a package that passes has every byte it lays over the disc verified.
//
// Design notes:
// - Three ways of reading a key: required (toml::find, the library's "not found"
//   and type messages), optional (present: toml::find, else the default) and
//   fallback (toml::find_or: absent or mistyped gives the default).
// - Every failure is an exception; one handler turns it into the message.
// - The text goes through the shared TOML guards (config/toml_file.h) before
//   the library sees it: size, UTF-8, nesting depth.
#include <toml.hpp>

#include <stdexcept>
#include <utility>

#include "config/toml_file.h"
#include "mods/mod_packages.h"

namespace fs = std::filesystem;

namespace KarvoV4 {

namespace {

constexpr uint64_t k_manifest_limit = k_mod_toml_limit;

using Table = toml::value;

// Unlike the functions of the same name in the other two files, this one does not return: the
// exception leaves whatever section is running and is caught in read_manifest, which puts the
// manifest path in front.
[[noreturn]] void fail(const std::string& reason) { throw std::runtime_error(reason); }

// u8string gives UTF-8 on every platform, while string() would use the native narrow encoding. The
// bytes are copied because a char8_t string does not convert to std::string.
std::string path_text(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// ---- reading modes ----

template <typename T>
T required(const Table& t, const std::string& key) {
    return toml::find<T>(t, key);
}

template <typename T>
T optional(const Table& t, const std::string& key, T def) {
    if (t.contains(key)) return toml::find<T>(t, key);
    return def;
}

std::string fallback(const Table& t, const std::string& key, const std::string& def) {
    return toml::find_or<std::string>(t, key, def);
}
int64_t fallback(const Table& t, const std::string& key, int64_t def) { return toml::find_or<toml::integer>(t, key, def); }
// The separate name matters: as an overload of fallback, a bool parameter would win over
// std::string for a bare string literal, because pointer to bool is a built-in conversion.
bool fallback_bool(const Table& t, const std::string& key, bool def) { return toml::find_or<toml::boolean>(t, key, def); }

// Required arrays and tables, without copying them out of the document.
const toml::array& array_at(const Table& t, const std::string& key) { return toml::find(t, key).as_array(); }
// The reference points into the parsed document and is valid only as long as that document lives.
const Table& table_at(const Table& t, const std::string& key) {
    const Table& v = toml::find(t, key);
    (void)v.as_table();  // the library's type message when it is no table
    return v;
}

// Only lowercase digits pass, because overlays() compares digests as plain text and an uppercase
// one would count as different.
bool is_sha256_hex(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Keys of `t` must all be in `allowed`; the first other key met (in the
// table's own order) fails with prefix + key.
void only_keys(const Table& t, std::initializer_list<std::string_view> allowed, const std::string& prefix) {
    // Only the key names are looked at, not the values. Sections that do not call this let unknown
    // keys pass unnoticed.
    for (const auto& kv : t.as_table()) {
        bool ok = false;
        for (std::string_view a : allowed) ok = ok || kv.first == a;
        if (!ok) fail(prefix + kv.first);
    }
}

// One reading of one manifest. The section methods fill pkg and look up what earlier sections
// stored there, so their order in read_manifest matters: options need features, and constraints,
// patches and overlays need both. Both references must outlive the reader.
struct Reader {
    ModPackage& pkg;
    const Table& root;
    int64_t fv = 0;  // format_version, 1..9 once checked
    // Set by features(): true when the manifest has a feature key. Sections that assign an owner
    // or insist on explicit features read it, so they must run afterwards.
    bool feature_style = false;

    // A key introduced by a later format is refused in an older manifest instead of being ignored:
    // gate(6, ...) throws for format 5 and passes for 6 to 9.
    void gate(int64_t lowest, const char* reason) const {
        if (fv < lowest) fail(reason);
    }

    // An unknown option and an option of another type both give nullptr, so callers need one test.
    // The pointer leads into pkg and would not survive a later change to the options list.
    const ModOption* integer_option(const std::string& feature, const std::string& id) const {
        const ModOption* o = find_option(pkg, feature, id);
        return (o && o->type == ModOptionType::integer) ? o : nullptr;
    }

    // Without explicit features everything belongs to the single feature "legacy" that features()
    // creates, and a feature key in the entry is not looked at.
    std::string owner_feature(const Table& t) const {
        return feature_style ? required<std::string>(t, "feature") : std::string("legacy");
    }

    void package_keys();
    void targets_and_links();
    void features();
    void options();
    void resources();
    void constraints();
    void requirements();
    void patches();
    void sparse_field(const Table& t, ModPatch& p, std::vector<std::pair<uint64_t, uint64_t>>& owned);
    void overlays();
    void plugins();
    void derived_discs();
    void read_conditions(const Table& t, const std::string& feature, ModValueMap& out, const std::string& name) const;
};

void Reader::package_keys() {
    fv = required<toml::integer>(root, "format_version");
    // The value is narrowed only inside 1 to 9; anything else is stored as 0. The refusal itself
    // comes later in read_manifest, so a missing id, version or name is reported before an
    // unsupported format.
    pkg.format_version = (fv >= 1 && fv <= 9) ? static_cast<uint32_t>(fv) : 0;
    pkg.id = required<std::string>(root, "id");
    pkg.version = required<std::string>(root, "version");
    pkg.name = required<std::string>(root, "name");
    pkg.author = optional<std::string>(root, "author", "");
    if (root.contains("author_link")) {
        for (const Table& l : array_at(root, "author_link")) {
            ModAuthorLink link;
            link.name = required<std::string>(l, "name");
            link.url = required<std::string>(l, "url");
            bool dup = false;
            // Names are compared with the links already accepted, so the second of two equal names
            // is the one that fails.
            for (const ModAuthorLink& e : pkg.author_links) dup = dup || e.name == link.name;
            if (link.name.empty() || dup) fail("empty or duplicate author link name");
            if (!link.url.starts_with("https://") && !link.url.starts_with("http://"))
                fail("author link URL must use http or https");
            pkg.author_links.push_back(std::move(link));
        }
    }
    pkg.description = optional<std::string>(root, "description", "");
    pkg.license = optional<std::string>(root, "license", "");
    pkg.source_name = optional<std::string>(root, "source_name", "");
    pkg.source_url = optional<std::string>(root, "source_url", "");
    // The scheme is checked only when a URL is given, and a URL without a name gets a default
    // label. A name without a URL is kept as it is.
    if (!pkg.source_url.empty()) {
        if (!pkg.source_url.starts_with("https://") && !pkg.source_url.starts_with("http://"))
            fail("source URL must use http or https");
        if (pkg.source_name.empty()) pkg.source_name = "Project page";
    }
    pkg.resolver = optional<std::string>(root, "resolver", "declarative");
    pkg.save_compatibility = optional<std::string>(root, "save_compatibility", "shared");
    // Without this key pkg.channel keeps its initial value, which features() then hands on to each
    // feature.
    if (root.contains("channel")) {
        const std::string ch = required<std::string>(root, "channel");
        if (!mod_channel_from_name(ch, pkg.channel)) fail("channel must be stable, experimental or developer");
    }
}

// At least one target is required, while dependencies and conflicts may be absent. The target
// hashes are only copied here; overlays() later insists on a well-formed disc hash if the package
// has overlays.
void Reader::targets_and_links() {
    if (root.contains("target")) {
        for (const Table& t : array_at(root, "target")) {
            ModTarget target;
            target.game_id = required<std::string>(t, "game_id");
            target.exe_sha256 = optional<std::string>(t, "exe_sha256", "");
            target.disc_sha256 = optional<std::string>(t, "disc_sha256", "");
            if (target.game_id.empty()) fail("target game_id is empty");
            pkg.targets.push_back(std::move(target));
        }
    }
    if (pkg.targets.empty()) fail("package has no [[target]] entries");
    if (root.contains("dependency")) {
        for (const Table& t : array_at(root, "dependency")) {
            ModRequirement dep;
            dep.id = required<std::string>(t, "id");
            // An absent version becomes "*", but one of the wrong type is an error, unlike the
            // version of a requirement entry, which falls back to "*".
            dep.version = optional<std::string>(t, "version", "*");
            if (!valid_id(dep.id)) fail("invalid dependency id");
            pkg.dependencies.push_back(std::move(dep));
        }
    }
    if (root.contains("conflicts")) {
        // Every id is checked before the list is stored, and an element that is not a string fails
        // in the conversion.
        std::vector<std::string> ids = required<std::vector<std::string>>(root, "conflicts");
        for (const std::string& id : ids)
            if (!valid_id(id)) fail("invalid conflict id");
        pkg.conflicts = std::move(ids);
    }
}

void Reader::features() {
    // Presence alone decides. An empty feature array still counts as feature style and then fails
    // at the end for having no entries.
    feature_style = root.contains("feature");
    if (!feature_style) {
        // A manifest without features gets one made from the package's own texts and channel. Its
        // id must stay "legacy", since owner_feature() and derived_discs() use that name.
        ModFeature f;
        f.id = "legacy";
        f.name = pkg.name;
        f.author = pkg.author;
        f.description = pkg.description;
        f.channel = pkg.channel;
        f.legacy = true;
        pkg.features.push_back(std::move(f));
        return;
    }
    for (const Table& t : array_at(root, "feature")) {
        ModFeature f;
        // The package channel is the starting value, and a channel key in the feature replaces it.
        f.channel = pkg.channel;
        f.id = required<std::string>(t, "id");
        f.name = required<std::string>(t, "name");
        f.author = optional<std::string>(t, "author", "");
        f.description = optional<std::string>(t, "description", "");
        f.group = optional<std::string>(t, "group", "General");
        f.default_enabled = fallback_bool(t, "default_enabled", false);
        f.hidden = fallback_bool(t, "hidden", false);
        if (t.contains("channel")) {
            const std::string ch = required<std::string>(t, "channel");
            gate(6, "per-feature channel requires format_version 6");
            if (!mod_channel_from_name(ch, f.channel)) fail("channel must be stable, experimental or developer");
        }
        // The lookup sees only features already stored, so a duplicate is reported at its second
        // occurrence. The feature must not be pushed before this test or it would find itself.
        if (!valid_id(f.id) || find_feature(pkg, f.id)) fail("invalid or duplicate feature id");
        if (f.name.empty()) fail("feature name is empty");
        pkg.features.push_back(std::move(f));
    }
    if (pkg.features.empty()) fail("package has no [[feature]] entries");
}

void Reader::options() {
    if (root.contains("option")) {
        for (const Table& t : array_at(root, "option")) {
            ModOption o;
            o.feature = owner_feature(t);
            o.id = required<std::string>(t, "id");
            o.label = required<std::string>(t, "label");
            o.description = optional<std::string>(t, "description", "");
            o.group = optional<std::string>(t, "group", "General");
            o.disabled_by = optional<std::string>(t, "disabled_by", "");
            const std::string type = required<std::string>(t, "type");
            if (!find_feature(pkg, o.feature)) fail("option references unknown feature");
            // Option ids need to be unique only within a feature: two features may each have an
            // option with the same id.
            if (!valid_id(o.id) || find_option(pkg, o.feature, o.id)) fail("invalid or duplicate option id");
            if (type == "boolean") {
                o.type = ModOptionType::boolean;
                // A TOML boolean counts as its text: `default = true` means "true"
                // (the bundled manifests write it so).
                if (t.contains("default") && t.at("default").is_boolean())
                    o.default_value = t.at("default").as_boolean() ? "true" : "false";
                else
                    o.default_value = fallback(t, "default", std::string("false"));
                if (o.default_value != "true" && o.default_value != "false")
                    fail("boolean default must be true or false");
            } else if (type == "choice") {
                o.type = ModOptionType::choice;
                // The default is read before the choices but can be judged only after them, since
                // valid_option_value needs the filled list.
                o.default_value = required<std::string>(t, "default");
                for (const Table& c : array_at(t, "choice"))
                    o.choices.push_back({required<std::string>(c, "value"), required<std::string>(c, "label")});
                if (!valid_option_value(o, o.default_value)) fail("choice default is not declared");
            } else if (type == "integer") {
                o.type = ModOptionType::integer;
                o.min = required<toml::integer>(t, "min");
                o.max = required<toml::integer>(t, "max");
                o.step = fallback(t, "step", int64_t{1});
                // The default must lie on a step counted from min. With min -10 and step 5, a
                // default of 5 is 15 away and passes, while 7 is 17 away and leaves 2. A step
                // below 1 is refused before the remainder is taken, which also rules out division
                // by zero.
                const int64_t def = required<toml::integer>(t, "default");
                // The difference is taken unsigned: min and default may lie 2^64 - 1 apart.
                if (o.min > o.max || o.step < 1 || def < o.min || def > o.max ||
                    (static_cast<uint64_t>(def) - static_cast<uint64_t>(o.min)) % static_cast<uint64_t>(o.step) != 0)
                    fail("invalid integer bounds/default");
                // Defaults of all types are kept as text; here the number is written back in plain
                // decimal form, however it was spelled in the manifest.
                o.default_value = std::to_string(def);
            } else {
                fail("unknown option type");
            }
            pkg.options.push_back(std::move(o));
        }
    }
    // This second pass runs once all options are stored, so disabled_by may name an option that
    // appears later in the manifest.
    for (const ModOption& o : pkg.options) {
        if (o.disabled_by.empty()) continue;
        if (o.disabled_by == o.id) fail("option disabled_by references itself");
        const ModOption* by = find_option(pkg, o.feature, o.disabled_by);
        if (!by || by->type != ModOptionType::boolean)
            fail("option disabled_by must name a boolean option in the same feature");
    }
}

// A resource is a file or folder that a feature uses. The checks depend on one another: verified
// media first, then the default path or the input binding, and last the identity and the list of
// formats.
void Reader::resources() {
    if (!root.contains("resource")) return;
    gate(5, "resources require format_version 5");
    for (const Table& t : array_at(root, "resource")) {
        ModResource r;
        r.feature = owner_feature(t);
        r.id = required<std::string>(t, "id");
        r.label = required<std::string>(t, "label");
        r.description = fallback(t, "description", std::string());
        r.file_patterns = fallback(t, "file_patterns", std::string());
        r.file_description = fallback(t, "file_description", std::string());
        r.format = fallback(t, "format", std::string("file"));
        r.required = fallback_bool(t, "required", false);
        // Any one of these signs makes the entry verified media, and then size and sha256 are both
        // mandatory. A lone size therefore fails with the library's message about the missing
        // sha256.
        if (t.contains("size") || t.contains("sha256") || r.format == "n64-rom" || r.format == "psx-disc") {
            gate(8, "verified media requires format_version 8");
            r.size = required<toml::integer>(t, "size");
            r.sha256 = required<std::string>(t, "sha256");
            const bool format_ok = r.format == "file" || r.format == "n64-rom" || r.format == "psx-disc";
            // The size must lie between 1 byte and 512 MiB (536870912). Folder formats are refused
            // here because the entry has one size and one digest.
            if (r.size < 1 || r.size > 536870912 || !is_sha256_hex(r.sha256) || !format_ok)
                fail("invalid verified media identity or format");
        }
        r.shared_source = fallback(t, "shared_source", std::string());
        r.input_only = fallback_bool(t, "input_only", false);
        r.hidden = fallback_bool(t, "hidden", false);
        r.default_path = fallback(t, "default", std::string());
        // A default excludes everything that identifies or borrows a user's file: a digest,
        // input_only and shared_source. What remains is a plain file or folder named relative to
        // the package.
        if (!r.default_path.empty()) {
            const bool kind_ok = r.format == "file" || r.format == "directory" || r.format == "folder";
            if (!safe_archive_name(r.default_path) || !r.sha256.empty() || r.input_only || !r.shared_source.empty() ||
                !kind_ok)
                fail("resource default must be a safe package-relative file or folder");
            if (r.hidden) gate(9, "source bindings require format_version 9");
        } else if (r.input_only) {
            gate(9, "source bindings require format_version 9");
            if (!r.shared_source.empty() && !valid_id(r.shared_source))
                fail("shared_source requires an input resource and valid id");
            // pkg.prepare is filled by read_manifest before this section runs; without a provider
            // id an input-only resource is refused.
            if (pkg.prepare.empty()) fail("source inputs require a trusted preparer");
        } else {
            if (r.hidden) gate(9, "source bindings require format_version 9");
            // shared_source without input_only is wrong in every format, and the gate only decides
            // the message: an older manifest is told about format 9, a format 9 manifest about the
            // missing input resource.
            if (!r.shared_source.empty()) {
                gate(9, "source bindings require format_version 9");
                fail("shared_source requires an input resource and valid id");
            }
        }
        if (!find_feature(pkg, r.feature)) fail("resource references unknown feature");
        // As with options, an id has to be unique only within its feature.
        if (!valid_id(r.id) || find_resource(pkg, r.feature, r.id)) fail("invalid or duplicate resource id");
        if (r.label.empty()) fail("resource label is empty");
        if (r.format != "file" && r.format != "directory" && r.format != "folder" && r.format != "n64-rom" &&
            r.format != "psx-disc")
            fail("unsupported resource format");
        pkg.resources.push_back(std::move(r));
    }
}

void Reader::constraints() {
    if (!root.contains("constraint")) return;
    gate(3, "constraints require format_version 3");
    for (const Table& t : array_at(root, "constraint")) {
        ModConstraint c;
        // The feature key is always required here, so a manifest without feature entries has to
        // write "legacy" itself.
        c.feature = required<std::string>(t, "feature");
        const std::string kind = required<std::string>(t, "kind");
        if (!find_feature(pkg, c.feature)) fail("constraint references unknown feature");
        if (kind == "ordered_integer") {
            c.kind = ModConstraintKind::ordered_integer;
            const std::string direction = required<std::string>(t, "direction");
            c.options = required<std::vector<std::string>>(t, "options");
            if (direction == "nondecreasing") c.direction = ModOrderDirection::nondecreasing;
            else if (direction == "nonincreasing") c.direction = ModOrderDirection::nonincreasing;
            else fail("ordered_integer direction must be nondecreasing or nonincreasing");
            if (c.options.size() < 2) fail("ordered_integer requires at least two options");
            // Each option is compared with those before it, so naming the same option twice fails
            // at the second place. The integer test comes first and also catches unknown names.
            for (size_t i = 0; i < c.options.size(); ++i) {
                if (!integer_option(c.feature, c.options[i]))
                    fail("ordered_integer must reference same-feature integer options");
                for (size_t j = 0; j < i; ++j)
                    if (c.options[j] == c.options[i]) fail("ordered_integer contains a duplicate option");
            }
            std::string why;
            // This stands in for the user's values: it returns the default text of an option, so
            // the rule is tested against the state the package starts in.
            const auto defaults = [&](const std::string& id) {
                const ModOption* o = find_option(pkg, c.feature, id);
                return o ? o->default_value : std::string();
            };
            // A package whose own defaults break its ordering is refused, because it would be
            // invalid before the user changed anything.
            if (!constraint_satisfied(pkg, c, defaults, &why)) fail("constraint defaults are invalid: " + why);
        } else if (kind == "requires_feature") {
            c.kind = ModConstraintKind::requires_feature;
            // This kind needs format 4, although the constraint section as a whole opens at 3.
            gate(4, "requires_feature constraints require format_version 4");
            c.requires_feature = required<std::string>(t, "requires_feature");
            if (!find_feature(pkg, c.requires_feature)) fail("requires_feature references unknown feature");
            c.requires_option = fallback(t, "requires_option", std::string());
            c.requires_value = fallback(t, "requires_value", std::string());
            // The two empty() results must match: both keys given or both left out. One alone
            // would leave an option without a value, or a value without an option.
            if (c.requires_option.empty() != c.requires_value.empty())
                fail("requires_feature option constraint requires both requires_option and requires_value");
            if (!c.requires_option.empty()) {
                const ModOption* o = find_option(pkg, c.requires_feature, c.requires_option);
                if (!o) fail("requires_feature references unknown option");
                // The wanted value is checked against the other feature's option, so a constraint
                // that no setting could meet is refused at load time.
                if (!valid_option_value(*o, c.requires_value)) fail("requires_feature references invalid option value");
            }
        } else {
            fail("unknown constraint kind");
        }
        pkg.constraints.push_back(std::move(c));
    }
}

// The two spellings of a condition, the when_option/when_value pair and the when table, are merged
// into one map. The merged entries are then checked against the options of the owning feature.
// name only starts the error messages.
void Reader::read_conditions(const Table& t, const std::string& feature, ModValueMap& out,
                             const std::string& name) const {
    const std::string when_option = optional<std::string>(t, "when_option", "");
    const std::string when_value = optional<std::string>(t, "when_value", "");
    if (when_option.empty() != when_value.empty()) fail(name + " condition requires both when_option and when_value");
    if (!when_option.empty()) out[when_option] = when_value;
    if (t.contains("when")) {
        const auto when = required<std::map<std::string, std::string>>(t, "when");
        for (const auto& [key, value] : when) {
            // Saying the same thing twice is allowed: the pair mode/hd together with when = { mode
            // = "hd" } gives one entry, while when = { mode = "sd" } is a conflict.
            auto it = out.find(key);
            if (it != out.end() && it->second != value) fail(name + " has conflicting conditions for " + key);
            out[key] = value;
        }
    }
    // The check runs after merging, so it covers both spellings. Values are compared in their text
    // form, which is why a boolean condition is written as a string.
    for (const auto& [key, value] : out) {
        const ModOption* o = find_option(pkg, feature, key);
        if (!o) fail(name + " references unknown option");
        if (!valid_option_value(*o, value)) fail(name + " condition has invalid option value");
    }
}

void Reader::requirements() {
    if (!root.contains("requirement")) return;
    if (!feature_style) fail("requirements require explicit [[feature]] ownership");
    gate(7, "requirements require format_version 7");
    for (const Table& t : array_at(root, "requirement")) {
        only_keys(t, {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"},
                  "requirement has unknown field: ");
        ModFeatureRequirement q;
        q.feature = required<std::string>(t, "feature");
        if (!find_feature(pkg, q.feature)) fail("requirement references unknown feature");
        q.package = required<std::string>(t, "package");
        q.requires_feature = required<std::string>(t, "requires_feature");
        // An absent or mistyped version becomes "*", while an explicitly empty one is refused
        // below.
        q.version = fallback(t, "version", std::string("*"));
        // Only the form of the two ids can be checked here, since this reader sees a single
        // package and cannot tell whether the other one exists.
        if (!valid_id(q.package) || !valid_id(q.requires_feature)) fail("requirement references an invalid id");
        if (q.package == pkg.id) fail("requirement names its own package; use a requires_feature [[constraint]] instead");
        if (q.version.empty()) fail("requirement version is empty");
        read_conditions(t, q.feature, q.conditions, "requirement");
        pkg.requirements.push_back(std::move(q));
    }
}

// Bytes 0-7 of `b` at `at` are LUI r, imm followed by ORI r, r, imm (r != 0).
bool linked_lui_ori(const std::vector<uint8_t>& b, uint64_t at) {
    // Words are put together in little-endian order. There is no bounds check, so callers must
    // make sure that eight bytes follow at.
    auto word = [&](uint64_t o) {
        return uint32_t(b[at + o]) | uint32_t(b[at + o + 1]) << 8 | uint32_t(b[at + o + 2]) << 16 |
               uint32_t(b[at + o + 3]) << 24;
    };
    const uint32_t w0 = word(0), w1 = word(4);
    const uint32_t r = (w0 >> 16) & 31;
    // Bytes 01 80 04 3C are 0x3C048001, a LUI into register 4, and 34 12 84 34 are 0x34841234, an
    // ORI with register 4 as source and destination, so the pair passes. Register 0 is excluded
    // because it ignores writes.
    return (w0 >> 26) == 0x0F && ((w0 >> 21) & 31) == 0 && r != 0 && (w1 >> 26) == 0x0D && ((w1 >> 21) & 31) == r &&
           ((w1 >> 16) & 31) == r;
}

// Reads one entry of a patch's fields list. The feature, target, address and expected bytes of p
// must be set already, since they are checked against here. owned collects the byte ranges of the
// earlier fields of the same patch.
void Reader::sparse_field(const Table& t, ModPatch& p, std::vector<std::pair<uint64_t, uint64_t>>& owned) {
    only_keys(t, {"offset", "replace", "option", "encoding", "addend"}, "sparse patch field has unknown field: ");
    const int64_t offset = fallback(t, "offset", int64_t{0});
    if (offset < 0) fail("sparse patch field offset must not be negative");
    const uint64_t F = static_cast<uint64_t>(offset);
    const uint64_t L = p.expected.size();
    const bool literal = t.contains("replace");
    const bool dynamic = t.contains("option") || t.contains("encoding") || t.contains("addend");
    // Equal flags mean that both forms or neither were given. A stray encoding or addend next to
    // replace already counts as the second form.
    if (literal == dynamic) fail("sparse patch field requires exactly one of literal replace or option encoding");
    ModPatchField f;
    f.offset = F;
    uint64_t length = 0;
    if (literal) {
        if (!parse_hex_bytes(required<std::string>(t, "replace"), f.replace) || f.replace.empty())
            fail("sparse patch literal field must be non-empty hex");
        length = f.replace.size();
    } else {
        if (!t.contains("option") || !t.contains("encoding")) fail("sparse dynamic field requires option and encoding");
        f.option = required<std::string>(t, "option");
        const std::string encoding = required<std::string>(t, "encoding");
        if (!parse_value_encoding(encoding, f.encoding)) fail("sparse dynamic field encoding is unsupported");
        f.addend = fallback(t, "addend", int64_t{0});
        const ModOption* o = integer_option(p.feature, f.option);
        if (!o) fail("sparse dynamic field must reference a same-feature integer option");
        // The whole option range is tested with the addend included, so a value the user picks
        // later cannot turn out too large for the field.
        if (!option_range_fits_encoding(*o, f.encoding, f.addend))
            fail("sparse dynamic field option range/addend does not fit encoding");
        if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
            // The address is tested with the field offset added, because the instruction pair
            // itself must be aligned. The length tests stand before linked_lui_ori, which reads
            // eight bytes without checking.
            const bool ok = p.target == ModPatchTarget::main_exe && f.addend == 0 &&
                            static_cast<uint32_t>(p.address + F) % 4 == 0 && F <= L && L - F >= 8 &&
                            linked_lui_ori(p.expected, F);
            if (!ok) fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
        }
        length = value_encoding_width(f.encoding);
    }
    // The subtraction form cannot wrap: once F <= L holds, L - F is the room left. With 8 guard
    // bytes, a field at 6 may be 2 bytes long but not 4.
    if (F > L || L - F < length) fail("sparse patch field exceeds expected guard");
    std::vector<std::pair<uint64_t, uint64_t>> mine;  // [start, length)
    if (!literal && f.encoding == ModValueEncoding::mips_lui_ori_u32) {
        // The value goes into the two 16-bit immediates, which are the low halves of the
        // little-endian instructions. At F = 0 the field owns bytes 0-1 and 4-5.
        mine = {{F, 2}, {F + 4, 2}};
    } else {
        mine = {{F, length}};
    }
    // Ranges are half-open, so neighbours may touch: after bytes 0-3, a field at 4 passes and a
    // two-byte field at 3 overlaps.
    for (const auto& [s, a] : mine)
        for (const auto& [u, b] : owned)
            if (s < u + b && u < s + a) fail("sparse patch fields overlap");
    owned.insert(owned.end(), mine.begin(), mine.end());
    p.fields.push_back(std::move(f));
}

// Each patch is read in dependency order: owner, target and position, guard bytes, then one of
// three replacement forms, then the range checks and the conditions. The replacement covers the
// guard or lies within it, so the later range checks need only the guard length.
void Reader::patches() {
    if (!root.contains("patch")) return;
    int64_t index = 0;
    for (const Table& t : array_at(root, "patch")) {
        ModPatch p;
        p.feature = owner_feature(t);
        if (!find_feature(pkg, p.feature)) fail("patch references unknown feature");
        const std::string target = required<std::string>(t, "target");
        int64_t where = 0;
        if (target == "main_exe") {
            p.target = ModPatchTarget::main_exe;
            where = required<toml::integer>(t, "address");
            if (where < 0) fail("patch address is negative");
        } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
            // The plain spelling "disc" means the raw target.
            p.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
            where = required<toml::integer>(t, "offset");
            if (where < 0) fail("patch offset is negative");
        } else {
            fail("patch target must be main_exe, disc_raw, or disc_user");
        }
        p.address = static_cast<uint64_t>(where);
        if (!parse_hex_bytes(required<std::string>(t, "expected"), p.expected) || p.expected.empty())
            fail("patch expected must be non-empty hex");
        // Counting the keys catches both mistakes at once: none gives 0, and two forms in the same
        // entry give 2.
        const int kinds = int(t.contains("replace")) + int(t.contains("replace_from")) + int(t.contains("fields"));
        if (kinds != 1) fail("patch requires exactly one of replace, replace_from, or fields");
        const uint64_t L = p.expected.size();
        if (t.contains("replace")) {
            // Equal length keeps the patch in place: no byte outside the guard changes and nothing
            // moves.
            if (!parse_hex_bytes(required<std::string>(t, "replace"), p.replace) || p.replace.size() != L)
                fail("patch expected/replace must be equal-length non-empty hex");
        } else if (t.contains("replace_from")) {
            gate(2, "replace_from requires format_version 2");
            const Table& rf = table_at(t, "replace_from");
            only_keys(rf, {"option", "encoding", "offset", "addend", "omit_when_default"},
                      "replace_from has unknown field: ");
            p.replace_from_option = required<std::string>(rf, "option");
            const std::string encoding = required<std::string>(rf, "encoding");
            const int64_t offset = fallback(rf, "offset", int64_t{0});
            p.addend = fallback(rf, "addend", int64_t{0});
            p.omit_when_default = fallback_bool(rf, "omit_when_default", false);
            if (offset < 0) fail("replace_from offset must not be negative");
            p.replace_from_offset = static_cast<uint64_t>(offset);
            if (!parse_value_encoding(encoding, p.encoding)) fail("replace_from encoding is unsupported");
            const bool mips = p.encoding == ModValueEncoding::mips_lui_ori_u32;
            // The gate applies only when one of these two features is used; a plain replace_from
            // stays valid in format 2.
            if (mips || p.omit_when_default)
                gate(3, "typed MIPS encodings and omit_when_default require format_version 3");
            const ModOption* o = integer_option(p.feature, p.replace_from_option);
            if (!o) fail("replace_from must reference a same-feature integer option");
            const uint64_t width = value_encoding_width(p.encoding);
            // The first comparison protects the subtraction from wrapping. An offset of 4 in an
            // 8-byte guard leaves room for a width of 4.
            if (p.replace_from_offset > L || L - p.replace_from_offset < width)
                fail("replace_from value exceeds expected byte range");
            if (!option_range_fits_encoding(*o, p.encoding, p.addend))
                fail("replace_from option range/addend does not fit encoding");
            if (mips) {
                // Here the guard must be exactly the eight bytes of the pair, so linked_lui_ori
                // can read from offset 0. The sparse form also accepts a pair inside a longer
                // guard.
                if (p.target != ModPatchTarget::main_exe || L != 8 || p.address % 4 != 0 || p.addend != 0 ||
                    p.replace_from_offset != 0)
                    fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at "
                         "offset zero without an addend");
                if (!linked_lui_ori(p.expected, 0)) fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
            }
        } else {
            gate(4, "sparse patch fields require format_version 4");
            const toml::array& fields = array_at(t, "fields");
            if (fields.empty()) fail("sparse patch fields must not be empty");
            std::vector<std::pair<uint64_t, uint64_t>> owned;
            // owned is shared by all fields of this patch, which is how an overlap between two
            // entries is found.
            for (const Table& f : fields) sparse_field(f, p, owned);
        }
        if (p.target == ModPatchTarget::main_exe) {
            // The end is exclusive and may equal 2^32: four bytes at 0xFFFFFFFC pass, five do not.
            if (p.address > 0xFFFFFFFFull || p.address + L > 0x100000000ull)
                fail("main_exe patch exceeds 32-bit guest address space");
        } else {
            const uint64_t sector = p.target == ModPatchTarget::disc_raw ? 2352 : 2048;
            // The position within the sector plus the length must stay within one sector. On a raw
            // disc, two bytes at 2350 end exactly at 2352 and pass, while three would cross.
            if (p.address % sector + L > sector) fail("disc patch may not cross a sector boundary");
            // The sector number has to fit in 32 bits.
            if (p.address / sector > 0xFFFFFFFFull) fail("disc patch LBA exceeds runtime index range");
        }
        // Without an order key the position in the manifest is used, counted from 0. Equal numbers
        // are not refused.
        p.order = fallback(t, "order", index);
        read_conditions(t, p.feature, p.conditions, "patch");
        // when_option and when_value repeat only the first entry in the map's order; the full set
        // is in p.conditions.
        if (!p.conditions.empty()) {
            p.when_option = p.conditions.begin()->first;
            p.when_value = p.conditions.begin()->second;
        }
        if (t.contains("when_integer")) {
            gate(4, "when_integer requires format_version 4");
            const Table& wi = table_at(t, "when_integer");
            only_keys(wi, {"option", "op", "value"}, "when_integer has unknown field: ");
            p.has_when_integer = true;
            p.when_integer_option = required<std::string>(wi, "option");
            const std::string op = required<std::string>(wi, "op");
            if (!parse_integer_predicate_op(op, p.when_integer_op))
                fail("when_integer op must be eq, ne, lt, le, gt, or ge");
            p.when_integer_value = required<toml::integer>(wi, "value");
            // The bounds and the step come from the option itself, so the option section must have
            // been read before.
            const ModOption* o = integer_option(p.feature, p.when_integer_option);
            if (!o) fail("when_integer must reference a same-feature integer option");
            const int64_t v = p.when_integer_value;
            if (v < o->min || v > o->max) fail("when_integer value is outside option bounds");
            // Equality needs a value the option can take. With min 0 and step 5, eq 7 is refused
            // because 7 leaves 2, while lt 7 is fine since it still divides the values.
            if (p.when_integer_op == ModIntegerPredicateOp::eq || p.when_integer_op == ModIntegerPredicateOp::ne) {
                if (o->step < 1 ||
                    (static_cast<uint64_t>(v) - static_cast<uint64_t>(o->min)) % static_cast<uint64_t>(o->step) != 0)
                    fail("when_integer equality value is not selectable");
            }
        }
        pkg.patches.push_back(std::move(p));
        ++index;
    }
}

// Each payload is read in full during this pass, so loading a package with large overlays costs
// disk time on every scan and every install.
void Reader::overlays() {
    if (!root.contains("overlay")) return;
    if (!feature_style) fail("disc overlays require explicit [[feature]] ownership");
    int64_t index = 0;
    for (const Table& t : array_at(root, "overlay")) {
        ModOverlay ov;
        ov.feature = required<std::string>(t, "feature");
        if (!find_feature(pkg, ov.feature)) fail("overlay references unknown feature");
        const std::string target = required<std::string>(t, "target");
        if (target == "disc_raw") ov.target = ModPatchTarget::disc_raw;
        else if (target == "disc_user") ov.target = ModPatchTarget::disc_user;
        else fail("overlay target must be disc_raw or disc_user");
        const int64_t offset = required<toml::integer>(t, "offset");
        if (offset < 0) fail("overlay offset is negative");
        ov.offset = static_cast<uint64_t>(offset);
        const std::string file = required<std::string>(t, "file");
        // The name is checked as text before it is joined to the package folder; the link test
        // further down needs the joined path.
        if (!safe_archive_name(file)) fail("overlay file path is unsafe");
        ov.file = pkg.folder / fs::path(file);
        // A link may not lead the payload out of the package; a missing file is
        // left to the reader below, which names it.
        std::error_code ec;
        if (fs::exists(ov.file, ec) && !path_resolves_inside(pkg.folder, ov.file)) fail("overlay file path is unsafe");
        ov.sha256 = required<std::string>(t, "sha256");
        // This hash is optional and only its form is checked here. It is kept in the record and
        // not compared with the payload, which has its own hash in sha256.
        ov.expected_sha256 = optional<std::string>(t, "expected_sha256", "");
        if (!is_sha256_hex(ov.sha256) || !(ov.expected_sha256.empty() || is_sha256_hex(ov.expected_sha256)))
            fail("overlay hashes must be lowercase SHA-256");
        std::string actual, why;
        uint64_t length = 0;
        // One pass yields both the digest and the length, so size is what was measured and not a
        // number taken from the manifest.
        if (!fingerprint_file(ov.file, actual, length, &why)) fail(why);
        if (length == 0) fail("overlay payload is empty");
        if (actual != ov.sha256) fail("overlay payload checksum failed");
        // Written as a subtraction because offset + length could itself wrap around.
        if (ov.offset > UINT64_MAX - length) fail("overlay range overflows");
        ov.size = length;
        ov.order = fallback(t, "order", index);
        read_conditions(t, ov.feature, ov.conditions, "overlay");
        // This condition depends on a feature of a named package. Only the form of the ids is
        // checked, as that package may be absent.
        if (t.contains("when_feature")) {
            gate(4, "overlay when_feature requires format_version 4");
            const Table& wf = table_at(t, "when_feature");
            only_keys(wf, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
            ov.has_when_feature = true;
            ov.when_feature_package = required<std::string>(wf, "package");
            ov.when_feature_feature = required<std::string>(wf, "feature");
            ov.when_feature_enabled = required<toml::boolean>(wf, "enabled");
            if (!valid_id(ov.when_feature_package) || !valid_id(ov.when_feature_feature))
                fail("overlay when_feature references an invalid id");
        }
        pkg.overlays.push_back(std::move(ov));
        ++index;
    }
    // Overlays replace data at fixed disc offsets, so each target must name its exact disc. An
    // empty or malformed disc_sha256 fails here even though targets_and_links() accepted it. A
    // package without overlays is not held to this.
    if (!pkg.overlays.empty()) {
        for (const ModTarget& target : pkg.targets)
            if (!is_sha256_hex(target.disc_sha256))
                fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
    }
}

// Plugins are only named here: the entry gives an id, an order and conditions, and nothing is
// loaded or looked up.
void Reader::plugins() {
    if (!root.contains("plugin")) return;
    if (!feature_style) fail("plugins require explicit [[feature]] ownership");
    gate(5, "plugins require format_version 5");
    int64_t index = 0;
    for (const Table& t : array_at(root, "plugin")) {
        ModPlugin pl;
        pl.feature = required<std::string>(t, "feature");
        if (!find_feature(pkg, pl.feature)) fail("plugin references unknown feature");
        pl.id = required<std::string>(t, "id");
        if (!valid_id(pl.id)) fail("invalid plugin id");
        pl.order = fallback(t, "order", index);
        const std::string netplay = fallback(t, "netplay", std::string());
        // At most one of the two flags is set, and an absent netplay key leaves both unchanged.
        if (netplay == "local_view") pl.netplay_local_view = true;
        else if (netplay == "input") pl.netplay_input = true;
        else if (!netplay.empty()) fail("plugin netplay must be \"local_view\" or \"input\"");
        read_conditions(t, pl.feature, pl.conditions, "plugin");
        pkg.plugins.push_back(std::move(pl));
        ++index;
    }
}

// Only manifests without feature entries may use this section, so its conditions refer to options
// of the feature "legacy".
void Reader::derived_discs() {
    if (!root.contains("derived_disc")) return;
    if (feature_style)
        fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    for (const Table& t : array_at(root, "derived_disc")) {
        ModDerivedDisc d;
        d.kind = fallback(t, "kind", std::string("vcdiff"));
        const std::string patch = required<std::string>(t, "patch");
        // Size and digests are only checked for form in this section; the patch file itself is not
        // read.
        d.patch_sha256 = required<std::string>(t, "patch_sha256");
        d.output_size = required<toml::integer>(t, "output_size");
        d.output_sha256 = required<std::string>(t, "output_sha256");
        if (d.kind != "vcdiff") fail("derived_disc kind must be vcdiff");
        if (!safe_archive_name(patch)) fail("derived_disc patch path is unsafe");
        if (!is_sha256_hex(d.patch_sha256) || !is_sha256_hex(d.output_sha256))
            fail("derived_disc hashes must be lowercase SHA-256");
        if (d.output_size < 1) fail("derived_disc output_size must be positive");
        read_conditions(t, "legacy", d.conditions, "derived_disc");
        // As with patches, the single pair repeats the first condition, and d.conditions holds
        // them all.
        if (!d.conditions.empty()) {
            d.when_option = d.conditions.begin()->first;
            d.when_value = d.conditions.begin()->second;
        }
        d.patch = pkg.folder / fs::path(patch);
        std::error_code ec;
        // The file must exist before path_resolves_inside is asked, so a missing asset is reported
        // by name and not as an unsafe path.
        if (!fs::is_regular_file(d.patch, ec)) fail("derived_disc patch asset is missing: " + patch);
        if (!path_resolves_inside(pkg.folder, d.patch)) fail("derived_disc patch path is unsafe");
        pkg.derived_discs.push_back(std::move(d));
    }
}

}  // namespace

// Shared by scan_root and install_archive. After a false return out may be partly filled and must
// not be used; both callers pass a local record and drop it.
bool ModPackageManager::read_manifest(const fs::path& manifest, ModPackage& out, std::string* error) {
    try {
        std::vector<uint8_t> bytes;
        std::string why;
        if (!read_file_limited(manifest, k_manifest_limit, "manifest is too large", bytes, &why)) fail(why);
        // text is only a view into bytes, so parsing has to be finished before bytes is emptied
        // below.
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        toml::value root = parse_toml_text(text, path_text(manifest), "manifest");
        bytes = {};

        // The record is reset first so that lists from an earlier use cannot mix with the new
        // ones. The reader then works directly on out.
        out = ModPackage();
        Reader r{out, root};
        r.package_keys();
        // overlays() and derived_discs() build their paths from this folder. During an
        // installation it is the staging folder, which is why install_archive moves the paths
        // afterwards.
        out.folder = manifest.parent_path();
        if (r.fv < 1 || r.fv > 9) fail("unsupported format_version");
        if (!valid_id(out.id)) fail("invalid package id");
        // The semantic version check and the character check are joined in one flag, so both
        // failures give the same message.
        bool version_ok = parse_semver(out.version).valid;
        // The version names an install folder: no separators, no control bytes.
        for (unsigned char c : out.version)
            if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) version_ok = false;
        if (!version_ok) fail("invalid semantic version");
        if (out.name.empty()) fail("package name is empty");
        if (out.resolver != "declarative" && !out.resolver.starts_with("builtin:"))
            fail("resolver must be declarative or builtin:<id>");
        if (out.save_compatibility != "shared" && out.save_compatibility != "isolated")
            fail("save_compatibility must be shared or isolated");
        out.prepare = fallback(root, "prepare", std::string());
        // A non-empty provider id needs format 9. This must be settled before resources(), which
        // refuses input-only resources when prepare is empty.
        if (!out.prepare.empty() && (r.fv < 9 || !valid_id(out.prepare)))
            fail("media preparation requires format_version 9 and a valid provider id");
        // The order is part of the behaviour: later sections look up features, options and targets
        // stored by earlier ones, and it also decides which of several mistakes is reported.
        r.targets_and_links();
        r.features();
        r.options();
        r.resources();
        r.constraints();
        r.requirements();
        r.patches();
        r.overlays();
        r.plugins();
        r.derived_discs();
        return true;
    } catch (const std::exception& e) {
        // Failures of the rules above, of the file reading and of the TOML library all arrive here
        // as std::exception, so callers see a return value and one message.
        if (error) *error = path_text(manifest) + ": " + e.what();
        return false;
    }
}

}  // namespace KarvoV4
