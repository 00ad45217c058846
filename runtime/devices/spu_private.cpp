// SPU sample banks (ADPCM held in host memory) and the 24 private voices
// that mods play beside the guest's voices. The mod runtime's C interface
// calls these one to one; none of them catches up first, so a change takes
// effect from the next rendered sample. Rendering is in spu_voice.cpp.
#include <cstdlib>
#include <cstring>

#include "runtime/devices/spu_internal.h"

using namespace spu_internal;

extern "C" {

int spu_register_sample_bank(uint32_t id, const void* data, uint32_t len) {
    if (id < 1 || id >= kBanks || !data || len < 16 || len > SPU_RAM_BYTES || len % 16) return 0;
    SampleBank& b = st.banks[id];
    if (b.data) return b.len == len && memcmp(b.data, data, len) == 0;
    uint8_t* copy = static_cast<uint8_t*>(malloc(len));
    if (!copy) return 0;
    memcpy(copy, data, len);
    b.data = copy;
    b.len = len;
    return 1;
}

int spu_bind_next_voice_bank(uint32_t voice, uint32_t bank) {
    if (voice >= kVoices || bank >= kBanks) return 0;
    if (bank && !st.banks[bank].data) return 0;
    st.voices[voice].next_bank = bank;
    return 1;
}

int spu_private_voice_play(uint32_t voice, uint32_t bank, const uint16_t regs[8], uint32_t mode) {
    if (bank < 1 || bank >= kBanks || !st.banks[bank].data || voice >= kVoices || !regs || mode > 3) return 0;
    st.private_enabled = 1;
    memcpy(st.private_regs[voice], regs, sizeof st.private_regs[voice]);
    st.private_modes[voice] = uint8_t(mode);
    uint32_t idx = kVoices + voice;
    SpuVoice& v = st.voices[idx];
    v = SpuVoice{};
    v.bank = bank;
    v.env_phase = kAttack;
    v.active = 1;
    v.position = 28;
    v.cur_addr = (uint32_t(regs[3]) * 8) & 0x7FFF0;
    v.repeat_addr = (uint32_t(regs[7]) * 8) & 0x7FFF0;
    for (uint32_t s = 0; s < 2; s++) {
        SweepEnv& env = st.sweep_voice_env[idx][s];
        if (!(regs[s] & 0x8000)) env.level = int16_t(uint16_t(regs[s] * 2));
        env.counter = 0;
    }
    st.key_on_count++;
    event_record(1, idx, v.cur_addr);
    return 1;
}

void spu_private_voice_stop(uint32_t mask) {
    for (uint32_t i = 0; i < kVoices; i++) {
        if (!(mask >> i & 1)) continue;
        SpuVoice& v = st.voices[kVoices + i];
        if (!v.active) continue;
        event_record(2, kVoices + i, v.cur_addr);
        v.env_phase = kRelease;
        v.env_counter = 0;
    }
}

int spu_private_voice_volume(uint32_t voice, uint16_t left, uint16_t right) {
    if (voice >= kVoices) return 0;
    st.private_regs[voice][0] = left;
    st.private_regs[voice][1] = right;
    write_volume(st.sweep_voice_env[kVoices + voice][0], left);
    write_volume(st.sweep_voice_env[kVoices + voice][1], right);
    return 1;
}

uint32_t spu_private_voice_active(void) {
    uint32_t m = 0;
    for (uint32_t i = 0; i < kVoices; i++)
        if (st.voices[kVoices + i].active) m |= 1u << i;
    return m;
}

}  // extern "C"
