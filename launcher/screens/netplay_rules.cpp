/*
 * Turns lobby rows, port texts and the network settings into the labels, sizes and file text the
 * netplay page needs, keeping no state between calls. np_lobby_row_terminate closes the text
 * fields of a filled row, and the label functions then only read it. A lobby name goes through
 * np_peer_clean before it is joined with its tags. np_network_settings_format writes the same
 * key=value lines that np_network_settings_parse reads back.
 */
#include "launcher/screens/netplay_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/screens/netplay_text.h"

namespace {

// size must be at least 1. A text that filled its whole field loses its last byte here.
void terminate(char* field, size_t size) {
    field[size - 1] = '\0';
}

// Appends to out and takes null as empty, so a missing value still leaves its key on a line of its
// own.
void strip_line_breaks(const char* value, std::string* out) {
    for (const char* p = value ? value : ""; *p; ++p)
        if (*p != '\r' && *p != '\n') out->push_back(*p);
}

}  // namespace

void np_peer_clean(const char* field, size_t field_size, char* out, size_t cap) {
    if (!out || cap == 0) return;
    out[0] = '\0';
    if (!field) return;
    // Read only within the field, then the one peer-text rule.
    const std::string bounded(field, strnlen(field, field_size));
    // np_peer_text measures with strlen, so it gets the bounded copy; a field without a terminator
    // would be read past its end.
    np_peer_text(bounded.c_str(), out, cap);
}

void np_lobby_row_terminate(NpLobbyRow* row) {
    terminate(row->id, sizeof row->id);
    terminate(row->name, sizeof row->name);
    terminate(row->country, sizeof row->country);
}

void np_lobby_label(const NpLobbyRow& row, char* out, size_t cap) {
    if (!out || cap == 0) return;
    const char* tags = row.kind == 1 && row.locked ? "  [RIV-Izuz] [locked]"
                       : row.kind == 1             ? "  [RIV-Izuz]"
                       : row.locked                ? "  [locked]"
                                                   : "";
    // A long name gives way to the tags, and is cut at a whole character.
    const size_t tag_len = std::strlen(tags);
    char name[sizeof row.name];
    // With a cap of 96 and both tags (21 bytes) the name gets 75: at most 74 bytes of text, then
    // the tags and the terminator fill out exactly. A cap no larger than the tags gives 1, which
    // empties the name and keeps the unsigned subtraction from wrapping.
    np_peer_clean(row.name, sizeof row.name, name, std::min(sizeof name, cap > tag_len ? cap - tag_len : 1));
    std::snprintf(out, cap, "%s%s", name[0] ? name : "Unnamed lobby", tags);
}

void np_count_label(int32_t have, int32_t most, char* out, size_t cap) {
    std::snprintf(out, cap, "%d/%d", have, most);
}

bool np_spectators_label(const NpLobbyRow& row, char* out, size_t cap) {
    if (row.spectators_allowed && row.max_spectators > 0) {
        np_count_label(row.spectators, row.max_spectators, out, cap);
        return false;
    }
    std::snprintf(out, cap, "%s", "No");
    return true;
}

bool np_latency_label(const NpLobbyRow& row, char* out, size_t cap) {
    // Tested before the estimate flag, so a latency of -1 reads as unknown even when it is marked
    // as estimated.
    if (row.latency_ms < 0) {
        std::snprintf(out, cap, "%s", "\xE2\x80\x94");
        return true;
    }
    if (row.latency_estimated) {
        std::snprintf(out, cap, "~%d ms", row.latency_ms);
        return true;
    }
    std::snprintf(out, cap, "%d ms", row.latency_ms);
    return false;
}

float np_mode_card_width(float avail) {
    return avail > 900.0f ? 420.0f : (avail - 30.0f) * 0.5f;
}

bool np_online_panel_shown(bool slots_present, float avail) {
    return slots_present && avail >= kNpOnlinePanelMinAvail;
}

float np_lobby_list_width(float avail, bool online_shown) {
    // At 880 pixels, the narrowest width that shows the panel, the list keeps 880 - 300 - 20 =
    // 560.
    return online_shown ? avail - kNpOnlinePanelWidth - 20.0f : avail;
}

float np_lobby_list_height(float avail, bool chat_shown, float item_spacing_y) {
    // With 600 pixels and an item spacing of 8 the gap is 16, so the list gets 600 - 230 - 16 - 2
    // = 352.
    if (!chat_shown || avail <= 430.0f) return 0.0f;
    const float gap = std::max(10.0f, 2.0f * item_spacing_y);
    return avail - kNpServerChatHeight - gap - 2.0f;
}

bool np_port_text_valid(const char* text) {
    if (!text || !*text) return false;
    long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Checking after each digit ends a long text before value can overflow. Leading zeros
        // pass: "0080" counts as 80.
        if (value > 65535) return false;
    }
    return value >= 1;
}

NpNetworkSettings np_network_settings_parse(std::string_view text) {
    NpNetworkSettings s;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // Advances before the checks below, so their continue cannot stall the loop; a last line
        // without a newline puts at past the end.
        at = end + 1;
        if (line.size() > kNpSettingsLineMax) continue;
        const size_t cr = line.find('\r');
        if (cr != std::string_view::npos) line = line.substr(0, cr);
        // Only the first "=" splits the line, so a value may contain others.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        // An empty value does not erase what an earlier line set.
        if (value.empty()) continue;
        if (key == "lobby_url")
            s.lobby_url.assign(value);
        else if (key == "preferred_ip")
            s.preferred_ip.assign(value);
        else if (key == "preferred_port")
            s.preferred_port.assign(value);
    }
    return s;
}

std::string np_network_settings_format(const char* lobby_url, const char* preferred_ip,
                                       const char* preferred_port) {
    std::string out = "lobby_url=";
    strip_line_breaks(lobby_url, &out);
    out += "\npreferred_ip=";
    strip_line_breaks(preferred_ip, &out);
    out += "\npreferred_port=";
    strip_line_breaks(preferred_port, &out);
    out += "\n";
    return out;
}
