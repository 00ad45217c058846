// The launcher's mod provider table over fixture packages: what each getter
// copies (and how texts are cut), the failure answers, the mutators with
// their preview re-resolution and stable error text, both commits, and one
// lock around slots called from two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "mods/mod_netplay_fixture.h"
#include "mods/mod_runtime_provider.h"

using namespace KarvoV4;
namespace fs = std::filesystem;
using np_fixture::NetplayMods;

namespace {

// The tests drive the runtime through the provider's function table, as the launcher would, and
// reach around it with mods() and enable() where a change must come from elsewhere. The base
// fixture supplies two packages: np.lan in versions 1.0.0 and 2.0.0, with 2.0.0 selected, and
// np.view in 1.0.0.
class Provider : public NetplayMods {
protected:
    void SetUp() override {
        // The base goes first so that the fixture packages are in place by the time the table is
        // fetched.
        NetplayMods::SetUp();
        t_ = mod_runtime_launcher_provider();
    }
    // A package with long texts, a hidden feature, a feature without author,
    // a disabling option, choices and resources.
    void add_rich_package() {
        // 700 characters are meant to overrun the record's description field, so that the getter
        // has to cut the text.
        const std::string long_text(700, 'd');
        np_fixture::write_file(
            root_ / "installed" / "np.rich" / "1.0.0" / "manifest.toml",
            np_fixture::header("np.rich", "1.0.0", "description = \"" + long_text + "\"\n") +
                "[[author_link]]\nname = \"Home\"\nurl = \"https://example.org\"\n" +
                np_fixture::feature("main", false, "author = \"Feat Author\"\n") +
                np_fixture::feature("extra", false, "hidden = true\n") +
                "[[option]]\nfeature = \"main\"\nid = \"off\"\nlabel = \"Off\"\ntype = \"boolean\"\ndefault "
                "= true\n"
                "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault "
                "= \"a\"\n"
                "disabled_by = \"off\"\nchoice = [{ value = \"a\", label = \"A\" }, { value = \"b\", label = "
                "\"B\" }]\n"
                "[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n"
                "[[resource]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"Rom\"\nrequired = true\n"
                "[[resource]]\nfeature = \"main\"\nid = \"secret\"\nlabel = \"Secret\"\nhidden = true\n");
        // scan() can succeed although single manifests failed, so the error list is checked as
        // well. An ASSERT in a helper returns from the helper only, and the calling test runs on.
        ASSERT_TRUE(mods().manager.scan(&error_)) << error_;
        ASSERT_TRUE(mods().manager.manifest_errors.empty()) << mods().manager.manifest_errors.front();
    }
    // Features are numbered in one flat list across all packages. The index is looked up by name
    // each time because installing a package can shift it. -1 means not found.
    int32_t find_feature_index(const char* pkg, const char* feat) {
        const int32_t n = t_->feature_count(nullptr);
        for (int32_t i = 0; i < n; ++i) {
            VantoLauncherCModFeature f;
            // The order of the conditions matters: the record is compared only after the getter
            // has reported that it filled it.
            if (t_->feature_get(nullptr, i, &f) && std::strcmp(f.package_id, pkg) == 0 &&
                std::strcmp(f.id, feat) == 0)
                return i;
        }
        return -1;
    }
    VantoLauncherCModProvider* t_ = nullptr;
};

TEST_F(Provider, table_fills_every_slot_it_serves_and_leaves_the_launcher_slots_empty) {
    // With no context stored in the table, the tests pass nullptr as the first argument of each
    // slot.
    EXPECT_EQ(t_->ctx, nullptr);
    EXPECT_EQ(t_->package_extension, nullptr);
    EXPECT_EQ(t_->package_description, nullptr);
    // Play still commits on the UI thread: the step before play stays off.
    EXPECT_EQ(t_->prepare_required, 0u);
    // The slots have different signatures, so they are cast to one pointer type to be checked in a
    // single loop.
    for (const void* slot : {(const void*)t_->package_count, (const void*)t_->commit, (const void*)t_->error,
                             (const void*)t_->commit_netplay, (const void*)t_->feature_resource_set_path,
                             (const void*)t_->failed_package_count, (const void*)t_->failed_package_get,
                             (const void*)t_->prepare, (const void*)t_->prepare_label})
        EXPECT_NE(slot, nullptr);
    mod_runtime_set_hide_hidden_features(true);
    // The setter writes into the table the test already holds, so the launcher sees the new flag
    // without fetching the table again.
    EXPECT_EQ(t_->hide_hidden_features, 1u);
    mod_runtime_set_hide_hidden_features(false);
    EXPECT_EQ(t_->hide_hidden_features, 0u);
}

// A package whose manifest is broken is not installed but listed: its
// folder and the reason alone, in the order the scan met them.
TEST_F(Provider, packages_that_failed_to_load_are_listed_with_their_folder_and_reason) {
    EXPECT_EQ(t_->failed_package_count(nullptr), 0);
    const fs::path broken = root_ / "installed" / "broken.pkg" / "1.0.0";
    const fs::path moved = root_ / "installed" / "np.moved" / "2.0.0";
    // Two different failures are set up: this manifest does not parse, while the next one parses
    // but names np.other inside the folder np.moved.
    np_fixture::write_file(broken / "manifest.toml", "format_version = [");
    np_fixture::write_file(moved / "manifest.toml", np_fixture::header("np.other", "2.0.0", ""));
    ASSERT_TRUE(mods().manager.scan(&error_)) << error_;
    ASSERT_EQ(t_->failed_package_count(nullptr), 2);
    // The results go into a map keyed by folder because the checks below look them up by path and
    // do not depend on which failure came first.
    std::map<std::string, std::string> got;
    for (int32_t i = 0; i < 2; ++i) {
        VantoLauncherCModLoadError e;
        // The fill byte is not zero, so the terminator that memchr finds below must have been
        // written by the getter and not left from an empty record.
        std::memset(&e, 0xAB, sizeof e);
        ASSERT_EQ(t_->failed_package_get(nullptr, i, &e), 1);
        ASSERT_NE(std::memchr(e.package, 0, sizeof e.package), nullptr);
        ASSERT_NE(std::memchr(e.message, 0, sizeof e.message), nullptr);
        got[e.package] = e.message;
    }
    ASSERT_EQ(got.count(broken.string()), 1u);
    ASSERT_EQ(got.count(moved.string()), 1u);
    EXPECT_EQ(got[moved.string()], "package path does not match manifest id/version");
    // The reason, not the path again; a parse error still says where.
    EXPECT_EQ(got[broken.string()].find(broken.string() + "/manifest.toml: "), std::string::npos);
    EXPECT_FALSE(got[broken.string()].empty());
    // The good packages stay installed.
    EXPECT_EQ(t_->package_count(nullptr), 2);

    // Comparing the whole record with an identically filled one shows that a refused call writes
    // nothing at all. Index 2 is the first invalid one, as two failures are listed.
    VantoLauncherCModLoadError e, untouched;
    std::memset(&e, 0xAB, sizeof e);
    std::memset(&untouched, 0xAB, sizeof untouched);
    EXPECT_EQ(t_->failed_package_get(nullptr, 2, &e), 0);
    EXPECT_EQ(t_->failed_package_get(nullptr, -1, &e), 0);
    EXPECT_EQ(std::memcmp(&e, &untouched, sizeof e), 0);
    EXPECT_EQ(t_->failed_package_get(nullptr, 0, nullptr), 0);

    // Fixed, the next scan forgets them.
    fs::remove_all(broken.parent_path());
    fs::remove_all(moved.parent_path());
    // Deleting the folders is not enough by itself: the list is rebuilt by the scan, not by the
    // getters.
    ASSERT_TRUE(mods().manager.scan(&error_)) << error_;
    EXPECT_EQ(t_->failed_package_count(nullptr), 0);
}

// prepare() answers 0 both for a path that does not exist and for null, so neither counts as an
// error here. Labels exist for steps 0 to 2, and null marks the end on both sides.
TEST_F(Provider, preparation_slots_ask_for_a_commit_and_name_their_steps) {
    EXPECT_EQ(t_->prepare(nullptr, "/nowhere/disc.cue"), 0);
    EXPECT_EQ(t_->prepare(nullptr, nullptr), 0);
    for (int32_t step : {0, 1, 2}) {
        const char* label = t_->prepare_label(nullptr, step);
        // ASSERT is needed here, because the next check reads the first character through the
        // pointer.
        ASSERT_NE(label, nullptr) << step;
        EXPECT_NE(label[0], '\0') << step;
    }
    EXPECT_EQ(t_->prepare_label(nullptr, 3), nullptr);
    EXPECT_EQ(t_->prepare_label(nullptr, -1), nullptr);
}

TEST_F(Provider, getters_refuse_bad_indexes_and_unknown_names_without_touching_the_record) {
    VantoLauncherCModPackage pkg;
    std::memset(&pkg, 0xAB, sizeof pkg);
    VantoLauncherCModPackage untouched;
    std::memset(&untouched, 0xAB, sizeof untouched);
    const int32_t n = t_->package_count(nullptr);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(t_->package_get(nullptr, n, &pkg), 0);
    EXPECT_EQ(t_->package_get(nullptr, -1, &pkg), 0);
    // One comparison after both refusals is enough, since a write by either call would have
    // changed the fill pattern.
    EXPECT_EQ(std::memcmp(&pkg, &untouched, sizeof pkg), 0);
    EXPECT_EQ(t_->package_get(nullptr, 0, nullptr), 0);
    VantoLauncherCModOption opt;
    EXPECT_EQ(t_->option_get(nullptr, "np.none", 0, &opt), 0);
    EXPECT_EQ(t_->option_get(nullptr, nullptr, 0, &opt), 0);
    // Feature "a" of np.lan has a single option, "x" at index 0, so index 1 is the first one out
    // of range.
    EXPECT_EQ(t_->feature_option_get(nullptr, "np.lan", "a", 1, &opt), 0);
    VantoLauncherCModChoice choice;
    EXPECT_EQ(t_->choice_get(nullptr, "np.lan", "x", 0, &choice), 0);  // integer: no choices
    EXPECT_EQ(t_->version_count(nullptr, "np.none"), 0);
    // Null names count as unknown ones: counts answer 0, and the mutators below answer 0 for
    // failure.
    EXPECT_EQ(t_->diagnostic_count(nullptr, nullptr, "a"), 0);
    EXPECT_EQ(t_->enable(nullptr, nullptr, 1), 0);
    EXPECT_EQ(t_->feature_set_option(nullptr, "np.lan", "a", "x", nullptr), 0);
}

TEST_F(Provider, package_and_feature_records_carry_the_catalogue) {
    add_rich_package();
    VantoLauncherCModPackage pkg;
    ASSERT_EQ(t_->package_count(nullptr), 3);
    ASSERT_EQ(t_->package_get(nullptr, 1, &pkg), 1);  // ids in order: np.lan, np.rich, np.view
    EXPECT_STREQ(pkg.id, "np.rich");
    // A length of exactly one less than the field proves both points at once: the text was cut,
    // and the last byte was kept for the terminator.
    EXPECT_EQ(std::strlen(pkg.description), sizeof pkg.description - 1);  // cut, terminated
    EXPECT_EQ(pkg.author_link_count, 1);
    EXPECT_STREQ(pkg.author_links[0].url, "https://example.org");
    EXPECT_EQ(pkg.option_count, 2u);
    EXPECT_EQ(pkg.enabled, 0u);
    EXPECT_EQ(pkg.removable, 1u);
    EXPECT_EQ(pkg.has_notice, 0u);

    // Hidden features are counted; the launcher decides what to show.
    mod_runtime_set_hide_hidden_features(true);
    // The sum follows the package order: np.lan has 2 features, np.rich has "main" and the hidden
    // "extra", and np.view has 3. The total stays 7 even while hiding is switched on.
    EXPECT_EQ(t_->feature_count(nullptr), 2 + 2 + 3);
    const int32_t extra = find_feature_index("np.rich", "extra");
    const int32_t main = find_feature_index("np.rich", "main");
    ASSERT_GE(extra, 0);
    ASSERT_GE(main, 0);
    VantoLauncherCModFeature f;
    ASSERT_EQ(t_->feature_get(nullptr, extra, &f), 1);
    EXPECT_EQ(f.hidden, 1u);
    EXPECT_STREQ(f.author, "Pkg Author");  // the package's when the feature has none
    ASSERT_EQ(t_->feature_get(nullptr, main, &f), 1);
    EXPECT_STREQ(f.author, "Feat Author");
    EXPECT_EQ(f.option_count, 2u);
    EXPECT_STREQ(f.package_version, "1.0.0");
    mod_runtime_set_hide_hidden_features(false);

    ASSERT_EQ(t_->feature_enable(nullptr, "np.rich", "main", 1), 1);
    // The record is a copy filled at the time of the call, so it has to be fetched again to show
    // the change. One enabled feature is enough to mark the package enabled and to block its
    // removal.
    ASSERT_EQ(t_->package_get(nullptr, 1, &pkg), 1);
    EXPECT_EQ(pkg.enabled, 1u);
    EXPECT_EQ(pkg.removable, 0u);
}

TEST_F(Provider, options_report_values_choices_and_the_disabling_option) {
    add_rich_package();
    VantoLauncherCModOption o;
    // Options keep the manifest's order, so index 0 is "off" and index 1 is "mode". The type codes
    // seen in this test are 1 for a choice and 2 for an integer.
    ASSERT_EQ(t_->feature_option_get(nullptr, "np.rich", "main", 1, &o), 1);
    EXPECT_STREQ(o.id, "mode");
    EXPECT_EQ(o.type, 1u);
    EXPECT_EQ(o.choice_count, 2);
    EXPECT_EQ(o.disabled, 1u);  // "off" defaults to true
    // The feature's own value of "off" decides, once it is set.
    ASSERT_EQ(t_->feature_set_option(nullptr, "np.rich", "main", "off", "false"), 1) << t_->error(nullptr);
    ASSERT_EQ(t_->feature_option_get(nullptr, "np.rich", "main", 1, &o), 1);
    EXPECT_EQ(o.disabled, 0u);
    ASSERT_EQ(t_->feature_set_option(nullptr, "np.rich", "main", "off", "true"), 1) << t_->error(nullptr);
    ASSERT_EQ(t_->feature_option_get(nullptr, "np.rich", "main", 1, &o), 1);
    EXPECT_EQ(o.disabled, 1u);
    VantoLauncherCModChoice c;
    ASSERT_EQ(t_->feature_choice_get(nullptr, "np.rich", "main", "mode", 1, &c), 1);
    EXPECT_STREQ(c.value, "b");
    EXPECT_STREQ(c.label, "B");
    // "mode" has two choices, so index 2 is one past the end.
    EXPECT_EQ(t_->feature_choice_get(nullptr, "np.rich", "main", "mode", 2, &c), 0);
    // This slot takes no feature name; the option is found by package and option id alone.
    ASSERT_EQ(t_->choice_get(nullptr, "np.rich", "mode", 0, &c), 1);
    EXPECT_STREQ(c.value, "a");

    ASSERT_EQ(t_->feature_set_option(nullptr, "np.lan", "a", "x", "7"), 1) << t_->error(nullptr);
    ASSERT_EQ(t_->feature_option_get(nullptr, "np.lan", "a", 0, &o), 1);
    // The set value and the default are reported side by side, so the launcher can show 7 and
    // still know that 1 is the value to go back to.
    EXPECT_STREQ(o.value, "7");
    EXPECT_STREQ(o.default_value, "1");
    EXPECT_EQ(o.type, 2u);
    EXPECT_EQ(o.min, 0);
    EXPECT_EQ(o.max, 9);
    // 70 is a valid integer but lies outside the range 0 to 9, so it is refused with an error text
    // and not clamped to 9.
    EXPECT_EQ(t_->feature_set_option(nullptr, "np.lan", "a", "x", "70"), 0);
    EXPECT_STREQ(t_->error(nullptr), "invalid feature option value");
}

TEST_F(Provider, resources_report_path_status_and_skip_hidden_ones) {
    add_rich_package();
    // The manifest declares three resources, and the hidden one is left out of the count. The
    // visible ones keep their order, so "pack" is index 0 and "rom" is index 1.
    EXPECT_EQ(t_->feature_resource_count(nullptr, "np.rich", "main"), 2);
    VantoLauncherCModResource r;
    ASSERT_EQ(t_->feature_resource_get(nullptr, "np.rich", "main", 1, &r), 1);
    EXPECT_STREQ(r.id, "rom");
    // "rom" has the status "Not selected" although it is required. A missing required resource is
    // only reported here, not treated as a failure of the getter.
    EXPECT_STREQ(r.status, "Not selected");
    EXPECT_EQ(r.required, 1u);
    EXPECT_EQ(r.path_ok, 0u);
    const fs::path rom = root_ / "game.bin";
    np_fixture::write_file(rom, "ROM");
    ASSERT_EQ(t_->feature_resource_set_path(nullptr, "np.rich", "main", "rom", rom.c_str()), 1)
        << t_->error(nullptr);
    ASSERT_EQ(t_->feature_resource_get(nullptr, "np.rich", "main", 1, &r), 1);
    EXPECT_STREQ(r.path, rom.c_str());
    EXPECT_STREQ(r.status, "Selected");
    EXPECT_EQ(r.path_ok, 1u);
    fs::remove(rom);
    // No setter was called after the file was deleted. The new status shows that the disk is
    // looked at on each fetch and not only when the path is chosen.
    ASSERT_EQ(t_->feature_resource_get(nullptr, "np.rich", "main", 1, &r), 1);
    EXPECT_STREQ(r.status, "Selected path is missing");

    // The bytes 0xFF and 0xFE cannot occur in UTF-8, so the path is refused for its encoding,
    // before it matters whether such a file exists.
    EXPECT_EQ(t_->feature_resource_set_path(nullptr, "np.rich", "main", "rom", "/tmp/\xff\xfe"), 0);
    EXPECT_STREQ(t_->error(nullptr), "resource path is not valid UTF-8");
}

TEST_F(Provider, versions_list_the_selected_one) {
    EXPECT_EQ(t_->version_count(nullptr, "np.lan"), 2);
    VantoLauncherCModVersion v;
    ASSERT_EQ(t_->version_get(nullptr, "np.lan", 1, &v), 1);
    // Versions are listed in ascending order, so index 1 is the newer one, which is selected
    // before the test has chosen anything.
    EXPECT_STREQ(v.version, "2.0.0");
    EXPECT_EQ(v.selected, 1u);
    EXPECT_EQ(v.removable, 1u);
    // Enabling a feature ties up the selected version only: 2.0.0 stops being removable, while
    // 1.0.0, not in use, can still be removed.
    ASSERT_EQ(t_->feature_enable(nullptr, "np.lan", "a", 1), 1);
    ASSERT_EQ(t_->version_get(nullptr, "np.lan", 1, &v), 1);
    EXPECT_EQ(v.removable, 0u);  // in use
    ASSERT_EQ(t_->version_get(nullptr, "np.lan", 0, &v), 1);
    EXPECT_EQ(v.selected, 0u);
    EXPECT_EQ(v.removable, 1u);
    EXPECT_EQ(t_->version_get(nullptr, "np.lan", 2, &v), 0);
}

TEST_F(Provider, every_change_shows_in_the_very_next_record_fetch) {
    auto package = [&](const char* id) {
        VantoLauncherCModPackage r;
        std::memset(&r, 0, sizeof r);
        const int32_t n = t_->package_count(nullptr);
        for (int32_t i = 0; i < n; ++i)
            if (t_->package_get(nullptr, i, &r) && std::strcmp(r.id, id) == 0) return r;
        // The loop leaves the last package it looked at in the record. Clearing it again makes an
        // unknown id return an empty record instead of someone else's data.
        std::memset(&r, 0, sizeof r);
        return r;
    };
    auto option_value = [&](const char* pkg, const char* feat) {
        VantoLauncherCModOption o;
        // A failed fetch becomes "-", which differs from the option values used in this test, so
        // it cannot pass for one of them.
        return t_->feature_option_get(nullptr, pkg, feat, 0, &o) ? std::string(o.value) : std::string("-");
    };
    // Fetch everything once so any remembered answer would be there to go stale.
    EXPECT_EQ(package("np.view").removable, 1u);
    EXPECT_STREQ(package("np.lan").version, "2.0.0");
    EXPECT_EQ(option_value("np.lan", "a"), "1");

    // The steps share one runtime, and each starts from what the one before left, so their order
    // is part of the test. For example, "disable" turns "hud" off again so that the step after it
    // can show the effect of "pad" alone, and "remove" deletes the 1.0.0 that "version" selected.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::function<void()> check;
    } steps[] = {
        {"enable", [&] { ASSERT_EQ(t_->feature_enable(nullptr, "np.view", "hud", 1), 1); },
         [&] {
             EXPECT_EQ(package("np.view").enabled, 1u);
             EXPECT_EQ(package("np.view").removable, 0u);
         }},
        {"disable", [&] { ASSERT_EQ(t_->feature_enable(nullptr, "np.view", "hud", 0), 1); },
         [&] {
             EXPECT_EQ(package("np.view").enabled, 0u);
             EXPECT_EQ(package("np.view").removable, 1u);
         }},
        {"enable outside the provider", [&] { enable("np.view", "pad"); },
         [&] { EXPECT_EQ(package("np.view").removable, 0u); }},
        {"version", [&] { ASSERT_EQ(t_->select(nullptr, "np.lan", "1.0.0"), 1); },
         [&] {
             EXPECT_STREQ(package("np.lan").version, "1.0.0");
             VantoLauncherCModVersion v;
             ASSERT_EQ(t_->version_get(nullptr, "np.lan", 0, &v), 1);
             // Index 0 is 1.0.0, the version just chosen, so the package record and the version
             // record have to agree.
             EXPECT_EQ(v.selected, 1u);
         }},
        {"option", [&] { ASSERT_EQ(t_->feature_set_option(nullptr, "np.lan", "a", "x", "7"), 1); },
         [&] { EXPECT_EQ(option_value("np.lan", "a"), "7"); }},
        {"rescan outside the provider",
         [&] {
             np_fixture::write_file(root_ / "installed" / "np.new" / "1.0.0" / "manifest.toml",
                                    np_fixture::header("np.new", "1.0.0") + np_fixture::feature("n"));
             // An ASSERT inside a lambda leaves only that lambda, so check() still runs after a
             // failed change().
             ASSERT_TRUE(mods().manager.scan(&error_)) << error_;
         },
         [&] {
             EXPECT_EQ(t_->package_count(nullptr), 3);
             EXPECT_STREQ(package("np.new").id, "np.new");
             EXPECT_GE(find_feature_index("np.new", "n"), 0);
         }},
        {"remove", [&] { ASSERT_EQ(t_->remove(nullptr, "np.lan", "1.0.0"), 1) << t_->error(nullptr); },
         [&] {
             // np.lan had two versions, and the one removed was the selected one. Its features are
             // not enabled in this test, so nothing holds the version back.
             EXPECT_EQ(t_->version_count(nullptr, "np.lan"), 1);
             EXPECT_STREQ(package("np.lan").version, "2.0.0");  // the choice moved with it
         }},
    };
    for (const Step& step : steps) {
        // The trace adds the step's name to a failure message; without it, checks that share
        // helper lambdas would be hard to tell apart.
        SCOPED_TRACE(step.what);
        step.change();
        step.check();
    }
}

TEST_F(Provider, a_requirement_from_another_package_blocks_removal_through_rescans) {
    auto view = [&] {
        VantoLauncherCModPackage r;
        std::memset(&r, 0, sizeof r);
        // The last index is enough to find np.view, because packages are sorted by id and np.req,
        // added later, sorts before it.
        EXPECT_EQ(t_->package_get(nullptr, t_->package_count(nullptr) - 1, &r), 1);  // np.view sorts last
        EXPECT_STREQ(r.id, "np.view");
        return r;
    };
    auto view_version_removable = [&] {
        VantoLauncherCModVersion v;
        EXPECT_EQ(t_->version_get(nullptr, "np.view", 0, &v), 1);
        return v.removable;
    };
    // This is only a path for now. The first two checks need np.view to be removable while no
    // other package requires it.
    const fs::path req = root_ / "installed" / "np.req" / "1.0.0";
    auto rescan = [&] { ASSERT_TRUE(mods().manager.scan(&error_)) << error_; };
    EXPECT_EQ(view().removable, 1u);
    EXPECT_EQ(view_version_removable(), 1u);

    np_fixture::write_file(req / "manifest.toml",
                           np_fixture::header("np.req", "1.0.0") + np_fixture::feature("r", true) +
                               "[[requirement]]\nfeature = \"r\"\npackage = \"np.view\"\nrequires_feature = "
                               "\"hud\"\n");
    // Feature "r" is declared as on by default, so the requirement counts right after the scan,
    // without an enable call.
    rescan();
    ASSERT_TRUE(mods().manager.manifest_errors.empty()) << mods().manager.manifest_errors.front();
    // The two flags answer different questions: enabled reflects the package's own switches, while
    // removable also looks at what other packages need. A package can therefore be off and still
    // be held.
    EXPECT_EQ(view().enabled, 0u) << "switched on only by the requirement";
    EXPECT_EQ(view().removable, 0u);
    EXPECT_EQ(view_version_removable(), 0u);
    EXPECT_EQ(t_->remove(nullptr, "np.view", "1.0.0"), 0);
    // The message names the feature that holds the version as package/feature, so the user knows
    // what to switch off first.
    EXPECT_STREQ(t_->error(nullptr), "cannot remove a version required by np.req/r");

    enable("np.req", "r", false);  // the requiring feature off, outside the provider
    // No scan lies between the switch and this check. The answer has to follow the requiring
    // feature's state at once, in both directions.
    EXPECT_EQ(view().removable, 1u);
    enable("np.req", "r", true);
    EXPECT_EQ(view().removable, 0u);

    // "r" is still switched on when its folder goes. After the scan, the leftover choice of a
    // package no longer installed must not keep np.view locked.
    fs::remove_all(req);
    rescan();
    EXPECT_EQ(view().removable, 1u);
    EXPECT_EQ(view_version_removable(), 1u);
}

TEST_F(Provider, edits_re_resolve_the_preview_only_with_a_disc_and_failures_keep_it) {
    // Without a disc path the preview stays empty.
    ASSERT_EQ(t_->feature_enable(nullptr, "np.lan", "a", 1), 1);
    EXPECT_FALSE(mods().preview_plan.ok);
    // No preview was resolved, so there is nothing to report; 0 here does not mean that the
    // selection was checked.
    EXPECT_EQ(t_->diagnostic_count(nullptr, "np.lan", "a"), 0);

    // Two features writing the same bytes collide: the preview says so.
    np_fixture::write_file(root_ / "installed" / "np.clash" / "1.0.0" / "manifest.toml",
                           np_fixture::header("np.clash", "1.0.0") + np_fixture::feature("c") +
                               "[[patch]]\nfeature = \"c\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                               "expected = \"00000000\"\nreplace = \"05060708\"\n");
    ASSERT_TRUE(mods().manager.scan(&error_)) << error_;
    // Setting this path is what makes the edits below resolve a preview. It must come before them,
    // because the work is done as part of each edit.
    mods().hashed_disc_path = root_ / "disc.bin";
    ASSERT_EQ(t_->feature_enable(nullptr, "np.view", "fx", 1), 1);
    // "fx" alone has nothing to collide with. The conflict appears with this second edit, when
    // both features are on.
    ASSERT_EQ(t_->feature_enable(nullptr, "np.clash", "c", 1), 1);
    const int32_t count = t_->diagnostic_count(nullptr, "np.clash", "c");
    ASSERT_GE(count, 1);
    // A collision is recorded under both features, so each of them shows it in the launcher, with
    // the same count.
    EXPECT_EQ(t_->diagnostic_count(nullptr, "np.view", "fx"), count);
    VantoLauncherCModDiagnostic d;
    ASSERT_EQ(t_->diagnostic_get(nullptr, "np.view", "fx", 0, &d), 1);
    EXPECT_EQ(d.severity, 2u);
    EXPECT_NE(d.message[0], '\0');
    // Seen from np.view/fx, the other side is np.clash/c. The names always point away from the
    // feature that was asked about.
    const std::string other = std::string(d.other_package) + "/" + d.other_feature;
    EXPECT_EQ(other, "np.clash/c");
    VantoLauncherCModFeature f;
    ASSERT_EQ(t_->feature_get(nullptr, find_feature_index("np.view", "fx"), &f), 1);
    EXPECT_EQ(f.has_diagnostic, 1u);
    // The feature record repeats the text of the first diagnostic, which lets a list show it
    // without a second call.
    EXPECT_STREQ(f.diagnostic, d.message);

    EXPECT_EQ(t_->select(nullptr, "np.lan", "9.9.9"), 0);
    EXPECT_STREQ(t_->error(nullptr), "package version is not installed");
    // A refused edit must not wipe the last good preview, so the count from before the failed
    // select still holds.
    EXPECT_EQ(t_->diagnostic_count(nullptr, "np.clash", "c"), count);
    // np.lan is built from features, so the switch for a whole package is refused and the text
    // tells the caller to use the one for single features.
    EXPECT_EQ(t_->enable(nullptr, "np.lan", 1), 0);
    EXPECT_STREQ(t_->error(nullptr), "feature-style packages must be enabled per feature");
}

TEST_F(Provider, error_text_is_the_providers_own_copy) {
    EXPECT_EQ(t_->select(nullptr, "np.lan", "9.9.9"), 0);
    const char* text = t_->error(nullptr);
    mods().last_error = "the runtime moved on";  // an unrelated failure elsewhere
    // The pointer was taken before last_error changed. It must still give the old text, which
    // would fail if the slot handed out the runtime's own string.
    EXPECT_STREQ(text, "package version is not installed");
    EXPECT_STREQ(t_->error(nullptr), "package version is not installed");
    ASSERT_EQ(t_->select(nullptr, "np.lan", "1.0.0"), 1);
    // A successful call clears the error, so a caller can treat a non-empty text as belonging to
    // the latest call.
    EXPECT_STREQ(t_->error(nullptr), "");
}

TEST_F(Provider, commits_report_through_the_error_text) {
    ASSERT_EQ(t_->feature_enable(nullptr, "np.lan", "a", 1), 1);
    ASSERT_EQ(t_->commit(nullptr, nullptr), 1) << t_->error(nullptr);
    EXPECT_TRUE(mods().active_plan.ok);
    // A commit does two things checked here: it activates a plan and writes the chosen state to
    // disk.
    EXPECT_TRUE(fs::exists(root_ / "state.toml"));

    // Negotiation off and no profile: the clear's result does not matter.
    mod_runtime_set_netplay_content_negotiation(false);
    testing::internal::CaptureStdout();
    // The call reports success although it leaves no active plan: playing without mods is the
    // intended outcome here, as the printed line says.
    EXPECT_EQ(t_->commit_netplay(nullptr, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "karvo: mods cleared for netplay (vanilla session)\n");
    EXPECT_FALSE(mods().active_plan.ok);
    EXPECT_STREQ(t_->error(nullptr), "");

    // Negotiation on without a lobby room: the direct commit.
    mod_runtime_set_netplay_content_negotiation(true);
    ASSERT_EQ(t_->commit_netplay(nullptr, ""), 1) << t_->error(nullptr);
    EXPECT_EQ(mod_runtime_session_plan_fp().size(), 64u);
    // The netplay session is closed before the plain commit below, so that commit starts outside
    // of it.
    mod_runtime_end_netplay();

    np_fixture::write_file(root_ / "installed" / "np.bad" / "1.0.0" / "manifest.toml",
                           np_fixture::header("np.bad", "1.0.0") + np_fixture::feature("m", true) +
                               np_fixture::plugin("m", "np.test.missing"));
    // The manifest itself is valid, so the scan accepts it. The unknown plugin comes to light only
    // when the commit tries to resolve the feature, which is on by default.
    ASSERT_TRUE(mods().manager.scan(&error_)) << error_;
    EXPECT_EQ(t_->commit(nullptr, nullptr), 0);
    // Only the reason is searched for, because the full text may carry more around it.
    EXPECT_NE(std::string(t_->error(nullptr)).find("trusted plugin is unavailable: np.test.missing"),
              std::string::npos);
}

TEST_F(Provider, slots_called_from_two_threads_are_serialised) {
    std::atomic<bool> stop{false};
    // Both threads add to this counter and the check is made once after the join, so it has to be
    // atomic.
    std::atomic<int> bad{0};
    std::thread ui([&] {
        while (!stop.load()) {
            VantoLauncherCModFeature f;
            // The count and the fetches are separate calls, so the other thread can get in between
            // them. The loop therefore also requires that switching versions and committing never
            // shrink the list.
            const int32_t n = t_->feature_count(nullptr);
            for (int32_t i = 0; i < n; ++i)
                if (!t_->feature_get(nullptr, i, &f)) bad.fetch_add(1);
            // The results are not checked: these calls are here to change state while the other
            // thread commits.
            t_->feature_enable(nullptr, "np.lan", "b", 1);
            t_->feature_enable(nullptr, "np.lan", "b", 0);
        }
    });
    for (int i = 0; i < 20; ++i) {
        // Each commit has to succeed in whatever state it meets, with feature "b" on or off and
        // with either version selected.
        if (!t_->commit(nullptr, nullptr)) bad.fetch_add(1);
        // Even rounds select 2.0.0 and odd ones 1.0.0, so nearly every round changes the
        // selection; the last, i = 19, leaves 1.0.0.
        t_->select(nullptr, "np.lan", i % 2 ? "1.0.0" : "2.0.0");
    }
    // The flag has to be set before the join, because the other thread's loop has no other way to
    // end.
    stop.store(true);
    ui.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
