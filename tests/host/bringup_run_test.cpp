// Bring-up and run in this process on the test BIOS backend: a headless run
// goes through every device to the guest run, writes the exit trace and
// tears down; a disc that the drive cannot mount ends bring-up with 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/bringup.h"
#include "host/command_line.h"
#include "host/host_switches.h"
#include "host/startup.h"
#include "support/test_bios.h"
#include "support/bringup_fixture.h"

namespace {

class BringupRun : public karvo_test::BringupFixture {};

TEST_F(BringupRun, headless_run_reaches_the_guest_and_writes_the_exit_trace) {
    testing::internal::CaptureStdout();
    const int rc = bringup_and_run(r, bios);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    for (const char* line :
         {"karvo runtime: loading BIOS from ", "karvo: renderer backend requested: software (headless)\n",
          "karvo: headless frontend enabled\n", "karvo: bios_backend=LLE  bios_boot=LLE (real intro)  image=TESTBIOS\n",
          "karvo runtime: executing from PC=0xBFC00000\n", "karvo runtime: execution completed, PC=0x"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n---\n" << out;
    EXPECT_GT(g_test_bios_log.loop_blocks, 0u);
    std::ifstream trace(dir / "psx_cps_exit_trace.json");
    std::string first;
    std::getline(trace, first);
    EXPECT_EQ(first, "{");
}

TEST_F(BringupRun, unmountable_disc_warns_and_exits_1) {
    r.disc_path = (dir / "junk.bin").string();
    std::ofstream(r.disc_path) << "";
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int rc = bringup_and_run(r, bios);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err.rfind("Disc Could Not Be Mounted: The disc image was found and verified, but the CD-ROM drive "
                        "could not mount it, so the game would boot with an empty drive.\n\nSelected:\n" +
                            r.disc_path,
                        0),
              0u)
        << err;
    EXPECT_NE(err.find("\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting "
                       "the .bin directly also works.\n"),
              std::string::npos);
}

TEST_F(BringupRun, bios_that_fails_validation_exits_1) {
    std::ofstream(dir / "other.bin") << "short";
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int rc = bringup_and_run(r, dir / "other.bin");
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 1);
    EXPECT_NE(err.find("karvo: BIOS activate failed for " + (dir / "other.bin").string() + "\n"), std::string::npos)
        << err;
}

}  // namespace
