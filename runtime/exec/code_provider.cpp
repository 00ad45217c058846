/*
 * Hands callers one constant table of autocompile functions, so requests and polls made through it
 * go straight to that worker, while initialisation only resolves the overlay backend.
 */
#include "runtime/exec/code_provider.h"

#include "runtime/exec/autocompile.h"
#include "runtime/exec/overlay_backend.h"

namespace {
// The only provider: nothing ever replaces it.
const CodeProvider s_gcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                            autocompile_poll_main};
}  // namespace

extern "C" void code_provider_init(const char* backend, int gcc_toolchain) {
    overlay_backend_resolve(backend, gcc_toolchain);
}

extern "C" const CodeProvider* code_provider_active(void) {
    return &s_gcc;
}
