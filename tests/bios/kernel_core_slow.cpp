// The kernel's events, interrupt chains and exits, threads, unresolved
// exceptions and the game-patch recogniser through the built-in BIOS: each
// guest program boots from its own disc, runs interpreted in karvo and
// natively in its title variant (karvo_title_<name>), and both runs must
// print the same TTY lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_run.h"

namespace {

using namespace kernel_run;

class KernelCore : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kTitlePrograms) GTEST_SKIP() << "this build has no built-in BIOS or no title variants";
    }
};

// Status words: 1000h disabled, 2000h enabled and busy, 4000h ready, 0 free.
TEST_F(KernelCore, events_follow_their_class_spec_mode_and_status) {
    const std::vector<std::string> want = {
        "events: free slot 0, open gives slot 1, free slot then 1",
        "events: EvCB class F3000042 spec 1 mode 2000 status 1000",
        "events: disabled: test 0, wait 0",
        "events: delivered while disabled: status 1000",
        "events: enabled: status 2000, test 0",
        "events: other spec or class: status 2000",
        "events: delivered: status 4000, test 1 then 0",
        "events: wait on a ready event gives 1, status 2000",
        "events: undelivered: status 2000, test 0",
        "events: ready, disabled and enabled again: status 2000",
        "events: callback ran 2 times, status 2000, test 0, wait 0",
        "events: a callback event without a function: calls 3",
        "events: a callback closing its event ran once: 10, status 0",
        "events: close 1, close again 1, enable 1, disable 1 on a bad handle",
        "events: test 0, wait 0 on a bad handle",
        "events: table full: open gives -1, free slot -1",
        "events: vblank waits 3",
        "events: critical section: enter 1 then 0",
    };
    EXPECT_EQ(run_both_ways("kevents"), want);
}

// Chains run 0 to 3, newest element first in each; only a chain's first
// element can be taken out; the hook runs after the chains with v0 = 1.
TEST_F(KernelCore, interrupt_chains_run_by_priority_and_exits_are_taken) {
    const std::vector<std::string> want = {
        "chains: one interrupt runs CAB",
        "chains: dequeuing the second element leaves it: CA",
        "chains: after dequeuing in order 0 marks, second got 55, 0 without a first",
        "chains: hook ran 3 times, entered with v0 1",
        "chains: an element leaving the exception skips 0 later elements and 0 hooks",
        "chains: the default exit goes to ReturnFromException 1, its gp 0",
        "chains: after ResetEntryInt the hook ran 0 times",
        "chains: C(06h) is the vector's handler 1",
        "chains: InstallExceptionHandlers copies the vector to 0: 1",
        "chains: ChangeClearRCnt gives 1 0 0 0",
        "chains: SetIrqAutoAck gives 0 1 0",
        "chains: init_timer 1 0, get_timer 0, restart 1 0",
        "chains: enable_timer_irq 1 0 0, disable_timer_irq 1 1",
    };
    EXPECT_EQ(run_both_ways("kchains"), want);
}

TEST_F(KernelCore, threads_switch_with_their_registers_kept) {
    const std::vector<std::string> want = {
        "threads: free slot 1, open gives FF000001, free slot then 2",
        "threads: TCB status 4000, +4 1000, pc ok 1, sp=fp ok 1, gp ok 1",
        "threads: switched there and back: kept 1 1, ChangeTh gives 1 1, the thread gets 1",
        "threads: the thread ran 2 times with SR 40000401",
        "threads: ChangeTh to itself gives 1",
        "threads: close gives 1, again 1, on a bad handle 1",
        "threads: ChangeTh to a closed thread gives 0, to a bad handle 0",
        "threads: table full after 3 more: open gives -1, free slot -1",
    };
    EXPECT_EQ(run_both_ways("kthreads"), want);
}

// Address errors (codes 4 and 5) from code the interpreter runs both ways.
TEST_F(KernelCore, unresolved_exceptions_reach_a_replaced_a40) {
    const std::vector<std::string> want = {
        "unres: A(40h) ran 2 times: codes 4 5, at the faulting words 1 1, events 2",
    };
    EXPECT_EQ(run_both_ways("kunres"), want);
}

TEST_F(KernelCore, known_kernel_patches_are_reproduced_and_an_unknown_one_stops) {
    const std::vector<std::string> got = run_both_ways("kpatch", {}, "karvo: unknown kernel patch at ");
    ASSERT_EQ(got.size(), 7u);
    const std::string next = "patch: unknown patch at ";
    ASSERT_EQ(got[5].rfind(next, 0), 0u) << got[5];
    const std::string at = got[5].substr(next.size(), 8);
    const std::vector<std::string> want = {
        "patch: copy to C(06h)+70h: kernel unchanged 1, resumed after it 1",
        "patch: pad enable functions in the kernel 1 1, B(5Bh)+594h unchanged 1",
        "patch: lightgun proc ran 1 times, 0 after its removal",
        "patch: VBlank left unacknowledged for the last element: 0 before, 1 after",
        "patch: card_info's call made 1 time",
        next + at + " next",
        "karvo: unknown kernel patch at " + at + " (after B(57h)), the program stops here",
    };
    EXPECT_EQ(got, want);
}

}  // namespace
