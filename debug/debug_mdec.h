/* MDEC and movie commands of the debug server: the decoder's registers,
 * FIFOs and counters, its event ring and the clearing of that ring, and one
 * line with the host's automatic movie-skip settings beside the decoder,
 * CD-ROM and pad figures the skip logic watches. Emulation thread only. */
#ifndef KARVO_DEBUG_MDEC_H
#define KARVO_DEBUG_MDEC_H
#ifdef __cplusplus
extern "C" {
#endif

void handle_mdec_state(int id, const char* line);
void handle_mdec_trace(int id, const char* line);
void handle_mdec_trace_clear(int id, const char* line);
void handle_fmv_state(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
