#include "runtime/exec/code_provider.h"

#include "runtime/exec/autocompile.h"
#include "runtime/exec/overlay_backend.h"

namespace {
const CodeProvider s_gcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                            autocompile_poll_main};
const CodeProvider* s_active = &s_gcc;
}  // namespace

extern "C" void code_provider_init(const char* backend, int gcc_toolchain) {
    overlay_backend_resolve(backend, gcc_toolchain);
    s_active = &s_gcc;
}

extern "C" const CodeProvider* code_provider_active(void) {
    return s_active;
}
