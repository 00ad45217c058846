// The files the room's mods need from this machine's user, the labels of
// the files other members still have to pick, and the "Mod files needed"
// prompt, which comes back only when the list of missing files grows.
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/builtin_picker.h"
#include "launcher/screens/lobby_rules.h"
#include "launcher/screens/lobby_screen.h"
#include "launcher/screens/mod_resources.h"

namespace {

// The key of missing files handled so far, which lobby_files_key_step compares with the current
// one. It outlives a single draw, so a dismissed prompt can stay dismissed.
std::string s_lobby_files_seen;
// Given to BeginPopupModal as its open flag, so the title bar's close button clears it directly.
bool s_lobby_files_open = false;

ImVec4 col(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

// Accepts a null model and then returns null, so callers need only test the provider.
const VantoLauncherCModProvider* provider_of(const LauncherModel* m) {
    return m ? static_cast<const VantoLauncherCModProvider*>(m->mod_provider) : nullptr;
}

// Pieces of `text` split at `sep`, empty ones dropped.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t at = 0;
    // Using <= is harmless at the end: an empty remainder is dropped. "a;;b" split at ';' gives
    // "a" and "b", with the empty piece in the middle left out.
    while (at <= text.size()) {
        size_t end = text.find(sep, at);
        if (end == std::string::npos) end = text.size();
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Removes spaces and tabs at both ends; a string of nothing else becomes empty.
std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

// Keeps the order of first appearance and ignores empty labels. The linear search suits the short
// lists used here.
void add_unique(std::vector<std::string>* list, const std::string& label) {
    if (label.empty()) return;
    for (const std::string& have : *list)
        if (have == label) return;
    list->push_back(label);
}

}  // namespace

// Turns a list such as "pkg/feat;pkg2/feat2" into readable labels joined by ", ". The provider on
// this machine supplies the names, so what comes out depends on what is installed here.
std::string lobby_files_labels(const LauncherModel* m, const char* list) {
    if (!list || !list[0]) return {};
    const VantoLauncherCModProvider* p = provider_of(m);
    std::vector<std::string> labels;
    for (const std::string& piece : split(list, ';')) {
        // Splits at the first slash, so further slashes belong to the feature. A piece without one
        // names no feature and is skipped.
        const size_t slash = piece.find('/');
        if (slash == std::string::npos) continue;
        const std::string package = piece.substr(0, slash), feature = piece.substr(slash + 1);
        std::vector<std::string> found;
        if (p && p->feature_resource_count && p->feature_resource_get) {
            const int32_t n = p->feature_resource_count(p->ctx, package.c_str(), feature.c_str());
            for (int32_t i = 0; i < n; ++i) {
                VantoLauncherCModResource r{};
                if (!p->feature_resource_get(p->ctx, package.c_str(), feature.c_str(), i, &r)) continue;
                // Whether the file is already selected here doesn't matter, as the list describes
                // what other members lack.
                if (!r.required) continue;
                r.label[sizeof r.label - 1] = 0;
                found.push_back(r.label);
            }
        }
        // Without a provider, or when it knows no required file for the feature, the feature id
        // stands in so that the entry doesn't vanish.
        if (found.empty()) found.push_back(feature);
        // Duplicates are compared after cleaning, in the form the user will see.
        for (const std::string& f : found) add_unique(&labels, lobby_peer_text(f.c_str(), f.size() + 1));
    }
    std::string out;
    for (size_t i = 0; i < labels.size(); ++i) out += (i ? ", " : "") + labels[i];
    return out;
}

// Walks plan entry, feature and resource in turn, and returns the required files that have no
// valid path on this machine. If one of the needed callbacks is absent the result is empty, which
// keeps the prompt closed.
std::vector<LobbyMissingFile> lobby_plan_missing_files(const LauncherModel* m,
                                                       const VantoLauncherCNetplayCallbacks* cb) {
    std::vector<LobbyMissingFile> out;
    const VantoLauncherCModProvider* p = provider_of(m);
    if (!p || !cb || !cb->plan_count || !cb->plan_get || !p->feature_resource_count || !p->feature_resource_get)
        return out;
    std::vector<std::string> labels;
    const int32_t count = cb->plan_count(cb->user);
    for (int32_t j = 0; j < count; ++j) {
        LobbyPlanEntry e{};
        // A mod that isn't installed here asks for no files yet; it joins the list once it is
        // installed.
        if (!cb->plan_get(cb->user, j, &e) || !e.installed_here) continue;
        e.package_id[sizeof e.package_id - 1] = 0;
        e.feature_ids[sizeof e.feature_ids - 1] = 0;
        // The raw id is kept for provider lookups, while the name is cleaned for display. Cleaning
        // the id could stop it from matching.
        const std::string package = e.package_id;
        std::string name = lobby_peer_text(e.name);
        if (name.empty()) name = lobby_peer_text(e.package_id);
        for (const std::string& raw : split(e.feature_ids, ',')) {
            // Allows for lists written as "a, b", where the second piece arrives with a leading
            // space.
            const std::string feature = trimmed(raw);
            if (feature.empty()) continue;
            const int32_t n = p->feature_resource_count(p->ctx, package.c_str(), feature.c_str());
            for (int32_t i = 0; i < n; ++i) {
                LobbyMissingFile f;
                f.resource = VantoLauncherCModResource{};
                if (!p->feature_resource_get(p->ctx, package.c_str(), feature.c_str(), i, &f.resource)) continue;
                VantoLauncherCModResource& r = f.resource;
                r.label[sizeof r.label - 1] = 0;
                r.id[sizeof r.id - 1] = 0;
                r.path[sizeof r.path - 1] = 0;
                // A file counts as settled only with both a path and path_ok; a path that is set
                // but not accepted is still missing.
                if (!r.required || (r.path[0] && r.path_ok)) continue;
                bool seen = false;
                // One row per label, even if several mods want the same file; the first one found
                // gives its package and feature. Settled files were skipped above, so they don't
                // hide a missing one with the same label.
                for (const std::string& l : labels) seen = seen || l == r.label;
                if (seen) continue;
                labels.push_back(r.label);
                f.package_id = package;
                f.feature_id = feature;
                f.package_name = name;
                out.push_back(f);
            }
        }
    }
    return out;
}

bool lobby_mod_files_prompt_open() {
    return s_lobby_files_open;
}

// The two statics describe one state and are cleared together.
void lobby_mod_files_reset_for_tests() {
    s_lobby_files_seen.clear();
    s_lobby_files_open = false;
}

void draw_lobby_mod_files_popup(LauncherModel* m, const LauncherTheme& theme, const VantoLauncherCNetplayCallbacks* cb,
                                bool is_host) {
    // Rebuilt on each draw, so a file drops out as soon as its path is accepted.
    const std::vector<LobbyMissingFile> files = lobby_plan_missing_files(m, cb);
    std::string key;
    // Two missing files a and b of package p give "p/a;p/b;". The key uses ids, so a changed label
    // or status doesn't alter it.
    for (const LobbyMissingFile& f : files) key += f.package_id + "/" + f.resource.id + ";";
    // Has to run before the popup code, because it updates the seen key and the open flag that the
    // code below reads.
    lobby_files_key_step(&s_lobby_files_seen, &s_lobby_files_open, key);

    const char* title = "Mod files needed";
    if (s_lobby_files_open && !g_picker.open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    if (!ImGui::BeginPopupModal(title, &s_lobby_files_open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // Also closes the prompt by itself once the last file has been selected.
    if (!s_lobby_files_open || files.empty()) {
        s_lobby_files_open = false;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520.0f);
    ImGui::TextUnformatted(is_host ? "Mods enabled for this lobby use files from your own copy of other games. "
                                     "Select them before you start the match."
                                   : "The host enabled mods that use files from your own copy of other games. "
                                     "Select them so the match can start.");
    for (const LobbyMissingFile& f : files) {
        // The buttons share their labels across rows, so the package and resource ids keep them
        // apart.
        ImGui::PushID((f.package_id + "/" + f.resource.id).c_str());
        ImGui::Separator();
        ImGui::TextUnformatted(f.resource.label);
        ImGui::SameLine();
        ImGui::TextColored(col(theme.text_dim), "(%s)", f.package_name.c_str());
        // This field and the status were not terminated when the list was built. The precision
        // limits the copy to the array's size less one, so neither is read past its end.
        if (f.resource.description[0]) {
            char desc[sizeof f.resource.description];
            std::snprintf(desc, sizeof desc, "%.*s", static_cast<int>(sizeof desc - 1), f.resource.description);
            ImGui::TextColored(col(theme.text_dim), "%s", desc);
        }
        char status[sizeof f.resource.status];
        std::snprintf(status, sizeof status, "%.*s", static_cast<int>(sizeof status - 1), f.resource.status);
        ImGui::TextColored(col(theme.warn), "%s", status[0] ? status : "Not selected");
        if (ImGui::Button(f.resource.path[0] ? "Change file" : "Select file"))
            pick_mod_feature_resource(m, f.package_id.c_str(), f.feature_id.c_str(), &f.resource, nullptr);
        ImGui::PopID();
    }
    ImGui::Separator();
    ImGui::Spacing();
    // Clears the open flag but leaves the seen key alone, so the same list isn't taken for a new
    // one on the next draw.
    if (ImGui::Button("Later", ImVec2(120, 0))) {
        s_lobby_files_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::PopTextWrapPos();
    ImGui::EndPopup();
}
