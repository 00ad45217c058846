/* SPU and audio commands: snapshots of the SPU's registers and voices, sound
 * RAM, the voice and audio event rings, the audio trace's taps and the host
 * output's figures. Everything is read through the owners' query functions;
 * only spu_events_reset changes state.
 *
 * Design notes:
 * - Event lists copy the ring into a heap array first and size their text
 *   buffer so that every copied event fits; either allocation failing
 *   answers {"ok":false,"err":"alloc"}.
 * - Sound RAM is read with spu_ram_peek, which never reads past the end;
 *   an address below 0 or from 0x80000 copies nothing. */
#include "debug/debug_spu.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_image.h"
#include "debug/debug_request.h"
#include "host/audio_pump.h"
#include "runtime/devices/spu.h"
#include "state/audio_trace.h"

namespace {

// Turns snapshots of SPU and audio state into JSON replies. Short replies are formatted straight
// into one send, while those with lists are first built up in an Out over a buffer sized from the
// number of records and then sent whole. The event handlers share one sequence: limit the
// requested count, copy events out, size the text from the number received, format, send, free.
// Buffers are released by hand, so an early return added after an allocation must free whatever is
// held by then.
constexpr unsigned kVoices = 24;
// Keeps one bit for each of the 24 voices. %06X only sets a minimum width, so without the mask any
// higher bits would lengthen the number.
constexpr uint32_t kMask24 = 0xFFFFFFu;

// The text goes into the JSON unescaped, so it must hold no quotes or backslashes. Returning void
// lets a handler answer and leave in one statement.
void reply_err(int id, const char* text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, text);
}

int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Appends to a fixed buffer; the sizes below are chosen so nothing is cut.
struct Out {
    // Borrowed: whoever made the buffer frees it, and it must outlive this object.
    char* buf;
    // Size of the buffer including the byte for the terminating zero.
    size_t cap;
    // Characters written so far, without the terminator. It stays below cap, so cap - len never
    // reaches zero or wraps.
    size_t len = 0;
    // Ends the text at once, so the buffer is a valid empty string before the first add. This
    // needs a capacity of at least 1.
    Out(char* b, size_t c) : buf(b), cap(c) { buf[0] = 0; }
    // The attribute has the compiler check arguments against the format. Its positions are 2 and 3
    // because the hidden object pointer counts as argument 1.
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (len + 1 >= cap) return;
        va_list ap;
        va_start(ap, format);
        const int n = std::vsnprintf(buf + len, cap - len, format, ap);
        va_end(ap);
        // vsnprintf returns the length the full text would have had, even when it was cut. With
        // cap 16, len 10 and a result of 9, only 5 characters fit before the terminator, so len
        // becomes 15 and not 19. A negative result leaves len as it was.
        if (n > 0) len += size_t(n) < cap - len ? size_t(n) : cap - len - 1;
    }
};

const char* spu_kind_name(uint8_t kind) {
    static const char* const kNames[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    // The bound is the table's last index, so it must be raised along with any name added; other
    // kinds print as "?".
    return kind <= 5 ? kNames[kind] : "?";
}

const char* audio_kind_name(uint16_t kind) {
    static const char* const kNames[] = {"?",      "REG",     "RENDER", "SKIP",    "UNDERRUN", "MUTE",
                                         "UNMUTE", "CD_PUSH", "DMA",    "XA_ZERO", "SINK_DROP"};
    // As above, the bound must follow the table: kind 10 is SINK_DROP, and 11 or more gives "?".
    return kind <= 10 ? kNames[kind] : "?";
}

// "num" key: base-prefixed text or a bare decimal; false when absent.
bool num_key(const char* line, const char* key, char (&text)[32]) {
    // The buffer is taken as a reference to an array, so sizeof gives its 32 bytes and not the
    // size of a pointer.
    return json_get_str(line, key, text, sizeof text) != nullptr;
}

}  // namespace

extern "C" {

void handle_spu_status(int id, const char*) {
    SpuDebugInfo d;
    SpuGlobalState g;
    spu_debug_info(&d);
    spu_get_global_state(&g);
    // The int16_t casts make CD volumes with bit 15 set print as negative numbers, for example
    // 0xC000 as -16384. Masks are cut to 24 bits so they stay six digits wide.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,"
        "\"cd_l\":%d,\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,"
        "\"last_peak\":%d,\"peak\":%d,\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,"
        "\"cd_underflow_frames\":%llu,\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
        "\"endx\":\"0x%06X\",\"irq_flag\":%u,\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,"
        "\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\","
        "\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\",\"sweep_main\":%"
        "u}",
        id, d.control, d.active_mask & kMask24, d.main_vol_l, d.main_vol_r, int16_t(d.cd_vol_l),
        int16_t(d.cd_vol_r), d.key_on_count, (unsigned long long)d.render_frames,
        (unsigned long long)d.nonzero_frames, int(d.last_peak), int(d.peak), d.cd_frame_count,
        (unsigned long long)d.cd_push_frames, (unsigned long long)d.cd_overflow_frames,
        (unsigned long long)d.cd_underflow_frames, g.pmon_mask & kMask24, g.noise_mask & kMask24,
        g.reverb_mask & kMask24, g.endx & kMask24, unsigned(g.irq_flag), g.irq_addr,
        unsigned(g.reverb_writes), g.reverb_base, g.rev_cur, g.capture_pos, g.noise_lfsr,
        g.sweep_l_mask & kMask24, g.sweep_r_mask & kMask24, g.main_sweep);
}

void handle_spu_voices(int id, const char*) {
    // Room for the header and 24 voice records of roughly 300 characters each, about 7,500 in all.
    // Longer or additional fields must be weighed against this size, because Out cuts text that
    // does not fit.
    constexpr size_t kCap = 16384;
    char* buf = static_cast<char*>(std::malloc(kCap));
    if (!buf) return reply_err(id, "alloc");
    SpuGlobalState g;
    spu_get_global_state(&g);
    Out o(buf, kCap);
    o.add(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\","
        "\"kon\":\"0x%06X\",\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
        "\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
        id, g.control, g.main_vol_l_reg, g.main_vol_r_reg, g.kon_latch & kMask24, g.koff_latch & kMask24,
        g.pmon_mask & kMask24, g.noise_mask & kMask24, g.reverb_mask & kMask24, g.endx & kMask24,
        g.active_mask & kMask24);
    for (unsigned v = 0; v < kVoices; ++v) {
        SpuVoiceState s;
        spu_get_voice_state(v, &s);
        // The start and loop registers count in units of 8 bytes, so they are multiplied to give
        // byte addresses: 0x0200 is shown as 0x01000. cur_addr and repeat_addr are printed as they
        // are.
        o.add(
            "%s{\"v\":%u,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
            "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
            "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
            "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
            v ? "," : "", v, int(s.active), s.reg_vol_l, s.reg_vol_r, s.reg_pitch, uint32_t(s.reg_start) * 8,
            uint32_t(s.reg_repeat) * 8, s.reg_adsr_lo, s.reg_adsr_hi, s.current_addr, s.repeat_addr,
            s.block_flags, int(s.position), s.pitch_counter, s.env_level, int(s.env_phase),
            int(int16_t(s.cur_vol_l)), int(int16_t(s.cur_vol_r)));
    }
    o.add("]}");
    debug_server_send_line(buf);
    std::free(buf);
}

void handle_spu_ram(int id, const char* line) {
    const int addr = json_get_int(line, "addr", 0);
    // Limits both allocations below and guarantees they are not of size zero.
    const int len = clamp(json_get_int(line, "len", 16), 1, 4096);
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(len)));
    // Two digits for each byte plus the terminator: 16 bytes need 33 characters.
    char* hex = static_cast<char*>(std::malloc(size_t(len) * 2 + 1));
    if (!bytes || !hex) {
        // Either pointer may be null here; free ignores null, so one path covers both failures.
        std::free(bytes);
        std::free(hex);
        return reply_err(id, "alloc");
    }
    // The sign is tested before the cast, which would turn a negative address into a large
    // unsigned one. The result can be smaller than len, and everything after this line goes by
    // copied.
    const uint32_t copied = addr < 0 ? 0u : spu_ram_peek(uint32_t(addr), bytes, uint32_t(len));
    static const char kDigits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < copied; ++i) {
        // High half first, so the byte 0xAF becomes "AF".
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    // Ends the text after the bytes actually copied. With none copied the reply is still ok, with
    // len 0 and an empty hex string.
    hex[2 * copied] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id,
                          unsigned(addr), copied, hex);
    std::free(bytes);
    std::free(hex);
}

void handle_spu_events(int id, const char* line) {
    const int count = clamp(json_get_int(line, "count", 256), 1, 4096);
    SpuEvent* ev = static_cast<SpuEvent*>(std::malloc(sizeof(SpuEvent) * size_t(count)));
    if (!ev) return reply_err(id, "alloc");
    // May return fewer events than asked for, and the text buffer is sized from this number, not
    // from count.
    const uint32_t n = spu_event_get(ev, uint32_t(count));
    // 256 characters for each event and one more share for the header and closing brackets, so an
    // empty ring still gets a usable buffer.
    const size_t cap = (size_t(n) + 1) * 256;
    char* buf = static_cast<char*>(std::malloc(cap));
    if (!buf) {
        std::free(ev);
        return reply_err(id, "alloc");
    }
    Out o(buf, cap);
    o.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
          (unsigned long long)spu_event_total(), n);
    for (uint32_t i = 0; i < n; ++i) {
        const SpuEvent& e = ev[i];
        // adsr packs two 16-bit halves: 0x12345678 prints adsr_lo as 0x5678 and adsr_hi as 0x1234.
        o.add(
            "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
            "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
            i ? "," : "", (unsigned long long)e.seq, e.frame, spu_kind_name(e.kind), int(e.voice), e.pitch,
            e.value, e.adsr & 0xFFFFu, e.adsr >> 16, e.vol_l, e.vol_r);
    }
    o.add("]}");
    debug_server_send_line(buf);
    std::free(buf);
    std::free(ev);
}

void handle_spu_events_reset(int id, const char*) {
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_audio_stats(int id, const char*) {
    AudioTraceStats s;
    std::memset(&s, 0, sizeof s);
    audio_trace_get_stats(&s);
    // Defaults first; the query overwrites what it knows.
    double fill = 0, target = 0, correction = 0;
    uint64_t underruns = 0, drops = 0;
    int legacy = 1, rate = 44100;
    const int active = psx_audio_out_stats(&fill, &target, &underruns, &drops, &correction, &legacy, &rate);
    // The position is the tap number used for the statistics arrays and the rate query, so the
    // order must not change on its own.
    static const char* const kTapNames[] = {"spu_out", "cd_in", "host"};
    // Allows 160 characters for each of the three taps. The list is finished here first because
    // the reply inserts it as one string.
    char taps[3 * 160];
    Out t(taps, sizeof taps);
    for (int i = 0; i < 3; ++i)
        t.add("%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
              i ? "," : "", kTapNames[i], (unsigned long long)s.frames_seen[i],
              (unsigned long long)s.non_silent[i], (unsigned long long)s.loud[i], int(s.peak[i]),
              audio_trace_tap_rate(i));
    // Two underrun figures are reported: the outer one comes from the audio trace, the one inside
    // "out" from the host output's own query.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"taps\":[%s],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,"
        "\"queue_hiwater\":%u,\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,"
        "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,"
        "\"underruns\":%llu,\"overflow_drops\":%llu,\"correction\":%.5f},"
        "\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
        id, taps, (unsigned long long)s.pump_calls, (unsigned long long)s.pump_skips,
        (unsigned long long)s.underruns, s.queue_hiwater, s.queue_lowater, (unsigned long long)s.mute_events,
        (unsigned long long)s.unmute_events, (unsigned long long)s.events, active,
        legacy ? "legacy-push" : "bridge-pull", rate, fill, target, (unsigned long long)underruns,
        (unsigned long long)drops, correction, spu_output_available(),
        (unsigned long long)spu_output_overflow_drops());
}

// The path checks run in order, each ending the request with its own error, so a missing or
// non-plain name never reaches the dump call.
void handle_audio_wav(int id, const char* line) {
    char path[512];
    if (!json_get_str(line, "path", path, sizeof path)) return reply_err(id, "missing path");
    if (!debug_image_plain_name(path)) return reply_err(id, "path must be a plain file name");
    const int tap = json_get_int(line, "tap", 0);
    char text[32];
    const long long start = num_key(line, "start", text) ? std::strtoll(text, nullptr, 0) : -1;
    const unsigned long long count = num_key(line, "count", text) ? std::strtoull(text, nullptr, 0) : 0;
    (void)start;
    (void)count;
    // The trace keeps no samples, so the dump always fails and writes no file.
    const long long frames = audio_trace_dump_wav(tap, path, 0);
    if (frames < 0) return reply_err(id, "dump failed (bad tap/path or empty ring)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}",
                          id, tap, frames, audio_trace_tap_rate(tap),
                          (unsigned long long)audio_trace_tap_total(tap));
}

void handle_audio_events(int id, const char* line) {
    const int count = clamp(json_get_int(line, "count", 256), 1, 8192);
    AudioTraceEvent* ev = static_cast<AudioTraceEvent*>(std::malloc(sizeof(AudioTraceEvent) * size_t(count)));
    if (!ev) return reply_err(id, "alloc");
    const uint64_t n = audio_trace_events_get(ev, uint64_t(count));
    // 192 characters for each event plus 256 for the surrounding text: 10 events get 2,176. The
    // event format has to stay within its share.
    const size_t cap = size_t(n) * 192 + 256;
    char* buf = static_cast<char*>(std::malloc(cap));
    if (!buf) {
        // The events are already allocated at this point, so this exit has to free them.
        std::free(ev);
        return reply_err(id, "alloc");
    }
    Out o(buf, cap);
    o.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
          (unsigned long long)audio_trace_events_total(), unsigned(n));
    for (uint64_t i = 0; i < n; ++i) {
        const AudioTraceEvent& e = ev[i];
        // The value is printed as its 32-bit pattern, so -1 appears as 0xFFFFFFFF.
        o.add("%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
              i ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.tap0_frames, e.frame,
              audio_kind_name(e.type), uint32_t(e.value), e.aux);
    }
    o.add("]}");
    debug_server_send_line(buf);
    std::free(buf);
    std::free(ev);
}

}  // extern "C"
