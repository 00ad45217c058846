// Mod visibility: a hidden feature is kept out of the lists while the
// provider's switch is on; with the switch off it shows only while enabled,
// so a user can still find and turn off what is running.
#include "launcher/launcher_mod_visibility.h"

#include <cstring>

namespace {

bool switch_on(const VantoLauncherCModProvider* p) {
    return p && p->hide_hidden_features != 0;
}

bool can_fetch(const VantoLauncherCModProvider* p) {
    return p && p->feature_count && p->feature_get;
}

// A cleared record per fetch, so a provider that fills only part of it never
// leaves the previous feature's fields behind.
bool fetch(const VantoLauncherCModProvider* p, int32_t index, VantoLauncherCModFeature* out) {
    std::memset(out, 0, sizeof *out);
    return p->feature_get(p->ctx, index, out) != 0;
}

}  // namespace

extern "C" int32_t launcher_mod_feature_concealed(const VantoLauncherCModProvider* provider,
                                                  const VantoLauncherCModFeature* feature) {
    return feature && feature->hidden && switch_on(provider) ? 1 : 0;
}

extern "C" int32_t launcher_mod_feature_listed(const VantoLauncherCModProvider* provider,
                                               const VantoLauncherCModFeature* feature) {
    if (!feature) return 0;
    if (!feature->hidden) return 1;
    if (switch_on(provider)) return 0;
    return feature->enabled ? 1 : 0;
}

extern "C" int32_t launcher_mod_package_listed(const VantoLauncherCModProvider* provider,
                                               const char* package_id) {
    if (!switch_on(provider) || !can_fetch(provider) || !package_id) return 1;
    const int32_t n = provider->feature_count(provider->ctx);
    if (n <= 0) return 1;
    bool seen = false;
    VantoLauncherCModFeature f;
    for (int32_t i = 0; i < n; ++i) {
        if (!fetch(provider, i, &f)) continue;
        f.package_id[sizeof f.package_id - 1] = '\0';
        if (std::strcmp(f.package_id, package_id) != 0) continue;
        if (!launcher_mod_feature_concealed(provider, &f)) return 1;
        seen = true;
    }
    return seen ? 0 : 1;
}

extern "C" int32_t launcher_mod_listed_feature_count(const VantoLauncherCModProvider* provider) {
    if (!can_fetch(provider)) return 0;
    const int32_t n = provider->feature_count(provider->ctx);
    int32_t listed = 0;
    VantoLauncherCModFeature f;
    for (int32_t i = 0; i < n; ++i)
        if (fetch(provider, i, &f) && launcher_mod_feature_listed(provider, &f)) ++listed;
    return listed;
}
