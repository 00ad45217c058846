// Present diagnostics: the present ring (4,096 entries), the load-transition
// ring (512 entries) and the screenshot request slot. Written on the main
// thread by the host frame and presenters; read by the debug server.
//
// Design notes:
// - entry n of a ring lives at n mod capacity; the total only grows, and a
//   reader trusts an entry only while total - n <= capacity.
// - rings are allocated on first write, never cleared during a run.
// - the screenshot path and pending flag are guarded by s_present_shot_mtx;
//   a request only ever names a file inside present_shot_folder().
#include "host/present_diag.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/host_frame.h"
#include "host/host_settings.h"
#include "host/host_switches.h"
#include "host/png_writer.h"
#include "platform/fs.h"
#include "platform/sdl/psx_sdl.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/ws.h"

namespace {

// Keeps two fixed-size histories and a one-slot mailbox for screenshots. Each ring's total is both
// the number of entries written and the next sequence number, so a reader walks the sequence and
// the getters refuse what has been overwritten. A screenshot name goes in through
// present_shot_request, is claimed by the presenting code with present_shot_take, and is encoded
// and saved by present_shot_write. present_shot_done then stores the result and moves the sequence
// counter that a requester can watch.
constexpr uint64_t kPresRingSize = 4096;
constexpr uint64_t kLoadRingSize = 512;

PresentRingEntry* s_pres_ring = nullptr;
uint64_t s_pres_ring_total = 0;
LoadTransitionEntry* s_load_transitions = nullptr;
uint64_t s_load_transition_total = 0;
struct {
    int prev_read = 0, prev_load = 0, prev_turbo = 0;
} s_ltn;  // load_transition_note's previous flags

std::mutex s_present_shot_mtx;
char s_present_shot_path[512] = {};
bool s_present_shot_pending = false;
std::atomic<uint32_t> s_present_shot_seq{0};
int s_present_shot_ok = 0;
std::string s_present_shot_refusal;  // guarded by s_present_shot_mtx
std::filesystem::path s_shot_folder_override;

// The widescreen values the ring records, from the layer's debug record.
struct WsView {
    uint64_t frame;
    int32_t nw_extra;
    uint64_t last_tag_frame;
    uint32_t world_scene, native_43, gte_verts, ovh_prims, veto;
};
WsView ws_view() {
    WsDebugInfo d;
    gpu_ws_get_debug(&d);
    WsView v{};
    v.frame = d.cur_frame;
    v.nw_extra = d.nw_extra;
    // The distance is taken modulo 2^32 and subtracted from the current frame, so a low word that
    // wrapped since the tag still gives a small age: low words 5 and 0xFFFFFFFE are 7 apart.
    v.last_tag_frame = d.cur_frame - (uint32_t)((uint32_t)d.cur_frame - (uint32_t)d.last_tag_frame);
    v.world_scene = d.game_mode ? 1 : 0;
    v.native_43 = d.present_native_43 ? 1 : 0;
    // Negative counts become 0 before the cast; -1 would otherwise turn into 4294967295 and be
    // recorded as 65535.
    v.gte_verts = d.gte_verts < 0 ? 0 : (uint32_t)d.gte_verts;
    v.ovh_prims = d.ovh_prims < 0 ? 0 : (uint32_t)d.ovh_prims;
    v.veto = d.veto ? 1 : 0;
    return v;
}

// Saturates instead of wrapping: 70000 is stored as 65535, not 4464.
uint16_t clamp16(uint64_t v) {
    return v > 65535 ? 65535 : static_cast<uint16_t>(v);
}

}  // namespace

extern "C" PresentRingEntry* present_ring_commit(uint8_t kind, uint16_t display_width, uint16_t shown_height,
                                                 uint16_t source_width) {
    const WsView ws = ws_view();
    if (!s_pres_ring)
        s_pres_ring = static_cast<PresentRingEntry*>(std::calloc(kPresRingSize, sizeof(PresentRingEntry)));
    // The total has not moved yet, so a failed allocation loses this entry only and the next
    // commit tries again. Callers must accept null.
    if (!s_pres_ring) return nullptr;
    PresentRingEntry* e = &s_pres_ring[s_pres_ring_total % kPresRingSize];
    ++s_pres_ring_total;
    e->frame = static_cast<uint32_t>(ws.frame);
    e->display_width = display_width;
    e->shown_height = shown_height;
    e->source_width = source_width;
    e->nw_extra = ws.nw_extra < 0 ? 0 : clamp16(static_cast<uint64_t>(ws.nw_extra));
    e->kind = kind;
    // A reused slot still holds an entry from 4096 commits ago, so each field is written again.
    // The caller may set fallback and correct kind through the returned pointer once it knows what
    // was really shown.
    e->fallback = 0;
    e->world_scene = ws.world_scene ? 1 : 0;
    e->native_43 = ws.native_43 ? 1 : 0;
    const int64_t age = static_cast<int64_t>(ws.frame - ws.last_tag_frame);
    e->tag_age = (age > INT32_MAX || age < INT32_MIN) ? 0x7FFFFFFF : static_cast<int32_t>(age);
    e->gte_verts = clamp16(ws.gte_verts);
    e->overlay_prims = clamp16(ws.ovh_prims);
    e->backdrop_veto = ws.veto ? 1 : 0;
    return e;
}

extern "C" uint64_t present_ring_total(void) {
    return s_pres_ring_total;
}

extern "C" int present_ring_get(uint64_t seq, PresentRingEntry* out) {
    const uint64_t total = s_pres_ring_total;  // read first: entries may be overwritten behind it
    // With a total of 5000 the oldest readable entry is 904, exactly 4096 back; 903 is refused
    // because entry 4999 now sits in its slot.
    if (!out || !s_pres_ring || seq >= total || total - seq > kPresRingSize) return 0;
    *out = s_pres_ring[seq % kPresRingSize];
    return 1;
}

extern "C" void load_transition_note(int data_read, int loading, int accelerated, uint32_t loading_run) {
    // Flags are reduced to 0 or 1 first, so a caller passing 2 after 1 causes no entry. A change
    // in loading_run alone causes none either, and the first call records nothing while all three
    // flags are 0.
    data_read = data_read ? 1 : 0;
    loading = loading ? 1 : 0;
    accelerated = accelerated ? 1 : 0;
    if (data_read == s_ltn.prev_read && loading == s_ltn.prev_load && accelerated == s_ltn.prev_turbo) return;
    if (!s_load_transitions)
        s_load_transitions =
            static_cast<LoadTransitionEntry*>(std::calloc(kLoadRingSize, sizeof(LoadTransitionEntry)));
    if (!s_load_transitions) return;
    LoadTransitionEntry* e = &s_load_transitions[s_load_transition_total % kLoadRingSize];
    ++s_load_transition_total;
    e->frame = static_cast<uint32_t>(s_frame_count);
    e->time_ms = static_cast<uint32_t>(psdl::GetTicks());
    e->loading_run = clamp16(loading_run);
    e->data_read = static_cast<uint8_t>(data_read);
    e->loading = static_cast<uint8_t>(loading);
    e->accelerated = static_cast<uint8_t>(accelerated);
    // Remembered only after the entry is written: if the allocation above failed, the change is
    // still seen as new on the next call.
    s_ltn.prev_read = data_read;
    s_ltn.prev_load = loading;
    s_ltn.prev_turbo = accelerated;
}

extern "C" uint64_t load_transition_total(void) {
    return s_load_transition_total;
}

extern "C" int load_transition_get(uint64_t seq, LoadTransitionEntry* out) {
    const uint64_t total = s_load_transition_total;
    if (!out || !s_load_transitions || seq >= total || total - seq > kLoadRingSize) return 0;
    *out = s_load_transitions[seq % kLoadRingSize];
    return 1;
}

std::string present_shot_check_name(const char* name) {
    if (!name || !*name) return "The screenshot name is empty.";
    const std::string n(name);
    // 511 characters plus the terminator fill the 512-byte slot, so a name that passes is never
    // cut by snprintf. Testing the length first also bounds the messages below, which quote the
    // whole name.
    if (n.size() > 511)
        return "The screenshot name '" + n.substr(0, 64) + "...' is longer than 511 characters.";
    if (n.find('/') != std::string::npos || n.find('\\') != std::string::npos)
        return "The screenshot name '" + n +
               "' contains a folder separator; only a file name inside the screenshots folder is accepted.";
    if (n.find("..") != std::string::npos)
        return "The screenshot name '" + n +
               "' contains '..'; only a file name inside the screenshots folder is accepted.";
    // Unsigned matters here: where char is signed, bytes from 0x80 up, as in UTF-8 names, would be
    // negative and count as control characters.
    for (unsigned char c : n)
        if (c < 0x20) return "The screenshot name contains a control character.";
    return {};
}

extern "C" int present_shot_request(const char* path) {
    std::string why;
    if (g_headless)
        why = "Screenshots are not available in headless runs.";
    else if (g_video_renderer == 2)
        why = "Screenshots are not available with the Vulkan presenter.";
    else
        why = present_shot_check_name(path);
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    s_present_shot_refusal = why;
    // A refusal returns before the slot is touched, so an earlier request that is still pending
    // stays in place.
    if (!why.empty()) {
        std::fprintf(stderr, "karvo: screenshot refused: %s\n", why.c_str());
        return 0;
    }
    std::snprintf(s_present_shot_path, sizeof s_present_shot_path, "%s", path);
    s_present_shot_pending = true;  // a pending request is replaced
    return 1;
}

std::string present_shot_refusal() {
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    return s_present_shot_refusal;
}

extern "C" int present_shot_take(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending) return 0;
    std::snprintf(buf, static_cast<size_t>(size), "%s", s_present_shot_path);
    // Cleared under the same lock as the copy, so one request goes to one taker. That taker owes a
    // present_shot_done, or a requester watching the sequence waits in vain.
    s_present_shot_pending = false;
    return 1;
}

extern "C" void present_shot_done(int ok) {
    // The result is stored before the counter moves, so whoever sees the new count finds the
    // result already there.
    s_present_shot_ok = ok != 0;
    s_present_shot_seq.fetch_add(1);
}

extern "C" uint32_t present_shot_seq(void) {
    return s_present_shot_seq.load();
}
extern "C" int present_shot_ok(void) {
    return s_present_shot_ok;
}

std::filesystem::path present_shot_folder() {
    if (!s_shot_folder_override.empty()) return s_shot_folder_override;
    return platform::executable_dir() / "screenshots";
}

bool present_shot_write(const char* name, const uint8_t* rgb, int width, int height, std::string* error) {
    // Each way out of this function reports exactly once, through this helper or at the end;
    // callers must not call present_shot_done again.
    auto fail = [&](std::string why) {
        if (error) *error = why;
        std::fprintf(stderr, "karvo: screenshot failed: %s\n", why.c_str());
        present_shot_done(0);
        return false;
    };
    std::string why = present_shot_check_name(name);
    if (!why.empty()) return fail(why);
    if (!rgb || width <= 0 || height <= 0) return fail("There is no picture to write.");
    // Encode into memory first so the target is only ever replaced whole.
    char* mem = nullptr;
    size_t mem_len = 0;
    FILE* f = open_memstream(&mem, &mem_len);
    if (!f) return fail("Memory for the PNG could not be allocated.");
    const int ok = png_write_channels(f, rgb, width, height);
    // Closing the memory stream settles mem and mem_len, so it comes before they are used. The
    // buffer belongs to the caller even when encoding failed, hence the free on each path below.
    std::fclose(f);
    if (!ok) {
        std::free(mem);
        return fail("The PNG could not be encoded.");
    }
    const std::filesystem::path folder = present_shot_folder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::free(mem);
        return fail("The screenshots folder '" + folder.string() + "' could not be created: " + ec.message() +
                    ".");
    }
    std::string werr;
    const bool wrote = platform::write_file_atomic(folder / name, mem, mem_len, &werr);
    std::free(mem);
    if (!wrote) return fail(werr);
    present_shot_done(1);
    return true;
}

bool present_shot_service(const uint8_t* rgb, int width, int height) {
    char name[512];
    if (!present_shot_take(name, sizeof name)) return false;
    // The return value tells that a request was consumed, not that it was saved; a failed write
    // shows up in present_shot_ok.
    present_shot_write(name, rgb, width, height, nullptr);
    return true;
}

void present_diag_reset_for_tests() {
    // Pointers and totals are cleared together so the next write allocates a zeroed ring and
    // numbering restarts at 0. The folder override is kept.
    std::free(s_pres_ring);
    s_pres_ring = nullptr;
    s_pres_ring_total = 0;
    std::free(s_load_transitions);
    s_load_transitions = nullptr;
    s_load_transition_total = 0;
    s_ltn = {};
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    s_present_shot_path[0] = 0;
    s_present_shot_pending = false;
    s_present_shot_seq = 0;
    s_present_shot_ok = 0;
    s_present_shot_refusal.clear();
}

void present_shot_set_folder_for_tests(const std::filesystem::path& folder) {
    s_shot_folder_override = folder;
}
