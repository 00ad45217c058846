// Runs the kernel start-up of the built ROM: the windows the layout names are
// copied as the reset code copies them, then the kernel runs (its RAM code in
// the RAM interpreter, its ROM-resident code through the built-in unit's
// table) until its banner and the boot's first line reach the TTY. Checks the
// installed vectors, tables and fixed low RAM and serves a few kernel calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <string>

#include "bios_files.h"
#include "guest/support/karvo_guest.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_io.h"
#include "runtime/devices/cdrom.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/psx_bios_backend.h"
#include "state/guest_tty.h"
#include "support/interp_harness.h"

namespace {

using bios_test::Json;

#ifdef KARVO_HAVE_KARVO_OPENBIOS
extern "C" const PsxDispatchRow OpenBIOS_dispatch_table[];
extern "C" const uint32_t OpenBIOS_dispatch_count;
#endif

// One step from cpu.pc: RAM code in the interpreter; code in ROM (the
// kernel's K_COLD functions run there in place) through the unit's table.
bool step(CPUState& cpu, uint32_t stop) {
    if ((cpu.pc & 0x1FFFFFFFu) >= 0x1FC00000u) {
#ifdef KARVO_HAVE_KARVO_OPENBIOS
        static const PsxBiosDispatcher d = {OpenBIOS_dispatch_table, OpenBIOS_dispatch_count, nullptr, 0, 0};
        const psx_native_fn fn = psx_bios_dispatch_lookup(&d, cpu.pc & 0x1FFFFFFFu);
        if (!fn) return false;
        cpu.pc = 0;
        fn(&cpu);
        return true;
#else
        return false;
#endif
    }
    return dirty_ram_dispatch(&cpu, cpu.pc, stop) != 0;
}

// Calls the interpreted kernel makes (and its exception vector) split the
// same way as step. The test machine's own backend would serve its stub rows
// at 0x80001000-0x80012010, which are kernel code here.
uint32_t rom_key(uint32_t phys) {
    return phys >= 0x1FC00000u ? phys : 0xFFFFFFFFu;  // no row: RAM goes to the interpreter
}
#ifdef KARVO_HAVE_KARVO_OPENBIOS
const PsxBiosDispatcher kBootDispatcher = {OpenBIOS_dispatch_table, OpenBIOS_dispatch_count, rom_key, 0, 0};
#else
const PsxBiosDispatcher kBootDispatcher = {nullptr, 0, rom_key, 0, 0};
#endif
// Where a nested dispatch (the SYSCALL exception's) ends; 0: when the
// chain does.
uint32_t g_nested_stop;
void boot_dispatch(CPUState* c, uint32_t pc) {
    psx_bios_dispatch_run(&kBootDispatcher, c, pc, g_nested_stop);
}
void boot_dispatch_call(CPUState* c, uint32_t pc, uint32_t ra) {
    psx_bios_dispatch_run(&kBootDispatcher, c, pc, ra);
}
const PsxBiosImage kBootImage = {0, 0, 0, 0, 0, 0x80000u, 0, 0, "", "BOOTROM", 0};
const PsxBiosBackend kBootBackend = {&kBootImage, boot_dispatch, boot_dispatch_call, nullptr, 0, nullptr, 0};

std::string tty_text() {
    static uint8_t buf[65536];
    uint64_t total = 0;
    uint64_t n = psx_guest_tty_snapshot(buf, sizeof buf, &total);
    return std::string((const char*)buf, n);
}

class BiosBoot : public ::testing::Test {
protected:
    void SetUp() override {
        rom = bios_test::read_file(bios_test::bios_dir() / "openbios.bin");
        ASSERT_EQ(rom.size(), 524288u);
        ASSERT_TRUE(elf.load(bios_test::bios_dir() / "openbios.elf"));
        layout = bios_test::read_layout();
        interp_boot(&cpu);
        g_nested_stop = 0;
        ASSERT_TRUE(psx_bios_activate(&kBootBackend));
        // The test machine boots with an empty ROM; the kernel's ROM-resident
        // code reads its strings and tables from this one.
        std::memcpy(const_cast<uint8_t*>(memory_get_bios_rom_ptr()), rom.data(), rom.size());
        psx_guest_tty_reset();
        for (const Json& c : layout["copies"].arr) {
            const uint32_t ram = c["ram_start"].u32(), size = c["size"].u32();
            std::memcpy(g_psx_ram + ram, rom.data() + c["rom_offset"].u32(), size);
            dirty_ram_mark_executable_range(ram, size);
        }
        for (const Json& c : layout["clears"].arr)
            std::memset(g_psx_ram + c["ram_start"].u32(), 0, c["ram_end"].u32() - c["ram_start"].u32());
        cpu.gpr[29] = layout["kernel_stack"]["end"].u32() - 16;
        cpu.cop0[12] = 0x00400000u;
        cpu.pc = layout["kernel_entry"].u32();
    }
    // Dispatches until the TTY holds the text or the budget runs out.
    bool run_until(const std::string& text, uint64_t budget = 200000) {
        for (uint64_t i = 0; i < budget; i++) {
            if (tty_text().find(text) != std::string::npos) return true;
            if (!cpu.pc || !step(cpu, 0)) return tty_text().find(text) != std::string::npos;
        }
        return false;
    }
    std::vector<uint8_t> rom;
    bios_test::Elf elf;
    Json layout;
    CPUState cpu{};
};

TEST_F(BiosBoot, kernel_prints_its_banner_and_installs_vectors_and_tables) {
    ASSERT_TRUE(run_until("karvo shell\r\n")) << "tty so far: " << tty_text();
    EXPECT_EQ(tty_text().rfind("karvo open BIOS\r\n", 0), 0u);
    // Exception vector: lui k0, hi; addiu k0, k0, lo; jr k0; nop -> the handler.
    const uint32_t w0 = interp_peek(0x80), w1 = interp_peek(0x84);
    EXPECT_EQ(w0 >> 16, 0x3C1Au);
    EXPECT_EQ(w1 >> 16, 0x275Au);
    EXPECT_EQ((w0 << 16) + (uint32_t)(int32_t)(int16_t)(w1 & 0xFFFF), elf.sym("k_exc_entry"));
    EXPECT_EQ(interp_peek(0x88), 0x03400008u);
    EXPECT_EQ(interp_peek(0x8C), 0u);
    const std::pair<uint32_t, const char*> stubs[] = {{0xA0, "k_a0_entry"}, {0xB0, "k_b0_entry"}, {0xC0, "k_c0_entry"}};
    for (const auto& [at, sym] : stubs) {
        SCOPED_TRACE(sym);
        const uint32_t a = interp_peek(at), b = interp_peek(at + 4);
        EXPECT_EQ(a >> 16, 0x3C08u);
        EXPECT_EQ(b >> 16, 0x2508u);
        EXPECT_EQ(interp_peek(at + 8), 0x01000008u);
        EXPECT_EQ(interp_peek(at + 12), 0u);
        EXPECT_EQ((a << 16) + (uint32_t)(int32_t)(int16_t)(b & 0xFFFF), elf.sym(sym));
    }
    // A0 table at 0x200; thread and event tables named at 0x108-0x124.
    EXPECT_EQ(interp_peek(0x200 + 4 * 0x3F), elf.sym("k_printf"));
    const uint32_t pcb = interp_peek(0x108), tcbs = interp_peek(0x110);
    EXPECT_EQ(interp_peek(0x114), 4u * 0xC0u);
    EXPECT_EQ(interp_peek(pcb), tcbs);          // thread 0 is current
    EXPECT_EQ(interp_peek(tcbs), 0x4000u);      // and in use
    EXPECT_EQ(interp_peek(tcbs + 0xC0), 0x1000u);
    EXPECT_EQ(interp_peek(0x124), 16u * 0x1Cu);
    // Fixed low RAM: the RAM size, the garbage area, the call tables the
    // kernel hands out.
    EXPECT_EQ(interp_peek(0x60), 2u);
    EXPECT_EQ(interp_peek(0x68), 0xFFu);
    const uint32_t garbage[] = {3u, 0x275A0C80u, 0x03400008u, 0u};
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(interp_peek(4 * i), garbage[i]) << i;
}

TEST_F(BiosBoot, kernel_start_up_puts_the_devices_in_their_quiet_state) {
    // Leave values the kernel must replace.
    mmio_write32(0x1F8010F0u, 0x12345678u);  // DPCR
    mmio_write32(0x1F801104u, 0x0058u);      // root counter 0 mode
    mmio_write32(0x1F801124u, 0x0158u);      // root counter 2 mode
    mmio_write16(0x1F801DAAu, 0xC000u);      // SPU on, unmuted
    mmio_write16(0x1F801D80u, 0x3FFFu);      // main volume left
    mmio_write32(0x1F801074u, 0x7FFu);       // I_MASK
    ASSERT_TRUE(run_until("karvo shell\r\n")) << tty_text();
    EXPECT_EQ(mmio_read32(0x1F8010F0u), 0x07654321u);
    EXPECT_EQ(mmio_read32(0x1F8010F4u) & 0x00FF803Fu, 0u);  // DICR: no channel interrupt enabled
    EXPECT_EQ(mmio_read32(0x1F801104u) & 0x3FFu, 0u);
    EXPECT_EQ(mmio_read32(0x1F801124u) & 0x3FFu, 0u);
    EXPECT_EQ(mmio_read16(0x1F801DAAu) & 0xC000u, 0u);
    EXPECT_EQ(mmio_read16(0x1F801D80u), 0u);
    EXPECT_EQ(mmio_read32(0x1F801074u), 0u);
}

TEST_F(BiosBoot, shell_without_a_disc_says_so_and_waits) {
    ASSERT_TRUE(run_until("karvo shell: no disc\r\n")) << tty_text();
    EXPECT_EQ(tty_text().find("boot"), std::string::npos);
    EXPECT_NE(cpu.pc, 0u);  // still running: the wait loop
}

// Calls a kernel vector with t1 = function and returns v0.
class BiosCalls : public BiosBoot {
protected:
    void SetUp() override {
        BiosBoot::SetUp();
        ASSERT_TRUE(run_until("karvo shell\r\n"));
        psx_guest_tty_reset();
    }
    // Arguments past the fourth go to the caller's stack area (o32).
    uint32_t call(uint32_t vec, uint32_t fn, std::initializer_list<uint32_t> args) {
        constexpr uint32_t kReturn = 0x80070000u;
        interp_place(kReturn, {0x1000FFFFu, 0});  // b . : the call's end
        cpu.gpr[29] = 0x801FF000u;
        int i = 0;
        for (uint32_t a : args) {
            if (i < 4)
                cpu.gpr[4 + i] = a;
            else
                interp_poke(cpu.gpr[29] + 4 * i, a);
            i++;
        }
        cpu.gpr[9] = fn;
        cpu.gpr[31] = kReturn;
        cpu.pc = vec;
        for (int n = 0; n < 100000 && cpu.pc && cpu.pc != kReturn; n++)
            if (!step(cpu, kReturn)) break;
        return cpu.gpr[2];
    }
    uint32_t str(uint32_t at, const std::string& s) {
        std::memcpy(g_psx_ram + (at & 0x1FFFFF), s.c_str(), s.size() + 1);
        return at;
    }
};

TEST_F(BiosCalls, printf_formats_through_the_tty_port) {
    call(0xA0, 0x3F,
         {str(0x80060000u, "n=%d u=%u x=%x s=%s c=%c p=%p%%\n"), (uint32_t)-42, 4000000000u, 0xBEEFu,
          str(0x80060100u, "karvo"), 'Z', 0x80001234u});
    EXPECT_EQ(tty_text(), "n=-42 u=4000000000 x=beef s=karvo c=Z p=80001234%\r\n");
    psx_guest_tty_reset();
    call(0xA0, 0x3F, {str(0x80060000u, "[%5d|%-4x|%08X|%3s|%-3s]"), 42, 0xFF, 0xABCD, str(0x80060100u, "a"),
                      str(0x80060200u, "b")});
    EXPECT_EQ(tty_text(), "[   42|ff  |0000ABCD|  a|b  ]");
    psx_guest_tty_reset();
    call(0xA0, 0x3E, {str(0x80060000u, "line")});  // puts: no line feed of its own
    call(0xB0, 0x3D, {'!'});                        // putchar
    EXPECT_EQ(tty_text(), "line!");
}

TEST_F(BiosCalls, system_information_configuration_and_the_tables_games_patch) {
    const struct {
        uint32_t vec, fn;
        std::vector<uint32_t> args;
        uint32_t want;
    } cases[] = {
        {0xA0, 0xB4, {1}, 3u},       {0xA0, 0xB4, {5}, 2048u},  {0xA0, 0xB4, {7}, 0x400u},
        {0xA0, 0xB4, {0x0E}, 1u},    {0xA0, 0xB4, {0x0F}, 0u},  {0xA0, 0xB4, {0x10}, 0u},
        {0xB0, 0x57, {}, elf.sym("k_b0_table")}, {0xB0, 0x56, {}, elf.sym("k_c0_table")},
        {0xA0, 0x9F, {3}, 0u},       {0xA0, 0x9F, {8}, 1u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.vec) + "/" + std::to_string(c.fn));
        uint32_t got = 0;
        switch (c.args.size()) {
        case 0: got = call(c.vec, c.fn, {}); break;
        default: got = call(c.vec, c.fn, {c.args[0]}); break;
        }
        EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ(interp_peek(0x60), 8u) << "SetMem(8) stores the size";
    const uint32_t ver = call(0xA0, 0xB4, {2});
    EXPECT_EQ(ver >> 20, 0xBFCu) << "the version text lives in ROM";
    // SetConf then GetConf; a configuration too big for kernel memory keeps
    // the previous one and says so.
    call(0xA0, 0x9C, {0x20, 6, 0x801F0000u});
    call(0xA0, 0x9D, {0x80060000u, 0x80060004u, 0x80060008u});
    EXPECT_EQ(interp_peek(0x80060000u), 0x20u);
    EXPECT_EQ(interp_peek(0x80060004u), 6u);
    EXPECT_EQ(interp_peek(0x80060008u), 0x801F0000u);
    EXPECT_EQ(interp_peek(0x114), 6u * 0xC0u);
    EXPECT_EQ(interp_peek(0x124), 0x20u * 0x1Cu);
    psx_guest_tty_reset();
    call(0xA0, 0x9C, {0x100, 0x40, 0});
    EXPECT_EQ(tty_text(), "karvo bios: SetConf(100, 40) does not fit kernel memory\r\n");
    EXPECT_EQ(interp_peek(0x114), 6u * 0xC0u);
    // A GetConf into kernel-less memory (an unmapped address) writes nothing.
    call(0xA0, 0x9D, {0x01000000u, 0x01000000u, 0x01000000u});
}

TEST_F(BiosCalls, unknown_call_prints_one_line_and_returns_minus_one) {
    EXPECT_EQ(call(0xB0, 0x5F, {}), 0xFFFFFFFFu);
    EXPECT_EQ(tty_text(), "karvo bios: unknown call B0(5Fh)\r\n");
    psx_guest_tty_reset();
    EXPECT_EQ(call(0xA0, 0xBF, {}), 0xFFFFFFFFu);
    EXPECT_EQ(tty_text(), "karvo bios: unknown call A0(BFh)\r\n");
}

TEST_F(BiosCalls, events_open_enable_deliver_test) {
    const uint32_t ev = call(0xB0, 0x08, {0xF2000003u, 2, 0x2000, 0});
    EXPECT_EQ(ev, 0xF1000000u);
    EXPECT_EQ(call(0xB0, 0x0B, {ev}), 0u);  // disabled
    call(0xB0, 0x0C, {ev});
    EXPECT_EQ(call(0xB0, 0x0B, {ev}), 0u);  // busy
    call(0xB0, 0x07, {0xF2000003u, 2});
    EXPECT_EQ(call(0xB0, 0x0B, {ev}), 1u);  // ready, back to busy
    EXPECT_EQ(call(0xB0, 0x0B, {ev}), 0u);
    EXPECT_EQ(call(0xB0, 0x09, {ev}), 1u);
}

TEST_F(BiosCalls, heap_and_strings) {
    call(0xA0, 0x39, {0x80100000u, 0x10000});
    const uint32_t a = call(0xA0, 0x33, {100});
    const uint32_t b = call(0xA0, 0x33, {100});
    EXPECT_GE(a, 0x80100000u);
    EXPECT_GE(b, a + 100);
    call(0xA0, 0x34, {a});
    EXPECT_EQ(call(0xA0, 0x33, {50}), a);  // first fit reuses the freed block
    EXPECT_EQ(call(0xA0, 0x1B, {str(0x80060000u, "karvo")}), 5u);
    EXPECT_EQ(call(0xA0, 0x17, {str(0x80060000u, "abc"), str(0x80060100u, "abd")}), (uint32_t)-1);
}

TEST_F(BiosCalls, open_thread_fills_a_free_tcb_and_close_frees_it) {
    const uint32_t h = call(0xB0, 0x0E, {0x80050000u, 0x801F0000u, 0x80090000u});
    EXPECT_EQ(h, 0xFF000001u);  // thread 0 is the running one
    const uint32_t t = interp_peek(0x110) + 0xC0;
    EXPECT_EQ(interp_peek(t), 0x4000u);
    EXPECT_EQ(interp_peek(t + 0x88), 0x80050000u);      // resume pc
    EXPECT_EQ(interp_peek(t + 8 + 4 * 29), 0x801F0000u);  // sp
    EXPECT_EQ(interp_peek(t + 8 + 4 * 28), 0x80090000u);  // gp
    EXPECT_EQ(call(0xB0, 0x0F, {h}), 1u);
    EXPECT_EQ(interp_peek(t), 0x1000u);
    EXPECT_EQ(call(0xB0, 0x0E, {0x80050000u, 0x801F0000u, 0}), 0xFF000001u);
}

// A guest loop in RAM that the exception returns to.
constexpr uint32_t kLoop = 0x80071000u;

TEST_F(BiosCalls, vblank_interrupt_runs_the_handler_delivers_the_event_and_returns_through_rfe) {
    const uint32_t ev = call(0xB0, 0x08, {0xF2000003u, 2, 0x2000, 0});
    call(0xB0, 0x0C, {ev});
    interp_place(kLoop, {0x1000FFFFu, 0});
    mmio_write32(0x1F801074u, 1);  // I_MASK: VBlank
    cpu.gpr[16] = 0x12345678u;
    cpu.gpr[2] = 0xAAAAu;
    cpu.gpr[29] = 0x801FE000u;
    cpu.cop0[12] = 0x401u;  // IEc, IM2
    psx_irq_raise(0, 0);
    ASSERT_NE(i_stat & 1u, 0u);
    cpu.pc = kLoop;
    psx_check_interrupts_at(&cpu, kLoop);
    EXPECT_EQ(i_stat & 1u, 0u) << "the kernel acknowledges VBlank";
    EXPECT_EQ(cpu.gpr[16], 0x12345678u);
    EXPECT_EQ(cpu.gpr[2], 0xAAAAu);
    EXPECT_EQ(cpu.gpr[29], 0x801FE000u);
    EXPECT_EQ(cpu.cop0[12] & 0x3Fu, 0x01u) << "RFE restored the interrupt enable";
    EXPECT_EQ(call(0xB0, 0x0B, {ev}), 1u) << tty_text();
}

TEST_F(BiosCalls, unknown_syscall_delivers_its_event_and_resumes_after_the_instruction) {
    const uint32_t ev = call(0xB0, 0x08, {0xF0000010u, 0x4000, 0x2000, 0});
    call(0xB0, 0x0C, {ev});
    // li a0, 7; syscall; addiu v1, zero, 0x55; jr ra; nop. The handler's
    // return runs on in the exception's dispatch, which ends at ra (address
    // 0 is the garbage area's copy of the exception stub, not an end).
    const uint32_t end = kLoop + 20;
    g_nested_stop = end;
    interp_place(kLoop, {0x24040007u, 0x0000000Cu, 0x24030055u, 0x03E00008u, 0, 0x1000FFFFu, 0});
    cpu.gpr[31] = end;
    cpu.gpr[3] = 0;
    cpu.gpr[29] = 0x801FE000u;
    cpu.cop0[12] = 0x401u;
    cpu.pc = kLoop;
    // In a child with a guest-time bound: a handler return that never comes
    // back fails instead of hanging.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread([] {
                for (;;) {
                    if (interp_now() > 100000000ull) std::_Exit(4);
                    std::this_thread::yield();
                }
            }).detach();
            for (int n = 0; n < 2000 && cpu.pc && cpu.pc != end; n++)
                if (!step(cpu, end)) break;
            const bool ok = cpu.gpr[3] == 0x55u && cpu.gpr[29] == 0x801FE000u && call(0xB0, 0x0B, {ev}) == 1u;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The disc is mounted in the child process only; the run happens in a child
// process that reports the program's done word as its exit code (a watcher
// thread bounds the wait in guest time).
TEST_F(BiosBoot, shell_boots_the_program_named_by_system_cnf) {
    const auto cue = karvo_test::guest_dir() / "hello.cue";
    ASSERT_TRUE(std::filesystem::exists(cue));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            cdrom_init(cue.string().c_str());
            if (!cdrom_has_disc()) std::_Exit(3);
            std::thread watcher([] {
                const uint32_t done_at = KARVO_GUEST_LOAD_ADDRESS + KARVO_GUEST_DONE_OFFSET;
                for (;;) {
                    if (interp_peek(done_at) == KARVO_GUEST_DONE_MAGIC) {
                        std::fflush(stderr);
                        std::_Exit((int)interp_peek(KARVO_GUEST_LOAD_ADDRESS + KARVO_GUEST_EXIT_CODE_OFFSET));
                    }
                    if (interp_now() > 20000000000ull) std::_Exit(4);  // far beyond any boot
                    std::this_thread::yield();
                }
            });
            for (;;)
                if (!cpu.pc || !step(cpu, 0)) break;
            // The shell ends the chain once the program returned.
            const uint32_t done_at = KARVO_GUEST_LOAD_ADDRESS + KARVO_GUEST_DONE_OFFSET;
            if (interp_peek(done_at) == KARVO_GUEST_DONE_MAGIC)
                std::_Exit((int)interp_peek(KARVO_GUEST_LOAD_ADDRESS + KARVO_GUEST_EXIT_CODE_OFFSET));
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(0x2A), "tty: karvo shell: boot cdrom:.HELLO.EXE;1");
}

}  // namespace
