// Mods folders for the netplay and launcher provider tests: a few small
// packages written as manifests into a temporary root, scanned by the real
// runtime, with the compiled-in plugins they name registered once.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "mods/mod_netplay.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_hooks.h"
#include "runtime/core/memory.h"
#include "support/test_bios.h"
#include "support/test_paths.h"

namespace np_fixture {

namespace fs = std::filesystem;

// Binary mode keeps the line ends as given. The stream is a temporary that closes at the end of
// the statement, so a scan that follows reads the complete file.
inline void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Extra text goes in front of the target table because in TOML a key after a table header belongs
// to that table; placed later, a top-level key would change its meaning.
inline std::string header(const std::string& id, const std::string& version, const std::string& more = "") {
    return "format_version = 9\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
           "\"\nauthor = \"Pkg Author\"\n" + more + "[[target]]\ngame_id = \"*\"\n";
}

// Extra lines come last and so become keys of this feature.
inline std::string feature(const std::string& id, bool on = false, const std::string& extra = "") {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\n" +
           (on ? "default_enabled = true\n" : "") + extra;
}

// The range 0 to 9 is relied on by tests that expect values such as 10 and 99 to be refused.
inline std::string int_option(const std::string& feat, const std::string& id, int def) {
    return "[[option]]\nfeature = \"" + feat + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = " + std::to_string(def) + "\n";
}

// Without a netplay class the plugin counts as neither view nor input, and an own-view session
// drops its feature.
inline std::string plugin(const std::string& feat, const std::string& id, const std::string& netplay = "") {
    return "[[plugin]]\nfeature = \"" + feat + "\"\nid = \"" + id + "\"\n" +
           (netplay.empty() ? "" : "netplay = \"" + netplay + "\"\n");
}

// The patch makes its feature write to RAM, which keeps that feature out of own-view sessions.
// Expected and replacement bytes are both four long.
inline std::string ram_patch(const std::string& feat) {
    return "[[patch]]\nfeature = \"" + feat +
           "\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00000000\"\nreplace = "
           "\"01020304\"\n";
}

inline void register_plugins() {
    // The static runs its initialiser once per process, however many tests call this from SetUp.
    // Ids such as np.test.missing, np.test.nobody and np.test.absent must stay out of the list,
    // since tests need them to be unknown.
    static const bool once = [] {
        for (const char* id :
             {"np.test.view", "np.test.input", "np.test.plain", "np.test.sim", "np.test.wide"})
            KarvoV4::mod_register_activation_plugin(id, [] {});
        return true;
    }();
    (void)once;
}

// np.view: hud (own view), pad (input), fx (writes RAM).
// np.lan 1.0.0 and 2.0.0: a (option x), b (options y, z).
inline void write_packages(const fs::path& root) {
    const fs::path inst = root / "installed";
    write_file(inst / "np.view" / "1.0.0" / "manifest.toml",
               header("np.view", "1.0.0") + feature("hud") + feature("pad") + feature("fx") +
                   plugin("hud", "np.test.view", "local_view") + plugin("pad", "np.test.input", "input") +
                   ram_patch("fx"));
    // The two versions differ in nothing but their number, so a test that tells them apart is
    // testing version selection.
    for (const char* v : {"1.0.0", "2.0.0"})
        write_file(inst / "np.lan" / v / "manifest.toml",
                   header("np.lan", v) + feature("a") + feature("b") + int_option("a", "x", 1) +
                       int_option("b", "y", 2) + int_option("b", "z", 3) + plugin("a", "np.test.plain"));
}

class NetplayMods : public ::testing::Test {
protected:
    // Order matters: plugins are registered and old state is reset before the packages are
    // written, and the packages must exist before the runtime is initialised and scans them.
    void SetUp() override {
        memory_init(test_blank_bios_file().c_str());
        register_plugins();
        KarvoV4::mod_netplay_reset_for_tests();
        KarvoV4::mod_runtime_hooks_reset_for_tests();
        write_packages(root_.path());
        ASSERT_TRUE(
            KarvoV4::mod_runtime_initialize(root_.path(), "TEST_000.01", 0x80010000u, fs::path(), &error_))
            << error_;
        ASSERT_TRUE(mods().manager.manifest_errors.empty()) << mods().manager.manifest_errors.front();
    }
    // A registered profile is held by pointer, so it must not stay behind for the next test.
    void TearDown() override { KarvoV4::mod_netplay_reset_for_tests(); }
    static KarvoV4::RuntimeMods& mods() { return KarvoV4::mod_runtime_record(); }
    // A failed ASSERT in here leaves this helper but not the test that called it.
    void enable(const std::string& pkg, const std::string& feat, bool on = true) {
        std::string e;
        ASSERT_TRUE(mods().manager.set_feature_enabled(pkg, feat, on, &e)) << pkg << "/" << feat << ": " << e;
    }
    karvo_test::TempDir root_;
    std::string error_;
};

// A hand-filled lobby offer.
struct Offer {
    PsxLobbyMatchCaps caps;
    Offer() {
        std::memset(&caps, 0, sizeof caps);
        caps.present = 1;
    }
    // snprintf cuts text that is too long and always ends it with a zero, so tests of unterminated
    // fields have to overwrite the field afterwards.
    Offer& fp(const std::string& text) {
        std::snprintf(caps.plan_fp, sizeof caps.plan_fp, "%s", text.c_str());
        return *this;
    }
    Offer& add(const std::string& pkg, const std::string& version, const std::string& features) {
        auto& e = caps.packages[caps.package_count++];
        std::snprintf(e.package, sizeof e.package, "%s", pkg.c_str());
        std::snprintf(e.version, sizeof e.version, "%s", version.c_str());
        std::snprintf(e.features, sizeof e.features, "%s", features.c_str());
        return *this;
    }
};

}  // namespace np_fixture
