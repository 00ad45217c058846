// Textured-batch policies: which textured triangles may share one batch.
// The key names the blend set-up of the batch (-1 opaque, 0..3 a console
// mode drawn in two passes, 4 the dual-source batch of modes 0, 1 and 3);
// must_split says the triangle is drawn alone.
#pragma once
#include <cstdint>

struct GlBatchKey {
    int32_t key;         // -1 opaque, 0..3 blend mode, 4 dual-source
    int32_t must_split;  // 1: flush the batch and draw this primitive alone
};

GlBatchKey gl_batch_policy_lle(int semi, int mask_check, int batchable);
GlBatchKey gl_batch_policy_hle(int semi, int mask_check, int batchable);
extern "C" const char* gl_batch_policy_name(void);
// The policy in force, packed: low word the key, high word must_split.
int64_t gl_batch_classify(int semi, int mask_check, int batchable);
