// Mod packages: ids, channel names, hex bytes, the bounded whole-file reader,
// the package-relative path rule, fingerprints, versions, option values, the
// per-package lookups and the constraint evaluator. The manifest reader lives
// in mod_packages_manifest.cpp. Hashing goes through the machine core's SHA-256.
#include "mods/mod_packages.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "platform/fs.h"
#include "runtime/core/psx_sha256.h"

namespace fs = std::filesystem;

namespace KarvoV4 {

namespace {

// In C++20, u8string yields char8_t text, which does not convert to std::string, so the UTF-8
// bytes are copied one by one to make the path usable in error messages.
std::string path_text(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string hex_digest(const uint8_t digest[32]) {
    return psx_hex_string(digest, 32);
}

// Requires a character that is_hex_digit accepted, since anything outside the digits and a-f falls
// through to the upper-case formula. 'f' gives 102 - 97 + 10 = 15.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

}  // namespace

// An id is 1 to 96 characters of lower-case letters, digits, '-', '.' and '_'. Because a dot may
// not come first or last, "." and ".." can never be ids, while "a.b" is fine. Path separators and
// upper-case letters are refused as well.
bool valid_id(std::string_view id) {
    if (id.empty() || id.size() > 96) return false;
    if (id.front() == '.' || id.back() == '.') return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

const char* mod_channel_name(ModChannel channel) {
    // The cases are the enumerators' numeric values, so they must stay in step with ModChannel.
    // Any value other than 1 or 2 is named "stable".
    switch (static_cast<int>(channel)) {
    case 1: return "experimental";
    case 2: return "developer";
    default: return "stable";
    }
}

// Matching is exact and case-sensitive. On an unknown name the result is false and out keeps its
// previous value.
bool mod_channel_from_name(std::string_view name, ModChannel& out) {
    if (name == "stable") out = ModChannel::stable;
    else if (name == "experimental") out = ModChannel::experimental;
    else if (name == "developer") out = ModChannel::developer;
    else return false;
    return true;
}

// Blanks and underscores are dropped before the digits are paired, so they may even split a byte:
// "DE_A D" gives 0xDE, 0xAD. Empty text succeeds with no bytes. An odd digit count leaves out
// untouched, but a bad digit found later leaves the bytes decoded so far, so out is meaningful
// only when the result is true.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& out) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '_') continue;
        digits.push_back(c);
    }
    if (digits.size() % 2 != 0) return false;
    out.clear();
    out.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (!is_hex_digit(digits[i]) || !is_hex_digit(digits[i + 1])) return false;
        out.push_back(static_cast<uint8_t>(hex_value(digits[i]) << 4 | hex_value(digits[i + 1])));
    }
    return true;
}

// Reads at most limit + 1 bytes whatever the size the file reports, and never
// opens anything but a regular file for reading (a FIFO would block the scan).
bool read_file_limited(const fs::path& path, uint64_t limit, const char* too_large, std::vector<uint8_t>& out,
                       std::string* error) {
    platform::ReadFailure why = platform::ReadFailure::kNone;
    std::string reason;
    if (platform::read_file_limited(path, limit, out, &reason, &why)) return true;
    // The cause decides the wording: an oversized file gets the caller's own phrase plus the
    // limit, a failed read names the path, and any other cause passes on the platform layer's
    // reason.
    if (error) {
        if (why == platform::ReadFailure::kTooLarge)
            *error = std::string(too_large) + " (the limit is " + platform::describe_byte_limit(limit) + ")";
        else if (why == platform::ReadFailure::kRead)
            *error = "cannot read " + path_text(path);
        else
            *error = reason;
    }
    return false;
}

bool read_file(const fs::path& path, std::vector<uint8_t>& out, std::string* error) {
    return read_file_limited(path, k_mod_read_file_limit, "archive is too large", out, error);
}

// Hashes while reading, one piece at a time: the same answers as read_file
// followed by fingerprint_text, without holding the whole payload.
bool fingerprint_file(const fs::path& path, std::string& sha256, uint64_t& size, std::string* error) {
    auto fail = [&](const std::string& msg) {
        if (error) *error = msg;
        return false;
    };
    platform::RegularFile file;  // a FIFO or device would block the scan
    if (!file.open(path, error)) return false;
    const int fd = file.fd();
    // An early refusal that spares hashing a file already known to be too big. It cannot replace
    // the check in the loop, because the file may grow after it was opened.
    if (file.size() > k_mod_read_file_limit)
        return fail("archive is too large (the limit is " +
                    platform::describe_byte_limit(k_mod_read_file_limit) + ")");
    std::vector<uint8_t> piece(1u << 20);
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, piece.data(), piece.size());
        if (n < 0) {
            // A signal may interrupt the read before any data arrives; that is not a failure, so
            // the same read is tried again.
            if (errno == EINTR) continue;
            return fail("cannot read " + path_text(path));
        }
        if (n == 0) break;
        // The running total is checked before the piece enters the hash, so the limit holds for
        // the bytes really read and not just for the reported size.
        total += static_cast<uint64_t>(n);
        if (total > k_mod_read_file_limit)
            return fail("archive is too large (the limit is " +
                        platform::describe_byte_limit(k_mod_read_file_limit) + ")");
        psx_sha256_update(&ctx, piece.data(), static_cast<size_t>(n));
    }
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    // Both results are written only after the whole file was hashed, so a failure leaves the
    // caller's sha256 and size as they were.
    sha256 = hex_digest(digest);
    size = total;
    return true;
}

// Judges the text alone, without touching the disk; path_resolves_inside is the check that follows
// links. Absolute names and drive prefixes such as "C:" are refused before normalising.
bool safe_archive_name(std::string_view text) {
    if (text.empty() || text.size() > 512) return false;
    if (text[0] == '/' || text[0] == '\\') return false;
    if (text.size() >= 2 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) &&
        text[1] == ':')
        return false;
    // Normalising first means only the ".." parts that climb out of the root survive: "a/../b"
    // becomes "b" and passes, "../a" keeps its ".." and fails. "a/.." collapses to "." and "a/"
    // ends in an empty part, so both are refused.
    const fs::path normal = fs::path(std::string(text)).lexically_normal();
    for (const fs::path& part : normal) {
        const std::string s = part.native();
        if (s.empty() || s == "." || s == "..") return false;
    }
    return true;
}

std::string fingerprint_text(std::string_view text) {
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    return hex_digest(digest);
}

// Both paths are made canonical, which follows symbolic links and requires that they exist; a
// missing file therefore gives false. An empty folder means the current directory.
bool path_resolves_inside(const fs::path& folder, const fs::path& candidate) {
    std::error_code ec;
    const fs::path base = fs::canonical(folder.empty() ? fs::path(".") : folder, ec);
    if (ec) return false;
    const fs::path real = fs::canonical(candidate, ec);
    if (ec) return false;
    const fs::path rel = real.lexically_relative(base);
    if (rel.empty()) return false;
    if (rel.has_root_name() && rel.has_root_directory()) return false;
    // The comparison covers a whole path component. With base /m/a, the file /m/b/x becomes
    // "../b/x" and is refused, while a file named "..x" inside the folder is accepted.
    if (*rel.begin() == "..") return false;
    // The folder itself does not count as being inside.
    return !(rel == ".");
}

bool parse_value_encoding(std::string_view name, ModValueEncoding& out) {
    if (name == "u8") out = ModValueEncoding::u8;
    else if (name == "u16le") out = ModValueEncoding::u16le;
    else if (name == "u32le") out = ModValueEncoding::u32le;
    else if (name == "mips_lui_ori_u32") out = ModValueEncoding::mips_lui_ori_u32;
    else return false;
    return true;
}

bool parse_integer_predicate_op(std::string_view name, ModIntegerPredicateOp& out) {
    // The position in this list is cast straight to the enum, so the order must match the
    // enumerators of ModIntegerPredicateOp.
    static const char* const k_names[] = {"eq", "ne", "lt", "le", "gt", "ge"};
    for (int i = 0; i < 6; ++i) {
        if (name == k_names[i]) {
            out = static_cast<ModIntegerPredicateOp>(i);
            return true;
        }
    }
    return false;
}

// The number of bytes the encoded form occupies in the target, which is not always the size of the
// value: mips_lui_ori_u32 spans two 4-byte instructions that together carry one 32-bit value, as
// value_encoding_limit shows.
uint64_t value_encoding_width(ModValueEncoding encoding) {
    switch (encoding) {
    case ModValueEncoding::u8: return 1;
    case ModValueEncoding::u16le: return 2;
    case ModValueEncoding::u32le: return 4;
    case ModValueEncoding::mips_lui_ori_u32: return 8;
    }
    return 0;
}

uint64_t value_encoding_limit(ModValueEncoding encoding) {
    switch (encoding) {
    case ModValueEncoding::u8: return 255;
    case ModValueEncoding::u16le: return 65535;
    case ModValueEncoding::u32le:
    case ModValueEncoding::mips_lui_ori_u32: return 4294967295u;
    }
    return 0;
}

// Checks the two ends of the option's range after the addend, which covers every value between
// them. For u8 and addend 1, a range of -1..254 maps to 0..255 and fits, whereas a maximum of 255
// would give 256 and is refused. A sum that overflows int64 is refused too.
bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend) {
    int64_t lo = 0, hi = 0;
    if (__builtin_add_overflow(option.min, addend, &lo)) return false;
    if (__builtin_add_overflow(option.max, addend, &hi)) return false;
    if (lo < 0) return false;
    return static_cast<uint64_t>(hi) <= value_encoding_limit(encoding);
}

// ---- versions and option values ----

SemVer parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    const size_t dash = text.find('-');
    std::string_view pre;
    if (dash != std::string_view::npos) {
        core = text.substr(0, dash);
        pre = text.substr(dash + 1);
    }
    int64_t nums[3] = {0, 0, 0};
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        size_t end = core.find('.', pos);
        if (i == 2) {
            if (end != std::string_view::npos) return v;
            end = core.size();
        } else if (end == std::string_view::npos) {
            return v;
        }
        const std::string_view part = core.substr(pos, end - pos);
        if (part.empty()) return v;
        for (char c : part)
            if (c < '0' || c > '9') return v;
        auto r = std::from_chars(part.data(), part.data() + part.size(), nums[i]);
        // Digits alone are not enough: a number too large for int64 is reported by from_chars and
        // makes the version invalid.
        if (r.ec != std::errc() || r.ptr != part.data() + part.size()) return v;
        pos = end + 1;
    }
    v.major = nums[0];
    v.minor = nums[1];
    v.patch = nums[2];
    v.pre_release = std::string(pre);
    v.valid = true;
    return v;
}

// Returns exactly -1, 0 or 1. If either side is not a valid version, both are compared as plain
// text, so some order still exists for free-form version strings.
int compare_semver(std::string_view a, std::string_view b) {
    const SemVer x = parse_semver(a);
    const SemVer y = parse_semver(b);
    if (!x.valid || !y.valid) {
        const int c = a.compare(b);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (x.major != y.major) return x.major < y.major ? -1 : 1;
    if (x.minor != y.minor) return x.minor < y.minor ? -1 : 1;
    if (x.patch != y.patch) return x.patch < y.patch ? -1 : 1;
    // With equal numbers, a release ranks above its pre-releases: 1.0.0 is newer than 1.0.0-rc.
    if (x.pre_release.empty() != y.pre_release.empty()) return x.pre_release.empty() ? 1 : -1;
    const int c = x.pre_release.compare(y.pre_release);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool version_satisfies(std::string_view version, std::string_view range) {
    if (range.empty() || range == "*") return true;
    // The two-character operators must be tested before ">" and "<"; otherwise ">=1.0.0" would
    // match ">" and leave "=1.0.0" as the version.
    if (range.starts_with(">=")) return compare_semver(version, range.substr(2)) >= 0;
    if (range.starts_with("<=")) return compare_semver(version, range.substr(2)) <= 0;
    if (range.starts_with(">")) return compare_semver(version, range.substr(1)) > 0;
    if (range.starts_with("<")) return compare_semver(version, range.substr(1)) < 0;
    // A caret range accepts the same major number from the given version upwards: "^1.2.0" takes
    // 1.9.0 but not 2.0.0 or 1.1.9. Unlike the other operators, it demands that both sides parse.
    if (range.starts_with("^")) {
        const SemVer want = parse_semver(range.substr(1));
        const SemVer have = parse_semver(version);
        return want.valid && have.valid && want.major == have.major && compare_semver(version, range.substr(1)) >= 0;
    }
    // Without an operator the range is an exact text match, so "1.0" does not satisfy "1.0.0".
    return version == range;
}

// Accepts only the one spelling that std::to_string would produce, so equal numbers also have
// equal text. "007", "-0" and "+7" are refused. Trailing characters are refused after out was set
// ("12x" leaves 12 there), so use out only when the result is true.
bool parse_canonical_int64(std::string_view text, int64_t& out) {
    if (text.empty()) return false;
    int64_t v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc()) return false;
    out = v;
    if (r.ptr != text.data() + text.size()) return false;
    return std::to_string(v) == text;
}

bool valid_option_value(const ModOption& option, std::string_view value) {
    switch (option.type) {
    case ModOptionType::boolean: return value == "true" || value == "false";
    case ModOptionType::choice:
        for (const ModChoice& c : option.choices)
            if (c.value == value) return true;
        return false;
    // Every type other than boolean and choice is checked as an integer.
    default: break;
    }
    int64_t v = 0;
    if (!parse_canonical_int64(value, v)) return false;
    // The step test here must come before the remainder below, which would otherwise divide by
    // zero.
    if (v < option.min || v > option.max || option.step <= 0) return false;
    // Steps are counted from min, not from zero: with min 3 and step 5, the value 13 gives 10 % 5
    // = 0 and passes, while 10 gives 7 and fails. Unsigned subtraction yields the true distance
    // even where the signed difference would overflow, given that v is at least min.
    const uint64_t diff = static_cast<uint64_t>(v) - static_cast<uint64_t>(option.min);
    return diff % static_cast<uint64_t>(option.step) == 0;
}

// ---- per-package lookups ----

const ModFeature* find_feature(const ModPackage& package, std::string_view feature) {
    for (const ModFeature& f : package.features)
        if (f.id == feature) return &f;
    return nullptr;
}

const ModOption* find_option(const ModPackage& package, std::string_view feature, std::string_view option) {
    for (const ModOption& o : package.options)
        if (o.feature == feature && o.id == option) return &o;
    return nullptr;
}

const ModResource* find_resource(const ModPackage& package, std::string_view feature, std::string_view resource) {
    for (const ModResource& r : package.resources)
        if (r.feature == feature && r.id == resource) return &r;
    return nullptr;
}

bool is_feature_enabled(const ModPackage&, const ModSelection& selection, const ModFeature& feature) {
    // A legacy feature has no switch of its own and follows the package-wide one. For other
    // features selection.enabled plays no part: an explicit user choice wins, and without one the
    // manifest's default applies.
    if (feature.legacy) return selection.enabled;
    auto it = selection.features.find(feature.id);
    if (it != selection.features.end() && it->second.enabled.has_value()) return *it->second.enabled;
    return feature.default_enabled;
}

bool has_enabled_feature(const ModPackage& package, const ModSelection& selection) {
    for (const ModFeature& f : package.features)
        if (is_feature_enabled(package, selection, f)) return true;
    return false;
}

// Looks for the user's stored value first, in selection.values for a legacy feature and in the
// feature's own map otherwise, then falls back to the option's default. The stored text is
// returned as it is, without checking it through valid_option_value. An option that neither source
// knows gives an empty string.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   std::string_view feature, std::string_view option) {
    const ModFeature* f = find_feature(package, feature);
    const std::string key(option);
    if (f && f->legacy) {
        auto it = selection.values.find(key);
        if (it != selection.values.end()) return it->second;
    } else if (f) {
        auto fs_it = selection.features.find(f->id);
        if (fs_it != selection.features.end()) {
            auto it = fs_it->second.values.find(key);
            if (it != fs_it->second.values.end()) return it->second;
        }
    }
    const ModOption* o = find_option(package, feature, option);
    return o ? o->default_value : std::string();
}

// All conditions must hold, and defaults count like chosen values because the comparison uses the
// effective value. An empty map matches.
bool conditions_match(const ModPackage& package, const ModSelection& selection, std::string_view feature,
                      const ModValueMap& conditions) {
    for (const auto& [option, value] : conditions)
        if (effective_option_value(package, selection, feature, option) != value) return false;
    return true;
}

const ModPackage* find_selected(const ModCatalog& catalog, const std::string& package_id,
                                const ModSelection& selection) {
    const auto it = catalog.find(package_id);
    return it == catalog.end() ? nullptr : find_selected_version(it->second, selection);
}

const ModPackage* find_selected_version(const std::map<std::string, ModPackage>& versions,
                                        const ModSelection& selection) {
    if (versions.empty()) return nullptr;
    // A pinned version is binding: if it is not in the catalog the result is null, with no
    // fallback to another version.
    if (!selection.version.empty()) {
        const auto v = versions.find(selection.version);
        return v == versions.end() ? nullptr : &v->second;
    }
    const ModPackage* best = nullptr;
    const std::string* best_version = nullptr;
    for (const auto& [version, package] : versions) {
        // The map is ordered by text, where "1.10.0" comes before "1.9.0", so its last entry need
        // not be the newest and each one is compared by version. The strict comparison keeps the
        // earlier entry on a tie.
        if (!best || compare_semver(version, *best_version) > 0) {
            best = &package;
            best_version = &version;
        }
    }
    return best;
}

// ---- constraints ----

bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModValueGetter& get,
                          std::string* error) {
    // Only the ordering kind is evaluated here; any other kind is refused without setting error.
    // runtime_constraint_satisfied handles the rest.
    if (constraint.kind != ModConstraintKind::ordered_integer) return false;
    const auto& ids = constraint.options;
    // Comparing neighbours is enough to prove the order of the whole list. For nondecreasing
    // values 10, 20, 15 the first pair passes and the second fails, and the message names that
    // second pair. A list of fewer than two options always passes.
    for (size_t i = 1; i < ids.size(); ++i) {
        int64_t a = 0, b = 0;
        if (!parse_canonical_int64(get(ids[i - 1]), a) || !parse_canonical_int64(get(ids[i]), b)) {
            if (error) *error = "constraint references a non-integer value";
            return false;
        }
        const bool up = constraint.direction == ModOrderDirection::nondecreasing;
        // Equal values satisfy both directions.
        if (up ? b >= a : a >= b) continue;
        if (error) {
            auto label = [&](const std::string& id) {
                const ModOption* o = find_option(package, constraint.feature, id);
                return o ? o->label : id;
            };
            *error = label(ids[i - 1]) +
                     (up ? " must be less than or equal to " : " must be greater than or equal to ") +
                     label(ids[i]);
        }
        return false;
    }
    return true;
}

bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* error) {
    const ModFeature* owner = find_feature(package, constraint.feature);
    // A constraint binds only while the feature that owns it is enabled; with the owner disabled
    // or unknown it counts as satisfied.
    if (!owner || !is_feature_enabled(package, selection, *owner)) return true;
    if (constraint.kind == ModConstraintKind::ordered_integer) {
        return constraint_satisfied(
            package, constraint,
            [&](const std::string& id) { return effective_option_value(package, selection, constraint.feature, id); },
            error);
    }
    if (constraint.kind == ModConstraintKind::requires_feature) {
        const std::string& r = constraint.requires_feature;
        // The required feature is looked up in this same package. One that does not exist is
        // treated like a disabled one, and its id then stands in for the display name.
        const ModFeature* req = find_feature(package, r);
        const std::string display = (req && !req->name.empty()) ? req->name : r;
        if (!req || !is_feature_enabled(package, selection, *req)) {
            if (error) *error = "requires " + display + " to be enabled";
            return false;
        }
        // Without a named option, the feature being enabled is all that is asked.
        if (constraint.requires_option.empty()) return true;
        // The values are compared as text and a default counts, so the user need not have set the
        // option explicitly.
        if (effective_option_value(package, selection, r, constraint.requires_option) == constraint.requires_value)
            return true;
        if (error) {
            const ModOption* o = find_option(package, r, constraint.requires_option);
            const std::string label = (o && !o->label.empty()) ? o->label : constraint.requires_option;
            *error = "requires " + display + " " + label + " = " + constraint.requires_value;
        }
        return false;
    }
    if (error) *error = "unsupported constraint kind";
    return false;
}

bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string& failed_feature, std::string& message) {
    for (const ModConstraint& c : package.constraints) {
        // A local message keeps both output strings untouched unless a constraint fails. The walk
        // stops at the first failure, so the caller learns about one problem at a time, in the
        // order of the package's constraint list.
        std::string msg;
        if (!runtime_constraint_satisfied(package, selection, c, &msg)) {
            failed_feature = c.feature;
            message = msg;
            return false;
        }
    }
    return true;
}

}  // namespace KarvoV4
