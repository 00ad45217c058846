// A headless ImGui context for the launcher benches: no window and no
// renderer, the "psx" theme applied at scale 1 with ImGui's built-in font,
// a fixed display size and a 60 Hz frame time. Frames are built with
// NewFrame ... Render and never drawn.
#pragma once
#include <imgui.h>

#include "launcher/launcher_theme.h"
#include "launcher/screens/toolkit.h"

struct BenchImGui {
    explicit BenchImGui(float width = 1280, float height = 800) : theme(launcher_theme_for_system("psx")) {
        ctx = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60.0f;
        launcher_ui::apply_scale(theme, 1.0f, nullptr, nullptr, nullptr, nullptr);
    }
    ~BenchImGui() { ImGui::DestroyContext(ctx); }
    BenchImGui(const BenchImGui&) = delete;
    BenchImGui& operator=(const BenchImGui&) = delete;

    ImGuiContext* ctx = nullptr;
    LauncherTheme theme;
};
