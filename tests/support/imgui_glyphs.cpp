/*
 * Turns a draw list back into text by matching the texture corners of its quads against the glyphs
 * of the first font in the atlas, then searches that text. Characters and positions are added in
 * pairs, so an index found in text is also valid in at.
 */
#include "support/imgui_glyphs.h"

#include <algorithm>

namespace karvo_test {
namespace {

std::string squeeze(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

}  // namespace

bool DrawnGlyphs::shows(const std::string& words) const {
    return text.find(squeeze(words)) != std::string::npos;
}

ImVec2 DrawnGlyphs::where(const std::string& words) const {
    const size_t i = text.find(squeeze(words));
    return i == std::string::npos ? ImVec2(-1, -1) : ImVec2(at[i].x + 3.0f, at[i].y + 5.0f);
}

DrawnGlyphs drawn_glyphs(const ImDrawList* list) {
    DrawnGlyphs out;
    if (!list) return out;
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    const ImVector<ImDrawVert>& v = list->VtxBuffer;
    for (int i = 0; i + 3 < v.Size; ++i)
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Codepoint > 32 && g.Codepoint < 127 && v[i].uv.x == g.U0 && v[i].uv.y == g.V0 &&
                v[i + 2].uv.x == g.U1 && v[i + 2].uv.y == g.V1) {
                out.text += char(g.Codepoint);
                out.at.push_back(v[i].pos);
                // With the loop's own step this passes the whole quad. Without a match the scan
                // moves by one vertex, so it finds glyphs again after shapes that do not have four
                // vertices.
                i += 3;
                break;
            }
    return out;
}

}  // namespace karvo_test
