// Shared between the presenter's files (gl_present.cpp, gl_swap.cpp,
// gl_interp_present.cpp): their own GL entry points and the hand-offs.
#pragma once
#include <GL/glcorearb.h>

#include <cstdint>

#include "render/gl/gl_internal.h"

struct FrameInterpolationSchedule;

#define GLP_ENTRY_POINTS(X)                                      \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)               \
    X(PFNGLVIEWPORTPROC, glViewport)                             \
    X(PFNGLENABLEPROC, glEnable)                                 \
    X(PFNGLDISABLEPROC, glDisable)                               \
    X(PFNGLCOLORMASKPROC, glColorMask)                           \
    X(PFNGLCLEARCOLORPROC, glClearColor)                         \
    X(PFNGLCLEARPROC, glClear)                                   \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                         \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                           \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                           \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                           \
    X(PFNGLUNIFORM2IPROC, glUniform2i)                           \
    X(PFNGLUNIFORM4FPROC, glUniform4f)                           \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                   \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                       \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                   \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                         \
    X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                   \
    X(PFNGLCOPYTEXSUBIMAGE2DPROC, glCopyTexSubImage2D)           \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)                       \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)               \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays)                         \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                       \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                 \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)               \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)         \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)     \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus) \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)               \
    X(PFNGLREADPIXELSPROC, glReadPixels)                         \
    X(PFNGLREADBUFFERPROC, glReadBuffer)                         \
    X(PFNGLGETERRORPROC, glGetError)                             \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                       \
    X(PFNGLCREATESHADERPROC, glCreateShader)                     \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                     \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                   \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                       \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                     \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                   \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                     \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                       \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                     \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                   \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)         \
    X(PFNGLDEPTHFUNCPROC, glDepthFunc)                           \
    X(PFNGLDEPTHMASKPROC, glDepthMask)                           \
    X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC, glGetFramebufferAttachmentParameteriv) \
    X(PFNGLFINISHPROC, glFinish)

namespace glp {

struct Gl {
#define GLP_DECLARE(type, name) type name = nullptr;
    GLP_ENTRY_POINTS(GLP_DECLARE)
#undef GLP_DECLARE
    bool ok = false;
};
extern Gl gl;
extern GLuint s_hold_tex, s_hold_fbo;

// gl_swap.cpp
void gl_swap_with_osd();
// Screenshots of a kept real frame, now back in the window (frame generation).
void gl_swap_kept_shots();
int ov_needs_present();
void swap_release();
// gl_interp_present.cpp
void interp_reset();
int interp_capture(unsigned fb, int x, int y, int w, int h, int linear, int force_4_3, int path, int origin_x,
                   int origin_y, int changed);
void interp_present_source_interval();
int interp_present_pair(unsigned prev, unsigned curr, float alpha, int mode);
// Switches (set by the renderer's interpolation setters; tests set them directly).
struct InterpSwitches {
    int enabled, source, suspended, diag, blend_mode, hold;
    double target_hz, source_hz;
};
void interp_set_switches(const InterpSwitches& s);  // stores and resets the history
InterpSwitches interp_switches();
// With the diagnostics flag: one line of the run's capture and blend counts.
void interp_report_totals();
void interp_store_switches(const InterpSwitches& s);  // stores only
// The clock the interval paces against (nulls restore the host's).
void interp_set_clock(uint64_t (*now)(), uint64_t (*freq)(), void (*sleep_us)(uint32_t));
struct InterpCounts {
    uint64_t captures, duplicates, swaps, intervals, idle_ticks, present_ticks;
    int valid, cur, prev, w, h, flip_vblanks;
};
InterpCounts interp_counts();
// Render-pass generations the flip-aware capture matches (three slots).
struct PassGeneration {
    int32_t valid, complete;
    uint64_t stamp, made_cycle;
    int32_t x, y, frames, flag, image_w, image_h, source_path;
    double start, period;
};
PassGeneration* pass_generations();
int pass_generation_current();
uint64_t pass_generation_unmatched();
uint64_t pass_generation_promotions();
// What the render-pass planner reads: the present schedule and the present
// cost average (ticks).
::FrameInterpolationSchedule* interp_schedule();
double interp_present_cost();
uint64_t interp_clock_now();  // the clock the interval paces against (tests may inject it)
uint64_t interp_clock_frequency();
void interp_set_guest_clock(uint64_t (*cycle)()); /* null: the emulated CPU's cycle count */
// The window's drawable size (0 x 0 without a window).
void window_size(int* W, int* H);
// Draws into the whole window with no test, blend or mask active.
void bind_window(int W, int H);
void clear_black();
// Filter and edge clamping of the bound texture.
void tex_params(GLenum filter);
// A BGRA picture into the texture, reallocated only when the size changes.
void upload_bgra(GLuint* tex, int* tw, int* th, const void* pixels, int w, int h);
// The display aspect presents are fitted to.
void display_aspect(int* num, int* den);
// The present program specialised for these switches (built on first use).
glr::PresentEnv present_program_for(const glr::PresentEnv& e, int sharp, int chroma, int scanline, float gamma);

}  // namespace glp

namespace glr {
// The blend program and the three capture textures of the pipeline.
struct InterpEnv {
    uint32_t prog, tex[3];
    int u_prev, u_curr, u_alpha, u_blend_mode, u_gamma, u_uv_rect, u_scanline, u_scan_strength, u_scan_lines,
        u_scan_scale;
};
InterpEnv interp_env();
// The driver's entry point itself (gl_proc gives the redirect for framebuffer binds).
void* gl_proc_direct(const char* name);
// The present shader's sources (0 vertex, 1 fragment), for its specialised builds.
const char* present_program_source(int fragment);
// Tests: 0 draws every present with the one program, 1 (the default) with the specialised ones.
void present_programs_for_tests(int on);
// Tests: 0 runs post-AA as one pass over every pixel, 1 (the default) under
// the edge mark where the window has depth; and the passes run under it.
void post_aa_masked_for_tests(int on);
uint64_t post_aa_masked_passes();
}  // namespace glr

extern "C" int gl_renderer_interpolation_owns_cadence(void);
namespace glp {
// gl_interp_control.cpp: while blending owns the cadence, a present hands its
// source to the capture and the interval presenter.
bool interp_takes_presents();
// Tests: whether an OpenXR session is active (null: none ever is).
void interp_set_xr_probe(int (*probe)());
// What a render pass saves and puts back of the presenter's skip state
// (forced presents left, last display rectangle), and the last VRAM
// present's rectangle relative to its display origin (gl_present.cpp).
struct PresentMemo {
    int forced, dx, dy, dw, dh;
};
PresentMemo present_memo();
void present_memo_set(const PresentMemo& m);
void present_crop(int* dx, int* dy, int* w, int* h);
}  // namespace glp
