// Threads (platform/thread.h) over pthreads. The new thread names itself and
// applies its priority hint before running the caller's function, so both are
// in force by the time any of the caller's code runs on it.
#include "platform/thread.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

struct Thread {
    pthread_t handle;          // valid once started
    std::function<void()> fn;  // what the thread runs
    std::string name;          // requested name, already cut to 15 bytes
    ThreadPriority priority;   // hint applied by the thread itself
};

namespace {

// Cuts a name to the kernel's 15 bytes without splitting a UTF-8 sequence.
std::string cut_name(const char* name) {
    std::string s = name ? name : "";
    if (s.size() <= 15) return s;
    size_t n = 15;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

void* trampoline(void* arg) {
    Thread* t = static_cast<Thread*>(arg);
    if (!t->name.empty()) pthread_setname_np(pthread_self(), t->name.c_str());
    thread_set_current_priority(t->priority);
    t->fn();
    return nullptr;
}

}  // namespace

Thread* thread_start(const char* name, ThreadPriority priority, std::function<void()> fn,
                     std::string* error) {
    Thread* t = new Thread{};
    t->fn = std::move(fn);
    t->name = cut_name(name);
    t->priority = priority;
    int rc = pthread_create(&t->handle, nullptr, trampoline, t);
    if (rc != 0) {
        if (error) *error = "cannot start thread \"" + t->name + "\": " + std::strerror(rc);
        delete t;
        return nullptr;
    }
    return t;
}

Thread* thread_start(const char* name, ThreadPriority priority, void (*entry)(void*), void* param,
                     std::string* error) {
    return thread_start(name, priority, std::function<void()>([entry, param] { entry(param); }), error);
}

void thread_join(Thread* thread) {
    if (!thread) return;
    pthread_join(thread->handle, nullptr);
    delete thread;
}

void thread_set_current_name(const char* name) {
    std::string s = cut_name(name);
    pthread_setname_np(pthread_self(), s.c_str());
}

std::string thread_current_name() {
    char buf[64] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof(buf)) != 0) return {};
    return buf;
}

bool thread_set_current_priority(ThreadPriority priority) {
    int delta = 0;
    switch (priority) {
        case ThreadPriority::Low:
            delta = 10;
            break;
        case ThreadPriority::BelowNormal:
            delta = 5;
            break;
        case ThreadPriority::Normal:
            return true;
        case ThreadPriority::AboveNormal:
            delta = -5;
            break;
    }
    bool ok = true;
    if (priority == ThreadPriority::Low) {
        sched_param sp{};
        sp.sched_priority = 0;
        if (pthread_setschedparam(pthread_self(), SCHED_BATCH, &sp) != 0) ok = false;
    }
    // On Linux the nice value belongs to the thread (setpriority on its tid).
    pid_t tid = pid_t(syscall(SYS_gettid));
    errno = 0;
    int cur = getpriority(PRIO_PROCESS, id_t(tid));
    if (cur == -1 && errno != 0) return false;
    int want = cur + delta;
    if (want < -20) want = -20;
    if (want > 19) want = 19;
    if (setpriority(PRIO_PROCESS, id_t(tid), want) != 0) ok = false;
    return ok;
}

uint64_t thread_current_id() {
    return uint64_t(syscall(SYS_gettid));
}

}  // namespace platform
