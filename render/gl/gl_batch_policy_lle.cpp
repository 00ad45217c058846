// The batching policy in use: opaque triangles share one batch, modes 0, 1
// and 3 share the dual-source batch unless the mask check needs exact
// per-mode passes; subtractive blending always has its own.
#include "render/gl/gl_batch_policy.h"

GlBatchKey gl_batch_policy_lle(int semi, int mask_check, int batchable) {
    if (semi < 0) return {-1, 0};
    const int32_t key = (mask_check || semi == 2) ? semi : 4;
    return {key, batchable ? 0 : 1};
}
