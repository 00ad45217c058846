// Resident packs for plugins: preparation (cache key, cached pack checked
// against the current disc, else a build from the effective disc with the
// plugin's derived blobs), the pack queries, the event ring and the two
// diagnostic JSON texts.
//
// Design notes:
// - The status list and the event ring are shared with the debug server's
//   thread, which builds the JSON texts: one mutex covers both. Building a
//   pack happens outside it; only the record's fields change under it.
// - A verified hit reads the pack file once and hashes its tables and every
//   blob once; the disc is asked only where each file lies.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "mods/mod_resident.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_disc.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_sha256.h"

namespace fs = std::filesystem;
using namespace KarvoV4::resident;

// Working state of one build, handed to the derive callback as an opaque handle for
// psx_resident_emit. It lives on build's stack, so a plugin must not keep it after the callback
// returns. The pack is borrowed, and blob_by_digest maps a SHA-256 to its index in pack->blobs.
struct PSXResidentSink {
    PSXResidentPack* pack = nullptr;
    std::map<std::array<uint8_t, 32>, uint32_t> blob_by_digest;
    uint32_t file_count = 0;
    std::string error;
};

namespace {

// Applies when a request leaves max_file_bytes at 0.
constexpr uint32_t kDefaultMaxFileBytes = 737280000u;
// psx_resident_events_json writes this figure as literal text, so the two must change together.
constexpr uint32_t kEventCapacity = 8192;

// One per (title, format) ever requested, in first-request order.
struct ResidentPackStatus {
    std::string title, format;
    std::string state;  // empty, "verified", "prepared", "prepared (...)", "failed"
    std::string error;  // text of the last failure, else empty
    std::string path;   // pack file, empty when no cache file is used
    std::unique_ptr<PSXResidentPack> pack;  // null after a failure
    double ms = 0.0;                        // steady-clock time of the last request
};

struct ResidentEvent {
    uint64_t seq = 0;    // running number from 0
    uint64_t frame = 0;  // host frame counter when recorded
    uint64_t cycle = 0;  // guest cycles when recorded
    const char* op = "?";  // the caller's text, kept by pointer
    int32_t file = 0;      // as the caller gives it
    uint32_t lba = 0, bytes = 0;
    uint32_t served = 0;  // 0 or 1
};

std::mutex s_mu;  // records and the ring (see the design notes)
// Records are held by pointer so that one stays at its address when the vector grows;
// psx_resident_prepare keeps using its record after releasing the lock.
std::vector<std::unique_ptr<ResidentPackStatus>>& records() {
    static std::vector<std::unique_ptr<ResidentPackStatus>> r;
    return r;
}
// Event number n sits in slot n % 8192, so event 8192 overwrites event 0. g_event_total is both
// the next number and the count of events recorded so far.
ResidentEvent g_events[kEventCapacity];
uint64_t g_event_total = 0;

std::string hex(const uint8_t* b, size_t n) {
    return psx_hex_string(b, n);
}

// The title becomes a folder name in cache_folder, so path separators, colons and dots are
// refused; without dots it cannot be "..".
bool title_ok(const char* t) {
    if (!t || !*t) return false;
    for (const char* p = t; *p; ++p)
        if (*p == '.' || *p == '/' || *p == ':' || *p == '\\') return false;
    return true;
}
// Dots are allowed here because the format is only the start of a file name: a '-', the key digits
// and ".pack" follow it, so it cannot stand as a path component of its own.
bool format_ok(const char* f) {
    if (!f || !*f) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(f); *p; ++p) {
        const bool ok = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
                        *p == '_' || *p == '-' || *p == '.';
        if (!ok) return false;
    }
    return true;
}

bool spec_ok(const PSXResidentSpec* s) {
    // Accepts a caller built with a larger struct but not a smaller one, whose later fields would
    // be read past its end.
    if (!s || s->struct_size < sizeof(PSXResidentSpec)) return false;
    if (!title_ok(s->title) || !format_ok(s->format) || !s->files || s->file_count == 0 || s->strict > 1)
        return false;
    for (uint32_t i = 0; i < s->file_count; ++i) {
        const PSXResidentFileSpec& f = s->files[i];
        if (!f.path || !*f.path) return false;
        if (f.expected_sha256 && std::strlen(f.expected_sha256) != 64) return false;
    }
    return true;
}

// Including the zero keeps neighbouring texts apart: "ab" then "c" hashes differently from "a"
// then "bc".
void add_text(PsxSha256Ctx& c, const std::string& t) {
    psx_sha256_update(&c, t.c_str(), t.size() + 1);  // with its terminating zero
}

// Hashes what decides the pack's contents: the mod fingerprint, title, format, limits and each
// file's path and expectations, in request order. The derive callback cannot be hashed, so a
// plugin whose derived blobs change must also change its format, or an earlier pack would still
// match. keep_packs is left out because it affects only pruning.
void cache_key(const PSXResidentSpec& s, const std::string& fingerprint, uint8_t key[32]) {
    PsxSha256Ctx c;
    psx_sha256_init(&c);
    add_text(c, kMagic);
    add_text(c, fingerprint);
    add_text(c, s.title);
    add_text(c, s.format);
    // A strict request with no size limit adds "1/0".
    add_text(c, std::to_string(s.strict) + "/" + std::to_string(s.max_file_bytes));
    for (uint32_t i = 0; i < s.file_count; ++i) {
        const PSXResidentFileSpec& f = s.files[i];
        add_text(c, f.path);
        add_text(c, std::to_string(f.expected_size));
        add_text(c, f.expected_sha256 ? f.expected_sha256 : "");
    }
    psx_sha256_final(&c, key);
}

// Identical bytes are stored once; `digest` may be given when already known.
uint32_t add_blob(PSXResidentSink& sink, const uint8_t* bytes, uint32_t count, const uint8_t* digest = nullptr) {
    std::array<uint8_t, 32> d;
    if (digest)
        std::memcpy(d.data(), digest, 32);
    else
        psx_sha256_compute(bytes, count, d.data());
    if (auto it = sink.blob_by_digest.find(d); it != sink.blob_by_digest.end()) return it->second;
    PSXResidentPack& pack = *sink.pack;
    // Rounds up to the next multiple of 16: with 100 bytes stored, the new blob starts at 112 and
    // bytes 100 to 111 become zero padding.
    const uint64_t start = (uint64_t(pack.data.size()) + 15) & ~uint64_t(15);
    // The throw ends up as sink.error when it comes through psx_resident_emit, and as the
    // request's error when it comes from build.
    if (start + count > kMaxPackFile) throw std::runtime_error("pack size limit");
    pack.data.resize(size_t(start), 0);  // gaps are written, so zero them
    if (count) pack.data.insert(pack.data.end(), bytes, bytes + count);
    Blob b;
    // Stored as an offset, since pack.data may move in memory each time a blob is added.
    b.offset = start;
    b.size = count;
    std::memcpy(b.sha256, d.data(), 32);
    pack.blobs.push_back(b);
    const uint32_t index = uint32_t(pack.blobs.size() - 1);
    sink.blob_by_digest.emplace(d, index);
    return index;
}

// Null with `error` set when a file cannot be read, differs under a strict
// request, or its derive callback fails.
std::unique_ptr<PSXResidentPack> build(const PSXResidentSpec& s, std::string& error) {
    auto pack = std::make_unique<PSXResidentPack>();
    PSXResidentSink sink;
    sink.pack = pack.get();
    sink.file_count = s.file_count;
    const uint32_t limit = s.max_file_bytes ? s.max_file_bytes : kDefaultMaxFileBytes;
    // Reused for each file and separate from the pack, so the pointer given to derive stays valid
    // while its emits make pack.data grow.
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < s.file_count; ++i) {
        const PSXResidentFileSpec& f = s.files[i];
        uint32_t lba = 0, size = 0;
        if (!KarvoV4::mod_runtime_read_disc_file_sectors(f.path, limit, bytes, lba, size, &error)) {
            if (error.empty()) error = std::string(f.path) + ": cannot be read";
            return nullptr;
        }
        uint8_t digest[32];
        psx_sha256_compute(bytes.data(), bytes.size(), digest);  // once, for stock and the blob
        uint32_t stock = 0;
        if (f.expected_sha256) {
            // An expected size of 0 means it is not checked. The hash covers everything in bytes,
            // whereas the size is compared with the file size the disc reports. A file without an
            // expected hash stays at stock 0 and is not refused, even under strict.
            const bool size_ok = f.expected_size == 0 || f.expected_size == size;
            if (size_ok && hex(digest, 32) == f.expected_sha256) {
                stock = 1;
            } else if (s.strict) {
                error = std::string(f.path) + ": differs from the original disc";
                return nullptr;
            }
        }
        FileRec rec;
        rec.lba = lba;
        rec.size = size;
        rec.sector_bytes = uint32_t(bytes.size());
        rec.stock = stock;
        rec.blob = add_blob(sink, bytes.data(), uint32_t(bytes.size()), digest);
        pack->files.push_back(rec);
        if (s.derive) {
            const size_t before = pack->derived.size();
            if (!s.derive(&sink, i, bytes.data(), uint32_t(bytes.size()), int(stock), s.derive_user)) {
                error = !sink.error.empty() ? sink.error : std::string(f.path) + ": derive failed";
                return nullptr;
            }
            // psx_resident_emit checks only that the file index is in range, so a callback working
            // on file 2 could label a blob as file 0. Looking at just the records added since
            // `before` finds that, and the build fails.
            for (size_t k = before; k < pack->derived.size(); ++k)
                if (pack->derived[k].file != i) {
                    error = std::string(f.path) + ": derived blob names another file";
                    return nullptr;
                }
        }
    }
    // Must come after the last file is added, because psx_resident_find_lba searches the index
    // made here.
    index_lba(*pack);
    return pack;
}

// Compares position and size only, not contents. It indexes pack.files by the request's numbers,
// so the pack must hold at least file_count records.
bool files_still_in_place(const PSXResidentSpec& s, const PSXResidentPack& pack) {
    for (uint32_t i = 0; i < s.file_count; ++i) {
        uint32_t lba = 0, size = 0;
        if (psx_mod_disc_file_extent(s.files[i].path, &lba, &size) != 1) return false;
        if (lba != pack.files[i].lba || size != pack.files[i].size) return false;
    }
    return true;
}

// Matches names of the form psx_resident_prepare makes: format, '-', 32 lowercase hex digits,
// ".pack". For format "abc" that is 41 characters, with the digits at 4 to 35 and the suffix at
// 36. The exact length also keeps format "a" from claiming packs of format "a-b".
bool is_pack_name(const std::string& name, const std::string& format) {
    const size_t n = format.size();
    if (name.size() != n + 1 + 32 + 5 || name.compare(0, n, format) != 0 || name[n] != '-' ||
        name.compare(n + 33, 5, ".pack") != 0)
        return false;
    for (size_t i = n + 1; i < n + 33; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string json_string(const char* t) {
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(t ? t : ""); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += char(*p);
        } else if (*p < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", *p);
            out += u;
        } else {
            out += char(*p);
        }
    }
    return out + "\"";
}
std::string json_string(const std::string& t) {
    return json_string(t.c_str());
}

bool s_account_home_lookup = true;  // tests turn the password database off

// The per-user cache folder the media import cache also sits in
// ($XDG_CACHE_HOME, else ~/.cache), found without creating anything: only
// publishing a pack makes folders.
bool user_cache_base(fs::path& out) {
    // A relative XDG_CACHE_HOME is ignored and the home folder is tried instead. The password
    // database is asked only when HOME is unset or empty; a relative HOME makes the lookup fail.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        out = xdg;
        return true;
    }
    const char* home = std::getenv("HOME");
    if ((!home || !*home) && s_account_home_lookup) {
        const passwd* pw = ::getpwuid(::geteuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home || !fs::path(home).is_absolute()) return false;
    out = fs::path(home) / ".cache";
    return true;
}

// All or nothing: the text needs room for its terminating zero, so 10 characters fit a buffer of
// 11 but not of 10. On failure the buffer is left untouched.
int copy_out(const std::string& text, char* buffer, uint32_t size) {
    if (!buffer || text.size() >= size) return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

}  // namespace

namespace KarvoV4::resident {

// PSX_RESIDENT_CACHE, when set, replaces the whole per-user scheme and gets only the title
// appended. Otherwise HOME=/home/u with title "demo" gives /home/u/.cache/demo/seamless. On
// failure `out` is empty, which psx_resident_prepare reads as having no cache file.
bool cache_folder(const std::string& title, fs::path& out, std::string* error) {
    out.clear();
    if (const char* env = std::getenv("PSX_RESIDENT_CACHE"); env && *env) {
        out = fs::path(env) / title;
        return true;
    }
    fs::path base;
    if (!user_cache_base(base)) {
        if (error) *error = "no cache directory";
        return false;
    }
    out = base / title / "seamless";
    return true;
}

void set_account_home_lookup_for_tests(bool on) {
    s_account_home_lookup = on;
}

// Deletes the oldest packs of one format in the folder of pack_path. The current pack is skipped
// and not counted, so with keep 3 and five others, the two oldest go and four packs remain in all.
// Errors are swallowed: a file that cannot be examined or removed simply stays.
void prune(const fs::path& pack_path, const std::string& format, uint32_t keep) {
    std::error_code ec;
    const fs::path dir = pack_path.has_parent_path() ? pack_path.parent_path() : fs::path(".");
    fs::directory_iterator it(dir, ec), end;
    if (ec) return;
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        if (p.filename() == pack_path.filename()) continue;
        if (!is_pack_name(p.filename().string(), format)) continue;
        // Only regular files, never what a link points at.
        if (!fs::is_regular_file(fs::symlink_status(p, ec)) || ec) continue;
        const auto t = fs::last_write_time(p, ec);
        if (ec) continue;
        found.emplace_back(t, p);
    }
    if (found.size() <= keep) return;
    // Newest first, so everything from index keep onwards is the oldest part.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = keep; i < found.size(); ++i) fs::remove(found[i].second, ec);
}

// Frees the packs along with their records, so pack pointers handed out earlier are no longer
// valid.
void reset_for_tests() {
    std::lock_guard<std::mutex> lock(s_mu);
    records().clear();
    for (ResidentEvent& e : g_events) e = ResidentEvent{};
    g_event_total = 0;
}

}  // namespace KarvoV4::resident

extern "C" {

// Tries the cached pack first and builds on a miss. The returned pack belongs to the status
// record, not the caller, and is freed by the next request for the same title and format, even if
// that request fails.
PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec) {
    if (!spec_ok(spec)) {
        psx_mod_counter_add("resident.invalid_spec", 1);
        return nullptr;
    }
    const PSXResidentSpec& s = *spec;
    ResidentPackStatus* rec = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_mu);
        for (auto& r : records())
            if (r->title == s.title && r->format == s.format) rec = r.get();
        if (!rec) {
            records().push_back(std::make_unique<ResidentPackStatus>());
            rec = records().back().get();
            rec->title = s.title;
            rec->format = s.format;
        }
        // Old pack pointers for this title and format become invalid here, before the new pack
        // exists.
        rec->pack.reset();
        rec->error.clear();
        rec->path.clear();
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed_ms = [&] {
        return double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                          .count()) /
               1000000.0;
    };
    // The one place where an outcome is written to the record, so the debug thread sees pack,
    // state and error change together under the lock.
    auto finish = [&](std::unique_ptr<PSXResidentPack> pack, const std::string& state, const std::string& path,
                      const std::string& error) {
        std::lock_guard<std::mutex> lock(s_mu);
        rec->pack = std::move(pack);
        rec->state = state;
        rec->path = path;
        if (rec->error.empty()) rec->error = error;
        rec->ms = elapsed_ms();
        return rec->pack.get();
    };

    std::string error, path_text;
    try {
        uint8_t key[32];
        const std::string fingerprint = KarvoV4::mod_runtime_fingerprint();
        cache_key(s, fingerprint, key);
        std::string cache_error;
        // Without a fingerprint there is nothing to tie a pack to the current mods, so the cache
        // is neither read nor written.
        bool uncached = fingerprint.empty();
        fs::path pack_path;
        if (!uncached) {
            fs::path folder;
            // No usable folder is not fatal: pack_path stays empty, the build runs in memory and
            // the state becomes "prepared (memory only: no cache directory)".
            if (cache_folder(s.title, folder, &cache_error)) {
                // The file name carries only the first 16 key bytes, as 32 hex digits; load is
                // given the full 32-byte key.
                pack_path = folder / (std::string(s.format) + "-" + hex(key, 16) + ".pack");
                path_text = pack_path.string();
            }
        }
        const uint32_t keep = s.keep_packs ? s.keep_packs : 3;
        if (!pack_path.empty()) {
            if (auto cached = load(pack_path, key, s.file_count)) {
                if (files_still_in_place(s, *cached)) {
                    std::error_code ec;
                    // A refreshed time marks the pack as recently used, because prune sorts by it.
                    // Without this a pack in daily use could be deleted before one built later and
                    // never used again. Failure is ignored.
                    fs::last_write_time(pack_path, fs::file_time_type::clock::now(), ec);
                    prune(pack_path, s.format, keep);
                    psx_mod_counter_add("resident.verified", 1);
                    return finish(std::move(cached), "verified", path_text, "");
                }
            }
            std::error_code ec;
            // Tells an ordinary first run, with nothing at that path, from a pack that is there
            // but was not accepted by load or files_still_in_place. symlink_status does not follow
            // links, so a dangling link counts as present.
            if (fs::exists(fs::symlink_status(pack_path, ec))) {
                psx_mod_counter_add("resident.cache_rejected", 1);
                std::fprintf(stderr, "karvo: resident pack %s was refused; rebuilding it\n", path_text.c_str());
            }
        }
        std::unique_ptr<PSXResidentPack> pack = build(s, error);
        // Thrown so that build failures leave through the same handlers as other exceptions, with
        // one counter and one "failed" record.
        if (!pack) throw std::runtime_error(error);
        if (!pack_path.empty()) {
            // Has its own try block because the finished pack is usable even if it cannot be
            // written; the error only changes the state text and a counter.
            try {
                publish(pack_path, *pack, key);
                prune(pack_path, s.format, keep);
            } catch (const std::exception& e) {
                cache_error = e.what();
            }
        }
        std::string state = "prepared";
        if (!cache_error.empty()) {
            state = "prepared (memory only: " + cache_error + ")";
            psx_mod_counter_add("resident.cache_write_failed", 1);
        } else if (uncached) {
            state = "prepared (uncached: no mod plan)";
        }
        psx_mod_counter_add("resident.prepared", 1);
        return finish(std::move(pack), state, path_text, "");
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "resident pack preparation failed";
    }
    psx_mod_counter_add("resident.prepare_failed", 1);
    finish(nullptr, "failed", path_text, error);
    return nullptr;
}

// Called by a derive callback to add one blob for a file. Equal bytes share storage but each call
// still adds its own record. Exceptions are caught because the callers use a C interface; the text
// goes to sink->error, which build reports when the callback then returns 0.
int psx_resident_emit(PSXResidentSink* sink, uint32_t file_index, uint32_t tag, const uint8_t params[16],
                      const void* bytes, uint32_t byte_count) {
    if (!sink || !sink->pack || file_index >= sink->file_count || (!bytes && byte_count)) return 0;
    try {
        DerivedRec d;
        d.file = file_index;
        d.tag = tag;
        if (params) std::memcpy(d.params, params, 16);
        d.blob = add_blob(*sink, static_cast<const uint8_t*>(bytes), byte_count);
        sink->pack->derived.push_back(d);
        return 1;
    } catch (const std::exception& e) {
        sink->error = e.what();
    } catch (...) {
        sink->error = "derived blob could not be stored";
    }
    return 0;
}

uint32_t psx_resident_file_count(const PSXResidentPack* pack) {
    return pack ? uint32_t(pack->files.size()) : 0;
}

// Gives a pointer into the pack, valid as long as the pack is. `size` is the file's own size and
// `sector_bytes` the amount stored; either may be null.
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* size,
                                 uint32_t* sector_bytes) {
    if (!pack || index >= pack->files.size()) return nullptr;
    const FileRec& f = pack->files[index];
    if (size) *size = f.size;
    if (sector_bytes) *sector_bytes = f.sector_bytes;
    return pack->data.data() + pack->blobs[f.blob].offset;
}

// Returns 0 for a null pack or a bad index too, so a caller that must tell these apart checks the
// index against the file count first.
uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index) {
    return pack && index < pack->files.size() ? pack->files[index].lba : 0;
}
uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index) {
    return pack && index < pack->files.size() ? pack->files[index].stock : 0;
}
uint32_t psx_resident_modified_files(const PSXResidentPack* pack) {
    return pack ? pack->modified_files : 0;
}

const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t length,
                                     uint32_t* file_index) {
    if (!pack || pack->lba_index.empty()) return nullptr;
    const auto& idx = pack->lba_index;
    // Finds the last file starting at or before lba. With files at 100 and 200, lba 101 stops at
    // the entry for 200 and steps back to 100, giving offset 2048. An lba below the first file has
    // nothing to step back to.
    auto it = std::upper_bound(idx.begin(), idx.end(), lba,
                               [&](uint32_t v, uint32_t i) { return v < pack->files[i].lba; });
    if (it == idx.begin()) return nullptr;
    const uint32_t i = *(it - 1);
    const FileRec& f = pack->files[i];
    // Widened first, since 2097152 sectors of 2048 bytes already overflow 32 bits.
    const uint64_t offset = uint64_t(lba - f.lba) * 2048u;
    // The order matters: the first test keeps the subtraction from wrapping. The whole read must
    // lie in one file, so with 4096 bytes stored, offset 2048 allows at most 2048 more.
    if (offset > f.sector_bytes || length > f.sector_bytes - offset) return nullptr;
    if (file_index) *file_index = i;
    return pack->data.data() + pack->blobs[f.blob].offset + offset;
}

uint32_t psx_resident_derived_count(const PSXResidentPack* pack) {
    return pack ? uint32_t(pack->derived.size()) : 0;
}

// Derived records keep the order in which they were emitted, so those of one file are adjacent.
// All output pointers are optional, and params receives 16 bytes.
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, uint32_t* tag,
                                    uint8_t params[16], uint32_t* blob_size) {
    if (!pack || index >= pack->derived.size()) return nullptr;
    const DerivedRec& d = pack->derived[index];
    const Blob& b = pack->blobs[d.blob];
    if (file) *file = d.file;
    if (tag) *tag = d.tag;
    if (params) std::memcpy(params, d.params, 16);
    if (blob_size) *blob_size = b.size;
    return pack->data.data() + b.offset;
}

// Hashes the ranges as one stream, so their order matters but where they are split does not. `end`
// is exclusive: an empty range adds nothing, and one that ends before it begins fails the whole
// check. The digest is compared as text, so it must be written the way psx_hex_string writes it.
int psx_resident_guest_ranges_match(const PSXResidentRange* ranges, uint32_t count, const char* sha256_hex) {
    if (!count || !ranges || !sha256_hex) return 0;
    PsxSha256Ctx c;
    psx_sha256_init(&c);
    uint8_t chunk[256];
    for (uint32_t r = 0; r < count; ++r) {
        if (ranges[r].end < ranges[r].begin) return 0;
        uint32_t a = ranges[r].begin;
        while (a != ranges[r].end) {
            // Works through 256-byte chunks; a range of 300 bytes takes one of 256 and one of 44.
            const uint32_t n = std::min<uint32_t>(sizeof chunk, ranges[r].end - a);
            for (uint32_t k = 0; k < n; ++k) chunk[k] = uint8_t(psx_mod_read_byte(a + k));
            psx_sha256_update(&c, chunk, n);
            a += n;
        }
    }
    uint8_t d[32];
    psx_sha256_final(&c, d);
    return hex(d, 32) == sha256_hex ? 1 : 0;
}

// Returns `served` exactly as passed, so a caller can record and return in one statement, while
// the ring stores it as 0 or 1. The ring keeps `op` by pointer, so the text must outlive the
// entry; a string literal does.
uint32_t psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, uint32_t served) {
    std::lock_guard<std::mutex> lock(s_mu);
    const uint64_t seq = g_event_total++;
    ResidentEvent& e = g_events[seq % kEventCapacity];
    e.seq = seq;
    e.frame = s_frame_count;
    e.cycle = psx_get_cycle_count();
    e.op = op && *op ? op : "?";
    e.file = file;
    e.lba = lba;
    e.bytes = bytes;
    e.served = served ? 1 : 0;
    return served;
}

int psx_resident_status_json(char* buffer, uint32_t size) {
    try {
        std::string out = "[";
        // Held until the text is finished, because the loop reads packs that a new request could
        // otherwise free.
        std::lock_guard<std::mutex> lock(s_mu);
        bool first = true;
        for (const auto& r : records()) {
            const PSXResidentPack* p = r->pack.get();
            char nums[256];
            std::snprintf(nums, sizeof nums,
                          ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
                          p ? unsigned(p->files.size()) : 0u, p ? unsigned(p->modified_files) : 0u,
                          p ? unsigned(p->derived.size()) : 0u, p ? unsigned(p->blobs.size()) : 0u,
                          p ? static_cast<unsigned long long>(p->data.size()) : 0ull, r->ms);
            if (!first) out += ',';
            first = false;
            out += "{\"title\":" + json_string(r->title) + ",\"format\":" + json_string(r->format) +
                   ",\"state\":" + json_string(r->state) + ",\"error\":" + json_string(r->error) +
                   ",\"path\":" + json_string(r->path) + nums;
        }
        out += "]";
        return copy_out(out, buffer, size);
    } catch (...) {
        return 0;
    }
}

// Both frame limits are inclusive. Returns 0 when the text does not fit, never a cut-off one.
int psx_resident_events_json(char* buffer, uint32_t size, uint64_t lowest_frame, uint64_t highest_frame,
                             uint32_t most_entries) {
    try {
        std::lock_guard<std::mutex> lock(s_mu);
        std::vector<const ResidentEvent*> kept;
        const uint64_t span = std::min<uint64_t>(g_event_total, kEventCapacity);
        // Walks from the newest event back, so most_entries keeps the latest matches; events
        // outside the frame limits do not use up the allowance. With 10000 recorded, k = 0 is
        // event 9999 in slot 1807, and the walk ends at event 1808, the oldest still held.
        for (uint64_t k = 0; k < span && kept.size() < most_entries; ++k) {
            const ResidentEvent& e = g_events[(g_event_total - 1 - k) % kEventCapacity];
            if (e.frame >= lowest_frame && e.frame <= highest_frame) kept.push_back(&e);
        }
        std::string out = "{\"total\":" + std::to_string(g_event_total) + ",\"capacity\":8192,\"entries\":[";
        // Runs backwards over the newest-first list, so entries come out oldest first; k is 0 for
        // the last one, which gets no comma.
        for (size_t k = kept.size(); k-- > 0;) {
            const ResidentEvent& e = *kept[k];
            out += "{\"seq\":" + std::to_string(e.seq) + ",\"frame\":" + std::to_string(e.frame) +
                   ",\"cycle\":" + std::to_string(e.cycle) + ",\"op\":" + json_string(e.op) +
                   ",\"file\":" + std::to_string(e.file) + ",\"lba\":" + std::to_string(e.lba) +
                   ",\"bytes\":" + std::to_string(e.bytes) + ",\"served\":" + std::to_string(e.served) + "}";
            if (k) out += ',';
        }
        out += "]}";
        return copy_out(out, buffer, size);
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
