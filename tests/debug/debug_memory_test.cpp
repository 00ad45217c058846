// Register, RAM and watchpoint commands on a freshly brought-up machine:
// memory is set and read through the bus, registers through the context
// handed to the server. Replies are compared byte for byte; watchpoint
// events are lines before the reply of the next command.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "debug/debug_hooks.h"
#include "debug/debug_memory.h"
#include "debug/debug_request.h"
#include "debug/reply_json_check.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_io.h"
#include "support/device_bringup.h"
#include "support/test_bios.h"

namespace {

using u64 = unsigned long long;

// Calls the handler by pointer, so the "cmd" text in the line does not choose the command, and the
// id in the reply is the argument given here. The copy is taken by pointer and length and includes
// the event lines that come before the reply.
std::string raw(DebugCommandHandler handler, const std::string& line, int id = 3) {
    debug_server_run_handler(handler, id, line.c_str());
    return std::string(debug_reply_data(), debug_reply_len());
}

// Also requires the whole output to be a single JSON value. An event line in front of the reply
// would break that, so this doubles as a check that no event was sent; tests that expect events
// must call raw. The check is non-fatal and the reply is still returned for comparison.
std::string run(DebugCommandHandler handler, const std::string& line, int id = 3) {
    const std::string reply = raw(handler, line, id);
    EXPECT_TRUE(reply_json::is_one_value(reply)) << line << " -> " << reply.substr(0, 300);
    return reply;
}

// The attribute lets the compiler check the arguments against the format. It sits on a separate
// declaration because GCC does not accept it in this position on a definition.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    // Longer text would be cut off by vsnprintf, so the long expected replies are joined from
    // short pieces instead of being formatted in one call.
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

std::string error(const char* text, int id = 3) {
    return fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", id, text);
}

std::string ok(int id = 3) {
    return fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// Context given to the bring-up in SetUp. It has static storage, so it outlives each fixture
// object.
CPUState s_cpu;

struct MemoryCommands : ::testing::Test {
    // Initialised when the fixture is constructed, which is before SetUp sets the counter to 0, so
    // it holds the value from before the test.
    uint64_t saved_frames = s_frame_count;
    void SetUp() override {
        device_bringup(test_blank_bios_file().c_str(), nullptr, &s_cpu);
        // Empties the watchpoint table, so slot numbers in each test count from 0.
        debug_memory_init();
        s_frame_count = 0;
    }
    void TearDown() override {
        debug_memory_init();
        // Takes the context back before the machine is released. The register test hands in a
        // CPUState that is local to its body and already gone by now.
        debug_server_set_cpu(nullptr);
        test_machine_release();
        s_frame_count = saved_frames;
        i_stat = 0;
        i_mask = 0;
    }
    static void poke(uint32_t addr, const std::vector<uint8_t>& bytes) {
        // Stores byte by byte at rising addresses. Tests use this to change memory without sending
        // a command, so the next command is the first chance for a watchpoint to report the
        // change.
        for (size_t i = 0; i < bytes.size(); ++i) psx_host_write_byte(addr + uint32_t(i), bytes[i]);
    }
};

// ---- registers ----

TEST_F(MemoryCommands, get_registers_without_a_context_is_refused) {
    // SetUp has already brought the machine up with s_cpu, so the context has to be removed to
    // reach the refusal.
    debug_server_set_cpu(nullptr);
    EXPECT_EQ(run(handle_get_registers, "{\"cmd\":\"get_registers\"}"), error("no cpu"));
}

TEST_F(MemoryCommands, get_registers_lists_the_context_and_interrupt_registers) {
    CPUState cpu{};
    // Gives each register its own value, from 0x81010101 for r1 to 0x9F1F1F1F for r31, so a
    // swapped or shifted register shows in the comparison. Register 0 stays zero from the
    // initialiser.
    for (int r = 1; r < 32; ++r) cpu.gpr[r] = 0x80000000u + uint32_t(r) * 0x01010101u;
    cpu.hi = 0xDEADBEEFu;
    cpu.lo = 0x0BADF00Du;
    cpu.cop0[PSX_CPU_SR] = 0x40000401u;
    cpu.cop0[PSX_CPU_CAUSE] = 0x00000400u;
    cpu.cop0[PSX_CPU_EPC] = 0x80012344u;
    cpu.pc = 0x80012348u;
    debug_server_set_cpu(&cpu);
    i_stat = 0x5;
    i_mask = 0x7FF;
    // Larger than 32 bits can hold (4294967295), so a frame number cut to 32 bits would fail the
    // comparison.
    s_frame_count = 12345678901ull;
    std::string gpr;
    for (int r = 0; r < 32; ++r) gpr += fmt("%s\"0x%08X\"", r ? "," : "", cpu.gpr[r]);
    // The id -4 shows that a negative id comes back with its sign.
    EXPECT_EQ(run(handle_get_registers, "{\"cmd\":\"get_registers\"}", -4),
              "{\"id\":-4,\"ok\":true,\"frame\":12345678901,\"gpr\":[" + gpr +
                  "],\"hi\":\"0xDEADBEEF\",\"lo\":\"0x0BADF00D\",\"cop0_sr\":\"0x40000401\","
                  "\"cop0_cause\":\"0x00000400\",\"cop0_epc\":\"0x80012344\",\"i_stat\":\"0x00000005\","
                  "\"i_mask\":\"0x000007FF\",\"pc\":\"0x80012348\"}\n");
    // The expected list is built from the same array, so this pins its start independently: 13
    // characters are the quoted zero of register 0 and the comma.
    EXPECT_EQ(gpr.substr(0, 13), "\"0x00000000\",");
}

// ---- RAM ----

TEST_F(MemoryCommands, read_ram_clamps_its_length_and_shows_bytes_in_address_order) {
    // These four bytes are the word 0x12345678 as a little-endian machine stores it; the reply
    // must show 78563412, not the value of the word.
    poke(0x10, {0x78, 0x56, 0x34, 0x12, 0xAB});
    poke(0x1F800000u, {0xC3});  // scratchpad
    // Target of the wrap case: two bytes from 0xFFFFFFFF are that address, which reads 00, and
    // then address 0, which reads 5a.
    poke(0, {0x5A});
    // Quoted addresses are hex with or without 0x, while a bare 16 is decimal and comes back as
    // 0x00000010. The reply repeats the address as asked for, segment bits included, but gives the
    // length after clamping, so 0 and -1 are both reported as 1.
    struct Case {
        const char* keys;
        const char* reply;  // after id and ok
    } cases[] = {
        {"\"addr\":\"80000010\",\"len\":4", "\"addr\":\"0x80000010\",\"len\":4,\"hex\":\"78563412\""},
        {"\"addr\":\"0x80000010\",\"len\":5", "\"addr\":\"0x80000010\",\"len\":5,\"hex\":\"78563412ab\""},
        {"\"addr\":\"A0000010\"", "\"addr\":\"0xA0000010\",\"len\":1,\"hex\":\"78\""},  // len 1 by default
        {"\"addr\":\"10\",\"len\":0", "\"addr\":\"0x00000010\",\"len\":1,\"hex\":\"78\""},
        {"\"addr\":\"10\",\"len\":-1", "\"addr\":\"0x00000010\",\"len\":1,\"hex\":\"78\""},
        {"\"addr\":16,\"len\":2", "\"addr\":\"0x00000010\",\"len\":2,\"hex\":\"7856\""},  // bare: decimal
        {"\"addr\":\"1F800000\",\"len\":2", "\"addr\":\"0x1F800000\",\"len\":2,\"hex\":\"c300\""},
        {"\"addr\":\"FFFFFFFF\",\"len\":2",
         "\"addr\":\"0xFFFFFFFF\",\"len\":2,\"hex\":\"005a\""},  // wraps to 0
        {"\"addr\":\"1FFFFFFFFF\",\"len\":1",
         "\"addr\":\"0xFFFFFFFF\",\"len\":1,\"hex\":\"00\""},  // saturates
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(handle_read_ram, std::string("{\"cmd\":\"read_ram\",") + c.keys + "}"),
                  std::string("{\"id\":3,\"ok\":true,") + c.reply + "}\n")
            << c.keys;
    // Both handlers must give the same answers, and the error must appear even though a length is
    // present.
    for (DebugCommandHandler h : {handle_read_ram, handle_dump_ram}) {
        EXPECT_EQ(run(h, "{\"cmd\":\"read_ram\",\"len\":4}"), error("missing addr"));
        EXPECT_EQ(run(h, "{\"cmd\":\"read_ram\",\"addr\":\"80000010\",\"len\":3}"),
                  "{\"id\":3,\"ok\":true,\"addr\":\"0x80000010\",\"len\":3,\"hex\":\"785634\"}\n");
    }
}

TEST_F(MemoryCommands, read_ram_of_a_huge_length_reads_exactly_the_ram_size) {
    // Marks the last byte of RAM, so a reply ending in "ee" proves that the read reached the end
    // and stopped there.
    poke(g_psx_ram_size - 1, {0xEE});
    // One length is merely larger than RAM, one is the largest signed 32-bit value, and one does
    // not fit in 32 bits at all; all three must clamp to the same size.
    for (const char* len : {"99999999", "2147483647", "99999999999999"}) {
        const std::string reply = run(
            handle_read_ram, std::string("{\"cmd\":\"read_ram\",\"addr\":\"80000000\",\"len\":") + len + "}");
        const std::string head =
            fmt("{\"id\":3,\"ok\":true,\"addr\":\"0x80000000\",\"len\":%u,\"hex\":\"", g_psx_ram_size);
        // Two hex digits per byte plus the closing quote, brace and newline. It is an ASSERT
        // because substr below would throw if the reply were shorter than 5 characters.
        ASSERT_EQ(reply.size(), head.size() + 2 * size_t(g_psx_ram_size) + 3) << len;
        EXPECT_EQ(reply.substr(0, head.size()), head);
        EXPECT_EQ(reply.substr(reply.size() - 5), "ee\"}\n");
    }
}

TEST_F(MemoryCommands, write_ram_stores_the_low_byte_through_the_bus) {
    // The field at is where the byte is read back. The first two cases write through 0x8000xxxx
    // and read at the plain address, so they also show that both reach the same RAM. Values wider
    // than a byte keep their low eight bits: 0x1234 stores 0x34 and 1C5 stores 0xC5.
    struct Case {
        const char* keys;
        uint32_t at;
        uint32_t byte;
    } cases[] = {
        {"\"addr\":\"80000100\",\"val\":\"0x1234\"", 0x100, 0x34},
        {"\"addr\":\"0x80000101\",\"val\":\"ff\"", 0x101, 0xFF},
        {"\"addr\":\"80\",\"val\":\"7\"", 0x80, 0x07},  // quoted 80 is 0x80
        {"\"addr\":128,\"val\":18", 0x80, 0x12},        // bare 128 is 0x80, bare 18 is 0x12
        {"\"addr\":\"1F800010\",\"val\":\"1C5\"", 0x1F800010u, 0xC5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(handle_write_ram, std::string("{\"cmd\":\"write_ram\",") + c.keys + "}"), ok())
            << c.keys;
        EXPECT_EQ(psx_read_byte(c.at), c.byte) << c.keys;
    }
    EXPECT_EQ(psx_read_byte(0x102), 0u);  // one byte only
    EXPECT_EQ(run(handle_write_ram, "{\"cmd\":\"write_ram\",\"val\":\"1\"}"), error("missing addr"));
    EXPECT_EQ(run(handle_write_ram, "{\"cmd\":\"write_ram\",\"addr\":\"100\"}"), error("missing val"));
    // With both keys absent the address is the one reported, so it is checked before the value.
    EXPECT_EQ(run(handle_write_ram, "{\"cmd\":\"write_ram\"}"), error("missing addr"));
    // Unmapped and KSEG2 stores are dropped by the bus.
    EXPECT_EQ(run(handle_write_ram, "{\"cmd\":\"write_ram\",\"addr\":\"FFFF0000\",\"val\":\"1\"}"), ok());
    // The command answers ok although nothing was stored, so ok means that the store was issued,
    // not that memory changed.
    EXPECT_EQ(psx_read_byte(0xFFFF0000u), 0u);
    // Read back by the command itself.
    EXPECT_EQ(run(handle_read_ram, "{\"cmd\":\"read_ram\",\"addr\":\"80000100\",\"len\":2}"),
              "{\"id\":3,\"ok\":true,\"addr\":\"0x80000100\",\"len\":2,\"hex\":\"34ff\"}\n");
}

TEST_F(MemoryCommands, mem_words_clamps_its_count) {
    // Writes 300 words, more than the largest reply of 256 can show. Each word carries its index,
    // so a wrong start or step is visible.
    for (uint32_t i = 0; i < 300; ++i) psx_host_write_word(0x2000 + 4 * i, 0xA0000000u + i);
    // Builds the expected list from word number first onward. The requests start at 0x2004, the
    // second word, hence first is 1 and a reply of 256 words ends with 0xA0000100.
    auto words = [](uint32_t first, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += fmt("%s\"0x%08X\"", i ? "," : "", 0xA0000000u + first + uint32_t(i));
        return s;
    };
    // Without a count 16 words are sent; other counts are held to 1..256, so -3 gives 1 and 1000
    // gives 256.
    struct Case {
        const char* count;  // the key's text, null = absent
        int n;
    } cases[] = {{nullptr, 16}, {"1000", 256}, {"0", 1}, {"-3", 1}, {"256", 256}, {"5", 5}};
    for (const Case& c : cases) {
        std::string line = "{\"cmd\":\"mem_words\",\"addr\":\"80002004\"";
        if (c.count) line += std::string(",\"count\":") + c.count;
        EXPECT_EQ(run(handle_mem_words, line + "}"),
                  "{\"id\":3,\"ok\":true,\"addr\":\"0x80002004\",\"words\":[" + words(1, c.n) + "]}\n")
            << line;
    }
    EXPECT_EQ(run(handle_mem_words, "{\"cmd\":\"mem_words\",\"count\":2}"), error("missing addr"));
}

// ---- watchpoints ----

TEST_F(MemoryCommands, watch_takes_the_first_free_slot_and_unwatch_the_lowest_match) {
    // The steps depend on each other. The same address may be watched twice and takes slots 0 and
    // 1; the first unwatch frees slot 0, which 80000044 then gets; the second frees slot 1; the
    // third finds nothing. Address 40 is an entry of its own, although it is the same RAM byte as
    // 80000040.
    struct Step {
        DebugCommandHandler handler;
        const char* addr;
        std::string reply;
    } steps[] = {
        {handle_watch, "80000040", "{\"id\":3,\"ok\":true,\"slot\":0,\"addr\":\"0x80000040\"}\n"},
        {handle_watch, "80000040", "{\"id\":3,\"ok\":true,\"slot\":1,\"addr\":\"0x80000040\"}\n"},
        {handle_watch, "40", "{\"id\":3,\"ok\":true,\"slot\":2,\"addr\":\"0x00000040\"}\n"},
        {handle_unwatch, "80000040", ok()},
        {handle_watch, "80000044", "{\"id\":3,\"ok\":true,\"slot\":0,\"addr\":\"0x80000044\"}\n"},
        {handle_unwatch, "80000040", ok()},
        {handle_unwatch, "80000040", error("watchpoint not found")},
        {handle_unwatch, "00000044", error("watchpoint not found")},  // addresses compare unmasked
        {handle_unwatch, "40", ok()},
    };
    for (const Step& s : steps)
        EXPECT_EQ(run(s.handler, std::string("{\"cmd\":\"watch\",\"addr\":\"") + s.addr + "\"}"), s.reply)
            << s.addr;
    const DebugWatchpoint* w = debug_watchpoints();
    // The active flag alone tells whether a slot is free, since the address stays behind.
    EXPECT_EQ(w[1].active, 0u);
    EXPECT_EQ(w[1].addr, 0x80000040u);  // kept after unwatch
    // Slot 0, still watching 80000044, is the one left.
    EXPECT_EQ(debug_watchpoints_armed(), 1);
    EXPECT_EQ(run(handle_watch, "{\"cmd\":\"watch\"}"), error("missing addr"));
    EXPECT_EQ(run(handle_unwatch, "{\"cmd\":\"unwatch\"}"), error("missing addr"));
}

TEST_F(MemoryCommands, the_ninth_watch_is_refused_until_a_slot_is_freed) {
    // Fills slots 0 to 7 in order with 80000100 to 80000107.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(run(handle_watch, fmt("{\"cmd\":\"watch\",\"addr\":\"%X\"}", 0x80000100u + i)),
                  fmt("{\"id\":3,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}\n", i, 0x80000100u + i));
    EXPECT_EQ(run(handle_watch, "{\"cmd\":\"watch\",\"addr\":\"80000200\"}"),
              error("all watchpoint slots full (max 8)"));
    EXPECT_EQ(run(handle_unwatch, "{\"cmd\":\"unwatch\",\"addr\":\"80000105\"}"), ok());
    // Address 80000105 was in slot 5, so the new watch gets that slot and the others stay where
    // they are.
    EXPECT_EQ(run(handle_watch, "{\"cmd\":\"watch\",\"addr\":\"80000200\"}"),
              "{\"id\":3,\"ok\":true,\"slot\":5,\"addr\":\"0x80000200\"}\n");
    EXPECT_EQ(debug_watchpoints_armed(), 8);
}

TEST_F(MemoryCommands, a_changed_byte_is_told_once_before_the_next_reply) {
    // Set before the watches are armed, since the value found at that moment becomes the "old"
    // value of the first event.
    poke(0x300, {0x11});
    poke(0x1F800020u, {0x22});
    ASSERT_EQ(run(handle_watch, "{\"cmd\":\"watch\",\"addr\":\"80000300\"}"),
              "{\"id\":3,\"ok\":true,\"slot\":0,\"addr\":\"0x80000300\"}\n");
    ASSERT_EQ(run(handle_watch, "{\"cmd\":\"watch\",\"addr\":\"1F800020\"}"),
              "{\"id\":3,\"ok\":true,\"slot\":1,\"addr\":\"0x1F800020\"}\n");
    const std::string words = "{\"id\":3,\"ok\":true,\"addr\":\"0x80000300\",\"words\":[\"0x00000099\"]}\n";
    const std::string request = "{\"cmd\":\"mem_words\",\"addr\":\"80000300\",\"count\":1}";

    s_frame_count = 41;
    poke(0x300, {0x99});
    poke(0x1F800020u, {0x23});
    // Two events and the reply make three lines, so raw is used. The events come in slot order and
    // carry the frame number current at this command.
    EXPECT_EQ(
        raw(handle_mem_words, request),
        "{\"event\":\"watchpoint\",\"addr\":\"0x80000300\",\"old\":\"0x11\",\"new\":\"0x99\",\"frame\":41}\n"
        "{\"event\":\"watchpoint\",\"addr\":\"0x1F800020\",\"old\":\"0x22\",\"new\":\"0x23\",\"frame\":41}"
        "\n" +
            words);
    // Reporting makes the new value the one to compare with, so an unchanged byte gives no second
    // event.
    EXPECT_EQ(run(handle_mem_words, request), words);  // told once

    // A mirror of the watched byte changes it too; unknown commands get the event as well.
    s_frame_count = 42;
    poke(0x00200300u, {0x01});  // 2 MiB mirror of 0x300
    // Goes through the line parser instead of a handler, so the id 9 is taken from the line
    // itself.
    debug_server_run_line("{\"cmd\":\"no_such_command\",\"id\":9}");
    const std::string reply(debug_reply_data(), debug_reply_len());
    if (g_psx_ram_size == 0x200000u) {
        EXPECT_EQ(reply,
                  "{\"event\":\"watchpoint\",\"addr\":\"0x80000300\",\"old\":\"0x99\",\"new\":\"0x01\","
                  "\"frame\":42}\n"
                  "{\"id\":9,\"ok\":false,\"error\":\"unknown command\"}\n");
    }

    // After unwatch the byte is no longer looked at.
    poke(0x1F800020u, {0x24});
    // The check runs before the handler, so the unwatch still reports a change made while its own
    // watch was armed.
    EXPECT_EQ(raw(handle_unwatch, "{\"cmd\":\"unwatch\",\"addr\":\"1F800020\"}"),
              "{\"event\":\"watchpoint\",\"addr\":\"0x1F800020\",\"old\":\"0x23\",\"new\":\"0x24\",\"frame\":"
              "42}\n" +
                  ok());
    // Were the slot still looked at, this change would put an event before the next reply and run
    // would fail.
    poke(0x1F800020u, {0x25});
    EXPECT_EQ(run(handle_unwatch, "{\"cmd\":\"unwatch\",\"addr\":\"80000300\"}"), ok());
    EXPECT_EQ(debug_watchpoints_armed(), 0);
}

TEST_F(MemoryCommands, the_checker_never_touches_devices_or_counted_regions) {
    // Value of the watched register while the watch is armed. It changes to 4 below, so a checker
    // that read the register would send an event and spoil the plain ok replies.
    i_stat = 0x1;
    ASSERT_EQ(run(handle_watch, "{\"cmd\":\"watch\",\"addr\":\"1F801070\"}"),
              "{\"id\":3,\"ok\":true,\"slot\":0,\"addr\":\"0x1F801070\"}\n");
    ASSERT_EQ(run(handle_watch, "{\"cmd\":\"watch\",\"addr\":\"FFFF0001\"}"),
              "{\"id\":3,\"ok\":true,\"slot\":1,\"addr\":\"0xFFFF0001\"}\n");
    i_stat = 0x4;
    // Sampled after arming, so the comparison covers the checks made by the three commands that
    // follow.
    const uint64_t kseg2_reads = g_kseg2_ignored_reads;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run(handle_write_ram, "{\"addr\":\"400\",\"val\":\"1\"}"), ok());
    EXPECT_EQ(g_kseg2_ignored_reads, kseg2_reads);
    EXPECT_EQ(i_stat, 0x4u);
}

TEST_F(MemoryCommands, fmv_quiet_and_init_silence_the_checker) {
    poke(0x500, {0x01});
    ASSERT_EQ(run(handle_watch, "{\"addr\":\"80000500\"}"),
              "{\"id\":3,\"ok\":true,\"slot\":0,\"addr\":\"0x80000500\"}\n");
    // Starts from a known quiet state, whatever earlier tests did with it.
    debug_server_fmv_quiet_reset_for_tests();
    // The quiet part runs only if the call reports success by a non-zero result; the part after it
    // holds in both cases.
    if (debug_server_set_fmv_quiet(1)) {
        poke(0x500, {0x02});
        // Writes to 600, away from the watched byte, just to give the checker a chance to run. The
        // plain ok shows that it stayed silent.
        EXPECT_EQ(run(handle_write_ram, "{\"addr\":\"600\",\"val\":\"1\"}"), ok());
        debug_server_set_fmv_quiet(0);
        // The change is still there once the quiet ends.
        EXPECT_EQ(raw(handle_write_ram, "{\"addr\":\"600\",\"val\":\"1\"}"),
                  "{\"event\":\"watchpoint\",\"addr\":\"0x80000500\",\"old\":\"0x01\",\"new\":\"0x02\","
                  "\"frame\":0}\n" +
                      ok());
    }
    debug_server_fmv_quiet_reset_for_tests();
    // Drops the watch itself, so the change to 0x03 is not reported and the later unwatch finds no
    // entry.
    debug_memory_init();
    EXPECT_EQ(debug_watchpoints_armed(), 0);
    poke(0x500, {0x03});
    EXPECT_EQ(run(handle_write_ram, "{\"addr\":\"600\",\"val\":\"1\"}"), ok());
    EXPECT_EQ(run(handle_unwatch, "{\"addr\":\"80000500\"}"), error("watchpoint not found"));
}

}  // namespace
