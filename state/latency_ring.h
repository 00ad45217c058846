/* Latency ring: per host frame, timestamps of input sampling, pacing and the
 * buffer swap, summarised as input-to-swap statistics in JSON. Stamped by
 * the host frame and the presenters. */
#ifndef KARVO_LATENCY_RING_H
#define KARVO_LATENCY_RING_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
#define LATENCY_RING_SIZE 4096u

typedef struct LatencyRecord {
    uint64_t input, paced, swap_begin, swap_end, seq;
} LatencyRecord;

uint64_t latency_ring_frame_begin(void);
void latency_ring_mark(int point); /* 1 paced, 2 swap begin, 3 swap end */
void latency_ring_restamp_input(void);
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int mode);
size_t latency_ring_summary_json(char* buf, size_t size, int frames);
size_t latency_ring_dump_json(char* buf, size_t size, int frames);
/* Tests: a counter and its frequency in ticks per second (null: the clock). */
void latency_ring_set_clock(uint64_t (*counter)(void), uint64_t frequency);
void latency_ring_reset(void);
#ifdef __cplusplus
}
#endif
#endif
