// platform/thread: named threads with priority hints, joins, and naming the
// calling thread.
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <atomic>
#include <sys/resource.h>

using platform::ThreadPriority;

// Starts threads through platform::thread_start and checks what each body recorded about its name,
// parameter or nice value. The bodies write to locals of the test, reached by reference or by
// pointer, so a test reads them only after thread_join: the join keeps the locals alive long
// enough and orders the write before the read. The last two tests start no thread; one renames the
// calling thread and the other joins null.
TEST(Thread, started_thread_runs_with_its_name) {
    std::string seen;
    std::string err;
    platform::Thread* t = platform::thread_start(
        "karvo-gpu", ThreadPriority::Normal, [&] { seen = platform::thread_current_name(); }, &err);
    ASSERT_NE(t, nullptr) << err;
    platform::thread_join(t);
    EXPECT_EQ(seen, "karvo-gpu");
}

TEST(Thread, long_names_are_cut_to_fifteen_bytes) {
    struct Case {
        const char* in;
        const char* want;
    };
    // Linux allows a thread name 16 bytes with its terminating NUL, so 15 remain for text. The
    // first name fits exactly and the second loses its tail.
    const Case cases[] = {
        {"exactly15bytes!", "exactly15bytes!"},
        {"a-much-longer-thread-name", "a-much-longer-t"},
        {"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},  // é would straddle byte 15: dropped whole
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // The preset differs from the names wanted below, so a body that did not run cannot match
        // one of them.
        std::string seen = "unset";
        platform::Thread* t = platform::thread_start(
            c.in, ThreadPriority::Normal, [&] { seen = platform::thread_current_name(); }, nullptr);
        ASSERT_NE(t, nullptr);
        platform::thread_join(t);
        if (*c.in) {
            EXPECT_EQ(seen, c.want);
        } else {
            EXPECT_FALSE(seen.empty());
        }  // an empty name leaves the inherited one
    }
}

TEST(Thread, c_entry_receives_its_parameter) {
    std::atomic<int> value{0};
    // The lambda captures nothing, so it converts to a plain function pointer; its data comes
    // through the separate void* argument.
    platform::Thread* t = platform::thread_start(
        "param", ThreadPriority::BelowNormal, [](void* p) { static_cast<std::atomic<int>*>(p)->store(42); },
        &value, nullptr);
    ASSERT_NE(t, nullptr);
    platform::thread_join(t);
    EXPECT_EQ(value.load(), 42);
}

TEST(Thread, every_priority_starts_even_when_refused) {
    for (ThreadPriority p : {ThreadPriority::Low, ThreadPriority::BelowNormal, ThreadPriority::Normal,
                             ThreadPriority::AboveNormal}) {
        std::atomic<bool> ran{false};
        int nice_seen = 0;
        // Taken before the start because the checks are relative: the test run itself may already
        // be niced.
        int base = getpriority(PRIO_PROCESS, 0);
        platform::Thread* t = platform::thread_start(
            "prio", p,
            [&] {
                ran = true;
                nice_seen = getpriority(PRIO_PROCESS, 0);  // 0 = this thread on Linux
            },
            nullptr);
        ASSERT_NE(t, nullptr);
        platform::thread_join(t);
        EXPECT_TRUE(ran);
        if (p == ThreadPriority::Low) {
            // 19 is the weakest nice value on Linux: a base of 12 gives 19, not 22.
            EXPECT_EQ(nice_seen, std::min(base + 10, 19));
        }
        if (p == ThreadPriority::BelowNormal) {
            EXPECT_EQ(nice_seen, std::min(base + 5, 19));
        }
        if (p == ThreadPriority::Normal) {
            EXPECT_EQ(nice_seen, base);
        }
        if (p == ThreadPriority::AboveNormal) {
            // Raising priority usually needs a privilege. Refused, the thread stays at base;
            // granted, it goes below, and both pass.
            EXPECT_LE(nice_seen, base);
        }
    }
}

TEST(Thread, current_thread_can_be_renamed) {
    std::string before = platform::thread_current_name();
    platform::thread_set_current_name("karvo-main-thread-long");
    EXPECT_EQ(platform::thread_current_name(), "karvo-main-thre");
    // The rename acts on the test runner's own thread, so its name is put back.
    platform::thread_set_current_name(before.c_str());
    EXPECT_EQ(platform::thread_current_name(), before);
    EXPECT_GT(platform::thread_current_id(), 0u);
}

TEST(Thread, join_of_null_is_ignored) {
    platform::thread_join(nullptr);
}
