// The demo run with its generated title unit linked: natively it gives the
// goldens' frames and the same samples, saved card, TTY and guest cycles as
// the interpreted run of the same script in the same program.
#include <gtest/gtest.h>

#if defined(KARVO_E2E_NATIVE_UNIT) && defined(KARVO_E2E_DEMO)

#include "e2e/demo_script.h"
#include "e2e_native/native_compare.h"

using namespace karvo_e2e;

namespace {

TEST(E2eDemoNative, native_run_matches_the_goldens_and_the_interpreted_run) {
    karvo_test::TempDir a, b;
    const RunResult native = run_disc(demo_config(a.path(), true));
    const RunResult interp = run_disc(demo_config(b.path(), false));
    ASSERT_TRUE(native.ok) << native.error;
    ASSERT_TRUE(interp.ok) << interp.error;
    for (const auto& [k, name] : kDemoGoldens) {
        SCOPED_TRACE(name);
        const Frame* f = native.frame(k);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(check_golden(*f, demo_golden_dir(), name, karvo_test::binary_dir() / "e2e_frames"), "");
    }
    expect_same_run(native, interp);
    expect_ran_natively(native, interp, kDemoFrames);
    const uint8_t* d = native.card1.data() + kDemoCardDataFrame * 128;
    ASSERT_EQ(native.card1.size(), 131072u);
    EXPECT_EQ(d[4] | d[5] << 8 | d[6] << 16 | d[7] << 24, 2) << "the counter after the boot and Circle";
}

}  // namespace

#endif
