/* Card read summary: up to 32 records, not a ring, so the reads that matter
 * most (the first ones after a reset) are never overwritten. Written by the
 * card protocol at the end of every read. */
#include "runtime/devices/card_read_summary.h"

#include <cstddef>
#include <cstring>

#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/psx_bios_backend.h"

static_assert(sizeof(CardReadSummaryRecord) == 56, "read summary record layout");
static_assert(offsetof(CardReadSummaryRecord, dest) == 32, "read summary record layout");

static CardReadSummaryRecord s_records[CARD_READ_SUMMARY_CAP];
static uint32_t s_count; /* records kept, at most 32 */
static uint64_t s_seq;   /* reads recorded since the reset */

extern "C" {

void card_read_summary_record(int port, uint8_t command, uint16_t frame, uint8_t checksum, uint8_t data_idx,
                              const uint8_t* data) {
    if (s_count >= CARD_READ_SUMMARY_CAP) return;
    CardReadSummaryRecord& r = s_records[s_count++];
    std::memset(&r, 0, sizeof r);
    r.seq = s_seq++;
    r.cycle = psx_get_cycle_count();
    r.func = g_debug_current_func_addr;
    r.last_store = g_debug_last_store_pc;
    r.frame = frame;
    r.port = (uint8_t)port;
    r.command = command;
    r.checksum = checksum;
    r.data_idx = data_idx;
    if (data) std::memcpy(r.data, data, sizeof r.data);
}

uint32_t card_read_summary_get(const CardReadSummaryRecord** ring) {
    if (ring) *ring = s_records;
    return s_count;
}

void card_read_summary_reset(void) {
    std::memset(s_records, 0, sizeof s_records);
    s_count = 0;
    s_seq = 0;
}

void card_read_summary_set_dest(uint32_t dest) {
    if (s_count) s_records[s_count - 1].dest = dest;
}

}  // extern "C"
