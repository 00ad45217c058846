// The present thread's OpenGL side in a shown window on a private Xvfb
// (skipped without Xvfb), started by the test thread on a shared context:
// frames reach the window, a resize makes the slot again, a smaller slot is
// stretched over black. Its queue with mock callbacks is tested in
// gl_present_thread_queue_test.cpp.
#include <gtest/gtest.h>

#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gl_window_suite.h"
#include "platform/sdl/psx_sdl.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gpu_gl_renderer.h"
#include "support/xvfb_display.h"

#include <dlfcn.h>
#if __has_include(<X11/Xlib.h>)
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Marks that the Xlib headers were found at build time. Without them window_px cannot read the
// window and answers {-1, -1, -1}.
#define KARVO_TEST_HAS_XLIB 1
#endif

// ---- the OpenGL side ----------------------------------------------------------
namespace {

// The buffer handed to the backend's init. Being global, it keeps its address from test to test,
// and SetUp clears it before each renderer start.
uint16_t g_vram[1024 * 512];

// Looks a GL function up by name through the renderer's loader. The compiler cannot check the
// cast, so T must be the prototype that belongs to the name.
template <typename T>
T entry(const char* name) {
    return reinterpret_cast<T>(glr::gl_proc_direct(name));
}

// The suite shares one window, while each test gets its own renderer, main context, shared present
// context and two slots. SetUp builds them in that order, and TearDown stops the present thread
// before the renderer it shares objects with goes away.
class GlPresentThread : public karvo_gl::GlWindowSuite {
protected:
    static void SetUpTestSuite() { open_window("1024x768x24", 900, "karvo present thread test", 640, 480, psdl::kWindowOpenGL); }
    static void TearDownTestSuite() { close_window(); }
    // GoogleTest runs TearDown after a skip or a failed assertion here too, so the calls made
    // there must cope with a setup that stopped halfway.
    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(win_, nullptr) << why_;
        pause_ = std::make_unique<karvo_test::X11LeakPause>();
        // The window outlives a test and some tests leave it at 800x600, while the slot sizes
        // expected later start from 640x480.
        resize(640, 480);
        std::memset(g_vram, 0, sizeof g_vram);
        GL_BACKEND.init(g_vram);
        GL_BACKEND.set_scale(1);
        // The renderer's output is held back and printed only if init fails. It is collected
        // before the assertion, because a failed ASSERT returns at once and would leave the
        // capture open.
        testing::internal::CaptureStdout();
        const int r = gl_renderer_init_context(win_);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_EQ(r, 1) << log;
        gl_renderer_set_swap_interval(0);
        main_ = SDL_GL_GetCurrentContext();
        ASSERT_NE(main_, nullptr);
        // SDL shares a new context with whichever one is current, so main_ must be current here.
        // Sharing is what lets the present thread use textures made by this thread.
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
        SDL_GLContext present = SDL_GL_CreateContext(win_);
        // The attribute is global SDL state. Left at 1, it would also apply to contexts created
        // later.
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
        ASSERT_NE(present, nullptr) << SDL_GetError();
        // Creating a context makes it current on this thread. Switching back to main_ frees the
        // new one, since a context can be current on only one thread at a time.
        ASSERT_EQ(SDL_GL_MakeCurrent(win_, main_), 0);
        ASSERT_EQ(glp::pt_gl_begin(win_, main_, present, slots_, 0), 1);
        ASSERT_EQ(glp::pt_gl_on(), 1);
    }
    void TearDown() override {
        glp::pt_end();
        EXPECT_EQ(glp::pt_gl_on(), 0);
        EXPECT_EQ(pt_running(), 0);
        gl_renderer_shutdown();
        pause_.reset();
    }
    // FAIL leaves just this helper: the test is marked failed, but its caller carries on.
    static void resize(int w, int h) {
        if (!resize_window(w, h)) FAIL() << "the window did not become " << w << "x" << h;
    }
    // A full-window CPU picture of one colour, through the presenter and the slots.
    static void present_colour(uint32_t argb) {
        // The picture is half the window's width and height, so a full window also shows that it
        // was scaled up. Colours are 0xAARRGGBB: 0xFFFF0000 is red.
        std::vector<uint32_t> pic(320 * 240, argb);
        gl_renderer_present(pic.data(), 320, 240, 0, 0, 0);
    }
    // What the window shows, read back from the X server once every queued slot was shown.
    static std::vector<int> window_px(int x, int y) {
        pt_drain();
#ifdef KARVO_TEST_HAS_XLIB
        // Loaded once at run time and kept, so the test needs no link-time dependency on libX11.
        static void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11) return {-1, -1, -1};
        using GetImage = XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int);
        using Sync = int (*)(Display*, int);
        auto get_image = reinterpret_cast<GetImage>(dlsym(x11, "XGetImage"));
        auto sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
        SDL_SysWMinfo info;
        // SDL requires the caller to fill in the version before asking for the window info.
        SDL_VERSION(&info.version);
        if (!get_image || !sync || !SDL_GetWindowWMInfo(win_, &info) || info.subsystem != SDL_SYSWM_X11)
            return {-1, -1, -1};
        // Waits until the server has handled this connection's requests. The 0 keeps queued events
        // for SDL.
        sync(info.info.x11.display, 0);
        XImage* img = get_image(info.info.x11.display, info.info.x11.window, x, y, 1, 1, ~0ul, ZPixmap);
        if (!img) return {-1, -1, -1};
        const unsigned long px = XGetPixel(img, 0, 0);
        // The fixed shifts fit the 8-8-8 masks of the 24-bit display the suite opens: 0xFF0000
        // becomes {255, 0, 0}.
        const std::vector<int> rgb = {int((px & img->red_mask) >> 16), int((px & img->green_mask) >> 8),
                                      int(px & img->blue_mask)};
        // XDestroyImage and XGetPixel are macros that call through the image itself, so neither
        // needs a dlsym lookup.
        XDestroyImage(img);
        return rgb;
#else
        (void)x;
        (void)y;
        return {-1, -1, -1};
#endif
    }

    SDL_GLContext main_ = nullptr;
    int slots_ = 2;
};

TEST_F(GlPresentThread, presented_frames_reach_the_window) {
    PresentThreadStats before{};
    pt_get_stats(&before);
    present_colour(0xFFFF0000u);
    std::vector<int> c = window_px(320, 240);
    EXPECT_GT(c[0], 240);
    EXPECT_LT(c[1] + c[2], 10);
    present_colour(0xFF00FF00u);
    present_colour(0xFF0000FFu);  // the first slot again: its present's fence was waited for
    c = window_px(320, 240);
    EXPECT_LT(c[0] + c[1], 10);
    EXPECT_GT(c[2], 240);
    PresentThreadStats st{};
    pt_get_stats(&st);
    EXPECT_EQ(st.presents, 3u);
    EXPECT_EQ(st.slots, 2);
    // Three presents over two slots use slot 0 twice. A generation still at 1 shows that the reuse
    // did not make its texture again.
    for (int s = 0; s < 2; ++s) {
        int w = 0, h = 0;
        unsigned gen = 0;
        glp::pt_slot_info(s, &w, &h, &gen);
        EXPECT_EQ(w, 640) << "slot " << s;
        EXPECT_EQ(h, 480) << "slot " << s;
        EXPECT_EQ(gen, 1u) << "slot " << s << " is made once and reused";
    }
}

TEST_F(GlPresentThread, a_resize_makes_the_slot_again_with_a_new_generation) {
    present_colour(0xFFFF0000u);  // slot 0
    present_colour(0xFFFF0000u);  // slot 1
    // Two presents have gone round both slots, so slot 0 is next. The present after the resize
    // must remake exactly this one.
    const int cur = pt_current();
    ASSERT_EQ(cur, 0);
    unsigned gen0 = 0;
    glp::pt_slot_info(cur, nullptr, nullptr, &gen0);
    resize(800, 600);
    present_colour(0xFF00FF00u);
    int w = 0, h = 0;
    unsigned gen1 = 0;
    glp::pt_slot_info(cur, &w, &h, &gen1);
    EXPECT_EQ(gen1, gen0 + 1);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    // The present thread attached the new texture: the new size shows whole.
    const std::vector<int> c = window_px(790, 590);
    // (790, 590) lies outside the old 640x480 area, so a texture of the old size drawn unscaled
    // would leave it black.
    EXPECT_GT(c[1], 240);
    EXPECT_LT(c[0] + c[2], 10);
}

TEST_F(GlPresentThread, a_slot_smaller_than_the_window_is_stretched_over_it) {
    // Draw the current 640x480 slot by hand: left half red, right half green.
    auto bind = entry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
    auto enable = entry<PFNGLENABLEPROC>("glEnable");
    auto disable = entry<PFNGLDISABLEPROC>("glDisable");
    auto scissor = entry<PFNGLSCISSORPROC>("glScissor");
    auto clear_colour = entry<PFNGLCLEARCOLORPROC>("glClearColor");
    auto clear = entry<PFNGLCLEARPROC>("glClear");
    auto finish = entry<PFNGLFINISHPROC>("glFinish");
    const GLuint slot = glp::pt_target_fbo();
    ASSERT_NE(slot, 0u);
    bind(GL_FRAMEBUFFER, slot);
    // glClear obeys the scissor, so it is off for the green clear and then limits the red one to
    // columns 0 to 319.
    disable(GL_SCISSOR_TEST);
    clear_colour(0.f, 1.f, 0.f, 1.f);
    clear(GL_COLOR_BUFFER_BIT);
    enable(GL_SCISSOR_TEST);
    scissor(0, 0, 320, 480);
    clear_colour(1.f, 0.f, 0.f, 1.f);
    clear(GL_COLOR_BUFFER_BIT);
    disable(GL_SCISSOR_TEST);
    // The slot is submitted by hand, without a fence from the presenter, so the drawing must be
    // complete before the other context reads it.
    finish();
    // The window grows before the slot is shown (the driver takes the new
    // back-buffer size at a swap).
    resize(800, 600);
    SDL_GL_SwapWindow(win_);
    pt_submit(0, nullptr, nullptr);
    // Stretching 640 to 800 is a factor of 1.25, which moves the edge from 320 to 400. The probes
    // sit ten pixels either side of it.
    EXPECT_GT(window_px(390, 300)[0], 200) << "the left half now ends at 400";
    EXPECT_GT(window_px(410, 300)[1], 200);
    const std::vector<int> corner = window_px(799, 599);
    EXPECT_GT(corner[1], 200) << "the slot covers the whole window";
    int w = 0, h = 0;
    glp::pt_slot_info(0, &w, &h, nullptr);
    EXPECT_EQ(w, 640) << "showing a slot never remakes it";
}

TEST_F(GlPresentThread, a_kept_real_frame_is_not_shown_and_the_next_present_swaps_again) {
    present_colour(0xFF0000FFu);
    pt_drain();
    const uint64_t swaps = gl_renderer_swaps_total();
    PresentThreadStats st0{};
    pt_get_stats(&st0);
    // Capture is on for the red present alone. That frame goes to a framebuffer the test can read
    // instead of to the window.
    glp::fg_set_capture_real(1);
    present_colour(0xFFFF0000u);
    glp::fg_set_capture_real(0);
    EXPECT_EQ(gl_renderer_swaps_total(), swaps) << "the kept frame replaced the swap";
    unsigned fbo = 0;
    int w = 0, h = 0;
    ASSERT_EQ(glp::fg_real_frame(&fbo, &w, &h), 1);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    auto bind = entry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
    auto read_pixels = entry<PFNGLREADPIXELSPROC>("glReadPixels");
    uint8_t px[4] = {};
    bind(GL_READ_FRAMEBUFFER, fbo);
    read_pixels(320, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    bind(GL_READ_FRAMEBUFFER, 0);
    EXPECT_GT(px[0], 240) << "the kept frame is the red one";
    EXPECT_LT(px[2], 10);
    std::vector<int> c = window_px(320, 240);
    EXPECT_GT(c[2], 240) << "the window still shows the frame before";
    present_colour(0xFF00FF00u);
    EXPECT_EQ(gl_renderer_swaps_total(), swaps + 1);
    c = window_px(320, 240);
    EXPECT_GT(c[1], 240);
    PresentThreadStats st{};
    pt_get_stats(&st);
    // Counted from after the blue frame: red was kept and green was shown, so the difference is
    // one.
    EXPECT_EQ(st.presents - st0.presents, 1u);
}

}  // namespace
