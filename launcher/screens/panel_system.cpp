/*
 * Draws the BIOS controls and builds the request for picking a BIOS file. draw_system_controls
 * chooses one of two layouts: one for a game that names the BIOS it requires, and one for the
 * rest, where the "psx" and "gba" profiles get their own texts or buttons. Texts, hovers and
 * enabled states come from helpers that only read the model. Picks and clears go out through
 * launcher_model_request_bios_path, and the outcome is read back from the model's path and status
 * fields.
 */
#include "launcher/screens/panel_system.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/panels.h"
#include "launcher/screens/toolkit.h"

using namespace launcher_ui;

namespace {

ImVec4 v4(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

bool profile_is(const LauncherModel* m, const char* id) {
    return m && m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// Null for an absent or empty name; this result chooses the layout.
const char* bios_name(const LauncherModel* m) {
    return m && m->bios_required_name && m->bios_required_name[0] ? m->bios_required_name : nullptr;
}

const char* tr(const char* s) {
    return launcher_i18n_text(s);
}

// The hover text of a button that may be disabled (ImGui skips those unless asked).
void hover_any(const char* text) {
    // Refers to the last drawn item, so the call must directly follow its button.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// Moves the cursor so that an item of this width ends at the right edge: 300 left and a width of
// 96 give a move of 204. When there is too little room it stays put instead of moving left over
// the value.
void pad_right(float width) {
    const float move = std::max(0.0f, ImGui::GetContentRegionAvail().x - width);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + move);
}

// button_w must be the width of the button the caller draws next, since its space is kept free
// here.
void draw_value(const LauncherModel* m, const LauncherTheme* th, float button_w) {
    const BiosValue v = system_bios_value(m);
    const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - button_w - th->spacing_s);
    char shown[512];
    elide_left(tr(v.text), room, shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(v.placeholder ? th->text_dim : th->text), "%s", shown);
}

void draw_named(LauncherModel* m, const LauncherTheme* th) {
    const char* name = bios_name(m);
    draw_value(m, th, 120.0f);
    ImGui::SameLine(0.0f, th->spacing_s);
    pad_right(120.0f);
    if (ImGui::Button(tr("Select BIOS..."), ImVec2(120.0f, 34.0f)))
        request_bios_picker(m, named_bios_picker_title(name), false);
    const BiosStatusLine line = named_bios_status(m);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(v4(line.warn ? th->warn : th->ok), "%s", line.text);
    ImGui::PopTextWrapPos();
    if (m->settings.bios_path[0]) {
        if (ImGui::Button(tr("Clear"), ImVec2(0.0f, 34.0f))) launcher_model_request_bios_path(m, "");
        if (ImGui::IsItemHovered()) {
            char tip[256];
            // The translated text is the format, so each translation must keep exactly one %s. The
            // name is not null here, because this layout is chosen only when a name exists.
            std::snprintf(
                tip, sizeof tip,
                tr("Forget this file and look for %s automatically (beside the game, then in bios/)."), name);
            ImGui::SetTooltip("%s", tip);
        }
    }
}

void draw_generic(LauncherModel* m, const LauncherTheme* th) {
    const bool gba = profile_is(m, "gba");
    const float indent = ImGui::GetCursorPosX();
    draw_value(m, th, 96.0f);
    ImGui::SameLine(0.0f, th->spacing_s);
    pad_right(96.0f);
    if (ImGui::Button(tr("Browse"), ImVec2(96.0f, 34.0f)))
        request_bios_picker(m, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file",
                            false);

    // The layout has no status line of its own, so a refused pick would
    // leave no trace; the host's sentence stays until the next check.
    if (const char* refusal = generic_bios_refusal(m)) {
        ImGui::SetCursorPosX(indent);
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(v4(th->warn), "%s", refusal);
        ImGui::PopTextWrapPos();
    }
    const bool set = m->settings.bios_path[0] != '\0';
    // psx shows its button even with no path set, though disabled, while other profiles offer
    // Clear only once there is a path to clear.
    if (!profile_is(m, "psx") && !set) return;
    ImGui::SetCursorPosX(indent);
    if (profile_is(m, "psx")) {
        const PgoButton ob = openbios_button(m);
        ImGui::BeginDisabled(!ob.enabled);
        // An empty path stands for no chosen file; the value line then reads OpenBIOS.
        if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(0.0f, 34.0f))) launcher_model_request_bios_path(m, "");
        ImGui::EndDisabled();
        hover_any(tr(ob.hover));
        // Without this hook neither the explanation nor the button is drawn.
        if (m->pgo_fn) {
            ImGui::Dummy(ImVec2(0.0f, 14.0f));
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextColored(
                v4(th->text_dim), "%s",
                tr("Train this PC on the intro FMV, then rebuild with profile-guided optimization. "
                   "Safe for rollback netplay \xe2\x80\x94 each peer may optimize independently."));
            ImGui::PopTextWrapPos();
            ImGui::Dummy(ImVec2(0.0f, 8.0f));
            const PgoButton pb = pgo_button(m);
            ImGui::BeginDisabled(!pb.enabled);
            if (ImGui::Button(tr("Optimize FMV Playback"), ImVec2(0.0f, 34.0f)))
                launcher_model_request_pgo_optimize(m);
            ImGui::EndDisabled();
            hover_any(tr(pb.hover));
        }
        return;
    }
    if (ImGui::Button(tr("Clear"), ImVec2(0.0f, 34.0f))) launcher_model_request_bios_path(m, "");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s",
                          tr(gba ? "Remove this selection. A retail GBA BIOS is required before the game can "
                                   "launch."
                                 : "Stop using this BIOS and go back to the one included with this build."));
}

}  // namespace

// The result points to one static buffer that the next call overwrites; text over 159 bytes is
// cut.
const char* named_bios_picker_title(const char* name) {
    static char title[160];
    std::snprintf(title, sizeof title, tr("Select %s"), name ? name : "");
    return title;
}

// Leaves on_pick unset; request_bios_picker adds it. The model's pattern list is used only with a
// positive count, and null entries in it are skipped; otherwise .bin and .rom apply.
PickRequest bios_pick_request(const LauncherModel* m, const char* title, bool embed_in_setup) {
    PickRequest req;
    req.kind = 0;
    req.title = title && title[0] ? title : "Select BIOS file";
    if (m && m->bios_filter_patterns && m->bios_filter_count > 0) {
        for (int32_t i = 0; i < m->bios_filter_count; ++i)
            if (m->bios_filter_patterns[i]) req.patterns.emplace_back(m->bios_filter_patterns[i]);
        req.filter_label = m->bios_filter_label ? m->bios_filter_label : "BIOS image";
    } else {
        req.patterns = {"*.bin", "*.rom"};
        req.filter_label = "BIOS image (.bin .rom)";
    }
    if (m && m->settings.bios_path[0]) req.initial_path = m->settings.bios_path;
    req.in_wizard = embed_in_setup;
    return req;
}

void request_bios_picker(LauncherModel* m, const char* title, bool embed_in_setup) {
    PickRequest req = bios_pick_request(m, title, embed_in_setup);
    // The host's verdict (and a too-long path) comes back as the model's BIOS status.
    req.on_pick = [m](const char* path) {
        if (path) launcher_model_request_bios_path(m, path);
    };
    ui_pick(m, std::move(req));
}

// A chosen path wins over everything else and is shown as real text; the fixed phrases are
// placeholders and drawn dim. The path is returned as a pointer into the model, so it holds only
// while the model keeps that field unchanged.
BiosValue system_bios_value(const LauncherModel* m) {
    if (m->settings.bios_path[0]) return {m->settings.bios_path, false};
    if (bios_name(m)) return {m->bios_accepted ? "Found automatically" : "Not selected", true};
    return {profile_is(m, "gba") ? "Retail GBA BIOS required" : "OpenBIOS", true};
}

BiosStatusLine named_bios_status(const LauncherModel* m) {
    // Shared by all calls, so the text must be used before the next one.
    static char line[320];
    if (m->bios_status[0])
        std::snprintf(line, sizeof line, "%s", m->bios_status);
    else
        std::snprintf(line, sizeof line, "%s %s", bios_name(m) ? bios_name(m) : "",
                      tr(m->bios_accepted ? "OK" : "required"));
    // A missing acceptance or a refusal is enough to warn, so an accepted BIOS with a refusal
    // pending is not coloured as OK.
    return {line, !m->bios_accepted || m->bios_rejected};
}

const char* generic_bios_refusal(const LauncherModel* m) {
    return m && m->bios_rejected && m->bios_status[0] ? m->bios_status : nullptr;
}

PgoButton pgo_button(const LauncherModel* m) {
    // A size label of "--" counts as no disc even if a path is set.
    const bool disc = m->media_selected && m->media_path[0] && std::strcmp(m->media_size_label, "--") != 0;
    // Checked first, so during a job the hover names the job even when no disc is chosen.
    if (m->job_running) return {false, "A build job is already running."};
    if (!disc) return {false, "Select a disc image first."};
    return {true,
            "Instrument \xe2\x86\x92 play intro (~3 min) \xe2\x86\x92 rebuild with PGO. Uses existing "
            "generated C "
            "(no setup wizard)."};
}

PgoButton openbios_button(const LauncherModel* m) {
    if (m->settings.bios_path[0]) return {true, "Switch to bundled OpenBIOS (no rebuild)."};
    return {false, "OpenBIOS is already selected."};
}

void draw_system_controls(LauncherModel* m, const LauncherTheme* th) {
    eyebrow_tracked("SYSTEM");
    // Pushed before the alignment call, which takes its text offset from the current frame
    // padding. The pop is in this function, not in the layouts, so draw_generic may return early.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f, 8.0f));
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(th->text_dim), "%s", tr("BIOS"));
    ImGui::SameLine(0.0f, th->spacing_m);
    if (bios_name(m))
        draw_named(m, th);
    else
        draw_generic(m, th);
    ImGui::PopStyleVar();
}

void panel_system_draw(LauncherModel* m, const LauncherTheme* th) {
    begin_auto_child("system", 0.0f);
    draw_system_controls(m, th);
    end_auto_child();
}
