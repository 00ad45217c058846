// OpenGL renderer: creates the GL 3.3 context and its programs, draws the
// console's primitives into a high-resolution VRAM surface (RGBA8 colour with
// the mask bit in alpha and in stencil bit 0) and keeps the CPU copy of VRAM
// coherent with it (upload queue, pack into a native R16UI image, readback).
// The front end reaches it through GL_BACKEND; the host through the
// gl_renderer_ functions of gpu_gl_renderer.h. This file holds the context,
// its programs and surfaces, and shutdown; the draws, coherence, copies,
// stencils and hooks live in the other gl_ files beside it, over the state
// of gl_renderer_shared.h.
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
#include "render/gl/gl_renderer_shared.h"

namespace {

#include "render/gl/gl_shaders.inc"

void* load_proc(const char* name) {
    // The lookup happens when the entry points are loaded, so a custom loader has to be set before
    // the context is initialised.
    return s_loader ? s_loader(name) : psdl::GL_GetProcAddress(name);
}

// While the present thread runs, framebuffer 0 is its current slot.
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint fb) {
    // Callers can go on binding 0 for the window; only this wrapper knows about the present
    // thread's slot. Other framebuffer names pass through unchanged.
    if (fb == 0 && glp::pt_gl_on()) fb = glp::pt_target_fbo();
    p_glBindFramebuffer_raw(target, fb);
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
        // The log starts zeroed, so it prints as an empty string if the driver writes nothing. The
        // shader object is deleted here, and callers only have to test for 0.
        char log[1024] = {};
        p_glGetShaderInfoLog(sh, sizeof log, nullptr, log);
        std::fprintf(stderr, "karvo: GL shader compile failed: %s\n", log);
        p_glDeleteShader(sh);
        return 0;
    }
    return sh;
}

// The same source with one switch defined after its version line.
std::string with_define(const char* src, const char* name) {
    std::string s(src);
    // GLSL wants the version directive before everything else, so the switch goes on the second
    // line. A source without a line break gets it at the very front, because npos + 1 wraps to 0.
    return s.insert(s.find('\n') + 1, std::string("#define ") + name + "\n");
}

int load_entry_points() {
    // Loading carries on after a missing name, so every pointer is assigned. Only the required and
    // base lists can clear ok; an optional pointer may stay null and must be tested before use, as
    // build_program_ex does with p_glDeleteProgram.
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
    // Only the first character counts. 1 forces the high-resolution window where it can reach at
    // least 2x, -1 rules it out, and 0 leaves the choice to plan_scale.
    if (e && e[0] == '1') return 1;
    if (e && e[0] == '0') return -1;
    return 0;
}

uint64_t env_budget() {
    const char* e = std::getenv("PSX_GL_VRAM_BUDGET_MB");
    // The default is 2 GiB, used when the variable is unset or empty or holds anything but digits.
    // A plain 0 gives a budget of 0, which plan_scale takes as no limit.
    if (!e || !e[0]) return 0x80000000ull;
    uint64_t v = 0;
    for (const char* p = e; *p; ++p) {
        if (*p < '0' || *p > '9') return 0x80000000ull;
        // Digits stop counting once v passes 16777216. The largest value reached is 167772169, so
        // the multiplication by 1 MiB below cannot overflow 64 bits.
        if (v <= 16777216ull) v = v * 10 + uint64_t(*p - '0');
    }
    return v * (1024ull * 1024ull);
}

int pipeline_failure() {
    std::printf("karvo: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
    std::fflush(stdout);
    // Destroying the context also frees the GL objects made so far, so they are not deleted one by
    // one. The result is 0 so that the init function can return this call directly.
    if (s_ctx) psdl::GL_DestroyContext(s_ctx);
    s_ctx = nullptr;
    s_raster_ok = 0;
    std::free(s_conv);
    s_conv = nullptr;
    return 0;
}

void setup_vertex_layouts() {
    // Attribute pointers record the buffer bound at the time of the call, so each vertex array and
    // its buffer are bound before their attributes are described.
    p_glGenVertexArrays(1, &s_geo_vao);
    p_glGenBuffers(1, &s_geo_vbo);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    p_glEnableVertexAttribArray(0);
    p_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, kGeoFloats * 4, reinterpret_cast<void*>(0));
    p_glEnableVertexAttribArray(1);
    p_glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, kGeoFloats * 4, reinterpret_cast<void*>(8));
    // The integer form keeps these eight values as integers in the shader instead of converting
    // them to float. They start at bytes 24 and 40, so kGeoFloats must cover at least 56 bytes.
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
    // Location, component count and byte offset of each attribute. The table must match the d[]
    // slots filled by gpu_textured_triangle: the limits at d[14] start at byte 56, location 7, and
    // 27 floats make the 108-byte stride. Moving a slot there means changing it here.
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

    // A core profile refuses to draw without a bound vertex array, so draws that take no
    // attributes use this empty one.
    p_glGenVertexArrays(1, &s_empty_vao);
    p_glBindVertexArray(0);
    p_glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void delete_surfaces() {
    // Each name is tested and then zeroed, so the function copes with a half-finished allocation
    // and with being called twice.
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
        // Old errors are cleared first; otherwise the checks below would blame this attempt for an
        // earlier failure.
        drain_gl_errors();
        s_hr_tex = make_texture(GL_RGBA8, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE);
        // The scratch surface covers all of VRAM up to 2x and is then capped: 2x gives 2048x1024,
        // 3x gives 2048x1536, and 4x and above give 2048x2048.
        s_scratch_w = S <= 2 ? 1024 * S : 2048;
        s_scratch_h = S <= 2 ? 512 * S : std::min(512 * S, 2048);
        s_scratch_tex = make_texture(GL_RGBA8, s_scratch_w, s_scratch_h, GL_RGBA, GL_UNSIGNED_BYTE);
        p_glGenRenderbuffers(1, &s_hr_rb);
        p_glBindRenderbuffer(GL_RENDERBUFFER, s_hr_rb);
        p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * S, 512 * S);
        p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
        // Running out of memory shows up as a GL error after the storage calls, not as a return
        // value. It is tested before the framebuffers are built on that storage.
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
        // The failed attempt is freed before the next one, so both never occupy memory together.
        delete_surfaces();
        if (S <= 1) return 0;
        std::printf("karvo: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * S, 512 * S, S,
                    S - 1);
        std::fflush(stdout);
        ++s_scale_alloc_retries;
        // Both scales drop together, which is right for a full-VRAM surface. In window mode
        // s_hr_scale is already 1, so a failure returns 0 above and s_out_scale is never
        // overwritten.
        s_hr_scale = s_out_scale = S - 1;
    }
}

void reset_coherence() {
    // The order matters: the rectangle count is reset before the whole of VRAM, corners inclusive,
    // is queued for upload. With s_gpu_dirty at 0 the CPU copy holds the truth, and the new
    // surface is filled from it.
    s_pack_dirty = s_stencil_stale = s_cpu_dirty = glr::Rect{};
    s_up_nrects = 0;
    up_add(0, 0, 1023, 511);
    s_gpu_dirty = 0;
    for (auto& w : s_present_dirty) w = ~0ull;
    glr::wide_reset();
    s_stencil_valid = 1;
    s_last_present_path = -1;
    // Zero until the init function has obtained the dynamic resolution resources, so this reset
    // has to run before that step.
    s_alloc_scale = 0;
    glr::dyn_reset();
}

}  // namespace

namespace glri {

void drain_gl_errors() {
    // The bound of 64 keeps this from spinning forever when a broken or lost context reports an
    // error on every call.
    for (int i = 0; i < 64 && p_glGetError() != GL_NO_ERROR; ++i) {
    }
}

int gl_authoritative() {
    // Any one of these three modes is enough to deny the GL surface its authority over VRAM.
    return !s_cpu_auth_dual && !s_hd_native_authority && !s_depth24_skip_up;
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
    // Both outputs share location 0 and differ by index: 0 is the colour, 1 the second blend
    // source. The bindings take effect only at link time, so they must come before it.
    if (dual_source) {
        p_glBindFragDataLocationIndexed(prog, 0, 0, "frag");
        p_glBindFragDataLocationIndexed(prog, 0, 1, "blend_factor");
    }
    p_glLinkProgram(prog);
    // The shaders are still attached, so GL only marks them here and frees them together with the
    // program. This also covers the failure path below.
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

int make_fbo(GLuint* fbo, GLuint colour, GLuint depth_stencil) {
    // Framebuffer 0 is bound again on return, so callers must rebind their own target. On failure
    // the name stays in *fbo and the caller has to delete it.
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
    // The default minifying filter expects mipmaps, and with only level 0 the texture would be
    // incomplete. Integer formats such as GL_R16UI also need nearest filtering to be complete.
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Storage only: the contents are undefined until something is uploaded or drawn, and texture 0
    // is bound again on return.
    p_glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

int loc(GLuint prog, const char* name) {
    // An unknown or unused name gives -1, which the glUniform calls ignore, so callers need no
    // test.
    return p_glGetUniformLocation(prog, name);
}

// Shifts and u_shift of the draw programs at a surface scale, as set-up makes them.
void set_scale_uniforms(int scale) {
    // Half a surface pixel in VRAM units, less 1/64 for textured draws: at 4x, polygons shift by
    // 0.125 and textured ones by 0.109375. Both the hr and hi values take the same scale, unlike
    // during init, where they can differ.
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
        // The optional twins may be 0, and a uniform can be set only on a program that is in use.
        if (!p.prog) continue;
        p_glUseProgram(p.prog);
        p_glUniform1f(loc(p.prog, "u_shift"), p.shift);
    }
    p_glUseProgram(0);
}

}  // namespace glri

extern "C" {

int g_ws_bd_stretch_on = 1;

int g_ws_bd_stretch_pct = 0;

}  // extern "C"

namespace glr {

ScalePlan plan_scale(int req, int max_dim, uint64_t budget, int window_switch, char* line, int line_size) {
    // The line is emptied first, so the caller can tell from line[0] whether there is anything to
    // print.
    if (line && line_size > 0) line[0] = 0;
    req = std::clamp(req, 1, 32);
    const uint64_t mib4 = 4ull << 20;
    int S = req, reason = 0;
    // The scale falls until the 1024 * S width and the S * S * 4 MiB of colour and depth-stencil
    // both fit. With 32 requested, a limit of 16384 and a 2 GiB budget, memory allows 22 but the
    // width only 16; reason ends as 3. A scale of 1 is accepted whatever the limits say.
    while (S > 1) {
        const int tex = max_dim > 0 && 1024 * S > max_dim;
        const int mem = budget > 0 && uint64_t(S) * uint64_t(S) * mib4 > budget;
        if (!tex && !mem) break;
        reason |= (tex ? 1 : 0) | (mem ? 2 : 0);
        --S;
    }
    ScalePlan p{S, S, 0, reason};
    const unsigned long long budget_mib = (unsigned long long)(budget / (1024 * 1024));
    // The window alternative keeps VRAM at 1x and scales only the displayed area. In the example
    // above N stays at 32, since 512 * 32 just fits 16384, and beats S at 16, so the plan becomes
    // {1, 32, 1, 0}. With the switch at 1, N need only reach 2; otherwise it must exceed S.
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
    // A scale that was not reduced leaves the line empty.
    if (S != req && line)
        std::snprintf(line, size_t(line_size),
                      "karvo: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n", req,
                      S, (reason & 1) ? "texture limit " : "", (reason & 2) ? "memory budget " : "", "", max_dim,
                      budget_mib);
    return p;
}

void set_proc_loader(ProcLoader loader) {
    // Affects later lookups only; pointers already loaded stay as they are.
    s_loader = loader;
}

}  // namespace glr

extern "C" {

int gl_renderer_init_context(struct SDL_Window* window) {
    // Builds everything in dependency order: context, entry points, present programs, scale plan,
    // draw programs, surfaces, uniforms, vertex layouts and lastly the coherence state. A required
    // step that fails returns 0 with no context left, so the caller can use another renderer.
    s_present_w = s_present_h = 0;
    s_win = window;
    // SDL reads these attributes when it creates the context, so setting them later would have no
    // effect on it.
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
    // A negative interval asks for adaptive sync, which not every driver offers. Ordinary vertical
    // sync replaces it, and the stored setting is updated to match.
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
    // The driver's function is saved before the redirect takes its place. Without the test the
    // redirect could be saved as its own raw target and would call itself without end.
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
    // Keeps the smallest positive limit. A query that fails or reports 0 is ignored, so lim stays
    // 0, meaning unknown, only if none succeeds.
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
    // The variable can lower the limit or supply one when none is known, but cannot raise what the
    // GPU reported.
    if (const char* e = std::getenv("PSX_GL_MAX_DIM")) {
        const long m = std::strtol(e, nullptr, 10);
        if (m > 0 && (s_gl_max_dim == 0 || m < s_gl_max_dim)) s_gl_max_dim = int(m);
    }
    s_vram_budget = env_budget();
    char line[512];
    const glr::ScalePlan plan = glr::plan_scale(s_req_scale, s_gl_max_dim, s_vram_budget, env_window_switch(), line,
                                                int(sizeof line));
    // The two scales differ only in window mode, where the full surface stays at 1x and the
    // displayed area uses out_scale.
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
    // Each program is built only if the one before it succeeded, so testing the last one covers
    // all six.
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
    // Both switches are defined in this source, since the direct variant builds on the nearest
    // one; it is not attempted if the nearest one failed.
    const std::string direct_fs = with_define(with_define(kTexFs, "NEAREST_ONLY").c_str(), "DIRECT_ONLY");
    s_tex_direct_prog = s_tex_near_prog ? build_program_ex(kTexVs, direct_fs.c_str(), 1) : 0;

    // 0x200000 bytes is 1024 * 512 texels of four bytes, one whole VRAM image in RGBA8.
    s_conv = static_cast<uint8_t*>(std::malloc(0x200000));
    if (!s_conv) return pipeline_failure();
    s_up_tex = make_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    s_raw_tex = make_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    {
        const uint32_t zero32 = 0;
        const uint16_t zero16 = 0;
        p_glBindTexture(GL_TEXTURE_2D, s_up_tex);
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero32);
        // Row alignment drops to 1 for the two-byte texel and then returns to 4, the GL default
        // that later uploads expect.
        p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        p_glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero16);
        p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        p_glBindTexture(GL_TEXTURE_2D, 0);
        p_glFinish();
    }
    if (!allocate_surfaces()) return pipeline_failure();
    // Allocation may have settled on a lower scale than planned, so whatever depends on the scale
    // has to be set after this point, as the shifts below are.
    s_hr_alloc = s_hr_scale;
    if (!make_fbo(&s_raw_fbo, s_raw_tex, 0)) return pipeline_failure();
    if (s_hiw) {
        s_hiw_scratch_tex = make_texture(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
        s_hiw_scratch_w = s_hiw_scratch_h = 64;
        // A failure here does not end the init: the names and sizes are zeroed and set-up goes on
        // without this scratch surface.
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
    // A twin that did not build gets -1 for its locations, which GL ignores when a uniform is set.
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

    // In window mode the pairs differ: with VRAM at 1x and the window at 4x, s_shift_hr is
    // 0.484375 and s_shift_hi 0.109375. The programs start with the hr values.
    s_shift_hr = 0.5f / float(s_hr_scale) - 0.015625f;
    s_shift_hi = 0.5f / float(s_out_scale) - 0.015625f;
    s_poly_shift_hr = 0.5f / float(s_hr_scale);
    s_poly_shift_hi = 0.5f / float(s_out_scale);
    for (int pass = 0; pass < 2; ++pass) {
        const GLuint prog = pass ? s_tex_prog : s_geo_prog;
        // Uniform values belong to the program in use, so each one is selected before its values
        // are set. They describe an unstretched view of the full surface, 512 being half the VRAM
        // width.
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
    // Both the scissor and the stencil mask limit glClear, so they are opened first. The cleared
    // stencil agrees with the zero mask bit in alpha, which is why reset_coherence can declare it
    // valid.
    p_glDisable(GL_SCISSOR_TEST);
    p_glClearColor(0, 0, 0, 0);
    p_glStencilMask(255);
    p_glClearStencil(0);
    p_glClearDepth(1.0);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);

    reset_coherence();
    // Vertices and history left from an earlier context must not be drawn into this one.
    s_fb_n = s_tb_n = s_fbl_n = 0;
    s_hq.clear();
    s_hq_v.clear();
    if (s_hiw)
        hist_start(0);  // the surface starts cleared
    else
        hist_drop();
    // Set only once everything required exists, since gl_renderer_ready reports this flag.
    s_raster_ok = 1;

    // Changing levels needs a full-VRAM surface above 1x with GL holding the authority. If the
    // step resources fail, s_alloc_scale keeps the 0 from reset_coherence and the scale stays
    // fixed.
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

    // Both formats take the same number and suffix in the same order; a change to one has to keep
    // that.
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
    // The render thread stops before anything else, because the steps below free state that it
    // could still be using.
    gl_renderer_render_thread_stop();
    gl_renderer_clear_hd_texture_cache();
    glr::hd_services_remove();
    s_selected_bank_tex = 0;
    s_selected_bank_live_clut = 0;
    if (s_ctx) {
        // The newest pixels may exist only in the GL surface, so they are read back while the
        // context is alive. The flag test skips this when set-up never finished.
        if (s_raster_ok) ensure_cpu();
        // These releases make GL calls and so must run before the context is destroyed.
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
    // The second release runs without a context, even when none was ever created, so it is passed
    // false where the call above passes true.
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
    // The objects went with the context. Zeroing the names keeps tests such as those in
    // delete_surfaces from deleting unrelated objects of a later context that reuses the numbers.
    s_hr_fbo = s_raw_fbo = s_scratch_fbo = s_hiw_scratch_fbo = 0;
    s_hr_tex = s_raw_tex = s_up_tex = s_scratch_tex = s_hiw_scratch_tex = s_hr_rb = 0;
    s_geo_prog = s_tex_prog = s_blit_prog = s_blit_hi_prog = s_pack_prog = s_stencil_prog = 0;
    s_geo_flat_prog = s_geo_native_prog = s_tex_near_prog = s_tex_direct_prog = 0;
    s_fb_shaded = 0;
    s_fb_offgrid = 0;
    // An empty batch starts with these at 1, because gpu_textured_triangle only ever clears them.
    s_tb_near = 1;
    s_tb_direct = 1;
    s_present_prog = s_interp_prog = 0;
    s_scratch_w = s_scratch_h = s_hiw_scratch_w = s_hiw_scratch_h = 0;
}

int gl_renderer_ready(void) {
    // Nonzero from the end of a successful init until shutdown.
    return s_raster_ok;
}

const GpuBackend* gl_backend_get(void) {
    // The choice is made on every call, so a caller that keeps the pointer would miss a later
    // change in recording.
    return rth_recording() ? &GL_RT_BACKEND : &GL_BACKEND;
}

}  // extern "C"

namespace glr {

// Until init has saved the raw pointer this returns the driver's own function; after that,
// glBindFramebuffer resolves to the redirect.
void* gl_proc(const char* name) {
    // The presenter binds framebuffer 0 through the redirect too.
    if (p_glBindFramebuffer_raw && std::strcmp(name, "glBindFramebuffer") == 0)
        return reinterpret_cast<void*>(&gl_bind_fb_redirect);
    return load_proc(name);
}

void* gl_proc_direct(const char* name) {
    // Skips the redirect, so binding framebuffer 0 through this pointer reaches the real default
    // framebuffer even while the present thread runs.
    return load_proc(name);
}

// The present program's sources, for the presenter's specialised builds.
const char* present_program_source(int fragment) {
    // The vertex source is the one the interpolation program uses too, so a change to it affects
    // both.
    return fragment ? kPresentFs : kFullscreenUvVs;
}

}  // namespace glr
