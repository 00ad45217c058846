/* MDEC, the macroblock video decoder: the data and status/control ports (called
 * by the bus), the DMA channel 0 and 1 entry points and transfer hooks (called
 * by the DMA controller), movie-activity queries (host frame, GPU 4:3 decision),
 * the snapshot record (machine snapshot) and the diagnostic readers. */
#ifndef PSX_MDEC_H
#define PSX_MDEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Decode commands executed since start-up. */
extern uint32_t g_mdec_decode_count;
/* Guest cycle (psx_cycle_count) at the end of the last colour decode; -1000 = none. */
extern int64_t mdec_last_color_decode_cycle;

/* Power-on state and the start-up self-check of the fast paths (ends the run
 * on a mismatch). Called once at start-up, after dma_init. */
void mdec_init(void);

/* Ports: address bits 2-0 zero is the data port, anything else status/control. */
uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);

/* DMA channel 0 (in) and channel 1 (out). */
int mdec_dma_write_ready(void);
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count); /* words taken */
int mdec_dma_read_ready(void);
uint32_t mdec_dma_read_word(void);
uint32_t mdec_dma_read_words(uint32_t* out, uint32_t count); /* words read */

/* Transfer hooks; only the in-end hook has an effect (DMA-in word counter). */
void mdec_debug_dma_in_start(uint32_t address);
void mdec_debug_dma_in_end(uint32_t address, uint32_t words);
void mdec_debug_dma_out_start(uint32_t address);
void mdec_debug_dma_out_end(uint32_t address, uint32_t words);

/* Movie activity. */
uint32_t mdec_get_decode_count(void);
int mdec_recently_active(uint32_t hundredths); /* 1 when a colour decode ended within the window */
int64_t mdec_color_age_cycles(void);           /* -1 when none or in the future */

/* Snapshot record, version 2: 340 fixed bytes, the pending parameter halfwords
 * and the decoded output. */
uint32_t mdec_snapshot_bytes(void); /* 0 when above 0xFFFFFFFF */
void mdec_snapshot_write(uint8_t* buf);
int mdec_snapshot_validate(const uint8_t* buf, uint32_t len);
int mdec_snapshot_read(const uint8_t* buf, uint32_t len);

/* Diagnostics. */
typedef struct MdecDebugState {
    uint32_t command;         /* last command word */
    uint32_t param_capacity;  /* halfwords the command needs */
    uint32_t param_count;     /* halfwords received */
    uint32_t output_length;   /* bytes of decoded output */
    uint32_t output_pos;      /* bytes of it already read */
    uint32_t depth;           /* 0/1 monochrome, 2 = 24-bit, 3 = 15-bit */
    uint32_t signed_output;   /* 0/1 */
    uint32_t set_bit15;       /* 0/1 */
    uint32_t busy;            /* 0/1: collecting parameters */
    uint32_t spare;           /* always 0 */
    uint32_t data_in_enable;  /* control bit 30 */
    uint32_t data_out_enable; /* control bit 29 */
    uint32_t last_status;     /* status word last read */
    uint32_t macroblocks;     /* completed by the current decode */
    uint32_t blocks;          /* run-length blocks of the current decode */
    uint32_t end_state;       /* 1 complete, 3-7 stopped inside a macroblock */
    uint32_t consumed;        /* parameter halfwords consumed */
    uint32_t given;           /* parameter halfwords given */
    uint32_t dma_in_words;    /* words delivered by channel 0 */
    uint32_t words_read;      /* output words read since the decode */
    uint32_t underruns;       /* reads with no output waiting */
} MdecDebugState;

/* One record of the (never written) diagnostic event ring. */
typedef struct MdecEventEntry {
    uint64_t seq;     /* event number since the last clear */
    uint32_t frame;   /* host frame */
    uint32_t kind;    /* event kind, 1-11 */
    uint32_t value;   /* word written or event value */
    uint32_t command; /* decoder state after the event: */
    uint32_t input_count;
    uint32_t expected_halfwords;
    uint32_t output_size;
    uint32_t output_pos;
    uint32_t macroblocks;
    uint32_t blocks;
    uint32_t stop_reason;
    uint32_t underruns;
} MdecEventEntry;

void mdec_debug_get_state(MdecDebugState* out);
uint64_t mdec_debug_get_event_total(void);
uint32_t mdec_debug_copy_events(uint64_t first, uint64_t end, MdecEventEntry* out, uint32_t max);
void mdec_debug_clear(void);
/* Tests only: appends one event as a recorder would, numbered by the total
 * (the ring is allocated on first use; false when that fails). */
int mdec_debug_put_event_for_tests(const MdecEventEntry* event);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(MdecDebugState) == 21 * 4, "MdecDebugState is 21 words");
static_assert(sizeof(MdecEventEntry) == 56, "MdecEventEntry is 56 bytes");
static_assert(__builtin_offsetof(MdecEventEntry, frame) == 8, "MdecEventEntry layout");
static_assert(__builtin_offsetof(MdecEventEntry, underruns) == 52, "MdecEventEntry layout");
#endif
#endif
