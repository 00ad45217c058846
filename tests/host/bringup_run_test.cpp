// Bring-up and run in this process on the test BIOS backend: a headless run
// goes through every device to the guest run, writes the exit trace and
// tears down; a disc that the drive cannot mount ends bring-up with 1.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/bringup.h"
#include "host/command_line.h"
#include "host/frontend_control.h"
#include "host/host_settings.h"
#include "host/host_switches.h"
#include "host/startup.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/gpu/gpu_render.h"
#include "state/device_trace.h"
#include "state/parity_trace.h"
#include "support/test_bios.h"
#include "support/bringup_fixture.h"

namespace {

// Runs bringup_and_run from start to end inside the test process, with a test BIOS as the guest. A
// test first sets what start-up reads, such as environment switches, global settings or a disc
// path, then checks the return code, the captured output and the files left in the fixture's
// folder. Tests that need guest code fill s_guest_words and install call_guest_words as the BIOS
// loop hook. Globals and environment variables outlive a test, so each one that changes them sets
// them back.
class BringupRun : public karvo_test::BringupFixture {};

// Guest words the test BIOS calls at its first main-loop block, ending in
// jr ra with ra = kGuestReturn.
std::vector<uint32_t> s_guest_words;
uint32_t s_guest_marker;  // the word at 0x801007F0 after the call
// The marker word at 0x801007F0 lies between the code and the return address. Guest code must
// therefore stay below offset 0x7F0, which leaves room for 0x7F0 / 4 = 508 words.
constexpr uint32_t kGuestCode = 0x80100000u, kGuestReturn = 0x80100800u;

// Hook for the test BIOS loop: it copies the words into guest memory, calls them like a subroutine
// and keeps the marker they leave for the test to read.
void call_guest_words(CPUState* cpu, uint32_t block) {
    // The hook is called for every loop block, but the guest words should run once, so only block
    // 0 goes on.
    if (block != 0) return;
    for (size_t i = 0; i < s_guest_words.size(); ++i)
        cpu->write_word(kGuestCode + 4u * uint32_t(i), s_guest_words[i]);
    // Register 31 is the MIPS return address and still belongs to the BIOS loop. It is saved here
    // and put back after the call, or the loop would return to kGuestReturn.
    const uint32_t ra = cpu->gpr[31];
    cpu->gpr[31] = kGuestReturn;
    // The guest code ends by jumping to the address in ra, and kGuestReturn is also what the
    // dispatcher is told to treat as the end of the call. The two must agree for control to come
    // back here.
    psx_dispatch_call(cpu, kGuestCode, kGuestReturn);
    cpu->gpr[31] = ra;
    s_guest_marker = cpu->read_word(0x801007F0u);
}

TEST_F(BringupRun, headless_run_reaches_the_guest_and_writes_the_exit_trace) {
    testing::internal::CaptureStdout();
    const int rc = bringup_and_run(r, bios);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    // Each fragment is searched from the start of the output, so this proves that the lines are
    // present but not their order. 0xBFC00000 is the MIPS reset address, where a BIOS begins.
    for (const char* line :
         {"karvo runtime: loading BIOS from ", "karvo: renderer backend requested: software (headless)\n",
          "karvo: headless frontend enabled\n", "karvo: bios_backend=LLE (rovedeiled BIOS)  bios_boot=LLE (real intro)  image=TESTBIOS\n",
          "karvo runtime: executing from PC=0xBFC00000\n", "karvo runtime: execution completed, PC=0x"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n---\n" << out;
    // The messages alone could come from the host side. A loop count above zero shows that guest
    // code really reached the BIOS main loop.
    EXPECT_GT(g_test_bios_log.loop_blocks, 0u);
    std::ifstream trace(dir / "psx_cps_exit_trace.json");
    std::string first;
    // If the file is missing, the read fails and first stays empty, so this one comparison covers
    // both the file's existence and its beginning.
    std::getline(trace, first);
    EXPECT_EQ(first, "{");
}

TEST_F(BringupRun, internal_resolution_line_names_the_resolved_scale) {
    // The scale is relative to 240 lines. A plain count is rounded up: 500 / 240 is about 2.08 and
    // gives 3. The name 1080p stands for 4x, although 1080 / 240 is 4.5. "display" stays at 1
    // because no game window opens in a headless run.
    const struct {
        const char* resolution;
        const char* supersample;  // null: unset
        const char* line;
        int32_t scale;
    } cases[] = {
        {"1080p", nullptr, "karvo: internal resolution 1080p (reference 240 lines): 4x requested\n", 4},
        {"720p", nullptr, "karvo: internal resolution 720p (reference 240 lines): 3x requested\n", 3},
        {"500", nullptr, "karvo: internal resolution 500 lines (reference 240 lines): 3x requested\n", 3},
        {"native", nullptr, "karvo: internal resolution Native (reference 240 lines): 1x requested\n", 1},
        {"display", nullptr,
         "karvo: internal resolution Match display (reference 240 lines): measured when the game window opens\n", 1},
        // Supersampling counts: 480 lines at 1.5x need 720, three times the reference.
        {"480", "1.5", "karvo: internal resolution 480 lines (reference 240 lines): 3x requested\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resolution);
        setenv("PSX_INTERNAL_RESOLUTION", c.resolution, 1);
        if (c.supersample) setenv("PSX_SUPERSAMPLE", c.supersample, 1);
        // The run before left its resolved scale in these globals. Without the reset, a row that
        // expects 1 could see the old value. The supersample factor is held in thousandths, so
        // 1000 means 1.0x.
        g_video_scale = 1;
        g_video_ss_milli = 1000;
        // Bring-up is repeated in one process, so the backend registry is emptied and the test
        // backend registered again before each run.
        psx_bios_reset_for_tests();
        psx_bios_register(&backend);
        testing::internal::CaptureStdout();
        const int rc = bringup_and_run(r, bios);
        const std::string out = testing::internal::GetCapturedStdout();
        unsetenv("PSX_INTERNAL_RESOLUTION");
        unsetenv("PSX_SUPERSAMPLE");
        EXPECT_EQ(rc, 0);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        // None of these requests may be reported as reduced; the scale asked for is the scale in
        // force.
        EXPECT_EQ(out.find("clamped"), std::string::npos) << out;
        EXPECT_EQ(g_video_scale, c.scale);
    }
    g_video_scale = 1;
    g_video_ss_milli = 1000;
}

// What start-up set up reaches the run with its lines, in order: the
// title's warm CD routes at bring-up (a seventeenth is more than the drive
// keeps), a mod's disc speed over the title's, and the traces the switches
// arm after the scheduler line.
TEST_F(BringupRun, warm_routes_mod_disc_speed_and_traces_arm_with_their_lines) {
    // The routes start at LBA 100 to 116, and only the first has a budget of 8 sectors per frame.
    // With k = 16 the seventeenth route, at LBA 116, goes past the 16 the drive keeps.
    for (uint32_t k = 0; k < 17; ++k) {
        KarvoV4::RuntimeConfig::WarmCdRoute w;
        w.arm_lba = 100 + k;
        w.lbas = {200 + k, 201 + k, 202 + k};
        w.instant_max_per_frame = k == 0 ? 8 : 32;
        r.warm_routes.push_back(w);
    }
    r.disc_speed = "2x";
    // The title asks for 2x, but a mod's divisor of 0 takes its place, and the expected line shows
    // divisor 0 with the mod's budget of 48. The value -1, put back below, stands for no mod
    // setting.
    g_mod_disc_speed_divisor = 0;
    g_mod_disc_instant_rate = 48;
    // This is the only trace switch set here, yet both the parity trace and the device-event trace
    // are expected to be armed.
    setenv("PSX_PARITY_TRACE", "1", 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc = bringup_and_run(r, bios);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("PSX_PARITY_TRACE");
    g_mod_disc_speed_divisor = -1;
    g_mod_disc_instant_rate = 0;
    // The traces stay armed after the run, so both are disarmed and emptied here to keep later
    // tests in this process free of them.
    parity_trace_arm(0);
    parity_trace_reset();
    device_trace_arm(0);
    device_trace_reset();
    EXPECT_EQ(rc, 0);
    // Each search starts where the line before was found, which is what checks the order. A
    // missing line leaves the position as it was, so the lines after it are still checked.
    size_t at = 0;
    for (const char* line : {"karvo: warm CD route armed at LBA 100 (3 entries, 8 sectors/frame)\n",
                             "karvo: warm CD route armed at LBA 115 (3 entries, 32 sectors/frame)\n",
                             "karvo: disc speed divisor=0 (applied post-BIOS, instant budget 48/frame)\n",
                             "karvo: thread scheduler = ",
                             "karvo: parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 (6 watch)\n",
                             "karvo: device-event trace ARMED\n"}) {
        const size_t next = out.find(line, at);
        EXPECT_NE(next, std::string::npos) << line << "\n---\n" << out;
        if (next != std::string::npos) at = next;
    }
    // The refused route must not be announced as armed on standard output; its line goes to
    // standard error instead.
    EXPECT_EQ(out.find("karvo: warm CD route armed at LBA 116 "), std::string::npos) << out;
    EXPECT_NE(
        err.find("karvo: warm CD route at LBA 116 not armed (the drive keeps 16 routes of 1..64 entries)\n"),
        std::string::npos)
        << err;
}

TEST_F(BringupRun, hidden_opengl_without_a_display_refuses_to_fall_back) {
    g_headless_opengl = true;
    // An X display nobody serves: SDL's video start fails.
    const char* old_display = std::getenv("DISPLAY");
    // A copy is needed because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string saved = old_display ? old_display : "";
    setenv("DISPLAY", ":397", 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();  // the display and GL drivers the attempt loads keep their set-up
#endif
    const int rc = bringup_and_run(r, bios);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // An unset variable is not the same as an empty one, so the old state is restored by the
    // matching call.
    if (old_display)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    g_headless_opengl = false;
    // The request for OpenGL must not reach later tests; 0 is the software renderer.
    g_video_renderer = 0;
    EXPECT_EQ(rc, 1);  // the hidden context refuses the fallback
    EXPECT_NE(out.find("karvo: renderer backend requested: opengl (hidden context)\n"), std::string::npos) << out;
    EXPECT_NE(err.find("karvo: hidden OpenGL SDL init failed: "), std::string::npos) << err;
    EXPECT_EQ(out.find("karvo: hidden OpenGL headless enabled"), std::string::npos) << out;
    EXPECT_EQ(gr_backend(), 0) << "nothing is left drawing on a backend without a context";
}

TEST_F(BringupRun, undefined_cop0_operation_runs_on_and_the_run_ends_normally) {
    // lui t2, 0x8010; two COP0 no-ops; ori t3, zero, 0x600D; jr ra; sw t3, 0x7F0(t2)
    s_guest_words = {0x3C0A8010u, 0x43E00000u, 0x42000001u, 0x340B600Du, 0x03E00008u, 0xAD4B07F0u};
    // The marker is shared by the tests in this file, so an old value could otherwise pass for a
    // result of this run.
    s_guest_marker = 0;
    // The store is in the delay slot of jr ra and so runs before control leaves the code. lui sets
    // t2 to 0x80100000, and adding 0x7F0 gives the marker address that the hook reads. 0x600D
    // arrives there only if both COP0 words were passed over.
    g_test_bios_cfg.on_loop_block = call_guest_words;
    testing::internal::CaptureStdout();
    const int rc = bringup_and_run(r, bios);
    const std::string out = testing::internal::GetCapturedStdout();
    g_test_bios_cfg.on_loop_block = nullptr;
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out.find("karvo runtime: execution completed, PC=0x"), std::string::npos) << out;
    EXPECT_EQ(s_guest_marker, 0x600Du) << "the words after the COP0 operations ran";
    // The guest call returned and the BIOS went on to its configured limit, so the run was not cut
    // short after the first block.
    EXPECT_EQ(g_test_bios_log.loop_blocks, g_test_bios_cfg.loop_limit) << "the BIOS loop ran to its end";
}

TEST_F(BringupRun, undecodable_instruction_ends_the_run_with_exit_1_and_a_crash_report) {
    s_guest_words = {0x3C0A8010u, 0xFC000000u, 0x03E00008u, 0u};  // an undefined primary opcode second
    g_test_bios_cfg.on_loop_block = call_guest_words;
    // EXPECT_EXIT runs this in a child process, so the exit does not end the test program. Should
    // bring-up return normally, the printed code shows it in the failure text.
    const auto run = [&] {
        const int rc = bringup_and_run(r, bios);
        std::fprintf(stderr, "the run ended with %d\n", rc);
        std::exit(rc);
    };
    // The bad word is the second one, 4 bytes after 0x80100000. The pattern is a regular
    // expression, so the brackets are escaped.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1),
                "UNSUPPORTED INSTRUCTION @ PC=0x80100004: word 0xFC000000 \\(primary opcode\\)");
    g_test_bios_cfg.on_loop_block = nullptr;
    // The child wrote the report into the shared test folder, where this process can read it.
    std::ifstream crash(dir / "psx_crash.txt");
    std::string first;
    std::getline(crash, first);
    EXPECT_EQ(first, "UNSUPPORTED INSTRUCTION @ PC=0x80100004: word 0xFC000000 (primary opcode)");
    EXPECT_FALSE(std::filesystem::exists(dir / "psx_cps_exit_trace.json")) << "no normal end was written";
}

TEST_F(BringupRun, unmountable_disc_warns_and_exits_1) {
    r.disc_path = (dir / "junk.bin").string();
    // An empty file: it exists, so the path is found, but it holds nothing the drive could mount.
    std::ofstream(r.disc_path) << "";
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int rc = bringup_and_run(r, bios);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 1);
    // rfind with position 0 can match only at the very start, so the notice must be the first
    // thing on standard error and must name the selected path.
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
    // Five bytes cannot match the registered test image. The path is passed in place of the
    // fixture's BIOS, so bring-up has to refuse it by its own check.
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
