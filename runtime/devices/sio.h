/* Serial port SIO0 with the controller in port 1 and the two memory cards:
 * the five registers, byte timing and /ACK interrupt 7, the controller and
 * card protocols, the host's pad setters, the snapshot record and the
 * diagnostic records. Called by the bus (ports, the I_STAT-read tick, the
 * I_MASK hand-off log, the card data-write check), the device scheduler, the
 * host frame, the savestate subsystem and the debug server. */
#ifndef PSX_SIO_H
#define PSX_SIO_H

#include <stdint.h>

#include "runtime/devices/card_data_writes.h"
#include "runtime/devices/card_read_summary.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fixed exchange delays in guest cycles. */
#define SIO_BYTE_CYCLES 1088
#define SIO_ACK_CYCLES 170
#define SIO_SYNC_ACK_CYCLES 1258
#define SIO_SNAPSHOT_BYTES 549u

extern int32_t g_sio_timing_active; /* 1 while a byte shifts, waits or an /ACK is due */
extern int32_t g_pad_legacy_cfg;    /* legacy configuration answer set */

/* Port, clock and scheduler. */
void sio_init(void);
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
int sio_tick(int cycles); /* 1 when the legacy countdown fired */
void sio_tick_quantum(void);
uint32_t sio_cycles_to_irq(uint32_t imask); /* 0xFFFFFFFF = nothing scheduled */
/* sio_read and sio_tick(0), telling whether sio_cycles_to_irq's answer moved. */
uint32_t sio_read_noting(uint32_t address, int* moved);
int sio_tick_noting(int* moved);
void sio_advance(uint32_t cycles);
uint32_t sio_get_seq(void);
uint16_t sio_peek_stat(void);
uint16_t sio_peek_ctrl(void);
uint8_t sio_peek_rx_data(void);

/* Byte handlers (the port hands them each exchanged byte). */
void pad_process_byte(uint8_t byte);
uint16_t mc_process_byte(uint8_t byte); /* the new STAT */
void mc_load_slot(int port);
int sio_card_protocol_active(void);
int sio_hold_present_for_card(void);

/* Host controller operations; only port 0 (port 1) holds a controller. */
void sio_set_pad_state_slot(int port, uint16_t buttons);
void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_negcon(int port, uint8_t i, uint8_t ii, uint8_t l);
void sio_request_pad_type(int port, int type);
void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_analog(int port, int on, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_connected(int port, int connected);
void sio_set_pad_config_capable(int port, int capable);
void sio_connect_pad(int port);
void sio_set_legacy_cfg(int on);
int sio_get_legacy_cfg(void);
uint8_t sio_get_pad_rumble(int port, uint8_t* small_motor, uint8_t* large_motor);
uint16_t sio_get_pad_buttons(void);
uint16_t sio_get_pad_buttons_slot(int port);
int sio_get_pad_connected(int port);
int sio_get_pad_analog(int port);
int sio_get_pad_mode_locked(int port);
void sio_get_pad_sticks(int port, uint8_t out[4]);
void sio_get_pad_negcon(int port, uint8_t out[3]);
void sio_set_multitap(int on);
void sio_set_multitap_port(int n);
int sio_get_multitap(void);
int sio_get_multitap_port(void);
int sio_pad_on_multitap(void);
void sio_set_multitap_analog(int on);
int sio_get_multitap_analog(void);
void sio_netplay_canonicalize_session_pads(void);
/* Diagnostics beyond the host setters: config mode, analog device, motor map. */
int sio_get_pad_in_config(void);
int sio_get_pad_analog_device(void);
void sio_get_pad_rumble_map(uint8_t out[6]);

/* Snapshot record. */
uint32_t sio_snapshot_bytes(void);
void sio_snapshot_write(uint8_t* buf);
int sio_snapshot_validate(const uint8_t* buf, uint32_t len);
int sio_snapshot_read(const uint8_t* buf, uint32_t len);
void sio_snapshot_section_ends(uint32_t out[5]);

/* Diagnostic records. */
typedef struct SioTraceRecord {
    uint32_t seq;          /* byte sequence number */
    uint8_t tx;            /* byte sent */
    uint8_t rx;            /* byte answered */
    uint8_t mc_before;     /* card state before */
    uint8_t mc_after;      /* card state after, 0 when a command ended */
    uint8_t dev_before;    /* active device before: 0 none, 1 pad, 2 card */
    uint8_t dev_after;     /* active device after */
    uint16_t ctrl;         /* CTRL */
    uint32_t func;         /* guest function running */
    uint8_t aborted;       /* 1 when this byte aborted a card command */
    uint8_t countdown;     /* legacy countdown, capped at 255 */
    uint8_t in_exception;  /* inside a guest exception */
    uint8_t ram_7514;      /* guest RAM byte at 0x7514 */
    uint32_t sr;           /* COP0 status */
    uint8_t slot_state[2]; /* saved card state of ports 1 and 2 */
} SioTraceRecord;

typedef struct SioCardTxn {
    uint32_t num;        /* record number */
    uint32_t seq_start;  /* byte sequence at the start */
    uint32_t seq_end;    /* byte sequence of the last byte */
    uint32_t func_start; /* guest function at the start */
    uint32_t func_end;   /* guest function at the end */
    uint8_t port;        /* 0 or 1 */
    uint8_t cmd;         /* first command byte seen */
    int16_t frame;       /* -1 until the frame number is known */
    uint16_t acks;       /* acknowledged selections */
    uint8_t end_state;   /* card state the command ended from */
    uint8_t end_reason;  /* 1 done, 2 new 0x81, 3 reset, 4 stray, 5 refused, 6 other/DTR */
    uint16_t bytes;      /* bytes exchanged */
    uint8_t tx[256];     /* first 256 bytes sent */
    uint8_t rx[256];     /* first 256 bytes answered */
} SioCardTxn;

typedef struct SioIrqRecord {
    uint32_t num;      /* interrupt number */
    uint32_t byte_seq; /* sequence of the byte that caused it */
    uint32_t istat_before;
    uint32_t istat_after;
    uint32_t mc_state;
    uint32_t active_device;
    uint32_t ctrl;
    uint32_t func;     /* guest function running */
    uint32_t ram_7514; /* guest RAM byte at 0x7514 */
    uint8_t source;    /* 1 card, 2 controller or other */
    uint8_t port;
    uint8_t delay; /* 170 */
} SioIrqRecord;

typedef struct SioCardHandoff {
    uint8_t kind; /* 1 short read, 2/3 I_MASK bit 7 on/off, 4 card byte, 5 card irq */
    uint8_t byte;
    uint16_t imask;      /* I_MASK bits 0-10 */
    uint32_t last_store; /* guest address of the last store */
    uint32_t func;       /* guest function running */
    uint32_t ctrl;
    uint32_t stat;
    uint32_t mc_state;
    uint64_t cycle; /* guest cycles */
} SioCardHandoff;

typedef struct SioArmAudit {
    uint32_t exchanges;
    uint32_t armed;      /* exchanges that armed the /ACK interrupt */
    uint32_t no_ack;     /* exchanges without /ACK */
    uint32_t ack_no_irq; /* /ACK but CTRL bit 12 clear */
    uint16_t ctrl;
    uint16_t stat_before;
    uint16_t stat_after;
    uint32_t countdown;
} SioArmAudit;

uint32_t sio_get_trace(const SioTraceRecord** ring, uint32_t* idx);
uint32_t sio_get_card_txns(const SioCardTxn** ring, uint32_t* idx, int* open);
const SioCardTxn* sio_get_card_txn_live(void);
uint32_t sio_get_irq_ring(const SioIrqRecord** ring, uint32_t* idx);
const SioCardHandoff* sio_get_card_handoff(uint32_t* idx, uint32_t* count);
uint32_t sio_card_handoff_cap(void);
int sio_card_handoff_armed(void);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
void sio_get_card_arm_audit(SioArmAudit out[3]); /* card, pad, none */
uint32_t sio_get_card_arm_countdown_after(void);
void sio_card_arm_audit_record(int device, int armed, int acked, uint16_t ctrl, uint16_t stat_before,
                               uint16_t stat_after, uint32_t countdown);
uint32_t sio_get_mc_probe_count(void);
uint32_t sio_get_mc_ack_count(void);
uint32_t sio_get_mc_cmd_count(void);
uint32_t sio_get_mc_read_count(void);
uint32_t sio_get_mc_read_done(void);
uint32_t sio_get_mc_last_caller(void);
uint32_t sio_get_mc_abort_count(void);
uint32_t sio_get_mc_abort_state(void);
uint32_t sio_get_mc_abort_ctrl(void);
uint32_t sio_get_mc_max_state(void);
uint32_t sio_get_tx_writes(void);
uint32_t sio_get_tx_gated(void);
uint32_t sio_get_last_ctrl_on_tx(void);
uint64_t sio_get_advance_called(void);
uint64_t sio_get_advance_with_work(void);

typedef struct SioPaceState {
    uint32_t constant_1;  /* 1 */
    uint32_t constant_64; /* 64 */
    int32_t shift_active, shift_byte, shift_remaining;
    int32_t tx_buffered, tx_buffer;
    int32_t pending_ack, ack_remaining;
    int32_t bus_owner, bus_byte_index;
    uint64_t buffered, dropped, promoted_card, promoted_total, pad_in_card_read, shifts, ack_irqs;
} SioPaceState;
void sio_get_pace_state(SioPaceState* out);
void sio_get_burst_stats(uint8_t out[80]);
void sio_get_freeze_diag(int* pending, int* countdown, uint16_t* stat, uint16_t* ctrl, int* card_active);

#ifdef __cplusplus
}
#endif
#endif
