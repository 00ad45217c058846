/* Serial port SIO0: registers, the paced byte exchange and /ACK interrupt 7,
 * device selection, the controller protocol, the memory-card protocol, the
 * snapshot record and the diagnostic records. One instance, file-scope state,
 * guest thread only. The bus, the device scheduler, the host frame and the
 * savestate subsystem call it; card images live in memcard.cpp.
 *
 * Design notes:
 * - g_sio_timing_active is 1 exactly while a byte shifts, a byte is buffered or
 *   an /ACK is pending; sio_advance looks at nothing else before working.
 * - A byte handler sets sio_rx_data and leaves STAT bits 0-2 set, plus bit 7
 *   when the device pulls /ACK; the port turns that into timing afterwards.
 * - Every index the guest or a snapshot can steer (card data index, frame
 *   number, reply index, port records) is bounded before it is used. */
#include "runtime/devices/sio.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "debug/debug_server.h"
#include "platform/env.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/devices/memcard.h"
#include "runtime/exec/psx_bios_backend.h"
#include "state/event_ring.h"

namespace {

/* Registers. */
constexpr uint32_t kRegData = 0x1F801040u;
// Offsets from kRegData in the SIO0 register block: STAT is at +4, MODE at +8, CTRL at +10 and
// BAUD at +14. read_reg and sio_write match the full address, so an access to any other address in
// the block reads as 0 or is ignored.
constexpr uint32_t kRegStat = 0x1F801044u;
constexpr uint32_t kRegMode = 0x1F801048u;
constexpr uint32_t kRegCtrl = 0x1F80104Au;
constexpr uint32_t kRegBaud = 0x1F80104Eu;

// Raw literals further down combine these bits. 0x0005 is ready plus idle, 0xFD7F keeps everything
// but ACK and IRQ, and 0x0285 is IRQ, ACK, ready and idle together.
constexpr uint16_t kStatTxReady = 0x0001;
constexpr uint16_t kStatRxWaits = 0x0002;
constexpr uint16_t kStatTxIdle = 0x0004;
constexpr uint16_t kStatAck = 0x0080;
constexpr uint16_t kStatIrq = 0x0200;

// TXEN and DTR matter by their edges, which ctrl_write finds by comparing the old and new values.
// The acknowledge and reset bits act at the moment they are written. The port bit is read when a
// device is picked, not during a conversation.
constexpr uint16_t kCtrlTxEn = 0x0001;
constexpr uint16_t kCtrlDtr = 0x0002;
constexpr uint16_t kCtrlAckIrq = 0x0010;
constexpr uint16_t kCtrlReset = 0x0040;
constexpr uint16_t kCtrlAckIrqEn = 0x1000;
constexpr uint16_t kCtrlPort2 = 0x2000;

/* Who the port exchanges with. */
enum ActiveDevice : int32_t {
    DEV_NONE = 0, /* nothing selected */
    DEV_PAD = 1,  /* the controller */
    DEV_CARD = 2, /* the memory card of selected_slot */
};

/* Owner of a bus conversation, fixed by its first byte. */
enum BusOwner : int32_t {
    BUS_NONE = 0,  /* no byte yet */
    BUS_CARD = 1,  /* first byte 0x81 */
    BUS_PAD = 2,   /* first byte 0x01 */
    BUS_OTHER = 3, /* anything else */
};

/* Controller protocol states. */
enum PadState : int32_t {
    PAD_IDLE = 0,     /* waiting for the selection byte */
    PAD_COMMAND = 1,  /* waiting for the command byte */
    PAD_REPLYING = 2, /* sending the reply */
};

/* Memory-card protocol states: the byte each one receives. */
enum McState : int32_t {
    MC_IDLE = 0,         /* 0x81 selection */
    MC_COMMAND = 1,      /* 'R', 'W' or 'S' */
    MC_ID1 = 2,          /* answers 0x5A */
    MC_ID2 = 3,          /* answers 0x5D */
    MC_ADDR_MSB = 4,     /* frame MSB */
    MC_ADDR_LSB = 5,     /* frame LSB */
    MC_RD_ACK1 = 6,      /* answers 0x5C */
    MC_RD_ACK2 = 7,      /* answers 0x5D */
    MC_RD_MSB = 8,       /* answers the frame MSB */
    MC_RD_LSB = 9,       /* answers the frame LSB */
    MC_RD_DATA = 10,     /* answers data[0..127] */
    MC_RD_CHECKSUM = 11, /* answers the checksum */
    MC_RD_END = 12,      /* answers the end byte */
    MC_WR_DATA0 = 13,    /* receives data[0], answers the LSB */
    MC_WR_DATA = 14,     /* receives data[1..127] */
    MC_WR_CHECKSUM = 15, /* receives the checksum */
    MC_WR_ACK1 = 16,     /* answers 0x5C */
    MC_WR_ACK2 = 17,     /* answers 0x5D */
    MC_WR_END = 18,      /* answers the end status */
    MC_ID_B1 = 19,       /* answers 0x04 */
    MC_ID_B2 = 20,       /* answers 0x00 */
    MC_ID_B3 = 21,       /* answers 0x00 */
    MC_ID_END = 22,      /* answers 0x80 */
    // One past the last state. The snapshot validator refuses anything from 23 up, so a new state
    // has to go in front of it. The numbers are stored in snapshots, and the range tests on
    // MC_RD_DATA to MC_RD_END rely on 10, 11 and 12 being adjacent, so existing values must not
    // move.
    MC_STATE_COUNT = 23,
};

// End status bytes, sent as the last byte of a command. A read answers good or bad frame. A write
// can also answer bad checksum, which leaves the card image untouched.
constexpr uint8_t kMcGood = 0x47;
constexpr uint8_t kMcBadChecksum = 0x4E;
constexpr uint8_t kMcBadFrame = 0xFF;

/* Saved protocol state of one card port. */
struct McSlotRecord {
    // The fields mirror the live mc_* variables, and mc_save_to and mc_load_slot copy one to one.
    // In a snapshot they take 143 bytes without padding, which is why they are walked field by
    // field and never copied as a struct.
    int32_t state;   /* McState */
    uint8_t cmd;     /* command byte */
    uint16_t sector; /* frame number */
    uint8_t sector_msb;
    uint8_t sector_lsb;
    uint8_t data[128]; /* frame being read or written */
    int32_t data_idx;  /* next data byte, 0..128 */
    uint8_t checksum;  /* read checksum or write end status */
    uint8_t flag;      /* FLAG byte, power-on 0x08 */
};

}  // namespace

extern "C" {
// Gate for sio_advance. pacing_update recomputes it after timed events, code that starts a shift
// or an /ACK sets it directly, and clear_exchange drops it. A timer started without setting it
// would not run under sio_advance.
int32_t g_sio_timing_active;
// When 1, the 0x45 to 0x4D replies listed under it in pad_build_reply are given without entering
// configuration mode first, and 0x43 and 0x44 parameters no longer change the mode.
int32_t g_pad_legacy_cfg;
}

/* Guest-visible registers. */
static uint8_t sio_tx_data;
static uint8_t sio_rx_data = 0xFF;
static uint16_t sio_stat = 0x0005;
static uint16_t sio_mode;
static uint16_t sio_ctrl;
static uint16_t sio_baud;

/* Exchange engine (guest cycles). */
static int32_t sio_shift_active, sio_shift_remaining;
// Two-stage transmit path: one byte shifting and at most one waiting in sio_tx_buffer.
// shift_complete moves the waiting byte up.
static uint8_t sio_shift_byte;
static int32_t sio_tx_buffered;
static uint8_t sio_tx_buffer;
// The CTRL interrupt enable is latched with each byte when it is written and travels with it from
// buffer to shifter to pending /ACK, so clearing the enable later does not cancel the interrupt of
// a byte already sent.
static int32_t sio_shift_ack_irq_en, sio_tx_buffer_ack_irq_en;
static int32_t sio_pending_ack, sio_ack_remaining, sio_pending_ack_irq_en;
// The index counts bytes since the bus was last released. Index 0 marks the byte whose value
// decides the owner.
static int32_t sio_bus_owner, sio_bus_byte_index;

/* Device selection. */
static int32_t active_device;
// The port taken from CTRL when a device was picked. It is not updated when CTRL changes in the
// middle of a conversation.
static int32_t selected_slot;

/* Interrupt bookkeeping. */
static int32_t sio_ack_visible_reads;
// A second interrupt path, separate from the cycle timers: countdown_step takes one off per
// register access or tick call. Within this code a restored snapshot is what can leave it armed.
static int32_t sio_irq_pending, sio_irq_countdown;
static uint8_t sio_irq_pending_source, sio_irq_pending_slot, sio_irq_pending_delay, sio_irq_pending_mc_state;
static uint32_t sio_irq_pending_byte_seq;
static uint32_t sio_trace_seq;

/* Controller. */
static uint16_t pad_buttons = 0xFFFF;
// Stored as left X, left Y, right X, right Y. The poll reply sends the right stick first, so the
// order differs on the wire. 0x80 is centre.
static uint8_t pad_stick[4] = {0x80, 0x80, 0x80, 0x80};
static uint8_t pad_negcon_analog[3];
static uint8_t pad_analog;
// The analog model, 1 or 2, that command 0x44 goes back to when the guest switches analog on
// again.
static uint8_t pad_analog_device = 1;
// A model change the host asked for, or 0xFF for none. It waits for the next selection byte so
// that the ID and reply length cannot change within a conversation.
static uint8_t pad_type_req = 0xFF;
static uint8_t pad_supports_config = 1;
static uint8_t pad_connected;
static uint8_t pad_in_config;
static uint8_t analog_mode_locked;
// Indexed by parameter position in a 0x42 poll. A value of 0 sends that parameter to the small
// motor, 1 to the large one, and other values such as 0xFF leave it without effect.
static uint8_t pad_rumble_map[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
static uint8_t pad_rumble_small, pad_rumble_large;
static uint8_t pad_jogcon_motor_command;
static int8_t pad_jogcon_last_steering;
static int32_t sio_multitap_analog_hack;
static int32_t pad_state;
static uint8_t pad_current_cmd;
static uint8_t pad_response[8];
static uint8_t pad_response_len;
static uint8_t pad_response_idx;
// Port number fixed by select_pad for the controller conversation. A snapshot holding a port other
// than 0 or 1 makes it 0xFFFFFFFF, which the selection test rejects.
static uint32_t pad_active_logical;

/* Memory card being talked to, and the per-port records. */
static int32_t mc_state;
// The port whose image the running command reads or writes. mc_load_slot does not change it, and
// select_from_idle depends on that when it checks whether a parked command belongs to the chosen
// port.
static int32_t mc_slot;
static uint8_t mc_cmd;
static uint8_t mc_sector_msb, mc_sector_lsb;
static uint16_t mc_sector;
static uint8_t mc_data[128];
static int32_t mc_data_idx;
static uint8_t mc_checksum;
static uint8_t mc_flag = 0x08;
// Parked state per port. The live command runs in the mc_* variables above, and these copies
// matter when a port is picked again. FLAG lives on here after the bus is released.
static McSlotRecord mc_slots[2];

/* Switch, access counter, present hold. */
static int s_sync_rx_read;
static int s_sync_rx;
static uint32_t s_access_count;
static uint64_t s_advance_called, s_advance_with_work;
static int s_hold_known;
// Byte sequence number and cycle at which the card was last seen to make progress, used by
// sio_hold_present_for_card.
static uint32_t s_hold_seq;
static uint64_t s_hold_cycle;

/* Diagnostics. Rings are allocated at their first append. */
constexpr uint32_t kTraceRing = 1u << 20;
// The rings are large when allocated: 1,048,576 trace records of 28 bytes take about 29 MB, 65,536
// card records of 544 bytes about 36 MB, and 1,048,576 interrupt records of 40 bytes about 42 MB.
constexpr uint32_t kTxnRing = 1u << 16;
constexpr uint32_t kIrqRing = 1u << 20;
constexpr uint32_t kHandoffCap = 256;
static SioTraceRecord* sio_trace_buf;
static uint32_t sio_trace_idx;
static SioCardTxn* sio_txn_buf;
static uint32_t sio_txn_idx, sio_txn_seq;
static SioCardTxn sio_txn_cur;
static int sio_txn_open;
static SioIrqRecord* sio_irq_buf;
static uint32_t sio_irq_idx, sio_irq_seq;
static SioCardHandoff s_card_handoff[kHandoffCap];
static uint32_t s_card_handoff_idx, s_card_handoff_count;
static int s_card_handoff_armed;
static SioArmAudit s_card_arm_audit_card, s_card_arm_audit_pad, s_card_arm_audit_none;
static uint32_t sio_mc_probe_count, sio_mc_ack_count, sio_mc_cmd_count, sio_mc_read_count, sio_mc_read_done;
static uint32_t sio_mc_last_caller, sio_mc_abort_count, sio_mc_abort_state, sio_mc_abort_ctrl,
    sio_mc_max_state;
static uint32_t sio_tx_writes, sio_tx_gated, sio_last_ctrl_on_tx;
static uint64_t s_pace_buffered, s_pace_dropped, s_pace_promoted_card, s_pace_promoted_total;
static uint64_t s_pace_pad_in_card_read, s_pace_shifts, s_pace_ack_irqs;
// Cleared at the start of each byte and copied into its trace record at the end.
static int s_byte_aborted; /* the byte being processed aborted a card command */

// Readers get raw pointers into these rings, so a changed field size or order has to stop the
// build here.
static_assert(sizeof(SioTraceRecord) == 28, "trace record layout");
static_assert(sizeof(SioCardTxn) == 544, "card command record layout");
static_assert(offsetof(SioCardTxn, tx) == 30, "card command record layout");
static_assert(sizeof(SioIrqRecord) == 40, "interrupt record layout");
static_assert(sizeof(SioCardHandoff) == 32, "hand-off record layout");

/* ---- diagnostics ------------------------------------------------------ */

static uint8_t ram_7514(void) {
    // Gives 0 while guest RAM has no pointer yet, so records can be made that early.
    return g_psx_ram ? g_psx_ram[0x7514] : 0;
}

// Appends to a fixed ring that overwrites its oldest entry. The index is the next slot and the
// count never wraps with it: after 300 pushes the index is 300 - 256 = 44, which is also where the
// oldest surviving entry sits. Kinds are 1 for a read command closed at three bytes, 2 and 3 for
// interrupt 7 being unmasked and masked, 4 for a watched byte written to DATA, and 5 for a card
// /ACK interrupt.
static void card_handoff_push(uint8_t kind, uint8_t byte) {
    SioCardHandoff& h = s_card_handoff[s_card_handoff_idx];
    h.kind = kind;
    h.byte = byte;
    h.imask = (uint16_t)(i_mask & 0x7FF);
    h.last_store = g_debug_last_store_pc;
    h.func = g_debug_current_func_addr;
    h.ctrl = sio_ctrl;
    h.stat = sio_stat;
    h.mc_state = (uint32_t)mc_state;
    h.cycle = psx_get_cycle_count();
    s_card_handoff_idx = (s_card_handoff_idx + 1) % kHandoffCap;
    s_card_handoff_count++;
}

static void txn_open(uint8_t port) {
    std::memset(&sio_txn_cur, 0, sizeof sio_txn_cur);
    // The number is taken here but sio_txn_seq advances at close, so the open record carries the
    // number it will have in the ring.
    sio_txn_cur.num = sio_txn_seq;
    sio_txn_cur.seq_start = sio_trace_seq;
    sio_txn_cur.seq_end = sio_trace_seq;
    sio_txn_cur.func_start = g_debug_current_func_addr;
    sio_txn_cur.port = port;
    // -1 stands until the frame's low byte has arrived, which tells an early end from a command
    // for frame 0.
    sio_txn_cur.frame = -1;
    sio_txn_open = 1;
}

static void txn_close(uint8_t reason, int32_t end_state) {
    // Does nothing when no record is open, so the abort and reset paths can call it without
    // checking.
    if (!sio_txn_open) return;
    sio_txn_cur.func_end = g_debug_current_func_addr;
    sio_txn_cur.end_state = (uint8_t)end_state;
    // Reasons are 1 for a command that reached its last state, 2 for a new 0x81 over an unfinished
    // command, 3 for a port reset, 4 for a byte the idle bus could not place, 5 for an unknown
    // command byte, and 6 for the rest, such as a released bus or an absent card.
    sio_txn_cur.end_reason = reason;
    sio_txn_open = 0;
    // Catches a read that stopped after 0x81, 'R' and one more byte, and starts the hand-off log
    // from that point.
    if (sio_txn_cur.cmd == 'R' && sio_txn_cur.bytes == 3) {
        s_card_handoff_armed = 1;
        card_handoff_push(1, 0x52);
    }
    if (!sio_txn_buf) sio_txn_buf = static_cast<SioCardTxn*>(std::calloc(kTxnRing, sizeof(SioCardTxn)));
    if (sio_txn_buf) {
        sio_txn_buf[sio_txn_idx] = sio_txn_cur;
        sio_txn_idx = (sio_txn_idx + 1) % kTxnRing;
    }
    // Advances even if the ring could not be allocated, so the count still tells how many commands
    // were closed.
    sio_txn_seq++;
}

static uint8_t end_reason_from(int32_t state) {
    // Takes the state before the closing byte, because by now the live state is already idle and
    // would say nothing about how far the command came.
    if (state == MC_RD_END || state == MC_WR_END || state == MC_ID_END) return 1;
    if (state == MC_COMMAND) return 5;
    return 6;
}

static void txn_note_byte(uint8_t tx, uint8_t rx, int32_t before, int32_t after, bool acked_selection) {
    if (!sio_txn_open) return;
    SioCardTxn& t = sio_txn_cur;
    // The byte arrays hold 256 entries while the counter runs on to 65,535. A full read is 10
    // bytes of header, 128 of data, a checksum and an end byte, 140 in all, so normal commands
    // fit.
    if (t.bytes < 256) {
        t.tx[t.bytes] = tx;
        t.rx[t.bytes] = rx;
    }
    if (t.bytes < 0xFFFF) t.bytes++;
    t.seq_end = sio_trace_seq;
    if (!t.cmd && before == MC_COMMAND && tx) t.cmd = tx;
    // mc_process_byte has just joined the two address bytes when the state before was MC_ADDR_LSB,
    // so mc_sector is valid here and not earlier.
    if (before == MC_ADDR_LSB) t.frame = (int16_t)mc_sector;
    if (acked_selection) t.acks++;
    // Closing on the step back to idle covers finished and refused commands alike. A selection
    // that never left idle does not match and is closed by mc_byte.
    if (before != MC_IDLE && after == MC_IDLE) txn_close(end_reason_from(before), before);
}

// Has to run before the caller clears mc_state, since it records the state the command was cut off
// in.
static void count_abort(void) {
    sio_mc_abort_count++;
    sio_mc_abort_state = (uint32_t)mc_state;
    sio_mc_abort_ctrl = sio_ctrl;
    s_byte_aborted = 1;
}

// Keeps the interrupt status from before and after the raise, so a reader can tell a new request
// from one that was already pending. The device fields come from the sio_irq_pending_* values
// stored with the last byte.
static void irq_record(uint32_t before, uint32_t after) {
    if (!sio_irq_buf) sio_irq_buf = static_cast<SioIrqRecord*>(std::calloc(kIrqRing, sizeof(SioIrqRecord)));
    if (sio_irq_buf) {
        SioIrqRecord& r = sio_irq_buf[sio_irq_idx];
        r.num = sio_irq_seq;
        r.byte_seq = sio_irq_pending_byte_seq;
        r.istat_before = before;
        r.istat_after = after;
        r.mc_state = (uint32_t)mc_state;
        r.active_device = (uint32_t)active_device;
        r.ctrl = sio_ctrl;
        r.func = g_debug_current_func_addr;
        r.ram_7514 = ram_7514();
        r.source = sio_irq_pending_source;
        r.port = sio_irq_pending_slot;
        r.delay = sio_irq_pending_delay;
        sio_irq_idx = (sio_irq_idx + 1) % kIrqRing;
    }
    sio_irq_seq++;
}

// Runs after the device has answered, so the caller has to pass in the states from before the
// byte.
static void trace_byte(uint8_t tx, uint8_t mc_before, uint8_t dev_before) {
    if (!sio_trace_buf)
        sio_trace_buf = static_cast<SioTraceRecord*>(std::calloc(kTraceRing, sizeof(SioTraceRecord)));
    if (sio_trace_buf) {
        SioTraceRecord& r = sio_trace_buf[sio_trace_idx];
        r.seq = sio_trace_seq;
        r.tx = tx;
        r.rx = sio_rx_data;
        r.mc_before = mc_before;
        r.mc_after = (uint8_t)mc_state;
        r.dev_before = dev_before;
        r.dev_after = (uint8_t)active_device;
        r.ctrl = sio_ctrl;
        r.func = g_debug_current_func_addr;
        r.aborted = (uint8_t)s_byte_aborted;
        // The field is one byte wide, so the countdown is clamped: -1 is stored as 0 and 1000 as
        // 255.
        r.countdown = (uint8_t)(sio_irq_countdown < 0     ? 0
                                : sio_irq_countdown > 255 ? 255
                                                          : sio_irq_countdown);
        r.in_exception = (uint8_t)psx_get_in_exception();
        r.ram_7514 = ram_7514();
        r.sr = memory_get_sr();
        r.slot_state[0] = (uint8_t)mc_slots[0].state;
        r.slot_state[1] = (uint8_t)mc_slots[1].state;
        sio_trace_idx = (sio_trace_idx + 1) % kTraceRing;
    }
    // Counts bytes even when the ring could not be allocated. The present hold uses it as its sign
    // of progress and the snapshot carries it, so it must not depend on tracing.
    sio_trace_seq++;
}

/* ---- controller protocol ---------------------------------------------- */

static uint8_t pad_model_id(void) {
    // Indexed by model. The low digit of an ID is the number of 16-bit units after 0x5A: 0x41
    // means one unit and a 4-byte reply, 0x73 means three units and an 8-byte reply. Model 3 is
    // tested first because it keeps its own ID and never reports 0xF3.
    static const uint8_t kIds[4] = {0x41, 0x73, 0xE3, 0x23};
    if (pad_analog == 3) return 0x23;
    return pad_in_config ? 0xF3 : kIds[pad_analog & 3];
}

// Resets the position in the conversation but leaves the bytes of pad_response in place. Model,
// motors and configuration mode are not touched either.
static void pad_protocol_idle(void) {
    pad_state = PAD_IDLE;
    pad_current_cmd = 0;
    pad_response_len = 0;
    pad_response_idx = 0;
}

static void pad_reset_map_and_motors(void) {
    std::memset(pad_rumble_map, 0xFF, sizeof pad_rumble_map);
    pad_rumble_small = 0;
    pad_rumble_large = 0;
}

/* A model change: the steering state follows the model, and crossing the
 * twist pad boundary drops configuration, lock and motors. */
static void pad_change_model(uint8_t model) {
    // Steering direction is worked out against the last sent position, so a position left over
    // from another model would give a false direction in the first reply.
    if (model != pad_analog) {
        pad_jogcon_last_steering = 0;
        pad_jogcon_motor_command = 0;
    }
    // True when exactly one of the old and new models is 3. A change among 0, 1 and 2 keeps
    // configuration mode, lock and motor map.
    if ((model == 3) != (pad_analog == 3)) {
        pad_in_config = 0;
        analog_mode_locked = 0;
        pad_reset_map_and_motors();
    }
    // Remembers the last analog model for command 0x44. Models 0 and 3 leave it alone.
    if (model == 1 || model == 2) pad_analog_device = model;
    pad_analog = model;
    // Drops any waiting request, even when the model did not change, so an older request cannot
    // undo this one.
    pad_type_req = 0xFF;
}

// Takes arrays of exactly 8 bytes so the copy can have a fixed size. The length limits only how
// many of them are sent.
static void pad_reply(const uint8_t (&bytes)[8], uint8_t len) {
    std::memcpy(pad_response, bytes, sizeof pad_response);
    pad_response_len = len;
}

// Buttons and sticks are copied when the command byte arrives. Host input changing during the
// reply shows in the next poll, and one reply stays consistent.
static void pad_build_poll(uint8_t id) {
    uint8_t r[8] = {id, 0x5A, (uint8_t)(pad_buttons & 0xFF), (uint8_t)(pad_buttons >> 8), 0, 0, 0, 0};
    if (pad_analog == 2) {
        // Turns the left X position into a signed offset from centre. With stick 0x90 the offset
        // is 16, so the bytes are 0x10 and 0x00. If the last offset was 0 and the motor command is
        // 3, the third byte is 3 * 16 + 1 = 0x31. With stick 0x70 next, the offset is -16, the
        // bytes are 0xF0 and 0xFF, and the direction bit becomes 2.
        int8_t s = (int8_t)(uint8_t)(pad_stick[0] - 0x80);
        r[4] = (uint8_t)s;
        r[5] = s < 0 ? 0xFF : 0x00;
        r[6] = (uint8_t)(pad_jogcon_motor_command * 16 + (s > pad_jogcon_last_steering ? 1 : 0) +
                         (s < pad_jogcon_last_steering ? 2 : 0));
        // Stored on building the reply, so direction means movement since the previous poll, and a
        // steady position sends neither direction bit.
        pad_jogcon_last_steering = s;
        pad_reply(r, 8);
    } else if (pad_analog == 0 && !pad_in_config) {
        // Four bytes match the ID 0x41. In configuration mode the ID is 0xF3, which announces the
        // full eight bytes, so the digital model then sends the stick bytes too.
        pad_reply(r, 4);
    } else {
        r[4] = pad_stick[2];
        r[5] = pad_stick[3];
        r[6] = pad_stick[0];
        r[7] = pad_stick[1];
        pad_reply(r, 8);
    }
}

/* Builds the reply to a command; false when the command gets no answer. */
static bool pad_build_reply(uint8_t cmd) {
    const bool jog = pad_analog == 2;
    const uint8_t led = pad_analog != 0 ? 1 : 0;
    // The poll is answered before the capability test, so a pad without configuration support
    // still delivers its buttons.
    if (cmd == 0x42) {
        pad_build_poll(pad_model_id());
        return true;
    }
    if (!pad_supports_config) return false;
    if (cmd == 0x43) {
        // The 0x43 that enters configuration mode is still answered as a normal poll, because the
        // mode changes with its first parameter, after this reply was built.
        if (g_pad_legacy_cfg || pad_in_config)
            pad_reply({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, 8);
        else
            pad_build_poll(pad_model_id());
        return true;
    }
    // Does not look at pad_in_config, and commands without a case here, such as 0x44, get no
    // answer.
    if (g_pad_legacy_cfg) {
        switch (cmd) {
            case 0x45:
                pad_reply({0xF3, 0x5A, 0x03, led, 0x01, 0x02, 0x01, 0x00}, 8);
                return true;
            case 0x46:
                pad_reply({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}, 8);
                return true;
            case 0x47:
                pad_reply({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}, 8);
                return true;
            case 0x4C:
                pad_reply({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}, 8);
                return true;
            case 0x4D:
                pad_reply({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, 8);
                return true;
            default:
                return false;
        }
    }
    // Outside configuration mode the remaining commands are refused, so the caller ends the
    // conversation without an /ACK.
    if (!pad_in_config) return false;
    switch (cmd) {
        case 0x44:
        case 0x4F:
            pad_reply({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, 8);
            return true;
        case 0x45:
            if (jog)
                pad_reply({0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00}, 8);
            else
                pad_reply({0xF3, 0x5A, 0x03, led, 0x01, 0x02, 0x01, 0x00}, 8);
            return true;
        case 0x46:
            if (jog)
                pad_reply({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, 8);
            else
                pad_reply({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}, 8);
            return true;
        case 0x47:
            pad_reply({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}, 8);
            return true;
        case 0x4C:
            if (jog)
                pad_reply({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, 8);
            else
                pad_reply({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}, 8);
            return true;
        case 0x4D: {
            // Copies the map as it stands before the new one arrives, since pad_parameter replaces
            // entries while this reply goes out. With a map of 0xFF bytes and new values 0x00 and
            // 0x01, the reply shows 0xFF and 0xFF and the next 0x4D shows 0x00 and 0x01.
            uint8_t r[8] = {0xF3, 0x5A};
            std::memcpy(r + 2, pad_rumble_map, 6);
            pad_reply(r, 8);
            return true;
        }
        default:
            return false;
    }
}

/* A parameter byte, acted on before its reply byte goes out. */
static void pad_parameter(int i, uint8_t b) {
    // The index counts parameters from 0, where parameter 0 arrives with reply byte 2. Reply bytes
    // 4 to 7 have not been sent at that moment, so changes made to them here still reach the
    // guest.
    const uint8_t cmd = pad_current_cmd;
    const bool jog = pad_analog == 2;
    if (pad_analog == 3) return;
    // The bound of 5 matches the six map entries. An 8-byte reply leaves exactly parameters 0 to
    // 5.
    if (cmd == 0x42 && i <= 5) {
        const uint8_t m = pad_rumble_map[i];
        if (jog) {
            // For model 2 the upper four bits of the mapped byte become the motor command, which
            // the next poll reply hands back: 0x35 gives 3, sent as 0x30 plus the direction bits.
            if (m == 0) pad_jogcon_motor_command = b >> 4;
            if (m == 1) pad_rumble_large = b;
        } else {
            if (m == 0) pad_rumble_small = b;
            if (m == 1) pad_rumble_large = b;
        }
        return;
    }
    if (cmd == 0x4D && i <= 5) {
        pad_rumble_map[i] = b;
        return;
    }
    if (cmd == 0x43 && i == 0 && !g_pad_legacy_cfg) {
        // A first parameter of 0x01 enters configuration mode and anything else leaves it.
        pad_in_config = b == 0x01 ? 1 : 0;
        return;
    }
    if (cmd == 0x44 && !g_pad_legacy_cfg) {
        if (i == 0) {
            // Goes back to the remembered analog model, not simply to model 1. The reply to 0x44
            // is eight fixed bytes, so changing the model halfway through cannot alter its length.
            pad_analog = b == 0x01 ? pad_analog_device : 0;
            // The guest has just chosen a mode, so a host request still waiting must not replace
            // it at the next selection.
            pad_type_req = 0xFF;
        } else if (i == 1) {
            // The lock holds back host requests made through sio_request_pad_type, except those
            // that move to or from model 3. Values other than 0x02 and 0x03 leave it as it was.
            if (b == 0x03) analog_mode_locked = 1;
            if (b == 0x02) analog_mode_locked = 0;
        }
        return;
    }
    // For model 2 the first parameter selects which table row is returned, so the second half of
    // the reply is patched here, before its bytes go out.
    if (jog && i == 0) {
        if (cmd == 0x46) {
            static const uint8_t k0[4] = {0x01, 0x02, 0x00, 0x0A}, k1[4] = {0x01, 0x01, 0x01, 0x14};
            if (b == 0) std::memcpy(pad_response + 4, k0, 4);
            if (b == 1) std::memcpy(pad_response + 4, k1, 4);
        } else if (cmd == 0x47) {
            if (b != 0) std::memset(pad_response + 4, 0, 4);
        } else if (cmd == 0x4C) {
            if (b == 0) pad_response[5] = 0x04;
            if (b == 1) pad_response[4] = 0x03;
        }
    }
}

// Can raise the ACK bit but never lowers it. The callers clear it before passing a byte to the
// device, and without that an old ACK would look like a new one.
static void pad_answer(uint8_t rx, bool ack) {
    sio_rx_data = rx;
    sio_stat |= 7;
    if (ack) sio_stat |= kStatAck;
}

// Steps one byte through selection, command and reply. A digital poll is answered 0xFF, 0x41,
// 0x5A, then the low and high button bytes. The first four are acknowledged and the fifth is not,
// which ends the conversation.
extern "C" void pad_process_byte(uint8_t b) {
    switch (pad_state) {
        case PAD_IDLE: {
            // Waiting model changes take effect here, between conversations, and not while the
            // guest is in configuration mode.
            if (pad_type_req != 0xFF && !pad_in_config) {
                // The lock belongs to the analog switch. A move to or from model 3 is a different
                // controller, so it goes through even when locked.
                const bool crosses = (pad_type_req == 3) != (pad_analog == 3);
                if (!analog_mode_locked || crosses) pad_change_model(pad_type_req);
            }
            const uint32_t port = pad_active_logical;
            // The port is bounded before the shift, because a restored snapshot can leave
            // 0xFFFFFFFF in it and a shift that wide is undefined.
            if (b == 0x01 && port <= 1 && ((pad_connected >> port) & 1)) {
                pad_state = PAD_COMMAND;
                pad_answer(0xFF, true);
            } else {
                pad_answer(0xFF, false);
            }
            return;
        }
        case PAD_COMMAND: {
            // The host may unplug the pad after the selection byte, so the connection is checked
            // again.
            if (!(pad_connected & 1)) {
                pad_protocol_idle();
                pad_answer(0xFF, false);
                return;
            }
            pad_current_cmd = b;
            if (pad_analog == 3) {
                pad_reply({0x23, 0x5A, (uint8_t)(pad_buttons & 0xFF), (uint8_t)(pad_buttons >> 8),
                           pad_stick[0], pad_negcon_analog[0], pad_negcon_analog[1], pad_negcon_analog[2]},
                          8);
                // Model 3 answers any command but the poll with its ID alone and no /ACK, so the
                // guest stops there.
                if (b != 0x42) {
                    pad_protocol_idle();
                    pad_answer(0x23, false);
                    return;
                }
            } else if (!pad_build_reply(b)) {
                pad_protocol_idle();
                pad_answer(0xFF, false);
                return;
            }
            pad_state = PAD_REPLYING;
            // Reply byte 0 goes out with this very call, so the next byte sent is number 1.
            pad_response_idx = 1;
            pad_answer(pad_response[0], true);
            return;
        }
        case PAD_REPLYING: {
            // Comes before the reply byte is fetched and before the end test, so the parameter
            // arriving with the last reply byte still counts.
            if (pad_response_idx >= 2) pad_parameter(pad_response_idx - 2, b);
            // Checks the array size as well as the length, so an odd restored length cannot lead
            // the read past the buffer.
            if (pad_response_idx >= pad_response_len || pad_response_idx >= sizeof pad_response) {
                pad_protocol_idle();
                pad_answer(0xFF, false);
                return;
            }
            const uint8_t rx = pad_response[pad_response_idx++];
            const bool last = pad_response_idx >= pad_response_len;
            // The byte was fetched first, because going idle resets the index and the length used
            // above. Withholding /ACK on the last byte marks the end of the reply.
            if (last) pad_protocol_idle();
            pad_answer(rx, !last);
            return;
        }
        default:
            pad_protocol_idle();
            pad_answer(0xFF, false);
            return;
    }
}

/* ---- memory-card protocol --------------------------------------------- */

static void mc_save_to(McSlotRecord& r) {
    // Copies the live command into a port record. It leaves the live state running, so the caller
    // clears mc_state itself.
    r.state = mc_state;
    r.cmd = mc_cmd;
    r.sector = mc_sector;
    r.sector_msb = mc_sector_msb;
    r.sector_lsb = mc_sector_lsb;
    std::memcpy(r.data, mc_data, sizeof r.data);
    r.data_idx = mc_data_idx;
    r.checksum = mc_checksum;
    r.flag = mc_flag;
}

extern "C" void mc_load_slot(int port) {
    // Other port numbers leave the live state as it was. Nothing is saved first, so whatever the
    // live variables held is overwritten.
    if (port != 0 && port != 1) return;
    const McSlotRecord& r = mc_slots[port];
    mc_state = r.state;
    mc_cmd = r.cmd;
    mc_sector = r.sector;
    mc_sector_msb = r.sector_msb;
    mc_sector_lsb = r.sector_lsb;
    std::memcpy(mc_data, r.data, sizeof mc_data);
    mc_data_idx = r.data_idx;
    mc_checksum = r.checksum;
    mc_flag = r.flag;
}

/* Clears the protocol part of both port records; data and FLAG stay. */
static void mc_clear_slot_states(void) {
    for (McSlotRecord& r : mc_slots) {
        r.state = 0;
        r.cmd = 0;
        r.sector = 0;
        r.sector_msb = 0;
        r.sector_lsb = 0;
        r.data_idx = 0;
        r.checksum = 0;
    }
}

static uint8_t mc_frame_checksum(void) {
    // XOR of both address bytes and the 128 data bytes. Frame 0x03FF gives 0x03 ^ 0xFF = 0xFC with
    // zero data, and the same with data of 0xFF, because an even number of equal bytes cancels
    // out.
    uint8_t c = mc_sector_msb ^ mc_sector_lsb;
    for (uint8_t d : mc_data) c ^= d;
    return c;
}

// Both directions shift at once, so each state takes a byte from the guest and gives its answer in
// the same step. A case sets the answer, the /ACK and the next state, and the shared tail applies
// them. Unless a case says otherwise the answer is 0xFF, acknowledged, in the same state.
extern "C" uint16_t mc_process_byte(uint8_t b) {
    uint8_t rx = 0xFF;
    bool ack = true;
    int32_t next = mc_state;
    const bool write = mc_cmd == 'W';
    switch (mc_state) {
        case MC_IDLE:
            // A byte other than the card selection is neither acknowledged nor starts anything.
            if (b != 0x81) {
                next = MC_IDLE;
                ack = false;
                break;
            }
            // Fixes the port for the whole command, so the later reads and writes go to the image
            // that was selected.
            mc_slot = selected_slot == 1 ? 1 : 0;
            // With no card present the state stays idle and no /ACK comes, which is how the guest
            // sees an empty port.
            if (memcard_is_present(mc_slot)) {
                next = MC_COMMAND;
                sio_mc_ack_count++;
            } else {
                ack = false;
            }
            break;
        case MC_COMMAND:
            sio_mc_cmd_count++;
            if (b == 'R' || b == 'S' || b == 'W') {
                mc_cmd = b;
                // FLAG goes out while the command byte comes in. It is 0x08 after power-on and
                // 0x00 once a write command has run to its end.
                rx = mc_flag;
                next = MC_ID1;
                if (b == 'R') sio_mc_read_count++;
            } else {
                next = MC_IDLE;
                ack = false;
            }
            break;
        case MC_ID1:
            rx = 0x5A;
            next = MC_ID2;
            break;
        case MC_ID2:
            rx = 0x5D;
            // 'S' carries no frame number, so it skips the address and the data states.
            next = mc_cmd == 'S' ? MC_ID_B1 : MC_ADDR_MSB;
            break;
        case MC_ADDR_MSB:
            mc_sector_msb = b;
            rx = 0x00;
            next = MC_ADDR_LSB;
            break;
        case MC_ADDR_LSB:
            mc_sector_lsb = b;
            // Joins the address bytes: 0x01 and 0x40 give 1 * 256 + 64 = frame 320. No range check
            // is made here because each branch handles frames from 1024 up in its own way.
            mc_sector = (uint16_t)(mc_sector_msb * 256 + mc_sector_lsb);
            mc_data_idx = 0;
            if (write) {
                rx = mc_sector_msb;
                next = MC_WR_DATA0;
            } else {
                // The range test stands first so the image is never asked for a frame it does not
                // have. The whole frame is copied now, so the data sent and the checksum belong
                // together even if the image changes during the transfer.
                if (mc_sector >= MEMCARD_FRAMES || memcard_read_sector(mc_slot, mc_sector, mc_data) != 0)
                    std::memset(mc_data, 0xFF, sizeof mc_data);
                mc_checksum = mc_frame_checksum();
                rx = 0x00;
                next = MC_RD_ACK1;
            }
            break;
        case MC_RD_ACK1:
            rx = 0x5C;
            next = MC_RD_ACK2;
            break;
        case MC_RD_ACK2:
            rx = 0x5D;
            next = MC_RD_MSB;
            break;
        case MC_RD_MSB:
            rx = mc_sector_msb;
            next = MC_RD_LSB;
            break;
        case MC_RD_LSB:
            rx = mc_sector_lsb;
            next = MC_RD_DATA;
            break;
        case MC_RD_DATA:
            // A restored snapshot may hold an index of 128 in this state. Clamping to 127 sends
            // the last byte once more and then moves on to the checksum.
            if (mc_data_idx < 0 || mc_data_idx > 127) mc_data_idx = 127;
            rx = mc_data[mc_data_idx++];
            if (mc_data_idx >= 128) next = MC_RD_CHECKSUM;
            break;
        case MC_RD_CHECKSUM:
            rx = mc_checksum;
            next = MC_RD_END;
            break;
        case MC_RD_END:
            // The data of an out-of-range frame was filled with 0xFF and carries a matching
            // checksum, so this byte is what tells the guest that the frame does not exist.
            rx = mc_sector >= MEMCARD_FRAMES ? kMcBadFrame : kMcGood;
            ack = false;
            next = MC_IDLE;
            sio_mc_read_done++;
            card_read_summary_record(mc_slot, mc_cmd, mc_sector, mc_checksum, (uint8_t)mc_data_idx, mc_data);
            break;
        // Data byte 0 arrives while the frame's low byte is still being echoed, since answers run
        // one byte behind. That is why it has a state of its own.
        case MC_WR_DATA0:
            mc_data[0] = b;
            mc_data_idx = 1;
            rx = mc_sector_lsb;
            next = MC_WR_DATA;
            break;
        case MC_WR_DATA:
            // Writing the data has no room for index 128, so the index is brought back to 127
            // before the store.
            if (mc_data_idx < 1 || mc_data_idx > 127) mc_data_idx = 127;
            mc_data[mc_data_idx++] = b;
            rx = 0x00;
            if (mc_data_idx >= 128) next = MC_WR_CHECKSUM;
            break;
        case MC_WR_CHECKSUM:
            // The image is touched only after both the frame number and the checksum have passed,
            // so a broken transfer leaves the old frame whole.
            if (mc_sector >= MEMCARD_FRAMES) {
                mc_checksum = kMcBadFrame;
            } else if (b != mc_frame_checksum()) {
                mc_checksum = kMcBadChecksum;
            } else if (memcard_write_sector(mc_slot, mc_sector, mc_data) == 0) {
                // Flushes after each accepted frame, before the guest receives its end status.
                memcard_flush(mc_slot);
                // From here to MC_WR_END mc_checksum carries the end status and no longer a
                // checksum.
                mc_checksum = kMcGood;
            } else {
                mc_checksum = kMcBadFrame; /* the image went away under the command */
            }
            rx = 0x00;
            next = MC_WR_ACK1;
            break;
        case MC_WR_ACK1:
            rx = 0x5C;
            next = MC_WR_ACK2;
            break;
        case MC_WR_ACK2:
            rx = 0x5D;
            next = MC_WR_END;
            break;
        case MC_WR_END:
            rx = mc_checksum;
            // FLAG changes once the last byte of a write command is reached, whatever the end
            // status is. Reads leave it alone.
            mc_flag = 0x00;
            ack = false;
            next = MC_IDLE;
            break;
        case MC_ID_B1:
            rx = 0x04;
            next = MC_ID_B2;
            break;
        case MC_ID_B2:
            rx = 0x00;
            next = MC_ID_B3;
            break;
        case MC_ID_B3:
            rx = 0x00;
            next = MC_ID_END;
            break;
        case MC_ID_END:
            rx = 0x80;
            ack = false;
            next = MC_IDLE;
            break;
        // A state outside the table ends the command with an unacknowledged 0xFF.
        default:
            ack = false;
            next = MC_IDLE;
            break;
    }
    // Assigned after the switch, so calls made inside a case still see the old state.
    mc_state = next;
    if ((uint32_t)mc_state > sio_mc_max_state) sio_mc_max_state = (uint32_t)mc_state;
    sio_rx_data = rx;
    sio_stat |= 7;
    if (ack) sio_stat |= kStatAck;
    // The returned STAT has bit 7 set when the card acknowledged. The port later hides that bit
    // until the /ACK delay has passed.
    return sio_stat;
}

/* Card byte with its command record: opens at a selection, closes when the
 * state returns to idle. */
static void mc_byte(uint8_t b) {
    // The state before the byte is needed for the command record, because mc_process_byte
    // overwrites it.
    const int32_t before = mc_state;
    if (before == MC_IDLE && b == 0x81 && !sio_txn_open) {
        txn_open((uint8_t)(selected_slot == 1 ? 1 : 0));
        sio_mc_last_caller = g_debug_current_func_addr;
    }
    mc_process_byte(b);
    const bool acked_selection = before == MC_IDLE && mc_state == MC_COMMAND;
    txn_note_byte(b, sio_rx_data, before, mc_state, acked_selection);
    // An idle to idle step is not caught in txn_note_byte, and without this line a selection of an
    // empty port would leave the record open for the next command.
    if (before == MC_IDLE && mc_state == MC_IDLE) txn_close(6, MC_IDLE); /* selection not acknowledged */
}

extern "C" int sio_card_protocol_active(void) {
    // Includes commands parked in the port records, not just the live one.
    return mc_state != 0 || mc_slots[0].state != 0 || mc_slots[1].state != 0;
}

extern "C" int sio_hold_present_for_card(void) {
    if (!sio_card_protocol_active()) {
        s_hold_known = 0;
        s_hold_seq = 0;
        s_hold_cycle = 0;
        return 0;
    }
    const uint64_t now = psx_get_cycle_count();
    // Each byte changes the sequence number and restarts the wait from the current cycle.
    if (!s_hold_known || s_hold_seq != sio_trace_seq) {
        s_hold_known = 1;
        s_hold_seq = sio_trace_seq;
        s_hold_cycle = now;
    }
    // The hold ends 5,644,800 guest cycles after the last byte, a sixth of a second at the
    // console's 33.8688 MHz clock, so a command the guest has dropped cannot hold the picture for
    // good.
    return now - s_hold_cycle < 5644800ull ? 1 : 0;
}

/* ---- device selection and timing -------------------------------------- */

static void no_answer(void) {
    sio_stat |= 5;
    sio_rx_data = 0xFF;
}

static void select_pad(void) {
    // A card command still under way is parked in its port's record before the controller takes
    // over, so select_from_idle can pick it up again.
    if (mc_state != MC_IDLE) {
        mc_save_to(mc_slots[mc_slot == 1 ? 1 : 0]);
        mc_state = MC_IDLE;
    }
    active_device = DEV_PAD;
    pad_active_logical = (uint32_t)selected_slot;
    // The selection byte is also the first byte of the controller conversation, so the pad has to
    // process it here.
    pad_process_byte(0x01);
}

/* A byte with no device selected picks the device. */
static void select_from_idle(uint8_t b) {
    // The port bit is sampled once, when the device is picked.
    selected_slot = (sio_ctrl & kCtrlPort2) ? 1 : 0;
    if (b == 0x01) {
        select_pad();
        return;
    }
    sio_mc_probe_count += b == 0x81 ? 1 : 0;
    // Brings back whatever the chosen port had parked. From here on mc_state describes that port
    // and not the one used before.
    mc_load_slot(selected_slot);
    if (b == 0x81) {
        // A new 0x81 always begins a fresh command. The old one is counted and its record closed
        // first, since both need the state that is cleared next.
        if (mc_state != MC_IDLE) {
            count_abort();
            txn_close(2, mc_state);
            mc_state = MC_IDLE;
        }
        active_device = DEV_CARD;
        mc_byte(0x81);
        return;
    }
    // A byte that is no selection can continue a parked command, provided the command belongs to
    // the port now selected.
    if (mc_state != MC_IDLE && selected_slot == mc_slot) {
        active_device = DEV_CARD;
        if (!sio_txn_open) txn_open((uint8_t)mc_slot);
        mc_byte(b);
        return;
    }
    // Nothing claims the byte. If the loaded command belonged to the other port, it is counted as
    // aborted and dropped.
    no_answer();
    if (mc_state != MC_IDLE) {
        count_abort();
        txn_close(4, mc_state);
    }
    mc_state = MC_IDLE;
}

static void sio_process_byte(uint8_t b) {
    // Both values are taken before the byte is handled, since the trace record shows the device
    // and card state on either side of it.
    const uint8_t mc_before = (uint8_t)mc_state;
    const uint8_t dev_before = (uint8_t)active_device;
    s_byte_aborted = 0;
    if (active_device == DEV_PAD) {
        // Counts controller bytes that arrive while a card read is sending its data.
        if (mc_state >= MC_RD_DATA && mc_state <= MC_RD_END) s_pace_pad_in_card_read++;
        pad_process_byte(b);
    } else if (active_device == DEV_CARD) {
        // With its command finished the card stays selected and accepts another 0x81 directly. Any
        // other byte releases it, and 0x01 goes straight over to the controller.
        if (mc_state != MC_IDLE || b == 0x81) {
            mc_byte(b);
        } else {
            active_device = DEV_NONE;
            selected_slot = (sio_ctrl & kCtrlPort2) ? 1 : 0;
            if (b == 0x01)
                select_pad();
            else
                no_answer();
        }
    } else {
        active_device = DEV_NONE;
        select_from_idle(b);
    }
    trace_byte(b, mc_before, dev_before);
}

static void pacing_update(void) {
    g_sio_timing_active = (sio_shift_active || sio_tx_buffered || sio_pending_ack) ? 1 : 0;
}

// Stops the timers and forgets the buffered byte but leaves STAT alone. Callers have to put the
// ready and idle bits back, or the guest would wait for a transmitter that never frees up.
static void clear_exchange(void) {
    sio_shift_active = 0;
    sio_shift_remaining = 0;
    sio_tx_buffered = 0;
    sio_pending_ack = 0;
    sio_ack_remaining = 0;
    g_sio_timing_active = 0;
}

static void raise_irq(uint32_t source) {
    // Read before the raise, so the record shows whether interrupt 7 was already pending.
    const uint32_t before = i_stat;
    sio_stat |= kStatIrq;
    psx_irq_raise(7, source);
    event_ring_record_aux(10, 28, source);
    irq_record(before, i_stat);
}

static void shift_complete(void) {
    // Saved first because moving up the buffered byte overwrites sio_shift_ack_irq_en with the
    // enable of the next byte.
    const int32_t irq_en = sio_shift_ack_irq_en;
    sio_shift_active = 0;
    // Cleared before the device runs, so that bit 7 afterwards can only come from this byte.
    sio_stat &= (uint16_t)~kStatAck;
    sio_process_byte(sio_shift_byte);
    s_pace_shifts++;
    sio_irq_pending_source = active_device == DEV_CARD ? 1 : 2;
    sio_irq_pending_slot = (uint8_t)selected_slot;
    sio_irq_pending_mc_state = (uint8_t)mc_state;
    // trace_byte has already advanced the counter, so this is one more than the number in the
    // byte's own trace record: byte 7 is noted as 8. sio_snapshot_read uses the value to continue
    // the count.
    sio_irq_pending_byte_seq = sio_trace_seq;
    sio_irq_pending_delay = SIO_ACK_CYCLES;
    // The device answered at once, but the guest must see /ACK only after the delay. The bit is
    // turned into a timer here, then cleared from STAT below, and ack_arrive sets it again.
    if (sio_stat & kStatAck) {
        sio_pending_ack = 1;
        sio_ack_remaining = SIO_ACK_CYCLES;
        sio_pending_ack_irq_en = irq_en;
    }
    sio_stat &= (uint16_t) ~(kStatAck | kStatTxReady | kStatTxIdle);
    // The waiting byte starts at the moment the previous one ended, with a full byte time and the
    // interrupt enable it was written with.
    if (sio_tx_buffered) {
        sio_tx_buffered = 0;
        sio_shift_active = 1;
        sio_shift_byte = sio_tx_buffer;
        sio_shift_remaining = SIO_BYTE_CYCLES;
        sio_shift_ack_irq_en = sio_tx_buffer_ack_irq_en;
        sio_bus_byte_index++;
        sio_stat |= kStatRxWaits | kStatTxIdle;
        s_pace_promoted_total++;
        if (sio_bus_owner == BUS_CARD) s_pace_promoted_card++;
    } else {
        sio_stat |= kStatTxReady | kStatRxWaits | kStatTxIdle;
    }
    pacing_update();
}

static void ack_arrive(void) {
    sio_stat |= kStatAck;
    // /ACK is a short pulse, shown here as two STAT reads. The first and the second read return
    // bit 7 set, and it is cleared after the second.
    sio_ack_visible_reads = 2;
    sio_pending_ack = 0;
    // The enable counts if it was set when the byte was written or if it is set now, so a guest
    // that enables the interrupt after sending still gets it.
    if (sio_pending_ack_irq_en || (sio_ctrl & kCtrlAckIrqEn)) {
        raise_irq(0);
        s_pace_ack_irqs++;
        if (sio_irq_pending_source == 1 && s_card_handoff_armed) card_handoff_push(5, 0);
    }
    pacing_update();
}

/* Runs both timers for `cycles`; events falling due fire in time order, the
 * shift first on a tie, already-due timers before any time is spent. */
static void sio_pace_walk(int64_t cycles) {
    // With an /ACK due in 30 cycles, a shift due in 100 and 120 to spend, the /ACK fires at 30,
    // the shift at 100, and the 20 left over count towards whatever that shift started. One large
    // step therefore gives the same order of events as many small ones.
    int64_t budget = cycles;
    while (sio_shift_active || sio_pending_ack) {
        // A stopped timer counts as infinitely far away and an overdue one as due now, so the
        // smaller value picks the next event.
        const int64_t ts = sio_shift_active ? (sio_shift_remaining > 0 ? sio_shift_remaining : 0) : INT64_MAX;
        const int64_t ta = sio_pending_ack ? (sio_ack_remaining > 0 ? sio_ack_remaining : 0) : INT64_MAX;
        const bool shift_first = sio_shift_active && ts <= ta;
        const int64_t t = shift_first ? ts : ta;
        // An event due exactly at the end of the budget still fires in this call. When the test
        // holds, the budget is below a 32-bit timer value, so the casts that follow lose nothing.
        if (t > budget) {
            if (sio_shift_active) sio_shift_remaining -= (int32_t)budget;
            if (sio_pending_ack) sio_ack_remaining -= (int32_t)budget;
            break;
        }
        budget -= t;
        if (shift_first) {
            // The /ACK timer is charged before shift_complete runs, because that call may start a
            // new /ACK, which must keep its full delay.
            if (sio_pending_ack) sio_ack_remaining -= (int32_t)t;
            sio_shift_remaining = 0;
            shift_complete();
        } else {
            if (sio_shift_active) sio_shift_remaining -= (int32_t)t;
            sio_ack_remaining = 0;
            ack_arrive();
        }
    }
    pacing_update();
}

static int countdown_step(void) {
    if (!sio_irq_pending || sio_irq_countdown <= 0) return 0;
    // Counts calls and not cycles. Armed with 3, it raises the interrupt on the third call and
    // returns 1 there, and 0 on the others.
    if (--sio_irq_countdown != 0) return 0;
    sio_stat |= 0x0285;
    sio_irq_pending = 0;
    sio_ack_visible_reads = 2;
    const uint32_t before = i_stat;
    psx_irq_raise(7, 1);
    event_ring_record_aux(10, 28, 1);
    irq_record(before, i_stat);
    return 1;
}

static void access_begin(void) {
    // Every 1024th register access polls the debug server, so it keeps being served while the
    // guest spins on these registers.
    if ((++s_access_count & 1023u) == 0) debug_server_poll();
}

/* ---- registers -------------------------------------------------------- */

static void ctrl_write(uint16_t value) {
    const uint16_t old = sio_ctrl;
    sio_ctrl = value;
    // Clears the interrupt and ACK bits. Resetting the read count as well stops later STAT reads
    // from counting down a pulse that is gone.
    if (value & kCtrlAckIrq) {
        sio_stat &= 0xFD7F;
        sio_ack_visible_reads = 0;
    }
    if (value & kCtrlReset) {
        // Recorded before the state is cleared below.
        if (mc_state != MC_IDLE) {
            count_abort();
            txn_close(3, mc_state);
        }
        sio_mode = 0;
        sio_ctrl = 0;
        sio_baud = 0;
        sio_stat = 0x0005;
        pad_protocol_idle();
        mc_state = MC_IDLE;
        // Parked commands go too, or a command from before the reset could be resumed after it.
        // The FLAG in each port record survives.
        mc_clear_slot_states();
        active_device = DEV_NONE;
        sio_irq_pending = 0;
        sio_irq_countdown = 0;
        sio_ack_visible_reads = 0;
        clear_exchange();
        sio_bus_owner = BUS_NONE;
        sio_bus_byte_index = 0;
    }
    // The edges compare the previous value with the one written, not with sio_ctrl, which the
    // reset branch may have set to 0.
    const bool txen_fell = (old & kCtrlTxEn) && !(value & kCtrlTxEn);
    // Turning the transmitter off drops the bytes under way and any /ACK due. As long as DTR stays
    // up, the device and its place in the protocol are kept.
    if (txen_fell && (sio_shift_active || sio_tx_buffered || sio_pending_ack)) {
        clear_exchange();
        sio_stat |= 5;
        if (!(value & kCtrlDtr)) {
            sio_bus_owner = BUS_NONE;
            sio_bus_byte_index = 0;
        }
    }
    const bool dtr_rose = !(old & kCtrlDtr) && (value & kCtrlDtr);
    const bool dtr_fell = (old & kCtrlDtr) && !(value & kCtrlDtr);
    // Raising DTR starts a conversation, so the next byte is again the one that decides the owner.
    if (dtr_rose) {
        sio_bus_owner = BUS_NONE;
        sio_bus_byte_index = 0;
    }
    // Dropping DTR releases the bus. Card and controller go back to idle, and an unfinished
    // command is lost.
    if (dtr_fell) {
        if (active_device == DEV_CARD) {
            if (mc_state != MC_IDLE) txn_close(6, mc_state);
            // Keeps FLAG for the port. Without this the 0x00 set by a finished write would be
            // lost, and the next selection would load the old value from the record.
            mc_slots[mc_slot == 1 ? 1 : 0].flag = mc_flag;
        }
        mc_state = MC_IDLE;
        mc_clear_slot_states();
        pad_protocol_idle();
        active_device = DEV_NONE;
        clear_exchange();
        sio_bus_owner = BUS_NONE;
        sio_bus_byte_index = 0;
        sio_stat |= 5;
    }
}

static void data_write(uint8_t b) {
    sio_tx_writes++;
    // CTRL as it was when the byte was written decides whether it is sent.
    const uint16_t ctrl = sio_ctrl;
    sio_last_ctrl_on_tx = ctrl;
    sio_tx_data = b;
    if (s_card_handoff_armed && (b == 0x81 || b == 0x52 || b == 0x53 || b == 0x57)) card_handoff_push(4, b);
    if (b == 0x81 && (ctrl & kCtrlDtr)) s_card_handoff_armed = 1;
    // With the transmitter off the byte is counted and kept in sio_tx_data but never reaches a
    // device.
    if (!(ctrl & kCtrlTxEn)) {
        sio_tx_gated++;
        return;
    }
    // The environment switch is read at the first byte sent and then kept. sio_init clears the
    // mark, so it is read again after an init.
    if (!s_sync_rx_read) {
        s_sync_rx_read = 1;
        s_sync_rx = platform::env_switch("PSX_SIO_PAD_SYNC_RX", platform::EnvRule::OnIfOne, false) ? 1 : 0;
    }
    // Covers a selected controller, the byte 0x01 and a bus the controller owns. A selected card
    // always uses the paced path.
    const bool sync = s_sync_rx && active_device != DEV_CARD &&
                      (active_device == DEV_PAD || b == 0x01 || sio_bus_owner == BUS_PAD);
    if (sync) {
        const uint16_t stat_before = sio_stat;
        // Taken before the byte, because a selection byte changes active_device. The audit
        // therefore files a first 0x01 under no device.
        const int32_t dev = active_device;
        // The byte is exchanged inside this write, so a paced byte or /ACK still pending must not
        // fire on top of it.
        clear_exchange();
        sio_bus_byte_index++;
        sio_bus_owner = BUS_PAD;
        sio_stat &= (uint16_t)~kStatAck;
        sio_process_byte(b);
        sio_irq_pending_source = active_device == DEV_CARD ? 1 : 2;
        sio_irq_pending_slot = (uint8_t)selected_slot;
        sio_irq_pending_mc_state = (uint8_t)mc_state;
        sio_irq_pending_byte_seq = sio_trace_seq;
        sio_irq_pending_delay = SIO_ACK_CYCLES;
        const bool acked = (sio_stat & kStatAck) != 0;
        const bool armed = acked && (sio_ctrl & kCtrlAckIrqEn);
        // With the interrupt enabled, the ACK, ready and idle bits stay down until the timer runs
        // out. Without it no timer starts, and the device's ACK bit shows in STAT at once.
        if (armed) {
            sio_stat &= (uint16_t) ~(kStatTxReady | kStatTxIdle | kStatAck);
            sio_pending_ack = 1;
            sio_ack_remaining = SIO_SYNC_ACK_CYCLES;
            sio_pending_ack_irq_en = 1;
            g_sio_timing_active = 1;
            event_ring_record_aux(9, 28, SIO_SYNC_ACK_CYCLES);
        } else {
            sio_stat |= 5;
        }
        sio_card_arm_audit_record(dev, armed, acked, sio_ctrl, stat_before, sio_stat,
                                  (uint32_t)sio_irq_countdown);
        return;
    }
    if (sio_bus_byte_index == 0) sio_bus_owner = b == 0x81 ? BUS_CARD : b == 0x01 ? BUS_PAD : BUS_OTHER;
    sio_bus_byte_index++;
    const int32_t irq_en = (sio_ctrl & kCtrlAckIrqEn) ? 1 : 0;
    // Three writes in a row show the cases: the first byte starts shifting, the second waits in
    // the buffer, and the third is counted in s_pace_dropped and lost.
    if (!sio_shift_active) {
        sio_stat &= 0xFFFA;
        sio_shift_active = 1;
        sio_shift_byte = b;
        sio_shift_remaining = SIO_BYTE_CYCLES;
        sio_shift_ack_irq_en = irq_en;
        g_sio_timing_active = 1;
    } else if (!sio_tx_buffered) {
        sio_tx_buffered = 1;
        sio_tx_buffer = b;
        sio_tx_buffer_ack_irq_en = irq_en;
        sio_stat &= 0xFFFB;
        s_pace_buffered++;
    } else {
        s_pace_dropped++;
    }
}

extern "C" {

void sio_init(void) {
    // Both places that replace the timers as a whole, here and sio_snapshot_read, make this call
    // before they touch them.
    psx_devices_event_drop();
    sio_ctrl = sio_baud = sio_mode = 0;
    sio_tx_data = 0;
    sio_rx_data = 0xFF;
    sio_stat = 0x0005;
    pad_protocol_idle();
    std::memset(pad_response, 0, sizeof pad_response);
    pad_active_logical = 0;
    pad_buttons = 0xFFFF;
    std::memset(pad_stick, 0x80, sizeof pad_stick);
    std::memset(pad_negcon_analog, 0, sizeof pad_negcon_analog);
    pad_analog = 0;
    pad_analog_device = 1;
    pad_type_req = 0xFF;
    pad_supports_config = 1;
    // No controller is plugged in after an init. Until the host connects one, selections get no
    // /ACK.
    pad_connected = 0;
    pad_in_config = 0;
    analog_mode_locked = 0;
    pad_reset_map_and_motors();
    pad_jogcon_motor_command = 0;
    pad_jogcon_last_steering = 0;
    g_pad_legacy_cfg = 0;
    sio_multitap_analog_hack = 0;
    mc_state = MC_IDLE;
    mc_slot = 0;
    mc_cmd = 0;
    mc_sector = 0;
    mc_sector_msb = mc_sector_lsb = 0;
    std::memset(mc_data, 0, sizeof mc_data);
    mc_data_idx = 0;
    mc_checksum = 0;
    mc_flag = 0x08;
    // The memset would leave FLAG at 0x00, as after a finished write, so the power-on value has to
    // be set again for both ports.
    std::memset(mc_slots, 0, sizeof mc_slots);
    mc_slots[0].flag = mc_slots[1].flag = 0x08;
    active_device = DEV_NONE;
    selected_slot = 0;
    sio_irq_pending = sio_irq_countdown = sio_ack_visible_reads = 0;
    clear_exchange();
    sio_shift_byte = sio_tx_buffer = 0;
    sio_shift_ack_irq_en = sio_tx_buffer_ack_irq_en = sio_pending_ack_irq_en = 0;
    sio_bus_owner = BUS_NONE;
    sio_bus_byte_index = 0;
    sio_irq_pending_source = sio_irq_pending_slot = sio_irq_pending_mc_state = 0;
    sio_irq_pending_delay = SIO_ACK_CYCLES;
    sio_irq_pending_byte_seq = 0;
    sio_trace_seq = 0;
    // Indexes and counts restart, but buffers already allocated stay with their old contents.
    // Readers have to go by the counts, not by what the records hold.
    sio_trace_idx = 0;
    sio_txn_open = 0;
    sio_txn_idx = sio_txn_seq = 0;
    sio_irq_idx = sio_irq_seq = 0;
    s_card_handoff_idx = s_card_handoff_count = 0;
    s_card_handoff_armed = 0;
    std::memset(&s_card_arm_audit_card, 0, sizeof(SioArmAudit));
    std::memset(&s_card_arm_audit_pad, 0, sizeof(SioArmAudit));
    std::memset(&s_card_arm_audit_none, 0, sizeof(SioArmAudit));
    sio_mc_probe_count = sio_mc_ack_count = sio_mc_cmd_count = sio_mc_read_count = sio_mc_read_done = 0;
    sio_mc_last_caller = sio_mc_abort_count = sio_mc_abort_state = sio_mc_abort_ctrl = sio_mc_max_state = 0;
    sio_tx_writes = sio_tx_gated = sio_last_ctrl_on_tx = 0;
    s_pace_buffered = s_pace_dropped = s_pace_promoted_card = s_pace_promoted_total = 0;
    s_pace_pad_in_card_read = s_pace_shifts = s_pace_ack_irqs = 0;
    s_advance_called = s_advance_with_work = 0;
    s_access_count = 0;
    s_sync_rx_read = 0;
    s_hold_known = 0;
}

static inline uint32_t read_reg(uint32_t address) {
    // The value is picked up between access_begin and countdown_step. A STAT read whose own tick
    // fires the countdown still returns the earlier STAT, and the next read shows the interrupt.
    access_begin();
    uint32_t v = 0;
    switch (address) {
        case kRegData:
            v = sio_rx_data;
            // Clears the waiting bit but keeps the byte, so reading DATA again returns the same
            // value until another byte arrives.
            sio_stat &= (uint16_t)~kStatRxWaits;
            // mc_state already names the state for the next byte, so this range covers reads from
            // the echoed low address byte up to the checksum.
            if (active_device == DEV_CARD && mc_state >= MC_RD_DATA && mc_state <= MC_RD_END)
                card_data_writes_arm(sio_rx_data, (uint32_t)mc_state, (uint32_t)mc_data_idx,
                                     (uint32_t)mc_slot);
            break;
        case kRegStat:
            v = sio_stat;
            // The value was taken first, so the read that uses up the count still sees the ACK
            // bit.
            if (sio_ack_visible_reads > 0 && --sio_ack_visible_reads == 0) sio_stat &= (uint16_t)~kStatAck;
            break;
        case kRegMode:
            v = sio_mode;
            break;
        case kRegCtrl:
            v = sio_ctrl;
            break;
        case kRegBaud:
            v = sio_baud;
            break;
        default:
            break;
    }
    countdown_step();
    return v;
}

uint32_t sio_read(uint32_t address) {
    return read_reg(address);
}

void sio_write(uint32_t address, uint32_t value) {
    // As with reads, each write is one access for the poll counter and one step for the countdown.
    access_begin();
    switch (address) {
        case kRegCtrl:
            ctrl_write((uint16_t)value);
            break;
        case kRegMode:
            sio_mode = (uint16_t)value;
            break;
        case kRegBaud:
            sio_baud = (uint16_t)value;
            break;
        case kRegData:
            data_write((uint8_t)value);
            break;
        default:
            break;
    }
    countdown_step();
}

void sio_advance(uint32_t cycles) {
    s_advance_called++;
    // Leaves before any timer work when nothing is in flight. The access countdown is not stepped
    // here, so cycles alone do not move it.
    if (cycles == 0 || !g_sio_timing_active) return;
    s_advance_with_work++;
    sio_pace_walk(cycles);
}

int sio_tick(int cycles) {
    // The result speaks for the countdown only. An /ACK interrupt raised by the cycle timers
    // during the walk does not show in it.
    if (cycles > 0) sio_pace_walk(cycles);
    return countdown_step();
}

void sio_tick_quantum(void) {
    sio_pace_walk(64);
    countdown_step();
}

static inline uint32_t next_irq_cycles(void) {
    // Returns the nearest of countdown, /ACK and end of shift, or 0xFFFFFFFF for none. The end of
    // a shift counts although it raises no interrupt itself, because it can start the /ACK that
    // does. With an /ACK in 40 cycles and a shift in 300 the answer is 40.
    uint32_t best = 0xFFFFFFFFu;
    if (sio_irq_pending && sio_irq_countdown > 0) best = (uint32_t)sio_irq_countdown;
    if (g_sio_timing_active) {
        if (sio_pending_ack && sio_ack_remaining > 0 && (uint32_t)sio_ack_remaining < best)
            best = (uint32_t)sio_ack_remaining;
        if (sio_shift_active && sio_shift_remaining > 0 && (uint32_t)sio_shift_remaining < best)
            best = (uint32_t)sio_shift_remaining;
    }
    return best;
}

uint32_t sio_cycles_to_irq(uint32_t imask) {
    // With interrupt 7 masked no SIO event can interrupt the guest, so there is nothing to wait
    // for.
    if (!(imask & 0x80u)) return 0xFFFFFFFFu;
    return next_irq_cycles();
}

/* Of a read, only the access tick of an armed countdown and the debug
 * server's poll can move the next event. */
static inline bool read_keeps_event(void) {
    // The counter is tested one ahead, because access_begin will raise it before its own test.
    // Both tests must use the same mask.
    return !(sio_irq_pending && sio_irq_countdown > 0) && ((s_access_count + 1) & 1023u) != 0;
}

uint32_t sio_read_noting(uint32_t address, int* moved) {
    if (read_keeps_event()) {
        *moved = 0;
        return read_reg(address);
    }
    // Has to be taken before the read, since the read itself steps the countdown and may poll the
    // debug server.
    const uint32_t before = next_irq_cycles();
    const uint32_t v = read_reg(address);
    *moved = next_irq_cycles() != before;
    return v;
}

int sio_tick_noting(int* moved) {
    // Without an armed countdown a tick changes nothing, so the comparison can be skipped.
    if (!(sio_irq_pending && sio_irq_countdown > 0)) {
        *moved = 0;
        return 0;
    }
    const uint32_t before = next_irq_cycles();
    const int fired = countdown_step();
    *moved = next_irq_cycles() != before;
    return fired;
}

uint32_t sio_get_seq(void) {
    return sio_trace_seq;
}
uint16_t sio_peek_stat(void) {
    return sio_stat;
}
uint16_t sio_peek_ctrl(void) {
    return sio_ctrl;
}
uint8_t sio_peek_rx_data(void) {
    return sio_rx_data;
}

/* ---- host controller operations --------------------------------------- */

void sio_set_pad_state_slot(int port, uint16_t buttons) {
    // Port 0 carries the one modelled controller. Input for another port is dropped.
    if (port == 0) pad_buttons = buttons;
}
void sio_set_pad_state(uint16_t buttons) {
    pad_buttons = buttons;
}
void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (port != 0) return;
    pad_stick[0] = lx;
    pad_stick[1] = ly;
    pad_stick[2] = rx;
    pad_stick[3] = ry;
}
void sio_set_pad_negcon(int port, uint8_t i, uint8_t ii, uint8_t l) {
    if (port != 0) return;
    pad_negcon_analog[0] = i;
    pad_negcon_analog[1] = ii;
    pad_negcon_analog[2] = l;
}
void sio_request_pad_type(int port, int type) {
    if (port != 0) return;
    // Unknown types fall back to the digital model, which keeps the value usable as an index into
    // the ID table.
    if (type < 0 || type > 3) type = 0;
    // Model 2 is always given configuration support, even if the host had switched it off.
    if (type == 2) pad_supports_config = 1;
    // Asking for the model already in use cancels a request that is still waiting.
    pad_type_req = type == pad_analog ? 0xFF : (uint8_t)type;
}
void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (port != 0) return;
    if (type < 0 || type > 3) type = 0;
    if (type == 2) pad_supports_config = 1;
    // Takes effect at once, without waiting for a selection byte and without regard to the guest's
    // lock, unlike sio_request_pad_type.
    pad_change_model((uint8_t)type);
    sio_set_pad_sticks(port, lx, ly, rx, ry);
}
void sio_set_pad_analog(int port, int on, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (port != 0) return;
    const uint8_t model = on ? 1 : 0;
    if (model != pad_analog) {
        pad_jogcon_last_steering = 0;
        pad_jogcon_motor_command = 0;
    }
    // The new model is 0 or 1 here, so starting from model 3 always crosses the boundary and drops
    // configuration, lock and motors.
    if (pad_analog == 3) {
        pad_in_config = 0;
        analog_mode_locked = 0;
        pad_reset_map_and_motors();
    }
    if (on) pad_analog_device = 1;
    pad_analog = model;
    pad_type_req = 0xFF;
    sio_set_pad_sticks(port, lx, ly, rx, ry);
}
void sio_set_pad_connected(int port, int connected) {
    if (port != 0) return;
    pad_connected = (uint8_t)(connected & 1);
    // Unplugging stops the motors and forgets the steering state. Model, configuration mode, lock
    // and motor map are kept for the next connection.
    if (!pad_connected) {
        pad_rumble_small = pad_rumble_large = 0;
        pad_jogcon_last_steering = 0;
        pad_jogcon_motor_command = 0;
    }
}
void sio_set_pad_config_capable(int port, int capable) {
    if (port != 0) return;
    pad_supports_config = capable ? 1 : 0;
    // A pad that cannot be configured must not stay in configuration mode, or it would go on
    // reporting 0xF3 with no command left to leave it.
    if (!capable) {
        pad_in_config = 0;
        pad_rumble_small = pad_rumble_large = 0;
    }
}
void sio_connect_pad(int port) {
    sio_set_pad_connected(port, 1);
}
void sio_set_legacy_cfg(int on) {
    g_pad_legacy_cfg = on ? 1 : 0;
    // Changing the rule set always leaves configuration mode, because the legacy rules give the
    // guest no way out of it.
    pad_in_config = 0;
}
int sio_get_legacy_cfg(void) {
    return g_pad_legacy_cfg;
}
uint8_t sio_get_pad_rumble(int port, uint8_t* small_motor, uint8_t* large_motor) {
    // An unplugged pad and other ports report both motors as off. Either output pointer may be
    // null, and the small motor's value is also the return value.
    const bool live = port == 0 && (pad_connected & 1);
    const uint8_t s = live ? pad_rumble_small : 0, l = live ? pad_rumble_large : 0;
    if (small_motor) *small_motor = s;
    if (large_motor) *large_motor = l;
    return s;
}
uint16_t sio_get_pad_buttons(void) {
    return pad_buttons;
}
uint16_t sio_get_pad_buttons_slot(int port) {
    return port == 0 ? pad_buttons : 0xFFFF;
}
int sio_get_pad_connected(int port) {
    return port == 0 ? (pad_connected & 1) : 0;
}
int sio_get_pad_analog(int port) {
    return port == 0 ? pad_analog : 0;
}
int sio_get_pad_mode_locked(int port) {
    return port == 0 ? analog_mode_locked : 0;
}
void sio_get_pad_sticks(int port, uint8_t out[4]) {
    if (!out) return;
    if (port == 0)
        std::memcpy(out, pad_stick, 4);
    else
        std::memset(out, 0x80, 4);
}
void sio_get_pad_negcon(int port, uint8_t out[3]) {
    if (!out) return;
    if (port == 0)
        std::memcpy(out, pad_negcon_analog, 3);
    else
        std::memset(out, 0, 3);
}
void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap(void) {
    return 0;
}
int sio_get_multitap_port(void) {
    return 0;
}
int sio_pad_on_multitap(void) {
    return 0;
}
void sio_set_multitap_analog(int on) {
    sio_multitap_analog_hack = on ? 1 : 0;
}
int sio_get_multitap_analog(void) {
    return sio_multitap_analog_hack;
}
int sio_get_pad_in_config(void) {
    return pad_in_config;
}
int sio_get_pad_analog_device(void) {
    return pad_analog_device;
}
void sio_get_pad_rumble_map(uint8_t out[6]) {
    if (out) std::memcpy(out, pad_rumble_map, 6);
}

void sio_netplay_canonicalize_session_pads(void) {
    // Puts the controller into one fixed state, a connected digital pad at rest with no reply
    // under way, so that sessions calling it agree whatever their pads held before. Card state
    // stays as it is.
    pad_protocol_idle();
    std::memset(pad_response, 0, sizeof pad_response);
    selected_slot = 0;
    pad_active_logical = 0;
    // Releases the bus from the controller only. A card that is selected stays selected.
    if (active_device == DEV_PAD) active_device = DEV_NONE;
    pad_connected = 1;
    if (pad_analog != 0) {
        pad_jogcon_last_steering = 0;
        pad_jogcon_motor_command = 0;
    }
    pad_analog = 0;
    pad_type_req = 0xFF;
    std::memset(pad_stick, 0x80, sizeof pad_stick);
    pad_buttons = 0xFFFF;
    pad_supports_config = 1;
    pad_in_config = 0;
    analog_mode_locked = 0;
    pad_analog_device = 1;
    pad_reset_map_and_motors();
}

}  // extern "C"

/* ---- snapshot record -------------------------------------------------- */

namespace {

/* Section ends of the current record; every emitter below walks its section
 * field by field in this order. */
constexpr uint32_t kSnapRegsEnd = 1 + 1 + 2 + 2 + 2 + 2;
// Each term is the size of one field, in the order its emitter walks them. A new field needs a
// term here, a call in the emitter and a check of the fixed offsets below.
constexpr uint32_t kSnapPadsEnd = kSnapRegsEnd + 1 + 1 + 4 + 4 + 8 + 1 + 1 + 1 + 1 + 2;
constexpr uint32_t kSnapMcSlotBytes = 4 + 1 + 2 + 1 + 1 + 128 + 4 + 1 + 1;
constexpr uint32_t kSnapMcSlot0 = kSnapPadsEnd + 4 + 4 + 1 + 2 + 1 + 1 + 128 + 4 + 1 + 1;
constexpr uint32_t kSnapActiveDevice = kSnapMcSlot0 + 2 * kSnapMcSlotBytes;
constexpr uint32_t kSnapMcEnd = kSnapActiveDevice + 4;
// Sixteen fields, fourteen of 4 bytes and two single bytes, make 58, and 471 + 58 = 529.
constexpr uint32_t kSnapPaceEnd = kSnapMcEnd + 4 + 4 + 1 + 4 + 4 + 1 + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 4;
constexpr uint32_t kSnapMetaEnd = kSnapPaceEnd + 1 + 1 + 1 + 1 + 4;
// From here on each section end is also the length of an accepted older record, so these
// boundaries have to stay where they are.
constexpr uint32_t kSnapMotorsEnd = kSnapMetaEnd + 6 + 1 + 1;
constexpr uint32_t kSnapSteerEnd = kSnapMotorsEnd + 1 + 1;
constexpr uint32_t kSnapTotal = kSnapSteerEnd + 1 + 1;
static_assert(kSnapRegsEnd == 10 && kSnapPadsEnd == 34, "register and controller sections");
static_assert(kSnapMcSlotBytes == 143 && kSnapMcSlot0 == 181, "card port records");
static_assert(kSnapActiveDevice == 467 && kSnapMcEnd == 471, "card section");
static_assert(kSnapPaceEnd == 529 && kSnapMetaEnd == 537, "pacing and interrupt meta");
static_assert(kSnapMotorsEnd == 545 && kSnapSteerEnd == 547, "older record sizes");
static_assert(kSnapTotal == SIO_SNAPSHOT_BYTES, "record size");
/* Offsets the validator reads before anything is restored. */
constexpr uint32_t kSnapPadModel = 10;
// Counted from the start of the controller section at 10: model at 10, connected at 11, state at
// 12 to 15, port at 16 to 19, reply at 20 to 27, four single bytes, then the type request at 32.
constexpr uint32_t kSnapPadState = 12;
constexpr uint32_t kSnapPadTypeReq = 32; /* low byte */
constexpr uint32_t kSnapMcState = 34;
constexpr uint32_t kSnapMcSlot = 38;
// The card section starts at 34. Two 4-byte fields, the command, the 2-byte frame, the two address
// bytes and 128 data bytes come first: 34 + 8 + 1 + 2 + 2 + 128 = 175.
constexpr uint32_t kSnapMcDataIdx = 175;
constexpr uint32_t kSnapSlotDataIdx = 137; /* within a port record */

/* One walk serves three uses: counting (no buffer), writing and reading. */
struct SnapWalk {
    // At most one of the two pointers is set. With neither set the walk moves the position and
    // leaves the variables alone.
    uint8_t* out = nullptr;      /* write mode */
    const uint8_t* in = nullptr; /* read mode */
    uint32_t len = 0;            /* readable bytes */
    uint32_t pos = 0;
    // Once false it stays false, and later reads are skipped, so a short buffer cannot shift
    // values into the wrong fields.
    bool ok = true; /* no read ran out of bytes */

    bool room(uint32_t n) const { return pos + n <= len; }
    template <typename T>
    void field(T& v) {
        // The width comes from the variable's type, so changing a type changes the record format.
        constexpr uint32_t n = sizeof(T);
        if (out) {
            // Written low byte first on any host. A negative value is widened with its sign and
            // cut to n bytes, so an int32_t of -1 becomes four 0xFF bytes and reads back as -1.
            uint64_t u = (uint64_t)v;
            for (uint32_t i = 0; i < n; i++) out[pos + i] = (uint8_t)(u >> (8 * i));
        } else if (in) {
            if (!ok || !room(n)) {
                ok = false;
                return;
            }
            uint64_t u = 0;
            for (uint32_t i = 0; i < n; i++) u |= (uint64_t)in[pos + i] << (8 * i);
            v = (T)u;
        }
        pos += n;
    }
    void bytes(uint8_t* p, uint32_t n) {
        if (out) {
            std::memcpy(out + pos, p, n);
        } else if (in) {
            if (!ok || !room(n)) {
                ok = false;
                return;
            }
            std::memcpy(p, in + pos, n);
        }
        pos += n;
    }
};

uint32_t rd32(const uint8_t* p) {
    // Built byte by byte, so the address needs no alignment. Widening each byte first keeps the
    // shift by 24 out of signed arithmetic.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

static void sio_snap_emit_regs(SnapWalk& w) {
    w.field(sio_tx_data);
    w.field(sio_rx_data);
    w.field(sio_stat);
    w.field(sio_mode);
    w.field(sio_ctrl);
    w.field(sio_baud);
}

static void sio_snap_emit_pads(SnapWalk& w) {
    w.field(pad_analog);
    w.field(pad_connected);
    w.field(pad_state);
    w.field(selected_slot);
    w.bytes(pad_response, sizeof pad_response);
    w.field(pad_response_len);
    w.field(pad_response_idx);
    w.field(pad_current_cmd);
    w.field(pad_in_config);
    // The one-byte request is stored in two bytes with its sign extended, so 0xFF becomes 0xFFFF
    // and 3 becomes 0x0003. The low byte is the request itself, which is the byte the validator
    // tests.
    uint16_t req = (uint16_t)(int16_t)(int8_t)pad_type_req; /* 0xFF -> 0xFFFF */
    w.field(req);
    if (w.in && w.ok) pad_type_req = (uint8_t)req;
}

static void sio_snap_mcslot_fields(SnapWalk& w, McSlotRecord& r) {
    w.field(r.state);
    w.field(r.cmd);
    w.field(r.sector);
    w.field(r.sector_msb);
    w.field(r.sector_lsb);
    w.bytes(r.data, sizeof r.data);
    w.field(r.data_idx);
    w.field(r.checksum);
    w.field(r.flag);
}

static void sio_w_mcslot(SnapWalk& w, const McSlotRecord& r) {
    // The walk takes references it could write through, so a copy keeps the source record
    // untouched.
    McSlotRecord copy = r;
    sio_snap_mcslot_fields(w, copy);
}

static void sio_r_mcslot(SnapWalk& w, McSlotRecord& r) {
    McSlotRecord tmp = r;
    sio_snap_mcslot_fields(w, tmp);
    r = tmp; /* fields read before an early end are kept, as for the rest */
}

static void sio_snap_emit_mc(SnapWalk& w) {
    w.field(mc_state);
    w.field(mc_slot);
    w.field(mc_cmd);
    w.field(mc_sector);
    w.field(mc_sector_msb);
    w.field(mc_sector_lsb);
    w.bytes(mc_data, sizeof mc_data);
    w.field(mc_data_idx);
    w.field(mc_checksum);
    w.field(mc_flag);
    for (McSlotRecord& r : mc_slots) {
        if (w.in)
            sio_r_mcslot(w, r);
        else
            sio_w_mcslot(w, r);
    }
    // Stored after both port records, so its offset of 467 depends on their size.
    w.field(active_device);
}

static void sio_snap_emit_fsm_pace(SnapWalk& w) {
    w.field(g_sio_timing_active);
    w.field(sio_shift_active);
    w.field(sio_shift_byte);
    w.field(sio_shift_remaining);
    w.field(sio_tx_buffered);
    w.field(sio_tx_buffer);
    w.field(sio_shift_ack_irq_en);
    w.field(sio_tx_buffer_ack_irq_en);
    w.field(sio_pending_ack);
    w.field(sio_ack_remaining);
    w.field(sio_pending_ack_irq_en);
    w.field(sio_bus_owner);
    w.field(sio_bus_byte_index);
    w.field(sio_irq_pending);
    w.field(sio_irq_countdown);
    w.field(sio_ack_visible_reads);
}

static void sio_snap_emit_fsm_meta(SnapWalk& w) {
    w.field(sio_irq_pending_source);
    w.field(sio_irq_pending_slot);
    w.field(sio_irq_pending_delay);
    w.field(sio_irq_pending_mc_state);
    w.field(sio_irq_pending_byte_seq);
}

/* Motors and tail; a reader stops where an older, shorter record ends. */
static void sio_snap_emit_rumble(SnapWalk& w) {
    // Applies to reading only. A 537-byte record has no bytes left here, so the walk stops with ok
    // still true and sio_snapshot_read fills in the missing values.
    if (w.in && !w.room(kSnapMotorsEnd - kSnapMetaEnd)) return;
    w.bytes(pad_rumble_map, sizeof pad_rumble_map);
    w.field(pad_rumble_small);
    w.field(pad_rumble_large);
    if (w.in && !w.room(kSnapSteerEnd - kSnapMotorsEnd)) return;
    w.field(pad_jogcon_last_steering);
    w.field(pad_jogcon_motor_command);
    if (w.in && !w.room(kSnapTotal - kSnapSteerEnd)) return;
    w.field(analog_mode_locked);
    w.field(pad_analog_device);
}

static void sio_snap_walk(SnapWalk& w) {
    // The order of these calls is the record format. It has to match the order of the section
    // constants.
    sio_snap_emit_regs(w);
    sio_snap_emit_pads(w);
    sio_snap_emit_mc(w);
    sio_snap_emit_fsm_pace(w);
    sio_snap_emit_fsm_meta(w);
    sio_snap_emit_rumble(w);
}

extern "C" {

uint32_t sio_snapshot_bytes(void) {
    // Walks with no buffer, so the size comes from the same field list as the data, 549 bytes.
    SnapWalk w;
    sio_snap_walk(w);
    return w.pos;
}

void sio_snapshot_write(uint8_t* buf) {
    // The buffer has to hold sio_snapshot_bytes() bytes. No length is passed in, so none can be
    // checked.
    if (!buf) return;
    SnapWalk w;
    w.out = buf;
    sio_snap_walk(w);
}

int sio_snapshot_validate(const uint8_t* buf, uint32_t len) {
    if (!buf) return 0;
    // Four lengths are accepted: 549, 547, 545 and 537. Even the shortest reaches past the offsets
    // tested below, so those reads need no bounds check of their own.
    if (len != kSnapTotal && len != kSnapSteerEnd && len != kSnapMotorsEnd && len != kSnapMetaEnd) return 0;
    /* Fields that index buffers or pick table rows must be in range. */
    if (buf[kSnapPadModel] > 3) return 0;
    if (buf[kSnapPadTypeReq] != 0xFF && buf[kSnapPadTypeReq] > 3) return 0;
    // The compare is unsigned, so a negative stored state becomes a huge number and is refused as
    // well.
    if (rd32(buf + kSnapPadState) > PAD_REPLYING) return 0;
    if (rd32(buf + kSnapMcState) >= MC_STATE_COUNT) return 0;
    if (rd32(buf + kSnapMcSlot) > 1) return 0;
    // 128 is allowed because the index stands there after a full frame. The data states clamp it
    // before using it.
    if (rd32(buf + kSnapMcDataIdx) > 128) return 0;
    for (uint32_t i = 0; i < 2; i++) {
        const uint8_t* r = buf + kSnapMcSlot0 + i * kSnapMcSlotBytes;
        if (rd32(r) >= MC_STATE_COUNT || rd32(r + kSnapSlotDataIdx) > 128) return 0;
    }
    if (rd32(buf + kSnapActiveDevice) > DEV_CARD) return 0;
    return 1;
}

int sio_snapshot_read(const uint8_t* buf, uint32_t len) {
    psx_devices_event_drop();
    // Checked before any variable is overwritten, so a refused record leaves the current state in
    // place.
    if (!sio_snapshot_validate(buf, len)) return 0;
    SnapWalk w;
    w.in = buf;
    w.len = len;
    sio_snap_walk(w);
    if (!w.ok) return 0;
    // The stored port is not range-checked by the validator. A value other than 0 or 1 is mapped
    // to one that the controller selection rejects.
    pad_active_logical = (selected_slot == 0 || selected_slot == 1) ? (uint32_t)selected_slot : 0xFFFFFFFFu;
    // The reply length and position are not validated either. A pair that does not fit the 8-byte
    // buffer ends the controller conversation.
    if (pad_response_len > 8 || pad_response_idx > pad_response_len) pad_protocol_idle();
    // Continues the byte count from the value stored with the last byte, since the record has no
    // field for the counter itself.
    sio_trace_seq = sio_irq_pending_byte_seq;
    // The shortest record has no motor section, so a default map sends parameter 0 to the small
    // motor and parameter 1 to the large one, with both off.
    if (len == kSnapMetaEnd) {
        static const uint8_t kMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
        std::memcpy(pad_rumble_map, kMap, sizeof kMap);
        pad_rumble_small = pad_rumble_large = 0;
    }
    // True for the 537- and 545-byte records, neither of which holds the steering fields.
    if (len <= kSnapMotorsEnd) {
        pad_jogcon_last_steering = 0;
        pad_jogcon_motor_command = 0;
    }
    if (len < kSnapTotal) {
        analog_mode_locked = 0;
        // The remembered analog model is derived from the current one: model 2 stays 2 and any
        // other gives 1.
        pad_analog_device = pad_analog == 2 ? 2 : 1;
    } else {
        // These two bytes come from the record unchecked, so they are brought back to the values
        // the rest of the code uses.
        analog_mode_locked = analog_mode_locked ? 1 : 0;
        pad_analog_device = pad_analog_device == 2 ? 2 : 1;
    }
    /* Pending work must be walked even if the saved flag says otherwise. */
    if (sio_shift_active || sio_tx_buffered || sio_pending_ack) g_sio_timing_active = 1;
    // Cycle count and sequence number no longer match the stored pair, so the next hold check
    // starts a new wait.
    s_hold_known = 0;
    return 1;
}

void sio_snapshot_section_ends(uint32_t out[5]) {
    if (!out) return;
    out[0] = kSnapRegsEnd;
    out[1] = kSnapPadsEnd;
    out[2] = kSnapMcEnd;
    // The end of the pacing section is followed directly by the total. The interrupt, motor and
    // steering boundaries in between are not reported.
    out[3] = kSnapPaceEnd;
    out[4] = kSnapTotal;
}

/* ---- diagnostic readers ----------------------------------------------- */

uint32_t sio_get_trace(const SioTraceRecord** ring, uint32_t* idx) {
    // The ring pointer is null until the first record. The return value counts records ever made
    // and the index is the next slot, so once the count passes the ring size the oldest record
    // sits at the index.
    if (ring) *ring = sio_trace_buf;
    if (idx) *idx = sio_trace_idx;
    return sio_trace_seq;
}

uint32_t sio_get_card_txns(const SioCardTxn** ring, uint32_t* idx, int* open) {
    if (ring) *ring = sio_txn_buf;
    if (idx) *idx = sio_txn_idx;
    if (open) *open = sio_txn_open;
    return sio_txn_seq;
}

const SioCardTxn* sio_get_card_txn_live(void) {
    // Points at the record still being filled, so its contents change with the following bytes and
    // are reused for the next command.
    return sio_txn_open ? &sio_txn_cur : nullptr;
}

uint32_t sio_get_irq_ring(const SioIrqRecord** ring, uint32_t* idx) {
    if (ring) *ring = sio_irq_buf;
    if (idx) *idx = sio_irq_idx;
    return sio_irq_seq;
}

const SioCardHandoff* sio_get_card_handoff(uint32_t* idx, uint32_t* count) {
    if (idx) *idx = s_card_handoff_idx;
    if (count) *count = s_card_handoff_count;
    return s_card_handoff;
}

uint32_t sio_card_handoff_cap(void) {
    return kHandoffCap;
}

int sio_card_handoff_armed(void) {
    return s_card_handoff_armed;
}

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    // Records just the edges of mask bit 7, the SIO interrupt. A mask write that leaves the bit as
    // it was adds nothing.
    if (!s_card_handoff_armed) return;
    const bool was = (old_mask & 0x80u) != 0, now = (new_mask & 0x80u) != 0;
    if (!was && now) card_handoff_push(2, 0);
    if (was && !now) card_handoff_push(3, 0);
}

void sio_get_card_arm_audit(SioArmAudit out[3]) {
    if (!out) return;
    out[0] = s_card_arm_audit_card;
    out[1] = s_card_arm_audit_pad;
    out[2] = s_card_arm_audit_none;
}

uint32_t sio_get_card_arm_countdown_after(void) {
    return s_card_arm_audit_card.countdown;
}

void sio_card_arm_audit_record(int device, int armed, int acked, uint16_t ctrl, uint16_t stat_before,
                               uint16_t stat_after, uint32_t countdown) {
    // The device passed in is the one selected before the byte, and any value other than card or
    // pad lands in the third record.
    SioArmAudit& a = device == DEV_CARD  ? s_card_arm_audit_card
                     : device == DEV_PAD ? s_card_arm_audit_pad
                                         : s_card_arm_audit_none;
    a.exchanges++;
    if (armed) a.armed++;
    if (!acked) a.no_ack++;
    // Separates the two ways an interrupt fails to come: the device stayed silent, or it answered
    // while the enable was off.
    if (acked && !(ctrl & kCtrlAckIrqEn)) a.ack_no_irq++;
    // The counters above add up over all exchanges, while these fields keep the last one only.
    a.ctrl = ctrl;
    a.stat_before = stat_before;
    a.stat_after = stat_after;
    a.countdown = countdown;
}

uint32_t sio_get_mc_probe_count(void) {
    return sio_mc_probe_count;
}
uint32_t sio_get_mc_ack_count(void) {
    return sio_mc_ack_count;
}
uint32_t sio_get_mc_cmd_count(void) {
    return sio_mc_cmd_count;
}
uint32_t sio_get_mc_read_count(void) {
    return sio_mc_read_count;
}
uint32_t sio_get_mc_read_done(void) {
    return sio_mc_read_done;
}
uint32_t sio_get_mc_last_caller(void) {
    return sio_mc_last_caller;
}
uint32_t sio_get_mc_abort_count(void) {
    return sio_mc_abort_count;
}
uint32_t sio_get_mc_abort_state(void) {
    return sio_mc_abort_state;
}
uint32_t sio_get_mc_abort_ctrl(void) {
    return sio_mc_abort_ctrl;
}
uint32_t sio_get_mc_max_state(void) {
    return sio_mc_max_state;
}
uint32_t sio_get_tx_writes(void) {
    return sio_tx_writes;
}
uint32_t sio_get_tx_gated(void) {
    return sio_tx_gated;
}
uint32_t sio_get_last_ctrl_on_tx(void) {
    return sio_last_ctrl_on_tx;
}
uint64_t sio_get_advance_called(void) {
    return s_advance_called;
}
uint64_t sio_get_advance_with_work(void) {
    return s_advance_with_work;
}

void sio_get_pace_state(SioPaceState* out) {
    if (!out) return;
    out->constant_1 = 1;
    out->constant_64 = 64;
    out->shift_active = sio_shift_active;
    out->shift_byte = sio_shift_byte;
    out->shift_remaining = sio_shift_remaining;
    out->tx_buffered = sio_tx_buffered;
    out->tx_buffer = sio_tx_buffer;
    out->pending_ack = sio_pending_ack;
    out->ack_remaining = sio_ack_remaining;
    out->bus_owner = sio_bus_owner;
    out->bus_byte_index = sio_bus_byte_index;
    out->buffered = s_pace_buffered;
    out->dropped = s_pace_dropped;
    out->promoted_card = s_pace_promoted_card;
    out->promoted_total = s_pace_promoted_total;
    out->pad_in_card_read = s_pace_pad_in_card_read;
    out->shifts = s_pace_shifts;
    out->ack_irqs = s_pace_ack_irqs;
}

void sio_get_burst_stats(uint8_t out[80]) {
    if (out) std::memset(out, 0, 80);
}

void sio_get_freeze_diag(int* pending, int* countdown, uint16_t* stat, uint16_t* ctrl, int* card_active) {
    if (pending) *pending = sio_irq_pending;
    if (countdown) *countdown = sio_irq_countdown;
    if (stat) *stat = sio_stat;
    if (ctrl) *ctrl = sio_ctrl;
    if (card_active) *card_active = sio_card_protocol_active();
}

}  // extern "C"
