// Movie auto-skip of the host frame: notices MDEC playback and tells the game
// the movie has ended (movie table) or holds Start, and thins presentation
// while it acts. Called once per host frame by sdl_vblank_present.
#pragma once
#include <cstdint>

extern "C" {

extern int32_t g_fmv_skip_no_xa;        // also skip movies without XA audio
extern int32_t g_fmv_skip_no_xa_hold;   // frames the skip stays armed then
extern uint32_t g_fmv_skip_total_table;  // guest address of the per-movie totals, 0 none
extern uint32_t g_fmv_skip_movie_id;     // guest address of the current movie number
extern uint32_t g_fmv_skip_end_total;    // total that marks a movie as played out

}  // extern "C"

// Whether the skip acts this frame for the MDEC decode count and XA state.
bool movie_skip_decide(uint32_t decode_count, bool xa);
// The whole step (decide, then act); answers whether it acted.
bool movie_skip_step();
// While the skip acts: true on the one frame in 30 that is presented.
bool movie_skip_present_frame();
// Per-boot reset of the hold and counters.
void movie_skip_reset();
