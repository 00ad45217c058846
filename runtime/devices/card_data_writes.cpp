/* Card data-store watch: armed by a DATA read during a card read's data
 * phase, it records the next guest RAM store of that byte and disarms. The
 * bus tests the armed flag before calling the check on a store. */
#include "runtime/devices/card_data_writes.h"

#include <cstring>

#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/psx_bios_backend.h"

static_assert(sizeof(CardDataWriteRecord) == 40, "data-store record layout");

static uint8_t s_armed_value;  /* the byte read */
static uint32_t s_armed_state; /* card state at the read */
static uint32_t s_armed_idx;   /* data index at the read */
static uint32_t s_armed_slot;  /* port */
static CardDataWriteRecord s_ring[CARD_DATA_WRITES_RING];
static uint32_t s_head; /* next record, modulo 4,096 */
static uint64_t s_seq;  /* records written */

extern "C" {

int g_card_data_writes_armed; /* 1 while a card byte is watched */

void card_data_writes_arm(uint8_t value, uint32_t state, uint32_t data_idx, uint32_t port) {
    g_card_data_writes_armed = 1;
    s_armed_value = value;
    s_armed_state = state;
    s_armed_idx = data_idx;
    s_armed_slot = port;
}

int card_data_writes_check(uint32_t offset, uint32_t value, uint32_t size) {
    if (!g_card_data_writes_armed) return 0;
    if ((value & 0xFFu) != s_armed_value) return 0;
    CardDataWriteRecord& r = s_ring[s_head];
    r.seq = s_seq;
    r.cycle = psx_get_cycle_count();
    r.address = offset;
    r.last_store = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.value = value;
    r.state = (uint16_t)s_armed_state;
    r.data_idx = (uint8_t)s_armed_idx;
    r.size = (uint8_t)size;
    r.port = (uint8_t)s_armed_slot;
    s_head = (s_head + 1) % CARD_DATA_WRITES_RING;
    s_seq++;
    g_card_data_writes_armed = 0;
    return 1;
}

uint32_t card_data_writes_get(const CardDataWriteRecord** ring, uint64_t* total, uint32_t* head) {
    if (ring) *ring = s_ring;
    if (total) *total = s_seq;
    if (head) *head = s_head;
    return s_seq < CARD_DATA_WRITES_RING ? (uint32_t)s_seq : CARD_DATA_WRITES_RING;
}

void card_data_writes_reset(void) {
    std::memset(s_ring, 0, sizeof s_ring);
    s_head = 0;
    s_seq = 0;
    g_card_data_writes_armed = 0;
}

}  // extern "C"
