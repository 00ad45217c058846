/* Audio traces: per-tap frame statistics and the audio event ring. Called by
 * the SPU (taps 0, 1, 3; event types 1 and 7) and the CD-ROM (type 9).
 * Stand-ins until diagnostics land. */
#ifndef KARVO_AUDIO_TRACE_H
#define KARVO_AUDIO_TRACE_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
void audio_trace_pcm(int tap, const int16_t* frames, int count);
void audio_trace_event(uint32_t type, uint32_t value, uint32_t aux);
/* Host audio output: start-up, the device tap rate, one call per frame. */
void audio_trace_init(void);
void audio_trace_set_tap_rate(int tap, int rate);
void audio_trace_note_frame(uint32_t frame);
#ifdef __cplusplus
}
#endif
#endif
