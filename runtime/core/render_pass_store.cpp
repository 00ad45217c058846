// Render-pass store routing.
// Stand-ins until render-pass store routing lands: the store is dropped.
#include "runtime/core/render_pass_store.h"

extern "C" int render_pass_store(uint32_t, uint32_t, uint32_t) {
    return 0;
}
