// The package page. Provider and manifest texts are drawn as data: rows,
// links and list entries are unlabelled items with their text drawn over
// them, so neither "%" nor "##" in a manifest changes what is shown.
#include "launcher/screens/mod_packages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <imgui_internal.h>

#include "launcher/launcher_mod_visibility.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/layout_probe.h"
#include "launcher/screens/mod_options.h"
#include "launcher/screens/picker_requests.h"
#include "launcher/screens/toolkit.h"
#include "platform/sdl/psx_sdl.h"

namespace {

// Draws the package page from the provider's function table, fetching the records afresh on each
// call. draw_mod_packages clears the probe, scans the visibility, draws the install and search
// row, then the list and the detail pane. The list goes first because it may correct
// mod_package_selected, which the detail pane then reads. Clicks go straight to a provider slot,
// and a refused call ends in the mod status message. Selection, search text and status live in the
// model; the probe only records where controls were drawn.
constexpr const char* kDefaultExtension = ".dazore";
constexpr const char* kDefaultDescription = "Karvo mod package (.dazore)";

// Refilled by each draw_mod_packages call that gets past its early returns; after an early return
// it still holds the positions of the previous full draw.
ModPackagesProbe s_probe;

ImVec4 v4(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

ImVec2 centre(const ImVec2& a, const ImVec2& b) {
    return ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
}

const VantoLauncherCModProvider* provider_of(const LauncherModel* m) {
    return static_cast<const VantoLauncherCModProvider*>(m->mod_provider);
}

// All five slots must be present. With one of them null the page stays in package mode, which adds
// the Enabled switch, the "[enabled]" suffix in the list and the package-level options.
bool feature_mode(const VantoLauncherCModProvider* p) {
    return p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
           p->feature_set_option;
}

// N is deduced from the array, so the bound cannot disagree with the destination. A null text
// becomes an empty one, and a longer text is cut to N - 1 bytes.
template <size_t N>
void copy_text(char (&out)[N], const char* text) {
    std::snprintf(out, N, "%s", text ? text : "");
}

// A fetched record is the provider's: its arrays end in a NUL whatever it
// wrote, so a careless provider cannot make the page read past them.
void terminate(VantoLauncherCModPackage* r) {
    r->id[sizeof r->id - 1] = r->version[sizeof r->version - 1] = r->name[sizeof r->name - 1] = '\0';
    r->author[sizeof r->author - 1] = r->description[sizeof r->description - 1] = '\0';
    r->license[sizeof r->license - 1] = r->source_name[sizeof r->source_name - 1] = '\0';
    r->source_url[sizeof r->source_url - 1] = r->notice[sizeof r->notice - 1] = '\0';
    for (VantoLauncherCModAuthorLink& l : r->author_links) {
        l.name[sizeof l.name - 1] = '\0';
        l.url[sizeof l.url - 1] = '\0';
    }
}

// Only the last byte of each array is overwritten: a shorter text stays as it was, one that fills
// its array loses its final byte.
void terminate(VantoLauncherCModOption* o) {
    o->id[sizeof o->id - 1] = o->label[sizeof o->label - 1] = '\0';
    o->description[sizeof o->description - 1] = o->group[sizeof o->group - 1] = '\0';
    o->value[sizeof o->value - 1] = o->default_value[sizeof o->default_value - 1] = '\0';
}

// The record is cleared first, so a field the provider leaves alone reads as zero or empty. On
// false the texts have not been terminated, so callers must not read them.
bool fetch_package(const VantoLauncherCModProvider* p, int32_t index, VantoLauncherCModPackage* out) {
    std::memset(out, 0, sizeof *out);
    if (!p->package_get(p->ctx, index, out)) return false;
    terminate(out);
    return true;
}

// A selectable whose text is drawn over it as plain data.
bool data_selectable(const char* text, bool selected, ImVec2 size, ImU32 colour) {
    // The false argument makes "##" and what follows count towards the size, matching the text
    // that AddText draws below.
    const ImVec2 ts = ImGui::CalcTextSize(text, nullptr, false);
    if (size.y <= 0.0f) size.y = ts.y;
    // The item has the same "##data" identifier on every call, so each caller must push an ID of
    // its own around it, or several rows in one window would collide.
    const bool hit = ImGui::Selectable("##data", selected, 0, size);
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    // Centres the text vertically: in a rectangle 52 high, a text 30 high starts 11 below the top.
    const ImVec2 at(lo.x, lo.y + ((hi.y - lo.y) - ts.y) * 0.5f);
    // Drawing through the draw list submits no item, so the selectable remains the last item and
    // callers can still ask for its rectangle or hover state.
    ImGui::GetWindowDrawList()->AddText(at, colour, text);
    layout_probe_text(at, text);
    // Logged like any rendered text, so copying the page as text keeps it.
    if (GImGui->LogEnabled) ImGui::LogRenderedText(&at, text, nullptr);
    return hit;
}

// Link-coloured selectable text; a URL that may not be opened stays plain.
void draw_link(const char* text, const char* url, const LauncherTheme* th, int id) {
    // Author links count up from 0 and the source link passes -1, so the two kinds never share an
    // ID within the detail pane.
    ImGui::PushID(id);
    if (!mod_link_openable(url)) {
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th->text_dim));
        ImGui::TextUnformatted(text);
        ImGui::PopStyleColor();
    } else {
        const ImVec2 ts = ImGui::CalcTextSize(text, nullptr, false);
        if (data_selectable(text, false, ts, ImGui::GetColorU32(v4(th->link)))) psdl::OpenURL(url);
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        s_probe.links.emplace_back(url, centre(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    }
    ImGui::PopID();
}

// Takes a range, so the text needs no NUL at `end` and a "%" in it is not read as a format.
void dim_text(const char* begin, const char* end, const LauncherTheme* th) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(th->text_dim));
    ImGui::TextUnformatted(begin, end);
    ImGui::PopStyleColor();
}

// Bytes outside A to Z are left alone, so multi-byte UTF-8 characters survive unchanged.
void lower_ascii(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

// A null path is a cancelled picker and leaves the status message as it was. A missing install
// slot is reported in the same way as a failed install.
void install_archive(LauncherModel* m, const VantoLauncherCModProvider* p, const char* path) {
    if (!path) return;
    if (p->install && p->install(p->ctx, path))
        mod_status_write(m, "Package installed. Changes apply when you press PLAY.");
    else
        mod_status_failure(m, p);
}

void draw_package_list(LauncherModel* m, const VantoLauncherCModProvider* p, const LauncherTheme* th,
                       const ModPackageVisibility& vis, bool features) {
    const int32_t n = p->package_count(p->ctx);
    if (n < 1) {
        ImGui::TextColored(v4(th->text_dim), "%s", "No matching packages.");
        return;
    }
    // These two track the listed packages regardless of the search, so typing a query that hides
    // the selected row does not move the selection.
    int32_t first_listed = -1;
    bool selected_listed = false;
    bool drawn = false;
    VantoLauncherCModPackage r;
    for (int32_t j = 0; j < n; ++j) {
        if (!fetch_package(p, j, &r) || !vis.listed(r.id)) continue;
        if (first_listed < 0) first_listed = j;
        if (j == m->mod_package_selected) selected_listed = true;
        if (!mod_text_matches(m->mod_search_text, &r)) continue;
        drawn = true;
        ImGui::PushID(j);
        char label[196];
        if (features)
            std::snprintf(label, sizeof label, "%s\n%s", r.name, r.version);
        else
            std::snprintf(label, sizeof label, "%s\n%s  %s", r.name, r.version,
                          r.enabled ? "[enabled]" : "[disabled]");
        if (data_selectable(label, j == m->mod_package_selected, ImVec2(0.0f, 52.0f),
                            ImGui::GetColorU32(ImGuiCol_Text)))
            m->mod_package_selected = j;
        // Taken before the notice is drawn, because the notice would become the last item and the
        // centre would no longer be the row's.
        s_probe.rows.emplace_back(j, centre(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
        if (r.has_notice) ImGui::TextColored(v4(th->warn), "%s", r.notice);
        ImGui::PopID();
    }
    // Repairs a selection that points at a concealed or vanished package: with package 0 concealed
    // and selected, first_listed is 1 and the selection moves to 1. When nothing is listed the
    // index stays put and draw_detail shows its hint.
    if (first_listed >= 0 && !selected_listed) m->mod_package_selected = first_listed;
    if (!drawn) ImGui::TextColored(v4(th->text_dim), "%s", "No matching packages.");
}

// The controls row: each control follows the one before it on the same line.
void next_in_row(bool* row_started) {
    // The first control only sets the flag and so starts a new line; without the test it would be
    // pulled up beside whatever was drawn before the row.
    if (*row_started) ImGui::SameLine();
    *row_started = true;
}

void draw_versions(LauncherModel* m, const VantoLauncherCModProvider* p, const VantoLauncherCModPackage& r,
                   bool* row_started) {
    if (!p->version_count || !p->version_get || !p->select) return;
    const int32_t count = p->version_count(p->ctx, r.id);
    // With a single installed version there is nothing to switch to, so no box is drawn and the
    // row flag stays untouched for the next control.
    if (count <= 1) return;
    next_in_row(row_started);
    ImGui::SetNextItemWidth(170.0f);
    const bool open = launcher_ui::begin_combo("##mod_version", r.version);
    s_probe.version_min = ImGui::GetItemRectMin();
    s_probe.version_max = ImGui::GetItemRectMax();
    // Read straight after the box, so it tells of the box and not of one of the entries drawn
    // below.
    const bool hovered = ImGui::IsItemHovered();
    if (open) {
        VantoLauncherCModVersion v;
        for (int32_t i = 0; i < count; ++i) {
            std::memset(&v, 0, sizeof v);
            if (!p->version_get(p->ctx, r.id, i, &v)) continue;
            v.version[sizeof v.version - 1] = '\0';
            ImGui::PushID(i);
            // The && order matters: select runs only on a click, and the failure is written only
            // when select refuses. `r` is a copy fetched earlier, so the box shows the new version
            // from the next draw on.
            if (data_selectable(v.version, v.selected != 0, ImVec2(0, 0),
                                ImGui::GetColorU32(ImGuiCol_Text)) &&
                !p->select(p->ctx, r.id, v.version))
                mod_status_failure(m, p);
            // Gives the current version the focus when the list opens.
            if (v.selected) ImGui::SetItemDefaultFocus();
            s_probe.version_entries.emplace_back(v.version,
                                                 centre(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (hovered) ImGui::SetTooltip("%s", "Select an installed version (rollback)");
}

void draw_remove(LauncherModel* m, const VantoLauncherCModProvider* p, const VantoLauncherCModPackage& r,
                 bool* row_started) {
    if (!r.removable) return;
    next_in_row(row_started);
    if (ImGui::Button("Remove")) ImGui::OpenPopup("Remove mod package?");
    s_probe.remove_min = ImGui::GetItemRectMin();
    s_probe.remove_max = ImGui::GetItemRectMax();
    // OpenPopup only marks the popup as open; this call runs on every draw and returns false while
    // it is closed. EndPopup may be called only after a true result, hence the early return.
    if (!ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    char text[320];
    std::snprintf(text, sizeof text, "Remove %s %s from this installation?", r.name, r.version);
    // An auto-resizing window takes its width from its contents, so the question needs a fixed
    // wrap position to keep a long package name from stretching it.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    s_probe.popup_text = text;
    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
    s_probe.popup_cancel_min = ImGui::GetItemRectMin();
    s_probe.popup_cancel_max = ImGui::GetItemRectMax();
    ImGui::SameLine();
    // Shares its label with the button in the detail pane, which is no conflict because the popup
    // is a window with an ID scope of its own.
    if (ImGui::Button("Remove", ImVec2(110, 0))) {
        if (p->remove && p->remove(p->ctx, r.id, r.version)) {
            // Steps to the preceding index: removing 3 selects 2, while 0 stays 0. Should that
            // index not be listed, draw_package_list moves the selection on the next draw.
            if (m->mod_package_selected > 0) --m->mod_package_selected;
        } else {
            mod_status_failure(m, p);
        }
        ImGui::CloseCurrentPopup();
    }
    s_probe.popup_remove_min = ImGui::GetItemRectMin();
    s_probe.popup_remove_max = ImGui::GetItemRectMax();
    ImGui::EndPopup();
}

void draw_package_options(LauncherModel* m, const VantoLauncherCModProvider* p, const LauncherTheme* th,
                          const VantoLauncherCModPackage& r) {
    if (!p->option_get) return;
    std::string group;
    VantoLauncherCModOption o;
    for (int32_t i = 0; i < int32_t(r.option_count); ++i) {
        std::memset(&o, 0, sizeof o);
        if (!p->option_get(p->ctx, r.id, i, &o)) continue;
        terminate(&o);
        // Reuses the package search for an option by putting its label, description and group into
        // a copy of the package record. Id and author remain the package's, so a query found in
        // either keeps all of its options visible.
        if (m->mod_search_text[0]) {
            VantoLauncherCModPackage probe = r;
            copy_text(probe.name, o.label);
            // Cut to the field like every record text.
            if (std::snprintf(probe.description, sizeof probe.description, "%s %s", o.description, o.group) <
                0)
                probe.description[0] = '\0';
            if (!mod_text_matches(m->mod_search_text, &probe)) continue;
        }
        // Comes after the search filter, so a group whose options are all filtered out gets no
        // heading.
        if (const char* heading = mod_option_group_heading(group, o.group)) {
            ImGui::Spacing();
            ImGui::TextColored(v4(th->accent), "%s", heading);
            ImGui::Separator();
        }
        // Stays empty when the provider has no choice_get, which gives an empty choice list. The
        // lambda captures this iteration's locals by reference and must not be kept beyond it.
        ModChoiceFetch fetch;
        if (p->choice_get)
            fetch = [&](int32_t index, VantoLauncherCModChoice* out) {
                return p->choice_get(p->ctx, r.id, o.id, index, out) != 0;
            };
        char value[128];
        if (draw_mod_option_widget(&o, value, fetch) &&
            !(p->set_option && p->set_option(p->ctx, r.id, o.id, value)))
            mod_status_failure(m, p);
    }
}

void draw_detail(LauncherModel* m, const VantoLauncherCModProvider* p, const LauncherTheme* th,
                 const ModPackageVisibility& vis, bool features) {
    VantoLauncherCModPackage r;
    // Fetched after the list has run, so a row clicked in this draw is already the one shown. A
    // failed fetch and a concealed package give the same hint.
    if (!fetch_package(p, m->mod_package_selected, &r) || !vis.listed(r.id)) {
        ImGui::TextColored(v4(th->text_dim), "%s", "Install or select a package to configure it.");
        return;
    }
    ImGui::TextColored(v4(th->link), "%s", r.name);
    ImGui::SameLine();
    ImGui::TextColored(v4(th->text_dim), "%s", r.version);
    if (r.author[0]) draw_linkified_mod_author(r.author, r.author_links, r.author_link_count, th);
    if (r.description[0]) ImGui::TextWrapped("%s", r.description);
    if (r.source_url[0]) {
        ImGui::TextColored(v4(th->text_dim), "%s", "Source: ");
        ImGui::SameLine(0.0f, 0.0f);
        draw_link(r.source_name[0] ? r.source_name : "Project page", r.source_url, th, -1);
    }
    if (r.license[0]) ImGui::TextColored(v4(th->text_dim), "License: %s", r.license);
    ImGui::Spacing();
    // Tells the version box and the Remove button whether something already stands in the row; in
    // feature mode there is no checkbox and the first of them starts the line.
    bool row_started = false;
    if (!features) {
        row_started = true;
        // The checkbox flips this local copy only. If the provider refuses, the next draw reads
        // the record again and the switch shows the provider's state.
        bool on = r.enabled != 0;
        if (ImGui::Checkbox(launcher_i18n_text("Enabled"), &on) &&
            !(p->enable && p->enable(p->ctx, r.id, on)))
            mod_status_failure(m, p);
        s_probe.enabled_min = ImGui::GetItemRectMin();
        s_probe.enabled_max = ImGui::GetItemRectMax();
    }
    draw_versions(m, p, r, &row_started);
    draw_remove(m, p, r, &row_started);
    ImGui::Separator();
    if (!features && r.option_count > 0) draw_package_options(m, p, th, r);
}

}  // namespace

// The unsigned cast lets bytes from 0x80 up pass, which a signed char would turn into negative
// numbers and refuse. The scheme is compared without regard to ASCII case.
bool mod_link_openable(const char* url) {
    if (!url) return false;
    // Blanks and control bytes have no place in a URL handed to the desktop.
    for (const char* c = url; *c; ++c)
        if (static_cast<unsigned char>(*c) <= 0x20 || *c == 0x7F) return false;
    for (const char* scheme : {"http://", "https://"}) {
        const size_t n = std::strlen(scheme);
        size_t i = 0;
        // Testing url[i] stops at the end of a URL shorter than the scheme. A URL starting with
        // "https" stops at i = 4 against the first scheme, "s" against ":", and is then tried
        // against the second.
        while (i < n && url[i] && (url[i] >= 'A' && url[i] <= 'Z' ? url[i] - 'A' + 'a' : url[i]) == scheme[i])
            ++i;
        if (i == n && url[n]) return true;
    }
    return false;
}

// A null provider, a null field and an empty text all give the default. The result is the
// provider's own text or a literal, so the caller does not own it.
const char* mod_archive_extension(const VantoLauncherCModProvider* p) {
    return p && p->package_extension && p->package_extension[0] ? p->package_extension : kDefaultExtension;
}

const char* mod_archive_description(const VantoLauncherCModProvider* p) {
    return p && p->package_description && p->package_description[0] ? p->package_description
                                                                    : kDefaultDescription;
}

// A package is concealed only when every fetched feature of it is concealed. With features A
// concealed, A shown and B concealed, the sets are {A, B} and {A}, and the difference leaves B. A
// package without features is in neither set and stays listed.
void ModPackageVisibility::scan(const VantoLauncherCModProvider* p) {
    all_ = true;
    concealed_only_.clear();
    if (!p || !p->hide_hidden_features || !p->feature_count || !p->feature_get) return;
    const int32_t n = p->feature_count(p->ctx);
    if (n <= 0) return;
    all_ = false;
    std::vector<std::string> shown;
    VantoLauncherCModFeature f;
    for (int32_t i = 0; i < n; ++i) {
        std::memset(&f, 0, sizeof f);
        if (!p->feature_get(p->ctx, i, &f)) continue;
        f.package_id[sizeof f.package_id - 1] = '\0';
        (launcher_mod_feature_concealed(p, &f) ? concealed_only_ : shown).emplace_back(f.package_id);
    }
    for (std::vector<std::string>* v : {&concealed_only_, &shown}) {
        // set_difference and the binary search in listed both need sorted input. Duplicates must
        // go because set_difference counts them: A concealed twice and shown once would otherwise
        // leave one A behind.
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    // A separate vector, since the output of set_difference must not overlap its inputs.
    std::vector<std::string> only;
    std::set_difference(concealed_only_.begin(), concealed_only_.end(), shown.begin(), shown.end(),
                        std::back_inserter(only));
    concealed_only_.swap(only);
}

bool ModPackageVisibility::listed(const char* package_id) const {
    if (all_ || !package_id) return true;
    return !std::binary_search(concealed_only_.begin(), concealed_only_.end(), std::string(package_id));
}

bool mod_text_matches(const char* query, const VantoLauncherCModPackage* pkg) {
    if (!query || !query[0]) return true;
    if (!pkg) return false;
    std::string hay;
    hay.reserve(1024);
    // strnlen bounds each field by its array, so a record that has not gone through terminate can
    // be searched too.
    hay.append(pkg->name, strnlen(pkg->name, sizeof pkg->name)).push_back(' ');
    hay.append(pkg->id, strnlen(pkg->id, sizeof pkg->id)).push_back(' ');
    hay.append(pkg->author, strnlen(pkg->author, sizeof pkg->author)).push_back(' ');
    hay.append(pkg->description, strnlen(pkg->description, sizeof pkg->description));
    std::string q(query);
    lower_ascii(hay);
    lower_ascii(q);
    return hay.find(q) != std::string::npos;
}

// Repeatedly takes the link name found earliest from `pos` on, whatever the order of the links.
// "red and blue" with links blue, red gives red at 0, the plain text " and ", then blue at 8, and
// ends with pos at 12.
std::vector<ModAuthorPiece> mod_author_pieces(const char* author, const VantoLauncherCModAuthorLink* links,
                                              int32_t count) {
    std::vector<ModAuthorPiece> out;
    if (!author || !author[0]) return out;
    const std::string text(author);
    if (!links || count < 1) {
        out.push_back({text, ""});
        return out;
    }
    // The count comes from the provider, so it is capped at the length of the record's link array.
    count = std::min<int32_t>(count, VANTO_LAUNCHER_MOD_AUTHOR_LINKS);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t best = std::string::npos;
        int32_t which = -1;
        for (int32_t k = 0; k < count; ++k) {
            const std::string label(links[k].name, strnlen(links[k].name, sizeof links[k].name));
            // An empty name would match at `pos` with length 0, `pos` would never advance and the
            // loop would not end.
            if (label.empty() || strnlen(links[k].url, sizeof links[k].url) == 0) continue;
            const size_t at = text.find(label, pos);
            // The strict comparison gives a tie to the link with the lower index.
            if (at != std::string::npos && at < best) {
                best = at;
                which = k;
            }
        }
        if (which < 0) {
            out.push_back({text.substr(pos), ""});
            break;
        }
        if (best > pos) out.push_back({text.substr(pos, best - pos), ""});
        const std::string label(links[which].name, strnlen(links[which].name, sizeof links[which].name));
        out.push_back(
            {label, std::string(links[which].url, strnlen(links[which].url, sizeof links[which].url))});
        pos = best + label.size();
    }
    return out;
}

void draw_linkified_mod_author(const char* author, const VantoLauncherCModAuthorLink* links, int32_t count,
                               const LauncherTheme* th) {
    if (!author || !author[0] || !th) return;
    const char* by = "by: ";
    dim_text(by, by + 4, th);
    int id = 0;
    for (const ModAuthorPiece& piece : mod_author_pieces(author, links, count)) {
        // Zero spacing joins the pieces, so the line reads like the unsplit author text.
        ImGui::SameLine(0.0f, 0.0f);
        if (piece.url.empty())
            dim_text(piece.text.data(), piece.text.data() + piece.text.size(), th);
        else
            draw_link(piece.text.c_str(), piece.url.c_str(), th, id++);
    }
}

const ModPackagesProbe& mod_packages_probe() {
    return s_probe;
}

void draw_mod_packages(LauncherModel* m, const LauncherTheme* th) {
    if (!m || !th || !m->mod_provider) return;
    const VantoLauncherCModProvider* p = provider_of(m);
    if (!p->package_count || !p->package_get) return;
    s_probe = ModPackagesProbe();
    const bool features = feature_mode(p);
    ModPackageVisibility vis;
    // One scan per draw serves both panes, instead of a pass over the features for each package.
    vis.scan(p);

    const char* ext = mod_archive_extension(p);
    char install[96];
    std::snprintf(install, sizeof install, "%s %s", launcher_i18n_text("Install"), ext);
    if (ImGui::Button(install)) {
        char pattern[64];
        std::snprintf(pattern, sizeof pattern, "*%s", ext);
        // The picker may answer frames later, so the callback captures the two pointers by value;
        // the model and the provider table must still exist then.
        ui_pick_file(m, launcher_i18n_text("Install Mod Package"), {pattern}, mod_archive_description(p),
                     [m, p](const char* path) { install_archive(m, p, path); });
    }
    s_probe.install_min = ImGui::GetItemRectMin();
    s_probe.install_max = ImGui::GetItemRectMax();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300.0f);
    // Edits the model's buffer in place, so the list and the options below already filter by the
    // new text in this draw.
    ImGui::InputTextWithHint("##mod_search", "Search mods and options...", m->mod_search_text,
                             sizeof m->mod_search_text);
    if (m->mod_status_text[0]) {
        ImGui::SameLine();
        ImGui::TextColored(v4(th->warn), "%s", m->mod_status_text);
    }
    ImGui::Spacing();
    ImGui::BeginChild("##mod_list", ImVec2(300.0f, 0.0f), true);
    draw_package_list(m, p, th, vis, features);
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##mod_detail", ImVec2(0.0f, 0.0f), true);
    draw_detail(m, p, th, vis, features);
    ImGui::EndChild();
}
