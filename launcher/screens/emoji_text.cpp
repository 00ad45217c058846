/*
 * Converts text between plain UTF-8 emoji and private code points that stand for rendered sprites.
 * The display form counts from kEmojiDisplayBase in four bytes, the glyph form from
 * kEmojiSpriteBase in three, and in both the offset is an index into the shared g_emoji_sprites
 * table. Drawing, clipboard and input code goes through emoji_glyph_form, which restores plain
 * text, registers sprites and then maps them to glyphs. Typed emoji take a detour: emoji_sdl_event
 * rewrites them as carrier pairs, and emoji_input_callback turns those back into glyphs.
 */
#include "launcher/screens/emoji_text.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "launcher/launcher_theme.h"
#include "launcher/screens/toolkit.h"
#include "launcher/ui/vanto_emoji.h"

namespace launcher_ui {
namespace {

// Compared before a new sprite is rendered, so the last one accepted can carry the total past this
// value.
constexpr uint64_t kSpriteBytesMax = 0x7FFFFF;

// Maps a sequence to its index in g_emoji_sprites. Sprites are only appended, so an index holds
// until both containers are cleared together.
std::unordered_map<std::string, size_t> g_emoji_lookup;

// Bytes of the character at s[i] (1 for a stray or cut one) and its code point.
size_t char_at(const char* s, size_t n, size_t i, uint32_t* cp) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Counts continuation bytes, with 9 marking a byte that cannot start a character. The last
    // byte needed, at i + need, must lie inside the text: a three-byte lead at 0 with n = 2 counts
    // as cut. Returning 1 then keeps callers moving forward.
    size_t need = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 9;
    if (need == 9 || (need && i + need >= n)) {
        *cp = 0xFFFD;
        return 1;
    }
    uint32_t v = need == 0 ? b : need == 1 ? (b & 0x1F) : need == 2 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k <= need; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            *cp = 0xFFFD;
            return 1;
        }
        v = (v << 6) | (c & 0x3F);
    }
    *cp = v;
    return need + 1;
}

// Writes three bytes below 0x10000 and four from there on, without a terminator. There is no
// shorter branch, so `cp` must be at least 0x800. For example, 0xFDD0 becomes EF B7 90.
void put_utf8(uint32_t cp, char* out) {
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
    } else {
        out[0] = char(0xF0 | (cp >> 18));
        out[1] = char(0x80 | ((cp >> 12) & 0x3F));
        out[2] = char(0x80 | ((cp >> 6) & 0x3F));
        out[3] = char(0x80 | (cp & 0x3F));
    }
}

// The sprite of a sequence, created (and rendered) on first sight; -1 when
// the limits are reached.
long sprite_for(const std::string& seq) {
    auto it = g_emoji_lookup.find(seq);
    if (it != g_emoji_lookup.end()) return long(it->second);
    // Checked after the lookup, so sequences already in the table keep resolving once the limits
    // are reached.
    if (g_emoji_sprites.size() >= kEmojiSpriteMax || g_emoji_sprite_bytes > kSpriteBytesMax) return -1;
    EmojiSprite s;
    s.sequence = seq;
    // The table size before the push is the new sprite's index, which ties its code point to its
    // slot.
    s.codepoint = kEmojiDisplayBase + uint32_t(g_emoji_sprites.size());
    s.atlas_glyph = -1;
    VantoEmojiImage img{};
    if (vanto_emoji_render(seq.data(), seq.size(), g_emoji_px, &img)) {
        s.width = img.width;
        s.height = img.height;
        s.rgba.assign(img.pixels, img.pixels + size_t(img.width) * size_t(img.height) * 4);
        s.rendered = true;
        g_emoji_sprite_bytes += s.rgba.size();
        g_emoji_atlas_dirty = true;
    }
    vanto_emoji_free(&img);
    // A sequence that failed to render is stored too, with `rendered` left unset, so it is not
    // tried again on each call. emoji_display then shows its original bytes.
    g_emoji_sprites.push_back(std::move(s));
    g_emoji_lookup.emplace(seq, g_emoji_sprites.size() - 1);
    return long(g_emoji_sprites.size() - 1);
}

bool render_hook(const char* sequence, int px, int32_t* w, int32_t* h, std::vector<uint8_t>* rgba) {
    VantoEmojiImage img{};
    if (!vanto_emoji_render(sequence, std::strlen(sequence), px, &img)) return false;
    *w = img.width;
    *h = img.height;
    rgba->assign(img.pixels, img.pixels + size_t(img.width) * size_t(img.height) * 4);
    vanto_emoji_free(&img);
    return true;
}

// Owns the text whose pointer clipboard_get returns, which stays valid until the next call.
std::string s_clipboard;

const char* clipboard_get(void*) {
    char* text = SDL_GetClipboardText();
    s_clipboard = emoji_glyph_form(text ? text : "");
    SDL_free(text);
    return s_clipboard.c_str();
}

// Sprite code points mean nothing outside this process, so they become real emoji sequences before
// other programs can read them. At most 1023 bytes are passed on.
void clipboard_set(void*, const char* text) {
    char plain[1024];
    emoji_restore(text ? text : "", plain);
    SDL_SetClipboardText(plain);
}

// ImGui drops typed characters in the private-use block, where the sprite
// glyphs live, so a typed emoji travels into an emoji field as two
// noncharacters (U+FDD0 + index / 32, U+FDD0 + index % 32) that the field's
// callback turns into the glyph. Only while such a field has the keyboard:
// any other field would keep them as they are.
constexpr uint32_t kCarrierBase = 0xFDD0;
constexpr uint32_t kCarrierCount = 32;
static_assert(kCarrierCount * kCarrierCount >= kEmojiSpriteMax, "two carriers name every sprite");
// Starts at -2 so that even at frame count 0 the difference is 2, which emoji_sdl_event does not
// take for a recent field.
int g_emoji_field_frame = -2;

bool is_carrier(uint32_t cp) { return cp >= kCarrierBase && cp < kCarrierBase + kCarrierCount; }

// Carrier pairs become glyphs; a lone carrier is dropped.
std::string carriers_to_glyphs(const char* text, size_t n) {
    std::string out;
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        const size_t len = char_at(text, n, i, &cp);
        if (len != 3 || !is_carrier(cp)) {
            out.append(text + i, len);
            i += len;
            continue;
        }
        uint32_t lo = 0;
        if (i + 3 < n && char_at(text, n, i + 3, &lo) == 3 && is_carrier(lo)) {
            // Carriers 0xFDD2 and 0xFDD6 give 2 * 32 + 6 = sprite 70. A pair naming an index
            // outside the table is consumed without output.
            const uint32_t index = (cp - kCarrierBase) * kCarrierCount + (lo - kCarrierBase);
            if (index < g_emoji_sprites.size()) {
                char a[3];
                put_utf8(kEmojiSpriteBase + index, a);
                out.append(a, 3);
            }
            i += 6;
        } else {
            i += 3;
        }
    }
    return out;
}

}  // namespace

void emoji_display(const char* text, char* out, size_t cap) {
    if (!out || cap == 0) return;
    size_t o = 0;
    const size_t n = text ? std::strlen(text) : 0;
    size_t pos = 0;
    auto copy = [&](const char* p, size_t len) {
        // `o` never passes cap - 1, so this cannot wrap, and one byte stays free for the
        // terminator.
        const size_t room = cap - 1 - o;
        const size_t k = std::min(len, room);
        std::memcpy(out + o, p, k);
        o += k;
        return k == len;
    };
    while (pos < n && o < cap - 1) {
        size_t off = 0, len = 0;
        if (!vanto_emoji_scan(text, n, pos, &off, &len)) {
            copy(text + pos, n - pos);
            break;
        }
        if (!copy(text + pos, off - pos)) break;
        pos = off + len;
        const std::string seq(text + off, len);
        // With no emoji size set yet, nothing is registered and the sequence stays as plain text.
        long sprite = g_emoji_px > 0 ? sprite_for(seq) : -1;
        if (sprite < 0 || !g_emoji_sprites[size_t(sprite)].rendered) {
            if (!copy(seq.data(), seq.size())) break;
            continue;
        }
        if (o + 4 > cap - 1) break;  // a code point goes whole or not at all
        put_utf8(g_emoji_sprites[size_t(sprite)].codepoint, out + o);
        o += 4;
    }
    out[o] = 0;
}

// Accepts plain, display and glyph text, even mixed. `out` is really a pointer, so the caller must
// provide the full 1024 bytes.
void emoji_restore(const char* display, char out[1024]) {
    size_t o = 0;
    const size_t n = display ? std::strlen(display) : 0;
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        const size_t len = char_at(display, n, i, &cp);
        const char* piece = display + i;
        size_t piece_len = len;
        const uint32_t count = uint32_t(g_emoji_sprites.size());
        // The bound is the current table size, so a private code point with no sprite is copied
        // unchanged.
        if (len == 4 && cp >= kEmojiDisplayBase && cp < kEmojiDisplayBase + count) {
            piece = g_emoji_sprites[cp - kEmojiDisplayBase].sequence.data();
            piece_len = g_emoji_sprites[cp - kEmojiDisplayBase].sequence.size();
        } else if (len == 3 && cp >= kEmojiSpriteBase && cp < kEmojiSpriteBase + count) {
            piece = g_emoji_sprites[cp - kEmojiSpriteBase].sequence.data();
            piece_len = g_emoji_sprites[cp - kEmojiSpriteBase].sequence.size();
        }
        // A piece goes in whole or the text ends before it, so an emoji sequence is never split.
        if (o + piece_len > 1023) break;
        std::memcpy(out + o, piece, piece_len);
        o += piece_len;
        i += len;
    }
    out[o] = 0;
}

std::string emoji_glyph_form(const char* text) {
    char display[1024];
    char plain[1024];
    emoji_restore(text ? text : "", plain);  // a glyph-form text is accepted too
    emoji_display(plain, display, sizeof display);
    std::string out;
    const size_t n = std::strlen(display);
    const uint32_t count = uint32_t(g_emoji_sprites.size());
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        const size_t len = char_at(display, n, i, &cp);
        if (len == 4 && cp >= kEmojiDisplayBase && cp < kEmojiDisplayBase + count) {
            char a[3];
            // Both blocks use the same index: display base + 5 becomes sprite base + 5, shrinking
            // from four bytes to three.
            put_utf8(kEmojiSpriteBase + (cp - kEmojiDisplayBase), a);
            out.append(a, 3);
        } else {
            out.append(display + i, len);
        }
        i += len;
    }
    return out;
}

int emoji_input_callback(ImGuiInputTextCallbackData* data) {
    if (!data || !data->Buf) return 0;
    // The frame stamp tells emoji_sdl_event that an emoji field has the keyboard. The field needs
    // the Always callback to keep it fresh while nothing is being edited.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways ||
        data->EventFlag == ImGuiInputTextFlags_CallbackEdit)
        g_emoji_field_frame = ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : -2;
    if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
    const std::string shown = emoji_glyph_form(carriers_to_glyphs(data->Buf, size_t(data->BufTextLen)).c_str());
    // Leaving an unchanged buffer alone also preserves the cursor and selection.
    if (shown == data->Buf) return 0;
    if (shown.size() >= size_t(data->BufSize)) return 0;  // left alone rather than cut
    const int cursor = std::max(0, std::min(data->CursorPos, data->BufTextLen));
    const size_t head_len = size_t(std::min(cursor, 1023));
    // Converting just the text before the cursor gives its new byte offset: after a single
    // six-byte carrier pair, position 6 becomes 3.
    const int new_cursor = int(emoji_glyph_form(carriers_to_glyphs(data->Buf, head_len).c_str()).size());
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, shown.c_str());
    // Set last, because deleting and inserting move the cursor themselves.
    data->CursorPos = data->SelectionStart = data->SelectionEnd = new_cursor;
    return 0;
}

void emoji_text_unformatted(const char* text) {
    const std::string shown = emoji_glyph_form(text);
    ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
}

void np_draw_country_flag(const LauncherTheme* theme, const char* code) {
    if (!code || std::strlen(code) != 2) return;
    char a = code[0], b = code[1];
    // Upper-cases the letter in place and reports whether it is A to Z, so "us" and "US" draw
    // alike.
    auto letter = [](char& c) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        return c >= 'A' && c <= 'Z';
    };
    if (!letter(a) || !letter(b)) return;
    const bool emoji_path = vanto_emoji_backend_available() || vanto_emoji_flags_has(a, b);
    // Without a way to draw flags, the code appears as dimmed text such as "[US]".
    if (!emoji_path) {
        const ImVec4 dim = theme ? ImVec4(theme->text_dim[0], theme->text_dim[1], theme->text_dim[2],
                                          theme->text_dim[3])
                                 : ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
        ImGui::TextColored(dim, "[%c%c]", a, b);
        ImGui::SameLine(0.0f, 6.0f);
        return;
    }
    char seq[9];
    // Regional indicators run from 0x1F1E6 for A, so "US" becomes 0x1F1FA and 0x1F1F8. Each takes
    // four bytes, which with the terminator fills `seq`.
    put_utf8(0x1F1E6 + uint32_t(a - 'A'), seq);
    put_utf8(0x1F1E6 + uint32_t(b - 'A'), seq + 4);
    seq[8] = 0;
    const std::string shown = emoji_glyph_form(seq);
    ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
    // Keeps the caller's next item on this row. An invalid code returns earlier and leaves the
    // layout untouched.
    ImGui::SameLine(0.0f, 6.0f);
}

// Rewrites the event in place, so it has to run before ImGui is given the event.
void emoji_sdl_event(SDL_Event* event) {
    if (!event || event->type != SDL_TEXTINPUT) return;
    std::string shown = emoji_glyph_form(event->text.text);
    // The field that had the keyboard in the frame just drawn takes it.
    const bool emoji_field =
        ImGui::GetCurrentContext() && ImGui::GetFrameCount() - g_emoji_field_frame <= 1;
    if (emoji_field) {
        std::string carried;
        const size_t n = shown.size();
        for (size_t i = 0; i < n;) {
            uint32_t cp = 0;
            const size_t len = char_at(shown.c_str(), n, i, &cp);
            if (len == 3 && cp >= kEmojiSpriteBase && cp < kEmojiSpriteBase + kEmojiSpriteMax) {
                char a[6];
                // Sprite 70 travels as 0xFDD0 + 2 and 0xFDD0 + 6, the split that
                // carriers_to_glyphs reverses.
                put_utf8(kCarrierBase + (cp - kEmojiSpriteBase) / kCarrierCount, a);
                put_utf8(kCarrierBase + (cp - kEmojiSpriteBase) % kCarrierCount, a + 3);
                carried.append(a, 6);
            } else {
                carried.append(shown, i, len);
            }
            i += len;
        }
        shown = std::move(carried);
    }
    // Text that no longer fits the event is left as it came.
    if (shown.size() < sizeof event->text.text) {
        // A carrier pair takes six bytes, so the text can grow. In SDL2's 32-byte field five pairs
        // fit with the terminator, while six do not.
        std::memcpy(event->text.text, shown.c_str(), shown.size() + 1);
    }
}

void emoji_install_clipboard(ImGuiIO& io) {
    io.GetClipboardTextFn = clipboard_get;
    io.SetClipboardTextFn = clipboard_set;
    io.ClipboardUserData = nullptr;
}

void emoji_install_render_hooks() {
    // Static because its address is handed over and must stay valid after this function returns.
    static const EmojiRenderHooks hooks{render_hook, vanto_emoji_backend_name, vanto_emoji_flags_available};
    set_emoji_render_hooks(&hooks);
}

// The lookup holds indices into the sprite table, so both are emptied together. Numbering restarts
// at 0, and glyph text made earlier no longer names its old sprites.
void emoji_reset_sprites_for_tests() {
    g_emoji_sprites.clear();
    g_emoji_lookup.clear();
    g_emoji_sprite_bytes = 0;
    g_emoji_atlas_dirty = false;
}

}  // namespace launcher_ui
