// OpenGL presentation: the present entry points (VRAM, native-wide, CPU
// picture, blank, held picture), fitting into the window, the skip test of
// unchanged presents, the present ring and probes, the held picture, the
// quad drawer with its effects (a program specialised for each combination
// in use), the post-process anti-aliasing pass and the display settings.
// The swap with overlays and screenshots is gl_swap.cpp.
//
// All of it runs on the thread that owns the GL context.
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "include/gpu_display_info.h"
#include "platform/driver_wait.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_native_wide.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gl_rt_control.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/gl/psx_mod_openxr.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_sw_renderer.h"
#include "runtime/gpu/ws.h"
#include "state/gpu_timeline.h"
#include "state/latency_ring.h"

extern "C" uint64_t s_frame_count;
extern "C" int psx_present_vsync_owns_cadence(void);

namespace glp {
// ensure_gl() fills this table. Its pointers may be called once ensure_gl() has returned true;
// present_release() clears ok, which makes the next present look them up again.
Gl gl;
GLuint s_hold_tex = 0, s_hold_fbo = 0;
}  // namespace glp

using glp::gl;

namespace glp {

// Gives the size in drawable pixels, which can differ from the window's size on a scaled desktop.
// Without a window both stay 0, the value on which present_vram_impl() and hold_capture_drawable()
// give up.
void window_size(int* W, int* H) {
    *W = *H = 0;
    const glr::PresentEnv e = glr::present_env();
    if (e.win) SDL_GL_GetDrawableSize(e.win, W, H);
}

void tex_params(GLenum filter) {
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(filter));
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(filter));
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Resets what earlier drawing may have left on the context. It must come before clear_black():
// glClear obeys the scissor test and the colour mask, so a leftover scissor would leave part of
// the window uncleared.
void bind_window(int W, int H) {
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_BLEND);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glViewport(0, 0, W, H);
}

void clear_black() {
    gl.glClearColor(0.f, 0.f, 0.f, 1.f);
    gl.glClear(GL_COLOR_BUFFER_BIT);
}

// Storage is made again only when the size changes; otherwise the pixels are replaced in place.
// Rows must be tightly packed. The texture stays bound on unit 0, and gl_renderer_present() relies
// on that when it sets the filter right after.
void upload_bgra(GLuint* tex, int* tw, int* th, const void* pixels, int w, int h) {
    gl.glActiveTexture(GL_TEXTURE0);
    if (!*tex) gl.glGenTextures(1, tex);
    gl.glBindTexture(GL_TEXTURE_2D, *tex);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (w == *tw && h == *th) {
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    } else {
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        *tw = w;
        *th = h;
    }
}

}  // namespace glp

using glp::bind_window;
using glp::clear_black;
using glp::tex_params;
using glp::window_size;

namespace {

// ---- entry points ----------------------------------------------------------
void* s_loaded_for = nullptr;  // the window the pointers were looked up for

// ---- settings --------------------------------------------------------------
unsigned s_post_aa = 0;
uint64_t s_paa_passes = 0;
int s_fmv_chroma = 0;
uint64_t s_fmv_chroma_frames = 0;
int s_present_d24 = 0;
unsigned s_fmv_filter_cfg = 0;
int s_aspect_num = 4, s_aspect_den = 3;
int s_scanline_on = 0;
float s_scanline_strength = 0.5f;
float s_present_gamma = 1.0f;
GLuint s_bezel_tex = 0;

// ---- present state ---------------------------------------------------------
int s_last_dx = 0, s_last_dy = 0, s_last_dw = 0, s_last_dh = 0;
// Presents that must be drawn even if nothing changed. gl_renderer_invalidate_present() sets 8, a
// new gamma raises it to at least 2, and each present that is not skipped takes one off.
int s_force_present_remaining = 0;
uint64_t s_probe_skip = 0, s_probe_swap = 0;
// s_hold_kind is 0 for no held picture, 1 for a copy of the window as it was shown, bars included,
// and 2 for an unfitted source picture. The 4:3 and linear flags matter for kind 2 alone.
int s_hold_kind = 0, s_hold_tw = 0, s_hold_th = 0, s_hold_force_4_3 = 0, s_hold_linear = 0;
GLuint s_cpu_tex = 0;
int s_cpu_w = 0, s_cpu_h = 0;
int s_present_crop_dx = 0, s_present_crop_dy = 0, s_present_crop_w = 0, s_present_crop_h = 0;
// s_pres_seq counts presents without wrapping and the record of number seq lies at seq % 4096, so
// the ring holds the last 4096.
GlPresentRecord s_pres_ring[4096];
uint64_t s_pres_seq = 0;
// Stays -1 until the first pres_record() reads the environment variable, then holds 0 or 1 for the
// rest of the run.
int s_probe_on = -1;

GLuint s_paa_prog = 0, s_paa_tex = 0;
int s_paa_tw = 0, s_paa_th = 0, s_paa_failed = 0;

// One triangle covers the viewport without a vertex buffer: vertices 0, 1 and 2 give p = (0,0),
// (2,0) and (0,2), which are the clip positions (-1,-1), (3,-1) and (-1,3). With the rectangle (0,
// 1, 1, 0) that paa_build() sets, the flip in v_uv cancels out and v_uv equals p.
const char* kPaaVs = R"(#version 330
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((2 * gl_VertexID) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
}
)";

// Luma-based edge anti-aliasing: find the edge, walk along it, move the
// sample across by the larger of the edge and subpixel offsets. The mark
// program and the pass share the contrast test below.
const char* kPaaCommon = R"(#version 330
uniform sampler2D u_tex;
uniform vec2 u_rcp;
uniform int u_quality;
uniform ivec2 u_origin;
in vec2 v_uv;
out vec4 frag;
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float L(vec2 p) { return luma(textureLod(u_tex, p, 0.0).rgb); }
// The 3 x 3 neighbourhood lies on texel centres: one fetch each instead of
// a filtered sample (the software rasteriser filters every sample in full).
ivec2 s_t;
ivec2 s_max;
float T(int dx, int dy) { return luma(texelFetch(u_tex, clamp(s_t + ivec2(dx, dy), ivec2(0), s_max), 0).rgb); }
vec3 cm;
float M, N, S, E, W, range;
// How far the contrast here is above the level the pass acts from (below 0
// the pixel is left as it is).
float contrast_excess() {
    s_t = ivec2(gl_FragCoord.xy) - u_origin;
    s_max = textureSize(u_tex, 0) - 1;
    cm = texelFetch(u_tex, s_t, 0).rgb;
    M = luma(cm);
    N = T(0, 1);
    S = T(0, -1);
    E = T(1, 0);
    W = T(-1, 0);
    float lmax = max(M, max(max(N, S), max(E, W)));
    float lmin = min(M, min(min(N, S), min(E, W)));
    range = lmax - lmin;
    float threshold = u_quality != 0 ? 0.0417 : 0.0625;
    return range - max(threshold, 0.125 * lmax);
}
)";

// The mark: depth 0 where the pass may have work, 1 where it leaves the
// pixel. It errs on the side of work (the pass tests again), so a rounding
// apart from the pass's own build never drops an edge pixel.
const char* kPaaMarkMain = R"(
void main() {
    gl_FragDepth = contrast_excess() >= -0.002 ? 0.0 : 1.0;
    frag = vec4(0.0);
}
)";

// The walk reaches 1 + 1 + 3 x 1.5 + 3 x 2 = 12.5 texels each way at low quality, and 4 x 4 more,
// 28.5, at high quality. The edge offset is at most half a texel and the subpixel one at most
// 0.75. Past the early return range is at least 0.0417, so the division by it cannot meet zero.
const char* kPaaMain = R"(
void main() {
    if (contrast_excess() < 0.0) {
        frag = vec4(cm, 1.0);
        return;
    }
    float NW = T(-1, 1), NE = T(1, 1);
    float SW = T(-1, -1), SE = T(1, -1);
    float eh = abs(NW + NE - 2.0 * N) + 2.0 * abs(W + E - 2.0 * M) + abs(SW + SE - 2.0 * S);
    float ev = abs(NW + SW - 2.0 * W) + 2.0 * abs(N + S - 2.0 * M) + abs(NE + SE - 2.0 * E);
    bool horiz = eh >= ev;
    float l1 = horiz ? S : W, l2 = horiz ? N : E;
    float g1 = abs(l1 - M), g2 = abs(l2 - M);
    bool first = g1 >= g2;
    float gradient = 0.25 * max(g1, g2);
    float local = 0.5 * (M + (first ? l1 : l2));
    vec2 across = horiz ? vec2(0.0, u_rcp.y) : vec2(u_rcp.x, 0.0);
    if (first) across = -across;
    vec2 along = horiz ? vec2(u_rcp.x, 0.0) : vec2(0.0, u_rcp.y);
    vec2 start = v_uv + 0.5 * across;
    // First probe one texel out, then 7 (or 11) advances of 1, 1.5 x 3, 2 x 3, 4 x 4.
    vec2 p1 = start - along, p2 = start + along;
    float d1 = L(p1) - local, d2 = L(p2) - local;
    bool done1 = abs(d1) >= gradient, done2 = abs(d2) >= gradient;
    int advances = u_quality != 0 ? 11 : 7;
    for (int i = 1; i <= advances && !(done1 && done2); ++i) {
        float k = i == 1 ? 1.0 : (i <= 4 ? 1.5 : (i <= 7 ? 2.0 : 4.0));
        if (!done1) {
            p1 -= along * k;
            d1 = L(p1) - local;
            done1 = abs(d1) >= gradient;
        }
        if (!done2) {
            p2 += along * k;
            d2 = L(p2) - local;
            done2 = abs(d2) >= gradient;
        }
    }
    float dist1 = horiz ? (v_uv.x - p1.x) : (v_uv.y - p1.y);
    float dist2 = horiz ? (p2.x - v_uv.x) : (p2.y - v_uv.y);
    bool near1 = dist1 < dist2;
    float dnear = min(dist1, dist2);
    float len = dist1 + dist2;
    bool m_below = (M - local) < 0.0;
    bool end_below = (near1 ? d1 : d2) < 0.0;
    float edge_off = (end_below != m_below) ? 0.5 - dnear / max(len, 1e-6) : 0.0;
    float avg = (2.0 * (N + S + E + W) + NE + NW + SE + SW) / 12.0;
    float a = clamp(abs(avg - M) / range, 0.0, 1.0);
    float sub = (-2.0 * a + 3.0) * a * a;
    sub = sub * sub * 0.75;
    vec2 uv = v_uv + across * max(edge_off, sub);
    frag = vec4(textureLod(u_tex, uv, 0.0).rgb, 1.0);
}
)";

template <typename T>
bool load_one(T& fn, const char* name) {
    fn = reinterpret_cast<T>(glr::gl_proc(name));
    return fn != nullptr;
}

// Looks the presenter's entry points up once per window (context).
bool ensure_gl() {
    const glr::PresentEnv e = glr::present_env();
    if (!e.has_ctx) return false;
    // The window pointer stands for its context. After a failed load ok is false, so the next
    // present tries the whole table again.
    if (s_loaded_for == e.win && gl.ok) return true;
    bool ok = true;
// The lookup stands before "&& ok" so that it still runs after an earlier name has failed; the
// other way round, the first miss would leave the rest of the table unfilled.
#define GLP_LOAD(type, name) ok = load_one(gl.name, #name) && ok;
    GLP_ENTRY_POINTS(GLP_LOAD)
#undef GLP_LOAD
    gl.ok = ok;
    s_loaded_for = e.win;
    return ok;
}


// Gives 0 when the source does not compile, with the shader object already deleted, so the caller
// has nothing to free.
GLuint build_shader(GLenum kind, const char* src) {
    GLuint s = gl.glCreateShader(kind);
    gl.glShaderSource(s, 1, &src, nullptr);
    gl.glCompileShader(s);
    GLint ok = 0;
    gl.glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        gl.glDeleteShader(s);
        return 0;
    }
    return s;
}

GLuint build_program(const char* vs, const char* fs) {
    const GLuint v = build_shader(GL_VERTEX_SHADER, vs), f = build_shader(GL_FRAGMENT_SHADER, fs);
    if (!v || !f) {
        if (v) gl.glDeleteShader(v);
        if (f) gl.glDeleteShader(f);
        return 0;
    }
    const GLuint p = gl.glCreateProgram();
    gl.glAttachShader(p, v);
    gl.glAttachShader(p, f);
    gl.glLinkProgram(p);
    // The linked program no longer needs the shader objects. GL only marks an attached shader for
    // deletion and frees it with the program, so this is right before the link status is known.
    gl.glDeleteShader(v);
    gl.glDeleteShader(f);
    GLint ok = 0;
    gl.glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        gl.glDeleteProgram(p);
        return 0;
    }
    return p;
}




// The set_ helpers act on the program in use, so glUseProgram must come first. A location of -1
// means the program has no such uniform, as with the switches made constants by
// build_present_variant(), and is skipped.
void set_i(int loc, int v) {
    if (loc >= 0) gl.glUniform1i(loc, v);
}
void set_f(int loc, float v) {
    if (loc >= 0) gl.glUniform1f(loc, v);
}
void set_f2(int loc, float a, float b) {
    if (loc >= 0) gl.glUniform2f(loc, a, b);
}
void set_f4(int loc, float a, float b, float c, float d) {
    if (loc >= 0) gl.glUniform4f(loc, a, b, c, d);
}

// ---- present programs ------------------------------------------------------
// A software rasteriser runs every branch of a shader under a lane mask, so
// the one present program pays for every filter and effect on every pixel.
// Each combination in use gets its own build of the same source with its
// switches made constants: the path it keeps is the same code. A build that
// fails leaves that combination on the one program.
struct PresentProgram {
    GLuint prog;
    // Set before the build is attempted, so a combination that fails to compile is not compiled
    // again at every present. present_programs_release() clears it.
    int tried;
    int u_tex, u_uv_rect, u_tex_size, u_sharp_scale, u_gamma, u_scan_strength, u_scan_lines, u_scan_scale;
};
// 4 x 2 x 2 x 2 = 32 possible programs, each built at the first present that needs it.
PresentProgram s_programs[4][2][2][2];  // sharp filter, chroma, scanlines, gamma other than 1
int s_programs_on = 1;

// The result matters: a declaration that is not found would remain a uniform, while
// present_program() gives the switches no location, so its value could not be set. The caller
// therefore drops the whole build on false.
bool replace_once(std::string& s, const char* from, const std::string& to) {
    const size_t at = s.find(from);
    if (at == std::string::npos) return false;
    s.replace(at, std::strlen(from), to);
    return true;
}

GLuint build_present_variant(int sharp, int chroma, int scanline, int gamma) {
    const char* vs = glr::present_program_source(0);
    const char* fs = glr::present_program_source(1);
    if (!vs || !fs) return 0;
    std::string src(fs);
    bool ok = replace_once(src, "uniform int u_sharp;", "const int u_sharp = " + std::to_string(sharp) + ";");
    ok = replace_once(src, "uniform int u_chroma;", "const int u_chroma = " + std::to_string(chroma) + ";") && ok;
    ok = replace_once(src, "uniform int u_scanline;", "const int u_scanline = " + std::to_string(scanline) + ";") &&
         ok;
    // Gamma has just two builds. At exactly 1 it becomes a constant; any other value keeps the
    // uniform, so moving a gamma setting from 1.2 to 1.3 needs no new program.
    if (!gamma) ok = replace_once(src, "uniform float u_gamma;", "const float u_gamma = 1.0;") && ok;
    return ok ? build_program(vs, src.c_str()) : 0;
}

// The environment to draw a present quad with: its own program for these
// switches, or the one program. Constant switches have no location.
glr::PresentEnv present_program(const glr::PresentEnv& e, int sharp, int chroma, int scanline, float gamma) {
    // The range test on sharp also guards the table index below. The other switches are reduced to
    // 0 or 1 where they are used as an index.
    if (!s_programs_on || !gl.ok || !e.has_ctx || sharp < 0 || sharp > 3) return e;
    const int g = gamma != 1.0f ? 1 : 0;
    PresentProgram& p = s_programs[sharp][chroma ? 1 : 0][scanline ? 1 : 0][g];
    if (!p.tried) {
        p.tried = 1;
        p.prog = build_present_variant(sharp, chroma ? 1 : 0, scanline ? 1 : 0, g);
        if (p.prog) {
            p.u_tex = gl.glGetUniformLocation(p.prog, "u_tex");
            p.u_uv_rect = gl.glGetUniformLocation(p.prog, "u_uv_rect");
            p.u_tex_size = gl.glGetUniformLocation(p.prog, "u_tex_size");
            p.u_sharp_scale = gl.glGetUniformLocation(p.prog, "u_sharp_scale");
            p.u_gamma = gl.glGetUniformLocation(p.prog, "u_gamma");
            p.u_scan_strength = gl.glGetUniformLocation(p.prog, "u_scanline_strength");
            p.u_scan_lines = gl.glGetUniformLocation(p.prog, "u_scanline_lines");
            p.u_scan_scale = gl.glGetUniformLocation(p.prog, "u_scanline_scale");
        }
    }
    if (!p.prog) return e;
    // The copy keeps the vertex array, framebuffers and scales of the caller's environment; only
    // the program and its uniform locations are replaced.
    glr::PresentEnv v = e;
    v.prog = p.prog;
    v.u_tex = p.u_tex;
    v.u_uv_rect = p.u_uv_rect;
    v.u_tex_size = p.u_tex_size;
    v.u_sharp_scale = p.u_sharp_scale;
    v.u_gamma = p.u_gamma;
    v.u_scan_strength = p.u_scan_strength;
    v.u_scan_lines = p.u_scan_lines;
    v.u_scan_scale = p.u_scan_scale;
    v.u_sharp = v.u_chroma = v.u_scanline = -1;
    return v;
}

void present_programs_release() {
    for (auto& a : s_programs)
        for (auto& b : a)
            for (auto& c : b)
                for (PresentProgram& p : c) {
                    // glDeleteProgram needs a loaded table, so present_release() calls this before
                    // it clears gl.ok. The entries are reset in either case, tried included.
                    if (p.prog && gl.ok) gl.glDeleteProgram(p.prog);
                    p = PresentProgram{};
                }
}

bool scanline_wanted(float lines, float src_h, float dst_h) {
    return s_scanline_on && lines > 0 && src_h > 0 && dst_h > 0;
}

// Scanlines as scanline_wanted() said; e is the environment drawn with.
void present_set_scanline(const glr::PresentEnv& e, bool on, float lines, float src_h, float dst_h) {
    if (!on) {
        set_i(e.u_scanline, 0);
        return;
    }
    set_i(e.u_scanline, 1);
    set_f(e.u_scan_strength, s_scanline_strength);
    set_f(e.u_scan_lines, lines);
    // Window rows for each source row: 240 rows shown on 960 give 4.
    set_f(e.u_scan_scale, dst_h / src_h);
}

// The program and its uniforms must be set before the call. Afterwards no program is in use, so a
// uniform set then would reach nothing.
void draw_triangle(const glr::PresentEnv& e) {
    gl.glBindVertexArray(e.vao);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    gl.glBindVertexArray(0);
    gl.glUseProgram(0);
}

// Draws (sx, sy, sw, sh) of a texture of tw x th source pixels (the real
// size divided by the supersample S) into the window rectangle (origin
// bottom-left). Top-down sources have their row sy at the top.
void present_target_quad(GLuint tex, float tw, float th, float sx, float sy, float sw, float sh, int linear, int dx,
                         int dy, int dw, int dh, int top_down, int apply_gamma, int S) {
    // Area filtering replaces the caller's filter when the source has clearly more texels than the
    // window rectangle has pixels; sharp mode 3 selects it in the shader, and the texture filter
    // is forced to linear.
    const int area = glr::present_area_resolve(S, sw, sh, float(dw), float(dh));
    if (area) linear = 1;
    // A held copy of the window comes with top_down and apply_gamma at 0. Its pixels already carry
    // scanlines and gamma, which must not be applied a second time.
    const bool scan = top_down && scanline_wanted(th, sh, float(dh));
    const float gamma = apply_gamma ? s_present_gamma : 1.0f;
    const glr::PresentEnv e = present_program(glr::present_env(), area ? 3 : 0, 0, scan, gamma);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glViewport(dx, dy, dw, dh);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, tex);
    const GLint f = linear ? GL_LINEAR : GL_NEAREST;
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
    gl.glUseProgram(e.prog);
    set_i(e.u_tex, 0);
    set_f(e.u_gamma, gamma);
    set_i(e.u_chroma, 0);
    const float s = float(std::max(S, 1));
    set_f2(e.u_tex_size, s * tw, s * th);  // also keeps samples off the VRAM beside the picture
    if (area) {
        set_i(e.u_sharp, 3);
        set_f2(e.u_sharp_scale, float(dw) / (s * sw), float(dh) / (s * sh));
    } else {
        set_i(e.u_sharp, 0);
    }
    present_set_scanline(e, scan, th, sh, float(dh));
    // The rectangle's edges map to the viewport's edges, so window pixel
    // centres land where the picture's scale puts them (as the Vulkan pass).
    const float u0 = sx / tw, u1 = (sx + sw) / tw;
    // 240 rows from row 16 of a 512 row texture give va = 0.03125 and vb = 0.5. Sources stored
    // bottom-up pass the two swapped.
    const float va = sy / th, vb = (sy + sh) / th;
    if (top_down)
        set_f4(e.u_uv_rect, u0, va, u1, vb);
    else
        set_f4(e.u_uv_rect, u0, vb, u1, va);
    draw_triangle(e);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
}

void present_bezel(int W, int H) {
    // The bezel takes neither gamma nor scanlines, whatever the settings are: those belong to the
    // picture, which is drawn over it afterwards.
    const glr::PresentEnv e = present_program(glr::present_env(), 0, 0, 0, 1.0f);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glDisable(GL_BLEND);
    gl.glViewport(0, 0, W, H);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    gl.glUseProgram(e.prog);
    set_i(e.u_tex, 0);
    set_f(e.u_gamma, 1.0f);
    set_i(e.u_chroma, 0);
    set_i(e.u_scanline, 0);
    set_f4(e.u_uv_rect, 0.f, 0.f, 1.f, 1.f);
    draw_triangle(e);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace

namespace glp {
// A generated frame of frame generation, drawn like a VRAM present.
void fg_present_quad(GLuint tex, float tw, float th, float sx, float sy, float sw, float sh, int linear, int dx,
                     int dy, int dw, int dh, int S, int bezel) {
    // Returning before any drawing leaves the window as it was; there is no result to tell the
    // caller so.
    if (!ensure_gl()) return;
    int W = 0, H = 0;
    window_size(&W, &H);
    if (bezel && s_bezel_tex) present_bezel(W, H);
    present_target_quad(tex, tw, th, sx, sy, sw, sh, linear, dx, dy, dw, dh, 1, 1, S);
}
}  // namespace glp

namespace {

// ---- post-process anti-aliasing -------------------------------------------
// A software rasteriser runs the whole pass on every pixel, the edge walk
// included, though most pixels have no edge. Where the window has a depth
// buffer a cheap first pass marks the pixels with work in it, and the pass
// itself runs under the depth test: blocks with no mark are skipped before
// their shader runs, and the pixels left alone keep the window's picture,
// which is what the pass would have written there.
GLuint paa_build(const char* main_src) {
    const std::string fs = std::string(kPaaCommon) + main_src;
    const GLuint p = build_program(kPaaVs, fs.c_str());
    if (!p) return 0;
    // Fixed for the program's life: the texture unit and the whole copy.
    gl.glUseProgram(p);
    // Uniform values belong to the program object and survive glUseProgram, so setting them once
    // after the link is enough.
    set_i(gl.glGetUniformLocation(p, "u_tex"), 0);
    set_f4(gl.glGetUniformLocation(p, "u_uv_rect"), 0.f, 1.f, 1.f, 0.f);
    gl.glUseProgram(0);
    return p;
}

// The size, origin and quality last set in a program (set again only when they change).
struct PaaUniforms {
    int rcp = -1, quality = -1, origin = -1;
    // The start values cannot occur in a pass: post_aa_pass() gives w and h above 2, x and y of at
    // least 0 and a quality of 0 or 1. The first paa_use() therefore sets every uniform.
    int w = 0, h = 0, x = -1, y = -1, q = -1;
};
// One cache for each program, because setting a uniform in one program does not change the other.
PaaUniforms s_paa_u, s_paa_mark_u;
GLuint s_paa_mark_prog = 0;
int s_paa_mark_failed = 0, s_paa_masked_on = 1;
uint64_t s_paa_masked_passes = 0;

void paa_locations(GLuint prog, PaaUniforms* u) {
    *u = PaaUniforms{};
    u->rcp = gl.glGetUniformLocation(prog, "u_rcp");
    u->quality = gl.glGetUniformLocation(prog, "u_quality");
    u->origin = gl.glGetUniformLocation(prog, "u_origin");
}

// The cache is right only while nothing else sets these uniforms and paa_locations() runs after
// each build of the program. It leaves the program in use for the draw that follows.
void paa_use(GLuint prog, PaaUniforms* u, int x, int y, int w, int h, int quality) {
    gl.glUseProgram(prog);
    if (u->w != w || u->h != h) {
        set_f2(u->rcp, 1.0f / float(w), 1.0f / float(h));
        u->w = w;
        u->h = h;
    }
    if (u->q != quality) {
        set_i(u->quality, quality);
        u->q = quality;
    }
    if ((u->x != x || u->y != y) && u->origin >= 0) {
        gl.glUniform2i(u->origin, x, y);
        u->x = x;
        u->y = y;
    }
}

// 1 when the framebuffer drawn to (the window, or what stands in for it) has
// depth. The queries are valid for either kind, so they leave the error flag
// to the present's probe; a failed one leaves bits at 0.
bool target_has_depth() {
    GLint bound = 0, bits = 0, type = GL_NONE;
    gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    // The window's own framebuffer names its depth GL_DEPTH, a framebuffer object
    // GL_DEPTH_ATTACHMENT. The wrong name for the kind would raise a GL error, which the present
    // probe would then report.
    if (bound == 0) {
        gl.glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_DEPTH,
                                                 GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &bits);
    } else {
        gl.glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                                 GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        // Asking for the depth size of an attachment point with nothing attached is an error too,
        // so the type is read first.
        if (type != GL_NONE)
            gl.glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                                     GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &bits);
    }
    return bits > 0;
}

// Smooths the picture already in the back buffer: the rectangle is copied to a texture, since a
// shader cannot sample the buffer it draws to, and is then drawn back over itself.
void post_aa_pass(int dx, int dy, int dw, int dh, int W, int H) {
    const int x = std::max(dx, 0), y = std::max(dy, 0);
    // The part inside the window. With W = 80, a picture at dx = 20 and dw = 70 gives 80 - 20 =
    // 60; one at dx = -10 and dw = 50 gives 40. A picture wholly outside comes out at zero or less
    // and is caught below.
    const int w = dx + dw > W ? W - x : (dx < 0 ? dw + dx : dw);
    const int h = dy + dh > H ? H - y : (dy < 0 ? dh + dy : dh);
    if (w <= 2 || h <= 2) return;
    if (!s_paa_prog) {
        s_paa_prog = paa_build(kPaaMain);
        if (!s_paa_prog) {
            // pres_record() tests this flag and stops calling the pass, so a shader that does not
            // build is tried once until present_release() clears it.
            s_paa_failed = 1;
            return;
        }
        paa_locations(s_paa_prog, &s_paa_u);
    }
    // The mark is optional. If its program does not build, the pass still runs, unmasked, on every
    // pixel.
    if (!s_paa_mark_prog && !s_paa_mark_failed) {
        s_paa_mark_prog = paa_build(kPaaMarkMain);
        if (s_paa_mark_prog)
            paa_locations(s_paa_mark_prog, &s_paa_mark_u);
        else
            s_paa_mark_failed = 1;
    }
    gl.glActiveTexture(GL_TEXTURE0);
    if (!s_paa_tex) gl.glGenTextures(1, &s_paa_tex);
    gl.glBindTexture(GL_TEXTURE_2D, s_paa_tex);
    if (s_paa_tw != w || s_paa_th != h) {
        // RGB like the window: the copy stays a memory copy (the pass reads no alpha).
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        tex_params(GL_LINEAR);
        s_paa_tw = w;
        s_paa_th = h;
    }
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Texel (0, 0) of the copy is window pixel (x, y). The shaders get the same x and y as
    // u_origin and subtract them from gl_FragCoord to find their texel.
    gl.glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, w, h);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glViewport(x, y, w, h);
    const int quality = s_post_aa == 2 ? 1 : 0;
    const glr::PresentEnv e = glr::present_env();
    gl.glBindVertexArray(e.vao);
    const bool masked = s_paa_masked_on && s_paa_mark_prog && target_has_depth();
    if (masked) {
        // The mark writes depth only; the pass then draws at depth 0.5 where it is 0.
        gl.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        // GL writes depth only while the depth test is enabled, hence GL_ALWAYS instead of turning
        // the test off. The mark writes every pixel of the viewport, so the depth buffer needs no
        // clear and its old contents do not matter.
        gl.glEnable(GL_DEPTH_TEST);
        gl.glDepthFunc(GL_ALWAYS);
        gl.glDepthMask(GL_TRUE);
        paa_use(s_paa_mark_prog, &s_paa_mark_u, x, y, w, h, quality);
        gl.glDrawArrays(GL_TRIANGLES, 0, 3);
        gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // The triangle lies at window depth 0.5: it passes over a stored 0, where there is work,
        // and fails over a stored 1. Depth writes are off so the marks stay as they are.
        gl.glDepthFunc(GL_GREATER);
        gl.glDepthMask(GL_FALSE);
    }
    paa_use(s_paa_prog, &s_paa_u, x, y, w, h, quality);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    if (masked) {
        gl.glDisable(GL_DEPTH_TEST);
        // Back to GL's defaults. A depth mask left off would block later depth clears as well as
        // depth writes.
        gl.glDepthFunc(GL_LESS);
        gl.glDepthMask(GL_TRUE);
        ++s_paa_masked_passes;
    }
    gl.glBindVertexArray(0);
    gl.glUseProgram(0);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    ++s_paa_passes;
}

void read_rgb(GLuint fb, GLenum buffer, int x, int y, uint8_t out[3]) {
    uint8_t px[4] = {};
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, fb);
    // The read buffer is chosen for the window alone; a framebuffer object keeps the one it has,
    // and the buffer argument is then unused.
    if (fb == 0) gl.glReadBuffer(buffer);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    std::memcpy(out, px, 3);
}

// More than a record: the anti-aliasing pass runs from here. It must therefore be called after the
// picture is drawn and before closing_steps(), so that the probe, the held copy and the swap all
// get the smoothed picture.
void pres_record(int path, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh) {
    const glr::PresentEnv e = glr::present_env();
    int W = 0, H = 0;
    window_size(&W, &H);
    // Paths 0 and 1 are the VRAM and native-wide presents. The CPU picture, path 2, and the blank,
    // path 3, get no pass.
    if (s_post_aa && (path == 0 || path == 1 || path == 4) && e.has_ctx && !s_paa_failed)
        post_aa_pass(dx, dy, dw, dh, W, H);
    glr::native_surface_note(path, dx, dy, dw, dh);
    if (s_probe_on < 0) {
        const char* v = std::getenv("PSX_GL_PRESENT_PROBE");
        s_probe_on = (v && v[0] == '1') ? 1 : 0;
    }
    GlPresentRecord& r = s_pres_ring[s_pres_seq % 4096];
    // The slot may hold a record from 4096 presents ago. Clearing it keeps an old src_valid or
    // probe colour from passing for this present's.
    r = GlPresentRecord{};
    r.frame = uint32_t(s_frame_count);
    r.ms = SDL_GetTicks();
    r.kind = uint8_t(path);
    r.sx = int16_t(sx);
    r.sy = int16_t(sy);
    r.sw = int16_t(sw);
    r.sh = int16_t(sh);
    r.dx = int16_t(dx);
    r.dy = int16_t(dy);
    r.dw = int16_t(dw);
    r.dh = int16_t(dh);
    if (s_probe_on && e.has_ctx) {
        r.gl_error = uint16_t(gl.glGetError());
        // The middle pixel of the picture as drawn. The matching source pixel below is scaled up:
        // a 320 wide picture at column 0 and scale 4 is sampled at column 4 x 160 = 640.
        if (dw >= 1 && dh >= 1) read_rgb(0, GL_BACK, dx + dw / 2, dy + dh / 2, r.probe_rgb);
        if (path == 0 && sw > 0 && sh > 0 && e.hr_fbo) {
            const int s = std::max(e.out_scale, 1);
            read_rgb(e.hr_fbo, GL_COLOR_ATTACHMENT0, s * (sx + sw / 2), s * (sy + sh / 2), r.src_rgb);
            r.src_valid = 1;
        }
    }
    ++s_pres_seq;
}

// ---- held picture -----------------------------------------------------------
void hold_ensure_tex(int w, int h) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (!glp::s_hold_tex) {
        gl.glGenTextures(1, &glp::s_hold_tex);
        gl.glGenFramebuffers(1, &glp::s_hold_fbo);
    }
    // New storage starts with undefined contents, so both capture functions fill it right after
    // this call. At an unchanged size the old picture stays until it is overwritten.
    if (w != s_hold_tw || h != s_hold_th) {
        gl.glActiveTexture(GL_TEXTURE0);
        gl.glBindTexture(GL_TEXTURE_2D, glp::s_hold_tex);
        // RGB like the window, so the copy below can be a plain memory copy.
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        tex_params(GL_NEAREST);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, glp::s_hold_fbo);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, glp::s_hold_tex, 0);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        s_hold_tw = w;
        s_hold_th = h;
    }
}

void hold_capture_drawable() {
    int W = 0, H = 0;
    window_size(&W, &H);
    // With a drawable of no size the picture held before is kept, together with its kind.
    if (W <= 0 || H <= 0) return;
    hold_ensure_tex(W, H);
    // A texture copy of the same format: a software driver blits through a
    // shader, but copies this with memcpy.
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, glp::s_hold_tex);
    {
        // Reading the drawable waits for the frame's drawing on a software driver.
        platform::DriverWait wait;
        gl.glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, W, H);
    }
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold_kind = 1;
    s_hold_force_4_3 = 0;
    s_hold_linear = 0;
}

// The held picture straight from a present's source (the window shows
// blends meanwhile): kind 2, fitted again when it is shown.
void hold_capture_native_fbo(GLuint fb, int sx, int sy, int w, int h, int S, int force, int linear) {
    if (!fb || w <= 0 || h <= 0) return;
    // The source is kept at its full resolution: a 320 x 240 picture at scale 4 takes 1280 x 960.
    // The blit is one to one, so nearest loses nothing.
    hold_ensure_tex(w * S, h * S);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, fb);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, glp::s_hold_fbo);
    gl.glBlitFramebuffer(sx * S, sy * S, (sx + w) * S, (sy + h) * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT,
                         GL_NEAREST);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold_kind = 2;
    s_hold_force_4_3 = force != 0;
    s_hold_linear = linear != 0;
}

void closing_steps(int path, int dx, int dy, int dw, int dh) {
    // The copy must be taken before the swap. Afterwards the back buffer's contents are undefined,
    // and the overlays would be in the held picture.
    hold_capture_drawable();
    latency_ring_mark(2);
    glp::gl_swap_with_osd();
    glr::dyn_present_done();  // a scale level queued for after a present
    latency_ring_mark(3);
    ++s_probe_swap;
    if (s_force_present_remaining > 0) --s_force_present_remaining;
    *glr::present_last_path() = path;
    // Despite their names these hold the source rectangle, not the window one: x, y, w and h of a
    // VRAM present, or key, y, surface width and rows of a native-wide one. The skip tests compare
    // the next present with them, and the stored path keeps the two meanings apart.
    s_last_dx = dx;
    s_last_dy = dy;
    s_last_dw = dw;
    s_last_dh = dh;
}

// The map has 32 words of 64 bits, one bit for each 16 x 16 pixel cell of the 1024 x 512 VRAM.
// Both ends are inclusive and must already be clipped to VRAM. An empty rectangle counts as clean.
bool rect_clean(int x0, int y0, int x1, int y1) {
    if (x1 < x0 || y1 < y0) return true;
    const uint64_t* map = glr::present_dirty_map();
    const int b0 = x0 >> 4, b1 = x1 >> 4;
    // Columns 0 to 319 are cells 0 to 19, so 20 bits are set. All 64 cells are a case of their own
    // because shifting a 64 bit value by 64 is undefined.
    const uint64_t bits = (b1 - b0 == 63 ? ~0ull : ((1ull << (b1 - b0 + 1)) - 1)) << b0;
    for (int j = y0 >> 4; j <= (y1 >> 4); ++j)
        if (map[j] & bits) return false;
    return true;
}

// Uses the same mask as rect_clean(), so exactly the cells tested there are cleared. It runs once
// the picture is presented or captured; from then on a set bit means a change since that picture.
void clear_cells(int x0, int y0, int x1, int y1) {
    if (x1 < x0 || y1 < y0) return;
    uint64_t* map = glr::present_dirty_map();
    const int b0 = x0 >> 4, b1 = x1 >> 4;
    const uint64_t bits = (b1 - b0 == 63 ? ~0ull : ((1ull << (b1 - b0 + 1)) - 1)) << b0;
    for (int j = y0 >> 4; j <= (y1 >> 4); ++j) map[j] &= ~bits;
}

// Each present (shown or skipped) off the render thread closes the frame's
// widescreen debug counts; the render thread's presents were counted when
// they were recorded.
void perf_present_enter() {
    if (!rt_on_render_thread()) psx_ws_dbg_gate_frame_snapshot();
}

// A skipped present makes no swap at all. Any one of these three is enough to have an unchanged
// picture drawn and swapped again.
bool skip_allowed() {
    return !glp::ov_needs_present() && !psx_present_vsync_owns_cadence() &&
           !gl_renderer_interpolation_owns_cadence();
}

// A present's own cost for the scale controller: from its start to its end,
// less the swap (which has its own word); a skipped present costs nothing.
struct PresentCost {
    glr::LedgerMark mark = glr::dyn_ledger_mark();
    // Comparing the swap count at both ends tells whether this present reached the screen. The
    // destructor does it, so the early returns need no call of their own; the object must be
    // declared before the work it measures.
    uint64_t swaps = s_probe_swap;
    ~PresentCost() {
        if (s_probe_swap != swaps) glr::dyn_ledger_present_end(mark);
    }
};

void present_vram_impl(int x, int y, int w, int h, int post_aa, int force) {
    const glr::PresentEnv e = glr::present_env();
    if (!e.has_ctx || !e.ready || !ensure_gl()) return;
    glr::present_flush(9798, 9799);
    // Inclusive bounds clipped to VRAM, for the dirty map only; x = 0 and w = 320 give 0 to 319.
    // The draw and the remembered rectangle keep the values as passed.
    const int x0 = std::max(x, 0), x1 = std::min(x + w - 1, 1023);
    const int y0 = std::max(y, 0), y1 = std::min(y + h - 1, 511);
    perf_present_enter();
    // A skip needs the same path and source rectangle as last time, no marked cell within it, no
    // forced presents left and no objection from skip_allowed().
    if (s_force_present_remaining <= 0 && *glr::present_last_path() == 0 && s_last_dx == x && s_last_dy == y &&
        s_last_dw == w && s_last_dh == h && rect_clean(x0, y0, x1, y1) && skip_allowed()) {
        ++s_probe_skip;
        gpu_timeline_note(7, 2, uint32_t(x) | (uint32_t(y) << 16));
        return;
    }
    int W = 0, H = 0;
    window_size(&W, &H);
    if (W <= 0 || H <= 0) return;
    const glr::FitRect f =
        glr::fit_picture(W, H, force ? 4 : s_aspect_num, force ? 3 : s_aspect_den);
    GLuint src = e.hr_tex, src_fbo = e.hr_fbo;
    int sx = x;
    float tex_w = 1024.f;
    int S = std::max(e.out_scale, 1);
    if (e.hiw) {
        const glr::Tile* t = glr::hiw_ensure(x, x + w);
        glr::present_flush(9798, 9799);  // a new tile is seeded from the queue
        // The environment is asked again because e was taken before hiw_ensure() and the flush,
        // either of which may have changed hiw.
        if (t && t->tex && glr::present_env().hiw) {
            src = t->tex;
            src_fbo = t->fbo;
            // A tile's texture begins at its own left edge: with a tile from column 256, a picture
            // at column 320 starts at column 64 of the texture.
            sx = x - t->x0;
            tex_w = float(t->x1 - t->x0);
        } else {
            // Without a tile the shared texture is drawn at its own scale. The zero framebuffer
            // also keeps this present out of the interpolation branch below.
            S = std::max(e.hr_scale, 1);
            src_fbo = 0;  // no framebuffer to capture from
        }
    }
    bind_window(W, H);
    // A picture that fills the window overwrites all of it, so both the clear and the bezel would
    // be wasted work.
    const bool covers = f.x == 0 && f.y == 0 && f.w == W && f.h == H;
    if (!covers) clear_black();
    if (glp::interp_takes_presents() && src_fbo && w > 0 && h > 0) {
        // The blended presents show this picture on their own schedule.
        const int dirty = rect_clean(x0, y0, x1, y1) ? 0 : 1;
        // The dirty state is read before clear_cells() wipes the marks, so the capture still
        // learns whether this picture differs from the last one.
        glp::interp_capture(src_fbo, sx, y, w, h, post_aa, force, 0, x, y, dirty);
        hold_capture_native_fbo(src_fbo, sx, y, w, h, S, force, post_aa != 0);
        glp::interp_present_source_interval();
        clear_cells(x0, y0, x1, y1);
        if (s_force_present_remaining > 0) --s_force_present_remaining;
        *glr::present_last_path() = 0;
        // This branch ends without closing_steps(), so it updates the path, rectangle and forced
        // count itself; the next unchanged present can then be skipped.
        s_last_dx = x;
        s_last_dy = y;
        s_last_dw = w;
        s_last_dh = h;
        return;
    }
    // The bezel goes in before the picture, which then covers its middle.
    if (s_bezel_tex && !covers) present_bezel(W, H);
    float tex_h = 512.f;
    // The texture can be allocated for a larger scale than the one drawn at, with the picture in
    // its corner. Its size in source pixels grows by the ratio: allocated for 4 and drawn at 2, it
    // counts as 2048 x 1024, so 320 columns reach to 0.15625 of its width.
    if (src == e.hr_tex && e.alloc_scale > S) {
        tex_w = 1024.f * float(e.alloc_scale) / float(S);
        tex_h = 512.f * float(e.alloc_scale) / float(S);
    }
    present_target_quad(src, tex_w, tex_h, float(sx), float(y), float(w), float(h), post_aa != 0, f.x, f.y, f.w,
                        f.h, 1, 1, S);
    pres_record(0, x, y, w, h, f.x, f.y, f.w, f.h);
    gpu_timeline_note(6, 2, 0);
    closing_steps(0, x, y, w, h);
    clear_cells(x0, y0, x1, y1);
    glr::present_coh_event(x0, y0, x1, y1);
}

// The native-wide surface of a key: rows y .. y + rows over its whole width,
// fitted at the display aspect (its margins are the wider picture, so never
// forced to 4:3). 1 presented or skipped, 0 when it cannot present: the host
// then shows the frame through its CPU path.
int present_wide_fbo_impl(int key, int y, int rows, int post_aa) {
    const glr::PresentEnv e = glr::present_env();
    if (!e.has_ctx || !e.ready || !ensure_gl()) return 0;
    const int ww = glr::g_wide_w;
    if (ww < 1) return 0;
    glr::WideSlots& ws = glr::wide_slots();
    int slot = -1;
    // The first slot with a framebuffer and the right key is taken, and the loop ends there.
    for (int i = 0; i < 4 && slot < 0; ++i)
        if (ws.fbo[i] && ws.base[i] == key) slot = i;
    if (slot < 0) return 0;
    const int y0 = std::max(y, 0);
    // The sum is made in 64 bits so that a large y or rows cannot overflow before it is cut to the
    // last VRAM row.
    const int y1 = int(std::min<int64_t>(int64_t(y) + rows - 1, 511));
    if (rows < 1 || y1 < y0) return 0;  // no row of the surface to show
    const glr::WideEnv we = glr::wide_env();
    if (*we.alloc_scale) {
        // Rows a later scale step has to carry over.
        const int end = y1 + 1;
        // An empty range, start not below end, is replaced; otherwise it grows to cover both. Rows
        // 0 to 240 followed by 240 to 480 leave 0 to 480.
        if (ws.dyn_y0[slot] >= ws.dyn_y1[slot]) {
            ws.dyn_y0[slot] = y0;
            ws.dyn_y1[slot] = end;
        } else {
            ws.dyn_y0[slot] = std::min(ws.dyn_y0[slot], y0);
            ws.dyn_y1[slot] = std::max(ws.dyn_y1[slot], end);
        }
    }
    glr::present_flush(9995, 9996);
    perf_present_enter();
    // Whole rows count: the margins show columns from anywhere in them.
    if (s_force_present_remaining <= 0 && *glr::present_last_path() == 1 && s_last_dx == key && s_last_dy == y &&
        s_last_dw == ww && s_last_dh == rows && rect_clean(0, y0, 1023, y1) && skip_allowed()) {
        ++s_probe_skip;
        gpu_timeline_note(7, 1, uint32_t(key) | (uint32_t(y) << 16));
        return 1;
    }
    int W = 0, H = 0;
    window_size(&W, &H);
    if (W <= 0 || H <= 0) return 0;
    const glr::FitRect f = glr::fit_picture(W, H, s_aspect_num, s_aspect_den);
    const GLuint fbo = ws.fbo[slot];
    // The width without the margins on both sides: a surface of 428 with an offset of 54 has a
    // centre of 320.
    const int cw = ww - 2 * glr::g_wide_off;
    if (e.hiw && cw > 0 && glr::wide_fast_test()) {
        // The centre copy takes its tile; a new tile is seeded from the queue.
        glr::hiw_ensure(std::max(key, 0), std::min(key + cw, 1024));
        glr::present_flush(9995, 9996);
    }
    // The centre goes into the surface before either the interpolation capture or the draw, as
    // both read that surface.
    glr::wide_blit_center(fbo, key);
    const int S = std::max(e.out_scale, 1);
    bind_window(W, H);
    const bool covers = f.x == 0 && f.y == 0 && f.w == W && f.h == H;
    if (!covers) clear_black();
    if (glp::interp_takes_presents()) {
        const int dirty = rect_clean(0, y0, 1023, y1) ? 0 : 1;
        glp::interp_capture(fbo, 0, y, ww, rows, post_aa, 0, 1, key, y, dirty);
        hold_capture_native_fbo(fbo, 0, y, ww, rows, S, 0, post_aa != 0);
        glp::interp_present_source_interval();
        // Marks go for the full width of these rows, the same area the skip test looks at.
        clear_cells(0, y0, 1023, y1);
        if (s_force_present_remaining > 0) --s_force_present_remaining;
        *glr::present_last_path() = 1;
        s_last_dx = key;
        s_last_dy = y;
        s_last_dw = ww;
        s_last_dh = rows;
        return 1;
    }
    // A surface kept at a larger allocation holds this scale's picture in its corner.
    const int as = std::max(ws.as[slot], 1);
    float tex_w = float(ww), tex_h = 512.f;
    // The same correction as for VRAM, with the slot's own allocation scale: 428 columns allocated
    // at 4 and drawn at 2 count as 856.
    if (as > S) {
        tex_w = float(ww) * float(as) / float(S);
        tex_h = 512.f * float(as) / float(S);
    }
    present_target_quad(ws.tex[slot], tex_w, tex_h, 0.f, float(y), float(ww), float(rows), post_aa != 0, f.x, f.y,
                        f.w, f.h, 1, 1, S);
    pres_record(1, 0, y, ww, rows, f.x, f.y, f.w, f.h);
    gpu_timeline_note(6, 1, 0);
    closing_steps(1, key, y, ww, rows);
    clear_cells(0, y0, 1023, y1);
    glr::present_coh_event(0, y0, ww - 1, y1);
    return 1;
}

}  // namespace

// ---- pieces the tests reach --------------------------------------------------
namespace glr {

// The largest centred rectangle of the aspect that fits the window. For 4:3 in 1920 x 1080 the
// full width would need 1440 rows, so the height decides: 1440 x 1080 at x = 240. In 1080 x 1920
// the width decides: 1080 x 810 at y = 555. An aspect that is not positive is taken as 4:3.
FitRect fit_picture(int W, int H, int num, int den) {
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    FitRect r{};
    const int full_h = int(int64_t(W) * den / num);
    if (H < full_h) {
        r.w = int(int64_t(num) * H / den);
        r.x = (W - r.w) / 2;
        r.y = 0;
        r.h = H;
    } else {
        r.x = 0;
        r.w = W;
        r.h = full_h;
        r.y = (H - r.h) >> 1;
    }
    return r;
}

// 1 when the scaled source exceeds the target by more than a quarter in either direction. At scale
// 4, 320 columns shown on 960 give 1280 / 960 = 1.33, which counts; shown on 1280 they give 1,
// which does not.
int present_area_resolve(int S, float sw, float sh, float dw, float dh) {
    if (S < 2 || sw < 1 || sh < 1 || dw < 1 || dh < 1) return 0;
    return (float(S) * sw / dw > 1.25f || float(S) * sh / dh > 1.25f) ? 1 : 0;
}

int fit_wide_aspect_at(int scale, int max_dim, int width, int* num, int* den) {
    if (max_dim <= 0 || width <= 0 || !num || !den) return 0;
    scale = std::max(scale, 1);
    // The widest surface, in unscaled pixels, whose texture the GPU can hold. If even the 512 rows
    // do not fit at this scale, the limit of 1 rules out any wide surface.
    const int limit = max_dim < 512 * scale ? 1 : max_dim / scale;
    // The surface width the aspect asks for: each margin is rounded to the nearest pixel and added
    // twice. A picture of 368 at 21:9 gets margins of 138 and needs 644; at 4:3 or narrower there
    // are no margins.
    int needed = width;
    const int n = *num, d = *den;
    if (n > 0 && d > 0 && 3 * n > 4 * d)
        needed = width + 2 * int((int64_t(4) * d + int64_t(width) * (3 * n - 4 * d)) / (int64_t(8) * d));
    // 0 means the aspect fits and num and den are left alone; 1 means they were replaced.
    if (needed <= limit) return 0;
    if (width < limit - 1) {
        // The widest aspect that still fits, aimed one pixel below the limit to leave room for the
        // rounding. With a limit of 512 and a width of 368 this is 2044:1104, reduced to 511:276,
        // which needs margins of 72 and so exactly 512. A picture with no room for margins falls
        // back to 4:3.
        int64_t a = int64_t(4) * (limit - 1), b = int64_t(3) * width;
        const int64_t g = std::gcd(a, b);
        *num = int(a / g);
        *den = int(b / g);
    } else {
        *num = 4;
        *den = 3;
    }
    return 1;
}

}  // namespace glr

namespace glp {
void display_aspect(int* num, int* den) {
    *num = s_aspect_num;
    *den = s_aspect_den;
}
glr::PresentEnv present_program_for(const glr::PresentEnv& e, int sharp, int chroma, int scanline, float gamma) {
    return present_program(e, sharp, chroma, scanline, gamma);
}
// Hands the skip test's state to code that presents by other means, to be put back with
// present_memo_set(). The last path is not in it; that lives behind glr::present_last_path().
PresentMemo present_memo() {
    return PresentMemo{s_force_present_remaining, s_last_dx, s_last_dy, s_last_dw, s_last_dh};
}
void present_memo_set(const PresentMemo& m) {
    s_force_present_remaining = m.forced;
    s_last_dx = m.dx;
    s_last_dy = m.dy;
    s_last_dw = m.dw;
    s_last_dh = m.dh;
}
void present_crop(int* dx, int* dy, int* w, int* h) {
    *dx = s_present_crop_dx;
    *dy = s_present_crop_dy;
    *w = s_present_crop_w;
    *h = s_present_crop_h;
}
}  // namespace glp

namespace glr {

void present_programs_for_tests(int on) {
    s_programs_on = on ? 1 : 0;
}

void post_aa_masked_for_tests(int on) {
    s_paa_masked_on = on ? 1 : 0;
}

uint64_t post_aa_masked_passes() {
    return s_paa_masked_passes;
}

// Must run while the context that made these objects is still current, since it deletes them by
// name. Without a loaded table there is nothing to delete and it returns early.
void present_release() {
    glp::pt_end();  // its slots live on this context
    glp::interp_report_totals();
    if (!gl.ok) return;
    if (glp::s_hold_tex) gl.glDeleteTextures(1, &glp::s_hold_tex);
    if (glp::s_hold_fbo) gl.glDeleteFramebuffers(1, &glp::s_hold_fbo);
    if (s_cpu_tex) gl.glDeleteTextures(1, &s_cpu_tex);
    if (s_bezel_tex) gl.glDeleteTextures(1, &s_bezel_tex);
    if (s_paa_tex) gl.glDeleteTextures(1, &s_paa_tex);
    if (s_paa_prog) gl.glDeleteProgram(s_paa_prog);
    if (s_paa_mark_prog) gl.glDeleteProgram(s_paa_mark_prog);
    present_programs_release();
    glp::swap_release();
    glp::s_hold_tex = glp::s_hold_fbo = s_cpu_tex = s_bezel_tex = s_paa_tex = s_paa_prog = 0;
    // With the kind at 0, gl_renderer_present_hold_last() reports failure instead of drawing a
    // deleted texture. The sizes go to 0 so that the next use allocates storage again.
    s_hold_tw = s_hold_th = s_hold_kind = 0;
    s_cpu_w = s_cpu_h = 0;
    s_paa_tw = s_paa_th = 0;
    s_paa_failed = 0;
    s_paa_mark_prog = 0;
    s_paa_mark_failed = 0;
    // Programs built later start with none of their uniforms set, so the caches must forget the
    // old values.
    s_paa_u = s_paa_mark_u = PaaUniforms{};
    *glr::present_last_path() = -1;
    gl.ok = false;
    // Makes ensure_gl() load again even if a new context comes with the same window pointer.
    s_loaded_for = nullptr;
}

}  // namespace glr

extern "C" {

void gl_renderer_present_vram(int x, int y, int w, int h, int post_aa, int force_4_3) {
    const int32_t args[6] = {x, y, w, h, post_aa, force_4_3};
    if (rth_record_present(31, 6, args)) return;  // the render thread presents it
    const PresentCost cost;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // The presented corner relative to the display origin: x = 8 with the display at 0 gives 8.
    // The crop is stored by the thread that really presents, as a recorded call has returned
    // above.
    s_present_crop_dx = x - int(d.display_x);
    s_present_crop_dy = y - int(d.display_y);
    s_present_crop_w = w;
    s_present_crop_h = h;
    present_vram_impl(x, y, w, h, post_aa, force_4_3);
}

int gl_renderer_present_wide_fbo(int key, int y, int rows, int post_aa) {
    if (rth_should_record()) {
        // Recorded only for a surface the render thread will have; otherwise
        // the host takes the context back for its CPU picture.
        const glr::PresentEnv e = glr::present_env();
        RtMirror m{};
        rth_get_mirror(&m);
        bool known = false;
        for (const int32_t k : m.base) known = known || k == key;
        // 0 is returned before anything is recorded, since a recorded present could no longer tell
        // the host that the surface is not there. If the recording itself is refused, the present
        // is made directly below.
        if (!e.has_ctx || !e.ready || m.wide_w < 1 || !known) return 0;
        const int32_t args[4] = {key, y, rows, post_aa};
        if (rth_record_present(32, 4, args)) return 1;
    }
    const PresentCost cost;
    return present_wide_fbo_impl(key, y, rows, post_aa);
}

void gl_renderer_present(const uint32_t* pixels, int width, int height, int smooth, int force_4_3,
                         int visible_width) {
    // This path draws on the GL context from the calling thread, so it synchronises with the
    // render thread before touching any present state.
    gl_renderer_render_thread_sync("present");
    const PresentCost cost;
    const glr::PresentEnv e = glr::present_env();
    if (!e.has_ctx || !ensure_gl() || !pixels || width <= 0 || height <= 0) return;
    glp::interp_reset();
    int W = 0, H = 0;
    window_size(&W, &H);
    if (W <= 0 || H <= 0) return;
    bind_window(W, H);
    clear_black();
    glr::FitRect f = glr::fit_picture(W, H, force_4_3 ? 4 : s_aspect_num, force_4_3 ? 3 : s_aspect_den);
    // A short picture is not stretched to the full height; its rows keep the size they would have
    // in a picture of 240. With 160 rows in a fitted height of 960 it gets 640 and moves by 160 to
    // stay centred. At least one row is left.
    if (height >= 1 && height <= 191) {
        const int64_t p = int64_t(height) * f.h;
        const int vh = p < 240 ? 1 : int(p / 240);
        f.y += (f.h - vh) / 2;
        f.h = std::max(vh, 1);
    }
    float u_right = 1.0f;
    // Only the left part of the pixels is shown and the rectangle shrinks with it: 300 of 320
    // columns in a width of 1280 give 1200 and u_right = 0.9375. The left edge stays where it was.
    if (visible_width > 0 && visible_width < width) {
        f.w = std::max(int(int64_t(visible_width) * f.w / width), 1);
        u_right = float(visible_width) / float(width);
    }
    const GLint filt = (smooth && s_fmv_filter_cfg != 0) ? GL_LINEAR : GL_NEAREST;
    glp::upload_bgra(&s_cpu_tex, &s_cpu_w, &s_cpu_h, pixels, width, height);
    tex_params(GLenum(filt));
    // Filter settings 2 and 3 become the shader's sharp modes 1 and 2, while 0 and 1 differ only
    // in nearest or linear sampling. Without smooth, each setting ends at nearest.
    const int sharp = (smooth && (s_fmv_filter_cfg == 2 || s_fmv_filter_cfg == 3)) ? int(s_fmv_filter_cfg) - 1 : 0;
    const int chroma = s_fmv_chroma && s_present_d24 && smooth;
    const bool scan = scanline_wanted(float(height), float(height), float(f.h));
    const glr::PresentEnv p = present_program(e, sharp, chroma, scan, s_present_gamma);
    gl.glViewport(f.x, f.y, f.w, f.h);
    gl.glUseProgram(p.prog);
    set_i(p.u_tex, 0);
    set_f(p.u_gamma, s_present_gamma);
    set_i(p.u_sharp, sharp);
    set_f2(p.u_tex_size, float(width), float(height));
    // The scale is that of the visible part: 1200 window pixels for 300 columns give 4, as 1280
    // for 320 would.
    set_f2(p.u_sharp_scale, float(f.w) / float(visible_width > 0 && visible_width < width ? visible_width : width),
           float(f.h) / float(height));
    present_set_scanline(p, scan, float(height), float(height), float(f.h));
    set_i(p.u_chroma, chroma);
    if (chroma) ++s_fmv_chroma_frames;
    // Picture edges on the viewport's edges, as the Vulkan pass samples.
    set_f4(p.u_uv_rect, 0.0f, 0.0f, u_right, 1.0f);
    draw_triangle(p);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    pres_record(2, 0, 0, width, height, f.x, f.y, f.w, f.h);
    closing_steps(2, 0, 0, width, height);
}

void gl_renderer_present_blank(void) {
    gl_renderer_render_thread_sync("present_blank");
    const PresentCost cost;
    const glr::PresentEnv e = glr::present_env();
    if (!e.has_ctx || !ensure_gl()) return;
    glp::interp_reset();
    int W = 0, H = 0;
    window_size(&W, &H);
    bind_window(W, H);
    clear_black();
    pres_record(3, 0, 0, 0, 0, 0, 0, W, H);
    // The black window is captured as the held picture too, so holding the last picture after a
    // blank shows black.
    closing_steps(3, 0, 0, 0, 0);
}

int gl_renderer_present_hold_last(void) {
    gl_renderer_render_thread_sync("present_hold_last");
    const PresentCost cost;
    const glr::PresentEnv e = glr::present_env();
    if (!e.has_ctx || !e.win || !ensure_gl() || !s_hold_kind || !glp::s_hold_tex) return 0;
    int W = 0, H = 0;
    window_size(&W, &H);
    if (W <= 0 || H <= 0) return 0;
    bind_window(W, H);
    clear_black();
    if (s_hold_kind == 1) {
        int dx = 0, dy = 0, dw = W, dh = H;
        // A copy of the window keeps its own shape if the window has changed since. A held 640 x
        // 480 in 1920 x 1080 compares 691200 with 921600, so the height decides: 1440 wide at x =
        // 240. The 64 bit products avoid overflow.
        const int64_t lhs = int64_t(s_hold_tw) * H, rhs = int64_t(W) * s_hold_th;
        if (lhs < rhs) {
            dw = std::max(int(lhs / s_hold_th), 1);
            dx = (W - dw) / 2;
        } else if (lhs > rhs) {
            dh = std::max(int(int64_t(s_hold_th) * W / s_hold_tw), 1);
            dy = (H - dh) / 2;
        }
        // Copied from the window, the texture has its bottom row first, hence top_down 0.
        present_target_quad(glp::s_hold_tex, float(s_hold_tw), float(s_hold_th), 0, 0, float(s_hold_tw),
                            float(s_hold_th), 0, dx, dy, dw, dh, 0, 0, 1);
    } else {
        const glr::FitRect f =
            glr::fit_picture(W, H, s_hold_force_4_3 ? 4 : s_aspect_num, s_hold_force_4_3 ? 3 : s_aspect_den);
        present_target_quad(glp::s_hold_tex, float(s_hold_tw), float(s_hold_th), 0, 0, float(s_hold_tw),
                            float(s_hold_th), s_hold_linear, f.x, f.y, f.w, f.h, 1, 1, 1);
        // The fitted result becomes the held picture, so kind 2 turns into kind 1 and the next
        // hold redraws what is on screen. This must follow the draw, because the capture
        // overwrites the texture just drawn from.
        hold_capture_drawable();
    }
    // closing_steps() is not used here: the remembered path, rectangle and forced count remain
    // those of the last real present.
    gpu_timeline_note(6, 4, 0);
    latency_ring_mark(2);
    glp::gl_swap_with_osd();
    glr::dyn_present_done();  // a scale level queued for after a present
    latency_ring_mark(3);
    ++s_probe_swap;
    return 1;
}

void gl_renderer_invalidate_present(void) {
    gl_renderer_render_thread_sync("invalidate_present");
    uint64_t* map = glr::present_dirty_map();
    // Marks all cells as changed. With the path at -1, which no present uses, and the forced count
    // at 8, no skip test can pass at first.
    for (int i = 0; i < 32; ++i) map[i] = ~0ull;
    *glr::present_last_path() = -1;
    s_force_present_remaining = 8;
    s_hold_kind = 0;
    glp::interp_reset();
}

void gl_renderer_present_probe_reset(void) {
    s_probe_skip = s_probe_swap = 0;
    *glr::present_dirty_marks() = 0;
}

void gl_renderer_present_probe_take(uint64_t* skipped, uint64_t* swaps, uint64_t* dirty_marks, int* forced) {
    // Each counter is reset only if the caller asked for it, so readers of different counters do
    // not take each other's counts. The forced count is read without a reset.
    if (skipped) {
        *skipped = s_probe_skip;
        s_probe_skip = 0;
    }
    if (swaps) {
        *swaps = s_probe_swap;
        s_probe_swap = 0;
    }
    if (dirty_marks) {
        *dirty_marks = *glr::present_dirty_marks();
        *glr::present_dirty_marks() = 0;
    }
    if (forced) *forced = s_force_present_remaining;
}

uint64_t gl_renderer_pres_total(void) {
    return s_pres_seq;
}

int gl_renderer_pres_get(uint64_t seq, GlPresentRecord* out) {
    // Refuses numbers not yet written and those already overwritten: after 5000 presents, 904 to
    // 4999 can be read.
    if (!out || seq >= s_pres_seq || s_pres_seq - seq > 4096) return 0;
    *out = s_pres_ring[seq % 4096];
    return 1;
}

int gl_renderer_capture_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    gl_renderer_render_thread_sync("capture_display_hires");
    const glr::PresentEnv e = glr::present_env();
    const int sc = std::max(e.out_scale, 1);
    // pitch is in bytes: 320 columns at scale 4 need at least 5120. The product is made in 64
    // bits.
    if (!out || w < 1 || h < 1 || int64_t(pitch) < int64_t(4) * w * sc) return 0;
    const int64_t area = int64_t(w) * sc * int64_t(h) * sc;
    const bool gl_ok = e.ready && e.has_ctx && (pitch % 4) == 0 && x >= 0 && y >= 0 && x + w <= 1024 &&
                       y + h <= 512 && area <= 0x7FFFFFFF;
    if (gl_ok) {
        const int row = pitch / 4;
        // The GL read writes its rows without gaps, so it can go straight into out only if the
        // pitch matches exactly. Otherwise it goes through a buffer and is copied row by row,
        // leaving the padding in out untouched.
        if (row == w * sc) {
            const int n = gl_renderer_read_display_hires(x, y, w, h, out, int32_t(area), nullptr, nullptr);
            if (n > 0) return n;
        } else {
            std::vector<uint32_t> tmp(static_cast<size_t>(area));
            const int n = gl_renderer_read_display_hires(x, y, w, h, tmp.data(), int32_t(area), nullptr, nullptr);
            if (n > 0) {
                for (int r = 0; r < h * sc; ++r)
                    std::memcpy(out + size_t(r) * row, tmp.data() + size_t(r) * w * sc, size_t(w) * sc * 4);
                return n;
            }
        }
    }
    // Reached when the GL read is not possible or gave nothing. The CPU side is synchronised
    // first, because the software renderer draws from it.
    gl_renderer_sync_cpu();
    return sw_render_display_hires(out, pitch, x, y, w, h);
}

int gl_renderer_get_swap_interval(void) {
    const glr::PresentEnv e = glr::present_env();
    // -2 marks a missing context, because SDL itself uses -1 for adaptive vsync.
    if (!e.has_ctx) return -2;
    return SDL_GL_GetSwapInterval();
}

// ---- display settings ----------------------------------------------------
int gl_renderer_set_post_aa(unsigned mode) {
    // An unknown mode turns the pass off. Mode 2 is the high quality one, with the lower threshold
    // and the longer walk.
    s_post_aa = mode > 2 ? 0 : mode;
    return 1;
}
unsigned gl_renderer_post_aa(void) {
    return s_post_aa;
}
uint64_t gl_renderer_post_aa_passes(void) {
    return s_paa_passes;
}
uint64_t gl_renderer_post_aa_gpu_us(void) {
    return 0;
}
int gl_renderer_set_fmv_chroma_smoothing(int on) {
    s_fmv_chroma = on != 0;
    return s_fmv_chroma;
}
int gl_renderer_fmv_chroma_smoothing(void) {
    return s_fmv_chroma;
}
uint64_t gl_renderer_fmv_chroma_frames(void) {
    return s_fmv_chroma_frames;
}
int gl_renderer_note_present_depth24(int is_24bit) {
    s_present_d24 = is_24bit != 0;
    return s_present_d24;
}
void gl_renderer_set_fmv_filter(unsigned filter) {
    // An unknown filter leaves the present setting alone, unlike an unknown anti-aliasing mode.
    if (filter <= 3) s_fmv_filter_cfg = filter;
}
void gl_renderer_set_display_aspect(int num, int den) {
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    s_aspect_num = num;
    s_aspect_den = den;
}
int gl_renderer_set_scanlines(int on, float strength) {
    s_scanline_on = on != 0;
    // NaN compares false with both limits and would come out of the clamp unchanged, so it is
    // replaced beforehand.
    if (std::isnan(strength)) strength = 0.5f;
    s_scanline_strength = std::clamp(strength, 0.0f, 1.0f);
    return s_scanline_on;
}
int gl_renderer_get_scanlines(float* strength) {
    if (strength) *strength = s_scanline_strength;
    return s_scanline_on;
}
void gl_renderer_set_post_gamma(float g) {
    if (!std::isfinite(g)) g = 1.0f;
    g = std::clamp(g, 0.5f, 3.0f);
    // Values within 0.005 of 1 become exactly 1, the value present_program() tests for when it
    // picks the build without gamma.
    if (std::fabs(g - 1.0f) <= 0.005f) g = 1.0f;
    if (g == s_present_gamma && !std::isnan(s_present_gamma)) return;
    s_present_gamma = g;
    uint64_t* map = glr::present_dirty_map();
    for (int i = 0; i < 32; ++i) map[i] = ~0ull;
    *glr::present_last_path() = -1;
    // Raises the count but does not lower it, so a gamma change soon after an invalidation keeps
    // the presents still owed.
    s_force_present_remaining = std::max(s_force_present_remaining, 2);
    // A held window copy has the old gamma in its pixels, so it is dropped instead of being shown
    // again.
    s_hold_kind = 0;
}
float gl_renderer_get_post_gamma(void) {
    return s_present_gamma;
}
int gl_renderer_set_bezel(const uint8_t* rgba, int width, int height) {
    const glr::PresentEnv e = glr::present_env();
    // The old bezel goes before the arguments are looked at. A null or empty picture therefore
    // removes it and returns 1, and a failed upload leaves no bezel at all.
    if (s_bezel_tex && gl.ok) gl.glDeleteTextures(1, &s_bezel_tex);
    s_bezel_tex = 0;
    if (!rgba || width <= 0 || height <= 0) return 1;
    if (!e.has_ctx || !e.ready || !ensure_gl()) return 0;
    // A bezel larger than the GPU can hold is refused rather than left half made.
    if (e.max_dim > 0 && (width > e.max_dim || height > e.max_dim)) return 0;
    // Error flags left by earlier calls are drained first, so the test after the upload sees this
    // upload's errors alone.
    while (gl.glGetError() != GL_NO_ERROR) {
    }
    gl.glGenTextures(1, &s_bezel_tex);
    if (!s_bezel_tex) return 0;
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    tex_params(GL_LINEAR);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    if (gl.glGetError() != GL_NO_ERROR) {  // the upload failed: no half-made bezel
        gl.glDeleteTextures(1, &s_bezel_tex);
        s_bezel_tex = 0;
        return 0;
    }
    return 1;
}
int gl_renderer_has_bezel(void) {
    return s_bezel_tex != 0;
}
int gl_renderer_fit_wide_aspect(int width, int* num, int* den) {
    const glr::PresentEnv e = glr::present_env();
    if (!e.ready) return 0;
    // The larger of the two scales counts, because a surface allocated beyond the drawn scale must
    // fit the GPU's texture limit as well.
    return glr::fit_wide_aspect_at(std::max(e.out_scale, e.alloc_scale), e.max_dim, width, num, den);
}

}  // extern "C"
