// The GL textures of mod texture banks: one R16UI texture per bank number,
// made the first time the bank is selected from the texels the mod runtime
// published, and kept until shutdown (bank texels never change once
// published). The textured shader samples a bank exactly as it samples the
// VRAM copy: same coordinates, same 16-bit texel format, texels past the
// bank's size read as 0.
#include <GL/glcorearb.h>

#include <cstdint>

#include "mods/mod_texture_banks.h"
#include "render/gl/gl_entry_points.h"
#include "render/gl/gl_internal.h"

namespace {

#define BANK_ENTRY_POINTS(X)                       \
    X(PFNGLGENTEXTURESPROC, glGenTextures)         \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)   \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)         \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)     \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)     \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)         \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)           \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)         \
    X(PFNGLGETERRORPROC, glGetError)

struct BankGl {
#define BANK_SLOT(type, name) type name;
    BANK_ENTRY_POINTS(BANK_SLOT)
#undef BANK_SLOT
};
BankGl gl{};

GLuint s_bank_tex[65536];  // 0: not made yet

// Looked up every time: a new context may come with a new loader.
bool load_gl() {
    bool ok = true;
#define BANK_LOAD(type, name) ok = glr::load_entry(gl.name, glr::gl_proc, #name) && ok;
    BANK_ENTRY_POINTS(BANK_LOAD)
#undef BANK_LOAD
    return ok;
}

GLuint upload(const uint16_t* texels, uint32_t width, uint32_t height) {
    // Earlier errors are not this upload's; a lost context keeps reporting.
    for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) {
    }
    GLint old_unit = 0, old_tex = 0, old_align = 4, old_row = 0;
    gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &old_unit);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_tex);
    gl.glGetIntegerv(GL_UNPACK_ALIGNMENT, &old_align);
    gl.glGetIntegerv(GL_UNPACK_ROW_LENGTH, &old_row);
    GLuint tex = 0;
    gl.glGenTextures(1, &tex);
    gl.glBindTexture(GL_TEXTURE_2D, tex);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, GLsizei(width), GLsizei(height), 0, GL_RED_INTEGER,
                    GL_UNSIGNED_SHORT, texels);
    const bool failed = gl.glGetError() != GL_NO_ERROR;
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, old_align);
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, old_row);
    gl.glBindTexture(GL_TEXTURE_2D, GLuint(old_tex));
    gl.glActiveTexture(GLenum(old_unit));
    if (failed || tex == 0) {
        if (tex) gl.glDeleteTextures(1, &tex);
        return 0;
    }
    return tex;
}

}  // namespace

namespace glr {

uint32_t bank_texture(uint16_t bank) {
    if (bank == 0) return 0;
    if (s_bank_tex[bank]) return s_bank_tex[bank];
    uint32_t w = 0, h = 0;
    const uint16_t* texels = mod_texture_bank_pixels(bank, &w, &h);
    if (!texels || w == 0 || h == 0 || w > 1024 || h > 512) return 0;
    if (!load_gl()) return 0;
    s_bank_tex[bank] = upload(texels, w, h);
    return s_bank_tex[bank];
}

void bank_textures_release(bool delete_textures) {
    for (GLuint& t : s_bank_tex) {
        if (t && delete_textures && gl.glDeleteTextures) gl.glDeleteTextures(1, &t);
        t = 0;
    }
}

}  // namespace glr
