// The hotkey table a headless run leaves behind: the built-in defaults when
// there is no config.ini (a run must never end up with no hotkeys at all),
// else the file beside the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

#include "debug/debug_server.h"
#include "host/bringup.h"
#include "host/host_keymap.h"
#include "host/host_switches.h"
#include "host/startup.h"
#include "runtime/core/crc32.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/exec/psx_bios_backend.h"
#include "support/test_bios.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

class BringupKeymap : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> zeros(0x80000, 0);
        bios = dir / "bios.bin";
        std::ofstream(bios, std::ios::binary).write(reinterpret_cast<const char*>(zeros.data()), zeros.size());
        image = *test_bios_backend()->image;
        image.crc32 = crc32_compute(zeros.data(), zeros.size());
        backend = *test_bios_backend();
        backend.image = &image;
        psx_bios_reset_for_tests();
        psx_bios_register(&backend);
        g_test_bios_cfg = TestBiosConfig{};
        g_test_bios_log = TestBiosLog{};
        old_cwd = fs::current_path();
        fs::current_path(dir.path());
        g_headless = true;
        r.argv0 = argv0.c_str();
        r.memcard_dir = dir.path();
        host_keymap_reset_for_tests();
    }
    void TearDown() override {
        fs::current_path(old_cwd);
        psx_irq_set_cause_ptr(nullptr);
        memory_set_sr_ptr(nullptr);
        debug_server_set_cpu(nullptr);
        psx_bios_reset_for_tests();
        g_headless = false;
        host_keymap_reset_for_tests();
    }
    int run() {
        testing::internal::CaptureStdout();
        const int rc = bringup_and_run(r, bios);
        testing::internal::GetCapturedStdout();
        return rc;
    }
    static int32_t first_key(uint32_t action) {
        const HostKeyAction* a = host_keymap_action(action);
        return a && a->count > 0 ? a->bindings[0].key : 0;
    }
    karvo_test::TempDir dir;
    fs::path bios, old_cwd;
    std::string argv0 = (dir / "karvo").string();
    PsxBiosImage image{};
    PsxBiosBackend backend{};
    StartupRecord r;
};

TEST_F(BringupKeymap, run_without_config_ini_has_the_default_hotkeys) {
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(first_key(kHotkeyRewind), SDLK_F8);
    EXPECT_EQ(first_key(kHotkeySaveStateMenu), SDLK_F7);
    EXPECT_EQ(first_key(kHotkeyVolumeUp), SDLK_KP_PLUS);
    ASSERT_NE(host_keymap_action(kHotkeyFullscreen), nullptr);
    EXPECT_EQ(host_keymap_action(kHotkeyFullscreen)->count, 2);
    EXPECT_EQ(host_keymap_match_event(kHotkeyFullscreen, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT), 1);
}

TEST_F(BringupKeymap, config_ini_beside_the_program_replaces_one_action) {
    std::ofstream(dir / "config.ini") << "[KeyMap]\nRewind = F5\n";
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(first_key(kHotkeyRewind), SDLK_F5);
    EXPECT_EQ(first_key(kHotkeySaveStateMenu), SDLK_F7);  // the others keep their defaults
}

}  // namespace
