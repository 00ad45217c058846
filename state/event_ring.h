/* Event ring: an always-on flight recorder of interrupt, DMA and scheduler
 * activity. Recorded by the interrupt controller, DMA, root counters, serial
 * port, CD-ROM and GPU status read; read back as JSON by the debug tools. */
#ifndef KARVO_EVENT_RING_H
#define KARVO_EVENT_RING_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
#define EVENT_RING_SIZE 65536u

typedef struct EventRingRecord {
    uint64_t seq, cycle;
    uint32_t pc, func, ovl, istat, imask, aux;
    uint16_t kind;
    uint8_t mode, detail;
} EventRingRecord;

/* Answers the execution mode written: 1 static, 2 native overlay, 3 interpreter. */
int event_ring_record_aux(int kind, int detail, uint32_t aux);
int event_ring_record(int kind, int detail);
void event_ring_clear(void);
uint64_t event_ring_total(void);
/* Copies slot seq mod size; answers 0 when that event is no longer held. */
int event_ring_get(uint64_t seq, EventRingRecord* out);
const char* event_ring_kind_name(int kind);
/* Newest events as a JSON array (null path: "event_ring.json"); -1 when the
 * file cannot be opened, else the number written. */
int event_ring_dump_file(const char* path);
size_t event_ring_dump_json(char* buf, size_t size, int n);
#ifdef __cplusplus
}
#endif
#endif
