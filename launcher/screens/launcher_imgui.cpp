/*
 * Runs the launcher window: launcher_backend_run sets up ImGui, textures and fonts, then loops
 * over events, metrics, one frame and the buffer swap until the model has a result or the window
 * closes. Events go to a running capture first and to ImGui after that. frame_draw polls pads and
 * model work, then draws the screens through draw_ui or, while a commit job runs, just its modal,
 * and hands the job on after the render. The loop does not end while the job is running, and the
 * result is settled after ImGui is shut down. The pad list, the texture globals and the one-frame
 * key flags are shared with the screens.
 */
#include "launcher/screens/launcher_imgui.h"

#include <GL/glcorearb.h>
#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/other_binds.h"
#include "launcher/launcher_jobs.h"
#include "include/vanto_launcher_mods.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_controls.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_ui_script.h"
#include "launcher/launcher_window_run.h"
#include "launcher/screens/bind_capture.h"
#include "launcher/screens/binding_tables.h"
#include "launcher/screens/builtin_picker.h"
#include "launcher/screens/assist_tools.h"
#include "launcher/screens/dashboard.h"
#include "launcher/screens/emoji_text.h"
#include "launcher/screens/footer.h"
#include "launcher/screens/frame_parts.h"
#include "launcher/screens/launch_commit.h"
#include "launcher/screens/layout_probe.h"
#include "launcher/screens/netplay_page.h"
#include "launcher/screens/panel_registry.h"
#include "launcher/screens/setup_progress.h"
#include "launcher/screens/toolkit.h"
#include "launcher/screens/lobby_screen.h"
#include "launcher/ui/vanto_emoji.h"
#include "launcher/ui/vanto_moderation.h"
#include "platform/sdl/psx_sdl.h"

using namespace launcher_ui;

// The box art, verdict and memory-card images belong to the game and save
// panels' files; the loop only loads them.
LauncherTexture g_pad, g_pad_analog, g_pad_digital, g_tpak;
LauncherTexture g_brand, g_wordmark;
LauncherTexture g_cart[5];
// In the order of g_cart: entry i is loaded into g_cart[i], so the two arrays must keep the same
// length.
const char* const kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                   "cart_green.tga"};
// Refreshed by frame_draw's poll and left as they were while a commit runs. Event routing and the
// launch preparation after the loop use the last polled list.
LauncherGamepadInfo g_pads[kLauncherMaxPads];
int32_t g_pad_count = 0;

namespace {

LauncherTexture load_image(const std::string& rel) {
    return launcher_texture_load(asset(rel.c_str()).c_str());
}

// Needs the window's GL context to be current. A pad image the profile does not name is not
// loaded, so its texture keeps its initial state.
void load_textures(const LauncherModel* m) {
    const std::string img = "assets/img/";
    // A null or empty path both select the stock picture.
    g_boxart = m->boxart_path && m->boxart_path[0] ? launcher_texture_load(asset(m->boxart_path).c_str())
                                                   : load_image(img + "boxart.tga");
    g_verdict_ok = load_image(img + "verdict_ok.tga");
    g_verdict_warn = load_image(img + "verdict_warn.tga");
    g_verdict_bad = load_image(img + "verdict_bad.tga");
    g_verdict_none = load_image(img + "verdict_none.tga");
    g_memcard = load_image(img + "memcard.tga");
    g_pad = load_image(img + "pad.tga");
    const SystemProfile* prof = m->profile;
    if (prof && prof->pad_image_analog) g_pad_analog = load_image(img + prof->pad_image_analog);
    if (prof && prof->pad_image_digital) g_pad_digital = load_image(img + prof->pad_image_digital);
    // The header's logo: the profile's own, the plain mark without a
    // profile, none when the profile names an empty one.
    if (!prof || !prof->brand_image)
        g_brand = load_image(img + "brand_mark.tga");
    else if (prof->brand_image[0])
        g_brand = load_image(img + prof->brand_image);
    if (prof && prof->wordmark_image && prof->wordmark_image[0])
        g_wordmark = load_image(img + prof->wordmark_image);
    g_tpak = load_image(img + "tpak_empty.tga");
    for (int i = 0; i < 5; ++i) g_cart[i] = load_image(img + kCartFiles[i]);
}

// The counterpart of load_textures: a texture added there needs an entry here. It must run while
// the GL context still exists.
void free_textures() {
    for (LauncherTexture* t :
         {&g_boxart, &g_pad, &g_pad_analog, &g_pad_digital, &g_verdict_ok, &g_verdict_warn, &g_verdict_bad,
          &g_verdict_none, &g_memcard, &g_tpak, &g_brand, &g_wordmark})
        launcher_texture_free(t);
    for (LauncherTexture& t : g_cart) launcher_texture_free(&t);
}

// Mouse positions arrive in window pixels; the screens lay out in logical units.
void scale_mouse(SDL_Event& ev, float ratio) {
    // A ratio of 1 needs no change, and zero or less would break the divisions below.
    if (ratio == 1.0f || ratio <= 0.0f) return;
    switch (ev.type) {
        case SDL_MOUSEMOTION:
            // The cast drops the fraction: at ratio 2, window pixel 301 becomes logical 150.
            ev.motion.x = int(ev.motion.x / ratio);
            ev.motion.y = int(ev.motion.y / ratio);
            ev.motion.xrel = int(ev.motion.xrel / ratio);
            ev.motion.yrel = int(ev.motion.yrel / ratio);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            ev.button.x = int(ev.button.x / ratio);
            ev.button.y = int(ev.button.y / ratio);
            break;
        default:
            break;
    }
}

bool is_close(const SDL_Event& ev, const LauncherPlatform* p) {
    // SDL_QUIT closes whatever the window. A window close event counts only for the launcher's own
    // window, or for any window when the platform holds none.
    if (ev.type == SDL_QUIT) return true;
    return ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE &&
           (!p->window || ev.window.windowID == SDL_GetWindowID(p->window));
}

// The GL calls made directly here, outside ImGui's renderer. An entry that cannot be loaded stays
// null and frame_draw skips the clear.
struct FrameGl {
    PFNGLVIEWPORTPROC viewport = nullptr;
    PFNGLCLEARCOLORPROC clear_color = nullptr;
    PFNGLCLEARPROC clear = nullptr;
};

// Needs a current GL context, since entry points are looked up through it.
FrameGl frame_gl() {
    FrameGl g;
    g.viewport = reinterpret_cast<PFNGLVIEWPORTPROC>(psdl::GL_GetProcAddress("glViewport"));
    g.clear_color = reinterpret_cast<PFNGLCLEARCOLORPROC>(psdl::GL_GetProcAddress("glClearColor"));
    g.clear = reinterpret_cast<PFNGLCLEARPROC>(psdl::GL_GetProcAddress("glClear"));
    return g;
}

// Set by the first pad button press outside a capture, so a pad lying on the
// desk cannot move the focus; cleared as the loop starts.
bool s_pad_nav_armed = false;
// VAV_NAV_ALWAYS=1...: the navigation cursor stays shown after mouse use.
bool s_nav_always = false;

}  // namespace

bool launcher_capture_active(const LauncherModel* m) {
    // A null model counts as no capture. The three flags cover separate kinds of capture, and one
    // is enough to hold back pad navigation.
    return m && (m->capture_active || m->hk_capture_active || m->camera_capture_active);
}

bool launcher_pad_nav_arms(const SDL_Event& ev, const LauncherModel* m) {
    // Axis and hat events do not count, so a drifting stick cannot arm navigation, and neither
    // does a button pressed to be bound.
    return (ev.type == SDL_JOYBUTTONDOWN || ev.type == SDL_CONTROLLERBUTTONDOWN) &&
           !launcher_capture_active(m);
}

bool launcher_pad_nav_enabled(const LauncherModel* m, bool job_running, bool armed, int32_t automap_index) {
    // Arming lasts for the whole loop, while the other conditions are tested anew each frame. An
    // automap index of 0 or more keeps the pad for the mapping.
    return armed && !job_running && !launcher_capture_active(m) && automap_index < 0;
}

bool launcher_nav_cursor_always(const char* value) {
    // Looks at the first character alone: "1" and "10" turn it on, while "0", "true", an empty
    // value and null do not.
    return value && value[0] == '1';
}

bool launcher_return_press(const SDL_Event& ev) {
    // Key repeats are ignored, so holding Return down counts as one press.
    return ev.type == SDL_KEYDOWN && !ev.key.repeat &&
           (ev.key.keysym.sym == SDLK_RETURN || ev.key.keysym.sym == SDLK_KP_ENTER);
}

// Draws one full-window frame: header, a body chosen by the model's view number, footer and
// modals. The numbers match those set elsewhere, such as view 4 for a failed commit. It must run
// between ImGui's NewFrame and Render, and is not called while a commit runs.
void draw_ui(LauncherModel* m, const LauncherTheme* theme, int32_t width, int32_t) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                   ImGuiWindowFlags_NoBackground;
    if (ImGui::Begin("##launcher", nullptr, flags)) {
        lobby_view_sync(m);
        draw_launcher_header(m, theme);
        // Keeps 92 units under the body for the footer, but gives the body at least 80: 600
        // available leaves 508, while 150 would leave 58 and so becomes 80.
        const float body_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 92.0f);
        ImGui::BeginChild("body", ImVec2(0.0f, body_h), false, ImGuiWindowFlags_NoBackground);
        switch (m->view) {
            case 0:
                draw_dashboard(m, theme, width);
                break;
            case 1:
                draw_settings(m, theme);
                break;
            // The panel comes from the profile's own list; when none is found the body stays
            // empty.
            case 2: {
                const LauncherPanelDesc* row = find_composed(
                    m->profile ? m->profile->controller_panels : nullptr, "controller_config", m);
                if (row) row->draw(m, theme);
                break;
            }
            case 3:
                draw_netplay(m, theme);
                break;
            case 4:
                draw_mods_view(m, theme);
                break;
            case 5:
                draw_assist_tools(m, theme);
                break;
            case 6:
                draw_credits_view(m, theme);
                break;
            case 7:
                draw_lobby(m, *theme);
                break;
            case 8:
                draw_netplay_mode_page(m, theme);
                break;
            case 9:
                draw_signin_page(m, theme);
                break;
            default:
                break;
        }
        // EndChild and End are called whatever their Begin returned, as ImGui requires.
        ImGui::EndChild();
        draw_footer(m, theme);
        draw_launcher_modals(m, theme);
        // The server dialog saves on Save; its half-typed URL is not a setting.
        if (!m->network_settings_open) np_network_settings_sync(m);
        // Without the code-generation host the wizard is not drawn, so its
        // progress modal is drawn here.
        if (m->job_running && !m->codegen_available) draw_setup_progress_modal(m, theme);
    }
    ImGui::End();
}

namespace {

// The commit hand-off after the frame's render: a background check while
// the user browses, then the start of a worker that Play armed.
void commit_hand_off(LauncherModCommitJob* job, LauncherModel* m, bool closing, bool item_active,
                     bool popup_open) {
    // Typing, an open popup, a result already set or a closing window each hold the check back
    // until a later frame.
    if (!job->running && m->result == 0 && !closing &&
        launch_commit_background_allowed(m, item_active, popup_open)) {
        const auto* provider = static_cast<const VantoLauncherCModProvider*>(m->mod_provider);
        if (provider) {
            const LaunchCommitOps ops = launch_commit_ops(provider);
            launch_commit_background(job, m, &ops, provider);
        }
    }
    // Stands outside the condition above, because a job armed by Play already has `running` set
    // and would fail that test.
    launch_commit_start_pending(job, closing);
}

// One frame in a fixed order: poll input and model work, let the backends fill ImGui's IO, correct
// that IO, draw, render, then hand the commit on. Corrections placed before the backend call would
// be overwritten by it.
void frame_draw(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme, bool closing) {
    // Looked up once, on the first frame, when the GL context is already current.
    static const FrameGl gl = frame_gl();
    ImGuiIO& io = ImGui::GetIO();
    LauncherModCommitJob* job = s_launch_commit;
    // Read once at the top. Play may set `running` while the screens are drawn, and this frame
    // still ends as a normal one; the modal appears from the next.
    const bool job_running = job && job->running;
    // While a commit runs, the model's polls and the pad bindings rest, so nothing here changes
    // them beside the worker.
    if (!job_running) {
        g_pad_count = launcher_input_poll(g_pads, kLauncherMaxPads, m->gyro_offered);
        launcher_binds_sync_psx_pad_sources(m, g_pads, g_pad_count);
        launcher_binds_hydrate_snes_pad_names(m, g_pads, g_pad_count);
        if (m->capture_active && m->capture_pad) bind_capture_frame(m, g_pads, g_pad_count);
        launcher_model_poll_prepare_disc(m);
        launcher_model_poll_disc_check(m);
    }

    ImGui_ImplOpenGL3_NewFrame();
    // Stays negative unless the call below reports an automap in progress.
    int automap_index = -1;
    binding_tables_automap_state(nullptr, &automap_index);
    // Decided before the SDL backend's new frame, which reads this flag when it fills the pad
    // navigation inputs.
    if (launcher_pad_nav_enabled(m, job_running, s_pad_nav_armed, automap_index) &&
        !bind_capture_blocks_pad_nav(m))
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    else
        io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    // Writes the display size, the time step and the mouse buttons, so the overrides that follow
    // must come after it and before ImGui::NewFrame.
    ImGui_ImplSDL2_NewFrame();
    // The backend reads SDL's mouse state itself: the click that binds a key
    // (or becomes a mouse binding) must not also press the screen.
    if (!job_running && bind_capture_hides_mouse(m))
        for (bool& down : io.MouseDown) down = false;
    // A scripted frame time replaces the measured one, which keeps animation and timing the same
    // from run to run.
    if (const float scripted = launcher_debug_frame_seconds(); scripted > 0.0f) io.DeltaTime = scripted;
    // When window pixels and logical units differ, the backend's size is replaced by the logical
    // one and the framebuffer scale maps it back to pixels. At ratio 1 the backend's values stand.
    if (p->pixel_ratio != 1.0f && p->logical_width > 0 && p->logical_height > 0) {
        const bool minimized = (SDL_GetWindowFlags(p->window) & SDL_WINDOW_MINIMIZED) != 0;
        // A minimised window gets size zero, so ImGui lays out and draws nothing for it.
        io.DisplaySize = minimized ? ImVec2(0, 0) : ImVec2(float(p->logical_width), float(p->logical_height));
        io.DisplayFramebufferScale = ImVec2(p->ui_scale, p->ui_scale);
    }
    ImGui::NewFrame();
    // A scripted run keeps each frame's layout for its "layout:" command.
    layout_probe_frame_begin(launcher_debug_active() != 0);
    // Cleared again in each frame, because ImGui sets this flag when the mouse focuses an item.
    if (s_nav_always) GImGui->NavDisableHighlight = false;
    if (job_running) {
        draw_launch_commit_modal(*job, theme);
    } else {
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        draw_crt_background(vp->Pos, vp->Size);
        draw_ui(m, theme, p->logical_width, p->logical_height);
    }
    // Taken before Render, while this frame's widgets and popups can still be queried, and used by
    // the hand-off after it.
    const bool item_active = ImGui::IsAnyItemActive();
    const bool popup_open =
        ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    layout_probe_frame_end();
    ImGui::Render();
    if (job) commit_hand_off(job, m, closing, item_active, popup_open);
    // The clear goes by physical pixels, not logical units, and must precede ImGui's draw data or
    // it would wipe the frame.
    if (gl.viewport && gl.clear_color && gl.clear) {
        gl.viewport(0, 0, p->pixel_width, p->pixel_height);
        gl.clear_color(theme->window_bg[0], theme->window_bg[1], theme->window_bg[2], theme->window_bg[3]);
        gl.clear(GL_COLOR_BUFFER_BIT);
    }
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    g_footer_return_pressed = false;  // a press counts for the frame it arrived before
    // Cleared like the Return flag, so one Escape does not act in two frames.
    g_picker_escape_pressed = false;
}

}  // namespace

// Draws a single frame from outside the loop. It passes no closing state, and s_launch_commit may
// be null, in which case the screens are drawn and no commit is handed on.
void launcher_frame_draw(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
    frame_draw(p, m, theme, false);
}

// Blocks until the user plays or leaves, and returns the model's result. The platform's window and
// GL context must be open, and they stay open for the caller to close.
int32_t launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
    LauncherModCommitJob job;  // joins its worker on every way out
    s_launch_commit = &job;
    // Declared after the job and so destroyed before it: the shared pointer is already null when
    // the job's destructor runs.
    struct JobScope {
        ~JobScope() { s_launch_commit = nullptr; }
    } job_scope;
    launcher_boot_timing_mark("vui:backend_run:begin");
    IMGUI_CHECKVERSION();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keyboard navigation stays on throughout; the gamepad flag is switched frame by frame in
    // frame_draw.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Stops ImGui from reading or writing its settings file.
    io.IniFilename = nullptr;
    s_pad_nav_armed = false;
    s_nav_always = launcher_nav_cursor_always(psdl::GetEnvironmentVariable("VAV_NAV_ALWAYS"));
    g_footer_return_pressed = false;
    ImGui_ImplSDL2_InitForOpenGL(p->window, p->context);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    launcher_boot_timing_mark("vui:imgui_gl_ready");

    g_th = theme;
    load_textures(m);
    // Emoji glyphs, the flag sheet (none ships, so flags come from the font)
    // and the moderation list, as the window starts.
    emoji_install_render_hooks();
    emoji_install_clipboard(io);
    vanto_emoji_flags_load(asset("assets/img/flags.png").c_str());
    {
        const char* base = psdl::GetBasePath();
        // Falls back to the working directory when no base path is known.
        vanto_moderation_load(base && *base ? base : ".");
    }
    launcher_boot_timing_mark("vui:textures_loaded");
    // Kept as strings for the whole loop, because apply_scale is given their character pointers
    // again whenever the fonts are rebuilt.
    const std::string font_main = asset("assets/fonts/LatoLatin-Regular.ttf");
    const std::string font_jp = asset("assets/fonts/NotoSansJP-Subset.ttf");
    const std::string font_sym = asset("assets/fonts/NotoSansSymbols2-Regular.ttf");
    const std::string font_emoji = asset("assets/fonts/OpenMoji-black-glyf.ttf");
    // The UI script's capbtn: and caphk: commands start the real captures.
    static const LauncherScriptCaptureHooks kCaptureHooks = {launcher_model_begin_capture,
                                                             launcher_model_begin_hk_capture};
    launcher_debug_set_capture_hooks(&kCaptureHooks);
    launcher_debug_init();
    const char* smoke_text = psdl::GetEnvironmentVariable("VAV_SMOKE_FRAMES");
    // Unset or non-numeric text gives 0, which turns the frame limit off.
    const int smoke = smoke_text ? std::atoi(smoke_text) : 0;

    bool closing = false, first = true;
    // Starts at 0, so the first pass with a real scale builds the fonts before anything is drawn.
    float built_scale = 0.0f;
    int frames = 0;
    for (;;) {
        // A result or a close must wait for a running job, so the loop goes on drawing the modal
        // until the worker has finished.
        if ((m->result != 0 || closing) && !job.running) break;
        // `done` is tested here at the top, so the result is taken between frames and the same
        // pass can draw the normal screens again.
        if (job.running && job.done.load(std::memory_order_acquire)) {
            if (launch_commit_take_result(&job, m, closing)) closing = true;
            if (closing || m->result != 0) break;
        }
        // With a limit of 3 the fourth pass stops before drawing, so three frames are shown. If a
        // commit is running then, closing is only requested and follows when the worker ends.
        if (smoke > 0 && ++frames > smoke) {
            if (!job.running) {
                closing = true;
                break;
            }
            job.close_requested = true;
        }
        SDL_Event ev;
        // Waits up to 16 ms for an event, so an idle window still redraws about 60 times a second
        // while input wakes it at once.
        if (SDL_WaitEventTimeout(&ev, 16)) {
            // Empties the queue before drawing. A `continue` in the body jumps to the
            // SDL_PollEvent test, so an event taken by a capture is dropped and the next one
            // fetched.
            do {
                scale_mouse(ev, p->pixel_ratio);
                if (is_close(ev, p)) {
                    if (job.running)
                        job.close_requested = true;
                    else
                        closing = true;
                }
                // A capture takes every event first, so a key it binds is
                // neither typed nor a press of PLAY.
                if (!job.running && bind_capture_route(m, ev, g_pads, g_pad_count)) continue;
                // Comes after the capture routing, so a button that was just bound does not also
                // arm navigation.
                if (!job.running && launcher_pad_nav_arms(ev, m)) s_pad_nav_armed = true;
                if (launcher_return_press(ev)) g_footer_return_pressed = true;
                if (ev.type == SDL_KEYDOWN && !ev.key.repeat && ev.key.keysym.sym == SDLK_ESCAPE)
                    g_picker_escape_pressed = true;
                emoji_sdl_event(&ev);  // typed emoji reach fields as glyphs
                ImGui_ImplSDL2_ProcessEvent(&ev);
            } while (SDL_PollEvent(&ev));
        }
        // Read after the events, since they may have resized the window or moved it to a display
        // with another scale.
        launcher_platform_refresh_metrics(p);
        // Fonts are rebuilt only here, between frames: the atlas must not change once ImGui's
        // NewFrame has begun.
        if (p->ui_scale != built_scale || g_emoji_atlas_dirty) {
            apply_scale(*theme, p->ui_scale, font_main.c_str(), font_jp.c_str(), font_sym.c_str(),
                        font_emoji.c_str());
            built_scale = p->ui_scale;
            if (first) launcher_boot_timing_mark("vui:fonts_built");
        }
        // A close seen in this pass still gets one last frame; `closing` keeps that frame from
        // starting a background check.
        frame_draw(p, m, theme, closing);
        // Script steps run only while no commit does. A step that falls due during one asks for
        // the close instead of acting on the model.
        if (!job.running)
            launcher_debug_step(p, m);
        else if (launcher_debug_step_pending(p))
            job.close_requested = true;
        launcher_platform_present(p);
        if (first) launcher_boot_timing_mark("vui:first_swap");
        // The boot marks inside the loop are made for the first pass alone.
        first = false;
    }
    // Nothing below runs while a worker may still touch the job.
    job.join();

    launcher_boot_timing_mark("vui:action_requested");
    launcher_input_shutdown();
    launcher_boot_timing_mark("vui:input_closed");
    // Textures go first, then the renderer, the SDL backend and the context, in reverse order of
    // their setup.
    free_textures();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(ctx);
    g_th = nullptr;
    launcher_boot_timing_mark("vui:backend_closed");
    // Leaving without a choice gives 2. A resumed game commits its mods and goes on with 1 even if
    // that commit fails.
    if (closing && m->result == 0) {
        if (m->resume_mode)
            launch_commit_resume_close(m);
        else
            m->result = 2;
    }
    // Also reached when a resumed game was closed, as that path has just set the result to 1.
    if (m->result == 1 || m->result == 3) launcher_binds_prepare_psx_launch(m, g_pads, g_pad_count);
    s_launch_commit = nullptr;
    // The worker was already joined after the loop, so this call finds nothing to wait for.
    job.join();
    return m->result;
}

// ---- the run's seams --------------------------------------------------------

namespace {

// These wrappers give the platform calls the exact signatures the seam table holds, so a run can
// be handed other functions in their place.
int32_t real_picker_selftest() {
    return launcher_file_picker_selftest();
}
LauncherPlatform* real_platform_open(const char* title, int32_t width, int32_t height) {
    return launcher_platform_create(title, width, height);
}
void real_platform_close(LauncherPlatform* p) {
    launcher_platform_destroy(p);
}
void real_platform_logical_size(LauncherPlatform* p, int32_t* width, int32_t* height) {
    launcher_platform_logical_size(p, width, height);
}
void real_platform_set_icon(LauncherPlatform* p, const char* path) {
    launcher_platform_set_icon(p, path);
}
void real_platform_set_quit_sdl(int32_t quit) {
    // The seam carries the flag as an integer; any nonzero value means true.
    launcher_platform_set_quit_sdl(quit != 0);
}

}  // namespace

const LauncherRunSeams& launcher_run_real_seams() {
    // Built once and shared by reference. The entries are positional and must follow the field
    // order of LauncherRunSeams.
    static const LauncherRunSeams kReal = {
        real_picker_selftest,   real_platform_open,         real_platform_close, real_platform_logical_size,
        real_platform_set_icon, real_platform_set_quit_sdl, launcher_binds_load, launcher_backend_run,
    };
    return kReal;
}
