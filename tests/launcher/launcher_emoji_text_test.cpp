// Emoji in the screens' texts: display and plain forms, glyph aliases for
// ImGui's 16-bit characters, the field callback, SDL text and the flag.
#include "launcher/screens/emoji_text.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <string>

#include "launcher/launcher_theme.h"
#include "launcher/screens/toolkit.h"
#include "launcher/ui/vanto_emoji.h"
#include "support/test_files.h"
#include "support/test_paths.h"

using namespace launcher_ui;

namespace {

// Test input: a four-byte emoji that the forms below replace while it is in use.
const std::string kGrin = "\xF0\x9F\x98\x80";   // U+1F600
const std::string kWink = "\xF0\x9F\x98\x89";   // U+1F609
// Display form of sprite 0. Sprite i is U+F0000 + i, so the first emoji a test shows comes back as
// this character.
const std::string kFirst = "\xF3\xB0\x80\x80";  // U+F0000
// Glyph form of the same sprite, U+E000 + i. It fits ImGui's 16-bit characters, and in UTF-8 it
// takes three bytes where the emoji and the display form take four.
const std::string kAlias0 = "\xEE\x80\x80";     // U+E000

// Encodes one code point as UTF-8 in three or four bytes. There is no shorter form, so cp must be
// at least 0x800: 0xE007 gives EE 80 87.
std::string u8(char32_t cp) {
    std::string s;
    if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

// The buffer starts full of 0x7F and is read back up to the first zero byte. A terminator left out
// by emoji_display would therefore show as trailing 0x7F bytes in the comparison.
std::string display(const std::string& text, size_t cap = 1024) {
    std::string out(cap, '\x7F');
    emoji_display(text.c_str(), out.data(), cap);
    return std::string(out.c_str());
}
std::string restore(const std::string& text) {
    char out[1024];
    emoji_restore(text.c_str(), out);
    return out;
}

class EmojiText : public testing::Test {
protected:
    // The sprite table is global and numbers its entries in order of first use. Emptying it here
    // is what lets each test expect its first emoji as sprite 0. The size of 20 switches the
    // replacement on, since at 0 text passes through unchanged.
    void SetUp() override {
        vanto_emoji_reset_for_tests();
        emoji_reset_sprites_for_tests();
        g_emoji_px = 20;
    }
    void TearDown() override {
        emoji_reset_sprites_for_tests();
        g_emoji_px = 0;
        vanto_emoji_reset_for_tests();
    }
};

TEST_F(EmojiText, WithoutAFontSizeTextStaysAsItIs) {
    g_emoji_px = 0;
    EXPECT_EQ(display("ab" + kGrin), "ab" + kGrin);
    EXPECT_TRUE(g_emoji_sprites.empty());
}

TEST_F(EmojiText, OneSpritePerSequenceAndBackByteForByte) {
    const std::string text = "hi " + kGrin + " and " + kGrin + "!";
    const std::string shown = display(text);
    // Both occurrences name the same sprite, so repeating an emoji costs no second table entry.
    EXPECT_EQ(shown, "hi " + kFirst + " and " + kFirst + "!");
    ASSERT_EQ(g_emoji_sprites.size(), 1u);
    EXPECT_TRUE(g_emoji_sprites[0].rendered);
    EXPECT_EQ(g_emoji_sprites[0].codepoint, 0xF0000u);
    EXPECT_TRUE(g_emoji_atlas_dirty);
    // The running byte total must match the pixels held; with one sprite that is simply its own
    // buffer.
    EXPECT_EQ(g_emoji_sprite_bytes, g_emoji_sprites[0].rgba.size());
    EXPECT_EQ(restore(shown), text);

    // The glyph form for ImGui, and back.
    EXPECT_EQ(emoji_glyph_form(text.c_str()), "hi " + kAlias0 + " and " + kAlias0 + "!");
    EXPECT_EQ(restore(emoji_glyph_form(text.c_str())), text);
    // Private-use characters that name no sprite are copied as they are.
    const std::string stray = u8(0xF0005) + u8(0xE007);
    // U+F0005 would be sprite 5 and U+E007 sprite 7, but the table holds just sprite 0, so neither
    // has a sequence to return to.
    EXPECT_EQ(restore(stray), stray);
}

TEST_F(EmojiText, CodePointsGoWholeOrNotAtAll) {
    // Making the sprite beforehand leaves the buffer size as the one thing that differs between
    // the next two calls.
    display(kGrin);  // sprite 0
    EXPECT_EQ(display("ab" + kGrin, 6), "ab");  // 2 + 4 bytes need a seventh for the terminator
    // The display form is four bytes too: 2 + 4 + 1 for the terminator fills the seven bytes
    // exactly.
    EXPECT_EQ(display("ab" + kGrin, 7), "ab" + kFirst);
    EXPECT_EQ(display("abcdef", 4), "abc");
    // One byte has room for the terminator alone. Without it the 0x7F filler would come back
    // instead of an empty string.
    EXPECT_EQ(display("", 1), "");
}

TEST_F(EmojiText, TheTableStopsAt1024Sprites) {
    // 1,024 distinct emoji from the emoji-by-default blocks.
    const char32_t ranges[][2] = {{0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}};
    size_t made = 0;
    // The first two ranges give 848 and 128 emoji, so the remaining 48 come from U+1F900 to
    // U+1F92F. The count is tested in the inner loop, which then does nothing more once the table
    // is full.
    for (const auto& r : ranges)
        for (char32_t cp = r[0]; cp <= r[1] && made < kEmojiSpriteMax; ++cp, ++made) display(u8(cp));
    ASSERT_EQ(g_emoji_sprites.size(), kEmojiSpriteMax);
    // The loop above stopped before U+1F9F0, so this one is new to the full table. An emoji
    // already in the table would not test the limit.
    const std::string next = u8(0x1F9F0);
    EXPECT_EQ(display("x" + next), "x" + next);
    EXPECT_EQ(g_emoji_sprites.size(), kEmojiSpriteMax);
    // The pixel memory has a bound of its own, apart from the number of sprites: 8,388,607 +
    // 4,194,304 = 12,582,911 bytes.
    EXPECT_LE(g_emoji_sprite_bytes, 0x7FFFFFu + 2048u * 2048u);
}

TEST_F(EmojiText, EditedFieldsTakeGlyphsAndKeepTheCursorAfterThem) {
    // "ab" + typed emoji + "cd", cursor right after what was typed.
    const std::string typed = "ab" + kGrin + "cd";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", typed.c_str());
    ImGuiInputTextCallbackData d{};
    d.EventFlag = ImGuiInputTextFlags_CallbackEdit;
    d.Flags = ImGuiInputTextFlags_CallbackEdit;
    d.Buf = buf;
    d.BufSize = sizeof buf;
    d.BufTextLen = int(typed.size());
    // Positions are byte offsets: two letters plus the four bytes of the emoji.
    d.CursorPos = 6;
    EXPECT_EQ(emoji_input_callback(&d), 0);
    EXPECT_EQ(std::string(buf), "ab" + kAlias0 + "cd");
    // The glyph is one byte shorter than the emoji, so the cursor moves from 6 to 5 to stay right
    // behind it. Left at 6 it would stand after the "c".
    EXPECT_EQ(d.CursorPos, 5);
    // Both ends of the selection follow the cursor, so nothing is selected and the next key does
    // not overwrite text.
    EXPECT_EQ(d.SelectionStart, 5);
    EXPECT_EQ(d.SelectionEnd, 5);
    // ImGui takes over a buffer changed inside a callback only when this flag is set.
    EXPECT_TRUE(d.BufDirty);

    // Already in glyph form: nothing changes.
    d.BufDirty = false;
    d.CursorPos = 2;
    emoji_input_callback(&d);
    EXPECT_FALSE(d.BufDirty);
    EXPECT_EQ(d.CursorPos, 2);
    // Other events are not touched.
    std::snprintf(buf, sizeof buf, "%s", kWink.c_str());
    // The buffer was rewritten behind the callback data's back, so the length has to be set by
    // hand to the four bytes of the emoji.
    d.BufTextLen = 4;
    d.EventFlag = ImGuiInputTextFlags_CallbackAlways;
    emoji_input_callback(&d);
    EXPECT_EQ(std::string(buf), kWink);
}

TEST_F(EmojiText, SdlTextEventsArriveAsGlyphs) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", (kGrin + "x").c_str());
    // The event is changed in place, so whatever reads it afterwards, such as ImGui's text input,
    // gets the glyph.
    emoji_sdl_event(&e);
    EXPECT_EQ(std::string(e.text.text), kAlias0 + "x");
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    emoji_sdl_event(&key);
    EXPECT_EQ(key.type, uint32_t(SDL_KEYDOWN));
}

// Through real ImGui frames: ImGui drops typed private-use characters, so an
// emoji typed into an emoji field must still arrive as its sprite, while a
// field without the emoji callback loses it as before and holds nothing odd.
TEST_F(EmojiText, TypedEmojiReachAnEmojiFieldAsItsSprite) {
    // The fixture has no ImGui context, so this test makes and destroys its own.
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither loads nor saves window settings, which keeps runs
    // independent of each other.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(640.0f, 480.0f);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // ImGui needs a built font atlas before its first frame. The pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    char emoji_field[64] = "";
    char plain_field[64] = "";
    int focus = -1;  // the field to take the keyboard in the next frame
    auto frame = [&] {
        ImGui::NewFrame();
        ImGui::Begin("fields");
        // The request applies to the next widget submitted, so it has to stand directly before its
        // field. Clearing focus further down makes it a single request.
        if (focus == 0) ImGui::SetKeyboardFocusHere();
        // Edit events come when the text has changed, Always events on each frame while the field
        // is active. A character that ImGui drops changes nothing and so brings no Edit event,
        // which is why the field asks for both.
        ImGui::InputText("##emoji", emoji_field, sizeof emoji_field,
                         ImGuiInputTextFlags_CallbackEdit | ImGuiInputTextFlags_CallbackAlways,
                         emoji_input_callback);
        if (focus == 1) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##plain", plain_field, sizeof plain_field);
        focus = -1;
        ImGui::End();
        ImGui::Render();
    };
    // Sends text along the whole path: SDL event, conversion to glyphs, ImGui's input queue, then
    // one frame in which the active field reads it.
    auto type = [&](const std::string& text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", text.c_str());
        emoji_sdl_event(&e);
        io.AddInputCharactersUTF8(e.text.text);
        frame();
    };
    const std::string dice = "\xF0\x9F\x8E\xB2";  // U+1F3B2

    focus = 0;
    // The focus request takes effect in a later frame, so the field needs a few frames to become
    // active before text is sent.
    for (int i = 0; i < 3; ++i) frame();
    type("a" + dice);
    type(kGrin);
    // The dice were seen first and are sprite 0, the grin is sprite 1. The letter typed in the
    // same event as the dice keeps its place in front of them.
    EXPECT_EQ(std::string(emoji_field), "a" + kAlias0 + u8(0xE001));
    EXPECT_EQ(restore(emoji_field), "a" + dice + kGrin);

    focus = 1;
    for (int i = 0; i < 3; ++i) frame();
    type(dice + "b");
    EXPECT_EQ(std::string(plain_field), "b");
    // The emoji dropped by the plain field must not turn up later in the field that had the focus
    // before.
    EXPECT_EQ(std::string(emoji_field), "a" + kAlias0 + u8(0xE001));
    ImGui::DestroyContext(ctx);
}

// The atlas holds sprite i as glyph U+E000 + i, drawn in its own colours.
TEST_F(EmojiText, TheAtlasHoldsColouredGlyphsUnderTheAlias) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    const LauncherTheme theme = launcher_theme_for_system("psx");
    emoji_install_render_hooks();
    // The sprite has to exist before apply_scale builds the atlas, or there would be no glyph to
    // find at U+E000.
    display(kGrin);
    // What apply_scale writes to stderr is caught and thrown away.
    testing::internal::CaptureStderr();
    apply_scale(theme, 1.0f, nullptr, nullptr, nullptr, nullptr);
    testing::internal::GetCapturedStderr();
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    // This lookup gives null for a missing character. The ordinary one would return the fallback
    // glyph and hide the difference.
    const ImFontGlyph* g = font->FindGlyphNoFallback(ImWchar(0xE000));
    ASSERT_NE(g, nullptr);
    // A coloured glyph keeps its own colours instead of being tinted with the text colour.
    EXPECT_EQ(g->Colored, 1u);
    // Creating the sprite marked the atlas as out of date; building it clears the mark.
    EXPECT_FALSE(g_emoji_atlas_dirty);
    EXPECT_EQ(font->FindGlyphNoFallback(ImWchar(0xE001)), nullptr);
    // The hooks are global, so they are taken out again before the next test runs.
    set_emoji_render_hooks(nullptr);
    ImGui::DestroyContext(ctx);
}

class CountryFlag : public EmojiText {
protected:
    void SetUp() override {
        // The emoji state is reset first, so that sprites counted in a test come from the flag it
        // draws.
        EmojiText::SetUp();
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(400, 200);
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_for_system("psx");
        testing::internal::CaptureStderr();
        apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        ImGui::DestroyContext(ctx_);
        EmojiText::TearDown();
    }
    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
};

TEST_F(CountryFlag, OnlyTwoLettersDrawAnything) {
    // One letter, a digit, three letters, nothing, and punctuation. An unmoved cursor shows that
    // no item was submitted for them.
    for (const char* bad : {"j", "1a", "jpn", "", "j-"}) {
        ImGui::NewFrame();
        ImGui::Begin("t");
        const ImVec2 at = ImGui::GetCursorScreenPos();
        np_draw_country_flag(&theme_, bad);
        const ImVec2 after = ImGui::GetCursorScreenPos();
        EXPECT_EQ(at.x, after.x) << bad;
        EXPECT_EQ(at.y, after.y) << bad;
        ImGui::End();
        ImGui::Render();
    }
    np_draw_country_flag(&theme_, nullptr);
}

TEST_F(CountryFlag, TheFontDrawsTheFlagWithItsLettersAsATooltip) {
    ImGui::NewFrame();
    ImGui::Begin("t");
    const ImVec2 at = ImGui::GetCursorScreenPos();
    np_draw_country_flag(&theme_, "jp");
    // Sizes and positions refer to the current window and its last item, so they are read before
    // End.
    const ImVec2 item = ImGui::GetItemRectSize();
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::End();
    ImGui::Render();
    // One glyph: the regional-indicator pair became sprite 0.
    ASSERT_EQ(g_emoji_sprites.size(), 1u);
    EXPECT_TRUE(g_emoji_sprites[0].rendered);
    // The lower-case letters become U+1F1EF and U+1F1F5, J and P counted from regional indicator A
    // at U+1F1E6. The pair is stored as one sequence.
    EXPECT_EQ(g_emoji_sprites[0].sequence, "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5");
    EXPECT_EQ(after.y, at.y);  // same line
    // The cursor waits 6 pixels to the right of the flag, ready for the next item on the line.
    EXPECT_FLOAT_EQ(after.x, at.x + item.x + 6.0f);
}

TEST_F(CountryFlag, WithoutAnyWayToDrawItTheCodeShowsDimmed) {
    karvo_test::TempDir dir;
    // The configuration names a directory that is not created, so fontconfig finds no font that
    // could draw the flag.
    karvo_test::spit(dir.path() / "fonts.conf",
                     "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + (dir.path() / "none").string() +
                         "</dir></fontconfig>\n");
    const char* old = std::getenv("FONTCONFIG_FILE");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("FONTCONFIG_FILE", (dir.path() / "fonts.conf").c_str(), 1);
    // The reset comes after the variable is set, so that font state from before the change is not
    // used again.
    vanto_emoji_reset_for_tests();
    ImGui::NewFrame();
    ImGui::Begin("t");
    const ImVec2 at = ImGui::GetCursorScreenPos();
    np_draw_country_flag(&theme_, "jp");
    const ImVec2 item = ImGui::GetItemRectSize();
    const ImVec2 after = ImGui::GetCursorScreenPos();
    const float want = ImGui::CalcTextSize("[JP]").x;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImU32 dim = ImGui::ColorConvertFloat4ToU32(
        ImVec4(theme_.text_dim[0], theme_.text_dim[1], theme_.text_dim[2], theme_.text_dim[3]));
    // The code is the last thing drawn so far, so the newest vertex carries its colour. This has
    // to be read before the window ends.
    const bool dim_seen = list->VtxBuffer.Size > 0 && list->VtxBuffer.back().col == dim;
    ImGui::End();
    ImGui::Render();
    // The environment is put back before the checks. A variable that was not set is removed again,
    // since an empty value is not the same as none.
    if (old)
        ::setenv("FONTCONFIG_FILE", saved.c_str(), 1);
    else
        ::unsetenv("FONTCONFIG_FILE");
    EXPECT_FLOAT_EQ(item.x, want);
    EXPECT_FLOAT_EQ(after.x, at.x + want + 6.0f);
    EXPECT_TRUE(dim_seen);
    // A sequence that could not be drawn leaves no entry in the table.
    EXPECT_TRUE(g_emoji_sprites.empty());
}

}  // namespace
