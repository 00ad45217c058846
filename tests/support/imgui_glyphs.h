// What a headless ImGui frame drew, read back from a draw list: each glyph
// is a quad whose corners carry its atlas rectangle, so the text (spaces
// left out, they draw nothing) and where each character sits can be found
// without a screenshot. Printable ASCII of the default font only.
#pragma once
#include <imgui.h>

#include <string>
#include <vector>

namespace karvo_test {

struct DrawnGlyphs {
    std::string text;         // in drawing order, no spaces
    std::vector<ImVec2> at;   // top-left corner of each character of text
    // Whether `words` was drawn (its spaces are ignored).
    bool shows(const std::string& words) const;
    // A point inside the first character of `words`; (-1, -1) when not drawn.
    ImVec2 where(const std::string& words) const;
};

DrawnGlyphs drawn_glyphs(const ImDrawList* list);

}  // namespace karvo_test
