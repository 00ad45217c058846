/* Machine snapshot writer, header check and loader. Devices own their
 * records; this module frames, orders, compresses, validates and applies
 * them. Nothing is applied until every section has passed validation. */
#include "state/boot_state.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/thread.h"
#include "runtime/core/dma.h"
#include "runtime/core/gte.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_mod_memory.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/kernel_patch_ranges.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_vram_dirty.h"

extern "C" {
int g_boot_state_cpu_timing_restored;
}

namespace {

constexpr uint32_t kCodegenHash = 0x0BEA7895u;
constexpr uint32_t kAbiTag = 30;
constexpr uint32_t kCodegenVersion = 18;
constexpr uint32_t kCookieRam8 = 0x384D4252u;
constexpr uint32_t kCookieSalt = 0x13ED760Bu;
constexpr uint32_t kVramBytes = 1024u * 512u * 2u;
constexpr size_t kMaxSections = 256;
constexpr uint32_t kSpuOutputId = 22;  // the SPU output ring; absent in older files

// Why the last save or load on the main thread failed: one sentence naming
// the file and the reason; empty after a success. Read by the slot lines.
char s_last_error[640];

void note_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(s_last_error, sizeof s_last_error, fmt, ap);
    va_end(ap);
}

// The same refusal in a few words for the player's screen ("not a
// savestate"); empty when the reason has no short form. At most 42
// characters, so that "Load failed slot 12: " and it fit the notice.
char s_last_hint[96];

void note_hint(const char* text) {
    snprintf(s_last_hint, sizeof s_last_hint, "%s", text);
}

uint16_t s_vram_mirror[1024 * 512];
int s_vram_mirror_valid = 0;
uint32_t s_last_vram_dirty_rows = 512;
int s_last_vram_incremental = 0;
int s_last_load_applied = 0;
int s_last_load_memory_applied = 0;  // the last load got as far as replacing RAM, sound memory or VRAM
int s_last_refused_pc = 0;
uint32_t s_refused_pc = 0;
size_t s_last_load_inflated = 0;  // bytes the last load inflated itself

// The pre-load snapshot, kept from load to load.
uint8_t* s_fb = nullptr;
size_t s_fb_cap = 0, s_fb_len = 0;
uint32_t s_fb_bios = 0, s_fb_entry = 0;
// Where a VRAM payload at an odd offset is aligned for the renderer.
alignas(16) uint16_t s_vram_aligned[1024 * 512];

// The load buffers asked for (boot_state_warm_load_buffers) and not set up
// yet, and the thread whose they are.
std::mutex s_warm_m;
bool s_warm_wanted = false;
std::thread::id s_warm_thread;
void warm_now(uint8_t** raw_buf, size_t* raw_cap);
void warm_if_wanted();

char s_capture_path[512];
uint32_t s_capture_checksum = 0;
uint32_t s_capture_entry_pc = 0;

double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t rd64(const uint8_t* p) {
    return uint64_t(rd32(p)) | uint64_t(rd32(p + 4)) << 32;
}
void wr32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void wr32be(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
void wr64(uint8_t* p, uint64_t v) {
    wr32(p, uint32_t(v));
    wr32(p + 4, uint32_t(v >> 32));
}

uint32_t running_cookie() {
    uint32_t c = psx_mod_memory_layout_cookie();
    if (psx_ram_8mb_active()) c ^= kCookieRam8;
    return c ^ kCookieSalt;
}

/* Bounded little-endian writer for the small fixed records. */
struct Rec {
    uint8_t* p;
    size_t cap;
    size_t n = 0;
    bool ok = true;
    void u8(uint8_t v) {
        if (n + 1 > cap) {
            ok = false;
            return;
        }
        p[n++] = v;
    }
    void u16(uint16_t v) {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    void u64(uint64_t v) {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
};

int sink_write(BootStateSink* s, const void* data, size_t len) {
    if (!len) return 1;
    if (s->file) return fwrite(data, 1, len, s->file) == len ? 1 : 0;
    if (s->size + len < s->size) return 0;
    size_t need = s->size + len;
    if (need > s->capacity) {
        size_t cap = s->capacity ? s->capacity : 256u * 1024u;
        while (cap < need) {
            if (cap > SIZE_MAX / 2) return 0;
            cap *= 2;
        }
        uint8_t* grown = static_cast<uint8_t*>(realloc(s->data, cap));
        if (!grown) return 0;
        s->data = grown;
        s->capacity = cap;
    }
    memcpy(s->data + s->size, data, len);
    s->size += len;
    return 1;
}

}  // namespace

namespace {

/* Big sections (RAM, VRAM, SPU RAM) are deflated in independent pieces on
 * several threads and joined into one ordinary zlib stream: each piece ends on
 * a byte boundary (sync flush), only the last one is final, and the Adler-32
 * sums combine. Any reader's plain inflate takes it as one stream.
 * The workers stay up between saves, each keeping its deflate stream, and
 * every piece slot keeps its output buffer: a save then touches memory that
 * is already faulted in instead of setting up megabytes afresh. */
constexpr size_t kPieceBytes = 64u * 1024u;
constexpr unsigned kMaxWorkers = 4;

struct DeflatePiece {
    const Bytef* in = nullptr;
    size_t in_len = 0;
    bool last = false;
    size_t out_len = 0;
    uLong adler = 0;
    bool ok = false;
};

// One deflate stream per thread, reset for each piece.
struct ThreadDeflater {
    z_stream zs{};
    bool ready = false;
    ~ThreadDeflater() {
        if (ready) deflateEnd(&zs);
    }
};
thread_local ThreadDeflater t_deflater;

std::vector<std::vector<uint8_t>> s_piece_out;  // by piece index, kept between saves

bool all_zero(const uint8_t* p, size_t n) {
    uint64_t acc = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        memcpy(&v, p + i, 8);
        acc |= v;
    }
    for (; i < n; ++i) acc |= p[i];
    return acc == 0;
}

/* Unused RAM and sound memory are mostly zero: a full piece of zeros always
 * deflates to the same bytes from a reset stream, so it is deflated once and
 * copied afterwards (and its Adler-32 sum is known). */
struct ZeroPiece {
    std::mutex m;
    std::vector<uint8_t> bytes;
    bool made = false;
};
ZeroPiece s_zero_piece;

void deflate_run(DeflatePiece* p, std::vector<uint8_t>& out);

void deflate_piece(DeflatePiece* p, std::vector<uint8_t>& out) {
    if (p->last || p->in_len != kPieceBytes || !all_zero(p->in, p->in_len)) {
        deflate_run(p, out);
        return;
    }
    {
        std::lock_guard<std::mutex> lk(s_zero_piece.m);
        if (!s_zero_piece.made) {
            deflate_run(p, out);
            if (!p->ok) return;
            s_zero_piece.bytes.assign(out.begin(), out.begin() + long(p->out_len));
            s_zero_piece.made = true;
            return;
        }
    }
    const std::vector<uint8_t>& z = s_zero_piece.bytes;
    if (out.size() < z.size()) out.resize(z.size());
    memcpy(out.data(), z.data(), z.size());
    p->out_len = z.size();
    p->adler = (uLong(p->in_len % 65521u) << 16) | 1u;  // a stays 1, b adds 1 per byte
    p->ok = true;
}

void deflate_run(DeflatePiece* p, std::vector<uint8_t>& out) {
    ThreadDeflater& d = t_deflater;
    if (!d.ready) {
        if (deflateInit2(&d.zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
        d.ready = true;
    } else if (deflateReset(&d.zs) != Z_OK) {
        return;
    }
    const size_t bound = size_t(deflateBound(&d.zs, uLong(p->in_len))) + 64;
    if (out.size() < bound) out.resize(bound);
    d.zs.next_in = const_cast<Bytef*>(p->in);
    d.zs.avail_in = uInt(p->in_len);
    d.zs.next_out = out.data();
    d.zs.avail_out = uInt(out.size());
    int rc = deflate(&d.zs, p->last ? Z_FINISH : Z_SYNC_FLUSH);
    p->ok = p->last ? rc == Z_STREAM_END : (rc == Z_OK && d.zs.avail_in == 0);
    p->out_len = d.zs.total_out;
    p->adler = adler32(adler32(0, nullptr, 0), p->in, uInt(p->in_len));
}

/* The workers take pieces of the current batch by index; the saving thread
 * takes pieces too and waits for the rest. A forked child has none of its
 * parent's threads (and maybe a lock one of them held), so it makes a pool
 * of its own. Pools are never destroyed: their workers stay parked on them
 * until the process ends. */
struct DeflatePool {
    std::mutex m;
    std::condition_variable wake, done;
    void (*job)(void* ctx, size_t i) = nullptr;  // the current batch's work on piece i
    void* ctx = nullptr;
    size_t count = 0, next = 0, finished = 0;
    uint64_t batch = 0;
    unsigned workers = 0;
    std::vector<platform::Thread*> threads;  // parked for the process's life, never joined

    bool take(size_t* i) {
        if (next >= count) return false;
        *i = next++;
        return true;
    }
    void run_one(std::unique_lock<std::mutex>& lk, size_t i) {
        void (*fn)(void*, size_t) = job;
        void* c = ctx;
        lk.unlock();
        fn(c, i);
        lk.lock();
        if (++finished == count) done.notify_all();
    }
    void worker() {
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            size_t i;
            if (take(&i)) {
                run_one(lk, i);
                continue;
            }
            const uint64_t seen = batch;
            wake.wait(lk, [&] { return batch != seen; });
        }
    }
    void start_workers(unsigned want) {
        // Called with the lock held; threads that cannot start leave the work to the caller.
        while (workers < want) {
            platform::Thread* t = platform::thread_start("state-deflate", platform::ThreadPriority::Normal,
                                                         [this] { worker(); }, nullptr);
            if (!t) break;
            threads.push_back(t);
            ++workers;
        }
    }
    void run(void (*fn)(void*, size_t), void* c, size_t n) {
        std::unique_lock<std::mutex> lk(m);
        const unsigned cores = std::thread::hardware_concurrency();
        start_workers(unsigned(std::min<size_t>({n - 1, kMaxWorkers, cores > 1 ? cores - 1 : 1})));
        job = fn;
        ctx = c;
        count = n;
        next = 0;
        finished = 0;
        ++batch;
        wake.notify_all();
        size_t i;
        while (take(&i)) run_one(lk, i);
        done.wait(lk, [&] { return finished == count; });
        job = nullptr;
        ctx = nullptr;
        count = 0;
    }
};
DeflatePool* s_pool = nullptr;
DeflatePool* s_parent_pool = nullptr;  // a forked child keeps its parent's, unused
pid_t s_pool_pid = 0;
std::mutex s_pool_use;  // one save at a time uses the pool

DeflatePool* deflate_pool() {
    if (!s_pool || s_pool_pid != getpid()) {
        if (s_pool) s_parent_pool = s_pool;
        s_pool = new (std::nothrow) DeflatePool();
        s_pool_pid = getpid();
    }
    return s_pool;
}

/* Starts the workers now, so the first load or save waits for none. */
void warm_pool() {
    std::lock_guard<std::mutex> use(s_pool_use);
    DeflatePool* pool = deflate_pool();
    if (!pool) return;
    std::unique_lock<std::mutex> lk(pool->m);
    const unsigned cores = std::thread::hardware_concurrency();
    pool->start_workers(std::min(kMaxWorkers, cores > 1 ? cores - 1 : 1u));
}

/* zlib stream of `len` bytes into z (capacity `cap`); false when it does not fit. */
bool deflate_parallel(const uint8_t* data, size_t len, uint8_t* z, uLongf* zlen) {
    std::lock_guard<std::mutex> use(s_pool_use);
    size_t count = (len + kPieceBytes - 1) / kPieceBytes;
    std::vector<DeflatePiece> pieces(count);
    for (size_t i = 0; i < count; ++i) {
        pieces[i].in = data + i * kPieceBytes;
        pieces[i].in_len = i + 1 < count ? kPieceBytes : len - i * kPieceBytes;
        pieces[i].last = i + 1 == count;
    }
    if (s_piece_out.size() < count) s_piece_out.resize(count);
    DeflatePool* pool = deflate_pool();
    if (pool) {
        pool->run([](void* c, size_t i) { deflate_piece(&static_cast<DeflatePiece*>(c)[i], s_piece_out[i]); },
                  pieces.data(), count);
    } else {
        for (size_t i = 0; i < count; ++i) deflate_piece(&pieces[i], s_piece_out[i]);
    }
    size_t need = 2 + 4;
    uLong adler = adler32(0, nullptr, 0);
    for (const DeflatePiece& p : pieces) {
        if (!p.ok) return false;
        need += p.out_len;
        adler = adler32_combine(adler, p.adler, z_off_t(p.in_len));
    }
    if (need > *zlen) return false;
    uint8_t* w = z;
    *w++ = 0x78;  // deflate, 32 KiB window
    *w++ = 0x01;  // fastest level, check bits
    for (size_t i = 0; i < count; ++i) {
        memcpy(w, s_piece_out[i].data(), pieces[i].out_len);
        w += pieces[i].out_len;
    }
    wr32be(w, uint32_t(adler));
    *zlen = uLongf(need);
    return true;
}

// The small sections: one zlib stream each, on a stream kept for reuse.
struct ThreadCompressor {
    z_stream zs{};
    bool ready = false;
    ~ThreadCompressor() {
        if (ready) deflateEnd(&zs);
    }
};
thread_local ThreadCompressor t_compressor;

bool compress_small(const void* data, size_t len, uint8_t* z, uLongf* zlen) {
    ThreadCompressor& c = t_compressor;
    if (!c.ready) {
        if (deflateInit(&c.zs, 1) != Z_OK) return false;
        c.ready = true;
    } else if (deflateReset(&c.zs) != Z_OK) {
        return false;
    }
    c.zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    c.zs.avail_in = uInt(len);
    c.zs.next_out = z;
    c.zs.avail_out = uInt(*zlen);
    if (deflate(&c.zs, Z_FINISH) != Z_STREAM_END) return false;
    *zlen = uLongf(c.zs.total_out);
    return true;
}

bool deflate_section(const void* data, size_t len, uint8_t* z, uLongf* zlen) {
    if (len >= 2 * kPieceBytes) return deflate_parallel(static_cast<const uint8_t*>(data), len, z, zlen);
    return compress_small(data, len, z, zlen);
}

/* A big section written here is a run of pieces, each from a reset stream
 * and all but the last ending in a sync flush (00 00 FF FF): split there,
 * the pieces inflate side by side. Each must give exactly its share and the
 * whole the stream's Adler-32 sum; anything else (another writer's stream, a
 * flush marker's bytes inside compressed data) answers false and the caller
 * inflates the stream whole. */
struct InflatePiece {
    const uint8_t* in = nullptr;
    size_t in_len = 0;
    uint8_t* out = nullptr;
    size_t out_len = 0;
    bool last = false;
    uLong adler = 0;
    bool ok = false;
};

struct ThreadInflater {
    z_stream zs{};
    bool ready = false;
    ~ThreadInflater() {
        if (ready) inflateEnd(&zs);
    }
};
thread_local ThreadInflater t_inflater;

void inflate_piece(InflatePiece* p) {
    ThreadInflater& d = t_inflater;
    if (!d.ready) {
        if (inflateInit2(&d.zs, -15) != Z_OK) return;
        d.ready = true;
    } else if (inflateReset(&d.zs) != Z_OK) {
        return;
    }
    d.zs.next_in = const_cast<Bytef*>(p->in);
    d.zs.avail_in = uInt(p->in_len);
    d.zs.next_out = p->out;
    d.zs.avail_out = uInt(p->out_len);
    int rc = inflate(&d.zs, Z_SYNC_FLUSH);
    const size_t got = d.zs.total_out;
    if (got == p->out_len && d.zs.avail_in != 0 && rc == Z_OK) {
        // Full, with input left: what is left may only end the piece; a
        // piece giving more than its share is not one of ours.
        uint8_t extra;
        d.zs.next_out = &extra;
        d.zs.avail_out = 1;
        rc = inflate(&d.zs, Z_SYNC_FLUSH);
        if (d.zs.total_out != got) return;
    }
    const bool ended = rc == Z_STREAM_END;
    if (got != p->out_len || d.zs.avail_in != 0 || ended != p->last) return;
    if (!p->last && rc != Z_OK && rc != Z_BUF_ERROR) return;
    p->adler = adler32(adler32(0, nullptr, 0), p->out, uInt(p->out_len));
    p->ok = true;
}

bool inflate_parallel(uint8_t* out, size_t out_len, const uint8_t* in, size_t in_len) {
    if (out_len < 2 * kPieceBytes || in_len < 2 + 4 + 4 || in[0] != 0x78 || in[1] != 0x01) return false;
    const size_t count = (out_len + kPieceBytes - 1) / kPieceBytes;
    const uint8_t* d = in + 2;
    const size_t dl = in_len - 2 - 4;
    std::vector<InflatePiece> pieces(count);
    static const uint8_t kFlush[4] = {0x00, 0x00, 0xFF, 0xFF};
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        InflatePiece& p = pieces[i];
        p.out = out + i * kPieceBytes;
        p.out_len = i + 1 < count ? kPieceBytes : out_len - i * kPieceBytes;
        p.last = i + 1 == count;
        p.in = d + at;
        if (p.last) {
            p.in_len = dl - at;
            break;
        }
        const void* f = memmem(d + at, dl - at, kFlush, sizeof kFlush);
        if (!f) return false;
        const size_t end = size_t(static_cast<const uint8_t*>(f) - d) + sizeof kFlush;
        p.in_len = end - at;
        at = end;
    }
    auto job = [](void* c, size_t i) { inflate_piece(&static_cast<InflatePiece*>(c)[i]); };
    {
        std::lock_guard<std::mutex> use(s_pool_use);
        if (DeflatePool* pool = deflate_pool())
            pool->run(job, pieces.data(), count);
        else
            for (size_t i = 0; i < count; ++i) job(pieces.data(), i);
    }
    uLong adler = adler32(0, nullptr, 0);
    for (const InflatePiece& p : pieces) {
        if (!p.ok) return false;
        adler = adler32_combine(adler, p.adler, z_off_t(p.out_len));
    }
    const uint8_t* t = in + in_len - 4;
    return uint32_t(adler) == (uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | uint32_t(t[3]));
}

}  // namespace

extern "C" int boot_state_write_section(BootStateSink* s, uint32_t id, const void* data, uint64_t len) {
    uint8_t hdr[16];
    if (!s->raw && len >= 256 && len <= 0xFFFFFFFFull) {
        uLong bound = compressBound(uLong(len)) + 64;
        uint8_t* z = static_cast<uint8_t*>(malloc(size_t(bound) + 4));
        if (z) {
            uLongf zlen = bound;
            if (deflate_section(data, size_t(len), z + 4, &zlen)) {
                wr32(z, uint32_t(len));
                wr32(hdr, id);
                wr32(hdr + 4, 1);
                wr64(hdr + 8, uint64_t(zlen) + 4);
                int ok = sink_write(s, hdr, 16) && sink_write(s, z, size_t(zlen) + 4);
                free(z);
                return ok;
            }
            free(z);
        }
    }
    wr32(hdr, id);
    wr32(hdr + 4, 0);
    wr64(hdr + 8, len & 0xFFFFFFFFFFull);
    if (!sink_write(s, hdr, 16)) return 0;
    return len ? sink_write(s, data, size_t(len)) : 1;
}

namespace {

int write_section(BootStateSink* s, uint32_t id, const void* data, uint64_t len) {
    return boot_state_write_section(s, id, data, len);
}

/* Device sections: ask the size, let the device fill a scratch buffer. */
template <typename Fill>
int write_module_section(BootStateSink* s, uint32_t id, uint32_t size, Fill fill) {
    uint8_t* buf = static_cast<uint8_t*>(calloc(size ? size : 1, 1));
    if (!buf) return 0;
    int ok = fill(buf) ? write_section(s, id, buf, size) : 0;
    free(buf);
    return ok;
}

void flush_deferred_cycles() {
    psx_cycles_flush_pending();
    g_psx_cyc_batch_limit = 0;
}

uint32_t lzcr_of(uint32_t lzcs) {
    uint32_t v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
    if (!v) return 32;
    return uint32_t(__builtin_clz(v));
}

int write_vram_section(BootStateSink* s) {
    if (s->raw && gpu_vram_dirty_tracking()) {
        uint16_t* cpu_vram = gpu_get_vram();
        uint32_t rows = 0;
        if (cpu_vram) {
            const uint64_t* mask = gpu_vram_dirty_mask();
            for (int w = 0; w < 8; ++w) rows += uint32_t(__builtin_popcountll(mask[w]));
            if (!s_vram_mirror_valid || rows > 511) {
                memcpy(s_vram_mirror, cpu_vram, kVramBytes);
                s_last_vram_incremental = 0;
                rows = 512;
            } else {
                for (int r = 0; r < 512; ++r)
                    if (mask[r >> 6] >> (r & 63) & 1u) memcpy(&s_vram_mirror[r * 1024], &cpu_vram[r * 1024], 2048);
                s_last_vram_incremental = 1;
            }
        } else {
            gr_vram_transfer_out(0, 0, 1024, 512, s_vram_mirror);
            s_last_vram_incremental = 0;
            rows = 512;
        }
        s_vram_mirror_valid = 1;
        if (gpu_vram_dirty_verify_enabled()) {
            uint16_t* check = static_cast<uint16_t*>(malloc(kVramBytes));
            if (!check) return 0;
            gr_vram_transfer_out(0, 0, 1024, 512, check);
            if (memcmp(check, s_vram_mirror, kVramBytes) != 0) {
                fprintf(stderr, "karvo: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d \xE2\x80\x94 forcing full mirror\n",
                        rows, s_last_vram_incremental);
                memcpy(s_vram_mirror, check, kVramBytes);
                rows = 512;
                s_last_vram_incremental = 0;
            }
            free(check);
        }
        gpu_vram_dirty_clear();
        s_last_vram_dirty_rows = rows;
        return write_section(s, 8, s_vram_mirror, kVramBytes);
    }
    // A scratch copy kept between saves (its pages stay faulted in); saves
    // run on one thread at a time.
    static uint16_t s_vram_copy[1024 * 512];
    gr_vram_transfer_out(0, 0, 1024, 512, s_vram_copy);
    s_last_vram_incremental = 0;
    s_last_vram_dirty_rows = 512;
    return write_section(s, 8, s_vram_copy, kVramBytes);
}

/* One parsed section; `owned` is an inflated copy freed after the load. */
struct Section {
    uint32_t id;
    const uint8_t* data;
    uint64_t len;
    uint8_t* owned;
    const uint8_t* packed;  // compressed bytes still to inflate into data (len bytes)
    uint64_t packed_len;
};

/* Inflated sections land in buffers this thread keeps between loads: a load
 * then writes into memory that is already faulted in, as the saver does.
 * Each kept buffer remembers the compressed bytes it holds the inflation of:
 * loading the same file again (a retried load of one slot) finds them
 * unchanged and inflates nothing. (Inflating the big sections on threads of
 * their own measured slower on a busy machine than one after another.) */
constexpr size_t kKeptInflateIds = 32;  // kept by section id; known ids are below it
struct KeptInflate {
    std::vector<uint8_t> out, packed;
    bool valid = false;
};
thread_local KeptInflate t_inflated[kKeptInflateIds];

/* Slot files prepared ahead: a thread of its own reads a file the player is
 * likely to load and inflates its big sections, so that its first load
 * (a slot saved in an earlier run, or picked in the menu) inflates nothing.
 * A load takes a prepared section only when its compressed bytes are the
 * same, and swaps buffers with its kept one instead of copying: the kept
 * inflation it gives up stays here, usable by the next load of its bytes.
 * Files are known by a stamp (device, inode, size, modification time); an
 * unchanged one is not read again, a changed one is. The thread runs at low
 * priority: it is a guess, and must not take time from the frame. */
constexpr size_t kPreparedSlots = 9;  // three files' worth of big sections
constexpr size_t kPreparedStamps = 16;

struct PreparedSection {
    uint32_t id = 0;
    uint64_t file = 0;  // the stamp serial it came from; 0 when unknown
    uint64_t used = 0;
    bool valid = false;
    std::vector<uint8_t> out, packed;
};

struct FileStamp {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t serial = 0;
    bool same(const FileStamp& o) const {
        return path == o.path && dev == o.dev && ino == o.ino && size == o.size && mtime_ns == o.mtime_ns;
    }
};

struct Preparer {
    std::mutex m;
    std::condition_variable wake, idle;
    // Wishes in order; a file just saved waits a little first (`at`).
    struct Wish {
        std::string path;
        std::chrono::steady_clock::time_point at;
    };
    std::deque<Wish> queue;
    bool busy = false;
    bool started = false;
    uint64_t clock = 0, serials = 0;
    PreparedSection slots[kPreparedSlots];
    std::vector<FileStamp> stamps;  // files whose big sections all sit in the slots
    platform::Thread* thread = nullptr;  // parked for the process's life, never joined

    void forget_file(uint64_t serial) {
        if (!serial) return;
        for (size_t i = 0; i < stamps.size(); ++i)
            if (stamps[i].serial == serial) {
                stamps.erase(stamps.begin() + long(i));
                return;
            }
    }
    void run();
    void prepare(const std::string& path);
};
Preparer* s_prep = nullptr;
Preparer* s_parent_prep = nullptr;  // a forked child keeps its parent's, unused
pid_t s_prep_pid = 0;
std::mutex s_prep_make;

Preparer* preparer() {
    std::lock_guard<std::mutex> lk(s_prep_make);
    if (!s_prep || s_prep_pid != getpid()) {
        if (s_prep) s_parent_prep = s_prep;
        s_prep = new (std::nothrow) Preparer();
        s_prep_pid = getpid();
    }
    return s_prep;
}

// after: how long the wish waits (a file being saved again and again is
// read once the saves stop).
void prepare_file(const char* path, std::chrono::milliseconds after) {
    if (!path || !*path) return;
    warm_if_wanted();  // a load is likely now
    Preparer* p = preparer();
    if (!p) return;
    std::lock_guard<std::mutex> lk(p->m);
    if (!p->started) {
        p->started = true;
        p->thread = platform::thread_start(
            "state-prepare", platform::ThreadPriority::Low, [p] { p->run(); }, nullptr);
    }
    if (!p->thread) return;
    const auto at = std::chrono::steady_clock::now() + after;
    for (Preparer::Wish& q : p->queue)
        if (q.path == path) {
            q.at = std::max(q.at, at);
            return;
        }
    // Only the latest few wishes matter: the player has moved on from older ones.
    while (p->queue.size() >= 4) p->queue.pop_front();
    p->queue.push_back({path, at});
    p->wake.notify_one();
}

bool stamp_of(const std::string& path, FileStamp* st) {
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return false;
    st->path = path;
    st->dev = sb.st_dev;
    st->ino = sb.st_ino;
    st->size = sb.st_size;
    st->mtime_ns = int64_t(sb.st_mtim.tv_sec) * 1000000000ll + sb.st_mtim.tv_nsec;
    return true;
}

void Preparer::run() {
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
        wake.wait(lk, [&] { return !queue.empty(); });
        // The oldest wish whose time has come, else a wait for the soonest.
        const auto now = std::chrono::steady_clock::now();
        auto due = queue.begin(), soonest = queue.begin();
        for (; due != queue.end() && due->at > now; ++due)
            if (due->at < soonest->at) soonest = due;
        if (due == queue.end()) {
            wake.wait_until(lk, soonest->at);
            continue;
        }
        std::string path = std::move(due->path);
        queue.erase(due);
        busy = true;
        lk.unlock();
        prepare(path);
        lk.lock();
        busy = false;
        if (queue.empty()) idle.notify_all();
    }
}

void Preparer::prepare(const std::string& path) {
    FileStamp st;
    if (!stamp_of(path, &st) || st.size < off_t(BOOT_STATE_HEADER_BYTES) || st.size > off_t(BOOT_STATE_MAX_BYTES))
        return;
    {
        std::lock_guard<std::mutex> lk(m);
        for (const FileStamp& k : stamps)
            if (k.same(st)) return;
    }
    std::vector<uint8_t> file;
    platform::RegularFile f;
    if (!f.open(path, nullptr)) return;
    try {
        file.resize(size_t(st.size));
    } catch (const std::bad_alloc&) {
        return;
    }
    const int64_t got = f.read_at(0, file.data(), file.size());
    f.close();
    if (got != int64_t(file.size()) || rd32(file.data()) != BOOT_STATE_MAGIC) return;
    // The big compressed sections, inflated here; the loader still checks
    // everything when the file is loaded.
    const size_t size = file.size();
    const uint32_t count = rd32(file.data() + 28);
    std::vector<PreparedSection> made;
    size_t off = BOOT_STATE_HEADER_BYTES, total = 0;
    for (uint32_t i = 0; i < count && i < kMaxSections && size - off >= 16; ++i) {
        const uint8_t* h = file.data() + off;
        const uint32_t id = rd32(h), flag = rd32(h + 4);
        const uint64_t len = rd64(h + 8);
        off += 16;
        if (len > size - off) break;
        const uint8_t* payload = file.data() + off;
        off += size_t(len);
        if (flag != 1 || id >= kKeptInflateIds || len < 4) continue;
        const uint32_t raw_len = rd32(payload);
        if (raw_len < 2 * kPieceBytes || raw_len > BOOT_STATE_MAX_BYTES || total + raw_len > BOOT_STATE_MAX_BYTES)
            continue;
        PreparedSection sec;
        sec.id = id;
        try {
            sec.out.resize(raw_len);
            sec.packed.assign(payload + 4, payload + len);
        } catch (const std::bad_alloc&) {
            return;
        }
        uLongf n = uLongf(raw_len);
        if (uncompress(sec.out.data(), &n, sec.packed.data(), uLong(sec.packed.size())) != Z_OK || n != raw_len)
            continue;
        sec.valid = true;
        total += raw_len;
        made.push_back(std::move(sec));
    }
    std::vector<PreparedSection> gone;  // freed outside the lock
    std::lock_guard<std::mutex> lk(m);
    st.serial = ++serials;
    for (PreparedSection& sec : made) {
        PreparedSection* to = nullptr;
        for (PreparedSection& k : slots)
            if (k.valid && k.id == sec.id && k.packed == sec.packed) to = &k;  // held already
        if (to) {
            forget_file(to->file);
            to->file = st.serial;
            continue;
        }
        for (PreparedSection& k : slots)
            if (!k.valid && (!to || k.used < to->used)) to = &k;
        if (!to)
            for (PreparedSection& k : slots)
                if (k.file != st.serial && (!to || k.used < to->used)) to = &k;
        if (!to) continue;
        forget_file(to->file);
        gone.push_back(std::move(*to));
        *to = std::move(sec);
        to->file = st.serial;
        to->used = ++clock;
    }
    stamps.push_back(st);
    if (stamps.size() > kPreparedStamps) stamps.erase(stamps.begin());
}

/* Gives the calling thread's kept buffer of a section the prepared inflation
 * of exactly these compressed bytes, if there is one. */
Preparer* existing_preparer() {
    std::lock_guard<std::mutex> lk(s_prep_make);
    return s_prep && s_prep_pid == getpid() ? s_prep : nullptr;
}

bool take_prepared(uint32_t id, uint64_t len, const uint8_t* packed, uint64_t packed_len, KeptInflate& k) {
    Preparer* p = existing_preparer();
    if (!p) return false;
    std::lock_guard<std::mutex> lk(p->m);
    for (PreparedSection& sec : p->slots) {
        if (!sec.valid || sec.id != id || sec.out.size() != len || sec.packed.size() != packed_len ||
            memcmp(sec.packed.data(), packed, size_t(packed_len)) != 0)
            continue;
        p->forget_file(sec.file);
        std::swap(sec.out, k.out);
        std::swap(sec.packed, k.packed);
        sec.valid = k.valid;
        sec.file = 0;
        sec.used = ++p->clock;
        k.valid = true;
        return true;
    }
    return false;
}

bool inflate_into(uint8_t* out, uint64_t out_len, const uint8_t* in, uint64_t in_len) {
    if (inflate_parallel(out, size_t(out_len), in, size_t(in_len))) return true;
    uLongf got = uLongf(out_len);
    return uncompress(out, &got, in, uLong(in_len)) == Z_OK && got == out_len;
}

int inflate_sections(Section* secs, size_t n) {
    uint32_t used = 0;  // ids whose kept buffer this load already holds
    for (size_t i = 0; i < n; ++i) {
        Section& s = secs[i];
        if (!s.packed) continue;
        if (s.id >= kKeptInflateIds || (used >> s.id & 1u)) {
            s_last_load_inflated += size_t(s.len);
            s.owned = static_cast<uint8_t*>(malloc(size_t(s.len)));
            if (!s.owned || !inflate_into(s.owned, s.len, s.packed, s.packed_len)) return 0;
            s.data = s.owned;
            continue;
        }
        used |= 1u << s.id;
        KeptInflate& k = t_inflated[s.id];
        if (k.valid && k.out.size() == s.len && k.packed.size() == s.packed_len &&
            memcmp(k.packed.data(), s.packed, size_t(s.packed_len)) == 0) {
            s.data = k.out.data();
            continue;
        }
        if (s.len >= 2 * kPieceBytes && take_prepared(s.id, s.len, s.packed, s.packed_len, k)) {
            s.data = k.out.data();
            continue;
        }
        s_last_load_inflated += size_t(s.len);
        k.valid = false;
        try {
            k.out.resize(size_t(s.len));
            k.packed.assign(s.packed, s.packed + s.packed_len);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        if (!inflate_into(k.out.data(), s.len, s.packed, s.packed_len)) return 0;
        k.valid = true;
        s.data = k.out.data();
    }
    return 1;
}

/* Length rule per id that needs no payload; 0 rejects. Variable-size ids
 * are only bounded here and checked against their bytes afterwards. */
int length_ok(uint32_t id, uint64_t len) {
    switch (id) {
    case 1: return len == PSX_CPU_SAVED_BYTES;
    case 2: return len == memory_get_ram_bytes();
    case 3: return len == 1024;
    case 4: return len == 8 || len == 12;
    case 5:
    case 20: return len == 48;
    case 6: return len == 8;
    case 7: return len == gpu_snapshot_bytes();
    case 8: return len == kVramBytes;
    case 9: return len <= 0xFFFFFFFFull && spu_snapshot_len_ok(uint32_t(len));
    case 10: return len == spu_get_ram_bytes();
    case 11: return len == cdrom_snapshot_bytes();
    case 12: return len == uint64_t(dma_snapshot_bytes());
    case 14: return len % 4 == 0 && len / 4 <= dirty_ram_get_bitmap_word_count();
    case 16: return len == 4096;
    case 18: return len == 4;
    case 19: return len == 12;
    case 21:
    case kSpuOutputId: return len >= 4 && len % 4 == 0;
    default: return 1;  // 13, 15, 17: their validators read the bytes
    }
}

// The sections a load applies last and the pre-load snapshot leaves out.
bool is_memory_id(uint32_t id) {
    return id == 2 || id == 8 || id == 10;
}

int known_id(uint32_t id) {
    return id >= 1 && id <= kSpuOutputId;
}

int payload_ok(const Section& s) {
    const uint32_t n = uint32_t(s.len);
    switch (s.id) {
    case 13: return sio_snapshot_validate(s.data, n);
    case 15: return mdec_snapshot_validate(s.data, n);
    case 17: return psx_mod_memory_snapshot_validate(s.data, n);
    case 18: return s.data[0] <= 1 && s.data[1] == 0 && s.data[2] == 0 && s.data[3] == 0;
    // Register indices index the 33 countdowns: anything above 32 is foreign.
    // The slot is a register's (a load or-s the register in flight into it,
    // so 32 would reach past the countdowns).
    case 20: return s.data[41] < PSX_NO_REG && s.data[42] <= PSX_NO_REG && s.data[43] <= PSX_NO_REG;
    // Frame rings: the count must fit the ring and the bytes, or the load
    // would give up after it began applying.
    case 21: return rd32(s.data) <= SPU_CD_RING_FRAMES && s.len == 4 + 4 * uint64_t(rd32(s.data));
    case kSpuOutputId: return rd32(s.data) <= SPU_OUT_FRAMES && s.len == 4 + 4 * uint64_t(rd32(s.data));
    default: return 1;
    }
}

int apply_section(const Section& s, CPUState* cpu) {
    const uint8_t* d = s.data;
    const uint32_t n = uint32_t(s.len);
    switch (s.id) {
    case 1:
        if (!cpu) return 0;
        memcpy(cpu, d, PSX_CPU_SAVED_BYTES);
        cpu->gpr[0] = 0;
        gte_canonicalize_cpu_state(cpu);
        return 1;
    case 2:
        memcpy(memory_get_ram_ptr(), d, n);
        psx_kernel_bless_note_range(0, memory_get_ram_bytes());
        return 1;
    case 3: memcpy(memory_get_scratchpad_ptr(), d, 1024); return 1;
    case 4:
        i_stat = rd32(d);
        i_mask = rd32(d + 4);
        interrupts_set_cycles_since_vblank(n == 12 ? rd32(d + 8) : 0);
        return 1;
    case 5: {
        uint16_t count[3], target[3];
        uint32_t mode[3], toggle[3], frac[3];
        for (int i = 0; i < 3; ++i) {
            count[i] = uint16_t(d[i * 2] | d[i * 2 + 1] << 8);
            mode[i] = rd32(d + 6 + i * 4);
            target[i] = uint16_t(d[18 + i * 2] | d[18 + i * 2 + 1] << 8);
            toggle[i] = rd32(d + 24 + i * 4);
            frac[i] = rd32(d + 36 + i * 4);
        }
        timers_set_snapshot(count, mode, target, toggle, frac);
        return 1;
    }
    case 6:
        psx_cycle_count = rd64(d);
        g_psx_gcs_frac = 0;
        return 1;
    case 7: return gpu_snapshot_read(d, n) ? 1 : 0;
    case 8: {
        // gr_vram_transfer_in takes aligned pixels; the payload may sit at any offset.
        // Nothing here may fail: a load applies VRAM last so that a failed one
        // leaves it as it was.
        const uint16_t* px = reinterpret_cast<const uint16_t*>(d);
        if (reinterpret_cast<uintptr_t>(d) & 1u) {
            memcpy(s_vram_aligned, d, kVramBytes);
            px = s_vram_aligned;
        }
        gr_vram_transfer_in(0, 0, 1024, 512, px);
        if (gpu_vram_dirty_tracking()) {
            memcpy(s_vram_mirror, px, kVramBytes);
            s_vram_mirror_valid = 1;
            gpu_vram_dirty_clear();
        } else {
            s_vram_mirror_valid = 0;
        }
        return 1;
    }
    case 9: return spu_snapshot_read(d, n) ? 1 : 0;
    case 10: memcpy(spu_get_ram_ptr(), d, n); return 1;
    case 11: return cdrom_snapshot_read(d, n) ? 1 : 0;
    case 12: return dma_snapshot_read(d, int(n)) ? 1 : 0;
    case 13: return sio_snapshot_read(d, n) ? 1 : 0;
    case 14: {
        uint32_t words[256];
        uint32_t w = n / 4;
        for (uint32_t i = 0; i < w; ++i) words[i] = rd32(d + i * 4);
        dirty_ram_set_bitmap_words(words, w);
        return 1;
    }
    case 15: return mdec_snapshot_read(d, n) ? 1 : 0;
    case 16:
        for (int i = 0; i < 1024; ++i) g_psx_icache_tv[i] = rd32(d + i * 4);
        return 1;
    case 17: return psx_mod_memory_snapshot_read(d, n) ? 1 : 0;
    case 18: fntrace_restore_game_started(d[0]); return 1;
    case 19: {
        PsxGcsSnapshot g{rd32(d), rd32(d + 4), rd32(d + 8)};
        psx_guest_cycle_scale_restore(&g);
        return 1;
    }
    case 20:
        if (!cpu) return 0;
        g_boot_state_cpu_timing_restored = 1;
        cpu->gte_ready = psx_cycle_count + rd32(d);
        cpu->muldiv_ready = psx_cycle_count + rd32(d + 4);
        memcpy(cpu->load_stall, d + 8, 33);
        cpu->stall_slot = d[41];
        cpu->stalled_reg = d[42];
        cpu->pending_load = d[43];
        cpu->last_load_time = rd32(d + 44);
        return 1;
    case 21: return spu_cd_snapshot_read(d, n) ? 1 : 0;
    case kSpuOutputId: return spu_output_snapshot_read(d, n) ? 1 : 0;
    default: return 1;
    }
}

void free_sections(Section* secs, size_t n) {
    for (size_t i = 0; i < n; ++i) free(secs[i].owned);
}

/* Appends one formatted reason; once the buffer is full nothing more fits. */
struct Reasons {
    char* buf;
    size_t cap;
    size_t len = 0;
    bool full = false;
    bool any = false;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

void Reasons::add(const char* fmt, ...) {
    any = true;
    if (!buf || !cap || full) return;
    char one[96];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(one, sizeof one, fmt, ap);
    va_end(ap);
    char piece[100];
    snprintf(piece, sizeof piece, "%s%s", len ? "," : "", one);
    size_t pl = strlen(piece);
    if (len + pl + 1 > cap) {
        size_t room = cap - 1 - len;
        memcpy(buf + len, piece, room);
        len += room;
        buf[len] = 0;
        full = true;
        return;
    }
    memcpy(buf + len, piece, pl + 1);
    len += pl;
}

}  // namespace

extern "C" {

int boot_state_save_to(BootStateSink* sink, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
    if (!sink || !cpu) return 0;
    const uint32_t cookie = running_cookie();
    const uint32_t mod_bytes = psx_mod_memory_snapshot_bytes();
    const int with_gcs = psx_guest_cycle_scale_config() != 1;

    flush_deferred_cycles();
    psx_devices_service_to_now();
    spu_catch_up();

    uint8_t hdr[BOOT_STATE_HEADER_BYTES];
    wr32(hdr, BOOT_STATE_MAGIC);
    wr32(hdr + 4, BOOT_STATE_VERSION);
    wr32(hdr + 8, bios_checksum);
    wr32(hdr + 12, entry_pc);
    wr32(hdr + 16, kCodegenHash);
    wr32(hdr + 20, kAbiTag);
    wr32(hdr + 24, kCodegenVersion);
    // 19 required sections, the SPU output ring, and the optional two.
    wr32(hdr + 28, 20u + (mod_bytes ? 1u : 0u) + (with_gcs ? 1u : 0u) - (sink->no_memory ? 3u : 0u));
    wr32(hdr + 32, cookie);
    if (!sink_write(sink, hdr, sizeof hdr)) return 0;

    {
        uint8_t rec[PSX_CPU_SAVED_BYTES];
        memcpy(rec, cpu, PSX_CPU_SAVED_BYTES);
        wr32(rec + offsetof(CPUState, gte_data) + 31 * 4, lzcr_of(cpu->gte_data[30]));
        if (!write_section(sink, 1, rec, sizeof rec)) return 0;
    }
    if (!sink->no_memory && !write_section(sink, 2, memory_get_ram_ptr(), memory_get_ram_bytes())) return 0;
    if (!write_section(sink, 3, memory_get_scratchpad_ptr(), 1024)) return 0;
    if (mod_bytes && !write_module_section(sink, 17, mod_bytes, [](uint8_t* b) {
            psx_mod_memory_snapshot_write(b);
            return 1;
        }))
        return 0;
    {
        uint8_t b[12];
        Rec r{b, sizeof b};
        r.u32(i_stat);
        r.u32(i_mask);
        r.u32(interrupts_get_cycles_since_vblank());
        if (!r.ok || !write_section(sink, 4, b, r.n)) return 0;
    }
    {
        uint16_t count[3], target[3];
        uint32_t mode[3], toggle[3], frac[3];
        timers_get_snapshot(count, mode, target, toggle, frac);
        uint8_t b[48];
        Rec r{b, sizeof b};
        for (uint16_t v : count) r.u16(v);
        for (uint32_t v : mode) r.u32(v);
        for (uint16_t v : target) r.u16(v);
        for (uint32_t v : toggle) r.u32(v);
        for (uint32_t v : frac) r.u32(v);
        if (!r.ok || !write_section(sink, 5, b, r.n)) return 0;
    }
    flush_deferred_cycles();
    {
        uint8_t b[8];
        Rec r{b, sizeof b};
        r.u64(psx_cycle_count);
        if (!r.ok || !write_section(sink, 6, b, r.n)) return 0;
    }
    if (!write_module_section(sink, 7, gpu_snapshot_bytes(), [](uint8_t* b) { return gpu_snapshot_write(b) != 0; }))
        return 0;
    if (!sink->no_memory && !write_vram_section(sink)) return 0;
    if (!write_module_section(sink, 9, spu_snapshot_bytes(), [](uint8_t* b) { return spu_snapshot_write(b) != 0; }))
        return 0;
    if (!sink->no_memory &&
        !write_section(sink, BOOT_STATE_SECTION_SPU_RAM, spu_get_ram_ptr(), spu_get_ram_bytes()))
        return 0;
    if (!write_module_section(sink, 11, cdrom_snapshot_bytes(), [](uint8_t* b) { return cdrom_snapshot_write(b) != 0; }))
        return 0;
    {
        int n = dma_snapshot_bytes();
        if (n < 0 || !write_module_section(sink, 12, uint32_t(n), [](uint8_t* b) {
                dma_snapshot_write(b);
                return 1;
            }))
            return 0;
    }
    if (!write_module_section(sink, 13, sio_snapshot_bytes(), [](uint8_t* b) {
            sio_snapshot_write(b);
            return 1;
        }))
        return 0;
    {
        uint32_t n = mdec_snapshot_bytes();
        if (!n || !write_module_section(sink, 15, n, [](uint8_t* b) {
                mdec_snapshot_write(b);
                return 1;
            }))
            return 0;
    }
    {
        uint8_t* b = static_cast<uint8_t*>(malloc(4096));
        if (!b) return 0;
        for (int i = 0; i < 1024; ++i) wr32(b + i * 4, g_psx_icache_tv[i]);
        int ok = write_section(sink, 16, b, 4096);
        free(b);
        if (!ok) return 0;
    }
    {
        uint32_t words = dirty_ram_get_bitmap_word_count();
        uint8_t b[256 * 4];
        if (words > 256) return 0;
        for (uint32_t i = 0; i < words; ++i) wr32(b + i * 4, dirty_ram_get_bitmap_word(i));
        if (!write_section(sink, 14, b, words * 4u)) return 0;
    }
    {
        uint8_t b[4];
        wr32(b, fntrace_is_game_started() ? 1u : 0u);
        if (!write_section(sink, 18, b, 4)) return 0;
    }
    if (!write_module_section(sink, 21, spu_cd_snapshot_bytes(), [](uint8_t* b) { return spu_cd_snapshot_write(b) != 0; }))
        return 0;
    {
        uint8_t b[48];
        Rec r{b, sizeof b};
        r.u32(cpu->gte_ready > psx_cycle_count ? uint32_t(cpu->gte_ready - psx_cycle_count) : 0u);
        r.u32(cpu->muldiv_ready > psx_cycle_count ? uint32_t(cpu->muldiv_ready - psx_cycle_count) : 0u);
        for (uint8_t v : cpu->load_stall) r.u8(v);
        r.u8(cpu->stall_slot);
        r.u8(cpu->stalled_reg);
        r.u8(cpu->pending_load);
        r.u32(cpu->last_load_time);
        if (!r.ok || r.n != 48 || !write_section(sink, 20, b, r.n)) return 0;
    }
    if (with_gcs) {
        PsxGcsSnapshot g{};
        psx_guest_cycle_scale_snapshot(&g);
        uint8_t b[12];
        Rec r{b, sizeof b};
        r.u32(g.frac);
        r.u32(g.mod_gate_open);
        r.u32(g.ram_gate_open);
        if (!r.ok || !write_section(sink, 19, b, r.n)) return 0;
    }
    // What the SPU rendered before this moment and the host has not taken
    // yet is audio still to come: a load puts it back. Readers that do not
    // know the id skip it.
    if (!write_module_section(sink, kSpuOutputId, spu_output_snapshot_bytes(),
                              [](uint8_t* b) { return spu_output_snapshot_write(b) != 0; }))
        return 0;
    return 1;
}

int boot_state_save(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path) {
    if (!cpu || !path || !*path) return 0;
    // Written beside the real file (links followed) and renamed over it: a
    // failed save keeps the old file.
    s_last_error[0] = '\0';
    std::string err;
    platform::AtomicWrite w;
    if (!platform::atomic_write_begin(path, w, &err)) {
        note_error("%s", err.c_str());
        return 0;
    }
    const int fd = dup(w.fd);
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        note_error("cannot write %s: %s", path, strerror(errno));
        if (fd >= 0) close(fd);
        platform::atomic_write_abandon(w);
        return 0;
    }
    BootStateSink sink{};
    sink.file = f;
    int ok = boot_state_save_to(&sink, cpu, bios_checksum, entry_pc);
    if (!ok)
        note_error("cannot write %s: %s", path,
                   ferror(f) ? strerror(errno) : "the snapshot could not be made");
    if (fflush(f) != 0 && ok) {
        note_error("cannot write %s: %s", path, strerror(errno));
        ok = 0;
    }
    if (fclose(f) != 0 && ok) {
        note_error("cannot write %s: %s", path, strerror(errno));
        ok = 0;
    }
    if (!ok) {
        platform::atomic_write_abandon(w);
        return 0;
    }
    if (!platform::atomic_write_commit(w, &err)) {
        note_error("%s", err.c_str());
        return 0;
    }
    // A slot file is often loaded soon after it is saved: the thread that
    // prepares files inflates its big sections ahead, off this thread (a
    // copy of them here cost the save a tenth of its time), once the saves
    // have stopped for a moment.
    prepare_file(path, std::chrono::milliseconds(200));
    return 1;
}

/* A raw snapshot is written once into fresh memory: most of its cost was
 * one page fault per 4 KiB. The kernel fills the pages the big sections will
 * take in one call instead (where it can; otherwise they fault as before). */
static size_t raw_size_estimate() {
    return size_t(memory_get_ram_bytes()) + kVramBytes + size_t(spu_get_ram_bytes()) + 64u * 1024u;
}

static void prefault(void* p, size_t len) {
#ifdef __linux__
    constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE, Linux 5.14
    if (!p) return;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t lo = (uintptr_t(p) + page - 1) & ~(page - 1), hi = (uintptr_t(p) + len) & ~(page - 1);
    if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, kPopulateWrite);
#else
    (void)p;
    (void)len;
#endif
}

static int save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out, size_t* out_size,
                       int raw, size_t initial) {
    if (!out || !out_size) return 0;
    *out = nullptr;
    *out_size = 0;
    BootStateSink sink{};
    sink.raw = raw;
    sink.data = static_cast<uint8_t*>(malloc(initial));
    if (!sink.data) return 0;
    sink.capacity = initial;
    if (raw) prefault(sink.data, std::min(initial, raw_size_estimate()));
    if (!boot_state_save_to(&sink, cpu, bios_checksum, entry_pc)) {
        free(sink.data);
        return 0;
    }
    // Hand back only the used length: rewind keeps many of these.
    if (sink.size && sink.size < sink.capacity) {
        uint8_t* shrunk = static_cast<uint8_t*>(realloc(sink.data, sink.size));
        if (shrunk) sink.data = shrunk;
    }
    *out = sink.data;
    *out_size = sink.size;
    return 1;
}

int boot_state_save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out,
                           size_t* out_size) {
    return save_buffer(cpu, bios_checksum, entry_pc, out, out_size, 0, 2u * 1024u * 1024u);
}

int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out,
                               size_t* out_size) {
    return save_buffer(cpu, bios_checksum, entry_pc, out, out_size, 1, 0xC00000u);
}

int boot_state_save_buffer_raw_reuse(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** buf,
                                     size_t* capacity, size_t* out_size) {
    if (!buf || !capacity || !out_size) return 0;
    *out_size = 0;
    BootStateSink sink{};
    sink.raw = 1;
    if (!*buf || *capacity < raw_size_estimate()) {
        const size_t want = raw_size_estimate() + raw_size_estimate() / 4;
        uint8_t* grown = static_cast<uint8_t*>(realloc(*buf, want));
        if (!grown) return 0;
        *buf = grown;
        *capacity = want;
        // The slack past the estimate stays untouched (and out of memory)
        // unless a snapshot needs it.
        prefault(grown, raw_size_estimate());
    }
    sink.data = *buf;
    sink.capacity = *capacity;
    const int ok = boot_state_save_to(&sink, cpu, bios_checksum, entry_pc);
    // The sink may have grown the buffer: it stays the caller's either way.
    *buf = sink.data;
    *capacity = sink.capacity;
    if (!ok) return 0;
    *out_size = sink.size;
    return 1;
}

int boot_state_raw_section(const uint8_t* data, size_t size, uint32_t id, uint64_t* offset, uint64_t* len) {
    if (!data || size < BOOT_STATE_HEADER_BYTES || rd32(data) != BOOT_STATE_MAGIC) return 0;
    const uint32_t count = rd32(data + 28);
    size_t off = BOOT_STATE_HEADER_BYTES;
    for (uint32_t i = 0; i < count && i < kMaxSections && size - off >= 16; ++i) {
        const uint32_t sid = rd32(data + off), flags = rd32(data + off + 4);
        const uint64_t n = uint64_t(rd32(data + off + 8)) | uint64_t(rd32(data + off + 12)) << 32;
        off += 16;
        if (n > size - off) return 0;
        if (sid == id) {
            if (flags != 0) return 0;  // compressed
            if (offset) *offset = off;
            if (len) *len = n;
            return 1;
        }
        off += size_t(n);
    }
    return 0;
}

int boot_state_check_buffer(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                            char* reason, size_t reason_cap) {
    if (reason && reason_cap) reason[0] = 0;
    Reasons rs{reason, reason_cap};
    if (!data || size < BOOT_STATE_HEADER_BYTES) {
        rs.add("missing_or_truncated");
        return 0;
    }
    if (size > BOOT_STATE_MAX_BYTES) {
        rs.add("too_large");
        return 0;
    }
    const uint32_t magic = rd32(data), version = rd32(data + 4), bios = rd32(data + 8), entry = rd32(data + 12);
    const uint32_t hash = rd32(data + 16), abi = rd32(data + 20), ver = rd32(data + 24), cookie = rd32(data + 32);
    if (magic != BOOT_STATE_MAGIC) rs.add("magic=%08X(want %08X)", magic, BOOT_STATE_MAGIC);
    const uint32_t want_cookie = running_cookie();
    if (cookie != want_cookie) {
        if ((cookie ^ kCookieRam8) == want_cookie) {
            const unsigned have = psx_ram_8mb_active() ? 8u : 2u;
            rs.add("main_ram=%uMiB(want %uMiB)", have == 8u ? 2u : 8u, have);
        } else {
            rs.add("enhancement_memory_layout_or_execution_profile");
        }
        return 0;
    }
    if (version < 7 || version > 9) rs.add("version=%u(want %u..%u)", version, 7u, 9u);
    if (bios != bios_checksum) rs.add("bios=%08X(want %08X)", bios, bios_checksum);
    if (entry != entry_pc) rs.add("entry=%08X(want %08X)", entry, entry_pc);
    if (hash != kCodegenHash) rs.add("codegen_hash=%08X(want %08X)", hash, kCodegenHash);
    if (abi != kAbiTag) rs.add("abi_tag=%d(want %d)", int(abi), int(kAbiTag));
    if (ver != kCodegenVersion) rs.add("codegen_ver=%u(want %u)", ver, kCodegenVersion);
    return rs.any ? 0 : 1;
}

}  // extern "C"

namespace {

struct LoadRules {
    int (*resumable)(uint32_t pc);  // null: any
    bool memory_optional;           // the pre-load snapshot carries no RAM, sound memory or VRAM
};

// What the player is told of a snapshot the header check refused: a file
// without the savestate mark is not one, and a slot saved with the other
// main RAM size says which is which.
void note_refusal(const uint8_t* data, size_t size, const char* reason) {
    if (!data || size < BOOT_STATE_HEADER_BYTES || rd32(data) != BOOT_STATE_MAGIC) {
        note_error("the file is not a savestate");
        note_hint("not a savestate");
    } else if (strncmp(reason, "main_ram=", 9) == 0 && psx_ram_8mb_active()) {
        note_error("the snapshot was saved with 2 MiB RAM, and the 8 MiB RAM mod is on");
        note_hint("saved with 2 MiB RAM, 8 MiB RAM mod is on");
    } else if (strncmp(reason, "main_ram=", 9) == 0) {
        note_error("the snapshot was saved with the 8 MiB RAM mod on, and it is off");
        note_hint("saved with 8 MiB RAM, 8 MiB RAM mod is off");
    } else {
        note_error("the snapshot does not fit this game and build (%s)", reason[0] ? reason : "unknown");
    }
}

int load_buffer(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                const LoadRules& rules) {
    const double t0 = now_ms();
    s_last_hint[0] = '\0';
    s_last_load_applied = 0;
    s_last_load_memory_applied = 0;
    s_last_refused_pc = 0;
    s_last_load_inflated = 0;
    if (!cpu) return 0;
    char reason[256];
    s_last_error[0] = '\0';
    if (!boot_state_check_buffer(data, size, bios_checksum, entry_pc, reason, sizeof reason)) {
        fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s\n", reason[0] ? reason : "unknown");
        note_refusal(data, size, reason);
        return 0;
    }
    if (size < BOOT_STATE_HEADER_BYTES || size > BOOT_STATE_MAX_BYTES) return 0;
    const uint32_t version = rd32(data + 4);
    const uint32_t count = rd32(data + 28);
    if (count < 1 || count > kMaxSections) return 0;

    Section* secs = static_cast<Section*>(calloc(count, sizeof(Section)));
    if (!secs) return 0;
    uint32_t present = 0;
    int seen18 = 0;
    size_t inflated_total = 0;
    double inflate_ms = 0;
    size_t off = BOOT_STATE_HEADER_BYTES;
    size_t parsed = 0;
    int ok = 1;
    for (uint32_t i = 0; i < count && ok; ++i) {
        if (size - off < 16) {
            ok = 0;
            break;
        }
        const uint8_t* h = data + off;
        const uint32_t id = rd32(h), flag = rd32(h + 4);
        const uint64_t len = rd64(h + 8);
        off += 16;
        if (len > BOOT_STATE_MAX_BYTES || len > size - off || flag > 1) {
            ok = 0;
            break;
        }
        Section& s = secs[parsed++];
        s.id = id;
        s.data = data + off;
        s.len = len;
        off += size_t(len);
        if (!known_id(id)) continue;  // skipped, compressed or not
        if (flag == 1) {
            if (len < 4) {
                ok = 0;
                break;
            }
            const uint32_t raw_len = rd32(s.data);
            // Sizes are checked before anything is allocated for them.
            if (raw_len < 1 || raw_len > BOOT_STATE_MAX_BYTES || !length_ok(id, raw_len) ||
                inflated_total + raw_len > BOOT_STATE_MAX_BYTES) {
                ok = 0;
                break;
            }
            inflated_total += raw_len;
            s.packed = s.data + 4;
            s.packed_len = len - 4;
            s.len = raw_len;
            s.data = nullptr;
        } else if (!length_ok(id, len)) {
            ok = 0;
            break;
        }
    }
    if (ok) {
        const double ti = now_ms();
        ok = inflate_sections(secs, parsed);
        inflate_ms = now_ms() - ti;
    }
    for (size_t i = 0; i < parsed && ok; ++i) {
        const Section& s = secs[i];
        if (!known_id(s.id)) continue;
        if (!payload_ok(s)) {
            ok = 0;
            break;
        }
        if (s.id == 18) {
            if (seen18) {
                ok = 0;
                break;
            }
            seen18 = 1;
        }
        if (s.id < 32) present |= 1u << s.id;
    }
    if (ok) {
        for (uint32_t id = 1; id <= 15; ++id)
            if (!(present & (1u << id)) && !(is_memory_id(id) && rules.memory_optional)) ok = 0;
        if (psx_mod_memory_snapshot_bytes() && !(present & (1u << 17))) ok = 0;
        if (version == 9 && !(present & (1u << 18))) ok = 0;
    }
    if (ok && rules.resumable) {
        for (size_t i = 0; i < parsed; ++i) {
            if (secs[i].id != 1) continue;
            const uint32_t pc = rd32(secs[i].data + offsetof(CPUState, pc));
            if (!rules.resumable(pc)) {
                s_last_refused_pc = 1;
                s_refused_pc = pc;
                ok = 0;
            }
            break;
        }
    }
    if (!ok) {
        free_sections(secs, parsed);
        free(secs);
        return 0;
    }

    // Cycles the running code has charged but not yet committed belong to
    // the machine being replaced: with them left over, the restored clock
    // would read that much later to every device that anchors on it while
    // the load applies (the SPU's sample clock among them).
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    double t_ram = 0, t_vram = 0, t_spuram = 0, t_other = 0;
    // RAM, sound memory and VRAM go last, after every section that can
    // refuse its bytes (they never do): a load that gives up has then not
    // touched them, and the pre-load snapshot needs no copy of them (the
    // most of its cost; reading VRAM back from a renderer is slow besides).
    for (int memory_pass = 0; memory_pass < 2 && ok; ++memory_pass) {
        for (size_t i = 0; i < parsed && ok; ++i) {
            if (is_memory_id(secs[i].id) != (memory_pass == 1)) continue;
            const double ta = now_ms();
            s_last_load_applied = 1;
            if (memory_pass) s_last_load_memory_applied = 1;
            ok = apply_section(secs[i], cpu);
            const double dt = now_ms() - ta;
            switch (secs[i].id) {
            case 2: t_ram += dt; break;
            case 8: t_vram += dt; break;
            case 10: t_spuram += dt; break;
            default: t_other += dt; break;
            }
        }
    }
    free_sections(secs, parsed);
    free(secs);
    if (!ok) return 0;
    // A file from before the output ring was saved: what is queued belongs
    // to the machine that was replaced.
    if (!(present & (1u << kSpuOutputId))) spu_output_flush();
    // The SPU re-bases its sample clock on its next catch-up: do it now, at
    // the restored time, or the samples up to that catch-up would be lost.
    spu_catch_up();
    overlay_watch_invalidate_after_ram_restore();
    boot_state_log_later(
        "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
        "apply_other=%.1f total=%.1f ms (file=%zu)",
        inflate_ms, t_ram, t_vram, t_spuram, t_other, now_ms() - t0, size);
    return 1;
}

int load_file(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu, const LoadRules& rules) {
    s_last_load_applied = 0;
    s_last_load_memory_applied = 0;
    s_last_refused_pc = 0;
    s_last_error[0] = '\0';
    s_last_hint[0] = '\0';
    // Only a regular file, opened without blocking: a FIFO or device under
    // the slot's name is refused at once with what it is.
    platform::RegularFile f;
    std::string why;
    platform::ReadFailure kind = platform::ReadFailure::kNone;
    if (!path || !f.open(path, &why, &kind)) {
        if (!path || kind == platform::ReadFailure::kMissing) {
            fprintf(stderr, "boot_state: reject \xE2\x80\x94 missing %s\n", path ? path : "(null)");
            note_error("%s does not exist", path ? path : "(no path)");
        } else {
            fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s\n", why.c_str());
            note_error("%s", why.c_str());
        }
        return 0;
    }
    const uint64_t sz = f.size();
    if (sz < BOOT_STATE_HEADER_BYTES || sz > BOOT_STATE_MAX_BYTES) {
        fprintf(stderr, "boot_state: reject \xE2\x80\x94 bad size %llu for %s\n", (unsigned long long)sz,
                path);
        note_error("%s is %llu bytes, outside %u..%u for a snapshot", path, (unsigned long long)sz,
                   unsigned(BOOT_STATE_HEADER_BYTES), unsigned(BOOT_STATE_MAX_BYTES));
        return 0;
    }
    uint8_t* buf = static_cast<uint8_t*>(malloc(size_t(sz)));
    if (!buf) {
        note_error("no memory for the %llu bytes of %s", (unsigned long long)sz, path);
        return 0;
    }
    const int64_t got = f.read_at(0, buf, size_t(sz));
    f.close();
    int ok = 0;
    if (got != int64_t(sz)) {
        note_error("cannot read %s: %s", path, got < 0 ? strerror(errno) : "it ended early");
    } else {
        ok = load_buffer(buf, size_t(sz), bios_checksum, entry_pc, cpu, rules);
        if (!ok && !s_last_error[0]) note_error("%s is not a snapshot this build can load", path);
    }
    free(buf);
    return ok;
}

}  // namespace

extern "C" {

int boot_state_load_buffer(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                           CPUState* cpu) {
    return load_buffer(data, size, bios_checksum, entry_pc, cpu, LoadRules{});
}

const char* boot_state_last_error(void) {
    return s_last_error;
}

const char* boot_state_last_load_hint(void) {
    return s_last_hint;
}

int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu) {
    return load_file(path, bios_checksum, entry_pc, cpu, LoadRules{});
}

int boot_state_load_buffer_resumable(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                                     CPUState* cpu, int (*resumable)(uint32_t pc)) {
    return load_buffer(data, size, bios_checksum, entry_pc, cpu, LoadRules{resumable, false});
}

int boot_state_load_resumable(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                              int (*resumable)(uint32_t pc)) {
    return load_file(path, bios_checksum, entry_pc, cpu, LoadRules{resumable, false});
}

int boot_state_last_load_refused_pc(uint32_t* pc) {
    if (pc) *pc = s_last_refused_pc ? s_refused_pc : 0;
    return s_last_refused_pc;
}

int boot_state_fallback_take(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
    s_fb_len = 0;
    if (!cpu) return 0;
    if (!s_fb || s_fb_cap < raw_size_estimate()) {
        const size_t want = raw_size_estimate() + raw_size_estimate() / 4;
        uint8_t* grown = static_cast<uint8_t*>(realloc(s_fb, want));
        if (!grown) return 0;
        s_fb = grown;
        s_fb_cap = want;
        prefault(grown, want);
    }
    BootStateSink sink{};
    sink.raw = 1;
    sink.no_memory = 1;
    sink.data = s_fb;
    sink.capacity = s_fb_cap;
    const int ok = boot_state_save_to(&sink, cpu, bios_checksum, entry_pc);
    s_fb = sink.data;
    s_fb_cap = sink.capacity;
    if (!ok) return 0;
    s_fb_len = sink.size;
    s_fb_bios = bios_checksum;
    s_fb_entry = entry_pc;
    return 1;
}

int boot_state_fallback_restore(CPUState* cpu) {
    if (!s_fb_len) return 0;
    if (s_last_load_memory_applied) {
        fprintf(
            stderr,
            "boot_state: the failed load had replaced RAM, sound memory or VRAM, which the pre-load snapshot "
            "does not hold\n");
        return 0;
    }
    return load_buffer(s_fb, s_fb_len, s_fb_bios, s_fb_entry, cpu, LoadRules{nullptr, true});
}

size_t boot_state_fallback_bytes(void) {
    return s_fb_len;
}

void boot_state_warm_load_buffers(uint8_t** raw_buf, size_t* raw_cap) {
    warm_pool();
    boot_state_log_start();
    if (!raw_buf) {
        // Megabytes a run that never loads would carry for nothing: set up
        // once a load becomes likely (a slot file to prepare, a slot saved).
        std::lock_guard<std::mutex> lk(s_warm_m);
        s_warm_wanted = true;
        s_warm_thread = std::this_thread::get_id();
        return;
    }
    warm_now(raw_buf, raw_cap);
}

}  // extern "C"

namespace {

void warm_now(uint8_t** raw_buf, size_t* raw_cap) {
    // What a load writes and the machine may never have touched (RAM and
    // sound memory a title leaves unused, VRAM nothing drew to, the mirrors
    // here): faulted in now, or the first load pays one fault per page.
    prefault(memory_get_ram_ptr(), memory_get_ram_bytes());
    prefault(memory_get_scratchpad_ptr(), 1024);
    prefault(spu_get_ram_ptr(), spu_get_ram_bytes());
    prefault(gpu_get_vram(), kVramBytes);
    prefault(s_vram_mirror, sizeof s_vram_mirror);
    prefault(s_vram_aligned, sizeof s_vram_aligned);
    const std::pair<uint32_t, size_t> big[] = {
        {2u, size_t(memory_get_ram_bytes())}, {8u, size_t(kVramBytes)}, {10u, size_t(spu_get_ram_bytes())}};
    for (const auto& [id, n] : big) {
        KeptInflate& k = t_inflated[id];
        if (k.out.size() >= n) continue;
        try {
            k.out.resize(n);  // zero-filled: its pages are in
        } catch (const std::bad_alloc&) {
            return;
        }
        k.valid = false;
    }
    if (!s_fb || s_fb_cap < raw_size_estimate()) {
        const size_t want = raw_size_estimate() + raw_size_estimate() / 4;
        if (uint8_t* grown = static_cast<uint8_t*>(realloc(s_fb, want))) {
            s_fb = grown;
            s_fb_cap = want;
            prefault(grown, want);
        }
    }
    if (raw_buf && raw_cap && (!*raw_buf || *raw_cap < raw_size_estimate())) {
        const size_t want = raw_size_estimate() + raw_size_estimate() / 4;
        if (uint8_t* grown = static_cast<uint8_t*>(realloc(*raw_buf, want))) {
            *raw_buf = grown;
            *raw_cap = want;
            prefault(grown, want);
        }
    }
}

void warm_if_wanted() {
    {
        std::lock_guard<std::mutex> lk(s_warm_m);
        if (!s_warm_wanted || s_warm_thread != std::this_thread::get_id()) return;
        s_warm_wanted = false;
    }
    warm_now(nullptr, nullptr);
}

}  // namespace

extern "C" {

void boot_state_forget_kept_inflation(void) {
    for (KeptInflate& k : t_inflated) k.valid = false;
}

void boot_state_prepare_file(const char* path) {
    prepare_file(path, std::chrono::milliseconds(0));
}

void boot_state_prepare_wait(void) {
    Preparer* p = existing_preparer();
    if (!p) return;
    std::unique_lock<std::mutex> lk(p->m);
    p->idle.wait(lk, [&] { return p->queue.empty() && !p->busy; });
}

void boot_state_prepare_forget(void) {
    Preparer* p = existing_preparer();
    if (!p) return;
    std::vector<PreparedSection> gone;
    std::lock_guard<std::mutex> lk(p->m);
    for (PreparedSection& k : p->slots) gone.push_back(std::move(k)), k = PreparedSection{};
    p->stamps.clear();
}

size_t boot_state_last_load_inflated_bytes(void) {
    return s_last_load_inflated;
}

int boot_state_last_load_began_apply(void) {
    return s_last_load_applied;
}

}  // extern "C"

namespace {

/* The writer of boot_state_log_later. One line on stderr was measured to
 * hold a load up for 3.5 ms (a log file the disk was behind on): the
 * loading thread only appends to `queued`. A forked child writes its own. */
struct LaterLog {
    std::mutex m;
    std::condition_variable wake, idle;
    std::string queued;
    bool busy = false;
    bool hurry = false;                  // boot_state_log_flush waits
    platform::Thread* thread = nullptr;  // parked for the process's life, never joined
};
LaterLog* s_later = nullptr;
pid_t s_later_pid = 0;
std::mutex s_later_make;

void write_stderr(const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(STDERR_FILENO, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= size_t(w);
    }
}

void later_run(LaterLog* l) {
    std::unique_lock<std::mutex> lk(l->m);
    for (;;) {
        // Not woken while a load runs: a thread woken then can take the
        // loading thread's core, and on a busy machine that costs the load a
        // time slice. The load kicks it once done; it also looks every 50 ms.
        l->wake.wait_for(lk, std::chrono::milliseconds(50), [&] { return !l->queued.empty() || l->hurry; });
        l->hurry = false;
        if (l->queued.empty()) continue;
        std::string text;
        text.swap(l->queued);
        l->busy = true;
        lk.unlock();
        write_stderr(text.data(), text.size());
        lk.lock();
        l->busy = false;
        if (l->queued.empty()) l->idle.notify_all();
    }
}

void later_drain_at_exit() {
    std::lock_guard<std::mutex> mk(s_later_make);
    LaterLog* l = s_later;
    if (!l || s_later_pid != getpid()) return;
    std::unique_lock<std::mutex> lk(l->m);
    // What the writer holds went out before what is still queued.
    l->idle.wait_for(lk, std::chrono::milliseconds(500), [&] { return !l->busy; });
    std::string text;
    text.swap(l->queued);
    lk.unlock();
    write_stderr(text.data(), text.size());
}

LaterLog* later_log() {
    std::lock_guard<std::mutex> mk(s_later_make);
    if (!s_later || s_later_pid != getpid()) {
        // A forked child's copy may hold a lock one of the parent's threads had: left alone.
        s_later = new (std::nothrow) LaterLog();
        s_later_pid = getpid();
        static bool registered = false;
        if (!registered) registered = atexit(later_drain_at_exit) == 0;
    }
    return s_later;
}

}  // namespace

extern "C" {

void boot_state_log_later(const char* fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    size_t len = std::min(size_t(n), sizeof line - 2);
    if (len == 0 || line[len - 1] != '\n') line[len++] = '\n';
    LaterLog* l = nullptr;
    {
        std::lock_guard<std::mutex> mk(s_later_make);
        if (s_later && s_later_pid == getpid()) l = s_later;
    }
    if (l) {
        std::lock_guard<std::mutex> lk(l->m);
        if (l->thread) {
            l->queued.append(line, len);
            return;
        }
    }
    // No writer (not started, or not in this process): in order, here.
    fflush(stderr);
    write_stderr(line, len);
}

void boot_state_log_start(void) {
    LaterLog* l = later_log();
    if (!l) return;
    std::lock_guard<std::mutex> lk(l->m);
    if (l->thread) return;
    l->thread = platform::thread_start(
        "state-log", platform::ThreadPriority::Normal, [l] { later_run(l); }, nullptr);
}

void boot_state_log_kick(void) {
    std::lock_guard<std::mutex> mk(s_later_make);
    LaterLog* l = s_later && s_later_pid == getpid() ? s_later : nullptr;
    if (!l) return;
    std::lock_guard<std::mutex> lk(l->m);
    if (l->queued.empty()) return;
    l->hurry = true;
    l->wake.notify_one();
}

void boot_state_log_flush(void) {
    LaterLog* l = nullptr;
    {
        std::lock_guard<std::mutex> mk(s_later_make);
        if (s_later && s_later_pid == getpid()) l = s_later;
    }
    if (!l) return;
    std::unique_lock<std::mutex> lk(l->m);
    if (!l->thread) return;
    l->hurry = true;
    l->wake.notify_one();
    l->idle.wait(lk, [&] { return l->queued.empty() && !l->busy; });
}

void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc) {
    s_capture_path[0] = 0;
    if (path) {
        strncpy(s_capture_path, path, sizeof s_capture_path - 1);
        s_capture_path[sizeof s_capture_path - 1] = 0;
    }
    s_capture_checksum = bios_checksum;
    s_capture_entry_pc = entry_pc;
}

void boot_state_trigger_capture(CPUState* cpu) {
    if (!s_capture_path[0]) return;
    char path[512];
    memcpy(path, s_capture_path, sizeof path);
    s_capture_path[0] = 0;
    if (!boot_state_save(cpu, s_capture_checksum, s_capture_entry_pc, path)) remove(path);
}

uint32_t boot_state_last_vram_dirty_rows(void) {
    return s_last_vram_dirty_rows;
}
int boot_state_last_vram_incremental(void) {
    return s_last_vram_incremental;
}
void boot_state_vram_mirror_reset(void) {
    s_vram_mirror_valid = 0;
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = 0;
}

}  // extern "C"
