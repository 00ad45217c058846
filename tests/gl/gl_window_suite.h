// One private Xvfb and one OpenGL window per test suite, for the tests that
// draw and present in process. A suite opens them in SetUpTestSuite and
// closes them in TearDownTestSuite; its SetUp skips without Xvfb and fails
// without the window. The software GL driver keeps blocks it allocates while
// drawing past the context's end, so a test holds a leak-check pause.
#pragma once
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/sdl/psx_sdl.h"
#include "render/gl/gpu_gl_renderer.h"
#include "support/xvfb_display.h"

namespace karvo_gl {

class GlWindowSuite : public ::testing::Test {
protected:
    static void open_window(const char* screen, int xvfb_seconds, const char* title, int w, int h, uint32_t flags) {
        if (!karvo_test::XvfbDisplay::installed()) return;
        xvfb_ = new karvo_test::XvfbDisplay;
        if (!xvfb_->start(&why_, screen, xvfb_seconds)) {
            delete xvfb_;
            xvfb_ = nullptr;
            return;
        }
        setenv("DISPLAY", xvfb_->display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        karvo_test::X11LeakPause pause;
        if (!psdl::Init(psdl::kInitVideo)) {
            why_ = std::string("SDL video does not start: ") + psdl::GetError();
            return;
        }
        psdl::GL_SetCoreContextAttributes(3, 3);
        win_ = psdl::CreateWindow(title, w, h, flags);
        if (!win_) why_ = std::string("no window: ") + psdl::GetError();
    }
    static void close_window() {
        gl_renderer_shutdown();
        if (win_) psdl::DestroyWindow(win_);
        win_ = nullptr;
        if (psdl::WasInit(psdl::kInitVideo)) psdl::QuitSubSystem(psdl::kInitVideo);
        delete xvfb_;
        xvfb_ = nullptr;
    }
    // Resizes the window and waits until its drawable has the size.
    static bool resize_window(int w, int h) {
        SDL_SetWindowSize(win_, w, h);
        psdl::SyncWindow(win_);
        for (int i = 0; i < 200; ++i) {
            int dw = 0, dh = 0;
            SDL_GL_GetDrawableSize(win_, &dw, &dh);
            if (dw == w && dh == h) return true;
            SDL_PumpEvents();
            SDL_Delay(5);
        }
        return false;
    }

    // The plain per-test steps; a suite with more to do overrides them.
    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(win_, nullptr) << why_;
        pause_ = std::make_unique<karvo_test::X11LeakPause>();
    }
    void TearDown() override {
        gl_renderer_shutdown();
        pause_.reset();
    }

    inline static karvo_test::XvfbDisplay* xvfb_ = nullptr;
    inline static std::string why_;
    inline static SDL_Window* win_ = nullptr;
    std::unique_ptr<karvo_test::X11LeakPause> pause_;
};

}  // namespace karvo_gl
