// The built-in browser is redrawn from its text fields every frame: the
// folder is listed, filtered and sorted anew, so a file that appears shows
// on the next frame and nothing goes stale. Only the overwrite arm, the
// message and the focus request carry over between frames. The listing
// takes file types from the folder read and draws only the rows in view,
// so a folder of thousands of files stays cheap.
#include "launcher/screens/builtin_picker.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "platform/env.h"

namespace fs = std::filesystem;

BuiltinPickerState g_picker;
bool g_picker_escape_pressed = false;

namespace {

constexpr size_t kMaxAnswer = 511;  // what the callbacks' path buffers hold
constexpr float kModalMargin = 16.0f;       // between the modal and the screen's edges
constexpr float kWizardHeightShare = 0.92f;  // the wizard's height limit, of the screen
constexpr float kMinListHeight = 96.0f;

// Copies whole UTF-8 characters only: a cut never leaves half a character.
void put(char* dst, size_t size, const char* src) {
    size_t n = std::strlen(src);
    if (n >= size) {
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

fs::path current_folder() {
    std::error_code ec;
    fs::path p = fs::current_path(ec);
    return ec ? fs::path() : p;
}

fs::path start_point(const LauncherModel* m, const PickRequest& req) {
    std::error_code ec;
    if (!req.initial_path.empty()) {
        const fs::path p(req.initial_path);
        if (is_file(p) || is_dir(p)) return p;
    }
    if (m && is_file(m->media_path)) return fs::path(m->media_path);
    if (const char* app = platform::env_get("VANTO_APPIMAGE_PATH")) {
        const fs::path parent = fs::path(app).parent_path();
        if (is_dir(parent)) return parent;
    }
    if (const char* home = platform::env_get("HOME")) return fs::path(home);
    return current_folder();
}

void clear_selection() {
    g_picker.name[0] = '\0';
    g_picker.message[0] = '\0';
}

void go_to(const std::string& folder) {
    put(g_picker.folder, sizeof g_picker.folder, folder.c_str());
    clear_selection();
}

ImVec4 colour(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

void text_in(const float c[4], const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void finish_from_frame(bool modal, const std::string& path) {
    if (modal) ImGui::CloseCurrentPopup();
    builtin_picker_finish(path.c_str());
}

// The main button's checks; true when the picker finished.
bool confirm(bool modal) {
    BuiltinPickerState& p = g_picker;
    if (p.kind == 2) {
        if (!is_dir(p.folder)) {
            put(p.message, sizeof p.message, "Open an existing folder first.");
            return false;
        }
        finish_from_frame(modal, p.folder);
        return true;
    }
    if (p.kind == 1) {
        const fs::path typed(p.name);
        if (typed.empty() || typed.filename().empty()) {
            put(p.message, sizeof p.message, "Type a file name to save as.");
            return false;
        }
        const fs::path target = typed.is_absolute() ? typed : fs::path(p.folder) / typed;
        const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(p.folder);
        if (!is_dir(parent)) {
            put(p.message, sizeof p.message, "That folder does not exist.");
            return false;
        }
        std::error_code ec;
        const fs::file_status st = fs::status(target, ec);
        if (fs::exists(st)) {
            // A folder or a device is never replaced.
            if (!fs::is_regular_file(st)) {
                p.overwrite_armed = false;
                put(p.message, sizeof p.message, "Type a file name to save as.");
                return false;
            }
            if (!p.overwrite_armed) {
                p.overwrite_armed = true;
                put(p.message, sizeof p.message, "That file already exists. Press Overwrite to replace it.");
                return false;
            }
        }
        finish_from_frame(modal, target.string());
        return true;
    }
    if (!is_file(p.name) || !builtin_picker_matches(p.name)) {
        if (!p.filter_label.empty()) {
            std::string text = "Select an existing file matching: " + p.filter_label;
            put(p.message, sizeof p.message, text.c_str());
        } else {
            put(p.message, sizeof p.message, "Select an existing file of the right type.");
        }
        return false;
    }
    finish_from_frame(modal, p.name);
    return true;
}

// The picker's patterns lowered; empty when one of them takes every name.
std::vector<std::string> lowered_patterns() {
    std::vector<std::string> out;
    for (const std::string& raw : g_picker.patterns) {
        std::string pat = lower(raw);
        if (pat.empty() || pat == "*" || pat == "*.*") return {};
        out.push_back(std::move(pat));
    }
    return out;
}

// `name` already lowered, `patterns` from lowered_patterns().
bool name_matches(const std::string& name, const std::vector<std::string>& patterns) {
    if (patterns.empty()) return true;
    for (const std::string& pat : patterns) {
        if (pat[0] == '*') {
            const size_t n = pat.size() - 1;
            if (name.size() >= n && name.compare(name.size() - n, n, pat, 1, n) == 0) return true;
        } else if (name == pat) {
            return true;
        }
    }
    return false;
}

}  // namespace

void open_builtin_picker(LauncherModel* m, PickRequest req) {
    g_picker = BuiltinPickerState();
    BuiltinPickerState& p = g_picker;
    p.open = true;
    p.kind = req.kind;
    p.in_wizard = req.in_wizard;
    p.patterns = std::move(req.patterns);
    p.filter_label = std::move(req.filter_label);
    p.on_pick = std::move(req.on_pick);
    const char* title = !req.title.empty() ? req.title.c_str()
                        : p.kind == 2      ? "Select folder"
                        : p.kind == 1      ? "Save file"
                                           : "Select file";
    put(p.title, sizeof p.title, title);

    fs::path start = start_point(m, req);
    const bool asked = !req.initial_path.empty() && start == fs::path(req.initial_path);
    if (is_file(start)) {
        // Preselect the file the request names, or a fallback (the disc)
        // only when it is of the asked type: a package or zip request does
        // not start with the disc in its name field.
        const bool preselect = p.kind != 2 && (asked || (p.kind == 0 && builtin_picker_matches(start)));
        if (preselect && start.string().size() < sizeof p.name) put(p.name, sizeof p.name, start.c_str());
        start = start.parent_path();
    }
    // A cut folder would be another folder: an over-long one is not used.
    if (!is_dir(start) || start.string().size() >= sizeof p.folder) start = current_folder();
    put(p.folder, sizeof p.folder, start.c_str());
    p.focus_name = true;
}

bool builtin_picker_matches(const fs::path& path) {
    if (g_picker.patterns.empty()) return true;
    return name_matches(lower(path.filename().string()), lowered_patterns());
}

void builtin_picker_finish(const char* path) {
    PickCallback cb = std::move(g_picker.on_pick);
    // The path may point into the state that the reset clears.
    const bool have = path != nullptr;
    std::string answer = have ? path : "";
    g_picker = BuiltinPickerState();
    if (have && answer.size() > kMaxAnswer) {
        // A cut path would name another file.
        std::fprintf(stderr, "[launcher] path too long: %s\n", answer.c_str());
        if (cb) cb(nullptr);
        return;
    }
    if (cb) cb(have ? answer.c_str() : nullptr);
}

float builtin_picker_list_height(bool modal) {
    // The window may grow to the screen (less a margin) as a modal, to the
    // wizard's limit inside it; the list gives up height so that the name
    // line, a message line and the buttons below it always fit.
    const ImGuiStyle& st = ImGui::GetStyle();
    const float screen = ImGui::GetMainViewport()->Size.y;
    const float room = modal ? screen - 2.0f * kModalMargin : screen * kWizardHeightShare;
    const float above = ImGui::GetCursorPosY();
    float below = st.ItemSpacing.y;                                     // after the list
    if (g_picker.kind != 2) below += ImGui::GetFrameHeightWithSpacing();  // name line
    below += ImGui::GetTextLineHeightWithSpacing();                      // message
    below += 6.0f + st.ItemSpacing.y + 34.0f + st.WindowPadding.y + st.WindowBorderSize * 2.0f;
    return std::clamp(room - above - below, kMinListHeight, 300.0f);
}

bool builtin_picker_list(const std::string& folder, int32_t kind, std::vector<PickerEntry>* out) {
    out->clear();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return ec == std::errc::permission_denied;
    const std::vector<std::string> patterns = g_picker.patterns.empty() ? std::vector<std::string>()
                                                                        : lowered_patterns();
    struct Item {
        PickerEntry entry;
        std::string key;  // the lowered name: matched and sorted on
    };
    std::vector<Item> items;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& e = *it;
        // The type comes with the folder read; only a link or an unknown
        // type costs a stat, and a link whose target is gone is left out.
        std::error_code tec;
        const bool dir = e.is_directory(tec);
        if (tec) continue;
        const std::string& full = e.path().native();
        const size_t slash = full.rfind('/');
        std::string key = lower(full.substr(slash == std::string::npos ? 0 : slash + 1));
        if (kind == 2 ? !dir : !dir && !name_matches(key, patterns)) continue;
        items.push_back(Item{PickerEntry{e.path(), dir}, std::move(key)});
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
        return a.key < b.key;
    });
    out->reserve(items.size());
    for (Item& i : items) out->push_back(std::move(i.entry));
    return true;
}

void draw_builtin_rom_picker_contents(LauncherModel*, const LauncherTheme& th, bool modal) {
    BuiltinPickerState& p = g_picker;
    if (!p.open) return;
    // Escape cancels, as Cancel does (in the wizard too, which stays open).
    const bool escape = g_picker_escape_pressed || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    if (escape && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) {
        g_picker_escape_pressed = false;
        if (modal) ImGui::CloseCurrentPopup();
        builtin_picker_finish(nullptr);
        return;
    }

    text_in(th.accent, p.title);
    text_in(th.text_dim, "Built-in browser (no desktop file-picker service required)");
    if (!p.filter_label.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, colour(th.text_dim));
        ImGui::Text("Showing: %s", p.filter_label.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::Dummy(ImVec2(0.0f, 6.0f));

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(launcher_i18n_text("Folder"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500.0f);
    if (ImGui::InputText("##builtin_picker_directory", p.folder, sizeof p.folder,
                         ImGuiInputTextFlags_EnterReturnsTrue)) {
        if (is_dir(p.folder))
            p.message[0] = '\0';
        else
            put(p.message, sizeof p.message, "That folder does not exist or cannot be opened.");
    }

    if (ImGui::Button("Up", ImVec2(82.0f, 30.0f))) {
        const fs::path parent = fs::path(p.folder).parent_path();
        if (!parent.empty()) go_to(parent.string());
    }
    ImGui::SameLine();
    if (ImGui::Button("Home", ImVec2(82.0f, 30.0f))) {
        if (const char* home = platform::env_get("HOME")) go_to(home);
    }

    std::vector<PickerEntry> entries;
    if (!builtin_picker_list(p.folder, p.kind, &entries) && !p.message[0])
        put(p.message, sizeof p.message, "Unable to open this folder.");

    std::string go_folder, pick_file;
    bool went = false, picked = false;
    ImGui::BeginChild("##builtin_picker_entries", ImVec2(0.0f, builtin_picker_list_height(modal)), true);
    // Only the rows in view are drawn; the clipper still submits the row a
    // keyboard move goes to, so the move scrolls to it.
    std::string label;
    ImGuiListClipper clipper;
    clipper.Begin(int(entries.size()), ImGui::GetTextLineHeightWithSpacing());
    while (clipper.Step()) {
        for (int index = clipper.DisplayStart; index < clipper.DisplayEnd; ++index) {
            const PickerEntry& e = entries[size_t(index)];
            const std::string& full = e.path.native();
            label.assign(e.is_dir ? "[Folder] " : "");
            label += e.path.filename().native();
            const bool selected = !e.is_dir && full == p.name;
            // The name is drawn as text over an unnamed row, so a "##" in a
            // file name shows whole instead of starting an id.
            ImGui::PushID(index);
            const ImVec2 at = ImGui::GetCursorPos();
            const bool clicked = ImGui::Selectable("##entry", selected);
            const ImVec2 after = ImGui::GetCursorPos();
            ImGui::SetCursorPos(at);
            ImGui::TextUnformatted(label.c_str());
            ImGui::SetCursorPos(after);
            ImGui::PopID();
            if (clicked) {
                if (e.is_dir) {
                    go_folder = full;
                    went = true;
                } else {
                    pick_file = full;
                    picked = true;
                }
            }
        }
    }
    clipper.End();
    ImGui::EndChild();
    // Applied after the list so the listing drawn this frame stays whole.
    if (went) go_to(go_folder);
    if (picked) {
        put(p.name, sizeof p.name, pick_file.c_str());
        p.message[0] = '\0';
    }

    if (p.kind != 2) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(p.kind == 1 ? "Save as" : "File");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1.0f);
        if (p.focus_name) {
            ImGui::SetKeyboardFocusHere();
            p.focus_name = false;
        }
        if (ImGui::InputText("##builtin_picker_selected", p.name, sizeof p.name)) p.overwrite_armed = false;
    }

    if (p.message[0]) text_in(th.warn, p.message);
    ImGui::Dummy(ImVec2(0.0f, 6.0f));

    const char* main_label = p.kind == 2                        ? "Use this folder"
                             : p.kind == 1 && p.overwrite_armed ? "Overwrite"
                             : p.kind == 1                      ? "Save here"
                                                                : "Use selected file";
    if (ImGui::Button(main_label, ImVec2(180.0f, 34.0f)) && confirm(modal)) return;
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(110.0f, 34.0f))) {
        if (modal) ImGui::CloseCurrentPopup();
        builtin_picker_finish(nullptr);
    }
}

void draw_builtin_picker_modal(LauncherModel* m, const LauncherTheme& theme) {
    if (!g_picker.open || g_picker.in_wizard) return;
    const char* id = "##builtin_picker_modal";
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(720.0f, 0.0f), ImVec2(720.0f, 1.0e6f));
    // No title bar: the picker's own heading names the request.
    if (ImGui::BeginPopupModal(id, nullptr,
                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar)) {
        draw_builtin_rom_picker_contents(m, theme, true);
        ImGui::EndPopup();
    }
}
