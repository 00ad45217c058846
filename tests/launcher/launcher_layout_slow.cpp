// The launcher as a user sizes it, under Xvfb: every page at the default
// 1100x880 window and at the 820x600 the launcher opens at least, and the
// built-in picker at 994x669 and 820x600, each shot and checked against the
// layout probe's rectangles: no control reaches past what it is drawn in,
// no label is cut in its frame. The program's folder holds the bundled mod
// packages and one with a broken manifest, as an installed program would.
// Skipped when Xvfb or the program is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_harness.h"
#include "support/launcher_program.h"
#include "support/program_copy.h"
#include "support/test_files.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

struct Size {
    int w, h;
    std::string text() const { return std::to_string(w) + "x" + std::to_string(h); }
};

// One line of a layout file: a control (or a note about one).
struct Control {
    std::string head, kind, window, label;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

std::vector<Control> read_layout(const fs::path& file) {
    std::vector<Control> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, '\t')) f.push_back(part);
        if (f.size() < 5) continue;
        Control c;
        c.head = f[0], c.kind = f[1], c.window = f[2], c.label = f[3];
        std::sscanf(f[4].c_str(), "%f %f %f %f", &c.x0, &c.y0, &c.x1, &c.y1);
        out.push_back(c);
    }
    return out;
}

// "" when the layout holds controls and no note, else the notes.
std::string clipped(const std::vector<Control>& layout) {
    if (layout.empty()) return "no controls recorded";
    std::string notes;
    for (const Control& c : layout)
        if (c.head == "clipped")
            notes += c.kind + " in " + c.window + " '" + c.label + "' at " + std::to_string(int(c.x0)) + "," +
                     std::to_string(int(c.y0)) + "-" + std::to_string(int(c.x1)) + "," +
                     std::to_string(int(c.y1)) + "\n";
    return notes;
}

const Control* find(const std::vector<Control>& layout, const std::string& label) {
    for (const Control& c : layout)
        if (c.head == "item" && c.label == label) return &c;
    return nullptr;
}

// A control whose label starts with `text` (a list row: name, then version).
const Control* find_starting(const std::vector<Control>& layout, const std::string& text) {
    for (const Control& c : layout)
        if (c.head == "item" && c.label.compare(0, text.size() + 1, text + " ") == 0) return &c;
    return nullptr;
}

// The control showing `path` whole, or cut in the middle: its start and end
// around "...".
const Control* find_path(const std::vector<Control>& layout, const std::string& path) {
    for (const Control& c : layout) {
        if (c.head != "item") continue;
        if (c.label == path) return &c;
        const size_t dots = c.label.find("...");
        if (dots == std::string::npos) continue;
        const std::string head = c.label.substr(0, dots), tail = c.label.substr(dots + 3);
        if (head.size() + tail.size() < path.size() && path.compare(0, head.size(), head) == 0 &&
            path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
            return &c;
    }
    return nullptr;
}

std::string centre(const Control& c) {
    return std::to_string(int((c.x0 + c.x1) / 2)) + "," + std::to_string(int((c.y0 + c.y1) / 2));
}

class LauncherLayout : public karvo_test::LauncherProgramTest {
protected:
    void SetUp() override {
        LauncherProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        karvo_test::copy_demo_disc(dir());
        const fs::path bundled = karvo_test::binary_dir() / "mods" / "bundled";
        if (!fs::is_directory(bundled)) GTEST_SKIP() << "the bundled mod packages are not built: " << bundled;
        fs::create_directories(dir() / "mods" / "bundled");
        fs::copy(bundled, dir() / "mods" / "bundled", fs::copy_options::recursive);
        const fs::path broken = dir() / "mods" / "installed" / "broken.pkg" / "1.0.0" / "manifest.toml";
        fs::create_directories(broken.parent_path());
        std::ofstream(broken) << "format_version = [";
        shots_ = dir() / "shots";
        fs::create_directories(shots_);
    }
    // Runs `script` (then quit) to its end; false with the output on failure.
    void run(const std::string& script, const std::vector<std::string>& env = {}) {
        ASSERT_LT(script.size(), 2000u) << "the UI script would be cut";
        std::string why;
        ASSERT_TRUE(start({}, script + ";quit", &why, env)) << why;
        const platform::ExitStatus st = wait(120000);
        ASSERT_FALSE(st.timed_out) << output();
        ASSERT_TRUE(said(kClosedLine)) << output();
    }
    fs::path shot(const std::string& name) const { return shots_ / (name + ".png"); }
    fs::path layout(const std::string& name) const { return shots_ / (name + ".txt"); }
    // The shot exists at the window's size.
    void expect_shot(const std::string& name, const Size& s) {
        karvo_e2e::Frame f;
        ASSERT_TRUE(karvo_e2e::read_png(shot(name), f)) << shot(name) << "\n" << output();
        EXPECT_EQ(f.width, unsigned(s.w)) << name;
        EXPECT_EQ(f.height, unsigned(s.h)) << name;
    }
    // Shot and layout commands for the frame on screen.
    std::string capture(const std::string& name) const {
        return ";shot:" + shot(name).string() + ";layout:" + layout(name).string();
    }
    // A start without any desktop file picker on PATH.
    // No folder on the search path holds a picker (zenity may be installed in /usr/bin).
    std::vector<std::string> no_desktop_picker() const { return {"PATH=/nonexistent"}; }

    fs::path shots_;
};

constexpr const char* kPages[] = {"dashboard", "settings", "controller", "mods", "assist_tools", "credits"};

TEST_F(LauncherLayout, every_page_fits_at_the_default_and_the_smallest_window) {
    for (const Size& s : {Size{1100, 880}, Size{820, 600}}) {
        SCOPED_TRACE(s.text());
        // The pointer goes to a corner first, so no tooltip covers a shot.
        std::string script = "size:" + s.text() + ";wait:5;settle;click:4,4;wait:3";
        for (const char* page : kPages)
            script += std::string(";view:") + page + ";wait:4" + capture(s.text() + "_" + page);
        run(script);
        std::map<std::string, std::vector<Control>> pages;
        for (const char* page : kPages) {
            const std::string name = s.text() + "_" + page;
            expect_shot(name, s);
            pages[page] = read_layout(layout(name));
            EXPECT_EQ(clipped(pages[page]), "") << page;
        }
        // The header offers the pages the host has.
        for (const char* button : {"Settings", "Mods", "Assist Tools"})
            EXPECT_NE(find(pages["dashboard"], button), nullptr) << button;
        EXPECT_EQ(find(pages["dashboard"], "Credits"), nullptr);  // no credits text for the demo
        // The broken package is listed above the features.
        EXPECT_NE(find(pages["mods"], "1 mod package could not be loaded"), nullptr);
        const std::string folder = (dir() / "mods" / "installed" / "broken.pkg" / "1.0.0").string();
        EXPECT_NE(find_path(pages["mods"], folder), nullptr) << folder;
        EXPECT_NE(find(pages["credits"], "Credits have not been supplied for this title."), nullptr);
        EXPECT_NE(find(pages["assist_tools"], "Enable Assist Tools / Cheats"), nullptr);
        EXPECT_NE(find(pages["settings"], "OpenGL (Recommended)"), nullptr);

        // The installed-packages list holds the six bundled packages (every
        // row is laid out there, in view or not).
        const Control* packages = find(pages["mods"], "Installed packages");
        ASSERT_NE(packages, nullptr);
        run("size:" + s.text() + ";wait:5;settle;view:mods;wait:4;click:" + centre(*packages) + ";wait:4" +
            capture(s.text() + "_packages"));
        const std::vector<Control> list = read_layout(layout(s.text() + "_packages"));
        EXPECT_EQ(clipped(list), "");
        for (const char* name :
             {"8 MiB RAM", "Bezel artwork", "Disc speed", "Fast loading", "HD textures", "Precision geometry"})
            EXPECT_NE(find_starting(list, name), nullptr) << name;
    }
}

// A broken package under a deep folder (a long home path): its path keeps
// one line, cut in the middle with the whole path in a tooltip, and the
// installed-packages list below keeps its room at the smallest window.
TEST_F(LauncherLayout, a_long_broken_package_path_leaves_the_packages_list_its_room) {
    fs::remove_all(dir() / "mods" / "installed" / "broken.pkg");
    const fs::path folder = dir() / "mods" / "installed" / ("broken-" + std::string(110, 'p') + ".pkg") / "1.0.0";
    fs::create_directories(folder);
    std::ofstream(folder / "manifest.toml") << "format_version = [";
    const std::string full = folder.string();
    ASSERT_GT(full.size(), 130u);
    const Size s{820, 600};
    run("size:" + s.text() + ";wait:5;settle;click:4,4;wait:3;view:mods;wait:4" + capture("long_mods"));
    const std::vector<Control> page = read_layout(layout("long_mods"));
    EXPECT_EQ(clipped(page), "");
    EXPECT_EQ(find(page, full), nullptr) << "the whole path would not fit on its line";
    const Control* path = find_path(page, full);
    ASSERT_NE(path, nullptr) << "no shortened path on the page";
    EXPECT_EQ(path->label.substr(path->label.size() - 6), "/1.0.0") << path->label;
    EXPECT_LT(path->y1 - path->y0, 30.0f) << "one line";
    const Control* packages = find(page, "Installed packages");
    ASSERT_NE(packages, nullptr);
    // The pointer rests on the path long enough for its tooltip, then the list.
    run("size:" + s.text() + ";wait:5;settle;view:mods;wait:4;click:" + centre(*path) + ";wait:60" +
        capture("long_tooltip") + ";click:" + centre(*packages) + ";wait:4" + capture("long_packages"));
    expect_shot("long_tooltip", s);
    EXPECT_NE(find(read_layout(layout("long_tooltip")), full), nullptr) << "the tooltip holds the whole path";
    const std::vector<Control> list = read_layout(layout("long_packages"));
    EXPECT_EQ(clipped(list), "");
    for (const char* name :
         {"8 MiB RAM", "Bezel artwork", "Disc speed", "Fast loading", "HD textures", "Precision geometry"})
        EXPECT_NE(find_starting(list, name), nullptr) << name;
    const Control* first = find_starting(list, "8 MiB RAM");
    ASSERT_NE(first, nullptr);
    EXPECT_LT(first->y1, float(s.h)) << "the first package row is on screen";
}

// "Build Native Program…" clicked on the game panel: the page's generate
// button is in view without scrolling, above the button row, and drawn as
// the way forward; the page above it scrolls, the row stays in the window.
TEST_F(LauncherLayout, the_native_build_page_shows_its_generate_button_without_scrolling) {
    constexpr const char* kGenerate = "Generate BIOS + game C & rebuild";
    for (const Size& s : {Size{1100, 880}, Size{820, 600}}) {
        SCOPED_TRACE(s.text());
        const std::string at = s.text() + "_native_";
        run("size:" + s.text() + ";wait:5;settle;click:4,4;wait:3" + capture(at + "dash"));
        const Control* offer = find(read_layout(layout(at + "dash")), "Build Native Program…");
        ASSERT_NE(offer, nullptr) << "no native build offer on the game panel";
        run("size:" + s.text() + ";wait:5;settle;click:" + centre(*offer) + ";wait:8;click:4,4;wait:3" +
            capture(at + "page"));
        expect_shot(at + "page", s);
        const std::vector<Control> page = read_layout(layout(at + "page"));
        EXPECT_EQ(clipped(page), "");
        const Control* title = find(page, "Build the native program");
        const Control* generate = find(page, kGenerate);
        ASSERT_NE(title, nullptr);
        ASSERT_NE(generate, nullptr);
        // Drawn in the modal itself, not in the page that scrolls above it.
        EXPECT_EQ(generate->window.find("##setup_body"), std::string::npos) << generate->window;
        EXPECT_NE(title->window.find("##setup_body"), std::string::npos) << title->window;
        EXPECT_GE(generate->y0, 0.0f);
        EXPECT_LE(generate->y1, float(s.h));
        // "Confirm Disc", or "Confirm BIOS and Disc" with a BIOS in use.
        const Control* confirm = find_starting(page, "Confirm");
        ASSERT_NE(confirm, nullptr);
        for (const Control* b : {find(page, "Back"), confirm, find(page, "Quit")}) {
            ASSERT_NE(b, nullptr);
            const std::string& label = b->label;
            EXPECT_GE(b->y0, generate->y1) << label << " is not below the generate button";
            EXPECT_LE(b->y1, float(s.h)) << label;
        }
        // The generate button wears the accent; the confirm button does not.
        karvo_e2e::Frame f;
        ASSERT_TRUE(karvo_e2e::read_png(shot(at + "page"), f));
        auto blue_at = [&f](const Control& c) {
            const unsigned x = unsigned(c.x0 + 4.0f), y = unsigned((c.y0 + c.y1) / 2.0f);
            const uint8_t* p = &f.rgb[(size_t(y) * f.width + x) * 3];
            return int(p[2]) - int(p[0]);
        };
        EXPECT_GT(blue_at(*generate), 120) << "the generate button is not filled with the accent";
        EXPECT_LT(blue_at(*confirm), 60);
    }
}

TEST_F(LauncherLayout, the_built_in_picker_fits_and_escape_cancels_it) {
    for (const Size& s : {Size{994, 669}, Size{820, 600}}) {
        SCOPED_TRACE(s.text());
        const std::string at = s.text() + "_";
        // Where the two requests start: the game panel's built-in browse and
        // the Mods page's install button.
        run("size:" + s.text() + ";wait:5;settle;click:4,4;wait:3" + capture(at + "dash") +
                ";view:mods;wait:4" + capture(at + "mods"),
            no_desktop_picker());
        const std::vector<Control> dash = read_layout(layout(at + "dash"));
        const std::vector<Control> mods = read_layout(layout(at + "mods"));
        const char* notice = "No desktop file picker (zenity/kdialog) found.";
        ASSERT_NE(find(dash, notice), nullptr);
        const Control* browse = find(dash, "Browse For Disc (built-in)");
        const Control* install = find(mods, "Install .dazore");
        ASSERT_NE(browse, nullptr);
        ASSERT_NE(install, nullptr);

        run("size:" + s.text() + ";wait:5;settle;click:" + centre(*browse) + ";wait:5" + capture(at + "disc") +
                ";key:escape;wait:4" + capture(at + "escaped") + ";view:mods;wait:4;click:" + centre(*install) +
                ";wait:5" + capture(at + "package"),
            no_desktop_picker());
        for (const char* name : {"disc", "escaped", "package"}) expect_shot(at + name, s);
        const std::vector<Control> disc = read_layout(layout(at + "disc"));
        const std::vector<Control> escaped = read_layout(layout(at + "escaped"));
        const std::vector<Control> package = read_layout(layout(at + "package"));
        for (const auto* l : {&disc, &package}) {
            EXPECT_EQ(clipped(*l), "");
            // Both buttons whole and on the screen.
            for (const char* button : {"Use selected file", "Cancel"}) {
                const Control* b = find(*l, button);
                ASSERT_NE(b, nullptr) << button;
                EXPECT_GE(b->x0, 0.0f) << button;
                EXPECT_LE(b->x1, float(s.w)) << button;
                EXPECT_LE(b->y1, float(s.h)) << button;
            }
        }
        EXPECT_NE(find(disc, "Select Disc"), nullptr);
        EXPECT_NE(find(package, "Install Mod Package"), nullptr);
        // Escape closed the picker; the notice still says why it is built in.
        EXPECT_EQ(find(escaped, "Use selected file"), nullptr);
        EXPECT_NE(find(escaped, notice), nullptr);
        EXPECT_EQ(find(escaped, "The desktop file picker could not run."), nullptr);
    }
}

}  // namespace
