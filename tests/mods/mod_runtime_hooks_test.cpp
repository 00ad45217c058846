// Plugin activation and the guest hooks with hand-built plans: hook order and
// skips, guest functions, instruction hooks with the word re-read, VBlank
// callbacks, the game's netplay hooks and the hook context.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/launch_timing.h"
#include "include/psx_mod_api.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_hooks.h"
#include "runtime/core/memory.h"
#include "support/test_bios.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace KarvoV4;

namespace {

// The lambdas registered below capture nothing, so they report through this global. SetUp empties
// it, which lets a test compare the whole log with an exact list.
std::vector<std::string> g_log;

void boot_ram() {
    memory_init(test_blank_bios_file().c_str());  // these tests only use RAM
}

// The feature name differs from the id on purpose: "test.a" gets "f_test.a". A log entry with the
// f_ form therefore proves that the callback saw the plugin record from the plan and not just the
// id used at registration.
ModResolution::Plugin plugin(const std::string& id, const std::string& package = "pkg") {
    ModResolution::Plugin p;
    p.id = id;
    p.package = package;
    p.feature = "f_" + id;
    return p;
}

// Reads the plugin that the runtime has marked as current at the moment of the call. Callbacks put
// the result in the log, so an entry of "none" would mean the marker was not set around the
// callback.
const char* calling_feature() {
    const ModResolution::Plugin* p = mod_runtime_record().current_plugin;
    return p ? p->feature.c_str() : "none";
}

class ModHooks : public ::testing::Test {
protected:
    // Registrations and hook tables are emptied before the runtime is initialized, so nothing left
    // by an earlier test can reach the plan that this test installs.
    void SetUp() override {
        boot_ram();
        g_log.clear();
        mod_clear_plugins_for_tests();
        mod_runtime_hooks_reset_for_tests();
        ASSERT_TRUE(mod_runtime_initialize(root_.path(), "G", 0x80010000u, fs::path(), &error_)) << error_;
        cpu_ = CPUState{};
        // Register 31 holds the return address on MIPS. A skipped or replaced guest function has
        // to leave pc at this value, and the tests look for it there.
        cpu_.gpr[31] = 0x80012340u;
    }
    void TearDown() override { mod_clear_plugins_for_tests(); }
    // Installs the plan first and then runs activation, which works on the installed plan. The
    // tests that use this register their mod callbacks beforehand. A failed ASSERT here leaves
    // only this helper, so the calling test would continue with its own checks.
    void activate(std::vector<ModResolution::Plugin> plugins) {
        ModResolution plan;
        plan.ok = true;
        plan.fingerprint = "hooks";
        plan.plugins = std::move(plugins);
        ASSERT_TRUE(install_plan(mod_runtime_record(), std::move(plan), false, false, &error_)) << error_;
        mod_runtime_activate_plugins();
    }
    karvo_test::TempDir root_;
    std::string error_;
    CPUState cpu_{};
};

TEST_F(ModHooks, EntryHooksRunInPlanOrderAndASkipStopsTheRest) {
    const uint32_t fn = 0x80030000u;
    // test.b is registered before test.a but comes second in the plan. If registration order
    // decided, "b:" would be logged first.
    mod_register_function_entry_plugin("test.b", fn, [](CPUState*, uint32_t) { g_log.push_back(std::string("b:") + calling_feature()); });
    // 0xA0030000 is the uncached mirror of 0x80030000, so this hook has to fire for a call to fn.
    // The logged number is the active flag as seen from inside the callback.
    mod_register_function_entry_plugin("test.a", 0xA0030000u, [](CPUState* c, uint32_t) {
        g_log.push_back(std::string("a:") + calling_feature() + ":" + std::to_string(psx_mod_function_entry_active()));
        // Asks for the guest function to be skipped. The request also ends the hook chain, which
        // is why no "b:" entry is expected.
        psx_mod_finish_function(c);
    });
    mod_register_function_entry_plugin("test.a", fn + 8, [](CPUState*, uint32_t) { g_log.push_back("other"); });
    activate({plugin("test.a"), plugin("test.b")});
    // The count covers hooks at all addresses: one for test.b at fn, one for test.a at the mirror
    // and one for test.a at fn + 8.
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 3u);
    EXPECT_EQ(psx_mod_function_entry(&cpu_, fn), 1);
    EXPECT_EQ(cpu_.pc, 0x80012340u);
    EXPECT_EQ(g_log, (std::vector<std::string>{"a:f_test.a:1"}));
    // The active flag was 1 inside the callback and has to be back at 0 here, with no current
    // plugin, or later code would seem to run on behalf of test.a.
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
    EXPECT_EQ(mod_runtime_record().current_plugin, nullptr);
    // No hook at this address; null context.
    EXPECT_EQ(psx_mod_function_entry(&cpu_, fn + 4), 0);
    EXPECT_EQ(psx_mod_function_entry(nullptr, fn), 0);
}

TEST_F(ModHooks, SkipNeedsTheCallbacksOwnContextAndFiltersSkipToo) {
    // Static storage lets the lambda name this context without capturing it.
    static CPUState other{};
    mod_register_function_entry_plugin("test.a", 0x80030000u, [](CPUState*, uint32_t) {
        // The request names a context other than the one the callback was given, so it returns 0
        // and skips nothing. The hook of test.b then still runs and pc keeps its 0x1234.
        g_log.push_back("finish-other=" + std::to_string(psx_mod_finish_function(&other)));
    });
    mod_register_function_entry_plugin("test.b", 0x80030000u, [](CPUState*, uint32_t) { g_log.push_back("b"); });
    // A filter skips through its return value and does not call psx_mod_finish_function. It
    // answers 1 only if the address arrives as 0x80040000, so the check below also covers the
    // argument.
    mod_register_function_filter_plugin("test.b", 0x80040000u, [](CPUState*, uint32_t pc) { return pc == 0x80040000u ? 1 : 0; });
    activate({plugin("test.a"), plugin("test.b")});
    cpu_.pc = 0x1234;
    EXPECT_EQ(psx_mod_function_entry(&cpu_, 0x80030000u), 0);
    EXPECT_EQ(cpu_.pc, 0x1234u);
    EXPECT_EQ(g_log, (std::vector<std::string>{"finish-other=0", "b"}));
    EXPECT_EQ(psx_mod_function_entry(&cpu_, 0x80040000u), 1);
    EXPECT_EQ(cpu_.pc, 0x80012340u);
    EXPECT_EQ(psx_mod_finish_function(&cpu_), 0);  // outside any callback
}

TEST_F(ModHooks, GuestFunctionReplacesTheCall) {
    // Registered without segment bits but called at 0x8F000100. The callback receives the address
    // as called, which the logged number confirms.
    mod_register_guest_function_plugin("test.g", 0x0F000100u, [](CPUState* c, uint32_t pc) {
        g_log.push_back(std::string(calling_feature()) + "@" + std::to_string(pc));
        c->gpr[2] = 77;
    });
    activate({plugin("test.g")});
    EXPECT_EQ(g_psx_mod_guest_functions, 1u);
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu_, 0x8F000100u), 1);
    EXPECT_EQ(cpu_.gpr[2], 77u);
    // The callback sets only register 2. The dispatcher itself moves pc to the return address.
    EXPECT_EQ(cpu_.pc, 0x80012340u);
    EXPECT_EQ(g_log, (std::vector<std::string>{"f_test.g@" + std::to_string(0x8F000100u)}));
    EXPECT_EQ(mod_runtime_record().current_plugin, nullptr);
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu_, 0x8F000104u), 0);
    // The low 29 bits of 0xCF000100 are 0x0F000100, the same as the registered address. The call
    // must still be refused, so a lookup that merely masks the upper bits would be wrong.
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu_, 0xCF000100u), 0);
}

TEST_F(ModHooks, InstructionHookRunsOnlyWhileMemoryStillHoldsTheWord) {
    const uint32_t pc = 0x80060000u, word = 0x24020005u;
    // The hook compares its word with RAM when it runs, so the word has to be in memory before the
    // first call.
    psx_host_write_word(pc, word);
    mod_register_instruction_plugin("test.i", 0x00060000u, word, [](CPUState* c, uint32_t) {
        g_log.push_back(calling_feature());
        c->gpr[0] = 5;  // r0 is put back to 0
    });
    activate({plugin("test.i")});
    EXPECT_EQ(g_psx_mod_instruction_hooks, 1u);
    psx_mod_instruction(&cpu_, pc, word);
    EXPECT_EQ(g_log, (std::vector<std::string>{"f_test.i"}));
    EXPECT_EQ(cpu_.gpr[0], 0u);
    psx_mod_instruction(&cpu_, pc, word + 1);  // fetched another word
    psx_host_write_word(pc, 0);                 // code changed since the fetch
    psx_mod_instruction(&cpu_, pc, word);
    // Neither of the last two calls may add an entry: one passes a word that differs from the
    // registered one, the other finds 0 in memory where the word used to be.
    EXPECT_EQ(g_log.size(), 1u);
}

// The threadsafe style starts the test binary again for the child process. All setup therefore
// sits inside the death statement and not in the fixture, and the parent process keeps its state.
TEST(ModHooksDeath, InstructionHookThatMovesPcAborts) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            boot_ram();
            mod_clear_plugins_for_tests();
            karvo_test::TempDir root;
            std::string e;
            mod_runtime_initialize(root.path(), "G", 0, fs::path(), &e);
            psx_host_write_word(0x80060000u, 1);
            mod_register_instruction_plugin("test.i", 0x00060000u, 1, [](CPUState* c, uint32_t) { c->pc = 4; });
            ModResolution plan;
            plan.ok = true;
            plan.plugins = {plugin("test.i")};
            install_plan(mod_runtime_record(), plan, false, false, &e);
            mod_runtime_activate_plugins();
            CPUState cpu{};
            psx_mod_instruction(&cpu, 0x80060000u, 1);
        },
        "changed pc");
}

TEST_F(ModHooks, ActivationAndVBlankCallbacksSeeTheirPlugin) {
    // At 70 characters the name is longer than a timing record's package label can hold, which
    // forces the truncation checked below.
    const std::string long_package(70, 'p');
    mod_register_activation_plugin("test.a", [] { g_log.push_back(std::string("act:") + calling_feature()); });
    mod_register_vblank_plugin("test.a", [] { g_log.push_back(std::string("vbl:") + calling_feature()); });
    mod_register_vblank_plugin("test.b", [] { g_log.push_back(std::string("vbl:") + calling_feature()); });
    activate({plugin("test.a", long_package), plugin("test.b")});
    mod_runtime_on_vblank();
    EXPECT_EQ(g_log, (std::vector<std::string>{"act:f_test.a", "vbl:f_test.a", "vbl:f_test.b"}));
    EXPECT_EQ(mod_runtime_record().current_plugin, nullptr);

    // The three newest records should be the scopes of test.a and test.b and then the activation
    // around them. test.b has a record although it registered no activation callback, and the
    // VBlank call adds none after the activation record.
    HostLaunchTimingRecord recs[8];
    const uint32_t n = host_launch_timing_snapshot(recs, 8, nullptr, nullptr);
    ASSERT_GE(n, 3u);
    // Newest last: the activation scope closes after its callbacks.
    EXPECT_STREQ(host_launch_timing_stage_name(uint32_t(recs[n - 1].stage)), "plugin_activation");
    const HostLaunchTimingRecord& b = recs[n - 2];
    const HostLaunchTimingRecord& a = recs[n - 3];
    EXPECT_STREQ(host_launch_timing_stage_name(uint32_t(a.stage)), "plugin_callback");
    // 63 of the 70 characters are kept, and the flag tells a reader that the label was cut.
    EXPECT_EQ(std::string(a.package), long_package.substr(0, 63));
    EXPECT_EQ(a.labels_truncated, 1u);
    EXPECT_STREQ(b.feature, "f_test.b");
    EXPECT_EQ(b.ok, 1u);
    // The parent id ties the plugin's scope to the activation scope, although the parent's record
    // is written later.
    EXPECT_EQ(a.parent_id, recs[n - 1].scope_id);

    // A failed plan: resets only, the tables stay as installation left them.
    mod_runtime_record().active_plan.ok = false;
    // Empties the log so that any entry found below must come from the calls made after the plan
    // was marked as failed.
    g_log.clear();
    mod_runtime_activate_plugins();
    mod_runtime_on_vblank();
    EXPECT_TRUE(g_log.empty());
}

TEST_F(ModHooks, OwnViewPlansBypassModHooksButNotTheGamesNetplayHooks) {
    // The environment belongs to the whole process, so the variable is removed again further down.
    setenv("PSX_GAME_FILTER_OFFLINE_PROBE", "1", 1);
    mod_register_function_entry_plugin("test.a", 0x80030000u, [](CPUState*, uint32_t) { g_log.push_back("mod"); });
    mod_register_guest_function_plugin("test.a", 0x0F000200u, [](CPUState*, uint32_t) { g_log.push_back("guest"); });
    activate({plugin("test.a")});
    auto filter = [](CPUState*, uint32_t) -> int {
        g_log.push_back("game");
        return 1;
    };
    EXPECT_EQ(psx_game_register_netplay_function_filter(0x80030000u, filter), 1);
    EXPECT_EQ(psx_game_register_netplay_function_filter(0x80030000u, filter), 1);  // once only
    EXPECT_EQ(psx_game_register_netplay_function_entry(0, [](CPUState*, uint32_t) {}), 0);
    // One mod hook plus one game filter. The repeated registration returned 1 without adding an
    // entry, and the one with address 0 was refused.
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 2u);
    mod_runtime_record().netplay_view_installed = true;
    // The result 1 comes from the game's filter alone. The mod hook at the same address is passed
    // over, and so is the guest function dispatched next.
    EXPECT_EQ(psx_mod_function_entry(&cpu_, 0x80030000u), 1);
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu_, 0x8F000200u), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"game"}));
    mod_runtime_record().netplay_view_installed = false;
    g_log.clear();
    EXPECT_EQ(psx_mod_function_entry(&cpu_, 0x80030000u), 1);
    // With the flag cleared both hooks run again, the mod's before the game's.
    EXPECT_EQ(g_log, (std::vector<std::string>{"mod", "game"}));
    unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    // Installation empties the plugin tables but keeps the game's hooks.
    activate({});
    // The count drops from 2 to 1: the mod's entry is gone and the game's filter remains.
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 1u);
}

TEST_F(ModHooks, AThrowingCallbackStaysInsideTheRuntime) {
    mod_register_function_entry_plugin("test.t", 0x80030000u, [](CPUState*, uint32_t) { throw std::runtime_error("boom"); });
    // Throws an int, which carries no text, so the expected message for this callback ends without
    // a reason.
    mod_register_vblank_plugin("test.t", [] { throw 7; });
    activate({plugin("test.t")});
    cpu_.pc = 0x55;
    testing::internal::CaptureStderr();
    // A callback that throws counts as one that asked for no skip: the result is 0 and pc stays at
    // 0x55.
    EXPECT_EQ(psx_mod_function_entry(&cpu_, 0x80030000u), 0);
    mod_runtime_on_vblank();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("karvo: mod plugin test.t failed in its function entry callback: boom"), std::string::npos) << err;
    EXPECT_NE(err.find("karvo: mod plugin test.t failed in its vblank callback"), std::string::npos) << err;
    EXPECT_EQ(cpu_.pc, 0x55u);
    // The hook state has to be put back on the exception path too, or the failed plugin would
    // still be marked as current.
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
    EXPECT_EQ(mod_runtime_record().current_plugin, nullptr);
}

TEST_F(ModHooks, ContextRoundTrip) {
    ModResolution::Plugin p = plugin("x");
    RuntimeMods& m = mod_runtime_record();
    m.current_plugin = &p;
    m.current_cpu = &cpu_;
    m.finish_requested = true;
    // Saving copies the plugin, the context and the finish request, so a nested use of the hooks
    // can overwrite the record and have it put back afterwards.
    ModHookContext saved{};
    mod_runtime_function_entry_context_save(&saved);
    EXPECT_EQ(saved.plugin, &p);
    EXPECT_EQ(saved.cpu, &cpu_);
    EXPECT_EQ(saved.finish_req, 1);
    // Restoring from null empties the record, which gives nested code a state with no active
    // callback.
    mod_runtime_function_entry_context_restore(nullptr);
    EXPECT_EQ(m.current_plugin, nullptr);
    EXPECT_FALSE(m.finish_requested);
    mod_runtime_function_entry_context_restore(&saved);
    EXPECT_EQ(m.current_plugin, &p);
    // The request is accepted because the restored record names cpu_ as the current context again.
    EXPECT_EQ(psx_mod_finish_function(&cpu_), 1);
    // p and cpu_ end with this test, so the record must not keep pointers to them.
    mod_runtime_function_entry_context_restore(nullptr);
}

TEST(ModRegistration, CInterfaceRefusesMissingArguments) {
    mod_clear_plugins_for_tests();
    PsxModGuestCallback cb = [](CPUState*, uint32_t) {};
    // The registrations happen while this array is being built, in the order of its rows. The loop
    // below only compares the stored results.
    struct Case {
        const char* what;
        int got;
        int want;
    } cases[] = {
        {"entry ok", psx_mod_register_function_entry_plugin("test.r", 0x80001000u, cb), 1},
        {"entry null id", psx_mod_register_function_entry_plugin(nullptr, 0x80001000u, cb), 0},
        {"entry zero address", psx_mod_register_function_entry_plugin("test.r", 0, cb), 0},
        {"entry null callback", psx_mod_register_function_entry_plugin("test.r", 4, nullptr), 0},
        {"filter null", psx_mod_register_function_filter_plugin("test.r", 4, nullptr), 0},
        {"guest null id", psx_mod_register_guest_function_plugin(nullptr, 4, cb), 0},
        {"instruction null id", psx_mod_register_instruction_plugin(nullptr, 4, 0, cb), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // One hook for the first row. A refused call that still stored something for test.r would
    // raise the count.
    EXPECT_EQ(mod_function_entry_hooks("test.r").size(), 1u);
    mod_clear_plugins_for_tests();
}

}  // namespace
