// platform/fiber: converting a thread, creating fibers, switching back and
// forth with parameters, returning entries and destruction.
#include "platform/fiber.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Shared between the test and its fiber, so it and the log it points to must outlive the fiber's
// last run.
struct PingPong {
    PlatformFiber* main = nullptr;  // the converted thread
    PlatformFiber* self = nullptr;  // the fiber under test
    std::vector<std::string>* log = nullptr;
    int rounds = 0;
};

void ping_entry(void* p) {
    auto* pp = static_cast<PingPong*>(p);
    EXPECT_EQ(platform_fiber_current(), pp->self);
    EXPECT_EQ(platform_fiber_param(pp->self), p);
    // The counter lives on the fiber's own stack, so it keeps its value while main runs. The next
    // switch to this fiber continues just after the switch call.
    for (int i = 0; i < pp->rounds; ++i) {
        pp->log->push_back("fiber " + std::to_string(i));
        platform_fiber_switch(pp->main);
    }
    pp->log->push_back("fiber done");
    // Returning goes back to the fiber that switched here last.
}

// Runs in its own thread so that converting does not leak into other tests.
template <typename F>
void on_fresh_thread(F f) {
    std::thread t([&] {
        f();
        // Runs on the same thread as f, and also when a failed ASSERT has returned from f early.
        platform_fiber_convert_back();
    });
    // The thread uses f by reference, so it must end before this function returns.
    t.join();
}

}  // namespace

TEST(Fiber, switches_back_and_forth_and_passes_its_parameter) {
    on_fresh_thread([] {
        EXPECT_EQ(platform_fiber_current(), nullptr);
        PlatformFiber* main = platform_fiber_convert_thread();
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(platform_fiber_convert_thread(), main);  // already converted: same record
        EXPECT_EQ(platform_fiber_current(), main);

        std::vector<std::string> log;
        PingPong pp{main, nullptr, &log, 3};
        // Creating a fiber does not start it, so self is filled in before ping_entry compares it
        // with the current fiber.
        pp.self = platform_fiber_create(64 * 1024, ping_entry, &pp);
        ASSERT_NE(pp.self, nullptr);
        for (int i = 0; i < 3; ++i) {
            log.push_back("main " + std::to_string(i));
            platform_fiber_switch(pp.self);
            EXPECT_EQ(platform_fiber_current(), main);
        }
        // After three rounds the fiber is still suspended inside its last switch call; a fourth
        // switch is needed for the loop to end and the entry to return.
        EXPECT_FALSE(platform_fiber_finished(pp.self));
        platform_fiber_switch(pp.self);  // lets the entry return
        EXPECT_TRUE(platform_fiber_finished(pp.self));
        EXPECT_EQ(log, (std::vector<std::string>{"main 0", "fiber 0", "main 1", "fiber 1", "main 2",
                                                 "fiber 2", "fiber done"}));
        platform_fiber_destroy(pp.self);
    });
}

namespace {
struct Chain {
    PlatformFiber* next = nullptr;  // where this fiber switches to
    int id = 0;
    std::vector<int>* order = nullptr;
};
// The loop never ends, so between runs each of these fibers is suspended inside its switch call,
// and that is the state in which the test destroys them.
void chain_entry(void* p) {
    auto* c = static_cast<Chain*>(p);
    for (;;) {
        c->order->push_back(c->id);
        platform_fiber_switch(c->next);
    }
}
}  // namespace

TEST(Fiber, fibers_switch_among_themselves) {
    on_fresh_thread([] {
        PlatformFiber* main = platform_fiber_convert_thread();
        std::vector<int> order;
        Chain c[3];
        PlatformFiber* f[3];
        for (int i = 0; i < 3; ++i) {
            c[i].id = i;
            c[i].order = &order;
            // A stack size of 0 is accepted and must still give a fiber that can run.
            f[i] = platform_fiber_create(0, chain_entry, &c[i]);
            ASSERT_NE(f[i], nullptr);
        }
        // The links are set only now because each needs a fiber created after it. This is in time,
        // as no fiber runs before the first switch.
        c[0].next = f[1];
        c[1].next = f[2];
        c[2].next = main;
        // Control passes from main to fibers 0, 1 and 2 and back to main, logging 0, 1, 2. The
        // second switch resumes each fiber after its own switch call, and its loop logs the id
        // again.
        platform_fiber_switch(f[0]);
        platform_fiber_switch(f[0]);
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0, 1, 2}));
        for (PlatformFiber* x : f) platform_fiber_destroy(x);  // suspended fibers may be destroyed
    });
}

namespace {
struct Deep {
    PlatformFiber* main;
    long result;
};
// Each level adds 1 to the 0 read at the bottom, so recurse(200) returns 200. The volatile array
// keeps its 512 bytes in use at each level: 201 levels take 102912 bytes, plus the rest of each
// frame.
long recurse(int n) {
    volatile char pad[512];
    pad[0] = char(n);
    return n == 0 ? pad[0] : recurse(n - 1) + 1;
}
void deep_entry(void* p) {
    auto* d = static_cast<Deep*>(p);
    d->result = recurse(200);  // ~100 KiB of stack
    platform_fiber_switch(d->main);
}
}  // namespace

TEST(Fiber, stack_holds_the_requested_size) {
    on_fresh_thread([] {
        Deep d{platform_fiber_convert_thread(), 0};
        // 512 KiB is about five times what the recursion uses, so the test stays well inside the
        // requested size.
        PlatformFiber* f = platform_fiber_create(512 * 1024, deep_entry, &d);
        ASSERT_NE(f, nullptr);
        platform_fiber_switch(f);
        EXPECT_EQ(d.result, 200);
        platform_fiber_destroy(f);
    });
}

TEST(Fiber, destroy_ignores_null_and_the_current_fiber) {
    on_fresh_thread([] {
        platform_fiber_destroy(nullptr);
        PlatformFiber* main = platform_fiber_convert_thread();
        platform_fiber_destroy(main);  // refused: it is running
        EXPECT_EQ(platform_fiber_current(), main);
        // A fiber without an entry function is refused with null.
        EXPECT_EQ(platform_fiber_create(4096, nullptr, nullptr), nullptr);
    });
}

TEST(Fiber, each_thread_has_its_own_current_fiber) {
    on_fresh_thread([] {
        PlatformFiber* a = platform_fiber_convert_thread();
        PlatformFiber* b_seen = nullptr;
        std::thread other([&] {
            b_seen = platform_fiber_convert_thread();
            platform_fiber_convert_back();
        });
        // The join makes b_seen ready to read. It is only compared as an address, because its
        // thread has already converted back.
        other.join();
        EXPECT_NE(b_seen, nullptr);
        // Both threads were converted at the same time, so their records cannot share an address.
        EXPECT_NE(b_seen, a);
        // The other thread's conversion back must leave this thread's current fiber alone.
        EXPECT_EQ(platform_fiber_current(), a);
    });
}
