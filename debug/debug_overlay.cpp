/* Overlay, autocompile, event-ring and data-shard commands. The loader,
 * capture store, compile worker, event ring and data shards write most of
 * the content (runtime/exec, state/); this file parses the request and frames
 * their text.
 *
 * Design notes:
 * - One-line replies are built in a fixed buffer; a record goes in only when
 *   it fits whole with room for the closing text, so every answer parses.
 * - Raw JSON from an owner is inserted only when it came back whole (a cut
 *   text is replaced by null).
 * - Texts from the machine or from files (cache folder, game id, messages,
 *   names) are escaped; "path" and "dir" are plain names inside the debug
 *   folder of the memory-card folder, so no request names a file elsewhere.
 * - overlay_dump reads pages below both the bitmap's end and the RAM size. */
#include "debug/debug_overlay.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "debug/debug_image.h"
#include "debug/debug_request.h"
#include "debug/debug_text.h"
#include "runtime/core/crc32.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/exec/autocompile.h"
#include "runtime/exec/code_provider.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/exec/overlay_loader.h"
#include "state/event_ring.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPageBytes = 4096;
constexpr size_t kDumpReplyBytes = 65536;
constexpr size_t kStatusBytes = 4096;
constexpr size_t kCandidateBytes = 65536;
constexpr size_t kNativeRingBytes = 2u << 20;
constexpr size_t kShadowBytes = 262144;
constexpr size_t kShadowDetailBytes = 8192;
constexpr size_t kCompileBytes = 4096;
constexpr size_t kShardBytes = 1024;
constexpr int kTailMax = 4000;
constexpr uint64_t kWedgedMs = 30000;
constexpr const char* kBadPath = "path must be a plain file name";

// Owners' dump buffers; pages never written cost nothing.
char s_candidates[kCandidateBytes];
char s_native_ring[kNativeRingBytes];
char s_shadow[kShadowBytes];
char s_shadow_detail[kShadowDetailBytes];

// A reply line in a fixed heap buffer; once an append does not fit whole,
// nothing more is added and the text stays as it was before it.

// "hex" key: present, then strtoul base 16 of its text.
bool hex_key(const char* line, const char* key, uint32_t* out) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return false;
    *out = uint32_t(std::strtoul(text, nullptr, 16));
    return true;
}

// "num" key: present, then strtoull base 0 of its text.
bool num_key(const char* line, const char* key, uint64_t* out) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return false;
    *out = std::strtoull(text, nullptr, 0);
    return true;
}

// Reads a plain name (default when absent) into out; false after answering.
bool name_arg(int id, const char* line, const char* key, const char* def, char* out, size_t size) {
    if (!json_get_str(line, key, out, size)) std::snprintf(out, size, "%s", def);
    if (debug_image_plain_name(out)) return true;
    debug_reply_error(id, kBadPath);
    return false;
}

// The debug folder, created when missing (a failure shows when the file is opened).
fs::path debug_dir() {
    const fs::path dir = debug_image_output_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

// A text escaped whole: an escape takes at most six bytes a character.
struct Escaped {
    std::string text;
    explicit Escaped(const char* s) {
        if (!s) s = "";
        text.assign(std::strlen(s) * 6 + 1, '\0');
        json_escape_string(text.data(), text.size(), s);
        text.resize(std::strlen(text.c_str()));
    }
    const char* c_str() const { return text.c_str(); }
};

// The owner's text when it came back whole, else null.
const char* raw_or_null(const char* text, long long len, size_t size) {
    return (len > 0 && size_t(len) < size && text[0]) ? text : "null";
}

bool page_dirty(uint32_t page) {
    return (dirty_ram_get_bitmap_word(page / 32) >> (page % 32)) & 1u;
}

// Writes the bytes of one region; a file that cannot be written is skipped.
void write_region(const fs::path& dir, const char* name, const uint8_t* bytes, uint32_t size) {
    FILE* f = std::fopen((dir / name).c_str(), "wb");
    if (!f) return;
    const bool ok = std::fwrite(bytes, 1, size, f) == size;
    if (std::fclose(f) != 0 || !ok) {
        std::error_code ec;
        fs::remove(dir / name, ec);  // no half region under a CRC name
    }
}

}  // namespace

extern "C" {

void handle_overlay_dump(int id, const char* line) {
    uint64_t lo = 0x98000;
    num_key(line, "lo", &lo);
    char dir[512];
    if (!name_arg(id, line, "dir", "overlays", dir, sizeof dir)) return;
    const fs::path folder = debug_dir() / dir;
    std::error_code ec;
    fs::create_directories(folder, ec);

    DebugText t(kDumpReplyBytes);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add_keep(4, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
    uint64_t end = uint64_t(dirty_ram_get_bitmap_word_count()) * 32;
    if (end > 64 * 32) end = 64 * 32;
    const uint64_t ram_pages = g_psx_ram_size / kPageBytes;
    if (end > ram_pages) end = ram_pages;
    const uint8_t* ram = memory_get_ram_ptr();
    bool first = true;
    for (uint64_t p = lo / kPageBytes; ram && p < end;) {
        if (!page_dirty(uint32_t(p))) {
            ++p;
            continue;
        }
        uint64_t q = p;
        while (q < end && page_dirty(uint32_t(q))) ++q;
        const uint32_t addr = uint32_t(p * kPageBytes), size = uint32_t((q - p) * kPageBytes);
        const uint32_t crc = crc32_compute(ram + addr, size);
        char name[16];
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        // "]}" and the newline must still fit after the record.
        if (!t.add_keep(4, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                        first ? "" : ",", addr, size, crc, name))
            break;
        write_region(folder, name, ram + addr, size);
        first = false;
        p = q;
    }
    t.reopen();
    t.add("]}\n");
    debug_server_send_line(t.c_str());
}

void handle_overlay_loader_status(int id, const char*) {
    int active = 0, valid = 0, nchecked = 0, copied = 0, file_found = 0;
    // The loader keeps its cache folder and game id in buffers of these sizes.
    char cache_dir[512] = "", game_id[64] = "";
    uint32_t checked[8] = {}, last_crc = 0;
    overlay_loader_get_status(&active, &valid, &nchecked, cache_dir, sizeof cache_dir, game_id,
                              sizeof game_id, checked, 8, &copied, &last_crc, &file_found);
    const Escaped cache_esc(cache_dir), game_esc(game_id), msg_esc(overlay_loader_last_msg());

    // The numbers take under kStatusBytes; the texts come on top, whole.
    DebugText t(kStatusBytes + cache_esc.text.size() + game_esc.text.size() + msg_esc.text.size());
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add(
               "{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":"
               "\"0x%08X\",\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
               id, active, valid, nchecked, last_crc, file_found, cache_esc.c_str(), game_esc.c_str(),
               msg_esc.c_str());
    if (copied > 0) {
        t.add(",\"checked\":[");
        for (int i = 0; i < copied && i < 8; ++i) t.add("%s\"0x%08X\"", i ? "," : "", checked[i]);
        t.add("]");
    }
    const OverlayLoaderCounters* c = overlay_loader_counters();
    const int libs = overlay_loader_library_count();
    t.add(
        ",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
        "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
        "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
        libs, unsigned(libs), unsigned(c->invalidations), unsigned(c->revalidations),
        unsigned(c->no_manifest), (unsigned long long)c->disp_native, (unsigned long long)c->disp_interp,
        (unsigned long long)c->stale_blocked, c->last_write_pc, c->last_write_addr, c->last_write_size);
    t.add(
        ",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
        "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":"
        "\"0x%08X\",\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,"
        "\"lazy_manifests\":%d,\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,"
        "\"pair_aliases\":%llu,\"segment_alias_interp\":%llu,\"segment_native\":%llu",
        int(c->valid_count), unsigned(c->selfmod), uint32_t(overlay_loader_candidate_count()), uint32_t(libs),
        c->last_crc, unsigned(c->rehashes), unsigned(c->rehash_miss), c->last_crc,
        (unsigned long long)c->gen_fastpath, overlay_loader_range_link_count(),
        overlay_loader_range_index_overflow(), overlay_loader_lazy_manifest_count(),
        overlay_loader_lazy_manifest_overflow(), (unsigned long long)c->cand_overflow,
        (unsigned long long)c->pair_aliases, (unsigned long long)c->segment_alias_interp,
        (unsigned long long)c->segment_native);
    uint64_t defer = 0, need = 0, none = 0, sr = 0, cooldown = 0, nested = 0;
    psx_interrupt_delivery_diag(&defer, &need, &none, &sr, &cooldown, &nested);
    t.add(
        ",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
        "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu,\"image_warm_loaded\":%ld,"
        "\"image_warm_pending\":%ld}\n",
        (unsigned long long)defer, (unsigned long long)need, (unsigned long long)none, (unsigned long long)sr,
        (unsigned long long)cooldown, (unsigned long long)nested, long(g_overlay_image_warm_loaded),
        long(g_overlay_image_warm_pending));
    if (t.full()) return debug_reply_error(id, "oom");
    debug_server_send_line(t.c_str());
}

void handle_overlay_candidates(int id, const char* line) {
    uint32_t pc = 0;
    size_t n;
    if (!hex_key(line, "pc", &pc))
        n = overlay_loader_dump_candidates(s_candidates, sizeof s_candidates);
    else if (json_get_int(line, "lazy", 0))
        n = overlay_loader_dump_lazy_at(pc, s_candidates, sizeof s_candidates);
    else
        n = overlay_loader_dump_candidates_at(pc, s_candidates, sizeof s_candidates);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"candidates\":%s}\n", id,
                          raw_or_null(s_candidates, (long long)n, sizeof s_candidates));
}

void handle_overlay_static_entries(int id, const char*) {
    debug_reply_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void handle_overlay_native_ring(int id, const char*) {
    const size_t n = overlay_loader_dump_native_ring(s_native_ring, sizeof s_native_ring);
    const char* ring = raw_or_null(s_native_ring, (long long)n, sizeof s_native_ring);
    const size_t len = std::strlen(ring);
    char* out = static_cast<char*>(std::malloc(len + 128));
    if (!out) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
        return;
    }
    std::snprintf(out, len + 128, "{\"id\":%d,\"ok\":true,\"ring\":%s}", id, ring);
    debug_server_send_line(out);
    std::free(out);
}

void handle_overlay_native_on(int id, const char*) {
    overlay_loader_set_native_exec(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":1}\n", id);
}

void handle_overlay_native_off(int id, const char*) {
    overlay_loader_set_native_exec(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":0}\n", id);
}

void handle_overlay_native_block(int id, const char* line) {
    if (json_get_int(line, "clear", 0)) overlay_loader_native_block_clear();
    uint32_t addr = 0;
    if (hex_key(line, "addr", &addr)) overlay_loader_native_block_add(addr);
    uint32_t list[64] = {};
    uint32_t count = overlay_loader_native_block_list(list, 64);
    if (count > 64) count = 64;
    char words[64 * 13 + 8];
    size_t pos = 0;
    append_word_array(words, sizeof words, &pos, list, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":%s}\n", id,
                          int(count), (unsigned long long)overlay_loader_native_block_hits(), words);
}

void handle_overlay_native_event_granularity(int id, const char* line) {
    char mode[32];
    if (!json_get_str(line, "mode", mode, sizeof mode))
        return debug_reply_error(id, "missing mode (conservative|normal)");
    const bool conservative = std::strcmp(mode, "conservative") == 0;
    g_event_step_conservative = conservative ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                          conservative ? "conservative" : "normal");
}

void handle_overlay_irq_suppress_on(int id, const char*) {
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}\n", id);
}

void handle_overlay_irq_suppress_off(int id, const char*) {
    uint64_t suppressed = 0;
    overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}\n", id,
                          (unsigned long long)suppressed);
}

void handle_overlay_irq_ratelimit(int id, const char* line) {
    int n = json_get_int(line, "n", 1);
    if (n <= 0) n = 1;
    overlay_loader_set_irq_suppress(1, uint32_t(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}\n", id, n);
}

void handle_overlay_diff_on(int id, const char*) {
    overlay_loader_set_diff_mode(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":1}\n", id);
}

void handle_overlay_diff_off(int id, const char*) {
    overlay_loader_set_diff_mode(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":0}\n", id);
}

void handle_overlay_shadow_dump(int id, const char*) {
    const size_t n = overlay_loader_dump_shadow(s_shadow, sizeof s_shadow);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"shadow\":%s}\n", id,
                          raw_or_null(s_shadow, (long long)n, sizeof s_shadow));
}

void handle_overlay_shadow_detail(int id, const char*) {
    const size_t n = overlay_loader_dump_shadow_detail(s_shadow_detail, sizeof s_shadow_detail);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"detail\":%s}\n", id,
                          raw_or_null(s_shadow_detail, (long long)n, sizeof s_shadow_detail));
}

void handle_overlay_fp_dump(int id, const char* line) {
    char path[512];
    if (!name_arg(id, line, "path", "overlay_fp.json", path, sizeof path)) return;
    const int entries = overlay_loader_write_fp_file((debug_dir() / path).c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id,
                          Escaped(path).c_str(), entries);
}

void handle_overlay_cps_probe(int id, const char* line) {
    uint32_t addr = 0;
    if (hex_key(line, "addr", &addr)) overlay_loader_cps_probe_set(addr);
    OverlayCpsProbe p{};
    overlay_loader_cps_probe_get(&p);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\",\"ci\":%d,"
        "\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}\n",
        id, p.address, (unsigned long long)p.count, p.found, p.candidate, p.nranges, p.in_range, p.matched,
        p.outcome);
}

void handle_overlay_capture_dump(int id, const char*) {
    overlay_capture_write_json();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}\n", id,
                          int(overlay_capture_count()));
}

void handle_overlay_rescan(int id, const char*) {
    overlay_loader_rescan();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_autocompile_status(int id, const char*) {
    uint32_t enabled = 0, triggers = 0;
    uint64_t last_pressure = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &last_pressure);
    int backoff = 0, futile = 0;
    overlay_autocapture_get_futility(&backoff, &futile);
    int active = 0, write_state = 0, job = 0, job_attempts = 0, provider_pending = 0, provider_attempts = 0;
    overlay_autocapture_get_gates(&active, &write_state, &job, &job_attempts, &provider_pending,
                                  &provider_attempts);
    const uint64_t since = overlay_autocapture_ms_since_sample();
    const int wedged = enabled && since > kWedgedMs ? 1 : 0;
    char compile[kCompileBytes];
    const int n = autocompile_status_json(compile, sizeof compile);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,"
        "\"backoff_mult\":%u,\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{"
        "\"wedged\":%d,\"gate\":\"%s\",\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,"
        "\"write_job_pending\":%d,\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u}"
        ","
        "\"compile\":%s}\n",
        id, int(enabled), triggers, unsigned(futile), unsigned(backoff), (unsigned long long)last_pressure,
        (unsigned long long)overlay_autocapture_last_insns_delta(), wedged,
        Escaped(overlay_autocapture_gate_name()).c_str(), (unsigned long long)since, active, write_state, job,
        unsigned(job_attempts), provider_pending, unsigned(provider_attempts),
        raw_or_null(compile, n, sizeof compile));
}

void handle_autocompile_run(int id, const char*) {
    const CodeProvider* p = code_provider_active();
    const int started = p && p->request ? p->request() : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started,
                          Escaped(p ? p->name : "").c_str());
}

void handle_event_ring_dump(int id, const char* line) {
    char path[256];
    if (!name_arg(id, line, "path", "event_ring.json", path, sizeof path)) return;
    const int entries = event_ring_dump_file((debug_dir() / path).c_str());
    if (entries < 0) return debug_reply_error(id, "event_ring file open failed");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id,
                          Escaped(path).c_str(), entries);
}

void handle_event_ring_tail(int id, const char* line) {
    int n = json_get_int(line, "n", 64);
    if (n < 1) n = 1;
    if (n > kTailMax) n = kTailMax;
    const size_t size = size_t(n + 2) * 256;
    char* buf = static_cast<char*>(std::malloc(size));
    if (!buf) return debug_reply_error(id, "alloc failed");
    const size_t len = event_ring_dump_json(buf, size, n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ring\":%s}", id, raw_or_null(buf, (long long)len, size));
    std::free(buf);
}

void handle_event_ring_clear(int id, const char*) {
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

void handle_data_shards(int id, const char* line) {
    const int enable = json_get_int(line, "enable", -1);
    if (enable == 0 || enable == 1) ds_set_enabled(enable);
    char stats[kShardBytes];
    const int n = ds_stats_json(stats, sizeof stats);
    if (n > 0 && size_t(n) < sizeof stats)
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
    else
        debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

}  // extern "C"
