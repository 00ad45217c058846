// End-to-end runs: boots a disc through the built-in BIOS in a child process
// of the caller (one boot per process keeps every run starting from the same
// device state), runs a fixed number of VBlanks headless with a scripted pad
// on port 1, and hands back the captured display frames as RGB, the SPU
// output, both memory-card images, the guest TTY text and run statistics.
// Same disc, BIOS and script give the same frames and samples.
//
// The program linking this needs the built-in BIOS unit (karvo_openbios);
// native runs also need the title's generated unit, linked whole.
//
// Renderers: software (the default) or OpenGL. An OpenGL run draws through a
// hidden window on an X display (a private Xvfb the run starts itself unless
// the caller names one); every VBlank makes the CPU copy of VRAM current as a
// present does, and above 1x the captured frames also carry the full-size
// picture. A run whose OpenGL context cannot be made fails; it never draws in
// software instead.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace karvo_e2e {

// Pad button bits as the script gives them: set = pressed (the pad's wire
// format is the inverse).
enum PadButton : uint16_t {
    kSelect = 1u << 0,
    kL3 = 1u << 1,
    kR3 = 1u << 2,
    kStart = 1u << 3,
    kUp = 1u << 4,
    kRight = 1u << 5,
    kDown = 1u << 6,
    kLeft = 1u << 7,
    kL2 = 1u << 8,
    kR2 = 1u << 9,
    kL1 = 1u << 10,
    kR1 = 1u << 11,
    kTriangle = 1u << 12,
    kCircle = 1u << 13,
    kCross = 1u << 14,
    kSquare = 1u << 15,
};

struct PadState {
    uint16_t buttons = 0;                          // PadButton bits, set = pressed
    uint8_t lx = 128, ly = 128, rx = 128, ry = 128;  // sticks, 128 = centre
};

// Pad 1 over the run. Frame k is the stretch after the k-th VBlank (from 1);
// the kernel's pad read in that VBlank already sees frame k's state.
class InputScript {
public:
    // Buttons held over frames [from, from + count).
    InputScript& press(uint16_t buttons, uint32_t from, uint32_t count = 1);
    // Sticks over frames [from, from + count); the pad reports analog then.
    InputScript& sticks(uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, uint32_t from, uint32_t count);
    PadState at(uint32_t frame) const;
    bool analog() const { return analog_; }

private:
    struct Step {
        uint32_t from, to;  // frames, [from, to)
        uint16_t buttons;
        bool has_sticks;
        uint8_t lx, ly, rx, ry;
    };
    std::vector<Step> steps_;
    bool analog_ = false;
};

struct RunConfig {
    std::filesystem::path disc;      // .cue (or any image the drive mounts)
    std::filesystem::path bios_rom;  // the built-in BIOS image file (openbios.bin)
    std::filesystem::path work_dir;  // card1.mcd, card2.mcd, run.log, the result file
    // With an anchor, script and capture frames count from the first VBlank
    // by which the guest TTY holds this text (that VBlank is frame 0), so a
    // longer or shorter boot does not shift them; without one from reset.
    std::string anchor_text;
    uint32_t anchor_limit = 1200;    // VBlanks to wait for the anchor before failing
    uint32_t frames = 60;            // VBlanks to run (after the anchor when there is one)
    std::vector<uint32_t> capture;   // frames whose display is read out (at that VBlank)
    InputScript pad1;
    bool native = false;          // arm the text guard: the linked title unit runs the game code
    bool fast_boot = false;       // skip the BIOS intro, as [runtime] fast_boot does
    unsigned timeout_seconds = 120;  // the child is killed past this (wall clock)
    int renderer = 0;             // 0 software, 1 OpenGL, 2 Vulkan (lavapipe: set VK_ICD_FILENAMES)
    int scale = 1;                // internal scale (software clamps it to 4)
    std::string x_display;        // OpenGL: ":N" to use; empty starts a private Xvfb for the run
    bool dual_raster = false;     // OpenGL: software keeps VRAM exact, the GPU only draws
    int present_width = 0;        // OpenGL, Vulkan: > 0 shows a window this wide (4:3) and presents every VBlank
    int post_aa = 0;              // OpenGL presents: post-process anti-aliasing mode 0..2
    bool capture_vram = false;    // also keep all of VRAM at the captured frames
    // OpenGL: > 0 moves drawing to the render thread at the first VBlank with
    // this many frames in flight (the host frame's order: present, frame
    // boundary); `render_thread_stop_at` > 0 stops it in that frame.
    int render_thread_frames = 0;
    uint32_t render_thread_stop_at = 0;
    // OpenGL with a present window: the present thread swaps the window
    // (started at the first VBlank, with the render thread when there is one).
    bool present_thread = false;
    // OpenGL with the render thread: frame generation forced on (0 redraw,
    // 1 reprojection; -1 off) for a 60 Hz display and guest. The render
    // thread's clock is the VBlank count (1/60 s each, read once the
    // VBlank's records have run), so a frame flipped every other VBlank gets
    // its one generated frame at phase 0.5.
    int frame_generation = -1;
    // A screenshot burst of the window: `count` (> 0) pictures from the
    // present of frame `frame` (>= 1) on, written to `folder` as the
    // exchange names them (name_NN_<kind>_f<flips>.png).
    struct Burst {
        uint32_t frame = 0;
        int count = 0;
        std::filesystem::path folder;
        std::string name = "burst";
    } burst;
    bool capture_ram = false;     // keep main RAM as it is at the last frame
    // When set, an uncompressed machine snapshot taken at the last frame is
    // written here (for section-by-section comparisons of two runs).
    std::filesystem::path final_snapshot;
    // Savestate requests, queued in a frame's VBlank (counted from the anchor)
    // as the host's hotkeys queue them; the guest's next safe point runs them.
    // A load of a slot saved in the same run rewinds the run's frame count,
    // audio and captures to the save point, so the frames after it line up
    // with an uninterrupted run (the TTY text is not rewound). A load of a
    // file saved by another run names the frame it was saved in.
    struct StateRequest {
        uint32_t frame = 0;
        bool load = false;
        int slot = 0;
        int saved_frame = -1;  // load of another run's file: its save frame
    };
    std::vector<StateRequest> states;
    std::filesystem::path state_dir;  // slot folder; work_dir/states when empty
    // Rewind as the host drives it: a capture armed every `interval` frames
    // (1, 4, 8, 12 or 15; 0 = off). At frame `accept_frame` the panel opens,
    // steps `back` snapshots older than the newest and accepts; like a load,
    // the run's frame count, audio and captures go back to that snapshot.
    // The run reaches `accept_frame` again after the jump: it rewinds there
    // `times` times in all.
    struct Rewind {
        uint32_t interval = 0;
        uint32_t accept_frame = 0;
        uint32_t back = 0;
        uint32_t depth = 50;  // snapshots kept (50, 100, 150 or 200)
        uint32_t times = 1;
    } rewind;
    // Precision geometry as start-up arms it (settings; the environment's
    // overrides still apply in the child).
    struct Pgxp {
        bool geometry_correction = false;
        bool perspective_texturing = false;
        bool cpu_mode = false;
    } pgxp;
    // Mods as start-up commits them: with a root, the child initialises the
    // mod runtime on it for the game id and entry address, commits for the
    // disc (mounting a derived disc instead when the plan builds one),
    // activates the plugins and switches the disc patches on. A refused
    // commit fails the run with start-up's sentence.
    std::filesystem::path mods_root;
    std::string mods_game_id;
    uint32_t mods_entry = 0x80010000u;
    // Text translation as start-up arms it: with a root, the child loads the
    // tables of root/translations for this language before the reset.
    std::filesystem::path xlate_root;
    std::string xlate_language = "en";
    // HD texture session as the mod runtime opens it, before boot: a pack
    // folder with replacements, or with dumping only. With replacements a
    // VBlank whose frame had matched draws still decoding waits a little for
    // the decoder, so later frames show what the counters call ready.
    std::filesystem::path hd_texture_root;
    bool hd_texture_dump = false;
    // Widescreen as the program drives it: with a title configuration the
    // child hands it off through main's own code (its [widescreen] keys and
    // cull sites, and the entry point whose first run starts the game), and
    // with either a configuration or an aspect other than 4:3 every VBlank
    // runs the host frame's widescreen refresh for the display aspect
    // aspect_num:aspect_den (4:3 keeps mode 0).
    std::filesystem::path game_toml;
    int aspect_num = 4, aspect_den = 3;
};

struct Frame {
    uint32_t frame = 0;                  // frame it was read at (from the anchor)
    uint32_t width = 0, height = 0;      // displayed area, pixels
    uint32_t display_x = 0, display_y = 0;  // its origin in VRAM
    bool display_off = false;            // display disabled: all black
    std::vector<uint8_t> rgb;            // width * height * 3, rows top to bottom
    // Above 1x (OpenGL, or software with its high-resolution target): the
    // displayed area at the internal scale (empty otherwise).
    uint32_t hires_width = 0, hires_height = 0;
    std::vector<uint8_t> hires_rgb;
    std::vector<uint16_t> vram;          // 1024 x 512 words with capture_vram
    // OpenGL: pixels where the GPU's VRAM differs from the CPU copy at this
    // frame (gl_renderer_vram_diff); -1 when not measured.
    int64_t vram_diff = -1;
    // HD texture session: matched draws of the frame without their image
    // yet (0 = all shown); -1 without a session.
    int64_t hd_unready = -1;
    int64_t hd_matched = -1;  // HD texture session: matched draws of the frame; -1 without a session
    // While native-wide presentation is active: the wide surface behind the
    // display (its width plus both revealed margins, at the internal scale),
    // as the presenter reads it out; empty otherwise.
    uint32_t wide_width = 0, wide_height = 0;
    std::vector<uint8_t> wide_rgb;
    // The full-size picture as a frame of its own (width, height, rgb).
    Frame hires() const;
    // The wide surface as a frame of its own.
    Frame wide() const;
};

struct RunStats {
    uint64_t guest_cycles = 0;
    uint64_t idle_skips = 0, idle_skipped_cycles = 0;  // idle-skip jumps and the guest cycles they passed
    uint64_t interp_insns = 0;       // instructions the RAM interpreter ran
    uint64_t native_handoffs = 0;    // interpreter to native-function hand-offs
    uint64_t bios_static_hits = 0;   // native BIOS functions entered through the dispatcher
    uint64_t text_native_blocked = 0;  // native title entries the text guard refused
    uint32_t game_native_frames = 0; // VBlanks whose last entered native function was a title one
    bool text_guard_armed = false;
    uint32_t game_lo = 0, game_hi = 0;  // the boot program's text, guest addresses [lo, hi)
    double run_seconds = 0;          // host time from the reset to the last frame
    int renderer = 0;                // the backend that drew: 0 software, 1 OpenGL
    int scale = 1;                   // its effective internal scale
    uint64_t peak_rss_kb = 0;        // the child's peak resident set
    // OpenGL render thread: records its executor ran, frames it consumed,
    // and whether it was still on at the end.
    uint64_t rt_records = 0, rt_frames = 0;
    bool rt_on_at_end = false;
    std::vector<std::string> rt_acquire_reasons;  // up to 16, newest first
    double main_cpu_seconds = 0;     // CPU time of the emulator (main) thread, reset to the last frame
    int ws_mode = 0;                 // widescreen mode at the end: 0 off, 1 x-squash, 2 native-wide
    std::string fg_json;             // frame generation's statistics members at the end (OpenGL)
};

struct RunResult {
    bool ok = false;
    std::string error;              // one sentence (and the log tail) when !ok
    bool program_returned = false;  // the dispatch chain ended before the last frame
    uint32_t frames_run = 0;        // VBlanks from reset
    uint32_t anchor = 0;            // VBlank of frame 0 (0 without an anchor)
    std::vector<Frame> frames;      // in capture order
    std::vector<int16_t> audio;     // SPU output, 44.1 kHz stereo interleaved
    std::vector<uint32_t> audio_at_frame;  // stereo frames taken by each VBlank (index k-1)
    std::vector<uint8_t> card1, card2;     // 128 KiB images after the run (empty: port off)
    std::string tty;                // guest TTY text
    std::vector<uint32_t> tty_at_frame;    // TTY bytes written by each VBlank (index k-1)
    // Every finished savestate request, in order: save, load or refusal
    // (not ok, slot -1), and the frame (from the anchor) it left the run at.
    struct StateEvent {
        bool load = false;
        int slot = -1;
        bool ok = false;
        uint32_t frame = 0;
    };
    std::vector<StateEvent> state_events;
    uint32_t rewind_captures = 0;         // rewind snapshots stored
    std::vector<uint32_t> rewind_loads;   // frame (from the anchor) each accepted snapshot resumed at
    // The rewind ring at the end: snapshots held, the bytes they take as
    // stored, and the whole size of the newest one.
    uint32_t rewind_held = 0;
    uint64_t rewind_held_bytes = 0;
    uint64_t rewind_whole_bytes = 0;
    std::vector<uint8_t> ram;  // main RAM at the end, with capture_ram
    RunStats stats;

    const Frame* frame(uint32_t vblank) const;
    std::vector<std::string> tty_lines() const;
    // First VBlank from reset by which the TTY holds `text`; 0 when it never does.
    uint32_t tty_frame(const std::string& text) const;
    // Samples of one channel (0 left, 1 right) over frames [from, to) (from the anchor).
    std::vector<int16_t> channel(int ch, uint32_t from, uint32_t to) const;
};

// Boots and runs in a child process; returns what it captured.
RunResult run_disc(const RunConfig& cfg);

// PNG files of frames (8-bit RGB). read_png accepts any PNG stb_image reads.
bool write_png(const std::filesystem::path& path, const Frame& f);
bool read_png(const std::filesystem::path& path, Frame& f);

// Checks a frame against golden_dir/name.png: empty when every pixel matches,
// else one sentence (this run's frame is then written to work_dir/name.png).
// With KARVO_UPDATE_GOLDENS=1 in the environment the golden is rewritten.
std::string check_golden(const Frame& f, const std::filesystem::path& golden_dir, const std::string& name,
                         const std::filesystem::path& work_dir);

// Pixels (RGB) differing by more than `tol` in a channel; -1 for another size.
int mismatched_rgb(const Frame& a, const Frame& b, int tol);

// Audio measures over mono samples at 44.1 kHz.
double rms(const std::vector<int16_t>& s);
// Fundamental by rising zero crossings (mean period); 0 when fewer than two.
double zero_cross_hz(const std::vector<int16_t>& s);
// Amplitude of the DFT bin at `hz` over the samples (Goertzel), 0..32768.
double tone_level(const std::vector<int16_t>& s, double hz);
// FNV-1a of bytes, for compact equality reports.
uint64_t fnv1a(const void* data, size_t n);

// The boot program named by the disc's SYSTEM.CNF: its text range from the
// PS-X EXE header. False when the disc holds none.
bool disc_boot_program(const std::filesystem::path& disc, uint32_t* load, uint32_t* size, std::string* name);

}  // namespace karvo_e2e
