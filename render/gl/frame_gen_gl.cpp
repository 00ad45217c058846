// Frame generation on the GL side: the generator's high-resolution surface
// that generated frames are drawn into (with its native-wide surface for
// frames shown from a wide one), framebuffer copies, the two
// last-scene images of real frames, and the reprojection method (a depth and
// class buffer of the last real frame's primitives, a grid warp of its
// picture through the fitted camera, and a resolve pass for what the camera
// does not explain). Leans on the pipeline's state through glr::fg_env() and
// on the pure fit and placement of frame_gen.h.
//
// Design notes:
// - Render thread (or whichever thread holds the context) only.
// - The generator's surface has the pipeline surface's allocated size and
//   scale, so a generated frame can take the pipeline surface's place in
//   every draw path without any path knowing.
// - A last-scene image is tagged with its list index and the flip it was
//   saved at: a list index is reused every few frames, and an image from an
//   older frame under the same index must never pass for the one wanted.
// - The depth-class buffer is built once per real frame (key: list index,
//   flips and width), when the plan keeps that frame, and reused by every
//   generated frame of the pair; so are the warp's cell map and index
//   buffer made from it. A generated frame reads nothing back: it samples
//   the buffer and draws the kept index buffer.
// - The warp's pixel cells are judged exactly as one cell per native pixel
//   would be; a block of them that all warp is drawn as one cell, which on
//   a plane moves its corners exactly and its inside within a fraction of a
//   pixel. Points are shared by index, and the resolve pass goes first with
//   depth 0 where it must win, so no background copy or discard pass is
//   needed. On llvmpipe every vertex is shaded on the CPU: the warp's vertex
//   count was most of a generated frame's cost.
// - Every failure restores framebuffer 0, the viewport and the enables and
//   reports 0; the caller falls back to replaying the commands.
#include "render/gl/frame_gen_gl.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/gl/gl_dynres.h"
#include "render/gl/gl_entry_points.h"
#include "render/gl/gl_native_wide.h"
#include "render/gl/gl_rt_ring.h"

namespace {

#define FGG_ENTRY_POINTS(X)                                        \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                 \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                 \
    X(PFNGLENABLEPROC, glEnable)                                   \
    X(PFNGLDISABLEPROC, glDisable)                                 \
    X(PFNGLISENABLEDPROC, glIsEnabled)                             \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                         \
    X(PFNGLGETBOOLEANVPROC, glGetBooleanv)                         \
    X(PFNGLGETFLOATVPROC, glGetFloatv)                             \
    X(PFNGLVIEWPORTPROC, glViewport)                               \
    X(PFNGLSCISSORPROC, glScissor)                                 \
    X(PFNGLCLEARCOLORPROC, glClearColor)                           \
    X(PFNGLCLEARDEPTHPROC, glClearDepth)                           \
    X(PFNGLCLEARSTENCILPROC, glClearStencil)                       \
    X(PFNGLSTENCILMASKPROC, glStencilMask)                         \
    X(PFNGLCOLORMASKPROC, glColorMask)                             \
    X(PFNGLDEPTHMASKPROC, glDepthMask)                             \
    X(PFNGLDEPTHFUNCPROC, glDepthFunc)                             \
    X(PFNGLCLEARPROC, glClear)                                     \
    X(PFNGLFLUSHPROC, glFlush)                                     \
    X(PFNGLFINISHPROC, glFinish)                                   \
    X(PFNGLGETERRORPROC, glGetError)                               \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                         \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                         \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                     \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                           \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                   \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)           \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)         \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                           \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                     \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                           \
    X(PFNGLBUFFERDATAPROC, glBufferData)                           \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                 \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)           \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                 \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)         \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray) \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                           \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                     \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)           \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                             \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                             \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                             \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv)                           \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                     \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays)                           \
    X(PFNGLDRAWELEMENTSPROC, glDrawElements)                       \
    X(PFNGLREADPIXELSPROC, glReadPixels)                           \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)

struct Gl {
#define FGG_DECLARE(type, name) type name = nullptr;
    FGG_ENTRY_POINTS(FGG_DECLARE)
#undef FGG_DECLARE
    bool ok = false;
};
Gl g;

bool load_gl() {
    if (g.ok) return true;
    bool all = true;
#define FGG_LOAD(type, name) all = glr::load_entry(g.name, glr::gl_proc, #name) && all;
    FGG_ENTRY_POINTS(FGG_LOAD)
#undef FGG_LOAD
    g.ok = all;
    return all;
}

// Reads a generator surface's rectangle (native pixels) as 0xAARRGGBB rows.
int read_surface(unsigned fbo, int S, int x, int y, int w, int h, uint32_t* out, int* scale);

// ---- the generator's surface ------------------------------------------------
GLuint s_fg_hr_tex = 0, s_fg_hr_rb = 0, s_fg_hr_fbo = 0;
int s_fg_hr_S = 0, s_fg_hr_alloc = 0;  // 0: none (the next ensure retries)

// The native-wide generator surface: wide width x 512 at the scale.
GLuint s_fg_w_tex = 0, s_fg_w_rb = 0, s_fg_w_fbo = 0;
int s_fg_w_S = 0, s_fg_w_w = 0;  // 0: none

// Deletes a colour texture, depth buffer and framebuffer and forgets them.
void free_target(GLuint& tex, GLuint& rb, GLuint& fbo) {
    if (fbo) g.glDeleteFramebuffers(1, &fbo);
    if (rb) g.glDeleteRenderbuffers(1, &rb);
    if (tex) g.glDeleteTextures(1, &tex);
    tex = rb = fbo = 0;
}

void free_wide_surface() {
    if (!g.ok) return;
    free_target(s_fg_w_tex, s_fg_w_rb, s_fg_w_fbo);
    s_fg_w_S = s_fg_w_w = 0;
}

void free_surface() {
    if (!g.ok) return;
    free_target(s_fg_hr_tex, s_fg_hr_rb, s_fg_hr_fbo);
    s_fg_hr_S = s_fg_hr_alloc = 0;
    free_wide_surface();
}

// ---- reprojection ------------------------------------------------------------
struct LastScene {
    GLuint tex = 0, fbo = 0;
    int li = -1, S = 0, w = 0, h = 0;  // tag: list index, scale, pixel size
    uint64_t flips = 0;                // the flip it was saved at
};
LastScene s_rp_ls[2];
int s_rp_ls_next = 0;

GLuint s_rp_zprog = 0, s_rp_wprog = 0, s_rp_rprog = 0;
GLuint s_rp_ztex = 0, s_rp_zfbo = 0;
int s_rp_zw = 0, s_rp_zh = 0;
uint64_t s_rp_key = 0;
GLuint s_rp_vbo = 0, s_rp_vao = 0, s_rp_evao = 0;
std::vector<float> s_rp_v;  // x, y, inverse depth, class, view
// The warp's cell map: one texel per kCell x kCell block of native pixels,
// made with the depth-class buffer. Blocks whose every pixel cell warps
// ("smooth") are drawn in squares of 1, 2 or 4 blocks a side, blocks where
// none does are skipped, and the rest ("mixed") are drawn as rectangles of
// the pixel cells that warp. Grid points are shared through an
// index buffer: the cells of the smooth blocks (block-corner points), then
// those of the mixed blocks (pixel-corner points).
constexpr int kCell = 4;  // CELL in the shaders
GLuint s_rp_cprog = 0, s_rp_ctex = 0, s_rp_cfbo = 0, s_rp_gvao = 0, s_rp_ebo = 0;
int s_rp_cw = 0, s_rp_ch = 0, s_rp_nmixed = 0, s_rp_nsmooth = 0;
std::vector<uint8_t> s_rp_cpx;  // the map read back
std::vector<uint32_t> s_rp_idx;
std::vector<uint8_t> s_rp_used;  // smooth blocks already in a larger cell
std::vector<uint8_t> s_rp_needle;
FgReprojectStats s_rp{};

struct {
    int z_size;
    int w_z, w_zsize, w_zs, w_grid, w_size, w_ox, w_view, w_M, w_src, w_srcorg, w_S, w_dbg;
    int r_src, r_z, r_zsize, r_org, r_srcorg, r_S, r_prev, r_has_prev, r_dbg;
    int w_fine, w_cgrid;
    int c_z, c_zsize, c_size;
} U;

const char* kResolveVs = R"(#version 330
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

const char* kResolveFs = R"(#version 330
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform vec2 u_zsize;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_has_prev;
uniform int u_dbg;
out vec4 frag;
void main() {
    vec2 p = (gl_FragCoord.xy - u_org) / u_S;
    ivec2 zi = clamp(ivec2(p * 2.0), ivec2(0), ivec2(u_zsize) - 1);
    vec4 z = texelFetch(u_z, zi, 0);
    ivec2 t = ivec2(gl_FragCoord.xy - u_org + u_srcorg * u_S);
    float c = z.y;
    if (u_dbg == 2) {
        float cls = floor(c + 0.5);
        frag = vec4(cls == 1.0 ? 0.0 : 1.0, cls == 2.0 ? 1.0 : 0.0, cls == 3.0 ? 1.0 : (cls == 0.0 ? 0.5 : 0.0), 1.0);
        gl_FragDepth = 0.0;
        return;
    }
    if (c > 2.5) {
        frag = u_has_prev == 1 ? texelFetch(u_prev, t, 0) : texelFetch(u_src, t, 0);
        gl_FragDepth = 0.0;
        return;
    }
    frag = texelFetch(u_src, t, 0);
    gl_FragDepth = c > 0.5 ? 1.0 : 0.0;
}
)";

const char* kDepthVs = R"(#version 330
layout(location = 0) in vec4 a;
layout(location = 1) in float av;
uniform vec2 u_size;
out float v_iz;
flat out float v_cls;
flat out float v_view;
void main() {
    gl_Position = vec4(a.x / u_size.x * 2.0 - 1.0, a.y / u_size.y * 2.0 - 1.0, 0.0, 1.0);
    v_iz = a.z;
    v_cls = a.w;
    v_view = av;
}
)";

const char* kDepthFs = R"(#version 330
in float v_iz;
flat in float v_cls;
flat in float v_view;
out vec4 frag;
void main() {
    frag = vec4(v_iz, v_cls, v_view, 1.0);
}
)";

// The warp grid, its points shared by index. u_fine 0: the points of the
// block corners, for the squares of smooth blocks; u_fine 1: the points of
// every native pixel, for the rectangles of the mixed blocks. A pixel cell
// is bad (not warped) when a corner is not camera class, the corners' views
// differ or the depth steps by more than 6% + 4; the verdict of the pixel
// cell above a point rides on the point, the last corner of a rectangle
// whose lowest-left pixel cell that is.
const char* kWarpVs = R"(#version 330
#define CELL 4
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform vec2 u_grid;
uniform vec2 u_cgrid;
uniform vec2 u_size;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
uniform int u_fine;
out vec2 v_src;
flat out float v_bad;
vec4 at(vec2 p) {
    ivec2 i = clamp(ivec2(p * u_zs), ivec2(0), ivec2(u_zsize) - 1);
    return texelFetch(u_z, i, 0);
}
void main() {
    vec2 p;
    bool bad = false;
    if (u_fine == 0) {
        int row = int(u_cgrid.x) + 1;
        p = vec2(ivec2(gl_VertexID - (gl_VertexID / row) * row, gl_VertexID / row) * CELL);
    } else {
        int row = int(u_grid.x);
        p = vec2(float(gl_VertexID - (gl_VertexID / row) * row), float(gl_VertexID / row));
        vec2 base = p - vec2(0.0, 1.0);
        if (base.y < 0.0 || base.x > u_grid.x - 1.5) {
            bad = true;
        } else {
            vec4 k0 = at(base), k1 = at(base + vec2(1.0, 0.0)), k2 = at(p), k3 = at(base + vec2(1.0, 1.0));
            vec4 ks[4] = vec4[4](k0, k1, k2, k3);
            float zmin = 1e30, zmax = 0.0;
            for (int i = 0; i < 4; ++i) {
                if (ks[i].y < 0.5 || ks[i].y > 1.5 || ks[i].x <= 0.0) bad = true;
                if (ks[i].z != k0.z) bad = true;
                float z = ks[i].x > 0.0 ? 1.0 / ks[i].x : 0.0;
                zmin = min(zmin, z);
                zmax = max(zmax, z);
            }
            if (!bad && zmax > 1.06 * zmin + 4.0) bad = true;
        }
    }
    vec2 np = p;
    float depth = 1.0;
    vec4 k = at(p);
    if (k.y >= 0.5 && k.y <= 1.5 && k.x > 0.0) {
        int view = int(k.z + 0.5);
        vec4 V = u_view[view];
        float Z = 1.0 / k.x;
        vec2 rel = p - u_ox;
        vec3 P = vec3((rel.x - V.x) * Z / V.z, (rel.y - V.y) * Z / V.z, Z);
        vec3 Pt = vec3(dot(u_M[3 * view].xyz, P) + u_M[3 * view].w, dot(u_M[3 * view + 1].xyz, P) + u_M[3 * view + 1].w,
                       dot(u_M[3 * view + 2].xyz, P) + u_M[3 * view + 2].w);
        Pt.z = max(Pt.z, max(16.0, 0.25 * Z));
        np = vec2(V.z * Pt.x / Pt.z + V.x, V.z * Pt.y / Pt.z + V.y) + u_ox;
        depth = clamp(Pt.z / 262144.0, 0.0, 1.0);
    }
    gl_Position = vec4(np.x / u_size.x * 2.0 - 1.0, np.y / u_size.y * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
    v_src = p;
    v_bad = bad ? 1.0 : 0.0;
}
)";

// The cell map, one fragment per block: 1 when every pixel cell in it warps
// (the block's corners then share one view), 0 when none does, 2 otherwise
// and for blocks the rectangle cuts; green and blue hold the mask of the
// pixel cells that warp (bit 4 * row + column), so a mixed block draws
// only those.
const char* kCellFs = R"(#version 330
#define CELL 4
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform vec2 u_size;
out vec4 frag;
vec4 at(ivec2 p) {
    return texelFetch(u_z, clamp(p * 2, ivec2(0), ivec2(u_zsize) - 1), 0);
}
bool bad(vec4 k0, vec4 k1, vec4 k2, vec4 k3) {
    vec4 ks[4] = vec4[4](k0, k1, k2, k3);
    bool b = false;
    float zmin = 1e30, zmax = 0.0;
    for (int i = 0; i < 4; ++i) {
        if (ks[i].y < 0.5 || ks[i].y > 1.5 || ks[i].x <= 0.0) b = true;
        if (ks[i].z != k0.z) b = true;
        float z = ks[i].x > 0.0 ? 1.0 / ks[i].x : 0.0;
        zmin = min(zmin, z);
        zmax = max(zmax, z);
    }
    return b || zmax > 1.06 * zmin + 4.0;
}
void main() {
    ivec2 b = ivec2(gl_FragCoord.xy) * CELL;
    bool cut = b.x + CELL > int(u_size.x) || b.y + CELL > int(u_size.y);
    // Row by row, the upper row's five points kept from the last step.
    vec4 u0 = at(b), u1 = at(b + ivec2(1, 0)), u2 = at(b + ivec2(2, 0)), u3 = at(b + ivec2(3, 0)),
         u4 = at(b + ivec2(4, 0));
    int good = 0, mask = 0;
    for (int y = 1; y <= CELL; ++y) {
        ivec2 r = b + ivec2(0, y);
        vec4 l0 = at(r), l1 = at(r + ivec2(1, 0)), l2 = at(r + ivec2(2, 0)), l3 = at(r + ivec2(3, 0)),
             l4 = at(r + ivec2(4, 0));
        int row = (bad(u0, u1, l0, l1) ? 0 : 1) | (bad(u1, u2, l1, l2) ? 0 : 2) | (bad(u2, u3, l2, l3) ? 0 : 4) |
                  (bad(u3, u4, l3, l4) ? 0 : 8);
        mask |= row << (4 * (y - 1));
        good += (row & 1) + ((row >> 1) & 1) + ((row >> 2) & 1) + ((row >> 3) & 1);
        u0 = l0;
        u1 = l1;
        u2 = l2;
        u3 = l3;
        u4 = l4;
    }
    float m = cut ? 2.0 : (good == CELL * CELL ? 1.0 : (good == 0 ? 0.0 : 2.0));
    frag = vec4(m / 255.0, float(mask & 255) / 255.0, float(mask >> 8) / 255.0, 1.0);
}
)";

const char* kWarpFs = R"(#version 330
uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
in vec2 v_src;
flat in float v_bad;
out vec4 frag;
void main() {
    if (v_bad > 0.5) discard;
    if (u_dbg == 1) {
        frag = vec4(fract(v_src / 32.0), 0.5, 1.0);
        return;
    }
    frag = texelFetch(u_src, ivec2((u_srcorg + v_src) * u_S), 0);
}
)";

GLuint make_rgba(int w, int h, GLenum internal, GLenum type) {
    GLuint t = 0;
    g.glGenTextures(1, &t);
    g.glBindTexture(GL_TEXTURE_2D, t);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g.glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), w, h, 0, GL_RGBA, type, nullptr);
    g.glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

void drain_errors() {
    for (int i = 0; i < 16 && g.glGetError() != GL_NO_ERROR; ++i) {
    }
}

void free_scene(LastScene& s) {
    if (s.fbo) g.glDeleteFramebuffers(1, &s.fbo);
    if (s.tex) g.glDeleteTextures(1, &s.tex);
    s = LastScene{};
}

FgCost* cost() {
    FgLimits* l = fg_limits();
    fg_limits_ensure(l);
    return &l->cost;
}

// Saved enables and viewport of a reprojection.
struct Saved {
    GLint vp[4];
    GLboolean scissor, blend, stencil, depth;
    void take() {
        g.glGetIntegerv(GL_VIEWPORT, vp);
        scissor = g.glIsEnabled(GL_SCISSOR_TEST);
        blend = g.glIsEnabled(GL_BLEND);
        stencil = g.glIsEnabled(GL_STENCIL_TEST);
        depth = g.glIsEnabled(GL_DEPTH_TEST);
        g.glDisable(GL_SCISSOR_TEST);
        g.glDisable(GL_BLEND);
        g.glDisable(GL_STENCIL_TEST);
    }
    void put() const {
        g.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        g.glViewport(vp[0], vp[1], vp[2], vp[3]);
        (scissor ? g.glEnable : g.glDisable)(GL_SCISSOR_TEST);
        (blend ? g.glEnable : g.glDisable)(GL_BLEND);
        (stencil ? g.glEnable : g.glDisable)(GL_STENCIL_TEST);
        (depth ? g.glEnable : g.glDisable)(GL_DEPTH_TEST);
    }
};

bool push(float x, float y, float iz, float cls, float view) {
    if (s_rp_v.capacity() - s_rp_v.size() < 5) {
        const size_t cap = s_rp_v.capacity() ? s_rp_v.capacity() * 2 : 327680;
        try {
            s_rp_v.reserve(cap);
        } catch (...) {
            return false;
        }
    }
    s_rp_v.insert(s_rp_v.end(), {x, y, iz, cls, view});
    return true;
}

bool push_quad(float x0, float y0, float x1, float y1) {
    return push(x0, y0, 0, 0, 0) && push(x1, y0, 0, 0, 0) && push(x0, y1, 0, 0, 0) && push(x1, y0, 0, 0, 0) &&
           push(x1, y1, 0, 0, 0) && push(x0, y1, 0, 0, 0);
}

float rect_area(const float r[4]) {
    const float a = (r[2] - r[0]) * (r[3] - r[1]);
    return a > 0 ? a : 0;
}

int32_t rd(const uint8_t* p, uint32_t n, uint32_t at) {
    int32_t v = 0;
    if (at + 4 <= n) std::memcpy(&v, p + at, 4);
    return v;
}

bool is_poly(uint16_t op) {
    return (op >= 9 && op <= 12) || op == 28;
}
bool is_rect(uint16_t op) {
    return op >= 13 && op <= 15;
}

// The overlay pass: small rectangles, small 2D primitives and primitives of
// small drawing areas show the source picture where they lie.
bool overlay_list(const FgList* l, float xo, float W, const uint8_t* needle) {
    for (uint32_t i = 0; i < l->count; ++i) {
        uint16_t op = 0;
        const uint8_t* p = nullptr;
        uint32_t n = 0;
        fg_list_command(l, i, &op, nullptr, &p, &n);
        if (is_rect(op)) {
            const int32_t x = rd(p, n, 0) - l->rect[0], y = rd(p, n, 4) - l->rect[1], w = rd(p, n, 8),
                          h = rd(p, n, 12);
            if (w <= 160 && h <= 120 && w > 0 && h > 0 &&
                !push_quad(2.f * (float(x) + xo), 2.f * float(y), 2.f * (float(x + w) + xo),
                           2.f * float(y + h)))
                return false;
            continue;
        }
        if (!is_poly(op) || !l->prim_index || i >= l->prim_index_cap) continue;
        const int32_t pi = l->prim_index[i];
        if (pi < 0 || uint32_t(pi) >= l->prims.count) continue;
        if (needle && needle[pi]) continue;
        const FgPrim& q = l->prims.items[pi];
        const bool two_d = !q.src_id[0] && !q.src_id[1] && !q.src_id[2];
        float x0 = q.x[0], x1 = q.x[0], y0 = q.y[0], y1 = q.y[0];
        for (int k = 1; k < 3; ++k) {
            x0 = std::fmin(x0, q.x[k]);
            x1 = std::fmax(x1, q.x[k]);
            y0 = std::fmin(y0, q.y[k]);
            y1 = std::fmax(y1, q.y[k]);
        }
        const bool small = two_d && x1 - x0 <= 160 && y1 - y0 <= 120;
        if (!small && !(rect_area(q.area) < 0.15f * W)) continue;
        for (int k = 0; k < 3; ++k)
            if (!push(2.f * (q.x[k] + xo), 2.f * q.y[k], 0, 0, 0)) return false;
    }
    return true;
}

uint64_t now_ns() {
    return rt_now_ns();
}

void free_cell_map() {
    if (s_rp_cfbo) g.glDeleteFramebuffers(1, &s_rp_cfbo);
    if (s_rp_ctex) g.glDeleteTextures(1, &s_rp_ctex);
    s_rp_cfbo = s_rp_ctex = 0;
    s_rp_cw = s_rp_ch = 0;
    s_rp_nmixed = s_rp_nsmooth = 0;
}

// Fills the cell map from the depth-class buffer and the warp's index
// buffer from the map; false when the map cannot be made.
bool build_cell_map(const glr::FgEnv& e, int w, int h, int zw, int zh) {
    const int cw = (w + kCell - 1) / kCell, ch = (h + kCell - 1) / kCell;
    if (cw != s_rp_cw || ch != s_rp_ch || !s_rp_cfbo) {
        free_cell_map();
        drain_errors();
        s_rp_ctex = make_rgba(cw, ch, GL_RGBA8, GL_UNSIGNED_BYTE);
        if (g.glGetError() != GL_NO_ERROR || !e.make_fbo(&s_rp_cfbo, s_rp_ctex, 0)) {
            free_cell_map();
            return false;
        }
        s_rp_cw = cw;
        s_rp_ch = ch;
    }
    try {
        s_rp_cpx.resize(size_t(cw) * size_t(ch) * 4);
        s_rp_idx.reserve(size_t(w) * size_t(h) * 6);
    } catch (...) {
        return false;
    }
    drain_errors();  // only this map's own errors count below
    g.glBindFramebuffer(GL_FRAMEBUFFER, s_rp_cfbo);
    g.glViewport(0, 0, cw, ch);
    g.glUseProgram(s_rp_cprog);
    g.glActiveTexture(GL_TEXTURE1);
    g.glBindTexture(GL_TEXTURE_2D, s_rp_ztex);
    g.glActiveTexture(GL_TEXTURE0);
    g.glUniform1i(U.c_z, 1);
    g.glUniform2f(U.c_zsize, float(zw), float(zh));
    g.glUniform2f(U.c_size, float(w), float(h));
    g.glBindVertexArray(s_rp_evao);
    g.glDrawArrays(GL_TRIANGLES, 0, 3);
    g.glBindVertexArray(0);
    // Rows of four bytes a texel meet any pack alignment: the pipeline's is left alone.
    g.glReadPixels(0, 0, cw, ch, GL_RGBA, GL_UNSIGNED_BYTE, s_rp_cpx.data());
    try {
        s_rp_nsmooth = glr::rp_warp_cells(s_rp_cpx.data(), cw, ch, w, h, &s_rp_idx, &s_rp_used);
    } catch (...) {
        return false;
    }
    s_rp_nmixed = int(s_rp_idx.size() / 6) - s_rp_nsmooth;
    g.glBindVertexArray(s_rp_gvao);
    g.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(s_rp_idx.size() * sizeof(uint32_t)), s_rp_idx.data(),
                   GL_STREAM_DRAW);
    g.glBindVertexArray(0);
    g.glActiveTexture(GL_TEXTURE1);
    g.glBindTexture(GL_TEXTURE_2D, 0);
    g.glActiveTexture(GL_TEXTURE0);
    g.glUseProgram(0);
    return g.glGetError() == GL_NO_ERROR;
}

// The projection centre and distance per view from the camera vertices,
// and the largest fitted view's area.
void scene_views(const FgList* src, const FgMark* marks, const FgCamFit* fit, float view_u[16],
                 int has_view[4], float* W) {
    {
        double sx[4] = {}, sy[4] = {}, sh[4] = {};
        int n[4] = {};
        for (uint32_t i = 0; i < src->prims.count; ++i) {
            const FgPrim& p = src->prims.items[i];
            for (int k = 0; k < 3; ++k) {
                const FgMark& m = marks[3 * i + k];
                const float z = p.src_pos[k][2];
                if (m.kind != FG_MARK_CAMERA || m.view < 0 || m.view > 3 || z < 1 || !(p.h[k] > 0)) continue;
                sx[m.view] += p.x[k] - p.src_pos[k][0] * p.h[k] / z;
                sy[m.view] += p.y[k] - p.src_pos[k][1] * p.h[k] / z;
                sh[m.view] += p.h[k];
                ++n[m.view];
            }
        }
        for (int v = 0; v < 4; ++v) {
            if (n[v]) {
                view_u[4 * v] = float(sx[v] / n[v]);
                view_u[4 * v + 1] = float(sy[v] / n[v]);
                view_u[4 * v + 2] = float(sh[v] / n[v]);
                view_u[4 * v + 3] = 1;
                has_view[v] = 1;
            } else {
                view_u[4 * v] = view_u[4 * v + 1] = 0;
                view_u[4 * v + 2] = 1;
                view_u[4 * v + 3] = 0;
            }
        }
    }
    *W = 0;
    for (uint32_t v = 0; v < fit->view_count && v < 4; ++v) *W = std::fmax(*W, rect_area(fit->views[v].rect));
}

// The depth and class buffer of the real frame `in` names, with the warp's
// cell map and index buffer: kept while its key holds. Changes the
// framebuffer, viewport, program and bindings; false when it cannot be made.
bool build_depth(const glr::FgEnv& e, const FgReprojectIn* in, const int has_view[4], float W) {
    const FgList* src = in->src;
    const FgCamFit* fit = in->fit;
    const FgMark* marks = in->marks;
    const int w = in->w, h = in->h;
    const float xo = in->x_origin;
    const uint64_t key = (uint64_t(in->src_index) + 4 * in->flips) * 1024 + uint64_t(w);
    const int zw = 2 * w, zh = 2 * h;
    if (key != s_rp_key || zw != s_rp_zw || zh != s_rp_zh) {
        const uint64_t t0 = now_ns();
        if (zw != s_rp_zw || zh != s_rp_zh || !s_rp_zfbo) {
            if (s_rp_zfbo) g.glDeleteFramebuffers(1, &s_rp_zfbo);
            if (s_rp_ztex) g.glDeleteTextures(1, &s_rp_ztex);
            s_rp_zfbo = 0;
            s_rp_zw = s_rp_zh = 0;
            drain_errors();
            s_rp_ztex = make_rgba(zw, zh, GL_RGBA32F, GL_FLOAT);
            fg_cost_cold(cost(), 3);
            if (g.glGetError() != GL_NO_ERROR || !e.make_fbo(&s_rp_zfbo, s_rp_ztex, 0)) {
                s_rp_key = 0;
                return false;
            }
            s_rp_zw = zw;
            s_rp_zh = zh;
        }
        s_rp_key = 0;
        try {
            s_rp_needle.assign(src->prims.count ? src->prims.count : 1, 0);
        } catch (...) {
            return false;
        }
        fg_hud_match(&src->prims, in->other && in->other->valid ? &in->other->prims : nullptr, 24.0f,
                     s_rp_needle.data());
        s_rp_v.clear();
        for (uint32_t i = 0; i < src->count; ++i) {
            uint16_t op = 0;
            const uint8_t* p = nullptr;
            uint32_t n = 0;
            fg_list_command(src, i, &op, nullptr, &p, &n);
            if (is_rect(op)) {
                const int32_t x = rd(p, n, 0) - src->rect[0], y = rd(p, n, 4) - src->rect[1],
                              rw = rd(p, n, 8), rh = rd(p, n, 12);
                if (!push_quad(2.f * (float(x) + xo), 2.f * float(y), 2.f * (float(x + rw) + xo),
                               2.f * float(y + rh)))
                    return false;
                continue;
            }
            if (!is_poly(op) || !src->prim_index || i >= src->prim_index_cap) continue;
            const int32_t pi = src->prim_index[i];
            if (pi < 0 || uint32_t(pi) >= src->prims.count) continue;
            const FgPrim& q = src->prims.items[pi];
            const bool two_d = !q.src_id[0] && !q.src_id[1] && !q.src_id[2];
            const int car = rp_is_car(&src->prims, marks, fit, uint32_t(pi));
            int follow = 0, view = -2;
            for (int k = 0; k < 3; ++k) {
                const FgMark& m = marks[3 * pi + k];
                const bool f =
                    (m.kind == FG_MARK_CAMERA || (m.kind == FG_MARK_OBJECT && !car)) && q.src_pos[k][2] >= 1;
                if (!f) continue;
                ++follow;
                view = view == -2 ? m.view : (view == m.view ? view : -1);
            }
            float cls = 0;
            bool camera = false;
            if (follow == 3 && view >= 0 && view <= 3 && uint32_t(view) < fit->view_count &&
                fit->views[view].ok && has_view[view] && rect_area(fit->views[view].rect) >= 0.15f * W) {
                camera = true;
                cls = 1;
            } else if (two_d) {
                cls = s_rp_needle[pi] ? 3.f : 0.f;
            } else if (view < 0 || uint32_t(view) >= fit->view_count || follow < 3) {
                cls = 2;
            } else if (rect_area(fit->views[view].rect) < 0.15f * W) {
                cls = s_rp_needle[pi] ? 3.f : 0.f;
            } else {
                cls = 2;
            }
            for (int k = 0; k < 3; ++k) {
                const float iz = camera ? 1.0f / q.src_pos[k][2] : 0.0f;
                if (!push(2.f * (q.x[k] + xo), 2.f * q.y[k], iz, cls, camera ? float(view) : 0.f))
                    return false;
            }
        }
        if (src->valid && !overlay_list(src, xo, W, s_rp_needle.data())) return false;
        if (in->other && in->other->valid &&
            !overlay_list(in->other, xo + float(in->other->wide_offset - src->wide_offset), W, nullptr))
            return false;
        g.glBindFramebuffer(GL_FRAMEBUFFER, s_rp_zfbo);
        g.glViewport(0, 0, zw, zh);
        g.glDisable(GL_DEPTH_TEST);
        g.glColorMask(1, 1, 1, 1);
        g.glClearColor(0, 0, 0, 0);
        g.glClear(GL_COLOR_BUFFER_BIT);
        const int nv = int(s_rp_v.size() / 5);
        if (nv > 0) {
            g.glUseProgram(s_rp_zprog);
            g.glUniform2f(U.z_size, float(zw), float(zh));
            g.glBindVertexArray(s_rp_vao);
            g.glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
            g.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(s_rp_v.size() * sizeof(float)), s_rp_v.data(),
                           GL_STREAM_DRAW);
            g.glDrawArrays(GL_TRIANGLES, 0, nv);
            g.glBindBuffer(GL_ARRAY_BUFFER, 0);
            g.glBindVertexArray(0);
        }
        if (!build_cell_map(e, w, h, zw, zh)) return false;
        s_rp_key = key;
        ++s_rp.builds;
        s_rp.zn = uint32_t(nv / 3);
        s_rp.t_z_ms = double(now_ns() - t0) / 1e6;
    }

    return true;
}

}  // namespace

namespace glr {

int rp_warp_cells(const uint8_t* map, int cw, int ch, int w, int h, std::vector<uint32_t>* idx,
                  std::vector<uint8_t>* used) {
    idx->clear();
    // Corners 00 10 01, 10 11 01 of a cell kx by ky grid steps, as one pixel
    // cell per pixel has them: the last corner, which carries the flat
    // verdict, is (0, ky) of a pixel cell that warps.
    auto cell = [idx](uint32_t p00, uint32_t row, uint32_t kx, uint32_t ky) {
        for (uint32_t v : {p00, p00 + kx, p00 + ky * row, p00 + kx, p00 + ky * row + kx, p00 + ky * row})
            idx->push_back(v);
    };
    // Smooth blocks go in the largest aligned squares of 4, 2 or 1 blocks
    // that are smooth throughout: a software driver spends about as long
    // setting up a small cell as shading it.
    used->assign(size_t(cw) * size_t(ch), 0);
    auto smooth = [&](int bx, int by) {
        const size_t i = size_t(by) * size_t(cw) + size_t(bx);
        return map[i * 4] == 1 && !(*used)[i];
    };
    for (int k : {4, 2, 1})
        for (int by = 0; by + k <= ch; by += k)
            for (int bx = 0; bx + k <= cw; bx += k) {
                bool all = true;
                for (int y = by; y < by + k && all; ++y)
                    for (int x = bx; x < bx + k && all; ++x) all = smooth(x, y);
                if (!all) continue;
                for (int y = by; y < by + k; ++y)
                    for (int x = bx; x < bx + k; ++x) (*used)[size_t(y) * size_t(cw) + size_t(x)] = 1;
                cell(uint32_t(by * (cw + 1) + bx), uint32_t(cw + 1), uint32_t(k), uint32_t(k));
            }
    const int nsmooth = int(idx->size() / 6);
    // A mixed block's pixel cells that do not warp would only be discarded;
    // those that do go as rectangles: a run along a row, taken down for as
    // many rows as hold the same run.
    for (int i = 0; i < cw * ch; ++i) {
        const uint8_t* t = &map[size_t(i) * 4];
        if (t[0] != 2) continue;
        unsigned mask = unsigned(t[1]) | unsigned(t[2]) << 8;
        const int bx = (i % cw) * kCell, by = (i / cw) * kCell;
        const int ex = std::min(bx + kCell, w), ey = std::min(by + kCell, h);
        auto run = [&](int x0, int x1, int y) {  // the bits of cells x0 .. x1 - 1 in row y
            return ((1u << (x1 - x0)) - 1u) << (kCell * (y - by) + (x0 - bx));
        };
        for (int y = by; y < ey; ++y)
            for (int x = bx; x < ex; ++x) {
                if (!(mask & run(x, x + 1, y))) continue;
                int x1 = x + 1;
                while (x1 < ex && mask & run(x1, x1 + 1, y)) ++x1;
                int y1 = y + 1;
                while (y1 < ey && (mask & run(x, x1, y1)) == run(x, x1, y1)) ++y1;
                for (int r = y; r < y1; ++r) mask &= ~run(x, x1, r);
                cell(uint32_t(y * (w + 1) + x), uint32_t(w + 1), uint32_t(x1 - x), uint32_t(y1 - y));
            }
    }
    return nsmooth;
}

}  // namespace glr

extern "C" {

int fg_surfaces_ensure(int wide) {
    const glr::FgEnv e = glr::fg_env();
    if (!e.has_ctx || !load_gl()) return 0;
    const int S = *e.hr_scale, alloc = *e.hr_alloc > S ? *e.hr_alloc : S;
    if (S != s_fg_hr_S || alloc != s_fg_hr_alloc || !s_fg_hr_fbo) {
        free_surface();
        uint32_t t = 0, r = 0, f = 0;
        if (!glr::hr_alloc_surface(alloc, &t, &r, &f)) return 0;
        s_fg_hr_tex = t;
        s_fg_hr_rb = r;
        s_fg_hr_fbo = f;
        s_fg_hr_S = S;
        s_fg_hr_alloc = alloc;
        fg_surface_warm(f);
    }
    if (!wide) return 1;
    if (glr::g_wide_w < 1) return 0;
    if (s_fg_w_fbo && s_fg_w_S == S && s_fg_w_w == glr::g_wide_w) return 1;
    free_wide_surface();
    uint32_t t = 0, r = 0, f = 0;
    if (!glr::wide_alloc_surface(S, &t, &r, &f)) return 0;
    s_fg_w_tex = t;
    s_fg_w_rb = r;
    s_fg_w_fbo = f;
    s_fg_w_S = S;
    s_fg_w_w = glr::g_wide_w;
    fg_surface_warm(f);
    return 1;
}

void fg_wide_surface_get(uint32_t* tex, uint32_t* fbo, uint32_t* rb, int* width) {
    if (tex) *tex = s_fg_w_tex;
    if (fbo) *fbo = s_fg_w_fbo;
    if (rb) *rb = s_fg_w_rb;
    if (width) *width = s_fg_w_w;
}

void fg_surface_warm(uint32_t fbo) {
    if (!load_gl()) return;
    g.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    g.glDisable(GL_SCISSOR_TEST);
    g.glClearColor(0, 0, 0, 0);
    g.glStencilMask(255);
    g.glClearStencil(0);
    g.glClearDepth(1.0);
    g.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    g.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g.glFlush();
    FgCost* c = cost();
    c->clip_outliers = fg_limits()->reproject ? 1 : 0;
    fg_cost_cold(c, 2);
}

void fg_surface_get(uint32_t* tex, uint32_t* fbo, uint32_t* rb) {
    if (tex) *tex = s_fg_hr_tex;
    if (fbo) *fbo = s_fg_hr_fbo;
    if (rb) *rb = s_fg_hr_rb;
}

void fg_blit2(uint32_t src_fbo, uint32_t dst_fbo, int sx, int sy, int dx, int dy, int w, int h) {
    if (!load_gl() || w <= 0 || h <= 0) return;
    g.glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
    g.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst_fbo);
    g.glDisable(GL_SCISSOR_TEST);
    g.glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    g.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    g.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void fg_gl_free(void) {
    fg_tick_release_gl();
    if (!g.ok) return;
    free_surface();
    rp_free();
}

int rp_save_scene(int li, uint32_t src_fbo, int x, int y, int w, int h, int S, uint64_t flips) {
    const glr::FgEnv e = glr::fg_env();
    if (!e.has_ctx || !load_gl() || w <= 0 || h <= 0 || S < 1) return 0;
    if (!src_fbo) src_fbo = *e.hr_fbo;
    LastScene& s = s_rp_ls[s_rp_ls_next];
    s_rp_ls_next ^= 1;
    const int pw = w * S, ph = h * S;
    if (!s.fbo || s.w != pw || s.h != ph) {
        free_scene(s);
        drain_errors();
        s.tex = make_rgba(pw, ph, GL_RGBA8, GL_UNSIGNED_BYTE);
        if (g.glGetError() != GL_NO_ERROR || !e.make_fbo(&s.fbo, s.tex, 0)) {
            free_scene(s);
            return 0;
        }
        s.w = pw;
        s.h = ph;
        fg_cost_cold(cost(), 3);
    }
    fg_blit2(src_fbo, s.fbo, x * S, y * S, 0, 0, pw, ph);
    s.li = li;
    s.S = S;
    s.flips = flips;
    return 1;
}

int rp_resources(void) {
    const glr::FgEnv e = glr::fg_env();
    if (!e.has_ctx || !load_gl()) return 0;
    if (s_rp_wprog) return 1;
    fg_cost_cold(cost(), 4);
    s_rp_rprog = e.build_program(kResolveVs, kResolveFs);
    s_rp_zprog = e.build_program(kDepthVs, kDepthFs);
    s_rp_wprog = e.build_program(kWarpVs, kWarpFs);
    s_rp_cprog = e.build_program(kResolveVs, kCellFs);
    if (!s_rp_rprog || !s_rp_zprog || !s_rp_wprog || !s_rp_cprog) {
        rp_free();
        fg_limits()->reproject = 0;
        return 0;
    }
    auto loc = [](GLuint p, const char* n) { return int(g.glGetUniformLocation(p, n)); };
    U.z_size = loc(s_rp_zprog, "u_size");
    U.w_z = loc(s_rp_wprog, "u_z");
    U.w_zsize = loc(s_rp_wprog, "u_zsize");
    U.w_zs = loc(s_rp_wprog, "u_zs");
    U.w_grid = loc(s_rp_wprog, "u_grid");
    U.w_size = loc(s_rp_wprog, "u_size");
    U.w_ox = loc(s_rp_wprog, "u_ox");
    U.w_view = loc(s_rp_wprog, "u_view");
    U.w_M = loc(s_rp_wprog, "u_M");
    U.w_src = loc(s_rp_wprog, "u_src");
    U.w_srcorg = loc(s_rp_wprog, "u_srcorg");
    U.w_S = loc(s_rp_wprog, "u_S");
    U.w_dbg = loc(s_rp_wprog, "u_dbg");
    U.r_src = loc(s_rp_rprog, "u_src");
    U.r_z = loc(s_rp_rprog, "u_z");
    U.r_zsize = loc(s_rp_rprog, "u_zsize");
    U.r_org = loc(s_rp_rprog, "u_org");
    U.r_srcorg = loc(s_rp_rprog, "u_srcorg");
    U.r_S = loc(s_rp_rprog, "u_S");
    U.r_prev = loc(s_rp_rprog, "u_prev");
    U.r_has_prev = loc(s_rp_rprog, "u_has_prev");
    U.r_dbg = loc(s_rp_rprog, "u_dbg");
    U.w_fine = loc(s_rp_wprog, "u_fine");
    U.w_cgrid = loc(s_rp_wprog, "u_cgrid");
    U.c_z = loc(s_rp_cprog, "u_z");
    U.c_zsize = loc(s_rp_cprog, "u_zsize");
    U.c_size = loc(s_rp_cprog, "u_size");
    g.glGenBuffers(1, &s_rp_vbo);
    g.glGenVertexArrays(1, &s_rp_vao);
    g.glGenVertexArrays(1, &s_rp_evao);
    g.glBindVertexArray(s_rp_vao);
    g.glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
    g.glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, nullptr);
    g.glEnableVertexAttribArray(0);
    g.glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(16));
    g.glEnableVertexAttribArray(1);
    g.glGenBuffers(1, &s_rp_ebo);
    g.glGenVertexArrays(1, &s_rp_gvao);
    g.glBindVertexArray(s_rp_gvao);
    g.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s_rp_ebo);
    g.glBindVertexArray(0);
    g.glBindBuffer(GL_ARRAY_BUFFER, 0);
    return 1;
}

void rp_free(void) {
    if (!g.ok) return;
    for (LastScene& s : s_rp_ls) free_scene(s);
    if (s_rp_zfbo) g.glDeleteFramebuffers(1, &s_rp_zfbo);
    if (s_rp_ztex) g.glDeleteTextures(1, &s_rp_ztex);
    s_rp_zfbo = s_rp_ztex = 0;
    s_rp_zw = s_rp_zh = 0;
    s_rp_key = 0;
    free_cell_map();
    if (s_rp_gvao) g.glDeleteVertexArrays(1, &s_rp_gvao);
    if (s_rp_ebo) g.glDeleteBuffers(1, &s_rp_ebo);
    s_rp_gvao = s_rp_ebo = 0;
    if (s_rp_vbo) g.glDeleteBuffers(1, &s_rp_vbo);
    if (s_rp_vao) g.glDeleteVertexArrays(1, &s_rp_vao);
    if (s_rp_evao) g.glDeleteVertexArrays(1, &s_rp_evao);
    s_rp_vbo = s_rp_vao = s_rp_evao = 0;
    for (GLuint* p : {&s_rp_zprog, &s_rp_wprog, &s_rp_rprog, &s_rp_cprog}) {
        if (*p) g.glDeleteProgram(*p);
        *p = 0;
    }
    std::vector<float>().swap(s_rp_v);
    std::vector<uint8_t>().swap(s_rp_needle);
    std::vector<uint8_t>().swap(s_rp_cpx);
    std::vector<uint32_t>().swap(s_rp_idx);
    std::vector<uint8_t>().swap(s_rp_used);
}

int rp_is_car(const FgPrimList* prims, const FgMark* marks, const FgCamFit* fit, uint32_t index) {
    if (!prims || !marks || !fit || index >= prims->count) return 0;
    const FgPrim& p = prims->items[index];
    int moved = 0;
    for (int k = 0; k < 3; ++k) {
        const FgMark& m = marks[3 * index + k];
        if (m.kind != FG_MARK_OBJECT) return 0;
        float M[9], v[3];
        if (!fg_view_affine(fit, m.view, 0.0, M, v)) return 0;
        const float* a = p.src_pos[k];
        float d2 = 0;
        for (int r = 0; r < 3; ++r) {
            const float q = M[3 * r] * a[0] + M[3 * r + 1] * a[1] + M[3 * r + 2] * a[2] + v[r] - m.prev[r];
            d2 += q * q;
        }
        const float lim = 0.04f * (std::fabs(a[2]) + 1.0f);
        if (d2 > lim * lim) moved = 1;
    }
    return moved;
}

int rp_prepare(const FgReprojectIn* in) {
    const glr::FgEnv e = glr::fg_env();
    if (!in || !in->src || !in->fit || !in->marks || !e.has_ctx || !load_gl() || !s_rp_wprog || in->w <= 0 ||
        in->h <= 0 || in->S < 1)
        return 0;
    float view_u[16], W = 0;
    int has_view[4] = {};
    scene_views(in->src, in->marks, in->fit, view_u, has_view, &W);
    // This runs between a real frame's records: everything the pipeline may
    // rely on is put back as it was.
    Saved sv;
    sv.take();
    GLint prog = 0, unit = 0, tex0 = 0, tex1 = 0, vao = 0, abuf = 0, dfbo = 0, rfbo = 0;
    GLboolean mask[4] = {1, 1, 1, 1};
    GLfloat clear[4] = {};
    g.glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    g.glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    g.glActiveTexture(GL_TEXTURE0);
    g.glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex0);
    g.glActiveTexture(GL_TEXTURE1);
    g.glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex1);
    g.glActiveTexture(GL_TEXTURE0);
    g.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    g.glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &abuf);
    g.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &dfbo);
    g.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &rfbo);
    g.glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    g.glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    const uint64_t before = s_rp.builds;
    const int ok = build_depth(e, in, has_view, W) ? 1 : 0;
    if (s_rp.builds != before) ++s_rp.prepared;
    sv.put();
    g.glColorMask(mask[0], mask[1], mask[2], mask[3]);
    g.glClearColor(clear[0], clear[1], clear[2], clear[3]);
    g.glBindVertexArray(GLuint(vao));
    g.glBindBuffer(GL_ARRAY_BUFFER, GLuint(abuf));
    g.glActiveTexture(GL_TEXTURE1);
    g.glBindTexture(GL_TEXTURE_2D, GLuint(tex1));
    g.glActiveTexture(GL_TEXTURE0);
    g.glBindTexture(GL_TEXTURE_2D, GLuint(tex0));
    g.glActiveTexture(GLenum(unit));
    g.glUseProgram(GLuint(prog));
    g.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(dfbo));
    g.glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(rfbo));
    return ok;
}

int fg_reproject(const FgReprojectIn* in) {
    const glr::FgEnv e = glr::fg_env();
    if (!in || !in->src || !in->fit || !in->marks || !e.has_ctx || !load_gl() || !s_rp_wprog || in->w <= 0 ||
        in->h <= 0 || in->S < 1) {
        ++s_rp.fallback;
        return 0;
    }
    const FgList* src = in->src;
    const FgCamFit* fit = in->fit;
    const FgMark* marks = in->marks;
    const int S = in->S, w = in->w, h = in->h;
    const float xo = in->x_origin;

    float view_u[16], W = 0;
    int has_view[4] = {};
    scene_views(src, marks, fit, view_u, has_view, &W);

    // 2, 3. The saved pictures.
    Saved sv;
    sv.take();
    auto give_up = [&] {
        sv.put();
        ++s_rp.fallback;
        return 0;
    };
    const LastScene* cur = nullptr;
    const LastScene* prev = nullptr;
    for (const LastScene& s : s_rp_ls)
        if (s.fbo && s.li == in->src_index && s.flips == in->flips && s.S == S && s.w == w * S &&
            s.h == h * S)
            cur = &s;
    if (!cur) return give_up();
    for (const LastScene& s : s_rp_ls)
        if (&s != cur && s.fbo && s.li == in->other_index && in->other_index >= 0 &&
            s.flips + 1 == cur->flips && s.S == S && s.w == cur->w && s.h == cur->h)
            prev = &s;

    // 4. The depth and class buffer, once per real frame (made when the real
    // frame was kept, unless that failed).
    const int zw = 2 * w, zh = 2 * h;
    if (!build_depth(e, in, has_view, W)) return give_up();

    // 5. Camera rows.
    float Mrows[48] = {};
    for (uint32_t j = 0; j < fit->view_count && j < 4; ++j) {
        float M[9], v[3];
        if (!fg_view_affine(fit, int(j), in->t, M, v)) continue;
        for (int k = 0; k < 3; ++k) {
            float* r = Mrows + 4 * (3 * j + uint32_t(k));
            r[0] = M[3 * k];
            r[1] = M[3 * k + 1];
            r[2] = M[3 * k + 2];
            r[3] = v[k];
        }
    }

    // 6. Resolve first: what the camera does not explain, at depth 0 so the
    // warp leaves it, and under the camera classes the background uncovered
    // areas keep, at depth 1 for the warp to cover.
    const uint64_t tw0 = now_ns();
    g.glBindFramebuffer(GL_FRAMEBUFFER, in->target_fbo);
    g.glViewport(in->x * S, in->y * S, w * S, h * S);
    g.glEnable(GL_SCISSOR_TEST);
    g.glScissor(in->x * S, in->y * S, w * S, h * S);
    g.glDepthMask(GL_TRUE);
    g.glEnable(GL_DEPTH_TEST);
    g.glDepthFunc(GL_ALWAYS);
    g.glColorMask(1, 1, 1, 1);
    g.glUseProgram(s_rp_rprog);
    g.glBindVertexArray(s_rp_evao);
    g.glActiveTexture(GL_TEXTURE2);
    g.glBindTexture(GL_TEXTURE_2D, prev ? prev->tex : cur->tex);
    g.glActiveTexture(GL_TEXTURE1);
    g.glBindTexture(GL_TEXTURE_2D, s_rp_ztex);
    g.glActiveTexture(GL_TEXTURE0);
    g.glBindTexture(GL_TEXTURE_2D, cur->tex);
    g.glUniform1i(U.r_src, 0);
    g.glUniform1i(U.r_z, 1);
    g.glUniform1i(U.r_prev, 2);
    g.glUniform2f(U.r_zsize, float(zw), float(zh));
    g.glUniform2f(U.r_org, float(in->x * S), float(in->y * S));
    g.glUniform2f(U.r_srcorg, 0, 0);
    g.glUniform1f(U.r_S, float(S));
    g.glUniform1i(U.r_has_prev, prev && !in->noprev ? 1 : 0);
    g.glUniform1i(U.r_dbg, in->dbg);
    g.glDrawArrays(GL_TRIANGLES, 0, 3);

    // 7. Warp: one cell per smooth block, one per native pixel elsewhere.
    g.glDepthFunc(GL_LESS);
    g.glUseProgram(s_rp_wprog);
    g.glUniform1i(U.w_src, 0);
    g.glUniform1i(U.w_z, 1);
    g.glUniform2f(U.w_zsize, float(zw), float(zh));
    g.glUniform1f(U.w_zs, 2.0f);
    g.glUniform2f(U.w_grid, float(w + 1), float(h + 1));
    g.glUniform2f(U.w_cgrid, float(s_rp_cw), float(s_rp_ch));
    g.glUniform2f(U.w_size, float(w), float(h));
    g.glUniform2f(U.w_ox, xo, 0);
    g.glUniform4fv(U.w_view, 4, view_u);
    g.glUniform4fv(U.w_M, 12, Mrows);
    g.glUniform2f(U.w_srcorg, 0, 0);
    g.glUniform1f(U.w_S, float(S));
    g.glUniform1i(U.w_dbg, in->dbg);
    g.glBindVertexArray(s_rp_gvao);
    if (s_rp_nsmooth > 0) {
        g.glUniform1i(U.w_fine, 0);
        g.glDrawElements(GL_TRIANGLES, s_rp_nsmooth * 6, GL_UNSIGNED_INT, nullptr);
    }
    if (s_rp_nmixed > 0) {
        g.glUniform1i(U.w_fine, 1);
        g.glDrawElements(GL_TRIANGLES, s_rp_nmixed * 6, GL_UNSIGNED_INT,
                         reinterpret_cast<const void*>(uintptr_t(s_rp_nsmooth) * 6 * sizeof(uint32_t)));
    }
    g.glDisable(GL_DEPTH_TEST);
    g.glDepthFunc(GL_LEQUAL);
    g.glClearDepth(1.0);
    g.glClear(GL_DEPTH_BUFFER_BIT);

    // 8. Restore.
    g.glBindVertexArray(0);
    g.glActiveTexture(GL_TEXTURE2);
    g.glBindTexture(GL_TEXTURE_2D, 0);
    g.glActiveTexture(GL_TEXTURE1);
    g.glBindTexture(GL_TEXTURE_2D, 0);
    g.glActiveTexture(GL_TEXTURE0);
    g.glBindTexture(GL_TEXTURE_2D, 0);
    g.glUseProgram(0);
    sv.put();
    ++s_rp.frames;
    s_rp.t_w_ms = double(now_ns() - tw0) / 1e6;
    return 1;
}

const FgReprojectStats* rp_stats(void) {
    return &s_rp;
}

int fg_read_generated(int x, int y, int w, int h, uint32_t* out, int* scale) {
    return read_surface(s_fg_hr_fbo, s_fg_hr_S, x, y, w, h, out, scale);
}

int fg_read_generated_wide(int y, int h, uint32_t* out, int* width, int* scale) {
    if (width) *width = s_fg_w_w;
    return read_surface(s_fg_w_fbo, s_fg_w_S, 0, y, s_fg_w_w, h, out, scale);
}

}  // extern "C"

namespace {
int read_surface(unsigned fbo, int S, int x, int y, int w, int h, uint32_t* out, int* scale) {
    if (!out || !fbo || w <= 0 || h <= 0 || S < 1 || !load_gl()) return 0;
    if (scale) *scale = S;
    std::vector<uint8_t> px(size_t(w) * S * size_t(h) * S * 4);
    g.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    g.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    g.glReadPixels(x * S, y * S, w * S, h * S, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    g.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Surface row y is VRAM row y: top row first already.
    for (size_t i = 0; i < size_t(w) * S * size_t(h) * S; ++i) {
        const uint8_t* p = &px[i * 4];
        out[i] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    return 1;
}

}  // namespace
