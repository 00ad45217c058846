/* DMA controller: the seven channels, DPCR and DICR, the transfers between
 * main RAM and the MDEC, GPU, CD-ROM and SPU, the ordering-table clear, the
 * CD-DMA log, the 253-byte snapshot and the diagnostics. The I/O dispatch
 * calls the registers, the device scheduler and idle skip the clock, the bus
 * reads the transfer context, savestates the snapshot, the debug server the
 * diagnostics. Guest thread only. */
#ifndef PSX_DMA_H
#define PSX_DMA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Transfer context, published while a transfer touches memory. */
extern int32_t g_dma_exec_depth;    /* > 0 while a transfer starts or the controller advances */
extern uint32_t g_dma_initiator_pc; /* store PC that started the running channel */
extern int32_t g_dma_cur_ch;        /* channel now moving data, -1 = none */
extern uint32_t g_dma_cur_madr;     /* address of the current word */
extern uint32_t g_dma_cur_bcr;      /* the channel's BCR */

void dma_init(void);
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask);
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_internal_event(void); /* 0xFFFFFFFF = none */
uint32_t dma_cycles_to_deliverable_irq(uint32_t imask);
uint32_t dma_cycles_to_irq(uint32_t imask);
uint32_t dma_get_dpcr(void);
uint32_t dma_get_dicr(void); /* bit 31 computed */
int dma_cdrom_transfer_active(void);
int dma_gpu_linked_list_active(void);
/* CD data written into RAM as if channel 3 delivered it; 1 on success. */
int dma_host_cdrom_write(uint32_t addr, const uint8_t* bytes, uint32_t len, int32_t tag);

/* CD-DMA log: {tag (LBA), RAM address, length in bytes} per CD transfer. */
uint32_t cd_dma_log_get_total(void);
uint32_t cd_dma_log_get_entry(uint32_t index, int32_t* tag, uint32_t* addr, uint32_t* len);

/* Snapshot of the whole controller (savestates, render transactions). */
#define DMA_SNAPSHOT_BYTES 253
int dma_snapshot_bytes(void);
void dma_snapshot_write(uint8_t* buf);
int dma_snapshot_read(const uint8_t* buf, int size); /* 1 restored, 0 refused */

/* Diagnostics for the debug server. */
typedef struct DmaTraceRecord {
    uint64_t seq;      /* record number */
    uint32_t frame;    /* low half of the host frame counter */
    uint32_t kind;     /* 0x53 start, 0x43 completion, 0x57 DICR write */
    uint32_t channel;  /* 0-6, 0xFFFFFFFF for a DICR write */
    uint32_t words;    /* words of the transfer */
    uint32_t reg_addr; /* 0x1F8010F4 for a DICR write, else 0 */
    uint32_t value;    /* value written */
    uint32_t spare;    /* always 0 */
    uint32_t madr, bcr, chcr, dpcr;
    uint32_t dicr_before; /* bit 31 computed */
    uint32_t dicr_after;  /* bit 31 computed */
    uint32_t istat_before, istat_after;
    uint32_t func;     /* current guest function */
    uint32_t store_pc; /* last store PC */
    uint32_t pad;      /* always 0 */
} DmaTraceRecord;
#define DMA_TRACE_RING 16384u

typedef struct DmaCdromHistoryEntry {
    uint64_t seq;             /* transfer number */
    uint32_t start_frame;     /* host frame at the start */
    uint32_t start_addr;      /* RAM address */
    uint32_t words_requested; /* total words */
    uint32_t bcr, chcr, dpcr, dicr_start, istat_start;
    uint32_t func, store_pc; /* current function, last store PC */
    int32_t cd_lba;          /* CD-ROM state at the start */
    int32_t cd_sector_size;
    int32_t cd_read_pos;
    uint32_t cd_mode;
    int32_t cd_available;
    uint32_t first_words[16]; /* first 16 words moved */
    uint32_t last_words[16];  /* latest 16 words moved, ring by moved count */
    uint32_t moved;           /* words moved */
    uint32_t end_frame;       /* at completion or cancel */
    uint32_t end_addr;
    uint32_t dicr_end, istat_end;
    int32_t cd_read_pos_end, cd_available_end;
    uint32_t completed; /* 1 completed, 0 cancelled */
} DmaCdromHistoryEntry;
#define DMA_CDROM_HISTORY_RING 8192u

typedef struct DmaGpuOtCancel {
    uint32_t store_pc, chcr, nodes, words;
    uint32_t cycles; /* capped at 0xFFFFFFFF */
    uint32_t chcr2_reads;
} DmaGpuOtCancel;

typedef struct DmaGpuOtStats {
    uint64_t starts, starts_dropped, completes, cancels;
    uint32_t last_nodes, max_nodes, last_words, max_words;
    uint64_t last_cycles, max_cycles;
    uint32_t walk_active; /* filled in when copied out */
    uint64_t chcr2_reads, chcr2_reads_in_walk;
    uint32_t initiator_pc; /* filled in when copied out */
    uint32_t cancel_count;
    DmaGpuOtCancel cancel_ring[8];
} DmaGpuOtStats;

typedef struct DmaGpuHoldRecord {
    uint64_t seq;
    uint64_t start_cycle; /* clock at the start */
    uint32_t cycles;      /* cycles held */
    uint32_t words;       /* words advanced */
    uint32_t steps;
    uint32_t host_us; /* capped at 0xFFFFFFFF */
    uint32_t frame;
    uint32_t store_pc; /* the store that started the DMA */
    uint32_t madr2;
    uint8_t in_exception;
    uint8_t still_active; /* walk still active at the end */
} DmaGpuHoldRecord;
#define DMA_HOLD_RING 4096u

typedef struct DmaGpuHoldStats {
    uint64_t seq, total_cycles, total_host_us, total_words, total_steps;
    uint64_t exc_count, exc_cycles, exc_host_us; /* holds inside an exception handler */
} DmaGpuHoldStats;

typedef struct DmaDebugChannel {
    uint32_t madr, bcr, chcr;
    uint32_t in_progress; /* asynchronous record, walk or delayed completion */
    uint32_t remaining;   /* words */
    uint32_t credit;      /* cycle credit or countdown */
} DmaDebugChannel;

typedef struct DmaDebugState {
    uint32_t dpcr;
    uint32_t dicr; /* bit 31 computed */
    DmaDebugChannel ch[7];
} DmaDebugState;

void dma_debug_get_state(DmaDebugState* out);
uint64_t dma_debug_get_trace(const DmaTraceRecord** ring); /* ring null until the first record */
void dma_debug_clear_trace(void);
uint64_t dma_debug_get_cdrom_history(const DmaCdromHistoryEntry** ring);
void dma_debug_clear_cdrom_history(void);
void dma_debug_get_gpu_ot_stats(DmaGpuOtStats* out);
const DmaGpuHoldRecord* dma_debug_get_gpu_hold(DmaGpuHoldStats* out);

#ifdef __cplusplus
}
static_assert(sizeof(DmaTraceRecord) == 80, "trace record is 80 bytes");
static_assert(__builtin_offsetof(DmaTraceRecord, frame) == 8, "trace record layout");
static_assert(__builtin_offsetof(DmaTraceRecord, store_pc) == 72, "trace record layout");
#endif
#endif
