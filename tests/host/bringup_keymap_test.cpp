// The hotkey table a headless run leaves behind: the built-in defaults when
// there is no config.ini (a run must never end up with no hotkeys at all),
// else the file beside the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

#include "host/bringup.h"
#include "host/host_keymap.h"
#include "support/bringup_fixture.h"

namespace {

class BringupKeymap : public karvo_test::BringupFixture {
protected:
    void SetUp() override {
        BringupFixture::SetUp();
        host_keymap_reset_for_tests();
    }
    void TearDown() override {
        BringupFixture::TearDown();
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
