// Selections: version choice, the enablement rule, requirement propagation
// across packages, resource paths and shared sources, the six edits with
// their cascade, and developer-channel stripping.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "mods/mod_packages.h"
#include "support/mod_package_fixture.h"
#include "support/test_paths.h"

using namespace KarvoV4;
namespace fs = std::filesystem;

namespace {

ModPackage package(const std::string& id, const std::string& version) {
    return bare_mod_package(id, version);
}

ModFeature feature(const std::string& id, bool on = false) {
    ModFeature f;
    f.id = id;
    f.name = id;
    f.default_enabled = on;
    return f;
}

// Builds the old package form, where a single feature marked legacy stands for the whole package.
// Its options belong to that feature, and set_enabled and set_option address them through the
// package id alone.
ModPackage legacy(const std::string& id, const std::string& version) {
    ModPackage p = package(id, version);
    ModFeature f = feature("legacy");
    f.legacy = true;
    p.features.push_back(f);
    ModOption o;
    o.feature = "legacy";
    o.id = "flag";
    o.label = "Flag";
    o.default_value = "false";
    p.options.push_back(o);
    return p;
}

// The bounds default to 0 and 100. The ids "lo" and "hi" get labels that differ from them, so a
// test can tell whether a message prints the label or the id.
ModOption int_option(const std::string& feat, const std::string& id, int64_t def, int64_t lo = 0, int64_t hi = 100) {
    ModOption o;
    o.feature = feat;
    o.id = id;
    o.label = id == "lo" ? "Low" : id == "hi" ? "High" : id;
    o.type = ModOptionType::integer;
    o.default_value = std::to_string(def);
    o.min = lo;
    o.max = hi;
    return o;
}

// Ties two features of the same package. Without an option the target only has to be on; with one,
// that option must also hold the given value.
ModConstraint needs(const std::string& owner, const std::string& target, const std::string& option = "",
                       const std::string& value = "") {
    ModConstraint c;
    c.feature = owner;
    c.kind = ModConstraintKind::requires_feature;
    c.requires_feature = target;
    c.requires_option = option;
    c.requires_value = value;
    return c;
}

// The counterpart of needs for a feature in another package, with a version range for that
// package. The default "*" accepts any version.
ModFeatureRequirement requirement(const std::string& owner, const std::string& pkg, const std::string& feat,
                                  const std::string& range = "*") {
    ModFeatureRequirement r;
    r.feature = owner;
    r.package = pkg;
    r.version = range;
    r.requires_feature = feat;
    return r;
}

// Files the package under its id and then its version, so adding the same pair twice replaces the
// first.
void add(ModPackageManager& m, const ModPackage& p) { m.catalog[p.id][p.version] = p; }

// A package whose feature a requires feature b with option m = 2, and c requires a.
ModPackage chain_package() {
    ModPackage p = package("x", "1.0.0");
    p.features = {feature("a"), feature("b"), feature("c")};
    // The default of 1 does not meet the value 2 that a asks for, so switching a on has to write
    // the option as well as the enabled flag.
    p.options.push_back(int_option("b", "m", 1));
    // c's constraint comes first, so switching b off needs a second pass for c.
    p.constraints = {needs("c", "a"), needs("a", "b", "m", "2")};
    return p;
}

}  // namespace

TEST(ModSelect, version_choice_and_enablement_rule) {
    ModPackageManager m;
    // Compared as text, "1.9.0" would rank above "1.10.0". Expecting 1.10.0 below shows that the
    // parts are compared as numbers.
    add(m, package("p", "1.9.0"));
    ModPackage newest = package("p", "1.10.0");
    newest.features.push_back(feature("f", true));
    ModOption o = int_option("f", "n", 5);
    newest.options.push_back(o);
    add(m, newest);
    // A pre-release ranks below the release with the same numbers, so 1.0.0 has to be chosen for
    // q.
    add(m, package("q", "1.0.0-beta"));
    add(m, package("q", "1.0.0"));
    add(m, legacy("l", "1.0.0"));

    ASSERT_NE(m.selected_package("p"), nullptr);
    EXPECT_EQ(m.selected_package("p")->version, "1.10.0");
    EXPECT_EQ(m.selected_package("q")->version, "1.0.0");
    EXPECT_TRUE(m.selections.empty()) << "queries never insert a selection";
    EXPECT_TRUE(m.feature_enabled("p", "f"));
    // Installing a legacy package does not switch it on. Its feature stays off until a selection
    // says otherwise.
    EXPECT_FALSE(m.feature_enabled("l", "legacy"));
    // The result points into the catalog and is not a copy, so it is only usable while that
    // package entry exists.
    EXPECT_EQ(m.selected_feature("p", "f"), &m.catalog["p"]["1.10.0"].features[0]);

    // A stored value with no enabled flag keeps the default state, and is returned unchecked.
    m.selections["p"].features["f"].values["n"] = "999";
    EXPECT_TRUE(m.feature_enabled("p", "f"));
    // 999 lies above the option's maximum of 100. The query hands it back anyway, so range checks
    // belong to the edits and not to this read.
    EXPECT_EQ(m.feature_option_value("p", "f", "n"), "999");
    ModResolution plan;
    // The plan has no selections, so the value falls back to the default 5 and ignores the 999
    // stored in the manager.
    EXPECT_EQ(m.feature_option_value(plan, "p", "f", "n"), "5") << "a plan's own selections are read";

    // A pinned version that is not installed does not fall back to the newest one. The package
    // then counts as absent, and each query below gives its empty answer.
    m.selections["p"].version = "3.0.0";
    EXPECT_EQ(m.selected_package("p"), nullptr);
    EXPECT_FALSE(m.feature_enabled("p", "f"));
    EXPECT_EQ(m.feature_option_value("p", "f", "n"), "");
    EXPECT_EQ(m.selected_feature("p", "f"), nullptr);
}

TEST(ModSelect, dormant_selections_lists_ids_without_installed_versions) {
    ModPackageManager m;
    add(m, package("kept", "1.0.0"));
    // Indexing creates the id with no versions under it. Such an id has to count as not installed,
    // just like one the catalog lacks.
    m.catalog["empty"];
    m.selections["kept"];
    m.selections["empty"];
    m.selections["gone"];
    // "kept" is left out because it has a version, and the ids come in sorted order.
    EXPECT_EQ(m.dormant_selections(), (std::vector<std::string>{"empty", "gone"}));
}

TEST(ModSelect, requirement_messages_and_implicit_features) {
    ModPackageManager m;
    ModPackage x = package("x", "1.0.0");
    x.features = {feature("a", true)};
    // The caret range ends below 2.0.0, so the only installed version of y falls outside it.
    x.requirements = {requirement("a", "y", "b", "^1.0.0")};
    add(m, x);
    ModPackage y = package("y", "2.0.0");
    y.features = {feature("b")};
    add(m, y);

    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<ModResolution::Diagnostic> diags;
    std::vector<std::string> msgs;
    // The unmet requirement is reported, but nothing is switched on for it. The result is empty
    // because a runs on its own default and needs no stored selection.
    auto eff = m.effective_selections(&implicit, &diags, &msgs);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], "x/a requires y/b, but y 2.0.0 does not satisfy ^1.0.0");
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0].key, "requirement:y/b");
    EXPECT_EQ(diags[0].message, msgs[0]);
    // Joins the four names into one string: x and a own the requirement, y and b are its target.
    EXPECT_EQ(diags[0].package + diags[0].feature + diags[0].other_package + diags[0].other_feature, "xayb");
    EXPECT_TRUE(implicit.empty());
    EXPECT_TRUE(eff.empty());

    // Each reason of a requirement that cannot be met.
    struct Case {
        ModFeatureRequirement req;
        std::string message;
    } cases[] = {
        {requirement("a", "nope", "b"), "x/a requires nope/b, but package nope is not in this build's mod catalog"},
        {requirement("a", "y", "zz"), "x/a requires y/zz, but y 2.0.0 has no feature zz"},
    };
    for (const Case& c : cases) {
        // Replaces the requirement in the catalog itself, so the next call works with just this
        // one and the expected count of messages stays at one.
        m.catalog["x"]["1.0.0"].requirements = {c.req};
        msgs.clear();
        // The outputs for implicit features and diagnostics may be null when only the messages are
        // wanted.
        m.effective_selections(nullptr, nullptr, &msgs);
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0], c.message);
    }
    m.catalog["x"]["1.0.0"].requirements = {requirement("a", "y", "b")};
    // y has an installed version, but the selection names another. The message must blame the
    // selected version and not call the package missing.
    m.selections["y"].version = "9.9.9";
    msgs.clear();
    m.effective_selections(nullptr, nullptr, &msgs);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], "x/a requires y/b, but the selected version of y is not installed");
}

TEST(ModSelect, requirements_chain_and_conditions_in_later_passes) {
    ModPackageManager m;
    ModPackage x = package("x", "1.0.0");
    x.features = {feature("a", true)};
    x.requirements = {requirement("a", "y", "b")};
    add(m, x);
    ModPackage y = package("y", "1.0.0");
    y.features = {feature("b"), feature("d")};
    y.options.push_back(int_option("d", "k", 0));
    // b switches d on with k = 7; d's requirement on z/c applies only when k is 7.
    y.constraints = {needs("b", "d", "k", "7")};
    // The condition looks at an option of the owning feature d. With k at its default 0 the
    // requirement would be ignored.
    ModFeatureRequirement cond = requirement("d", "z", "c");
    cond.conditions["k"] = "7";
    y.requirements = {cond};
    add(m, y);
    ModPackage z = package("z", "1.0.0");
    z.features = {feature("c")};
    add(m, z);

    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<std::string> msgs;
    // Starting from x/a, the requirement switches y/b on, and b's constraint then switches d on
    // with k = 7. Only now does d's condition hold, so z/c is found in a later pass over the
    // packages.
    const auto eff = m.effective_selections(&implicit, nullptr, &msgs);
    EXPECT_TRUE(msgs.empty());
    // y/d is not listed, since a constraint inside its own package switched it on. The list holds
    // the features reached through requirements between packages.
    ASSERT_EQ(implicit.size(), 2u);
    EXPECT_EQ(implicit[0].package + "/" + implicit[0].feature + "<" + implicit[0].required_by_package + "/" +
                  implicit[0].required_by_feature,
              "y/b<x/a");
    EXPECT_EQ(implicit[1].package + "/" + implicit[1].feature + "<" + implicit[1].required_by_package + "/" +
                  implicit[1].required_by_feature,
              "z/c<y/d");
    // The value 7 appears in the returned selections only. Callers that want it must read these
    // and not the stored ones.
    EXPECT_EQ(eff.at("y").features.at("d").values.at("k"), "7");
    EXPECT_TRUE(m.selections.empty()) << "the stored selections are untouched";
    EXPECT_TRUE(m.feature_implicitly_enabled("z", "c"));
    EXPECT_FALSE(m.feature_implicitly_enabled("x", "a")) << "on by its own default";

    // Already on by default: nothing implicit and no report; b's own constraint
    // is not applied, so d stays off and its requirement does not apply.
    m.catalog["y"]["1.0.0"].features[0].default_enabled = true;
    // Empties the results of the first call, so the checks below speak for the second call alone.
    implicit.clear();
    std::vector<ModResolution::Diagnostic> diags;
    m.effective_selections(&implicit, &diags, nullptr);
    EXPECT_TRUE(implicit.empty());
    EXPECT_TRUE(diags.empty());
}

TEST(ModSelect, apply_feature_requirements_refuses_an_invalid_target) {
    ModPackage p = package("x", "1.0.0");
    ModFeature leg = feature("legacy");
    leg.legacy = true;
    p.features = {feature("a"), feature("b"), leg};
    // Starting at a, the walk reaches b and then the legacy feature, which is not a valid target.
    // The error names b because b owns the bad constraint.
    p.constraints = {needs("a", "b"), needs("b", "legacy")};
    ModSelection s;
    std::set<std::string> visiting;
    std::string err;
    EXPECT_FALSE(apply_feature_requirements(p, s, "a", visiting, &err));
    EXPECT_EQ(err, "b: has an invalid feature requirement");
    // The set marks the features being worked on. It has to be empty after a failure too, because
    // the next call receives the same set and would take leftovers for a cycle.
    EXPECT_TRUE(visiting.empty());
    // A cycle of requirements ends.
    p.constraints = {needs("a", "b"), needs("b", "a")};
    EXPECT_TRUE(apply_feature_requirements(p, s, "a", visiting, &err));
    EXPECT_TRUE(s.features["b"].enabled.value_or(false));
}

TEST(ModSelect, resource_paths_defaults_and_shared_sources) {
    karvo_test::TempDir dir;
    const fs::path folder = dir / "pkg";
    fs::create_directories(folder / "data");
    // Three kinds of target are laid out: a file inside the package folder, a file outside it, and
    // a link that lies inside but leads out.
    std::ofstream(folder / "rom.bin") << "x";
    std::ofstream(dir / "outside.bin") << "y";
    fs::create_symlink(dir / "outside.bin", folder / "link.bin");

    ModPackageManager m;
    ModPackage p = package("p", "1.0.0");
    p.folder = folder;
    p.features = {feature("f", true)};
    // An empty default together with a shared source makes a resource that gets its path from a
    // binding or from another package.
    auto resource = [](const std::string& id, const std::string& format, const std::string& def,
                       const std::string& shared = "") {
        ModResource r;
        r.feature = "f";
        r.id = id;
        r.label = id;
        r.format = format;
        r.default_path = def;
        r.shared_source = shared;
        return r;
    };
    p.resources = {resource("inside", "file", "rom.bin"), resource("escape", "file", "link.bin"),
                   resource("dir_as_file", "folder", "rom.bin"), resource("dir", "folder", "data"),
                   resource("up", "file", "../outside.bin"), resource("src", "file", "", "disc")};
    add(m, p);
    ModPackage q = package("q", "1.0.0");
    q.features = {feature("g", true)};
    ModResource qr = resource("donor", "file", "", "disc");
    qr.feature = "g";
    q.resources = {qr};
    add(m, q);

    // Default paths are relative to the package folder. A usable one comes back joined to the
    // folder, and an unusable one comes back as an empty path.
    EXPECT_EQ(m.feature_resource_path("p", "f", "inside"), folder / "rom.bin");
    EXPECT_EQ(m.feature_resource_path("p", "f", "escape"), fs::path()) << "a link out of the folder";
    EXPECT_EQ(m.feature_resource_path("p", "f", "up"), fs::path());
    // The file exists and lies inside the folder, but the resource asks for a directory, so the
    // kind is checked as well as the location.
    EXPECT_EQ(m.feature_resource_path("p", "f", "dir_as_file"), fs::path());
    EXPECT_EQ(m.feature_resource_path("p", "f", "dir"), folder / "data");

    // A path chosen through one package is seen by the other sharing the source.
    std::string err;
    // Setting a path for a resource with a shared source stores it under the source name "disc",
    // where q finds it without an edit of its own.
    ASSERT_TRUE(m.set_feature_resource_path("p", "f", "src", dir / "outside.bin", &err)) << err;
    EXPECT_EQ(m.feature_resource_path("q", "g", "donor"), dir / "outside.bin");
    EXPECT_EQ(m.source_bindings.at("disc"), dir / "outside.bin");
    // Without a binding, the first selected package's stored path is used.
    m.source_bindings.clear();
    m.selections["q"].features["g"].resources["donor"] = (folder / "rom.bin").string();
    // With the binding cleared, src has no path of its own to offer, so the answer comes from the
    // selection of q.
    EXPECT_EQ(m.feature_resource_path("p", "f", "src"), folder / "rom.bin");
    // A binding wins over a stored path.
    m.source_bindings["disc"] = dir / "outside.bin";
    EXPECT_EQ(m.feature_resource_path("q", "g", "donor"), dir / "outside.bin");

    // The user's choice for a plain resource; kind checks of the edit.
    struct Case {
        std::string resource;
        fs::path path;
        std::string message;  // empty: accepted
    } cases[] = {
        {"inside", dir / "outside.bin", ""},
        {"inside", folder / "data", "selected resource path is not a file"},
        {"dir", folder / "rom.bin", "selected resource path is not a directory"},
        {"dir", folder / "data", ""},
        {"inside", dir / "missing", "selected resource path is not a file"},
        {"inside", fs::path(), "resource path is empty"},
        {"nope", folder / "rom.bin", "unknown feature resource"},
    };
    // The rows share one manager and run in order, so a path accepted by an earlier row is still
    // in place when a later row is refused.
    for (const Case& c : cases) {
        // Accepted rows are compared with an empty message, so text from the row before must be
        // cleared first.
        err.clear();
        EXPECT_EQ(m.set_feature_resource_path("p", "f", c.resource, c.path, &err), c.message.empty()) << c.resource;
        EXPECT_EQ(err, c.message);
    }
    // The first row set this path, and the three refused edits of the same resource left it alone.
    // It also shows that a path chosen by the user may lie outside the package folder, unlike a
    // default.
    EXPECT_EQ(m.feature_resource_path("p", "f", "inside"), dir / "outside.bin");
    // Choosing a path does not decide whether the feature is on. The flag stays unset and the
    // default still applies.
    EXPECT_FALSE(m.selections["p"].features["f"].enabled.has_value());
}

TEST(ModSelect, legacy_edits_and_their_messages) {
    ModPackageManager m;
    add(m, legacy("l", "1.0.0"));
    // Its feature is not marked legacy, so edits of the package as a whole must be refused for it.
    ModPackage fs_pkg = package("f", "1.0.0");
    fs_pkg.features = {feature("a")};
    add(m, fs_pkg);
    std::string err;
    struct Case {
        bool ok;
        std::string message;
    };
    // The edit is evaluated as the argument, before the body reads err, so the message paired with
    // the result belongs to that same call.
    auto run = [&](bool result) { return Case{result, err}; };
    // An empty expected message stands for success, so the result and the text are checked against
    // each other.
    auto expect = [](const Case& got, const std::string& message) {
        EXPECT_EQ(got.ok, message.empty());
        EXPECT_EQ(got.message, message);
    };
    err.clear();
    expect(run(m.set_enabled("zz", true, &err)), "package is not installed");
    err.clear();
    expect(run(m.set_enabled("f", true, &err)), "feature-style packages must be enabled per feature");
    err.clear();
    expect(run(m.set_option("f", "flag", "true", &err)), "feature-style package options must name a feature");
    err.clear();
    expect(run(m.set_option("l", "nope", "true", &err)), "unknown package option");
    err.clear();
    // The option exists but "yes" is not an accepted value, while "true" goes through further
    // down. The answer differs from the one for an unknown option.
    expect(run(m.set_option("l", "flag", "yes", &err)), "invalid option value");
    err.clear();
    expect(run(m.select_version("l", "2.0.0", &err)), "package version is not installed");
    err.clear();
    // An empty version is refused like an unknown one. It is not read as a request for the newest.
    expect(run(m.select_version("l", "", &err)), "package version is not installed");
    EXPECT_TRUE(m.selections.empty()) << "refused edits create nothing";

    // The error pointer may be null when the caller needs only the result.
    EXPECT_TRUE(m.set_enabled("l", true, nullptr));
    EXPECT_TRUE(m.set_option("l", "flag", "true", nullptr));
    EXPECT_TRUE(m.feature_enabled("l", "legacy"));
    EXPECT_EQ(m.feature_option_value("l", "legacy", "flag"), "true");
    EXPECT_TRUE(m.select_version("l", "1.0.0", nullptr));
    err.clear();
    // The edits by feature do not recognize the legacy feature, even though the queries above
    // accept its id. It is reported as unknown.
    expect(run(m.set_feature_enabled("l", "legacy", true, &err)), "unknown package feature");
    err.clear();
    expect(run(m.set_feature_option("l", "legacy", "flag", "true", &err)), "unknown feature option");

    // The stored version disappears from disk.
    m.selections["l"].version = "0.1.0";
    err.clear();
    // The id is still in the catalog and only the pinned version is missing, so the text differs
    // from the one for an id that is not installed. Even switching off is refused in this state.
    expect(run(m.set_enabled("l", false, &err)), "package/version is not installed");
    err.clear();
    expect(run(m.set_option("l", "flag", "false", &err)), "package/version is not installed");
}

TEST(ModSelect, switching_on_applies_requirements_and_switching_off_cascades) {
    ModPackageManager m;
    add(m, chain_package());
    std::string err;
    // Stores an explicit 1, so the next step has to overwrite a user's value and not merely
    // replace a default.
    ASSERT_TRUE(m.set_feature_option("x", "b", "m", "1", &err)) << err;
    // c needs a, and a needs b with m = 2. One edit therefore switches on all three features and
    // rewrites the option.
    ASSERT_TRUE(m.set_feature_enabled("x", "c", true, &err)) << err;
    // A reference and not a copy, so the checks after each later edit read the current state.
    const ModSelection& s = m.selections["x"];
    EXPECT_EQ(s.features.at("b").enabled, std::optional<bool>(true));
    EXPECT_EQ(s.features.at("b").values.at("m"), "2") << "the required value replaces the earlier 1";
    EXPECT_EQ(s.features.at("a").enabled, std::optional<bool>(true));
    EXPECT_EQ(s.features.at("c").enabled, std::optional<bool>(true));

    // Off with b: a and then c follow, in as many passes as needed.
    ASSERT_TRUE(m.set_feature_enabled("x", "b", false, &err)) << err;
    // The cascade stores an explicit false. Left unset, the flag would fall back to the feature's
    // default.
    EXPECT_EQ(s.features.at("a").enabled, std::optional<bool>(false));
    EXPECT_EQ(s.features.at("c").enabled, std::optional<bool>(false));

    // A value change that breaks a requirement switches the dependant off.
    ASSERT_TRUE(m.set_feature_enabled("x", "a", true, &err)) << err;
    // a needs m = 2 and the edit sets 1. The edit wins: the value is kept, b stays on, and a is
    // the one that gives way.
    ASSERT_TRUE(m.set_feature_option("x", "b", "m", "1", &err)) << err;
    EXPECT_EQ(s.features.at("a").enabled, std::optional<bool>(false));
    EXPECT_EQ(s.features.at("b").enabled, std::optional<bool>(true));

    err.clear();
    EXPECT_FALSE(m.set_feature_option("x", "b", "m", "abc", &err));
    EXPECT_EQ(err, "invalid feature option value");
    // err still holds the previous text here, so the comparison shows that a refusal replaces the
    // message and does not append to it.
    EXPECT_FALSE(m.set_feature_option("x", "b", "nope", "1", &err));
    EXPECT_EQ(err, "unknown feature option");
    EXPECT_FALSE(m.set_feature_enabled("x", "nope", true, &err));
    EXPECT_EQ(err, "unknown package feature");
}

TEST(ModSelect, a_failing_constraint_refuses_the_edit_whole) {
    ModPackageManager m;
    ModPackage p = package("x", "1.0.0");
    // The feature is on by default, so its constraint is checked without any stored selection.
    p.features = {feature("r", true)};
    p.options = {int_option("r", "lo", 4), int_option("r", "hi", 8)};
    // Requires lo to be no greater than hi. The defaults 4 and 8 satisfy it.
    ModConstraint c;
    c.feature = "r";
    c.kind = ModConstraintKind::ordered_integer;
    c.options = {"lo", "hi"};
    p.constraints = {c};
    // A feature whose switch-on would reach an invalid requirement.
    p.features.push_back(feature("bad"));
    // The package has no feature called "missing", so switching bad on cannot succeed.
    p.constraints.push_back(needs("bad", "missing"));
    add(m, p);

    std::string err;
    // 9 lies within the option's own range of 0 to 100 but above hi, which is 8. The value is
    // valid by itself and only the constraint refuses it.
    EXPECT_FALSE(m.set_feature_option("x", "r", "lo", "9", &err));
    EXPECT_EQ(err, "x/r: Low must be less than or equal to High");
    ASSERT_EQ(m.selections.count("x"), 1u) << "the empty selection inserted before the check stays";
    EXPECT_TRUE(m.selections["x"].features.empty());
    // The refused 9 was not stored, so the default 4 is still in force.
    EXPECT_EQ(m.feature_option_value("x", "r", "lo"), "4");

    err.clear();
    EXPECT_FALSE(m.set_feature_enabled("x", "bad", true, &err));
    EXPECT_EQ(err, "bad: has an invalid feature requirement");
    // The refusal comes while requirements are being applied, yet bad must not remain switched on
    // in the stored selection.
    EXPECT_TRUE(m.selections["x"].features.empty());

    // While the owning feature is off, the same value is accepted.
    ASSERT_TRUE(m.set_feature_enabled("x", "r", false, &err)) << err;
    EXPECT_TRUE(m.set_feature_option("x", "r", "lo", "9", &err)) << err;
    err.clear();
    // The stored 9 is checked at this point, against hi = 8. A value accepted while the feature
    // was off can thus block switching it on later.
    EXPECT_FALSE(m.set_feature_enabled("x", "r", true, &err));
    EXPECT_EQ(err, "x/r: Low must be less than or equal to High");
    EXPECT_FALSE(m.feature_enabled("x", "r"));
}

TEST(ModSelect, developer_stripping_removes_what_the_feature_owns) {
    ModPackage p = package("x", "1.0.0");
    ModFeature dev = feature("dev");
    dev.channel = ModChannel::developer;
    ModFeature exp = feature("exp");
    // An experimental feature is not a developer one and has to survive the stripping.
    exp.channel = ModChannel::experimental;
    p.features = {feature("s"), dev, exp};
    // The developer option sits between two others, so the check also covers removal from the
    // middle with the order of the rest kept.
    p.options = {int_option("s", "one", 0), int_option("dev", "mid", 0), int_option("s", "two", 0)};
    // The two constraints are mirror images. The one owned by dev goes with it, and the one owned
    // by s stays even though it names dev.
    p.constraints = {needs("dev", "s"), needs("s", "dev")};
    p.requirements = {requirement("dev", "y", "b")};
    // From here on, one entry of each remaining kind is given to dev. A kind left out of the
    // stripping would show up in the combined check at the end.
    ModPatch patch;
    patch.feature = "dev";
    p.patches = {patch};
    ModOverlay overlay;
    overlay.feature = "dev";
    p.overlays = {overlay};
    ModPlugin plugin;
    plugin.feature = "dev";
    p.plugins = {plugin};
    ModResource res;
    res.feature = "dev";
    p.resources = {res};

    ModPackage unchanged = package("y", "1.0.0");
    unchanged.features = {feature("s")};
    // Returns true when features remain, whether or not anything was removed.
    EXPECT_TRUE(strip_developer_features(unchanged));
    EXPECT_EQ(unchanged.features.size(), 1u);

    EXPECT_TRUE(strip_developer_features(p));
    ASSERT_EQ(p.features.size(), 2u);
    EXPECT_EQ(p.features[0].id, "s");
    EXPECT_EQ(p.features[1].id, "exp");
    ASSERT_EQ(p.options.size(), 2u);
    EXPECT_EQ(p.options[0].id + p.options[1].id, "onetwo");
    ASSERT_EQ(p.constraints.size(), 1u) << "a remaining feature's constraint naming the removed one stays";
    EXPECT_EQ(p.constraints[0].requires_feature, "dev");
    EXPECT_TRUE(p.requirements.empty() && p.patches.empty() && p.overlays.empty() && p.plugins.empty() &&
                p.resources.empty());

    ModPackage only_dev = package("z", "1.0.0");
    only_dev.features = {dev};
    only_dev.options = {int_option("dev", "mid", 0)};
    // False means that no feature is left. The package is still emptied, its options included, so
    // the caller has to use the result to decide whether to keep it.
    EXPECT_FALSE(strip_developer_features(only_dev));
    EXPECT_TRUE(only_dev.features.empty() && only_dev.options.empty());
}
