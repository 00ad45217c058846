/*
 * Draws a centred modal that shows a running job's title, status, progress and message from the
 * launcher model. The status is measured against a two-line box and, when too tall, cut by a
 * binary search that ends it in an ellipsis. The search takes its fit test as a callback, so it
 * runs without ImGui; the modal supplies one that measures with the current font and therefore
 * needs an active frame.
 */
#include "launcher/screens/setup_progress.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <vector>
#include <algorithm>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"

namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";
constexpr size_t kShortenedCap = 260;  // bytes with the terminator

ImVec4 v4(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

bool is_warning(const char* s) {
    return std::strncmp(s, "WARNING", 7) == 0 || std::strstr(s, "Do not close") != nullptr;
}

struct Measure {
    float wrap;
    float max_h;
};

// `user` must point to a Measure.
bool fits_measure(const char* candidate, void* user) {
    const Measure* me = static_cast<const Measure*>(user);
    return ImGui::CalcTextSize(candidate, nullptr, false, me->wrap).y <= me->max_h;
}

void wrapped(const char* text, const float colour[4], float wrap_local_x) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(colour));
    ImGui::PushTextWrapPos(wrap_local_x);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

}  // namespace

const char* setup_progress_title(const LauncherModel* m) {
    if (m->job_title[0]) return m->job_title;
    if (m->generate_label && m->generate_label[0]) return m->generate_label;
    return "Setup";
}

std::string setup_progress_shorten(const char* text, bool (*fits)(const char* candidate, void* user),
                                   void* user) {
    const size_t len = std::strlen(text);
    // Leaves room for the 3-byte ellipsis and the terminator: at most 256 bytes of text are kept.
    const size_t most = std::min(len, kShortenedCap - 1 - std::strlen(kEllipsis));
    // Cut positions: character starts only, so no sequence is split.
    std::vector<size_t> cuts;
    // Bytes of the form 10xxxxxx continue a character. "n\xC3\xA9" may be cut at 0, 1 and 3, not
    // at 2.
    for (size_t i = 0; i <= most; ++i)
        if (i == len || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) cuts.push_back(i);
    char buf[kShortenedCap];
    size_t lo = 0, hi = cuts.size() - 1;  // the longest fitting cut lies in [lo, hi]
    while (lo < hi) {
        // Rounded up so that lo = mid makes progress when only two cuts remain. The search relies
        // on shorter candidates fitting whenever a longer one does.
        const size_t mid = lo + (hi - lo + 1) / 2;
        std::snprintf(buf, sizeof buf, "%.*s%s", int(cuts[mid]), text, kEllipsis);
        if (fits(buf, user))
            lo = mid;
        else
            hi = mid - 1;
    }
    // Built again because the last candidate tried may have been one that did not fit. If none
    // fits, cut 0 leaves the ellipsis alone.
    std::snprintf(buf, sizeof buf, "%.*s%s", int(cuts[lo]), text, kEllipsis);
    return buf;
}

SetupStatusLine setup_progress_status(const char* job_text, float wrap_width, float max_height) {
    const char* s = job_text && job_text[0] ? job_text : "Working\xE2\x80\xA6";
    Measure me{wrap_width, max_height};
    SetupStatusLine out;
    out.warn = is_warning(s) || std::strstr(s, "DO NOT") != nullptr;
    out.text = fits_measure(s, &me) ? std::string(s) : setup_progress_shorten(s, fits_measure, &me);
    return out;
}

float setup_progress_value(const LauncherModel* m) {
    // Negative progress means the amount is unknown, and the spinner value moves the bar instead.
    return m->job_progress < 0.0f ? m->job_spinner : m->job_progress;
}

void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme* th) {
    const char* kPopup = "Setup progress";
    ImGui::OpenPopup(kPopup);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480.0f, 0.0f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::BeginPopupModal(kPopup, nullptr, flags)) {
        // A window-local x position, as PushTextWrapPos expects, not a width.
        const float x_end = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
        ImGui::TextColored(v4(th->accent), "%s", setup_progress_title(m));
        char line[512];
        std::snprintf(line, sizeof line, "Please wait \xE2\x80\x94 %s is working. Do not close this window.",
                      m->title && m->title[0] ? m->title : "this game");
        wrapped(line, th->text_dim, x_end);
        ImGui::Dummy(ImVec2(0.0f, 14.0f));

        const ImVec2 start = ImGui::GetCursorPos();
        const float h = 2.0f * ImGui::GetTextLineHeight() + 1.0f;
        const SetupStatusLine st = setup_progress_status(m->job_text, ImGui::GetContentRegionAvail().x, h);
        wrapped(st.text.c_str(), st.warn ? th->warn : th->accent, x_end);
        // Moves on by the full box height, so the bar stays put whether the status takes one line
        // or two.
        ImGui::SetCursorPos(ImVec2(start.x, start.y + h));

        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        ImGui::ProgressBar(setup_progress_value(m), ImVec2(-1.0f, 14.0f), "");
        if (m->job_message[0]) {
            ImGui::Dummy(ImVec2(0.0f, 8.0f));
            wrapped(m->job_message, th->warn, x_end);
        }
        ImGui::EndPopup();
    }
    if (m->job_running && !ImGui::IsPopupOpen(kPopup)) ImGui::OpenPopup(kPopup);
}
