/* GPU state and command-stream commands of the debug server: the GPU
 * snapshot with its widescreen record, GP0 opcode counts, the GP0 command
 * ring and the GP1 write trace, the shaded-quad capture, raw VRAM pixels,
 * the GPU timeline, the precise-NCLIP statistics and the OpenGL batch-flush
 * sites. Every store belongs to its owner; the handlers parse and print.
 * Emulation thread only, but for debug_gpu_vram_copy_exact. */
#ifndef KARVO_DEBUG_GPU_H
#define KARVO_DEBUG_GPU_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

/* One record of the GP1 write trace (DEBUG_RING_GP1_TRACE): whoever appends
 * writes this layout at slot head, then advances head and seq. */
typedef struct DebugGp1TraceRecord {
    uint64_t seq;    /* records written before this one */
    uint32_t val;    /* the word written to GP1 */
    uint32_t func;   /* guest function entered last */
    uint32_t pc;     /* guest PC of the store */
    uint32_t cpu_pc; /* interpreter PC at the time */
    uint32_t ra, sp, a0, a1;
    uint32_t sr, epc; /* COP0 status and EPC */
    uint32_t frame;   /* low half of the host frame counter */
} DebugGp1TraceRecord;

/* A record of the GPU core's per-frame GP0 ring dump. */
typedef struct DebugGp0RingRecord {
    uint32_t seq;  /* commands recorded before this one */
    uint32_t src;  /* guest RAM address the packet came from */
    uint32_t pc;   /* guest PC of the submission */
    uint32_t func; /* guest function */
    uint32_t ra;
    uint8_t op; /* GP0 opcode */
    uint8_t n;  /* words of the command (w holds up to 12) */
    uint8_t ot; /* ordering-table slot */
    uint8_t pad;
    uint32_t w[12];
    uint32_t bld[6]; /* VRAM-to-VRAM copies only; zero ends the list */
    uint32_t csp;    /* VRAM-to-VRAM copies only */
} DebugGp0RingRecord;

#ifdef __cplusplus
static_assert(sizeof(DebugGp1TraceRecord) == 56, "DebugGp1TraceRecord size");
static_assert(sizeof(DebugGp0RingRecord) == 100, "DebugGp0RingRecord size");
#endif

void handle_gpu_state(int id, const char* line);
void handle_gpu_opcodes(int id, const char* line);
void handle_gpu_ring_stats(int id, const char* line);
void handle_gpu_frame_dump(int id, const char* line);
void handle_gp1_dump(int id, const char* line);
void handle_capture_quads(int id, const char* line);
void handle_get_quads(int id, const char* line);
/* 1 when the CPU copy of VRAM is exact as it stands (software, or OpenGL
 * with nothing to read back): a parked emulation thread's vram_peek may
 * then run on the I/O thread. Plain memory reads. */
int debug_gpu_vram_copy_exact(void);
void handle_vram_peek(int id, const char* line);
void handle_gpu_timeline(int id, const char* line);
void handle_nclip_stats(int id, const char* line);
void handle_batch_sites(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
