/*
 * Turns the title's wish, an environment override and the presence of a gcc toolchain into one of
 * two compilers. A single name table serves both directions, from text to value and back. Each
 * resolution stores its result and a message, which the last two functions return without
 * resolving again.
 */
#include "runtime/exec/overlay_backend.h"

#include <cstdio>
#include <cstring>

#include "platform/env.h"

namespace {
int s_active = 0;
char s_msg[256] = "";

struct BackendName {
    int backend;
    const char* name;
};
constexpr BackendName kNames[] = {
    {OVERLAY_BACKEND_AUTO, "auto"},
    {OVERLAY_BACKEND_GCC, "gcc"},
    {OVERLAY_BACKEND_TCC, "tcc"},
    {OVERLAY_BACKEND_AUTO_NO_GCC, "auto-no-gcc"},
};

// The backend a name stands for; `otherwise` for null or an unknown name.
int backend_named(const char* w, int otherwise) {
    // The match is exact and case-sensitive, so "GCC" counts as unknown.
    if (w)
        for (const BackendName& n : kNames)
            if (std::strcmp(w, n.name) == 0) return n.backend;
    return otherwise;
}
}  // namespace

extern "C" const char* overlay_backend_name(int backend) {
    for (const BackendName& n : kNames)
        if (n.backend == backend) return n.name;
    return "auto";
}

extern "C" int overlay_backend_resolve(const char* wanted, int gcc_toolchain) {
    // A known PSX_OVERLAY_BACKEND overrides the title's wish; any other value
    // leaves the wish to decide, as without the variable.
    const int asked =
        backend_named(platform::env_get("PSX_OVERLAY_BACKEND"), backend_named(wanted, OVERLAY_BACKEND_AUTO));
    int effective;
    switch (asked) {
        // An explicit gcc is kept even when gcc_toolchain is 0; only the default case looks at the
        // toolchain.
        case OVERLAY_BACKEND_GCC:
            effective = OVERLAY_BACKEND_GCC;
            break;
        case OVERLAY_BACKEND_TCC:
        case OVERLAY_BACKEND_AUTO_NO_GCC:
            effective = OVERLAY_BACKEND_TCC;
            break;
        // With "auto" asked, gcc_toolchain=1 gives 1 (gcc) and gcc_toolchain=0 gives 3 (tcc).
        default:
            effective = gcc_toolchain ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
            break;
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
