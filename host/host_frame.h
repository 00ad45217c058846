// The per-vblank host frame: installed by bring-up as the GPU's vblank hook,
// it turns each guest frame into host work (input, audio, cadence, pacing,
// presentation) in one fixed order. Also owns the frame counter and the
// fast-forward presentation flag that other modules read.
#pragma once
#include <cstdint>

extern "C" {

extern uint64_t s_frame_count;              // host frame counter, first act of every frame
extern int32_t s_presentation_fast_forward;  // 1 while shown faster than real time
// Player 1's gamepad buttons (bits 0..25) latched by pad shortcuts; the
// claimed set itself, g_p1_claimed_buttons, is declared by gamepad mapping.
extern uint32_t g_p1_claim_latched;

void sdl_vblank_present(void);
int psx_presentation_fast_forward(void);
// Appends a hook run once per frame, in registration order.
void mod_register_frame_hook(void (*hook)(void));

}  // extern "C"

// What the body hands back to the wrapper.
struct VblankBodyResult {
    bool netplay_frame = false;  // netplay was active when input was taken
    bool skip_pacing = false;    // the wrapper must not pace this frame
};

VblankBodyResult sdl_vblank_present_body();

// Claims of the four pad shortcuts (rewind, menu, fast forward, toggle) for
// the held buttons: a shortcut naming one button (1000 + 2^b) claims bit b.
void pad_claims_update(const int32_t codes[4], uint32_t allowed, bool rewind_ok, uint32_t held);

// Per-boot reset before the guest runs: frame counter, pacer deadline, skip
// counters, 24-bit display and blank-frame state.
void host_frame_reset_for_boot();

// Observable steps of one frame, in their order. Tests only.
enum class HostFrameStep {
    Count,     // frame counter bumped
    Events,    // host events drained
    Input,     // pads fed (or released)
    Audio,     // audio gate and pump
    Hooks,     // mod frame hooks
    Pace,      // the frame pacer was called
    Present,   // presentation
    EndFrame,  // end-of-frame step
    Dynres,    // dynamic-resolution tick
};
void host_frame_set_observer_for_tests(void (*observer)(HostFrameStep));
// Forgets hooks, counters and per-boot state. Tests only.
void host_frame_reset_for_tests();
