// The package primitives: ids, channel names, hex bytes, the package-relative
// path rule, versions and ranges, canonical integers, option values, encoding
// ranges, per-package lookups, version selection and constraint messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "mods/mod_packages.h"

using namespace KarvoV4;

// A fresh ModPackage is the base the later tests build on: they set only the fields they need and
// rely on these defaults for the rest. A changed default can therefore alter other tests in this
// file too.
TEST(ModPackages, defaults_of_a_new_package) {
    const ModPackage p;
    EXPECT_EQ(p.resolver, "declarative");
    EXPECT_EQ(p.save_compatibility, "shared");
    EXPECT_EQ(p.channel, ModChannel::stable);
    EXPECT_EQ(p.origin, ModPackageOrigin::installed);
    EXPECT_EQ(p.format_version, 0u);
    EXPECT_TRUE(p.features.empty() && p.targets.empty());
    const ModPackageManager m;
    EXPECT_FALSE(m.allow_developer_content);
    EXPECT_TRUE(m.catalog.empty() && m.selections.empty());
}

// An accepted id has 1 to 96 bytes drawn from lowercase letters, digits, dot, dash and underscore,
// with no dot at either end. The 96 and 97 byte rows pin both sides of the limit, and the accented
// row shows that bytes outside ASCII are refused.
TEST(ModPackages, valid_id_rule) {
    struct Case {
        std::string id;
        bool ok;
    } cases[] = {
        {"a", true},  {std::string(96, 'a'), true}, {std::string(97, 'a'), false}, {"", false},
        {".a", false}, {"a.", false}, {".", false}, {"a.b-c_d9", true}, {"aB", false}, {"a b", false},
        {"a/b", false}, {"caf\xc3\xa9", false}, {"0", true},
    };
    for (const Case& c : cases) EXPECT_EQ(valid_id(c.id), c.ok) << c.id;
}

TEST(ModPackages, channel_names) {
    EXPECT_STREQ(mod_channel_name(ModChannel::experimental), "experimental");
    EXPECT_STREQ(mod_channel_name(ModChannel::developer), "developer");
    // A value outside the enum must still yield a printable name, and it falls back to "stable".
    EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(7)), "stable");
    // Starting from developer makes a stray write visible: if a failed lookup reset the output to
    // stable, the check after the two failures would catch it.
    ModChannel ch = ModChannel::developer;
    EXPECT_FALSE(mod_channel_from_name("Stable", ch));
    EXPECT_FALSE(mod_channel_from_name("stable ", ch));
    EXPECT_EQ(ch, ModChannel::developer);
    EXPECT_TRUE(mod_channel_from_name("experimental", ch));
    EXPECT_EQ(ch, ModChannel::experimental);
}

TEST(ModPackages, hex_bytes) {
    std::vector<uint8_t> out;
    // Spaces, underscores and newlines only separate digits, and both letter cases are accepted,
    // even mixed in one string.
    EXPECT_TRUE(parse_hex_bytes("de ad_BE\nef", out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    // The output still holds four bytes here, so a parser that appended instead of replacing would
    // give eight.
    EXPECT_TRUE(parse_hex_bytes("deadbeef", out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    out = {7};
    EXPECT_FALSE(parse_hex_bytes("abc", out));
    EXPECT_EQ(out, (std::vector<uint8_t>{7}));  // untouched on an odd count
    // Four characters pass the even-count rule, so this one fails because x is not a hex digit.
    EXPECT_FALSE(parse_hex_bytes("0x12", out));
    EXPECT_TRUE(parse_hex_bytes("", out));
    EXPECT_TRUE(out.empty());
    // Input made of separators alone has zero digits, which counts as a successful parse to no
    // bytes.
    EXPECT_TRUE(parse_hex_bytes(" _\t\r\v\f", out));
    EXPECT_TRUE(out.empty());
}

// The rule follows the path's depth instead of banning dot-dot outright. "a/../b" goes down one
// level, back up and ends on b, so it passes; "a/../.." climbs above the start and fails. A name
// must also end in a real component, hence "a/" and "a/./" fail while the doubled slash in "a//b"
// is harmless. A letter before a colon is refused as a drive prefix, but a digit there is not. The
// length limit is 512 bytes.
TEST(ModPackages, safe_archive_names) {
    struct Case {
        std::string text;
        bool safe;
    } cases[] = {
        {"a/../b", true},   {"data/x.bin", true}, {"a/./", false}, {"../b", false}, {"a/../..", false},
        {"", false},        {"/abs", false},      {"\\abs", false}, {"C:x", false},  {"1:x", true},
        {".", false},       {"a//b", true},       {"a/", false},   {std::string(512, 'a'), true},
        {std::string(513, 'a'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(safe_archive_name(c.text), c.safe) << c.text;
}

// The comparison is on exact text, so the digest must come out as 64 lowercase hex digits with no
// prefix or separators.
TEST(ModPackages, fingerprints_are_lowercase_sha256) {
    EXPECT_EQ(fingerprint_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(fingerprint_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Exactly three numeric parts are required, and the pre-release is everything after the first
// dash, so "1.2.3-a-b.c" gives "a-b.c". This is looser than the semver standard on leading zeros
// ("01.002.3" reads as 1, 2, 3) and on an empty suffix, but stricter on build metadata, which
// makes the text invalid. A part beyond the int64 range also invalidates the version instead of
// wrapping.
TEST(ModVersions, parse_semver_cases) {
    struct Case {
        std::string text;
        bool valid;
        int64_t major, minor, patch;
        std::string pre;
    } cases[] = {
        {"1.2.3", true, 1, 2, 3, ""},
        {"1.2.3-rc.1", true, 1, 2, 3, "rc.1"},
        {"1.2.3-", true, 1, 2, 3, ""},
        {"1.2.3-a-b.c", true, 1, 2, 3, "a-b.c"},
        {"01.002.3", true, 1, 2, 3, ""},
        {"9223372036854775807.0.0", true, INT64_MAX, 0, 0, ""},
        {"1.2", false, 0, 0, 0, ""},
        {"1.2.3.4", false, 0, 0, 0, ""},
        {"1.2.3.", false, 0, 0, 0, ""},
        {"1..3", false, 0, 0, 0, ""},
        {"v1.2.3", false, 0, 0, 0, ""},
        {"1.2.x", false, 0, 0, 0, ""},
        {"1.2.3+build", false, 0, 0, 0, ""},
        {"99999999999999999999.0.0", false, 0, 0, 0, ""},
        {" 1.2.3", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        const SemVer v = parse_semver(c.text);
        EXPECT_EQ(v.valid, c.valid) << c.text;
        // For a rejected text only the valid flag is pinned; what the other members hold is left
        // open.
        if (!c.valid) continue;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.pre_release, c.pre) << c.text;
    }
}

// Numeric parts compare as numbers, so 1.10.0 is above 1.9.0, and a pre-release sorts below its
// release. Pre-release text compares byte by byte: alpha.10 is below alpha.9 because '1' is less
// than '9', unlike the semver standard. If either side does not parse, the whole strings are
// compared as bytes, which puts "1.0" below "1.0.0". The 0xff row requires bytes to compare as
// unsigned.
TEST(ModVersions, compare_semver_order) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"1.10.0", "1.9.0", 1},          {"1.0.0-alpha", "1.0.0", -1}, {"1.0.0-beta", "1.0.0-alpha", 1},
        {"1.0.0-alpha.10", "1.0.0-alpha.9", -1}, {"1.2.3-", "1.2.3", 0},   {"01.2.3", "1.2.3", 0},
        {"abc", "1.0.0", 1},             {"1.0", "1.0.0", -1},          {"2.0.0", "10.0.0", -1},
        {"1.0.0-\xff", "1.0.0-a", 1},
    };
    for (const Case& c : cases) {
        const int got = compare_semver(c.a, c.b);
        // Only the sign of the result is part of the contract, so any positive or negative number
        // is reduced to 1 or -1.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign; an ordering that failed this could make
        // version selection depend on the order of the candidates.
        const int back = compare_semver(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

// An empty range or "*" accepts everything, and a range without an operator needs identical text,
// so "1.0.00" does not match "1.0.0" although the two compare as equal. A caret needs the same
// major number and a version not below the base: 0.9.1 satisfies ^0.2.0, while 1.0.0-rc is below
// 1.0.0 and fails ^1.0.0. Text after an operator is not trimmed. A caret on versions that do not
// parse never matches, even when both sides are the same text.
TEST(ModVersions, version_ranges) {
    struct Case {
        const char* version;
        const char* range;
        bool ok;
    } cases[] = {
        {"1.4.0", ">=1.2.0", true}, {"1.4.0", "<2.0.0", true},  {"1.4.0", "^1.0.0", true}, {"1.4.0", "*", true},
        {"1.4.0", "", true},        {"1.4.0", "^2.0.0", false}, {"1.4.0", "1.4", false},   {"2.0.0", "^1.9.0", false},
        {"1.0.0", "1.0.0", true},   {"1.0.00", "1.0.0", false}, {"0.9.1", "^0.2.0", true}, {"0.1.0", "^0.2.0", false},
        {"1.4.0", "<=1.4.0", true}, {"1.4.0", ">1.4.0", false}, {"1.4.0", "> 1.4.0", true},  // " 1.4.0" orders by bytes
        {"1.0.0-rc", "^1.0.0", false}, {"x", "^x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(version_satisfies(c.version, c.range), c.ok) << c.version << " " << c.range;
}

// Each integer has exactly one accepted spelling: no plus sign, leading zeros, minus zero or
// surrounding spaces. This matters because option values are stored and matched as text, where "4"
// and "04" would otherwise be two forms of one value. Both int64 limits parse, and one past the
// maximum is refused.
TEST(ModVersions, canonical_integers) {
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", true, 0},     {"-5", true, -5},   {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN}, {"9223372036854775808", false, 0}, {"+5", false, 0},
        {"007", false, 0},  {"-0", false, 0},   {" 1", false, 0}, {"1 ", false, 0}, {"", false, 0},
        {"1e3", false, 0},  {"-", false, 0},
    };
    for (const Case& c : cases) {
        int64_t v = 0;
        EXPECT_EQ(parse_canonical_int64(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(ModVersions, option_values) {
    ModOption i;
    i.type = ModOptionType::integer;
    i.min = -10;
    i.max = 10;
    i.step = 5;
    // A value must lie on the grid that starts at min: -5 is 5 above -10, a multiple of the step.
    for (const char* ok : {"-10", "-5", "0", "5", "10"}) EXPECT_TRUE(valid_option_value(i, ok)) << ok;
    // Each value breaks one rule: 3 is 13 above min and so off the grid, 11 and -15 are out of
    // range, and "+5", "05" and the empty text are not canonical integers.
    for (const char* bad : {"3", "11", "+5", "05", "-15", ""}) EXPECT_FALSE(valid_option_value(i, bad)) << bad;
    // A zero step rejects even an in-range value; taking a remainder by zero would be undefined
    // behaviour.
    i.step = 0;
    EXPECT_FALSE(valid_option_value(i, "0"));
    // The whole signed range with step 1: the difference is taken unsigned.
    i.min = INT64_MIN;
    // The distance from INT64_MIN to INT64_MAX is 2^64 - 1, which overflows int64_t but just fits
    // uint64_t.
    i.max = INT64_MAX;
    i.step = 1;
    EXPECT_TRUE(valid_option_value(i, "9223372036854775807"));
    EXPECT_TRUE(valid_option_value(i, "-9223372036854775808"));

    // The type is left at its default, which behaves as a boolean and takes the exact lowercase
    // word.
    ModOption b;
    EXPECT_TRUE(valid_option_value(b, "true"));
    EXPECT_FALSE(valid_option_value(b, "True"));
    ModOption c;
    c.type = ModOptionType::choice;
    // Each choice pairs a stored value with a label, and only the value is matched: "wide" passes,
    // the label "Wide" does not. An empty value is valid when it is listed.
    c.choices = {{"wide", "Wide"}, {"", "None"}};
    EXPECT_TRUE(valid_option_value(c, "wide"));
    EXPECT_TRUE(valid_option_value(c, ""));
    EXPECT_FALSE(valid_option_value(c, "Wide"));
}

// The last argument is added to both ends of the option's range, and the results must fit the
// encoding. For 0 to 255, adding 1 reaches 256, too big for u8 but fine for u16le, while adding -1
// makes the low end negative.
TEST(ModVersions, encoding_ranges) {
    ModOption o;
    o.type = ModOptionType::integer;
    o.min = 0;
    o.max = 255;
    EXPECT_FALSE(option_range_fits_encoding(o, ModValueEncoding::u8, 1));
    EXPECT_TRUE(option_range_fits_encoding(o, ModValueEncoding::u16le, 1));
    EXPECT_FALSE(option_range_fits_encoding(o, ModValueEncoding::u8, -1));
    EXPECT_TRUE(option_range_fits_encoding(o, ModValueEncoding::u8, 0));
    o.max = 4294967295;
    // A lui and ori pair carries two 16-bit halves, so it holds the full 32-bit range.
    EXPECT_TRUE(option_range_fits_encoding(o, ModValueEncoding::mips_lui_ori_u32, 0));
    EXPECT_FALSE(option_range_fits_encoding(o, ModValueEncoding::u32le, 1));
    o.min = INT64_MIN;
    o.max = INT64_MAX;
    // These two sums leave the int64 range, one at the top and one at the bottom. They have to be
    // refused, not wrapped: INT64_MIN plus INT64_MIN would wrap to 0 and look like a valid low
    // end.
    EXPECT_FALSE(option_range_fits_encoding(o, ModValueEncoding::u32le, INT64_MAX));
    EXPECT_FALSE(option_range_fits_encoding(o, ModValueEncoding::u32le, INT64_MIN));
    EXPECT_FALSE(option_range_fits_encoding(o, static_cast<ModValueEncoding>(9), 0));
}

namespace {

// The flags stay at their defaults, so a feature is off unless the caller sets default_enabled
// afterwards.
ModFeature feature(const char* id, const char* name) {
    ModFeature f;
    f.id = id;
    f.name = name;
    return f;
}

// Tests index into this fixture, so the order of its vectors matters: features[0] is hud,
// features[1] is speed and options[1] is lo. The defaults matter too: hud is on, speed is off, and
// lo at 8 exceeds hi at 4, which the constraint test needs for its failing case.
ModPackage lookup_package() {
    ModPackage p;
    p.id = "p";
    p.features = {feature("hud", "HUD"), feature("speed", "Speed")};
    p.features[0].default_enabled = true;
    ModOption mode;
    mode.feature = "hud";
    mode.id = "mode";
    mode.label = "Mode";
    mode.type = ModOptionType::choice;
    mode.choices = {{"narrow", "Narrow"}, {"wide", "Wide"}};
    mode.default_value = "narrow";
    ModOption lo;
    lo.feature = "speed";
    lo.id = "lo";
    lo.label = "Low";
    lo.type = ModOptionType::integer;
    lo.max = 100;
    lo.default_value = "8";
    // Copying lo carries over the owning feature, the type and the maximum, so only the identity
    // and the default differ.
    ModOption hi = lo;
    hi.id = "hi";
    hi.label = "High";
    hi.default_value = "4";
    p.options = {mode, lo, hi};
    ModResource r;
    r.feature = "hud";
    r.id = "tex";
    p.resources = {r};
    return p;
}

}  // namespace

TEST(ModLookups, features_options_resources_and_values) {
    const ModPackage p = lookup_package();
    ASSERT_NE(find_feature(p, "speed"), nullptr);
    EXPECT_EQ(find_feature(p, "nope"), nullptr);
    EXPECT_EQ(find_option(p, "speed", "lo")->label, "Low");
    // Feature and option id must both match; lo exists, but under speed.
    EXPECT_EQ(find_option(p, "hud", "lo"), nullptr);
    EXPECT_NE(find_resource(p, "hud", "tex"), nullptr);
    EXPECT_EQ(find_resource(p, "speed", "tex"), nullptr);

    ModSelection s;
    EXPECT_TRUE(is_feature_enabled(p, s, p.features[0]));  // by default
    EXPECT_FALSE(is_feature_enabled(p, s, p.features[1]));
    EXPECT_TRUE(has_enabled_feature(p, s));
    // Indexing creates the hud entry without setting its enabled flag. An unset flag has to stay
    // distinct from false, or storing a value would switch the feature off.
    s.features["hud"].values["mode"] = "bogus";  // a value alone leaves the default state
    EXPECT_TRUE(is_feature_enabled(p, s, p.features[0]));
    EXPECT_EQ(effective_option_value(p, s, "hud", "mode"), "bogus");  // returned unchecked
    s.features["hud"].enabled = false;
    EXPECT_FALSE(is_feature_enabled(p, s, p.features[0]));
    // With hud explicitly off and speed off by default, nothing is left enabled.
    EXPECT_FALSE(has_enabled_feature(p, s));
    EXPECT_EQ(effective_option_value(p, s, "speed", "lo"), "8");
    EXPECT_EQ(effective_option_value(p, s, "speed", "nope"), "");
    s.values["lo"] = "1";  // package-level values count only for a legacy package
    EXPECT_EQ(effective_option_value(p, s, "speed", "lo"), "8");
    // An empty condition list matches. Speed is off at this point, so the match depends on option
    // values and not on whether the feature is enabled.
    EXPECT_TRUE(conditions_match(p, s, "speed", {}));
    // Conditions must all hold and are compared as text with the effective values, here the
    // defaults 8 and 4. That is why "04" fails below.
    EXPECT_TRUE(conditions_match(p, s, "speed", {{"lo", "8"}, {"hi", "4"}}));
    EXPECT_FALSE(conditions_match(p, s, "speed", {{"lo", "8"}, {"hi", "04"}}));

    ModPackage legacy;
    legacy.features = {feature("legacy", "Old")};
    legacy.features[0].legacy = true;
    legacy.features[0].default_enabled = true;
    legacy.options = {lookup_package().options[1]};
    legacy.options[0].feature = "legacy";
    ModSelection ls;
    // default_enabled is true here, yet the feature is off because the selection's own enabled
    // flag is not set.
    EXPECT_FALSE(is_feature_enabled(legacy, ls, legacy.features[0]));  // legacy follows the package flag
    ls.enabled = true;
    EXPECT_TRUE(has_enabled_feature(legacy, ls));
    ls.values["lo"] = "3";
    EXPECT_EQ(effective_option_value(legacy, ls, "legacy", "lo"), "3");
}

// With no chosen version the highest one wins by version order; plain text order would put
// "1.10.0" before "1.9.0". A chosen version must be installed, and there is no fall back to
// another one.
TEST(ModLookups, find_selected_picks_by_semantic_order) {
    auto pkg = [](const char* v) {
        ModPackage p;
        p.version = v;
        return p;
    };
    struct Case {
        std::vector<const char*> installed;
        std::string chosen;
        const char* want;  // null: nothing selected
    } cases[] = {
        {{"1.9.0", "1.10.0"}, "", "1.10.0"},
        {{"1.0.0-beta", "1.0.0"}, "", "1.0.0"},
        {{"1.0.0", "01.0.0"}, "", "01.0.0"},  // equal versions: the first in map order wins
        {{"1.9.0", "1.10.0"}, "1.9.0", "1.9.0"},
        {{"1.9.0", "1.10.0"}, "2.0.0", nullptr},
        {{}, "", nullptr},
    };
    for (const Case& c : cases) {
        ModCatalog catalog;
        if (!c.installed.empty()) {
            auto& versions = catalog["p"];
            for (const char* v : c.installed) versions[v] = pkg(v);
        } else {
            // Indexing adds the package id with no versions under it, which must give null just
            // like an unknown id.
            catalog["p"];
        }
        ModSelection s;
        s.version = c.chosen;
        const ModPackage* got = find_selected(catalog, "p", s);
        if (!c.want) {
            EXPECT_EQ(got, nullptr) << c.chosen;
        } else {
            ASSERT_NE(got, nullptr) << c.want;
            // Comparing the text, not the parsed version, is what tells "01.0.0" from "1.0.0" in
            // the tie case.
            EXPECT_EQ(got->version, c.want);
        }
        EXPECT_EQ(find_selected(catalog, "other", s), nullptr);
    }
}

TEST(ModConstraints, messages) {
    ModPackage p = lookup_package();
    // The kind is left at its default, which is the ordering constraint.
    ModConstraint order;
    order.feature = "speed";
    order.options = {"lo", "hi"};
    // Returns a lookup that stands in for a selection. It captures both strings by value because
    // it outlives this call's parameters, and it answers hi for any id other than lo, including
    // one the package lacks.
    auto fixed = [](std::string lo, std::string hi) {
        return [lo, hi](const std::string& id) { return id == "lo" ? lo : hi; };
    };
    struct Case {
        ModOrderDirection dir;
        std::string lo, hi;
        bool ok;
        std::string message;
    } cases[] = {
        {ModOrderDirection::nondecreasing, "8", "4", false, "Low must be less than or equal to High"},
        {ModOrderDirection::nondecreasing, "4", "8", true, ""},
        {ModOrderDirection::nondecreasing, "4", "4", true, ""},
        {ModOrderDirection::nonincreasing, "4", "8", false, "Low must be greater than or equal to High"},
        {ModOrderDirection::nondecreasing, "05", "8", false, "constraint references a non-integer value"},
        {ModOrderDirection::nondecreasing, "4", "", false, "constraint references a non-integer value"},
    };
    for (const Case& c : cases) {
        order.direction = c.dir;
        // The seed shows that success leaves the message alone, so callers cannot read it as a
        // status.
        std::string error = "untouched";
        EXPECT_EQ(constraint_satisfied(p, order, fixed(c.lo, c.hi), &error), c.ok) << c.lo << " " << c.hi;
        EXPECT_EQ(error, c.ok ? "untouched" : c.message);
    }
    order.options = {"lo", "gone"};  // a missing option's id stands in for its label
    order.direction = ModOrderDirection::nondecreasing;
    std::string error;
    // The lookup gives 4 for "gone", so 8 against 4 breaks the order and the label fallback is
    // reached.
    EXPECT_FALSE(constraint_satisfied(p, order, fixed("8", "4"), &error));
    EXPECT_EQ(error, "Low must be less than or equal to gone");
    ModConstraint req;
    req.kind = ModConstraintKind::requires_feature;
    // This function gets only a value lookup, which cannot tell whether a feature is enabled, so
    // the requires_feature kind is reported as not satisfied.
    EXPECT_FALSE(constraint_satisfied(p, req, fixed("1", "2"), &error));

    // Against a selection: the defaults (lo 8, hi 4) break the order once speed is on.
    order.options = {"lo", "hi"};
    p.constraints = {order};
    ModSelection s;
    std::string failed = "keep", message = "keep";
    // Speed is off by default, so its constraint is skipped even though 8 is greater than 4.
    EXPECT_TRUE(package_constraints_satisfied(p, s, failed, message));  // owner disabled
    s.features["speed"].enabled = true;
    EXPECT_FALSE(package_constraints_satisfied(p, s, failed, message));
    EXPECT_EQ(failed, "speed");
    EXPECT_EQ(message, "Low must be less than or equal to High");
    // Now lo is still the default 8 and hi is 9, so the order holds; stored values and defaults
    // are mixed per option.
    s.features["speed"].values["hi"] = "9";
    failed = message = "keep";
    EXPECT_TRUE(package_constraints_satisfied(p, s, failed, message));
    EXPECT_EQ(failed, "keep");
    EXPECT_EQ(message, "keep");

    // requires_feature: speed needs hud with mode = wide.
    req.feature = "speed";
    req.requires_feature = "hud";
    req.requires_option = "mode";
    req.requires_value = "wide";
    error.clear();
    // Hud is on by default but its mode is still "narrow". The message uses the display names of
    // the feature and option, but the raw required value.
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, req, &error));
    EXPECT_EQ(error, "requires HUD Mode = wide");
    // With hud off, the message names the feature, not the option: the enabled state is tested
    // before the value.
    s.features["hud"].enabled = false;
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, req, &error));
    EXPECT_EQ(error, "requires HUD to be enabled");
    s.features["hud"].enabled = true;
    s.features["hud"].values["mode"] = "wide";
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, req, &error));
    s.features["speed"].enabled = false;
    s.features["hud"].enabled = false;
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, req, &error));  // owner off: always satisfied
    // An unknown owner counts as not enabled, so its requirement does not apply.
    req.feature = "nope";
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, req, &error));
    req.feature = "speed";
    s.features["speed"].enabled = true;
    // The owner is on again, so the check runs; a required feature that the package lacks counts
    // as disabled, and its id takes the place of a name.
    req.requires_feature = "missing";
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, req, &error));
    EXPECT_EQ(error, "requires missing to be enabled");
    ModConstraint odd = req;
    // An unknown kind fails instead of being ignored. The owner must be enabled here, since a
    // disabled owner would be satisfied before the kind mattered.
    odd.kind = static_cast<ModConstraintKind>(5);
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, odd, &error));
    EXPECT_EQ(error, "unsupported constraint kind");
    // The error pointer is optional, so a failure has to skip the message when it is null.
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, odd, nullptr));

    // A package without constraints passes and leaves both outputs as they were, even with speed
    // enabled in the selection.
    ModPackage none = lookup_package();
    failed = message = "keep";
    EXPECT_TRUE(package_constraints_satisfied(none, s, failed, message));
    EXPECT_EQ(failed + message, "keepkeep");
}
