// Pieces shared by the GL files that keep a table of their own entry points.
#pragma once
#include <GL/glcorearb.h>

// What an offscreen surface needs: its texture, depth buffer and framebuffer,
// made, bound, checked and copied from.
#define GLR_SURFACE_ENTRY_POINTS(X)                                \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                         \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                   \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                         \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                           \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                     \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)               \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)         \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)               \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)         \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                 \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)           \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)       \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer) \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)   \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)

namespace glr {

// One entry of a table through `lookup`; false when the driver lacks it.
template <class T>
inline bool load_entry(T& slot, void* (*lookup)(const char*), const char* name) {
    slot = reinterpret_cast<T>(lookup(name));
    return slot != nullptr;
}

}  // namespace glr
