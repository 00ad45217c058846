// The runtime menu's ImGui front end in a real window: ImGui's SDL and
// OpenGL 3 back ends on the software GL driver under a private X server.
// Each frame is drawn into the lower left corner of one window at the
// display size under test and read back; clicks, keys and typed text are
// SDL events sent through SDL's queue. Screenshots are compared with
// reviewed goldens (KARVO_UPDATE_GOLDENS=1 rewrites them).
#include "launcher/screens/runtime_ui_imgui.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "platform/env.h"
#include "platform/sdl/psx_sdl.h"
#include "support/e2e_harness.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace {

// The host side of a menu: values and texts by item id, and every call.
struct Host {
    std::map<std::string, int> values;
    std::map<std::string, std::string> texts;
    std::vector<std::string> reads;    // ids whose value or text was read
    std::vector<std::string> commits;  // "id=text"
    int activations = 0;
};

std::string id_of(const VantoRuntimeUiItem* item) {
    return item->id ? item->id : "";
}
int get_value(void* user, const VantoRuntimeUiItem* item, int* out) {
    Host* h = static_cast<Host*>(user);
    h->reads.push_back(id_of(item));
    auto it = h->values.find(id_of(item));
    if (it == h->values.end()) return 0;
    *out = it->second;
    return 1;
}
int set_value(void* user, const VantoRuntimeUiItem* item, int value) {
    static_cast<Host*>(user)->values[id_of(item)] = value;
    return 1;
}
int activate(void* user, const VantoRuntimeUiItem*) {
    ++static_cast<Host*>(user)->activations;
    return 1;
}
int get_text(void* user, const VantoRuntimeUiItem* item, char* buffer, uint64_t capacity) {
    Host* h = static_cast<Host*>(user);
    h->reads.push_back(id_of(item));
    std::snprintf(buffer, capacity, "%s", h->texts[id_of(item)].c_str());
    return 1;
}
int set_text(void* user, const VantoRuntimeUiItem* item, const char* text) {
    Host* h = static_cast<Host*>(user);
    h->commits.push_back(id_of(item) + "=" + text);
    h->texts[id_of(item)] = text;
    return 1;
}
int is_enabled(void*, const VantoRuntimeUiItem* item) {
    return std::strcmp(id_of(item).c_str(), "display.locked") != 0;
}

const char* const kFilters[] = {"Nearest", "Linear", "Sharp"};
const char* const kRateLabels[] = {"30 Hz", "60 Hz", "120 Hz"};
const int32_t kRates[] = {30, 60, 120};

// Display first with a folder at its top, every kind of item, a hint, a
// disabled item; then Audio and Input.
const VantoRuntimeUiItem kItems[] = {
    {"display.vsync", "Display/Advanced", "Vertical sync", nullptr, VANTO_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr,
     0, nullptr},
    {"display.scale", "Display", "Window scale", "Integer multiples of the console picture",
     VANTO_RUNTIME_UI_RANGE, 1, 8, 1, nullptr, 0, nullptr},
    {"display.filter", "Display", "Filter", nullptr, VANTO_RUNTIME_UI_CHOICE, 0, 2, 1, kFilters, 3, nullptr},
    {"display.rate", "Display", "Refresh", nullptr, VANTO_RUNTIME_UI_CHOICE, 0, 0, 1, kRateLabels, 3, kRates},
    {"display.fullscreen", "Display", "Fullscreen", nullptr, VANTO_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0,
     nullptr},
    {"display.locked", "Display", "Shader (locked)", nullptr, VANTO_RUNTIME_UI_RANGE, 0, 4, 1, nullptr, 0,
     nullptr},
    {"display.name", "Display", "Profile name", nullptr, VANTO_RUNTIME_UI_TEXT, 0, 0, 1, nullptr, 0, nullptr},
    {"display.reset", "Display", "Reset display", nullptr, VANTO_RUNTIME_UI_ACTION, 0, 0, 1, nullptr, 0,
     nullptr},
    {"audio.volume", "Audio", "Volume", nullptr, VANTO_RUNTIME_UI_RANGE, 0, 100, 5, nullptr, 0, nullptr},
    {"input.gyro_sensitivity", "Input", "Gyro sensitivity", nullptr, VANTO_RUNTIME_UI_RANGE, 10, 300, 10,
     nullptr, 0, nullptr},
    {"input.mode", "Input", "Pad mode", nullptr, VANTO_RUNTIME_UI_CHOICE, 1, 3, 1, kFilters, 3, nullptr},
    {"input.rate", "Input", "Poll rate", nullptr, VANTO_RUNTIME_UI_CHOICE, 0, 0, 1, kRateLabels, 3, kRates},
    {"input.port", "Input", "Port", nullptr, VANTO_RUNTIME_UI_RANGE, 1, 2, 1, nullptr, 0, nullptr},
    {"input.profile", "Input", "Profile", nullptr, VANTO_RUNTIME_UI_TEXT, 0, 0, 1, nullptr, 0, nullptr},
    {"display.frameskip", "Display/Advanced", "Frame skip", nullptr, VANTO_RUNTIME_UI_RANGE, 0, 4, 1, nullptr,
     0, nullptr},
    {"display.latency", "Display/Advanced", "Low latency", nullptr, VANTO_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr,
     0, nullptr},
};

class RuntimeMenuWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!karvo_test::XvfbDisplay::installed()) return;
        xvfb_ = new karvo_test::XvfbDisplay;
        std::string why;
        if (!xvfb_->start(&why, "1280x1024x24", 300)) {
            ADD_FAILURE() << why;
            return;
        }
        ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        platform::env_reset_cache_for_tests();
        karvo_test::X11LeakPause pause;
        platform_ = new LauncherPlatform{};
        testing::internal::CaptureStderr();
        const bool opened = launcher_platform_open(platform_, "runtime menu", kWindowW, kWindowH);
        testing::internal::GetCapturedStderr();
        if (!opened) {
            ADD_FAILURE() << "the test window did not open";
            delete platform_;
            platform_ = nullptr;
            return;
        }
        for (int i = 0; i < 100 && platform_->pixel_height != kWindowH; ++i) {
            SDL_PumpEvents();
            SDL_Delay(5);
            launcher_platform_refresh_metrics(platform_);
        }
    }
    static void TearDownTestSuite() {
        if (platform_) launcher_platform_close(platform_);
        delete platform_;
        platform_ = nullptr;
        delete xvfb_;
        xvfb_ = nullptr;
    }

    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(platform_, nullptr);
        ASSERT_EQ(platform_->pixel_width, kWindowW);
        ASSERT_EQ(platform_->pixel_height, kWindowH);
        ctx_ = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        // The X11 and GL driver blocks the back ends make are the driver's own.
        karvo_test::X11LeakPause pause;
        ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(platform_->window, platform_->context));
        ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
        backends_ = true;
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        if (backends_) {
            karvo_test::X11LeakPause pause;
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplSDL2_Shutdown();
        }
        if (ctx_) ImGui::DestroyContext(ctx_);
        for (VantoRuntimeUi* ui : menus_) vanto_runtime_ui_destroy(ui);
    }

    VantoRuntimeUi* menu(const char* system_id = "ps1", uint32_t flags = 0, const char* subtitle = nullptr) {
        VantoRuntimeUiDesc d{};
        d.title = "Quick Settings";
        d.subtitle = subtitle;
        d.items = kItems;
        d.item_count = sizeof kItems / sizeof kItems[0];
        d.user = &host_;
        d.get_value = get_value;
        d.set_value = set_value;
        d.activate = activate;
        d.is_enabled = is_enabled;
        d.get_text = get_text;
        d.set_text = set_text;
        d.system_id = system_id;
        d.flags = flags;
        VantoRuntimeUi* ui = vanto_runtime_ui_create(&d);
        EXPECT_NE(ui, nullptr);
        menus_.push_back(ui);
        host_.values = {{"display.vsync", 1},     {"display.scale", 3},      {"display.filter", 1},
                        {"display.rate", 60},     {"display.fullscreen", 0}, {"display.locked", 2},
                        {"audio.volume", 80},     {"input.mode", 0},         {"input.rate", 45},
                        {"display.frameskip", 0}, {"display.latency", 1},    {"input.gyro_sensitivity", 150}};
        host_.texts = {{"display.name", "Living room"}};
        return ui;
    }

    // SDL events go through SDL's own queue, as a real host's would.
    static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    void move(float x, float y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = int(x);
        e.motion.y = int(y);
        push(e);
    }
    void button(bool down) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = int(mouse_.x);
        e.button.y = int(mouse_.y);
        push(e);
    }
    void key(SDL_Scancode code, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = code;
        e.key.keysym.sym = SDL_GetKeyFromScancode(code);
        push(e);
    }
    void type(const char* text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
        push(e);
    }

    // One frame of a display `w` x `h`. The 1.86 SDL back end reads the
    // pointer from SDL's state rather than from motion events, so motion
    // events set the position here; everything else goes to the back end.
    void frame(VantoRuntimeUi* ui, int w, int h) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_MOUSEMOTION)
                mouse_ = ImVec2(float(e.motion.x), float(e.motion.y));
            else
                ImGui_ImplSDL2_ProcessEvent(&e);
        }
        {
            karvo_test::X11LeakPause pause;  // llvmpipe compiles shader variants as it meets them
            ImGui_ImplOpenGL3_NewFrame();
        }
        ImGui_ImplSDL2_NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(float(w), float(h));
        io.DisplayFramebufferScale = ImVec2(1, 1);
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse_;
        ImGui::NewFrame();
        vanto_runtime_ui_render_imgui(ui);
        // Every path pops what it pushed.
        EXPECT_EQ(GImGui->ColorStack.Size, 0);
        EXPECT_EQ(GImGui->StyleVarStack.Size, 0);
        EXPECT_EQ(GImGui->CurrentWindowStack.Size, 1);  // only the implicit debug window
        ImGui::Render();
        karvo_test::X11LeakPause pause;
        gl_viewport_(0, 0, kWindowW, kWindowH);
        gl_clear_color_(0.25f, 0.5f, 0.75f, 1.0f);
        gl_clear_(0x4000);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    void frames(VantoRuntimeUi* ui, int w, int h, int n) {
        for (int i = 0; i < n; ++i) frame(ui, w, h);
    }
    void click(VantoRuntimeUi* ui, int w, int h) {
        button(true);
        frame(ui, w, h);
        button(false);
        frame(ui, w, h);
    }

    // The last frame's `w` x `h` corner, rows top to bottom.
    karvo_e2e::Frame capture(int w, int h) {
        karvo_e2e::Frame f;
        f.width = uint32_t(w);
        f.height = uint32_t(h);
        f.rgb.resize(size_t(w) * size_t(h) * 3);
        std::vector<uint8_t> rows(f.rgb.size());
        gl_pixel_store_(0x0D05 /* GL_PACK_ALIGNMENT */, 1);
        gl_read_pixels_(0, 0, w, h, 0x1907 /* GL_RGB */, 0x1401 /* GL_UNSIGNED_BYTE */, rows.data());
        for (int y = 0; y < h; ++y)
            std::memcpy(&f.rgb[size_t(y) * w * 3], &rows[size_t(h - 1 - y) * w * 3], size_t(w) * 3);
        return f;
    }
    static std::string check(const karvo_e2e::Frame& f, const std::string& name) {
        return karvo_e2e::check_golden(f, karvo_test::source_dir() / "tests/launcher/golden", name,
                                       karvo_test::binary_dir() / "golden_failures");
    }

    // A window drawn in the last frame: a top-level one by its name, a child
    // by its own part of the name ("parent/##items_1234ABCD").
    static ImGuiWindow* drawn_window(const char* name) {
        const std::string child = std::string("/") + name + "_";
        for (ImGuiWindow* w : GImGui->Windows) {
            if (w->Active && (std::strcmp(w->Name, name) == 0 || std::strstr(w->Name, child.c_str())))
                return w;
        }
        return nullptr;
    }

    // Moves the pointer down a column at `x`, a frame per step, until `reached`.
    template <class F>
    bool sweep_down(VantoRuntimeUi* ui, int w, int h, float x, float y0, float y1, F reached) {
        for (float y = y0; y < y1; y += 3.0f) {
            move(x, y);
            frame(ui, w, h);
            if (reached()) return true;
        }
        return false;
    }

    static constexpr int kWindowW = 960, kWindowH = 820;
    static karvo_test::XvfbDisplay* xvfb_;
    static LauncherPlatform* platform_;

    Host host_;
    std::vector<VantoRuntimeUi*> menus_;
    ImGuiContext* ctx_ = nullptr;
    bool backends_ = false;
    ImVec2 mouse_ = ImVec2(-1000.0f, -1000.0f);

    template <class T>
    static T gl(const char* name) {
        return reinterpret_cast<T>(psdl::GL_GetProcAddress(name));
    }
    void (*gl_viewport_)(int, int, int, int) = gl<void (*)(int, int, int, int)>("glViewport");
    void (*gl_clear_color_)(float, float, float,
                            float) = gl<void (*)(float, float, float, float)>("glClearColor");
    void (*gl_clear_)(unsigned) = gl<void (*)(unsigned)>("glClear");
    void (*gl_pixel_store_)(unsigned, int) = gl<void (*)(unsigned, int)>("glPixelStorei");
    void (*gl_read_pixels_)(int, int, int, int, unsigned, unsigned, void*) =
        gl<void (*)(int, int, int, int, unsigned, unsigned, void*)>("glReadPixels");
};

karvo_test::XvfbDisplay* RuntimeMenuWindow::xvfb_ = nullptr;
LauncherPlatform* RuntimeMenuWindow::platform_ = nullptr;

TEST_F(RuntimeMenuWindow, calls_without_a_menu_or_a_display_draw_nothing) {
    vanto_runtime_ui_render_imgui(nullptr);
    VantoRuntimeUi* ui = menu();
    ImGuiContext* ours = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(nullptr);
    vanto_runtime_ui_open(ui);
    ui->status_frames = 5;
    vanto_runtime_ui_render_imgui(ui);  // no context
    ImGui::SetCurrentContext(ours);
    EXPECT_EQ(ui->status_frames, 5);
    frame(ui, 0, 0);
    EXPECT_EQ(ui->status_frames, 5);
    EXPECT_EQ(drawn_window("##vanto-runtime-ui"), nullptr);
}

// Window size, column split and the large layout at both sides of their
// thresholds, against the reviewed screenshots.
TEST_F(RuntimeMenuWindow, layouts_follow_the_display_size_and_the_large_flag) {
    const struct {
        const char* golden;
        int w, h;
        uint32_t flags;
        float window_w, window_h;
        bool two_columns;
    } cases[] = {
        {"runtime_ui_imgui_688x600", 688, 600, 0, 640, 552, true},
        {"runtime_ui_imgui_687x600", 687, 600, 0, 639, 552, false},
        {"runtime_ui_imgui_large_940x800", 940, 800, 1, 900, 760, true},
        {"runtime_ui_imgui_large_939x800", 939, 800, 1, 899, 760, false},
        {"runtime_ui_imgui_300x200", 300, 200, 0, 252, 152, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        VantoRuntimeUi* ui = menu("ps1", c.flags, "Disc 1");
        vanto_runtime_ui_open(ui);
        frames(ui, c.w, c.h, 3);
        ImGuiWindow* win = drawn_window("##vanto-runtime-ui");
        ASSERT_NE(win, nullptr);
        EXPECT_EQ(win->Size.x, c.window_w);
        EXPECT_EQ(win->Size.y, c.window_h);
        EXPECT_EQ(win->Pos.x, float(int((c.w - c.window_w) * 0.5f)));
        EXPECT_EQ(drawn_window("##sections") != nullptr, c.two_columns);
        EXPECT_EQ(drawn_window("##items") != nullptr, c.two_columns);
        EXPECT_EQ(drawn_window("##content") != nullptr, !c.two_columns);
        // The large layout raises the text to at least 34 pixels.
        EXPECT_EQ(win->FontWindowScale > 1.0f, c.flags == 1);
        EXPECT_EQ(check(capture(c.w, c.h), c.golden), "");
    }
}

// A page of every kind in two palettes: values, hint, disabled row, -/+.
TEST_F(RuntimeMenuWindow, the_named_palette_colours_the_page) {
    const struct {
        const char* system_id;
        const char* golden;
    } cases[] = {{"ps1", "runtime_ui_imgui_page_ps"}, {"Nintendo 64", "runtime_ui_imgui_page_n64"}};
    std::vector<karvo_e2e::Frame> shots;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        VantoRuntimeUi* ui = menu(c.system_id);
        vanto_runtime_ui_open(ui);
        vanto_runtime_ui_enter_section(ui, 0);
        ui->cursor = 1;
        vanto_runtime_ui_set_status(ui, "Saved");
        frames(ui, 800, 600, 3);
        shots.push_back(capture(800, 600));
        EXPECT_EQ(check(shots.back(), c.golden), "");
    }
    // Titles, the selected value and the status are in each palette's own highlight.
    for (size_t k = 0; k < shots.size(); ++k) {
        const LauncherTheme* th = launcher_palette_named(k == 0 ? "PlayStation" : "Nintendo 64");
        ASSERT_NE(th, nullptr);
        int hits = 0;
        for (size_t p = 0; p + 2 < shots[k].rgb.size(); p += 3) {
            bool near = true;
            for (int ch = 0; ch < 3; ++ch)
                near = near && std::abs(int(shots[k].rgb[p + ch]) - int(th->link[ch] * 255.0f + 0.5f)) <= 2;
            hits += near;
        }
        EXPECT_GT(hits, 100) << cases[k].system_id;
    }
}

// Values the host cannot give, or that no label matches, read "Unavailable";
// the gyro sensitivity is shown in hundredths ("1.50x"), an empty text as
// "(not set)".
TEST_F(RuntimeMenuWindow, value_texts_of_the_input_page) {
    VantoRuntimeUi* ui = menu();
    vanto_runtime_ui_open(ui);
    vanto_runtime_ui_enter_section(ui, 2);
    ASSERT_EQ(vanto_runtime_ui_page_entry_count(ui), 5u);
    frames(ui, 688, 600, 3);
    EXPECT_EQ(check(capture(688, 600), "runtime_ui_imgui_input_values"), "");
}

TEST_F(RuntimeMenuWindow, the_toast_shows_while_the_menu_is_closed) {
    VantoRuntimeUi* ui = menu("ps1");
    vanto_runtime_ui_set_toast(ui, "Memory card", "Saved to slot 1\nMemory card 1");
    ASSERT_FALSE(vanto_runtime_ui_is_open(ui));
    frames(ui, 640, 480, 3);
    EXPECT_NE(drawn_window("##vanto-runtime-ui-toast"), nullptr);
    EXPECT_EQ(drawn_window("##vanto-runtime-ui"), nullptr);
    EXPECT_EQ(check(capture(640, 480), "runtime_ui_imgui_toast_closed"), "");
}

// Clicking the folder at the top of Display: the page is the folder's at once
// and the rows after the folder are not drawn (nor read) in that frame.
TEST_F(RuntimeMenuWindow, a_folder_click_changes_the_page_and_draws_no_later_entry) {
    VantoRuntimeUi* ui = menu();
    vanto_runtime_ui_open(ui);
    frames(ui, 688, 600, 2);
    ImGuiWindow* items = drawn_window("##items");
    ASSERT_NE(items, nullptr);
    // Hovering the first row selects it (the page is shown, not entered).
    ASSERT_TRUE(sweep_down(ui, 688, 600, items->Pos.x + 40, items->Pos.y, items->Pos.y + items->Size.y,
                           [&] { return ui->in_section == 1; }));
    EXPECT_EQ(ui->cursor, 0u);
    EXPECT_STREQ(ui->folder, "");
    button(true);
    frame(ui, 688, 600);
    host_.reads.clear();
    button(false);
    frame(ui, 688, 600);
    EXPECT_STREQ(ui->folder, "Advanced");
    EXPECT_TRUE(host_.reads.empty()) << host_.reads.front();
    move(-1000, -1000);
    host_.reads.clear();
    frame(ui, 688, 600);
    EXPECT_EQ(host_.reads,
              (std::vector<std::string>{"display.vsync", "display.frameskip", "display.latency"}));
}

// "+" and "-" step a range through the menu; the row itself does not.
TEST_F(RuntimeMenuWindow, the_plus_and_minus_buttons_step_a_range) {
    VantoRuntimeUi* ui = menu();
    vanto_runtime_ui_open(ui);
    frames(ui, 688, 600, 2);
    ImGuiWindow* items = drawn_window("##items");
    ASSERT_NE(items, nullptr);
    ASSERT_TRUE(sweep_down(ui, 688, 600, items->Pos.x + 40, items->Pos.y, items->Pos.y + items->Size.y,
                           [&] { return ui->in_section == 1 && ui->cursor == 1; }));
    const float top = mouse_.y;
    ASSERT_TRUE(sweep_down(ui, 688, 600, items->Pos.x + 40, top, items->Pos.y + items->Size.y,
                           [&] { return ui->cursor == 2; }));
    const float y = (top + mouse_.y) * 0.5f;  // the middle of the row, where its buttons are
    move(items->Pos.x + 40, y);
    frame(ui, 688, 600);
    click(ui, 688, 600);
    EXPECT_EQ(host_.values["display.scale"], 3);
    // From the row's right edge leftwards the first button met is "+".
    int clicks = 0;
    float plus_x = items->Pos.x + items->Size.x - 2;
    for (; plus_x > items->Pos.x && host_.values["display.scale"] == 3; plus_x -= 6, ++clicks) {
        move(plus_x, y);
        frame(ui, 688, 600);
        click(ui, 688, 600);
    }
    plus_x += 6;
    EXPECT_EQ(host_.values["display.scale"], 4);
    EXPECT_LT(clicks, 12);
    EXPECT_STREQ(ui->status, "Saved");
    click(ui, 688, 600);
    EXPECT_EQ(host_.values["display.scale"], 5);
    // "-" is one button and one gap (38 + 6) to the left.
    move(plus_x - 44, y);
    frame(ui, 688, 600);
    click(ui, 688, 600);
    EXPECT_EQ(host_.values["display.scale"], 4);
}

// Typing into the inline editor: Enter stores the text, Escape drops it.
TEST_F(RuntimeMenuWindow, enter_commits_the_editor_and_escape_cancels_it) {
    const struct {
        SDL_Scancode key;
        std::vector<std::string> commits;
        const char* text_after;
    } cases[] = {
        {SDL_SCANCODE_RETURN, {"display.name=Den"}, "Den"},
        {SDL_SCANCODE_ESCAPE, {}, "Living room"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.key));
        VantoRuntimeUi* ui = menu();
        host_.commits.clear();
        vanto_runtime_ui_open(ui);
        vanto_runtime_ui_enter_section(ui, 0);
        ui->cursor = 6;  // "Profile name"
        vanto_runtime_ui_adjust_current(ui, +1, 1, 0);
        ASSERT_EQ(ui->editing, 1);
        EXPECT_STREQ(ui->edit_buffer, "Living room");
        frames(ui, 688, 600, 3);
        ASSERT_TRUE(ImGui::IsAnyItemActive());  // the editor took the keyboard
        type("Den");                            // replaces the text, which was all selected
        frame(ui, 688, 600);
        EXPECT_EQ(ui->editing, 1);
        key(c.key, true);
        frame(ui, 688, 600);
        key(c.key, false);
        frame(ui, 688, 600);
        EXPECT_EQ(ui->editing, 0);
        EXPECT_EQ(host_.commits, c.commits);
        EXPECT_EQ(host_.texts["display.name"], c.text_after);
        frame(ui, 688, 600);
        EXPECT_FALSE(ImGui::IsAnyItemActive());
    }
}

// In the single column the section list shows: hovering moves the highlight
// and leaves the list up; a click opens the page.
TEST_F(RuntimeMenuWindow, hover_in_one_column_only_moves_the_highlight) {
    VantoRuntimeUi* ui = menu();
    vanto_runtime_ui_open(ui);
    frames(ui, 687, 600, 2);
    ImGuiWindow* content = drawn_window("##content");
    ASSERT_NE(content, nullptr);
    ASSERT_EQ(ui->section, 0u);
    ASSERT_TRUE(sweep_down(ui, 687, 600, content->Pos.x + 40, content->Pos.y,
                           content->Pos.y + content->Size.y, [&] { return ui->section == 1; }));
    EXPECT_EQ(ui->in_section, 0);
    frames(ui, 687, 600, 2);
    EXPECT_EQ(ui->section, 1u);
    EXPECT_EQ(ui->in_section, 0);
    click(ui, 687, 600);
    EXPECT_EQ(ui->section, 1u);
    EXPECT_EQ(ui->in_section, 1);
    EXPECT_NE(drawn_window("##content"), nullptr);
}

TEST_F(RuntimeMenuWindow, the_status_counts_down_once_per_drawn_frame) {
    VantoRuntimeUi* ui = menu();
    std::snprintf(ui->status, sizeof ui->status, "%s", "Saved %s%n");  // drawn as data
    ui->status_frames = 3;
    frame(ui, 688, 600);  // closed: nothing drawn, nothing counted
    EXPECT_EQ(ui->status_frames, 3);
    vanto_runtime_ui_open(ui);
    for (int expected : {2, 1, 0, 0}) {
        frame(ui, 688, 600);
        EXPECT_EQ(ui->status_frames, expected);
    }
}

// "Resume" closes the menu (the host hears of it through the menu's call).
TEST_F(RuntimeMenuWindow, resume_closes_the_menu) {
    VantoRuntimeUi* ui = menu();
    vanto_runtime_ui_open(ui);
    frames(ui, 688, 600, 2);
    ImGuiWindow* win = drawn_window("##vanto-runtime-ui");
    ASSERT_NE(win, nullptr);
    // Up from the lower right corner the first thing a click meets is "Resume".
    const float x = win->Pos.x + win->Size.x - win->WindowPadding.x - 10;
    int clicks = 0;
    for (float y = win->Pos.y + win->Size.y - 2; y > win->Pos.y && vanto_runtime_ui_is_open(ui);
         y -= 4, ++clicks) {
        move(x, y);
        frame(ui, 688, 600);
        click(ui, 688, 600);
    }
    EXPECT_LT(clicks, 20);
    EXPECT_FALSE(vanto_runtime_ui_is_open(ui));
}

}  // namespace
