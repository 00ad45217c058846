// GPU core: assembles GP0 words into commands and decodes them into renderer
// front-end calls (gr_*), streams CPU<->VRAM transfers, runs GP1, GPUSTAT and
// the display model, the VBlank step, the snapshot record and render-pass
// checkpoint, and the diagnostic histories. Owns `vram` (1024 x 512 u16).
// Called by the bus, DMA, the interrupt controller, start-up, savestates,
// the host frame and the debug server; guest (main) thread only.
//
// Design notes:
// - The core never asks which renderer runs, except where a mod texture bank
//   needs the OpenGL renderer; all drawing goes through gr_*.
// - Every VRAM coordinate wraps (x & 0x3FF, y & 0x1FF); nothing outside the
//   1024 x 512 array is ever touched, whatever a snapshot held.
// - Widescreen steps (ws.h) run at fixed points of every primitive; with
//   ws_mode 0 they leave the vertices alone and decline every claim, so the
//   drawing is exactly the plain one.
#include "runtime/gpu/gpu.h"
#include "runtime/core/psx_cycles.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "debug/debug_server.h"
#include "platform/env.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/gpu/color_expand.h"
#include "runtime/gpu/color_lut.h"
#include "runtime/gpu/gpu_render.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/devices/sio.h"
#include "runtime/gpu/gpu_vram_dirty.h"
#include "runtime/gpu/gpu_sw_renderer.h"
#include "runtime/gpu/pgxp.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_interp_sites.h"
#include "runtime/gpu/ws_split.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/psx_mod_memory.h"
#include "render/gl/gl_pgxp_standins.h"
#include "state/crash_trace.h"
#include "state/event_ring.h"
#include "state/freeze_heartbeat.h"
#include "state/gpu_timeline.h"

extern "C" {
int psx_netplay_active(void);
uint32_t psx_netplay_rb_sticky_bb_pc(void);
}

namespace {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;

// GP0 port states.
enum Gp0State : uint32_t {
    kGp0Idle = 0,            // waiting for a command word
    kGp0Collecting = 1,      // collecting the words of a multi-word command
    kGp0ImageIn = 2,         // CPU-to-VRAM image data
    kGp0MonoPolyline = 3,    // mono polyline vertices until the terminator
    kGp0ShadedPolyline = 4,  // shaded polyline colour/vertex pairs until the terminator
};

// Pixels in guest layout, row after row of 1,024. CPU-to-VRAM words are stored here first and
// handed to the renderer in one piece by gp0_commit_cpu_to_vram; the display read-out reads the
// array directly.
alignas(64) uint16_t vram[kVramW * kVramH];
uint16_t vram_write_pixels[kVramW * kVramH];  // packed rectangle handed to the backend

// Command assembly.
uint32_t gp0_state = kGp0Idle;
// Sixteen words, while the longest command has 12; gp0_port_word still bounds its writes by 16.
uint32_t gp0_cmd_buf[16];
int32_t gp0_words_needed, gp0_words_collected;
// Guest address of the packet about to arrive, set through gpu_set_gp0_source. gp0_command_start
// copies it to gp0_cmd_source_addr at the first word, and the precision lookups then reach word i
// of the packet as that address + 4 * i.
uint32_t gp0_next_source_addr = 0xFFFFFFFFu;  // 0xFFFFFFFF = none
uint32_t gp0_cmd_source_addr = 0xFFFFFFFFu;

// Polylines.
int32_t polyline_has_prev;  // phase counter, see the polyline states
uint16_t polyline_color, polyline_prev_c;
int32_t polyline_prev_x, polyline_prev_y;  // draw offset included
int32_t polyline_semi_trans;

// CPU-to-VRAM image.
uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
uint32_t vram_write_remaining;  // words still expected

// VRAM-to-CPU read.
uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
int32_t vram_read_active;
uint32_t gpuread_latch;

// Counters (process lifetime).
uint64_t gp0_write_count;
uint32_t gp0_opcode_count[256];
uint64_t gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_env_count, gp0_copy_count;

// Environment.
int32_t texpage_x, texpage_y, semi_transparency, texpage_colors;
int32_t dither_enabled, draw_to_display, texture_disable;
uint32_t texture_window_value;                                             // 20-bit E2 parameter
int32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;  // inclusive
int32_t draw_offset_x, draw_offset_y;                                      // signed 11-bit
int32_t set_mask_bit, check_mask_bit;

// Display.
int32_t display_area_x, display_area_y;
int32_t h_display_x1 = 0x200, h_display_x2 = 0xC00, v_display_y1 = 16, v_display_y2 = 256;
int32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace, reverse_flag;
int32_t display_disabled = 1, dma_direction, irq1_flag;
int32_t lcf, interlace_field;
int32_t s_power_on_video_mode;
uint32_t ws_fb_base[4];  // tracked frame-buffer x origins, oldest first
int32_t ws_fb_n;
// Drops the cached display model. A function that writes a display register has to call this, or
// readers may go on getting the old width, height and position.
void display_info_changed() {
    g_gpu_display_info_valid = 0;
}
uint32_t gpustat_poll_count;

// VBlank presentation.
gpu_vblank_callback_fn vblank_callback;
// Count of presentations put off until gpu_vblank_flush_present. Under netplay the VBlank step
// raises it to 1 at most, so several VBlanks before a flush show one frame. s_flushing_present
// keeps the flush from entering itself through the callback.
int32_t s_present_pending;
int32_t s_flushing_present;

// 24-bit movie state.
int32_t s_d24_upload_x1;     // right end of the 24-bit rows uploaded this frame
int32_t s_d24_present_hold;  // frames to keep showing the previous picture
int32_t s_d24_prev_disp_h;   // last display height seen by GP1 07

// Screen colour model.
int32_t s_screen_kind_cfg;
int32_t s_screen_lut_init;
uint8_t* s_screen_lut;

// Texture correction.
int32_t s_texture_correction_enabled;
uint64_t s_texcorr[5];  // attempts, armed, no_correction, no_source, no_depth

// Diagnostics.
struct A0Entry {
    uint16_t x, y, width, height;
    uint32_t words[4];
    uint32_t count;
    uint32_t function, sp, ra, s1, s2, a0, a1;
    uint32_t frame;
    uint32_t stack[10];
};
struct C0Entry {
    uint16_t x, y, width, height;
    uint32_t function, sp, s1;
    uint32_t words[4];
    uint32_t count;
    uint32_t frame;
};
// The upload list fills once and keeps the first 128 uploads of the process; the read list below
// is a ring that keeps the latest 256. A capture slot of -1 means that no entry is receiving data
// words.
A0Entry a0_history[128];
int32_t a0_history_count;
int32_t a0_capture_slot = -1;
C0Entry c0_history_fwd[256];
uint64_t c0_history_count_fwd;
int32_t c0_capture_slot_fwd = -1;
int32_t sq_cap_armed, sq_cap_count;
GpuShadedQuad sq_cap_buf[32];

int32_t sign11(uint32_t v) {
    // Moves bit 10 up to bit 31 and shifts back arithmetically, so the upper bits drop out by
    // themselves: 0x3FF gives 1023, 0x400 gives -1024 and 0x7FF gives -1.
    return (int32_t)(v << 21) >> 21;
}

uint16_t gpu_color15(uint32_t c) {
    // Drops the low three bits of the channels: 0xFF8040 has red 0x40, green 0x80 and blue 0xFF,
    // which become 8, 16 and 31, together 0x7E08. Bit 15 stays clear.
    return (uint16_t)(((c & 0xFF) >> 3) | (((c >> 8) & 0xFF) >> 3) << 5 | (((c >> 16) & 0xFF) >> 3) << 10);
}

void timeline(uint32_t kind, int32_t value, uint32_t aux) {
    gpu_timeline_note(kind, value, aux);
}

// Formats a message and stops the run; fmt must take two unsigned values, first the code and then
// the word.
[[noreturn]] void halt_with(const char* fmt, uint32_t code, uint32_t word) {
    char msg[96];
    snprintf(msg, sizeof msg, fmt, (unsigned)code, (unsigned)word);
    psx_fatal_halt(msg);
}

}  // namespace

// ---------------------------------------------------------------------------
// GP0 decoding helpers

namespace {

// Number of words in a command, its first one included. The result -1 means a polyline, whose
// length is known only from its terminator, and 0 means an unknown command, on which
// gp0_command_start halts.
int32_t gp0_command_word_count(uint8_t op) {
    if (op <= 0x01) return 1;
    if (op == 0x02) return 3;
    if (op <= 0x1F) return 1;
    if (op <= 0x3F) {
        // One entry per group of four opcodes: 0x2C to 0x2F use index 3 and get 9, the command
        // word plus four pairs of position and texture words.
        static const int8_t k[8] = {4, 7, 5, 9, 6, 9, 8, 12};
        return k[(op - 0x20) >> 2];
    }
    if (op <= 0x47) return 3;
    if (op <= 0x4F) return -1;
    if (op <= 0x57) return 4;
    if (op <= 0x5F) return -1;
    if (op <= 0x7F) {
        // 0x64 gets 4 words: command, position, texture and size. The fixed sizes need no size
        // word, so 0x74 gets 3.
        static const int8_t k[8] = {3, 4, 2, 3, 2, 3, 2, 3};
        return k[(op - 0x60) >> 2];
    }
    if (op <= 0x9F) return 4;
    if (op <= 0xDF) return 3;
    if (op <= 0xEF) return 1;
    if (op <= 0xFE) return 0;
    return 1;
}

// A packet tagged as wide world geometry, in native-wide presentation.
bool wide_role_x() {
    // Without a source address the packet cannot be matched to a tag, so its x is read as 11 bits.
    if (ws_mode != 2 || gp0_cmd_source_addr == 0xFFFFFFFFu) return false;
    int32_t world = 0;
    if (!ws_primitive_role(nullptr, &world) || !world) return false;
    return !ws_present_native();
}

// Packets built in the 2D-layer host arena, and wide world geometry, keep
// their full 16-bit x.
int32_t parse_vertex(uint32_t word, int32_t* x, int32_t* y) {
    *x = (ws_bg2d_host_packet() || wide_role_x()) ? (int32_t)(int16_t)(word & 0xFFFF) : sign11(word);
    *y = sign11(word >> 16);
    return *x;
}

bool projection_correction_on() {
    return gpu_ws_native_wide_projection_correction(nullptr) != 0;
}

// Native-wide geometry larger than the 11-bit range may still be drawn
// when every vertex has a precise position that agrees with its packet word.
bool wide_precise_exception(const int32_t* x, const int32_t* y, const int idx[3]) {
    // The exception needs native-wide drawing on the OpenGL renderer (back end 1) and a known
    // packet address; in other set-ups the size limit of gpu_triangle_rejected stands.
    if (!projection_correction_on() || ws_mode != 2 || ws_present_native() || ws_nw_offset() <= 0 ||
        gr_backend() != 1 || gp0_cmd_source_addr == 0xFFFFFFFFu)
        return false;
    const uint8_t op = (uint8_t)(gp0_cmd_buf[0] >> 24);
    // Words per vertex: one for the position, one more with texture (opcode bit 2) and one more
    // with shading (opcode bit 4). Vertex i then sits at word i * stride + 1, so vertex 2 of a
    // shaded textured polygon is word 7.
    const int stride = ((op & 4) ? 2 : 1) + ((op & 0x10) ? 1 : 0);
    for (int k = 0; k < 3; ++k) {
        const int i = idx[k];
        const uint32_t addr = gp0_cmd_source_addr + 4u * (uint32_t)(i * stride + 1);
        int32_t px = 0, py = 0;
        uint16_t z = 0;
        if (!gte_precision_load_word(psx_gpu_packet_key(addr), gp0_cmd_buf[i * stride + 1], &px, &py, &z)) return false;
        const int32_t iy = py >> 16;
        // -1024 and 1023 are the ends of the 11-bit range, where the packet word may stand for a
        // position further out. A y at either end is refused; in between, the whole part of the
        // precise y has to match.
        if (iy != y[i] || y[i] == -1024 || y[i] == 1023) return false;
        if (px < -0x0FFFFFFF || px > 0x0FFFFFFE) return false;
        const int32_t ix = px >> 16;
        // At the ends of the x range the precise position has only to lie at or beyond that end;
        // in between, its whole part has to equal the packet's x. So x = 1023 accepts a precise
        // 1500, and x = 100 accepts 100.75 but not 101.
        if (x[i] == -1024 ? ix > -1024 : (x[i] == 1023 ? ix < 1023 : ix != x[i])) return false;
    }
    return true;
}

// Triangle of vertices i, 1 and j in decoded coordinates.
int gpu_triangle_rejected(const int32_t* x, const int32_t* y, int i, int j) {
    // Vertex 1 belongs to both halves of a quad: the arguments (0, 2) test vertices 0, 1, 2 and
    // (2, 3) test 2, 1, 3, the same two triangles the quad functions draw.
    const int idx[3] = {i, 1, j};
    int32_t minx = x[idx[0]], maxx = minx, miny = y[idx[0]], maxy = miny;
    for (int k = 1; k < 3; ++k) {
        if (x[idx[k]] < minx) minx = x[idx[k]];
        if (x[idx[k]] > maxx) maxx = x[idx[k]];
        if (y[idx[k]] < miny) miny = y[idx[k]];
        if (y[idx[k]] > maxy) maxy = y[idx[k]];
    }
    // A triangle wider than 1023 or taller than 511 is dropped as a whole, not clipped. The test
    // has to see the decoded coordinates, so the callers run it before the widescreen steps change
    // them.
    if (maxx - minx <= 1023 && maxy - miny <= 511) return 0;
    return wide_precise_exception(x, y, idx) ? 0 : 1;
}

void draw_area_host_x_bounds(int32_t* left, int32_t* right) {
    // Mode 2 draws to a wider target, so the culling bounds come from there; the guest's own left
    // and right edges would cull what belongs in the margins.
    if (ws_mode == 2) return ws_target_x_range(left, right);
    *left = draw_area_left;
    *right = draw_area_right;
}

int bbox_out(const int32_t* x, const int32_t* y, int n) {
    int32_t left, right;
    draw_area_host_x_bounds(&left, &right);
    int32_t minx = x[0], maxx = x[0], miny = y[0], maxy = y[0];
    for (int k = 1; k < n; ++k) {
        if (x[k] < minx) minx = x[k];
        if (x[k] > maxx) maxx = x[k];
        if (y[k] < miny) miny = y[k];
        if (y[k] > maxy) maxy = y[k];
    }
    // A bounding-box test: it may keep a triangle that misses the area, but it does not drop a
    // visible one. The draw-area edges are inclusive, so maxx equal to left still counts as
    // inside.
    return (maxx < left || minx > right || maxy < draw_area_top || miny > draw_area_bottom) ? 1 : 0;
}

int draw_area_out_bbox(const int32_t* x, const int32_t* y) {
    return bbox_out(x, y, 3);
}

int draw_area_out_rect(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return 1;
    int32_t left, right;
    draw_area_host_x_bounds(&left, &right);
    // Here x + w and y + h are the first column and row after the rectangle, hence <= on that
    // side: x = 0 with w = 16 is out for left = 16 and in for left = 15.
    return (x + w <= left || x > right || y + h <= draw_area_top || y > draw_area_bottom) ? 1 : 0;
}

void set_semi(uint32_t cmd) {
    // Bit 25 of the command word switches blending on; the blend mode is the current
    // semi_transparency. Polygons that carry a page word must therefore run apply_texpage_field
    // first.
    gr_set_semi_transparency((int)((cmd >> 25) & 1), semi_transparency);
}

void setup_textured_draw(uint32_t colour24, int32_t semi, int32_t raw) {
    gr_set_color_modulation((int)(colour24 & 0xFF), (int)((colour24 >> 8) & 0xFF),
                            (int)((colour24 >> 16) & 0xFF), raw);
    gr_set_semi_transparency(semi, semi_transparency);
}

void apply_texpage_field(uint32_t page) {
    // Page bits: 0-3 x, 4 y, 5-6 blend mode, 7-8 colour depth. The values stay set after the
    // command, so a textured polygon also changes the page that later rectangles use.
    texpage_x = (int32_t)(page & 0xF);
    texpage_y = (int32_t)((page >> 4) & 1);
    semi_transparency = (int32_t)((page >> 5) & 3);
    texpage_colors = (int32_t)((page >> 7) & 3);
}

uint16_t rect_page_argument() {
    // Packs the four fields the way apply_texpage_field took them apart: x 15, y 1, mode 0 and
    // depth 1 give 15 + 16 + 128 = 0x9F.
    return (uint16_t)(texpage_x | texpage_y << 4 | semi_transparency << 5 | texpage_colors << 7);
}

// ---- precise triangle setup -----------------------------------------------

uint32_t vertex_address(int word_index) {
    return gp0_cmd_source_addr == 0xFFFFFFFFu ? 0xFFFFFFFFu : gp0_cmd_source_addr + 4u * (uint32_t)word_index;
}

// Frame generation: each vertex's source candidates, a two-candidate vertex
// resolved against the vertices with exactly one.
void fg_source_handoff(const int idx[3], const int32_t* x, const int32_t* y) {
    GteFgSourceRecord rec[3][2];
    int n[3];
    for (int i = 0; i < 3; ++i) n[i] = gte_fg_source_lookup(gp0_cmd_buf[idx[i]], rec[i]);
    uint32_t sources[3] = {0, 0, 0}, refs[3][3] = {}, finals[3] = {0, 0, 0};
    // A vertex with one candidate takes it. With two, the inner loop first looks for the candidate
    // whose site equals that of a one-candidate vertex in the same triangle.
    for (int i = 0; i < 3; ++i) {
        const GteFgSourceRecord* pick = nullptr;
        if (n[i] == 1) {
            pick = &rec[i][0];
        } else if (n[i] == 2) {
            int first_single = -1;
            for (int j = 0; j < 3 && !pick; ++j) {
                if (j == i || n[j] != 1) continue;
                if (first_single < 0) first_single = j;
                for (int c = 0; c < 2; ++c)
                    if (rec[i][c].site == rec[j][0].site) {
                        pick = &rec[i][c];
                        break;
                    }
            }
            if (!pick && first_single >= 0) {
                const int64_t key = rec[first_single][0].z;
                const int64_t d0 = key - rec[i][0].z, d1 = key - rec[i][1].z;
                if ((d1 < 0 ? -d1 : d1) < (d0 < 0 ? -d0 : d0)) pick = &rec[i][1];
            }
        }
        // A vertex left without a pick keeps zeros in its sources, refs and finals.
        if (!pick) continue;
        sources[i] = pick->key;
        refs[i][0] = (uint32_t)pick->x;
        refs[i][1] = (uint32_t)pick->y;
        refs[i][2] = (uint32_t)pick->z;
        finals[i] = pick->h;
    }
    gl_renderer_fg_source(sources, refs, finals, x, y);
}

// The next triangle's precise positions: x and y are the integer positions
// the caller draws, so its adjustments carry over to the precise ones.
void prepare_precise_triangle(int wa, int wb, int wc, const int32_t* x, const int32_t* y) {
    const int idx[3] = {wa, wb, wc};
    const bool gl = gr_backend() == 1;
    if (gl) {
        gl_renderer_note_wide_triangle_recovery(0);
        const int fg = gl_renderer_frame_generation() ? 1 : 0;
        // Source recording in the GTE is needed while the renderer generates frames, so the switch
        // is brought into line here, at the first triangle after a change.
        if (fg != (gte_fg_source_enabled() ? 1 : 0)) gte_fg_source_set(fg);
        if (fg) fg_source_handoff(idx, x, y);
    }
    // Turns off what the last triangle left armed. prepare_texture_triangle may switch the
    // perspective weights on again, so the textured draws call it after this function, not before.
    gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    const bool depth_wanted = gl_renderer_pgxp_render_wanted() != 0;
    if (depth_wanted) gr_set_depth_triangle(0, 0.0f, 0.0f, 0.0f);
    const bool geometry = gte_geometry_correction_enabled() != 0;
    // With both corrections off the renderer is told to use plain integer positions, and the
    // vertex lookups are skipped.
    if (!geometry && !projection_correction_on()) {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    PGXPTriangleRecord rec;
    std::memset(&rec, 0, sizeof rec);
    int32_t px[3], py[3];
    uint16_t depth[3] = {0, 0, 0};
    int found = 0;
    for (int i = 0; i < 3; ++i) {
        const uint32_t w = gp0_cmd_buf[idx[i]];
        int32_t vx, vy;
        parse_vertex(w, &vx, &vy);
        // The 16.16 starting value is the packet position, 10 as 655360, so vertices with and
        // without a precise match can be drawn together in the same units.
        int qx = vx * 65536, qy = vy * 65536;
        uint16_t z = 0;
        if (geometry && pgxp_get_precise_vertex(vertex_address(idx[i]), w, vx, vy, &qx, &qy, &z)) {
            ++found;
            rec.found[i] = 1;
        }
        // Unsigned steps: the caller's adjustment plus the precise position.
        px[i] = (int32_t)((uint32_t)(x[i] - vx) * 65536u + (uint32_t)qx);
        // The same sum as for x, by example: a packet value of 10, drawn at 170 because of a draw
        // offset of 160, with a precise 10.25 (671744) gives 160 * 65536 + 671744 = 11157504,
        // which is 170.25.
        py[i] = (int32_t)((uint32_t)(y[i] - vy) * 65536u + (uint32_t)qy);
        depth[i] = z;
        rec.word_index[i] = (uint8_t)idx[i];
        rec.vx[i] = (int16_t)vx;
        rec.vy[i] = (int16_t)vy;
        rec.word[i] = w;
        rec.px[i] = px[i];
        rec.py[i] = py[i];
        rec.depth[i] = z;
    }
    if (geometry) {
        pgxp_note_triangle(found);
        rec.frame = (uint32_t)s_frame_count;
        rec.source_address = gp0_cmd_source_addr;
        rec.opcode = (uint8_t)(gp0_cmd_buf[0] >> 24);
        pgxp_note_triangle_detail(&rec);
    }
    // The depth triangle needs three non-zero depths, since 0 is the value of a vertex without
    // one. Otherwise the precise positions go without depth, provided at least one vertex matched.
    if (depth_wanted && depth[0] && depth[1] && depth[2]) {
        gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
        gr_set_depth_triangle(1, depth[0], depth[1], depth[2]);
    } else if (found) {
        gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
    } else {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    }
}

// Perspective weights from the depths behind the three vertex words.
void prepare_texture_triangle(int wa, int wb, int wc) {
    // Disarms first, so that the early returns below leave the triangle without perspective
    // weights instead of with those of the one before.
    gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    // A call adds one attempt and then one of the four other counts, armed, no_correction,
    // no_source or no_depth, so their sum equals the attempts.
    s_texcorr[0] += 1;
    if (!s_texture_correction_enabled) {
        s_texcorr[2] += 1;
        return;
    }
    if (gp0_cmd_source_addr == 0xFFFFFFFFu) {
        s_texcorr[3] += 1;
        return;
    }
    const int idx[3] = {wa, wb, wc};
    float w[3];
    for (int i = 0; i < 3; ++i) {
        uint16_t z = 0;
        const uint32_t key = psx_gpu_packet_key(gp0_cmd_source_addr + 4u * (uint32_t)idx[i]);
        if (!gte_precision_load_word(key, gp0_cmd_buf[idx[i]], nullptr, nullptr, &z) || z == 0) {
            s_texcorr[4] += 1;
            return;
        }
        w[i] = 1.0f / (float)z;
    }
    s_texcorr[1] += 1;
    // Divides by the largest weight so that the nearest vertex gets 1: depths 100, 200 and 400
    // give 0.01, 0.005 and 0.0025, then 1, 0.5 and 0.25.
    float m = w[0];
    if (w[1] > m) m = w[1];
    if (w[2] > m) m = w[2];
    gr_set_perspective_triangle(1, w[0] / m, w[1] / m, w[2] / m);
}

// Vertex positions of a triangle picked from a polygon's arrays.
struct Tri3 {
    int32_t x[3], y[3];
};
Tri3 pick3(const int32_t* x, const int32_t* y, int a, int b, int c) {
    return Tri3{{x[a], x[b], x[c]}, {y[a], y[b], y[c]}};
}
// wa, wb and wc are word positions in gp0_cmd_buf, while a, b and c index the x and y arrays. Both
// triples must name the same vertices in the same order, or precise positions land on the wrong
// corners.
void precise3(int wa, int wb, int wc, const int32_t* x, const int32_t* y, int a, int b, int c) {
    const Tri3 t = pick3(x, y, a, b, c);
    prepare_precise_triangle(wa, wb, wc, t.x, t.y);
}

struct Tex {
    int u, v;
};
Tex tex_of(uint32_t w) {
    return Tex{(int)(w & 0xFF), (int)((w >> 8) & 0xFF)};
}
// The upper half of the first texture word holds the palette position: x in steps of 16 in its low
// six bits, y in the nine above. 0x7C05 is x 5 * 16 = 80 and y 496.
uint16_t clut_x_of(uint32_t w) {
    return (uint16_t)(((w >> 16) & 0x3F) * 16);
}
uint16_t clut_y_of(uint32_t w) {
    return (uint16_t)((w >> 22) & 0x1FF);
}

// Auto-UI, then the native-wide HUD shift (nothing in mode 0).
void ws_triangle_steps(int32_t* x, int32_t* y) {
    if (!ws_mode) return;
    ws_auto_ui_transform_part(x, y);
    ws_nw_hud_shift_vertices(x, 3);
}

int32_t visible_height() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // A height of 0 is replaced by 240, so that comparisons with the bottom of the screen still
    // have something to work with.
    return info.height ? (int32_t)info.height : 240;
}

// Projective drawing of a textured polygon through the OpenGL renderer's
// native-wide target: true when drawn here.
bool native_wide_projective_draw() {
    // On false the caller goes on with its ordinary path; the page fields have not been touched by
    // then, so nothing has to be undone.
    if (!projection_correction_on() || !pgxp_projection_tracking() || ws_mode != 2 || ws_present_native() ||
        ws_nw_configured_offset() <= 0 || gr_backend() != 1 || !gl_renderer_projective_supported() ||
        gp0_cmd_source_addr == 0xFFFFFFFFu)
        return false;
    const uint8_t op = (uint8_t)(gp0_cmd_buf[0] >> 24);
    const bool quad = (op & 8) != 0, shaded = (op & 0x10) != 0;
    const int n = quad ? 4 : 3, stride = shaded ? 3 : 2;
    float p[4][4];
    int vw[4];
    bool needed = false;
    for (int k = 0; k < n; ++k) {
        vw[k] = 1 + k * stride;
        if (!pgxp_load_projection(gp0_cmd_source_addr + 4u * (uint32_t)vw[k], gp0_cmd_buf[vw[k]], p[k])) return false;
        int32_t vx, vy;
        parse_vertex(gp0_cmd_buf[vw[k]], &vx, &vy);
        // The projected path is taken when a vertex has a third component below its fourth, or a
        // packet coordinate at an end of the 11-bit range. Polygons with neither are left to the
        // ordinary path.
        if (p[k][2] < p[k][3] || vx == -1024 || vx == 1023 || vy == -1024 || vy == 1023) needed = true;
    }
    if (!needed) return false;
    double v[4][8];
    for (int k = 0; k < n; ++k) {
        const double z = p[k][2];
        const uint32_t tc = gp0_cmd_buf[vw[k] + 1];
        const uint32_t col = shaded ? gp0_cmd_buf[vw[k] - 1] : gp0_cmd_buf[0];
        // x and y are still multiplied by z here, so the draw offset is multiplied too and comes
        // out as a plain offset once z is divided out: an offset of 160 with z 2 adds 320.
        v[k][0] = draw_offset_x * z + p[k][0];
        v[k][1] = draw_offset_y * z + p[k][1];
        v[k][2] = z;
        v[k][3] = tc & 0xFF;
        v[k][4] = (tc >> 8) & 0xFF;
        v[k][5] = col & 0xFF;
        v[k][6] = (col >> 8) & 0xFF;
        v[k][7] = (col >> 16) & 0xFF;
    }
    const uint32_t page = gp0_cmd_buf[shaded ? 5 : 4] >> 16;
    // The page is taken over now that the polygon is certain to be drawn here, and before semi
    // below, which needs the new blend mode.
    apply_texpage_field(page);
    const uint32_t clut = gp0_cmd_buf[2] >> 16;
    const int cx = (int)((clut << 4) & 0x3F0), cy = (int)((clut >> 6) & 0x1FF);
    const int raw = op & 1, semi = (op & 2) ? semi_transparency : -1;
    gl_renderer_draw_projected_triangle(v[0], v[1], v[2], (int)(page & 0x1FF), cx, cy, raw, semi,
                                        s_texture_correction_enabled);
    if (quad)
        gl_renderer_draw_projected_triangle(v[2], v[1], v[3], (int)(page & 0x1FF), cx, cy, raw, semi,
                                            s_texture_correction_enabled);
    return true;
}

void add_offset(int32_t* x, int32_t* y, int n) {
    for (int k = 0; k < n; ++k) {
        x[k] += draw_offset_x;
        y[k] += draw_offset_y;
    }
}

// ---- polygons -------------------------------------------------------------

void exec_flat_triangle() {
    const uint32_t* b = gp0_cmd_buf;
    const uint16_t c = gpu_color15(b[0]);
    int32_t x[3], y[3];
    for (int k = 0; k < 3; ++k) parse_vertex(b[1 + k], &x[k], &y[k]);
    // The triangle functions share this order: reject by size on packet coordinates, widescreen
    // steps, draw offset, cull against the draw area, then renderer state and the draw. The draw
    // area is compared with positions that include the offset, so the cull has to follow
    // add_offset.
    if (gpu_triangle_rejected(x, y, 0, 2)) return;
    ws_triangle_steps(x, y);
    add_offset(x, y, 3);
    if (draw_area_out_bbox(x, y)) return;
    set_semi(b[0]);
    precise3(1, 2, 3, x, y, 0, 1, 2);
    gr_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], c);
}

void exec_textured_triangle() {
    if (native_wide_projective_draw()) return;
    const uint32_t* b = gp0_cmd_buf;
    int32_t x[3], y[3];
    Tex t[3];
    for (int k = 0; k < 3; ++k) {
        parse_vertex(b[1 + 2 * k], &x[k], &y[k]);
        t[k] = tex_of(b[2 + 2 * k]);
    }
    // The first texture word carries the palette in its upper half and the second one the page;
    // the upper half of the third is not used.
    const uint32_t page = b[4] >> 16;
    // The page takes effect even when the triangle is rejected or culled below, so this stands
    // before those returns.
    apply_texpage_field(page);
    if (gpu_triangle_rejected(x, y, 0, 2)) return;
    ws_triangle_steps(x, y);
    add_offset(x, y, 3);
    if (draw_area_out_bbox(x, y)) return;
    setup_textured_draw(b[0], (int32_t)((b[0] >> 25) & 1), (int32_t)((b[0] >> 24) & 1));
    precise3(1, 3, 5, x, y, 0, 1, 2);
    prepare_texture_triangle(1, 3, 5);
    gr_draw_textured_triangle(x[0], y[0], t[0].u, t[0].v, x[1], y[1], t[1].u, t[1].v, x[2], y[2], t[2].u,
                              t[2].v, clut_x_of(b[2]), clut_y_of(b[2]), (uint16_t)(page & 0x1FF));
}

void exec_shaded_triangle() {
    const uint32_t* b = gp0_cmd_buf;
    int32_t x[3], y[3];
    uint16_t c[3];
    for (int k = 0; k < 3; ++k) {
        // The first colour shares its word with the opcode; gpu_color15 ignores the top byte.
        c[k] = gpu_color15(b[2 * k]);
        parse_vertex(b[1 + 2 * k], &x[k], &y[k]);
    }
    if (gpu_triangle_rejected(x, y, 0, 2)) return;
    ws_triangle_steps(x, y);
    add_offset(x, y, 3);
    if (draw_area_out_bbox(x, y)) return;
    set_semi(b[0]);
    precise3(1, 3, 5, x, y, 0, 1, 2);
    gr_draw_gouraud_triangle(x[0], y[0], c[0], x[1], y[1], c[1], x[2], y[2], c[2]);
}

void exec_shaded_textured_triangle() {
    if (native_wide_projective_draw()) return;
    const uint32_t* b = gp0_cmd_buf;
    int32_t x[3], y[3];
    Tex t[3];
    uint32_t c[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = b[3 * k] & 0xFFFFFF;
        parse_vertex(b[1 + 3 * k], &x[k], &y[k]);
        t[k] = tex_of(b[2 + 3 * k]);
    }
    // Three words per vertex, colour, position and texture, so the positions are words 1, 4 and 7,
    // and the page sits in the second vertex's texture word, word 5.
    const uint32_t page = b[5] >> 16;
    apply_texpage_field(page);
    if (gpu_triangle_rejected(x, y, 0, 2)) return;
    ws_triangle_steps(x, y);
    add_offset(x, y, 3);
    if (draw_area_out_bbox(x, y)) return;
    // Bank 0 stands for an ordinary packet. With another bank the triangle is skipped when the
    // bank cannot be selected, and bank 0 is selected again after the draw, so that later
    // primitives do not sample the mod's texture.
    const uint32_t bank = mod_texture_packet_bank(gp0_cmd_source_addr, gp0_cmd_buf, 9) & 0xFFFF;
    if (bank) {
        // A mod texture bank lives only in the OpenGL renderer.
        if (gr_backend() != 1 || !gl_renderer_select_texture_bank((int)bank)) return;
    }
    set_semi(b[0]);
    precise3(1, 4, 7, x, y, 0, 1, 2);
    prepare_texture_triangle(1, 4, 7);
    if (bank) {
        float q[3], p[6];
        // The mod's positions and weights replace what precise3 and prepare_texture_triangle
        // armed, so this has to follow them. p comes without the draw offset, which is added
        // before the change to 16.16.
        if (mod_texture_packet_precision(gp0_cmd_source_addr, q, p)) {
            const float ox = (float)draw_offset_x, oy = (float)draw_offset_y;
            gr_set_precise_triangle(1, (int32_t)((p[0] + ox) * 65536.0f), (int32_t)((p[1] + oy) * 65536.0f),
                                    (int32_t)((p[2] + ox) * 65536.0f), (int32_t)((p[3] + oy) * 65536.0f),
                                    (int32_t)((p[4] + ox) * 65536.0f), (int32_t)((p[5] + oy) * 65536.0f));
            gr_set_perspective_triangle(1, q[0], q[1], q[2]);
        }
    }
    gr_draw_shaded_textured_triangle(x[0], y[0], t[0].u, t[0].v, c[0], x[1], y[1], t[1].u, t[1].v, c[1], x[2],
                                     y[2], t[2].u, t[2].v, c[2], clut_x_of(b[2]), clut_y_of(b[2]),
                                     (uint16_t)(page & 0x1FF), (int)((b[0] >> 24) & 1));
    if (bank) gl_renderer_select_texture_bank(0);
}

bool standard_rect(const int32_t* x, const int32_t* y) {
    // Vertices in the order top left, top right, bottom left, bottom right, or a mirror image of
    // it. Sizes may be zero or negative, so callers that need a positive size check that
    // themselves.
    return x[0] == x[2] && x[1] == x[3] && y[0] == y[1] && y[2] == y[3];
}

// A tagged screen mask gains pieces over the revealed columns; true when
// the packet's tag matched.
bool ws_screen_mask_pieces(const int32_t* x, const int32_t* y, uint16_t c) {
    if (ws_mode != 2 || ws_present_native() || gp0_cmd_source_addr == 0xFFFFFFFFu) return false;
    if (!ws_screen_mask_tag_current()) return false;
    // o is the margin on each side and m the right end of the wide picture: with 320 shown columns
    // and a margin of 53, the pieces may reach from -53 to 373.
    const int32_t o = ws_wide_target_key(nullptr) ? ws_nw_offset() : 0;
    const int32_t k = ws_disp_w(), h = visible_height();
    // The tag matched, so the result is true even when there is nothing to add; exec_mono_quad
    // then leaves out its UI, backdrop and HUD steps.
    if (k <= 0 || h < 0 || o <= 0) return true;
    const int32_t m = k + o;
    const int semi = (int)((gp0_cmd_buf[0] >> 25) & 1);
    auto piece = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
        if (x1 <= x0 || y1 <= y0) return;
        gr_set_semi_transparency(semi, semi_transparency);
        gr_draw_flat_rect(x0 + draw_offset_x, y0 + draw_offset_y, x1 - x0, y1 - y0, c);
    };
    // A bar over the full width that leaves part of the height free, such as the top or bottom bar
    // of a letterbox, is continued outwards on both sides in its own rows.
    if (x[0] == x[2] && x[1] == x[3] && y[0] == y[1] && y[2] == y[3] && x[0] <= 0 && x[1] >= k && y[0] < y[2] &&
        ((y[0] <= 0 && y[2] < h) || (y[0] >= 1 && y[2] >= h))) {
        if (-o < x[0]) piece(-o, x[0], y[0], y[2]);
        if (x[1] < m) piece(x[1], m, y[0], y[2]);
        return true;
    }
    // A piece over the full height with a straight outer edge at or beyond the left or right
    // border is continued on that side; its inner edge may slant. With x[0] = 0 and a margin of 53
    // the added piece covers columns -53 to -1.
    if (y[0] == 0 && y[1] == 0 && y[2] == h && y[3] == h) {
        if (x[0] == x[2] && x[0] <= 0 && x[0] < x[1] && x[0] < x[3]) {
            if (-o < x[0]) piece(-o, x[0], 0, h);
        } else if (x[1] == x[3] && x[1] >= k && x[0] < x[1] && x[2] < x[1]) {
            if (x[1] < m) piece(x[1], m, 0, h);
        }
    }
    return true;
}

// Any vertex order; positive width and height.
bool axis_aligned_quad(const int32_t* x, const int32_t* y, int32_t* minx, int32_t* miny, int32_t* w,
                       int32_t* h) {
    if (!ws_axis_aligned_quad(x, y)) return false;
    int32_t x0, y0, x1, y1;
    ws_quad_bounds(x, y, &x0, &y0, &x1, &y1);
    *minx = x0;
    *miny = y0;
    *w = x1 - x0;
    *h = y1 - y0;
    return true;
}

void exec_mono_quad() {
    const uint32_t* b = gp0_cmd_buf;
    const uint16_t c = gpu_color15(b[0]);
    int32_t x[4], y[4];
    for (int k = 0; k < 4; ++k) parse_vertex(b[1 + k], &x[k], &y[k]);
    if (ws_mode == 2 && standard_rect(x, y) &&
        ws_local_viewport_divider(x[0], y[0], x[1], y[2], c, (int)((b[0] >> 25) & 1))) {
        // The split-screen divider is drawn outside the wide target.
        gr_wide_disable_target();
        gr_set_semi_transparency(0, semi_transparency);
        gr_draw_flat_rect(x[0] + draw_offset_x, y[0] + draw_offset_y, x[1] - x[0], y[2] - y[0], c);
        // The wide target was switched off for the divider alone; without this call the primitives
        // that follow would miss it too.
        ws_nw_sync_target();
        return;
    }
    const int rej1 = gpu_triangle_rejected(x, y, 0, 2);
    const int rej2 = gpu_triangle_rejected(x, y, 2, 3);
    // The quad goes away here when both halves are too large; otherwise rej1 and rej2 leave out
    // one triangle at the end.
    if (rej1 && rej2) return;
    int radial = 0;
    if (ws_mode) {
        // radial means that a mask step has claimed the quad. The UI transform, the backdrop
        // stretch and the HUD shift are then skipped, so that the mask is not moved a second time.
        radial = ws_nw_radial_mask_transform(x, y);
        if (ws_screen_mask_pieces(x, y, c)) radial = 1;
        if (!radial) ws_auto_ui_transform_quad(x, y);
        ws_screen_transform_quad(x);
    }
    if (standard_rect(x, y) && x[0] < x[1] && y[0] < y[2] && x[0] <= 0 && y[0] <= 0) {
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        const int32_t disp_h = info.height ? (int32_t)info.height : 240;
        const int32_t disp_w = ws_mode ? ws_disp_w() : (int32_t)info.width;
        if (x[1] >= disp_w && y[2] >= disp_h) {
            // A full-screen rectangle is one piece, drawn without culling;
            // in native-wide presentation it covers the revealed columns too.
            int32_t x0 = x[0], w = x[1] - x[0];
            if (ws_mode == 2 && !ws_present_native() && x[0] <= ws_disp_x() && x[1] >= ws_disp_x() + ws_disp_w()) {
                // Widened by the margin on both sides: x 0 and width 320 with a margin of 53
                // become -53 and 426.
                const int32_t o = ws_nw_offset();
                x0 -= o;
                w += 2 * o;
            }
            set_semi(b[0]);
            gr_draw_flat_rect(x0 + draw_offset_x, y[0] + draw_offset_y, w, y[2] - y[0], c);
            return;
        }
    }
    if (ws_mode && !radial) {
        ws_nw_backdrop_stretch_quad(x, y);
        ws_nw_hud_shift_vertices(x, 4);
    }
    add_offset(x, y, 4);
    if (bbox_out(x, y, 4)) return;
    set_semi(b[0]);
    int32_t rx, ry, rw, rh;
    if (((b[0] >> 25) & 1) && axis_aligned_quad(x, y, &rx, &ry, &rw, &rh)) {
        // One rectangle, so no diagonal seam is blended twice.
        gr_draw_flat_rect(rx, ry, rw, rh, c);
        return;
    }
    if (!rej1) {
        precise3(1, 2, 3, x, y, 0, 1, 2);
        gr_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], c);
    }
    if (!rej2) {
        // Vertices 2, 1, 3 are in words 3, 2, 4, because in this command position k is word k + 1.
        precise3(3, 2, 4, x, y, 2, 1, 3);
        gr_draw_flat_triangle(x[2], y[2], x[1], y[1], x[3], y[3], c);
    }
}

void exec_textured_quad() {
    if (native_wide_projective_draw()) return;
    const uint32_t* b = gp0_cmd_buf;
    int32_t x[4], y[4];
    Tex t[4];
    for (int k = 0; k < 4; ++k) {
        parse_vertex(b[1 + 2 * k], &x[k], &y[k]);
        t[k] = tex_of(b[2 + 2 * k]);
    }
    const uint32_t page = b[4] >> 16;
    apply_texpage_field(page);
    const int rej1 = gpu_triangle_rejected(x, y, 0, 2);
    const int rej2 = gpu_triangle_rejected(x, y, 2, 3);
    if (rej1 && rej2) return;
    if (ws_mode) {
        int32_t a = 0;
        // While the x scale is active, a tagged quad without an explicit HUD anchor is scaled in x
        // about the anchor of its tag. y is left as it is.
        if (ws_xnum != ws_xden && !ws_present_native() && gp0_cmd_source_addr != 0xFFFFFFFFu &&
            !ws_explicit_hud_anchor(nullptr) && ws_tagged_anchor(&a))
            for (int k = 0; k < 4; ++k) x[k] = ws_scale_about(x[k], a);
        ws_auto_ui_transform_quad(x, y);
        ws_nw_backdrop_stretch_quad(x, y);
        ws_nw_hud_shift_vertices(x, 4);
    }
    add_offset(x, y, 4);
    if (bbox_out(x, y, 4)) return;
    gr_set_color_modulation((int)(b[0] & 0xFF), (int)((b[0] >> 8) & 0xFF), (int)((b[0] >> 16) & 0xFF),
                            (int)((b[0] >> 24) & 1));
    set_semi(b[0]);
    const uint16_t cx = clut_x_of(b[2]), cy = clut_y_of(b[2]), tp = (uint16_t)(page & 0x1FF);
    // The texture coordinates have to run straight along the edges too; a rotated or sheared
    // texture cannot be drawn as a rectangle.
    const bool uv_rect = t[0].u == t[2].u && t[1].u == t[3].u && t[0].v == t[1].v && t[2].v == t[3].v;
    if (standard_rect(x, y) && uv_rect) {
        bool bypass = false;
        if ((gte_geometry_correction_enabled() || s_texture_correction_enabled) &&
            gp0_cmd_source_addr != 0xFFFFFFFFu) {
            // A quad whose four vertices are all precise is drawn as two
            // triangles so it can sit at sub-pixel positions.
            int shadow = 0;
            for (int k = 0; k < 4; ++k) {
                int32_t vx, vy;
                parse_vertex(b[1 + 2 * k], &vx, &vy);
                if (pgxp_probe_precise_vertex(vertex_address(1 + 2 * k), b[1 + 2 * k], vx, vy) == 2) ++shadow;
            }
            // With some but not all of the vertices precise the quad stays a rectangle: moving
            // part of the corners by fractions of a pixel would tilt its edges.
            if (shadow == 4) {
                pgxp_note_rect_bypass(1);
                bypass = true;
            } else if (shadow > 0) {
                pgxp_note_rect_bypass(0);
            }
        }
        const int32_t w = x[1] > x[0] ? x[1] - x[0] : x[0] - x[1];
        const int32_t h = y[2] > y[0] ? y[2] - y[0] : y[0] - y[2];
        if (!bypass && w != 0 && h != 0) {
            // A quad mirrored in the packet has its right vertex first. Position and texture
            // coordinate are swapped together, so the picture stays mirrored: x 26 to 10 with u 0
            // to 16 becomes x 10 to 26 with u 16 to 0.
            const int u_left = x[0] < x[1] ? t[0].u : t[1].u, u_right = x[0] < x[1] ? t[1].u : t[0].u;
            const int v_top = y[0] < y[2] ? t[0].v : t[2].v, v_bottom = y[0] < y[2] ? t[2].v : t[0].v;
            const int32_t minx = x[0] < x[1] ? x[0] : x[1], miny = y[0] < y[2] ? y[0] : y[2];
            // One texel per pixel in both directions takes the unscaled draw. A mirrored range
            // gives a negative difference and so goes to the scaled one, as does a range of 16
            // texels over 32 pixels.
            if (u_right - u_left == w && v_bottom - v_top == h)
                gr_draw_textured_rect(minx, miny, w, h, u_left, v_top, cx, cy, tp);
            else
                gr_draw_textured_rect_scaled(minx, miny, w, h, u_left, v_top, u_right, v_bottom, cx, cy, tp);
            return;
        }
    }
    if (!rej1) {
        precise3(1, 3, 5, x, y, 0, 1, 2);
        prepare_texture_triangle(1, 3, 5);
        gr_draw_textured_triangle(x[0], y[0], t[0].u, t[0].v, x[1], y[1], t[1].u, t[1].v, x[2], y[2], t[2].u,
                                  t[2].v, cx, cy, tp);
    }
    if (!rej2) {
        precise3(5, 3, 7, x, y, 2, 1, 3);
        prepare_texture_triangle(5, 3, 7);
        gr_draw_textured_triangle(x[2], y[2], t[2].u, t[2].v, x[1], y[1], t[1].u, t[1].v, x[3], y[3], t[3].u,
                                  t[3].v, cx, cy, tp);
    }
}

void exec_shaded_quad() {
    const uint32_t* b = gp0_cmd_buf;
    int32_t x[4], y[4];
    uint16_t c[4];
    for (int k = 0; k < 4; ++k) {
        c[k] = gpu_color15(b[2 * k]);
        parse_vertex(b[1 + 2 * k], &x[k], &y[k]);
    }
    const int rej1 = gpu_triangle_rejected(x, y, 0, 2);
    const int rej2 = gpu_triangle_rejected(x, y, 2, 3);
    if (rej1 && rej2) return;
    // When the radial mask transform claims the quad, the four other steps are skipped.
    if (ws_mode && !ws_nw_radial_mask_transform(x, y)) {
        ws_screen_transform_quad(x);
        ws_auto_ui_transform_quad(x, y);
        ws_nw_backdrop_stretch_quad(x, y);
        ws_nw_hud_shift_vertices(x, 4);
    }
    add_offset(x, y, 4);
    if (bbox_out(x, y, 4)) return;
    // The capture takes quads that pass the cull, with the draw offset included in their positions
    // and the colours at full 24 bits. It stops at 32 entries without wrapping.
    if (sq_cap_armed && sq_cap_count < 32) {
        GpuShadedQuad& q = sq_cap_buf[sq_cap_count++];
        for (int k = 0; k < 4; ++k) {
            q.x[k] = x[k];
            q.y[k] = y[k];
            q.color[k] = b[2 * k] & 0xFFFFFF;
        }
    }
    set_semi(b[0]);
    if (!rej1) {
        precise3(1, 3, 5, x, y, 0, 1, 2);
        gr_draw_gouraud_triangle(x[0], y[0], c[0], x[1], y[1], c[1], x[2], y[2], c[2]);
    }
    if (!rej2) {
        precise3(5, 3, 7, x, y, 2, 1, 3);
        gr_draw_gouraud_triangle(x[2], y[2], c[2], x[1], y[1], c[1], x[3], y[3], c[3]);
    }
}

void exec_shaded_textured_quad() {
    if (native_wide_projective_draw()) return;
    const uint32_t* b = gp0_cmd_buf;
    int32_t x[4], y[4];
    Tex t[4];
    uint32_t c[4];
    for (int k = 0; k < 4; ++k) {
        c[k] = b[3 * k] & 0xFFFFFF;
        parse_vertex(b[1 + 3 * k], &x[k], &y[k]);
        t[k] = tex_of(b[2 + 3 * k]);
    }
    const uint32_t page = b[5] >> 16;
    apply_texpage_field(page);
    const int rej1 = gpu_triangle_rejected(x, y, 0, 2);
    const int rej2 = gpu_triangle_rejected(x, y, 2, 3);
    if (rej1 && rej2) return;
    if (ws_mode) {
        ws_screen_transform_quad(x);
        ws_auto_ui_transform_quad(x, y);
        ws_nw_hud_shift_vertices(x, 4);
    }
    add_offset(x, y, 4);
    if (bbox_out(x, y, 4)) return;
    set_semi(b[0]);
    const uint16_t cx = clut_x_of(b[2]), cy = clut_y_of(b[2]), tp = (uint16_t)(page & 0x1FF);
    const int raw = (int)((b[0] >> 24) & 1);
    if (!rej1) {
        precise3(1, 4, 7, x, y, 0, 1, 2);
        prepare_texture_triangle(1, 4, 7);
        gr_draw_shaded_textured_triangle(x[0], y[0], t[0].u, t[0].v, c[0], x[1], y[1], t[1].u, t[1].v, c[1],
                                         x[2], y[2], t[2].u, t[2].v, c[2], cx, cy, tp, raw);
    }
    if (!rej2) {
        precise3(7, 4, 10, x, y, 2, 1, 3);
        prepare_texture_triangle(7, 4, 10);
        gr_draw_shaded_textured_triangle(x[2], y[2], t[2].u, t[2].v, c[2], x[1], y[1], t[1].u, t[1].v, c[1],
                                         x[3], y[3], t[3].u, t[3].v, c[3], cx, cy, tp, raw);
    }
}

// ---- fills, lines, rectangles, copies ----------------------------------------

void exec_fill() {
    const uint32_t* b = gp0_cmd_buf;
    // A fill works in steps of 16 columns: x is rounded down and the width up, so x 0x13 with
    // width 1 fills columns 16 to 31, while a width of 0 stays 0. The draw offset is not added.
    const int x = (int)(b[1] & 0x3F0), y = (int)((b[1] >> 16) & 0x1FF);
    const int w = (int)(((b[2] & 0x3FF) + 15) & ~15u), h = (int)((b[2] >> 16) & 0x1FF);
    gr_fill_rect(x, y, w, h, gpu_color15(b[0]));
    timeline(9, (int32_t)(b[1] & 0x01FF03F0), (uint32_t)w | (b[2] & 0x01FF0000));
    if (ws_mode == 2 && !ws_present_native()) {
        // A clear of a displayed frame buffer clears its wide surface too.
        bool tracked = false;
        for (int k = 0; k < ws_fb_n; ++k) tracked = tracked || ws_fb_base[k] == (uint32_t)x;
        int key = 0;
        if (!tracked && ws_local_viewport_draw_target(&key)) tracked = key == x;
        if (tracked) gr_wide_clear(x, y, h, gpu_color15(b[0]));
    }
}

bool line_too_long(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
    // The same limits as for triangles, and again the whole line is dropped, not shortened.
    return dx > 1023 || dy > 511;
}

bool line_out(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t x[2] = {x0, x1}, y[2] = {y0, y1};
    return bbox_out(x, y, 2) != 0;
}

void exec_line() {
    const uint32_t* b = gp0_cmd_buf;
    int32_t x0, y0, x1, y1;
    parse_vertex(b[1], &x0, &y0);
    parse_vertex(b[2], &x1, &y1);
    if (line_too_long(x0, y0, x1, y1)) return;
    const uint16_t c = gpu_color15(b[0]);
    // A vertical line is offered to the divider test as a rectangle one column wide with exclusive
    // right and bottom edges: x 160 from y 0 to 239 becomes 160, 0, 161, 240.
    if (ws_mode == 2 && x0 == x1 &&
        ws_local_viewport_divider(x0, y0 < y1 ? y0 : y1, x0 + 1, (y0 < y1 ? y1 : y0) + 1, c, (int)((b[0] >> 25) & 1))) {
        gr_wide_disable_target();
        gr_set_semi_transparency(0, semi_transparency);
        gr_draw_line(x0 + draw_offset_x, y0 + draw_offset_y, x1 + draw_offset_x, y1 + draw_offset_y, c);
        ws_nw_sync_target();
        return;
    }
    if (ws_mode) {
        int32_t xs[2] = {x0, x1};
        ws_nw_hud_shift_vertices(xs, 2);
        x0 = xs[0], x1 = xs[1];
    }
    x0 += draw_offset_x, x1 += draw_offset_x, y0 += draw_offset_y, y1 += draw_offset_y;
    if (line_out(x0, y0, x1, y1)) return;
    set_semi(b[0]);
    gr_draw_line(x0, y0, x1, y1, gpu_color15(b[0]));
}

void exec_shaded_line() {
    const uint32_t* b = gp0_cmd_buf;
    int32_t x0, y0, x1, y1;
    parse_vertex(b[1], &x0, &y0);
    parse_vertex(b[3], &x1, &y1);
    if (line_too_long(x0, y0, x1, y1)) return;
    if (ws_mode) {
        int32_t xs[2] = {x0, x1};
        ws_nw_hud_shift_vertices(xs, 2);
        x0 = xs[0], x1 = xs[1];
    }
    x0 += draw_offset_x, x1 += draw_offset_x, y0 += draw_offset_y, y1 += draw_offset_y;
    if (line_out(x0, y0, x1, y1)) return;
    set_semi(b[0]);
    gr_draw_shaded_line(x0, y0, gpu_color15(b[0]), x1, y1, gpu_color15(b[2]));
}

void exec_flat_rect_variable() {
    const uint32_t* b = gp0_cmd_buf;
    int32_t x, y;
    parse_vertex(b[1], &x, &y);
    // Sizes saturate: a width of 1024 or more, seen from bits 10 to 15 of the size word, becomes
    // 1023, and a height above 511 becomes 511.
    int32_t w = (b[2] & 0xFC00) ? 1023 : (int32_t)(b[2] & 0x3FF);
    int32_t h = (b[2] >> 16) > 511 ? 511 : (int32_t)(b[2] >> 16);
    const uint16_t c = gpu_color15(b[0]);
    if (ws_mode == 2 && ws_local_viewport_divider(x, y, x + w, y + h, c, (int)((b[0] >> 25) & 1))) {
        gr_wide_disable_target();
        gr_set_semi_transparency(0, semi_transparency);
        gr_draw_flat_rect(x + draw_offset_x, y + draw_offset_y, w, h, c);
        ws_nw_sync_target();
        return;
    }
    if (ws_mode) {
        // A rectangle that covers the whole picture is extended into both margins. The test uses
        // packet coordinates and so has to come before the draw offset is added.
        if (ws_mode == 2 && !ws_present_native() && x <= ws_disp_x() && x + w >= ws_disp_x() + ws_disp_w() && y <= 0 &&
            y + h >= visible_height()) {
            const int32_t o = ws_nw_offset();
            x -= o;
            w += 2 * o;
        }
        // The screen transform is tried first and the UI transform runs when it declines, so the
        // rectangle is not scaled twice.
        if (ws_xnum != ws_xden && !ws_present_native() && w > 0 && !ws_screen_transform_rect(&x, &w))
            ws_auto_ui_transform_rect(&x, &y, &w, &h);
        x += ws_nw_hud_shift(x, w);
    }
    x += draw_offset_x;
    y += draw_offset_y;
    if (draw_area_out_rect(x, y, w, h)) return;
    set_semi(b[0]);
    gr_draw_flat_rect(x, y, w, h, c);
}

// Reveal clear: a tagged rectangle blanks the wide margins of its rows.
void ws_reveal_clear(int32_t y, int32_t h) {
    if (ws_mode != 2 || ws_present_native() || h <= 0 || !ws_reveal_clear_tag_current()) return;
    int key = 0;
    if (!ws_wide_target_key(&key)) return;
    // The rows are clipped to the draw area by hand, since the margin clear is given rows and no
    // draw area. end is exclusive, hence draw_area_bottom + 1: with a draw area that ends at 239,
    // row 239 is still cleared.
    const int32_t first = y + draw_offset_y > draw_area_top ? y + draw_offset_y : draw_area_top;
    const int32_t end = y + draw_offset_y + h < draw_area_bottom + 1 ? y + draw_offset_y + h : draw_area_bottom + 1;
    if (end > first) gr_wide_clear_margins(key, first, end - first, 0, 3);
}

// Mode 1 tiled screen strip: true when the strip was drawn as tiles here.
bool ws_tiled_strip(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v) {
    if (ws_mode != 1 || w == 0 || h == 0) return false;
    const WsTag* t = ws_screen_tag();
    if (!t || t->span <= 0) return false;
    const int64_t L = t->span;
    // With a tile width in the tag the strip is moved left by u, so that it starts at texture
    // column 0, and a whole tile is drawn at each step.
    if (t->tile > 0) {
        x -= u;
        u = 0;
        w = t->tile;
    }
    const int64_t A = t->anchor, xnum = ws_xnum, xden = ws_xden;
    // The display edges taken back through the x scale about the anchor A, to find the tiles that
    // will be visible. Display 0 to 320, A 160 and scale 3/4 give 160 - 213 = -53 and 160 + 213 =
    // 373.
    const int64_t lb = A + xden * ((int64_t)ws_disp_x() - A) / xnum;
    const int64_t rb = A + xden * ((int64_t)ws_disp_x() + ws_disp_w() - A) / xnum;
    // One spare tile on either side covers the rounding of the division, and the loop skips those
    // that stay outside. With x 0, a span of 256 and edges -53 and 373 the range is -1 to 2. More
    // than 129 tiles returns false, and the caller draws the rectangle the ordinary way.
    const int64_t k0 = (lb - x) / L - 1, k1 = (rb - x) / L + 1;
    if (k1 - k0 + 1 > 129) return false;
    setup_textured_draw(gp0_cmd_buf[0], (int32_t)((gp0_cmd_buf[0] >> 25) & 1), (int32_t)((gp0_cmd_buf[0] >> 24) & 1));
    int32_t tl, tr;
    ws_target_x_range(&tl, &tr);
    for (int64_t k = k0; k <= k1; ++k) {
        const int64_t tx = x + k * L;
        if (!(tx + w > lb && tx < rb)) continue;
        const int32_t left = ws_scale_about((int32_t)tx, (int32_t)A);
        // The width is the distance between two scaled edges, not a scaled width, so a tile ends
        // where the next begins when it is as wide as the span.
        const int32_t width = ws_scale_about((int32_t)(tx + w), (int32_t)A) - left;
        if (width < 1) continue;
        const int32_t dx = left + draw_offset_x, dy = y + draw_offset_y;
        if (dx + width <= tl || dx > tr || dy + h <= draw_area_top || dy > draw_area_bottom) continue;
        gr_draw_textured_rect_scaled(dx, dy, width, h, u, v, u + w, v + h, clut_x_of(gp0_cmd_buf[2]),
                                     clut_y_of(gp0_cmd_buf[2]), rect_page_argument());
    }
    return true;
}

// Anchoring while the x scale is active; x, w and h may change.
void ws_rect_anchor(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    if (ws_xnum == ws_xden || *w == 0) return;
    if (ws_mode != 0 && ws_present_native()) return;
    bool rect_transform = true;
    if (gp0_cmd_source_addr != 0xFFFFFFFFu) {
        int32_t a = 0;
        if (!ws_present_native() && ws_explicit_hud_anchor(nullptr)) {
            rect_transform = true;
        } else if (ws_tagged_anchor(&a)) {
            *x = ws_scale_about(*x, a);
            *w = ws_scale_width(*w);
            rect_transform = false;
        }
    }
    if (!rect_transform) return;
    if (ws_auto_ui_transform_rect(x, y, w, h)) return;
    if (!ws_hud_sprt) return;
    // Chooses the anchor by thirds of the screen, using six times the rectangle's centre to stay
    // in integers. On 320 columns, x 20 and w 16 give 168, below 640, so the left edge 0; x 150
    // and w 20 give 960, so 160; x 290 and w 20 give 1800, above 1280, so 320.
    const int64_t e = 6 * (int64_t)*x + 3 * (int64_t)*w, dw = ws_disp_w();
    const int32_t a = e < 2 * dw ? 0 : (e <= 4 * dw ? (int32_t)(dw / 2) : (int32_t)dw);
    *x = ws_scale_about(*x, a);
    *w = ws_scale_width(*w);
}

void exec_textured_rect() {
    const uint32_t* b = gp0_cmd_buf;
    int32_t x, y;
    parse_vertex(b[1], &x, &y);
    const Tex t = tex_of(b[2]);
    const int32_t w = (int32_t)(b[3] & 0x3FF), h = (int32_t)((b[3] >> 16) & 0x1FF);
    // nw and nh are the drawn size, while w and h stay the number of texels, so a changed size
    // stretches the same piece of texture.
    int32_t nw = w, nh = h;
    if (ws_mode) {
        ws_reveal_clear(y, h);
        // The tile path works on packet coordinates, so it comes before the anchor step, and when
        // it succeeds it replaces the draw below.
        if (ws_tiled_strip(x, y, w, h, t.u, t.v)) return;
        ws_rect_anchor(&x, &y, &nw, &nh);
        x += ws_nw_hud_shift(x, w);
    }
    x += draw_offset_x;
    y += draw_offset_y;
    // Scaling can shrink the size to nothing, and a packet size of 0 ends here as well.
    if (nw < 1 || nh < 1) return;
    if (draw_area_out_rect(x, y, nw, nh)) return;
    setup_textured_draw(b[0], (int32_t)((b[0] >> 25) & 1), (int32_t)((b[0] >> 24) & 1));
    if (nw == w && nh == h)
        gr_draw_textured_rect(x, y, w, h, t.u, t.v, clut_x_of(b[2]), clut_y_of(b[2]), rect_page_argument());
    else
        gr_draw_textured_rect_scaled(x, y, nw, nh, t.u, t.v, t.u + w, t.v + h, clut_x_of(b[2]), clut_y_of(b[2]),
                                     rect_page_argument());
    if (ws_mode) ws_repeat_textured_rect_reveal(x, y, nw, nh, t.u, t.v, clut_x_of(b[2]), clut_y_of(b[2]));
}

void exec_fixed_rect(uint8_t op) {
    const uint32_t* b = gp0_cmd_buf;
    static const int32_t kSize[4] = {0, 1, 8, 16};
    // Opcode bits 3 and 4 pick the size: 0x68 gives 1, 0x70 gives 8 and 0x78 gives 16. Index 0
    // belongs to the variable size, which gp0_dispatch_command sends to other functions.
    const int32_t n = kSize[(op >> 3) & 3];
    const bool textured = (op & 4) != 0;
    int32_t x, y;
    parse_vertex(b[1], &x, &y);
    int32_t w = n, h = n;
    // Textured 16 x 16 sprites from the 2D-layer host arena skip these steps and stay where the
    // packet puts them.
    if (ws_mode && !(n == 16 && textured && ws_bg2d_host_packet())) {
        int32_t nh = n;
        const int32_t got = ws_sprt_fixed_transform(&x, &y, n, &nh);
        if (n != 1) {
            // A result of 0 or n means no change in width. Single pixels keep their size whatever
            // the transform returns; their position may still move.
            w = got == 0 || got == n ? n : got;
            h = nh;
        }
        x += ws_nw_hud_shift(x, n);
    }
    x += draw_offset_x;
    y += draw_offset_y;
    if (!textured) {
        if (n == 1) {
            int32_t left, right;
            draw_area_host_x_bounds(&left, &right);
            if (x < left || x > right || y < draw_area_top || y > draw_area_bottom) return;
        } else if (n == 8 && draw_area_out_rect(x, y, w, h)) {
            return;  // flat 16 x 16 sprites are not culled here
        }
        set_semi(b[0]);
        gr_draw_flat_rect(x, y, w, h, gpu_color15(b[0]));
        return;
    }
    if (n != 1 && draw_area_out_rect(x, y, w, h)) return;
    const Tex t = tex_of(b[2]);
    setup_textured_draw(b[0], (int32_t)((b[0] >> 25) & 1), (int32_t)((b[0] >> 24) & 1));
    if (w == n && h == n)
        gr_draw_textured_rect(x, y, n, n, t.u, t.v, clut_x_of(b[2]), clut_y_of(b[2]), rect_page_argument());
    else
        gr_draw_textured_rect_scaled(x, y, w, h, t.u, t.v, t.u + n, t.v + n, clut_x_of(b[2]), clut_y_of(b[2]),
                                     rect_page_argument());
}

void exec_copy() {
    const uint32_t* b = gp0_cmd_buf;
    int w = (int)(b[3] & 0x3FF), h = (int)((b[3] >> 16) & 0x1FF);
    // A size field of 0 stands for the full extent, as in rect_from_words. A width of 1024 has its
    // low ten bits clear and so arrives here as 0 too.
    if (w == 0) w = 1024;
    if (h == 0) h = 512;
    gr_copy_rect((int)(b[1] & 0x3FF), (int)((b[1] >> 16) & 0x1FF), (int)(b[2] & 0x3FF),
                 (int)((b[2] >> 16) & 0x1FF), w, h);
}

void exec_environment(uint8_t op) {
    const uint32_t p = gp0_cmd_buf[0] & 0xFFFFFF;
    switch (op) {
        case 0xE1:
            apply_texpage_field(p);
            dither_enabled = (int32_t)((p >> 9) & 1);
            draw_to_display = (int32_t)((p >> 10) & 1);
            texture_disable = (int32_t)((p >> 11) & 1);
            break;
        case 0xE2:
            texture_window_value = p & 0xFFFFF;
            gr_set_texture_window(texture_window_value);
            break;
        case 0xE3:
            draw_area_left = (int32_t)(p & 0x3FF);
            draw_area_top = (int32_t)((p >> 10) & 0x3FF);
            split_trace_note_draw_area();
            // The renderer is given the whole area at each half, so between E3 and E4 it holds the
            // new top left corner with the old bottom right one. The wide target depends on the
            // same area and is brought into line after both.
            gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
            ws_nw_sync_target();
            timeline(3, draw_area_left, (uint32_t)draw_area_top);
            break;
        case 0xE4:
            draw_area_right = (int32_t)(p & 0x3FF);
            draw_area_bottom = (int32_t)((p >> 10) & 0x3FF);
            split_trace_note_draw_area();
            gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
            ws_nw_sync_target();
            break;
        case 0xE5:
            // Two signed 11-bit fields, x in the low bits; sign11 drops what lies above each
            // field. The minimum, maximum and count below are gathered for one frame and published
            // by gpu_vblank_tick.
            draw_offset_x = sign11(p);
            draw_offset_y = sign11(p >> 11);
            if (draw_offset_y < g_doff_min_this) g_doff_min_this = draw_offset_y;
            if (draw_offset_y > g_doff_max_this) g_doff_max_this = draw_offset_y;
            g_doff_cnt_this += 1;
            gr_set_draw_offset(draw_offset_x, draw_offset_y);
            break;
        case 0xE6:
            set_mask_bit = (int32_t)(p & 1);
            check_mask_bit = (int32_t)((p >> 1) & 1);
            gr_set_mask_bits(set_mask_bit, check_mask_bit);
            break;
        default:
            break;
    }
}

void rect_from_words(uint32_t pos, uint32_t size, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h) {
    *x = (uint16_t)(pos & 0x3FF);
    *y = (uint16_t)((pos >> 16) & 0x1FF);
    *w = (uint16_t)(size & 0x3FF);
    *h = (uint16_t)((size >> 16) & 0x1FF);
    if (*w == 0) *w = 1024;
    if (*h == 0) *h = 512;
}

void fill_guest_context(uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t* s2, uint32_t* a0, uint32_t* a1) {
    if (!debug_cpu_ptr) return;
    *sp = debug_cpu_ptr->gpr[29];
    *ra = debug_cpu_ptr->gpr[31];
    *s1 = debug_cpu_ptr->gpr[17];
    *s2 = debug_cpu_ptr->gpr[18];
    *a0 = debug_cpu_ptr->gpr[4];
    *a1 = debug_cpu_ptr->gpr[5];
}

void start_cpu_to_vram() {
    const uint32_t* b = gp0_cmd_buf;
    rect_from_words(b[1], b[2], &vram_write_x, &vram_write_y, &vram_write_w, &vram_write_h);
    gr_vram_upload_begin(vram_write_x, vram_write_y, vram_write_w, vram_write_h);
    // Once the list is full the slot stays -1, and the upload goes on unrecorded.
    a0_capture_slot = -1;
    if (a0_history_count < 128) {
        A0Entry& e = a0_history[a0_history_count];
        e = A0Entry{};
        e.x = vram_write_x, e.y = vram_write_y, e.width = vram_write_w, e.height = vram_write_h;
        e.function = g_debug_current_func_addr;
        fill_guest_context(&e.sp, &e.ra, &e.s1, &e.s2, &e.a0, &e.a1);
        e.frame = (uint32_t)s_frame_count;
        if (debug_cpu_ptr) {
            // The stack is copied as long as the addresses stay in RAM. A read elsewhere could
            // reach a device register, so the loop ends at the first such address and the
            // remaining words stay 0.
            for (int k = 0; k < 10; ++k) {
                const uint32_t addr = e.sp + 4u * (uint32_t)k;
                if ((addr & 0x1FFFFFFFu) >= 0x800000u) break;  // RAM and its mirrors only
                e.stack[k] = psx_read_word(addr);
            }
        }
        a0_capture_slot = a0_history_count++;
    }
    vram_write_col = vram_write_row = 0;
    // Two pixels per word, rounded up: 3 x 3 is 9 pixels and takes 5 words, with the upper half of
    // the last one unused.
    vram_write_remaining = ((uint32_t)vram_write_w * vram_write_h + 1) / 2;
    gp0_state = kGp0ImageIn;
}

void start_vram_to_cpu() {
    const uint32_t* b = gp0_cmd_buf;
    rect_from_words(b[1], b[2], &vram_read_x, &vram_read_y, &vram_read_w, &vram_read_h);
    // The low eight bits of the running count, so read number 256 lands on entry 0 again.
    const int32_t slot = (int32_t)(c0_history_count_fwd & 0xFF);
    c0_history_count_fwd += 1;
    C0Entry& e = c0_history_fwd[slot];
    e = C0Entry{};
    e.x = vram_read_x, e.y = vram_read_y, e.width = vram_read_w, e.height = vram_read_h;
    e.function = g_debug_current_func_addr;
    if (debug_cpu_ptr) {
        e.sp = debug_cpu_ptr->gpr[29];
        e.s1 = debug_cpu_ptr->gpr[17];
    }
    e.frame = (uint32_t)s_frame_count;
    c0_capture_slot_fwd = slot;
    vram_read_col = vram_read_row = 0;
    // gp0_state is left alone: the data leaves through gpu_read_gpuread, and GP0 goes on taking
    // commands meanwhile.
    vram_read_active = 1;
}

// Commands the GPU core does not implement: running one halts.
bool gp0_op_unimplemented(uint8_t op) {
    // The polyline opcodes are listed although polylines work: gp0_command_start turns them into a
    // stream of words, so they do not pass through the command buffer.
    return op == 0x1F || (op >= 0x48 && op <= 0x4F) || (op >= 0x58 && op <= 0x5F) || (op >= 0xF0 && op <= 0xFE);
}

void gp0_dispatch_command(uint8_t op) {
    if (gp0_op_unimplemented(op))
        halt_with("GPU GP0 unimplemented command 0x%02X (word 0x%08X)", op, gp0_cmd_buf[0]);
    if (op == 0x02) return exec_fill();
    // The tests from here to 0xDF rely on their order: they give an upper bound alone, since the
    // smaller opcodes have returned already. 0xE0, 0xE7 to 0xEF and 0xFF fall through without
    // effect.
    if (op < 0x20) return;
    if (op <= 0x23) return exec_flat_triangle();
    if (op <= 0x27) return exec_textured_triangle();
    if (op <= 0x2B) return exec_mono_quad();
    if (op <= 0x2F) return exec_textured_quad();
    if (op <= 0x33) return exec_shaded_triangle();
    if (op <= 0x37) return exec_shaded_textured_triangle();
    if (op <= 0x3B) return exec_shaded_quad();
    if (op <= 0x3F) return exec_shaded_textured_quad();
    if (op <= 0x47) return exec_line();
    if (op <= 0x57) return exec_shaded_line();
    if (op <= 0x63) return exec_flat_rect_variable();
    if (op <= 0x67) return exec_textured_rect();
    if (op <= 0x7F) return exec_fixed_rect(op);
    if (op <= 0x9F) return exec_copy();
    if (op <= 0xBF) return start_cpu_to_vram();
    if (op <= 0xDF) return start_vram_to_cpu();
    if (op >= 0xE1 && op <= 0xE6) return exec_environment(op);
}

void gp0_execute_command() {
    const uint8_t op = (uint8_t)(gp0_cmd_buf[0] >> 24);
    gp0_opcode_count[op] += 1;
    ws_note_command(op);
    ws_census_record(op);
    // From here to its end a draw changes nothing its own widescreen facts
    // depend on (the command notes above may). An unimplemented one halts
    // before it runs, so it opens no scope.
    const bool scoped = ws_mode && op >= 0x20 && op <= 0x7F && !gp0_op_unimplemented(op);
    if (scoped) ws_draw_scope_begin();
    ws_bdx_accumulate(op);
    if (ws_mode) ws_view_prework();
    // Counted once per command, before the draw, so a primitive drawn twice for the split screen
    // adds 1. Opcodes 0x03 to 0x1E raise none of these counters, though gp0_opcode_count has them.
    if (op <= 0x01)
        gp0_nop_count += 1;
    else if (op == 0x02)
        gp0_fill_count += 1;
    else if (op >= 0x20 && op <= 0x7F)
        gp0_draw_count += 1;
    else if (op >= 0x80 && op <= 0xDF)
        gp0_copy_count += 1;
    else if (op >= 0xE1 && op <= 0xE6)
        gp0_env_count += 1;
    const bool quad_or_rect = (op >= 0x28 && op <= 0x2F) || (op >= 0x38 && op <= 0x3F) || (op >= 0x60 && op <= 0x7F);
    if (ws_mode && ws_mode != 2 && quad_or_rect && ws_local_viewport_configured() && ws_split_seen() &&
        ws_local_viewport_gate_passes() && !psx_ws_prim_is_tagged()) {
        const WsUiItem* item = ws_auto_ui_item();
        if (item && item->shared) {
            // UI shared by both halves of the split screen is drawn for each.
            for (int copy = 0; copy < 2; ++copy) {
                ws_shared_ui_copy = copy;
                gp0_dispatch_command(op);
            }
            // -1 means that no copy is in progress; left at 1, later primitives would be taken for
            // a second copy.
            ws_shared_ui_copy = -1;
            if (scoped) ws_draw_scope_end();
            return;
        }
    }
    gp0_dispatch_command(op);
    if (scoped) ws_draw_scope_end();
}

void gp0_commit_cpu_to_vram() {
    // The rectangle is read back out of vram, so the pixels handed over already carry the mask bit
    // and the wrap at the VRAM edges. At most it has 1024 * 512 pixels, which is the size of
    // vram_write_pixels.
    const int w = vram_write_w, h = vram_write_h;
    for (int r = 0; r < h; ++r) {
        const int y = (vram_write_y + r) & (kVramH - 1);
        for (int c = 0; c < w; ++c)
            vram_write_pixels[r * w + c] = vram[y * kVramW + ((vram_write_x + c) & (kVramW - 1))];
    }
    gr_vram_upload_commit(vram_write_x, vram_write_y, w, h, vram_write_pixels);
    // Tracks how far right the 24-bit picture has been uploaded. Uploads narrower than 256 columns
    // and those made during a hold do not count. The end is cut at 1024, since columns that wrap
    // to the left do not extend the picture.
    if ((display_depth & 1) && w >= 256 && s_d24_present_hold <= 0) {
        const int32_t end = vram_write_x + w > 1024 ? 1024 : vram_write_x + w;
        if (end > s_d24_upload_x1) s_d24_upload_x1 = end;
    }
    gp0_state = kGp0Idle;
    vram_write_remaining = 0;
    text_xlate_vram_upload(vram_write_x, vram_write_y, w, h);
}

// Returns true when the transfer committed inside this pixel.
bool image_pixel(uint16_t pixel) {
    const int x = (vram_write_x + vram_write_col) & (kVramW - 1);
    const int y = (vram_write_y + vram_write_row) & (kVramH - 1);
    if (!(check_mask_bit && (gr_vram_read(x, y) & 0x8000))) {
        vram[y * kVramW + x] = set_mask_bit ? (uint16_t)(pixel | 0x8000) : pixel;
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y);
    }
    // Advances the column, then the row, and commits with the last pixel. The size must not be 0;
    // rect_from_words turns a 0 into the full extent, and snapshot_valid refuses it in a restored
    // transfer.
    if (++vram_write_col >= vram_write_w) {
        vram_write_col = 0;
        if (++vram_write_row >= vram_write_h) {
            gp0_commit_cpu_to_vram();
            return true;
        }
    }
    return false;
}

void gp0_image_word(uint32_t word) {
    if (a0_capture_slot >= 0 && a0_capture_slot < 128) {
        A0Entry& e = a0_history[a0_capture_slot];
        if (e.count < 4) e.words[e.count] = word;
        e.count += 1;
    }
    // The low half comes first. After a commit the function leaves at once: with an odd pixel
    // count the upper half is padding, and vram_write_remaining is already 0, so the decrement
    // below would wrap it to 0xFFFFFFFF.
    if (image_pixel((uint16_t)word)) return;
    if (image_pixel((uint16_t)(word >> 16))) return;
    if (--vram_write_remaining == 0) gp0_commit_cpu_to_vram();
}

bool polyline_terminator(uint32_t word) {
    // Looks at the top four bits of both halves, so 0x55555555 ends a line and 0x50005000 does as
    // well.
    return (word & 0xF000F000u) == 0x50005000u;
}

void polyline_vertex(uint32_t word, int32_t* x, int32_t* y) {
    parse_vertex(word, x, y);
    *x += draw_offset_x;
    *y += draw_offset_y;
}

bool segment_fits(int32_t x, int32_t y) {
    const int32_t dx = x > polyline_prev_x ? x - polyline_prev_x : polyline_prev_x - x;
    const int32_t dy = y > polyline_prev_y ? y - polyline_prev_y : polyline_prev_y - y;
    return dx <= 1023 && dy <= 511;
}

void gp0_mono_polyline_word(uint32_t word) {
    // The phases are 0 for no vertex, 1 for one vertex and 2 once a second has been read. A
    // terminator is looked for in phase 2, so the first two words are taken as vertices whatever
    // their bits.
    if (polyline_has_prev > 1 && polyline_terminator(word)) {
        gp0_state = kGp0Idle;
        return;
    }
    int32_t x, y;
    polyline_vertex(word, &x, &y);
    if (polyline_has_prev == 0) {
        polyline_prev_x = x, polyline_prev_y = y;
        polyline_has_prev = 1;
        return;
    }
    // A segment that is too long is left out, but its end still becomes the next start, so the
    // rest of the line keeps its place.
    if (segment_fits(x, y)) gr_draw_line(polyline_prev_x, polyline_prev_y, x, y, polyline_color);
    polyline_prev_x = x, polyline_prev_y = y;
    if (polyline_has_prev == 1) polyline_has_prev = 2;
}

void gp0_shaded_polyline_word(uint32_t word) {
    // Phase 0 waits for the first vertex, whose colour came with the command word; 1 and 3 wait
    // for a colour, and 2 for the vertex that goes with it. Phase 3 follows a finished segment and
    // also accepts the terminator, so vertex, colour, vertex, terminator passes through 0, 1, 2
    // and 3.
    if (polyline_has_prev == 0) {
        polyline_vertex(word, &polyline_prev_x, &polyline_prev_y);
        polyline_prev_c = polyline_color;
        polyline_has_prev = 1;
        return;
    }
    if (polyline_has_prev == 1 || polyline_has_prev == 3) {
        if (polyline_has_prev == 3 && polyline_terminator(word)) {
            gp0_state = kGp0Idle;
            return;
        }
        polyline_color = gpu_color15(word & 0xFFFFFF);
        polyline_has_prev = 2;
        return;
    }
    int32_t x, y;
    polyline_vertex(word, &x, &y);
    if (segment_fits(x, y))
        gr_draw_shaded_line(polyline_prev_x, polyline_prev_y, polyline_prev_c, x, y, polyline_color);
    polyline_prev_x = x, polyline_prev_y = y;
    polyline_prev_c = polyline_color;
    polyline_has_prev = 3;
}

void gp0_command_start(uint32_t word) {
    const uint8_t op = (uint8_t)(word >> 24);
    const int32_t count = gp0_command_word_count(op);
    if (count == 0) halt_with("GPU GP0 unknown command 0x%02X (word 0x%08X)", op, word);
    if (count < 0) {
        // A polyline does not go through gp0_execute_command, so its counters and blend mode are
        // set here, at the command word.
        polyline_has_prev = 0;
        polyline_color = polyline_prev_c = gpu_color15(word);
        polyline_semi_trans = (int32_t)((word >> 25) & 1);
        gr_set_semi_transparency(polyline_semi_trans, semi_transparency);
        gp0_draw_count += 1;
        gp0_state = (op & 0x10) ? kGp0ShadedPolyline : kGp0MonoPolyline;
        gp0_opcode_count[op] += 1;
        return;
    }
    gp0_cmd_buf[0] = word;
    // Latched at the first word, because the source address may move on while the remaining words
    // arrive.
    gp0_cmd_source_addr = gp0_next_source_addr;
    if (count == 1) {
        gp0_words_collected = gp0_words_needed = 1;
        gp0_execute_command();
        return;
    }
    gp0_state = kGp0Collecting;
    gp0_words_collected = 1;
    gp0_words_needed = count;
}

void gp0_port_word(uint32_t word) {
    gp0_write_count += 1;
    switch (gp0_state) {
        case kGp0Collecting:
            if (gp0_words_collected < 16) gp0_cmd_buf[gp0_words_collected] = word;
            gp0_words_collected += 1;
            if (gp0_words_collected >= gp0_words_needed) {
                // Idle has to be set before the command runs: an image upload sets kGp0ImageIn
                // itself, and setting idle afterwards would make its data words be read as
                // commands.
                gp0_state = kGp0Idle;
                gp0_execute_command();
            }
            break;
        case kGp0ImageIn:
            gp0_image_word(word);
            break;
        case kGp0MonoPolyline:
            gp0_mono_polyline_word(word);
            break;
        case kGp0ShadedPolyline:
            gp0_shaded_polyline_word(word);
            break;
        default:
            gp0_command_start(word);
            break;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Ports

extern "C" {

uint64_t g_pollhack_vblank_count;
int32_t g_doff_min_this = 0x7FFFFFFF, g_doff_max_this = -0x7FFFFFFF, g_doff_min_last, g_doff_max_last;
uint32_t g_doff_cnt_this, g_doff_cnt_last;

int32_t gpu_gp0_command_word_count(uint8_t opcode) {
    return gp0_command_word_count(opcode);
}

void gpu_set_gp0_source(uint32_t source) {
    // The value holds until the next call, so a sender without a guest address has to pass
    // 0xFFFFFFFF, or its packets would be looked up under a stale address.
    gp0_next_source_addr = source;
}

void gpu_set_gp0_linked_list_node(uint32_t, uint32_t word_count) {
    gpu_ws_note_linked_list_node(word_count);
}

const uint32_t* gpu_ws_cmd_buf(void) {
    return gp0_cmd_buf;
}
int32_t gpu_ws_cmd_words(void) {
    return gp0_words_needed;
}
uint32_t gpu_ws_cmd_source(void) {
    return gp0_cmd_source_addr;
}
int32_t gpu_ws_draw_offset_x(void) {
    return draw_offset_x;
}
int32_t gpu_ws_draw_offset_y(void) {
    return draw_offset_y;
}
uint32_t gpu_ws_texpage(void) {
    return rect_page_argument();
}
int32_t gpu_ws_fb_bases(uint32_t out[4]) {
    // Entries of out beyond the returned count are not written, so the caller must go by the
    // result.
    const int32_t n = ws_fb_n < 0 ? 0 : (ws_fb_n > 4 ? 4 : ws_fb_n);
    for (int32_t i = 0; i < n; ++i) out[i] = ws_fb_base[i];
    return n;
}

void gpu_write_gp0(uint32_t word) {
    // The phase is put back, not cleared, so that a write made from within another phase returns
    // to that phase.
    const int saved = g_exec_phase;
    g_exec_phase = 4;
    gp0_port_word(word);
    g_exec_phase = saved;
}

uint32_t gpu_read_gpuread(void) {
    // Without a transfer the port repeats the latch: the last data word, or what a GP1 query put
    // there since.
    if (!vram_read_active) return gpuread_latch;
    uint32_t result = 0;
    // Two pixels per word, the first in the low half. The loop stops when the transfer ends, so a
    // 1 x 1 read returns its pixel with the upper half 0.
    for (int half = 0; half < 2 && vram_read_active; ++half) {
        const int x = (vram_read_x + vram_read_col) & (kVramW - 1);
        const int y = (vram_read_y + vram_read_row) & (kVramH - 1);
        result |= (uint32_t)gr_vram_read(x, y) << (16 * half);
        if (++vram_read_col >= vram_read_w) {
            vram_read_col = 0;
            if (++vram_read_row >= vram_read_h) vram_read_active = 0;
        }
    }
    if (c0_capture_slot_fwd >= 0 && c0_capture_slot_fwd <= 255) {
        C0Entry& e = c0_history_fwd[c0_capture_slot_fwd];
        if (e.count < 4) e.words[e.count] = result;
        e.count += 1;
        if (!vram_read_active) c0_capture_slot_fwd = -1;
    }
    gpuread_latch = result;
    return result;
}

uint32_t gpu_read_gpustat(void) {
    // gpu_vblank_tick clears the count, so this is reached on the 1,000th poll without a VBlank.
    // With PSX_POLLHACK_VBLANK set to 1 the poll then raises the same interrupt and flips lcf as a
    // VBlank would; the variable is looked up on these polls alone.
    if (++gpustat_poll_count > 999) {
        gpustat_poll_count = 0;
        if (platform::env_switch("PSX_POLLHACK_VBLANK", platform::EnvRule::OnIfOne, false)) {
            g_pollhack_vblank_count += 1;
            lcf ^= 1;
            psx_irq_raise(0, 0);
            event_ring_record_aux(10, 16, 0xFFFFFFFFu);
        }
    }
    uint32_t s = 0;
    s |= (uint32_t)(texpage_x & 0xF);
    s |= (uint32_t)(texpage_y & 1) << 4;
    s |= (uint32_t)(semi_transparency & 3) << 5;
    s |= (uint32_t)(texpage_colors & 3) << 7;
    s |= (uint32_t)(dither_enabled & 1) << 9;
    s |= (uint32_t)(draw_to_display & 1) << 10;
    s |= (uint32_t)(set_mask_bit & 1) << 11;
    s |= (uint32_t)(check_mask_bit & 1) << 12;
    s |= (uint32_t)(interlace_field & 1) << 13;
    s |= (uint32_t)(reverse_flag & 1) << 14;
    s |= (uint32_t)(texture_disable & 1) << 15;
    s |= (uint32_t)(hres2 & 1) << 16;
    s |= (uint32_t)(hres1 & 3) << 17;
    s |= (uint32_t)(vres & 1) << 19;
    s |= (uint32_t)(video_mode & 1) << 20;
    s |= (uint32_t)(display_depth & 1) << 21;
    s |= (uint32_t)(vertical_interlace & 1) << 22;
    s |= (uint32_t)(display_disabled & 1) << 23;
    s |= (uint32_t)(irq1_flag & 1) << 24;
    // Bit 25 is set for a DMA direction other than 0. Bits 26 and 28 are constant 1: a command
    // runs to its end inside the port write, so a reader finds the port ready.
    s |= (uint32_t)((dma_direction & 3) != 0) << 25;
    s |= 1u << 26;
    s |= (uint32_t)(vram_read_active & 1) << 27;
    s |= 1u << 28;
    s |= (uint32_t)(dma_direction & 3) << 29;
    s |= (uint32_t)(lcf & 1) << 31;
    return s;
}

void gpu_write_gp1(uint32_t word) {
    display_info_changed();
    // Bits 6 and 7 of the command are ignored, so 0x43000001 acts as 0x03.
    const uint32_t cmd = (word >> 24) & 0x3F;
    switch (cmd) {
        case 0x00:
            gpu_reset_state(0);
            break;
        case 0x01:
            // An upload in progress is closed in the renderer as well. With the state back at idle
            // the next GP0 word starts a command, whatever was still expected.
            if (gp0_state == kGp0ImageIn) gr_vram_upload_set_open(0);
            gp0_state = kGp0Idle;
            gp0_words_collected = gp0_words_needed = 0;
            vram_write_remaining = 0;
            break;
        case 0x02:
            irq1_flag = 0;
            break;
        case 0x03:
            // Needs the old display_disabled, so it stands before the assignment: the margins are
            // cleared on the change from shown to blank, not on a repeated blank.
            if (ws_clear_reveal && !display_disabled && (word & 1) && ws_mode == 2 && ws_fb_n > 0) {
                // The game blanks the display: the wide margins of every
                // tracked frame buffer go black with it.
                for (int k = 0; k < ws_fb_n && k < 4; ++k) gr_wide_clear_margins((int)ws_fb_base[k], 0, 512, 0, 3);
            }
            display_disabled = (int32_t)(word & 1);
            break;
        case 0x04:
            dma_direction = (int32_t)(word & 3);
            break;
        case 0x05: {
            display_area_x = (int32_t)(word & 0x3FF);
            display_area_y = (int32_t)((word >> 10) & 0x1FF);
            // A game that flips between buffers comes back to the same origins, so a known x is
            // not added again: 0, 320, 640, 0 leaves three entries. A fifth distinct value pushes
            // out the oldest.
            bool known = false;
            for (int k = 0; k < ws_fb_n; ++k) known = known || ws_fb_base[k] == (uint32_t)display_area_x;
            if (!known) {
                if (ws_fb_n < 4) {
                    ws_fb_base[ws_fb_n++] = (uint32_t)display_area_x;
                } else {
                    memmove(ws_fb_base, ws_fb_base + 1, 3 * sizeof ws_fb_base[0]);
                    ws_fb_base[3] = (uint32_t)display_area_x;
                }
            }
            timeline(2, display_area_x, (uint32_t)display_area_y);
            break;
        }
        case 0x06:
            h_display_x1 = (int32_t)(word & 0xFFF);
            h_display_x2 = (int32_t)((word >> 12) & 0xFFF);
            break;
        case 0x07: {
            const int32_t y1 = (int32_t)(word & 0x3FF), y2 = (int32_t)((word >> 10) & 0x3FF);
            const bool d24 = (display_depth & 1) != 0;
            if (y1 < y2) {
                const int32_t h = y2 - y1;
                // A new height in 24-bit mode holds the previous picture for three frames and
                // forgets the uploaded width, so data from before the change does not count for
                // the new picture. The stored height is 0 until the first valid range, which
                // therefore starts no hold.
                if (d24 && s_d24_prev_disp_h != 0 && h != s_d24_prev_disp_h) {
                    s_d24_upload_x1 = 0;
                    s_d24_present_hold = 3;
                }
                s_d24_prev_disp_h = h;
            } else if (d24 && s_d24_prev_disp_h != 0) {
                s_d24_upload_x1 = 0;
                s_d24_present_hold = 3;
            }
            v_display_y1 = y1;
            v_display_y2 = y2;
            break;
        }
        case 0x08: {
            hres1 = (int32_t)(word & 3);
            vres = (int32_t)((word >> 2) & 1);
            video_mode = (int32_t)((word >> 3) & 1);
            psx_video_timing_set_pal(video_mode);
            const int32_t depth = (int32_t)((word >> 4) & 1);
            // The uploaded extent is gathered in 24-bit mode and says nothing about the picture
            // after a change of depth.
            if (depth != display_depth) s_d24_upload_x1 = 0;
            display_depth = depth;
            vertical_interlace = (int32_t)((word >> 5) & 1);
            if (!vertical_interlace) interlace_field = 0;
            hres2 = (int32_t)((word >> 6) & 1);
            reverse_flag = (int32_t)((word >> 7) & 1);
            break;
        }
        default:
            if (cmd >= 0x10 && cmd <= 0x1F) {
                // Commands 0x10 to 0x1F behave alike, and the low four bits of the word pick the
                // value. It goes to the latch, where gpu_read_gpuread finds it when no VRAM
                // transfer is active; the other numbers leave the latch unchanged.
                switch (word & 0xF) {
                    case 2:
                        gpuread_latch = texture_window_value;
                        break;
                    case 3:
                        gpuread_latch = (uint32_t)(draw_area_top << 10 | draw_area_left);
                        break;
                    case 4:
                        gpuread_latch = (uint32_t)(draw_area_bottom << 10 | draw_area_right);
                        break;
                    case 5:
                        // Masking packs the signed offsets back into 11 bits each: x = -1 becomes
                        // 0x7FF and y = -1 becomes 0x3FF800.
                        gpuread_latch = (((uint32_t)draw_offset_y << 11) & 0x3FF800u) |
                                        ((uint32_t)draw_offset_x & 0x7FFu);
                        break;
                    case 7:
                        gpuread_latch = 2;
                        break;
                    case 8:
                        gpuread_latch = 0;
                        break;
                    default:
                        break;
                }
                break;
            }
            halt_with("GPU GP1 unknown command 0x%02X (word 0x%08X)", cmd, word);
    }
}

// ---------------------------------------------------------------------------
// Display model

// The widescreen code asks for the display model many times per primitive:
// it is computed again only after a display register may have changed.
namespace {
void compute_display_info(GpuDisplayInfo* out);
}  // namespace

GpuDisplayInfo g_gpu_display_info;
int32_t g_gpu_display_info_valid;

void gpu_get_display_info(GpuDisplayInfo* out) {
    if (!out) return;
    *out = *gpu_display_info_ref();
}

const GpuDisplayInfo* gpu_display_info_compute(void) {
    // Recomputes in place and marks the result valid. The pointer returned refers to the shared
    // static, so its contents change with the next recomputation; gpu_get_display_info hands out a
    // copy instead.
    compute_display_info(&g_gpu_display_info);
    g_gpu_display_info_valid = 1;
    return &g_gpu_display_info;
}

namespace {
void compute_display_info(GpuDisplayInfo* out) {
    GpuDisplayInfo d{};
    d.display_x = (uint32_t)display_area_x;
    d.display_y = (uint32_t)display_area_y;
    d.depth24 = (uint32_t)(display_depth & 1);
    d.disabled = (uint32_t)(display_disabled & 1);

    static const uint32_t kWidth[4] = {256, 320, 512, 640}, kDiv[4] = {10, 8, 5, 4};
    const uint32_t def_w = hres2 ? 368 : kWidth[hres1 & 3], div = hres2 ? 7 : kDiv[hres1 & 3];
    if (h_display_x1 < h_display_x2) {
        // The range over the clocks per pixel, rounded to a multiple of 4. The power-on range
        // 0x200 to 0xC00 is 2560; with divider 8 that is 320, and (320 + 2) & ~3 stays 320, while
        // 315 would become 316.
        const uint32_t w = ((uint32_t)(h_display_x2 - h_display_x1) / div + 2) & ~3u;
        d.width = w == 0 ? 4 : (w > 640 ? 640 : w);
    } else {
        d.width = def_w;
    }

    const bool pal = video_mode != 0, d24 = d.depth24 != 0, v = vres != 0;
    // The window of visible lines is 16 to 256 for NTSC and 20 to 308 for PAL, that is 240 and 288
    // lines, the field heights below.
    const int32_t top = pal ? 20 : 16, last = pal ? 308 : 256, centre = pal ? 326 : 272;
    const int32_t field = pal ? 288 : 240, frame = pal ? 576 : 480;
    const int32_t y1 = v_display_y1, y2 = v_display_y2;
    // An empty or reversed range falls back to a full-size picture instead of none.
    if (y1 >= y2) {
        d.height = d.frame_height = v ? 480 : 240;
        *out = d;
        return;
    }
    const int32_t start = y1 < top ? top : (y1 > last ? last : y1);
    const int32_t end = y2 < last ? y2 : last;
    if (y2 < top || end <= start) {
        // The range lies outside the visible window. A 24-bit picture keeps its frame height even
        // so, and readers have to cope with a height of 0.
        d.height = 0;
        d.frame_height = d24 ? (uint32_t)(v ? frame : field) : 0;
        *out = d;
        return;
    }
    const int32_t lines = end - start;
    int32_t soy = (start + end - centre) / 2;
    const int32_t skip = top - y1 > 0 ? top - y1 : 0;
    const int32_t dest = start - top;
    if (!v && !d24) {
        // Outside 24-bit mode the picture is cropped to its visible lines, and dest_top and
        // src_skip stay 0.
        d.height = d.frame_height = (uint32_t)lines;
    } else if (!v) {
        d.frame_height = (uint32_t)field;
        d.dest_top = (uint32_t)(dest < field ? dest : field);
        d.src_skip = (uint32_t)skip;
        d.height =
            dest >= field
                ? 0
                : (uint32_t)(field - (int32_t)d.dest_top < lines ? field - (int32_t)d.dest_top : lines);
    } else if (!d24) {
        // This mode doubles the lines. A full PAL range would reach 576, but VRAM has 512 rows, so
        // the height ends there.
        const int32_t h = lines * 2 > 512 ? 512 : lines * 2;
        d.height = d.frame_height = (uint32_t)h;
        soy *= 2;
    } else {
        d.frame_height = (uint32_t)frame;
        d.dest_top = (uint32_t)(dest * 2 < frame ? dest * 2 : frame);
        d.src_skip = (uint32_t)(skip * 2);
        d.height = dest * 2 >= frame
                       ? 0
                       : (uint32_t)(frame - (int32_t)d.dest_top < lines * 2 ? frame - (int32_t)d.dest_top
                                                                            : lines * 2);
        soy *= 2;
    }
    // Stored unsigned, so an offset of -8 wraps; a reader gets it back by converting to int32_t.
    d.screen_offset_y = (uint32_t)soy;
    *out = d;
}
}  // namespace

// ---------------------------------------------------------------------------
// Life cycle and VBlank

void gpu_set_power_on_video_mode(int32_t pal) {
    display_info_changed();
    s_power_on_video_mode = video_mode = pal != 0 ? 1 : 0;
    psx_video_timing_set_pal(video_mode);
}

void gpu_init(void) {
    display_info_changed();
    gpu_reset_state(1);
    // gpu_reset_state selects NTSC, so the chosen power-on mode has to be put back after it.
    video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal(video_mode);
}

// Puts the port, the drawing and display registers and the transfers back to their start values;
// clear_vram also blanks the pixels, which GP1 0x00 leaves alone. The process-lifetime counters
// and the upload and read histories are not touched.
void gpu_reset_state(int32_t clear_vram) {
    display_info_changed();
    ws_draw_scope_end();
    ws_reset_scene_state();
    if (clear_vram) {
        memset(vram, 0, sizeof vram);
        gpu_vram_dirty_mark_all();
    }
    // Runs after the clear, so the array handed to the renderer has its final content.
    gr_init(vram);
    gp0_state = kGp0Idle;
    gp0_words_collected = gp0_words_needed = 0;
    gp0_next_source_addr = gp0_cmd_source_addr = 0xFFFFFFFFu;
    memset(gp0_cmd_buf, 0, sizeof gp0_cmd_buf);
    ws_tags_reset();
    polyline_has_prev = 0;
    polyline_color = polyline_prev_c = 0;
    polyline_prev_x = polyline_prev_y = 0;
    polyline_semi_trans = 0;
    vram_write_x = vram_write_y = vram_write_w = vram_write_h = vram_write_col = vram_write_row = 0;
    vram_write_remaining = 0;
    vram_read_x = vram_read_y = vram_read_w = vram_read_h = vram_read_col = vram_read_row = 0;
    vram_read_active = 0;
    texpage_x = texpage_y = semi_transparency = texpage_colors = 0;
    dither_enabled = draw_to_display = texture_disable = 0;
    set_mask_bit = check_mask_bit = 0;
    interlace_field = reverse_flag = 0;
    draw_area_left = draw_area_top = draw_area_right = draw_area_bottom = 0;
    split_trace_reset();
    draw_offset_x = draw_offset_y = 0;
    texture_window_value = 0;
    hres1 = hres2 = vres = video_mode = 0;
    psx_video_timing_set_pal(0);
    display_depth = vertical_interlace = irq1_flag = dma_direction = lcf = 0;
    display_area_x = display_area_y = 0;
    display_disabled = 1;
    // The power-on display range; with hres1 at 0 it yields 2560 / 10 = 256 columns by 240 lines.
    h_display_x1 = 0x200, h_display_x2 = 0xC00, v_display_y1 = 16, v_display_y2 = 256;
    gpuread_latch = 0;
    gpustat_poll_count = 0;
    s_d24_upload_x1 = s_d24_present_hold = s_d24_prev_disp_h = 0;
}

void gpu_set_vblank_callback(gpu_vblank_callback_fn fn) {
    vblank_callback = fn;
}

void gpu_vblank_tick(void) {
    // lcf flips at each VBlank and shows up as bit 31 of GPUSTAT; with interlace on, the field bit
    // follows it inverted.
    lcf ^= 1;
    timeline(1, lcf, 0);
    if (vertical_interlace) interlace_field = lcf ? 0 : 1;
    // A frame without an E5 command keeps the range published last, so the _last values describe
    // the latest frame that set an offset. The _this values restart at opposite extremes, so the
    // first offset replaces both.
    if (g_doff_cnt_this) {
        g_doff_min_last = g_doff_min_this;
        g_doff_max_last = g_doff_max_this;
        g_doff_cnt_last = g_doff_cnt_this;
    }
    g_doff_min_this = 0x7FFFFFFF;
    g_doff_max_this = -0x7FFFFFFF;
    g_doff_cnt_this = 0;
    split_trace_age();
    gpustat_poll_count = 0;
    mod_runtime_on_vblank();
    // Raised before the returns below, so the guest gets its VBlank interrupt whether or not a
    // picture is shown.
    psx_irq_raise(0, 0);
    if (!vblank_callback) return;
    // Under netplay the picture is left to gpu_vblank_flush_present and not shown inside the
    // VBlank step.
    if (psx_netplay_active()) {
        if (s_present_pending <= 0) s_present_pending = 1;
        return;
    }
    vblank_callback();
}

void gpu_vblank_flush_present(void) {
    if (s_flushing_present || s_present_pending <= 0 || psx_get_in_exception()) return;
    if (psx_netplay_active()) {
        if (sio_hold_present_for_card()) return;
        // The first non-zero of three sources gives the guest address. At the two addresses tested
        // below the picture stays pending, and a later call can show it.
        uint32_t pc = psx_compiled_irq_resume_pc();
        if (!pc) pc = psx_last_irq_check_pc();
        if (!pc) pc = psx_netplay_rb_sticky_bb_pc();
        if (pc == 0x8006CD54u || pc == 0x800768C8u) return;
    }
    s_flushing_present = 1;
    while (vblank_callback && s_present_pending > 0) {
        // Counted down before the callback, so a presentation that the callback itself arms is
        // kept and shown by the next round of the loop.
        s_present_pending -= 1;
        vblank_callback();
        // The host frame ran outside the device service: what it changed
        // (pads, the lid, a load) moves device events.
        psx_devices_event_drop();
    }
    // With no callback left the count would not drain, so it is dropped.
    if (!vblank_callback) s_present_pending = 0;
    s_flushing_present = 0;
}

void gpu_vblank_clear_deferred_present(void) {
    s_present_pending = s_flushing_present = 0;
}
void gpu_vblank_release_present_flush_guard(void) {
    // gpu_vblank_flush_present drops the flag after its loop. If the callback does not come back
    // there, the flag stays 1 and later flushes return at once; this clears it and leaves the
    // pending count alone.
    s_flushing_present = 0;
}

int32_t gpu_vblank_arm_deferred_present(void) {
    // The count from before is returned, which tells the caller whether a presentation was already
    // waiting.
    const int32_t old = s_present_pending;
    if (s_present_pending <= 0) s_present_pending = 1;
    return old;
}

int32_t gpu_vblank_present_pending(void) {
    return s_present_pending > 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// VRAM and display read-out

uint16_t* gpu_get_vram(void) {
    return vram;
}
uint16_t* gpu_get_vram_ptr(void) {
    return vram;
}
uint32_t gpu_get_vram_bytes(void) {
    return 0x100000;
}

uint16_t gpu_vram_peek(uint32_t x, uint32_t y) {
    // Out of range gives 0 here, where drawing coordinates would wrap. The read goes through the
    // renderer and not through the vram array.
    if (x >= (uint32_t)kVramW || y >= (uint32_t)kVramH) return 0;
    return gr_vram_read((int)x, (int)y);
}

int32_t gpu_display_is_depth24(void) {
    return display_depth & 1;
}

int32_t gpu_depth24_rgb_limit(int32_t x, int32_t count) {
    if (!(display_depth & 1) || count == 0) return count;
    const int32_t xs = x & 0x3FF, end = s_d24_upload_x1;
    if (xs < end && (end - xs) * 2 > 3) {
        // A VRAM column has two bytes and a pixel three: from x 0 with data up to column 480 there
        // are 960 bytes, or 320 whole pixels. Where the upload does not reach past x the result is
        // 0.
        const int32_t full = (end - xs) * 2 / 3;
        return count < full ? count : full;
    }
    return 0;
}

void gpu_depth24_upload_span_reset(void) {
    s_d24_upload_x1 = 0;
}

int32_t gpu_depth24_present_hold_tick(void) {
    if (s_d24_present_hold > 0) {
        // Each call uses up one frame of the hold: a hold of 3 returns 1 three times and then 0.
        s_d24_present_hold -= 1;
        return 1;
    }
    return 0;
}

void gpu_depth24_on_savestate_loaded(void) {
    s_d24_present_hold = 0;
}

void gpu_depth24_present_row(const GpuDisplayInfo* info, int32_t row, uint32_t* out, int32_t count) {
    if (!info || !out || count <= 0) return;
    const int32_t x = (int32_t)(info->display_x & 0x3FF);
    const uint8_t* bytes =
        reinterpret_cast<const uint8_t*>(vram + (((int32_t)info->display_y + row) & 0x1FF) * kVramW);
    // Whole pixels left before the end of the row: x 0 gives 2045 / 3 + 1 = 682, which use 2046 of
    // the 2048 bytes. At x 1023 two bytes are left and the formula would still give 1, so that
    // case is set apart. Pixels past the limit come out black.
    const int32_t avail = x == 1023 ? 0 : (2045 - 2 * x) / 3 + 1;
    for (int32_t k = 0; k < count; ++k) {
        if (k < avail) {
            const uint8_t* p = bytes + 2 * x + 3 * k;
            out[k] = 0xFF000000u | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
        } else {
            out[k] = 0xFF000000u;
        }
    }
}

void gpu_set_screen_kind(int32_t kind) {
    if (kind < 0 || kind >= 4) kind = 0;
    // A changed kind marks the table as stale, and the next read-out that needs it builds a new
    // one. Kinds outside 0 to 3 count as raw.
    if (kind != s_screen_kind_cfg) s_screen_lut_init = 0;
    s_screen_kind_cfg = kind;
}

}  // extern "C"

namespace {

// The screen-kind table, made on first use after the kind changed.
void screen_lut_ready() {
    if (s_screen_lut_init) return;
    if (s_screen_lut) color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    int kind = s_screen_kind_cfg;
    // PSX_SCREEN wins over the configured kind; an unknown name leaves the configured one in
    // place.
    if (const char* name = platform::env_get("PSX_SCREEN")) screen_kind_from_name(name, &kind);
    if (kind != 0) {
        const ColorLutParams params{kind, -1.0, 0};
        s_screen_lut = color_lut_create(&params);
        if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
            color_lut_destroy(s_screen_lut);
            s_screen_lut = nullptr;
        }
    }
    // Set even when no table exists. After a failed allocation the colours are shown plainly, and
    // the build is not tried again for each pixel.
    s_screen_lut_init = 1;
}

// A 15-bit display colour as the screen shows it (the table made ready first).
void screen_rgb555(uint16_t p, uint8_t* r, uint8_t* g, uint8_t* b) {
    if (s_screen_lut) {
        color_lut_map555(s_screen_lut, p, r, g, b);
        return;
    }
    *r = gpu_color::kExpand5.v[p & 0x1F];
    *g = gpu_color::kExpand5.v[(p >> 5) & 0x1F];
    *b = gpu_color::kExpand5.v[(p >> 10) & 0x1F];
}

}  // namespace

extern "C" {

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int32_t x, int32_t y, uint8_t* r, uint8_t* g,
                           uint8_t* b) {
    uint8_t rr = 0, gg = 0, bb = 0;
    if (info && info->depth24) {
        // Byte offset in the row, with two bytes per column and three per pixel. A pixel whose
        // three bytes do not fit in the 2,048 of the row stays black, while a 15-bit x wraps to
        // the start of the row.
        const int32_t off = 2 * (int32_t)(info->display_x & 0x3FF) + 3 * x;
        const uint8_t* row =
            reinterpret_cast<const uint8_t*>(vram + (((int32_t)info->display_y + y) & 0x1FF) * kVramW);
        if (off >= 0 && off + 2 <= 2047) rr = row[off], gg = row[off + 1], bb = row[off + 2];
    } else if (info) {
        const uint16_t p = vram[(((int32_t)info->display_y + y) & 0x1FF) * kVramW +
                                (((int32_t)info->display_x + x) & 0x3FF)];
        screen_lut_ready();
        screen_rgb555(p, &rr, &gg, &bb);
    }
    if (r) *r = rr;
    if (g) *g = gg;
    if (b) *b = bb;
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int32_t x, int32_t y) {
    uint8_t r, g, b;
    gpu_display_pixel_rgb(info, x, y, &r, &g, &b);
    return 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | b;
}

void gpu_display_row_argb(const GpuDisplayInfo* info, int32_t y, uint32_t* out, int32_t count) {
    if (!out || count <= 0) return;
    if (!info || info->depth24) {
        for (int32_t x = 0; x < count; ++x) out[x] = gpu_display_pixel_argb(info, x, y);
        return;
    }
    // Done once for the row, since screen_rgb555 expects the table to be ready. The loop then
    // gives the same colours as gpu_display_pixel_argb would pixel by pixel.
    screen_lut_ready();
    const uint16_t* row = vram + (((int32_t)info->display_y + y) & 0x1FF) * kVramW;
    const int32_t x0 = (int32_t)info->display_x;
    for (int32_t x = 0; x < count; ++x) {
        uint8_t rr, gg, bb;
        screen_rgb555(row[(x0 + x) & 0x3FF], &rr, &gg, &bb);
        out[x] = 0xFF000000u | (uint32_t)rr << 16 | (uint32_t)gg << 8 | bb;
    }
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Snapshot record and render-pass checkpoint

namespace {

// The record as stored: 288 bytes, little-endian, no padding.
struct __attribute__((packed)) GpuSnapshotRecord {
    uint32_t texpage_x, texpage_y, semi_transparency, texpage_colors, dither_enabled, draw_to_display,
        texture_disable, texture_window_value, set_mask_bit, check_mask_bit, interlace_field, reverse_flag;
    uint32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
    int32_t draw_offset_x, draw_offset_y;
    uint32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace, display_disabled, irq1_flag,
        dma_direction, lcf, display_area_x, display_area_y, h_display_x1, h_display_x2, v_display_y1,
        v_display_y2, gpuread_latch, gp0_state;
    uint32_t gp0_cmd_buf[16];
    uint32_t gp0_words_collected, gp0_words_needed, gp0_next_source_addr, gp0_cmd_source_addr;
    uint16_t polyline_color;
    int32_t polyline_prev_x, polyline_prev_y;
    uint16_t polyline_prev_c;
    uint32_t polyline_semi_trans, polyline_has_prev;
    uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
    uint32_t vram_write_remaining, vram_read_active;
    uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
    uint32_t s_d24_upload_x1, s_d24_present_hold, s_d24_prev_disp_h;
};
// These checks pin the stored layout. draw_offset_x is at 64 after sixteen 4-byte fields; without
// packing, polyline_prev_x would move from 226 to 228, and what follows would shift with it.
static_assert(sizeof(GpuSnapshotRecord) == 288, "GPU snapshot record size");
static_assert(offsetof(GpuSnapshotRecord, draw_offset_x) == 64, "draw_offset_x");
static_assert(offsetof(GpuSnapshotRecord, gpuread_latch) == 136, "gpuread_latch");
static_assert(offsetof(GpuSnapshotRecord, gp0_state) == 140, "gp0_state");
static_assert(offsetof(GpuSnapshotRecord, gp0_cmd_buf) == 144, "gp0_cmd_buf");
static_assert(offsetof(GpuSnapshotRecord, polyline_color) == 224, "polyline_color");
static_assert(offsetof(GpuSnapshotRecord, polyline_prev_x) == 226, "polyline_prev_x");
static_assert(offsetof(GpuSnapshotRecord, polyline_prev_c) == 234, "polyline_prev_c");
static_assert(offsetof(GpuSnapshotRecord, vram_write_x) == 244, "vram_write_x");
static_assert(offsetof(GpuSnapshotRecord, vram_write_remaining) == 256, "vram_write_remaining");
static_assert(offsetof(GpuSnapshotRecord, vram_read_x) == 264, "vram_read_x");
static_assert(offsetof(GpuSnapshotRecord, s_d24_upload_x1) == 276, "s_d24_upload_x1");

enum FieldKind : uint8_t { kU32, kU16, kBuf };
// Ties a record field to the static it mirrors. Writing, parsing, applying and dumping walk
// kFields, so a field added to the record needs an entry there too.
struct Field {
    const char* name;
    uint16_t offset;  // into GpuSnapshotRecord
    FieldKind kind;
    void* live;  // the static it mirrors (4 bytes for kU32, 2 for kU16, 64 for kBuf)
};

// The field and the static share one name, which lets the macro take both the offset and the
// address from it.
#define GPU_F32(f) \
    { #f, (uint16_t)offsetof(GpuSnapshotRecord, f), kU32, &f }
#define GPU_F16(f) \
    { #f, (uint16_t)offsetof(GpuSnapshotRecord, f), kU16, &f }
// The order of the entries is the order of the stored bytes: the writer puts the values one after
// another and the parser reads them back the same way, without looking at the offsets. Moving an
// entry changes the format.
const Field kFields[] = {
    GPU_F32(texpage_x),
    GPU_F32(texpage_y),
    GPU_F32(semi_transparency),
    GPU_F32(texpage_colors),
    GPU_F32(dither_enabled),
    GPU_F32(draw_to_display),
    GPU_F32(texture_disable),
    GPU_F32(texture_window_value),
    GPU_F32(set_mask_bit),
    GPU_F32(check_mask_bit),
    GPU_F32(interlace_field),
    GPU_F32(reverse_flag),
    GPU_F32(draw_area_left),
    GPU_F32(draw_area_top),
    GPU_F32(draw_area_right),
    GPU_F32(draw_area_bottom),
    GPU_F32(draw_offset_x),
    GPU_F32(draw_offset_y),
    GPU_F32(hres1),
    GPU_F32(hres2),
    GPU_F32(vres),
    GPU_F32(video_mode),
    GPU_F32(display_depth),
    GPU_F32(vertical_interlace),
    GPU_F32(display_disabled),
    GPU_F32(irq1_flag),
    GPU_F32(dma_direction),
    GPU_F32(lcf),
    GPU_F32(display_area_x),
    GPU_F32(display_area_y),
    GPU_F32(h_display_x1),
    GPU_F32(h_display_x2),
    GPU_F32(v_display_y1),
    GPU_F32(v_display_y2),
    GPU_F32(gpuread_latch),
    GPU_F32(gp0_state),
    {"gp0_cmd_buf", (uint16_t)offsetof(GpuSnapshotRecord, gp0_cmd_buf), kBuf, gp0_cmd_buf},
    GPU_F32(gp0_words_collected),
    GPU_F32(gp0_words_needed),
    GPU_F32(gp0_next_source_addr),
    GPU_F32(gp0_cmd_source_addr),
    GPU_F16(polyline_color),
    GPU_F32(polyline_prev_x),
    GPU_F32(polyline_prev_y),
    GPU_F16(polyline_prev_c),
    GPU_F32(polyline_semi_trans),
    GPU_F32(polyline_has_prev),
    GPU_F16(vram_write_x),
    GPU_F16(vram_write_y),
    GPU_F16(vram_write_w),
    GPU_F16(vram_write_h),
    GPU_F16(vram_write_col),
    GPU_F16(vram_write_row),
    GPU_F32(vram_write_remaining),
    GPU_F32(vram_read_active),
    GPU_F16(vram_read_x),
    GPU_F16(vram_read_y),
    GPU_F16(vram_read_w),
    GPU_F16(vram_read_h),
    GPU_F16(vram_read_col),
    GPU_F16(vram_read_row),
    GPU_F32(s_d24_upload_x1),
    GPU_F32(s_d24_present_hold),
    GPU_F32(s_d24_prev_disp_h),
};
#undef GPU_F32
#undef GPU_F16
// The dump stops before the last three entries, so the 24-bit fields have to stay at the end of
// the table.
constexpr int kDumpedFields =
    (int)(sizeof kFields / sizeof kFields[0]) - 3;  // the 24-bit fields are not dumped

// Cursor over a record; a null `cur` only counts.
struct Cursor {
    uint8_t* cur;
    const uint8_t* end;
    uint32_t count;
};
struct RCursor {
    const uint8_t* cur;
    const uint8_t* end;
};

int pst_w_bytes(Cursor* c, const void* src, uint32_t n) {
    // A null cursor skips the copy but still counts, so the size comes from the same walk that
    // writes. On a real buffer, a piece that does not fit returns 0 and none of it is written.
    if (c->cur) {
        if ((uint32_t)(c->end - c->cur) < n) return 0;
        memcpy(c->cur, src, n);
        c->cur += n;
    }
    c->count += n;
    return 1;
}

int pst_w_u32(Cursor* c, uint32_t v) {
    // The bytes are taken by shifts, so the record is little-endian on any host.
    const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    return pst_w_bytes(c, b, 4);
}

int pst_r_u32(RCursor* c, uint32_t* v) {
    if (c->end - c->cur < 4) return 0;
    *v = (uint32_t)c->cur[0] | (uint32_t)c->cur[1] << 8 | (uint32_t)c->cur[2] << 16 |
         (uint32_t)c->cur[3] << 24;
    c->cur += 4;
    return 1;
}

int pst_r_u16(RCursor* c, uint16_t* v) {
    if (c->end - c->cur < 2) return 0;
    *v = (uint16_t)(c->cur[0] | c->cur[1] << 8);
    c->cur += 2;
    return 1;
}

uint32_t snapshot_walk_write(uint8_t* buffer, uint32_t capacity) {
    // The result is the number of bytes written, or 0 when the buffer is too small. A null buffer
    // gives the size needed, 288.
    Cursor c{buffer, buffer ? buffer + capacity : nullptr, 0};
    for (const Field& f : kFields) {
        int ok = 1;
        if (f.kind == kU32) {
            uint32_t v;
            memcpy(&v, f.live, 4);
            ok = pst_w_u32(&c, v);
        } else if (f.kind == kU16) {
            uint16_t v;
            memcpy(&v, f.live, 2);
            const uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
            ok = pst_w_bytes(&c, b, 2);
        } else {
            for (int k = 0; k < 16 && ok; ++k) ok = pst_w_u32(&c, static_cast<const uint32_t*>(f.live)[k]);
        }
        if (!ok) return 0;
    }
    return c.count;
}

// Parses a record into `rec`; 0 on a short buffer.
int snapshot_parse(const uint8_t* buffer, uint32_t size, GpuSnapshotRecord* rec) {
    RCursor c{buffer, buffer + size};
    // Values are assembled in host order and placed by offset, so rec reads as a normal struct
    // afterwards. memcpy is used because packed fields may be unaligned.
    uint8_t* base = reinterpret_cast<uint8_t*>(rec);
    for (const Field& f : kFields) {
        if (f.kind == kU32) {
            uint32_t v;
            if (!pst_r_u32(&c, &v)) return 0;
            memcpy(base + f.offset, &v, 4);
        } else if (f.kind == kU16) {
            uint16_t v;
            if (!pst_r_u16(&c, &v)) return 0;
            memcpy(base + f.offset, &v, 2);
        } else {
            for (int k = 0; k < 16; ++k) {
                uint32_t v;
                if (!pst_r_u32(&c, &v)) return 0;
                memcpy(base + f.offset + 4 * k, &v, 4);
            }
        }
    }
    // Bytes left over are refused just like missing ones.
    return c.cur == c.end ? 1 : 0;
}

// Field ranges: a damaged record must never steer writes outside the
// command buffer or VRAM, nor leave registers wider than their bits.
int snapshot_valid(const GpuSnapshotRecord& r) {
    struct Limit {
        uint32_t value, max;
    };
    // The comparison is unsigned, so a negative number in one of these fields counts as huge and
    // is refused. The draw offset and the polyline position may be negative and have their own
    // tests below.
    const Limit limits[] = {
        {r.texpage_x, 15},
        {r.texpage_y, 1},
        {r.semi_transparency, 3},
        {r.texpage_colors, 3},
        {r.dither_enabled, 1},
        {r.draw_to_display, 1},
        {r.texture_disable, 1},
        {r.texture_window_value, 0xFFFFF},
        {r.set_mask_bit, 1},
        {r.check_mask_bit, 1},
        {r.interlace_field, 1},
        {r.reverse_flag, 1},
        {r.draw_area_left, 0x3FF},
        {r.draw_area_top, 0x3FF},
        {r.draw_area_right, 0x3FF},
        {r.draw_area_bottom, 0x3FF},
        {r.hres1, 3},
        {r.hres2, 1},
        {r.vres, 1},
        {r.video_mode, 1},
        {r.display_depth, 1},
        {r.vertical_interlace, 1},
        {r.display_disabled, 1},
        {r.irq1_flag, 1},
        {r.dma_direction, 3},
        {r.lcf, 1},
        {r.display_area_x, 0x3FF},
        {r.display_area_y, 0x1FF},
        {r.h_display_x1, 0xFFF},
        {r.h_display_x2, 0xFFF},
        {r.v_display_y1, 0x3FF},
        {r.v_display_y2, 0x3FF},
        {r.gp0_state, kGp0ShadedPolyline},
        {r.gp0_words_collected, 12},
        {r.gp0_words_needed, 12},
        {r.polyline_semi_trans, 1},
        {r.polyline_has_prev, 3},
        {r.vram_write_x, 0x3FF},
        {r.vram_write_y, 0x1FF},
        {r.vram_write_w, 1024},
        {r.vram_write_h, 512},
        {r.vram_write_remaining, 1024 * 512 / 2},
        {r.vram_read_active, 1},
        {r.vram_read_x, 0x3FF},
        {r.vram_read_y, 0x1FF},
        {r.vram_read_w, 1024},
        {r.vram_read_h, 512},
        {r.s_d24_upload_x1, 1024},
        {r.s_d24_present_hold, 3},
        {r.s_d24_prev_disp_h, 0x3FF},
    };
    for (const Limit& l : limits)
        if (l.value > l.max) return 0;
    if (r.draw_offset_x < -1024 || r.draw_offset_x > 1023 || r.draw_offset_y < -1024 ||
        r.draw_offset_y > 1023)
        return 0;
    // A vertex plus the draw offset stays within +-2048.
    if (r.polyline_prev_x < -2048 || r.polyline_prev_x > 2047 || r.polyline_prev_y < -2048 ||
        r.polyline_prev_y > 2047)
        return 0;
    // A command in progress must have its first word and still lack at least one: with 0 collected
    // the next word would overwrite the opcode, and with the full number collected a further word
    // would be needed to run it.
    if (r.gp0_state == kGp0Collecting &&
        (r.gp0_words_collected == 0 || r.gp0_words_collected >= r.gp0_words_needed))
        return 0;
    // gp0_image_word decrements the remaining count before testing it, so a stored 0 would wrap
    // and the count would not end the transfer.
    if (r.gp0_state == kGp0ImageIn &&
        (r.vram_write_w == 0 || r.vram_write_h == 0 || r.vram_write_col >= r.vram_write_w ||
         r.vram_write_row >= r.vram_write_h || r.vram_write_remaining == 0))
        return 0;
    if (r.vram_read_active && (r.vram_read_w == 0 || r.vram_read_h == 0 || r.vram_read_col >= r.vram_read_w ||
                               r.vram_read_row >= r.vram_read_h))
        return 0;
    if (r.gp0_state == kGp0ShadedPolyline && r.polyline_has_prev > 3) return 0;
    if (r.gp0_state == kGp0MonoPolyline && r.polyline_has_prev > 2) return 0;
    return 1;
}

void snapshot_apply(const GpuSnapshotRecord& rec) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(&rec);
    // The copy takes 4 bytes, 2 bytes, or 64 for the sixteen command words. Display registers are
    // among the fields, hence the call that drops the cached display model.
    for (const Field& f : kFields)
        memcpy(f.live, base + f.offset, f.kind == kU32 ? 4 : (f.kind == kU16 ? 2 : 64));
    display_info_changed();
}

// Reads and validates a record; on success the statics hold it.
int snapshot_load(const uint8_t* buffer, uint32_t size) {
    // The size has to match exactly. Parsing and checking work on a local copy, and the statics
    // change after both have passed, so a refused record leaves the live registers as they were.
    if (!buffer || size != snapshot_walk_write(nullptr, 0)) return 0;
    GpuSnapshotRecord rec;
    if (!snapshot_parse(buffer, size, &rec) || !snapshot_valid(rec)) return 0;
    snapshot_apply(rec);
    return 1;
}

// Room for one checkpoint. The values after it are not part of the snapshot record and are kept
// beside it, so that a repeated pass starts from the same counts.
uint8_t s_pass_regs[512];
uint32_t s_pass_regs_len;  // 0 = no checkpoint
uint32_t s_pass_poll_count;
int32_t s_pass_doff_min, s_pass_doff_max;
uint32_t s_pass_doff_cnt;
SplitTrace s_pass_split_this;

}  // namespace

extern "C" {

uint32_t gpu_snapshot_bytes(void) {
    return snapshot_walk_write(nullptr, 0);
}

uint32_t gpu_snapshot_write(uint8_t* buffer) {
    // No size is passed in, so the buffer must have room for gpu_snapshot_bytes(). Null returns
    // that size.
    return snapshot_walk_write(buffer, buffer ? gpu_snapshot_bytes() : 0);
}

int32_t gpu_snapshot_read(const uint8_t* buffer, uint32_t size) {
    if (!snapshot_load(buffer, size)) return 0;
    // snapshot_load fills the statics and nothing else, so what depends on them is redone here:
    // video timing, widescreen state, renderer registers and the open upload. The record holds no
    // VRAM pixels.
    psx_video_timing_set_pal(video_mode);
    ws_reset_scene_state();
    ws_tags_reset();
    // The texture window, draw offset and mask bits are re-sent too: the
    // renderer would otherwise draw with the pre-load values until the game
    // next sets them.
    gr_set_texture_window(texture_window_value);
    gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
    gr_set_draw_offset(draw_offset_x, draw_offset_y);
    gr_set_mask_bits(set_mask_bit, check_mask_bit);
    gr_vram_upload_set_open(gp0_state == kGp0ImageIn ? 1 : 0);
    ws_nw_sync_target();
    return 1;
}

uint32_t gpu_cosim_snapshot_bytes(void) {
    return gpu_snapshot_bytes();
}
uint32_t gpu_cosim_snapshot_write(uint8_t* buffer) {
    return gpu_snapshot_write(buffer);
}

void gpu_cosim_dump(char* buffer, uint32_t size) {
    if (!buffer || size < 1) return;
    buffer[0] = 0;
    size_t used = 0;
    auto append = [&](const char* fmt, auto... args) {
        // A full buffer is not an error: further text is dropped, and the output stays a
        // terminated prefix. A negative result from snprintf is one, and empties the whole output.
        if (used >= size) return true;
        const int n = snprintf(buffer + used, size - used, fmt, args...);
        if (n < 0) return false;
        used += (size_t)n;
        if (used >= size) used = size;  // truncated; snprintf terminated it
        return true;
    };
    bool ok = true;
    for (int i = 0; i < kDumpedFields && ok; ++i) {
        const Field& f = kFields[i];
        if (f.kind == kBuf) {
            for (int k = 0; k < 16 && ok; ++k)
                ok = append(" gp0_cmd_buf%d %08x", k, (unsigned)static_cast<const uint32_t*>(f.live)[k]);
        } else {
            unsigned long long v = 0;
            if (f.kind == kU32) {
                uint32_t u;
                memcpy(&u, f.live, 4);
                v = u;
            } else {
                uint16_t u;
                memcpy(&u, f.live, 2);
                v = u;
            }
            ok = append(" %s %llx", f.name, v);
        }
    }
    if (ok) ok = append("%s", "\n");
    if (!ok) buffer[0] = 0;
}

int32_t gpu_pass_checkpoint_save(void) {
    const uint32_t n = gpu_snapshot_bytes();
    if (n > sizeof s_pass_regs) return 0;
    if (snapshot_walk_write(s_pass_regs, sizeof s_pass_regs) != n) return 0;
    s_pass_poll_count = gpustat_poll_count;
    s_pass_regs_len = n;
    s_pass_doff_min = g_doff_min_this;
    s_pass_doff_max = g_doff_max_this;
    s_pass_doff_cnt = g_doff_cnt_this;
    s_pass_split_this = split_trace_checkpoint();
    ws_checkpoint_save();
    return 1;
}

void gpu_pass_checkpoint_restore(void) {
    if (s_pass_regs_len == 0) return;
    if (snapshot_load(s_pass_regs, s_pass_regs_len)) {
        gpustat_poll_count = s_pass_poll_count;
        g_doff_min_this = s_pass_doff_min;
        g_doff_max_this = s_pass_doff_max;
        g_doff_cnt_this = s_pass_doff_cnt;
        // The renderer has to be told these registers again. Unlike in gpu_snapshot_read, the
        // widescreen state is brought back from its own checkpoint and not reset.
        gr_set_texture_window(texture_window_value);
        gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
        gr_set_draw_offset(draw_offset_x, draw_offset_y);
        gr_set_mask_bits(set_mask_bit, check_mask_bit);
        split_trace_restore(s_pass_split_this);
        ws_checkpoint_restore();
        ws_nw_sync_target();
    }
    // A checkpoint serves once: it is gone after this call, whether or not the record loaded.
    s_pass_regs_len = 0;
}

uint64_t gpu_pass_state_hash(void) {
    uint8_t buf[512];
    const uint32_t n = gpu_snapshot_bytes();
    if (n > sizeof buf || snapshot_walk_write(buf, sizeof buf) != n) return 0;
    uint64_t h = 0x14650FB0739D0383ull;
    // FNV-1a steps: exclusive-or a byte, then multiply by the 64-bit FNV prime. The poll count is
    // not in the record, so it is mixed in last. When the record cannot be written, the function
    // has already returned 0.
    for (uint32_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 0x100000001B3ull;
    return (h ^ gpustat_poll_count) * 0x100000001B3ull;
}

// ---------------------------------------------------------------------------
// Diagnostics

int32_t gpu_get_a0_count(void) {
    return a0_history_count;
}

int32_t gpu_get_a0_history(int32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* word0,
                           uint32_t* word1, uint32_t* count) {
    // Index 0 is the first upload of the process, not the latest. Null outputs are skipped.
    if (i < 0 || i >= a0_history_count) return 0;
    const A0Entry& e = a0_history[i];
    if (x) *x = e.x;
    if (y) *y = e.y;
    if (w) *w = e.width;
    if (h) *h = e.height;
    if (word0) *word0 = e.words[0];
    if (word1) *word1 = e.words[1];
    if (count) *count = e.count;
    return 1;
}

int32_t gpu_get_a0_extra(int32_t i, uint32_t* function, uint32_t* sp, uint32_t* ra, uint32_t* s1,
                         uint32_t stack[10]) {
    if (i < 0 || i >= a0_history_count) return 0;
    const A0Entry& e = a0_history[i];
    if (function) *function = e.function;
    if (sp) *sp = e.sp;
    if (ra) *ra = e.ra;
    if (s1) *s1 = e.s1;
    if (stack) memcpy(stack, e.stack, sizeof e.stack);
    return 1;
}

int32_t gpu_get_a0_src(int32_t i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame) {
    if (i < 0 || i >= a0_history_count) return 0;
    const A0Entry& e = a0_history[i];
    if (s2) *s2 = e.s2;
    if (a0) *a0 = e.a0;
    if (a1) *a1 = e.a1;
    if (frame) *frame = e.frame;
    return 1;
}

uint64_t gpu_get_c0_total(void) {
    return c0_history_count_fwd;
}
int32_t gpu_get_c0_count(void) {
    return c0_history_count_fwd < 256 ? (int32_t)c0_history_count_fwd : 256;
}

static const C0Entry* c0_entry(int32_t i) {
    if (i < 0 || i >= gpu_get_c0_count()) return nullptr;
    const uint64_t total = c0_history_count_fwd;
    // Index 0 is the oldest entry kept. Up to 256 reads the entries lie in order; after that the
    // oldest is at total & 0xFF. With 300 reads, index 0 is entry 44 and index 255 is entry 43,
    // the latest.
    return &c0_history_fwd[total <= 256 ? (uint32_t)i : (uint32_t)((total + (uint64_t)i) & 0xFF)];
}

int32_t gpu_get_c0_history(int32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* function,
                           uint32_t* sp, uint32_t* s1, uint32_t* word0, uint32_t* word1, uint32_t* count) {
    const C0Entry* e = c0_entry(i);
    if (!e) return 0;
    if (x) *x = e->x;
    if (y) *y = e->y;
    if (w) *w = e->width;
    if (h) *h = e->height;
    if (function) *function = e->function;
    if (sp) *sp = e->sp;
    if (s1) *s1 = e->s1;
    if (word0) *word0 = e->words[0];
    if (word1) *word1 = e->words[1];
    if (count) *count = e->count;
    return 1;
}

uint32_t gpu_get_c0_frame(int32_t i) {
    const C0Entry* e = c0_entry(i);
    return e ? e->frame : 0;
}

uint32_t gpu_get_opcode_count(uint32_t opcode) {
    return gp0_opcode_count[opcode & 0xFF];
}
uint64_t gpu_get_gp0_count(void) {
    return gp0_write_count;
}

void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
    if (nop) *nop = gp0_nop_count;
    if (fill) *fill = gp0_fill_count;
    if (draw) *draw = gp0_draw_count;
    if (env) *env = gp0_env_count;
    if (copy) *copy = gp0_copy_count;
}

void gpu_get_draw_area(int32_t out[6]) {
    if (!out) return;
    out[0] = draw_area_left, out[1] = draw_area_top, out[2] = draw_area_right, out[3] = draw_area_bottom;
    out[4] = draw_offset_x, out[5] = draw_offset_y;
}

void gpu_get_crtc_debug(int32_t* x1, int32_t* x2, int32_t* y1, int32_t* y2, int32_t* h1, int32_t* h2) {
    if (x1) *x1 = h_display_x1;
    if (x2) *x2 = h_display_x2;
    if (y1) *y1 = v_display_y1;
    if (y2) *y2 = v_display_y2;
    if (h1) *h1 = hres1;
    if (h2) *h2 = hres2;
}

void gpu_arm_shaded_quad_capture(void) {
    // Starts again from an empty list, which exec_shaded_quad fills until
    // gpu_get_shaded_quad_capture is called.
    sq_cap_armed = 1;
    sq_cap_count = 0;
}

int32_t gpu_get_shaded_quad_capture(const GpuShadedQuad** out) {
    // Reading ends the capture. The pointer refers to the static buffer, whose entries are
    // overwritten after the next arming.
    sq_cap_armed = 0;
    if (out) *out = sq_cap_buf;
    return sq_cap_count;
}

int32_t psx_mod_texture_banks_supported(void) {
    return (gr_backend() == 1 && gl_renderer_texture_banks_supported()) ? 1 : 0;
}

// No GP0 packet ring stands behind this interface.
void gpu_gp0_ring_set_frozen(int32_t) {}
uint64_t gpu_gp0_ring_total(void) {
    return 0;
}
uint32_t gpu_gp0_ring_capacity(void) {
    return 0;
}
uint32_t gpu_gp0_ring_max_words(void) {
    return 12;
}
uint32_t gpu_gp0_ring_dump_frame(uint32_t, void*, uint32_t) {
    return 0;
}
void gpu_gp0_ring_frame_span(uint32_t* oldest, uint32_t* newest) {
    if (oldest) *oldest = 0;
    if (newest) *newest = 0;
}

void gpu_texture_correction_set(int32_t on) {
    s_texture_correction_enabled = on ? 1 : 0;
    // Texture correction is one of the users of PGXP tracking, so whether tracking is needed is
    // worked out again after a change.
    gpu_pgxp_rederive_enable();
}
int32_t gpu_texture_correction_hits(void) {
    return sw_perspective_triangle_count();
}
void gpu_pgxp_rederive_enable(void) {
    if (s_texture_correction_enabled) {
        pgxp_set_enabled(1);
        return;
    }
    // Tracking stays on while at least one of three other users wants it, so switching texture
    // correction off does not take it away from them.
    pgxp_set_enabled(gte_geometry_correction_enabled() || gpu_ws_precise_nclip_enabled() ||
                     gpu_ws_native_wide_projection_correction(nullptr));
}
int32_t gpu_texture_correction_enabled(void) {
    return s_texture_correction_enabled;
}

void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction,
                                  uint64_t* no_source, uint64_t* no_depth) {
    if (attempts) *attempts = s_texcorr[0];
    if (armed) *armed = s_texcorr[1];
    if (no_correction) *no_correction = s_texcorr[2];
    if (no_source) *no_source = s_texcorr[3];
    if (no_depth) *no_depth = s_texcorr[4];
}

}  // extern "C"
