#include "runtime/exec/overlay_backend.h"

#include <cstdio>
#include <cstring>

#include "platform/env.h"

namespace {
int s_active = 0;
char s_msg[256] = "";

int wanted_value(const char* w) {
    if (!w) return OVERLAY_BACKEND_AUTO;
    if (std::strcmp(w, "gcc") == 0) return OVERLAY_BACKEND_GCC;
    if (std::strcmp(w, "tcc") == 0) return OVERLAY_BACKEND_TCC;
    if (std::strcmp(w, "auto-no-gcc") == 0) return OVERLAY_BACKEND_AUTO_NO_GCC;
    return OVERLAY_BACKEND_AUTO;
}
}  // namespace

extern "C" const char* overlay_backend_name(int backend) {
    switch (backend) {
        case OVERLAY_BACKEND_GCC:
            return "gcc";
        case OVERLAY_BACKEND_TCC:
            return "tcc";
        case OVERLAY_BACKEND_AUTO_NO_GCC:
            return "auto-no-gcc";
        default:
            return "auto";
    }
}

extern "C" int overlay_backend_resolve(const char* wanted, int gcc_toolchain) {
    const int automatic = gcc_toolchain ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
    int asked = wanted_value(wanted);
    int effective = -1;
    const char* env = platform::env_get("PSX_OVERLAY_BACKEND");
    if (env && *env) {
        if (std::strcmp(env, "gcc") == 0) {
            asked = effective = OVERLAY_BACKEND_GCC;
        } else if (std::strcmp(env, "tcc") == 0) {
            asked = effective = OVERLAY_BACKEND_TCC;
        } else if (std::strcmp(env, "auto-no-gcc") == 0) {
            asked = OVERLAY_BACKEND_AUTO_NO_GCC;
            effective = OVERLAY_BACKEND_TCC;
        } else if (std::strcmp(env, "auto") == 0) {
            asked = OVERLAY_BACKEND_AUTO;
            effective = automatic;
        }
        // Any other value: the title's wish decides, as without the variable.
    }
    if (effective < 0) {
        switch (asked) {
            case OVERLAY_BACKEND_GCC:
                effective = OVERLAY_BACKEND_GCC;
                break;
            case OVERLAY_BACKEND_TCC:
            case OVERLAY_BACKEND_AUTO_NO_GCC:
                effective = OVERLAY_BACKEND_TCC;
                break;
            default:
                effective = automatic;
                break;
        }
    }
    s_active = effective;
    std::snprintf(s_msg, sizeof s_msg, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)",
                  overlay_backend_name(asked), overlay_backend_name(effective), gcc_toolchain);
    return effective;
}

extern "C" int overlay_backend_active(void) {
    return s_active;
}

extern "C" const char* overlay_backend_last_msg(void) {
    return s_msg;
}
