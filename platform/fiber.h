/* Fibers (platform/fiber.h): cooperative execution contexts on ucontext, the
 * Linux stand-in for ConvertThreadToFiber/CreateFiber/SwitchToFiber. The
 * runtime's psx_fiber module (runtime/core) sits on top. Plain C linkage and
 * an opaque record so C code can call it too.
 *
 * Rules: a thread converts itself before its first switch; a fiber runs on one
 * thread at a time; the current fiber is never destroyed. When a fiber's
 * entry function returns, the fiber is finished and control goes back to the
 * fiber that last switched to it; switching to a finished fiber aborts. */
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PlatformFiber PlatformFiber;
typedef void (*PlatformFiberEntry)(void* param);

/* Makes the calling thread a fiber (its own stack); returns the existing
 * record when the thread is already one. */
PlatformFiber* platform_fiber_convert_thread(void);
/* Frees the calling thread's own fiber record (ConvertFiberToThread); only
 * while that record is the current fiber. */
void platform_fiber_convert_back(void);
/* The fiber running on this thread; NULL before conversion. */
PlatformFiber* platform_fiber_current(void);
/* A new fiber that will run entry(param) on a stack of at least stack_bytes
 * (0 = 1 MiB), taken from mmap with a guard page below it. NULL when the
 * memory cannot be had. */
PlatformFiber* platform_fiber_create(size_t stack_bytes, PlatformFiberEntry entry, void* param);
/* Suspends the current fiber and resumes `to`. */
void platform_fiber_switch(PlatformFiber* to);
/* The param given at creation (NULL for a converted thread). */
void* platform_fiber_param(const PlatformFiber* fiber);
/* Non-zero once the fiber's entry function has returned. */
int platform_fiber_finished(const PlatformFiber* fiber);
/* Frees a fiber and its stack; NULL is ignored, the current fiber is refused. */
void platform_fiber_destroy(PlatformFiber* fiber);

#ifdef __cplusplus
}
#endif
