// The inline early-outs generated code takes: the quiet block-end check, the
// plain RAM store and the timed RAM byte load. Each must do exactly what the
// full path does, and step aside whenever an observer or a pending event
// needs the full path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "bus_fixture.h"
#include "include/psx_runtime.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_loads.h"
#include "runtime/core/render_pass_store.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/interp_neighbours.h"
#include "support/test_bios.h"

extern "C" uint32_t g_psx_render_pass_active;

namespace {

// ---- block-end check ----

class QuietCheck : public ::testing::Test {
protected:
    CPUState cpu{};
    int32_t idle_saved = 0;
    void SetUp() override {
        test_machine_boot(&cpu);
        // The switch is a global shared by the whole process, so its old value is kept here and
        // put back in TearDown.
        idle_saved = g_idle_skip_enabled;
        g_idle_skip_enabled = 0;
        i_stat = 0;
        // All eleven mask bits are on while i_stat is 0: nothing is pending now, but a source
        // raised later gets through the mask.
        i_mask = 0x7FFu;
        cpu.cop0[PSX_CPU_SR] = 0x401u;  // IEc | IM2
        cpu.cop0[PSX_CPU_CAUSE] = 0;
        cpu.pc = 0;
    }
    void TearDown() override {
        g_idle_skip_enabled = idle_saved;
        test_machine_release();
    }
    // Takes one of the six outputs of the diagnostic call and passes null for the rest. The
    // counter is not reset between tests, so callers read it before and after and compare the
    // difference.
    static uint64_t fast_none() {
        uint64_t v = 0;
        psx_interrupt_check_path_diag(nullptr, nullptr, &v, nullptr, nullptr, nullptr);
        return v;
    }
    static uint64_t entries() {
        uint64_t v = 0;
        psx_interrupt_check_path_diag(&v, nullptr, nullptr, nullptr, nullptr, nullptr);
        return v;
    }
};

TEST_F(QuietCheck, quiet_checks_count_as_full_ones_and_keep_the_poll_cadence) {
    const uint64_t none0 = fast_none(), entry0 = entries(), quick0 = g_psx_irq_quick.quick;
    const uint32_t ticks0 = psx_interrupt_fast_maintenance();
    for (int i = 0; i < 5; i++) psx_check_interrupts_at(&cpu, 0x80012010u);
    EXPECT_EQ(g_psx_irq_quick.quick, quick0 + 5) << "the early-out finished them";
    EXPECT_EQ(fast_none(), none0 + 5);
    EXPECT_EQ(entries(), entry0 + 5);
    // The early-out has to advance the maintenance count too, since the host poll is timed by it;
    // five checks make five ticks.
    EXPECT_EQ(psx_interrupt_fast_maintenance(), ticks0 + 5);
    // SetUp left pc at 0, and a check with nothing to deliver must not redirect it.
    EXPECT_EQ(cpu.pc, 0u);

    // The 16384th quiet check polls the host services: the full path runs it.
    g_psx_irq_quick.ticks = 16383u;
    // Ticks stand at 16383, so the next check brings them to 16384 and must leave the quick
    // counter alone. It still counts as a check that found nothing, which makes six with the five
    // above. The check after that is quick again.
    const uint64_t quick1 = g_psx_irq_quick.quick;
    psx_check_interrupts_at(&cpu, 0x80012010u);
    EXPECT_EQ(g_psx_irq_quick.quick, quick1);
    EXPECT_EQ(psx_interrupt_fast_maintenance(), 16384u);
    EXPECT_EQ(fast_none(), none0 + 6);
    psx_check_interrupts_at(&cpu, 0x80012010u);
    EXPECT_EQ(g_psx_irq_quick.quick, quick1 + 1);
}

TEST_F(QuietCheck, anything_to_do_takes_the_full_check) {
    // Arm sets one reason for the full check and disarm takes it away. In the first row SR is 0,
    // so the interrupt could not be taken, yet the bit set in both i_stat and i_mask is enough to
    // refuse the early-out.
    struct Case {
        const char* what;
        void (*arm)(CPUState*);
        void (*disarm)(CPUState*);
    } cases[] = {
        {"masked pending bit", [](CPUState* c) { i_stat = 1u; c->cop0[PSX_CPU_SR] = 0; },
         [](CPUState*) { i_stat = 0; }},
        {"enabled software interrupt", [](CPUState* c) { c->cop0[PSX_CPU_SR] = 0x100u; c->cop0[PSX_CPU_CAUSE] = 0x100u; },
         [](CPUState* c) { c->cop0[PSX_CPU_CAUSE] = 0; }},
        {"the idle detector watching", [](CPUState*) { g_psx_irq_quick.gate |= PSX_IRQ_GATE_IDLE_WATCH; },
         [](CPUState*) { g_psx_irq_quick.gate &= ~PSX_IRQ_GATE_IDLE_WATCH; }},
        {"time frozen", [](CPUState*) { g_psx_guest_time_frozen = 1; }, [](CPUState*) { g_psx_guest_time_frozen = 0; }},
        {"a read-only debug request waiting", [](CPUState*) { g_debug_request_quick = 1; },
         [](CPUState*) { g_debug_request_quick = 0; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        cpu.cop0[PSX_CPU_SR] = 0x401u;
        k.arm(&cpu);
        const uint64_t quick0 = g_psx_irq_quick.quick;
        psx_check_interrupts_at(&cpu, 0x80012010u);
        EXPECT_EQ(g_psx_irq_quick.quick, quick0);
        k.disarm(&cpu);
        // The first two rows overwrite SR, and their disarm functions clear just i_stat or CAUSE,
        // so SR is set again before the quiet check.
        cpu.cop0[PSX_CPU_SR] = 0x401u;
        psx_check_interrupts_at(&cpu, 0x80012010u);
        // The baseline dates from before the armed check, so a total of exactly one more says both
        // that the armed check added nothing and that this one did.
        EXPECT_EQ(g_psx_irq_quick.quick, quick0 + 1) << "quiet again once disarmed";
    }
}

// The switch alone costs no early-out: only the detector's watch window
// (opened by the device service) sends block ends to the full check.
TEST_F(QuietCheck, idle_skip_alone_keeps_the_early_out) {
    const uint64_t window_at = g_idle_window_at;
    // The largest 64-bit value puts the start of the window out of the clock's reach, so the
    // switch is on but the detector does not begin to watch. TearDown does not restore this
    // global, hence the line at the end of the test.
    g_idle_window_at = ~0ull;
    for (int32_t sw : {1, -1}) {
        SCOPED_TRACE(sw);
        g_idle_skip_enabled = sw;
        const uint64_t quick0 = g_psx_irq_quick.quick;
        for (int i = 0; i < 5; i++) psx_check_interrupts_at(&cpu, 0x80012010u);
        EXPECT_EQ(g_psx_irq_quick.quick, quick0 + 5);
    }
    g_idle_skip_enabled = 0;
    g_idle_window_at = window_at;
}

TEST_F(QuietCheck, a_raised_interrupt_is_delivered_right_after_quiet_checks) {
    g_test_bios_cfg.loop_limit = 1;
    psx_dispatch(&cpu, 0xBFC00000u);  // vectors, interrupts enabled
    // Emptied after the boot run, so that handler_entries counts just what the checks below
    // deliver.
    g_test_bios_log = TestBiosLog{};
    psx_check_interrupts_at(&cpu, 0x80012010u);
    EXPECT_EQ(g_test_bios_log.handler_entries, 0u);
    EXPECT_EQ(g_psx_irq_quick.gate, 0u);
    // Raised after a quiet check at the same address, so an early-out that held on to its earlier
    // answer would miss it.
    psx_irq_raise(3, 0);
    psx_check_interrupts_at(&cpu, 0x80012010u);
    EXPECT_EQ(g_test_bios_log.handler_entries, 1u);
    EXPECT_EQ(g_psx_irq_quick.gate, 0u) << "the handler has returned";
    // One more quick check after the delivery shows that the handler left nothing pending and no
    // gate bit set.
    const uint64_t quick0 = g_psx_irq_quick.quick;
    psx_check_interrupts_at(&cpu, 0x80012010u);
    EXPECT_EQ(g_psx_irq_quick.quick, quick0 + 1);
}

// Translated code reads bit 0 of the gate as "a handler runs" and, with
// interrupts off in SR, finishes such block ends itself; other reasons for
// the full path must keep to other bits.
TEST_F(QuietCheck, a_running_handler_alone_sets_bit_0_of_the_gate) {
    g_test_bios_cfg.loop_limit = 1;
    psx_dispatch(&cpu, 0xBFC00000u);
    g_test_bios_log = TestBiosLog{};
    psx_irq_raise(3, 0);
    psx_check_interrupts_at(&cpu, 0x80012010u);
    ASSERT_EQ(g_test_bios_log.handler_entries, 1u);
    // Compared with exactly 1 rather than masked, so another gate bit set during the handler fails
    // the test as well.
    EXPECT_EQ(g_test_bios_log.handler_gate[0], 1u);
    EXPECT_EQ(g_test_bios_log.handler_sr[0] & 1u, 0u) << "the handler runs with interrupts off";
    EXPECT_EQ(g_psx_irq_quick.gate, 0u) << "the handler has returned";
}

TEST_F(QuietCheck, open_cycles_are_committed_before_the_test) {
    const uint64_t t0 = psx_get_cycle_count();
    // Nine open cycles stay below the limit of 64, so a full batch cannot be what commits them;
    // the check must. The clock then reads t0 + 9, with nothing lost or counted twice.
    g_psx_cyc_batch = 9;
    g_psx_cyc_batch_limit = 64;
    psx_check_interrupts_at(&cpu, 0x80012010u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_get_cycle_count(), t0 + 9);
}

// ---- stores and byte loads ----

class QuickBus : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        unsetenv("PSX_LOAD_DELAY");
        unsetenv("PSX_POLL_PROOF");
        // Has to follow the two unsetenv calls: it drops the remembered switches, and the next
        // load reads them from the environment as it then stands.
        psx_loads_reset_switches_for_tests();
        coreb_reset_clock();
        coreb_use_quiet_devices();
        coreb_reset_bus(false);
        coreb_init_cpu(&cpu);
        psx_devices_service_to_now();
        dirty_ram_guard_reset_for_tests();
    }
    void TearDown() override {
        // The tests clear these themselves. Doing it here as well covers one that ends before its
        // own cleanup.
        g_overlay_flush_pending_cycles = nullptr;
        g_psx_render_pass_active = 0;
        memory_set_sr_ptr(nullptr);
        dirty_ram_guard_reset_for_tests();
        unsetenv("PSX_POLL_PROOF");
        psx_loads_reset_switches_for_tests();
        coreb_reset_clock();
    }
    // Takes an offset into RAM, not a guest address. The copy allows offsets that are not
    // word-aligned, which the inline store test needs for its half and byte rows.
    static uint32_t ram32(uint32_t off) {
        uint32_t v;
        std::memcpy(&v, g_psx_ram + off, 4);
        return v;
    }
};

// Kept outside the tests because the hook is a plain function pointer, and a lambda that converts
// to one cannot capture a local.
int s_flushes;

TEST_F(QuickBus, plain_stores_land_and_count_like_hooked_ones) {
    const uint64_t n0 = g_guest_store_count;
    // The three stores use three views of the same RAM, with top digits 8, A and 0, and all must
    // arrive at their plain offset.
    psx_write_word(0x80001000u, 0x11223344u);
    psx_write_half(0xA0001004u, 0xAABBCCDDu);  // only the low half lands
    psx_write_byte(0x00001007u, 0x1FFu);
    EXPECT_EQ(ram32(0x1000u), 0x11223344u);
    // The half leaves bytes DD CC at 0x1004, 0x1006 stays 0, and the byte store cuts 0x1FF to FF
    // at 0x1007, which reads back as 0xFF00CCDD.
    EXPECT_EQ(ram32(0x1004u), 0xFF00CCDDu);
    EXPECT_EQ(g_guest_store_count, n0 + 3);
}

TEST_F(QuickBus, an_armed_store_observer_sees_every_store) {
    g_overlay_flush_pending_cycles = [] { s_flushes++; };
    s_flushes = 0;
    psx_write_word(0x80001000u, 1);
    psx_write_half(0x80001004u, 2);
    psx_write_byte(0x80001006u, 3);
    EXPECT_EQ(s_flushes, 3);
    EXPECT_EQ(ram32(0x1000u), 1u);
    g_overlay_flush_pending_cycles = nullptr;

    // A render pass routes guest stores through its store policy, which
    // applies RAM stores to the live array (the transaction restores it).
    g_psx_render_pass_active = 1;
    psx_write_word(0x80001010u, 0x55u);
    psx_write_byte(0x80001014u, 0x66u);
    g_psx_render_pass_active = 0;
    EXPECT_EQ(ram32(0x1010u), 0x55u);
    EXPECT_EQ(ram32(0x1014u), 0x66u);
    psx_write_word(0x80001010u, 0);
    psx_write_word(0x80001014u, 0);

    // With the cache isolated, stores go to the cache, not RAM.
    uint32_t sr = 0x10000u;
    memory_set_sr_ptr(&sr);
    psx_write_word(0x80001020u, 0x77u);
    // The bus holds a pointer to the local sr, so it must be dropped before the function returns.
    memory_set_sr_ptr(nullptr);
    EXPECT_EQ(ram32(0x1020u), 0u);
}

TEST_F(QuickBus, text_image_stores_are_noted_only_inside_the_image) {
    static uint8_t image[0x2000];
    std::memset(image, 0, sizeof image);
    // RAM and image start out equal, so a page becomes modified just by a store whose bytes differ
    // from the image.
    std::memset(g_psx_ram + 0x20000u, 0, sizeof image);
    dirty_ram_register_text_image(0x20000u, image, sizeof image);
    EXPECT_EQ(g_dirty_ram_text_note_lo, 0x20000u);
    EXPECT_EQ(g_dirty_ram_text_note_hi, 0x22000u);
    // Pages are 4 KiB with 32 of them to a bitmap word. Offset 0x20000 is page 32, hence word 1
    // bit 0, and 0x21000 is page 33, hence bit 1 of the same word.
    const uint32_t word = (0x20000u >> 12) >> 5;
    const uint32_t p0 = 1u << ((0x20000u >> 12) & 31), p1 = 1u << ((0x21000u >> 12) & 31);
    psx_write_word(0x8001FFFCu, 0xFFFFFFFFu);  // just below
    psx_write_word(0x80022000u, 0xFFFFFFFFu);  // just above
    psx_write_byte(0x80020010u, 0);            // same as the image
    // Two differing stores outside and one equal store inside must all leave the bits clear, so
    // both the range and the content are tested.
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(word) & (p0 | p1), 0u);
    // The mask turns the address into 0x8001FFFE, so the two bytes end right where the image
    // begins.
    psx_write_half(0x8001FFFFu & ~1u, 0);  // below, no difference
    psx_write_byte(0x80021FFFu, 0x5Au);    // last byte of the image
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(word) & (p0 | p1), p1);
    psx_write_word(0x80020000u, 0x1u);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(word) & p0, p0);
    dirty_ram_guard_reset_for_tests();
    EXPECT_EQ(g_dirty_ram_text_note_hi, 0u);
}

// The plain RAM store native code makes itself: it lands exactly as the bus
// store would, and it steps aside (changing nothing) whenever the bus would
// do more than write and count.
void other_store(uint32_t, uint32_t) {}

TEST_F(QuickBus, inline_ram_store_lands_like_the_bus_or_leaves_the_store_to_it) {
    struct Case {
        const char* name;
        uint32_t addr, width;
        void (*arm)(CPUState*);  // null: nothing set
        bool inline_ok;
    };
    static void (*const nothing)(CPUState*) = nullptr;
    // The observer rows arm one condition each, so a failure names its cause. The page rows use
    // page 0x100, which is bit 0 of bitmap word 0x100 >> 5 = 8. Address 0x80100ABC lies inside
    // that page and 0x80101000 in the next, which must stay unaffected.
    const Case cases[] = {
        {"plain word", 0x80100000u, 4, nothing, true},
        {"plain half, uncached view", 0xA0100006u, 2, nothing, true},
        {"plain byte, user view", 0x00100009u, 1, nothing, true},
        {"top of 2 MiB", 0x801FFFFCu, 4, nothing, true},
        {"guarded word", 0x80079D44u, 4, nothing, false},
        {"half at the guarded word", 0x80079D44u, 2, nothing, true},
        {"kernel area", 0x8000FFFCu, 4, nothing, false},
        {"scratchpad", 0x1F800010u, 4, nothing, false},
        {"I/O", 0x1F801070u, 4, nothing, false},
        {"cache control", 0xFFFE0130u, 4, nothing, false},
        {"cache isolated", 0x80100000u, 4, [](CPUState* c) { c->cop0[PSX_CPU_SR] |= 0x10000u; }, false},
        {"render pass", 0x80100000u, 1, [](CPUState*) { g_psx_render_pass_active = 1; }, false},
        {"overlay cycles pending", 0x80100000u, 4,
         [](CPUState*) { g_overlay_flush_pending_cycles = [] { ++s_flushes; }; }, false},
        {"shadow verifier", 0x80100000u, 4, [](CPUState*) { g_ls_mode = 1; }, false},
        {"data-shard capture", 0x80100000u, 1, [](CPUState*) { g_ds_recording = 1; }, false},
        {"card writes armed", 0x80100000u, 4, [](CPUState*) { g_card_data_writes_armed = 1; }, false},
        {"write trace armed", 0x80100000u, 4, [](CPUState*) { g_debug_wtrace_store_armed = 1; }, false},
        {"parity watch", 0x80100000u, 4, [](CPUState*) { g_parity_trace_store_watch = 1; }, false},
        {"DMA", 0x80100000u, 4, [](CPUState*) { g_dma_exec_depth = 1; }, false},
        {"host store", 0x80100000u, 4, [](CPUState*) { g_host_store_depth = 1; }, false},
        {"executed page", 0x80100000u, 4, [](CPUState*) { g_dirty_ram_exec_page_bitmap[0x100 >> 5] |= 1u; }, false},
        {"watched page", 0x80100ABCu, 4, [](CPUState*) { overlay_watch_bitmap[0x100 >> 5] |= 1u; }, false},
        {"executed page next door", 0x80101000u, 4,
         [](CPUState*) { g_dirty_ram_exec_page_bitmap[0x100 >> 5] |= 1u; }, true},
        {"reference text", 0x80100000u, 4,
         [](CPUState*) {
             // The word at 0x100000 covers bytes up to 0x100003, so just its last byte touches
             // this range. A test of the start address alone would miss the overlap.
             g_dirty_ram_text_note_lo = 0x100003u;
             g_dirty_ram_text_note_hi = 0x100010u;
         },
         false},
        {"just past the reference text", 0x80100010u, 4,
         [](CPUState*) {
             // The upper bound is exclusive: a store that begins at 0x100010 is already outside.
             g_dirty_ram_text_note_lo = 0x100000u;
             g_dirty_ram_text_note_hi = 0x100010u;
         },
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Started afresh for each row, because the isolated-cache row changes SR in the context
        // itself.
        coreb_init_cpu(&cpu);
        if (k.arm) k.arm(&cpu);
        const psx_bus_write_fn bus = k.width == 4 ? cpu.write_word : k.width == 2 ? cpu.write_half : cpu.write_byte;
        const uint32_t off = k.addr & g_psx_ram_mask;
        // Keeps the memset below away from rows that are not RAM. Masking 0x1F800010 would
        // otherwise yield a valid RAM offset and overwrite unrelated bytes.
        const bool in_ram = !(k.addr & 0x1F800000u) && k.addr <= 0xBFFFFFFFu;
        // The filler also exposes a store that is too wide: after the byte row the word must read
        // 0xEEEEEE78.
        if (in_ram) std::memset(g_psx_ram + off, 0xEE, 4);
        const uint64_t n0 = g_guest_store_count;
        // The value is cut to the store's width, 0x5678 for a half and 0x78 for a byte. Width 4 is
        // handled apart because shifting a 32-bit value by 32 is undefined.
        const int got = psx_ram_store_inline_(&cpu, bus, k.addr, 0x12345678u & (k.width == 4 ? ~0u : (1u << 8 * k.width) - 1u),
                                              k.width);
        EXPECT_EQ(got != 0, k.inline_ok);
        if (k.inline_ok) {
            const uint32_t inl = ram32(off);
            std::memset(g_psx_ram + off, 0xEE, 4);
            bus(k.addr, 0x12345678u);
            EXPECT_EQ(inl, ram32(off)) << "the bus writes the same bytes";
            EXPECT_EQ(g_guest_store_count, n0 + 2) << "and both count";
            // Another bus function than the bus's own one: left to it.
            EXPECT_EQ(psx_ram_store_inline_(&cpu, other_store, k.addr, 0, k.width), 0);
        } else {
            EXPECT_EQ(g_guest_store_count, n0) << "nothing counted";
            if (in_ram) {
                EXPECT_EQ(ram32(off), 0xEEEEEEEEu) << "nothing written";
            }
        }
        // Everything a row may have armed is cleared whichever row ran; a leftover would make the
        // next rows refuse for the wrong reason.
        g_psx_render_pass_active = 0;
        g_overlay_flush_pending_cycles = nullptr;
        g_ls_mode = 0;
        g_ds_recording = 0;
        g_card_data_writes_armed = 0;
        g_debug_wtrace_store_armed = 0;
        g_parity_trace_store_watch = 0;
        g_dma_exec_depth = 0;
        g_host_store_depth = 0;
        g_dirty_ram_exec_page_bitmap[0x100 >> 5] = 0;
        overlay_watch_bitmap[0x100 >> 5] = 0;
        g_dirty_ram_text_note_lo = g_dirty_ram_text_note_hi = 0;
    }
}

// Load state to start from: rt and mask are passed as arguments, slot_count goes into
// load_stall[slot], and the rest is copied into the CPU fields.
struct ByteLoadState {
    uint8_t pending, slot, slot_count, stalled;
    uint32_t rt, mask, last;
};

TEST_F(QuickBus, inline_byte_load_matches_the_function_exactly) {
    const ByteLoadState states[] = {
        {PSX_NO_REG, 0, 0, PSX_NO_REG, 8, 1u << 9, 5},   // nothing in flight
        {8, 0, 0, PSX_NO_REG, 8, 1u << 9, 5},            // same register in flight
        {9, 0, 0, 3, 8, 1u << 9 | 1u, 5},                // other register in flight
        {PSX_NO_REG, 4, 3, 4, 10, 1u << 4, 5},           // shadow left in the slot
        {12, 12, 2, 12, 12, 1u << 12 | 1u << 13, 0},     // scratchpad-timed load before
        {PSX_NO_REG, 0, 0, PSX_NO_REG, 0, 0, 5},         // into r0
    };
    // The top bit of the byte is set, so a sign-extending load would return 0xFFFFFFC3 instead of
    // 0xC3.
    g_psx_ram[0x3456u] = 0xC3u;
    for (const char* delay : {"1", "0"}) {
        setenv("PSX_LOAD_DELAY", delay, 1);
        psx_loads_reset_switches_for_tests();
        psx_load_delay_enabled();
        // The function reads the poll switch on its first call.
        (psx_cyc_load_byte)(&cpu, 0x80003456u, 8, 0);
        for (const ByteLoadState& s : states) {
            SCOPED_TRACE(testing::Message() << "delay " << delay << " rt " << s.rt << " pending " << (int)s.pending);
            CPUState a{}, b{};
            coreb_init_cpu(&a);
            // Gives neighbouring registers different stall counts, so touching the wrong one shows
            // in the final comparison. The chosen slot is overwritten afterwards.
            for (int r = 0; r < 33; r++) a.load_stall[r] = (uint8_t)(r % 3);
            a.pending_load = s.pending;
            a.stall_slot = s.slot;
            a.load_stall[s.slot] = s.slot_count;
            a.stalled_reg = s.stalled;
            a.last_load_time = s.last;
            b = a;
            const uint64_t t0 = psx_get_cycle_count();
            const uint32_t va = psx_cyc_load_byte_inline_(&a, 0x80003456u, s.rt, s.mask);
            const uint64_t ca = psx_get_cycle_count() - t0;
            // The parentheses keep a function-like macro of this name from expanding, so this
            // calls the function itself.
            const uint32_t vb = (psx_cyc_load_byte)(&b, 0x80003456u, s.rt, s.mask);
            // Both loads run on one clock, so the first one's cost is subtracted. If the clock
            // stood at t0 + 16 and ca were 8, cb would be 8.
            const uint64_t cb = psx_get_cycle_count() - t0 - ca;
            EXPECT_EQ(va, 0xC3u);
            EXPECT_EQ(vb, 0xC3u);
            EXPECT_EQ(ca, cb);
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        }
    }
}

TEST_F(QuickBus, byte_loads_with_poll_proof_or_outside_ram_take_the_function) {
    setenv("PSX_POLL_PROOF", "11", 1);
    psx_loads_reset_switches_for_tests();
    (psx_cyc_load_byte)(&cpu, 0x80000000u, 8, 0);  // reads the switches
    // Discards the load state left by the priming call, which could otherwise change the measured
    // cost.
    coreb_init_cpu(&cpu);
    uint64_t t0 = psx_get_cycle_count();
    psx_cyc_load_byte(&cpu, 0x80000010u, 8, 0);
    EXPECT_EQ(psx_get_cycle_count() - t0, 1u + 7u + 11u) << "issue, access, poll proof";

    unsetenv("PSX_POLL_PROOF");
    psx_loads_reset_switches_for_tests();
    (psx_cyc_load_byte)(&cpu, 0x80000000u, 8, 0);
    coreb_init_cpu(&cpu);
    // With the first RAM bytes at zero, a scratchpad load wrongly sent to RAM offset 5 would
    // return 0 and not 0x9A.
    std::memset(g_psx_ram, 0, 16);
    psx_write_byte(0x1F800005u, 0x9Au);  // scratchpad
    t0 = psx_get_cycle_count();
    EXPECT_EQ(psx_cyc_load_byte(&cpu, 0x1F800005u, 8, 0), 0x9Au);
    EXPECT_EQ(psx_get_cycle_count() - t0, 1u) << "scratchpad: the issue cycle only";
}

}  // namespace
