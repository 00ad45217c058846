// Rewind with a fake machine: settings resolution, capture bookkeeping,
// panel opening and navigation on an injected millisecond clock, the slide
// animation, loading an accepted snapshot, and the panel image golden.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_osd.h"
#include "state/psx_rewind.h"
#include "state/rbe_snap_ring.h"
#include "state/rewind_delta.h"
#include "state/savestate.h"
#include "support/e2e_harness.h"
#include "support/test_paths.h"

namespace {

// The fake machine: its whole state is one word beside the CPU context.
struct Fake {
    uint32_t state = 0;
    bool safe = true;
    bool save_ok = true;
    int loads_to_fail = 0;  // the next loads that the loader refuses
    uint32_t bad_pc = 0;    // when set, the next load restores this PC
    int loads = 0;
    bool hle = true;
    bool netplay = false;
    bool movie = false;
    bool display_off = false;
    bool big = false;          // 8 KiB snapshots, one 512-byte page following the state
    int mismatched_loads = 0;  // big snapshots that came back different
    uint32_t resumed_pc = 0;
    int resumes = 0;
    int after_loads = 0;
    int fresh_buffers = 0;  // snapshot buffers fake_save_reuse had to allocate
} g;

struct Blob {
    uint32_t state;
    uint32_t pc;
};

constexpr size_t kBig = 8192;
// The big snapshot of a state: header, then bytes where only page
// (state % 15) + 1 depends on the state.
std::vector<uint8_t> big_image(uint32_t state, uint32_t pc) {
    std::vector<uint8_t> v(kBig);
    for (size_t i = 0; i < kBig; ++i) v[i] = uint8_t(i * 7);
    const size_t page = (state % 15 + 1) * 512;
    for (size_t i = 0; i < 512; ++i) v[page + i] = uint8_t(state + i);
    std::memcpy(v.data(), &state, 4);
    std::memcpy(v.data() + 4, &pc, 4);
    return v;
}

int fake_save(CPUState* cpu, uint32_t, uint32_t, uint8_t** out, size_t* size) {
    *out = nullptr;
    *size = 0;
    if (!g.save_ok) return 0;
    if (g.big) {
        const std::vector<uint8_t> v = big_image(g.state, cpu->pc);
        *out = static_cast<uint8_t*>(std::malloc(kBig * 2));
        std::memcpy(*out, v.data(), kBig);
        *size = kBig;
        return 1;
    }
    auto* b = static_cast<Blob*>(std::malloc(64));  // more than used: the ring keeps the used length
    b->state = g.state;
    b->pc = cpu->pc;
    *out = reinterpret_cast<uint8_t*>(b);
    *size = sizeof(Blob);
    return 1;
}
// The same snapshots written into the buffer handed in, allocated only when
// there is none or it is too small.
int fake_save_reuse(CPUState* cpu, uint32_t, uint32_t, uint8_t** buf, size_t* cap, size_t* size) {
    *size = 0;
    if (!g.save_ok) return 0;
    std::vector<uint8_t> v(sizeof(Blob));
    if (g.big) {
        v = big_image(g.state, cpu->pc);
    } else {
        const Blob b{g.state, cpu->pc};
        std::memcpy(v.data(), &b, sizeof b);
    }
    if (!*buf || *cap < v.size()) {
        std::free(*buf);
        *buf = static_cast<uint8_t*>(std::malloc(v.size() + 64));
        *cap = v.size() + 64;
        ++g.fresh_buffers;
    }
    std::memcpy(*buf, v.data(), v.size());
    *size = v.size();
    return 1;
}
int fake_load(const uint8_t* data, size_t size, uint32_t, uint32_t, CPUState* cpu) {
    ++g.loads;
    if (g.loads_to_fail > 0) {
        --g.loads_to_fail;
        return 0;
    }
    if (size == kBig) {
        uint32_t state, pc;
        std::memcpy(&state, data, 4);
        std::memcpy(&pc, data + 4, 4);
        if (std::memcmp(data, big_image(state, pc).data(), kBig) != 0) ++g.mismatched_loads;
        g.state = state;
        cpu->pc = pc;
        return 1;
    }
    if (size != sizeof(Blob)) return 0;
    const auto* b = reinterpret_cast<const Blob*>(data);
    g.state = b->state;
    cpu->pc = b->pc;
    if (g.bad_pc) {
        cpu->pc = g.bad_pc;
        g.bad_pc = 0;
    }
    return 1;
}
int fake_dispatchable(uint32_t pc) {
    return pc >= 0x80010000u && pc < 0x80020000u;
}
int fake_safe(uint32_t) {
    return g.safe;
}
int fake_hle() {
    return g.hle;
}
int fake_netplay() {
    return g.netplay;
}
int fake_movie() {
    return g.movie;
}
void fake_display(GpuDisplayInfo* di) {
    *di = GpuDisplayInfo{};
    di->width = 256;
    di->height = 192;
    di->disabled = g.display_off;
}
// A picture that names its frame: red from the state, green and blue from x, y.
uint32_t fake_pixel(const GpuDisplayInfo*, int32_t x, int32_t y) {
    return ((g.state * 37u & 0xFFu) << 16) | (uint32_t(x) & 0xFFu) << 8 | (uint32_t(y) & 0xFFu);
}
void fake_after_load(CPUState*) {
    ++g.after_loads;
}
void fake_resume(uint32_t pc) {
    g.resumed_pc = pc;
    ++g.resumes;
}

const PsxRewindMachine kFake = {fake_save,    fake_load,  fake_dispatchable, fake_safe,  fake_hle,
                                fake_netplay, fake_movie, fake_display,      fake_pixel, fake_after_load,
                                fake_resume,  nullptr,    nullptr,           nullptr,    nullptr};
// The machine as the real one is: snapshots written into kept memory.
const PsxRewindMachine kFakeReuse = {fake_save,  fake_load,       fake_dispatchable, fake_safe,
                                     fake_hle,   fake_netplay,    fake_movie,        fake_display,
                                     fake_pixel, fake_after_load, fake_resume,       nullptr,
                                     nullptr,    nullptr,         fake_save_reuse};

void clear_env() {
    for (const char* v : {"PSX_REWIND", "PSX_REWIND_INTERVAL", "PSX_REWIND_FMV_INTERVAL", "PSX_REWIND_DEPTH"})
        unsetenv(v);
}

class Rewind : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        clear_env();
        g = Fake{};
        psx_rewind_reset_for_tests();
        psx_rewind_set_machine(&kFake);
        cpu.pc = 0x80010100u;
    }
    void TearDown() override {
        psx_rewind_reset_for_tests();
        clear_env();
    }
    void start(int depth = 50, int interval = 1) {
        psx_rewind_set_enabled(1);
        psx_rewind_set_depth(depth);
        psx_rewind_set_interval(interval);
        psx_rewind_configure(0x1234u, 0x80010000u);
        ASSERT_EQ(psx_rewind_enabled(), 1);
    }
    // One host frame: the machine moves on, rewind arms, a safe point polls.
    void frame() {
        ++g.state;
        psx_rewind_note_frame();
        psx_rewind_poll(&cpu, cpu.pc);
    }
    std::vector<uint32_t> ticks() const {
        const uint32_t* t = psx_rewind_ticks();
        return t ? std::vector<uint32_t>(t, t + psx_rewind_snap_count()) : std::vector<uint32_t>{};
    }
    std::vector<uint32_t> ring_ticks() const {
        std::vector<uint32_t> v;
        const RbeSnapRing* r = psx_rewind_ring();
        for (uint32_t i = 0; r && i < r->depth; ++i)
            if (r->entries[i].used) v.push_back(r->entries[i].tick);
        std::sort(v.begin(), v.end());
        return v;
    }
};

}  // namespace

TEST_F(Rewind, SettingsResolveFromPreferencesAndEnvironment) {
    const struct Row {
        const char* name;
        const char* env_rewind;
        const char* env_interval;
        const char* env_fmv;
        const char* env_depth;
        int pref_enabled, pref_interval, pref_depth;
        int enabled;
        uint32_t interval, fmv, depth;
    } rows[] = {
        {"defaults", nullptr, nullptr, nullptr, nullptr, -1, -1, -1, 0, 15, 4, 50},
        {"preferences", nullptr, nullptr, nullptr, nullptr, 1, 8, 150, 1, 8, 4, 150},
        {"interval 10 snaps down to 8", nullptr, "10", nullptr, nullptr, 1, -1, -1, 1, 8, 4, 50},
        {"interval 11 snaps up to 12", nullptr, "11", nullptr, nullptr, 1, -1, -1, 1, 12, 4, 50},
        {"interval 30 is 15", nullptr, "30", nullptr, nullptr, 1, -1, -1, 1, 15, 4, 50},
        {"interval 0 is 1", nullptr, "0", nullptr, nullptr, 1, -1, -1, 1, 1, 4, 50},
        {"depth 75 snaps down to 50", nullptr, nullptr, nullptr, "75", 1, -1, -1, 1, 15, 4, 50},
        {"depth 76 snaps up to 100", nullptr, nullptr, nullptr, "76", 1, -1, -1, 1, 15, 4, 100},
        {"depth 220 ties to 200", nullptr, nullptr, nullptr, "220", 1, -1, -1, 1, 15, 4, 200},
        {"depth 221 snaps up to a minute at 15", nullptr, nullptr, nullptr, "221", 1, -1, -1, 1, 15, 4, 240},
        {"depth 1000 is 240", nullptr, nullptr, nullptr, "1000", 1, -1, -1, 1, 15, 4, 240},
        {"fmv 0 is 1", nullptr, nullptr, "0", nullptr, 1, -1, -1, 1, 15, 1, 50},
        {"fmv 40 is 16", nullptr, nullptr, "40", nullptr, 1, -1, -1, 1, 15, 16, 50},
        {"env on wins over preference off", "1", nullptr, nullptr, nullptr, 0, -1, -1, 1, 15, 4, 50},
        {"env 0 keeps it off", "0", nullptr, nullptr, nullptr, 1, -1, -1, 0, 15, 4, 50},
        {"env empty is unset", "", nullptr, nullptr, nullptr, 1, -1, -1, 1, 15, 4, 50},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        clear_env();
        psx_rewind_reset_for_tests();
        psx_rewind_set_machine(&kFake);
        if (r.env_rewind) setenv("PSX_REWIND", r.env_rewind, 1);
        if (r.env_interval) setenv("PSX_REWIND_INTERVAL", r.env_interval, 1);
        if (r.env_fmv) setenv("PSX_REWIND_FMV_INTERVAL", r.env_fmv, 1);
        if (r.env_depth) setenv("PSX_REWIND_DEPTH", r.env_depth, 1);
        if (r.pref_enabled >= 0) psx_rewind_set_enabled(r.pref_enabled);
        if (r.pref_depth >= 0) psx_rewind_set_depth(r.pref_depth);
        if (r.pref_interval >= 0) psx_rewind_set_interval(r.pref_interval);
        psx_rewind_configure(1, 0x80010000u);
        EXPECT_EQ(psx_rewind_enabled(), r.enabled);
        EXPECT_EQ(psx_rewind_interval(), r.interval);
        EXPECT_EQ(psx_rewind_fmv_interval(), r.fmv);
        EXPECT_EQ(psx_rewind_depth(), r.depth);
        if (r.enabled) {
            EXPECT_EQ(rbe_snap_ring_depth(psx_rewind_ring()), r.depth);
        }
    }
}

TEST_F(Rewind, SettersSnapAndEnvironmentOffCannotBeOverridden) {
    const struct {
        int asked;
        uint32_t interval, depth;
    } rows[] = {{0, 1, 50},     {2, 1, 50},     {3, 4, 50},     {6, 4, 50},     {7, 8, 50},
                {13, 12, 50},   {14, 15, 50},   {99, 15, 100},  {125, 15, 100}, {126, 15, 150},
                {175, 15, 150}, {200, 15, 200}, {221, 15, 240}, {500, 15, 240}};
    for (const auto& r : rows) {
        psx_rewind_reset_for_tests();
        psx_rewind_set_machine(&kFake);
        psx_rewind_set_interval(r.asked);
        psx_rewind_set_depth(r.asked);
        EXPECT_EQ(psx_rewind_interval(), r.interval) << r.asked;
        EXPECT_EQ(psx_rewind_depth(), r.depth) << r.asked;
    }
    psx_rewind_reset_for_tests();
    psx_rewind_set_machine(&kFake);
    setenv("PSX_REWIND", "0", 1);
    psx_rewind_set_enabled(1);
    psx_rewind_configure(1, 0x80010000u);
    EXPECT_EQ(psx_rewind_enabled(), 0);
    psx_rewind_set_enabled(1);  // resolved now: the environment still wins
    psx_rewind_configure(1, 0x80010000u);
    EXPECT_EQ(psx_rewind_enabled(), 0);
}

TEST_F(Rewind, CapturesKeepTheNewestDepthInOrder) {
    start(50, 1);
    for (int i = 0; i < 60; ++i) frame();
    std::vector<uint32_t> want;
    for (uint32_t t = 11; t <= 60; ++t) want.push_back(t);
    EXPECT_EQ(ticks(), want);
    EXPECT_EQ(ring_ticks(), want);
    EXPECT_EQ(psx_rewind_selected(), 49u);
    // Blobs are kept at their used length, and each thumbnail is of its frame.
    uint64_t size = 0;
    ASSERT_NE(rbe_snap_ring_peek(psx_rewind_ring(), 60, &size), nullptr);
    EXPECT_EQ(size, sizeof(Blob));
    for (uint32_t i : {0u, 30u, 49u}) {
        const PsxRewindThumb* th = psx_rewind_thumb(i);
        ASSERT_NE(th, nullptr);
        EXPECT_EQ(th->tick, want[i]);
        // Frame t ran with state t; column x samples display column x * 256 / 128.
        EXPECT_EQ(th->pixels[5 * 128 + 3], 0xFF000000u | ((want[i] * 37u & 0xFFu) << 16) | (6u << 8) | 10u);
    }
    EXPECT_EQ(psx_rewind_thumb(50), nullptr);
}

// The deepest ring at the default interval keeps a minute: 240 captures, 15
// frames apart.
TEST_F(Rewind, TheDeepestRingKeepsAMinuteAtTheDefaultInterval) {
    start(240, 15);
    EXPECT_EQ(psx_rewind_depth(), 240u);
    for (int i = 0; i < 15 * 260; ++i) frame();
    const std::vector<uint32_t> t = ticks();
    ASSERT_EQ(t.size(), 240u);
    EXPECT_EQ(t.back() - t.front() + 15, 3600u);
    EXPECT_EQ(ring_ticks().size(), 240u);
}

TEST_F(Rewind, IntervalsArmingAndRetries) {
    start(50, 8);
    // First frame always captures; then every 8 frames, every 4 during movies.
    for (int i = 0; i < 17; ++i) frame();
    EXPECT_EQ(ticks(), (std::vector<uint32_t>{1, 9, 17}));
    g.movie = true;
    for (int i = 0; i < 8; ++i) frame();
    EXPECT_EQ(ticks(), (std::vector<uint32_t>{1, 9, 17, 21, 25}));
    g.movie = false;

    // No safe PC: the capture stays armed and happens at the next good poll
    // under the tick it was armed for.
    for (int i = 0; i < 7; ++i) frame();
    g.safe = false;
    frame();
    EXPECT_EQ(psx_rewind_capture_armed(), 1);
    EXPECT_EQ(psx_rewind_snap_count(), 5u);
    g.safe = true;
    psx_rewind_poll(&cpu, cpu.pc);
    EXPECT_EQ(ticks().back(), 33u);
    // A failing writer also leaves it armed.
    for (int i = 0; i < 7; ++i) frame();
    g.save_ok = false;
    frame();
    EXPECT_EQ(psx_rewind_capture_armed(), 1);
    g.save_ok = true;
    psx_rewind_poll(&cpu, cpu.pc);
    EXPECT_EQ(ticks().back(), 41u);
    // Unusable PCs: none of the candidates dispatches.
    for (int i = 0; i < 7; ++i) frame();
    const uint32_t pc = cpu.pc;
    cpu.pc = 0x80000080u;
    cpu.gpr[31] = 0;
    ++g.state;
    psx_rewind_note_frame();
    psx_rewind_poll(&cpu, 0xBFC00180u);
    EXPECT_EQ(psx_rewind_capture_armed(), 1);
    cpu.gpr[31] = 0x80010200u;  // the return address is the last candidate
    psx_rewind_poll(&cpu, 0);
    EXPECT_EQ(ticks().back(), 49u);
    cpu.pc = pc;
    // Netplay and a blocking mode stop the counter; blocking disarms.
    g.netplay = true;
    const uint32_t f = psx_rewind_frame();
    psx_rewind_note_frame();
    EXPECT_EQ(psx_rewind_frame(), f);
    g.netplay = false;
    for (int i = 0; i < 8; ++i) psx_rewind_note_frame();
    EXPECT_EQ(psx_rewind_capture_armed(), 1);
    EXPECT_EQ(psx_rewind_set_title_blocked(1), 1);
    EXPECT_EQ(psx_rewind_capture_armed(), 0);
    psx_rewind_note_frame();
    EXPECT_EQ(psx_rewind_capture_armed(), 0);
    EXPECT_EQ(psx_rewind_set_title_blocked(0), 0);
}

TEST_F(Rewind, CapturesThatWaitForASafePointKeepTheCadence) {
    start(50, 8);
    struct Case {
        int unsafe_frames;  // frames the capture armed at tick 9 waits
        std::vector<uint32_t> ticks;
    } cases[] = {
        {0, {1, 9, 17, 25}},
        {3, {1, 12, 17, 25}},
        {7, {1, 16, 17, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unsafe_frames);
        psx_rewind_reset_for_tests();
        psx_rewind_set_machine(&kFake);
        start(50, 8);
        for (int i = 0; i < 8; ++i) frame();
        g.safe = false;
        for (int i = 0; i < c.unsafe_frames; ++i) frame();
        g.safe = true;
        while (psx_rewind_frame() < 25) frame();
        EXPECT_EQ(ticks(), c.ticks);
        EXPECT_EQ(psx_rewind_wants_poll(), 0) << "nothing armed after the capture at 25";
    }
}

TEST_F(Rewind, DisplayOffGivesBlackThumbnail) {
    start();
    g.display_off = true;
    frame();
    const PsxRewindThumb* th = psx_rewind_thumb(0);
    ASSERT_NE(th, nullptr);
    for (uint32_t p : th->pixels) ASSERT_EQ(p, 0u);
}

uint32_t fixed_ticks() {
    return 1000;
}

TEST_F(Rewind, UnconfiguredToggleSaysWhy) {
    host_osd_reset_for_tests();
    host_osd_set_tick_source_for_tests(fixed_ticks);
    struct Case {
        int enabled;
        const char* unavailable;  // start-up's reason for a run without states
        const char* notice;
    } cases[] = {
        {1, nullptr, "Rewind is off \xE2\x80\x94 enable it in Settings"},
        {0, nullptr, "Rewind is off \xE2\x80\x94 enable it in Settings"},
        // a disc without a boot executable: turning rewind on would not help
        {1, "the disc has no boot executable", "Rewind is unavailable: the disc has no boot executable"},
        {0, "the disc has no boot executable", "Rewind is unavailable: the disc has no boot executable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.notice) + (c.enabled ? " enabled" : " disabled"));
        psx_rewind_reset_for_tests();
        psx_rewind_set_machine(&kFake);
        psx_rewind_set_enabled(c.enabled);
        savestate_set_unavailable_reason(c.unavailable);
        EXPECT_EQ(psx_rewind_toggle(), 0);
        EXPECT_EQ(psx_rewind_is_open(), 0);
        EXPECT_STREQ(host_osd_notice(), c.notice);
    }
    savestate_set_unavailable_reason(nullptr);
    host_osd_set_tick_source_for_tests(nullptr);
    host_osd_reset_for_tests();
}

TEST_F(Rewind, ToggleOutcomes) {
    // Not configured.
    EXPECT_EQ(psx_rewind_toggle(), 0);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    start();
    g.netplay = true;
    EXPECT_EQ(psx_rewind_toggle(), 0);
    g.netplay = false;
    psx_rewind_set_title_blocked(1);
    EXPECT_EQ(psx_rewind_toggle(), 0);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    psx_rewind_set_title_blocked(0);
    EXPECT_EQ(psx_rewind_toggle(), 1);  // opens with no snapshots
    EXPECT_EQ(psx_rewind_is_open(), 1);
    EXPECT_EQ(psx_rewind_needs_present(), 1);
    EXPECT_EQ(psx_rewind_accept(), 0);  // nothing to accept
    // Open: frames do not count and nothing is captured.
    const uint32_t f = psx_rewind_frame();
    frame();
    EXPECT_EQ(psx_rewind_frame(), f);
    EXPECT_EQ(psx_rewind_snap_count(), 0u);
    EXPECT_EQ(psx_rewind_toggle(), 1);  // closes
    EXPECT_EQ(psx_rewind_is_open(), 0);
    // Blocking closes an open panel.
    psx_rewind_toggle();
    psx_rewind_set_title_blocked(1);
    EXPECT_EQ(psx_rewind_is_open(), 0);
}

TEST_F(Rewind, NavigationOnInjectedClock) {
    start();
    for (int i = 0; i < 10; ++i) frame();  // ticks 1..10
    psx_rewind_toggle();
    ASSERT_EQ(psx_rewind_selected(), 9u);
    // Each step: levels (left, right, accept, cancel), time, then the
    // selection and whether the panel is still open.
    struct Step {
        int l, r, a, c;
        uint32_t t;
        uint32_t sel;
        int open;
    };
    const std::vector<Step> steps = {
        {0, 0, 1, 0, 0, 9, 1},                             // accept still held from opening: ignored
        {0, 0, 0, 0, 10, 9, 1},                            // released
        {1, 0, 0, 0, 20, 8, 1},                            // left press: one step older
        {1, 0, 0, 0, 299, 8, 1},                           // held, before 280 ms
        {1, 0, 0, 0, 300, 7, 1},                           // repeat at 280 ms
        {1, 0, 0, 0, 369, 7, 1}, {1, 0, 0, 0, 370, 6, 1},  // then every 70 ms
        {1, 0, 0, 0, 440, 5, 1}, {0, 0, 0, 0, 450, 5, 1}, {0, 1, 0, 0, 460, 6, 1},  // right press
        {0, 1, 0, 0, 740, 7, 1}, {0, 1, 0, 0, 810, 8, 1}, {0, 1, 0, 0, 880, 9, 1},
        {0, 1, 0, 0, 950, 9, 1},                           // clamped at the newest
        {0, 0, 0, 0, 960, 9, 1}, {0, 0, 1, 1, 970, 9, 0},  // accept and cancel together: cancel wins
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        psx_rewind_nav_held(s.l, s.r, s.a, s.c, s.t);
        EXPECT_EQ(psx_rewind_selected(), s.sel) << "step " << i;
        EXPECT_EQ(psx_rewind_is_open(), s.open) << "step " << i;
    }
    EXPECT_EQ(psx_rewind_load_pending(), 0);
}

TEST_F(Rewind, BothHeldWithRightEdgeStepsRight) {
    start();
    for (int i = 0; i < 5; ++i) frame();
    psx_rewind_toggle();
    psx_rewind_nav_held(0, 0, 0, 0, 0);
    psx_rewind_nav_held(1, 0, 0, 0, 10);
    EXPECT_EQ(psx_rewind_selected(), 3u);
    psx_rewind_nav_held(1, 1, 0, 0, 20);  // right's edge steps right
    EXPECT_EQ(psx_rewind_selected(), 4u);
    psx_rewind_nav_held(1, 1, 0, 0, 400);  // held both: left is the held direction, repeat is right
    EXPECT_EQ(psx_rewind_selected(), 4u);
    EXPECT_EQ(psx_rewind_move(-3), 5);
    EXPECT_EQ(psx_rewind_selected(), 1u);
    EXPECT_EQ(psx_rewind_move(-9), 5);
    EXPECT_EQ(psx_rewind_selected(), 0u);
    EXPECT_EQ(psx_rewind_cancel(), 1);
    EXPECT_EQ(psx_rewind_move(1), 0);
    EXPECT_EQ(psx_rewind_cancel(), 0);
}

TEST_F(Rewind, AcceptingLoadsAndDropsNewer) {
    start(50, 4);
    for (int i = 0; i < 17; ++i) frame();  // ticks 1, 5, 9, 13, 17
    ASSERT_EQ(ticks(), (std::vector<uint32_t>{1, 5, 9, 13, 17}));
    const uint32_t state_at_9 = 9;  // the fake machine's word when tick 9 was taken
    psx_rewind_toggle();
    psx_rewind_nav_held(0, 0, 0, 0, 0);
    psx_rewind_nav_held(1, 0, 0, 0, 1);
    psx_rewind_nav_held(0, 0, 0, 0, 2);
    psx_rewind_nav_held(1, 0, 0, 0, 3);
    psx_rewind_nav_held(0, 0, 0, 0, 4);
    psx_rewind_nav_held(0, 0, 1, 0, 5);  // accept the third-newest
    EXPECT_EQ(psx_rewind_is_open(), 0);
    EXPECT_EQ(psx_rewind_load_pending(), 1);
    cpu.pc = 0x80010400u;
    psx_rewind_poll(&cpu, cpu.pc);
    EXPECT_EQ(g.resumes, 1);
    EXPECT_EQ(g.after_loads, 1);
    EXPECT_EQ(g.resumed_pc, 0x80010100u);
    EXPECT_EQ(g.state, state_at_9);
    EXPECT_EQ(ticks(), (std::vector<uint32_t>{1, 5, 9}));
    EXPECT_EQ(ring_ticks(), (std::vector<uint32_t>{1, 5, 9}));
    EXPECT_EQ(psx_rewind_selected(), 2u);
    EXPECT_EQ(psx_rewind_thumb(2)->tick, 9u);
    // The next capture is one interval later, with the tick following 9.
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(ticks().back(), 9u);
    frame();
    EXPECT_EQ(ticks(), (std::vector<uint32_t>{1, 5, 9, 13}));
}

// With snapshots written into fresh memory each time, and into the memory
// of the snapshot last turned into a delta (as the real machine does).
TEST_F(Rewind, OlderSnapshotsAreHeldAsDeltasAndRebuiltExactly) {
    for (const PsxRewindMachine* m : {&kFake, &kFakeReuse}) {
        SCOPED_TRACE(m == &kFake ? "fresh memory" : "kept memory");
        g = Fake{};
        psx_rewind_reset_for_tests();
        psx_rewind_set_machine(m);
        g.big = true;
        start(50, 1);
        for (int i = 0; i < 20; ++i) frame();  // ticks 1..20, state t at tick t
        // Kept memory: the first three captures allocate, the rest write into
        // the memory of the snapshot that became a delta just before.
        EXPECT_EQ(g.fresh_buffers, m == &kFake ? 0 : 3);
        auto kinds = [&] {
            std::string k;
            for (uint32_t t : ticks()) {
                uint64_t n = 0;
                const auto* b = static_cast<const uint8_t*>(rbe_snap_ring_peek(psx_rewind_ring(), t, &n));
                k +=
                    rewind_pair_is_delta(b, size_t(n)) ? (n < kBig / 4 ? 'd' : 'D') : (n == kBig ? 'W' : '?');
            }
            return k;
        };
        // The two newest are whole, each older one its pages against the two after it.
        EXPECT_EQ(kinds(), std::string(18, 'd') + "WW");
        // Jump back through the chain several times; each load rebuilds the
        // exact snapshot and leaves the loaded one and the one before it whole.
        const struct {
            int back;
            uint32_t tick;
            std::string kinds;
        } jumps[] = {
            // The second-newest: its predecessor is rebuilt from the newest's memory.
            {1, 19, std::string(17, 'd') + "WW"},
            {1, 18, std::string(16, 'd') + "WW"},
            // Deeper: the chain is rebuilt from the two newest.
            {3, 15, std::string(13, 'd') + "WW"},
            {0, 15, std::string(13, 'd') + "WW"},
            {14, 1, "W"},
        };
        for (const auto& j : jumps) {
            SCOPED_TRACE(j.tick);
            psx_rewind_toggle();
            psx_rewind_move(-j.back);
            ASSERT_EQ(psx_rewind_accept(), 1);
            psx_rewind_poll(&cpu, cpu.pc);
            EXPECT_EQ(g.state, j.tick);
            EXPECT_EQ(g.mismatched_loads, 0);
            EXPECT_EQ(ticks().back(), j.tick);
            EXPECT_EQ(kinds(), j.kinds);
        }
        // Capturing on from there chains again.
        for (int i = 0; i < 3; ++i) frame();
        EXPECT_EQ(ticks(), (std::vector<uint32_t>{1, 2, 3, 4}));
        EXPECT_EQ(kinds(), "ddWW");
        EXPECT_EQ(g.resumes, 5);
        // Each of them rebuilds exactly too.
        for (uint32_t want : {3u, 2u}) {
            psx_rewind_toggle();
            psx_rewind_move(-1);
            ASSERT_EQ(psx_rewind_accept(), 1);
            psx_rewind_poll(&cpu, cpu.pc);
            EXPECT_EQ(g.state, want);
            EXPECT_EQ(g.mismatched_loads, 0);
        }
    }
}

TEST_F(Rewind, FailedLoadsLeaveTheMachineAsItWas) {
    start(50, 1);
    for (int i = 0; i < 3; ++i) frame();
    const struct {
        const char* name;
        bool hle;
        int loads_to_fail;
        uint32_t bad_pc;
        int loads;  // loader calls: the attempt, then the machine taken before it
    } rows[] = {
        {"no HLE scheduler", false, 0, 0, 0},
        {"loader refuses", true, 1, 0, 2},
        {"restored PC unusable", true, 0, 0x80000080u, 2},
        {"restored PC outside the code", true, 0, 0x80030000u, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        g.hle = r.hle;
        g.loads_to_fail = r.loads_to_fail;
        g.bad_pc = r.bad_pc;
        g.loads = 0;
        const uint32_t before_ticks = psx_rewind_snap_count();
        psx_rewind_toggle();
        ASSERT_EQ(psx_rewind_accept(), 1);
        cpu.pc = 0x80010300u;
        const uint32_t state = g.state;
        psx_rewind_poll(&cpu, cpu.pc);
        EXPECT_EQ(g.resumes, 0);
        EXPECT_EQ(g.loads, r.loads);
        EXPECT_EQ(g.state, state);
        EXPECT_EQ(cpu.pc, 0x80010300u);
        EXPECT_EQ(psx_rewind_snap_count(), before_ticks);
        EXPECT_EQ(psx_rewind_load_pending(), 0);
        EXPECT_EQ(psx_rewind_is_open(), 0);
    }
}

TEST_F(Rewind, SlideAnimation) {
    start();
    psx_rewind_toggle();
    const struct {
        uint32_t t;
        float slide;
        bool moving;
    } in[] = {{1000, 0.0f, true}, {1090, 0.75f, true}, {1179, 0.99997f, true}, {1180, 1.0f, false}};
    for (const auto& s : in) {
        psx_rewind_present_tick(s.t);
        EXPECT_NEAR(psx_rewind_slide(), s.slide, 1e-4) << s.t;
    }
    EXPECT_EQ(psx_rewind_needs_present(), 1);  // open
    psx_rewind_toggle();
    const struct {
        uint32_t t;
        float slide;
    } out[] = {{0, 1.0f}, {45, 1.0f - 0.4375f}, {180, 0.0f}};  // a start at 0 counts as 1
    for (const auto& s : out) {
        psx_rewind_present_tick(s.t);
        EXPECT_NEAR(psx_rewind_slide(), s.slide, 2e-2) << s.t;
    }
    EXPECT_EQ(psx_rewind_slide(), 0.0f);
    EXPECT_EQ(psx_rewind_needs_present(), 0);
    const uint32_t* px = reinterpret_cast<const uint32_t*>(1);
    int w = 1, h = 1;
    EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

namespace {

// RGB and alpha of an 0xAARRGGBB image as two frames for the golden files.
void golden_pair(const uint32_t* px, int w, int h, const std::string& name) {
    karvo_e2e::Frame rgb, alpha;
    rgb.width = alpha.width = uint32_t(w);
    rgb.height = alpha.height = uint32_t(h);
    for (int i = 0; i < w * h; ++i) {
        const uint32_t p = px[i];
        rgb.rgb.insert(rgb.rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        alpha.rgb.insert(alpha.rgb.end(), 3, uint8_t(p >> 24));
    }
    const auto golden = karvo_test::source_dir() / "tests/state/golden";
    const auto work = karvo_test::binary_dir() / "tests/state/golden_out";
    EXPECT_EQ(karvo_e2e::check_golden(rgb, golden, name, work), "");
    EXPECT_EQ(karvo_e2e::check_golden(alpha, golden, name + "_alpha", work), "");
}

}  // namespace

TEST_F(Rewind, PanelImageGoldens) {
    // Empty panel, then one snapshot, then seven with the selection moved.
    const struct {
        const char* name;
        int captures;
        int move;
    } rows[] = {{"rewind_panel_empty", 0, 0}, {"rewind_panel_one", 1, 0}, {"rewind_panel_strip", 7, -3}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        psx_rewind_reset_for_tests();
        psx_rewind_set_machine(&kFake);
        g = Fake{};
        start();
        for (int i = 0; i < r.captures; ++i) frame();
        psx_rewind_toggle();
        psx_rewind_move(r.move);
        psx_rewind_present_tick(100);
        psx_rewind_present_tick(400);
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1);
        ASSERT_EQ(w, 640);
        ASSERT_EQ(h, 176);
        golden_pair(px, w, h, r.name);
        if (r.captures == 1) {
            // A single 120 x 90 thumbnail at x 260 inside its 3-pixel frame.
            EXPECT_EQ(px[20 * 640 + 259], 0xFFFFD24Du);
            EXPECT_EQ(px[20 * 640 + 260], psx_rewind_thumb(0)->pixels[0]);
            EXPECT_EQ(px[109 * 640 + 379], psx_rewind_thumb(0)->pixels[94 * 128 + 126]);
            EXPECT_EQ(px[20 * 640 + 380], 0xFFFFD24Du);
            EXPECT_EQ(px[20 * 640 + 383], 0xE0101218u);
        }
        // Handed out unchanged while nothing changes.
        const uint32_t* again = nullptr;
        ASSERT_EQ(psx_rewind_overlay_image(&again, nullptr, nullptr), 1);
        EXPECT_EQ(again, px);
    }
}
