// Precision geometry for one run: the mod's pending request and start-up's
// decision of which features are on.
#include "runtime/gpu/pgxp_session.h"

#include <cstdlib>

#include "runtime/core/gte_precision.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/pgxp.h"

namespace {

// One pending request, held until start-up takes it. The cpu and cull flags are nonzero only while
// s_mod_request is 1.
int s_mod_request = 0, s_mod_request_cpu = 0, s_mod_request_cull = 0;

}  // namespace

extern "C" {

// Each call replaces the whole request instead of adding to it. With on 0 the other two arguments
// are ignored, so (0, 1, 1) stores 0, 0, 0.
void pgxp_mod_request(int on, int cpu, int culling) {
    s_mod_request = on != 0;
    s_mod_request_cpu = on && cpu;
    s_mod_request_cull = on && culling;
}

int pgxp_mod_requested(int* cpu, int* culling) {
    if (cpu) *cpu = s_mod_request_cpu;
    if (culling) *culling = s_mod_request_cull;
    return s_mod_request;
}

// Reads before clearing, so a request is handed out once and a second take answers 0. Either
// pointer may be null.
int pgxp_mod_request_take(int* cpu, int* culling) {
    const int pending = pgxp_mod_requested(cpu, culling);
    s_mod_request = s_mod_request_cpu = s_mod_request_cull = 0;
    return pending;
}

void psx_pgxp_session_reset(void) {
    pgxp_mod_request(0, 0, 0);
}

// Only the first character counts: "01" gives 0, while "off" gives 1.
int pgxp_env_value(const char* text) {
    if (!text) return -1;
    return (text[0] == '\0' || text[0] == '0') ? 0 : 1;
}

PGXPArmResult* psx_pgxp_session_arm(PGXPArmResult* result, const PGXPArmSettings* settings, PGXPArmReport* report) {
    // Returns ahead of the take below, so a call with a null argument leaves the pending request
    // in place.
    if (!result || !settings) return nullptr;
    const int env_gc = pgxp_env_value(std::getenv("PSX_GEOMETRY_CORRECTION"));
    const int env_pt = pgxp_env_value(std::getenv("PSX_PERSPECTIVE_TEXTURING"));
    const int env_cpu = pgxp_env_value(std::getenv("PSX_PGXP_CPU_MODE"));
    const int env_cull = pgxp_env_value(std::getenv("PSX_PGXP_CULLING"));
    int mod_cpu = 0, mod_cull = 0;
    const int mod = pgxp_mod_request_take(&mod_cpu, &mod_cull);
    const bool only = settings->mod_only != 0;
    // The environment wins in both directions. Otherwise mod_only discards the setting: setting 1
    // with no request gives 0 under mod_only, else 1.
    auto decide = [&](int env, int setting, int requested) {
        if (env >= 0) return env;
        return only ? requested : ((setting != 0) || requested) ? 1 : 0;
    };
    int gc = decide(env_gc, settings->geometry_correction, mod);
    int pt = decide(env_pt, settings->perspective_texturing, mod);
    const int cpu = decide(env_cpu, settings->cpu_mode, mod_cpu);
    // Culling has no setting of its own and depends on geometry correction. Netplay forces it to 0
    // even when the environment asks for 1.
    int cull = (settings->netplay || !gc) ? 0 : (env_cull >= 0 ? env_cull : mod_cull);

    pgxp_set_tolerance(settings->tolerance_given ? settings->tolerance : 0.5f);
    pgxp_set_position_fallback(settings->position_fallback_given ? settings->position_fallback : 1);
    pgxp_set_preserve_projection(settings->preserve_projection);
    pgxp_set_culling(cull);
    gte_geometry_correction_set(gc);
    gpu_texture_correction_set(pt);
    pgxp_set_cpu_mode(cpu);
    if (gc && !gte_geometry_correction_enabled()) gc = cull = 0;
    if ((gc || pt) && !pgxp_enabled()) {
        // The shadow's table could not be had: report the features off rather
        // than on with nothing behind them.
        gc = pt = cull = 0;
        // The setters above have already received the wanted values, so clearing the locals alone
        // would leave the features switched on.
        pgxp_set_culling(0);
        gte_geometry_correction_set(0);
        gpu_texture_correction_set(0);
    }
    result->geometry_correction = gc;
    result->perspective_texturing = pt;
    result->cpu_mode = cpu;
    result->culling = cull;
    // The report holds the inputs to the decision, not its outcome. The mod values come from the
    // locals because the take has cleared the stored request.
    if (report) {
        report->geometry_correction = settings->geometry_correction != 0;
        report->perspective_texturing = settings->perspective_texturing != 0;
        report->cpu_mode = settings->cpu_mode != 0;
        report->env_geometry_correction = env_gc;
        report->env_perspective_texturing = env_pt;
        report->env_cpu_mode = env_cpu;
        report->env_culling = env_cull;
        report->mod_request = mod;
        report->mod_cpu_mode = mod_cpu;
        report->mod_culling = mod_cull;
        report->mod_only = only ? 1 : 0;
        report->netplay = settings->netplay != 0;
    }
    return result;
}

}  // extern "C"
