/* Interpreter and dirty-RAM commands. The counters, the per-address table,
 * the bitmaps, the unsupported-instruction record, the logs and the freeze
 * controls are the execution layer's globals, read here without locks
 * because handlers run on the emulation thread between guest instructions.
 *
 * Design notes:
 * - Reads never allocate or touch what they read: an absent per-address
 *   table is an empty one.
 * - dirty_ram_stats keeps its text budgets (per-address slots while the text
 *   is at most 63,487 bytes, word lists until it reaches 65,472), so the line
 *   stays near 64 KiB whatever the table holds, and every piece is appended
 *   whole: the reply is always one complete object.
 * - Dump files take a plain file name only and go into the server's output
 *   folder ("debug/" of the memory-card folder), written atomically. */
#include "debug/debug_interp.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "debug/debug_freeze.h"
#include "debug/debug_image.h"
#include "debug/debug_request.h"
#include "debug/debug_text.h"
#include "platform/fs.h"
#include "runtime/exec/dirty_ram_interp.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr size_t kSlotBudget = 63487;   // per-address slots go in while the text is at most this
constexpr size_t kWordsBudget = 65472;  // a word list stops once the text reaches this
constexpr size_t kLogBuffer = 2048;     // the longest log reply is about 1 KiB

// "hex" key: base 16 with an optional 0x, saturating at 32 bits; false when absent.
bool hex_key(const char* line, const char* key, uint32_t* out) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return false;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    const unsigned long long v = std::strtoull(p, nullptr, 16);
    *out = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
    return true;
}

uint32_t hex_or(const char* line, const char* key, uint32_t def) {
    uint32_t v = def;
    hex_key(line, key, &v);
    return v;
}

void appendf(std::string& t, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& t, const char* format, ...) {
    char piece[512];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(piece, sizeof piece, format, ap);
    va_end(ap);
    if (n > 0) t.append(piece, size_t(n) < sizeof piece ? size_t(n) : sizeof piece - 1);
}

// A word list as hex texts; stops after the word that brings the text to the budget.
template <typename Word>
void append_words(std::string& t, uint32_t count, Word word) {
    t += '[';
    for (uint32_t i = 0; i < count; ++i) {
        appendf(t, "%s\"0x%08X\"", i ? "," : "", word(i));
        if (t.size() >= kWordsBudget) break;
    }
    t += ']';
}

// A fixed reply buffer; an append that does not fit leaves it unchanged and
// marks it full, so whatever is sent is a prefix cut at a piece boundary.

// ---------------------------------------------------------------- records

void block_record(DebugText& t, const DirtyBlockLogRecord& r) {
    // Nothing appends to the block log and its shared record (the crash dump's) keeps no t2: 0.
    t.add(
        "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
        "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
        "\"t2\":\"0x%08X\",\"frame\":%u}",
        (unsigned long long)r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.t0, r.t1, 0u, r.frame);
}

void flow_record(DebugText& t, const DirtyRamFlowLogRecord& r) {
    t.add(
        "{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
        "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
        (unsigned long long)r.seq, r.pc, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.frame);
}

// The reader shows every register; the dump file leaves out at, k0, k1 and the task words.
void insn_record(DebugText& t, const DirtyRamInsnLogRecord& r, bool full) {
    t.add(
        "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
        "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\","
        "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
        "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\"",
        (unsigned long long)r.seq, r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0, r.sp, r.ra,
        r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2);
    if (full)
        t.add(
            ",\"at\":\"0x%08X\",\"k0\":\"0x%08X\",\"k1\":\"0x%08X\",\"current_tcb\":\"0x%08X\","
            "\"task_ptr\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\"",
            r.at, r.k0, r.k1, r.current_tcb, r.task_ptr, r.task_mode, r.task_submode);
    t.add(",\"frame\":%u,\"transferred\":%u}", r.frame, unsigned(r.transferred));
}

// Sends a log reply: header, the record when `show`, the closing text.
template <typename Record>
void send_log(int id, DebugText& t, bool show, Record record) {
    if (!t.ok()) return debug_reply_error(id, "oom");
    int emitted = 0;
    if (show) {
        record(t);
        emitted = 1;
    }
    t.add("],\"emitted\":%d}\n", emitted);
    // Cannot happen with one record in the buffer; answered plainly if it ever did.
    if (t.full()) return debug_reply_error(id, "oom");
    debug_server_send_line(t.c_str());
}

template <typename Record>
void range_log(int id, const char* line, uint64_t total, uint32_t target, Record record) {
    const uint32_t lo = hex_or(line, "target_lo", 0);
    const uint32_t hi = hex_or(line, "target_hi", 0xFFFFFFFFu);
    (void)json_get_int(line, "count", 256);
    DebugText t(kLogBuffer);
    t.add(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"target_lo\":\"0x%08X\","
        "\"target_hi\":\"0x%08X\",\"entries\":[",
        id, (unsigned long long)total, total > 0 ? 1ull : 0ull, lo, hi);
    send_log(id, t, total > 0 && target >= lo && target < hi, record);
}

// Writes "[", the newest record when there is one, "]" and a newline to the
// named file in the output folder.
template <typename Record>
void dump_file(int id, const char* line, const char* default_name, bool have, Record record) {
    char name[512];
    if (!json_get_str(line, "path", name, sizeof name)) std::snprintf(name, sizeof name, "%s", default_name);
    if (!debug_image_plain_name(name)) return debug_reply_error(id, "path must be a plain file name");
    DebugText t(kLogBuffer);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("[");
    if (have) record(t);
    t.add("]\n");
    if (t.full()) return debug_reply_error(id, "oom");
    const fs::path dir = debug_image_output_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::string why;
    if (!platform::write_file_atomic(dir / name, std::string_view(t.c_str(), t.size()), &why))
        return debug_reply_error(id, "open failed");
    char escaped[512 * 6 + 8];
    json_escape_string(escaped, sizeof escaped, name);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped,
                          have ? 1 : 0);
}

const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

}  // namespace

extern "C" {

void handle_dirty_ram_stats(int id, const char* line) {
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    if (hex_key(line, "lo", &lo)) lo &= kPhysMask;
    if (hex_key(line, "hi", &hi)) hi &= kPhysMask;
    int skip = json_get_int(line, "skip", 0);
    if (skip < 0) skip = 0;

    std::string t;
    t.reserve(65536);
    appendf(
        t,
        "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
        "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
        id, (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
        (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_guard_yields,
        (unsigned long long)g_dirty_ram_native_handoffs, dirty_ram_get_bitmap());

    int matching = 0, emitted = 0;
    if (const DirtyRamPcSlot* table = g_dirty_ram_pc_table) {
        for (uint32_t i = 0; i < DIRTY_RAM_PC_SLOTS; ++i) {
            const DirtyRamPcSlot& s = table[i];
            if (s.addr == 0 || s.dispatches == 0 || s.addr < lo || s.addr >= hi) continue;
            if (++matching <= skip || t.size() > kSlotBudget) continue;
            appendf(
                t,
                "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
                "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                emitted ? "," : "", s.addr, (unsigned long long)s.dispatches, (unsigned long long)s.insns,
                (unsigned long long)s.entries, s.overlay_crc, unsigned(s.overlay_flag), s.last_ra);
            ++emitted;
        }
    }
    const int skipped = skip < matching ? skip : matching;
    appendf(t, "],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,\"dirty_bitmap_words\":",
            matching, skipped, emitted);

    uint32_t words = dirty_ram_get_bitmap_word_count();
    if (words > 64) words = 64;
    append_words(t, words, dirty_ram_get_bitmap_word);

    uint64_t mismatches = 0;
    DirtyRamMismatch last{};
    dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
    appendf(t,
            ",\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
            "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":"
            "\"0x%08X\","
            "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":",
            (unsigned long long)dirty_ram_text_native_blocked(), dirty_ram_text_diverged_pages(),
            (unsigned long long)mismatches, last.range_lo, last.range_len, last.mismatch, last.live & 0xFFu,
            last.ref & 0xFFu);
    append_words(t, words, dirty_ram_text_modified_bitmap_word);
    t += ",\"text_diverged_bitmap_words\":";
    append_words(t, words, dirty_ram_text_diverged_bitmap_word);
    t += "}\n";
    debug_server_send_line(t.c_str());
}

void handle_dirty_ram_unsupported(int id, const char*) {
    char reason[1024];
    json_escape_string(reason, sizeof reason, g_dirty_ram_last_unsupported_reason);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%"
        "08X\","
        "\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\","
        "\"reason\":\"%s\"}\n",
        id, (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_unsupported_midblock,
        g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
        g_dirty_ram_last_unsupported_entry_sp, uint32_t(g_dirty_ram_last_unsupported_insns),
        g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn, reason);
}

void handle_dirty_block_log(int id, const char* line) {
    const DirtyBlockLogRecord r = g_dirty_ram_block_log;
    range_log(id, line, g_dirty_ram_block_log_seq, r.target, [&](DebugText& t) { block_record(t, r); });
}

void handle_dirty_flow_log(int id, const char* line) {
    const DirtyRamFlowLogRecord r = g_dirty_ram_flow_log;
    range_log(id, line, g_dirty_ram_flow_log_seq, r.target, [&](DebugText& t) { flow_record(t, r); });
}

void handle_dirty_insn_log(int id, const char* line) {
    const uint32_t lo = hex_or(line, "pc_lo", 0);
    const uint32_t hi = hex_or(line, "pc_hi", 0xFFFFFFFFu);
    const int changed_only = json_get_int(line, "changed_only", 0) != 0;
    (void)json_get_int(line, "count", 256);
    const uint64_t total = g_dirty_ram_insn_log_seq;
    const DirtyRamInsnLogRecord r = g_dirty_ram_insn_log;
    DebugText t(kLogBuffer);
    t.add(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
        "\"changed_only\":%d,\"entries\":[",
        id, (unsigned long long)total, total > 0 ? 1ull : 0ull, lo, hi, changed_only);
    const bool show = total > 0 && r.pc >= lo && r.pc < hi && (!changed_only || r.before_s0 != r.after_s0);
    send_log(id, t, show, [&](DebugText& out) { insn_record(out, r, true); });
}

void handle_dirty_block_dump_file(int id, const char* line) {
    const DirtyBlockLogRecord r = g_dirty_ram_block_log;
    dump_file(id, line, "dirty_block_log.json", g_dirty_ram_block_log_seq != 0,
              [&](DebugText& t) { block_record(t, r); });
}

void handle_dirty_insn_dump_file(int id, const char* line) {
    const DirtyRamInsnLogRecord r = g_dirty_ram_insn_log;
    dump_file(id, line, "dirty_insn_log.json", g_dirty_ram_insn_log_seq != 0,
              [&](DebugText& t) { insn_record(t, r, false); });
}

void handle_dirty_insn_gate(int id, const char* line) {
    hex_key(line, "lo", &g_insn_gate_lo);
    hex_key(line, "hi", &g_insn_gate_hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id,
                          g_insn_gate_lo, g_insn_gate_hi);
}

void handle_insn_freeze(int id, const char* line) {
    uint32_t addr = 0;
    if (hex_key(line, "addr", &addr)) g_insn_freeze_addr = addr & kPhysMask;
    g_insn_freeze_nth = uint32_t(json_get_int(line, "nth", 1));
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id,
                          g_insn_freeze_addr, g_insn_freeze_nth);
}

void handle_insn_freeze_status(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
        "\"insn_log_seq\":%llu}\n",
        id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
        (unsigned long long)g_dirty_ram_insn_log_seq);
}

void handle_insn_freeze_target(int id, const char* line) {
    hex_key(line, "target", &g_insn_freeze_on_target);
    g_insn_log_frozen = 0;
    g_freeze_snap_valid = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id,
                          g_insn_freeze_on_target);
}

void handle_insn_freeze_snapshot(int id, const char*) {
    std::string t;
    appendf(t,
            "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
            "\"target\":\"0x%08X\",\"regs\":{",
            id, g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb,
            g_insn_freeze_on_target);
    for (int i = 0; i < 32; ++i)
        appendf(t, "%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], g_freeze_snap_gpr[i]);
    t += "}}\n";
    debug_server_send_line(t.c_str());
}

}  // extern "C"
