/* Data shards: capture, verify and replay of guest function calls, with one
 * file per shard. Files are outside input: every count and size is checked
 * against the file length and the location space before anything is kept.
 *
 * Design notes:
 * - One capture at a time; the byte maps cover locations 0-0x8003FF (RAM
 *   offsets, then the scratchpad at 0x800000) and are cleared only over the
 *   pages the capture touched.
 * - Replay charges cycles and checks interrupts, which may unwind: its frame
 *   holds only plain locals. */
#include "runtime/exec/data_shards.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "include/psx_cycles_inline.h"
#include "platform/fs.h"
#include "runtime/core/crc32.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/exec/dirty_ram_interp.h"

extern "C" {
// Stays 1 from the arming in psx_datashard_enter to the matching psx_datashard_ret, even when the
// capture has been poisoned in between.
int g_ds_recording;
}

namespace {

constexpr uint32_t k_loc_span = 0x800400u;  // RAM 0-0x7FFFFF, scratchpad 0x800000-0x8003FF
constexpr uint32_t k_scratch_loc = 0x800000u;
// 2048 RAM pages of 4 KiB plus one for the scratchpad, of which only the first 1024 bytes are
// used.
constexpr uint32_t k_pages = 2049;
constexpr uint32_t k_budget = 0x400000u;
// Magic and seven words make 32 bytes, four arguments bring it to 48, and 19 registers of 4 bytes
// to 124.
constexpr uint32_t k_header = 124;
// Registers outside this set, such as r16-r23, sp and ra, are not restored by a replay, which
// relies on the recorded function having preserved them.
constexpr uint32_t k_nregs = 19;
constexpr size_t k_max_file = 64u << 20;  // a capture touches at most 4 MiB: 9 bytes each at worst

struct Range {
    uint32_t loc, len;
};

// One recorded call. Key, arguments and the bytes in reads are the conditions for reuse; writes,
// regs and cycles are the effects to repeat. The data vectors hold the bytes of their ranges back
// to back, in range order.
struct Shard {
    Shard* next;
    uint32_t key;
    uint32_t args[4];
    uint32_t crc;
    std::vector<Range> reads;
    std::vector<uint8_t> read_data;
    std::vector<Range> writes;
    std::vector<uint8_t> write_data;
    uint32_t regs[k_nregs];  // r1-r15, r24, r25, hi, lo
    uint64_t cycles;
    uint32_t hits;
};

struct Stats {
    uint64_t enters, replays, armed, ok, poisoned, verify_fail, bytes_replayed, cyc_credited;
    uint32_t last_key, last_poison_key, shards, p_mmio, p_dma, p_thread, p_budget, p_stale;
};

// Owns the shards, newest first in each chain, until the test reset.
Shard* s_buckets[64];
uint32_t s_loaded_keys[256];
uint32_t s_loaded_n;
int s_enabled;
int s_poisoned;
CPUState* s_arm_cpu;
uint32_t s_arm_key, s_arm_args[4], s_arm_sp, s_arm_ra;
uint64_t s_arm_cyc0;
uint8_t *s_rd_flag, *s_wr_flag, *s_rd_orig;
uint8_t s_page_touched[k_pages];
// Kept in order of first touch; build_ranges needs it sorted, which psx_datashard_ret does
// beforehand.
uint16_t s_pages[k_pages];
uint32_t s_npages;
uint32_t s_bytes_touched;
Stats s_st;
char s_dir_buf[1024];
uint64_t s_calls_read, s_calls_write, s_calls_dma;

enum PoisonReason { kMmio, kDma, kThread, kBudget, kStale };

// Marks the open capture as unusable without ending it; the matching return still has to close it.
// Only the first reason is counted, and the pointer table must keep the order of PoisonReason.
void poison(PoisonReason why) {
    if (!g_ds_recording || s_poisoned) return;
    s_st.poisoned++;
    uint32_t* c[] = {&s_st.p_mmio, &s_st.p_dma, &s_st.p_thread, &s_st.p_budget, &s_st.p_stale};
    (*c[why])++;
    s_poisoned = 1;
    s_st.last_poison_key = s_arm_key;
}

// Does no bounds check, so the location must already be known to lie below k_loc_span.
inline const uint8_t* loc_ptr(uint32_t loc) {
    return loc >= k_scratch_loc ? memory_get_scratchpad_ptr() + (loc - k_scratch_loc)
                                : memory_get_ram_ptr() + loc;
}

// The index is also the position in the shard file, so reg_set must mirror this order, and
// changing it would misread stored shards.
inline uint32_t reg_at(const CPUState* c, uint32_t i) {
    return i < 15 ? c->gpr[1 + i] : i == 15 ? c->gpr[24] : i == 16 ? c->gpr[25] : i == 17 ? c->hi : c->lo;
}
inline void reg_set(CPUState* c, uint32_t i, uint32_t v) {
    if (i < 15)
        c->gpr[1 + i] = v;
    else if (i == 15)
        c->gpr[24] = v;
    else if (i == 16)
        c->gpr[25] = v;
    else if (i == 17)
        c->hi = v;
    else
        c->lo = v;
}

// Location of a guest address: 1 = ok, 0 = ignored (ROM), -1 = MMIO.
int classify(uint32_t address, uint32_t* loc) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    // The segment bits are ignored and the RAM mask folds mirrors onto one location: with a 2 MiB
    // mask, 0x80200010 becomes 0x10.
    if ((address & 0x1F800000u) == 0) {
        *loc = phys & g_psx_ram_mask;
        return 1;
    }
    // The scratchpad lands just above RAM: 0x1F800010 becomes location 0x800010.
    if (phys >= 0x1F800000u && phys <= 0x1F8003FFu) {
        *loc = phys - 0x1F000000u;
        return 1;
    }
    return phys < 0x1FC00000u ? -1 : 0;
}

inline void touch_page(uint32_t loc) {
    const uint32_t p = loc >> 12;
    if (!s_page_touched[p]) {
        s_page_touched[p] = 1;
        s_pages[s_npages++] = (uint16_t)p;
    }
}

// Visits only the listed pages instead of all 8 MiB of each map. First-read values are left
// behind, as they count only where the read flag is set. The scratchpad page is clipped to the end
// of the maps.
void clear_capture_maps(void) {
    for (uint32_t i = 0; i < s_npages; ++i) {
        const uint32_t base = (uint32_t)s_pages[i] << 12;
        const uint32_t len = std::min<uint32_t>(4096, k_loc_span - base);
        std::memset(s_rd_flag + base, 0, len);
        std::memset(s_wr_flag + base, 0, len);
        s_page_touched[s_pages[i]] = 0;
    }
    s_npages = 0;
    s_bytes_touched = 0;
    s_poisoned = 0;
}

// Sorts the bytes of an access into inputs and outputs. A read has to be noted while memory still
// holds the value being read, since it is copied here; a write only leaves a flag, and its final
// value is fetched at the return.
void note_bytes(uint32_t address, uint32_t size, bool write) {
    if (!g_ds_recording || s_poisoned || !s_rd_flag) return;
    uint32_t loc = 0;
    const int k = classify(address, &loc);
    if (k < 0) {
        poison(kMmio);
        return;
    }
    if (k == 0) return;
    const bool ram = loc < k_scratch_loc;
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t b = ram ? ((loc + i) & g_psx_ram_mask) : loc + i;
        if (b >= k_loc_span) break;  // past the scratchpad's end
        // A byte the call has already written is not an input, so reading it back adds no
        // condition for reuse.
        if (s_wr_flag[b]) continue;
        if (write) {
            s_wr_flag[b] = 1;  // a byte read before keeps its read flag and first value
        } else {
            if (s_rd_flag[b]) continue;
            s_rd_flag[b] = 1;
            s_rd_orig[b] = *loc_ptr(b);
        }
        touch_page(b);
        // A byte read and later written counts twice. Exactly 0x400000 counts pass and the next
        // one poisons, which keeps shards within the limit parse_shard accepts.
        if (++s_bytes_touched > k_budget) {
            poison(kBudget);
            return;
        }
    }
}

// Maximal runs of flagged bytes over the sorted touched pages.
void build_ranges(const uint8_t* flags, std::vector<Range>& out) {
    out.reserve(64);
    bool open = false;
    uint32_t prev_page = 0;
    // Relies on ascending pages. Flags at 0xFFE, 0xFFF and 0x1000 give one range of length 3,
    // because a run stays open across neighbouring pages.
    for (uint32_t i = 0; i < s_npages; ++i) {
        const uint32_t page = s_pages[i];
        if (open && page != prev_page + 1) open = false;  // a gap between listed pages ends the run
        const uint32_t base = page << 12;
        const uint32_t end = std::min<uint32_t>(base + 4096, k_loc_span);
        for (uint32_t b = base; b < end; ++b) {
            if (flags[b]) {
                // A run is split where RAM meets the scratchpad: the two are reached through
                // separate host pointers, and ranges_ok rejects a range across both.
                if (open && out.back().loc + out.back().len == b && b != k_scratch_loc)
                    out.back().len++;
                else
                    out.push_back(Range{b, 1});
                open = true;
            } else {
                open = false;
            }
        }
        prev_page = page;
    }
}

// Key 0x80012340 with CRC 0x1A2B gives 80012340_00001A2B.dss; ds_load_key finds files by the key
// part alone.
std::string shard_path(uint32_t key, uint32_t crc) {
    char name[32];
    std::snprintf(name, sizeof name, "/%08X_%08X.dss", key, crc);
    return std::string(s_dir_buf) + name;
}

// Little-endian whatever the host's byte order, matching get32.
void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back((uint8_t)(x >> (8 * i)));
}
uint32_t get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Writes the layout parse_shard expects: header, arguments, registers, then the read ranges
// followed by their bytes and the write ranges followed by theirs. A change here needs the same
// change there.
void ds_persist(const Shard& s) {
    if (!s_dir_buf[0]) return;
    std::vector<uint8_t> f;
    f.reserve(k_header + 8 * (s.reads.size() + s.writes.size()) + s.read_data.size() + s.write_data.size());
    f.insert(f.end(), {'P', 'D', 'S', '1'});
    put32(f, s.key);
    put32(f, (uint32_t)s.cycles);
    put32(f, (uint32_t)(s.cycles >> 32));
    put32(f, (uint32_t)s.reads.size());
    put32(f, (uint32_t)s.writes.size());
    put32(f, (uint32_t)s.read_data.size());
    put32(f, (uint32_t)s.write_data.size());
    for (uint32_t a : s.args) put32(f, a);
    for (uint32_t r : s.regs) put32(f, r);
    for (const Range& r : s.reads) put32(f, r.loc), put32(f, r.len);
    f.insert(f.end(), s.read_data.begin(), s.read_data.end());
    for (const Range& r : s.writes) put32(f, r.loc), put32(f, r.len);
    f.insert(f.end(), s.write_data.begin(), s.write_data.end());
    std::string err;
    if (!platform::write_file_atomic(shard_path(s.key, s.crc), f.data(), f.size(), &err))
        std::fprintf(stderr, "karvo: data shard 0x%08X kept in memory only: %s\n", s.key, err.c_str());
}

// A range list read from a file: inside one area, lengths summing to `bytes`.
bool ranges_ok(const std::vector<Range>& rs, uint64_t bytes) {
    uint64_t sum = 0;
    for (const Range& r : rs) {
        if (r.len == 0) return false;
        // In 64 bits, location 0xFFFFFFFF with length 2 ends at 0x100000001 instead of wrapping to
        // 1 and passing as RAM.
        const uint64_t end = (uint64_t)r.loc + r.len;
        const bool ram = end <= k_scratch_loc;
        const bool scratch = r.loc >= k_scratch_loc && end <= k_loc_span;
        if (!ram && !scratch) return false;
        sum += r.len;
    }
    return sum == bytes;
}

// Parses one shard file; false (with the record untouched) for anything broken.
bool parse_shard(const std::vector<uint8_t>& f, uint32_t key, Shard& s, std::string* why) {
    // 32 bytes cover the fields read before the full length has been checked.
    if (f.size() < 32 || std::memcmp(f.data(), "PDS1", 4) != 0)
        return *why = "bad magic or short header", false;
    if (get32(&f[4]) != key) return *why = "foreign key", false;
    const uint64_t nr = get32(&f[16]), nw = get32(&f[20]), rb = get32(&f[24]), wb = get32(&f[28]);
    // A capture never touches more than the budget, and every range holds a byte.
    if (rb + wb > k_budget || nr > rb || nw > wb) return *why = "implausible sizes", false;
    // One 4-byte read range and one 2-byte write range need 124 + 8 + 4 + 8 + 2 = 146 bytes. The
    // exact match keeps the unchecked indexing below inside the file.
    const uint64_t total = k_header + 8 * nr + rb + 8 * nw + wb;
    if (f.size() != total) return *why = "length does not match its header", false;
    // From here on the record is being filled, so a failed range check leaves it part-written and
    // the caller must discard it, as ds_load_key does.
    s.key = key;
    s.cycles = (uint64_t)get32(&f[8]) | (uint64_t)get32(&f[12]) << 32;
    for (int i = 0; i < 4; ++i) s.args[i] = get32(&f[32 + 4 * i]);
    for (uint32_t i = 0; i < k_nregs; ++i) s.regs[i] = get32(&f[48 + 4 * i]);
    size_t p = k_header;
    s.reads.resize(nr);
    for (auto& r : s.reads) r = Range{get32(&f[p]), get32(&f[p + 4])}, p += 8;
    s.read_data.assign(f.begin() + p, f.begin() + p + rb);
    p += rb;
    s.writes.resize(nw);
    for (auto& r : s.writes) r = Range{get32(&f[p]), get32(&f[p + 4])}, p += 8;
    s.write_data.assign(f.begin() + p, f.begin() + p + wb);
    if (!ranges_ok(s.reads, rb) || !ranges_ok(s.writes, wb))
        return *why = "ranges outside guest memory", false;
    // Computed from the data; the value in the file name is not consulted.
    s.crc = crc32_compute(s.read_data.data(), s.read_data.size());
    return true;
}

// Takes ownership of the shard. Bits 2-7 of the key choose the bucket, so 0x80012348 goes to 18;
// psx_datashard_enter must compute the same index.
void push_record(Shard* s) {
    Shard*& head = s_buckets[(s->key >> 2) & 63];
    s->next = head;
    head = s;
    s_st.shards++;
}

// Reads a key's files once, before its first capture can add any; a second scan would bring in
// shards that are already in memory.
void ds_load_key(uint32_t key) {
    for (uint32_t i = 0; i < s_loaded_n; ++i)
        if (s_loaded_keys[i] == key) return;
    // A full table remembers no more keys; such keys are then never loaded,
    // so their files are not read again on every entry.
    if (s_loaded_n >= 256) return;
    s_loaded_keys[s_loaded_n++] = key;
    if (!s_dir_buf[0]) return;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08X_", key);
    std::error_code ec;
    std::filesystem::directory_iterator it(s_dir_buf, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Nine characters of key and underscore plus four of suffix make 13, the shortest name
        // worth comparing.
        if (name.size() < 13 || name.compare(0, 9, prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".dss") != 0)
            continue;
        std::error_code sec;
        // Checked before the file is read, so an oversized one takes no memory.
        const uintmax_t size = it->file_size(sec);
        if (sec || size > k_max_file) continue;
        std::vector<uint8_t> bytes;
        std::string err;
        if (!platform::read_file(it->path(), bytes, &err)) continue;
        Shard* s = new (std::nothrow) Shard{};
        if (!s) return;
        if (!parse_shard(bytes, key, *s, &err)) {
            delete s;
            continue;  // unreadable, short or foreign files are skipped
        }
        push_record(s);
    }
}

// A shard applies only if each byte the recorded call read has the same value now. Without reads
// it matches on key and arguments alone.
bool reads_match(const Shard& s) {
    const uint8_t* d = s.read_data.data();
    for (const Range& r : s.reads) {
        if (std::memcmp(loc_ptr(r.loc), d, r.len) != 0) return false;
        d += r.len;
    }
    return true;
}

// Repeats the recorded effects in order: memory, registers, time, then the jump to the return
// address. The registers are set before the interrupt checks, so that a handler finds the state
// after the call.
int replay(CPUState* cpu, Shard* s) {
    s->hits++;
    s_st.replays++;
    const uint8_t* d = s->write_data.data();
    for (const Range& r : s->writes) {
        // Turns a location back into a guest address: 0x10 becomes 0x80000010 and 0x800010 becomes
        // 0x1F800010.
        const uint32_t base = r.loc >= k_scratch_loc ? 0x1F000000u + r.loc : 0x80000000u + r.loc;
        for (uint32_t i = 0; i < r.len; ++i) psx_write_byte(base + i, d[i]);
        d += r.len;
        // The guard takes RAM offsets; it learns of the rewritten code bytes.
        if (r.loc < k_scratch_loc) dirty_ram_mark_executable_range(r.loc, r.len);
    }
    for (uint32_t i = 0; i < k_nregs; ++i) reg_set(cpu, i, s->regs[i]);
    s_st.bytes_replayed += s->write_data.size();
    uint64_t left = s->cycles;
    const uint32_t ret = cpu->gpr[31];
    while (left) {
        // Time passes in slices so that interrupts are checked along the way and not after one
        // long jump: 5000 cycles go as 2048, 2048 and 904.
        const uint32_t step = left > 2048 ? 2048u : (uint32_t)left;
        psx_advance_cycles(step);
        left -= step;
        psx_check_interrupts_at(cpu, ret);
    }
    s_st.cyc_credited += s->cycles;
    cpu->pc = cpu->gpr[31];
    return 1;
}

// Allocates three maps of about 8 MiB each at the first capture. It is all or nothing, so
// s_rd_flag alone tells whether they exist; after a failure the next call tries again.
bool maps_ready(void) {
    if (s_rd_flag) return true;
    s_rd_flag = new (std::nothrow) uint8_t[k_loc_span]();
    s_wr_flag = new (std::nothrow) uint8_t[k_loc_span]();
    s_rd_orig = new (std::nothrow) uint8_t[k_loc_span]();
    if (s_rd_flag && s_wr_flag && s_rd_orig) return true;
    delete[] s_rd_flag;
    delete[] s_wr_flag;
    delete[] s_rd_orig;
    s_rd_flag = s_wr_flag = s_rd_orig = nullptr;
    return false;
}

}  // namespace

extern "C" {

void ds_init(const char* cache_root, const char* game_id) {
    if (!cache_root || !game_id) return;
    int n = std::snprintf(s_dir_buf, sizeof s_dir_buf, "%s/%s/datashards", cache_root, game_id);
    // snprintf returns the length it needed, so a value at or above the buffer size means the path
    // was cut.
    if (n < 0 || n >= (int)sizeof s_dir_buf) {
        s_dir_buf[0] = 0;  // too long for the folder buffer: shards stay in memory
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(s_dir_buf, ec);
}

// Affects new entries only: a capture already open still runs to its return.
void ds_set_enabled(int flag) {
    s_enabled = flag ? 1 : 0;
}

// Returns 1 when a shard was replayed and the program counter already stands at the return
// address, 0 when the caller has to run the function itself. In the second case a capture may have
// been armed.
int psx_datashard_enter(CPUState* cpu, uint32_t key) {
    if (!s_enabled) return 0;
    s_st.enters++;
    s_st.last_key = key;
    if (g_ds_recording) {
        if (cpu == s_arm_cpu && key != s_arm_key) return 0;  // nested call: part of the outer capture
        // The armed key seen again means recursion or an earlier run whose return was not matched.
        // The two cannot be told apart here, so the capture is given up, as it is for another CPU.
        poison(kStale);
        return 0;
    }
    ds_load_key(key);
    for (Shard* s = s_buckets[(key >> 2) & 63]; s; s = s->next) {
        if (s->key != key || s->args[0] != cpu->gpr[4] || s->args[1] != cpu->gpr[5] ||
            s->args[2] != cpu->gpr[6] || s->args[3] != cpu->gpr[7])
            continue;
        // Another shard with the same arguments may have been recorded over different memory, so
        // the search goes on.
        if (!reads_match(*s)) {
            s_st.verify_fail++;
            continue;
        }
        return replay(cpu, s);
    }
    if (!maps_ready()) return 0;
    clear_capture_maps();
    s_arm_cpu = cpu;
    s_arm_key = key;
    for (int i = 0; i < 4; ++i) s_arm_args[i] = cpu->gpr[4 + i];
    s_arm_sp = cpu->gpr[29];
    s_arm_ra = cpu->gpr[31];
    s_arm_cyc0 = psx_get_cycle_count();
    s_st.armed++;
    // Set last, once the start state is complete, because it lets the note functions record.
    g_ds_recording = 1;
    return 0;
}

// Closes the capture only when CPU, stack pointer and return address all equal their values at
// entry, so that the return of a nested call with its own frame does not end it.
void psx_datashard_ret(CPUState* cpu) {
    if (!g_ds_recording || cpu != s_arm_cpu || cpu->gpr[29] != s_arm_sp || cpu->gpr[31] != s_arm_ra) return;
    g_ds_recording = 0;
    if (!s_poisoned) {
        std::sort(s_pages, s_pages + s_npages);
        Shard* s = new (std::nothrow) Shard{};
        if (s) {
            s->key = s_arm_key;
            std::memcpy(s->args, s_arm_args, sizeof s->args);
            build_ranges(s_rd_flag, s->reads);
            for (const Range& r : s->reads)
                s->read_data.insert(s->read_data.end(), s_rd_orig + r.loc, s_rd_orig + r.loc + r.len);
            build_ranges(s_wr_flag, s->writes);
            // Outputs take memory as it stands now, so several writes to one byte shrink to the
            // last; the inputs above use the values first read.
            for (const Range& r : s->writes) {
                const uint8_t* p = loc_ptr(r.loc);
                s->write_data.insert(s->write_data.end(), p, p + r.len);
            }
            s->crc = crc32_compute(s->read_data.data(), s->read_data.size());
            for (uint32_t i = 0; i < k_nregs; ++i) s->regs[i] = reg_at(cpu, i);
            s->cycles = psx_get_cycle_count() - s_arm_cyc0;
            s_st.ok++;
            // Linked into its chain before it goes to disk, so it can be replayed even if the
            // write fails.
            push_record(s);
            ds_persist(*s);
        }
    }
    // Runs for poisoned captures too, since it also removes the poison mark before the next
    // arming.
    clear_capture_maps();
}

void ds_note_read(uint32_t address, uint32_t size) {
    // Counts calls even when nothing is being recorded, which lets tests see whether the hook is
    // reached.
    s_calls_read++;
    note_bytes(address, size, false);
}
void ds_note_write(uint32_t address, uint32_t size) {
    s_calls_write++;
    note_bytes(address, size, true);
}
// The range is ignored: a DMA write during a capture spoils it wherever it lands.
void ds_note_dma_write(uint32_t, uint32_t) {
    s_calls_dma++;
    poison(kDma);
}
void ds_note_mmio(void) {
    poison(kMmio);
}
// After a switch, another thread's accesses and cycles would be mixed into the capture.
void ds_note_thread_switch(void) {
    poison(kThread);
}

// Writes the members without enclosing braces. The result is the length needed, which exceeds what
// was stored when the buffer is too small.
int ds_stats_json(char* buf, size_t size) {
    return std::snprintf(
        buf, size,
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_"
        "credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,"
        "\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        s_enabled, (unsigned long long)s_st.enters, (unsigned long long)s_st.replays,
        (unsigned long long)s_st.armed, (unsigned long long)s_st.ok, (unsigned long long)s_st.poisoned,
        (unsigned long long)s_st.verify_fail, s_st.shards, (unsigned long long)s_st.bytes_replayed,
        (unsigned long long)s_st.cyc_credited, g_ds_recording, s_st.last_key, s_st.last_poison_key,
        s_st.p_mmio, s_st.p_dma, s_st.p_thread, s_st.p_budget, s_st.p_stale);
}

// Frees the shards but keeps the maps allocated and cleared. Forgetting the loaded keys lets their
// files be read again after a new ds_init.
void ds_reset_for_tests(void) {
    for (Shard*& b : s_buckets) {
        while (b) {
            Shard* n = b->next;
            delete b;
            b = n;
        }
    }
    s_loaded_n = 0;
    s_enabled = 0;
    if (s_rd_flag) clear_capture_maps();
    g_ds_recording = 0;
    s_arm_cpu = nullptr;
    s_st = Stats{};
    s_dir_buf[0] = 0;
    s_calls_read = s_calls_write = s_calls_dma = 0;
}

void ds_hook_calls_for_tests(uint64_t* reads, uint64_t* writes, uint64_t* dma_writes) {
    if (reads) *reads = s_calls_read;
    if (writes) *writes = s_calls_write;
    if (dma_writes) *dma_writes = s_calls_dma;
}

}  // extern "C"
