// Savestate notifications and the post-load probe: the front-end functions
// the savestate layer calls after a save, load, refusal or rollback snapshot
// load, and the optional 300-frame stall probe the host frame steps at the
// end of every frame. Main thread only.
#pragma once
#include <cstdint>
#include <string>

extern "C" {

void psx_frontend_on_savestate_notify(int32_t is_load, uint32_t slot, int32_t ok);
void psx_frontend_on_savestate_refused(int32_t is_load, uint32_t slot, const char* message);
void psx_frontend_on_savestate_loaded(void);
void psx_frontend_on_rb_snap_loaded(void);
void post_load_probe_on_vblank(int32_t turbo, int32_t reached);

}  // extern "C"

// The presentation-side resets of a state load live with the presenter and
// the dynamic-resolution tick; they register here at boot. Null members are
// skipped.
struct SavestatePresentHooks {
    // No disabled-display frame presented yet, force a present, clear the
    // smooth-60 history, clear the 24-bit cut-over blank and gap flags, and
    // set the previous-movie flag to `depth24_now`.
    void (*on_state_loaded)(int depth24_now);
    // Clear the cut-over blank flag; when `movie` also clear the gap flag, set
    // the previous-movie flag to `prev_movie`, mark no disabled-display frame
    // presented and force a present.
    void (*on_rb_snap_loaded)(int movie, int prev_movie);
    // The dynamic-resolution tick's pending load disturbance ("savestate load").
    void (*dynres_load_disturbance)(double amount);
};
// Replaces every hook (null: none). Tests only.
void savestate_notify_set_present_hooks(const SavestatePresentHooks* hooks);
// Each owner registers its own members at boot: the non-null members of
// `hooks` replace the registered ones, the others stay.
void savestate_notify_register_present_hooks(const SavestatePresentHooks* hooks);

// One probe frame's raw counters; tests install their own sampler.
struct PostLoadProbeSample {
    uint32_t live_pc, ra, irq_pc, resume_pc, func, store_pc, idle_pc;
    int32_t unit_depth, disp_depth;
    uint64_t swaps, skipped, dirty_marks;
    int32_t forced, rect_dirty;
    uint32_t fb_w, fb_h, fb_x, fb_y;
    int32_t disabled, depth24;
    uint64_t gp0_words;  // running total (not a delta)
    int32_t cd_pending, cd_cmd, cd_delay, cd_reading, cd_read_delay, cd_xa, cd_wait, cd_boost;
    int32_t exc, cooldown;
    uint32_t istat, imask;
    uint64_t vb_raise, vb_deliver, vb_ack;
    uint32_t tcb;
    int32_t gp9f8, gpA48;
    uint64_t dirty_blocks, dirty_insns, dirty_pumps, stores;
    uint32_t sr, cause;
    uint64_t cycles;
    uint64_t host_ticks, host_freq;  // performance counter and its frequency
    uint64_t chk[6], ci[6];
    uint64_t adv_calls, adv_sum, svc_calls;
    uint32_t adv_max_chunk;
    uint64_t idle_n, idle_cyc, hz_n, hz_cyc;
};
void post_load_probe_set_sampler_for_tests(void (*sampler)(PostLoadProbeSample*));
int post_load_probe_frames_left();
// Tests only: sees every notice (text, duration) before the display does.
void savestate_notify_set_notice_sink_for_tests(void (*sink)(const char*, int));
// Tests only: forget the cached switch and the probe state.
void savestate_notify_reset_for_tests();
