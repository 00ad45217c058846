// The texts a player sees when a match ends or a session cannot start.
// Start-up formats the failed start; the netplay exit path looks up the
// reason of a match that ended. Addresses in the messages come from the
// command line, the environment or a peer: their control bytes are shown
// as '?' so a message never carries terminal escapes or line breaks.
#include "netplay/netplay_exit_reason.h"

#include <stdio.h>
#include <string.h>

namespace {

// Two lookups turn codes into player text, and one predicate times how long a boot mismatch has
// lasted. The start-failure path copies both addresses through clean_copy, splits the listen
// address at its last colon into host and port, prepares a system-error suffix, and then writes
// one sentence chosen by built, code, kind and sys_error, in that order. No function here keeps
// state between calls: results go into the caller's buffer or point at constant text.
struct Reason {
    const char* code;
    const char* text;
};
// Searched from the top with an exact, case-sensitive compare. The text pointers are handed out as
// they are, so they must stay string literals.
const Reason kReasons[] = {
    {"netplay_boot_mismatch",
     "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
    {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
    {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
    {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
    {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
    {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
};

// Copies at most 63 bytes with control bytes replaced.
void clean_copy(char (&dst)[64], const char* src) {
    // n ends as the index of the terminator on every path; a null src leaves it 0 and gives an
    // empty string.
    size_t n = 0;
    if (src)
        for (; src[n] && n < sizeof dst - 1; ++n) {
            // Where char is signed, a byte such as 0xC3 would be negative and count as below 0x20.
            // The unsigned copy lets UTF-8 bytes pass unchanged.
            const unsigned char c = static_cast<unsigned char>(src[n]);
            dst[n] = (c < 0x20 || c == 0x7F) ? '?' : char(c);
        }
    dst[n] = 0;
}

// Stricter than clean_copy: a single byte above 0x7E fails the whole text. An empty string passes,
// so the caller tests for that itself.
bool printable_ascii(const char* s) {
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) < 0x20 || static_cast<unsigned char>(*s) > 0x7E) return false;
    return true;
}

}  // namespace

extern "C" {

// Returns null for a null or unknown code; otherwise the pointer stays valid for the life of the
// process and must not be freed.
const char* netplay_exit_reason_text(const char* code) {
    if (!code) return nullptr;
    for (const Reason& r : kReasons)
        if (!strcmp(r.code, code)) return r.text;
    return nullptr;
}

void netplay_start_failure_text(int code, int built, const char* bind_in, const char* peer_in, int kind,
                                int sys_error, const char* sys_text, char* buf, size_t size) {
    if (!buf || !size) return;
    buf[0] = 0;
    char bind[64], peer[64];
    clean_copy(bind, bind_in);
    clean_copy(peer, peer_in);

    // Both stay empty when the listen address has no colon, and the messages then show nothing in
    // their place.
    char host[64] = "", port[64] = "";
    if (const char* colon = strrchr(bind, ':')) {
        const size_t host_len = size_t(colon - bind);
        if (host_len <= 63) {
            // An address like ":7777" names no host; it is shown as the IPv4 wildcard so the
            // sentence has no gap.
            if (host_len == 0)
                snprintf(host, sizeof host, "0.0.0.0");
            else
                snprintf(host, sizeof host, "%.*s", int(host_len), bind);
            snprintf(port, sizeof port, "%s", colon + 1);
        }
    }

    // The longest case fits: 14 characters of lead-in, 11 for the number, 2 for the separator, 80
    // of text and the closing bracket make 108, plus the terminator. Raising the limit of 80 means
    // enlarging this buffer.
    char detail[112];
    if (sys_text && sys_text[0] && strlen(sys_text) <= 80 && printable_ascii(sys_text))
        snprintf(detail, sizeof detail, "(system error %d: %s)", sys_error, sys_text);
    else
        snprintf(detail, sizeof detail, "(system error %d)", sys_error);

    // Tested before the code, so this sentence wins whatever failure the other arguments describe.
    if (!built) {
        snprintf(buf, size, "This build has no netplay: it was built without the netplay library.");
        return;
    }
    // Platforms number the same socket failure differently, so each group of cases lists several
    // values; those from 10000 up are the Winsock forms. Every case returns, so kind 1 never
    // reaches the chain below.
    if (code == -3 && kind == 1) {
        switch (sys_error) {
            case 13:
            case 10013:
                // The precisions fit the largest valid values: five digits for a port and fifteen
                // characters for a dotted IPv4 address. A longer host is cut.
                snprintf(buf, size,
                         "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating "
                         "system does "
                         "not allow this port. Choose another port and start again.",
                         port, host, sys_error);
                return;
            case 48:
            case 98:
            case 10048:
                snprintf(
                    buf, size,
                    "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or the "
                    "operating system holds that port. Choose another port and start again.",
                    port, host, sys_error);
                return;
            case 49:
            case 99:
            case 10049:
                snprintf(
                    buf, size,
                    "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                    "computer's addresses. Check the listen address and start again.",
                    host, sys_error);
                return;
            default:
                snprintf(buf, size, "Netplay could not open UDP port %.5s on %.15s %s.", port, host, detail);
                return;
        }
    }
    // The specific kinds must stay ahead of the bare test for -3, which catches every kind not
    // named here.
    if (code == -3 && kind == 3)
        snprintf(buf, size, "Netplay could not open a network socket %s.", detail);
    else if (code == -3 && kind == 2)
        snprintf(buf, size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.",
                 bind);
    else if (code == -3 && kind == 4)
        snprintf(buf, size,
                 "Netplay could not start: the other player's address \"%.60s\" could not be used.", peer);
    else if (code == -3)
        snprintf(buf, size, "Netplay could not start its connection on %.60s.", bind);
    else if (code == -4)
        snprintf(buf, size, "Netplay could not start the online connection.");
    else
        snprintf(buf, size, "Netplay could not start (code %d).", code);
}

// A since_ms of 0 gives 0 whatever the clock says. The unsigned subtraction survives a clock wrap:
// from 0xFFFFFFF0 to 0x10 is 32 ms.
int netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t hold_ms) {
    return since_ms != 0 && uint32_t(now_ms - since_ms) >= hold_ms ? 1 : 0;
}

}  // extern "C"
