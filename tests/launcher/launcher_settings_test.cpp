// Settings operations of the launcher model: one table per family; each row
// arranges a model, runs operations and compares what they left behind.
#include "launcher/launcher_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Arrange = std::function<void(LauncherModel&)>;
using Act = std::function<std::string(LauncherModel&)>;

// One table line: arrange prepares the model, act runs operations and returns what it saw as text,
// and the whole text is compared with expect. Several readings are often packed into one string
// without separators, so "270" in the config row means view 2, then player 7, then player 0. Read
// expect next to act, since the string alone does not say where one value ends.
struct Row {
    const char* name;
    Arrange arrange;
    Act act;
    std::string expect;
};

// The same object is handed out on every call, so the rows are kept apart only by the
// launcher_model_init call in fresh(). State outside the model, such as HookLog::text or
// QualityHost::log, is not reset there and has to be cleared by the row that reads it.
LauncherModel& model() {
    static LauncherModel m;
    return m;
}

// A model of the given console with every capability off; rows switch on
// what they exercise.
LauncherModel& fresh(const char* system = "PLAYSTATION") {
    LauncherModel& m = model();
    // Value initialisation leaves the other fields of the struct zero or null, so only the console
    // name is passed on. The name matters: the tests for "SEGA GENESIS" and "GAME BOY ADVANCE"
    // rely on it to get a profile with other features than the default console.
    VantoLauncherCGameInfo gi{};
    gi.system_name = system;
    launcher_model_init(&m, nullptr, &gi, nullptr);
    return m;
}

// Adds no padding or separator, so neighbouring values run together: "15040" in the rewind table
// is depth 150, interval 4 and enabled 0. Put a space or comma between values when a new row could
// be read in two ways.
std::string n(int32_t v) {
    return std::to_string(v);
}

// The model is set up again before each row, so a row neither sees nor disturbs the model values
// of the one before it. A mismatch is reported with the row's name and does not stop the loop, so
// one run shows every row that differs.
void run_table(const std::vector<Row>& rows, const char* system = "PLAYSTATION") {
    for (const Row& r : rows) {
        LauncherModel& m = fresh(system);
        // A row with nothing to prepare passes nullptr, which makes an empty std::function.
        // Calling that would throw std::bad_function_call, hence the test. There is no such test
        // for act, so every row must supply one.
        if (r.arrange) r.arrange(m);
        EXPECT_EQ(r.act(m), r.expect) << r.name;
    }
}

// Runs an operation repeatedly and lists the values it leaves.
std::string trail(LauncherModel& m, const std::function<void(LauncherModel*)>& op,
                  const std::function<int32_t(const LauncherModel&)>& read, int times) {
    // The value is read after each call, so the starting value never appears: scale 4 cycled four
    // times gives "5,6,1,2". Because op is a std::function returning void, operations that return
    // a number can be passed as well, and their result is dropped.
    std::string out;
    for (int i = 0; i < times; ++i) {
        op(&m);
        out += (i ? "," : "") + n(read(m));
    }
    return out;
}

const char* const kHostAspects[] = {"Native", "Wide", "Ultra"};
const char* const kLayouts[] = {"Stacked", "Side", "Single"};
// The literal is split after \xA7 because a hex escape takes in every hex digit that follows.
// Written in one piece, the "a" of "ais" would be read as part of the escape. The expected strings
// further down are split for the same reason.
const char* const kLanguages[] = {"English", "Deutsch", "Fran\xC3\xA7" "ais"};
// The middle label is empty on purpose: label lookup then has to fall back to the id at the same
// index, "gl". Labels and ids are parallel arrays, so an entry added to one needs its partner in
// the other, and both must be at least as long as the renderer_count a row sets.
const char* const kRendererLabels[] = {"Software", "", "Vulkan"};
const char* const kRendererIds[] = {"sw", "gl", "vk"};
const char* const kIrLabels[] = {"Native", "2x", "4x"};
// Parallel to kIrLabels. The setting stores one of these values, while
// launcher_model_set_internal_resolution takes an index: index 2 stores 960.
const int32_t kIrValues[] = {240, 480, 960};

// ---------------------------------------------------------------- views ----

struct HookLog {
    // Static because the hook is called with two numbers only and gets no pointer through which it
    // could find a log object. The text therefore outlives a row, and a row that reads it clears
    // it first.
    static std::string text;
    static void hook(int32_t open, int32_t view) { text += "(" + n(open) + "," + n(view) + ")"; }
};
std::string HookLog::text;

TEST(LauncherSettingsViews, table) {
    const std::vector<Row> rows = {
        {"views above 9 and negative ones are ignored", nullptr,
         [](LauncherModel& m) {
             // View 6 is set first so that a refused call can be told from one that falls back to
             // 0 or clamps to 9: after 10 and -1 the view must still be 6.
             launcher_model_set_view(&m, 6);
             launcher_model_set_view(&m, 10);
             launcher_model_set_view(&m, -1);
             return n(m.view);
         },
         "6"},
        {"netplay views tell the hook once, the dashboard closes it",
         [](LauncherModel& m) {
             m.netplay_enabled = 1;
             m.netplay_view_fn = HookLog::hook;
             HookLog::text.clear();
         },
         [](LauncherModel& m) {
             // Trace: 3 opens and logs (1,3); the second 3, then 7 and 1, log nothing; 0 closes
             // with (0,0); the second 0 logs nothing; 9 opens again with (1,9). The hook thus
             // reports changes between open and closed, not each view change, and
             // netplay_view_notified holds the current side, here 1.
             launcher_model_set_view(&m, 3);
             launcher_model_set_view(&m, 3);
             launcher_model_set_view(&m, 7);
             launcher_model_set_view(&m, 1);
             launcher_model_set_view(&m, 0);
             launcher_model_set_view(&m, 0);
             launcher_model_set_view(&m, 9);
             return HookLog::text + " " + n(m.netplay_view_notified);
         },
         "(1,3)(0,0)(1,9) 1"},
        {"without netplay the hook stays silent",
         [](LauncherModel& m) {
             m.netplay_view_fn = HookLog::hook;
             // The row above leaves its calls in the log, and fresh() does not touch it. Without
             // this line the expected "0" would have that old text in front of it.
             HookLog::text.clear();
         },
         [](LauncherModel& m) {
             launcher_model_set_view(&m, 8);
             launcher_model_set_view(&m, 0);
             return HookLog::text + n(m.view);
         },
         "0"},
        {"leaving the netplay page drops its flag", nullptr,
         [](LauncherModel& m) {
             launcher_model_set_view(&m, 3);
             // The flag is set by hand after view 3 is already active. Setting view 3 again must
             // keep it (first digit 1), and only the move to view 4 clears it (second digit 0).
             m.netplay_page = 1;
             launcher_model_set_view(&m, 3);
             const int32_t kept = m.netplay_page;
             launcher_model_set_view(&m, 4);
             return n(kept) + n(m.netplay_page);
         },
         "10"},
        {"open config clamps the player", nullptr,
         [](LauncherModel& m) {
             // Opening the config also switches to view 2. Player 12 is pulled down to 7 and -4 up
             // to 0, so the stored player can be used as an index from 0 to 7.
             launcher_model_open_config(&m, 12);
             std::string out = n(m.view) + n(m.config_player);
             launcher_model_open_config(&m, -4);
             return out + n(m.config_player);
         },
         "270"},
    };
    run_table(rows);
}

TEST(LauncherSettingsDefaults, table) {
    // Builds an arrange step for a given depth and interval. The inner lambda must capture by
    // value, because it runs later from run_table, when the parameters of this call no longer
    // exist.
    const auto with_defaults = [](int32_t depth, int32_t interval) {
        return [=](LauncherModel& m) {
            m.defaults_available = 1;
            // The whole block is copied first, so the defaults differ from the current settings
            // only in the fields set below. The current volume is changed to 90 after the copy; 33
            // against 90 then shows whether a restore really took place.
            m.settings_defaults = m.settings;
            m.settings_defaults.rewind_depth = depth;
            m.settings_defaults.rewind_interval = interval;
            m.settings_defaults.volume = 33;
            m.settings.volume = 90;
            m.settings_defaults.run_ahead = 9;  // the defaults block is clamped too
        };
    };
    // Lists six readings: question open after the request, volume, rewind depth, rewind interval,
    // run-ahead, and question open after the restore. In "1 33 50 15 4 0" the question was asked,
    // volume 33 was copied, depth 75 became 50, interval 30 became 15, run-ahead 9 was cut to 4
    // and the question was closed.
    const Act restore = [](LauncherModel& m) {
        launcher_model_request_restore_defaults(&m);
        const int32_t asked = m.restore_confirm_open;
        launcher_model_restore_defaults(&m);
        return n(asked) + " " + n(m.settings.volume) + " " + n(m.settings.rewind_depth) + " " +
               n(m.settings.rewind_interval) + " " + n(m.settings.run_ahead) + " " +
               n(m.restore_confirm_open);
    };
    // Restoring is stricter than cycling. Interval 30 is a normal stop of
    // launcher_model_cycle_rewind_interval in the timing table, yet a restore turns it into 15.
    // Depths 50, 150 and 200 pass as they are, and 75 falls back to 50 rather than to the nearest
    // listed depth.
    const std::vector<Row> rows = {
        {"listed values stay", with_defaults(150, 8), restore, "1 33 150 8 4 0"},
        {"interval 30 becomes 15, odd depth 50", with_defaults(75, 30), restore, "1 33 50 15 4 0"},
        {"unknown interval becomes 15", with_defaults(200, 2), restore, "1 33 200 15 4 0"},
        {"without defaults nothing is asked or copied", [](LauncherModel& m) { m.settings.volume = 90; },
         [](LauncherModel& m) {
             // defaults_available stays 0 here, so the request must not open the question, and a
             // direct restore call must not copy the defaults block either. Volume 90 proves the
             // second part.
             launcher_model_request_restore_defaults(&m);
             const int32_t asked = m.restore_confirm_open;
             launcher_model_restore_defaults(&m);
             return n(launcher_model_can_restore_defaults(&m)) + n(asked) + " " + n(m.settings.volume);
         },
         "00 90"},
        {"cancel clears the question", with_defaults(50, 1),
         [](LauncherModel& m) {
             // Cancelling only closes the question. The volume stays 90 although defaults with
             // volume 33 are available.
             launcher_model_request_restore_defaults(&m);
             launcher_model_cancel_restore_defaults(&m);
             return n(m.restore_confirm_open) + " " + n(m.settings.volume);
         },
         "0 90"},
    };
    run_table(rows);
}

// ------------------------------------------------ window, display, audio ----

TEST(LauncherSettingsWindow, table) {
    const std::vector<Row> rows = {
        {"scale cycle", [](LauncherModel& m) { m.settings.window_scale = 4; },
         [](LauncherModel& m) {
             // The scale runs from 1 to 6 and wraps to 1. A negative start gives 1, and the setter
             // clamps to the same two ends: 9 becomes 6 and 0 becomes 1.
             return trail(m, launcher_model_cycle_scale,
                          [](const LauncherModel& x) { return x.settings.window_scale; }, 4);
         },
         "5,6,1,2"},
        {"scale from a negative value", [](LauncherModel& m) { m.settings.window_scale = -3; },
         [](LauncherModel& m) { return n(launcher_model_cycle_scale(&m)); }, "1"},
        {"scale set clamps", nullptr,
         [](LauncherModel& m) {
             launcher_model_set_scale(&m, 9);
             std::string out = n(m.settings.window_scale);
             launcher_model_set_scale(&m, 0);
             return out + n(m.settings.window_scale);
         },
         "61"},
        {"window width cycle", [](LauncherModel& m) { m.settings.window_width = 1600; },
         [](LauncherModel& m) {
             // The ring is 960, 1280, 1600, 1920. A width outside the list moves on to the next
             // larger entry, as the row below shows with 1000 going to 1280.
             return trail(m, launcher_model_cycle_window_size, [](const LauncherModel& x) { return x.settings.window_width; }, 4);
         },
         "1920,960,1280,1600"},
        {"window width from 1000", [](LauncherModel& m) { m.settings.window_width = 1000; },
         [](LauncherModel& m) {
             launcher_model_cycle_window_size(&m);
             return n(m.settings.window_width);
         },
         "1280"},
        {"size label 21:9",
         [](LauncherModel& m) {
             // The height follows from width and aspect: 1280 * 9 / 21 is 548.57, and the label
             // shows 548, so the fraction is dropped and not rounded. The bytes C3 97 in the
             // expected text are the multiplication sign in UTF-8.
             m.settings.window_width = 1280;
             m.settings.display_aspect = 2;
         },
         [](LauncherModel& m) { return std::string(launcher_model_window_size_label(&m)); },
         "1280 \xC3\x97 548"},
        {"size label 16:9 and 4:3 with width 0", [](LauncherModel& m) { m.settings.display_aspect = 1; },
         [](LauncherModel& m) {
             m.settings.window_width = 1920;
             std::string out = launcher_model_window_size_label(&m);
             // Width 0 is shown as 960 and aspect -1 as 4:3, which gives 960 * 3 / 4 = 720. The
             // label must be usable even before the settings hold a valid size.
             m.settings.window_width = 0;
             m.settings.display_aspect = -1;
             return out + "|" + launcher_model_window_size_label(&m);
         },
         "1920 \xC3\x97 1080|960 \xC3\x97 720"},
        {"fullscreen cycle from out of range", [](LauncherModel& m) { m.settings.fullscreen = 7; },
         [](LauncherModel& m) {
             return trail(m, launcher_model_cycle_fullscreen,
                          [](const LauncherModel& x) { return x.settings.fullscreen; }, 3);
         },
         "0,1,2"},
        {"fullscreen toggle, set and label", [](LauncherModel& m) { m.settings.fullscreen = 2; },
         [](LauncherModel& m) {
             // The toggle knows only off and on: from mode 2 it goes to 0, then to 1. The
             // exclusive mode is reached by the setter or the cycle. The setter pulls 5 down to
             // the last mode, and the label reads a stray -2 as "Off".
             std::string out = n(launcher_model_toggle_fullscreen(&m));
             out += n(launcher_model_toggle_fullscreen(&m));
             launcher_model_set_fullscreen(&m, 5);
             out += std::string(" ") + launcher_model_fullscreen_label(&m);
             m.settings.fullscreen = -2;
             return out + " " + launcher_model_fullscreen_label(&m);
         },
         "01 Exclusive Off"},
        {"linear on switches sharp off",
         [](LauncherModel& m) {
             m.sharp_scaling_offered = 1;
             m.settings.sharp_scaling = 1;
         },
         [](LauncherModel& m) {
             // Linear and sharp scaling exclude each other. Both fields could be 1 at once in the
             // settings block, so switching linear on has to clear sharp; otherwise the label and
             // the picture could follow different fields.
             launcher_model_toggle_filter(&m);
             return n(m.settings.linear_filtering) + n(m.settings.sharp_scaling) +
                    launcher_model_scaling_filter_label(&m);
         },
         "10Linear"},
        {"scaling filter cycle", [](LauncherModel& m) { m.sharp_scaling_offered = 1; },
         [](LauncherModel& m) {
             std::string out;
             for (int i = 0; i < 3; ++i) {
                 launcher_model_cycle_scaling_filter(&m);
                 out += std::string(launcher_model_scaling_filter_label(&m)) + ",";
             }
             return out;
         },
         "Linear,Sharp fractional,Nearest,"},
        {"scaling filter not offered", nullptr,
         [](LauncherModel& m) {
             // With sharp scaling not offered this cycle is inert as a whole: even the step to
             // linear is not taken. The null model in the label call checks that the default text
             // is "Nearest".
             launcher_model_cycle_scaling_filter(&m);
             return n(m.settings.linear_filtering) + launcher_model_scaling_filter_label(nullptr);
         },
         "0Nearest"},
        {"guarded toggles do nothing while off", nullptr,
         [](LauncherModel& m) {
             // All five offer flags are 0 after fresh(), so each of these calls must leave its
             // field at 0. Dropping one guard would turn a digit of the expected "00000" into
             // something else.
             launcher_model_toggle_affine_filter(&m);
             launcher_model_toggle_frame_blend(&m);
             launcher_model_set_run_ahead(&m, 3);
             launcher_model_toggle_widescreen(&m);
             launcher_model_toggle_adaptive_view(&m);
             const auto& x = m.settings;
             return n(x.affine_filter) + n(x.frame_blend) + n(x.run_ahead) + n(m.settings.widescreen) +
                    n(x.adaptive_view);
         },
         "00000"},
        {"guarded toggles while offered",
         [](LauncherModel& m) {
             m.affine_filter_offered = m.frame_blend_offered = m.run_ahead_offered = 1;
             m.widescreen_offered = m.adaptive_view_offered = 1;
         },
         [](LauncherModel& m) {
             launcher_model_toggle_affine_filter(&m);
             launcher_model_toggle_frame_blend(&m);
             // Run-ahead is limited to 0..4: 7 gives the 4 in the middle of "114110", and -2 gives
             // the 0 at its end. The other digits are the four toggles, each switched on once.
             launcher_model_set_run_ahead(&m, 7);
             launcher_model_toggle_widescreen(&m);
             launcher_model_toggle_adaptive_view(&m);
             const auto& x = m.settings;
             std::string out = n(x.affine_filter) + n(x.frame_blend) + n(x.run_ahead) +
                               n(m.settings.widescreen) + n(x.adaptive_view);
             launcher_model_set_run_ahead(&m, -2);
             return out + n(x.run_ahead);
         },
         "114110"},
        {"audio rate from 22050", [](LauncherModel& m) { m.settings.audio_freq = 22050; },
         [](LauncherModel& m) {
             // The order is not purely numeric: 48000 is followed by 32040 and then 32000. Five
             // steps are taken so that the trail passes through all four rates and returns to the
             // first. The unlisted 22050 enters the ring at 32000.
             return trail(
                 m, launcher_model_cycle_freq, [](const LauncherModel& x) { return x.settings.audio_freq; },
                 5);
         },
         "32000,44100,48000,32040,32000"},
        {"volume clamps", [](LauncherModel& m) { m.settings.volume = 95; },
         [](LauncherModel& m) {
             launcher_model_volume_delta(&m, 10);
             std::string out = n(m.settings.volume);
             launcher_model_volume_delta(&m, -250);
             return out + "," + n(m.settings.volume);
         },
         "100,0"},
        {"language cycle and label",
         [](LauncherModel& m) {
             m.language_labels = kLanguages;
             m.language_count = 3;
             m.settings.language = 1;
         },
         [](LauncherModel& m) {
             // Starting at index 1 the three steps show entries 2, 0 and 1, so the wrap and every
             // label are covered.
             std::string out;
             for (int i = 0; i < 3; ++i) {
                 launcher_model_cycle_language(&m);
                 out += std::string(launcher_model_language_label(&m)) + ",";
             }
             // A stray index is treated in two ways. The label for 40 is that of the last entry,
             // while the cycle steps and wraps: 41 modulo 3 is 2. From -7 the cycle lands on 0, so
             // the stored index is back inside the list in both cases.
             m.settings.language = 40;
             out += launcher_model_language_label(&m);
             launcher_model_cycle_language(&m);
             out += "," + n(m.settings.language);
             m.settings.language = -7;
             launcher_model_cycle_language(&m);
             return out + "," + n(m.settings.language);
         },
         "Fran\xC3\xA7"
         "ais,English,Deutsch,Fran\xC3\xA7"
         "ais,2,0"},
        {"no languages", [](LauncherModel& m) { m.settings.language = 2; },
         [](LauncherModel& m) {
             // With a count of 0 there is nothing to wrap by, so the cycle must return before any
             // division by the count. The stored index 2 is kept and the label is an empty string,
             // not null, which the string concatenation here needs.
             launcher_model_cycle_language(&m);
             return n(m.settings.language) + "[" + launcher_model_language_label(&m) + "]";
         },
         "2[]"},
    };
    run_table(rows);
}

TEST(LauncherSettingsDeadzone, table) {
    // The percentage moves in steps of 5 from 0 to 50 and wraps to 0. An in-between value goes to
    // the next multiple, 7 to 10. Values outside are first pulled to the nearest end: -3 counts as
    // 0 and goes to 5, 99 counts as 50 and goes to 0.
    struct Case {
        int32_t from, to;
        const char* label;
    };
    const Case cases[] = {{7, 10, "10%"}, {50, 0, "0%"}, {-3, 5, "5%"}, {45, 50, "50%"}, {99, 0, "0%"}};
    for (const Case& c : cases) {
        LauncherModel& m = fresh();
        m.settings.deadzone[0] = c.from;
        // The cycle returns the value it stored, so result and field are both compared. The label
        // is read afterwards and therefore belongs to the new value, not to c.from.
        EXPECT_EQ(launcher_model_cycle_deadzone_pct(&m), c.to) << c.from;
        EXPECT_EQ(m.settings.deadzone[0], c.to) << c.from;
        EXPECT_STREQ(launcher_model_deadzone_pct_label(&m), c.label) << c.from;
    }
    LauncherModel& m = fresh();
    // Here no cycle runs first, so the label itself must limit what it shows: a stored 80 reads
    // "50%".
    m.settings.deadzone[0] = 80;
    EXPECT_STREQ(launcher_model_deadzone_pct_label(&m), "50%");
}

// ------------------------------------------- views of the picture: aspect ----

TEST(LauncherSettingsAspect, table) {
    // Bit t of the mask offers aspect t, so 2 is 16:9, 4 is 21:9 and 6 is both. Aspect 0 belongs
    // to the ring even when its bit is clear: mask 4 from 0 gives "2,0,2". A mask of 0 turns the
    // cycle off, and the stored index 1 then stays as it is.
    const auto mask = [](uint32_t bits, int32_t index) {
        return [=](LauncherModel& m) {
            m.aspect_mask = bits;
            m.settings.display_aspect = index;
        };
    };
    const Act cycle3 = [](LauncherModel& m) {
        return trail(
            m, launcher_model_cycle_aspect, [](const LauncherModel& x) { return x.settings.display_aspect; },
            3);
    };
    const std::vector<Row> rows = {
        {"only 21:9 from 0", mask(4, 0), cycle3, "2,0,2"},
        {"only 16:9", mask(2, 0), cycle3, "1,0,1"},
        {"both", mask(6, 0), cycle3, "1,2,0"},
        {"out of range index counts as 21:9", mask(6, 9), cycle3, "0,1,2"},
        {"mask 0 changes nothing", mask(0, 1), cycle3, "1,1,1"},
        {"host list wraps and a negative index lands on 1",
         [](LauncherModel& m) {
             // The mask is left at 0, so this shows that a host list drives the cycle by itself.
             // Index -5 counts as 0 and the first step gives 1; the final label "Native" comes
             // from kHostAspects, not from the fixed names with the ratio.
             m.view_mode_labels = kHostAspects;
             m.view_mode_count = 3;
             m.settings.display_aspect = -5;
         },
         [](LauncherModel& m) {
             return trail(
                        m, launcher_model_cycle_aspect,
                        [](const LauncherModel& x) { return x.settings.display_aspect; }, 3) +
                    " " + launcher_model_aspect_label(&m);
         },
         "1,2,0 Native"},
        {"adaptive in fullscreen holds the aspect",
         [](LauncherModel& m) {
             // Mask 6 would let the index move, so the unchanged "0,0,0" comes from the adaptive
             // view being on in fullscreen.
             m.aspect_mask = 6;
             m.adaptive_view_offered = 1;
             m.settings.adaptive_view = 1;
             m.settings.fullscreen = 1;
         },
         cycle3, "0,0,0"},
        {"fixed labels", mask(6, 0),
         [](LauncherModel& m) {
             std::string out;
             // Labels clamp at both ends: -1 reads as 4:3 and 5 as 21:9. The same rule is why the
             // cycle above treats index 9 as 21:9 and continues with 0.
             for (int32_t i : {-1, 0, 1, 2, 5}) {
                 m.settings.display_aspect = i;
                 out += std::string(launcher_model_aspect_label(&m)) + ",";
             }
             return out;
         },
         "4:3 (Native),4:3 (Native),16:9 (Widescreen),21:9 (Ultrawide),21:9 (Ultrawide),"},
        {"offered types", mask(4, 0),
         [](LauncherModel& m) {
             std::string out;
             // With mask 4, type 0 is offered although bit 0 is clear, type 2 because bit 2 is
             // set, and type 1 is not. Types 3 and -1 must be refused before they are used as a
             // shift count.
             for (int32_t t : {0, 1, 2, 3, -1}) out += n(launcher_model_aspect_offered(&m, t));
             return out;
         },
         "10100"},
    };
    run_table(rows);
}

TEST(LauncherSettingsViewMode, table) {
    // Reads the label after each step, so rows show the names in the order a player meets them;
    // the starting mode appears only when the ring comes round to it. Four steps are enough to
    // pass the longest ring in this table once.
    const Act cycle4 = [](LauncherModel& m) {
        std::string out;
        for (int i = 0; i < 4; ++i) {
            launcher_model_cycle_view_mode(&m);
            out += std::string(launcher_model_view_mode_label(&m)) + ",";
        }
        return out;
    };
    const std::vector<Row> rows = {
        {"no list, no mask: native, fixed, adaptive",
         [](LauncherModel& m) { m.widescreen_offered = m.adaptive_view_offered = 1; }, cycle4,
         "16:9 fixed,Adaptive,Native,16:9 fixed,"},
        {"adaptive off also clears widescreen",
         [](LauncherModel& m) { m.widescreen_offered = m.adaptive_view_offered = 1; },
         [](LauncherModel& m) {
             // Three steps lead from native through fixed and adaptive back to native. The labels
             // alone would not show a leftover flag, so both fields are read: leaving adaptive
             // must clear widescreen too.
             launcher_model_cycle_view_mode(&m);
             launcher_model_cycle_view_mode(&m);
             launcher_model_cycle_view_mode(&m);
             return n(m.settings.widescreen) + n(m.settings.adaptive_view);
         },
         "00"},
        {"no list, no mask, widescreen only", [](LauncherModel& m) { m.widescreen_offered = 1; }, cycle4,
         "16:9 fixed,Native,16:9 fixed,Native,"},
        {"no list, no mask, nothing offered", nullptr, cycle4, "Native,Native,Native,Native,"},
        {"mask walks offered ratios then adaptive",
         [](LauncherModel& m) {
             // Mask 5 has bits 0 and 2, so 16:9 is skipped: from 4:3 the ring goes to 21:9, then
             // adaptive, then back to 4:3. Adaptive comes last, after the offered ratios.
             m.aspect_mask = 5;
             m.adaptive_view_offered = 1;
         },
         cycle4, "21:9 (Ultrawide),Adaptive,4:3 (Native),21:9 (Ultrawide),"},
        {"mask without adaptive wraps", [](LauncherModel& m) { m.aspect_mask = 3; }, cycle4,
         "16:9 (Widescreen),4:3 (Native),16:9 (Widescreen),4:3 (Native),"},
        {"host list then adaptive",
         [](LauncherModel& m) {
             m.view_mode_labels = kHostAspects;
             m.view_mode_count = 3;
             m.adaptive_view_offered = 1;
         },
         cycle4, "Wide,Ultra,Adaptive,Native,"},
        {"host list without adaptive wraps",
         [](LauncherModel& m) {
             m.view_mode_labels = kHostAspects;
             // The count is one less than the array holds, so "Ultra" must never appear. The list
             // length comes from view_mode_count, as the arrays have no end marker.
             m.view_mode_count = 2;
         },
         cycle4, "Wide,Native,Wide,Native,"},
        {"null model label", nullptr,
         [](LauncherModel&) { return std::string(launcher_model_view_mode_label(nullptr)); }, "Native"},
    };
    run_table(rows);
}

TEST(LauncherSettingsLayoutAndCells, table) {
    const std::vector<Row> rows = {
        {"layout cycle",
         [](LauncherModel& m) {
             m.display_layout_labels = kLayouts;
             m.display_layout_count = 3;
             // A negative index counts as 0, so the first step shows "Side". The next two steps
             // reach the end of the list and wrap to "Stacked".
             m.settings.display_layout = -2;
         },
         [](LauncherModel& m) {
             std::string out;
             for (int i = 0; i < 3; ++i) {
                 launcher_model_cycle_display_layout(&m);
                 out += std::string(launcher_model_display_layout_label(&m)) + ",";
             }
             return out;
         },
         "Side,Single,Stacked,"},
        {"layout without a list", nullptr,
         [](LauncherModel& m) {
             launcher_model_cycle_display_layout(&m);
             return n(m.settings.display_layout) + launcher_model_display_layout_label(&m) +
                    launcher_model_display_layout_label(nullptr);
         },
         "0DefaultDefault"},
        {"cells not offered on this console", nullptr,
         [](LauncherModel& m) {
             // On this console the call changes nothing and returns 0. The label still says 8 for
             // the stored 0, so 0 stands for the default width of 8 cells.
             return n(launcher_model_ws_cells_delta(&m, 3)) + n(m.settings.ws_cells) + " " +
                    launcher_model_ws_cells_label(&m);
         },
         "00 8 cells"},
    };
    run_table(rows);

    LauncherModel& m = fresh("SEGA GENESIS");
    // Stops the test when the console name gives no profile or one without cells, since the
    // numbers below would then be meaningless. The null check comes first, so a missing profile
    // fails the test instead of being dereferenced.
    ASSERT_TRUE(m.profile && m.profile->ws_cells_offered);
    // These steps build on each other, so their order matters: a fresh model plus 3 gives 11,
    // counted from the default of 8; 11 plus 40 stops at 16; 16 minus 40 stops at 1. The label
    // applies the same upper end to a stored 30.
    EXPECT_EQ(launcher_model_ws_cells_delta(&m, 3), 11);
    EXPECT_EQ(launcher_model_ws_cells_delta(&m, 40), 16);
    EXPECT_EQ(launcher_model_ws_cells_delta(&m, -40), 1);
    EXPECT_STREQ(launcher_model_ws_cells_label(&m), "1 cells");
    m.settings.ws_cells = 30;
    EXPECT_STREQ(launcher_model_ws_cells_label(&m), "16 cells");
}

// -------------------------------------------------------------- renderer ----

TEST(LauncherSettingsRenderer, table) {
    // The three shapes of renderer list used below are: ids with labels, labels only, and no host
    // list. This one is the first, where the setting is kept both as an index and as an id and the
    // two have to stay in step.
    const Arrange ids = [](LauncherModel& m) {
        m.renderer_offered = 1;
        m.renderer_labels = kRendererLabels;
        m.renderer_ids = kRendererIds;
        m.renderer_count = 3;
    };
    // Only two of the three labels are counted, so "Vulkan" is out of reach here. No ids are set,
    // which is what sends the operations down their label-only path.
    const Arrange labels = [](LauncherModel& m) {
        m.renderer_offered = 1;
        m.renderer_labels = kRendererLabels;
        m.renderer_count = 2;
    };
    const std::vector<Row> rows = {
        {"counts", nullptr,
         [&](LauncherModel& m) {
             // Both setups run on the same model, and ids must come last because nothing here
             // removes the id list again. The first 2 is the built-in pair used without a host
             // list, Software and OpenGL. The lambda may capture by reference, as the table runs
             // before the test function returns.
             std::string out = n(launcher_model_renderer_count(&m));
             labels(m);
             out += n(launcher_model_renderer_count(&m));
             ids(m);
             return out + n(launcher_model_renderer_count(&m));
         },
         "223"},
        {"labels with ids: empty label shows the id, out of range empty", ids,
         [](LauncherModel& m) {
             std::string out;
             // An index outside the list gives an empty string, while a valid index with an empty
             // label gives the id, "gl". This differs from the next row: without a host list,
             // index 5 still gives a name, "OpenGL".
             for (int32_t i : {-1, 0, 1, 2, 3})
                 out += std::string("[") + launcher_model_renderer_label_at(&m, i) + "]";
             return out;
         },
         "[][Software][gl][Vulkan][]"},
        {"labels without a host list", nullptr,
         [](LauncherModel& m) {
             return std::string(launcher_model_renderer_label_at(&m, 0)) + "," + launcher_model_renderer_label_at(&m, 5);
         },
         "Software,OpenGL"},
        {"toggle with ids writes the id", ids,
         [](LauncherModel& m) {
             std::string out;
             for (int i = 0; i < 3; ++i) {
                 // One step has to write both fields. If only the index moved,
                 // launcher_model_apply_renderer_settings, which goes by the id when there are
                 // ids, would later put the old choice back.
                 launcher_model_toggle_renderer(&m);
                 out += n(m.settings.renderer) + launcher_model_renderer_id(&m) + ",";
             }
             return out;
         },
         "1gl,2vk,0sw,"},
        {"toggle with ids from a stray index stays in the list",
         [&](LauncherModel& m) {
             ids(m);
             // Stray indexes wrap with a non-negative remainder: -5 + 1 = -4 and 40 + 1 = 41 both
             // give 2 modulo 3. The plain % of C++ would give -1 for -4, an index in front of the
             // array.
             m.settings.renderer = -5;
         },
         [](LauncherModel& m) {
             launcher_model_toggle_renderer(&m);
             std::string out = n(m.settings.renderer) + launcher_model_renderer_id(&m);
             m.settings.renderer = 40;
             launcher_model_toggle_renderer(&m);
             return out + n(m.settings.renderer) + launcher_model_renderer_id(&m);
         },
         "2vk2vk"},
        {"toggle with labels only", labels,
         [](LauncherModel& m) {
             return trail(m, launcher_model_toggle_renderer, [](const LauncherModel& x) { return x.settings.renderer; }, 3);
         },
         "1,0,1"},
        {"toggle with neither", [](LauncherModel& m) { m.settings.renderer = 5; },
         [](LauncherModel& m) {
             // Without a list the setting is a plain switch between 0 and 1. Any other stored
             // value counts as on, so 5 goes to 0 first.
             return trail(m, launcher_model_toggle_renderer, [](const LauncherModel& x) { return x.settings.renderer; }, 3);
         },
         "0,1,0"},
        {"set with ids clamps", ids,
         [](LauncherModel& m) {
             launcher_model_set_renderer(&m, 9);
             std::string out = n(m.settings.renderer) + launcher_model_renderer_id(&m);
             launcher_model_set_renderer(&m, -1);
             return out + n(m.settings.renderer) + launcher_model_renderer_id(&m);
         },
         "2vk0sw"},
        {"set with labels empties the id",
         [&](LauncherModel& m) {
             labels(m);
             // The old id is planted so that its removal can be seen. A label-only list has no id
             // to store with the index, and a leftover "vk" would contradict index 1.
             std::strcpy(m.settings.renderer_id, "vk");
         },
         [](LauncherModel& m) {
             launcher_model_set_renderer(&m, 7);
             return n(m.settings.renderer) + "[" + launcher_model_renderer_id(&m) + "]";
         },
         "1[]"},
        {"set with neither", [](LauncherModel& m) { m.renderer_offered = 1; },
         [](LauncherModel& m) {
             launcher_model_set_renderer(&m, 4);
             std::string out = n(m.settings.renderer);
             launcher_model_set_renderer(&m, 0);
             return out + n(m.settings.renderer);
         },
         "10"},
        {"set while not offered", nullptr,
         [](LauncherModel& m) {
             launcher_model_set_renderer(&m, 1);
             return n(m.settings.renderer);
         },
         "0"},
        {"set by id, unknown id changes nothing", ids,
         [](LauncherModel& m) {
             // An id that is not in the list must leave index and id alone, unlike a stray index,
             // which launcher_model_set_renderer clamps.
             launcher_model_set_renderer_id(&m, "vk");
             std::string out = n(m.settings.renderer);
             launcher_model_set_renderer_id(&m, "dx");
             launcher_model_set_renderer_id(&m, "");
             return out + n(m.settings.renderer) + launcher_model_renderer_id(&m);
         },
         "22vk"},
        {"apply with ids: match, then no match gives 0",
         [&](LauncherModel& m) {
             ids(m);
             std::strcpy(m.settings.renderer_id, "gl");
         },
         [](LauncherModel& m) {
             // The stored id decides, not the index: "gl" gives index 1. When the id matches
             // nothing, the result is the first entry, "sw", although the stored index 2 would
             // have been valid. The id is rewritten too, so the pair agrees afterwards.
             launcher_model_apply_renderer_settings(&m);
             std::string out = n(m.settings.renderer) + launcher_model_renderer_id(&m);
             std::strcpy(m.settings.renderer_id, "dx");
             m.settings.renderer = 2;
             launcher_model_apply_renderer_settings(&m);
             return out + n(m.settings.renderer) + launcher_model_renderer_id(&m);
         },
         "1gl0sw"},
        {"apply with labels finds OpenGL",
         [](LauncherModel& m) {
             // Static because the model keeps only the pointer. An ordinary local array would be
             // gone when this lambda returns, before act reads the labels.
             static const char* const kLabels[] = {"Software", "OpenGL 3.3", "Vulkan"};
             m.renderer_offered = 1;
             m.renderer_labels = kLabels;
             m.renderer_count = 3;
             // Index 6 of 3 entries becomes 1, not 2, so the fallback is a search for the OpenGL
             // label and no clamp to the last entry. "OpenGL 3.3" shows that the label need not be
             // exactly "OpenGL".
             m.settings.renderer = 6;
         },
         [](LauncherModel& m) {
             launcher_model_apply_renderer_settings(&m);
             return n(m.settings.renderer) + launcher_model_renderer_label(&m);
         },
         "1OpenGL 3.3"},
        {"apply with neither",
         [](LauncherModel& m) {
             m.renderer_offered = 1;
             m.settings.renderer = 4;
         },
         [](LauncherModel& m) {
             launcher_model_apply_renderer_settings(&m);
             return n(m.settings.renderer) + launcher_model_renderer_label(&m);
         },
         "1OpenGL"},
        {"offered needs a count with a label list",
         [](LauncherModel& m) {
             m.renderer_offered = 1;
             m.renderer_labels = kRendererLabels;
         },
         [](LauncherModel& m) {
             // Read with a label list but a count of 0, so the offer flag alone is not enough. The
             // second reading differs only in the count, and the third covers a null model.
             std::string out = n(launcher_model_renderer_offered(&m));
             m.renderer_count = 2;
             return out + n(launcher_model_renderer_offered(&m)) + n(launcher_model_renderer_offered(nullptr));
         },
         "010"},
        {"vsync cycle, set and toggle",
         [](LauncherModel& m) {
             m.vsync_offered = 1;
             m.settings.vsync = 9;
         },
         [](LauncherModel& m) {
             // The modes are 1 on, 2 off and 3 adaptive; an out-of-range value counts as 1. So 9
             // is followed by 2, 3, 1, and setting 4 stores 1. The toggle then moves between 2 and
             // 1 only.
             std::string out = trail(
                 m, launcher_model_cycle_vsync, [](const LauncherModel& x) { return x.settings.vsync; }, 3);
             launcher_model_set_vsync(&m, 4);
             out += " " + n(m.settings.vsync);
             launcher_model_toggle_vsync(&m);
             out += n(m.settings.vsync);
             launcher_model_toggle_vsync(&m);
             return out + n(m.settings.vsync) + launcher_model_vsync_label(&m);
         },
         "2,3,1 121On"},
        {"vsync labels and the guard", [](LauncherModel& m) { m.settings.vsync = 3; },
         [](LauncherModel& m) {
             // vsync_offered is 0, so the cycle must leave 3 in place and the label stays
             // "Adaptive". A null model reads as "On", the default mode.
             launcher_model_cycle_vsync(&m);
             std::string out = launcher_model_vsync_label(&m);
             m.settings.vsync = 2;
             return out + launcher_model_vsync_label(&m) + launcher_model_vsync_label(nullptr);
         },
         "AdaptiveOffOn"},
    };
    run_table(rows);
}

// ----------------------------------------------- quality and resolution ----

struct QualityHost {
    // The number the detection callback will report; a row sets it before each redetect. It is
    // static, as is the log, because the callbacks are plain functions and the rows have no object
    // to share with them.
    static int32_t detected;
    static std::string log;
    static void apply(void*, int32_t preset, VantoLauncherCSettings* s) {
        // Records that the callback ran and with which preset. The next line writes the preset
        // into a real setting, so a row can also see that the callback was given the model's own
        // settings and not a copy.
        log += n(preset);
        s->supersampling = preset;
    }
    static int32_t detect(void*) { return detected; }
};
int32_t QualityHost::detected = 0;
std::string QualityHost::log;

TEST(LauncherSettingsQuality, table) {
    const Arrange quality = [](LauncherModel& m) {
        // Preset p uses bit p - 1: bit 0 is preset 1 and bit 2 is preset 3. Presets 2 and 4 are
        // therefore refused in the rows that use this setup.
        m.quality_preset_mask = 0x5;  // Low and High
        m.quality_apply_fn = QualityHost::apply;
        m.quality_detect_fn = QualityHost::detect;
        QualityHost::log.clear();
    };
    const std::vector<Row> rows = {
        {"supersampling cycle", [](LauncherModel& m) { m.settings.supersampling = -1; },
         [](LauncherModel& m) {
             // The factor runs from 1 to 4 and wraps to 1. The start value -1 counts as 1, so the
             // first result is 2.
             return trail(m, launcher_model_cycle_supersampling, [](const LauncherModel& x) { return x.settings.supersampling; }, 4);
         },
         "2,3,4,1"},
        {"supersampling labels", nullptr,
         [](LauncherModel& m) {
             std::string out;
             for (int32_t v : {7, 1, 0, 3}) {
                 m.settings.supersampling = v;
                 out += std::string(launcher_model_supersampling_label(&m)) + ",";
             }
             return out;
         },
         "4x,1x,1x,3x,"},
        {"quality labels", nullptr,
         [](LauncherModel& m) {
             std::string out;
             for (int32_t i : {-1, 0, 1, 2, 3, 4, 5, 6})
                 out += std::string("[") + launcher_model_quality_label(&m, i) + "]";
             return out;
         },
         "[][][Low][Medium][High][Ultra][Custom][]"},
        {"select needs the mask bit", quality,
         [](LauncherModel& m) {
             // Preset 2 has no mask bit and 5 is the "Custom" state, which cannot be chosen. Only
             // 3 gets through: the log holds a single "3", and preset, last choice and the
             // supersampling written by the callback are all 3.
             launcher_model_quality_select(&m, 2);
             launcher_model_quality_select(&m, 5);
             launcher_model_quality_select(&m, 3);
             return QualityHost::log + " " + n(m.settings.quality_preset) + n(m.quality_last_chosen) +
                    n(m.settings.supersampling) + n(launcher_model_quality_offered(&m));
         },
         "3 3331"},
        {"not offered without the apply callback", [](LauncherModel& m) { m.quality_preset_mask = 0xF; },
         [](LauncherModel& m) {
             launcher_model_quality_select(&m, 1);
             return n(launcher_model_quality_offered(&m)) + n(m.settings.quality_preset);
         },
         "00"},
        {"redetect accepts only 1..4", quality,
         [](LauncherModel& m) {
             // A detected 7 is outside 1..4 and must leave both the detected value and the preset
             // at 0. With 1 the preset is also applied, which the final "1" from the log shows, so
             // redetecting changes settings and does not merely report.
             QualityHost::detected = 7;
             launcher_model_quality_redetect(&m);
             std::string out = n(m.quality_detected) + n(m.settings.quality_preset);
             QualityHost::detected = 1;
             launcher_model_quality_redetect(&m);
             return out + " " + n(m.quality_detected) + n(m.settings.quality_preset) + QualityHost::log;
         },
         "00 111"},
        {"tracking turns a drifted preset into custom", quality,
         [](LauncherModel& m) {
             launcher_model_quality_select(&m, 1);
             // Tracking right after a selection must not see a drift, although the callback itself
             // has just changed supersampling. The comparison therefore starts from the settings
             // as they are after the callback. The later change to antialiasing is a real drift
             // and gives 5, while quality_last_chosen keeps 1.
             launcher_model_quality_track(&m);
             std::string out = n(m.settings.quality_preset);
             m.settings.antialiasing = 4;
             launcher_model_quality_track(&m);
             return out + n(m.settings.quality_preset) + n(m.quality_last_chosen) +
                    launcher_model_quality_label(&m, m.settings.quality_preset);
         },
         "151Custom"},
        {"tracking arms on the first call and sees the pipeline", quality,
         [](LauncherModel& m) {
             m.settings.quality_preset = 3;
             // The preset was written directly, without a selection, so there is nothing to
             // compare with yet. The first call only takes the current settings as the baseline
             // and starts tracking; the preset stays 3. The second call sees the changed pipeline
             // option, switches to 5 and still has 3 as the last choice.
             launcher_model_quality_track(&m);
             std::string out = n(m.quality_tracking) + n(m.settings.quality_preset);
             m.settings.render_pipeline_options[3] = 1;
             launcher_model_quality_track(&m);
             return out + n(m.settings.quality_preset) + n(m.quality_last_chosen);
         },
         "1353"},
        {"untracked settings keep the preset", quality,
         [](LauncherModel& m) {
             launcher_model_quality_select(&m, 3);
             m.settings.volume = 12;
             m.settings.fullscreen = 1;
             launcher_model_quality_track(&m);
             return n(m.settings.quality_preset);
         },
         "3"},
        {"internal resolution lists",
         [](LauncherModel& m) {
             m.internal_res_offered = 1;
             m.internal_res_labels = kIrLabels;
             m.internal_res_values = kIrValues;
             m.internal_res_count = 3;
             m.internal_res_note = "note";
             m.settings.internal_resolution = 480;
         },
         [](LauncherModel& m) {
             // The stored 480 is the second value, so the readings are offered 1, count 3, index
             // 1, label "2x" and the note. Index 3 is one past the end and is ignored, not
             // clamped: the setting stays 480 until index 2 stores 960.
             std::string out = n(launcher_model_internal_resolution_offered(&m)) +
                               n(launcher_model_internal_resolution_count(&m)) +
                               n(launcher_model_internal_resolution_index(&m)) +
                               launcher_model_internal_resolution_label(&m) + launcher_model_internal_resolution_note(&m);
             launcher_model_set_internal_resolution(&m, 3);
             out += " " + n(m.settings.internal_resolution);
             launcher_model_set_internal_resolution(&m, 2);
             out += " " + n(m.settings.internal_resolution);
             // A value that is not in the list has index -1 and an empty label, and reading it
             // changes nothing. Only the apply call repairs it, to the first entry, 240.
             m.settings.internal_resolution = 300;
             out += " " + n(launcher_model_internal_resolution_index(&m)) + "[" +
                    launcher_model_internal_resolution_label(&m) + "]";
             launcher_model_apply_internal_resolution_settings(&m);
             return out + n(m.settings.internal_resolution) + "[" + launcher_model_internal_resolution_label_at(&m, 5) + "]";
         },
         "1312xnote 480 960 -1[]240[]"},
        {"internal resolution off",
         [](LauncherModel& m) {
             m.internal_res_labels = kIrLabels;
             m.internal_res_values = kIrValues;
             m.internal_res_count = 3;
             m.settings.internal_resolution = 480;
         },
         [](LauncherModel& m) {
             // The lists are present but the offer flag is not, and the flag wins: count 0, index
             // -1, and the set call keeps 480. The note is null in this case, so it is tested
             // instead of being added to the string, which would be undefined.
             launcher_model_set_internal_resolution(&m, 0);
             return n(launcher_model_internal_resolution_count(&m)) + n(launcher_model_internal_resolution_index(&m)) +
                    n(m.settings.internal_resolution) + (launcher_model_internal_resolution_note(&m) ? "note" : "null");
         },
         "0-1480null"},
        {"anti-aliasing cycle and labels", [](LauncherModel& m) { m.settings.antialiasing = 3; },
         [](LauncherModel& m) {
             // 3 is not one of the sample counts in the ring. The label then says only "On", and
             // the cycle restarts at "Off" instead of looking for the next higher count.
             std::string out = std::string(launcher_model_aa_label(&m)) + ":";
             for (int i = 0; i < 5; ++i) {
                 launcher_model_cycle_aa(&m);
                 out += std::string(launcher_model_aa_label(&m)) + ",";
             }
             return out;
         },
         "On:Off,2x,4x,8x,Off,"},
        {"texture filter", nullptr,
         [](LauncherModel& m) {
             launcher_model_toggle_texture_filter(&m);
             std::string out = launcher_model_texture_filter_label(&m);
             launcher_model_toggle_texture_filter(&m);
             return out + launcher_model_texture_filter_label(&m);
         },
         "BilinearNearest"},
        {"movie filter cycle",
         [](LauncherModel& m) {
             m.fmv_filter_offered = 1;
             m.settings.fmv_filter = 9;
         },
         [](LauncherModel& m) {
             // The out-of-range 9 leads to "Nearest", the start of the ring, and five steps go
             // once round it. A null model reads as "Bicubic", so the default is not the first
             // entry.
             std::string out;
             for (int i = 0; i < 5; ++i) {
                 launcher_model_cycle_fmv_filter(&m);
                 out += std::string(launcher_model_fmv_filter_label(&m)) + ",";
             }
             return out + launcher_model_fmv_filter_label(nullptr);
         },
         "Nearest,Bilinear,Sharp,Bicubic,Nearest,Bicubic"},
        {"movie filter not offered", [](LauncherModel& m) { m.settings.fmv_filter = 2; },
         [](LauncherModel& m) {
             launcher_model_cycle_fmv_filter(&m);
             return n(m.settings.fmv_filter);
         },
         "2"},
        {"shader path moves to the second renderer id",
         [](LauncherModel& m) {
             m.shader_offered = 1;
             m.renderer_ids = kRendererIds;
             m.renderer_count = 3;
         },
         [](LauncherModel& m) {
             // Choosing a shader also changes other settings: the output method becomes 2 and the
             // renderer moves to index 1 with its id "gl". renderer_offered is 0 here, so this
             // move does not depend on the renderer choice being shown.
             launcher_model_set_shader_path(&m, "crt.glsl");
             std::string out = std::string(m.settings.shader_path) + " " + n(m.settings.output_method) +
                               n(m.settings.renderer) + launcher_model_renderer_id(&m);
             launcher_model_clear_shader_path(&m);
             return out + "[" + m.settings.shader_path + "]";
         },
         "crt.glsl 21gl[]"},
        {"shader path without ids and the empty path",
         [](LauncherModel& m) {
             m.shader_offered = 1;
             std::strcpy(m.settings.renderer_id, "x");
         },
         [](LauncherModel& m) {
             // A null path is taken as no shader: the output method stays 0 and the id "x" is not
             // touched. With a real path and no id list the id is emptied, since none is known for
             // the renderer that was picked.
             launcher_model_set_shader_path(&m, nullptr);
             std::string out = n(m.settings.output_method) + launcher_model_renderer_id(&m);
             launcher_model_set_shader_path(&m, "a.glsl");
             return out + n(m.settings.output_method) + "[" + launcher_model_renderer_id(&m) + "]";
         },
         "0x2[]"},
        {"long shader path is cut to the field", [](LauncherModel& m) { m.shader_offered = 1; },
         [](LauncherModel& m) {
             // Longer than the field on purpose. The result has to be cut to 511 characters and
             // still end in a zero byte; strlen relies on that terminator.
             const std::string path(700, 'p');
             launcher_model_set_shader_path(&m, path.c_str());
             return n(int32_t(std::strlen(m.settings.shader_path)));
         },
         "511"},
        {"shaders not offered", nullptr,
         [](LauncherModel& m) {
             launcher_model_set_shader_path(&m, "crt.glsl");
             return std::string("[") + m.settings.shader_path + "]" + n(m.settings.renderer);
         },
         "[]0"},
        {"render pipeline needs OpenGL and the master switch",
         [](LauncherModel& m) { m.render_pipeline_offered = 1; },
         [](LauncherModel& m) {
             // Two conditions are checked one at a time. The pipeline is offered only after the
             // renderer becomes 1, and its child options stay disabled until render_pipeline
             // itself is switched on.
             std::string out = n(launcher_model_render_pipeline_offered(&m));
             m.settings.renderer = 1;
             out += n(launcher_model_render_pipeline_offered(&m)) + n(launcher_model_render_pipeline_children_enabled(&m));
             m.settings.render_pipeline = 1;
             return out + n(launcher_model_render_pipeline_children_enabled(&m));
         },
         "0101"},
        {"geometry correction inert", nullptr,
         [](LauncherModel& m) {
             // Inert means that the correction is on but the picture is drawn at native size,
             // where it has no effect. Supersampling 1 therefore gives 1, and supersampling 2
             // gives 0.
             std::string out = n(launcher_model_toggle_geometry_correction(&m));
             m.settings.supersampling = 1;
             out += n(launcher_model_geometry_correction_inert(&m));
             m.settings.supersampling = 2;
             out += n(launcher_model_geometry_correction_inert(&m));
             m.internal_res_offered = 1;
             m.internal_res_labels = kIrLabels;
             m.internal_res_values = kIrValues;
             m.internal_res_count = 3;
             // Supersampling is still 2, so the new 1 comes from the internal resolution: once
             // that list is offered, it decides instead of supersampling. Switching the correction
             // off in the next step makes the answer 0 at the same resolution.
             m.settings.internal_resolution = 1;
             out += n(launcher_model_geometry_correction_inert(&m));
             launcher_model_toggle_geometry_correction(&m);
             launcher_model_toggle_perspective_texturing(&m);
             return out + n(launcher_model_geometry_correction_inert(&m)) + n(m.settings.perspective_texturing);
         },
         "110101"},
        {"screen kind wraps from the last fixed kind", [](LauncherModel& m) { m.settings.screen_kind = 3; },
         [](LauncherModel& m) {
             std::string out;
             for (int i = 0; i < 3; ++i) {
                 if (i == 2) m.settings.screen_kind = -4;
                 // The result tells whether the step wrapped to the first kind, "Raw". From 3 it
                 // wraps and returns 1; the next step gives "CRT" and 0. A negative kind counts as
                 // the first one, so -4 also steps to "CRT" without a wrap.
                 const int32_t wrapped = launcher_model_cycle_screen_kind(&m);
                 out += n(wrapped) + launcher_model_screen_kind_label(&m);
             }
             return out;
         },
         "1Raw0CRT0CRT"},
        {"scanlines", [](LauncherModel& m) { m.scanlines_offered = 1; },
         [](LauncherModel& m) {
             launcher_model_toggle_scanlines(&m);
             std::string out = n(m.settings.scanlines) + " " + n(launcher_model_scanline_strength_pct(&m));
             // The setter limits the strength to 1..100 and never stores 0, because a stored 0 is
             // read as "not set" and shown as 50. Clamping to 0 instead would make the weakest
             // setting jump to half strength.
             launcher_model_set_scanline_strength_pct(&m, 0);
             out += " " + n(m.settings.scanline_strength);
             launcher_model_set_scanline_strength_pct(&m, 400);
             out += " " + n(m.settings.scanline_strength);
             m.settings.scanline_strength = 0;
             return out + " " + n(launcher_model_scanline_strength_pct(&m)) + n(launcher_model_scanline_strength_pct(nullptr));
         },
         "1 50 1 100 5050"},
        {"scanlines not offered", nullptr,
         [](LauncherModel& m) {
             launcher_model_toggle_scanlines(&m);
             launcher_model_set_scanline_strength_pct(&m, 30);
             return n(m.settings.scanlines) + n(m.settings.scanline_strength);
         },
         "00"},
    };
    run_table(rows);
}

TEST(LauncherSettingsScreenKinds, profile_names) {
    LauncherModel& m = fresh("GAME BOY ADVANCE");
    // The fifth kind comes from the profile of this console; the other screen test wraps after
    // kind 3. The assertion stops the test if the profile is missing or has another count, since
    // the steps below depend on both.
    ASSERT_TRUE(m.profile && m.profile->screen_kind_count == 5);
    m.settings.screen_kind = 3;
    // From 3 the step reaches the extra kind "Classic" without a wrap, and only the next one
    // returns 1 and lands on "Raw". A stored 40 is labelled like the last kind.
    EXPECT_EQ(launcher_model_cycle_screen_kind(&m), 0);
    EXPECT_STREQ(launcher_model_screen_kind_label(&m), "Classic");
    EXPECT_EQ(launcher_model_cycle_screen_kind(&m), 1);
    EXPECT_STREQ(launcher_model_screen_kind_label(&m), "Raw");
    m.settings.screen_kind = 40;
    EXPECT_STREQ(launcher_model_screen_kind_label(&m), "Classic");
}

// ---------------------------------------------- timing, rewind, loading ----

TEST(LauncherSettingsTiming, table) {
    const Arrange rewind = [](LauncherModel& m) { m.rewind_offered = 1; };
    const std::vector<Row> rows = {
        {"interpolation target cycle", [](LauncherModel& m) { m.settings.interp_fps = 100; },
         [](LauncherModel& m) {
             // An unlisted rate restarts the ring: 100 goes to 90, not up to 120, unlike the
             // window width, which looks for the next larger entry. "Display refresh" is a stop
             // after 240, so seven steps are needed to come back to 90.
             std::string out;
             for (int i = 0; i < 7; ++i) {
                 launcher_model_cycle_interp_fps(&m);
                 out += std::string(launcher_model_interp_fps_label(&m)) + ",";
             }
             return out;
         },
         "90 fps,120 fps,144 fps,165 fps,240 fps,Display refresh,90 fps,"},
        {"toggles return the new state", nullptr,
         [](LauncherModel& m) {
             // The order of calls is fixed by separate operands whose results are independent of
             // each other, so only the digits matter: three toggles on, then spu_hq read from its
             // field, then the same three off again.
             std::string out = n(launcher_model_toggle_frame_interp(&m)) + n(launcher_model_toggle_skip_fmv(&m)) +
                               n(launcher_model_toggle_turbo_loads(&m));
             launcher_model_toggle_spu_hq(&m);
             out += n(m.settings.spu_hq);
             return out + n(launcher_model_toggle_frame_interp(&m)) + n(launcher_model_toggle_skip_fmv(&m)) +
                    n(launcher_model_toggle_turbo_loads(&m));
         },
         "1111000"},
        {"rewind interval from 30 wraps to 1",
         [&](LauncherModel& m) {
             rewind(m);
             m.settings.rewind_interval = 30;
         },
         [](LauncherModel& m) {
             return trail(m, launcher_model_cycle_rewind_interval, [](const LauncherModel& x) { return x.settings.rewind_interval; }, 7);
         },
         "1,4,8,12,15,30,1"},
        {"rewind interval from an odd value",
         [&](LauncherModel& m) {
             rewind(m);
             m.settings.rewind_interval = 2;
         },
         [](LauncherModel& m) {
             // An interval outside the list counts as 15 in the label and in the cycle alike, so 2
             // is shown as "15" and the next step is 30. Both have to agree, or the value on
             // screen would not match the step that follows.
             std::string out = launcher_model_rewind_interval_label(&m);
             launcher_model_cycle_rewind_interval(&m);
             return out + "," + n(m.settings.rewind_interval) + "," + launcher_model_rewind_interval_label(&m);
         },
         "15,30,30"},
        {"rewind depth cycle and labels",
         [&](LauncherModel& m) {
             rewind(m);
             m.settings.rewind_depth = 0;
         },
         [](LauncherModel& m) {
             // Depth 0 is shown as 50 and the first step goes on from there to 100. The unlisted
             // 120 is also shown as 50, the same fallback as when defaults are restored.
             std::string out = std::string(launcher_model_rewind_depth_label(&m)) + ":";
             for (int i = 0; i < 5; ++i) {
                 launcher_model_cycle_rewind_depth(&m);
                 out += std::string(launcher_model_rewind_depth_label(&m)) + ",";
             }
             m.settings.rewind_depth = 120;
             return out + launcher_model_rewind_depth_label(&m);
         },
         "50:100,150,200,240,50,50"},
        {"rewind not offered",
         [](LauncherModel& m) {
             m.settings.rewind_depth = 150;
             m.settings.rewind_interval = 4;
         },
         [](LauncherModel& m) {
             // Without the offer flag all three calls must leave their fields alone. The values
             // are listed ones, so a change could come only from a step, not from a repair.
             launcher_model_cycle_rewind_depth(&m);
             launcher_model_cycle_rewind_interval(&m);
             launcher_model_toggle_rewind_enabled(&m);
             return n(m.settings.rewind_depth) + n(m.settings.rewind_interval) + n(m.settings.rewind_enabled);
         },
         "15040"},
        {"rewind toggle", rewind,
         [](LauncherModel& m) {
             launcher_model_toggle_rewind_enabled(&m);
             return n(m.settings.rewind_enabled);
         },
         "1"},
    };
    run_table(rows);
}

// Every operation takes a null model without a crash.
TEST(LauncherSettingsNull, every_operation_accepts_a_null_model) {
    // The calls without an expectation pass when they return at all. The others also fix the
    // answer for a missing model, which is a usable default: -1 for no index, and text that is
    // never null, so a caller can print it directly.
    launcher_model_set_view(nullptr, 1);
    launcher_model_open_config(nullptr, 1);
    launcher_model_restore_defaults(nullptr);
    EXPECT_EQ(launcher_model_cycle_scale(nullptr), 0);
    launcher_model_cycle_view_mode(nullptr);
    launcher_model_cycle_aspect(nullptr);
    launcher_model_toggle_renderer(nullptr);
    launcher_model_quality_track(nullptr);
    launcher_model_set_internal_resolution(nullptr, 0);
    launcher_model_apply_internal_resolution_settings(nullptr);
    EXPECT_EQ(launcher_model_internal_resolution_index(nullptr), -1);
    EXPECT_STREQ(launcher_model_internal_resolution_label(nullptr), "");
    EXPECT_STREQ(launcher_model_renderer_id(nullptr), "");
    EXPECT_STREQ(launcher_model_renderer_label(nullptr), "Software");
    EXPECT_STREQ(launcher_model_fullscreen_label(nullptr), "Off");
    // The same text as for width 0 with a 4:3 aspect in the window table, so a missing model and
    // an unset width share one default size.
    EXPECT_STREQ(launcher_model_window_size_label(nullptr), "960 \xC3\x97 720");
    EXPECT_EQ(launcher_model_cycle_screen_kind(nullptr), 0);
    EXPECT_EQ(launcher_model_geometry_correction_inert(nullptr), 0);
}

}  // namespace
