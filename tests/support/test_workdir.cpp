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
