// End-to-end runs (see e2e_harness.h). The parent forks; the child brings the
// machine up as the program's headless bring-up does (built-in BIOS, the
// asked renderer and scale, devices, disc, cards, and for OpenGL the hidden
// window and its context), installs its own VBlank hook in place of the host
// frame, and runs the scheduler. The hook counts VBlanks, applies
// the script, drains the SPU ring, reads out the display at the asked frames
// and, at the last one, writes everything to a result file and ends the child.
//
// Design notes:
// - Frame k's pad state is set in VBlank k's hook, before the kernel's
//   VBlank handler reads the pad: the guest sees it at that VBlank.
// - The SPU renders lazily by guest cycle; the hook and the mid-frame pump
//   catch it up and take every sample, so none is dropped and the split
//   points do not change the samples.
// - The child never returns into the caller: it ends with _exit, so nothing
//   of the parent (test framework state, buffered output) runs twice.
// - OpenGL: the parent starts the private Xvfb (the child's _exit would skip
//   its destructor) and the child only connects to it; the context lives
//   and dies with the child.
#include "support/e2e_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "debug/debug_server.h"
#include "host/audio_pump.h"
#include "host/savestate_notify.h"
#include "host/disc_choice.h"
#include "host/host_settings.h"
#include "host/host_switches.h"
#include "host/present_diag.h"
#include "host/startup.h"
#include "host/window_modes.h"
#include "include/psx_cpu_state.h"
#include "include/psx_runtime.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_disc.h"
#include "mods/text_xlate.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/memcard.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_shadow.h"
#include "runtime/disc/iso_reader.h"
#include "runtime/exec/bios_hle.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/ws.h"
#include "state/boot_state.h"
#include "state/psx_rewind.h"
#include "state/rbe_snap_ring.h"
#include "state/savestate.h"
#include "runtime/gpu/gpu_render.h"
#include "platform/sdl/psx_sdl.h"
#include "render/gl/gl_rt_control.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/vk/gpu_vk_renderer.h"
#include "render/vk/vk_context.h"
#include "render/hdtex/gpu_hd_textures.h"
#include "runtime/gpu/pgxp_session.h"
#include "state/guest_tty.h"
#include "support/xvfb_display.h"

// Runs a disc in a forked child and brings what it recorded back through a file. run_disc starts
// the child, child_main brings the machine up and enters the scheduler, and from then on the
// VBlank hook does the work of each frame until child_finish writes the result. The hook and the
// savestate and rewind callbacks share s_run; when a state is loaded, the callbacks cut its
// records back so that they follow one timeline. encode and decode must handle the same fields in
// the same order, because the file carries no field names.
extern uint64_t s_frame_count;

#include <stb_image_write.h>
#include <stb_image.h>

namespace fs = std::filesystem;

namespace karvo_e2e {

// ---------------------------------------------------------------------------
// Script

InputScript& InputScript::press(uint16_t buttons, uint32_t from, uint32_t count) {
    // The range is half open: from 10 with count 5 holds the buttons at frames 10 to 14. The 128s
    // are centred sticks and are ignored, as has_sticks is false.
    steps_.push_back({from, from + count, buttons, false, 128, 128, 128, 128});
    return *this;
}

InputScript& InputScript::sticks(uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, uint32_t from, uint32_t count) {
    steps_.push_back({from, from + count, 0, true, lx, ly, rx, ry});
    // One stick step anywhere makes the pad analog for the whole run, since child_main sets the
    // pad type before the first frame.
    analog_ = true;
    return *this;
}

// Overlapping steps combine: buttons are ORed together, while for the sticks the step added last
// wins.
PadState InputScript::at(uint32_t frame) const {
    PadState s;
    for (const Step& st : steps_) {
        if (frame < st.from || frame >= st.to) continue;
        s.buttons |= st.buttons;
        if (st.has_sticks) s.lx = st.lx, s.ly = st.ly, s.rx = st.rx, s.ry = st.ry;
    }
    return s;
}

// ---------------------------------------------------------------------------
// Result helpers

Frame Frame::wide() const {
    // Promotes the wide picture to the main one, so write_png and check_golden can take it like
    // any other frame. If no wide picture was read, the size is that of an empty frame, which
    // write_png refuses.
    Frame f;
    f.frame = frame;
    f.width = wide_width;
    f.height = wide_height;
    f.display_x = display_x;
    f.display_y = display_y;
    f.display_off = display_off;
    f.rgb = wide_rgb;
    return f;
}

// The same promotion for the full-size picture.
Frame Frame::hires() const {
    Frame f;
    f.frame = frame;
    f.width = hires_width;
    f.height = hires_height;
    f.display_x = display_x;
    f.display_y = display_y;
    f.display_off = display_off;
    f.rgb = hires_rgb;
    return f;
}

// The number is the one read_display stored, counted from the anchor. The pointer leads into
// frames and ends with it; null means that VBlank was not captured.
const Frame* RunResult::frame(uint32_t vblank) const {
    for (const Frame& f : frames)
        if (f.frame == vblank) return &f;
    return nullptr;
}

// Carriage returns are dropped, and a last line without a newline is still returned.
std::vector<std::string> RunResult::tty_lines() const {
    std::vector<std::string> out;
    std::string line;
    for (char c : tty) {
        if (c == '\r') continue;
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

// tty_at_frame[k] is the byte total after VBlank k + 1, so the first total that reaches the end of
// the text names the VBlank. With the text at 10, 5 bytes long, and totals 8, 12, 20, the end is
// 15 and the answer is 3. The count is from the start of the run, not from the anchor, and 0 means
// the text was not found.
uint32_t RunResult::tty_frame(const std::string& text) const {
    const size_t at = tty.find(text);
    if (at == std::string::npos) return 0;
    // Text that came after the last counted VBlank falls through the loop and is credited to that
    // VBlank.
    for (size_t k = 0; k < tty_at_frame.size(); ++k)
        if (tty_at_frame[k] >= at + text.size()) return uint32_t(k + 1);
    return uint32_t(tty_at_frame.size());
}

// One channel between two frames counted from the anchor. With anchor 100 and from 10, at() reads
// entry 109, the number of sample pairs taken by the end of VBlank 110. Frames past the recording
// clamp to its end, and a reversed range gives an empty result.
std::vector<int16_t> RunResult::channel(int ch, uint32_t from, uint32_t to) const {
    auto at = [&](uint32_t rel) -> size_t {
        const uint32_t k = rel + anchor;
        if (k == 0) return 0;
        if (k > audio_at_frame.size()) return audio.size() / 2;
        return audio_at_frame[k - 1];
    };
    const size_t a = at(from), b = std::max(a, at(to));
    std::vector<int16_t> out;
    out.reserve(b - a);
    // Samples are interleaved, so pair i is at 2i for the left channel and 2i + 1 for the right.
    for (size_t i = a; i < b && 2 * i + 1 < audio.size(); ++i) out.push_back(audio[2 * i + (ch ? 1 : 0)]);
    return out;
}

double rms(const std::vector<int16_t>& s) {
    if (s.empty()) return 0;
    double sum = 0;
    for (int16_t v : s) sum += double(v) * v;
    return std::sqrt(sum / double(s.size()));
}

// Estimates the pitch from rising crossings. Measuring from the first to the last crossing leaves
// out the partial cycles at both ends: 11 crossings spread over 1000 samples are 10 periods, so
// 441 Hz. A signal that stays within the band gives 0.
double zero_cross_hz(const std::vector<int16_t>& s) {
    // Hysteresis keeps interpolation ripple near zero from counting twice.
    const int16_t band = 256;
    size_t first = 0, last = 0, n = 0;
    bool low = false, seen_low = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] < -band) low = seen_low = true;
        if (low && s[i] > band) {
            low = false;
            if (!seen_low) continue;
            if (n == 0) first = i;
            last = i;
            n++;
        }
    }
    // One crossing spans no period, and the division below would be by zero.
    if (n < 2) return 0;
    return 44100.0 * double(n - 1) / double(last - first);
}

// The Goertzel recurrence: a single frequency bin without a full transform. The scaling by 2/N
// returns the amplitude, so a sine with peak 12000 reads about 12000 when the samples hold whole
// cycles of it.
double tone_level(const std::vector<int16_t>& s, double hz) {
    if (s.empty()) return 0;
    const double w = 2.0 * M_PI * hz / 44100.0, c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t v : s) {
        const double s0 = double(v) + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
    return 2.0 * std::sqrt(re * re + im * im) / double(s.size());
}

uint64_t fnv1a(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t h = 1469598103934665603ull;
    // The byte is mixed in before the multiplication, so the result depends on the order of bytes
    // as well as their values. With n of 0 the starting value comes back.
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

bool write_png(const fs::path& path, const Frame& f) {
    // The encoder reads width * height * 3 bytes without knowing the buffer's length, so a
    // mismatch must be turned away here.
    if (f.width == 0 || f.height == 0 || f.rgb.size() != size_t(f.width) * f.height * 3) return false;
    return stbi_write_png(path.c_str(), int(f.width), int(f.height), 3, f.rgb.data(), int(f.width) * 3) != 0;
}

bool read_png(const fs::path& path, Frame& f) {
    // The program's stb_image is built without stdio: decode from memory.
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.empty()) return false;
    int w = 0, h = 0, n = 0;
    // The last argument asks for three channels whatever the file holds, to match Frame's layout.
    // The holder frees the pixels on either return.
    std::unique_ptr<uint8_t, void (*)(void*)> px(
        stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 3), stbi_image_free);
    if (!px) return false;
    f.width = uint32_t(w);
    f.height = uint32_t(h);
    f.rgb.assign(px.get(), px.get() + size_t(w) * h * 3);
    return true;
}

// Counts pixels, not channels: the break stops at the first channel out of tolerance. With tol 2,
// 100 against 102 passes and 100 against 103 counts. Pictures of different size give -1, so
// callers can tell that from zero differences.
int mismatched_rgb(const Frame& a, const Frame& b, int tol) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return -1;
    int bad = 0;
    for (size_t i = 0; i + 2 < a.rgb.size(); i += 3)
        for (int c = 0; c < 3; ++c) {
            const int d = int(a.rgb[i + size_t(c)]) - int(b.rgb[i + size_t(c)]);
            if (d > tol || d < -tol) {
                ++bad;
                break;
            }
        }
    return bad;
}

// Returns an empty string on a match and a message otherwise. The comparison is exact, with no
// tolerance, and a picture that differs is saved in work_dir for a look.
std::string check_golden(const Frame& f, const fs::path& golden_dir, const std::string& name,
                         const fs::path& work_dir) {
    const fs::path golden = golden_dir / (name + ".png");
    const char* update = std::getenv("KARVO_UPDATE_GOLDENS");
    std::error_code ec;
    // In update mode the golden is replaced and nothing is compared. An empty value or one
    // starting with 0 leaves the mode off.
    if (update && update[0] && update[0] != '0') {
        fs::create_directories(golden_dir, ec);
        return write_png(golden, f) ? std::string() : "cannot write the golden " + golden.string();
    }
    Frame want;
    if (!read_png(golden, want))
        return "no readable golden " + golden.string() + " (KARVO_UPDATE_GOLDENS=1 writes it)";
    const fs::path got = work_dir / (name + ".png");
    fs::create_directories(work_dir, ec);
    if (want.width != f.width || want.height != f.height) {
        write_png(got, f);
        return "frame is " + std::to_string(f.width) + "x" + std::to_string(f.height) + ", golden " +
               std::to_string(want.width) + "x" + std::to_string(want.height) + "; this run's frame: " +
               got.string();
    }
    size_t differ = 0, first = 0;
    // The counter's old value is 0 at the first difference alone, so first keeps that pixel. In a
    // picture 320 wide, index 645 is reported as (5, 2).
    for (size_t i = 0; i + 2 < f.rgb.size(); i += 3)
        if (std::memcmp(&f.rgb[i], &want.rgb[i], 3) != 0 && differ++ == 0) first = i / 3;
    if (differ == 0) return {};
    write_png(got, f);
    return std::to_string(differ) + " pixels differ from " + golden.string() + ", the first at (" +
           std::to_string(first % f.width) + ", " + std::to_string(first / f.width) + "); this run's frame: " +
           got.string();
}

// Finds the program the disc boots and reads its load address and size from the executable header.
// Each output pointer may be null, and the outputs are written only on success.
bool disc_boot_program(const fs::path& disc, uint32_t* load, uint32_t* size, std::string* name) {
    PS1::ISOReader r;
    if (!r.Open(disc.string())) return false;
    std::string boot;
    std::vector<uint8_t> cnf(2048, 0);
    // One byte less than the buffer is asked for, so the text is followed by a zero.
    const uint64_t got = r.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size() - 1);
    if (got > 0) {
        const std::string text(reinterpret_cast<const char*>(cnf.data()), size_t(got));
        // The search runs on a lower-case copy, but the name is cut from the original text, so its
        // case is kept. A value of cdrom:\MAIN.EXE;1 gives MAIN.EXE: the leading slashes are
        // skipped and the version after the semicolon is left out.
        std::string low = text;
        for (char& c : low) c = char(std::tolower(static_cast<unsigned char>(c)));
        size_t at = low.find("cdrom:");
        if (at != std::string::npos) {
            at += 6;
            while (at < text.size() && (text[at] == '\\' || text[at] == '/')) ++at;
            while (at < text.size() && !std::strchr(" \t\r\n;", text[at]) && text[at]) boot += text[at++];
        }
    }
    // The console's default program name, used when SYSTEM.CNF is absent or names no cdrom: path.
    if (boot.empty()) boot = "PSX.EXE";
    std::vector<uint8_t> head(2048, 0);
    // The header fills a whole sector, so a shorter read is not an executable.
    if (r.ReadFile(boot, head.data(), head.size()) != head.size() || std::memcmp(head.data(), "PS-X EXE", 8) != 0)
        return false;
    auto le32 = [&](size_t o) {
        return uint32_t(head[o]) | uint32_t(head[o + 1]) << 8 | uint32_t(head[o + 2]) << 16 |
               uint32_t(head[o + 3]) << 24;
    };
    if (load) *load = le32(0x18);
    if (size) *size = le32(0x1C);
    if (name) *name = boot;
    return true;
}

// ---------------------------------------------------------------------------
// Result file: little-endian fields in a fixed order.

namespace {

// Written at both ends of the file. The closing one shows that the reader is still in step after
// the last field.
constexpr uint32_t kMagic = 0x4532454Bu;  // "KE2E"

// Collects the whole file in memory, so child_finish can write it in one call.
struct Writer {
    std::vector<uint8_t> b;
    void u32(uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
    void u64(uint64_t v) {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    void bytes(const void* p, size_t n) {
        // The prefix counts bytes, not elements, which is why encode multiplies by the element
        // size and the reader divides by it.
        u64(n);
        b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    }
};

// Errors stick: once bad is set it stays set, so decode can read on and test it at the end instead
// of after each field. It refers to the caller's buffer, which must outlive it.
struct Reader {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    bool bad = false;
    uint32_t u32() {
        if (at + 4 > b.size()) {
            bad = true;
            return 0;
        }
        const uint32_t v = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
        at += 4;
        return v;
    }
    uint64_t u64() {
        // The low half has its own statement because the order of two calls within one expression
        // is not fixed.
        const uint64_t lo = u32();
        return lo | uint64_t(u32()) << 32;
    }
    template <class T>
    void bytes(std::vector<T>& out) {
        const uint64_t n = u64();
        // at stays within the buffer, so the subtraction cannot wrap, whereas at + n could
        // overflow with a damaged length. A length that does not divide into whole elements is
        // refused as well.
        if (bad || n > b.size() - at || n % sizeof(T)) {
            bad = true;
            return;
        }
        out.resize(n / sizeof(T));
        // An empty vector may have a null data pointer, which memcpy must not be given.
        if (n) std::memcpy(out.data(), b.data() + at, n);
        at += n;
    }
};

// Any field added here needs the matching read in decode at the same place. Arrays of wider
// elements are stored as they lie in memory, which holds because writer and reader are the same
// program on the same machine.
std::vector<uint8_t> encode(const RunResult& r) {
    Writer w;
    w.u32(kMagic);
    w.u32(r.program_returned ? 1 : 0);
    w.u32(r.frames_run);
    w.u32(r.anchor);
    w.u32(uint32_t(r.frames.size()));
    for (const Frame& f : r.frames) {
        w.u32(f.frame);
        w.u32(f.width);
        w.u32(f.height);
        w.u32(f.display_x);
        w.u32(f.display_y);
        w.u32(f.display_off ? 1 : 0);
        w.bytes(f.rgb.data(), f.rgb.size());
        w.u32(f.hires_width);
        w.u32(f.hires_height);
        w.bytes(f.hires_rgb.data(), f.hires_rgb.size());
        w.bytes(f.vram.data(), f.vram.size() * 2);
        w.u64(uint64_t(f.vram_diff));
        w.u64(uint64_t(f.hd_unready));
        w.u64(uint64_t(f.hd_matched));
        w.u32(f.wide_width);
        w.u32(f.wide_height);
        w.bytes(f.wide_rgb.data(), f.wide_rgb.size());
    }
    w.bytes(r.audio.data(), r.audio.size() * 2);
    w.bytes(r.audio_at_frame.data(), r.audio_at_frame.size() * 4);
    w.bytes(r.card1.data(), r.card1.size());
    w.bytes(r.card2.data(), r.card2.size());
    w.bytes(r.tty.data(), r.tty.size());
    w.bytes(r.tty_at_frame.data(), r.tty_at_frame.size() * 4);
    w.u32(uint32_t(r.state_events.size()));
    for (const RunResult::StateEvent& e : r.state_events) {
        w.u32(e.load ? 1 : 0);
        w.u32(uint32_t(e.slot));
        w.u32(e.ok ? 1 : 0);
        w.u32(e.frame);
    }
    w.u32(r.rewind_captures);
    w.bytes(r.rewind_loads.data(), r.rewind_loads.size() * 4);
    w.u32(r.rewind_held);
    w.u64(r.rewind_held_bytes);
    w.u64(r.rewind_whole_bytes);
    w.bytes(r.ram.data(), r.ram.size());
    const RunStats& s = r.stats;
    w.u64(s.guest_cycles);
    w.u64(s.interp_insns);
    w.u64(s.native_handoffs);
    w.u64(s.bios_static_hits);
    w.u64(s.text_native_blocked);
    w.u32(s.game_native_frames);
    w.u32(s.text_guard_armed ? 1 : 0);
    w.u32(s.game_lo);
    w.u32(s.game_hi);
    uint64_t secs;
    // The bits of the double are stored unchanged, so no rounding happens on the way.
    std::memcpy(&secs, &s.run_seconds, 8);
    w.u64(secs);
    w.u64(s.peak_rss_kb);
    w.u32(uint32_t(s.renderer));
    w.u32(uint32_t(s.scale));
    w.u64(s.rt_records);
    w.u64(s.rt_frames);
    w.u32(s.rt_on_at_end ? 1 : 0);
    uint64_t cpu;
    std::memcpy(&cpu, &s.main_cpu_seconds, 8);
    w.u64(cpu);
    w.u32(uint32_t(s.rt_acquire_reasons.size()));
    for (const std::string& why : s.rt_acquire_reasons) w.bytes(why.data(), why.size());
    w.u32(uint32_t(s.ws_mode));
    w.bytes(s.fg_json.data(), s.fg_json.size());
    w.u64(s.idle_skips);
    w.u64(s.idle_skipped_cycles);
    w.u32(kMagic);
    return w.b;
}

// On failure r may be partly filled; run_disc replaces it in that case.
bool decode(const std::vector<uint8_t>& bytes, RunResult& r) {
    Reader rd{bytes};
    if (rd.u32() != kMagic) return false;
    r.program_returned = rd.u32() != 0;
    r.frames_run = rd.u32();
    r.anchor = rd.u32();
    const uint32_t n = rd.u32();
    // The test of bad ends the loop at the first short read, so a damaged count cannot keep adding
    // empty frames.
    for (uint32_t i = 0; i < n && !rd.bad; ++i) {
        Frame f;
        f.frame = rd.u32();
        f.width = rd.u32();
        f.height = rd.u32();
        f.display_x = rd.u32();
        f.display_y = rd.u32();
        f.display_off = rd.u32() != 0;
        rd.bytes(f.rgb);
        f.hires_width = rd.u32();
        f.hires_height = rd.u32();
        rd.bytes(f.hires_rgb);
        rd.bytes(f.vram);
        f.vram_diff = int64_t(rd.u64());
        f.hd_unready = int64_t(rd.u64());
        f.hd_matched = int64_t(rd.u64());
        f.wide_width = rd.u32();
        f.wide_height = rd.u32();
        rd.bytes(f.wide_rgb);
        r.frames.push_back(std::move(f));
    }
    rd.bytes(r.audio);
    rd.bytes(r.audio_at_frame);
    rd.bytes(r.card1);
    rd.bytes(r.card2);
    // Reader::bytes fills vectors, so strings pass through a temporary one.
    std::vector<char> tty;
    rd.bytes(tty);
    r.tty.assign(tty.begin(), tty.end());
    rd.bytes(r.tty_at_frame);
    const uint32_t events = rd.u32();
    for (uint32_t i = 0; i < events && !rd.bad; ++i) {
        RunResult::StateEvent e;
        e.load = rd.u32() != 0;
        e.slot = int(rd.u32());
        e.ok = rd.u32() != 0;
        e.frame = rd.u32();
        r.state_events.push_back(e);
    }
    r.rewind_captures = rd.u32();
    rd.bytes(r.rewind_loads);
    r.rewind_held = rd.u32();
    r.rewind_held_bytes = rd.u64();
    r.rewind_whole_bytes = rd.u64();
    rd.bytes(r.ram);
    RunStats& s = r.stats;
    s.guest_cycles = rd.u64();
    s.interp_insns = rd.u64();
    s.native_handoffs = rd.u64();
    s.bios_static_hits = rd.u64();
    s.text_native_blocked = rd.u64();
    s.game_native_frames = rd.u32();
    s.text_guard_armed = rd.u32() != 0;
    s.game_lo = rd.u32();
    s.game_hi = rd.u32();
    const uint64_t secs = rd.u64();
    std::memcpy(&s.run_seconds, &secs, 8);
    s.peak_rss_kb = rd.u64();
    s.renderer = int(rd.u32());
    s.scale = int(rd.u32());
    s.rt_records = rd.u64();
    s.rt_frames = rd.u64();
    s.rt_on_at_end = rd.u32() != 0;
    const uint64_t cpu = rd.u64();
    std::memcpy(&s.main_cpu_seconds, &cpu, 8);
    const uint32_t reasons = rd.u32();
    // child_finish collects at most 16 reasons. With a larger count the rest would stay unread and
    // the closing magic would not match.
    for (uint32_t i = 0; i < reasons && i < 16 && !rd.bad; ++i) {
        std::vector<uint8_t> b;
        rd.bytes(b);
        s.rt_acquire_reasons.emplace_back(b.begin(), b.end());
    }
    s.ws_mode = int(rd.u32());
    std::vector<uint8_t> fg;
    rd.bytes(fg);
    s.fg_json.assign(fg.begin(), fg.end());
    s.idle_skips = rd.u64();
    s.idle_skipped_cycles = rd.u64();
    // Both tests are needed: a short file sets bad, while fields out of step can leave it clear
    // and miss the magic.
    return rd.u32() == kMagic && !rd.bad;
}

// ---------------------------------------------------------------------------
// The child's run

struct ChildRun {
    const RunConfig* cfg = nullptr;
    fs::path result_path;
    RunResult result;
    // VBlanks since the reset. A load sets it back, so it names a place on the run's timeline and
    // not the amount of work done.
    uint32_t vblanks = 0;
    bool anchored = false;
    uint64_t tty_seen = 0;   // TTY bytes already looked at for the anchor
    std::string tty_tail;    // the last of them, enough to find the anchor across VBlanks
    std::chrono::steady_clock::time_point start;
    double cpu_start = 0;  // main thread CPU seconds at the reset
    // Where each slot was saved in this run: VBlank count and audio length.
    struct SavePoint {
        bool set = false;
        uint32_t vblanks = 0;
        size_t audio = 0;
    } saves[12];
    // Points into cfg->states, which stays unchanged during the run. It is set when a load is
    // queued and cleared when the notice of a successful load arrives.
    const RunConfig::StateRequest* pending_load = nullptr;
    std::vector<bool> states_queued;  // each request is queued once, even when a load replays its frame
    std::map<uint32_t, SavePoint> rewind_points;  // by rewind tick
    bool widescreen = false;  // the host frame's widescreen refresh runs every VBlank
};
// Null until child_main sets it; the callbacks test it because they are plain functions without a
// context argument.
ChildRun* s_run = nullptr;
CPUState* s_cpu = nullptr;  // the run's one context
// -1 means not measured, which is how it stays without an HD pack or while dumping textures.
int64_t s_hd_unready = -1;  // the frame's matched HD draws without an image
int64_t s_hd_frame_matched = -1;  // the frame's matched HD draws
// The running totals at the previous VBlank, from which hd_frame_counters takes its differences.
uint64_t s_hd_matched = 0, s_hd_ready = 0;

// Ends the child with a reason. child_reason looks for this exact prefix in the log, so the two
// must change together. _Exit skips the exit handlers and static destructors copied from the
// parent by the fork.
[[noreturn]] void child_fail(const std::string& why) {
    std::fprintf(stderr, "e2e: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(3);
}

void take_audio() {
    // Renders up to the present guest cycle first, so what is taken reaches this moment.
    spu_catch_up();
    std::vector<int16_t>& a = s_run->result.audio;
    while (const uint32_t n = spu_output_available()) {
        const size_t at = a.size();
        a.resize(at + size_t(n) * 2);
        // Room is made for what was announced and then cut to what was delivered. With 400 values
        // held and 100 pairs announced the buffer grows to 600; if 80 pairs arrive it ends at 560.
        a.resize(at + size_t(spu_output_pop(a.data() + at, n)) * 2);
    }
}

void midframe_pump() {
    if (s_run) take_audio();
}

// The software renderer's high-resolution target over the displayed area.
void read_software_hires(Frame& f) {
    // The buffer must hold scale * scale pixels for each displayed one, with a row pitch of w * 4
    // bytes. When the renderer declines, the frame keeps its empty full-size fields.
    const int scale = gr_scale();
    const uint32_t w = f.width * uint32_t(scale), h = f.height * uint32_t(scale);
    std::vector<uint32_t> px(size_t(w) * h);
    if (gr_render_display_hires(px.data(), int(w * 4), int(f.display_x), int(f.display_y), int(f.width),
                                int(f.height)) <= 0)
        return;
    f.hires_width = w;
    f.hires_height = h;
    f.hires_rgb.resize(size_t(w) * h * 3);
    // Pixels come as 32-bit words with red in bits 16 to 23, green below it and blue lowest.
    for (size_t i = 0; i < px.size(); ++i) {
        f.hires_rgb[i * 3] = uint8_t(px[i] >> 16);
        f.hires_rgb[i * 3 + 1] = uint8_t(px[i] >> 8);
        f.hires_rgb[i * 3 + 2] = uint8_t(px[i]);
    }
}

// The native-wide surface behind the display, read out as the presenter
// does (display width plus the reveal, at the internal scale).
void read_wide(Frame& f) {
    if (!gr_wide_supported() || !ws_native_wide_active()) return;
    const int s = std::max(1, gr_scale());
    // A display 320 wide with 106 extra columns at scale 2 gives (320 + 106) * 2 = 852. Negative
    // extra counts as none, so the width cannot fall below the display's.
    const uint32_t w = (f.width + uint32_t(std::max(0, ws_nw_extra()))) * uint32_t(s), h = f.height * uint32_t(s);
    std::vector<uint32_t> px(size_t(w) * h);
    if (gr_render_wide_display(px.data(), int(w * 4), int(f.display_x), int(f.display_y), int(f.height)) <= 0) return;
    f.wide_width = w;
    f.wide_height = h;
    f.wide_rgb.resize(size_t(w) * h * 3);
    for (size_t i = 0; i < px.size(); ++i) {
        f.wide_rgb[i * 3] = uint8_t(px[i] >> 16);
        f.wide_rgb[i * 3 + 1] = uint8_t(px[i] >> 8);
        f.wide_rgb[i * 3 + 2] = uint8_t(px[i]);
    }
}

// Reads the picture at native size from the CPU copy of VRAM, then adds what the chosen renderer
// can give at full size. On a GPU renderer the CPU copy must be current, so the hook synchronises
// it before calling this.
Frame read_display(uint32_t vblank) {
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    Frame f;
    f.frame = vblank;
    f.width = di.width;
    f.height = di.height;
    f.display_x = di.display_x;
    f.display_y = di.display_y;
    f.display_off = di.disabled != 0;
    f.rgb.assign(size_t(f.width) * f.height * 3, 0);
    // A display that is switched off gives a black picture of the right size, and the other
    // readouts are skipped.
    if (f.display_off) return f;
    uint8_t* p = f.rgb.data();
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x, p += 3) gpu_display_pixel_rgb(&di, int32_t(x), int32_t(y), p, p + 1, p + 2);
    const RunConfig& cfg = *s_run->cfg;
    if (cfg.renderer == 1) {
        const int scale = gr_scale();
        // A 24-bit picture is not an image of the 16-bit surface: no full-size read.
        if (scale > 1 && !gpu_display_is_depth24()) {
            // The capacity is in pixels: 320x240 at scale 4 is 1228800. The renderer reports the
            // size it wrote in w and h, and those are what the frame records.
            const int32_t cap = int32_t(f.width * f.height) * scale * scale;
            std::vector<uint32_t> px(static_cast<size_t>(cap));
            int32_t w = 0, h = 0;
            if (gl_renderer_read_display_hires(int(f.display_x), int(f.display_y), int(f.width), int(f.height),
                                               px.data(), cap, &w, &h) > 0) {
                f.hires_width = uint32_t(w);
                f.hires_height = uint32_t(h);
                f.hires_rgb.resize(size_t(w) * size_t(h) * 3);
                for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
                    f.hires_rgb[i * 3] = uint8_t(px[i] >> 16);
                    f.hires_rgb[i * 3 + 1] = uint8_t(px[i] >> 8);
                    f.hires_rgb[i * 3 + 2] = uint8_t(px[i]);
                }
            }
        }
        uint32_t count = 0;
        GlDiffRect box{};
        GlDiffSample samples[8] = {};
        int32_t values[8] = {};
        // The field changes only when the comparison was made, so its default stays distinct from
        // a count of zero.
        if (gl_renderer_vram_diff(&count, &box, samples, values) > 0) f.vram_diff = int64_t(count);
    }
    if (cfg.renderer == 0 && gr_scale() > 1 && !gpu_display_is_depth24()) read_software_hires(f);
    if (!f.display_off) read_wide(f);
    // The whole 1024x512 VRAM in 16-bit words, not just the displayed part.
    if (cfg.capture_vram) f.vram.assign(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
    // The counters belong to this VBlank, because the hook refreshes them before it captures.
    f.hd_unready = s_hd_unready;
    f.hd_matched = s_hd_frame_matched;
    return f;
}

// Until the anchor is reached the pad is at rest whatever the script says, since its frames are
// counted from there.
void apply_pad(uint32_t frame) {
    const PadState s = s_run->anchored ? s_run->cfg->pad1.at(frame) : PadState{};
    // The pad register is active low, so the mask is inverted: no button held becomes 0xFFFF, as
    // set at bring-up.
    sio_set_pad_state_slot(0, uint16_t(~s.buttons));
    if (s_run->cfg->pad1.analog()) sio_set_pad_sticks(0, s.lx, s.ly, s.rx, s.ry);
}

// Puts the run's own records back to the save point of a loaded state: the
// machine resumes there, so what was recorded after it happens again.
// The SPU output ring is part of the snapshot: the load put back the frames
// it held at the save point, so the record is cut to what was taken before
// them and the ring is left alone.
void rewind_records(uint32_t vblanks, size_t audio) {
    RunResult& r = s_run->result;
    if (audio <= r.audio.size()) r.audio.resize(audio);
    // The hook increments this first, so after going back to 300 the next VBlank is 301. Both
    // per-VBlank lists are cut to the same length, which keeps entry k - 1 belonging to VBlank k.
    s_run->vblanks = vblanks;
    if (r.audio_at_frame.size() > vblanks) r.audio_at_frame.resize(vblanks);
    if (r.tty_at_frame.size() > vblanks) r.tty_at_frame.resize(vblanks);
    const uint32_t rel = vblanks - r.anchor;
    // A frame captured at the save point's own VBlank stays: the run resumes after it and does not
    // read it again.
    std::erase_if(r.frames, [rel](const Frame& f) { return f.frame > rel; });
    // The pad as the script held it at that frame, as when it was saved:
    // the rest of the frame reads it again.
    if (s_run->anchored) apply_pad(rel);
}

// Sees every savestate notice as the host's on-screen display would.
void on_state_notice(const char* text, int) {
    if (!s_run) return;
    RunResult& r = s_run->result;
    RunResult::StateEvent e;
    int slot = 0;
    if (std::sscanf(text, "Saved slot %d", &slot) == 1) {
        e.ok = true;
    } else if (std::sscanf(text, "Loaded slot %d", &slot) == 1) {
        e.ok = e.load = true;
    } else if (std::sscanf(text, "Save failed slot %d", &slot) == 1) {
    } else if (std::sscanf(text, "Load failed slot %d", &slot) == 1) {
        e.load = true;
    } else {
        slot = 0;  // a refusal
    }
    e.slot = slot - 1;
    // Remembers where the timeline stood at a successful save, for a later load of the same slot.
    if (e.ok && !e.load && e.slot >= 0 && e.slot < 12) s_run->saves[e.slot] = {true, s_run->vblanks, r.audio.size()};
    if (e.ok && e.load && e.slot >= 0 && e.slot < 12) {
        const RunConfig::StateRequest* q = s_run->pending_load;
        // saved_frame gives the place explicitly and takes precedence over a save point of this
        // run. There is no audio length to go with it, so the recorded audio is left whole.
        if (q && q->saved_frame >= 0) {
            rewind_records(r.anchor + uint32_t(q->saved_frame), r.audio.size());
        } else if (s_run->saves[e.slot].set) {
            rewind_records(s_run->saves[e.slot].vblanks, s_run->saves[e.slot].audio);
        }
        s_run->pending_load = nullptr;
        g_audio_cycle_resync = 0;  // the record keeps what the machine produces, as for rewind
    }
    // Taken after the records were put back, so a load is listed at the frame the machine resumes
    // from.
    e.frame = s_run->vblanks - r.anchor;
    r.state_events.push_back(e);
}

// Rewind captures remember where they were taken; an accepted one puts the
// records back there before the guest resumes from it.
void on_rewind(int kind, uint32_t tick) {
    if (!s_run) return;
    RunResult& r = s_run->result;
    if (kind == 0) {
        // After going back the same tick can be captured again; the newer place then replaces the
        // older one.
        s_run->rewind_points[tick] = {true, s_run->vblanks, r.audio.size()};
        ++r.rewind_captures;
        return;
    }
    const auto it = s_run->rewind_points.find(tick);
    // Without a known place the records could not be cut to match the machine, so the run is given
    // up.
    if (it == s_run->rewind_points.end()) child_fail("rewind resumed at a snapshot it never took");
    rewind_records(it->second.vblanks, it->second.audio);
    // The host drops the output queued since the load at its next pump; the
    // record keeps what the machine produced.
    g_audio_cycle_resync = 0;
    r.rewind_loads.push_back(s_run->vblanks - r.anchor);
}

void drive_rewind(uint32_t rel) {
    const RunConfig::Rewind& rw = s_run->cfg->rewind;
    if (!rw.interval) return;
    psx_rewind_note_frame();
    // Going back makes accept_frame come round again. The number of loads already made ends that
    // cycle; without it the run would rewind for ever.
    if (rel != rw.accept_frame || s_run->result.rewind_loads.size() >= rw.times) return;
    if (!psx_rewind_toggle()) child_fail("the rewind panel did not open");
    // A negative step moves towards older snapshots.
    psx_rewind_move(-int(rw.back));
    if (!psx_rewind_accept()) child_fail("the rewind panel had nothing to accept");
}

void queue_states(uint32_t rel) {
    const std::vector<RunConfig::StateRequest>& all = s_run->cfg->states;
    s_run->states_queued.resize(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        const RunConfig::StateRequest& q = all[i];
        if (q.frame != rel || s_run->states_queued[i]) continue;
        // Marked before the request is made. A load takes the run back over its own frame, and
        // without the mark it would be asked for again each time.
        s_run->states_queued[i] = true;
        if (q.load) {
            s_run->pending_load = &q;
            savestate_request_load(q.slot);
        } else {
            savestate_request_save(q.slot);
        }
    }
}

// Gathers what is still held by the devices, writes the result file and ends the child. It runs
// either from the hook at the last frame or after the scheduler returns, which the flag tells
// apart.
[[noreturn]] void child_finish(bool returned) {
    RunResult& r = s_run->result;
    // Taken before the readouts below, so their time is not counted as run time.
    r.stats.run_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - s_run->start).count();
    // Collects what was produced since the last VBlank, so the audio can be longer than the last
    // entry of audio_at_frame.
    take_audio();
    r.program_returned = returned;
    r.frames_run = s_run->vblanks;
    timespec cpu{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0)
        r.stats.main_cpu_seconds = double(cpu.tv_sec) + double(cpu.tv_nsec) * 1e-9 - s_run->cpu_start;
    if (s_run->cfg->renderer == 1) {
        RenderThreadStats st{};
        rt_get_stats(&st);
        r.stats.rt_records = st.records;
        r.stats.rt_frames = st.frames_consumed;
        r.stats.rt_on_at_end = gl_renderer_render_thread_active() != 0;
        RtAcquireEvent ev[16];
        const int n = rt_acquire_events(ev, 16);
        for (int i = 0; i < n; ++i) r.stats.rt_acquire_reasons.emplace_back(ev[i].reason ? ev[i].reason : "?");
        std::vector<char> fg(8192);
        const int len = gl_renderer_frame_gen_json(fg.data(), int(fg.size()));
        // The reported length may exceed the buffer, so it is limited to 8191, leaving out the
        // terminator.
        if (len > 0) r.stats.fg_json.assign(fg.data(), size_t(std::min(len, int(fg.size()) - 1)));
    }
    // Without a ring the rewind figures keep their defaults. Otherwise the used entries are added
    // up as stored, and the newest one is opened to get its whole size for comparison.
    if (const RbeSnapRing* ring = psx_rewind_ring()) {
        for (uint32_t i = 0; i < ring->depth; ++i) {
            if (!ring->entries[i].used) continue;
            ++r.rewind_held;
            r.rewind_held_bytes += ring->entries[i].size;
        }
        rbe_snap_ring_peek(ring, rbe_snap_ring_newest_tick(ring), &r.rewind_whole_bytes);
    }
    for (int port = 0; port < 2; ++port) {
        std::vector<uint8_t>& card = port ? r.card2 : r.card1;
        // An empty vector stands for a card that is absent or could not be exported, so it differs
        // from a blank card.
        if (!memcard_is_present(port)) continue;
        card.assign(MEMCARD_IMAGE_BYTES, 0);
        if (memcard_export_raw(port, card.data()) != 0) card.clear();
    }
    // Asked for explicitly, since _Exit runs no destructor that could do it.
    memcard_flush_all();
    // At most 1 MiB of text is kept for the result.
    std::vector<uint8_t> tty(1u << 20);
    uint64_t total = 0;
    const uint64_t n = psx_guest_tty_snapshot(tty.data(), tty.size(), &total);
    r.tty.assign(reinterpret_cast<const char*>(tty.data()), size_t(n));
    if (s_run->cfg->capture_ram) r.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
    if (!s_run->cfg->final_snapshot.empty() && s_cpu) {
        uint8_t* snap = nullptr;
        size_t n = 0;
        // The PC is cleared in a copy, so the live context stays as it was.
        CPUState copy = *s_cpu;
        copy.pc = 0;  // not a safe point: the resume PC means nothing here
        if (!boot_state_save_buffer_raw(&copy, memory_get_bios_checksum(), 0, &snap, &n)) child_fail("no final snapshot");
        std::FILE* f = std::fopen(s_run->cfg->final_snapshot.c_str(), "wb");
        // fclose is checked too, because buffered bytes may reach the disk only then and fail
        // there. The tests run left to right, so a null file is not written to.
        if (!f || std::fwrite(snap, 1, n, f) != n || std::fclose(f) != 0) child_fail("cannot write the final snapshot");
        std::free(snap);
    }
    r.stats.ws_mode = int(ws_mode);
    r.stats.guest_cycles = psx_get_cycle_count();
    r.stats.idle_skips = g_idle_skip_count;
    r.stats.idle_skipped_cycles = g_idle_skip_cycles;
    r.stats.interp_insns = g_dirty_ram_insns_run;
    r.stats.native_handoffs = g_dirty_ram_native_handoffs;
    r.stats.text_native_blocked = g_text_native_blocked;
    r.stats.bios_static_hits = g_dispatch_static_hits;
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Linux reports this in kilobytes.
    r.stats.peak_rss_kb = uint64_t(ru.ru_maxrss);
    if (!s_run->cfg->hd_texture_root.empty()) {
        gpu_hd_textures_set_dump_enabled(0);  // writes the queued dumps
        gpu_hd_textures_shutdown();
    }
    const std::vector<uint8_t> bytes = encode(r);
    std::FILE* f = std::fopen(s_run->result_path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        child_fail("cannot write the result file " + s_run->result_path.string());
    // _Exit does not flush the streams, so text still buffered would be missing from the log.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

// Per frame: matched HD draws whose image was not ready; the next frames
// get time to decode.
void hd_frame_counters() {
    if (s_run->cfg->hd_texture_root.empty() || s_run->cfg->hd_texture_dump) return;
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    // Differences since the last VBlank: if matched draws go from 100 to 110 and ready ones from
    // 90 to 97, three draws had no image.
    s_hd_unready = int64_t((d.matched_draws - s_hd_matched) - (d.ready_draws - s_hd_ready));
    s_hd_frame_matched = int64_t(d.matched_draws - s_hd_matched);
    s_hd_matched = d.matched_draws;
    s_hd_ready = d.ready_draws;
    if (s_hd_unready > 0) usleep(20000);
}

// VBlanks of a running burst left to keep the render thread drained.
int s_burst_vblanks = 0;

// The render thread's clock with frame generation on (RunConfig).
std::atomic<uint64_t> s_fg_now{0};
uint64_t fg_clock(void*) {
    return s_fg_now.load();
}

// One VBlank in order: optional threads are started, the picture is presented, audio and TTY are
// recorded, the anchor is looked for, and then the capture, state, rewind and pad steps for this
// frame follow. Recording comes before the state requests, so a save point already includes this
// VBlank's entries. At the last frame child_finish takes over and this function does not return.
void on_vblank() {
    ++s_frame_count;  // as the host frame does: the runtime stamps events with it
    const uint32_t k = ++s_run->vblanks;
    // The host frame's aspect and widescreen step.
    if (s_run->widescreen) widescreen_frame_step();
    // With the render thread the host frame's order holds: present, then the
    // frame boundary; the CPU copy is made current only where a capture reads it.
    const bool threaded = s_run->cfg->renderer == 1 && s_run->cfg->render_thread_frames > 0;
    // A run that shows every frame from the GPU, as the host frame does, pays
    // for its GPU work in the present; the CPU copy is then made current only
    // where this harness reads it. Savestates and rewind read it every frame.
    const RunConfig& rc = *s_run->cfg;
    const bool presented = rc.renderer != 0 && rc.present_width > 0 && rc.states.empty() && !rc.rewind.interval;
    const bool lazy = threaded || presented;
    // Brings the CPU copy of VRAM up to date on the GPU renderers; the software renderer needs
    // nothing.
    const auto sync_cpu = [&rc] {
        if (rc.renderer == 1) gl_renderer_sync_cpu();
        if (rc.renderer == 2) vk_renderer_sync_cpu();
    };
    if (s_run->cfg->present_thread && k == 1) {
        // Set before the render thread starts below, which is then expected to bring the present
        // thread up with it. Without a render thread it is started directly.
        gl_renderer_set_present_thread(1, 3);
        if (!threaded && !gl_renderer_present_thread_start()) child_fail("the present thread did not start");
    }
    const bool fg = threaded && s_run->cfg->frame_generation >= 0;
    // Through a burst the render thread keeps up, so no present of it is
    // skipped as stale: the window shows every frame, as without it.
    if (threaded && s_burst_vblanks > 0) {
        --s_burst_vblanks;
        rt_drain();
    }
    if (fg) {
        // The clock of this VBlank, once the last one's records have run.
        rt_drain();
        s_fg_now.store(1000000000ull + uint64_t(k) * 16666667ull);
    }
    // The test clock is installed before frame generation is switched on, and both before the
    // render thread starts, so no generated frame is timed by the real clock.
    if (fg && k == 1) {
        rt_set_clock_for_tests(fg_clock, nullptr);
        gl_renderer_set_frame_generation(1);
        gl_renderer_set_frame_generation_method(s_run->cfg->frame_generation);
        gl_renderer_frame_gen_configure(60.0, 60.0);
    }
    if (threaded && k == 1 && !gl_renderer_render_thread_start(s_run->cfg->render_thread_frames))
        child_fail("the render thread did not start");
    if (threaded && k == 1 && s_run->cfg->present_thread && !gl_renderer_present_thread_active())
        child_fail("the present thread did not start with the render thread");
    // Else a present's work: the GPU's pending draws land and the CPU copy follows.
    if (!lazy) sync_cpu();
    if (s_run->cfg->renderer == 1 && s_run->cfg->present_width > 0) {
        GpuDisplayInfo di{};
        gpu_get_display_info(&di);
        // A display without an area has nothing to show, so a blank picture is presented instead.
        if (di.disabled || !di.width || !di.height)
            gl_renderer_present_blank();
        else
            gl_renderer_present_vram(int(di.display_x), int(di.display_y), int(di.width), int(di.height),
                                     s_run->cfg->post_aa, 1);
    }
    if (s_run->cfg->renderer == 2 && s_run->cfg->present_width > 0) {
        GpuDisplayInfo di{};
        gpu_get_display_info(&di);
        if (di.disabled || !di.width || !di.height)
            vk_renderer_present_blank();
        else
            vk_renderer_present_vram(int(di.display_x), int(di.display_y), int(di.width), int(di.height),
                                     s_run->cfg->post_aa, 1);
    }
    RunResult& r = s_run->result;
    hd_frame_counters();
    take_audio();
    // Audio is drained just before, so this is the number of stereo pairs up to this VBlank. Every
    // VBlank adds one entry here and one to the TTY list.
    r.audio_at_frame.push_back(uint32_t(r.audio.size() / 2));
    uint64_t tty_total = 0;
    uint8_t none = 0;
    // A request for zero bytes brings back the running total alone.
    psx_guest_tty_snapshot(&none, 0, &tty_total);
    r.tty_at_frame.push_back(uint32_t(tty_total));
    // Only native functions write the last entry: in the title's text it is
    // a generated title function.
    const uint32_t entry = g_psx_last_fn_entry;
    // The upper bound is exclusive. Without a boot program both bounds are 0 and no entry matches.
    if (entry >= r.stats.game_lo && entry < r.stats.game_hi) r.stats.game_native_frames++;
    const RunConfig& cfg = *s_run->cfg;
    if (!s_run->anchored) {
        // Without an anchor text the anchor stays 0, so the first VBlank is frame 1. With a text,
        // the VBlank in which it is seen becomes frame 0.
        if (cfg.anchor_text.empty()) {
            s_run->anchored = true;
        } else {
            // Only bytes not looked at before are fetched. The extra byte in the buffer keeps it
            // valid when there is nothing new.
            const uint64_t fresh = std::min<uint64_t>(tty_total - s_run->tty_seen, 65536);
            std::vector<uint8_t> buf(size_t(fresh) + 1);
            const uint64_t got = psx_guest_tty_snapshot(buf.data(), fresh, nullptr);
            s_run->tty_seen = tty_total;
            std::string& tail = s_run->tty_tail;
            tail.append(reinterpret_cast<const char*>(buf.data()), size_t(got));
            if (tail.find(cfg.anchor_text) != std::string::npos) {
                s_run->anchored = true;
                r.anchor = k;
            } else if (tail.size() > cfg.anchor_text.size()) {
                tail.erase(0, tail.size() - cfg.anchor_text.size());
            }
            if (!s_run->anchored && k >= cfg.anchor_limit)
                child_fail("the TTY never printed \"" + cfg.anchor_text + "\" in " + std::to_string(k) + " VBlanks");
        }
    }
    if (s_run->anchored) {
        const uint32_t rel = k - r.anchor;
        // Comes before the end test, so the last frame can be captured too.
        if (std::find(cfg.capture.begin(), cfg.capture.end(), rel) != cfg.capture.end()) {
            if (lazy) sync_cpu();
            r.frames.push_back(read_display(rel));
        }
        if (threaded && cfg.render_thread_stop_at && rel == cfg.render_thread_stop_at) gl_renderer_render_thread_stop();
        if (rel >= cfg.frames) {
            // The final readouts in child_finish look at the machine's memory, so the CPU copy
            // must be current first.
            if (lazy) sync_cpu();
            child_finish(false);
        }
        queue_states(rel);
        drive_rewind(rel);
        apply_pad(rel);
        // The burst starts with the next VBlank's present, once this one's
        // has been swapped. The run is headless to the host, but its present
        // window is real.
        if (cfg.burst.count > 0 && rel + 1 == cfg.burst.frame) {
            if (threaded) rt_drain();
            present_shot_set_folder_for_tests(cfg.burst.folder);
            const bool headless = g_headless;
            g_headless = false;
            // The flag is lowered for this call alone and restored before the answer is looked at.
            const int taken = present_shot_request(cfg.burst.name.c_str());
            g_headless = headless;
            if (taken != 1) child_fail("the screenshot burst was refused: " + present_shot_refusal());
            // One more than the number of shots: each VBlank drains the present before it, so the
            // last shot is drained one VBlank later.
            s_burst_vblanks = cfg.burst.count + 1;
        }
    } else {
        apply_pad(0);
    }
    if (threaded) gl_renderer_render_thread_frame_boundary();
    if (fg) rt_drain();
}

[[noreturn]] void child_main(const RunConfig& cfg, const fs::path& result_path, const fs::path& log_path) {
    // The log is opened before anything can fail, so the reason given by child_fail ends up where
    // the parent reads it.
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::close(log);
    }
    // SIGALRM ends a run that hangs, and run_disc reports that signal as a timeout. A value of 0
    // sets no limit.
    alarm(cfg.timeout_seconds);
    // Static, because the callbacks reach it through s_run for the rest of the process.
    static ChildRun run;
    run.cfg = &cfg;
    run.result_path = result_path;
    s_run = &run;

    const PsxBiosBackend* builtin = psx_bios_bundled();
    if (!builtin) child_fail("this program carries no built-in BIOS unit");
    std::error_code ec;
    if (!fs::is_regular_file(cfg.bios_rom, ec)) child_fail("no BIOS image at " + cfg.bios_rom.string());
    if (!fs::is_regular_file(cfg.disc, ec)) child_fail("no disc image at " + cfg.disc.string());

    if (cfg.renderer < 0 || cfg.renderer > 2) child_fail("renderer " + std::to_string(cfg.renderer) + " is not one the harness runs");
    if (cfg.scale < 1 || cfg.scale > 32) child_fail("internal scale " + std::to_string(cfg.scale) + " is outside 1..32");

    // The title configuration through main's own hand-off, before bring-up
    // as start-up does it.
    if (!cfg.game_toml.empty()) {
        static StartupRecord title;
        title.cli.game_path = fs::absolute(cfg.game_toml).string();
        // A file that is read but holds no title is refused as well, so a run cannot go on with
        // default settings unnoticed.
        if (handoff_title_config(title) >= 0 || !title.has_title)
            child_fail("main's hand-off refused the title configuration " + cfg.game_toml.string());
    }
    if (cfg.aspect_num < 1 || cfg.aspect_den < 1)
        child_fail("display aspect " + std::to_string(cfg.aspect_num) + ":" + std::to_string(cfg.aspect_den) +
                   " is not a positive ratio");
    g_video_aspect_num = cfg.aspect_num;
    g_video_aspect_den = cfg.aspect_den;
    // Compares the ratio with 4:3 by cross-multiplying, without division. 16:9 gives 48 against 36
    // and turns the step on, while 8:6 gives 24 against 24 and does not. A title configuration
    // turns it on at any ratio.
    run.widescreen = !cfg.game_toml.empty() || int64_t(cfg.aspect_num) * 3 != int64_t(cfg.aspect_den) * 4;

    if (cfg.frame_generation > 1 ||
        (cfg.frame_generation >= 0 && (cfg.renderer != 1 || cfg.render_thread_frames < 1)))
        child_fail("frame generation needs OpenGL with the render thread and method 0 (redraw) or 1 (reprojection)");
    if (cfg.burst.count > 0 && (cfg.burst.frame < 1 || cfg.burst.folder.empty()))
        child_fail("a screenshot burst needs a folder and a start frame of 1 or later");
    // Replaces a value inherited from the parent, and changes only the child's environment.
    if (cfg.frame_generation >= 0) setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    if (cfg.burst.count > 0) setenv("PSX_PRESENT_SHOT_BURST", std::to_string(cfg.burst.count).c_str(), 1);
    // Bring-up in the program's order (host/bringup.cpp), headless.
    g_headless = true;
    psx_cycles_reset_for_boot();
    gpu_vblank_clear_deferred_present();
    if (!psx_bios_activate(builtin)) child_fail("the built-in BIOS backend does not activate");
    memory_init(cfg.bios_rom.c_str());
    gl_renderer_set_cpu_auth_dual(cfg.renderer == 1 && cfg.dual_raster ? 1 : 0);
    gr_set_backend(cfg.renderer);
    gpu_init();
    // The other renderers are limited to a scale of 4, so a request for 8 becomes 4. The stats
    // record what the renderer reports later, not what was asked for.
    gr_set_scale(cfg.renderer == 1 ? cfg.scale : std::min(cfg.scale, 4));
    gr_set_texture_filter(0);
    {
        PGXPArmSettings arm{};
        arm.geometry_correction = cfg.pgxp.geometry_correction;
        arm.perspective_texturing = cfg.pgxp.perspective_texturing;
        arm.cpu_mode = cfg.pgxp.cpu_mode;
        PGXPArmResult armed{};
        psx_pgxp_session_arm(&armed, &arm, nullptr);
    }
    gpu_set_screen_kind(0);
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();
    sio_set_pad_connected(0, 1);
    sio_set_pad_analog(0, cfg.pad1.analog() ? 1 : 0, 128, 128, 128, 128);
    sio_set_pad_config_capable(0, 1);
    // No button held; apply_pad keeps this rest state until the anchor.
    sio_set_pad_state_slot(0, 0xFFFF);
    spu_shadow_set_enabled(0);
    spu_init();
    fs::path mounted = cfg.disc;
    if (!cfg.mods_root.empty()) {
        std::string mods_error;
        // A failure here is only logged, while a failed commit below ends the run.
        if (!KarvoV4::mod_runtime_initialize(cfg.mods_root, cfg.mods_game_id, cfg.mods_entry, fs::path(), &mods_error))
            std::fprintf(stderr, "karvo: mods unavailable: %s\n", mods_error.c_str());
        if (!KarvoV4::mod_runtime_commit(cfg.disc, &mods_error, true))
            child_fail("karvo: cannot launch with selected mods: " + mods_error);
        // The mods may supply an image of their own, which is then the one mounted. The boot
        // program further down is still looked up on the original disc.
        if (!KarvoV4::mod_runtime_effective_disc_path().empty()) mounted = KarvoV4::mod_runtime_effective_disc_path();
        mod_runtime_activate_plugins();
    }
    cdrom_init(mounted.c_str());
    if (!cdrom_has_disc()) child_fail("the drive cannot mount " + mounted.string());
    gpu_set_power_on_video_mode(0);
    if (!cfg.mods_root.empty()) mod_runtime_enable_disc_patches();
    if (!cfg.xlate_root.empty()) text_xlate_init(cfg.xlate_root.c_str(), cfg.xlate_language.c_str());
    cdrom_set_game_speed(1);
    const std::string c1 = (cfg.work_dir / "card1.mcd").string(), c2 = (cfg.work_dir / "card2.mcd").string();
    // The slots hold raw pointers into c1 and c2, so both strings must be alive when the cards are
    // set up.
    const MemcardSlotConfig slots[2] = {{c1.c_str(), 1}, {c2.c_str(), 1}};
    memcard_init_slots(cfg.work_dir.c_str(), slots);
    spu_set_output_gate(nullptr);
    psx_set_midframe_audio_pump(midframe_pump);
    psx_guest_tty_reset();

    uint32_t load = 0, size = 0;
    // The address range of the title's program, which the hook uses to recognise native title
    // functions. When nothing is found, both ends stay 0.
    if (disc_boot_program(cfg.disc, &load, &size, nullptr)) {
        run.result.stats.game_lo = load;
        run.result.stats.game_hi = load + size;
    }
    if (cfg.native) {
        // A native run without a load address would have nothing to guard, so it fails instead of
        // running interpreted.
        if (!load) child_fail("the disc names no boot program for the native run");
        arm_text_image_guard("", load, cfg.disc.string());
        run.result.stats.text_guard_armed = dirty_ram_text_image_registered() != 0;
        if (!run.result.stats.text_guard_armed) child_fail("the text guard did not take the boot program");
    }

    if (!cfg.hd_texture_root.empty()) {
        char err[512] = {};
        const int dump = cfg.hd_texture_dump ? 1 : 0;
        // Replacing and dumping exclude each other: 1 - dump switches one off when the other is
        // on.
        if (gpu_hd_textures_configure(cfg.hd_texture_root.c_str(), 1 - dump, dump, err, sizeof err) != 1)
            child_fail(std::string("the HD texture pack does not open: ") + err);
    }
    if (cfg.renderer == 1) {
        // The hidden window of headless OpenGL, on the display the parent gave.
        setenv("DISPLAY", cfg.x_display.c_str(), 1);
        // Both variables must be set before SDL starts, because it picks its video driver and
        // display then.
        setenv("SDL_VIDEODRIVER", "x11", 1);
        if (!psdl::Init(psdl::kInitVideo))
            child_fail(std::string("SDL video cannot start on display ") + cfg.x_display + ": " + psdl::GetError());
        psdl::GL_SetCoreContextAttributes(3, 3);
        const int pw = cfg.present_width;
        // A positive width gives a visible 4:3 window, 960 by 720 for 960. Otherwise the window is
        // hidden and exists to carry the context.
        SDL_Window* win = pw > 0 ? psdl::CreateWindow("karvo present run", pw, pw * 3 / 4, psdl::kWindowOpenGL)
                                 : psdl::CreateWindow("karvo hidden OpenGL validation", 640, 480,
                                                      psdl::kWindowOpenGL | psdl::kWindowHidden);
        if (!win) child_fail(std::string("the hidden OpenGL window cannot be made: ") + psdl::GetError());
        gl_renderer_set_swap_interval(0);
        gl_renderer_set_post_aa(unsigned(cfg.post_aa));
        // The backend is checked as well as the return value, so a run that was to test OpenGL
        // cannot pass on another renderer.
        if (!gl_renderer_init_context(win) || gr_backend() != 1)
            child_fail("no OpenGL context on display " + cfg.x_display + ", and an OpenGL run never falls back to software");
    }
    if (cfg.renderer == 2) {
        // A hidden Vulkan window on the display the parent gave.
        setenv("DISPLAY", cfg.x_display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        if (!psdl::Init(psdl::kInitVideo))
            child_fail(std::string("SDL video cannot start on display ") + cfg.x_display + ": " + psdl::GetError());
        const int pw = cfg.present_width;
        SDL_Window* win = pw > 0 ? psdl::CreateWindow("karvo present run", pw, pw * 3 / 4, psdl::kWindowVulkan)
                                 : psdl::CreateWindow("karvo hidden Vulkan run", 640, 480,
                                                      psdl::kWindowVulkan | psdl::kWindowHidden);
        if (!win) child_fail(std::string("the hidden Vulkan window cannot be made: ") + psdl::GetError());
        vk_renderer_set_present_mode(0);
        // The same double check as for OpenGL, with the Vulkan backend.
        if (!vk_renderer_init_context(win) || gr_backend() != 2)
            child_fail("no Vulkan context on display " + cfg.x_display + ", and a Vulkan run never falls back to software");
    }
    // Read back after the context is up, so the result shows what was used.
    run.result.stats.renderer = gr_backend();
    run.result.stats.scale = gr_scale();

    if (!cfg.states.empty()) {
        const fs::path dir = cfg.state_dir.empty() ? cfg.work_dir / "states" : cfg.state_dir;
        // The load address is part of the configuration; a fixed one stands in when the disc named
        // none.
        savestate_configure(dir.c_str(), memory_get_bios_checksum(), load ? load : 0x80010000u, "openbios",
                            builtin->image ? builtin->image->word_sum : 0);
        savestate_notify_set_notice_sink_for_tests(on_state_notice);
    }
    if (cfg.rewind.interval) {
        psx_rewind_set_enabled(1);
        psx_rewind_set_depth(int(cfg.rewind.depth));
        psx_rewind_set_interval(int(cfg.rewind.interval));
        psx_rewind_configure(memory_get_bios_checksum(), load ? load : 0x80010000u);
        psx_rewind_set_observer(on_rewind);
    }
    gpu_set_vblank_callback(on_vblank);
    // Static, because the memory and interrupt code, the debug server and s_cpu keep pointers into
    // it until the process ends.
    static CPUState cpu;
    psx_cpu_state_create(&cpu);
    s_cpu = &cpu;
    psx_bios_hle_configure(0, cfg.fast_boot ? 1 : 0);
    memory_set_sr_ptr(&cpu.cop0[PSX_CPU_SR]);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_CPU_CAUSE]);
    debug_server_set_cpu(&cpu);
    // Both clocks start after bring-up, so opening the disc and the window is not counted.
    run.start = std::chrono::steady_clock::now();
    timespec t0{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0) == 0) run.cpu_start = double(t0.tv_sec) + double(t0.tv_nsec) * 1e-9;
    psx_scheduler_run(&cpu);
    // Reached only when the scheduler returns by itself; a run that lasts to its last frame ends
    // in the hook.
    child_finish(true);
}

std::string log_tail(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), {});
    // Long logs are cut to their last 4000 bytes, where the reason for a failure is most likely to
    // be.
    if (s.size() > 4000) s = "..." + s.substr(s.size() - 4000);
    return s;
}

// The last "e2e: " line of the child's log, without the prefix.
std::string child_reason(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string line, last;
    while (std::getline(in, line))
        if (line.rfind("e2e: ", 0) == 0) last = line.substr(5);
    return last;
}

}  // namespace

// Runs one disc to its end and waits for it. A failure is told through error with ok left false;
// ok is set at the very end, after the result file has been decoded.
RunResult run_disc(const RunConfig& cfg) {
    RunResult r;
    std::error_code ec;
    if (cfg.work_dir.empty() || !fs::is_directory(cfg.work_dir, ec)) {
        r.error = "the work folder " + cfg.work_dir.string() + " does not exist";
        return r;
    }
    if (cfg.frames == 0) {
        r.error = "a run needs at least one frame";
        return r;
    }
    const fs::path result_path = cfg.work_dir / "e2e_result.bin", log_path = cfg.work_dir / "run.log";
    // A file left by an earlier run in the same folder must not be taken for this one's.
    fs::remove(result_path, ec);
    // OpenGL without a display: a private Xvfb for this run only.
    RunConfig child_cfg = cfg;
    // Declared here so that it lasts until the function returns, by which time the child has been
    // waited for.
    karvo_test::XvfbDisplay xvfb;
    if ((cfg.renderer == 1 || cfg.renderer == 2) && cfg.x_display.empty()) {
        std::string why;
        // A shown present window fits on the screen.
        const int sw = std::max(640, cfg.present_width), sh = std::max(480, cfg.present_width * 3 / 4);
        // A present width of 1280 gives 1280x960x24, and smaller widths keep the 640x480 minimum.
        const std::string screen = std::to_string(sw) + "x" + std::to_string(sh) + "x24";
        if (!xvfb.start(&why, screen, int(cfg.timeout_seconds) + 30)) {
            r.error = "an OpenGL run needs an X display: " + why;
            return r;
        }
        child_cfg.x_display = xvfb.display();
    }
    // Text still buffered at the fork would exist in both processes, and the child flushes its
    // streams before it ends, which would print it twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        r.error = std::string("fork failed: ") + std::strerror(errno);
        return r;
    }
    // child_main does not return, so what follows runs in the parent alone.
    if (pid == 0) child_main(child_cfg, result_path, log_path);
    int status = 0;
    // A signal to the parent can interrupt the wait; giving up then would leave the child behind.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        r.error = WTERMSIG(status) == SIGALRM ? "the run timed out" : "the run died on signal " + std::to_string(WTERMSIG(status));
        r.error += "; log:\n" + log_tail(log_path);
        return r;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The child's own sentence first, when it gave one.
        const std::string why = child_reason(log_path);
        r.error = (why.empty() ? "the run exited with code " + std::to_string(WEXITSTATUS(status)) : why) +
                  "; log:\n" + log_tail(log_path);
        return r;
    }
    std::ifstream in(result_path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (!decode(bytes, r)) {
        // A failed decode leaves fields filled up to the damage, so they are cleared before the
        // error is set.
        r = RunResult{};
        r.error = "the result file of the run is damaged";
        return r;
    }
    r.ok = true;
    return r;
}

}  // namespace karvo_e2e
