// CD-ROM snapshot record: 4,935 little-endian bytes, deadlines stored relative
// to the guest clock. One field walk serves the counter, the writer and the
// reader; a record is parsed and validated completely before any controller
// state changes. Called by the machine snapshot (savestates, rewind, digests).
#include <cstring>

#include "runtime/devices/cdrom_internal.h"
#include "runtime/core/psx_cycles.h"

namespace cdrom_internal {
namespace {

// Stored in byte 0 of reserved12. Bytes 1 to 4 hold the applied volumes, 5 to 8 the staged ones,
// and 9 to 11 stay zero.
constexpr uint8_t kVolumeMark = 0x56;  // spare bytes 1..8 hold the CD volume matrix

// The record's fields as stored (deadlines already relative).
struct Snap {
    // Signed controller values are kept here as their 32-bit patterns and cast back on load, so a
    // setloc_lba of -1 travels as 0xFFFFFFFF. The struct has its own padding and host byte order,
    // so it must reach the record only through cdrom_snap_emit(), never by a plain memory copy.
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag;
    uint32_t latched, generation, latched_generation, present_delay;
    uint8_t param_fifo[16];
    uint32_t param_count;
    uint8_t response_fifo[16];
    uint32_t response_read, response_count;
    // Only the slot being read is recorded; sectors waiting in the other seven slots are not part
    // of the snapshot.
    uint8_t slot_data[kSlotBytes];
    uint32_t slot_pos, slot_unread, slot_len;
    uint8_t last_buffer[kSlotBytes];
    uint32_t last_lba, last_size;
    uint8_t reserved12[12];
    uint32_t reserved4, last_frame;
    uint8_t last_mode, have_raw, raw_mode, xa_file, xa_channel, xa_submode, xa_coding;
    uint8_t seek_min, seek_sec, seek_sect;
    uint32_t setloc_lba, seek_far, reading, read_min, read_sec, read_sect;
    uint8_t mode_reg, read_cmd;
    uint32_t read_delay;
    uint8_t filter_file, filter_channel, muted;
    uint32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_end, xa_end;
    // Held as bytes, lowest first, because the field walk has operations for bytes and 32-bit
    // values only.
    uint8_t cdda_played[8];
    uint32_t hist_l0, hist_l1, hist_r0, hist_r1;
    uint8_t xa_file_id, xa_channel_id, xa_coding_id;
    uint32_t xa_active, speed_div, game_div, instant_rate;
    uint8_t pend_cmd;
    uint32_t pend_active, pend_delay, pend_scheduled;
    uint8_t q_cmd, q_params[16];
    uint32_t q_count, q_busy;
    uint8_t dataready, dataready_stat;
};

// Cursor: position, end and running count; no buffer = count only.
struct Cursor {
    uint8_t* p;
    const uint8_t* end;
    uint32_t count;
};

// Writes all n bytes or none. Without a buffer it only counts, which is how cdrom_snapshot_bytes()
// measures the record. A write that does not fit returns 0 and leaves both position and count
// alone.
int pst_w_bytes(Cursor* c, const void* src, uint32_t n) {
    if (c->p) {
        if (uint32_t(c->end - c->p) < n) return 0;
        std::memcpy(c->p, src, n);
        c->p += n;
    }
    c->count += n;
    return 1;
}

int pst_w_u32(Cursor* c, uint32_t v) {
    // Shifting fixes the byte order whatever the host uses: 0x12345678 is stored as 78 56 34 12.
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return pst_w_bytes(c, b, 4);
}

struct RCursor {
    const uint8_t* p;
    const uint8_t* end;
};

// Takes n bytes or nothing: on a short buffer neither the destination nor the position changes. It
// has no count-only mode, so the buffer must exist.
int pst_r_bytes(RCursor* c, void* dst, uint32_t n) {
    if (uint32_t(c->end - c->p) < n) return 0;
    std::memcpy(dst, c->p, n);
    c->p += n;
    return 1;
}

int pst_r_u32(RCursor* c, uint32_t* v) {
    uint8_t b[4];
    if (!pst_r_bytes(c, b, 4)) return 0;
    *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return 1;
}

// Writer, Reader and Counter offer the same two operations, which lets one template walk the
// fields for all of them. References are non-const because Reader stores through them; Writer only
// reads.
struct Writer {
    Cursor c;
    bool bytes(void* p, uint32_t n) { return pst_w_bytes(&c, p, n); }
    bool u32(uint32_t& v) { return pst_w_u32(&c, v); }
};

struct Reader {
    RCursor c;
    bool bytes(void* p, uint32_t n) { return pst_r_bytes(&c, p, n); }
    bool u32(uint32_t& v) { return pst_r_u32(&c, &v); }
};

// Counts without storing; usable at compile time.
struct Counter {
    uint32_t n = 0;
    // The comma expression adds the size and then yields true, so a counting walk cannot fail.
    constexpr bool bytes(void*, uint32_t k) { return n += k, true; }
    constexpr bool u32(uint32_t&) { return n += 4, true; }
};

// The one field order of the record.
template <class Op>
constexpr bool cdrom_snap_emit(Op& o, Snap& s) {
    // Once an operation fails, ok short-circuits the rest: no later field is read or written, and
    // the final result is false.
    bool ok = true;
    auto b = [&](uint8_t& v) { ok = ok && o.bytes(&v, 1); };
    auto w = [&](uint32_t& v) { ok = ok && o.u32(v); };
    auto a = [&](uint8_t* p, uint32_t n) { ok = ok && o.bytes(p, n); };
    // The order of these calls is the record format. Swapping two fields of equal size still
    // passes the size checks below but makes existing records load into the wrong fields.
    b(s.index_reg), b(s.stat_reg), b(s.request_reg), b(s.irq_enable), b(s.irq_flag);
    w(s.latched), w(s.generation), w(s.latched_generation), w(s.present_delay);
    a(s.param_fifo, 16), w(s.param_count);
    a(s.response_fifo, 16), w(s.response_read), w(s.response_count);
    a(s.slot_data, kSlotBytes), w(s.slot_pos), w(s.slot_unread), w(s.slot_len);
    a(s.last_buffer, kSlotBytes), w(s.last_lba), w(s.last_size);
    a(s.reserved12, 12), w(s.reserved4), w(s.last_frame);
    b(s.last_mode), b(s.have_raw), b(s.raw_mode), b(s.xa_file), b(s.xa_channel), b(s.xa_submode),
        b(s.xa_coding);
    b(s.seek_min), b(s.seek_sec), b(s.seek_sect);
    w(s.setloc_lba), w(s.seek_far), w(s.reading), w(s.read_min), w(s.read_sec), w(s.read_sect);
    b(s.mode_reg), b(s.read_cmd), w(s.read_delay);
    b(s.filter_file), b(s.filter_channel), b(s.muted);
    w(s.cdda_playing), w(s.cdda_track), w(s.cdda_lba), w(s.cdda_delay), w(s.cdda_end), w(s.xa_end);
    a(s.cdda_played, 8);
    w(s.hist_l0), w(s.hist_l1), w(s.hist_r0), w(s.hist_r1);
    b(s.xa_file_id), b(s.xa_channel_id), b(s.xa_coding_id);
    w(s.xa_active), w(s.speed_div), w(s.game_div), w(s.instant_rate);
    b(s.pend_cmd), w(s.pend_active), w(s.pend_delay), w(s.pend_scheduled);
    b(s.q_cmd), a(s.q_params, 16), w(s.q_count), w(s.q_busy);
    b(s.dataready), b(s.dataready_stat);
    return ok;
}

// Runs the walk at compile time over a zeroed Snap, so the size follows from the fields
// themselves.
constexpr uint32_t record_size() {
    Counter c;
    Snap s{};
    cdrom_snap_emit(c, s);
    return c.n;
}

// Turns an absolute deadline into cycles from now. At clock 1000 a deadline of 1500 is stored as
// 500, and loading at clock 9000 puts it at 9500. Past deadlines become 0, and the cap keeps the
// value positive when apply() reads it as signed.
uint32_t rel(uint64_t due) {
    uint64_t t = now();
    if (due <= t) return 0;
    uint64_t d = due - t;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(d);
}

// Copies the controller state into record form without changing it.
void capture(Snap& s) {
    // Reserved bytes that nothing below assigns go out as zero, so equal states give equal
    // records.
    std::memset(&s, 0, sizeof s);
    const Slot& slot = cd.ring[cd.ring_read & (kRingSlots - 1)];
    s.index_reg = cd.index_reg, s.stat_reg = cd.stat_reg, s.request_reg = cd.request_reg;
    s.irq_enable = cd.irq_enable, s.irq_flag = cd.irq_flag;
    s.latched = uint32_t(cd.intc_request_latched), s.generation = uint32_t(cd.irq_generation);
    s.latched_generation = uint32_t(cd.intc_latched_generation);
    s.present_delay = cd.irq_present_due ? rel(cd.irq_present_due) : 0;
    std::memcpy(s.param_fifo, cd.param_fifo, 16), s.param_count = uint32_t(cd.param_count);
    std::memcpy(s.response_fifo, cd.response_fifo, 16);
    s.response_read = uint32_t(cd.response_read), s.response_count = uint32_t(cd.response_count);
    std::memcpy(s.slot_data, slot.data, kSlotBytes);
    s.slot_pos = uint32_t(slot.pos), s.slot_len = uint32_t(slot.length);
    // Written for the record only; apply() does not use it, since position and length already
    // determine it.
    s.slot_unread = (slot.length > 0 && slot.pos < slot.length) ? 1 : 0;
    std::memcpy(s.last_buffer, cd.last_sector_buffer, kSlotBytes);
    s.last_lba = uint32_t(cd.last_sector_lba), s.last_size = uint32_t(cd.last_sector_size);
    s.last_mode = cd.last_sector_mode, s.have_raw = cd.last_sector_have_raw;
    s.raw_mode = cd.last_sector_raw_mode, s.xa_file = cd.last_sector_xa_file;
    s.xa_channel = cd.last_sector_xa_channel, s.xa_submode = cd.last_sector_xa_submode;
    s.xa_coding = cd.last_sector_xa_coding;
    s.seek_min = cd.seek_min, s.seek_sec = cd.seek_sec, s.seek_sect = cd.seek_sect;
    s.setloc_lba = uint32_t(cd.setloc_lba), s.seek_far = uint32_t(cd.setloc_seek_far);
    s.reading = uint32_t(cd.reading), s.read_min = uint32_t(cd.read_min);
    s.read_sec = uint32_t(cd.read_sec), s.read_sect = uint32_t(cd.read_sect);
    s.mode_reg = cd.mode_reg, s.read_cmd = cd.read_cmd, s.read_delay = uint32_t(cd.read_delay);
    s.filter_file = cd.filter_file, s.filter_channel = cd.filter_channel, s.muted = cd.cd_muted;
    s.cdda_playing = uint32_t(cd.cdda_playing), s.cdda_track = uint32_t(cd.cdda_track);
    s.cdda_lba = uint32_t(cd.cdda_lba), s.cdda_delay = uint32_t(cd.cdda_delay);
    s.cdda_end = uint32_t(cd.cdda_data_end_pending), s.xa_end = uint32_t(cd.xa_data_end_pending);
    // Byte i holds bits 8i to 8i+7, the layout apply() puts together again.
    for (int i = 0; i < 8; ++i) s.cdda_played[i] = uint8_t(cd.cdda_sectors_played >> (8 * i));
    s.hist_l0 = uint32_t(cd.xa_hist_l[0]), s.hist_l1 = uint32_t(cd.xa_hist_l[1]);
    s.hist_r0 = uint32_t(cd.xa_hist_r[0]), s.hist_r1 = uint32_t(cd.xa_hist_r[1]);
    s.xa_file_id = cd.xa_stream_file, s.xa_channel_id = cd.xa_stream_channel;
    s.xa_coding_id = cd.xa_stream_coding, s.xa_active = uint32_t(cd.xa_stream_active);
    s.speed_div = uint32_t(g_disc_speed_divisor), s.game_div = uint32_t(g_game_divisor);
    s.instant_rate = uint32_t(g_instant_max_per_frame);
    s.pend_cmd = cd.pending.command, s.pend_active = cd.pending.active;
    // An active command that is already due is stored as active with a delay of 0, which apply()
    // turns into a deadline at the current cycle.
    s.pend_delay = cd.pending.active ? rel(cd.pending.due) : 0;
    s.pend_scheduled = cd.pending.scheduled;
    s.q_cmd = cd.queued.command;
    std::memcpy(s.q_params, cd.queued.params, 16);
    s.q_count = uint32_t(cd.queued.count), s.q_busy = cd.queued.busy;
    // The CD audio volume matrix (applied and staged) decides what CD audio
    // sounds like: it rides in the spare bytes behind a mark, so records
    // written before it load with the volumes left as they are.
    s.reserved12[0] = kVolumeMark;
    // Applied volumes first, then staged ones; apply() reads them back at the same offsets.
    std::memcpy(s.reserved12 + 1, cd.cd_decode_vol, 4);
    std::memcpy(s.reserved12 + 5, cd.cd_pending_vol, 4);
    s.dataready = cd.pending_dataready, s.dataready_stat = cd.pending_dataready_stat;
}

bool flag(uint32_t v) {
    return v <= 1;
}

// Compares the stored pattern as a signed number, so 0xFFFFFF6A counts as -150.
bool in_range(uint32_t v, int32_t lo, int32_t hi) {
    int32_t x = int32_t(v);
    return x >= lo && x <= hi;
}

// Values that would break the controller's invariants refuse the record.
bool valid(const Snap& s) {
    // FIFO counts are checked because they bound accesses to 16-byte arrays, and the XA history
    // must fit a 16-bit sample. The CD-DA position stops one short of the int32 maximum, so one
    // more step cannot overflow it. Slot length and position are not tested here: apply() corrects
    // them instead of refusing the record.
    return s.index_reg <= 3 && s.irq_flag <= 7 && s.irq_enable <= 0x1F && flag(s.latched) &&
           s.param_count <= 16 && s.response_count <= 16 && s.response_read <= s.response_count &&
           in_range(s.last_size, 0, kSlotBytes) && flag(s.seek_far) && flag(s.reading) && s.read_min <= 255 &&
           s.read_sec <= 255 && s.read_sect <= 255 && flag(s.cdda_playing) && in_range(s.cdda_track, 0, 99) &&
           in_range(s.cdda_lba, -150, INT32_MAX - 1) && flag(s.cdda_end) && flag(s.xa_end) &&
           flag(s.xa_active) && in_range(s.speed_div, 0, 4096) && in_range(s.game_div, 0, 4096) &&
           in_range(s.instant_rate, 1, 4096) && flag(s.pend_active) && flag(s.pend_scheduled) &&
           s.q_count <= 16 && flag(s.q_busy) && s.dataready <= 1 && in_range(s.hist_l0, -32768, 32767) &&
           in_range(s.hist_l1, -32768, 32767) && in_range(s.hist_r0, -32768, 32767) &&
           in_range(s.hist_r1, -32768, 32767);
}

// Replaces the controller state with the record's and rebuilds what the record does not carry. It
// has no failure path, so valid() must have passed first.
void apply(const Snap& s) {
    // Read once, so all rebuilt deadlines share one base and keep their distances from each other.
    uint64_t t = now();
    cd.index_reg = s.index_reg, cd.stat_reg = s.stat_reg, cd.request_reg = s.request_reg;
    cd.irq_enable = s.irq_enable, cd.irq_flag = s.irq_flag;
    cd.intc_request_latched = int32_t(s.latched), cd.irq_generation = int32_t(s.generation);
    cd.intc_latched_generation = int32_t(s.latched_generation);
    // Zero, or a value that is negative as signed, means no interrupt is scheduled.
    cd.irq_present_due = int32_t(s.present_delay) > 0 ? t + s.present_delay : 0;
    std::memcpy(cd.param_fifo, s.param_fifo, 16), cd.param_count = int32_t(s.param_count);
    std::memcpy(cd.response_fifo, s.response_fifo, 16);
    cd.response_read = int32_t(s.response_read), cd.response_count = int32_t(s.response_count);
    // All slots are emptied first, since sectors from before the load would not belong to the
    // restored stream. The recorded sector then goes into slot 0, where both ring indices are set
    // to point.
    for (Slot& slot : cd.ring) slot.length = slot.pos = 0;
    Slot& slot = cd.ring[0];
    std::memcpy(slot.data, s.slot_data, kSlotBytes);
    int32_t len = int32_t(s.slot_len), pos = int32_t(s.slot_pos);
    // Length is corrected before position, which is checked against it. A length of 3000 becomes
    // 0, and then a position of 100 becomes 0 as well, leaving an empty slot.
    if (len < 0 || len > kSlotBytes) len = 0;
    if (pos < 0 || pos > len) pos = 0;
    slot.length = len, slot.pos = pos;
    cd.ring_read = cd.ring_write = 0;
    cd.pending_dataready_slot = 0;
    cd.pending_present_due = 0;
    std::memcpy(cd.last_sector_buffer, s.last_buffer, kSlotBytes);
    cd.last_sector_lba = int32_t(s.last_lba), cd.last_sector_size = int32_t(s.last_size);
    cd.last_sector_frame = int32_t(s.last_frame);
    cd.last_sector_mode = s.last_mode, cd.last_sector_have_raw = s.have_raw;
    cd.last_sector_raw_mode = s.raw_mode, cd.last_sector_xa_file = s.xa_file;
    cd.last_sector_xa_channel = s.xa_channel, cd.last_sector_xa_submode = s.xa_submode;
    cd.last_sector_xa_coding = s.xa_coding;
    cd.seek_min = s.seek_min, cd.seek_sec = s.seek_sec, cd.seek_sect = s.seek_sect;
    cd.setloc_lba = int32_t(s.setloc_lba), cd.setloc_seek_far = int32_t(s.seek_far);
    // This flag is not in the record, so it starts cleared after every load.
    cd.setloc_pending = 0;
    cd.reading = int32_t(s.reading), cd.read_min = int32_t(s.read_min);
    cd.read_sec = int32_t(s.read_sec), cd.read_sect = int32_t(s.read_sect);
    cd.mode_reg = s.mode_reg, cd.read_cmd = s.read_cmd, cd.read_delay = int32_t(s.read_delay);
    cd.filter_file = s.filter_file, cd.filter_channel = s.filter_channel, cd.cd_muted = s.muted;
    if (s.reserved12[0] == kVolumeMark) {
        std::memcpy(cd.cd_decode_vol, s.reserved12 + 1, 4);
        std::memcpy(cd.cd_pending_vol, s.reserved12 + 5, 4);
    }
    cd.cdda_playing = int32_t(s.cdda_playing), cd.cdda_track = int32_t(s.cdda_track);
    cd.cdda_lba = int32_t(s.cdda_lba), cd.cdda_delay = int32_t(s.cdda_delay);
    cd.cdda_data_end_pending = int32_t(s.cdda_end), cd.xa_data_end_pending = int32_t(s.xa_end);
    // Must be zero before the loop, which only ORs bytes in.
    cd.cdda_sectors_played = 0;
    for (int i = 0; i < 8; ++i) cd.cdda_sectors_played |= uint64_t(s.cdda_played[i]) << (8 * i);
    cd.xa_hist_l[0] = int32_t(s.hist_l0), cd.xa_hist_l[1] = int32_t(s.hist_l1);
    cd.xa_hist_r[0] = int32_t(s.hist_r0), cd.xa_hist_r[1] = int32_t(s.hist_r1);
    cd.xa_stream_file = s.xa_file_id, cd.xa_stream_channel = s.xa_channel_id;
    cd.xa_stream_coding = s.xa_coding_id, cd.xa_stream_active = int32_t(s.xa_active);
    // These three globals live outside cd, so loading a snapshot also changes the speed settings
    // in force.
    g_disc_speed_divisor = int32_t(s.speed_div), g_game_divisor = int32_t(s.game_div);
    g_instant_max_per_frame = int32_t(s.instant_rate);
    cd.pending.command = s.pend_cmd, cd.pending.active = s.pend_active;
    cd.pending.scheduled = s.pend_scheduled;
    int32_t pd = int32_t(s.pend_delay) < 0 ? 0 : int32_t(s.pend_delay);
    // Clearing the deadline of an inactive command keeps the rule that 0 means none.
    cd.pending.due = s.pend_active ? t + uint64_t(pd) : 0;
    cd.queued.command = s.q_cmd;
    std::memcpy(cd.queued.params, s.q_params, 16);
    cd.queued.count = int32_t(s.q_count), cd.queued.busy = s.q_busy;
    cd.pending_dataready = s.dataready, cd.pending_dataready_stat = s.dataready_stat;
    // The next sector's due time is not stored but follows from the read delay. When it stays 0,
    // timing_open() uses the sector's arrival time as its deadline.
    cd.timing_next_due = 0;
    if (cd.reading && cd.read_delay > 0) cd.timing_next_due = t + uint64_t(cd.read_delay);
    // The shell state is not in the record either. It is cleared here and then derived from the
    // restored status byte, but only with a disc mounted.
    cd.lid_close_due = 0, cd.lid_open = 0, cd.lid_latch = 0, cd.lid_irq_pending = 0;
    if (cd.iso) {
        // With both 0x10 and 0x01 set the shell counts as open and gets a full new open period
        // from now. With 0x10 alone only the latch is set: a status of 0x13 opens the shell, 0x12
        // does not.
        if ((cd.stat_reg & 0x11) == 0x11) {
            cd.lid_close_due = t + kShellOpenCycles;
            cd.lid_open = 1;
            cd.lid_latch = 1;
        } else if (cd.stat_reg & 0x10) {
            cd.lid_latch = 1;
        }
    }
}

}  // namespace
}  // namespace cdrom_internal

using namespace cdrom_internal;

static_assert(CDROM_SNAPSHOT_BYTES == 4935, "the CD-ROM record is 4,935 bytes");
// Adding, removing or resizing a field without updating the public size constant fails the build
// here.
static_assert(record_size() == CDROM_SNAPSHOT_BYTES, "the field walk emits 4,935 bytes");
// The walk and the copies use a literal 16 for the FIFOs, which is right only while kFifoSize has
// that value.
static_assert(kSlotBytes == 2340 && kFifoSize == 16, "record field sizes");

extern "C" {

uint32_t cdrom_snapshot_bytes(void) {
    // A null position puts the writer in counting mode, so the zeroed Snap serves only as
    // something to walk over.
    Writer w{{nullptr, nullptr, 0}};
    Snap s;
    std::memset(&s, 0, sizeof s);
    cdrom_snap_emit(w, s);
    return w.c.count;
}

int cdrom_snapshot_write(uint8_t* buf) {
    Snap s;
    capture(s);
    // A null buffer leads to a counting walk and a result of 0. Otherwise the writer is limited to
    // CDROM_SNAPSHOT_BYTES, which is the space the caller must provide.
    Writer w{{buf, buf ? buf + CDROM_SNAPSHOT_BYTES : nullptr, 0}};
    bool ok = cdrom_snap_emit(w, s);
    return buf && ok && w.c.count == CDROM_SNAPSHOT_BYTES ? 1 : 0;
}

// Returns 1 only after the whole record has been applied. Parsing fills a local Snap, so a refused
// record leaves cd and the speed globals as they were.
int cdrom_snapshot_read(const uint8_t* buf, uint32_t size) {
    // Runs before any check, so it takes effect even when the record is then refused.
    psx_devices_event_drop();
    if (!buf || size != cdrom_snapshot_bytes()) return 0;
    Snap s;
    std::memset(&s, 0, sizeof s);
    Reader r{{buf, buf + size}};
    // The walk must also end exactly at the end of the buffer, so leftover bytes refuse the record
    // just as missing ones do.
    if (!cdrom_snap_emit(r, s) || r.c.p != buf + size) return 0;
    if (!valid(s)) return 0;
    apply(s);
    return 1;
}

}  // extern "C"
