// Host audio output: start-up and teardown of the device and resampling
// buffer, the per-frame gate (mute for movie skips, sink for accelerated
// loads) and the pumps that move SPU output to the device. Called by bring-up,
// the host frame, the guest clock's mid-frame hook and the SPU's output gate.
#pragma once
#include <atomic>
#include <cstdint>

extern "C" {

extern int g_audio_cycle_resync;     // a load happened: drop the host's old queue at the next pump
extern int g_audio_unmute_resync;    // next bridge pump re-bases its underrun count
extern std::atomic<uint64_t> g_legacy_underruns;  // legacy: pumps that found the queue empty after audio
extern uint64_t g_turbo_audio_sink_frames;  // SPU frames discarded by the sink
extern int g_turbo_audio_sink_active;       // 1 while the gate is 2

bool audio_legacy_mode(void);
void sdl_audio_update(int mute_request, int load_acceleration);
void sdl_audio_pump(bool sink);
void sdl_audio_pump_midframe(void);
void sdl_drc_callback(void* userdata, uint8_t* bytes, int len);
int spu_output_suppressed(void);
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                        double* correction, int* legacy, int* host_rate);

// Audio start-up (bring-up step 7). Headless runs only install the hooks;
// otherwise the device opens at g_audio_freq and, outside legacy mode, the
// resampling buffer aims for target_ms. Returns 1 when a device is open.
int host_audio_startup(bool headless, double target_ms);
// Audio teardown: the stream is destroyed before the buffer is freed.
void host_audio_teardown(void);
// Current gate: 0 play, 1 muted, 2 sink.
int host_audio_gate(void);
// Forgets the gate, fades, pump statics and the cached legacy switch. Tests only.
void host_audio_reset_for_tests(void);

}  // extern "C"
