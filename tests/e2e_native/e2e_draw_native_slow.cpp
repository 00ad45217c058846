// The e2e_draw run with the program's generated title unit linked: with the
// text guard armed its code runs natively and gives the goldens' frames and
// the same samples, cards and guest cycles as the interpreted run in the
// same program (guard not armed, so no native title function may run).
#include <gtest/gtest.h>

#ifdef KARVO_E2E_NATIVE_UNIT

#include "e2e/e2e_draw_script.h"
#include "e2e_native/native_compare.h"

using namespace karvo_e2e;

namespace {

TEST(E2eDrawNative, native_run_matches_the_goldens_and_the_interpreted_run) {
    karvo_test::TempDir a, b;
    const RunResult native = run_disc(e2e_draw_config(a.path(), true));
    const RunResult interp = run_disc(e2e_draw_config(b.path(), false));
    ASSERT_TRUE(native.ok) << native.error;
    ASSERT_TRUE(interp.ok) << interp.error;
    for (const auto& [k, name] : kDrawGoldens) {
        SCOPED_TRACE(name);
        const Frame* f = native.frame(k);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(check_golden(*f, draw_golden_dir(), name, karvo_test::binary_dir() / "e2e_frames"), "");
    }
    expect_same_run(native, interp);
    expect_ran_natively(native, interp, kDrawFrames);
}

}  // namespace

#endif  // KARVO_E2E_NATIVE_UNIT
