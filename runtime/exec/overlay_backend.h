/* Which compiler tier the overlay compile command builds for: "gcc" or
 * "tcc", from the title's wish, PSX_OVERLAY_BACKEND and whether a gcc
 * toolchain is present. Called by the overlay worker and the code provider. */
#ifndef KARVO_OVERLAY_BACKEND_H
#define KARVO_OVERLAY_BACKEND_H
#ifdef __cplusplus
extern "C" {
#endif

enum {
    OVERLAY_BACKEND_AUTO = 0,
    OVERLAY_BACKEND_GCC = 1,
    OVERLAY_BACKEND_TCC = 3,
    OVERLAY_BACKEND_AUTO_NO_GCC = 4,
};

/* The effective backend (1 gcc or 3 tcc), also stored; wanted may be null. */
int overlay_backend_resolve(const char* wanted, int gcc_toolchain);
/* "auto", "gcc", "tcc", "auto-no-gcc"; any other value is "auto". */
const char* overlay_backend_name(int backend);
/* The stored effective backend, 0 before the first resolution. */
int overlay_backend_active(void);
/* "backend resolved: want=... effective=... (gcc_toolchain=N)", or "". */
const char* overlay_backend_last_msg(void);

#ifdef __cplusplus
}
#endif
#endif
