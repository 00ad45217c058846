// The package catalog: scanning the bundled and installed trees, the move of
// the older packages tree, set_root, and removing one installed version with
// its refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

using namespace KarvoV4;
using karvo_test::TempDir;
namespace fs = std::filesystem;

namespace {

// The id doubles as the name, and the target matches with game_id "*". `extra` lands between the
// target and the feature, so it has to open a table of its own; bare keys would join [[target]].
// The default_on line comes last so that it falls inside the "main" feature.
std::string manifest(const std::string& id, const std::string& version, const std::string& extra = "",
                     bool default_on = false) {
    return "format_version = 9\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
           "\"\n[[target]]\ngame_id = \"*\"\n" + extra + "[[feature]]\nid = \"main\"\nname = \"Main\"\n" +
           (default_on ? "default_enabled = true\n" : "");
}

// The folder is named from id and version while the text is written unchecked, so a caller can
// make a manifest that disagrees with its own path.
void put(const fs::path& root, const std::string& tree, const std::string& id, const std::string& version,
         const std::string& text) {
    const fs::path dir = root / tree / id / version;
    fs::create_directories(dir);
    karvo_test::write_text(dir / "manifest.toml", text);
}

}  // namespace

TEST(ModCatalog, missing_trees_scan_empty_and_bad_folders_are_reported) {
    TempDir dir;
    ModPackageManager m(dir / "mods");
    std::string error;
    EXPECT_TRUE(m.scan(&error)) << error;
    EXPECT_TRUE(m.catalog.empty() && m.manifest_errors.empty());

    // The folder says "a" and the manifest says "b". The package must turn up under neither id,
    // which the sum of both counts checks further down.
    put(m.root, "installed", "a", "1.0.0", manifest("b", "1.0.0"));
    fs::create_directories(m.root / "installed" / "a" / "2.0.0");  // no manifest: ignored silently
    put(m.root, "installed", "c", "1.0.0", manifest("c", "1.0.0"));
    EXPECT_TRUE(m.scan(&error)) << error;
    // Exactly one error also shows that the empty 2.0.0 folder added none.
    ASSERT_EQ(m.manifest_errors.size(), 1u);
    EXPECT_EQ(m.manifest_errors[0],
              (m.root / "installed" / "a" / "1.0.0" / "manifest.toml").string() +
                  ": package path does not match manifest id/version");
    ASSERT_EQ(m.catalog.count("c"), 1u);
    EXPECT_EQ(m.catalog["c"]["1.0.0"].origin, ModPackageOrigin::installed);
    EXPECT_EQ(m.catalog.count("a") + m.catalog.count("b"), 0u);

    // set_root forgets the catalog and the choices but keeps the errors until the next scan.
    m.selections["c"].enabled = true;
    // The new root does not exist, so the scan that follows finds nothing, succeeds and clears the
    // old error.
    m.set_root(dir / "other");
    EXPECT_TRUE(m.catalog.empty() && m.selections.empty());
    EXPECT_EQ(m.manifest_errors.size(), 1u);
    EXPECT_TRUE(m.scan(&error));
    EXPECT_TRUE(m.manifest_errors.empty());
}

TEST(ModCatalog, an_unreadable_tree_fails_the_scan) {
    TempDir dir;
    ModPackageManager m(dir / "mods");
    put(m.root, "bundled", "a", "1.0.0", manifest("a", "1.0.0"));
    // A plain file sits where the installed tree should be a folder. Unlike a missing tree, which
    // scans as empty, this makes scan return false.
    karvo_test::write_text(m.root / "installed", "not a folder");
    std::string error;
    EXPECT_FALSE(m.scan(&error));
    // rfind with position 0 is a starts-with test; the reason after the prefix is left unpinned.
    EXPECT_EQ(error.rfind("cannot scan packages: ", 0), 0u) << error;
    EXPECT_EQ(m.catalog.count("a"), 1u) << "packages stored before the failure remain";
}

TEST(ModCatalog, installed_copy_wins_over_bundled_and_can_be_removed) {
    TempDir dir;
    ModPackageManager m(dir / "mods");
    put(m.root, "bundled", "a", "1.0.0", manifest("a", "1.0.0"));
    // Same id and version in both trees: the catalog holds one entry for the pair, and its origin
    // and folder must both come from the installed tree.
    put(m.root, "installed", "a", "1.0.0", manifest("a", "1.0.0"));
    put(m.root, "bundled", "b", "1.0.0", manifest("b", "1.0.0"));
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    EXPECT_EQ(m.catalog["a"]["1.0.0"].origin, ModPackageOrigin::installed);
    EXPECT_EQ(m.catalog["a"]["1.0.0"].folder, m.root / "installed" / "a" / "1.0.0");

    EXPECT_FALSE(m.remove_version("b", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove a bundled package; it ships with the game");
    // An unknown version of a known id and a wholly unknown id get the same sentence.
    EXPECT_FALSE(m.remove_version("b", "2.0.0", &error));
    EXPECT_EQ(error, "package version is not installed");
    EXPECT_FALSE(m.remove_version("zz", "1.0.0", &error));
    EXPECT_EQ(error, "package version is not installed");

    ASSERT_TRUE(m.remove_version("a", "1.0.0", &error)) << error;
    // Removal drops the entry from the catalog without looking for the bundled twin. The twin
    // comes back only with the next scan, as the last check shows.
    EXPECT_EQ(m.catalog.count("a"), 0u);
    EXPECT_FALSE(fs::exists(m.root / "installed" / "a" / "1.0.0"));
    EXPECT_TRUE(fs::exists(m.root / "installed" / "a")) << "the empty id folder stays";
    ASSERT_TRUE(m.scan(&error));
    EXPECT_EQ(m.catalog["a"]["1.0.0"].origin, ModPackageOrigin::bundled);
}

TEST(ModCatalog, versions_in_use_are_not_removed) {
    TempDir dir;
    ModPackageManager m(dir / "mods");
    put(m.root, "installed", "lib", "1.2.0", manifest("lib", "1.2.0"));
    put(m.root, "installed", "lib", "2.0.0", manifest("lib", "2.0.0"));
    // The range ^1.0.0 takes in lib 1.2.0 but not 2.0.0. The feature is on by default, so this
    // package counts as active with no selection made.
    put(m.root, "installed", "user", "1.0.0",
        manifest("user", "1.0.0", "[[dependency]]\nid = \"lib\"\nversion = \"^1.0.0\"\n", true));
    put(m.root, "installed", "on", "1.0.0", manifest("on", "1.0.0", "", true));
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;

    EXPECT_FALSE(m.remove_version("lib", "1.2.0", &error));
    EXPECT_EQ(error, "cannot remove a version required by user");
    // Nothing depends on "on"; its default-on feature alone makes it active and blocks the
    // removal.
    EXPECT_FALSE(m.remove_version("on", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove an active package version");
    EXPECT_TRUE(fs::exists(m.root / "installed" / "lib" / "1.2.0"));

    // 2.0.0 is outside the dependency's range and not the selected version... until it is.
    m.selections["lib"].version = "1.2.0";
    // With 1.2.0 pinned, 2.0.0 is neither the chosen version nor one that "user" needs, so it can
    // go.
    EXPECT_TRUE(m.remove_version("lib", "2.0.0", &error)) << error;
    // Once the user switches the dependent off, its dependency is free.
    m.selections["user"].features["main"].enabled = false;
    EXPECT_TRUE(m.remove_version("lib", "1.2.0", &error)) << error;
    EXPECT_EQ(m.catalog.count("lib"), 0u);
}

TEST(ModCatalog, removing_the_chosen_version_moves_the_choice_to_its_neighbour) {
    // An empty string stands for no explicit choice. In the second row 2.0.0 is chosen and
    // removed, so the choice falls back to 1.5.0, the entry listed before it.
    struct Case {
        std::vector<std::string> versions;
        const char* chosen;
        const char* removed;
        const char* chosen_after;
    } cases[] = {
        {{"1.0.0", "1.5.0", "2.0.0"}, "1.5.0", "1.5.0", "1.0.0"},  // the one listed before
        {{"1.0.0", "1.5.0", "2.0.0"}, "2.0.0", "2.0.0", "1.5.0"},
        {{"1.0.0", "1.5.0", "2.0.0"}, "1.0.0", "1.0.0", "1.5.0"},  // first: the one after
        {{"1.0.0"}, "1.0.0", "1.0.0", ""},                        // last one: cleared
        {{"1.0.0", "1.5.0", "2.0.0"}, "1.5.0", "2.0.0", "1.5.0"},  // another version: kept
        {{"1.0.0", "2.0.0"}, "", "2.0.0", ""},                    // the highest follows by itself
    };
    for (const Case& c : cases) {
        TempDir dir;
        ModPackageManager m(dir / "mods");
        // These manifests have no default-on feature, so "p" is not active and even its chosen
        // version may be removed.
        for (const std::string& v : c.versions) put(m.root, "installed", "p", v, manifest("p", v));
        std::string error;
        ASSERT_TRUE(m.scan(&error)) << error;
        m.selections["p"].version = c.chosen;
        ASSERT_TRUE(m.remove_version("p", c.removed, &error))
            << c.chosen << " " << c.removed << ": " << error;
        // The selection entry outlives the removal even when its version is cleared. This is
        // checked with count first, because operator[] below would create a missing entry.
        ASSERT_EQ(m.selections.count("p"), 1u);
        EXPECT_EQ(m.selections["p"].version, c.chosen_after) << c.chosen << " " << c.removed;
        // One version goes in each case, so a package is still selected exactly when the case
        // began with more than one.
        EXPECT_EQ(m.selected_package("p") != nullptr, c.versions.size() > 1) << c.chosen << " " << c.removed;
    }
}

TEST(ModCatalog, the_older_packages_tree_moves_into_installed) {
    TempDir dir;
    ModPackageManager m(dir / "mods");
    put(m.root, "packages", "moved", "1.0.0", manifest("moved", "1.0.0"));
    // The trailing TOML comment marks this copy without changing what the manifest means, so the
    // file's text can later tell which copy survived.
    put(m.root, "packages", "dup", "1.0.0", manifest("dup", "1.0.0") + "# legacy copy\n");
    put(m.root, "installed", "dup", "1.0.0", manifest("dup", "1.0.0"));
    put(m.root, "packages", "shipped", "1.0.0", manifest("shipped", "1.0.0"));
    put(m.root, "bundled", "shipped", "1.0.0", manifest("shipped", "1.0.0"));
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    // Two of the three old copies are dropped as duplicates, yet nothing is reported and the old
    // tree is gone.
    EXPECT_TRUE(m.manifest_errors.empty());
    EXPECT_FALSE(fs::exists(m.root / "packages"));
    EXPECT_EQ(m.catalog["moved"]["1.0.0"].origin, ModPackageOrigin::installed);
    EXPECT_TRUE(fs::exists(m.root / "installed" / "moved" / "1.0.0" / "manifest.toml"));
    EXPECT_EQ(m.catalog["dup"]["1.0.0"].folder, m.root / "installed" / "dup" / "1.0.0");
    std::ifstream f(m.root / "installed" / "dup" / "1.0.0" / "manifest.toml");
    const std::string kept((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept.find("legacy copy"), std::string::npos) << "the installed copy wins";
    EXPECT_EQ(m.catalog["shipped"]["1.0.0"].origin, ModPackageOrigin::bundled);
    // A version that the bundled tree already holds is not carried over; otherwise the installed
    // copy would hide the bundled one.
    EXPECT_FALSE(fs::exists(m.root / "installed" / "shipped"));
}

TEST(ModCatalog, a_failed_migration_keeps_the_old_tree_and_says_so) {
    TempDir dir;
    ModPackageManager m(dir / "mods");
    put(m.root, "packages", "p", "1.0.0", manifest("p", "1.0.0"));
    // The file blocks the folder that the move needs as its destination, so the one old version
    // cannot be moved.
    karvo_test::write_text(m.root / "installed", "a file where the tree belongs");
    std::string error;
    EXPECT_FALSE(m.scan(&error));
    ASSERT_FALSE(m.manifest_errors.empty());
    EXPECT_EQ(m.manifest_errors[0], (m.root / "packages").string() + ": could not migrate 1 package version(s) to " +
                                        (m.root / "installed").string() + "; the old catalog was left in place");
    // The old copy must still be there after the failure, as it is the only one.
    EXPECT_TRUE(fs::exists(m.root / "packages" / "p" / "1.0.0" / "manifest.toml"));
}
