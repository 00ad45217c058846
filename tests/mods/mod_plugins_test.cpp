// The plugin registry and its audit, the six built-in plugins with their
// option rules against the host setters, and the internal-resolution request.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/frontend_control.h"
#include "mods/mod_builtin.h"
#include "mods/mod_internal_resolution.h"
#include "mods/mod_packages.h"
#include "mods/mod_plugins.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

using namespace KarvoV4;
using karvo_test::TempDir;
namespace fs = std::filesystem;

namespace {

// The two callbacks add 1 and 100, so this one counter tells which ran: 1 means the first ran
// once, 100 the second, 101 both.
int g_calls = 0;
void first_callback() { g_calls += 1; }
void second_callback() { g_calls += 100; }

// Keep this list in ascending order: the program's report is expected to name its first entry
// directly after the summary line. Its length, 6, also matches the manifest count the audit tests
// expect.
const std::vector<std::string> k_builtin_ids = {"psx.8mb-ram",      "psx.bezel",       "psx.cd-speed",
                                                "psx.fast-loading", "psx.hd-textures", "psx.pgxp"};

fs::path bundled_folder() { return karvo_test::source_dir() / "mods" / "bundled"; }

}  // namespace

// Nothing here registers a plugin, so the ids have to be present already. Each one is searched for
// by name because other tests in the same process add ids of their own.
TEST(ModPlugins, the_six_builtins_are_registered_before_main) {
    const std::vector<std::string> ids = mod_registered_plugin_ids();
    for (const std::string& id : k_builtin_ids) {
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
        EXPECT_TRUE(mod_plugin_registered(id)) << id;
    }
    EXPECT_FALSE(mod_plugin_registered("no.such.plugin"));
}

// The registry is shared by the whole process and the plugin ids added here are not taken out
// again. The "t." prefix keeps them apart from the built-ins.
TEST(ModPlugins, registration_rules) {
    g_calls = 0;
    EXPECT_TRUE(mod_register_activation_plugin("t.activate", first_callback));
    // A refused duplicate must also leave the first callback in place. The count of 1 after one
    // call proves it, since a replacement would have given 100.
    EXPECT_FALSE(mod_register_activation_plugin("t.activate", second_callback)) << "the first stays";
    mod_invoke_activation_plugin("t.activate");
    EXPECT_EQ(g_calls, 1);
    mod_invoke_vblank_plugin("t.activate");     // nothing registered: nothing called
    mod_invoke_activation_plugin("t.missing");  // no entry: nothing called
    EXPECT_EQ(g_calls, 1);
    EXPECT_FALSE(mod_register_activation_plugin("Bad Id", first_callback));
    EXPECT_FALSE(mod_register_activation_plugin(".t", first_callback));
    EXPECT_FALSE(mod_register_vblank_plugin("t.null", nullptr));
    // The psx_ entry points answer with the integers 0 and 1 instead of a bool, and a null id is
    // refused rather than read.
    EXPECT_EQ(psx_mod_register_activation_plugin(nullptr, first_callback), 0);
    EXPECT_EQ(psx_mod_register_savestate_plugin("t.save-only", first_callback), 1);
    EXPECT_TRUE(mod_plugin_registered("t.save-only"));
    const std::vector<std::string> ids = mod_registered_plugin_ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "t.save-only"), 0) << "a savestate callback alone is not listed";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "t.activate"), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "Bad Id"), 0);

    auto cb = [](CPUState*, uint32_t) {};
    auto filter = [](CPUState*, uint32_t) { return 0; };
    struct InstrCase {
        uint32_t address;
        bool ok;
        uint32_t stored;
    };
    // Only the first address is accepted, and it is stored with its low 29 bits: 0x80010000
    // becomes 0x00010000. 0x80800000 lies 8 MiB into its segment, 0x80010002 is not a multiple of
    // 4, and 0xC0000000 belongs to another segment.
    for (const InstrCase& c : {InstrCase{0x80010000, true, 0x00010000}, InstrCase{0x80800000, false, 0},
                               InstrCase{0x80010002, false, 0}, InstrCase{0xC0000000, false, 0}}) {
        // to_string writes decimal, so address 0x80010000 gives the id "t.instr2147549184", which
        // the duplicate check after the loop spells out.
        const std::string id = "t.instr" + std::to_string(c.address);
        EXPECT_EQ(mod_register_instruction_plugin(id, c.address, 0x12345678, cb), c.ok) << std::hex << c.address;
        const std::vector<ModInstructionHook> hooks = mod_instruction_hooks(id);
        if (c.ok) {
            ASSERT_EQ(hooks.size(), 1u);
            EXPECT_EQ(hooks[0].address, c.stored);
            EXPECT_EQ(hooks[0].instruction, 0x12345678u);
        } else {
            EXPECT_TRUE(hooks.empty());
        }
    }
    // 0xA0010000 keeps 0x00010000 after masking, the address the first case stored. The different
    // instruction word, 0 instead of 0x12345678, does not make it a separate hook.
    EXPECT_FALSE(mod_register_instruction_plugin("t.instr2147549184", 0xA0010000, 0, cb)) << "same physical address";
    const std::vector<std::string> after = mod_registered_plugin_ids();
    EXPECT_EQ(std::count(after.begin(), after.end(), "t.instr2147549184"), 0) << "instruction hooks alone are not listed";

    EXPECT_TRUE(mod_register_guest_function_plugin("t.guest", 0x8F000000, cb));
    ASSERT_EQ(mod_guest_functions("t.guest").size(), 1u);
    EXPECT_EQ(mod_guest_functions("t.guest")[0].address, 0x0F000000u);
    // 0xAF000000 also masks to 0x0F000000. Guest function addresses are unique across plugins, so
    // a new id does not help.
    EXPECT_FALSE(mod_register_guest_function_plugin("t.guest2", 0xAF000000, cb)) << "another plugin owns it";
    EXPECT_FALSE(mod_register_guest_function_plugin("t.guest2", 0x80010000, cb)) << "outside the synthetic range";
    EXPECT_FALSE(mod_register_guest_function_plugin("t.guest2", 0x8F000002, cb)) << "not word-aligned";

    EXPECT_TRUE(mod_register_function_entry_plugin("t.entry", 0x80020000, cb));
    // Entry hooks and filters of one plugin share a single list and a single uniqueness rule, so a
    // filter cannot take an address that an entry hook holds.
    EXPECT_FALSE(mod_register_function_filter_plugin("t.entry", 0x00020000, filter)) << "same low 29 bits";
    EXPECT_FALSE(mod_register_function_entry_plugin("t.entry", 0, cb));
    EXPECT_TRUE(mod_register_function_filter_plugin("t.entry", 0x80030000, filter));
    const std::vector<ModFunctionEntryHook> hooks = mod_function_entry_hooks("t.entry");
    ASSERT_EQ(hooks.size(), 2u);
    // The address comes back as it was given, with its segment bits, unlike the instruction hooks
    // and guest functions above. Only the comparison for duplicates ignores those bits.
    EXPECT_EQ(hooks[0].address, 0x80020000u);
    // Each record holds exactly one of the two callbacks, so a reader can tell an entry hook from
    // a filter by which one is set.
    EXPECT_TRUE(hooks[0].entry && !hooks[0].filter);
    EXPECT_TRUE(!hooks[1].entry && hooks[1].filter);

    auto resolver = [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                       std::vector<ModResolution::Write>&, std::vector<std::string>&) { return true; };
    EXPECT_TRUE(mod_register_builtin_resolver("t.resolver", resolver));
    EXPECT_FALSE(mod_register_builtin_resolver("t.resolver", resolver));
    EXPECT_FALSE(mod_register_builtin_resolver("t.empty", nullptr));
    EXPECT_EQ(builtin_resolvers().count("t.resolver"), 1u);
    // This empties the whole resolver table, not just the entry made here, so a later test in the
    // same process must not count on finding a resolver.
    mod_clear_builtin_resolvers_for_tests();
    EXPECT_TRUE(builtin_resolvers().empty());
}

TEST(ModPlugins, audit_over_folders) {
    // No folder: every registered id is undeclared and the verdict fails.
    const ModPluginAudit none = mod_audit_registered_plugins({});
    EXPECT_EQ(none.manifests, 0u);
    // The comparison is with the live registry, not a fixed list, because ids left by other tests
    // belong in the answer too. It also requires both lists to have the same order.
    EXPECT_EQ(none.undeclared, mod_registered_plugin_ids());

    // The shipped packages declare every built-in.
    const ModPluginAudit shipped = mod_audit_registered_plugins({bundled_folder()});
    EXPECT_TRUE(shipped.errors.empty()) << (shipped.errors.empty() ? "" : shipped.errors[0]);
    EXPECT_EQ(shipped.manifests, 6u);
    // binary_search needs a sorted range, so this check relies on the declared ids being in
    // ascending order.
    for (const std::string& id : k_builtin_ids)
        EXPECT_TRUE(std::binary_search(shipped.declared.begin(), shipped.declared.end(), id)) << id;
    // Ids such as "t.activate" may rightly be undeclared if the registration test ran first, so
    // the list need not be empty. It must only be free of built-ins.
    for (const std::string& id : shipped.undeclared)
        EXPECT_EQ(std::count(k_builtin_ids.begin(), k_builtin_ids.end(), id), 0) << id;

    TempDir dir;
    karvo_test::write_text(dir / "file", "x");
    fs::create_directories(dir / "tree" / "broken");
    karvo_test::write_text(dir / "tree" / "broken" / "manifest.toml", "[[plugin\n");
    // A directory link back up the tree is not followed (it would loop).
    fs::create_directory_symlink(dir / "tree", dir / "tree" / "loop");
    // Each path yields one error, in argument order: a plain file, a tree with one unparsable
    // manifest, and a folder that does not exist. One bad path does not stop the audit of the
    // next.
    const ModPluginAudit bad = mod_audit_registered_plugins({dir / "file", dir / "tree", dir / "missing"});
    ASSERT_EQ(bad.errors.size(), 3u);
    EXPECT_EQ(bad.errors[0], (dir / "file").string() + ": not a directory");
    // rfind with position 0 tests for a prefix only. The parser's own wording after the path is
    // left open.
    EXPECT_EQ(bad.errors[1].rfind((dir / "tree" / "broken" / "manifest.toml").string() + ": ", 0), 0u)
        << bad.errors[1];
    EXPECT_EQ(bad.errors[2], (dir / "missing").string() + ": not a directory");
    // A manifest that cannot be parsed is reported as an error but not counted.
    EXPECT_EQ(bad.manifests, 0u);
}

// The program runs as its own process, so its registry lacks the "t." ids of this test binary.
// That is why exact counts can be expected here.
TEST(ModPlugins, the_program_audits_its_shipped_packages) {
    const fs::path karvo = karvo_test::binary_dir() / "karvo";
    if (!fs::exists(karvo)) GTEST_SKIP() << "the program is not built";
    TempDir dir;
    const fs::path out = dir / "out.txt";
    const int bare = std::system((karvo.string() + " --audit-mod-plugins > " + out.string() + " 2>/dev/null").c_str());
    std::ifstream f(out);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // system() returns a wait status, not the exit code itself, so WEXITSTATUS has to extract the
    // 1 that stands for a failed audit.
    EXPECT_EQ(WEXITSTATUS(bare), 1);
    EXPECT_NE(text.find("6 registered id(s)\n  UNDECLARED (can never run): psx.8mb-ram\n"), std::string::npos) << text;
    EXPECT_NE(text.find("mod plugin audit: FAIL\n"), std::string::npos);
    const int pass = std::system(
        (karvo.string() + " --audit-mod-plugins " + bundled_folder().string() + " > " + out.string() + " 2>/dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(pass), 0);
    // The second run's redirection has replaced the file's content, so it is read through a new
    // stream.
    std::ifstream g(out);
    const std::string passed((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
    EXPECT_EQ(passed, "mod plugin audit: 6 manifest(s), 6 declared id(s), 6 registered id(s)\nmod plugin audit: PASS\n");
}

TEST(ModPlugins, builtin_option_rules) {
    struct SpeedCase {
        const char* instant;
        const char* budget;
        const char* multiplier;
        uint32_t want_multiplier;
        uint32_t want_budget;
    };
    // An exact "true" gives multiplier 0 and a budget, with 32 as the fallback. Everything else
    // gives budget 0 and a multiplier, with 4 as the fallback. So "TRUE", "200", "8" ignores the
    // 200 and yields 8 and 0.
    const SpeedCase cd[] = {
        {"true", "0", nullptr, 0, 32},      // 0 is not a budget
        {"true", "abc", nullptr, 0, 32},    // not a number
        {"true", "200", nullptr, 0, 200},
        {"true", nullptr, nullptr, 0, 32},  // no value
        {"TRUE", "200", "8", 8, 0},         // only exactly "true" is true
        {"false", nullptr, "8x", 4, 0},     // a number followed by a letter
        {"false", nullptr, "16", 16, 0},
        {nullptr, nullptr, nullptr, 4, 0},
        {"false", nullptr, "-3", 4, 0},
        {"false", nullptr, "99999999999", 4, 0},  // does not fit
    };
    for (const SpeedCase& c : cd) {
        const BuiltinSpeedChoice got = builtin_cd_speed_choice(c.instant, c.budget, c.multiplier);
        EXPECT_EQ(got.multiplier, c.want_multiplier) << (c.instant ? c.instant : "-") << "/" << (c.budget ? c.budget : "-");
        EXPECT_EQ(got.budget, c.want_budget) << (c.instant ? c.instant : "-") << "/" << (c.budget ? c.budget : "-");
    }
    EXPECT_EQ(builtin_fast_loading_choice("true", "9").multiplier, 0u);
    EXPECT_EQ(builtin_fast_loading_choice("TRUE", "9").multiplier, 9u) << "capitals take the multiplier path";
    EXPECT_EQ(builtin_fast_loading_choice(nullptr, nullptr).multiplier, 4u);
    // An absent value and an unknown one differ for replacements: null leaves them on, while "yes"
    // turns them off because it is not exactly "true".
    const BuiltinHdTexturesChoice none = builtin_hd_textures_choice(nullptr, nullptr);
    EXPECT_TRUE(none.replacements);
    EXPECT_FALSE(none.dump);
    const BuiltinHdTexturesChoice off = builtin_hd_textures_choice("true", "false");
    EXPECT_FALSE(off.replacements);
    EXPECT_TRUE(off.dump);
    EXPECT_FALSE(builtin_hd_textures_choice("True", "yes").replacements);
}

// Both globals are set to -1 before the call, a value the defaults never produce, so the 4 must
// have come from the plugin's activation.
TEST(ModPlugins, builtins_hand_their_defaults_to_the_host_setters) {
    // Without an active plan no option has a value: the defaults reach the setters.
    g_mod_disc_speed_divisor = -1;
    mod_invoke_activation_plugin("psx.cd-speed");
    EXPECT_EQ(g_mod_disc_speed_divisor, 4);
    g_mod_load_wall_multiplier = -1;
    mod_invoke_activation_plugin("psx.fast-loading");
    EXPECT_EQ(g_mod_load_wall_multiplier, 4);
    // The setters keep their own limits: a budget above 256 leaves the speed as it was.
    EXPECT_EQ(psx_mod_set_disc_speed(0, 257), 0);
    EXPECT_EQ(g_mod_disc_speed_divisor, 4);
    EXPECT_EQ(psx_mod_set_disc_speed(0, 32), 1);
    // The move from 4 to 0 shows that the accepted call, with multiplier 0 and budget 32, really
    // stored its value.
    EXPECT_EQ(g_mod_disc_speed_divisor, 0);
}

TEST(ModPlugins, internal_resolution_request) {
    psx_mod_internal_resolution_reset();
    EXPECT_EQ(psx_mod_internal_resolution_request(), 0);
    struct Case {
        uint32_t lines;
        int ok;
        int32_t after;
    };
    // The cases run in order on one stored value. 120 and 8192 are the inclusive limits, so 119
    // and 8193 are refused and leave the 8192 from the case before. 0 is accepted although it lies
    // below the minimum.
    const Case cases[] = {{120, 1, 120}, {8192, 1, 8192}, {119, 0, 8192}, {8193, 0, 8192}, {0, 1, 0}, {720, 1, 720}};
    for (const Case& c : cases) {
        EXPECT_EQ(psx_mod_set_internal_resolution(c.lines), c.ok) << c.lines;
        EXPECT_EQ(psx_mod_internal_resolution_request(), c.after) << c.lines;
    }
    // The last case left 720, so this reset has something to clear, and the test ends without a
    // pending request.
    psx_mod_internal_resolution_reset();
    EXPECT_EQ(psx_mod_internal_resolution_request(), 0);
}
