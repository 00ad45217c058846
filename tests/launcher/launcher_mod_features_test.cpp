// The feature page over a recording C provider, in a headless ImGui context:
// the order and groups, the selection rules, Disable all with its reverse
// undo, option headings, links and texts drawn as data; and one reviewed
// screenshot in a real window under Xvfb.
#include "launcher/screens/mod_features.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/directory_links.h"
#include "launcher/screens/toolkit.h"
#include "platform/env.h"
#include "platform/sdl/psx_sdl.h"
#include "support/e2e_harness.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;

// N is deduced from the array, so snprintf gets the true size: text longer than N - 1 bytes is cut
// and the result still ends in a zero byte. The text goes in as an argument to "%s", so percent
// signs in it are copied literally.
template <size_t N>
void put(char (&out)[N], const std::string& s) {
    std::snprintf(out, N, "%s", s.c_str());
}

// A provider that keeps its features in memory and records every switch as
// "off pkg/id" or "on pkg/id"; switch call number `fail_on` (1-based) fails.
struct Recorder {
    // Value-initialised, so slots the constructor does not fill, such as the three resource slots,
    // stay null until a test assigns them.
    VantoLauncherCModProvider table{};
    std::vector<VantoLauncherCModFeature> features;
    std::vector<VantoLauncherCModOption> options;  // of every feature
    std::vector<std::string> calls;
    // Zero refuses nothing: a call is recorded before the comparison, so the count is at least 1
    // by then.
    int fail_on = 0;
    std::string error_text;
    std::string error_after_undo;  // what error() says once an undo call ran

    // Turns the void pointer given to a slot back into the recorder. The slots are lambdas without
    // captures, as a C function pointer requires, so ctx is their one way to the state.
    static Recorder& of(void* ctx) { return *static_cast<Recorder*>(ctx); }
    // Stores `this` in the table, so the recorder must stay where it was built: the table inside a
    // copy would still point at the first object.
    Recorder() {
        table.ctx = this;
        table.feature_count = [](void* c) { return int32_t(of(c).features.size()); };
        table.feature_get = [](void* c, int32_t i, VantoLauncherCModFeature* out) -> int32_t {
            Recorder& r = of(c);
            // The negative test comes first because the cast to size_t would turn -1 into a huge
            // index. Out-of-range calls return 0 and leave *out untouched.
            if (i < 0 || size_t(i) >= r.features.size()) return 0;
            *out = r.features[size_t(i)];
            return 1;
        };
        // Ignores the package and feature ids, so whichever feature is asked about gives the same
        // options.
        table.feature_option_get = [](void* c, const char*, const char*, int32_t i,
                                      VantoLauncherCModOption* out) -> int32_t {
            Recorder& r = of(c);
            if (i < 0 || size_t(i) >= r.options.size()) return 0;
            *out = r.options[size_t(i)];
            return 1;
        };
        table.feature_enable = [](void* c, const char* pkg, const char* id, int32_t on) -> int32_t {
            Recorder& r = of(c);
            // Recorded before the refusal test, so a refused switch is in `calls` too and its
            // place there is its call number. With fail_on = 3 the third entry is the refused one,
            // and its feature keeps its old state.
            r.calls.push_back(std::string(on ? "on " : "off ") + pkg + "/" + id);
            if (int(r.calls.size()) == r.fail_on) return 0;
            // Takes effect on a successful "on" call. During Disable all the "on" calls are the
            // undo, so the error text changes between the refusal and the end of the operation.
            if (on && !r.error_after_undo.empty()) r.error_text = r.error_after_undo;
            // Goes through the whole list without stopping, so features that share package and id
            // switch together.
            for (VantoLauncherCModFeature& f : r.features)
                if (std::strcmp(f.package_id, pkg) == 0 && std::strcmp(f.id, id) == 0) f.enabled = on ? 1 : 0;
            return 1;
        };
        table.feature_set_option = [](void*, const char*, const char*, const char*, const char*) -> int32_t {
            return 1;
        };
        // The pointer leads into error_text itself, so it can go stale as soon as that string is
        // assigned again.
        table.error = [](void* c) { return of(c).error_text.c_str(); };
    }
    // Returns a reference into the vector, and the next add() may move the elements. Finish all
    // writes through it before adding another feature.
    VantoLauncherCModFeature& add(const std::string& pkg, const std::string& id, const std::string& group,
                                  const std::string& name, bool enabled = true, bool hidden = false) {
        VantoLauncherCModFeature f{};
        put(f.package_id, pkg);
        put(f.package_name, pkg + " pack");
        put(f.package_version, "1.0");
        put(f.id, id);
        put(f.group, group);
        put(f.name, name);
        f.enabled = enabled;
        f.hidden = hidden;
        features.push_back(f);
        return features.back();
    }
    // Adds one option to the shared list and gives the new total to the features present at that
    // moment. A feature added later keeps option_count 0 until option() runs again, so add the
    // features first.
    void option(const std::string& id, const std::string& group) {
        VantoLauncherCModOption o{};
        put(o.id, id);
        put(o.label, id);
        put(o.group, group);
        put(o.value, "false");
        options.push_back(o);
        for (VantoLauncherCModFeature& f : features) f.option_count = uint32_t(options.size());
    }
};

// A headless context drawing the page in one window per frame, keeping the
// text ImGui rendered for the checks.
class Frames {
public:
    // Does by hand what a platform backend would do: display size and frame time are set here
    // because NewFrame needs them. A null IniFilename keeps ImGui from loading or saving window
    // settings, so no layout carries over between runs, and the far-off mouse position hovers
    // nothing.
    Frames() {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(960, 640);
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = ImVec2(-1000, -1000);
        theme_ = launcher_theme_for_system("psx");
        // Whatever apply_scale writes to stderr is captured and dropped, which keeps it out of the
        // test output.
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
    }
    ~Frames() { ImGui::DestroyContext(ctx_); }
    // Runs one complete ImGui frame and leaves its text in text_, replacing that of the frame
    // before. The model may be null, as the first test uses it.
    void frame(LauncherModel* m) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(960, 640));
        ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoDecoration);
        // Logging has to start after Begin and before the page draws, or text would be missed.
        // ImGui logs a button as "[ label ]", which is the form some tests search for.
        ImGui::LogToBuffer();
        draw_mod_features(m, &theme_);
        // Copied before LogFinish, which empties the buffer.
        text_ = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        // A size of zero shows that the page popped every style colour it pushed; a leftover would
        // tint whatever is drawn next.
        EXPECT_EQ(GImGui->ColorStack.Size, 0);
        ImGui::Render();
    }
    // Four frames make one click: hover, press, release, then mouse away. An ImGui button fires on
    // release while still hovered, so the action runs in the third frame and text_ and the probe
    // come from the fourth, which shows the outcome. Positions come from the probe, so a frame
    // must have been drawn before the first click.
    void click(LauncherModel* m, ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame(m);
        io.MouseDown[0] = true;
        frame(m);
        io.MouseDown[0] = false;
        frame(m);
        io.MousePos = ImVec2(-1000, -1000);
        frame(m);
    }
    bool shows(const std::string& s) const { return text_.find(s) != std::string::npos; }

    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
    std::string text_;
};

// Gives each test a fresh recorder, model and context. The model holds a pointer to rec_.table, so
// a test can change a slot or switch between frames and the next frame sees it. Members are
// destroyed in reverse order: the context goes first and the recorder last, after the model that
// points to it.
class FeaturePage : public ::testing::Test {
protected:
    void SetUp() override {
        m_ = std::make_unique<LauncherModel>();
        m_->mod_provider = &rec_.table;
    }
    // Returns provider indices in sorted order. The list is kept in a local while its items, which
    // are pointers, are read. Building it can also move mod_feature_selected in the model.
    std::vector<int32_t> order() {
        std::vector<int32_t> out;
        const ModFeatureList list = mod_feature_list_build(m_.get(), &rec_.table);
        for (const ModFeatureListItem* it : list.items) out.push_back(it->index);
        return out;
    }
    Recorder rec_;
    std::unique_ptr<LauncherModel> m_;
    Frames ui_;
};

// Covers a null model, a model without a provider and a provider lacking one slot. A feature is
// added before the slot is removed, so the blank page in the last case cannot come from an empty
// catalogue; that would draw its own sentences.
TEST_F(FeaturePage, nothing_is_drawn_without_a_provider_or_its_feature_slots) {
    ui_.frame(nullptr);
    EXPECT_EQ(ui_.text_, "");
    LauncherModel none{};
    ui_.frame(&none);
    EXPECT_EQ(ui_.text_, "");
    rec_.add("p", "a", "", "A");
    rec_.table.feature_set_option = nullptr;
    ui_.frame(m_.get());
    EXPECT_EQ(ui_.text_, "");
    EXPECT_TRUE(mod_features_probe().rows.empty());
}

// Selection 4 in a list of none becomes 0, not -1, so code reading the selection must still check
// the feature count.
TEST_F(FeaturePage, an_empty_catalogue_says_so_in_both_panes) {
    m_->mod_feature_selected = 4;
    ui_.frame(m_.get());
    EXPECT_TRUE(ui_.shows("No mod features installed.")) << ui_.text_;
    EXPECT_TRUE(ui_.shows("Install or select a feature to configure it.")) << ui_.text_;
    EXPECT_TRUE(ui_.shows("Install .dazore")) << ui_.text_;
    EXPECT_EQ(m_->mod_feature_selected, 0);
}

// Compares group, name, package and id in that order. The unnamed group gives Aim (6) and Zoom
// (2), then comes Reverb (3). The four "Sharp" rows tie on group and name: package a leads with id
// v (4, then 5) and id x (1), and package b (0) ends the list. The built list and the drawn rows
// must agree.
TEST_F(FeaturePage, rows_sort_by_group_name_package_and_id_with_general_first_and_ties_kept) {
    rec_.add("b", "x", "Video", "Sharp");   // 0
    rec_.add("a", "x", "Video", "Sharp");   // 1: same group and name, package a first
    rec_.add("a", "y", "", "Zoom");         // 2: empty group before every named one
    rec_.add("a", "w", "Audio", "Reverb");  // 3
    rec_.add("a", "v", "Video", "Sharp");   // 4: package a, id v before x
    rec_.add("a", "v", "Video", "Sharp");   // 5: equal keys keep provider order
    rec_.add("a", "u", "", "Aim");          // 6
    EXPECT_EQ(order(), (std::vector<int32_t>{6, 2, 3, 4, 5, 1, 0}));
    ui_.frame(m_.get());
    EXPECT_EQ(mod_features_probe().headers, (std::vector<std::string>{"General", "Audio", "Video"}));
    std::vector<int32_t> drawn;
    for (const auto& r : mod_features_probe().rows) drawn.push_back(r.first);
    EXPECT_EQ(drawn, (std::vector<int32_t>{6, 2, 3, 4, 5, 1, 0}));
    // A row carries the name, then a second line with the package name and version.
    EXPECT_TRUE(ui_.shows("Aim\na pack  1.0")) << ui_.text_;
}

TEST_F(FeaturePage, the_selection_is_clamped_moved_off_a_hidden_feature_and_kept_under_a_search) {
    struct Case {
        const char* what;
        int32_t selected;
        const char* search;
        uint32_t hide_switch;
        int32_t want;
    };
    // 0 "Beta" (group G), 1 "Alpha" (group G), 2 hidden and enabled "Gamma" (group G).
    const Case cases[] = {
        {"past the end, clamped", 9, "", 0, 2},
        {"past the end, then hidden: first sorted row", 9, "", 1, 1},
        {"hidden while the switch is on", 2, "", 1, 1},
        {"hidden and the search empties the list: first listed", 2, "nothing-like-this", 1, 0},
        {"listed but filtered out by the search stays", 0, "alpha", 0, 0},
        {"listed and shown", 1, "", 1, 1},
    };
    // Provider order differs from sorted order on purpose of the cases: the first sorted row is
    // Alpha, index 1, while the first listed feature is Beta, index 0, so the two fallbacks give
    // different numbers.
    rec_.add("p", "b", "G", "Beta");
    rec_.add("p", "a", "G", "Alpha");
    rec_.add("p", "g", "G", "Gamma", true, true);
    for (const Case& c : cases) {
        m_->mod_feature_selected = c.selected;
        put(m_->mod_search_text, c.search);
        rec_.table.hide_hidden_features = c.hide_switch;
        // Called for its effect on the selection; the returned list is not used. Selection 9 among
        // three features is first clamped to 2. With the hide switch on, 2 is Gamma, which is
        // hidden, so the selection moves on to 1.
        mod_feature_list_build(m_.get(), &rec_.table);
        EXPECT_EQ(m_->mod_feature_selected, c.want) << c.what;
    }
    // A search that matches nothing keeps the page drawable and says so.
    m_->mod_feature_selected = 0;
    put(m_->mod_search_text, "nothing-like-this");
    ui_.frame(m_.get());
    EXPECT_TRUE(ui_.shows("No matching features.")) << ui_.text_;
    EXPECT_TRUE(ui_.shows("Beta")) << "the detail pane keeps the selection";
}

TEST_F(FeaturePage, a_search_forces_collapsed_groups_open) {
    rec_.add("p", "a", "Look", "Alpha");
    ui_.frame(m_.get());
    ASSERT_EQ(mod_features_probe().rows.size(), 1u);
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::strstr(w->Name, "##mod_feature_list")) list = w;
    // The id repeats the page's own nesting: window id, then the group name, then "##group". If
    // the page changes that nesting, the write below lands on an unused key, the group stays open
    // and the next check fails.
    ASSERT_NE(list, nullptr);
    // Close the header through its stored state, as a click would.
    const ImGuiID header = ImHashStr("##group", 0, ImHashStr("Look", 0, list->ID));
    list->StateStorage.SetInt(header, 0);
    ui_.frame(m_.get());
    EXPECT_TRUE(mod_features_probe().rows.empty());
    // The group's stored state is still closed here, so the row can come back only because a
    // search is active. "alp" also shows that matching ignores case.
    put(m_->mod_search_text, "alp");
    ui_.frame(m_.get());
    EXPECT_EQ(mod_features_probe().rows.size(), 1u);
}

// The calls run as follows: One and Two go off, Three is refused as call 3, then Two and One are
// switched on again. "Already off" needs no call, Veiled is passed over while hidden features are
// hidden, and Four is not reached. The undo makes calls 4 and 5, which fail_on no longer matches.
TEST_F(FeaturePage, disable_all_undoes_in_reverse_when_the_third_switch_fails) {
    rec_.add("p", "one", "", "One");
    rec_.add("p", "off", "", "Already off", false);
    rec_.add("p", "two", "", "Two");
    rec_.add("p", "veiled", "", "Veiled", true, true);
    rec_.add("q", "three", "", "Three");
    rec_.add("q", "four", "", "Four");
    rec_.table.hide_hidden_features = 1;
    rec_.fail_on = 3;
    rec_.error_text = "Three is needed by Four.";
    // The first undo call puts this into error_text, so the check on the status passes only if the
    // refusal's text was copied before the undo began.
    rec_.error_after_undo = "a later sentence";  // the refusal's text is kept, not this
    ui_.frame(m_.get());
    ui_.click(m_.get(), mod_features_probe().disable_all_centre);
    EXPECT_EQ(rec_.calls,
              (std::vector<std::string>{"off p/one", "off p/two", "off q/three", "on p/two", "on p/one"}));
    EXPECT_STREQ(m_->mod_status_text, "Three is needed by Four.");
    EXPECT_TRUE(ui_.shows("Three is needed by Four.")) << ui_.text_;
    // After the undo each feature has its starting state: on for all but "off".
    for (const VantoLauncherCModFeature& f : rec_.features)
        EXPECT_EQ(f.enabled, std::strcmp(f.id, "off") != 0 ? 1u : 0u) << f.id;
}

// Calls the operation directly, without drawing. In the second case A goes off and B is refused
// with an empty error, so a general sentence takes its place. The first case carries an error text
// too, which must not show when every switch succeeds.
TEST_F(FeaturePage, disable_all_reports_its_outcome_sentences) {
    struct Case {
        const char* what;
        int fail_on;
        const char* error;
        const char* want;
    };
    const Case cases[] = {
        {"all switched off", 0, "unused", "All mod features disabled. Changes apply on PLAY."},
        {"a refusal without text", 2, "", "The mod operation failed."},
    };
    // Each case has its own recorder and model, so call numbers start from 1 again and no status
    // text carries over.
    for (const Case& c : cases) {
        Recorder rec;
        rec.add("p", "a", "", "A");
        rec.add("p", "b", "", "B");
        rec.fail_on = c.fail_on;
        rec.error_text = c.error;
        LauncherModel m{};
        m.mod_provider = &rec.table;
        mod_features_disable_all(&m);
        EXPECT_STREQ(m.mod_status_text, c.want) << c.what;
    }
    // With no features there is nothing to switch, yet the outcome still counts as success.
    Recorder none;
    LauncherModel m{};
    m.mod_provider = &none.table;
    mod_features_disable_all(&m);
    EXPECT_STREQ(m.mod_status_text, "All mod features disabled. Changes apply on PLAY.");
    EXPECT_TRUE(none.calls.empty());
}

TEST_F(FeaturePage, option_headings_start_at_the_first_group_and_name_a_later_empty_one) {
    std::string current;
    const struct {
        const char* group;
        const char* heading;
    } steps[] = {{"", nullptr},     {"", nullptr},         {"Look", "Look"},
                 {"Look", nullptr}, {"", "Configuration"}, {"Sound", "Sound"}};
    // `current` carries the last group from call to call, and a heading is returned only when the
    // group changes. It starts empty, so the leading "" options get none; after "Look", the same
    // "" is a change and is named "Configuration".
    for (const auto& s : steps) {
        const char* h = mod_feature_option_heading(current, s.group);
        EXPECT_STREQ(h ? h : "(none)", s.heading ? s.heading : "(none)") << s.group;
    }
    rec_.add("p", "a", "", "A");
    // The current option count goes into the id, giving opt0, opt1, optLook2, optLook3 and so on,
    // so options of the same group still have different ids.
    for (const auto& s : steps)
        rec_.option(std::string("opt") + s.group + std::to_string(rec_.options.size()), s.group);
    ui_.frame(m_.get());
    EXPECT_EQ(mod_features_probe().option_headings,
              (std::vector<std::string>{"Look", "Configuration", "Sound"}));
}

TEST_F(FeaturePage, provider_texts_are_drawn_as_data_and_only_web_links_open) {
    // Both the printf signs and the "##" matter here: ImGui text calls take format strings, and
    // labels hide what follows "##". All writes through f come before the next add(), which may
    // move the features.
    VantoLauncherCModFeature& f = rec_.add("p", "a", "100%s##x", "Odd %s %n name");
    put(f.description, "Needs 50%d of %x.");
    put(f.source_url, "https://example.org/mod");
    put(f.source_name, "Home %s");
    f.channel = 1;
    rec_.add("p", "b", "100%s##x", "Script");
    put(rec_.features.back().source_url, "javascript:alert(1)");
    ui_.frame(m_.get());
    EXPECT_TRUE(ui_.shows("Odd %s %n name")) << ui_.text_;
    EXPECT_EQ(mod_features_probe().headers, std::vector<std::string>{"100%s##x"});
    EXPECT_TRUE(ui_.shows("100%s##x ")) << "the group header shows its whole text: " << ui_.text_;
    EXPECT_TRUE(ui_.shows("Needs 50%d of %x.")) << ui_.text_;
    EXPECT_TRUE(ui_.shows("EXPERIMENTAL")) << ui_.text_;
    ASSERT_EQ(mod_features_probe().links.size(), 1u);
    EXPECT_EQ(mod_features_probe().links[0].first, "https://example.org/mod");
    // The second feature's address is not a web link, so the probe lists no link, while the source
    // line is still drawn as text. Its source_name is empty, hence "Project page".
    m_->mod_feature_selected = 1;
    ui_.frame(m_.get());
    EXPECT_TRUE(mod_features_probe().links.empty());
    EXPECT_TRUE(ui_.shows("Source:")) << ui_.text_;
    EXPECT_TRUE(ui_.shows("Project page")) << ui_.text_;
}

// Switching A off is call 1 and succeeds; switching B on is call 2 and is refused. B therefore
// stays at 0, and its error text becomes the status.
TEST_F(FeaturePage, the_row_switch_goes_to_the_provider_and_a_refusal_shows_its_sentence) {
    rec_.add("p", "a", "", "A");
    rec_.add("p", "b", "", "B", false);
    rec_.fail_on = 2;
    rec_.error_text = "B needs a newer game.";
    ui_.frame(m_.get());
    ASSERT_EQ(mod_features_probe().checks.size(), 2u);
    ui_.click(m_.get(), mod_features_probe().checks[0].second);
    ui_.click(m_.get(), mod_features_probe().checks[1].second);
    EXPECT_EQ(rec_.calls, (std::vector<std::string>{"off p/a", "on p/b"}));
    EXPECT_EQ(rec_.features[0].enabled, 0u);
    EXPECT_EQ(rec_.features[1].enabled, 0u);
    EXPECT_STREQ(m_->mod_status_text, "B needs a newer game.");
}

// Each step checks the recorded call, the selection and the detail text, and that the text of
// another feature is not shown. The last step sends "off p/b" because the first one switched Beta
// on.
TEST_F(FeaturePage, ticking_a_row_selects_it_and_the_detail_pane_follows) {
    put(rec_.add("p", "a", "", "Alpha").description, "About alpha.");
    put(rec_.add("p", "b", "", "Beta", false).description, "About beta.");
    put(rec_.add("q", "c", "Look", "Gamma").description, "About gamma.");
    rec_.fail_on = 3;  // the third switch is refused: the row is selected all the same
    rec_.error_text = "Gamma needs a newer game.";
    struct Step {
        int32_t tick;  // provider index of the row whose box is clicked
        const char* call;
        const char* detail;
        const char* hidden;
    };
    const Step steps[] = {
        {1, "on p/b", "About beta.", "About alpha."},
        {0, "off p/a", "About alpha.", "About beta."},
        {2, "off q/c", "About gamma.", "About alpha."},
        {1, "off p/b", "About beta.", "About gamma."},
    };
    ui_.frame(m_.get());
    ASSERT_EQ(m_->mod_feature_selected, 0);
    for (const Step& s : steps) {
        // Looked up again in each step from the latest drawn frame, and by provider index, because
        // the rows are drawn in sorted order.
        ImVec2 at{};
        for (const auto& c : mod_features_probe().checks)
            if (c.first == s.tick) at = c.second;
        ui_.click(m_.get(), at);
        EXPECT_EQ(rec_.calls.back(), s.call);
        EXPECT_EQ(m_->mod_feature_selected, s.tick) << s.call;
        EXPECT_TRUE(ui_.shows(s.detail)) << s.call << "\n" << ui_.text_;
        EXPECT_FALSE(ui_.shows(s.hidden)) << s.call;
    }
    EXPECT_EQ(rec_.features[2].enabled, 1u) << "the refused switch stays on";
    EXPECT_STREQ(m_->mod_status_text, "Gamma needs a newer game.");
}

// Resource records through the three file slots, in provider order.
std::vector<VantoLauncherCModResource> g_resources;

// g_resources lies outside the fixture because the slots set here ignore their context pointer. It
// outlives the test, so it is cleared at the start and at the end.
TEST_F(FeaturePage, files_show_their_state_and_the_buttons_their_kind_and_selection_call_for) {
    g_resources.clear();
    auto res = [](const char* id, const char* label, const char* path, bool required, bool ok,
                  const char* kind) {
        VantoLauncherCModResource r{};
        put(r.id, id);
        put(r.label, label);
        put(r.path, path);
        put(r.format, kind);
        r.required = required;
        r.path_ok = ok;
        g_resources.push_back(r);
    };
    // The three records differ in what the page must show: a required file without a path, an
    // optional folder with one, and an optional file whose path uses backslashes. An empty path
    // gives "Not selected" and a Select button, a filled one gives its last part and a Change
    // button. Only the folder calls for "Open folder".
    res("disc", "Second disc", "", true, false, "file");
    res("dir", "Track folder", "/data/music/tracks", false, true, "directory");
    res("pic", "Cover", "C:\\art\\cover.png", false, false, "file");
    rec_.table.feature_resource_count = [](void*, const char*, const char*) {
        return int32_t(g_resources.size());
    };
    rec_.table.feature_resource_get = [](void*, const char*, const char*, int32_t i,
                                         VantoLauncherCModResource* out) -> int32_t {
        if (i < 0 || size_t(i) >= g_resources.size()) return 0;
        *out = g_resources[size_t(i)];
        return 1;
    };
    rec_.table.feature_resource_set_path = [](void*, const char*, const char*, const char*, const char*) {
        return int32_t(1);
    };
    rec_.add("p", "a", "", "A");
    ui_.frame(m_.get());
    for (const char* want : {"Files", "Second disc\nNot selected\n[ Select file ]", "Track folder (optional)",
                             "tracks", "[ Change folder ]", "[ Clear selection ]", "[ Open folder ]",
                             "Cover (optional)", "cover.png", "[ Change file ]"})
        EXPECT_TRUE(ui_.shows(want)) << want << " in " << ui_.text_;
    rec_.table.feature_resource_set_path = nullptr;  // a missing slot hides the section
    ui_.frame(m_.get());
    EXPECT_FALSE(ui_.shows("Files")) << ui_.text_;
    g_resources.clear();
}

// "Open folder" hands a checked folder's URL to the desktop; a folder that
// is gone is reported, never opened.
std::vector<std::string> g_opened;

// Both records claim path_ok = 1, and only one of the folders was created. The refusal of the
// second must therefore come from looking at the disk, not from the provider's flag.
TEST_F(FeaturePage, open_folder_opens_only_a_folder_that_exists) {
    karvo_test::TempDir dir;
    fs::create_directories(dir / "my tracks");
    const std::string real = (dir / "my tracks").string(), gone = (dir / "gone").string();
    g_resources.clear();
    for (const std::string& path : {real, gone}) {
        VantoLauncherCModResource r{};
        put(r.id, path == real ? "real" : "gone");
        put(r.label, path == real ? "Tracks" : "Old tracks");
        put(r.path, path.c_str());
        put(r.format, "directory");
        r.path_ok = 1;
        g_resources.push_back(r);
    }
    rec_.table.feature_resource_count = [](void*, const char*, const char*) {
        return int32_t(g_resources.size());
    };
    rec_.table.feature_resource_get = [](void*, const char*, const char*, int32_t i,
                                         VantoLauncherCModResource* out) -> int32_t {
        if (i < 0 || size_t(i) >= g_resources.size()) return 0;
        *out = g_resources[size_t(i)];
        return 1;
    };
    rec_.table.feature_resource_set_path = [](void*, const char*, const char*, const char*, const char*) {
        return int32_t(1);
    };
    g_opened.clear();
    // Replaces the real opener, so a click adds the URL to g_opened and no desktop program starts.
    // It is set back with null at the end, because the fixture does not do so.
    launcher_set_url_opener([](const char* url, std::string&) {
        g_opened.push_back(url);
        return true;
    });
    rec_.add("p", "a", "", "A");
    ui_.frame(m_.get());
    ASSERT_EQ(mod_features_probe().open_folders.size(), 2u);
    ui_.click(m_.get(), mod_features_probe().open_folders[0].second);
    EXPECT_EQ(g_opened, (std::vector<std::string>{launcher_directory_path_url(real)}));
    // The space in the folder name must arrive percent-encoded, as a file URL requires.
    EXPECT_NE(g_opened[0].find("my%20tracks"), std::string::npos) << g_opened[0];
    EXPECT_STREQ(m_->mod_status_text, "Tracks opened.");
    ui_.click(m_.get(), mod_features_probe().open_folders[1].second);
    // Still one entry: the second click reported the problem without calling the opener.
    EXPECT_EQ(g_opened.size(), 1u);
    EXPECT_STREQ(m_->mod_status_text, "Could not open folder: The selected folder does not exist.");
    launcher_set_url_opener(nullptr);
    g_resources.clear();
}

// ---- reviewed screenshot -----------------------------------------------------

TEST(FeaturePageWindow, a_grouped_catalogue_with_options_matches_its_golden) {
    // Without an X server to draw on, the test is skipped, not failed.
    if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    constexpr int kW = 960, kH = 600;
    Recorder rec;
    rec.add("karvo.looks", "sharp", "Video", "Sharp pixels");
    // `cam` is used up to the next add() and not after it, since that call may move the features.
    // Its index, 1, is the one selected below, so the detail pane shows this feature.
    VantoLauncherCModFeature& cam = rec.add("karvo.cam", "free", "Camera", "Free camera");
    put(cam.description, "Moves the camera with the right stick while the race runs.");
    put(cam.author, "Ada");
    put(cam.source_url, "https://example.org/cam");
    cam.channel = 1;
    cam.reserved = 1;
    rec.add("karvo.cam", "hud", "", "Hide HUD", false).channel = 2;
    rec.add("karvo.looks", "fog", "Video", "No fog").has_diagnostic = 1;
    // The options come after all four features, so each of them gets an option count of 2. The
    // lines that follow adjust "speed", the last one added, and replace the "false" that option()
    // stored with "4".
    rec.option("smooth", "");
    rec.option("speed", "Motion");
    rec.options.back().type = 2;
    rec.options.back().max = 10;
    rec.options.back().step = 1;
    put(rec.options.back().value, "4");
    LauncherModel m{};
    m.mod_provider = &rec.table;
    m.mod_feature_selected = 1;

    karvo_test::XvfbDisplay xvfb;
    std::string why;
    ASSERT_TRUE(xvfb.start(&why, "1280x1024x24", 120)) << why;
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // Has to follow the changes to the environment and come before the window opens, so that
    // values cached earlier do not hide the new display settings.
    platform::env_reset_cache_for_tests();
    LauncherPlatform plat{};
    {
        karvo_test::X11LeakPause pause;
        testing::internal::CaptureStderr();
        const bool opened = launcher_platform_open(&plat, "features", kW, kH);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(opened);
    }
    // The window may reach its size only after X events are handled, so this pumps them and
    // measures again, up to 100 times with 5 ms between, about half a second. The checks after the
    // loop end the test if the size is still wrong.
    for (int i = 0; i < 100 && plat.pixel_height != kH; ++i) {
        SDL_PumpEvents();
        SDL_Delay(5);
        launcher_platform_refresh_metrics(&plat);
    }
    ASSERT_EQ(plat.pixel_width, kW);
    ASSERT_EQ(plat.pixel_height, kH);
    // CreateContext makes the new context current only if there was none, hence the explicit
    // switch. The earlier one, which may be null, is put back at the end.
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
    // The GL functions are fetched by name at run time, which needs the GL context opened above.
    // All five are checked before the first use, as a lookup can return null.
    auto viewport = reinterpret_cast<void (*)(int, int, int, int)>(psdl::GL_GetProcAddress("glViewport"));
    auto clear_color =
        reinterpret_cast<void (*)(float, float, float, float)>(psdl::GL_GetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<void (*)(unsigned)>(psdl::GL_GetProcAddress("glClear"));
    auto pixel_store = reinterpret_cast<void (*)(unsigned, int)>(psdl::GL_GetProcAddress("glPixelStorei"));
    auto read_pixels = reinterpret_cast<void (*)(int, int, int, int, unsigned, unsigned, void*)>(
        psdl::GL_GetProcAddress("glReadPixels"));
    ASSERT_TRUE(viewport && clear_color && clear && pixel_store && read_pixels);
    // ImGui sizes some windows and items from what it measured in the frame before, so several
    // frames are drawn to let the layout settle. Only the last is compared.
    for (int i = 0; i < 4; ++i) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) ImGui_ImplSDL2_ProcessEvent(&e);
        {
            karvo_test::X11LeakPause pause;
            ImGui_ImplOpenGL3_NewFrame();
        }
        ImGui_ImplSDL2_NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        // These settings come after the SDL backend's NewFrame, which writes the real time and
        // mouse state, and before ImGui's own, which reads them. In the other order the picture
        // could depend on timing or on where the pointer is.
        io.DisplaySize = ImVec2(float(kW), float(kH));
        io.DisplayFramebufferScale = ImVec2(1, 1);
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = ImVec2(-1000, -1000);
        for (bool& b : io.MouseDown) b = false;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(float(kW), float(kH)));
        ImGui::Begin("features", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_mod_features(&m, &th);
        ImGui::End();
        ImGui::Render();
        karvo_test::X11LeakPause pause;
        viewport(0, 0, kW, kH);
        clear_color(th.window_bg[0], th.window_bg[1], th.window_bg[2], 1.0f);
        clear(0x4000);
        // The loop does not swap buffers, so the frame rendered last is still there for the read
        // that follows.
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    {
        karvo_e2e::Frame f;
        f.width = kW;
        f.height = kH;
        f.rgb.resize(size_t(kW) * kH * 3);
        std::vector<uint8_t> rows(f.rgb.size());
        karvo_test::X11LeakPause pause;
        // Packs rows without padding, as the buffer size assumes. At this width a row is 960 * 3 =
        // 2880 bytes, a multiple of 8, but other widths would need this setting.
        pixel_store(0x0D05 /* GL_PACK_ALIGNMENT */, 1);
        read_pixels(0, 0, kW, kH, 0x1907 /* GL_RGB */, 0x1401 /* GL_UNSIGNED_BYTE */, rows.data());
        // OpenGL returns the bottom row first while the image starts at the top, so the rows are
        // flipped: y = 0 takes row 599 and y = 599 takes row 0.
        for (int y = 0; y < kH; ++y)
            std::memcpy(&f.rgb[size_t(y) * kW * 3], &rows[size_t(kH - 1 - y) * kW * 3], size_t(kW) * 3);
        // The comparison returns text that is empty on a match, so a failed check prints what it
        // reported.
        EXPECT_EQ(
            karvo_e2e::check_golden(f, karvo_test::source_dir() / "tests/launcher/golden",
                                    "launcher_mod_features", karvo_test::binary_dir() / "golden_failures"),
            "");
    }
    {
        karvo_test::X11LeakPause pause;
        // Taken down in reverse order of the setup. The backends need both the ImGui context and
        // the GL context to release their objects, so the context is destroyed after them and the
        // window closes last.
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
    }
    ImGui::DestroyContext(ctx);
    ImGui::SetCurrentContext(saved);
    launcher_platform_close(&plat);
}

}  // namespace
