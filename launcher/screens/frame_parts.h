// The parts of the launcher frame around the pages: the header with the
// title and the view buttons, the Mods and Credits views, and the modal
// dialogs the model's request flags open. UI thread only.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

// Title on the left, the view buttons (or "< Back") on the right, the rule.
void draw_launcher_header(LauncherModel* m, const LauncherTheme* th);
// View 4: features or installed packages, as the provider allows.
void draw_mods_view(LauncherModel* m, const LauncherTheme* th);
// View 6: the game's credits text, wrapped.
void draw_credits_view(LauncherModel* m, const LauncherTheme* th);
// What the Credits page says: the game info's text or the not-supplied line.
const char* launcher_credits_text(const LauncherModel* m);
// The packages the provider could not load, in its order (none without
// both slots); their count.
struct LauncherModLoadError {
    std::string package, message;
};
int launcher_mod_load_errors(const LauncherModel* m, std::vector<LauncherModLoadError>* out);
// `path` cut in the middle to fit `width` as `measure` sizes text: the start
// and the end (its last component whole when it fits) kept around "...".
// Unchanged when it fits already.
std::string launcher_shorten_middle(const std::string& path, float width,
                                    const std::function<float(const std::string&)>& measure);
// The request-flag modals, in their fixed order; none while a commit runs.
void draw_launcher_modals(LauncherModel* m, const LauncherTheme* th);
// The views reachable from view 0's header, in button order (tests).
int launcher_header_views(const LauncherModel* m, int out[4]);
