// Which textured-batch policy the renderer applies (always the LLE one).
#include "render/gl/gl_batch_policy.h"

extern "C" const char* gl_batch_policy_name(void) {
    return "LLE";
}

int64_t gl_batch_classify(int semi, int mask_check, int batchable) {
    const GlBatchKey k = gl_batch_policy_lle(semi, mask_check, batchable);
    return int64_t(uint32_t(k.key)) | (int64_t(k.must_split) << 32);
}
