// The frame around the pages: which views the header offers, and modals
// that open while their request flag is set and close once it clears.
#include "launcher/screens/frame_parts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/toolkit.h"
#include "vanto_launcher_mods.h"

namespace {

TEST(LauncherHeader, ViewButtonsFollowWhatTheHostOffers) {
    auto m = std::make_unique<LauncherModel>();
    VantoLauncherCModProvider provider{};
    struct Case {
        bool provider, assist;
        std::vector<int> views;
    } const cases[] = {
        {false, false, {1}},
        {true, false, {1, 4}},
        {false, true, {1, 5}},
        {true, true, {1, 4, 5}},
    };
    for (const Case& c : cases) {
        m->mod_provider = c.provider ? &provider : nullptr;
        m->assist_page_offered = c.assist ? 1 : 0;
        int out[4];
        const int n = launcher_header_views(m.get(), out);
        EXPECT_EQ(std::vector<int>(out, out + n), c.views) << c.provider << c.assist;
    }
}

class LauncherModals : public testing::Test {
protected:
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 880);
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_for_system("psx");
        launcher_ui::g_th = &theme_;
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        launcher_ui::g_th = nullptr;
        ImGui::DestroyContext(ctx_);
    }
    bool open_after_frame(LauncherModel* m, const char* title) {
        ImGui::NewFrame();
        ImGui::Begin("host");
        draw_launcher_modals(m, &theme_);
        ImGui::End();
        ImGui::Render();
        ImGui::NewFrame();
        ImGui::Begin("host");  // popups are named inside the window that opened them
        const bool open = ImGui::IsPopupOpen(title);
        ImGui::End();
        ImGui::EndFrame();
        return open;
    }
    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
};

TEST_F(LauncherModals, EachOpensWithItsFlagAndClosesWhenItClears) {
    auto m = std::make_unique<LauncherModel>();
    struct Case {
        const char* title;
        uint8_t LauncherModel::*flag;
    } const cases[] = {
        {"Skip the launcher on boot?", &LauncherModel::skip_confirm_open},
        {"Restore default settings?", &LauncherModel::restore_confirm_open},
        {"Switch BIOS?", &LauncherModel::bios_confirm_open},
        {"BIOS not ready to Play", &LauncherModel::bios_play_prompt_open},
        {"Optimize FMV Playback?", &LauncherModel::pgo_confirm_open},
        {"Apply FMV Timing Opt?", &LauncherModel::fmv_timing_confirm_open},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(open_after_frame(m.get(), c.title)) << c.title;
        m.get()->*c.flag = 1;
        EXPECT_TRUE(open_after_frame(m.get(), c.title)) << c.title;
        m.get()->*c.flag = 0;
        open_after_frame(m.get(), c.title);  // the frame that sees the flag gone closes it
        EXPECT_FALSE(open_after_frame(m.get(), c.title)) << c.title;
    }
}

}  // namespace
