// The one SDL audio stream of the host and its pull feed. Start-up opens it
// through psx_sdl_audio_open; the audio pump locks it around pushes and, in
// legacy mode, queues into it. The feed runs on SDL's audio thread with the
// stream locked and never allocates (16 KiB scratch on its stack).
#include "host/psx_sdl_audio.h"

namespace {

psdl::AudioStream* s_audio_stream = nullptr;
PsxAudioCallback s_audio_callback = nullptr;
void* s_audio_userdata = nullptr;

constexpr int kFeedChunk = 16384;
// The SDL2 layer has no device ids to hand out; one stream means one id.
constexpr uint32_t kDeviceId = 1;

}  // namespace

extern "C" {

void psx_sdl3_audio_feed(void*, psdl::AudioStream* stream, int additional, int) {
    alignas(8) uint8_t scratch[kFeedChunk];
    while (s_audio_callback && additional > 0) {
        const int chunk = additional < kFeedChunk ? additional : kFeedChunk;
        s_audio_callback(s_audio_userdata, scratch, chunk);
        if (!psdl::PutAudioStreamData(stream, scratch, chunk)) break;
        additional -= chunk;
    }
}

uint32_t psx_sdl_audio_open(const PsxAudioSpec* request, PsxAudioSpec* answer) {
    if (!request || s_audio_stream) return 0;
    s_audio_callback = request->callback;
    s_audio_userdata = request->userdata;
    psdl::AudioSpec want;
    want.format = SDL_AudioFormat(request->format);
    want.channels = request->channels;
    want.freq = request->freq;
    // Half a second of queue: room for the legacy pump's 200 ms limit plus a pump.
    const size_t ring = size_t(request->freq > 0 ? request->freq : 44100) * (request->channels ? request->channels : 2);
    s_audio_stream = psdl::OpenAudioDeviceStream(want, 1024, request->callback ? psx_sdl3_audio_feed : nullptr,
                                                 nullptr, ring);
    if (!s_audio_stream) {
        s_audio_callback = nullptr;
        s_audio_userdata = nullptr;
        return 0;
    }
    if (answer) {
        *answer = PsxAudioSpec{};
        // The SDL2 layer does not convert, so the rate is the device's own.
        answer->freq = psdl::GetAudioStreamSpec(s_audio_stream).freq;
        answer->format = request->format;
        answer->channels = request->channels;
        answer->samples = request->samples;
    }
    return kDeviceId;
}

int psx_sdl_audio_resume(uint32_t) {
    if (!s_audio_stream) return -1;
    psdl::ResumeAudioStreamDevice(s_audio_stream);
    return 0;
}

void psx_sdl_audio_close(uint32_t) {
    if (s_audio_stream) psdl::DestroyAudioStream(s_audio_stream);
    s_audio_stream = nullptr;
    s_audio_callback = nullptr;
    s_audio_userdata = nullptr;
}

void psx_sdl_audio_clear(uint32_t) {
    if (s_audio_stream) psdl::ClearAudioStream(s_audio_stream);
}

uint32_t psx_sdl_audio_queued_size(uint32_t) {
    if (!s_audio_stream) return 0;
    const int q = psdl::GetAudioStreamQueued(s_audio_stream);
    return q > 0 ? uint32_t(q) : 0;
}

int psx_sdl_audio_queue(uint32_t, const void* data, uint32_t bytes) {
    if (!s_audio_stream) return -1;
    return psdl::PutAudioStreamData(s_audio_stream, data, int(bytes)) ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t) {
    if (s_audio_stream) psdl::LockAudioStream(s_audio_stream);
}

void psx_sdl_audio_unlock(uint32_t) {
    if (s_audio_stream) psdl::UnlockAudioStream(s_audio_stream);
}

}  // extern "C"
