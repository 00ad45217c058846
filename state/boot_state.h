/* The machine snapshot: one sectioned image of the whole emulated machine.
 * Slot files carry it with per-section zlib; rewind keeps it raw in memory.
 * Buffers handed out are owned by the caller and released with free(). */
#ifndef KARVO_BOOT_STATE_H
#define KARVO_BOOT_STATE_H
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif

#define BOOT_STATE_MAGIC 0x50535842u
#define BOOT_STATE_VERSION 9u
#define BOOT_STATE_HEADER_BYTES 36u
/* One limit for every snapshot reader: files, slot reads, blobs. */
#define BOOT_STATE_MAX_BYTES 0x4000000u

/* Where a save goes: a file when set, else a growing heap buffer. */
typedef struct BootStateSink {
    FILE* file;
    uint8_t* data;
    size_t size;
    size_t capacity;
    int raw;     /* 1 = never compress */
    int no_memory; /* 1 = leave RAM, sound memory and VRAM out (the pre-load snapshot: a load never changes
                      them and then fails) */
} BootStateSink;

/* Emits one section: stored, or zlib level 1 from 256 bytes unless raw. */
int boot_state_write_section(BootStateSink* sink, uint32_t id, const void* data, uint64_t len);
int boot_state_save_to(BootStateSink* sink, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
int boot_state_save(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path);
int boot_state_save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out,
                           size_t* out_size);
int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out,
                               size_t* out_size);
/* A raw snapshot into a buffer the caller keeps between calls (*buf of
 * *capacity bytes, grown when short; both start 0): a snapshot taken at every
 * load then writes memory already faulted in. *out_size is its length. */
int boot_state_save_buffer_raw_reuse(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** buf,
                                     size_t* capacity, size_t* out_size);

/* Where section `id` of a raw snapshot lies (*offset from the start, *len
 * bytes); 0 when the buffer holds no such stored section. */
#define BOOT_STATE_SECTION_SPU_RAM 10u
int boot_state_raw_section(const uint8_t* data, size_t size, uint32_t id, uint64_t* offset, uint64_t* len);

int boot_state_check_buffer(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                            char* reason, size_t reason_cap);
int boot_state_load_buffer(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                           CPUState* cpu);
int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu);
/* Why the last boot_state_save or load failed, one sentence naming the file
 * and the reason ("cannot create x.pst.tmp: No space left on device"); empty
 * when it succeeded or gave no reason. */
const char* boot_state_last_error(void);
/* The last load's refusal in a few words for the screen ("not a savestate",
 * "saved with 2 MiB RAM, 8 MiB RAM mod is on"); empty when it has none. */
const char* boot_state_last_load_hint(void);
/* Loads keep what they inflated and skip inflating the same bytes again;
 * this forgets it on the calling thread (benchmarks time a file's first load). */
void boot_state_forget_kept_inflation(void);
/* Reads the snapshot file at `path` on a low-priority thread of its own and
 * inflates its big sections ahead, so that a later load of the same bytes
 * inflates nothing. A file unchanged since it was last prepared (same
 * device, inode, size and modification time) is not read again. Returns at
 * once; a file that is missing or not a snapshot is simply left alone. */
void boot_state_prepare_file(const char* path);
/* Waits until every requested preparation has finished (tests). */
void boot_state_prepare_wait(void);
/* Drops everything prepared (tests, benchmarks). */
void boot_state_prepare_forget(void);
/* Bytes of sections the last load had to inflate itself. */
size_t boot_state_last_load_inflated_bytes(void);
/* Makes the first load as quick as the later ones: the calling thread's
 * buffers for the big sections and the kept pre-load snapshot buffer are set
 * up once a load becomes likely (the first slot file prepared or saved on
 * that thread), and at once when a buffer as boot_state_save_buffer_raw_reuse
 * takes it is given (it is set up too). */
void boot_state_warm_load_buffers(uint8_t** raw_buf, size_t* raw_cap);
/* 1 when the last failed load had already changed the machine (callers then
 * load their fallback snapshot back); 0 when it failed before applying. */
int boot_state_last_load_began_apply(void);
/* As boot_state_load_buffer and boot_state_load, but a snapshot whose resume
 * PC `resumable` turns down is refused before anything is applied;
 * boot_state_last_load_refused_pc then gives 1 and that PC. */
int boot_state_load_buffer_resumable(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                                     CPUState* cpu, int (*resumable)(uint32_t pc));
int boot_state_load_resumable(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                              int (*resumable)(uint32_t pc));
int boot_state_last_load_refused_pc(uint32_t* pc);
/* The machine as it is, to go back to should a load fail once applying
 * began, into a buffer kept here from load to load (one caller at a time).
 * RAM, sound memory and VRAM stay out of it: a load applies them last, after
 * everything that can fail, so a failed load has not changed them (and
 * nothing is read back from the renderer). boot_state_fallback_restore puts
 * the rest back; 0 when there is nothing to put back or the failed load had
 * changed them after all. */
int boot_state_fallback_take(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
int boot_state_fallback_restore(CPUState* cpu);
/* The size of the last snapshot boot_state_fallback_take kept (tests). */
size_t boot_state_fallback_bytes(void);

/* A line for stderr (a newline is added when missing), written by a thread
 * of its own in the order queued: a load prints its timing lines this way,
 * so it never waits on a slow log. The writer is not woken by the line; a
 * load calls boot_state_log_kick when it is done, and the writer also looks
 * every 50 ms. Before boot_state_log_start (boot_state_warm_load_buffers
 * calls it) lines are written at once. What is still queued at exit is
 * written then; boot_state_log_flush waits until everything queued is out. */
void boot_state_log_later(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void boot_state_log_start(void);
void boot_state_log_kick(void);
void boot_state_log_flush(void);

/* One-shot capture at game start; nothing arms it by default. */
void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc);
void boot_state_trigger_capture(CPUState* cpu);

uint32_t boot_state_last_vram_dirty_rows(void);
int boot_state_last_vram_incremental(void);
void boot_state_vram_mirror_reset(void);

/* Raised when a load applied the CPU timing; the clock resync consumes it. */
extern int g_boot_state_cpu_timing_restored;

#ifdef __cplusplus
}
#endif
#endif
