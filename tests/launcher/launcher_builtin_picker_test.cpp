// The built-in picker on real folders: pattern matching, the listing and
// its order, the starting folder, finishing, and whole frames in a headless
// ImGui context (clicks on lines and buttons, typing, Enter and Escape);
// then one reviewed screenshot of the modal in a real window under Xvfb.
#include "launcher/screens/builtin_picker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/toolkit.h"
#include "platform/env.h"
#include "platform/sdl/psx_sdl.h"
#include "support/e2e_harness.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

// Records what a picker request answers. A null answer and no answer both leave path empty, so
// tests read calls as well to tell a cancel from silence. The callback captures this, so the
// Answer must stay in place and outlive any request that can still finish.
struct Answer {
    int calls = 0;
    std::optional<std::string> path;
    PickCallback callback() {
        // The text is copied into path at once, so a test can read it after finishing has cleared
        // the picker state.
        return [this](const char* p) {
            ++calls;
            path = p ? std::optional<std::string>(p) : std::nullopt;
        };
    }
};

void touch(const fs::path& p) {
    std::ofstream(p) << "x";
}

// Builds a request with everything but the kind optional. The kinds used below are 0 to open a
// file, 1 to save one and 2 to choose a folder. Title and in_wizard keep their defaults unless a
// test sets them afterwards.
PickRequest request(int kind, std::vector<std::string> patterns = {}, std::string label = "",
                    PickCallback cb = nullptr, std::string initial = "") {
    PickRequest r;
    r.kind = kind;
    r.patterns = std::move(patterns);
    r.filter_label = std::move(label);
    r.on_pick = std::move(cb);
    r.initial_path = std::move(initial);
    return r;
}

// Keeps the environment and folder a test changes, and a fresh picker.
class PickerEnv : public ::testing::Test {
protected:
    // Old values are saved before anything changes. The test then gets a temporary folder as both
    // HOME and working folder, so the last steps of the starting folder chain lead to a known
    // place. The cache reset has to follow the setenv calls, or code reading through platform::env
    // could still see the earlier values.
    void SetUp() override {
        for (const char* n : {"HOME", "VANTO_APPIMAGE_PATH"}) {
            const char* v = std::getenv(n);
            // An unset variable is stored as nullopt rather than as empty text, so that TearDown
            // can unset it again instead of leaving it defined.
            saved_.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
        }
        old_cwd_ = fs::current_path();
        fs::current_path(dir_.path());
        ::unsetenv("VANTO_APPIMAGE_PATH");
        ::setenv("HOME", dir_.path().c_str(), 1);
        platform::env_reset_cache_for_tests();
        g_picker = BuiltinPickerState();
    }
    // Leaves the temporary folder before dir_ is destroyed, restores the environment and then
    // resets the cache so later tests read the restored values. Assigning a fresh state also drops
    // a request that a test left pending, along with its callback into that test's locals.
    void TearDown() override {
        fs::current_path(old_cwd_);
        for (const auto& [n, v] : saved_) {
            if (v)
                ::setenv(n.c_str(), v->c_str(), 1);
            else
                ::unsetenv(n.c_str());
        }
        platform::env_reset_cache_for_tests();
        g_picker = BuiltinPickerState();
    }
    // Flattens a listing into one string per entry, marking folders with [d], so that one vector
    // comparison checks order, type and name together. It expects the folder to open. The patterns
    // come from g_picker, so set those first.
    std::vector<std::string> names(const std::string& folder, int kind) {
        std::vector<PickerEntry> entries;
        EXPECT_TRUE(builtin_picker_list(folder, kind, &entries));
        std::vector<std::string> out;
        for (const PickerEntry& e : entries)
            out.push_back((e.is_dir ? "[d]" : "") + e.path.filename().string());
        return out;
    }

    karvo_test::TempDir dir_;
    fs::path old_cwd_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The table fixes the pattern rules. A leading star means the rest must be the tail of the last
// path component; without one the whole name must be equal. Letter case is ignored in both. A star
// or question mark elsewhere is an ordinary character, so g*.cue does not match game.cue. One
// matching pattern in the list is enough. *.* is an exception to the tail rule, which would have
// rejected README.
TEST_F(PickerEnv, patterns_match_file_names_ignoring_case) {
    struct Case {
        std::vector<std::string> patterns;
        const char* path;
        bool want;
    } cases[] = {
        {{}, "/a/anything", true},
        {{"*.cue"}, "/discs/GAME.CUE", true},
        {{"*.CUE"}, "/discs/game.cue", true},
        {{"*.cue"}, "/discs/game.cue.bak", false},
        {{"*.cue"}, "/discs.cue/README", false},  // only the last component counts
        {{"*.cue"}, "/discs/.cue", true},         // exactly the tail
        {{"*.cue"}, "/discs/cue", false},         // shorter than the tail
        {{"*.*"}, "/discs/README", true},         // names without a dot too
        {{"*"}, "/discs/README", true},
        {{""}, "/discs/README", true},
        {{"*."}, "/discs/game.", true},
        {{"*."}, "/discs/game", false},
        {{"SCUS_944.55"}, "/discs/scus_944.55", true},  // no star: the whole name
        {{"SCUS_944.55"}, "/discs/xscus_944.55", false},
        {{"game?.cue"}, "/discs/game1.cue", false},  // no other wildcards
        {{"game?.cue"}, "/discs/game?.cue", true},
        {{"g*.cue"}, "/discs/game.cue", false},
        {{"*.bin", "*.cue"}, "/discs/a.CUE", true},
        {{"*.bin", "*.iso"}, "/discs/a.cue", false},
        {{"*.cue"}, "/", false},
    };
    for (const Case& c : cases) {
        // The matcher takes only a path and reads its patterns from the global state, so each case
        // installs its own first.
        g_picker.patterns = c.patterns;
        EXPECT_EQ(builtin_picker_matches(c.path), c.want)
            << c.path << " against " << (c.patterns.empty() ? "(none)" : c.patterns[0]);
    }
}

// The tree holds four folders, counting the link to zeta, and eight files, counting the link to
// b.cue. Links are listed by what they point to, and names starting with a dot are not hidden.
TEST_F(PickerEnv, listing_puts_folders_first_and_sorts_by_lower_case_name) {
    const fs::path d = dir_ / "tree";
    fs::create_directories(d / "zeta");
    fs::create_directories(d / "Alpha");
    fs::create_directories(d / ".hidden_dir");
    for (const char* f : {"GAME.CUE", "b.cue", "a.bin", "README", ".dot.cue", "aa", "AB.cue"}) touch(d / f);
    fs::create_directory_symlink(d / "zeta", d / "link_to_dir");
    fs::create_symlink(d / "b.cue", d / "link.cue");
    fs::create_symlink(d / "missing", d / "broken.cue");  // its type cannot be read: left out

    g_picker.patterns = {"*.cue"};
    // Folders stay in the listing whatever the pattern, since they are needed for navigation.
    // Within each group names compare in lower case, so AB.cue comes before b.cue and GAME.CUE
    // before link.cue, although plain byte order would put GAME.CUE ahead of b.cue.
    EXPECT_EQ(names(d.string(), 0),
              (std::vector<std::string>{"[d].hidden_dir", "[d]Alpha", "[d]link_to_dir", "[d]zeta", ".dot.cue",
                                        "AB.cue", "b.cue", "GAME.CUE", "link.cue"}));
    g_picker.patterns = {"*.*"};
    EXPECT_EQ(names(d.string(), 1).size(), 4u + 8u);  // every file but the broken link, README too
    g_picker.patterns = {"*.cue"};
    // A folder request (kind 2) lists no files at all, even those that the pattern would accept.
    EXPECT_EQ(names(d.string(), 2),
              (std::vector<std::string>{"[d].hidden_dir", "[d]Alpha", "[d]link_to_dir", "[d]zeta"}));
    g_picker.patterns.clear();
    const std::vector<std::string> all = names(d.string(), 0);
    ASSERT_EQ(all.size(), 12u);
    // Indexes 0 to 3 are the folders, so files start at 4. A dot sorts before letters, which puts
    // .dot.cue first and a.bin ahead of aa; aa then precedes AB.cue because a comes before b in
    // the second position.
    EXPECT_EQ(all[4], ".dot.cue");
    EXPECT_EQ(all[5], "a.bin");
    EXPECT_EQ(all[6], "aa");  // a shorter name first
    EXPECT_EQ(all[7], "AB.cue");

    std::vector<PickerEntry> none;
    // A missing folder and a path that names a regular file both count as failures, and neither
    // adds entries to the output.
    EXPECT_FALSE(builtin_picker_list((d / "missing").string(), 0, &none));
    EXPECT_FALSE(builtin_picker_list((d / "README").string(), 0, &none));
    EXPECT_TRUE(none.empty());
    // Root can read a folder whatever its permission bits, so this part would prove nothing there.
    // For other users a folder that exists but cannot be read is a success with no entries, unlike
    // the missing folder above. The mode is restored so that the temporary tree can be removed.
    if (::geteuid() != 0) {
        fs::create_directory(d / "locked");
        touch(d / "locked" / "x.cue");
        ::chmod((d / "locked").c_str(), 0);
        EXPECT_TRUE(builtin_picker_list((d / "locked").string(), 0, &none));
        EXPECT_TRUE(none.empty());
        ::chmod((d / "locked").c_str(), 0755);
    }
}

// The order tried is the request's initial path, the model's media_path, the folder of
// VANTO_APPIMAGE_PATH, HOME and finally the working folder. A step whose path does not exist is
// passed over. Each case spoils the earlier steps to show which one takes over.
TEST_F(PickerEnv, the_starting_folder_follows_its_chain) {
    const fs::path home = dir_ / "home", media = dir_ / "media", app = dir_ / "app";
    fs::create_directories(home);
    fs::create_directories(media);
    fs::create_directories(app);
    touch(media / "game.cue");
    touch(dir_ / "start.cue");
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    // In appimage and home, nullopt means the variable is unset, which is a separate case from one
    // set to empty text. want_name is the full path expected in the name field, not just the file
    // name.
    struct Case {
        const char* name;
        int kind;
        std::string initial, media_path;
        std::optional<std::string> appimage, home;
        fs::path want_folder;
        std::string want_name;
        std::vector<std::string> patterns = {};
    } cases[] = {
        {"initial file is preselected", 0, (dir_ / "start.cue").string(), (media / "game.cue").string(),
         std::nullopt, home.string(), dir_.path(), (dir_ / "start.cue").string()},
        {"a folder request only opens its folder", 2, (dir_ / "start.cue").string(), "", std::nullopt,
         home.string(), dir_.path(), ""},
        {"initial folder", 1, home.string(), (media / "game.cue").string(), std::nullopt, "", home, ""},
        {"missing initial path, selected media", 0, (dir_ / "gone.cue").string(),
         (media / "game.cue").string(), std::nullopt, home.string(), media, (media / "game.cue").string()},
        {"media naming a folder is skipped", 0, "", media.string(), (app / "karvo.AppImage").string(),
         home.string(), app, ""},
        {"an AppImage in a missing folder falls back to HOME", 0, "", "",
         (dir_ / "nowhere" / "karvo.AppImage").string(), home.string(), home, ""},
        {"HOME missing on disk ends at the working folder", 0, "", "", std::nullopt, (dir_ / "gone").string(),
         dir_.path(), ""},
        {"no HOME", 0, "", "", std::nullopt, std::nullopt, dir_.path(), ""},
        {"empty HOME", 0, "", "", std::nullopt, "", dir_.path(), ""},
        // The disc is only a starting folder for a request of another type.
        {"a zip request keeps the disc out of its name", 0, "", (media / "game.cue").string(), std::nullopt,
         home.string(), media, "", {"*.zip"}},
        {"a disc request takes the disc", 0, "", (media / "game.cue").string(), std::nullopt, home.string(),
         media, (media / "game.cue").string(), {"*.CUE"}},
        {"a save request never takes the disc", 1, "", (media / "game.cue").string(), std::nullopt,
         home.string(), media, ""},
        {"a save request takes the file it names", 1, (dir_ / "start.cue").string(), "", std::nullopt,
         home.string(), dir_.path(), (dir_ / "start.cue").string()},
    };
    // Each case sets or unsets both variables, so nothing carries over from the case before. In
    // the case with a missing initial path, the parent folder of gone.cue does exist and is still
    // not used: the chain moves on to the media folder. For the AppImage it is the folder that has
    // to exist, as karvo.AppImage itself is never created.
    for (const Case& c : cases) {
        if (c.appimage)
            ::setenv("VANTO_APPIMAGE_PATH", c.appimage->c_str(), 1);
        else
            ::unsetenv("VANTO_APPIMAGE_PATH");
        if (c.home)
            ::setenv("HOME", c.home->c_str(), 1);
        else
            ::unsetenv("HOME");
        platform::env_reset_cache_for_tests();
        std::snprintf(m->media_path, sizeof m->media_path, "%s", c.media_path.c_str());
        open_builtin_picker(m.get(), request(c.kind, c.patterns, "", nullptr, c.initial));
        EXPECT_TRUE(g_picker.open) << c.name;
        EXPECT_EQ(fs::path(g_picker.folder), c.want_folder) << c.name;
        EXPECT_EQ(std::string(g_picker.name), c.want_name) << c.name;
        // Opening asks for keyboard focus on the name field in every case; the frame tests rely on
        // this when they type without clicking first.
        EXPECT_TRUE(g_picker.focus_name) << c.name;
    }
    // Without a model the media step is skipped.
    ::setenv("HOME", home.c_str(), 1);
    platform::env_reset_cache_for_tests();
    // With the chain's other sources absent, a null model must still be accepted and HOME decides.
    open_builtin_picker(nullptr, request(0));
    EXPECT_EQ(fs::path(g_picker.folder), home);
}

// An unknown kind such as 7 gets the title of an open request. A title longer than its buffer is
// cut, not refused: of 120 characters, 95 remain.
TEST_F(PickerEnv, titles_default_by_kind_and_a_second_open_replaces_the_first) {
    struct Case {
        int kind;
        std::string title, want;
    } cases[] = {
        {0, "", "Select file"},
        {1, "", "Save file"},
        {2, "", "Select folder"},
        {7, "", "Select file"},
        {0, "Pick a disc", "Pick a disc"},
        {0, std::string(120, 't'), std::string(95, 't')},
    };
    for (const Case& c : cases) {
        PickRequest r = request(c.kind);
        r.title = c.title;
        // True for one kind only, so the check below sees both values of the flag carried over
        // from the request.
        r.in_wizard = c.kind == 2;
        open_builtin_picker(nullptr, std::move(r));
        EXPECT_EQ(std::string(g_picker.title), c.want);
        EXPECT_EQ(g_picker.kind, c.kind);
        EXPECT_EQ(g_picker.in_wizard, c.kind == 2);
    }
    // The second open drops the first request without answering it, so its callback never runs.
    // Filter and label are replaced too, even by empty ones; otherwise the save request would
    // still be filtered by *.cue.
    Answer first, second;
    open_builtin_picker(nullptr, request(0, {"*.cue"}, "Disc", first.callback()));
    open_builtin_picker(nullptr, request(1, {}, "", second.callback()));
    EXPECT_TRUE(g_picker.patterns.empty());
    EXPECT_TRUE(g_picker.filter_label.empty());
    builtin_picker_finish(nullptr);
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 1);
}

// The callback runs after the global state has been cleared. If the reset came after it, the
// folder request opened inside the callback would be wiped out at once and inner would never get
// its answer.
TEST_F(PickerEnv, finishing_resets_first_so_the_callback_may_open_another_picker) {
    Answer inner;
    std::string seen;
    open_builtin_picker(nullptr, request(0, {"*.cue"}, "Disc", [&](const char* p) {
                            seen = p ? p : "(null)";
                            EXPECT_FALSE(g_picker.open);
                            EXPECT_TRUE(g_picker.patterns.empty());
                            open_builtin_picker(nullptr, request(2, {}, "", inner.callback()));
                        }));
    // The path may point into the state that the reset clears.
    std::snprintf(g_picker.name, sizeof g_picker.name, "%s", "/discs/a.cue");
    // The argument points into g_picker itself, so finishing has to take its own copy before
    // resetting; the callback would otherwise see the cleared buffer.
    builtin_picker_finish(g_picker.name);
    EXPECT_EQ(seen, "/discs/a.cue");
    EXPECT_TRUE(g_picker.open);
    EXPECT_EQ(g_picker.kind, 2);
    builtin_picker_finish(nullptr);
    EXPECT_EQ(inner.calls, 1);
    EXPECT_EQ(inner.path, std::nullopt);
    EXPECT_FALSE(g_picker.open);
    builtin_picker_finish("/x");  // nothing pending: no callback, no harm

    // An answer the callbacks could only hold cut is refused whole.
    Answer longer;
    open_builtin_picker(nullptr, request(1, {}, "", longer.callback()));
    // This makes 601 characters. The callback still runs once, so the caller is not left waiting,
    // but it gets null, and the whole path goes to stderr.
    const std::string path = "/" + std::string(600, 'p');
    testing::internal::CaptureStderr();
    builtin_picker_finish(path.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(longer.calls, 1);
    EXPECT_EQ(longer.path, std::nullopt);
    EXPECT_NE(err.find("[launcher] path too long: " + path + "\n"), std::string::npos) << err;
    open_builtin_picker(nullptr, request(1, {}, "", longer.callback()));
    // 511 characters, counting the slash, still arrive uncut, so the limit lies between this
    // length and the 601 refused above.
    builtin_picker_finish(("/" + std::string(510, 'q')).c_str());
    EXPECT_EQ(longer.path, std::optional<std::string>("/" + std::string(510, 'q')));
}

// Whole picker frames in a headless context: the body drawn in a plain
// window, clicks and keys through ImGui's input state.
class PickerFrames : public PickerEnv {
protected:
    // Slot numbers in ImGui's KeysDown array. Their values are arbitrary as long as they differ,
    // because SetUp ties each one to an ImGui key through KeyMap.
    enum { kEnter = 1, kEscape = 2, kTab = 3, kBackspace = 4, kDown = 5, kUp = 6, kSpace = 7 };
    // Sets up by hand what a platform back end would normally supply: display size, frame time and
    // key map. Clearing IniFilename keeps ImGui from reading or writing a settings file in the
    // working folder. The scale is applied before any frame because the click positions below are
    // worked out from the style and font size.
    void SetUp() override {
        PickerEnv::SetUp();
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(900, 700);
        io.DeltaTime = 1.0f / 60.0f;
        io.KeyMap[ImGuiKey_Enter] = kEnter;
        io.KeyMap[ImGuiKey_Escape] = kEscape;
        io.KeyMap[ImGuiKey_Tab] = kTab;
        io.KeyMap[ImGuiKey_Backspace] = kBackspace;
        io.KeyMap[ImGuiKey_DownArrow] = kDown;
        io.KeyMap[ImGuiKey_UpArrow] = kUp;
        io.KeyMap[ImGuiKey_Space] = kSpace;
        theme_ = launcher_theme_for_system("psx");
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
        tree_ = dir_ / "tree";
        // Under a *.cue filter the rows are 0 for sub, 1 for A.CUE and 2 for b.cue. Tests pass
        // these numbers to line(), so a new file or folder here can shift them.
        fs::create_directories(tree_ / "sub");
        touch(tree_ / "b.cue");
        touch(tree_ / "A.CUE");
        touch(tree_ / "c.bin");
        touch(tree_ / "sub" / "deep.cue");
    }
    void TearDown() override {
        ImGui::DestroyContext(ctx_);
        PickerEnv::TearDown();
    }
    // Draws one complete frame. The rectangle of the last item is Cancel's, and it is taken only
    // while the picker is open, so after a finish last_ keeps the position from the previous
    // frame. The colour stack must be back to zero, which catches a push without its pop. Keys are
    // released at the end, so a key set before the call is down for exactly one frame.
    void frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(760, 680));
        ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_builtin_rom_picker_contents(nullptr, theme_, false);
        if (g_picker.open) last_ = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());  // Cancel
        ImGui::End();
        EXPECT_EQ(GImGui->ColorStack.Size, 0);
        ImGui::Render();
        for (bool& k : ImGui::GetIO().KeysDown) k = false;
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // The pointer needs a frame at its place before the press, because ImGui works out the hovered
    // window at the start of a frame from what was drawn earlier. Press and release then get
    // separate frames, since an ordinary ImGui button reacts on release.
    void click(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        frame();  // what the press changed settles into the layout
    }
    // The second frame sees the key up again, so calling this repeatedly gives separate presses
    // rather than one key held down.
    void key(int k) {
        ImGui::GetIO().KeysDown[k] = true;
        frame();
        frame();
    }
    // The characters go to whichever text field is active in the next frame, so the field must
    // already have the focus.
    void type(const char* text) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame();
    }
    // ImGui builds a child window's full name from its parent's name, its own and an id, hence the
    // search for a part of it. Windows from earlier frames stay in the list, so Active picks the
    // one that was just drawn.
    ImGuiWindow* entries_window() {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::strstr(w->Name, "##builtin_picker_entries")) return w;
        return nullptr;
    }
    // A missing listing is recorded as a failure but does not stop the test; the empty rectangle
    // only lets the position helpers return something.
    ImRect entries() {
        if (ImGuiWindow* w = entries_window()) return w->Rect();
        ADD_FAILURE() << "no listing drawn";
        return ImRect();
    }
    // The centre of listing line `i`.
    ImVec2 line(int i) {
        // Scrolling is not counted, so this is right only while the listing is at its top. With,
        // say, 8 px of padding, a 13 px font and 4 px of spacing, row 2 has its centre at 8 + 2 *
        // 17 + 6.5 = 48.5 px below the listing's top edge.
        const ImGuiStyle& s = ImGui::GetStyle();
        const ImRect r = entries();
        return ImVec2(r.Min.x + 60.0f, r.Min.y + s.WindowPadding.y +
                                           float(i) * (ImGui::GetFontSize() + s.ItemSpacing.y) +
                                           ImGui::GetFontSize() * 0.5f);
    }
    // Measured leftwards from Cancel, whose rectangle frame() records, so at least one frame must
    // have been drawn with the picker open. The position does not depend on which label the button
    // shows.
    ImVec2 main_button() {
        return ImVec2(last_.Min.x - ImGui::GetStyle().ItemSpacing.x - 90.0f, last_.GetCenter().y);
    }
    ImVec2 cancel_button() { return last_.GetCenter(); }
    ImVec2 up_button() {
        // The button row sits directly above the listing. Its buttons are taken as 30 px high and
        // Up as 82 px wide, so 15 and 41 reach the centre; a change to those sizes in the picker
        // has to be followed here.
        const ImRect r = entries();
        return ImVec2(r.Min.x + 41.0f, r.Min.y - ImGui::GetStyle().ItemSpacing.y - 15.0f);
    }
    ImVec2 folder_field() {
        // One row above the buttons: two gaps, the 30 px button height and half the field's own
        // height up from the listing.
        const ImRect r = entries();
        return ImVec2(r.Min.x + 250.0f, r.Min.y - ImGui::GetStyle().ItemSpacing.y * 2.0f - 30.0f -
                                            ImGui::GetFrameHeight() * 0.5f);
    }
    ImVec2 name_field() {
        const ImRect r = entries();
        return ImVec2(r.Min.x + 300.0f,
                      r.Max.y + ImGui::GetStyle().ItemSpacing.y + ImGui::GetFrameHeight() * 0.5f);
    }

    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
    fs::path tree_;
    ImRect last_;
};

TEST_F(PickerFrames, clicking_a_file_selects_it_and_the_main_button_hands_it_over) {
    Answer got;
    open_builtin_picker(nullptr, request(0, {"*.cue"}, "Disc image", got.callback(), tree_.string()));
    // Positions are computed from what was last drawn, so the listing and Cancel must have been
    // through a frame before the first click. The other frame tests start the same way.
    frames(2);
    // sub, A.CUE, b.cue (c.bin is filtered out)
    click(line(2));
    EXPECT_EQ(std::string(g_picker.name), (tree_ / "b.cue").string());
    click(line(1));
    EXPECT_EQ(std::string(g_picker.name), (tree_ / "A.CUE").string());
    // The two clicks on rows only changed the name, the later one replacing the earlier; it is
    // this button that finishes the request.
    click(main_button());
    EXPECT_FALSE(g_picker.open);
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.path, std::optional<std::string>((tree_ / "A.CUE").string()));
}

// Escape answers as Cancel does, also with the name field holding the
// keyboard (it does as the picker opens) and in the wizard's host window.
TEST_F(PickerFrames, escape_cancels_the_picker) {
    // Each kind gets its own Answer and must close with exactly one call carrying null. The next
    // open then starts from a finished picker.
    for (const int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        Answer got;
        open_builtin_picker(nullptr, request(kind, {"*.cue"}, "Disc image", got.callback(), tree_.string()));
        frames(2);
        ASSERT_TRUE(g_picker.open);
        key(kEscape);
        EXPECT_FALSE(g_picker.open);
        EXPECT_EQ(got.calls, 1);
        EXPECT_EQ(got.path, std::nullopt);
    }
}

TEST_F(PickerFrames, folders_open_on_a_click_and_up_and_enter_navigate) {
    Answer got;
    open_builtin_picker(nullptr, request(2, {}, "", got.callback(), tree_.string()));
    frames(2);
    click(line(0));  // [Folder] sub
    // For a folder row a single click navigates, while on a file row it selects.
    EXPECT_EQ(fs::path(g_picker.folder), tree_ / "sub");
    click(up_button());
    EXPECT_EQ(fs::path(g_picker.folder), tree_);

    // A typed folder applies on Enter; a missing one says so, and the
    // listing then reports it cannot open it only when no other message shows.
    std::snprintf(g_picker.folder, sizeof g_picker.folder, "%s", (tree_ / "nowhere").c_str());
    frame();
    EXPECT_STREQ(g_picker.message, "Unable to open this folder.");
    click(folder_field());
    // Enter counts for the folder field only while that field is active, hence the click before
    // it.
    key(kEnter);
    EXPECT_STREQ(g_picker.message, "That folder does not exist or cannot be opened.");
    // Further frames try to list the missing folder again. The more specific message has to
    // survive them rather than be replaced by the listing's own.
    frames(2);
    EXPECT_STREQ(g_picker.message, "That folder does not exist or cannot be opened.");
    click(main_button());
    EXPECT_STREQ(g_picker.message, "Open an existing folder first.");
    EXPECT_TRUE(g_picker.open);
    // Enter on an existing folder clears the message.
    std::snprintf(g_picker.folder, sizeof g_picker.folder, "%s", (tree_ / "sub").c_str());
    // The buffer was written while the field was inactive, and this click then loads it. An active
    // ImGui text field edits a private copy, so text written from outside during an edit could be
    // lost.
    click(folder_field());
    key(kEnter);
    EXPECT_STREQ(g_picker.message, "");
    EXPECT_EQ(fs::path(g_picker.folder), tree_ / "sub");
    // Up from a missing folder still works.
    std::snprintf(g_picker.folder, sizeof g_picker.folder, "%s", (tree_ / "nowhere").c_str());
    click(ImVec2(cancel_button().x + 300.0f, cancel_button().y));  // off every item: the field lets go
    EXPECT_STREQ(g_picker.message, "Unable to open this folder.");
    // Up takes the parent of the path as text, so tree/nowhere leads to tree although nowhere does
    // not exist. The listing's message goes away with the move.
    click(up_button());
    EXPECT_EQ(fs::path(g_picker.folder), tree_);
    EXPECT_STREQ(g_picker.message, "");

    // Home goes to HOME; without HOME it does nothing.
    const ImVec2 home(up_button().x + 82.0f + ImGui::GetStyle().ItemSpacing.x, up_button().y);
    click(home);
    EXPECT_EQ(fs::path(g_picker.folder), dir_.path());
    // HOME is the temporary folder here and tree is its only entry, so row 0 is tree.
    click(line(0));  // [Folder] tree
    EXPECT_EQ(fs::path(g_picker.folder), tree_);
    ::unsetenv("HOME");
    platform::env_reset_cache_for_tests();
    click(home);
    EXPECT_EQ(fs::path(g_picker.folder), tree_);
    // A folder request hands over the folder currently shown, not a row that was selected.
    click(main_button());
    EXPECT_EQ(got.path, std::optional<std::string>(tree_.string()));
}

TEST_F(PickerFrames, a_long_listing_scrolls_to_the_row_that_keys_move_to) {
    // Without this flag ImGui does not let the arrow keys move between items.
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    const fs::path big = dir_ / "big";
    fs::create_directories(big);
    char name[32];
    for (int i = 0; i < 120; ++i) {
        // Zero padding makes name order the same as number order, so row i is the file numbered i.
        std::snprintf(name, sizeof name, "f%03d.cue", i);
        touch(big / name);
    }
    Answer got;
    open_builtin_picker(nullptr, request(0, {"*.cue"}, "", got.callback(), big.string()));
    frames(2);
    // Gives keyboard navigation its starting row. The listing has not scrolled yet, so line()
    // still applies.
    click(line(0));
    ASSERT_EQ(std::string(g_picker.name), (big / "f000.cue").string());
    ASSERT_NE(entries_window(), nullptr);
    // Where row `i` sits inside the scrolled listing, as seen by the listing.
    auto row_in_view = [&](int i) {
        ImGuiWindow* w = entries_window();
        if (!w) return false;
        const float step = ImGui::GetTextLineHeightWithSpacing();
        // Both edges are in content coordinates, as Scroll.y is. The row counts as visible only
        // when its full text height lies between the scroll offset and the offset plus the inner
        // height; half a pixel allows for rounding.
        const float top = ImGui::GetStyle().WindowPadding.y + float(i) * step;
        const float bottom = top + ImGui::GetTextLineHeight();
        return top >= w->Scroll.y - 0.5f && bottom <= w->Scroll.y + w->InnerRect.GetHeight() + 0.5f;
    };
    // Presses add up across the moves: 0 + 70 = 70, 70 + 49 = 119, the last row, 119 - 30 = 89 and
    // 89 - 89 = 0. Both ends of the list are reached that way.
    struct Move {
        int key, presses, row;
    } moves[] = {{kDown, 70, 70}, {kDown, 49, 119}, {kUp, 30, 89}, {kUp, 89, 0}};
    for (const Move& mv : moves) {
        for (int i = 0; i < mv.presses; ++i) key(mv.key);
        // Moving alone does not show which row has the focus. Space activates that row, which puts
        // its path into the name field where it can be checked.
        key(kSpace);
        std::snprintf(name, sizeof name, "f%03d.cue", mv.row);
        EXPECT_EQ(std::string(g_picker.name), (big / name).string()) << mv.row;
        EXPECT_TRUE(row_in_view(mv.row)) << mv.row << " scrolled to " << entries_window()->Scroll.y;
    }
    // Back on row 0 the listing must have scrolled less than one row from the top.
    EXPECT_LT(entries_window()->Scroll.y, ImGui::GetTextLineHeightWithSpacing());
    EXPECT_EQ(got.calls, 0);
}

// c.bin exists but does not match the filter, gone.cue matches but does not exist, and sub exists
// but is a folder. Each is refused in its own way to fail, yet the text varies only with whether
// the request has a label.
TEST_F(PickerFrames, open_file_messages) {
    struct Case {
        std::string label, name, want;
    } cases[] = {
        {"Disc image (.cue)", (tree_ / "c.bin").string(),
         "Select an existing file matching: Disc image (.cue)"},
        {"", (tree_ / "gone.cue").string(), "Select an existing file of the right type."},
        {"", (tree_ / "sub").string(), "Select an existing file of the right type."},
        {"", "", "Select an existing file of the right type."},
    };
    for (const Case& c : cases) {
        Answer got;
        open_builtin_picker(nullptr, request(0, {"*.cue"}, c.label, got.callback(), tree_.string()));
        // Turned off before the first frame, so the name field does not take the keyboard and the
        // name is simply the one written into the buffer.
        g_picker.focus_name = false;
        std::snprintf(g_picker.name, sizeof g_picker.name, "%s", c.name.c_str());
        frames(2);
        click(main_button());
        EXPECT_EQ(std::string(g_picker.message), c.want) << c.name;
        EXPECT_TRUE(g_picker.open);
        click(cancel_button());
        EXPECT_FALSE(g_picker.open);
        // One call in total, from Cancel, which shows that the refusal before it did not answer
        // the request.
        EXPECT_EQ(got.calls, 1);
        EXPECT_EQ(got.path, std::nullopt);
    }
}

// Typing works without a click because the name field is focused on opening. A bare name is joined
// to the folder shown. The same Answer serves both requests, so calls counts on: 1 after the new
// file, 2 after the overwrite.
TEST_F(PickerFrames, saving_joins_bare_names_and_overwriting_takes_two_presses) {
    Answer got;
    open_builtin_picker(nullptr, request(1, {"*.mcd"}, "Memory card", got.callback(), tree_.string()));
    frames(2);  // the name field has the keyboard focus from the start
    type("card2.mcd");
    EXPECT_STREQ(g_picker.name, "card2.mcd");
    click(main_button());
    EXPECT_EQ(got.path, std::optional<std::string>((tree_ / "card2.mcd").string()));

    // An existing file arms Overwrite first; an edit disarms it.
    open_builtin_picker(nullptr, request(1, {}, "", got.callback(), tree_.string()));
    frames(2);
    type("b.cue");
    click(main_button());
    EXPECT_TRUE(g_picker.overwrite_armed);
    EXPECT_STREQ(g_picker.message, "That file already exists. Press Overwrite to replace it.");
    // The press on the button took the focus away from the name field, so it needs a click before
    // it accepts text again.
    click(name_field());
    type("x");
    EXPECT_FALSE(g_picker.overwrite_armed);
    ImGui::GetIO().KeysDown[kBackspace] = true;
    frames(2);
    EXPECT_STREQ(g_picker.name, "b.cue");
    // The name is b.cue once more, but the edit has cancelled the earlier confirmation. This press
    // only arms it again, which the unchanged call count shows, and the next one hands the path
    // over.
    click(main_button());
    EXPECT_TRUE(g_picker.overwrite_armed);
    EXPECT_EQ(got.calls, 1);
    click(main_button());
    EXPECT_EQ(got.calls, 2);
    EXPECT_EQ(got.path, std::optional<std::string>((tree_ / "b.cue").string()));
}

TEST_F(PickerFrames, save_refusals_and_absolute_names) {
    const fs::path other = dir_ / "other";
    fs::create_directories(other);
    // A relative name is resolved against the folder shown and may pass through a subfolder; an
    // absolute one ignores that folder. Either way the parent folder must exist, since saving does
    // not create it.
    struct Case {
        std::string name;
        std::optional<std::string> want;  // else the message
        const char* message;
    } cases[] = {
        {"", std::nullopt, "Type a file name to save as."},
        {"dir/", std::nullopt, "Type a file name to save as."},
        {"sub", std::nullopt, "Type a file name to save as."},  // an existing folder is never replaced
        {"nowhere/x.mcd", std::nullopt, "That folder does not exist."},
        {(other / "abs.mcd").string(), (other / "abs.mcd").string(), ""},
        {"sub/new.mcd", (tree_ / "sub" / "new.mcd").string(), ""},
    };
    for (const Case& c : cases) {
        Answer got;
        open_builtin_picker(nullptr, request(1, {}, "", got.callback(), tree_.string()));
        g_picker.focus_name = false;
        std::snprintf(g_picker.name, sizeof g_picker.name, "%s", c.name.c_str());
        frames(2);
        click(main_button());
        EXPECT_EQ(got.path, c.want) << c.name;
        // A refused request has not been answered, so path is empty just as it would be after a
        // cancel. The message is what shows that the button was pressed and why it refused.
        if (!c.want) {
            EXPECT_STREQ(g_picker.message, c.message) << c.name;
            EXPECT_FALSE(g_picker.overwrite_armed) << c.name;
        }
        // Refused cases leave the picker open with a callback that points at got, which ends with
        // this iteration. Clearing the state drops that callback first.
        g_picker = BuiltinPickerState();
    }
}

// The modal in a real window: ImGui's SDL and OpenGL 3 back ends on the
// software GL driver, read back and compared with a reviewed golden.
TEST(BuiltinPickerWindow, the_modal_matches_its_golden) {
    if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    constexpr int kW = 800, kH = 720;
    karvo_test::XvfbDisplay xvfb;
    std::string why;
    ASSERT_TRUE(xvfb.start(&why, "1280x1024x24", 120)) << why;
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // The variables have to be in place before the window is opened: SDL chooses its video driver
    // when video starts, and the GL library looks for the software setting when it loads. Software
    // rendering keeps the pixels independent of the machine's graphics hardware.
    platform::env_reset_cache_for_tests();

    // Relative paths keep the drawn folder the same wherever the test runs.
    karvo_test::TempDir dir;
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir.path());
    fs::create_directories("discs/Saves");
    fs::create_directories("discs/bios");
    for (const char* f : {"Game (Disc 1).cue", "Game (Disc 1).bin", "GAME (DISC 2).CUE", "notes.txt"})
        touch(fs::path("discs") / f);
    Answer got;
    PickRequest req = request(0, {"*.cue"}, "Disc image (.cue)", got.callback(), "discs/Game (Disc 1).cue");
    req.title = "Select game file";
    open_builtin_picker(nullptr, std::move(req));

    LauncherPlatform p{};
    {
        karvo_test::X11LeakPause pause;
        testing::internal::CaptureStderr();
        const bool opened = launcher_platform_open(&p, "picker", kW, kH);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(opened);
    }
    // The window's size may settle only after X events have been handled, so this polls up to 100
    // times with 5 ms between, about half a second, and the assertions below then decide.
    for (int i = 0; i < 100 && p.pixel_height != kH; ++i) {
        SDL_PumpEvents();
        SDL_Delay(5);
        launcher_platform_refresh_metrics(&p);
    }
    ASSERT_EQ(p.pixel_width, kW);
    ASSERT_EQ(p.pixel_height, kH);
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    {
        karvo_test::X11LeakPause pause;
        ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(p.window, p.context));
        ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
    }
    LauncherTheme th = launcher_theme_for_system("psx");
    testing::internal::CaptureStderr();
    // The OpenGL back end creates its font texture on its first new frame, so style and scale are
    // settled before the loop starts.
    launcher_ui::apply_scale(th, 1.0f, nullptr, nullptr, nullptr, nullptr);
    testing::internal::GetCapturedStderr();
    // GL entry points are looked up by name, which needs the context that launcher_platform_open
    // made. All of them are checked before the first is called.
    auto viewport = reinterpret_cast<void (*)(int, int, int, int)>(psdl::GL_GetProcAddress("glViewport"));
    auto clear_color =
        reinterpret_cast<void (*)(float, float, float, float)>(psdl::GL_GetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<void (*)(unsigned)>(psdl::GL_GetProcAddress("glClear"));
    auto pixel_store = reinterpret_cast<void (*)(unsigned, int)>(psdl::GL_GetProcAddress("glPixelStorei"));
    auto read_pixels = reinterpret_cast<void (*)(int, int, int, int, unsigned, unsigned, void*)>(
        psdl::GL_GetProcAddress("glReadPixels"));
    ASSERT_TRUE(viewport && clear_color && clear && pixel_store && read_pixels);

    // Several frames: the popup opens, then settles its automatic height;
    // the pointer stays outside so nothing is hovered.
    for (int f = 0; f < 6; ++f) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) ImGui_ImplSDL2_ProcessEvent(&e);
        {
            karvo_test::X11LeakPause pause;
            ImGui_ImplOpenGL3_NewFrame();
        }
        ImGui_ImplSDL2_NewFrame();
        // Set after the SDL back end's own new frame, which fills in size, time and pointer from
        // the real window and clock. Overwriting them makes every run draw the same frames; set
        // earlier, they would be lost.
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(float(kW), float(kH));
        io.DisplayFramebufferScale = ImVec2(1, 1);
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = ImVec2(-1000, -1000);
        ImGui::NewFrame();
        draw_builtin_picker_modal(nullptr, th);
        ImGui::Render();
        // Lasts to the end of the iteration and so covers the GL calls. No buffers are swapped
        // afterwards, which leaves the last iteration's drawing in place for the readback.
        karvo_test::X11LeakPause pause;
        viewport(0, 0, kW, kH);
        clear_color(th.window_bg[0], th.window_bg[1], th.window_bg[2], 1.0f);
        clear(0x4000);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    // Drawing alone must not answer the request or change the preselected name. The name stays
    // relative, just as it was passed in.
    EXPECT_TRUE(g_picker.open);
    EXPECT_EQ(got.calls, 0);
    EXPECT_EQ(std::string(g_picker.name), "discs/Game (Disc 1).cue");

    karvo_e2e::Frame f;
    f.width = kW;
    f.height = kH;
    f.rgb.resize(size_t(kW) * kH * 3);
    std::vector<uint8_t> rows(f.rgb.size());
    // Rows are then packed without padding, matching the buffer of 800 * 720 * 3 = 1,728,000
    // bytes. A row of 2400 bytes also fits the default alignment of 4, but another width might not
    // and would then write past the end.
    pixel_store(0x0D05 /* GL_PACK_ALIGNMENT */, 1);
    read_pixels(0, 0, kW, kH, 0x1907 /* GL_RGB */, 0x1401 /* GL_UNSIGNED_BYTE */, rows.data());
    // OpenGL returns the bottom row first, while the frame is stored from the top, so row 0 is
    // copied from row 719.
    for (int y = 0; y < kH; ++y)
        std::memcpy(&f.rgb[size_t(y) * kW * 3], &rows[size_t(kH - 1 - y) * kW * 3], size_t(kW) * 3);
    // The reference image is read from the source tree, while output from a mismatch goes to the
    // build tree, away from the reviewed file.
    EXPECT_EQ(karvo_e2e::check_golden(f, karvo_test::source_dir() / "tests/launcher/golden",
                                      "builtin_picker_modal", karvo_test::binary_dir() / "golden_failures"),
              "");

    // The request is still open and its callback points at got, so it is dropped before got goes
    // out of scope.
    g_picker = BuiltinPickerState();
    {
        karvo_test::X11LeakPause pause;
        // The back ends go first, while both the ImGui context they belong to and the GL context
        // holding their objects still exist. Then the ImGui context is destroyed, and the window
        // last.
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
    }
    ImGui::DestroyContext(ctx);
    launcher_platform_close(&p);
    fs::current_path(old_cwd);
}

}  // namespace
