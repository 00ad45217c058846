/* CD-ROM controller internals shared by its source files (cdrom.cpp: ports,
 * commands, read clock, shell; cdrom_audio.cpp: XA-ADPCM and CD-DA;
 * cdrom_accel.cpp: speed, warm routes, bursts; cdrom_snapshot.cpp; cdrom_diag.cpp).
 * Nothing outside runtime/devices/cdrom*.cpp includes this header.
 *
 * Design notes (invariants every function keeps):
 * - param_count, response_count, response_read and the queued count stay in 0..16,
 *   response_read <= response_count; index_reg stays in 0..3.
 * - every ring slot has 0 <= pos <= length <= 2340; ring indices stay in 0..7.
 * - irq_flag holds a code 0..7; deadlines are absolute guest cycles, 0 = none. */
#ifndef PSX_CDROM_INTERNAL_H
#define PSX_CDROM_INTERNAL_H

#include <stdint.h>

#include "runtime/devices/cdrom.h"

namespace cdrom_internal {

constexpr int kFifoSize = 16;
constexpr int kSlotBytes = 2340;
constexpr int kRingSlots = 8;
constexpr int kRawSector = 2352;
constexpr int kUserBytes = 2048;
constexpr uint32_t kPresentDelay = 5000;         // cycles from a response to its interrupt
constexpr int32_t kPeriod1x = 451584;            // real-time sector period, single speed
constexpr int32_t kPeriod2x = 225792;            // double speed
constexpr int32_t kNtscFrame = 564480;           // budget frame for instant mode and routes
constexpr uint64_t kShellOpenCycles = 67737600;  // two seconds of guest time
constexpr int kWarmRoutes = 16;
constexpr int kWarmRouteLbas = 64;
constexpr int kBursts = 128;

// Drive activity as the status byte and the diagnostics describe it.
enum class DriveState : uint8_t {
    Idle,       // motor state only, no stream
    Seeking,    // a SeekL/SeekP second response is outstanding
    Reading,    // a ReadN/ReadS stream delivers sectors
    Playing,    // CD-DA plays
    ShellOpen,  // the shell is open; every disc command fails
};

struct Slot {
    uint8_t data[kSlotBytes];  // sector bytes as delivered
    int32_t length;            // 0 empty; 2048, 2060 or 2340
    int32_t pos;               // bytes already taken by the data port or DMA
};

struct Pending {
    uint8_t command;     // command whose second response is due
    uint32_t active;     // 1 while outstanding
    uint32_t scheduled;  // set by every scheduling, cleared only by reset
    uint64_t due;        // guest cycle
};

struct Queued {
    uint8_t command;
    uint8_t params[kFifoSize];
    int32_t count;  // 0..16
    uint32_t busy;  // 1 while a command waits (status bit 7)
};

struct WarmRoute {
    int32_t arm_lba;
    int32_t lbas[kWarmRouteLbas];
    int32_t entries;  // 1..64
    int32_t rate;     // sectors per NTSC frame, 1..4096
};

struct Burst {
    uint32_t first_frame;  // host frame of the first sector
    uint32_t last_frame;   // host frame of the latest sector
    uint64_t first_tick;   // host milliseconds
    uint64_t last_tick;
    uint32_t sectors;
    uint32_t rate;     // warm-route rate or instant budget in force
    uint32_t divisor;  // speed divisor, 0 while a warm route was active
};

struct State {
    // registers and FIFOs
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag;
    uint8_t param_fifo[kFifoSize];
    int32_t param_count;
    uint8_t response_fifo[kFifoSize];
    int32_t response_count, response_read;
    uint8_t mode_reg, filter_file, filter_channel, cd_muted;
    uint8_t cd_pending_vol[4], cd_decode_vol[4];  // LL, LR, RL, RR; 0x80 unity
    // interrupt presentation
    uint64_t irq_present_due;  // 0 none
    int32_t irq_generation;
    int32_t intc_request_latched;
    int32_t intc_latched_generation;
    Pending pending;
    Queued queued;
    // seek target
    uint8_t seek_min, seek_sec, seek_sect;  // plain integers
    int32_t setloc_lba;                     // -1 none
    int32_t setloc_pending, setloc_seek_far;
    // read stream
    int32_t reading;
    uint8_t read_cmd;
    int32_t read_min, read_sec, read_sect;  // next sector, plain integers
    int32_t read_delay;                     // cycles, may be negative by the overshoot
    uint64_t timing_next_due;               // s_cd_timing_next_due
    Slot ring[kRingSlots];
    int32_t ring_write, ring_read;
    uint64_t ring_dropped, ring_starved;
    uint8_t pending_dataready, pending_dataready_stat;
    int32_t pending_dataready_slot;
    uint64_t pending_present_due;
    // last sector read
    uint8_t last_sector_buffer[kSlotBytes];
    int32_t last_sector_lba, last_sector_size, last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw, last_sector_raw_mode;
    uint8_t last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;
    int32_t xa_data_end_pending;
    uint64_t dataready_fires, int1_pended, int1_lost;
    // XA stream
    int32_t xa_stream_active;
    uint8_t xa_stream_file, xa_stream_channel, xa_stream_coding;
    int32_t xa_hist_l[2], xa_hist_r[2];  // [0] newest
    // CD-DA
    int32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end_pending;
    uint64_t cdda_sectors_played;
    // disc and shell
    void* iso;
    uint64_t lid_close_due;
    uint8_t lid_open, lid_latch;
    int32_t lid_irq_pending;
    char roster[8][1024];
    int32_t roster_count, disc_selected;
    // acceleration
    int32_t accel_block_accum;
    uint64_t accel_consumer_waits, accel_consumer_wait_cycles;
    WarmRoute routes[kWarmRoutes];
    int32_t routes_count, route_configured, route_enabled, route_armed, route_armed_lba;
    int32_t route_active, route_active_index, route_next, route_last_lba;
    uint64_t route_matches, route_mismatches, route_sectors, route_consumer_waits, route_consumer_wait_cycles;
    Burst bursts[kBursts];
    uint64_t burst_count;
    int32_t boost_vblanks;
};

extern State cd;

// The speed globals (g_disc_speed_divisor ...) live in cdrom.cpp, declared in cdrom.h.

uint64_t now();
int32_t count_down(int32_t delay, uint32_t cycles);  // delay - cycles, saturated to int32
bool has_disc();
int32_t msf_lba(int32_t m, int32_t s, int32_t f);  // m*4500+s*75+f-150
uint8_t to_bcd(int32_t v);                         // two digits, 0..99 clamped
void produce_response(uint8_t code, const uint8_t* bytes, int count);
void fire_cdrom_irq();
void stop_read_stream();
void stop_cdda();
void reset_xa_stream();

// audio (cdrom_audio.cpp)
int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, const uint8_t header[5]);
void process_cdda_stream(uint32_t cycles);
void cmd_play();
void audio_out(const int16_t* frames, int count);

// acceleration (cdrom_accel.cpp)
int32_t accel_first_delay(int32_t real_time);
int32_t accel_period(int32_t real_time);
int32_t accel_motor_like(int32_t base);  // rules 2 and 3, at least 500
bool accel_applies();                    // no XA stream and mode AND 0x48 == 0
bool consumer_behind();
bool read_clock_waits(uint32_t cycles);  // the throttle: true = clock stands still
bool warm_route_waiting();
void warm_route_match(int32_t lba);
void warm_route_reset_matching();
void burst_note_sector();

// diagnostics (cdrom_diag.cpp)
void trace(char type, uint32_t a, uint32_t b, uint8_t size = 0);
void note_command(char kind, uint8_t command, const uint8_t* params, int count);
void note_sector(int32_t lba, int32_t length, bool delivered, bool xa, const uint8_t* data);
void timing_open(int32_t lba);
void timing_flags(uint8_t flags);
void timing_int1_produced();
void timing_irq_raised();
void timing_mark_pending();
void timing_pending_replaced();
void timing_pending_fired();
void probe_note(int which, uint64_t cycles);  // 0 read start, 1 pause, 2 seek, 3 motor, 4 stop
void diag_reset();
void bisect_log(const char* label, uint8_t command, const uint8_t* params, int count);
bool dma_trace_enabled();

}  // namespace cdrom_internal

#endif
