// The setup modal ("First-run setup", or "Build Native Program" when the
// game panel asked for the native build): the portable toolchain step and the media
// step (BIOS, disc or disc set, the optional generate step) shown while the
// code-generation host asks for setup. It keeps no state of its own: every
// decision reads the model, every action is a model operation or a picker
// request, and while a job runs the progress modal takes its place.
// UI thread only.
#pragma once
#include <cstdint>
#include <string>

struct LauncherModel;
struct LauncherTheme;

// Drawn once per frame after the footer, whatever view is shown, except
// while the launch commit runs. Draws nothing without the code-generation
// host, or when neither the setup request nor a job is active.
void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme* th);

// ---- decisions, apart from drawing ----

enum class WizardFamily { PlayStation, GameBoyAdvance, SuperNintendo, Other };

// By the system name, ignoring case; the first family whose words it holds.
WizardFamily wizard_family(const char* system_name);
// The game title, "this game" when null or empty.
const char* wizard_title(const LauncherModel* m);
// The media noun, "ROM" when null or empty.
const char* wizard_noun(const LauncherModel* m);

// The inputs of the media step's headline.
struct WizardHeadlineInput {
    WizardFamily family = WizardFamily::Other;
    bool uses_bios = false;
    bool confirm_only = false;
    bool invited = false;            // opened to build the native program
    bool regen = false;              // the chosen BIOS needs a rebuild or preparation
    bool prepare_available = false;  // the host can prepare a BIOS
    const char* title = "this game";
    const char* noun = "ROM";
    const char* prepare_title = "";
    const char* prepare_note = "";
};
struct WizardHeadline {
    std::string heading;
    std::string body;
};
// The modal's title: "Build Native Program" when opened for the native
// build, else "First-run setup".
std::string wizard_window_title(const LauncherModel* m);
WizardHeadline wizard_headline(const WizardHeadlineInput& in);
WizardHeadline wizard_headline(const LauncherModel* m);

// Step numbers of the media and generate blocks ("1"/"2" without a BIOS
// block, "2"/"3" with it).
int wizard_media_step(bool uses_bios);
int wizard_generate_step(bool uses_bios);

// Which bottom row the media step ends with.
enum class WizardBottom { Regenerate, AutoFinish, Finish };
bool wizard_generate_block_shown(const LauncherModel* m);
WizardBottom wizard_bottom(const LauncherModel* m);
// The finish button's label ("Confirm BIOS and %s", "Confirm %s" or
// "Continue to launcher").
std::string wizard_finish_label(const LauncherModel* m);
// Why the finish button is disabled, by the first reason that applies;
// empty when none does.
std::string wizard_finish_hover(const LauncherModel* m);
// The finish button's hover text while it is enabled: on the native build
// page, that it leaves without building; null elsewhere.
const char* wizard_finish_note(const LauncherModel* m);

// The track-image extension (".BIN", ".img", with its dot) when the path
// ends in a bin or img track; empty otherwise.
std::string wizard_track_extension(const char* path);

// "Find other discs": enabled only with some but not every disc located;
// the hover text only while none is located.
struct WizardFindDiscs {
    bool enabled;
    const char* hover;  // null: none
};
WizardFindDiscs wizard_find_discs(int located, int count);

// The generate block's title, note and button label.
std::string wizard_generate_title(const LauncherModel* m);
const char* wizard_generate_note(const LauncherModel* m);
const char* wizard_generate_button(const LauncherModel* m);

// The status chip of the single media line: true for "OK".
bool wizard_media_ok(const LauncherModel* m);

// Stores a chosen toolchain zip. A path longer than the field is refused
// with an error line and leaves the old one; a null path changes nothing.
void wizard_set_toolchain_zip(LauncherModel* m, const char* path);

// Hands a picked media file to the model: to roster slot `slot`, or as the
// game media when `slot` is negative. A path longer than the media field is
// refused with an error line (never cut); a null path changes nothing.
bool wizard_take_media_path(LauncherModel* m, int slot, const char* path);

// The web addresses of the toolchain pack (source and releases) and of the
// disc-dumping tool; empty when the build names none.
std::string wizard_toolchain_source_url();
std::string wizard_toolchain_releases_url();
const char* wizard_redumper_url();
// Only http and https addresses are handed to the browser.
bool wizard_url_openable(const std::string& url);
