// The host's one SDL audio stream, wrapped in the C-style calls the audio
// pump and start-up use (psx_sdl_audio_*). In pull mode the stream's data
// callback (psx_sdl3_audio_feed) asks the stored callback for bytes on the
// audio thread; in push mode the pump queues bytes itself.
#pragma once
#include <cstdint>

#include "platform/sdl/psx_sdl.h"

extern "C" {

typedef void (*PsxAudioCallback)(void* userdata, uint8_t* bytes, int len);

struct PsxAudioSpec {
    int32_t freq;        // Hz
    uint32_t format;     // SDL audio format code, 0x8010 = s16 little-endian
    uint8_t channels;
    uint8_t zero;        // always 0
    uint16_t samples;    // 1024; echoed in the answer only
    uint32_t has_callback; // set by start-up when it supplies a callback; not read here
    PsxAudioCallback callback;
    void* userdata;
};
static_assert(sizeof(PsxAudioSpec) == 32, "PsxAudioSpec layout");

uint32_t psx_sdl_audio_open(const PsxAudioSpec* request, PsxAudioSpec* answer);
int psx_sdl_audio_resume(uint32_t device);
void psx_sdl_audio_close(uint32_t device);
void psx_sdl_audio_clear(uint32_t device);
uint32_t psx_sdl_audio_queued_size(uint32_t device);
int psx_sdl_audio_queue(uint32_t device, const void* data, uint32_t bytes);
void psx_sdl_audio_lock(uint32_t device);
void psx_sdl_audio_unlock(uint32_t device);
// The stream's data callback (audio thread, stream locked).
void psx_sdl3_audio_feed(void* userdata, psdl::AudioStream* stream, int additional, int total);

}  // extern "C"
