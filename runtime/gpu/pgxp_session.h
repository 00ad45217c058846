/* Start-up's precision-geometry decision: settings, a mod's request and the
 * environment overrides combined into the features of this run. */
#ifndef KARVO_RUNTIME_GPU_PGXP_SESSION_H
#define KARVO_RUNTIME_GPU_PGXP_SESSION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PGXPArmSettings {
    int32_t geometry_correction;
    int32_t perspective_texturing;
    int32_t cpu_mode;
    float tolerance; /* pixels */
    int32_t position_fallback;
    int32_t tolerance_given;
    int32_t position_fallback_given;
    int32_t preserve_projection;
    int32_t mod_only; /* features only when a mod asks */
    int32_t netplay;
} PGXPArmSettings;

typedef struct PGXPArmResult {
    int32_t geometry_correction;
    int32_t perspective_texturing;
    int32_t cpu_mode;
    int32_t culling;
} PGXPArmResult;

typedef struct PGXPArmReport {
    int32_t geometry_correction; /* the settings */
    int32_t perspective_texturing;
    int32_t cpu_mode;
    int32_t env_geometry_correction; /* -1 unset, 0, 1 */
    int32_t env_perspective_texturing;
    int32_t env_cpu_mode;
    int32_t env_culling;
    int32_t mod_request;
    int32_t mod_cpu_mode;
    int32_t mod_culling;
    int32_t mod_only;
    int32_t netplay;
} PGXPArmReport;

void pgxp_mod_request(int on, int cpu, int culling);
int pgxp_mod_requested(int* cpu, int* culling);
int pgxp_mod_request_take(int* cpu, int* culling);
void psx_pgxp_session_reset(void);
/* Decides and applies; returns result. A null result or settings does
 * nothing and returns null. */
PGXPArmResult* psx_pgxp_session_arm(PGXPArmResult* result, const PGXPArmSettings* settings, PGXPArmReport* report);
/* -1 unset, 0 empty or starting with "0", else 1. */
int pgxp_env_value(const char* text);

#ifdef __cplusplus
}
#endif
#endif
