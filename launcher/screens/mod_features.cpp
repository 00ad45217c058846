// The feature page. Provider and manifest texts are drawn as data: rows are
// unlabelled selectables with their text drawn over them, other texts go
// through TextUnformatted or a "%s" format, so a "%" in a manifest is shown
// as it stands.
#include "launcher/screens/mod_features.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <imgui_internal.h>

#include "launcher/launcher_mod_visibility.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/directory_links.h"
#include "launcher/screens/layout_probe.h"
#include "launcher/screens/mod_packages.h"
#include "launcher/screens/mod_resources.h"
#include "launcher/screens/picker_requests.h"
#include "platform/sdl/psx_sdl.h"

namespace {

// Positions and texts recorded while the page is drawn, handed out by mod_features_probe. It is
// reset at the start of each draw, so it describes the latest frame; centres are in screen
// coordinates.
ModFeaturesProbe s_probe;

// Where the translated text is used as a format, as with "Install %s", a translation has to keep
// the same specifiers in the same order.
const char* T(const char* text) {
    return launcher_i18n_text(text);
}

ImVec4 v4(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

// Reads the last submitted item, so it has to be called straight after the widget it measures.
ImVec2 item_centre() {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    return ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
}

const VantoLauncherCModProvider* provider_of(const LauncherModel* m) {
    return static_cast<const VantoLauncherCModProvider*>(m->mod_provider);
}

// The page needs these five callbacks and draws nothing without them. Resources, diagnostics and
// error text are optional and are tested where they are used.
bool feature_slots(const VantoLauncherCModProvider* p) {
    return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
           p->feature_set_option;
}

// Takes the array by reference so its size comes from the type; a plain pointer would not compile
// here.
template <size_t N>
void end_text(char (&s)[N]) {
    s[N - 1] = '\0';
}

// A fetched record is the provider's: its texts end in a NUL whatever it
// wrote, so a careless provider cannot make the page read past them.
void terminate(VantoLauncherCModFeature* f) {
    end_text(f->id), end_text(f->package_id), end_text(f->package_version), end_text(f->package_name);
    end_text(f->name), end_text(f->author), end_text(f->description), end_text(f->source_name);
    end_text(f->source_url), end_text(f->group), end_text(f->diagnostic);
    for (VantoLauncherCModAuthorLink& l : f->author_links) end_text(l.name), end_text(l.url);
    // The count is the provider's too. A negative one becomes 0 and one above the array's size
    // becomes that size, so a loop over the links stays inside the array.
    f->author_link_count = std::clamp<int32_t>(f->author_link_count, 0, VANTO_LAUNCHER_MOD_AUTHOR_LINKS);
}

void terminate(VantoLauncherCModResource* r) {
    end_text(r->id), end_text(r->label), end_text(r->description), end_text(r->path), end_text(r->status);
    end_text(r->file_patterns), end_text(r->file_description), end_text(r->format);
}

void terminate(VantoLauncherCModDiagnostic* d) {
    end_text(d->resource), end_text(d->message), end_text(d->other_package), end_text(d->other_feature);
}

void terminate(VantoLauncherCModOption* o) {
    end_text(o->id), end_text(o->label), end_text(o->description), end_text(o->group), end_text(o->value);
    end_text(o->default_value);
}

// The record is zeroed first, so fields the provider does not write read as empty or 0. After a
// false return the record must not be used, since its texts have not been terminated.
bool fetch_feature(const VantoLauncherCModProvider* p, int32_t index, VantoLauncherCModFeature* out) {
    std::memset(out, 0, sizeof *out);
    if (!p->feature_get(p->ctx, index, out)) return false;
    terminate(out);
    return true;
}

// The format must take exactly one string. The result is cut at 255 characters before it reaches
// the status line.
void status_format(LauncherModel* m, const char* fmt, const char* arg) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, arg);
    mod_status_write(m, buf);
}

void coloured(const float c[4], const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Unlike the plain version this one wraps, for sentences of unknown length; the "%s" keeps a "%"
// in the text literal.
void coloured_wrapped(const float c[4], const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// Belongs to the item drawn just before the call.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

const char* package_label(const VantoLauncherCModFeature& f) {
    return f.package_name[0] ? f.package_name : f.package_id;
}

constexpr const char* kExperimentalNote =
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if something "
    "looks wrong.";
constexpr const char* kDeveloperNote =
    "A work-in-progress instrument rather than a player feature. Released builds do not include it -- "
    "you are seeing it because this is a local build.";

// ---- top row ---------------------------------------------------------------

void draw_top_row(LauncherModel* m, const VantoLauncherCModProvider* p, const LauncherTheme* th) {
    const char* ext = mod_archive_extension(p);
    char label[160];
    // The id suffix is appended after this bounded print, so a very long extension can shorten the
    // visible label but cannot cut off the id.
    std::snprintf(label, sizeof label, T("Install %s"), ext);
    // The extension is provider text: it names the button, never its id.
    if (ImGui::Button((std::string(label) + "###install").c_str()))
        ui_pick_file(m, T("Install Mod Package"), {std::string("*") + ext}, mod_archive_description(p),
                     mod_feature_install_callback(m));
    s_probe.install_centre = item_centre();
    ImGui::SameLine();
    if (ImGui::Button(T("Disable all"))) mod_features_disable_all(m);
    tooltip(T("Disable every installed mod feature"));
    s_probe.disable_all_centre = item_centre();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300.0f);
    ImGui::InputTextWithHint("##mod_search", T("Search features, groups, packages..."), m->mod_search_text,
                             sizeof m->mod_search_text);
    if (m->mod_status_text[0]) coloured_wrapped(th->warn, m->mod_status_text);
    ImGui::Spacing();
}

// ---- list pane -------------------------------------------------------------

void draw_channel_mark(int32_t channel, const LauncherTheme* th) {
    // Channel 1 is marked experimental and 2 developer; any other value gets no mark.
    if (channel != 1 && channel != 2) return;
    ImGui::SameLine();
    coloured(channel == 1 ? th->warn : th->highlight, channel == 1 ? "EXP" : "DEV");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s\n%s", T(channel == 1 ? "EXPERIMENTAL" : "DEVELOPER"),
                          T(channel == 1 ? kExperimentalNote : kDeveloperNote));
}

// Draws one feature: its enable switch, an optional warning mark, the channel mark and a two-line
// selectable. The item holds this frame's copy of the record, so a switch flipped here reaches the
// detail pane through its own fetch and this row in the next frame.
void draw_row(LauncherModel* m, const VantoLauncherCModProvider* p, const ModFeatureListItem& item,
              const LauncherTheme* th, float row_height) {
    const VantoLauncherCModFeature& f = item.feature;
    // Feature ids need to be unique only within their package, so both ids go on the stack. Both
    // must be popped on the early return as well as at the end.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    // Rows outside the pane cost one rectangle test, which keeps a long list cheap.
    if (!ImGui::IsRectVisible(ImVec2(ImGui::GetContentRegionAvail().x, row_height))) {
        // The placeholder keeps the full row height, otherwise the scroll range would shrink as
        // rows leave the view. Such rows also leave no entry in the probe.
        ImGui::Dummy(ImVec2(1.0f, row_height));
        ImGui::PopID();
        ImGui::PopID();
        return;
    }
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##enabled", &on)) {
        // The detail pane follows the switch the player touched, so a refusal
        // and its validation messages are shown beside the right feature.
        m->mod_feature_selected = item.index;
        // A zero result is a refusal and puts the provider's failure in the status line. Only a
        // successful switch-on goes on to ask for missing files.
        if (!p->feature_enable(p->ctx, f.package_id, f.id, on ? 1 : 0))
            mod_status_failure(m, p);
        else if (on)
            prompt_missing_mod_resources(m, f.package_id, f.id, 0);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s %s", T(on ? "Disable" : "Enable"), f.name);
    s_probe.checks.emplace_back(item.index, item_centre());
    if (f.has_diagnostic) {
        ImGui::SameLine();
        coloured(th->warn, "!");
        // The mark is drawn for the flag alone; the tooltip needs a text as well.
        if (f.diagnostic[0]) tooltip(f.diagnostic);
    }
    draw_channel_mark(f.channel, th);
    ImGui::SameLine();
    char label[320];
    // The first line is the name, the second the package and, if there is one, two spaces and the
    // version. The label is only drawn, not used as an id, so equal names do not clash.
    std::snprintf(label, sizeof label, "%s\n%s%s%s", f.name, package_label(f),
                  f.package_version[0] ? "  " : "", f.package_version);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::Selectable("##row", item.index == m->mod_feature_selected, 0, ImVec2(0.0f, 44.0f)))
        m->mod_feature_selected = item.index;
    s_probe.rows.emplace_back(item.index, item_centre());
    const ImGuiStyle& st = ImGui::GetStyle();
    // Centres the label in the 44 pixel row: two lines of 17 pixels leave (44 - 34) / 2 = 5 pixels
    // above.
    const ImVec2 text_at(at.x + st.FramePadding.x * 0.5f,
                         at.y + (44.0f - ImGui::CalcTextSize(label).y) * 0.5f);
    ImGui::GetWindowDrawList()->AddText(text_at, ImGui::GetColorU32(ImGuiCol_Text), label);
    layout_probe_text(text_at, label);
    // Logged like any rendered text, so copying the page as text keeps it.
    if (GImGui->LogEnabled) ImGui::LogRenderedText(&text_at, label, label + std::strlen(label));
    ImGui::PopID();
    ImGui::PopID();
}

// Walks the sorted items in runs of equal group text and draws a collapsible header for each run.
// This depends on the sort keeping a group together: a split group would appear as two headers
// with the same id.
void draw_list_pane(LauncherModel* m, const VantoLauncherCModProvider* p, const ModFeatureList& list,
                    const LauncherTheme* th) {
    ImGui::BeginChild("##mod_feature_list", ImVec2(330.0f, 0.0f), true);
    if (list.items.empty()) {
        // An empty list has two causes. If features are listed but none remain, the search text
        // hid them; otherwise there is nothing to show at all.
        coloured(th->text_dim, T(list.listed > 0 ? "No matching features." : "No mod features installed."));
        // EndChild has to be called on every path out once BeginChild has run.
        ImGui::EndChild();
        return;
    }
    const bool searching = m->mod_search_text[0] != '\0';
    const float row_height = std::max(44.0f, ImGui::GetFrameHeight());
    size_t i = 0;
    while (i < list.items.size()) {
        const char* group = list.items[i]->feature.group;
        size_t end = i + 1;
        while (end < list.items.size() && std::strcmp(list.items[end]->feature.group, group) == 0) ++end;
        // A group named by the manifest is shown as written; only the built-in name for the empty
        // group is translated.
        const char* shown = group[0] ? group : T(mod_feature_group_label(group));
        s_probe.headers.emplace_back(shown);
        ImGui::PushID(group[0] ? group : "##general");
        // While a search is active the groups are held open, so a match cannot stay hidden in a
        // collapsed one.
        if (searching) ImGui::SetNextItemOpen(true, ImGuiCond_Always);
        // The header is drawn blank and the group text put where ImGui puts a
        // label, so a "##" in a manifest's group stays visible.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // The collapsing-header flags include no push on open, so there is no TreePop to match,
        // and the rows are not indented.
        const bool open = ImGui::TreeNodeEx(
            "##group", ImGuiTreeNodeFlags_CollapsingHeader | ImGuiTreeNodeFlags_DefaultOpen, "%s", "");
        const ImGuiStyle& st = ImGui::GetStyle();
        // This repeats ImGui's offset for a framed header: the arrow's width, one font size, plus
        // three paddings. With a 16 pixel font and padding 4 the text starts 28 pixels in.
        const ImVec2 text_at(at.x + ImGui::GetFontSize() + st.FramePadding.x * 3.0f,
                             at.y + st.FramePadding.y);
        ImGui::GetWindowDrawList()->AddText(text_at, ImGui::GetColorU32(ImGuiCol_Text), shown);
        layout_probe_text(text_at, shown);
        if (GImGui->LogEnabled) ImGui::LogRenderedText(&text_at, shown, shown + std::strlen(shown));
        if (open)
            for (size_t k = i; k < end; ++k) draw_row(m, p, *list.items[k], th, row_height);
        ImGui::PopID();
        // The end index is at least one past the start, so the loop advances even for a group with
        // a single feature.
        i = end;
    }
    ImGui::EndChild();
}

// ---- detail pane -------------------------------------------------------------

void draw_source_link(const VantoLauncherCModFeature& f, const LauncherTheme* th) {
    coloured(th->text_dim, T("Source: "));
    ImGui::SameLine(0.0f, 0.0f);
    const char* label = f.source_name[0] ? f.source_name : T("Project page");
    if (!mod_link_openable(f.source_url)) {
        // Any other scheme stays text: the page never hands it to the desktop.
        ImGui::TextUnformatted(label);
        tooltip(f.source_url);
        return;
    }
    ImGui::PushID("source");
    ImGui::PushStyleColor(ImGuiCol_Text, v4(th->link));
    const ImVec2 ts = ImGui::CalcTextSize(label);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The selectable is given the text's size; with a zero width it would stretch across the pane
    // and make the empty space beside the link clickable.
    if (ImGui::Selectable("##link", false, 0, ts)) psdl::OpenURL(f.source_url);
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), label);
    layout_probe_text(at, label);
    if (GImGui->LogEnabled) ImGui::LogRenderedText(&at, label, label + std::strlen(label));
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    s_probe.links.emplace_back(f.source_url, item_centre());
    ImGui::PopID();
}

// Both spellings of the resource format mean a folder; everything else, including an empty format,
// is treated as a file.
bool folder_kind(const char* kind) {
    return std::strcmp(kind, "directory") == 0 || std::strcmp(kind, "folder") == 0;
}

// Accepts both separators, even mixed: "C:\mods/pack.bin" gives "pack.bin". The result points into
// the given path, and a path without a separator comes back whole.
const char* last_component(const char* path) {
    const char* last = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') last = c + 1;
    return last;
}

void open_folder(LauncherModel* m, const VantoLauncherCModResource& r) {
    std::string error;
    if (launcher_open_directory(r.path, error)) {
        status_format(m, T("%s opened."), r.label);
    } else {
        status_format(m, T("Could not open folder: %s"), error.c_str());
    }
}

// Lists the feature's resources with their state and the buttons to pick, clear or open them. The
// section is left out when a callback is missing or the feature has no resources. Each record is
// fetched afresh for the frame, so a new path or status shows up without any refresh step.
void draw_files(LauncherModel* m, const VantoLauncherCModProvider* p, const VantoLauncherCModFeature& f,
                const LauncherTheme* th) {
    if (!p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
    const int32_t n = p->feature_resource_count(p->ctx, f.package_id, f.id);
    if (n <= 0) return;
    ImGui::Separator();
    coloured(th->accent, T("Files"));
    VantoLauncherCModResource r;
    for (int32_t i = 0; i < n; ++i) {
        std::memset(&r, 0, sizeof r);
        // A record the provider cannot deliver is skipped and the others are still drawn. The
        // record is reused between rounds, which is why it is zeroed each time.
        if (!p->feature_resource_get(p->ctx, f.package_id, f.id, i, &r)) continue;
        terminate(&r);
        ImGui::PushID(r.id);
        if (r.required)
            ImGui::TextUnformatted(r.label);
        else
            ImGui::Text("%s %s", r.label, T("(optional)"));
        if (r.description[0]) ImGui::TextWrapped("%s", r.description);
        const bool has_path = r.path[0] != '\0';
        // A valid path is highlighted. A required resource without one, or a chosen path that is
        // not valid, is a warning; an optional resource left unset is merely dimmed.
        coloured(r.path_ok                  ? th->highlight
                 : (r.required || has_path) ? th->warn
                                            : th->text_dim,
                 r.status[0] ? r.status : T("Not selected"));
        if (has_path) {
            coloured(th->text_dim, last_component(r.path));
            tooltip(r.path);
        }
        const bool folder = folder_kind(r.format);
        const char* pick = folder ? (has_path ? "Change folder" : "Select folder")
                                  : (has_path ? "Change file" : "Select file");
        if (ImGui::Button(T(pick))) pick_mod_feature_resource(m, f.package_id, f.id, &r, nullptr);
        // Required resources get no clear button; their path can only be changed. Clearing writes
        // an empty path through the same callback that sets one.
        if (!r.required && has_path) {
            ImGui::SameLine();
            if (ImGui::Button(T("Clear selection"))) {
                if (p->feature_resource_set_path(p->ctx, f.package_id, f.id, r.id, ""))
                    status_format(m, T("%s selection cleared. Changes apply on PLAY."), r.label);
                else
                    mod_status_failure(m, p);
            }
        }
        if (folder && has_path) {
            ImGui::SameLine();
            if (ImGui::Button(T("Open folder"))) open_folder(m, r);
            s_probe.open_folders.emplace_back(r.id, item_centre());
        }
        ImGui::PopID();
    }
}

// Lists the provider's findings for the feature. The heading is drawn once the count is known to
// be positive, so a feature without findings leaves no empty section.
void draw_validation(const VantoLauncherCModProvider* p, const VantoLauncherCModFeature& f,
                     const LauncherTheme* th) {
    if (!p->diagnostic_count || !p->diagnostic_get) return;
    const int32_t n = p->diagnostic_count(p->ctx, f.package_id, f.id);
    if (n <= 0) return;
    coloured(th->accent, T("Validation"));
    ImGui::Separator();
    VantoLauncherCModDiagnostic d;
    for (int32_t i = 0; i < n; ++i) {
        std::memset(&d, 0, sizeof d);
        if (!p->diagnostic_get(p->ctx, f.package_id, f.id, i, &d)) continue;
        terminate(&d);
        ImGui::PushID(i);
        // Severity 2 is drawn as a warning, every other value dimmed.
        coloured_wrapped(d.severity == 2 ? th->warn : th->text_dim, d.message);
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th->text_dim));
        if (d.resource[0]) ImGui::Text(T("Resource: %s"), d.resource);
        // The package is optional: with package "core" and feature "hud" this reads "Also
        // involved: core / hud", without the package just "Also involved: hud".
        if (d.other_feature[0])
            ImGui::Text(T("Also involved: %s%s%s"), d.other_package, d.other_package[0] ? " / " : "",
                        d.other_feature);
        ImGui::PopStyleColor();
        ImGui::PopID();
    }
}

void draw_options(LauncherModel* m, const VantoLauncherCModProvider* p, const VantoLauncherCModFeature& f,
                  const LauncherTheme* th) {
    if (f.option_count == 0) return;
    ImGui::Separator();
    std::string current;
    VantoLauncherCModOption o;
    // The count is unsigned but the provider takes a signed index, so the loop also stops at the
    // largest value the cast can carry.
    for (uint32_t i = 0; i < f.option_count && i <= uint32_t(INT32_MAX); ++i) {
        std::memset(&o, 0, sizeof o);
        if (!p->feature_option_get(p->ctx, f.package_id, f.id, int32_t(i), &o)) continue;
        terminate(&o);
        // A heading appears when the group changes from one option to the next. Options are not
        // sorted here, so a group that comes back later gets its heading again.
        if (const char* heading = mod_feature_option_heading(current, o.group)) {
            const char* shown = o.group[0] ? heading : T(heading);
            s_probe.option_headings.emplace_back(shown);
            coloured(th->accent, shown);
            ImGui::Separator();
        }
        draw_mod_feature_option(m, &f, &o);
    }
}

// Fetches the selected feature again instead of using the list's copy. The list pane runs first
// and may have changed the selection or switched a feature, and this way the pane shows the result
// in the same frame.
void draw_detail_pane(LauncherModel* m, const VantoLauncherCModProvider* p, const ModFeatureList& list,
                      const LauncherTheme* th) {
    ImGui::BeginChild("##mod_feature_detail", ImVec2(0.0f, 0.0f), true);
    VantoLauncherCModFeature f;
    // With nothing listed the selection may be no valid index, so the count is tested before the
    // fetch. The feature must also still count as listed, as it might not after a change made
    // earlier in the frame.
    if (list.listed < 1 || !fetch_feature(p, m->mod_feature_selected, &f) ||
        !launcher_mod_feature_listed(p, &f)) {
        coloured(th->text_dim, T("Install or select a feature to configure it."));
        ImGui::EndChild();
        return;
    }
    coloured(th->highlight, f.name);
    if (f.channel == 1 || f.channel == 2) {
        ImGui::SameLine();
        coloured(f.channel == 1 ? th->warn : th->highlight, T(f.channel == 1 ? "EXPERIMENTAL" : "DEVELOPER"));
    }
    if (f.group[0]) {
        ImGui::SameLine();
        coloured(th->text_dim, f.group);
    }
    ImGui::PushStyleColor(ImGuiCol_Text, v4(th->text_dim));
    ImGui::Text("%s %s%s%s", T("From"), package_label(f), f.package_version[0] ? " " : "", f.package_version);
    ImGui::PopStyleColor();
    if (f.author[0]) draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, th);
    if (f.source_url[0]) draw_source_link(f, th);
    if (f.channel == 1 || f.channel == 2) {
        coloured_wrapped(f.channel == 1 ? th->warn : th->highlight,
                         T(f.channel == 1 ? kExperimentalNote : kDeveloperNote));
        ImGui::Spacing();
    }
    if (f.description[0]) {
        ImGui::TextWrapped("%s", f.description);
        ImGui::Spacing();
    }
    if (f.reserved) {  // the feature takes live camera input
        ImGui::Separator();
        coloured(th->accent, T("3D camera controls"));
        ImGui::TextWrapped("%s",
                           T(f.enabled ? "This mod adds live camera input. Review the current right-stick "
                                         "and keyboard bindings before playing."
                                       : "Enable this feature to expose its camera bindings on the "
                                         "Controller page."));
        // The button is drawn only while the feature is enabled, because the short-circuit skips
        // the call otherwise.
        if (f.enabled && ImGui::Button(T("Review Camera Bindings"))) launcher_model_open_config(m, 0);
    }
    draw_files(m, p, f, th);
    // The text is shown even without the diagnostic flag, but then dimmed as a remark instead of a
    // warning.
    if (f.diagnostic[0]) coloured_wrapped(f.has_diagnostic ? th->warn : th->text_dim, f.diagnostic);
    draw_validation(p, f, th);
    draw_options(m, p, f, th);
    ImGui::EndChild();
}

}  // namespace

const char* mod_feature_group_label(const char* group) {
    return group && *group ? group : "General";
}

// Returns the heading to draw before an option, or null while the group stays the same, and
// remembers the group in current. Starting from an empty string, the groups "", "Video", "Video",
// "" give null, "Video", null, "Configuration": leading options without a group get no heading,
// later ones do.
const char* mod_feature_option_heading(std::string& current, const char* group) {
    const char* g = group ? group : "";
    if (current == g) return nullptr;
    current = g;
    return *g ? g : "Configuration";
}

// Rebuilds the list for one frame: fetches the records, drops those not listed, applies the
// search, sorts the rest and repairs the selection. The listed count is taken before the search,
// so callers can tell an empty search result from an empty installation.
void mod_feature_list_build(LauncherModel* m, const VantoLauncherCModProvider* p, ModFeatureList* out) {
    ModFeatureList& list = *out;
    list.found.clear();
    list.items.clear();
    list.listed = 0;
    list.first_listed = -1;
    if (!m || !feature_slots(p)) return;
    const int32_t count = p->feature_count(p->ctx);
    if (count < 1) {
        m->mod_feature_selected = 0;
        return;
    }
    // Only the upper end is clamped here. A negative selection matches no index in the loop and is
    // replaced at the end if anything is listed.
    if (m->mod_feature_selected >= count) m->mod_feature_selected = count - 1;
    // Records are large: the storage is kept between frames (a fresh one
    // would fault its pages in every frame), and the sort moves pointers.
    if (list.found.capacity() < size_t(count)) list.found.reserve(size_t(count));
    bool selected_listed = false;
    VantoLauncherCModFeature f;
    for (int32_t i = 0; i < count; ++i) {
        if (!fetch_feature(p, i, &f) || !launcher_mod_feature_listed(p, &f)) continue;
        ++list.listed;
        if (list.first_listed < 0) list.first_listed = i;
        // Noted before the search filter, so typing a search that hides the selected feature does
        // not take it out of the detail pane.
        if (i == m->mod_feature_selected) selected_listed = true;
        if (!mod_feature_text_matches(m->mod_search_text, &f)) continue;
        list.found.emplace_back();
        list.found.back().index = i;
        list.found.back().feature = f;
    }
    list.items.reserve(list.found.size());
    // The pointers are taken after the last record has been added; another insertion could move
    // the storage and leave them dangling.
    for (const ModFeatureListItem& it : list.found) list.items.push_back(&it);
    // A stable sort leaves features that compare equal in the provider's order, so rows do not
    // swap places between frames.
    std::stable_sort(
        list.items.begin(), list.items.end(),
        [](const ModFeatureListItem* a, const ModFeatureListItem* b) { return mod_feature_less(*a, *b); });
    // A selection that is no longer listed moves to the first visible row, or to the first listed
    // feature when the search hides everything.
    if (list.listed > 0 && !selected_listed)
        m->mod_feature_selected = list.items.empty() ? list.first_listed : list.items.front()->index;
}

// The items point into the list's own records. Returning or moving the list keeps those records in
// place, but a member-wise copy would still point into the original.
ModFeatureList mod_feature_list_build(LauncherModel* m, const VantoLauncherCModProvider* p) {
    ModFeatureList list;
    mod_feature_list_build(m, p, &list);
    return list;
}

// Switches off every enabled feature that is not concealed, or none: on a refusal the ones already
// switched off are enabled again. It works on records fetched up front and addresses features by
// their ids, so the provider may reorder its list meanwhile.
void mod_features_disable_all(LauncherModel* m) {
    if (!m) return;
    const VantoLauncherCModProvider* p = provider_of(m);
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
    const int32_t n = p->feature_count(p->ctx);
    if (n <= 0) {
        mod_status_write(m, T("All mod features disabled. Changes apply on PLAY."));
        return;
    }
    std::vector<VantoLauncherCModFeature> all(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        if (!fetch_feature(p, i, &all[size_t(i)])) {
            // A failed fetch ends the call before anything has been switched, so there is nothing
            // to undo here.
            mod_status_failure(m, p);
            return;
        }
    std::vector<size_t> done;
    for (size_t i = 0; i < all.size(); ++i) {
        const VantoLauncherCModFeature& f = all[i];
        // Concealed features are left as they are, and features already off are not recorded, so
        // the undo cannot enable something that was off before.
        if (launcher_mod_feature_concealed(p, &f) || !f.enabled) continue;
        if (p->feature_enable(p->ctx, f.package_id, f.id, 0)) {
            done.push_back(i);
            continue;
        }
        // Keep the refusal's sentence before the undo calls can replace it.
        const char* e = p->error ? p->error(p->ctx) : nullptr;
        // The text is copied because the pointer belongs to the provider and the undo calls may
        // change what it points to.
        const std::string kept = e && *e ? e : "";
        // Undone in reverse order, so if A and B were switched off and C refuses, B comes back
        // first and then A. The results of these calls are not looked at; the status line reports
        // the original refusal.
        for (auto it = done.rbegin(); it != done.rend(); ++it)
            p->feature_enable(p->ctx, all[*it].package_id, all[*it].id, 1);
        if (kept.empty())
            mod_status_failure(m, p);
        else
            mod_status_write(m, kept.c_str());
        return;
    }
    mod_status_write(m, T("All mod features disabled. Changes apply on PLAY."));
}

const ModFeaturesProbe& mod_features_probe() {
    return s_probe;
}

void draw_mod_features(LauncherModel* m, const LauncherTheme* th) {
    // Reset before the checks, so a page that cannot be drawn leaves an empty probe and not the
    // previous frame's positions.
    s_probe = ModFeaturesProbe();
    if (!m || !th) return;
    const VantoLauncherCModProvider* p = provider_of(m);
    if (!feature_slots(p)) return;
    draw_top_row(m, p, th);
    static ModFeatureList list;  // UI thread only; rebuilt in full every frame
    // The order of these steps matters: the top row may change features or the search, the build
    // picks that up and settles the selection, the list pane may move the selection, and the
    // detail pane shows the outcome.
    mod_feature_list_build(m, p, &list);
    draw_list_pane(m, p, list, th);
    ImGui::SameLine();
    draw_detail_pane(m, p, list, th);
}
