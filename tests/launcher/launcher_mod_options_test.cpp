// Mod option widgets in a headless ImGui frame driven by mouse and keys,
// against a fake C provider (text options, failures with and without an
// error sentence, refused values) and the real mod runtime's provider; the
// feature search, order and group headings as tables; the install step; one
// options block drawn through the SDL and OpenGL back ends against a golden.
#include "launcher/screens/mod_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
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
#include "launcher/screens/toolkit.h"
#include "mods/mod_netplay_fixture.h"
#include "mods/mod_runtime_provider.h"
#include "platform/env.h"
#include "platform/sdl/psx_sdl.h"
#include "support/e2e_harness.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace {

// N is deduced from the array, so a text too long for the field is cut to N - 1 bytes and still
// gets its terminating zero. The text goes in as an argument of "%s", so percent signs in it are
// copied as they are.
template <size_t N>
void put(char (&dst)[N], const std::string& s) {
    std::snprintf(dst, N, "%s", s.c_str());
}

// Zeroing first leaves whatever is not set here at 0 or empty: the option is enabled, has no
// description and no choices. Type numbers as the tests use them: 0 boolean, 1 choice, 2 integer,
// 3 text. The label differs from the id, and a test that wants other texts overwrites them
// afterwards with put().
VantoLauncherCModOption option(const char* id, uint32_t type, const char* value, int64_t min = 0,
                               int64_t max = 0, int64_t step = 0) {
    VantoLauncherCModOption o;
    std::memset(&o, 0, sizeof o);
    put(o.id, id);
    put(o.label, std::string("Label ") + id);
    put(o.value, value);
    o.type = type;
    o.min = min;
    o.max = max;
    o.step = step;
    return o;
}

// The name repeats the id. Group, author, texts and channel stay empty or 0 until a test fills
// them in.
VantoLauncherCModFeature feature(const char* pkg, const char* id) {
    VantoLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    put(f.package_id, pkg);
    put(f.id, id);
    put(f.name, id);
    return f;
}

// The fake provider: choices per option, a log of set calls, and an answer
// (accept, refuse with a sentence, refuse without one).
struct Fake {
    // The choices and the log are public so that a test can load them, read them and clear the log
    // between steps.
    std::vector<VantoLauncherCModChoice> choices;
    std::vector<std::string> sets;  // "pkg/feat/opt=value"
    // One flag answers both feature_set_option and install.
    bool accept = true;
    const char* error_text = nullptr;
    int installs = 0;
    std::string installed;
    VantoLauncherCModProvider table{};

    Fake() {
        // The table points back at this object, so a Fake has to stay where it was built: a copy's
        // table would still log into the first one. The lambdas capture nothing, which is what
        // lets them convert to plain C function pointers; they reach the object through ctx.
        table.ctx = this;
        table.feature_choice_get = [](void* c, const char*, const char*, const char*, int32_t i,
                                      VantoLauncherCModChoice* out) -> int32_t {
            Fake* f = static_cast<Fake*>(c);
            // An index outside the list answers 0 and leaves *out untouched. The package, feature
            // and option ids are ignored, so options that share one Fake share its choices.
            if (i < 0 || size_t(i) >= f->choices.size()) return 0;
            *out = f->choices[size_t(i)];
            return 1;
        };
        table.feature_set_option = [](void* c, const char* p, const char* fe, const char* o,
                                      const char* v) -> int32_t {
            Fake* f = static_cast<Fake*>(c);
            // The call is logged before it is answered, so a refused value shows up in the log as
            // well. Tests use this to tell "refused by the provider" from "never sent".
            f->sets.push_back(std::string(p) + "/" + fe + "/" + o + "=" + v);
            return f->accept ? 1 : 0;
        };
        table.install = [](void* c, const char* path) -> int32_t {
            Fake* f = static_cast<Fake*>(c);
            ++f->installs;
            f->installed = path;
            return f->accept ? 1 : 0;
        };
        table.error = [](void* c) -> const char* { return static_cast<Fake*>(c)->error_text; };
    }
    void choice(const char* value, const char* label) {
        VantoLauncherCModChoice ch;
        std::memset(&ch, 0, sizeof ch);
        put(ch.value, value);
        put(ch.label, label);
        choices.push_back(ch);
    }
};

// The model is zeroed, so mod_status_text starts as an empty string and a test can tell that no
// message was written. Only the pointer to the table is stored, so the provider has to outlive the
// model.
std::unique_ptr<LauncherModel> model_for(const VantoLauncherCModProvider* p) {
    auto m = std::make_unique<LauncherModel>();
    std::memset(m.get(), 0, sizeof *m);
    m->mod_provider = p;
    return m;
}

// A headless context with the default font; one window at the origin. The
// mouse and keys are set per frame.
class Headless : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither loads nor saves window settings, so no run depends on
        // what an earlier one left on disk.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60.0f;
        // ImGui looks up Enter through this map, so the index has to be the same one frame() sets
        // in KeysDown.
        io.KeyMap[ImGuiKey_Enter] = kEnter;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        // Called for its side effect: it builds the font atlas, which NewFrame() requires and
        // which a rendering back end would otherwise have done. The pixels themselves are not
        // used.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    }
    void TearDown() override { ImGui::DestroyContext(ctx_); }

    // Input is written before NewFrame(), because that is where ImGui turns it into clicks, key
    // presses and hover for the frame. The window has a fixed place and size and no title bar, so
    // widget positions can be worked out from the cursor and the style's padding.
    void frame(const std::function<void()>& body) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse_;
        io.MouseDown[0] = down_;
        io.KeysDown[kEnter] = enter_;
        // Typed characters are queued byte by byte, each as its own code point, so test input has
        // to be ASCII.
        for (char c : typed_) io.AddInputCharacter(static_cast<unsigned char>(c));
        // Cleared so that the text is entered in one frame and not repeated in the next.
        typed_.clear();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        ImGui::Render();
    }
    // Clicks at `at` (press, then release a frame later), then idles.
    void click(ImVec2 at, const std::function<void()>& body) {
        // Press and release need separate frames, since ImGui sees a click as a change between
        // frames and buttons act on the release. The last frame moves the mouse outside the window
        // so that nothing stays hovered for the next step.
        mouse_ = at;
        down_ = true;
        frame(body);
        down_ = false;
        frame(body);
        mouse_ = ImVec2(-100, -100);
        frame(body);
    }
    void type(const std::string& text, const std::function<void()>& body) {
        typed_ = text;
        frame(body);
    }
    // The frame with the key up matters: without it a later call would look like the same key
    // still being held, not a new press.
    void press_enter(const std::function<void()>& body) {
        enter_ = true;
        frame(body);
        enter_ = false;
        frame(body);
    }

    static constexpr int kEnter = 13;
    ImGuiContext* ctx_ = nullptr;
    ImVec2 mouse_{-100, -100};
    bool down_ = false, enter_ = false;
    std::string typed_;
};

// Runs one integer field through a click, typed text and Enter; returns
// the committed text ("" when nothing committed).
class IntegerField : public Headless {
protected:
    // The option is taken by value and the lambda refers to that copy, so it lives through all the
    // frames while the caller's option stays as it was.
    std::string type_and_commit(VantoLauncherCModOption o, const std::string& text) {
        std::string got;
        ImVec2 field;
        auto body = [&] {
            char out[128] = {};
            // Offsets from the cursor, taken before the widget is drawn, that land inside the
            // number field. The first frame serves to learn this position; the click comes after
            // it.
            const float x = ImGui::GetCursorScreenPos().x + 270.0f;
            const float y = ImGui::GetCursorScreenPos().y + 8.0f;
            field = ImVec2(x, y);
            ImGui::PushID(o.id);
            if (draw_mod_integer_option(&o, out)) {
                got = out;
                // Without this the frames after the commit would draw the old value again and
                // could commit against it.
                put(o.value, got);  // the provider takes it
            }
            ImGui::PopID();
        };
        frame(body);
        click(field, body);
        type(text, body);
        press_enter(body);
        return got;
    }
    // Presses the field's "+" button once; returns the committed text.
    std::string press_plus(VantoLauncherCModOption o) {
        std::string got;
        ImVec2 plus;
        auto body = [&] {
            char out[128] = {};
            ImGui::PushID(o.id);
            if (draw_mod_integer_option(&o, out)) got = out;
            // Valid only straight after the draw call, because it describes the last item
            // submitted. Five pixels in from that corner is inside the button.
            plus = ImGui::GetItemRectMax();  // the group ends with "+"
            ImGui::PopID();
        };
        frame(body);
        click(ImVec2(plus.x - 5, plus.y - 5), body);
        return got;
    }
};

TEST_F(IntegerField, typed_values_are_clamped_and_snapped_down_to_the_grid_from_min) {
    // Clamping comes first, then snapping down to min + k * step. 18 on 5..20 step 4 is 13 above
    // min, which holds 3 whole steps, so 5 + 12 = 17; the grid starts at min, not at 0. 150 is
    // clamped to 100, already on the grid. A step of 0 or below acts as 1, so 7 and 8 stay.
    struct Case {
        int64_t min, max, step;
        const char* typed;
        const char* want;
    } cases[] = {
        {0, 100, 10, "47", "40"}, {0, 100, 10, "150", "100"}, {0, 100, 10, "-5", "0"},
        {5, 20, 4, "18", "17"},   {5, 20, 4, "6", "5"},       {0, 10, 0, "7", "7"},
        {0, 10, -3, "8", "8"},    {7, 3, 1, "5", "7"},  // min wins over max
    };
    int n = 0;
    for (const Case& c : cases) {
        // The cases share one ImGui context, which keeps widget state by id. A fresh id stops the
        // edit state of one case from reaching the next.
        const std::string id = "i" + std::to_string(n++);
        EXPECT_EQ(type_and_commit(option(id.c_str(), 2, "0", c.min, c.max, c.step), c.typed), c.want)
            << c.typed << " on " << c.min << ".." << c.max << " step " << c.step;
    }
}

TEST_F(IntegerField, step_buttons_commit_at_once_from_the_shown_value) {
    // The button starts from the value the field shows, not from the stored text. "abc" on 5..20
    // step 4 shows 5, so one press gives 9; "12x" on -2..20 shows -2, so one press gives -1. The
    // sum is then clamped and snapped like a typed value.
    struct Case {
        const char* value;
        int64_t min, max, step;
        const char* want;
    } cases[] = {
        {"3", 0, 10, 0, "4"},                     // step 0 steps by 1
        {"abc", 5, 20, 4, "9"},                   // letters show min
        {"12x", -2, 20, 1, "-1"},                 // trailing characters too
        {"", 0, 9, 2, "2"},                       // empty is 0
        {"99", 0, 10, 4, "8"},                    // shown clamped to 10, then 14 -> 10 -> 8
        {"99999999999999999999", 1, 50, 1, "2"},  // out of range shows min
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "p" + std::to_string(n++);
        EXPECT_EQ(press_plus(option(id.c_str(), 2, c.value, c.min, c.max, c.step)), c.want) << c.value;
    }
}

// The distance from min can reach 2^64 - 1, which no signed 64-bit number holds. With step 2 that
// distance is odd, so the last grid point is INT64_MAX - 1. With step INT64_MAX it is two steps
// and 1 left over, again INT64_MAX - 1. From min -1 the distance is 2^63, one step and 1 left
// over. -1 itself lies exactly one such step above INT64_MIN and stays.
TEST(ModInteger, the_whole_signed_range_snaps_without_overflow) {
    struct Case {
        int64_t v, min, max, step, want;
    } cases[] = {
        {INT64_MAX, INT64_MIN, INT64_MAX, 2, INT64_MAX - 1},
        {INT64_MAX, INT64_MIN, INT64_MAX, 3, INT64_MAX},  // 2^64 - 1 is a multiple of 3
        {INT64_MIN, INT64_MIN, INT64_MAX, 7, INT64_MIN},
        {-1, INT64_MIN, INT64_MAX, INT64_MAX, -1},
        {INT64_MAX, INT64_MIN, INT64_MAX, INT64_MAX, INT64_MAX - 1},
        {0, INT64_MIN, INT64_MAX, 0, 0},
        {INT64_MAX, -1, INT64_MAX, INT64_MAX, INT64_MAX - 1},
        {47, 0, 100, 10, 40},
        {18, 5, 20, 4, 17},
        {-5, 0, 100, 10, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mod_integer_commit_value(c.v, c.min, c.max, c.step), c.want)
            << c.v << " on " << c.min << ".." << c.max << " step " << c.step;
    // Parsing does not clamp: "-12" with min 5 stays -12, and an empty or null text is 0 even when
    // min is 5. Text that is not wholly a number, or does not fit 64 bits, falls back to min:
    // 9223372036854775808 is one more than INT64_MAX, so it gives 3 here.
    struct Parse {
        const char* text;
        int64_t min, want;
    } parses[] = {
        {"", 5, 0},
        {"abc", 5, 5},
        {"12x", 5, 5},
        {"-12", 5, -12},
        {"9223372036854775807", 0, INT64_MAX},
        {"-9223372036854775808", 0, INT64_MIN},
        {"9223372036854775808", 3, 3},
        {nullptr, 4, 0},
    };
    for (const Parse& p : parses)
        EXPECT_EQ(mod_integer_parse(p.text, p.min), p.want) << (p.text ? p.text : "(null)");
}

TEST_F(IntegerField, the_full_range_field_steps_at_its_ends) {
    // Adding 2 at INT64_MAX must not wrap round to a negative number. The sum is held at max and
    // then snapped to the grid from INT64_MIN, where max lies one above a grid point, so "+" ends
    // one lower than it began.
    EXPECT_EQ(press_plus(option("max", 2, "9223372036854775807", INT64_MIN, INT64_MAX, 2)),
              "9223372036854775806");
    EXPECT_EQ(press_plus(option("min", 2, "-9223372036854775808", INT64_MIN, INT64_MAX, 1)),
              "-9223372036854775807");
}

// One feature option through draw_mod_feature_option, clicked once.
class FeatureOption : public Headless {
protected:
    // The first frame finds where the option is drawn, the click follows. The default dx lands on
    // the tick box of a boolean; wider widgets pass a larger one. The option is const and is drawn
    // the same in later frames, whatever the provider answered.
    void click_option(LauncherModel* m, const VantoLauncherCModFeature& f, const VantoLauncherCModOption& o,
                      float dx = 8.0f) {
        ImVec2 at;
        auto body = [&] {
            at = ImVec2(ImGui::GetCursorScreenPos().x + dx, ImGui::GetCursorScreenPos().y + 8.0f);
            draw_mod_feature_option(m, &f, &o);
        };
        frame(body);
        click(at, body);
    }
};

// A click sends the opposite of what the box shows. "TRUE" and "1" are drawn without a tick, so
// clicking them sends "true", just as for "false". Each case has its own Fake and model, so logs
// and messages do not mix.
TEST_F(FeatureOption, boolean_ticks_only_for_exactly_true_and_disabled_options_never_commit) {
    struct Case {
        const char* value;
        uint32_t disabled;
        std::vector<std::string> want;
    } cases[] = {
        {"true", 0, {"pk/ft/b=false"}}, {"TRUE", 0, {"pk/ft/b=true"}},  // not ticked
        {"1", 0, {"pk/ft/b=true"}},     {"false", 0, {"pk/ft/b=true"}}, {"false", 1, {}}, {"true", 1, {}},
    };
    for (const Case& c : cases) {
        Fake fake;
        auto m = model_for(&fake.table);
        VantoLauncherCModOption o = option("b", 0, c.value);
        o.disabled = c.disabled;
        click_option(m.get(), feature("pk", "ft"), o);
        EXPECT_EQ(fake.sets, c.want) << c.value << " disabled " << c.disabled;
        EXPECT_STREQ(m->mod_status_text, "");
    }
}

TEST_F(FeatureOption, a_disabled_integer_or_choice_never_reaches_the_provider) {
    Fake fake;
    fake.choice("a", "A");
    fake.choice("b", "B");
    auto m = model_for(&fake.table);
    VantoLauncherCModOption i = option("n", 2, "3", 0, 10, 1);
    i.disabled = 1;
    VantoLauncherCModOption c = option("c", 1, "a");
    c.choice_count = 2;
    c.disabled = 1;
    const VantoLauncherCModFeature f = feature("pk", "ft");
    // The "+" button of the integer, then the combo box and where its list
    // would open.
    click_option(m.get(), f, i, 480.0f);
    click_option(m.get(), f, c, 300.0f);
    // If the disabled box had opened its list after all, this second click would pick an entry
    // from it and the log would no longer be empty.
    mouse_ = ImVec2(300, 40);
    auto body = [&] { draw_mod_feature_option(m.get(), &f, &c); };
    click(mouse_, body);
    EXPECT_TRUE(fake.sets.empty());
}

// An error slot that returns null or an empty string counts as having no sentence. In the last
// case the text is set but the slot is gone, so it cannot be read and the generic sentence is
// used.
TEST_F(FeatureOption, refusals_report_the_providers_sentence_or_the_generic_one) {
    struct Case {
        const char* error;
        bool have_slot;
        const char* want;
    } cases[] = {
        {"invalid feature option value", true, "invalid feature option value"},
        {nullptr, true, "The mod operation failed."},
        {"", true, "The mod operation failed."},
        {"ignored", false, "The mod operation failed."},
    };
    for (const Case& c : cases) {
        Fake fake;
        fake.accept = false;
        fake.error_text = c.error;
        if (!c.have_slot) fake.table.error = nullptr;
        auto m = model_for(&fake.table);
        click_option(m.get(), feature("pk", "ft"), option("b", 0, "false"));
        // One refused click means one call: the widget does not send the value again in the frames
        // that follow.
        EXPECT_EQ(fake.sets.size(), 1u);
        EXPECT_STREQ(m->mod_status_text, c.want);
    }
}

TEST_F(FeatureOption, choices_preview_and_commit_their_value) {
    Fake fake;
    fake.choice("a", "Alpha");
    fake.choice("b", "");
    fake.choice("c", "Gamma");
    VantoLauncherCModOption o = option("c", 1, "a");
    o.choice_count = 3;
    // Wraps the C slot, which answers with an int, in the bool-returning form the preview takes.
    // The empty ids are fine because the fake does not look at them.
    const ModChoiceFetch fetch = [&](int32_t i, VantoLauncherCModChoice* out) {
        return fake.table.feature_choice_get(&fake, "", "", "", i, out) != 0;
    };
    // The preview is the label of the matching choice. "b" has an empty label, so its value is
    // shown; "zz" matches no choice and is shown as stored, so an unknown value stays visible.
    struct Case {
        const char* value;
        const char* want;
    } previews[] = {{"a", "Alpha"}, {"b", "b"}, {"zz", "zz"}, {"", ""}};
    for (const Case& c : previews) EXPECT_EQ(mod_choice_preview(&o, c.value, fetch), c.want) << c.value;
    EXPECT_EQ(mod_choice_preview(&o, "a", ModChoiceFetch()), "a");  // no slot: no list

    auto m = model_for(&fake.table);
    const VantoLauncherCModFeature f = feature("pk", "ft");
    auto body = [&] { draw_mod_feature_option(m.get(), &f, &o); };
    frame(body);
    click(ImVec2(300, 16), body);  // opens the list below the box
    ImGuiWindow* popup = nullptr;
    // The list is a window of its own, so it is found by its popup flag. Windows keeps closed
    // windows too, which is why Active is checked.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) popup = w;
    ASSERT_NE(popup, nullptr) << "the choice list did not open";
    const float row = ImGui::GetTextLineHeightWithSpacing();
    // Third entry: "Gamma".
    click(ImVec2(popup->DC.CursorStartPos.x + 10, popup->DC.CursorStartPos.y + row * 2 + 6), body);
    EXPECT_EQ(fake.sets, std::vector<std::string>{"pk/ft/c=c"});
}

TEST_F(FeatureOption, each_text_field_keeps_its_own_edit_while_the_others_show_their_value) {
    Fake fake;
    auto m = model_for(&fake.table);
    const VantoLauncherCModFeature f = feature("pk", "ft");
    VantoLauncherCModOption a = option("ta", 3, "");
    VantoLauncherCModOption b = option("tb", 3, "");
    put(b.value, "second");
    float ya = 0, yb = 0;
    std::string seen_b;
    // Both positions are measured again in every frame, just before the field they belong to. The
    // fixed draw order matters: if the two fields shared one text buffer, the second would
    // overwrite the first one's edit each frame.
    auto body = [&] {
        ya = ImGui::GetCursorScreenPos().y + 8;
        draw_mod_feature_option(m.get(), &f, &a);
        yb = ImGui::GetCursorScreenPos().y + 8;
        draw_mod_feature_option(m.get(), &f, &b);
    };
    // Edit the first field while the second is drawn after it each frame.
    // It ends with a click elsewhere: on that frame the field is no longer
    // active, so its text must come from its own buffer.
    frame(body);
    click(ImVec2(280, ya), body);
    type("abc", body);
    // A frame without input: the typed text has to survive it before the click elsewhere ends the
    // edit.
    frame(body);
    click(ImVec2(700, 500), body);
    EXPECT_EQ(fake.sets, std::vector<std::string>{"pk/ft/ta=abc"});
    // The provider refused nothing but kept "" (the fake stores no values):
    // the field shows it again. Now edit the second, drawn after the first.
    fake.sets.clear();
    click(ImVec2(400, yb), body);  // the caret lands after "second"
    type("!", body);
    frame(body);
    // The second field commits through Enter, the first through losing focus, so both ways of
    // ending an edit are exercised.
    press_enter(body);
    EXPECT_EQ(fake.sets, std::vector<std::string>{"pk/ft/tb=second!"});
    // Clicking away without typing commits nothing.
    fake.sets.clear();
    click(ImVec2(280, ya), body);
    click(ImVec2(700, 500), body);
    EXPECT_TRUE(fake.sets.empty());
}

// The mouse rests on the widget with no button down. "%s" in a description has no argument behind
// it, so it must be drawn as text and not used as a format. An empty description must open no
// tooltip at all, not an empty one.
TEST_F(FeatureOption, descriptions_show_as_tooltips_over_every_kind_of_widget) {
    struct Case {
        uint32_t type;
        float x;
        const char* description;
        bool want;
    } cases[] = {
        {0, 16, "Shows the heads-up display", true},
        {1, 300, "How the screen is filled", true},
        {2, 300, "Lives at the start", true},
        {3, 300, "Your name %s", true},
        {2, 300, "", false},
        {0, 16, "", false},
    };
    for (const Case& c : cases) {
        Fake fake;
        auto m = model_for(&fake.table);
        VantoLauncherCModOption o = option("tip", c.type, "1", 0, 9, 1);
        put(o.description, c.description);
        const VantoLauncherCModFeature f = feature("pk", "ft");
        auto body = [&] { draw_mod_feature_option(m.get(), &f, &o); };
        mouse_ = ImVec2(c.x, 16);
        for (int i = 0; i < 3; ++i) frame(body);
        bool shown = false;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip)) shown = true;
        EXPECT_EQ(shown, c.want) << "type " << c.type << " " << c.description;
        // Ends the hover before the next case, whose option carries the same id. The frame runs
        // while this case's fake and model still exist, since the lambda refers to them.
        mouse_ = ImVec2(-100, -100);
        frame(body);
    }
}

// The texts are searched as one string with a blank between them, so a query may run across a
// border: "big hud big_hud" covers the name and then the id. "ann display" fails because the group
// comes before the author. Channel 2 adds a text that contains "developer", channel 1 one that
// contains "experimental", channel 0 neither. A null or empty query matches the feature.
TEST(ModFeatureSearch, query_is_one_lower_cased_substring_of_the_joined_texts) {
    VantoLauncherCModFeature f = feature("pkg.hud", "big_hud");
    put(f.name, "Big HUD");
    put(f.group, "Display");
    put(f.author, "Ann");
    put(f.description, "Draws a larger heads-up display");
    // The literal is split because a hex escape takes as many hex digits as follow it: the "c" of
    // "cran" would otherwise be read as part of the escape.
    put(f.package_name,
        "\xc3\x89"
        "cran Pack");  // "Écran Pack"
    put(f.diagnostic, "Needs the texture pack");
    VantoLauncherCModFeature dev = feature("p", "x");
    dev.channel = 2;
    VantoLauncherCModFeature exp = feature("p", "y");
    exp.channel = 1;
    VantoLauncherCModFeature plain = feature("p", "z");
    struct Case {
        const VantoLauncherCModFeature* f;
        const char* query;
        bool want;
    } cases[] = {
        {&f, "", true},
        {&f, nullptr, true},
        {&f, "big hud", true},  // capitals on both sides
        {&f, "BIG HUD", true},
        {&f, "ann display", false},     // not split into words
        {&f, "big hud big_hud", true},  // across the blank after the name
        {&f, "display ann", true},      // group, author
        {&f, "big  hud", false},        // two blanks
        {&f,
         "\xc3\xa9"
         "cran",
         false},  // é is not É: only A-Z are lowered
        {&f,
         "\xc3\x89"
         "CRAN",
         true},
        {&f, "texture pack", true},  // the notice
        {&f, "pkg.hud", true},
        {&f, "dev", false},
        {&dev, "dev", true},
        {&dev, "developer", true},
        {&exp, "EXPERIMENTAL", true},
        {&exp, "dev", false},
        {&plain, "dev", false},
        {&plain, "experimental", false},
        {nullptr, "x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mod_feature_text_matches(c.query, c.f), c.want) << (c.query ? c.query : "(null)");
}

TEST(ModFeatureOrder, group_name_package_and_id_in_byte_order_with_ties_kept) {
    // The index marks the row's place before sorting, so the expected result can be written as a
    // list of indices.
    auto item = [](int32_t index, const char* group, const char* name, const char* pkg, const char* id) {
        ModFeatureListItem it;
        it.index = index;
        it.feature = feature(pkg, id);
        put(it.feature.group, group);
        put(it.feature.name, name);
        return it;
    };
    std::vector<ModFeatureListItem> rows = {
        item(0, "Video", "b", "p", "1"), item(1, "", "zeta", "p", "1"),   item(2, "Video", "B", "p", "1"),
        item(3, "Audio", "x", "q", "1"), item(4, "Audio", "x", "p", "2"), item(5, "Audio", "x", "p", "1"),
        item(6, "audio", "a", "p", "1"), item(7, "Video", "b", "p", "1"), item(8, "", "Alpha", "p", "1"),
    };
    // Rows 0 and 7 have equal keys, so they keep their order only because the sort is stable and
    // the comparison returns false both ways for them.
    std::stable_sort(rows.begin(), rows.end(), mod_feature_less);
    std::vector<int32_t> order;
    for (const ModFeatureListItem& r : rows) order.push_back(r.index);
    // The empty group comes first, with "Alpha" before "zeta". In Audio the names are equal, so
    // the package decides (p before q) and then the id: 5, 4, 3. Capitals sort before small
    // letters, so "B" precedes "b" and the group "audio" comes after "Video".
    EXPECT_EQ(order, (std::vector<int32_t>{8, 1, 5, 4, 3, 2, 0, 7, 6}));
}

TEST(ModOptionHeadings, no_heading_before_the_first_group_then_names_and_general) {
    // Carries the last group from call to call, so the cases form one sequence and cannot be
    // reordered. An empty group gives no heading at the start, but "General" after "Video"; the
    // null that follows counts as the same empty group. Groups are compared by bytes, so "audio"
    // after "Audio" is a new one.
    std::string current;
    struct Case {
        const char* group;
        const char* want;  // null: no heading
    } cases[] = {{"", nullptr},   {"", nullptr},      {"Video", "Video"}, {"Video", nullptr},
                 {"", "General"}, {nullptr, nullptr}, {"Audio", "Audio"}, {"audio", "audio"}};
    for (const Case& c : cases) {
        const char* got = mod_option_group_heading(current, c.group);
        if (!c.want)
            EXPECT_EQ(got, nullptr) << (c.group ? c.group : "(null)");
        else
            EXPECT_STREQ(got, c.want) << c.group;
    }
}

TEST(ModStatus, install_results_and_sentences_cut_at_a_character_start) {
    Fake fake;
    auto m = model_for(&fake.table);
    // A null path installs nothing and does not reach the provider.
    mod_feature_install_picked(m.get(), nullptr);
    EXPECT_EQ(fake.installs, 0);
    mod_feature_install_callback(m.get())("/tmp/pack.dazore");
    EXPECT_EQ(fake.installed, "/tmp/pack.dazore");
    EXPECT_STREQ(m->mod_status_text, "Package installed. Changes apply when you press PLAY.");
    fake.accept = false;
    fake.error_text = "archive entry escapes the package folder";
    mod_feature_install_picked(m.get(), "/tmp/bad.dazore");
    EXPECT_STREQ(m->mod_status_text, "archive entry escapes the package folder");
    // A missing install slot is a failure like a refusal: the provider is asked for its sentence,
    // and once the error slot is gone too, the generic one appears.
    fake.table.install = nullptr;
    mod_feature_install_picked(m.get(), "/tmp/x.dazore");
    EXPECT_STREQ(m->mod_status_text, "archive entry escapes the package folder");
    fake.table.error = nullptr;
    mod_feature_install_picked(m.get(), "/tmp/x.dazore");
    EXPECT_STREQ(m->mod_status_text, "The mod operation failed.");
    mod_feature_install_picked(nullptr, "/tmp/x.dazore");  // no model: nothing

    // At most 255 bytes are kept, and a character that does not fit whole is dropped. "a" and 127
    // two-byte characters make exactly 255. Without the "a" those 127 make 254, and the next one
    // would need byte 256. "ab" and 84 three-byte characters make 254; one more would make 257.
    struct Cut {
        std::string text;
        size_t want_len;
    } cuts[] = {
        {std::string(300, 'a'), 255},
        {std::string(255, 'a'), 255},
        {"a" +
             [] {
                 std::string s;
                 for (int i = 0; i < 150; ++i) s += "\xc3\xa9";
                 return s;
             }(),
         255},
        {[] {
             std::string s;
             for (int i = 0; i < 150; ++i) s += "\xc3\xa9";
             return s;
         }(),
         254},
        {"ab" +
             [] {
                 std::string s;
                 for (int i = 0; i < 90; ++i) s += "\xe2\x82\xac";
                 return s;
             }(),
         254},
        {"%s%n%x", 6},  // drawn and stored as data
    };
    for (const Cut& c : cuts) {
        mod_status_write(m.get(), c.text.c_str());
        EXPECT_EQ(std::strlen(m->mod_status_text), c.want_len);
        // Comparing with the prefix shows that the text is cut and otherwise unchanged; the length
        // alone would not.
        EXPECT_EQ(std::string(m->mod_status_text), c.text.substr(0, c.want_len));
    }
}

// The real provider over fixture packages: a boolean that disables another
// option, an integer the provider range-checks, and its choices.
class RealProviderOptions : public np_fixture::NetplayMods {
protected:
    void SetUp() override {
        NetplayMods::SetUp();
        // The package has to be on disk before scan() reads the folder. "off" defaults to true and
        // "mode" is disabled by it, so "mode" starts out disabled. The order in the manifest gives
        // the indices the test uses: 0 for "off", 1 for "mode".
        np_fixture::write_file(
            root_ / "installed" / "np.opt" / "1.0.0" / "manifest.toml",
            np_fixture::header("np.opt", "1.0.0") + np_fixture::feature("main") +
                "[[option]]\nfeature = \"main\"\nid = \"off\"\nlabel = \"Off\"\ntype = \"boolean\"\ndefault "
                "= "
                "true\n"
                "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault "
                "= "
                "\"a\"\ndisabled_by = \"off\"\nchoice = [{ value = \"a\", label = \"A\" }, { value = \"b\", "
                "label = \"B\" }]\n");
        ASSERT_TRUE(mods().manager.scan(&error_)) << error_;
        t_ = KarvoV4::mod_runtime_launcher_provider();
        // This fixture does not derive from Headless, so it sets up its own context. It maps no
        // keys, as its test uses the mouse alone.
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    }
    // The reverse of SetUp: the ImGui context, made last, goes first.
    void TearDown() override {
        ImGui::DestroyContext(ctx_);
        NetplayMods::TearDown();
    }
    VantoLauncherCModFeature find(const char* pkg, const char* id) {
        VantoLauncherCModFeature f;
        for (int32_t i = 0; i < t_->feature_count(t_->ctx); ++i) {
            // Cleared for each feature, so that nothing of the previous one is left in the fields.
            std::memset(&f, 0, sizeof f);
            if (t_->feature_get(t_->ctx, i, &f) && std::strcmp(f.package_id, pkg) == 0 &&
                std::strcmp(f.id, id) == 0)
                return f;
        }
        // Marks the test as failed but lets it run on, so the caller still gets a usable feature
        // to draw.
        ADD_FAILURE() << pkg << "/" << id << " is not listed";
        return feature(pkg, id);
    }
    // Reads the option anew from the provider on every call, so callers see what it holds now and
    // not what was last drawn.
    VantoLauncherCModOption get(const VantoLauncherCModFeature& f, int32_t index) {
        VantoLauncherCModOption o;
        std::memset(&o, 0, sizeof o);
        EXPECT_EQ(t_->feature_option_get(t_->ctx, f.package_id, f.id, index, &o), 1);
        return o;
    }
    void frame(ImVec2 mouse, bool down, const std::function<void()>& body) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        ImGui::Render();
    }
    void click(ImVec2 at, const std::function<void()>& body) {
        frame(at, true, body);
        frame(at, false, body);
        frame(ImVec2(-100, -100), false, body);
    }
    VantoLauncherCModProvider* t_ = nullptr;
    ImGuiContext* ctx_ = nullptr;
};

TEST_F(RealProviderOptions, a_toggle_reaches_the_catalogue_and_a_disabled_option_stays_put) {
    auto m = model_for(t_);
    const VantoLauncherCModFeature f = find("np.opt", "main");
    EXPECT_EQ(get(f, 1).disabled, 1u);
    auto body = [&] {
        // Fetched inside the frame, so a value committed in one frame is what the next one draws.
        const VantoLauncherCModOption off = get(f, 0);
        const VantoLauncherCModOption mode = get(f, 1);
        draw_mod_feature_option(m.get(), &f, &off);
        draw_mod_feature_option(m.get(), &f, &mode);
    };
    frame(ImVec2(-100, -100), false, body);
    const float row = ImGui::GetFrameHeightWithSpacing();
    // The window's padding, one widget row, then a few pixels into the second widget.
    click(ImVec2(300, 8 + row + 8), body);  // the disabled choice box
    EXPECT_STREQ(get(f, 1).value, "a");
    click(ImVec2(16, 16), body);
    EXPECT_STREQ(get(f, 0).value, "false");
    EXPECT_STREQ(m->mod_status_text, "");

    // The integer of np.lan (0..9): a press of "+" at 9 stays 9 and the
    // provider keeps it; a value it refuses reports its sentence.
    const VantoLauncherCModFeature lan = find("np.lan", "a");
    // Stored without the widget, so the press starts at the maximum. The sum is clamped back to 9,
    // which the provider accepts, hence no message.
    ASSERT_EQ(t_->feature_set_option(t_->ctx, "np.lan", "a", "x", "9"), 1);
    ImVec2 plus;
    auto lan_body = [&] {
        const VantoLauncherCModOption x = get(lan, 0);
        draw_mod_feature_option(m.get(), &lan, &x);
        plus = ImGui::GetItemRectMax();
    };
    frame(ImVec2(-100, -100), false, lan_body);
    click(ImVec2(plus.x - 5, plus.y - 5), lan_body);
    EXPECT_STREQ(get(lan, 0).value, "9");
    EXPECT_STREQ(m->mod_status_text, "");
    // This copy is changed and not read again, so the widget works with 0..100 while the provider
    // still checks 0..9. The press sends a value above 9, which is refused, and the stored "9"
    // stays.
    VantoLauncherCModOption wide = get(lan, 0);
    wide.max = 100;  // as if the widget offered more than the catalogue allows
    put(wide.value, "99");
    auto wide_body = [&] {
        draw_mod_feature_option(m.get(), &lan, &wide);
        plus = ImGui::GetItemRectMax();
    };
    frame(ImVec2(-100, -100), false, wide_body);
    click(ImVec2(plus.x - 5, plus.y - 5), wide_body);
    EXPECT_STREQ(get(lan, 0).value, "9");
    EXPECT_STREQ(m->mod_status_text, "invalid feature option value");
}

// One options block (boolean, choice, integer, text, a disabled one)
// through the real back ends on llvmpipe.
TEST(ModOptionsWindow, an_options_block_matches_its_golden) {
    if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    karvo_test::XvfbDisplay xvfb;
    std::string why;
    ASSERT_TRUE(xvfb.start(&why, "1280x1024x24", 120)) << why;
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // Has to follow the setenv calls and precede opening the window, so that values cached earlier
    // in the process do not hide the new ones.
    platform::env_reset_cache_for_tests();
    constexpr int kW = 520, kH = 220;
    LauncherPlatform p;
    bool opened = false;
    {
        karvo_test::X11LeakPause pause;
        testing::internal::CaptureStderr();
        opened = launcher_platform_open(&p, "mod options", kW, kH);
        testing::internal::GetCapturedStderr();
    }
    ASSERT_TRUE(opened);
    // The window reaches its size some time after it is opened, so events are pumped for up to 100
    // rounds of 5 ms. The golden needs exactly this pixel size, which the two checks after the
    // loop enforce.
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
    // Points at a local variable, so it is reset to null before the test ends.
    launcher_ui::g_th = &th;
    testing::internal::CaptureStderr();
    launcher_ui::apply_scale(th, 1.0f, nullptr, nullptr, nullptr, nullptr);
    testing::internal::GetCapturedStderr();

    Fake fake;
    fake.choice("n", "Normal");
    fake.choice("w", "Wide");
    auto m = model_for(&fake.table);
    const VantoLauncherCModFeature f = feature("pk", "ft");
    // The values cover special cases of drawing: "w" is shown through its label, "abc" is no
    // number and shows min, and the percent signs in "Player %s" and "Name %d" must appear as
    // typed.
    VantoLauncherCModOption opts[] = {option("hud", 0, "true"), option("mode", 1, "w"),
                                      option("lives", 2, "abc", 3, 9, 2), option("name", 3, "Player %s"),
                                      option("off", 0, "false")};
    put(opts[0].label, "Show HUD");
    put(opts[1].label, "Screen mode");
    opts[1].choice_count = 2;
    put(opts[2].label, "Lives");
    put(opts[3].label, "Name %d");
    put(opts[4].label, "Needs HUD off");
    opts[4].disabled = 1;
    // Looks up OpenGL functions by name at run time, so this test needs no loader header; each
    // caller casts the result to the function's signature. The OpenGL context has to be current.
    auto gl = [](const char* name) { return psdl::GL_GetProcAddress(name); };
    // Several frames, because ImGui settles some sizes from what the frame before measured. The
    // picture is taken after the last one.
    for (int i = 0; i < 3; ++i) {
        SDL_Event e;
        // Events are taken off the queue and dropped instead of being passed to ImGui, so real
        // input on the display cannot change the picture.
        while (SDL_PollEvent(&e)) {
        }
        {
            karvo_test::X11LeakPause pause;
            ImGui_ImplOpenGL3_NewFrame();
        }
        ImGui_ImplSDL2_NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        // The SDL back end fills in size, scale and mouse itself, so these values have to be set
        // after its NewFrame and before ImGui's. The far-off mouse keeps widgets from being drawn
        // as hovered.
        io.DisplaySize = ImVec2(float(kW), float(kH));
        io.DisplayFramebufferScale = ImVec2(1, 1);
        io.MousePos = ImVec2(-1000, -1000);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(float(kW), float(kH)));
        ImGui::Begin("options", nullptr, ImGuiWindowFlags_NoDecoration);
        for (const VantoLauncherCModOption& o : opts) draw_mod_feature_option(m.get(), &f, &o);
        ImGui::End();
        ImGui::Render();
        karvo_test::X11LeakPause pause;
        reinterpret_cast<void (*)(int, int, int, int)>(gl("glViewport"))(0, 0, kW, kH);
        reinterpret_cast<void (*)(float, float, float, float)>(gl("glClearColor"))(
            th.window_bg[0], th.window_bg[1], th.window_bg[2], 1.0f);
        reinterpret_cast<void (*)(unsigned)>(gl("glClear"))(0x4000);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    // The buffers are not swapped between the last draw and the read, so the pixels of the third
    // frame are still there.
    karvo_e2e::Frame shot;
    shot.width = kW;
    shot.height = kH;
    shot.rgb.resize(size_t(kW) * kH * 3);
    std::vector<uint8_t> rows(shot.rgb.size());
    reinterpret_cast<void (*)(unsigned, int)>(gl("glPixelStorei"))(0x0D05, 1);
    reinterpret_cast<void (*)(int, int, int, int, unsigned, unsigned, void*)>(gl("glReadPixels"))(
        0, 0, kW, kH, 0x1907, 0x1401, rows.data());
    // OpenGL returns the bottom row first, while the golden image starts at the top. Row 0 of the
    // shot is therefore row 219 of the data, and row 219 is row 0.
    for (int y = 0; y < kH; ++y)
        std::memcpy(&shot.rgb[size_t(y) * kW * 3], &rows[size_t(kH - 1 - y) * kW * 3], size_t(kW) * 3);
    EXPECT_EQ(
        karvo_e2e::check_golden(shot, karvo_test::source_dir() / "tests/launcher/golden",
                                "launcher_mod_options_block", karvo_test::binary_dir() / "golden_failures"),
        "");
    // Drawing alone must not commit anything, even for "abc", where the field shows a different
    // value from the stored one.
    EXPECT_TRUE(fake.sets.empty());

    // From here the order is the reverse of the setup: the back ends shut down while both the
    // ImGui context and the OpenGL context exist, then the ImGui context goes, and the window
    // last.
    launcher_ui::g_th = nullptr;
    {
        karvo_test::X11LeakPause pause;
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
    }
    ImGui::DestroyContext(ctx);
    launcher_platform_close(&p);
}

}  // namespace
