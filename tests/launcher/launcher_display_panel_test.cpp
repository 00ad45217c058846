// The display and system panels of the settings page: the display rows as
// capability tables (this title, none, the other profiles' rows), the
// resolution floor, FMV filter and preset decisions, the BIOS picker
// request and the system panel's states, a headless frame of each panel
// over this title's model, and window goldens of both at one-column and
// two-column widths.
#include "launcher/screens/panel_display.h"
#include "launcher/screens/panel_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include "host/launcher_callbacks.h"
#include "host/launcher_handover.h"
#include "host/startup.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/panel_registry.h"
#include "launcher/screens/panels.h"
#include "launcher/screens/toolkit.h"
#include "platform/env.h"
#include "platform/sdl/psx_sdl.h"
#include "support/e2e_harness.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;
using R = DisplayRow;

namespace {

// Tests the two panels at three levels: decision functions called straight on a model, ImGui
// frames without a renderer whose logged text and vertex colours are read, and frames drawn in an
// OpenGL window and compared with stored pictures. One static model serves them all, so a test
// that uses it starts by refilling it, either with this title's values or with an empty model.
// Panel drawing also depends on the global theme pointer and the two-column flag, which the
// fixtures clear after each test. Callbacks put into the model by a test are set back to null at
// its end.
LauncherModel& model() {
    static LauncherModel m;
    return m;
}

// This title's model as the game host fills it, with fixed picture values
// so the dependent rows are known.
LauncherModel& title_model() {
    // Static, so the folder lasts until the process ends and later calls use the same one.
    static karvo_test::TempDir side_files;
    lm_set_exe_dir_for_tests(side_files.path().c_str());
    StartupRecord r;
    r.memcard_dir = side_files.path();
    // `shown` and `gi` are passed by address to a model that outlives this call; being static,
    // they stay valid however the model holds them.
    static VantoLauncherCSettings shown;
    // Being static, the block still has the values of the previous call and is emptied before it
    // is filled.
    shown = VantoLauncherCSettings{};
    fill_launcher_block(r, shown);
    static VantoLauncherCGameInfo gi;
    fill_launcher_game_info(r, gi);
    LauncherModel& m = model();
    // Drops what earlier tests left in the shared model, callbacks included.
    m = LauncherModel{};
    launcher_model_init(&m, &shown, &gi, nullptr);
    m.host_persists_sidecars = 1;
    // The fixed values go in last and so overrule whatever the filling above chose. With
    // scanlines, interpolation and antialiasing at 0, the rows that hang on them start out hidden
    // or disabled.
    m.settings.renderer = 1;
    m.settings.scanlines = 0;
    m.settings.frame_interp = 0;
    m.settings.rewind_enabled = 0;
    m.settings.antialiasing = 0;
    m.settings.bios_path[0] = '\0';
    return m;
}

// ---------------------------------------------------------------- tables ----

TEST(LauncherDisplayRows, this_title_uses_the_full_layout_with_its_own_rows) {
    LauncherModel& m = title_model();
    ASSERT_TRUE(display_full_layout(&m));
    const std::vector<R> want = {R::WindowSize,    R::Renderer,     R::Supersampling,
                                 R::Fullscreen,    R::AspectRatio,  R::TextureFiltering,
                                 R::Antialiasing,  R::FmvFiltering, R::PerspectiveTextures,
                                 R::ScreenModel,   R::Scanlines,    R::FrameInterpolation,
                                 R::VSync,         R::Rewind,       R::RewindBuffer,
                                 R::RewindInterval};
    // The vectors are compared whole, so the order on the page is checked along with the choice of
    // rows.
    EXPECT_EQ(display_rows(&m), want);
}

TEST(LauncherDisplayRows, values_and_capabilities_add_and_remove_rows) {
    // Labels and values are parallel arrays: entry 1 shows "2x" and stores 480. They are static
    // because the model keeps plain pointers to them.
    static const char* const kResLabels[] = {"Native", "2x", "Match display"};
    static const int32_t kResValues[] = {1, 480, -1};
    struct Case {
        const char* what;
        std::function<void(LauncherModel&)> edit;
        // Differences from this title's usual rows; a case names each row that it brings in or
        // takes away.
        std::vector<R> added, removed;
    } cases[] = {
        {"scanlines on", [](LauncherModel& m) { m.settings.scanlines = 1; }, {R::ScanlineStrength}, {}},
        {"interpolation on",
         [](LauncherModel& m) { m.settings.frame_interp = 1; },
         {R::PresentationTarget},
         {}},
        {"software renderer",
         [](LauncherModel& m) {
             // Interpolation is switched on as well, to show that renderer 0 hides its row and
             // that the presentation target does not appear in its place.
             m.settings.renderer = 0;
             m.settings.frame_interp = 1;
         },
         {},
         {R::FrameInterpolation}},
        {"a host resolution list",
         [](LauncherModel& m) {
             m.internal_res_labels = kResLabels;
             m.internal_res_values = kResValues;
             m.internal_res_count = 3;
             // A value other than native together with dynamic resolution brings out the two
             // dependent rows. The next case keeps the flag but goes back to 1, native, and both
             // stay away.
             m.settings.internal_resolution = 480;
             m.settings.dynamic_resolution = 1;
         },
         {R::InternalResolution, R::DynamicResolution, R::LowestResolution},
         {R::Supersampling}},
        {"the list, back at native",
         [](LauncherModel& m) {
             m.internal_res_labels = kResLabels;
             m.internal_res_values = kResValues;
             m.internal_res_count = 3;
             m.settings.internal_resolution = 1;
             m.settings.dynamic_resolution = 1;
         },
         {R::InternalResolution},
         {R::Supersampling}},
        {"the list, Vulkan",
         [](LauncherModel& m) {
             m.internal_res_labels = kResLabels;
             m.internal_res_values = kResValues;
             m.internal_res_count = 3;
             m.settings.internal_resolution = 480;
             // The resolution list stays with renderer 2, but the dynamic resolution rows are not
             // among those added.
             m.settings.renderer = 2;
         },
         {R::InternalResolution},
         {R::Supersampling}},
        {"no resolution flag",
         [](LauncherModel& m) { m.internal_res_offered = m.supersampling_offered = 0; },
         {},
         {R::Supersampling}},
        {"shaders and an HD pack",
         [](LauncherModel& m) { m.shader_offered = m.hdpack_offered = 1; },
         {R::Shader, R::HdTextures},
         {}},
        {"no window size",
         [](LauncherModel& m) { m.window_size_offered = 0; },
         {R::WindowScale},
         {R::WindowSize}},
        {"sharp scaling",
         [](LauncherModel& m) { m.sharp_scaling_offered = 1; },
         {R::ScalingFilter},
         {R::TextureFiltering}},
        {"no aspects", [](LauncherModel& m) { m.aspect_mask = 0; }, {}, {R::AspectRatio}},
    };
    // Copied before the loop, because title_model returns the same object each time and the cases
    // edit it.
    const std::vector<R> base = display_rows(&title_model());
    for (const Case& c : cases) {
        LauncherModel& m = title_model();
        c.edit(m);
        const std::vector<R> got = display_rows(&m);
        for (R r : c.added) EXPECT_NE(std::find(got.begin(), got.end(), r), got.end()) << c.what;
        for (R r : c.removed) EXPECT_EQ(std::find(got.begin(), got.end(), r), got.end()) << c.what;
        // Makes the two lists complete: from 16 base rows, the host resolution list must give 16 +
        // 3 - 1 = 18, so a row that came or went without being named fails here.
        EXPECT_EQ(got.size(), base.size() + c.added.size() - c.removed.size()) << c.what;
    }
}

TEST(LauncherDisplayRows, nothing_offered_gives_the_compact_layout) {
    LauncherModel& m = model();
    m = LauncherModel{};
    EXPECT_FALSE(display_full_layout(&m));
    EXPECT_EQ(display_rows(&m), (std::vector<R>{R::WindowScale, R::Fullscreen, R::LinearFiltering}));

    // These offers extend the compact list without switching to the full layout. Sharp scaling
    // puts the scaling filter where linear filtering stood.
    m.vsync_offered = m.shader_offered = m.hdpack_offered = m.integer_scale_offered = 1;
    m.aspect_mask = 1;
    m.sharp_scaling_offered = 1;
    m.display_layout_count = 2;
    EXPECT_FALSE(display_full_layout(&m));
    EXPECT_EQ(display_rows(&m), (std::vector<R>{R::WindowScale, R::Fullscreen, R::ScreenLayout,
                                                R::AspectRatio, R::IntegerScaling, R::ScalingFilter,
                                                R::VSyncToggle, R::Shader, R::HdTexturePack}));
    EXPECT_STREQ(display_row_label(R::HdTexturePack), "HD texture pack");
    EXPECT_STREQ(display_row_label(R::AffineSmoothing), "Affine background smoothing");
}

TEST(LauncherDisplayRows, lowest_resolution_preview_by_the_stored_floor) {
    struct Case {
        int32_t floor;
        const char* want;
    } cases[] = {{1, "Native"}, {720, "720p"}, {1080, "1080p"}, {1440, "1440p"},
                 {900, "720p"}, {0, "720p"},   {-1, "720p"}};
    // Only the listed floors have a name of their own. Anything else reads as 720p, with no
    // rounding to the nearest: 900 gives "720p", and so do 0 and -1.
    for (const Case& c : cases) EXPECT_STREQ(dynamic_floor_preview(c.floor), c.want) << c.floor;
}

TEST(LauncherDisplayRows, fmv_filtering_is_a_disabled_nearest_while_antialiasing_is_off) {
    LauncherModel& m = title_model();
    struct Case {
        int32_t aa, fmv;
        bool enabled;
        const char* label;
    } cases[] = {{0, 2, false, "Nearest"},
                 {0, 4, false, "Nearest"},
                 {2, 2, true, "Bilinear"},
                 {8, 4, true, "Bicubic"}};
    for (const Case& c : cases) {
        // With antialiasing at 0 the stored filter is overruled for display: 2 and 4 both read
        // "Nearest". Once it is on, the same values read "Bilinear" and "Bicubic".
        m.settings.antialiasing = c.aa;
        m.settings.fmv_filter = c.fmv;
        const FmvFilterButton b = fmv_filter_button(&m);
        EXPECT_EQ(b.enabled, c.enabled) << c.aa;
        EXPECT_STREQ(b.label, c.label) << c.aa << " " << c.fmv;
    }
}

TEST(LauncherDisplayRows, preset_entries_follow_the_mask_and_mark_detected_and_custom) {
    // Bit n of the mask offers preset n + 1: 0x6 has bits 1 and 2 set and gives presets 2 and 3.
    // Bit 4 would be 5, the value for custom, and yields no entry.
    EXPECT_EQ(quality_entries(0x6), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(quality_entries(0xF), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(quality_entries(0x10), std::vector<int32_t>{});
    LauncherModel& m = model();
    m = LauncherModel{};
    m.quality_preset_mask = 0x6;
    m.quality_detected = 3;
    EXPECT_EQ(quality_entry_label(&m, 2), "Medium");
    EXPECT_EQ(quality_entry_label(&m, 3), "High (detected)");
    // The stored preset is still 0 here, which reads as "Detected" and not as one of the offered
    // names.
    EXPECT_STREQ(quality_preview(&m), "Detected");
    m.settings.quality_preset = 2;
    EXPECT_STREQ(quality_preview(&m), "Medium");
    EXPECT_EQ(quality_custom_line(&m), "");
    // 5 is the custom state; the line below the selector takes its base from quality_last_chosen,
    // here 2 for Medium.
    m.settings.quality_preset = 5;
    m.quality_last_chosen = 2;
    EXPECT_STREQ(quality_preview(&m), "Custom");
    EXPECT_EQ(quality_custom_line(&m), "Custom, based on Medium");
    EXPECT_EQ(quality_hardware_line(&m, "Ryzen 5, 16 GB"), "Detected High: Ryzen 5, 16 GB");
    // With nothing detected, the prefix goes and the hardware text stands alone; without hardware
    // text the line is empty.
    m.quality_detected = 0;
    EXPECT_EQ(quality_hardware_line(&m, "Ryzen 5, 16 GB"), "Ryzen 5, 16 GB");
    EXPECT_EQ(quality_hardware_line(&m, ""), "");
}

TEST(LauncherSystemPanel, bios_requests_take_the_game_patterns_or_the_two_defaults) {
    // The count of 4 includes both nulls, so the list is bounded by the count and a null inside it
    // does not end it.
    static const char* const kWithNulls[] = {"*.BIN", nullptr, "scph*.rom", nullptr};
    static const char* const kOne[] = {"*.bin"};
    struct Case {
        const char* what;
        const char* const* patterns;
        int32_t count;
        const char* label;
        const char* title;
        const char* bios;
        bool embed;
        std::vector<std::string> want_patterns;
        const char* want_label;
        const char* want_title;
    } cases[] = {
        {"no list",
         nullptr,
         0,
         nullptr,
         nullptr,
         "",
         false,
         {"*.bin", "*.rom"},
         "BIOS image (.bin .rom)",
         "Select BIOS file"},
        {"a list of none",
         kOne,
         0,
         "Ignored",
         "",
         "",
         true,
         {"*.bin", "*.rom"},
         "BIOS image (.bin .rom)",
         "Select BIOS file"},
        {"nulls skipped",
         kWithNulls,
         4,
         nullptr,
         "Pick one",
         "/b/scph.bin",
         false,
         {"*.BIN", "scph*.rom"},
         "BIOS image",
         "Pick one"},
        {"own label", kOne, 1, "Console BIOS", "Pick one", "", true, {"*.bin"}, "Console BIOS", "Pick one"},
    };
    for (const Case& c : cases) {
        LauncherModel& m = model();
        // An empty model for each case, so that no pattern list or label is left from the one
        // before.
        m = LauncherModel{};
        m.bios_filter_patterns = c.patterns;
        m.bios_filter_count = c.count;
        m.bios_filter_label = c.label;
        std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "%s", c.bios);
        // A count of 0 means the defaults even when a list and a label are set, which is why
        // "Ignored" does not show. The default label names the extensions, whereas a game's list
        // without a label gets the plain "BIOS image". A null and an empty title both become
        // "Select BIOS file".
        const PickRequest req = bios_pick_request(&m, c.title, c.embed);
        EXPECT_EQ(req.kind, 0) << c.what;
        EXPECT_EQ(req.patterns, c.want_patterns) << c.what;
        EXPECT_EQ(req.filter_label, c.want_label) << c.what;
        EXPECT_EQ(req.title, c.want_title) << c.what;
        EXPECT_EQ(req.initial_path, c.bios) << c.what;
        EXPECT_EQ(req.in_wizard, c.embed) << c.what;
    }
    EXPECT_STREQ(named_bios_picker_title("gba_bios.bin"), "Select gba_bios.bin");
}

TEST(LauncherSystemPanel, value_and_buttons_by_path_disc_and_job) {
    LauncherModel& m = title_model();
    std::snprintf(m.media_path, sizeof m.media_path, "/games/x.cue");
    m.media_selected = 1;
    std::snprintf(m.media_size_label, sizeof m.media_size_label, "650.00 MB (5200 Mbit)");
    m.job_running = 0;
    // An empty BIOS path stands for the bundled one, so the text is a placeholder and the button
    // that would switch to it is disabled.
    EXPECT_STREQ(system_bios_value(&m).text, "OpenBIOS");
    EXPECT_TRUE(system_bios_value(&m).placeholder);
    EXPECT_FALSE(openbios_button(&m).enabled);
    EXPECT_STREQ(openbios_button(&m).hover, "OpenBIOS is already selected.");
    EXPECT_TRUE(pgo_button(&m).enabled);

    std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "/bios/scph1001.bin");
    EXPECT_STREQ(system_bios_value(&m).text, "/bios/scph1001.bin");
    EXPECT_FALSE(system_bios_value(&m).placeholder);
    EXPECT_TRUE(openbios_button(&m).enabled);
    EXPECT_STREQ(openbios_button(&m).hover, "Switch to bundled OpenBIOS (no rebuild).");

    // "--" is the label without a size. It disables the button although media_selected is still 1.
    std::snprintf(m.media_size_label, sizeof m.media_size_label, "--");
    EXPECT_FALSE(pgo_button(&m).enabled);
    EXPECT_STREQ(pgo_button(&m).hover, "Select a disc image first.");
    // The size is still missing here, so this also fixes the order of the reasons: a running job
    // is named before the missing disc.
    m.job_running = 1;
    EXPECT_STREQ(pgo_button(&m).hover, "A build job is already running.");
    m.job_running = 0;
    // The opposite case: a proper size label without a selected disc is not enough either.
    m.media_selected = 0;
    std::snprintf(m.media_size_label, sizeof m.media_size_label, "1.00 MB (8 Mbit)");
    EXPECT_FALSE(pgo_button(&m).enabled);

    // A named BIOS (another profile's game info).
    m.bios_required_name = "gba_bios.bin";
    m.settings.bios_path[0] = '\0';
    m.bios_status[0] = '\0';
    m.bios_accepted = 0;
    m.bios_rejected = 0;
    EXPECT_STREQ(system_bios_value(&m).text, "Not selected");
    EXPECT_STREQ(named_bios_status(&m).text, "gba_bios.bin required");
    EXPECT_TRUE(named_bios_status(&m).warn);
    // Accepted while the path is still empty, so the value reads as found and not as chosen.
    m.bios_accepted = 1;
    EXPECT_STREQ(system_bios_value(&m).text, "Found automatically");
    EXPECT_STREQ(named_bios_status(&m).text, "gba_bios.bin OK");
    EXPECT_FALSE(named_bios_status(&m).warn);
    // bios_accepted is still 1: a status text with the rejected flag set takes precedence over the
    // "OK" line.
    std::snprintf(m.bios_status, sizeof m.bios_status, "That file is not a usable BIOS.");
    m.bios_rejected = 1;
    EXPECT_STREQ(named_bios_status(&m).text, "That file is not a usable BIOS.");
    EXPECT_TRUE(named_bios_status(&m).warn);
    // The model is shared, so the named BIOS is taken out again.
    m.bios_required_name = nullptr;
}

// The desktop dialog is a fake zenity that answers with `answer` (exit 1
// without one: a cancel).
class FakeDialog {
public:
    // Writes the script into a `bin` folder under `dir` and puts that folder at the front of PATH,
    // so a lookup of zenity finds it first. The answer stands between single quotes in the script
    // and must not contain one.
    explicit FakeDialog(const fs::path& dir, const std::string& answer) {
        fs::create_directories(dir / "bin");
        std::ofstream(dir / "bin/zenity")
            << (answer.empty() ? "#!/bin/sh\nexit 1\n" : "#!/bin/sh\necho '" + answer + "'\n");
        ::chmod((dir / "bin/zenity").c_str(), 0755);
        const char* p = std::getenv("PATH");
        old_ = p ? p : "";
        ::setenv("PATH", ((dir / "bin").string() + ":" + old_).c_str(), 1);
        // The flag is global; clearing it here and in the destructor keeps one dialog's outcome
        // from reaching the next.
        g_native_picker_failed = false;
    }
    ~FakeDialog() {
        ::setenv("PATH", old_.c_str(), 1);
        g_native_picker_failed = false;
    }

private:
    // PATH as it was at construction; the destructor puts it back.
    std::string old_;
};

TEST(LauncherSystemPanel, a_picked_file_is_judged_by_the_host_and_a_cancel_changes_nothing) {
    karvo_test::TempDir dir;
    const fs::path small = dir.path() / "small.bin";
    std::ofstream(small) << std::string(100, 'x');
    VantoLauncherCBiosVerify host{};
    // The host is asked directly first, so the expected sentence is its own and not a copy kept in
    // this test. The two assertions make sure that the file is really refused with a message.
    ae_bios_verify(small.c_str(), &host);
    ASSERT_EQ(host.ok, 0);
    ASSERT_NE(host.message[0], '\0');
    {
        LauncherModel& m = title_model();
        // Declared inside its own block so that PATH is restored before the next dialog is set up.
        // Each dialog also gets its own folder.
        FakeDialog dialog(dir.path() / "a", small.string());
        request_bios_picker(&m, nullptr, false);
        EXPECT_STREQ(m.settings.bios_path, "");  // the built-in BIOS stays
        EXPECT_STREQ(m.bios_status, host.message);
    }
    {
        LauncherModel& m = title_model();
        // A marker: after the cancel the status must still read "before", so neither a check nor a
        // clearing took place.
        std::snprintf(m.bios_status, sizeof m.bios_status, "before");
        FakeDialog dialog(dir.path() / "b", "");
        request_bios_picker(&m, "Select BIOS file", false);
        EXPECT_STREQ(m.settings.bios_path, "");
        EXPECT_STREQ(m.bios_status, "before");
    }
    {
        // Longer than the setting holds: refused whole, never cut (the
        // desktop dialog's answer stops at the picker; the model's own
        // request says why).
        LauncherModel& m = title_model();
        // The file name alone has 604 characters, more than the 511 the setting takes. The file is
        // never created, as the length decides before its content could.
        const std::string too_long = (dir.path() / (std::string(600, 'b') + ".bin")).string();
        FakeDialog dialog(dir.path() / "c", too_long);
        testing::internal::CaptureStderr();
        request_bios_picker(&m, nullptr, false);
        testing::internal::GetCapturedStderr();
        EXPECT_STREQ(m.settings.bios_path, "");
        launcher_model_request_bios_path(&m, too_long.c_str());
        EXPECT_STREQ(m.settings.bios_path, "");
        EXPECT_STREQ(m.bios_status, "The BIOS path is too long (at most 511 characters).");
    }
}

// ------------------------------------------------------ headless frames ----

class PanelHeadless : public ::testing::Test {
protected:
    // Sets up ImGui without a platform or renderer back end, so the display size and frame time
    // that a back end would supply are given by hand.
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // A null name stops ImGui from reading or writing its layout file, so no window state
        // passes between runs.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 900);
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_for_system("psx");
        // Points into this fixture object, so TearDown has to clear it before the object goes
        // away.
        launcher_ui::g_th = &theme_;
        // Captured and dropped, to keep anything that apply_scale prints out of the test output.
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        launcher_ui::g_th = nullptr;
        g_settings_two_col = false;
        ImGui::DestroyContext(ctx_);
    }
    // Draws one whole frame with `body` inside a window of width `w` and returns the text that its
    // widgets logged. Afterwards the draw data of the frame remains for vertices_in.
    std::string frame(float w, const std::function<void()>& body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(w, 900));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::LogToBuffer();
        body();
        // Copied before LogFinish, which empties the buffer.
        const std::string log = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        // Each colour and style variable pushed by the body must have been popped again. One
        // window remains on the stack because ImGui keeps its implicit one open until the frame
        // ends, so these checks have to come before Render.
        EXPECT_EQ(GImGui->ColorStack.Size, 0);
        EXPECT_EQ(GImGui->StyleVarStack.Size, 0);
        EXPECT_EQ(GImGui->CurrentWindowStack.Size, 1);
        ImGui::Render();
        return log;
    }
    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
};

// Each text appears, in this order.
void expect_in_order(const std::string& log, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& t : texts) {
        const size_t found = log.find(t, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << t << "\n" << log;
        // The search goes on behind the match, so a text listed twice must appear twice. A missing
        // text leaves the position alone, and the remaining ones are still checked.
        if (found != std::string::npos) at = found + t.size();
    }
}

TEST_F(PanelHeadless, the_video_panel_draws_this_titles_rows_and_a_toggle_shows_its_child_row) {
    LauncherModel& m = title_model();
    std::string log;
    // ImGui places some items by sizes measured in the previous frame, so two frames are drawn and
    // the second one's log is judged.
    for (int i = 0; i < 2; ++i) log = frame(460, [&] { panel_video_draw(&m, &theme_); });
    expect_in_order(
        log, {"Window size", "Renderer", "Supersampling", "Fullscreen", "Aspect ratio", "Texture filtering",
              "Antialiasing", "Off", "FMV filtering", "Nearest", "Perspective textures", "Screen model",
              "Scanlines", "Frame interpolation", "VSync", "Rewind", "Rewind buffer", "Rewind interval"});
    EXPECT_EQ(log.find("Scanline strength"), std::string::npos);
    EXPECT_EQ(log.find("Shader"), std::string::npos);  // this title offers no shaders
    // Changes the setting through the model and not by a click; the new row must be there in the
    // very next frame.
    launcher_model_toggle_scanlines(&m);
    log = frame(460, [&] { panel_video_draw(&m, &theme_); });
    expect_in_order(log, {"Scanlines", "Scanline strength", "Frame interpolation"});
}

TEST_F(PanelHeadless, the_system_panel_shows_openbios_and_the_optimisation_block_with_a_host_action) {
    LauncherModel& m = title_model();
    std::string log = frame(460, [&] { panel_system_draw(&m, &theme_); });
    expect_in_order(log, {"BIOS", "OpenBIOS", "Browse", "Use OpenBIOS"});
    EXPECT_EQ(log.find("Optimize FMV Playback"), std::string::npos);
    // That the callback is set is enough to bring out the optimisation block. No click happens in
    // the frame, so its result plays no part.
    m.pgo_fn = [](const char*, char*, size_t, char*, size_t, VantoLauncherProgressFn, void*) -> int32_t {
        return 1;
    };
    log = frame(460, [&] { panel_system_draw(&m, &theme_); });
    expect_in_order(log, {"Use OpenBIOS", "Train this PC on the intro FMV", "Optimize FMV Playback"});
    m.pgo_fn = nullptr;
}

// Vertices of the last rendered frame drawn in `colour`.
int vertices_in(const float colour[4]) {
    // Packed the way ImGui packs vertex colours, so the comparison is exact. Text drawn with a
    // lowered alpha would not be counted.
    const ImU32 want = ImGui::ColorConvertFloat4ToU32(ImVec4(colour[0], colour[1], colour[2], colour[3]));
    int n = 0;
    // Null until a first frame has been rendered; the loop condition then gives a count of 0.
    const ImDrawData* d = ImGui::GetDrawData();
    for (int i = 0; d && i < d->CmdListsCount; ++i)
        for (const ImDrawVert& v : d->CmdLists[i]->VtxBuffer) n += v.col == want;
    return n;
}

TEST_F(PanelHeadless, a_refused_pick_shows_the_hosts_sentence_in_warn_until_the_next_check) {
    LauncherModel& m = title_model();
    m.bios_check_fn = nullptr;
    // Stands in for the host: the empty path is accepted and any other is refused with a fixed
    // sentence.
    m.bios_verify_fn = [](const char* path, VantoLauncherCBiosVerify* v) -> int32_t {
        v->ok = !*path;
        if (*path)
            std::snprintf(v->message, sizeof v->message, "%s",
                          "BIOS must be exactly 524288 bytes (got 100).");
        return 1;
    };
    launcher_model_refresh_bios_status(&m);
    std::string log = frame(460, [&] { panel_system_draw(&m, &theme_); });
    EXPECT_EQ(log.find("BIOS must be"), std::string::npos);
    // The starting point for the later count: nothing else on the panel uses the warning colour,
    // so vertices found after the refusal belong to the sentence.
    EXPECT_EQ(vertices_in(theme_.warn), 0);

    launcher_model_request_bios_path(&m, "/nowhere/short.bin");
    EXPECT_STREQ(m.settings.bios_path, "");  // the built-in BIOS stays
    log = frame(460, [&] { panel_system_draw(&m, &theme_); });
    expect_in_order(
        log, {"BIOS", "OpenBIOS", "Browse", "BIOS must be exactly 524288 bytes (got 100).", "Use OpenBIOS"});
    EXPECT_GT(vertices_in(theme_.warn), 0);

    // The refused path was not stored, so this check sees the empty path again, which is accepted,
    // and the sentence goes.
    launcher_model_refresh_bios_status(&m);
    log = frame(460, [&] { panel_system_draw(&m, &theme_); });
    EXPECT_EQ(log.find("BIOS must be"), std::string::npos);
    EXPECT_EQ(vertices_in(theme_.warn), 0);
    m.bios_verify_fn = nullptr;
}

TEST_F(PanelHeadless, a_preset_turns_custom_when_a_tracked_option_changes) {
    LauncherModel& m = title_model();
    m.quality_preset_mask = 0x6;  // presets 2 and 3
    // Ties antialiasing to the preset: 4 for preset 3 and 2 for the others, so choosing Medium
    // must show "2x".
    m.quality_apply_fn = [](void*, int32_t preset, VantoLauncherCSettings* s) {
        s->antialiasing = preset == 3 ? 4 : 2;
    };
    m.quality_detect_fn = nullptr;
    // Preset 1 is bit 0, which 0x6 lacks; the request is ignored and the preset stays 0.
    launcher_model_quality_select(&m, 1);  // not in the mask
    EXPECT_EQ(m.settings.quality_preset, 0);
    std::string log = frame(560, [&] { panel_video_draw(&m, &theme_); });
    expect_in_order(log, {"Graphics preset", "Detected", "Re-detect", "Window size"});
    launcher_model_quality_select(&m, 2);
    log = frame(560, [&] { panel_video_draw(&m, &theme_); });
    expect_in_order(log, {"Graphics preset", "Medium", "Re-detect", "Window size", "Antialiasing", "2x"});
    EXPECT_EQ(log.find("Custom"), std::string::npos);
    // Moves antialiasing away from the 2 that Medium had set, which is the change that must turn
    // the preset into 5.
    launcher_model_cycle_aa(&m);
    for (int i = 0; i < 2; ++i) log = frame(560, [&] { panel_video_draw(&m, &theme_); });
    EXPECT_EQ(m.settings.quality_preset, 5);
    expect_in_order(log,
                    {"Graphics preset", "Custom", "Re-detect", "Custom, based on Medium", "Window size"});
    // Mask and callback are removed together, so no preset selector is left in the shared model.
    m.quality_preset_mask = 0;
    m.quality_apply_fn = nullptr;
}

TEST_F(PanelHeadless, with_nothing_offered_but_shaders_the_compact_layout_ends_with_the_shader_row) {
    LauncherModel& m = model();
    m = LauncherModel{};
    m.shader_offered = 1;
    std::string log = frame(560, [&] { panel_video_draw(&m, &theme_); });
    expect_in_order(log, {"Window scale", "Fullscreen", "Linear filtering", "Shader", "None", "Browse",
                          "Folder", "Clear"});
    // "Window size" belongs to the full layout; the compact one has "Window scale" in its place.
    EXPECT_EQ(log.find("Window size"), std::string::npos);
    // A file outside the shader folder reads as a custom shader.
    std::snprintf(m.settings.shader_path, sizeof m.settings.shader_path, "/nowhere/own.glsl");
    log = frame(560, [&] { panel_video_draw(&m, &theme_); });
    expect_in_order(log, {"Shader", "Custom", "Browse"});
}

// ------------------------------------------------------- window goldens ----

class DisplayPanelWindow : public ::testing::Test {
protected:
    // One display and one window serve all tests of this suite, while each test makes its own
    // ImGui context. Without Xvfb this returns quietly and SetUp skips. If the display or window
    // fails to open, platform_ stays null and SetUp fails each test on it.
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
        // The display and driver variables were set just above, so cached values are dropped
        // before the window is opened.
        platform::env_reset_cache_for_tests();
        karvo_test::X11LeakPause pause;
        platform_ = new LauncherPlatform{};
        testing::internal::CaptureStderr();
        const bool opened = launcher_platform_open(platform_, "panels", kW, kH);
        testing::internal::GetCapturedStderr();
        if (!opened) {
            ADD_FAILURE() << "the test window did not open";
            // Deleted without a close, as the window never opened. The null keeps
            // TearDownTestSuite from closing it.
            delete platform_;
            platform_ = nullptr;
            return;
        }
        // Gives the window up to 100 * 5 ms = 500 ms to reach its height. Running out of time is
        // not an error here, since SetUp asserts the size.
        for (int i = 0; i < 100 && platform_->pixel_height != kH; ++i) {
            SDL_PumpEvents();
            SDL_Delay(5);
            launcher_platform_refresh_metrics(platform_);
        }
    }
    // The window is closed before the display is deleted, because it is a client of that display.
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
        // The pictures, the viewport and the offsets in `capture` rest on exactly 700 x 760
        // pixels.
        ASSERT_EQ(platform_->pixel_width, kW);
        ASSERT_EQ(platform_->pixel_height, kH);
        ctx_ = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        {
            karvo_test::X11LeakPause pause;
            ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(platform_->window, platform_->context));
            ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
        }
        // Set only when both back ends have started: a failed ASSERT above leaves this function
        // early, and TearDown must then not shut them down.
        backends_ = true;
        theme_ = launcher_theme_for_system("psx");
        launcher_ui::g_th = &theme_;
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
        // Drops events left from opening the window or from an earlier test.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        launcher_ui::g_th = nullptr;
        g_settings_two_col = false;
        if (backends_) {
            karvo_test::X11LeakPause pause;
            // The back ends keep their data in the ImGui context, so they are shut down in reverse
            // order of starting and before the context is destroyed.
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplSDL2_Shutdown();
        }
        if (ctx_) ImGui::DestroyContext(ctx_);
    }

    template <class T>
    static T gl(const char* name) {
        // Looks up the GL function by name on each use. The cast is unchecked, so T has to match
        // the real signature.
        return reinterpret_cast<T>(psdl::GL_GetProcAddress(name));
    }

    // Draws the page `n` times at w x h in the top-left corner; three frames let sizes that ImGui
    // carries over from the frame before settle.
    void frames(int w, int h, const std::function<void()>& body, int n = 3) {
        for (int i = 0; i < n; ++i) {
            SDL_Event e;
            // The queue is emptied but nothing is passed on to ImGui, so no input reaches the
            // panel.
            while (SDL_PollEvent(&e)) {
            }
            {
                karvo_test::X11LeakPause pause;
                ImGui_ImplOpenGL3_NewFrame();
            }
            ImGui_ImplSDL2_NewFrame();
            // The values below must come after the SDL back end's NewFrame, which writes the
            // display size and mouse position itself, and before ImGui::NewFrame, which reads
            // them.
            ImGuiIO& io = ImGui::GetIO();
            // The whole window is drawn (the back end's viewport follows the
            // display size); the page takes its top-left corner.
            io.DisplaySize = ImVec2(float(kW), float(kH));
            io.DisplayFramebufferScale = ImVec2(1, 1);
            // Far outside the window, so no item is drawn in its hover colour.
            io.MousePos = ImVec2(-1000, -1000);
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(float(w), float(h)));
            ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
            body();
            ImGui::End();
            ImGui::Render();
            karvo_test::X11LeakPause pause;
            gl<void (*)(int, int, int, int)>("glViewport")(0, 0, kW, kH);
            gl<void (*)(float, float, float, float)>("glClearColor")(theme_.window_bg[0], theme_.window_bg[1],
                                                                     theme_.window_bg[2], 1.0f);
            gl<void (*)(unsigned)>("glClear")(0x4000);
            // The buffers are not swapped, so `capture` reads the frame that was just drawn.
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        }
    }
    static karvo_e2e::Frame capture(int w, int h) {
        karvo_e2e::Frame f;
        f.width = uint32_t(w);
        f.height = uint32_t(h);
        f.rgb.resize(size_t(w) * size_t(h) * 3);
        std::vector<uint8_t> rows(f.rgb.size());
        // Rows are read without padding. With GL's default of 4, a width whose row length is not a
        // multiple of 4 bytes would not fit the buffer layout used below.
        gl<void (*)(unsigned, int)>("glPixelStorei")(0x0D05 /* GL_PACK_ALIGNMENT */, 1);
        // GL counts rows from the bottom, so a page at the top starts at kH - h: for a height of
        // 330 that is 760 - 330 = 430.
        gl<void (*)(int, int, int, int, unsigned, unsigned, void*)>("glReadPixels")(
            0, kH - h, w, h, 0x1907 /* GL_RGB */, 0x1401 /* GL_UNSIGNED_BYTE */, rows.data());
        // Turns the picture upright: for h = 330, output row 0 is taken from row 329 as read.
        for (int y = 0; y < h; ++y)
            std::memcpy(&f.rgb[size_t(y) * w * 3], &rows[size_t(h - 1 - y) * w * 3], size_t(w) * 3);
        return f;
    }
    static std::string check(const karvo_e2e::Frame& f, const std::string& name) {
        // An empty string means that the picture matches. The stored pictures are looked up in the
        // source tree, and the folder for failures is in the build tree.
        return karvo_e2e::check_golden(f, karvo_test::source_dir() / "tests/launcher/golden", name,
                                       karvo_test::binary_dir() / "golden_failures");
    }

    // The window must hold the largest page drawn here, 680 x 760.
    static constexpr int kW = 700, kH = 760;
    static karvo_test::XvfbDisplay* xvfb_;
    static LauncherPlatform* platform_;

    ImGuiContext* ctx_ = nullptr;
    bool backends_ = false;
    LauncherTheme theme_{};
};

karvo_test::XvfbDisplay* DisplayPanelWindow::xvfb_ = nullptr;
LauncherPlatform* DisplayPanelWindow::platform_ = nullptr;

TEST_F(DisplayPanelWindow, video_panel_of_this_title_at_one_and_two_column_widths) {
    LauncherModel& m = title_model();
    g_settings_two_col = false;
    frames(680, 760, [&] { panel_video_draw(&m, &theme_); });
    EXPECT_EQ(check(capture(680, 760), "launcher_video_panel_one_column"), "");
    // The flag and the page width are independent, so both have to change for the two-column
    // picture.
    g_settings_two_col = true;
    frames(480, 760, [&] { panel_video_draw(&m, &theme_); });
    EXPECT_EQ(check(capture(480, 760), "launcher_video_panel_two_column"), "");
}

TEST_F(DisplayPanelWindow, system_panel_of_this_title_at_one_and_two_column_widths) {
    LauncherModel& m = title_model();
    // Set so that the optimisation block is part of both pictures.
    m.pgo_fn = [](const char*, char*, size_t, char*, size_t, VantoLauncherProgressFn, void*) -> int32_t {
        return 1;
    };
    g_settings_two_col = false;
    frames(680, 330, [&] { panel_system_draw(&m, &theme_); });
    EXPECT_EQ(check(capture(680, 330), "launcher_system_panel_one_column"), "");
    g_settings_two_col = true;
    // The narrower page gets 30 more rows than the wide one; drawing and capture must use the same
    // size.
    frames(480, 360, [&] { panel_system_draw(&m, &theme_); });
    EXPECT_EQ(check(capture(480, 360), "launcher_system_panel_two_column"), "");
    m.pgo_fn = nullptr;
}

}  // namespace
