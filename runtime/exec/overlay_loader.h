/* Overlay loader: native shard libraries from the overlay cache, their range
 * manifests, the candidate table and native dispatch of overlay code.
 * Called by the fallback dispatcher and the interpreter (dispatch), the bus
 * (store hooks), the code-validity guard (restores), the overlay worker
 * (init), the BIOS module loader (callback table) and diagnostics. */
#ifndef KARVO_OVERLAY_LOADER_H
#define KARVO_OVERLAY_LOADER_H
#include <stddef.h>
#include <stdint.h>
#include "psx_cpu_state.h"
#include "psx_overlay_callbacks.h"
#ifdef __cplusplus
extern "C" {
#endif
extern int g_call_unit_depth;  /* >0 while native overlay code runs as one unit */
extern int g_native_bad_entry; /* set by a library that cannot resume at the pc */
void overlay_loader_shadow_scheduler_escape_fixup(void);
void overlay_loader_shadow_escape_fixup(uint64_t epoch, uint64_t value);
int overlay_loader_shadow_native_thread_switch_bail(void);

/* ---- start-up and switches ---- */
/* Scans the cache under cache_root/game_id, loads BIOS-resident libraries
 * and reads the switches; 1 when the loader is active afterwards. */
int overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash);
/* Releases every library and table and returns to the inactive state. */
void overlay_loader_shutdown(void);
const OverlayCallbacks* overlay_loader_callbacks(void);
/* The fast context handed to generated libraries after overlay_init. */
const OverlayFastContext* overlay_loader_fast_context(void);
const char* overlay_loader_arch_abi(void); /* "linux-x64" */
const char* overlay_loader_last_msg(void); /* last refusal or note, <= 4095 chars */
int overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec(void);

/* ---- the fallback dispatcher's side ---- */
int overlay_loader_dispatch(CPUState* cpu, uint32_t address);
int overlay_loader_dispatch_seg(CPUState* cpu, uint32_t address);
int overlay_loader_call_native(CPUState* cpu, uint32_t target);
int overlay_loader_is_candidate(uint32_t phys);
int overlay_find_by_range(uint32_t seg, uint32_t phys);
void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t ret); /* slot 0 */
void psx_native_bad_entry(CPUState* cpu, uint32_t pc, uint32_t owner);           /* slot 16 */
int overlay_fp_enabled(void);
void overlay_regs_snap(uint32_t* snapshot34, const CPUState* cpu);
uint32_t overlay_fp_log(uint32_t address, const uint32_t* snapshot34, const CPUState* cpu, int native);
uint32_t overlay_regs_crc(const CPUState* cpu); /* CRC-32 of r1..r31, hi, lo */
/* One run of an overlay entry in the comparison log. */
typedef struct OverlayFpRecord {
    uint64_t seq;     /* from 0 */
    uint64_t cycle;   /* guest cycle when logged */
    uint32_t addr;    /* physical address */
    uint32_t in_crc;  /* CRC of input words 1..33 */
    uint32_t out_crc; /* CRC of output words 1..33 */
    int32_t native;   /* 1 native run, 0 interpreted */
    uint32_t in[34];  /* gpr 0..31, hi, lo before */
    uint32_t out[34]; /* and after */
} OverlayFpRecord;
int overlay_fp_record(uint64_t seq, OverlayFpRecord* out); /* 0 when not (or no longer) kept */
uint64_t overlay_fp_next_seq(void);
uint32_t psx_overlay_resident_crc_at(uint32_t phys, uint8_t* flag);
void overlay_loader_resync_validation_after_restore(void);
/* The self-check freezes overlay loading while a window records or replays. */
void overlay_loader_set_load_freeze(int frozen);
int overlay_loader_load_frozen(void);
void overlay_loader_clear_lazy_misses(void);
int overlay_loader_registered_count(void); /* candidates valid now */
int overlay_loader_candidate_count(void);  /* candidates registered */
uint32_t overlay_loader_native_inprogress(void);
uint32_t overlay_loader_get_inprogress(void);
/* A render pass saves both around itself; a depth above 64 is ignored. */
void overlay_loader_native_nesting(int* depth, uint32_t* inprogress);
void overlay_loader_set_native_nesting(int depth, uint32_t inprogress);
void overlay_loader_clear_lazy_miss(void); /* same as overlay_loader_clear_lazy_misses */
void overlay_loader_check_cache(void);     /* nothing to do */
/* Native block list: physical entries whose native code must not run. */
uint32_t overlay_loader_native_block_add(uint32_t address); /* new count, 0xFFFFFFFF when full */
void overlay_loader_native_block_clear(void);
uint32_t overlay_loader_native_block_list(uint32_t* out, uint32_t capacity);
uint64_t overlay_loader_native_block_hits(void);
/* Candidate-selection probe for one physical address. */
typedef struct OverlayCpsProbe {
    uint32_t address;  /* armed physical address, 0 = off */
    uint32_t count;    /* range lookups of that address */
    uint32_t found;    /* entry of the candidate found, 0 = none */
    int32_t candidate; /* index, -1 none, -2 not looked up yet */
    int32_t nranges;   /* its range count, -1 none */
    int32_t matched;   /* validation answer, -1 none */
    int32_t outcome;   /* 0 none, 1 invalid, 2 ran, 3 device touch, 4 off/blocked, 5 gate */
    int32_t in_range;  /* non-blacklisted candidates covering the address */
} OverlayCpsProbe;
void overlay_loader_cps_probe_set(uint32_t address);
void overlay_loader_cps_probe_get(OverlayCpsProbe* out);

/* Interrupt checks and cycle charging inside native code (slots 1-3). */
void overlay_ci_wrapper(CPUState* cpu);                     /* slot 1 */
void overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume); /* slot 2 */
void overlay_cpu_charge(uint32_t cycles);                   /* slot 3 */
void overlay_post_dispatch_irq_pump(CPUState* cpu);
void overlay_loader_set_irq_suppress(int enabled, uint32_t ratelimit);
void overlay_loader_get_irq_suppress(int* enabled, uint32_t* ratelimit, uint64_t* suppressed);
typedef struct OverlayCiDiag {
    uint64_t skip_unit, skip_supp, skip_none, skip_sr, skip_deliv; /* checks skipped, by reason */
    uint64_t enter;                                                /* checks that delivered */
    uint64_t suppressed;                                           /* skipped by suppression or budget */
} OverlayCiDiag;
/* Skipped by unit, by suppression, with nothing pending, by the status
 * register, with nothing deliverable; and delivered. Outs may be null. */
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr,
                                     uint64_t* deliv, uint64_t* enter);
int overlay_unit_defer_enabled(void);
int overlay_loader_call_unit_depth(void);

/* Bus hooks on stores. */
extern void (*g_overlay_flush_pending_cycles)(void);
void overlay_loader_note_code_write(uint32_t offset, uint32_t size);
void overlay_loader_active_write_check(uint32_t offset, uint32_t size);

/* ---- cache, manifests and candidates ---- */
typedef struct OverlayManFunc {
    uint32_t entry;     /* guest entry as written, segment bits included */
    uint32_t crc;       /* CRC-32 of the ranges' bytes */
    int32_t valid;      /* 1 */
    uint32_t start[16]; /* range starts as written (KSEG0) */
    uint32_t len[16];   /* range lengths, bytes */
    int32_t nranges;    /* 0..16 */
} OverlayManFunc;

/* Parses a range manifest (text or file); a newly allocated array the caller
 * frees, or null for no manifest, no function or any fault. */
OverlayManFunc* overlay_parse_manifest_text(const char* text, size_t size, int* count, uint64_t* pair_id,
                                            int* pair_present, int* provenance, uint32_t* segment);
OverlayManFunc* parse_manifest(const char* path, int* count, uint64_t* pair_id, int* pair_present,
                               int* provenance, uint32_t* segment);
int man_structurally_valid(const OverlayManFunc* f);
uint32_t cache_seg_from_path(const char* path);
int cache_path_is_bios_resident(const char* path);
int cache_path_equal(const char* a, const char* b);
int path_component_eq(const char* path, const char* name);
void scan_cache_dir(void);
void rebuild_lazy_manifest_index(void);
/* Registered candidates (> 0), -1 for a duplicate of a loaded pair, 0 when
 * refused (the reason is the last message). */
int load_one_dll(const char* path);
int load_bios_resident_shards(void);
/* 1 when an indexed library named for region and CRC key describes code
 * that all matches guest RAM now (nothing is loaded or updated). */
int overlay_loader_has_cached_crc(uint32_t region, uint32_t crc_key);
int ranges_delay_slots_hashed(const uint32_t* start, const uint32_t* len, int count);
int range_candidate_matches(int candidate, uint32_t phys);
int loaded_pair_find(int rank, int provenance, uint64_t pair_id, const OverlayManFunc* funcs, int count);
int cache_entry_suppress_for_shortfall(int entry, int need);

/* ---- publishing ---- */
/* A library the compile command announced, checked and mapped on the
 * worker's thread; committed (or discarded) on the emulation thread. */
typedef struct OverlayPrepared OverlayPrepared;
OverlayPrepared* overlay_loader_prepare_published(const char* path); /* null when refused */
int overlay_loader_commit_published(OverlayPrepared* prepared);      /* load_one_dll's result; consumes it */
void overlay_loader_discard_prepared(OverlayPrepared* prepared);     /* null is ignored */
void overlay_loader_rescan(void);
/* The shard flavour this run loads and asks the compiler for: 0 plain, 1
 * with the precision-geometry hooks. Each has its own cache folder. A change
 * after start-up leaves the other flavour's libraries unloaded (those
 * already running stay) and scans the new folder. Returns the flavour. */
int overlay_loader_set_flavour(int flavour);
int overlay_loader_flavour(void);

/* ---- diagnostics ---- */
typedef struct OverlayLoaderCounters {
    uint64_t valid_count;   /* candidates in state 0 */
    uint64_t no_manifest;   /* exported functions without a manifest record */
    uint64_t cand_overflow; /* functions not registered for lack of room */
    uint64_t pair_aliases, rehashes, rehash_miss, invalidations, stale_blocked, revalidations, gen_fastpath;
    uint64_t load_last_us, load_max_us, load_total_us; /* library load times, microseconds */
    uint32_t last_crc;                                 /* CRC of the latest validation, 0 = not in RAM */
    uint64_t bad_entry_count;
    uint32_t bad_entry_pc, bad_entry_owner;
    uint64_t disp_native, disp_interp, would_run_native, segment_native, segment_alias_interp, selfmod;
    uint64_t native_calls_total;
    uint32_t last_write_pc, last_write_addr, last_write_size;
} OverlayLoaderCounters;
const OverlayLoaderCounters* overlay_loader_counters(void);

typedef struct OverlayCacheEntryInfo {
    uint32_t region, crc_key, seg; /* from the name and the folder */
    int32_t man_funcs, indexed_funcs;
    int32_t rank, indexed, load_failed, bios_resident, suppressed;
    const char* path;
} OverlayCacheEntryInfo;
int overlay_loader_cache_count(void);
int overlay_loader_cache_entry(int index, OverlayCacheEntryInfo* out);
int overlay_loader_lazy_record_count(void);
int overlay_loader_loaded_path_count(void);
int overlay_loader_library_count(void); /* libraries that registered candidates */
/* Library image warm-up: jobs not yet finished, images mapped, and the
 * slot state of a cache entry (0 idle, 1 queued, 2 mapped, 3 cancel
 * requested, -1 failed). */
extern int g_overlay_image_warm_pending;
extern int g_overlay_image_warm_loaded;
int overlay_loader_warm_state(int entry);
/* Region starts a lazy load was tried for (at most 256); returns the count. */
int overlay_loader_checked_regions(uint32_t* out, int capacity);

/* JSON dumps into buf (always terminated); each returns the characters
 * written and stops adding elements when the buffer runs short. */
size_t overlay_loader_dump_candidates(char* buf, size_t size);
size_t overlay_loader_dump_candidates_at(uint32_t address, char* buf, size_t size);
size_t overlay_loader_dump_lazy_at(uint32_t address, char* buf, size_t size);
size_t overlay_loader_dump_native_ring(char* buf, size_t size);
size_t overlay_loader_dump_shadow(char* buf, size_t size);
size_t overlay_loader_dump_shadow_detail(char* buf, size_t size);
/* Shadow comparison: the interpreter runs a selected candidate's call (its
 * result stands), the native code replays it on a copy; a divergence keeps
 * the candidate off its exact entry for good. */
int overlay_loader_set_diff_mode(int on);
int psx_overlay_shadow_diff_active(void);
/* Marks a comparison as running (1) or not (0) without running one. Tests only. */
void overlay_loader_set_shadow_active_for_tests(int on);
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* detail_addr);
/* The comparison log as JSON; records written, -1 when it cannot be written. */
int overlay_loader_write_fp_file(const char* path);
/* Getters; every out pointer may be null. */
void overlay_loader_get_status(int* active, int* valid, int* nchecked, char* cache_root, size_t root_cap,
                               char* game_id, size_t game_cap, uint32_t* regions, int regions_cap,
                               int* regions_copied, uint32_t* last_crc, int* last_file_found);
void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us);
/* The hottest native entry since the last take (sampling: PSX_RUNTIME_PERF_DIAG). */
void overlay_loader_take_hot_native(uint32_t* entry, uint64_t* calls);
void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* pc, uint64_t* count);
int overlay_loader_range_link_count(void);
int overlay_loader_range_index_overflow(void);
int overlay_loader_lazy_manifest_count(void);
int overlay_loader_lazy_manifest_overflow(void);

typedef struct OverlayCandidateInfo {
    uint32_t addr, seg, crc; /* physical entry, segment bits, manifest CRC */
    int32_t state;           /* 0 valid, 1 stale, 2 blacklisted */
    int32_t dll, rank, nranges, next;
} OverlayCandidateInfo;
int overlay_loader_candidate(int index, OverlayCandidateInfo* out);
int overlay_loader_candidate_first(uint32_t phys); /* first of its chain, -1 none */
#ifdef __cplusplus
}
#endif
#endif
