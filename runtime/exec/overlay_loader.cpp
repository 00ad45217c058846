/* Overlay loader: finds native shard libraries in the overlay cache, checks
 * them against their range manifests and the library interface, registers
 * their functions as candidates and runs a candidate natively while the
 * guest words it was built from are unchanged. Called by the fallback
 * dispatcher and the interpreter (dispatch), the bus (store hooks), the
 * code-validity guard (restores), the overlay worker (init) and diagnostics.
 *
 * Design notes:
 * - Every refusal leaves the code to the interpreter and says why in the
 *   256-character last message; no cache file is ever deleted.
 * - A cache file or folder not owned by this user, or writable by group or
 *   others, is never opened. A library is examined (exports from its ELF
 *   .dynsym) and loaded through one checked descriptor, /proc/self/fd/N,
 *   which stays open while the library is loaded so the name cannot be
 *   taken by another file.
 * - Candidates are only added. A candidate's val_gen is the page-generation
 *   sum of its ranges at its last CRC; an unchanged sum answers the validity
 *   question without reading RAM. Range ends and sums are 64-bit.
 * - The native call path keeps no object with a destructor: escapes longjmp
 *   across it. */
#include "runtime/exec/overlay_loader.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "include/psx_runtime.h"
#include "mods/mod_runtime_hooks.h"
#include "netplay/psx_netplay.h"
#include "platform/dynlib.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/thread.h"
#include "platform/names.h"
#include "runtime/core/crc32.h"
#include "include/psx_cycles_inline.h"
#include "runtime/core/gte.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_icache.h"
#include "runtime/exec/cross_probe.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_path_canon.h"
#include "runtime/exec/overlay_posix.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/exec/psx_precise_slice.h"
#include "runtime/gpu/pgxp.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_aspect_cone.h"
#include "runtime/gpu/ws_cull_sites.h"
#include "runtime/gpu/ws_interp_sites.h"
#include "runtime/devices/card_data_writes.h"
#include "state/parity_trace.h"

extern "C" {
// The size a range must fit into after masking with g_psx_ram_mask. range_fits_ram reads it at
// every check, so a range that fits a large RAM setting is refused under a smaller one instead of
// being read past the end of guest RAM.
extern uint32_t g_psx_ram_size;
extern uint64_t s_frame_count;         // host frames, for the native call ring
extern int g_debug_wtrace_store_armed;  // the write trace watches stores: they take the bus
}

namespace {

// Fixed capacities of the arrays in Tables; nothing grows at run time. Code that adds a record
// compares its count with the matching constant first, and on a full table it sets an overflow
// flag, suppresses the library or leaves a message, so the code concerned falls back to the
// interpreter. kCacheIdxCap also sizes the warm slots, which are indexed like the cache entries.
constexpr int kCacheIdxCap = 4096;
constexpr int kCandCap = 32768;
constexpr int kLazyCap = 65536;
constexpr int kLazyLinkCap = 524288;
constexpr int kRangeLinkCap = 262144;
constexpr int kMaxLoaded = 4096;
constexpr int kOwnerCap = 4096;
constexpr int kPairCap = 4096;
// The page indexes cover physical addresses below kRamLimit in 4 KiB pages: 0x800000 >> 12 is
// 0x800, which is 2048. Changing one of the two constants without the other would let a page
// number run past the page arrays.
constexpr int kPages = 2048;
constexpr uint32_t kRamLimit = 0x800000u;
// Together with the configuration hash and the flavour, these two name the folder that tier_folder
// reads, for example cg18_0bea7895_gc00000001_f0 for a configuration hash of 1 and flavour 0.
// Libraries under another version or hash lie in other folders, so a change here leaves them
// unread.
constexpr int kCgVersion = 18;
constexpr uint32_t kCgHash = 0x0BEA7895u;

// One library file found by a scan. man_funcs is the number of functions in its manifest, and
// indexed_funcs the number that got a lazy record; code that needs the whole library compares the
// two, because a full lazy table or a function without ranges leaves indexed_funcs smaller.
// load_failed and suppressed both keep the entry from being chosen for a lazy load.
struct CacheEntry {
    uint32_t region, crc_key, seg;
    uint64_t write_time;
    int32_t man_funcs, indexed_funcs;
    uint8_t rank, indexed, load_failed;
    int32_t bios_resident, suppressed;
    // A remembered answer to whether this path has been loaded. It holds while loaded_seen equals
    // s_nloaded_paths, so any newly recorded path makes cache_entry_loaded search again; a new
    // entry starts at -1, which equals no count.
    int32_t loaded_seen, loaded;
    char path[768];
};

// One manifest function of an indexed library. It lets the loader compare RAM with the function's
// ranges before it opens the library. gen_sum is the page-generation sum at the last CRC, so
// lazy_man_matches can repeat its last answer while the pages stand.
struct LazyRec {
    int32_t entry;
    OverlayManFunc fn;
    uint32_t gen_sum;
    uint8_t state;  // 0 matches RAM, 1 does not, 255 not yet known
    // Two singly linked chains run through the same record, both ended by -1: next_bucket joins
    // records whose entries share a hash16 value, and next_bundle joins the records of one
    // library.
    int32_t next_bucket, next_bundle;
};

// A node of a per-page list. rec is an index into the lazy array or into the candidate array,
// depending on which link pool the node comes from; next is an index into that same pool, -1 at
// the end.
struct Link {
    int32_t rec, next;
};

// One callable native function. addr and start are physical, with the segment bits held apart in
// seg, so code at one physical place under two segments gives two candidates on the same chain.
// Other tables, the active stack and the direct call sites refer to a candidate by its index, so a
// registered candidate must not move.
struct Cand {
    uint32_t addr, seg;
    psx_native_fn fn;
    uint32_t start[16], len[16];
    int32_t nranges;
    uint32_t crc, val_gen;
    int32_t state;  // 0 valid, 1 stale, 2 blacklisted
    int32_t dll;
    uint8_t rank;
    int32_t next;
    uint32_t diff_passes;
    // Set when a comparison ended in a difference or its native run was left by an escape.
    // Dispatch then returns 0 for this candidate and the interpreter runs the code, though the
    // candidate itself may still be valid against RAM.
    int32_t device_touch;
    uint64_t val_epoch;  // code-write epoch at which it was last found valid, 0 = none
};

// Slot of an open-addressed table from physical entry to the first candidate of its chain. Because
// address 0 marks an empty slot, an entry at physical address 0 cannot be looked up; cand_first
// turns it away.
struct IdxSlot {
    uint32_t addr;  // physical entry, 0 = empty
    int32_t first;
};

// What is remembered of a loaded library that carried a pair id: a private copy of its manifest
// functions, allocated with malloc at load and freed at shutdown. loaded_pair_find uses it to
// recognise the same library under a second file name.
struct Pair {
    uint64_t id;
    OverlayManFunc* funcs;
    int32_t count, rank, provenance;
};

// What a candidate's dll index leads to: the cycle flush function to install while its code runs,
// and the mapping with its descriptor. Both of the latter belong to this record from a successful
// load until shutdown.
struct Owner {
    psx_overlay_flush_fn flush;
    platform::DynLib* lib;
    int fd;
};

// Remembers that an address had nothing native to offer. It holds while all three generations
// stand: the interpreter's code generation, the count of writes to watched code and the loader's
// own generation. A change in any of them makes the next dispatch search again.
struct MissEntry {
    uint32_t addr, code_gen, watched_gen, loader_gen;
};

// Last answer of overlay_find_by_range for one segment and address. A positive result is checked
// again before use, and a result of -1 does not count as a hit.
struct RangeCacheEntry {
    uint32_t key, gen;
    int32_t result;
};

// The loader's large tables in one zeroed allocation. Zero means empty for the address-keyed
// slots, but the chain heads need -1, which overlay_loader_init and lazy_clear write as 0xFF
// bytes.
struct Tables {
    CacheEntry cache[kCacheIdxCap];
    LazyRec lazy[kLazyCap];
    int32_t lazy_entry_head[65536], lazy_entry_tail[65536];
    int32_t lazy_bundle_head[kCacheIdxCap];
    int32_t lazy_page_head[kPages], lazy_page_tail[kPages];
    Link lazy_links[kLazyLinkCap];
    Cand cand[kCandCap];
    IdxSlot idx[65536];
    int32_t range_page_head[kPages], range_page_tail[kPages];
    Link range_links[kRangeLinkCap];
    // One bit per aligned word below kRamLimit: 0x800000 / 4 / 32 gives 65536 words of 32 bits. A
    // set bit says that a manifest or candidate has its entry there, not that it matches RAM at
    // present.
    uint32_t exact_entry_bitmap[kRamLimit / 4 / 32];
    Owner owners[kOwnerCap];
    char loaded_paths[kMaxLoaded][768];
    Pair pairs[kPairCap];
    MissEntry miss[16384];
    RangeCacheEntry range_cache[16384];
};

Tables* T;  // allocated by the first init

// ---- loader state ----
int s_active;
int s_native_exec = 1;
int s_load_freeze;
char s_cache_dir[512];
char s_game_id[64];
uint32_t s_config_hash;
int s_flavour;  // 1: the shards carry the precision-geometry hooks
// A refusal reason names a cache path (up to 1023 bytes) before it says why.
constexpr size_t kWhyBytes = 1536;
// Room for two cache paths and the reason, so a deep cache folder never cuts
// off why a library was refused.
char s_last_msg[4096];
OverlayCallbacks s_callbacks;

int s_cache_idx_count;
int s_lazy_man_n, s_lazy_range_link_n, s_lazy_man_overflow;
int s_cand_n, s_range_link_n, s_range_index_overflow;
// Moves with each registered candidate, so cached range answers from before it are dropped: a
// newcomer may outrank the one that was found. It skips 0 on wrap.
uint32_t s_range_candidate_generation = 1;
int s_ndlls, s_nloaded_paths, s_loaded_pair_n;
// Both start at 1 so that a zeroed miss record, with generations of 0, cannot pass for a
// remembered miss. When either wraps to 0, the miss table is cleared and the count goes back to 1.
uint32_t s_lazy_loader_gen = 1, s_lazy_watched_code_gen = 1;
// Counts the bus's reports of writes into watched code (and state loads).
// Page generations change only with such a report, so a candidate found
// valid at the current epoch needs no generation sum. Never wraps.
uint64_t s_code_write_epoch = 1;
// The switch epoch: moves with everything a library's direct call site
// relies on (code writes, loads and unloads, candidate changes, state
// loads, the loader's switches). A site's resolution holds while it stands.
// Never reset, so a site of a library kept mapped cannot match a new run.
uint64_t s_switch_epoch = 1;
// Must follow every change that could make a stamped direct call site wrong. A site compares its
// stamp with this number and nothing else, so a change without a bump would let it go on calling a
// candidate that dispatch would now refuse.
void switch_bump() {
    ++s_switch_epoch;
}
// Region starts that try_load_region has looked for, without duplicates and at most 256; later
// ones are searched all the same but not listed. The list feeds the status calls and steers
// nothing.
uint32_t s_checked[256];
int s_nchecked, s_last_file_found;

OverlayLoaderCounters s_ctr;

// ---- dispatch state ----
int32_t s_active_stack[64];
// Number of entries in s_active_stack, which holds the candidate indices of the native calls in
// progress with the innermost last. The write check walks it to find running code that has just
// been overwritten, and direct calls take their caller from its top.
int s_active_depth;
// Physical entry of the innermost native call, 0 outside one. native_call saves the previous value
// and puts it back, so nested calls show the right function after the inner one returns.
uint32_t s_native_inprogress;
uint32_t s_native_block[64];
int s_native_block_n;
uint64_t s_native_block_hits;
uint32_t s_cps_probe_pc;
OverlayCpsProbe s_probe;

// ---- interrupt checks inside native code ----
int s_suppress_irq;
// With suppression on, a rate limit of 0 suppresses every check and a limit of n lets each nth one
// through; s_irq_callcount is the running count for that.
uint32_t s_irq_ratelimit, s_irq_callcount;
uint32_t s_irq_budget_cycles;
uint64_t s_irq_last_check_cycle = UINT64_MAX;  // none yet
int s_irq_suppress_cdrom_only, s_irq_defer_cdrom, s_irq_post_dispatch_pump;
int s_unit_defer = -1;  // read on first use
OverlayCiDiag s_ci;

// ---- native call ring and hot entries ----
struct NRing {
    // One native call. returned is 0 from the start and becomes 1 after the function comes back,
    // so a record that stays at 0 marks a call still running or one left by an escape.
    uint32_t addr, crc, frame;
    uint64_t seq;  // from 1; 0 = empty
    int32_t returned;
};
constexpr uint32_t kNRing = 16384;
NRing* s_nring;  // allocated with the first native call
uint64_t s_nring_seq;
// Call counter for one entry, in a small table without chains: an entry that lands on a slot held
// by another takes it over and starts at 1, so the counts are approximate when two busy functions
// share a slot.
struct HotSlot {
    uint32_t entry;
    uint64_t calls;
};
HotSlot s_native_hot[256];
int s_native_hot_enabled;
uint64_t s_diffgate_interp;

// ---- shadow comparison ----
struct ShadowDiv {
    uint64_t seq;
    uint32_t addr;
    int32_t kind, index;
    uint64_t cyc_native, cyc_interp;  // relative to the start
    uint32_t trace_entries, replay_pos;
    int32_t trace_kind;
    uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
    int32_t reg;
    uint32_t v_native, v_interp;
    int32_t hi, lo;
};
// Limits the stored differences; run_shadow_diff also keeps at most 16 for one entry, so a single
// function that differs each time cannot fill the table.
constexpr int kShadowRecCap = 512;
int s_diff_mode;
uint32_t s_diff_addr;
int s_in_shadow;
// The fast context generated libraries read the runtime's state through,
// and the answer for the running native call of what they may do in line.
OverlayFastContext s_fast;
// Generated code reads this through the pointer in the fast context, so native_call can change the
// answer for a call without touching the library. Zero sends every access and check through the
// runtime, as the comparison's native run needs.
uint32_t s_call_gate;
// Tells the two halves of a comparison apart: -1 during the interpreter's reference run, the
// candidate's index while its native code replays. The escape clean-up blames the candidate only
// in the second case.
int s_shadow_cand = -1;
uint64_t s_shadow_epoch;
int s_shadow_scheduler_bail;
ShadowDiv s_sdiv[kShadowRecCap];
int s_sdiv_n;
uint64_t s_shadow_calls, s_shadow_divs, s_shadow_skipped_dev;
uint32_t s_shadow_escapes, s_shadow_escapes_native;
int s_detail_captured;
uint32_t s_detail_addr, s_detail_native[34], s_detail_interp[34];
// Runtime settings that a comparison overrides for its duration. They sit in a static object
// rather than in locals because an escape may unwind run_shadow_diff, and shadow_restore then
// still has to find them.
struct ShadowSaved {
    int suppress, native_exec, mmio_watch, phase, call_bail;
    uint32_t ratelimit, func_addr, callcount;
    uint64_t suppressed;
} s_shadow_saved;
// Which replay layers are open right now. shadow_escape_cleanup closes just these, since an escape
// can come before they were opened or after they were closed.
bool s_shadow_gte_open, s_shadow_cycles_open;

// ---- library image warm-up ----
enum : int { kWarmIdle = 0, kWarmQueued = 1, kWarmLoaded = 2, kWarmCancel = 3, kWarmFailed = -1 };
// Hand-over point between the warm thread and the loader. A slot goes from idle to queued when a
// job is made; the warm thread then moves it to loaded or failed, unless the loader has set it to
// cancel first. Every hand-over is a compare-exchange, so just one side ends up owning the image
// and its descriptor.
struct WarmSlot {
    std::atomic<int> state;
    platform::DynLib* lib;  // written by the warm thread before state 2
    int fd;
};
// Carries its own copy of the path, so the warm thread does not read the cache index, which the
// loader may change meanwhile.
struct WarmJob {
    int entry;
    char path[768];
};
WarmSlot s_image_warm[kCacheIdxCap];
int s_image_warm_enabled = 1;
uint64_t s_image_warm_not_before_ms;
int s_capacity_warm_dropped;
platform::Thread* s_warm_thread;
std::atomic<int> s_warm_stop;

// Milliseconds from the host counter. At 1,000,000,000 ticks a second the divisor is 1,000,000; a
// frequency below 1000 would give a divisor of 0, so 1 is used instead. An unknown frequency
// answers 0.
uint64_t host_ms() {
    const platform::HostClock& c = platform::host_clock();
    const uint64_t f = c.frequency(c.user);
    return f ? c.counter(c.user) / (f / 1000 ? f / 1000 : 1) : 0;
}

// ---- comparison log ----
constexpr uint64_t kFpRing = 65536;
int s_fp_enabled = -1;  // read on first use
OverlayFpRecord* s_fp;  // allocated on first record
uint64_t s_fp_seq;

void set_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void set_msg(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
    va_end(ap);
}

bool replace_suffix(const char* path, const char* suffix, char* out, size_t cap);
const char* base_name(const char* path);
int cache_find(const char* path);

// Refusal lines printed since init: a rescan that meets the same refusal
// again stays quiet.
std::unordered_set<std::string>* s_refusals_printed;

// Moves a refused cache file out of the loader's and the compiler's sight
// under a name no other file has (an earlier refused copy is kept too);
// answers the new name's last component, or "" when nothing was moved.
std::string move_aside(const char* path) {
    if (!overlay_posix_file_exists(path)) return {};
    const unsigned long long stamp = (unsigned long long)time(nullptr);
    // The stamp has whole-second resolution, so several refusals of one file within a second need
    // the numbered suffix: the first try has none, then -1, -2 and so on up to -99.
    for (int n = 0; n < 100; ++n) {
        char to[1024];
        const int w = n ? snprintf(to, sizeof to, "%s.refused-%llu-%d", path, stamp, n)
                        : snprintf(to, sizeof to, "%s.refused-%llu", path, stamp);
        if (w <= 0 || (size_t)w >= sizeof to) return {};
        // RENAME_NOREPLACE makes the kernel refuse with EEXIST instead of overwriting an earlier
        // copy, without a gap between test and rename. Any other error, such as a read-only
        // folder, ends the attempt and leaves the file in place.
        if (renameat2(AT_FDCWD, path, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return base_name(to);
        if (errno != EEXIST) return {};
    }
    return {};
}

// One console line per distinct refusal of a cache file; its reason is also
// the last message. With `heal` the refused library (or range file) and its
// partner are moved aside first, so the next autocompile builds the pair
// again instead of skipping it as present; the line names where they went.
void cache_refusal(const char* library, bool heal, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void cache_refusal(const char* library, bool heal, const char* fmt, ...) {
    // Sized to the text: the reason comes after the path and must survive it.
    std::string why;
    va_list ap, again;
    va_start(ap, fmt);
    // The first vsnprintf only measures the text and uses up ap, so the second one needs its own
    // copy of the arguments.
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) {
        // vsnprintf writes a terminating zero, so the string gets one byte more than the text
        // during formatting and gives it up afterwards.
        why.resize((size_t)n + 1);
        vsnprintf(why.data(), why.size(), fmt, again);
        why.resize((size_t)n);
    }
    va_end(again);
    std::string line = why;
    if (heal && library) {
        char ranges[800];
        std::string lib_aside = move_aside(library), man_aside;
        if (replace_suffix(library, ".ranges", ranges, sizeof ranges)) man_aside = move_aside(ranges);
        if (!lib_aside.empty() || !man_aside.empty()) {
            // Not tried again this run: the autocompile publishes the new pair.
            if (T) {
                const int e = cache_find(library);
                // The index still lists the file under its old name. Marking the entry keeps
                // lazy_entry_eligible from offering a library whose file has just been moved.
                if (e >= 0) T->cache[e].load_failed = 1;
            }
            line += "; moved aside as ";
            line += !lib_aside.empty() ? lib_aside : man_aside;
            if (!lib_aside.empty() && !man_aside.empty()) line += " and " + man_aside;
            line += " for a rebuild";
        }
    }
    snprintf(s_last_msg, sizeof s_last_msg, "%s", why.c_str());
    if (!s_refusals_printed) s_refusals_printed = new std::unordered_set<std::string>;
    // The whole line is the key, including the names of files moved aside. A rebuilt library that
    // is refused and moved again therefore prints a new line, while an unchanged refusal met at
    // each rescan prints once.
    if (!s_refusals_printed->insert(line).second) return;
    printf("karvo: overlay cache: %s\n", line.c_str());
    fflush(stdout);
}

// A range file that is missing, or one of this user that the parser refused:
// the pair is built again. One that cannot be opened safely (another
// user's, writable by others) is left alone.
bool manifest_rebuildable(const char* man) {
    // A missing manifest counts as rebuildable, since there is nothing of another user's to
    // disturb. Otherwise the file is opened just to learn whether it passes the ownership check,
    // and is closed again unread.
    if (!overlay_posix_file_exists(man)) return true;
    char why[kWhyBytes];
    const int fd = overlay_posix_open_trusted(man, why, sizeof why);
    if (fd < 0) return false;
    close(fd);
    return true;
}

void release_owner_lib(platform::DynLib* lib, int fd);

char s_cache_root_canon[768];
int s_cache_root_canon_ok;

// The cache root's canonical form, computed on first use after init.
bool ensure_root_canon() {
    // Once found, the canonical root is kept until the next init. A failure is not remembered, so
    // a cache folder that appears later is picked up by the next call.
    if (s_cache_root_canon_ok) return true;
    if (!overlay_path_canonicalize(s_cache_dir, s_cache_root_canon, sizeof s_cache_root_canon)) {
        set_msg("publication rejected: cache root %s does not canonicalize", s_cache_dir);
        return false;
    }
    s_cache_root_canon_ok = 1;
    return true;
}

bool ensure_tables() {
    if (T) return true;
    T = (Tables*)calloc(1, sizeof(Tables));
    return T != nullptr;
}

uint32_t hash16(uint32_t v) {
    // The low half of a product depends only on the low halves of its factors, so the segment bits
    // of v have no effect: 0x80012340 and 0x00012340 share a bucket. try_load_region relies on
    // this when it looks up a physical address among records filed by full address. Entries with
    // equal low 16 bits collide, so walkers must compare the entry itself.
    return (v * 0x9E3779B1u) & 0xFFFFu;
}

// The three segments that hold guest RAM: KUSEG, KSEG0, KSEG1.
bool ram_segment(uint32_t a) {
    // The top three bits select the segment: 0x80010000 >> 29 is 4 and 0xA0010000 >> 29 is 5. This
    // judges the segment alone; whether the address falls inside RAM is a separate question.
    const uint32_t top = a >> 29;
    return top == 0 || top == 4 || top == 5;
}

// A range that lies in guest RAM as it is now; 64-bit end.
bool range_fits_ram(uint32_t start, uint32_t len) {
    // The limit is tested before the mask, so an address above 8 MiB is refused rather than folded
    // into RAM. With a mask of 0x1FFFFF and a size of 0x200000, start 0x801FFFF0 and length 0x20
    // give an end of 0x200010, which is too far. An empty range never fits.
    if ((start & 0x1FFFFFFFu) >= kRamLimit || len == 0) return false;
    const uint32_t off = start & g_psx_ram_mask;
    return (uint64_t)off + len <= (uint64_t)g_psx_ram_size;
}

// Adds up the write generations of the pages under the ranges, modulo 2^32. The value is compared
// for equality alone; its size means nothing. Ranges outside RAM add nothing, and ranges_crc is
// what refuses them.
uint32_t ranges_gen_sum(const uint32_t* start, const uint32_t* len, int n) {
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i)
        if (range_fits_ram(start[i], len[i]))
            sum += overlay_watch_pagegen_sum(start[i] & g_psx_ram_mask, len[i]);
    return sum;
}

// CRC-32 of the ranges in order; false when one of them is not in RAM.
bool ranges_crc(const uint32_t* start, const uint32_t* len, int n, uint32_t* out) {
    // One running CRC goes through all ranges, so their order matters and must be the manifest's.
    // The complement is taken once, after the last range. On failure the output is left as it was,
    // and callers supply their own default.
    uint32_t c = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i) {
        if (!range_fits_ram(start[i], len[i])) return false;
        c = crc32_update(c, g_psx_ram + (start[i] & g_psx_ram_mask), len[i]);
    }
    *out = ~c;
    return true;
}

// The generation shortcuts depend on this: the bus reports writes for watched code, so a range
// that is never watched would look unchanged for ever.
void watch_ranges(const uint32_t* start, const uint32_t* len, int n) {
    for (int i = 0; i < n; ++i)
        if (range_fits_ram(start[i], len[i])) overlay_watch_set_range(start[i] & g_psx_ram_mask, len[i]);
}

// Physical entry 0x10004 sets bit 1 of word 0x200: 0x10004 >> 7 is 0x200, and 0x10004 >> 2 is
// 0x4001, whose low five bits are 1. overlay_loader_is_candidate reads with the same arithmetic.
// Misaligned entries and those above the limit are ignored.
void bitmap_set_entry(uint32_t entry) {
    const uint32_t p = entry & 0x1FFFFFFFu;
    if ((p & 3) || p >= kRamLimit) return;
    T->exact_entry_bitmap[p >> 7] |= 1u << ((p >> 2) & 31);
}

// Turns a library path into that of a companion file, for example a/b.so into a/b.ranges where the
// library suffix is .so. It answers false when the path does not end in the library suffix or the
// result would be cut off, so a shortened path is never opened.
bool replace_suffix(const char* path, const char* suffix, char* out, size_t cap) {
    const size_t sl = sizeof platform::kSharedLibrarySuffix - 1;
    const size_t n = strlen(path);
    if (n < sl || strcmp(path + n - sl, platform::kSharedLibrarySuffix) != 0) return false;
    const int w = snprintf(out, cap, "%.*s%s", (int)(n - sl), path, suffix);
    return w > 0 && (size_t)w < cap;
}

const char* base_name(const char* path) {
    const char* s = strrchr(path, '/');
    return s ? s + 1 : path;
}

// Set, non-empty and not starting with "0".
bool env_on(const char* name) {
    return platform::env_switch(name, platform::EnvRule::OnUnlessZeroOrEmpty, false);
}

// The end is exclusive and computed in 64 bits: start 0xFFFFFFF0 with length 0x20 ends at
// 0x100000010 instead of wrapping to 0x10.
bool range_contains(uint32_t start, uint32_t len, uint32_t addr) {
    return start <= addr && (uint64_t)addr < (uint64_t)start + len;
}

// ---- cache index ----

int cache_find(const char* path) {
    for (int i = 0; i < s_cache_idx_count; ++i)
        if (cache_path_equal(T->cache[i].path, path)) return i;
    return -1;
}

int loaded_path_index(const char* path) {
    for (int i = 0; i < s_nloaded_paths; ++i)
        if (cache_path_equal(T->loaded_paths[i], path)) return i;
    return -1;
}

// Saves a string search over all loaded paths for each record that the lazy lookup visits. It
// works because paths are only appended during a run, so an equal count means an equal list.
bool cache_entry_loaded(int e) {
    CacheEntry& c = T->cache[e];
    if (c.loaded_seen != s_nloaded_paths) {
        c.loaded = loaded_path_index(c.path) >= 0 ? 1 : 0;
        c.loaded_seen = s_nloaded_paths;
    }
    return c.loaded != 0;
}

// Scans use the canonical root when it has one, so every library path the
// loader records is the path publication compares with.
const char* cache_base() {
    return s_cache_root_canon_ok ? s_cache_root_canon : s_cache_dir;
}

// Builds a path such as root/game/gcc/arch/cg18_..._f0 and answers false when it does not fit. The
// flavour is the last character, which warn_on_cgtag_mismatch makes use of.
bool tier_folder(const char* tier, char* out, size_t cap) {
    const int w = snprintf(out, cap, "%s/%s/%s/%s/cg%d_%08x_gc%08x_f%d", cache_base(), s_game_id, tier,
                           platform::kArchitectureText, kCgVersion, kCgHash, s_config_hash, s_flavour);
    return w > 0 && (size_t)w < cap;
}

void scan_one_cache_dir(const char* dir, int rank) {
    // Adds the libraries of one folder to the index. The list is a single block of zero-terminated
    // names ended by an empty one, and the caller frees it. A null list means there is nothing to
    // scan.
    int n = 0;
    char* names = overlay_posix_list(dir, platform::kSharedLibrarySuffix, &n);
    if (!names) return;
    if (n > 0) {
        char why[kWhyBytes];
        if (!overlay_posix_dir_trusted(dir, why, sizeof why)) {
            cache_refusal(nullptr, false, "overlay cache %s refused: %s -- its libraries run interpreted", dir, why);
            free(names);
            return;
        }
    }
    for (const char* nm = names; *nm; nm += strlen(nm) + 1) {
        uint32_t region, key;
        // Files whose names do not give a region and a key are passed over without a message, so
        // the folder may hold other things beside the shards.
        if (!psx_overlay_cache_name_parse(nm, &region, &key)) continue;
        if (s_cache_idx_count >= kCacheIdxCap) {
            set_msg(
                "*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED \xE2\x80\x94 their regions "
                "will run "
                "interpreted. Raise CACHE_IDX_CAP.",
                kCacheIdxCap, dir);
            break;
        }
        char path[768];
        const int w = snprintf(path, sizeof path, "%s/%s", dir, nm);
        if (w <= 0 || (size_t)w >= sizeof path) continue;
        // A rescan meets files it already knows. Their entries are kept as they are, so
        // load_failed and suppressed survive and a refused library is not tried again merely
        // because the folder was read again.
        if (cache_find(path) >= 0) continue;
        CacheEntry& c = T->cache[s_cache_idx_count++];
        memset(&c, 0, sizeof c);
        c.region = region;
        c.crc_key = key;
        c.seg = cache_seg_from_path(path);
        c.write_time = overlay_posix_write_time(path);
        c.rank = (uint8_t)rank;
        c.loaded_seen = -1;
        c.bios_resident = cache_path_is_bios_resident(path);
        memcpy(c.path, path, (size_t)w + 1);
    }
    free(names);
}

void cache_remove(int i) {
    // The last entry takes the freed place, so indices into the cache shift and the lazy records
    // must be rebuilt afterwards, as scan_cache_dir does. An index of -1 is ignored, which lets a
    // caller pass the result of cache_find unchecked.
    if (i < 0 || i >= s_cache_idx_count) return;
    T->cache[i] = T->cache[--s_cache_idx_count];
}

// Exports of a library read from its ELF .dynsym through a checked
// descriptor; nothing of the library runs.
bool read_exports(int fd, std::vector<std::string>& names, std::string* err) {
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return platform::elf_list_exports(proc, names, err);
}

// The reader returns the names sorted.
bool has_export(const std::vector<std::string>& names, const char* want) {
    return std::binary_search(names.begin(), names.end(), std::string(want));
}

// Asks each library of a folder for its interface number ahead of any load. The marker file spares
// later starts the work: it is named after the number, so a runtime with another interface finds
// no marker and sweeps again.
void abi_preflight_sweep(const char* dir) {
    char marker[1200];
    const int mw = snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir, PSX_OVERLAY_ABI);
    if (mw <= 0 || (size_t)mw >= sizeof marker) return;
    if (overlay_posix_file_exists(marker)) return;
    int n = 0;
    char* names = overlay_posix_list(dir, platform::kSharedLibrarySuffix, &n);
    if (!names) return;
    char why[kWhyBytes];
    if (n > 0 && !overlay_posix_dir_trusted(dir, why, sizeof why)) {
        free(names);
        return;  // the scan already refused the folder
    }
    const size_t sl = sizeof platform::kSharedLibrarySuffix - 1;
    int kept = 0, rejected = 0;
    for (const char* nm = names; *nm; nm += strlen(nm) + 1) {
        const size_t len = strlen(nm);
        // Accepts two name shapes by length: 17 characters with an underscore at position 8, or 26
        // with underscores at 8 and 17, that is two or three groups of eight, followed by the
        // library suffix.
        if (!((len == 17 + sl && nm[8] == '_') || (len == 26 + sl && nm[8] == '_' && nm[17] == '_')))
            continue;
        char path[768];
        const int pw = snprintf(path, sizeof path, "%s/%s", dir, nm);
        if (pw <= 0 || (size_t)pw >= sizeof path) continue;
        bool ok = false;
        const int fd = overlay_posix_open_trusted(path, why, sizeof why);
        if (fd >= 0) {
            std::vector<std::string> exports;
            std::string err;
            // The export list is read from the file before it is opened as a library, because
            // opening it already runs its initialisers. A file without the interface function
            // never gets that far.
            if (read_exports(fd, exports, &err) && has_export(exports, "overlay_abi")) {
                char proc[64];
                snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
                platform::DynLib* lib = platform::dynlib_open(proc);
                if (lib) {
                    auto abi = (psx_overlay_abi_fn)platform::dynlib_symbol(lib, "overlay_abi");
                    ok = abi && abi() == PSX_OVERLAY_ABI;
                }
                release_owner_lib(lib, fd);
            } else {
                close(fd);
            }
        }
        if (ok) {
            ++kept;
        } else {
            ++rejected;
            // Drops the entry that the scan has just made, so the manifest index built afterwards
            // holds no functions of a library that would be refused at load.
            cache_remove(cache_find(path));
            // A library of this user that does not answer this runtime's
            // interface is built again; one that cannot be opened safely is
            // left where it is.
            if (fd >= 0)
                cache_refusal(path, true, "abi preflight: %s does not answer interface 0x%X", path, PSX_OVERLAY_ABI);
            else
                cache_refusal(nullptr, false, "abi preflight: %s: %s", path, why);
        }
    }
    free(names);
    if (rejected) {
        set_msg("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir);
        return;
    }
    // Reached when nothing was rejected. After a rejection the marker is left out, so the next
    // scan looks at the folder again. Failing to create it costs no more than a repeated sweep.
    const int fd = open(marker, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}

void warn_on_cgtag_mismatch(const char* tier) {
    char base[1024], tag[64];
    const int w = snprintf(base, sizeof base, "%s/%s/%s/%s", cache_base(), s_game_id, tier,
                           platform::kArchitectureText);
    if (w <= 0 || (size_t)w >= sizeof base) return;
    snprintf(tag, sizeof tag, "cg%d_%08x_gc%08x_f%d", kCgVersion, kCgHash, s_config_hash, s_flavour);
    // The other flavour's folder holds the same code generation: no mismatch.
    const size_t tw = strlen(tag) - 1;
    // The names are collected first so that the directory is closed before each subfolder is
    // listed in turn.
    std::vector<std::string> subs;
    if (DIR* d = opendir(base)) {
        while (struct dirent* e = readdir(d))
            if (strncmp(e->d_name, "cg", 2) == 0) subs.emplace_back(e->d_name);
        closedir(d);
    }
    for (const auto& s : subs) {
        // Compares everything but the last character of the tag, so a folder differing in the
        // flavour digit alone is skipped, and with it this build's own folder.
        if (s.size() == tw + 1 && s.compare(0, tw, tag, tw) == 0) continue;
        char dir[1400];
        snprintf(dir, sizeof dir, "%s/%s", base, s.c_str());
        int n = 0;
        char* names = overlay_posix_list(dir, platform::kSharedLibrarySuffix, &n);
        free(names);
        if (n > 0)
            set_msg(
                "*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL "
                "overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's "
                "--rovedeiler/--runtime-include to "
                "match THIS build's framework.",
                tier, tag, tier, s.c_str());
    }
}

// Forgets every lazy record at once. Filling with 0xFF bytes makes each 32-bit head -1, the end
// mark of the chains. The entry bitmap goes too, so whoever rebuilds the index must put the
// registered candidates' bits back.
void lazy_clear() {
    memset(T->exact_entry_bitmap, 0, sizeof T->exact_entry_bitmap);
    s_lazy_man_n = s_lazy_range_link_n = s_lazy_man_overflow = 0;
    memset(T->lazy_entry_head, 0xFF, sizeof T->lazy_entry_head);
    memset(T->lazy_entry_tail, 0xFF, sizeof T->lazy_entry_tail);
    memset(T->lazy_bundle_head, 0xFF, sizeof T->lazy_bundle_head);
    memset(T->lazy_page_head, 0xFF, sizeof T->lazy_page_head);
    memset(T->lazy_page_tail, 0xFF, sizeof T->lazy_page_tail);
}

// ---- candidates ----

int idx_find_slot(uint32_t addr, bool insert) {
    // Linear probing from the hash. Slots are never emptied during a run, so the first empty one
    // proves that the address is absent. With at most 32768 candidates in 65536 slots, at least
    // half stay free and probes end early.
    uint32_t h = hash16(addr);
    for (int i = 0; i < 65536; ++i, h = (h + 1) & 0xFFFFu) {
        IdxSlot& s = T->idx[h];
        if (s.addr == addr) return (int)h;
        if (s.addr == 0) {
            if (!insert) return -1;
            s.addr = addr;
            s.first = -1;
            return (int)h;
        }
    }
    return -1;
}

int cand_first(uint32_t phys) {
    // Address 0 would match an empty slot in idx_find_slot, so it is answered here. The -1 for
    // missing tables lets diagnostics call this before init.
    if (!T || phys == 0) return -1;
    const int s = idx_find_slot(phys, false);
    return s < 0 ? -1 : T->idx[s].first;
}

// Validity of a candidate against RAM now; counts as specified.
bool cand_validate(int ci, bool exact_path, bool keep_state_on_miss) {
    Cand& c = T->cand[ci];
    // Blacklisting is final for a candidate: no later match with RAM brings it back.
    if (c.state == 2) return false;
    // The cheapest answer: no write to watched code has been reported since this candidate was
    // last found valid. The next test costs a walk over its pages, and the CRC below a read of all
    // its bytes.
    if (c.state == 0 && c.val_epoch == s_code_write_epoch) {
        ++s_ctr.gen_fastpath;
        return true;
    }
    const uint32_t sum = ranges_gen_sum(c.start, c.len, c.nranges);
    if (c.state == 0 && sum == c.val_gen) {
        ++s_ctr.gen_fastpath;
        c.val_epoch = s_code_write_epoch;
        return true;
    }
    // A stale candidate whose pages have not moved since the last CRC would fail again, so RAM is
    // not read. This keeps a chain of outdated versions at one address cheap to walk.
    if (c.state == 1 && sum == c.val_gen) return false;
    uint32_t crc = 0;
    bool ok = ranges_crc(c.start, c.len, c.nranges, &crc);
    s_ctr.last_crc = ok ? crc : 0;
    ++s_ctr.rehashes;
    c.val_gen = sum;
    // A matching CRC is not enough. The branch check must pass as well, so that the instruction
    // after each branch is also covered by the CRC.
    ok = ok && crc == c.crc && ranges_delay_slots_hashed(c.start, c.len, c.nranges);
    if (ok) {
        c.val_epoch = s_code_write_epoch;
        // The guest has loaded the same code again, so the old candidate comes back into use
        // without its library being opened anew. Direct call sites must ask again, as this
        // candidate may now come before the one they resolved.
        if (c.state == 1) {
            c.state = 0;
            switch_bump();
            ++s_ctr.valid_count;
            if (exact_path) ++s_ctr.revalidations;
        }
        return true;
    }
    c.val_epoch = 0;
    if (keep_state_on_miss) return false;
    ++s_ctr.rehash_miss;
    ++s_ctr.stale_blocked;
    if (c.state == 0) {
        ++s_ctr.invalidations;
        if (s_ctr.valid_count > 0) --s_ctr.valid_count;
    }
    c.state = 1;
    switch_bump();
    return false;
}

void register_candidate(uint32_t export_value, const OverlayManFunc& f, psx_native_fn fn, int owner,
                        int rank) {
    // The caller must have made sure that a slot is free and that the record is well formed;
    // neither is tested here. The index taken is the candidate's name for the rest of the run.
    const int ci = s_cand_n++;
    Cand& c = T->cand[ci];
    memset(&c, 0, sizeof c);
    c.addr = export_value & 0x1FFFFFFFu;
    c.seg = f.entry & 0xE0000000u;
    c.fn = fn;
    c.rank = (uint8_t)rank;
    c.dll = owner;
    c.crc = f.crc;
    c.nranges = f.nranges;
    for (int i = 0; i < f.nranges; ++i) {
        c.start[i] = f.start[i] & 0x1FFFFFFFu;
        c.len[i] = f.len[i];
    }
    watch_ranges(c.start, c.len, c.nranges);
    c.val_gen = ranges_gen_sum(c.start, c.len, c.nranges);
    uint32_t crc = 0;
    const bool in_ram = ranges_crc(c.start, c.len, c.nranges, &crc);
    // A candidate may be registered while RAM holds other code. It then starts out stale, and
    // cand_validate makes it valid once its pages change and the CRC fits.
    c.state = in_ram && crc == c.crc && ranges_delay_slots_hashed(c.start, c.len, c.nranges) ? 0 : 1;
    switch_bump();
    // Chain by rank, highest first; newest first among equals.
    const int slot = idx_find_slot(c.addr, true);
    // The order matters because dispatch takes the first candidate that validates. With ranks 2
    // and 1 on the chain, a new one of rank 2 goes in front of both, and a new one of rank 1
    // between them.
    if (slot >= 0) {
        int32_t* link = &T->idx[slot].first;
        while (*link >= 0 && T->cand[*link].rank > c.rank) link = &T->cand[*link].next;
        c.next = *link;
        *link = ci;
    } else {
        c.next = -1;
    }
    bitmap_set_entry(c.addr);
    // Files the candidate under every page its ranges touch. A range at 0x10FF0 of length 0x20
    // ends with byte 0x1100F, so it is linked on pages 0x10 and 0x11.
    for (int i = 0; i < c.nranges && !s_range_index_overflow; ++i) {
        if (c.start[i] >= kRamLimit || c.len[i] == 0) continue;
        uint32_t p0 = c.start[i] >> 12;
        uint64_t p1 = ((uint64_t)c.start[i] + c.len[i] - 1) >> 12;
        if (p1 > kPages - 1) p1 = kPages - 1;
        for (uint32_t p = p0; p <= p1; ++p) {
            // Once per candidate: its links on a page are appended together.
            const int tail = T->range_page_tail[p];
            if (tail >= 0 && T->range_links[tail].rec == ci) continue;
            if (s_range_link_n >= kRangeLinkCap) {
                // From now on the page lists are incomplete. The flag makes overlay_find_by_range
                // walk all candidates instead, so lookups become slower but miss nothing.
                s_range_index_overflow = 1;
                break;
            }
            const int l = s_range_link_n++;
            T->range_links[l] = {ci, -1};
            if (T->range_page_tail[p] >= 0)
                T->range_links[T->range_page_tail[p]].next = l;
            else
                T->range_page_head[p] = l;
            T->range_page_tail[p] = l;
        }
    }
    if (++s_range_candidate_generation == 0) s_range_candidate_generation = 1;
    if (c.state == 0) ++s_ctr.valid_count;
}

// Invalidates the remembered misses after the set of available libraries has changed. On wrap the
// table is cleared, as a very old record could otherwise carry the restarted number and hide a
// library.
void bump_loader_gen() {
    switch_bump();
    if (++s_lazy_loader_gen == 0) {
        memset(T->miss, 0, sizeof T->miss);
        s_lazy_loader_gen = 1;
    }
}

// Libraries are mapped through "/proc/self/fd/N" and the dynamic loader
// finds loaded objects by that name: N stays open while any object carries it.
void release_owner_lib(platform::DynLib* lib, int fd) {
    // The library is closed first and the name looked up after. If the object is still mapped, the
    // descriptor is deliberately left open: were number N used for another file, opening
    // /proc/self/fd/N could return the old object under that name. Without a library the
    // descriptor is just closed.
    platform::dynlib_close(lib);
    if (fd < 0) return;
    if (lib) {
        char proc[64];
        snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        if (overlay_posix_name_still_mapped(proc)) return;
    }
    close(fd);
}

// ---- lazy matching ----

bool lazy_man_matches(LazyRec& r) {
    // A malformed record is marked as not matching before its ranges are used. A fresh record has
    // state 255, which fits neither shortcut below, so its first look always computes the CRC.
    if (!man_structurally_valid(&r.fn)) {
        r.state = 1;
        return false;
    }
    const uint32_t sum = ranges_gen_sum(r.fn.start, r.fn.len, r.fn.nranges);
    if (r.state == 1 && sum == r.gen_sum) return false;
    if (r.state == 0 && sum == r.gen_sum) return true;
    uint32_t crc = 0;
    const bool in_ram = ranges_crc(r.fn.start, r.fn.len, r.fn.nranges, &crc);
    r.gen_sum = sum;
    s_ctr.last_crc = in_ram ? crc : 0;
    const bool ok =
        in_ram && crc == r.fn.crc && ranges_delay_slots_hashed(r.fn.start, r.fn.len, r.fn.nranges);
    r.state = ok ? 0 : 1;
    return ok;
}

bool lazy_bundle_matches(int e) {
    // True when every function of the library matches RAM. The count at the end catches records
    // that never entered the index: with 5 functions in the manifest and 4 indexed, all 4 may
    // match and the answer is still false.
    int walked = 0;
    for (int i = T->lazy_bundle_head[e]; i >= 0; i = T->lazy[i].next_bundle, ++walked)
        if (!lazy_man_matches(T->lazy[i])) return false;
    return walked == T->cache[e].man_funcs;
}

bool lazy_better(int a, int b) {  // library a preferred over b
    // With no rival yet, the newcomer wins. After rank and file time the path decides, so the same
    // files give the same choice whatever order the folder listed them in.
    if (b < 0) return true;
    const CacheEntry &x = T->cache[a], &y = T->cache[b];
    if (x.rank != y.rank) return x.rank > y.rank;
    if (x.write_time != y.write_time) return x.write_time > y.write_time;
    return strcmp(x.path, y.path) > 0;
}

bool lazy_entry_eligible(int e, uint32_t seg, uint32_t fn_entry) {
    const CacheEntry& c = T->cache[e];
    return !c.load_failed && !c.suppressed && !cache_entry_loaded(e) && (fn_entry & 0xE0000000u) == seg;
}

// Cancel a queued warm load or give back a held image.
void warm_release(int e) {
    // Two attempts in this order. If the job is still queued, cancelling it is enough, and the
    // warm thread disposes of what it may have mapped. If the image is ready, taking the slot to
    // idle makes this side the owner, which then releases it. In any other state there is nothing
    // to give back.
    if (e < 0 || e >= kCacheIdxCap) return;
    WarmSlot& w = s_image_warm[e];
    int expect = kWarmQueued;
    if (w.state.compare_exchange_strong(expect, kWarmCancel)) return;
    expect = kWarmLoaded;
    if (w.state.compare_exchange_strong(expect, kWarmIdle)) {
        release_owner_lib(w.lib, w.fd);
        w.lib = nullptr;
        w.fd = -1;
    }
}

// The warm thread: maps a few small boot-region libraries ahead of their
// lazy load, checked the same way a load checks them, so that the load
// itself only finds the image already mapped.
void overlay_image_warm_main(void* param) {
    // The job list belongs to this thread once it has started. The start delay is slept in steps
    // of 10 ms, so a stop request does not have to wait for the whole of it.
    std::vector<WarmJob>* jobs = (std::vector<WarmJob>*)param;
    while (!s_warm_stop.load() && host_ms() < s_image_warm_not_before_ms) {
        const platform::HostClock& c = platform::host_clock();
        c.sleep_ns(c.user, 10000000ull);
    }
    for (const WarmJob& j : *jobs) {
        WarmSlot& w = s_image_warm[j.entry];
        if (!s_warm_stop.load() && w.state.load() == kWarmQueued) {
            char why[kWhyBytes];
            platform::DynLib* lib = nullptr;
            const int fd = overlay_posix_open_trusted(j.path, why, sizeof why);
            std::vector<std::string> exports;
            std::string err;
            if (fd >= 0 && read_exports(fd, exports, &err) && has_export(exports, "overlay_abi")) {
                char proc[64];
                snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
                lib = platform::dynlib_open(proc);
            }
            int expect = kWarmQueued;
            if (lib) {
                // The fields are written before the exchange to loaded, which makes them visible
                // to the loader together with the state. Written later, the loader could claim a
                // slot and find no library in it.
                w.lib = lib;
                w.fd = fd;
                if (w.state.compare_exchange_strong(expect, kWarmLoaded)) {
                    __atomic_fetch_add(&g_overlay_image_warm_loaded, 1, __ATOMIC_RELAXED);
                } else {
                    // The loader cancelled while the image was being mapped, so it still belongs
                    // to this thread. The slot is cleaned before it goes back to idle, where it
                    // may be queued again.
                    w.lib = nullptr;
                    w.fd = -1;
                    release_owner_lib(lib, fd);
                    w.state.store(kWarmIdle);
                }
            } else {
                if (fd >= 0) close(fd);
                if (!w.state.compare_exchange_strong(expect, kWarmFailed)) w.state.store(kWarmIdle);
            }
        }
        // Every job is counted down, including those skipped because of a stop or a cancel, so the
        // pending number reaches 0 when the list has been gone through.
        __atomic_fetch_sub(&g_overlay_image_warm_pending, 1, __ATOMIC_RELAXED);
    }
    delete jobs;
}

void overlay_image_warm_seed_boot_text() {
    if (!s_image_warm_enabled || s_capacity_warm_dropped || s_cand_n >= kCandCap || s_warm_thread) return;
    std::vector<WarmJob>* jobs = new std::vector<WarmJob>();
    for (int e = 0; e < s_cache_idx_count; ++e) {
        const CacheEntry& c = T->cache[e];
        // Only small libraries of the region at 0x10000 are mapped ahead, those with 1 to 8
        // functions. An entry without a usable manifest has man_funcs 0 and is left out as well.
        if (c.region != 0x10000u || c.suppressed || c.man_funcs < 1 || c.man_funcs > 8) continue;
        // Claims the slot only from idle, so an image already held, a failed one or a job still
        // queued is not queued a second time.
        int expect = kWarmIdle;
        if (!s_image_warm[e].state.compare_exchange_strong(expect, kWarmQueued)) continue;
        WarmJob j;
        j.entry = e;
        snprintf(j.path, sizeof j.path, "%s", c.path);
        jobs->push_back(j);
        __atomic_fetch_add(&g_overlay_image_warm_pending, 1, __ATOMIC_RELAXED);
    }
    if (jobs->empty()) {
        delete jobs;
        return;
    }
    s_warm_stop.store(0);
    std::string err;
    s_warm_thread = platform::thread_start("overlay-warm", platform::ThreadPriority::BelowNormal,
                                           overlay_image_warm_main, jobs, &err);
    // No thread, so nobody will run the jobs. The slots go back to idle and the pending count is
    // taken back, as the thread would have done, and the list is freed here.
    if (!s_warm_thread) {
        for (const WarmJob& j : *jobs) {
            s_image_warm[j.entry].state.store(kWarmIdle);
            __atomic_fetch_sub(&g_overlay_image_warm_pending, 1, __ATOMIC_RELAXED);
        }
        delete jobs;
    }
}

// Finds the start of the loaded region around a by walking down over dirty pages. With a at
// 0x123456, pages 0x120 to 0x122 dirty and 0x11F clean, the region is 0x120000. The walk stops at
// the region floor, at page 16 for addresses below that floor, and at page 0 for addresses in the
// first 64 KiB.
int try_load_region(uint32_t seg, uint32_t a) {
    uint32_t p = a >> 12;
    const uint32_t floor_page = g_overlay_region_floor >> 12;
    const uint32_t lowest = a < 0x10000u ? 0 : (p < floor_page ? 16 : floor_page);
    auto page_dirty = [](uint32_t page) {
        return (dirty_ram_get_bitmap_word(page >> 5) >> (page & 31)) & 1u;
    };
    while (p > lowest && page_dirty(p - 1)) --p;
    const uint32_t region = p << 12;
    bool seen = false;
    for (int i = 0; i < s_nchecked; ++i)
        if (s_checked[i] == region) seen = true;
    if (!seen && s_nchecked < 256) s_checked[s_nchecked++] = region;

    // Each round picks the best library and tries it. A refused one gets load_failed and is no
    // longer eligible, so the next round turns to the runner-up, and the number of cache entries
    // bounds the rounds.
    for (int round = 0; round < s_cache_idx_count; ++round) {
        // Two winners are kept. fn_best needs only the wanted function to match, but its library
        // must be named for this region. bundle_best needs every function of its library to match
        // RAM, and then the region in the name does not matter.
        int fn_best = -1, bundle_best = -1;
        for (int i = T->lazy_entry_head[hash16(a)]; i >= 0; i = T->lazy[i].next_bucket) {
            LazyRec& r = T->lazy[i];
            if ((r.fn.entry & 0x1FFFFFFFu) != a || !lazy_entry_eligible(r.entry, seg, r.fn.entry)) continue;
            if (!lazy_man_matches(r)) continue;
            const CacheEntry& c = T->cache[r.entry];
            if (c.region == region && lazy_better(r.entry, fn_best)) fn_best = r.entry;
            if (c.indexed_funcs == c.man_funcs && c.man_funcs > 0 && lazy_bundle_matches(r.entry) &&
                lazy_better(r.entry, bundle_best))
                bundle_best = r.entry;
        }
        // No library of this region has an entry exactly at a, so functions whose ranges cover it
        // are tried through the page list. This serves addresses in the middle of a function, such
        // as a return address.
        if (fn_best < 0 && a < kRamLimit) {
            for (int l = T->lazy_page_head[a >> 12]; l >= 0; l = T->lazy_links[l].next) {
                LazyRec& r = T->lazy[T->lazy_links[l].rec];
                if ((r.fn.entry & 0x1FFFFFFFu) == a || T->cache[r.entry].region != region) continue;
                if (!lazy_entry_eligible(r.entry, seg, r.fn.entry)) continue;
                bool covers = false;
                for (int k = 0; k < r.fn.nranges; ++k)
                    if (range_contains(r.fn.start[k] & 0x1FFFFFFFu, r.fn.len[k], a)) covers = true;
                if (!covers || !lazy_man_matches(r)) continue;
                const CacheEntry& c = T->cache[r.entry];
                if (lazy_better(r.entry, fn_best)) fn_best = r.entry;
                if (c.indexed_funcs == c.man_funcs && c.man_funcs > 0 && lazy_bundle_matches(r.entry) &&
                    lazy_better(r.entry, bundle_best))
                    bundle_best = r.entry;
            }
        }
        // A library that matches as a whole is preferred to one that matches in a single function,
        // unless the latter has the higher rank.
        int chosen = bundle_best >= 0 ? bundle_best : fn_best;
        if (bundle_best >= 0 && fn_best >= 0 && T->cache[fn_best].rank > T->cache[bundle_best].rank)
            chosen = fn_best;
        if (chosen < 0) return 0;
        CacheEntry& c = T->cache[chosen];
        if (c.load_failed || c.suppressed || cache_entry_loaded(chosen) || c.man_funcs < 1) continue;
        {
            // If the warm thread has not got to this library yet, its job is cancelled, since the
            // load happens here and now. An image that is already mapped stays in its slot until
            // the load is over.
            int expect = kWarmQueued;
            s_image_warm[chosen].state.compare_exchange_strong(expect, kWarmCancel);
        }
        s_last_file_found = 1;
        if (s_nloaded_paths >= kMaxLoaded) {
            set_msg(
                "*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                "MAX_LOADED_DLLS.",
                kMaxLoaded, c.path);
        } else if (load_one_dll(c.path) > 0) {
            // The held image is given back only after the load, so that the load can profit from
            // the mapping. Afterwards the owner record keeps the library mapped on its own.
            warm_release(chosen);
            return 1;
        }
        warm_release(chosen);
        c.load_failed = 1;
    }
    return 0;
}

// ---- shadow comparison ----

bool ranges_overlap(const Cand& a, const Cand& b) {
    // Two half-open ranges overlap when each starts before the other ends, so ranges that merely
    // touch do not count. The ends are 64-bit and cannot wrap.
    for (int i = 0; i < a.nranges; ++i)
        for (int j = 0; j < b.nranges; ++j) {
            const uint64_t a0 = a.start[i], a1 = a0 + a.len[i], b0 = b.start[j], b1 = b0 + b.len[j];
            if (a0 < b1 && b0 < a1) return true;
        }
    return false;
}

bool cand_selected_for_diff(int ci) {
    // Without a named address every candidate is selected. A named one selects the candidate with
    // that entry, those whose ranges contain it, and those sharing bytes with a candidate
    // registered there, so other versions of the same code are compared too.
    if (!s_diff_addr) return true;
    const Cand& c = T->cand[ci];
    const uint32_t a = s_diff_addr & 0x1FFFFFFFu;
    if (c.addr == a) return true;
    for (int k = 0; k < c.nranges; ++k)
        if (range_contains(c.start[k], c.len[k], a)) return true;
    for (int o = cand_first(a); o >= 0; o = T->cand[o].next)
        if (o != ci && ranges_overlap(c, T->cand[o])) return true;
    return false;
}

// The gate of a comparison: selected, not low memory, none running, and
// fewer than 32 clean passes unless an address was named.
bool diff_gate(int ci) {
    const Cand& c = T->cand[ci];
    return s_diff_mode && c.addr >= 0x10000u && !s_in_shadow && cand_selected_for_diff(ci) &&
           (s_diff_addr || c.diff_passes <= 31);
}

void shadow_restore() {
    // Ends a comparison that stopped early, either because the run could not be recorded or used,
    // or because of an escape. The epoch moves last, since s_in_shadow and s_native_exec are among
    // the conditions a direct call site was resolved under.
    const ShadowSaved& v = s_shadow_saved;
    s_suppress_irq = v.suppress;
    s_irq_ratelimit = v.ratelimit;
    s_native_exec = v.native_exec;
    g_shadow_mmio_watch = v.mmio_watch;
    g_exec_phase = v.phase;
    g_psx_call_bail = v.call_bail;
    g_debug_current_func_addr = v.func_addr;
    s_irq_callcount = v.callcount;
    s_ci.suppressed = v.suppressed;
    s_in_shadow = 0;
    s_shadow_cand = -1;
    switch_bump();
}

// Called when control has left run_shadow_diff by a jump, so none of its own closing code will
// run. An escape from the native half marks the candidate for the interpreter; one from the
// reference run says nothing about the candidate and leaves it as it was.
void shadow_escape_cleanup() {
    const bool native = s_shadow_cand >= 0;
    if (native) {
        Cand& c = T->cand[s_shadow_cand];
        c.diff_passes = 0;
        c.device_touch = 1;
        switch_bump();
    }
    // The cycle and coprocessor replay are closed in the reverse order of their opening, and only
    // if open. Left open, ordinary execution would go on inside the replay.
    if (s_shadow_gte_open) gte_replay_side_effects_end();
    if (s_shadow_cycles_open) psx_cycle_replay_end();
    s_shadow_gte_open = s_shadow_cycles_open = false;
    psx_icache_shadow_abort();
    ls_shadow_abort();
    ++s_shadow_escapes;
    if (native) {
        ++s_shadow_escapes_native;
        gte_precision_speculative_end();
    }
    shadow_restore();
}

// First difference between the native end state n and the interpreter's i.
int first_difference(const CPUState& n, const CPUState& i, int* index, uint32_t* vn, uint32_t* vi) {
    *index = -1;
    // Stores both values before it compares them, so on the first mismatch the outputs hold the
    // pair that differed. The caller may read them only when the result is not 0.
    auto diff = [&](uint32_t a, uint32_t b) {
        *vn = a;
        *vi = b;
        return a != b;
    };
    if (diff(n.pc, i.pc)) return 1;
    for (int r = 0; r < 32; ++r)
        if (diff(n.gpr[r], i.gpr[r])) {
            *index = r;
            return 2;
        }
    if (diff(n.hi, i.hi)) return 3;
    if (diff(n.lo, i.lo)) return 4;
    for (int r = 0; r < 32; ++r)
        if (diff(n.cop0[r], i.cop0[r])) return 5;
    for (int r = 0; r < 32; ++r)
        if (diff(n.gte_data[r], i.gte_data[r])) return 6;
    for (int r = 0; r < 32; ++r)
        if (diff(n.gte_ctrl[r], i.gte_ctrl[r])) return 7;
    // The ready times are compared as they are and cut to 32 bits for the report alone, so the two
    // reported values can look equal when the difference lies higher up.
    if (n.muldiv_ready != i.muldiv_ready)
        return (void)diff((uint32_t)n.muldiv_ready, (uint32_t)i.muldiv_ready), 8;
    if (n.gte_ready != i.gte_ready) return (void)diff((uint32_t)n.gte_ready, (uint32_t)i.gte_ready), 9;
    for (int r = 0; r < 33; ++r)
        if (diff(n.load_stall[r], i.load_stall[r])) {
            *index = r;
            return 10;
        }
    if (diff(n.stall_slot, i.stall_slot)) return 11;
    if (diff(n.stalled_reg, i.stalled_reg)) return 12;
    if (diff(n.pending_load, i.pending_load)) return 13;
    if (diff(n.last_load_time, i.last_load_time)) return 14;
    return 0;
}

// Interpreter first (its result stands), then the native code on a copy
// of the start state with every load answered from the recording.
void run_shadow_diff(CPUState* x, int ci, uint32_t g) {
    Cand& c = T->cand[ci];
    s_in_shadow = 1;
    switch_bump();
    // Remembered so that an escape can tell whether it unwinds past this comparison or lands
    // inside it; see overlay_loader_shadow_escape_fixup.
    s_shadow_epoch = psx_exception_setjmp_epoch();
    s_shadow_saved = {s_suppress_irq,  s_native_exec,   g_shadow_mmio_watch,       g_exec_phase,
                      g_psx_call_bail, s_irq_ratelimit, g_debug_current_func_addr, s_irq_callcount,
                      s_ci.suppressed};
    // Interrupt checks are suppressed with a rate limit of 0, so none gets through, and native
    // execution is off, so functions called from the reference run are interpreted as well.
    s_suppress_irq = 1;
    s_irq_ratelimit = 0;
    s_native_exec = 0;
    s_shadow_scheduler_bail = 0;
    // Copied before the interpreter changes anything: the native run has to begin from the very
    // same registers.
    const CPUState start = *x;
    const uint32_t ret = x->gpr[31];
    const uint64_t t0 = psx_get_cycle_count();
    const bool ic = psx_icache_shadow_record_begin() != 0;
    const bool ls = ic && ls_shadow_record_begin() != 0;
    // Recording could not start, so the function is simply interpreted once and counted as
    // skipped. The guest still gets its result, and the candidate neither gains nor loses
    // standing.
    if (!ls) {
        dirty_ram_dispatch(x, g, ret);
        ++s_shadow_calls;
        ++s_shadow_skipped_dev;
        psx_icache_shadow_abort();
        shadow_restore();
        return;
    }
    // An I/O access in the reference run has effects a replay cannot repeat.
    const uint64_t mmio_before = g_shadow_mmio_hits;
    g_shadow_mmio_watch = 1;
    dirty_ram_dispatch(x, g, ret);
    g_shadow_mmio_watch = s_shadow_saved.mmio_watch;
    uint32_t entries = 0;
    int saw_exception = 0;
    // The recording is closed in any case, as its end call comes first in the condition. It is of
    // use only if it is complete and no device access was seen during the run.
    const bool usable =
        ls_shadow_record_end(&entries, &saw_exception) != 0 && g_shadow_mmio_hits == mmio_before;
    ++s_shadow_calls;
    // From here on x is not touched again. The native run works on its own copy, so whatever it
    // does, the guest continues with the interpreter's result.
    const CPUState interp = *x;
    const uint64_t t1 = psx_get_cycle_count();
    if (!usable || saw_exception) {
        ++s_shadow_skipped_dev;
        psx_icache_shadow_abort();
        shadow_restore();
        return;
    }
    CPUState n = start;
    // The layers open one after another, each only if the one before it did, so the later ones
    // imply the earlier ones. The closing code below tests the same flags and undoes no more than
    // was opened.
    const bool r_ls = ls_shadow_replay_begin() != 0;
    const bool r_ic = r_ls && psx_icache_shadow_replay_begin() != 0;
    s_shadow_cycles_open = r_ic && psx_cycle_replay_begin(t0) != 0;
    s_shadow_gte_open = s_shadow_cycles_open && gte_replay_side_effects_begin() != 0;
    const bool opened = s_shadow_gte_open;
    bool tried_switch = false;
    if (opened) {
        s_shadow_cand = ci;
        void (*const saved_flush)(void) = g_overlay_flush_pending_cycles;
        const int saved_phase = g_exec_phase;
        // Cycles still pending from an outer library are charged before its flush function is
        // replaced; afterwards the hook would belong to the wrong library.
        if (saved_flush) saved_flush();
        g_overlay_flush_pending_cycles = (c.dll >= 0 && c.dll < kOwnerCap) ? T->owners[c.dll].flush : nullptr;
        g_exec_phase = 2;
        // The replay takes every access and check through the runtime.
        const uint32_t saved_gate = s_call_gate;
        s_call_gate = 0;
        c.fn(&n);
        s_call_gate = saved_gate;
        if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
        g_overlay_flush_pending_cycles = saved_flush;
        g_exec_phase = saved_phase;
        // The function may leave with a pc to continue at, for instance after calling out of its
        // library. Those parts are dispatched until control reaches the return address, pc becomes
        // 0 or a bail is raised. The limit of 8192 steps ends a replay that never gets there.
        for (int k = 0; k < 8192 && n.pc && !g_psx_call_bail && n.pc != ret; ++k) {
            const uint32_t pc = n.pc;
            n.pc = 0;
            g_exec_phase = 3;
            psx_dispatch_call(&n, pc, ret);
            g_exec_phase = saved_phase;
        }
        // Taken before the saved bail flag is restored below: a thread switch tried by the native
        // code was turned into a bail and noted here.
        tried_switch = s_shadow_scheduler_bail != 0;
        s_shadow_cand = -1;
    }
    if (s_shadow_gte_open) gte_replay_side_effects_end();
    const uint64_t t_native = s_shadow_cycles_open ? psx_cycle_replay_end() : t0;
    s_shadow_gte_open = s_shadow_cycles_open = false;
    if (r_ic) psx_icache_shadow_replay_end();
    ShadowDiv d{};
    uint32_t pos = 0, tk = 0, tpc = 0, taddr = 0, texp = 0, tact = 0;
    // Gives the replay's position and the first access that did not fit the recording. A mismatch
    // there is reported as kind 16 without comparing registers, since values loaded after it would
    // mean nothing.
    const bool replay_ok = r_ls && ls_shadow_replay_end(&pos, &tk, &tpc, &taddr, &texp, &tact) != 0;
    if (!r_ls) ls_shadow_abort();
    psx_icache_shadow_abort();
    g_debug_current_func_addr = s_shadow_saved.func_addr;
    s_irq_callcount = s_shadow_saved.callcount;
    s_ci.suppressed = s_shadow_saved.suppressed;
    g_psx_call_bail = s_shadow_saved.call_bail;
    d.reg = -1;
    if (!opened || !replay_ok) {
        d.kind = 16;
        d.index = -1;
    } else {
        int index = -1;
        d.kind = first_difference(n, interp, &index, &d.v_native, &d.v_interp);
        d.index = index;
        if (d.kind == 2) d.reg = index;
        if (d.kind == 3) d.hi = 1;
        if (d.kind == 4) d.lo = 1;
        // Registers agree but the time does not, which is a difference of its own, kind 15,
        // reported as cycles since the start. If the native run ends 118 cycles after t0 and the
        // interpreter 120, the values are 118 and 120.
        if (!d.kind && t_native != t1) {
            d.kind = 15;
            d.v_native = (uint32_t)(t_native - t0);
            d.v_interp = (uint32_t)(t1 - t0);
        }
        if (!d.kind && tried_switch) d.kind = 18;
    }
    if (d.kind == 0) {
        // Stops at 32. diff_gate compares an unnamed candidate while the count is at most 31, so
        // after 32 clean runs in a row it is run natively without comparison.
        if (c.diff_passes < 32) ++c.diff_passes;
    } else {
        ++s_shadow_divs;
        c.diff_passes = 0;
        c.device_touch = 1;
        switch_bump();
        // An attempted thread switch is treated more severely than other differences: the
        // candidate is blacklisted, so dispatch no longer considers it at all. The valid count is
        // corrected only if the candidate was counted in it.
        if (d.kind == 18 || tried_switch) {
            if (c.state != 2) {
                if (c.state == 0 && s_ctr.valid_count > 0) --s_ctr.valid_count;
                c.state = 2;
            }
            set_msg("blacklist shadow scheduler divergence 0x%08X", c.addr);
        }
        // The full register sets are kept for the first difference of the run alone; later ones
        // get a short record.
        if (!s_detail_captured) {
            s_detail_captured = 1;
            s_detail_addr = c.addr;
            overlay_regs_snap(s_detail_native, &n);
            overlay_regs_snap(s_detail_interp, &interp);
        }
        int same_entry = 0;
        for (int i = 0; i < s_sdiv_n; ++i)
            if (s_sdiv[i].addr == c.addr) ++same_entry;
        if (s_sdiv_n < kShadowRecCap && same_entry < 16) {
            d.seq = s_shadow_calls;
            d.addr = c.addr;
            d.cyc_native = t_native - t0;
            d.cyc_interp = t1 - t0;
            d.trace_entries = entries;
            d.replay_pos = pos;
            d.trace_kind = (int32_t)tk;
            d.trace_pc = tpc;
            d.trace_addr = taddr;
            d.trace_expected = texp;
            d.trace_actual = tact;
            s_sdiv[s_sdiv_n++] = d;
        }
    }
    // The normal ending puts back here what was not restored earlier. The call counters, the bail
    // flag and the current function address went back before the results were evaluated.
    s_native_exec = s_shadow_saved.native_exec;
    s_suppress_irq = s_shadow_saved.suppress;
    s_irq_ratelimit = s_shadow_saved.ratelimit;
    g_shadow_mmio_watch = s_shadow_saved.mmio_watch;
    g_exec_phase = s_shadow_saved.phase;
    s_in_shadow = 0;
    switch_bump();
}

// ---- dispatch ----

bool native_blocked(uint32_t phys) {
    for (int i = 0; i < s_native_block_n; ++i)
        if (s_native_block[i] == phys) return true;
    return false;
}

bool miss_hit(uint32_t g) {
    // Direct-mapped by word address. The full guest address is compared, segment included, so a
    // miss under KSEG0 says nothing about the same place under KSEG1.
    const MissEntry& m = T->miss[(g >> 2) & 16383u];
    return m.addr == g && m.code_gen == g_dirty_ram_code_gen && m.watched_gen == s_lazy_watched_code_gen &&
           m.loader_gen == s_lazy_loader_gen;
}

void miss_store(uint32_t g) {
    // Overwrites whatever was in the slot. A lost record costs a repeated search and nothing else.
    T->miss[(g >> 2) & 16383u] = {g, g_dirty_ram_code_gen, s_lazy_watched_code_gen, s_lazy_loader_gen};
}

// What generated code may do in line during one native call; none of it
// changes while guest code runs. Stores go straight to RAM only through the
// bus this context uses, with the status register the bus reads being this
// one's and no parity or write trace to note them.
uint32_t call_gate(const CPUState* cpu) {
    uint32_t g = 0;
    if (cpu->write_word == psx_write_word && cpu->write_half == psx_write_half &&
        cpu->write_byte == psx_write_byte && memory_get_sr() == cpu->cop0[PSX_CPU_SR] && !parity_trace_is_armed() &&
        !g_debug_wtrace_store_armed)
        g |= PSX_OVL_GATE_STORE;
    // A scale of 0x10000 is 1.0 in 16.16 fixed point. At any other scale a charge has to go
    // through overlay_cpu_charge, which carries the fraction, so the library may not count the
    // clock itself.
    if (g_psx_gcs_recip_q16 == 0x10000u && !g_event_step_conservative) g |= PSX_OVL_GATE_CLOCK;
    if (!s_in_shadow && !s_suppress_irq && !s_irq_budget_cycles && !s_irq_suppress_cdrom_only)
        g |= PSX_OVL_GATE_IRQ;
    return g;
}

// Calls one candidate natively. No object with a destructor lives here.
// A call made in place by running library code keeps its caller's gate.
int native_call(int ci, CPUState* cpu, uint32_t ring_addr, bool in_place = false) {
    Cand& c = T->cand[ci];
    // The ring is allocated by the first call that needs it. If that fails, calls still run and
    // are merely not recorded.
    if (!s_nring) s_nring = (NRing*)calloc(kNRing, sizeof(NRing));
    NRing* rec = nullptr;
    if (s_nring) {
        rec = &s_nring[s_nring_seq % kNRing];
        *rec = {ring_addr, c.crc, (uint32_t)s_frame_count, ++s_nring_seq, 0};
    }
    // Multiplying spreads neighbouring entries over the 256 slots. Counting happens here, so calls
    // that go round native_call are not seen; overlay_direct_resolve resolves no site while
    // counting is on.
    if (s_native_hot_enabled) {
        HotSlot& h = s_native_hot[((c.addr >> 2) * 0x9E3779B1u) & 0xFFu];
        if (h.entry == c.addr) {
            ++h.calls;
        } else {
            h.entry = c.addr;
            h.calls = 1;
        }
    }
    const uint32_t prev_inprogress = s_native_inprogress;
    s_native_inprogress = c.addr;
    // The depth is restored, not counted down: an exception unwind may have
    // abandoned native frames above this one.
    const int entry_depth = s_active_depth;
    if (s_active_depth < 64) s_active_stack[s_active_depth++] = ci;
    ++s_ctr.disp_native;
    ++s_ctr.native_calls_total;
    void (*const saved_flush)(void) = g_overlay_flush_pending_cycles;
    const int saved_phase = g_exec_phase;
    // The outer library's pending cycles are charged before its hook is exchanged for the
    // callee's, and the callee's after it returns. That keeps the guest clock in the order of
    // execution across nested calls.
    if (saved_flush) saved_flush();
    g_overlay_flush_pending_cycles = (c.dll >= 0 && c.dll < kOwnerCap) ? T->owners[c.dll].flush : nullptr;
    g_exec_phase = 2;
    const uint32_t saved_gate = s_call_gate;
    if (!in_place) s_call_gate = call_gate(cpu);
    c.fn(cpu);
    s_call_gate = saved_gate;
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = saved_flush;
    g_exec_phase = saved_phase;
    // Runs while this candidate is still on the active stack, so a write to its code during an
    // interrupt taken here is still noticed by the write check.
    overlay_post_dispatch_irq_pump(cpu);
    s_active_depth = entry_depth;
    s_native_inprogress = prev_inprogress;
    if (rec) rec->returned = 1;
    // The library had no code for the pc it was given and reported that through
    // psx_native_bad_entry. The call is booked as interpreted instead of native, and the 0 passes
    // the address on to the interpreter.
    if (g_native_bad_entry) {
        g_native_bad_entry = 0;
        --s_ctr.disp_native;
        ++s_ctr.disp_interp;
        return 0;
    }
    return 1;
}

// The first KSEG0 candidate at physical address p that is not blacklisted
// and validates, as an in-place call takes it; -1 for none.
static int first_valid_kseg0_cand(uint32_t p) {
    for (int ci = cand_first(p); ci >= 0; ci = T->cand[ci].next) {
        const Cand& c = T->cand[ci];
        if (c.seg != 0x80000000u || c.state == 2) continue;
        if (cand_validate(ci, true, false)) return ci;
    }
    return -1;
}

// A library's call of one of its own entries, run in place instead of
// through an exit to the dispatcher and a range dispatch of the return
// address: the callee is chosen and checked as on the exact-entry path and
// runs through native_call. Only where the exit would change nothing else
// (no comparison or its log, no unit, no dispatch-return pump, KSEG0, a
// callee of the caller's library, no bail pending). 0: nothing ran; 1: the
// callee ran, the caller leaves with pc as it stands; 2: it returned to ra
// with no code written meanwhile, so the caller may go on.
int overlay_direct_call(CPUState* cpu, uint32_t target) {
    if (!s_active || !T || !s_native_exec || s_diff_mode || s_in_shadow || g_call_unit_depth > 0 ||
        s_irq_post_dispatch_pump || g_psx_call_bail || (target & 0xE0000000u) != 0x80000000u ||
        s_active_depth <= 0 || s_active_depth >= 64 || overlay_fp_enabled())
        return 0;
    const int caller = s_active_stack[s_active_depth - 1];
    const uint32_t p = target & 0x1FFFFFFFu;
    const int taken = first_valid_kseg0_cand(p);
    if (taken < 0) return 0;
    const Cand& c = T->cand[taken];
    if (c.device_touch || c.dll != T->cand[caller].dll || native_blocked(c.addr)) return 0;
    const uint32_t ret = cpu->gpr[31];
    const uint64_t epoch = s_code_write_epoch;
    // Cleared so that the value found after the call was put there by the callee, which makes the
    // comparison with the return address below meaningful.
    cpu->pc = 0;
    // The callee did not know the entry. The answer is still 1, because the caller has to leave
    // and let the dispatcher sort out the pc.
    if (!native_call(taken, cpu, c.addr, true)) return 1;
    return cpu->pc == ret && s_code_write_epoch == epoch && T->cand[caller].state == 0 && !g_psx_call_bail ? 2
                                                                                                         : 1;
}

// A direct call site's resolution: the callee the in-place call would
// take for target from the running candidate, or none. Outcomes that only
// the nesting decides are not stamped, so the site asks again.
int overlay_direct_resolve(uint32_t target, OverlayDirectSite* site) {
    // The switch epoch starts at 1 and only grows, so a stamp of 0 never matches, and the site
    // stays unresolved until one is written below.
    site->ci = -1;
    site->epoch = 0;
    if (s_active_depth <= 0 || s_active_depth >= 64) return 0;
    // These conditions change only together with a switch epoch bump or hold for the run, so the
    // refusal is stamped and the site need not ask again until the epoch moves. Hot-entry counting
    // is among them because a straight call would not be counted.
    if (!s_active || !T || !s_native_exec || s_diff_mode || s_in_shadow || s_irq_post_dispatch_pump ||
        s_native_hot_enabled || (target & 0xE0000000u) != 0x80000000u || overlay_fp_enabled()) {
        site->epoch = s_switch_epoch;
        return 0;
    }
    const int caller = s_active_stack[s_active_depth - 1];
    const uint32_t p = target & 0x1FFFFFFFu;
    const int taken = first_valid_kseg0_cand(p);
    // Stamped after the search, since validating a candidate can itself move the epoch. A stamp
    // taken before it could be outdated at once.
    site->epoch = s_switch_epoch;
    if (taken < 0 || T->cand[caller].state != 0) return 0;
    const Cand& c = T->cand[taken];
    if (c.device_touch || c.dll != T->cand[caller].dll || native_blocked(c.addr)) return 0;
    site->ci = taken;
    site->caller = caller;
    site->addr = c.addr;
    return 1;
}

// After a direct call during which the switch epoch moved: whether the
// caller may go on at its return block, as after an in-place call.
int overlay_direct_held(int32_t caller, uint64_t code_epoch) {
    // The caller may continue only if no code write was reported since code_epoch, it is still
    // valid itself and no bail is pending. The index is tested because it comes from library code
    // and may stem from before a restart.
    return T && caller >= 0 && caller < s_cand_n && s_code_write_epoch == code_epoch &&
                   T->cand[caller].state == 0 && !g_psx_call_bail
               ? 1
               : 0;
}

OverlayDirectGate s_direct_gate;

// Hands out addresses of live loader state, so a library that calls its entries straight keeps the
// same stack, depth and counters that native_call keeps. The objects are static and outlive every
// library; their types are part of the agreement that version and size describe.
const OverlayDirectGate* direct_gate() {
    OverlayDirectGate& g = s_direct_gate;
    g.version = PSX_OVERLAY_DIRECT_VERSION;
    g.size = (uint32_t)sizeof g;
    g.epoch = &s_switch_epoch;
    g.resolve = overlay_direct_resolve;
    g.code_epoch = &s_code_write_epoch;
    g.held = overlay_direct_held;
    g.active_stack = s_active_stack;
    g.active_depth = &s_active_depth;
    g.in_progress = &s_native_inprogress;
    g.disp_native = &s_ctr.disp_native;
    g.native_calls = &s_ctr.native_calls_total;
    g.gen_fastpath = &s_ctr.gen_fastpath;
    g.call_bail = &g_psx_call_bail;
    return &g;
}

void probe_note(uint32_t p, int ci, int matched, int outcome) {
    // Costs a single comparison unless the probe is set to this address, so the walk over all
    // candidates below happens only while someone is diagnosing it.
    if (!s_cps_probe_pc || p != s_cps_probe_pc) return;
    ++s_probe.count;
    s_probe.candidate = ci;
    int in_range = 0;
    for (int i = 0; i < s_cand_n; ++i) {
        const Cand& c = T->cand[i];
        if (c.state == 2) continue;
        for (int k = 0; k < c.nranges; ++k)
            if (range_contains(c.start[k], c.len[k], p)) {
                ++in_range;
                break;
            }
    }
    s_probe.in_range = in_range;
    // No candidate was chosen. in_range still tells how many candidates contain the address, so a
    // range that exists but was refused can be told from no range at all.
    if (ci < 0) {
        s_probe.found = 0;
        s_probe.nranges = -1;
        s_probe.matched = -1;
        s_probe.outcome = 0;
        return;
    }
    s_probe.found = T->cand[ci].addr;
    s_probe.nranges = T->cand[ci].nranges;
    s_probe.matched = matched;
    s_probe.outcome = outcome;
}

}  // namespace

extern "C" {

// Greater than 0 while a function runs as one unit. ci_gate then skips interrupt checks, and
// overlay_direct_call declines.
int g_call_unit_depth;
// Raised by psx_native_bad_entry from inside library code and cleared by native_call right after
// the function returns, so it does not carry over to a later call.
int g_native_bad_entry;
int g_overlay_image_warm_pending;  // warm jobs not yet finished
int g_overlay_image_warm_loaded;   // images the warm thread mapped
void (*g_overlay_flush_pending_cycles)(void);

// ---- 2.130: names, paths, manifests ----

uint32_t cache_seg_from_path(const char* path) {
    // The name of the folder directly above the file decides: .../seg-kseg1/x.so gives 0xA0000000
    // and .../seg-kuseg/x.so gives 0. Any other folder, or a path without a slash, means KSEG0.
    if (!path) return 0x80000000u;
    const char* slash = strrchr(path, '/');
    if (!slash) return 0x80000000u;
    const char* b = slash;
    while (b > path && b[-1] != '/') --b;
    const size_t n = (size_t)(slash - b);
    if (n == 9 && strncasecmp(b, "seg-kuseg", 9) == 0) return 0x00000000u;
    if (n == 9 && strncasecmp(b, "seg-kseg1", 9) == 0) return 0xA0000000u;
    return 0x80000000u;
}

int cache_path_is_bios_resident(const char* path) {
    if (!path || strlen(path) <= 3) return 0;
    // The marker is a file beside the library with the suffix .resident, and it must pass the same
    // ownership check as the library. It counts only if the expected text occurs within its first
    // 255 bytes, so an empty or unrelated file has no effect.
    char marker[800];
    if (!replace_suffix(path, ".resident", marker, sizeof marker)) return 0;
    char why[kWhyBytes];
    const int fd = overlay_posix_open_trusted(marker, why, sizeof why);
    if (fd < 0) return 0;
    char buf[256];
    const ssize_t n = read(fd, buf, 255);
    close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    static const char kText[] = "karvo bios resident shard v1";
    return memmem(buf, (size_t)n, kText, sizeof kText - 1) ? 1 : 0;
}

// Paths are case-sensitive here: two names that differ in case are two files.
int cache_path_equal(const char* a, const char* b) {
    return a && b && strcmp(a, b) == 0;
}

int path_component_eq(const char* path, const char* name) {
    // Compares whole path components without regard to case: gcc is found in /a/gcc/b but not in
    // /a/gcc2/b.
    if (!path || !name) return 0;
    const size_t n = strlen(name);
    for (const char* p = path; *p;) {
        const char* e = p;
        while (*e && *e != '/') ++e;
        if ((size_t)(e - p) == n && strncasecmp(p, name, n) == 0) return 1;
        p = *e ? e + 1 : e;
    }
    return 0;
}

OverlayManFunc* parse_manifest(const char* path, int* count, uint64_t* pair_id, int* pair_present,
                               int* provenance, uint32_t* segment) {
    *count = 0;
    *segment = 0x80000000u;
    // All outputs get their defaults before the file is opened, so a caller that ignores the null
    // result still reads defined values. On success the array belongs to the caller, who frees it.
    if (pair_id) *pair_id = 0;
    if (pair_present) *pair_present = 0;
    if (provenance) *provenance = 0;
    char why[kWhyBytes];
    const int fd = overlay_posix_open_trusted(path, why, sizeof why);
    if (fd < 0) return nullptr;
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) break;
        text.append(buf, (size_t)r);
        if (text.size() > (64u << 20)) break;  // no manifest is that large
    }
    close(fd);
    return overlay_parse_manifest_text(text.data(), text.size(), count, pair_id, pair_present, provenance,
                                       segment);
}

const char* overlay_loader_arch_abi(void) {
    return platform::kArchitectureText;
}

void rebuild_lazy_manifest_index(void) {
    if (!ensure_tables()) return;
    // Builds the whole index afresh from the manifests on disk. Records refer to libraries by
    // cache index, so this has to run after every change to the order of the cache entries.
    lazy_clear();
    for (int e = 0; e < s_cache_idx_count && !s_lazy_man_overflow; ++e) {
        CacheEntry& c = T->cache[e];
        c.man_funcs = c.indexed_funcs = 0;
        c.indexed = 0;
        char man[800];
        if (!replace_suffix(c.path, ".ranges", man, sizeof man)) continue;
        int n = 0;
        uint32_t seg = 0;
        OverlayManFunc* fs = parse_manifest(man, &n, nullptr, nullptr, nullptr, &seg);
        if (!fs) {
            cache_refusal(c.path, manifest_rebuildable(man), "no/empty manifest %s \xE2\x80\x94 DLL left to interpreter",
                          man);
            continue;
        }
        // The folder and the manifest must name the same segment: the folder is what the scan went
        // by, while dispatch goes by the entries. A contradiction puts the pair aside for a
        // rebuild.
        if (seg != c.seg) {
            cache_refusal(c.path, true, "manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter",
                          man, seg, c.seg);
            free(fs);
            continue;
        }
        c.indexed = 1;
        c.man_funcs = n;
        for (int i = 0; i < n && !s_lazy_man_overflow; ++i) {
            const OverlayManFunc& f = fs[i];
            if (!f.valid || f.nranges < 1) continue;
            // Set before the capacity test, so the entry that finds the table full is still
            // marked.
            bitmap_set_entry(f.entry);
            if (s_lazy_man_n >= kLazyCap) {
                s_lazy_man_overflow = 1;
                break;
            }
            const int ri = s_lazy_man_n++;
            LazyRec& r = T->lazy[ri];
            r.entry = e;
            r.fn = f;
            r.gen_sum = 0;
            // 255 stands for not yet compared. RAM is not hashed while indexing; the first lookup
            // that reaches the record does it.
            r.state = 255;
            const uint32_t b = hash16(f.entry);
            r.next_bucket = T->lazy_entry_head[b];
            if (T->lazy_entry_head[b] < 0) T->lazy_entry_tail[b] = ri;
            T->lazy_entry_head[b] = ri;
            r.next_bundle = T->lazy_bundle_head[e];
            T->lazy_bundle_head[e] = ri;
            ++c.indexed_funcs;
            for (int k = 0; k < f.nranges && !s_lazy_man_overflow; ++k) {
                const uint32_t s = f.start[k] & 0x1FFFFFFFu;
                if (s >= kRamLimit || f.len[k] == 0 || !range_fits_ram(f.start[k], f.len[k])) continue;
                overlay_watch_set_range(f.start[k] & g_psx_ram_mask, f.len[k]);
                uint32_t p0 = s >> 12;
                uint64_t p1 = ((uint64_t)s + f.len[k] - 1) >> 12;
                if (p1 > kPages - 1) p1 = kPages - 1;
                for (uint32_t p = p0; p <= p1; ++p) {
                    const int tail = T->lazy_page_tail[p];
                    // A function may have several ranges on one page. Its links are appended one
                    // after another, so looking at the tail is enough to avoid a second link for
                    // the same record.
                    if (tail >= 0 && T->lazy_links[tail].rec == ri) continue;  // once per record
                    if (s_lazy_range_link_n >= kLazyLinkCap) {
                        s_lazy_man_overflow = 1;
                        break;
                    }
                    const int l = s_lazy_range_link_n++;
                    T->lazy_links[l] = {ri, -1};
                    if (tail >= 0)
                        T->lazy_links[tail].next = l;
                    else
                        T->lazy_page_head[p] = l;
                    T->lazy_page_tail[p] = l;
                }
            }
        }
        free(fs);
    }
    // lazy_clear wiped the bitmap, but candidates from earlier loads are still callable, even if
    // their files have gone, so their bits are set again.
    for (int i = 0; i < s_cand_n; ++i) bitmap_set_entry(T->cand[i].addr);
}

void scan_cache_dir(void) {
    if (!ensure_tables()) return;
    static const struct {
        const char* name;
        int rank;
    } kTiers[] = {{"gcc", 2}, {"tcc", 1}};
    for (const auto& t : kTiers) {
        char dir[1024], sub[1100];
        if (!tier_folder(t.name, dir, sizeof dir)) continue;
        scan_one_cache_dir(dir, t.rank);
        abi_preflight_sweep(dir);
        // The tier folder itself holds the KSEG0 libraries, and the two subfolders those built for
        // the other segments.
        for (const char* s : {"seg-kuseg", "seg-kseg1"}) {
            snprintf(sub, sizeof sub, "%s/%s", dir, s);
            scan_one_cache_dir(sub, t.rank);
            abi_preflight_sweep(sub);
        }
    }
    // Entries kept from an earlier scan were not looked at again above, and their marker file may
    // have appeared or gone since.
    for (int i = 0; i < s_cache_idx_count; ++i)
        T->cache[i].bios_resident = cache_path_is_bios_resident(T->cache[i].path);
    rebuild_lazy_manifest_index();
    // With an empty index, the likely cause worth naming is that shards exist under another tag.
    // With any library found, this search is spared.
    if (s_cache_idx_count == 0) {
        warn_on_cgtag_mismatch("gcc");
        warn_on_cgtag_mismatch("tcc");
    }
    if (env_on("PSX_OVERLAY_CACHE_INVENTORY")) {
        fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n",
                s_cache_idx_count, platform::kArchitectureText);
        for (int i = 0; i < s_cache_idx_count; ++i)
            fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, base_name(T->cache[i].path),
                    T->cache[i].region, T->cache[i].indexed_funcs,
                    T->cache[i].bios_resident ? ", BIOS-resident" : "");
        fflush(stderr);
    }
}

// ---- 2.135: loading and candidates ----

int ranges_delay_slots_hashed(const uint32_t* start, const uint32_t* len, int count) {
    // Makes sure a CRC over these ranges covers whole branches. On this processor the instruction
    // after a branch runs with it, so if that word lay outside the ranges it could change
    // unnoticed. A jr ra at 0x10010 in a range of 0x10000 with length 0x14 has its slot at
    // 0x10014, outside, and the answer is 0.
    if (count < 1 || count > 16) return 0;
    for (int i = 0; i < count; ++i)
        if (len[i] < 4 || (start[i] & 3) || !range_fits_ram(start[i], len[i])) return 0;
    auto is_branch = [](uint32_t w) {
        const uint32_t op = w >> 26, rt = (w >> 16) & 31, fn = w & 63;
        if (op == 0) return fn == 8 || fn == 9;
        if (op == 1) return rt == 0 || rt == 1 || rt == 16 || rt == 17;
        return op >= 2 && op <= 7;
    };
    auto is_forbidden = [](uint32_t w) {  // never allowed anywhere
        // Coprocessor branches and the branch-likely opcodes 20 to 23. Finding one anywhere in the
        // ranges refuses the whole function.
        const uint32_t op = w >> 26, rs = (w >> 21) & 31;
        return (op >= 16 && op <= 19 && rs == 8) || (op >= 20 && op <= 23);
    };
    auto inside = [&](uint32_t phys) {
        // The slot may lie in any of the ranges, not just the branch's own, because the CRC covers
        // them all. The whole word has to fit.
        for (int i = 0; i < count; ++i) {
            const uint32_t s = start[i] & 0x1FFFFFFFu;
            if (s <= phys && (uint64_t)phys + 4 <= (uint64_t)s + len[i]) return true;
        }
        return false;
    };
    auto word_at = [](uint32_t phys) {
        uint32_t w;
        memcpy(&w, g_psx_ram + (phys & g_psx_ram_mask), 4);
        return w;
    };
    for (int i = 0; i < count; ++i) {
        const uint32_t s = start[i] & 0x1FFFFFFFu;
        for (uint64_t a = s; a + 4 <= (uint64_t)s + len[i]; a += 4) {
            const uint32_t w = word_at((uint32_t)a);
            if (is_branch(w)) {
                const uint64_t ds = a + 4;
                if (ds >= 0x7FFFFCu || !inside((uint32_t)ds)) return 0;
                const uint32_t d = word_at((uint32_t)ds);
                // A branch in a delay slot is refused, as is any opcode 1 word that is_branch does
                // not know.
                if (is_branch(d) || (d >> 26) == 1 || is_forbidden(d)) return 0;
            } else if ((w >> 26) == 1 || is_forbidden(w)) {
                return 0;
            }
        }
    }
    return 1;
}

int range_candidate_matches(int ci, uint32_t phys) {
    if (!T || ci < 0 || ci >= s_cand_n) return 0;
    const Cand& c = T->cand[ci];
    bool in = false;
    uint32_t lowest = 0xFFFFFFFFu;
    for (int k = 0; k < c.nranges; ++k) {
        if (range_contains(c.start[k], c.len[k], phys)) in = true;
        if (c.start[k] < lowest) lowest = c.start[k];
    }
    // The address must lie in one of the ranges, and the candidate's entry must be the lowest
    // address of its code. A candidate entered part-way through its ranges is not offered for
    // interior addresses.
    if (!in || c.addr != lowest) return 0;
    return cand_validate(ci, false, true) ? 1 : 0;
}

int loaded_pair_find(int rank, int provenance, uint64_t pair_id, const OverlayManFunc* funcs, int count) {
    // The id is only a first filter. Every function's entry, CRC and ranges are compared too, so
    // two libraries count as the same only when their manifests agree in full. Range starts are
    // compared without segment bits.
    if (!T) return -1;
    for (int i = 0; i < s_loaded_pair_n; ++i) {
        const Pair& p = T->pairs[i];
        if (p.rank != rank || p.provenance != provenance || p.id != pair_id || p.count != count) continue;
        bool same = true;
        for (int k = 0; k < count && same; ++k) {
            const OverlayManFunc &a = p.funcs[k], &b = funcs[k];
            same = a.entry == b.entry && a.crc == b.crc && a.valid == b.valid && a.nranges == b.nranges;
            for (int r = 0; r < a.nranges && same; ++r)
                same = (a.start[r] & 0x1FFFFFFFu) == (b.start[r] & 0x1FFFFFFFu) && a.len[r] == b.len[r];
        }
        if (same) return i;
    }
    return -1;
}

int cache_entry_suppress_for_shortfall(int entry, int need) {
    // Answers 1 when the library must not be loaded because its candidates would not all fit. With
    // 32760 of 32768 slots used and a need of 10, 8 remain, so the entry is suppressed now and for
    // later lookups instead of being loaded in part.
    if (!T || entry < 0 || entry >= s_cache_idx_count || need <= 0) return 0;
    CacheEntry& c = T->cache[entry];
    if (c.suppressed) return 1;
    int room = kCandCap - s_cand_n;
    if (room >= need) return 0;
    // With the table completely full no library can be loaded any more, so all images held ahead
    // are given back, once. Otherwise just this library's image is released.
    if (s_cand_n >= kCandCap && !s_capacity_warm_dropped) {
        for (int e = 0; e < kCacheIdxCap; ++e) warm_release(e);
        s_capacity_warm_dropped = 1;
    } else {
        warm_release(entry);
    }
    room = kCandCap - s_cand_n;
    s_ctr.cand_overflow += (uint64_t)need;
    c.suppressed = 1;
    set_msg(
        "*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); "
        "native "
        "coverage is falling back to the interpreter",
        kCandCap, c.path, need, room);
    return 1;
}

}  // extern "C"

namespace {

// load_one_dll with an image mapped ahead (publication): pre_lib and pre_fd
// are owned by the call, kept on success and released on every refusal.
int load_one_dll_impl(const char* path, platform::DynLib* pre_lib, int pre_fd) {
    if (!path || !ensure_tables()) {
        release_owner_lib(pre_lib, pre_fd);
        return 0;
    }
    {
        // Nothing is read from a folder that another user could write to.
        char dir[768], why[kWhyBytes];
        const char* slash = strrchr(path, '/');
        snprintf(dir, sizeof dir, "%.*s", slash ? (int)(slash - path) : 1, slash ? path : ".");
        if (slash == path) snprintf(dir, sizeof dir, "/");
        if (!overlay_posix_dir_trusted(dir, why, sizeof why)) {
            cache_refusal(nullptr, false, "LoadLibrary(%s) failed: %s -- DLL left to interpreter", path, why);
            release_owner_lib(pre_lib, pre_fd);
            return 0;
        }
    }
    const int entry = cache_find(path);
    // The tier comes from the index when the scan knows the file; a path loaded without having
    // been scanned gets it from its folder names, and 0 if neither occurs.
    int rank = path_component_eq(path, "gcc") ? 2 : path_component_eq(path, "tcc") ? 1 : 0;
    if (entry >= 0) rank = T->cache[entry].rank;
    char man[800];
    int n = 0, pair_present = 0, prov = 0;
    uint64_t pid = 0;
    uint32_t seg = 0;
    OverlayManFunc* fs = nullptr;
    if (replace_suffix(path, ".ranges", man, sizeof man))
        fs = parse_manifest(man, &n, &pid, &pair_present, &prov, &seg);
    else
        snprintf(man, sizeof man, "%s", path);
    if (!fs || n == 0) {
        cache_refusal(path, !fs && manifest_rebuildable(man), "no/empty manifest %s \xE2\x80\x94 DLL left to interpreter",
                      man);
        free(fs);
        release_owner_lib(pre_lib, pre_fd);
        return 0;
    }
    const uint32_t dir_seg = cache_seg_from_path(path);
    if (seg != dir_seg) {
        cache_refusal(path, true, "manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter",
                      man, seg, dir_seg);
        free(fs);
        release_owner_lib(pre_lib, pre_fd);
        return 0;
    }
    // The same library may exist under two names. If an equal pair is already loaded it needs no
    // new candidates, so the room check below is skipped, but the remaining checks on the file
    // still apply.
    const bool pair_known = pair_present && prov != -1 && loaded_pair_find(rank, prov, pid, fs, n) >= 0;
    if (!pair_known && entry >= 0) {
        int need = n;
        if (s_cand_n >= kCandCap) {
            if (T->cache[entry].suppressed) {
                free(fs);
                release_owner_lib(pre_lib, pre_fd);
                return 0;
            }
            need = T->cache[entry].indexed_funcs
                       ? T->cache[entry].indexed_funcs
                       : (T->cache[entry].man_funcs ? T->cache[entry].man_funcs : 1);
        }
        if (cache_entry_suppress_for_shortfall(entry, need)) {
            free(fs);
            release_owner_lib(pre_lib, pre_fd);
            return 0;
        }
    }

    // From here on the load time counts.
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    int result = 0;
    platform::DynLib* lib = pre_lib;
    int fd = pre_fd;
    const uint64_t overflow_before = s_ctr.cand_overflow;
    const uint64_t no_manifest_before = s_ctr.no_manifest;
    (void)no_manifest_before;
    int owner = -1;
    int registered = 0;
    bool heal_after_release = false;
    char heal_why[kWhyBytes] = "";
    do {
        char why[kWhyBytes];
        // An image mapped ahead arrives with its descriptor. Either way all later steps use the
        // descriptor and not the path, so a file exchanged under the same name in between has no
        // effect.
        if (fd < 0) fd = overlay_posix_open_trusted(path, why, sizeof why);
        if (fd < 0) {
            cache_refusal(nullptr, false, "LoadLibrary(%s) failed: %s", path, why);
            break;
        }
        // The file the descriptor reaches must lie inside the cache.
        char canon[1024];
        if (!ensure_root_canon()) break;
        if (!overlay_path_canonicalize_handle(fd, canon, sizeof canon) ||
            !overlay_path_inside(s_cache_root_canon, canon)) {
            cache_refusal(nullptr, false, "LoadLibrary(%s) failed: the file lies outside the cache root %s", path,
                          s_cache_root_canon);
            break;
        }
        // Exports come from the file itself before any of its code runs.
        std::vector<std::string> exports;
        std::string err;
        const bool have_exports = read_exports(fd, exports, &err);
        if (!have_exports) {
            cache_refusal(path, true, "LoadLibrary(%s) failed: %s", path, err.c_str());
            break;
        }
        if (!has_export(exports, "overlay_abi")) {
            cache_refusal(path, true,
                          "ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname "
                          "deletion",
                          path, 0u, PSX_OVERLAY_ABI);
            break;
        }
        // Library and manifest are published as two files, so a mismatch may just mean that one of
        // them is newer. The pair is therefore not moved aside, unlike a library that is wrong in
        // itself.
        if (has_export(exports, "overlay_pair_id") != (pair_present != 0)) {
            cache_refusal(nullptr, false,
                          "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in "
                          "progress)",
                          path);
            break;
        }
        if (!has_export(exports, "overlay_init")) {
            cache_refusal(path, true, "no overlay_init in %s", path);
            break;
        }
        bool missing = false;
        // Every function of the manifest must be exported, func_ followed by eight digits, which
        // makes 13 characters plus the terminator. One missing name refuses the whole library
        // before any of its code has run.
        for (int i = 0; i < n && !missing; ++i) {
            char name[16];
            snprintf(name, sizeof name, "func_%08X", fs[i].entry);
            if (!has_export(exports, name)) {
                cache_refusal(path, true, "manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path,
                              name);
                missing = true;
            }
        }
        if (missing) break;
        if (!has_export(exports, "overlay_flush_cycles")) {
            cache_refusal(path, true, "no ABI-v11 cycle flush export in %s", path);
            break;
        }
        // A library that takes the in-place call link is generated code
        // and reads the runtime through the fast context of its version.
        const bool wants_fast = has_export(exports, "overlay_direct_call");
        if (wants_fast && (!has_export(exports, "overlay_fast_abi") || !has_export(exports, "overlay_fast_init"))) {
            cache_refusal(path, true,
                          "fast context mismatch in %s: dll=0x%X runtime=0x%X -- rejecting without pathname deletion",
                          path, 0u, PSX_OVERLAY_FAST_VERSION);
            break;
        }
        char proc[64];
        snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        // Opening runs the library's initialisers, which is why the export checks come before it.
        // An image mapped ahead is used as it is.
        if (!lib) lib = platform::dynlib_open(proc);
        if (!lib) {
            cache_refusal(path, true, "LoadLibrary(%s) failed: %s", path, platform::dynlib_last_error().c_str());
            break;
        }
        auto abi = (psx_overlay_abi_fn)platform::dynlib_symbol(lib, "overlay_abi");
        const uint32_t answer = abi ? abi() : 0;
        if (answer != PSX_OVERLAY_ABI) {
            // Moved aside only once the library is unmapped (below).
            heal_after_release = true;
            snprintf(heal_why, sizeof heal_why,
                     "ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname "
                     "deletion",
                     path, answer, PSX_OVERLAY_ABI);
            break;
        }
        // The export list showed that the function exists; only now can it be asked for its value,
        // which has to equal the id in the manifest.
        if (pair_present) {
            auto pf = (psx_overlay_pair_id_fn)platform::dynlib_symbol(lib, "overlay_pair_id");
            if (!pf || pf() != pid) {
                cache_refusal(nullptr, false,
                              "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be "
                              "in progress)",
                              path);
                break;
            }
        }
        auto init = (psx_overlay_init_fn)platform::dynlib_symbol(lib, "overlay_init");
        auto flush = (psx_overlay_flush_fn)platform::dynlib_symbol(lib, "overlay_flush_cycles");
        if (!init || !flush) {
            cache_refusal(nullptr, false, "no overlay_init in %s", path);
            break;
        }
        psx_overlay_fast_init_fn fast_init = nullptr;
        if (wants_fast) {
            auto fast_abi = (psx_overlay_fast_abi_fn)platform::dynlib_symbol(lib, "overlay_fast_abi");
            const uint32_t fast = fast_abi ? fast_abi() : 0;
            fast_init = (psx_overlay_fast_init_fn)platform::dynlib_symbol(lib, "overlay_fast_init");
            if (fast != PSX_OVERLAY_FAST_VERSION || !fast_init) {
                heal_after_release = true;
                snprintf(heal_why, sizeof heal_why,
                         "fast context mismatch in %s: dll=0x%X runtime=0x%X -- rejecting without pathname deletion",
                         path, fast, PSX_OVERLAY_FAST_VERSION);
                break;
            }
        }
        // A duplicate that has passed the checks. The result of -1 releases this mapping below but
        // still records the path as loaded, so the file is not offered again, while the earlier
        // copy's candidates go on serving.
        if (pair_known) {
            ++s_ctr.pair_aliases;
            set_msg("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
            result = -1;
            break;
        }
        if (s_ndlls >= kOwnerCap) {
            set_msg("overlay DLL owner table full for %s", path);
            break;
        }
        // All or nothing: a library that does not fit completely registers no candidate at all.
        if (n > kCandCap - s_cand_n) {
            s_ctr.cand_overflow += (uint64_t)n;
            set_msg(
                "*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); "
                "native "
                "coverage is falling back to the interpreter",
                kCandCap, path, n);
            break;
        }
        // The library receives the runtime's functions before any candidate is registered, so no
        // dispatch can reach code that has not been initialised.
        init(overlay_loader_callbacks());
        if (fast_init) fast_init(overlay_loader_fast_context());
        // Libraries that can call their own entries in place get the entry for it.
        if (auto link = (int (**)(CPUState*, uint32_t))platform::dynlib_symbol(lib, "overlay_direct_call"))
            *link = overlay_direct_call;
        // And those that call them straight get the gate for it.
        if (auto gate = (const OverlayDirectGate**)platform::dynlib_symbol(lib, "overlay_direct_gate"))
            *gate = direct_gate();
        owner = s_ndlls;
        // The slot is filled now because the candidates need its index, but s_ndlls advances only
        // after success. A load that fails from here on leaves the slot for the next library.
        T->owners[owner] = {flush, lib, fd};
        bool all_registered = true;
        int func_exports = 0;
        std::unordered_map<uint32_t, int> by_entry;
        // Going backwards lets the first record of a repeated entry win, as its assignment is the
        // last one made.
        for (int i = n - 1; i >= 0; --i) by_entry[fs[i].entry] = i;
        for (const auto& name : exports) {
            if (name.size() != 13 || name.compare(0, 5, "func_") != 0) continue;
            char* endp = nullptr;
            const unsigned long v = strtoul(name.c_str() + 5, &endp, 16);
            // The eight characters must be a whole hexadecimal number and not 0, which the
            // candidate index cannot hold.
            if (!endp || *endp || v == 0) continue;
            ++func_exports;
            const auto hit = by_entry.find((uint32_t)v);
            const OverlayManFunc* f = hit == by_entry.end() ? nullptr : &fs[hit->second];
            if (!f || f->nranges < 1) {
                ++s_ctr.no_manifest;
                continue;
            }
            if (s_cand_n >= kCandCap) {
                ++s_ctr.cand_overflow;
                all_registered = false;
                continue;
            }
            if (!man_structurally_valid(f)) {
                all_registered = false;
                continue;
            }
            auto fn = (psx_native_fn)platform::dynlib_symbol(lib, name.c_str());
            if (!fn) {
                all_registered = false;
                continue;
            }
            register_candidate((uint32_t)v, *f, fn, owner, rank);
            ++registered;
        }
        (void)func_exports;
        if (registered != n) all_registered = false;
        if (pair_present && all_registered && n > 0 && prov != -1 && s_loaded_pair_n < kPairCap &&
            loaded_pair_find(rank, prov, pid, fs, n) < 0) {
            Pair& p = T->pairs[s_loaded_pair_n];
            // Needs a copy of its own, as fs is freed at the end of this call. If the allocation
            // fails, the library still works and is merely not recognised as a duplicate later.
            p.funcs = (OverlayManFunc*)malloc(sizeof(OverlayManFunc) * (size_t)n);
            if (p.funcs) {
                memcpy(p.funcs, fs, sizeof(OverlayManFunc) * (size_t)n);
                p.id = pid;
                p.count = n;
                p.rank = rank;
                p.provenance = prov;
                ++s_loaded_pair_n;
            }
        }
        if (s_ctr.cand_overflow > overflow_before)
            set_msg(
                "*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is "
                "falling back to the interpreter. Raise CAND_CAP.",
                kCandCap, path, registered, (unsigned long long)(s_ctr.cand_overflow - overflow_before));
        else
            set_msg("loaded %s -> %d candidates (%u no-manifest)", path, registered,
                    (unsigned)s_ctr.no_manifest);
        if (registered == 0) {
            // Nothing refers to the library, so its owner slot is emptied before the common exit
            // below releases the mapping.
            T->owners[owner] = {nullptr, nullptr, -1};
            owner = -1;
            break;
        }
        result = registered;
    } while (false);
    // The one place that gives back the mapping and the descriptor, for refusals and duplicates
    // alike. After a success they belong to the owner record and stay.
    if (result <= 0) release_owner_lib(lib, fd);
    if (heal_after_release) cache_refusal(path, true, "%s", heal_why);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const uint64_t us =
        (uint64_t)(t1.tv_sec - t0.tv_sec) * 1000000u + (uint64_t)(t1.tv_nsec - t0.tv_nsec) / 1000u;
    s_ctr.load_last_us = us;
    s_ctr.load_total_us += us;
    if (us > s_ctr.load_max_us) s_ctr.load_max_us = us;
    free(fs);
    // Both a load and a recognised duplicate record the path, and that alone also invalidates the
    // remembered answers of cache_entry_loaded. Only a real load takes up an owner slot.
    if (result != 0) {
        bump_loader_gen();
        if (s_nloaded_paths < kMaxLoaded) snprintf(T->loaded_paths[s_nloaded_paths++], 768, "%s", path);
        if (result > 0) ++s_ndlls;
    }
    return result;
}

}  // namespace

extern "C" {

int load_one_dll(const char* path) {
    return load_one_dll_impl(path, nullptr, -1);
}

// Loads the marked libraries at once instead of waiting for the first call into them. RAM need not
// match yet, as candidates may be registered stale. Only libraries whose manifest was indexed
// completely qualify.
int load_bios_resident_shards(void) {
    if (!T) return 0;
    int libs = 0, cands = 0;
    for (int e = 0; e < s_cache_idx_count; ++e) {
        CacheEntry& c = T->cache[e];
        if (!c.bios_resident || c.man_funcs < 1 || c.indexed_funcs != c.man_funcs || c.suppressed) continue;
        if (loaded_path_index(c.path) >= 0) continue;
        if (s_nloaded_paths >= kMaxLoaded) {
            set_msg(
                "*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                "MAX_LOADED_DLLS.",
                kMaxLoaded, c.path);
            continue;
        }
        const int r = load_one_dll(c.path);
        if (r > 0) {
            ++libs;
            cands += r;
        }
    }
    if (libs) set_msg("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", libs, cands);
    return libs;
}

// ---- publishing and rescan ----

}  // extern "C"

// A library mapped ahead of its registration. Whoever holds it must pass it to either commit or
// discard, and both free it.
struct OverlayPrepared {
    platform::DynLib* lib;  // mapped image
    int fd;                 // the checked descriptor it was mapped through
    char path[768];         // canonical library path
};

namespace {

// Canonical, inside the cache root, and named like a cache library.
bool publishable(const char* canon) {
    return overlay_path_inside(s_cache_root_canon, canon) &&
           psx_overlay_cache_name_parse(base_name(canon), nullptr, nullptr);
}

}  // namespace

extern "C" {

// First half of a publication: checks the path and maps the file, but registers no candidate, so
// the result can still be thrown away. Null means that nothing is held.
OverlayPrepared* overlay_loader_prepare_published(const char* path) {
    if (!s_active || !path || !*path || !ensure_root_canon()) return nullptr;
    char canon[1024], by_handle[1024], why[kWhyBytes];
    if (!overlay_path_canonicalize(path, canon, sizeof canon) || !publishable(canon)) {
        set_msg("publication rejected: %s is not a library of the cache %s", path, s_cache_root_canon);
        return nullptr;
    }
    const int fd = overlay_posix_open_trusted(canon, why, sizeof why);
    if (fd < 0) {
        set_msg("publication rejected: %s", why);
        return nullptr;
    }
    // The path that is loaded is the one the descriptor resolves to.
    if (!overlay_path_canonicalize_handle(fd, by_handle, sizeof by_handle) || !publishable(by_handle) ||
        strlen(by_handle) >= sizeof(OverlayPrepared::path)) {
        set_msg("publication rejected: %s resolves outside the cache %s", path, s_cache_root_canon);
        close(fd);
        return nullptr;
    }
    OverlayPrepared* x = (OverlayPrepared*)calloc(1, sizeof *x);
    if (!x) {
        close(fd);
        return nullptr;
    }
    snprintf(x->path, sizeof x->path, "%s", by_handle);
    x->fd = fd;
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    x->lib = platform::dynlib_open(proc);
    if (!x->lib) {
        cache_refusal(nullptr, false, "LoadLibrary(%s) failed: %s", x->path, platform::dynlib_last_error().c_str());
        close(fd);
        free(x);
        return nullptr;
    }
    return x;
}

// Releases the mapping and the descriptor of a publication that is not going to be registered;
// null is allowed.
void overlay_loader_discard_prepared(OverlayPrepared* x) {
    if (!x) return;
    release_owner_lib(x->lib, x->fd);
    free(x);
}

// Takes x over in every case. The path is copied and the structure freed first, so from there on
// only the library and its descriptor have to be released on each refusal, or passed on to
// load_one_dll_impl.
int overlay_loader_commit_published(OverlayPrepared* x) {
    if (!x) return 0;
    platform::DynLib* lib = x->lib;
    const int fd = x->fd;
    char path[768];
    snprintf(path, sizeof path, "%s", x->path);
    free(x);
    if (s_load_freeze || psx_netplay_is_resimulating() || !s_active || !T || !path[0] ||
        !ensure_root_canon()) {
        release_owner_lib(lib, fd);
        return 0;
    }
    char canon[1024];
    // The path is resolved again because the folder may have changed since it was prepared, and
    // the result is what gets compared with the loaded paths and recorded.
    if (!overlay_path_canonicalize(path, canon, sizeof canon) || !publishable(canon)) {
        set_msg("publication rejected: %s is not a library of the cache %s", path, s_cache_root_canon);
        release_owner_lib(lib, fd);
        return 0;
    }
    if (loaded_path_index(canon) >= 0) {
        release_owner_lib(lib, fd);
        return 0;
    }
    if (s_nloaded_paths >= kMaxLoaded) {
        set_msg(
            "*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
            "MAX_LOADED_DLLS.",
            kMaxLoaded, canon);
        release_owner_lib(lib, fd);
        return 0;
    }
    return load_one_dll_impl(canon, lib, fd);
}

// Reads the folders again. Libraries found earlier keep their state, new ones are indexed, and the
// loader generation moves so that addresses with a remembered miss are tried again. It does
// nothing while loading is frozen or netplay is resimulating.
void overlay_loader_rescan(void) {
    if (!s_active || !T || s_load_freeze || psx_netplay_is_resimulating()) return;
    scan_cache_dir();
    load_bios_resident_shards();
    s_nchecked = 0;
    bump_loader_gen();
}

int overlay_loader_set_flavour(int flavour) {
    flavour = flavour ? 1 : 0;
    if (flavour == s_flavour) return s_flavour;
    s_flavour = flavour;
    if (!s_active || !T) return s_flavour;  // the scan at start-up reads the new folder
    // Libraries found in the other flavour's folder are never loaded now;
    // those already running stay (their slots in the index with them).
    for (int e = 0; e < s_cache_idx_count; ++e) {
        CacheEntry& c = T->cache[e];
        if (c.suppressed || cache_entry_loaded(e)) continue;
        c.suppressed = 1;
        warm_release(e);
    }
    overlay_loader_rescan();
    return s_flavour;
}

int overlay_loader_flavour(void) {
    return s_flavour;
}

// After a state load RAM may hold anything, while the page counters may read as they did before.
// Both the epoch and the stored sums are moved, so no candidate passes on an old answer.
void overlay_loader_resync_validation_after_restore(void) {
    ++s_code_write_epoch;
    switch_bump();
    if (!T) return;
    // Shifts the stored sum by half the 32-bit range, so 5 becomes 0x80000005. It then differs
    // from the current sum for valid and stale candidates alike, and the next validation computes
    // the CRC.
    for (int i = 0; i < s_cand_n; ++i) T->cand[i].val_gen -= 0x80000000u;
}

// Called by library code that was entered at a pc it does not know. It only takes notes;
// native_call acts on the flag once the function has returned.
void psx_native_bad_entry(CPUState*, uint32_t pc, uint32_t owner) {
    ++s_ctr.bad_entry_count;
    s_ctr.bad_entry_pc = pc;
    s_ctr.bad_entry_owner = owner;
    g_native_bad_entry = 1;
}

// ---- 2.131: table, init, dispatch ----

const OverlayCallbacks* overlay_loader_callbacks(void) {
    // There is one static table, so the pointer given to a library stays good for the whole run.
    // It is filled with the same values at each call, and slots without an entry here are null.
    OverlayCallbacks& t = s_callbacks;
    memset(&t, 0, sizeof t);
    t.dispatch_call_probed = overlay_dispatch_call_probed;
    t.ci_wrapper = (psx_ovl_slot_fn)overlay_ci_wrapper;
    t.ci_at_wrapper = (psx_ovl_slot_fn)overlay_ci_at_wrapper;
    t.cpu_charge = (psx_ovl_slot_fn)overlay_cpu_charge;
    t.gte_execute = gte_execute;
    t.syscall = psx_syscall;
    t.unknown_dispatch = psx_unknown_dispatch;
    t.restore_state_escape = psx_restore_state_escape;
    t.call_bail = &g_psx_call_bail;
    t.bail_first = &g_psx_bail_first;
    t.bail_resolved = &g_psx_bail_resolved;
    t.native_bad_entry = psx_native_bad_entry;
    t.cyc_load_word_slow = psx_cyc_load_word_slow;
    t.cyc_load_half_slow = psx_cyc_load_half_slow;
    t.cyc_load_byte = psx_cyc_load_byte;
    t.cyc_lwc2_read = psx_cyc_lwc2_read;
    t.icache_fetch_fn = psx_icache_fetch_fn;
    t.muldiv_set = psx_muldiv_set;
    t.muldiv_stall = psx_muldiv_stall;
    t.mult_latency_s = psx_mult_latency_s;
    t.mult_latency_u = psx_mult_latency_u;
    t.gte_stall = psx_gte_stall;
    t.gte_read = psx_gte_read;
    t.slice_block_impl = psx_slice_block_impl;
    t.gte_read_data = gte_read_data;
    t.gte_read_ctrl = gte_read_ctrl;
    t.gte_write_data = gte_write_data;
    t.gte_write_ctrl = gte_write_ctrl;
    t.rfe_mark_escape = psx_rfe_mark_escape;
    t.precision_store_word = gte_precision_store_word;
    t.game_text_native_ok = psx_game_text_native_ok;
    t.mod_function_entry = psx_mod_function_entry;
    t.debug_last_store_pc = &g_debug_last_store_pc;
    t.gte_nclip_exact_sign = gte_nclip_exact_sign;
    t.mod_instruction = psx_mod_instruction;
    // Widescreen and precision hooks; the library casts each slot to the
    // hook's own signature.
    t.ws_backdrop_x = (psx_ovl_slot_fn)psx_ws_backdrop_x;
    t.ws_x_margin = (psx_ovl_slot_fn)psx_ws_x_margin;
    t.ws_sprite_tag = (psx_ovl_slot_fn)psx_ws_sprite_tag;
    t.ws_backdrop_value = (psx_ovl_slot_fn)psx_ws_backdrop_value;
    t.ws_player_x_bound = (psx_ovl_slot_fn)psx_ws_player_x_bound;
    t.ws_depth_bound = (psx_ovl_slot_fn)psx_ws_depth_bound;
    t.ws_plane_nx = (psx_ovl_slot_fn)psx_ws_plane_nx;
    t.ws_xclip_bound = (psx_ovl_slot_fn)psx_ws_xclip_bound;
    t.ws_cull_keep_result = (psx_ovl_slot_fn)psx_ws_cull_keep_result;
    t.ws_aspect_cone_result = (psx_ovl_slot_fn)psx_ws_aspect_cone_result;
    t.ws_angle_widen = (psx_ovl_slot_fn)psx_ws_angle_widen;
    t.ws_screen_x_bound = (psx_ovl_slot_fn)psx_ws_screen_x_bound;
    t.ws_masked_reject = (psx_ovl_slot_fn)psx_ws_masked_reject;
    t.ws_nclip_branch = (psx_ovl_slot_fn)psx_ws_nclip_branch;
    t.ws_cull_scale = (psx_ovl_slot_fn)psx_ws_cull_scale;
    // The five precision hooks in the table's order: load, store, alu,
    // muldiv, cop2 (PGXPHooks is that array of function pointers).
    static_assert(sizeof(PGXPHooks) == 5 * sizeof(psx_ovl_slot_fn), "PGXPHooks is five pointers");
    t.pgxp_hooks = reinterpret_cast<const psx_ovl_slot_fn*>(pgxp_hooks_table());
    return &t;
}

const OverlayFastContext* overlay_loader_fast_context(void) {
    // Apart from the version, the size and a few functions, the context holds addresses of live
    // variables, so generated code sees later changes without a new call. The size lets a library
    // tell how much of the structure it was given.
    OverlayFastContext& x = s_fast;
    memset(&x, 0, sizeof x);
    x.version = PSX_OVERLAY_FAST_VERSION;
    x.size = (uint32_t)sizeof x;
    x.ram = memory_get_ram_ptr();
    x.ram_mask = &g_psx_ram_mask;
    x.scratchpad = memory_get_scratchpad_ptr();
    x.cycle_count = &psx_cycle_count;
    x.next_service = &psx_next_service_cycle;
    x.cyc_batch = &g_psx_cyc_batch;
    x.cyc_local_acc = &g_psx_cyc_local_acc;
    x.in_device_service = &psx_in_device_service;
    x.service_to_now = psx_devices_service_to_now;
    x.ls_mode = &g_ls_mode;
    x.ls_replay_active = &g_ls_replay_active;
    x.ds_recording = &g_ds_recording;
    x.ram_read_watch = &g_ram_read_watch_active;
    x.dma_exec_depth = &g_dma_exec_depth;
    x.host_store_depth = &g_host_store_depth;
    x.render_pass_active = &g_psx_render_pass_active;
    x.card_writes_armed = &g_card_data_writes_armed;
    x.load_delay = &g_psx_load_delay;
    x.poll_proof = &g_psx_poll_proof;
    x.call_gate = &s_call_gate;
    x.exec_page_bitmap = g_dirty_ram_exec_page_bitmap;
    x.watch_page_bitmap = overlay_watch_bitmap;
    x.text_note_lo = &g_dirty_ram_text_note_lo;
    x.text_note_hi = &g_dirty_ram_text_note_hi;
    x.guest_store_count = &g_guest_store_count;
    x.icache_active = &g_psx_icache_active;
    x.icache_tags = g_psx_icache_tv;
    x.call_unit_depth = &g_call_unit_depth;
    x.i_stat = &i_stat;
    x.i_mask = &i_mask;
    x.ci_skip_none = &s_ci.skip_none;
    x.precise_slice = &g_psx_precise_slice;
    return &x;
}

int overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash) {
    if (s_refusals_printed) s_refusals_printed->clear();
    // The limits leave room for the terminating zero in buffers of 512 and 64 bytes. Too long a
    // name is refused, as a shortened one would point to another folder.
    if (!cache_root || !game_id || strlen(cache_root) > 511 || strlen(game_id) > 63) {
        set_msg("overlay loader not started: cache root or game id too long");
        return 0;
    }
    if (!ensure_tables()) {
        set_msg("overlay loader not started: no memory for its tables");
        return 0;
    }
    s_native_hot_enabled = env_on("PSX_RUNTIME_PERF_DIAG") ? 1 : 0;
    memset(T->range_page_head, 0xFF, sizeof T->range_page_head);
    memset(T->range_page_tail, 0xFF, sizeof T->range_page_tail);
    s_range_link_n = 0;
    s_range_index_overflow = 0;
    // An impossible result of -1 keeps a fresh slot from being taken as a hit, whatever its key.
    for (auto& r : T->range_cache) r = {0, 0xFFFFFFFFu, -1};
    snprintf(s_cache_dir, sizeof s_cache_dir, "%s", cache_root);
    snprintf(s_game_id, sizeof s_game_id, "%s", game_id);
    s_config_hash = config_hash;
    s_cache_root_canon_ok = 0;
    s_cache_root_canon[0] = '\0';
    if (overlay_path_canonicalize(s_cache_dir, s_cache_root_canon, sizeof s_cache_root_canon))
        s_cache_root_canon_ok = 1;
    ds_init(cache_root, game_id);
    overlay_loader_callbacks();
    scan_cache_dir();
    load_bios_resident_shards();
    if (const char* v = platform::env_get("PSX_OVERLAY_IMAGE_WARM");
        v && (v[0] == '0' || v[0] == 'N' || v[0] == 'n'))
        s_image_warm_enabled = 0;
    // Mapping ahead waits five seconds after init, which keeps it out of the way of the busy
    // start.
    s_image_warm_not_before_ms = host_ms() + 5000;
    overlay_image_warm_seed_boot_text();
    // Takes a list of addresses separated by commas, spaces or tabs, such as
    // 0x80012340,0x8001A000. Base 0 accepts hexadecimal with 0x as well as decimal; a character
    // that starts no number is skipped. The message counts only entries that were new and found
    // room.
    if (const char* v = platform::env_get("PSX_NATIVE_BLOCK"); v && *v) {
        const int before = s_native_block_n;
        std::string s(v);
        for (char& ch : s)
            if (ch == ',' || ch == '\t') ch = ' ';
        const char* p = s.c_str();
        while (*p) {
            char* e = nullptr;
            const unsigned long a = strtoul(p, &e, 0);
            if (e == p) {
                ++p;
                continue;
            }
            if (a) overlay_loader_native_block_add((uint32_t)a);
            p = e;
        }
        const int added = s_native_block_n - before;
        set_msg("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", added, added == 1 ? "y" : "ies",
                v);
    }
    // Libraries are still loaded and validated; only their execution is off. Dispatch counts what
    // would have run in would_run_native.
    if (env_on("PSX_OVERLAY_NATIVE_OFF")) {
        s_native_exec = 0;
        set_msg("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    if (env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
        overlay_loader_set_irq_suppress(1, 0);
        set_msg("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (const char* v = platform::env_get("PSX_OVERLAY_IRQ_RATELIMIT"); v && *v) {
        const uint32_t n = (uint32_t)strtoul(v, nullptr, 0);
        // A limit of 0 would suppress every check, so it is raised to 1, which lets each one
        // through: any count modulo 1 is 0. Full suppression has its own variable, and that one is
        // looked at first.
        overlay_loader_set_irq_suppress(1, n ? n : 1);
        set_msg("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", s_irq_ratelimit);
    }
    if (const char* v = platform::env_get("PSX_OVERLAY_IRQ_BUDGET"); v && *v) {
        s_irq_budget_cycles = (uint32_t)strtoul(v, nullptr, 0);
        s_irq_last_check_cycle = UINT64_MAX;
        set_msg("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)",
                s_irq_budget_cycles);
    }
    if (env_on("PSX_OVERLAY_IRQ_NO_CDROM")) {
        s_irq_suppress_cdrom_only = 1;
        set_msg("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (env_on("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        s_irq_defer_cdrom = 1;
        set_msg("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (env_on("PSX_OVERLAY_IRQ_POST_PUMP")) {
        s_irq_post_dispatch_pump = 1;
        s_irq_last_check_cycle = UINT64_MAX;
        set_msg("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    if (env_on("PSX_OVERLAY_DIFF")) {
        s_diff_mode = 1;
        set_msg("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (const char* v = platform::env_get("PSX_OVERLAY_DIFF_ADDR"); v && *v) {
        s_diff_addr = (uint32_t)strtoul(v, nullptr, 0);
        set_msg("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", s_diff_addr);
    }
    // Set last, so dispatch does nothing until the tables, the index and the switches are
    // complete.
    s_active = 1;
    switch_bump();
    return 1;
}

void overlay_loader_shutdown(void) {
    s_active = 0;
    s_flavour = 0;
    switch_bump();
    // The warm thread is stopped and joined before its slots are touched. After the join no one
    // else can change a slot, so plain loads and stores are enough in the loop that follows.
    s_warm_stop.store(1);
    platform::thread_join(s_warm_thread);
    s_warm_thread = nullptr;
    for (int e = 0; e < kCacheIdxCap; ++e) {
        WarmSlot& w = s_image_warm[e];
        if (w.state.load() == kWarmLoaded) release_owner_lib(w.lib, w.fd);
        w.state.store(kWarmIdle);
        w.lib = nullptr;
        w.fd = -1;
    }
    s_image_warm_enabled = 1;
    s_capacity_warm_dropped = 0;
    g_overlay_image_warm_pending = g_overlay_image_warm_loaded = 0;
    if (!T) return;
    // Unmapping comes after s_active was cleared and must not happen while native code is running.
    // The candidates with their function pointers go with the tables a few lines on.
    for (int i = 0; i < s_ndlls && i < kOwnerCap; ++i) release_owner_lib(T->owners[i].lib, T->owners[i].fd);
    for (int i = 0; i < s_loaded_pair_n; ++i) free(T->pairs[i].funcs);
    free(T);
    T = nullptr;
    s_native_exec = 1;
    s_load_freeze = 0;
    s_cache_idx_count = s_lazy_man_n = s_lazy_range_link_n = s_lazy_man_overflow = 0;
    s_cand_n = s_range_link_n = s_range_index_overflow = 0;
    s_range_candidate_generation = 1;
    s_ndlls = s_nloaded_paths = s_loaded_pair_n = 0;
    s_lazy_loader_gen = s_lazy_watched_code_gen = 1;
    s_nchecked = s_last_file_found = 0;
    s_ctr = OverlayLoaderCounters{};
    s_active_depth = 0;
    s_native_inprogress = 0;
    s_native_block_n = 0;
    s_native_block_hits = 0;
    s_cps_probe_pc = 0;
    s_last_msg[0] = '\0';
    g_native_bad_entry = 0;
    s_suppress_irq = 0;
    s_irq_ratelimit = s_irq_callcount = s_irq_budget_cycles = 0;
    s_irq_last_check_cycle = UINT64_MAX;
    s_irq_suppress_cdrom_only = s_irq_defer_cdrom = s_irq_post_dispatch_pump = 0;
    s_unit_defer = -1;
    s_ci = OverlayCiDiag{};
    free(s_nring);
    s_nring = nullptr;
    s_nring_seq = 0;
    memset(s_native_hot, 0, sizeof s_native_hot);
    s_native_hot_enabled = 0;
    s_diffgate_interp = 0;
    s_diff_mode = 0;
    s_diff_addr = 0;
    s_in_shadow = 0;
    s_shadow_cand = -1;
    s_sdiv_n = 0;
    s_shadow_calls = s_shadow_divs = s_shadow_skipped_dev = 0;
    s_shadow_escapes = s_shadow_escapes_native = 0;
    s_detail_captured = 0;
    free(s_fp);
    s_fp = nullptr;
    s_fp_seq = 0;
    s_fp_enabled = -1;
}

const char* overlay_loader_last_msg(void) {
    return s_last_msg;
}

const OverlayLoaderCounters* overlay_loader_counters(void) {
    return &s_ctr;
}

int overlay_loader_cache_count(void) {
    return s_cache_idx_count;
}

// The path in the answer points into the table and is not a copy, so it must not be kept across a
// rescan or shutdown.
int overlay_loader_cache_entry(int i, OverlayCacheEntryInfo* out) {
    if (!T || i < 0 || i >= s_cache_idx_count || !out) return 0;
    const CacheEntry& c = T->cache[i];
    out->region = c.region;
    out->crc_key = c.crc_key;
    out->seg = c.seg;
    out->man_funcs = c.man_funcs;
    out->indexed_funcs = c.indexed_funcs;
    out->rank = c.rank;
    out->indexed = c.indexed;
    out->load_failed = c.load_failed;
    out->bios_resident = c.bios_resident;
    out->suppressed = c.suppressed;
    out->path = c.path;
    return 1;
}

int overlay_loader_lazy_record_count(void) {
    return s_lazy_man_n;
}

int overlay_loader_candidate(int i, OverlayCandidateInfo* out) {
    if (!T || i < 0 || i >= s_cand_n || !out) return 0;
    const Cand& c = T->cand[i];
    out->addr = c.addr;
    out->seg = c.seg;
    out->crc = c.crc;
    out->state = c.state;
    out->dll = c.dll;
    out->rank = c.rank;
    out->nranges = c.nranges;
    out->next = c.next;
    return 1;
}

int overlay_loader_candidate_first(uint32_t phys) {
    return cand_first(phys);
}

// Compares RAM with the manifest afresh for every function, without using or changing the
// remembered state of the lazy records. As in lazy_bundle_matches, the count makes sure that no
// function of the library was left out.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t crc_key) {
    if (!T) return 0;
    for (int e = 0; e < s_cache_idx_count; ++e) {
        const CacheEntry& c = T->cache[e];
        if (c.region != region || c.crc_key != crc_key || !c.indexed || c.load_failed) continue;
        if (c.man_funcs < 1 || c.indexed_funcs != c.man_funcs) continue;
        bool all = true;
        int walked = 0;
        for (int i = T->lazy_bundle_head[e]; i >= 0 && all; i = T->lazy[i].next_bundle, ++walked) {
            const OverlayManFunc& f = T->lazy[i].fn;
            uint32_t crc = 0;
            all = ranges_crc(f.start, f.len, f.nranges, &crc) && crc == f.crc &&
                  ranges_delay_slots_hashed(f.start, f.len, f.nranges);
        }
        if (all && walked == c.man_funcs) return 1;
    }
    return 0;
}

int overlay_loader_warm_state(int entry) {
    return entry >= 0 && entry < kCacheIdxCap ? s_image_warm[entry].state.load() : 0;
}

// Returns the number of regions known, not the number copied, so a caller can ask with a null
// buffer first.
int overlay_loader_checked_regions(uint32_t* out, int capacity) {
    for (int i = 0; out && i < capacity && i < s_nchecked; ++i) out[i] = s_checked[i];
    return s_nchecked;
}

int overlay_loader_loaded_path_count(void) {
    return s_nloaded_paths;
}

int overlay_loader_library_count(void) {
    return s_ndlls;
}

int overlay_find_by_range(uint32_t seg, uint32_t phys) {
    // Finds a candidate whose code contains phys although its entry is elsewhere, as needed to
    // resume in the middle of a function.
    if (!s_active || !T || phys >= kRamLimit) return -1;
    const uint32_t key = seg | phys;
    RangeCacheEntry& rc = T->range_cache[(key * 0x9E3779B1u) & 16383u];
    // A cached candidate is checked again before it is returned, since RAM may have changed
    // without any new registration. If it fails, the full search follows.
    if (rc.key == key && rc.gen == s_range_candidate_generation && rc.result >= 0) {
        const Cand& c = T->cand[rc.result];
        if (c.state != 2 && c.seg == seg && range_candidate_matches(rc.result, phys)) return rc.result;
    }
    int best = -1;
    auto consider = [&](int ci) {
        const Cand& c = T->cand[ci];
        if (c.state == 2 || c.seg != seg || !range_candidate_matches(ci, phys)) return;
        // The higher rank wins and, among equals, the higher index, which is the one registered
        // later. That agrees with the order of the exact-entry chains.
        if (best < 0 || c.rank > T->cand[best].rank || (c.rank == T->cand[best].rank && ci > best)) best = ci;
    };
    if (s_range_index_overflow) {
        for (int i = 0; i < s_cand_n; ++i) consider(i);
    } else {
        for (int l = T->range_page_head[phys >> 12]; l >= 0; l = T->range_links[l].next)
            consider(T->range_links[l].rec);
    }
    rc = {key, s_range_candidate_generation, best};
    return best;
}

int overlay_loader_dispatch_seg(CPUState* cpu, uint32_t g) {
    if (!s_active || !T || !ram_segment(g)) return 0;
    const uint32_t p = g & 0x1FFFFFFFu, seg = g & 0xE0000000u;
    // Code between 0x10000 and the region floor that has not been written to since it was loaded.
    // For such addresses neither the miss table nor a library search is used, because no overlay
    // can have been placed there.
    const bool clean_text = p >= 0x10000u && p < g_overlay_region_floor && !dirty_ram_is_dirty(p);
    if (!clean_text && miss_hit(g)) return 0;
    bool loaded_once = false;
    // Runs at most twice: a successful load sends the search round again, and loaded_once prevents
    // a second load for the same call.
    for (;;) {
        bool seen_seg = false;
        int taken = -1;
        for (int ci = cand_first(p); ci >= 0; ci = T->cand[ci].next) {
            Cand& c = T->cand[ci];
            if (c.seg != seg || c.state == 2) continue;
            seen_seg = true;
            if (cand_validate(ci, true, false)) {
                taken = ci;
                break;
            }
        }
        if (taken >= 0) {
            const Cand& c = T->cand[taken];
            // The first valid candidate decides. If it is marked for the interpreter, the rest of
            // the chain is not searched for another.
            if (c.device_touch) return 0;
            if (diff_gate(taken)) {
                // No comparison is made inside a guest exception handler; the function is
                // interpreted there and counted.
                if (psx_get_in_exception()) {
                    ++s_diffgate_interp;
                    return 0;
                }
                // Answers 1, because the comparison has already executed the function through its
                // reference run.
                run_shadow_diff(cpu, taken, g);
                return 1;
            }
            if (!s_native_exec || native_blocked(c.addr)) {
                if (native_blocked(c.addr)) ++s_native_block_hits;
                ++s_ctr.would_run_native;
                return 0;
            }
            return native_call(taken, cpu, c.addr);
        }
        bool go_lazy = seen_seg;
        if (!seen_seg && g_psx_cps_mode) {
            const int m = overlay_find_by_range(seg, p);
            if (m >= 0) {
                const Cand& c = T->cand[m];
                if (c.device_touch && !loaded_once && !s_load_freeze) {
                    go_lazy = true;
                } else {
                    // overlay_find_by_range answers only with a candidate it
                    // has just validated for p, so m is valid here.
                    if (c.device_touch) {
                        // The outcome codes for the probe: 0 no candidate, 2 run natively, 3
                        // marked for the interpreter, 4 native execution off or blocked, 5 held
                        // back for comparison.
                        probe_note(p, m, 1, 3);
                        return 0;
                    } else if (s_in_shadow && s_shadow_cand == m) {
                        // During the native half of a comparison, the candidate under test may
                        // return to itself in the middle. pc carries the full address, since a
                        // function entered away from its start needs it to find its place.
                        cpu->pc = g;
                        return native_call(m, cpu, p);
                    } else if (diff_gate(m)) {
                        // A comparison needs a run from the entry to the return, so a resume in
                        // the middle is interpreted as long as the candidate is still due for
                        // comparison.
                        ++s_diffgate_interp;
                        probe_note(p, m, 1, 5);
                        return 0;
                    } else if (!s_native_exec || native_blocked(c.addr)) {
                        if (native_blocked(c.addr)) ++s_native_block_hits;
                        ++s_ctr.would_run_native;
                        probe_note(p, m, 1, 4);
                        return 0;
                    } else {
                        probe_note(p, m, 1, 2);
                        cpu->pc = g;
                        return native_call(m, cpu, p);
                    }
                }
            } else {
                probe_note(p, -1, -1, 0);
                if (clean_text) return 0;
                go_lazy = true;
            }
        } else if (!seen_seg) {
            go_lazy = true;
        }
        (void)go_lazy;
        if (!loaded_once && !clean_text && !s_load_freeze && !psx_netplay_is_resimulating()) {
            loaded_once = true;
            if (try_load_region(seg, p)) continue;
        }
        // Nothing was found even after a possible load, so the address is remembered and later
        // calls return at once, until code or libraries change.
        if (!clean_text) miss_store(g);
        return 0;
    }
}

// Adds separate counts for calls outside KSEG0: those that were handled, and those left to the
// interpreter.
int overlay_loader_dispatch(CPUState* cpu, uint32_t address) {
    const int r = overlay_loader_dispatch_seg(cpu, address);
    if (s_active && (address & 0xE0000000u) != 0x80000000u) {
        if (r)
            ++s_ctr.segment_native;
        else
            ++s_ctr.segment_alias_interp;
    }
    return r;
}

int overlay_loader_call_native(CPUState* cpu, uint32_t target) {
    // Meant for calls to a function's entry. It goes on only if that exact address, segment
    // included, is registered or stands in the index, so ordinary targets are turned away without
    // a region search.
    if (!s_active || !T || !s_native_exec || !ram_segment(target)) return 0;
    const uint32_t p = target & 0x1FFFFFFFu, seg = target & 0xE0000000u;
    bool known = false;
    for (int ci = cand_first(p); ci >= 0 && !known; ci = T->cand[ci].next)
        if (T->cand[ci].seg == seg) known = true;
    for (int i = T->lazy_entry_head[hash16(target)]; i >= 0 && !known; i = T->lazy[i].next_bucket)
        if (T->lazy[i].fn.entry == target) known = true;
    if (!known) return 0;
    const int log = overlay_fp_enabled();
    uint32_t in[34];
    if (log) overlay_regs_snap(in, cpu);
    // With unit deferral the called function runs as one unit.
    const int unit = overlay_unit_defer_enabled();
    // While the depth is above 0, interrupt checks inside the function are skipped, so it runs
    // through as a whole.
    if (unit) ++g_call_unit_depth;
    const int handled = overlay_loader_dispatch(cpu, target);
    if (unit) --g_call_unit_depth;
    if (!handled) return 0;
    if (log) overlay_fp_log(target, in, cpu, 1);
    return 1;
}

// The probe is told of the call before and after it, and phase 3 marks the time spent in the
// dispatcher; the earlier phase returns with the caller.
void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t ret) {
    dirty_ram_xprobe_call_note(cpu, target, ret, 0);
    const int saved = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(cpu, target, ret);
    g_exec_phase = saved;
    dirty_ram_xprobe_call_note(cpu, target, ret, 1);
}

// A quick filter without validation. A set bit may belong to a library that does not match RAM at
// the moment.
int overlay_loader_is_candidate(uint32_t phys) {
    if (!s_active || !T || (phys & 3) || phys >= kRamLimit) return 0;
    return (T->exact_entry_bitmap[phys >> 7] >> ((phys >> 2) & 31)) & 1u;
}

void overlay_loader_active_write_check(uint32_t offset, uint32_t size) {
    // Looks at running functions only. A candidate that is not running needs no action here, as
    // its next validation notices the changed pages.
    if (!T || s_active_depth == 0) return;
    const uint64_t w0 = offset, w1 = (uint64_t)offset + size;
    for (int i = 0; i < s_active_depth; ++i) {
        Cand& c = T->cand[s_active_stack[i]];
        if (c.state == 2) continue;
        for (int k = 0; k < c.nranges; ++k) {
            const uint64_t r0 = c.start[k], r1 = r0 + c.len[k];
            // The running function has written into its own code or that of a caller. It is
            // blacklisted and not merely marked stale, since code that changes itself could match
            // and change again. One overlapping range is enough.
            if (w0 < r1 && r0 < w1) {
                if (c.state == 0 && s_ctr.valid_count > 0) --s_ctr.valid_count;
                c.state = 2;
                switch_bump();
                ++s_ctr.selfmod;
                s_ctr.last_write_pc = g_debug_last_store_pc;
                s_ctr.last_write_addr = offset;
                s_ctr.last_write_size = size;
                set_msg("blacklist self-mod entry 0x%08X (write 0x%08X)", c.addr, offset);
                break;
            }
        }
    }
}

// The address is not used: any write to watched code moves the epoch for all candidates. Those
// whose pages did not change then pass on their generation sum and are not hashed again.
void overlay_loader_note_code_write(uint32_t, uint32_t) {
    ++s_code_write_epoch;
    switch_bump();
    if (++s_lazy_watched_code_gen == 0) {
        if (T) memset(T->miss, 0, sizeof T->miss);
        s_lazy_watched_code_gen = 1;
    }
}

void overlay_loader_clear_lazy_misses(void) {
    s_nchecked = 0;
    if (T) bump_loader_gen();
}

// Counts the candidates found valid when last looked at. Nothing is validated for it, so a
// candidate whose code was just overwritten is still included until its next check.
int overlay_loader_registered_count(void) {
    return (int)s_ctr.valid_count;
}

int overlay_loader_candidate_count(void) {
    return s_cand_n;
}

int overlay_loader_set_native_exec(int on) {
    s_native_exec = on ? 1 : 0;
    switch_bump();
    return s_native_exec;
}
int overlay_loader_get_native_exec(void) {
    return s_native_exec;
}

void overlay_loader_set_load_freeze(int frozen) {
    s_load_freeze = frozen ? 1 : 0;
}
int overlay_loader_load_frozen(void) {
    return s_load_freeze;
}

uint32_t overlay_loader_native_inprogress(void) {
    return s_native_inprogress;
}
uint32_t overlay_loader_get_inprogress(void) {
    return s_native_inprogress;
}
void overlay_loader_native_nesting(int* depth, uint32_t* inprogress) {
    if (depth) *depth = s_active_depth;
    if (inprogress) *inprogress = s_native_inprogress;
}
// Changes the depth without touching the stack entries below it, so it is meant for a depth read
// earlier with overlay_loader_native_nesting. Values outside 0 to 64 leave the depth as it is.
void overlay_loader_set_native_nesting(int depth, uint32_t inprogress) {
    if (depth >= 0 && depth <= 64) s_active_depth = depth;
    s_native_inprogress = inprogress;
}
void overlay_loader_clear_lazy_miss(void) {
    overlay_loader_clear_lazy_misses();
}
void overlay_loader_check_cache(void) {}

// Returns the number of blocked entries, also when the address was already in the list, or
// 0xFFFFFFFF when all 64 places are taken. The segment is dropped, so a block covers the address
// in every segment.
uint32_t overlay_loader_native_block_add(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    if (native_blocked(p)) return (uint32_t)s_native_block_n;
    if (s_native_block_n >= 64) return 0xFFFFFFFFu;
    s_native_block[s_native_block_n++] = p;
    switch_bump();
    return (uint32_t)s_native_block_n;
}
void overlay_loader_native_block_clear(void) {
    s_native_block_n = 0;
    switch_bump();
    s_native_block_hits = 0;
}
uint32_t overlay_loader_native_block_list(uint32_t* out, uint32_t capacity) {
    for (uint32_t i = 0; out && i < capacity && i < (uint32_t)s_native_block_n; ++i)
        out[i] = s_native_block[i];
    return (uint32_t)s_native_block_n;
}
uint64_t overlay_loader_native_block_hits(void) {
    return s_native_block_hits;
}

void overlay_loader_cps_probe_set(uint32_t address) {
    s_cps_probe_pc = address & 0x1FFFFFFFu;
    s_probe = OverlayCpsProbe{};
    // -2 says that the probe has not been reached yet, while -1 later means it was reached and no
    // candidate was found.
    s_probe.candidate = -2;
    s_probe.nranges = -1;
    s_probe.matched = -1;
    s_probe.outcome = -1;
}
void overlay_loader_cps_probe_get(OverlayCpsProbe* out) {
    if (out) {
        *out = s_probe;
        out->address = s_cps_probe_pc;
    }
}

// ---- interrupt checks and cycle charging inside native code ----

// Steps 2 and 3 of the check: suppression, rate limit, CD-ROM only, budget.
static bool irq_suppressed_now(void) {
    // With a limit of 4, calls 1 to 3 are suppressed and the fourth goes through. The counter
    // moves only while suppression is on with a limit set, as the tests before it end the
    // expression early.
    const bool supp =
        (s_suppress_irq && (s_irq_ratelimit == 0 || ++s_irq_callcount % s_irq_ratelimit != 0)) ||
        (s_irq_suppress_cdrom_only && (i_stat & i_mask) == 4u);
    if (supp) return true;
    if (s_irq_budget_cycles) {
        const uint64_t now = psx_get_cycle_count();
        // The time is recorded only when a check is let through, so with a budget of 1000 cycles
        // suppressed checks do not push the next one further away. UINT64_MAX lets the first one
        // pass at once.
        if (s_irq_last_check_cycle != UINT64_MAX && now - s_irq_last_check_cycle < s_irq_budget_cycles)
            return true;
        s_irq_last_check_cycle = now;
    }
    return false;
}

// 1 when the check goes on to delivery.
static int ci_gate(CPUState* cpu) {
    // The tests run from cheap to costly, and each refusal has its own counter, so the diagnostics
    // show why checks did not reach the handler. Suppression comes before any look at pending
    // interrupts, so the rate limit counts all checks outside units.
    if (g_call_unit_depth > 0) {
        ++s_ci.skip_unit;
        return 0;
    }
    if (s_in_shadow || irq_suppressed_now()) {
        ++s_ci.skip_supp;
        ++s_ci.suppressed;
        return 0;
    }
    // A software interrupt the status register lets through goes to the
    // interrupt check as it would from the interpreter.
    const uint32_t sr = cpu->cop0[PSX_CPU_SR];
    // Bits 8 and 9 are the two software interrupts, which must be both raised and allowed, and bit
    // 0 is the global enable. They do not show in i_stat, so without this test the next one would
    // drop them.
    if ((sr & cpu->cop0[PSX_CPU_CAUSE] & 0x300u) && (sr & 1u)) {
        ++s_ci.enter;
        return 1;
    }
    if ((i_stat & i_mask) == 0) {
        ++s_ci.skip_none;
        return 0;
    }
    // Bit 0 is the global interrupt enable and bit 10 the mask bit of the hardware line; without
    // both, a pending interrupt cannot be taken.
    if ((sr & 0x401u) != 0x401u) {
        ++s_ci.skip_sr;
        return 0;
    }
    if (!psx_interrupt_delivery_needed(cpu)) {
        ++s_ci.skip_deliv;
        return 0;
    }
    ++s_ci.enter;
    return 1;
}

void overlay_ci_wrapper(CPUState* cpu) {
    if (!ci_gate(cpu)) return;
    // The CD-ROM bit is taken out of the status for the length of this check and then put back, so
    // other interrupts are delivered and this one stays pending for a check outside native code.
    const bool hide = s_irq_defer_cdrom && (i_stat & 4u);
    if (hide) i_stat &= ~4u;
    psx_check_interrupts(cpu);
    if (hide) i_stat |= 4u;
}

void overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume_pc) {
    if (!ci_gate(cpu)) return;
    // A resume point inside the running function is no idle loop.
    bool inside = resume_pc == cpu->gpr[31];
    // Tests whether the resume address lies in the ranges of the innermost native function, in the
    // same segment. If so, or if it equals the return address, the idle-loop note is suppressed
    // during the check; the counter goes up and down in a pair so that nested checks add up.
    if (!inside && T && s_active_depth > 0) {
        const Cand& c = T->cand[s_active_stack[s_active_depth - 1]];
        const uint32_t p = resume_pc & 0x1FFFFFFFu;
        if ((resume_pc & 0xE0000000u) == c.seg)
            for (int k = 0; k < c.nranges && !inside; ++k) inside = range_contains(c.start[k], c.len[k], p);
    }
    const bool hide = s_irq_defer_cdrom && (i_stat & 4u);
    if (hide) i_stat &= ~4u;
    if (inside) ++g_idle_note_suppress;
    psx_check_interrupts_at(cpu, resume_pc);
    if (inside) --g_idle_note_suppress;
    if (hide) i_stat |= 4u;
}

void overlay_cpu_charge(uint32_t n) {
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        // Scales the charge in 16.16 fixed point and carries the remainder. At a scale of 0x8000,
        // which is one half, a charge of 3 gives 0x18000: 1 cycle and a rest of 0x8000. The next 3
        // give 0x20000, which is 2 cycles. Without the carry, many small charges would lose time.
        const uint64_t t = (uint64_t)n * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
        g_psx_gcs_frac = (uint32_t)(t & 0xFFFFu);
        n = (uint32_t)(t >> 16);
        if (!n) return;
    }
    psx_advance_cycles(n);
}

void overlay_post_dispatch_irq_pump(CPUState* cpu) {
    if (!s_irq_post_dispatch_pump || s_in_shadow) return;
    // Uses the same time stamp as irq_suppressed_now, so checks inside native code and those made
    // on return share one budget.
    if (s_irq_budget_cycles) {
        const uint64_t now = psx_get_cycle_count();
        if (s_irq_last_check_cycle != UINT64_MAX && now - s_irq_last_check_cycle < s_irq_budget_cycles) {
            ++s_ci.suppressed;
            return;
        }
        s_irq_last_check_cycle = now;
    }
    if (cpu->pc)
        psx_check_interrupts_at(cpu, cpu->pc);
    else
        psx_check_interrupts(cpu);
}

void overlay_loader_set_irq_suppress(int enabled, uint32_t ratelimit) {
    s_suppress_irq = enabled ? 1 : 0;
    s_irq_ratelimit = ratelimit;
    // A change of setting starts the count anew, so the first check let through comes a full
    // interval after it.
    s_irq_callcount = 0;
    s_ci.suppressed = 0;
}

void overlay_loader_get_irq_suppress(int* enabled, uint32_t* ratelimit, uint64_t* suppressed) {
    if (enabled) *enabled = s_suppress_irq;
    if (ratelimit) *ratelimit = s_irq_ratelimit;
    if (suppressed) *suppressed = s_ci.suppressed;
}

void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr,
                                     uint64_t* deliv, uint64_t* enter) {
    if (unit) *unit = s_ci.skip_unit;
    if (supp) *supp = s_ci.skip_supp;
    if (none) *none = s_ci.skip_none;
    if (sr) *sr = s_ci.skip_sr;
    if (deliv) *deliv = s_ci.skip_deliv;
    if (enter) *enter = s_ci.enter;
}

int overlay_unit_defer_enabled(void) {
    // On unless the variable starts with 0, N or n. The answer is read once and kept until
    // shutdown resets it to -1.
    if (s_unit_defer < 0) {
        const char* v = platform::env_get("PSX_OVERLAY_UNIT_DEFER");
        s_unit_defer = !(v && (v[0] == '0' || v[0] == 'N' || v[0] == 'n'));
    }
    return s_unit_defer;
}

int overlay_loader_call_unit_depth(void) {
    return g_call_unit_depth;
}

// ---- escape fix-ups ----
// Cycles the unwound native code accumulated are charged before it goes.
static void flush_and_remove(void) {
    void (*const f)(void) = g_overlay_flush_pending_cycles;
    // The hook is removed before it is called, so an escape out of the flush itself cannot lead to
    // the same cycles being flushed a second time.
    g_overlay_flush_pending_cycles = nullptr;
    if (f) f();
}
void overlay_loader_shadow_scheduler_escape_fixup(void) {
    flush_and_remove();
    if (s_in_shadow && T) shadow_escape_cleanup();
    // Back in the run loop no native call is in progress any more.
    s_active_depth = 0;
    s_native_inprogress = 0;
}
void overlay_loader_shadow_escape_fixup(uint64_t epoch, uint64_t) {
    flush_and_remove();
    // Ends the comparison only if it began at or after the given epoch, which means it is being
    // unwound too. An escape that lands inside a comparison begun under a lower epoch leaves it
    // open.
    if (s_in_shadow && T && s_shadow_epoch >= epoch) shadow_escape_cleanup();
}
int overlay_loader_shadow_native_thread_switch_bail(void) {
    // Applies to the native half alone. A thread switch there would leave the replay for good, so
    // it is turned into a bail that brings control back to run_shadow_diff, which reports it as
    // kind 18.
    if (!s_in_shadow || s_shadow_cand < 0) return 0;
    s_shadow_scheduler_bail = 1;
    g_psx_call_bail = 1;
    return 1;
}
int psx_overlay_shadow_diff_active(void) {
    return s_in_shadow;
}
void overlay_loader_set_shadow_active_for_tests(int on) {
    s_in_shadow = on ? 1 : 0;
}
int overlay_loader_set_diff_mode(int on) {
    s_diff_mode = on ? 1 : 0;
    switch_bump();
    return s_diff_mode;
}
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* detail_addr) {
    if (calls) *calls = s_shadow_calls;
    if (divergences) *divergences = s_shadow_divs;
    if (detail_addr) *detail_addr = s_detail_captured ? s_detail_addr : 0;
}

// ---- comparison log ----
int overlay_fp_enabled(void) {
    if (s_fp_enabled < 0) s_fp_enabled = env_on("PSX_OVERLAY_FP_LOG") ? 1 : 0;
    return s_fp_enabled;
}
void overlay_regs_snap(uint32_t* snapshot34, const CPUState* cpu) {
    // Layout of the 34 words used by the log and the comparison detail: general registers 0 to 31,
    // then hi at 32 and lo at 33.
    if (!snapshot34 || !cpu) return;
    memcpy(snapshot34, cpu->gpr, 32 * sizeof(uint32_t));
    snapshot34[32] = cpu->hi;
    snapshot34[33] = cpu->lo;
}
uint32_t overlay_fp_log(uint32_t address, const uint32_t* snapshot34, const CPUState* cpu, int native) {
    if (!cpu || !snapshot34) return 0;
    if (!s_fp) s_fp = (OverlayFpRecord*)calloc(kFpRing, sizeof(OverlayFpRecord));
    const uint32_t out_crc = overlay_regs_crc(cpu);
    // Without memory for the ring the checksum is still returned; only the record is lost.
    if (!s_fp) return out_crc;
    OverlayFpRecord& r = s_fp[s_fp_seq % kFpRing];
    r.seq = s_fp_seq++;
    r.cycle = psx_cycle_count;
    r.addr = address & 0x1FFFFFFFu;
    r.native = native;
    memcpy(r.in, snapshot34, sizeof r.in);
    overlay_regs_snap(r.out, cpu);
    // Starts at word 1, because register 0 is constant, and covers the remaining 33 words.
    // overlay_regs_crc does the same, so the checksums of input and output can be compared with
    // each other.
    r.in_crc = crc32_compute(r.in + 1, 33 * sizeof(uint32_t));
    r.out_crc = out_crc;
    return out_crc;
}

int overlay_fp_record(uint64_t seq, OverlayFpRecord* out) {
    // Only the last 65536 records exist. With 70000 as the next number, 4464 is the oldest one
    // still held and 4463 has been overwritten.
    if (!s_fp || !out || seq >= s_fp_seq || s_fp_seq - seq > kFpRing) return 0;
    *out = s_fp[seq % kFpRing];
    return 1;
}

uint64_t overlay_fp_next_seq(void) {
    return s_fp_seq;
}
uint32_t overlay_regs_crc(const CPUState* cpu) {
    uint32_t w[34];
    overlay_regs_snap(w, cpu);
    return crc32_compute(w + 1, 33 * sizeof(uint32_t));
}
uint32_t psx_overlay_resident_crc_at(uint32_t, uint8_t* flag) {
    // Takes no notice of the address: the answer is the CRC computed last, or 0 if its ranges were
    // not in RAM, and the flag is cleared.
    if (flag) *flag = 0;
    return s_ctr.last_crc;
}

// ---- diagnostics: getters and dumps ----

}  // extern "C"

namespace {

// Appends to a dump; the first error (no room) stops it at the margin.
struct Out {
    // State of one dump. n counts the characters written without the terminator and stays below
    // size, so the functions below can return it as the length of the text.
    char* buf;
    size_t size, n;
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!buf || n >= size) return;
        va_list ap;
        va_start(ap, fmt);
        const int w = vsnprintf(buf + n, size - n, fmt, ap);
        va_end(ap);
        // When the text does not fit, n is set to the last byte, the terminator. With size 100, n
        // at 90 and 30 characters to write, n becomes 99, and further calls add nothing.
        if (w > 0) n += (size_t)w < size - n ? (size_t)w : size - n - 1;
    }
    // Asked before a record is begun, with a margin for its length, so that a list normally ends
    // after a whole record and the closing bracket still fits.
    bool room(size_t margin) const { return buf && n + margin < size; }
};

uint32_t live_crc(const uint32_t* start, const uint32_t* len, int n, int* ok) {
    uint32_t crc = 0;
    *ok = ranges_crc(start, len, n, &crc) ? 1 : 0;
    return *ok ? crc : 0;
}

uint32_t recovered_region(uint32_t a) {
    // The same walk over dirty pages as in try_load_region, but without any load. The two must
    // stay alike, or the dump would name a region that the loader does not search.
    uint32_t p = a >> 12;
    const uint32_t floor_page = g_overlay_region_floor >> 12;
    const uint32_t lowest = a < 0x10000u ? 0 : (p < floor_page ? 16 : floor_page);
    while (p > lowest && ((dirty_ram_get_bitmap_word((p - 1) >> 5) >> ((p - 1) & 31)) & 1u)) --p;
    return p << 12;
}

}  // namespace

extern "C" {

size_t overlay_loader_dump_candidates(char* buf, size_t size) {
    Out o{buf, size, 0};
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    o.put("[");
    // The live CRC is computed straight from RAM and changes no candidate's state, so a dump does
    // not disturb what it shows. gen differing from val_gen means that the pages have moved since
    // the last check.
    for (int i = 0; T && i < s_cand_n && o.room(160); ++i) {
        const Cand& c = T->cand[i];
        int ok = 0;
        const uint32_t live = live_crc(c.start, c.len, c.nranges, &ok);
        o.put(
            "%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
            "\"match\":%d,"
            "\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
            i ? "," : "", c.addr, c.state, c.nranges, c.crc, live, ok && live == c.crc ? 1 : 0, c.val_gen,
            ranges_gen_sum(c.start, c.len, c.nranges), c.dll, c.diff_passes);
    }
    o.put("]");
    return o.n;
}

size_t overlay_loader_dump_candidates_at(uint32_t address, char* buf, size_t size) {
    Out o{buf, size, 0};
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    o.put("[");
    bool first = true;
    // Follows the chain at one address, so the output is in the order in which dispatch would try
    // the candidates.
    for (int i = cand_first(address & 0x1FFFFFFFu); T && i >= 0 && o.room(180); i = T->cand[i].next) {
        const Cand& c = T->cand[i];
        int ok = 0;
        const uint32_t live = live_crc(c.start, c.len, c.nranges, &ok);
        o.put(
            "%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%"
            "08X\","
            "\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u,"
            "\"device_touch\":%d}",
            first ? "" : ",", i, c.addr, c.seg, c.state, c.nranges, c.crc, live, ok && live == c.crc ? 1 : 0,
            c.val_gen, ranges_gen_sum(c.start, c.len, c.nranges), c.dll, c.diff_passes, c.device_touch);
        first = false;
    }
    o.put("]");
    return o.n;
}

size_t overlay_loader_dump_lazy_at(uint32_t address, char* buf, size_t size) {
    Out o{buf, size, 0};
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    const uint32_t p = address & 0x1FFFFFFFu;
    o.put("{\"recovered_region\":\"0x%08X\",\"entries\":[", recovered_region(p));
    bool first = true;
    // The bucket also holds entries that merely share the low 16 bits, so records for other
    // addresses are passed over.
    for (int i = T ? T->lazy_entry_head[hash16(address)] : -1; i >= 0 && o.room(320);
         i = T->lazy[i].next_bucket) {
        const LazyRec& r = T->lazy[i];
        if ((r.fn.entry & 0x1FFFFFFFu) != p) continue;
        const CacheEntry& c = T->cache[r.entry];
        int ok = 0;
        const uint32_t live = live_crc(r.fn.start, r.fn.len, r.fn.nranges, &ok);
        bool contains_addr = (r.fn.entry & 0x1FFFFFFFu) == p;
        for (int k = 0; k < r.fn.nranges; ++k)
            if (range_contains(r.fn.start[k] & 0x1FFFFFFFu, r.fn.len[k], p)) contains_addr = true;
        o.put(
            "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
            "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%"
            "d}",
            first ? "" : ",", i, r.entry, c.region, r.fn.entry, base_name(c.path), c.man_funcs,
            c.indexed_funcs, loaded_path_index(c.path) >= 0 ? 1 : 0, r.fn.crc, live,
            ok && live == r.fn.crc ? 1 : 0, contains_addr ? 1 : 0);
        first = false;
    }
    o.put("]}");
    return o.n;
}

size_t overlay_loader_dump_native_ring(char* buf, size_t size) {
    Out o{buf, size, 0};
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    o.put(
        "{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
        s_native_exec, (unsigned long long)s_ctr.native_calls_total,
        (unsigned long long)s_ctr.would_run_native, s_native_inprogress);
    // From the newest call backwards; k ends at the number of calls made or the size of the ring,
    // whichever is smaller.
    for (uint32_t k = 0; s_nring && k < kNRing && k < s_nring_seq && o.room(140); ++k) {
        const NRing& r = s_nring[(s_nring_seq - 1 - k) % kNRing];
        if (r.seq == 0) break;
        o.put("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
              k ? "," : "", r.addr, r.crc, r.frame, (unsigned long long)r.seq, r.returned);
    }
    o.put("]}");
    return o.n;
}

size_t overlay_loader_dump_shadow(char* buf, size_t size) {
    Out o{buf, size, 0};
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    o.put(
        "{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_"
        "gated\":%llu,"
        "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
        s_diff_mode, (unsigned long long)s_shadow_calls, (unsigned long long)s_shadow_divs,
        (unsigned long long)s_shadow_skipped_dev, (unsigned long long)s_diffgate_interp, s_in_shadow,
        s_native_exec, s_shadow_escapes, s_shadow_escapes_native);
    for (int i = 0; i < s_sdiv_n && o.room(200); ++i) {
        const ShadowDiv& d = s_sdiv[i];
        o.put(
            "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%"
            "08X\","
            "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
            "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
            "\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
            "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
            i ? "," : "", (unsigned long long)d.seq, d.addr, d.kind, d.index, d.reg, d.v_native, d.v_interp,
            d.hi, d.lo, -1LL, 0u, 0u, (unsigned long long)d.cyc_native, (unsigned long long)d.cyc_interp,
            d.trace_entries, d.replay_pos, d.trace_kind, d.trace_pc, d.trace_addr, d.trace_expected,
            d.trace_actual);
    }
    o.put("]}");
    return o.n;
}

size_t overlay_loader_dump_shadow_detail(char* buf, size_t size) {
    static const char* const kNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                           "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                           "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    Out o{buf, size, 0};
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    o.put("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", s_detail_captured, s_detail_addr);
    bool first = true;
    // Lists only the registers that differ, while hi and lo are always printed. Before the first
    // difference was captured both sides are zero, and the list is empty.
    for (int r = 0; r < 32; ++r) {
        if (s_detail_native[r] == s_detail_interp[r]) continue;
        o.put("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", r,
              kNames[r], s_detail_native[r], s_detail_interp[r]);
        first = false;
    }
    o.put(
        "],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":"
        "\"0x%08X\"}}",
        s_detail_native[32], s_detail_interp[32], s_detail_native[33], s_detail_interp[33]);
    return o.n;
}

// Writes the records from oldest to newest and returns their number, or -1 if the file could not
// be opened or closed. An empty log gives an empty list and 0.
int overlay_loader_write_fp_file(const char* path) {
    FILE* f = path ? fopen(path, "w") : nullptr;
    if (!f) return -1;
    fputs("[", f);
    const uint64_t n = s_fp ? (s_fp_seq < kFpRing ? s_fp_seq : kFpRing) : 0;
    for (uint64_t k = 0; k < n; ++k) {
        const OverlayFpRecord& r = s_fp[(s_fp_seq - n + k) % kFpRing];
        fprintf(f,
                "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
                "\"native\":%d,"
                "\"in_regs\":[",
                k ? ",\n" : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.addr, r.in_crc,
                r.out_crc, r.native);
        for (int i = 0; i < 34; ++i) fprintf(f, "%s\"0x%08X\"", i ? "," : "", r.in[i]);
        fputs("],\"out_regs\":[", f);
        for (int i = 0; i < 34; ++i) fprintf(f, "%s\"0x%08X\"", i ? "," : "", r.out[i]);
        fputs("]}", f);
    }
    fputs("]\n", f);
    // Buffered output may reach the disk only here, so a full disk shows up in the result of
    // fclose.
    const bool ok = fclose(f) == 0;
    return ok ? (int)n : -1;
}

// Every output is optional. nchecked reports all regions known, while regions_copied says how many
// fitted into the caller's array.
void overlay_loader_get_status(int* active, int* valid, int* nchecked, char* cache_root, size_t root_cap,
                               char* game_id, size_t game_cap, uint32_t* regions, int regions_cap,
                               int* regions_copied, uint32_t* last_crc, int* last_file_found) {
    if (active) *active = s_active;
    if (valid) *valid = (int)s_ctr.valid_count;
    if (nchecked) *nchecked = s_nchecked;
    if (cache_root && root_cap) snprintf(cache_root, root_cap, "%s", s_cache_dir);
    if (game_id && game_cap) snprintf(game_id, game_cap, "%s", s_game_id);
    int copied = 0;
    for (; regions && copied < regions_cap && copied < s_nchecked; ++copied)
        regions[copied] = s_checked[copied];
    if (regions_copied) *regions_copied = copied;
    if (last_crc) *last_crc = s_ctr.last_crc;
    if (last_file_found) *last_file_found = s_last_file_found;
}

void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us) {
    if (total_us) *total_us = s_ctr.load_total_us;
    if (max_us) *max_us = s_ctr.load_max_us;
    if (last_us) *last_us = s_ctr.load_last_us;
}

void overlay_loader_take_hot_native(uint32_t* entry, uint64_t* calls) {
    uint32_t best_entry = 0;
    uint64_t best = 0;
    if (s_native_hot_enabled)
        for (HotSlot& h : s_native_hot) {
            if (h.calls > best) {
                best = h.calls;
                best_entry = h.entry;
            }
        }
    // Counts start again after each call, so the result covers the time since the previous one.
    // The entries keep their slots, and with counting off the answer is entry 0 with 0 calls.
    for (HotSlot& h : s_native_hot) h.calls = 0;
    if (entry) *entry = best_entry;
    if (calls) *calls = best;
}

void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* pc, uint64_t* count) {
    if (owner) *owner = s_ctr.bad_entry_owner;
    if (pc) *pc = s_ctr.bad_entry_pc;
    if (count) *count = s_ctr.bad_entry_count;
}

int overlay_loader_range_link_count(void) {
    return s_range_link_n;
}
int overlay_loader_range_index_overflow(void) {
    return s_range_index_overflow;
}
int overlay_loader_lazy_manifest_count(void) {
    return s_lazy_man_n;
}
int overlay_loader_lazy_manifest_overflow(void) {
    return s_lazy_man_overflow;
}

}  // extern "C"
