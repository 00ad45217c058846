// Resolution: turns the catalog and the effective selections into one checked
// plan for a game image, then seals it with its canonical text and the
// SHA-256 fingerprint netplay peers compare.
//
// Design notes:
// - Every check that spans packages (targets, dependencies, conflicts,
//   constraints, option values, resolvers, cycles) runs before the decision,
//   so the user sees all of them at once.
// - Writes are accepted first come, first served: each is compared with the
//   accepted ones of the same target; the first disagreeing byte is reported.
// - The canonical text inserts strings without escaping, so a value, version
//   or path holding a line break would make two plans print alike; such a
//   plan is refused instead.
#include <algorithm>
#include <limits>

#include "mods/mod_packages.h"
#include "runtime/core/psx_sha256.h"

namespace fs = std::filesystem;

namespace KarvoV4 {

namespace {

using Write = ModResolution::Write;
using Field = ModResolution::Write::Field;

// Has static lifetime because selection_or_empty hands out references to it.
const ModSelection k_empty_selection{};

// These names go into the canonical text and the collision keys, so renaming one changes the
// fingerprint of plans that use that target.
const char* target_name(ModPatchTarget t) {
    if (t == ModPatchTarget::main_exe) return "main_exe";
    if (t == ModPatchTarget::disc_raw) return "disc_raw";
    return "disc_user";
}

// Digits come out lowest first and are then reversed, without leading zeros: 0x1a0 is buffered as
// 0, a, 1 and returned as 1a0. Zero is handled apart because the loop would produce no digit for
// it.
std::string hex_u64(uint64_t v) {
    static const char k_hex[] = "0123456789abcdef";
    if (v == 0) return "0";
    char buf[16];
    int n = 0;
    while (v) {
        buf[n++] = k_hex[v & 15];
        v >>= 4;
    }
    std::string out;
    while (n) out.push_back(buf[--n]);
    return out;
}

std::string path_text(const fs::path& p) {
    // UTF-8 is used whatever the platform's native path encoding is. The characters are copied one
    // by one because u8string yields char8_t text.
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The result refers into the map or to the static empty selection, so it must not outlive the map.
const ModSelection& selection_or_empty(const std::map<std::string, ModSelection>& map, const std::string& id) {
    const auto it = map.find(id);
    return it == map.end() ? k_empty_selection : it->second;
}

// A manifest entry of feature F is live when F exists and is enabled.
bool live(const ModPackage& p, const ModSelection& s, const std::string& feature) {
    const ModFeature* f = find_feature(p, feature);
    return f && is_feature_enabled(p, s, *f);
}

bool add_checked(int64_t v, int64_t addend, int64_t& out) {
    // The room left is tested before adding, since signed overflow is undefined. With v at the
    // maximum and an addend of 1, v exceeds maximum - 1 and the call fails, leaving out untouched.
    if (addend > 0 && v > std::numeric_limits<int64_t>::max() - addend) return false;
    if (addend < 0 && v < std::numeric_limits<int64_t>::min() - addend) return false;
    out = v + addend;
    return true;
}

// Little-endian encodings; an unknown encoding carries only 0 (no bytes).
bool encode_le(ModValueEncoding enc, int64_t x, std::vector<uint8_t>& bytes) {
    bytes.clear();
    // Negative values have no encoding here, whatever the width. Callers handle mips_lui_ori_u32
    // before they get this far, because its value is split over two places.
    if (x < 0) return false;
    const int index = static_cast<int>(enc);
    if (index < 0 || index > 3) return x == 0;
    const uint64_t width = value_encoding_width(enc);
    if (static_cast<uint64_t>(x) > value_encoding_limit(enc)) return false;
    // Lowest byte first: 0x1234 at width 2 gives 34 12.
    for (uint64_t i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(x) >> (8 * i)));
    return true;
}

bool differs_from_guard(const std::vector<uint8_t>& expected, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // A field that runs past the guard counts as different. It is therefore kept and later refused
    // by write_valid with an error, instead of vanishing as if it changed nothing. Subtracting
    // from the size avoids an overflow in offset + length.
    if (offset > expected.size() || bytes.size() > expected.size() - offset) return true;
    return !std::equal(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset));
}

bool predicate_holds(ModIntegerPredicateOp op, int64_t v, int64_t k) {
    switch (op) {
    case ModIntegerPredicateOp::eq: return v == k;
    case ModIntegerPredicateOp::ne: return v != k;
    case ModIntegerPredicateOp::lt: return v < k;
    case ModIntegerPredicateOp::le: return v <= k;
    case ModIntegerPredicateOp::gt: return v > k;
    case ModIntegerPredicateOp::ge: return v >= k;
    }
    return false;
}

// Decides whether a write has one of two legal shapes: dense, with a replacement as long as the
// guard, or sparse, with an empty replacement and owned fields inside the guard. The collision
// checks index guard and data by these rules, so it must run before them.
bool write_valid(const Write& w) {
    if (w.expected.empty()) return false;
    if (w.fields.empty()) return w.replace.size() == w.expected.size();
    if (!w.replace.empty()) return false;
    uint64_t end = 0;
    for (const Field& f : w.fields) {
        // Fields must ascend without overlapping. After a field at offset 0 with 4 bytes, offset 4
        // is accepted and offset 2 is refused.
        if (f.bytes.empty() || f.offset < end) return false;
        if (f.offset > w.expected.size() || f.bytes.size() > w.expected.size() - f.offset) return false;
        end = f.offset + f.bytes.size();
    }
    return true;
}

// Leaves out the target, which the caller has already matched, and the package and feature, so
// that two packages shipping the same patch count as agreeing.
bool same_write(const Write& a, const Write& b) {
    if (a.address != b.address || a.expected != b.expected || a.replace != b.replace) return false;
    if (a.fields.size() != b.fields.size()) return false;
    for (size_t i = 0; i < a.fields.size(); ++i)
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
    return true;
}

// Half-open range end, saturated so an address near the top cannot wrap.
uint64_t range_end(uint64_t start, uint64_t length) {
    return length > std::numeric_limits<uint64_t>::max() - start ? std::numeric_limits<uint64_t>::max()
                                                                 : start + length;
}

// Working state of one resolve call. It holds references to the manager, the disc hash and the
// plan, so these must outlive it. resolve fills it by aggregate initialization, which ties the
// order of the fields to that call.
struct Resolver {
    const ModPackageManager& m;
    const std::string& disc_sha256;
    bool preview;
    ModResolution& plan;
    // Starts as the result of effective_selections and is moved into the plan on success.
    std::map<std::string, ModSelection> effective;
    // Enabled packages that match the image. The pointers lead into the manager's catalog, so the
    // catalog must not change while a plan uses them.
    std::map<std::string, const ModPackage*> enabled;
    std::map<std::string, int> visits;  // 0 unvisited, 1 visiting, 2 done

    const ModSelection& sel(const std::string& id) const { return selection_or_empty(effective, id); }
    // Errors are gathered, not thrown; one entry is enough to keep the plan from becoming ok.
    void error(std::string msg) { plan.errors.push_back(std::move(msg)); }

    void select_targets(const std::string& game_id, const std::string& exe_sha256);
    void check_package(const ModPackage& p);
    void visit(const std::string& id);
    void derived_discs(const ModPackage& p, const ModSelection& s);
    void patches(const ModPackage& p, const ModSelection& s);
    void patch_write(const ModPackage& p, const ModSelection& s, const ModPatch& patch);
    void overlays(const ModPackage& p, const ModSelection& s);
    void plugins(const ModPackage& p, const ModSelection& s);
    void resources(const ModPackage& p, const ModSelection& s);
    void check_derived_discs();
    void check_plugins();
    void check_writes();
    void check_overlays();
    void collide(const std::string& key, const std::string& pkg, const std::string& feat, const std::string& other_pkg,
                 const std::string& other_feat, const char* what);
};

void Resolver::select_targets(const std::string& game_id, const std::string& exe_sha256) {
    for (const auto& [id, versions] : m.catalog) {
        (void)versions;
        const ModSelection& s = sel(id);
        const ModPackage* p = find_selected(m.catalog, id, s);
        if (!p) {
            // A catalog entry that nobody selected is passed over silently; only an explicit
            // selection that cannot be found is an error.
            if (effective.count(id)) error("selected package/version is not installed: " + id);
            continue;
        }
        if (!has_enabled_feature(*p, s)) continue;
        bool match = false;
        for (const ModTarget& t : p->targets) {
            // An empty hash in a target matches any image. The three tests must hold for the same
            // target: game id * with an executable hash accepts any game, but only with that
            // executable.
            if ((t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == exe_sha256) &&
                (t.disc_sha256.empty() || t.disc_sha256 == disc_sha256)) {
                match = true;
                break;
            }
        }
        // A package that misses the target stays out of enabled, so packages that depend on it
        // report it as missing too.
        if (match) enabled[id] = p;
        else error("package does not target this game/image: " + id);
    }
}

void Resolver::check_package(const ModPackage& p) {
    const std::string& P = p.id;
    const ModSelection& s = sel(P);
    for (const ModRequirement& r : p.dependencies) {
        // Looks in enabled, not in the catalog: a dependency that is installed but switched off
        // fails the same way as one that is absent.
        const auto dep = enabled.find(r.id);
        if (dep == enabled.end()) error(P + " requires enabled package " + r.id);
        else if (!version_satisfies(dep->second->version, r.version)) error(P + " requires " + r.id + " " + r.version);
    }
    // One side declaring the conflict is enough. If both declare it, both report it.
    for (const std::string& c : p.conflicts)
        if (enabled.count(c)) error(P + " conflicts with " + c);
    std::string failed, message;
    if (!package_constraints_satisfied(p, s, failed, message)) error(P + "/" + failed + ": " + message);
    for (const ModOption& o : p.options) {
        const ModFeature* f = find_feature(p, o.feature);
        if (!f) continue;
        // Stays null for a feature that is off, so a stale value stored there cannot block the
        // plan.
        const ModValueMap* values = nullptr;
        // A legacy feature keeps its switch and values on the package's selection itself; other
        // features have an entry of their own.
        if (f->legacy) {
            if (s.enabled) values = &s.values;
        } else {
            const auto fe = s.features.find(f->id);
            // The stored switch is optional; when it is unset, the manifest default decides.
            const bool on = (fe != s.features.end() && fe->second.enabled) ? *fe->second.enabled : f->default_enabled;
            if (on && fe != s.features.end()) values = &fe->second.values;
        }
        if (!values) continue;
        const auto v = values->find(o.id);
        if (v != values->end() && !valid_option_value(o, v->second))
            error(P + "/" + f->id + ": invalid value for " + o.id);
    }
    if (p.resolver.starts_with("builtin:")) {
        // Skips the 8 characters of the builtin: prefix. Testing the name now reports a missing
        // resolver along with the other errors that span packages.
        const std::string name = p.resolver.substr(8);
        if (!builtin_resolvers().count(name)) error(P + ": built-in resolver is unavailable: " + name);
    }
}

// Depth-first walk that appends a package after its dependencies, so plan.packages ends up in
// dependency order: if a requires z, the result is z, a.
void Resolver::visit(const std::string& id) {
    int& state = visits[id];
    if (state == 2) return;
    if (state == 1) {
        // Reaching a package that is still being visited closes a loop. With a requiring b and b
        // requiring a, the walk goes a, b, a and names a. It returns without recursing, so the
        // walk still ends.
        error("dependency cycle includes " + id);
        return;
    }
    state = 1;
    const ModPackage* p = enabled.at(id);
    std::vector<std::string> deps;
    // Dependencies that are not enabled were already reported by check_package, and enabled.at
    // would throw on them.
    for (const ModRequirement& r : p->dependencies)
        if (enabled.count(r.id)) deps.push_back(r.id);
    // Sorted so that the order in which a manifest lists its dependencies does not affect the
    // package order, which is part of the fingerprint.
    std::sort(deps.begin(), deps.end());
    for (const std::string& d : deps) visit(d);
    visits[id] = 2;
    plan.packages.push_back(p);
}

void Resolver::derived_discs(const ModPackage& p, const ModSelection& s) {
    // Only a package whose first feature is legacy can supply derived discs, which is why the
    // conditions are tested against the fixed feature name.
    if (p.features.empty() || !p.features.front().legacy || !s.enabled) return;
    for (const ModDerivedDisc& d : p.derived_discs)
        if (conditions_match(p, s, "legacy", d.conditions))
            plan.derived_discs.push_back({d.kind, d.patch, d.patch_sha256, d.output_size, d.output_sha256, p.id});
}

void Resolver::patches(const ModPackage& p, const ModSelection& s) {
    std::vector<const ModPatch*> kept;
    for (const ModPatch& patch : p.patches) {
        if (!live(p, s, patch.feature)) continue;
        if (!conditions_match(p, s, patch.feature, patch.conditions)) continue;
        if (patch.has_when_integer) {
            int64_t v = 0;
            // An option value that is not a canonical integer switches the patch off without an
            // error; an invalid stored value was already reported by check_package.
            if (!parse_canonical_int64(effective_option_value(p, s, patch.feature, patch.when_integer_option), v))
                continue;
            if (!predicate_holds(patch.when_integer_op, v, patch.when_integer_value)) continue;
        }
        kept.push_back(&patch);
    }
    // Stable, so patches of equal order keep their manifest order. That order decides which write
    // is accepted first and how the canonical text reads.
    std::stable_sort(kept.begin(), kept.end(), [](const ModPatch* a, const ModPatch* b) { return a->order < b->order; });
    for (const ModPatch* patch : kept) patch_write(p, s, *patch);
}

// Builds at most one write from a patch in one of three ways: sparse fields, a value taken from an
// option, or a fixed replacement. The guard is copied in each case.
void Resolver::patch_write(const ModPackage& p, const ModSelection& s, const ModPatch& patch) {
    Write w;
    w.target = patch.target;
    w.address = patch.address;
    w.expected = patch.expected;
    w.package = p.id;
    w.feature = patch.feature;
    const std::string prefix = p.id + "/" + patch.feature;

    // A sparse write guards the whole range but owns only its changed bytes. Two mods with the
    // same 8-byte guard can then coexist if one owns offsets 0-1 and the other 4-5.
    if (!patch.fields.empty()) {
        for (const ModPatchField& field : patch.fields) {
            std::vector<std::pair<uint64_t, std::vector<uint8_t>>> candidates;
            if (!field.replace.empty()) {
                candidates.emplace_back(field.offset, field.replace);
            } else {
                int64_t v = 0, x = 0;
                bool ok = parse_canonical_int64(effective_option_value(p, s, patch.feature, field.option), v) &&
                          add_checked(v, field.addend, x);
                // The value is split over a lui/ori pair of little-endian instructions, whose
                // immediates are the first two bytes of each word. 0x80123456 puts 12 80 at the
                // offset and 56 34 four bytes on. Ori does not sign-extend, so the upper half
                // needs no carry correction.
                if (ok && field.encoding == ModValueEncoding::mips_lui_ori_u32) {
                    ok = x >= 0 && x <= 0xFFFFFFFFll;
                    if (ok) {
                        const uint64_t u = static_cast<uint64_t>(x);
                        candidates.emplace_back(field.offset,
                                                std::vector<uint8_t>{uint8_t(u >> 16), uint8_t(u >> 24)});
                        candidates.emplace_back(field.offset + 4, std::vector<uint8_t>{uint8_t(u), uint8_t(u >> 8)});
                    }
                } else if (ok) {
                    std::vector<uint8_t> bytes;
                    ok = encode_le(field.encoding, x, bytes);
                    if (ok && !bytes.empty()) candidates.emplace_back(field.offset, std::move(bytes));
                }
                // One field that cannot be encoded discards the whole patch, so a partly filled
                // write never reaches the plan.
                if (!ok) {
                    error(prefix + ": could not encode sparse field option " + field.option);
                    return;
                }
            }
            // Bytes equal to the guard are not owned, which leaves them free for other mods. The
            // two halves of a lui/ori value are judged separately, so a change to the low half
            // alone claims only the second instruction.
            for (auto& [offset, bytes] : candidates)
                if (differs_from_guard(w.expected, offset, bytes)) w.fields.push_back({offset, std::move(bytes)});
        }
        // Nothing differs from the guard, so there is nothing to write and nothing to collide
        // with.
        if (w.fields.empty()) return;
        // write_valid demands ascending offsets, while a manifest may list its fields in another
        // order.
        std::stable_sort(w.fields.begin(), w.fields.end(),
                         [](const Field& a, const Field& b) { return a.offset < b.offset; });
        plan.writes.push_back(std::move(w));
        return;
    }

    if (!patch.replace_from_option.empty()) {
        const std::string value = effective_option_value(p, s, patch.feature, patch.replace_from_option);
        const ModOption* option = find_option(p, patch.feature, patch.replace_from_option);
        // Compared as text and before any parsing, so the default is skipped without having to be
        // encodable.
        if (patch.omit_when_default && option && value == option->default_value) return;
        const std::string failure = prefix + ": could not encode replace_from option " + patch.replace_from_option;
        int64_t v = 0, x = 0;
        if (!parse_canonical_int64(value, v) || !add_checked(v, patch.addend, x)) {
            error(failure);
            return;
        }
        // Starts from the guard, so bytes the option does not cover keep their expected value.
        w.replace = w.expected;
        if (patch.encoding == ModValueEncoding::mips_lui_ori_u32) {
            // The split value touches bytes 0, 1, 4 and 5, hence the minimum length of 6.
            if (x < 0 || x > 0xFFFFFFFFll || w.replace.size() < 6) {
                error(failure);
                return;
            }
            const uint64_t u = static_cast<uint64_t>(x);
            w.replace[0] = uint8_t(u >> 16);
            w.replace[1] = uint8_t(u >> 24);
            w.replace[4] = uint8_t(u);
            w.replace[5] = uint8_t(u >> 8);
        } else {
            std::vector<uint8_t> bytes;
            const uint64_t at = patch.replace_from_offset;
            if (!encode_le(patch.encoding, x, bytes) || at > w.replace.size() || bytes.size() > w.replace.size() - at) {
                error(failure);
                return;
            }
            std::copy(bytes.begin(), bytes.end(), w.replace.begin() + static_cast<std::ptrdiff_t>(at));
        }
        // A value that reproduces the guard normally yields no write. With omit_when_default the
        // default has already returned above, so the write is kept even when it changes nothing,
        // and its bytes take part in the collision checks.
        if (w.replace != w.expected || patch.omit_when_default) plan.writes.push_back(std::move(w));
        return;
    }

    // The length is not compared with the guard here; check_writes refuses a mismatch through
    // write_valid.
    w.replace = patch.replace;
    plan.writes.push_back(std::move(w));
}

void Resolver::overlays(const ModPackage& p, const ModSelection& s) {
    std::vector<const ModOverlay*> kept;
    for (const ModOverlay& o : p.overlays) {
        if (!live(p, s, o.feature) || !conditions_match(p, s, o.feature, o.conditions)) continue;
        if (o.has_when_feature) {
            // A package that is not enabled counts as having the feature off. An overlay that asks
            // for the feature to be off is therefore kept when the other package is absent.
            bool state = false;
            const auto other = enabled.find(o.when_feature_package);
            if (other != enabled.end()) state = live(*other->second, sel(other->first), o.when_feature_feature);
            if (state != o.when_feature_enabled) continue;
        }
        kept.push_back(&o);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ModOverlay* a, const ModOverlay* b) { return a->order < b->order; });
    for (const ModOverlay* o : kept) {
        const std::string prefix = p.id + "/" + o->feature;
        std::vector<uint8_t> bytes;
        std::string why;
        if (!read_file(o->file, bytes, &why)) {
            error(prefix + ": " + why);
            continue;
        }
        std::string hash;
        // The hash is computed only when the size already fits, because a wrong size is enough to
        // refuse the payload.
        if (bytes.size() == o->size)
            hash = fingerprint_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (bytes.size() != o->size || hash != o->sha256) {
            // Only this overlay is dropped and the loop goes on, so several damaged payloads are
            // reported in one run.
            error(prefix + ": overlay payload changed after installation");
            continue;
        }
        plan.overlays.push_back({o->target, o->offset, std::move(bytes), hash, o->expected_sha256, p.id, o->feature});
    }
}

void Resolver::plugins(const ModPackage& p, const ModSelection& s) {
    std::vector<const ModPlugin*> kept;
    for (const ModPlugin& pl : p.plugins)
        if (live(p, s, pl.feature) && conditions_match(p, s, pl.feature, pl.conditions)) kept.push_back(&pl);
    std::stable_sort(kept.begin(), kept.end(), [](const ModPlugin* a, const ModPlugin* b) { return a->order < b->order; });
    for (const ModPlugin* pl : kept) {
        // Availability is tested at resolve time, so a plan that succeeds names only plugins that
        // were registered at that moment.
        if (mod_plugin_registered(pl->id))
            plan.plugins.push_back({pl->id, p.id, pl->feature, pl->netplay_local_view, pl->netplay_input});
        else
            error(p.id + "/" + pl->feature + ": trusted plugin is unavailable: " + pl->id);
    }
}

void Resolver::resources(const ModPackage& p, const ModSelection& s) {
    for (const ModResource& r : p.resources) {
        // A preview may run before prepare_resources has produced its outputs, so packages with a
        // preparer skip their resources then. Input-only resources feed the preparer and never
        // enter the plan.
        if (r.input_only || (preview && !p.prepare.empty())) continue;
        if (!live(p, s, r.feature)) continue;
        const std::string prefix = p.id + "/" + r.feature;
        const fs::path path = effective_resource_path(p, s, r.feature, r.id);
        if (path.empty()) {
            if (r.required) error(prefix + ": required resource not selected: " + r.id);
            continue;
        }
        ModResolution::Resource res{p.id, r.feature, r.id, path, r.format, r.sha256, nullptr};
        // With a declared hash the content is loaded and verified now, and the plan carries the
        // bytes. Without one, bytes stays null and the plan carries just the path, which
        // canonical_text then prints instead.
        if (!r.sha256.empty()) {
            std::string why;
            if (!load_mod_media(path, r.format, r.size, r.sha256, res.bytes, &why)) {
                error(prefix + ": " + r.id + ": " + why);
                continue;
            }
        }
        plan.resources.push_back(std::move(res));
    }
}

// Records the clash twice, as a structured diagnostic and as an error that fails the plan. The
// what text brings its own spaces, giving a message such as a/f collides at main_exe:0x102-0x103
// with b/g.
void Resolver::collide(const std::string& key, const std::string& pkg, const std::string& feat,
                       const std::string& other_pkg, const std::string& other_feat, const char* what) {
    const std::string msg = pkg + "/" + feat + what + key + " with " + other_pkg + "/" + other_feat;
    plan.diagnostics.push_back({msg, key, pkg, feat, other_pkg, other_feat});
    error(msg);
}

void Resolver::check_derived_discs() {
    // Counts entries, not packages: two active discs of one package are refused as well.
    if (plan.derived_discs.size() <= 1) return;
    std::string list;
    for (const auto& d : plan.derived_discs) list += (list.empty() ? "" : ", ") + d.package;
    error("more than one derived-disc provider is active: " + list);
}

void Resolver::check_plugins() {
    std::vector<ModResolution::Plugin> accepted;
    for (ModResolution::Plugin& w : plan.plugins) {
        bool keep = true;
        for (const ModResolution::Plugin& a : accepted) {
            if (a.id != w.id) continue;
            // The first request for an id wins. A repeat from the same package and feature is
            // dropped quietly; one from another owner is a collision.
            keep = false;
            if (a.package != w.package || a.feature != w.feature)
                collide("plugin:" + w.id, w.package, w.feature, a.package, a.feature, " collides at ");
            break;
        }
        if (keep) accepted.push_back(std::move(w));
    }
    plan.plugins = std::move(accepted);
}

// Accepts writes in plan order and compares each with those already accepted for its target. A
// refused write is not added, so later ones are never compared with it.
void Resolver::check_writes() {
    std::vector<Write> accepted;
    for (Write& w : plan.writes) {
        if (!write_valid(w)) {
            error(w.package + "/" + w.feature + ": resolver emitted invalid write");
            continue;
        }
        bool keep = true;
        for (const Write& a : accepted) {
            if (a.target != w.target) continue;
            // An identical write is merged into the accepted one, which keeps its own package and
            // feature in the plan.
            if (same_write(a, w)) {
                keep = false;
                break;
            }
            const uint64_t lo = std::max(a.address, w.address);
            const uint64_t hi =
                std::min(range_end(a.address, a.expected.size()), range_end(w.address, w.expected.size()));
            // Owned spans lie inside the guard range: apart guards cannot collide.
            if (lo >= hi) continue;
            bool found = false;
            const char* what = nullptr;
            uint64_t at = 0;
            // Both guards describe the same image bytes, so where they overlap they must agree;
            // otherwise no image could satisfy both. This holds even when the owned bytes are
            // apart.
            for (uint64_t q = lo; q < hi; ++q) {
                if (w.expected[q - w.address] != a.expected[q - a.address]) {
                    found = true;
                    at = q;
                    what = " has an incompatible guard at ";
                    break;
                }
            }
            // Overlapping writes are fine as long as they agree. Four bytes at 0x100 and four at
            // 0x102 share 0x102 and 0x103; if those match, both writes stay, and if not, the first
            // differing address is reported.
            if (!found && writes_overlap(w, a) && write_overlap_mismatch(w, a, at)) {
                found = true;
                what = " collides at ";
            }
            if (found) {
                // Two equal ranges of length 1 make the key name the single byte at fault.
                collide(overlap_resource(w.target, at, 1, at, 1), w.package, w.feature, a.package, a.feature, what);
                keep = false;
                break;
            }
        }
        if (keep) accepted.push_back(std::move(w));
    }
    plan.writes = std::move(accepted);
}

// Checks overlays against the accepted writes first and then against the overlays accepted so far.
// It reads plan.writes, so check_writes must have run before it.
void Resolver::check_overlays() {
    std::vector<ModResolution::Overlay> accepted;
    for (ModResolution::Overlay& o : plan.overlays) {
        const uint64_t o_end = range_end(o.offset, o.payload.size());
        // First differing address of o's payload against bytes at [start, start + n).
        auto mismatch = [&](uint64_t start, const uint8_t* bytes, uint64_t n, uint64_t& at) {
            const uint64_t lo = std::max(o.offset, start), hi = std::min(o_end, range_end(start, n));
            for (uint64_t q = lo; q < hi; ++q)
                if (o.payload[q - o.offset] != bytes[q - start]) {
                    at = q;
                    return true;
                }
            return false;
        };
        bool keep = true;
        for (const Write& w : plan.writes) {
            if (w.target != o.target) continue;
            uint64_t at = 0;
            bool found = false;
            // Only bytes a write really sets are compared. An overlay may differ from the guard
            // bytes between the fields of a sparse write.
            if (w.fields.empty()) {
                found = mismatch(w.address, w.replace.data(), w.replace.size(), at);
            } else {
                for (const Field& f : w.fields)
                    if ((found = mismatch(w.address + f.offset, f.bytes.data(), f.bytes.size(), at))) break;
            }
            if (found) {
                collide(overlap_resource(o.target, at, 1, at, 1), o.package, o.feature, w.package, w.feature,
                        " collides at ");
                keep = false;
                break;
            }
        }
        for (size_t i = 0; keep && i < accepted.size(); ++i) {
            const ModResolution::Overlay& a = accepted[i];
            if (a.target != o.target) continue;
            const uint64_t a_end = range_end(a.offset, a.payload.size());
            if (std::max(a.offset, o.offset) >= std::min(a_end, o_end)) continue;
            // Exact duplicates are dropped here. The comparison below would find no difference and
            // keep both copies, which is what happens to overlays that agree on the shared bytes
            // but are not identical.
            if (a.offset == o.offset && a.payload == o.payload && a.expected_sha256 == o.expected_sha256) {
                keep = false;
                break;
            }
            uint64_t at = 0;
            if (mismatch(a.offset, a.payload.data(), a.payload.size(), at)) {
                collide(overlap_resource(o.target, at, 1, at, 1), o.package, o.feature, a.package, a.feature,
                        " collides at ");
                keep = false;
            }
        }
        if (keep) accepted.push_back(std::move(o));
    }
    plan.overlays = std::move(accepted);
}

// The canonical lines; `line_breaks` (when given) collects a message for every
// inserted text that holds LF or CR.
std::string canonical_text(const std::vector<const ModPackage*>& packages,
                           const std::map<std::string, ModSelection>& selections, const std::vector<Write>& writes,
                           const std::vector<ModResolution::Overlay>& overlays,
                           const std::vector<ModResolution::DerivedDisc>& derived_discs,
                           const std::vector<ModResolution::Plugin>& plugins,
                           const std::vector<ModResolution::Resource>& resources, const std::string& source_disc,
                           std::vector<std::string>* line_breaks) {
    auto check = [&](std::string_view text, const std::string& what) {
        if (line_breaks && has_line_break(text)) line_breaks->push_back(what + " holds a line break");
    };
    // From here on, the order and spelling of the lines are the input of the fingerprint. Any
    // change to them gives the same mods a new fingerprint and makes peers disagree.
    std::string out = "source_disc=" + source_disc + "\n";
    check(source_disc, "the source disc hash");
    for (const ModPackage* p : packages) {
        out += p->id + "@" + p->version + "\n";
        check(p->version, p->id + ": the version");
        const auto entry = selections.find(p->id);
        for (const ModFeature& f : p->features) {
            // Resolves switch and values by the same rule as check_package, but keeps the values
            // of disabled features too: those are printed as well.
            bool on = f.default_enabled;
            const ModValueMap* values = nullptr;
            if (entry != selections.end()) {
                const ModSelection& s = entry->second;
                if (f.legacy) {
                    on = s.enabled;
                    values = &s.values;
                } else if (const auto fe = s.features.find(f.id); fe != s.features.end()) {
                    if (fe->second.enabled) on = *fe->second.enabled;
                    values = &fe->second.values;
                }
            }
            out += "feature:" + f.id + "=" + (on ? "enabled" : "disabled") + "\n";
            for (const ModOption& o : p->options) {
                if (o.feature != f.id) continue;
                // The default is written out when no value is stored, so leaving an option alone
                // and storing its default give the same line.
                const std::string* value = &o.default_value;
                if (values)
                    if (const auto v = values->find(o.id); v != values->end()) value = &v->second;
                out += "feature:" + f.id + ":" + o.id + "=" + *value + "\n";
                check(*value, p->id + "/" + f.id + ": the value of " + o.id);
            }
        }
    }
    for (const Write& w : writes) {
        // A dense write reads target@address:guard>replacement, then package and feature. A sparse
        // one prints the guard once and then offset=bytes pairs, with the offsets counted from the
        // start of the guard.
        if (w.fields.empty()) {
            out += std::string(target_name(w.target)) + "@" + hex_u64(w.address) + ":" + hex_bytes(w.expected) + ">" +
                   hex_bytes(w.replace);
        } else {
            out += std::string("sparse_") + target_name(w.target) + "@" + hex_u64(w.address) +
                   ":guard=" + hex_bytes(w.expected) + ":owned=";
            for (const Field& f : w.fields) out += hex_u64(f.offset) + "=" + hex_bytes(f.bytes) + ",";
        }
        out += ":" + w.package + ":" + w.feature + "\n";
        check(w.package + w.feature, "a write's package or feature");
    }
    // The payload is represented by its hash and not by its bytes, which keeps the text short.
    for (const auto& o : overlays)
        out += std::string(o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
               hex_u64(o.offset) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package + ":" + o.feature + "\n";
    for (const auto& d : derived_discs)
        out += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" +
               std::to_string(static_cast<uint64_t>(d.output_size)) + ":" + d.output_sha256 + ":" + d.package + "\n";
    for (const auto& pl : plugins) out += "plugin:" + pl.id + ":" + pl.package + ":" + pl.feature + "\n";
    for (const auto& r : resources) {
        out += "resource:" + r.package + ":" + r.feature + ":" + r.id + "=";
        // Verified content is identified by format, size and hash, so two peers may keep the file
        // in different places. Without loaded bytes the path is the only identity, and it has to
        // match.
        if (r.bytes) {
            out += r.format + ":" + std::to_string(r.bytes->size()) + ":" + r.sha256;
        } else {
            const std::string p = path_text(r.path);
            out += p;
            check(p, r.package + "/" + r.feature + ": " + r.id + ": the resource path");
        }
        out += "\n";
    }
    return out;
}

}  // namespace

// ---- writes ----

void for_each_owned_span(const Write& write, const ModSpanVisitor& visit) {
    // Passes address, new bytes, guard bytes and length to the visitor. A dense write is one span
    // whose length is taken from the replacement, so the guard must be at least that long, as
    // write_valid ensures.
    if (write.fields.empty()) {
        visit(write.address, write.replace.data(), write.expected.data(), write.replace.size());
        return;
    }
    for (const Field& f : write.fields)
        visit(write.address + f.offset, f.bytes.data(), write.expected.data() + f.offset, f.bytes.size());
}

// Compares owned bytes, not guards. Spans are half-open, so 4 bytes at 0x10 and a span starting at
// 0x14 touch without overlapping.
bool writes_overlap(const Write& a, const Write& b) {
    if (a.target != b.target) return false;
    bool hit = false;
    for_each_owned_span(a, [&](uint64_t a0, const uint8_t*, const uint8_t*, uint64_t an) {
        for_each_owned_span(b, [&](uint64_t b0, const uint8_t*, const uint8_t*, uint64_t bn) {
            if (std::max(a0, b0) < std::min(range_end(a0, an), range_end(b0, bn))) hit = true;
        });
    });
    return hit;
}

// Does not look at the target, so callers compare that first. When both writes satisfy
// write_valid, their spans ascend and the position found is the lowest differing address. Without
// a difference, position is left alone.
bool write_overlap_mismatch(const Write& a, const Write& b, uint64_t& position) {
    bool found = false;
    for_each_owned_span(b, [&](uint64_t b0, const uint8_t* bw, const uint8_t* bg, uint64_t bn) {
        // The span visitor cannot be stopped early, so after the first hit the remaining calls
        // return at once.
        if (found) return;
        for_each_owned_span(a, [&](uint64_t a0, const uint8_t* aw, const uint8_t* ag, uint64_t an) {
            if (found) return;
            const uint64_t lo = std::max(a0, b0), hi = std::min(range_end(a0, an), range_end(b0, bn));
            for (uint64_t q = lo; q < hi; ++q) {
                // The guards count as well as the new bytes: writing the same value over different
                // expected bytes is still a disagreement.
                if (ag[q - a0] != bg[q - b0] || aw[q - a0] != bw[q - b0]) {
                    position = q;
                    found = true;
                    return;
                }
            }
        });
    });
    return found;
}

// Prints the intersection of two ranges with an exclusive end: 8 bytes at 0x100 and 8 at 0x104
// give 0x104-0x108. The ranges must overlap, or the end would come before the start.
std::string overlap_resource(ModPatchTarget target, uint64_t first_start, uint64_t first_length,
                             uint64_t second_start, uint64_t second_length) {
    const uint64_t start = std::max(first_start, second_start);
    const uint64_t end = std::min(range_end(first_start, first_length), range_end(second_start, second_length));
    return std::string(target_name(target)) + ":0x" + hex_u64(start) + "-0x" + hex_u64(end);
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    return psx_hex_string(bytes.data(), bytes.size());
}

std::string canonical_resolution(const std::vector<const ModPackage*>& packages,
                                 const std::map<std::string, ModSelection>& selections,
                                 const std::vector<Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources,
                                 const std::string& source_disc) {
    // The null argument turns off the line-break check, so this form only renders text; resolve
    // passes its error list instead.
    return canonical_text(packages, selections, writes, overlays, derived_discs, plugins, resources, source_disc,
                          nullptr);
}

// ---- resolution ----

ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256, bool preview) const {
    ModResolution plan;
    Resolver r{*this, disc_sha256, preview, plan, {}, {}, {}};
    // Errors found while working out the effective selections go into the same list and stop the
    // plan along with the later ones.
    r.effective = effective_selections(&plan.implicit_features, &plan.diagnostics, &plan.errors);
    r.select_targets(game_id, exe_sha256);
    for (const auto& [id, p] : r.enabled) {
        (void)id;
        r.check_package(*p);
    }
    // Runs over the ids in map order and remembers finished packages in visits, so the resulting
    // order is the same for the same set of packages.
    for (const auto& [id, p] : r.enabled) {
        (void)p;
        r.visit(id);
    }
    // The decision point: nothing is read from disk or collected below unless the packages fit
    // together. The package list is cleared because the walk may have filled it in spite of
    // errors.
    if (!plan.errors.empty()) {
        plan.packages.clear();
        return plan;
    }
    // In dependency order, so the writes of a dependency are accepted before those of the package
    // that builds on it.
    for (const ModPackage* p : plan.packages) {
        const ModSelection& s = r.sel(p->id);
        if (p->resolver == "declarative") {
            r.derived_discs(*p, s);
            r.patches(*p, s);
        } else {
            const auto& registry = builtin_resolvers();
            // The min keeps substr from throwing when the resolver name is shorter than the
            // 8-character prefix.
            const auto it = registry.find(p->resolver.substr(std::min<size_t>(8, p->resolver.size())));
            if (it != registry.end()) {
                const ModBuiltinResolverContext ctx{&r.enabled, &r.effective};
                // A resolver that fails without giving a reason gets a general message, but only
                // while no other error is recorded; the plan fails either way.
                if (!it->second(*p, s, ctx, plan.writes, plan.errors) && plan.errors.empty())
                    plan.errors.push_back(p->id + ": built-in resolver failed");
            }
        }
        r.overlays(*p, s);
        r.plugins(*p, s);
        r.resources(*p, s);
    }
    r.check_derived_discs();
    r.check_plugins();
    // The writes are settled before the overlays, which are compared with the accepted writes
    // only.
    r.check_writes();
    r.check_overlays();
    std::string text;
    // Rendering may itself add errors, one for each text that holds a line break, which is why the
    // list is tested again before the fingerprint is made.
    if (plan.errors.empty())
        text = canonical_text(plan.packages, r.effective, plan.writes, plan.overlays, plan.derived_discs, plan.plugins,
                              plan.resources, disc_sha256, &plan.errors);
    if (plan.errors.empty()) {
        plan.fingerprint = fingerprint_text(text);
        // Moved only after the text has been built from it.
        plan.selections = std::move(r.effective);
        plan.ok = true;
    } else {
        // A failed plan carries no usable content. Errors, diagnostics and implicit features stay,
        // so the caller can still explain the failure.
        plan.packages.clear();
        plan.writes.clear();
        plan.overlays.clear();
        plan.derived_discs.clear();
        plan.plugins.clear();
        plan.resources.clear();
    }
    return plan;
}

}  // namespace KarvoV4
