/* The GL side of render passes as the render-pass core calls it.
 * INCOMPLETE: stand-ins until the GL backend's pass images, backups and
 * stereo eyes land. Every kind answers status 1 (no GL context), so no
 * transaction begins; the performance counter is the monotonic clock. */
#include <stdint.h>
#include <time.h>

extern "C" {

uint64_t gl_renderer_perf_ticks(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}
uint64_t gl_renderer_perf_frequency(void) {
    return 1000000000ull;
}
int gl_renderer_pass_unavailable(void) {
    return 1;
}
int gl_renderer_stereo_unavailable(void) {
    return 1;
}
int gl_renderer_local_view_unavailable(void) {
    return 1;
}
int gl_renderer_pass_begin(uint32_t, uint32_t, uint32_t, uint32_t, int, int, int) {
    return 0;
}
int gl_renderer_local_view_begin(uint32_t, uint32_t, uint32_t, uint32_t) {
    return 0;
}
int gl_renderer_stereo_begin(uint32_t, uint32_t, uint32_t, uint32_t, int) {
    return 0;
}
void gl_renderer_pass_begin_diag(void*) {}
void gl_renderer_pass_end(uint32_t, int) {}
int gl_renderer_local_view_end(int) {
    return 0;
}
int gl_renderer_stereo_end(int, int) {
    return 0;
}
void gl_renderer_pass_note_cost(uint64_t) {}
uint32_t gl_renderer_pass_leaks(void) {
    return 0;
}
int gl_renderer_pass_verify_vram(void) {
    return 1;
}
void gl_renderer_pass_service_presents(void) {}
void gl_renderer_stereo_reset(void) {}
int gl_renderer_pass_set_flip_shown(int on) {
    return on != 0;
}

}  // extern "C"
