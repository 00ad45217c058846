/* Card data-store watch: catches where the guest stores a byte it just read
 * from a memory card. The DATA read path (sio.cpp) arms it; the bus calls
 * card_data_writes_check for every guest RAM store. */
#ifndef KARVO_CARD_DATA_WRITES_H
#define KARVO_CARD_DATA_WRITES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CARD_DATA_WRITES_RING 4096u

typedef struct CardDataWriteRecord {
    uint64_t seq;        /* record number */
    uint64_t cycle;      /* guest cycles */
    uint32_t address;    /* RAM offset stored to, as the bus gives it */
    uint32_t last_store; /* guest address of the last store */
    uint32_t func;       /* guest function running */
    uint32_t value;      /* value stored */
    uint16_t state;      /* card state when armed */
    uint8_t data_idx;    /* data index when armed */
    uint8_t size;        /* store size: 1, 2 or 4 */
    uint8_t port;        /* 0 or 1 */
} CardDataWriteRecord;

void card_data_writes_arm(uint8_t value, uint32_t state, uint32_t data_idx, uint32_t port);
/* 1 while a card byte is watched: the bus tests it before calling the check. */
extern int g_card_data_writes_armed;
/* 1 when the store was recorded. */
int card_data_writes_check(uint32_t offset, uint32_t value, uint32_t size);
/* Records in the ring (the smaller of total and 4,096). */
uint32_t card_data_writes_get(const CardDataWriteRecord** ring, uint64_t* total, uint32_t* head);
void card_data_writes_reset(void);

#ifdef __cplusplus
}
#endif
#endif
