// The prompt chain keeps no state of its own: each step's position travels
// in the continuation of its picker, so the next picker opens only after the
// previous one answered, whether that is at once (desktop dialog) or frames
// later (built-in picker).
#include "launcher/screens/mod_resources.h"

#include <cstring>
#include <utility>

#include "launcher/launcher_model.h"
#include "launcher/screens/mod_options.h"
#include "launcher/screens/picker_requests.h"

namespace {

// Asks the user for a feature's resource files and hands each picked path to the provider.
// prompt_missing_mod_resources finds the next required resource without a path and opens one
// picker through pick_mod_feature_resource, whose continuation resumes the search one index
// further. An accepted file carries the chain on; a cancel or a refused file ends it with a status
// message.
const VantoLauncherCModProvider* provider_of(const LauncherModel* m) {
    return m ? static_cast<const VantoLauncherCModProvider*>(m->mod_provider) : nullptr;
}

// Works on an array without a NUL too: the length stops at N.
template <size_t N>
std::string text_of(const char (&s)[N]) {
    return std::string(s, strnlen(s, N));
}

}  // namespace

// Empty parts are dropped and blanks are kept: "*.a,,*.b" gives "*.a" and "*.b". A null or empty
// list gives no patterns.
std::vector<std::string> mod_resource_patterns(const char* list) {
    std::vector<std::string> out;
    if (!list) return out;
    const char* at = list;
    for (;;) {
        const char* comma = std::strchr(at, ',');
        const size_t n = comma ? size_t(comma - at) : std::strlen(at);
        if (n > 0) out.emplace_back(at, n);
        if (!comma) break;
        at = comma + 1;
    }
    return out;
}

// The match is exact and case-sensitive; anything else, null included, means a file.
bool mod_resource_wants_folder(const char* format) {
    return format && (std::strcmp(format, "directory") == 0 || std::strcmp(format, "folder") == 0);
}

void pick_mod_feature_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                               const VantoLauncherCModResource* resource, ModResourceContinuation then) {
    const VantoLauncherCModProvider* p = provider_of(m);
    if (!p || !p->feature_resource_set_path || !resource) return;
    const std::string patterns_text = text_of(resource->file_patterns);
    const std::string label = text_of(resource->label);
    const std::string description = text_of(resource->file_description);
    const std::string format = text_of(resource->format);
    // Everything is copied into the callback because the answer may come after the caller's
    // record, often a local, is gone.
    PickCallback on_pick = [m, p, pkg = std::string(package_id ? package_id : ""),
                            feat = std::string(feature_id ? feature_id : ""), id = text_of(resource->id),
                            label, then = std::move(then)](const char* path) {
        bool ok = false;
        if (path) {
            ok = p->feature_resource_set_path(p->ctx, pkg.c_str(), feat.c_str(), id.c_str(), path) != 0;
            if (ok)
                mod_status_write(m, (label + " verified. Changes apply on PLAY.").c_str());
            else
                mod_status_failure(m, p);
        }
        // Runs after a cancel and a refusal as well; a null path tells the cancel from the
        // refusal, as `ok` is false in both.
        if (then) then(path, ok);
    };
    if (!mod_resource_wants_folder(format.c_str()))
        ui_pick_file(m, label.c_str(), mod_resource_patterns(patterns_text.c_str()),
                     description.empty() ? nullptr : description.c_str(), std::move(on_pick));
    else
        ui_pick_folder(m, label.c_str(), std::move(on_pick));
}

void prompt_missing_mod_resources(LauncherModel* m, const std::string& package_id,
                                  const std::string& feature_id, int32_t start) {
    const VantoLauncherCModProvider* p = provider_of(m);
    if (!p || !p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
    if (start < 0) start = 0;
    const int32_t n = p->feature_resource_count(p->ctx, package_id.c_str(), feature_id.c_str());
    for (int32_t i = start; i < n; ++i) {
        VantoLauncherCModResource r;
        std::memset(&r, 0, sizeof r);
        if (!p->feature_resource_get(p->ctx, package_id.c_str(), feature_id.c_str(), i, &r)) continue;
        if (!r.required || r.path[0] != '\0') continue;
        const std::string label = text_of(r.label);
        // With resources 1 and 3 missing, the first call asks for 1 and its continuation, starting
        // at 2, asks for 3. Going on from i + 1 means an accepted resource is not asked for again.
        pick_mod_feature_resource(
            m, package_id.c_str(), feature_id.c_str(), &r,
            [m, package_id, feature_id, i, label](const char* path, bool ok) {
                if (ok)
                    prompt_missing_mod_resources(m, package_id, feature_id, i + 1);
                else if (!path)
                    mod_status_write(m,
                                     (label + " not selected. Select it under Files before PLAY.").c_str());
            });
        // Leaves after one picker, so that no two are open together; the continuation does the
        // rest.
        return;
    }
}
