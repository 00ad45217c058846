// Option widgets over the provider's flat records. Provider texts are data:
// every record is copied and terminated before use, and drawn through
// TextUnformatted, never as a format.
#include "launcher/screens/mod_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/screens/toolkit.h"

namespace {

constexpr float kFieldX = 260.0f;
constexpr float kFieldWidth = 230.0f;
constexpr float kTooltipWrap = 420.0f;
constexpr size_t kValueSize = 128;

template <size_t N>
void terminate(char (&s)[N]) {
    s[N - 1] = '\0';
}

// A provider's record may arrive without terminators.
VantoLauncherCModOption terminated(const VantoLauncherCModOption& in) {
    VantoLauncherCModOption o = in;
    terminate(o.id);
    terminate(o.label);
    terminate(o.description);
    terminate(o.group);
    terminate(o.value);
    terminate(o.default_value);
    return o;
}

void copy_value(char* out, const char* text) {
    std::snprintf(out, kValueSize, "%s", text ? text : "");
}

const VantoLauncherCModProvider* provider_of(const LauncherModel* m) {
    return m ? static_cast<const VantoLauncherCModProvider*>(m->mod_provider) : nullptr;
}

void lower_ascii(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

void field_label(const char* label) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(kFieldX);
    ImGui::SetNextItemWidth(kFieldWidth);
}

bool fetch_choice(const ModChoiceFetch& fetch, int32_t i, VantoLauncherCModChoice* c) {
    std::memset(c, 0, sizeof *c);
    if (!fetch || !fetch(i, c)) return false;
    terminate(c->value);
    terminate(c->label);
    return true;
}

bool draw_choice(const VantoLauncherCModOption& o, char* value, const ModChoiceFetch& fetch) {
    auto get = [&](int32_t i, VantoLauncherCModChoice* c) { return fetch_choice(fetch, i, c); };
    const std::string preview = mod_choice_preview(&o, value, fetch);
    field_label(o.label);
    if (!launcher_ui::begin_combo("##choice", preview.c_str())) return false;
    bool changed = false;
    std::string picked;
    for (int32_t i = 0; i < o.choice_count; ++i) {
        VantoLauncherCModChoice c;
        if (!get(i, &c)) continue;
        const bool selected = std::strcmp(c.value, value) == 0;
        ImGui::PushID(i);
        if (ImGui::Selectable(c.label, selected)) {
            picked = c.value;
            changed = true;
        }
        if (selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
    if (changed) copy_value(value, picked.c_str());
    return changed;
}

// ImGui::GetID would keep an active field alive before it is drawn, which
// hides the step buttons' group from the active-item tracking.
ImGuiID field_id(const char* name) {
    return ImGui::GetCurrentWindow()->GetIDNoKeepAlive(name);
}

struct IntegerEdit {
    int64_t value = 0;
    std::string text;  // the provider value the edit was last set from
};

}  // namespace

std::string mod_choice_preview(const VantoLauncherCModOption* opt, const char* value,
                               const ModChoiceFetch& fetch) {
    const char* v = value ? value : "";
    if (!opt) return v;
    for (int32_t i = 0; i < opt->choice_count; ++i) {
        VantoLauncherCModChoice c;
        if (!fetch_choice(fetch, i, &c) || std::strcmp(c.value, v) != 0) continue;
        return c.label[0] ? c.label : c.value;
    }
    return v;
}

int64_t mod_integer_parse(const char* value, int64_t min) {
    if (!value || !*value) return 0;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(value, &end, 10);
    if (errno == ERANGE || end == value || *end != '\0') return min;
    return int64_t(v);
}

int64_t mod_integer_clamp(int64_t v, int64_t min, int64_t max) {
    if (v > max) v = max;
    if (v < min) v = min;
    return v;
}

int64_t mod_integer_commit_value(int64_t v, int64_t min, int64_t max, int64_t step) {
    v = mod_integer_clamp(v, min, max);
    const uint64_t grid = step > 0 ? uint64_t(step) : 1u;
    // The distance from min can exceed INT64_MAX; unsigned arithmetic keeps
    // the whole range defined, and v - remainder never drops below min.
    const uint64_t rest = (uint64_t(v) - uint64_t(min)) % grid;
    return int64_t(uint64_t(v) - rest);
}

const char* mod_option_group_heading(std::string& current, const char* group) {
    const char* g = group ? group : "";
    if (current == g) return nullptr;
    current = g;
    return *g ? current.c_str() : "General";
}

bool draw_mod_text_option(const VantoLauncherCModOption* opt, char* out) {
    // The field being edited keeps its text in `edit`; every other field is
    // drawn over a scratch copy of its own value, so drawing them cannot
    // overwrite what the user is typing.
    static ImGuiID owner = 0;
    static char edit[kValueSize];
    static char scratch[kValueSize];
    if (!opt || !out) return false;
    const VantoLauncherCModOption o = terminated(*opt);
    field_label(o.label);
    const ImGuiID id = field_id("##text");
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // An owner that stopped being drawn while active lost its edit.
    if (owner == id && g.ActiveId != id && g.ActiveIdPreviousFrame != id) owner = 0;
    char* buf = owner == id ? edit : scratch;
    if (owner != id) copy_value(scratch, o.value);
    ImGui::InputText("##text", buf, kValueSize);
    if (ImGui::IsItemActivated() && owner != id) {
        owner = id;
        std::memcpy(edit, scratch, kValueSize);
        buf = edit;
    }
    bool done = false;
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        copy_value(out, buf);
        done = true;
    }
    if (ImGui::IsItemDeactivated() && owner == id) owner = 0;
    return done;
}

bool draw_mod_integer_option(const VantoLauncherCModOption* opt, char* out) {
    static auto* edits = new std::unordered_map<ImGuiID, IntegerEdit>();
    static const struct Free {
        ~Free() { delete edits; }
    } free_at_exit;
    if (!opt || !out) return false;
    const VantoLauncherCModOption o = terminated(*opt);
    field_label(o.label);
    const int64_t parsed = mod_integer_parse(o.value, o.min);
    IntegerEdit& st = (*edits)[field_id("##integer")];
    if (st.text != o.value) {
        st.value = mod_integer_clamp(parsed, o.min, o.max);
        st.text = o.value;
    }
    const int64_t step = o.step > 0 ? o.step : 1;
    const bool changed =
        ImGui::InputScalar("##integer", ImGuiDataType_S64, &st.value, &step, nullptr, nullptr, 0);
    const bool commit = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
    if (!commit) return false;
    st.value = mod_integer_commit_value(st.value, o.min, o.max, o.step);
    std::snprintf(out, kValueSize, "%lld", static_cast<long long>(st.value));
    st.text = out;
    return true;
}

bool draw_mod_option_widget(const VantoLauncherCModOption* opt, char* value, const ModChoiceFetch& fetch) {
    if (!opt || !value) return false;
    const VantoLauncherCModOption o = terminated(*opt);
    ImGui::PushID(o.id);
    copy_value(value, o.value);
    bool changed = false;
    char out[kValueSize] = {};
    switch (o.type) {
        case 0: {
            bool on = std::strcmp(o.value, "true") == 0;
            if (ImGui::Checkbox(o.label, &on)) {
                copy_value(value, on ? "true" : "false");
                changed = true;
            }
            break;
        }
        case 1:
            changed = draw_choice(o, value, fetch);
            break;
        case 3:
            if (draw_mod_text_option(&o, out)) {
                copy_value(value, out);
                changed = true;
            }
            break;
        default:
            if (draw_mod_integer_option(&o, out)) {
                copy_value(value, out);
                changed = true;
            }
            break;
    }
    if (o.description[0] && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(kTooltipWrap);
        ImGui::TextUnformatted(o.description);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    ImGui::PopID();
    return changed;
}

void draw_mod_feature_option(LauncherModel* m, const VantoLauncherCModFeature* feature,
                             const VantoLauncherCModOption* opt) {
    if (!feature || !opt) return;
    const VantoLauncherCModProvider* p = provider_of(m);
    VantoLauncherCModFeature f = *feature;
    terminate(f.id);
    terminate(f.package_id);
    const VantoLauncherCModOption o = terminated(*opt);
    ModChoiceFetch fetch;
    if (p && p->feature_choice_get)
        fetch = [&](int32_t i, VantoLauncherCModChoice* c) {
            return p->feature_choice_get(p->ctx, f.package_id, f.id, o.id, i, c) != 0;
        };
    char value[kValueSize];
    const bool disabled = o.disabled != 0;
    if (disabled) ImGui::BeginDisabled();
    const bool changed = draw_mod_option_widget(&o, value, fetch);
    if (disabled) {
        ImGui::EndDisabled();
        return;
    }
    if (!changed) return;
    if (!p || !p->feature_set_option || !p->feature_set_option(p->ctx, f.package_id, f.id, o.id, value))
        mod_status_failure(m, p);
}

bool mod_feature_text_matches(const char* query, const VantoLauncherCModFeature* feature) {
    if (!query || !*query) return true;
    if (!feature) return false;
    auto part = [](const char* s, size_t cap) { return std::string(s, strnlen(s, cap)); };
    const VantoLauncherCModFeature& f = *feature;
    std::string text = part(f.name, sizeof f.name);
    for (const std::string& s :
         {part(f.id, sizeof f.id), part(f.group, sizeof f.group), part(f.author, sizeof f.author),
          part(f.description, sizeof f.description), part(f.package_name, sizeof f.package_name),
          part(f.package_id, sizeof f.package_id), part(f.diagnostic, sizeof f.diagnostic)}) {
        text += ' ';
        text += s;
    }
    if (f.channel == 1) text += std::string(" ") + launcher_i18n_text("EXPERIMENTAL");
    if (f.channel == 2) text += std::string(" ") + launcher_i18n_text("DEVELOPER");
    std::string q = query;
    lower_ascii(q);
    lower_ascii(text);
    return text.find(q) != std::string::npos;
}

bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
    const VantoLauncherCModFeature& x = a.feature;
    const VantoLauncherCModFeature& y = b.feature;
    auto cmp = [](const char* l, size_t nl, const char* r, size_t nr) {
        return std::string(l, strnlen(l, nl)).compare(std::string(r, strnlen(r, nr)));
    };
    int c = cmp(x.group, sizeof x.group, y.group, sizeof y.group);
    if (c == 0) c = cmp(x.name, sizeof x.name, y.name, sizeof y.name);
    if (c == 0) c = cmp(x.package_id, sizeof x.package_id, y.package_id, sizeof y.package_id);
    if (c == 0) c = cmp(x.id, sizeof x.id, y.id, sizeof y.id);
    return c < 0;
}

void mod_status_write(LauncherModel* m, const char* text) {
    if (!m) return;
    const char* t = text ? text : "";
    const size_t cap = sizeof m->mod_status_text - 1;
    size_t n = strnlen(t, cap + 1);
    if (n > cap) {
        n = cap;
        // Back up to the start of the character that would be split.
        while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(m->mod_status_text, t, n);
    m->mod_status_text[n] = '\0';
}

void mod_status_failure(LauncherModel* m, const VantoLauncherCModProvider* provider) {
    const char* e = provider && provider->error ? provider->error(provider->ctx) : nullptr;
    mod_status_write(m, e && *e ? e : "The mod operation failed.");
}

void mod_feature_install_picked(LauncherModel* m, const char* path) {
    if (!path || !m) return;
    const VantoLauncherCModProvider* p = provider_of(m);
    if (p && p->install && p->install(p->ctx, path))
        mod_status_write(m, launcher_i18n_text("Package installed. Changes apply when you press PLAY."));
    else
        mod_status_failure(m, p);
}

PickCallback mod_feature_install_callback(LauncherModel* m) {
    return [m](const char* path) { mod_feature_install_picked(m, path); };
}
