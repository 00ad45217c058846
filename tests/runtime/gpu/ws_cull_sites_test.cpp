// Widening margin and guest cull hooks: the margin in each mode, the site
// lists and tables, the automatic recognition, every hook's value at m = 53,
// the NCLIP mod calls and the GTE projection note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/gpu/gpu_render.h"
#include "support/ws_hooks_fixture.h"

namespace {

// Checks how a widescreen margin changes the results of guest culling instructions, and how the
// sites that receive the change are chosen. Most tests follow one path: set a mode or override,
// read the resulting margin, then compare hook results with numbers worked out by hand. The later
// tests register site addresses, in some calls with the exact instruction word, and query the
// lookups that the interpreter uses. The settings are global to the renderer, so the fixture
// clears the hooks before and after each test. Within a test the calls build on one another, and
// their order matters.
class WsCullSites : public ::testing::Test {
protected:
    // Leaves a 320-pixel display with no widening, so a test starts at margin 0 until it calls
    // widen or sets an override. The tests of vanilla results rely on this and do no setup of
    // their own. The frame counter gets a fixed value so that it does not depend on tests that ran
    // earlier.
    void SetUp() override {
        gr_set_backend(0);
        gpu_set_vblank_callback(nullptr);
        gpu_init();
        ws_test::display_width(320);
        ws_test::clear_hooks();
        s_frame_count = 1000;
    }
    // Clears again after the test because the hooks are global: a margin or site list left behind
    // would reach tests outside this fixture too.
    void TearDown() override { ws_test::clear_hooks(); }
};

// The margin is the extra width revealed on one side of the display, plus the guard. At 16:9 the
// scale is (4*9)/(3*16) = 3/4, so half of 320 grows from 160 to 213.3 and the margin is 53. At
// width 256, half is 128 and the extra is 42.67, which rounds to 43.
TEST_F(WsCullSites, margin_follows_mode_aspect_guard_and_camera) {
    struct Case {
        const char* what;
        int mode, num, den, width, guard, camera, want;
    };
    // The guard is added once, after the offset is doubled for a camera view: 2*53 + 4 = 110, not
    // 2*(53 + 4) = 114. At 4:3 in native-wide mode nothing is revealed, so the margin is 0
    // although the mode is on.
    const Case cases[] = {
        {"off", 0, 16, 9, 320, 0, 0, 0},
        {"x-squash 16:9 (scale 3/4)", 1, 16, 9, 320, 0, 0, 53},
        {"x-squash 16:9, guard 4", 1, 16, 9, 320, 4, 0, 57},
        {"x-squash 21:9 (scale 4/7): (3*160 + 2)/4", 1, 21, 9, 320, 0, 0, 120},
        {"native-wide 16:9, guard 4", 2, 16, 9, 320, 4, 0, 57},
        {"native-wide with a camera view: 2*53 + 4", 2, 16, 9, 320, 4, 1, 110},
        {"native-wide, display 256: offset 43", 2, 16, 9, 256, 0, 0, 43},
        {"native-wide at exactly 4:3", 2, 4, 3, 320, 0, 0, 0},
    };
    // Each pass sets width, mode, guard and camera anew, including the zeros, so no case inherits
    // a value from the one before.
    for (const Case& c : cases) {
        ws_test::display_width(c.width);
        ws_test::widen(c.mode, c.num, c.den);
        gpu_ws_set_cull_guard_pixels(c.guard);
        // A nonzero first argument stands for a present camera view; 0 removes it again for the
        // next case.
        gpu_ws_set_view_anchor(c.camera ? 0x80010000u : 0, 0, 0, 0);
        EXPECT_EQ(psx_ws_x_margin(), c.want) << c.what;
    }
}

// Steps through the conditions that replace or zero the computed margin. The steps share state, so
// each condition is lifted before the next one is tried.
TEST_F(WsCullSites, override_local_view_and_native_scene_zero_the_margin) {
    ws_test::widen(2);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_x_margin(), 0) << "override 0 makes every hook vanilla";
    gpu_ws_set_margin_override(12);
    EXPECT_EQ(psx_ws_x_margin(), 12);
    // A negative override means none, and the margin is computed from mode and aspect again. 0
    // cannot serve for that, because it is a valid override that turns widening off.
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_local_view_only(1);
    EXPECT_EQ(psx_ws_x_margin(), 0) << "local view only, outside the pass";
    gpu_ws_set_local_view_scope(1);
    EXPECT_EQ(psx_ws_x_margin(), 53) << "inside the local-view pass";
    // Lifts the local-view rule first, so that the zero expected below can come only from the
    // native scene predicate.
    gpu_ws_set_local_view_only(0);
    ws_test::widen(1);
    gpu_ws_set_native_scene_predicate([] { return 1; });
    EXPECT_EQ(psx_ws_x_margin(), 0) << "x-squash vetoed by the native scene";
}

// The guard widens an existing margin and never creates one: at margin 0 the result stays 0 even
// with a guard of 6. Once widened it is 53 + 6 = 59, and a guard of 900 counts as 256, which gives
// 309.
TEST_F(WsCullSites, activation_margin_adds_its_guard_only_when_widening) {
    gpu_ws_set_activation_guard_pixels(6);
    EXPECT_EQ(psx_ws_activation_margin(), 0);
    ws_test::widen(1);
    EXPECT_EQ(psx_ws_activation_margin(), 59);
    gpu_ws_set_activation_guard_pixels(900);
    EXPECT_EQ(psx_ws_activation_margin(), 53 + 256) << "guard clamped to 256";
}

// Covers both sides of each boundary where a hook has one. For the unsigned range check, the value
// moves by 53 and the limit by 2*53 = 106: -50 becomes 3, below 426, while -54 becomes -1, which
// wraps to a huge unsigned number and fails.
TEST_F(WsCullSites, hooks_at_margin_53) {
    ws_test::widen(1);
    // The wanted values below hold for 53 alone, so a different margin stops the test here instead
    // of failing dozens of rows.
    ASSERT_EQ(psx_ws_x_margin(), 53);
    // 64-bit fields hold both signed and unsigned 32-bit results without loss. Rows that expect a
    // negative number from an unsigned hook cast it to int32_t first; otherwise -53 would arrive
    // as 4294967243.
    struct Case {
        const char* what;
        int64_t got, want;
    };
    // The hooks run while this array is being built, so the margin must be set before it.
    // Immediates are read as signed 16-bit values: 0xFFF6 is -10, and the limit becomes 43. The
    // lui_hi rows move a nonzero bound outward on its own side, -5 to -58 (0xFFC6), and keep 0 as
    // it is. A masked reject counts only flags inside the mask: 6 and 4 share a bit, 2 and 4 do
    // not.
    const Case cases[] = {
        {"slti 370 < 320 + 53", psx_ws_cull_slti(370, 320), 1},
        {"slti 373 < 373", psx_ws_cull_slti(373, 320), 0},
        {"slti -10 < -10 + 53", psx_ws_cull_slti((uint32_t)-10, 0xFFF6u), 1},
        {"slti_lower -60 < 0 - 53", psx_ws_cull_slti_lower((uint32_t)-60, 0), 1},
        {"slti_lower -53 < -53", psx_ws_cull_slti_lower((uint32_t)-53, 0), 0},
        {"slti_lower takes the low half of a word", psx_ws_cull_slti_lower((uint32_t)-60, 0x28480000u), 1},
        {"sltiu -50: 3 < 426", psx_ws_cull_sltiu((uint32_t)-50, 320), 1},
        {"sltiu -54: wraps", psx_ws_cull_sltiu((uint32_t)-54, 320), 0},
        {"sltiu 372", psx_ws_cull_sltiu(372, 320), 1},
        {"sltiu 373", psx_ws_cull_sltiu(373, 320), 0},
        {"sltiu reads the low half signed", psx_ws_cull_sltiu(0x10005u, 320), 1},
        {"vxrange 0xFFCE: (u16)3 < 426", psx_ws_cull_vxrange(0xFFCEu, 320), 1},
        {"vxrange 373", psx_ws_cull_vxrange(373, 320), 0},
        {"bltz -50 not taken", psx_ws_cull_bltz((uint32_t)-50), 0},
        {"bltz -54 taken", psx_ws_cull_bltz((uint32_t)-54), 1},
        {"bgez -53 taken", psx_ws_cull_bgez((uint32_t)-53), 1},
        {"bgez -54 not taken", psx_ws_cull_bgez((uint32_t)-54), 0},
        {"bltz_hi just below -(53 << 16)", psx_ws_cull_bltz_hi(-(53 << 16) - 1), 1},
        {"bltz_hi at -(53 << 16)", psx_ws_cull_bltz_hi(-(53 << 16)), 0},
        {"lui_hi 5", psx_ws_cull_lui_hi(5), 58 << 16},
        {"lui_hi -5", psx_ws_cull_lui_hi(-5), 0xFFC60000u},
        {"lui_hi 0", psx_ws_cull_lui_hi(0), 0},
        {"clip edge 0", (int32_t)psx_ws_clip_edge_x(0, 320), -53},
        {"clip edge 320", (int32_t)psx_ws_clip_edge_x(320, 320), 373},
        {"clip edge 100 kept", (int32_t)psx_ws_clip_edge_x(100, 320), 100},
        {"player bound 320 << 16", psx_ws_player_x_bound(320 << 16), 426 << 16},
        {"player bound clamps", psx_ws_player_x_bound(INT32_MAX), INT32_MAX},
        {"screen bound 0", psx_ws_screen_x_bound(0), 0},
        {"screen bound -8", psx_ws_screen_x_bound(-8), -61},
        {"screen bound 320", psx_ws_screen_x_bound(320), 373},
        {"xclip", psx_ws_xclip_bound(5), 0x7FFFFFFF},
        {"depth 300 * 4/3", psx_ws_depth_bound(300), 400},
        {"depth 100 * 4/3 = 133.3", psx_ws_depth_bound(100), 133},
        {"depth 2 * 4/3 = 2.67", psx_ws_depth_bound(2), 3},
        {"depth -2 rounds away", psx_ws_depth_bound(-2), -3},
        {"plane nx 400 * 3/4", (int32_t)psx_ws_plane_nx(400), 300},
        {"plane nx 2 * 3/4 = 1.5", (int32_t)psx_ws_plane_nx(2), 2},
        {"plane nx -2", (int32_t)psx_ws_plane_nx((uint32_t)-2), -2},
        {"scale 160 by (160 + 53)/160", psx_ws_cull_scale(160, 160), 213},
        {"scale -160", psx_ws_cull_scale(-160, 160), -213},
        {"scale without extent", psx_ws_cull_scale(160, 0), 160},
        {"scale clamps", psx_ws_cull_scale(INT32_MAX, 1), INT32_MAX},
        {"masked reject flag in the mask", psx_ws_masked_reject(6, 4), 1},
        {"masked reject flag outside the mask", psx_ws_masked_reject(2, 4), 0},
        {"keep result while widened", psx_ws_cull_keep_result(1, 0), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// With no widening a hook must equal the instruction it replaces, or unwidened games would change.
// Many inputs repeat those used at margin 53, where the answer differs: depth 300 stays 300 rather
// than 400, and a flag outside the mask still rejects.
TEST_F(WsCullSites, hooks_at_margin_0_give_the_instruction_result) {
    struct Case {
        const char* what;
        int64_t got, want;
    };
    // The vxrange row differs from a plain compare even here: 0x10005 is cut to its low 16 bits,
    // so 5 < 320 holds, whereas the whole word, 65541, would fail.
    const Case cases[] = {
        {"slti", psx_ws_cull_slti(320, 320), 0},
        {"sltiu", psx_ws_cull_sltiu(319, 320), 1},
        {"vxrange compares the low 16 bits only", psx_ws_cull_vxrange(0x10005u, 320), 1},
        {"bltz", psx_ws_cull_bltz((uint32_t)-1), 1},
        {"bgez", psx_ws_cull_bgez(0), 1},
        {"lui_hi", psx_ws_cull_lui_hi(-5), 0xFFFB0000u},
        {"clip edge", (int32_t)psx_ws_clip_edge_x(0, 320), 0},
        {"player bound", psx_ws_player_x_bound(320 << 16), 320 << 16},
        {"screen bound", psx_ws_screen_x_bound(-8), -8},
        {"xclip", psx_ws_xclip_bound(5), 5},
        {"depth", psx_ws_depth_bound(300), 300},
        {"plane nx", (int32_t)psx_ws_plane_nx(400), 400},
        {"scale", psx_ws_cull_scale(160, 160), 160},
        {"masked reject", psx_ws_masked_reject(2, 4), 1},
        {"keep result", psx_ws_cull_keep_result(1, 0), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Uses the largest margin and the ends of the 32-bit range to show which hooks clamp and which
// wrap.
TEST_F(WsCullSites, extreme_values_clamp_instead_of_overflowing) {
    gpu_ws_set_margin_override(INT32_MAX);
    gpu_ws_set_activation_guard_pixels(256);
    struct Case {
        const char* what;
        int64_t got, want;
    };
    // The activation margin would be INT32_MAX + 256 and clamps. The screen bound wraps instead:
    // -2147483648 - 2147483647 = -4294967295, which is 1 in 32 bits. For bgez, 0x80000001 is
    // -2147483647, and adding the margin gives exactly 0, so the branch is taken.
    const Case wide[] = {
        {"activation margin", psx_ws_activation_margin(), INT32_MAX},
        {"player bound", psx_ws_player_x_bound(INT32_MIN), INT32_MIN},
        {"scale", psx_ws_cull_scale(INT32_MIN, INT32_MAX), INT32_MIN},
        {"screen bound wraps as the guest's 32 bits", psx_ws_screen_x_bound(INT32_MIN), 1},
        {"bltz_hi", psx_ws_cull_bltz_hi(INT32_MIN), 0},
        {"bgez", psx_ws_cull_bgez(0x80000001u), 1},
    };
    for (const Case& c : wide) EXPECT_EQ(c.got, c.want) << c.what;
    // Drops the override so that the next values come from the extreme aspect ratio, whose scale
    // is 4/3000000.
    gpu_ws_set_margin_override(-1);
    ws_test::widen(1, 1000000, 1);
    // Without a margin the depth hook would return its input, INT32_MAX, and the clamp check below
    // would pass without testing anything.
    ASSERT_GT(psx_ws_x_margin(), 0);
    EXPECT_EQ(psx_ws_depth_bound(INT32_MAX), INT32_MAX);
    EXPECT_EQ((int32_t)psx_ws_plane_nx(INT32_MAX), 2863) << "2147483647 * 4 / 3000000, rounded";
}

// The three addresses name the same memory through different segments, so they are stored as one
// entry and the setter returns 1. A lookup then matches through each of the three segments.
TEST_F(WsCullSites, lists_store_one_site_for_every_segment) {
    const uint32_t same[] = {0x80010000u, 0x00010000u, 0xA0010000u};
    EXPECT_EQ(gpu_ws_set_slti_lower_cull_sites(same, 3), 1);
    for (uint32_t pc : same) EXPECT_TRUE(psx_ws_is_cull_slti_lower_site(pc)) << std::hex << pc;
    EXPECT_FALSE(psx_ws_is_cull_slti_lower_site(0x80010004u));
    EXPECT_FALSE(psx_ws_is_cull_slti_site(0x80010000u)) << "lists are separate";
    // A negative count empties the list, as the failed lookup below confirms.
    EXPECT_EQ(gpu_ws_set_slti_lower_cull_sites(same, -1), 0);
    EXPECT_FALSE(psx_ws_is_cull_slti_lower_site(0x80010000u));
    // The null middle list comes with a count of 5, which must not lead to a read through the null
    // pointer.
    EXPECT_EQ(gpu_ws_set_explicit_cull_sites(same, 3, nullptr, 5, same, 2), 1) << "returns the range count";
    EXPECT_TRUE(psx_ws_is_cull_bias_site(0x00010000u));
    EXPECT_TRUE(psx_ws_is_cull_range_site(0x80010000u));
}

// The cap applies to the order given, not to address order. The addresses descend, so sites[0] is
// the highest; sorting before cutting would drop it and keep sites[256], and the checks below
// would fail.
TEST_F(WsCullSites, a_list_over_256_keeps_the_first_256_with_one_line) {
    std::vector<uint32_t> sites(300);
    for (uint32_t i = 0; i < 300; ++i) sites[i] = 0x80100000u + 4 * (299 - i);
    struct Case {
        const char* name;
        int (*set)(const uint32_t*, int);
        int (*is)(uint32_t);
    };
    const Case cases[] = {
        {"negsub_sites", gpu_ws_set_negsub_cull_sites, psx_ws_is_cull_negsub_site},
        {"depth_sites", gpu_ws_set_depth_cull_sites, psx_ws_is_cull_depth_site},
        {"xclip_load_sites", gpu_ws_set_xclip_load_sites, psx_ws_is_cull_xclip_load_site},
    };
    for (const Case& c : cases) {
        // Capture starts anew for each list because reading the captured text ends it. The whole
        // text is compared, so a second line would fail too.
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.set(sites.data(), 300), 256);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("[widescreen] ") + c.name +
                      ": 300 sites exceed the interpreter cap of 256; sites past the cap stay vanilla in "
                      "interpreted code\n");
        EXPECT_TRUE(c.is(sites[0])) << "first given";
        EXPECT_TRUE(c.is(sites[255]));
        EXPECT_FALSE(c.is(sites[256])) << "past the cap stays vanilla";
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(gpu_ws_set_bias_lower_cull_sites(sites.data(), 300), 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "bias_lower is cut without a message";
}

// An over-long table is cut to its first 256 entries, and the remaining entries stay vanilla. The
// lookup needs both address and instruction word to match; otherwise it hands back the decision
// passed in.
TEST_F(WsCullSites, masked_reject_over_256_keeps_the_first_256_and_the_run) {
    std::vector<uint32_t> a(300), w(300, 0x14400003u), m(300, 1);
    for (uint32_t i = 0; i < 300; ++i) a[i] = 0x80100000u + 4 * i;
    testing::internal::CaptureStderr();
    EXPECT_EQ(gpu_ws_set_masked_reject_sites(a.data(), w.data(), m.data(), 300), 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "karvo: invalid masked reject site count 300; keeping the first 256\n");
    // Widening is needed for the next checks: at margin 0 a flag outside the mask still rejects,
    // so an entry could not be told from a miss.
    ws_test::widen(1);
    EXPECT_EQ(psx_ws_masked_reject_site(a[255], w[0], 2, 1), 0) << "entry: flag 2 is not in mask 1";
    EXPECT_EQ(psx_ws_masked_reject_site(a[256], w[0], 2, 1), 1) << "past the cap: the decision so far";
    EXPECT_EQ(psx_ws_masked_reject_site(a[0], 0x14400004u, 2, 1), 1) << "another word at the site";
}

// For the keep and scale lookups the return value says whether an entry matched, and the result
// goes through out. A match at margin 0 still returns 1 but writes the vanilla result.
TEST_F(WsCullSites, tables_match_address_and_word) {
    const uint32_t a = 0x80020000u, slt = 0x0109102Au, sltu = 0x0109102Bu;
    const uint32_t results[] = {1}, ops[] = {1};
    const int32_t he[] = {160};
    gpu_ws_set_cull_keep_sites(&a, &slt, results, 1);
    gpu_ws_set_cull_scale_sites(&a, &sltu, ops, he, 1);
    // Starts at 7, a value no compare can produce, so the check for 0 proves that the lookup wrote
    // to it.
    uint32_t out = 7;
    EXPECT_EQ(psx_ws_cull_keep_site(a | 0xA0000000u, slt, 0, &out), 1);
    EXPECT_EQ(out, 0u) << "margin 0: vanilla";
    ws_test::widen(1);
    EXPECT_EQ(psx_ws_cull_keep_site(a, slt, 0, &out), 1);
    EXPECT_EQ(out, 1u) << "the entry's result";
    // Matching the word as well as the address keeps an entry from acting on different code at the
    // same address.
    EXPECT_EQ(psx_ws_cull_keep_site(a, sltu, 0, &out), 0) << "another word";
    // sltu rs=200, rt=160 scaled to 213: 200 < 213.
    EXPECT_EQ(psx_ws_cull_scale_site(a, sltu, 200, 160, &out), 1);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(psx_ws_cull_scale_site(a, slt, 200, 160, &out), 0);
    const uint32_t addiu = 0x24080140u;  // addiu t0, zero, 320
    gpu_ws_set_signed_x_bound_sites(&a, &addiu, 1);
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(a, addiu), 1);
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(a, addiu + 1), 0);
}

// A function counts as a screen cull when it holds one compare with a width and one with a height,
// here 320 and 224. The words need not be adjacent, and an empty function gives 0.
TEST_F(WsCullSites, screen_cull_scan_needs_a_width_and_a_height_compare) {
    const uint32_t slti320 = 0x28480140u, sltiu224 = 0x2C4800E0u, slti100 = 0x28480064u;
    struct Case {
        std::vector<uint32_t> words;
        int want;
    };
    const Case cases[] = {
        {{slti320, 0, sltiu224}, 1},
        {{slti320, slti100}, 0},
        {{sltiu224}, 0},
        {{}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_ws_func_has_screen_cull(c.words.data(), (uint32_t)c.words.size()), c.want);
    // With 100 as a width and 320 as a height, the second case's words now form a pair, so the
    // same code that gave 0 above gives 1.
    const uint32_t w[] = {100}, h[] = {320};
    gpu_ws_set_cull_imms(w, 1, h, 1);
    EXPECT_EQ(psx_ws_func_has_screen_cull(cases[1].words.data(), 2), 1) << "configured immediates";
    // Neither a null pointer with a positive count nor a valid pointer with count 0 replaces the
    // stored list, so these calls cannot be used to clear it.
    gpu_ws_set_cull_imms(nullptr, 3, w, 0);
    EXPECT_EQ(psx_ws_is_cull_w_imm(100), 1) << "a null or empty list keeps the previous one";
}

// A bltz is accepted in two shapes: its delay slot compares with the screen width, or an addu
// before it is paired with a later subu and a width compare.
TEST_F(WsCullSites, bltz_recognition) {
    const uint32_t bltz_v0 = 0x04400005u, slti320 = 0x28480140u, slti100 = 0x28480064u;
    const uint32_t addu_v0 = 0x00A61021u;  // addu v0, a1, a2
    const uint32_t subu = 0x00A61823u;     // subu v1, a1, a2
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t index;
        int want;
    };
    // In the accepted addu case the compare comes two words after the subu; in the refused one it
    // comes three words after. The index 0 row has no word before the bltz, and the last row's
    // index equals the word count, so neither may read outside the array.
    const Case cases[] = {
        {"delay slot compares with the width", {bltz_v0, slti320}, 0, 1},
        {"index 0, other delay slot", {bltz_v0, slti100}, 0, 0},
        {"addu, bltz, subu, slti", {addu_v0, bltz_v0, 0, subu, 0, slti320}, 1, 1},
        {"the compare too far after the subu", {addu_v0, bltz_v0, subu, 0, 0, slti320}, 1, 0},
        {"not a bltz", {slti320, slti320}, 0, 0},
        {"index past the end", {bltz_v0}, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_ws_cull_bltz_at(c.words.data(), (uint32_t)c.words.size(), c.index), c.want) << c.what;
}

// Unlike the cull lists, which are cut at 256, this call refuses an over-long list entirely and
// stores nothing. The 257 addresses are all equal, so the limit applies to the count given, not to
// distinct sites.
TEST_F(WsCullSites, nclip_mod_calls_refuse_bad_input_with_a_line) {
    std::vector<uint32_t> a(257, 0x80030000u), w(257, 0x1C400003u);  // bgtz v0
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(a.data(), w.data(), 257), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("257 sites refused"), std::string::npos);
    const uint32_t bad = 0x14400003u;  // bne
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(a.data(), &bad, 1), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is not BLTZ, BGEZ, BLEZ or BGTZ"),
              std::string::npos);
    // One word for each accepted branch kind: bltz, bgez, blez and bgtz. They all share one
    // address, so the call returns 1 rather than 4.
    const uint32_t words[] = {0x04400003u, 0x04410003u, 0x18400003u, 0x1C400003u};
    EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(a.data(), words, 4), 1);
    // The address is given through another segment and must still find the registered site; the
    // one four bytes further on, below, must not.
    EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(0x00030000u, words[2]), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(0x80030004u, words[2]), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not a registered site"), std::string::npos);
    ws_test::widen(2);
    // With precise NCLIP off the hook returns the decision passed in, 1, and the rescue counter
    // stays at 0.
    EXPECT_EQ(psx_ws_nclip_branch(0x80030000u, words[3], 5, 1), 1) << "precise NCLIP off: vanilla";
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);
}

// The switch is a request; it takes effect only while the margin is above 0. That is evaluated at
// each query, so changing the margin later turns it on or off without setting it again.
TEST_F(WsCullSites, precise_nclip_switch_follows_margin_and_override) {
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0);
    gpu_ws_set_precise_nclip(1);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0) << "margin 0";
    ws_test::widen(2);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 1);
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0);
    gpu_ws_set_margin_override(3);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 1);
    // Local view only, outside its pass, disables the switch even though the override of 3 is
    // still set.
    gpu_ws_set_local_view_only(1);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0) << "local-view rule";
}

// Each kind of configuration is removed before the next is tried, so every 1 is caused by a single
// setting and the final 0 shows that nothing lingers.
TEST_F(WsCullSites, live_only_when_something_is_configured) {
    ws_test::widen(2);
    EXPECT_EQ(psx_ws_interp_sites_live(), 0) << "mode and margin alone change no instruction";
    const uint32_t a = 0x80040000u;
    gpu_ws_set_depth_cull_sites(&a, 1);
    EXPECT_EQ(psx_ws_interp_sites_live(), 1);
    gpu_ws_set_depth_cull_sites(nullptr, 0);
    gpu_ws_set_auto_hooks(0, 1);
    EXPECT_EQ(psx_ws_interp_sites_live(), 1) << "automatic backdrop hooks";
    gpu_ws_set_auto_hooks(0, 0);
    const uint32_t addiu = 0x24080200u;
    gpu_ws_set_angle_sites(&a, &addiu, 1);
    EXPECT_EQ(psx_ws_interp_sites_live(), 1);
    gpu_ws_set_angle_sites(nullptr, nullptr, 0);
    EXPECT_EQ(psx_ws_interp_sites_live(), 0);
}

// The interpreter's plain loop asks the filter, then the exact lookup, for
// every instruction: neither may miss an address of any list or table.
TEST_F(WsCullSites, site_filter_covers_every_list_and_table_and_follows_the_setters) {
    // The four sites are given through different segments and lie apart, with 0x41FFC and 0x42000
    // on either side of a page boundary. An index that kept segment bits or missed the last word
    // of a page would lose one of them.
    const uint32_t bias = 0x80040010u, keep = 0xA0041FFCu, nclip = 0x00042000u, bound = 0x80020000u;
    const uint32_t bltz = 0x04400001u, one = 1;
    gpu_ws_set_explicit_cull_sites(&bias, 1, nullptr, 0, nullptr, 0);
    gpu_ws_set_cull_keep_sites(&keep, &bltz, &one, 1);
    psx_mod_set_native_wide_nclip_sites(&nclip, &bltz, 1);
    gpu_ws_set_signed_x_bound_sites(&bound, &bltz, 1);
    struct Case {
        uint32_t pc;
        int listed;
    };
    const Case cases[] = {
        {0x80040010u, 1}, {0xA0040010u, 1}, {0x00040010u, 1},  // one site in every segment
        {0x80041FFCu, 1}, {0x80042000u, 1}, {0x80020000u, 1},  // table entries
        {0x80040014u, 0}, {0x80041FF8u, 0},                    // beside a site, on its page
        {0x8001F000u, 0}, {0x80043000u, 0},                    // outside the range
        {0x80030000u, 0},                                      // inside the range, on a page without one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(psx_ws_is_listed_site(c.pc), c.listed) << std::hex << c.pc;
        // Only listed addresses are checked against the filter here. It is a coarse first test
        // that may also pass an unlisted address on a site's page; the exact lookup then decides.
        if (c.listed) {
            EXPECT_EQ(psx_ws_site_filter_passes(c.pc), 1) << std::hex << c.pc;
        }
    }
    EXPECT_EQ(psx_ws_site_filter_passes(0x8001F000u), 0);
    EXPECT_EQ(psx_ws_site_filter_passes(0x80043000u), 0);
    EXPECT_EQ(psx_ws_site_filter_passes(0x80030000u), 0);
    EXPECT_EQ(psx_ws_interp_site_kinds(), WS_INTERP_LISTED);
    // Removes the bias site alone: it must vanish while the keep site, held in another table, is
    // still found.
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(psx_ws_is_listed_site(bias), 0) << "a cleared list leaves the filter";
    EXPECT_EQ(psx_ws_is_listed_site(keep), 1);
    gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
    psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
    gpu_ws_set_signed_x_bound_sites(nullptr, nullptr, 0);
    EXPECT_EQ(psx_ws_site_filter_passes(keep), 0) << "nothing stored";
    // The highest address is a boundary check for a filter with no range left to compare against.
    EXPECT_EQ(psx_ws_site_filter_passes(0xFFFFFFFFu), 0);
    EXPECT_EQ(psx_ws_interp_site_kinds(), 0);
    // Automatic hooks work without listed addresses, so they report kinds of their own and
    // WS_INTERP_LISTED stays unset.
    gpu_ws_set_auto_hooks(1, 1);
    EXPECT_EQ(psx_ws_interp_site_kinds(), WS_INTERP_BACKDROP | WS_INTERP_BACKDROP_AUTO | WS_INTERP_AUTO_CULL);
    gpu_ws_set_auto_hooks(0, 0);
    const uint32_t addiu = 0x24080200u;
    gpu_ws_set_angle_sites(&bias, &addiu, 1);
    gpu_ws_set_local_viewport_width_sites(&bias, 1);
    EXPECT_EQ(psx_ws_interp_site_kinds(), WS_INTERP_CONE | WS_INTERP_WIDTH)
        << "the other layers' sites are looked up by kind";
}

// Follows the projected vertex count over frames 100, 101 and 103, with the skipped frame 102
// breaking the run.
TEST_F(WsCullSites, gte_note_counts_projections_per_frame) {
    gpu_ws_set_gte_game_mode(1);
    // Frame -1 makes the first note start a new frame, and stamps of -1000 match no frame used
    // here, so a changed stamp must come from the calls below.
    ws_gte_frame = -1;
    ws_gte_count = ws_gte_prev_verts = 0;
    ws_last_gte_stamp = ws_last_world3d_stamp = ws_sust_world3d_stamp = -1000;
    s_frame_count = 100;
    psx_ws_note_gte_project(1);
    EXPECT_EQ(ws_last_gte_stamp, -1000) << "fewer than 3";
    psx_ws_note_gte_project(3);
    EXPECT_EQ(ws_last_gte_stamp, 100);
    // Brings the frame to 1 + 3 + 15*3 = 49. The single vertex is counted although it was too
    // small to set the stamp.
    for (int i = 0; i < 15; ++i) psx_ws_note_gte_project(3);
    EXPECT_EQ(ws_gte_count, 49);
    EXPECT_EQ(ws_last_world3d_stamp, 100);
    s_frame_count = 101;
    // 16*3 = 48 just reaches the threshold, and the frame before it had 49, so the sustained stamp
    // is set as well.
    for (int i = 0; i < 16; ++i) psx_ws_note_gte_project(3);
    EXPECT_EQ(ws_gte_prev_verts, 49);
    EXPECT_EQ(ws_sust_world3d_stamp, 101) << "48 right after a frame with 48";
    // Skips frame 102, so the 48 vertices of frame 101 must not be carried over as the previous
    // frame's count.
    s_frame_count = 103;
    psx_ws_note_gte_project(3);
    EXPECT_EQ(ws_gte_prev_verts, 0) << "the frame before was not the previous one";
    gpu_ws_set_gte_game_mode(0);
}

}  // namespace
