/*
 * Draws what surrounds the launcher's pages, the header and the dialogs, and also the bodies of
 * the mods and credits pages. The header chooses its right side by m->view and changes pages
 * through launcher_model_set_view. Dialogs are driven by flags in the LauncherModel:
 * begin_flag_modal shows one while its flag is set, and its buttons pass the answer to a model
 * function, so the decisions stay out of the drawing code. The mods page works through the mod
 * provider's function table, whose entries may be null; it lists packages that failed to load and
 * then shows features or packages.
 */
#include "launcher/screens/frame_parts.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_controls.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/assist_tools.h"
#include "launcher/screens/builtin_picker.h"
#include "launcher/screens/mod_features.h"
#include "launcher/screens/mod_packages.h"
#include "launcher/screens/netplay_draw.h"
#include "launcher/screens/emoji_text.h"
#include "launcher/screens/netplay_modals.h"
#include "launcher/screens/netplay_page.h"
#include "launcher/screens/netplay_rules.h"
#include "launcher/screens/setup_wizard.h"
#include "launcher/screens/toolkit.h"
#include "launcher/screens/launcher_imgui.h"
#include "launcher/screens/lobby_screen.h"
#include "vanto_launcher_mods.h"

namespace {

using np_draw::begin_flag_modal;

ImVec4 v4(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }

// The model holds the provider as an untyped pointer. Null stays null, so callers must test the
// result.
const VantoLauncherCModProvider* provider_of(const LauncherModel* m) {
    return static_cast<const VantoLauncherCModProvider*>(m->mod_provider);
}

// The features page needs all five entries. If one is missing the mods page shows packages only,
// so the features code is not reached with a partial table.
bool features_offered(const VantoLauncherCModProvider* p) {
    return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
           p->feature_set_option;
}

// Covers the views that launcher_header_views can return. A view added there needs its label here,
// or its button is drawn blank.
const char* view_label(int view) {
    switch (view) {
        case 1: return "Settings";
        case 4: return "Mods";
        case 5: return "Assist Tools";
        case 6: return "Credits";
        default: return "";
    }
}

// The wrap position is an x inside the window, not a width, so the cursor's x is added. The text
// is not used as a format, so a percent sign in it prints as it is.
void wrapped(float width, const char* text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
}

// Generating needs a selected disc with a path and at least one of the two functions that can do
// the work.
bool generate_allowed(const LauncherModel* m) {
    return m->media_selected && m->media_path[0] && (m->prepare_generate_fn || m->rebuild_fn);
}

// Shared by both BIOS dialogs; accept is the model function that answers the dialog the button
// stands in.
void generate_button(LauncherModel* m, void (*accept)(LauncherModel*)) {
    const char* label =
        launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_button(m) : "Generate & rebuild...";
    // Read once before the button: accept may change the model, and a second reading could then
    // leave BeginDisabled and EndDisabled unpaired.
    const bool ok = generate_allowed(m);
    if (!ok) ImGui::BeginDisabled(true);
    if (ImGui::Button(label, ImVec2(200, 32))) accept(m);
    if (!ok) {
        ImGui::EndDisabled();
        // Still refers to the button, since EndDisabled adds no item. The flag is needed because a
        // disabled item otherwise reports no hover.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", !m->media_selected || !m->media_path[0] ? "Select a disc image first"
                                                                            : "Generate is unavailable.");
    }
}

// Two dialogs about a BIOS this build cannot use yet: the first about a switch that is still
// pending, the second about the BIOS already in the settings. They therefore show different paths,
// bios_pending_path and settings.bios_path, and an empty path is shown as OpenBIOS in both.
void bios_modals(LauncherModel* m, const LauncherTheme* th) {
    // EndPopup stands inside the if, here and in the other dialogs: ImGui allows it only after a
    // begin that returned true.
    if (begin_flag_modal("Switch BIOS?", m->bios_confirm_open)) {
        wrapped(420, launcher_model_bios_prepare_available(m)
                         ? launcher_model_bios_prepare_note(m)
                         : "This retail BIOS is not compiled into the current build yet. Generate & rebuild will "
                           "emit its BIOS C and rebuild the game binary with your current disc and toolchain. "
                           "OpenBIOS switches never need this \xE2\x80\x94 use Use OpenBIOS instead.");
        ImGui::Dummy(ImVec2(0, 8));
        if (m->bios_pending_path[0])
            ImGui::Text("Selected: %s", m->bios_pending_path);
        else
            ImGui::TextUnformatted("Selected: OpenBIOS");
        generate_button(m, launcher_model_bios_confirm_accept);
        ImGui::SameLine();
        if (ImGui::Button("Use OpenBIOS", ImVec2(130, 32))) {
            // The pending switch is cancelled before OpenBIOS is requested. In the other order the
            // cancel could drop the new request.
            launcher_model_bios_confirm_cancel(m);
            launcher_model_request_bios_path(m, "");
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(100, 32))) launcher_model_bios_confirm_cancel(m);
        ImGui::EndPopup();
    }
    if (begin_flag_modal("BIOS not ready to Play", m->bios_play_prompt_open)) {
        wrapped(440, launcher_model_bios_prepare_available(m)
                         ? launcher_model_bios_prepare_note(m)
                         : "The selected retail BIOS is not compiled into this build. Generate & rebuild with it "
                           "(same disc and toolchain), switch to OpenBIOS to Play without rebuilding, or cancel "
                           "and keep the current selection.");
        if (m->settings.bios_path[0])
            ImGui::Text("Current selection: %s", m->settings.bios_path);
        else
            ImGui::TextUnformatted("Current selection: OpenBIOS");
        generate_button(m, launcher_model_bios_play_generate);
        ImGui::SameLine();
        if (ImGui::Button("Use OpenBIOS", ImVec2(130, 32))) launcher_model_bios_play_use_openbios(m);
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(100, 32))) launcher_model_bios_play_cancel(m);
        ImGui::EndPopup();
    }
    (void)th;
}

// Both dialogs only ask. The long work begins in the model's accept functions, so drawing them
// costs nothing more than text and buttons.
void fmv_modals(LauncherModel* m, const LauncherTheme* th) {
    if (begin_flag_modal("Optimize FMV Playback?", m->pgo_confirm_open)) {
        wrapped(460,
                "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window "
                "open \xE2\x80\x94 do not close or interact with it), then rebuild the game with those profiles. "
                "Existing generated C is reused; the setup wizard is not run.");
        // The warning colour covers this one paragraph; it is popped before the buttons, or their
        // labels would take it too.
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th->warn));
        wrapped(460, "Expect several minutes. Keep this launcher open until training finishes, then the optimized "
                     "binary relaunches.");
        ImGui::PopStyleColor();
        if (ImGui::Button("Start training", ImVec2(160, 32))) launcher_model_pgo_confirm_accept(m);
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(100, 32))) launcher_model_pgo_confirm_cancel(m);
        ImGui::EndPopup();
    }
    if (begin_flag_modal("Apply FMV Timing Opt?", m->fmv_timing_confirm_open)) {
        wrapped(460, "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then "
                     "rebuilds. It does not disable load-delay and does not run PGO training.");
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th->warn));
        wrapped(460, "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when "
                     "done.");
        ImGui::PopStyleColor();
        if (ImGui::Button("Generate & rebuild", ImVec2(180, 32))) launcher_model_fmv_timing_confirm_accept(m);
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(100, 32))) launcher_model_fmv_timing_confirm_cancel(m);
        ImGui::EndPopup();
    }
}

// The name other players see, as a button that opens the name dialog with
// it. An account name comes from the server: it is cleaned and drawn as data.
void player_name_button(LauncherModel* m) {
    // May point into the settings or at another string. The pointer comparison below tells which,
    // and with it how far the name may be read.
    const char* name = np_effective_name(m);
    // The settings' name may fill its field without a terminator.
    const size_t field = name == m->settings.netplay_name ? sizeof m->settings.netplay_name : std::strlen(name) + 1;
    // Counts the name's bytes without a terminator and stops at the end of the field, so a name
    // that fills its field completely gives the field's full size.
    const int len = int(strnlen(name, field));
    char clean[128];
    // The cleaned copy is for display only. If cleaning leaves nothing, the button invites the
    // player to set a name.
    np_peer_clean(name, field, clean, sizeof clean);
    const std::string shown = clean[0] ? launcher_ui::emoji_glyph_form(clean) : std::string("Set player name");
    // Taken before the button is submitted, because the button moves the cursor on and the name is
    // drawn over it afterwards.
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 size(170.0f, 34.0f);
    if (ImGui::Button("##np_header_name", size)) {
        // The dialog starts from the name as it is, not from the cleaned copy. The precision len
        // keeps the copy inside a field that has no terminator.
        std::snprintf(m->player_name, sizeof m->player_name, "%.*s", len, name);
        // Clears the message of an earlier attempt, so the dialog does not open with an old error.
        m->name_prompt_error[0] = '\0';
        m->name_prompt_open = 1;
    }
    const ImGuiStyle& st = ImGui::GetStyle();
    // The name is drawn apart from the button's label, so it cannot change the button's id.
    // Passing the text's end also makes ImGui draw a "##" in a name, which in a label would hide
    // the rest. Long names are clipped to the padded width; short ones are centred.
    ImGui::RenderTextClipped(ImVec2(p0.x + st.FramePadding.x, p0.y), ImVec2(p0.x + size.x - st.FramePadding.x, p0.y + size.y),
                             shown.c_str(), shown.c_str() + shown.size(), nullptr, ImVec2(0.5f, 0.5f));
}

}  // namespace

// Fills out from the left in the order the buttons are drawn and returns how many, from 1 to 4.
// Settings is always there. With mods and credits but no assist page the result is 1, 4, 6 and a
// count of 3.
int launcher_header_views(const LauncherModel* m, int out[4]) {
    int n = 0;
    out[n++] = 1;
    if (m->mod_provider) out[n++] = 4;
    if (m->assist_page_offered) out[n++] = 5;
    if (m->credits_text && m->credits_text[0]) out[n++] = 6;
    return n;
}

namespace {

// The brand logo left of the title block, centred on the block's height,
// and the gap before the title.
void header_logo(const LauncherModel* m, float top) {
    // Without a loaded logo the cursor is not moved, so the title starts at the left edge with no
    // gap.
    if (g_brand.id == 0 || g_brand.width <= 0) return;
    const bool named = m->profile && m->profile->brand_image && m->profile->brand_image[0];
    float box_w = 44.0f, box_h = 33.0f;
    if (named && g_brand.height > 0) {
        // A profile's own image gets a box 32 high and as wide as its shape needs, up to 130. An
        // image of 200 by 50 gets 128; one of 300 by 50 would need 192 and is held to 130, so it
        // ends up about 22 high.
        box_w = std::min(130.0f, float(g_brand.width) * 32.0f / float(g_brand.height));
        box_h = 32.0f;
    }
    // The drawn height has to be known before image_fit runs, as the cursor must be set first. The
    // smaller of the two scales keeps the image inside the box.
    const float fitted_h =
        g_brand.height > 0
            ? float(g_brand.height) * std::min(box_w / float(g_brand.width), box_h / float(g_brand.height))
            : box_h;
    const float line = ImGui::GetTextLineHeight();
    // Predicts the height of a title line and a subtitle line that are not drawn yet. The 1.55
    // must match the font scale in draw_launcher_header. With lines of 20 and a spacing of 4 the
    // block is 55, so a logo 33 high starts 11 below the top.
    const float block = 1.55f * line + ImGui::GetStyle().ItemSpacing.y + line;
    ImGui::SetCursorPosY(top + (block - fitted_h) * 0.5f);
    launcher_ui::image_fit(g_brand, box_w, box_h);
    ImGui::SameLine(0.0f, 12.0f);
    // Centring moved the line down and SameLine stays on it, so the title is brought back to the
    // top.
    ImGui::SetCursorPosY(top);
}

}  // namespace

// Draws the title block on the left, then returns to the top for the right side, and ends with the
// rule and a gap. The cursor finishes below all of it, where the page begins. Code that draws the
// right side must leave the saved top and bottom alone.
void draw_launcher_header(LauncherModel* m, const LauncherTheme* th) {
    const float top = ImGui::GetCursorPosY();
    header_logo(m, top);
    // The group keeps the second line under the title. Without it that line would go back to the
    // window's left edge, below the logo.
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(m->title && m->title[0] ? m->title : "Unknown Game");
    // The scale belongs to the window, so it is set back before the subtitle and the buttons are
    // measured and drawn.
    ImGui::SetWindowFontScale(1.0f);
    // A loaded wordmark takes the place of the subtitle text; the two are not shown together.
    if (g_wordmark.id != 0 && g_wordmark.width > 0) {
        ImGui::Dummy(ImVec2(0.0f, 2.0f));
        launcher_ui::image_fit(g_wordmark, 240.0f, 20.0f);
    } else if (m->subtitle && m->subtitle[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th->text_dim));
        ImGui::TextUnformatted(m->subtitle);
        ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
    // Saved here because the right side moves the cursor back up to the top.
    const float bottom = ImGui::GetCursorPosY();

    const float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::SetCursorPosY(top + 6.0f);
    if (m->view == 0) {
        int views[4];
        const int n = launcher_header_views(m, views);
        // The row is placed from the right edge: n buttons of 110 with n - 1 gaps of 6. Three
        // buttons take 342 units.
        ImGui::SetCursorPosX(right - (float(n) * 110.0f + float(n - 1) * 6.0f));
        for (int i = 0; i < n; ++i) {
            if (i) ImGui::SameLine(0.0f, 6.0f);
            if (ImGui::Button(view_label(views[i]), ImVec2(110, 34))) launcher_model_set_view(m, views[i]);
        }
    } else if (m->view == 7) {
        const std::string text = lobby_header_text(m);
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        // Centres the text on the height of 34 that the buttons have on other views, so the header
        // looks level when the view changes.
        ImGui::SetCursorPos(ImVec2(right - size.x, top + 6.0f + (34.0f - size.y) * 0.5f));
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th->highlight));
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopStyleColor();
    } else {
        // The name button belongs to the netplay views 3 and 8 and needs both the switch and the
        // callback table.
        const bool name_button = (m->view == 3 || m->view == 8) && m->netplay_enabled && m->netplay;
        // Leaves room for Back at the right edge and, when shown, for the name button and its gap,
        // 286 units together. Back thus keeps its place with or without the name.
        ImGui::SetCursorPosX(right - 110.0f - (name_button ? 170.0f + 6.0f : 0.0f));
        if (name_button) {
            player_name_button(m);
            ImGui::SameLine(0.0f, 6.0f);
        }
        // Back goes up one level: views 3 and 9 return to view 8, and the others return to view 0.
        if (ImGui::Button("< Back", ImVec2(110, 34)))
            launcher_model_set_view(m, m->view == 3 || m->view == 9 ? 8 : 0);
    }
    // Continues below the lower of the two sides. The buttons end at 6 + 34 = 40 under the top, so
    // a short title block cannot let the page overlap them.
    ImGui::SetCursorPosY(std::max(bottom, top + 40.0f) + 8.0f);

    // The rule: a highlight bar fading to the right.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const float* c = th->link;
    dl->AddRectFilledMultiColor(p0, ImVec2(p0.x + w, p0.y + 2.0f),
                                ImGui::GetColorU32(ImVec4(c[0], c[1], c[2], 0.9f)),
                                ImGui::GetColorU32(ImVec4(c[0], c[1], c[2], 0.15f)),
                                ImGui::GetColorU32(ImVec4(c[0], c[1], c[2], 0.15f)),
                                ImGui::GetColorU32(ImVec4(c[0], c[1], c[2], 0.9f)));
    // Drawing through the draw list takes up no layout space, so this reserves the height of the
    // rule; the next line adds the gap.
    ImGui::Dummy(ImVec2(w, 2.0f));
    ImGui::Dummy(ImVec2(0, 12.0f));
}

// Collects the provider's failures into out, which is emptied first and so holds nothing old when
// the provider lacks the entries. Records the provider declines are skipped, so the result can be
// lower than the provider's count.
int launcher_mod_load_errors(const LauncherModel* m, std::vector<LauncherModLoadError>* out) {
    out->clear();
    const VantoLauncherCModProvider* p = provider_of(m);
    if (!p || !p->failed_package_count || !p->failed_package_get) return 0;
    const int32_t n = p->failed_package_count(p->ctx);
    for (int32_t i = 0; i < n; ++i) {
        VantoLauncherCModLoadError rec;
        // Zeroed for each record, so a field the provider leaves alone reads as empty and not as
        // the previous package's text.
        std::memset(&rec, 0, sizeof rec);
        if (!p->failed_package_get(p->ctx, i, &rec)) continue;
        // The fields are fixed arrays filled by the provider. Ending them here bounds the string
        // copies below even when a text fills its array.
        rec.package[sizeof rec.package - 1] = '\0';
        rec.message[sizeof rec.message - 1] = '\0';
        out->push_back({rec.package, rec.message});
    }
    return int(out->size());
}

// Shortens a path by replacing its middle with dots and keeps both ends. The measuring function
// comes from the caller, so the search needs no font, and width must be in the unit that measure
// returns.
std::string launcher_shorten_middle(const std::string& path, float width,
                                    const std::function<float(const std::string&)>& measure) {
    if (measure(path) <= width) return path;
    static const std::string kDots = "...";
    const size_t n = path.size();
    const size_t slash = path.find_last_of('/');
    // The folder's own name tells packages apart: keep it whole if it can be.
    const size_t want_tail = slash == std::string::npos ? 0 : n - slash;
    auto cut = [&](size_t keep) {
        // The tail gets at least half of the kept characters and up to three quarters if the
        // folder name needs them. Keeping 20 with a name part of 13 gives 7 in front and 13
        // behind; a name part of 30 is held to 15, leaving 5 in front. The tail never exceeds
        // keep, so the subtraction below cannot wrap.
        const size_t tail = std::max(keep / 2, std::min(want_tail, keep * 3 / 4));
        return path.substr(0, keep - tail) + kDots + path.substr(n - tail);
    };
    // The most characters kept that still fit; a binary search on the count.
    size_t lo = 0, hi = n - 1;
    while (lo < hi) {
        // Rounded up on purpose: with lo 4 and hi 5 this tries 5. Rounded down it would try 4
        // again, and lo = mid would repeat forever.
        const size_t mid = (lo + hi + 1) / 2;
        if (measure(cut(mid)) <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    // If not even one kept character fits, lo is still 0 and the result is the dots alone, which
    // may be wider than asked.
    return cut(lo);
}

namespace {

// One line per package folder however long the path (a deep home folder):
// wrapped, it would take the room the packages list below needs. The whole
// path is in the tooltip.
void path_line(const std::string& path) {
    const float w = ImGui::GetContentRegionAvail().x;
    const std::string shown =
        launcher_shorten_middle(path, w, [](const std::string& t) { return ImGui::CalcTextSize(t.c_str()).x; });
    ImGui::TextUnformatted(shown.c_str());
    // The tooltip appears only when something was cut, since otherwise it would repeat the line.
    if (shown != path && ImGui::IsItemHovered()) {
        // Wrapped to the window: a path wider than the screen would be cut.
        ImGui::BeginTooltip();
        // The margin of 60 keeps the tooltip off the window's edge, and the minimum of 200 keeps
        // the text readable in a very small window.
        ImGui::PushTextWrapPos(std::max(200.0f, ImGui::GetMainViewport()->Size.x - 60.0f));
        ImGui::TextUnformatted(path.c_str());
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

// Draws nothing, not even the separator, when no package failed. Otherwise it measures the whole
// list first, since the scroll box needs its height before its contents are drawn.
void draw_load_errors(const LauncherModel* m, const LauncherTheme* th) {
    std::vector<LauncherModLoadError> failed;
    const int n = launcher_mod_load_errors(m, &failed);
    if (n <= 0) return;
    char title[96];
    std::snprintf(title, sizeof title, n == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded",
                  n);
    if (ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen)) {
        // The parser's messages run to many lines (and name the path again):
        // past a third of the page they scroll in their own box, so the
        // packages below always keep their room.
        const char* intro = "These are not installed. Fix the manifest and restart, or run: dazore validate <path>";
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        const float gap = ImGui::GetStyle().ItemSpacing.y;
        // Measured with the same wrap width as the available room, so lines the intro breaks into
        // are counted as well.
        float need = ImGui::CalcTextSize(intro, nullptr, false, avail.x).y + gap;
        for (const LauncherModLoadError& e : failed) {
            // One line for the path, because path_line never wraps it. The message is measured
            // wrapped and, as in the drawing loop below, skipped when empty; the two loops must
            // agree.
            need += ImGui::GetTextLineHeight() + gap;
            if (!e.message.empty()) need += ImGui::CalcTextSize(e.message.c_str(), nullptr, false, avail.x).y + gap;
        }
        // The limit is three lines or 30 percent of the room left, whichever is more. With 400
        // left and lines of 20 that is 120. A shorter list gets just the height it needs.
        const float cap = std::max(ImGui::GetTextLineHeightWithSpacing() * 3.0f, avail.y * 0.3f);
        ImGui::BeginChild("##load_errors", ImVec2(0.0f, std::min(need, cap)), false);
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th->text_dim));
        ImGui::TextWrapped("%s", intro);
        ImGui::PopStyleColor();
        for (const LauncherModLoadError& e : failed) {
            ImGui::PushStyleColor(ImGuiCol_Text, v4(th->warn));
            path_line(e.package);
            ImGui::PopStyleColor();
            // The message comes from outside this code, so it is passed as data; used as a format,
            // a percent sign in it would be read as a conversion.
            if (!e.message.empty()) ImGui::TextWrapped("%s", e.message.c_str());
        }
        // Needed whatever BeginChild returned, unlike EndPopup, which goes only with a begin that
        // returned true.
        ImGui::EndChild();
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
}

}  // namespace

void draw_credits_view(LauncherModel* m, const LauncherTheme* th) {
    // A size of 0 by 0 takes all the room left, so long credits scroll in their own box while the
    // header stays in place.
    ImGui::BeginChild("credits_page", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoBackground);
    launcher_ui::eyebrow_tracked("CREDITS");
    ImGui::PushStyleColor(ImGuiCol_Text, v4(th->text));
    // Position 0 wraps at the box's right edge, so the text follows the window's width.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(launcher_credits_text(m));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::EndChild();
}

// Accepts a null model. The result is never null or empty, so it can be drawn directly; it is
// borrowed from the model or is a constant, and must not be freed.
const char* launcher_credits_text(const LauncherModel* m) {
    return m && m->credits_text && m->credits_text[0] ? m->credits_text
                                                       : "Credits have not been supplied for this title.";
}

// Load errors come first, above both kinds of page, so a failed package is reported whichever one
// is chosen. Without a provider nothing is drawn.
void draw_mods_view(LauncherModel* m, const LauncherTheme* th) {
    const VantoLauncherCModProvider* p = provider_of(m);
    if (!p) return;
    draw_load_errors(m, th);
    if (!features_offered(p)) {
        // Stores the forced choice too, so the model agrees with what is on the screen.
        m->mods_show_packages = 1;
        draw_mod_packages(m, th);
        return;
    }
    // Both buttons write the same flag, which is read again below, so a press changes the page
    // within the same frame.
    if (ImGui::RadioButton("Features", m->mods_show_packages == 0)) m->mods_show_packages = 0;
    ImGui::SameLine();
    if (ImGui::RadioButton("Installed packages", m->mods_show_packages != 0)) m->mods_show_packages = 1;
    ImGui::Spacing();
    if (m->mods_show_packages)
        draw_mod_packages(m, th);
    else
        draw_mod_features(m, th);
}

// Called for dialogs on any view; those whose flag is not set draw nothing. The setup wizard goes
// before the picker, because it has first claim on an open picker.
void draw_launcher_modals(LauncherModel* m, const LauncherTheme* th) {
    draw_setup_wizard_modal(m, th);
    bios_modals(m, th);
    fmv_modals(m, th);
    draw_builtin_picker_modal(m, *th);  // only a picker the wizard did not take
    if (begin_flag_modal("Skip the launcher on boot?", m->skip_confirm_open)) {
        ImGui::TextUnformatted("The launcher will no longer appear - the game boots straight in.");
        ImGui::TextUnformatted("Run with \"--launcher\" or set \"SkipLauncher = 0\" in config.ini to bring it back.");
        // Neither button writes the setting here: confirming and cancelling both go through the
        // model, as in the restore dialog below.
        if (ImGui::Button("Cancel", ImVec2(120, 0))) launcher_model_skip_cancel(m);
        ImGui::SameLine();
        if (ImGui::Button("Skip on Boot", ImVec2(140, 0))) launcher_model_skip_confirm(m);
        ImGui::EndPopup();
    }
    draw_netplay_modals(m, th);
    if (begin_flag_modal("Restore default settings?", m->restore_confirm_open)) {
        wrapped(460, "This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and "
                     "save states are not changed.");
        if (ImGui::Button("Cancel", ImVec2(120, 0))) launcher_model_cancel_restore_defaults(m);
        ImGui::SameLine();
        if (ImGui::Button("Restore Defaults", ImVec2(150, 0))) launcher_model_restore_defaults(m);
        ImGui::EndPopup();
    }
}
