/* Rate-adaptive resampling buffer: 16-bit SPU frames in at the guest rate,
 * 16-bit device frames out at the host rate, through a polyphase windowed-sinc
 * filter whose step a small controller nudges to hold a target latency.
 * Pushed by the host audio pump (main thread), pulled by the SDL device
 * callback (audio thread). Takes no locks: the caller serialises push/pull.
 * The figures rab_get_stats reports are relaxed atomics, so any thread may
 * read them while the buffer runs; each is written by one side only. */
#ifndef KARVO_HOST_AUDIO_RESAMPLER_H
#define KARVO_HOST_AUDIO_RESAMPLER_H
#include <stdint.h>

#ifdef __cplusplus
#include <atomic>
typedef std::atomic<uint64_t> RabCounter;
typedef std::atomic<double> RabFigure;
#else
#include <stdatomic.h>
typedef _Atomic uint64_t RabCounter;
typedef _Atomic double RabFigure;
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RabConfig {
    uint32_t channels;     /* 1 or 2, interleaved */
    double in_rate;        /* producer rate, Hz */
    double out_rate;       /* device rate, Hz */
    int32_t taps;          /* filter length in input frames, even, >= 4 */
    int32_t phases;        /* fractional phases, >= 16 */
    double target_ms;      /* latency the controller aims for */
    double capacity_ms;    /* minimum span of the ring */
    double kp;             /* relative fill error -> rate correction */
    double ki;             /* integral gain, per second */
    double max_correction; /* |correction| limit */
    double smooth_ms;      /* fill-error low-pass time constant */
    double slew_pct_per_s; /* fastest correction change, percent per second */
    double deadband_ms;    /* half-width of the dead band around the target */
    double reserved_a;     /* carried, never read (12.0) */
    double reserved_b;     /* carried, never read (235.0) */
} RabConfig;

typedef struct RabState {
    RabConfig cfg;
    int32_t half_taps;       /* taps / 2 */
    float* filter;           /* phases x taps, phase-major, unity DC gain per phase */
    float* ring;             /* capacity x channels, frame-interleaved */
    int64_t capacity;        /* ring size, frames */
    uint64_t write_pos;      /* frames written; frame k lives in slot k % capacity */
    double read_pos;         /* fractional input frame of the next output frame */
    double step;             /* input frames per output frame */
    double err_smoothed;     /* low-passed relative fill error */
    double correction;       /* rate correction in effect */
    double integral;         /* controller integral term */
    double gain;             /* output fade gain 0..1 */
    int32_t primed;          /* 1 once the fill first reached the target */
    float last_left, last_right; /* held during underruns */
    RabCounter frames_pushed, frames_pulled; /* push side, pull side */
    RabCounter underruns;      /* output frames made without data while primed */
    RabCounter overflow_drops; /* input frames given up because the ring was full */
    RabFigure fill_ms;         /* fill measured at the last pull */
    RabFigure stat_correction; /* correction set by the last pull */
} RabState;

typedef struct RabStats {
    uint64_t frames_pushed, frames_pulled, underruns, overflow_drops;
    double fill_ms, correction;
} RabStats;

void rab_config_defaults(RabConfig* cfg);
/* 0 ok; 1 null pointer, 2 channels, 3 taps, 4 phases, 5 rates, 6 filter alloc, 7 ring alloc. */
int rab_init(RabState* st, const RabConfig* cfg);
void rab_free(RabState* st);
double rab_fill_ms(const RabState* st);
void rab_push(RabState* st, const int16_t* frames, int count);
int rab_pull(RabState* st, int16_t* out, int count);
void rab_get_stats(const RabState* st, RabStats* out);

#ifdef __cplusplus
}
#endif
#endif
