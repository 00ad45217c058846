// Threads (platform/thread.h): start a named thread with a priority hint, join
// it, and name the calling thread. Locks and condition variables are std::
// (std::mutex, std::condition_variable) and are not wrapped here.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Priority hints, relative to the thread that starts the new one. Applied
// best-effort through the thread's nice value and scheduling policy; a hint
// the system refuses (raising priority needs CAP_SYS_NICE) is dropped.
enum class ThreadPriority {
    Low,          // nice +10, SCHED_BATCH
    BelowNormal,  // nice +5
    Normal,       // inherited unchanged
    AboveNormal,  // nice -5 (usually refused without privileges)
};

struct Thread;  // opaque; freed by thread_join

// Starts `entry(param)` on a new thread named `name` (cut to the system's 15
// bytes). nullptr plus a sentence when the thread cannot be created; a
// priority that cannot be set never fails the start.
Thread* thread_start(const char* name, ThreadPriority priority, void (*entry)(void*), void* param,
                     std::string* error);
Thread* thread_start(const char* name, ThreadPriority priority, std::function<void()> fn, std::string* error);

// Waits for the thread to end and frees it; nullptr is ignored.
void thread_join(Thread* thread);

// The calling thread's name, as the system keeps it (at most 15 bytes).
void thread_set_current_name(const char* name);
std::string thread_current_name();
// Applies a hint to the calling thread; false when the system refused it.
bool thread_set_current_priority(ThreadPriority priority);
// The kernel's id of the calling thread (gettid).
uint64_t thread_current_id();

}  // namespace platform
