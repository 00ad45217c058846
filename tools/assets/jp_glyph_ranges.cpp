// Prints the code points ImGui loads for Japanese (its own table, so the cut
// font holds exactly what the launcher asks of it) as "hex-hex" ranges, one
// a line, for the font subsetter.
#include <cstdio>

#include <imgui.h>

int main() {
    ImFontAtlas atlas;  // the table is static; the atlas is only its way in
    const ImWchar* r = atlas.GetGlyphRangesJapanese();
    for (; r[0] && r[1]; r += 2) std::printf("%04X-%04X\n", unsigned(r[0]), unsigned(r[1]));
    return 0;
}
