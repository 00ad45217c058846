// Whether the launcher offers a BIOS choice at all and when the host brings
// its own BIOS-prepare step: by what the build can run (a retail backend,
// the setup host's empty registry, or a BIOS module buildable beside it).
#include <gtest/gtest.h>

#include <fstream>

#include "host/launcher_callbacks.h"
#include "host/launcher_handover.h"
#include "host/startup.h"
#include "host_bios_fixture.h"

using host_test::forged_bios;
namespace fs = std::filesystem;

namespace {

class BiosOffer : public host_test::HostFixture {
protected:
    // The overlay toolchain a BIOS module is built with, as its probe sees it.
    void lay_out_toolchain() {
        const fs::path t = exe() / "overlay_toolchain";
        fs::create_directories(t / "python");
        for (const char* f : {"python/python3", "bios_module_build.py", "karvo-bios"})
            std::ofstream(t / f) << "x";
        std::ofstream(t / "compiler.txt") << "/bin/sh\n";
    }
};

int32_t dummy_generate(const char*, char*, size_t, char*, size_t, VantoLauncherProgressFn, void*) {
    return 0;
}

}  // namespace

TEST_F(BiosOffer, the_choice_and_the_prepare_step_follow_what_the_build_can_run) {
    struct Case {
        const char* what;
        bool builtin, retail, toolchain, generate;
        int offered;
        bool prepare;
    } cases[] = {
        {"built-in only", true, false, false, false, 0, false},
        {"retail backend compiled in", true, true, false, false, 1, false},
        {"setup host", false, false, false, false, 1, false},
        {"module buildable beside the program", true, false, true, false, 1, true},
        {"module buildable, generate offered", true, false, true, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        fs::remove_all(exe() / "overlay_toolchain");
        if (c.builtin) add_backend(forged_bios(1), true, "OPENBIOS");
        if (c.retail) add_backend(forged_bios(0x37157331u), false, "SCPH1001");
        if (c.toolchain) lay_out_toolchain();
        const std::string argv0 = (exe() / "karvo").string();
        StartupRecord r;
        r.argv0 = argv0.c_str();
        VantoLauncherCGameInfo info;
        fill_launcher_game_info(r, info);
        EXPECT_EQ(launcher_bios_choice_possible(argv0.c_str()), c.offered != 0);
        EXPECT_EQ(info.bios_used, c.offered);
        EXPECT_EQ(info.bios_verify_fn, &ae_bios_verify);
        if (c.generate) info.prepare_generate_fn = dummy_generate;
        install_launcher_bios_prepare(argv0.c_str(), info);
        if (c.prepare) {
            EXPECT_EQ(info.bios_prepare_fn, &ae_bios_prepare);
            EXPECT_STREQ(info.bios_prepare_title, "Prepare this BIOS");
            EXPECT_STREQ(info.bios_prepare_button, "Prepare BIOS");
            EXPECT_STREQ(info.bios_prepare_progress, "Compiling your BIOS for this build\xE2\x80\xA6");
            EXPECT_STREQ(info.bios_prepare_done, "BIOS ready \xE2\x80\x94 continue to the launcher.");
            EXPECT_STREQ(info.bios_prepare_note,
                         "This BIOS is not part of the build yet. Preparing it compiles a backend from your "
                         "own image on this machine, once (about a minute); no disc or rebuild is needed. Or "
                         "use OpenBIOS to play now.");
        } else {
            EXPECT_EQ(info.bios_prepare_fn, nullptr);
            EXPECT_EQ(info.bios_prepare_note, nullptr);
        }
    }
}

// A retail pick in a build that can build modules reaches the file check:
// the host's own sentence, not the built-in-only refusal.
TEST_F(BiosOffer, a_short_file_gets_the_size_sentence_when_modules_can_be_built) {
    add_backend(forged_bios(1), true, "OPENBIOS");
    lay_out_toolchain();
    g_lnch_can_regen = false;
    const std::string argv0 = (exe() / "karvo").string();
    g_lnch_argv0 = argv0.c_str();
    const fs::path f = write("short.bin", std::vector<uint8_t>(100, 7));
    VantoLauncherCBiosVerify v{};
    ASSERT_EQ(ae_bios_verify(f.string().c_str(), &v), 1);
    EXPECT_EQ(v.ok, 0);
    EXPECT_EQ(v.needs_prepare, 0);
    EXPECT_STREQ(v.message, "BIOS must be exactly 524288 bytes (got 100). Use SCPH1001.BIN.");
    g_lnch_argv0 = nullptr;
}
