// CD-ROM controller core: register banks, FIFOs, responses and their
// presentation to the interrupt controller, the command table, the drive clock
// with the read stream and sector delivery (data port, DMA channel 3), and the
// shell, disc mounting and roster. The bus calls cdrom_read/cdrom_write, the
// scheduler cdrom_advance/cdrom_cycles_to_irq, the DMA controller cdrom_dma_*.
// Audio, acceleration, snapshot and diagnostics live in the sibling cdrom_*.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/cdrom_internal.h"
#include "runtime/devices/spu.h"
#include "runtime/disc/iso_reader_c.h"
#include "state/event_ring.h"

extern "C" {
extern uint64_t s_frame_count;
int32_t g_disc_speed_divisor = 1;
int32_t g_game_divisor = 1;
int32_t g_instant_max_per_frame = 32;
void savestate_set_disc_scope(int disc);
}

namespace cdrom_internal {

// The one controller state, shared by all the functions here. cdrom_init clears it with memset, so
// its members have to stay plain data for which all-zero bytes are a valid start.
State cd;

uint64_t now() {
    return psx_cycle_count;
}

// Subtracts in 64 bits because cycles may exceed the int32_t range, then clamps. The result may go
// negative, and read_clock relies on that: a delay of 100 less 130 cycles gives -30, the lateness
// taken off the next sector period.
int32_t count_down(int32_t delay, uint32_t cycles) {
    int64_t v = int64_t(delay) - int64_t(cycles);
    return v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// False while the lid is open even though cd.iso stays set, so commands answer as for an empty
// drive during a tray cycle.
bool has_disc() {
    return cd.iso != nullptr && !cd.lid_open;
}

// A minute holds 60 * 75 = 4500 frames, and sector 0 lies at 00:02:00, hence the 150. For example
// 01:00:10 gives 4500 + 10 - 150 = 4360. Positions before 00:02:00 come out negative, and
// read_sector_at does not look those up on the disc.
int32_t msf_lba(int32_t m, int32_t s, int32_t f) {
    int64_t v = int64_t(m) * 4500 + int64_t(s) * 75 + f - 150;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return int32_t(v);
}

// 42 becomes 0x42. Only two digits fit, so values wrap at 100 (minute 100 reads as 0x00) and
// negative input counts as 0.
uint8_t to_bcd(int32_t v) {
    if (v < 0) v = 0;
    v %= 100;
    return uint8_t((v / 10) << 4 | (v % 10));
}

namespace {

// Digits are not checked: 0x25 gives 25, but 0x1A gives 10 + 10 = 20. The largest result, 165,
// still fits the byte.
uint8_t from_bcd(uint8_t b) {
    return uint8_t((b >> 4) * 10 + (b & 0x0F));
}

// The cap at 0x7FFFFFFF keeps a far deadline distinct from 0xFFFFFFFF, which cdrom_cycles_to_irq
// returns for "nothing scheduled". A deadline that has passed gives 0.
uint32_t time_until(uint64_t c) {
    uint64_t t = now();
    if (c <= t) return 0;
    uint64_t d = c - t;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(d);
}

bool env_on(const char* name) {
    return platform::env_switch(name, platform::EnvRule::OnUnlessZeroOrEmpty, false);
}

void respond(uint8_t code, std::initializer_list<uint8_t> bytes) {
    uint8_t b[kFifoSize];
    int n = 0;
    for (uint8_t v : bytes)
        if (n < kFifoSize) b[n++] = v;
    produce_response(code, b, n);
}

// Sends stat_reg as it stands at the call. A handler that changes it before calling shows the
// change in this reply; one that changes it afterwards shows it only in a later reply.
void int3_stat() {
    respond(3, {cd.stat_reg});
}

// There is one slot for a second response, and a new one overwrites it. The due time is absolute,
// so it needs no counting down in cdrom_advance.
void schedule_second(uint8_t command, uint64_t delay) {
    cd.pending.command = command;
    cd.pending.active = 1;
    cd.pending.scheduled = 1;
    cd.pending.due = now() + delay;
}

int32_t at_least_500(int64_t v) {
    return v < 500 ? 500 : (v > INT32_MAX ? INT32_MAX : int32_t(v));
}

int32_t motor_delay() {
    return accel_motor_like(30000);
}

// The distance was judged by cmd_setloc. The far flag stays set until the seek's second response
// clears it.
int32_t seek_delay() {
    return accel_motor_like(cd.setloc_seek_far ? 1806336 : 2048);
}

// Must run before the streams are stopped, because it looks at cd.reading and at the read and play
// bits (0x20, 0x80) of stat_reg. An idle drive takes 5000 cycles.
int32_t pause_delay() {
    int64_t p;
    if (cd.reading)
        p = msf_lba(cd.read_min, cd.read_sec, cd.read_sect);
    else if (cd.stat_reg & 0xA0)
        p = cd.last_sector_lba;
    else
        return 5000;
    if (p < 0) p = 0;
    // The delay grows with the distance from the disc start and doubles at single speed. At sector
    // 4500 it is 42596 + 1124584 = 1167180 cycles at double speed and 2334360 at single speed.
    int64_t r = p * 42596 / 4500 + 1124584;
    if (!(cd.mode_reg & 0x80)) r *= 2;
    return at_least_500(r);
}

// Works on binary values, not BCD: 00:59:74 steps to 01:00:00. Minutes stop at 255.
void advance_position(int32_t& m, int32_t& s, int32_t& f) {
    if (++f >= 75) {
        f = 0;
        if (++s >= 60) {
            s = 0;
            if (m < 255) ++m;
        }
    }
}

// A length of 0 marks a slot as empty, so the old bytes can stay. Both indexes go to 0, and the
// first sector then lands in slot 1, since read_sector_at steps the write index before it fills a
// slot.
void clear_ring() {
    for (Slot& s : cd.ring) {
        s.length = 0;
        s.pos = 0;
    }
    cd.ring_write = 0;
    cd.ring_read = 0;
}

// Without this, cdrom_advance would later present an INT1 for a stream that has already been
// stopped or restarted.
void drop_held_int1() {
    cd.pending_dataready = 0;
    cd.pending_present_due = 0;
}

// The mask works as a wrap only while kRingSlots is a power of two.
Slot& cur_slot() {
    return cd.ring[cd.ring_read & (kRingSlots - 1)];
}

// Tells apart two states without data: length 0 is a slot that was never filled, pos equal to
// length is one read to its end. The register reads count starvation only for the second.
bool slot_unread(const Slot& s) {
    return s.length > 0 && s.pos < s.length;
}

bool want_data() {
    return (cd.request_reg & 0x80) != 0;
}

// Counts reads that find the current slot used up while a newer sector is present. It does not
// move ring_read; that happens when an INT1 is produced or held.
void note_starved_if_newer() {
    if (cd.ring_read != cd.ring_write) cd.ring_starved++;
}

// Clears the play bit but not the read bit 0x20, which each command masks in its own way. The
// sector ring is also left alone, so data already read can still be fetched.
void stop_everything_for_seek_like() {
    stop_read_stream();
    stop_cdda();
    cd.stat_reg &= uint8_t(~0x80);
    reset_xa_stream();
    spu_cd_audio_reset();
}

// ---- shell ---------------------------------------------------------------

void produce_lid_int5() {
    // 0x11 is the shell-open bit 0x10 with the error bit 0x01. Call it only with irq_flag at 0,
    // since the response replaces whatever is waiting.
    cd.stat_reg = 0x11;
    cd.lid_irq_pending = 0;
    respond(5, {0x11, 0x08});
}

void begin_tray_open_cycle() {
    // An unacknowledged interrupt must not be overwritten. In that case the INT5 stays noted in
    // lid_irq_pending, and acknowledge or process_lid_state_now sends it once the flag is clear.
    bool flag_was_clear = cd.irq_flag == 0;
    stop_read_stream();
    stop_cdda();
    reset_xa_stream();
    spu_cd_audio_reset();
    cd.stat_reg = 0x11;
    cd.lid_open = 1;
    // Outlasts the open lid: cmd_getstat clears it only after the lid has shut, so the guest can
    // still learn that the tray was opened.
    cd.lid_latch = 1;
    cd.lid_close_due = now() + kShellOpenCycles;
    // Has to be set before the call below, because produce_lid_int5 clears it. In the other order
    // the INT5 would be sent a second time.
    cd.lid_irq_pending = 1;
    if (flag_was_clear) produce_lid_int5();
    trace('O', 0, uint32_t(kShellOpenCycles));
}

// Closing the lid leaves bit 0x10 set on purpose, as cmd_getstat reports it once more before
// clearing it. From 0x11 the register becomes 0x12 (shell and motor) with a disc and 0x10 without
// one.
void process_lid_state_now() {
    if (cd.lid_irq_pending && cd.irq_flag == 0) produce_lid_int5();
    if (cd.lid_open && cd.lid_close_due != 0 && now() >= cd.lid_close_due) {
        cd.lid_open = 0;
        cd.lid_close_due = 0;
        if (cd.iso)
            cd.stat_reg = uint8_t((cd.stat_reg & 0x0C) | 0x12);
        else
            cd.stat_reg = uint8_t((cd.stat_reg & 0x0E) | 0x10);
        trace('w', 0, cd.iso ? 1 : 0);
    }
}

// Inline guard: with the lid shut and nothing pending the step has no work.
inline void process_lid_state() {
    if (cd.lid_irq_pending | cd.lid_open) process_lid_state_now();
}

// ---- second responses and the queue -------------------------------------

void process_pending_response(uint8_t command);

void process_pending() {
    uint8_t command = cd.pending.command;
    process_pending_response(command);
    bisect_log("DONE", command, nullptr, 0);
}

// Adjusts stat_reg for the finished command first and then answers INT2 with the new value.
// Commands that have no case of their own, such as 0x0A and 0x1E, go straight to that answer. The
// caller makes sure that irq_flag is 0.
void process_pending_response(uint8_t command) {
    cd.pending.active = 0;
    cd.pending.due = 0;
    cd.response_count = 0;
    cd.response_read = 0;
    switch (command) {
        case 0x07:
            cd.stat_reg |= 0x02;
            break;
        case 0x08:
            // Keeps the low bits except 0x02, so the motor shows as stopped only from this second
            // response on; the first reply to the command still had it running.
            cd.stat_reg &= 0x1D;
            break;
        case 0x09:
            cd.stat_reg &= uint8_t(~0x20);
            break;
        case 0x15:
        case 0x16:
            cd.stat_reg = uint8_t((cd.stat_reg & ~0x40) | 0x20);
            // The seek has used up the target. Until another Setloc sets the far flag again, a
            // further seek takes the short delay.
            cd.setloc_pending = 0;
            cd.setloc_seek_far = 0;
            break;
        case 0x1A:
            // The disc is looked for when the response falls due, not when the command arrived, so
            // a lid opened in between turns the answer into INT5.
            if (!has_disc()) {
                respond(5, {uint8_t(cd.stat_reg | 0x08), 0x80});
                return;
            }
            respond(2, {cd.stat_reg, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'});
            return;
        default:
            break;
    }
    respond(2, {cd.stat_reg});
}

bool second_due() {
    return cd.pending.active && now() >= cd.pending.due;
}

void exec_command(uint8_t command);

// Puts the saved command and parameters back in place and runs them as if just written. The queue
// entry is released before exec_command, so it is free while the command runs. The clamp keeps the
// copy inside the FIFO.
void run_queued() {
    int n = cd.queued.count;
    if (n < 0) n = 0;
    if (n > kFifoSize) n = kFifoSize;
    std::memcpy(cd.param_fifo, cd.queued.params, size_t(n));
    cd.param_count = n;
    uint8_t command = cd.queued.command;
    cd.queued.busy = 0;
    cd.queued.count = 0;
    cd.queued.command = 0;
    exec_command(command);
}

// Takes a command that arrives while an interrupt is unacknowledged. There is a single entry, so a
// further command replaces the one waiting. Emptying param_fifo leaves it free for the parameters
// of a following command.
void queue_command(uint8_t command) {
    int n = cd.param_count;
    if (n < 0) n = 0;
    if (n > kFifoSize) n = kFifoSize;
    cd.queued.command = command;
    std::memcpy(cd.queued.params, cd.param_fifo, size_t(n));
    cd.queued.count = n;
    cd.queued.busy = 1;
    cd.param_count = 0;
    trace('Q', 0, command);
    note_command('Q', command, cd.queued.params, n);
}

// Clears the acknowledged bits and then lets at most one waiting response follow, in a fixed
// order: the lid INT5, a second response that is due, the queued command. Each of them sets
// irq_flag, which holds back the next until another acknowledge.
void acknowledge(uint8_t value) {
    uint8_t before = cd.irq_flag & 0x1F;
    cd.irq_flag = uint8_t(cd.irq_flag & ~(value & 0x1F));
    // Only the step from some flag to none ends the interrupt. With INT3 waiting, writing 0x01
    // leaves 2, so the request stays latched and nothing new is sent.
    if (before != 0 && (cd.irq_flag & 0x1F) == 0) {
        cd.intc_request_latched = 0;
        if (cd.lid_irq_pending && cd.irq_flag == 0) produce_lid_int5();
    }
    if (value & 0x40) cd.param_count = 0;
    // Gives the guest 500 cycles before a held INT1 follows. The test for 0 keeps repeated
    // acknowledges from pushing the deadline back.
    if (cd.pending_dataready && cd.pending_present_due == 0) cd.pending_present_due = now() + 500;
    if (second_due()) {
        // The flag can still be set after a partial acknowledge or because the lid INT5 has just
        // gone out. Returning also keeps the queued command waiting, as running it would discard
        // this second response.
        if (cd.irq_flag != 0) return;
        process_pending();
    }
    if (cd.queued.busy && cd.irq_flag == 0) run_queued();
}

// ---- read stream ----------------------------------------------------------

void start_read_stream(uint8_t command) {
    // Withdraws the guest's data request, so the data port and DMA give nothing until the guest
    // sets bit 0x80 again.
    cd.request_reg &= 0x7F;
    stop_cdda();
    cd.stat_reg &= uint8_t(~0x80);
    clear_ring();
    drop_held_int1();
    if (cd.mode_reg & 0x40) {
        reset_xa_stream();
        spu_cd_audio_reset();
    }
    cd.read_cmd = command;
    cd.setloc_pending = 0;
    cd.read_min = cd.seek_min;
    cd.read_sec = cd.seek_sec;
    cd.read_sect = cd.seek_sect;
    // The first sector takes two periods; read_clock uses one period for those that follow.
    int32_t delay = (cd.mode_reg & 0x80) ? 2 * kPeriod2x : 2 * kPeriod1x;
    if (accel_applies()) delay = accel_first_delay(delay);
    cd.stat_reg |= 0x20;
    cd.reading = 1;
    cd.read_delay = delay;
    // The same deadline is held twice, as a countdown in read_delay and as an absolute cycle here.
    // Whoever changes one must change the other.
    cd.timing_next_due = now() + uint64_t(delay);
    cd.accel_block_accum = 0;
    event_ring_record_aux(9, 18, uint32_t(delay));
    probe_note(0, uint64_t(delay));
    // The environment is looked up once, at the first read, so a later change to the variable has
    // no effect.
    static const bool bisect = env_on("PSX_RB_CD_BISECT");
    if (bisect) {
        uint32_t present = cd.irq_present_due ? time_until(cd.irq_present_due) : 0;
        std::fprintf(stderr,
                     "karvo: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x "
                     "lba=%d seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                     (unsigned long long)now(), interrupts_get_cycles_since_vblank(), delay, cd.mode_reg,
                     g_disc_speed_divisor, command, msf_lba(cd.read_min, cd.read_sec, cd.read_sect),
                     cd.read_min, cd.read_sec, cd.read_sect, cd.irq_flag, int(present));
    }
}

// A Read during a running stream leaves it alone if no new target is set or if the target is the
// very next sector. A restart would empty the ring and impose the longer first delay again.
void cmd_read(uint8_t command) {
    if (!has_disc()) {
        respond(5, {uint8_t(cd.stat_reg | 0x01)});
        return;
    }
    if (cd.reading) {
        // This is an absolute frame number without the 150 taken off, so setloc_lba gets it added
        // back. At read position 00:02:16 it is 166, which matches a Setloc to sector 16.
        int64_t next = int64_t(cd.read_min) * 4500 + int64_t(cd.read_sec) * 75 + cd.read_sect;
        if (!cd.setloc_pending || int64_t(cd.setloc_lba) + 150 == next) {
            cd.setloc_pending = 0;
            int3_stat();
            return;
        }
    }
    start_read_stream(command);
    int3_stat();
}

// Reads the sector at the read position and routes it; returns true when it
// was delivered into a slot.
bool read_sector_at(int32_t m, int32_t s, int32_t f, bool& auto_paused) {
    // Static to keep the large buffer off the stack, so calls must not overlap.
    static uint8_t raw[kRawSector];
    uint8_t user[kUserBytes];
    int32_t lba = msf_lba(m, s, f);
    bool have_raw = false;
    uint8_t hdr[5] = {0, 0, 0, 0, 0};  // mode, file, channel, submode, coding
    // A sector that cannot be read, or that lies before the disc start, counts as zeros and is
    // still delivered, so the stream and its interrupts go on.
    std::memset(user, 0, sizeof user);
    if (cd.iso && lba >= 0) {
        if (iso_read_raw_sector(cd.iso, lba, raw, kRawSector)) {
            have_raw = true;
            // In a mode 2 sector the user data follow 12 sync, 4 header and 8 subheader bytes. The
            // mode is the last header byte, at 15.
            std::memcpy(user, raw + 24, kUserBytes);
            hdr[0] = raw[15];
            if (hdr[0] == 2) std::memcpy(hdr + 1, raw + 16, 4);
        } else if (!iso_read_sector(cd.iso, lba, user, kUserBytes)) {
            std::memset(user, 0, sizeof user);
        }
    }
    if (!have_raw) std::memset(raw, 0, sizeof raw);
    // Submode bit 0x40 means real-time and 0x04 audio, and both must be set: 0x64 qualifies, 0x24
    // does not.
    bool rt_audio = hdr[0] == 2 && (hdr[3] & 0x44) == 0x44;
    bool xa = have_raw && maybe_deliver_xa_audio(raw, lba, hdr) != 0;
    // A sector reaches the data slots unless the XA decoder took it or it is real-time audio while
    // the filter (mode bit 0x08) is on.
    bool delivered = !xa && !(rt_audio && (cd.mode_reg & 0x08));

    auto_paused = false;
    // End of file (0x80) on an audio sector (0x04) announces INT4. With the filter on, file and
    // channel must match too, so the end of another interleaved stream does not count. Without raw
    // data the header stays zero and the test fails.
    if ((hdr[3] & 0x84) == 0x84 &&
        (!(cd.mode_reg & 0x08) || (hdr[1] == cd.filter_file && hdr[2] == cd.filter_channel))) {
        cd.xa_data_end_pending = 1;
        if (cd.mode_reg & 0x02) auto_paused = true;
    }

    if (delivered) {
        // ring_write names the slot filled last, so the writer steps first. Equal indexes
        // therefore mean that the reader is on the newest sector.
        int32_t next = (cd.ring_write + 1) & (kRingSlots - 1);
        Slot& slot = cd.ring[next];
        // Unread data do not stop the writer; the loss is only counted.
        if (slot_unread(slot)) cd.ring_dropped++;
        std::memset(slot.data, 0, sizeof slot.data);
        // Mode bit 0x20 selects the sector from its header on, which is why the raw copy starts
        // after the 12 sync bytes. Otherwise the guest gets the user data alone.
        if (!(cd.mode_reg & 0x20)) {
            std::memcpy(slot.data, user, kUserBytes);
            slot.length = kUserBytes;
        } else if (have_raw) {
            std::memcpy(slot.data, raw + 12, kSlotBytes);
            slot.length = kSlotBytes;
        } else {
            // The image gave only user data, so a header is made up: sector 16 is frame 166 and
            // gives 00 02 16 in BCD, then mode 2. The 8 subheader bytes stay zero, and the user
            // data start at 12 as in a real sector.
            int32_t abs = lba + 150 < 0 ? 0 : lba + 150;
            slot.data[0] = to_bcd(abs / 4500);
            slot.data[1] = to_bcd((abs % 4500) / 75);
            slot.data[2] = to_bcd(abs % 75);
            slot.data[3] = 0x02;
            std::memcpy(slot.data + 12, user, kUserBytes);
            slot.length = 12 + kUserBytes;
        }
        slot.pos = 0;
        cd.ring_write = next;
        std::memcpy(cd.last_sector_buffer, slot.data, kSlotBytes);
        cd.last_sector_size = slot.length;
        burst_note_sector();
        if (cd.route_active) cd.route_sectors++;
    } else {
        std::memset(cd.last_sector_buffer, 0, kSlotBytes);
        std::memcpy(cd.last_sector_buffer, user, kUserBytes);
        cd.last_sector_size = kUserBytes;
        trace('s', 0, uint32_t(hdr[1]) << 24 | uint32_t(hdr[2]) << 16 | uint32_t(hdr[3]) << 8 | hdr[4]);
    }
    // Set for audio sectors as well as delivered ones, so GetlocL and the distance measured by
    // cmd_setloc follow the drive and not just the data slots.
    cd.last_sector_lba = lba;
    cd.last_sector_frame = int32_t(s_frame_count);
    cd.last_sector_mode = cd.mode_reg;
    cd.last_sector_have_raw = have_raw ? 1 : 0;
    cd.last_sector_raw_mode = have_raw ? raw[15] : 0;
    bool sub = have_raw && raw[15] == 2;
    cd.last_sector_xa_file = sub ? raw[16] : 0;
    cd.last_sector_xa_channel = sub ? raw[17] : 0;
    cd.last_sector_xa_submode = sub ? raw[18] : 0;
    cd.last_sector_xa_coding = sub ? raw[19] : 0;
    note_sector(lba, delivered ? cd.last_sector_size : kUserBytes, delivered, xa,
                delivered ? cd.last_sector_buffer : user);
    trace('S', 0, uint32_t(lba));
    return delivered;
}

void read_clock(uint32_t cycles) {
    if (read_clock_waits(cycles)) return;
    // Handles at most one sector per call, however many cycles have passed; the lateness stays in
    // read_delay as a negative value.
    cd.read_delay = count_down(cd.read_delay, cycles);
    if (cd.read_delay > 0) return;

    int32_t lba = msf_lba(cd.read_min, cd.read_sec, cd.read_sect);
    timing_open(lba);
    bool auto_paused = false;
    bool delivered = read_sector_at(cd.read_min, cd.read_sec, cd.read_sect, auto_paused);
    // From here on the position names the next sector, which is what cmd_read compares a new
    // target with.
    advance_position(cd.read_min, cd.read_sec, cd.read_sect);

    if (cd.irq_flag == 0) {
        if (cd.xa_data_end_pending) {
            cd.xa_data_end_pending = 0;
            respond(4, {cd.stat_reg});
        } else if (delivered) {
            Slot& old = cur_slot();
            if (slot_unread(old)) trace('O', 0, uint32_t(old.pos));
            // The reader jumps to the newest sector. Whatever was left unread in the old slot is
            // given up.
            cd.ring_read = cd.ring_write;
            timing_flags(0x01);
            respond(1, {cd.stat_reg});
            cd.dataready_fires++;
            timing_int1_produced();
        }
    } else if (delivered) {
        cd.ring_read = cd.ring_write;
        if (dma_cdrom_transfer_active()) {
            timing_flags(0x01 | 0x02);
        } else {
            // The earlier interrupt is still unacknowledged, so this INT1 is held for
            // cdrom_advance. There is room for one: a newer sector replaces the held one and
            // counts as lost. Status and slot are saved now, so the late INT1 describes this
            // sector.
            if (cd.pending_dataready) {
                cd.int1_lost++;
                trace('P', 0, uint32_t(cd.last_sector_lba));
                timing_pending_replaced();
            }
            cd.pending_dataready = 1;
            cd.pending_dataready_stat = cd.stat_reg;
            cd.pending_dataready_slot = cd.ring_write;
            cd.int1_pended++;
            timing_flags(0x01 | 0x04);
            timing_mark_pending();
        }
    }

    // Returns before the countdown is set again, or the stopped stream would get a new deadline.
    // An INT4 that has not gone out yet survives, since stop_read_stream leaves
    // xa_data_end_pending alone.
    if (auto_paused) {
        stop_read_stream();
        cd.stat_reg &= uint8_t(~0x20);
        return;
    }
    int32_t period = (cd.mode_reg & 0x80) ? kPeriod2x : kPeriod1x;
    if (accel_applies()) period = accel_period(period);
    // Takes the lateness off the next period so that the rate does not drift: 30 cycles late with
    // a period of 1000 leaves 970. If the lateness is a whole period or more, a full period starts
    // and the missed time is not made up.
    int64_t sum = int64_t(cd.read_delay) + period;
    cd.read_delay = sum > 0 ? (sum > INT32_MAX ? INT32_MAX : int32_t(sum)) : period;
    cd.timing_next_due = now() + uint64_t(cd.read_delay);
    cd.accel_block_accum = 0;
}

// ---- position reports -----------------------------------------------------

void put_msf(uint8_t* out, int64_t n) {
    // Expects absolute frames, so callers add 150 to a sector number. Writes exactly three BCD
    // bytes.
    if (n < 0) n = 0;
    if (n > INT32_MAX) n = INT32_MAX;
    out[0] = to_bcd(int32_t(n / 4500));
    out[1] = to_bcd(int32_t((n % 4500) / 75));
    out[2] = to_bcd(int32_t(n % 75));
}

void cmd_getloc_l() {
    uint8_t b[8];
    // Before the first sector is read there is nothing to report, so the read position stands in.
    // That one already includes the 150 frames.
    if (cd.last_sector_lba >= 0) {
        put_msf(b, int64_t(cd.last_sector_lba) + 150);
    } else {
        b[0] = to_bcd(cd.read_min);
        b[1] = to_bcd(cd.read_sec);
        b[2] = to_bcd(cd.read_sect);
    }
    b[3] = cd.last_sector_raw_mode ? cd.last_sector_raw_mode : 2;
    b[4] = cd.last_sector_xa_file;
    b[5] = cd.last_sector_xa_channel;
    b[6] = cd.last_sector_xa_submode;
    b[7] = cd.last_sector_xa_coding;
    produce_response(3, b, 8);
}

// Reports the time within the track and then the time on the disc. Outside audio playback the read
// position counts as part of track 1, starting at sector 0: sector 166 gives 00:02:16 and
// 00:04:16. A position before the track start is reported as zero.
void cmd_getloc_p() {
    int32_t track = 1;
    int64_t pos = msf_lba(cd.read_min, cd.read_sec, cd.read_sect);
    int64_t start = 0;
    if (cd.cdda_playing) {
        track = cd.cdda_track;
        pos = cd.cdda_lba;
        start = iso_cdda_track_start_lba(cd.iso, track);
    }
    uint8_t b[8];
    b[0] = to_bcd(track);
    b[1] = 0x01;
    put_msf(b + 2, pos - start > 0 ? pos - start : 0);
    put_msf(b + 5, pos + 150);
    produce_response(3, b, 8);
}

// ---- the command table ----------------------------------------------------

void cmd_setloc() {
    // With fewer than three parameters the old target stays in force and the guest still gets a
    // normal INT3.
    if (cd.param_count < 3) {
        int3_stat();
        return;
    }
    // Must be taken before the target is overwritten. It serves as the starting point for the
    // distance while no sector has been read.
    int32_t prev_target = msf_lba(cd.seek_min, cd.seek_sec, cd.seek_sect);
    cd.seek_min = from_bcd(cd.param_fifo[0]);
    cd.seek_sec = from_bcd(cd.param_fifo[1]);
    cd.seek_sect = from_bcd(cd.param_fifo[2]);
    cd.setloc_pending = 1;
    cd.setloc_lba = msf_lba(cd.seek_min, cd.seek_sec, cd.seek_sect);
    int64_t ref = cd.last_sector_lba >= 0 ? cd.last_sector_lba : prev_target;
    int64_t dist = int64_t(cd.setloc_lba) - ref;
    if (dist < 0) dist = -dist;
    // From sector 100, a target of 116 is 16 away and still near; 117 is far.
    cd.setloc_seek_far = dist > 16 ? 1 : 0;
    warm_route_match(cd.setloc_lba);
    int3_stat();
}

void cmd_motor_on() {
    if (cd.stat_reg & 0x02) {
        respond(5, {uint8_t(cd.stat_reg | 0x01), 0x20});
        return;
    }
    int3_stat();
    int32_t delay = cd.xa_stream_active ? 30000 : motor_delay();
    probe_note(3, uint64_t(delay));
    schedule_second(0x07, uint64_t(delay));
}

void cmd_stop() {
    stop_everything_for_seek_like();
    cd.stat_reg &= 0x1F;
    int3_stat();
    int32_t delay = motor_delay();
    probe_note(4, uint64_t(delay));
    schedule_second(0x08, uint64_t(delay));
}

void cmd_pause() {
    // Computed first, because the next call clears the reading state it depends on.
    int32_t delay = pause_delay();
    stop_everything_for_seek_like();
    cd.stat_reg &= 0x5F;
    int3_stat();
    probe_note(1, uint64_t(delay));
    schedule_second(0x09, uint64_t(delay));
}

void cmd_init() {
    stop_everything_for_seek_like();
    cd.stat_reg = has_disc() ? 0x02 : 0x10;
    int3_stat();
    schedule_second(0x0A, 131072);
}

void cmd_seek(uint8_t command) {
    if (!has_disc()) {
        respond(5, {uint8_t(cd.stat_reg | 0x05)});
        return;
    }
    stop_everything_for_seek_like();
    cd.read_min = cd.seek_min;
    cd.read_sec = cd.seek_sec;
    cd.read_sect = cd.seek_sect;
    cd.stat_reg = uint8_t((cd.stat_reg & 0x7F) | 0x40);
    int3_stat();
    int32_t delay = seek_delay();
    probe_note(2, uint64_t(delay));
    schedule_second(command, uint64_t(delay));
}

void cmd_get_td() {
    if (!has_disc()) {
        respond(5, {uint8_t(cd.stat_reg | 0x01), 0x80});
        return;
    }
    int64_t lba;
    // Without a parameter, or with track 0 or 0xAA, the guest asks for the end of the disc.
    if (cd.param_count < 1 || cd.param_fifo[0] == 0 || cd.param_fifo[0] == 0xAA)
        lba = iso_cdda_sector_count(cd.iso);
    else
        lba = iso_cdda_track_start_lba(cd.iso, from_bcd(cd.param_fifo[0]));
    uint8_t msf[3];
    put_msf(msf, lba + 150);
    // The reply has no place for frames. Sector 10000 is frame 10150, or 02:15 and 25 frames, and
    // is reported as 02:15.
    respond(3, {cd.stat_reg, msf[0], msf[1]});
}

void cmd_getstat() {
    if (has_disc()) cd.stat_reg |= 0x02;
    if (!cd.iso || cd.lid_open) cd.stat_reg |= 0x10;
    // The reply goes out before the latch is cleared, so the first Getstat after the lid shuts
    // still shows bit 0x10 and the next one, with a disc, does not.
    int3_stat();
    if (!cd.lid_open && cd.lid_latch) {
        cd.lid_latch = 0;
        cd.stat_reg &= uint8_t(~0x10);
    }
}

// Runs a command at once, so it is called only while irq_flag is 0. Each handler produces the
// first response and may schedule a second one.
void exec_command(uint8_t command) {
    trace('C', 0, command);
    event_ring_record_aux(9, 17, command);
    // A new command cancels a second response that has not been sent; the guest never sees it.
    if (cd.pending.active) {
        trace('X', 0, cd.pending.command);
        cd.pending.active = 0;
        cd.pending.due = 0;
    }
    // Copied up front so that note_command gets the parameters as the guest sent them, after the
    // FIFO has been emptied.
    uint8_t params[kFifoSize];
    int np = cd.param_count < 0 ? 0 : (cd.param_count > kFifoSize ? kFifoSize : cd.param_count);
    std::memcpy(params, cd.param_fifo, size_t(np));
    cd.response_count = 0;
    cd.response_read = 0;
    switch (command) {
        case 0x01:
            cmd_getstat();
            break;
        case 0x02:
            cmd_setloc();
            break;
        case 0x03:
            cmd_play();
            break;
        case 0x06:
        case 0x1B:
            cmd_read(command);
            break;
        case 0x07:
            cmd_motor_on();
            break;
        case 0x08:
            cmd_stop();
            break;
        case 0x09:
            cmd_pause();
            break;
        case 0x0A:
            cmd_init();
            break;
        case 0x0B:
            cd.cd_muted = 1;
            int3_stat();
            break;
        case 0x0C:
            cd.cd_muted = 0;
            int3_stat();
            break;
        case 0x0D:
            if (cd.param_count >= 2) {
                cd.filter_file = cd.param_fifo[0];
                cd.filter_channel = cd.param_fifo[1];
                reset_xa_stream();
            }
            int3_stat();
            break;
        case 0x0E:
            if (cd.param_count >= 1) {
                cd.mode_reg = cd.param_fifo[0];
                if (!(cd.mode_reg & 0x40)) {
                    reset_xa_stream();
                    spu_cd_audio_reset();
                }
            }
            int3_stat();
            break;
        case 0x0F:
            respond(3, {cd.stat_reg, cd.mode_reg, 0x00, cd.filter_file, cd.filter_channel});
            break;
        case 0x10:
            cmd_getloc_l();
            break;
        case 0x11:
            cmd_getloc_p();
            break;
        case 0x13: {
            int last = has_disc() ? iso_cdda_track_count(cd.iso) : 1;
            respond(3, {cd.stat_reg, 0x01, to_bcd(last < 1 ? 1 : last)});
            break;
        }
        case 0x14:
            cmd_get_td();
            break;
        case 0x15:
        case 0x16:
            cmd_seek(command);
            break;
        case 0x19:
            if (cd.param_count >= 1 && cd.param_fifo[0] == 0x20)
                respond(3, {0x94, 0x09, 0x19, 0xC0});
            else
                int3_stat();
            break;
        case 0x1A:
            int3_stat();
            schedule_second(0x1A, 33868);
            break;
        case 0x1E:
            int3_stat();
            schedule_second(0x1E, 30000000);
            break;
        default:
            respond(5, {uint8_t(cd.stat_reg | 0x01)});
            break;
    }
    cd.param_count = 0;
    fire_cdrom_irq();
    note_command('C', command, params, np);
}

// Inline guard: at almost every device step no response is waiting.
inline void present_cdrom_irq() {
    if (cd.irq_flag != 0) fire_cdrom_irq();
}

}  // namespace

// ---- shared operations ------------------------------------------------------

void produce_response(uint8_t code, const uint8_t* bytes, int count) {
    // Replaces any earlier response together with its interrupt code, so callers here first see to
    // it that irq_flag is 0. A new generation and a cleared latch allow fire_cdrom_irq to raise
    // the line again.
    if (count < 0) count = 0;
    if (count > kFifoSize) count = kFifoSize;
    std::memcpy(cd.response_fifo, bytes, size_t(count));
    cd.response_count = count;
    cd.response_read = 0;
    cd.irq_flag = code & 7;
    cd.irq_generation++;
    cd.intc_request_latched = 0;
    // The line rises only after this delay. The attempt at the end of this function may come too
    // early, and cdrom_advance repeats it.
    cd.irq_present_due = now() + kPresentDelay;
    event_ring_record_aux(10, 19, code);
    trace('I', 0, code);
    fire_cdrom_irq();
}

// Safe to call repeatedly: the latch allows one raise per response. A code masked by irq_enable is
// not lost; it stays in irq_flag and is raised by a later call once the guest enables it.
void fire_cdrom_irq() {
    if (cd.irq_flag == 0) return;
    if ((cd.irq_flag & cd.irq_enable & 7) == 0) {
        trace('f', 0, cd.irq_flag);
        return;
    }
    if (now() < cd.irq_present_due || cd.intc_request_latched) return;
    psx_irq_raise(2, cd.irq_flag);
    cd.intc_request_latched = 1;
    cd.intc_latched_generation = cd.irq_generation;
    event_ring_record(3, 2);
    trace('F', 0, cd.irq_flag);
    timing_irq_raised();
}

// Leaves the ring and the read bit of stat_reg as they are, so sectors already read stay available
// and the caller decides what the status shows.
void stop_read_stream() {
    cd.reading = 0;
    cd.read_cmd = 0;
    cd.read_delay = 0;
    cd.timing_next_due = 0;
    drop_held_int1();
}

void stop_cdda() {
    cd.cdda_playing = 0;
    cd.cdda_track = 0;
    cd.cdda_delay = 0;
    cd.cdda_data_end_pending = 0;
}

void reset_xa_stream() {
    cd.xa_hist_l[0] = cd.xa_hist_l[1] = 0;
    cd.xa_hist_r[0] = cd.xa_hist_r[1] = 0;
    cd.xa_stream_file = cd.xa_stream_channel = cd.xa_stream_coding = 0xFF;
    cd.xa_stream_active = 0;
}

}  // namespace cdrom_internal

using namespace cdrom_internal;

extern "C" {

uint32_t cdrom_read(uint32_t address) {
    uint32_t v = 0;
    switch (address) {
        case 0x1F801800: {
            Slot& s = cur_slot();
            bool unread = slot_unread(s);
            // Bits 0-1 are the bank, 0x08 no parameters, 0x10 room for parameters, 0x20 response
            // waiting, 0x40 data ready, 0x80 command queued. An idle controller in bank 1 reads
            // 0x19.
            v = cd.index_reg & 3u;
            if (cd.param_count == 0) v |= 0x08;
            if (cd.param_count < kFifoSize) v |= 0x10;
            if (cd.response_read < cd.response_count) v |= 0x20;
            if (want_data() && unread) v |= 0x40;
            if (cd.queued.busy) v |= 0x80;
            if (!unread && s.length > 0) note_starved_if_newer();
            break;
        }
        case 0x1F801801:
            // Each read takes one byte out of the response; past its end the port reads 0.
            if (cd.response_read < cd.response_count && cd.response_read >= 0 && cd.response_read < kFifoSize)
                v = cd.response_fifo[cd.response_read++];
            break;
        case 0x1F801802: {
            Slot& s = cur_slot();
            if (want_data() && slot_unread(s)) {
                v = s.data[s.pos++];
            } else if (!slot_unread(s) && s.length > 0) {
                note_starved_if_newer();
            }
            break;
        }
        case 0x1F801803:
            // Banks 1 and 3 show the interrupt code with the top three bits set, so INT3 reads
            // 0xE3. Banks 0 and 2 show the enable mask.
            v = (cd.index_reg & 1) ? (cd.irq_flag | 0xE0u) : cd.irq_enable;
            break;
        default:
            return 0;
    }
    trace('R', address, v, 1);
    return v;
}

void cdrom_write(uint32_t address, uint32_t value) {
    uint8_t b = uint8_t(value);
    if (address < 0x1F801800 || address > 0x1F801803) return;
    trace('W', address, b, 1);
    uint8_t bank = cd.index_reg & 3;
    switch (address) {
        case 0x1F801800:
            cd.index_reg = b & 3;
            break;
        case 0x1F801801:
            if (bank == 0) {
                // With an interrupt unacknowledged the command has to wait, as its response would
                // overwrite the one the guest has yet to read.
                if (cd.irq_flag == 0)
                    exec_command(b);
                else
                    queue_command(b);
            } else if (bank == 3) {
                cd.cd_pending_vol[3] = b;
            }
            break;
        case 0x1F801802:
            if (bank == 0) {
                if (cd.param_count < kFifoSize) cd.param_fifo[cd.param_count++] = b;
            } else if (bank == 1) {
                cd.irq_enable = b & 0x1F;
            } else if (bank == 2) {
                cd.cd_pending_vol[0] = b;
            } else {
                cd.cd_pending_vol[2] = b;
            }
            break;
        case 0x1F801803:
            if (bank == 0) {
                cd.request_reg = b;
                // Dropping the request rewinds the current sector, so the next request reads it
                // from the first byte again.
                if (!(b & 0x80)) cur_slot().pos = 0;
            } else if (bank == 1) {
                acknowledge(b);
            } else if (bank == 2) {
                cd.cd_pending_vol[1] = b;
            } else if (b & 0x20) {
                // The four volumes are collected first and take effect together here, so a
                // half-written set is never used.
                std::memcpy(cd.cd_decode_vol, cd.cd_pending_vol, 4);
            }
            break;
    }
}

void cdrom_advance(uint32_t cycles) {
    process_lid_state();
    present_cdrom_irq();
    bool blocked = false;
    if (second_due()) {
        if (cd.irq_flag != 0)
            blocked = true;
        else
            process_pending();
    }
    if (!blocked && cd.queued.busy && cd.irq_flag == 0) run_queued();
    if (cd.pending_present_due != 0 && now() >= cd.pending_present_due) {
        // Cleared even if the INT1 cannot go out because another interrupt is waiting.
        // pending_dataready then stays set, and the next acknowledge starts a new 500-cycle wait.
        cd.pending_present_due = 0;
        if (cd.pending_dataready && cd.irq_flag == 0) {
            // Points the reader at the slot the held INT1 was saved for, so that status and data
            // belong together.
            cd.ring_read = cd.pending_dataready_slot & (kRingSlots - 1);
            cd.pending_dataready = 0;
            respond(1, {cd.pending_dataready_stat});
            cd.dataready_fires++;
            timing_pending_fired();
        }
    }
    if (cd.reading) read_clock(cycles);
    process_cdda_stream(cycles);
    if (cd.xa_data_end_pending && cd.irq_flag == 0) {
        cd.xa_data_end_pending = 0;
        respond(4, {cd.stat_reg});
    }
    process_lid_state();
    present_cdrom_irq();
}

// Tells the scheduler how long it may run before the controller needs a step: 0 means now,
// 0xFFFFFFFF no known deadline. Bit 2 of imask is the CD-ROM line; with it masked nothing is
// reported.
uint32_t cdrom_cycles_to_irq(uint32_t imask) {
    if (!(imask & 0x04)) return 0xFFFFFFFFu;
    uint32_t r;
    if (cd.irq_flag & cd.irq_enable & 7) {
        // Once raised, the response needs no more service until the guest
        // acknowledges; answering 0 here would make the scheduler step every cycle.
        r = cd.intc_request_latched ? 0xFFFFFFFFu : time_until(cd.irq_present_due);
        if (cd.pending.active && !second_due()) {
            uint32_t t = time_until(cd.pending.due);
            if (t < r) r = t;
        }
    } else {
        r = 0xFFFFFFFFu;
        if (cd.pending.active) {
            // A second response that is due but blocked by a waiting interrupt has no deadline of
            // its own, because acknowledge sends it.
            if (second_due())
                r = cd.irq_flag == 0 ? 0 : 0xFFFFFFFFu;
            else
                r = time_until(cd.pending.due);
        }
    }
    if (cd.pending_present_due != 0) {
        uint32_t t = time_until(cd.pending_present_due);
        if (t < r) r = t;
    }
    if (cd.reading && !warm_route_waiting()) {
        if (cd.read_delay > 0 && uint32_t(cd.read_delay) < r) r = uint32_t(cd.read_delay);
    }
    return r;
}

void cdrom_tick(void) {
    psx_devices_event_drop();
    cdrom_advance(33868);
}

// The countdown in read_delay is relative and still holds after a restore, so the absolute
// deadline is rebuilt from it. A tray cycle in progress is dropped and the lid counts as shut.
void cdrom_resync_deadlines_after_restore(void) {
    psx_devices_event_drop();
    if (cd.reading && cd.read_delay > 0)
        cd.timing_next_due = now() + uint64_t(cd.read_delay);
    else if (!cd.reading)
        cd.timing_next_due = 0;
    cd.lid_close_due = 0;
    cd.lid_open = 0;
    cd.lid_latch = 0;
    cd.lid_irq_pending = 0;
}

int cdrom_dma_ready(void) {
    if (!want_data()) return 0;
    Slot& s = cur_slot();
    // DMA moves whole words, so one to three leftover bytes do not count as ready.
    if (s.length - s.pos >= 4) return 1;
    if (cd.ring_read != cd.ring_write) cd.ring_starved++;
    return 0;
}

// Builds the word in little-endian order on any host. It shares pos with the data port, so bytes
// read there are skipped here. A 0 may be data or mean that nothing was ready; cdrom_dma_ready
// tells which.
uint32_t cdrom_dma_read(void) {
    if (!want_data()) return 0;
    Slot& s = cur_slot();
    if (s.length - s.pos < 4) return 0;
    const uint8_t* p = s.data + s.pos;
    uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    s.pos += 4;
    if (dma_trace_enabled()) trace('D', 0, w, 4);
    return w;
}

int cdrom_dma_sector_word_count(void) {
    const Slot& s = cur_slot();
    // Rounds up to whole words: 2048 bytes give 512. With an empty slot the size is inferred from
    // mode bit 0x20, where 585 words are 2340 bytes, a 2352-byte sector without its sync bytes.
    if (s.length > 0) return (s.length + 3) / 4;
    return (cd.mode_reg & 0x20) ? 585 : 512;
}

int cdrom_get_setloc_lba(void) {
    return cd.setloc_lba;
}

int cdrom_get_delivered_lba(void) {
    // Also moves on for audio sectors that never reached a data slot. It is -1 after a reset or a
    // disc change.
    return cd.last_sector_lba;
}

void cdrom_init(const char* path) {
    psx_devices_event_drop();
    // The mounted image, the roster and the warm routes must outlive the memset below. Any new
    // field that has to survive a reset needs the same saving and restoring.
    void* keep_iso = cd.iso;
    static char roster[8][1024];
    int32_t roster_count = cd.roster_count, selected = cd.disc_selected;
    std::memcpy(roster, cd.roster, sizeof roster);
    WarmRoute routes[kWarmRoutes];
    std::memcpy(routes, cd.routes, sizeof routes);
    int32_t routes_count = cd.routes_count, configured = cd.route_configured, enabled = cd.route_enabled;

    std::memset(&cd, 0, sizeof cd);
    cd.iso = keep_iso;
    std::memcpy(cd.roster, roster, sizeof roster);
    cd.roster_count = roster_count;
    cd.disc_selected = selected;
    std::memcpy(cd.routes, routes, sizeof routes);
    cd.routes_count = routes_count;
    cd.route_configured = configured;
    cd.route_enabled = enabled;
    warm_route_reset_matching();

    cd.irq_enable = 0x1F;
    // Sector 0 is valid, so -1 stands for "none yet" here and in last_sector_lba.
    cd.setloc_lba = -1;
    cd.last_sector_lba = -1;
    // The pending and the active volumes start out equal, so an apply write before any volume
    // write changes nothing.
    cd.cd_pending_vol[0] = cd.cd_pending_vol[3] = 0x80;
    cd.cd_decode_vol[0] = cd.cd_decode_vol[3] = 0x80;
    reset_xa_stream();
    spu_cd_audio_reset();
    g_disc_speed_divisor = 1;
    diag_reset();

    // A null path keeps the mounted image and only resets the controller. Otherwise the old image
    // is closed before the new one is opened, unlike in cdrom_disc_select.
    if (path) {
        if (cd.iso) iso_close(cd.iso);
        cd.iso = iso_open(path);
    }
    cd.stat_reg = has_disc() ? 0x02 : 0x10;
    trace('N', 0, cd.iso ? 1 : 0);
}

int cdrom_has_disc(void) {
    return has_disc() ? 1 : 0;
}

int cdrom_mounted_sector_count(void) {
    // Depends on the image alone, so it gives the count even while the lid is open and
    // cdrom_has_disc returns 0.
    return cd.iso ? iso_sector_count(cd.iso) : 0;
}

int cdrom_mounted_track_count(void) {
    return cd.iso ? iso_track_count(cd.iso) : 0;
}

void debug_force_cd_reinsert(void) {
    begin_tray_open_cycle();
}

// Looks at the first 8 paths and skips null ones and those of 1024 characters or more. Later
// entries move up: a, null, b stores b as number 2. The selection counts from 1 in the stored
// list, and 0 means none.
void cdrom_disc_roster_set(const char* const* paths, int count, int selected) {
    psx_devices_event_drop();
    cd.roster_count = 0;
    cd.disc_selected = 0;
    if (!paths || count < 1) return;
    int take = count < 8 ? count : 8;
    for (int i = 0; i < take; ++i) {
        const char* p = paths[i];
        if (!p) continue;
        size_t n = strnlen(p, 1024);
        if (n >= 1024) continue;
        std::memcpy(cd.roster[cd.roster_count], p, n + 1);
        cd.roster_count++;
    }
    if (selected >= 1 && selected <= cd.roster_count) cd.disc_selected = selected;
}

int cdrom_disc_roster_count(void) {
    return cd.roster_count;
}

const char* cdrom_disc_roster_path(int n) {
    // The pointer leads into cd.roster, so its text changes when the roster is set again.
    if (n < 1 || n > cd.roster_count) return nullptr;
    return cd.roster[n - 1];
}

int cdrom_disc_selected(void) {
    return cd.disc_selected;
}

// The new image is opened before the mounted one is closed: a disc that
// cannot be opened leaves the drive, its lid and the selection untouched.
int cdrom_disc_select(int n) {
    psx_devices_event_drop();
    if (n < 1 || n > cd.roster_count || cd.roster[n - 1][0] == '\0') return 0;
    void* next = iso_open(cd.roster[n - 1]);
    if (!next) return 0;
    // The swap happens behind an open lid: the guest gets the shell-open error and finds no disc
    // until the cycle ends, which lets it notice the change.
    begin_tray_open_cycle();
    if (cd.iso) iso_close(cd.iso);
    cd.iso = next;
    cd.request_reg &= 0x7F;
    cd.disc_selected = n;
    // Sectors and positions of the old disc must not show up as belonging to the new one.
    clear_ring();
    cd.last_sector_lba = -1;
    cd.last_sector_size = 0;
    cd.setloc_lba = -1;
    warm_route_reset_matching();
    savestate_set_disc_scope(cd.roster_count >= 2 ? n : 0);
    trace('M', uint32_t(n), 1);
    return 1;
}

}  // extern "C"
