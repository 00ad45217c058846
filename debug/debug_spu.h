/* SPU and audio commands of the debug server: the SPU's registers, voices,
 * sound RAM and voice events, the audio trace's tap figures and event ring,
 * and the host audio output's fill and correction state. These commands
 * answer errors with the key "err". Emulation thread only. */
#ifndef KARVO_DEBUG_SPU_H
#define KARVO_DEBUG_SPU_H
#ifdef __cplusplus
extern "C" {
#endif

void handle_spu_status(int id, const char* line);
void handle_spu_voices(int id, const char* line);
void handle_spu_ram(int id, const char* line);
void handle_spu_events(int id, const char* line);
void handle_spu_events_reset(int id, const char* line);
void handle_audio_stats(int id, const char* line);
void handle_audio_wav(int id, const char* line);
void handle_audio_events(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
