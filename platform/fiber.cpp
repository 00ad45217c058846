// Fibers (platform/fiber.h) on makecontext/swapcontext with mmap'd stacks.
//
// Design notes:
// - t_current is the fiber running on this thread; every switch updates it
//   before swapcontext, and `from` is recorded in the target's `caller`.
// - A stack is [guard page | usable bytes]; the guard is PROT_NONE so an
//   overflow faults instead of corrupting the neighbour mapping.
// - Under ASan (KARVO_SANITIZED) every switch is bracketed by
//   __sanitizer_start_switch_fiber / __sanitizer_finish_switch_fiber; a
//   converted thread's stack bounds are learned on its first switch away.
#include "platform/fiber.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(KARVO_SANITIZED)
#include <sanitizer/common_interface_defs.h>
#endif

struct PlatformFiber {
    ucontext_t ctx;            // saved registers while suspended
    PlatformFiberEntry entry;  // NULL for a converted thread
    void* param;               // handed to entry
    void* map_base;            // mmap base (guard page first); NULL for a thread
    size_t map_bytes;          // whole mapping, guard included
    const void* stack_bottom;  // lowest usable stack byte (ASan bounds)
    size_t stack_size;         // usable stack bytes (ASan bounds; 0 = not yet known)
    void* fake_stack;          // ASan's fake-stack handle while suspended
    PlatformFiber* caller;     // the fiber that last switched here
    int finished;              // entry has returned
    int is_thread;             // made by platform_fiber_convert_thread
};

namespace {

thread_local PlatformFiber* t_current = nullptr;

[[noreturn]] void fiber_fatal(const char* what) {
    std::fprintf(stderr, "karvo: ERROR: fiber: %s\n", what);
    std::abort();
}

// Called on the destination side of every switch.
inline void finish_switch(PlatformFiber* self) {
#if defined(KARVO_SANITIZED)
    const void* old_bottom = nullptr;
    size_t old_size = 0;
    __sanitizer_finish_switch_fiber(self->fake_stack, &old_bottom, &old_size);
    PlatformFiber* from = self->caller;
    if (from && from->is_thread && from->stack_size == 0) {
        from->stack_bottom = old_bottom;
        from->stack_size = old_size;
    }
#else
    (void)self;
#endif
}

inline void start_switch(PlatformFiber* from, PlatformFiber* to, bool from_ends) {
#if defined(KARVO_SANITIZED)
    __sanitizer_start_switch_fiber(from_ends ? nullptr : &from->fake_stack, to->stack_bottom, to->stack_size);
#else
    (void)from;
    (void)to;
    (void)from_ends;
#endif
}

void do_switch(PlatformFiber* from, PlatformFiber* to, bool from_ends) {
    to->caller = from;
    t_current = to;
    start_switch(from, to, from_ends);
    if (swapcontext(&from->ctx, &to->ctx) != 0) fiber_fatal("swapcontext failed");
    // Resumed: someone switched back to `from`.
    finish_switch(from);
}

void fiber_main(unsigned lo, unsigned hi) {
    PlatformFiber* self = reinterpret_cast<PlatformFiber*>((uintptr_t(hi) << 32) | uintptr_t(lo));
    finish_switch(self);
    self->entry(self->param);
    self->finished = 1;
    PlatformFiber* back = self->caller;
    if (!back || back->finished) fiber_fatal("a finished fiber has nowhere to return to");
    do_switch(self, back, true);
    fiber_fatal("a finished fiber was resumed");
}

// Kept out of line: getcontext returns twice, and the caller's locals must
// not live across it.
__attribute__((noinline)) bool init_context(PlatformFiber* f) {
    if (getcontext(&f->ctx) != 0) return false;
    f->ctx.uc_stack.ss_sp = const_cast<void*>(f->stack_bottom);
    f->ctx.uc_stack.ss_size = f->stack_size;
    f->ctx.uc_link = nullptr;
    uintptr_t p = reinterpret_cast<uintptr_t>(f);
    makecontext(&f->ctx, reinterpret_cast<void (*)()>(fiber_main), 2, unsigned(p & 0xffffffffu),
                unsigned(p >> 32));
    return true;
}

size_t page_size() {
    static size_t ps = size_t(sysconf(_SC_PAGESIZE));
    return ps;
}

}  // namespace

extern "C" {

PlatformFiber* platform_fiber_convert_thread(void) {
    if (t_current) return t_current;
    PlatformFiber* f = static_cast<PlatformFiber*>(std::calloc(1, sizeof(PlatformFiber)));
    if (!f) return nullptr;
    f->is_thread = 1;
    t_current = f;
    return f;
}

void platform_fiber_convert_back(void) {
    PlatformFiber* f = t_current;
    if (!f || !f->is_thread) return;
    t_current = nullptr;
    std::free(f);
}

PlatformFiber* platform_fiber_current(void) {
    return t_current;
}

PlatformFiber* platform_fiber_create(size_t stack_bytes, PlatformFiberEntry entry, void* param) {
    if (!entry) return nullptr;
    const size_t ps = page_size();
    if (stack_bytes == 0) stack_bytes = size_t(1) << 20;
#if defined(KARVO_SANITIZED)
    if (stack_bytes < (size_t(256) << 10)) stack_bytes = size_t(256) << 10;
#else
    if (stack_bytes < (size_t(64) << 10)) stack_bytes = size_t(64) << 10;
#endif
    if (stack_bytes > (SIZE_MAX >> 1)) return nullptr;
    stack_bytes = (stack_bytes + ps - 1) & ~(ps - 1);
    size_t map_bytes = stack_bytes + ps;

    void* base =
        mmap(nullptr, map_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    if (mprotect(base, ps, PROT_NONE) != 0) {
        munmap(base, map_bytes);
        return nullptr;
    }
    PlatformFiber* f = static_cast<PlatformFiber*>(std::calloc(1, sizeof(PlatformFiber)));
    if (!f) {
        munmap(base, map_bytes);
        return nullptr;
    }
    f->entry = entry;
    f->param = param;
    f->map_base = base;
    f->map_bytes = map_bytes;
    f->stack_bottom = static_cast<char*>(base) + ps;
    f->stack_size = stack_bytes;
    if (!init_context(f)) {
        std::free(f);
        munmap(base, map_bytes);
        return nullptr;
    }
    return f;
}

void platform_fiber_switch(PlatformFiber* to) {
    PlatformFiber* from = t_current;
    if (!from) fiber_fatal("switch from a thread that is not a fiber");
    if (!to) fiber_fatal("switch to a null fiber");
    if (to == from) return;
    if (to->finished) fiber_fatal("switch to a finished fiber");
    do_switch(from, to, false);
}

void* platform_fiber_param(const PlatformFiber* fiber) {
    return fiber ? fiber->param : nullptr;
}

int platform_fiber_finished(const PlatformFiber* fiber) {
    return fiber ? fiber->finished : 0;
}

void platform_fiber_destroy(PlatformFiber* fiber) {
    if (!fiber || fiber == t_current) return;
    if (fiber->map_base) munmap(fiber->map_base, fiber->map_bytes);
    std::free(fiber);
}

}  // extern "C"
