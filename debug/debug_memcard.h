/* Memory-card and event-callback commands of the debug server: the two
 * card images, the card transactions, the read summary, where card data
 * landed in RAM, the hand-off log, the server's card-manager trace, the
 * BIOS event control block table read from guest RAM and the ring of such
 * snapshots. Emulation thread only. */
#ifndef KARVO_DEBUG_MEMCARD_H
#define KARVO_DEBUG_MEMCARD_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_CARD_MGR_SLOTS 65536u
#define DEBUG_CARD_MGR_STATE_WORDS 24u
#define DEBUG_EVCB_RING_SLOTS 4096u
#define DEBUG_EVCB_MAX_ENTRIES 32u

/* One call into the game's card manager as the server keeps it. */
typedef struct CardMgrTraceEntry {
    uint64_t seq; /* record n lives in slot n mod 65,536 and is valid while seq == n */
    uint32_t func, ra, pc, a0, a1, a2, a3, v0, t0, t1, frame;
    uint32_t state[DEBUG_CARD_MGR_STATE_WORDS]; /* guest words s9f20 .. s756c */
    uint32_t rep;
    uint8_t src;
} CardMgrTraceEntry;

/* A copy of the BIOS event control block table. */
typedef struct EvcbSnapshot {
    uint64_t seq, fn_entry_seq;
    uint32_t tag; /* 0 entry, else exit */
    uint32_t evcb_base, evcb_total_bytes, entry_count;
    uint32_t a0, a1, v0;
    uint32_t counter_7514, flag_755A, flag_75C0, frame;
    uint32_t entries[DEBUG_EVCB_MAX_ENTRIES][7]; /* class, status, spec, mode, fhandler, 2 unprinted */
} EvcbSnapshot;

/* Appends a record (its seq is set here). Nothing in the runtime records
 * card-manager calls yet, so the trace stays empty in a run; tests fill it. */
void debug_card_mgr_push(const CardMgrTraceEntry* entry);

/* The event-callback ring lives in the core's DEBUG_RING_EVCB (allocated on
 * first use after init). Appends a snapshot (seq set here; tag 0 counts as
 * an entry, else an exit); 0 when the ring is not set up or allocation
 * failed. Nothing in the runtime appends yet; tests fill it. */
int debug_evcb_ring_push(const EvcbSnapshot* snap);
/* Zeroes the ring's entry, exit and unwound counts and the pending flag;
 * the server's init calls it. */
void debug_evcb_counters_reset(void);

/* Fills `out` from guest RAM as evcb_snapshot does; 0 without a CPU context. */
int debug_evcb_take_snapshot(EvcbSnapshot* out);

void handle_mc_status(int id, const char* line);
void handle_card_buffer_dump(int id, const char* line);
void handle_card_trace_dump(int id, const char* line);
void handle_card_txn_dump(int id, const char* line);
void handle_card_read_summary(int id, const char* line);
void handle_card_read_summary_reset(int id, const char* line);
void handle_card_data_writes(int id, const char* line);
void handle_card_data_writes_reset(int id, const char* line);
void handle_card_handoff(int id, const char* line);
void handle_card_mgr_trace(int id, const char* line);
void handle_card_mgr_clear(int id, const char* line);
void handle_evcb_snapshot(int id, const char* line);
void handle_evcb_walk_dump(int id, const char* line);
void handle_evcb_walk_stats(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
