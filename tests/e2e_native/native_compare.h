// Checks shared by the native end-to-end tests: two runs of one script gave
// the same frames, samples, cards and TTY, and the native one ran the title's
// code natively (the dispatcher found native title functions and the RAM
// interpreter had little left to do).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>

#include "support/e2e_harness.h"

namespace karvo_e2e {

inline void expect_same_run(const RunResult& native, const RunResult& interp) {
    EXPECT_EQ(native.anchor, interp.anchor);
    ASSERT_EQ(native.frames.size(), interp.frames.size());
    for (size_t i = 0; i < native.frames.size(); ++i)
        EXPECT_EQ(native.frames[i].rgb, interp.frames[i].rgb) << "frame " << native.frames[i].frame;
    EXPECT_EQ(native.audio.size(), interp.audio.size());
    EXPECT_TRUE(native.audio == interp.audio) << "samples differ: "
                                              << fnv1a(native.audio.data(), native.audio.size() * 2) << " vs "
                                              << fnv1a(interp.audio.data(), interp.audio.size() * 2);
    EXPECT_EQ(native.audio_at_frame, interp.audio_at_frame);
    EXPECT_TRUE(native.card1 == interp.card1);
    EXPECT_EQ(native.tty, interp.tty);
    EXPECT_EQ(native.stats.guest_cycles, interp.stats.guest_cycles);
}

inline void expect_ran_natively(const RunResult& native, const RunResult& interp, uint32_t frames) {
    EXPECT_TRUE(native.stats.text_guard_armed);
    EXPECT_FALSE(interp.stats.text_guard_armed);
    EXPECT_EQ(interp.stats.game_native_frames, 0u);
    EXPECT_GT(native.stats.game_native_frames, 0u) << "no VBlank found a title function entered last";
    EXPECT_EQ(native.stats.text_native_blocked, 0u) << "the guard refused native title code";
    (void)frames;
    // The title's code is what the interpreter ran before: little is left.
    EXPECT_LT(native.stats.interp_insns * 10, interp.stats.interp_insns)
        << native.stats.interp_insns << " interpreted instructions natively, " << interp.stats.interp_insns
        << " interpreted";
    std::printf("native run: %llu interpreted instructions (interpreted run %llu), %llu hand-offs, %llu native "
                "BIOS entries, %u of %u VBlanks after a title function; %.2f s natively, %.2f s interpreted\n",
                (unsigned long long)native.stats.interp_insns, (unsigned long long)interp.stats.interp_insns,
                (unsigned long long)native.stats.native_handoffs, (unsigned long long)native.stats.bios_static_hits,
                native.stats.game_native_frames, native.frames_run, native.stats.run_seconds, interp.stats.run_seconds);
}

}  // namespace karvo_e2e
