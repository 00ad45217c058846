/* Shared between the overlay capture modules (capture, files, autocapture);
 * not part of the public interface. */
#pragma once
#include <atomic>
#include <cstdint>

#include "runtime/exec/overlay_capture.h"

/* One frozen copy of the capture inputs, owned by one holder at a time. */
struct CaptureSnapshot {
    uint8_t* ram;               /* guest RAM, ram_size bytes, physical 0 at offset 0 */
    uint32_t ram_size;          /* bytes */
    uint32_t* dispatch;         /* dispatch-entry bitmap, 65,536 words (also the buffer start) */
    uint32_t* segments;         /* KUSEG, KSEG0, KSEG1 bitmaps, 3 × 65,536 words */
    uint32_t* executed;         /* executed-word bitmap, 65,536 words */
    uint32_t* pages;            /* page selection, one bit per 4 KiB page */
    uint32_t page_words;        /* words of the page selection */
    uint64_t sig;               /* signature of the committed file, 0 until written */
    uint64_t seq;               /* sequence number */
    uint64_t retry_frame;       /* host frame from which a failed autocapture write is retried */
    uint32_t write_attempts;    /* failed autocapture writes */
    CaptureSnapshot* next;      /* preserve queue link */
    uint32_t preserve_attempts; /* failed preserve writes */
};

namespace ovlcap {

extern char s_capture_path[768];
extern std::atomic<uint64_t> s_snapshot_seq;
extern int s_fail_threads;

uint64_t clock_frame();
uint64_t clock_ms();
void clock_sleep_ms(uint32_t ms);
uint64_t next_seq();
int capture_live();

void capture_executed_pages(uint32_t* out, uint32_t count, const uint32_t* bitmap, uint32_t start,
                            uint32_t end, int widen);
CaptureSnapshot* capture_snapshot_create(uint32_t start, uint32_t end);
void capture_snapshot_free(CaptureSnapshot* s);
uint64_t write_snapshot(const CaptureSnapshot* s, const char* reason);
int preserve_writer_start();
int preserve_enqueue(CaptureSnapshot* s); /* 0: no writer, the caller keeps s */
void preserve_writer_stop();

/* Capture files: writes "%s.%lu.%llu.tmp" and commits it; the signature or 0. */
uint64_t write_and_commit_snapshot(uint32_t page_words, const uint32_t* pages, const uint32_t* dispatch,
                                   const uint32_t* segments, const uint32_t* executed, const uint8_t* ram,
                                   uint32_t ram_size, const char* reason, uint64_t seq);
int write_json_snapshot(const char* path, uint32_t page_words, const uint32_t* pages,
                        const uint32_t* dispatch, const uint32_t* segments, const uint32_t* executed,
                        const uint8_t* ram, uint32_t ram_size);
uint64_t capture_commit_temp(const char* temp, const char* reason, uint64_t seq);
void capture_files_reset();
void autocapture_reset();
void autocapture_drop_job(); /* joins the writer and frees the job */

}  // namespace ovlcap
