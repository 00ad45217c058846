// CD-ROM load acceleration and load detection: the speed divisor and instant
// budget, warm routes matched on Setloc, the consumer throttle of the read
// clock, the read-burst ring the host uses to skip frames while loading, and
// the short post-load boost. Called by cdrom.cpp, start-up, the host frame and
// the savestate loader.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/dma.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/host_time.h"
#include "runtime/devices/cdrom_internal.h"

// Shortens the drive's waits and tells the host when the guest is loading, working on the shared
// state cd. A Setloc goes through warm_route_match, which may put a route in force; the delay
// functions then take their cycles from that route, else from the divisor, else from the instant
// budget. Delivered sectors feed burst_note_sector, whose newest entry keeps
// cdrom_load_in_progress true for a short tail. After a savestate load,
// cdrom_accelerate_after_savestate arms the countdown that the per-vblank step uses up.
extern "C" uint64_t s_frame_count;

namespace cdrom_internal {

namespace {

constexpr int32_t kBoostCap = 4096;
constexpr int32_t kBoostVblanks = 180;

// The floor keeps a large divisor or rate from scheduling sectors almost back to back; zero and
// negative inputs also give 500.
int32_t at_least_500(int64_t v) {
    return v < 500 ? 500 : (v > INT32_MAX ? INT32_MAX : int32_t(v));
}

int32_t instant_delay() {
    int32_t rate = g_instant_max_per_frame < 1 ? 1 : g_instant_max_per_frame;
    return at_least_500(kNtscFrame / rate);
}

// An active route outranks the divisor, so a divisor of 1 does not slow a matched load. Without a
// route, a positive divisor divides the real-time delay (100,000 cycles at divisor 4 give 25,000),
// while 0 or below spreads the instant budget over one NTSC frame.
int32_t accelerated(int32_t real_time) {
    if (cd.route_active) {
        if (cd.route_active_index < 0 || cd.route_active_index >= cd.routes_count) return 17640;
        return at_least_500(kNtscFrame / cd.routes[cd.route_active_index].rate);
    }
    if (g_disc_speed_divisor > 0) return at_least_500(real_time / g_disc_speed_divisor);
    return instant_delay();
}

// Clears the same fields as warm_route_reset_matching but counts a mismatch first. The route
// cannot resume midway: its arming LBA has to be seen again.
void route_break() {
    cd.route_mismatches++;
    cd.route_active = 0;
    cd.route_active_index = -1;
    cd.route_armed = 0;
    cd.route_armed_lba = -1;
    cd.route_next = 0;
    cd.route_last_lba = -1;
}

// Deadlines are pulled in, never pushed out: a second response due in 50,000 cycles moves to
// 4,096, one due in 300 stays.
void boost_step(bool log) {
    uint64_t t = now();
    if (cd.pending.active && cd.pending.due > t + kBoostCap) {
        if (log)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n",
                         cd.pending.command,
                         int((cd.pending.due - t) > 0x7FFFFFFF ? 0x7FFFFFFF : cd.pending.due - t), kBoostCap);
        cd.pending.due = t + kBoostCap;
    }
    // A running XA stream is exempt, because its sectors have to keep the pace of the audio.
    if (cd.reading && !cd.xa_stream_active && cd.read_delay > kBoostCap) {
        if (log)
            std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", cd.read_delay, kBoostCap);
        cd.read_delay = kBoostCap;
        // read_delay is a countdown and timing_next_due an absolute time, so both have to move
        // together to name the same moment.
        cd.timing_next_due = t + kBoostCap;
    }
    if (cd.irq_present_due > t + kBoostCap) cd.irq_present_due = t + kBoostCap;
}

bool probe_on() {
    const char* v = std::getenv("PSX_POST_LOAD_PROBE");  // read at every call
    return v && v[0] == '1';
}

}  // namespace

// Mode bits 0x40 (XA audio) and 0x08 (channel filter) rule acceleration out even before a first
// audio sector has set xa_stream_active.
bool accel_applies() {
    return !cd.xa_stream_active && (cd.mode_reg & 0x48) == 0;
}

int32_t accel_first_delay(int32_t real_time) {
    return accelerated(real_time);
}

int32_t accel_period(int32_t real_time) {
    return accelerated(real_time);
}

// Ignores warm routes, unlike accel_period. A negative divisor leaves the base time as it is here,
// where accelerated treats it like 0.
int32_t accel_motor_like(int32_t base) {
    if (g_disc_speed_divisor > 0) return at_least_500(base / g_disc_speed_divisor);
    if (g_disc_speed_divisor == 0) return instant_delay();
    return at_least_500(base);
}

// An unacknowledged interrupt counts as lag only while no CD DMA runs, since during a transfer the
// guest is already taking data. A held data-ready counts either way.
bool consumer_behind() {
    return cd.pending_dataready || (cd.irq_flag != 0 && !dma_cdrom_transfer_active());
}

bool warm_route_waiting() {
    return cd.route_active && consumer_behind();
}

bool read_clock_waits(uint32_t cycles) {
    if (!consumer_behind()) return false;
    // A matched route waits for as long as the guest lags, without limit; the plain acceleration
    // below has a budget of one real-time sector period.
    if (cd.route_active) {
        cd.route_consumer_waits++;
        cd.route_consumer_wait_cycles += cycles;
        return true;
    }
    if (!cd.xa_stream_active && (cd.mode_reg & 0x68) == 0 && g_disc_speed_divisor != 1) {
        int32_t real = (cd.mode_reg & 0x80) ? kPeriod2x : kPeriod1x;
        // The budget is tested before the cycles are added, so the last wait can overshoot it.
        // Once it is used up the clock runs on, even if the guest still has not acknowledged its
        // interrupt.
        if (cd.accel_block_accum < real) {
            int64_t acc = int64_t(cd.accel_block_accum) + cycles;
            cd.accel_block_accum = acc > INT32_MAX ? INT32_MAX : int32_t(acc);
            cd.accel_consumer_waits++;
            cd.accel_consumer_wait_cycles += cycles;
            return true;
        }
    }
    return false;
}

void warm_route_reset_matching() {
    cd.route_armed = 0;
    cd.route_armed_lba = -1;
    cd.route_active = 0;
    cd.route_active_index = -1;
    cd.route_next = 0;
    cd.route_last_lba = -1;
}

// Follows the Setloc sequence of a route. With arming LBA 100 and entries 200, 300: Setloc 100
// arms, 200 activates and sets route_next to 1, 300 advances it to 2, and a later 400 breaks the
// route.
void warm_route_match(int32_t r) {
    if (!cd.route_configured || !cd.route_enabled) return;
    // Arming LBAs are checked first, so one seen in mid-route drops the active route and arms
    // afresh without counting a mismatch.
    for (int i = 0; i < cd.routes_count; ++i) {
        if (cd.routes[i].arm_lba == r) {
            cd.route_armed = 1;
            cd.route_armed_lba = r;
            cd.route_active = 0;
            cd.route_active_index = -1;
            cd.route_next = 0;
            cd.route_last_lba = r;
            return;
        }
    }
    if (cd.route_active) {
        // A repeated Setloc to the same sector is neither progress nor a miss.
        if (r == cd.route_last_lba) return;
        int idx = cd.route_active_index;
        if (idx < 0 || idx >= cd.routes_count) {
            route_break();
            return;
        }
        const WarmRoute& w = cd.routes[idx];
        // After the last entry route_next equals entries and the route stays in force until a
        // different LBA breaks it.
        if (cd.route_next >= 0 && cd.route_next < w.entries && w.lbas[cd.route_next] == r) {
            cd.route_last_lba = r;
            cd.route_next++;
            return;
        }
        route_break();
        return;
    }
    if (cd.route_armed) {
        // Several routes may share an arming LBA; their first entry decides, and the earliest
        // registered wins. lbas[0] is always filled because registration refuses empty lists.
        for (int i = 0; i < cd.routes_count; ++i) {
            if (cd.routes[i].arm_lba == cd.route_armed_lba && cd.routes[i].lbas[0] == r) {
                cd.route_active_index = i;
                cd.route_matches++;
                cd.route_armed = 0;
                cd.route_armed_lba = -1;
                cd.route_active = 1;
                cd.route_next = 1;
                cd.route_last_lba = r;
                return;
            }
        }
        cd.route_mismatches++;
        cd.route_armed = 0;
        cd.route_armed_lba = -1;
    }
}

void burst_note_sector() {
    uint32_t frame = uint32_t(s_frame_count);
    uint64_t tick = psx_host_mono_ms();
    Burst* b = cd.burst_count ? &cd.bursts[(cd.burst_count - 1) % kBursts] : nullptr;
    // A gap of more than 30 frames starts a new burst: after a sector at frame 100, one at 130
    // still joins and one at 131 opens the next entry. The sum is 64-bit so that it cannot wrap.
    if (!b || uint64_t(b->last_frame) + 30 < frame) {
        b = &cd.bursts[cd.burst_count % kBursts];
        cd.burst_count++;
        std::memset(b, 0, sizeof *b);
        b->first_frame = frame;
        b->first_tick = tick;
    }
    b->sectors++;
    b->last_frame = frame;
    b->last_tick = tick;
    // Rewritten at each sector, so a burst reports the pace of its latest sector, not its first.
    if (cd.route_active && cd.route_active_index >= 0 && cd.route_active_index < cd.routes_count) {
        b->rate = uint32_t(cd.routes[cd.route_active_index].rate);
        b->divisor = 0;
    } else {
        b->rate = uint32_t(g_instant_max_per_frame);
        b->divisor = cd.route_active ? 0u : uint32_t(g_disc_speed_divisor);
    }
}

}  // namespace cdrom_internal

using namespace cdrom_internal;

extern "C" {

// Only stores the divisor; it takes effect when cdrom_notify_game_started copies it to
// g_disc_speed_divisor.
void cdrom_set_game_speed(int divisor) {
    psx_devices_event_drop();
    g_game_divisor = divisor;
}

void cdrom_notify_game_started(void) {
    psx_devices_event_drop();
    g_disc_speed_divisor = g_game_divisor;
}

void cdrom_set_speed(int divisor) {
    psx_devices_event_drop();
    g_disc_speed_divisor = divisor;
}

void cdrom_set_instant_rate(int rate) {
    psx_devices_event_drop();
    g_instant_max_per_frame = rate < 1 ? 1 : (rate > 4096 ? 4096 : rate);
}

int cdrom_get_instant_rate(void) {
    return g_instant_max_per_frame;
}

int cdrom_register_warm_route(int arm_lba, const int* lbas, unsigned entries, int rate) {
    psx_devices_event_drop();
    if (entries == 0 || entries > unsigned(kWarmRouteLbas) || !lbas || arm_lba < 0 ||
        cd.routes_count >= kWarmRoutes)
        return 0;
    WarmRoute& w = cd.routes[cd.routes_count++];
    std::memset(&w, 0, sizeof w);
    w.arm_lba = arm_lba;
    // The list is copied, so the caller need not keep it. Clamping the rate to at least 1 matters
    // because accelerated divides by it.
    std::memcpy(w.lbas, lbas, entries * sizeof(int));
    w.entries = int32_t(entries);
    w.rate = rate < 1 ? 1 : (rate > 4096 ? 4096 : rate);
    cd.route_configured = 1;
    // A new route switches matching back on even if it had been disabled, and the reset drops any
    // progress on a route in force.
    cd.route_enabled = 1;
    warm_route_reset_matching();
    return 1;
}

int cdrom_warm_route_set_enabled(int enabled) {
    psx_devices_event_drop();
    cd.route_enabled = enabled ? 1 : 0;
    if (!enabled) warm_route_reset_matching();
    return cd.route_enabled;
}

// Writes bare key/value pairs without braces. With no route active, the route fields describe
// route 0 if there is one, so "active_route" means something only when "active" is 1. The result
// is snprintf's full length, which reaches or passes size when the text was cut.
int cdrom_warm_route_stats_json(char* buf, int size) {
    if (!buf || size <= 0) return size;
    int idx = cd.route_active && cd.route_active_index >= 0 && cd.route_active_index < cd.routes_count
                  ? cd.route_active_index
                  : (cd.routes_count > 0 ? 0 : -1);
    int arm = idx >= 0 ? cd.routes[idx].arm_lba : -1;
    int entries = idx >= 0 ? cd.routes[idx].entries : 0;
    int rate = idx >= 0 ? cd.routes[idx].rate : 0;
    return std::snprintf(buf, size_t(size),
                         "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,"
                         "\"active_route\":%d,\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,"
                         "\"rate\":%d,\"matches\":%llu,\"mismatches\":%llu,\"sectors\":%llu,"
                         "\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
                         cd.route_configured, cd.route_enabled, cd.route_armed, cd.route_active,
                         cd.routes_count, idx, arm, entries, cd.route_next, rate,
                         (unsigned long long)cd.route_matches, (unsigned long long)cd.route_mismatches,
                         (unsigned long long)cd.route_sectors, (unsigned long long)cd.route_consumer_waits,
                         (unsigned long long)cd.route_consumer_wait_cycles);
}

int cdrom_get_bursts(CdromBurst* out, int max) {
    if (!out || max <= 0) return 0;
    uint64_t n = cd.burst_count < uint64_t(kBursts) ? cd.burst_count : uint64_t(kBursts);
    if (uint64_t(max) < n) n = uint64_t(max);
    for (uint64_t i = 0; i < n; ++i) {
        // Newest first: with three bursts recorded, out[0] comes from index 2 and out[2] from
        // index 0.
        const Burst& b = cd.bursts[(cd.burst_count - 1 - i) % kBursts];
        out[i] =
            CdromBurst{b.first_frame, b.last_frame, b.first_tick, b.last_tick, b.sectors, b.rate, b.divisor};
    }
    return int(n);
}

uint64_t cdrom_get_burst_total(void) {
    return cd.burst_count;
}

int cdrom_load_in_progress(void) {
    if (cd.xa_stream_active) return 0;
    if (cd.reading) return 1;
    if (cd.burst_count == 0) return 0;
    const Burst& b = cd.bursts[(cd.burst_count - 1) % kBursts];
    // Uses the same 30 frames that join sectors into one burst, so short pauses between reads do
    // not flicker to 0.
    return uint32_t(b.last_frame + 30u) >= uint32_t(s_frame_count) ? 1 : 0;
}

int cdrom_data_read_active(void) {
    return cd.reading && !cd.xa_stream_active;
}

// The mode bits catch a stream whose read has begun but which has not yet delivered an audio
// sector.
int cdrom_fmv_stream_pending(void) {
    return cd.xa_stream_active || (cd.reading && (cd.mode_reg & 0x68) != 0);
}

void cdrom_accelerate_after_savestate(void) {
    psx_devices_event_drop();
    bool log = probe_on();
    cd.boost_vblanks = kBoostVblanks;
    // The first clamp is applied at once; the countdown repeats it at later vblanks, so waits
    // begun after the load are shortened too.
    boost_step(log);
    if (log)
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostVblanks,
                     kBoostCap);
}

void cdrom_savestate_boost_vblank(void) {
    psx_devices_event_drop();
    if (cd.boost_vblanks <= 0) return;
    boost_step(false);
    cd.boost_vblanks--;
}

int cdrom_savestate_cd_wait_active(void) {
    if (cd.boost_vblanks <= 0) return 0;
    // A second response whose time has already come no longer counts as waiting.
    bool second = cd.pending.active && now() < cd.pending.due;
    return (second || (cd.reading && !cd.xa_stream_active)) ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining(void) {
    return cd.boost_vblanks;
}

}  // extern "C"
