// The package page over the real mod provider and a catalogue in a scratch
// folder (archives made by zip), driven by clicks in a headless ImGui
// context with a fake zenity and a fake xdg-open on PATH: install, version
// rollback, removal, a refused archive, links; a small C provider for what
// the real one never gives (other link schemes, the Enabled switch, package
// options, visibility); the search and author-line rules as tables; and
// reviewed screenshots in a real window under Xvfb.
#include "launcher/screens/mod_packages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include "launcher/launcher_mod_visibility.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/builtin_picker.h"
#include "launcher/screens/picker_requests.h"
#include "launcher/screens/toolkit.h"
#include "mods/mod_netplay_fixture.h"
#include "mods/mod_runtime_provider.h"
#include "platform/env.h"
#include "platform/sdl/psx_sdl.h"
#include "support/disc_fixture.h"
#include "support/e2e_harness.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string: the failed stream adds nothing to `ss`.
// FakeDesktop::opened leans on this while its log does not exist yet.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The ofstream is a temporary, so the script is flushed and closed at the end of that statement,
// before the chmod and before anything runs it.
void write_script(const fs::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0755);
}

// A package folder zipped by `zip -r` with manifest.toml at the root.
fs::path zip_package(const fs::path& work, const std::string& name, const std::string& manifest) {
    // For the name "new" this gives the folder `new.src` and, beside it, the archive `new.dazore`.
    // Because the archive lies outside the folder being zipped, it cannot pick itself up.
    const fs::path src = work / (name + ".src");
    np_fixture::write_file(src / "manifest.toml", manifest);
    const fs::path out = work / (name + ".dazore");
    // The `cd` makes the entry names relative to the package folder. A failure here only marks the
    // test as failed; the path is returned all the same.
    EXPECT_TRUE(karvo_test::run_program(
        {"sh", "-c", "cd '" + src.string() + "' && zip -qr '" + out.string() + "' ."}));
    return out;
}

// Text vertices of `colour` in any draw list of the last frame.
bool drew_colour(ImU32 colour) {
    // The draw data belongs to the last ImGui::Render and is null before the first one, which the
    // loop condition covers. Each vertex carries its final colour, so the match is exact, alpha
    // included, and a filled shape in that colour counts as well.
    const ImDrawData* d = ImGui::GetDrawData();
    for (int i = 0; d && i < d->CmdListsCount; ++i)
        for (const ImDrawVert& v : d->CmdLists[i]->VtxBuffer)
            if (v.col == colour) return true;
    return false;
}

// A headless ImGui context that draws the page in one window per frame and
// keeps the text ImGui rendered (its log, which ends at the first popup) for the checks.
class PageFrames {
public:
    // No renderer or window backend is attached: the display size, the clock and the pointer come
    // only from the values set here and in click() and away().
    PageFrames() {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // With no ini file ImGui neither loads nor saves window layout, so one run cannot
        // influence the next.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(900, 640);
        // A fixed step keeps ImGui's timing the same on a slow and a fast machine.
        io.DeltaTime = 1.0f / 60.0f;
        // The pointer starts far outside the 900x640 display, so no item is hovered until a test
        // clicks.
        io.MousePos = ImVec2(-1000, -1000);
        theme_ = launcher_theme_for_system("psx");
        // Whatever apply_scale prints to stderr is captured and dropped, which keeps it out of the
        // test output.
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
    }
    ~PageFrames() { ImGui::DestroyContext(ctx_); }
    // Draws one complete ImGui frame. Afterwards `text_` holds this frame's log, and GetDrawData
    // holds its vertices for drew_colour.
    void frame(LauncherModel* m) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 640));
        ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoDecoration);
        // Logging starts after Begin because it records the items of the current window, and
        // before the page draws so that none of its text is missed.
        ImGui::LogToBuffer();
        draw_mod_packages(m, &theme_);
        // Copied before LogFinish, which empties ImGui's buffer.
        text_ = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        // Each style colour the page pushes has to be popped again. A leftover entry would tint
        // whatever is drawn after it.
        EXPECT_EQ(GImGui->ColorStack.Size, 0);
        ImGui::Render();
    }
    // Tests usually ask for two frames before they use a rectangle from the probe, since ImGui
    // fits some sizes to the content of the frame before.
    void frames(LauncherModel* m, int n) {
        for (int i = 0; i < n; ++i) frame(m);
    }
    // Hover, press and release each need a frame of their own, as an ImGui button fires on release
    // over the item that took the press. The fourth frame draws what the click changed, such as a
    // popup it opened. The pointer stays at `at`, so call away() before a check that hovering
    // could disturb.
    void click(LauncherModel* m, ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame(m);
        io.MouseDown[0] = true;
        frame(m);
        io.MouseDown[0] = false;
        frame(m);
        frame(m);
    }
    // Takes effect with the next frame; the text and draw data already collected stay as they are.
    void away() { ImGui::GetIO().MousePos = ImVec2(-1000, -1000); }
    bool shows(const std::string& s) const { return text_.find(s) != std::string::npos; }
    // Goes through GetColorU32 so that the style's alpha is applied just as ImGui applies it while
    // drawing; packing the floats by hand could miss by a bit.
    ImU32 colour(const float c[4]) const { return ImGui::GetColorU32(ImVec4(c[0], c[1], c[2], c[3])); }

    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
    // Replaced by each frame(). A reference to it, or a position found in it, holds only until the
    // next one.
    std::string text_;
};

// Gives the click point for a rectangle of the probe: (10, 20) to (30, 40) yields (20, 30).
ImVec2 mid(ImVec2 a, ImVec2 b) {
    return ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
}

// The fake desktop: zenity logs its argv and prints the answer file;
// xdg-open logs the URL it was given.
class FakeDesktop {
public:
    explicit FakeDesktop(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_ / "bin");
        // One argument per line lets a test match a whole argument up to its newline. With no
        // answer file the script exits with 1, as zenity does when the user cancels.
        write_script(dir_ / "bin" / "zenity", "d='" + dir_.string() +
                                                  "'\n"
                                                  "printf '%s\\n' \"$@\" >> \"$d/zenity.log\"\n"
                                                  "[ -f \"$d/answer\" ] || exit 1\n"
                                                  "cat \"$d/answer\"\n");
        // Logs only the first argument, so a URL split into several words would show up cut short.
        write_script(dir_ / "bin" / "xdg-open",
                     "printf '%s\\n' \"$1\" >> '" + (dir_ / "opened.log").string() + "'\n");
        // The fake folder goes in front of the old PATH, not in its place: the fakes win over
        // installed programs, while `cat`, `zip` and `python3` are still found.
        const char* p = std::getenv("PATH");
        old_path_ = p ? p : "";
        ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
        // The reset follows each change of PATH, so that code reading it through platform::env
        // does not work with a remembered value.
        platform::env_reset_cache_for_tests();
        // The picker state is global and outlives a test. It is cleared here and again in the
        // destructor, so neither an earlier nor a later test sees a failed picker or an open
        // built-in one.
        g_native_picker_failed = false;
        g_picker = BuiltinPickerState();
    }
    ~FakeDesktop() {
        ::setenv("PATH", old_path_.c_str(), 1);
        platform::env_reset_cache_for_tests();
        g_native_picker_failed = false;
        g_picker = BuiltinPickerState();
    }
    // The temporary stream closes at once, so the answer is complete on disk before a click can
    // start zenity. A second call replaces the first answer.
    void answer(const fs::path& p) { std::ofstream(dir_ / "answer") << p.string() << "\n"; }
    std::string zenity_log() const { return read_text(dir_ / "zenity.log"); }
    // The URLs opened so far, waiting up to two seconds for `want` of them
    // (the desktop opener runs detached).
    std::vector<std::string> opened(size_t want) const {
        // Reads the whole log again in each round, 200 rounds of 10 ms at most. On a timeout it
        // returns what is there, so the caller's comparison fails instead of hanging; entries
        // beyond `want` are returned too.
        std::vector<std::string> out;
        for (int i = 0; i < 200; ++i) {
            out.clear();
            std::istringstream in(read_text(dir_ / "opened.log"));
            for (std::string line; std::getline(in, line);) out.push_back(line);
            if (out.size() >= want) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return out;
    }

private:
    fs::path dir_;
    std::string old_path_;
};

// ---- the real provider over a scratch catalogue ---------------------------

class ModPage : public np_fixture::NetplayMods {
protected:
    // The base fixture sets up first, and only then is its provider fetched and handed to the
    // model. The fake desktop comes last.
    void SetUp() override {
        NetplayMods::SetUp();
        p_ = KarvoV4::mod_runtime_launcher_provider();
        m_ = std::make_unique<LauncherModel>();
        m_->mod_provider = p_;
        desk_ = std::make_unique<FakeDesktop>(tmp_.path());
    }
    void TearDown() override {
        // Puts PATH and the picker state back before the base fixture tears down.
        desk_.reset();
        NetplayMods::TearDown();
    }
    // Looks the package up afresh on each call, because an install or a removal can shift the
    // indices. Gives -1 for an unknown id.
    int32_t index_of(const char* id) {
        VantoLauncherCModPackage r;
        for (int32_t i = 0; i < p_->package_count(p_->ctx); ++i)
            if (p_->package_get(p_->ctx, i, &r) && std::strcmp(r.id, id) == 0) return i;
        return -1;
    }
    // The first member of a probe row is the provider's index, not the position on screen, so this
    // still works when a search hides rows.
    bool row_shown(int32_t index) const {
        for (const auto& r : mod_packages_probe().rows)
            if (r.first == index) return true;
        return false;
    }
    // Places a package straight into the installed tree as id/version/manifest.toml and rescans,
    // without going through the page. The ASSERT leaves only this helper; the calling test goes
    // on.
    void add_package(const std::string& id) {
        np_fixture::write_file(root_ / "installed" / id / "1.0.0" / "manifest.toml",
                               np_fixture::header(id, "1.0.0") + np_fixture::feature("f"));
        ASSERT_TRUE(mods().manager.scan(&error_)) << error_;
    }

    // Borrowed from the mod runtime; the fixture does not free it.
    VantoLauncherCModProvider* p_ = nullptr;
    std::unique_ptr<LauncherModel> m_;
    karvo_test::TempDir tmp_;
    std::unique_ptr<FakeDesktop> desk_;
    PageFrames ui_;
};

// The click runs the whole chain: the page starts the fake zenity, reads the archive path it
// prints, and passes that to the provider, whose result ends up in the status text, on disk and in
// the list.
TEST_F(ModPage, installing_through_the_page_unpacks_the_archive_and_lists_it) {
    const fs::path archive =
        zip_package(tmp_.path(), "new", np_fixture::header("np.new", "1.0.0") + np_fixture::feature("f"));
    desk_->answer(archive);
    ui_.frames(m_.get(), 2);
    EXPECT_TRUE(ui_.shows("Install .dazore"));
    EXPECT_EQ(index_of("np.new"), -1);
    // A reference to the page's live probe, not a snapshot: later frames change what it shows.
    const ModPackagesProbe& probe = mod_packages_probe();
    ui_.click(m_.get(), mid(probe.install_min, probe.install_max));

    EXPECT_STREQ(m_->mod_status_text, "Package installed. Changes apply when you press PLAY.");
    const std::string argv = desk_->zenity_log();
    // The newline in the pattern pins the end of the argument, so a longer title would not match.
    EXPECT_NE(argv.find("--title=Install Mod Package\n"), std::string::npos) << argv;
    EXPECT_NE(argv.find("--file-filter=Karvo mod package (.dazore) | *.dazore\n"), std::string::npos) << argv;
    EXPECT_TRUE(fs::is_regular_file(root_ / "installed" / "np.new" / "1.0.0" / "manifest.toml"));
    const int32_t at = index_of("np.new");
    ASSERT_GE(at, 0);
    // One more frame with the pointer away draws the list and the status line as they stand after
    // the install.
    ui_.away();
    ui_.frame(m_.get());
    EXPECT_TRUE(row_shown(at));
    EXPECT_TRUE(ui_.shows("Package installed. Changes apply when you press PLAY."));
    // The status line uses the warning colour for a success too; the refusal test below expects
    // the same one.
    EXPECT_TRUE(drew_colour(ui_.colour(ui_.theme_.warn)));
}

TEST_F(ModPage, an_archive_reaching_outside_its_folder_is_refused_with_the_providers_sentence) {
    const fs::path archive = tmp_.path() / "evil.dazore";
    const fs::path script = tmp_.path() / "evil.py";
    // Python's zipfile stores the entry name `../x` as given. The manifest beside it is well
    // formed, which leaves the path as the reason for the refusal.
    std::ofstream(script) << "import zipfile, sys\n"
                             "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                             "z.writestr('manifest.toml', sys.argv[2])\n"
                             "z.writestr('../x', 'x')\n"
                             "z.close()\n";
    ASSERT_TRUE(karvo_test::run_program({"python3", script.string(), archive.string(),
                                         np_fixture::header("np.evil", "1.0.0") + np_fixture::feature("f")}));
    desk_->answer(archive);
    ui_.frame(m_.get());
    // Counted before the click, so the later comparison shows that the refused archive added no
    // package.
    const int32_t before = p_->package_count(p_->ctx);
    ui_.click(m_.get(), mid(mod_packages_probe().install_min, mod_packages_probe().install_max));

    // The two checks belong together: the page must show the provider's own sentence, unchanged.
    EXPECT_STREQ(m_->mod_status_text, "unsafe ZIP path: ../x");
    EXPECT_STREQ(m_->mod_status_text, p_->error(p_->ctx));
    EXPECT_EQ(p_->package_count(p_->ctx), before);
    EXPECT_FALSE(fs::exists(root_ / "installed" / "np.evil"));
    // Seen from `installed/np.evil`, `../x` is `installed/x`; seen from a folder directly under
    // the root, it is `x` in the root. Neither may exist.
    EXPECT_FALSE(fs::exists(root_ / "installed" / "x"));
    EXPECT_FALSE(fs::exists(root_ / "x"));
    ui_.away();
    ui_.frame(m_.get());
    EXPECT_TRUE(ui_.shows("unsafe ZIP path: ../x"));
    EXPECT_TRUE(drew_colour(ui_.colour(ui_.theme_.warn)));
}

TEST_F(ModPage, two_versions_offer_the_rollback_combo_and_the_choice_is_committed) {
    m_->mod_package_selected = index_of("np.view");
    ui_.frames(m_.get(), 2);
    // A rectangle whose max is zero means that the item was not drawn in the last frame; the other
    // tests read the probe the same way.
    EXPECT_EQ(mod_packages_probe().version_max.x, 0.0f) << "one version: no picker";

    m_->mod_package_selected = index_of("np.lan");
    ui_.frames(m_.get(), 2);
    const ModPackagesProbe& probe = mod_packages_probe();
    ASSERT_GT(probe.version_max.x, 0.0f);
    ui_.click(m_.get(), mid(probe.version_min, probe.version_max));
    // The entries are there only while the list is open. Each pairs the version text with the
    // point to click.
    ASSERT_EQ(probe.version_entries.size(), 2u);
    EXPECT_EQ(probe.version_entries[0].first, "1.0.0");
    EXPECT_EQ(probe.version_entries[1].first, "2.0.0");
    ui_.click(m_.get(), probe.version_entries[0].second);

    VantoLauncherCModVersion v;
    // Version 0 is 1.0.0, the entry just clicked. `selected` shows that the choice reached the
    // provider and not just the page.
    ASSERT_EQ(p_->version_get(p_->ctx, "np.lan", 0, &v), 1);
    EXPECT_STREQ(v.version, "1.0.0");
    EXPECT_EQ(v.selected, 1u);
    EXPECT_EQ(m_->mod_status_text[0], '\0');
    ASSERT_EQ(p_->commit(p_->ctx, nullptr), 1) << p_->error(p_->ctx);
    // After the commit the state file has to name the older version and must not mention 2.0.0 at
    // all, so a leftover of the former choice fails the test.
    const std::string state = read_text(root_ / "state.toml");
    EXPECT_NE(state.find("np.lan"), std::string::npos) << state;
    EXPECT_NE(state.find("1.0.0"), std::string::npos) << state;
    EXPECT_EQ(state.find("2.0.0"), std::string::npos) << state;
}

TEST_F(ModPage, removing_deletes_the_version_folder_and_steps_the_selection_back) {
    add_package("np.a");
    add_package("np.b");
    // The table below counts on this order: np.a, np.b, np.lan, np.view.
    ASSERT_EQ(index_of("np.view"), 3);
    struct Case {
        const char* id;
        // Removing np.view at index 3 leaves indices 0 to 2, so the selection moves to 2. Removing
        // np.a at index 0 leaves it at 0, never at -1.
        int32_t index, selected_after;
    } cases[] = {{"np.view", 3, 2}, {"np.a", 0, 0}};
    for (const Case& c : cases) {
        m_->mod_package_selected = c.index;
        // The click before left the pointer on the popup's button, so it is moved off before the
        // layout is read again.
        ui_.away();
        ui_.frames(m_.get(), 2);
        const ModPackagesProbe& probe = mod_packages_probe();
        ASSERT_GT(probe.remove_max.x, 0.0f) << c.id;
        ui_.click(m_.get(), mid(probe.remove_min, probe.remove_max));
        // Read from the probe because the captured log ends where a popup begins.
        EXPECT_EQ(probe.popup_text, "Remove " + std::string(c.id) + " 1.0.0 from this installation?");
        ASSERT_GT(probe.popup_remove_max.x, 0.0f) << c.id;
        ui_.click(m_.get(), mid(probe.popup_remove_min, probe.popup_remove_max));
        // The click on Remove alone only opens the question; the folder goes after the second
        // click, on the popup's own button.
        EXPECT_FALSE(fs::exists(root_ / "installed" / c.id / "1.0.0")) << c.id;
        EXPECT_EQ(index_of(c.id), -1) << c.id;
        EXPECT_EQ(m_->mod_package_selected, c.selected_after) << c.id;
        EXPECT_EQ(m_->mod_status_text[0], '\0') << m_->mod_status_text;
    }
    // Cancel leaves everything in place.
    m_->mod_package_selected = index_of("np.b");
    // By now np.view and np.a are gone, so this runs on what the loop has left.
    ui_.away();
    ui_.frames(m_.get(), 2);
    ui_.click(m_.get(), mid(mod_packages_probe().remove_min, mod_packages_probe().remove_max));
    ui_.click(m_.get(), mid(mod_packages_probe().popup_cancel_min, mod_packages_probe().popup_cancel_max));
    EXPECT_TRUE(fs::exists(root_ / "installed" / "np.b" / "1.0.0"));
    ui_.frame(m_.get());
    // An empty popup text shows that Cancel really closed the popup, not just that nothing was
    // deleted.
    EXPECT_EQ(mod_packages_probe().popup_text, "");
}

TEST_F(ModPage, a_search_filters_rows_but_keeps_the_selected_package_in_detail) {
    m_->mod_package_selected = index_of("np.lan");
    ui_.frames(m_.get(), 2);
    EXPECT_EQ(mod_packages_probe().rows.size(), 2u);
    // Feature mode: no Enabled switch, no markers, no package options.
    EXPECT_EQ(mod_packages_probe().enabled_max.x, 0.0f);
    // The detail pane logs the name and the version on lines of their own, and 2.0.0 is the
    // version in use until someone picks another.
    EXPECT_TRUE(ui_.shows("np.lan\n2.0.0\n")) << ::testing::PrintToString(ui_.text_);
    EXPECT_FALSE(ui_.shows("[disabled]"));
    EXPECT_FALSE(ui_.shows("Enabled"));
    // Typed in capitals although the id is in small letters, so the row appears only if the search
    // ignores case.
    std::snprintf(m_->mod_search_text, sizeof m_->mod_search_text, "%s", "NP.VIEW");
    ui_.frame(m_.get());
    ASSERT_EQ(mod_packages_probe().rows.size(), 1u);
    EXPECT_EQ(mod_packages_probe().rows[0].first, index_of("np.view"));
    std::snprintf(m_->mod_search_text, sizeof m_->mod_search_text, "%s", "no such thing");
    ui_.frame(m_.get());
    EXPECT_TRUE(mod_packages_probe().rows.empty());
    EXPECT_TRUE(ui_.shows("No matching packages."));
    // The version picker serves as the sign: np.view has one version and gets no picker, so a
    // drawn one means np.lan is still in detail.
    EXPECT_GT(mod_packages_probe().version_max.x, 0.0f) << "np.lan stays in detail";
    EXPECT_EQ(m_->mod_package_selected, index_of("np.lan"));
}

// ---- a small C provider ---------------------------------------------------

struct FakeCatalog {
    // Backs a C function table with plain vectors that a test fills directly; package_get copies a
    // record out on each call, so an edit shows in the next frame.
    std::vector<VantoLauncherCModPackage> packages;
    std::vector<VantoLauncherCModFeature> features;
    std::vector<VantoLauncherCModOption> options;  // of every package
    // One line per enable or set_option call, in order, such as "enable p.one 1".
    std::vector<std::string> calls;
    std::string error;
    // What enable and set_option return; 0 makes the page treat the call as failed.
    int32_t result = 1;
    // Starts zeroed, so a slot the constructor does not fill stays null and the page sees a
    // provider without that ability.
    VantoLauncherCModProvider table{};

    static FakeCatalog& of(void* ctx) { return *static_cast<FakeCatalog*>(ctx); }
    FakeCatalog() {
        // The slots are plain function pointers and find their object through this pointer. A
        // FakeCatalog must therefore not be copied or moved once built: the copy's table would
        // still point at the old object.
        table.ctx = this;
        table.package_count = [](void* c) { return int32_t(of(c).packages.size()); };
        table.package_get = [](void* c, int32_t i, VantoLauncherCModPackage* out) {
            if (i < 0 || size_t(i) >= of(c).packages.size()) return 0;
            *out = of(c).packages[size_t(i)];
            return 1;
        };
        table.enable = [](void* c, const char* id, int32_t on) {
            of(c).calls.push_back(std::string("enable ") + id + " " + std::to_string(on));
            return of(c).result;
        };
        // The package id is ignored: each package is offered the same option list.
        table.option_get = [](void* c, const char*, int32_t i, VantoLauncherCModOption* out) {
            if (i < 0 || size_t(i) >= of(c).options.size()) return 0;
            *out = of(c).options[size_t(i)];
            return 1;
        };
        table.set_option = [](void* c, const char* id, const char* opt, const char* value) {
            of(c).calls.push_back(std::string("set ") + id + " " + opt + " " + value);
            return of(c).result;
        };
        // The pointer reaches into `error` and holds only until that string is changed or
        // destroyed.
        table.error = [](void* c) { return of(c).error.c_str(); };
    }
    // Kept apart from the constructor because the feature slots change the page's mode: without
    // them it draws the Enabled switch and the [disabled] marker.
    void features_on() {
        table.feature_count = [](void* c) { return int32_t(of(c).features.size()); };
        table.feature_get = [](void* c, int32_t i, VantoLauncherCModFeature* out) {
            if (i < 0 || size_t(i) >= of(c).features.size()) return 0;
            *out = of(c).features[size_t(i)];
            return 1;
        };
    }
    // The returned reference points into the vector, so a further add() may leave it dangling.
    // Finish one package before adding the next.
    VantoLauncherCModPackage& add(const char* id, const char* name) {
        VantoLauncherCModPackage r{};
        std::snprintf(r.id, sizeof r.id, "%s", id);
        std::snprintf(r.name, sizeof r.name, "%s", name);
        std::snprintf(r.version, sizeof r.version, "%s", "1.0.0");
        packages.push_back(r);
        return packages.back();
    }
    // Several calls with the same package id give that package several features, as p.mixed needs.
    void feature(const char* package, bool hidden, bool enabled = false) {
        VantoLauncherCModFeature f{};
        std::snprintf(f.package_id, sizeof f.package_id, "%s", package);
        f.hidden = hidden;
        f.enabled = enabled;
        features.push_back(f);
    }
    // The label is derived from the id, so option "a" is drawn as "Label a". The description stays
    // empty.
    void option(const char* id, const char* group, uint32_t type, const char* value) {
        VantoLauncherCModOption o{};
        std::snprintf(o.id, sizeof o.id, "%s", id);
        std::snprintf(o.label, sizeof o.label, "Label %s", id);
        std::snprintf(o.group, sizeof o.group, "%s", group);
        std::snprintf(o.value, sizeof o.value, "%s", value);
        o.type = type;
        o.max = 9;
        options.push_back(o);
    }
};

// Appends at the current count and raises it; the caller has to stay within the fixed size of
// `author_links`.
void link(VantoLauncherCModPackage& r, const char* name, const char* url) {
    VantoLauncherCModAuthorLink& l = r.author_links[r.author_link_count++];
    std::snprintf(l.name, sizeof l.name, "%s", name);
    std::snprintf(l.url, sizeof l.url, "%s", url);
}

TEST(ModPackageRules, search_lowers_ascii_only_and_matches_one_contiguous_run) {
    // The cases are traced against name, id, author and description in that order, each field
    // joined to the next by one blank.
    VantoLauncherCModPackage r{};
    std::snprintf(r.name, sizeof r.name, "%s", "Demo Pack");
    std::snprintf(r.id, sizeof r.id, "%s", "np.demo");
    std::snprintf(r.author, sizeof r.author, "%s", "\xC3\x89lise");  // Élise
    std::snprintf(r.description, sizeof r.description, "%s", "Faster loads. caf\xC3\xA9");
    struct Case {
        const char* query;
        bool match;
    } cases[] = {
        {"", true},
        {nullptr, true},
        {"DEMO", true},
        {"demo pack", true},
        {"DEMO PACK", true},
        {"pack demo", false},        // words are not searched apart
        {"demo  pack", false},       // blanks must match blanks
        {"pack np.demo", true},      // name and id joined by one blank
        {"np.demo \xC3\x89", true},  // UTF-8 bytes compare as they are
        {"\xC3\xA9lise", false},     // é is no small É
        {"CAF\xC3\xA9", true},
        {"CAF\xC3\x89", false},
        {"loads. caf", true},
        {" ", true},
        {"zzz", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mod_text_matches(c.query, &r), c.match) << (c.query ? c.query : "(null)");
    // Without a package there is nothing to match, whatever the query.
    EXPECT_FALSE(mod_text_matches("demo", nullptr));
}

TEST(ModPackageRules, author_lines_link_each_named_person_in_text_order) {
    VantoLauncherCModPackage r{};
    link(r, "Bob", "https://b.example/");
    link(r, "Ann", "http://a.example/");
    link(r, "An", "https://an.example/");  // same place as Ann, later in the list
    link(r, "Cy", "");                     // no URL: not a link
    using P = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* author;
        // How many of the four links the function may look at. With 1 it sees only Bob, so Ann
        // stays plain text.
        int32_t count;
        // Pairs of text and URL, where an empty URL marks plain text. Put together, the texts of
        // each case give the author line back unchanged, so no character is lost between links.
        P want;
    } cases[] = {
        {"Ann and Bob", 4, {{"Ann", "http://a.example/"}, {" and ", ""}, {"Bob", "https://b.example/"}}},
        {"Bob, Cy & Ann!",
         4,
         {{"Bob", "https://b.example/"}, {", Cy & ", ""}, {"Ann", "http://a.example/"}, {"!", ""}}},
        {"Ann and Bob", 0, {{"Ann and Bob", ""}}},
        {"Ann and Bob", 1, {{"Ann and ", ""}, {"Bob", "https://b.example/"}}},
        {"Nobody", 4, {{"Nobody", ""}}},
        {"", 4, {}},
    };
    for (const Case& c : cases) {
        // Copied into plain pairs so that the comparison covers both fields and a failure prints
        // them.
        P got;
        for (const ModAuthorPiece& piece : mod_author_pieces(c.author, r.author_links, c.count))
            got.emplace_back(piece.text, piece.url);
        EXPECT_EQ(got, c.want) << c.author << " / " << c.count;
    }
}

TEST(ModPackageRules, only_http_and_https_links_may_open) {
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://example.org/x", true},
        {"http://example.org", true},
        {"HTTPS://example.org", true},
        {"https://", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://example.org", false},
        {" https://example.org", false},
        {"httpx://example.org", false},
        {"http\x1a//example.org", false},
        {"https://example.org/a b", false},
        {"https://example.org/\n", false},
        {"", false},
        {nullptr, false},
    };
    for (const Case& c : cases) EXPECT_EQ(mod_link_openable(c.url), c.ok) << (c.url ? c.url : "(null)");
}

TEST(ModPackageRules, the_one_pass_visibility_gives_the_per_package_answers) {
    // p.hidden has only a hidden feature, p.mixed one of each kind, p.shown a visible one, and
    // p.hidden_on a hidden one that is enabled. p.none and the empty id match no feature.
    FakeCatalog cat;
    cat.features_on();
    cat.feature("p.hidden", true);
    cat.feature("p.mixed", true);
    cat.feature("p.mixed", false);
    cat.feature("p.shown", false);
    cat.feature("p.hidden_on", true, true);
    const char* ids[] = {"p.hidden", "p.mixed", "p.shown", "p.hidden_on", "p.none", ""};
    // Both settings of the switch are compared, since the scan has to agree with the per-package
    // function in either one.
    for (uint32_t sw : {0u, 1u}) {
        cat.table.hide_hidden_features = sw;
        ModPackageVisibility vis;
        vis.scan(&cat.table);
        for (const char* id : ids)
            EXPECT_EQ(vis.listed(id), launcher_mod_package_listed(&cat.table, id) != 0)
                << id << " switch " << sw;
    }
    // The loop only proves that the two ways agree. These fixed answers also pin what they agree
    // on: one visible feature is enough to list a package, and a null id counts as listed.
    cat.table.hide_hidden_features = 1;
    ModPackageVisibility vis;
    vis.scan(&cat.table);
    EXPECT_FALSE(vis.listed("p.hidden"));
    EXPECT_TRUE(vis.listed("p.mixed"));
    EXPECT_TRUE(vis.listed(nullptr));
}

// The members are destroyed in reverse order: `desk_` restores PATH before `tmp_` goes, and
// `cat_`, which the model points to, goes last.
class FakePage : public ::testing::Test {
protected:
    void SetUp() override {
        m_ = std::make_unique<LauncherModel>();
        m_->mod_provider = &cat_.table;
        desk_ = std::make_unique<FakeDesktop>(tmp_.path());
    }
    FakeCatalog cat_;
    std::unique_ptr<LauncherModel> m_;
    karvo_test::TempDir tmp_;
    std::unique_ptr<FakeDesktop> desk_;
    PageFrames ui_;
};

TEST_F(FakePage, nothing_is_drawn_without_a_listing_provider_and_an_empty_one_says_so) {
    // Three ways to have nothing to list: no model, a model without a provider, and a provider
    // whose package_get is null. Each must leave the log empty.
    ui_.frame(nullptr);
    EXPECT_EQ(ui_.text_, "");
    LauncherModel none{};
    ui_.frame(&none);
    EXPECT_EQ(ui_.text_, "");
    FakeCatalog no_get;
    no_get.table.package_get = nullptr;
    m_->mod_provider = &no_get.table;
    ui_.frame(m_.get());
    EXPECT_EQ(ui_.text_, "");

    // Back to the fixture's catalogue, which has its slots but no packages. That is a valid
    // listing, so now the page draws its hints.
    m_->mod_provider = &cat_.table;
    ui_.frame(m_.get());
    EXPECT_TRUE(ui_.shows("No matching packages."));
    EXPECT_TRUE(ui_.shows("Install or select a package to configure it."));
    EXPECT_TRUE(mod_packages_probe().rows.empty());
}

TEST_F(FakePage, links_open_on_the_desktop_only_for_http_and_https) {
    VantoLauncherCModPackage& r = cat_.add("p.links", "Links");
    std::snprintf(r.author, sizeof r.author, "%s", "Ann and Bob with Cy");
    // The query holds shell syntax on purpose. It has to reach xdg-open as one unchanged argument;
    // if a shell expanded it, the logged URL would differ and a file `pwned` could appear.
    // `${IFS}` stands in for a blank because a URL with a real blank is not opened at all.
    link(r, "Ann", "https://a.example/ann?q=1&x=$(touch${IFS}pwned)");
    link(r, "Bob", "http://b.example/bob");
    link(r, "Cy", "javascript:alert(1)");
    // Not a web link, so the source has to appear as plain text and must not be counted among the
    // probe's links.
    std::snprintf(r.source_url, sizeof r.source_url, "%s", "file:///etc/passwd");
    // Printed literally only if the page never uses the text as a format string.
    std::snprintf(r.source_name, sizeof r.source_name, "%s", "Src %s %n");
    ui_.frames(m_.get(), 2);
    EXPECT_TRUE(ui_.shows("by: ")) << ui_.text_;
    EXPECT_TRUE(ui_.shows("Links\n1.0.0  [disabled]\n")) << ::testing::PrintToString(ui_.text_);
    // ImGui's log puts a blank between the pieces of one line.
    EXPECT_TRUE(ui_.shows("by:  Ann  and  Bob  with  Cy\n")) << ::testing::PrintToString(ui_.text_);
    EXPECT_TRUE(ui_.shows("Source:  Src %s %n\n")) << "a manifest text is data";
    // Copied, not referenced, because each click draws new frames and the probe changes under the
    // loop.
    std::vector<std::pair<std::string, ImVec2>> links = mod_packages_probe().links;
    ASSERT_EQ(links.size(), 2u);
    for (const auto& l : links) ui_.click(m_.get(), l.second);
    const std::vector<std::string> opened = desk_->opened(2);
    // opened(2) returns as soon as two URLs are there, so a late third one needs this extra wait
    // to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(desk_->opened(2), opened) << "nothing else opened";
    EXPECT_EQ(opened, (std::vector<std::string>{"https://a.example/ann?q=1&x=$(touch${IFS}pwned)",
                                                "http://b.example/bob"}));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

    // A page without links draws the author dimmed, the default source label.
    r.author_link_count = 0;
    // `r` is the record inside the catalogue, and nothing was added since, so the edit is what
    // package_get hands out in the next frame.
    std::snprintf(r.source_url, sizeof r.source_url, "%s", "https://src.example/");
    r.source_name[0] = '\0';
    ui_.frame(m_.get());
    ASSERT_EQ(mod_packages_probe().links.size(), 1u);
    EXPECT_EQ(mod_packages_probe().links[0].first, "https://src.example/");
    EXPECT_TRUE(ui_.shows("Source:  Project page\n"));
}

TEST_F(FakePage, the_enabled_switch_reports_the_providers_error_or_the_generic_sentence) {
    cat_.add("p.one", "One");
    // Saved so that the cases after the one with a null slot get the working function back.
    const auto error_slot = cat_.table.error;
    std::string utf8_error;
    while (utf8_error.size() < 300) utf8_error += "\xC3\xA9";  // é, two bytes each
    struct Case {
        // Whether the provider has an error function at all. Without one, or with an empty text, a
        // failure falls back to the generic sentence.
        bool slot;
        std::string error;
        int32_t result;
        std::string status;
    } cases[] = {
        {true, "", 1, ""},
        {true, "", 0, "The mod operation failed."},
        {false, "", 0, "The mod operation failed."},
        {true, "package is locked", 0, "package is locked"},
        {true, utf8_error, 0, utf8_error.substr(0, 254)},  // cut before a split character
    };
    for (const Case& c : cases) {
        // 300 bytes of two-byte characters do not fit the status text. The expected 254 bytes are
        // 127 whole characters; a 255th byte would be half of the next one.
        cat_.error = c.error;
        cat_.result = c.result;
        cat_.table.error = c.slot ? error_slot : nullptr;
        // Calls and status are cleared for each case, so what is checked comes from this click
        // alone.
        cat_.calls.clear();
        m_->mod_status_text[0] = '\0';
        ui_.away();
        ui_.frames(m_.get(), 2);
        const ModPackagesProbe& probe = mod_packages_probe();
        ASSERT_GT(probe.enabled_max.x, 0.0f);
        EXPECT_TRUE(ui_.shows("Enabled")) << ui_.text_;
        ui_.click(m_.get(), mid(probe.enabled_min, probe.enabled_max));
        // Each case asks for 1 again because the fake only logs the call and never marks the
        // package as enabled.
        EXPECT_EQ(cat_.calls, std::vector<std::string>{"enable p.one 1"});
        EXPECT_EQ(std::string(m_->mod_status_text), c.status) << c.error;
    }
}

TEST_F(FakePage, package_options_are_grouped_and_searched_by_label_description_and_group) {
    VantoLauncherCModPackage& r = cat_.add("p.opts", "Opts");
    // "a" and "b" come before any group and get no heading. "c" opens "Video". "d" has no group
    // but follows one, so it needs the heading "General" to keep it from reading as part of
    // "Video".
    cat_.option("a", "", 0, "TRUE");
    cat_.option("b", "", 2, "3");
    cat_.option("c", "Video", 2, "4");
    cat_.option("d", "", 3, "text");
    // Set once the options exist; the page learns the number from the package record, not from
    // option_get.
    r.option_count = uint32_t(cat_.options.size());
    ui_.frames(m_.get(), 2);
    // Refers to the text of the last frame, so the positions are all compared before the next
    // frame is drawn.
    const std::string& t = ui_.text_;
    const size_t video = t.find("Video"), general = t.find("General");
    ASSERT_NE(video, std::string::npos) << t;
    ASSERT_NE(general, std::string::npos) << t;
    EXPECT_LT(video, general);
    EXPECT_LT(t.find("Label a"), video) << "the first options get no heading";
    EXPECT_LT(t.find("Label b"), video);
    EXPECT_LT(video, t.find("Label c"));
    EXPECT_LT(general, t.find("Label d"));
    // ImGui logs a checkbox as "[ ]" or "[x]". The value "TRUE" in capitals has to leave it
    // unticked.
    EXPECT_TRUE(ui_.shows("[ ] Label a")) << "\"TRUE\" is not true: " << t;

    // Matches only the group name of "c". The heading "General" has to go along with its last
    // visible option.
    std::snprintf(m_->mod_search_text, sizeof m_->mod_search_text, "%s", "VIDEO");
    ui_.frame(m_.get());
    EXPECT_TRUE(ui_.shows("Label c"));
    EXPECT_FALSE(ui_.shows("Label a"));
    EXPECT_FALSE(ui_.shows("Label d"));
    EXPECT_FALSE(ui_.shows("General"));
    // Drawing and searching must not write an option back to the provider.
    EXPECT_TRUE(cat_.calls.empty());
}

// ---- reviewed screenshots --------------------------------------------------

class ModPageWindow : public ModPage {};

TEST_F(ModPageWindow, empty_listed_combo_and_removal_match_their_goldens) {
    if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    constexpr int kW = 900, kH = 560;
    // Joins np.lan and np.view, so the list in the pictures has three rows.
    add_package("np.third");
    karvo_test::XvfbDisplay xvfb;
    std::string why;
    ASSERT_TRUE(xvfb.start(&why, "1280x1024x24", 120)) << why;
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // Needed after the environment changes above, so that opening the window sees the new DISPLAY.
    // Software rendering keeps the pixels independent of the graphics card.
    platform::env_reset_cache_for_tests();

    LauncherPlatform plat{};
    {
        karvo_test::X11LeakPause pause;
        testing::internal::CaptureStderr();
        // The result is kept and asserted only after stderr is released, so a failure cannot leave
        // the capture running and hide its own message.
        const bool opened = launcher_platform_open(&plat, "mods", kW, kH);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(opened);
    }
    // The X server applies the window size in its own time. This pumps events for up to 100 rounds
    // of 5 ms; the asserts below fail if the size never arrives.
    for (int i = 0; i < 100 && plat.pixel_height != kH; ++i) {
        SDL_PumpEvents();
        SDL_Delay(5);
        launcher_platform_refresh_metrics(&plat);
    }
    ASSERT_EQ(plat.pixel_width, kW);
    ASSERT_EQ(plat.pixel_height, kH);
    // The fixture's PageFrames already owns the current context. CreateContext does not replace a
    // current one, so the switch has to be made by hand, and the old one is put back at the end.
    ImGuiContext* saved = ImGui::GetCurrentContext();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    ImGui::GetIO().IniFilename = nullptr;
    {
        karvo_test::X11LeakPause pause;
        ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(plat.window, plat.context));
        ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
    }
    LauncherTheme th = launcher_theme_for_system("psx");
    testing::internal::CaptureStderr();
    launcher_ui::apply_scale(th, 1.0f, nullptr, nullptr, nullptr, nullptr);
    testing::internal::GetCapturedStderr();
    // The GL functions are looked up by name at run time, which is possible only now that the
    // window and its GL context exist. A null result is caught by the assert below.
    auto viewport = reinterpret_cast<void (*)(int, int, int, int)>(psdl::GL_GetProcAddress("glViewport"));
    auto clear_color =
        reinterpret_cast<void (*)(float, float, float, float)>(psdl::GL_GetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<void (*)(unsigned)>(psdl::GL_GetProcAddress("glClear"));
    auto pixel_store = reinterpret_cast<void (*)(unsigned, int)>(psdl::GL_GetProcAddress("glPixelStorei"));
    auto read_pixels = reinterpret_cast<void (*)(int, int, int, int, unsigned, unsigned, void*)>(
        psdl::GL_GetProcAddress("glReadPixels"));
    ASSERT_TRUE(viewport && clear_color && clear && pixel_store && read_pixels);

    // One frame with the pointer at `at` (pressed or not).
    auto frame = [&](ImVec2 at, bool down) {
        // Empties SDL's queue first. Real pointer events may get through here, but the values set
        // further down override them.
        SDL_Event e;
        while (SDL_PollEvent(&e)) ImGui_ImplSDL2_ProcessEvent(&e);
        {
            karvo_test::X11LeakPause pause;
            ImGui_ImplOpenGL3_NewFrame();
        }
        ImGui_ImplSDL2_NewFrame();
        // These values have to be set between the SDL backend's NewFrame, which fills the same
        // fields from the real window and clock, and ImGui::NewFrame, which reads them. Earlier
        // they would be overwritten, later they would come too late.
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(float(kW), float(kH));
        io.DisplayFramebufferScale = ImVec2(1, 1);
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = at;
        for (bool& b : io.MouseDown) b = false;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(float(kW), float(kH)));
        ImGui::Begin("mods", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_mod_packages(m_.get(), &th);
        ImGui::End();
        ImGui::Render();
        karvo_test::X11LeakPause pause;
        viewport(0, 0, kW, kH);
        clear_color(th.window_bg[0], th.window_bg[1], th.window_bg[2], 1.0f);
        clear(0x4000);
        // No buffer swap follows, so the picture stays where `check` reads it.
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    };
    const ImVec2 away(-1000, -1000);
    auto settle = [&] {
        // Four frames with the pointer outside let popups and fitted sizes come to rest and leave
        // no hover highlight in a screenshot.
        for (int i = 0; i < 4; ++i) frame(away, false);
    };
    auto click = [&](ImVec2 at) {
        // The same hover, press and release steps as PageFrames::click, but the last frame moves
        // the pointer away so that nothing stays highlighted.
        frame(at, false);
        frame(at, true);
        frame(at, false);
        frame(away, false);
    };
    auto check = [&](const char* name) {
        karvo_e2e::Frame f;
        f.width = kW;
        f.height = kH;
        f.rgb.resize(size_t(kW) * kH * 3);
        std::vector<uint8_t> rows(f.rgb.size());
        karvo_test::X11LeakPause pause;
        // Rows are read without padding, which the copy below relies on. At 900 pixels a row is
        // 2700 bytes, a multiple of four anyway; another width may not be.
        pixel_store(0x0D05 /* GL_PACK_ALIGNMENT */, 1);
        read_pixels(0, 0, kW, kH, 0x1907 /* GL_RGB */, 0x1401 /* GL_UNSIGNED_BYTE */, rows.data());
        // glReadPixels delivers the bottom row first, while the golden image starts at the top:
        // row 0 of the frame is row 559 of the data read.
        for (int y = 0; y < kH; ++y)
            std::memcpy(&f.rgb[size_t(y) * kW * 3], &rows[size_t(kH - 1 - y) * kW * 3], size_t(kW) * 3);
        // An empty answer means the picture matches its golden.
        EXPECT_EQ(karvo_e2e::check_golden(f, karvo_test::source_dir() / "tests/launcher/golden", name,
                                          karvo_test::binary_dir() / "golden_failures"),
                  "");
    };

    // Lives to the end of the test, though the model points at it only until the real provider is
    // set again.
    FakeCatalog empty;
    m_->mod_provider = &empty.table;
    settle();
    check("launcher_mod_packages_empty");

    m_->mod_provider = p_;
    m_->mod_package_selected = index_of("np.lan");
    settle();
    check("launcher_mod_packages_three");

    click(mid(mod_packages_probe().version_min, mod_packages_probe().version_max));
    settle();
    // Makes sure the list really is open, so the picture cannot show the page without it.
    ASSERT_EQ(mod_packages_probe().version_entries.size(), 2u);
    check("launcher_mod_packages_versions");
    click(ImVec2(kW - 20.0f, kH - 20.0f));  // closes the list, nothing chosen
    settle();
    // A list still open would cover the page and swallow the click on Remove that follows.
    ASSERT_TRUE(mod_packages_probe().version_entries.empty());

    // Only the question is opened and photographed; it is never confirmed, so the package stays
    // installed.
    click(mid(mod_packages_probe().remove_min, mod_packages_probe().remove_max));
    settle();
    ASSERT_GT(mod_packages_probe().popup_remove_max.x, 0.0f);
    check("launcher_mod_packages_remove");

    {
        // Tear-down runs backwards: the renderer and SDL backends while the GL context and their
        // ImGui context still exist, then the ImGui context, and the window last.
        karvo_test::X11LeakPause pause;
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
    }
    ImGui::DestroyContext(ctx);
    // Destroying the current context leaves none current, so the fixture's own is made current
    // again for its `ui_`.
    ImGui::SetCurrentContext(saved);
    launcher_platform_close(&plat);
}

}  // namespace
