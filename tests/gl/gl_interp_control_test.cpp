// Control of the blended presents without a context: which rates switch
// blending on, when the history is reset, the blend and source setters, the
// diagnostics with null pointers, and, while the render thread records, the
// context taken back under each setter's name and the suspension recorded;
// the present thread's switch and its JSON member.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "gl/gl_rt_mock.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gl_rt_format.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gpu_gl_renderer.h"

namespace {

// The history is reset when the render-pass slots are emptied: one is
// marked before each call, and its mark tells whether the call reset.
void mark_history() {
    glp::pass_generations()[0].valid = 1;
}
// Only meaningful right after mark_history(): a slot that was already empty reads the same as one
// a reset has just emptied.
bool history_was_reset() {
    return glp::pass_generations()[0].valid == 0;
}

// What the diagnostics report back, not what was asked for: presents is the effective rate, so a
// request of 30 with a 59.94 guest reads 59.94 here.
struct Rates {
    uint32_t enabled;
    double host, presents;
};
// Asks gl_renderer_interpolation_diag for three of its six outputs and passes null for the rest.
// The zeroed struct means an output left unwritten reads as 0.
Rates rates() {
    Rates r{};
    gl_renderer_interpolation_diag(&r.enabled, nullptr, nullptr, &r.host, &r.presents, nullptr);
    return r;
}

// The switches under test are process-wide, so every test here shares them. TearDown puts them
// back to a known state, and the tests count on starting with blending off, not suspended, and
// source 0.
class GlInterpControl : public ::testing::Test {
protected:
    // Runs after a failed assertion too. Mode 0 in the first call also clears the blend mode and
    // hold, so no setter's effect reaches the next test.
    void TearDown() override {
        // The setters print status lines. Capturing and dropping them keeps the cleanup out of the
        // test log.
        testing::internal::CaptureStdout();
        gl_renderer_set_interpolation(0, 60, 0, 60, 0);
        gl_renderer_set_interpolation_source(0);
        gl_renderer_set_interpolation_suspended(0);
        testing::internal::GetCapturedStdout();
        glp::interp_reset();
        unsetenv("PSX_GL_INTERP_DIAG");
    }
};

// The target is the present rate if one is given, otherwise the host rate, and it is raised to the
// guest rate when lower. Presents 30 with guest 59.94 gives 59.94; host 0 without presents gives
// 59.94 as well. Blending stays off when the guest rate or the target falls outside 1 to 1000, as
// guest 0.5 and target 1200 do.
TEST_F(GlInterpControl, rates_decide_whether_blending_is_on) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double host, presents, guest;
        int mode;
        uint32_t on;
        // The effective present rate expected from the diagnostics, 0 when blending stays off.
        double target;
        // The whole log line, compared exactly. Presents and host print with one decimal and the
        // guest rate with three, so 59.94 shows as 59.9 in one place and 59.940 in the other.
        const char* line;
    } cases[] = {
        {"host rate without presents", 144, 0, 59.94, 0, 1, 144,
         "karvo: GL temporal frame blending enabled: 144.0 presents/s from 59.940 guest frames/s on the render "
         "thread (linear blend; no motion vectors)\n"},
        {"presents below the guest rate", 60, 30, 59.94, 1, 1, 59.94,
         "karvo: GL temporal frame blending enabled: 59.9 presents/s from 59.940 guest frames/s on the render "
         "thread (change-adaptive blend; no motion vectors)\n"},
        {"hold mode", 120, 0, 60, 2, 1, 120,
         "karvo: GL temporal frame blending enabled: 120.0 presents/s from 60.000 guest frames/s on the render "
         "thread (hold, in-between frames from render passes; no motion vectors)\n"},
        {"an unknown mode blends linearly", 120, 0, 60, 9, 1, 120,
         "karvo: GL temporal frame blending enabled: 120.0 presents/s from 60.000 guest frames/s on the render "
         "thread (linear blend; no motion vectors)\n"},
        {"guest below 1", 60, 0, 0.5, 0, 0, 0, "karvo: GL temporal frame blending disabled (host 60.0 Hz)\n"},
        {"target above 1000", 1200, 0, 59.94, 0, 0, 0,
         "karvo: GL temporal frame blending disabled (host 1200.0 Hz)\n"},
        {"guest above 1000", 60, 0, 1001, 0, 0, 0, "karvo: GL temporal frame blending disabled (host 60.0 Hz)\n"},
        {"unknown host, no presents", 0, 0, 59.94, 0, 1, 59.94,
         "karvo: GL temporal frame blending enabled: 59.9 presents/s from 59.940 guest frames/s on the render "
         "thread (linear blend; no motion vectors)\n"},
        {"a NaN guest rate", 60, 0, nan, 0, 0, 0, "karvo: GL temporal frame blending disabled (host 60.0 Hz)\n"},
        {"a NaN present rate counts as none", 60, nan, 59.94, 0, 1, 60,
         "karvo: GL temporal frame blending enabled: 60.0 presents/s from 59.940 guest frames/s on the render "
         "thread (linear blend; no motion vectors)\n"},
        {"a NaN host rate without presents", nan, 0, 59.94, 0, 0, 0,
         "karvo: GL temporal frame blending disabled (host nan Hz)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        // The cases run on top of each other without a cleanup between them, so each call must
        // replace everything the previous one set.
        gl_renderer_set_interpolation(1, c.host, c.presents, c.guest, c.mode);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        const Rates r = rates();
        EXPECT_EQ(r.enabled, c.on);
        EXPECT_NEAR(r.presents, c.target, 1e-9);
        // NaN never compares equal, not even to itself, so the case with a NaN host can't be
        // checked this way.
        if (!std::isnan(c.host)) {
            EXPECT_EQ(r.host, c.host);
        }
        const glp::InterpSwitches s = glp::interp_switches();
        // Blend mode and hold are separate switches made from the one mode argument: 1 sets the
        // first, 2 sets the second, and 0 or an unknown 9 leaves both at 0, which is the linear
        // blend.
        EXPECT_EQ(s.blend_mode, c.mode == 1 ? 1 : 0);
        EXPECT_EQ(s.hold, c.mode == 2 ? 1 : 0);
        // The stored guest rate goes to 0 when the rates are refused, so a refused rate such as
        // 1001 or NaN doesn't linger in the switches.
        EXPECT_NEAR(s.source_hz, c.on ? c.guest : 0.0, 1e-9);
    }
    testing::internal::CaptureStdout();
    // These rates would pass the range checks, so here the first argument alone turns blending
    // off.
    gl_renderer_set_interpolation(0, 75, 0, 59.94, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "karvo: GL temporal frame blending disabled (host 75.0 Hz)\n");
    EXPECT_EQ(rates().enabled, 0u);
}

// The steps build on each other, so their order is part of the test. "off again" resets nothing
// because the NaN rate before it had already switched blending off, and "on" then counts as a
// change. Suspending with 5 after 1 is no change, since any nonzero value means suspended. Source
// 3 falls back to source 0, which differs from the 1 set before, so it does reset.
TEST_F(GlInterpControl, the_history_is_reset_only_when_something_changes) {
    struct Step {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*call)();
        bool resets;
    } steps[] = {
        {"enable", [] { gl_renderer_set_interpolation(1, 144, 0, 59.94, 0); }, true},
        {"the same rates again", [] { gl_renderer_set_interpolation(1, 144, 0, 59.94, 0); }, false},
        {"another blend mode only", [] { gl_renderer_set_interpolation(1, 144, 0, 59.94, 1); }, false},
        {"a new host rate", [] { gl_renderer_set_interpolation(1, 120, 0, 59.94, 1); }, true},
        {"a new guest rate", [] { gl_renderer_set_interpolation(1, 120, 0, 50, 1); }, true},
        {"a NaN rate", [] { gl_renderer_set_interpolation(1, 120, 0, std::nan(""), 1); }, true},
        {"off again", [] { gl_renderer_set_interpolation(0, 120, 0, 50, 1); }, false},
        {"on", [] { gl_renderer_set_interpolation(1, 120, 0, 50, 1); }, true},
        {"the blend setter", [] { gl_renderer_set_interpolation_blend(2); }, false},
        {"suspend", [] { gl_renderer_set_interpolation_suspended(1); }, true},
        {"suspend again", [] { gl_renderer_set_interpolation_suspended(5); }, false},
        {"resume", [] { gl_renderer_set_interpolation_suspended(0); }, true},
        {"flip-aware source", [] { gl_renderer_set_interpolation_source(1); }, true},
        {"the same source", [] { gl_renderer_set_interpolation_source(1); }, false},
        {"an unknown source is the vblank cadence", [] { gl_renderer_set_interpolation_source(3); }, true},
    };
    testing::internal::CaptureStdout();
    for (const Step& s : steps) {
        // Marked again for every step, since a step that resets wipes the mark and the next one
        // would then look like a reset too.
        mark_history();
        s.call();
        EXPECT_EQ(history_was_reset(), s.resets) << s.name;
    }
    testing::internal::GetCapturedStdout();
}

// The blend setter's answer tells whether hold is now on: 1 for mode 2, 0 for modes 1 and 7.
TEST_F(GlInterpControl, blend_and_source_setters_answer_as_their_modes_say) {
    EXPECT_EQ(gl_renderer_set_interpolation_blend(2), 1);
    EXPECT_EQ(glp::interp_switches().hold, 1);
    EXPECT_EQ(glp::interp_switches().blend_mode, 0);
    EXPECT_EQ(gl_renderer_set_interpolation_blend(1), 0);
    EXPECT_EQ(glp::interp_switches().blend_mode, 1);
    EXPECT_EQ(gl_renderer_set_interpolation_blend(7), 0);
    EXPECT_EQ(glp::interp_switches().blend_mode, 0) << "any other mode blends linearly";
    EXPECT_EQ(glp::interp_switches().hold, 0);
    // The flip-aware line only while blending is on.
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation_source(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Back to source 0, so that the later switch to 1 is a real change made with blending on.
    gl_renderer_set_interpolation_source(0);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 144, 0, 59.94, 0);
    gl_renderer_set_interpolation_source(1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("karvo: GL temporal blending follows guest frame flips (flip-aware source)\n"),
              std::string::npos)
        << log;
    // Starting values that differ from the expected answers, so an output that was never written
    // fails the checks below.
    int32_t flip = -1, vblanks = -1;
    uint64_t captures = 99, duplicates = 99;
    gl_renderer_interpolation_source_diag(&flip, &vblanks, &captures, &duplicates);
    EXPECT_EQ(flip, 1);
    EXPECT_EQ(vblanks, 1) << "a reset tracker counts one vblank per frame";
    // Compared with the live counters and not with fixed numbers, so the check doesn't depend on
    // what ran earlier in the process.
    EXPECT_EQ(captures, glp::interp_counts().captures);
    EXPECT_EQ(duplicates, glp::interp_counts().duplicates);
    // Null pointers are skipped.
    gl_renderer_interpolation_source_diag(nullptr, nullptr, nullptr, nullptr);
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The second round mixes null and real pointers: each output is skipped or written on its own,
    // and a null in front doesn't stop the later ones.
    uint32_t suspended = 9;
    int32_t valid = 9;
    uint64_t swaps = 0;
    gl_renderer_interpolation_diag(nullptr, &suspended, &valid, nullptr, nullptr, &swaps);
    EXPECT_EQ(suspended, 0u);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(swaps, glp::interp_counts().swaps);
}

// The first character decides: unset, empty or a leading 0 means off, so "0yes" is off and "yes"
// is on.
TEST_F(GlInterpControl, the_diagnostics_flag_is_read_at_every_enable) {
    struct Case {
        const char* value;  // null: unset
        int diag;
    } cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"0yes", 0}, {"1", 1}, {"yes", 1}};
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        if (c.value)
            setenv("PSX_GL_INTERP_DIAG", c.value, 1);
        else
            unsetenv("PSX_GL_INTERP_DIAG");
        // The rates are the same in each round, so from the second round on nothing about blending
        // changes. The variable must be read even then, or "1" would still show the earlier 0.
        gl_renderer_set_interpolation(1, 144, 0, 59.94, 0);
        EXPECT_EQ(glp::interp_switches().diag, c.diag) << (c.value ? c.value : "(unset)");
    }
    testing::internal::GetCapturedStdout();
}

// Blending is switched on with rates that are accepted (144 over 59.94), so the answer 0 isn't
// merely the result of blending being off.
TEST_F(GlInterpControl, cadence_is_never_owned_without_a_context) {
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 144, 0, 59.94, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
}

// A running ring (over the mock context) with recording on.
struct Recording {
    // Declared before run, which is built from it. Members are destroyed in reverse order, so the
    // mock outlives the running ring.
    rtmock::Mock m;
    rtmock::Running run{m};
    Recording() {
        RenderThreadConfig c = m.config(rtmock::kMiB);
        // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and
        // can't be used in a constructor.
        EXPECT_EQ(rt_start(&c), 1);
        RtBackendEnv e{};
        e.direct = gl_backend_get();
        const RtMirror mirror = {{-1, -1, -1, -1}, 0, 0, 0, 1, {0, 0, 1023, 511}};
        rth_begin_recording(&e, &mirror);
    }
    // The destructor body runs before the members are destroyed, so recording ends while the ring
    // and the mock still exist.
    ~Recording() { rth_end_recording(); }
    // Drains the ring before looking, so that the records written so far have reached the mock and
    // its list isn't growing while this thread reads it.
    size_t records() {
        rt_drain();
        return m.recs.size();
    }
    // A running total; the test compares its value before and after a call.
    uint64_t acquires() {
        RenderThreadStats st{};
        rt_get_stats(&st);
        return st.acquires;
    }
};

// Two ways for a setter to reach state the render thread uses. Suspension is sent as a record and
// leaves the context where it is; the other setters and both diagnostics take the context back
// first, under their own name. The cadence question does neither.
TEST_F(GlInterpControl,
       while_recording_setters_take_the_context_back_and_the_suspension_travels_as_a_record) {
    struct Case {
        const char* name;
        void (*call)();
        // Resume records a 0, so "no record" needs a value of its own, and the count below tests
        // for >= 0 rather than for nonzero.
        int32_t recorded;    // payload of op 30, -1 for no record
        const char* reason;  // null: the context stays with the render thread
    } cases[] = {
        {"suspend", [] { gl_renderer_set_interpolation_suspended(1); }, 1, nullptr},
        {"any nonzero suspends", [] { gl_renderer_set_interpolation_suspended(7); }, 1, nullptr},
        {"resume", [] { gl_renderer_set_interpolation_suspended(0); }, 0, nullptr},
        {"enable", [] { gl_renderer_set_interpolation(1, 144, 0, 59.94, 0); }, -1, "set_interpolation"},
        {"blend", [] { gl_renderer_set_interpolation_blend(1); }, -1, "set_interpolation_blend"},
        {"source", [] { gl_renderer_set_interpolation_source(1); }, -1, "set_interpolation_source"},
        {"source diagnostics",
         [] { gl_renderer_interpolation_source_diag(nullptr, nullptr, nullptr, nullptr); }, -1,
         "interpolation_source_diag"},
        {"diagnostics",
         [] { gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, -1,
         "interpolation_diag"},
        {"cadence question", [] { gl_renderer_interpolation_owns_cadence(); }, -1, nullptr},
    };
    testing::internal::CaptureStdout();
    {
        // The inner block ends the recording and the ring before the captured output is collected.
        Recording r;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const size_t before = r.records();
            const uint64_t acquires = r.acquires();
            // Taken before the call, to show below that the setter itself leaves the switch alone
            // while it records.
            const glp::InterpSwitches was = glp::interp_switches();
            c.call();
            const size_t after = r.records();
            ASSERT_EQ(after, before + (c.recorded >= 0 ? 1 : 0));
            if (c.recorded >= 0) {
                const rtmock::Rec& rec = r.m.recs.back();
                EXPECT_EQ(rec.op, RT_OP_INTERP_SUSPENDED);
                ASSERT_EQ(rec.payload.size(), 4u);
                // The payload is raw bytes, so the word is copied out with memcpy. Values are
                // normalised before they are recorded: suspending with 7 must arrive as 1.
                int32_t word = -1;
                std::memcpy(&word, rec.payload.data(), 4);
                EXPECT_EQ(word, c.recorded);
                EXPECT_EQ(glp::interp_switches().suspended, was.suspended) << "applied by the render thread";
            }
            // Exactly one acquire for a call that needs the context, and none for the suspension
            // setter or the cadence question.
            EXPECT_EQ(r.acquires(), acquires + (c.reason ? 1 : 0));
            if (c.reason) {
                // Room for a single event, which must be this call's own even though earlier cases
                // have acquired the context too.
                RtAcquireEvent e[1];
                ASSERT_EQ(rt_acquire_events(e, 1), 1);
                EXPECT_STREQ(e[0].reason, c.reason);
                EXPECT_EQ(rt_held(), 1);
                // The setter leaves the context held by this thread. It is handed back so that the
                // next case starts with the render thread owning it and has to acquire again.
                rt_release();
            }
        }
        // Held by this thread, the suspension applies at once.
        rt_acquire("test");
        // Counted after the acquire, so the comparison below covers the setter alone.
        const size_t before = r.records();
        gl_renderer_set_interpolation_suspended(1);
        // Read before the next drain, so the value can only come from the direct call.
        EXPECT_EQ(glp::interp_switches().suspended, 1);
        EXPECT_EQ(r.records(), before);
        rt_release();
        // Checked last, so it covers all the cases as well as the direct call above.
        EXPECT_EQ(r.m.faults.load(), 0);
    }
    testing::internal::GetCapturedStdout();
}

// The slot count is held between 2 and 4: 7 becomes 4, while 0 and -4 become 2. Any nonzero want
// is stored as 1.
TEST(GlPresentThreadControl, slots_are_clamped_and_the_json_member_reports_the_statistics) {
    struct Case {
        int want, slots, wanted, stored;
    } cases[] = {{1, 7, 1, 4}, {1, 0, 1, 2}, {1, 3, 1, 3}, {5, -4, 1, 2}, {0, 4, 0, 4}};
    // The last case leaves the thread unwanted, with its slot count still stored, and the first
    // start check below relies on that.
    for (const Case& c : cases) {
        gl_renderer_set_present_thread(c.want, c.slots);
        int slots = 0;
        EXPECT_EQ(gl_renderer_present_thread_wanted(&slots), c.wanted) << c.want << "," << c.slots;
        EXPECT_EQ(slots, c.stored) << c.want << "," << c.slots;
    }
    EXPECT_EQ(gl_renderer_present_thread_start(), 0) << "not wanted";
    // With the thread wanted, the missing context is the only reason left for the start to answer
    // 0.
    gl_renderer_set_present_thread(1, 3);
    EXPECT_EQ(gl_renderer_present_thread_start(), 0) << "no context";
    EXPECT_EQ(gl_renderer_present_thread_active(), 0);
    // A run that presented nothing: the statistics start again at each start.
    PresentThreadConfig cfg{};
    cfg.slots = 3;
    cfg.init = [](void*, int) { return 1; };
    cfg.present = [](void*, int, uint64_t) -> uint64_t { return 0; };
    ASSERT_EQ(pt_start(&cfg), 1);
    // Stopped before the JSON is read: active must be 0, while the slot count of the finished run
    // is still reported.
    pt_stop();
    char buf[512];
    const int n = gl_renderer_present_thread_json(buf, sizeof buf);
    const std::string want =
        "\"present_thread\":{\"active\":0,\"slots\":3,\"submits\":0,\"presents\":0,\"waits\":0,\"wait_ms\":0.000,"
        "\"swap_ms_avg\":0.000,\"swap_ms_max\":0.000,\"queued_high\":0}";
    EXPECT_EQ(std::string(buf), want);
    // The length leaves out the terminating null, as snprintf's does.
    EXPECT_EQ(n, int(want.size()));
    // As snprintf: a short buffer holds the cut start, and the answer is the
    // whole length (also without a buffer), so a caller can size one.
    char small[10];
    EXPECT_EQ(gl_renderer_present_thread_json(small, sizeof small), int(want.size()));
    // Ten bytes hold nine characters and the terminating null, so the text is cut after "present_
    // with its opening quote.
    EXPECT_EQ(std::string(small), want.substr(0, 9));
    EXPECT_EQ(gl_renderer_present_thread_json(nullptr, 0), int(want.size()));
    // A null buffer with a nonzero size must be treated as no buffer: nothing is written and the
    // full length is still returned.
    EXPECT_EQ(gl_renderer_present_thread_json(nullptr, 64), int(want.size()));
    // This test has no fixture to clean up after it, so it switches the process-wide setting off
    // itself.
    gl_renderer_set_present_thread(0, 3);
}

}  // namespace
