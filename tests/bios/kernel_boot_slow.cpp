// Booting through the built-in BIOS: a 1.5 MiB boot program, a program
// linked at 0x80100000 (booted, and started by LoadExec from another boot
// program on the same disc), each run interpreted (karvo) and natively (its
// title variant), each with the intro skipped (the default for a title) and
// with the intro run: the TTY, the registers the program finds at its entry
// included, is the same every way, and the start-up line says which boot
// ran; the state the program starts in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel_run.h"

namespace {

using namespace kernel_run;

// `program` (karvo or a title variant) on the program's disc, with a title
// configuration naming its executable and the given [runtime] lines.
GuestRun run(const std::string& program, const std::string& name, const std::string& runtime) {
    karvo_test::TempDir dir;
    return run_disc(program, name, {}, {"--game", title_config(dir, name, "\n[runtime]\n" + runtime + "\n").string()});
}

const std::string kSkipped = "karvo: bios_backend=LLE (rovedeiled BIOS)  bios_boot=HLE (shell skipped)  image=OPENBIOS";
const std::string kIntro = "karvo: bios_backend=LLE (rovedeiled BIOS)  bios_boot=LLE (real intro)  image=OPENBIOS";

// All four ways; returns the program's TTY (after the boot line).
std::vector<std::string> boot_every_way(const std::string& name) {
    struct Way {
        const char* program;
        const char* runtime;
        const std::string* line;
    };
    const std::string variant = "karvo_title_" + name;
    const Way ways[] = {
        {"karvo", "", &kSkipped},                                 // defaults: the intro is skipped
        {"karvo", "bios_hle_keep_intro = true", &kIntro},
        {variant.c_str(), "fast_boot = true", &kSkipped},
        {variant.c_str(), "bios_hle = false", &kIntro},
    };
    std::vector<std::string> first;
    for (const Way& w : ways) {
        SCOPED_TRACE(std::string(w.program) + " [" + w.runtime + "]");
        const GuestRun r = run(w.program, name, w.runtime);
        EXPECT_TRUE(r.status.exited && r.status.exit_code == 0) << r.status.describe() << "\n" << r.log();
        EXPECT_EQ(r.line("karvo: bios_backend="), *w.line);
        if (first.empty())
            first = r.tty();
        else
            EXPECT_EQ(r.tty(), first) << r.log();
    }
    std::vector<std::string> program;
    bool in = false;
    for (const std::string& l : first) {
        if (l.rfind("karvo shell: boot ", 0) == 0) {
            in = true;
            continue;
        }
        if (in) program.push_back(l);
    }
    return program;
}

class KernelBoot : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kTitlePrograms) GTEST_SKIP() << "this build has no built-in BIOS or no title variants";
    }
};

TEST_F(KernelBoot, a_boot_program_of_one_and_a_half_mib_arrives_whole) {
    const std::vector<std::string> tty = boot_every_way("bigboot");
    ASSERT_FALSE(tty.empty());
    EXPECT_EQ(tty[0].rfind("big: 393216 words up to ", 0), 0u) << tty[0];
    EXPECT_NE(tty[0].find(", 0 differ"), std::string::npos) << tty[0];
    EXPECT_EQ(tty.back(), "karvo shell: the boot program returned");
}

TEST_F(KernelBoot, a_program_linked_high_gets_a_clear_bss_and_the_kernels_stack_and_gp) {
    const std::vector<std::string> tty = boot_every_way("hiload");
    ASSERT_GE(tty.size(), 3u);
    EXPECT_EQ(tty[0].rfind("hiload: at 801", 0), 0u) << tty[0];
    EXPECT_NE(tty[0].find(", 0 not zero"), std::string::npos) << tty[0];
    // SYSTEM.CNF names no STACK: the default stack top; a0 = 1, a1 = 0.
    EXPECT_EQ(tty[1], "hiload: gp from the header, sp 801fff00, a0 1 a1 0");
}

TEST_F(KernelBoot, loadexec_runs_a_second_program_then_the_boot_program_again) {
    const std::vector<std::string> tty = boot_every_way("lexec");
    ASSERT_GE(tty.size(), 4u);
    EXPECT_EQ(tty[0], "lexec: starting HILOAD.EXE");
    EXPECT_EQ(tty[1].rfind("hiload: at 801", 0), 0u) << tty[1];
    EXPECT_NE(tty[1].find(", 0 not zero"), std::string::npos) << "the memory lexec filled is the BSS: " << tty[1];
    EXPECT_EQ(tty[2], "hiload: gp from the header, sp 801fff00, a0 1 a1 0");
    const auto again = std::find(tty.begin(), tty.end(), "lexec: started again after the second program");
    ASSERT_NE(again, tty.end());
    EXPECT_EQ(tty.back(), "karvo shell: the boot program returned");
}

// The boot program starts with interrupts on, as the kernel leaves them
// after its intro: a program that never enables them sees its PAD_init2
// word filled at the first VBlank (the idle digital pad on port 1 and the
// empty port 2 both give FFFFh). The timer calls take the counters' event
// classes F2000000h-F2000003h for 0-3 and refuse the classes after them.
TEST_F(KernelBoot, a_boot_program_starts_with_interrupts_on_and_timers_take_event_classes) {
    const std::vector<std::string> want = {
        "kentry: at entry interrupts on, IM2 on",
        "kentry: PAD_init2 gives 2",
        "kentry: pad word FFFFFFFF",
        "kentry: init_timer(F2000002) gives 1",
        "kentry: counter 2 runs",
        "kentry: get_timer(F2000002) runs",
        "kentry: restart_timer(F2000002) gives 1",
        "kentry: enable_timer_irq(F2000002) gives 1, bit set; disable gives 1, bit clear",
        "kentry: ChangeClearRCnt(F2000001, 0) gives 1, again 0",
        "kentry: init_timer(F2000004) gives 0, get_timer(F2000005) 0, restart_timer(F2000006) 0",
        "karvo shell: the boot program returned",
    };
    EXPECT_EQ(boot_every_way("kentry"), want);
}

}  // namespace
