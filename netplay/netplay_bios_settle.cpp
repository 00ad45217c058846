// The BIOS agreement of a match: every player runs OpenBIOS, or everyone
// runs the same retail dump, or the match is refused with the two players
// that disagree. Also the CRC texts the lobby shows and parses.
#include "netplay/netplay_bios_settle.h"

#include <stdio.h>
#include <string.h>

namespace {

// Settles which BIOS a match runs by one pass over the players' reports, then turns the result
// into text. The settlement carries player indices, not names or CRCs, so the refusal text must be
// given the same report array that was settled. CRC 0 means "no dump" throughout: it formats to an
// empty string, and text that does not parse comes back as 0. Nothing here keeps state between
// calls; the caller owns every buffer.
struct KnownBios {
    const char* stem;
    const char* name;
    uint32_t crc;
};
// Used for display names only. Settling compares raw CRCs, so a dump that is absent here can still
// be agreed on.
const KnownBios kKnown[] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u},
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" {

NetplayBiosSettlement* netplay_bios_settle(NetplayBiosSettlement* out, const NetplayBiosReport* players,
                                           int count) {
    if (!out) return out;
    *out = NetplayBiosSettlement{0, 0, -1, -1};
    if (!players || count <= 0) return out;
    bool agree = true, all_openbios = true, want_openbios = false, want_retail = false;
    // Indices, with -1 for none. The first obstacle to a shared dump clears agree, and later ones
    // leave first and second alone, while the loop runs on to collect OpenBIOS support and
    // preferences.
    int first = -1, second = -1, first_retail = -1;
    for (int i = 0; i < count; ++i) {
        const NetplayBiosReport& p = players[i];
        if (!p.reported) {
            if (agree) {
                first = i;
                agree = false;
            }
            continue;
        }
        if (!p.has_openbios) all_openbios = false;
        // OpenBIOS wins if a player sets both preferences, and a retail preference without a dump
        // is ignored.
        if (p.prefers_openbios)
            want_openbios = true;
        else if (p.prefers_retail && p.has_retail)
            want_retail = true;
        if (p.has_retail && p.retail_crc) {
            if (first_retail < 0) {
                first_retail = i;
            } else if (p.retail_crc != players[first_retail].retail_crc && agree) {
                // Each dump is compared with the first one found: CRCs A, A, B give first 0 and
                // second 2.
                first = first_retail;
                second = i;
                agree = false;
            }
        } else if (agree) {
            first = i;
            agree = false;
        }
    }
    if (agree) {
        // With a shared dump, retail is the default. OpenBIOS needs everyone able to run it, at
        // least one player asking for it and nobody asking for retail.
        if (!(all_openbios && want_openbios && !want_retail)) {
            out->verdict = 1;
            out->crc = first_retail >= 0 ? players[first_retail].retail_crc : 0;
        }
        return out;
    }
    // Differing dumps do not refuse the match when OpenBIOS can serve instead; the verdict then
    // stays at its initial 0.
    if (!all_openbios) {
        out->verdict = 2;
        out->first_player = first;
        out->second_player = second;
    }
    return out;
}

const char* netplay_bios_token(int kind) {
    return kind == 0 ? "openbios" : kind == 1 ? "scph1001" : "";
}

void netplay_bios_format_crc(uint32_t crc, char* buf, size_t size) {
    if (!buf || !size) return;
    if (crc)
        snprintf(buf, size, "%08x", crc);
    else
        buf[0] = 0;
}

uint32_t netplay_bios_parse_crc(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        // A terminator is not a hex digit, so short text returns here before anything past its end
        // is read. A "0x" prefix fails at the x.
        const int d = hex_value(text[i]);
        if (d < 0) return 0;
        v = (v << 4) | uint32_t(d);
    }
    for (const char* p = text + 8; *p; ++p)
        if (*p != '\t' && *p != '\n' && *p != '\r' && *p != ' ') return 0;
    return v;
}

void netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size) {
    if (!buf || !size) return;
    for (const KnownBios& k : kKnown)
        if (k.crc == crc) {
            snprintf(buf, size, "%s", k.name);
            return;
        }
    snprintf(buf, size, "BIOS %08x", crc);
}

void netplay_bios_describe_refusal(const NetplayBiosSettlement* verdict, const NetplayBiosReport* players,
                                   int count, char* buf, size_t size) {
    if (!buf || !size) return;
    buf[0] = 0;
    if (!verdict || verdict->verdict != 2) return;
    const int a = verdict->first_player, b = verdict->second_player;
    // second_player is -1 when one player lacked a usable dump, so there is no pair to name and
    // the general text below is used.
    if (players && a >= 0 && a < count && b >= 0 && b < count) {
        char na[32], nb[32];
        netplay_bios_describe_crc(players[a].retail_crc, na, sizeof na);
        netplay_bios_describe_crc(players[b].retail_crc, nb, sizeof nb);
        snprintf(buf, size,
                 "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same "
                 "BIOS dump.",
                 na, nb);
        return;
    }
    snprintf(
        buf, size,
        "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
}

}  // extern "C"
