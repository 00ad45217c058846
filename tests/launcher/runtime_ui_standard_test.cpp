// The standard settings menu: items chosen by feature bits in their fixed
// order and sections, the view mode's offered entries, the defaults of the
// scale and slot ranges, the host's extra items, the second-press prompts
// and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vanto_runtime_ui.h"

namespace {

// Creates standard menus from descriptors and reads the result straight from the menu's fields. A
// Std owns one menu from construction to destruction, and at(), find() and ids() read its item
// array; all three need a menu that isn't null. One case also drives the menu through its input
// functions, with Values as the host that stores the settings and records the actions it is asked
// to run.
struct Std {
    VantoRuntimeUi* ui;
    explicit Std(const VantoRuntimeUiStandardDesc& d) : ui(vanto_runtime_ui_create_standard(&d)) {}
    ~Std() { vanto_runtime_ui_destroy(ui); }
    const VantoRuntimeUiItem& at(uint64_t i) const { return ui->desc.items[i]; }
    // Skips items without an id and gives the first match, so the later of two equal ids isn't
    // reached. Null means no match; otherwise the pointer is valid no longer than the Std.
    const VantoRuntimeUiItem* find(const char* id) const {
        for (uint64_t i = 0; i < ui->desc.item_count; ++i)
            if (at(i).id && std::strcmp(at(i).id, id) == 0) return &at(i);
        return nullptr;
    }
};

std::vector<std::string> ids(const VantoRuntimeUi* ui) {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < ui->desc.item_count; ++i) out.push_back(ui->desc.items[i].id);
    return out;
}

TEST(RuntimeUiStandard, every_bit_builds_its_items_in_table_order) {
    VantoRuntimeUiStandardDesc d{};
    // Sets bits 0 to 21. They give 23 items, since bit 19 builds two.
    d.features = (1u << 22) - 1;
    Std m(d);
    ASSERT_NE(m.ui, nullptr);
    // The sequence isn't that of the bit numbers: bit 19's two items stand fifth and sixth, and
    // bit 10's audio.enabled comes fourteenth.
    EXPECT_EQ(ids(m.ui),
              (std::vector<std::string>{
                  "display.fullscreen", "display.window_scale", "display.view_mode", "display.widescreen_hud",
                  "display.menu_dim", "display.menu_opacity", "graphics.integer_scale", "graphics.linear_filter",
                  "graphics.texture_filter", "graphics.fmv_filter", "graphics.resolution_scale",
                  "graphics.color_correction", "graphics.lcd_ghosting", "audio.enabled", "audio.volume",
                  "system.resume", "system.state_slot", "system.save_state", "system.load_state",
                  "system.pause_in_menu", "system.reset", "system.return_to_launcher", "system.quit"}));
    ASSERT_EQ(m.ui->section_count, 4u);
    EXPECT_STREQ(m.ui->sections[0], "Display");
    EXPECT_STREQ(m.ui->sections[1], "Graphics");
    EXPECT_STREQ(m.ui->sections[2], "Audio");
    EXPECT_STREQ(m.ui->sections[3], "System");
    const struct {
        const char* id;
        const char* label;
        int kind, min, max, step;
        uint64_t options;
    } rows[] = {
        {"display.fullscreen", "Fullscreen", VANTO_RUNTIME_UI_CHOICE, 0, 2, 1, 3},
        {"display.widescreen_hud", "Edge HUD", VANTO_RUNTIME_UI_TOGGLE, 0, 1, 1, 0},
        {"graphics.fmv_filter", "FMV filtering", VANTO_RUNTIME_UI_CHOICE, 0, 3, 1, 4},
        {"audio.volume", "Volume", VANTO_RUNTIME_UI_RANGE, 0, 100, 5, 0},
        {"system.reset", "Reset game", VANTO_RUNTIME_UI_ACTION, 0, 0, 0, 0},
        {"graphics.resolution_scale", "Resolution scale", VANTO_RUNTIME_UI_RANGE, 1, 8, 1, 0},
    };
    for (const auto& r : rows) {
        const VantoRuntimeUiItem* it = m.find(r.id);
        ASSERT_NE(it, nullptr) << r.id;
        EXPECT_STREQ(it->label, r.label);
        EXPECT_EQ(it->kind, r.kind) << r.id;
        EXPECT_EQ(it->min, r.min) << r.id;
        EXPECT_EQ(it->max, r.max) << r.id;
        EXPECT_EQ(it->step, r.step) << r.id;
        EXPECT_EQ(it->option_count, r.options) << r.id;
        // With no value table the option's index is the value, which is why three options go with
        // the range 0 to 2.
        EXPECT_EQ(it->option_values, nullptr) << r.id;
    }
    EXPECT_STREQ(m.find("graphics.fmv_filter")->options[2], "Sharp");
    EXPECT_STREQ(m.find("system.return_to_launcher")->help, "Close the game, open the launcher. Press twice.");
    ASSERT_NE(m.ui->confirm_texts, nullptr);
    // Indexed by item, not by feature bit: 6 display, 7 graphics and 2 audio items come first, so
    // system.resume is 15 and system.return_to_launcher is 21. An item without a prompt, such as
    // the reset at 20, holds null.
    EXPECT_STREQ(m.ui->confirm_texts[21], "Press again for the launcher");
    EXPECT_EQ(m.ui->confirm_texts[20], nullptr);
}

TEST(RuntimeUiStandard, bit_19_builds_two_display_items) {
    VantoRuntimeUiStandardDesc d{};
    d.features = 1u << 19;
    Std m(d);
    ASSERT_NE(m.ui, nullptr);
    EXPECT_EQ(ids(m.ui), (std::vector<std::string>{"display.menu_dim", "display.menu_opacity"}));
    EXPECT_EQ(m.ui->section_count, 1u);
    EXPECT_EQ(vanto_runtime_ui_section_item_count(m.ui, 0), 2u);
    EXPECT_EQ(m.at(1).step, 10);
    EXPECT_EQ(m.at(1).max, 100);
    // No item here asks for a second press, and then there is no array at all, so the pointer must
    // be tested before it is indexed.
    EXPECT_EQ(m.ui->confirm_texts, nullptr);
}

struct Values {
    std::map<std::string, int> v;
    std::vector<std::string> ran;
    static int get(void* u, const VantoRuntimeUiItem* it, int* out) {
        *out = static_cast<Values*>(u)->v[it->id];
        return 1;
    }
    static int set(void* u, const VantoRuntimeUiItem* it, int x) {
        static_cast<Values*>(u)->v[it->id] = x;
        return 1;
    }
    static int act(void* u, const VantoRuntimeUiItem* it) {
        static_cast<Values*>(u)->ran.push_back(it->id);
        return 1;
    }
};

TEST(RuntimeUiStandard, view_modes_offer_only_their_entries_and_quit_asks_twice) {
    Values host;
    VantoRuntimeUiStandardDesc d{};
    d.base.user = &host;
    d.base.get_value = Values::get;
    d.base.set_value = Values::set;
    d.base.activate = Values::act;
    // Bit 2 is the view mode in Display and bit 18 is quit in System, which gives the two sections
    // entered below.
    d.features = (1u << 2) | (1u << 18);
    // A bit set by mode value: 4 is bit 2, which offers Adaptive next to Native, and Native is
    // there without a bit of its own. With 6, as in the next test, the middle mode joins them.
    d.view_modes = 4;
    Std m(d);
    ASSERT_NE(m.ui, nullptr);
    const VantoRuntimeUiItem& view = m.at(0);
    ASSERT_EQ(view.option_count, 2u);
    EXPECT_STREQ(view.options[0], "Native");
    EXPECT_STREQ(view.options[1], "Adaptive");
    EXPECT_EQ(view.option_values[0], 0);
    EXPECT_EQ(view.option_values[1], 2);
    EXPECT_EQ(view.max, 2);
    EXPECT_EQ(m.ui->owned_labels, view.options);

    vanto_runtime_ui_enter_section(m.ui, 0);  // Display
    // Steps from 0 to 2, the next value offered, and skips the missing 1; the second call wraps
    // back to 0.
    vanto_runtime_ui_adjust_current(m.ui, 1, 0, 0);
    EXPECT_EQ(host.v["display.view_mode"], 2);
    vanto_runtime_ui_adjust_current(m.ui, 1, 0, 0);
    EXPECT_EQ(host.v["display.view_mode"], 0);

    vanto_runtime_ui_enter_section(m.ui, 1);  // System
    // The first press only sets the status prompt; the action runs on the second, with no other
    // input in between.
    vanto_runtime_ui_adjust_current(m.ui, 1, 1, 0);
    EXPECT_TRUE(host.ran.empty());
    EXPECT_STREQ(m.ui->status, "Press again to quit");
    vanto_runtime_ui_adjust_current(m.ui, 1, 1, 0);
    EXPECT_EQ(host.ran, (std::vector<std::string>{"system.quit"}));
}

TEST(RuntimeUiStandard, view_mode_labels_come_from_the_descriptor) {
    VantoRuntimeUiStandardDesc d{};
    d.features = 1u << 2;
    d.view_modes = 6;
    // Replaces the label of the middle entry; Adaptive keeps its own because no other is given.
    d.fixed_label = "Wide";
    Std m(d);
    ASSERT_EQ(m.at(0).option_count, 3u);
    EXPECT_STREQ(m.at(0).options[1], "Wide");
    EXPECT_STREQ(m.at(0).options[2], "Adaptive");
}

TEST(RuntimeUiStandard, non_positive_limits_take_their_defaults) {
    const struct {
        // 0, -3 and -1 each count as unset and give 8, 8 and 10, while the positive limits of the
        // second row are taken as they are. The lower ends checked stay at 1.
        int window, resolution, slots;
        int want_window, want_resolution, want_slots;
    } cases[] = {{0, -3, -1, 8, 8, 10}, {4, 2, 3, 4, 2, 3}};
    for (const auto& c : cases) {
        VantoRuntimeUiStandardDesc d{};
        d.features = (1u << 1) | (1u << 7) | (1u << 21);
        d.max_window_scale = c.window;
        d.max_resolution_scale = c.resolution;
        d.state_slots = c.slots;
        Std m(d);
        ASSERT_NE(m.ui, nullptr);
        EXPECT_EQ(m.find("display.window_scale")->min, 1);
        EXPECT_EQ(m.find("display.window_scale")->max, c.want_window);
        EXPECT_EQ(m.find("graphics.resolution_scale")->max, c.want_resolution);
        EXPECT_EQ(m.find("system.state_slot")->min, 1);
        EXPECT_EQ(m.find("system.state_slot")->max, c.want_slots);
    }
}

TEST(RuntimeUiStandard, extras_alone_make_a_menu_of_exactly_those_items) {
    VantoRuntimeUiItem extras[3] = {};
    const char* names[3] = {"x.one", "x.two", "display.fullscreen"};
    for (int i = 0; i < 3; ++i) {
        extras[i].id = names[i];
        extras[i].section = i == 2 ? "Display" : "Extra";
        extras[i].label = names[i];
        extras[i].kind = VANTO_RUNTIME_UI_ACTION;
    }
    VantoRuntimeUiStandardDesc d{};
    d.extra_items = extras;
    d.extra_count = 3;
    d.base.title = "Mine";
    Std m(d);
    ASSERT_NE(m.ui, nullptr);
    EXPECT_EQ(ids(m.ui), (std::vector<std::string>{"x.one", "x.two", "display.fullscreen"}));
    EXPECT_STREQ(m.ui->desc.title, "Mine");
    EXPECT_NE(m.ui->desc.items, extras);  // a copy the menu owns
    EXPECT_EQ(m.ui->desc.items, m.ui->owned_items);
    EXPECT_EQ(m.ui->section_count, 2u);

    d.features = 1;  // an extra with a standard id is simply a second item
    Std both(d);
    EXPECT_EQ(ids(both.ui),
              (std::vector<std::string>{"display.fullscreen", "x.one", "x.two", "display.fullscreen"}));
}

TEST(RuntimeUiStandard, nothing_to_build_gives_no_menu) {
    const struct {
        // Bit 22 is the first above the known ones, and the third row sets it and all bits above.
        // A count of 5 with a null array counts as no extras.
        uint64_t features;
        uint64_t extra_count;
    } cases[] = {{0, 0}, {uint64_t(1) << 22, 0}, {~uint64_t(0) << 22, 0}, {0, 5}};
    for (const auto& c : cases) {
        VantoRuntimeUiStandardDesc d{};
        d.features = c.features;
        d.extra_count = c.extra_count;  // with no extra items array
        VantoRuntimeUi* ui = vanto_runtime_ui_create_standard(&d);
        EXPECT_EQ(ui, nullptr) << c.features;
        // Destroying null has to be accepted, because Std does so whenever creation gives no menu.
        vanto_runtime_ui_destroy(ui);
    }
}

TEST(RuntimeUiStandard, unknown_bits_add_no_items) {
    VantoRuntimeUiStandardDesc d{};
    // Of these only bit 10 builds anything. The shifts are done in 64 bits, since shifting a
    // 32-bit 1 by 40 or 63 is undefined.
    d.features = (uint64_t(1) << 10) | (uint64_t(1) << 40) | (uint64_t(1) << 63);
    Std m(d);
    ASSERT_NE(m.ui, nullptr);
    EXPECT_EQ(ids(m.ui), (std::vector<std::string>{"audio.enabled"}));
    EXPECT_EQ(m.ui->section_count, 1u);
}

}  // namespace
