/* The guest bus: main RAM, scratchpad, BIOS ROM, cache control and the
 * access layers (hooked access functions, raw layer, peeks). Native guest
 * functions reach it through CPUState's six bus functions; DMA, kernel-call
 * emulation, mods and diagnostics call these directly. */
#ifndef PSX_MEMORY_H
#define PSX_MEMORY_H

#include <stdint.h>

#include "include/psx_cpu_state.h"
#include "runtime/core/psx_ram_geometry.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_SCRATCHPAD_BYTES 0x400u
#define PSX_BIOS_ROM_BYTES 0x80000u
#define PSX_CACHE_CTRL_ADDR 0xFFFE0130u

extern uint8_t* g_psx_ram;           /* base of the 8 MiB RAM buffer */
extern int32_t g_host_store_depth;   /* raised around every host store */
extern uint64_t g_guest_store_count; /* every raw store */
/* RAM offsets whose stores the code validity guard notes, [lo, hi); the
 * guard sets them with its text image, hi = 0 = none. */
extern uint32_t g_dirty_ram_text_note_lo;
extern uint32_t g_dirty_ram_text_note_hi;
/* The reference bytes of [lo, hi): a store of the same bytes changes no text. */
extern const uint8_t* g_dirty_ram_text_note_image;
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;

/* Watched-word ring: word stores to RAM offset 0x79D44. */
typedef struct PsxD44Record {
    uint64_t seq;      /* sequence number */
    uint32_t value;    /* new value */
    uint32_t prev;     /* previous value of the word */
    uint32_t store_pc; /* guest PC of the store */
    int32_t dma_depth; /* g_dma_exec_depth at the store */
    uint32_t dma_ch;   /* current DMA channel */
    uint32_t dma_madr; /* its MADR */
    uint32_t dma_bcr;  /* its BCR */
    uint32_t frame;    /* low half of the host frame counter */
} PsxD44Record;
#define PSX_D44_RING_SIZE 32
extern PsxD44Record g_d44_ring[PSX_D44_RING_SIZE];
extern uint64_t g_d44_seq;

/* Access functions (hooked); the CPUState bus functions. */
uint32_t psx_read_word(uint32_t addr);
uint32_t psx_read_half(uint32_t addr);
uint32_t psx_read_byte(uint32_t addr);
void psx_write_word(uint32_t addr, uint32_t value);
void psx_write_half(uint32_t addr, uint32_t value);
void psx_write_byte(uint32_t addr, uint32_t value);
void psx_host_write_word(uint32_t addr, uint32_t value);
void psx_host_write_half(uint32_t addr, uint32_t value);
void psx_host_write_byte(uint32_t addr, uint32_t value);
uint32_t psx_guest_read_word(uint32_t addr);
uint32_t psx_guest_read_half(uint32_t addr);
uint32_t psx_guest_read_byte(uint32_t addr);

/* Raw layer: decode and side effects, no observation hooks. */
uint32_t psx_read_word_raw(uint32_t addr);
uint32_t psx_read_half_raw(uint32_t addr);
uint32_t psx_read_byte_raw(uint32_t addr);
void psx_write_word_raw(uint32_t addr, uint32_t value);
void psx_write_half_raw(uint32_t addr, uint32_t value);
void psx_write_byte_raw(uint32_t addr, uint32_t value);

int psx_peek_word(uint32_t addr, uint32_t* out); /* 1 on success */

void memory_init(const char* bios_path); /* exits the process on failure */
uint32_t memory_get_bios_checksum(void);
void memory_set_sr_ptr(uint32_t* sr);
uint32_t memory_get_sr(void);
uint8_t* memory_get_ram_ptr(void);
uint8_t* memory_get_scratchpad_ptr(void);
uint32_t memory_get_ram_bytes(void);
void memory_clear_low_boot_scratch(void);
/* 1 while a guest store through cpu's bus functions to RAM above the first
 * 64 KiB does only what a plain store does (count it, forget the executed
 * words of its page, write the bytes) unless the word is a guarded one, the
 * text note covers it or its page is watched for overlays: the bus
 * functions are the hooked ones, no cache isolation, observer, trace,
 * replay, DMA or host store. Holds until something out of line runs. */
int memory_plain_store_gate(const CPUState* cpu);
/* The executed words of RAM page `page` (4 KiB) forgotten, as a store there does. */
void memory_forget_executed_page(uint32_t page);

/* Direct ROM view and cache control, for device code and tests. */
const uint8_t* memory_get_bios_rom_ptr(void);
uint32_t memory_get_cache_ctrl(void);

/* Unaligned word loads and stores (LWL/LWR/SWL/SWR). */
uint32_t psx_lwl(CPUState* cpu, uint32_t addr, uint32_t old_rt, uint32_t rt, uint32_t src_mask);
uint32_t psx_lwr(CPUState* cpu, uint32_t addr, uint32_t old_rt, uint32_t rt, uint32_t src_mask);
void psx_swl(CPUState* cpu, uint32_t addr, uint32_t value);
void psx_swr(CPUState* cpu, uint32_t addr, uint32_t value);

#ifdef __cplusplus
}
#endif
#endif
