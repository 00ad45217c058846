/* stand-ins until diagnostics land: audio traces keep nothing. */
#include "state/audio_trace.h"
extern "C" {
void audio_trace_pcm(int, const int16_t*, int) {}
void audio_trace_event(uint32_t, uint32_t, uint32_t) {}
void audio_trace_init(void) {}
void audio_trace_set_tap_rate(int, int) {}
void audio_trace_note_frame(uint32_t) {}
}
