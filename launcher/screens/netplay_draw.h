// Drawing helpers the netplay screens share: theme colours, coloured and
// wrapped text drawn as data, and the modal that follows a model flag.
// UI thread only.
#pragma once
#include <imgui.h>

#include <cfloat>

namespace np_draw {

inline ImVec4 col(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

inline void text_in(const float c[4], const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

inline void wrapped_in(const float c[4], float width, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(c));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// A centred modal open while its flag is set; a width above 0 is fixed.
inline bool begin_flag_modal(const char* title, bool flag, float width = 0.0f) {
    if (flag && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (width > 0.0f) ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, FLT_MAX));
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
        return false;
    if (!flag) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

}  // namespace np_draw
