// The hub of a peer-to-peer session: which transport a start uses, and
// which session slot each peer connection drives. Slot 0 is the hub's own
// and is never given to a connection.
#include "netplay/netplay_ice_hub.h"

namespace {

// One function picks a transport number from flags; the other gives each connection a slot from 1
// up, by table or by arithmetic, and then checks that no slot is left over. Failures go through
// fail, which stores a code if the caller wants it and returns -1; psx_ice_hub_map_error_text
// words those codes.
int fail(uint32_t* error, uint32_t code) {
    if (error) *error = code;
    return -1;
}

}  // namespace

extern "C" {

// The first matching test decides, so the order is the rule. With the other flags 0, transport 1
// gives 1 if g is set and 0 if not.
int psx_transport_decide(int transport, int b, int c, int d, int e, int f, int g) {
    if (b) return (g && transport != 2) ? 2 : -1;
    if (c || transport == 2) return 0;
    if (d || e) return f ? 0 : -1;
    return (transport == 1 && g) ? 1 : 0;
}

int psx_ice_hub_map_seats(const int32_t* slot_seats, int by_table, int slot_count, int seat_offset,
                          const int32_t* conn_seats, uint32_t conn_count, int32_t* conn_slots,
                          uint32_t* error) {
    // The limit of 32 slots is the size of taken below.
    if (!conn_slots || !conn_seats || conn_count < 1 || conn_count > 8 || slot_count < 2 || slot_count > 32 ||
        (by_table && !slot_seats))
        return fail(error, 1);
    bool taken[32] = {};
    for (uint32_t i = 0; i < conn_count; ++i) {
        const int32_t seat = conn_seats[i];
        if (seat < 0) return fail(error, 2);
        for (uint32_t j = 0; j < i; ++j)
            if (conn_seats[j] == seat) return fail(error, 3);
        int slot = -1;
        if (by_table) {
            for (int s = 1; s < slot_count; ++s)
                if (slot_seats[s] == seat) {
                    slot = s;
                    break;
                }
            if (slot < 0) return fail(error, 2);
        } else {
            if (seat == 0 && !seat_offset) return fail(error, 2);
            // Seat 3 gives slot 4 with the offset and 3 without. The 64-bit sum keeps the largest
            // seat from overflowing.
            const int64_t s = int64_t(seat) + (seat_offset ? 1 : 0);
            if (s >= slot_count) return fail(error, 2);
            slot = int(s);
        }
        if (slot >= slot_count) return fail(error, 2);
        if (taken[slot]) return fail(error, 3);
        taken[slot] = true;
        // Written as the loop runs, so after a failure conn_slots may be partly filled; use it
        // only when the result is 0.
        conn_slots[i] = slot;
    }
    // Slots are distinct by now, so success needs exactly slot_count - 1 connections.
    for (int s = 1; s < slot_count; ++s)
        if (!taken[s]) return fail(error, 4);
    if (error) *error = 0;
    return 0;
}

const char* psx_ice_hub_map_error_text(uint32_t code) {
    switch (code) {
        case 0:
            return "ok";
        case 1:
            return "bad arguments";
        case 2:
            return "a connected seat holds no session slot";
        case 3:
            return "two connections for one seat";
        case 4:
            return "a session slot has no connection";
        default:
            return "unknown";
    }
}

}  // extern "C"
