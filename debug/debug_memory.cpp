/* Register, RAM and byte-watchpoint commands, and the watchpoint checker.
 *
 * Design notes:
 * - Reads and the write use the bus entry points of host code, so I/O
 *   addresses act on their devices as a guest access would, and lengths are
 *   clamped before any buffer is sized from them.
 * - The checker runs before every command while a watchpoint is armed. It
 *   must not disturb the machine between two commands, so it only peeks
 *   memory that has no side effects (RAM, scratchpad, BIOS); an armed
 *   address elsewhere never reports a change.
 * - The table follows the init generation: an init clears it. */
#include "debug/debug_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_ram_geometry.h"

namespace {

using u64 = unsigned long long;

constexpr int kWordsDefault = 16;
constexpr int kWordsMax = 256;

DebugWatchpoint s_watchpoints[DEBUG_WATCHPOINT_SLOTS];
uint32_t s_seen_generation;
int s_armed;  // active entries

void recount() {
    int n = 0;
    for (const DebugWatchpoint& w : s_watchpoints) n += w.active ? 1 : 0;
    s_armed = n;
}

void clear_table() {
    std::memset(s_watchpoints, 0, sizeof s_watchpoints);
    s_armed = 0;
}

void catch_up() {
    const uint32_t generation = debug_server_init_switches()->generation;
    if (generation == s_seen_generation) return;
    s_seen_generation = generation;
    clear_table();
}

// "hex" key: base 16 with or without 0x, saturating at 32 bits; false when absent.
bool hex_key(const char* line, const char* key, uint32_t* out) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return false;
    const unsigned long long v = std::strtoull(text, nullptr, 16);
    *out = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
    return true;
}

int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// The byte at addr without side effects; false where only a device could answer.
bool peek_byte(uint32_t addr, uint32_t* out) {
    uint32_t word;
    if (!psx_peek_word(addr & ~3u, &word)) return false;
    *out = (word >> (8 * (addr & 3))) & 0xFFu;
    return true;
}

}  // namespace

extern "C" {

void debug_memory_init(void) {
    s_seen_generation = debug_server_init_switches()->generation;
    clear_table();
}

int debug_watchpoints_armed(void) {
    return s_armed;
}

const DebugWatchpoint* debug_watchpoints(void) {
    catch_up();
    return s_watchpoints;
}

void debug_server_check_watchpoints(void) {
    if (debug_server_fmv_quiet()) return;
    catch_up();
    for (DebugWatchpoint& w : s_watchpoints) {
        if (!w.active) continue;
        uint32_t now;
        if (!peek_byte(w.addr, &now) || now == w.value) continue;
        debug_server_send_fmt(
            "{\"event\":\"watchpoint\",\"addr\":\"0x%08X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\","
            "\"frame\":%llu}",
            w.addr, w.value, now, u64(s_frame_count));
        w.value = now;
    }
}

void handle_get_registers(int id, const char*) {
    const CPUState* cpu = debug_server_cpu();
    if (!cpu) {
        debug_reply_error(id, "no cpu");
        return;
    }
    constexpr size_t kSize = 4096;
    char* buf = static_cast<char*>(std::malloc(kSize));
    if (!buf) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    int n =
        std::snprintf(buf, kSize, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id, u64(s_frame_count));
    for (int r = 0; r < 32; ++r)
        n += std::snprintf(buf + n, kSize - size_t(n), "%s\"0x%08X\"", r ? "," : "", cpu->gpr[r]);
    std::snprintf(buf + n, kSize - size_t(n),
                  "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
                  "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                  cpu->hi, cpu->lo, cpu->cop0[PSX_CPU_SR], cpu->cop0[PSX_CPU_CAUSE], cpu->cop0[PSX_CPU_EPC],
                  i_stat, i_mask, cpu->pc);
    debug_server_send_line(buf);
    std::free(buf);
}

void handle_read_ram(int id, const char* line) {
    uint32_t addr;
    if (!hex_key(line, "addr", &addr)) {
        debug_reply_error(id, "missing addr");
        return;
    }
    const int len = clamp_int(json_get_int(line, "len", 1), 1, int(g_psx_ram_size));
    const size_t size = 2 * size_t(len) + 256;
    char* buf = static_cast<char*>(std::malloc(size));
    if (!buf) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    static const char kDigits[] = "0123456789abcdef";
    int n = std::snprintf(buf, size, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id,
                          addr, len);
    char* p = buf + n;
    for (int i = 0; i < len; ++i) {
        const uint32_t b = psx_read_byte(addr + uint32_t(i)) & 0xFFu;  // wraps past 0xFFFFFFFF
        *p++ = kDigits[b >> 4];
        *p++ = kDigits[b & 15];
    }
    std::memcpy(p, "\"}", 3);
    debug_server_send_line(buf);
    std::free(buf);
}

void handle_dump_ram(int id, const char* line) {
    handle_read_ram(id, line);
}

void handle_write_ram(int id, const char* line) {
    uint32_t addr, val;
    if (!hex_key(line, "addr", &addr)) {
        debug_reply_error(id, "missing addr");
        return;
    }
    if (!hex_key(line, "val", &val)) {
        debug_reply_error(id, "missing val");
        return;
    }
    psx_host_write_byte(addr, val & 0xFFu);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_mem_words(int id, const char* line) {
    uint32_t addr;
    if (!hex_key(line, "addr", &addr)) {
        debug_reply_error(id, "missing addr");
        return;
    }
    const int count = clamp_int(json_get_int(line, "count", kWordsDefault), 1, kWordsMax);
    const size_t size = (size_t(count) + 8) * 32;
    char* buf = static_cast<char*>(std::malloc(size));
    if (!buf) {
        debug_reply_error(id, "oom");
        return;
    }
    int n = std::snprintf(buf, size, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
    for (int i = 0; i < count; ++i)
        n += std::snprintf(buf + n, size - size_t(n), "%s\"0x%08X\"", i ? "," : "",
                           psx_read_word(addr + 4u * uint32_t(i)));
    std::snprintf(buf + n, size - size_t(n), "]}");
    debug_server_send_line(buf);
    std::free(buf);
}

void handle_watch(int id, const char* line) {
    catch_up();
    uint32_t addr;
    if (!hex_key(line, "addr", &addr)) {
        debug_reply_error(id, "missing addr");
        return;
    }
    for (int slot = 0; slot < DEBUG_WATCHPOINT_SLOTS; ++slot) {
        DebugWatchpoint& w = s_watchpoints[slot];
        if (w.active) continue;
        w.addr = addr;
        w.value = psx_read_byte(addr) & 0xFFu;
        w.active = 1;
        recount();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
        return;
    }
    debug_reply_error(id, "all watchpoint slots full (max 8)");
}

void handle_unwatch(int id, const char* line) {
    catch_up();
    uint32_t addr;
    if (!hex_key(line, "addr", &addr)) {
        debug_reply_error(id, "missing addr");
        return;
    }
    for (DebugWatchpoint& w : s_watchpoints) {
        if (!w.active || w.addr != addr) continue;
        w.active = 0;  // address and byte stay for the next watch to overwrite
        recount();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
        return;
    }
    debug_reply_error(id, "watchpoint not found");
}

}  // extern "C"
