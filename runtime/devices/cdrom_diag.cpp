// CD-ROM diagnostics: the trace ring, command and sector histories, per-sector
// timing records with their statistics, the debug record and the last-sector
// copy. Written by the controller all the time, read only through the
// cdrom_debug_* / cdrom_timing_* functions (debug server, DMA CD capture,
// post-load probe); they never influence emulation. Rings are allocated on
// first use.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "runtime/core/psx_io.h"
#include "runtime/devices/cdrom_internal.h"
#include "runtime/disc/iso_reader_c.h"

extern "C" {
extern uint64_t s_frame_count;
extern uint32_t g_debug_current_func_addr;
extern uint32_t g_debug_last_store_pc;
int psx_netplay_cd_bisect_active(void);
int psx_netplay_sim_tick(void);
int psx_netplay_is_resimulating(void);
uint32_t interrupts_get_cycles_since_vblank(void);
}

// Debug readers receive raw pointers into these rings, so a record whose layout changes by
// accident stops the build here instead of shifting fields under them.
static_assert(sizeof(CdromTraceRecord) == 64, "trace record is 64 bytes");
static_assert(sizeof(CdromCommandRecord) == 88, "command record is 88 bytes");
static_assert(sizeof(CdromSectorRecord) == 160, "sector record is 160 bytes");
static_assert(sizeof(CdromTimingRecord) == 56, "timing record is 56 bytes");

namespace cdrom_internal {
namespace {

// A record with sequence number n lives in slot n modulo the ring size, so trace entry 65536
// overwrites entry 0. At the sizes asserted above, the trace ring takes 4 MiB and the timing ring
// 229,376 bytes once allocated.
constexpr uint64_t kTraceSlots = 65536;
constexpr uint64_t kHistorySlots = 8192;
constexpr uint64_t kTimingSlots = 4096;

// Each ring pointer stays null until ring() allocates it. The counter beside it holds the number
// of records written so far, not the number still held, and keeps growing after the ring wraps.
CdromTraceRecord* s_trace;
uint64_t s_trace_seq;
CdromCommandRecord* s_cmd_hist;
uint64_t s_cmd_seq;
CdromSectorRecord* s_sec_hist;
uint64_t s_sec_seq;
CdromTimingRecord* s_timing;
uint64_t s_timing_total;
// UINT64_MAX means that no sector is remembered. timing_at() refuses it because it is never below
// the total, so the functions using these two numbers need no separate test.
uint64_t s_timing_pending_seq = UINT64_MAX;
uint64_t s_timing_irq_seq = UINT64_MAX;
// Baseline set by cdrom_timing_reset(). The statistics count records from this sequence number on
// and measure their window from this cycle.
uint64_t s_timing_reset_seq;
uint64_t s_timing_reset_cycle;
uint64_t s_timing_stream_starts;
uint64_t s_probe_count[5], s_probe_cycles[5];

// Zeroed memory makes unwritten slots read as empty records. If the allocation fails, the pointer
// stays null, the caller skips its record, and the next call tries again. The size must be the
// same constant on every call for a given ring.
template <class T>
T* ring(T*& p, uint64_t n) {
    if (!p) p = static_cast<T*>(std::calloc(n, sizeof(T)));
    return p;
}

// Cycles until the pending second response. The result is 0 both when nothing is pending and when
// the deadline has been reached, and testing that first keeps the unsigned subtraction from
// wrapping. Longer waits saturate at the int32 maximum.
int32_t pending_in() {
    if (!cd.pending.active || cd.pending.due <= now()) return 0;
    uint64_t d = cd.pending.due - now();
    return d > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(d);
}

// The mask works as a modulo only while kRingSlots is a power of two; with 8 slots it keeps the
// low three bits.
const Slot& cur() {
    return cd.ring[cd.ring_read & (kRingSlots - 1)];
}

// Accepts only sequence numbers whose record is still in the ring. With 5000 records written, 904
// to 4999 are valid: 904 is exactly 4096 back and passes, while 903 has been overwritten and
// yields null.
CdromTimingRecord* timing_at(uint64_t seq) {
    if (!s_timing || seq >= s_timing_total || s_timing_total - seq > kTimingSlots) return nullptr;
    return &s_timing[seq % kTimingSlots];
}

CdromTimingRecord* timing_current() {
    return s_timing_total ? timing_at(s_timing_total - 1) : nullptr;
}

// Writes at most 16 bytes as comma-separated hex, or "-" for an empty list, so a log column is
// never blank.
void hex_list(char* out, size_t size, const uint8_t* b, int n) {
    if (n <= 0) {
        std::snprintf(out, size, "-");
        return;
    }
    size_t at = 0;
    out[0] = '\0';
    // The size test keeps room for a comma, two digits and the terminator before each append.
    // Sixteen bytes need 47 characters, so the 64-byte buffers in bisect_log() hold a full FIFO.
    for (int i = 0; i < n && i < kFifoSize && at + 4 < size; ++i)
        at += size_t(std::snprintf(out + at, size - at, i ? ",%02x" : "%02x", b[i]));
}

}  // namespace

// Prints one line per command with the register, FIFO and drive state at that moment. The activity
// query comes first, so nothing is formatted while bisection is off.
void bisect_log(const char* label, uint8_t command, const uint8_t* params, int count) {
    if (!psx_netplay_cd_bisect_active()) return;
    char p[64], r[64];
    hex_list(p, sizeof p, params, count);
    hex_list(r, sizeof r, cd.response_fifo, cd.response_count);
    // The values -1 and 0 are what the log shows for commands other than the two handled below.
    int tracks = -1, td_lba = 0;
    if (command == 0x13) tracks = cd.iso ? iso_cdda_track_count(cd.iso) : 1;
    if (command == 0x14 && cd.iso) {
        uint8_t t = count >= 1 ? params[0] : 0;
        // The track parameter is BCD: 0x12 gives 1 * 10 + 2 = track 12. Both 0 and 0xAA select the
        // disc's sector count instead of a track start, as does a missing parameter, which is read
        // as 0.
        td_lba = (t == 0 || t == 0xAA) ? iso_cdda_sector_count(cd.iso)
                                       : iso_cdda_track_start_lba(cd.iso, (t >> 4) * 10 + (t & 15));
    }
    std::fprintf(stderr,
                 "karvo: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d "
                 "resp=%s irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d "
                 "lba=%d rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
                 label, unsigned(psx_netplay_sim_tick()), (unsigned long long)now(),
                 interrupts_get_cycles_since_vblank(), command, count, p, cd.stat_reg, cd.response_count, r,
                 cd.irq_flag, cd.mode_reg, cd.reading, int(cd.pending.active), pending_in(),
                 cd.pending.command, cd.seek_min, cd.seek_sec, cd.seek_sect, cd.setloc_lba, cd.read_min,
                 cd.read_sec, cd.read_sect, tracks, td_lba, psx_netplay_is_resimulating());
}

bool dma_trace_enabled() {
    // The static local reads the environment once, on the first call; changing the variable later
    // has no effect.
    static const bool on =
        platform::env_switch("PSX_CD_DMA_TRACE", platform::EnvRule::OnUnlessZeroOrEmpty, false);
    return on;
}

// Stores one event with a copy of the controller state around it. The slot is not cleared first,
// so a field added to the record must also be assigned here, or after a wrap it would show the
// value of an older event.
void trace(char type, uint32_t a, uint32_t b, uint8_t size) {
    CdromTraceRecord* r = ring(s_trace, kTraceSlots);
    if (!r) return;
    CdromTraceRecord& t = r[s_trace_seq % kTraceSlots];
    const Slot& s = cur();
    // The slot was chosen with the old counter value, and the post-increment stores that same
    // value, so a record's seq always matches its position in the ring.
    t.seq = s_trace_seq++;
    t.a = a;
    t.b = b;
    t.func = g_debug_current_func_addr;
    t.store_pc = g_debug_last_store_pc;
    t.frame = uint32_t(s_frame_count);
    t.istat = i_stat;
    t.type = uint8_t(type);
    t.size = size;
    t.index_reg = cd.index_reg, t.stat_reg = cd.stat_reg, t.irq_enable = cd.irq_enable;
    t.irq_flag = cd.irq_flag, t.param_count = uint8_t(cd.param_count);
    t.response_read = uint8_t(cd.response_read), t.response_count = uint8_t(cd.response_count);
    // Set while the slot being read holds bytes not yet taken; an empty slot or one read to its
    // end gives 0.
    t.slot_unread = s.length > 0 && s.pos < s.length;
    t.request_reg = cd.request_reg, t.mode_reg = cd.mode_reg;
    t.pending_cmd = cd.pending.command, t.pending_active = uint8_t(cd.pending.active);
    t.reading = uint8_t(cd.reading), t.read_cmd = cd.read_cmd;
    t.slot_pos = uint32_t(s.pos), t.slot_len = uint32_t(s.length);
    t.pending_in = pending_in();
    t.read_delay = cd.read_delay;
}

// Records a command with its parameters, the controller state and the response FIFO, then passes
// it to the bisection log. The state is whatever cd holds at the call, so where the caller places
// the call decides whether the command's own effects are visible.
void note_command(char kind, uint8_t command, const uint8_t* params, int count) {
    CdromCommandRecord* h = ring(s_cmd_hist, kHistorySlots);
    if (!h) return;
    CdromCommandRecord& r = h[s_cmd_seq % kHistorySlots];
    // Needed because fewer than 16 parameters may be copied below; without it the tail would keep
    // bytes from the command that used this slot before.
    std::memset(&r, 0, sizeof r);
    r.seq = s_cmd_seq++;
    r.cycle = now();
    r.frame = uint32_t(s_frame_count);
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.istat = i_stat;
    r.kind = uint8_t(kind);
    r.command = command;
    // A negative count would turn into a huge size in the memcpy, and one above 16 would overrun
    // the record's parameter array. The clamped count is also the one logged.
    if (count < 0) count = 0;
    if (count > kFifoSize) count = kFifoSize;
    r.param_count = uint8_t(count);
    std::memcpy(r.params, params, size_t(count));
    r.stat_reg = cd.stat_reg, r.request_reg = cd.request_reg, r.irq_enable = cd.irq_enable;
    r.irq_flag = cd.irq_flag, r.mode_reg = cd.mode_reg;
    r.seek[0] = cd.seek_min, r.seek[1] = cd.seek_sec, r.seek[2] = cd.seek_sect;
    r.read_pos[0] = uint8_t(cd.read_min), r.read_pos[1] = uint8_t(cd.read_sec);
    r.read_pos[2] = uint8_t(cd.read_sect);
    r.read_cmd = cd.read_cmd, r.reading = uint8_t(cd.reading);
    r.pending_cmd = cd.pending.command, r.pending_active = uint8_t(cd.pending.active);
    r.queued_cmd = cd.queued.command, r.queued_busy = uint8_t(cd.queued.busy);
    r.response_count = uint8_t(cd.response_count);
    // The whole FIFO is copied whatever its fill level; response_count tells how many of the bytes
    // belong to the response.
    std::memcpy(r.response, cd.response_fifo, kFifoSize);

    bisect_log(kind == 'Q' ? "QUEUE" : "ISSUE", command, params, count);
}

// The raw-mode and XA fields come from the last-sector state in cd, not from the arguments, so the
// caller must update that state first or the record mixes two sectors.
void note_sector(int32_t lba, int32_t length, bool delivered, bool xa, const uint8_t* data) {
    CdromSectorRecord* h = ring(s_sec_hist, kHistorySlots);
    if (!h) return;
    CdromSectorRecord& r = h[s_sec_seq % kHistorySlots];
    r.seq = s_sec_seq++;
    r.lba = lba;
    r.length = length;
    r.frame = int32_t(s_frame_count);
    r.mode = cd.mode_reg;
    r.have_raw = cd.last_sector_have_raw, r.raw_mode = cd.last_sector_raw_mode;
    r.file = cd.last_sector_xa_file, r.channel = cd.last_sector_xa_channel;
    r.submode = cd.last_sector_xa_submode, r.coding = cd.last_sector_xa_coding;
    r.delivered = delivered, r.xa = xa, r.withheld = !delivered;
    r.preview_len = 128;
    // Copies 128 bytes without looking at length, so data must point to at least that many
    // readable bytes.
    std::memcpy(r.preview, data, 128);
}

// Starts the timing record for a sector. It becomes the newest record, which timing_flags(),
// timing_int1_produced() and timing_mark_pending() then act on, so this call has to come before
// theirs.
void timing_open(int32_t lba) {
    CdromTimingRecord* t = ring(s_timing, kTimingSlots);
    if (!t) return;
    CdromTimingRecord& r = t[s_timing_total % kTimingSlots];
    std::memset(&r, 0, sizeof r);
    r.seq = s_timing_total++;
    r.actual = now();
    // With no scheduled time (0) the arrival counts as its own deadline, and the statistics see a
    // lateness of 0.
    r.due = cd.timing_next_due ? cd.timing_next_due : r.actual;
    r.frame = int32_t(s_frame_count);
    r.lba = lba;
}

// Bits accumulate in the newest record. The statistics read 0x01 as a data sector, 0x02 as a DMA
// refill, 0x04 as pended, 0x08 as lost, 0x10 as "int1 is filled in" and 0x20 as "raised is filled
// in".
void timing_flags(uint8_t flags) {
    if (CdromTimingRecord* r = timing_current()) r->flags |= flags;
}

void timing_int1_produced() {
    if (CdromTimingRecord* r = timing_current()) {
        r->int1 = now();
        r->flags |= 0x10;
        // Remembers which sector this interrupt belongs to, so timing_irq_raised() still finds it
        // after newer sectors have been opened.
        s_timing_irq_seq = r->seq;
    }
}

// Only code 1 in irq_flag is timed. The 0x20 bit makes the first raise win: later calls for the
// same sector leave the stored time alone.
void timing_irq_raised() {
    if (cd.irq_flag != 1) return;
    CdromTimingRecord* r = timing_at(s_timing_irq_seq);
    if (r && !(r->flags & 0x20)) {
        r->raised = now();
        r->flags |= 0x20;
    }
}

// Keeps the number of the sector whose interrupt has to wait. timing_pending_replaced() or
// timing_pending_fired() later updates that record, which need not be the newest by then.
void timing_mark_pending() {
    if (CdromTimingRecord* r = timing_current()) s_timing_pending_seq = r->seq;
}

void timing_pending_replaced() {
    if (CdromTimingRecord* r = timing_at(s_timing_pending_seq)) r->flags |= 0x08;
}

// The time stored is that of the delayed interrupt, so the sector's arm delay in the statistics
// includes the wait. The interrupt number moves to this sector too, and the next raise is credited
// to it.
void timing_pending_fired() {
    if (CdromTimingRecord* r = timing_at(s_timing_pending_seq)) {
        r->int1 = now();
        r->flags |= 0x10;
        s_timing_irq_seq = r->seq;
    }
}

// Adds one operation and its cycles to the category given by which; values outside 0 to 4 are
// ignored because they would index past the arrays.
void probe_note(int which, uint64_t cycles) {
    if (which < 0 || which > 4) return;
    s_probe_count[which]++;
    s_probe_cycles[which] += cycles;
    if (which == 0) s_timing_stream_starts++;
}

// Empties the trace, command and sector rings but keeps their memory, so pointers handed out
// earlier remain valid. Timing records and probe totals are not touched; cdrom_timing_reset()
// handles their baseline.
void diag_reset() {
    if (s_trace) std::memset(s_trace, 0, kTraceSlots * sizeof *s_trace);
    if (s_cmd_hist) std::memset(s_cmd_hist, 0, kHistorySlots * sizeof *s_cmd_hist);
    if (s_sec_hist) std::memset(s_sec_hist, 0, kHistorySlots * sizeof *s_sec_hist);
    s_trace_seq = s_cmd_seq = s_sec_seq = 0;
}

}  // namespace cdrom_internal

using namespace cdrom_internal;

extern "C" {

// Hands out the live ring, not a copy, or null if it could not be allocated; pass null to get only
// the count. The count can exceed the ring size: at 65,540 the oldest record left is number 4, in
// slot 4.
uint64_t cdrom_debug_get_trace(const CdromTraceRecord** out) {
    if (out) *out = ring(s_trace, kTraceSlots);
    return s_trace_seq;
}

void cdrom_debug_clear_trace(void) {
    if (s_trace) std::memset(s_trace, 0, kTraceSlots * sizeof *s_trace);
    s_trace_seq = 0;
}

// Same contract as cdrom_debug_get_trace(), with 8192 slots.
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out) {
    if (out) *out = ring(s_cmd_hist, kHistorySlots);
    return s_cmd_seq;
}

void cdrom_debug_clear_command_history(void) {
    if (s_cmd_hist) std::memset(s_cmd_hist, 0, kHistorySlots * sizeof *s_cmd_hist);
    s_cmd_seq = 0;
}

uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out) {
    if (out) *out = ring(s_sec_hist, kHistorySlots);
    return s_sec_seq;
}

void cdrom_debug_clear_sector_history(void) {
    if (s_sec_hist) std::memset(s_sec_hist, 0, kHistorySlots * sizeof *s_sec_hist);
    s_sec_seq = 0;
}

// Copies part of the last sector read and returns the number of bytes copied. info is filled even
// when the result is 0, so a caller can ask for the details alone. Its slot fields describe the
// ring slot being read, which may hold a different sector from the copied buffer.
int cdrom_debug_copy_last_sector(int pos, int len, uint8_t* dst, CdromLastSectorInfo* info) {
    if (info) {
        const Slot& s = cur();
        std::memset(info, 0, sizeof *info);
        info->slot_unread = s.length > 0 && s.pos < s.length;
        info->slot_pos = s.pos;
        info->slot_len = s.length;
        info->lba = cd.last_sector_lba;
        info->size = cd.last_sector_size;
        info->frame = cd.last_sector_frame;
        info->mode = cd.last_sector_mode;
        info->have_raw = cd.last_sector_have_raw;
    }
    // The stored size is limited to the buffer's 2340 bytes before it bounds the copy.
    int size =
        cd.last_sector_size < 0 ? 0 : (cd.last_sector_size > kSlotBytes ? kSlotBytes : cd.last_sector_size);
    if (!dst || pos < 0 || pos >= size || len <= 0) return 0;
    // Shortens the request at the end of the sector: with size 2048, pos 2000 and len 100 it
    // copies 48 bytes.
    int n = size - pos < len ? size - pos : len;
    std::memcpy(dst, cd.last_sector_buffer + pos, size_t(n));
    return n;
}

void cdrom_debug_snapshot(CdromDebugRecord* rec) {
    if (!rec) return;
    std::memset(rec, 0, sizeof *rec);
    const Slot& s = cur();
    rec->index_reg = cd.index_reg, rec->stat_reg = cd.stat_reg, rec->request_reg = cd.request_reg;
    rec->irq_enable = cd.irq_enable, rec->irq_flag = cd.irq_flag, rec->mode_reg = cd.mode_reg;
    rec->seek_min = cd.seek_min, rec->seek_sec = cd.seek_sec, rec->seek_sect = cd.seek_sect;
    rec->pending_cmd = cd.pending.command, rec->pending_active = uint8_t(cd.pending.active);
    rec->queued_cmd = cd.queued.command, rec->queued_busy = uint8_t(cd.queued.busy);
    rec->disc_present = has_disc();
    rec->filter_file = cd.filter_file, rec->filter_channel = cd.filter_channel;
    rec->muted = cd.cd_muted, rec->read_cmd = cd.read_cmd;
    // The first matching state wins, so an open shell hides playback, and playback hides a data
    // stream. Seeking is reported only while the second response of command 0x15 or 0x16 is
    // outstanding.
    DriveState st = DriveState::Idle;
    if (cd.lid_open)
        st = DriveState::ShellOpen;
    else if (cd.cdda_playing)
        st = DriveState::Playing;
    else if (cd.reading)
        st = DriveState::Reading;
    else if (cd.pending.active && (cd.pending.command == 0x15 || cd.pending.command == 0x16))
        st = DriveState::Seeking;
    rec->drive_state = uint8_t(st);
    rec->param_count = cd.param_count, rec->response_count = cd.response_count;
    rec->response_read = cd.response_read;
    rec->slot_unread = s.length > 0 && s.pos < s.length, rec->slot_pos = s.pos, rec->slot_len = s.length;
    rec->read_min = cd.read_min, rec->read_sec = cd.read_sec, rec->read_sect = cd.read_sect;
    rec->read_delay = cd.read_delay;
    // The clock is read once so the comparison and the subtraction agree. A present_in of 0 means
    // either no scheduled interrupt or one already due.
    uint64_t t = now();
    rec->present_in = cd.irq_present_due > t
                          ? int32_t(cd.irq_present_due - t > 0x7FFFFFFF ? 0x7FFFFFFF : cd.irq_present_due - t)
                          : 0;
    rec->pending_in = pending_in();
    rec->speed_divisor = g_disc_speed_divisor;
    rec->istat = i_stat;
    rec->last_lba = cd.last_sector_lba, rec->last_size = cd.last_sector_size;
    rec->last_mode = cd.last_sector_mode, rec->last_have_raw = cd.last_sector_have_raw;
    rec->last_raw_mode = cd.last_sector_raw_mode, rec->last_file = cd.last_sector_xa_file;
    rec->last_channel = cd.last_sector_xa_channel, rec->last_submode = cd.last_sector_xa_submode;
    rec->last_coding = cd.last_sector_xa_coding, rec->pending_dataready = cd.pending_dataready;
    rec->int1_pended = cd.int1_pended, rec->int1_lost = cd.int1_lost;
    rec->ring_starved = cd.ring_starved, rec->ring_dropped = cd.ring_dropped;
    rec->accel_consumer_waits = cd.accel_consumer_waits;
    rec->accel_consumer_wait_cycles = cd.accel_consumer_wait_cycles;
    rec->trace_count = s_trace_seq;
    rec->last_frame = cd.last_sector_frame;
    rec->reading = uint8_t(cd.reading != 0);
}

uint64_t cdrom_get_dataready_fires(void) {
    return cd.dataready_fires;
}

uint64_t cdrom_timing_total(void) {
    return s_timing_total;
}

// Returns 0 for a record not yet written or already overwritten. The caller gets a copy, which
// later sectors cannot change.
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out) {
    const CdromTimingRecord* r = timing_at(seq);
    if (!r || !out) return 0;
    *out = *r;
    return 1;
}

// Moves the baseline instead of erasing records: older ones stay readable through
// cdrom_timing_record(), and sequence numbers carry on.
void cdrom_timing_reset(void) {
    s_timing_reset_seq = s_timing_total;
    s_timing_reset_cycle = now();
    s_timing_stream_starts = 0;
    std::memset(s_probe_count, 0, sizeof s_probe_count);
    std::memset(s_probe_cycles, 0, sizeof s_probe_cycles);
}

uint32_t g_cd_overwrite_count;
uint8_t g_cd_overwrite_first_prev, g_cd_overwrite_first_new;
uint8_t g_cd_overwrite_last_prev, g_cd_overwrite_last_new;
uint32_t g_cd_overwrite_first_frame, g_cd_overwrite_last_frame;

int cdrom_timing_stats_json(char* buf, int size) {
    // Only records since the reset count, and those the ring has lost are reported as dropped.
    // With a reset at 1000 and a total of 6000 there are 5000 records, 904 dropped, and the walk
    // starts at 1904, the oldest still held.
    uint64_t records = s_timing_total - s_timing_reset_seq;
    uint64_t dropped = records > kTimingSlots ? records - kTimingSlots : 0;
    uint64_t first = s_timing_reset_seq + dropped;
    uint64_t counted = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, over = 0;
    uint64_t pended = 0, lost = 0, refills = 0, span_first = UINT64_MAX, span_last = 0;
    for (uint64_t q = first; q < s_timing_total; ++q) {
        const CdromTimingRecord* r = timing_at(q);
        if (!r || !(r->flags & 0x01)) continue;
        counted++;
        // The unsigned difference read as signed goes negative for an early sector: due 1000 and
        // actual 990 give -10.
        int64_t lateness = int64_t(r->actual - r->due);
        if (lateness == 0) exact++;
        if (lateness < 0) early++;
        if (lateness > 0) late++;
        // Early sectors stay out of the sum and the bins, so the bins add up to exact plus late.
        if (lateness >= 0) {
            uint64_t l = uint64_t(lateness);
            late_sum += l;
            if (l > late_max) late_max = l;
            // The bins are 0, 1 to 64, 65 to 1024, 1025 to 5000, and above 5000 cycles; a lateness
            // of 300 lands in the third.
            bins[l == 0 ? 0 : l <= 64 ? 1 : l <= 1024 ? 2 : l <= 5000 ? 3 : 4]++;
        }
        // Both interrupt delays start at the sector's actual arrival, not its due time, so
        // schedule lateness is not counted twice.
        if (r->flags & 0x10) {
            uint64_t d = r->int1 - r->actual;
            armed++, arm_sum += d;
            if (d > arm_max) arm_max = d;
        }
        if (r->flags & 0x20) {
            uint64_t d = r->raised - r->actual;
            exposed++, exp_sum += d;
            if (d > exp_max) exp_max = d;
            // Counts interrupts that took longer to be raised than one single-speed sector lasts.
            if (d > uint64_t(kPeriod1x)) over++;
        }
        if (r->flags & 0x04) pended++;
        if (r->flags & 0x08) lost++;
        if (r->flags & 0x02) refills++;
        if (r->due < span_first) span_first = r->due;
        if (r->actual > span_last) span_last = r->actual;
    }
    if (!buf || size <= 0) return 0;
    // Without a counted sector the limits still hold their start values, and subtracting them
    // would wrap to 1.
    uint64_t span = counted ? span_last - span_first : 0;
    uint64_t upper = 0;
    for (uint64_t c : s_probe_cycles) upper += c;
    auto ull = [](uint64_t v) { return (unsigned long long)v; };
    // Emits the members without enclosing braces, which the caller has to supply. The return value
    // is the full length needed, so a result of size or more means the text was cut. Averages are
    // whole numbers and 0 when nothing was counted.
    return std::snprintf(
        buf, size_t(size),
        "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,"
        "\"schedule_exact\":%llu,\"schedule_early\":%llu,\"schedule_late\":%llu,"
        "\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,\"late_bins\":[%llu,%llu,%llu,%llu,%llu],"
        "\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
        "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
        "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,"
        "\"read_start_cycles\":%llu,\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,"
        "\"seek_cycles\":%llu,\"motor_count\":%llu,\"motor_cycles\":%llu,\"stop_count\":%llu,"
        "\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
        ull(s_timing_stream_starts), ull(records), ull(dropped), ull(counted), ull(exact), ull(early),
        ull(late), ull(late ? late_sum / late : 0), ull(late_max), ull(bins[0]), ull(bins[1]), ull(bins[2]),
        ull(bins[3]), ull(bins[4]), ull(armed), ull(armed ? arm_sum / armed : 0), ull(arm_max), ull(exposed),
        ull(exposed ? exp_sum / exposed : 0), ull(exp_max), ull(over), ull(pended), ull(lost), ull(refills),
        ull(span), ull(now() - s_timing_reset_cycle), ull(s_probe_count[0]), ull(s_probe_cycles[0]),
        ull(s_probe_count[1]), ull(s_probe_cycles[1]), ull(s_probe_count[2]), ull(s_probe_cycles[2]),
        ull(s_probe_count[3]), ull(s_probe_cycles[3]), ull(s_probe_count[4]), ull(s_probe_cycles[4]),
        ull(upper));
}

}  // extern "C"
