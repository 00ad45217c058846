// Linked into every test program: each test process starts in a fresh empty
// working folder of its own, so files the runtime writes into the working
// folder (psx_crash.txt, reports) never race between tests that ctest runs
// side by side. The folder is the "work" folder of the process's scratch
// folder (see scratch_root), made here before main so that TMPDIR points into
// it from the start, and removed with it when the process that made it exits.
#include <unistd.h>

#include "support/test_paths.h"

namespace {

struct TestWorkDir {
    TestWorkDir() {
        const std::filesystem::path root = karvo_test::scratch_root();
        if (!root.empty()) (void)::chdir((root / "work").c_str());
    }
};

TestWorkDir s_work_dir;

}  // namespace

// Leak checking in sanitized builds. Any test program that opens a window or
// a Vulkan device loads Mesa's software driver and with it LLVM, whose
// thread-local block the main thread gets from the heap; the leak checker's
// guess at where such a block starts reads a bogus range when the block
// happens to sit 16 bytes into a page, and its scan at exit then crashes.
// Without that guess the block is still scanned through the thread's own
// pointer to it, so no leak goes unseen.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif
