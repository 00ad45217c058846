/* Overlay capture: the DMA region table, page selection, snapshots and the
 * preserve writer that keeps executed code before CD-ROM DMA overwrites it.
 * Capture files and their commits live in overlay_capture_files.cpp, the
 * periodic snapshots in overlay_capture_auto.cpp.
 *
 * Design notes:
 * - Capture work needs s_enabled (the worker) and s_active (the first DMA
 *   region after the game started); s_active is never cleared.
 * - A snapshot has one owner at a time: the preserve queue, the writer that
 *   took it off the queue, or the autocapture job.
 * - The DMA hook over pages without executed words is one OR over the
 *   pages' bitmap words: no allocation, no lock, no other write.
 * - The affected pages' bitmaps are cleared after a preserve whatever its
 *   outcome: the code that the DMA brings in starts with a fresh record. */
#include "runtime/exec/overlay_capture.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/thread.h"
#include "runtime/core/crc32.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_capture_internal.h"
#include "runtime/exec/overlay_loader.h"

extern "C" uint64_t s_frame_count; /* host frames presented */

namespace {

constexpr int kRegionMax = 4096;
constexpr size_t kPathMax = 767;
constexpr uint32_t kBitmapWords = 65536; /* one bit per word over 8 MiB */

// A region is keyed by its exact start address, so regions that overlap but start elsewhere are
// separate entries.
struct CaptureRegion {
    uint32_t start; /* physical address */
    uint32_t len;   /* bytes */
    uint8_t* copy;  /* private heap copy, len bytes */
};

CaptureRegion s_entries[kRegionMax];
int s_count;
int s_enabled;
int s_active;

// The mutex guards all the other fields. The queue owns a snapshot until the writer unlinks it,
// and takes new ones only while thread is non-null.
struct PreserveQueue {
    std::mutex mutex;
    std::condition_variable cond;
    platform::Thread* thread = nullptr;
    int stop = 0;
    CaptureSnapshot* head = nullptr;
    CaptureSnapshot* tail = nullptr;
};
PreserveQueue s_preserve;
std::mutex s_writer_start_mutex; /* creation of the preserve writer */

/* One freed set of buffers is kept for the next snapshot: a fresh 2 MiB
 * allocation faults in every page on first touch. */
std::mutex s_pool_mutex;
constexpr int kPoolMax = 1;
struct PoolSet {
    uint8_t* ram;
    uint32_t ram_size;
    uint32_t* bits; /* dispatch, 3 segments, executed: 5 × kBitmapWords */
};
PoolSet s_pool[kPoolMax];
int s_pool_count;

uint32_t ram_size() {
    return g_psx_ram_size;
}

// One page is 4096 bytes, or 1024 code words, so it fills 32 bitmap words: page 3 covers words 96
// to 127. The range is inclusive, and its length is a multiple of 32, so the steps of eight end
// exactly at e.
bool pages_have_bits(const uint32_t* bitmap, uint32_t first_page, uint32_t last_page) {
    const uint32_t* w = bitmap + first_page * 32u;
    const uint32_t* e = bitmap + (last_page + 1u) * 32u;
    uint32_t acc = 0;
    for (; w < e; w += 8) acc |= w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7];
    return acc != 0;
}

// Clears both pages and all between them in every live bitmap. The page bitmap holds one bit per
// page, so it is cleared bit by bit to keep its neighbours: page 33 is bit 1 of word 1.
void clear_pages(uint32_t first_page, uint32_t last_page) {
    const size_t off = (size_t)first_page * 32u;
    const size_t n = (size_t)(last_page - first_page + 1u) * 32u * sizeof(uint32_t);
    std::memset(g_dirty_ram_exec_pc_bitmap + off, 0, n);
    std::memset(g_dirty_ram_dispatch_pc_bitmap + off, 0, n);
    for (int s = 0; s < 3; s++) std::memset(g_dirty_ram_dispatch_seg_bitmap[s] + off, 0, n);
    for (uint32_t p = first_page; p <= last_page; p++)
        g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31u));
}

void preserve_writer_main(void*);

}  // namespace

/* ---- shared with the files and autocapture modules ---- */

namespace ovlcap {

char s_capture_path[kPathMax + 1] = "overlay_captures.json";
std::atomic<uint64_t> s_snapshot_seq{0};
int s_fail_threads;

static uint64_t real_frame(void*) {
    return s_frame_count;
}
static uint64_t real_ms(void*) {
    return platform::mono_ns() / 1000000u;
}
static void real_sleep(void*, uint32_t ms) {
    platform::sleep_ns_real((uint64_t)ms * 1000000u);
}
static const OverlayCaptureClock kRealClock = {real_frame, real_ms, real_sleep, nullptr};
static OverlayCaptureClock s_clock = kRealClock;

uint64_t clock_frame() {
    return s_clock.frame(s_clock.user);
}
uint64_t clock_ms() {
    return s_clock.ms(s_clock.user);
}
void clock_sleep_ms(uint32_t ms) {
    s_clock.sleep_ms(s_clock.user, ms);
}

// Numbers start at 1. A frozen snapshot takes its number at creation, so retries write it under
// the same one.
uint64_t next_seq() {
    return s_snapshot_seq.fetch_add(1) + 1;
}

int capture_live() {
    return s_enabled && s_active;
}

// Marks the pages of [start, end) that have a bit set in bitmap. A non-zero widen also looks at
// the page after the range, and an odd one at the page before it: 0x10000 to 0x12000 is pages 16
// and 17, and with widen 1 pages 15 to 18. An empty range leaves out all zero.
void capture_executed_pages(uint32_t* out, uint32_t count, const uint32_t* bitmap, uint32_t start,
                            uint32_t end, int widen) {
    std::memset(out, 0, (size_t)count * sizeof(uint32_t));
    const uint32_t ram = ram_size();
    if (end > ram) end = ram;
    if (start >= end) return;
    uint32_t first = start / 4096u, last = (end - 1u) / 4096u;
    if (widen) {
        // The page after the range is added only if it starts inside RAM.
        if ((last + 1u) * 4096u < ram) last++;
        if ((widen & 1) && first > 0) first--;
    }
    for (uint32_t p = first; p <= last; p++) {
        if (p / 32u >= count) break;
        if (pages_have_bits(bitmap, p, p)) out[p / 32u] |= 1u << (p & 31u);
    }
}

// Freezes RAM and bitmaps so that the game can run on while another thread writes them. The caller
// owns the result; null means that an allocation failed and nothing is held.
CaptureSnapshot* capture_snapshot_create(uint32_t start, uint32_t end) {
    const uint32_t ram = ram_size();
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    auto* s = (CaptureSnapshot*)std::calloc(1, sizeof(CaptureSnapshot));
    if (!s) return nullptr;
    uint32_t* bits = nullptr;
    {
        std::lock_guard<std::mutex> lk(s_pool_mutex);
        for (int i = 0; i < s_pool_count; i++) {
            // A set kept for another RAM size would not fit the copy below, so it is passed over.
            if (s_pool[i].ram_size != ram) continue;
            s->ram = s_pool[i].ram;
            bits = s_pool[i].bits;
            s_pool[i] = s_pool[--s_pool_count];
            break;
        }
    }
    // The struct came zeroed from calloc, so a null ram means that the pool had nothing to give.
    if (!s->ram) {
        s->ram = (uint8_t*)std::malloc(ram);
        bits = (uint32_t*)std::malloc(5u * kBitmapWords * sizeof(uint32_t));
    }
    s->pages = (uint32_t*)std::malloc((size_t)words * sizeof(uint32_t));
    // bits is not yet stored in the snapshot, so it is freed by itself; free accepts whichever of
    // these pointers is null.
    if (!s->ram || !bits || !s->pages) {
        std::free(s->ram);
        std::free(bits);
        std::free(s->pages);
        std::free(s);
        return nullptr;
    }
    s->ram_size = ram;
    // One block of 5 × 65536 words (1.25 MiB) holds all the bitmaps: dispatch at 0, the three
    // segments from 65536, executed from 4 × 65536. dispatch is therefore also the pointer to
    // free.
    s->dispatch = bits;
    s->segments = bits + kBitmapWords;
    s->executed = bits + 4u * kBitmapWords;
    std::memcpy(s->ram, memory_get_ram_ptr(), ram);
    std::memcpy(s->dispatch, g_dirty_ram_dispatch_pc_bitmap, kBitmapWords * 4u);
    std::memcpy(s->segments, g_dirty_ram_dispatch_seg_bitmap, 3u * kBitmapWords * 4u);
    std::memcpy(s->executed, g_dirty_ram_exec_pc_bitmap, kBitmapWords * 4u);
    // The page list is made from the frozen bitmap, so that it agrees with the copies beside it.
    capture_executed_pages(s->pages, words, s->executed, start, end, 1);
    s->page_words = words;
    s->seq = next_seq();
    return s;
}

void capture_snapshot_free(CaptureSnapshot* s) {
    if (!s) return;
    std::free(s->pages);
    {
        std::lock_guard<std::mutex> lk(s_pool_mutex);
        // The buffers move into the pool, and the pointers are nulled so that the frees below do
        // not release what the pool now owns.
        if (s_pool_count < kPoolMax && s->ram) {
            s_pool[s_pool_count++] = {s->ram, s->ram_size, s->dispatch};
            s->ram = nullptr;
            s->dispatch = nullptr;
        }
    }
    std::free(s->ram);
    // This releases segments and executed too, since they point into the same block.
    std::free(s->dispatch);
    std::free(s);
}

uint64_t write_snapshot(const CaptureSnapshot* s, const char* reason) {
    return write_and_commit_snapshot(s->page_words, s->pages, s->dispatch, s->segments, s->executed, s->ram,
                                     s->ram_size, reason, s->seq);
}

// Starts the writer unless it already runs; 1 means that snapshots can be queued. The start mutex
// is taken before the queue mutex, and this order must be kept. The new thread waits for the queue
// mutex until its handle has been stored.
int preserve_writer_start() {
    std::lock_guard<std::mutex> start(s_writer_start_mutex);
    // Tested before the running thread, so the test switch refuses hand-offs even while a writer
    // exists.
    if (s_fail_threads) return 0;
    std::lock_guard<std::mutex> lk(s_preserve.mutex);
    if (s_preserve.thread) return 1;
    s_preserve.stop = 0;
    s_preserve.thread = platform::thread_start("overlay-preserve-write", platform::ThreadPriority::Low,
                                               preserve_writer_main, nullptr, nullptr);
    return s_preserve.thread ? 1 : 0;
}

// On 1 the queue owns the snapshot and the caller must not touch it again. On 0 it still belongs
// to the caller, who has to free it or write it some other way.
int preserve_enqueue(CaptureSnapshot* s) {
    if (!s) return 0;
    s->next = nullptr;
    std::lock_guard<std::mutex> lk(s_preserve.mutex);
    if (!s_preserve.thread) return 0;
    if (s_preserve.tail)
        s_preserve.tail->next = s;
    else
        s_preserve.head = s;
    s_preserve.tail = s;
    s_preserve.cond.notify_one();
    return 1;
}

// Returns once the writer has emptied its queue, which can include retry pauses. A later
// preserve_writer_start can create a new writer.
void preserve_writer_stop() {
    platform::Thread* t = nullptr;
    {
        std::lock_guard<std::mutex> lk(s_preserve.mutex);
        if (!s_preserve.thread) return;
        s_preserve.stop = 1;
        s_preserve.cond.notify_all();
        t = s_preserve.thread;
    }
    // The join happens without the mutex, because the writer needs it to take the remaining
    // snapshots and to see stop.
    platform::thread_join(t);
    std::lock_guard<std::mutex> lk(s_preserve.mutex);
    s_preserve.thread = nullptr;
}

}  // namespace ovlcap

using namespace ovlcap;

namespace {

void preserve_writer_main(void*) {
    for (;;) {
        std::unique_lock<std::mutex> lk(s_preserve.mutex);
        while (!s_preserve.head) {
            // stop is looked at only when the queue is empty, so snapshots queued before the stop
            // are still tried.
            if (s_preserve.stop) return;
            s_preserve.cond.wait(lk);
        }
        CaptureSnapshot* s = s_preserve.head;
        s_preserve.head = s->next;
        if (!s_preserve.head) s_preserve.tail = nullptr;
        s->next = nullptr;
        // File writing runs unlocked, so the DMA hook can queue further snapshots meanwhile.
        lk.unlock();
        s->sig = write_snapshot(s, "preserve-outgoing");
        if (s->sig) {
            capture_snapshot_free(s);
            continue;
        }
        s->preserve_attempts++;
        lk.lock();
        // Until stop is set, a failed snapshot is queued again without limit. After that it is
        // given up once it has failed more than four times. It goes back to the tail, so one that
        // keeps failing does not hold up the others.
        if (!s_preserve.stop || s->preserve_attempts <= 4) {
            if (s_preserve.tail)
                s_preserve.tail->next = s;
            else
                s_preserve.head = s;
            s_preserve.tail = s;
            const uint32_t n = s->preserve_attempts;
            lk.unlock();
            // The pauses are 100, 200 and 300 ms after the first three failures, then 1000 ms
            // after each further one.
            clock_sleep_ms(n < 4 ? n * 100u : 1000u);
            continue;
        }
        lk.unlock();
        std::fprintf(
            stderr, "karvo: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
        capture_snapshot_free(s);
    }
}

/* Writes the live RAM and bitmaps, without a frozen copy; the signature or 0. */
uint64_t write_live_snapshot(uint32_t start, uint32_t end, int widen, const char* reason) {
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    auto* pages = (uint32_t*)std::malloc((size_t)words * sizeof(uint32_t));
    if (!pages) return 0;
    capture_executed_pages(pages, words, g_dirty_ram_exec_pc_bitmap, start, end, widen);
    // The live arrays are passed directly, so they must not change until this call returns. In
    // exchange, the page list is the only buffer allocated here.
    const uint64_t sig = write_and_commit_snapshot(
        words, pages, g_dirty_ram_dispatch_pc_bitmap, &g_dirty_ram_dispatch_seg_bitmap[0][0],
        g_dirty_ram_exec_pc_bitmap, memory_get_ram_ptr(), ram_size(), reason, next_seq());
    std::free(pages);
    return sig;
}

void set_store_path(const char* path) {
    size_t n = std::strlen(path);
    if (n > kPathMax) n = kPathMax;
    std::memcpy(s_capture_path, path, n);
    s_capture_path[n] = 0;
}

}  // namespace

extern "C" {

// A path that is too long is refused and the stored one stays in place, rather than being cut to a
// different file name.
int overlay_capture_set_path(const char* path) {
    if (!path || !*path) path = "overlay_captures.json";
    const size_t n = std::strlen(path);
    if (n > kPathMax) {
        std::fprintf(stderr, "karvo: overlay capture path is too long (%zu bytes)\n", n);
        return 0;
    }
    set_store_path(path);
    // The result is not needed: overlay_capture_before_dma tries to start the writer again and
    // writes synchronously if it cannot.
    preserve_writer_start();
    return 1;
}

void overlay_capture_set_out_dir(const char* folder) {
    char buf[2048];
    std::snprintf(buf, sizeof buf, "%s/overlay_captures.json", folder && *folder ? folder : ".");
    set_store_path(buf);
    preserve_writer_start();
}

void overlay_capture_init(const char* folder) {
    overlay_capture_set_out_dir(folder);
}

void overlay_capture_set_enabled(int enabled) {
    s_enabled = enabled != 0;
}

int overlay_capture_is_active(void) {
    return capture_live();
}

// Keeps a private copy of the newest bytes for each start address. A block equal to the stored one
// changes nothing, and does not reach the loader check at the end.
void overlay_capture_on_dma(uint32_t addr, uint32_t len, const uint8_t* bytes) {
    if (!s_enabled || !len || !bytes) return;
    if (!s_active) {
        // Blocks that arrive before the game has started are not recorded, and they leave capture
        // inactive.
        if (!fntrace_is_game_started()) return;
        s_active = 1;
    }
    CaptureRegion* r = nullptr;
    for (int i = 0; i < s_count && !r; i++)
        if (s_entries[i].start == addr) r = &s_entries[i];
    if (r && r->len == len && std::memcmp(r->copy, bytes, len) == 0) return;
    // A full table refuses new start addresses, but known ones can still be updated.
    if (!r && s_count >= kRegionMax) return;
    // The new copy is made before the old one is freed, so a failed allocation leaves the entry as
    // it was.
    auto* copy = (uint8_t*)std::malloc(len);
    if (!copy) return;
    std::memcpy(copy, bytes, len);
    if (r) {
        std::free(r->copy);
        *r = {addr, len, copy};
    } else {
        s_entries[s_count++] = {addr, len, copy};
    }
    overlay_loader_check_cache();
}

// Must run before the transfer writes RAM, since both the snapshot and the fallback read the old
// code from there.
void overlay_capture_before_dma(uint32_t addr, uint32_t len) {
    if (!s_enabled || !s_active || !len) return;
    const uint32_t ram = ram_size();
    const uint32_t a = addr & g_psx_ram_mask & 0x7FFFFFu;
    if (a >= ram) return;
    const uint64_t sum = (uint64_t)a + len;
    // The sum is 64 bits wide so that a large len cannot wrap. A transfer that runs past the end
    // of RAM is cut there, not continued at address 0.
    const uint32_t end = sum > ram ? ram : (uint32_t)sum;
    const uint32_t first = a / 4096u, last = (end - 1u) / 4096u;
    if (!pages_have_bits(g_dirty_ram_exec_pc_bitmap, first, last)) return;

    // Whole pages are preserved, because whole pages are cleared afterwards. For a = 0x1F800 and
    // len = 0x1000, the pages are 0x1F and 0x20, so lo is 0x1F000 and hi is 0x21000.
    const uint32_t lo = first * 4096u, hi = (last + 1u) * 4096u;
    bool queued = false;
    if (preserve_writer_start()) {
        CaptureSnapshot* s = capture_snapshot_create(lo, hi);
        if (s && preserve_enqueue(s))
            queued = true;
        else
            capture_snapshot_free(s);
    }
    // The fallback writes on the calling thread, so the DMA waits for the files. It also covers a
    // snapshot that found no memory, since it makes no copy of RAM.
    if (!queued && !write_live_snapshot(lo, hi, 1, "preserve-sync-fallback"))
        std::fprintf(stderr,
                     "karvo: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
    clear_pages(first, last);
}

// Covers all of RAM, so no widening is needed. It asks only whether capture ever became active,
// and so still works after capture has been disabled.
void overlay_capture_write_json(void) {
    if (!s_active) return;
    write_live_snapshot(0, ram_size(), 0, "shutdown-or-manual");
}

unsigned overlay_capture_count(void) {
    return (unsigned)s_count;
}

// Rebuilds [addr, addr + size) from the recorded copies, not from live RAM, and returns its
// CRC-32. Bytes that no copy supplies count as zero, and where copies overlap, the later table
// entry wins. 0 is also the answer when memory runs out.
uint32_t overlay_capture_get_region_crc(uint32_t addr, uint32_t size) {
    auto* buf = (uint8_t*)std::calloc(size ? size : 1, 1);
    if (!buf) return 0;
    const uint64_t end = (uint64_t)addr + size;
    for (int i = 0; i < s_count; i++) {
        const CaptureRegion& r = s_entries[i];
        // Only regions that start inside the range take part; this also keeps the offset r.start -
        // addr from going negative.
        if (r.start < addr || r.start >= end) continue;
        const uint64_t room = end - r.start;
        // A region is cut at the end of the range: with addr 0x1000, size 0x800 and a region of
        // 0x400 bytes at 0x1600, 0x200 bytes go to offset 0x600.
        const size_t n = (size_t)(r.len < room ? r.len : room);
        std::memcpy(buf + (r.start - addr), r.copy, n);
    }
    const uint32_t crc = crc32_compute(buf, size);
    std::free(buf);
    return crc;
}

void overlay_capture_set_clock_for_tests(const OverlayCaptureClock* clock) {
    s_clock = clock ? *clock : kRealClock;
}

void overlay_capture_fail_threads_for_tests(int fail) {
    s_fail_threads = fail != 0;
}

void overlay_capture_reset_for_tests(void) {
    // Both writers must end before the state below is reset: the preserve writer uses the clock,
    // and autocapture_reset only forgets its job and thread without freeing or joining them.
    autocapture_drop_job();
    preserve_writer_stop();
    for (int i = 0; i < s_count; i++) std::free(s_entries[i].copy);
    std::memset(s_entries, 0, sizeof s_entries);
    s_count = 0;
    s_enabled = 0;
    s_active = 0;
    s_fail_threads = 0;
    s_snapshot_seq = 0;
    set_store_path("overlay_captures.json");
    s_clock = kRealClock;
    capture_files_reset();
    autocapture_reset();
}

/* The autocompile worker's definition replaces this one when it is linked. */
__attribute__((weak)) int autocompile_busy(void) {
    return 0;
}

}  // extern "C"
