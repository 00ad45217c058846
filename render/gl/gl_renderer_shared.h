// State and helpers the OpenGL renderer's files share (gpu_gl_renderer.cpp
// and the gl_ files split from it): the GL entry points, the context,
// surface, drawing and coherence state, the batches and the window queue,
// and the functions one file calls in another. Only those files include
// this; tests reach the renderer through gl_internal.h.
#pragma once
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

namespace glri {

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

#define GL_DECLARE(type, name) inline type p_##name = nullptr;
GL_REQUIRED_LIST(GL_DECLARE)
GL_BASE_LIST(GL_DECLARE)
GL_OPTIONAL_LIST(GL_DECLARE)
#undef GL_DECLARE
inline PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw = nullptr;

inline glr::ProcLoader s_loader = nullptr;  // tests replace the lookup
// ---- context and resolution state ---------------------------------------
inline SDL_Window* s_win = nullptr;
inline psdl::GLContext s_ctx = nullptr;
inline int s_raster_ok = 0;
// Moves on every change the native image can take (draws, fills, copies,
// queued CPU writes, which a new surface's seed is too, and mode changes),
// so a reader can tell whether an earlier read of it still holds.
inline uint64_t s_raw_writes = 1;
inline int s_swap_interval = 1;
inline int s_present_w = 0, s_present_h = 0;

inline int s_req_scale = 1;
inline int s_hr_scale = 1;
inline int s_out_scale = 1;
inline int s_gl_max_dim = 0;
inline uint64_t s_vram_budget = 0x80000000ull;
inline int s_scale_clamp_reason = 0;
inline int s_scale_alloc_retries = 0;
inline int s_hiw = 0;
inline int s_hr_alloc = 0;
inline int s_alloc_scale = 0;
inline float s_shift_hr = 0.484375f, s_shift_hi = 0.484375f;
// Untextured primitives sample at the exact pixel corner the software
// rasterizer uses; the driver's edge rule (left and, with VRAM row 0 at the
// bottom, top edges in) then gives the console's coverage. Textured draws and
// blits keep the 1/64 margin, which keeps texel lookups off texel borders.
inline float s_poly_shift_hr = 0.5f, s_poly_shift_hi = 0.5f;

// GPU objects.
inline GLuint s_present_tex = 0, s_interp_tex[3] = {}, s_present_vao = 0;
inline GLuint s_up_tex = 0, s_raw_tex = 0, s_raw_fbo = 0;
inline GLuint s_hr_tex = 0, s_hr_rb = 0, s_hr_fbo = 0;
inline GLuint s_scratch_tex = 0, s_scratch_fbo = 0;
inline int s_scratch_w = 0, s_scratch_h = 0;
inline GLuint s_hiw_scratch_tex = 0, s_hiw_scratch_fbo = 0;
inline int s_hiw_scratch_w = 0, s_hiw_scratch_h = 0;
inline int s_scratch_refused_logged = 0, s_hiw_scratch_refused_logged = 0;
inline uint8_t* s_conv = nullptr;  // 2 MiB: the whole VRAM as RGBA8
inline GLuint s_present_prog = 0, s_interp_prog = 0, s_geo_prog = 0, s_tex_prog = 0, s_blit_prog = 0,
       s_blit_hi_prog = 0, s_pack_prog = 0, s_stencil_prog = 0;
// Twins of the geometry and textured programs built without the shading
// and filter paths; batches that need neither draw with them. The native
// twin shades without the blend between native pixels, for batches drawn
// where every fragment is a native pixel's own sample.
inline GLuint s_geo_flat_prog = 0, s_tex_near_prog = 0, s_geo_native_prog = 0;
inline int s_tn_uVram = -1, s_tn_uPalette = -1, s_tn_uSemiPass = -1, s_tn_uSemiMode = -1, s_tn_uMaskSet = -1,
    s_tn_uHdTexture = -1, s_tn_uAccurate = -1;
// The point-sampling twin for batches of 15-bit pages only (no palette
// fetch) and its u_vram, u_palette, u_hd_texture, u_semipass, u_semimode,
// u_maskset, u_accurate.
inline GLuint s_tex_direct_prog = 0;
inline int s_td_u[7] = {-1, -1, -1, -1, -1, -1, -1};
inline GLuint s_geo_vao = 0, s_geo_vbo = 0, s_tex_vao = 0, s_tex_vbo = 0, s_blit_vao = 0, s_blit_vbo = 0,
       s_empty_vao = 0;
inline GLuint s_last_fbo_status = 0;

// Uniform locations (-1 = not looked up).
inline int s_present_uTex = -1, s_present_uUvRect = -1, s_present_uTexSize = -1, s_present_uSharpScale = -1,
    s_present_uSharp = -1, s_present_uGamma = -1, s_present_uChroma = -1, s_present_uScanline = -1,
    s_present_uScanlineStrength = -1, s_present_uScanlineLines = -1, s_present_uScanlineScale = -1;
inline int s_interp_uScanline = -1, s_interp_uScanlineStrength = -1, s_interp_uScanlineLines = -1,
    s_interp_uScanlineScale = -1, s_interp_uPrev = -1, s_interp_uCurr = -1, s_interp_uAlpha = -1,
    s_interp_uUvRect = -1, s_interp_uBlendMode = -1, s_interp_uGamma = -1;
inline int s_uVram = -1, s_uPalette = -1, s_uSemiPass = -1, s_uSemiMode = -1, s_uMaskSet = -1, s_uHdTexture = -1;
inline int s_uTpage = -1, s_uClut = -1, s_uDepth = -1, s_uRaw = -1, s_uLimits = -1;
inline int s_uAniso = -1, s_uAccurate = -1;
inline int s_uBlitSrc = -1, s_uBlitStpPass = -1, s_uBlitMaskSet = -1, s_uBlitSrcDiv = -1, s_uBlitSrcOff = -1,
    s_uBlitShift = -1;
inline int s_uBhSrc = -1, s_uBhStpPass = -1, s_uBhMaskSet = -1, s_uBhSrcDiv = -1, s_uBhSrcOff = -1, s_uBhShift = -1,
    s_uBhXoff = -1, s_uBhXhalf = -1;
inline int s_uPackHr = -1, s_uPackScale = -1;
inline int s_uStencilSrc = -1, s_uStencilOff = -1;
inline int s_geo_uXoff = -1, s_geo_uXhalf = -1, s_geo_uXscale = -1, s_geo_uXcenter = -1, s_geo_uShift = -1,
    s_geo_uZbias = -1;
inline int s_tex_uXoff = -1, s_tex_uXhalf = -1, s_tex_uXscale = -1, s_tex_uXcenter = -1, s_tex_uShift = -1,
    s_tex_uZbias = -1;

// ---- drawing state -------------------------------------------------------
inline uint16_t* s_vram = nullptr;
inline int s_tex_filter = 0;
inline int s_semi_en = 0, s_semi_mode = 0;
inline int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
inline int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
inline int s_mask_set = 0, s_mask_check = 0;
inline int s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 1023, s_area_y2 = 511;
inline int s_off_x = 0, s_off_y = 0;
inline int s_pc_valid = 0;
inline float s_pc_x[3], s_pc_y[3];
inline int s_pq_valid = 0;
inline float s_pq[3];
inline int s_pz_valid = 0;
inline float s_pz[3];
inline int s_projected_uv_valid = 0;
inline float s_projected_u[3], s_projected_v[3];

// Settings.
inline int s_wide_fast = 1;
inline int s_pgxp_depth = 0, s_pgxp_cpersp = 0, s_pgxp_seam = 0, s_pgxp_render_wanted = 0;
inline float s_pgxp_depth_threshold = 4096.0f;
inline int s_depth_need_clear = 1, s_depth_need_reason = 0, s_depth_used = 0;
inline int s_twin_batching = 0;
inline int s_tex_lod = 0;
inline int s_tex_aniso = 1;
inline int s_accurate_blend = 1;
inline int s_ws_ablate = 0;
inline uint64_t s_wide_triangle_recovery_count = 0;
inline uint64_t s_scene_prims = 0, s_scene_prims_tex = 0, s_bdg_prims = 0;
inline int s_ptrace_n = 0;
inline uint64_t s_depth_tris = 0, s_depth_clears = 0, s_seam_tris = 0;
inline uint64_t s_depth_clear_reason[5] = {};
inline uint64_t s_batch_total = 0, s_batch_reason[8] = {};
inline GlUploadDiag s_rt_up_diag = {};

// Authority.
inline int s_cpu_auth_dual = 0, s_hd_native_authority = 0, s_depth24_skip_up = 0, s_hd_authority_pending = 0;
inline int s_rth_a0_open = 0, s_fg_broken = 0, s_fg_drawing = 0, s_pass_active = 0;
inline int s_stencil_valid = 1;
inline int s_last_present_path = -1;

// Native-wide geometry (gl_native_wide.cpp owns it).
using glr::g_wide_cur;
using glr::g_wide_w;
using glr::g_wide_off;
using glr::g_wide_cur_base;

// ---- coherence bookkeeping -----------------------------------------------
inline glr::Rect s_up_rects[16];
inline int s_up_nrects = 0;
inline glr::Rect s_pack_dirty = {}, s_cpu_dirty = {}, s_stencil_stale = {}, s_d24_skip_fb = {};
inline int s_gpu_dirty = 0;
inline GlCohEvent s_coh_ring[65536];
inline uint64_t s_coh_seq = 0;
inline uint64_t s_present_dirty[32];
inline uint64_t s_probe_dirty_marks = 0;

// ---- batches ---------------------------------------------------------------
// Geometry vertex: x, y, r, g, b, a as floats, then two integer vectors
// with the triangle's sorted vertices and colours for native shading.
constexpr int kGeoFloats = 14;
constexpr int kGeoBase = 6;
constexpr int kTexFloats = 27;
constexpr int kFlatCap = 10920;
constexpr int kTexCap = 8190;
inline float s_fb[kFlatCap * kGeoFloats];
inline int s_fb_n = 0;
inline int s_fb_mode = 4;  // 1 lines, 4 triangles
inline int s_fb_semi = -2, s_fb_mask = 0, s_fb_gate = 0, s_fb_depth = 0;
inline int s_fb_shaded = 0;   // a triangle of the batch uses the native shading
inline int s_fb_offgrid = 0;  // a shaded triangle of the batch has a vertex off whole pixels
// Window line list: line quads in the batch and their end points.
struct FlatLine {
    int at;          // first vertex of the quad in s_fb
    float v[12];     // the two line vertices
};
inline FlatLine s_fbl[kFlatCap / 6 + 1];
inline int s_fbl_n = 0;

inline float s_tb[kTexCap * kTexFloats];
inline int s_tb_n = 0;
inline int s_tb_semi = -2, s_tb_mask = 0, s_tb_filter = 0, s_tb_gate = 0, s_tb_twin = 0, s_tb_depth = 0;
inline GLuint s_tb_bank = 0, s_tb_hd_tex = 0;
inline int s_tb_near = 1;  // every triangle of the batch point-samples
inline int s_tb_direct = 1;  // every triangle of the batch samples a 15-bit page
inline int s_fb_far = 0, s_tb_far = 0;  // a triangle of the batch reaches off the surface
inline int s_tb_live = 0;
inline GLuint s_selected_bank_tex = 0;
inline int s_selected_bank_live_clut = 0;

struct GlBatchSite {
    int32_t code;
    uint64_t count;
};
inline GlBatchSite s_batch_sites[2][128];  // [0] textured, [1] flat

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
inline int s_hq_far_cur = 0;  // what the next record takes as `far`
inline glr::Tile s_hiw_t[4];
inline int s_hiw_n = 0;
inline int s_hiw_grows = 0;
inline int s_hiw_refused_logged = 0;
inline int s_hiw_last_x0 = -1, s_hiw_last_x1 = -1;
inline std::vector<HqRecord> s_hq;
inline std::vector<float> s_hq_v;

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
inline std::vector<HistOp> s_hist;
inline std::vector<float> s_hist_v;
inline int s_hist_ok = 0;       // the history describes the 1x surface
inline int s_hist_has_base = 0; // it starts from s_hist_base, else from a cleared surface
inline int s_hist_replaying = 0;
inline uint64_t s_hist_sampled[32];  // 16 x 16 cells of the native image recorded draws sampled
inline GLuint s_hist_base_tex = 0, s_hist_base_fbo = 0, s_atlas_tex = 0, s_atlas_fbo = 0, s_hist_read_fbo = 0;
inline int s_atlas_x = 0, s_atlas_y = 0, s_atlas_row = 0;

// 16 x 16 tiles where the native image may hold other pixels than a pack of
// the surface even outside s_pack_dirty (a committed render pass keeps its
// colour over the restored image; a rescaled or new surface). A peek packs
// these as it always packed; elsewhere the native image is already current.
inline uint64_t s_raw_apart[32] = {};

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

// Native-wide: a batch goes a second time into the current wide surface,
// translated to the surface's columns, scissored to its view and stretched
// when it is a backdrop. `s_wide_suppress` keeps a batch off the surface,
// `s_wide_only` keeps it off the high-resolution surface.
inline int s_wide_suppress = 0, s_wide_only = 0;

enum class Split { SwOnly, SwThenGpu, GpuOnly, GpuThenSw };

struct UvLimits {
    int32_t u_min, v_min, u_max, v_max;
};


// gpu_gl_renderer.cpp
void drain_gl_errors();
int gl_authoritative();
GLuint build_program_ex(const char* vs_src, const char* fs_src, int dual_source);
int make_fbo(GLuint* fbo, GLuint colour, GLuint depth_stencil);
GLuint make_texture(GLint internal, int w, int h, GLenum format, GLenum type);
int loc(GLuint prog, const char* name);
void set_scale_uniforms(int scale);

// gl_draw_state.cpp
void apply_psx_blend(int mode);
void bind_textured_resources(GLuint vram_tex, GLuint clut_tex, GLuint hd_tex);
void lod_apply_uniforms();
void accurate_apply_uniforms();
int perf_diag_on();
uint64_t perf_now();
void restore_draw_state();
void restore_neutral_state();
void blit_quad(float x0, float y0, float x1, float y1);
void blit_mask_passes(int stp_loc, int mask_set, int mask_check);

// gl_batches.cpp
void batch_site_note(int code);
void tex_site_note(int code);
void flush_flat(int code);
void flush_tex(int code);
void flush_batches(int flat_code, int tex_code);
void flush_queue();
void flush_uploads();
FarView far_view_begin(GLuint prog, const float* v, int n, int stride, int base = 0, int span = 1024, int S = 0);
int off_surface(const float* v, int n, int stride);
void far_view_end(const FarView& f);
void flat_stencil(int mask_set, int mask_check);
void flush_flat_batch_impl();
void tex_draw_passes_ex(int n, int key, int mask_set, int mask_check, int track);
void flush_tex_batch_impl();

// gl_coherence.cpp
void rect_grow(glr::Rect* r, int x0, int y0, int x1, int y1);
void present_dirty_mark(int x0, int y0, int x1, int y1);
void coh_record(int kind, int x0, int y0, int x1, int y1);
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload();
void pack_flush();
uint64_t tile_cols(int tx0, int tx1);
void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y);
void ensure_cpu();
void depth24_mark_scanout_band();
void depth24_upload_policy();

// gl_flat_assembly.cpp
Split draw_split(int textured);
int prim_semi();
void mark_drawn(int bx0, int by0, int bx1, int by1);
void clear_triangle_inputs();
void geo_vertex(float* d, float x, float y, uint16_t c, float alpha);
void gpu_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int shaded);
void gpu_triangle(const int* xi, const int* yi, const uint16_t* c, int precise_ok);

// gl_textured_assembly.cpp
void gpu_textured_triangle(const int* xs, const int* ys, const int* us_in, const int* vs_in, const float* colours,
                           uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int raw, int semi,
                           const UvLimits* limits);
void gpu_textured_rect(int x, int y, int w, int h, int us, int vs, int ue, int ve, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage, int semi);

// gl_mask_stencil.cpp
int stage_tex_grow(GLuint* tex, GLuint* fbo, int* cw, int* ch, int w, int h, const char* label, int* logged);
void rebuild_target_stencil(GLuint fbo, int tw, int th);
void rebuild_target_stencil_tiled(GLuint fbo, int tw, int th, int x, int y, int w, int h);
void rebuild_mask_stencils();

// gl_copy_fill.cpp
void copy_tiles(int sx, int sy, int dx, int dy, int w, int h, int scratch_x, int scratch_y, GLuint lo_src);
int axis_pieces(int s0, int d0, int n, int size, int out[3][2]);
void gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gpu_fill_rect(int x, int y, int w, int h, uint16_t colour);

// gl_hires_window.cpp
void delete_tile(glr::Tile& t);
const glr::Tile* hiw_ensure(int a, int b);
int hiw_enqueue(int kind, const float* v, int count, int words);
void hiw_flush_tail();
void hiw_flush_queue();
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
void hiw_blit_begin(const glr::Tile& t, GLuint src, int div, int offx, int offy, int mask_set);
void hist_start(int has_base);
void hist_drop();
void hist_raw_written(int x0, int y0, int x1, int y1);
void hist_draw(int kind, const float* v, int count, int words, int blend, int mask_set, GLuint vram, GLuint pal,
               GLuint hd, int depth_mode);
void hist_fill(int x, int y, int w, int h, float r, float g, float b);
void hist_upload(const glr::Rect& r);
void hist_copy(int sx, int sy, int dx, int dy, int w, int h);
void hist_base_from_surface();
void hist_release();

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

}  // namespace glri

// The renderer's files name their shared state and helpers unqualified.
using namespace glri;
