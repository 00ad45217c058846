/* The code provider: the operation table through which overlay capture, the
 * host frame and the debug server ask for overlay compilation without
 * knowing the worker behind it. The only provider is "gcc", backed by the
 * autocompile worker. Installed by the overlay worker thread. */
#ifndef KARVO_CODE_PROVIDER_H
#define KARVO_CODE_PROVIDER_H
#ifdef __cplusplus
extern "C" {
#endif

typedef struct CodeProvider {
    const char* name;
    int (*configured)(void); /* 1 when a compile command is set */
    int (*request)(void);    /* 1 when a compile run was started */
    int (*busy)(void);       /* 1 while a run is not finished */
    void (*poll)(void);      /* main thread, once per host frame */
} CodeProvider;

/* Resolves the compiler backend (overlay_backend_resolve); the "gcc"
 * provider is always the active one. */
void code_provider_init(const char* backend, int gcc_toolchain);
/* Never null: the "gcc" provider is active from the start. */
const CodeProvider* code_provider_active(void);

#ifdef __cplusplus
}
#endif
#endif
