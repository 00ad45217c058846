/* DMA, clock and interrupt commands of the debug server: DMA registers and
 * channel states with the GPU list-walk statistics, the DMA trace, the CD-ROM
 * DMA history, the GPU list holds, the interrupt registers, the video timing
 * and VBlank counters, the cycles to each device's next event, the root
 * counters and the interrupt-mask write trace. The stores belong to the DMA
 * controller, the bus, the root counters and the GPU; these handlers only
 * read them (dma_trace_clear clears one). Emulation thread only. */
#ifndef KARVO_DEBUG_DMA_CLOCK_H
#define KARVO_DEBUG_DMA_CLOCK_H
#ifdef __cplusplus
extern "C" {
#endif

void handle_dma_state(int id, const char* line);
void handle_dma_trace_dump(int id, const char* line);
void handle_dma_trace_clear(int id, const char* line);
void handle_dma_cdrom_history(int id, const char* line);
void handle_dma_hold_stats(int id, const char* line);
void handle_dma_hold_ring(int id, const char* line);
void handle_irq_state(int id, const char* line);
void handle_vblank_rate(int id, const char* line);
void handle_cycles_to_next_event(int id, const char* line);
void handle_timers_state(int id, const char* line);
void handle_imask_trace(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
