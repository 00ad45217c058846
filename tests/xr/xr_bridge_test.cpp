// The OpenXR bridge over the system's loader, driven through the stand-in
// runtime (standin_runtime.c) that a manifest named by XR_RUNTIME_JSON hands
// to the loader: bring-up on a real GL context, the frame loop and both kinds
// of submission, eye poses reaching the statistics record as guest cameras,
// input and hands, every failing step with its one line, session loss, and
// the answers without a runtime.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef KARVO_HAVE_OPENXR
#include <openxr/openxr.h>
#endif

#include "gl/gl_window_suite.h"
#include "include/psx_openxr.h"
#include "xr/standin_runtime.h"
#include "support/test_paths.h"

namespace {

#ifdef KARVO_HAVE_OPENXR

constexpr int kFocused = 5;  // XR_SESSION_STATE_FOCUSED

// One call of the copy callback as the bridge made it. `eye` is 0 or 1 for a stereo pair and -1
// for the flat native picture; `dst` is the GL texture name of the swapchain image to be filled.
struct Copy {
    int eye;
    uint32_t dst, w, h;
};
// The callback is a plain function with no user pointer, so what it records has to live at file
// scope. SetUp empties it before each test; a test that counts copies after earlier frames clears
// it again itself.
std::vector<Copy> s_copies;
// The answer record_copy gives the bridge. Setting it to 0 plays a copy that failed; SetUp puts it
// back to 1.
int s_copy_result = 1;

int record_copy(int eye, uint32_t dst, uint32_t w, uint32_t h) {
    s_copies.push_back({eye, dst, w, h});
    return s_copy_result;
}

// `last_failure` is a null pointer while nothing has failed, and building a std::string from null
// is undefined. Null therefore reads as an empty string here.
std::string text(const char* s) {
    return s ? s : "";
}

PsxOpenxrStats stats() {
    PsxOpenxrStats st;
    // Filled with a pattern first, so that a field the bridge leaves unwritten shows up as
    // 0xABABABAB in a 32-bit counter instead of passing by chance as 0.
    std::memset(&st, 0xAB, sizeof st);
    psx_openxr_stats(&st);
    return st;
}

class XrBridge : public karvo_gl::GlWindowSuite {
protected:
    // Makes what the suite shares but asserts nothing: a piece that could not be made stays null
    // or empty, and SetUp turns that into a skip or a failure with its reason for each test.
    static void SetUpTestSuite() {
        open_window("640x480x24", 900, "karvo xr test", 320, 240, psdl::kWindowOpenGL);
        if (win_) {
            karvo_test::X11LeakPause pause;
            ctx_ = psdl::GL_CreateContext(win_);
            if (!ctx_) why_ = std::string("no GL context: ") + psdl::GetError();
        }
        standin_ = dlopen(KARVO_XR_STANDIN, RTLD_NOW | RTLD_LOCAL);
        const std::string dir = karvo_test::make_temp_folder("karvo_xr");
        if (!dir.empty()) {
            dir_ = dir;
            manifest_ = dir_ + "/runtime.json";
            FILE* f = std::fopen(manifest_.c_str(), "w");
            std::fprintf(f,
                         "{\"file_format_version\": \"1.0.0\", \"runtime\": {\"name\": \"karvo stand-in\", "
                         "\"library_path\": \"%s\"}}\n",
                         KARVO_XR_STANDIN);
            std::fclose(f);
        }
    }
    // The order matters: the bridge goes off while the GL context its session was bound to still
    // exists, then the context goes, then its window. The manifest is removed before the folder
    // because rmdir takes only an empty one.
    static void TearDownTestSuite() {
        psx_openxr_enable(0);
        if (ctx_) psdl::GL_DestroyContext(ctx_);
        ctx_ = nullptr;
        close_window();
        if (!manifest_.empty()) unlink(manifest_.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(ctx_, nullptr) << why_;
        ASSERT_NE(standin_, nullptr) << dlerror();
        ASSERT_FALSE(manifest_.empty());
        // The bridge binds its session to whatever context is current on the calling thread, and
        // one test deliberately releases it, so it is made current again before every test.
        ASSERT_TRUE(psdl::GL_MakeCurrent(win_, ctx_));
        script_ = reinterpret_cast<standin_xr_script_fn>(dlsym(standin_, "standin_xr_script"));
        log_ = reinterpret_cast<standin_xr_log_fn>(dlsym(standin_, "standin_xr_log"));
        queue_ = reinterpret_cast<standin_xr_queue_state_fn>(dlsym(standin_, "standin_xr_queue_state"));
        // The control header has no type for this entry, so its signature is written out at the
        // cast.
        auto defaults =
            reinterpret_cast<void (*)(StandinXrScript*)>(dlsym(standin_, "standin_xr_default_script"));
        ASSERT_TRUE(script_ && log_ && queue_ && defaults);
        // Loading the defaults and sending them at once undoes whatever the previous test
        // scripted, including a failing call or a withheld ready state.
        defaults(&sc_);
        script_(&sc_);
        setenv("XR_RUNTIME_JSON", manifest_.c_str(), 1);
        s_copies.clear();
        s_copy_result = 1;
    }
    // Also runs after a test stopped at an ASSERT, so a session left running does not reach the
    // next test. The variable is cleared so that the manifest is named only while a test of this
    // suite runs.
    void TearDown() override {
        psx_openxr_enable(0);
        unsetenv("XR_RUNTIME_JSON");
    }

    // A snapshot: the counters in it do not move afterwards. Tests call this again after each step
    // they want to measure.
    StandinXrLog runtime_log() {
        StandinXrLog l;
        log_(&l);
        return l;
    }
    // Sets one runtime entry to fail from now on.
    void fail(const char* call, int32_t result) {
        // The whole script is sent again, so other changes a test made in `sc_` stay in force. The
        // failure lasts until it is replaced; fail("", 0) lifts it.
        std::snprintf(sc_.fail_call, sizeof sc_.fail_call, "%s", call);
        sc_.fail_result = result;
        script_(&sc_);
    }
    // Enables and checks the session runs.
    void start() {
        // Both checks are needed, because enable also answers 1 for a session that exists but does
        // not run. An ASSERT in a helper leaves only the helper, so the test body goes on after a
        // failure here.
        ASSERT_EQ(psx_openxr_enable(1), 1) << text(stats().last_failure);
        ASSERT_EQ(psx_openxr_session_active(), 1);
    }

    inline static psdl::GLContext ctx_ = nullptr;
    inline static void* standin_ = nullptr;
    inline static std::string dir_, manifest_;
    // The test's working copy of the script. A change in it has no effect until it is passed to
    // `script_`.
    StandinXrScript sc_{};
    standin_xr_script_fn script_ = nullptr;
    standin_xr_log_fn log_ = nullptr;
    standin_xr_queue_state_fn queue_ = nullptr;
};

TEST_F(XrBridge, without_a_runtime_it_answers_as_built_without_openxr) {
    const StandinXrLog before = runtime_log();
    // Two ways to have no runtime: a variable naming a file that does not exist, and, for the
    // empty entry, no variable at all, which leaves the loader to search the configuration
    // folders.
    for (const char* manifest : {"/nonexistent/karvo/runtime.json", ""}) {
        SCOPED_TRACE(manifest);
        if (*manifest) {
            setenv("XR_RUNTIME_JSON", manifest, 1);
        } else {
            // The user's and the system's folders hold no active runtime here.
            if (access("/etc/openxr/1/active_runtime.json", F_OK) == 0) continue;  // this machine has one
            unsetenv("XR_RUNTIME_JSON");
            // The loader looks for openxr/1/active_runtime.json below these folders. The suite's
            // folder holds runtime.json directly and no such path, so the search ends without a
            // runtime whatever the user has configured.
            setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
            setenv("XDG_CONFIG_DIRS", dir_.c_str(), 1);
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_openxr_enable(1), 0);
        // Having no runtime is an ordinary condition and must stay silent, unlike the broken
        // manifest further down.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        PsxOpenxrStats st = stats();
        // Although this build includes OpenXR, `compiled` is 0: the field tells whether a runtime
        // was reached, so a caller sees one and the same answer for no support and no runtime.
        EXPECT_EQ(st.compiled, 0u);
        EXPECT_EQ(text(st.stage), "not_compiled");
        EXPECT_EQ(st.last_failure, nullptr);
        EXPECT_EQ(psx_openxr_session_active(), 0);
        EXPECT_EQ(psx_openxr_begin(320, 240, 1), 0);
        EXPECT_EQ(psx_openxr_end(1, record_copy), 0);
        PsxOpenxrInput in{};
        in.struct_size = sizeof in;
        // Input still answers and counts without a runtime. The second pass of the loop expects 1
        // and 2 again, so the count has to start over between the two enables.
        ASSERT_EQ(psx_openxr_input(&in), 1);
        EXPECT_EQ(in.sequence, 1u);
        ASSERT_EQ(psx_openxr_input(&in), 1);
        EXPECT_EQ(in.sequence, 2u);
        EXPECT_EQ(psx_openxr_enable(0), 1);
        EXPECT_EQ(text(stats().stage), "not_compiled");
    }
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CONFIG_DIRS");

    // A manifest whose library is missing: the loader finds no runtime, and
    // one line of ours says that the program goes on without.
    const std::string broken = dir_ + "/broken.json";
    FILE* f = std::fopen(broken.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "{\"file_format_version\": \"1.0.0\", \"runtime\": {\"library_path\": \"%s/none.so\"}}\n",
                 dir_.c_str());
    std::fclose(f);
    setenv("XR_RUNTIME_JSON", broken.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_openxr_enable(1), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    unlink(broken.c_str());
    const std::string line = "karvo: OpenXR runtime manifest names no runtime that loads; running without OpenXR\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    // The first and the last place of the prefix being the same means it occurs once. The check
    // before rules out that it is missing altogether, and lines from the loader itself do not
    // disturb either.
    EXPECT_EQ(err.find("karvo:"), err.rfind("karvo:")) << err;
    EXPECT_EQ(stats().compiled, 0u);
    EXPECT_EQ(text(stats().stage), "not_compiled");
    // The broken manifest earns a printed line but is not counted as a failure, since the program
    // simply goes on without OpenXR.
    EXPECT_EQ(stats().failures, 0u);

    const StandinXrLog after = runtime_log();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the runtime was not asked";
    EXPECT_TRUE(s_copies.empty());
}

TEST_F(XrBridge, enable_brings_a_session_up_on_the_current_gl_context) {
    start();
    const PsxOpenxrStats st = stats();
    EXPECT_EQ(st.compiled, 1u);
    EXPECT_EQ(st.enabled, 1u);
    EXPECT_EQ(st.initialized, 1u);
    EXPECT_EQ(st.running, 1u);
    EXPECT_EQ(st.state, uint32_t(kFocused));
    EXPECT_EQ(text(st.stage), "running");
    EXPECT_EQ(std::string(st.runtime), "karvo stand-in 0.7.3");
    EXPECT_EQ(st.min_gl_version, sc_.gl_min);
    EXPECT_EQ(st.max_gl_version, sc_.gl_max);
    EXPECT_GE(st.gl_version, sc_.gl_min);
    EXPECT_EQ(st.swapchain_format, 0x8C43);  // sRGB preferred
    EXPECT_EQ(st.failures, 0u);
    const StandinXrLog l = runtime_log();
    EXPECT_EQ(std::string(l.application), "karvo");
    EXPECT_EQ(std::string(l.extensions), "XR_KHR_opengl_enable");
    EXPECT_EQ(l.requirements_asked, 1u);
    EXPECT_EQ(l.binding_complete, 1u);
    EXPECT_EQ(l.sessions_begun, 1u);

    // Switching off takes everything down and keeps the runtime known.
    EXPECT_EQ(psx_openxr_enable(0), 1);
    const StandinXrLog off = runtime_log();
    EXPECT_EQ(off.sessions_ended, 1u);
    EXPECT_EQ(off.sessions_destroyed, 1u);
    EXPECT_EQ(off.live_objects, 0u);
    EXPECT_EQ(psx_openxr_session_active(), 0);
    // Off is not the same as absent: after a runtime has been reached `compiled` stays 1 and the
    // stage reads "off", where a missing runtime gives 0 and "not_compiled".
    EXPECT_EQ(stats().compiled, 1u);
    EXPECT_EQ(text(stats().stage), "off");
}

TEST_F(XrBridge, swapchain_format_prefers_srgb_then_rgba8_then_the_first_offered) {
    // In the second case 0x8058 wins although it is offered after 0x881A, so preference beats the
    // runtime's order. In the third neither preferred format is offered and the first entry,
    // 0x881A, is taken. The script holds at most four formats.
    const struct {
        std::vector<int64_t> offered;
        int64_t chosen;
    } cases[] = {{{0x8C43, 0x8058}, 0x8C43}, {{0x881A, 0x8058}, 0x8058}, {{0x881A, 0x8C41}, 0x881A}};
    for (const auto& c : cases) {
        sc_.format_count = uint32_t(c.offered.size());
        for (size_t i = 0; i < c.offered.size(); i++) sc_.formats[i] = c.offered[i];
        script_(&sc_);
        // The session of the previous case is still up at this point. Enabling again has to choose
        // the format afresh, or the second case would still report 0x8C43.
        start();
        EXPECT_EQ(stats().swapchain_format, c.chosen);
        ASSERT_EQ(psx_openxr_begin(64, 32, 1), 1);
        psx_openxr_pair_metadata(1, 1);
        ASSERT_EQ(psx_openxr_end(1, record_copy), 1);
        EXPECT_EQ(runtime_log().last_swapchain_format, c.chosen);
    }
}

TEST_F(XrBridge, a_frame_submits_both_eyes_of_the_announced_pair) {
    start();
    ASSERT_EQ(psx_openxr_begin(320, 240, 1), 1);
    PsxOpenxrStats st = stats();
    EXPECT_EQ(st.frame_open, 1u);
    EXPECT_EQ(st.waits, 1u);
    EXPECT_EQ(st.predicted_time, uint64_t(sc_.predicted_time));
    EXPECT_EQ(psx_openxr_begin(320, 240, 1), 0) << "a frame is already open";
    psx_openxr_pair_metadata(41, 123456);
    ASSERT_EQ(psx_openxr_end(1, record_copy), 1);
    ASSERT_EQ(s_copies.size(), 2u);
    const StandinXrLog l = runtime_log();
    for (int e = 0; e < 2; e++) {
        EXPECT_EQ(s_copies[e].eye, e);
        EXPECT_EQ(s_copies[e].w, 320u);
        EXPECT_EQ(s_copies[e].h, 240u);
        // The texture handed to the callback must be the very image the projection layer refers
        // to; otherwise the headset would show an image nobody filled.
        EXPECT_EQ(s_copies[e].dst, l.projection_images[e]) << "the copy filled the image the layer shows";
    }
    EXPECT_EQ(l.last_layer_kind, 1u);
    EXPECT_EQ(l.last_layer_count, 1u);
    EXPECT_EQ(l.projection_rect[2], 320);
    EXPECT_EQ(l.projection_rect[3], 240);
    EXPECT_EQ(l.last_display_time, sc_.predicted_time);
    EXPECT_EQ(l.acquired, 2u);
    EXPECT_EQ(l.released, 2u);
    st = stats();
    EXPECT_EQ(st.frame_open, 0u);
    EXPECT_EQ(st.submitted, 1u);
    EXPECT_EQ(st.empty, 0u);
    EXPECT_EQ(st.submitted_layer, 1u);
    EXPECT_EQ(st.submitted_source, 1u);
    EXPECT_EQ(st.submitted_pair_id, 41u);
    EXPECT_EQ(st.submitted_guest_cycle, 123456u);
    EXPECT_EQ(st.submitted_predicted_time, uint64_t(sc_.predicted_time));

    // A frame that does not submit ends empty; the swapchains are kept for
    // the same size and made again for another.
    ASSERT_EQ(psx_openxr_begin(320, 240, 1), 1);
    EXPECT_EQ(psx_openxr_end(0, record_copy), 1);
    EXPECT_EQ(stats().empty, 1u);
    EXPECT_EQ(runtime_log().last_layer_count, 0u);
    EXPECT_EQ(runtime_log().swapchains_created, 2u);
    ASSERT_EQ(psx_openxr_begin(256, 128, 1), 1);
    ASSERT_EQ(psx_openxr_end(1, record_copy), 1);
    EXPECT_EQ(runtime_log().swapchains_created, 4u);
    EXPECT_EQ(runtime_log().swapchains_destroyed, 2u);
    EXPECT_EQ(runtime_log().last_swapchain_size[0], 256u);
    // Three frames were opened, and each one moves the time by 11111111 ns, so the third lies
    // 22222222 ns after the first. The begin refused while a frame was open must not have waited
    // for a frame, or the sum would be one step higher.
    EXPECT_EQ(stats().predicted_time, uint64_t(sc_.predicted_time + 2 * 11111111));
}

TEST_F(XrBridge, frames_the_runtime_does_not_show_submit_nothing) {
    sc_.should_render = 0;
    script_(&sc_);
    start();
    ASSERT_EQ(psx_openxr_begin(320, 240, 1), 1);
    // The frame still has to be ended, since OpenXR pairs every begun frame with an end. That
    // counts as success, but no copy is asked for and the frame goes to `empty`.
    EXPECT_EQ(psx_openxr_end(1, record_copy), 1);
    EXPECT_TRUE(s_copies.empty());
    EXPECT_EQ(stats().empty, 1u);
    EXPECT_EQ(stats().submitted, 0u);
}

TEST_F(XrBridge, the_native_picture_goes_out_as_a_quad_ahead_of_the_head) {
    start();
    EXPECT_EQ(psx_openxr_quad(2, 1.6, 0.9), 0) << "no frame is open";
    ASSERT_EQ(psx_openxr_begin(512, 240, 100), 1);
    ASSERT_EQ(psx_openxr_quad(2, 1.6, 0.9), 1);
    psx_openxr_native_metadata(77);
    ASSERT_EQ(psx_openxr_end(1, record_copy), 1);
    ASSERT_EQ(s_copies.size(), 1u);
    // -1 marks the native picture, which belongs to neither eye; one copy at the frame's full size
    // serves both.
    EXPECT_EQ(s_copies[0].eye, -1);
    EXPECT_EQ(s_copies[0].w, 512u);
    EXPECT_EQ(s_copies[0].h, 240u);
    const StandinXrLog l = runtime_log();
    EXPECT_EQ(l.last_layer_kind, 2u);
    EXPECT_FLOAT_EQ(l.quad_size[0], 1.6f);
    EXPECT_FLOAT_EQ(l.quad_size[1], 0.9f);
    EXPECT_FLOAT_EQ(l.quad_position[0], 0.0f);
    EXPECT_FLOAT_EQ(l.quad_position[1], 0.0f);
    // The arguments are distance, width and height in metres. Forward is -z in OpenXR, so a
    // distance of 2 becomes z = -2.
    EXPECT_FLOAT_EQ(l.quad_position[2], -2.0f);
    const PsxOpenxrStats st = stats();
    EXPECT_EQ(st.quad_submitted, 1u);
    EXPECT_EQ(st.native_submitted, 1u);
    EXPECT_EQ(st.submitted_native_frame, 77u);
    EXPECT_EQ(st.submitted_layer, 2u);
    EXPECT_EQ(st.submitted_source, 2u);
    EXPECT_DOUBLE_EQ(st.quad_distance_m, 2.0);
    EXPECT_DOUBLE_EQ(st.quad_height_m, 0.9);
}

TEST_F(XrBridge, eye_poses_reach_the_statistics_as_guest_cameras) {
    // A head turned 90 degrees to the left about y (its right is the local
    // -z), eyes 6.4 cm apart along it, a narrower right field.
    const float h = float(std::sqrt(0.5));
    sc_.eye[0] = {{0, 1.6f, -0.5f + 0.032f}, {0, h, 0, h}};
    sc_.eye[1] = {{0, 1.6f, -0.5f - 0.032f}, {0, h, 0, h}};
    const float fov1[4] = {-0.6f, 0.7f, 0.5f, -0.55f};
    std::memcpy(sc_.fov[1], fov1, sizeof fov1);
    sc_.head = {{0, 1.6f, -0.5f}, {0, h, 0, h}};
    script_(&sc_);
    start();
    ASSERT_EQ(psx_openxr_begin(320, 240, 100), 1);
    PsxOpenxrStats st = stats();
    EXPECT_EQ(st.tracking, 1u);
    EXPECT_EQ(st.view_flags, uint64_t(sc_.view_flags));
    EXPECT_NEAR(st.ipd_m, 0.064f, 1e-6);
    EXPECT_DOUBLE_EQ(st.units_per_meter, 100.0);
    for (int e = 0; e < 2; e++) {
        SCOPED_TRACE(e);
        for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(st.eye[e].position_m[i], sc_.eye[e].position[i]);
        for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(st.eye[e].orientation_xyzw[i], sc_.eye[e].orientation[i]);
        for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(st.fov_lrud[e][i], sc_.fov[e][i]);
    }
    // Before a recentre the cameras are seen from the local space's origin.
    auto expect_views = [&](const VrQuaternion& qa, const VrPosition& pa) {
        const PsxOpenxrStats now = stats();
        for (int e = 0; e < 2; e++) {
            SCOPED_TRACE(e);
            const StandinXrPose& p = sc_.eye[e];
            const VrQuaternion qb{p.orientation[0], p.orientation[1], p.orientation[2], p.orientation[3]};
            const VrPosition pb{p.position[0], p.position[1], p.position[2]};
            const VrFov fov{sc_.fov[e][0], sc_.fov[e][1], sc_.fov[e][2], sc_.fov[e][3]};
            DAZOreRenderView want{};
            ASSERT_EQ(vr_pose_to_view(&qa, &pa, &qb, &pb, &fov, 100, 320, 240, &want), 1);
            EXPECT_EQ(std::memcmp(&now.eye_view[e], &want, sizeof want), 0);
            DAZOreRenderView got{};
            ASSERT_EQ(psx_openxr_view(uint32_t(e), reinterpret_cast<uintptr_t>(&got)), 1);
            EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0);
        }
    };
    expect_views({0, 0, 0, 1}, {0, 0, 0});
    EXPECT_EQ(stats().eye_view[0].view[1], -160) << "1.6 m up is -160 guest units";
    // There are two eyes, so index 2 is refused. The address 1 cannot be written to, which means
    // the index has to be checked before anything is stored. A zero address is refused in the same
    // way.
    EXPECT_EQ(psx_openxr_view(2, 1), 0);
    EXPECT_EQ(psx_openxr_view(0, 0), 0);
    ASSERT_EQ(psx_openxr_end(1, record_copy), 1);

    // After a recentre they are seen from the head: the eyes sit 3.2 cm to
    // either side, straight ahead.
    psx_openxr_recenter();
    ASSERT_EQ(psx_openxr_begin(320, 240, 100), 1);
    expect_views({0, h, 0, h}, {0, 1.6, -0.5});
    st = stats();
    // The eyes are turned exactly like the head, so the rotations cancel and the diagonal holds
    // the unit value 4096. The sideways offset is 0.032 m times 100, or 3.2 units, stored as the
    // whole number 3 with the left eye negative.
    EXPECT_EQ(st.eye_view[0].m[0], 4096);
    EXPECT_EQ(st.eye_view[0].m[4], 4096);
    EXPECT_EQ(st.eye_view[0].view[0], -3);
    EXPECT_EQ(st.eye_view[1].view[0], 3);
    ASSERT_EQ(psx_openxr_end(0, nullptr), 1);

    // Views the runtime cannot track leave no camera.
    sc_.view_flags = 0;
    script_(&sc_);
    s_copies.clear();
    ASSERT_EQ(psx_openxr_begin(320, 240, 100), 1);
    EXPECT_EQ(stats().tracking, 0u);
    DAZOreRenderView v{};
    EXPECT_EQ(psx_openxr_view(0, reinterpret_cast<uintptr_t>(&v)), 0);
    EXPECT_EQ(psx_openxr_end(1, record_copy), 0) << "no pair can be shown without views";
    EXPECT_TRUE(s_copies.empty());
}

TEST_F(XrBridge, input_and_hands_come_from_the_controllers) {
    sc_.trigger[0] = 0.25f;
    sc_.squeeze[1] = 0.75f;
    sc_.stick[1][0] = -0.5f;
    sc_.stick[1][1] = 1.0f;
    sc_.buttons[0] = 0x5;  // primary and menu
    sc_.buttons[1] = 0xA;  // secondary and stick click
    sc_.grip[0] = {{-0.2f, 1.0f, -0.3f}, {0, 0, 0, 1}};
    sc_.grip[1] = {{0.2f, 1.0f, -0.3f}, {0, 0, 0, 1}};
    sc_.aim[1] = {{0.2f, 1.1f, -0.4f}, {0.5f, 0.5f, 0.5f, 0.5f}};
    script_(&sc_);
    start();
    PsxOpenxrInput in{};
    in.struct_size = sizeof in;
    ASSERT_EQ(psx_openxr_input(&in), 1);
    EXPECT_EQ(in.sequence, 1u);
    EXPECT_EQ(in.focused, 1u);
    EXPECT_EQ(in.active[0], 1u);
    EXPECT_EQ(in.active[1], 1u);
    EXPECT_FLOAT_EQ(in.trigger[0], 0.25f);
    EXPECT_FLOAT_EQ(in.squeeze[1], 0.75f);
    EXPECT_FLOAT_EQ(in.stick[1][0], -0.5f);
    EXPECT_FLOAT_EQ(in.stick[1][1], 1.0f);
    EXPECT_EQ(in.trigger_active[0], 1u);
    EXPECT_EQ(in.buttons[0], 0x5u);
    EXPECT_EQ(in.buttons[1], 0xAu);
    // 0xF has all four button bits set. The right hand's 0xB is binary 1011, which lacks bit 2,
    // the menu button.
    EXPECT_EQ(in.buttons_active[0], 0xFu);
    EXPECT_EQ(in.buttons_active[1], 0xBu) << "the right controller has no menu button";
    EXPECT_EQ(runtime_log().syncs, 1u);
    PsxOpenxrInput snap{};
    psx_openxr_input_snapshot(&snap);
    // The snapshot repeats the last input in full, its sequence number included.
    EXPECT_EQ(std::memcmp(&snap, &in, sizeof in), 0);

    // Hands are located at the frame's time, so they follow the first frame.
    ASSERT_EQ(psx_openxr_begin(64, 32, 1), 1);
    ASSERT_EQ(psx_openxr_end(0, nullptr), 1);
    ASSERT_EQ(psx_openxr_input(&in), 1);
    EXPECT_EQ(in.sequence, 2u);
    PsxOpenxrHands hands{};
    hands.struct_size = sizeof hands;
    ASSERT_EQ(psx_openxr_hands(&hands), 1);
    EXPECT_EQ(hands.age_ms, 0xFFFFFFFFu);
    EXPECT_EQ(hands.focused, 1u);
    EXPECT_EQ(hands.predicted_time, uint64_t(sc_.predicted_time));
    for (int hand = 0; hand < 2; hand++)
        for (int k = 0; k < 2; k++) {
            // The trace number names the pose: 0 left grip, 1 left aim, 2 right grip, 3 right aim.
            SCOPED_TRACE(hand * 2 + k);
            const StandinXrPose& want = k == 0 ? sc_.grip[hand] : sc_.aim[hand];
            EXPECT_EQ(hands.pose[hand][k].active, 1u);
            for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(hands.pose[hand][k].position_m[i], want.position[i]);
            for (int i = 0; i < 4; i++)
                EXPECT_FLOAT_EQ(hands.pose[hand][k].orientation_xyzw[i], want.orientation[i]);
        }
    const uint64_t seq = hands.sequence;
    psx_openxr_recenter();
    ASSERT_EQ(psx_openxr_hands(&hands), 1);
    // A recentre alone advances the sequence, with no new input call, so a reader comparing
    // numbers notices that the poses have changed their reference.
    EXPECT_EQ(hands.sequence, seq + 1);
    in.struct_size = 95;
    EXPECT_EQ(psx_openxr_input(&in), 0);
}

// One step of the bring-up failing: enable answers 0, the step's name is the
// stage, the reason is one line, and nothing the runtime made is left over.
TEST_F(XrBridge, each_failing_bring_up_step_is_named_and_undone) {
    // The rows follow the order of the bring-up. Several calls share the stage "actions", so the
    // failure text, which begins with the call's name, is what tells them apart.
    const struct {
        const char* call;
        int32_t result;
        const char* stage;
    } cases[] = {
        {"xrCreateInstance", -2 /* XR_ERROR_RUNTIME_FAILURE */, "instance"},
        {"xrGetSystem", -50 /* XR_ERROR_FORM_FACTOR_UNAVAILABLE */, "system"},
        {"xrGetOpenGLGraphicsRequirementsKHR", -2, "graphics"},
        {"xrCreateSession", -38 /* XR_ERROR_GRAPHICS_DEVICE_INVALID */, "session"},
        {"xrCreateReferenceSpace", -31 /* XR_ERROR_REFERENCE_SPACE_UNSUPPORTED */, "space"},
        {"xrCreateActionSet", -10 /* XR_ERROR_LIMIT_REACHED */, "actions"},
        {"xrCreateAction", -10, "actions"},
        {"xrAttachSessionActionSets", -46 /* XR_ERROR_ACTIONSETS_ALREADY_ATTACHED */, "actions"},
        {"xrCreateActionSpace", -10, "actions"},
        {"xrEnumerateSwapchainFormats", -2, "swapchain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        fail(c.call, c.result);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_openxr_enable(1), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        const PsxOpenxrStats st = stats();
        EXPECT_EQ(text(st.stage), c.stage);
        EXPECT_EQ(st.last_failure_result, c.result);
        EXPECT_EQ(st.enabled, 0u);
        EXPECT_EQ(st.initialized, 0u);
        // It stays 1 in every pass, since each enable starts the count anew. Within one running
        // session it adds up instead, as the frame loop test expects.
        EXPECT_EQ(st.failures, 1u);
        // A runtime counts as present once its instance exists, so a failure of the first call
        // alone leaves `compiled` at 0.
        EXPECT_EQ(st.compiled, std::string(c.call) == "xrCreateInstance" ? 0u : 1u);
        EXPECT_EQ(psx_openxr_session_active(), 0);
        const std::string reason = text(st.last_failure);
        // rfind with position 0 is a prefix test: it can match only at the start of the text.
        EXPECT_EQ(reason.rfind(std::string(c.call) + " returned XR_ERROR_", 0), 0u) << reason;
        EXPECT_NE(reason.find("(" + std::to_string(c.result) + ")"), std::string::npos) << reason;
        // Our line is the only one of ours; the loader may add its own.
        const std::string line = "karvo: ERROR: OpenXR " + std::string(c.stage) + " failed: " + reason + "\n";
        EXPECT_NE(err.find(line), std::string::npos) << err;
        EXPECT_EQ(err.find("karvo:"), err.rfind("karvo:")) << err;
        if (std::string(c.call) != "xrCreateInstance") {
            EXPECT_EQ(runtime_log().live_objects, 0u);
        }
        EXPECT_EQ(psx_openxr_begin(320, 240, 1), 0);
    }
    fail("", 0);
    start();
}

TEST_F(XrBridge, a_session_that_cannot_begin_stays_inactive) {
    fail("xrBeginSession", -2);
    EXPECT_EQ(psx_openxr_enable(1), 1) << "the session exists, it only does not run";
    EXPECT_EQ(psx_openxr_session_active(), 0);
    EXPECT_EQ(text(stats().stage), "session_begin");
    EXPECT_EQ(psx_openxr_begin(320, 240, 1), 0);
}

TEST_F(XrBridge, without_a_current_gl_context_no_session_is_made) {
    ASSERT_TRUE(psdl::GL_MakeCurrent(win_, nullptr));
    EXPECT_EQ(psx_openxr_enable(1), 0);
    EXPECT_EQ(text(stats().stage), "graphics");
    EXPECT_EQ(text(stats().last_failure), "no OpenGL context is current on this thread");
    // The missing context is noticed before the runtime is asked for a session. Once the context
    // is current again, the same process can enable normally.
    EXPECT_EQ(runtime_log().sessions, 0u);
    ASSERT_TRUE(psdl::GL_MakeCurrent(win_, ctx_));
    start();
}

TEST_F(XrBridge, a_runtime_asking_for_newer_gl_is_refused) {
    // No OpenGL version reaches 9.1, so whatever context the machine provides falls below this
    // minimum.
    sc_.gl_min = XR_MAKE_VERSION(9, 1, 0);
    script_(&sc_);
    EXPECT_EQ(psx_openxr_enable(1), 0);
    EXPECT_EQ(text(stats().stage), "graphics");
    EXPECT_NE(text(stats().last_failure).find("below the runtime's minimum 9.1"), std::string::npos)
        << text(stats().last_failure);
}

// A step of the frame loop failing: the frame operation answers 0 and names
// the step; the session goes on.
TEST_F(XrBridge, each_failing_frame_step_is_named_and_the_session_goes_on) {
    // Which bridge call has to report the failure, which is not always the one that might be
    // expected: failing to locate the views still lets begin succeed, and it is end that answers
    // 0.
    enum Op { kBegin, kEnd, kInput };
    const struct {
        const char* call;
        Op op;
        const char* stage;
    } cases[] = {
        {"xrWaitFrame", kBegin, "frame"},
        {"xrBeginFrame", kBegin, "frame"},
        {"xrLocateViews", kEnd, "views"},
        {"xrCreateSwapchain", kEnd, "swapchain"},
        {"xrEnumerateSwapchainImages", kEnd, "swapchain"},
        {"xrAcquireSwapchainImage", kEnd, "submit"},
        {"xrWaitSwapchainImage", kEnd, "submit"},
        {"xrEndFrame", kEnd, "frame"},
        {"xrSyncActions", kInput, "input"},
    };
    start();
    uint64_t failures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        fail(c.call, -2);
        testing::internal::CaptureStderr();
        PsxOpenxrInput in{};
        in.struct_size = sizeof in;
        if (c.op == kBegin) {
            EXPECT_EQ(psx_openxr_begin(320, 240, 1), 0);
        } else if (c.op == kEnd) {
            ASSERT_EQ(psx_openxr_begin(320, 240, 1), 1);
            EXPECT_EQ(psx_openxr_end(1, record_copy), 0);
        } else {
            EXPECT_EQ(psx_openxr_input(&in), 0);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        const PsxOpenxrStats st = stats();
        EXPECT_EQ(text(st.stage), c.stage);
        EXPECT_EQ(st.failures, ++failures);
        // A failing end must close the frame as well. Otherwise the begin of the next row would be
        // refused because a frame is already open.
        EXPECT_EQ(st.frame_open, 0u);
        EXPECT_EQ(text(st.last_failure), std::string(c.call) + " returned XR_ERROR_RUNTIME_FAILURE (-2)");
        EXPECT_EQ(err, "karvo: ERROR: OpenXR " + std::string(c.stage) + " failed: " + text(st.last_failure) + "\n");
        EXPECT_EQ(psx_openxr_session_active(), 1);
        const StandinXrLog l = runtime_log();
        EXPECT_EQ(l.acquired, l.released) << "no image is left acquired";
        fail("", 0);
    }
    // The session still shows pairs.
    s_copies.clear();
    ASSERT_EQ(psx_openxr_begin(320, 240, 1), 1);
    EXPECT_EQ(psx_openxr_end(1, record_copy), 1);
    EXPECT_EQ(s_copies.size(), 2u);
    // A copy that fails submits nothing.
    s_copy_result = 0;
    ASSERT_EQ(psx_openxr_begin(320, 240, 1), 1);
    EXPECT_EQ(psx_openxr_end(1, record_copy), 0);
    // The failure of the first eye is the one reported. The frame is still ended, with no layer,
    // so a half-filled pair is never shown.
    EXPECT_EQ(text(stats().last_failure), "the copy into the left eye image failed");
    EXPECT_EQ(runtime_log().last_layer_count, 0u);
}

TEST_F(XrBridge, session_state_changes_from_the_runtime) {
    // Stopping halts the frame loop without requiring the session's objects to go, so the last
    // column is 0 there. Pending loss and exit take everything down. `losses` returns to 0 in the
    // third row because every pass starts a new session.
    const struct {
        int32_t state;
        const char* stage;
        uint64_t losses;
        uint32_t live_objects_zero;
    } cases[] = {
        {STANDIN_XR_STATE_STOPPING, "stopped", 0, 0},
        {STANDIN_XR_STATE_LOSS_PENDING, "lost", 1, 1},
        {STANDIN_XR_STATE_EXITING, "exited", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        start();
        // The state is merely queued here. The bridge learns of it inside the following begin,
        // which then answers 0 instead of opening a frame.
        queue_(c.state);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_openxr_begin(320, 240, 1), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_openxr_session_active(), 0);
        EXPECT_EQ(text(stats().stage), c.stage);
        EXPECT_EQ(stats().losses, c.losses);
        if (c.live_objects_zero) {
            EXPECT_EQ(runtime_log().live_objects, 0u);
        }
        // Only a loss prints a line; stopping and exiting are regular ends and stay silent.
        EXPECT_EQ(err.empty(), c.losses == 0) << err;
    }
    // A session held back from ready runs once the runtime says so.
    sc_.withhold_ready = 1;
    script_(&sc_);
    ASSERT_EQ(psx_openxr_enable(1), 1);
    EXPECT_EQ(psx_openxr_session_active(), 0);
    EXPECT_EQ(text(stats().stage), "ready");
    EXPECT_EQ(psx_openxr_begin(320, 240, 1), 0);
    queue_(2 /* XR_SESSION_STATE_READY */);
    // One begin does it all: it takes up the ready event, starts the session and opens the first
    // frame.
    EXPECT_EQ(psx_openxr_begin(320, 240, 1), 1);
    EXPECT_EQ(psx_openxr_session_active(), 1);
}

TEST_F(XrBridge, shutdown_ends_the_session) {
    start();
    // The frame is left open on purpose: shutdown must close it along with the session, and the
    // later end then finds nothing to finish.
    ASSERT_EQ(psx_openxr_begin(320, 240, 1), 1);
    psx_openxr_shutdown();
    EXPECT_EQ(psx_openxr_session_active(), 0);
    EXPECT_EQ(stats().frame_open, 0u);
    EXPECT_EQ(text(stats().stage), "off");
    EXPECT_EQ(runtime_log().live_objects, 0u);
    EXPECT_EQ(psx_openxr_end(1, record_copy), 0);
}

TEST_F(XrBridge, the_mod_surface_drives_the_live_bridge) {
    ASSERT_EQ(psx_mod_openxr_enable(1), 1);
    EXPECT_EQ(psx_openxr_session_active(), 1);
    // The native surface needs a bridge with a runtime, and holds begin off.
    ASSERT_EQ(psx_mod_openxr_native_surface(2, 1.6, 100), 1);
    EXPECT_EQ(psx_mod_openxr_begin(320, 240, 1), 0);
    ASSERT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 1);
    // Without the GL renderer there are no stereo eyes, so the mod's begin is
    // refused; the frame is opened on the bridge itself.
    EXPECT_EQ(psx_mod_openxr_begin(320, 240, 1), 0);
    EXPECT_EQ(stats().frame_open, 0u);
    ASSERT_EQ(psx_openxr_begin(320, 240, 1), 1);
    // The mod may not switch the bridge off in the middle of a frame. The same call succeeds at
    // the end of the test, after the frame has been ended.
    EXPECT_EQ(psx_mod_openxr_enable(0), 0) << "a frame is open";
    DAZOreRenderView v{};
    EXPECT_EQ(psx_mod_openxr_view(1, reinterpret_cast<uintptr_t>(&v)), 1);
    EXPECT_EQ(v.size, 76u);
    // No stereo pair is published, so nothing is submitted.
    EXPECT_EQ(psx_mod_openxr_end(1), 1);
    EXPECT_EQ(stats().empty, 1u);
    EXPECT_EQ(stats().submitted, 0u);
    EXPECT_EQ(psx_mod_openxr_enable(0), 1);
}

#else

// A plain TEST under the same suite name, as the fixture does not exist in this branch. The suite
// is then reported as skipped with its reason instead of vanishing from the results.
TEST(XrBridge, needs_the_openxr_loader) {
    GTEST_SKIP() << "built without the OpenXR loader (libopenxr-dev): the bridge answers as built without "
                    "OpenXR, which tests/gl covers";
}

#endif

}  // namespace
