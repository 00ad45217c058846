/* Card read summary: the first 32 memory-card reads since the last reset,
 * kept to diagnose a failing load. The card protocol (sio.cpp) records each
 * finished read; the debug server reads them. */
#ifndef KARVO_CARD_READ_SUMMARY_H
#define KARVO_CARD_READ_SUMMARY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CARD_READ_SUMMARY_CAP 32u

typedef struct CardReadSummaryRecord {
    uint64_t seq;        /* read number since the reset */
    uint64_t cycle;      /* guest cycles */
    uint32_t func;       /* guest function running */
    uint32_t last_store; /* guest address of the last store */
    uint16_t frame;      /* card frame number */
    uint8_t port;        /* 0 or 1 */
    uint8_t command;     /* command byte */
    uint8_t checksum;    /* checksum sent */
    uint8_t data_idx;    /* data index at the end */
    uint32_t dest;       /* guest destination, 0 until set */
    uint8_t data[16];    /* first 16 data bytes */
} CardReadSummaryRecord;

void card_read_summary_record(int port, uint8_t command, uint16_t frame, uint8_t checksum, uint8_t data_idx,
                              const uint8_t* data);
uint32_t card_read_summary_get(const CardReadSummaryRecord** ring); /* record count */
void card_read_summary_reset(void);
void card_read_summary_set_dest(uint32_t dest);

#ifdef __cplusplus
}
#endif
#endif
