// Shared between the presenter's files (gl_present.cpp, gl_swap.cpp,
// gl_interp_present.cpp): their own GL entry points and the hand-offs.
#pragma once
#include <GL/glcorearb.h>

#include <cstdint>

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
int ov_needs_present();
void swap_release();
// gl_interp_present.cpp
void interp_reset();

}  // namespace glp

extern "C" int gl_renderer_interpolation_owns_cadence(void);
