/* Frame history, access recording and the frame commands of the debug server.
 * debug_server_record_frame, called by the host frame while the server runs,
 * keeps one record per host frame (CPU, interrupt, display, pad and serial
 * state plus four client-chosen 128-byte memory windows), feeds the display
 * ring (debug_image) and the fingerprint ring, and advances s_frame_count.
 * Everything here runs on the emulation thread. */
#ifndef KARVO_DEBUG_HISTORY_H
#define KARVO_DEBUG_HISTORY_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_HISTORY_FRAMES 36000u /* frame f lives in slot f mod this */
#define DEBUG_REC_CAPACITY 400000u  /* access records of the armed frame */
#define DEBUG_FP_RING 32768u        /* fingerprint records */
#define DEBUG_SNAPSHOT_REGIONS 4
#define DEBUG_SNAPSHOT_BYTES 128u

/* One host frame as the recorder saw it. */
typedef struct DebugFrameRecord {
    uint32_t frame;     /* low 32 bits of the frame number */
    int32_t verify;     /* -1: never verified */
    int32_t diff_count; /* 0 */
    uint32_t gpr[32];   /* r0..r31 */
    uint32_t hi, lo;
    uint32_t cop0_sr;        /* COP0 12 */
    uint32_t cop0_cause;     /* COP0 13 */
    uint32_t cop0_epc;       /* COP0 14 */
    uint32_t i_stat, i_mask; /* interrupt controller */
    uint16_t disp_x, disp_y; /* display origin in VRAM */
    uint16_t disp_w, disp_h; /* displayed width, visible height */
    uint8_t disp_off;        /* 1 = display disabled */
    uint8_t pad0;
    uint16_t pad_buttons; /* pad 0's button word, active low */
    uint16_t sio_stat, sio_ctrl;
    uint32_t dispatch_count;   /* 0 */
    uint64_t total_dispatches; /* s_frame_count at recording */
    char last_func[32];        /* "(no tracking)" */
    uint32_t snap_addr[DEBUG_SNAPSHOT_REGIONS];
    uint8_t snap_data[DEBUG_SNAPSHOT_REGIONS][DEBUG_SNAPSHOT_BYTES];
} DebugFrameRecord;

/* Access kinds of the recorder; only the RAM read watch writes (kind 4). */
enum DebugAccessKind {
    DEBUG_ACCESS_RAMW = 0,  /* "ramw" */
    DEBUG_ACCESS_SPW = 1,   /* "spw" */
    DEBUG_ACCESS_MMIOW = 2, /* "mmiow" */
    DEBUG_ACCESS_MMIOR = 3, /* "mmior" */
    DEBUG_ACCESS_RAMR = 4,  /* "ramr" */
};
typedef struct DebugAccessRecord {
    uint8_t kind; /* DebugAccessKind */
    uint32_t addr;
    uint32_t value;
    uint32_t pc;    /* 0 for read-watch records */
    uint32_t ra;    /* 0 for read-watch records */
    uint64_t cycle; /* guest cycle count */
} DebugAccessRecord;

/* Server init: allocates the history ring once (zero-filled), and on every
 * call resets the history count, the access counters and the snapshot
 * regions. */
void debug_history_init_rings(void);

/* Host frame while the server runs, in place of the plain increment. */
void debug_server_record_frame(void);

/* The RAM read watch's recorder: keeps (addr, value) when the armed frame is
 * the current one, else nothing; counts overflow once the buffer is full. */
void debug_history_record_read(uint32_t addr, uint32_t value);
/* Arms the access recorder for one frame (negative disarms to -1) and
 * resets its record and overflow counts. */
void debug_history_arm_record_frame(int64_t frame);

/* The next savestate load resets the fingerprint when armed; 1 when it did. */
int debug_server_note_savestate_loaded(void);

/* Readers for the freeze writers and tests. The ring is null before init;
 * a slot holds frame f only when its frame field equals f's low 32 bits. */
const DebugFrameRecord* debug_history_ring(void);
uint64_t debug_history_count(void);

/* Frame commands. */
void handle_frame(int id, const char* line);
void handle_history(int id, const char* line);
void handle_get_frame(int id, const char* line);
void handle_frame_range(int id, const char* line);
void handle_frame_timeseries(int id, const char* line);
void handle_first_failure(int id, const char* line);
void handle_set_snapshot(int id, const char* line);
void handle_get_snapshots(int id, const char* line);
void handle_read_frame_ram(int id, const char* line);
void handle_record_frame(int id, const char* line);
void handle_record_frame_dump(int id, const char* line);
void handle_record_reads_dump(int id, const char* line);
void handle_frame_fingerprint(int id, const char* line);

/* Tests only: frees the ring and clears every counter, region and switch;
 * display_ring < 0 reads PSX_DISPLAY_RING again, else forces it. */
void debug_history_reset_for_tests(int display_ring);
/* Tests only: the access buffer's record i (null when i is past the count). */
const DebugAccessRecord* debug_history_access_for_tests(uint32_t i);
/* Tests only: stores a record of another kind, as the other recorders would. */
void debug_history_put_access_for_tests(uint8_t kind, uint32_t addr, uint32_t value, uint32_t pc,
                                        uint32_t ra);

#ifdef __cplusplus
}
#endif
#endif
