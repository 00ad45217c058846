// Mods in netplay sessions: the title profile's registration rules, queries
// and identities (static test profiles), the feature CSV, the view feature
// lists, and the clear, own-view, direct, lobby and title profile commits on
// fixture packages with hand-filled lobby offers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "mods/mod_netplay_fixture.h"
#include "runtime/core/psx_sha256.h"

using namespace KarvoV4;
namespace fs = std::filesystem;
using np_fixture::NetplayMods;
using np_fixture::Offer;

namespace {

// The smallest profile that registration accepts; every other pointer is null and every other
// number zero. Registering does not need the plugin named by the id to exist, but committing a
// session does.
DAZOreNetplayProfile base_profile() {
    DAZOreNetplayProfile p{};
    p.id = "np.test.sim";
    p.version = "v1";
    p.rollback_supported = 1;
    p.savestates_supported = 1;
    return p;
}

// The registered profile is global state, so it is cleared on both sides of each test.
class Profile : public ::testing::Test {
protected:
    void SetUp() override { mod_netplay_reset_for_tests(); }
    void TearDown() override { mod_netplay_reset_for_tests(); }
};

// Q is not a hexadecimal digit, so a byte the call failed to write would show up in the
// comparison. The word returned on refusal cannot be mistaken for a digest or for the empty
// identity.
std::string identity_of(const char* input) {
    char out[65];
    std::memset(out, 'Q', sizeof out);
    if (!psx_mod_netplay_content_identity(input, out)) return "refused";
    return out;
}

TEST_F(Profile, registration_checks_every_rule_in_order) {
    // Static strings can be used by lambdas without a capture, which the plain function pointers
    // in the table require. They also keep the version pointers valid.
    static const std::string v63(63, 'v'), v64(64, 'v');
    struct Case {
        const char* what;
        void (*edit)(DAZOreNetplayProfile&);
        int result;
    };
    // Each row changes the base profile just enough to break or just meet one rule. The pairs mark
    // the limits: a version may have 63 characters but not 64, and aspect modes may use three
    // bits, so 7 passes and 8 does not. A renderer option needs a renderer, a settings package
    // with its feature, and a value, all together.
    static const Case cases[] = {
        {"plain", [](DAZOreNetplayProfile&) {}, 1},
        {"null id", [](DAZOreNetplayProfile& p) { p.id = nullptr; }, 0},
        {"empty id", [](DAZOreNetplayProfile& p) { p.id = ""; }, 0},
        {"empty version", [](DAZOreNetplayProfile& p) { p.version = ""; }, 0},
        {"63-character version", [](DAZOreNetplayProfile& p) { p.version = v63.c_str(); }, 1},
        {"64-character version", [](DAZOreNetplayProfile& p) { p.version = v64.c_str(); }, 0},
        {"aspect modes 7", [](DAZOreNetplayProfile& p) { p.aspect_modes = 7; }, 1},
        {"aspect modes 8", [](DAZOreNetplayProfile& p) { p.aspect_modes = 8; }, 0},
        {"empty renderer", [](DAZOreNetplayProfile& p) { p.renderer_plugin = ""; }, 0},
        {"package without feature", [](DAZOreNetplayProfile& p) { p.settings_package = "np.lan"; }, 0},
        {"empty settings feature",
         [](DAZOreNetplayProfile& p) {
             p.settings_package = "np.lan";
             p.settings_feature = "";
         },
         0},
        {"renderer option without renderer",
         [](DAZOreNetplayProfile& p) {
             p.settings_package = "np.lan";
             p.settings_feature = "a";
             p.renderer_option = "x";
             p.renderer_option_value = "2";
         },
         0},
        {"renderer option without value",
         [](DAZOreNetplayProfile& p) {
             p.renderer_plugin = "np.test.wide";
             p.settings_package = "np.lan";
             p.settings_feature = "a";
             p.renderer_option = "x";
         },
         0},
        {"renderer option complete",
         [](DAZOreNetplayProfile& p) {
             p.renderer_plugin = "np.test.wide";
             p.settings_package = "np.lan";
             p.settings_feature = "a";
             p.renderer_option = "x";
             p.renderer_option_value = "2";
         },
         1},
    };
    for (const Case& c : cases) {
        // The reset comes before p is refilled because the registry still points at p from the
        // previous case, and the same pointer would be accepted as already registered.
        mod_netplay_reset_for_tests();
        static DAZOreNetplayProfile p;
        p = base_profile();
        c.edit(p);
        EXPECT_EQ(psx_mod_register_netplay_profile(&p), c.result) << c.what;
        // The query must return the caller's own address, which shows that the registry keeps the
        // pointer and not a copy. That is why the profiles in these tests are static.
        EXPECT_EQ(psx_mod_netplay_profile(), c.result ? &p : nullptr) << c.what;
    }
    // The preceding case may still be registered, and a null pointer is refused all the same.
    EXPECT_EQ(psx_mod_register_netplay_profile(nullptr), 0);
}

// Being first is decided by address, not by content: a different object is refused even though its
// id is the same, while registering the first one again succeeds and changes nothing.
TEST_F(Profile, first_registration_wins_and_the_same_pointer_is_accepted_again) {
    static DAZOreNetplayProfile first = base_profile();
    static DAZOreNetplayProfile second = base_profile();
    second.version = "v2";
    ASSERT_EQ(psx_mod_register_netplay_profile(&first), 1);
    EXPECT_EQ(psx_mod_register_netplay_profile(&second), 0);
    EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1);
    EXPECT_EQ(psx_mod_netplay_profile(), &first);
    // The fallback is for the time when no profile is registered, so here it must be ignored.
    EXPECT_STREQ(psx_mod_netplay_version("fallback"), "v1");
}

TEST_F(Profile, initial_aspect_is_the_lowest_allowed_mode) {
    // The answer is the position of the lowest bit set. Modes 6 is binary 110 and gives 1, modes 4
    // is binary 100 and gives 2. With no bit set the answer is 0 as well.
    const struct {
        uint32_t modes, aspect;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 2}, {5, 0}, {6, 1}, {7, 0}};
    for (const auto& c : cases) {
        mod_netplay_reset_for_tests();
        static DAZOreNetplayProfile p;
        p = base_profile();
        p.aspect_modes = c.modes;
        ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
        EXPECT_EQ(psx_mod_netplay_aspect(), c.aspect) << "modes " << c.modes;
    }
}

TEST_F(Profile, set_aspect_needs_an_allowed_mode_and_keeps_the_old_one_otherwise) {
    EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);  // no profile
    static DAZOreNetplayProfile p = base_profile();
    // Modes 3 is binary 11, so aspects 0 and 1 may be chosen. Aspect 2 has no bit here and 3 lies
    // beyond the three modes; both are refused and the earlier choice of 1 stays.
    p.aspect_modes = 3;
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    EXPECT_EQ(psx_mod_netplay_set_aspect(1), 1);
    EXPECT_EQ(psx_mod_netplay_aspect(), 1u);
    EXPECT_EQ(psx_mod_netplay_set_aspect(2), 0);
    EXPECT_EQ(psx_mod_netplay_set_aspect(3), 0);
    EXPECT_EQ(psx_mod_netplay_aspect(), 1u);
}

TEST_F(Profile, every_query_without_a_profile_answers_its_neutral_value) {
    const char* fallback = "fb";
    EXPECT_EQ(psx_mod_netplay_profile(), nullptr);
    // These are pointers, so the comparison demands the very string that was passed in, not an
    // equal one.
    EXPECT_EQ(psx_mod_netplay_version(fallback), fallback);
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
    // Without a profile there is nothing to activate, and the request is dropped without an error.
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    EXPECT_EQ(psx_mod_netplay_session_id(0x12345678u), 0x12345678u);
    // With no settings to identify, clearing the identity is accepted while a well-formed digest
    // and a null pointer are refused.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'a').c_str()), 0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(nullptr), 0);
    EXPECT_EQ(psx_mod_netplay_aspect(), 0u);
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0u);
    EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 0);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 1);
}

// The input is checked and folded to lower case but not hashed. Empty and null input both count as
// no content and give an empty identity, which is different from a refusal.
TEST_F(Profile, content_identity_without_a_profile_is_the_folded_input) {
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    std::string lower = upper;
    // The cast is needed because tolower is undefined for negative values, which a plain char may
    // hold.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(identity_of(upper.c_str()), lower);
    EXPECT_EQ(identity_of(""), "");
    EXPECT_EQ(identity_of(nullptr), "");
    // One digit short, one digit long, and a wrong character at the right length.
    EXPECT_EQ(identity_of(upper.substr(0, 63).c_str()), "refused");
    EXPECT_EQ(identity_of((upper + "0").c_str()), "refused");
    EXPECT_EQ(identity_of(("g" + upper.substr(1)).c_str()), "refused");
    // Even for empty input the call needs somewhere to write its terminator.
    EXPECT_EQ(psx_mod_netplay_content_identity("", nullptr), 0);
}

TEST_F(Profile, session_id_is_fnv1a_of_the_version_with_the_aspect_mixed_in) {
    static DAZOreNetplayProfile p = base_profile();
    p.version = "a";  // FNV-1a 32 of "a" is 0xE40C292C
    p.aspect_modes = 2;
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    // Mixing in the aspect is one more FNV-1a step: exclusive or, then multiply by the prime
    // 16777619. Modes 2 makes the aspect 1. The caller's number is combined last, by exclusive or.
    EXPECT_EQ(psx_mod_netplay_session_id(0x0F0F0F0Fu), 0x0F0F0F0Fu ^ ((0xE40C292Cu ^ 1u) * 16777619u));
    mod_netplay_reset_for_tests();
    p.aspect_modes = 0;
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    // With no modes declared the step is left out altogether. Mixing in an aspect of 0 would still
    // have multiplied by the prime, and the result would not be the bare hash of the version.
    EXPECT_EQ(psx_mod_netplay_session_id(0), 0xE40C292Cu);
}

// The bytes every peer hashes, built here from the record's description.
std::string expected_identity(const DAZOreNetplayProfile& p, const std::string& input, uint32_t aspect,
                              const std::string& options) {
    // The length 30 takes the label without its terminator, and the zero byte is then added by
    // hand. Text fields end in a zero so that neighbours cannot run together: "ab" then "c" must
    // not hash like "a" then "bc".
    std::string m("karvo.netplay.content-identity", 30);
    m += '\0';
    m += input;
    m += '\0';
    m += std::string(p.id) + '\0' + p.version + '\0';
    // One byte for the modes and one for the aspect. The aspect byte is 0 when no modes are
    // declared, whatever the caller passed.
    const char modes = char(p.aspect_modes & 0xFF);
    m += modes;
    m += char(modes ? aspect : 0);
    // Flags are reduced to 0 or 1 before they are hashed, so a boot_plan_flag of 5 gives the same
    // byte as 1 would.
    m += char(p.rollback_supported != 0);
    m += char(p.savestates_supported != 0);
    m += char(p.boot_plan_flag != 0);
    m += char(p.requires_texture_banks != 0);
    // The renderer counts here only at an aspect other than 0. Otherwise the field is empty, but
    // its closing zero remains and the layout does not shift.
    m += std::string(aspect && p.renderer_plugin ? p.renderer_plugin : "") + '\0';
    // Six more fields follow when settings are declared, with null pointers written as empty text.
    // The renderer is named here whatever the aspect is. Without a settings package nothing is
    // added, not even the zeros.
    if (p.settings_package) {
        for (const char* s : {p.settings_package, p.settings_feature, options.c_str(), p.renderer_plugin,
                              p.renderer_option, p.renderer_option_value})
            m += std::string(s ? s : "") + '\0';
    }
    return fingerprint_text(m);
}

TEST_F(Profile, content_identity_hashes_the_shared_recipe) {
    static DAZOreNetplayProfile p = base_profile();
    // Modes 6 allows aspects 1 and 2, so the session starts at 1. That is why the first two
    // expectations pass 1 and the last, after the change, passes 2.
    p.aspect_modes = 6;
    p.boot_plan_flag = 5;
    p.renderer_plugin = "np.test.wide";
    p.settings_package = "np.lan";
    p.settings_feature = "a";
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    const std::string opts(64, 'c');
    // Upper-case digits go in and the expected recipe uses lower-case ones, so this also checks
    // that folding happens before hashing. The input identity below is treated the same way.
    ASSERT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'C').c_str()), 1);
    EXPECT_EQ(identity_of(""), expected_identity(p, "", 1, opts));
    EXPECT_EQ(identity_of(std::string(64, 'B').c_str()), expected_identity(p, std::string(64, 'b'), 1, opts));
    ASSERT_EQ(psx_mod_netplay_set_aspect(2), 1);
    EXPECT_EQ(identity_of(""), expected_identity(p, "", 2, opts));
}

TEST_F(Profile, content_identity_of_a_plain_profile_is_a_known_digest) {
    // SHA-256 of the recipe's bytes worked out apart from this program.
    static DAZOreNetplayProfile p = base_profile();
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    // The other identity tests compare against the recipe in this file, so a matching change on
    // both sides would go unnoticed there. A fixed digest still fails, and players on both ends of
    // a session have to arrive at the same value.
    EXPECT_EQ(identity_of(""), "bf331e6d6b4838d95ab17c09909420af46d706c906b63d1489aefe3d6a96cc1c");
}

TEST_F(Profile, aspect_and_settings_enter_the_identity_only_when_declared) {
    static DAZOreNetplayProfile fixed = base_profile();  // aspect_modes 0: mode never enters
    ASSERT_EQ(psx_mod_register_netplay_profile(&fixed), 1);
    const std::string plain = identity_of("");
    EXPECT_EQ(plain, expected_identity(fixed, "", 0, ""));
    // The refused call must leave no trace, so the identity is taken again and compared with the
    // earlier one.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'a').c_str()), 0);  // no settings package
    EXPECT_EQ(identity_of(""), plain);

    mod_netplay_reset_for_tests();
    static DAZOreNetplayProfile wide = base_profile();
    wide.aspect_modes = 3;
    ASSERT_EQ(psx_mod_register_netplay_profile(&wide), 1);
    const std::string narrow = identity_of("");
    // Modes 3 starts at aspect 0. Moving to 1 must change the identity, or players with different
    // aspects would appear to match.
    ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
    EXPECT_NE(identity_of(""), narrow);
}

TEST_F(Profile, options_identity_is_validated_and_folded) {
    static DAZOreNetplayProfile p = base_profile();
    p.settings_package = "np.lan";
    p.settings_feature = "a";
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    // The identity with no options set is the reference both for the refusals and for the clearing
    // at the end.
    const std::string before = identity_of("");
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(63, 'a').c_str()), 0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity((std::string(63, 'a') + "x").c_str()), 0);
    EXPECT_EQ(identity_of(""), before);  // refusals leave it empty
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'D').c_str()), 1);
    EXPECT_EQ(identity_of(""), expected_identity(p, "", 0, std::string(64, 'd')));
    // An empty string is accepted and takes the options out again, which brings back the first
    // identity.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    EXPECT_EQ(identity_of(""), before);
}

// Counts the calls so that the test can tell that the digest really came from the profile's
// function and was computed once.
uint32_t s_digest_calls = 0;
uint32_t test_digest() {
    ++s_digest_calls;
    return 0xC0FFEEu;
}

TEST_F(Profile, session_flags_apply_only_while_the_profile_is_active) {
    static DAZOreNetplayProfile p = base_profile();
    p.savestates_supported = 0;
    p.rollback_supported = 0;
    p.requires_texture_banks = 1;
    p.state_digest = test_digest;
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    // Rollback follows the profile as soon as it is registered. Savestates and the state digest
    // keep their neutral answers until the session is active, although the profile already
    // declares them.
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 0);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0u);
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 1);
    // Zeroed after asking whether a digest exists, so the count of 1 below belongs to the one
    // query that follows.
    s_digest_calls = 0;
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0xC0FFEEu);
    EXPECT_EQ(s_digest_calls, 1u);
    // The profile requires texture banks, so the argument 0 that is allowed without a profile is
    // refused here, while 1 passes.
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 0);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);
    psx_mod_netplay_set_active(0);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
}

// ---- feature CSV ----

TEST(FeatureCsv, token_split_cuts_at_the_first_equals_sign) {
    // The split happens once. A later equals sign stays in the value, and a token without any is
    // all name. An empty name is not an error at this level.
    const struct {
        const char *token, *name, *value;
    } cases[] = {{"hud", "hud", ""},
                 {"hud=a~1", "hud", "a~1"},
                 {"hud=a~b=c", "hud", "a~b=c"},
                 {"=x", "", "x"},
                 {"", "", ""}};
    for (const auto& c : cases) {
        // Both strings start with other text so that a part left untouched would be seen; the
        // value has to be emptied even when the token has none.
        std::string name = "junk", value = "junk";
        feat_token_split(c.token, name, value);
        EXPECT_EQ(name, c.name) << c.token;
        EXPECT_EQ(value, c.value) << c.token;
    }
}

TEST(FeatureCsv, wants_lists_the_named_features) {
    // An empty list wants every feature, but a list with text in it wants only what it names.
    // Names are compared whole, so "ab" does not name "a", and "a~1" without an equals sign is
    // itself a name. A leading or doubled comma gives an empty name, while a trailing one does
    // not.
    const struct {
        const char *csv, *feature;
        bool wants;
    } cases[] = {
        {"", "anything", true}, {"a=x~1,b", "a", true},
        {"a=x~1,b", "b", true}, {"a=x~1,b", "c", false},
        {"a,", "", false},      {",a", "", true},
        {"a,,b", "", true},     {"hud=scale~2+mode~wide,music", "music", true},
        {"ab", "a", false},     {"a~1", "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(feat_csv_wants(c.csv, c.feature), c.wants) << c.csv << " / " << c.feature;
}

class FeatureCsvApply : public NetplayMods {};

TEST_F(FeatureCsvApply, applies_the_first_matching_option_list_through_the_manager) {
    // Feature b starts with y at 2 and z at 3. A bare "b" is passed over until a token with
    // options is found, and then only that token counts: "b=y~5,b=z~6" leaves z at 3. A list that
    // does not name b succeeds and changes nothing. In "b=y~5+~1" the 5 stays although the call
    // fails, since options are applied from left to right; callers that need all or nothing must
    // keep a copy of the manager.
    const struct {
        const char* csv;
        bool ok;
        const char* error;
        const char *y, *z;
    } cases[] = {
        {"b,b=y~5", true, "", "5", "3"},
        {"b=y~5,b=z~6", true, "", "5", "3"},
        {"b=y~4+z~7", true, "", "4", "7"},
        {"a=x~4", true, "", "2", "3"},
        {"b=~1", false, "np.lan/b: malformed option in netplay mod plan", "2", "3"},
        {"b=y1", false, "np.lan/b: malformed option in netplay mod plan", "2", "3"},
        {"b=y~5+~1", false, "np.lan/b: malformed option in netplay mod plan", "5", "3"},
        {"b=y~", false, "invalid feature option value", "2", "3"},
        {"b=y~10", false, "invalid feature option value", "2", "3"},
        {"b=q~1", false, "unknown feature option", "2", "3"},
    };
    for (const auto& c : cases) {
        // A copy for each row, so every list meets the default values and the runtime's own
        // manager stays as it was.
        ModPackageManager m = mods().manager;
        std::string e;
        EXPECT_EQ(feat_csv_apply_options(m, "np.lan", "b", c.csv, &e), c.ok) << c.csv;
        EXPECT_EQ(e, c.error) << c.csv;
        EXPECT_EQ(m.feature_option_value("np.lan", "b", "y"), c.y) << c.csv;
        EXPECT_EQ(m.feature_option_value("np.lan", "b", "z"), c.z) << c.csv;
    }
}

// ---- view features ----

ModResolution::Plugin plug(const char* pkg, const char* feat, bool view, bool input) {
    return {"p", pkg, feat, view, input};
}

TEST(ViewFeatures, only_features_that_touch_nothing_but_the_view_or_input_are_kept) {
    ModResolution plan;
    // A feature is kept when each of its plugins is view or input and nothing else in the plan is
    // tied to it. One plain plugin is enough to drop it, whether it comes before or after the view
    // plugin. The repeated view entry is listed once, and the result is in order of name, not of
    // appearance.
    plan.plugins = {plug("p", "mixed", true, false),      plug("p", "mixed", false, false),
                    plug("p", "view", true, false),       plug("p", "view", true, false),
                    plug("p", "in", false, true),         plug("p", "wr", true, false),
                    plug("d", "v", true, false),          plug("p", "first_plain", false, false),
                    plug("p", "first_plain", true, false)};
    // The write takes away p/wr, although its only plugin is a view plugin: changing memory would
    // affect more than this player's picture.
    ModResolution::Write w;
    w.package = "p";
    w.feature = "wr";
    plan.writes.push_back(w);
    // Only the package is filled in, and that is enough to drop d/v.
    ModResolution::DerivedDisc d;
    d.package = "d";
    plan.derived_discs.push_back(d);
    EXPECT_EQ(mod_runtime_netplay_view_features(plan), (std::vector<std::string>{"p/in", "p/view"}));
}

// ---- commits ----

class NetplayCommit : public NetplayMods {};

TEST_F(NetplayCommit, clear_makes_a_vanilla_session_and_says_so) {
    enable("np.lan", "a");
    // There has to be an active plan first, otherwise the two checks after the clear would pass
    // without it having done anything.
    ASSERT_TRUE(mod_runtime_commit(fs::path(), &error_, true)) << error_;
    ASSERT_TRUE(mods().active_plan.ok);
    testing::internal::CaptureStdout();
    // Success must also empty the error text, so it starts out filled.
    std::string e = "stale";
    EXPECT_TRUE(mod_runtime_clear_for_netplay(&e));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "karvo: mods cleared for netplay (vanilla session)\n");
    EXPECT_EQ(e, "");
    EXPECT_FALSE(mods().active_plan.ok);
    EXPECT_FALSE(mods().preview_plan.ok);
}

TEST_F(NetplayCommit, own_view_keeps_view_and_input_features_and_disables_the_rest_for_the_session) {
    // Four features from different classes: a view plugin, an input plugin, a RAM patch, and a
    // plugin with no netplay class. The first two may stay, the others may not.
    enable("np.view", "hud");
    enable("np.view", "pad");
    enable("np.view", "fx");
    enable("np.lan", "a");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_commit_netplay_view(fs::path(), &error_));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("karvo: netplay keeps np.view/hud for this player's own view only\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("karvo: netplay keeps np.view/pad for this player's own view only\n"),
              std::string::npos)
        << out;
    // A dropped feature is not mentioned in the output at all, not even as removed.
    EXPECT_EQ(out.find("np.view/fx"), std::string::npos) << out;
    const ModResolution& plan = mods().active_plan;
    ASSERT_TRUE(plan.ok);
    EXPECT_TRUE(plan.writes.empty());
    // One plugin each from hud and pad. The view query below answers for the first and the input
    // query for the second.
    ASSERT_EQ(plan.plugins.size(), 2u);
    EXPECT_TRUE(mods().netplay_view_installed);
    EXPECT_TRUE(mod_runtime_netplay_view_active());
    EXPECT_TRUE(mod_runtime_netplay_input_active());
    // The user's own selections still hold the feature the session dropped.
    EXPECT_TRUE(mods().manager.feature_enabled("np.view", "fx"));
    EXPECT_TRUE(mods().manager.feature_enabled("np.lan", "a"));
}

// The enabled feature has a plain plugin, so the list of features to keep comes out empty and the
// commit ends as a cleared session, with the same message.
TEST_F(NetplayCommit, own_view_without_view_features_is_vanilla) {
    enable("np.lan", "a");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_commit_netplay_view(fs::path(), &error_));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "karvo: mods cleared for netplay (vanilla session)\n");
    EXPECT_FALSE(mods().active_plan.ok);
    EXPECT_FALSE(mod_runtime_netplay_view_active());
}

// The plan holds the same two plugins as an own-view session would, so these answers depend on how
// the plan was committed and not on which plugins it contains.
TEST_F(NetplayCommit, activity_queries_stay_false_after_an_ordinary_commit) {
    enable("np.view", "hud");
    enable("np.view", "pad");
    ASSERT_TRUE(mod_runtime_commit(fs::path(), &error_, true)) << error_;
    ASSERT_EQ(mods().active_plan.plugins.size(), 2u);
    EXPECT_FALSE(mod_runtime_netplay_view_active());
    EXPECT_FALSE(mod_runtime_netplay_input_active());
}

TEST_F(NetplayCommit, direct_commit_publishes_the_portable_fingerprint_and_parks_only_the_first_selections) {
    enable("np.lan", "a");
    // Taken before the first commit, to be compared with what the end of the session puts back.
    const auto before = mods().manager.selections;
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(fs::path(), &error_)) << error_;
    const std::string fp = mod_runtime_session_plan_fp();
    EXPECT_EQ(fp.size(), 64u);
    // Three sources must agree: the published session text, a fresh portable fingerprint, and the
    // active plan itself. Another player can only compare the published one.
    EXPECT_EQ(fp, mod_runtime_plan_fingerprint_portable());
    EXPECT_EQ(fp, mods().active_plan.fingerprint);
    ASSERT_TRUE(offline_manager_before_netplay().has_value());

    // This changes the live manager during the session. The parked copy still has only feature a,
    // and the second commit must not replace it; if it did, ending the session would leave b
    // enabled.
    enable("np.lan", "b");
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(fs::path(), &error_)) << error_;
    EXPECT_NE(mod_runtime_session_plan_fp(), fp);
    // Ending does more than put the selections back: the session fingerprint is emptied and the
    // session's plan is no longer active.
    mod_runtime_end_netplay();
    EXPECT_FALSE(offline_manager_before_netplay().has_value());
    EXPECT_EQ(mods().manager.selections.size(), before.size());
    EXPECT_TRUE(mods().manager.feature_enabled("np.lan", "a"));
    EXPECT_FALSE(mods().manager.feature_enabled("np.lan", "b"));
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    EXPECT_FALSE(mods().active_plan.ok);
}

TEST_F(NetplayCommit, direct_commit_failure_restores_the_selections_and_the_session_fingerprint) {
    // A plan that does not resolve: a requirement on a plugin nobody registered.
    np_fixture::write_file(root_ / "installed" / "np.bad" / "1.0.0" / "manifest.toml",
                           np_fixture::header("np.bad", "1.0.0") + np_fixture::feature("m") +
                               np_fixture::plugin("m", "np.test.missing"));
    // The package was added after the scan in SetUp, so the manager does not know it until it
    // scans again.
    ASSERT_TRUE(mods().manager.scan(&error_)) << error_;
    enable("np.bad", "m");
    // Any recognisable text will do, since the test only asks whether the failed commit left it in
    // place.
    mod_runtime_set_session_plan_fp("keep");
    EXPECT_FALSE(mod_runtime_commit_for_direct_netplay(fs::path(), &error_));
    EXPECT_NE(error_.find("trusted plugin is unavailable"), std::string::npos) << error_;
    EXPECT_EQ(mod_runtime_session_plan_fp(), "keep");
    EXPECT_TRUE(mods().manager.feature_enabled("np.bad", "m"));
    // A failed commit must park nothing. A copy left here would later be taken for the selections
    // of a player who is in a session.
    EXPECT_FALSE(offline_manager_before_netplay().has_value());
}

TEST_F(NetplayCommit, session_check_names_both_fingerprints_only_when_this_machine_has_one) {
    // An empty session fingerprint means there is nothing to compare, and the check passes.
    mod_runtime_set_session_plan_fp("");
    EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error_));
    enable("np.lan", "a");
    const std::string here = mod_runtime_plan_fingerprint_portable();
    ASSERT_EQ(here.size(), 64u);
    mod_runtime_set_session_plan_fp(here);
    EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error_));
    // Well formed but matching no plan here. The message quotes the first 16 digits from each
    // side.
    mod_runtime_set_session_plan_fp(std::string(64, 'e'));
    EXPECT_FALSE(mod_runtime_verify_session_plan_fp(&error_));
    EXPECT_EQ(error_, "this machine resolves the session's mods differently from the host (host " +
                          std::string(16, 'e') + ", here " + here.substr(0, 16) + ")");
    // A text with fewer than 16 characters is quoted whole, not padded or refused by its length.
    mod_runtime_set_session_plan_fp("short");
    EXPECT_FALSE(mod_runtime_verify_session_plan_fp(&error_));
    EXPECT_NE(error_.find("(host short, here "), std::string::npos) << error_;
}

// The fingerprint a host holding these selections would publish.
std::string host_fingerprint(NetplayMods& t, void (*setup)(ModPackageManager&)) {
    // The fingerprint is computed from the runtime's live manager, so the setup has to edit that
    // one. It is saved first and moved back afterwards, which leaves the caller's selections as
    // they were.
    RuntimeMods& m = mod_runtime_record();
    ModPackageManager saved = m.manager;
    setup(m.manager);
    const std::string fp = mod_runtime_plan_fingerprint_portable();
    m.manager = std::move(saved);
    (void)t;
    return fp;
}

TEST_F(NetplayCommit, lobby_offer_reproduces_the_hosts_plan) {
    // The host uses the older version, feature b and a changed option. All three have to travel in
    // the offer for the two fingerprints to agree.
    const std::string fp = host_fingerprint(*this, [](ModPackageManager& m) {
        std::string e;
        m.select_version("np.lan", "1.0.0", &e);
        m.set_feature_enabled("np.lan", "b", true, &e);
        m.set_feature_option("np.lan", "b", "y", "7", &e);
    });
    // An empty fingerprint would also make an offer, but one that is refused for a different
    // reason, so the test stops here if the host side did not resolve.
    ASSERT_EQ(fp.size(), 64u);
    enable("np.lan", "a");     // the host offers b, not a
    enable("np.view", "hud");  // a package the host does not offer
    Offer offer;
    offer.fp(fp).add("np.lan", "1.0.0", "b=y~7");
    ASSERT_TRUE(mod_runtime_commit_for_netplay_offer(fs::path(), &offer.caps, &error_)) << error_;
    // Equal fingerprints show that the local features a and hud were left out of the plan as well
    // as that b was added with its option.
    EXPECT_EQ(mods().active_plan.fingerprint, fp);
    EXPECT_EQ(mod_runtime_session_plan_fp(), fp);
    ASSERT_TRUE(offline_manager_before_netplay().has_value());
    // The player's own choices wait in the parked manager, including those for a package the offer
    // does not name.
    EXPECT_TRUE(offline_manager_before_netplay()->feature_enabled("np.view", "hud"));
    mod_runtime_end_netplay();
    EXPECT_TRUE(mods().manager.feature_enabled("np.lan", "a"));
    EXPECT_FALSE(mods().manager.feature_enabled("np.lan", "b"));
}

TEST_F(NetplayCommit, lobby_offer_with_an_empty_list_enables_every_feature) {
    // The host selects no version, yet its fingerprint matches an offer of 2.0.0, so that is the
    // version an unselected package resolves to.
    const std::string fp = host_fingerprint(*this, [](ModPackageManager& m) {
        std::string e;
        m.set_feature_enabled("np.lan", "a", true, &e);
        m.set_feature_enabled("np.lan", "b", true, &e);
    });
    Offer offer;
    offer.fp(fp).add("np.lan", "2.0.0", "");
    ASSERT_TRUE(mod_runtime_commit_for_netplay_offer(fs::path(), &offer.caps, &error_)) << error_;
    EXPECT_TRUE(mods().manager.feature_enabled("np.lan", "a"));
    EXPECT_TRUE(mods().manager.feature_enabled("np.lan", "b"));
}

TEST_F(NetplayCommit, lobby_offer_refusals_restore_the_user_and_the_session_fingerprint) {
    enable("np.lan", "a");
    // A well-formed fingerprint that matches no plan here. Rows using it get past the format
    // checks, and the last row gets as far as comparing plans.
    const std::string good(64, 'a');
    struct Case {
        const char* what;
        void (*fill)(Offer&, const std::string&);
        std::string error;
    };
    // The rows run roughly from the outer checks inwards: package count, fingerprint text, entry
    // texts, installed version, features, options, and last the resolved plan. Ids and versions
    // shaped like paths are looked up as names and reported as not installed. In the row with
    // control bytes the escape character is missing from the expected message, while the printable
    // characters after it remain.
    const Case cases[] = {
        {"more than 12 packages",
         [](Offer& o, const std::string& fp) {
             o.fp(fp);
             // The count is raised without filling 13 entries, so the refusal rests on the number
             // alone.
             o.caps.package_count = 13;
         },
         "Netplay mod plan lists 13 packages; at most 12 are allowed."},
        {"no fingerprint", [](Offer& o, const std::string&) { o.add("np.lan", "1.0.0", "a"); },
         "Netplay mod plan is missing its fingerprint."},
        {"fingerprint not hex",
         [](Offer& o, const std::string&) { o.fp(std::string(64, 'g')).add("np.lan", "1.0.0", "a"); },
         "Netplay mod plan fingerprint is not 64 hexadecimal digits."},
        {"fingerprint too long",
         [](Offer& o, const std::string&) { o.fp(std::string(65, 'a')).add("np.lan", "1.0.0", "a"); },
         "Netplay mod plan fingerprint is not 64 hexadecimal digits."},
        {"unterminated fingerprint",
         [](Offer& o, const std::string&) {
             o.add("np.lan", "1.0.0", "a");
             // Filling the whole field overwrites the zero that marks its end. It comes after the
             // package is added so that the rest of the offer is complete.
             std::memset(o.caps.plan_fp, 'a', sizeof o.caps.plan_fp);
         },
         "Netplay mod plan fingerprint is unterminated."},
        {"unterminated package id",
         [](Offer& o, const std::string& fp) {
             o.fp(fp).add("np.lan", "1.0.0", "a");
             // One field without an end is enough to refuse the entry, and the message gives its
             // position counted from 0.
             std::memset(o.caps.packages[0].package, 'n', sizeof o.caps.packages[0].package);
         },
         "Netplay mod plan entry 0 has an unterminated text."},
        {"unterminated feature list",
         [](Offer& o, const std::string& fp) {
             o.fp(fp).add("np.lan", "1.0.0", "a");
             std::memset(o.caps.packages[0].features, 'a', sizeof o.caps.packages[0].features);
         },
         "Netplay mod plan entry 0 has an unterminated text."},
        {"version not installed",
         [](Offer& o, const std::string& fp) { o.fp(fp).add("np.lan", "3.0.0", "a"); },
         "package version is not installed"},
        {"package not installed", [](Offer& o, const std::string& fp) { o.fp(fp).add("np.gone", "", "a"); },
         "np.gone is not installed"},
        {"id shaped like a path",
         [](Offer& o, const std::string& fp) { o.fp(fp).add("../installed/np.lan", "", "a"); },
         "../installed/np.lan is not installed"},
        {"version shaped like a path",
         [](Offer& o, const std::string& fp) { o.fp(fp).add("np.lan", "../2.0.0", "a"); },
         "package version is not installed"},
        {"unknown feature", [](Offer& o, const std::string& fp) { o.fp(fp).add("np.lan", "1.0.0", "a,zz"); },
         "np.lan: unknown netplay feature zz"},
        {"control bytes dropped",
         [](Offer& o, const std::string& fp) { o.fp(fp).add("np.lan", "1.0.0", "a,z\x1b[2Jz"); },
         "np.lan: unknown netplay feature z[2Jz"},
        {"bad option value",
         [](Offer& o, const std::string& fp) { o.fp(fp).add("np.lan", "1.0.0", "a=x~99"); },
         "invalid feature option value"},
        {"different plan", [](Offer& o, const std::string& fp) { o.fp(fp).add("np.lan", "1.0.0", "a"); },
         "this machine resolves the session's mods differently from the host (host aaaaaaaaaaaaaaaa, here "},
    };
    const auto user = mods().manager.selections;
    for (const Case& c : cases) {
        // Set again for each row, because a row that wrongly replaced it would otherwise spoil the
        // ones after it.
        mod_runtime_set_session_plan_fp("saved");
        Offer offer;
        c.fill(offer, good);
        error_.clear();
        EXPECT_FALSE(mod_runtime_commit_for_netplay_offer(fs::path(), &offer.caps, &error_)) << c.what;
        // The beginning of the message is compared because the last row ends in this machine's own
        // digits, which are not written into the table.
        EXPECT_EQ(error_.substr(0, c.error.size()), c.error) << c.what;
        EXPECT_EQ(mod_runtime_session_plan_fp(), "saved") << c.what;
        EXPECT_TRUE(mods().manager.feature_enabled("np.lan", "a")) << c.what;
        // Several rows ask for another version before they fail, so the version has to return
        // along with the enabled features.
        EXPECT_EQ(mods().manager.selections.at("np.lan").version, user.at("np.lan").version) << c.what;
        EXPECT_FALSE(offline_manager_before_netplay().has_value()) << c.what;
    }
}

TEST_F(NetplayCommit, lobby_without_offer_goes_direct_and_an_empty_offer_is_vanilla) {
    enable("np.lan", "a");
    Offer absent;
    // An absent offer and a present one without packages are different things: the first uses the
    // player's own selections, the second asks for a session with no mods.
    absent.caps.present = 0;
    ASSERT_TRUE(mod_runtime_commit_for_netplay_offer(fs::path(), &absent.caps, &error_)) << error_;
    EXPECT_EQ(mod_runtime_session_plan_fp().size(), 64u);  // the direct commit ran
    // Ends the first session so that the second half starts with nothing parked.
    mod_runtime_end_netplay();

    Offer empty;
    empty.fp(std::string(64, 'a'));
    // Left over from an imagined earlier session; the cleared session must empty it so that no
    // later check compares against it.
    mod_runtime_set_session_plan_fp("stale");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_commit_for_netplay_offer(fs::path(), &empty.caps, &error_)) << error_;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "karvo: mods cleared for netplay (vanilla session)\n");
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    EXPECT_FALSE(mods().active_plan.ok);
}

// An ordinary plan is active, not a session. Ending a session that never began must leave that
// plan running and print nothing.
TEST_F(NetplayCommit, end_without_a_parked_manager_or_profile_does_nothing) {
    enable("np.lan", "a");
    ASSERT_TRUE(mod_runtime_commit(fs::path(), &error_, true)) << error_;
    testing::internal::CaptureStdout();
    mod_runtime_end_netplay();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(mods().active_plan.ok);
}

// ---- title profile commit ----

class ProfileCommit : public NetplayMods {
protected:
    // The registry keeps the address, so the argument has to outlive the test body; the callers
    // pass static profiles.
    void use(DAZOreNetplayProfile& p) { ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1); }
};

TEST_F(ProfileCommit, profile_without_settings_runs_only_its_plugin) {
    static DAZOreNetplayProfile p = base_profile();
    use(p);
    enable("np.lan", "a");
    testing::internal::CaptureStdout();
    // Every package commit hands over to the profile.
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(fs::path("disc.bin"), &error_)) << error_;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("karvo: title netplay profile v1 (np.test.sim)\n"), std::string::npos) << out;
    const ModResolution& plan = mods().active_plan;
    ASSERT_TRUE(plan.ok);
    // Without settings the plan is identified by the profile's version alone. No package selection
    // takes part, which is also why nothing is parked and the session fingerprint stays empty.
    EXPECT_EQ(plan.fingerprint, "v1");
    // Feature a is enabled and has a plugin of its own, but the profile's simulation plugin is the
    // only one to run.
    ASSERT_EQ(plan.plugins.size(), 1u);
    EXPECT_EQ(plan.plugins[0].id, "np.test.sim");
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    EXPECT_FALSE(offline_manager_before_netplay().has_value());
    EXPECT_TRUE(mods().manager.feature_enabled("np.lan", "a"));  // untouched
    mod_runtime_end_netplay();
    // Nothing was parked, but the profile was active, and ending the session has to switch it off.
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
}

TEST_F(ProfileCommit, refusals_name_what_the_profile_does_not_accept) {
    static DAZOreNetplayProfile bare = base_profile();
    static DAZOreNetplayProfile unregistered = base_profile();
    // Registration accepts this id; the missing plugin is noticed when the session is committed.
    unregistered.id = "np.test.nobody";
    static DAZOreNetplayProfile settings = base_profile();
    settings.settings_package = "np.lan";
    settings.settings_feature = "b";
    static DAZOreNetplayProfile wide = settings;
    wide.renderer_plugin = "np.test.absent";
    // Modes 2 makes the starting aspect 1. The row that uses this profile passes no offer at all,
    // so its message shows that the missing renderer is found before the missing settings.
    wide.aspect_modes = 2;
    struct Case {
        const char* what;
        DAZOreNetplayProfile* profile;
        void (*fill)(Offer&);
        const char* error;
    };
    // A null fill means that no offer is passed. The profile takes exactly one package, in the
    // version this machine resolves, and exactly one feature: 1.0.0 is refused because 2.0.0 is in
    // use, and a second token is refused even though the first is right. The fingerprint row has a
    // valid package and feature, which leaves the digest as the difference.
    const Case cases[] = {
        {"unregistered simulation", &unregistered, nullptr,
         "Title netplay simulation plugin is not registered"},
        {"packages offered to a bare profile", &bare, [](Offer& o) { o.add("np.lan", "2.0.0", "b"); },
         "Title netplay profile does not accept package mod plans"},
        {"two packages", &settings,
         [](Offer& o) { o.add("np.lan", "2.0.0", "b").add("np.view", "1.0.0", ""); },
         "Title netplay profile accepts only its declared settings package"},
        {"other version", &settings, [](Offer& o) { o.add("np.lan", "1.0.0", "b"); },
         "Title netplay profile accepts only its declared settings package"},
        {"second token", &settings, [](Offer& o) { o.add("np.lan", "2.0.0", "b=y~4,a"); },
         "Title netplay profile accepts only its declared settings feature"},
        {"other feature", &settings, [](Offer& o) { o.add("np.lan", "2.0.0", "a=x~4"); },
         "Title netplay profile accepts only its declared settings feature"},
        {"fingerprint differs", &settings,
         [](Offer& o) { o.fp(std::string(64, 'a')).add("np.lan", "2.0.0", "b"); },
         "Title netplay settings fingerprint does not match the host offer"},
        {"renderer missing", &wide, nullptr, "Title netplay renderer plugin is not registered"},
    };
    for (const Case& c : cases) {
        mod_netplay_reset_for_tests();
        use(*c.profile);
        Offer offer;
        if (c.fill) c.fill(offer);
        error_.clear();
        // Some output may come before a refusal. It is captured and dropped because the test looks
        // at the error text alone.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(mod_runtime_commit_netplay_offer(fs::path(), c.fill ? &offer.caps : nullptr, &error_))
            << c.what;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(error_, c.error) << c.what;
        // A refused commit must not leave the profile active, or its session rules would apply
        // outside a session.
        EXPECT_EQ(psx_mod_netplay_is_active(), 0) << c.what;
    }
}

TEST_F(ProfileCommit, settings_fingerprint_follows_the_values_not_their_order) {
    static DAZOreNetplayProfile p = base_profile();
    p.settings_package = "np.lan";
    p.settings_feature = "b";
    use(p);
    std::string a, b, c, defaults;
    Offer o1, o2, o3, o4;
    // The first two offers hold the same values in a different order, the third differs only in z,
    // and the fourth names the feature without any options.
    o1.add("np.lan", "2.0.0", "b=y~4+z~5");
    o2.add("np.lan", "2.0.0", "b=z~5+y~4");
    o3.add("np.lan", "2.0.0", "b=y~4+z~6");
    o4.add("np.lan", "2.0.0", "b");
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(o1.caps, a, &error_)) << error_;
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(o2.caps, b, &error_)) << error_;
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(o3.caps, c, &error_)) << error_;
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(o4.caps, defaults, &error_)) << error_;
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // The hashed text lists package, version, feature and then one line per option in the order y,
    // z. That order does not follow the offer, which is why the second offer gives the same
    // digest.
    EXPECT_EQ(a, fingerprint_text("karvo.netplay.settings1\nnp.lan\n2.0.0\nb\ny=4\nz=5\n"));
    // The same digest worked out apart from this program: 64 lower-case digits.
    EXPECT_EQ(a, "a98b5db948632c14761e5bd3e0cfab2d551479c615c5ffffb8a33599eb71e39a");
    // Options the host leaves out take their defaults, not this user's values.
    std::string e;
    // The player's own y becomes 9, yet the offer without options must still give y=2 and z=3. If
    // local values leaked in, two machines given the same offer would get different digests.
    ASSERT_TRUE(mods().manager.set_feature_option("np.lan", "b", "y", "9", &e)) << e;
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(o4.caps, c, &error_)) << error_;
    EXPECT_EQ(c, defaults);
    EXPECT_EQ(defaults, fingerprint_text("karvo.netplay.settings1\nnp.lan\n2.0.0\nb\ny=2\nz=3\n"));

    Offer missing;
    // An absent offer is an error here, unlike in the direct commit, because there would be no
    // settings to describe.
    missing.caps.present = 0;
    EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(missing.caps, c, &error_));
    EXPECT_EQ(error_, "Title netplay settings offer is missing");
}

TEST_F(ProfileCommit, settings_session_carries_the_identity_and_the_renderer_switch) {
    static DAZOreNetplayProfile p = base_profile();
    p.settings_package = "np.lan";
    p.settings_feature = "b";
    p.renderer_plugin = "np.test.wide";
    // The renderer is tied to option y having the value 8. The profile declares no aspect modes,
    // so the aspect is 0 in both cases and the option alone decides.
    p.renderer_option = "y";
    p.renderer_option_value = "8";
    use(p);
    struct Case {
        const char* features;
        bool renderer;
    } cases[] = {{"b=y~8", true}, {"b=y~7", false}};
    for (const Case& c : cases) {
        Offer offer;
        offer.add("np.lan", "2.0.0", c.features);
        std::string fp;
        // The fingerprint is worked out from the package entry while the offer's own field is
        // still empty, and is then written into that field, as the commit requires the two to
        // agree.
        ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(offer.caps, fp, &error_)) << error_;
        offer.fp(fp);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(mod_runtime_commit_netplay_offer(fs::path(), &offer.caps, &error_)) << error_;
        testing::internal::GetCapturedStdout();
        const ModResolution& plan = mods().active_plan;
        char identity[65];
        // The plan takes the profile's content identity as its fingerprint, not the settings
        // digest. The digest enters that identity as the options field, which the recipe on the
        // next check confirms.
        ASSERT_EQ(psx_mod_netplay_content_identity("", identity), 1);
        EXPECT_EQ(plan.fingerprint, identity) << c.features;
        EXPECT_EQ(identity, expected_identity(p, "", 0, fp)) << c.features;
        // With y at 8 the renderer follows the first plugin; with y at 7 that first one is alone.
        // The first entry is filed under the settings package, not under a package of the
        // profile's own.
        ASSERT_EQ(plan.plugins.size(), c.renderer ? 2u : 1u) << c.features;
        EXPECT_EQ(plan.plugins[0].package, "np.lan");
        if (c.renderer) {
            EXPECT_EQ(plan.plugins[1].id, "np.test.wide");
        }
        const ModFeatureSelection& sel = plan.selections.at("np.lan").features.at("b");
        EXPECT_EQ(sel.enabled, std::optional<bool>(true));
        // The offer sets y alone, so two values mean that the default of z was written out as
        // well. The plan then states every option in force.
        EXPECT_EQ(sel.values.size(), 2u);
        // Only the feature is switched on in the plan's selections; the flag on the package itself
        // stays off.
        EXPECT_FALSE(plan.selections.at("np.lan").enabled);
    }
}

}  // namespace
