// The modal shown over everything while a setup job runs: its title, a
// reminder to keep the window open, the job's status kept to two lines, a
// progress bar and the last job message. It only reads the model.
#pragma once
#include <cstddef>
#include <string>

struct LauncherModel;
struct LauncherTheme;

void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme* th);

// The modal's decisions, apart from drawing.
// "Setup" unless the job or the generate step names itself.
const char* setup_progress_title(const LauncherModel* m);
struct SetupStatusLine {
    std::string text;  // what is drawn
    bool warn;         // drawn in the warning colour, else in the accent colour
};
// The status as drawn when wrapped at `wrap_width` within `max_height`,
// measured with the current ImGui font.
SetupStatusLine setup_progress_status(const char* job_text, float wrap_width, float max_height);
// The longest character-start prefix of `text` that, followed by "…",
// fits `fits`; the result is that prefix with "…" (at most 259 bytes).
std::string setup_progress_shorten(const char* text, bool (*fits)(const char* candidate, void* user),
                                   void* user);
// The bar's value: the progress, or the spinner while the progress is unknown.
float setup_progress_value(const LauncherModel* m);
