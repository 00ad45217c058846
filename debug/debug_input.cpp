/* Input overrides, savestate requests, turbo, the dirty break and the
 * capture mark.
 *
 * Design notes:
 * - The overrides are plain state here; the host frame applies them to the
 *   pads while the server runs, reading each query once per frame, so a
 *   limited hold or a route step lasts exactly its number of frames.
 * - The dirty break is one-shot and never pauses: the hit's registers are
 *   kept for dirty_break_state, and the dispatcher goes on.
 * - Savestate requests go through the savestate module's own request calls,
 *   which keep their slot checks and refusals. */
#include "debug/debug_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_hooks.h"
#include "debug/debug_image.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "mods/mod_runtime_hooks.h"
#include "netplay/psx_netplay.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/core/interrupts.h"
#include "runtime/devices/sio.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "state/gpu_timeline.h"
#include "state/present_image_ring.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"

// Command handlers parse a request line, check it and store the result in the variables below; the
// query functions hand that state on. For port 1 a running route is asked first and the held
// button word second, and both word queries count down as they are read, so an extra call costs a
// frame of input. The dirty break is armed by a command, tested on dispatch and read back by
// another command. A capture mark writes one wide picture and then freezes several recording rings
// together until it is released. This flag is the only variable here with external linkage; the
// rest are private to the file.
int s_dirty_break_active;

namespace {

// One route step: the pad word and how many port 1 queries it is returned for.
struct RouteStep {
    int32_t frames;
    uint16_t word;
};

// -1 means no override; otherwise the pad word to report. Pad words are active low, so 0xFFFF is
// an override with no button pressed, which is not the same as -1.
int s_input_override = -1;
// Queries left before the held word drops back to -1. 0 means no limit, so the word stays until a
// command replaces it.
int s_input_frames;
int s_input_override_p2 = -1;
int s_input_frames_p2;
int s_pad_type_override = -1;
int s_axis_override;
// Order is lx, ly, rx, ry, with 0x80 as the centre. The bytes count only while s_axis_override is
// set.
uint8_t s_axis_st[4] = {0x80, 0x80, 0x80, 0x80};
int s_trigger_override;
int s_trigger_lt, s_trigger_rt;

// The host layer is a second, separate set of pad values, chosen with "layer":"host". It has its
// own buttons, sticks and triggers, and does not touch the port overrides above.
int s_host_layer;
uint16_t s_host_buttons = 0xFFFF;
uint8_t s_host_axes[4] = {0x80, 0x80, 0x80, 0x80};
uint8_t s_host_lt, s_host_rt;

RouteStep s_input_route[DEBUG_INPUT_ROUTE_STEPS];
uint32_t s_input_route_count;
// The step being played. It equals s_input_route_count once a route has run to its end.
uint32_t s_input_route_index;
uint32_t s_input_route_remaining;
int s_input_route_active;
// First frame on which the route may answer; 0 lets it start with the next query.
uint64_t s_input_route_start_frame;

int s_turbo_enabled;

uint32_t s_dirty_break_lo, s_dirty_break_hi;
// Counts hits over all armings: arming again clears the stored registers but not this number.
uint64_t s_dirty_break_hits;
uint32_t s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a[4], s_dirty_break_sp, s_dirty_break_frame;

int s_capture_frozen;
uint64_t s_capture_mark_count;
uint64_t s_capture_mark_frame;
// Plain file name of the last mark's wide picture, empty before the first mark. It is set even
// when no picture could be written, so read it together with s_capture_wide_ok.
char s_capture_wide_path[512];
int s_capture_wide_ok;

const char* flag(int v) {
    return v ? "true" : "false";
}

// "hex" key: base 16 with an optional 0x, saturating at 32 bits; false when absent.
bool hex_key(const char* line, const char* key, uint32_t* out) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return false;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    // On overflow strtoull returns its largest value, so text too long for 64 bits also ends at
    // the 0xFFFFFFFF clamp.
    const unsigned long long v = std::strtoull(p, nullptr, 16);
    *out = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
    return true;
}

// A negative value stands for a key that was not given and becomes the centre: -1 gives 0x80, 0
// gives 0, 300 gives 255.
uint8_t stick_byte(int v) {
    return v < 0 ? 0x80 : v > 255 ? 255 : uint8_t(v);
}
// Unlike a stick, a trigger that was not given rests at 0, so -1 gives 0.
uint8_t trigger_byte(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : uint8_t(v);
}

bool pad_type_ok(int t) {
    return t >= -1 && t <= 2;
}
constexpr const char* kBadPadType = "pad_type must be -1 (automatic), 0, 1, or 2";

struct Sticks {
    int v[4];
    // Zero is a real stick position, so presence is tested with >= 0.
    bool any() const { return v[0] >= 0 || v[1] >= 0 || v[2] >= 0 || v[3] >= 0; }
};

Sticks read_sticks(const char* line) {
    return Sticks{{json_get_int(line, "lx", -1), json_get_int(line, "ly", -1), json_get_int(line, "rx", -1),
                   json_get_int(line, "ry", -1)}};
}

// One given axis is enough to take over all four, the others being centred: "lx":0 alone stores 00
// 80 80 80. With no axis given the override goes off and the bytes return to the centre.
void set_stick_override(const Sticks& s) {
    s_axis_override = s.any() ? 1 : 0;
    for (int i = 0; i < 4; ++i) s_axis_st[i] = stick_byte(s.v[i]);
}

void stick_override_off() {
    s_axis_override = 0;
    std::memset(s_axis_st, 0x80, sizeof s_axis_st);
}

// Rewinds the route but keeps its steps and their count, so the same route can be started again.
void route_stop() {
    s_input_route_active = 0;
    s_input_route_index = 0;
    s_input_route_remaining = 0;
}

void reply_ok(int id) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Does nothing while already frozen, so a second mark cannot replace the frame, count or picture
// of the first. The picture is written before any ring is frozen, and the render thread is synced
// before the present, timeline and display rings stop.
void place_capture_mark() {
    if (s_capture_frozen) return;
    s_capture_mark_count += 1;
    s_capture_mark_frame = s_frame_count;
    // A mark at frame 1200 gives "capture_mark_1200_wide.png". The name carries no folder, because
    // the image writer places it in its own output folder.
    std::snprintf(s_capture_wide_path, sizeof s_capture_wide_path, "capture_mark_%llu_wide.png",
                  (unsigned long long)s_capture_mark_frame);
    gl_renderer_sync_cpu();
    // Without wide support no file is tried and the result stays 0; the mark itself still goes
    // ahead.
    s_capture_wide_ok = gr_wide_supported() ? debug_image_write_wide_file(s_capture_wide_path) : 0;
    s_capture_frozen = 1;
    gpu_gp0_ring_set_frozen(1);
    gl_renderer_render_thread_sync("capture_mark");
    present_image_ring_set_frozen(1);
    gpu_timeline_set_frozen(1);
    debug_image_set_display_ring_frozen(1);
}

// Lets the four rings record again. Frame, count, path and picture result are kept, so a later
// status request still describes the last mark.
void release_capture_mark() {
    s_capture_frozen = 0;
    gpu_gp0_ring_set_frozen(0);
    present_image_ring_set_frozen(0);
    gpu_timeline_set_frozen(0);
    debug_image_set_display_ring_frozen(0);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- queries

int debug_server_get_input_override(void) {
    // While the route waits for its start frame this test fails and the held word below is
    // answered instead, so input set during the wait still works.
    if (s_input_route_active && s_input_route_index < s_input_route_count &&
        s_frame_count >= s_input_route_start_frame) {
        const int word = s_input_route[s_input_route_index].word;
        // The word is read before the countdown, so a step's last frame still returns its own
        // word. With steps of 2 and 1 frames, queries one and two return the first word, the
        // second query moves on to step 1, query three returns the second word and ends the route,
        // and query four falls through to the held word.
        if (s_input_route_remaining > 0 && --s_input_route_remaining == 0) {
            if (++s_input_route_index < s_input_route_count)
                s_input_route_remaining = uint32_t(s_input_route[s_input_route_index].frames);
            else
                s_input_route_active = 0;
        }
        return word;
    }
    const int word = s_input_override;
    // Not reached on a frame the route answers, so a limited press made during a route keeps its
    // full length until the route is over. With 2 frames left, two queries return the word and the
    // third returns -1.
    if (word >= 0 && s_input_frames > 0 && --s_input_frames == 0) s_input_override = -1;
    return word;
}

int debug_server_get_input_override_port2(void) {
    const int word = s_input_override_p2;
    if (word >= 0 && s_input_frames_p2 > 0 && --s_input_frames_p2 == 0) s_input_override_p2 = -1;
    return word;
}

// Returns 0 and leaves out untouched when no stick override is in force. A null out only asks
// whether there is one.
int debug_server_get_axis_override(uint8_t out[4]) {
    if (!s_axis_override) return 0;
    if (out) std::memcpy(out, s_axis_st, 4);
    return 1;
}

int debug_server_get_trigger_override(int* lt, int* rt) {
    if (!s_trigger_override) return 0;
    if (lt) *lt = s_trigger_lt;
    if (rt) *rt = s_trigger_rt;
    return 1;
}

// Each pointer is optional. On 0 nothing is written, so the caller's values stay as they were.
int debug_server_get_host_pad(uint16_t* buttons, uint8_t axes[4], uint8_t* lt, uint8_t* rt) {
    if (!s_host_layer) return 0;
    if (buttons) *buttons = s_host_buttons;
    if (axes) std::memcpy(axes, s_host_axes, 4);
    if (lt) *lt = s_host_lt;
    if (rt) *rt = s_host_rt;
    return 1;
}

int debug_server_get_pad_type_override(void) {
    return s_pad_type_override;
}

int debug_server_turbo_enabled(void) {
    return s_turbo_enabled ? 1 : 0;
}

int debug_server_dirty_break_maybe_pause(uint32_t address, CPUState* cpu) {
    // Comes before the range test so that the cycle watch sees each dispatched address, whether or
    // not a dirty break is armed.
    if (s_cyc_watch_armed) debug_cycle_watch_on_dispatch(address);
    // The range is half open: with lo 0x80010000 and hi 0x80010010, address 0x8001000C hits and
    // 0x80010010 does not.
    if (!s_dirty_break_active || address < s_dirty_break_lo || address >= s_dirty_break_hi) return 0;
    s_dirty_break_hits += 1;
    s_dirty_break_active = 0;
    s_dirty_break_target = address;
    // By MIPS convention register 31 is the return address, 4 to 7 the first four arguments and 29
    // the stack pointer. Without a CPU state they are stored as 0 and the hit still counts.
    s_dirty_break_ra = cpu ? cpu->gpr[31] : 0;
    for (int i = 0; i < 4; ++i) s_dirty_break_a[i] = cpu ? cpu->gpr[4 + i] : 0;
    s_dirty_break_sp = cpu ? cpu->gpr[29] : 0;
    s_dirty_break_frame = uint32_t(s_frame_count);
    return 1;
}

// Answers 1 also when a mark was already in place and nothing new was recorded.
int debug_server_capture_mark(void) {
    place_capture_mark();
    return 1;
}

int debug_server_capture_frozen(void) {
    return s_capture_frozen;
}

void debug_input_init(void) {
    debug_input_apply_switches(debug_server_init_switches());
}

void debug_input_apply_switches(const DebugInitSwitches* sw) {
    if (!sw || !sw->pad_override_armed) return;
    s_pad_type_override = sw->pad_type;
    // Holds port 1 at no buttons and centred sticks with no time limit, until a command changes
    // it. Without the switch the function returns early and leaves the defaults alone.
    s_input_override = 0xFFFF;
    s_input_frames = 0;
    s_axis_override = 1;
    std::memset(s_axis_st, 0x80, sizeof s_axis_st);
}

void debug_input_reset_for_tests(void) {
    s_input_override = s_input_override_p2 = -1;
    s_input_frames = s_input_frames_p2 = 0;
    s_pad_type_override = -1;
    stick_override_off();
    s_trigger_override = s_trigger_lt = s_trigger_rt = 0;
    s_host_layer = 0;
    s_host_buttons = 0xFFFF;
    std::memset(s_host_axes, 0x80, sizeof s_host_axes);
    s_host_lt = s_host_rt = 0;
    route_stop();
    s_input_route_count = 0;
    s_input_route_start_frame = 0;
    s_turbo_enabled = 0;
    s_dirty_break_active = 0;
    s_dirty_break_lo = s_dirty_break_hi = 0;
    s_dirty_break_hits = 0;
    s_dirty_break_target = s_dirty_break_ra = s_dirty_break_sp = s_dirty_break_frame = 0;
    std::memset(s_dirty_break_a, 0, sizeof s_dirty_break_a);
    // The rings belong to other modules, so they are released only if a mark really froze them.
    if (s_capture_frozen) release_capture_mark();
    s_capture_mark_count = s_capture_mark_frame = 0;
    s_capture_wide_path[0] = 0;
    s_capture_wide_ok = 0;
}

// ---------------------------------------------------------------- pad commands

void handle_set_input(int id, const char* line) {
    char layer[16];
    const bool host = json_get_str(line, "layer", layer, sizeof layer) && !std::strcmp(layer, "host");
    uint32_t buttons = 0xFFFF;
    const bool have_buttons = hex_key(line, "buttons", &buttons);
    const Sticks sticks = read_sticks(line);
    const int lt = json_get_int(line, "lt", -1), rt = json_get_int(line, "rt", -1);
    // The host layer needs no "buttons": a missing word means none pressed, and missing sticks and
    // triggers rest. The "port" and "pad_type" keys are not looked at here.
    if (host) {
        s_host_buttons = uint16_t(buttons);
        for (int i = 0; i < 4; ++i) s_host_axes[i] = stick_byte(sticks.v[i]);
        s_host_lt = trigger_byte(lt);
        s_host_rt = trigger_byte(rt);
        s_host_layer = 1;
        return reply_ok(id);
    }
    // All checks come before the first store, so a refused request leaves the current overrides as
    // they were.
    if (!have_buttons) return debug_reply_error(id, "missing buttons");
    const int pad_type = json_get_int(line, "pad_type", -1);
    if (!pad_type_ok(pad_type)) return debug_reply_error(id, kBadPadType);
    // Port 2 takes only the button word. Sticks, triggers and pad type apply to port 1, so the
    // function returns before they are stored.
    if (json_get_int(line, "port", 1) == 2) {
        s_input_override_p2 = int(buttons & 0xFFFFu);
        s_input_frames_p2 = 0;
        return reply_ok(id);
    }
    s_pad_type_override = pad_type;
    s_input_override = int(buttons);
    // Clears the limit of an earlier press; otherwise this word would run out with that press's
    // remaining frames.
    s_input_frames = 0;
    set_stick_override(sticks);
    s_trigger_override = (lt >= 0 || rt >= 0) ? 1 : 0;
    s_trigger_lt = trigger_byte(lt);
    s_trigger_rt = trigger_byte(rt);
    reply_ok(id);
}

void handle_press(int id, const char* line) {
    // Read as an integer, whereas set_input takes "buttons" as hex text. A negative value counts
    // as missing.
    const int buttons = json_get_int(line, "buttons", -1);
    if (buttons < 0) return debug_reply_error(id, "missing buttons");
    const int pad_type = json_get_int(line, "pad_type", -1);
    if (!pad_type_ok(pad_type)) return debug_reply_error(id, kBadPadType);
    // The default hold is 2 frames; 0 holds the word until another command replaces it.
    const int frames = json_get_int(line, "frames", 2);
    if (json_get_int(line, "port", 1) == 2) {
        s_input_override_p2 = buttons & 0xFFFF;
        s_input_frames_p2 = frames;
        return reply_ok(id);
    }
    s_pad_type_override = pad_type;
    s_input_override = buttons;
    s_input_frames = frames;
    set_stick_override(read_sticks(line));
    reply_ok(id);
}

void handle_clear_input(int id, const char* line) {
    // Without "port" both sides are cleared. Port 2 clears only the second pad's word, while port
    // 1 clears the route, the held word, sticks, pad type and the host layer and leaves port 2
    // alone.
    const int port = json_get_int(line, "port", 0);
    if (port == 0 || port == 2) {
        s_input_override_p2 = -1;
        s_input_frames_p2 = 0;
    }
    if (port != 2) {
        route_stop();
        s_input_override = -1;
        s_input_frames = 0;
        stick_override_off();
        s_pad_type_override = -1;
        s_host_layer = 0;
        s_host_buttons = 0xFFFF;
        std::memset(s_host_axes, 0x80, sizeof s_host_axes);
        s_host_lt = s_host_rt = 0;
    }
    reply_ok(id);
}

void handle_pad_status(int id, const char*) {
    char slots[2][256];
    for (int s = 0; s < 2; ++s) {
        uint8_t st[4], ng[3];
        sio_get_pad_sticks(s, st);
        sio_get_pad_negcon(s, ng);
        // The pad model number gives both fields: "type" is the number itself and "analog" is true
        // for any model but 0.
        const int model = sio_get_pad_analog(s);
        std::snprintf(
            slots[s], sizeof slots[s],
            "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
            "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
            unsigned(sio_get_pad_buttons_slot(s)), flag(sio_get_pad_connected(s)), flag(model != 0), model,
            st[0], st[1], st[2], st[3], ng[0], ng[1], ng[2], flag(sio_get_pad_mode_locked(s)));
    }
    // Reads the override variables directly instead of calling the query functions, because each
    // query would use up a frame of a limited hold or route step. An "override" of -1 means none,
    // and the axes matter only when "override_axes_valid" is true.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,\"override_"
        "frames\":%d,"
        "\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%"
        "u],"
        "\"override_axes_valid\":%s,\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u]"
        ","
        "\"host_lt\":%u,\"host_rt\":%u}\n",
        id, unsigned(sio_get_pad_buttons()), slots[0], slots[1], s_input_override, s_input_frames,
        s_pad_type_override, s_input_override_p2, s_input_frames_p2, s_axis_st[0], s_axis_st[1], s_axis_st[2],
        s_axis_st[3], flag(s_axis_override), flag(s_host_layer), unsigned(s_host_buttons), s_host_axes[0],
        s_host_axes[1], s_host_axes[2], s_host_axes[3], unsigned(s_host_lt), unsigned(s_host_rt));
}

// ---------------------------------------------------------------- route

void handle_input_route_clear(int id, const char*) {
    route_stop();
    s_input_route_count = 0;
    reply_ok(id);
}

void handle_input_route_append(int id, const char* line) {
    // The query walks the same array and count, so steps are added only while no route is running;
    // a running route keeps the length it started with.
    if (s_input_route_active) return debug_reply_error(id, "input route is active");
    const int frames = json_get_int(line, "frames", 0);
    // A step of 0 frames would never count down in the query, and the route would stay on it for
    // good.
    if (frames <= 0) return debug_reply_error(id, "frames must be positive");
    const int buttons = json_get_int(line, "buttons", -1);
    if (buttons < 0 || buttons > 0xFFFF) return debug_reply_error(id, "buttons must be a 16-bit pad word");
    if (s_input_route_count >= DEBUG_INPUT_ROUTE_STEPS) return debug_reply_error(id, "input route is full");
    s_input_route[s_input_route_count++] = RouteStep{frames, uint16_t(buttons)};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, s_input_route_count);
}

void handle_input_route_start(int id, const char* line) {
    if (s_input_route_count == 0) return debug_reply_error(id, "input route is empty");
    const int at_frame = json_get_int(line, "at_frame", 0);
    // The old port 1 hold is dropped so that it cannot show during the wait for the start frame or
    // come back after the last step. Port 2 and the host layer keep their state.
    s_input_override = -1;
    s_input_frames = 0;
    stick_override_off();
    s_pad_type_override = -1;
    s_input_route_index = 0;
    s_input_route_remaining = uint32_t(s_input_route[0].frames);
    // A start frame already reached means start now. At frame 500, at_frame 600 stores 600 and
    // waits, while at_frame 400 stores 0 and the reply names 500.
    const bool wait = at_frame > 0 && s_frame_count < uint64_t(at_frame);
    s_input_route_start_frame = wait ? uint64_t(at_frame) : 0;
    s_input_route_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}\n", id,
                          s_input_route_count,
                          (unsigned long long)(wait ? uint64_t(at_frame) : s_frame_count));
}

// Keeps the index, unlike route_stop, so the status still shows the step where the route was
// halted. Starting again begins at step 0.
void handle_input_route_stop(int id, const char*) {
    s_input_route_active = 0;
    s_input_route_remaining = 0;
    reply_ok(id);
}

void handle_input_route_status(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}\n", id,
        flag(s_input_route_active), s_input_route_count, s_input_route_index, s_input_route_remaining);
}

// ---------------------------------------------------------------- savestate, rewind, turbo

void handle_savestate(int id, const char* line) {
    // Only a negative or absent slot is refused here; the upper limit is left to the module that
    // takes the request.
    const int slot = json_get_int(line, "slot", -1);
    if (slot < 0) return debug_reply_error(id, "missing slot");
    char op[16];
    if (!json_get_str(line, "op", op, sizeof op)) return debug_reply_error(id, "missing op");
    const bool save = !std::strcmp(op, "save");
    if (!save && std::strcmp(op, "load")) return debug_reply_error(id, "op must be save|load");
    int queued;
    const bool netplay = psx_netplay_active();
    if (netplay) {
        // In a netplay session only the host may save or load, and its requests go through the
        // session instead of straight to the savestate module.
        if (!psx_netplay_is_host())
            return debug_reply_error(id, "savestate refused (netplay guest; host-only)");
        queued = save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
    } else {
        queued = save ? savestate_request_save(slot) : savestate_request_load(slot);
    }
    if (!queued) {
        // The reason the savestate module gave, e.g. a disc without a boot
        // executable or a slot above 11.
        const char* why = savestate_refusal_reason();
        if (!why || !*why) why = netplay ? "the netplay session did not take it" : "not queued";
        char msg[400], escaped[800];
        std::snprintf(msg, sizeof msg, "savestate request refused (%s)", why);
        // The reason is free text placed inside a JSON string, so it is escaped first. The buffer
        // is twice the message size, leaving room for a backslash before each character.
        json_escape_string(escaped, sizeof escaped, msg);
        return debug_reply_error(id, escaped);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, save ? "save" : "load",
                          slot);
}

void handle_savestate_status(int id, const char*) {
    char members[256];
    // Emptied first so that a call that writes nothing still leaves a valid string. The text is a
    // bare member list, and the comma before it is sent only when there is something to follow.
    members[0] = 0;
    savestate_status_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members[0] ? "," : "", members);
}

void handle_snapshot_status(int id, const char*) {
    // Read once, so the address in the reply is the same one the "safe" answer was asked about.
    const uint32_t pc = psx_irq_resume_context_snapshot_pc();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%u,\"site\":%d,\"pc\":\"0x%08X\","
        "\"safe\":%s}",
        id, flag(psx_mod_function_entry_active()), unsigned(psx_snapshot_host_call_depth()),
        int(psx_irq_resume_context_snapshot_site()), pc, flag(psx_irq_resume_context_snapshot_safe_at(pc)));
}

void handle_rewind_status(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u}\n", id,
        flag(psx_rewind_enabled()), flag(psx_rewind_is_open()), flag(psx_rewind_title_blocked()),
        unsigned(psx_rewind_snap_count()));
}

void handle_turbo(int id, const char* line) {
    int v = json_get_int(line, "enabled", -1);
    // "on" is a second name for the key, used only when "enabled" is absent or negative. Any
    // positive value is stored as 1.
    if (v < 0) v = json_get_int(line, "on", -1);
    if (v < 0) return debug_reply_error(id, "missing enabled");
    s_turbo_enabled = v != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void handle_turbo_state(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

// ---------------------------------------------------------------- dirty break

void handle_dirty_break_range(int id, const char* line) {
    uint32_t lo = 0, hi = 0;
    if (!hex_key(line, "lo", &lo)) return debug_reply_error(id, "missing lo");
    if (!hex_key(line, "hi", &hi)) return debug_reply_error(id, "missing hi");
    // The upper bound is exclusive, so equal bounds would match nothing and are refused. A refused
    // request leaves an earlier armed range in place.
    if (lo >= hi) return debug_reply_error(id, "invalid range");
    s_dirty_break_lo = lo;
    s_dirty_break_hi = hi;
    // Drops the previous hit's registers, so nonzero values seen afterwards belong to the new
    // arming.
    s_dirty_break_target = s_dirty_break_ra = s_dirty_break_sp = s_dirty_break_frame = 0;
    std::memset(s_dirty_break_a, 0, sizeof s_dirty_break_a);
    s_dirty_break_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id,
                          lo, hi);
}

// Only disarms; the range, the hit count and the last hit's registers can still be read.
void handle_dirty_break_clear(int id, const char*) {
    s_dirty_break_active = 0;
    reply_ok(id);
}

// After a hit "active" is false and "hits" has gone up by one, which tells a hit apart from a
// range still waiting. "frame" holds the low 32 bits of the frame counter.
void handle_dirty_break_state(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,\"target\":"
        "\"0x%08X\","
        "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":"
        "\"0x%08X\","
        "\"frame\":%u,\"paused\":false}",
        id, flag(s_dirty_break_active), s_dirty_break_lo, s_dirty_break_hi,
        (unsigned long long)s_dirty_break_hits, s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a[0],
        s_dirty_break_a[1], s_dirty_break_a[2], s_dirty_break_a[3], s_dirty_break_sp, s_dirty_break_frame);
}

// ---------------------------------------------------------------- capture mark

void handle_capture_mark(int id, const char* line) {
    char op[16];
    // A request without "op" is a plain status request. All three operations end in the same
    // reply, so a mark or release reports its own result.
    if (!json_get_str(line, "op", op, sizeof op)) std::strcpy(op, "status");
    if (!std::strcmp(op, "mark"))
        place_capture_mark();
    else if (!std::strcmp(op, "release"))
        release_capture_mark();
    else if (std::strcmp(op, "status"))
        return debug_reply_error(id, "op must be status|mark|release");
    // The render thread is synced before the ring spans are read for the reply.
    gl_renderer_render_thread_sync("display_ring");
    uint32_t ring_lo = 0, ring_hi = 0, gp0_lo = 0, gp0_hi = 0;
    debug_image_display_ring_span(&ring_lo, &ring_hi);
    gpu_gp0_ring_frame_span(&gp0_lo, &gp0_hi);
    char path[1024];
    json_escape_string(path, sizeof path, s_capture_wide_path);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\",\"wide_"
        "ok\":%d,"
        "\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
        id, s_capture_frozen, (unsigned long long)s_capture_mark_frame,
        (unsigned long long)s_capture_mark_count, path, s_capture_wide_ok, ring_lo, ring_hi, gp0_lo, gp0_hi,
        (unsigned long long)s_frame_count);
}

}  // extern "C"
