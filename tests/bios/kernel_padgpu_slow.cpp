// The kernel's pads and GPU helpers through the built-in BIOS: each guest
// program boots from its own disc, runs interpreted in karvo and natively in
// its title variant (karvo_title_<name>), and both runs must print the same
// TTY lines. Pad input is held with PSX_HOLD_PADS: port 1 is the local
// player's digital pad (ID 41h); the serial port holds no controller on
// port 2, so that port is always empty (the scripted digital pad is in
// tests/e2e_pad_native).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_run.h"

namespace {

using namespace kernel_run;

class KernelPadGpu : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kTitlePrograms) GTEST_SKIP() << "this build has no built-in BIOS or no title variants";
    }
};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// PAD_init2's word: the digital pad's buttons in port 1's halfword (first
// button byte high), FFFFh for the empty port 2.
TEST_F(KernelPadGpu, pad_init2_writes_the_button_word_every_vblank) {
    const std::vector<std::string> head = {
        "padword: start",
        "padword: type 0 gives 0",
        "padword: type 20000002 gives 0",
        "karvo bios: PAD_init2 button address 80400000 is outside memory",
        "padword: an address past RAM gives 0",
        "karvo bios: PAD_init2 button address 8001XXXX is outside memory",
        "padword: an unaligned address gives 0",
        "padword: init gives 2",
    };
    struct Case {
        const char* hold;  // PSX_HOLD_PADS, nullptr = no input
        std::vector<std::string> tail;
    };
    const Case cases[] = {
        {nullptr,
         {"padword: filled FFFFFFFF", "padword: stopped 12345678, PAD_dr FFFFFFFF, then FFFFFFFF"}},
        {"BFFF", {"padword: filled FFFFFFBF", "padword: stopped 12345678, PAD_dr FFFFFFBF, then FFFFFFBF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hold ? c.hold : "idle");
        std::vector<std::string> env;
        if (c.hold) env.push_back(std::string("PSX_HOLD_PADS=") + c.hold);
        std::vector<std::string> got = run_both_ways("padword", env);
        // The unaligned address is the program's own variable plus 2.
        if (got.size() > 5 && got[5].rfind("karvo bios: PAD_init2 button address 8001", 0) == 0)
            got[5].replace(41, 4, "XXXX");
        EXPECT_EQ(got, joined(head, c.tail));
    }
}

// InitPAD2's buffers: status 00h, the ID and the halfword it announces for
// the digital pad (its buttons), FFh for the empty
// port 2; a 3-byte buffer gets status, ID and one data byte; InitCARD2's
// pad_enable decides whether the card handler lets the pads be read.
TEST_F(KernelPadGpu, init_pad2_fills_both_buffers_in_their_formats) {
    const std::vector<std::string> head = {
        "padbufs: start",
        "karvo bios: InitPAD2 buffer 1 at 801FFFF0 (34 bytes) is outside memory",
        "padbufs: a buffer past RAM gives 0",
        "padbufs: init gives 2, status FF FF",
        "padbufs: start gives 1",
    };
    struct Case {
        const char* hold;
        std::vector<std::string> tail;
    };
    const Case cases[] = {
        {nullptr,
         {"padbufs: frame 1 port 1 41: FF FF, port 2 none",
          "padbufs: small buffer A5 A5 [00 41 FF] A5 A5 A5"}},
        {"BFFF",
         {"padbufs: frame 1 port 1 41: FF BF, port 2 none",
          "padbufs: small buffer A5 A5 [00 41 FF] A5 A5 A5"}},
    };
    // The card handler: without pads they stay unread (55h is the program's
    // mark), and a second StartCARD2 does not put the handler in twice.
    const std::vector<std::string> cards = {
        "padbufs: InitCARD2(0) 1, StartCARD2 1, the handler first in chain 2: yes, pad status 55",
        "padbufs: StartCARD2 again, StopCARD2 1: chain 2 as before yes, pad status 00",
        "padbufs: InitCARD2(1), StartCARD2: pad status 00",
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hold ? c.hold : "idle");
        std::vector<std::string> env;
        if (c.hold) env.push_back(std::string("PSX_HOLD_PADS=") + c.hold);
        EXPECT_EQ(run_both_ways("padbufs", env), joined(joined(head, c.tail), cards));
    }
}

// A title that makes the CPU faster ([timing] guest_cycle_scale: every
// instruction charges a fraction of its cycles) reads the same pads: the
// kernel waits on the serial port in guest time, not in loop rounds, both
// interpreted and native, and the card handler's pad rule still holds.
TEST_F(KernelPadGpu, a_faster_cpu_reads_the_same_pad_buffers) {
    const std::vector<std::string> want = {
        "padbufs: start",
        "karvo bios: InitPAD2 buffer 1 at 801FFFF0 (34 bytes) is outside memory",
        "padbufs: a buffer past RAM gives 0",
        "padbufs: init gives 2, status FF FF",
        "padbufs: start gives 1",
        "padbufs: frame 1 port 1 41: FF BF, port 2 none",
        "padbufs: small buffer A5 A5 [00 41 FF] A5 A5 A5",
        "padbufs: InitCARD2(0) 1, StartCARD2 1, the handler first in chain 2: yes, pad status 55",
        "padbufs: StartCARD2 again, StopCARD2 1: chain 2 as before yes, pad status 00",
        "padbufs: InitCARD2(1), StartCARD2: pad status 00",
    };
    for (const int scale : {3, 8}) {
        SCOPED_TRACE("guest_cycle_scale " + std::to_string(scale));
        const std::string timing = "[timing]\nguest_cycle_scale = " + std::to_string(scale) + "\n";
        const std::string line = "[timing] guest_cycle_scale " + std::to_string(scale) + " ";
        for (const char* program : {"karvo", "karvo_title_padbufs"}) {
            SCOPED_TRACE(program);
            karvo_test::TempDir cfg;
            const GuestRun r = run_disc(program, "padbufs", {"PSX_HOLD_PADS=BFFF"},
                                        {"--game", title_config(cfg, "padbufs", timing).string()});
            EXPECT_TRUE(r.exited_ok()) << r.status.describe() << "\n" << r.err_text();
            bool scaled = false;
            for (const std::string& l : r.err) scaled |= l.rfind(line, 0) == 0;
            EXPECT_TRUE(scaled) << r.err_text();
            EXPECT_EQ(r.program_tty(), want) << r.err_text();
        }
    }
}

TEST_F(KernelPadGpu, gpu_helpers_draw_upload_and_refuse_bad_sources) {
    const std::vector<std::string> want = {
        "gpu: status after reset 14000000",
        "gpu: GPU_cwp gives 0",
        "gpu: GPU_cw gives 0",
        "gpu: fill 16x8 through GPU_cwp: 128 of 128 pixels, neighbour untouched",
        "gpu: linked list: direction 2, gpu_sync gives 0, direction then 0",
        "gpu: rectangle 8x4 from the list: 32 of 32 pixels, neighbour untouched",
        "gpu: GPU_dw 3x3 returns src+20",
        "gpu: GPU_dw 3x3: 9 of 9 pixels, neighbour untouched",
        "gpu: gpu_send_dma 16x4 returns 1F801810, gpu_sync 0",
        "gpu: gpu_send_dma 16x4: 64 of 64 pixels, neighbour untouched",
        "gpu: gpu_send_dma 5x3 returns 1F801810, gpu_sync 0",
        "gpu: gpu_send_dma 5x3: 15 of 15 pixels, neighbour untouched",
        "gpu: gpu_send_dma 3x1 returns 1F801810, gpu_sync 0",
        "gpu: gpu_send_dma 3x1: 3 of 3 pixels, neighbour untouched",
        "gpu: gpu_send_dma 971x135 returns 1F801810, gpu_sync 0",
        "gpu: its last two rows: 1942 of 1942 pixels",
        "gpu: gpu_abort_dma returns 1F801814, direction then 0",
        "karvo bios: GPU_cwp source 80200000 (3 words) is unaligned or outside memory",
        "gpu: GPU_cwp from past RAM gives -1",
        "gpu: GPU_cwp with a negative count gives -1",
        "karvo bios: GPU_dw source 8001XXXX (2 words) is unaligned or outside memory",
        "gpu: GPU_dw from an unaligned source gives -1",
        "gpu: GPU_dw of 2000x1 gives -1",
        "karvo bios: gpu_send_dma source 1F800000 (16 words) is unaligned or outside memory",
        "gpu: gpu_send_dma from the scratchpad gives -1",
        "karvo bios: send_gpu_linked_list source 80300000 (1 words) is unaligned or outside memory",
        "gpu: send_gpu_linked_list from past RAM leaves direction 0",
        "gpu: the fill after the refused calls: 128 of 128 pixels, neighbour untouched",
    };
    std::vector<std::string> got = run_both_ways("gpuhelp");
    for (std::string& l : got)
        if (l.rfind("karvo bios: GPU_dw source 8001", 0) == 0) l.replace(30, 4, "XXXX");
    EXPECT_EQ(got, want);
}

}  // namespace
