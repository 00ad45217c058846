// The drive as the boot hands it to the program: the kernel's reads during
// the boot follow each other without pausing, so the boot must stop the
// drive before the program starts. The drvidle program looks at the drive's
// interrupt flags at once and after 50 ms (a drive still reading announces a
// sector every 6.7 ms) and at its status, interpreted in karvo and natively
// in its title variant; both runs must print the same TTY lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_run.h"

namespace {

using namespace kernel_run;

TEST(KernelDrive, the_boot_leaves_the_drive_paused_with_nothing_pending) {
    if (!kTitlePrograms) GTEST_SKIP() << "this build has no built-in BIOS or no title variants";
    const std::vector<std::string> want = {
        "drive: interrupt flags at the start 0, after 50 ms 0",
        "drive: CdGetStatus gives 02",
    };
    EXPECT_EQ(run_both_ways("drvidle"), want);
}

}  // namespace
