// The standard in-game settings menu: display, graphics, audio and system
// items chosen by feature bits 0..21, followed by the host's own items, built
// into one menu that owns the item, view-mode label and value, and prompt
// arrays. Bits above 21 name no item and are ignored.
#include <cstdlib>
#include <cstring>

#include "vanto_runtime_ui.h"

namespace {

// One menu item, built when its feature bit is set. Two rows may share a bit, as the two for bit
// 19 do. A null prompt lets an action run on the first press.
struct StandardRow {
    int bit;
    const char* id;
    const char* section;
    const char* label;
    const char* help;
    int kind;
    int min, max, step;  // max -1: window scale, -2: resolution scale, -3: state slots
    const char* const* options;
    uint64_t option_count;
    const char* prompt;
};

// These rows carry no value list and start at 0, so an option's position is the value handed to
// the host: "Exclusive" is 2. Reordering the names would change what existing values mean.
constexpr const char* kFullscreen[] = {"Windowed", "Borderless", "Exclusive"};
constexpr const char* kTextureFilter[] = {"Nearest", "Linear"};
constexpr const char* kFmvFilter[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

constexpr int T = VANTO_RUNTIME_UI_TOGGLE, R = VANTO_RUNTIME_UI_RANGE, C = VANTO_RUNTIME_UI_CHOICE,
              A = VANTO_RUNTIME_UI_ACTION;
// Stand in the max column for limits known only at run time. They are negative so that they cannot
// be mistaken for a real maximum, which is 0 or more in this table.
constexpr int kWindowScale = -1, kResolutionScale = -2, kStateSlots = -3;

// In build order; the view mode (bit 2) gets its labels from the descriptor.
constexpr StandardRow kRows[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", C, 0, 2, 1,
     kFullscreen, 3, nullptr},
    {1, "display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", R, 1,
     kWindowScale, 1, nullptr, 0, nullptr},
    {2, "display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.", C, 0, 2,
     1, nullptr, 0, nullptr},
    {3, "display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.", T, 0, 1, 1,
     nullptr, 0, nullptr},
    {19, "display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", R, 0, 100, 10,
     nullptr, 0, nullptr},
    {19, "display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", R, 0, 100, 10,
     nullptr, 0, nullptr},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.", T,
     0, 1, 1, nullptr, 0, nullptr},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", T, 0, 1, 1, nullptr,
     0, nullptr},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.", C, 0, 1,
     1, kTextureFilter, 2, nullptr},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.", C, 0, 3,
     1, kFmvFilter, 4, nullptr},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.", R,
     1, kResolutionScale, 1, nullptr, 0, nullptr},
    {8, "graphics.color_correction", "Graphics", "Color correction",
     "Use display-aware handheld color correction.", T, 0, 1, 1, nullptr, 0, nullptr},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", T, 0, 1, 1,
     nullptr, 0, nullptr},
    {10, "audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", T, 0, 1, 1, nullptr, 0, nullptr},
    {11, "audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", R, 0, 100, 5, nullptr, 0, nullptr},
    {12, "system.resume", "System", "Resume game", "Close settings and return to the game.", A, 0, 0, 0, nullptr,
     0, nullptr},
    {21, "system.state_slot", "System", "State slot", "The slot Save state and Load state use.", R, 1, kStateSlots,
     1, nullptr, 0, nullptr},
    {13, "system.save_state", "System", "Save state", "Save the current state.", A, 0, 0, 0, nullptr, 0, nullptr},
    {14, "system.load_state", "System", "Load state", "Load the current state slot.", A, 0, 0, 0, nullptr, 0,
     nullptr},
    {20, "system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.", T, 0, 1, 1,
     nullptr, 0, nullptr},
    {15, "system.reset", "System", "Reset game", "Reset the emulated machine.", A, 0, 0, 0, nullptr, 0, nullptr},
    {17, "system.return_to_launcher", "System", "Return to launcher",
     "Close the game, open the launcher. Press twice.", A, 0, 0, 0, nullptr, 0, "Press again for the launcher"},
    {18, "system.quit", "System", "Quit game", "Close the game. Press twice.", A, 0, 0, 0, nullptr, 0,
     "Press again to quit"},
};

// Masks the feature word before it is counted; a stray higher bit would otherwise add to the item
// count without a row to fill the slot.
constexpr uint64_t kKnownBits = (uint64_t(1) << 22) - 1;

bool has(uint64_t features, int bit) { return (features >> bit) & 1; }

// Zero and negative limits both mean that the host gave none.
int or_default(int v, int fallback) { return v > 0 ? v : fallback; }

}  // namespace

// Returns null when there is nothing to show, when the item count would overflow, or when memory
// runs out. Only pointers to texts are stored, so the descriptor's view-mode labels and the
// strings inside the extra items must outlive the menu.
extern "C" VantoRuntimeUi* vanto_runtime_ui_create_standard(const VantoRuntimeUiStandardDesc* desc) {
    if (!desc) return nullptr;
    const uint64_t features = desc->features & kKnownBits;
    const uint64_t extras = desc->extra_items ? desc->extra_count : 0;
    // One item per bit, plus one because bit 19 has two rows. Giving another bit a second row
    // needs the same correction here, or the loop below writes past the end of items.
    const uint64_t standard = uint64_t(__builtin_popcountll(features)) + (has(features, 19) ? 1 : 0);
    // Dividing instead of multiplying keeps the test itself from overflowing; once it passes,
    // count times the item size fits in size_t.
    if (extras > (SIZE_MAX / sizeof(VantoRuntimeUiItem)) - standard) return nullptr;
    const uint64_t count = standard + extras;
    if (count == 0) return nullptr;

    // Zeroed memory matters: option_values stays null for each standard row but the view mode, and
    // null there means that values follow the option's position.
    auto* items = static_cast<VantoRuntimeUiItem*>(std::calloc(size_t(count), sizeof(VantoRuntimeUiItem)));
    const char** prompts = nullptr;
    const char** labels = nullptr;
    int32_t* values = nullptr;
    bool ok = items != nullptr;
    // Only the rows for bits 17 and 18 have a prompt. The array runs parallel to items, extras
    // included, because the menu looks prompts up by item index.
    if (ok && (has(features, 17) || has(features, 18))) {
        prompts = static_cast<const char**>(std::calloc(size_t(count), sizeof(const char*)));
        ok = prompts != nullptr;
    }
    const uint32_t modes = desc->view_modes;
    // Native is always offered and bit 0 is not consulted. With view_modes 4 the count is 1 + 0 +
    // 1 = 2, for native and adaptive.
    const size_t mode_count = 1 + ((modes >> 1) & 1) + ((modes >> 2) & 1);
    if (ok && has(features, 2)) {
        labels = static_cast<const char**>(std::calloc(mode_count, sizeof(const char*)));
        values = static_cast<int32_t*>(std::calloc(mode_count, sizeof(int32_t)));
        ok = labels && values;
    }
    // Some of these may still be null, which free accepts.
    if (!ok) {
        std::free(items);
        std::free(prompts);
        std::free(labels);
        std::free(values);
        return nullptr;
    }
    if (labels) {
        size_t n = 0;
        labels[n] = desc->native_label ? desc->native_label : "Native";
        // Values stay fixed whichever modes are offered. With view_modes 4 the labels are native
        // and adaptive with values 0 and 2, so position 1 does not mean value 1.
        values[n++] = 0;
        if (modes & 2) {
            labels[n] = desc->fixed_label ? desc->fixed_label : "16:9 fixed";
            values[n++] = 1;
        }
        if (modes & 4) {
            labels[n] = desc->adaptive_label ? desc->adaptive_label : "Adaptive";
            values[n++] = 2;
        }
    }

    uint64_t at = 0;
    for (const StandardRow& row : kRows) {
        if (!has(features, row.bit)) continue;
        VantoRuntimeUiItem& it = items[at];
        it.id = row.id;
        it.section = row.section;
        it.label = row.label;
        it.help = row.help;
        it.kind = row.kind;
        it.min = row.min;
        // Markers are replaced by the host's limit, or by 8, 8 and 10 when it is not positive.
        it.max = row.max == kWindowScale       ? or_default(desc->max_window_scale, 8)
                 : row.max == kResolutionScale ? or_default(desc->max_resolution_scale, 8)
                 : row.max == kStateSlots      ? or_default(desc->state_slots, 10)
                                               : row.max;
        it.step = row.step;
        it.options = row.options;
        it.option_count = row.option_count;
        // The row's own maximum of 2 no longer matters here, since the menu steps through the
        // value list instead.
        if (row.bit == 2) {
            it.options = labels;
            it.option_count = mode_count;
            it.option_values = values;
        }
        if (row.prompt) prompts[at] = row.prompt;
        ++at;
    }
    // The loop has filled exactly the standard items, so at is where the extras begin. They are
    // copied bytewise and follow in the host's order.
    if (extras) std::memcpy(items + at, desc->extra_items, size_t(extras) * sizeof(VantoRuntimeUiItem));

    VantoRuntimeUiDesc base = desc->base;
    // Any item list in the host's base descriptor is replaced; its other fields are kept.
    base.items = items;
    base.item_count = count;
    VantoRuntimeUi* ui = vanto_runtime_ui_create(&base);
    if (!ui) {
        // A failed create leaves the arrays with this function, so they are freed here.
        std::free(items);
        std::free(prompts);
        std::free(labels);
        std::free(values);
        return nullptr;
    }
    // From here the menu owns the four arrays and frees them in vanto_runtime_ui_destroy. The
    // menu's descriptor already points at items, so they must not be freed earlier.
    ui->owned_items = items;
    ui->owned_labels = labels;
    ui->owned_values = values;
    ui->confirm_texts = prompts;
    return ui;
}
