// Mod packages: the in-memory record of one package folder (manifest.toml plus
// the files it names), the manifest reader that fills and fully checks it, and
// the text primitives everybody who handles packages shares (ids, versions,
// option values, constraints, per-package lookups).
//
// Design notes:
// - Records are plain values: public members, no back pointers; entries refer
//   to each other by id strings. Containers keep manifest order.
// - A record that read_manifest accepted is internally consistent: every id
//   reference resolves, every default is a valid option value, every patch
//   fits its target. Later stages rely on that and do not check again.
// - Option values are text everywhere ("true"/"false", canonical decimal, or a
//   choice value); maps order keys byte-wise.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/toml_guard.h"

namespace KarvoV4 {

enum class ModChannel : int {
    stable = 0,        // "stable"
    experimental = 1,  // "experimental"
    developer = 2,     // "developer", stripped unless developer content is allowed
};

enum class ModPackageOrigin : int {
    bundled = 0,    // shipped with the program
    installed = 1,  // installed by the user
};

enum class ModPatchTarget : int {
    main_exe = 0,   // guest address in the main executable
    disc_raw = 1,   // byte offset in the raw 2352-byte-sector image ("disc" in a patch)
    disc_user = 2,  // byte offset in the 2048-byte user-data image
};

enum class ModValueEncoding : int {
    u8 = 0,                // 1 byte
    u16le = 1,             // 2 bytes, little-endian
    u32le = 2,             // 4 bytes, little-endian
    mips_lui_ori_u32 = 3,  // 8 bytes: LUI/ORI pair, the value in the two immediates
};

enum class ModIntegerPredicateOp : int { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };

enum class ModOptionType : int { boolean = 0, choice = 1, integer = 2 };

enum class ModConstraintKind : int { ordered_integer = 0, requires_feature = 1 };

enum class ModOrderDirection : int { nondecreasing = 0, nonincreasing = 1 };

using ModValueMap = std::map<std::string, std::string>;  // option id -> value text

struct ModAuthorLink {
    std::string name;  // non-empty, unique within the package
    std::string url;   // "http://" or "https://"
};

struct ModTarget {
    std::string game_id;      // non-empty; "*" matches every game
    std::string exe_sha256;   // lowercase hex, empty = any executable
    std::string disc_sha256;  // lowercase hex, empty = any disc
};

struct ModRequirement {  // one [[dependency]]
    std::string id;            // valid id of another package
    std::string version = "*";  // version range
};

struct ModFeature {
    std::string id;                           // valid, unique within the package
    std::string name;                         // non-empty
    std::string author;
    std::string description;
    std::string group = "General";            // launcher grouping label
    ModChannel channel = ModChannel::stable;  // the package's channel unless set
    bool default_enabled = false;             // on when the user made no choice
    bool hidden = false;                      // not listed when hidden ones are suppressed
    bool legacy = false;                      // the one feature of a legacy package
};

struct ModChoice {
    std::string value;  // stored option value
    std::string label;  // shown to the user
};

struct ModOption {
    std::string feature;  // owning feature id
    std::string id;       // valid; (feature, id) unique within the package
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = ModOptionType::boolean;
    std::string default_value;    // canonical text of the default
    int64_t min = 0;              // integer: lowest value
    int64_t max = 0;              // integer: highest value
    int64_t step = 1;             // integer: values are min + k * step
    std::vector<ModChoice> choices;  // choice: in manifest order
    std::string disabled_by;      // boolean option of the same feature, or empty
};

struct ModConstraint {
    std::string feature;  // owning feature
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    ModOrderDirection direction = ModOrderDirection::nondecreasing;  // ordered_integer
    std::vector<std::string> options;  // ordered_integer: >= 2 integer options of feature
    std::string requires_feature;      // requires_feature: feature of this package
    std::string requires_option;       // requires_feature: option of that feature, or empty
    std::string requires_value;        // empty exactly when requires_option is empty
};

struct ModFeatureRequirement {  // one [[requirement]]
    std::string feature;           // owning feature
    std::string package;           // another package's id
    std::string version = "*";     // version range
    std::string requires_feature;  // feature id in that package
    ModValueMap conditions;        // applies only while the owner's options match
};

struct ModPatchField {
    uint64_t offset = 0;          // inside the patch's expected bytes
    std::vector<uint8_t> replace;  // literal field; empty for a dynamic field
    std::string option;           // dynamic: integer option of the same feature
    ModValueEncoding encoding = ModValueEncoding::u8;  // dynamic
    int64_t addend = 0;           // dynamic; 0 for a literal field
};

struct ModPatch {
    std::string feature;  // owning feature
    ModPatchTarget target = ModPatchTarget::main_exe;
    uint64_t address = 0;           // guest address, or byte offset into the disc image
    std::vector<uint8_t> expected;  // guard bytes, non-empty
    std::vector<uint8_t> replace;   // literal replacement, same length as expected
    // replace-from group
    std::string replace_from_option;  // integer option of the same feature
    ModValueEncoding encoding = ModValueEncoding::u8;
    uint64_t replace_from_offset = 0;  // of the encoded value inside expected
    int64_t addend = 0;                // added to the option value before encoding
    bool omit_when_default = false;    // no write while the option holds its default
    // conditions
    std::string when_option;  // first key of conditions, or empty
    std::string when_value;   // its value
    ModValueMap conditions;   // over options of the same feature
    // integer predicate
    bool has_when_integer = false;
    std::string when_integer_option;  // integer option of the same feature
    ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
    int64_t when_integer_value = 0;
    std::vector<ModPatchField> fields;  // sparse fields inside expected
    int64_t order = 0;                  // sort key; default the array position
};

struct ModOverlay {
    std::string feature;  // owning feature
    ModPatchTarget target = ModPatchTarget::disc_raw;  // disc_raw or disc_user
    uint64_t offset = 0;            // byte offset in the disc image
    std::filesystem::path file;     // package folder / package-relative name
    std::string sha256;             // lowercase hex of the file's bytes
    std::string expected_sha256;    // lowercase hex of the covered disc bytes, or empty
    uint64_t size = 0;              // file length in bytes, measured at read time
    ModValueMap conditions;         // over options of the same feature
    bool has_when_feature = false;
    std::string when_feature_package;  // a package id
    std::string when_feature_feature;  // a feature id in that package
    bool when_feature_enabled = true;  // applies while that feature's state equals this
    int64_t order = 0;                 // sort key; default the array position
};

struct ModPlugin {
    std::string feature;  // owning feature
    std::string id;       // compiled-in plugin id
    ModValueMap conditions;
    int64_t order = 0;             // sort key; default the array position
    bool netplay_local_view = false;  // at most one of the two is set
    bool netplay_input = false;
};

struct ModResource {
    std::string feature;  // owning feature
    std::string id;       // valid; (feature, id) unique within the package
    std::string label;    // non-empty
    std::string description;
    std::string file_patterns;     // file-dialog patterns
    std::string file_description;  // file-dialog description
    std::string format = "file";   // file, directory, folder, n64-rom, psx-disc
    bool required = false;         // an enabled feature needs a path for it
    int64_t size = 0;              // verified media: exact bytes, 1..536870912
    std::string sha256;            // verified media: lowercase hex
    std::string shared_source;     // input resources: shared source binding name
    bool input_only = false;       // only an input of the media preparer
    bool hidden = false;           // not listed by the launcher's mod pages
    std::string default_path;      // package-relative default file or folder
};

struct ModDerivedDisc {  // legacy packages only
    std::string kind = "vcdiff";
    std::filesystem::path patch;  // package folder / package-relative patch name
    std::string patch_sha256;     // lowercase hex of the patch file
    int64_t output_size = 0;      // bytes of the derived image, >= 1
    std::string output_sha256;    // lowercase hex of the derived image
    std::string when_option;      // first key of conditions
    std::string when_value;
    ModValueMap conditions;       // over options of the feature "legacy"
};

struct ModPackage {
    uint32_t format_version = 0;  // 1..9 after validation
    std::string id;
    std::string version;  // semantic version
    std::string name;     // non-empty after validation
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;  // "Project page" when a source link has no label
    std::string source_url;   // "http://" or "https://"
    std::string resolver = "declarative";  // or "builtin:<name>"
    std::string prepare;                   // media preparer id, or empty
    std::string save_compatibility = "shared";  // or "isolated"
    ModChannel channel = ModChannel::stable;
    ModPackageOrigin origin = ModPackageOrigin::installed;
    std::filesystem::path folder;  // the folder holding manifest.toml
    std::vector<ModTarget> targets;  // never empty after validation
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;  // never empty after validation
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModFeatureRequirement> requirements;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

struct ModFeatureSelection {
    std::optional<bool> enabled;         // absent: the feature follows default_enabled
    ModValueMap values;                  // option id -> value text
    std::map<std::string, std::string> resources;  // resource id -> UTF-8 path text
};

struct ModSelection {
    bool enabled = false;  // on/off of a legacy package
    std::string version;   // chosen version; empty = the highest installed
    ModValueMap values;    // option values of a legacy package
    std::map<std::string, ModFeatureSelection> features;  // feature-style choices
};

using ModCatalog = std::map<std::string, std::map<std::string, ModPackage>>;  // id -> version -> package

// The plan resolution builds from the selections for one game image. The
// package pointers point into the manager's catalog and stay valid only while
// it is unchanged.
struct ModResolution {
    struct Write {
        struct Field {
            uint64_t offset = 0;         // relative to the write's address
            std::vector<uint8_t> bytes;  // never empty
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        uint64_t address = 0;
        std::vector<uint8_t> expected;  // guard, never empty
        std::vector<uint8_t> replace;   // plain write: as long as expected; sparse: empty
        std::vector<Field> fields;      // sparse write: ascending, inside expected
        std::string package;
        std::string feature;
    };
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        uint64_t offset = 0;
        std::vector<uint8_t> payload;  // read and verified during resolution
        std::string sha256;
        std::string expected_sha256;   // of the covered disc bytes, or empty
        std::string package;
        std::string feature;
    };
    struct DerivedDisc {
        std::string kind;
        std::filesystem::path patch;
        std::string patch_sha256;
        int64_t output_size = 0;
        std::string output_sha256;
        std::string package;
    };
    struct Plugin {
        std::string id;
        std::string package;
        std::string feature;
        bool netplay_local_view = false;
        bool netplay_input = false;
    };
    struct Resource {
        std::string package;
        std::string feature;
        std::string id;
        std::filesystem::path path;
        std::string format;
        std::string sha256;  // verified media only
        std::shared_ptr<const std::vector<uint8_t>> bytes;  // verified media only, shared with the runtime
    };
    struct Diagnostic {
        std::string message;
        std::string key;  // "requirement:P/F", "plugin:<id>" or "<target>:0x<a>-0x<b>"
        std::string package;
        std::string feature;
        std::string other_package;
        std::string other_feature;
    };
    struct ImplicitFeature {
        std::string package;
        std::string feature;
        std::string required_by_package;
        std::string required_by_feature;
    };

    bool ok = false;
    std::string fingerprint;  // SHA-256 of the canonical text; empty unless ok
    std::vector<const ModPackage*> packages;  // dependency order
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<ImplicitFeature> implicit_features;
    std::map<std::string, ModSelection> selections;  // the effective selections; only when ok
    std::vector<std::string> errors;
};

// What a built-in resolver sees of the resolution calling it (only during the call).
struct ModBuiltinResolverContext {
    const std::map<std::string, const ModPackage*>* packages = nullptr;  // passed the target check
    const std::map<std::string, ModSelection>* selections = nullptr;     // effective selections
};

class ModPackageManager {
public:
    ModPackageManager() = default;
    explicit ModPackageManager(std::filesystem::path root_folder) : root(std::move(root_folder)) {}

    std::filesystem::path root;            // the mods root folder
    bool allow_developer_content = false;  // nothing in the program sets it
    std::vector<std::string> manifest_errors;  // one message per rejected manifest
    ModCatalog catalog;                    // every package version found on disk
    std::map<std::string, ModSelection> selections;        // the user's choices
    std::map<std::string, std::filesystem::path> source_bindings;  // shared source -> path

    // Reads and fully checks one manifest. On false, *error (when given) is
    // "<manifest path>: <reason>" and `out` must be discarded.
    static bool read_manifest(const std::filesystem::path& manifest, ModPackage& out, std::string* error);

    // Queries over the stored selections (a missing entry is the empty selection).
    const ModPackage* selected_package(const std::string& id) const;
    const ModFeature* selected_feature(const std::string& id, const std::string& feature) const;
    bool feature_enabled(const std::string& id, const std::string& feature) const;
    bool feature_implicitly_enabled(const std::string& id, const std::string& feature) const;
    std::string feature_option_value(const std::string& id, const std::string& feature,
                                     const std::string& option) const;
    std::string feature_option_value(const ModResolution& plan, const std::string& id, const std::string& feature,
                                     const std::string& option) const;
    std::filesystem::path feature_resource_path(const std::string& id, const std::string& feature,
                                                const std::string& resource) const;
    std::vector<std::string> dormant_selections() const;
    // The stored selections with every feature that enabled features of other
    // packages require switched on; each unmet requirement is reported.
    std::map<std::string, ModSelection> effective_selections(std::vector<ModResolution::ImplicitFeature>* implicit,
                                                             std::vector<ModResolution::Diagnostic>* diagnostics,
                                                             std::vector<std::string>* messages) const;

    // Edits: all-or-nothing on one package's selection.
    bool set_enabled(const std::string& id, bool on, std::string* error);
    bool select_version(const std::string& id, const std::string& version, std::string* error);
    bool set_option(const std::string& id, const std::string& option, const std::string& value, std::string* error);
    bool set_feature_enabled(const std::string& id, const std::string& feature, bool on, std::string* error);
    bool set_feature_option(const std::string& id, const std::string& feature, const std::string& option,
                            const std::string& value, std::string* error);
    bool set_feature_resource_path(const std::string& id, const std::string& feature, const std::string& resource,
                                   const std::filesystem::path& path, std::string* error);

    // state.toml in `root`.
    bool load_state(std::string* error);
    bool save_state(std::string* error) const;

    // The checked plan for one game image; `preview` leaves out the resources
    // of packages that have a media preparer.
    ModResolution resolve(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256,
                          bool preview) const;

    // The catalog on disk: bundled, installed, and the older packages tree
    // (moved into installed by every scan).
    void set_root(std::filesystem::path root_folder);  // empties catalog, selections, bindings
    std::filesystem::path installed_root() const;
    void migrate_legacy_root();
    bool scan(std::string* error);
    bool scan_root(const std::filesystem::path& folder, ModPackageOrigin origin, std::string* error);
    bool remove_version(const std::string& id, const std::string& version, std::string* error);
    // Checks, extracts through .staging and publishes installed/<id>/<version>.
    bool install_archive(const std::filesystem::path& archive, std::string* id, std::string* version,
                         std::string* error);
    // Runs the media preparers of enabled features (`secondary` picks the
    // second function); selections change only on success.
    bool prepare_resources(const std::string& game_id, const std::filesystem::path& source_path,
                           const std::filesystem::path& cache_folder, std::string* error, bool secondary);
};

// Ids, channels, bytes and files.
bool valid_id(std::string_view id);
const char* mod_channel_name(ModChannel channel);
bool mod_channel_from_name(std::string_view name, ModChannel& out);
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& out);
constexpr uint64_t k_mod_read_file_limit = 268435456;  // bytes
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error);
// The same reader with another limit and its own message for a longer file.
bool read_file_limited(const std::filesystem::path& path, uint64_t limit, const char* too_large,
                       std::vector<uint8_t>& out, std::string* error);
bool safe_archive_name(std::string_view text);
std::string fingerprint_text(std::string_view text);  // lowercase hex SHA-256
// read_file's limit and messages, hashing the file as it is read: on success
// `sha256` is its lowercase hex SHA-256 and `size` its length in bytes.
bool fingerprint_file(const std::filesystem::path& path, std::string& sha256, uint64_t& size, std::string* error);
// True when `candidate` exists and its canonical form lies strictly inside the
// canonical `folder` (links and ".." cannot escape).
bool path_resolves_inside(const std::filesystem::path& folder, const std::filesystem::path& candidate);

// Largest manifest or state file; the TOML guards themselves (UTF-8, nesting)
// are config/toml_guard.h.
constexpr uint64_t k_mod_toml_limit = k_toml_size_limit;  // bytes

// Value encodings and predicates.
bool parse_value_encoding(std::string_view name, ModValueEncoding& out);
bool parse_integer_predicate_op(std::string_view name, ModIntegerPredicateOp& out);
uint64_t value_encoding_width(ModValueEncoding encoding);  // bytes written
uint64_t value_encoding_limit(ModValueEncoding encoding);  // largest value
bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend);

// Versions and option values.
struct SemVer {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string pre_release;  // text after the first "-", possibly empty
    bool valid = false;
};
SemVer parse_semver(std::string_view text);
int compare_semver(std::string_view a, std::string_view b);  // only the sign counts
bool version_satisfies(std::string_view version, std::string_view range);
bool parse_canonical_int64(std::string_view text, int64_t& out);
bool valid_option_value(const ModOption& option, std::string_view value);

// Per-package lookups over the stored lists (first match wins).
const ModFeature* find_feature(const ModPackage& package, std::string_view feature);
const ModOption* find_option(const ModPackage& package, std::string_view feature, std::string_view option);
const ModResource* find_resource(const ModPackage& package, std::string_view feature, std::string_view resource);
bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature);
bool has_enabled_feature(const ModPackage& package, const ModSelection& selection);
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   std::string_view feature, std::string_view option);
bool conditions_match(const ModPackage& package, const ModSelection& selection, std::string_view feature,
                      const ModValueMap& conditions);
const ModPackage* find_selected(const ModCatalog& catalog, const std::string& package_id,
                                const ModSelection& selection);
// The same choice among one id's versions, for walks that already stand on them.
const ModPackage* find_selected_version(const std::map<std::string, ModPackage>& versions,
                                        const ModSelection& selection);

// Constraints. The getter maps an option id of the constraint's feature to its value text.
using ModValueGetter = std::function<std::string(const std::string& option_id)>;
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModValueGetter& get,
                          std::string* error);
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* error);
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string& failed_feature, std::string& message);

// Selections: requirement propagation, the edit cascade, resource paths.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature,
                                std::set<std::string>& visiting, std::string* error);
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);
std::filesystem::path package_default_path(const ModPackage& package, const ModResource& resource);
std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              std::string_view feature, std::string_view resource);

// Removes developer-channel features and what they own; true when a feature is left.
bool strip_developer_features(ModPackage& package);

// state.toml quoting: a basic string with \\, \", \n, \r and \uXXXX for other control bytes.
std::string quote_toml(std::string_view text);

// Writes: owned spans, overlaps and the canonical text of a plan.
using ModSpanVisitor = std::function<void(uint64_t address, const uint8_t* written, const uint8_t* guard, uint64_t length)>;
void for_each_owned_span(const ModResolution::Write& write, const ModSpanVisitor& visit);
bool writes_overlap(const ModResolution::Write& a, const ModResolution::Write& b);
bool write_overlap_mismatch(const ModResolution::Write& a, const ModResolution::Write& b, uint64_t& position);
std::string overlap_resource(ModPatchTarget target, uint64_t first_start, uint64_t first_length, uint64_t second_start,
                             uint64_t second_length);
std::string hex_bytes(const std::vector<uint8_t>& bytes);
std::string canonical_resolution(const std::vector<const ModPackage*>& packages,
                                 const std::map<std::string, ModSelection>& selections,
                                 const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources, const std::string& source_disc);

// Built-in resolvers (registry defined with the plugin registry).
using ModBuiltinResolver = std::function<bool(const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                                              std::vector<ModResolution::Write>&, std::vector<std::string>&)>;
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver);
const std::map<std::string, ModBuiltinResolver>& builtin_resolvers();  // process-wide, by id
void mod_clear_builtin_resolvers_for_tests();
// True when a compiled-in plugin has that id (defined with the plugin registry).
bool mod_plugin_registered(const std::string& id);
// Loads verified donor media (defined with media preparation).
bool load_mod_media(const std::filesystem::path& path, const std::string& format, int64_t size,
                    const std::string& sha256, std::shared_ptr<const std::vector<uint8_t>>& out, std::string* error);

// ZIP records and the raw DEFLATE decoder of archive installation.
struct ArchiveEntry {
    std::string name;  // backslashes turned into slashes; a directory keeps its trailing slash
    uint16_t method = 0;  // 0 stored, 8 deflate
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_offset = 0;
    bool directory = false;
};
struct DeflateBits {
    const uint8_t* cursor = nullptr;
    const uint8_t* end = nullptr;
    uint64_t bit_buffer = 0;  // least significant bit next
    unsigned bit_count = 0;
};
struct DeflateHuffman {
    uint16_t count[16] = {};        // codes per length; count[0] = unused symbols
    std::vector<uint16_t> symbols;  // by code length, then symbol value
};
bool inflate_deflate(const uint8_t* input, size_t input_size, size_t expected, std::vector<uint8_t>& out);
bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& table);
bool decode_symbol(DeflateBits& bits, const DeflateHuffman& table, uint16_t& symbol);
// The central directory, checked (structure, names, duplicates, sizes); no file is touched.
bool read_archive_entries(const uint8_t* data, size_t size, std::vector<ArchiveEntry>& entries, std::string* error);
// An entry's path as it is extracted: "." steps and doubled slashes dropped, no trailing slash.
std::string archive_entry_path(const std::string& name);
// One file entry's bytes, inflated into `storage` or pointing into the archive, CRC-checked.
bool extract_archive_entry(const uint8_t* data, size_t size, const ArchiveEntry& entry, std::vector<uint8_t>& storage,
                           const uint8_t*& bytes, size_t& length, std::string* error);

// Media preparers: compiled-in providers that turn a feature's input
// resources into its verified outputs before resolution.
struct ModPrepareContext {
    const ModPackage* package = nullptr;
    std::string feature_id;
    std::filesystem::path source_path;
    std::filesystem::path cache_folder;
    std::filesystem::path base_folder;  // parent of the manager's root
    std::map<std::string, std::filesystem::path> inputs;  // input-only resource id -> path (may be empty)
};
using ModMediaPrepareFn =
    std::function<bool(const ModPrepareContext&, std::map<std::string, std::filesystem::path>&, std::string&)>;
struct MediaPreparer {
    ModMediaPrepareFn primary;
    ModMediaPrepareFn secondary;  // may be empty
};
bool mod_register_media_preparer(const std::string& id, ModMediaPrepareFn primary, ModMediaPrepareFn secondary);
void mod_clear_media_preparers_for_tests();

}  // namespace KarvoV4
