/*
 * Draws the launcher's setup window and decides its texts, step numbers and buttons from the
 * model. Each frame draw_setup_wizard_modal polls the running job, then shows the progress modal,
 * an embedded file picker, the toolchain step or the media step. The wizard_* functions hold the
 * decisions apart from drawing, and two of them store picked paths. An action that starts a job
 * goes through handed_over, which ends the popup itself; the bool passed back up tells the caller
 * whether EndPopup is still due. Layout heights and the last failure live in file statics between
 * frames, so one wizard is assumed at a time.
 */
#include "launcher/screens/setup_wizard.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/codegen_record.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/builtin_picker.h"
#include "launcher/screens/panel_game.h"
#include "launcher/screens/panel_system.h"
#include "launcher/screens/picker_requests.h"
#include "launcher/screens/setup_progress.h"
#include "launcher/screens/toolkit.h"
#include "platform/sdl/psx_sdl.h"

namespace {

// The modal's identity; its title changes with what the page does.
constexpr const char* kPopup = "###karvo_setup";

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

bool has(const char* s) {
    return s && *s;
}

// Tries the needle at each position of the text. The p[i] test stops a try at the text's
// terminator, so a needle longer than the rest fails without reading past it. An empty text gives
// false, even for an empty needle.
bool contains_ci(const char* hay, const char* needle) {
    const size_t n = std::strlen(needle);
    for (const char* p = hay; *p; ++p) {
        size_t i = 0;
        // The casts to unsigned char matter: tolower on a negative char, as UTF-8 bytes can be, is
        // undefined.
        while (i < n && p[i] &&
               std::tolower(static_cast<unsigned char>(p[i])) ==
                   std::tolower(static_cast<unsigned char>(needle[i])))
            ++i;
        if (i == n) return true;
    }
    return false;
}

// The format is often a translated string, so a translation must keep the same conversions in the
// same order. Arguments go straight to snprintf: pass C strings, not std::string. Results longer
// than 1023 bytes are cut.
template <class... A>
std::string fmt(const char* format, A... args) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

ImVec4 col(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

// Accepts a null model and then gives Other; the small helpers below dereference the model
// unchecked.
WizardFamily family_of(const LauncherModel* m) {
    return wizard_family(m ? m->system_name : nullptr);
}

bool uses_bios(const LauncherModel* m) {
    return m->bios_used != 0;
}

// A model without a profile counts as not using discs, which also switches off the verdict and
// netplay checks that depend on this.
bool disc_media(const LauncherModel* m) {
    return m->profile && m->profile->disc_media == 1;
}

// Either callback is enough; with neither, the generate block stays hidden and the invitation to
// build is ignored.
bool host_generates(const LauncherModel* m) {
    return m->prepare_disc_fn || m->prepare_generate_fn;
}

// An update is offered over an installed toolchain, so the step can be skipped; choosing "Back" on
// the media page clears the skip and lets the offer return.
bool update_offered(const LauncherModel* m) {
    return m->toolchain_ready && m->toolchain_update_available && !m->toolchain_skipped;
}

// ---- drawing helpers ----

void space(float h) {
    // The dummy is an item of its own, so ImGui's item spacing comes on top of h.
    ImGui::Dummy(ImVec2(0.0f, h));
}

// Drawn unformatted, so a percent sign in a path or message is shown as it is and not read as a
// conversion.
void text_in(const float c[4], const std::string& s) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(c));
    ImGui::TextUnformatted(s.c_str());
    ImGui::PopStyleColor();
}

// Wrapped at the content region's right edge; the text is data.
void wrapped_in(const float c[4], const std::string& s) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(c));
    // Both the wrap position and the content region's edge are in window coordinates, so no screen
    // offset is needed here.
    ImGui::PushTextWrapPos(ImGui::GetWindowContentRegionMax().x);
    ImGui::TextUnformatted(s.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Tests the item drawn last, so it has to be called right after the item it explains. Null or
// empty text draws nothing, which lets callers pass an optional hint unchecked.
void hover_text(const char* s) {
    if (!has(s)) return;
    // Disabled buttons must still answer the hover, because their tooltip is where the user learns
    // why they are disabled.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(s);
        ImGui::EndTooltip();
    }
}

// Draws a button that can be disabled and returns true on the frame it is pressed. The label may
// carry a "##" suffix: it counts for the ImGui ID but is neither shown nor measured.
bool button(const char* label, ImVec2 size, bool enabled, bool browse = false) {
    // Pushed before the width is measured, since the measurement reads FramePadding. A label 110
    // wide then needs 110 + 2 * 12 = 134, so a nominal 128 button grows to 134.
    if (browse) ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, 6.0f));
    // A label wider than the nominal size (a wide font, a translation) widens the button.
    const float need = ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
    // A width of zero or less keeps its ImGui meaning and is left alone.
    if (size.x > 0.0f) size.x = std::max(size.x, need);
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::Button(label, size);
    ImGui::EndDisabled();
    if (browse) ImGui::PopStyleVar();
    return pressed && enabled;
}

// A link-coloured selectable that opens a web address; the address shows on hover.
void link(const char* label, const std::string& url, const LauncherTheme& th) {
    // Builds without a release address reach this with an empty url; the dim text takes the link's
    // place and nothing can be clicked.
    if (url.empty()) {
        text_in(th.text_dim, tr("(no address in this build)"));
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.link));
    const ImVec2 size = ImGui::CalcTextSize(label);
    // The address is the ID, so links with the same label but different addresses do not collide.
    ImGui::PushID(url.c_str());
    // Without the half-spacing pad the link's frame stays inside a page
    // that has no padding of its own (the scrolled body).
    if (ImGui::Selectable(label, false, ImGuiSelectableFlags_NoPadWithHalfSpacing, size) &&
        wizard_url_openable(url))
        psdl::OpenURL(url.c_str());
    ImGui::PopID();
    ImGui::PopStyleColor();
    hover_text(url.c_str());
}

// "OK" or "Needed", then the path elided from the left (or the placeholder).
void status_chip(bool ok, const char* path, const char* empty_text, float width, const LauncherTheme& th) {
    text_in(ok ? th.ok : th.warn, tr(ok ? "OK" : "Needed"));
    ImGui::SameLine();
    if (has(path)) {
        char shown[512];
        launcher_ui::elide_left(path, width, shown, sizeof shown);
        text_in(th.text, shown);
        // The tooltip repeats the path in full, which is useful just when the shown text was
        // shortened.
        if (std::strcmp(shown, path) != 0) hover_text(path);
    } else {
        text_in(th.text_dim, tr(empty_text));
    }
}

}  // namespace

// ---------------------------------------------------------- decisions ----

WizardFamily wizard_family(const char* name) {
    // Matches by substring without regard to case, and the first family that matches wins: "Sony
    // PlayStation" gives PlayStation, "my-gba-port" gives GameBoyAdvance. A null, empty or
    // unrecognised name gives Other, which selects the generic texts.
    if (!has(name)) return WizardFamily::Other;
    if (contains_ci(name, "PLAYSTATION") || contains_ci(name, "psx") || contains_ci(name, "ps1"))
        return WizardFamily::PlayStation;
    if (contains_ci(name, "GAME BOY ADVANCE") || contains_ci(name, "gba"))
        return WizardFamily::GameBoyAdvance;
    if (contains_ci(name, "SUPER NINTENDO") || contains_ci(name, "snes")) return WizardFamily::SuperNintendo;
    return WizardFamily::Other;
}

// Returns the model's own text or a literal, not a copy, so the result must not outlive the
// model's title. The fallback keeps the "%s" texts readable.
const char* wizard_title(const LauncherModel* m) {
    return m && has(m->title) ? m->title : "this game";
}

const char* wizard_noun(const LauncherModel* m) {
    return m && has(m->media_noun) ? m->media_noun : "ROM";
}

// Picks heading and body from plain input, without touching the model. The cases are tested in
// order of priority: a BIOS rebuild, then an invited native build, then a plain confirmation, then
// first setup. The first that applies returns.
WizardHeadline wizard_headline(const WizardHeadlineInput& in) {
    const bool psx = in.family == WizardFamily::PlayStation;
    WizardHeadline h;
    if (in.regen) {
        // The host's own wording replaces the generic rebuild text. Null is turned into an empty
        // text because a std::string must not be built from a null pointer.
        if (in.prepare_available)
            return {in.prepare_title ? in.prepare_title : "", in.prepare_note ? in.prepare_note : ""};
        h.heading = tr("Rebuild required for this BIOS");
        h.body =
            fmt(tr("%s was built against a different BIOS. Keep your selection below and choose Generate & "
                   "rebuild to compile this one in (you need a disc image for that), or switch back to "
                   "OpenBIOS to play now."),
                in.title);
        return h;
    }
    // Asked for a native build: nothing is generated yet and no pick was
    // cleared, so the confirm text would mislead.
    if (in.confirm_only && in.invited) {
        h.heading = tr("Build the native program");
        // "Back" leads to the build tools, so the way to leave unbuilt is the confirm button.
        h.body = fmt(tr("Keep the BIOS and %s below and choose Generate & rebuild to turn %s into a native "
                        "program, or confirm them to keep playing it as it is."),
                     in.noun, in.title);
        return h;
    }
    // Reached without an invitation, since the case above has already returned for that. The
    // wording depends on whether a BIOS has to be confirmed too, and PlayStation gets its own text
    // because OpenBIOS is a valid choice there.
    if (in.confirm_only) {
        h.heading = in.uses_bios ? fmt(tr("Confirm BIOS and %s"), in.noun) : fmt(tr("Confirm %s"), in.noun);
        if (!in.uses_bios)
            h.body =
                fmt(tr("This build is already ready. Confirm a playable %s below — the previous pick was "
                       "cleared from settings."),
                    in.noun);
        else if (psx)
            h.body =
                fmt(tr("This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                       "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS "
                       "picks were cleared from settings."),
                    in.title);
        else
            h.body =
                fmt(tr("This build is already ready. Confirm a BIOS image and a playable %s below — previous "
                       "picks were cleared from settings."),
                    in.noun);
        return h;
    }
    h.heading = tr("Setup required");
    // Tested before uses_bios, so the Super Nintendo text never asks for a BIOS, whatever the
    // model says. The PlayStation text further down names just the media, as its BIOS is optional.
    if (in.family == WizardFamily::SuperNintendo)
        h.body =
            fmt(tr("%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you "
                   "must legally own this dump)."),
                in.title, in.noun);
    else if (!in.uses_bios)
        h.body =
            fmt(tr("%s needs a playable %s before you can launch. Pick your file below (you must legally own "
                   "this dump)."),
                in.title, in.noun);
    else if (psx)
        h.body = fmt(tr("%s needs a %s to launch. You must legally own the dumps."), in.title, in.noun);
    else if (in.family == WizardFamily::GameBoyAdvance)
        h.body =
            fmt(tr("%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both "
                   "below (you must legally own these dumps)."),
                in.title, in.noun);
    else
        h.body =
            fmt(tr("%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must "
                   "legally own these dumps)."),
                in.title, in.noun);
    return h;
}

// Gives the visible part of the window title; draw_setup_wizard_modal appends the fixed ID, so
// this text may change between frames without making a new popup.
std::string wizard_window_title(const LauncherModel* m) {
    // Asked for a native build, the page builds one; only a start that
    // cannot play yet is the first-run setup.
    return tr(m && m->generate_invited && host_generates(m) ? "Build Native Program" : "First-run setup");
}

// Collects the model's state into a WizardHeadlineInput and lets the overload above decide. The
// model must not be null. The text pointers are borrowed for the length of this call.
WizardHeadline wizard_headline(const LauncherModel* m) {
    WizardHeadlineInput in;
    in.family = family_of(m);
    in.uses_bios = uses_bios(m);
    in.confirm_only = launcher_model_setup_media_confirm_only(m) != 0;
    in.invited = m->generate_invited != 0 && host_generates(m);
    in.regen = launcher_model_setup_needs_bios_regen(m) != 0;
    in.prepare_available = launcher_model_bios_prepare_available(m) != 0;
    in.title = wizard_title(m);
    in.noun = wizard_noun(m);
    in.prepare_title = launcher_model_bios_prepare_title(m);
    in.prepare_note = launcher_model_bios_prepare_note(m);
    return wizard_headline(in);
}

// The BIOS block takes number 1 when the console uses a BIOS, so media and generate are steps 2
// and 3; without it they are 1 and 2. The BIOS titles have their "1." written in, so the numbers
// must move together.
int wizard_media_step(bool bios) {
    return bios ? 2 : 1;
}

int wizard_generate_step(bool bios) {
    return bios ? 3 : 2;
}

// A media confirmation hides the block unless the user asked for a native build, and a late offer
// hides it in any case. draw_media_step, wizard_bottom and wizard_finish_note share this answer,
// so the block and the buttons around it agree.
bool wizard_generate_block_shown(const LauncherModel* m) {
    if (m->codegen_offer_late) return false;
    return (!launcher_model_setup_media_confirm_only(m) || m->generate_invited) && host_generates(m);
}

WizardBottom wizard_bottom(const LauncherModel* m) {
    // With a generate block the user regenerates through it instead.
    if (launcher_model_setup_needs_bios_regen(m) && !wizard_generate_block_shown(m))
        return WizardBottom::Regenerate;
    // With generation required there is no finish button: draw_media_step finishes the setup by
    // itself once the model allows it.
    if (m->generate_required) return WizardBottom::AutoFinish;
    return WizardBottom::Finish;
}

// First setup continues to the launcher, while a confirmation names what is confirmed, for example
// "Confirm BIOS and ROM". The limit of 63 counts bytes, not characters.
std::string wizard_finish_label(const LauncherModel* m) {
    std::string s;
    if (!launcher_model_setup_media_confirm_only(m))
        s = tr("Continue to launcher");
    else
        s = uses_bios(m) ? fmt(tr("Confirm BIOS and %s"), wizard_noun(m))
                         : fmt(tr("Confirm %s"), wizard_noun(m));
    if (s.size() > 63) s.resize(63);
    return s;
}

// Explains a disabled finish button with the first obstacle found, in the order the user would
// clear them: media, running job, BIOS preparation, BIOS check, disc layout. An empty result means
// no reason is known here, and hover_text then shows nothing.
std::string wizard_finish_hover(const LauncherModel* m) {
    if (!m->media_selected || !m->media_path[0]) return fmt(tr("Select a %s first"), wizard_noun(m));
    if (m->job_running) return tr("Wait for the current job to finish");
    // Comes before the accepted test so that a BIOS waiting for preparation gets the advice that
    // helps, not the general "check required".
    if (uses_bios(m) && m->bios_needs_prepare)
        return tr(launcher_model_bios_prepare_available(m)
                      ? "Prepare this BIOS first, or switch to OpenBIOS"
                      : "Generate & rebuild with this BIOS first, or switch to OpenBIOS");
    if (uses_bios(m) && !m->bios_accepted) return tr("BIOS check required");
    // The disc layout is named as an obstacle just for disc games with netplay enabled.
    if (m->netplay_enabled && disc_media(m) && !m->disc_verify.netplay_ok)
        return tr("Disc mount / track layout not accepted");
    return "";
}

const char* wizard_finish_note(const LauncherModel* m) {
    // On the native build page the generate button builds; this one only leaves.
    if (m->generate_invited && wizard_generate_block_shown(m))
        return tr("Keep these picks and go back to the launcher without building; the game plays as it is.");
    return nullptr;
}

// Returns the extension with its dot and in its original case when the path names a raw track
// file: "Game.BIN" gives ".BIN", "Game.cue" gives an empty string.
std::string wizard_track_extension(const char* path) {
    if (!has(path)) return "";
    // The last dot may belong to a folder: "/a.b/disc" leaves "b/disc" as extension. The length
    // test below turns that down and also keeps the three reads inside the string.
    const char* dot = std::strrchr(path, '.');
    if (!dot) return "";
    const char* ext = dot + 1;
    auto is = [ext](const char* want) {
        if (std::strlen(ext) != 3) return false;
        for (int i = 0; i < 3; ++i)
            if (std::tolower(static_cast<unsigned char>(ext[i])) != want[i]) return false;
        return true;
    };
    return is("bin") || is("img") ? std::string(dot) : std::string();
}

// With three discs, 0 located gives disabled with a hint, 1 or 2 gives enabled, and 3 gives
// disabled without a hint, as nothing is left to find. The hint is plain English; the caller
// passes it through tr.
WizardFindDiscs wizard_find_discs(int located, int count) {
    if (located <= 0) return {false, "Pick one disc first, then this looks for the rest."};
    return {located < count, nullptr};
}

// Puts the step number in front of the host's label or, without one, of a default for the console
// family, such as "3. Generate from disc" for a PlayStation game with its BIOS step. Cut to 127
// bytes.
std::string wizard_generate_title(const LauncherModel* m) {
    const int step = wizard_generate_step(uses_bios(m));
    std::string s;
    if (has(m->generate_label))
        s = fmt("%d. %s", step, m->generate_label);
    else
        s = fmt("%d. %s", step,
                tr(family_of(m) == WizardFamily::PlayStation ? "Generate from disc"
                                                             : "Convert raw dump (optional)"));
    if (s.size() > 127) s.resize(127);
    return s;
}

const char* wizard_generate_note(const LauncherModel* m) {
    if (has(m->generate_note)) return m->generate_note;
    if (family_of(m) == WizardFamily::PlayStation)
        return tr(
            "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) with the "
            "local "
            "SDK, then verifies digests against the game identity. Always point Generate at the .cue when "
            "one "
            "exists.");
    return tr(
        "If your disc image is a raw dump that this game cannot boot directly, convert it here. Output is "
        "written next to the game.");
}

// The host's label wins. Otherwise the rebuild wording needs both the flag and the callback, so
// the button does not promise a rebuild the host cannot run.
const char* wizard_generate_button(const LauncherModel* m) {
    if (has(m->generate_button)) return m->generate_button;
    if (m->rebuild_after_generate && m->rebuild_fn) return tr("Generate & rebuild…");
    return tr(family_of(m) == WizardFamily::PlayStation ? "Prepare disc…" : "Convert raw dump…");
}

// Decides between "OK" and "Needed" beside the media path. It is a display answer: whether setup
// may finish is asked of launcher_model_can_finish_setup.
bool wizard_media_ok(const LauncherModel* m) {
    if (!m->media_selected || !m->media_path[0]) return false;
    if (std::strcmp(m->media_size_label, "--") == 0) return false;
    if (disc_media(m) && (m->disc_verify.verdict == 0 || m->disc_verify.verdict == 3)) return false;
    return true;
}

// A path that does not fit is refused whole, because a cut path would name another file. The
// earlier path is then kept and job_message tells the user; a path that fits clears the message.
void wizard_set_toolchain_zip(LauncherModel* m, const char* path) {
    if (!m || !path) return;
    // The >= leaves room for the terminator. The 511 in the message is written out, so it has to
    // follow the size of the array, as does the one in wizard_take_media_path.
    if (std::strlen(path) >= sizeof m->toolchain_zip_path) {
        std::snprintf(m->job_message, sizeof m->job_message, "%s",
                      tr("The toolchain zip path is too long (at most 511 characters)."));
        return;
    }
    std::snprintf(m->toolchain_zip_path, sizeof m->toolchain_zip_path, "%s", path);
    m->job_message[0] = '\0';
}

// Stores a picked file: slot 0 and up is a disc of the set, a negative slot the single media file.
// True means the path was passed on to the model, not that the file was accepted. A null or
// overlong path returns false and leaves the model's paths alone.
bool wizard_take_media_path(LauncherModel* m, int slot, const char* path) {
    if (!m || !path) return false;
    if (std::strlen(path) >= sizeof m->media_path) {
        std::snprintf(m->job_message, sizeof m->job_message,
                      tr("The %s path is too long (at most 511 characters)."),
                      slot >= 0 ? "disc" : wizard_noun(m));
        return false;
    }
    if (slot >= 0)
        launcher_model_set_disc_path(m, slot, path);
    else
        launcher_model_set_rom(m, path);
    return true;
}

// Joins base and repository with one slash. If either is missing the result is empty, which link()
// shows as having no address.
std::string wizard_toolchain_source_url() {
    const codegen::ToolchainReleaseEndpoint& ep = codegen::toolchain_release_endpoint();
    if (ep.web_base.empty() || ep.repo.empty()) return "";
    return ep.web_base + "/" + ep.repo;
}

std::string wizard_toolchain_releases_url() {
    const std::string base = wizard_toolchain_source_url();
    // The empty result is passed through, since adding the suffix would make "/releases" look like
    // an address.
    return base.empty() ? base : base + "/releases";
}

const char* wizard_redumper_url() {
    return "https://github.com/superg/redumper";
}

bool wizard_url_openable(const std::string& url) {
    for (const char* scheme : {"https://", "http://"}) {
        const size_t n = std::strlen(scheme);
        if (url.size() > n && url.compare(0, n, scheme) == 0) return true;
    }
    return false;
}

// ------------------------------------------------------------ drawing ----

namespace {

constexpr const char* kDumpFacts =
    "Accepted dumps: a .cue sheet with its .bin tracks, a .chd compressed dump, or an official re-release "
    ".car "
    "image. A single-track .bin or .iso cannot be converted to a multitrack disc. Redump-style dumps are the "
    "usual "
    "source; you can make one from your physical disc with redumper. Always point Generate at the .cue when "
    "one "
    "exists.";

// The last failure shown, so a new one is brought into view once.
std::string s_shown_failure;

// `pinned`: drawn in the fixed part under the scrolled page, always in view.
void status_lines(const LauncherModel* m, const LauncherTheme& th, bool pinned) {
    // job_text carries progress and results in the OK colour, job_message refusals and failures in
    // the warning colour; both can show at once.
    if (m->job_text[0]) {
        space(8.0f);
        wrapped_in(th.ok, m->job_text);
    }
    if (m->job_message[0]) {
        space(6.0f);
        wrapped_in(th.warn, m->job_message);
        // The page can be taller than the wizard: a job's refusal arriving
        // below the fold would leave the user looking at an unchanged page.
        if (!pinned && s_shown_failure != m->job_message) {
            // Remembered so that the scroll happens on the first frame of a message and the user
            // can scroll away afterwards.
            s_shown_failure = m->job_message;
            ImGui::SetScrollHereY(1.0f);
        }
    } else {
        // Forgetting the old message when none is shown lets the same failure scroll into view
        // again if it returns later.
        s_shown_failure.clear();
    }
}

// Sets the result but does not close the popup; a caller that gets true must do that.
bool quit_button(LauncherModel* m) {
    if (button(tr("Quit"), ImVec2(100.0f, 34.0f), true)) {
        m->result = 2;
        return true;
    }
    return false;
}

// Drawing inside the media step's scrolled body.
bool s_in_body = false;
// The body's height when last drawn; 0 before the first time.
float s_body_h = 0.0f;
// The height of the fixed part between the body and the button row when last drawn.
float s_tail_h = 0.0f;

// After an action: when it started a job, the progress modal takes over at once.
bool handed_over(LauncherModel* m, const LauncherTheme* th) {
    // Starting a job can fail, for example on a refused input. Without a running job the popup is
    // untouched and the caller goes on drawing, so status_lines can show the reason.
    if (!m->job_running) return false;
    // A child still open has to be ended before the popup that holds it, as ImGui demands nested
    // Begin and End pairs.
    if (s_in_body) {
        s_in_body = false;
        ImGui::EndChild();
    }
    // Closing works on the current popup, so it has to come before EndPopup. After that a true
    // result must travel up unchanged, or draw_setup_wizard_modal would call EndPopup a second
    // time.
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    draw_setup_progress_modal(m, th);
    return true;
}

// True when the popup was ended here.
bool draw_toolchain_step(LauncherModel* m, const LauncherTheme* th) {
    const LauncherTheme& t = *th;
    // The step serves both a first installation and an update; this flag picks the wording and
    // decides whether "Skip for now" is there.
    const bool upd = update_offered(m);
    const char* title = wizard_title(m);
    text_in(t.accent, tr(upd ? "Toolchain update" : "Build tools"));
    wrapped_in(t.text_dim,
               upd ? fmt(tr("%s found a newer portable cmake/clang pack. Update now (recommended), keep your "
                            "current "
                            "install for this session, or install from an offline zip."),
                         title)
                   : fmt(tr("%s builds game sources on your machine. Install the portable cmake/clang pack "
                            "(cmake-clang-v1), or provide a matching zip for offline setup."),
                         title));
    space(12.0f);
    text_in(t.text, tr("1. Portable toolchain"));
    wrapped_in(
        t.text_dim,
        tr("Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles "
           "(no per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a "
           "release asset from the repo below)."));
    // Without an update the line still appears as soon as one version is known; the other one is
    // drawn as a dash.
    if (upd || m->toolchain_installed_version[0] || m->toolchain_latest_version[0]) {
        space(4.0f);
        const char* a = m->toolchain_installed_version[0] ? m->toolchain_installed_version : "—";
        const char* b = m->toolchain_latest_version[0] ? m->toolchain_latest_version : "—";
        text_in(upd ? t.warn : t.ok, fmt(tr("Installed: %s   Latest: %s"), a, b));
    }
    space(4.0f);
    text_in(t.text_dim, tr("Source / manual download:"));
    ImGui::SameLine();
    const std::string source = wizard_toolchain_source_url();
    link(source.empty() ? "" : source.c_str(), source, t);
    space(6.0f);
    if (codegen::toolchain_download_available()) {
        // ImGui edits a bool while the model keeps an int, so the value is copied out and written
        // back when clicked.
        bool download = m->toolchain_download != 0;
        if (ImGui::Checkbox(tr(upd ? "Download toolchain update##tc" : "Download latest portable toolchain##tc"),
                            &download)) {
            m->toolchain_download = download ? 1 : 0;
            // Going back to the download makes an earlier message, such as one about a zip path,
            // pointless.
            if (download) m->job_message[0] = '\0';
        }
    } else {
        // No release address in this build: nothing to download from.
        m->toolchain_download = 0;
        wrapped_in(t.warn, tr("This build has no release address to download a toolchain from. Install cmake, "
                              "gcc, g++ and ninja-build with apt-get (./run.sh does), or pick a toolchain zip."));
    }
    if (!m->toolchain_download) {
        space(8.0f);
        text_in(t.text, tr("Toolchain zip"));
        wrapped_in(t.text_dim,
                   tr("Download a cmake-clang-v1-*.zip asset from the toolchain repository's releases "
                      "page, then browse for it here."));
        const std::string releases = wizard_toolchain_releases_url();
        link(tr("Open the releases page"), releases, t);
        space(4.0f);
        status_chip(m->toolchain_zip_path[0] != 0, m->toolchain_zip_path, "(none selected)", 320.0f, t);
        if (button(tr("Browse zip…##tc"), ImVec2(128.0f, 32.0f), true, true)) {
            PickRequest req;
            req.kind = 0;
            req.title = tr("Select cmake-clang-v1 toolchain zip");
            req.patterns = {"*.zip"};
            req.filter_label = tr("Toolchain zip archives");
            if (m->toolchain_zip_path[0]) req.initial_path = m->toolchain_zip_path;
            req.in_wizard = true;
            // The callback may run after this function has returned, so it holds the model pointer
            // by value and no local reference. A null path changes nothing.
            req.on_pick = [m](const char* path) {
                if (path) wizard_set_toolchain_zip(m, path);
            };
            ui_pick(m, std::move(req));
        }
    }
    status_lines(m, t, false);
    space(14.0f);
    const bool can = launcher_model_can_advance_toolchain(m) != 0;
    if (button(tr(upd ? "Update##tc_next" : "Next##tc_next"), ImVec2(140.0f, 34.0f), can)) {
        launcher_model_start_ensure_toolchain(m);
        // Nothing more may be drawn in this popup once it is handed over, hence the immediate
        // return.
        if (handed_over(m, th)) return true;
    }
    if (!can) hover_text(tr("Enable automatic download or select a toolchain zip"));
    if (upd) {
        ImGui::SameLine();
        if (button(tr("Skip for now##tc_skip"), ImVec2(140.0f, 34.0f), true))
            launcher_model_skip_toolchain_update(m);
        hover_text(tr("Keep the installed toolchain for this session."));
    }
    ImGui::SameLine();
    // Closing is not ending: false is still returned, so the caller makes the EndPopup call that
    // is due.
    if (quit_button(m)) ImGui::CloseCurrentPopup();
    return false;
}

// Draws step 1 from generic texts that the console family overrides. They stay in English until
// drawn, so each goes through tr once at its use.
void draw_bios_block(LauncherModel* m, const LauncherTheme& t, WizardFamily fam) {
    const char* title = "1. BIOS";
    const char* note = "Browse for a BIOS image required by this console.";
    const char* empty = "(none selected)";
    const char* picker = "Select BIOS file";
    if (fam == WizardFamily::GameBoyAdvance) {
        title = "1. GBA BIOS (required)";
        note =
            "Select your own gba_bios.bin dump (16 KB, SHA-1 300c2018…), dumped from a Game Boy Advance. "
            "Setup "
            "packages do not ship a redistributable GBA BIOS.";
        picker = "Select GBA BIOS (gba_bios.bin)";
    } else if (fam == WizardFamily::PlayStation) {
        title = "1. PlayStation BIOS (optional)";
        note = "Optional — OpenBIOS is used unless you browse for a retail dump (exactly 512 KB).";
        empty = "OpenBIOS";
        picker = "Select PlayStation BIOS (SCPH1001.BIN)";
    }
    text_in(t.text, tr(title));
    wrapped_in(t.text_dim, tr(note));
    ImGui::AlignTextToFramePadding();
    status_chip(m->bios_accepted != 0, m->settings.bios_path, empty, 300.0f, t);
    if (button(tr("Browse BIOS##setup"), ImVec2(120.0f, 32.0f), true, true))
        request_bios_picker(m, tr(picker), true);
    if (fam == WizardFamily::PlayStation) {
        ImGui::SameLine();
        const bool set = m->settings.bios_path[0] != 0;
        // Enabled just while a BIOS file is set; otherwise there is nothing to switch away from
        // and the tooltip says so.
        if (button(tr("Use OpenBIOS##setup"), ImVec2(128.0f, 32.0f), set, true))
            launcher_model_request_bios_path(m, "");
        hover_text(tr(set ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected."));
    }
    if (m->bios_status[0]) {
        // An unknown BIOS counts as a warning just when a path is set, so the default choice is
        // not flagged. A BIOS that still needs preparation is coloured as a warning too.
        const bool flagged = m->bios_rejected || (m->settings.bios_path[0] && !m->bios_known);
        wrapped_in(flagged || m->bios_needs_prepare ? t.warn : t.text_dim, m->bios_status);
    }
    space(12.0f);
}

// Draws one row per disc of a multi-disc game, with a label, a path or hint and a browse button.
// Readiness comes from the model each frame, so a pick shows up without any state kept here.
void draw_disc_roster(LauncherModel* m, const LauncherTheme& t, int step, int count) {
    text_in(t.text, fmt(tr("%d. Disc images (%d)"), step, count));
    const int ready = launcher_model_discs_ready_count(m);
    text_in(ready < count ? t.warn : t.ok, fmt(tr("%d of %d located"), ready, count));
    ImGui::SameLine();
    text_in(t.text_dim, tr("- all discs are required."));
    ImGui::SameLine();
    text_in(t.text_dim, "(?)");
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
        ImGui::TextUnformatted(tr(kDumpFacts));
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    // Sized for all rows because the child has no scrollbar. With padding 8, a row of 23 and 3
    // discs the height is 16 + 69 = 85.
    const float h = style.WindowPadding.y * 2.0f + ImGui::GetFrameHeightWithSpacing() * float(count);
    if (ImGui::BeginChild("##setup_discs", ImVec2(0.0f, h), true, ImGuiWindowFlags_NoScrollbar)) {
        const float right = ImGui::GetWindowContentRegionMax().x;
        for (int i = 0; i < count; ++i) {
            // The browse buttons of all rows share one label, so without the row's ID they would
            // collide.
            ImGui::PushID(i);
            ImGui::AlignTextToFramePadding();
            text_in(t.text, launcher_model_disc_label(m, i));
            // The label's right edge is in screen coordinates and SameLine wants window ones,
            // hence the subtraction. A label ending at 50 with spacing 8 gives 58 and is raised to
            // 72; one ending at 90 gives 98.
            const float column = std::max(
                72.0f, ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetStyle().ItemSpacing.x);
            ImGui::SameLine(column);
            // What is left between the label and the button: with right at 600 and column at 98 it
            // is 600 - 88 - 12 - 98 = 402. The floor of 20 keeps the width positive for a very
            // long label.
            const float room = std::max(20.0f, right - 88.0f - 12.0f - column);
            char shown[512];
            const char* suggested = launcher_model_disc_suggested_name(m, i);
            // A ready disc shows its path, a missing one the file name to look for if the model
            // knows it, else a plain placeholder. The full text is on hover.
            if (launcher_model_disc_ready(m, i)) {
                const char* path = launcher_model_disc_path(m, i);
                launcher_ui::elide_left(path, room, shown, sizeof shown);
                text_in(t.text, shown);
                hover_text(path);
            } else if (has(suggested)) {
                launcher_ui::elide_left(suggested, room, shown, sizeof shown);
                text_in(t.text_dim, shown);
                hover_text(fmt(tr("Look for a file named:\n%s"), suggested).c_str());
            } else {
                text_in(t.text_dim, tr("(not selected)"));
            }
            ImGui::SameLine(right - 88.0f);
            if (ImGui::Button(tr("Browse"), ImVec2(88.0f, 0.0f))) {
                static const char* const kDisc[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
                const std::string title =
                    fmt(tr("Select %s (.cue/.bin/.car/.chd)"), launcher_model_disc_label(m, i));
                // The 6 is the number of entries in kDisc and must change with them.
                PickRequest req = rom_pick_request(m, title.c_str(), kDisc, 6,
                                                   tr("Disc image (.cue .bin .img .iso .car .chd)"), true);
                // The row index is captured by value, so the answer reaches the right disc even
                // after the loop has moved on.
                req.on_pick = [m, i](const char* path) { wizard_take_media_path(m, i, path); };
                ui_pick(m, std::move(req));
            }
            ImGui::PopID();
        }
    }
    // ImGui wants EndChild whatever BeginChild returned, so it stands outside the if.
    ImGui::EndChild();
    const WizardFindDiscs find = wizard_find_discs(ready, count);
    if (button(tr("Find other discs"), ImVec2(150.0f, 28.0f), find.enabled)) {
        // Returns how many discs were added. Either outcome is written to job_text, which
        // status_lines draws later in the same frame.
        const int found = launcher_model_autofill_sibling_discs(m);
        if (found > 0)
            std::snprintf(m->job_text, sizeof m->job_text, tr("Located %d more disc image(s)."), found);
        else
            std::snprintf(m->job_text, sizeof m->job_text, "%s",
                          tr("No sibling disc images found next to the one you picked -- browse for them."));
    }
    if (!find.enabled && find.hover) hover_text(tr(find.hover));
}

// Draws the media step for a game with one file, with advice for the console family. The picker,
// the verdict and the track warning all work from what is stored in the model.
void draw_single_media(LauncherModel* m, const LauncherTheme& t, WizardFamily fam, int step) {
    const char* noun = wizard_noun(m);
    text_in(t.text, fmt(tr("%d. %s image"), step, noun));
    if (fam == WizardFamily::PlayStation) {
        wrapped_in(
            t.text_dim,
            tr("Use a Redump-style dump: a .cue sheet with its .bin tracks, a .chd compressed dump, or an "
               "official re-release .car image. The number of tracks this game needs matters: a single-track "
               ".bin or .iso cannot be converted to multitrack. You can dump your own disc with redumper."));
        link(tr("Open redumper"), wizard_redumper_url(), t);
    } else {
        wrapped_in(
            t.text_dim,
            tr(fam == WizardFamily::GameBoyAdvance  ? "Select your verified Game Boy Advance ROM (.gba)."
               : fam == WizardFamily::SuperNintendo ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                                    : "Select your game ROM file."));
    }
    ImGui::AlignTextToFramePadding();
    status_chip(wizard_media_ok(m), m->media_path, "(none selected)", 360.0f, t);
    const std::string label = fmt(tr("Browse %s##setup"), noun);
    if (button(label.c_str(), ImVec2(128.0f, 32.0f), true, true)) {
        const std::string title = fam == WizardFamily::PlayStation
                                      ? fmt(tr("Select %s (.cue/.bin/.car/.chd)"), noun)
                                      : fmt(tr("Select %s"), noun);
        const char* const* patterns = nullptr;
        int count = 0;
        const char* label_text = nullptr;
        // The game's own patterns win over those of the console profile. Patterns, count and label
        // are taken from the same source, so they stay matched; with neither, rom_pick_request
        // gets a null list and a count of 0.
        if (m->game_media_patterns && m->game_media_pattern_count > 0) {
            patterns = m->game_media_patterns;
            count = m->game_media_pattern_count;
            label_text = m->game_media_filter_label;
        } else if (m->profile && m->profile->media_patterns && m->profile->media_pattern_count > 0) {
            patterns = m->profile->media_patterns;
            count = m->profile->media_pattern_count;
            label_text = m->profile->media_filter_label;
        }
        PickRequest req = rom_pick_request(m, title.c_str(), patterns, count, label_text, true);
        // Slot -1 selects the single media path in wizard_take_media_path.
        req.on_pick = [m](const char* path) { wizard_take_media_path(m, -1, path); };
        ui_pick(m, std::move(req));
    }
    if (disc_media(m)) draw_verdict_block(m, t, ImGui::GetContentRegionAvail().x);
    if (fam == WizardFamily::PlayStation && m->media_path[0]) {
        // A picked .bin or .img is kept and not refused; the user is just advised to take the .cue
        // instead.
        const std::string ext = wizard_track_extension(m->media_path);
        if (!ext.empty())
            wrapped_in(t.warn,
                       fmt(tr("You picked a track image (%s). Prefer the matching .cue in the same folder so "
                              "multitrack discs are handled correctly."),
                           ext.c_str()));
    }
}

// True when the popup was ended here.
bool draw_generate_block(LauncherModel* m, const LauncherTheme* th, WizardFamily fam) {
    // Draws the generate step. When generate_offered is set the button uses the media already
    // picked; otherwise it opens a picker and the job starts from its answer.
    const LauncherTheme& t = *th;
    space(12.0f);
    text_in(t.text, wizard_generate_title(m));
    wrapped_in(t.text_dim, wizard_generate_note(m));
    const char* label = wizard_generate_button(m);
    const bool from_selection = m->generate_offered != 0;
    // Working from the selection needs a path whose size label is not "--". With a picker of its
    // own the button is enabled at once.
    const bool can = !from_selection || (m->media_path[0] && std::strcmp(m->media_size_label, "--") != 0);
    // The way forward on this page: drawn as the call to action, so the
    // finish button of the row below does not read as the next step. While
    // it cannot run it looks like any disabled button.
    if (can) {
        const ImVec4 accent = col(t.accent);
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(accent.x, accent.y, accent.z, 0.85f));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, accent);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(t.accent_alt));
        ImGui::PushStyleColor(ImGuiCol_Text, col(t.highlight));
    }
    const bool pressed = button(label, ImVec2(240.0f, 32.0f), can);
    // Pops the four colours pushed above. The same constant guards both places, so the style stack
    // stays balanced.
    if (can) ImGui::PopStyleColor(4);
    if (!can) hover_text(fmt(tr("Select a verified %s first"), wizard_noun(m)).c_str());
    if (!pressed) return false;
    if (from_selection) {
        // The job gets a copy of the path, since it also receives the model and may write to
        // media_path while starting.
        char path[sizeof m->media_path];
        std::snprintf(path, sizeof path, "%s", m->media_path);
        launcher_model_start_prepare_disc(m, path);
        return handed_over(m, th);
    }
    PickRequest req;
    req.kind = 0;
    if (fam == WizardFamily::PlayStation) {
        req.title = tr("Select disc (.cue/.bin/.car)");
        req.patterns = {"*.cue", "*.bin", "*.car"};
        req.filter_label = tr("PlayStation disc (.cue/.bin/.car)");
    } else {
        req.title = tr("Select raw disc dump to convert");
        req.patterns = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
        req.filter_label = tr("Disc dump");
    }
    if (m->media_path[0]) req.initial_path = m->media_path;
    req.in_wizard = true;
    req.on_pick = [m](const char* path) {
        if (path) launcher_model_start_prepare_disc(m, path);
    };
    ui_pick(m, std::move(req));
    // A desktop dialog answers at once; its job hands over this frame.
    return handed_over(m, th);
}

// True when the popup was ended here.
bool draw_media_step(LauncherModel* m, const LauncherTheme* th) {
    const LauncherTheme& t = *th;
    const WizardFamily fam = family_of(m);
    const bool bios = uses_bios(m);
    const WizardHeadline head = wizard_headline(m);
    // The page scrolls in a region of its own. Under it, fixed, come the
    // generate step with the status lines and then the button row: the way
    // forward, a job's answer and the buttons stay in view however tall the
    // page grows and however small the window is.
    const ImGuiStyle& st = ImGui::GetStyle();
    // The gap of 14, a button of 34 and two item spacings: 56 with a spacing of 4. The numbers
    // repeat those used for the button row and must change with it.
    const float footer = 14.0f + 34.0f + st.ItemSpacing.y * 2.0f;
    const float top = ImGui::GetCursorScreenPos().y - ImGui::GetWindowPos().y;
    // What remains of 92% of the viewport: at 1000 high, with top 30, padding 8, footer 56 and
    // tail 100, it is 920 - 194 = 726. The 0.92 has to match the size limit in
    // draw_setup_wizard_modal. The floor of 120 keeps some page visible in a small window.
    const float room = std::max(
        120.0f, ImGui::GetMainViewport()->Size.y * 0.92f - top - st.WindowPadding.y - footer - s_tail_h);
    // Takes the height of its content up to that room: with 726 available, content of 400 gets 400
    // and content of 900 gets 726 and scrolls. The first frame has no measurement yet and takes
    // the whole room.
    ImGui::BeginChild("##setup_body", ImVec2(0.0f, s_body_h > 0.0f ? std::min(s_body_h, room) : room), false);
    s_in_body = true;
    text_in(t.accent, head.heading);
    wrapped_in(t.text_dim, head.body);
    space(10.0f);
    if (bios) draw_bios_block(m, t, fam);
    const int count = launcher_model_disc_count(m);
    if (count > 1)
        draw_disc_roster(m, t, wizard_media_step(bios), count);
    else
        draw_single_media(m, t, fam, wizard_media_step(bios));
    // The cursor position includes the scroll offset, so this is the full content height even when
    // scrolled. The spacing after the last item is taken off.
    s_body_h = ImGui::GetCursorPosY() - st.ItemSpacing.y;
    // Has to be read before EndChild, while the child is still the current window.
    const bool scrolls = ImGui::GetScrollMaxY() > 0.0f;
    s_in_body = false;
    ImGui::EndChild();
    const float tail_top = ImGui::GetCursorPosY();
    // A rule marks where the scrolled page is cut.
    if (scrolls) ImGui::Separator();
    if (wizard_generate_block_shown(m) && draw_generate_block(m, th, fam)) return true;
    status_lines(m, t, true);
    // Measured after the status lines, so a new message shrinks the scrolled page on the next
    // frame and does not push the buttons out of view.
    s_tail_h = ImGui::GetCursorPosY() - tail_top;
    space(14.0f);
    if (m->toolchain_offered && !m->codegen_offer_late) {
        if (button(tr("Back"), ImVec2(100.0f, 34.0f), true)) {
            // Clearing the step makes draw_setup_wizard_modal choose the toolchain step on the
            // next frame. The texts go too, as they belong to the page being left.
            m->toolchain_step_ok = 0;
            m->toolchain_skipped = 0;
            m->job_text[0] = m->job_message[0] = '\0';
        }
        ImGui::SameLine();
    }
    const bool can_finish = launcher_model_can_finish_setup(m) != 0;
    switch (wizard_bottom(m)) {
        case WizardBottom::Regenerate: {
            // A null blocker means the rebuild may start; otherwise its text disables the button
            // and explains why on hover.
            const char* blocker = launcher_model_setup_bios_regen_blocker(m);
            const char* label = launcher_model_bios_prepare_available(m)
                                    ? launcher_model_bios_prepare_button(m)
                                    : tr("Generate & rebuild");
            if (button(label, ImVec2(220.0f, 34.0f), !blocker)) {
                launcher_model_setup_start_bios_regen(m);
                if (handed_over(m, th)) return true;
            }
            if (blocker) hover_text(blocker);
            ImGui::SameLine();
            if (button(tr("Use OpenBIOS"), ImVec2(130.0f, 34.0f), true))
                launcher_model_request_bios_path(m, "");
            hover_text(tr("Play now with the bundled OpenBIOS (no rebuild)."));
            // Leaves the cursor on the row so that "Quit" lands beside these buttons.
            ImGui::SameLine();
            break;
        }
        case WizardBottom::AutoFinish:
            // Runs without a click, on the first frame the model lets setup finish. A result
            // already set to 3 holds it back.
            if (can_finish && m->result != 3) {
                launcher_model_finish_setup(m);
                ImGui::CloseCurrentPopup();
            }
            break;
        case WizardBottom::Finish: {
            const std::string label = wizard_finish_label(m);
            if (button(label.c_str(), ImVec2(220.0f, 34.0f), can_finish)) {
                launcher_model_finish_setup(m);
                ImGui::CloseCurrentPopup();
            }
            if (!can_finish) {
                const std::string why = wizard_finish_hover(m);
                hover_text(why.c_str());
            } else {
                // The note may be null, which hover_text accepts.
                hover_text(wizard_finish_note(m));
            }
            ImGui::SameLine();
            break;
        }
    }
    if (quit_button(m)) ImGui::CloseCurrentPopup();
    return false;
}

}  // namespace

// Entry point, called once per frame. It draws nothing without a model, a theme and code
// generation, or when neither setup nor a job is active.
void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme* th) {
    if (!m || !th || !m->codegen_available || !(m->setup_open || m->job_running)) return;
    // Polled before job_running is read, so a job that ended since the last frame gives way to the
    // setup page at once.
    launcher_model_poll_prepare_disc(m);
    if (m->job_running) {
        draw_setup_progress_modal(m, th);
        return;
    }
    // A job can run with setup closed; when the poll has just ended it, there is no page to return
    // to.
    if (!m->setup_open) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const bool embedded = g_picker.open && g_picker.in_wizard;
    // ImGui takes the ID from the "###" part alone, so the title can change while the popup stays
    // the same one. OpenPopup and BeginPopupModal must both get this string.
    const std::string popup = wizard_window_title(m) + kPopup;
    ImGui::OpenPopup(popup.c_str());
    // The pivot of 0.5 puts the window's centre, not its corner, on the middle of the viewport.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // The height of 0 lets the window fit its content, up to the limit set next. The embedded
    // picker gets a wider window.
    ImGui::SetNextWindowSize(ImVec2(embedded ? 720.0f : 640.0f, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSizeConstraints(ImVec2(520.0f, 0.0f), ImVec2(FLT_MAX, vp->Size.y * 0.92f));
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse;
    // When this returns false no popup was begun, so EndPopup must not be called.
    if (!ImGui::BeginPopupModal(popup.c_str(), nullptr, flags)) return;
    // A picker opened from the wizard is drawn inside this window in place of the steps, which
    // come back once it closes.
    if (embedded) {
        draw_builtin_rom_picker_contents(m, *th, false);
        ImGui::EndPopup();
        return;
    }
    // An offer that came with the disc picked here has no toolchain step in this setup.
    const bool toolchain_step = m->toolchain_offered && m->toolchain_step_ok == 0 && !m->codegen_offer_late;
    const bool ended = toolchain_step ? draw_toolchain_step(m, th) : draw_media_step(m, th);
    // A nested popup that closed this one is undone by the OpenPopup of the next frame.
    if (!ended) ImGui::EndPopup();
}
