// The frame around the pages: which views the header offers, and modals
// that open while their request flag is set and close once it clears.
#include "launcher/screens/frame_parts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/launcher_imgui.h"
#include "launcher/screens/layout_probe.h"
#include "launcher/screens/toolkit.h"
#include "vanto_launcher.h"
#include "vanto_launcher_mods.h"

namespace {

// Each row sets the model's three offers and expects the exact list of view numbers. View 1 is in
// every row, 4 comes with a mod provider, 5 with the assist page, 6 with credits text, in rising
// order. An empty credits string counts the same as null, so it adds no view.
TEST(LauncherHeader, ViewButtonsFollowWhatTheHostOffers) {
    auto m = std::make_unique<LauncherModel>();
    VantoLauncherCModProvider provider{};
    struct Case {
        bool provider, assist;
        const char* credits;
        std::vector<int> views;
    } const cases[] = {
        {false, false, nullptr, {1}},
        {true, false, nullptr, {1, 4}},
        {false, true, nullptr, {1, 5}},
        {true, true, nullptr, {1, 4, 5}},
        {false, false, "", {1}},
        {false, false, "Made by us", {1, 6}},
        {true, true, "Made by us", {1, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        m->mod_provider = c.provider ? &provider : nullptr;
        m->assist_page_offered = c.assist ? 1 : 0;
        m->credits_text = c.credits;
        // The fullest row yields four views (1, 4, 5, 6), which just fills this array. A further
        // view in launcher_header_views needs a larger array here. The entries past n are never
        // written here, so the comparison reads the first n alone.
        int out[4];
        const int n = launcher_header_views(m.get(), out);
        EXPECT_EQ(std::vector<int>(out, out + n), c.views) << c.provider << c.assist << (c.credits ? c.credits : "-");
    }
}

// Null and empty text both lead to the fallback sentence, while a supplied text comes back
// unchanged, line break included. The last check shows that a null model gets the fallback too.
TEST(LauncherCredits, TheGameInfoTextOrTheNotSuppliedLine) {
    VantoLauncherCGameInfo gi{};
    gi.system_name = "PLAYSTATION";
    gi.system_id = "psx";
    struct Case {
        const char* given;
        const char* shown;
    } const cases[] = {
        {nullptr, "Credits have not been supplied for this title."},
        {"", "Credits have not been supplied for this title."},
        {"Design: A. Person\nMusic: B. Person", "Design: A. Person\nMusic: B. Person"},
    };
    for (const Case& c : cases) {
        // A new model for every row keeps the text of the row before from showing through. The
        // stderr capture below keeps whatever the initialisation prints out of the test log.
        auto m = std::make_unique<LauncherModel>();
        gi.credits_text = c.given;
        testing::internal::CaptureStderr();
        launcher_model_init(m.get(), nullptr, &gi, nullptr);
        testing::internal::GetCapturedStderr();
        EXPECT_STREQ(launcher_credits_text(m.get()), c.shown) << (c.given ? c.given : "null");
    }
    EXPECT_STREQ(launcher_credits_text(nullptr), "Credits have not been supplied for this title.");
}

// A provider that lists packages it could not load.
struct FailedPackages {
    // Counts every entry, also those that get() refuses to fill, so a caller must expect the count
    // to exceed the records it receives. With a null entry in a list of three, this says 3 and
    // get() fills 2.
    static int32_t count(void*) { return int32_t(list().size()); }
    static int32_t get(void*, int32_t i, VantoLauncherCModLoadError* out) {
        // Returns 0 and leaves the record untouched for an index out of range or for an entry with
        // a null package. The index is checked for a negative value before the cast to size_t,
        // which would turn -1 into a huge number.
        if (i < 0 || size_t(i) >= list().size() || !list()[size_t(i)].first) return 0;
        std::snprintf(out->package, sizeof out->package, "%s", list()[size_t(i)].first);
        std::snprintf(out->message, sizeof out->message, "%s", list()[size_t(i)].second);
        return 1;
    }
    static int32_t no_packages(void*) { return 0; }
    // The table behind both callbacks. They are plain static functions that ignore their context
    // argument, so the test loads its rows here and not through an object. It lives until the
    // program ends and must be cleared after use.
    static std::vector<std::pair<const char*, const char*>>& list() {
        static std::vector<std::pair<const char*, const char*>> l;
        return l;
    }
};

// Gives each test its own ImGui context without a window or a renderer, with the theme published
// through the global g_th. Tests draw whole frames by hand and then ask ImGui or the layout probe
// what came out.
class LauncherModals : public testing::Test {
protected:
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without an ini file ImGui neither loads nor saves window positions, so a run cannot
        // depend on an earlier one. No back end is present to fill in the display size and frame
        // time, so they are set by hand.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 880);
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_for_system("psx");
        // The global points at a member of the fixture, so TearDown has to clear it before the
        // fixture is destroyed.
        launcher_ui::g_th = &theme_;
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        launcher_ui::g_th = nullptr;
        ImGui::DestroyContext(ctx_);
    }
    // Runs two frames. The first draws the modals, which lets them react to their flags; the
    // second draws none and just asks whether the popup is still open. The title must match
    // exactly, since ImGui identifies a popup by a hash of its name and the current window.
    bool open_after_frame(LauncherModel* m, const char* title) {
        ImGui::NewFrame();
        ImGui::Begin("host");
        draw_launcher_modals(m, &theme_);
        ImGui::End();
        ImGui::Render();
        ImGui::NewFrame();
        ImGui::Begin("host");  // popups are named inside the window that opened them
        const bool open = ImGui::IsPopupOpen(title);
        ImGui::End();
        ImGui::EndFrame();
        return open;
    }
    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
};

// The Mods view lists what the provider could not load under one open
// header; a record the provider does not fill is left out.
TEST_F(LauncherModals, ModsViewListsThePackagesThatFailedToLoad) {
    auto m = std::make_unique<LauncherModel>();
    VantoLauncherCModProvider provider{};
    // With no installed packages the provider has nothing but its failures to offer the view.
    provider.package_count = FailedPackages::no_packages;
    m->mod_provider = &provider;
    struct Case {
        bool slots;
        std::vector<std::pair<const char*, const char*>> failed;
        const char* header;  // null: none drawn
        size_t listed;
    } const cases[] = {
        {false, {{"/mods/installed/a/1.0.0", "bad"}}, nullptr, 0},
        {true, {}, nullptr, 0},
        {true, {{"/mods/installed/a/1.0.0", "expected a value"}}, "1 mod package could not be loaded", 1},
        {true, {{"/mods/installed/a/1.0.0", "x"}, {nullptr, nullptr}, {"/mods/installed/b/2.0.0", ""}},
         "2 mod packages could not be loaded", 2},
    };
    for (const Case& c : cases) {
        FailedPackages::list() = c.failed;
        // A provider may leave both failure callbacks null. The first row has a failed package in
        // the table but no callbacks, and still expects nothing listed and no header.
        provider.failed_package_count = c.slots ? FailedPackages::count : nullptr;
        provider.failed_package_get = c.slots ? FailedPackages::get : nullptr;
        std::vector<LauncherModLoadError> got;
        EXPECT_EQ(launcher_mod_load_errors(m.get(), &got), int(c.listed));
        // An ASSERT, because got[0] is read below. In the last row the null record sits between
        // two good ones, so three are counted, two are listed, and the first one listed is still
        // failed[0].
        ASSERT_EQ(got.size(), c.listed);
        if (c.listed) {
            EXPECT_EQ(got[0].package, "/mods/installed/a/1.0.0");
            EXPECT_EQ(got[0].message, c.failed[0].second);
        }
        // Drawn: the header's title is the first text of its control.
        for (int frame = 0; frame < 2; ++frame) {
            // Two frames are drawn because ImGui sizes parts of a window from what the previous
            // frame measured. The probe brackets the window within the frame, and its notes are
            // written out after the loop.
            ImGui::NewFrame();
            layout_probe_frame_begin(true);
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(900, 700));
            ImGui::Begin("host");
            draw_mods_view(m.get(), &theme_);
            ImGui::End();
            layout_probe_frame_end();
            ImGui::Render();
        }
        // Reports an inactive probe by name. Otherwise the text search below would fail and look
        // like a missing header.
        if (c.header) ASSERT_GT(layout_probe_item_count(), 0) << "the layout probe is not linked in";
        const std::string file = ::testing::TempDir() + "mods_view_layout.txt";
        ASSERT_TRUE(layout_probe_write(file.c_str()));
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The loose search proves that no header of any wording appears when none is expected. The
        // stricter one below wants the full title between tabs, which tells "1 mod package" from
        // "2 mod packages".
        const bool drawn = text.find("could not be loaded") != std::string::npos;
        EXPECT_EQ(drawn, c.header != nullptr) << text;
        if (c.header) EXPECT_NE(text.find(std::string("\t") + c.header + "\t"), std::string::npos) << text;
    }
    FailedPackages::list().clear();
}

// The header: the profile's brand logo fitted into its box (min(130, w x 32 /
// h) by 32), centred on the title block, 12 pixels before the title; the
// plain mark in 44 x 33 without a profile; nothing without an image; a
// wordmark in place of the subtitle when the profile names one.
TEST_F(LauncherModals, the_header_draws_the_brand_logo_before_the_title) {
    auto m = std::make_unique<LauncherModel>();
    m->title = "Karvo Demo";
    m->subtitle = "NTSC-U";
    const SystemProfile* psx = launcher_model_profile_by_name("PLAYSTATION");
    ASSERT_NE(psx, nullptr);
    // Made-up texture ids. No renderer runs, so they are never used as textures; they only mark
    // which draw commands belong to which image.
    const ImTextureID kBrand = reinterpret_cast<ImTextureID>(intptr_t(41));
    const ImTextureID kWordmark = reinterpret_cast<ImTextureID>(intptr_t(42));
    // Textures are written as id, width, height. Fitting 256 x 64 to 32 high gives 256 x 32 / 64 =
    // 128 wide. For 600 x 60 the same sum gives 320, so the width is held to 130 and the height
    // becomes 130 x 60 / 600 = 13.
    struct Case {
        const char* what;
        const SystemProfile* profile;
        LauncherTexture brand, wordmark;
        float logo_w, logo_h;  // 0: no logo
        bool subtitle;
    } const cases[] = {
        {"the PS1 logo, 4:1", psx, {41, 256, 64}, {}, 128, 32, true},
        {"a wide logo is held to 130", psx, {41, 600, 60}, {}, 130, 13, true},
        {"the plain mark, no profile", nullptr, {41, 88, 66}, {}, 44, 33, true},
        {"no image", psx, {}, {}, 0, 0, true},
        {"a wordmark replaces the subtitle", psx, {41, 256, 64}, {42, 480, 40}, 128, 32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m->profile = c.profile;
        g_brand = c.brand;
        g_wordmark = c.wordmark;
        // Kept past the loop to inspect the last frame. ImGui owns the list, and its commands stay
        // readable after EndFrame until the window is begun again.
        ImDrawList* dl = nullptr;
        for (int frame = 0; frame < 2; ++frame) {
            ImGui::NewFrame();
            layout_probe_frame_begin(true);
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(900, 300));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            draw_launcher_header(m.get(), &theme_);
            dl = ImGui::GetWindowDrawList();
            ImGui::End();
            layout_probe_frame_end();
            ImGui::EndFrame();
        }
        // The images' rectangles from the draw list.
        auto image_rect = [&](ImTextureID id, ImVec2* lo, ImVec2* hi) {
            bool found = false;
            // Commands take their indices from one shared buffer in order, so idx is the start of
            // the current command's run. It must advance for every command, also for those with
            // another texture, or later rectangles would be read from the wrong vertices.
            unsigned idx = 0;
            for (const ImDrawCmd& cmd : dl->CmdBuffer) {
                if (cmd.GetTexID() == id)
                    for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                        const ImVec2 p = dl->VtxBuffer[dl->IdxBuffer[idx + i]].pos;
                        // The first matching vertex seeds both corners, so the caller need not
                        // initialise them. When the function returns false they hold nothing
                        // usable.
                        if (!found) *lo = *hi = p;
                        found = true;
                        lo->x = std::min(lo->x, p.x), lo->y = std::min(lo->y, p.y);
                        hi->x = std::max(hi->x, p.x), hi->y = std::max(hi->y, p.y);
                    }
                idx += cmd.ElemCount;
            }
            return found;
        };
        const LayoutProbeNote* title = layout_probe_find("Karvo Demo");
        ASSERT_NE(title, nullptr);
        ImVec2 lo, hi;
        const bool logo = image_rect(kBrand, &lo, &hi);
        ASSERT_EQ(logo, c.logo_w > 0);
        if (logo) {
            EXPECT_NEAR(hi.x - lo.x, c.logo_w, 0.01f);
            EXPECT_NEAR(hi.y - lo.y, c.logo_h, 0.01f);
            EXPECT_NEAR(title->x0, hi.x + 12.0f, 0.01f) << "12 pixels before the title";
            const float line = ImGui::GetTextLineHeight();
            // The title is set at 1.55 times the text height, then comes the item spacing and a
            // plain line for the subtitle. Half the difference to the logo height is the expected
            // offset; the tolerance of 0.51 leaves room for rounding to a whole pixel.
            const float block = 1.55f * line + ImGui::GetStyle().ItemSpacing.y + line;
            EXPECT_NEAR(lo.y - title->y0, (block - c.logo_h) / 2, 0.51f) << "centred on the title block";
        } else {
            EXPECT_NEAR(title->x0, ImGui::GetStyle().WindowPadding.x, 0.01f);
        }
        EXPECT_EQ(layout_probe_find("NTSC-U") != nullptr, c.subtitle);
        ImVec2 wlo, whi;
        EXPECT_EQ(image_rect(kWordmark, &wlo, &whi), !c.subtitle);
        if (!c.subtitle) {
            EXPECT_NEAR(whi.x - wlo.x, 240.0f, 0.01f);  // 480 x 40 fitted into 240 x 20
            EXPECT_NEAR(whi.y - wlo.y, 20.0f, 0.01f);
        }
    }
    // The brand and wordmark are globals, so they are emptied for whichever test runs next.
    g_brand = g_wordmark = LauncherTexture{0, 0, 0};
}

// Every row runs through closed, open and closed again on one shared model. The flag is cleared
// before the next row starts, so no two modals are requested at once.
TEST_F(LauncherModals, EachOpensWithItsFlagAndClosesWhenItClears) {
    auto m = std::make_unique<LauncherModel>();
    struct Case {
        const char* title;
        // A pointer to the flag's member, which lets one loop set and clear a different field of
        // the model in each row.
        uint8_t LauncherModel::*flag;
    } const cases[] = {
        {"Skip the launcher on boot?", &LauncherModel::skip_confirm_open},
        {"Restore default settings?", &LauncherModel::restore_confirm_open},
        {"Switch BIOS?", &LauncherModel::bios_confirm_open},
        {"BIOS not ready to Play", &LauncherModel::bios_play_prompt_open},
        {"Optimize FMV Playback?", &LauncherModel::pgo_confirm_open},
        {"Apply FMV Timing Opt?", &LauncherModel::fmv_timing_confirm_open},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(open_after_frame(m.get(), c.title)) << c.title;
        m.get()->*c.flag = 1;
        EXPECT_TRUE(open_after_frame(m.get(), c.title)) << c.title;
        m.get()->*c.flag = 0;
        open_after_frame(m.get(), c.title);  // the frame that sees the flag gone closes it
        EXPECT_FALSE(open_after_frame(m.get(), c.title)) << c.title;
    }
}

}  // namespace

// A package folder path too long for its line keeps its start and its own
// name; the count of characters stands in for the text width.
TEST(LauncherShortenMiddle, keeps_the_start_and_the_folder_name) {
    const std::string deep = "/home/" + std::string(90, 'u') + "/mods/installed/broken.pkg/1.0.0";
    // The first path is 23 characters and just fits. "/aaa" + "..." + "/name" is 4 + 3 + 5 = 12. A
    // name without slashes is cut evenly, 3 + 3 + 3 = 9. The deep path keeps 19 characters at the
    // front and 18 at the end, with 3 dots making 40. At width 2 the dots alone remain, though
    // they are wider than the limit.
    struct Case {
        std::string path;
        float width;
        std::string want;
    } const cases[] = {
        {"/mods/installed/a/1.0.0", 23.0f, "/mods/installed/a/1.0.0"},
        {"/aaaa/bbbb/cccc/name", 12.0f, "/aaa.../name"},
        {"abcdefghijklmnopqrst", 9.0f, "abc...rst"},
        {"/x/" + std::string(30, 'n'), 13.0f, "/x/..." + std::string(7, 'n')},
        {deep, 40.0f, "/home/" + std::string(13, 'u') + "...d/broken.pkg/1.0.0"},
        {"/abc", 2.0f, "..."},
    };
    const auto chars = [](const std::string& t) { return float(t.size()); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(launcher_shorten_middle(c.path, c.width, chars), c.want);
    }
}
