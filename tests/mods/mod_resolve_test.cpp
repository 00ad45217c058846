// Resolution: the checks that run before the decision, dependency order,
// writes from literal, option-driven and sparse patches with their collision
// rules, overlays, plugins, resources, derived discs, and the byte-exact
// canonical text and fingerprint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "mods/mod_packages.h"
#include "mods/mod_plugins.h"
#include "support/mod_package_fixture.h"
#include "support/test_paths.h"

using namespace KarvoV4;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
// Passed to resolve as the source disc, so it also ends up in the "source_disc=d" line and in each
// fingerprint made through run().
const std::string k_disc = "d";

// Feature "x" is on by default, so a package built here takes part in the plan without any stored
// selection. Tests that need it inactive switch that default off.
ModPackage package(const std::string& id, const std::string& version = "1.0.0") {
    ModPackage p = bare_mod_package(id, version);
    ModFeature f;
    f.id = "x";
    f.name = "X";
    f.default_enabled = true;
    p.features.push_back(f);
    return p;
}

// The target is left at its default, main_exe, as the collision texts below show. Tests that need
// another target set it afterwards.
ModPatch literal(uint64_t address, Bytes expected, Bytes replace, const std::string& feature = "x") {
    ModPatch p;
    p.feature = feature;
    p.address = address;
    p.expected = std::move(expected);
    p.replace = std::move(replace);
    return p;
}

// The default is stored as text because option values are text throughout; min and max are
// numbers. The owner is always "x", so tests for another feature change o.feature themselves.
ModOption int_option(const std::string& id, int64_t def, int64_t lo, int64_t hi) {
    ModOption o;
    o.feature = "x";
    o.id = id;
    o.label = id;
    o.type = ModOptionType::integer;
    o.default_value = std::to_string(def);
    o.min = lo;
    o.max = hi;
    return o;
}

// Stores a copy, so changing the local package afterwards has no effect. Tests that alter an
// installed package go through m.catalog. Adding the same id and version again replaces the entry.
void add(ModPackageManager& m, const ModPackage& p) { m.catalog[p.id][p.version] = p; }

// The packages in the result are pointers into m.catalog, so that list may be read only while the
// manager and the entries exist.
ModResolution run(const ModPackageManager& m, bool preview = false) { return m.resolve("GAME", "exe", k_disc, preview); }

// Ending each entry with a line feed lets one comparison check the texts, their number and their
// order. An empty list gives an empty string.
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) s += e + "\n";
    return s;
}

// Binary mode keeps the bytes as given, which matters because the tests hash the same text and
// compare it with the file.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Uses the library's own fingerprint function. Comparing it with a plan's fingerprint thus checks
// which text was hashed, and it also supplies the digests of overlay payloads.
std::string sha_of(const std::string& text) { return fingerprint_text(text); }

}  // namespace

TEST(ModResolve, empty_plan_and_canonical_goldens) {
    // A plan that was never resolved isn't ok, so forgetting to call resolve can't pass for an
    // empty but valid plan.
    const ModResolution fresh;
    EXPECT_FALSE(fresh.ok);
    EXPECT_TRUE(fresh.fingerprint.empty() && fresh.packages.empty() && fresh.selections.empty());

    ModPackageManager m;
    const ModResolution plan = run(m);
    ASSERT_TRUE(plan.ok) << joined(plan.errors);
    // Pinned value for a plan without packages on source disc "d". A change to k_disc or to the
    // canonical text changes it, and with it the fingerprints of existing plans.
    EXPECT_EQ(plan.fingerprint, "1a2314e856b77abe7e2b4599df6d7f0f0fd813707d016688c558940a788354fa");

    // An ordinary write has replacement bytes and no fields. The sparse writes below leave the
    // replacement empty and list fields, each an offset into the guard with its new bytes.
    ModResolution::Write plain{ModPatchTarget::main_exe, 0x80010000, {0, 0}, {1, 2}, {}, "a", "x"};
    ModResolution::Write sparse{ModPatchTarget::disc_raw, 4096, {0x00, 0x11, 0x22}, {}, {{1, {0x44, 0x55}}}, "b", "y"};
    ModResolution::Write two{ModPatchTarget::disc_user, 0, {1, 2, 3}, {}, {{0, {9}}, {2, {8}}}, "b", "y"};
    ModResolution::Overlay ov{ModPatchTarget::disc_user, 0x800, {1}, "h", "", "b", "y"};
    ModResolution::DerivedDisc dd{"vcdiff", "/p/patch.vcdiff", "ph", 2352, "oh", "l"};
    ModResolution::Plugin pl{"psx.speed", "a", "x", true, false};
    ModResolution::Resource file{"a", "x", "r", "/tmp/some file", "file", "", nullptr};
    ModResolution::Resource media{"a", "x", "m", "/ignored", "n64-rom", "mh",
                                  std::make_shared<const Bytes>(Bytes(12, 0))};
    const std::string text = canonical_resolution({}, {}, {plain, sparse, two}, {ov}, {dd}, {pl}, {file, media}, "s");
    // Addresses are printed in hex without a prefix, so 4096 appears as 1000. Each sparse field is
    // offset=bytes followed by a comma, including the last one. The patch path of the derived disc
    // is left out. A resource with loaded bytes shows its kind, size and hash instead of its path,
    // so "/ignored" doesn't appear.
    EXPECT_EQ(text,
              "source_disc=s\n"
              "main_exe@80010000:0000>0102:a:x\n"
              "sparse_disc_raw@1000:guard=001122:owned=1=4455,:b:y\n"
              "sparse_disc_user@0:guard=010203:owned=0=09,2=08,:b:y\n"
              "disc_user_overlay@800:h::b:y\n"
              "derived_disc:vcdiff:ph:2352:oh:l\n"
              "plugin:psx.speed:a:x\n"
              "resource:a:x:r=/tmp/some file\n"
              "resource:a:x:m=n64-rom:12:mh\n");
    EXPECT_EQ(hex_bytes({0x0A, 0xFF}), "0aff");
    EXPECT_EQ(hex_bytes({}), "");
    // The end of the range is exclusive: one byte at 4096 gives 0x1000-0x1001.
    EXPECT_EQ(overlap_resource(ModPatchTarget::disc_raw, 4096, 1, 4096, 1), "disc_raw:0x1000-0x1001");
    EXPECT_EQ(overlap_resource(ModPatchTarget::main_exe, 0x2a0, 1, 0x2a0, 1), "main_exe:0x2a0-0x2a1");
}

TEST(ModResolve, feature_lines_follow_the_effective_selection) {
    ModPackageManager m;
    ModPackage a = package("a");
    // This feature is neither enabled by default nor selected, so it is off. It and its option
    // must still have their lines in the canonical text.
    ModFeature off;
    off.id = "y";
    off.name = "Y";
    off.hidden = true;
    a.features.push_back(off);
    a.options = {int_option("n", 3, 0, 9)};
    ModOption yo = int_option("k", 1, 0, 9);
    yo.feature = "y";
    a.options.push_back(yo);
    add(m, a);
    const ModResolution p1 = run(m);
    ASSERT_TRUE(p1.ok) << joined(p1.errors);
    // The package has no patches, overlays, plugins or resources, so those lists are empty and the
    // text rebuilt here is complete. Its hash must equal the plan's fingerprint.
    const std::string text = canonical_resolution(p1.packages, p1.selections, {}, {}, {}, {}, {}, k_disc);
    EXPECT_EQ(text, "source_disc=d\na@1.0.0\nfeature:x=enabled\nfeature:x:n=3\nfeature:y=disabled\nfeature:y:k=1\n");
    EXPECT_EQ(p1.fingerprint, sha_of(text));

    // A value of a switched-off feature still changes the fingerprint.
    m.selections["a"].features["y"].values["k"] = "2";
    const ModResolution p2 = run(m);
    ASSERT_TRUE(p2.ok) << joined(p2.errors);
    EXPECT_NE(p2.fingerprint, p1.fingerprint);
}

// The packages fail in different ways at once, and one run must report all of it. Entries that
// must stay silent are mixed in: "off" has a wrong target but no enabled feature, and "gone" is
// selected without being in the catalog at all.
TEST(ModResolve, every_package_check_is_reported_before_the_decision) {
    ModPackageManager m;
    ModPackage a = package("a");
    a.dependencies = {{"missing", "*"}, {"b", "^2.0.0"}};
    a.conflicts = {"b"};
    a.options = {int_option("n", 3, 0, 9)};
    add(m, a);
    ModPackage b = package("b", "1.4.0");
    b.conflicts = {"a"};
    b.resolver = "builtin:nowhere";
    add(m, b);
    ModPackage other = package("other");
    other.targets = {{"ANOTHER", "", ""}};
    add(m, other);
    ModPackage off = package("off");
    off.features[0].default_enabled = false;
    off.targets = {{"ANOTHER", "", ""}};
    add(m, off);
    // Outside the option's range of 0 to 9.
    m.selections["a"].features["x"].values["n"] = "12";
    m.selections["gone"].version = "1.0.0";
    m.selections["b"].version = "1.4.0";
    m.catalog["c"]["1.0.0"] = package("c");
    // Package c is in the catalog, but only as 1.0.0. That is an error, unlike the selection of
    // "gone", for which the catalog has no entry.
    m.selections["c"].version = "2.0.0";

    const ModResolution plan = run(m);
    EXPECT_FALSE(plan.ok);
    // The order is part of the check: first the missing version, then the wrong target, then
    // package a with its dependencies, conflicts and values, then package b. The conflict is
    // reported from both sides because both packages declare it.
    EXPECT_EQ(joined(plan.errors),
              "selected package/version is not installed: c\n"
              "package does not target this game/image: other\n"
              "a requires enabled package missing\n"
              "a requires b ^2.0.0\n"
              "a conflicts with b\n"
              "a/x: invalid value for n\n"
              "b conflicts with a\n"
              "b: built-in resolver is unavailable: nowhere\n");
    // A failed plan carries no partial result that a caller could use by mistake.
    EXPECT_TRUE(plan.packages.empty() && plan.fingerprint.empty() && plan.selections.empty());

    // A stored value of a switched-off feature is not checked.
    ModPackageManager quiet;
    ModPackage q = package("q");
    ModFeature y;
    y.id = "y";
    y.name = "Y";
    q.features.push_back(y);
    ModOption yo = int_option("n", 3, 0, 9);
    yo.feature = "y";
    q.options = {yo};
    add(quiet, q);
    quiet.selections["q"].features["y"].values["n"] = "12";
    EXPECT_TRUE(run(quiet).ok);
    // The same stored value becomes an error as soon as its feature is on. Feature x kept the
    // package active in both runs, so the feature's own state decides.
    quiet.selections["q"].features["y"].enabled = true;
    EXPECT_EQ(joined(run(quiet).errors), "q/y: invalid value for n\n");
}

TEST(ModResolve, dependency_order_and_cycles) {
    ModPackageManager m;
    ModPackage c = package("c");
    // Lists b before a on purpose. The expected order "abc" shows that dependencies come before c
    // and that the two independent packages follow their ids, not this list.
    c.dependencies = {{"b", "*"}, {"a", "*"}};
    add(m, c);
    add(m, package("b"));
    add(m, package("a"));
    ModResolution plan = run(m);
    ASSERT_TRUE(plan.ok) << joined(plan.errors);
    std::string order;
    for (const ModPackage* p : plan.packages) order += p->id;
    EXPECT_EQ(order, "abc");
    EXPECT_EQ(plan.packages[0], &m.catalog["a"]["1.0.0"]) << "pointers into the catalog";

    // a and b now need each other. One error naming a is expected, with no second one for b or for
    // c, which depends on both.
    m.catalog["a"]["1.0.0"].dependencies = {{"b", "*"}};
    m.catalog["b"]["1.0.0"].dependencies = {{"a", "*"}};
    plan = run(m);
    EXPECT_EQ(joined(plan.errors), "dependency cycle includes a\n");
    EXPECT_TRUE(plan.packages.empty());

    // A package that needs itself is treated as a cycle too.
    m.catalog["a"]["1.0.0"].dependencies = {{"a", "*"}};
    m.catalog["b"]["1.0.0"].dependencies = {};
    plan = run(m);
    EXPECT_EQ(joined(plan.errors), "dependency cycle includes a\n");
}

TEST(ModResolve, unmet_requirement_fails_the_plan_but_keeps_reports) {
    ModPackageManager m;
    ModPackage a = package("a");
    ModFeatureRequirement r;
    r.feature = "x";
    r.package = "b";
    // Package b is installed and active but has no such feature, so the error names b's version
    // and the missing feature rather than a missing package.
    r.requires_feature = "nope";
    a.requirements = {r};
    add(m, a);
    add(m, package("b"));
    const ModResolution plan = run(m);
    EXPECT_FALSE(plan.ok);
    ASSERT_EQ(plan.errors.size(), 1u);
    EXPECT_EQ(plan.errors[0], "a/x requires b/nope, but b 1.0.0 has no feature nope");
    // The plan fails, yet the diagnostic remains, so a caller can still show which requirement
    // wasn't met.
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_EQ(plan.diagnostics[0].key, "requirement:b/nope");
}

// Package a holds the first patch of each case and b the second. What counts is which bytes a
// patch changes and what it expects in the bytes it leaves alone: changed bytes must agree, and so
// must the guards where the two patches overlap.
TEST(ModResolve, write_collisions_and_duplicates) {
    struct Case {
        const char* name;
        ModPatch first;
        ModPatch second;
        std::string error;  // empty: both accepted or the duplicate dropped
        size_t writes;
    } cases[] = {
        {"duplicate", literal(0x1000, {0, 0, 0}, {1, 2, 3}), literal(0x1000, {0, 0, 0}, {1, 2, 3}), "", 1},
        {"third byte differs", literal(0x1000, {0, 0, 0}, {1, 2, 3}), literal(0x1000, {0, 0, 0}, {1, 2, 4}),
         "b/x collides at main_exe:0x1002-0x1003 with a/x", 1},
        {"guards differ outside owned bytes", literal(0x1000, {0, 0, 0, 0}, {1, 0, 0, 0}),
         literal(0x1002, {7, 0}, {7, 0}), "b/x has an incompatible guard at main_exe:0x1002-0x1003 with a/x", 1},
        {"guards agree where they meet", literal(0x1000, {0, 0, 5}, {1, 0, 5}), literal(0x1002, {5, 6}, {5, 7}), "",
         2},
        {"other target", literal(0x1000, {0}, {1}), literal(0x1000, {0}, {2}), "", 2},
    };
    // Index 4 is the "other target" case. The same address on another target is no overlap, so
    // both writes stay. Inserting a case before it means changing this index.
    cases[4].second.target = ModPatchTarget::disc_raw;
    for (const Case& c : cases) {
        ModPackageManager m;
        ModPackage a = package("a");
        a.patches = {c.first};
        ModPackage b = package("b");
        b.patches = {c.second};
        add(m, a);
        add(m, b);
        const ModResolution plan = run(m);
        if (c.error.empty()) {
            ASSERT_TRUE(plan.ok) << c.name << ": " << joined(plan.errors);
            EXPECT_EQ(plan.writes.size(), c.writes) << c.name;
            // When a duplicate is dropped, the first package stays the owner of the write.
            EXPECT_EQ(plan.writes[0].package, "a") << c.name;
        } else {
            EXPECT_FALSE(plan.ok) << c.name;
            EXPECT_EQ(joined(plan.errors), c.error + "\n") << c.name;
            ASSERT_EQ(plan.diagnostics.size(), 1u) << c.name;
            // The later patch is the one reported, with the earlier one as the other side.
            EXPECT_EQ(plan.diagnostics[0].package + plan.diagnostics[0].other_package, "ba");
            EXPECT_TRUE(plan.writes.empty());
        }
    }
}

TEST(ModResolve, option_driven_and_sparse_encodings) {
    // The guard is a run of zero bytes, so any nonzero byte in the result comes from the option.
    // The addend is added to the value before encoding, and the offset says where in the guard the
    // encoded bytes go.
    auto from_option = [](ModValueEncoding enc, int64_t addend, uint64_t offset, size_t guard) {
        ModPatch p;
        p.feature = "x";
        p.address = 0x100;
        p.expected = Bytes(guard, 0);
        p.replace_from_option = "n";
        p.encoding = enc;
        p.addend = addend;
        p.replace_from_offset = offset;
        return p;
    };
    // Worked values: 300 - 45 = 255 just fits one byte. 258 is 0x0102, stored low byte first at
    // offset 1, giving 0, 2, 1, 0. 3 - 5 is negative and refused. 305419896 is 0x12345678, whose
    // upper half goes to bytes 0 and 1 and lower half to bytes 4 and 5, each low byte first.
    struct Case {
        const char* name;
        ModPatch patch;
        std::string value;
        Bytes replace;        // expected write; empty with no error: no write
        std::string error;
    } cases[] = {
        {"u8 300 too large", from_option(ModValueEncoding::u8, 0, 0, 1), "300", {}, "a/x: could not encode replace_from option n"},
        {"u8 300 - 45", from_option(ModValueEncoding::u8, -45, 0, 1), "300", {255}, ""},
        {"u16 at offset 1", from_option(ModValueEncoding::u16le, 0, 1, 4), "258", {0, 2, 1, 0}, ""},
        {"negative", from_option(ModValueEncoding::u32le, -5, 0, 4), "3", {}, "a/x: could not encode replace_from option n"},
        {"mips", from_option(ModValueEncoding::mips_lui_ori_u32, 0, 0, 8), "305419896",
         {0x34, 0x12, 0, 0, 0x78, 0x56, 0, 0}, ""},
        {"mips 2^32", from_option(ModValueEncoding::mips_lui_ori_u32, 0, 0, 8), "4294967296", {},
         "a/x: could not encode replace_from option n"},
        {"equal to guard", from_option(ModValueEncoding::u8, 0, 0, 1), "0", {}, ""},
    };
    for (const Case& c : cases) {
        ModPackageManager m;
        ModPackage a = package("a");
        // The range reaches 2^40 so that 4294967296 passes the option's own check and is refused
        // by the encoder, the part under test.
        a.options = {int_option("n", 1, -10, 1ll << 40)};
        a.patches = {c.patch};
        add(m, a);
        m.selections["a"].features["x"].values["n"] = c.value;
        const ModResolution plan = run(m);
        EXPECT_EQ(joined(plan.errors), c.error.empty() ? "" : c.error + "\n") << c.name;
        if (c.error.empty() && !c.replace.empty()) {
            ASSERT_EQ(plan.writes.size(), 1u) << c.name;
            EXPECT_EQ(plan.writes[0].replace, c.replace) << c.name;
        } else {
            EXPECT_TRUE(plan.writes.empty()) << c.name;
        }
    }

    // omit_when_default: nothing at the default; an unchanging write is kept otherwise.
    ModPackageManager m;
    ModPackage a = package("a");
    a.options = {int_option("n", 1, 0, 255)};
    ModPatch p = from_option(ModValueEncoding::u8, 0, 0, 1);
    p.omit_when_default = true;
    a.patches = {p};
    add(m, a);
    // The option is at its default of 1, so the patch is left out although it would change the
    // byte from 0 to 1.
    EXPECT_TRUE(run(m).writes.empty());
    m.selections["a"].features["x"].values["n"] = "0";
    // The value 0 equals the guard but isn't the default, so the write is kept. Without
    // omit_when_default the same result gives no write, as the "equal to guard" case shows.
    ASSERT_EQ(run(m).writes.size(), 1u);

    // Sparse fields: produced out of order, stored ascending; matching fields dropped.
    ModPatch s;
    s.feature = "x";
    s.target = ModPatchTarget::disc_raw;
    s.address = 4096;
    s.expected = {0, 0x11, 0x22, 0x33};
    // Takes its byte from the option: with n = 4 and the addend of 1 it writes 5 at offset 3.
    ModPatchField dyn;
    dyn.offset = 3;
    dyn.option = "n";
    dyn.addend = 1;
    ModPatchField lit;
    lit.offset = 0;
    lit.replace = {0x44};
    // Writes the 0x11 that the guard already has at offset 1. It must vanish, which leaves two of
    // the three fields.
    ModPatchField same;
    same.offset = 1;
    same.replace = {0x11};
    s.fields = {dyn, same, lit};
    m.catalog["a"]["1.0.0"].patches = {s};
    m.selections["a"].features["x"].values["n"] = "4";
    ModResolution plan = run(m);
    ASSERT_TRUE(plan.ok) << joined(plan.errors);
    ASSERT_EQ(plan.writes.size(), 1u);
    ASSERT_EQ(plan.writes[0].fields.size(), 2u);
    EXPECT_EQ(plan.writes[0].fields[0].offset, 0u);
    EXPECT_EQ(plan.writes[0].fields[1].bytes, Bytes{5});
    // 255 is still a valid option value, but 255 + 1 no longer fits in one byte, so the error
    // comes from the encoding.
    m.selections["a"].features["x"].values["n"] = "255";
    plan = run(m);
    EXPECT_EQ(joined(plan.errors), "a/x: could not encode sparse field option n\n");
}

TEST(ModResolve, patch_selection_skips_silently) {
    ModPackageManager m;
    ModPackage a = package("a");
    a.options = {int_option("n", 5, 0, 9)};
    // Names a feature that the package doesn't have. Like the unmet condition on the next patch (n
    // is 5, not 6), this skips the patch without an error.
    ModPatch missing = literal(0x10, {0}, {1}, "nope");
    ModPatch cond = literal(0x20, {0}, {1});
    cond.conditions["n"] = "6";
    ModPatch pred = literal(0x30, {0}, {1});
    pred.has_when_integer = true;
    pred.when_integer_option = "n";
    pred.when_integer_op = ModIntegerPredicateOp::ge;
    // The bound equals the option's value, so the patch is used only because the comparison
    // includes equality.
    pred.when_integer_value = 5;
    ModPatch late = literal(0x40, {0}, {1});
    // Listed last, but -1 sorts it before the patches that keep the default order.
    late.order = -1;
    a.patches = {missing, cond, pred, late};
    add(m, a);
    ModResolution plan = run(m);
    ASSERT_TRUE(plan.ok) << joined(plan.errors);
    ASSERT_EQ(plan.writes.size(), 2u);
    EXPECT_EQ(plan.writes[0].address, 0x40u) << "sorted by order";
    EXPECT_EQ(plan.writes[1].address, 0x30u);

    m.catalog["a"]["1.0.0"].patches[2].when_integer_option = "ghost";  // no value to parse: skipped
    plan = run(m);
    EXPECT_EQ(plan.writes.size(), 1u);
    // With its only feature off, the package leaves the plan altogether, and the plan is still ok.
    m.selections["a"].features["x"].enabled = false;
    plan = run(m);
    EXPECT_TRUE(plan.ok && plan.writes.empty() && plan.packages.empty());
}

TEST(ModResolve, overlays_against_writes_and_each_other) {
    karvo_test::TempDir dir;
    write_file(dir / "ov.bin", "\x01\x02");
    const std::string hash = sha_of("\x01\x02");
    // Covers two bytes, so at offset 16 it holds bytes 16 and 17 of the disc. expected_sha is the
    // digest expected of the disc bytes underneath and may be empty.
    auto overlay = [&](uint64_t offset, const std::string& expected_sha) {
        ModOverlay o;
        o.feature = "x";
        o.target = ModPatchTarget::disc_raw;
        o.offset = offset;
        o.file = dir / "ov.bin";
        o.sha256 = hash;
        o.expected_sha256 = expected_sha;
        o.size = 2;
        return o;
    };
    // The manager is local, so the package pointers in the returned plan no longer point at
    // anything valid. Read only the lists that hold their own values, such as overlays, errors and
    // diagnostics.
    auto plan_of = [&](std::vector<ModOverlay> a_ov, std::vector<ModOverlay> b_ov, std::vector<ModPatch> b_patches) {
        ModPackageManager m;
        ModPackage a = package("a");
        a.overlays = std::move(a_ov);
        ModPackage b = package("b");
        b.overlays = std::move(b_ov);
        b.patches = std::move(b_patches);
        add(m, a);
        add(m, b);
        return run(m);
    };
    // Same place, payload and expected digest make a duplicate, so one overlay remains. The next
    // case differs only in the expected digest and keeps both, since their payloads agree.
    ModResolution plan = plan_of({overlay(16, "e")}, {overlay(16, "e")}, {});
    ASSERT_TRUE(plan.ok) << joined(plan.errors);
    EXPECT_EQ(plan.overlays.size(), 1u);
    plan = plan_of({overlay(16, "e")}, {overlay(16, "f")}, {});
    ASSERT_TRUE(plan.ok) << joined(plan.errors);
    EXPECT_EQ(plan.overlays.size(), 2u);
    // The overlays share only byte 17, where a has 0x02 and b has 0x01. Hence the one-byte range
    // 0x11-0x12.
    plan = plan_of({overlay(16, "")}, {overlay(17, "")}, {});
    EXPECT_EQ(joined(plan.errors), "b/x collides at disc_raw:0x11-0x12 with a/x\n");

    // Byte 17 becomes 2, the same as in the overlay, and byte 18 lies beyond it, so the two agree.
    // Writing 3 instead makes byte 17 a collision, reported from the overlay's side.
    ModPatch w = literal(17, {0, 0}, {2, 9});
    w.target = ModPatchTarget::disc_raw;
    plan = plan_of({overlay(16, "")}, {}, {w});
    ASSERT_TRUE(plan.ok) << joined(plan.errors);
    w.replace = {3, 9};
    plan = plan_of({overlay(16, "")}, {}, {w});
    EXPECT_EQ(joined(plan.errors), "a/x collides at disc_raw:0x11-0x12 with b/x\n");
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_EQ(plan.diagnostics[0].other_package, "b");

    // Over a sparse write's guard but outside its fields.
    ModPatch sp;
    sp.feature = "x";
    sp.target = ModPatchTarget::disc_raw;
    // The guard covers bytes 14 to 19, but the field changes only byte 14. The overlay on 16 and
    // 17 therefore meets guarded bytes, not changed ones, and is allowed.
    sp.address = 14;
    sp.expected = {7, 7, 7, 7, 7, 7};
    ModPatchField f;
    f.offset = 0;
    f.replace = {1};
    sp.fields = {f};
    plan = plan_of({overlay(16, "")}, {}, {sp});
    ASSERT_TRUE(plan.ok) << joined(plan.errors);

    // The file changed after installation; a file that vanished.
    write_file(dir / "ov.bin", "\x01\x03");
    plan = plan_of({overlay(16, "")}, {}, {});
    EXPECT_EQ(joined(plan.errors), "a/x: overlay payload changed after installation\n");
    fs::remove(dir / "ov.bin");
    plan = plan_of({overlay(16, "")}, {}, {});
    EXPECT_EQ(joined(plan.errors),
              "a/x: cannot open " + (dir / "ov.bin").string() + ": No such file or directory\n");
}

TEST(ModResolve, overlay_feature_predicate_counts_unenabled_packages_as_off) {
    karvo_test::TempDir dir;
    write_file(dir / "ov.bin", "z");
    ModPackageManager m;
    ModPackage a = package("a");
    ModOverlay o;
    o.feature = "x";
    o.file = dir / "ov.bin";
    o.sha256 = sha_of("z");
    o.size = 1;
    o.has_when_feature = true;
    o.when_feature_package = "b";
    o.when_feature_feature = "x";
    // The overlay applies while b/x is off. Package b is installed but inactive at first, which
    // must count as off; enabling the feature then removes the overlay.
    o.when_feature_enabled = false;
    a.overlays = {o};
    add(m, a);
    ModPackage b = package("b");
    b.features[0].default_enabled = false;
    add(m, b);
    EXPECT_EQ(run(m).overlays.size(), 1u);
    m.selections["b"].features["x"].enabled = true;
    EXPECT_EQ(run(m).overlays.size(), 0u);
}

TEST(ModResolve, plugins_are_unique_and_must_be_registered) {
    // A plugin must be registered under its id before a plan may name it, so this comes before the
    // first run.
    mod_register_activation_plugin("test.resolve.plugin", [] {});
    ModPackageManager m;
    ModPackage a = package("a");
    ModFeature y;
    y.id = "y";
    y.name = "Y";
    y.default_enabled = true;
    a.features.push_back(y);
    ModPlugin p;
    p.feature = "x";
    p.id = "test.resolve.plugin";
    // The same feature asking twice is a duplicate and gives one entry. Below, feature y asks for
    // the same plugin, and a second owner is a collision even within one package.
    a.plugins = {p, p};
    add(m, a);
    ModResolution plan = run(m);
    ASSERT_TRUE(plan.ok) << joined(plan.errors);
    EXPECT_EQ(plan.plugins.size(), 1u);

    p.feature = "y";
    m.catalog["a"]["1.0.0"].plugins.push_back(p);
    plan = run(m);
    EXPECT_EQ(joined(plan.errors), "a/y collides at plugin:test.resolve.plugin with a/x\n");
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_EQ(plan.diagnostics[0].key, "plugin:test.resolve.plugin");

    p.id = "no.such.plugin";
    m.catalog["a"]["1.0.0"].plugins = {p};
    plan = run(m);
    EXPECT_EQ(joined(plan.errors), "a/y: trusted plugin is unavailable: no.such.plugin\n");
}

TEST(ModResolve, resources_preview_and_required) {
    karvo_test::TempDir dir;
    fs::create_directories(dir / "pkg");
    write_file(dir / "pkg" / "def.bin", "d");
    ModPackageManager m;
    ModPackage a = package("a");
    a.folder = dir / "pkg";
    // `def` is a path relative to the package folder; an empty one means that the resource has no
    // default.
    auto resource = [](const std::string& id, bool required, const std::string& def) {
        ModResource r;
        r.feature = "x";
        r.id = id;
        r.label = id;
        r.required = required;
        r.default_path = def;
        return r;
    };
    ModResource input = resource("in", false, "def.bin");
    input.input_only = true;
    // Only "def" reaches the plan: "opt" has neither a selection nor a default, and "in" is marked
    // input-only, so it is left out even though its default file exists.
    a.resources = {resource("opt", false, ""), resource("def", false, "def.bin"), input};
    add(m, a);
    ModResolution plan = run(m);
    ASSERT_TRUE(plan.ok) << joined(plan.errors);
    ASSERT_EQ(plan.resources.size(), 1u);
    EXPECT_EQ(plan.resources[0].id, "def");
    EXPECT_EQ(plan.resources[0].path, dir / "pkg" / "def.bin");

    m.catalog["a"]["1.0.0"].resources.push_back(resource("need", true, ""));
    plan = run(m);
    EXPECT_EQ(joined(plan.errors), "a/x: required resource not selected: need\n");
    // With a prepare step, a preview may go on without the required resource, and its resource
    // list is empty, without even "def". A normal run of the same package still fails.
    m.catalog["a"]["1.0.0"].prepare = "prep";
    plan = run(m, true);
    ASSERT_TRUE(plan.ok) << joined(plan.errors);
    EXPECT_TRUE(plan.resources.empty());
    plan = run(m, false);
    EXPECT_FALSE(plan.ok);
}

TEST(ModResolve, derived_discs_from_legacy_packages_only) {
    auto legacy = [](const std::string& id) {
        ModPackage p = package(id);
        p.features[0].id = "legacy";
        // A legacy package becomes active through the package-wide `enabled` selection. Feature
        // x's default of true, inherited from package(), isn't enough: l2 stays out until it is
        // selected.
        p.features[0].legacy = true;
        ModDerivedDisc d;
        d.patch = "/p/" + id + ".vcdiff";
        d.patch_sha256 = "ph";
        d.output_size = 10;
        d.output_sha256 = "oh";
        p.derived_discs = {d};
        return p;
    };
    ModPackageManager m;
    add(m, legacy("l1"));
    add(m, legacy("l2"));
    m.selections["l1"].enabled = true;
    ModResolution plan = run(m);
    ASSERT_TRUE(plan.ok) << joined(plan.errors);
    ASSERT_EQ(plan.derived_discs.size(), 1u);
    EXPECT_EQ(plan.derived_discs[0].package, "l1");
    const std::string before = plan.fingerprint;
    // The patch is identified by its digest and output, so the same file at another path must give
    // the same fingerprint.
    m.catalog["l1"]["1.0.0"].derived_discs[0].patch = "/elsewhere.vcdiff";
    EXPECT_EQ(run(m).fingerprint, before) << "the patch path is not part of the text";

    // Only one derived disc can be in use, so two active providers fail the plan, and the error
    // names both.
    m.selections["l2"].enabled = true;
    plan = run(m);
    EXPECT_EQ(joined(plan.errors), "more than one derived-disc provider is active: l1, l2\n");
}

// The canonical text has one entry per line, so a line break inside a value or path could pass for
// another entry. Both the carriage return and the line feed are covered.
TEST(ModResolve, line_breaks_in_values_and_paths_fail_the_plan) {
    karvo_test::TempDir dir;
    const fs::path odd = dir / "a\nb";
    write_file(odd, "x");
    ModPackageManager m;
    ModPackage a = package("a");
    ModOption c;
    c.feature = "x";
    c.id = "mode";
    c.label = "Mode";
    c.type = ModOptionType::choice;
    c.choices = {{"one", "One"}, {"two\rx", "Two"}};
    c.default_value = "one";
    a.options = {c};
    ModResource r;
    r.feature = "x";
    r.id = "f";
    r.label = "F";
    a.resources = {r};
    add(m, a);
    ASSERT_TRUE(run(m).ok);
    // Setting the value succeeds because it is one of the declared choices; the line break is
    // refused only when the plan is resolved.
    ASSERT_TRUE(m.set_feature_option("a", "x", "mode", "two\rx", nullptr));
    ModResolution plan = run(m);
    EXPECT_FALSE(plan.ok);
    EXPECT_EQ(joined(plan.errors), "a/x: the value of mode holds a line break\n");
    // Puts the option back to a plain value, so the path is the only thing left that can fail.
    ASSERT_TRUE(m.set_feature_option("a", "x", "mode", "one", nullptr));
    ASSERT_TRUE(m.set_feature_resource_path("a", "x", "f", odd, nullptr));
    plan = run(m);
    EXPECT_EQ(joined(plan.errors), "a/x: f: the resource path holds a line break\n");
}

TEST(ModResolve, plans_share_verified_media_bytes) {
    ModResolution plan;
    plan.resources.push_back({"a", "x", "m", "/p", "file", "h", std::make_shared<const Bytes>(Bytes(4, 1))});
    const ModResolution copy = plan;
    EXPECT_EQ(copy.resources[0].bytes.get(), plan.resources[0].bytes.get());
    // One reference per plan: copying a plan shares the loaded bytes instead of duplicating them.
    EXPECT_EQ(plan.resources[0].bytes.use_count(), 2);
}

TEST(ModResolve, manifest_folder_saved_state_and_fresh_manager_agree) {
    karvo_test::TempDir dir;
    const fs::path folder = dir / "installed" / "demo" / "1.0.0";
    fs::create_directories(folder);
    write_file(folder / "manifest.toml",
               "format_version = 9\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
               "[[target]]\ngame_id = \"*\"\n"
               "[[feature]]\nid = \"speed\"\nname = \"Speed\"\n"
               "[[option]]\nfeature = \"speed\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
               "default = 1\nmin = 0\nmax = 255\n"
               "[[patch]]\nfeature = \"speed\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
               "expected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u8\" }\n");
    ModPackage pkg;
    std::string err;
    ASSERT_TRUE(ModPackageManager::read_manifest(folder / "manifest.toml", pkg, &err)) << err;

    ModPackageManager m;
    // Root and catalog are filled in by hand, without installing or scanning, so this test covers
    // only reading the manifest and storing the selections.
    m.root = dir.path();
    m.catalog["demo"]["1.0.0"] = pkg;
    // The manifest doesn't switch the feature on by default, so it must be enabled for the patch
    // to appear.
    ASSERT_TRUE(m.set_feature_enabled("demo", "speed", true, &err)) << err;
    ASSERT_TRUE(m.set_feature_option("demo", "speed", "n", "7", &err)) << err;
    const ModResolution first = run(m);
    ASSERT_TRUE(first.ok) << joined(first.errors);
    ASSERT_EQ(first.writes.size(), 1u);
    EXPECT_EQ(first.writes[0].replace, Bytes{7});
    ASSERT_TRUE(m.save_state(&err)) << err;

    // The second manager shares only the folder and the package. The enabled feature and the value
    // 7 can reach it only through the saved state, so equal fingerprints show that nothing was
    // lost.
    ModPackageManager fresh;
    fresh.root = dir.path();
    fresh.catalog["demo"]["1.0.0"] = pkg;
    ASSERT_TRUE(fresh.load_state(&err)) << err;
    const ModResolution second = run(fresh);
    ASSERT_TRUE(second.ok) << joined(second.errors);
    EXPECT_EQ(second.fingerprint, first.fingerprint);
}

TEST(ModResolve, zipped_folder_installed_edited_saved_and_resolved_again) {
    karvo_test::TempDir dir;
    // The manifest names this digest as its target disc, so resolve must be given the same text;
    // the short k_disc used elsewhere wouldn't match.
    const std::string disc(64, 'a');
    const fs::path src = dir / "src" / "demo";
    fs::create_directories(src / "data");
    write_file(src / "data" / "ov.bin", "\x05\x06");
    write_file(src / "manifest.toml",
               "format_version = 9\nid = \"demo\"\nversion = \"1.2.0\"\nname = \"Demo\"\n"
               "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + disc + "\"\n"
               "[[feature]]\nid = \"speed\"\nname = \"Speed\"\n"
               "[[option]]\nfeature = \"speed\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
               "default = 1\nmin = 0\nmax = 255\n"
               "[[patch]]\nfeature = \"speed\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
               "expected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u8\" }\n"
               "[[overlay]]\nfeature = \"speed\"\ntarget = \"disc_user\"\noffset = 4096\nfile = \"data/ov.bin\"\n"
               "sha256 = \"" + sha_of("\x05\x06") + "\"\n");
    const fs::path zip = dir / "demo.zip";
    // Changing into the folder first makes the archive paths relative, with manifest.toml at the
    // top. The test needs a zip program on the path and fails at the next check if there is none.
    const std::string cmd = "cd '" + src.string() + "' && zip -qr '" + zip.string() + "' . >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    const fs::path root = dir / "mods";
    ModPackageManager m;
    m.set_root(root);
    std::string id, version, err;
    ASSERT_TRUE(m.install_archive(zip, &id, &version, &err)) << err;
    EXPECT_EQ(id + "@" + version, "demo@1.2.0");
    // Nothing here selects the package by hand, so installing must have done it.
    ASSERT_NE(m.selected_package("demo"), nullptr);
    ASSERT_TRUE(m.set_feature_enabled("demo", "speed", true, &err)) << err;
    ASSERT_TRUE(m.set_feature_option("demo", "speed", "n", "9", &err)) << err;
    const ModResolution first = m.resolve("GAME", "exe", disc, false);
    ASSERT_TRUE(first.ok) << joined(first.errors);
    ASSERT_EQ(first.writes.size(), 1u);
    EXPECT_EQ(first.writes[0].replace, Bytes{9});
    ASSERT_EQ(first.overlays.size(), 1u);
    ASSERT_TRUE(m.save_state(&err)) << err;

    ModPackageManager fresh;
    fresh.set_root(root);
    // Scanning fills the catalog from the installed folders, and load_state then brings back the
    // selections. Unlike the test above, no package is handed over in memory.
    ASSERT_TRUE(fresh.scan(&err)) << err;
    ASSERT_TRUE(fresh.load_state(&err)) << err;
    const ModResolution second = fresh.resolve("GAME", "exe", disc, false);
    ASSERT_TRUE(second.ok) << joined(second.errors);
    EXPECT_EQ(second.fingerprint, first.fingerprint);
    // Reads the value back through the resolved plan, as the text "9" that was stored.
    EXPECT_EQ(fresh.feature_option_value(second, "demo", "speed", "n"), "9");
}
