// The present thread with mock callbacks: start refusals, the round robin of
// slots, a producer blocked by a slow present, stop draining the queue,
// result disposal, a failing init and a random-delay stress run. Then its
// OpenGL side in a shown window on a private Xvfb (skipped without Xvfb),
// started by the test thread on a shared context: frames reach the window,
// a resize makes the slot again, a smaller slot is stretched over black.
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
#define KARVO_TEST_HAS_XLIB 1
#endif

namespace {

// A mock whose present can be held at a gate; it logs every call.
struct Mock {
    std::mutex mu;
    std::condition_variable cv;
    bool gate_open = true;
    int init_ret = 1;
    std::vector<std::string> log;
    std::vector<uint64_t> payloads;
    std::map<uint64_t, int> disposed;
    uint64_t next_result = 1000;
    int entered = 0;
    std::mt19937 rng{7};
    bool random_delay = false;

    static int init(void* u, int on) {
        Mock* m = static_cast<Mock*>(u);
        std::lock_guard<std::mutex> lk(m->mu);
        m->log.push_back(on ? "init1" : "init0");
        return on ? m->init_ret : 1;
    }
    static uint64_t present(void* u, int slot, uint64_t payload) {
        Mock* m = static_cast<Mock*>(u);
        std::unique_lock<std::mutex> lk(m->mu);
        ++m->entered;
        m->cv.notify_all();
        m->cv.wait(lk, [m] { return m->gate_open; });
        m->log.push_back("present" + std::to_string(slot));
        m->payloads.push_back(payload);
        if (m->random_delay) {
            const int us = int(m->rng() % 200);
            lk.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(us));
            lk.lock();
        }
        return m->next_result++;
    }
    static void dispose(void* u, uint64_t r) {
        Mock* m = static_cast<Mock*>(u);
        std::lock_guard<std::mutex> lk(m->mu);
        m->disposed[r]++;
    }
    PresentThreadConfig config(int slots) {
        return PresentThreadConfig{slots, &Mock::init, &Mock::present, &Mock::dispose, this};
    }
    void set_gate(bool open) {
        std::lock_guard<std::mutex> lk(mu);
        gate_open = open;
        cv.notify_all();
    }
    void wait_entered(int n) {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return entered >= n; });
    }
};

struct Stopper {
    ~Stopper() { pt_stop(); }
};

TEST(PresentThread, slot_counts_outside_two_to_four_and_missing_callbacks_are_refused) {
    Mock m;
    for (int slots : {1, 5, 0, -3}) {
        PresentThreadConfig c = m.config(slots);
        EXPECT_EQ(pt_start(&c), 0) << slots << " slots";
        EXPECT_EQ(pt_running(), 0);
    }
    EXPECT_EQ(pt_start(nullptr), 0);
    PresentThreadConfig no_present{2, &Mock::init, nullptr, nullptr, &m};
    EXPECT_EQ(pt_start(&no_present), 0);
    PresentThreadConfig no_init{2, nullptr, &Mock::present, nullptr, &m};
    EXPECT_EQ(pt_start(&no_init), 0);
    EXPECT_EQ(pt_current(), -1);
    uint64_t r = 9, w = 9;
    EXPECT_EQ(pt_submit(5, &r, &w), -1);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(w, 0u);
    for (int slots : {2, 3, 4}) {
        PresentThreadConfig c = m.config(slots);
        ASSERT_EQ(pt_start(&c), 1) << slots << " slots";
        EXPECT_EQ(pt_start(&c), 0) << "a second start while running";
        EXPECT_EQ(pt_current(), 0);
        pt_stop();
        EXPECT_EQ(pt_running(), 0);
    }
}

TEST(PresentThread, three_slots_are_used_round_robin_and_stats_survive_the_stop) {
    Mock m;
    PresentThreadConfig c = m.config(3);
    ASSERT_EQ(pt_start(&c), 1);
    std::vector<int> seen{pt_current()};
    for (int i = 0; i < 4; ++i) {
        pt_drain();  // each present done before the next submit
        uint64_t r = 0;
        seen.push_back(pt_submit(uint64_t(i + 1), &r, nullptr));
    }
    pt_stop();
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 0, 1}));
    EXPECT_EQ(m.payloads, (std::vector<uint64_t>{1, 2, 3, 4}));
    PresentThreadStats st{};
    pt_get_stats(&st);
    EXPECT_EQ(st.submits, 4u);
    EXPECT_EQ(st.presents, 4u);
    EXPECT_EQ(st.waits, 0u);
    EXPECT_EQ(st.slots, 3);
    EXPECT_GE(st.queue_high, 1);
    EXPECT_GE(st.present_ns_total, st.present_ns_max);
    pt_get_stats(nullptr);  // ignored
}

TEST(PresentThread, a_blocking_present_makes_the_second_submit_wait_once) {
    Mock m;
    m.set_gate(false);
    PresentThreadConfig c = m.config(2);
    ASSERT_EQ(pt_start(&c), 1);
    Stopper stop;
    ASSERT_EQ(pt_submit(1, nullptr, nullptr), 1);
    m.wait_entered(1);  // slot 0 is now presenting and held
    uint64_t waited = 0;
    int second = -1;
    std::thread producer([&] { second = pt_submit(2, nullptr, &waited); });
    // Once the second submit is counted, slot 0 is presenting and slot 1 queued:
    // no slot is free, so it must wait for the gate.
    for (;;) {
        PresentThreadStats st{};
        pt_get_stats(&st);
        if (st.submits == 2) break;
        std::this_thread::yield();
    }
    m.set_gate(true);
    producer.join();
    EXPECT_EQ(second, 0);
    PresentThreadStats st{};
    pt_get_stats(&st);
    EXPECT_EQ(st.waits, 1u);
    EXPECT_GT(waited, 0u);
    EXPECT_EQ(st.wait_ns, waited);
}

TEST(PresentThread, stop_presents_the_whole_queue_before_init_zero) {
    Mock m;
    m.set_gate(false);
    PresentThreadConfig c = m.config(3);
    ASSERT_EQ(pt_start(&c), 1);
    ASSERT_EQ(pt_submit(10, nullptr, nullptr), 1);
    m.wait_entered(1);
    ASSERT_EQ(pt_submit(11, nullptr, nullptr), 2);  // slot 1 stays queued behind the held present
    std::thread stopper([] { pt_stop(); });
    m.set_gate(true);
    stopper.join();
    EXPECT_EQ(m.log, (std::vector<std::string>{"init1", "present0", "present1", "init0"}));
    EXPECT_EQ(pt_running(), 0);
    EXPECT_EQ(pt_current(), -1);
}

TEST(PresentThread, every_result_nobody_takes_is_disposed_exactly_once) {
    Mock m;
    PresentThreadConfig c = m.config(2);
    ASSERT_EQ(pt_start(&c), 1);
    std::vector<uint64_t> taken;
    for (int i = 0; i < 6; ++i) {
        pt_drain();
        uint64_t r = 0;
        if (i % 2 == 0) {
            pt_submit(uint64_t(i), &r, nullptr);  // the caller takes the result
            if (r) taken.push_back(r);
        } else {
            pt_submit(uint64_t(i), nullptr, nullptr);  // the module disposes it
        }
    }
    pt_drain();
    pt_stop();
    // Six presents made results 1000..1005: each was taken or disposed once.
    for (uint64_t r = 1000; r < 1006; ++r) {
        const bool was_taken = std::count(taken.begin(), taken.end(), r) == 1;
        const int d = m.disposed.count(r) ? m.disposed[r] : 0;
        EXPECT_EQ(int(was_taken) + d, 1) << "result " << r;
    }
}

TEST(PresentThread, a_failed_init_returns_zero_and_never_runs_init_zero) {
    Mock m;
    m.init_ret = 0;
    PresentThreadConfig c = m.config(2);
    EXPECT_EQ(pt_start(&c), 0);
    EXPECT_EQ(pt_running(), 0);
    pt_stop();  // nothing to stop
    EXPECT_EQ(m.log, (std::vector<std::string>{"init1"}));
}

TEST(PresentThread, random_delays_keep_order_and_account_for_every_result) {
    Mock m;
    m.random_delay = true;
    PresentThreadConfig c = m.config(3);
    ASSERT_EQ(pt_start(&c), 1);
    std::mt19937 rng(11);
    std::vector<uint64_t> taken;
    const int n = 600;
    int last = pt_current();
    for (int i = 1; i <= n; ++i) {
        if (rng() % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 150));
        uint64_t r = 0;
        const int s = (i % 4 == 0) ? pt_submit(uint64_t(i), nullptr, nullptr) : pt_submit(uint64_t(i), &r, nullptr);
        ASSERT_GE(s, 0);
        ASSERT_NE(s, last) << "the submitted slot came straight back";
        last = s;
        if (r) taken.push_back(r);
    }
    pt_stop();
    ASSERT_EQ(m.payloads.size(), size_t(n));
    for (int i = 0; i < n; ++i) ASSERT_EQ(m.payloads[size_t(i)], uint64_t(i + 1)) << "presented out of order";
    for (uint64_t r = 1000; r < 1000 + uint64_t(n); ++r) {
        const int t = int(std::count(taken.begin(), taken.end(), r));
        const int d = m.disposed.count(r) ? m.disposed[r] : 0;
        ASSERT_EQ(t + d, 1) << "result " << r;
    }
    PresentThreadStats st{};
    pt_get_stats(&st);
    EXPECT_EQ(st.submits, uint64_t(n));
    EXPECT_EQ(st.presents, uint64_t(n));
    EXPECT_LE(st.queue_high, 3);
}

}  // namespace

// ---- the OpenGL side ----------------------------------------------------------
namespace {

uint16_t g_vram[1024 * 512];

template <typename T>
T entry(const char* name) {
    return reinterpret_cast<T>(glr::gl_proc_direct(name));
}

class GlPresentThread : public karvo_gl::GlWindowSuite {
protected:
    static void SetUpTestSuite() { open_window("1024x768x24", 900, "karvo present thread test", 640, 480, psdl::kWindowOpenGL); }
    static void TearDownTestSuite() { close_window(); }
    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(win_, nullptr) << why_;
        pause_ = std::make_unique<karvo_test::X11LeakPause>();
        resize(640, 480);
        std::memset(g_vram, 0, sizeof g_vram);
        GL_BACKEND.init(g_vram);
        GL_BACKEND.set_scale(1);
        testing::internal::CaptureStdout();
        const int r = gl_renderer_init_context(win_);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_EQ(r, 1) << log;
        gl_renderer_set_swap_interval(0);
        main_ = SDL_GL_GetCurrentContext();
        ASSERT_NE(main_, nullptr);
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
        SDL_GLContext present = SDL_GL_CreateContext(win_);
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
        ASSERT_NE(present, nullptr) << SDL_GetError();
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
    static void resize(int w, int h) {
        if (!resize_window(w, h)) FAIL() << "the window did not become " << w << "x" << h;
    }
    // A full-window CPU picture of one colour, through the presenter and the slots.
    static void present_colour(uint32_t argb) {
        std::vector<uint32_t> pic(320 * 240, argb);
        gl_renderer_present(pic.data(), 320, 240, 0, 0, 0);
    }
    // What the window shows, read back from the X server once every queued slot was shown.
    static std::vector<int> window_px(int x, int y) {
        pt_drain();
#ifdef KARVO_TEST_HAS_XLIB
        static void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11) return {-1, -1, -1};
        using GetImage = XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int);
        using Sync = int (*)(Display*, int);
        auto get_image = reinterpret_cast<GetImage>(dlsym(x11, "XGetImage"));
        auto sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!get_image || !sync || !SDL_GetWindowWMInfo(win_, &info) || info.subsystem != SDL_SYSWM_X11)
            return {-1, -1, -1};
        sync(info.info.x11.display, 0);
        XImage* img = get_image(info.info.x11.display, info.info.x11.window, x, y, 1, 1, ~0ul, ZPixmap);
        if (!img) return {-1, -1, -1};
        const unsigned long px = XGetPixel(img, 0, 0);
        const std::vector<int> rgb = {int((px & img->red_mask) >> 16), int((px & img->green_mask) >> 8),
                                      int(px & img->blue_mask)};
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
    disable(GL_SCISSOR_TEST);
    clear_colour(0.f, 1.f, 0.f, 1.f);
    clear(GL_COLOR_BUFFER_BIT);
    enable(GL_SCISSOR_TEST);
    scissor(0, 0, 320, 480);
    clear_colour(1.f, 0.f, 0.f, 1.f);
    clear(GL_COLOR_BUFFER_BIT);
    disable(GL_SCISSOR_TEST);
    finish();
    // The window grows before the slot is shown (the driver takes the new
    // back-buffer size at a swap).
    resize(800, 600);
    SDL_GL_SwapWindow(win_);
    pt_submit(0, nullptr, nullptr);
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
    EXPECT_EQ(st.presents - st0.presents, 1u);
}

}  // namespace
