// An alternative policy that nothing selects: everything without the mask
// check or subtraction goes into the dual-source batch, opaque included.
#include "render/gl/gl_batch_policy.h"

GlBatchKey gl_batch_policy_hle(int semi, int mask_check, int batchable) {
    if (mask_check || semi == 2) return gl_batch_policy_lle(semi, mask_check, batchable);
    return {4, 0};
}
