/* SPU: the sound processor's registers, sound RAM and transfers, the voice
 * engine, reverb and capture, the output and CD-audio rings, snapshot records,
 * private voices and sample banks, and the event ring with debug queries.
 * Callers: the bus (spu_read/spu_write), DMA channel 4, the scheduler's SPU
 * sample event (spu_ctrl_read), the CD-ROM controller (CD-audio ring), the
 * host audio pump (output ring), savestates, the mod runtime and the debug
 * server. Everything runs on the main (guest) thread. */
#ifndef PSX_SPU_H
#define PSX_SPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SPU_RAM_BYTES 524288u
#define SPU_OUT_FRAMES 16384u
#define SPU_CD_RING_FRAMES 352800u
#define SPU_SNAPSHOT_BYTES 3316u
#define SPU_SNAPSHOT_BYTES_PRIVATE 6460u
#define SPU_EVENT_RING_SIZE 1048576u

/* Output gate: (guest cycle of the first sample, sample count) -> non-zero
 * when the samples are rendered but not written to the output ring. */
typedef int (*spu_output_gate_fn)(uint64_t first_cycle, uint64_t count);

/* Registers, sound RAM and transfers. */
void spu_init(void);
uint32_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
int spu_dma_ready(void);
uint32_t spu_ctrl_read(void);
uint8_t* spu_get_ram(void);
uint8_t* spu_get_ram_ptr(void);
uint32_t spu_get_ram_bytes(void);
void spu_set_output_gate(spu_output_gate_fn gate);
void spu_catch_up(void);

/* Output ring (host side). */
uint32_t spu_output_available(void);
uint32_t spu_output_pop(int16_t* dst, uint32_t max);
void spu_output_drop(uint32_t n);
void spu_output_flush(void);
uint64_t spu_output_overflow_drops(void);

/* CD-audio input ring (CD-ROM side); frames are interleaved left/right. */
void spu_cd_audio_push(const int16_t* frames, int count);
void spu_cd_audio_reset(void);

/* Snapshot records. */
uint32_t spu_snapshot_bytes(void);
uint32_t spu_snapshot_write(void* dst);
int spu_snapshot_len_ok(uint32_t len);
int spu_snapshot_read(const void* src, uint32_t len);
/* The output ring's frames not yet taken by the host, oldest first: u32
 * count, then that many s16 left/right pairs. Reading replaces the ring. */
uint32_t spu_output_snapshot_bytes(void);
uint32_t spu_output_snapshot_write(void* dst);
int spu_output_snapshot_read(const void* src, uint32_t len);
uint32_t spu_cd_snapshot_bytes(void);
uint32_t spu_cd_snapshot_write(void* dst);
int spu_cd_snapshot_read(const void* src, uint32_t len);
void spu_snapshot_part_digests(uint32_t out[3]);
/* The name of the record field holding byte `offset` of a `len`-byte SPU
 * record ("voice 3 env_level", "capture_pos"); 0 when there is none. */
int spu_snapshot_field_at(uint32_t len, uint32_t offset, char* buf, uint32_t cap);

/* Private voices and sample banks (mod runtime). */
int spu_register_sample_bank(uint32_t id, const void* data, uint32_t len);
int spu_bind_next_voice_bank(uint32_t voice, uint32_t bank);
int spu_private_voice_play(uint32_t voice, uint32_t bank, const uint16_t regs[8], uint32_t mode);
void spu_private_voice_stop(uint32_t mask);
int spu_private_voice_volume(uint32_t voice, uint16_t left, uint16_t right);
uint32_t spu_private_voice_active(void);

/* Event ring and debug queries (debug server). */
typedef struct SpuEvent {
    uint64_t seq;      /* from 0 since the last reset */
    uint32_t frame;    /* low 32 bits of the host frame counter */
    uint8_t kind;      /* 1 key on, 2 key off, 3 loop end stop, 4 repeat jump, 5 interrupt */
    uint8_t voice;     /* 0-47 (24-47 private); 0xFF for kind 5 */
    uint16_t pitch;    /* pitch register; 0 for kind 5 */
    uint32_t value;    /* address, see kind */
    uint32_t adsr;     /* low register bits 0-15, high register bits 16-31 */
    uint16_t vol_l;    /* volume-left register */
    uint16_t vol_r;    /* volume-right register */
    uint32_t reserved; /* 0 */
} SpuEvent;

typedef struct SpuDebugInfo {
    uint16_t control;
    uint32_t active_mask; /* guest voices */
    int16_t main_vol_l, main_vol_r;
    uint16_t cd_vol_l, cd_vol_r;
    uint32_t key_on_count;
    uint64_t render_frames;
    uint64_t nonzero_frames;
    uint32_t last_peak;
    uint32_t peak;
    uint32_t cd_frame_count;
    uint64_t cd_push_frames;
    uint64_t cd_overflow_frames;
    uint64_t cd_underflow_frames;
} SpuDebugInfo;

typedef struct SpuVoiceState {
    uint32_t active;
    uint16_t reg_vol_l, reg_vol_r, reg_pitch, reg_start, reg_adsr_lo, reg_adsr_hi, reg_repeat;
    uint32_t current_addr; /* byte address */
    uint32_t repeat_addr;  /* byte address */
    uint8_t block_flags;
    uint8_t position;       /* low 8 bits */
    uint16_t pitch_counter; /* low 16 bits */
    uint16_t env_level;
    uint8_t env_phase;
    uint16_t cur_vol_l, cur_vol_r;
} SpuVoiceState;

typedef struct SpuGlobalState {
    uint16_t control, main_vol_l_reg, main_vol_r_reg;
    uint32_t kon_latch, koff_latch; /* low 24 bits */
    uint32_t pmon_mask, noise_mask, reverb_mask;
    uint32_t endx;        /* low 24 bits */
    uint32_t active_mask; /* guest voices */
    uint8_t irq_flag;
    uint8_t reverb_writes; /* control bit 7 */
    uint32_t irq_addr;     /* bytes */
    uint32_t reverb_base;  /* bytes */
    uint32_t rev_cur;
    uint32_t capture_pos;
    uint16_t noise_lfsr;
    uint32_t sweep_l_mask, sweep_r_mask;
    uint32_t main_sweep; /* bit 0 left, bit 1 right */
} SpuGlobalState;

uint64_t spu_event_total(void);
uint32_t spu_event_get(SpuEvent* out, uint32_t max);
void spu_event_reset(void);
void spu_debug_info(SpuDebugInfo* out);
SpuVoiceState* spu_get_voice_state(uint32_t voice, SpuVoiceState* out);
void spu_get_global_state(SpuGlobalState* out);
uint32_t spu_ram_peek(uint32_t pos, void* dst, uint32_t len);

#ifdef __cplusplus
}
#endif
#endif
