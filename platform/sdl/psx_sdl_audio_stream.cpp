// SDL3-style push audio stream over an SDL2 audio device: a byte ring fed by
// PutAudioStreamData and drained by SDL2's callback. The stream lock is the
// device lock, so the ring needs no lock of its own; the optional stream
// callback runs on the audio thread with that lock held.
#include <cstring>
#include <new>
#include <vector>

#include "platform/sdl/psx_sdl.h"

namespace psdl {

struct AudioStream {
    SDL_AudioDeviceID device = 0;
    AudioSpec spec;
    AudioStreamCallback callback = nullptr;
    void* user = nullptr;
    std::vector<uint8_t> ring;  // capacity in bytes
    size_t head = 0;            // read position
    size_t used = 0;            // queued bytes
};

namespace {

void ring_read(AudioStream* s, uint8_t* dst, size_t n) {
    const size_t cap = s->ring.size();
    const size_t first = n < cap - s->head ? n : cap - s->head;
    std::memcpy(dst, s->ring.data() + s->head, first);
    std::memcpy(dst + first, s->ring.data(), n - first);
    s->head = (s->head + n) % cap;
    s->used -= n;
}

void SDLCALL device_callback(void* user, Uint8* out, int len) {
    AudioStream* s = static_cast<AudioStream*>(user);
    if (s->callback && size_t(len) > s->used) s->callback(s->user, s, int(size_t(len) - s->used), len);
    const size_t n = s->used < size_t(len) ? s->used : size_t(len);
    ring_read(s, out, n);
    if (n < size_t(len)) std::memset(out + n, 0, size_t(len) - n);  // underrun plays silence
}

}  // namespace

AudioStream* OpenAudioDeviceStream(const AudioSpec& wanted, int frames_per_buffer, AudioStreamCallback cb,
                                   void* user, size_t ring_bytes) {
    if (ring_bytes == 0) return nullptr;
    AudioStream* s = new (std::nothrow) AudioStream;
    if (!s) return nullptr;
    s->ring.assign(ring_bytes, 0);
    s->callback = cb;
    s->user = user;
    SDL_AudioSpec want{};
    want.freq = wanted.freq;
    want.format = wanted.format;
    want.channels = Uint8(wanted.channels);
    want.samples = Uint16(frames_per_buffer);
    want.callback = device_callback;
    want.userdata = s;
    SDL_AudioSpec have{};
    s->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (s->device == 0) {
        delete s;
        return nullptr;
    }
    s->spec.format = have.format;
    s->spec.channels = have.channels;
    s->spec.freq = have.freq;
    return s;
}

AudioSpec GetAudioStreamSpec(const AudioStream* stream) { return stream ? stream->spec : AudioSpec{}; }

bool PutAudioStreamData(AudioStream* s, const void* data, int bytes) {
    if (!s || bytes < 0) return false;
    const size_t cap = s->ring.size();
    if (size_t(bytes) > cap - s->used) return false;  // a full ring refuses rather than overwrites
    const uint8_t* src = static_cast<const uint8_t*>(data);
    const size_t tail = (s->head + s->used) % cap;
    const size_t first = size_t(bytes) < cap - tail ? size_t(bytes) : cap - tail;
    std::memcpy(s->ring.data() + tail, src, first);
    std::memcpy(s->ring.data(), src + first, size_t(bytes) - first);
    s->used += size_t(bytes);
    return true;
}

int GetAudioStreamQueued(AudioStream* s) { return s ? int(s->used) : 0; }

void ClearAudioStream(AudioStream* s) {
    if (!s) return;
    s->head = 0;
    s->used = 0;
}

void LockAudioStream(AudioStream* s) {
    if (s) SDL_LockAudioDevice(s->device);
}
void UnlockAudioStream(AudioStream* s) {
    if (s) SDL_UnlockAudioDevice(s->device);
}
void ResumeAudioStreamDevice(AudioStream* s) {
    if (s) SDL_PauseAudioDevice(s->device, 0);
}
void PauseAudioStreamDevice(AudioStream* s) {
    if (s) SDL_PauseAudioDevice(s->device, 1);
}

void DestroyAudioStream(AudioStream* s) {
    if (!s) return;
    SDL_CloseAudioDevice(s->device);  // stops and joins the audio thread
    delete s;
}

}  // namespace psdl
