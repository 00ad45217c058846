/* Overlay capture files: a snapshot written as JSON windows of executed
 * pages, committed onto the capture store with its history folder, the
 * history addendum and persisted copies.
 *
 * Design notes:
 * - Every file but the addendum is written under a temporary name, flushed
 *   to disk, renamed into place and its folder flushed; the addendum is
 *   appended to and flushed.
 * - s_commit_mutex serializes the history copy and the store move, and
 *   guards s_latest_commit_seq: the store only moves forward in sequence.
 * - s_record_mutex serializes history records, so record numbers are
 *   distinct and addendum lines never interleave.
 * - A signature is FNV-1a over the file's bytes from a project basis; 0
 *   means unreadable, so a file that hashes to 0 is never committed. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/exec/overlay_capture_internal.h"
#include "runtime/exec/overlay_path_canon.h"

namespace {

// Both constants shape the names in the history folder. Change either and the same bytes get
// another signature, so existing history files no longer match.
constexpr uint64_t kSigBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kSigPrime = 0x100000001B3ull;
// The read loops take a count below this as the end of the file or an error.
constexpr size_t kChunk = 65536;

std::mutex s_commit_mutex;
std::mutex s_record_mutex;
// Starts at 0, so the first commit passes whatever its number. An equal number is accepted too; a
// smaller one leaves the store alone.
uint64_t s_latest_commit_seq;

// The history settings from here down are guarded by s_record_mutex. append_line reads the
// addendum path without locking because history_record already holds it.
int s_history_enabled;
char s_history_persist_dir[600];
char s_history_addendum[600] = "./overlay_captures.addendum.jsonl";
char s_history_game_id[64] = "UNKNOWN";
char s_history_session[64];
uint32_t s_history_sequence;
// While this is 0, s_history_last_sig means nothing and is not compared.
int s_history_written;
uint64_t s_history_last_sig;

// Each call carries on from h, so hashing a file chunk by chunk gives the same value as hashing it
// in one go. That keeps file_sig and overlay_capture_sig_bytes comparable.
uint64_t sig_update(uint64_t h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= kSigPrime;
    }
    return h;
}

// Any stat failure counts as absent, not just a missing file.
bool file_exists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

/* Flushes a folder's entries (the rename that just landed there). */
void sync_parent_dir(const char* path) {
    std::string dir(path);
    const size_t cut = dir.find_last_of('/');
    // "store/a.json" gives "store", "a.json" gives "." and "/a.json" gives "/". The root needs its
    // own case because substr(0, 0) would be empty.
    dir = cut == std::string::npos ? "." : (cut == 0 ? "/" : dir.substr(0, cut));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The rename has already happened, so a folder that can't be opened does not change the
    // caller's result.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// On failure the file stays at its old name and the caller has to remove it. On success a reader
// of the target sees either the old file or the new one, whole.
bool move_into_place(const char* from, const char* to) {
    if (std::rename(from, to) != 0) return false;
    sync_parent_dir(to);
    return true;
}

/* Flushes a stream to disk and closes it; false on any stream error. */
bool flush_close(FILE* f) {
    // A stream's error flag is sticky, so append_line can ignore the results of fputc and fwrite
    // and still learn of a failure here. fclose runs in either case so the handle is released.
    bool ok = !std::ferror(f) && std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

/* Output for the capture writer: formatted straight into a chunk buffer. */
struct Out {
    // The stream is borrowed and there is no destructor: the creator must call flush() before
    // deleting this, or the tail in buf is lost, and must close the stream itself.
    explicit Out(FILE* file) : f(file) {}
    FILE* f;
    char buf[kChunk];
    size_t n = 0;
    // Set by a short write and not cleared afterwards, so one check after the last flush covers
    // the whole file.
    bool bad = false;

    void flush() {
        if (n && std::fwrite(buf, 1, n, f) != n) bad = true;
        n = 0;
    }
    void put(const char* s, size_t len) {
        // With n at 65530 and 12 bytes to add, 6 are free, so the buffer is written out and the
        // text starts again at offset 0.
        if (len > sizeof buf - n) flush();
        // Text this long has just forced the flush above, so the buffer is empty and the direct
        // write can't overtake earlier output.
        if (len > sizeof buf) {
            if (std::fwrite(s, 1, len, f) != len) bad = true;
            return;
        }
        std::memcpy(buf + n, s, len);
        n += len;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void hex_addr(uint32_t v) {
        static const char kHex[] = "0123456789ABCDEF";
        // Holds exactly 12 characters and no terminator, which is why the length is passed to put.
        // The digits go from the top down, with shifts of 28 to 0.
        char t[12] = {'"', '0', 'x'};
        for (int i = 0; i < 8; i++) t[3 + i] = kHex[(v >> (28 - 4 * i)) & 15u];
        t[11] = '"';
        put(t, 12);
    }
    // Writes the quotes as well. A page plus its guard word is 4100 bytes: 1366 full triples and 2
    // bytes over, so 5468 characters ending in one '='.
    void base64(const uint8_t* p, size_t len) {
        static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        put("\"", 1);
        size_t i = 0;
        while (i + 3 <= len) {
            // Room has to be made before o is taken, since flush() sets n back to 0. These four
            // stores bypass put(), so nothing else keeps them inside buf.
            if (sizeof buf - n < 4) flush();
            const uint32_t v = (uint32_t)p[i] << 16 | (uint32_t)p[i + 1] << 8 | p[i + 2];
            char* o = buf + n;
            o[0] = kB64[v >> 18];
            o[1] = kB64[(v >> 12) & 63u];
            o[2] = kB64[(v >> 6) & 63u];
            o[3] = kB64[v & 63u];
            n += 4;
            i += 3;
        }
        if (i < len) {
            // One or two bytes are left, padded with zero bits. A lone 0xFF gives v = 0xFF0000 and
            // the text "/w==".
            const uint32_t v = (uint32_t)p[i] << 16 | (i + 1 < len ? (uint32_t)p[i + 1] << 8 : 0u);
            char t[4] = {kB64[v >> 18], kB64[(v >> 12) & 63u], i + 1 < len ? kB64[(v >> 6) & 63u] : '=', '='};
            put(t, 4);
        }
        put("\"", 1);
    }
};

// One bit stands for one 4-byte RAM word. Physical 0x10004 is word 0x4001, so bit 1 of bitmap word
// 0x200.
inline bool bit(const uint32_t* bm, uint32_t phys) {
    const uint32_t i = phys >> 2;
    return (bm[i >> 5] >> (i & 31u)) & 1u;
}

/* An array of the window's words whose bit is set in a (and in b when given). */
void word_list(Out& o, const uint32_t* a, const uint32_t* b, uint32_t start, uint32_t end, uint32_t form) {
    o.put("[", 1);
    bool first = true;
    for (uint32_t p = start; p < end; p += 4) {
        const uint32_t i = p >> 2;
        const uint32_t w = a[i >> 5] & (b ? b[i >> 5] : ~0u);
        // The start must be word aligned for the skip to land right: from 0x80 the two steps give
        // 0xFC, and the loop's own step of 4 reaches 0x100, the first address of the next bitmap
        // word.
        if (!w) {
            p |= 127u;  // skip the rest of this bitmap word's 32 RAM words
            p -= 3u;
            continue;
        }
        if (!((w >> (i & 31u)) & 1u)) continue;
        if (!first) o.put(", ", 2);
        first = false;
        // The physical address lies below the segment bits, so OR is enough: 0x10004 with form
        // 0xA0000000 becomes 0xA0010004.
        o.hex_addr(form | p);
    }
    o.put("]", 1);
}

// Borrowed pointers that must stay valid for the whole write. The bitmaps are indexed by physical
// word; segments holds three of them back to back, 65,536 words each.
struct Bitmaps {
    const uint32_t* dispatch;
    const uint32_t* segments;
    const uint32_t* executed;
    const uint8_t* ram;
    uint32_t ram_size;
};

/* The window objects of pages [from, to) of the selection. */
void write_json_window(Out& o, const uint32_t* pages, uint32_t from, uint32_t to, const Bitmaps& bm,
                       bool& any) {
    uint32_t p = from;
    while (p < to) {
        if (!((pages[p >> 5] >> (p & 31u)) & 1u)) {
            p++;
            continue;
        }
        uint32_t q = p + 1;
        while (q < to && ((pages[q >> 5] >> (q & 31u)) & 1u)) q++;
        // Pages p to q - 1 form one unbroken run. With 16 and 17 selected and 18 not, start is
        // 0x10000 and size 0x2000.
        const uint32_t start = p * 4096u, size = (q - p) * 4096u;
        // One extra word after the run is included when RAM has it. A run ending at the top of RAM
        // gets none, or the base64 step would read past the buffer. The sum is done in 64 bits so
        // it can't wrap.
        const uint32_t guard = (uint64_t)start + size + 4u <= bm.ram_size ? 4u : 0u;
        const uint32_t end = start + size + guard;
        // Has to move on before the continue below, or a run without live words would be scanned
        // forever.
        p = q;
        bool live = false;
        // A run with no executed word and no dispatch entry is left out of the file. The test
        // covers the guard word, as do the lists below.
        for (uint32_t w = start; w < end && !live; w += 4) live = bit(bm.executed, w) || bit(bm.dispatch, w);
        if (!live) continue;
        const uint32_t* kuseg = bm.segments;
        const uint32_t* kseg0 = bm.segments + 65536u;
        const uint32_t* kseg1 = bm.segments + 2u * 65536u;
        char line[160];
        // The comma goes in front of a window because it is not known in advance whether a later
        // run will be skipped. The flag is shared by the three calls, so commas are right across
        // them too.
        o.put(any ? ",\n  {\n" : "  {\n");
        any = true;
        o.put("    \"schema\": \"karvo overlay capture v3\",\n    \"load_addr\": ");
        // Given in KSEG0 form: with a RAM mask of 0x1FFFFF, start 0x10000 is written as
        // 0x80010000.
        o.hex_addr(0x80000000u | (start & g_psx_ram_mask & 0x7FFFFFu));
        // The size includes the guard: a single page with its guard word gives 4100 and 4.
        std::snprintf(line, sizeof line,
                      ",\n    \"size\": %u,\n    \"guard_bytes\": %u,\n    \"bytes_b64\": ", size + guard,
                      guard);
        o.put(line);
        o.base64(bm.ram + start, end - start);
        o.put(",\n    \"executed_pcs\": ");
        word_list(o, bm.executed, nullptr, start, end, 0x80000000u);
        o.put(",\n    \"dispatch_entry_pcs\": ");
        word_list(o, bm.dispatch, nullptr, start, end, 0x80000000u);
        o.put(",\n    \"dispatch_entry_segments\": {\"kuseg\": ");
        // A dispatch entry is listed here only if its bit is also set in this segment's bitmap, so
        // one physical word can appear in several of the three lists, each time with that
        // segment's address.
        word_list(o, bm.dispatch, kuseg, start, end, 0);
        o.put(", \"kseg0\": ");
        word_list(o, bm.dispatch, kseg0, start, end, 0x80000000u);
        o.put(", \"kseg1\": ");
        word_list(o, bm.dispatch, kseg1, start, end, 0xA0000000u);
        o.put("},\n    \"function_entry_pcs\": [],\n    \"seeds\": ");
        word_list(o, bm.dispatch, nullptr, start, end, 0x80000000u);
        o.put("\n  }");
    }
}

/* A "rb" stream on a regular file, or nullptr: the open never waits on a
 * FIFO planted in the store, and nothing but a regular file is read. */
FILE* open_regular_for_read(const char* path) {
    // The caller owns the returned stream and closes it with fclose.
    platform::RegularFile f;
    return f.open(path, nullptr) ? f.release_to_stream() : nullptr;
}

/* Reads a file in chunks; fn(bytes, n) per chunk. False on open or read error. */
template <typename Fn>
bool read_chunks(const char* path, Fn fn) {
    FILE* f = open_regular_for_read(path);
    if (!f) return false;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kChunk]);
    if (!buf) {
        std::fclose(f);
        return false;
    }
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(buf.get(), 1, kChunk, f);
        if (n) fn(buf.get(), n);
        // A short count can mean the end or an error, and ferror tells which. A file of exactly
        // 65536 bytes takes a second read that returns 0, for which fn is not called.
        if (n < kChunk) {
            ok = !std::ferror(f);
            break;
        }
    }
    std::fclose(f);
    return ok;
}

/* The signature of a file's bytes, 0 when unreadable. */
uint64_t file_sig(const char* path) {
    uint64_t sig = kSigBasis;
    // The early return matters: a signature of only the bytes read so far would look valid. An
    // empty file yields the basis, which is not 0, so it still counts as readable.
    if (!read_chunks(path, [&](const uint8_t* p, size_t n) { sig = sig_update(sig, p, n); })) return 0;
    return sig;
}

// Also false when either file can't be read, so capture_commit_temp goes on to another name rather
// than relying on the signature alone.
bool capture_files_equal(const char* a, const char* b) {
    FILE* fa = open_regular_for_read(a);
    if (!fa) return false;
    FILE* fb = open_regular_for_read(b);
    if (!fb) {
        std::fclose(fa);
        return false;
    }
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[2 * kChunk]);
    bool same = buf != nullptr;
    uint8_t *ba = buf.get(), *bb = ba + kChunk;
    while (same) {
        const size_t na = std::fread(ba, 1, kChunk, fa), nb = std::fread(bb, 1, kChunk, fb);
        if (na != nb || std::memcmp(ba, bb, na) != 0 || std::ferror(fa) || std::ferror(fb)) {
            same = false;
            break;
        }
        // Both counts are equal and neither stream has failed, so a short one means both files
        // ended together.
        if (na < kChunk) break;
    }
    std::fclose(fa);
    std::fclose(fb);
    return same;
}

/* A copy under a temporary name, flushed and renamed into place. */
bool copy_file_atomic(const char* src, const char* dst) {
    std::vector<uint8_t> bytes;
    return platform::read_file(src, bytes, nullptr) &&
           platform::write_file_atomic(dst, bytes.data(), bytes.size(), nullptr);
}

/* The history file's capture array with whitespace outside strings removed. */
bool append_compact(const char* path, std::string& line) {
    // Kept outside the lambda so that a string or an escape cut by a chunk boundary carries on in
    // the next chunk.
    bool in_str = false, escaped = false;
    const bool ok = read_chunks(path, [&](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; i++) {
            const char c = (char)p[i];
            if (in_str) {
                line.push_back(c);
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    in_str = false;
            } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v') {
                continue;
            } else {
                line.push_back(c);
                if (c == '"') in_str = true;
            }
        }
    });
    // Ending inside a string means the file is cut short. The caller must then drop the line,
    // which already holds the partial text.
    return ok && !in_str;
}

void json_string(std::string& out, const char* s) {
    out.push_back('"');
    for (; *s; s++) {
        const unsigned char c = (unsigned char)*s;
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back((char)c);
        } else if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04X", c);
            out += u;
        } else {
            out.push_back((char)c);
        }
    }
    out.push_back('"');
}

bool append_line(const std::string& line) {
    struct stat st;
    bool need_lf = false;
    if (::stat(s_history_addendum, &st) == 0 && st.st_size > 0) {
        FILE* r = open_regular_for_read(s_history_addendum);
        if (r) {
            // If the last append stopped midway, the file does not end in a line feed. Adding one
            // first keeps the new record from being glued to the broken one.
            if (std::fseek(r, -1, SEEK_END) == 0) need_lf = std::fgetc(r) != '\n';
            std::fclose(r);
        }
    }
    FILE* f = std::fopen(s_history_addendum, "ab");
    if (!f) return false;
    if (need_lf) std::fputc('\n', f);
    std::fwrite(line.data(), 1, line.size(), f);
    return flush_close(f);
}

/* Steps after the store: one addendum record for a new signature. */
void history_record(uint64_t sig, const char* history_name, const char* reason) {
    std::lock_guard<std::mutex> lk(s_record_mutex);
    // Only the latest record is compared, so signatures A, B, A give three records while A, A
    // gives one.
    if (!s_history_enabled || (s_history_written && s_history_last_sig == sig)) return;
    // The number is used up even if the record fails later, so gaps can appear in the addendum.
    const uint32_t k = ++s_history_sequence;
    char sig_hex[17];
    std::snprintf(sig_hex, sizeof sig_hex, "%016llX", (unsigned long long)sig);
    std::string line;
    line.reserve(1 << 16);
    // Starts the line afresh. Version 2 records go on with the path of a persisted copy, version 1
    // records with the captures themselves.
    auto head = [&](int version) {
        char t[96];
        line = "{\"schema\":\"karvo overlay capture addendum v";
        line += version == 2 ? "2" : "1";
        line += "\",\"game\":";
        json_string(line, s_history_game_id);
        line += ",\"session\":";
        json_string(line, s_history_session);
        std::snprintf(t, sizeof t, ",\"sequence\":%u,\"reason\":", k);
        line += t;
        json_string(line, reason);
        line += ",\"fnv64\":\"";
        line += sig_hex;
        line += "\",";
    };
    // A copy that could not be persisted falls back to the inline record.
    bool fallback = false;
    char persisted[1024];
    if (s_history_persist_dir[0]) {
        std::snprintf(persisted, sizeof persisted, "%s/%s_%s_%04u_%s.json", s_history_persist_dir,
                      s_history_game_id, s_history_session, k, sig_hex);
        // The source is the history file, not the store, because a newer commit may have replaced
        // the store by now.
        fallback = !copy_file_atomic(history_name, persisted);
        if (fallback)
            std::fprintf(stderr, "karvo: failed to persist overlay capture snapshot %s\n", persisted);
    }
    const bool persisted_ok = s_history_persist_dir[0] && !fallback;
    bool ok;
    if (persisted_ok) {
        head(2);
        line += "\"snapshot\":";
        json_string(line, persisted);
        ok = true;
    } else {
        head(1);
        line += "\"captures\":";
        // Whitespace has to go because the history file spans many lines and the addendum takes
        // one record per line.
        ok = append_compact(history_name, line);
    }
    if (ok) {
        line += "}\n";
        ok = append_line(line);
    }
    if (!ok) {
        std::fprintf(stderr, "karvo: failed to append overlay capture history %s\n", s_history_addendum);
        return;
    }
    // After a fallback the signature is not remembered, so the next commit of the same bytes tries
    // the persist folder again and adds another record.
    if (!fallback) {
        s_history_last_sig = sig;
        s_history_written = 1;
    }
}

}  // namespace

namespace ovlcap {

// Returns 1 only when every byte was written and flushed. After a failed write the partial file is
// left for the caller to remove.
int write_json_snapshot(const char* path, uint32_t page_words, const uint32_t* pages,
                        const uint32_t* dispatch, const uint32_t* segments, const uint32_t* executed,
                        const uint8_t* ram, uint32_t ram_size) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    std::setvbuf(f, nullptr, _IONBF, 0);  // Out buffers already
    // On the heap because the object carries its 64 KiB buffer inside.
    auto* o = new (std::nothrow) Out(f);
    if (!o) {
        std::fclose(f);
        std::remove(path);
        return 0;
    }
    o->put("[\n", 2);
    const Bitmaps bm{dispatch, segments, executed, ram, ram_size};
    uint32_t n = page_words * 32u;
    // Pages beyond the end of RAM are ignored even if the selection has bits for them.
    if (n > ram_size / 4096u) n = ram_size / 4096u;
    uint32_t floor = g_overlay_region_floor / 4096u;
    // The boundaries are clamped so that 0 <= low <= floor <= n. A region floor of 0x80000 is page
    // 128; one below page 16 becomes low, which leaves the middle range empty.
    const uint32_t low = n < 16u ? n : 16u;
    if (floor < low) floor = low;
    if (floor > n) floor = n;
    bool any = false;
    // Three calls cut a run at page 16 and at the floor, so no window spans either. With the floor
    // at page 128, selected pages 120 to 135 give one window up to 0x80000 and another from there.
    write_json_window(*o, pages, 0, low, bm, any);
    write_json_window(*o, pages, low, floor, bm, any);
    write_json_window(*o, pages, floor, n, bm, any);
    // With no live window the result is still valid JSON, an empty array.
    o->put("\n]\n", 3);
    o->flush();
    const bool bad = o->bad;
    delete o;
    return flush_close(f) && !bad ? 1 : 0;
}

// Takes over the temporary file: it is renamed into the store or removed on each path. Returns the
// signature, or 0 if the history copy or the store move failed.
uint64_t capture_commit_temp(const char* temp, const char* reason, uint64_t seq) {
    const uint64_t sig = file_sig(temp);
    if (!sig) {
        std::remove(temp);
        return 0;
    }
    char hist_dir[800], name[900];
    bool history_ok = true, store_ok = true;
    {
        std::lock_guard<std::mutex> lk(s_commit_mutex);
        std::snprintf(hist_dir, sizeof hist_dir, "%s.d", s_capture_path);
        ::mkdir(hist_dir, 0777);
        std::snprintf(name, sizeof name, "%s/%016llX.json", hist_dir, (unsigned long long)sig);
        // Stops at a free name or at a copy with the same bytes. Different bytes under one
        // signature get -1, then -2 and so on, so no history file is overwritten.
        for (unsigned i = 1; file_exists(name) && !capture_files_equal(name, temp); i++)
            std::snprintf(name, sizeof name, "%s/%016llX-%u.json", hist_dir, (unsigned long long)sig, i);
        // An identical copy already there is reused. This has to come before the store move, which
        // takes the temporary file away.
        if (!file_exists(name) && !copy_file_atomic(temp, name)) {
            std::fprintf(stderr, "karvo: ERROR: additive capture history write failed: %s\n", name);
            history_ok = false;
        }
        // A slower writer with an older snapshot still gets its history copy and record; only the
        // store keeps the newer one.
        if (seq < s_latest_commit_seq) {
            std::remove(temp);
        } else if (move_into_place(temp, s_capture_path)) {
            s_latest_commit_seq = seq;
        } else {
            std::remove(temp);
            std::fprintf(stderr, "karvo: ERROR: latest capture write failed: %s\n", s_capture_path);
            store_ok = false;
        }
    }
    // A snapshot that did not reach the store is written again, so its
    // history record waits for that attempt.
    if (!history_ok || !store_ok) return 0;
    // s_commit_mutex is released by now, so slow record work does not hold up other commits.
    // Records may therefore land in a different order from the commits.
    history_record(sig, name, reason);
    return sig;
}

uint64_t write_and_commit_snapshot(uint32_t page_words, const uint32_t* pages, const uint32_t* dispatch,
                                   const uint32_t* segments, const uint32_t* executed, const uint8_t* ram,
                                   uint32_t ram_size, const char* reason, uint64_t seq) {
    char temp[900];
    // The process id and sequence number keep concurrent writers apart. Building on the store path
    // puts the file in the same folder, which the rename needs.
    std::snprintf(temp, sizeof temp, "%s.%lu.%llu.tmp", s_capture_path, (unsigned long)::getpid(),
                  (unsigned long long)seq);
    if (!write_json_snapshot(temp, page_words, pages, dispatch, segments, executed, ram, ram_size)) {
        std::remove(temp);
        return 0;
    }
    return capture_commit_temp(temp, reason, seq);
}

void capture_files_reset() {
    // Where both locks are held, this is the order. capture_commit_temp lets go of the first
    // before history_record takes the second, so the two can't deadlock.
    std::lock_guard<std::mutex> a(s_commit_mutex);
    std::lock_guard<std::mutex> b(s_record_mutex);
    s_latest_commit_seq = 0;
    s_history_enabled = 0;
    s_history_persist_dir[0] = 0;
    std::snprintf(s_history_addendum, sizeof s_history_addendum, "./overlay_captures.addendum.jsonl");
    std::snprintf(s_history_game_id, sizeof s_history_game_id, "UNKNOWN");
    s_history_session[0] = 0;
    s_history_sequence = 0;
    s_history_written = 0;
    s_history_last_sig = 0;
}

}  // namespace ovlcap

using namespace ovlcap;

extern "C" {

// Starts a new session and numbers records from 1 again. s_capture_path must be set beforehand,
// because the addendum's folder is worked out from it here and not updated later.
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id) {
    std::lock_guard<std::mutex> lk(s_record_mutex);
    s_history_persist_dir[0] = 0;
    s_history_sequence = 0;
    s_history_last_sig = 0;
    s_history_written = 0;
    s_history_enabled = enabled != 0;
    size_t n = 0;
    if (game_id)
        for (; game_id[n] && n < sizeof s_history_game_id - 1; n++) {
            // The id becomes part of a file name, so separators and dots must not survive: "a/b.1"
            // turns into "a_b_1". A null or empty id ends up as UNKNOWN.
            const char c = game_id[n];
            const bool keep =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            s_history_game_id[n] = keep ? c : '_';
        }
    s_history_game_id[n] = 0;
    if (!n) std::snprintf(s_history_game_id, sizeof s_history_game_id, "UNKNOWN");
    if (persist_dir && *persist_dir)
        std::snprintf(s_history_persist_dir, sizeof s_history_persist_dir, "%s", persist_dir);
    const char* path = s_capture_path;
    const char* sep = nullptr;
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\') sep = p;
    char folder[512];
    if (!sep) {
        std::snprintf(folder, sizeof folder, ".");
    } else {
        // "cap/x.json" gives the folder "cap". For "/x.json" the length is 0, and the slash added
        // below still makes it the root folder.
        size_t len = (size_t)(sep - path);
        if (len > 511) len = 511;
        std::memcpy(folder, path, len);
        folder[len] = 0;
    }
    std::snprintf(s_history_addendum, sizeof s_history_addendum, "%s/overlay_captures.addendum.jsonl",
                  folder);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    // UTC start time plus process id, which keeps persisted copies from different runs apart.
    std::snprintf(s_history_session, sizeof s_history_session, "%s-p%d", stamp, (int)::getpid());
    if (s_history_enabled) {
        const bool dir = s_history_persist_dir[0] != 0;
        std::printf("karvo: durable overlay capture history enabled (%s%s%s)\n", s_history_addendum,
                    dir ? "; immutable dir=" : "", dir ? s_history_persist_dir : "");
        std::fflush(stdout);
    }
}

int overlay_capture_resolve_persist_dir(const char* project_root, const char* relative, char* out,
                                        size_t out_cap, char* error, size_t error_cap) {
    namespace fs = std::filesystem;
    // Empties out as well, so a caller that ignores the 0 does not pick up a stale path.
    auto fail = [&](const std::string& why) {
        if (error && error_cap) std::snprintf(error, error_cap, "%s", why.c_str());
        if (out && out_cap) out[0] = 0;
        return 0;
    };
    if (!project_root || !*project_root || !relative || !*relative)
        return fail("no project root or persist folder was given");
    if (!out || out_cap < 2) return fail("no room for the persist folder");
    char root[4096];
    if (!overlay_path_canonicalize(project_root, root, sizeof root))
        return fail(std::string("the project root ") + project_root + " does not resolve");
    const fs::path rel(relative);
    if (rel.is_absolute())
        return fail(std::string("the persist folder ") + relative + " is not project-relative");
    const fs::path want = fs::path(root) / rel;
    std::error_code ec;
    // Resolve what exists before creating anything: a link inside the project
    // must not lead the creation outside it.
    const fs::path before = fs::weakly_canonical(want, ec);
    // The canonical form has ".." and existing links resolved, so this compares the place where
    // the folder would really be created.
    if (ec || !overlay_path_inside(root, before.c_str()))
        return fail(std::string("the persist folder ") + want.string() + " leaves the project");
    fs::create_directories(before, ec);
    if (ec) return fail(ec.message());
    char canon[4096];
    // Checked again once the folder exists, because a link may have appeared between the first
    // check and the creation.
    if (!overlay_path_canonicalize(before.c_str(), canon, sizeof canon) || !overlay_path_inside(root, canon))
        return fail(std::string("the persist folder ") + want.string() + " leaves the project");
    // The second limit is the size of the buffer that overlay_capture_configure_history copies the
    // path into, where a longer one would be cut.
    if (std::strlen(canon) >= out_cap || std::strlen(canon) >= sizeof s_history_persist_dir)
        return fail(std::string("the persist folder ") + canon + " is too long");
    std::snprintf(out, out_cap, "%s", canon);
    if (error && error_cap) error[0] = 0;
    return 1;
}

// Gives the same value as overlay_capture_file_sig for a file with these bytes. A length of 0
// returns the basis.
uint64_t overlay_capture_sig_bytes(const void* bytes, size_t len) {
    return sig_update(kSigBasis, (const uint8_t*)bytes, len);
}

uint64_t overlay_capture_file_sig(const char* path) {
    return path ? file_sig(path) : 0;
}

}  // extern "C"
