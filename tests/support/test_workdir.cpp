// Linked into every test program: each test process starts in a fresh empty
// working folder of its own, so files the runtime writes into the working
// folder (psx_crash.txt, reports) never race between tests that ctest runs
// side by side. The folder is removed when the process that made it exits.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

struct TestWorkDir {
    std::string path;
    pid_t owner = 0;

    TestWorkDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/karvo-wd-XXXXXX";
        if (char* made = ::mkdtemp(tmpl.data())) {
            path = made;
            owner = ::getpid();
            if (::chdir(path.c_str()) != 0) path.clear();
        }
    }

    ~TestWorkDir() {
        // Death-test children exit through here too; only the maker cleans up.
        if (path.empty() || ::getpid() != owner) return;
        std::error_code ec;
        std::filesystem::current_path("/", ec);
        std::filesystem::remove_all(path, ec);
    }
};

TestWorkDir s_work_dir;

}  // namespace
