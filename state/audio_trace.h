/* Audio traces: per-tap frame statistics (0 SPU mix, 1 CD audio input,
 * 2 host output, 3 a further SPU stage) and the audio event ring with its
 * statistics. Fed by the SPU, the CD-ROM, DMA and the host audio pump (the
 * SDL audio callback feeds tap 2). */
#ifndef KARVO_AUDIO_TRACE_H
#define KARVO_AUDIO_TRACE_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
#define AUDIO_TRACE_EVENTS 524288u

typedef struct AudioTraceEvent {
    uint64_t seq, tap0_frames;
    uint32_t frame;
    uint16_t type, zero;
    int32_t value;
    uint32_t aux;
} AudioTraceEvent;

typedef struct AudioTraceStats {
    uint64_t frames_seen[4], non_silent[4], loud[4];
    uint32_t peak[4];
    uint64_t pump_calls, pump_skips, underruns;
    uint32_t queue_hiwater, queue_lowater;
    uint64_t mute_events, unmute_events, events;
} AudioTraceStats;

void audio_trace_init(void);
void audio_trace_set_tap_rate(int tap, int rate);
uint32_t audio_trace_tap_rate(int tap);
void audio_trace_note_frame(uint32_t frame);
void audio_trace_pcm(int tap, const int16_t* frames, int count);
void audio_trace_event(uint32_t type, uint32_t value, uint32_t aux);
void audio_trace_get_stats(AudioTraceStats* out);
uint64_t audio_trace_tap_total(int tap);
uint64_t audio_trace_events_total(void);
uint64_t audio_trace_events_get(AudioTraceEvent* out, uint64_t n);
int audio_trace_dump_wav(int tap, const char* path, int options);
#ifdef __cplusplus
}
#endif
#endif
