// GL pipeline state the draws share: the console's blend modes, the bound
// textures of a textured draw, the quality uniforms, the state a draw
// restores afterwards and the blit quad with its mask passes.
#include "render/gl/gl_renderer_shared.h"

namespace {

float half_constant() {
    return s_accurate_blend ? 128.0f / 255.0f : 0.5f;
}

float quarter_constant() {
    return s_accurate_blend ? 64.0f / 255.0f : 0.25f;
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

}  // namespace

namespace glri {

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

}  // namespace glri

namespace glr {

void blend_constants(int accurate, float* half, float* quarter) {
    const int prev = s_accurate_blend;
    s_accurate_blend = accurate ? 1 : 0;
    if (half) *half = half_constant();
    if (quarter) *quarter = quarter_constant();
    s_accurate_blend = prev;
}

}  // namespace glr
