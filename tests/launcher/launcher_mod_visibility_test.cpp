// Hidden mod features against the provider's switch, through a fake C
// provider: the pages must agree on what is shown and how many.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_mod_visibility.h"

namespace {

// Rows below fill this by position: package, hidden, enabled, then fetch_fails. The order of the
// fields is therefore part of every table, and a row that stops after three values describes a
// feature that can be fetched.
struct FakeFeature {
    std::string package;
    bool hidden;
    bool enabled;
    bool fetch_fails = false;
};

// This is what ctx points to in the fake provider. The reported count and the stored features can
// be set apart, so a test can play a provider that promises more, or fewer, features than it hands
// out.
struct FakeCatalogue {
    std::vector<FakeFeature> features;
    // The marker lies far from any count under test, so 0 and -3 can still be reported as real
    // answers.
    int32_t count_override = -1000;  // else the vector's size
};

int32_t fake_count(void* ctx) {
    auto* c = static_cast<FakeCatalogue*>(ctx);
    return c->count_override != -1000 ? c->count_override : static_cast<int32_t>(c->features.size());
}

int32_t fake_get(void* ctx, int32_t index, VantoLauncherCModFeature* out) {
    auto* c = static_cast<FakeCatalogue*>(ctx);
    if (index < 0 || index >= static_cast<int32_t>(c->features.size())) return 0;
    const FakeFeature& f = c->features[index];
    // A failing fetch still scribbles, as a careless provider might.
    std::snprintf(out->package_id, sizeof out->package_id, "%s", f.package.c_str());
    out->hidden = f.hidden;
    out->enabled = f.enabled;
    return f.fetch_fails ? 0 : 1;
}

// Only the address of the catalogue is stored. It must outlive the provider, and a later change to
// it is seen by every provider already built on it, which the package test relies on when it adds
// a feature halfway.
VantoLauncherCModProvider provider_for(FakeCatalogue* c, bool hide) {
    VantoLauncherCModProvider p{};
    p.ctx = c;
    p.feature_count = fake_count;
    p.feature_get = fake_get;
    p.hide_hidden_features = hide ? 1 : 0;
    return p;
}

VantoLauncherCModFeature feature(bool hidden, bool enabled) {
    VantoLauncherCModFeature f{};
    f.hidden = hidden;
    f.enabled = enabled;
    return f;
}

TEST(LauncherModVisibility, a_feature_is_listed_by_its_hidden_mark_the_switch_and_whether_it_runs) {
    FakeCatalogue empty;
    const VantoLauncherCModProvider on = provider_for(&empty, true);
    const VantoLauncherCModProvider off = provider_for(&empty, false);
    // The two results are not opposites. A hidden feature that is disabled, with the switch off,
    // is neither listed nor concealed (0, 0), because concealed counts only what the switch itself
    // holds back.
    struct Row {
        const VantoLauncherCModProvider* provider;
        bool hidden, enabled;
        int32_t listed, concealed;
    } rows[] = {
        {&off, false, false, 1, 0}, {&off, false, true, 1, 0},  {&off, true, false, 0, 0},
        {&off, true, true, 1, 0},   {&on, false, false, 1, 0},  {&on, true, false, 0, 1},
        {&on, true, true, 0, 1},    {nullptr, true, true, 1, 0}, {nullptr, true, false, 0, 0},
    };
    for (const Row& r : rows) {
        const VantoLauncherCModFeature f = feature(r.hidden, r.enabled);
        SCOPED_TRACE(testing::Message() << "provider " << (r.provider == &on ? "on" : r.provider ? "off" : "none")
                                        << " hidden " << r.hidden << " enabled " << r.enabled);
        EXPECT_EQ(launcher_mod_feature_listed(r.provider, &f), r.listed);
        EXPECT_EQ(launcher_mod_feature_concealed(r.provider, &f), r.concealed);
    }
    EXPECT_EQ(launcher_mod_feature_listed(&off, nullptr), 0);
    EXPECT_EQ(launcher_mod_feature_concealed(&on, nullptr), 0);
}

TEST(LauncherModVisibility, a_package_is_dropped_only_when_the_switch_hides_every_feature_it_has) {
    FakeCatalogue c;
    // With the switch on, "solo" has one feature and it is hidden, so the package goes. "mixed"
    // has a hidden and a visible one, and the visible one is enough to keep it.
    c.features = {{"solo", true, true}, {"mixed", true, false}, {"mixed", false, false}, {"open", false, true}};
    VantoLauncherCModProvider on = provider_for(&c, true);
    VantoLauncherCModProvider off = provider_for(&c, false);
    EXPECT_EQ(launcher_mod_package_listed(&on, "solo"), 0);
    EXPECT_EQ(launcher_mod_package_listed(&on, "mixed"), 1);
    EXPECT_EQ(launcher_mod_package_listed(&on, "open"), 1);
    // A package without features has nothing hidden, so it stays listed.
    EXPECT_EQ(launcher_mod_package_listed(&on, "nobody"), 1);
    EXPECT_EQ(launcher_mod_package_listed(&off, "solo"), 1);
    EXPECT_EQ(launcher_mod_package_listed(&on, nullptr), 1);
    EXPECT_EQ(launcher_mod_package_listed(nullptr, "solo"), 1);

    c.features.push_back({"solo", false, false});  // a visible feature brings it back
    EXPECT_EQ(launcher_mod_package_listed(&on, "solo"), 1);
    c.features.back().fetch_fails = true;  // one that cannot be fetched does not
    EXPECT_EQ(launcher_mod_package_listed(&on, "solo"), 0);

    // When the features cannot be asked for, through a missing callback or a count of zero or
    // less, the package is listed rather than dropped.
    VantoLauncherCModProvider no_get = on;
    no_get.feature_get = nullptr;
    EXPECT_EQ(launcher_mod_package_listed(&no_get, "solo"), 1);
    c.count_override = 0;
    EXPECT_EQ(launcher_mod_package_listed(&on, "solo"), 1);
    c.count_override = -3;
    EXPECT_EQ(launcher_mod_package_listed(&on, "solo"), 1);
}

TEST(LauncherModVisibility, the_listed_count_agrees_with_the_feature_rule_and_skips_failed_fetches) {
    FakeCatalogue c;
    c.features = {{"a", false, false}, {"a", true, true}, {"b", true, false}, {"b", false, true, true}, {"c", false, true}};
    VantoLauncherCModProvider on = provider_for(&c, true);
    VantoLauncherCModProvider off = provider_for(&c, false);
    EXPECT_EQ(launcher_mod_listed_feature_count(&on), 2);   // a's first, c
    EXPECT_EQ(launcher_mod_listed_feature_count(&off), 3);  // plus the enabled hidden one
    EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);
    VantoLauncherCModProvider no_count = on;
    no_count.feature_count = nullptr;
    EXPECT_EQ(launcher_mod_listed_feature_count(&no_count), 0);
    // Indexes 5 to 8 lie past the vector, so fake_get returns 0 for them and the result stays at
    // 3.
    c.count_override = 9;  // more than the provider can give: the failures count for nothing
    EXPECT_EQ(launcher_mod_listed_feature_count(&off), 3);
}

}  // namespace
