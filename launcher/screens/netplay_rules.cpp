#include "launcher/screens/netplay_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Code point of the well-formed UTF-8 character at s[i] (shortest form, no
// surrogates) and its length; 0 for a broken or cut one.
size_t utf8_at(const unsigned char* s, size_t n, size_t i, uint32_t* cp) {
    const unsigned char b = s[i];
    size_t len;
    uint32_t v, min;
    if (b < 0x80) {
        *cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2, v = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, v = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, v = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > n) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (s[i + k] & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return len;
}

bool shown(uint32_t cp) {
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return false;  // controls
    if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // the sprite glyph aliases
    if (cp >= 0xF0000) return false;                 // the display-form sprite codes
    return true;
}

void terminate(char* field, size_t size) {
    field[size - 1] = '\0';
}

void strip_line_breaks(const char* value, std::string* out) {
    for (const char* p = value ? value : ""; *p; ++p)
        if (*p != '\r' && *p != '\n') out->push_back(*p);
}

}  // namespace

void np_peer_clean(const char* field, size_t field_size, char* out, size_t cap) {
    if (!out || cap == 0) return;
    out[0] = '\0';
    if (!field) return;
    const auto* s = reinterpret_cast<const unsigned char*>(field);
    const size_t n = strnlen(field, field_size);
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        const size_t len = utf8_at(s, n, i, &cp);
        if (len == 0) {
            ++i;
            continue;
        }
        if (shown(cp)) {
            if (o + len >= cap) break;
            std::memcpy(out + o, field + i, len);
            o += len;
        }
        i += len;
    }
    out[o] = '\0';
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
    return online_shown ? avail - kNpOnlinePanelWidth - 20.0f : avail;
}

float np_lobby_list_height(float avail, bool chat_shown, float item_spacing_y) {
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
        at = end + 1;
        if (line.size() > kNpSettingsLineMax) continue;
        const size_t cr = line.find('\r');
        if (cr != std::string_view::npos) line = line.substr(0, cr);
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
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
