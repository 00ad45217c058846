// OpenGL renderer: creates the GL 3.3 context and its programs, draws the
// console's primitives into a high-resolution VRAM surface (RGBA8 colour with
// the mask bit in alpha and in stencil bit 0) and keeps the CPU copy of VRAM
// coherent with it (upload queue, pack into a native R16UI image, readback).
// The front end reaches it through GL_BACKEND; the host through the
// gl_renderer_ functions of gpu_gl_renderer.h.
//
// Design notes:
// - Only the thread that created the context calls GL (there is no render
//   thread yet, so the acquire prologue has nothing to do).
// - Every operation that reads or writes a GL image outside the batch path
//   first flushes the flat batch, then the textured batch (each counting its
//   site code), then the window queue, then the queued uploads.
// - Authoritative GL: the CPU copy is stale inside `s_cpu_dirty` while
//   `s_gpu_dirty` is set; the native image is stale inside `s_pack_dirty`.
// - Slots 32-39 (native-wide surfaces) live in gl_native_wide.cpp; the batch
//   flushers draw each batch a second time into the current wide surface.
#include "render/gl/gpu_gl_renderer.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "include/gpu_display_info.h"
#include "platform/driver_wait.h"
#include "platform/sdl/psx_sdl.h"
#include "render/gl/frame_gen_gl.h"
#include "render/gl/gl_batch_policy.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_native_wide.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gl_rt_control.h"
#include "render/gl/gl_rt_format.h"
#include "mods/mod_netplay.h"
#include "mods/mod_texture_banks.h"
#include "render/hdtex/gpu_hd_textures.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_sw_renderer.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/ws_prim_tags.h"
#include "render/gl/render_pass_gl.h"

extern "C" int psx_netplay_active(void);
// 1 refuses a VRAM write outside the running pass (render_pass.cpp).
extern "C" int gl_renderer_pass_refuse_write(const char* kind, int x, int y, int w, int h);
extern "C" uint64_t s_frame_count;

namespace {

// ---- GL entry points --------------------------------------------------------
#define GL_REQUIRED_LIST(X)                                                                                 \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                                                \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                                \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                                                              \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                                  \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                                        \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                                                                \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                                              \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                                                \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                                  \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                                                \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                                      \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                                    \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                                    \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                                                      \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                                                                      \
    X(PFNGLUNIFORM2IPROC, glUniform2i)                                                                      \
    X(PFNGLUNIFORM4IPROC, glUniform4i)                                                                      \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                                                                      \
    X(PFNGLUNIFORM4FPROC, glUniform4f)                                                                      \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv)                                                                    \
    X(PFNGLBLENDCOLORPROC, glBlendColor)                                                                    \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                                                      \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                                              \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                                          \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                                          \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                                              \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                                                    \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                                              \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                                                    \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                                    \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                                                    \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                                  \
    X(PFNGLVERTEXATTRIBIPOINTERPROC, glVertexAttribIPointer)                                                \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                                          \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed)                                  \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                                          \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                                          \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                                                    \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                                                \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                                            \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                                                          \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                                                        \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                                                  \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                                                        \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                                                  \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)

// The GL 1.x core set: every driver has it; a missing one fails like the above.
#define GL_BASE_LIST(X)                                         \
    X(PFNGLGETERRORPROC, glGetError)                            \
    X(PFNGLGETSTRINGPROC, glGetString)                          \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                      \
    X(PFNGLENABLEPROC, glEnable)                                \
    X(PFNGLDISABLEPROC, glDisable)                              \
    X(PFNGLVIEWPORTPROC, glViewport)                            \
    X(PFNGLSCISSORPROC, glScissor)                              \
    X(PFNGLCLEARPROC, glClear)                                  \
    X(PFNGLCLEARCOLORPROC, glClearColor)                        \
    X(PFNGLCLEARSTENCILPROC, glClearStencil)                    \
    X(PFNGLCLEARDEPTHPROC, glClearDepth)                        \
    X(PFNGLSTENCILFUNCPROC, glStencilFunc)                      \
    X(PFNGLSTENCILOPPROC, glStencilOp)                          \
    X(PFNGLSTENCILMASKPROC, glStencilMask)                      \
    X(PFNGLCOLORMASKPROC, glColorMask)                          \
    X(PFNGLDEPTHMASKPROC, glDepthMask)                          \
    X(PFNGLLINEWIDTHPROC, glLineWidth)                          \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays)                        \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                      \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                      \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                  \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                        \
    X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                  \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)                      \
    X(PFNGLREADPIXELSPROC, glReadPixels)                        \
    X(PFNGLFINISHPROC, glFinish)                                \
    X(PFNGLFLUSHPROC, glFlush)                                  \
    X(PFNGLBLENDEQUATIONPROC, glBlendEquation)                  \
    X(PFNGLCLEARBUFFERUIVPROC, glClearBufferuiv)

#define GL_OPTIONAL_LIST(X)                                   \
    X(PFNGLGENQUERIESPROC, glGenQueries)                      \
    X(PFNGLBEGINQUERYPROC, glBeginQuery)                      \
    X(PFNGLENDQUERYPROC, glEndQuery)                          \
    X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)    \
    X(PFNGLQUERYCOUNTERPROC, glQueryCounter)                  \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                \
    X(PFNGLFENCESYNCPROC, glFenceSync)                        \
    X(PFNGLWAITSYNCPROC, glWaitSync)                          \
    X(PFNGLDELETESYNCPROC, glDeleteSync)

#define GL_DECLARE(type, name) type p_##name = nullptr;
GL_REQUIRED_LIST(GL_DECLARE)
GL_BASE_LIST(GL_DECLARE)
GL_OPTIONAL_LIST(GL_DECLARE)
#undef GL_DECLARE
PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw = nullptr;

glr::ProcLoader s_loader = nullptr;  // tests replace the lookup

void* load_proc(const char* name) {
    return s_loader ? s_loader(name) : psdl::GL_GetProcAddress(name);
}

// While the present thread runs, framebuffer 0 is its current slot.
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint fb) {
    if (fb == 0 && glp::pt_gl_on()) fb = glp::pt_target_fbo();
    p_glBindFramebuffer_raw(target, fb);
}

// ---- context and resolution state ---------------------------------------
SDL_Window* s_win = nullptr;
psdl::GLContext s_ctx = nullptr;
int s_raster_ok = 0;
// Moves on every change the native image can take (draws, fills, copies,
// queued CPU writes, which a new surface's seed is too, and mode changes),
// so a reader can tell whether an earlier read of it still holds.
uint64_t s_raw_writes = 1;
int s_swap_interval = 1;
int s_present_w = 0, s_present_h = 0;

int s_req_scale = 1;
int s_hr_scale = 1;
int s_out_scale = 1;
int s_gl_max_dim = 0;
uint64_t s_vram_budget = 0x80000000ull;
int s_scale_clamp_reason = 0;
int s_scale_alloc_retries = 0;
int s_hiw = 0;
int s_hr_alloc = 0;
int s_alloc_scale = 0;
float s_shift_hr = 0.484375f, s_shift_hi = 0.484375f;
// Untextured primitives sample at the exact pixel corner the software
// rasterizer uses; the driver's edge rule (left and, with VRAM row 0 at the
// bottom, top edges in) then gives the console's coverage. Textured draws and
// blits keep the 1/64 margin, which keeps texel lookups off texel borders.
float s_poly_shift_hr = 0.5f, s_poly_shift_hi = 0.5f;

// GPU objects.
GLuint s_present_tex = 0, s_interp_tex[3] = {}, s_present_vao = 0;
GLuint s_up_tex = 0, s_raw_tex = 0, s_raw_fbo = 0;
GLuint s_hr_tex = 0, s_hr_rb = 0, s_hr_fbo = 0;
GLuint s_scratch_tex = 0, s_scratch_fbo = 0;
int s_scratch_w = 0, s_scratch_h = 0;
GLuint s_hiw_scratch_tex = 0, s_hiw_scratch_fbo = 0;
int s_hiw_scratch_w = 0, s_hiw_scratch_h = 0;
int s_scratch_refused_logged = 0, s_hiw_scratch_refused_logged = 0;
uint8_t* s_conv = nullptr;  // 2 MiB: the whole VRAM as RGBA8
GLuint s_present_prog = 0, s_interp_prog = 0, s_geo_prog = 0, s_tex_prog = 0, s_blit_prog = 0,
       s_blit_hi_prog = 0, s_pack_prog = 0, s_stencil_prog = 0;
// Twins of the geometry and textured programs built without the shading
// and filter paths; batches that need neither draw with them. The native
// twin shades without the blend between native pixels, for batches drawn
// where every fragment is a native pixel's own sample.
GLuint s_geo_flat_prog = 0, s_tex_near_prog = 0, s_geo_native_prog = 0;
int s_tn_uVram = -1, s_tn_uPalette = -1, s_tn_uSemiPass = -1, s_tn_uSemiMode = -1, s_tn_uMaskSet = -1,
    s_tn_uHdTexture = -1, s_tn_uAccurate = -1;
// The point-sampling twin for batches of 15-bit pages only (no palette
// fetch) and its u_vram, u_palette, u_hd_texture, u_semipass, u_semimode,
// u_maskset, u_accurate.
GLuint s_tex_direct_prog = 0;
int s_td_u[7] = {-1, -1, -1, -1, -1, -1, -1};
GLuint s_geo_vao = 0, s_geo_vbo = 0, s_tex_vao = 0, s_tex_vbo = 0, s_blit_vao = 0, s_blit_vbo = 0,
       s_empty_vao = 0;
GLuint s_last_fbo_status = 0;

// Uniform locations (-1 = not looked up).
int s_present_uTex = -1, s_present_uUvRect = -1, s_present_uTexSize = -1, s_present_uSharpScale = -1,
    s_present_uSharp = -1, s_present_uGamma = -1, s_present_uChroma = -1, s_present_uScanline = -1,
    s_present_uScanlineStrength = -1, s_present_uScanlineLines = -1, s_present_uScanlineScale = -1;
int s_interp_uScanline = -1, s_interp_uScanlineStrength = -1, s_interp_uScanlineLines = -1,
    s_interp_uScanlineScale = -1, s_interp_uPrev = -1, s_interp_uCurr = -1, s_interp_uAlpha = -1,
    s_interp_uUvRect = -1, s_interp_uBlendMode = -1, s_interp_uGamma = -1;
int s_uVram = -1, s_uPalette = -1, s_uSemiPass = -1, s_uSemiMode = -1, s_uMaskSet = -1, s_uHdTexture = -1;
int s_uTpage = -1, s_uClut = -1, s_uDepth = -1, s_uRaw = -1, s_uLimits = -1;
int s_uAniso = -1, s_uAccurate = -1;
int s_uBlitSrc = -1, s_uBlitStpPass = -1, s_uBlitMaskSet = -1, s_uBlitSrcDiv = -1, s_uBlitSrcOff = -1,
    s_uBlitShift = -1;
int s_uBhSrc = -1, s_uBhStpPass = -1, s_uBhMaskSet = -1, s_uBhSrcDiv = -1, s_uBhSrcOff = -1, s_uBhShift = -1,
    s_uBhXoff = -1, s_uBhXhalf = -1;
int s_uPackHr = -1, s_uPackScale = -1;
int s_uStencilSrc = -1, s_uStencilOff = -1;
int s_geo_uXoff = -1, s_geo_uXhalf = -1, s_geo_uXscale = -1, s_geo_uXcenter = -1, s_geo_uShift = -1,
    s_geo_uZbias = -1;
int s_tex_uXoff = -1, s_tex_uXhalf = -1, s_tex_uXscale = -1, s_tex_uXcenter = -1, s_tex_uShift = -1,
    s_tex_uZbias = -1;

// ---- drawing state -------------------------------------------------------
uint16_t* s_vram = nullptr;
int s_tex_filter = 0;
int s_semi_en = 0, s_semi_mode = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
int s_mask_set = 0, s_mask_check = 0;
int s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 1023, s_area_y2 = 511;
int s_off_x = 0, s_off_y = 0;
int s_pc_valid = 0;
float s_pc_x[3], s_pc_y[3];
int s_pq_valid = 0;
float s_pq[3];
int s_pz_valid = 0;
float s_pz[3];
int s_projected_uv_valid = 0;
float s_projected_u[3], s_projected_v[3];

// Settings.
int s_wide_fast = 1;
int s_pgxp_depth = 0, s_pgxp_cpersp = 0, s_pgxp_seam = 0, s_pgxp_render_wanted = 0;
float s_pgxp_depth_threshold = 4096.0f;
int s_depth_need_clear = 1, s_depth_need_reason = 0, s_depth_used = 0;
int s_twin_batching = 0;
int s_tex_lod = 0;
int s_tex_aniso = 1;
int s_accurate_blend = 1;
int s_ws_ablate = 0;
uint64_t s_wide_triangle_recovery_count = 0;
uint64_t s_scene_prims = 0, s_scene_prims_tex = 0, s_bdg_prims = 0;
int s_ptrace_n = 0;
uint64_t s_depth_tris = 0, s_depth_clears = 0, s_seam_tris = 0;
uint64_t s_depth_clear_reason[5] = {};
uint64_t s_batch_total = 0, s_batch_reason[8] = {};
GlUploadDiag s_rt_up_diag = {};

// Authority.
int s_cpu_auth_dual = 0, s_hd_native_authority = 0, s_depth24_skip_up = 0, s_hd_authority_pending = 0;
int s_rth_a0_open = 0, s_fg_broken = 0, s_fg_drawing = 0, s_pass_active = 0;
int s_stencil_valid = 1;
int s_last_present_path = -1;

// Native-wide geometry (gl_native_wide.cpp owns it).
using glr::g_wide_cur;
using glr::g_wide_w;
using glr::g_wide_off;
using glr::g_wide_cur_base;

// ---- coherence bookkeeping -----------------------------------------------
glr::Rect s_up_rects[16];
int s_up_nrects = 0;
glr::Rect s_pack_dirty = {}, s_cpu_dirty = {}, s_stencil_stale = {}, s_d24_skip_fb = {};
int s_gpu_dirty = 0;
GlCohEvent s_coh_ring[65536];
uint64_t s_coh_seq = 0;
uint64_t s_present_dirty[32];
uint64_t s_probe_dirty_marks = 0;

// ---- batches ---------------------------------------------------------------
// Geometry vertex: x, y, r, g, b, a as floats, then two integer vectors
// with the triangle's sorted vertices and colours for native shading.
constexpr int kGeoFloats = 14;
constexpr int kGeoBase = 6;
constexpr int kTexFloats = 27;
constexpr int kFlatCap = 10920;
constexpr int kTexCap = 8190;
float s_fb[kFlatCap * kGeoFloats];
int s_fb_n = 0;
int s_fb_mode = 4;  // 1 lines, 4 triangles
int s_fb_semi = -2, s_fb_mask = 0, s_fb_gate = 0, s_fb_depth = 0;
int s_fb_shaded = 0;   // a triangle of the batch uses the native shading
int s_fb_offgrid = 0;  // a shaded triangle of the batch has a vertex off whole pixels
// Window line list: line quads in the batch and their end points.
struct FlatLine {
    int at;          // first vertex of the quad in s_fb
    float v[12];     // the two line vertices
};
FlatLine s_fbl[kFlatCap / 6 + 1];
int s_fbl_n = 0;

float s_tb[kTexCap * kTexFloats];
int s_tb_n = 0;
int s_tb_semi = -2, s_tb_mask = 0, s_tb_filter = 0, s_tb_gate = 0, s_tb_twin = 0, s_tb_depth = 0;
GLuint s_tb_bank = 0, s_tb_hd_tex = 0;
int s_tb_near = 1;  // every triangle of the batch point-samples
int s_tb_direct = 1;  // every triangle of the batch samples a 15-bit page
int s_fb_far = 0, s_tb_far = 0;  // a triangle of the batch reaches off the surface
int s_tb_live = 0;
GLuint s_selected_bank_tex = 0;
int s_selected_bank_live_clut = 0;

struct GlBatchSite {
    int32_t code;
    uint64_t count;
};
GlBatchSite s_batch_sites[2][128];  // [0] textured, [1] flat

// The HD replacement cache lives in gl_hd_textures.cpp.

// ---- window tiles and draw queue -------------------------------------------
struct HqRecord {
    uint8_t kind, blend, mask_set, mask_check;
    uint32_t vram_tex, palette_tex, hd_tex;
    int32_t area_x1, area_y1, area_x2, area_y2;
    uint64_t first_word;
    int32_t count;
    uint8_t depth_mode;
    uint8_t far;  // a triangle reaches off VRAM (the surface drew it through a larger viewport)
};
int s_hq_far_cur = 0;  // what the next record takes as `far`
glr::Tile s_hiw_t[4];
int s_hiw_n = 0;
int s_hiw_grows = 0;
int s_hiw_refused_logged = 0;
int s_hiw_last_x0 = -1, s_hiw_last_x1 = -1;
std::vector<HqRecord> s_hq;
std::vector<float> s_hq_v;

// Window mode keeps what reached the 1x surface since its last whole upload
// (draws, fills, uploads and copies, with the 1x pixels uploads and copies
// brought), so that a tile made later is drawn at its scale instead of being
// stretched from the 1x surface. Uploads and copy sources wait in an atlas;
// the whole upload the history starts from in `s_hist_base_tex`. The history is
// dropped (tiles then start from the 1x surface) when it outgrows its
// stores or when a texel a recorded draw sampled is rewritten.
struct HistOp {
    uint8_t type;  // 0 draw, 1 fill, 2 upload, 3 copy
    uint8_t mask_set, mask_check;
    int32_t x, y, w, h;  // fill and upload rectangle; copy destination
    int32_t sx, sy;      // copy source
    int32_t ax, ay;      // atlas position of the pixels
    float r, g, b;       // fill colour
    HqRecord rec;        // draw, its words in s_hist_v
};
constexpr int kAtlasW = 1024, kAtlasH = 1024;
constexpr size_t kHistWordCap = size_t(8) << 20;
std::vector<HistOp> s_hist;
std::vector<float> s_hist_v;
int s_hist_ok = 0;       // the history describes the 1x surface
int s_hist_has_base = 0; // it starts from s_hist_base, else from a cleared surface
int s_hist_replaying = 0;
uint64_t s_hist_sampled[32];  // 16 x 16 cells of the native image recorded draws sampled
GLuint s_hist_base_tex = 0, s_hist_base_fbo = 0, s_atlas_tex = 0, s_atlas_fbo = 0, s_hist_read_fbo = 0;
int s_atlas_x = 0, s_atlas_y = 0, s_atlas_row = 0;

}  // namespace

extern "C" {
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
}

namespace {

#include "render/gl/gl_shaders.inc"

void drain_gl_errors() {
    for (int i = 0; i < 64 && p_glGetError() != GL_NO_ERROR; ++i) {
    }
}

int gl_authoritative() {
    return !s_cpu_auth_dual && !s_hd_native_authority && !s_depth24_skip_up;
}

// ---- building blocks -------------------------------------------------------
GLuint compile_shader(GLenum type, const char* src) {
    GLuint sh = p_glCreateShader(type);
    if (!sh) return 0;
    p_glShaderSource(sh, 1, &src, nullptr);
    p_glCompileShader(sh);
    GLint ok = 0;
    p_glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        p_glGetShaderInfoLog(sh, sizeof log, nullptr, log);
        std::fprintf(stderr, "karvo: GL shader compile failed: %s\n", log);
        p_glDeleteShader(sh);
        return 0;
    }
    return sh;
}

GLuint build_program_ex(const char* vs_src, const char* fs_src, int dual_source) {
    GLuint vs = compile_shader(GL_VERTEX_SHADER, vs_src);
    if (!vs) return 0;
    GLuint fs = compile_shader(GL_FRAGMENT_SHADER, fs_src);
    if (!fs) {
        p_glDeleteShader(vs);
        return 0;
    }
    GLuint prog = p_glCreateProgram();
    p_glAttachShader(prog, vs);
    p_glAttachShader(prog, fs);
    if (dual_source) {
        p_glBindFragDataLocationIndexed(prog, 0, 0, "frag");
        p_glBindFragDataLocationIndexed(prog, 0, 1, "blend_factor");
    }
    p_glLinkProgram(prog);
    p_glDeleteShader(vs);
    p_glDeleteShader(fs);
    GLint ok = 0;
    p_glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        p_glGetProgramInfoLog(prog, sizeof log, nullptr, log);
        std::fprintf(stderr, "karvo: GL program link failed: %s\n", log);
        if (p_glDeleteProgram) p_glDeleteProgram(prog);
        return 0;
    }
    return prog;
}

// The same source with one switch defined after its version line.
std::string with_define(const char* src, const char* name) {
    std::string s(src);
    return s.insert(s.find('\n') + 1, std::string("#define ") + name + "\n");
}

int make_fbo(GLuint* fbo, GLuint colour, GLuint depth_stencil) {
    p_glGenFramebuffers(1, fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    if (depth_stencil)
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_stencil);
    s_last_fbo_status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (s_last_fbo_status == GL_FRAMEBUFFER_COMPLETE) return 1;
    std::printf("karvo: GL FBO incomplete (0x%X)\n", s_last_fbo_status);
    std::fflush(stdout);
    return 0;
}

GLuint make_texture(GLint internal, int w, int h, GLenum format, GLenum type) {
    GLuint t = 0;
    p_glGenTextures(1, &t);
    p_glBindTexture(GL_TEXTURE_2D, t);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

float half_constant() {
    return s_accurate_blend ? 128.0f / 255.0f : 0.5f;
}
float quarter_constant() {
    return s_accurate_blend ? 64.0f / 255.0f : 0.25f;
}

void apply_psx_blend(int mode) {
    p_glEnable(GL_BLEND);
    switch (mode & 3) {
        case 0: {
            const float h = half_constant();
            p_glBlendColor(h, h, h, h);
            p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
            break;
        }
        case 1:
            p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
        case 2:
            p_glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
            p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
        default: {
            const float q = quarter_constant();
            p_glBlendColor(q, q, q, q);
            p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
            break;
        }
    }
}

void bind_textured_resources(GLuint vram_tex, GLuint clut_tex, GLuint hd_tex) {
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, vram_tex);
    p_glUniform1i(s_uVram, 0);
    p_glActiveTexture(GL_TEXTURE1);
    p_glBindTexture(GL_TEXTURE_2D, clut_tex);
    p_glUniform1i(s_uPalette, 1);
    p_glActiveTexture(GL_TEXTURE2);
    p_glBindTexture(GL_TEXTURE_2D, hd_tex ? hd_tex : s_up_tex);
    p_glUniform1i(s_uHdTexture, 2);
    p_glActiveTexture(GL_TEXTURE0);
}

void apply_int_uniform(int* loc, const char* name, int value) {
    if (!s_tex_prog || !s_ctx) return;
    GLint cur = 0;
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &cur);
    if (*loc == -1) *loc = p_glGetUniformLocation(s_tex_prog, name);
    p_glUseProgram(s_tex_prog);
    p_glUniform1i(*loc, value);
    p_glUseProgram(GLuint(cur));
}
void lod_apply_uniforms() {
    apply_int_uniform(&s_uAniso, "u_aniso", s_tex_aniso);
}
void accurate_apply_uniforms() {
    apply_int_uniform(&s_uAccurate, "u_accurate", s_accurate_blend);
    if (!s_tex_near_prog || !s_ctx) return;
    GLint cur = 0;
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &cur);
    p_glUseProgram(s_tex_near_prog);
    p_glUniform1i(s_tn_uAccurate, s_accurate_blend);
    if (s_tex_direct_prog) {
        p_glUseProgram(s_tex_direct_prog);
        p_glUniform1i(s_td_u[6], s_accurate_blend);
    }
    p_glUseProgram(GLuint(cur));
}

// ---- flush-site table -------------------------------------------------------
void site_note_in(int table, int code) {
    GlBatchSite* t = s_batch_sites[table];
    int slot = code & 127;
    for (int i = 0; i < 128; ++i) {
        if (t[slot].code == code) {
            ++t[slot].count;
            return;
        }
        if (t[slot].code == 0) {
            t[slot].code = code;
            t[slot].count = 1;
            return;
        }
        slot = (slot + 1) & 127;
    }
}
void batch_site_note(int code) {
    site_note_in(1, code);
}
void tex_site_note(int code) {
    site_note_in(0, code);
}

void flush_flat_batch_impl();
void flush_tex_batch_impl();
void hiw_flush_queue();
void hiw_flush_tail();
void flush_cpu_upload();
void hist_draw(int kind, const float* v, int count, int words, int blend, int mask_set, GLuint vram, GLuint pal,
               GLuint hd, int depth_mode);
void hist_fill(int x, int y, int w, int h, float r, float g, float b);
void hist_upload(const glr::Rect& r);
void hist_copy(int sx, int sy, int dx, int dy, int w, int h);
void hist_raw_written(int x0, int y0, int x1, int y1);
void hist_base_from_surface();
void hist_start(int has_base);
void hist_drop();
void hist_release();
int hist_replay(const glr::Tile& t);

void flush_flat(int code) {
    if (s_fb_n > 0) {
        batch_site_note(code);
        flush_flat_batch_impl();
    }
}
void flush_tex(int code) {
    if (s_tb_n > 0) {
        tex_site_note(code);
        flush_tex_batch_impl();
    }
}
void flush_batches(int flat_code, int tex_code) {
    flush_flat(flat_code);
    flush_tex(tex_code);
}
void flush_queue() {
    if (s_hq.empty()) {
        if (glr::wide_queue_size() > 0) hiw_flush_tail();
        return;
    }
    if (s_hiw && s_hiw_n > 0)
        hiw_flush_queue();
    else
        hiw_flush_tail();
}
void flush_uploads() {
    if (s_raster_ok && s_up_nrects > 0) flush_cpu_upload();
}

// ---- dirty rectangles and the coherence ring ---------------------------
void rect_grow(glr::Rect* r, int x0, int y0, int x1, int y1) {
    if (!r->valid) {
        *r = {x0, y0, x1, y1, 1};
        return;
    }
    r->x0 = std::min(r->x0, x0);
    r->y0 = std::min(r->y0, y0);
    r->x1 = std::max(r->x1, x1);
    r->y1 = std::max(r->y1, y1);
}

void present_dirty_mark(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) return;
    const int b0 = x0 >> 4, b1 = x1 >> 4;
    const uint64_t bits = (b1 - b0 == 63 ? ~0ull : ((1ull << (b1 - b0 + 1)) - 1)) << b0;
    for (int j = y0 >> 4; j <= (y1 >> 4); ++j) s_present_dirty[j] |= bits;
    ++s_probe_dirty_marks;
}

void coh_record(int kind, int x0, int y0, int x1, int y1) {
    GlCohEvent& e = s_coh_ring[s_coh_seq & 0xFFFF];
    e = GlCohEvent{};
    e.frame = uint32_t(s_frame_count);
    e.kind = uint8_t(kind);
    e.x0 = int16_t(x0);
    e.y0 = int16_t(y0);
    e.x1 = int16_t(x1);
    e.y1 = int16_t(y1);
    ++s_coh_seq;
    if (kind == 1 || kind == 2 || kind == 4 || kind == 5) present_dirty_mark(x0, y0, x1, y1);
}

// ---- upload queue ----------------------------------------------------------
void up_add(int x0, int y0, int x1, int y1) {
    ++s_raw_writes;
    // Negative corners would read before the CPU copy.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) return;
    const glr::Rect n = {x0, y0, x1, y1, 1};
    for (int i = 0; i < s_up_nrects; ++i) {
        glr::Rect& e = s_up_rects[i];
        if (n.x0 >= e.x0 && n.y0 >= e.y0 && n.x1 <= e.x1 && n.y1 <= e.y1) return;
        if (n.x0 <= e.x0 && n.y0 <= e.y0 && n.x1 >= e.x1 && n.y1 >= e.y1) {
            e = n;
            return;
        }
        if (n.y0 == e.y0 && n.y1 == e.y1 && n.x0 <= e.x1 + 1 && n.x1 >= e.x0 - 1) {
            e.x0 = std::min(e.x0, n.x0);
            e.x1 = std::max(e.x1, n.x1);
            return;
        }
        if (n.x0 == e.x0 && n.x1 == e.x1 && n.y0 <= e.y1 + 1 && n.y1 >= e.y0 - 1) {
            e.y0 = std::min(e.y0, n.y0);
            e.y1 = std::max(e.y1, n.y1);
            return;
        }
    }
    if (s_up_nrects < 16) {
        s_up_rects[s_up_nrects++] = n;
        return;
    }
    if (!s_raster_ok) {
        glr::Rect b = n;
        for (int i = 0; i < 16; ++i) {
            b.x0 = std::min(b.x0, s_up_rects[i].x0);
            b.y0 = std::min(b.y0, s_up_rects[i].y0);
            b.x1 = std::max(b.x1, s_up_rects[i].x1);
            b.y1 = std::max(b.y1, s_up_rects[i].y1);
        }
        s_up_rects[0] = b;
        s_up_nrects = 1;
        return;
    }
    flush_cpu_upload();
    s_up_rects[0] = n;
    s_up_nrects = 1;
}

void up_add_transfer(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int w0 = std::min(w, 1024 - x), h0 = std::min(h, 512 - y);
    up_add(x, y, x + w0 - 1, y + h0 - 1);
    if (w > w0) up_add(0, y, w - w0 - 1, y + h0 - 1);
    if (h > h0) up_add(x, 0, x + w0 - 1, h - h0 - 1);
    if (w > w0 && h > h0) up_add(0, 0, w - w0 - 1, h - h0 - 1);
}

int perf_diag_on() {
    static int v = -1;
    if (v < 0) {
        const char* e = std::getenv("PSX_RUNTIME_PERF_DIAG");
        v = (e && e[0] && e[0] != '0') ? 1 : 0;
    }
    return v;
}

uint64_t perf_now() {
    return SDL_GetPerformanceCounter();
}

// The neutral state without unbinding the framebuffer: a software GL ends
// its pending work at every framebuffer change, so draws into the surface
// keep it bound (everything that draws binds its own target first).
void restore_draw_state() {
    p_glDisable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_SCISSOR_TEST);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
}
void restore_neutral_state() {
    restore_draw_state();
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Quad from (x0, y0) to (x1, y1) in VRAM pixels into the blit buffer.
void blit_quad(float x0, float y0, float x1, float y1) {
    const float v[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
}

// Two passes of a blit: source texels without and with the mask bit.
void blit_mask_passes(int stp_loc, int mask_set, int mask_check) {
    p_glEnable(GL_STENCIL_TEST);
    p_glStencilMask(1);
    for (int pass = 1; pass <= 2; ++pass) {
        p_glUniform1i(stp_loc, pass);
        if (mask_check) {
            p_glStencilFunc(GL_EQUAL, 0, 1);
            const GLenum op = (pass == 2 || mask_set) ? GL_INVERT : GL_KEEP;
            p_glStencilOp(GL_KEEP, GL_KEEP, op);
        } else {
            p_glStencilFunc(GL_ALWAYS, pass == 2 ? 1 : mask_set, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        }
        p_glDrawArrays(GL_TRIANGLES, 0, 6);
    }
}

void hiw_blit_begin(const glr::Tile& t, GLuint src, int div, int offx, int offy, int mask_set);

void flush_cpu_upload() {
    const int diag = perf_diag_on();
    if (diag) {
        ++s_rt_up_diag.flushes;
        s_rt_up_diag.rects += uint64_t(s_up_nrects);
    }
    flush_batches(2440, 2441);
    flush_queue();
    glr::Rect q[16];
    const int n = s_up_nrects;
    std::memcpy(q, s_up_rects, sizeof(glr::Rect) * size_t(n));
    s_up_nrects = 0;
    if (n == 0 || !s_vram) return;
    const uint64_t t0 = diag ? perf_now() : 0;
    uint64_t conv_ticks = 0;
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < n; ++i) {
        const glr::Rect& r = q[i];
        coh_record(1, r.x0, r.y0, r.x1, r.y1);
        hist_raw_written(r.x0, r.y0, r.x1, r.y1);
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        const uint64_t c0 = diag ? perf_now() : 0;
        uint8_t* o = s_conv;
        for (int y = 0; y < h; ++y) {
            const uint16_t* src = s_vram + size_t(r.y0 + y) * 1024 + size_t(r.x0);
            for (int x = 0; x < w; ++x, o += 4) {
                const uint16_t p = src[x];
                o[0] = uint8_t((p & 31) << 3);
                o[1] = uint8_t(((p >> 5) & 31) << 3);
                o[2] = uint8_t(((p >> 10) & 31) << 3);
                o[3] = (p & 0x8000) ? 255 : 0;
            }
        }
        if (diag) {
            conv_ticks += perf_now() - c0;
            s_rt_up_diag.pixels += uint64_t(w) * uint64_t(h);
        }
        p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        p_glBindTexture(GL_TEXTURE_2D, s_up_tex);
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
        p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        p_glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                          s_vram + size_t(r.y0) * 1024 + size_t(r.x0));
    }
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    const uint64_t t1 = diag ? perf_now() : 0;
    const int s = s_hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glViewport(0, 0, 1024 * s, 512 * s);
    p_glEnable(GL_SCISSOR_TEST);
    p_glDisable(GL_BLEND);
    p_glUseProgram(s_blit_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_up_tex);
    p_glUniform1i(s_uBlitSrc, 0);
    p_glUniform1i(s_uBlitMaskSet, 0);
    p_glUniform1i(s_uBlitSrcDiv, s);
    p_glUniform2i(s_uBlitSrcOff, 0, 0);
    p_glUniform1f(s_uBlitShift, s_shift_hr);
    p_glBindVertexArray(s_blit_vao);
    for (int i = 0; i < n; ++i) {
        const glr::Rect& r = q[i];
        p_glScissor(r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
        blit_quad(float(r.x0), float(r.y0), float(r.x1 + 1), float(r.y1 + 1));
        blit_mask_passes(s_uBlitStpPass, 0, 0);
    }
    restore_neutral_state();
    if (s_hiw) {
        if (n == 1 && q[0].x0 == 0 && q[0].y0 == 0 && q[0].x1 == 1023 && q[0].y1 == 511)
            hist_base_from_surface();
        else
            for (int i = 0; i < n; ++i) hist_upload(q[i]);
    }
    if (s_hiw && s_hiw_n > 0) {
        for (int ti = 0; ti < s_hiw_n; ++ti) {
            const glr::Tile& t = s_hiw_t[ti];
            int started = 0;
            const int H = s_out_scale;
            for (int i = 0; i < n; ++i) {
                const glr::Rect& r = q[i];
                const int a = std::max(r.x0, t.x0), b = std::min(r.x1 + 1, t.x1);
                if (a >= b) continue;
                if (!started) {
                    hiw_blit_begin(t, s_up_tex, H, t.x0, 0, 0);
                    started = 1;
                }
                p_glScissor((a - t.x0) * H, r.y0 * H, (b - a) * H, (r.y1 - r.y0 + 1) * H);
                blit_quad(float(r.x0), float(r.y0), float(r.x1 + 1), float(r.y1 + 1));
                blit_mask_passes(s_uBhStpPass, 0, 0);
            }
            if (started) restore_neutral_state();
        }
    }
    if (diag) {
        s_rt_up_diag.convert_ticks += conv_ticks;
        s_rt_up_diag.upload_ticks += (t1 - t0) - conv_ticks;
        s_rt_up_diag.blit_ticks += perf_now() - t1;
    }
}

// ---- pack and readback -------------------------------------------------------
void pack_flush() {
    flush_queue();
    const glr::Rect r = s_pack_dirty;
    s_pack_dirty.valid = 0;
    coh_record(6, r.x0, r.y0, r.x1, r.y1);
    const int x0 = std::max(r.x0, 0), y0 = std::max(r.y0, 0), x1 = std::min(r.x1, 1023), y1 = std::min(r.y1, 511);
    if (x1 < x0 || y1 < y0) return;
    hist_raw_written(x0, y0, x1, y1);
    if (s_hd_native_authority) {
        if (!s_vram) return;
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x1 - x0 + 1, y1 - y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                          s_vram + size_t(y0) * 1024 + size_t(x0));
        p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        p_glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    p_glViewport(0, 0, 1024, 512);
    p_glEnable(GL_SCISSOR_TEST);
    p_glScissor(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    p_glDisable(GL_BLEND);
    p_glDisable(GL_STENCIL_TEST);
    p_glUseProgram(s_pack_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    p_glUniform1i(s_uPackHr, 0);
    p_glUniform1i(s_uPackScale, s_hr_scale);
    p_glBindVertexArray(s_empty_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

int rect_overlap(const glr::Rect& r, int x0, int y0, int x1, int y1) {
    return r.valid && x0 <= r.x1 && x1 >= r.x0 && y0 <= r.y1 && y1 >= r.y0;
}

// 16 x 16 tiles where the native image may hold other pixels than a pack of
// the surface even outside s_pack_dirty (a committed render pass keeps its
// colour over the restored image; a rescaled or new surface). A peek packs
// these as it always packed; elsewhere the native image is already current.
uint64_t s_raw_apart[32] = {};

// Bits tx0..tx1 of a tile row.
uint64_t tile_cols(int tx0, int tx1) {
    return tx1 - tx0 >= 63 ? ~0ull : ((2ull << (tx1 - tx0)) - 1) << tx0;
}

bool raw_apart_any(int x0, int y0, int x1, int y1) {
    const uint64_t cols = tile_cols(x0 >> 4, x1 >> 4);
    for (int ty = y0 >> 4; ty <= y1 >> 4; ++ty)
        if (s_raw_apart[ty] & cols) return true;
    return false;
}

// Tiles wholly inside the packed rectangle hold the pack again.
void raw_apart_packed(int x0, int y0, int x1, int y1) {
    const int tx0 = (x0 + 15) >> 4, tx1 = ((x1 + 1) >> 4) - 1, ty0 = (y0 + 15) >> 4, ty1 = ((y1 + 1) >> 4) - 1;
    if (tx1 < tx0 || ty1 < ty0) return;
    const uint64_t cols = tile_cols(tx0, tx1);
    for (int ty = ty0; ty <= ty1; ++ty) s_raw_apart[ty] &= ~cols;
}

void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y) {
    int hit = 0;
    if (page_x >= 0) {
        const int w = depth == 0 ? 64 : depth == 1 ? 128 : 256;
        const int py0 = page_y ? page_y : 0, py1 = page_y ? 511 : 255;
        if (rect_overlap(s_pack_dirty, page_x, py0, page_x + w - 1, py1)) {
            flush_batches(3104, 3105);
            hit = 1;
        }
    }
    if (!hit && depth < 2) {
        const int c = depth == 0 ? 16 : 256;
        if (rect_overlap(s_pack_dirty, clut_x, clut_y, clut_x + c - 1, clut_y)) {
            flush_batches(3111, 3112);
            hit = 1;
        }
    }
    if (!hit) return;
    if (s_raster_ok && s_pack_dirty.valid && !s_fg_drawing) pack_flush();
}

void read_native_into_cpu(const glr::Rect& r) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
    {
        platform::DriverWait wait;  // waits for the drawing before it on a software driver
        p_glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                       s_vram + size_t(r.y0) * 1024 + size_t(r.x0));
    }
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// The surface's pixels of a rectangle into the CPU copy, taken and
// converted as the pack takes them: the first sample of each native pixel,
// the top five bits of a channel, alpha from 128 the mask bit. One read
// (a driver call per row would cost more than the rows between).
std::vector<uint8_t> s_read_buf;
int read_surface_into_cpu(const glr::Rect& r) {
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1, S = s_hr_scale;
    const int rw = (w - 1) * S + 1, rh = (h - 1) * S + 1;
    if (size_t(rw) * size_t(rh) * 4 > (size_t(64) << 20)) return 0;
    try {
        if (s_read_buf.size() < size_t(rw) * size_t(rh) * 4) s_read_buf.resize(size_t(rw) * size_t(rh) * 4);
    } catch (...) {
        return 0;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    {
        platform::DriverWait wait;
        p_glReadPixels(r.x0 * S, r.y0 * S, rw, rh, GL_RGBA, GL_UNSIGNED_BYTE, s_read_buf.data());
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (int y = 0; y < h; ++y)
        glr::surface_to_native(s_read_buf.data() + size_t(y) * size_t(S) * size_t(rw) * 4, S, w,
                               s_vram + size_t(r.y0 + y) * 1024 + size_t(r.x0));
    return 1;
}

void ensure_cpu() {
    if (!s_raster_ok || !s_gpu_dirty) return;
    if (s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up || psx_netplay_active()) {
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
        return;
    }
    flush_batches(3142, 3143);
    flush_uploads();
    flush_queue();
    // The surface is read and converted here, which spares the pack's pass
    // (on a software GL a second submission to wait for, dearer than the
    // read); the native image is packed when something samples or reads it.
    glr::Rect r = s_cpu_dirty.valid ? s_cpu_dirty : glr::Rect{0, 0, 1023, 511, 1};
    r.x0 = std::max(r.x0, 0);
    r.y0 = std::max(r.y0, 0);
    r.x1 = std::min(r.x1, 1023);
    r.y1 = std::min(r.y1, 511);
    if (s_vram && r.x1 >= r.x0 && r.y1 >= r.y0) {
        // Without memory for the read the pack serves it as before.
        if (!read_surface_into_cpu(r)) {
            if (s_pack_dirty.valid && !s_fg_drawing) pack_flush();
            read_native_into_cpu(r);
        }
    }
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
    coh_record(7, r.x0, r.y0, r.x1, r.y1);
}

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);

void depth24_mark_scanout_band() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int x0 = int(d.display_x & 1023), y0 = int(d.display_y & 511);
    const int x1 = std::min(x0 + std::max(int((d.width * 3 + 1) / 2), 8) - 1, 1023);
    const int y1 = std::min(y0 + std::max(int(d.height), 1) - 1, 511);
    if (x1 >= x0 && y1 >= y0) rect_grow(&s_d24_skip_fb, x0, y0, x1, y1);
}

void invalidate_present_state() {
    for (auto& w : s_present_dirty) w = ~0ull;
    s_last_present_path = -1;
}

void depth24_upload_policy() {
    if (gpu_display_is_depth24()) {
        if (!s_depth24_skip_up) {
            ensure_cpu();
            s_up_nrects = 0;
            s_d24_skip_fb.valid = 0;
        }
        s_depth24_skip_up = 1;
        return;
    }
    if (!s_depth24_skip_up) return;
    s_depth24_skip_up = 0;
    if (s_raster_ok && s_d24_skip_fb.valid) {
        flush_batches(5407, 5408);
        flush_queue();
        glr::Rect b = s_d24_skip_fb;
        b.x0 = std::max(b.x0, 0);
        b.y0 = std::max(b.y0, 0);
        b.x1 = std::min(b.x1, 1023);
        b.y1 = std::min(b.y1, 511);
        if (b.x1 >= b.x0 && b.y1 >= b.y0) {
            const int s = s_hr_scale, w = b.x1 - b.x0 + 1, h = b.y1 - b.y0 + 1;
            p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
            p_glEnable(GL_SCISSOR_TEST);
            p_glScissor(b.x0 * s, b.y0 * s, w * s, h * s);
            p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            p_glStencilMask(255);
            p_glClearColor(0, 0, 0, 0);
            p_glClearStencil(0);
            p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            hiw_clear_rect(b.x0, b.y0, w, h, 0, 0, 0);
            hist_fill(b.x0, b.y0, w, h, 0, 0, 0);
            hist_raw_written(b.x0, b.y0, b.x1, b.y1);
            ++s_raw_writes;
            if (s_raw_fbo) {
                p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
                p_glViewport(0, 0, 1024, 512);
                p_glEnable(GL_SCISSOR_TEST);
                p_glScissor(b.x0, b.y0, w, h);
                const GLuint zero[4] = {0, 0, 0, 0};
                p_glClearBufferuiv(GL_COLOR, 0, zero);
            }
            p_glDisable(GL_SCISSOR_TEST);
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            rect_grow(&s_pack_dirty, b.x0, b.y0, b.x1, b.y1);
            if (gl_authoritative()) {
                rect_grow(&s_cpu_dirty, b.x0, b.y0, b.x1, b.y1);
                s_gpu_dirty = 1;
            }
            present_dirty_mark(b.x0, b.y0, b.x1, b.y1);
        } else if (gl_authoritative()) {
            s_gpu_dirty = 1;
        }
        s_d24_skip_fb.valid = 0;
        flush_uploads();
    } else if (s_raster_ok) {
        flush_uploads();
    }
    gpu_depth24_upload_span_reset();
    invalidate_present_state();
}

}  // namespace

namespace {

// ---- batches ---------------------------------------------------------------
void hr_begin() {
    int x1 = s_area_x1, y1 = s_area_y1, x2 = s_area_x2, y2 = s_area_y2;
    if (s_pass_active) glr::pass_clip_area(&x1, &y1, &x2, &y2);
    const int s = s_hr_scale;
    p_glEnable(GL_SCISSOR_TEST);
    p_glScissor(x1 * s, y1 * s, std::max(x2 - x1 + 1, 0) * s, std::max(y2 - y1 + 1, 0) * s);
}

void bind_hr_target() {
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glViewport(0, 0, 1024 * s_hr_scale, 512 * s_hr_scale);
    hr_begin();
}

// The driver clips what passes the viewport, and a clipped edge moves by a
// rounding step, so edge pixels of a primitive reaching far off its target
// would turn out otherwise than the console's rule. A batch with such
// vertices draws through a larger viewport that holds them all, laid out so
// that every vertex keeps its exact place on the target (power-of-two
// spans). The target's own view: columns from `base` over `span` (1024 for
// the surface, a tile's span for a tile) at scale `S`.
struct FarView {
    GLuint prog = 0;
    int base = 0, span = 1024, S = 1;
};
FarView far_view_begin(GLuint prog, const float* v, int n, int stride, int base = 0, int span = 1024, int S = 0) {
    FarView f;
    if (n <= 0 || !prog) return f;
    if (S <= 0) S = s_hr_scale;
    float x0 = v[0], x1 = v[0], y0 = v[1], y1 = v[1];
    for (int i = 1; i < n; ++i) {
        const float* d = v + size_t(i) * size_t(stride);
        x0 = std::min(x0, d[0]), x1 = std::max(x1, d[0]);
        y0 = std::min(y0, d[1]), y1 = std::max(y1, d[1]);
    }
    x0 -= float(base);
    x1 -= float(base);
    if (x0 >= 0 && y0 >= 0 && x1 <= float(span) && y1 <= 512) return f;
    if (!(x0 > -65536 && y0 > -65536 && x1 < 65536 && y1 < 65536)) return f;
    const int X0 = x0 < 0 ? int(std::ceil(-x0)) + 1 : 0, Y0 = y0 < 0 ? int(std::ceil(-y0)) + 1 : 0;
    int P = 64, Q = 512;
    while (P < std::max(span, int(std::ceil(x1)) + 2) + X0) P *= 2;
    while (Q < std::max(512, int(std::ceil(y1)) + 2) + Y0) Q *= 2;
    if (s_gl_max_dim > 0 && (int64_t(P) * S > s_gl_max_dim || int64_t(Q) * S > s_gl_max_dim)) return f;
    p_glUseProgram(prog);
    p_glUniform1f(p_glGetUniformLocation(prog, "u_xoff"), float(X0 - base));
    p_glUniform1f(p_glGetUniformLocation(prog, "u_xhalf"), float(P / 2));
    p_glUniform1f(p_glGetUniformLocation(prog, "u_yoff"), float(Y0));
    p_glUniform1f(p_glGetUniformLocation(prog, "u_yextra"), float(Q / 2 - 256));
    p_glViewport(-X0 * S, -Y0 * S, P * S, Q * S);
    f.prog = prog;
    f.base = base;
    f.span = span;
    f.S = S;
    return f;
}
int off_surface(const float* v, int n, int stride) {
    for (int i = 0; i < n; ++i) {
        const float* d = v + size_t(i) * size_t(stride);
        if (!(d[0] >= 0 && d[1] >= 0 && d[0] <= 1024 && d[1] <= 512)) return 1;
    }
    return 0;
}
void far_view_end(const FarView& f) {
    if (!f.prog) return;
    GLint cur = 0;
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &cur);
    p_glUseProgram(f.prog);
    p_glUniform1f(p_glGetUniformLocation(f.prog, "u_xoff"), float(-f.base));
    p_glUniform1f(p_glGetUniformLocation(f.prog, "u_xhalf"), float(f.span) * 0.5f);
    p_glUniform1f(p_glGetUniformLocation(f.prog, "u_yoff"), 0.0f);
    p_glUniform1f(p_glGetUniformLocation(f.prog, "u_yextra"), 0.0f);
    p_glUseProgram(GLuint(cur));
    p_glViewport(0, 0, f.span * f.S, 512 * f.S);
}

void flat_stencil(int mask_set, int mask_check) {
    p_glEnable(GL_STENCIL_TEST);
    p_glStencilMask(1);
    if (mask_check) {
        p_glStencilFunc(GL_EQUAL, 0, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, mask_set ? GL_INVERT : GL_KEEP);
    } else {
        p_glStencilFunc(GL_ALWAYS, mask_set, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void geo_blend(int semi) {
    if (semi < 0)
        p_glDisable(GL_BLEND);
    else
        apply_psx_blend(semi);
}

int hiw_enqueue(int kind, const float* v, int count, int words);

// Native-wide: a batch goes a second time into the current wide surface,
// translated to the surface's columns, scissored to its view and stretched
// when it is a backdrop. `s_wide_suppress` keeps a batch off the surface,
// `s_wide_only` keeps it off the high-resolution surface.
int s_wide_suppress = 0, s_wide_only = 0;

// `rec` (null for native lines) carries what a deferred replay needs; with
// the wide queue on and outside window mode the batch is queued, not drawn.
template <class Draw>
void wide_batch_draw(GLuint prog, const float* v, int n, int stride, int gate, const glr::WideCmd* rec,
                     Draw&& draw) {
    if (!g_wide_cur || s_wide_suppress || s_ws_ablate == 1 || n <= 0 || !prog) return;
    float mnx = v[0], mxx = v[0], mny = v[1], mxy = v[1];
    for (int i = 1; i < n; ++i) {
        const float* d = v + size_t(i) * size_t(stride);
        mnx = std::min(mnx, d[0]), mxx = std::max(mxx, d[0]);
        mny = std::min(mny, d[1]), mxy = std::max(mxy, d[1]);
    }
    if (!gate && !s_wide_only && glr::mirror_x_center_only(mnx, mxx)) return;
    glr::wide_stencil_ready();
    const float xoff = glr::wide_xoff();
    float k = 1.0f, c = 0.0f;
    glr::wide_bd_scale(gate, &k, &c);
    const float xh = float(g_wide_w) * 0.5f;
    float a = glr::wide_stretch_x(mnx, k, c, xh) + xoff, b = glr::wide_stretch_x(mxx, k, c, xh) + xoff;
    if (a > b) std::swap(a, b);
    glr::wst_add(glr::wide_slot_of(uint32_t(g_wide_cur)), int(std::floor(a)) - 2, int(std::floor(mny)) - 2,
                 int(std::ceil(b)) + 3, int(std::ceil(mxy)) + 3);
    // The centre a present copies in needs no second drawing: only the
    // margins the batch meets are drawn (wide-only batches keep the whole view).
    glr::WideCmd at{};
    glr::wide_cmd_target(&at, gate);
    int px[2] = {at.sx, 0}, pw[2] = {at.sw, 0};
    int pieces = s_wide_only ? -1 : glr::wide_margin_pieces(at.sx, at.sw, a, b, px, pw);
    if (pieces == 0) return;
    if (pieces < 0) pieces = 1, px[0] = at.sx, pw[0] = at.sw;
    if (rec && !s_hiw && s_ws_ablate == 0 && glr::wide_queue_enabled()) {
        glr::WideCmd q = *rec;
        q.prog = prog;
        q.count = n;
        glr::wide_cmd_target(&q, gate);
        q.sx = px[0], q.sw = pw[0];
        if (pieces > 1) q.sx2 = px[1], q.sw2 = pw[1];
        if (glr::wide_queue_push(q, v, stride)) return;
        flush_queue();  // out of memory: what is queued goes first, this batch now
    }
    p_glUseProgram(prog);
    const int lx = p_glGetUniformLocation(prog, "u_xoff"), lh = p_glGetUniformLocation(prog, "u_xhalf");
    const int ls = p_glGetUniformLocation(prog, "u_xscale"), lc = p_glGetUniformLocation(prog, "u_xcenter");
    glr::wide_target_begin(xoff, lx, lh);
    glr::wide_set_gate(gate);
    glr::wide_set_bd_scale(ls, lc);
    // Vertices off the surface draw through a larger view, as on the surface.
    const FarView far = gate ? FarView{} : far_view_begin(prog, v, n, stride, int(-xoff), g_wide_w, s_out_scale);
    if (s_ws_ablate != 2) {
        for (int i = 0; i < pieces; ++i) {
            if (pieces > 1 || px[0] != at.sx || pw[0] != at.sw)
                p_glScissor(px[i] * s_out_scale, at.sy * s_out_scale, pw[i] * s_out_scale, at.sh * s_out_scale);
            draw();
        }
    }
    far_view_end(far);
    p_glUseProgram(prog);
    p_glUniform1f(ls, 1.0f);
    p_glUniform1f(lc, 0.0f);
    glr::wide_set_gate(0);
    glr::wide_target_end(lx, lh);
}

// Queues a flat draw for the window tiles it overlaps.
void hiw_enqueue_window_geo(const float* v, int count, int semi, int mask_set) {
    if (!s_hiw || s_hiw_n == 0 || count <= 0) return;
    if (s_area_y2 < s_area_y1) return;
    int meets = 0;
    for (int i = 0; i < s_hiw_n; ++i)
        if (!(s_area_x2 < s_hiw_t[i].x0 || s_area_x1 >= s_hiw_t[i].x1)) meets = 1;
    if (!meets) return;
    const int at = hiw_enqueue(2, v, count, kGeoFloats);
    if (at < 0) {
        flush_queue();
        return;
    }
    s_hq[size_t(at)].blend = semi < 0 ? 0x80 : uint8_t(semi & 3);
    s_hq[size_t(at)].mask_set = uint8_t(mask_set ? 1 : 0);
}

void flush_flat_batch_impl() {
    const int n = s_fb_n, nl = s_fbl_n;
    const int mode = s_fb_mode, semi = s_fb_semi, mask = s_fb_mask;
    const int shaded = s_fb_shaded, depth = s_fb_depth, far_tri = s_fb_far, gate = s_fb_gate;
    const int offgrid = s_fb_offgrid;
    s_fb_far = 0;
    s_fb_offgrid = 0;
    s_fb_n = 0;
    s_fbl_n = 0;
    s_fb_shaded = 0;
    if (n <= 0) return;
    if (mode != 4 && !s_hiw && (!s_hq.empty() || glr::wide_queue_size() > 0)) hiw_flush_tail();
    glr::WideCmd wrec{};
    wrec.kind = 2;
    wrec.semi = int8_t(semi < 0 ? -1 : semi);
    wrec.mask_set = uint8_t(mask ? 1 : 0);
    wrec.mask_check = uint8_t(s_mask_check ? 1 : 0);
    wrec.depth = uint8_t(depth);
    if (s_wide_only) {
        const GLuint geo = s_geo_flat_prog ? s_geo_flat_prog : s_geo_prog;
        wide_batch_draw(geo, s_fb, n, kGeoFloats, 0, mode == 4 ? &wrec : nullptr, [&] {
            geo_blend(semi);
            flat_stencil(mask, s_mask_check);
            p_glBindVertexArray(s_geo_vao);
            p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
            p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * kGeoFloats * 4, s_fb, GL_STREAM_DRAW);
            glr::depth_apply_ex(depth, 0, n);
            p_glDrawArrays(GL_TRIANGLES, 0, n);
            glr::depth_restore_ex(depth, 0);
        });
        restore_draw_state();
        return;
    }
    bind_hr_target();
    geo_blend(semi);
    flat_stencil(mask, s_mask_check);
    const int S = s_hr_scale;
    if (mode != 4) p_glLineWidth(float(S));
    // Depth batches set the depth bias on the full program. At 1x a shaded
    // batch with every vertex on a whole pixel samples native pixels alone
    // (the wide surface may stretch it: it keeps the full program).
    const GLuint geo = !shaded && !depth && s_geo_flat_prog ? s_geo_flat_prog : s_geo_prog;
    const GLuint geo_hr =
        shaded && !depth && !far_tri && !offgrid && S == 1 && s_geo_native_prog ? s_geo_native_prog : geo;
    p_glUseProgram(geo_hr);
    const FarView far = far_tri ? far_view_begin(geo, s_fb, n, kGeoFloats) : FarView{};
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    if (nl == 0) {
        p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * kGeoFloats * 4, s_fb, GL_STREAM_DRAW);
        glr::depth_apply_ex(depth, 0, n);
        p_glDrawArrays(mode == 4 ? GL_TRIANGLES : GL_LINES, 0, n);
        glr::depth_restore_ex(depth, 0);
    } else {
        // Window mode: the 1x surface gets native lines, the tiles the quads.
        std::vector<float> all(size_t(n + 2 * nl) * kGeoFloats, 0.0f);
        std::memcpy(all.data(), s_fb, size_t(n) * kGeoFloats * 4);
        for (int i = 0; i < nl; ++i)
            for (int e = 0; e < 2; ++e)
                std::memcpy(&all[size_t(n + 2 * i + e) * kGeoFloats], s_fbl[i].v + 6 * e, kGeoBase * 4);
        p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(all.size() * 4), all.data(), GL_STREAM_DRAW);
        p_glLineWidth(float(S));
        int t = 0, i = 0;
        while (i < nl) {
            int j = i;
            while (j + 1 < nl && s_fbl[j + 1].at == s_fbl[j].at + 6) ++j;
            if (s_fbl[i].at > t) p_glDrawArrays(GL_TRIANGLES, t, s_fbl[i].at - t);
            p_glDrawArrays(GL_LINES, n + 2 * i, 2 * (j - i + 1));
            t = s_fbl[j].at + 6;
            i = j + 1;
        }
        if (t < n) p_glDrawArrays(GL_TRIANGLES, t, n - t);
    }
    far_view_end(far);
    // Depth-tested batches test and write the wide surface's own depth.
    wide_batch_draw(geo, s_fb, n, kGeoFloats, gate, mode == 4 ? &wrec : nullptr, [&] {
        geo_blend(semi);
        flat_stencil(mask, s_mask_check);
        if (mode != 4) p_glLineWidth(float(s_out_scale));
        p_glBindVertexArray(s_geo_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
        const int tris = mode == 4 || nl > 0;
        if (tris) glr::depth_apply_ex(depth, 0, n);
        p_glDrawArrays(tris ? GL_TRIANGLES : GL_LINES, 0, n);
        if (tris) glr::depth_restore_ex(depth, 0);
    });
    s_hq_far_cur = far_tri;
    if (mode == 4) hiw_enqueue_window_geo(s_fb, n, semi, mask);
    if (mode == 4 && s_hiw)
        hist_draw(2, s_fb, n, kGeoFloats, semi < 0 ? 0x80 : (semi & 3), mask ? 1 : 0, 0, 0, 0, depth);
    s_hq_far_cur = 0;
    restore_draw_state();
}

void tex_draw_passes_ex(int n, int key, int mask_set, int mask_check, int track) {
    p_glUniform1i(s_uSemiMode, key < 0 ? 0 : key);
    p_glStencilMask(1);
    const GLenum mop = mask_set ? GL_INVERT : GL_KEEP;
    if (key < 0) {
        p_glDisable(GL_BLEND);
        p_glEnable(GL_STENCIL_TEST);
        if (mask_check) {
            p_glUniform1i(s_uSemiPass, 0);
            p_glStencilFunc(GL_EQUAL, 0, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, mop);
            p_glDrawArrays(GL_TRIANGLES, 0, n);
            p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            p_glUniform1i(s_uSemiPass, 2);
            p_glStencilFunc(GL_EQUAL, 0, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
            p_glDrawArrays(GL_TRIANGLES, 0, n);
            p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        } else {
            p_glUniform1i(s_uSemiPass, 0);
            p_glStencilFunc(GL_ALWAYS, mask_set, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            p_glDrawArrays(GL_TRIANGLES, 0, n);
            if (!mask_set && track) s_stencil_valid = 0;
        }
        return;
    }
    if (key <= 3) {
        p_glEnable(GL_STENCIL_TEST);
        p_glDisable(GL_BLEND);
        p_glUniform1i(s_uSemiPass, 1);
        if (mask_check) {
            p_glStencilFunc(GL_EQUAL, 0, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, mop);
        } else {
            p_glStencilFunc(GL_ALWAYS, mask_set, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        }
        p_glDrawArrays(GL_TRIANGLES, 0, n);
        apply_psx_blend(key);
        p_glUniform1i(s_uSemiPass, 2);
        if (mask_check) {
            p_glStencilFunc(GL_EQUAL, 0, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
        } else {
            p_glStencilFunc(GL_ALWAYS, 1, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        }
        p_glDrawArrays(GL_TRIANGLES, 0, n);
        p_glDisable(GL_BLEND);
        return;
    }
    p_glEnable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
    p_glUniform1i(s_uSemiPass, 0);
    if (mask_set) {
        p_glEnable(GL_STENCIL_TEST);
        p_glStencilFunc(GL_ALWAYS, 1, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    } else {
        p_glDisable(GL_STENCIL_TEST);
        if (track) s_stencil_valid = 0;
    }
    p_glDrawArrays(GL_TRIANGLES, 0, n);
    p_glDisable(GL_BLEND);
}

GLuint tb_vram_texture() {
    return s_tb_bank ? s_tb_bank : s_raw_tex;
}
GLuint tb_clut_texture() {
    return s_tb_bank ? (s_tb_live ? s_raw_tex : s_tb_bank) : s_raw_tex;
}

// Draws with a point-sampling twin (the direct one for 15-bit pages only):
// its locations stand in for the program's while the passes run.
void tex_draw_near_ex(int n, int direct, GLuint vram, GLuint clut, GLuint hd, int semi, int mask_set,
                      int mask_check, int track, int depth) {
    int* const locs[6] = {&s_uVram, &s_uPalette, &s_uHdTexture, &s_uSemiPass, &s_uSemiMode, &s_uMaskSet};
    const int near[6] = {s_tn_uVram,     s_tn_uPalette,  s_tn_uHdTexture,
                         s_tn_uSemiPass, s_tn_uSemiMode, s_tn_uMaskSet};
    const int* const twin = direct ? s_td_u : near;
    int saved[6];
    for (int i = 0; i < 6; ++i) {
        saved[i] = *locs[i];
        *locs[i] = twin[i];
    }
    p_glUseProgram(direct ? s_tex_direct_prog : s_tex_near_prog);
    bind_textured_resources(vram, clut, hd);
    p_glUniform1i(s_uMaskSet, mask_set);
    // The twins share the vertex stage: depth batches take them too.
    glr::depth_apply_ex(depth, 1, n);
    tex_draw_passes_ex(n, semi, mask_set, mask_check, track);
    glr::depth_restore_ex(depth, 1);
    for (int i = 0; i < 6; ++i) *locs[i] = saved[i];
}
void tex_draw_near(int n, int direct) {
    tex_draw_near_ex(n, direct, tb_vram_texture(), tb_clut_texture(), s_tb_hd_tex, s_tb_semi, s_tb_mask,
                     s_mask_check, 1, s_tb_depth);
}

void flush_tex_batch_impl() {
    const int n = s_tb_n;
    const int near = s_tb_near && s_tex_near_prog && !s_tb_hd_tex;
    const int direct = near && s_tb_direct && s_tex_direct_prog;
    const GLuint near_prog = direct ? s_tex_direct_prog : s_tex_near_prog;
    const int far_tri = s_tb_far, gate = s_tb_gate;
    s_tb_far = 0;
    s_tb_n = 0;
    s_tb_near = 1;
    s_tb_direct = 1;
    if (n <= 0) return;
    ++s_batch_total;
    bind_hr_target();
    p_glBindVertexArray(s_tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * 108, s_tb, GL_STREAM_DRAW);
    const GLuint prog = near ? near_prog : s_tex_prog;
    const FarView far = far_tri ? far_view_begin(prog, s_tb, n, kTexFloats) : FarView{};
    if (near) {
        tex_draw_near(n, direct);
    } else {
        p_glUseProgram(s_tex_prog);
        bind_textured_resources(tb_vram_texture(), tb_clut_texture(), s_tb_hd_tex);
        p_glUniform1i(s_uMaskSet, s_tb_mask);
        glr::depth_apply_ex(s_tb_depth, 1, n);
        tex_draw_passes_ex(n, s_tb_semi, s_tb_mask, s_mask_check, 1);
        glr::depth_restore_ex(s_tb_depth, 1);
    }
    far_view_end(far);
    glr::WideCmd wrec{};
    wrec.kind = 1;
    wrec.semi = int8_t(s_tb_semi < 0 ? -1 : s_tb_semi);
    wrec.mask_set = uint8_t(s_tb_mask ? 1 : 0);
    wrec.mask_check = uint8_t(s_mask_check ? 1 : 0);
    wrec.depth = uint8_t(s_tb_depth);
    wrec.near = uint8_t(near ? 1 : 0);
    wrec.direct = uint8_t(direct ? 1 : 0);
    wrec.vram_tex = tb_vram_texture();
    wrec.palette_tex = tb_clut_texture();
    wrec.hd_tex = s_tb_hd_tex;
    wide_batch_draw(prog, s_tb, n, kTexFloats, gate, &wrec, [&] {
        p_glBindVertexArray(s_tex_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
        if (near) {
            tex_draw_near(n, direct);
        } else {
            bind_textured_resources(tb_vram_texture(), tb_clut_texture(), s_tb_hd_tex);
            p_glUniform1i(s_uMaskSet, s_tb_mask);
            glr::depth_apply_ex(s_tb_depth, 1, n);
            tex_draw_passes_ex(n, s_tb_semi, s_tb_mask, s_mask_check, 0);
            glr::depth_restore_ex(s_tb_depth, 1);
        }
    });
    s_hq_far_cur = far_tri;
    if (s_hiw && s_hiw_n > 0 && s_area_y2 >= s_area_y1) {
        int meets = 0;
        for (int i = 0; i < s_hiw_n; ++i)
            if (!(s_area_x2 < s_hiw_t[i].x0 || s_area_x1 >= s_hiw_t[i].x1)) meets = 1;
        if (meets) {
            const int at = hiw_enqueue(1, s_tb, n, kTexFloats);
            if (at >= 0) {
                HqRecord& r = s_hq[size_t(at)];
                r.blend = uint8_t(s_tb_semi < 0 ? 0xFF : s_tb_semi);
                r.mask_set = uint8_t(s_tb_mask);
                r.vram_tex = tb_vram_texture();
                r.palette_tex = tb_clut_texture();
                r.hd_tex = s_tb_hd_tex;
            } else {
                flush_queue();
            }
        }
    }
    if (s_hiw)
        hist_draw(1, s_tb, n, kTexFloats, s_tb_semi < 0 ? 0xFF : s_tb_semi, s_tb_mask, tb_vram_texture(),
                  tb_clut_texture(), s_tb_hd_tex, s_tb_depth);
    s_hq_far_cur = 0;
    restore_draw_state();
    p_glActiveTexture(GL_TEXTURE0);
}

}  // namespace

namespace glr {

// One deferred wide draw, with its surface bound, viewport and scissor set
// (gl_native_wide.cpp): the batch's own passes as the draw made now runs them.
void wide_cmd_draw(const WideCmd& c, const float* v) {
    const GLuint prog = c.prog;
    const int n = c.count;
    const int stride = c.kind == 1 ? kTexFloats : kGeoFloats;
    p_glUseProgram(prog);
    const int lx = p_glGetUniformLocation(prog, "u_xoff"), lh = p_glGetUniformLocation(prog, "u_xhalf");
    const int ls = p_glGetUniformLocation(prog, "u_xscale"), lc = p_glGetUniformLocation(prog, "u_xcenter");
    p_glUniform1f(lx, c.xoff);
    p_glUniform1f(lh, float(g_wide_w) * 0.5f);
    p_glUniform1f(ls, c.xscale);
    p_glUniform1f(lc, c.xcenter);
    const FarView far =
        c.gate ? FarView{} : far_view_begin(prog, v, n, stride, int(-c.xoff), g_wide_w, s_out_scale);
    if (c.kind == 1) {
        p_glBindVertexArray(s_tex_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
        p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * 108, v, GL_STREAM_DRAW);
        if (c.near) {
            tex_draw_near_ex(n, c.direct, c.vram_tex, c.palette_tex, c.hd_tex, c.semi, c.mask_set, c.mask_check,
                             0, c.depth);
        } else {
            bind_textured_resources(c.vram_tex, c.palette_tex, c.hd_tex);
            p_glUniform1i(s_uMaskSet, c.mask_set);
            depth_apply_ex(c.depth, 1, n);
            tex_draw_passes_ex(n, c.semi, c.mask_set, c.mask_check, 0);
            depth_restore_ex(c.depth, 1);
        }
    } else {
        geo_blend(c.semi);
        flat_stencil(c.mask_set, c.mask_check);
        p_glBindVertexArray(s_geo_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
        p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * kGeoFloats * 4, v, GL_STREAM_DRAW);
        depth_apply_ex(c.depth, 0, n);
        p_glDrawArrays(GL_TRIANGLES, 0, n);
        depth_restore_ex(c.depth, 0);
    }
    far_view_end(far);
    p_glUseProgram(prog);
    p_glUniform1f(ls, 1.0f);
    p_glUniform1f(lc, 0.0f);
    p_glUniform1f(lx, 0.0f);
    p_glUniform1f(lh, 512.0f);
    p_glDisable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    p_glDisable(GL_STENCIL_TEST);
}

// A pixel's bytes R, G, B, A are one little-endian word: each channel's top
// five bits shift into place and alpha's top bit is the mask bit, so a
// whole row converts eight pixels a step (it runs every frame at the read).
void surface_to_native(const uint8_t* src, int step, int n, uint16_t* dst) {
    int x = 0;
#ifdef __SSE2__
    if (step == 1) {
        const __m128i r5 = _mm_set1_epi32(0x1F), g5 = _mm_set1_epi32(0x3E0), b5 = _mm_set1_epi32(0x7C00);
        const __m128i m1 = _mm_set1_epi32(0x8000), bias = _mm_set1_epi16(int16_t(-0x8000));
        const auto conv = [&](__m128i v) {
            const __m128i c = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 3), r5),
                                                        _mm_and_si128(_mm_srli_epi32(v, 6), g5)),
                                           _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 9), b5),
                                                        _mm_and_si128(_mm_srli_epi32(v, 16), m1)));
            return _mm_sub_epi32(c, m1);  // into the signed range the pack keeps
        };
        for (; x + 8 <= n; x += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(x) * 4));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(x) * 4 + 16));
            const __m128i p = _mm_add_epi16(_mm_packs_epi32(conv(a), conv(b)), bias);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), p);
        }
    }
#endif
    for (; x < n; ++x) {
        uint32_t v;
        std::memcpy(&v, src + size_t(x) * size_t(step) * 4, 4);
        dst[x] = uint16_t((v >> 3 & 0x1F) | (v >> 6 & 0x3E0) | (v >> 9 & 0x7C00) | (v >> 16 & 0x8000));
    }
}

void line_to_quad(const float in[12], float out[36]) {
    const float x0 = in[0], y0 = in[1], x1 = in[6], y1 = in[7];
    const float c = x0 + 0.5f, b = x1 + 0.5f;
    float e = y0 + 0.5f;
    const float dx = b - c, dy = y1 + 0.5f - e;
    float o, g, m, l;
    if (std::fabs(dx) >= std::fabs(dy)) {
        o = dx < 0 ? -0.5f : 0.5f;
        g = dx != 0 ? dy * o / dx : 0.0f;
        e -= g;
        m = 0.0f;
        l = 0.5f;
    } else {
        g = dy < 0 ? -0.5f : 0.5f;
        e -= g;
        o = dx * g / dy;
        m = 0.5f;
        l = 0.0f;
    }
    const float E = y1 + 0.5f + g;
    const float pos[6][2] = {{c - o - m, e - l}, {b + o - m, E - l}, {c - o + m, e + l},
                             {b + o - m, E - l}, {c - o + m, e + l}, {b + o + m, E + l}};
    const int end[6] = {0, 1, 0, 1, 0, 1};
    for (int i = 0; i < 6; ++i) {
        const float* src = in + end[i] * 6;
        float* d = out + i * 6;
        d[0] = pos[i][0];
        d[1] = pos[i][1];
        d[2] = src[2];
        d[3] = src[3];
        d[4] = src[4];
        d[5] = src[5];
    }
}

}  // namespace glr

namespace {

// ---- draw split ------------------------------------------------------------
enum class Split { SwOnly, SwThenGpu, GpuOnly, GpuThenSw };

// Who draws a primitive: the software copy, the GPU, or both in order.
Split draw_split(int textured) {
    if (!s_raster_ok) return Split::SwOnly;
    depth24_upload_policy();
    if (!s_raster_ok) return Split::SwOnly;
    // A generated frame or a pass must never reach the CPU copy, whatever
    // keeps the software copy authoritative (a 24-bit picture included).
    if (s_pass_active || s_fg_drawing) return Split::GpuOnly;
    if (s_depth24_skip_up) return Split::SwThenGpu;
    if (s_cpu_auth_dual || s_hd_native_authority)
        return (textured && s_hd_native_authority) ? Split::GpuThenSw : Split::SwThenGpu;
    return Split::GpuOnly;
}

// Runs a software draw, in faithful mode under HD-native authority.
template <class F>
void sw_draw(F&& f) {
    if (s_hd_native_authority) {
        const int prev = sw_faithful_authority();
        sw_set_faithful_authority(1);
        f();
        sw_set_faithful_authority(prev);
    } else {
        f();
    }
}

template <class Sw, class Gpu>
void run_split(int textured, Sw&& sw, Gpu&& gpu) {
    switch (draw_split(textured)) {
        case Split::SwOnly:
            sw_draw(sw);
            break;
        case Split::SwThenGpu:
            sw_draw(sw);
            if (s_raster_ok) gpu();
            break;
        case Split::GpuOnly:
            gpu();
            break;
        case Split::GpuThenSw:
            gpu();
            sw_draw(sw);
            break;
    }
}

int prim_semi() {
    return s_semi_en ? s_semi_mode : -1;
}

float c5(int c) {
    return float((c * 8) & 0xF8) / 255.0f;
}

// Dirty bookkeeping of a drawn box (inclusive, before clipping).
void mark_drawn(int bx0, int by0, int bx1, int by1) {
    ++s_raw_writes;
    int x0 = std::max(bx0, s_area_x1), y0 = std::max(by0, s_area_y1);
    int x1 = std::min(bx1, s_area_x2), y1 = std::min(by1, s_area_y2);
    const int ax0 = x0, ay0 = y0, ax1 = x1, ay1 = y1;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) {
        if (gl_authoritative()) s_gpu_dirty = 1;
    } else {
        rect_grow(&s_pack_dirty, x0, y0, x1, y1);
        if (s_out_scale > 1) rect_grow(&s_stencil_stale, x0, y0, x1, y1);
        if (gl_authoritative()) {
            rect_grow(&s_cpu_dirty, x0, y0, x1, y1);
            s_gpu_dirty = 1;
        }
    }
    coh_record(5, ax0, ay0, ax1, ay1);
}

void clear_triangle_inputs() {
    s_pc_valid = 0;
    s_pq_valid = 0;
    s_projected_uv_valid = 0;
    s_pz_valid = 0;
}

// Box and dirty marks of an untextured primitive.
void geo_prologue(const float* xs, const float* ys, int n, int precise) {
    flush_tex(4391);
    flush_uploads();
    ++s_scene_prims;
    ++s_bdg_prims;
    if (s_ptrace_n < 200) ++s_ptrace_n;
    float mnx = xs[0], mxx = xs[0], mny = ys[0], mxy = ys[0];
    for (int i = 1; i < n; ++i) {
        mnx = std::min(mnx, xs[i]);
        mxx = std::max(mxx, xs[i]);
        mny = std::min(mny, ys[i]);
        mxy = std::max(mxy, ys[i]);
    }
    const int add = precise ? 1 : 0;
    mark_drawn(int(std::floor(mnx)), int(std::floor(mny)), int(std::floor(mxx)) + add, int(std::floor(mxy)) + add);
}

// The six floats of a geometry vertex (line end points and quads use these alone).
void geo_base(float* d, float x, float y, uint16_t c, float alpha) {
    d[0] = x;
    d[1] = y;
    d[2] = c5(c & 31);
    d[3] = c5((c >> 5) & 31);
    d[4] = c5((c >> 10) & 31);
    d[5] = alpha;
}

void geo_vertex(float* d, float x, float y, uint16_t c, float alpha) {
    geo_base(d, x, y, c, alpha);
    std::memset(d + kGeoBase, 0, (kGeoFloats - kGeoBase) * 4);
}

// The triangle's vertices in the native rasterizer's order (stable by y) and
// their colours, written into its three geometry vertices so that the shader
// reproduces the native per-row shading. False when it cannot be packed.
bool geo_native_shading(float* first, const int* xi, const int* yi, const uint16_t* c) {
    int o[3] = {0, 1, 2};
    if (yi[o[1]] < yi[o[0]]) std::swap(o[0], o[1]);
    if (yi[o[2]] < yi[o[1]]) std::swap(o[1], o[2]);
    if (yi[o[1]] < yi[o[0]]) std::swap(o[0], o[1]);
    for (int i = 0; i < 3; ++i)
        if (xi[i] < -16384 || xi[i] > 16383 || yi[i] < -16384 || yi[i] > 16383) return false;
    // Exact edge positions need rows below 2048 per edge.
    if (yi[o[2]] - yi[o[0]] >= 2048) return false;
    int32_t w[8];
    for (int i = 0; i < 3; ++i) {
        w[i] = int32_t(uint32_t(xi[o[i]] + 32768) | (uint32_t(yi[o[i]] + 32768) << 16));
        w[4 + i] = c[o[i]] & 0x7FFF;
    }
    w[3] = 1;
    w[7] = 0;
    for (int v = 0; v < 3; ++v) std::memcpy(first + size_t(v) * kGeoFloats + kGeoBase, w, sizeof w);
    return true;
}

void fb_prepare(int mode, int semi, int need, int state_site, int full_site, int full_limit, int depth = 0,
                int gate = 0) {
    if (s_fb_n > 0 && (s_fb_mode != mode || s_fb_semi != semi || s_fb_mask != s_mask_set || s_fb_gate != gate ||
                       s_fb_depth != depth)) {
        batch_site_note(state_site);
        flush_flat_batch_impl();
    }
    if (s_fb_n > full_limit) {
        batch_site_note(full_site);
        flush_flat_batch_impl();
    }
    (void)need;
    s_fb_mode = mode;
    s_fb_semi = semi;
    s_fb_mask = s_mask_set;
    s_fb_gate = gate;
    s_fb_depth = depth;
}

// The depth clear: both batches out, then one far quad over the drawing
// area that writes depth only. Without a pipeline there is nothing to clear.
void depth_draw_clear() {
    flush_flat(4264);
    flush_tex(4265);
    if (!s_raster_ok) return;
    s_fb_mode = 4;
    s_fb_semi = -1;
    s_fb_mask = s_mask_set;
    s_fb_gate = 0;
    s_fb_depth = 2;
    const float l = float(s_area_x1 - 1024), r = float(s_area_x2 + 1 + 1024);
    const float t = float(s_area_y1), b = float(s_area_y2 + 1);
    const float corner[6][2] = {{l, t}, {r, t}, {l, b}, {r, t}, {r, b}, {l, b}};
    for (int i = 0; i < 6; ++i) {
        geo_vertex(s_fb + size_t(s_fb_n) * kGeoFloats, corner[i][0], corner[i][1], 0, -1.0f);
        ++s_fb_n;
    }
    batch_site_note(4276);
    flush_flat_batch_impl();
}

// Six geometry vertices into the flat batch (a quad as two triangles).
void fb_put_quad(const float q[36]) {
    for (int i = 0; i < 6; ++i) {
        float* d = s_fb + size_t(s_fb_n + i) * kGeoFloats;
        std::memcpy(d, q + i * kGeoBase, kGeoBase * 4);
        std::memset(d + kGeoBase, 0, (kGeoFloats - kGeoBase) * 4);
    }
    s_fb_n += 6;
}

// A rectangle of native pixels (inclusive) as a quad in the flat batch.
void fb_pixel_run(int x0, int y0, int x1, int y1, uint16_t c, float alpha, int semi, int gate = 0) {
    if (x1 < s_area_x1 || x0 > s_area_x2 || y1 < s_area_y1 || y0 > s_area_y2) return;
    fb_prepare(4, semi, 6, 4462, 4464, 8184, 0, gate);
    const float l = float(x0) - 0.5f, r = float(x1) + 0.5f, t = float(y0) - 0.5f, b = float(y1) + 0.5f;
    const float corner[6][2] = {{l, t}, {r, t}, {l, b}, {r, t}, {l, b}, {r, b}};
    for (int i = 0; i < 6; ++i) {
        geo_vertex(s_fb + size_t(s_fb_n) * kGeoFloats, corner[i][0], corner[i][1], c, alpha);
        ++s_fb_n;
    }
}

// At 1x a line is the native rasterizer's pixel sequence: runs of pixels in
// one row or column with one colour, each drawn as a quad, so that lines
// passing between pixel centres pick the same pixels and shades.
void line_pixel_runs(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int shaded, float alpha, int semi,
                     int gate) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int err = dx + dy;
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const int n = std::max({dx, -dy, 1});
    const int a0[3] = {c0 & 31, (c0 >> 5) & 31, (c0 >> 10) & 31};
    const int d[3] = {(c1 & 31) - a0[0], ((c1 >> 5) & 31) - a0[1], ((c1 >> 10) & 31) - a0[2]};
    int64_t acc[3] = {0, 0, 0};
    int rx0 = 0, ry0 = 0, rx1 = -1, ry1 = -1, dir = -1;  // dir: -1 one pixel, 0 row, 1 column
    uint16_t rc = 0;
    int x = x0, y = y0;
    for (;;) {
        uint16_t c = c0;
        if (shaded)
            c = uint16_t((a0[0] + acc[0] / n) | ((a0[1] + acc[1] / n) << 5) | ((a0[2] + acc[2] / n) << 10));
        const bool joins_row = dir != 1 && y == ry0 && (x == rx0 - 1 || x == rx1 + 1);
        const bool joins_col = dir != 0 && x == rx0 && (y == ry0 - 1 || y == ry1 + 1);
        if (rx1 >= rx0 && c == rc && (joins_row || joins_col)) {
            rx0 = std::min(rx0, x), rx1 = std::max(rx1, x);
            ry0 = std::min(ry0, y), ry1 = std::max(ry1, y);
            dir = joins_row ? 0 : 1;
        } else {
            if (rx1 >= rx0) fb_pixel_run(rx0, ry0, rx1, ry1, rc, alpha, semi, gate);
            rx0 = rx1 = x, ry0 = ry1 = y, rc = c, dir = -1;
        }
        if (x == x1 && y == y1) break;
        const int e2 = 2 * err;
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
        for (int k = 0; k < 3; ++k) acc[k] += d[k];
    }
    fb_pixel_run(rx0, ry0, rx1, ry1, rc, alpha, semi, gate);
}

void gpu_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int shaded) {
    const int semi = prim_semi();
    // Above 1x the line's quad reaches into the neighbouring pixels' samples:
    // the dirty box grows by one so the readback covers them.
    const float g = s_out_scale > 1 ? 1.0f : 0.0f;
    const float xs[2] = {float(std::min(x0, x1)) - g, float(std::max(x0, x1)) + g};
    const float ys[2] = {float(std::min(y0, y1)) - g, float(std::max(y0, y1)) + g};
    geo_prologue(xs, ys, 2, 0);
    // A line over the backdrop band is stretched with the backdrop on the wide surface.
    const float ex[2] = {float(x0), float(x1)};
    const int gate = s_wide_only ? 0 : glr::bd_prim_gate(ex, 2);
    float v[12];
    const float a = s_mask_set ? 1.0f : 0.0f;
    geo_base(v, float(x0), float(y0), c0, a);
    geo_base(v + kGeoBase, float(x1), float(y1), c1, a);
    if (s_out_scale > 1) {
        fb_prepare(4, semi, 6, 4462, 4464, 8184, 0, gate);
        if (s_hiw) {
            s_fbl[s_fbl_n].at = s_fb_n;
            std::memcpy(s_fbl[s_fbl_n].v, v, sizeof v);
            ++s_fbl_n;
        }
        float q[36];
        glr::line_to_quad(v, q);
        fb_put_quad(q);
        return;
    }
    line_pixel_runs(x0, y0, c0, x1, y1, c1, shaded, a, semi, gate);
}

// One untextured triangle into the flat batch; `precise_ok` lets the
// per-triangle precision inputs apply (not for rectangle halves).
void gpu_triangle(const int* xi, const int* yi, const uint16_t* c, int precise_ok) {
    const int semi = prim_semi();
    const int pc = precise_ok && s_pc_valid;
    float xs[3], ys[3];
    for (int i = 0; i < 3; ++i) {
        xs[i] = pc ? s_pc_x[i] : float(xi[i]);
        ys[i] = pc ? s_pc_y[i] : float(yi[i]);
    }
    // A grown triangle marks its grown box dirty.
    const int dmode = precise_ok ? glr::pgxp_tri_depth_mode(semi) : 0;
    float bx[3] = {xs[0], xs[1], xs[2]}, by[3] = {ys[0], ys[1], ys[2]}, bary[9];
    const int grown = dmode == 1 && s_pgxp_seam && glr::seam_expand(bx, by, glr::pgxp_seam_width(), bary);
    geo_prologue(grown ? bx : xs, grown ? by : ys, 3, pc);
    if (dmode == 1) glr::depth_before_tri();
    fb_prepare(4, semi, 3, 4556, 4558, 8187, dmode, s_wide_only ? 0 : glr::bd_prim_gate(xs, 3));
    const int pz = precise_ok && s_pc_valid && s_pz_valid;
    float* first = s_fb + size_t(s_fb_n) * kGeoFloats;
    float z[3] = {s_pz[0], s_pz[1], s_pz[2]};
    for (int i = 0; i < 3; ++i) geo_vertex(first + size_t(i) * kGeoFloats, xs[i], ys[i], c[i], 0.0f);
    if (grown) {
        const float inv[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
        glr::seam_attr(bary, first + 2, kGeoFloats, s_pgxp_cpersp ? inv : nullptr);
        glr::seam_sz(bary, z);
        for (int i = 0; i < 3; ++i) {
            first[i * kGeoFloats] = bx[i];
            first[i * kGeoFloats + 1] = by[i];
        }
    }
    for (int i = 0; i < 3; ++i) {
        float a = s_mask_set ? 1.0f : 0.0f;
        if (pz && z[i] > 0) a += 2.0f * (z[i] + (s_pgxp_cpersp ? 65536.0f : 0.0f));
        first[i * kGeoFloats + 5] = a;
    }
    s_fb_n += 3;
    if (precise_ok) glr::pgxp_tri_log_line('G', dmode, semi, pz, first, first + 1, z, kGeoFloats);
    if (off_surface(first, 3, kGeoFloats)) s_fb_far = 1;
    // Flat colours interpolate exactly; only shading needs the native rule.
    if ((((c[0] ^ c[1]) | (c[1] ^ c[2])) & 0x7FFF) && geo_native_shading(first, xi, yi, c)) {
        s_fb_shaded = 1;
        for (int i = 0; i < 3; ++i)
            if (first[i * kGeoFloats] != float(xi[i]) || first[i * kGeoFloats + 1] != float(yi[i])) s_fb_offgrid = 1;
    }
    if (precise_ok) clear_triangle_inputs();
}

// ---- textured primitives ---------------------------------------------------
struct UvLimits {
    int32_t u_min, v_min, u_max, v_max;
};

void tri_axis_limits(const int* xs, const int* ys, int* c, int persp, int* lo, int* hi) {
    int cmin = std::min({c[0], c[1], c[2]}), cmax = std::max({c[0], c[1], c[2]});
    const long D = long(xs[1] - xs[0]) * (ys[2] - ys[0]) - long(xs[2] - xs[0]) * (ys[1] - ys[0]);
    if (!persp && D != 0) {
        const long A = long(c[0]) * (ys[1] - ys[2]) + long(c[1]) * (ys[2] - ys[0]) + long(c[2]) * (ys[0] - ys[1]);
        const long B = long(c[0]) * (xs[2] - xs[1]) + long(c[1]) * (xs[0] - xs[2]) + long(c[2]) * (xs[1] - xs[0]);
        long g = 0;
        if (B == 0)
            g = A;
        else if (A == 0)
            g = B;
        const long og = D > 0 ? g : -g;
        if (og > 0 && cmin < cmax) --cmax;
        if (og < 0 && cmin < cmax) ++cmin;
        if (og < 0)
            for (int i = 0; i < 3; ++i) ++c[i];
    }
    if ((cmin >> 8) == (cmax >> 8)) {
        *lo = cmin & 255;
        *hi = cmax & 255;
    } else {
        *lo = 0;
        *hi = 255;
    }
}

int texture_window_word() {
    return s_tw_mask_x | (s_tw_mask_y << 5) | (s_tw_off_x << 10) | (s_tw_off_y << 15);
}

void gpu_textured_triangle(const int* xs, const int* ys, const int* us_in, const int* vs_in, const float* colours,
                           uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int raw, int semi,
                           const UvLimits* limits) {
    int us[3] = {us_in[0], us_in[1], us_in[2]}, vs[3] = {vs_in[0], vs_in[1], vs_in[2]};
    int filter;
    if (s_selected_bank_tex) {
        filter = 0;
    } else {
        int is3d = s_pc_valid || s_pq_valid;
        if (limits) is3d = is3d && s_projected_uv_valid;
        filter = is3d ? s_tex_filter + (s_tex_lod ? 16 : 0) : (s_tex_filter == 2 ? 0 : s_tex_filter);
    }
    ++s_scene_prims_tex;
    const int page_x = (texpage & 15) * 64, page_y = ((texpage >> 4) & 1) * 256;
    int depth = (texpage >> 7) & 3;
    if (depth == 3) depth = 2;
    UvLimits lim;
    if (limits) {
        lim = *limits;
    } else {
        tri_axis_limits(xs, ys, us, s_pq_valid, &lim.u_min, &lim.u_max);
        tri_axis_limits(xs, ys, vs, s_pq_valid, &lim.v_min, &lim.v_max);
    }
    flush_uploads();
    if (s_pack_dirty.valid) {
        if (!s_selected_bank_tex)
            flush_pack_if_sampling(page_x, page_y, depth, clut_x, clut_y);
        else if (s_selected_bank_live_clut)
            flush_pack_if_sampling(-1, page_y, depth, clut_x, clut_y);
    }
    GpuHdTextureImage hd_img{};
    glr::HdDraw hd{};
    if (s_hd_native_authority && !s_selected_bank_tex) {
        const int32_t bounds[4] = {lim.u_min, lim.v_min, lim.u_max, lim.v_max};
        hd = glr::hd_draw_lookup(texpage, clut_x, clut_y, bounds, uint32_t(texture_window_word()), semi,
                                 s_gl_max_dim, &hd_img);
    }
    const int pc = s_pc_valid;
    float px[3], py[3];
    for (int i = 0; i < 3; ++i) {
        px[i] = pc ? s_pc_x[i] : float(xs[i]);
        py[i] = pc ? s_pc_y[i] : float(ys[i]);
    }
    ++s_scene_prims;
    // A grown triangle marks its grown box dirty.
    const int depth_mode = glr::pgxp_tri_depth_mode(semi);
    float bx[3] = {px[0], px[1], px[2]}, by[3] = {py[0], py[1], py[2]}, bary[9];
    const int grown =
        depth_mode == 1 && s_pgxp_seam && glr::seam_expand(bx, by, glr::pgxp_seam_width(), bary);
    {
        const float mnx = std::min({bx[0], bx[1], bx[2]}), mxx = std::max({bx[0], bx[1], bx[2]});
        const float mny = std::min({by[0], by[1], by[2]}), mxy = std::max({by[0], by[1], by[2]});
        const int add = pc ? 1 : 0;
        mark_drawn(int(std::floor(mnx)), int(std::floor(mny)), int(std::floor(mxx)) + add,
                   int(std::floor(mxy)) + add);
    }
    flush_flat(4684);
    const int gate = glr::bd_prim_gate(px, 3);
    const GlBatchKey k =
        gl_batch_policy_lle(semi, s_mask_check, mod_texture_bank_batchable(s_selected_bank_tex != 0, s_mask_check,
                                                                            uint32_t(semi)));
    const int twin = texture_window_word();
    if (depth_mode == 1) glr::depth_before_tri();
    const GLuint hd_tex = hd.texture;
    if (s_tb_n > 0) {
        int reason = -1;
        if (s_tb_bank != s_selected_bank_tex || s_tb_live != s_selected_bank_live_clut || s_tb_hd_tex != hd_tex ||
            k.must_split)
            reason = 0;
        else if (s_tb_semi != k.key)
            reason = 1;
        else if (s_tb_mask != s_mask_set)
            reason = 2;
        else if (s_mask_check && s_tb_filter != filter)
            reason = 3;
        else if (s_tb_gate != gate)
            reason = 4;
        else if (s_tb_twin != twin && !(!s_mask_check && s_twin_batching))
            reason = 5;
        else if (s_tb_depth != depth_mode)
            reason = 7;
        if (reason >= 0) {
            ++s_batch_reason[reason];
            tex_site_note(4714);
            flush_tex_batch_impl();
        }
    }
    if (s_tb_n > 8187) {
        ++s_batch_reason[6];
        tex_site_note(4716);
        flush_tex_batch_impl();
    }
    if (s_tb_n == 0) {
        s_tb_semi = k.key;
        s_tb_mask = s_mask_set;
        s_tb_filter = filter;
        s_tb_gate = gate;
        s_tb_twin = twin;
        s_tb_depth = depth_mode;
        s_tb_bank = s_selected_bank_tex;
        s_tb_live = s_selected_bank_live_clut;
        s_tb_hd_tex = hd_tex;
    }
    const int pz = pc && s_pz_valid;
    float* first = s_tb + size_t(s_tb_n) * kTexFloats;
    for (int i = 0; i < 3; ++i) {
        float* d = s_tb + size_t(s_tb_n + i) * kTexFloats;
        d[0] = px[i];
        d[1] = py[i];
        d[2] = s_projected_uv_valid ? s_projected_u[i] : float(us[i]);
        d[3] = s_projected_uv_valid ? s_projected_v[i] : float(vs[i]);
        // Modulation uses the colour's top five bits, as the console does.
        for (int k = 0; k < 3; ++k)
            d[4 + k] = float(int(colours[i * 3 + k] * 255.0f + 0.5f) & 0xF8) / 255.0f;
        d[7] = 1.0f;
        if (pz && s_pz[i] > 0) d[7] = -(s_pz[i] + (s_pgxp_cpersp ? 65536.0f : 0.0f));
        d[8] = float(page_x);
        d[9] = float(page_y);
        d[10] = float(clut_x);
        d[11] = float(clut_y);
        d[12] = float(depth);
        d[13] = float(raw ? 1 : 0);
        d[14] = float(lim.u_min);
        d[15] = float(lim.v_min);
        d[16] = float(lim.u_max);
        d[17] = float(lim.v_max);
        d[18] = float(semi + 1);
        d[19] = s_pq_valid ? s_pq[i] : 0.0f;
        d[20] = float(twin);
        for (int k = 0; k < 4; ++k) d[21 + k] = hd_tex ? hd.source[k] : 0.0f;
        d[25] = hd_tex ? float(hd.mode) : 0.0f;
        d[26] = float(filter);
    }
    float z[3] = {s_pz[0], s_pz[1], s_pz[2]};
    if (grown) {
        const float q[3] = {first[19], first[kTexFloats + 19], first[2 * kTexFloats + 19]};
        const float inv[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
        const float uv[3][2] = {{first[2], first[3]},
                                {first[kTexFloats + 2], first[kTexFloats + 3]},
                                {first[2 * kTexFloats + 2], first[2 * kTexFloats + 3]}};
        glr::seam_attr(bary, first + 4, kTexFloats, s_pgxp_cpersp ? (s_pq_valid ? q : inv) : nullptr);
        for (int v = 0; v < 3; ++v) {
            const float* l = bary + v * 3;
            float* d = first + v * kTexFloats;
            float u = 0.0f, w = 0.0f, qs = 0.0f, uq = 0.0f, wq = 0.0f;
            for (int j = 0; j < 3; ++j) {
                u += l[j] * uv[j][0];
                w += l[j] * uv[j][1];
                if (s_pq_valid) {
                    qs += l[j] * q[j];
                    uq += l[j] * q[j] * uv[j][0];
                    wq += l[j] * q[j] * uv[j][1];
                }
            }
            if (s_pq_valid && qs > 1e-12f) {
                u = uq / qs;
                w = wq / qs;
            }
            d[2] = u;
            d[3] = w;
            if (s_pq_valid && qs > 1e-9f) d[19] = qs;
            d[0] = bx[v];
            d[1] = by[v];
        }
        glr::seam_sz(bary, z);
        for (int i = 0; i < 3; ++i)
            if (pz && z[i] > 0) first[i * kTexFloats + 7] = -(z[i] + (s_pgxp_cpersp ? 65536.0f : 0.0f));
    }
    glr::pgxp_tri_log_line('T', depth_mode, semi, pz, first, first + 1, z, kTexFloats);
    if (off_surface(first, 3, kTexFloats)) s_tb_far = 1;
    if (filter != 0) s_tb_near = 0;
    if (depth != 2) s_tb_direct = 0;
    s_tb_n += 3;
    if (k.must_split) {
        tex_site_note(4773);
        flush_tex_batch_impl();
    }
    gpu_hd_textures_release_image(&hd_img);
}

// Texel range of one rectangle axis; may shift the coordinates by one.
void rect_axis(int cs, int ce, int* lo, int* hi, int* c0, int* c1) {
    int A = std::min(cs, ce), B = std::max(cs, ce);
    if (ce > cs && A < B) --B;
    if (ce < cs && A < B) ++A;
    if ((A >> 8) == (B >> 8)) {
        *lo = A & 255;
        *hi = B & 255;
    } else {
        *lo = 0;
        *hi = 255;
    }
    *c0 = cs;
    *c1 = ce;
    if (ce < cs) {
        ++*c0;
        ++*c1;
    }
}

void gpu_textured_rect(int x, int y, int w, int h, int us, int vs, int ue, int ve, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage, int semi) {
    UvLimits lim;
    int U0, U1, V0, V1;
    rect_axis(us, ue, &lim.u_min, &lim.u_max, &U0, &U1);
    rect_axis(vs, ve, &lim.v_min, &lim.v_max, &V0, &V1);
    const float r = float(s_mod_r) / 255.0f, g = float(s_mod_g) / 255.0f, b = float(s_mod_b) / 255.0f;
    const float col[9] = {r, g, b, r, g, b, r, g, b};
    // Rectangles carry no precision inputs of their own.
    const int spc = s_pc_valid, spq = s_pq_valid, spz = s_pz_valid, spu = s_projected_uv_valid;
    s_pc_valid = s_pq_valid = s_pz_valid = s_projected_uv_valid = 0;
    const int x1[3] = {x, x + w, x}, y1[3] = {y, y, y + h}, u1[3] = {U0, U1, U0}, v1[3] = {V0, V0, V1};
    gpu_textured_triangle(x1, y1, u1, v1, col, texpage, clut_x, clut_y, s_mod_raw, semi, &lim);
    const int x2[3] = {x + w, x, x + w}, y2[3] = {y, y + h, y + h}, u2[3] = {U1, U0, U1}, v2[3] = {V0, V1, V1};
    gpu_textured_triangle(x2, y2, u2, v2, col, texpage, clut_x, clut_y, s_mod_raw, semi, &lim);
    s_pc_valid = spc;
    s_pq_valid = spq;
    s_pz_valid = spz;
    s_projected_uv_valid = spu;
}

}  // namespace

namespace {

// ---- staging growth and mask stencils ----------------------------------
// Grows a staging texture to at least w x h (never shrinks). Refuses sizes
// above the GPU limit or a failed allocation, keeping the old size.
int stage_tex_grow(GLuint* tex, GLuint* fbo, int* cw, int* ch, int w, int h, const char* label, int* logged) {
    if (*fbo && *cw >= w && *ch >= h) return 1;
    const int nw = std::max(*cw, w), nh = std::max(*ch, h);
    auto refuse = [&]() {
        if (!*logged) {
            std::printf("karvo: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", label, nw, nh, s_gl_max_dim,
                        *cw, *ch);
            std::fflush(stdout);
            *logged = 1;
        }
        return 0;
    };
    if (s_gl_max_dim > 0 && (nw > s_gl_max_dim || nh > s_gl_max_dim)) return refuse();
    drain_gl_errors();
    GLuint t = make_texture(GL_RGBA8, nw, nh, GL_RGBA, GL_UNSIGNED_BYTE);
    GLuint f = 0;
    if (p_glGetError() != GL_NO_ERROR || !make_fbo(&f, t, 0)) {
        if (f) p_glDeleteFramebuffers(1, &f);
        p_glDeleteTextures(1, &t);
        return refuse();
    }
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    if (*tex) p_glDeleteTextures(1, tex);
    *tex = t;
    *fbo = f;
    *cw = nw;
    *ch = nh;
    return 1;
}

// Rebuilds stencil bit 0 of a target from its colour alpha, through the
// copy scratch in pieces as large as the scratch.
void rebuild_target_stencil(GLuint fbo, int tw, int th) {
    if (!s_scratch_fbo || s_scratch_w <= 0 || s_scratch_h <= 0) return;
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glDisable(GL_SCISSOR_TEST);
    p_glStencilMask(255);
    p_glClearStencil(0);
    p_glClear(GL_STENCIL_BUFFER_BIT);
    for (int y = 0; y < th; y += s_scratch_h) {
        for (int x = 0; x < tw; x += s_scratch_w) {
            const int w = std::min(s_scratch_w, tw - x), h = std::min(s_scratch_h, th - y);
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
            p_glDisable(GL_SCISSOR_TEST);
            p_glBlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            p_glViewport(0, 0, tw, th);
            p_glEnable(GL_SCISSOR_TEST);
            p_glScissor(x, y, w, h);
            p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            p_glEnable(GL_STENCIL_TEST);
            p_glStencilMask(1);
            p_glStencilFunc(GL_ALWAYS, 1, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            p_glUseProgram(s_stencil_prog);
            p_glActiveTexture(GL_TEXTURE0);
            p_glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
            p_glUniform1i(s_uStencilSrc, 0);
            p_glUniform2i(s_uStencilOff, x, y);
            p_glBindVertexArray(s_empty_vao);
            p_glDrawArrays(GL_TRIANGLES, 0, 3);
        }
    }
    restore_neutral_state();
}

// The same for a rectangle of a target, in chunks of at most 2048 x 2048 so
// that the scratch stays small.
void rebuild_target_stencil_tiled(GLuint fbo, int tw, int th, int x, int y, int w, int h) {
    glr::StencilChunk ch[64];
    int n = glr::stencil_chunks(tw, th, x, y, w, h, ch, 64);
    if (n <= 0) return;
    if (!stage_tex_grow(&s_scratch_tex, &s_scratch_fbo, &s_scratch_w, &s_scratch_h, ch[0].w, ch[0].h,
                        "copy/stencil scratch", &s_scratch_refused_logged))
        return;
    for (int i = 0; i < n; ++i) {
        const glr::StencilChunk& c = ch[i];
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
        p_glDisable(GL_SCISSOR_TEST);
        p_glBlitFramebuffer(c.x, c.y, c.x + c.w, c.y + c.h, 0, 0, c.w, c.h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        p_glViewport(0, 0, tw, th);
        p_glEnable(GL_SCISSOR_TEST);
        p_glScissor(c.x, c.y, c.w, c.h);
        p_glStencilMask(1);
        p_glClearStencil(0);
        p_glClear(GL_STENCIL_BUFFER_BIT);
        p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        p_glEnable(GL_STENCIL_TEST);
        p_glStencilFunc(GL_ALWAYS, 1, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        p_glUseProgram(s_stencil_prog);
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
        p_glUniform1i(s_uStencilSrc, 0);
        p_glUniform2i(s_uStencilOff, c.x, c.y);
        p_glBindVertexArray(s_empty_vao);
        p_glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    p_glUniform2i(s_uStencilOff, 0, 0);
    restore_neutral_state();
}

// Stencil bit 0 of every target from its alpha. At 1x whole targets; above,
// only the rectangle that draws may have left behind (the draw path grows
// it), on the surface and on the window tiles it meets. Native-wide
// surfaces join here (whole at 1x, their touched rectangles above).
void rebuild_mask_stencils() {
    flush_queue();
    const int r = s_hr_scale, S = s_out_scale;
    if (S < 2) {
        rebuild_target_stencil(s_hr_fbo, 1024 * r, 512 * r);
        for (int i = 0; i < s_hiw_n; ++i)
            rebuild_target_stencil(s_hiw_t[i].fbo, (s_hiw_t[i].x1 - s_hiw_t[i].x0) * S, 512 * S);
    } else if (s_stencil_stale.valid) {
        const glr::Rect st = s_stencil_stale;
        rebuild_target_stencil_tiled(s_hr_fbo, 1024 * r, 512 * r, st.x0 * r, st.y0 * r, (st.x1 - st.x0 + 1) * r,
                                     (st.y1 - st.y0 + 1) * r);
        if (s_hiw)
            for (int i = 0; i < s_hiw_n; ++i) {
                const glr::Tile& t = s_hiw_t[i];
                const int a = std::max(st.x0, t.x0), b = std::min(st.x1 + 1, t.x1);
                if (a < b)
                    rebuild_target_stencil_tiled(t.fbo, (t.x1 - t.x0) * S, 512 * S, (a - t.x0) * S, st.y0 * S,
                                                 (b - a) * S, (st.y1 - st.y0 + 1) * S);
            }
    }
    if (S >= 2 || g_wide_w > 0) glr::wide_rebuild_mask_stencils(S < 2);
    s_stencil_valid = 1;
    s_stencil_stale.valid = 0;
}

// ---- copies and fills --------------------------------------------------------
// Copies one piece that wraps neither in the source nor in the destination
// into the window tiles (the 1x surface is done by copy_block).
void copy_tiles(int sx, int sy, int dx, int dy, int w, int h, int scratch_x, int scratch_y, GLuint lo_src) {
    if (s_hiw && s_hiw_n > 0) {
        flush_queue();
        const int H = s_out_scale, d = sx - dx;
        int F = 1 << 30, E = -1;
        for (int i = 0; i < s_hiw_n && i < 4; ++i) {
            const int a = std::max(dx, s_hiw_t[i].x0), b = std::min(dx + w, s_hiw_t[i].x1);
            if (a < b) {
                F = std::min(F, a);
                E = std::max(E, b);
            }
        }
        if (F < E) {
            int c = s_gl_max_dim > 0 ? s_gl_max_dim / H : E - F;
            c = std::max(c, 1);
            std::vector<std::pair<int, int>> chunks;
            for (int k = F; k < E; k += c) chunks.push_back({k, std::min(k + c, E)});
            if (d < 0) std::reverse(chunks.begin(), chunks.end());
            uint8_t hi_src[1024];
            for (auto [K, L] : chunks) {
                std::memset(hi_src + K, 0, size_t(L - K));
                int first = 1, have = 1;
                for (int i = 0; i < s_hiw_n && i < 4 && have; ++i) {
                    const glr::Tile& t = s_hiw_t[i];
                    const int N = std::max(K + d, t.x0), O = std::min(L + d, t.x1);
                    if (N >= O) continue;
                    if (first) {
                        first = 0;
                        if (!s_hiw_scratch_fbo ||
                            !stage_tex_grow(&s_hiw_scratch_tex, &s_hiw_scratch_fbo, &s_hiw_scratch_w,
                                            &s_hiw_scratch_h, (L - K) * H, h * H, "high-resolution copy scratch",
                                            &s_hiw_scratch_refused_logged)) {
                            have = 0;
                            break;
                        }
                        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hiw_scratch_fbo);
                        p_glDisable(GL_SCISSOR_TEST);
                    }
                    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
                    p_glBlitFramebuffer((N - t.x0) * H, sy * H, (O - t.x0) * H, (sy + h) * H, (N - d - K) * H, 0,
                                        (O - d - K) * H, h * H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
                    std::memset(hi_src + (N - d), 1, size_t(O - N));
                }
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
                for (int i = 0; i < s_hiw_n && i < 4; ++i) {
                    const glr::Tile& t = s_hiw_t[i];
                    const int k0 = std::max(K, t.x0), e0 = std::min(L, t.x1);
                    if (k0 >= e0) continue;
                    for (int val = 0; val <= 1; ++val) {
                        int started = 0;
                        for (int x = k0; x < e0;) {
                            if (hi_src[x] != val) {
                                ++x;
                                continue;
                            }
                            int xe = x;
                            while (xe < e0 && hi_src[xe] == val) ++xe;
                            if (!started) {
                                if (val == 0)
                                    hiw_blit_begin(t, lo_src, H, t.x0 - dx + scratch_x, -dy + scratch_y, s_mask_set);
                                else
                                    hiw_blit_begin(t, s_hiw_scratch_tex, 1, H * (t.x0 - K), -H * dy, s_mask_set);
                                started = 1;
                            }
                            p_glScissor(H * (x - t.x0), H * dy, H * (xe - x), H * h);
                            blit_quad(float(x), float(dy), float(xe), float(dy + h));
                            blit_mask_passes(s_uBhStpPass, s_mask_set, s_mask_check);
                            x = xe;
                        }
                        if (started) restore_neutral_state();
                    }
                }
            }
        }
    }
}

// Pieces of one axis: runs of [0, n) that wrap neither at the source nor at
// the destination edge (size = 1024 or 512).
int axis_pieces(int s0, int d0, int n, int size, int out[3][2]) {
    int cuts[4] = {0, n, n, n}, nc = 2;
    if (s0 + n > size) cuts[nc++] = size - s0;
    if (d0 + n > size) cuts[nc++] = size - d0;
    std::sort(cuts, cuts + nc);
    int k = 0;
    for (int i = 0; i + 1 < nc; ++i)
        if (cuts[i + 1] > cuts[i]) {
            out[k][0] = cuts[i];
            out[k][1] = cuts[i + 1];
            ++k;
        }
    return k;
}

// Copies a block whose source and destination rows do not overlap in copy
// order: the source is snapshot whole into the scratch, then drawn.
void copy_block(int sx, int sy, int dx, int dy, int w, int h) {
    const int s = s_hr_scale;
    if (!stage_tex_grow(&s_scratch_tex, &s_scratch_fbo, &s_scratch_w, &s_scratch_h, w * s, h * s,
                        "copy/stencil scratch", &s_scratch_refused_logged))
        return;
    int xs[3][2], ys[3][2];
    const int nx = axis_pieces(sx, dx, w, 1024, xs), ny = axis_pieces(sy, dy, h, 512, ys);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    p_glDisable(GL_SCISSOR_TEST);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int ox = xs[i][0], ow = xs[i][1] - ox, oy = ys[j][0], oh = ys[j][1] - oy;
            const int px = (sx + ox) & 1023, py = (sy + oy) & 511;
            p_glBlitFramebuffer(px * s, py * s, (px + ow) * s, (py + oh) * s, ox * s, oy * s, (ox + ow) * s,
                                (oy + oh) * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glViewport(0, 0, 1024 * s, 512 * s);
    p_glEnable(GL_SCISSOR_TEST);
    p_glDisable(GL_BLEND);
    p_glUseProgram(s_blit_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    p_glUniform1i(s_uBlitSrc, 0);
    p_glUniform1i(s_uBlitMaskSet, s_mask_set);
    p_glUniform1i(s_uBlitSrcDiv, 1);
    p_glUniform1f(s_uBlitShift, s_shift_hr);
    p_glBindVertexArray(s_blit_vao);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int ox = xs[i][0], ow = xs[i][1] - ox, oy = ys[j][0], oh = ys[j][1] - oy;
            const int qx = (dx + ox) & 1023, qy = (dy + oy) & 511;
            p_glScissor(qx * s, qy * s, ow * s, oh * s);
            p_glUniform2i(s_uBlitSrcOff, (ox - qx) * s, (oy - qy) * s);
            blit_quad(float(qx), float(qy), float(qx + ow), float(qy + oh));
            blit_mask_passes(s_uBlitStpPass, s_mask_set, s_mask_check);
        }
    restore_neutral_state();
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int ox = xs[i][0], ow = xs[i][1] - ox, oy = ys[j][0], oh = ys[j][1] - oy;
            const int qx = (dx + ox) & 1023, qy = (dy + oy) & 511;
            if (s_hiw && s_hiw_n > 0) copy_tiles((sx + ox) & 1023, (sy + oy) & 511, qx, qy, ow, oh, ox, oy, s_scratch_tex);
            rect_grow(&s_pack_dirty, qx, qy, qx + ow - 1, qy + oh - 1);
            if (gl_authoritative()) rect_grow(&s_cpu_dirty, qx, qy, qx + ow - 1, qy + oh - 1);
        }
    if (s_hiw) hist_copy(sx, sy, dx, dy, w, h);
}

// The guest's VRAM copy: coordinates wrap at the VRAM edges like the
// console's, and rows are copied in order, so a copy that moves down over
// its own source repeats the rows it has already written.
void gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (w < 1 || h < 1) return;
    ++s_raw_writes;
    flush_batches(4940, 4941);
    flush_uploads();
    sx &= 1023;
    sy &= 511;
    dx &= 1023;
    dy &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int band = (dy - sy) & 511;
    if (band > 0 && band < h)
        for (int n = 0; n < h; n += band) copy_block(sx, (sy + n) & 511, dx, (dy + n) & 511, w, std::min(band, h - n));
    else
        copy_block(sx, sy, dx, dy, w, h);
    if (gl_authoritative()) s_gpu_dirty = 1;
    coh_record(3, sx, sy, sx + w - 1, sy + h - 1);
    coh_record(4, dx, dy, dx + w - 1, dy + h - 1);
}

void fill_segment(int x, int y, int w, int h, float r, float g, float b) {
    if (w < 1 || h < 1) return;
    const int s = s_hr_scale;
    p_glScissor(x * s, y * s, w * s, h * s);
    p_glClearColor(r, g, b, 0);
    p_glClearStencil(0);
    p_glStencilMask(255);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    const int x1 = std::min(x + w - 1, 1023), y1 = std::min(y + h - 1, 511);
    if (x1 >= x && y1 >= y) {
        rect_grow(&s_pack_dirty, x, y, x1, y1);
        if (gl_authoritative()) rect_grow(&s_cpu_dirty, x, y, x1, y1);
    }
}

void gpu_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    if (w < 1 || h < 1) return;
    ++s_raw_writes;
    flush_batches(4903, 4904);
    flush_uploads();
    const float k = s_accurate_blend ? 8.0f / 255.0f : 1.0f / 31.0f;
    const float r = float(colour & 31) * k, g = float((colour >> 5) & 31) * k, b = float((colour >> 10) & 31) * k;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int w0 = std::min(w, 1024 - x), h0 = std::min(h, 512 - y);
    struct Piece {
        int x, y, w, h;
    } pieces[4] = {{x, y, w0, h0}, {0, y, w - w0, h0}, {x, 0, w0, h - h0}, {0, 0, w - w0, h - h0}};
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glViewport(0, 0, 1024 * s_hr_scale, 512 * s_hr_scale);
    p_glEnable(GL_SCISSOR_TEST);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    for (const Piece& p : pieces) fill_segment(p.x, p.y, p.w, p.h, r, g, b);
    if (s_hiw && s_hiw_n > 0)
        for (const Piece& p : pieces) hiw_clear_rect(p.x, p.y, p.w, p.h, r, g, b);
    if (s_hiw)
        for (const Piece& p : pieces) hist_fill(p.x, p.y, p.w, p.h, r, g, b);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (gl_authoritative()) s_gpu_dirty = 1;
    GlCohEvent& e = s_coh_ring[s_coh_seq & 0xFFFF];
    e = GlCohEvent{};
    e.frame = uint32_t(s_frame_count);
    e.kind = 2;
    e.x0 = int16_t(x);
    e.y0 = int16_t(y);
    e.x1 = int16_t(x + w - 1);
    e.y1 = int16_t(y + h - 1);
    ++s_coh_seq;
    for (const Piece& p : pieces)
        if (p.w > 0 && p.h > 0) present_dirty_mark(p.x, p.y, p.x + p.w - 1, p.y + p.h - 1);
}

}  // namespace

namespace {

// ---- high-resolution window tiles ----------------------------------------
// Columns a tile's viewport spans: a power of two, so that a vertex lands on
// the same sub-pixel of the tile as of the full surface (x / 2^k is exact);
// the tile itself is the left part of it. Just the tile where that power of
// two would pass the GPU's limit.
int tile_span(const glr::Tile& t) {
    const int w = t.x1 - t.x0;
    int p = 64;
    while (p < w) p *= 2;
    if (s_gl_max_dim > 0 && int64_t(p) * s_out_scale > s_gl_max_dim) return w;
    return p;
}

void set_draw_uniforms(GLuint prog, int shift_loc, float shift, int xoff_loc, float xoff, int xhalf_loc, float xhalf) {
    p_glUseProgram(prog);
    p_glUniform1f(shift_loc, shift);
    p_glUniform1f(xoff_loc, xoff);
    p_glUniform1f(xhalf_loc, xhalf);
}

void canonical_draw_uniforms() {
    set_draw_uniforms(s_geo_prog, s_geo_uShift, s_poly_shift_hr, s_geo_uXoff, 0.0f, s_geo_uXhalf, 512.0f);
    set_draw_uniforms(s_tex_prog, s_tex_uShift, s_shift_hr, s_tex_uXoff, 0.0f, s_tex_uXhalf, 512.0f);
    p_glUseProgram(0);
}

void delete_tile(glr::Tile& t) {
    if (t.fbo) p_glDeleteFramebuffers(1, &t.fbo);
    if (t.rb) p_glDeleteRenderbuffers(1, &t.rb);
    if (t.tex) p_glDeleteTextures(1, &t.tex);
    t = glr::Tile{};
}

const glr::Tile* hiw_alloc_tile(int x0, int x1, unsigned replace) {
    const int s = s_out_scale, S = std::max(s, 1);
    const uint64_t cost = 4096ull * uint64_t(S) * uint64_t(S);
    uint64_t total = cost * uint64_t(x1 - x0);
    int kept = 0;
    for (int i = 0; i < s_hiw_n; ++i)
        if (!(replace & (1u << i))) {
            total += cost * uint64_t(s_hiw_t[i].x1 - s_hiw_t[i].x0);
            ++kept;
        }
    if (kept > 3) return nullptr;
    const int w = (x1 - x0) * s, h = 512 * s;
    if (s_gl_max_dim > 0 && s_gl_max_dim < std::max(w, h)) return nullptr;
    if (s_vram_budget != 0 && s_vram_budget < total) return nullptr;
    drain_gl_errors();
    glr::Tile t{x0, x1, 0, 0, 0};
    t.tex = make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenRenderbuffers(1, &t.rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, t.rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    const int err = p_glGetError() != GL_NO_ERROR;
    if (err || !make_fbo(&t.fbo, t.tex, t.rb)) {
        delete_tile(t);
        if (!s_hiw_refused_logged) {
            std::printf("karvo: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n", w,
                        h);
            std::fflush(stdout);
            s_hiw_refused_logged = 1;
        }
        return nullptr;
    }
    const int r = s_hr_scale;
    if (!hist_replay(t)) {
        p_glDisable(GL_SCISSOR_TEST);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.fbo);
        p_glBlitFramebuffer(x0 * r, 0, x1 * r, 512 * r, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        for (int i = 0; i < s_hiw_n; ++i) {
            const glr::Tile& o = s_hiw_t[i];
            const int a = std::max(x0, o.x0), b = std::min(x1, o.x1);
            if (a >= b) continue;
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, o.fbo);
            p_glBlitFramebuffer((a - o.x0) * s, 0, (b - o.x0) * s, 512 * s, (a - x0) * s, 0, (b - x0) * s, 512 * s,
                                GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    glr::Tile keep[4];
    int nk = 0;
    for (int i = 0; i < s_hiw_n; ++i) {
        if (replace & (1u << i))
            delete_tile(s_hiw_t[i]);
        else
            keep[nk++] = s_hiw_t[i];
    }
    for (int i = 0; i < nk; ++i) s_hiw_t[i] = keep[i];
    s_hiw_t[nk] = t;
    s_hiw_n = nk + 1;
    ++s_hiw_grows;
    rebuild_target_stencil(t.fbo, w, h);
    std::printf("karvo: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, s, w, h,
                (unsigned long long)(cost * uint64_t(x1 - x0) / (1024 * 1024)), s_hiw_n, s_hiw_n == 1 ? "" : "s");
    std::fflush(stdout);
    return &s_hiw_t[s_hiw_n - 1];
}

const glr::Tile* hiw_ensure(int a, int b) {
    a = std::max(a, 0);
    b = std::min(b, 1024);
    if (a >= b) return nullptr;
    flush_queue();
    const int d = a & ~63, e = (b + 63) & ~63;
    const glr::Tile* got = nullptr;
    if (s_hiw_n == 0) {
        got = hiw_alloc_tile(d, e, 0);
    } else {
        for (int i = 0; i < s_hiw_n; ++i)
            if (s_hiw_t[i].x0 <= a && s_hiw_t[i].x1 >= b) return &s_hiw_t[i];
        int ux0 = d, ux1 = e, ox0 = d, ox1 = e;
        unsigned all = 0, over = 0;
        for (int i = 0; i < s_hiw_n; ++i) {
            const glr::Tile& t = s_hiw_t[i];
            all |= 1u << i;
            ux0 = std::min(ux0, t.x0);
            ux1 = std::max(ux1, t.x1);
            if (t.x0 < e && d < t.x1) {
                over |= 1u << i;
                ox0 = std::min(ox0, t.x0);
                ox1 = std::max(ox1, t.x1);
            }
        }
        got = hiw_alloc_tile(ux0, ux1, all);
        if (!got && over && over != all) got = hiw_alloc_tile(ox0, ox1, over);
        if (!got) got = hiw_alloc_tile(d, e, 0);
    }
    if (!got && !s_hiw_refused_logged) {
        std::printf("karvo: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                    "%llu MiB budget); that display presents at 1x\n",
                    d, e, s_out_scale, s_hiw_n, s_hiw_n == 1 ? "" : "s", s_gl_max_dim,
                    (unsigned long long)(s_vram_budget / (1024 * 1024)));
        std::fflush(stdout);
        s_hiw_refused_logged = 1;
    }
    return got;
}

// Appends a draw record with its vertices; returns its index or -1.
int hiw_enqueue(int kind, const float* v, int count, int words) {
    try {
        HqRecord r{};
        r.kind = uint8_t(kind);
        r.first_word = s_hq_v.size();
        r.count = count;
        r.mask_check = uint8_t(s_mask_check);
        r.area_x1 = s_area_x1;
        r.area_y1 = s_area_y1;
        r.area_x2 = s_area_x2;
        r.area_y2 = s_area_y2;
        r.depth_mode = uint8_t(kind == 1 ? s_tb_depth : s_fb_depth);
        r.far = uint8_t(s_hq_far_cur);
        s_hq_v.insert(s_hq_v.end(), v, v + size_t(count) * size_t(words));
        s_hq.push_back(r);
        return int(s_hq.size()) - 1;
    } catch (...) {
        return -1;
    }
}

void hiw_flush_tail() {
    // The deferred wide draws, then the canonical state.
    glr::wide_queue_flush();
    canonical_draw_uniforms();
    restore_neutral_state();
    if (!s_hiw) p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hq.clear();
    s_hq_v.clear();
}

void hiw_flush_queue() {
    const int s = s_out_scale;
    for (int ti = 0; ti < s_hiw_n; ++ti) {
        const glr::Tile& t = s_hiw_t[ti];
        int prepared = 0, last_kind = 0;
        for (const HqRecord& r : s_hq) {
            const int cx0 = std::max(t.x0, r.area_x1), cx1 = std::min(t.x1, r.area_x2 + 1);
            const int cy0 = std::max(r.area_y1, 0), cy1 = std::min(r.area_y2, 511) + 1;
            if (cx0 >= cx1 || cy0 >= cy1) continue;
            if (!prepared) {
                prepared = 1;
                p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
                p_glViewport(0, 0, tile_span(t) * s, 512 * s);
                p_glEnable(GL_SCISSOR_TEST);
                const float xh = float(tile_span(t)) / 2.0f;
                set_draw_uniforms(s_geo_prog, s_geo_uShift, s_poly_shift_hi, s_geo_uXoff, float(-t.x0), s_geo_uXhalf, xh);
                set_draw_uniforms(s_tex_prog, s_tex_uShift, s_shift_hi, s_tex_uXoff, float(-t.x0), s_tex_uXhalf, xh);
                p_glUniform1i(s_uVram, 0);
                p_glActiveTexture(GL_TEXTURE0);
                last_kind = 0;
            }
            p_glScissor((cx0 - t.x0) * s, cy0 * s, (cx1 - cx0) * s, (cy1 - cy0) * s);
            const float* v = s_hq_v.data() + r.first_word;
            if (r.kind == 1) {
                if (last_kind != 1) {
                    p_glUseProgram(s_tex_prog);
                    p_glBindVertexArray(s_tex_vao);
                    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
                }
                bind_textured_resources(r.vram_tex, r.palette_tex, r.hd_tex);
                p_glUniform1i(s_uMaskSet, r.mask_set);
                p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(r.count) * 108, v, GL_STREAM_DRAW);
                // Vertices inside VRAM but past the tile are not clipped on the surface either.
                const FarView far = r.far || !off_surface(v, r.count, kTexFloats)
                                        ? far_view_begin(s_tex_prog, v, r.count, kTexFloats, t.x0, tile_span(t), s)
                                        : FarView{};
                glr::depth_apply_ex(r.depth_mode, 1, r.count);
                tex_draw_passes_ex(r.count, r.blend == 0xFF ? -1 : int(r.blend), r.mask_set, r.mask_check, 0);
                glr::depth_restore_ex(r.depth_mode, 1);
                far_view_end(far);
            } else {
                if (last_kind != 2) {
                    p_glUseProgram(s_geo_prog);
                    p_glBindVertexArray(s_geo_vao);
                    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
                }
                if (r.blend & 0x80)
                    p_glDisable(GL_BLEND);
                else
                    apply_psx_blend(r.blend);
                flat_stencil(r.mask_set, r.mask_check);
                p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(r.count) * kGeoFloats * 4, v, GL_STREAM_DRAW);
                const FarView far = r.far || !off_surface(v, r.count, kGeoFloats)
                                        ? far_view_begin(s_geo_prog, v, r.count, kGeoFloats, t.x0, tile_span(t), s)
                                        : FarView{};
                glr::depth_apply_ex(r.depth_mode, 0, r.count);
                p_glDrawArrays(GL_TRIANGLES, 0, r.count);
                glr::depth_restore_ex(r.depth_mode, 0);
                far_view_end(far);
            }
            last_kind = r.kind;
        }
        if (prepared) restore_neutral_state();
    }
    hiw_flush_tail();
}

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b) {
    if (!s_hiw || s_hiw_n == 0 || w < 1 || h < 1) return;
    flush_queue();
    const int s = s_out_scale;
    for (int i = 0; i < s_hiw_n; ++i) {
        const glr::Tile& t = s_hiw_t[i];
        const int cx0 = std::max(x, t.x0), cx1 = std::min(x + w, t.x1);
        if (cx0 >= cx1) continue;
        p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        p_glViewport(0, 0, (t.x1 - t.x0) * s, 512 * s);
        p_glEnable(GL_SCISSOR_TEST);
        p_glScissor((cx0 - t.x0) * s, y * s, (cx1 - cx0) * s, h * s);
        p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        p_glClearColor(r, g, b, 0);
        p_glClearStencil(0);
        p_glStencilMask(255);
        p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void hiw_blit_begin(const glr::Tile& t, GLuint src, int div, int offx, int offy, int mask_set) {
    const int s = s_out_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    p_glViewport(0, 0, tile_span(t) * s, 512 * s);
    p_glEnable(GL_SCISSOR_TEST);
    p_glDisable(GL_BLEND);
    p_glUseProgram(s_blit_hi_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, src);
    p_glUniform1i(s_uBhSrc, 0);
    p_glUniform1i(s_uBhMaskSet, mask_set);
    p_glUniform1i(s_uBhSrcDiv, div);
    p_glUniform2i(s_uBhSrcOff, offx, offy);
    p_glUniform1f(s_uBhShift, s_shift_hi);
    p_glUniform1f(s_uBhXoff, float(-t.x0));
    p_glUniform1f(s_uBhXhalf, float(tile_span(t)) * 0.5f);
    p_glBindVertexArray(s_blit_vao);
}

// ---- window history ------------------------------------------------------
void hist_start(int has_base) {
    s_hist.clear();
    s_hist_v.clear();
    s_atlas_x = s_atlas_y = s_atlas_row = 0;
    std::memset(s_hist_sampled, 0, sizeof s_hist_sampled);
    s_hist_has_base = has_base;
    s_hist_ok = 1;
}

void hist_drop() {
    hist_start(0);
    s_hist_ok = 0;
    std::vector<HistOp>().swap(s_hist);
    std::vector<float>().swap(s_hist_v);
}

// Draws are kept in window mode while the history is whole and some column
// is still without a tile.
int hist_on() {
    if (!s_hiw || !s_hist_ok || s_hist_replaying) return 0;
    for (int i = 0; i < s_hiw_n; ++i)
        if (s_hiw_t[i].x0 == 0 && s_hiw_t[i].x1 >= 1024) {
            hist_drop();
            return 0;
        }
    return 1;
}

// Tests (and with `mark` sets) the sampled cells under a rectangle of the
// native image: inclusive corners, columns wrap once, rows clamp.
int hist_cells(int x0, int y0, int x1, int y1, int mark) {
    y0 = std::max(y0, 0);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) return 0;
    const int span = std::min(x1 - x0, 1023);
    x0 &= 1023;
    x1 = x0 + span;
    int hit = 0;
    auto piece = [&](int a, int b) {
        const int b0 = a >> 4, b1 = b >> 4;
        const uint64_t bits = (b1 - b0 == 63 ? ~0ull : ((1ull << (b1 - b0 + 1)) - 1)) << b0;
        for (int j = y0 >> 4; j <= (y1 >> 4); ++j) {
            if (s_hist_sampled[j] & bits) hit = 1;
            if (mark) s_hist_sampled[j] |= bits;
        }
    };
    piece(x0, std::min(x1, 1023));
    if (x1 > 1023) piece(0, x1 - 1024);
    return hit;
}

// The native image changed under a rectangle: recorded draws that sampled
// it could not be drawn again as they were.
void hist_raw_written(int x0, int y0, int x1, int y1) {
    if (s_hist_ok && hist_cells(x0, y0, x1, y1, 0)) hist_drop();
}

// Texels of a textured batch (its pages within the sampling bounds, its palettes).
void hist_mark_sampled(const float* v, int count) {
    for (int i = 0; i + 2 < count; i += 3) {
        const float* d = v + size_t(i) * kTexFloats;
        const int px = int(d[8]), py = int(d[9]), cx = int(d[10]), cy = int(d[11]), depth = int(d[12]);
        const int sh = depth == 0 ? 2 : depth == 1 ? 1 : 0;
        if (int(d[20]) != 0) {
            hist_cells(px, py, px + (256 >> sh) - 1, py + 255, 1);
        } else {
            // One texel of margin for filtered reads.
            const int u0 = std::max(int(d[14]) - 1, 0), u1 = std::min(int(d[16]) + 1, 255);
            const int v0 = std::max(int(d[15]) - 1, 0), v1 = std::min(int(d[17]) + 1, 255);
            hist_cells(px + (u0 >> sh), py + v0, px + (u1 >> sh), py + v1, 1);
        }
        if (depth < 2) hist_cells(cx, cy, cx + (depth == 0 ? 16 : 256) - 1, cy, 1);
    }
}

// A batch as it reached the 1x surface. Batches from texture banks or HD
// images end the history: those textures may go before a replay.
void hist_draw(int kind, const float* v, int count, int words, int blend, int mask_set, GLuint vram, GLuint pal,
               GLuint hd, int depth_mode) {
    if (count <= 0 || !hist_on()) return;
    if ((kind == 1 && (vram != s_raw_tex || pal != s_raw_tex || hd != 0)) ||
        s_hist_v.size() + size_t(count) * size_t(words) > kHistWordCap) {
        hist_drop();
        return;
    }
    try {
        HistOp op{};
        op.type = 0;
        HqRecord& r = op.rec;
        r.kind = uint8_t(kind);
        r.blend = uint8_t(blend);
        r.mask_set = uint8_t(mask_set);
        r.mask_check = uint8_t(s_mask_check);
        r.vram_tex = vram;
        r.palette_tex = pal;
        r.hd_tex = hd;
        r.area_x1 = s_area_x1;
        r.area_y1 = s_area_y1;
        r.area_x2 = s_area_x2;
        r.area_y2 = s_area_y2;
        r.first_word = s_hist_v.size();
        r.count = count;
        r.depth_mode = uint8_t(depth_mode);
        r.far = uint8_t(s_hq_far_cur);
        s_hist_v.insert(s_hist_v.end(), v, v + size_t(count) * size_t(words));
        s_hist.push_back(op);
    } catch (...) {
        hist_drop();
        return;
    }
    if (kind == 1) hist_mark_sampled(v, count);
}

void hist_fill(int x, int y, int w, int h, float r, float g, float b) {
    if (w < 1 || h < 1 || !hist_on()) return;
    HistOp op{};
    op.type = 1;
    op.x = x, op.y = y, op.w = w, op.h = h;
    op.r = r, op.g = g, op.b = b;
    try {
        s_hist.push_back(op);
    } catch (...) {
        hist_drop();
    }
}

// Room for w x h pixels in the atlas (rows of shelves), made on first use.
int atlas_take(int w, int h, int* ax, int* ay) {
    if (w > kAtlasW || h > kAtlasH) return 0;
    if (!s_atlas_fbo) {
        drain_gl_errors();
        s_atlas_tex = make_texture(GL_RGBA8, kAtlasW, kAtlasH, GL_RGBA, GL_UNSIGNED_BYTE);
        if (p_glGetError() != GL_NO_ERROR || !make_fbo(&s_atlas_fbo, s_atlas_tex, 0)) {
            if (s_atlas_fbo) p_glDeleteFramebuffers(1, &s_atlas_fbo);
            p_glDeleteTextures(1, &s_atlas_tex);
            s_atlas_fbo = s_atlas_tex = 0;
            return 0;
        }
    }
    if (!s_hist_read_fbo) p_glGenFramebuffers(1, &s_hist_read_fbo);
    if (s_atlas_x + w > kAtlasW) {
        s_atlas_y += s_atlas_row;
        s_atlas_x = s_atlas_row = 0;
    }
    if (s_atlas_y + h > kAtlasH) return 0;
    *ax = s_atlas_x;
    *ay = s_atlas_y;
    s_atlas_x += w;
    s_atlas_row = std::max(s_atlas_row, h);
    return 1;
}

// Copies w x h pixels of a 1x texture into the atlas.
void atlas_put(GLuint src, int x, int y, int w, int h, int ax, int ay) {
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hist_read_fbo);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, src, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_atlas_fbo);
    p_glBlitFramebuffer(x, y, x + w, y + h, ax, ay, ax + w, ay + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hist_read_fbo);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// An upload rectangle (inclusive), its pixels taken from the upload texture.
void hist_upload(const glr::Rect& r) {
    if (!hist_on()) return;
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    int ax = 0, ay = 0;
    if (!atlas_take(w, h, &ax, &ay)) {
        hist_drop();
        return;
    }
    atlas_put(s_up_tex, r.x0, r.y0, w, h, ax, ay);
    HistOp op{};
    op.type = 2;
    op.x = r.x0, op.y = r.y0, op.w = w, op.h = h;
    op.ax = ax, op.ay = ay;
    try {
        s_hist.push_back(op);
    } catch (...) {
        hist_drop();
    }
}

// A copy block, its source as the copy scratch holds it at 1x.
void hist_copy(int sx, int sy, int dx, int dy, int w, int h) {
    if (!hist_on()) return;
    int ax = 0, ay = 0;
    if (s_hr_scale != 1 || !atlas_take(w, h, &ax, &ay)) {
        hist_drop();
        return;
    }
    atlas_put(s_scratch_tex, 0, 0, w, h, ax, ay);
    HistOp op{};
    op.type = 3;
    op.mask_set = uint8_t(s_mask_set);
    op.mask_check = uint8_t(s_mask_check);
    op.x = dx, op.y = dy, op.w = w, op.h = h, op.sx = sx, op.sy = sy;
    op.ax = ax, op.ay = ay;
    try {
        s_hist.push_back(op);
    } catch (...) {
        hist_drop();
    }
}

// A whole upload: the history starts again from the 1x surface it left.
void hist_base_from_surface() {
    if (!s_hiw || s_hr_scale != 1) return;
    if (!s_hist_base_fbo) {
        drain_gl_errors();
        s_hist_base_tex = make_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
        if (p_glGetError() != GL_NO_ERROR || !make_fbo(&s_hist_base_fbo, s_hist_base_tex, 0)) {
            if (s_hist_base_fbo) p_glDeleteFramebuffers(1, &s_hist_base_fbo);
            p_glDeleteTextures(1, &s_hist_base_tex);
            s_hist_base_fbo = s_hist_base_tex = 0;
            hist_drop();
            return;
        }
    }
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hist_base_fbo);
    p_glBlitFramebuffer(0, 0, 1024, 512, 0, 0, 1024, 512, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    hist_start(1);
    hist_on();
}

void hist_release() {
    if (s_hist_base_fbo) p_glDeleteFramebuffers(1, &s_hist_base_fbo);
    if (s_hist_base_tex) p_glDeleteTextures(1, &s_hist_base_tex);
    if (s_atlas_fbo) p_glDeleteFramebuffers(1, &s_atlas_fbo);
    if (s_atlas_tex) p_glDeleteTextures(1, &s_atlas_tex);
    if (s_hist_read_fbo) p_glDeleteFramebuffers(1, &s_hist_read_fbo);
    s_hist_base_fbo = s_hist_base_tex = s_atlas_fbo = s_atlas_tex = s_hist_read_fbo = 0;
    hist_drop();
}

void hist_replay_upload(const glr::Tile& t, const HistOp& op) {
    const int H = s_out_scale;
    const int a = std::max(op.x, t.x0), b = std::min(op.x + op.w, t.x1);
    if (a >= b) return;
    hiw_blit_begin(t, s_atlas_tex, H, t.x0 + op.ax - op.x, op.ay - op.y, 0);
    p_glScissor((a - t.x0) * H, op.y * H, (b - a) * H, op.h * H);
    blit_quad(float(op.x), float(op.y), float(op.x + op.w), float(op.y + op.h));
    blit_mask_passes(s_uBhStpPass, 0, 0);
    restore_neutral_state();
}

void hist_replay_copy(const HistOp& op) {
    int xs[3][2], ys[3][2];
    const int nx = axis_pieces(op.sx, op.x, op.w, 1024, xs), ny = axis_pieces(op.sy, op.y, op.h, 512, ys);
    const int ms = s_mask_set, mc = s_mask_check;
    s_mask_set = op.mask_set;
    s_mask_check = op.mask_check;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int ox = xs[i][0], ow = xs[i][1] - ox, oy = ys[j][0], oh = ys[j][1] - oy;
            copy_tiles((op.sx + ox) & 1023, (op.sy + oy) & 511, (op.x + ox) & 1023, (op.y + oy) & 511, ow, oh,
                       op.ax + ox, op.ay + oy, s_atlas_tex);
        }
    s_mask_set = ms;
    s_mask_check = mc;
}

// Draws a new tile from the history instead of stretching the 1x surface;
// 0 when there is no history to draw from. The other tiles sit out.
int hist_replay(const glr::Tile& t) {
    if (!s_hiw || !s_hist_ok || s_hist_replaying) return 0;
    const int s = s_out_scale, w = (t.x1 - t.x0) * s, h = 512 * s;
    GLint depth_write = GL_TRUE;
    p_glGetIntegerv(GL_DEPTH_WRITEMASK, &depth_write);
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    p_glDisable(GL_SCISSOR_TEST);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glDepthMask(GL_TRUE);
    p_glStencilMask(255);
    p_glClearColor(0, 0, 0, 0);
    p_glClearStencil(0);
    p_glClearDepth(1.0);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    p_glDepthMask(GLboolean(depth_write));
    if (s_hist_has_base) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hist_base_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.fbo);
        p_glBlitFramebuffer(t.x0, 0, t.x1, 512, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        rebuild_target_stencil(t.fbo, w, h);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glr::Tile saved[4];
    const int saved_n = s_hiw_n;
    for (int i = 0; i < 4; ++i) saved[i] = s_hiw_t[i];
    s_hiw_t[0] = t;
    s_hiw_n = 1;
    s_hist_replaying = 1;
    int ok = 1;
    try {
        for (const HistOp& op : s_hist) {
            switch (op.type) {
                case 0: {
                    HqRecord r = op.rec;
                    const size_t words = size_t(r.count) * size_t(r.kind == 1 ? kTexFloats : kGeoFloats);
                    r.first_word = s_hq_v.size();
                    s_hq_v.insert(s_hq_v.end(), s_hist_v.begin() + ptrdiff_t(op.rec.first_word),
                                  s_hist_v.begin() + ptrdiff_t(op.rec.first_word + words));
                    s_hq.push_back(r);
                    break;
                }
                case 1:
                    hiw_clear_rect(op.x, op.y, op.w, op.h, op.r, op.g, op.b);
                    break;
                case 2:
                    flush_queue();
                    hist_replay_upload(t, op);
                    break;
                default:
                    hist_replay_copy(op);
                    break;
            }
        }
    } catch (...) {
        ok = 0;
        s_hq.clear();
        s_hq_v.clear();
    }
    flush_queue();
    s_hist_replaying = 0;
    s_hiw_n = saved_n;
    for (int i = 0; i < 4; ++i) s_hiw_t[i] = saved[i];
    return ok;
}

}  // namespace

namespace {

// ---- GL_BACKEND slots --------------------------------------------------------
void glb_init(uint16_t* vram) {
    s_vram = vram;
    gpu_hd_textures_bind_vram(vram);
    sw_renderer_init(vram);
}
void glb_set_scale(int scale) {
    s_req_scale = std::clamp(scale, 1, 32);
    sw_renderer_set_scale(1);
}
int glb_scale(void) {
    return s_out_scale;
}
void glb_set_texture_filter(int mode) {
    s_tex_filter = (mode >= 0 && mode <= 3) ? mode : 0;
    sw_set_texture_filter(mode != 0);
}
int glb_texture_filter(void) {
    return s_tex_filter;
}
void glb_set_semi_transparency(int enabled, int mode) {
    s_semi_en = enabled;
    s_semi_mode = mode & 3;
    sw_set_semi_transparency(enabled, mode);
}
void glb_set_mask_bits(int set, int check) {
    const int c = check ? 1 : 0;
    if (c != s_mask_check) {
        flush_batches(5065, 5066);
        if (c && s_raster_ok) {
            if (s_up_nrects > 0) {
                flush_cpu_upload();
                if (!s_stencil_valid && s_raster_ok) rebuild_mask_stencils();
            } else if (!s_stencil_valid) {
                rebuild_mask_stencils();
            }
        }
    }
    s_mask_check = c;
    s_mask_set = set ? 1 : 0;
    sw_set_mask_bits(set, check);
}
void glb_set_texture_window(uint32_t word) {
    s_tw_mask_x = int(word & 31);
    s_tw_mask_y = int((word >> 5) & 31);
    s_tw_off_x = int((word >> 10) & 31);
    s_tw_off_y = int((word >> 15) & 31);
    sw_set_texture_window(word);
}
void glb_set_color_modulation(int r, int g, int b, int raw) {
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw;
    sw_set_color_modulation(r, g, b, raw);
}
void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    s_pc_valid = valid != 0;
    if (valid) {
        const float k = 1.0f / 65536.0f;
        s_pc_x[0] = float(x0) * k;
        s_pc_y[0] = float(y0) * k;
        s_pc_x[1] = float(x1) * k;
        s_pc_y[1] = float(y1) * k;
        s_pc_x[2] = float(x2) * k;
        s_pc_y[2] = float(y2) * k;
    }
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}
void glb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    s_pq_valid = valid && q0 > 0 && q1 > 0 && q2 > 0;
    s_pq[0] = q0;
    s_pq[1] = q1;
    s_pq[2] = q2;
    sw_set_perspective_triangle(valid, q0, q1, q2);
}
void glb_set_depth_triangle(int valid, float z0, float z1, float z2) {
    s_pz_valid = valid && z0 > 0 && z1 > 0 && z2 > 0;
    s_pz[0] = z0;
    s_pz[1] = z1;
    s_pz[2] = z2;
}
void glb_set_draw_area(int x1, int y1, int x2, int y2) {
    flush_batches(5113, 5113);
    if (s_depth_used && (x1 != s_area_x1 || y1 != s_area_y1 || x2 != s_area_x2 || y2 != s_area_y2)) {
        s_depth_need_clear = 1;
        s_depth_need_reason = 1;
    }
    s_area_x1 = x1;
    s_area_y1 = y1;
    s_area_x2 = x2;
    s_area_y2 = y2;
    sw_set_draw_area(x1, y1, x2, y2);
}
void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    sw_get_draw_area(x1, y1, x2, y2);
}
void glb_set_draw_offset(int x, int y) {
    flush_batches(5115, 5115);
    s_off_x = x;
    s_off_y = y;
    sw_set_draw_offset(x, y);
}

void glb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    if (s_pass_active && gl_renderer_pass_refuse_write("fill", x, y, w, h)) return;
    if (s_depth_used) {
        s_depth_need_clear = 1;
        s_depth_need_reason = 2;
    }
    run_split(1, [&] { sw_fill_rect(x, y, w, h, colour); }, [&] { gpu_fill_rect(x, y, w, h, colour); });
}
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (s_pass_active && gl_renderer_pass_refuse_write("copy", dx, dy, w, h)) return;
    run_split(1, [&] { sw_copy_rect(sx, sy, dx, dy, w, h); }, [&] { gpu_copy_rect(sx, sy, dx, dy, w, h); });
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    run_split(
        0, [&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c); },
        [&] {
            const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
            const uint16_t cs[3] = {c, c, c};
            gpu_triangle(xs, ys, cs, 1);
        });
}
void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2) {
    run_split(
        0, [&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); },
        [&] {
            const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
            const uint16_t cs[3] = {c0, c1, c2};
            gpu_triangle(xs, ys, cs, 1);
        });
}
void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
    run_split(
        0, [&] { sw_draw_flat_rect(x, y, w, h, c); },
        [&] {
            if (w < 1 || h < 1) return;
            const uint16_t cs[3] = {c, c, c};
            // A rectangle over the whole 4:3 picture fills the whole wide width.
            const int cw = g_wide_w - 2 * g_wide_off;
            const int full = g_wide_cur && cw > 0 && x <= g_wide_cur_base && x + w - g_wide_cur_base >= cw;
            if (full) {
                flush_flat(3131);
                s_wide_suppress = 1;
            }
            const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
            gpu_triangle(xa, ya, cs, 0);
            const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
            gpu_triangle(xb, yb, cs, 0);
            if (!full) return;
            flush_flat(3132);
            s_wide_suppress = 0;
            s_wide_only = 1;
            const glr::WideView view = glr::wide_view();
            const int l = g_wide_cur_base - g_wide_off - view.shift, r = l + g_wide_w;
            const int xc[3] = {l, r, l}, xd[3] = {r, l, r};
            gpu_triangle(xc, ya, cs, 0);
            gpu_triangle(xd, yb, cs, 0);
            flush_flat(3133);
            s_wide_only = 0;
        });
}
void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
    run_split(0, [&] { sw_draw_line(x0, y0, x1, y1, c); }, [&] { gpu_line(x0, y0, c, x1, y1, c, 0); });
}
void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    run_split(0, [&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); }, [&] { gpu_line(x0, y0, c0, x1, y1, c1, 1); });
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    run_split(
        1, [&] { sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage); },
        [&] {
            const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
            const float r = float(s_mod_r) / 255.0f, g = float(s_mod_g) / 255.0f, b = float(s_mod_b) / 255.0f;
            const float col[9] = {r, g, b, r, g, b, r, g, b};
            gpu_textured_triangle(xs, ys, us, vs, col, texpage, clut_x, clut_y, s_mod_raw, prim_semi(), nullptr);
        });
    clear_triangle_inputs();
}
void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw) {
    run_split(
        1,
        [&] {
            sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                             clut_y, texpage, raw);
        },
        [&] {
            const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
            const uint32_t cs[3] = {c0, c1, c2};
            float col[9];
            for (int i = 0; i < 3; ++i) {
                col[i * 3 + 0] = float(cs[i] & 0xFF) / 255.0f;
                col[i * 3 + 1] = float((cs[i] >> 8) & 0xFF) / 255.0f;
                col[i * 3 + 2] = float((cs[i] >> 16) & 0xFF) / 255.0f;
            }
            gpu_textured_triangle(xs, ys, us, vs, col, texpage, clut_x, clut_y, raw, prim_semi(), nullptr);
        });
    clear_triangle_inputs();
}
void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage) {
    run_split(
        1, [&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage); },
        [&] {
            if (w > 0 && h > 0) gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, texpage, prim_semi());
        });
}
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage) {
    run_split(
        1, [&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage); },
        [&] {
            if (w >= 1 && h >= 1) gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage, prim_semi());
        });
}

void policy_and_readback() {
    if (!s_raster_ok) return;
    depth24_upload_policy();
    ensure_cpu();
}
int glb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    policy_and_readback();
    return sw_render_display(out, pitch, x, y, w, h);
}
int glb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    policy_and_readback();
    return sw_render_display_hires(out, pitch, x, y, w, h);
}
void glb_vram_write(int x, int y, uint16_t pixel) {
    if (s_pass_active && gl_renderer_pass_refuse_write("pixel", x & 1023, y & 511, 1, 1)) return;
    if (s_raster_ok) depth24_upload_policy();
    sw_vram_write(x, y, pixel);
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}
uint16_t glb_vram_read(int x, int y) {
    policy_and_readback();
    return sw_vram_read(x, y);
}
void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    if (s_pass_active && gl_renderer_pass_refuse_write("upload", x, y, w, h)) return;
    if (s_raster_ok) depth24_upload_policy();
    sw_vram_transfer_in(x, y, w, h, src);
    int queued = 1;
    if (s_depth24_skip_up && gpu_display_is_depth24() && w > 0 && h > 0) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        const int span = std::max(int((d.width * 3 + 1) / 2), 8), H = std::max(int(d.height), 1);
        const int dx = int(d.display_x & 1023), dy = int(d.display_y & 511);
        const int tx = x & 1023, ty = y & 511;
        const int overlaps = tx < dx + span && tx + w > dx && ty < dy + H && ty + h > dy;
        const int big = w > 256 || h > 256;
        const int shaped = (h >= H - 8 && h <= H + 16 && w >= span * 3 / 4) || (w * h >= span * H / 2);
        if (big && overlaps && shaped) {
            if (w >= 1024 && h >= 512) {
                up_add_transfer(x, y, w, h);
                s_d24_skip_fb.valid = 0;
            }
            depth24_mark_scanout_band();
            queued = 0;
        }
    }
    if (queued) up_add_transfer(x, y, w, h);
    coh_record(9, x, y, x + w - 1, y + h - 1);
}
void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    policy_and_readback();
    sw_vram_transfer_out(x, y, w, h, dst);
}

}  // namespace

extern "C" const GpuBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glr::glb_wide_configure,
    glr::glb_wide_set_view,
    glr::glb_wide_set_target,
    glr::glb_wide_disable_target,
    glr::glb_wide_clear,
    glr::glb_wide_clear_margins,
    glr::glb_render_wide_display,
    glr::glb_wide_dump_full,
    glb_set_depth_triangle,
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
};

namespace glr {

void hd_cache_evict_flush() {
    if (!s_raster_ok) return;
    flush_batches(3496, 3496);
    flush_queue();
}

ScalePlan plan_scale(int req, int max_dim, uint64_t budget, int window_switch, char* line, int line_size) {
    if (line && line_size > 0) line[0] = 0;
    req = std::clamp(req, 1, 32);
    const uint64_t mib4 = 4ull << 20;
    int S = req, reason = 0;
    while (S > 1) {
        const int tex = max_dim > 0 && 1024 * S > max_dim;
        const int mem = budget > 0 && uint64_t(S) * uint64_t(S) * mib4 > budget;
        if (!tex && !mem) break;
        reason |= (tex ? 1 : 0) | (mem ? 2 : 0);
        --S;
    }
    ScalePlan p{S, S, 0, reason};
    const unsigned long long budget_mib = (unsigned long long)(budget / (1024 * 1024));
    if (req > 1 && window_switch >= 0) {
        int N = std::min(req, 32);
        while (N > 1 && ((max_dim > 0 && 512 * N > max_dim) ||
                         (budget > 0 && uint64_t(N) * uint64_t(N) * 1310720ull > budget)))
            --N;
        if (N >= 2 && (window_switch == 1 || N > S)) {
            if (line)
                std::snprintf(line, size_t(line_size),
                              "karvo: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture "
                              "%d, budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution "
                              "window)\n",
                              req, S, max_dim, budget_mib, N);
            return {1, N, 1, N < req ? 1 : 0};
        }
    }
    if (S != req && line)
        std::snprintf(line, size_t(line_size),
                      "karvo: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n", req,
                      S, (reason & 1) ? "texture limit " : "", (reason & 2) ? "memory budget " : "", "", max_dim,
                      budget_mib);
    return p;
}

void up_add(int x0, int y0, int x1, int y1) {
    ::up_add(x0, y0, x1, y1);
}
void up_add_transfer(int x, int y, int w, int h) {
    ::up_add_transfer(x, y, w, h);
}
int up_count() {
    return s_up_nrects;
}
Rect up_rect(int i) {
    return (i >= 0 && i < s_up_nrects) ? s_up_rects[i] : Rect{};
}
void up_clear() {
    s_up_nrects = 0;
}
void blend_constants(int accurate, float* half, float* quarter) {
    const int prev = s_accurate_blend;
    s_accurate_blend = accurate ? 1 : 0;
    if (half) *half = half_constant();
    if (quarter) *quarter = quarter_constant();
    s_accurate_blend = prev;
}
void site_note(int table, int code) {
    site_note_in(table ? 1 : 0, code);
}
void sites_reset() {
    std::memset(s_batch_sites, 0, sizeof s_batch_sites);
}
const Tile* hiw_ensure(int x0, int x1) {
    if (!s_raster_ok || !s_hiw) return nullptr;
    flush_batches(6150, 6151);
    return ::hiw_ensure(x0, x1);
}
int hiw_tile_count() {
    return s_hiw_n;
}
void set_proc_loader(ProcLoader loader) {
    s_loader = loader;
}

}  // namespace glr

namespace {

int load_entry_points() {
    int ok = 1;
#define GL_LOAD_REQ(type, name)                                     \
    p_##name = reinterpret_cast<type>(load_proc(#name));            \
    if (!p_##name) ok = 0;
#define GL_LOAD_OPT(type, name) p_##name = reinterpret_cast<type>(load_proc(#name));
    GL_REQUIRED_LIST(GL_LOAD_REQ)
    GL_BASE_LIST(GL_LOAD_REQ)
    GL_OPTIONAL_LIST(GL_LOAD_OPT)
#undef GL_LOAD_REQ
#undef GL_LOAD_OPT
    return ok;
}

int env_window_switch() {
    const char* e = std::getenv("PSX_GL_HIRES_WINDOW");
    if (e && e[0] == '1') return 1;
    if (e && e[0] == '0') return -1;
    return 0;
}

uint64_t env_budget() {
    const char* e = std::getenv("PSX_GL_VRAM_BUDGET_MB");
    if (!e || !e[0]) return 0x80000000ull;
    uint64_t v = 0;
    for (const char* p = e; *p; ++p) {
        if (*p < '0' || *p > '9') return 0x80000000ull;
        if (v <= 16777216ull) v = v * 10 + uint64_t(*p - '0');
    }
    return v * (1024ull * 1024ull);
}

int pipeline_failure() {
    std::printf("karvo: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
    std::fflush(stdout);
    if (s_ctx) psdl::GL_DestroyContext(s_ctx);
    s_ctx = nullptr;
    s_raster_ok = 0;
    std::free(s_conv);
    s_conv = nullptr;
    return 0;
}

void setup_vertex_layouts() {
    p_glGenVertexArrays(1, &s_geo_vao);
    p_glGenBuffers(1, &s_geo_vbo);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    p_glEnableVertexAttribArray(0);
    p_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, kGeoFloats * 4, reinterpret_cast<void*>(0));
    p_glEnableVertexAttribArray(1);
    p_glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, kGeoFloats * 4, reinterpret_cast<void*>(8));
    for (GLuint l = 2; l < 4; ++l) {
        p_glEnableVertexAttribArray(l);
        p_glVertexAttribIPointer(l, 4, GL_INT, kGeoFloats * 4, reinterpret_cast<void*>(intptr_t(24 + 16 * (l - 2))));
    }

    p_glGenVertexArrays(1, &s_tex_vao);
    p_glGenBuffers(1, &s_tex_vbo);
    p_glBindVertexArray(s_tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    struct Attr {
        int loc, n, off;
    };
    const Attr attrs[] = {{0, 2, 0},  {1, 2, 8},  {2, 4, 16}, {3, 2, 32},  {4, 2, 40},  {5, 1, 48},  {6, 1, 52},
                          {7, 4, 56}, {8, 1, 72}, {9, 1, 76}, {10, 1, 80}, {11, 4, 84}, {12, 1, 100}, {13, 1, 104}};
    for (const Attr& a : attrs) {
        p_glEnableVertexAttribArray(GLuint(a.loc));
        p_glVertexAttribPointer(GLuint(a.loc), a.n, GL_FLOAT, GL_FALSE, 108, reinterpret_cast<void*>(intptr_t(a.off)));
    }

    p_glGenVertexArrays(1, &s_blit_vao);
    p_glGenBuffers(1, &s_blit_vbo);
    p_glBindVertexArray(s_blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    p_glEnableVertexAttribArray(0);
    p_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, reinterpret_cast<void*>(0));

    p_glGenVertexArrays(1, &s_empty_vao);
    p_glBindVertexArray(0);
    p_glBindBuffer(GL_ARRAY_BUFFER, 0);
}

int loc(GLuint prog, const char* name) {
    return p_glGetUniformLocation(prog, name);
}

void delete_surfaces() {
    if (s_hr_fbo) p_glDeleteFramebuffers(1, &s_hr_fbo);
    if (s_scratch_fbo) p_glDeleteFramebuffers(1, &s_scratch_fbo);
    if (s_hr_rb) p_glDeleteRenderbuffers(1, &s_hr_rb);
    if (s_hr_tex) p_glDeleteTextures(1, &s_hr_tex);
    if (s_scratch_tex) p_glDeleteTextures(1, &s_scratch_tex);
    s_hr_fbo = s_scratch_fbo = s_hr_rb = s_hr_tex = s_scratch_tex = 0;
    s_scratch_w = s_scratch_h = 0;
}

// Allocates the surface at s_hr_scale, retrying one scale lower on failure.
int allocate_surfaces() {
    for (;;) {
        const int S = s_hr_scale;
        drain_gl_errors();
        s_hr_tex = make_texture(GL_RGBA8, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE);
        s_scratch_w = S <= 2 ? 1024 * S : 2048;
        s_scratch_h = S <= 2 ? 512 * S : std::min(512 * S, 2048);
        s_scratch_tex = make_texture(GL_RGBA8, s_scratch_w, s_scratch_h, GL_RGBA, GL_UNSIGNED_BYTE);
        p_glGenRenderbuffers(1, &s_hr_rb);
        p_glBindRenderbuffer(GL_RENDERBUFFER, s_hr_rb);
        p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * S, 512 * S);
        p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
        int ok = p_glGetError() == GL_NO_ERROR;
        if (ok) {
            const int a = make_fbo(&s_hr_fbo, s_hr_tex, s_hr_rb);
            const int b = make_fbo(&s_scratch_fbo, s_scratch_tex, 0);
            ok = a && b && p_glGetError() == GL_NO_ERROR;
        }
        if (ok) {
            for (auto& t : s_raw_apart) t = ~0ull;
            return 1;
        }
        delete_surfaces();
        if (S <= 1) return 0;
        std::printf("karvo: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * S, 512 * S, S,
                    S - 1);
        std::fflush(stdout);
        ++s_scale_alloc_retries;
        s_hr_scale = s_out_scale = S - 1;
    }
}

void reset_coherence() {
    s_pack_dirty = s_stencil_stale = s_cpu_dirty = glr::Rect{};
    s_up_nrects = 0;
    up_add(0, 0, 1023, 511);
    s_gpu_dirty = 0;
    for (auto& w : s_present_dirty) w = ~0ull;
    glr::wide_reset();
    s_stencil_valid = 1;
    s_last_present_path = -1;
    s_alloc_scale = 0;
    glr::dyn_reset();
}

// Shifts and u_shift of the draw programs at a surface scale, as set-up makes them.
void set_scale_uniforms(int scale) {
    s_shift_hr = s_shift_hi = 0.5f / float(scale) - 0.015625f;
    s_poly_shift_hr = s_poly_shift_hi = 0.5f / float(scale);
    const struct {
        GLuint prog;
        float shift;
    } progs[] = {{s_geo_prog, s_poly_shift_hr},   {s_geo_flat_prog, s_poly_shift_hr},
                 {s_geo_native_prog, s_poly_shift_hr},
                 {s_tex_prog, s_shift_hr},        {s_tex_near_prog, s_shift_hr},
                 {s_tex_direct_prog, s_shift_hr}, {s_blit_prog, s_shift_hr}};
    for (const auto& p : progs) {
        if (!p.prog) continue;
        p_glUseProgram(p.prog);
        p_glUniform1f(loc(p.prog, "u_shift"), p.shift);
    }
    p_glUseProgram(0);
}

}  // namespace

extern "C" {

int gl_renderer_init_context(struct SDL_Window* window) {
    s_present_w = s_present_h = 0;
    s_win = window;
    psdl::GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    psdl::GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    s_ctx = psdl::GL_CreateContext(window);
    if (!s_ctx) {
        std::printf("karvo: GL context creation failed (%s)\n", psdl::GetError());
        std::fflush(stdout);
        return 0;
    }
    if (!psdl::GL_MakeCurrent(window, s_ctx)) {
        std::printf("karvo: MakeCurrent failed (%s)\n", psdl::GetError());
        std::fflush(stdout);
        psdl::GL_DestroyContext(s_ctx);
        s_ctx = nullptr;
        return 0;
    }
    if (!psdl::GL_SetSwapInterval(s_swap_interval) && s_swap_interval < 0) {
        psdl::GL_SetSwapInterval(1);
        s_swap_interval = 1;
    }
    if (!load_entry_points()) return pipeline_failure();
    p_glDisable(GL_DEPTH_TEST);
    p_glDisable(GL_CULL_FACE);
    const char* ver = reinterpret_cast<const char*>(p_glGetString(GL_VERSION));
    std::printf("karvo: OpenGL context created (%s)\n", ver ? ver : "?");
    std::fflush(stdout);
    if (p_glBindFramebuffer != gl_bind_fb_redirect) {
        p_glBindFramebuffer_raw = p_glBindFramebuffer;
        p_glBindFramebuffer = gl_bind_fb_redirect;
    }

    s_present_tex = make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    s_present_prog = build_program_ex(kFullscreenUvVs, kPresentFs, 0);
    s_interp_prog = build_program_ex(kFullscreenUvVs, kInterpFs, 0);
    if (!s_present_prog || !s_interp_prog) return pipeline_failure();
    p_glGenVertexArrays(1, &s_present_vao);
    s_present_uTex = loc(s_present_prog, "u_tex");
    s_present_uUvRect = loc(s_present_prog, "u_uv_rect");
    s_present_uTexSize = loc(s_present_prog, "u_tex_size");
    s_present_uSharpScale = loc(s_present_prog, "u_sharp_scale");
    s_present_uSharp = loc(s_present_prog, "u_sharp");
    s_present_uGamma = loc(s_present_prog, "u_gamma");
    s_present_uChroma = loc(s_present_prog, "u_chroma");
    s_present_uScanline = loc(s_present_prog, "u_scanline");
    s_present_uScanlineStrength = loc(s_present_prog, "u_scanline_strength");
    s_present_uScanlineLines = loc(s_present_prog, "u_scanline_lines");
    s_present_uScanlineScale = loc(s_present_prog, "u_scanline_scale");
    s_interp_uScanline = loc(s_interp_prog, "u_scanline");
    s_interp_uScanlineStrength = loc(s_interp_prog, "u_scanline_strength");
    s_interp_uScanlineLines = loc(s_interp_prog, "u_scanline_lines");
    s_interp_uScanlineScale = loc(s_interp_prog, "u_scanline_scale");
    s_interp_uPrev = loc(s_interp_prog, "u_prev");
    s_interp_uCurr = loc(s_interp_prog, "u_curr");
    s_interp_uAlpha = loc(s_interp_prog, "u_alpha");
    s_interp_uUvRect = loc(s_interp_prog, "u_uv_rect");
    s_interp_uBlendMode = loc(s_interp_prog, "u_blend_mode");
    s_interp_uGamma = loc(s_interp_prog, "u_gamma");
    for (auto& t : s_interp_tex) t = make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);

    // The GPU limit and the memory budget decide the surface scale.
    GLint v[2] = {0, 0};
    int lim = 0;
    auto take = [&](GLint x) {
        if (x > 0) lim = lim > 0 ? std::min(lim, int(x)) : int(x);
    };
    p_glGetIntegerv(GL_MAX_TEXTURE_SIZE, v);
    take(v[0]);
    p_glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, v);
    take(v[0]);
    v[0] = v[1] = 0;
    p_glGetIntegerv(GL_MAX_VIEWPORT_DIMS, v);
    take(v[0]);
    take(v[1]);
    drain_gl_errors();
    s_gl_max_dim = lim;
    if (const char* e = std::getenv("PSX_GL_MAX_DIM")) {
        const long m = std::strtol(e, nullptr, 10);
        if (m > 0 && (s_gl_max_dim == 0 || m < s_gl_max_dim)) s_gl_max_dim = int(m);
    }
    s_vram_budget = env_budget();
    char line[512];
    const glr::ScalePlan plan = glr::plan_scale(s_req_scale, s_gl_max_dim, s_vram_budget, env_window_switch(), line,
                                                int(sizeof line));
    s_hr_scale = plan.hr_scale;
    s_out_scale = plan.out_scale;
    s_hiw = plan.hiw;
    s_scale_clamp_reason = plan.clamp_reason;
    s_hiw_n = 0;
    s_hiw_grows = 0;
    s_hiw_refused_logged = 0;
    s_scratch_refused_logged = s_hiw_scratch_refused_logged = 0;
    if (line[0]) {
        std::fputs(line, stdout);
        std::fflush(stdout);
    }

    s_scale_alloc_retries = 0;
    s_geo_prog = build_program_ex(kGeoVs, kGeoFs, 0);
    s_tex_prog = s_geo_prog ? build_program_ex(kTexVs, kTexFs, 1) : 0;
    s_blit_prog = s_tex_prog ? build_program_ex(kBlitVs, kBlitFs, 0) : 0;
    s_blit_hi_prog = s_blit_prog ? build_program_ex(kBlitHiVs, kBlitFs, 0) : 0;
    s_pack_prog = s_blit_hi_prog ? build_program_ex(kFullscreenVs, kPackFs, 0) : 0;
    s_stencil_prog = s_pack_prog ? build_program_ex(kFullscreenVs, kStencilFs, 0) : 0;
    if (!s_stencil_prog) return pipeline_failure();
    // The twins are only faster: without them the full programs draw.
    s_geo_flat_prog = build_program_ex(kGeoVs, with_define(kGeoFs, "FLAT_ONLY").c_str(), 0);
    s_geo_native_prog = build_program_ex(kGeoVs, with_define(kGeoFs, "NATIVE_SAMPLES_ONLY").c_str(), 0);
    s_tex_near_prog = build_program_ex(kTexVs, with_define(kTexFs, "NEAREST_ONLY").c_str(), 1);
    const std::string direct_fs = with_define(with_define(kTexFs, "NEAREST_ONLY").c_str(), "DIRECT_ONLY");
    s_tex_direct_prog = s_tex_near_prog ? build_program_ex(kTexVs, direct_fs.c_str(), 1) : 0;

    s_conv = static_cast<uint8_t*>(std::malloc(0x200000));
    if (!s_conv) return pipeline_failure();
    s_up_tex = make_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    s_raw_tex = make_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    {
        const uint32_t zero32 = 0;
        const uint16_t zero16 = 0;
        p_glBindTexture(GL_TEXTURE_2D, s_up_tex);
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero32);
        p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        p_glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero16);
        p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        p_glBindTexture(GL_TEXTURE_2D, 0);
        p_glFinish();
    }
    if (!allocate_surfaces()) return pipeline_failure();
    s_hr_alloc = s_hr_scale;
    if (!make_fbo(&s_raw_fbo, s_raw_tex, 0)) return pipeline_failure();
    if (s_hiw) {
        s_hiw_scratch_tex = make_texture(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
        s_hiw_scratch_w = s_hiw_scratch_h = 64;
        if (!make_fbo(&s_hiw_scratch_fbo, s_hiw_scratch_tex, 0)) {
            if (s_hiw_scratch_fbo) p_glDeleteFramebuffers(1, &s_hiw_scratch_fbo);
            p_glDeleteTextures(1, &s_hiw_scratch_tex);
            s_hiw_scratch_fbo = s_hiw_scratch_tex = 0;
            s_hiw_scratch_w = s_hiw_scratch_h = 0;
        }
    }

    s_uVram = loc(s_tex_prog, "u_vram");
    s_uPalette = loc(s_tex_prog, "u_palette");
    s_uSemiPass = loc(s_tex_prog, "u_semipass");
    s_uSemiMode = loc(s_tex_prog, "u_semimode");
    s_uMaskSet = loc(s_tex_prog, "u_maskset");
    s_uHdTexture = loc(s_tex_prog, "u_hd_texture");
    s_uTpage = loc(s_tex_prog, "u_tpage");
    s_uClut = loc(s_tex_prog, "u_clut");
    s_uDepth = loc(s_tex_prog, "u_depth");
    s_uRaw = loc(s_tex_prog, "u_raw");
    s_uLimits = loc(s_tex_prog, "u_limits");
    s_tn_uVram = s_tex_near_prog ? loc(s_tex_near_prog, "u_vram") : -1;
    s_tn_uPalette = s_tex_near_prog ? loc(s_tex_near_prog, "u_palette") : -1;
    s_tn_uSemiPass = s_tex_near_prog ? loc(s_tex_near_prog, "u_semipass") : -1;
    s_tn_uSemiMode = s_tex_near_prog ? loc(s_tex_near_prog, "u_semimode") : -1;
    s_tn_uMaskSet = s_tex_near_prog ? loc(s_tex_near_prog, "u_maskset") : -1;
    s_tn_uHdTexture = s_tex_near_prog ? loc(s_tex_near_prog, "u_hd_texture") : -1;
    s_tn_uAccurate = s_tex_near_prog ? loc(s_tex_near_prog, "u_accurate") : -1;
    const char* const direct_names[7] = {"u_vram",     "u_palette", "u_hd_texture", "u_semipass",
                                         "u_semimode", "u_maskset", "u_accurate"};
    for (int i = 0; i < 7; ++i) s_td_u[i] = s_tex_direct_prog ? loc(s_tex_direct_prog, direct_names[i]) : -1;
    s_uAniso = -1;
    s_uAccurate = -1;
    lod_apply_uniforms();
    accurate_apply_uniforms();
    s_uBlitSrc = loc(s_blit_prog, "u_src");
    s_uBlitStpPass = loc(s_blit_prog, "u_stp_pass");
    s_uBlitMaskSet = loc(s_blit_prog, "u_maskset");
    s_uBlitSrcDiv = loc(s_blit_prog, "u_src_div");
    s_uBlitSrcOff = loc(s_blit_prog, "u_src_off");
    s_uBlitShift = loc(s_blit_prog, "u_shift");
    s_uPackHr = loc(s_pack_prog, "u_hr");
    s_uPackScale = loc(s_pack_prog, "u_scale");
    s_uStencilSrc = loc(s_stencil_prog, "u_src");
    s_uStencilOff = loc(s_stencil_prog, "u_off");
    s_uBhSrc = loc(s_blit_hi_prog, "u_src");
    s_uBhStpPass = loc(s_blit_hi_prog, "u_stp_pass");
    s_uBhMaskSet = loc(s_blit_hi_prog, "u_maskset");
    s_uBhSrcDiv = loc(s_blit_hi_prog, "u_src_div");
    s_uBhSrcOff = loc(s_blit_hi_prog, "u_src_off");
    s_uBhShift = loc(s_blit_hi_prog, "u_shift");
    s_uBhXoff = loc(s_blit_hi_prog, "u_xoff");
    s_uBhXhalf = loc(s_blit_hi_prog, "u_xhalf");
    s_geo_uXoff = loc(s_geo_prog, "u_xoff");
    s_geo_uXhalf = loc(s_geo_prog, "u_xhalf");
    s_geo_uXscale = loc(s_geo_prog, "u_xscale");
    s_geo_uXcenter = loc(s_geo_prog, "u_xcenter");
    s_geo_uShift = loc(s_geo_prog, "u_shift");
    s_geo_uZbias = loc(s_geo_prog, "u_zbias");
    s_tex_uXoff = loc(s_tex_prog, "u_xoff");
    s_tex_uXhalf = loc(s_tex_prog, "u_xhalf");
    s_tex_uXscale = loc(s_tex_prog, "u_xscale");
    s_tex_uXcenter = loc(s_tex_prog, "u_xcenter");
    s_tex_uShift = loc(s_tex_prog, "u_shift");
    s_tex_uZbias = loc(s_tex_prog, "u_zbias");

    s_shift_hr = 0.5f / float(s_hr_scale) - 0.015625f;
    s_shift_hi = 0.5f / float(s_out_scale) - 0.015625f;
    s_poly_shift_hr = 0.5f / float(s_hr_scale);
    s_poly_shift_hi = 0.5f / float(s_out_scale);
    for (int pass = 0; pass < 2; ++pass) {
        const GLuint prog = pass ? s_tex_prog : s_geo_prog;
        p_glUseProgram(prog);
        p_glUniform1f(pass ? s_tex_uXscale : s_geo_uXscale, 1.0f);
        p_glUniform1f(pass ? s_tex_uXcenter : s_geo_uXcenter, 0.0f);
        p_glUniform1f(pass ? s_tex_uShift : s_geo_uShift, pass ? s_shift_hr : s_poly_shift_hr);
        p_glUniform1f(pass ? s_tex_uXoff : s_geo_uXoff, 0.0f);
        p_glUniform1f(pass ? s_tex_uXhalf : s_geo_uXhalf, 512.0f);
        p_glUniform1f(pass ? s_tex_uZbias : s_geo_uZbias, 0.0f);
    }
    // The twins keep these values: the window tiles draw with the full programs.
    for (const GLuint prog : {s_geo_flat_prog, s_geo_native_prog, s_tex_near_prog, s_tex_direct_prog}) {
        if (!prog) continue;
        p_glUseProgram(prog);
        p_glUniform1f(loc(prog, "u_xscale"), 1.0f);
        p_glUniform1f(loc(prog, "u_xcenter"), 0.0f);
        const int poly = prog == s_geo_flat_prog || prog == s_geo_native_prog;
        p_glUniform1f(loc(prog, "u_shift"), poly ? s_poly_shift_hr : s_shift_hr);
        p_glUniform1f(loc(prog, "u_xoff"), 0.0f);
        p_glUniform1f(loc(prog, "u_xhalf"), 512.0f);
        p_glUniform1f(loc(prog, "u_zbias"), 0.0f);
    }
    p_glUseProgram(s_blit_prog);
    p_glUniform1f(s_uBlitShift, s_shift_hr);
    p_glUseProgram(0);

    setup_vertex_layouts();

    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glDisable(GL_SCISSOR_TEST);
    p_glClearColor(0, 0, 0, 0);
    p_glStencilMask(255);
    p_glClearStencil(0);
    p_glClearDepth(1.0);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);

    reset_coherence();
    s_fb_n = s_tb_n = s_fbl_n = 0;
    s_hq.clear();
    s_hq_v.clear();
    if (s_hiw)
        hist_start(0);  // the surface starts cleared
    else
        hist_drop();
    s_raster_ok = 1;

    if (glr::dyn_on() && !s_hiw && !s_cpu_auth_dual && s_hr_scale > 1) {
        if (glr::dyn_resources()) {
            s_alloc_scale = s_hr_scale;
            std::printf("karvo: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling %dx)\n",
                        s_hr_scale, s_hr_scale);
        } else {
            std::printf("karvo: GL dynamic resolution unavailable (step resources failed); the scale stays %dx\n",
                        s_hr_scale);
        }
        std::fflush(stdout);
    }

    std::printf(s_cpu_auth_dual ? "karvo: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, "
                                  "no FBO readback)\n"
                                : "karvo: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture "
                                  "window, GPU copy/upload)\n",
                s_out_scale, s_hiw ? " windowed" : "");
    std::printf("karvo: GL textured batching = %s\n", gl_batch_policy_name());
    std::fflush(stdout);
    glr::hd_services_install();
    return 1;
}

void gl_renderer_shutdown(void) {
    gl_renderer_render_thread_stop();
    gl_renderer_clear_hd_texture_cache();
    glr::hd_services_remove();
    s_selected_bank_tex = 0;
    s_selected_bank_live_clut = 0;
    if (s_ctx) {
        if (s_raster_ok) ensure_cpu();
        glr::present_release();
        glr::dyn_release();
        glr::wide_release();
        fg_gl_free();  // generation surface, last-scene images, reprojection programs
        glr::pass_release();  // render-pass backups, journal images, generations, stereo eyes
        for (int i = 0; i < s_hiw_n; ++i) delete_tile(s_hiw_t[i]);
        hist_release();
        glr::bank_textures_release(true);
        psdl::GL_DestroyContext(s_ctx);
        s_ctx = nullptr;
    }
    glr::bank_textures_release(false);
    s_hiw_n = 0;
    std::free(s_conv);
    s_conv = nullptr;
    s_hq.clear();
    s_hq_v.clear();
    s_fb_n = s_tb_n = s_fbl_n = 0;
    s_raster_ok = 0;
    s_present_w = s_present_h = 0;
    s_depth24_skip_up = 0;
    s_hr_fbo = s_raw_fbo = s_scratch_fbo = s_hiw_scratch_fbo = 0;
    s_hr_tex = s_raw_tex = s_up_tex = s_scratch_tex = s_hiw_scratch_tex = s_hr_rb = 0;
    s_geo_prog = s_tex_prog = s_blit_prog = s_blit_hi_prog = s_pack_prog = s_stencil_prog = 0;
    s_geo_flat_prog = s_geo_native_prog = s_tex_near_prog = s_tex_direct_prog = 0;
    s_fb_shaded = 0;
    s_fb_offgrid = 0;
    s_tb_near = 1;
    s_tb_direct = 1;
    s_present_prog = s_interp_prog = 0;
    s_scratch_w = s_scratch_h = s_hiw_scratch_w = s_hiw_scratch_h = 0;
}

int gl_renderer_ready(void) {
    return s_raster_ok;
}

const GpuBackend* gl_backend_get(void) {
    return rth_recording() ? &GL_RT_BACKEND : &GL_BACKEND;
}

// ---- coherence interface -------------------------------------------------
void gl_renderer_sync_cpu(void) {
    gl_renderer_render_thread_sync("sync_cpu");
    ensure_cpu();
}

void gl_renderer_restage_vram_after_savestate(void) {
    // The loaded VRAM is in the public copy: the render thread's must not overwrite it.
    rth_sync_keep_public("restage_vram_after_savestate");
    // Tracking of replaced textures went with the old VRAM: rebuild it from the new.
    gpu_hd_textures_restage();
    if (!s_raster_ok || !s_vram) return;
    s_up_nrects = 0;
    s_depth24_skip_up = 0;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    if (gpu_display_is_depth24()) {
        s_depth24_skip_up = 1;
        depth24_mark_scanout_band();
    }
    // The upload rewrote the native image and the surface from the CPU copy.
    s_pack_dirty.valid = 0;
    if (s_cpu_auth_dual || s_hd_native_authority) {
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
    }
}

void gl_renderer_set_cpu_auth_dual(int on) {
    gl_renderer_render_thread_sync("set_cpu_auth_dual");
    s_cpu_auth_dual = on != 0;
    ++s_raw_writes;
    if (s_cpu_auth_dual) {
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
    }
}
int gl_renderer_cpu_auth_dual(void) {
    return s_cpu_auth_dual;
}

void gl_renderer_set_hd_texture_mode(int on) {
    gl_renderer_render_thread_sync("set_hd_texture_mode");
    on = on != 0;
    s_hd_authority_pending = 0;
    if (on && s_rth_a0_open && s_raster_ok) {
        s_hd_authority_pending = 1;
        return;
    }
    if (on == s_hd_native_authority) return;
    ++s_raw_writes;  // peeks pack from the surface in this mode
    if (!s_raster_ok) {
        s_hd_native_authority = on;
        s_fg_broken = 1;
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
        if (on) s_selected_bank_tex = 0;
        return;
    }
    flush_batches(6581, 6581);
    flush_uploads();
    flush_queue();
    if (on) {
        ensure_cpu();
        s_hd_native_authority = 1;
        s_selected_bank_tex = 0;
        s_selected_bank_live_clut = 0;
    } else {
        gl_renderer_restage_vram_after_savestate();
        s_hd_native_authority = 0;
    }
    s_fg_broken = 1;
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
}

void gl_renderer_flush_cpu_uploads(void) {
    gl_renderer_render_thread_sync("flush_cpu_uploads");
    if (!s_raster_ok) return;
    flush_batches(6632, 6633);
    flush_uploads();
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out) {
    gl_renderer_render_thread_sync("fbo_peek");
    if (!s_raster_ok || !s_ctx || !out || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512)
        return 0;
    // Driver work from here on: the flushes, the pack and the read wait on it.
    platform::DriverWait wait;
    flush_batches(6632, 6633);
    flush_uploads();
    flush_queue();
    const int x1 = x + w - 1, y1 = y + h - 1;
    if (s_hd_native_authority || s_cpu_auth_dual || s_hiw || raw_apart_any(x, y, x1, y1)) {
        rect_grow(&s_pack_dirty, x, y, x1, y1);
        if (!s_fg_drawing) {
            pack_flush();
            raw_apart_packed(x, y, x1, y1);
        }
    } else if (!s_fg_drawing && rect_overlap(s_pack_dirty, x, y, x1, y1)) {
        // Repeated peeks of a clean rectangle skip the pack and its wait.
        pack_flush();
    }
    coh_record(10, x, y, x1, y1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    p_glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 1;
}

int gl_renderer_cpu_copy_exact(void) {
    // Nothing for a read-back to fetch and no upload policy to change:
    // a VRAM read would only read the CPU copy.
    if (rth_recording()) return 0;
    if (!s_raster_ok) return 1;
    return !s_gpu_dirty && (s_depth24_skip_up != 0) == (gpu_display_is_depth24() != 0) ? 1 : 0;
}

uint64_t gl_renderer_raw_generation(void) {
    // A render thread draws meanwhile; without a pipeline nothing is read.
    if (!s_raster_ok || !s_ctx || rth_recording()) return 0;
    return s_raw_writes;
}

int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out) {
    // Recorded, the buffer is filled when the render thread reaches the peek.
    if (out && x >= 0 && y >= 0 && w > 0 && h > 0 && x <= 1024 - w && y <= 512 - h && rth_should_record())
        return rtr_deferred_peek(x, y, w, h, out);
    return gl_renderer_fbo_peek(x, y, w, h, out);
}

int gl_renderer_vram_diff(uint32_t* count, GlDiffRect* rect, GlDiffSample samples[8], int32_t values[8]) {
    gl_renderer_render_thread_sync("vram_diff");
    if (!s_raster_ok || !s_ctx || !s_vram) return 0;
    std::vector<uint16_t> gpu;
    try {
        gpu.resize(1024 * 512);
    } catch (...) {
        return 0;
    }
    flush_batches(6632, 6633);
    flush_uploads();
    s_pack_dirty = {0, 0, 1023, 511, 1};
    if (!s_fg_drawing) pack_flush();
    coh_record(11, 0, 0, 1023, 511);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
    p_glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, gpu.data());
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    uint32_t n = 0;
    GlDiffRect r = {1024, 512, -1, -1};
    int ns = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const uint16_t c = s_vram[y * 1024 + x], g = gpu[size_t(y) * 1024 + size_t(x)];
            if (c == g) continue;
            if (n % 977 == 0 && ns < 8) {
                if (samples) samples[ns] = {x, y};
                if (values) values[ns] = int32_t((uint32_t(c) << 16) | g);
                ++ns;
            }
            ++n;
            r.min_x = std::min(r.min_x, x);
            r.min_y = std::min(r.min_y, y);
            r.max_x = std::max(r.max_x, x);
            r.max_y = std::max(r.max_y, y);
        }
    if (count) *count = n;
    if (rect) *rect = r;
    return ns + 1;
}

void gl_renderer_diag(int32_t* gpu_dirty, GlUploadQueueDiag* uploads, GlPackDiag* pack) {
    if (gpu_dirty) *gpu_dirty = s_gpu_dirty;
    if (uploads) {
        *uploads = GlUploadQueueDiag{};
        uploads->count = s_up_nrects;
        if (s_up_nrects > 0) {
            uploads->x0 = uploads->y0 = 1 << 30;
            uploads->x1 = uploads->y1 = -(1 << 30);
            for (int i = 0; i < s_up_nrects; ++i) {
                uploads->x0 = std::min(uploads->x0, s_up_rects[i].x0);
                uploads->y0 = std::min(uploads->y0, s_up_rects[i].y0);
                uploads->x1 = std::max(uploads->x1, s_up_rects[i].x1);
                uploads->y1 = std::max(uploads->y1, s_up_rects[i].y1);
            }
        }
    }
    if (pack) *pack = {s_pack_dirty.valid, s_pack_dirty.x0, s_pack_dirty.y0, s_pack_dirty.x1, s_pack_dirty.y1};
}

uint64_t gl_renderer_coh_total(void) {
    return s_coh_seq;
}
int gl_renderer_coh_get(uint64_t seq, GlCohEvent* out) {
    if (seq >= s_coh_seq || s_coh_seq - seq > 65536) return 0;
    if (out) *out = s_coh_ring[seq & 0xFFFF];
    return 1;
}
int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    const int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + w - 1, 1023), y1 = std::min(y + h - 1, 511);
    for (int j = y0 >> 4; j <= (y1 >> 4) && x1 >= x0; ++j)
        for (int i = x0 >> 4; i <= (x1 >> 4); ++i)
            if (s_present_dirty[j] & (1ull << i)) return 1;
    return 0;
}
void gl_renderer_present_dirty_clear(void) {
    for (auto& w : s_present_dirty) w = 0;
}

void gl_renderer_clear_hd_texture_cache(void) {
    gl_renderer_render_thread_sync("clear_hd_texture_cache");
    if (s_raster_ok) {
        flush_batches(3456, 3456);
        flush_queue();
    }
    glr::hd_cache_clear(s_ctx != nullptr);
    s_tb_hd_tex = 0;
}
int gl_renderer_hd_texture_cached(uint64_t key0, uint64_t key1, int32_t* texture, int32_t info[2]) {
    uint32_t tex = 0, w = 0, h = 0;
    if (!glr::hd_cache_find(key0, key1, &tex, &w, &h)) return 0;
    if (texture) *texture = int32_t(tex);
    if (info) {
        info[0] = int32_t(w);
        info[1] = int32_t(h);
    }
    return 1;
}

namespace {
// Banks draw only where every peer draws them: never under HD-native
// authority, and under dual raster only for a netplay session that asks.
bool banks_usable() {
    if (!s_raster_ok || s_hd_native_authority) return false;
    return !s_cpu_auth_dual || (psx_mod_netplay_is_active() && psx_mod_netplay_requires_texture_banks());
}
}  // namespace

int gl_renderer_texture_banks_supported(void) {
    return banks_usable() ? 1 : 0;
}
int gl_renderer_select_texture_bank(int bank) {
    gl_renderer_render_thread_sync("select_texture_bank");
    s_selected_bank_live_clut = 0;
    const uint16_t id = uint16_t(bank & 0xFFFF);
    if (id == 0) {
        s_selected_bank_tex = 0;
        return 1;
    }
    if (!banks_usable() || !s_ctx) return 0;
    const GLuint tex = glr::bank_texture(id);
    if (!tex) return 0;
    s_selected_bank_tex = tex;
    return 1;
}
int gl_renderer_select_texture_bank_live_clut(int bank) {
    gl_renderer_render_thread_sync("select_texture_bank_live_clut");
    const int r = gl_renderer_select_texture_bank(bank);
    if (r) s_selected_bank_live_clut = (bank & 0xFFFF) != 0;
    return r;
}

int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, int32_t capacity, int32_t* out_w,
                                   int32_t* out_h) {
    gl_renderer_render_thread_sync("read_display_hires");
    if (!s_raster_ok || !s_ctx || !out || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512)
        return 0;
    const int sc = s_out_scale;
    const int64_t need = int64_t(w) * sc * int64_t(h) * sc;
    if (capacity < need) return 0;
    flush_batches(6150, 6151);
    flush_uploads();
    GLuint src = s_hr_fbo;
    int rx = x * sc;
    if (s_hiw) {
        const glr::Tile* t = ::hiw_ensure(x, x + w);
        flush_queue();
        if (!t || !s_hiw) return 0;
        src = t->fbo;
        rx = (x - t->x0) * sc;
        s_hiw_last_x0 = x;
        s_hiw_last_x1 = x + w;
    }
    GLint prev_read = 0, prev_pbo = 0, prev_row = 0, prev_align = 0;
    p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev_read);
    p_glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &prev_pbo);
    p_glGetIntegerv(GL_PACK_ROW_LENGTH, &prev_row);
    p_glGetIntegerv(GL_PACK_ALIGNMENT, &prev_align);
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, w * sc);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glReadPixels(rx, y * sc, w * sc, h * sc, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, out);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, prev_row);
    p_glPixelStorei(GL_PACK_ALIGNMENT, prev_align);
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(prev_pbo));
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prev_read));
    for (int64_t i = 0; i < need; ++i) out[i] |= 0xFF000000u;
    if (out_w) *out_w = w * sc;
    if (out_h) *out_h = h * sc;
    return int(need);
}

}  // extern "C"

// ---- quality settings and diagnostics ------------------------------------
extern "C" {

namespace {
int update_pgxp_wanted() {
    s_pgxp_render_wanted = (s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam > 0) ? 1 : 0;
    return s_pgxp_render_wanted;
}
}  // namespace

int gl_renderer_set_wide_fast(int on) {
    s_wide_fast = on != 0;
    return s_wide_fast;
}
int gl_renderer_get_wide_fast(void) {
    return s_wide_fast;
}
int gl_renderer_set_pgxp_depth(int on) {
    gl_renderer_render_thread_sync("set_pgxp_depth");
    s_depth_need_clear = 1;
    s_depth_need_reason = 0;
    s_pgxp_depth = on != 0;
    s_pz_valid = 0;
    return update_pgxp_wanted();
}
int gl_renderer_get_pgxp_depth(void) {
    return s_pgxp_depth;
}
int gl_renderer_set_pgxp_color_perspective(int on) {
    s_pgxp_cpersp = on != 0;
    return update_pgxp_wanted();
}
int gl_renderer_get_pgxp_color_perspective(void) {
    return s_pgxp_cpersp;
}
int gl_renderer_set_pgxp_seam(int level) {
    s_pgxp_seam = std::clamp(level, 0, 2);
    return update_pgxp_wanted();
}
int gl_renderer_get_pgxp_seam(void) {
    return s_pgxp_seam;
}
void gl_renderer_set_pgxp_depth_threshold(float value) {
    s_pgxp_depth_threshold = value;
}
int gl_renderer_pgxp_render_wanted(void) {
    return s_pgxp_render_wanted;
}
uint64_t gl_renderer_pgxp_depth_clear_reasons(GlDepthClearReasons* out) {
    if (out)
        for (int i = 0; i < 5; ++i) out->counts[i] = s_depth_clear_reason[i];
    return s_depth_clear_reason[4];
}
void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris) {
    if (depth_tris) *depth_tris = s_depth_tris;
    if (depth_clears) *depth_clears = s_depth_clears;
    if (seam_tris) *seam_tris = s_seam_tris;
}
int gl_renderer_set_texture_window_batching(int on) {
    s_twin_batching = on != 0;
    return s_twin_batching;
}
int gl_renderer_get_texture_window_batching(void) {
    return s_twin_batching;
}
uint64_t gl_renderer_batch_diag(GlBatchDiag* out) {
    if (out) {
        out->total = s_batch_total;
        for (int i = 0; i < 8; ++i) out->reasons[i] = s_batch_reason[i];
    }
    return s_batch_total;
}
int gl_renderer_batch_sites(int table, int32_t* codes, uint64_t* counts, int capacity) {
    if (capacity < 1) return 0;
    const GlBatchSite* t = s_batch_sites[table ? 1 : 0];
    int n = 0;
    for (int i = 0; i < 128 && n < capacity; ++i) {
        if (!t[i].code) continue;
        if (codes) codes[n] = t[i].code;
        if (counts) counts[n] = t[i].count;
        ++n;
    }
    return n;
}
void gl_renderer_set_texture_lod(int on, int anisotropy) {
    gl_renderer_render_thread_sync("set_texture_lod");
    anisotropy = std::clamp(anisotropy, 1, 16);
    if (s_ctx && s_raster_ok) {
        flush_batches(5033, 5033);
        flush_queue();
    }
    s_tex_aniso = anisotropy;
    s_tex_lod = on != 0;
    if (s_ctx && s_tex_prog) lod_apply_uniforms();
}
int gl_renderer_texture_lod(void) {
    return s_tex_lod;
}
int gl_renderer_anisotropy(void) {
    return s_tex_aniso;
}
void gl_renderer_set_accurate_blending(int on) {
    gl_renderer_render_thread_sync("set_accurate_blending");
    if (s_ctx && s_raster_ok) {
        flush_batches(5050, 5050);
        flush_queue();
    }
    s_accurate_blend = on != 0;
    if (s_ctx && s_tex_prog) accurate_apply_uniforms();
}
int gl_renderer_accurate_blending(void) {
    return s_accurate_blend;
}

int gl_renderer_scale_info(GlScaleInfo* out) {
    if (!out) return 0;
    *out = GlScaleInfo{};
    const int ready = s_raster_ok;
    const uint64_t mib4 = 4ull << 20;
    out->requested = s_req_scale;
    out->effective = ready ? s_out_scale : 0;
    int best = 1;
    if (s_gl_max_dim > 0) {
        for (int n = 1; n <= 32; ++n)
            if (1024 * n <= s_gl_max_dim && (s_vram_budget == 0 || uint64_t(n) * n * mib4 <= s_vram_budget)) best = n;
        best = std::max(best, std::min(32, s_gl_max_dim / 512));
    } else {
        best = 32;
        if (s_vram_budget)
            for (best = 32; best > 1 && uint64_t(best) * best * mib4 > s_vram_budget; --best) {
            }
    }
    out->max_scale = best;
    out->gpu_max_dim = s_gl_max_dim;
    out->clamp_reason = s_scale_clamp_reason;
    out->alloc_retries = s_scale_alloc_retries;
    out->budget_mib = int32_t(s_vram_budget / (1024 * 1024));
    out->surface_w = ready ? 1024 * s_hr_alloc : 0;
    out->surface_h = ready ? 512 * s_hr_alloc : 0;
    if (s_ctx && s_win) psdl::GetWindowSizeInPixels(s_win, &out->window_px_w, &out->window_px_h);
    out->hr_scale = ready ? s_hr_scale : 0;
    out->hiwin = s_hiw;
    if (s_hiw_n > 0) {
        int pick = 0;
        for (int i = 0; i < s_hiw_n; ++i)
            if (s_hiw_t[i].x0 <= s_hiw_last_x0 && s_hiw_t[i].x1 >= s_hiw_last_x1) {
                pick = i;
                break;
            }
        out->hiwin_x = s_hiw_t[pick].x0;
        out->hiwin_w = s_hiw_t[pick].x1 - s_hiw_t[pick].x0;
        out->hiwin_w_px = out->hiwin_w * s_out_scale;
        out->hiwin_h_px = 512 * s_out_scale;
        uint64_t bytes = 0;
        for (int i = 0; i < s_hiw_n; ++i)
            bytes += uint64_t(s_hiw_t[i].x1 - s_hiw_t[i].x0) * uint64_t(s_out_scale) * s_out_scale * 4096ull;
        out->hiwin_mib = int32_t(bytes / (1024 * 1024));
    }
    out->hiwin_grows = s_hiw_grows;
    out->hiwin_tiles = s_hiw_n;
    out->dyn_alloc_scale = ready ? s_alloc_scale : 0;
    return ready;
}

uint64_t gl_renderer_perf_prim_split(double* textured_share) {
    if (textured_share) *textured_share = s_scene_prims ? double(s_scene_prims_tex) / double(s_scene_prims) : 0.0;
    return s_scene_prims;
}
int gl_renderer_perf_aggregate(int, void* record144) {
    if (record144) std::memset(record144, 0, 144);
    return 0;
}
int gl_renderer_set_ws_ablate(unsigned mode) {
    s_ws_ablate = mode < 4 ? int(mode) : 0;
    return 0;
}
int gl_renderer_get_ws_ablate(void) {
    return s_ws_ablate;
}
void gl_renderer_runtime_diag(GlUploadDiag* out) {
    if (out) *out = s_rt_up_diag;
}
void gl_renderer_note_wide_triangle_recovery(int flag) {
    if (rth_should_record()) {
        rtr_wide_triangle_recovery(flag);
        return;
    }
    if (flag && s_raster_ok && g_wide_cur) ++s_wide_triangle_recovery_count;
}
uint64_t gl_renderer_wide_triangle_recovery_count(void) {
    return s_wide_triangle_recovery_count;
}
void gl_renderer_backdrop_diag(int out[5]) {
    if (!out) return;
    out[0] = (int)s_bdg_prims;
    out[1] = g_wide_cur;
    out[2] = g_wide_cur_base;
    out[3] = g_wide_w;
    out[4] = g_wide_off;
}
int gl_renderer_projective_supported(void) {
    return s_raster_ok && g_wide_cur != 0 && !s_cpu_auth_dual && !s_hd_native_authority && !s_depth24_skip_up;
}

int gl_renderer_draw_projected_triangle(const double v0[8], const double v1[8], const double v2[8], int texpage,
                                        int clut_x, int clut_y, int raw, int semi, int perspective) {
    if (!v0 || !v1 || !v2) return 0;
    if (rth_should_record()) {
        RtProjectedVertex rv[3];
        std::memcpy(&rv[0], v0, sizeof rv[0]);
        std::memcpy(&rv[1], v1, sizeof rv[1]);
        std::memcpy(&rv[2], v2, sizeof rv[2]);
        return rtr_projected_triangle(rth_draw_flags(), rv, uint16_t(texpage), uint16_t(clut_x), uint16_t(clut_y),
                                      raw, semi, perspective);
    }
    using V = std::array<double, 8>;
    std::vector<V> poly = {{v0[0], v0[1], v0[2], v0[3], v0[4], v0[5], v0[6], v0[7]},
                           {v1[0], v1[1], v1[2], v1[3], v1[4], v1[5], v1[6], v1[7]},
                           {v2[0], v2[1], v2[2], v2[3], v2[4], v2[5], v2[6], v2[7]}};
    UvLimits lim;
    lim.u_min = int(std::min({v0[3], v1[3], v2[3]}));
    lim.v_min = int(std::min({v0[4], v1[4], v2[4]}));
    lim.u_max = int(std::max({v0[3], v1[3], v2[3]}));
    lim.v_max = int(std::max({v0[4], v1[4], v2[4]}));
    const double L = std::min(double(g_wide_cur_base - g_wide_off), double(s_area_x1));
    const double R = std::max(double(g_wide_cur_base + g_wide_w - g_wide_off), double(s_area_x2 + 1));
    // Signed distance of a vertex inside each plane (>= 0 keeps it).
    auto dist = [&](int plane, const V& v) {
        switch (plane) {
            case 0: return v[2] - 1.0;
            case 1: return v[0] - (L - 1) * v[2];
            case 2: return (R + 1) * v[2] - v[0];
            case 3: return v[1] - double(s_area_y1 - 1) * v[2];
            default: return double(s_area_y2 + 1) * v[2] - v[1];
        }
    };
    for (int plane = 0; plane < 5 && !poly.empty(); ++plane) {
        std::vector<V> next;
        for (size_t i = 0; i < poly.size(); ++i) {
            const V& a = poly[i];
            const V& b = poly[(i + 1) % poly.size()];
            const double da = dist(plane, a), db = dist(plane, b);
            if (da >= 0) next.push_back(a);
            if ((da >= 0) != (db >= 0)) {
                const double t = da / (da - db);
                V m;
                for (int k = 0; k < 8; ++k) m[size_t(k)] = a[size_t(k)] + (b[size_t(k)] - a[size_t(k)]) * t;
                next.push_back(m);
            }
        }
        poly.swap(next);
    }
    if (poly.size() < 3) return 0;
    for (size_t k = 1; k + 1 < poly.size(); ++k) {
        const V* tri[3] = {&poly[0], &poly[k], &poly[k + 1]};
        int xs[3], ys[3], us[3], vs[3];
        float col[9];
        for (int i = 0; i < 3; ++i) {
            const V& v = *tri[i];
            const double w = v[2];
            s_pc_x[i] = float(v[0] / w);
            s_pc_y[i] = float(v[1] / w);
            s_pq[i] = float(1.0 / w);
            s_projected_u[i] = float(v[3]);
            s_projected_v[i] = float(v[4]);
            xs[i] = int(std::floor(v[0] / w));
            ys[i] = int(std::floor(v[1] / w));
            us[i] = int(v[3]);
            vs[i] = int(v[4]);
            // Vertex colours come as bytes (128 = unchanged texels).
            col[i * 3 + 0] = float(v[5]) / 255.0f;
            col[i * 3 + 1] = float(v[6]) / 255.0f;
            col[i * 3 + 2] = float(v[7]) / 255.0f;
        }
        s_pc_valid = 1;
        s_projected_uv_valid = 1;
        s_pq_valid = perspective ? 1 : 0;
        gpu_textured_triangle(xs, ys, us, vs, col, uint16_t(texpage), uint16_t(clut_x), uint16_t(clut_y), raw, semi,
                              &lim);
    }
    clear_triangle_inputs();
    return 1;
}

void gl_renderer_set_swap_interval(int interval) {
    s_swap_interval = interval;
    if (glp::pt_gl_on()) {  // the present thread swaps: it applies the interval on its context
        glp::pt_gl_set_swap_interval(interval);
        return;
    }
    if (s_ctx && !psdl::GL_SetSwapInterval(interval) && interval < 0) {
        psdl::GL_SetSwapInterval(1);
        s_swap_interval = 1;
    }
}

}  // extern "C"

// ---- what the presenter reads (gl_present.cpp, gl_swap.cpp) ---------------
namespace glr {
PresentEnv present_env() {
    PresentEnv e{};
    e.win = s_win;
    e.has_ctx = s_ctx != nullptr;
    e.ready = s_raster_ok;
    e.hr_tex = s_hr_tex;
    e.hr_fbo = s_hr_fbo;
    e.out_scale = s_out_scale;
    e.hr_scale = s_hr_scale;
    // The presenter sizes the surface texture by it: a kept larger surface counts.
    e.alloc_scale = s_hr_alloc;
    e.max_dim = s_gl_max_dim;
    e.hiw = s_hiw;
    e.prog = s_present_prog;
    e.vao = s_present_vao;
    e.u_tex = s_present_uTex;
    e.u_uv_rect = s_present_uUvRect;
    e.u_tex_size = s_present_uTexSize;
    e.u_sharp_scale = s_present_uSharpScale;
    e.u_sharp = s_present_uSharp;
    e.u_gamma = s_present_uGamma;
    e.u_chroma = s_present_uChroma;
    e.u_scanline = s_present_uScanline;
    e.u_scan_strength = s_present_uScanlineStrength;
    e.u_scan_lines = s_present_uScanlineLines;
    e.u_scan_scale = s_present_uScanlineScale;
    return e;
}
void present_flush(int flat_code, int tex_code) {
    flush_batches(flat_code, tex_code);
    flush_queue();
    flush_uploads();
}
uint64_t* present_dirty_map() {
    return s_present_dirty;
}
int* present_last_path() {
    return &s_last_present_path;
}
uint64_t* present_dirty_marks() {
    return &s_probe_dirty_marks;
}
void present_coh_event(int x0, int y0, int x1, int y1) {
    coh_record(8, x0, y0, x1, y1);
}
void* gl_proc(const char* name) {
    // The presenter binds framebuffer 0 through the redirect too.
    if (p_glBindFramebuffer_raw && std::strcmp(name, "glBindFramebuffer") == 0)
        return reinterpret_cast<void*>(&gl_bind_fb_redirect);
    return load_proc(name);
}
void* gl_proc_direct(const char* name) {
    return load_proc(name);
}
// The present program's sources, for the presenter's specialised builds.
const char* present_program_source(int fragment) {
    return fragment ? kPresentFs : kFullscreenUvVs;
}
InterpEnv interp_env() {
    InterpEnv e{};
    e.prog = s_interp_prog;
    for (int i = 0; i < 3; ++i) e.tex[i] = s_interp_tex[i];
    e.u_prev = s_interp_uPrev;
    e.u_curr = s_interp_uCurr;
    e.u_alpha = s_interp_uAlpha;
    e.u_blend_mode = s_interp_uBlendMode;
    e.u_gamma = s_interp_uGamma;
    e.u_uv_rect = s_interp_uUvRect;
    e.u_scanline = s_interp_uScanline;
    e.u_scan_strength = s_interp_uScanlineStrength;
    e.u_scan_lines = s_interp_uScanlineLines;
    e.u_scan_scale = s_interp_uScanlineScale;
    return e;
}
DynEnv dyn_env() {
    DynEnv e{};
    e.has_ctx = s_ctx != nullptr;
    e.raster_ok = &s_raster_ok;
    e.hr_scale = &s_hr_scale;
    e.out_scale = &s_out_scale;
    e.hr_alloc = &s_hr_alloc;
    e.alloc_scale = &s_alloc_scale;
    e.hiw = &s_hiw;
    e.gl_max_dim = &s_gl_max_dim;
    e.cpu_auth_dual = &s_cpu_auth_dual;
    e.mask_check = &s_mask_check;
    e.stencil_valid = &s_stencil_valid;
    e.pass_active = &s_pass_active;
    e.fg_drawing = &s_fg_drawing;
    e.hr_tex = &s_hr_tex;
    e.hr_rb = &s_hr_rb;
    e.hr_fbo = &s_hr_fbo;
    e.scratch_tex = &s_scratch_tex;
    e.scratch_fbo = &s_scratch_fbo;
    e.scratch_w = &s_scratch_w;
    e.scratch_h = &s_scratch_h;
    e.scratch_logged = &s_scratch_refused_logged;
    e.stencil_stale = &s_stencil_stale;
    e.pack_dirty = &s_pack_dirty;
    e.present_dirty = s_present_dirty;
    e.area_x1 = s_area_x1;
    e.area_y1 = s_area_y1;
    e.area_x2 = s_area_x2;
    e.area_y2 = s_area_y2;
    e.empty_vao = s_empty_vao;
    e.flush_flat = flush_flat;
    e.flush_tex = flush_tex;
    e.flush_uploads = flush_uploads;
    e.flush_queue = flush_queue;
    e.pack_flush = pack_flush;
    e.stage_tex_grow = stage_tex_grow;
    e.rebuild_mask_stencils = rebuild_mask_stencils;
    e.set_scale_uniforms = set_scale_uniforms;
    e.build_program = [](const char* vs, const char* fs) { return build_program_ex(vs, fs, 0); };
    e.make_fbo = make_fbo;
    e.bind_fb = [](unsigned target, uint32_t fb) { p_glBindFramebuffer(target, fb); };
    return e;
}
WideEnv wide_env() {
    WideEnv e{};
    e.has_ctx = s_ctx != nullptr;
    e.raster_ok = &s_raster_ok;
    e.out_scale = &s_out_scale;
    e.hr_scale = &s_hr_scale;
    e.alloc_scale = &s_alloc_scale;
    e.gl_max_dim = &s_gl_max_dim;
    e.accurate_blend = &s_accurate_blend;
    e.ws_ablate = &s_ws_ablate;
    e.wide_fast = &s_wide_fast;
    e.hiw = &s_hiw;
    e.mask_check = &s_mask_check;
    e.area_y1 = s_area_y1;
    e.area_y2 = s_area_y2;
    e.hr_fbo = s_hr_fbo;
    if (s_pass_active) glr::pass_clip_rows(&e.area_y1, &e.area_y2);
    e.shift_hi = s_shift_hi;
    e.shift_hr = s_shift_hr;
    e.tiles = s_hiw_t;
    e.ntiles = s_hiw_n;
    e.flush_flat = flush_flat;
    e.flush_tex = flush_tex;
    e.flush_line = [] {
        if (s_fb_n > 0 && s_fb_mode != 4) flush_flat_batch_impl();
    };
    e.flush_uploads = flush_uploads;
    e.flush_queue = flush_queue;
    e.make_fbo = make_fbo;
    e.bind_fb = [](unsigned target, uint32_t fb) { p_glBindFramebuffer(target, fb); };
    e.rebuild_whole = [](uint32_t fbo, int w, int h) { rebuild_target_stencil(fbo, w, h); };
    e.rebuild_tiled = [](uint32_t fbo, int tw, int th, int x, int y, int w, int h) {
        rebuild_target_stencil_tiled(fbo, tw, th, x, y, w, h);
    };
    e.hiw_ensure = [](int x0, int x1) { return ::hiw_ensure(x0, x1); };
    return e;
}
int stencil_chunks(int tw, int th, int x, int y, int w, int h, StencilChunk* out, int cap) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, tw), y1 = std::min(y + h, th);
    if (x0 >= x1 || y0 >= y1) return 0;
    const int cw = std::min(x1 - x0, 2048), chh = std::min(y1 - y0, 2048);
    int n = 0;
    for (int cy = y0; cy < y1; cy += chh)
        for (int cx = x0; cx < x1; cx += cw) {
            if (n >= cap) return n;
            out[n++] = StencilChunk{cx, cy, std::min(cw, x1 - cx), std::min(chh, y1 - cy)};
        }
    return n;
}
WideStencilPlan wst_plan(int x0, int x1, int w, int m, int margins_only) {
    WideStencilPlan p{};
    p.keep_x0 = p.keep_x1 = 0;
    if (x0 >= x1) return p;
    if (margins_only && m > 0 && m < w - m) {
        if (x0 < std::min(m, x1)) p.part[p.parts++] = {x0, std::min(m, x1)};
        if (std::max(x0, w - m) < x1) p.part[p.parts++] = {std::max(x0, w - m), x1};
        if (m < x1 && x0 < w - m) {
            p.deferred = 1;
            p.keep_x0 = std::max(x0, m);
            p.keep_x1 = std::min(x1, w - m);
        }
        return p;
    }
    p.part[p.parts++] = {x0, x1};
    return p;
}
int scratch_grow(int w, int h) {
    return stage_tex_grow(&s_scratch_tex, &s_scratch_fbo, &s_scratch_w, &s_scratch_h, w, h, "copy/stencil scratch",
                          &s_scratch_refused_logged);
}
void scratch_size(int* w, int* h) {
    *w = s_scratch_w;
    *h = s_scratch_h;
}
DepthEnv depth_env() {
    DepthEnv e{};
    e.pgxp_depth = &s_pgxp_depth;
    e.pgxp_seam = &s_pgxp_seam;
    e.out_scale = &s_out_scale;
    e.threshold = &s_pgxp_depth_threshold;
    e.used = &s_depth_used;
    e.need_clear = &s_depth_need_clear;
    e.need_reason = &s_depth_need_reason;
    e.tris = &s_depth_tris;
    e.clears = &s_depth_clears;
    e.clear_reason = s_depth_clear_reason;
    e.seam_tris = &s_seam_tris;
    e.pc_valid = &s_pc_valid;
    e.pz_valid = &s_pz_valid;
    e.pz = s_pz;
    e.area_x1 = &s_area_x1;
    e.area_y1 = &s_area_y1;
    e.area_x2 = &s_area_x2;
    e.area_y2 = &s_area_y2;
    e.geo_zbias = &s_geo_uZbias;
    e.tex_zbias = &s_tex_uZbias;
    e.tex_semipass = &s_uSemiPass;
    e.draw_clear = depth_draw_clear;
    return e;
}
}  // namespace glr

namespace glr {
RthEnv rth_env() {
    RthEnv e{};
    e.win = s_win;
    e.ctx = s_ctx;
    e.raster_ok = &s_raster_ok;
    e.cpu_auth_dual = &s_cpu_auth_dual;
    e.hd_native_authority = &s_hd_native_authority;
    e.depth24_skip_up = &s_depth24_skip_up;
    e.pass_active = &s_pass_active;
    e.a0_open = &s_rth_a0_open;
    e.vram = &s_vram;
    e.out_scale = &s_out_scale;
    e.alloc_scale = &s_alloc_scale;
    e.max_dim = &s_gl_max_dim;
    e.ws_ablate = &s_ws_ablate;
    e.area_x1 = &s_area_x1;
    e.area_y1 = &s_area_y1;
    e.area_x2 = &s_area_x2;
    e.area_y2 = &s_area_y2;
    e.wide_w = &g_wide_w;
    e.wide_off = &g_wide_off;
    e.wide_cur = &g_wide_cur;
    e.flush_all = [] {
        flush_batches(13587, 13588);
        if (s_raster_ok) flush_uploads();
    };
    return e;
}
}  // namespace glr

// ---- what render passes borrow (render_pass.cpp) ---------------------------
namespace glr {
PassEnv pass_env() {
    PassEnv e{};
    e.has_ctx = s_ctx != nullptr;
    e.raster_ok = &s_raster_ok;
    e.hr_scale = &s_hr_scale;
    e.out_scale = &s_out_scale;
    e.hiw = &s_hiw;
    e.cpu_auth_dual = &s_cpu_auth_dual;
    e.hd_native_authority = &s_hd_native_authority;
    e.pass_active = &s_pass_active;
    e.hr_tex = &s_hr_tex;
    e.hr_fbo = &s_hr_fbo;
    e.raw_tex = &s_raw_tex;
    e.raw_fbo = &s_raw_fbo;
    e.vram = &s_vram;
    e.cpu_dirty = &s_cpu_dirty;
    e.pack_dirty = &s_pack_dirty;
    e.stencil_stale = &s_stencil_stale;
    e.gpu_dirty = &s_gpu_dirty;
    e.stencil_valid = &s_stencil_valid;
    e.last_present_path = &s_last_present_path;
    e.present_dirty = s_present_dirty;
    e.dirty_marks = &s_probe_dirty_marks;
    e.flush_all = [] {
        flush_batches(8170, 8171);
        flush_queue();
        flush_uploads();
    };
    return e;
}
}  // namespace glr

// ---- what frame generation borrows (frame_gen_gl.cpp, frame_gen_tick.cpp) ---
namespace glr {
FgEnv fg_env() {
    FgEnv e{};
    e.has_ctx = s_ctx != nullptr;
    e.raster_ok = &s_raster_ok;
    e.hr_scale = &s_hr_scale;
    e.out_scale = &s_out_scale;
    e.hr_alloc = &s_hr_alloc;
    e.hiw = &s_hiw;
    e.hiw_n = &s_hiw_n;
    e.fg_drawing = &s_fg_drawing;
    e.fg_broken = &s_fg_broken;
    e.hr_tex = &s_hr_tex;
    e.hr_fbo = &s_hr_fbo;
    e.hr_rb = &s_hr_rb;
    e.semi_en = &s_semi_en;
    e.semi_mode = &s_semi_mode;
    e.mask_set = &s_mask_set;
    e.mask_check = &s_mask_check;
    e.tw_mask_x = &s_tw_mask_x;
    e.tw_mask_y = &s_tw_mask_y;
    e.tw_off_x = &s_tw_off_x;
    e.tw_off_y = &s_tw_off_y;
    e.mod_r = &s_mod_r;
    e.mod_g = &s_mod_g;
    e.mod_b = &s_mod_b;
    e.mod_raw = &s_mod_raw;
    e.area_x1 = &s_area_x1;
    e.area_y1 = &s_area_y1;
    e.area_x2 = &s_area_x2;
    e.area_y2 = &s_area_y2;
    e.off_x = &s_off_x;
    e.off_y = &s_off_y;
    e.pc_valid = &s_pc_valid;
    e.pq_valid = &s_pq_valid;
    e.pz_valid = &s_pz_valid;
    e.projected_uv_valid = &s_projected_uv_valid;
    e.depth_need_clear = &s_depth_need_clear;
    e.depth_need_reason = &s_depth_need_reason;
    e.depth_used = &s_depth_used;
    e.gpu_dirty = &s_gpu_dirty;
    e.stencil_valid = &s_stencil_valid;
    e.pack_dirty = &s_pack_dirty;
    e.cpu_dirty = &s_cpu_dirty;
    e.stencil_stale = &s_stencil_stale;
    e.present_dirty = s_present_dirty;
    e.empty_vao = s_empty_vao;
    e.flush_all = [] {
        flush_batches(13601, 13602);
        flush_queue();
        if (s_raster_ok) flush_uploads();
    };
    e.build_program = [](const char* vs, const char* fs) { return build_program_ex(vs, fs, 0); };
    e.make_fbo = make_fbo;
    return e;
}
}  // namespace glr

namespace glr {
void raw_apart_mark(int x0, int y0, int x1, int y1) {
    ++s_raw_writes;
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, 1023), y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) return;
    const uint64_t cols = tile_cols(x0 >> 4, x1 >> 4);
    for (int ty = y0 >> 4; ty <= y1 >> 4; ++ty) s_raw_apart[ty] |= cols;
}
}  // namespace glr
