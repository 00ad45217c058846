// The wrappers stand in for ImGui::ItemAdd, ImGui::RenderText,
// ImGui::RenderTextWrapped and ImGui::RenderTextClipped wherever the widgets call them (the linker's
// --wrap, set where ImGui is linked): they note what the frame lays out and
// hand every call on unchanged. Calls made inside ImGui's own core file
// (window title bars) do not pass through them.
#include "launcher/screens/layout_probe.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>

namespace {

// Rounding of ImGui's clip rectangles: a control may overhang by this much.
constexpr float kSlack = 1.0f;

struct Probe {
    bool recording = false;
    std::vector<LayoutProbeNote> notes, kept_notes;
    std::vector<LayoutProbeNote> items, kept_items;  // every control, as a note without a kind
};

Probe& probe() {
    static Probe p;
    return p;
}

LayoutProbeNote make(const char* kind, const char* window, const ImRect& r, const ImRect& lim) {
    LayoutProbeNote n;
    n.kind = kind;
    n.window = window ? window : "";
    n.x0 = r.Min.x, n.y0 = r.Min.y, n.x1 = r.Max.x, n.y1 = r.Max.y;
    n.lim_x0 = lim.Min.x, n.lim_y0 = lim.Min.y, n.lim_x1 = lim.Max.x, n.lim_y1 = lim.Max.y;
    return n;
}

bool past_x(const ImRect& r, const ImRect& lim, float slack = kSlack) {
    return r.Max.x > lim.Max.x + slack || r.Min.x < lim.Min.x - slack;
}

bool past_y(const ImRect& r, const ImRect& lim) {
    return r.Max.y > lim.Max.y + kSlack || r.Min.y < lim.Min.y - kSlack;
}

void record_item(const ImRect& bb) {
    ImGuiContext* g = GImGui;
    if (!g || !g->CurrentWindow) return;
    // Rules and spacers: nothing a user reads or presses.
    if (bb.GetWidth() <= 0.0f || bb.GetHeight() <= 1.5f) return;
    ImGuiWindow* w = g->CurrentWindow;
    // The title bar's own buttons sit above the inner rectangle by design.
    if (!(w->Flags & ImGuiWindowFlags_NoTitleBar) && bb.Max.y <= w->TitleBarRect().Max.y + kSlack) return;
    Probe& p = probe();
    // The window's (or the table column's) visible area across; its own
    // inner rectangle down, since a parent that scrolls can always bring it up.
    const ImRect across = w->ClipRect;
    const ImRect down = w->InnerRect;
    // A header cell is its background, which spreads over the cell padding
    // on both sides; its label sits inside the column.
    float slack = kSlack;
    if (const ImGuiTable* t = g->CurrentTable; t && t->IsInsideRow && (t->RowFlags & ImGuiTableRowFlags_Headers))
        slack += t->CellPaddingX + t->OuterPaddingX + t->CellSpacingX1 + t->CellSpacingX2;
    p.items.push_back(make("", w->Name, bb, across));
    if (!w->ScrollbarX && past_x(bb, across, slack)) p.notes.push_back(make("clipped-x", w->Name, bb, across));
    if (!w->ScrollbarY && past_y(bb, down)) p.notes.push_back(make("clipped-y", w->Name, bb, down));
}

// The first text drawn in the control just added names it (and its notes).
void label_last(const ImVec2& at, const char* text, const char* end) {
    Probe& p = probe();
    if (p.items.empty() || !text) return;
    LayoutProbeNote& last = p.items.back();
    if (!last.label.empty()) return;
    if (at.x < last.x0 - 2.0f || at.x > last.x1 + 2.0f || at.y < last.y0 - 2.0f || at.y > last.y1 + 2.0f) return;
    const char* stop = end ? end : text + std::strlen(text);
    const char* hash = nullptr;
    for (const char* c = text; c + 1 < stop; ++c)
        if (c[0] == '#' && c[1] == '#') {
            hash = c;
            break;
        }
    last.label.assign(text, hash ? hash : stop);
    for (auto it = p.notes.rbegin(); it != p.notes.rend(); ++it) {
        if (it->x0 != last.x0 || it->y0 != last.y0 || it->x1 != last.x1 || it->y1 != last.y1) break;
        if (it->label.empty()) it->label = last.label;
    }
}

void check_label(const ImVec2& pos_min, const ImVec2& pos_max, const char* text, const char* text_end,
                 const ImVec2* known, const ImVec2& align, const ImRect* clip) {
    if (!text) return;
    const char* end = ImGui::FindRenderedTextEnd(text, text_end);
    if (end == text) return;
    const ImVec2 size = known ? *known : ImGui::CalcTextSize(text, end, false);
    float x = pos_min.x;
    if (align.x > 0.0f) x = ImMax(x, x + (pos_max.x - pos_min.x - size.x) * align.x);
    // Inside a frame (a button) a label may use the frame's padding but must
    // keep half of it: one that reaches the frame's edge reads as cut even
    // though its last letter still shows. Without a frame it ends at pos_max.
    const float limit = clip ? ImMax(pos_max.x, clip->Max.x - ImGui::GetStyle().FramePadding.x * 0.5f) : pos_max.x;
    label_last(pos_min, text, end);
    if (size.x <= 0.0f || x + size.x <= limit + kSlack) return;
    ImGuiContext* g = GImGui;
    const char* window = g && g->CurrentWindow ? g->CurrentWindow->Name : "";
    LayoutProbeNote n = make("label-cut", window, ImRect(x, pos_min.y, x + size.x, pos_min.y + size.y),
                             ImRect(pos_min.x, pos_min.y, limit, pos_max.y));
    n.label.assign(text, end);
    probe().notes.push_back(n);
}

// Windows against their parent's visible area, root windows against the screen.
void check_windows() {
    ImGuiContext* g = GImGui;
    if (!g) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImRect screen(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y));
    Probe& p = probe();
    for (ImGuiWindow* w : g->Windows) {
        if (!w->Active || w->Hidden || w->SkipItems) continue;
        if (std::strncmp(w->Name, "Debug##Default", 14) == 0) continue;
        const ImRect r = w->Rect();
        const bool child = (w->Flags & ImGuiWindowFlags_ChildWindow) && !(w->Flags & ImGuiWindowFlags_Popup);
        if (child && w->ParentWindow) {
            const ImGuiWindow* parent = w->ParentWindow;
            if (!parent->ScrollbarX && past_x(r, parent->InnerClipRect))
                p.notes.push_back(make("window", w->Name, r, parent->InnerClipRect));
            else if (!parent->ScrollbarY && past_y(r, parent->InnerRect))
                p.notes.push_back(make("window", w->Name, r, parent->InnerRect));
        } else if (!child && (past_x(r, screen) || past_y(r, screen))) {
            p.notes.push_back(make("window", w->Name, r, screen));
        }
    }
}

}  // namespace

void layout_probe_text(const ImVec2& at, const char* text) {
    Probe& p = probe();
    if (!p.recording || !text || !*text || p.items.empty()) return;
    label_last(at, text, nullptr);
    const LayoutProbeNote& last = p.items.back();
    const ImVec2 size = ImGui::CalcTextSize(text);
    if (at.x + size.x <= last.x1 + kSlack) return;
    ImGuiContext* g = GImGui;
    LayoutProbeNote n = make("label-cut", g && g->CurrentWindow ? g->CurrentWindow->Name : "",
                             ImRect(at.x, at.y, at.x + size.x, at.y + size.y),
                             ImRect(last.x0, last.y0, last.x1, last.y1));
    n.label = text;
    p.notes.push_back(n);
}

void layout_probe_frame_begin(bool record) {
    Probe& p = probe();
    p.recording = record;
    p.items.clear();
    p.notes.clear();
}

void layout_probe_frame_end() {
    Probe& p = probe();
    if (!p.recording) return;
    check_windows();
    p.recording = false;
    p.kept_items.swap(p.items);
    p.kept_notes.swap(p.notes);
    p.items.clear();
    p.notes.clear();
}

const std::vector<LayoutProbeNote>& layout_probe_notes() {
    return probe().kept_notes;
}

int layout_probe_item_count() {
    return int(probe().kept_items.size());
}

const LayoutProbeNote* layout_probe_find(const char* label) {
    if (!label || !*label) return nullptr;
    for (const LayoutProbeNote& n : probe().kept_items)
        if (n.label == label) return &n;
    return nullptr;
}

bool layout_probe_write(const char* path) {
    if (!path || !*path) return false;
    FILE* f = std::fopen(path, "w");
    if (!f) return false;
    const Probe& p = probe();
    // One line per record: a label's own line breaks and tabs become spaces.
    auto flat = [](std::string s) {
        for (char& c : s)
            if (c == '\n' || c == '\t' || c == '\r') c = ' ';
        return s;
    };
    auto line = [f, &flat](const char* head, const LayoutProbeNote& n) {
        std::fprintf(f, "%s\t%s\t%s\t%s\t%.1f %.1f %.1f %.1f\t%.1f %.1f %.1f %.1f\n", head, n.kind.c_str(),
                     flat(n.window).c_str(), flat(n.label).c_str(), n.x0, n.y0, n.x1, n.y1, n.lim_x0, n.lim_y0,
                     n.lim_x1, n.lim_y1);
    };
    for (const LayoutProbeNote& n : p.kept_items) line("item", n);
    for (const LayoutProbeNote& n : p.kept_notes) line("clipped", n);
    return std::fclose(f) == 0;
}

// ---- the wrapped entry points ------------------------------------------------

extern "C" {
bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* nav_bb,
                                              ImGuiItemFlags extra);
void __real__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(ImVec2 pos, const char* text, const char* text_end,
                                                  bool hide_after_hash);
void __real__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(ImVec2 pos, const char* text, const char* text_end,
                                                          float wrap_width);
void __real__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(
    const ImVec2& pos_min, const ImVec2& pos_max, const char* text, const char* text_end,
    const ImVec2* text_size_if_known, const ImVec2& align, const ImRect* clip_rect);

bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* nav_bb,
                                              ImGuiItemFlags extra) {
    if (probe().recording) record_item(bb);
    return __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(bb, id, nav_bb, extra);
}

void __wrap__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(ImVec2 pos, const char* text, const char* text_end,
                                                  bool hide_after_hash) {
    if (probe().recording && text) {
        const char* end = hide_after_hash ? ImGui::FindRenderedTextEnd(text, text_end)
                                          : (text_end ? text_end : text + std::strlen(text));
        if (end != text) label_last(pos, text, end);
    }
    __real__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(pos, text, text_end, hide_after_hash);
}

// Plain and wrapped texts (ImGui::Text and its kin) come through here.
void __wrap__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(ImVec2 pos, const char* text, const char* text_end,
                                                          float wrap_width) {
    if (probe().recording && text) label_last(pos, text, text_end ? text_end : text + std::strlen(text));
    __real__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(pos, text, text_end, wrap_width);
}

void __wrap__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(
    const ImVec2& pos_min, const ImVec2& pos_max, const char* text, const char* text_end,
    const ImVec2* text_size_if_known, const ImVec2& align, const ImRect* clip_rect) {
    if (probe().recording) check_label(pos_min, pos_max, text, text_end, text_size_if_known, align, clip_rect);
    __real__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(pos_min, pos_max, text, text_end,
                                                                           text_size_if_known, align, clip_rect);
}
}
