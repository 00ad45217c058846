// The mod-facing OpenXR entry points: each takes the GL context back from the
// render thread, refuses what cannot run now (an open bridge frame, an
// active render pass, the native surface in use, bad sizes) and forwards the
// rest to the bridge. Also keeps the native-surface settings, hands each
// native present to the bridge as a quad, and fills the swapchain images
// (the window's picture or a stereo eye) for it.
#include "render/gl/psx_mod_openxr.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "include/psx_openxr.h"
#include "render/gl/gl_entry_points.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/gl/render_pass_internal.h"

// Swapchain images are filled by one of two routes. A mod brackets its own frame with begin and
// end, and end hands openxr_copy_eye to the bridge; or the native surface is enabled, and a
// present notes its rectangle and then runs begin, quad and end in one go with
// openxr_copy_native_cb. Begin refuses while the native surface is enabled, and the surface cannot
// be changed while a bridge frame is open, which keeps the routes apart. Both copies end in
// openxr_color_draw when the bytes need converting. The GL objects are shared statics that belong
// to one context, so xr_gl_ready has to pass before they are used.
extern "C" uint64_t s_frame_count;

namespace {

// Written from two sides: psx_mod_openxr_native_surface stores distance, width, units and enabled,
// while native_surface_note stores the rectangle and pending. openxr_copy_native reads the
// rectangle later, from inside the bridge's end call, so it must stay unchanged until that
// returns.
glr::GlNativeSurface s_native_surface{};
uint64_t s_xr_begin_pair_id = 0;  // the current pair's id seen at begin; 0 = none

// ---- GL side of the copies into swapchain images ----

#define XR_GL_ENTRY_POINTS(X)                                    \
    GLR_SURFACE_ENTRY_POINTS(X)                                  \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)               \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                       \
    X(PFNGLGETBOOLEANVPROC, glGetBooleanv)                       \
    X(PFNGLGETTEXPARAMETERIVPROC, glGetTexParameteriv)           \
    X(PFNGLISENABLEDPROC, glIsEnabled)                           \
    X(PFNGLENABLEPROC, glEnable)                                 \
    X(PFNGLDISABLEPROC, glDisable)                               \
    X(PFNGLGETERRORPROC, glGetError)                             \
    X(PFNGLREADBUFFERPROC, glReadBuffer)                         \
    X(PFNGLCOPYTEXSUBIMAGE2DPROC, glCopyTexSubImage2D)           \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                   \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                         \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                           \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                           \
    X(PFNGLUNIFORM4FPROC, glUniform4f)                           \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)         \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)               \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays)                         \
    X(PFNGLVIEWPORTPROC, glViewport)                             \
    X(PFNGLCOLORMASKPROC, glColorMask)                           \
    X(PFNGLFLUSHPROC, glFlush)                                   \
    X(PFNGLCREATESHADERPROC, glCreateShader)                     \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                     \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                   \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                       \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                     \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                   \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                     \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                       \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                     \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)

// The entry-point list is expanded twice, here to declare the pointers and in xr_gl_ready to load
// them, so a function added to the list gets both. ok turns true only once the whole list has
// loaded.
struct XrGl {
#define XR_GL_DECLARE(type, name) type name = nullptr;
    XR_GL_ENTRY_POINTS(XR_GL_DECLARE)
#undef XR_GL_DECLARE
    bool ok = false;
};
XrGl xgl;

// GL objects of the context they were made on: a new context (the renderer
// was set up again) starts without them, the old ones went with the old one.
void* s_xr_ctx = nullptr;
GLuint s_xr_color_prog = 0;
int s_xr_prog_failed = 0;
// Not reset on a context change: xr_color_program looks the locations up again whenever it builds
// a program.
GLint s_xr_u_tex = -1, s_xr_u_linear = -1, s_xr_u_gamma = -1, s_xr_u_uv_rect = -1;
GLuint s_xr_native_tex = 0;
// Size of the storage the texture has now; 0 forces an allocation at the next copy.
int s_xr_native_w = 0, s_xr_native_h = 0;
GLuint s_xr_eye_tex = 0;  // the flipped eye before its colour draw
int s_xr_eye_w = 0, s_xr_eye_h = 0;

// Run this before touching any cached object. It compares the current context with the one the
// objects were made on and, on a change, sets the names to 0 without deleting them: in the new
// context the same numbers could belong to somebody else's objects.
bool xr_gl_ready() {
    void* ctx = SDL_GL_GetCurrentContext();
    if (!ctx || !glr::present_env().has_ctx) return false;
    if (ctx != s_xr_ctx) {
        s_xr_ctx = ctx;
        s_xr_color_prog = 0;
        s_xr_prog_failed = 0;
        s_xr_native_tex = s_xr_eye_tex = 0;
        s_xr_native_w = s_xr_native_h = s_xr_eye_w = s_xr_eye_h = 0;
    }
    if (xgl.ok) return true;
    bool ok = true;
// The load stands left of && so that it still runs after an earlier entry has failed. With a
// failure ok stays false and the next call tries the whole list again.
#define XR_GL_LOAD(type, name) ok = glr::load_entry(xgl.name, glr::gl_proc_direct, #name) && ok;
    XR_GL_ENTRY_POINTS(XR_GL_LOAD)
#undef XR_GL_LOAD
    xgl.ok = ok;
    return ok;
}

// Empties the error queue, so that a later glGetError reports only on the commands in between. The
// limit of 64 ends the loop even if the driver keeps returning an error, as can happen when the
// context is lost.
void xr_drain_errors() {
    for (int i = 0; i < 64 && xgl.glGetError() != GL_NO_ERROR; ++i) {
    }
}

// One oversized triangle built from gl_VertexID, without vertex attributes: p is (0,0), (2,0),
// (0,2), giving positions (-1,-1), (3,-1), (-1,3), which cover the whole viewport with no diagonal
// seam. u_uv_rect holds left, v at the top edge, right, v at the bottom edge.
const char* kXrColorVs = R"(#version 330
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 2.0 : 0.0, gl_VertexID == 2 ? 2.0 : 0.0);
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Gamma is applied to the encoded value first and the sRGB decoding comes after it; swapping them
// changes the picture. With gamma 2, 0.25 becomes 0.5, which decodes to about 0.214. The mix picks
// the straight segment for each channel at or below 0.04045. Alpha passes through unchanged.
const char* kXrColorFs = R"(#version 330
uniform sampler2D u_tex;
uniform int u_linear;
uniform float u_gamma;
in vec2 v_uv;
out vec4 o_color;
void main() {
    vec4 c = texture(u_tex, v_uv);
    vec3 rgb = c.rgb;
    if (u_gamma != 1.0) rgb = pow(max(rgb, vec3(0.0)), vec3(1.0 / u_gamma));
    if (u_linear != 0)
        rgb = mix(pow((rgb + 0.055) / 1.055, vec3(2.4)), rgb / 12.92, vec3(lessThanEqual(rgb, vec3(0.04045))));
    o_color = vec4(rgb, c.a);
}
)";

// Returns 0 on failure with the shader object already deleted, so the caller has nothing to
// release.
GLuint xr_compile(GLenum kind, const char* src) {
    const GLuint sh = xgl.glCreateShader(kind);
    if (!sh) return 0;
    xgl.glShaderSource(sh, 1, &src, nullptr);
    xgl.glCompileShader(sh);
    GLint ok = 0;
    xgl.glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        xgl.glDeleteShader(sh);
        return 0;
    }
    return sh;
}

// The colour program, built on first use; a failed build is not retried.
bool xr_color_program() {
    if (s_xr_color_prog) return true;
    if (s_xr_prog_failed) return false;
    const GLuint vs = xr_compile(GL_VERTEX_SHADER, kXrColorVs);
    // The fragment shader is compiled only if the vertex shader succeeded, and a failed link sets
    // prog back to 0, so the single test of prog further down covers every way to fail.
    const GLuint fs = vs ? xr_compile(GL_FRAGMENT_SHADER, kXrColorFs) : 0;
    GLuint prog = (vs && fs) ? xgl.glCreateProgram() : 0;
    if (prog) {
        xgl.glAttachShader(prog, vs);
        xgl.glAttachShader(prog, fs);
        xgl.glLinkProgram(prog);
        GLint linked = 0;
        xgl.glGetProgramiv(prog, GL_LINK_STATUS, &linked);
        if (!linked) {
            xgl.glDeleteProgram(prog);
            prog = 0;
        }
    }
    // A shader still attached to a linked program is only marked for deletion here and disappears
    // together with the program.
    if (vs) xgl.glDeleteShader(vs);
    if (fs) xgl.glDeleteShader(fs);
    if (!prog) {
        // xr_gl_ready clears this flag when the context changes, so the message appears at most
        // once per context.
        s_xr_prog_failed = 1;
        std::fprintf(stderr, "karvo: the OpenXR colour program could not be built\n");
        return false;
    }
    s_xr_color_prog = prog;
    s_xr_u_tex = xgl.glGetUniformLocation(prog, "u_tex");
    s_xr_u_linear = xgl.glGetUniformLocation(prog, "u_linear");
    s_xr_u_gamma = xgl.glGetUniformLocation(prog, "u_gamma");
    s_xr_u_uv_rect = xgl.glGetUniformLocation(prog, "u_uv_rect");
    return true;
}

// Draws `tex` over the whole bound draw framebuffer of w x h, turned upside
// down when `flip` is set, through the gamma and (with `linear`) sRGB
// decoding; every state it touches is put back. 0 when the program or the
// present vertex array is missing.
int openxr_color_draw(uint32_t tex, int w, int h, int flip, float gamma, int linear) {
    // A core profile refuses to draw without a bound vertex array, even though the shader reads no
    // attributes; the presenter's array is borrowed for that.
    const GLuint vao = glr::present_env().vao;
    if (!xr_gl_ready() || !tex || w <= 0 || h <= 0 || !vao || !xr_color_program()) return 0;
    GLint prog = 0, vao_old = 0, active = 0, tex0 = 0, vp[4] = {};
    GLboolean mask[4] = {};
    xgl.glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    xgl.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao_old);
    xgl.glGetIntegerv(GL_VIEWPORT, vp);
    xgl.glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    xgl.glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    // The texture binding query answers for the active unit, so unit 0 is selected before its
    // binding is saved. The restore runs the other way round: binding first, then the unit.
    xgl.glActiveTexture(GL_TEXTURE0);
    xgl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex0);
    xgl.glBindTexture(GL_TEXTURE_2D, tex);
    // Filters belong to the texture object, not to the context, so they are saved here and put
    // back while tex is still bound. GL_LINEAR also matters for the textures made in this file:
    // they have only level 0, and the default mipmapped minification filter would leave them
    // incomplete.
    GLint min_f = 0, mag_f = 0;
    xgl.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_f);
    xgl.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_f);
    xgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    xgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Scissor test and framebuffer sRGB conversion are not in this list. The caller must have
    // turned both off, as the two callers here do.
    const GLenum caps[4] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
    GLboolean was_on[4] = {};
    for (int i = 0; i < 4; ++i) {
        was_on[i] = xgl.glIsEnabled(caps[i]);
        xgl.glDisable(caps[i]);
    }
    xgl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    xgl.glViewport(0, 0, w, h);
    xgl.glUseProgram(s_xr_color_prog);
    xgl.glUniform1i(s_xr_u_tex, 0);
    xgl.glUniform1i(s_xr_u_linear, linear ? 1 : 0);
    xgl.glUniform1f(s_xr_u_gamma, gamma);
    // With flip 0 the top edge of the target reads v = 1 and the picture keeps its orientation;
    // with flip set the top edge reads v = 0.
    if (flip)
        xgl.glUniform4f(s_xr_u_uv_rect, 0.f, 0.f, 1.f, 1.f);
    else
        xgl.glUniform4f(s_xr_u_uv_rect, 0.f, 1.f, 1.f, 0.f);
    xgl.glBindVertexArray(vao);
    xgl.glDrawArrays(GL_TRIANGLES, 0, 3);
    xgl.glBindVertexArray(GLuint(vao_old));
    xgl.glUseProgram(GLuint(prog));
    for (int i = 0; i < 4; ++i)
        if (was_on[i]) xgl.glEnable(caps[i]);
    xgl.glColorMask(mask[0], mask[1], mask[2], mask[3]);
    xgl.glViewport(vp[0], vp[1], vp[2], vp[3]);
    xgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_f);
    xgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_f);
    xgl.glBindTexture(GL_TEXTURE_2D, GLuint(tex0));
    xgl.glActiveTexture(GLenum(active));
    return 1;
}

// The native picture of the window, as noted by the last present, into the
// swapchain image `dst` of w x h.
int openxr_copy_native(uint32_t dst, int w, int h) {
    if (!dst || w <= 0 || h <= 0 || !xr_gl_ready()) return 0;
    const glr::GlNativeSurface& ns = s_native_surface;
    GLint read = 0, draw = 0, read_buf = 0, active = 0, tex0 = 0;
    // Both switches would spoil the copy: the scissor box also clips blits, and framebuffer sRGB
    // conversion would encode bytes that are already encoded when the target is an sRGB image.
    const GLboolean scissor = xgl.glIsEnabled(GL_SCISSOR_TEST);
    const GLboolean srgb = xgl.glIsEnabled(GL_FRAMEBUFFER_SRGB);
    xgl.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    xgl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    // The read buffer is state of the bound read framebuffer, not of the context. It is therefore
    // saved before another framebuffer is bound and restored only after the old one is bound
    // again.
    xgl.glGetIntegerv(GL_READ_BUFFER, &read_buf);
    PsxOpenxrStats st{};
    psx_openxr_stats(&st);
    GLuint fbo = 0;
    xgl.glGenFramebuffers(1, &fbo);
    xgl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    xgl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dst, 0);
    int ok = xgl.glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        xgl.glDisable(GL_SCISSOR_TEST);
        xgl.glDisable(GL_FRAMEBUFFER_SRGB);
        // With the present thread the picture is in the current slot, not the window.
        const GLuint src = glp::pt_gl_on() ? GLuint(glp::pt_target_fbo()) : 0;
        xgl.glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
        // The window's framebuffer knows its image as GL_BACK, a framebuffer object as an
        // attachment; the wrong name for either is a GL error.
        xgl.glReadBuffer(src ? GL_COLOR_ATTACHMENT0 : GL_BACK);
        xr_drain_errors();
        // The blit scales the noted rectangle to the full image. The other branch first takes it
        // unscaled into a texture and leaves the scaling to the colour draw.
        if (st.swapchain_format == GL_SRGB8_ALPHA8) {
            // Both sides hold sRGB-encoded bytes: a plain scaled copy.
            xgl.glBlitFramebuffer(ns.x, ns.y, ns.x + ns.w, ns.y + ns.h, 0, 0, w, h, GL_COLOR_BUFFER_BIT,
                                  GL_LINEAR);
        } else {
            xgl.glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
            xgl.glActiveTexture(GL_TEXTURE0);
            xgl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex0);
            if (!s_xr_native_tex) xgl.glGenTextures(1, &s_xr_native_tex);
            xgl.glBindTexture(GL_TEXTURE_2D, s_xr_native_tex);
            // Storage is made again only when the picture's size changes, for example when the
            // fitted rectangle goes from 1280 x 960 to 1440 x 1080.
            if (s_xr_native_w != ns.w || s_xr_native_h != ns.h) {
                xgl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, ns.w, ns.h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
                xgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                xgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                s_xr_native_w = ns.w;
                s_xr_native_h = ns.h;
            }
            // Reads from the framebuffer and read buffer selected above. The rectangle's corner at
            // (ns.x, ns.y) lands at (0, 0) in the texture.
            xgl.glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, ns.x, ns.y, ns.w, ns.h);
            xgl.glBindTexture(GL_TEXTURE_2D, GLuint(tex0));
            xgl.glActiveTexture(GLenum(active));
            // A linear swapchain gets the window's sRGB bytes decoded.
            ok = openxr_color_draw(s_xr_native_tex, w, h, 0, 1.0f, 1);
        }
        xgl.glFlush();
        ok = ok && xgl.glGetError() == GL_NO_ERROR;
        xr_drain_errors();
    }
    // Reached on failure too, so an incomplete framebuffer still leaves the caller's bindings and
    // switches as they were.
    xgl.glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    xgl.glReadBuffer(GLenum(read_buf));
    xgl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    if (scissor) xgl.glEnable(GL_SCISSOR_TEST);
    if (srgb) xgl.glEnable(GL_FRAMEBUFFER_SRGB);
    xgl.glDeleteFramebuffers(1, &fbo);
    return ok;
}

// Eye `eye` of the current pair into the swapchain image `dst` of w x h,
// bottom row first. An sRGB swapchain at gamma 1 takes the plain flipped
// copy; otherwise the flipped copy goes through the colour draw (gamma, and
// the decoding a linear swapchain needs).
int openxr_copy_eye_gl(int eye, uint32_t dst, int w, int h) {
    PsxOpenxrStats st{};
    psx_openxr_stats(&st);
    const float gamma = gl_renderer_get_post_gamma();
    const bool srgb_chain = st.swapchain_format == GL_SRGB8_ALPHA8;
    if (srgb_chain && gamma == 1.0f) return gl_renderer_stereo_copy_eye(eye, dst, w, h);
    // Everything the colour draw needs is checked before the eye is copied, so a missing program
    // costs no texture and no copy.
    if (!dst || w <= 0 || h <= 0 || !xr_gl_ready() || !glr::present_env().vao || !xr_color_program()) return 0;
    GLint active = 0, tex0 = 0, draw = 0;
    xgl.glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    xgl.glActiveTexture(GL_TEXTURE0);
    xgl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex0);
    if (!s_xr_eye_tex) xgl.glGenTextures(1, &s_xr_eye_tex);
    xgl.glBindTexture(GL_TEXTURE_2D, s_xr_eye_tex);
    if (s_xr_eye_w != w || s_xr_eye_h != h) {
        xgl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        xgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        xgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        s_xr_eye_w = w;
        s_xr_eye_h = h;
    }
    // The caller's binding and unit are back before the stereo copy runs, so the early return
    // below has no state to undo.
    xgl.glBindTexture(GL_TEXTURE_2D, GLuint(tex0));
    xgl.glActiveTexture(GLenum(active));
    // The eye turned upside down at the swapchain's size, then drawn 1:1.
    if (!gl_renderer_stereo_copy_eye(eye, s_xr_eye_tex, w, h)) return 0;
    const GLboolean scissor = xgl.glIsEnabled(GL_SCISSOR_TEST);
    const GLboolean srgb = xgl.glIsEnabled(GL_FRAMEBUFFER_SRGB);
    xgl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    GLuint fbo = 0;
    xgl.glGenFramebuffers(1, &fbo);
    xgl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    xgl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dst, 0);
    int ok = xgl.glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        xgl.glDisable(GL_SCISSOR_TEST);
        xgl.glDisable(GL_FRAMEBUFFER_SRGB);
        xr_drain_errors();
        // Two separate corrections meet here. An sRGB swapchain arrives only with a gamma other
        // than 1 and gets no decoding; a linear one gets the decoding even at gamma 1.
        ok = openxr_color_draw(s_xr_eye_tex, w, h, 0, gamma, srgb_chain ? 0 : 1);
        xgl.glFlush();
        ok = ok && xgl.glGetError() == GL_NO_ERROR;
        xr_drain_errors();
    }
    xgl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    if (scissor) xgl.glEnable(GL_SCISSOR_TEST);
    if (srgb) xgl.glEnable(GL_FRAMEBUFFER_SRGB);
    xgl.glDeleteFramebuffers(1, &fbo);
    return ok;
}

// The bridge hands swapchain sizes as unsigned; the copies take ints.
int openxr_copy_eye(int eye, uint32_t dst_texture, uint32_t width, uint32_t height) {
    // A size above INT32_MAX would turn negative in the conversion to int, so it is refused first.
    if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX)) return 0;
    return openxr_copy_eye_gl(eye, dst_texture, int(width), int(height));
}

// Has the same signature as openxr_copy_eye so that psx_openxr_end can take either. The index is
// ignored because each image gets the same flat picture.
int openxr_copy_native_cb(int, uint32_t dst_texture, uint32_t width, uint32_t height) {
    if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX)) return 0;
    return openxr_copy_native(dst_texture, int(width), int(height));
}

// Reads the live flag through a pointer on each call, so the answer holds only for the moment of
// asking. rth_env must already have its pointer set.
bool pass_active() {
    return *glr::rth_env().pass_active != 0;
}

// The seventh field of the bridge's statistics: a frame is open there.
bool bridge_frame_open() {
    PsxOpenxrStats st;
    psx_openxr_stats(&st);
    return st.frame_open != 0;
}

bool bridge_compiled() {
    PsxOpenxrStats st;
    psx_openxr_stats(&st);
    return st.compiled != 0;
}

}  // namespace

namespace glr {

// Hands out a reference, not a copy: what a caller writes takes effect in the next note or
// present.
GlNativeSurface& native_surface() {
    return s_native_surface;
}

// The rectangle is stored even while the surface is disabled, but pending is set only for a path
// below 4 with the surface enabled. Any other note clears a pending one. Coordinates are GL window
// pixels, counted from the bottom left.
void native_surface_note(int path, int x, int y, int w, int h) {
    s_native_surface.pending = path < 4 && s_native_surface.enabled;
    s_native_surface.x = x;
    s_native_surface.y = y;
    s_native_surface.w = w;
    s_native_surface.h = h;
}

// Sends the noted picture once. During a render pass it returns with pending still set, so a later
// call can send it; after that point pending is cleared first, and a rectangle outside the W x H
// window or a refused begin drops the picture instead of retrying it.
void native_surface_present(int W, int H) {
    GlNativeSurface& ns = s_native_surface;
    if (!ns.enabled || !ns.pending || pass_active()) return;
    ns.pending = 0;
    // The sums are made in 64 bits because x + w could overflow an int and then pass the
    // comparison.
    const bool inside = ns.x >= 0 && ns.y >= 0 && ns.w >= 1 && ns.h >= 1 && int64_t(ns.x) + ns.w <= W &&
                        int64_t(ns.y) + ns.h <= H;
    if (!inside || !psx_openxr_begin(512, 240, ns.units)) return;
    // The height follows the picture's shape: a width of 2.0 with a 1280 x 960 rectangle gives
    // 1.5. Once begin has succeeded, both branches call end; a refused quad closes the frame with
    // nothing to submit and no copy callback.
    if (psx_openxr_quad(ns.distance, ns.width, ns.width * double(ns.h) / double(ns.w))) {
        psx_openxr_native_metadata(s_frame_count);
        psx_openxr_end(1, openxr_copy_native_cb);
    } else {
        psx_openxr_end(0, nullptr);
    }
}

int native_surface_values_ok(double distance, double width, double units) {
    // Tested before the shortcut for distance 0, which would otherwise let a NaN width or units
    // through.
    if (!std::isfinite(distance) || !std::isfinite(width) || !std::isfinite(units)) return 0;
    // Distance 0 means off, so width and units need only be finite.
    if (distance == 0.0) return 1;
    return distance >= 0.25 && distance <= 20.0 && width > 0.0 && width <= 10.0 && units >= 1.0 &&
           units <= 65536.0;
}

}  // namespace glr

extern "C" {

int psx_mod_openxr_enable(int on) {
    gl_renderer_render_thread_sync("openxr_enable");
    // The bridge is not switched while one of its frames is open or a render pass is running.
    if (bridge_frame_open() || pass_active()) return 0;
    return psx_openxr_enable(on);
}

void psx_mod_openxr_recenter(void) {
    gl_renderer_render_thread_sync("openxr_recenter");
    psx_openxr_recenter();
}

int psx_mod_openxr_quad(double distance_m, double width_m, double height_m) {
    gl_renderer_render_thread_sync("openxr_quad");
    // An open bridge frame is no reason to refuse here, since a quad belongs between begin and
    // end.
    if (pass_active()) return 0;
    return psx_openxr_quad(distance_m, width_m, height_m);
}

int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_meter) {
    gl_renderer_render_thread_sync("openxr_native_surface");
    if (bridge_frame_open() || pass_active() || !bridge_compiled()) return 0;
    // All checks come before the first store, so a refused call leaves the previous settings in
    // force.
    if (!glr::native_surface_values_ok(distance_m, width_m, units_per_meter)) return 0;
    s_native_surface.distance = distance_m;
    s_native_surface.width = width_m;
    s_native_surface.units = units_per_meter;
    // Drops a rectangle noted under the old settings; the next picture needs a fresh note.
    s_native_surface.pending = 0;
    s_native_surface.enabled = distance_m != 0.0;
    return 1;
}

int psx_mod_openxr_begin(uint32_t width, uint32_t height, double units_per_meter) {
    gl_renderer_render_thread_sync("openxr_begin");
    if (s_native_surface.enabled || pass_active() || gl_renderer_stereo_unavailable() != 0) return 0;
    if (width < 1 || width > 1024 || height < 1 || height > 512) return 0;
    uint64_t id = 0, cycle = 0;
    // Remembered for psx_mod_openxr_end, and stored even if the bridge then refuses to begin.
    s_xr_begin_pair_id = gl_renderer_stereo_current_pair(&id, &cycle) ? id : 0;
    return psx_openxr_begin(width, height, units_per_meter);
}

int psx_mod_openxr_view(uint32_t a, uint64_t b) {
    gl_renderer_render_thread_sync("openxr_view");
    return psx_openxr_view(a, b);
}

int psx_mod_openxr_input(PsxOpenxrInput* io) {
    gl_renderer_render_thread_sync("openxr_input");
    if (pass_active()) return 0;
    return psx_openxr_input(io);
}

int psx_mod_openxr_hands(PsxOpenxrHands* io) {
    gl_renderer_render_thread_sync("openxr_hands");
    return psx_openxr_hands(io);
}

// The bridge's end is called even when nothing is sent, so a refused submit still closes the
// frame. If begin saw pair 7 and it is still current, send is 0; if pair 8 has arrived since, it
// is sent.
int psx_mod_openxr_end(int submit) {
    gl_renderer_render_thread_sync("openxr_end");
    uint64_t id = 0, cycle = 0;
    const int valid = gl_renderer_stereo_current_pair(&id, &cycle);
    // A pair already shown at begin is not submitted twice.
    const int send = submit && valid && !pass_active() && id != s_xr_begin_pair_id;
    // The pair's id and cycle go to the bridge before end, the call that submits the frame.
    if (send) psx_openxr_pair_metadata(id, cycle);
    return psx_openxr_end(send, openxr_copy_eye);
}

}  // extern "C"
