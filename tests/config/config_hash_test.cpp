// Overlay code-generation configuration hash: fixed values for known
// configurations and independence from site order and repeats.
#include <gtest/gtest.h>

#include "config_test_util.h"

using namespace KarvoV4;

// Pins overlay_codegen_config_hash to fixed numbers, then compares pairs of GameConfig records to
// show which differences count. The records are filled in memory, so no file or loader takes part.
// Equal hashes show that a difference is ignored; the unequal checks show that a field does enter
// the hash.
TEST(ConfigHash, known_values) {
    GameConfig c;
    EXPECT_EQ(overlay_codegen_config_hash(c), 0x23C15920u);
    c.sprite_tag_funcs = {0x80012340u};
    EXPECT_EQ(overlay_codegen_config_hash(c), 0x8F8FBA49u);
    c.sprite_tag_funcs = {0x80012340u, 0x80012340u};
    EXPECT_EQ(overlay_codegen_config_hash(c), 0x8F8FBA49u);
}

TEST(ConfigHash, order_and_repeats_do_not_matter_except_for_batched_functions) {
    GameConfig a, b;
    a.cull_bias = {3, 1, 2};
    b.cull_bias = {1, 2, 3, 3};
    a.cull_keep = {{0x10, 1, 0}, {0x8, 2, 1}};
    b.cull_keep = {{0x8, 2, 1}, {0x10, 1, 0}};
    // The lists differ in order, names, notes and the top address bits, and still hash alike:
    // 0x80010000 and 0x00010000 are one physical address.
    a.instruction_patches = {{"x", 0x80010000u, 1, 2, "n"}, {"y", 0x80010004u, 3, 4, ""}};
    b.instruction_patches = {{"other", 0x00010004u, 3, 4, "z"}, {"p", 0x00010000u, 1, 2, ""}};
    EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
    // The records hashed alike until here, so the inequality comes from this list alone: {5} and
    // {5, 5} are distinct.
    a.load_charge_batch_funcs = {5};
    b.load_charge_batch_funcs = {5, 5};
    EXPECT_NE(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
}

TEST(ConfigHash, masked_reject_compares_physical_addresses) {
    GameConfig a, b;
    a.cull_masked_reject = {{0x80012340u, 0x14400005u, 1}};
    b.cull_masked_reject = {{0x00012340u, 0x14400005u, 1}};
    EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
    // Guards the equality above, which would also hold if the hash skipped this field.
    EXPECT_NE(overlay_codegen_config_hash(a), overlay_codegen_config_hash(GameConfig{}));
}

TEST(ConfigHash, optional_items_and_clip_edge_width) {
    GameConfig empty;
    GameConfig scale_empty;  // an empty cull_scale adds nothing
    scale_empty.cull_scale.clear();
    EXPECT_EQ(overlay_codegen_config_hash(empty), overlay_codegen_config_hash(scale_empty));

    GameConfig w0, w320;
    w0.cull_clip_edge_x_load = {0x80010000u};
    w320.cull_clip_edge_x_load = {0x80010000u};
    w320.cull_clip_edge_width = 320;
    // A width left at 0 counts as 320 when cull_w_imms is empty.
    EXPECT_EQ(overlay_codegen_config_hash(w0), overlay_codegen_config_hash(w320));
    GameConfig from_imms = w0;
    from_imms.cull_w_imms = {400, 321};
    GameConfig width400 = w0;
    width400.cull_clip_edge_width = 400;
    width400.cull_w_imms = {321, 400};  // same set, other order: only the width source differs
    // With the width at 0, the cull_w_imms supply it, here 400, so the result equals an explicit
    // 400.
    EXPECT_EQ(overlay_codegen_config_hash(from_imms), overlay_codegen_config_hash(width400));
}
