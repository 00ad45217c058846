// Run reports: every way a process ends leaves psx_last_run_report.json,
// valid JSON naming the reason and the exit origin. Each ending runs in a
// forked child working in its own folder.
#include "state/crash_trace.h"
#include "runtime/exec/autocompile.h"

#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "include/psx_cpu_state.h"
#include "platform/fs.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/core/traps.h"
#include "state/child_run.h"
#include "state/json_lite.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using json_lite::Value;

namespace {

// A file that can't be read returns false without recording a failure, so the callers wrap the
// call in ASSERT_TRUE. Text that doesn't parse also records the parser's message and the first
// 2000 characters. `text` is filled before parsing, so it holds the raw file even when parsing
// fails.
bool read_json(const fs::path& p, Value& v, std::string* text = nullptr) {
    std::string t, err;
    if (!platform::read_text_file(p, t, &err)) return false;
    if (text) *text = t;
    std::string perr;
    const bool ok = json_lite::parse(t, v, &perr);
    EXPECT_TRUE(ok) << perr << "\n" << t.substr(0, 2000);
    return ok;
}

// The address is read from a volatile variable, so the compiler can't see a constant bad pointer
// and drop or change the store. The SIGSEGV row relies on both facts here: a store gives access
// "write", and address 8 gives fault_addr "0x8".
__attribute__((noinline)) void write_to_bad_address() {
    volatile uintptr_t addr = 8;
    *reinterpret_cast<volatile int*>(addr) = 1;
}

}  // namespace

// Runs a table of endings, one child and one temporary folder per row, so a report found in a
// folder can only come from that row's child.
TEST(CrashTrace, every_exit_path_leaves_a_json_report) {
    struct Case {
        const char* name;
        std::function<void()> body;
        bool exited;
        int code;  // exit code, or the signal that ended the child
        // Null marks the trap row, whose reason is checked by its beginning instead of as a whole.
        const char* reason;
        const char* origin;
        // Whether the report must hold a "seh" member. SIGSEGV sets it; SIGABRT, though also a
        // signal, must not.
        bool seh;
    };
    // Static, so the trap row's lambda can use it without a capture. The forked child works on its
    // own copy.
    static CPUState cpu;
    const Case cases[] = {
        {"window close then exit",
         [] {
             // Installed inside the child, after the fork, so the test program's own signal
             // handling stays as it was.
             psx_crash_trace_install_handlers();
             psx_crash_trace_set_exit_origin("sdl_window_close");
             std::exit(0);
         },
         true, 0, "atexit", "sdl_window_close", false},
        {"SIGTERM",
         [] {
             psx_crash_trace_install_handlers();
             // raise returns here once the handler has run. Were no soft exit pending after it,
             // the body would return and run_child would end the child with 98, which fails the
             // expected code 0.
             raise(SIGTERM);
             // The frame loop's turn: the handler only flagged the exit.
             if (psx_crash_trace_soft_exit_pending()) std::exit(0);
         },
         true, 0, "atexit", "signal_sigterm", false},
        {"SIGINT",
         [] {
             psx_crash_trace_install_handlers();
             raise(SIGINT);
             // The frame loop's turn: the handler only flagged the exit.
             if (psx_crash_trace_soft_exit_pending()) std::exit(0);
         },
         true, 0, "atexit", "signal_sigint", false},
        {"SIGTERM while the frame loop never comes round",
         [] {
             psx_crash_trace_install_handlers();
             raise(SIGTERM);
             // pause returns after a handled signal, so the loop is what keeps the child from
             // returning with 98. The row expects exit code 0 and reason "atexit", so the alarm
             // has to lead to a normal exit and not to death by a signal.
             for (;;) pause();  // the alarm ends it
         },
         true, 0, "atexit", "signal_sigterm", false},
        {"SIGHUP",
         [] {
             psx_crash_trace_install_handlers();
             // The report names this origin "console_close", not after the signal as the SIGTERM
             // and SIGINT rows do.
             raise(SIGHUP);
             // The frame loop's turn: the handler only flagged the exit.
             if (psx_crash_trace_soft_exit_pending()) std::exit(0);
         },
         true, 0, "atexit", "console_close", false},
        {"SIGSEGV",
         [] {
             psx_crash_trace_install_handlers();
             // The row expects death by SIGSEGV itself, so the report has to be written before the
             // signal finally ends the child.
             write_to_bad_address();
         },
         false, SIGSEGV, "seh", "unknown", true},
        {"SIGABRT",
         [] {
             psx_crash_trace_install_handlers();
             // The reason carries the signal's number: SIGABRT is 6, hence "signal_6".
             std::abort();
         },
         false, SIGABRT, "signal_6", "unknown", false},
        {"fatal halt without a message",
         [] {
             psx_crash_trace_install_handlers();
             psx_fatal_halt(nullptr);
         },
         true, 1, "(fatal)", "unknown", false},
        {"trap",
         [] {
             psx_crash_trace_install_handlers();
             // The PC and the instruction word given here come back in the reason and in the first
             // line of psx_crash.txt, both checked below.
             psx_unsupported_instruction(&cpu, 0x80010000u, 0xFC000000u, "no such opcode");
         },
         true, 1, nullptr, "unknown", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        karvo_test::TempDir d;
        const ChildResult r = run_child(d.path(), c.body);
        EXPECT_EQ(r.exited, c.exited);
        // `code` is compared with the member that fits the ending. run_child leaves code at -1
        // after a signal and signal at 0 after an exit, so a SIGSEGV row whose child exited would
        // compare 0 with 11.
        EXPECT_EQ(c.exited ? r.code : r.signal, c.code);
        Value v;
        // A missing report leaves the whole test, not just this row, because the checks below need
        // the parsed value.
        ASSERT_TRUE(read_json(d / "psx_last_run_report.json", v));
        if (c.reason) {
            EXPECT_EQ(v["reason"].str, c.reason);
        } else {
            // rfind with position 0 can match at index 0 alone, which makes it a "starts with"
            // check.
            EXPECT_EQ(v["reason"].str.rfind("UNSUPPORTED INSTRUCTION @ PC=0x80010000", 0), 0u)
                << v["reason"].str;
            // The reason must stay a single line; the word and the explanation in brackets are
            // checked in the crash file instead.
            EXPECT_EQ(v["reason"].str.find('\n'), std::string::npos);
            std::string crash, err;
            ASSERT_TRUE(platform::read_text_file(d / "psx_crash.txt", crash, &err)) << err;
            EXPECT_EQ(
                crash.rfind("UNSUPPORTED INSTRUCTION @ PC=0x80010000: word 0xFC000000 (no such opcode)", 0),
                0u);
        }
        EXPECT_EQ(v["exit_origin"].str, c.origin);
        EXPECT_EQ(v.has("seh"), c.seh);
        // Both phases made it: the walk replaced the placeholder.
        EXPECT_EQ(v["native_stack"].kind, Value::Object);
        EXPECT_TRUE(v.has("dispatch_tail"));
        // Leftover temporary files would mean that a report was begun but not moved into place or
        // cleaned up.
        for (const fs::directory_entry& e : fs::directory_iterator(d.path()))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "left behind: " << e.path();
        if (c.seh) {
            EXPECT_EQ(v["seh"]["access"].str, "write");
            EXPECT_EQ(v["seh"]["fault_addr"].str, "0x8");
            // 0x0000000B is 11, the number of SIGSEGV, written with eight hex digits.
            EXPECT_EQ(v["seh"]["code"].str, "0x0000000B");
        }
    }
}

// With the handlers installed a plain exit reports "atexit", as the table above shows. Here the
// fatal halt reports first and then exits with 1, so finding "first" in the file proves that the
// later exit did not write over it.
TEST(CrashTrace, the_fatal_event_report_is_not_replaced_at_exit) {
    karvo_test::TempDir d;
    const ChildResult r = run_child(d.path(), [] {
        psx_crash_trace_install_handlers();
        psx_crash_trace_set_exit_origin("tcp_quit");
        psx_fatal_halt("first");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 1);
    Value v;
    ASSERT_TRUE(read_json(d / "psx_last_run_report.json", v));
    EXPECT_EQ(v["reason"].str, "first");
    EXPECT_EQ(v["exit_origin"].str, "tcp_quit");
    // The fatal path also left its freeze dump, once.
    int dumps = 0;
    // The dump's name goes on after the prefix, so the folder is searched for it; counting the
    // matches shows that a second dump was not written.
    for (const auto& e : fs::directory_iterator(d.path()))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) {
            ++dumps;
            Value dump;
            ASSERT_TRUE(read_json(e.path(), dump));
            EXPECT_EQ(dump["wedge_kind_name"].str, "fatal");
            EXPECT_EQ(dump["main_stack"].items.size(), 0u);
        }
    EXPECT_EQ(dumps, 1);
}

TEST(CrashTrace, text_members_are_escaped_and_cut) {
    struct Case {
        const char* in;
        // What becomes of a newline: 0 drops it, 1 puts a space in its place.
        int blank;
        // The buffer size the function is told, terminator included: size 4 leaves room for "abc"
        // out of "abcdef".
        int size;
        const char* out;
    };
    // In the row with the cut escape, "ab" and the terminator take 3 of 4 bytes. The escaped quote
    // needs 2, so it is dropped instead of leaving a lone backslash that would break the JSON.
    const Case cases[] = {
        {"a\"b\\c\nd", 0, 64,
         "a\\\"b\\\\c"
         "d"},
        {"a\"b\\c\nd", 1, 64, "a\\\"b\\\\c d"},
        {"tab\there", 0, 64, "tabhere"},
        {"abcdef", 0, 4, "abc"},
        {"ab\"", 0, 4, "ab"},  // an escape that does not fit is left out whole
        {nullptr, 0, 8, ""},
    };
    for (const Case& c : cases) {
        // Must be at least as large as the biggest `size` in the table, 64.
        char out[64];
        const int n = crash_trace_escape(c.in, out, c.size, c.blank);
        EXPECT_STREQ(out, c.out) << (c.in ? c.in : "(null)");
        // The result is the length written without the terminator, 3 for "abc" and 0 for null
        // input.
        EXPECT_EQ(n, int(std::strlen(c.out)));
    }
}

// The child builds a small guest machine, dumps it and leaves; the parent checks the file. The
// guest pointers are set in the child's memory, so the test program's globals are not touched.
TEST(CrashTrace, report_shows_guest_state_and_tails) {
    karvo_test::TempDir d;
    const ChildResult r = run_child(d.path(), [] {
        static CPUState cpu;
        // Static memory starts at zero, which the expected "ab00" depends on: one byte set, the
        // next still 0.
        static uint8_t ram[0x200000];
        g_psx_ram = ram;
        g_psx_ram_size = 0x200000;
        g_psx_ram_mask = 0x1FFFFF;
        cpu.gpr[31] = 0x80000104u;  // ra; the word 8 below is a JAL to 0x80001000
        // The JAL opcode 3 sits in the top 6 bits, the target's word index below: 0x1000 >> 2 is
        // 0x400, giving 0x0C000400.
        const uint32_t jal = (3u << 26) | (0x80001000u & 0x0FFFFFFFu) >> 2;
        std::memcpy(ram + 0xFC, &jal, 4);
        ram[0x1000] = 0xAB;
        debug_cpu_ptr = &cpu;
        // 70 records are more than the 50 the tail shows, so entries 20 to 69 remain; the last
        // address is 0x80100000 + 69 = 0x80100045.
        for (uint32_t i = 0; i < 70; ++i) psx_unknown_dispatch_record(0x80100000u + i, i, 0, 0, 0);
        psx_crash_trace_set_exit_origin("sdl_window_close");
        psx_crash_trace_set_exit_origin(nullptr);  // ignored
        // The trailing newline must be gone from the reason, while the quotes survive the escaping
        // and parsing. The null second argument gives a report without "seh".
        psx_crash_trace_dump("check \"quoted\"\n", nullptr);
        _exit(0);
    });
    EXPECT_TRUE(r.exited);
    Value v;
    ASSERT_TRUE(read_json(d / "psx_last_run_report.json", v));
    EXPECT_EQ(v["reason"].str, "check \"quoted\"");
    EXPECT_EQ(v["exit_origin"].str, "sdl_window_close");
    EXPECT_FALSE(v.has("seh"));
    EXPECT_EQ(v["cpu"]["gpr"].items.size(), 32u);
    EXPECT_EQ(v["cpu"]["gpr"][31].str, "0x80000104");
    const Value& jal = v["ram_peeks"]["jal_target"];
    EXPECT_EQ(jal["addr"].str, "0x80001000");
    EXPECT_EQ(jal["len"].num, 64);
    EXPECT_EQ(jal["hex"].str.substr(0, 4), "ab00");
    // The peek around ra starts 0x20 bytes before it: 0x80000104 - 0x20 = 0x800000E4.
    EXPECT_EQ(v["ram_peeks"]["ra"]["addr"].str, "0x800000E4");
    EXPECT_EQ(v["ram_peeks"]["overlay_80165000"]["len"].num, 64);
    const Value& tail = v["unknown_dispatch_tail"];
    EXPECT_EQ(tail["total"].num, 70);
    ASSERT_EQ(tail["entries"].items.size(), 50u);
    EXPECT_EQ(tail["entries"][0]["seq"].num, 20);
    EXPECT_EQ(tail["entries"][49]["addr"].str, "0x80100045");
}

// Both children write to the same folder, so the healthy report is read before the second child
// replaces it.
TEST(CrashTrace, report_carries_the_autocompile_degraded_reason) {
    karvo_test::TempDir d;
    const ChildResult healthy = run_child(d.path(), [] {
        autocompile_reset_for_tests();
        psx_crash_trace_dump("healthy", nullptr);
        _exit(0);
    });
    EXPECT_TRUE(healthy.exited);
    Value v;
    ASSERT_TRUE(read_json(d / "psx_last_run_report.json", v));
    EXPECT_EQ(v["autocompile_degraded"].num, 0);
    EXPECT_EQ(v["autocompile_degraded_reason"].str, "");

    const ChildResult degraded = run_child(d.path(), [] {
        autocompile_reset_for_tests();
        // Mutes stdout in this child, as run_child does for stderr.
        std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
        (void)quiet;
        // The folder name holds a space inside single quotes; the reason must name it as one path,
        // so the quoting has to be honoured when the command is split.
        autocompile_configure("sh x.py --runtime-include '/nonexistent/inc dir'", "/");
        psx_crash_trace_dump("degraded", nullptr);
        _exit(0);
    });
    EXPECT_TRUE(degraded.exited);
    EXPECT_EQ(degraded.code, 0);
    Value w;
    ASSERT_TRUE(read_json(d / "psx_last_run_report.json", w));
    EXPECT_EQ(w["autocompile_degraded"].num, 1);
    EXPECT_NE(w["autocompile_degraded_reason"].str.find("\"/nonexistent/inc dir\" does not exist"), std::string::npos)
        << w["autocompile_degraded_reason"].str;
}

// With ra at 4 the word 8 below would wrap around to 0xFFFFFFFC, so the peek must come out as
// address 0 with no bytes.
TEST(CrashTrace, a_context_without_a_call_gives_the_zero_jal_peek) {
    karvo_test::TempDir d;
    const ChildResult r = run_child(d.path(), [] {
        static CPUState cpu;
        cpu.gpr[31] = 4;  // below 8
        debug_cpu_ptr = &cpu;
        for (uint32_t i = 0; i < 3; ++i) psx_unknown_dispatch_record(0x80200000u + i, i, 1, 2, 3);
        // A null reason reads "(unknown)" here, unlike the "(fatal)" of a halt without a message.
        psx_crash_trace_dump(nullptr, nullptr);
        _exit(0);
    });
    EXPECT_TRUE(r.exited);
    Value v;
    ASSERT_TRUE(read_json(d / "psx_last_run_report.json", v));
    EXPECT_EQ(v["reason"].str, "(unknown)");
    EXPECT_EQ(v["ram_peeks"]["jal_target"]["addr"].str, "0x00000000");
    EXPECT_EQ(v["ram_peeks"]["jal_target"]["len"].num, 0);
    EXPECT_EQ(v["ram_peeks"]["jal_target"]["hex"].str, "");
    const Value& tail = v["unknown_dispatch_tail"];
    // With fewer than 50 records the tail holds them from sequence 0 on.
    ASSERT_EQ(tail["entries"].items.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tail["entries"][size_t(i)]["seq"].num, i);
}

// Runs in the test program itself, not in a child, so it has to put the guest RAM globals back.
// The loop uses EXPECT and not ASSERT, so a failed row still reaches the lines that restore them.
TEST(CrashTrace, guest_peeks_clip_at_ram_and_scratchpad_ends) {
    static uint8_t ram[0x200000];
    uint8_t* saved_ram = g_psx_ram;
    const uint32_t saved_size = g_psx_ram_size, saved_mask = g_psx_ram_mask;
    g_psx_ram = ram;
    g_psx_ram_size = 0x200000;
    g_psx_ram_mask = 0x1FFFFF;
    struct Case {
        uint32_t addr;
        int len;
        // Bytes copied. 0x801FFFF0 lies 16 bytes before the end of 2 MB, and 0x1F8003F0 lies 16
        // before the end of the 1 KB scratchpad; what lies past the end is cut off, not wrapped.
        int got;
    };
    const Case cases[] = {
        {0x80000000u, 64, 64},
        {0x801FFFF0u, 64, 16},                                    // RAM end
        {0x1F8003F0u, 64, memory_get_scratchpad_ptr() ? 16 : 0},  // scratchpad end
        {0x1F801070u, 4, 0},                                      // I/O: not RAM
        {0xBFC00000u, 4, 0},                                      // ROM: not RAM
        {0x80000000u, 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t out[64];
        EXPECT_EQ(crash_peek_guest(c.addr, out, c.len), c.got) << std::hex << c.addr;
    }
    // Without this, later tests in the same process would go on using this test's RAM.
    g_psx_ram = saved_ram;
    g_psx_ram_size = saved_size;
    g_psx_ram_mask = saved_mask;
}
