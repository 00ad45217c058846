/* CD-ROM controller: the four register ports (bus), the drive clock
 * (scheduler), DMA channel 3 sector reads (DMA controller), discs, shell and
 * roster (start-up, debug server), load acceleration and load detection (host),
 * the 4,935-byte snapshot record (savestates) and the diagnostic rings.
 * Everything runs on the guest (main) thread. */
#ifndef PSX_CDROM_H
#define PSX_CDROM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Ports and clock. */
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);
uint32_t cdrom_cycles_to_irq(uint32_t imask); /* 0xFFFFFFFF = nothing scheduled */
void cdrom_advance(uint32_t cycles);
void cdrom_tick(void);
void cdrom_resync_deadlines_after_restore(void);

/* DMA channel 3. */
int cdrom_dma_ready(void);
uint32_t cdrom_dma_read(void);
int cdrom_dma_sector_word_count(void);
int cdrom_get_setloc_lba(void);    /* -1 none */
int cdrom_get_delivered_lba(void); /* -1 none */

/* Discs, shell and roster. */
void cdrom_init(const char* path); /* null keeps the mounted image */
int cdrom_has_disc(void);
int cdrom_mounted_sector_count(void);
int cdrom_mounted_track_count(void);
void debug_force_cd_reinsert(void);
void cdrom_disc_roster_set(const char* const* paths, int count, int selected);
int cdrom_disc_roster_count(void);
const char* cdrom_disc_roster_path(int n);
int cdrom_disc_selected(void);
int cdrom_disc_select(int n);

/* Load acceleration and load detection. */
extern int32_t g_disc_speed_divisor;    /* 1 real time, 2/4 faster, 0 instant */
extern int32_t g_game_divisor;          /* divisor once the game runs */
extern int32_t g_instant_max_per_frame; /* sectors per NTSC frame, 1..4096 */
void cdrom_set_game_speed(int divisor);
void cdrom_notify_game_started(void);
void cdrom_set_speed(int divisor);
void cdrom_set_instant_rate(int rate);
int cdrom_get_instant_rate(void);
/* 1 when the route was added; 0 (nothing changed) for an empty or longer
 * than 64-entry list, a negative arming LBA, or when 16 routes exist. */
int cdrom_register_warm_route(int arm_lba, const int* lbas, unsigned entries, int rate);
int cdrom_warm_route_set_enabled(int enabled);
int cdrom_warm_route_stats_json(char* buf, int size);
typedef struct CdromBurst {
    uint32_t first_frame; /* host frame of the burst's first sector */
    uint32_t last_frame;  /* host frame of its latest sector */
    uint64_t first_tick;  /* host milliseconds */
    uint64_t last_tick;   /* host milliseconds */
    uint32_t sectors;     /* delivered sectors */
    uint32_t rate;        /* warm-route rate or instant budget */
    uint32_t divisor;     /* speed divisor; 0 while a warm route was active */
} CdromBurst;
int cdrom_get_bursts(CdromBurst* out, int max);
uint64_t cdrom_get_burst_total(void);
int cdrom_load_in_progress(void);
int cdrom_data_read_active(void);
int cdrom_fmv_stream_pending(void);
int cdrom_xa_stream_active(void);
/* Cycles until the playing CD audio takes its next sector (0xFFFFFFFF = not playing). */
uint32_t cdrom_cdda_cycles_to_sector(void);
void cdrom_accelerate_after_savestate(void);
void cdrom_savestate_boost_vblank(void);
int cdrom_savestate_cd_wait_active(void);
int cdrom_savestate_boost_vblanks_remaining(void);

/* Where decoded CD audio goes: the SPU's CD input by default; a capture
 * (tests, audio verifiers) may take its place; null restores the default. */
typedef void (*CdromAudioSink)(const int16_t* frames, int count);
void cdrom_set_audio_sink(CdromAudioSink sink);

/* Snapshot record (4,935 bytes). */
#define CDROM_SNAPSHOT_BYTES 4935u
uint32_t cdrom_snapshot_bytes(void);
int cdrom_snapshot_write(uint8_t* buf);
int cdrom_snapshot_read(const uint8_t* buf, uint32_t size);

/* Diagnostics. */
typedef struct CdromTraceRecord {
    uint64_t seq;
    uint32_t a, b;     /* event values */
    uint32_t func;     /* g_debug_current_func_addr */
    uint32_t store_pc; /* g_debug_last_store_pc */
    uint32_t frame;    /* host frame */
    uint32_t istat;    /* interrupt status */
    uint8_t type;      /* ASCII event letter */
    uint8_t size;      /* access size or event detail */
    uint8_t index_reg, stat_reg, irq_enable, irq_flag, param_count, response_read;
    uint8_t response_count, slot_unread, request_reg, mode_reg;
    uint8_t pending_cmd, pending_active, reading, read_cmd;
    uint32_t slot_pos, slot_len; /* current slot */
    int32_t pending_in;          /* cycles until the second response, 0 none */
    int32_t read_delay;
} CdromTraceRecord;

typedef struct CdromCommandRecord {
    uint64_t seq, cycle;
    uint32_t frame, func, store_pc, istat;
    uint8_t kind; /* 'C' executed, 'Q' queued */
    uint8_t command, param_count, params[16];
    uint8_t stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
    uint8_t seek[3], read_pos[3], read_cmd, reading;
    uint8_t pending_cmd, pending_active, queued_cmd, queued_busy;
    uint8_t response_count, response[16];
    uint8_t pad[3];
} CdromCommandRecord;

typedef struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba, length, frame;
    uint8_t mode, have_raw, raw_mode, file, channel, submode, coding;
    uint8_t delivered, xa, withheld;
    uint16_t preview_len; /* 128 */
    uint8_t preview[128];
} CdromSectorRecord;

typedef struct CdromTimingRecord {
    uint64_t seq;
    uint64_t due, actual, int1, raised; /* guest cycles, 0 none */
    int32_t frame, lba;
    uint8_t
        flags; /* 0x01 announced/held, 0x02 DMA refill, 0x04 held, 0x08 replaced, 0x10 INT1, 0x20 raised */
    uint8_t pad[7];
} CdromTimingRecord;

typedef struct CdromLastSectorInfo {
    int32_t slot_unread, slot_pos, slot_len;
    int32_t lba, size, frame;
    uint8_t mode, have_raw, pad[2];
} CdromLastSectorInfo;

typedef struct CdromDebugRecord {
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
    uint8_t seek_min, seek_sec, seek_sect;
    uint8_t pending_cmd, pending_active, queued_cmd, queued_busy, disc_present;
    uint8_t filter_file, filter_channel, muted, read_cmd, drive_state;
    int32_t param_count, response_count, response_read;
    int32_t slot_unread, slot_pos, slot_len;
    int32_t read_min, read_sec, read_sect, read_delay;
    int32_t present_in, pending_in; /* cycles, 0 none */
    int32_t speed_divisor;
    uint32_t istat;
    int32_t last_lba, last_size;
    uint8_t last_mode, last_have_raw, last_raw_mode, last_file, last_channel, last_submode, last_coding,
        pending_dataready;
    uint64_t int1_pended, int1_lost, ring_starved, ring_dropped;
    uint64_t accel_consumer_waits, accel_consumer_wait_cycles;
    uint64_t trace_count; /* trace records ever written */
    int32_t last_frame;   /* host frame of the last delivered sector */
    uint8_t reading;      /* 1 while a read stream runs */
    uint8_t pad[3];
} CdromDebugRecord;

uint64_t cdrom_debug_get_trace(const CdromTraceRecord** out);
void cdrom_debug_clear_trace(void);
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out);
void cdrom_debug_clear_command_history(void);
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out);
void cdrom_debug_clear_sector_history(void);
int cdrom_debug_copy_last_sector(int pos, int len, uint8_t* dst, CdromLastSectorInfo* info);
void cdrom_debug_snapshot(CdromDebugRecord* rec);
uint64_t cdrom_get_dataready_fires(void);
uint64_t cdrom_timing_total(void);
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out);
void cdrom_timing_reset(void);
int cdrom_timing_stats_json(char* buf, int size);
/* Interrupt overwrites (a pending code replaced before the guest read it):
 * the count and the first and last one's codes and host frame. Nothing in
 * this controller replaces a pending code, so they stay 0. */
extern uint32_t g_cd_overwrite_count;
extern uint8_t g_cd_overwrite_first_prev, g_cd_overwrite_first_new;
extern uint8_t g_cd_overwrite_last_prev, g_cd_overwrite_last_new;
extern uint32_t g_cd_overwrite_first_frame, g_cd_overwrite_last_frame;

#ifdef __cplusplus
}
#endif
#endif
