// The precision shadow's storage: address mapping and mirrors, generations
// and their wrap, suppression with one deferred invalidation, switches,
// reconcile and the integer-match windows, checkpoints and their journal,
// capture and restore, and the getters' index checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "pgxp_test_util.h"
#include "runtime/gpu/pgxp.h"

using namespace pgxpt;

namespace {

class PgxpShadow : public PgxpTest {};

TEST_F(PgxpShadow, mirrors_of_a_word_share_one_slot_and_io_has_none) {
    vertex_at(0x80012344u, xy(10, 20), fx(10.5), fx(20.25), 7);
    // The four addresses are the KSEG0, KUSEG and KSEG1 views of one RAM word, and its mirror 2
    // MiB higher (0x200000 + 0x12344).
    for (uint32_t a : {0x80012344u, 0x00012344u, 0xA0012344u, 0x80212344u}) {
        const Shadow s = mem(a);
        SCOPED_TRACE(::testing::Message() << std::hex << a);
        ASSERT_TRUE(s.exists);
        EXPECT_EQ(s.current, 1);
        EXPECT_EQ(s.x, fx(10.5));
        EXPECT_EQ(s.z, 7);
    }
    vertex_at(0x1F800004u, xy(1, 2), fx(1.5), fx(2.5), 0);
    // The scratchpad slot is reached through its KSEG0 address too, not only through the one that
    // was written.
    EXPECT_EQ(mem(0x9F800004u).x, fx(1.5));
    EXPECT_EQ(mem(0x1F800404u).exists, false) << "beyond the 1 KiB scratchpad";
    EXPECT_FALSE(mem(0x1F801000u).exists);
    EXPECT_TRUE(mem(0x00800000u).exists) << "mod window";
    EXPECT_TRUE(mem(0x1F000000u).exists) << "expansion window";
    EXPECT_FALSE(mem(0x1FC00000u).exists) << "ROM";
}

TEST_F(PgxpShadow, invalidate_all_stales_every_shadow_without_touching_it) {
    vertex_at(0x80001000u, xy(3, 4), fx(3.5), fx(4.5), 9);
    const uint32_t g = pgxp_test_generation();
    // Invalidation only moves the generation count on. A slot is current while its stamp equals
    // the count, so one increment makes all of them stale without walking the tables.
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), g + 1);
    const Shadow s = mem(0x80001000u);
    EXPECT_EQ(s.current, 0);
    EXPECT_EQ(s.x, fx(3.5)) << "bytes unchanged";
    // vertex_at goes through GTE register 14 (SXY2), so that register's shadow was current as well
    // and has to go stale with the memory slot.
    EXPECT_EQ(gte(14).current, 0);
}

TEST_F(PgxpShadow, invalidations_inside_suppression_run_once_at_the_last_end) {
    const uint32_t g = pgxp_test_generation();
    EXPECT_EQ(pgxp_suppress_begin(), 0);
    EXPECT_EQ(pgxp_suppress_begin(), 0);
    EXPECT_EQ(pgxp_test_active(), 0);
    // Both calls are only remembered while suppressed. They collapse into a single increment, so
    // the count goes from g to g + 1 at the outermost end, not to g + 2.
    pgxp_invalidate_all();
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), g);
    EXPECT_EQ(pgxp_suppress_end(), 1) << "one level left";
    EXPECT_EQ(pgxp_test_generation(), g);
    EXPECT_EQ(pgxp_suppress_end(), 1) << "restored active flag";
    EXPECT_EQ(pgxp_test_generation(), g + 1);
    EXPECT_EQ(pgxp_test_active(), 1);
    // An unmatched end must neither lower the depth below zero nor run the deferred invalidation a
    // second time.
    EXPECT_EQ(pgxp_suppress_end(), 0) << "no open level";
    EXPECT_EQ(pgxp_test_generation(), g + 1);
}

TEST_F(PgxpShadow, generation_wrap_zeroes_every_table_and_restarts_at_one) {
    // The next increment would overflow to 0. Restarting at 1 without zeroing would let a slot
    // stamped 1 long ago count as current again.
    pgxp_test_set_generation(0xFFFFFFFFu);
    vertex_at(0x80002000u, xy(5, 6), fx(5.5), fx(6.5), 3);
    // vertex_in fills a general register, so the wrap is checked on the memory, general-register
    // and GTE tables alike.
    vertex_in(T0, xy(5, 6), fx(5.5), fx(6.5), 3);
    ASSERT_EQ(mem(0x80002000u).current, 1);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    const Shadow s = mem(0x80002000u);
    EXPECT_EQ(s.current, 0);
    EXPECT_EQ(s.word, 0u) << "zeroed, not just stale";
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(gpr(T0).x, 0);
    EXPECT_EQ(gte(14).word, 0u);
}

TEST_F(PgxpShadow, switches_invalidate_only_on_a_change) {
    const uint32_t g = pgxp_test_generation();
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_test_generation(), g) << "already on";
    pgxp_set_projection_tracking(0);
    EXPECT_EQ(pgxp_test_generation(), g);
    // A nonzero argument is stored as 1, so 5 reads back as 1 and counts as one change.
    pgxp_set_projection_tracking(5);
    EXPECT_EQ(pgxp_projection_tracking(), 1);
    EXPECT_EQ(pgxp_test_generation(), g + 1);
    pgxp_set_projection_tracking(0);
    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_active(), 0);
    const uint32_t off = pgxp_test_generation();
    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_test_generation(), off) << "off while off";
    // Switching on again has to invalidate: shadows kept from before the off period may no longer
    // describe what the game has written since.
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_test_generation(), off + 1);
    EXPECT_EQ(pgxp_active(), 1);
    // Enabling inside suppression defers the invalidation and stays inactive.
    pgxp_set_enabled(0);
    pgxp_suppress_begin();
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_active(), 0);
    const uint32_t before_end = pgxp_test_generation();
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_active(), 1);
    EXPECT_EQ(pgxp_test_generation(), before_end + 1);
}

TEST_F(PgxpShadow, reconcile_keeps_the_unchanged_half_only) {
    // Slot word 0x00050010; the game's LW reads 0x00060010 (high half changed).
    vertex_at(0x80003000u, 0x00050010u, fx(16.25), fx(5.75), 40);
    // Opcode 0x23 is LW. The low halves agree (0x0010), so x = 16.25 survives; the high halves
    // differ (5 against 6), so y is dropped, and depth with it because it belongs to the complete
    // vertex.
    psx_pgxp_load(nullptr, I(0x23, 0, T0, 0), 0x80003000u, 0x00060010u);
    const Shadow r = gpr(T0);
    EXPECT_EQ(r.current, 1);
    EXPECT_EQ(r.word, 0x00060010u);
    EXPECT_EQ(r.flags, PGXP_X_VALID) << "y, depth and projection dropped";
    EXPECT_EQ(r.x, fx(16.25));
    EXPECT_EQ(mem(0x80003000u).word, 0x00060010u) << "the slot follows the loaded word";
}

TEST_F(PgxpShadow, invalidate_word_stales_one_slot_while_active) {
    vertex_at(0x80004000u, xy(1, 1), fx(1.5), fx(1.5), 1);
    vertex_at(0x80004004u, xy(1, 1), fx(1.5), fx(1.5), 1);
    // The KUSEG address must reach the slot that was written through KSEG0, and the neighbouring
    // word must stay current.
    pgxp_invalidate_word(0x00004000u);
    EXPECT_EQ(mem(0x80004000u).current, 0);
    EXPECT_EQ(mem(0x80004004u).current, 1);
    // Unlike pgxp_invalidate_all, a single-word invalidation is dropped during suppression and not
    // made up for when it ends.
    pgxp_suppress_begin();
    pgxp_invalidate_word(0x00004004u);
    pgxp_suppress_end();
    EXPECT_EQ(mem(0x80004004u).current, 1) << "nothing while suppressed";
}

// The integer-match test and the tolerance as the vertex lookup applies them.
TEST_F(PgxpShadow, match_windows_and_tolerance) {
    struct Case {
        double precise;
        bool preserve;
        float tolerance;
        int want;  // 2 accepted, 0 integer position
    };
    // For the half 10 the plain window takes 10.0 to 10.99 and refuses 9.99 and 11.0; with
    // preserve it takes 6.1 to 14.9. A tolerance of -1 turns the distance test off, so 10.6 passes
    // there but fails at 0.5, its distance being 0.6.
    const Case cases[] = {
        {10.0, false, -1, 2},  {10.99, false, -1, 2}, {9.99, false, -1, 0}, {11.0, false, -1, 0},
        {6.1, true, -1, 2},    {14.9, true, -1, 2},   {5.9, true, -1, 0},   {15.1, true, -1, 0},
        {10.6, false, 0.5f, 0}, {10.6, false, -1, 2}, {10.4, false, 0.5f, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.precise << " preserve " << c.preserve << " tol " << c.tolerance);
        pgxp_set_preserve_projection(c.preserve);
        pgxp_set_tolerance(c.tolerance);
        pgxp_invalidate_all();
        // Half 10 with the high half in range too; a negative precise y
        // around 20 keeps y exact.
        vertex_at(0x80005000u, xy(10, 20), fx(c.precise), fx(20.0), 100);
        int px = 0, py = 0;
        uint16_t pz = 0;
        const int got = pgxp_get_precise_vertex(0x80005000u, xy(10, 20), 10, 20, &px, &py, &pz);
        EXPECT_EQ(got, c.want);
        if (got) {
            EXPECT_EQ(px, fx(c.precise));
            EXPECT_EQ(pz, 100);
        } else {
            // A refusal hands out the integer coordinate in 16.16 form, 10 * 65536 = 655360, so a
            // caller has a usable position either way.
            EXPECT_EQ(px, 10 * 65536);
        }
        // The probe has to reach the same verdict as the full lookup, without handing out a
        // position.
        EXPECT_EQ(pgxp_probe_precise_vertex(0x80005000u, xy(10, 20), 10, 20), c.want);
    }
    // Distance 0.6 fails 0.5 and still hands back the depth.
    pgxp_set_preserve_projection(0);
    pgxp_set_tolerance(0.5f);
    vertex_at(0x80005000u, xy(10, 20), fx(10.6), fx(20.0), 77);
    const uint64_t depth_only = stat(PGXP_STAT_DEPTH_ONLY);
    int px = 0, py = 0;
    uint16_t pz = 0;
    EXPECT_EQ(pgxp_get_precise_vertex(0x80005000u, xy(10, 20), 10, 20, &px, &py, &pz), 0);
    EXPECT_EQ(pz, 77);
    EXPECT_EQ(stat(PGXP_STAT_DEPTH_ONLY), depth_only + 1);
}

TEST_F(PgxpShadow, rounded_half_is_accepted_one_below_to_two_above) {
    // A CPU-mode scalar of 9.01 stored as the half 10 carries the rounded bit.
    pgxp_set_cpu_mode(1);
    // With a tolerance set, 11.99 would be refused for its distance of 1.99 from 10, whatever its
    // rounded bit says.
    pgxp_set_tolerance(-1);
    struct Case {
        double value;
        int16_t half;
        bool rounded;
    };
    // 10.5 lies in the plain window of 10 and needs no bit. 9.01 lies below it and 11.99 above it,
    // so those two depend on the rounded bit.
    const Case cases[] = {{9.01, 10, true}, {11.99, 10, true}, {10.5, 10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        pgxp_invalidate_all();
        vertex_in(T0, static_cast<uint16_t>(c.half), fx(c.value), 0, 0);
        // Opcode 0x09 is ADDIU. Adding 0 to T0 gives T1 a scalar value derived from the vertex's
        // x, which the SH below then stores.
        psx_pgxp_alu(nullptr, I(0x09, T0, T1, 0), static_cast<uint16_t>(c.half), static_cast<uint16_t>(c.half), 0);
        double v = 0;
        ASSERT_EQ(pgxp_test_scalar(1, T1, &v, nullptr), 1);
        // fx cuts the value to 16.16, so the scalar is compared with the cut value: 9.01 becomes
        // 590479 / 65536.
        EXPECT_DOUBLE_EQ(v, fx(c.value) / 65536.0);
        psx_pgxp_store(nullptr, I(0x29, 0, T1, 0), 0x80006000u, static_cast<uint16_t>(c.half));
        const Shadow s = mem(0x80006000u);
        EXPECT_EQ((s.flags & PGXP_X_ROUNDED) != 0, c.rounded);
        EXPECT_EQ(s.x, fx(c.value));
        // With an exact high half stored beside it the lookup takes the
        // vertex: 11.99 for 10 only passes through the rounded window.
        psx_pgxp_alu(nullptr, I(0x0F, 0, T2, 0), 0, 0, 0);
        psx_pgxp_store(nullptr, I(0x29, 0, T2, 2), 0x80006002u, 0);
        EXPECT_EQ(pgxp_probe_precise_vertex(0x80006000u, static_cast<uint16_t>(c.half), c.half, 0), 2);
    }
    // 12.0 for 10 is outside the scalar window: SH falls back to the
    // register's x without a rounded bit, and the lookup refuses it.
    pgxp_invalidate_all();
    vertex_in(T0, 10, fx(12.0), 0, 0);
    psx_pgxp_alu(nullptr, I(0x09, T0, T1, 0), 10, 10, 0);
    psx_pgxp_store(nullptr, I(0x29, 0, T1, 0), 0x80006000u, 10);
    psx_pgxp_alu(nullptr, I(0x0F, 0, T2, 0), 0, 0, 0);
    psx_pgxp_store(nullptr, I(0x29, 0, T2, 2), 0x80006002u, 0);
    // One comparison checks two bits: X_VALID has to be set and X_ROUNDED has to be clear.
    EXPECT_EQ(mem(0x80006000u).flags & (PGXP_X_VALID | PGXP_X_ROUNDED), PGXP_X_VALID);
    EXPECT_EQ(pgxp_probe_precise_vertex(0x80006000u, 10, 10, 0), 0);
}

TEST_F(PgxpShadow, checkpoint_journals_each_slot_once_and_rolls_back) {
    vertex_at(0x80007000u, xy(2, 3), fx(2.5), fx(3.5), 11);
    const uint32_t g = pgxp_test_generation();
    // The return value is the depth before the call: 0 for the outermost checkpoint, 1 for the
    // nested one below.
    EXPECT_EQ(pgxp_checkpoint_begin(), 0);
    // Only the state before the first write is needed for the undo. The slot takes 4.5, 5.5 and
    // 6.5 in turn, and one journal entry is enough to bring back 2.5.
    for (int k = 0; k < 3; ++k) vertex_at(0x80007000u, xy(4 + k, 3), fx(4.5 + k), fx(3.5), 12);
    EXPECT_EQ(pgxp_test_journal_entries(), 1u);
    vertex_at(0x1F800010u, xy(1, 1), fx(1.5), fx(1.5), 1);
    EXPECT_EQ(pgxp_test_journal_entries(), 2u);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), g + 1);
    // Nested levels only count.
    EXPECT_EQ(pgxp_checkpoint_begin(), 1);
    // The inner rollback only closes its level. Both journal entries must survive it, because the
    // outer rollback still needs them.
    pgxp_checkpoint_rollback();
    EXPECT_EQ(pgxp_test_journal_entries(), 2u);
    pgxp_checkpoint_rollback();
    // The count itself goes back from g + 1 to g, which makes slots stamped g current again
    // although an invalidation ran in between.
    EXPECT_EQ(pgxp_test_generation(), g);
    const Shadow s = mem(0x80007000u);
    EXPECT_EQ(s.current, 1);
    EXPECT_EQ(s.word, xy(2, 3));
    EXPECT_EQ(s.x, fx(2.5));
    EXPECT_EQ(s.z, 11);
    EXPECT_EQ(gte(14).word, xy(2, 3)) << "register stores copied back";
    pgxp_checkpoint_rollback();  // depth 0: nothing
    EXPECT_EQ(mem(0x80007000u).x, fx(2.5));
}

TEST_F(PgxpShadow, lossy_checkpoint_invalidates_at_rollback_or_when_suppression_ends) {
    vertex_at(0x80008000u, xy(2, 3), fx(2.5), fx(3.5), 11);
    // A journal that cannot grow makes the checkpoint lossy.
    pgxp_checkpoint_begin();
    pgxp_test_fail_allocations(100);
    // The loop writes 70000 different words, each needing its own journal entry, which is more
    // than the journal holds without growing. The range starts at 0x80100000 and so stays clear of
    // the slot checked below.
    for (uint32_t a = 0; a < 70000; ++a) vertex_at(0x80100000u + 4 * a, xy(1, 1), fx(1.5), fx(1.5), 1);
    pgxp_test_fail_allocations(0);
    const uint32_t g = pgxp_test_generation();
    pgxp_checkpoint_rollback();
    // With an incomplete journal the old contents cannot be rebuilt, so the rollback moves the
    // count on rather than back. That also stales 0x80008000, which the loop did not write.
    EXPECT_EQ(pgxp_test_generation(), g + 1) << "everything stale";
    EXPECT_EQ(mem(0x80008000u).current, 0);

    // Restored suppression: shadows stay current until it ends.
    vertex_at(0x80008000u, xy(2, 3), fx(2.5), fx(3.5), 11);
    pgxp_suppress_begin();
    pgxp_checkpoint_begin();
    // The checkpoint was opened at suppression depth 1. That level is closed here so that the
    // shadow is active and the writes below reach the journal.
    pgxp_suppress_end();
    pgxp_test_fail_allocations(100);
    for (uint32_t a = 0; a < 70000; ++a) vertex_at(0x80100000u + 4 * a, xy(1, 1), fx(1.5), fx(1.5), 1);
    pgxp_test_fail_allocations(0);
    pgxp_suppress_begin();
    pgxp_checkpoint_rollback();
    EXPECT_EQ(pgxp_test_suppress_depth(), 1);
    EXPECT_EQ(pgxp_test_active(), 0);
    // The rollback's invalidation is deferred like any other inside suppression, so the slot stays
    // current until the end call below.
    EXPECT_EQ(mem(0x80008000u).current, 1);
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_active(), 1);
    EXPECT_EQ(mem(0x80008000u).current, 0);
}

TEST_F(PgxpShadow, capture_and_restore_check_address_word_and_generation) {
    vertex_at(0x80009000u, xy(7, 8), fx(7.25), fx(8.5), 5);
    PGXPWordShadowRecord r;
    ASSERT_EQ(pgxp_capture_word_shadow(0x80009000u, xy(7, 8), &r), 1);
    // The record keeps the address without its segment bits, so 0x80009000 is stored as 0x9000.
    EXPECT_EQ(r.address, 0x9000u);
    EXPECT_EQ(r.present, 1u);
    EXPECT_EQ(r.x, fx(7.25));
    PGXPWordShadowRecord other;
    // A word that does not match is no failure: the call returns 1 for an address that has a slot,
    // and present tells whether a matching shadow was found.
    ASSERT_EQ(pgxp_capture_word_shadow(0x80009000u, xy(7, 9), &other), 1);
    EXPECT_EQ(other.present, 0u);
    EXPECT_EQ(pgxp_restore_word_shadow(0x80009000u, xy(7, 9), &other), 0) << "outside a checkpoint";
    EXPECT_EQ(pgxp_capture_word_shadow(0x80009002u, 0, &r), 0) << "unaligned";
    EXPECT_EQ(pgxp_capture_word_shadow(0xC0000000u, 0, &r), 0) << "KSEG2";
    EXPECT_EQ(pgxp_capture_word_shadow(0x1F801000u, 0, &r), 0) << "I/O";
    EXPECT_EQ(pgxp_capture_word_shadow(0x80009000u, 0, nullptr), 0);

    // The record is taken again because the refused captures above were handed the same r.
    pgxp_capture_word_shadow(0x80009000u, xy(7, 8), &r);
    pgxp_checkpoint_begin();
    vertex_at(0x80009000u, xy(1, 1), fx(1.5), fx(1.5), 1);
    EXPECT_EQ(pgxp_restore_word_shadow(0x80009000u, xy(7, 8), &r), 1);
    Shadow s = mem(0x80009000u);
    EXPECT_EQ(s.word, xy(7, 8));
    EXPECT_EQ(s.x, fx(7.25));
    EXPECT_EQ(pgxp_restore_word_shadow(0x80009004u, xy(7, 8), &r), 0) << "another address";
    // The relocating variant drops the demand that the record's address equals the target; the
    // word and the form of the record are still checked.
    EXPECT_EQ(pgxp_restore_relocated_word_shadow(0x80009004u, xy(7, 8), &r), 1);
    EXPECT_EQ(mem(0x80009004u).x, fx(7.25));
    PGXPWordShadowRecord bad = r;
    bad.address = 0x80009000u;  // not in reduced form
    EXPECT_EQ(pgxp_restore_relocated_word_shadow(0x80009004u, xy(7, 8), &bad), 0);
    bad = r;
    // present has to be 0 or 1, so a record holding 2 is refused although its address and word
    // match.
    bad.present = 2;
    EXPECT_EQ(pgxp_restore_word_shadow(0x80009000u, xy(7, 8), &bad), 0);
    // The invalidation moves the count past the one the checkpoint began with, so a record
    // captured from here on is too new to restore.
    pgxp_invalidate_all();
    PGXPWordShadowRecord late;
    pgxp_capture_word_shadow(0x80009000u, xy(7, 8), &late);
    EXPECT_EQ(pgxp_restore_word_shadow(0x80009000u, xy(7, 8), &late), 0) << "generation after the begin";
    EXPECT_EQ(pgxp_restore_word_shadow(0x80009000u, xy(7, 8), nullptr), 0);
    pgxp_checkpoint_rollback();
    s = mem(0x80009000u);
    EXPECT_EQ(s.word, xy(7, 8));
    EXPECT_EQ(mem(0x80009004u).current, 0) << "relocated restore rolled back";
}

TEST_F(PgxpShadow, getters_check_kind_and_index) {
    int cur = 0, flags = 0, x = 0, y = 0;
    uint32_t word = 0;
    int16_t z = 0;
    // Kind 0 is memory, 1 the general registers and 2 the GTE registers. Kind 1 ends at index 33,
    // which is accepted below, and kind 2 refuses 32; an I/O address fails because it has no slot.
    EXPECT_EQ(pgxp_debug_shadow(1, 34, &cur, &word, &flags, &x, &y, &z), 0);
    EXPECT_EQ(pgxp_debug_shadow(2, 32, &cur, &word, &flags, &x, &y, &z), 0);
    EXPECT_EQ(pgxp_debug_shadow(3, 0, &cur, &word, &flags, &x, &y, &z), 0);
    EXPECT_EQ(pgxp_debug_shadow(0, 0x1F801814u, &cur, &word, &flags, &x, &y, &z), 0);
    // Every output pointer is optional, so a caller can ask only whether the index is valid.
    EXPECT_EQ(pgxp_debug_shadow(1, 33, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(pgxp_test_get_gte_sxy(4, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(pgxp_get_gte_sxy_checked(4, 0, 0, nullptr, nullptr), 0);
    pgxp_test_seed_gte_sxy(9, 1, 2, 3, 4, 1);  // ignored
    uint8_t out[16];
    EXPECT_EQ(pgxp_get_gte_projection(7, 0, out), 0);
    EXPECT_EQ(pgxp_test_scalar(1, 99, nullptr, nullptr), 0);
}

TEST_F(PgxpShadow, rings_keep_their_sequence_past_capacity) {
    void* ring = nullptr;
    uint32_t cap = 0;
    const uint64_t seq0 = pgxp_word_miss_ring(&ring, &cap);
    ASSERT_EQ(cap, 8192u);
    // One lookup more than the capacity makes the ring wrap. If seq0 is 0, the last entry has
    // sequence 8192 and lands at 8192 & 8191 = 0, over the oldest one; the mask works because 8192
    // is a power of two.
    for (int k = 0; k < 8193; ++k) pgxp_load_precise_word(0x8000A000u, 0x1234u + k, nullptr, nullptr, nullptr);
    EXPECT_EQ(pgxp_word_miss_ring(&ring, &cap), seq0 + 8193);
    const PGXPWordMiss* m = static_cast<const PGXPWordMiss*>(ring);
    EXPECT_EQ(m[(seq0 + 8192) & 8191].sequence, seq0 + 8192) << "the newest overwrote the oldest";
    EXPECT_EQ(m[(seq0 + 8192) & 8191].reason, 1);
    pgxp_tri_ring(&ring, &cap);
    EXPECT_EQ(cap, 65536u);
    pgxp_store_ring(&ring, &cap);
    EXPECT_NE(ring, nullptr);
    EXPECT_EQ(cap, 262144u);
}

}  // namespace
