// Exit trace file: the tail window over the function-trace sequence and the
// stack window's alignment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "host/bringup.h"
#include "include/psx_cpu_state.h"
#include "runtime/exec/fntrace.h"
#include "support/test_paths.h"

namespace {

// Gives each stack word a value computed from its own address, so a wrong address or a wrong read
// shows up in the "val" column. For example 0x801FFEC0 ^ 0x11111111 = 0x910EEFD1, the first stack
// value expected below.
uint32_t echo_address(uint32_t a) { return a ^ 0x11111111u; }

// Stands in for the trace source. Frame and target depend on the sequence number (seq 4 gives
// frame 5, target 0x80010004), while ra, sp, a0 and a1 are fixed at 1 to 4 so swapped columns
// would be noticed. It succeeds for every number, so the length of the tail depends only on the
// writer's window.
bool fake_record(uint64_t seq, ExitTraceRecord* out) {
    *out = {uint32_t(seq) + 1, 0x80010000u + uint32_t(seq), 0x1u, 0x2u, 0x3u, 0x4u};
    return true;
}

// Writes a trace for a zeroed CPU with a known pc, ra and sp, then returns the file's exact text.
// The write is checked with EXPECT because gtest's ASSERT macros need a void function. The file
// must be read before dir goes out of scope.
std::string trace(uint32_t sp, uint64_t seq) {
    karvo_test::TempDir dir;
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.pc = 0x80011234u;
    // In the MIPS register convention gpr[31] is ra and gpr[29] is sp; they become final_ra and
    // final_sp in the output.
    cpu.gpr[31] = 0x8001AAAAu;
    cpu.gpr[29] = sp;
    cpu.read_word = echo_address;
    EXPECT_TRUE(write_exit_trace(dir / "t.json", cpu, seq, fake_record));
    // Binary mode keeps the newline bytes as written, which the exact comparisons below depend on.
    std::ifstream in(dir / "t.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST(ExitTrace, five_records_give_seq_0_to_4) {
    const std::string t = trace(0x801FFF00u, 5);
    // rfind with position 0 can match only at the start of the text, so this is a "starts with"
    // check.
    EXPECT_EQ(t.rfind("{\n  \"final_pc\": \"0x80011234\",\n  \"final_ra\": \"0x8001AAAA\",\n  \"final_sp\": "
                      "\"0x801FFF00\",\n  \"fntrace_seq\": 5,\n  \"tail\": [\n    {\"seq\":0,\"frame\":1,",
                      0),
              0u);
    EXPECT_EQ(count(t, "{\"seq\":"), 5u);
    // The last record is followed by a newline and the closing bracket, with no comma, as JSON
    // requires.
    EXPECT_NE(t.find("{\"seq\":4,\"frame\":5,\"target\":\"0x80010004\",\"ra\":\"0x00000001\",\"sp\":\"0x00000002\","
                     "\"a0\":\"0x00000003\",\"a1\":\"0x00000004\"}\n  ],\n  \"stack\": [\n"),
              std::string::npos);
    EXPECT_EQ(t.substr(t.size() - 6), "  ]\n}\n");
}

// With 1000 records the window starts at 1000 - 128 = 872, so 871 must be gone and 999 must be the
// newest.
TEST(ExitTrace, a_thousand_records_keep_the_last_128) {
    const std::string t = trace(0x801FFF00u, 1000);
    EXPECT_EQ(count(t, "{\"seq\":"), 128u);
    EXPECT_NE(t.find("{\"seq\":872,"), std::string::npos);
    EXPECT_EQ(t.find("{\"seq\":871,"), std::string::npos);
    EXPECT_NE(t.find("{\"seq\":999,"), std::string::npos);
}

// The stack window runs from 0x801FFEC0 to 0x801FFF5C inclusive: 0x9C bytes apart, so 39 steps of
// four and 40 words. An sp of 0x801FFF02 and one of 0x801FFF00 must both give this same window.
TEST(ExitTrace, stack_window_is_aligned_below_sp) {
    const std::string odd = trace(0x801FFF02u, 0);  // two above a multiple of four
    EXPECT_NE(odd.find("    {\"addr\":\"0x801FFEC0\",\"val\":\"0x910EEFD1\"},\n"), std::string::npos);  // sp - 66
    EXPECT_NE(odd.find("    {\"addr\":\"0x801FFF5C\",\"val\":\"0x910EEE4D\"}\n  ]\n}\n"), std::string::npos);  // sp + 90
    EXPECT_EQ(count(odd, "{\"addr\":"), 40u);
    EXPECT_NE(odd.find("\"tail\": [\n  ],\n"), std::string::npos);
    const std::string even = trace(0x801FFF00u, 0);
    EXPECT_NE(even.find("{\"addr\":\"0x801FFEC0\""), std::string::npos);  // sp - 64
    EXPECT_NE(even.find("{\"addr\":\"0x801FFF5C\""), std::string::npos);  // sp + 92
}

TEST(ExitTrace, run_trace_takes_the_function_trace_counter_and_records) {
    // The function trace is global state, so its counter has to start from zero for the sequence
    // numbers 0 to 2 below to hold.
    fntrace_reset_for_tests();
    fntrace_arm(0xFFFFFFFFu);  // record every dispatch
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.read_word = echo_address;
    cpu.gpr[29] = 0x801FFF00u;
    for (uint32_t i = 0; i < 3; ++i) {
        cpu.gpr[31] = 0x80020000u + i;
        cpu.gpr[4] = 0xA0u + i;
        cpu.gpr[5] = 0xB0u + i;
        fntrace_record(&cpu, 0x80010000u + 0x10u * i);
    }
    fntrace_arm(0);
    karvo_test::TempDir dir;
    ASSERT_TRUE(write_run_exit_trace(dir / "t.json", cpu));
    std::ifstream in(dir / "t.json", std::ios::binary);
    const std::string t(std::istreambuf_iterator<char>(in), {});
    fntrace_reset_for_tests();
    EXPECT_NE(t.find("  \"fntrace_seq\": 3,\n  \"tail\": [\n"), std::string::npos) << t;
    EXPECT_EQ(count(t, "{\"seq\":"), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        char line[200];
        // Builds the whole expected line from the values fed in above; the last of the three
        // records takes no comma.
        std::snprintf(line, sizeof line,
                      "    {\"seq\":%u,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x801FFF00\","
                      "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                      i, parity_host_frame(), 0x80010000u + 0x10u * i, 0x80020000u + i, 0xA0u + i, 0xB0u + i,
                      i < 2 ? "," : "");
        EXPECT_NE(t.find(line), std::string::npos) << line << t;
    }
}

TEST(ExitTrace, unwritable_path_is_not_an_error) {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    EXPECT_FALSE(write_exit_trace("/no/such/folder/t.json", cpu, 0, nullptr));
}

}  // namespace
