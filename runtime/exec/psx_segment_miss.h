/* Segment-miss record: dispatches that reached known code through another
 * segment alias (KUSEG/KSEG0/KSEG1) than the one the dispatch tables list.
 * Records only. Called by the fallback and BIOS dispatchers; read by the
 * crash dump and the debug server. */
#ifndef KARVO_PSX_SEGMENT_MISS_H
#define KARVO_PSX_SEGMENT_MISS_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxSegmentMissRecord {
    uint64_t seq;     /* sequence number */
    uint32_t address; /* address dispatched */
    uint32_t home;    /* the listed alias */
    uint32_t ra;      /* register 31 */
    uint32_t sp;      /* register 29 */
    uint32_t frame;   /* host frame, low 32 bits */
    uint32_t kind;    /* 0 game, 1 BIOS */
} PsxSegmentMissRecord;
#ifdef __cplusplus
static_assert(sizeof(PsxSegmentMissRecord) == 32, "segment-miss ring entry");
#endif
#define PSX_SEGMENT_MISS_RING 4096u
#define PSX_SEGMENT_MISS_UNIQUE 1024u

typedef int (*psx_segment_entry_test_fn)(uint32_t address);

uint32_t psx_segment_miss_note(uint32_t address, psx_segment_entry_test_fn entry_test, uint32_t ra,
                               uint32_t sp, uint32_t frame);
uint32_t psx_segment_miss_home(uint32_t address, psx_segment_entry_test_fn entry_test);
void psx_segment_miss_record(uint32_t address, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame);
void psx_segment_miss_record_kind(uint32_t address, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind);
uint64_t psx_segment_miss_total(void);
uint32_t psx_segment_miss_unique(void);
void psx_segment_miss_get(PsxSegmentMissRecord* out, uint64_t n);
const char* psx_segment_miss_kind_name(uint32_t kind);
uint32_t psx_segment_miss_summary(uint32_t* addresses, uint32_t* homes, uint64_t* counts, uint32_t* kinds,
                                  uint32_t max_n);
void psx_segment_miss_reset(void);

#ifdef __cplusplus
}
#endif
#endif
