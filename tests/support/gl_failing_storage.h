// A GL entry-point loader for renderer tests whose renderbuffers of one
// width fail with GL_OUT_OF_MEMORY, reported by the next glGetError, so a
// test can refuse one surface size and keep the rest. Install it with
// glr::set_proc_loader before the context is made; set the width to fail
// (0 = none) at any time.
#pragma once
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include <cstring>

namespace karvo_gl {

struct FailingStorage {
    inline static PFNGLRENDERBUFFERSTORAGEPROC real_storage = nullptr;
    inline static PFNGLGETERRORPROC real_error = nullptr;
    inline static int fail_width = 0;  // renderbuffers of this width fail
    inline static GLenum fake_error = GL_NO_ERROR;

    static void APIENTRY storage(GLenum target, GLenum format, GLsizei w, GLsizei h) {
        if (w == fail_width) {
            fake_error = GL_OUT_OF_MEMORY;
            return;
        }
        real_storage(target, format, w, h);
    }
    static GLenum APIENTRY error() {
        const GLenum e = fake_error;
        fake_error = GL_NO_ERROR;
        return e != GL_NO_ERROR ? e : real_error();
    }
    static void* loader(const char* name) {
        void* p = SDL_GL_GetProcAddress(name);
        if (std::strcmp(name, "glRenderbufferStorage") == 0) {
            real_storage = reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(p);
            return reinterpret_cast<void*>(storage);
        }
        if (std::strcmp(name, "glGetError") == 0) {
            real_error = reinterpret_cast<PFNGLGETERRORPROC>(p);
            return reinterpret_cast<void*>(error);
        }
        return p;
    }
};

}  // namespace karvo_gl
