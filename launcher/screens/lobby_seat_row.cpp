// One row of a lobby table: drag handle and drop target, slot label,
// player (flag, name, player menu, P2's shared memory-card switch), status,
// latency and kick. A drop only asks the room; the tables show the result
// once the room reports it. The drag payload is taken only when it is
// exactly the 4-byte member number.
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/emoji_text.h"
#include "launcher/screens/lobby_rules.h"
#include "launcher/screens/lobby_screen.h"
#include "launcher/screens/netplay_modals.h"

namespace {

// The row, the drop area and the drag handle share this height, and the text padding is derived
// from it. The kick column writes its 4 pixel top offset as a plain number, (42 - 34) / 2, so a
// change here has to be carried there by hand.
constexpr float kRowHeight = 42.0f;

// The alpha scales the theme colour's own alpha instead of replacing it: a theme alpha of 0.8 with
// 0.35 gives 0.28.
ImVec4 col(const float c[4], float alpha = 1.0f) {
    return ImVec4(c[0], c[1], c[2], c[3] * alpha);
}

// Anything other than ok and warn falls through to the dim colour, so a tone added to the enum is
// drawn dim until it gets a case here.
ImVec4 tone(const LauncherTheme& th, LobbyTone t) {
    return t == LobbyTone::ok ? col(th.ok) : t == LobbyTone::warn ? col(th.warn) : col(th.text_dim);
}

// Both arguments go to snprintf whatever the format uses. Surplus arguments are ignored, so "%s"
// alone works, but a format must take the string first and the integer second. Text longer than
// the status buffer is cut.
void status(LauncherModel* m, const char* fmt, const char* a, int32_t b = 0) {
    std::snprintf(m->netplay_status, sizeof m->netplay_status, fmt, a, b);
}

// The member and view holding member number `number`; null when none does.
const LobbyMember* find_member(const LobbySeatView* views, int32_t view_count, int32_t number,
                               const LobbySeatView** view_out) {
    for (int32_t v = 0; v < view_count; ++v) {
        const LobbySeatView& view = views[v];
        // The number can come straight from a drag payload and be any 32-bit value, so the
        // subtraction is done in 64 bits where it cannot overflow. With first_number 2 and count
        // 4, number 5 gives row 3 and number 6 gives row 4, which is rejected.
        const int64_t row = static_cast<int64_t>(number) - view.first_number;
        if (row >= 0 && row < view.count) {
            *view_out = &view;
            // The result points into the caller's view array and member records, so it lives no
            // longer than they do. If two views covered the same number, the earlier one would
            // win.
            return &view.members[row];
        }
    }
    // The view_out pointer is left untouched on a miss, so callers test the returned member before
    // using it.
    return nullptr;
}

// A missing profile or a profile without an id counts as not matching, which keeps the card switch
// out of the row.
bool profile_is_psx(const LauncherModel* m) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
}

// Gives the card value sent along with the player's own offer. A disabled slot is 0. An enabled
// slot with a path that has been inspected is 1 or 0 by its formatted flag. An enabled slot with
// no path, or one not inspected yet, counts as 1.
int32_t local_card_state(const LauncherModel* m) {
    if (!m->settings.memcard1_enabled) return 0;
    if (m->settings.memcard1_path[0] && m->memcard_inspected[0]) return m->memcard_formatted[0] ? 1 : 0;
    return 1;
}

// Draws the switch after the player's name and handles its click. The rules helper decides whether
// the card is in and whether this user may click; this function turns that into colours, one
// callback and a tooltip. The switch keeps no state: its look follows the member record and the
// host's answer in each frame.
void card_switch(LauncherModel* m, const LauncherTheme& th, const VantoLauncherCNetplayCallbacks* cb,
                 const LobbyMember& mb, const std::string& name, bool is_host) {
    void* u = cb->user;
    // A host table without this query counts as allowing guest cards.
    const bool allowed = cb->p2_card_allowed ? cb->p2_card_allowed(u) != 0 : true;
    const bool own = mb.is_self != 0;
    const bool capable = mb.card_capable != 0, has_card = mb.has_card != 0, offered = mb.card_offered != 0;
    const LobbyCardSwitch sw = lobby_p2_card_switch(allowed, capable, has_card, offered, own, is_host);

    ImGui::SameLine(0.0f, 10.0f);
    const ImVec2 size(26.0f, 18.0f);
    const float line_h = ImGui::GetTextLineHeight();
    // Centres the 18 pixel switch on the text line: with a 20 pixel line it moves down by 1, with
    // a 16 pixel line up by 1.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (line_h - size.y) * 0.5f);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const bool pressed = ImGui::InvisibleButton("##p2_memcard", size);
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p1(p0.x + size.x, p0.y + size.y);
    const float r = 0.18f * size.y;
    ImU32 outline;
    if (sw.in) {
        dl->AddRectFilled(p0, p1, ImGui::GetColorU32(col(th.accent, hovered ? 0.55f : 0.35f)), r);
        outline = ImGui::GetColorU32(col(th.accent));
    } else {
        // The outline is lit when a click would be meaningful: the player has a card to bring, or
        // the host has cards turned off while this player's launcher could bring one. Otherwise it
        // keeps the border colour, even when the switch is clickable.
        const bool lit = sw.clickable && ((capable && has_card) || (!allowed && capable));
        outline = ImGui::GetColorU32(lit ? (hovered ? col(th.text) : col(th.text_dim)) : col(th.border));
    }
    dl->AddRect(p0, p1, outline, r, 0, 1.5f);
    // contacts along the top edge
    for (int k = 0; k < 4; ++k) {
        const float x = p0.x + 6.0f + k * 4.5f;
        dl->AddLine(ImVec2(x, p0.y + 4.0f), ImVec2(x, p0.y + 8.0f), outline, 1.0f);
    }
    if (hovered && sw.clickable) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (pressed && sw.clickable) {
        // The player's own seat is tested first, so a host sitting in this seat toggles their own
        // offer and not the room-wide permission. For anyone else's seat only the host's click has
        // an effect, and it flips the permission.
        if (own) {
            if (cb->set_p2_card) cb->set_p2_card(u, local_card_state(m), offered ? 0 : 1);
        } else if (is_host) {
            if (cb->set_p2_card_allowed) cb->set_p2_card_allowed(u, sw.in ? 0 : 1);
        }
    }
    // The rest only picks a tooltip. The order matters: a card that is in comes first, then the
    // cases where the host allows cards, then the refusal by the host. Names are passed as
    // arguments, so a "%" in a player's name is shown literally.
    if (!hovered) return;
    const char* n = name.c_str();
    if (sw.in) {
        ImGui::SetTooltip("P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone "
                          "this match. The host's slot-2 card is not used.%s",
                          n, sw.clickable ? "\nClick to turn it off." : "");
    } else if (allowed) {
        if (capable && has_card) {
            if (own)
                ImGui::SetTooltip("Your slot-1 memory card can become slot 2 for everyone in this match (some games "
                                  "need each\nplayer's own card). Click to turn it on.");
            else
                ImGui::SetTooltip("%s has a memory card but has not offered it. Only %s can turn\nthat on.", n, n);
        } else if (capable) {
            if (own)
                ImGui::SetTooltip("No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to "
                                  "the match.");
            else
                ImGui::SetTooltip("%s has no slot-1 memory card to bring.", n);
        } else {
            ImGui::SetTooltip("%s's launcher cannot bring a memory card (older build).", n);
        }
    } else if (capable) {
        ImGui::SetTooltip("Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot "
                          "choices only.%s",
                          is_host ? "\nClick to allow P2's card." : "");
    } else {
        ImGui::SetTooltip("%s's launcher cannot bring a memory card (older build).", n);
    }
}

// Draws the three grip lines and, for a draggable row, makes the grip the drag source. The label,
// name and state are used just for the preview that follows the mouse; the drop itself works from
// the member number alone.
void drag_handle(const LauncherTheme& th, bool draggable, int32_t number, const char* label, const std::string& name,
                 const char* state) {
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(28.0f, kRowHeight));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 c = ImGui::GetColorU32(draggable ? col(th.text_dim) : col(th.border));
    const float cx = p0.x + 14.0f, cy = p0.y + kRowHeight * 0.5f;
    // Three lines at -4, 0 and +4 pixels around the middle of the row.
    for (int k = -1; k <= 1; ++k)
        dl->AddLine(ImVec2(cx - 7.0f, cy + k * 4.0f), ImVec2(cx + 7.0f, cy + k * 4.0f), c, 1.5f);
    // A row that cannot be dragged still takes up the 28 pixel handle, so the column looks the
    // same for every row.
    if (!draggable) return;
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
        // ImGui copies the payload bytes, so passing the address of a parameter is fine. The size
        // sent here is what lobby_drag_payload_number checks on the receiving side; the two must
        // change together.
        ImGui::SetDragDropPayload(kLobbyDragType, &number, sizeof number);
        ImGui::TextUnformatted(label);
        ImGui::SameLine(0.0f, 28.0f);
        ImGui::TextUnformatted(name.c_str());
        ImGui::SameLine(0.0f, 28.0f);
        ImGui::TextColored(col(th.ok), "%s", state);
        ImGui::EndDragDropSource();
    }
}

}  // namespace

bool lobby_drag_payload_number(const void* data, int32_t size, int32_t* out) {
    if (!data || size != static_cast<int32_t>(sizeof(int32_t))) return false;
    // Copied bytewise because the payload is an untyped buffer with no promise of int32 alignment.
    std::memcpy(out, data, sizeof(int32_t));
    return true;
}

// Gathers the facts of the drop, lets lobby_drop_decide choose one operation and carries it out.
// The tables are not changed here. In the room's callbacks a result of 0 means accepted; other
// values end in a status message.
void lobby_drop_member(LauncherModel* m, const VantoLauncherCNetplayCallbacks* cb, const LobbySeatView& view,
                       int32_t row, const LobbySeatView* views, int32_t view_count, bool is_host, int32_t dragged) {
    // The target row is checked against the view here because it indexes both members and present
    // below.
    if (!cb || row < 0 || row >= view.count) return;
    void* u = cb->user;
    const int32_t target = view.first_number + row;
    const LobbySeatView* from_view = nullptr;
    const LobbyMember* mover = find_member(views, view_count, dragged, &from_view);
    if (!mover) return;  // a number no table holds: nothing to move
    const LobbyMember& aim = view.members[row];
    const bool occupied = view.present[row] != 0;

    LobbyDropFacts f{};
    f.same_row = dragged == target;
    f.dragged_is_self = mover->is_self != 0;
    f.is_host = is_host;
    f.from_spectators = from_view->spectators != 0;
    f.to_spectators = view.spectators != 0;
    f.target_occupied = occupied;
    // The host flag counts only for an occupied target, so whatever an empty slot's record holds
    // cannot make it look like the host's seat.
    f.target_is_host = occupied && aim.is_host;
    // The switch below calls these slots without a null test of its own, so the decision must not
    // return an operation whose has_ fact is false.
    f.has_move = cb->move_member != nullptr;
    f.has_request_seat = cb->request_seat != nullptr;
    f.has_request_swap = cb->request_swap != nullptr;
    // The room is asked about a spectating host only when the answer matters: the host drags their
    // own row from one table to the other, or a spectator drops their own row on the host's seat,
    // which would trade the host into the spectators. Other drops skip the callback, and a missing
    // callback counts as no.
    const bool asks_spectate = f.dragged_is_self && !f.same_row &&
                               ((is_host && f.from_spectators != f.to_spectators) ||
                                (!is_host && f.from_spectators && f.target_is_host));
    f.host_may_spectate = asks_spectate && cb->host_may_spectate && cb->host_may_spectate(u) != 0;

    const std::string mover_name = lobby_peer_text(mover->name);
    const std::string aim_name = lobby_peer_text(aim.name);
    switch (lobby_drop_decide(f)) {
        case LobbyDropOp::none:
            break;
        case LobbyDropOp::move:
            if (cb->move_member(u, dragged, target) != 0) {
                // The status helper takes one string and one number, so the seat label is built
                // first; prefix "P" with row 1 reads "P2".
                char where[24];
                std::snprintf(where, sizeof where, "%s%d", view.prefix, row + 1);
                std::snprintf(m->netplay_status, sizeof m->netplay_status, "Could not move %s to %s.",
                              mover_name.c_str(), where);
            }
            break;
        case LobbyDropOp::request_seat:
            // An accepted request leaves quietly. A refused one falls into the next case, so it
            // shares the message with a drop the rules had already turned down.
            if (cb->request_seat(u, target) == 0) break;
            [[fallthrough]];
        case LobbyDropOp::seat_refused:
            status(m, "Could not move to %s%d (seat refused by the host).", view.prefix, row + 1);
            break;
        case LobbyDropOp::request_swap:
            if (cb->request_swap(u, target) != 0) status(m, "Could not ask %s to swap seats.", aim_name.c_str());
            break;
        case LobbyDropOp::say_taken:
            status(m, "%s%d is taken.", view.prefix, row + 1);
            break;
        case LobbyDropOp::say_no_spectate:
            status(m, "%s", "This room cannot run the match with the host in the spectator table.");
            break;
    }
}

void draw_lobby_seat_row(LauncherModel* m, const LauncherTheme& th, const VantoLauncherCNetplayCallbacks* cb,
                         const LobbySeatView& view, int32_t row, const LobbySeatView* views, int32_t view_count,
                         bool is_host, float line_height) {
    const LobbyMember& mb = view.members[row];
    const bool occupied = view.present[row] != 0;
    const int32_t number = view.first_number + row;
    const bool spectators = view.spectators != 0;
    void* u = cb->user;
    char label[16];
    std::snprintf(label, sizeof label, "%s%d", view.prefix, row + 1);
    const std::string name = occupied ? lobby_peer_text(mb.name) : std::string();

    // The widgets below use the same ids in each row; the member number keeps them apart, so
    // numbers must not repeat within a table.
    ImGui::PushID(number);
    ImGui::TableNextRow(0, kRowHeight);

    // column 0: drop target across the row, then the handle over it
    ImGui::TableSetColumnIndex(0);
    const ImVec2 row_start = ImGui::GetCursorPos();
    // The selectable spans the whole row so a drop lands anywhere on it. Allowing overlap lets the
    // handle, the menu and the kick button drawn later still receive the mouse.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                      ImVec2(0.0f, kRowHeight));
    // A drop target attaches to the last item, so this block has to stay directly behind the
    // selectable.
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kLobbyDragType)) {
            int32_t dragged = 0;
            if (lobby_drag_payload_number(p->Data, p->DataSize, &dragged))
                lobby_drop_member(m, cb, view, row, views, view_count, is_host, dragged);
        }
        ImGui::EndDragDropTarget();
    }
    // Moves back to the row's start so the handle lies over the selectable instead of below it.
    ImGui::SetCursorPos(row_start);
    const bool draggable = lobby_row_draggable(occupied, mb.is_self != 0, is_host, cb->move_member != nullptr,
                                               cb->request_seat != nullptr, cb->request_swap != nullptr);
    drag_handle(th, draggable, number, label, name,
                mb.is_host ? "Host" : spectators ? "Watching" : "Connected");

    // Centres a text line in the row: an 18 pixel line gets (42 - 18) / 2 = 12 pixels above it.
    const float text_pad = (kRowHeight - line_height) * 0.5f;
    auto centre_text = [&] { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + text_pad); };

    // column 1: label
    ImGui::TableSetColumnIndex(1);
    centre_text();
    ImGui::TextUnformatted(label);

    // column 2: player
    ImGui::TableSetColumnIndex(2);
    centre_text();
    if (occupied) {
        char country[sizeof mb.country];
        // The precision stops the read one byte short of the field's size, so a peer's country
        // code without a terminator is neither overrun nor left unterminated in the copy.
        std::snprintf(country, sizeof country, "%.*s", static_cast<int>(sizeof country - 1), mb.country);
        if (country[0]) launcher_ui::np_draw_country_flag(&th, country);
        launcher_ui::emoji_text_unformatted(name.c_str());
        if (!mb.is_self) np_player_menu(m, &th, lobby_peer_text(mb.player_id).c_str(), name.c_str(), nullptr);
        // Number 1 in the player table is the second seat when numbering starts at 0. The switch
        // also needs the card callback and the matching profile.
        if (number == 1 && !spectators && cb->set_p2_card && profile_is_psx(m)) card_switch(m, th, cb, mb, name, is_host);
    } else {
        ImGui::TextColored(col(th.text_dim), "%s", spectators ? "Open seat" : "Open slot");
    }

    // column 3: status
    ImGui::TableSetColumnIndex(3);
    centre_text();
    if (occupied) {
        // The facts are filled by position, so the order here must follow the struct's
        // declaration; two swapped flags would still compile.
        const LobbyMemberFacts facts{mb.is_host != 0,      spectators,         mb.mods_known != 0,
                                     mb.ready != 0,        mb.bios_reported != 0, mb.has_bios != 0,
                                     mb.open_bios != 0,    mb.missing_mods,    mb.missing_files};
        const LobbyStatus st = lobby_member_status(facts);
        ImGui::TextColored(tone(th, st.tone), "%s", st.text);
        if (ImGui::IsItemHovered()) {
            const std::string tip =
                lobby_member_status_tooltip(facts, lobby_files_labels(m, mb.missing_files_list));
            if (!tip.empty()) ImGui::SetTooltip("%s", tip.c_str());
        }
    } else {
        ImGui::TextColored(col(th.text_dim), "Waiting");
    }

    // column 4: latency
    ImGui::TableSetColumnIndex(4);
    centre_text();
    // The user's own row, an empty row and a negative latency all get the dimmed placeholder.
    if (occupied && !mb.is_self && mb.latency_ms >= 0)
        ImGui::TextUnformatted(lobby_latency_text(false, mb.latency_ms).c_str());
    else
        ImGui::TextColored(col(th.text_dim), "%s", lobby_latency_text(true, 0).c_str());

    // column 5: kick
    ImGui::TableSetColumnIndex(5);
    const float col_w = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + (col_w - 34.0f) * 0.5f, ImGui::GetCursorPosY() + 4.0f));
    const char* boot = "\xF0\x9F\xA5\xBE";
    // The host's row has no active button, and without a kick callback nobody's has. The button's
    // label is empty; the glyph is drawn over it afterwards, centred on the button's rectangle.
    if (occupied && is_host && !mb.is_host && cb->kick_member) {
        if (ImGui::Button("##kick", ImVec2(34.0f, 34.0f))) cb->kick_member(u, number);
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        const std::string glyph = launcher_ui::emoji_glyph_form(boot);
        const ImVec2 ts = ImGui::CalcTextSize(glyph.c_str());
        ImGui::GetWindowDrawList()->AddText(ImVec2((a.x + b.x - ts.x) * 0.5f, (a.y + b.y - ts.y) * 0.5f),
                                            ImGui::GetColorU32(ImGuiCol_Text), glyph.c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Kick player");
    } else {
        const ImVec2 a = ImGui::GetCursorScreenPos();
        // The placeholder takes the same 34 by 34 pixels as the button, so the column does not
        // shift when a seat fills or empties.
        ImGui::Dummy(ImVec2(34.0f, 34.0f));
        const ImVec2 b(a.x + 34.0f, a.y + 34.0f);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRect(a, b, ImGui::GetColorU32(ImGuiCol_FrameBg), ImGui::GetStyle().FrameRounding);
        const std::string glyph = launcher_ui::emoji_glyph_form(boot);
        const ImVec2 ts = ImGui::CalcTextSize(glyph.c_str());
        dl->AddText(ImVec2((a.x + b.x - ts.x) * 0.5f, (a.y + b.y - ts.y) * 0.5f),
                    ImGui::GetColorU32(ImGuiCol_TextDisabled), glyph.c_str());
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            // The first matching reason is shown. Reaching the last two means the user is the host
            // and kicking is available, so the seat must be empty.
            const char* why = !is_host                ? "Only the host can kick"
                              : occupied && mb.is_host ? "Cannot kick the host"
                              : !cb->kick_member       ? "Kick unavailable"
                              : spectators             ? "Open seat"
                                                       : "Open slot";
            ImGui::SetTooltip("%s", why);
        }
    }
    ImGui::PopID();
}
